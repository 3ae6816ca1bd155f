/*
 * Secures the device folder for one launcher and limits how often a dead service is restarted.
 * PrepareDevice takes the lock before it touches the PIN file or the environment, so a launcher
 * that is turned away changes neither.
 */
#include "tools/phone/supervisor.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "hardware/modem/interpreter.h"
#include "platform/kernel/device.h"
#include "platform/kernel/instance_lock.h"

namespace phone {

std::optional<DeviceLock> DeviceLock::Take(const std::filesystem::path& folder, std::string* error) {
  std::string holder;
  auto lock = platform::InstanceLock::Take(folder / kLockFile, &holder, error);
  // A named holder means another launcher has the lock; otherwise the error from the lock itself
  // stands.
  if (!lock && !holder.empty()) *error = "another launcher (process " + holder + ") runs the device " + folder.string();
  if (!lock) return std::nullopt;
  return DeviceLock(std::move(*lock));
}

bool ProvideSimPin(const std::filesystem::path& folder, const std::string& pin) {
  const auto path = folder / kSimPinFile;
  // O_EXCL makes the check and the creation one step: an existing file keeps its PIN and counts as
  // success.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  const std::string line = pin + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

std::optional<DeviceLock> PrepareDevice(const std::filesystem::path& folder, std::string* error) {
  ::chmod(folder.c_str(), 0700);
  auto lock = DeviceLock::Take(folder, error);
  if (!lock) return std::nullopt;
  // The simulated modem's card asks for its test PIN (a test card, not a user's secret).
  if (!ProvideSimPin(folder, modem::SimCard{}.pin)) {
    *error = "cannot write " + (folder / kSimPinFile).string();
    return std::nullopt;
  }
  ::setenv(platform::kLauncherPidVariable, std::to_string(::getpid()).c_str(), 1);
  return lock;
}

bool RestartPolicy::MayRestart(const std::string& image, uint64_t now_ms) {
  // With 3 restarts in 60000 ms, counted at 0, 10000 and 20000, a death at 59999 is refused, but
  // at 60000 the first has left the window and a restart is allowed. Refusals are not counted.
  if (RecentRestarts(image, now_ms) >= restarts_) return false;
  auto& times = times_[image];
  std::erase_if(times, [&](uint64_t t) { return now_ms - t >= window_ms_; });
  times.push_back(now_ms);
  return true;
}

uint32_t RestartPolicy::RecentRestarts(const std::string& image, uint64_t now_ms) const {
  const auto it = times_.find(image);
  if (it == times_.end()) return 0;
  return static_cast<uint32_t>(std::count_if(it->second.begin(), it->second.end(),
                                             [&](uint64_t t) { return now_ms - t < window_ms_; }));
}

}  // namespace phone
