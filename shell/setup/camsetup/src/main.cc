// \Windows\Camsetup.exe: the camera configuration (shell/setup/camsetup.h).
#include "platform/shell/folders.h"
#include "shell/setup/camsetup.h"

namespace {

// FALSE asks the shell not to create a missing folder; a failed call or an empty path gives
// `fallback`.
std::u16string Folder(int id, const char16_t* fallback) {
  char16_t path[MAX_PATH] = {};
  return SHGetSpecialFolderPath(nullptr, path, id, FALSE) && path[0] != 0 ? std::u16string(path) : fallback;
}

}  // namespace

int main() {
  shell::setup::CamsetupFolders folders;
  folders.programs = Folder(CSIDL_PROGRAMS, u"\\Windows\\Start Menu\\Programs");
  folders.start_menu = Folder(CSIDL_STARTMENU, u"\\Windows\\Start Menu");
  folders.startup = Folder(CSIDL_STARTUP, u"\\Windows\\StartUp");
  folders.windows = Folder(CSIDL_WINDOWS, u"\\Windows");
  // The other folders keep their defaults, and `templates` stays empty so that RunCamsetup looks
  // it up.
  return shell::setup::RunCamsetup(folders);
}
