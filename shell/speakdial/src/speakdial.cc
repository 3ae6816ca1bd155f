// \Windows\Speakdial.dll: the control-panel applet that starts the voice speed-dial settings
// program of the voice-recognition package, shown only when that package has registered its
// Contacts menu extension.
#include <string>

#include "platform/cpl/cpl.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/folders.h"
#include "platform/shell/shell.h"
#include "platform/ui/resources/resources.h"
#include "shell/speakdial/ini_file.h"

namespace {

constexpr char16_t kDefaultName[] = u"Voice Speed Dial";
constexpr char16_t kProgram[] = u"Vocaset.exe";
constexpr char16_t kIdName[] = u"Speakdial";
constexpr char16_t kPresenceKey[] =
    u"Software\\Microsoft\\Shell\\Extensions\\ContextMenus\\Contacts\\Summary_Tools\\"
    u"{2C0E9904-F32D-4f53-875F-479F5CA81E18}";
constexpr DWORD kAppletData = 100;
constexpr WORD kIconId = 100;

HMODULE Self() { return GetModuleHandle(u"Speakdial.dll"); }

std::u16string Folder(int csidl) {
  char16_t path[MAX_PATH] = {};
  // Only the Windows folder has a fallback; for another folder the result is empty, and paths
  // built on it start at the root.
  if (!SHGetSpecialFolderPath(nullptr, path, csidl, FALSE)) return csidl == CSIDL_WINDOWS ? u"\\Windows" : u"";
  return path;
}

// "\Speakdial.ini" beside the library, or its language-specific variant.
std::optional<std::u16string> OwnIni() {
  char16_t module[MAX_PATH] = {};
  const DWORD n = GetModuleFileName(Self(), module, MAX_PATH);
  // The path is taken by the returned length. A module at \Windows\Speakdial.dll gives
  // \Windows\Speakdial.ini, which the search may replace by a language variant such as
  // \Windows\Speakdial_04.ini.
  std::u16string path(module, module + n);
  const std::size_t slash = path.find_last_of(u'\\');
  path = (slash == std::u16string::npos ? u"\\Windows" : path.substr(0, slash)) + u"\\Speakdial.ini";
  std::u16string found;
  if (!speakdial::FindLocalizedFile(path, found)) return std::nullopt;
  return found;
}

// Looks for the name from the most to the least specific place: language with sub-language,
// language alone, English, then keys ahead of the first section, and at last the built-in name.
std::u16string ReadLocalizedName(const std::u16string& ini_path) {
  speakdial::IniFile ini(ini_path);
  const WORD lang = GetUserDefaultUILanguage();
  // The low ten bits are the primary language and the upper six the sub-language: 0x0804 gives 4
  // and 2, so the sections tried are "0x04, 0x02" and then "0x04". The text must match the section
  // names in the file, including the two digits and the space after the comma.
  const unsigned primary = lang & 0x3FF, sub = (lang >> 10) & 0x3F;
  char both[24], one[8];
  std::snprintf(both, sizeof both, "0x%02x, 0x%02x", primary, sub);
  std::snprintf(one, sizeof one, "0x%02x", primary);
  const std::u16string sections[] = {platform::ToUtf16(both), platform::ToUtf16(one), u"0x09"};
  char16_t value[MAX_PATH] = {};
  for (const auto& section : sections) {
    // With a null default a missing key yields length 0, which lets the loop move on to the next
    // section; a real default here would end the search at the first one.
    if (ini.GetString(section.c_str(), u"VoiceSpeedDial", nullptr, value, MAX_PATH, true, true) != 0) return value;
  }
  if (ini.GetString(nullptr, u"VoiceSpeedDial", nullptr, value, MAX_PATH, true, true) != 0) return value;
  return kDefaultName;
}

// An ini beside the library settles the name alone: if it lacks CPL_DisplayName the built-in name
// is used, and the voice package's files are not consulted.
std::u16string DisplayName() {
  if (const auto own = OwnIni()) {
    speakdial::IniFile ini(*own);
    char16_t value[MAX_PATH] = {};
    ini.GetString(nullptr, u"CPL_DisplayName", kDefaultName, value, MAX_PATH, true, true);
    return value;
  }
  const std::u16string candidates[] = {Folder(CSIDL_PROGRAM_FILES) + u"\\Tagvox\\VoiceSpeedDial\\Qutag_COM.ini",
                                       Folder(CSIDL_WINDOWS) + u"\\Qutag_COM.ini"};
  for (const auto& ini : candidates) {
    // The first file that exists decides, even when it has no matching entry; the one in the
    // Windows folder is then not read.
    if (speakdial::FileExists(ini)) return ReadLocalizedName(ini);
  }
  return kDefaultName;
}

// Follows the same order as DisplayName. A path from the library's own ini is returned without
// checking that it exists, while the package's locations are probed; the bare program name is the
// last resort.
std::u16string ProgramPath() {
  if (const auto own = OwnIni()) {
    speakdial::IniFile ini(*own);
    char16_t value[MAX_PATH] = {};
    ini.GetString(nullptr, u"Vocaset", kProgram, value, MAX_PATH, true, true);
    return value;
  }
  const std::u16string candidates[] = {Folder(CSIDL_PROGRAM_FILES) + u"\\Tagvox\\VoiceSpeedDial\\Vocaset.exe",
                                       Folder(CSIDL_WINDOWS) + u"\\Vocaset.exe"};
  for (const auto& program : candidates) {
    if (speakdial::FileExists(program)) return program;
  }
  return kProgram;
}

// Cuts the text to fit and always terminates it, so a field of 32 holds at most 31 characters. The
// size must be at least 1, or the subtraction wraps around.
void CopyField(WCHAR* to, std::size_t chars, std::u16string_view from) {
  const std::size_t n = std::min(from.size(), chars - 1);
  std::copy_n(from.begin(), n, to);
  to[n] = 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LONG CPlApplet(HWND, UINT message, LPARAM index, LPARAM param) {
  switch (message) {
    case CPL_INIT: {
      // Written before the presence check, so the group value is set even when the applet then
      // declines to load.
      platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"ControlPanel\\Speakdial", u"Group", 0);
      HKEY key = nullptr;
      // Returning 0 from CPL_INIT tells the control panel not to use the applet; the key only has
      // to exist, its values are not read.
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPresenceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
      RegCloseKey(key);
      return 1;
    }
    case CPL_GETCOUNT:
      return 1;
    case CPL_NEWINQUIRE: {
      auto* info = reinterpret_cast<NEWCPLINFO*>(param);
      // A nonzero result means the inquiry was not answered; index 0 is the sole applet.
      if (index != 0 || info == nullptr) return 1;
      const std::u16string name = DisplayName();
      info->dwSize = kNewCplInfoSize;
      info->dwFlags = 0;
      info->dwHelpContext = 0;
      info->lData = kAppletData;
      info->hIcon = LoadIcon(Self(), MAKEINTRESOURCE(kIconId));
      CopyField(info->szName, 32, name);
      CopyField(info->szInfo, 64, name);
      info->szHelpFile[0] = 0;
      return 0;
    }
    case CPL_DBLCLK: {
      const std::u16string program = ProgramPath();
      // The result of the start is not passed on: the panel gets 0 whether or not the program
      // could be started.
      CreateProcess(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
      return 0;
    }
    case CPL_IDNAME:
      if (index != 0 || param == 0) return 1;
      CopyField(reinterpret_cast<WCHAR*>(param), kCplIdNameChars, kIdName);
      return 0;
    default:
      return 0;
  }
}
