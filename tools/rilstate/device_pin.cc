/*
 * Reads a PIN from a small file, checking type, permissions and owner on the open descriptor
 * before any byte is read.
 */
#include "tools/rilstate/device_pin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace rilstate {

std::optional<std::string> ReadPinFile(const std::filesystem::path& file, std::string* error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st{};
  // Any group or other bit refuses the file: 0640 & 0077 leaves 0040.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0077) != 0 ||
      st.st_uid != ::geteuid()) {
    ::close(fd);
    *error = file.string() + ": not a file of this user alone (mode 0600)";
    return std::nullopt;
  }
  char buffer[64] = {};
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  std::string pin(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  std::memset(buffer, 0, sizeof buffer);
  // "1234\r\n" becomes "1234"; without a line break the whole text stays.
  pin = pin.substr(0, pin.find_first_of("\r\n"));
  if (pin.empty()) {
    *error = file.string() + ": no PIN";
    return std::nullopt;
  }
  return pin;
}

}  // namespace rilstate
