// \Windows\Threadtoggle.exe: the text-message layout setting. Its windows answer the device's probe.
#include "platform/kernel/kernel.h"
#include "platform/ui/probe/probe.h"
#include "shell/threadtoggle/threadtoggle.h"

int main() {
  platform::ui::StartProbe();
  const int result = threadtoggle::Run(GetModuleHandle(nullptr));
  platform::ui::StopProbe();
  return result;
}
