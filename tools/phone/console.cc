/*
 * Puts a pipe in place of descriptors 1 and 2 while a program is spawned, then restores them from
 * private duplicates. A reader thread for each spawned program cuts its pipe into lines and hands
 * them to Say, tagged with image and pid. Say and Complain share one mutex, so lines from
 * different threads do not mix.
 */
#include "tools/phone/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "platform/kernel/clock.h"
#include "tools/phone/report.h"

namespace phone {
namespace {

// Loops because write may take only part of the bytes; any error but EINTR drops the rest.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Console::Console()
    : out_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)), err_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {}

Console::~Console() {
  // Readers still print through out_, so they are joined before it closes.
  Stop();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void Console::Say(std::string_view line) {
  std::string record(line);
  record += '\n';
  std::lock_guard lock(mutex_);
  WriteAll(out_ >= 0 ? out_ : STDOUT_FILENO, record);
}

void Console::Complain(std::string_view line) {
  std::string record(line);
  record += '\n';
  std::lock_guard lock(mutex_);
  WriteAll(err_ >= 0 ? err_ : STDERR_FILENO, record);
}

pid_t Console::Spawn(std::string_view image, const std::function<pid_t()>& spawn) {
  int pipe_fds[2];
  if (out_ < 0 || err_ < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return spawn();
  // Text still buffered in stdio would otherwise be flushed into the program's pipe.
  std::fflush(stdout);
  std::fflush(stderr);
  // The child inherits descriptors 1 and 2 as they are while it is spawned.
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDERR_FILENO);
  const pid_t pid = spawn();
  ::dup2(out_, STDOUT_FILENO);
  ::dup2(err_, STDERR_FILENO);
  ::close(pipe_fds[1]);
  if (pid <= 0) {
    ::close(pipe_fds[0]);
    return pid;
  }
  // The reader owns the pipe's read end and closes it.
  readers_.emplace_back(&Console::Follow, this, pipe_fds[0], std::string(image), pid);
  return pid;
}

void Console::Follow(int fd, std::string image, pid_t pid) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = platform::PollFor(&p, 1, 100);
    if (ready == 0) {
      if (stopping_) break;  // ended, but a program it started may still hold the pipe
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ready < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // After "ab\ncd" arrives, "ab" is shown and "cd" waits in pending for its newline.
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string_view line(pending.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      Say(Attributed(image, pid, WithoutOwnName(line, image)));
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) Say(Attributed(image, pid, WithoutOwnName(pending, image)));
  ::close(fd);
}

void Console::Stop() {
  // Readers notice this only after 100 ms without output, so remaining text is drained first.
  stopping_ = true;
  for (auto& reader : readers_) reader.join();
  readers_.clear();
}

}  // namespace phone
