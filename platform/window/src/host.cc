/*
 * Forwards the window layer's requests to the kernel layer, except the host process id, which
 * comes straight from Linux.
 */
#include "platform/window/src/host.h"

#include <unistd.h>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace platform::window_host {

DWORD CurrentThreadId() { return ::GetCurrentThreadId(); }
DWORD CurrentProcessId() { return ::GetCurrentProcessId(); }
DWORD HostPid() { return static_cast<DWORD>(::getpid()); }
void SetError(DWORD error) { ::SetLastError(error); }
std::uint64_t NowMs() { return platform::MonotonicMs(); }
DWORD TickCount() { return platform::TickCount(); }
std::filesystem::path DeviceFolder() { return platform::Device::Current().Folder(); }

void OnClockChanged(void (*wake)()) {
  // The static is built once, so only the first wake is subscribed; a later call with another
  // function changes nothing.
  static platform::ClockSubscription subscription(wake);
}

}  // namespace platform::window_host
