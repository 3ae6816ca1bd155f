// \Windows\Pickcontact.exe: prepares an automatic video-share call to a chosen contact.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "share/plugins/pickcontact.h"

int main() {
  std::u16string line = u"\\Windows\\Pickcontact.exe ";
  line += platform::WideView(GetCommandLineW());
  return share::plugins::RunPickcontact(line);
}
