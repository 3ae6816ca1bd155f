// The launcher's terminal: its own lines and the standard output and error of every program it
// starts, each line whole and named "NAME[PID]: " by the program that wrote it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace phone {

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `line` and a newline in one piece, on standard output or (Complain) error. Any thread.
  void Say(std::string_view line);
  void Complain(std::string_view line);

  // Runs `spawn` (which starts one program and returns its pid, 0 on failure) with standard
  // output and error on a pipe, and shows what the program writes there as "IMAGE[PID]: line".
  // Main thread only: nothing else may print through stdio while `spawn` runs.
  pid_t Spawn(std::string_view image, const std::function<pid_t()>& spawn);

  // Ends following the programs' output once they have ended: shows what is left, joins.
  void Stop();

 private:
  void Follow(int fd, std::string image, pid_t pid);

  int out_ = -1;  // the terminal's standard output, kept apart from the programs' pipes
  int err_ = -1;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> readers_;
};

}  // namespace phone
