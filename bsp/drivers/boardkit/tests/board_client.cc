// A client process of the board's devices for the tests (devices reached through devmgr.sock):
//   send-command N       IOCTL_DEX_SEND_COMMAND with command N on DEX1:; exits 0 when the call
//                        answered TRUE, else with its last error
//   register-presuspend  registers a presuspend client with SPM1: and exits without answering
//   register-state       registers a state-change event with SPM1: and exits
#include <cstdlib>
#include <cstring>

#include "bsp/bsplib/power_client.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr DWORD kSendCommand = 0x90000070;

int SendCommand(uint32_t command) {
  HANDLE dex = CreateFile(u"DEX1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (dex == INVALID_HANDLE_VALUE) return 300;
  uint32_t record[6] = {0, command, 0, 0, 0, 0};
  const BOOL ok = DeviceIoControl(dex, kSendCommand, record, sizeof record, nullptr, 0, nullptr,
                                  nullptr);
  const DWORD error = GetLastError();
  CloseHandle(dex);
  return ok ? 0 : static_cast<int>(error);
}

int RegisterPresuspend() {
  HANDLE spm = CreateFile(u"SPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (spm == INVALID_HANDLE_VALUE) return 300;
  HANDLE events[3] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                      CreateEvent(nullptr, FALSE, FALSE, nullptr),
                      CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  const BOOL ok = DeviceIoControl(spm, bsp::kIoctlSpmRegisterPresuspend, events, sizeof events,
                                  nullptr, 0, nullptr, nullptr);
  CloseHandle(spm);
  return ok ? 0 : static_cast<int>(GetLastError());
}

int RegisterState() {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  return bsp::RegisterPowerStateChangeEvent(event) ? 0 : 301;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 200;
  if (std::strcmp(argv[1], "send-command") == 0 && argc > 2) {
    return SendCommand(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)));
  }
  if (std::strcmp(argv[1], "register-presuspend") == 0) return RegisterPresuspend();
  if (std::strcmp(argv[1], "register-state") == 0) return RegisterState();
  return 202;
}
