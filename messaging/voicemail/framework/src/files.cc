/*
 * File operations on device paths, each mapped to a host path before the standard filesystem
 * library touches it. Calls use the error_code overloads, so a filesystem failure comes back as a
 * result of 0 or false instead of an exception. Copying relies on deletion to clear the target
 * first.
 */
#include <filesystem>
#include <optional>
#include <system_error>

#include "messaging/voicemail/framework/files.h"
#include "platform/kernel/device.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;

// Trailing backslashes are dropped but one character is kept, so "\Temp\" maps as "\Temp" and the
// root "\" survives. An empty path gives no value, which callers must test before dereferencing.
std::optional<fs::path> HostPath(std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  return platform::Device::Current().MapPath(path);
}

}  // namespace

bool FileExists(std::u16string_view path) {
  const auto host = HostPath(path);
  std::error_code error;
  return host && fs::exists(*host, error);
}

int DeleteFileAt(std::u16string_view path) {
  const auto host = HostPath(path);
  if (!host) return 0;
  std::error_code error;
  // A file that is already absent counts as deleted.
  if (!fs::exists(*host, error)) return 1;
  // Owner write is added first, since a read-only file can refuse removal on some hosts.
  fs::permissions(*host, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
  return fs::remove(*host, error) ? 1 : 0;
}

int CopyOver(std::u16string_view source, std::u16string_view target, bool fail_if_exists) {
  const auto from = HostPath(source);
  const auto to = HostPath(target);
  if (!from || !to) return 0;
  std::error_code error;
  if (fail_if_exists && fs::exists(*to, error)) return 0;
  // copy_file without options refuses an existing target, so the old one has to go first. The
  // result is not needed: a target that remains makes the copy fail.
  DeleteFileAt(target);
  if (!fs::copy_file(*from, *to, error)) return 0;
  fs::permissions(*to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
  return 1;
}

int DeleteTree(std::u16string_view folder) {
  const auto host = HostPath(folder);
  if (!host) return 0;
  std::error_code error;
  // A missing folder is no error to remove_all, so it yields 1.
  fs::remove_all(*host, error);
  return error ? 0 : 1;
}

int CreatePath(std::u16string_view path) {
  const auto host = HostPath(path);
  if (!host) return 0;
  std::error_code error;
  fs::create_directories(*host, error);
  // create_directories answers false for a folder that already exists, so success is judged by
  // what is there afterwards.
  return fs::is_directory(*host, error) ? 1 : 0;
}

// "\a\b.txt" gives folder "\a\", title "b" and extension ".txt"; the folder keeps its backslash
// and the extension its dot. Null outputs are skipped.
int SplitPath(std::u16string_view path, std::u16string* folder, std::u16string* title, std::u16string* extension) {
  if (path.empty()) return 0;
  std::u16string_view rest = path;
  const size_t dot = rest.rfind(u'.');
  if (dot != std::u16string_view::npos) {
    if (extension != nullptr) *extension = std::u16string(rest.substr(dot));
    rest = rest.substr(0, dot);
  } else if (extension != nullptr) {
    extension->clear();
  }
  const size_t slash = rest.rfind(u'\\');
  if (slash == std::u16string_view::npos) {
    // Without a backslash the remainder goes to the folder and the title is left as it was.
    if (folder != nullptr) *folder = std::u16string(rest);
    return 1;
  }
  if (title != nullptr) *title = std::u16string(rest.substr(slash + 1));
  if (folder != nullptr) *folder = std::u16string(rest.substr(0, slash + 1));
  return 1;
}

uint64_t FileSize(std::u16string_view path) {
  const auto host = HostPath(path);
  std::error_code error;
  if (!host) return 0;
  const auto size = fs::file_size(*host, error);
  return error ? 0 : size;
}

uint64_t FreeStorageBytes() {
  std::error_code error;
  const fs::path root = platform::Device::Current().FileRoot();
  // The space query needs an existing path, so the root is created first.
  fs::create_directories(root, error);
  const auto space = fs::space(root, error);
  return error ? 0 : space.available;
}

}  // namespace messaging::voicemail
