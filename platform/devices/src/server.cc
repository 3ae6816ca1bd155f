#include "platform/devices/src/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"

namespace platform::devices {
namespace {

constexpr uint32_t kBackOffMs = 50;
// What TakeOrRefuseWaitingClient gives when it has no client to serve.
constexpr int kNoClient = -1;
constexpr int kRefusedClient = -2;

bool SocketAddress(const std::filesystem::path& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A server answers on the socket file (as opposed to a file left by a process that ended).
bool Answers(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return live;
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

void LineLimiter::Write(const std::string& key, const std::string& line) {
  const uint64_t now = MonotonicMs();
  uint32_t dropped = 0;
  {
    std::lock_guard guard(lock_);
    Count& count = counts_[key];
    if (count.written == 0 || now - count.window_start >= window_ms_) {
      dropped = count.suppressed;
      count = Count{now, 0, 0};
    }
    if (count.written >= burst_) {
      ++count.suppressed;
      return;
    }
    ++count.written;
  }
  if (dropped != 0) DebugPrintf("%s (%u similar lines suppressed)", line.c_str(), dropped);
  else DebugWrite(line);
}

SocketServer::SocketServer(std::shared_ptr<ManagerCore> core, ServerLimits limits)
    : core_(std::move(core)), limits_(limits) {}

SocketServer::~SocketServer() { Stop(); }

bool SocketServer::Start(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!SocketAddress(path, &address) || Answers(address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The device folder and its sockets are its user's alone, whatever the umask.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid()) ::chmod(folder.c_str(), 0700);
  ::unlink(address.sun_path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(address.sun_path, 0600) != 0 || ::stat(address.sun_path, &st) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  socket_inode_ = st.st_ino;
  path_ = path;
  listen_fd_ = fd;
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void SocketServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    if (listen_fd_ < 0 || stopping_) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (auto& [fd, thread] : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  acceptor_.join();
  {
    std::lock_guard guard(lock_);
    for (auto& [fd, thread] : connections_) threads.push_back(std::move(thread));
    connections_.clear();
    for (auto& thread : finished_) threads.push_back(std::move(thread));
    finished_.clear();
  }
  for (auto& thread : threads) thread.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  reserve_fd_ = -1;
  // Another server of the device may have replaced the file since: only ours goes.
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0 && st.st_ino == socket_inode_) ::unlink(path_.c_str());
}

// Out of descriptors the waiting client cannot be accepted into a new one: the reserve is
// given up for a moment to accept it. When the reserve cannot be taken again the process is
// still out and the client is closed, so that it learns at once instead of hanging; otherwise
// descriptors are back and the client is returned to be served.
int SocketServer::TakeOrRefuseWaitingClient() {
  // A reserve lost to another thread of the process is taken again as soon as a slot is free.
  if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoClient;
  if (reserve_fd_ >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) return fd;
  ::close(fd);
  // The slot just freed is the reserve again, for the next waiting client (else that client
  // would take it and the one after would find no descriptor to be refused with).
  if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return kRefusedClient;
}

void SocketServer::AcceptLoop() {
  bool starved = false;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      {
        std::lock_guard guard(lock_);
        if (stopping_) return;
      }
      if (OutOfDescriptors(error)) {
        if (!starved) {
          DebugPrintf("devices: out of file descriptors (%s): refusing new clients",
                      std::strerror(error));
          starved = true;
        }
        fd = TakeOrRefuseWaitingClient();
      } else {
        log_.Write("accept", std::string("devices: accept failed: ") + std::strerror(error));
      }
      // Every client waiting behind a refused one is refused at once too; the back-off is only
      // for a moment with nobody to refuse.
      if (fd == kRefusedClient) continue;
      if (fd < 0) {
        SleepMs(kBackOffMs);
        continue;
      }
    }
    if (starved) {
      DebugPrintf("devices: accepting clients again");
      starved = false;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      ::close(fd);
      continue;
    }
    const auto pid = static_cast<DWORD>(credentials.pid);
    if (credentials.uid != ::geteuid()) {
      log_.Write("uid", "devices: refused process " + std::to_string(pid) + " of user " +
                            std::to_string(credentials.uid));
      ::close(fd);
      continue;
    }
    std::lock_guard guard(lock_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    for (auto& thread : finished_) thread.join();
    finished_.clear();
    auto counted = per_process_.find(pid);
    const int of_process = counted == per_process_.end() ? 0 : counted->second;
    if (connections_.size() >= limits_.connections ||
        static_cast<size_t>(of_process) >= limits_.per_process) {
      log_.Write("cap", "devices: refused a connection of process " + std::to_string(pid) +
                            ": too many connections");
      ::close(fd);
      continue;
    }
    ++per_process_[pid];
    connections_[fd] = std::thread([this, fd, pid] { Serve(fd, pid); });
  }
}

void SocketServer::Serve(int fd, DWORD pid) {
  std::vector<uint8_t> frame;
  while (wire::ReceiveFrame(fd, frame)) {
    auto request = wire::DecodeRequest(frame);
    if (!request) {
      log_.Write("bad", "devices: bad request from process " + std::to_string(pid));
      break;
    }
    wire::Response response = Dispatch(pid, *request);
    std::vector<uint8_t> reply = wire::Encode(response);
    if (reply.size() > wire::kMaxFrame) {
      // The call ran, but its buffers do not fit in a frame: the client gets the error (the
      // pointed-to regions, small by their limits, still travel: the client expects them).
      wire::Response error;
      error.last_error = ERROR_INSUFFICIENT_BUFFER;
      error.regions = std::move(response.regions);
      reply = wire::Encode(error);
    }
    if (!wire::SendFrame(fd, reply)) break;
  }
  bool last = false;
  {
    std::lock_guard guard(lock_);
    last = --per_process_[pid] == 0;
    if (last) per_process_.erase(pid);
  }
  // This process does not end while it serves: a connection of its own (a driver here opening a
  // name that no device here serves) closing leaves its in-process handles open.
  if (last && pid != static_cast<DWORD>(::getpid())) core_->ProcessEnded(pid);
  std::lock_guard guard(lock_);
  ::close(fd);
  auto it = connections_.find(fd);
  if (it != connections_.end()) {
    finished_.push_back(std::move(it->second));
    connections_.erase(it);
  }
}

wire::Response SocketServer::Dispatch(DWORD pid, wire::Request& request) {
  using wire::Op;
  wire::Response response;
  CallResult result;
  switch (request.op) {
    case Op::kOpen:
      result = core_->Open(pid, request.name, request.arg0, request.arg1);
      break;
    case Op::kClose:
      result = core_->Close(pid, request.handle);
      break;
    case Op::kRead:
      response.out.assign(request.out_length, 0);
      result = core_->Read(pid, request.handle, response.out.data(), request.out_length);
      response.out.resize(result.ok ? result.actual : 0);
      break;
    case Op::kWrite:
      result = core_->Write(pid, request.handle, request.in.data(),
                            static_cast<DWORD>(request.in.size()));
      break;
    case Op::kSeek:
      result = core_->Seek(pid, request.handle, static_cast<LONG>(request.arg0), request.arg1);
      break;
    case Op::kIoControl: {
      // Each pointed-to region gets a buffer here; its slot in the record points to it for the
      // call and gets the caller's address back afterwards.
      std::vector<CallerRange> ranges;
      std::vector<CallerPtr> originals;
      for (wire::Region& region : request.regions) {
        CallerPtr original;
        std::memcpy(&original, request.in.data() + region.slot_offset, sizeof original);
        originals.push_back(original);
        CallerPtr local = reinterpret_cast<uintptr_t>(region.bytes.data());
        std::memcpy(request.in.data() + region.slot_offset, &local, sizeof local);
        ranges.push_back({static_cast<uintptr_t>(local), region.bytes.size()});
      }
      bool in_null = (request.flags & wire::kInNull) != 0;
      bool out_null = (request.flags & wire::kOutNull) != 0;
      // The driver sees the caller's output buffer as the caller left it.
      if (request.flags & wire::kOutBytes)
        response.out = std::move(request.out);
      else if (!out_null)
        response.out.assign(request.out_length, 0);
      result = core_->IoControl(
          pid, request.handle, request.arg0, in_null ? nullptr : request.in.data(),
          in_null ? request.in_null_length : static_cast<DWORD>(request.in.size()),
          out_null ? nullptr : response.out.data(), request.out_length, std::move(ranges));
      for (size_t i = 0; i < request.regions.size(); ++i) {
        wire::Region& region = request.regions[i];
        std::memcpy(request.in.data() + region.slot_offset, &originals[i], sizeof originals[i]);
        if (region.direction & static_cast<uint32_t>(PointerDirection::kOut))
          response.regions.push_back(std::move(region.bytes));
      }
      response.in = std::move(request.in);
      break;
    }
    case Op::kActivate:
      result = core_->Activate(request.name, reinterpret_cast<LPVOID>(
                                                 static_cast<uintptr_t>(request.arg0)));
      break;
    case Op::kDeactivate:
      result = core_->Deactivate(request.handle);
      break;
    case Op::kPower:
      core_->Power(request.arg0 != 0);
      result = CallResult{TRUE, ERROR_SUCCESS, 0, 0};
      break;
  }
  response.result = result.ok;
  response.last_error = result.error;
  response.actual = result.actual;
  response.value = result.value;
  return response;
}

}  // namespace platform::devices
