// \Windows\Mailstart.exe: the first boot's e-mail account wizard request (shell/setup/mailstart.h).
#include "platform/kernel/kernel.h"
#include "shell/setup/mailstart.h"

int main() {
  shell::setup::MailstartContext context;
  context.startup_folder = shell::setup::StartUpFolder();
  context.sim_locked_state = shell::setup::SimManagerLockedState;
  return shell::setup::RunMailstart(GetCommandLineW(), context);
}
