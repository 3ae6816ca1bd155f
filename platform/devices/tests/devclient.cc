// Test helper: opens the device named on the command line, sets the named event
// "devclient.ready" and waits to be killed.
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

int main() {
  HANDLE device = CreateFile(GetCommandLineW(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 2;
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"devclient.ready");
  SetEvent(ready);
  Sleep(INFINITE);
  return 0;
}
