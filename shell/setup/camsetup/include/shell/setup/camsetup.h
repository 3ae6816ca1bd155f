// Camsetup: once the camera driver has published the sensor type (HKLM\Drivers\BuiltIn\Camera
// SensorType, 0xFFFF while unknown; waited for at most 60 s, else nothing is done and the shortcut
// stays), a device without a camera (0) loses the camera's shortcuts and the MMS template
// pictures, its camera button goes to the picture viewer, and the camera is disabled in the
// platform and the MMS client. Then the own StartUp shortcut is deleted. Lines to the debug
// output begin "[Camsetup] ".
#pragma once

#include <string>

namespace shell::setup {

struct CamsetupFolders {
  std::u16string programs = u"\\Windows\\Start Menu\\Programs";
  std::u16string start_menu = u"\\Windows\\Start Menu";
  std::u16string startup = u"\\Windows\\StartUp";
  std::u16string windows = u"\\Windows";
  std::u16string app_buttons = u"\\Windows\\AppButtons";
  std::u16string help = u"\\Windows\\Help";
  std::u16string templates;  // empty: the shell's setting, then "\My Documents\Templates"
};

// The camera shortcut's name from the hardware-key registrations, "Camera.lnk" when none.
std::u16string CameraShortcutName();

int RunCamsetup(CamsetupFolders folders);

}  // namespace shell::setup
