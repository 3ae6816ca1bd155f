// A second process for the power tests.
//   listen READY   asks for power notifications, sets the named event READY, waits (20 s at
//                  most) for the transition to "suspend" and exits 0 when it came, 1 otherwise
//   suspend        switches the system to suspend and exits 0
//   battery READY PERCENT
//                  asks for power-information notifications, takes the current information the
//                  queue gets at once, sets READY and waits (20 s at most) for a record that
//                  reports PERCENT, on AC and charging: exits 0 when it came, 1 otherwise, 7 for
//                  a record of another kind
//   charge PERCENT sets the board's battery to PERCENT, on AC and charging, and exits 0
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
  if (action == "charge" && argc == 3) {
    platform::power::SetBattery({static_cast<uint8_t>(std::atoi(argv[2])), true, true, 4000, 250});
    return 0;
  }
  if (action == "battery" && argc == 4) {
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 8, 216, TRUE};
    HANDLE queue = CreateMsgQueue(nullptr, &options);
    HANDLE registration = RequestPowerNotifications(queue, PBT_POWERINFOCHANGE);
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, platform::ToUtf16(argv[2]).c_str());
    uint8_t record[216] = {};
    DWORD read = 0, flags = 0;
    if (registration == nullptr || ready == nullptr || !ReadMsgQueue(queue, record, sizeof record, &read, 0, &flags) ||
        !SetEvent(ready)) {
      return 4;
    }
    const int percent = std::atoi(argv[3]);
    for (;;) {
      if (!ReadMsgQueue(queue, record, sizeof record, &read, 20000, &flags)) return 1;
      POWER_BROADCAST_POWER_INFO info{};
      DWORD message = 0;
      std::memcpy(&message, record, 4);
      std::memcpy(&info, record + 12, sizeof info);
      if (message != PBT_POWERINFOCHANGE || read != 12 + sizeof info) return 7;
      if (info.BatteryLifePercent == percent && info.ACLineStatus == AC_LINE_ONLINE &&
          (info.BatteryFlag & BATTERY_FLAG_CHARGING) != 0) {
        return 0;
      }
    }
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
