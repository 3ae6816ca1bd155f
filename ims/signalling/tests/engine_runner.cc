/*
 * Runs an engine inside the test's process and probes it over loopback UDP. Start brings things up
 * in a fixed order: log, ports, parameters, ovx_init and last the loop thread, which then works on
 * glb_. Stop takes them down with the thread first, so that nothing uses the global block while it
 * is released. OptionsAnswer shares no state with the runner and needs only a port number.
 */
#include "ims/signalling/tests/engine_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"

// Binding with port 0 lets the kernel pick a free port, which getsockname reads back. The socket
// is closed before returning, so the number is not reserved for the caller.
ovx_u16 FreeUdpPort() {
  const int u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ovx_u16 port = 0;
  if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(u);
  return port;
}

std::string OptionsAnswer(ovx_u16 port, int wait_ms) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof own;
  if (bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&own), &len) != 0) {
    close(sock);
    return {};
  }
  // The Via names this socket's own port because the answer goes to the Via's address; that is why
  // the bind and getsockname come before the text is built.
  const std::string options =
      "OPTIONS sip:nobody@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(own.sin_port)) +
      ";branch=z9hG4bKprobe\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:nobody@127.0.0.1>\r\n"
      "Call-ID: probe@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  pollfd p{sock, POLLIN, 0};
  // A short send, a timeout or a failed poll leaves the answer empty. recv is reached only with
  // the socket ready, so wait_ms bounds the whole wait.
  if (sendto(sock, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server) ==
          static_cast<ssize_t>(options.size()) &&
      poll(&p, 1, wait_ms) == 1) {
    char buf[4096];
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<size_t>(n));
  }
  close(sock);
  return answer;
}

std::string EngineRunner::Start(const std::filesystem::path& folder,
                                const std::function<void(ovx_es_init_params&)>& adjust) {
  log_ = folder / "ims.log";
  if (ovx_port_log_open(log_.c_str()) != OVX_SUCCESS) return "cannot open the log " + log_.string();
  // Set as soon as the log is open, so that Stop also cleans up after a failure further down.
  started_ = true;
  params_ = ovx_es_default_init_params(true);
  sip_port_ = FreeUdpPort();
  const ovx_u16 app = FreeUdpPort();
  if (sip_port_ == 0 || app == 0) return "no free UDP port";
  params_->params.def_sip_server_port = sip_port_;
  params_->app_interface.address.port = app;
  // Runs after the ports are filled in and before ovx_init reads the parameters, so the callback
  // can override any of them.
  if (adjust) adjust(*params_);
  if (ovx_init(&params_->params, &glb_) != OVX_SUCCESS) return "ovx_init failed";
  app_port_ = ovx_es_app_socket_port(glb_->glb_data->port_ctx);
  loop_ = std::thread([this] { ovx_mrm_process_msg(glb_); });
  return {};
}

// Clearing started_ first makes a second call do nothing, such as the destructor's after an
// explicit Stop. After a failed Start there may be no thread and no global block, hence the two
// checks.
void EngineRunner::Stop() {
  if (!started_) return;
  started_ = false;
  ovx_mrm_request_stop();
  if (loop_.joinable()) loop_.join();
  if (glb_ != nullptr) ovx_deinit(glb_);
  glb_ = nullptr;
  ovx_mrm_clear_module_hooks();
  ovx_port_log_close();
}

std::string EngineRunner::Log() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
