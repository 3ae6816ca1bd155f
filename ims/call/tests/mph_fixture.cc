/*
 * Drives the HTTP handler inside the test process over real loopback sockets, with both the
 * application and the server under the test's control. Requests are built as API messages and
 * handed straight to ovx_mph_process_mesg; what the handler sends to the application is collected
 * in app_. Socket events are taken in only while PumpUntil runs, so a test sends, pumps and then
 * reads the answers. The server side is a lighttpd with a Digest realm, a scripted server on its
 * own thread, or a listener that accepts nothing. SetUp has to run before anything is sent.
 */
#include "ims/call/tests/mph_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "ims/engine/net.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/tests/module_fixture.h"
#include "ims/runtime/timer.h"
#include "ims/signalling/modules.h"

namespace {

// The callbacks below are plain functions without a context argument and find the fixture here. It
// is set from SetUp to TearDown, so one fixture can be active at a time.
MphFixture* g_fixture = nullptr;

ovx_return_t record_app(ovx_internal_msg_st* msg) {
  // Stored as a copy, so the test can read the answer after the handler is done with its message.
  g_fixture->app_.push_back(*static_cast<ovx_api_msg_st*>(msg->payload));
  return OVX_SUCCESS;
}

// Ids 1 to 3 count as added applications; 0 and 4 do not.
bool app_known(ovx_glb_pdb_st*, ovx_u32 app_id) { return app_id >= 1 && app_id <= 3; }

void record_expiry(void* data) { g_fixture->expired_.push_back(static_cast<ovx_timer_data_st*>(data)); }

// Binds to port 0, so the kernel picks a free port, which getsockname then reads back. On failure
// the result is -1 and `port` is left alone.
int listen_loopback(int backlog, ovx_u16* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Length of one complete request at the start of `buffer`, 0 while it is incomplete.
std::size_t request_length(const std::string& buffer) {
  const std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  // Only the header part is searched, so a line in the body cannot pass for a header. Without
  // Content-Length the request ends at the blank line.
  const std::string length = HeaderOf(buffer.substr(0, end + 2), "Content-Length");
  const std::size_t body = length.empty() ? 0 : std::stoul(length);
  // With the blank line found at offset 40 and Content-Length 5, the request is 40 + 4 + 5 = 49
  // bytes long; 48 received bytes still give 0.
  return buffer.size() >= end + 4 + body ? end + 4 + body : 0;
}

}  // namespace

std::string HeaderOf(const std::string& text, const std::string& name) {
  std::size_t pos = 0;
  // The search starts after the first CRLF, so the request or status line is not taken for a
  // header. The first match wins, and a missing header gives the same empty string as an empty
  // one.
  while ((pos = text.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    // Leaves room for the name and its colon, so the index in the next test stays inside the text.
    if (text.size() - pos < name.size() + 1) break;
    // Names compare without regard to case. The colon check keeps "Content" from matching
    // "Content-Length".
    if (strncasecmp(text.c_str() + pos, name.c_str(), name.size()) == 0 && text[pos + name.size()] == ':') {
      std::size_t v = pos + name.size() + 1;
      while (v < text.size() && text[v] == ' ') ++v;
      return text.substr(v, text.find("\r\n", v) - v);
    }
  }
  return "";
}

std::string ParamOf(const std::string& value, const std::string& name) {
  std::size_t pos = 0;
  while ((pos = value.find(name + "=", pos)) != std::string::npos) {
    // The name must start the value or follow a space or comma. In `Digest cnonce="a", nonce="b"`
    // the first hit for nonce lies inside cnonce, is skipped, and the result is b.
    if (pos == 0 || value[pos - 1] == ' ' || value[pos - 1] == ',') break;
    ++pos;
  }
  if (pos == std::string::npos) return "";
  pos += name.size() + 1;
  // A quoted value runs to the closing quote and may hold commas; an unquoted one such as
  // nc=00000001 ends at the next comma or at the end of the text.
  if (pos < value.size() && value[pos] == '"') {
    const std::size_t end = value.find('"', pos + 1);
    return value.substr(pos + 1, end - pos - 1);
  }
  const std::size_t end = value.find(',', pos);
  return value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string ShellOutput(const std::string& cmd) {
  std::string out;
  // pclose runs on every way out and waits for the command. Its exit status is dropped, so a
  // failed command shows only in its output.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

// The port is free when read but not reserved after the close, so callers have to cope with
// someone else taking it. A failed bind gives 0.
ovx_u16 FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ovx_u16 port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Returns once the server answers or the attempts are used up; in the latter case pid_ is not set.
Lighttpd::Lighttpd(const std::filesystem::path& dir) : dir_(dir) {
  std::filesystem::create_directories(dir_ / "www");
  {
    std::ofstream cgi(dir_ / "www" / "echo.cgi");
    cgi << "#!/bin/sh\n"
           "printf 'Status: 200 OK\\r\\nContent-Type: text/plain\\r\\nETag: \"e1\"\\r\\n\\r\\n'\n"
           "printf '%s %s %s\\n' \"$REQUEST_METHOD\" \"$REQUEST_URI\" \"$CONTENT_LENGTH\"\n";
  }
  // cgi.assign below names no interpreter, so lighttpd runs the script directly and it must be
  // executable.
  std::filesystem::permissions(dir_ / "www" / "echo.cgi", std::filesystem::perms::owner_all);
  {
    // user:realm:MD5("user:realm:password")
    const std::string ha1 = ShellOutput("printf 'alice:phone:secret' | md5sum | cut -d' ' -f1");
    std::ofstream users(dir_ / "users.digest");
    // Cutting at 32 hex digits drops the newline from the command's output. The realm is part of
    // the hash and has to match the one in auth.require.
    users << "alice:phone:" << ha1.substr(0, 32) << "\n";
  }
  // Each attempt writes a new configuration with a new port, since another process may have taken
  // the last one.
  for (int attempt = 0; attempt < 20 && pid_ <= 0; ++attempt) {
    port_ = FreeTcpPort();
    std::ofstream conf(dir_ / "lighttpd.conf");
    conf << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
         << "server.port = " << port_ << "\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.document-root = \"" << (dir_ / "www").string() << "\"\n"
         << "server.errorlog = \"" << (dir_ / "error.log").string() << "\"\n"
         << "index-file.names = (\"echo.cgi\")\n"
         << "cgi.assign = (\".cgi\" => \"\")\n"
         << "auth.backend = \"htdigest\"\n"
         << "auth.backend.htdigest.userfile = \"" << (dir_ / "users.digest").string() << "\"\n"
         << "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"phone\", \"require\" => \"valid-user\"))\n";
    // Writes out the buffered text before the child reads the file.
    conf.close();
    const pid_t pid = fork();
    if (pid == 0) {
      // -D keeps lighttpd in the foreground, so the forked pid is the server itself and the
      // destructor can stop it.
      execlp("lighttpd", "lighttpd", "-D", "-f", (dir_ / "lighttpd.conf").c_str(), static_cast<char*>(nullptr));
      // _exit skips the exit handlers and stream buffers that the child copied from the test
      // process.
      _exit(127);
    }
    // Ready once it answers; a taken port makes it exit.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      // The realm covers "/", so a 401 to a request without credentials shows that both the server
      // and its authentication are up.
      if (ShellOutput("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port_) + "/") == "401") {
        pid_ = pid;
        break;
      }
      usleep(20000);
    }
    if (pid_ <= 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
}

Lighttpd::~Lighttpd() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Collects the child, so no zombie stays behind and the server is gone before the test moves
    // on.
    waitpid(pid_, nullptr, 0);
  }
}

// `reply` is called on the server's thread, so whatever it shares with the test needs its own
// locking.
ScriptedHttpServer::ScriptedHttpServer(Reply reply, int backlog) : reply_(std::move(reply)) {
  listen_fd_ = listen_loopback(backlog, &port_);
  if (listen_fd_ >= 0) thread_ = std::thread([this] { Run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  stop_ = true;
  // Run polls the listening socket until it ends, so the join comes before the close.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<std::string> ScriptedHttpServer::Requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

// Only raises a flag. The connections belong to the server's thread, which closes them on its next
// pass.
void ScriptedHttpServer::CloseAll() { close_all_ = true; }

void ScriptedHttpServer::Run() {
  // Maps each open connection to the bytes received but not yet part of a complete request. Only
  // this thread touches it, so it needs no lock.
  std::map<int, std::string> conns;
  // Counts requests over all connections together, so a reply can be chosen by overall order.
  int index = 0;
  while (!stop_) {
    // The exchange resets the flag, so one CloseAll closes once and later connections stay open.
    if (close_all_.exchange(false)) {
      for (auto& [fd, buffer] : conns) close(fd);
      conns.clear();
    }
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    for (auto& [fd, buffer] : conns) fds.push_back({fd, POLLIN, 0});
    // The 10 ms limit lets the loop look at stop_ and close_all_ while the sockets are quiet.
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        // Creates the empty buffer that makes the connection known; it is polled from the next
        // pass on.
        conns[fd];
        ++accepted_;
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int fd = fds[i].fd;
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        close(fd);
        conns.erase(fd);
        continue;
      }
      std::string& buffer = conns[fd];
      buffer.append(chunk, static_cast<std::size_t>(n));
      bool closed = false;
      // One chunk may hold several requests, which are answered in turn; an incomplete rest stays
      // in the buffer for the next chunk.
      while (!closed) {
        const std::size_t length = request_length(buffer);
        if (length == 0) break;
        const std::string request = buffer.substr(0, length);
        buffer.erase(0, length);
        {
          std::lock_guard guard(lock_);
          requests_.push_back(request);
        }
        const std::string out = reply_(request, index++);
        // "CLOSE" drops the connection without a response, an empty reply leaves the request
        // unanswered on an open connection, and anything else is sent as it stands.
        if (out == "CLOSE") {
          close(fd);
          conns.erase(fd);
          // erase destroyed the string that `buffer` refers to, so the loop has to end without
          // touching it again.
          closed = true;
        } else if (!out.empty()) {
          (void)send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
      }
    }
  }
  for (auto& [fd, buffer] : conns) close(fd);
}

StalledListener::StalledListener() {
  listen_fd_ = listen_loopback(0, &port_);
  if (listen_fd_ < 0) return;
  // Backlog 0 still queues one connection; the ones after it get no answer to their SYN.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because the connection that finds the queue full would otherwise hold up the
    // constructor.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Kept open until the destructor, so the queue stays full for the connection under test.
    fillers_.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // real time: the handshakes finish
}

StalledListener::~StalledListener() {
  for (int fd : fillers_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

void MphFixture::SetUp() {
  g_fixture = this;
  // SetUp may run again inside one test (a table row each), which starts over.
  app_.clear();
  expired_.clear();
  ovx_test::ResetRuntime(&glb_);
  ovx_mph_install_module(ovx_ssa_compute_digest_response);
  ovx_mrm_set_timer_expiry_cbk(record_expiry);
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
  // The typed pools (timer blocks among them), as the configuration module sizes them.
  ovx_dbm_sizing_st sizing;
  sizing.num_lines = 1;
  sizing.max_calls = 1;
  sizing.max_registrations = 1;
  sizing.service_count = 1;
  sizing.max_apps = 2;
  ASSERT_EQ(ovx_dbm_init(&glb_, &sizing, &ecode), OVX_SUCCESS);
  void* cfg = nullptr;
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &cfg, &ecode), OVX_SUCCESS);
  // The limit is set in the configuration module's data as well as in the sizing above.
  static_cast<ovx_cfg_data_st*>(cfg)->max_apps = 2;
  ovx_mph_set_app_sender(&glb_, record_app);
  ovx_mph_set_app_check(&glb_, app_known);
  // Sent once the application sender and check are in place, so the handler starts with both.
  ASSERT_EQ(SendInternal(OVX_MPH_INIT_COMPLETE), OVX_SUCCESS);
  // A baseline taken before any request, against which a test can see whether all timer blocks
  // came back.
  free_timers_ = FreeTimerBlocks();
  ASSERT_GT(free_timers_, 0u);
}

void MphFixture::TearDown() {
  ovx_port_context_st* port = nullptr;
  // The port data belongs to the runtime, so the sockets are closed before it is released.
  if (ovx_dbm_get_port_data(&glb_, &port) == OVX_SUCCESS && port != nullptr) ovx_es_close_all_sockets(port);
  ovx_test::ReleaseRuntime(&glb_);
  g_fixture = nullptr;
}

ovx_api_msg_st MphFixture::Msg(ovx_u16 api_id, ovx_u32 app_id) const {
  ovx_api_msg_st m = ovx_clib_make_api_msg(api_id, OVX_MODULE_PA, OVX_MODULE_OVX, OVX_NO_CALL_ID, app_id);
  return m;
}

ovx_return_t MphFixture::SendApi(ovx_api_msg_st msg) {
  glb_.current_api_msg = &msg.header;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  m.payload = &msg.header;
  const ovx_return_t r = ovx_mph_process_mesg(&m);
  // The message is local to this call, so the global pointer must not outlive it.
  glb_.current_api_msg = nullptr;
  return r;
}

ovx_return_t MphFixture::SendInternal(ovx_u16 msg_id, void* payload) {
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = &glb_;
  m.payload = payload;
  return ovx_mph_process_mesg(&m);
}

ovx_return_t MphFixture::Create(ovx_u16 port, ovx_u8 kind, ovx_u16 req_id, ovx_u32 app_id) {
  ovx_api_msg_st m = Msg(OVX_HTTP_CREATE_CONN_REQ, app_id);
  auto& r = std::get<ovx_cfg_address_st>(m.payload);
  r.value1 = req_id;
  r.value2 = kind;
  r.address = Loopback(port);
  return SendApi(std::move(m));
}

// Waits for one more create answer than there was before. The request ids follow that count, 100
// for the first and 101 for the second. Returns the connection handle, or 0 on refusal or timeout.
ovx_u32 MphFixture::Open(ovx_u16 port, ovx_u8 kind, ovx_u32 app_id) {
  const std::size_t before = Answers(OVX_HTTP_CREATE_CONN_RESP).size();
  (void)Create(port, kind, static_cast<ovx_u16>(100 + before), app_id);
  if (!PumpUntil([&] { return Answers(OVX_HTTP_CREATE_CONN_RESP).size() > before; })) return 0;
  const auto& r = std::get<ovx_cfg_values_st>(Answers(OVX_HTTP_CREATE_CONN_RESP).back()->payload);
  return r.value2 == OVX_SUCCESS ? r.value3 : 0;
}

namespace {
ovx_cfg_long_head_st head(ovx_u8 flags, ovx_u16 req_id, ovx_u32 handle, const std::string& uri, ovx_u16 port) {
  ovx_cfg_long_head_st h;
  h.value1 = flags;
  h.value2 = req_id;
  h.value3 = handle;
  h.text.text = uri;
  h.address = Loopback(port);
  return h;
}
}  // namespace

ovx_return_t MphFixture::Get(ovx_u32 handle, ovx_u16 req_id, const std::string& uri, ovx_u8 flags, ovx_u32 own_ms,
                             ovx_u32 app_id) {
  ovx_api_msg_st m = Msg(OVX_HTTP_GET_REQ, app_id);
  auto& r = std::get<ovx_cfg_long18_st>(m.payload);
  r.head = head(flags, req_id, handle, uri, 80);
  r.value = own_ms;
  return SendApi(std::move(m));
}

ovx_return_t MphFixture::Put(ovx_u32 handle, ovx_u16 req_id, const std::string& uri, const std::string& body,
                             ovx_u8 flags) {
  ovx_api_msg_st m = Msg(OVX_HTTP_PUT_REQ);
  auto& r = std::get<ovx_cfg_long16_st>(m.payload);
  r.head = head(flags, req_id, handle, uri, 80);
  r.text.text = "text/plain";
  r.data.assign(body.begin(), body.end());
  return SendApi(std::move(m));
}

ovx_return_t MphFixture::Delete(ovx_u32 handle, ovx_u16 req_id, const std::string& uri) {
  ovx_api_msg_st m = Msg(OVX_HTTP_DELETE_REQ);
  auto& r = std::get<ovx_cfg_long17_st>(m.payload);
  r.head = head(0, req_id, handle, uri, 80);
  return SendApi(std::move(m));
}

ovx_return_t MphFixture::Post(ovx_u32 handle, ovx_u16 req_id, const std::string& body) {
  ovx_api_msg_st m = Msg(OVX_HTTP_POST_REQ);
  auto& r = std::get<ovx_cfg_strings_st>(m.payload);
  r.value2 = req_id;
  r.value3 = handle;
  const char* values[] = {"text/plain", "no-cache", "identity", "phone/1.0", "*/*", "utf-8"};
  // The values go in by position, so the message may not have more than these six strings.
  for (std::size_t i = 0; i < r.strings.size(); ++i) r.strings[i].text = values[i];
  r.data.assign(body.begin(), body.end());
  return SendApi(std::move(m));
}

// Builds its message itself and not through SendApi, since the caller may want the error code the
// handler leaves in the internal message. `cause` is filled on success too.
ovx_return_t MphFixture::Credentials(ovx_u16 port, const std::string& user, const std::string& password, ovx_u8 kind,
                                     ovx_u8 clear, ovx_u16* cause) {
  ovx_api_msg_st msg = Msg(OVX_HTTP_SET_AUTH_INFO_REQ);
  auto& r = std::get<ovx_cfg_server_st>(msg.payload);
  r.value2 = clear;
  r.value3 = kind;
  r.address = Loopback(port);
  r.text1.text = user;
  r.text2.text = password;
  glb_.current_api_msg = &msg.header;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  m.payload = &msg.header;
  (void)ovx_mph_process_mesg(&m);
  glb_.current_api_msg = nullptr;
  if (cause != nullptr) *cause = m.ecode;
  return static_cast<ovx_return_t>(m.status);
}

bool MphFixture::PumpUntil(const std::function<bool()>& done) {
  ovx_port_context_st* port = nullptr;
  if (ovx_dbm_get_port_data(&glb_, &port) != OVX_SUCCESS) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before anything is pumped, so one that already holds returns at once.
  // Otherwise events are handled one at a time for up to ten seconds of real time.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ovx_msg_node_st head;
    ovx_u16 ecode = 0;
    (void)ovx_es_wait_for_events(port, 0, &head, &ecode);
    if (head.msg == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    glb_.current_api_msg = head.msg;
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = &glb_;
    m.payload = head.msg;
    (void)ovx_mph_process_mesg(&m);
    glb_.current_api_msg = nullptr;
    // The message came from the event loop and is released once the handler has returned and the
    // global pointer is cleared.
    ovx_es_release_msg(head.msg);
  }
  return true;
}

void MphFixture::Advance(std::uint64_t ms) {
  ovx_test::RunExpiredTimers(clock_, &glb_, expired_, ms, [](ovx_internal_msg_st* m, ovx_u8 owner) {
    // The assertion leaves only this callback, so a timer of another module is reported and not
    // passed to the HTTP handler.
    ASSERT_EQ(owner, OVX_INT_MODULE_MPH);
    EXPECT_EQ(ovx_mph_process_mesg(m), OVX_SUCCESS);
  });
}

// Oldest first. The pointers lead into app_, so clearing it invalidates them.
std::vector<const ovx_api_msg_st*> MphFixture::Answers(ovx_u16 api_id) {
  std::vector<const ovx_api_msg_st*> out;
  for (const ovx_api_msg_st& m : app_) {
    if (m.header.api_id == api_id) out.push_back(&m);
  }
  return out;
}

std::size_t MphFixture::FreeTimerBlocks() { return ovx_test::FreeTimerBlocks(&glb_); }

int MphFixture::Connections() {
  ovx_port_context_st* port = nullptr;
  if (ovx_dbm_get_port_data(&glb_, &port) != OVX_SUCCESS) return -1;
  int n = 0;
  // Both 0 and OVX_HTTP_SLOT_FREE count as no connection.
  for (ovx_u32 fd : port->http_conns) n += fd != 0 && fd != OVX_HTTP_SLOT_FREE ? 1 : 0;
  return n;
}
