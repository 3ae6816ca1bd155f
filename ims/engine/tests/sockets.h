// Loopback sockets for the engine tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace test {

// The zeroed address makes the result 0 when the socket is unbound or getsockname fails; Port()
// relies on that.
inline uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Sole owner of one descriptor: a move leaves -1 behind, so Close() runs ::close once per
// descriptor and may be called repeatedly.
class Socket {
 public:
  explicit Socket(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
  static Socket Adopt(int fd) {
    Socket s(-1, fd);
    return s;
  }
  ~Socket() { Close(); }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t Bind() {
    // Port 0 lets the kernel pick a free port, which is then read back.
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    return LocalPort(fd_);
  }
  uint16_t Listen() {
    const uint16_t port = Bind();
    EXPECT_EQ(listen(fd_, 16), 0);
    return port;
  }
  uint16_t Port() {
    // Binds only while no port is assigned, since a second bind on the same socket would fail.
    if (LocalPort(fd_) == 0) Bind();
    return LocalPort(fd_);
  }
  void Connect(uint16_t port) {
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  void SendTo(const std::string& data, uint16_t port) {
    // Fixes a loopback source port before sending, so a later Port() returns the same one.
    Port();
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
              static_cast<ssize_t>(data.size()));
  }
  void Send(const std::string& data) {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
    // that ends the process.
    ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  // Reads until the peer closes or resets (bounded by a generous poll).
  bool ClosedByPeer() {
    char c;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The five seconds restart with each byte received.
      if (poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = recv(fd_, &c, 1, 0);
      if (n <= 0) return true;
    }
  }
  std::string RecvUntilClosed() {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout returns the partial data, just as a close does.
      if (poll(&p, 1, 5000) <= 0) return out;
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  // The unnamed int only distinguishes this overload from Socket(int type).
  Socket(int, int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace test
