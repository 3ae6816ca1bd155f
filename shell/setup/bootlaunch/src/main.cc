// \Windows\Bootlaunch.exe: the first-boot autorun (shell/setup/bootlaunch.h).
#include "shell/setup/bootlaunch.h"

int main() {
  services::HAL_CLog log;
  // This program's log writes from the start; the framework's services enable theirs on opening.
  log.Enable();
  return shell::setup::RunBootlaunch({shell::setup::StartUpFolder(), shell::setup::StartProgram}, log);
}
