/*
 * Translates a folder id into a fixed device path through a table, and creates the folder on the
 * host if asked. The path returned is the device's own, while the mapped host path serves only for
 * creation.
 */
#include "platform/shell/folders.h"

#include <algorithm>
#include <filesystem>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace {

struct Folder {
  int id;
  const char16_t* path;
};

constexpr Folder kFolders[] = {
    {CSIDL_PROGRAMS, u"\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, u"\\My Documents"},
    {CSIDL_FAVORITES, u"\\Windows\\Favorites"},
    {CSIDL_STARTUP, u"\\Windows\\StartUp"},
    {CSIDL_RECENT, u"\\Windows\\Recent"},
    {CSIDL_STARTMENU, u"\\Windows\\Start Menu"},
    {CSIDL_MYMUSIC, u"\\My Documents\\My Music"},
    {CSIDL_MYVIDEO, u"\\My Documents\\My Videos"},
    {CSIDL_DESKTOPDIRECTORY, u"\\Windows\\Desktop"},
    {CSIDL_FONTS, u"\\Windows\\Fonts"},
    {CSIDL_APPDATA, u"\\Application Data"},
    {CSIDL_WINDOWS, u"\\Windows"},
    {CSIDL_PROGRAM_FILES, u"\\Program Files"},
    {CSIDL_MYPICTURES, u"\\My Documents\\My Pictures"},
};

}  // namespace

// The buffer's size is not passed, so the caller must provide room for the longest path and its
// NUL. Failures leave the buffer unwritten and set the last error.
BOOL SHGetSpecialFolderPath(HWND, LPWSTR path, int folder, BOOL create) {
  const auto* found = std::find_if(std::begin(kFolders), std::end(kFolders),
                                   [&](const Folder& f) { return f.id == folder; });
  if (path == nullptr || found == std::end(kFolders)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (create) {
    const auto host = platform::Device::Current().MapPath(found->path);
    std::error_code ec;
    // The comma expression creates the folder, then tests ec. A folder that already exists is no
    // error, so repeated calls succeed.
    if (!host || (std::filesystem::create_directories(*host, ec), ec)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  const std::u16string_view text(found->path);
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
