/*
 * Handles one control code, a flush of buffers. It picks the mapped directory, or the device's
 * file root when the directory is null, and calls syncfs on it, which writes out the whole file
 * system that holds the folder.
 */
#include "platform/kernel/fs_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

BOOL CeFsIoControl(LPCWSTR directory, DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned,
                   LPVOID) {
  if (returned != nullptr) *returned = 0;
  if (code != FSCTL_FLUSH_BUFFERS) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const auto& device = platform::Device::Current();
  std::filesystem::path root = device.FileRoot();
  if (directory != nullptr) {
    const auto mapped = device.MapPath(directory);
    if (!mapped) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    root = *mapped;
  }
  std::error_code ec;
  // The result is not checked here: a folder that could not be made shows up as a failed open just
  // below.
  std::filesystem::create_directories(root, ec);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  if (!ok) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}
