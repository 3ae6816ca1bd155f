// The launcher's hold on its device and on the services it starts: one launcher per device
// (an exclusive lock of <device>/phone.lock), services that end with their launcher, a bounded
// number of restarts of a service that dies, and the SIM PIN in a file of the device instead of a
// command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/instance_lock.h"

namespace phone {

inline constexpr char kLockFile[] = "phone.lock";
// The PIN of the simulated SIM, for the program that brings the SIM up (owner-only).
inline constexpr char kSimPinFile[] = "sim.pin";

// Holds <device>/phone.lock (flock, exclusive) for its lifetime; the file names the holder's pid.
class DeviceLock {
 public:
  // nullopt with `error` set when another launcher holds the device (or the file cannot be made).
  static std::optional<DeviceLock> Take(const std::filesystem::path& folder, std::string* error);

 private:
  explicit DeviceLock(platform::InstanceLock lock) : lock_(std::move(lock)) {}
  platform::InstanceLock lock_;
};

// Makes the device folder its user's alone, takes the device's lock, writes the simulated SIM's
// PIN file when there is none and names this process as the launcher of the programs it starts.
std::optional<DeviceLock> PrepareDevice(const std::filesystem::path& folder, std::string* error);

// Writes `pin` to <folder>/sim.pin (mode 0600) unless the file exists.
bool ProvideSimPin(const std::filesystem::path& folder, const std::string& pin);

// How often a service may die and be started again: at most `restarts` times within `window_ms`.
class RestartPolicy {
 public:
  explicit RestartPolicy(uint32_t restarts = 3, uint64_t window_ms = 60000)
      : restarts_(restarts), window_ms_(window_ms) {}
  // `image` ended at `now_ms`: true, and counted, when it may start again.
  bool MayRestart(const std::string& image, uint64_t now_ms);
  // Restarts of `image` counted within the window that ends at `now_ms`.
  uint32_t RecentRestarts(const std::string& image, uint64_t now_ms) const;
  uint32_t Limit() const { return restarts_; }

 private:
  const uint32_t restarts_;
  const uint64_t window_ms_;
  std::map<std::string, std::vector<uint64_t>> times_;
};

}  // namespace phone
