/*
 * Moves modem bytes over a non-blocking tty descriptor, using poll for the waits. Read watches the
 * device and a pipe together, and Interrupt writes to that pipe to end the wait. The port owns all
 * three descriptors, so no call may be running when it is destroyed.
 */
#include "radio/ril/host/tty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/clock.h"

namespace ril {

std::unique_ptr<TtyPort> TtyPort::Open(const std::string& path, uint32_t baud, uint32_t attempts, uint32_t retry_ms) {
  int fd = -1;
  for (uint32_t i = 0; i < attempts && fd < 0; ++i) {
    if (i) platform::SleepMs(retry_ms);
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    // Rates other than 9600 and 57600 become 115200.
    speed_t speed = baud == 9600 ? B9600 : baud == 57600 ? B57600 : B115200;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TtyPort>(new TtyPort(fd, pipe_fds[0], pipe_fds[1]));
}

TtyPort::~TtyPort() {
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// Continues after partial writes. A full device gets 100 ms to make room each time; on failure,
// part of the bytes may already be sent.
bool TtyPort::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (platform::PollFor(&p, 1, 100) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool TtyPort::Read(std::string& out, uint32_t timeout_ms) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  int r = platform::PollFor(p, 2, timeout_ms);
  if (r < 0) return errno == EINTR;
  // The wake-up goes first and is drained; waiting modem bytes stay for the next Read.
  if (p[1].revents & POLLIN) {
    char drain[16];
    while (::read(wake_read_, drain, sizeof drain) > 0) {
    }
    return true;
  }
  if (p[0].revents & (POLLERR | POLLNVAL)) return false;
  // After a hang-up, remaining input is still read before the port reports loss.
  if (p[0].revents & POLLHUP && !(p[0].revents & POLLIN)) return false;
  if (!(p[0].revents & POLLIN)) return true;
  char buf[1024];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
  return n > 0 || errno == EAGAIN;
}

void TtyPort::Interrupt() {
  char one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_write_, &one, 1);
}

}  // namespace ril
