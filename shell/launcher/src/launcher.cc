#include "shell/launcher/launcher.h"

#include "platform/shell/shell.h"
#include "platform/ui/resources/resources.h"

namespace launcher {

int Run(HINSTANCE instance, const Target& target) {
  char16_t class_name[64] = {};
  char16_t title[64] = {};
  // The class name's string id is the icon group's, which the launchers' strings do not hold:
  // the search goes by title alone when it is missing.
  LoadString(instance, IDI_LAUNCHER, class_name, 64);
  LoadString(instance, IDS_TITLE, title, 64);
  HWND existing = FindWindow(class_name[0] != 0 ? class_name : nullptr, title);
  if (existing != nullptr) {
    SetForegroundWindow(existing);
    return 0;
  }
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpVerb = u"open";
  info.lpFile = target.file.c_str();
  info.lpParameters = target.parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteEx(&info);
  return 0;
}

}  // namespace launcher
