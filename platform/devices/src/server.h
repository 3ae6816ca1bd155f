// Serves a ManagerCore on a Unix stream socket: one thread per client connection. The client's
// process id comes from the socket's peer credentials, never from the request. When the last
// connection of another process closes (the process ended, however it ended), its handles get
// the process-end notice and are closed.
//
// Only processes of the server's own user are served; the socket is owner-only whatever the
// umask. Connections are capped per server and per client process; the excess is refused (the
// connection is closed at once). Out of file descriptors, the server keeps running: it refuses
// the waiting clients with a descriptor it keeps in reserve, backs off and logs once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/src/manager_core.h"
#include "platform/devices/src/wire.h"

namespace platform::devices {

struct ServerLimits {
  size_t connections = 512;
  size_t per_process = 64;
};

// Lets the same debug-log line through at most `burst` times per `window_ms` of the host clock;
// the next line after a window with suppressed lines says how many were dropped.
class LineLimiter {
 public:
  LineLimiter(uint32_t burst, uint64_t window_ms) : burst_(burst), window_ms_(window_ms) {}
  // Writes `line` under `key` (lines of one key count together) unless it is over the limit.
  void Write(const std::string& key, const std::string& line);

 private:
  struct Count {
    uint64_t window_start = 0;
    uint32_t written = 0;
    uint32_t suppressed = 0;
  };
  const uint32_t burst_;
  const uint64_t window_ms_;
  std::mutex lock_;
  std::map<std::string, Count> counts_;
};

class SocketServer {
 public:
  explicit SocketServer(std::shared_ptr<ManagerCore> core, ServerLimits limits = {});
  ~SocketServer();  // Stop()
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // False when the socket cannot be bound, or when a live server already answers on `path`
  // (a stale socket file is replaced).
  bool Start(const std::filesystem::path& path);
  // Stops serving; removes the socket file only while it is still the one this server bound.
  void Stop();

 private:
  void AcceptLoop();
  int TakeOrRefuseWaitingClient();
  void Serve(int fd, DWORD pid);
  wire::Response Dispatch(DWORD pid, wire::Request& request);

  std::shared_ptr<ManagerCore> core_;
  const ServerLimits limits_;
  LineLimiter log_{5, 10000};
  std::filesystem::path path_;
  ino_t socket_inode_ = 0;
  int listen_fd_ = -1;
  int reserve_fd_ = -1;
  std::thread acceptor_;
  std::mutex lock_;
  bool stopping_ = false;
  std::map<int, std::thread> connections_;  // by fd
  std::vector<std::thread> finished_;
  std::map<DWORD, int> per_process_;
};

}  // namespace platform::devices
