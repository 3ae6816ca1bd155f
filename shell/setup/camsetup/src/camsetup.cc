/*
 * Waits for the camera's sensor type to appear in the registry, then strips a device without a
 * camera of its camera shortcuts, pictures and settings. RunCamsetup drives it: the wait, two
 * lookups over the hardware-key registrations, the file deletions, the registry writes and last
 * the removal of its own shortcut. Both lookups read values that the registry writes later
 * replace, so they have to come first. The exit code is 0 on both return paths; a time-out shows
 * in the log and in the shortcut that stays.
 */
#include "shell/setup/camsetup.h"

#include <cstdio>
#include <optional>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "shell/setup/setup.h"

namespace shell::setup {
namespace {

constexpr char16_t kCameraKey[] = u"\\Drivers\\BuiltIn\\Camera";
constexpr DWORD kUnknownSensor = 0xFFFF;

void Log(const std::string& text) { DebugLine("[Camsetup] " + text); }

// `format` must hold exactly one unsigned conversion; a result over 95 characters would be cut to
// fit.
std::string Hex(const char* format, unsigned value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::u16string KeyName(const char* format, unsigned value) { return platform::ToUtf16(Hex(format, value)); }

// The hardware button whose registration starts the camera program: its number, from the keys
// 40C0..40CE.
std::optional<unsigned> CameraButton() {
  // For x = 3 the key is 40C3 and the result 0xC3, which RunCamsetup puts back behind "40" to form
  // the key again.
  for (unsigned x = 0; x <= 14; ++x) {
    const auto command = ReadString(KeyName("\\Software\\Microsoft\\Shell\\Keys\\40C%x", x), u"ResetCmd", 520);
    const auto icon = ReadString(KeyName("\\Software\\Microsoft\\Shell\\Keys\\40C%x", x), u"icon", 520);
    const auto names_camera = [](const std::optional<std::u16string>& text) {
      return text && platform::ToLower(*text).find(u"camera.exe") != std::u16string::npos;
    };
    // Either value is enough here, and the program name may stand anywhere in it;
    // CameraShortcutName is stricter and wants the icon to begin with the full path.
    if (names_camera(command) || names_camera(icon)) return 0xC0 + x;
  }
  return std::nullopt;
}

void DeleteLogged(const std::u16string& folder, const std::u16string& name) {
  if (DeleteFileIn(folder, name)) Log("Delete " + platform::ToUtf8(folder + u"\\" + name));
}

}  // namespace

std::u16string CameraShortcutName() {
  for (unsigned x = 0; x <= 14; ++x) {
    const std::u16string key = KeyName("\\Software\\Microsoft\\Shell\\Keys\\40C%x", x);
    const auto icon = ReadString(key, u"icon", 520);
    // A prefix test, because a resource number may follow the program, as in
    // "\windows\camera.exe,-100".
    if (!icon || !platform::ToLower(*icon).starts_with(u"\\windows\\camera.exe")) continue;
    // A missing ResetCmd becomes empty and yields no name, so the search moves on to the next key.
    // The value "\Windows\Start Menu\Snap.lnk" in quotes loses its closing quote here, and the cut
    // after the last separator leaves Snap.lnk.
    auto command = ReadString(key, u"ResetCmd", 520).value_or(u"");
    while (!command.empty() && command.back() == u'"') command.pop_back();
    const size_t cut = command.find_last_of(u"/:\\");
    const std::u16string name = cut == std::u16string::npos ? command : command.substr(cut + 1);
    if (!name.empty()) return name;
  }
  return u"Camera.lnk";
}

int RunCamsetup(CamsetupFolders folders) {
  HKEY camera = nullptr;
  // Without the driver's key there is nothing to wait for: the run goes on with the type unknown,
  // which skips the clean-up but still removes the StartUp shortcut.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kCameraKey, 0, KEY_READ, &camera) != ERROR_SUCCESS) {
    Log("Can't open registry key \\Drivers\\BuiltIn\\Camera");
  } else {
    RegCloseKey(camera);
    const DWORD start = GetTickCount();
    while (true) {
      const auto sensor = ReadDword(kCameraKey, u"SensorType");
      if (sensor && *sensor != kUnknownSensor) {
        Log(Hex("Get correct sensor value : 0x%x", *sensor));
        break;
      }
      // The unsigned subtraction stays right when the tick count wraps past zero during the wait.
      if (static_cast<int32_t>(GetTickCount() - start) >= 60000) {
        Log("Query sensor type value time out");
        Log("Doesn't do any nothing");
        return 0;
      }
      Sleep(100);
    }
  }
  const std::u16string shortcut = CameraShortcutName();
  if (folders.templates.empty()) {
    // The value name carries the UI language as four hex digits: language 0x0409 reads
    // Templates_0409.
    const std::u16string value = KeyName("Templates_%04x", GetUserDefaultUILanguage());
    folders.templates = ReadString(u"Explorer\\Shell Folders", value.c_str(), 520).value_or(u"\\My Documents\\Templates");
  }
  const std::optional<DWORD> sensor = ReadDword(kCameraKey, u"SensorType");
  Log(Hex("Sensor Type = %u", sensor.value_or(kUnknownSensor)));
  // Only a value that is present and 0 means no camera; a missing one must not trigger the
  // deletions.
  if (sensor && *sensor == 0) {
    const std::optional<unsigned> button = CameraButton();
    DeleteLogged(folders.app_buttons, shortcut);
    DeleteLogged(folders.programs, shortcut);
    DeleteLogged(folders.start_menu, shortcut);
    DeleteLogged(folders.help, shortcut);
    for (const char16_t* picture : {u"Cat-Bubble.gif", u"Clothes-Line.gif", u"Cook.gif", u"Meadow.gif", u"Totem2.gif"}) {
      DeleteLogged(folders.templates, picture);
    }
    if (button) {
      const std::u16string key = KeyName("SOFTWARE\\Microsoft\\Shell\\Keys\\40%x", *button);
      const std::u16string viewer = u"\"" + folders.windows + u"\\Pictures & Zovadu.lnk\"";
      // The chain stops at the first write that fails, so "failed" in the log can mean that some
      // of the three values are already changed.
      const bool set = WriteString(key, u"Default", viewer) && WriteString(key, u"ResetCmd", viewer) &&
                       WriteString(key, u"Icon", u"\\windows\\pimgres.dll,-101");
      Log(Hex("Camera button 0x40%x given to the picture viewer: ", *button) + (set ? "done" : "failed"));
    } else {
      Log("Can't find camera button setting");
    }
    if (WriteDword(u"\\Software\\Microsoft\\Pictures\\Camera\\OEM", u"DisableCamera", 1)) Log("DisableCamera set");
    HKEY oem = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\System\\Pictures\\Camera\\OEM", 0, KEY_ALL_ACCESS, &oem) == ERROR_SUCCESS) {
      if (RegDeleteValue(oem, u"OEMCameraCaptureDLL") == ERROR_SUCCESS) Log("OEMCameraCaptureDLL deleted");
      RegCloseKey(oem);
    }
    const std::u16string mms = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";
    // What counts is that the value exists, not what it holds. CaptureEnable wins: when it is
    // there, the other two values are left alone.
    if (ReadDword(mms, u"CaptureEnable")) {
      WriteDword(mms, u"CaptureEnable", 0);
      Log("CaptureEnable set to 0");
    } else if (ReadDword(mms, u"CameraEnable")) {
      WriteDword(mms, u"CameraEnable", 0);
      WriteDword(mms, u"CaptureVideoEnable", 0);
      Log("CameraEnable and CaptureVideoEnable set to 0");
    } else {
      Log("No Find MMS");
    }
  }
  // Being last, this leaves the shortcut in place if the run is cut short earlier, so the next
  // boot starts it again.
  DeleteLogged(folders.startup, u"Camsetup.lnk");
  return 0;
}

}  // namespace shell::setup
