// Serves a ManagerCore on a Unix stream socket: one thread per client connection. The client's
// process id comes from the socket's peer credentials, never from the request. When the last
// connection of a process closes (the process ended, however it ended), its handles get the
// process-end notice and are closed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "manager_core.h"
#include "wire.h"

namespace platform::devices {

class SocketServer {
 public:
  explicit SocketServer(std::shared_ptr<ManagerCore> core);
  ~SocketServer();  // Stop()
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  bool Start(const std::filesystem::path& path);
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, DWORD pid);
  wire::Response Dispatch(DWORD pid, wire::Request& request);

  std::shared_ptr<ManagerCore> core_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex lock_;
  bool stopping_ = false;
  std::map<int, std::thread> connections_;  // by fd
  std::vector<std::thread> finished_;
  std::map<DWORD, int> per_process_;
};

}  // namespace platform::devices
