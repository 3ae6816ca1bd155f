// \Windows\panelhost_probe.exe: a settings program for the applet tests. It records the command
// line it was started with in HKLM "Software\Test\Panelhost" "CmdLine" and exits.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

int main() {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Software\\Test\\Panelhost", u"CmdLine",
                             std::u16string(platform::WideView(GetCommandLineW())));
  return 0;
}
