/*
 * Starts a program with posix_spawn, reads its output and error through two pipes and returns both
 * with its exit code. The environment is that of this process with the caller's changes on top.
 * Both pipes are watched together through poll, so a program that fills one of them is not left
 * blocked while the other is awaited. The time limit is checked between polls.
 */
#include "tools/tests/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel/clock.h"

extern char** environ;

namespace tools_test {

std::filesystem::path Windows() { return WINDOWS_DIR; }

Result Run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env, uint32_t limit_ms) {
  Result result;
  const std::string path = (Windows() / program).string();
  std::vector<std::string> strings{path};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv and envp point into the strings, so `strings` and `entries` must not change once their
  // pointers are taken until posix_spawn has run.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : entries) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps these pipe ends out of the started program; adddup2 makes copies for
  // standard output and error that stay open.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.err = "cannot start " + path;
    return result;
  }
  const uint64_t deadline = platform::DeadlineAfterMs(limit_ms);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts the pipes not yet at their end. They can reach it because the parent closed its own
  // write ends after the start.
  int open = 2;
  bool killed = false;
  while (open > 0) {
    if (platform::MonotonicUs() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // Waits 100 ms at a time, so a silent program still meets the deadline check.
    if (platform::PollFor(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal of its own gives -1 too, like a failed start.
  result.exit = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tools_test
