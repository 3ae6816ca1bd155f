// The start routine shared by the Start-menu launchers (Radiolaunch, Weblaunch, Weblaunch2): bring
// the target's window forward when it is up, else start the target through the shell. None of
// them creates a window.
#pragma once

#include <string>

#include "platform/kernel/types.h"
#include "platform/window/window.h"
#include "shell/launcher/resource.h"

namespace launcher {

// What a launcher starts: a program with its parameters.
struct Target {
  std::u16string file;
  std::u16string parameters;
};

// The launcher's start: the window titled by string IDS_TITLE of `instance`, when one exists, is
// brought to the foreground; otherwise `target` is run with the verb "open" and normal show.
// Returns the exit code, 0.
int Run(HINSTANCE instance, const Target& target);

}  // namespace launcher
