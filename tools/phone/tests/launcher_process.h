// The phone launcher as a process of a test: it boots a device over a \Windows folder, its output
// (stdout and stderr) in a file; ended with a signal as Ctrl-C or a service manager would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace phone::testing {

class LauncherProcess {
 public:
  LauncherProcess(const std::string& launcher, const std::filesystem::path& device,
                  const std::filesystem::path& windows, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {launcher, "--device", device.string(), "--windows", windows.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, launcher.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LauncherProcess() { Stop(SIGTERM); }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status (waitpid's), once the launcher has ended.
  int Wait() {
    int status = 0;
    if (pid_ > 0 && !reaped_ && ::waitpid(pid_, &status, 0) == pid_) {
      reaped_ = true;
      status_ = status;
    }
    return status_;
  }
  // Sends `signal` unless the launcher has ended already, and waits for its end.
  int Stop(int signal) {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, signal);
      Wait();
    }
    return status_;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
  int status_ = -1;
};

// A \Windows folder of the test's own beside the device's folder, removed with the test.
struct WindowsFolderBeside {
  explicit WindowsFolderBeside(const std::filesystem::path& device)
      : path(device.parent_path() / (device.filename().string() + "-win")) {
    std::filesystem::create_directories(path);
  }
  ~WindowsFolderBeside() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  WindowsFolderBeside(const WindowsFolderBeside&) = delete;
  WindowsFolderBeside& operator=(const WindowsFolderBeside&) = delete;
  std::filesystem::path path;
};

}  // namespace phone::testing
