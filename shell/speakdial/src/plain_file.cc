/*
 * Gives the applet's ini code a file object over one host descriptor, with open modes made of
 * access, share and create bits. Open turns the device path into a host path and sets fd_, which
 * the other calls work on until Close or the next Open. A closed object holds -1 there, so calls
 * on it fail with -1 or false instead of reaching the system.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/kernel/device.h"
#include "shell/speakdial/ini_file.h"

namespace speakdial {

bool PlainFile::Open(std::u16string_view ce_path, DWORD mode) {
  Close();
  const DWORD access = mode & 0x3;
  const DWORD share = mode & 0xF0;
  if (access == 3) return false;
  // The share bits must match one known value exactly; a mode carrying 0x50, for instance, is
  // refused before anything is created.
  if (share != kShareCompat && share != kShareExclusive && share != kShareDenyWrite && share != kShareDenyRead &&
      share != kShareDenyNone) {
    return false;
  }
  const auto host = platform::Device::Current().MapPath(ce_path);
  if (!host) return false;
  int flags = access == kRead ? O_RDONLY : access == kWrite ? O_WRONLY : O_RDWR;
  if (mode & kCreate) {
    flags |= O_CREAT;
    if (!(mode & kNoTruncate)) flags |= O_TRUNC;
  }
  fd_ = ::open(host->c_str(), flags | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  // Opening a directory for reading succeeds on the host, so whatever is not a regular file is
  // closed again here.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  return true;
}

int64_t PlainFile::Seek(int64_t offset, int from) {
  if (fd_ < 0 || from < 0 || from > 2) return -1;
  const int whence = from == 0 ? SEEK_SET : from == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(fd_, offset, whence);
}

int64_t PlainFile::Position() const { return fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_CUR); }

int64_t PlainFile::Length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

// Shrinking cuts the file and leaves the position alone. Growing writes zeros from the old end in
// blocks of at most kZeroBlock bytes, which needs write access, then goes back to the saved
// position.
bool PlainFile::SetLength(int64_t length) {
  const int64_t old = Length();
  if (old < 0 || length < 0) return false;
  if (length <= old) return ::ftruncate(fd_, length) == 0;
  const int64_t position = Position();
  const std::vector<std::uint8_t> zeros(kZeroBlock, 0);
  if (::lseek(fd_, old, SEEK_SET) < 0) return false;
  for (int64_t left = length - old; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(left, kZeroBlock));
    if (Write(std::span(zeros.data(), n)) != static_cast<int64_t>(n)) return false;
    left -= static_cast<int64_t>(n);
  }
  return ::lseek(fd_, position, SEEK_SET) >= 0;
}

int64_t PlainFile::Read(std::span<std::uint8_t> out) {
  if (fd_ < 0) return -1;
  std::size_t done = 0;
  // A single read may return less than asked, so it is repeated; a result shorter than the span
  // means the end of the file was reached.
  while (done < out.size()) {
    const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t PlainFile::Write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return -1;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool PlainFile::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

void PlainFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace speakdial
