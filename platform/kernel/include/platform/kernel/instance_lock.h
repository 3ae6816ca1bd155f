// One copy of a program per device: an exclusive lock (flock) of a file in the device folder,
// held for the holder's lifetime and naming its pid. A second copy sees who holds it and leaves
// before it changes anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes `file` (made 0600 when missing). nullopt when it cannot: `holder` is the holder's pid
  // ("?" when unknown) if another process holds it, empty with `error` set otherwise.
  static std::optional<InstanceLock> Take(const std::filesystem::path& file, std::string* holder, std::string* error);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// The lock of service `name` on the process's device, <device>/<name>.lock. When another copy
// holds it, prints "<name>: another copy (process N) runs on the device <folder>: leaving it be"
// to standard error (and the reason for any other failure) and gives nullopt. A process that
// takes it is one of the device's services (MarkDeviceService).
std::optional<InstanceLock> TakeServiceLock(std::string_view name);

// Marks this process as one of the device's services: the last free slots of the object table
// above those kept for process starts are theirs, so that other processes filling the table
// cannot take the device's own services down with them.
void MarkDeviceService();

}  // namespace platform
