// The device: one folder that holds a simulated phone's state (named-object namespace, registry
// database, debug log, protection key, file system root) and the \Windows folder of its programs
// and libraries (the build's output folder).
//
// A process finds its device in PHONE_DEVICE (the folder) and PHONE_WINDOWS (\Windows), which
// CreateProcess passes on to children. Without PHONE_DEVICE a process gets a private device in
// a temporary folder, removed at exit, so a unit test can use kernel objects with no set-up.
// A test can also make a device explicitly (see platform/testing/testing.h).
//
// A program started by the device's launcher (PHONE_LAUNCHER_PID names its parent) ends with it:
// it gets SIGTERM when the launcher goes, however the launcher ended, and ends at once if the
// launcher was gone before it got this far. Its own SIGTERM handling (a device manager's
// shutdown) runs as for any stop.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class KernelState;

inline constexpr char kLauncherPidVariable[] = "PHONE_LAUNCHER_PID";

// Makes `folder` (with any missing parents) and gives it to its owner alone (0700) whatever the
// umask: every folder of a device is made through it. False when it cannot be made.
bool MakeOwnerOnlyFolder(const std::filesystem::path& folder);

class Device {
 public:
  // Creates the folder if needed and makes this the process's device until it is destroyed.
  // Handles from the previous device become invalid.
  Device(std::filesystem::path folder, std::filesystem::path windows);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The process's device: the one a test installed, else the one from the environment.
  static Device& Current();

  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& Windows() const { return windows_; }
  // Root of every CE path outside \Windows: <device>/fs.
  std::filesystem::path FileRoot() const { return folder_ / "fs"; }
  // The device's own StartUp folder, \Windows\StartUp: <device>/StartUp. The programs started
  // from it delete their shortcuts there, so it is not the build's (the launcher fills it from the
  // build's on the device's first boot).
  std::filesystem::path StartUp() const { return folder_ / "StartUp"; }

  // Host path of a CE path. `\Windows\x` lies in Windows(), `\Windows\StartUp\x` in StartUp();
  // `\My Documents\a.txt` in
  // FileRoot()/My Documents/a.txt. Backslashes and forward slashes both separate; each
  // component matches an existing entry case-insensitively, keeping its on-disk spelling, and
  // components that do not exist yet are kept as given. A path without a leading separator is
  // taken from the root (the platform has no current folder). Fails (nullopt) for a device name
  // such as `COM1:` or `RIL1:` (those belong to the device manager) and for a path that climbs
  // out of its root with "..".
  std::optional<std::filesystem::path> MapPath(std::u16string_view ce_path) const;

  KernelState& Kernel() { return *kernel_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path windows_;
  Device* previous_ = nullptr;
  std::unique_ptr<KernelState> kernel_;
};

// True for a device-file name: letters and digits followed by one colon, no separator
// (`COM1:`, `RIL1:`, `BKL1:`, `WAV1:`).
bool IsDeviceName(std::u16string_view name);

}  // namespace platform
