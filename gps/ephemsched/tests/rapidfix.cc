// A stand-in downloader for the tests: records its command line as `ranWith` under
// HKLM\Software\ZYL\Rapidfix (empty without arguments) and exits.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

int main() {
  const char16_t* line = GetCommandLineW();
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Rapidfix", u"ranWith",
                             line != nullptr ? std::u16string(line) : std::u16string());
  platform::reg::CloseStore();
  return 0;
}
