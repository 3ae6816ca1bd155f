// \Windows\Radiolaunch.exe: the Start-menu entry of the radio application (outside the system).
#include "shell/launcher/launcher.h"

#include "platform/kernel/kernel.h"

namespace {

// Build configuration: the radio application's program.
constexpr char16_t kRadioProgram[] = u"\\Program Files\\FM Radio\\FMRadio.exe";

}  // namespace

int main() { return launcher::Run(GetModuleHandle(nullptr), {kRadioProgram, u""}); }
