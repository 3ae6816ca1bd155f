// \Windows\Textroute.exe: the SMS bearer setting. Its texts and dialogs come from its language
// resource file; its windows answer the device's probe.
#include "platform/kernel/kernel.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/resources/resources.h"
#include "shell/textroute/textroute.h"

int main() {
  HMODULE resources = LoadLibraryEx(textroute::kResourceFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (resources == nullptr) return -1;
  platform::ui::StartProbe();
  const int result = textroute::Run(resources);
  platform::ui::StopProbe();
  FreeLibrary(resources);
  return result;
}
