/*
 * Carries posts, sends and answers between processes as frames on Unix stream sockets. A calling
 * thread connects, records a pending entry if it expects an answer, and then writes its frame;
 * that order matters because the answer can arrive at once. One detached thread polls the sockets,
 * splits what it reads into frames, and either queues the message for a local window or completes
 * the pending entry. One process-wide mutex guards the shared maps, and a mutex in the connection
 * guards its writes and its closing. Whoever removes a pending entry decides how that request
 * ends.
 */
#include "platform/window/src/transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/window/src/host.h"

namespace platform::window_internal::transport {
namespace {

// Shared between the outgoing map, the reader's list and the pending entries, so the object
// outlives its socket. After Close it remains as a husk with fd -1 and closed set.
struct Connection {
  int fd = -1;
  // Set by Connect and left false by Accept. Answers go back on the connection the request came in
  // on, so two processes that send to each other use two connections.
  bool outgoing = false;
  // Filled in for outgoing connections, where it is the key in outgoing_; it stays 0 on accepted
  // ones.
  DWORD peer = 0;
  std::mutex writeMutex;
  bool closed = false;  // guarded by writeMutex
  std::vector<std::uint8_t> in;  // the reader thread's alone
};

// The connection is kept beside the completion so that Close can find the requests that can no
// longer be answered.
struct Pending {
  std::shared_ptr<Completion> completion;
  std::shared_ptr<Connection> connection;
};

sockaddr_un AddressOf(DWORD pid, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: the name goes with the process, so a dead process leaves nothing behind.
  const std::string name = "phone-window-" + std::to_string(pid);
  // Byte 0 of sun_path stays zero, which marks an abstract name. The length has to be exact, as
  // trailing zeros would count as part of such a name: for pid 42 the name has 15 characters and
  // the length is the offset of sun_path plus 16.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// Writes the header and the payload with one system call where the socket takes them at once, so
// the reader wakes once per frame.
bool WriteFrame(int fd, const FrameHeader& header, const std::vector<std::uint8_t>& data) {
  iovec parts[2] = {{const_cast<FrameHeader*>(&header), sizeof header},
                    {const_cast<std::uint8_t*>(data.data()), data.size()}};
  std::size_t first = 0;
  const std::size_t count = data.empty() ? 1 : 2;
  while (first < count) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = count - first;
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default end
    // the process.
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Steps over what a partial write has taken. With a 60-byte header, 100 payload bytes and n =
    // 90, the header is finished, n drops to 30, and the next round sends the remaining 70 payload
    // bytes.
    while (first < count && static_cast<std::size_t>(n) >= parts[first].iov_len) {
      n -= static_cast<ssize_t>(parts[first].iov_len);
      ++first;
    }
    if (first < count) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + n;
      parts[first].iov_len -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

// Process-wide; never destroyed, as the reader thread runs until the process ends.
class Transport {
 public:
  static Transport& Get() {
    static Transport& transport = *new Transport;
    return transport;
  }

  // CurrentQueue calls this under call_once, before the first queue of the process exists.
  void Start() {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(window_host::HostPid(), &length);
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0) {
      // Without a listener this process still sends to others; windows here are reachable only
      // from within the process.
      if (listener_ >= 0) ::close(listener_);
      // poll ignores negative descriptors, so Run needs no special case for a missing listener.
      listener_ = -1;
    }
    std::thread([this] { Run(); }).detach();
  }

  // The lock is held through connect, so two threads sending to the same pid at once end up
  // sharing one connection. Returns null when the peer cannot be reached or belongs to another
  // user.
  std::shared_ptr<Connection> Connect(DWORD pid) {
    std::lock_guard lock(mutex_);
    if (const auto it = outgoing_.find(pid); it != outgoing_.end()) return it->second;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(pid, &length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || !SameUser(fd)) {
      ::close(fd);
      return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->outgoing = true;
    connection->peer = pid;
    outgoing_.emplace(pid, connection);
    // The reader takes the connection over from here; without the wake-up it would stay in poll
    // and not see the answers.
    added_.push_back(connection);
    Wake();
    return connection;
  }

  // The mutex covers the whole frame, so frames of several threads do not mix on the stream. False
  // does not settle a pending entry: the caller must still call TakePending to learn whether the
  // failure is its own to report.
  bool Write(const std::shared_ptr<Connection>& c, const FrameHeader& header, const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(c->writeMutex);
    if (c->closed) return false;
    if (WriteFrame(c->fd, header, data)) return true;
    // The reader sees the connection end and releases whoever waits on it.
    ::shutdown(c->fd, SHUT_RDWR);
    return false;
  }

  std::uint64_t AddPending(std::shared_ptr<Completion> completion, std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so the 0 in a notification's header matches no entry.
    const std::uint64_t id = nextRequest_++;
    pending_.emplace(id, Pending{std::move(completion), std::move(connection)});
    return id;
  }

  // The entry for id, removed; null when the answer or a failure has been delivered already.
  std::shared_ptr<Completion> TakePending(std::uint64_t id) {
    // Lookup and removal share one lock, so of an answer, a failed write, an abandoning sender and
    // Close, just one obtains the completion.
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return nullptr;
    auto completion = std::move(it->second.completion);
    pending_.erase(it);
    return completion;
  }

 private:
  // Only processes of the same user may talk to this one.
  static bool SameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
  }

  void Wake() {
    const std::uint64_t one = 1;
    // The result can be ignored: a write fails with a full counter, but the descriptor is readable
    // then and the reader wakes anyway.
    [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
  }

  // The list of connections is local to this thread. Entry i of fds belongs to connections[i - 2],
  // as the first two are the wake-up event and the listener.
  void Run() {
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        connections.insert(connections.end(), added_.begin(), added_.end());
        added_.clear();
      }
      fds.assign({pollfd{wake_, POLLIN, 0}, pollfd{listener_, POLLIN, 0}});
      for (const auto& c : connections) fds.push_back(pollfd{c->fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        // Reading resets the counter; otherwise poll would return at once in each later round.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wake_, &count, sizeof count);
      }
      if ((fds[1].revents & POLLIN) != 0) Accept(connections);
      // Accept may have appended connections, but the loop is bounded by fds, so the new ones wait
      // for the next round.
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0) Read(connections[i - 2]);
      }
      // Closed connections are removed after the loop, as removing them inside it would shift the
      // index pairing.
      std::erase_if(connections, [](const std::shared_ptr<Connection>& c) { return c->fd < 0; });
    }
  }

  void Accept(std::vector<std::shared_ptr<Connection>>& connections) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!SameUser(fd)) {
      ::close(fd);
      return;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connections.push_back(std::move(connection));
  }

  // Takes at most 64 KiB per round; poll reports the socket again while more is waiting. A frame
  // larger than that gathers in c->in over several calls.
  void Read(const std::shared_ptr<Connection>& c) {
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      Close(c);
      return;
    }
    c->in.insert(c->in.end(), buffer, buffer + n);
    // SplitFrames walks a pointer into c->in, so handlers must leave that vector alone. A reply
    // that fails in here merely shuts the socket down, and the closing follows in a later Read.
    const auto used = SplitFrames(c->in.data(), c->in.size(), [&](const FrameHeader& header, const std::uint8_t* payload) {
      Handle(c, header, std::vector<std::uint8_t>(payload, payload + header.size));
    });
    if (!used) {
      Close(c);
      return;
    }
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(*used));
  }

  // Runs on the reader thread or on the thread of the window that served the send. A failed write
  // needs no handling here, since the shutdown makes the peer release its waiting sender.
  void Reply(const std::shared_ptr<Connection>& c, std::uint64_t requestId, LRESULT result, DWORD error,
             const std::vector<std::uint8_t>& data = {}) {
    FrameHeader reply{};
    reply.kind = static_cast<std::uint8_t>(FrameKind::kReply);
    reply.senderPid = window_host::HostPid();
    reply.requestId = requestId;
    reply.message = error;
    reply.lParam = static_cast<std::uint64_t>(result);
    reply.size = static_cast<std::uint32_t>(data.size());
    Write(c, reply, data);
  }

  // Runs on the reader thread, so it just queues messages and calls no window procedure; a slow
  // window would otherwise hold up all connections.
  void Handle(const std::shared_ptr<Connection>& c, const FrameHeader& h, std::vector<std::uint8_t> data) {
    switch (static_cast<FrameKind>(h.kind)) {
      case FrameKind::kPost:
        Reply(c, h.requestId, 0,
              DeliverPost(reinterpret_cast<HWND>(h.hwnd), h.threadId, h.message, h.wParam,
                          static_cast<LPARAM>(h.lParam)));
        return;
      case FrameKind::kSend:
      case FrameKind::kNotify: {
        if (h.payload > static_cast<std::uint8_t>(Payload::kRecord)) {
          if (h.kind == static_cast<std::uint8_t>(FrameKind::kSend)) Reply(c, h.requestId, 0, ERROR_INVALID_PARAMETER);
          return;
        }
        auto s = std::make_shared<SentMessage>();
        s->hwnd = reinterpret_cast<HWND>(h.hwnd);
        s->message = h.message;
        s->wParam = h.wParam;
        s->lParam = static_cast<LPARAM>(h.lParam);
        s->payload = static_cast<Payload>(h.payload);
        s->copyId = h.copyId;
        s->data = std::move(data);
        s->remote = true;
        const bool answer = h.kind == static_cast<std::uint8_t>(FrameKind::kSend);
        if (answer) {
          // A message may sit in its queue long after the peer has gone. The weak pointer lets the
          // connection go meanwhile, and the answer is then dropped.
          std::weak_ptr<Connection> weak = c;
          const std::uint64_t id = h.requestId;
          // A raw pointer, because a shared one stored in the message's own reply would keep the
          // message alive for good. It is valid as long as reply is called through the message.
          const SentMessage* self = s.get();
          s->reply = [this, weak, id, self](LRESULT result, DWORD error) {
            if (const auto connection = weak.lock()) Reply(connection, id, result, error, self->answer);
          };
        }
        // When DeliverSend fails it has not called the message's reply, so the error is answered
        // here. A notification has nobody waiting and its error is dropped.
        if (const DWORD error = DeliverSend(std::move(s)); error != 0 && answer) Reply(c, h.requestId, 0, error);
        return;
      }
      case FrameKind::kReply:
        // Null when the sender has given up meanwhile; the late answer is then ignored.
        if (const auto completion = TakePending(h.requestId)) {
          Complete(completion, static_cast<LRESULT>(h.lParam), h.message, std::move(data));
        }
        return;
    }
    // Unknown kinds come from a newer or broken peer and are ignored.
  }

  void Close(const std::shared_ptr<Connection>& c) {
    {
      // Closing under writeMutex keeps a writer from using the descriptor number after the system
      // has given it to another file.
      std::lock_guard lock(c->writeMutex);
      c->closed = true;
      ::close(c->fd);
      c->fd = -1;
    }
    std::vector<std::shared_ptr<Completion>> failed;
    {
      std::lock_guard lock(mutex_);
      if (c->outgoing) {
        if (const auto it = outgoing_.find(c->peer); it != outgoing_.end() && it->second == c) outgoing_.erase(it);
      }
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.connection == c) {
          failed.push_back(std::move(it->second.completion));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Completing takes the waiter's queue mutex, so it happens after mutex_ is released and the
    // two are not nested.
    for (const auto& completion : failed) Complete(completion, 0, ERROR_INVALID_WINDOW_HANDLE);
  }

  // Guards outgoing_, pending_, added_ and nextRequest_.
  std::mutex mutex_;
  std::unordered_map<DWORD, std::shared_ptr<Connection>> outgoing_;
  std::unordered_map<std::uint64_t, Pending> pending_;
  std::vector<std::shared_ptr<Connection>> added_;
  std::uint64_t nextRequest_ = 1;
  int listener_ = -1;
  int wake_ = -1;
};

FrameHeader HeaderFor(FrameKind kind, HWND hwnd, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  FrameHeader h{};
  h.kind = static_cast<std::uint8_t>(kind);
  h.senderPid = window_host::HostPid();
  h.hwnd = reinterpret_cast<std::uint64_t>(hwnd);
  h.threadId = threadId;
  h.message = message;
  h.wParam = wParam;
  h.lParam = static_cast<std::uint64_t>(lParam);
  return h;
}

}  // namespace

std::optional<std::size_t> SplitFrames(
    const std::uint8_t* bytes, std::size_t size,
    const std::function<void(const FrameHeader&, const std::uint8_t* payload)>& frame) {
  std::size_t used = 0;
  while (size - used >= sizeof(FrameHeader)) {
    FrameHeader header;
    // The frame callback gets this local copy, which is gone once the call returns.
    std::memcpy(&header, bytes + used, sizeof header);
    // Checked before waiting for the payload, so an oversized frame is refused on its header and
    // not collected first.
    if (header.size > kMaxPayload) return std::nullopt;
    // Subtracting cannot wrap, as the loop condition ensures a full header. With 200 bytes and a
    // first payload of 100, the frame uses 160; the 40 left are less than a header, so 160 is
    // returned.
    if (size - used - sizeof header < header.size) break;
    frame(header, bytes + used + sizeof header);
    used += sizeof header + header.size;
  }
  return used;
}

void Start() { Transport::Get().Start(); }

DWORD Post(DWORD pid, HWND hwnd, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& t = Transport::Get();
  const auto connection = t.Connect(pid);
  if (connection == nullptr) return hwnd != nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID;
  const auto completion = std::make_shared<Completion>();
  // The waiter must be set before the entry is added, since Complete locks its mutex.
  completion->waiter = CurrentQueue();
  FrameHeader h = HeaderFor(FrameKind::kPost, hwnd, threadId, message, wParam, lParam);
  h.requestId = t.AddPending(completion, connection);
  // Also covers a connection that closed between Connect and AddPending: Close missed the entry,
  // but Write fails. If the entry is already gone, the outcome has been delivered and the wait
  // below ends at once.
  if (!t.Write(connection, h, {}) && t.TakePending(h.requestId) != nullptr) return ERROR_INVALID_WINDOW_HANDLE;
  std::unique_lock lock(completion->waiter->mutex);
  // Serves no incoming sends meanwhile. The receipt comes from the peer's reader thread, which
  // does not wait for a window procedure, and a closing connection ends the wait too.
  window_host::WaitUntil(completion->waiter->changed, lock, window_host::kNoDeadline, [&] { return completion->done; });
  return completion->error;
}

DWORD Send(DWORD pid, const SentMessage& message, const std::shared_ptr<Completion>& completion,
           std::uint64_t* requestId) {
  if (message.data.size() > kMaxPayload) return ERROR_INVALID_PARAMETER;
  auto& t = Transport::Get();
  const auto connection = t.Connect(pid);
  if (connection == nullptr) return ERROR_INVALID_WINDOW_HANDLE;
  FrameHeader h = HeaderFor(completion ? FrameKind::kSend : FrameKind::kNotify, message.hwnd, 0, message.message,
                            message.wParam, message.lParam);
  h.size = static_cast<std::uint32_t>(message.data.size());
  h.payload = static_cast<std::uint8_t>(message.payload);
  h.copyId = message.copyId;
  if (completion) h.requestId = t.AddPending(completion, connection);
  *requestId = h.requestId;
  // When Close has already taken the entry, 0 is returned and the sender finds the failure in its
  // completion.
  if (!t.Write(connection, h, message.data) && (!completion || t.TakePending(h.requestId) != nullptr)) {
    return ERROR_INVALID_WINDOW_HANDLE;
  }
  return 0;
}

void Abandon(std::uint64_t requestId) { Transport::Get().TakePending(requestId); }

}  // namespace platform::window_internal::transport
