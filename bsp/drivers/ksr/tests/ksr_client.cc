// A client process of KSR1: for the tests (reached through devmgr.sock):
//   radio-reset   the radio-reset IOCTL; exits 0 when it answered TRUE, else with its last error
#include <cstring>

#include "bsp/ksr/ksr.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "radio-reset") != 0) return 200;
  HANDLE ksr = CreateFile(u"KSR1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (ksr == INVALID_HANDLE_VALUE) return 300;
  const BOOL ok = DeviceIoControl(ksr, bsp::ksr::kIoctlRadioReset, nullptr, 0, nullptr, 0, nullptr, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(ksr);
  return ok ? 0 : static_cast<int>(error);
}
