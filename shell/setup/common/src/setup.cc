/*
 * Wraps the process, shell, file and registry calls the setup programs need into small functions
 * that report failure by their result: false, nullopt or a fallback text. File functions first map
 * the device path to a host path through Host, then use the standard library on it with error
 * codes. Registry functions open and close the key within each call, so no handle outlives it.
 */
#include "shell/setup/setup.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/folders.h"
#include "platform/shell/shell.h"

namespace shell::setup {
namespace {

std::optional<std::filesystem::path> Host(std::u16string_view path) {
  return platform::Device::Current().MapPath(path);
}

}  // namespace

bool StartProgram(const std::u16string& program, const std::u16string& command_line) {
  PROCESS_INFORMATION info{};
  // An empty command line is passed as null, not as an empty string.
  if (!CreateProcess(program.c_str(), command_line.empty() ? nullptr : command_line.c_str(), nullptr, nullptr,
                     FALSE, 0, nullptr, nullptr, nullptr, &info)) {
    return false;
  }
  // Closing the handles does not end the program; it only gives up this process's hold on it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

std::u16string StartUpFolder() {
  char16_t path[MAX_PATH] = {};
  // TRUE has the shell create the folder when it is missing.
  if (SHGetSpecialFolderPath(nullptr, path, CSIDL_STARTUP, TRUE) && path[0] != 0) return path;
  return u"\\Windows\\StartUp";
}

bool DeleteFileIn(const std::u16string& folder, std::u16string_view name) {
  const auto host = Host(folder + u"\\" + std::u16string(name));
  if (!host) return false;
  std::error_code ec;
  // A missing file or a folder of that name ends here with false; folders are never removed.
  if (!std::filesystem::is_regular_file(*host, ec)) return false;
  // A failure here is not checked: the removal is tried anyway and its result decides.
  std::filesystem::permissions(*host, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add, ec);
  return std::filesystem::remove(*host, ec);
}

bool FileExists(const std::u16string& path) {
  const auto host = Host(path);
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec);
}

bool FolderExists(const std::u16string& path) {
  const auto host = Host(path);
  std::error_code ec;
  return host && std::filesystem::is_directory(*host, ec);
}

std::optional<DWORD> ReadDword(const std::u16string& key, const char16_t* value) {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, data = 0, size = sizeof data;
  const LONG result = RegQueryValueEx(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(handle);
  // The size check refuses a value marked REG_DWORD that holds fewer than four bytes.
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return std::nullopt;
  return data;
}

std::optional<std::u16string> ReadString(const std::u16string& key, const char16_t* value, size_t max_bytes) {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
  // One element more than is offered to the query, so there is always room for a terminator: 520
  // bytes give 261 elements, of which 260 can be filled.
  std::vector<char16_t> data(max_bytes / 2 + 1, 0);
  DWORD type = 0, size = static_cast<DWORD>((data.size() - 1) * 2);
  const LONG result = RegQueryValueEx(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(handle);
  // A value longer than the buffer makes the query fail, so the caller gets nullopt, not a
  // shortened text.
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // Stored text may lack its terminator. "Snap.lnk" saved as 16 bytes gets a zero at index 8;
  // saved as 18 bytes it already ends there, and index 9 is harmless.
  data[std::min<size_t>(size / 2, data.size() - 1)] = 0;
  return std::u16string(data.data());
}

bool WriteDword(const std::u16string& key, const char16_t* value, DWORD data) {
  HKEY handle = nullptr;
  DWORD disposition = 0;
  // Creates the key when it is missing, so callers need not prepare it.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                     &disposition) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueEx(handle, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  // Asks for the change to be written out before returning; the result reported is that of setting
  // the value alone.
  RegFlushKey(handle);
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

bool WriteString(const std::u16string& key, const char16_t* value, const std::u16string& data) {
  HKEY handle = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                     &disposition) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and counts the terminator: 8 characters make 18 bytes.
  const LONG result = RegSetValueEx(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * 2));
  RegFlushKey(handle);
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

std::u16string PlatformType() {
  char16_t type[64] = {};
  // Offers 126 of the 128 bytes, so the last character stays zero and the text is terminated. A
  // failed query gives an empty text, which callers must tell from a real platform name.
  if (!SystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof type - sizeof(char16_t), type, 0)) return u"";
  return type;
}

void DebugLine(std::string_view text) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.wHour, now.wMinute, now.wSecond);
  platform::DebugWrite(std::string(stamp) + std::string(text));
}

}  // namespace shell::setup
