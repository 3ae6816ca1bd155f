// \Windows\Weblaunch.exe and \Windows\Weblaunch2.exe: Start-menu entries that open a fixed page in
// the platform's browser; each build takes its page from its own weblaunch_page.h.
#include "platform/kernel/kernel.h"
#include "shell/launcher/launcher.h"
#include "weblaunch_page.h"

int main() { return launcher::Run(GetModuleHandle(nullptr), {u"\\windows\\iexplore.exe", kWeblaunchPage}); }
