// The simulated modem as a process of its own on a pty (modemsim --link), for the tests that
// drive it with a real AT client: a scratch folder, the link in it, the process started with
// extra arguments and ended with the test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace modem_testing {

class ModemSimProcess {
 public:
  ModemSimProcess() = default;
  ModemSimProcess(const ModemSimProcess&) = delete;
  ModemSimProcess& operator=(const ModemSimProcess&) = delete;
  ~ModemSimProcess() { Stop(); }

  // Makes the scratch folder from `folder_template` (mkdtemp); false when it fails.
  bool MakeFolder(std::string folder_template) {
    if (mkdtemp(folder_template.data()) == nullptr) return false;
    folder_ = folder_template;
    link_ = folder_ / "modem";
    return true;
  }
  // Starts `program` with "--link" and the extra arguments; true once the link is there.
  bool Start(const char* program, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> words = {program, "--link", link_.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(link_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(link_);
  }
  // Ends the process and removes the folder.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      folder_.clear();
    }
  }

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& link() const { return link_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path link_;
  pid_t pid_ = -1;
};

}  // namespace modem_testing
