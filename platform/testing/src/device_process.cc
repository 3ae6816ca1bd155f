/*
 * Starts a program as a child process tied to one device folder: the constructor builds the
 * environment and argument list and spawns, Wait collects the exit status, and the destructor
 * kills and collects a child that Wait has not.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/testing/testing.h"

extern char** environ;

namespace platform::testing {

DeviceProcess::DeviceProcess(const std::filesystem::path& device, const std::string& program,
                             const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PHONE_DEVICE=", 13) != 0 && std::strncmp(*e, "PHONE_WINDOWS=", 14) != 0) env.emplace_back(*e);
  }
  env.push_back("PHONE_DEVICE=" + device.string());
  env.push_back("PHONE_WINDOWS=" + WindowsFolder().string());
  std::vector<char*> envp;
  // The pointers refer into the strings of env, so env must be complete here: a later push_back
  // could move them.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
}

DeviceProcess::~DeviceProcess() {
  // A collected pid may already belong to another process, so reaped_ blocks the kill.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

int DeviceProcess::Wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  return status;
}

}  // namespace platform::testing
