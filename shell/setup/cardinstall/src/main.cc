// \Windows\Cardinstall.exe: the storage card's customisation package (shell/setup/cardinstall.h).
#include "shell/setup/cardinstall.h"

int main() { return shell::setup::RunCardinstall({shell::setup::StartUpFolder(), shell::setup::StartProgram}); }
