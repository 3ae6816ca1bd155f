// A second process for the power tests.
//   listen READY   asks for power notifications, sets the named event READY, waits (20 s at
//                  most) for the transition to "suspend" and exits 0 when it came, 1 otherwise
//   suspend        switches the system to suspend and exits 0
//   require NAME STATE READY GO
//                  sets a power requirement of STATE on NAME, sets READY, waits (20 s at most) for
//                  the named event GO, releases the requirement and exits 0; 5 when the
//                  requirement failed, 6 when the release did
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string action = argv[1];
  if (action == "suspend") return SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, 0) == ERROR_SUCCESS ? 0 : 3;
  if (action == "require" && argc == 6) {
    HANDLE held = SetPowerRequirement(platform::ToUtf16(argv[2]).c_str(), std::atoi(argv[3]), POWER_NAME, nullptr, 0);
    if (held == nullptr) return 5;
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, platform::ToUtf16(argv[4]).c_str());
    HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, platform::ToUtf16(argv[5]).c_str());
    if (ready == nullptr || go == nullptr || !SetEvent(ready)) return 4;
    if (WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 1;
    return ReleasePowerRequirement(held) == ERROR_SUCCESS ? 0 : 6;
  }
  if (action != "listen" || argc != 3) return 2;
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 8, 216, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  HANDLE registration = RequestPowerNotifications(queue, PBT_TRANSITION);
  HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, platform::ToUtf16(argv[2]).c_str());
  if (registration == nullptr || ready == nullptr || !SetEvent(ready)) return 4;
  const DWORD end = GetTickCount() + 20000;
  for (;;) {
    const DWORD now = GetTickCount();
    if (static_cast<int32_t>(end - now) <= 0) return 1;
    uint8_t record[216] = {};
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(queue, record, sizeof record, &read, end - now, &flags)) return 1;
    DWORD state = 0;
    std::memcpy(&state, record + 4, 4);
    if (state == POWER_STATE_SUSPEND) {
      StopPowerNotifications(registration);
      return 0;
    }
  }
}
