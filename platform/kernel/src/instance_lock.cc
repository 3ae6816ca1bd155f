/*
 * Keeps a second copy of a service from running on the same device by holding an flock on a file
 * in the device folder. The lock lasts as long as the descriptor that InstanceLock owns: a move
 * hands it on, and destruction or the end of the process gives it up. The file's text is the
 * holder's process id, which serves the refusal message and not the locking.
 */
#include "platform/kernel/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel/device.h"
#include "platform/kernel/src/kernel_state.h"

namespace platform {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<InstanceLock> InstanceLock::Take(const std::filesystem::path& file, std::string* holder,
                                               std::string* error) {
  holder->clear();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  ::fchmod(fd, 0600);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char text[32] = {};
    // The holder truncates the file before it writes its id, so an empty read is possible here and
    // gives "?".
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    *holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string("?");
    holder->erase(std::remove(holder->begin(), holder->end(), '\n'), holder->end());
    // An empty holder tells TakeServiceLock that the failure was not a running copy, so it must
    // not stay empty on this path.
    if (holder->empty()) *holder = "?";
    *error = file.string() + " is held by process " + *holder;
    ::close(fd);
    return std::nullopt;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first removes the tail of a longer old id: "123\n" written over "45678\n" would
  // leave "123\n8\n".
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    *error = "cannot write " + file.string();
    ::close(fd);
    return std::nullopt;
  }
  return InstanceLock(fd);
}

std::optional<InstanceLock> TakeServiceLock(std::string_view name) {
  const std::filesystem::path folder = Device::Current().Folder();
  std::string holder, error;
  auto lock = InstanceLock::Take(folder / (std::string(name) + ".lock"), &holder, &error);
  if (lock) {
    MarkDeviceService();
    return lock;
  }
  const std::string service(name);
  if (!holder.empty()) {
    std::fprintf(stderr, "%s: another copy (process %s) runs on the device %s: leaving it be\n", service.c_str(),
                 holder.c_str(), folder.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", service.c_str(), error.c_str());
  }
  return std::nullopt;
}

void MarkDeviceService() { Device::Current().Kernel().MarkService(); }

}  // namespace platform
