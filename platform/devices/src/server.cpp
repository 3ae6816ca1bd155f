/*
 * Accepts clients on a Unix stream socket and runs their requests against a shared ManagerCore.
 * Start binds, listens and starts one accepting thread; that thread gives each admitted connection
 * a thread of its own, which receives a frame, decodes it, dispatches it to the core and sends the
 * answer before it reads the next. One mutex guards the connection map, the finished threads, the
 * per-process counts and the stop flag, and is not held while a request runs in the core. Stop
 * wakes the blocked threads by shutting their sockets down, then joins them.
 */
#include "server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/debug.h"

namespace platform::devices {

SocketServer::SocketServer(std::shared_ptr<ManagerCore> core) : core_(std::move(core)) {}

SocketServer::~SocketServer() { Stop(); }

bool SocketServer::Start(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  // sun_path must also hold the terminating zero, so a path exactly as long as the array is
  // refused.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(text.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  // Set before the thread starts, because AcceptLoop reads listen_fd_ without the lock.
  path_ = path;
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void SocketServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    if (listen_fd_ < 0 || stopping_) return;
    // AcceptLoop checks the flag under this same lock, so a connection accepted right now is
    // either in the map and shut down below, or closed by AcceptLoop itself.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (auto& [fd, thread] : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  acceptor_.join();
  {
    std::lock_guard guard(lock_);
    // Moved out under the lock but joined without it, because a connection thread needs the lock
    // to finish. One that ends after the clear finds no entry and adds nothing to finished_.
    for (auto& [fd, thread] : connections_) threads.push_back(std::move(thread));
    connections_.clear();
    for (auto& thread : finished_) threads.push_back(std::move(thread));
    finished_.clear();
  }
  for (auto& thread : threads) thread.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(path_.string().c_str());
}

void SocketServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two cost only the one attempt. Other errors end the loop, including the one that the
      // shutdown in Stop causes.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      ::close(fd);
      continue;
    }
    std::lock_guard guard(lock_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Joining under the lock cannot deadlock: a thread puts itself in finished_ in its last locked
    // step and never takes the lock again.
    for (auto& thread : finished_) thread.join();
    finished_.clear();
    auto pid = static_cast<DWORD>(credentials.pid);
    // With two connections from process 40 the count is 2; the first to end leaves 1, the second
    // reaches 0 and reports the process as ended.
    ++per_process_[pid];
    // The lock is held until the entry is stored, so a connection that ends at once still finds
    // itself in the map.
    connections_[fd] = std::thread([this, fd, pid] { Serve(fd, pid); });
  }
}

void SocketServer::Serve(int fd, DWORD pid) {
  std::vector<uint8_t> frame;
  while (wire::ReceiveFrame(fd, frame)) {
    auto request = wire::DecodeRequest(frame);
    if (!request) {
      DebugPrintf("devices: bad request from process %u", pid);
      break;
    }
    wire::Response response = Dispatch(pid, *request);
    if (!wire::SendFrame(fd, wire::Encode(response))) break;
  }
  bool last = false;
  {
    std::lock_guard guard(lock_);
    last = --per_process_[pid] == 0;
    if (last) per_process_.erase(pid);
  }
  if (last) core_->ProcessEnded(pid);
  std::lock_guard guard(lock_);
  ::close(fd);
  // The descriptor is closed and its entry removed under one lock, so a new connection that gets
  // the same number cannot meet the old entry.
  auto it = connections_.find(fd);
  if (it != connections_.end()) {
    // A thread cannot join itself; the next accepted connection or Stop joins it.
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
      // A read of 16 bytes that yields 6 sends back 6; a failed read sends none.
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
        // Copied bytewise because the slot may be unaligned. DecodeRequest has checked that it
        // lies inside the input.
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
      // The input goes back even when the call failed, with the caller's own pointers in its slots
      // again.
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
