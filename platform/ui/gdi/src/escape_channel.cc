/*
 * Carries display escapes between processes over a Unix stream socket, with the calling side and
 * the server side in one place. RemoteDisplayEscape opens a connection, sends a head and both
 * buffers, then reads back an answer, the handler's last error and the output buffer. EscapeServer
 * runs one accepting thread plus one thread per connection, and each of those passes requests to
 * the shared handler. The lock in State guards the connection list and the stopping flag. Start
 * must succeed before Stop has anything to do, and after Stop the server can be started again.
 */
#include "platform/ui/gdi/escape_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace platform::ui::gdi {
namespace {

// Goes over the socket as raw memory, three 4-byte fields, so both ends must agree on this layout.
// After it come in_size bytes of input, then out_size bytes of the output buffer's present
// contents.
struct RequestHead {
  int32_t escape;
  uint32_t in_size;
  uint32_t out_size;
};
struct ResponseHead {
  int32_t answer;
  uint32_t has_error;
  uint32_t error;
};

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process. A size of 0 succeeds without a
// call, which empty buffers rely on.
bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the peer closed its end, so a message cut short counts as a failure.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Owns one descriptor and closes it on every way out of the scope; -1 stands for none. Copying is
// deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool Address(const std::filesystem::path& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating null must fit too: with the 108-byte sun_path of Linux, 107 characters is the
  // longest path accepted.
  if (text.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

int Connect(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FilterSlot {
  std::mutex lock;
  RemoteEscapeFilter filter;
};
FilterSlot& TheFilter() {
  static FilterSlot slot;
  return slot;
}

}  // namespace

void SetRemoteEscapeFilter(RemoteEscapeFilter filter) {
  std::lock_guard guard(TheFilter().lock);
  TheFilter().filter = std::move(filter);
}

std::filesystem::path DisplayEscapeSocketPath() { return platform::Device::Current().Folder() / "display.sock"; }

std::optional<int> RemoteDisplayEscape(int escape, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  in = in.first(std::min(in.size(), kMaxEscapeBuffer));
  // Both buffers are cut to the limit because the server drops a connection whose head announces
  // more. Bytes of the caller's output beyond the limit stay untouched.
  out = out.first(std::min(out.size(), kMaxEscapeBuffer));
  const Fd fd(Connect(DisplayEscapeSocketPath()));
  if (fd.get() < 0) return std::nullopt;
  const RequestHead head{escape, static_cast<uint32_t>(in.size()), static_cast<uint32_t>(out.size())};
  if (!SendAll(fd.get(), &head, sizeof head) || !SendAll(fd.get(), in.data(), in.size()) ||
      !SendAll(fd.get(), out.data(), out.size())) {
    return std::nullopt;
  }
  ResponseHead answer;
  // The reply lands here first, so a connection lost halfway leaves the caller's output buffer as
  // it was.
  std::vector<uint8_t> written(out.size());
  if (!ReadAll(fd.get(), &answer, sizeof answer) || !ReadAll(fd.get(), written.data(), written.size())) {
    return std::nullopt;
  }
  std::copy(written.begin(), written.end(), out.begin());
  RemoteEscapeFilter filter;
  {
    std::lock_guard guard(TheFilter().lock);
    // Copied under the lock but called after releasing it, so a filter may itself call
    // SetRemoteEscapeFilter without deadlock.
    filter = TheFilter().filter;
  }
  if (filter) filter(escape, answer.answer, out);
  // Set after the filter has run, so calls made by the filter can't replace the handler's error.
  // Without a reported error, nothing is set here.
  if (answer.has_error != 0) SetLastError(answer.error);
  return answer.answer;
}

struct EscapeServer::State {
  EscapeHandler handler;
  std::mutex lock;
  bool stopping = false;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::filesystem::path path;
  ino_t inode = 0;
  std::thread acceptor;
  struct Connection {
    int fd;
    bool done = false;
    std::thread thread;
  };
  static constexpr size_t kMaxConnections = 64;
  // A list, because each connection thread keeps a reference to its element, which must stay valid
  // while others are added or erased.
  std::list<Connection> connections;

  // Answers requests on one connection until the peer closes, a transfer fails or a size exceeds
  // the limit. Sizes are checked before the resize, so a bad head can't cause a huge allocation.
  void Serve(int fd) {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    RequestHead head;
    while (ReadAll(fd, &head, sizeof head)) {
      if (head.in_size > kMaxEscapeBuffer || head.out_size > kMaxEscapeBuffer) break;
      in.resize(head.in_size);
      out.resize(head.out_size);
      if (!ReadAll(fd, in.data(), in.size()) || !ReadAll(fd, out.data(), out.size())) break;
      // Clears this thread's last error, so that a nonzero value afterwards comes from this
      // handler call and not from an earlier request.
      SetLastError(0);
      const int answer = handler(head.escape, in, out);
      const DWORD error = GetLastError();
      const ResponseHead response{answer, error != 0 ? 1u : 0u, error};
      if (!SendAll(fd, &response, sizeof response) || !SendAll(fd, out.data(), out.size())) break;
    }
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake pipe is looked at before the listening socket, so a stop wins over a waiting
      // connection.
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ucred peer{};
      socklen_t length = sizeof peer;
      // Only peers running under the server's own user id are served; others are closed without a
      // reply.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        continue;
      }
      std::lock_guard guard(lock);
      if (stopping) {
        ::close(fd);
        return;
      }
      // Finished connections end their thread right after marking themselves done.
      for (auto it = connections.begin(); it != connections.end();) {
        if (!it->done) {
          ++it;
          continue;
        }
        // Joining under the lock can't deadlock: done is set with the lock held, so once it is
        // seen here that thread has already released it.
        it->thread.join();
        ::close(it->fd);
        it = connections.erase(it);
      }
      if (connections.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      auto& connection = connections.emplace_back(Connection{fd, false, {}});
      connection.thread = std::thread([this, &connection] {
        Serve(connection.fd);
        ::shutdown(connection.fd, SHUT_RDWR);  // the caller sees the end now; the next accept closes it
        std::lock_guard done_guard(lock);
        connection.done = true;
      });
    }
  }
};

EscapeServer::EscapeServer(EscapeHandler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
}

EscapeServer::~EscapeServer() { Stop(); }

bool EscapeServer::Start(const std::filesystem::path& path) {
  State& s = *state_;
  if (s.listen_fd >= 0) return false;
  sockaddr_un address;
  if (!Address(path, &address)) return false;
  // A successful connect means another server is live on this path, so its socket is left alone.
  // Otherwise any leftover file is removed, since bind fails on an existing name.
  if (const int live = Connect(path); live >= 0) {
    ::close(live);
    return false;
  }
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat info{};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0 || ::stat(path.c_str(), &info) != 0 ||
      ::pipe2(s.wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  s.listen_fd = fd;
  s.path = path;
  // Remembered so that Stop can tell this server's socket file from one that has since replaced
  // it.
  s.inode = info.st_ino;
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  return true;
}

void EscapeServer::Stop() {
  State& s = *state_;
  if (s.listen_fd < 0) return;
  {
    std::lock_guard guard(s.lock);
    s.stopping = true;
    // Shutdown makes a blocked recv return, which ends Serve. The descriptors stay open until
    // their threads are joined, so their numbers can't be reused meanwhile.
    for (auto& c : s.connections) ::shutdown(c.fd, SHUT_RDWR);
  }
  const char byte = 0;
  while (::write(s.wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  s.acceptor.join();
  // Runs without the lock, since finishing threads need it to mark themselves done. The acceptor
  // is already joined, so nothing else changes the list.
  for (auto& c : s.connections) {
    c.thread.join();
    ::close(c.fd);
  }
  s.connections.clear();
  struct stat info{};
  if (::stat(s.path.c_str(), &info) == 0 && info.st_ino == s.inode) ::unlink(s.path.c_str());
  ::close(s.listen_fd);
  ::close(s.wake[0]);
  ::close(s.wake[1]);
  s.listen_fd = -1;
  s.wake[0] = s.wake[1] = -1;
  s.stopping = false;
}

}  // namespace platform::ui::gdi
