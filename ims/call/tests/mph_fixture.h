// The HTTP message handler on its own: the runtime's module table with MPH installed (the SIP
// adapter's digest routine), the engine's real HTTP connections on loopback, the application's
// answers recorded, timers on a manual clock; and a scripted HTTP server on a loopback port.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "ims/call/mph.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "platform/kernel/clock.h"

// A TCP server on 127.0.0.1 that reads each request (header and Content-Length body) and does
// what `reply` says: send its text, or close the connection ("CLOSE"), or stay silent ("").
class ScriptedHttpServer {
 public:
  using Reply = std::function<std::string(const std::string& request, int index)>;
  explicit ScriptedHttpServer(Reply reply, int backlog = 8);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  ovx_u16 port() const { return port_; }
  std::vector<std::string> Requests();
  int Accepted() const { return accepted_; }
  // Closes every connection the server holds (the idle ones too).
  void CloseAll();

 private:
  void Run();
  Reply reply_;
  int listen_fd_ = -1;
  ovx_u16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_all_{false};
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A listener whose accept queue is full: a connect to it never completes (no SYN-ACK comes).
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  ovx_u16 port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  ovx_u16 port_ = 0;
};

class MphFixture : public ::testing::Test {
 public:
  static constexpr ovx_u32 kApp = 1;

  void SetUp() override;
  void TearDown() override;

  // An application request through the handler's entry, as the routing manager hands it over.
  ovx_return_t SendApi(ovx_api_msg_st msg);
  ovx_return_t SendInternal(ovx_u16 msg_id, void* payload = nullptr);
  ovx_api_msg_st Msg(ovx_u16 api_id, ovx_u32 app_id = kApp) const;

  ovx_return_t Create(ovx_u16 port, ovx_u8 kind = OVX_MPH_CONN_KIND_RESOURCE, ovx_u16 req_id = 1, ovx_u32 app_id = kApp);
  // Creates and waits for the create answer; the handle, or 0 on failure.
  ovx_u32 Open(ovx_u16 port, ovx_u8 kind = OVX_MPH_CONN_KIND_RESOURCE, ovx_u32 app_id = kApp);
  ovx_return_t Get(ovx_u32 handle, ovx_u16 req_id, const std::string& uri = "/echo.cgi", ovx_u8 flags = 0,
                   ovx_u32 own_ms = 0, ovx_u32 app_id = kApp);
  ovx_return_t Put(ovx_u32 handle, ovx_u16 req_id, const std::string& uri, const std::string& body, ovx_u8 flags = 0);
  ovx_return_t Delete(ovx_u32 handle, ovx_u16 req_id, const std::string& uri);
  ovx_return_t Post(ovx_u32 handle, ovx_u16 req_id, const std::string& body);
  ovx_return_t Credentials(ovx_u16 port, const std::string& user, const std::string& password,
                           ovx_u8 kind = OVX_MPH_CONN_KIND_RESOURCE, ovx_u8 clear = 0, ovx_u16* cause = nullptr);

  // Runs the engine's network wait and hands each event to the handler until `done` holds or
  // 10 s of real time pass.
  bool PumpUntil(const std::function<bool()>& done);
  // Advances the manual clock and hands each expired timer to the handler.
  void Advance(std::uint64_t ms);

  std::vector<const ovx_api_msg_st*> Answers(ovx_u16 api_id);
  std::size_t FreeTimerBlocks();
  int Connections();  // open HTTP slots of the port context

  platform::ManualClock clock_;
  ovx_glb_pdb_st glb_;
  std::vector<ovx_api_msg_st> app_;
  std::vector<ovx_timer_data_st*> expired_;
  std::size_t free_timers_ = 0;
};

inline ovx_transport_addr_st Loopback(ovx_u16 port) {
  ovx_transport_addr_st a;
  a.type = OVX_TRANSPORT_ADDR_IPV4;
  a.ipv4 = {127, 0, 0, 1};
  a.port = port;
  return a;
}

// Runs a shell command; its standard output.
std::string ShellOutput(const std::string& cmd);
// A TCP port of 127.0.0.1 that was free a moment ago.
ovx_u16 FreeTcpPort();

// lighttpd on 127.0.0.1 serving one CGI script (echo.cgi, also the index: the method, URI and
// content length in the body) behind a Digest realm "phone" with user alice, password secret.
class Lighttpd {
 public:
  explicit Lighttpd(const std::filesystem::path& dir);
  ~Lighttpd();
  Lighttpd(const Lighttpd&) = delete;
  Lighttpd& operator=(const Lighttpd&) = delete;
  bool running() const { return pid_ > 0; }
  ovx_u16 port() const { return port_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  ovx_u16 port_ = 0;
};

// A header's value in a request text ("" when absent).
std::string HeaderOf(const std::string& text, const std::string& name);
// A parameter of an Authorization or WWW-Authenticate value, without its quotes.
std::string ParamOf(const std::string& value, const std::string& name);
