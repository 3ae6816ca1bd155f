// \Windows\Panelhost.dll: a control-panel applet library whose applets (at most 30) are settings
// programs configured in the registry, one key "SOFTWARE\ZYL\Panelhost\Applet<i>" each, read on
// the first CPL_INIT after load or after CPL_EXIT.
#include <array>
#include <cstring>
#include <string>

#include "platform/cpl/cpl.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/resources.h"

namespace {

// Bounds both the registry indices tried, Applet0 to Applet29, and the table's size.
constexpr int kMaxApplets = 30;
constexpr DWORD kFirstData = 100;

// One loaded applet. The table owns `icon` until Unload destroys it; array sizes are in
// characters, while ReadText takes bytes.
struct PanelApplet {
  WCHAR name[64];
  WCHAR title[64];
  WCHAR path[260];
  WCHAR cmdLine[260];
  HICON icon;
  DWORD data;
};

// Only the first `count` entries are valid; those beyond may hold leftovers from an earlier load.
struct PanelTable {
  std::array<PanelApplet, kMaxApplets> applets{};
  int count = 0;
  bool loaded = false;
};

PanelTable g_table;

// A string value read into `out` (`bytes` at most, the platform's read size); false when the
// value is missing, no string, or longer than the buffer.
bool ReadText(HKEY key, const char16_t* value, WCHAR* out, DWORD bytes) {
  DWORD type = 0, size = bytes;
  // The zero fill ends a value that was stored without a terminator.
  std::memset(out, 0, bytes);
  if (RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // A value that fills the whole buffer unterminated loses its last character: 64 characters
  // become 63.
  out[bytes / sizeof(WCHAR) - 1] = 0;
  return true;
}

// Copies at most `chars` - 1 characters and always terminates, so a field of 32 takes 31. `chars`
// must be at least 1.
void CopyField(WCHAR* to, std::size_t chars, const WCHAR* from) {
  std::size_t n = 0;
  for (; n + 1 < chars && from[n] != 0; ++n) to[n] = from[n];
  to[n] = 0;
}

// A missing or unusable key is skipped without ending the scan, and the table closes the gap: with
// only Applet0 and Applet2 usable, they take positions 0 and 1 and data 100 and 101.
void Load() {
  g_table.count = 0;
  for (int i = 0; i < kMaxApplets && g_table.count < kMaxApplets; ++i) {
    const std::string subkey = "SOFTWARE\\ZYL\\Panelhost\\Applet" + std::to_string(i);
    const std::u16string wide(subkey.begin(), subkey.end());
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    PanelApplet applet{};
    const bool complete = ReadText(key, u"Name", applet.name, 128) && ReadText(key, u"Title", applet.title, 128) &&
                          ReadText(key, u"Path", applet.path, 520);
    // The command line is optional. It is cleared on failure because a value of the wrong type has
    // already been copied into the buffer.
    if (complete && !ReadText(key, u"CmdLine", applet.cmdLine, 520)) applet.cmdLine[0] = 0;
    // Closed ahead of the checks below, so that skipping an applet does not leave its key open.
    RegCloseKey(key);
    if (!complete || applet.name[0] == 0 || applet.title[0] == 0 || applet.path[0] == 0) continue;
    HICON icon = nullptr;
    // A program whose first large icon cannot be extracted is left out of the list.
    if (ExtractIconEx(applet.path, 0, &icon, nullptr, 1) == 0 || icon == nullptr) continue;
    applet.icon = icon;
    applet.data = static_cast<DWORD>(g_table.count) + kFirstData;
    g_table.applets[static_cast<std::size_t>(g_table.count++)] = applet;
  }
}

// Clearing `loaded` makes the next CPL_INIT read the registry again.
void Unload() {
  for (int i = 0; i < g_table.count; ++i) {
    auto& applet = g_table.applets[static_cast<std::size_t>(i)];
    if (applet.icon != nullptr) DestroyIcon(applet.icon);
    applet.icon = nullptr;
  }
  g_table.count = 0;
  g_table.loaded = false;
}

// The pointer leads into the table, so it is good only until the next Unload or Load.
const PanelApplet* AppletAt(LPARAM index) {
  if (index < 0 || index >= g_table.count) return nullptr;
  return &g_table.applets[static_cast<std::size_t>(index)];
}

}  // namespace

// Until CPL_INIT has filled the table the count is 0, so the messages that take an index find no
// applet and return 1.
extern "C" __attribute__((visibility("default"))) LONG CPlApplet(HWND, UINT message, LPARAM index, LPARAM param) {
  switch (message) {
    case CPL_INIT:
      if (!g_table.loaded) {
        // Set even when no applet turns up, so a repeated CPL_INIT neither rescans nor overwrites
        // icon handles still in use.
        g_table.loaded = true;
        Load();
      }
      return 1;
    case CPL_GETCOUNT:
      return g_table.count;
    case CPL_NEWINQUIRE: {
      const PanelApplet* applet = AppletAt(index);
      auto* info = reinterpret_cast<NEWCPLINFO*>(param);
      if (applet == nullptr || info == nullptr) return 1;
      info->dwSize = kNewCplInfoSize;
      info->lData = applet->data;
      // The host receives the table's own handle, which CPL_EXIT destroys.
      info->hIcon = applet->icon;
      // The title serves as both name and info text, cut to 31 and 63 characters; the `name` field
      // is given out only by CPL_IDNAME.
      CopyField(info->szName, 32, applet->title);
      CopyField(info->szInfo, 64, applet->title);
      return 0;
    }
    case CPL_DBLCLK: {
      const PanelApplet* applet = AppletAt(index);
      if (applet == nullptr) return 1;
      CreateProcess(applet->path, applet->cmdLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
      return 0;
    }
    case CPL_EXIT:
      Unload();
      return 0;
    case CPL_IDNAME: {
      const PanelApplet* applet = AppletAt(index);
      if (applet == nullptr || param == 0) return 1;
      CopyField(reinterpret_cast<WCHAR*>(param), kCplIdNameChars, applet->name);
      return 0;
    }
    default:
      return 0;
  }
}
