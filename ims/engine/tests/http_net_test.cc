// HTTP connections of the porting layer against a scripted server that splits its responses and
// against a real nginx on a loopback port.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ims/engine/http.h"
#include "ims/engine/net.h"
#include "ims/engine/tests/pools.h"
#include "ims/engine/tests/sockets.h"

namespace {

// Connects the porting layer's HTTP functions to local servers and checks that a response is
// handed over as one message, and only once it is whole. Data moves only when a test waits: Turn
// performs one wait on the context, Next repeats it until a message comes, and Take copies the
// text and gives the memory back. Body then extracts the content from that text. TearDown requires
// empty pools, so a test must pass each message it receives to Take.
class HttpNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pools_.ok());
    for (ovx_u32& slot : ctx()->http_conns) slot = OVX_HTTP_SLOT_FREE;
  }
  // The sockets are closed before the count, since an open connection may still hold pool memory
  // for a partial response.
  void TearDown() override {
    ovx_es_close_all_sockets(ctx());
    EXPECT_EQ(pools_.in_use(), 0u);
  }
  ovx_port_context_st* ctx() { return pools_.ctx(); }

  // One wait; the message it produced or null.
  ovx_http_nw_msg_st* Turn() {
    ovx_msg_node_st head;
    ovx_u16 ecode = 0;
    ovx_es_wait_for_events(ctx(), 1000, &head, &ecode);
    // The cast needs hdr at the start of ovx_http_nw_msg_st, and holds only while HTTP messages
    // are the sole kind these tests cause.
    return reinterpret_cast<ovx_http_nw_msg_st*>(head.msg);
  }
  ovx_http_nw_msg_st* Next() {
    // A wait can end without a message, for instance after reading part of a response, so up to
    // ten are made.
    for (int i = 0; i < 10; ++i) {
      if (ovx_http_nw_msg_st* m = Turn()) return m;
    }
    return nullptr;
  }
  // The text of a complete response, releasing the message and its data.
  std::string Take(ovx_http_nw_msg_st* msg) {
    std::string text;
    // A missing message becomes an empty text, so Take(Next()) ends in a failed comparison and not
    // in a null access.
    if (msg == nullptr) return text;
    // The data is a pool block of its own, freed before the message because the pointer to it is
    // stored there. For other ids only the message is released.
    if (msg->hdr.api_id == OVX_NW_API_MSG_FROM_PEER_ID && msg->info.data != nullptr) {
      text.assign(msg->info.data, msg->info.data_length);
      ovx_u16 e = 0;
      EXPECT_EQ(ovx_port_memfree(ctx(), msg->info.data, 0, &e), OVX_SUCCESS);
    }
    ovx_es_release_msg(&msg->hdr);
    return text;
  }
  ovx_u32 Connect(ovx_u16 port) {
    ovx_u32 fd = 0;
    ovx_u16 ecode = 0;
    // A connect may succeed at once or be reported as in progress; in the second case the result
    // arrives as a message that must carry the same fd. The checks use EXPECT because ASSERT
    // cannot be used in a function that returns a value, and 0 tells the caller of a failure.
    if (ovx_port_create_secure_conn(ctx(), &fd, "127.0.0.1", port, &ecode) != OVX_SUCCESS) {
      EXPECT_EQ(ecode, OVX_ERR_CONNECT_IN_PROGRESS);
      ovx_http_nw_msg_st* msg = Next();
      EXPECT_NE(msg, nullptr);
      if (msg == nullptr) return 0;
      EXPECT_EQ(msg->hdr.api_id, OVX_NW_API_CONNECT_SUCCESS);
      EXPECT_EQ(msg->hdr.source_id, OVX_MODULE_HTTP_NW);
      EXPECT_EQ(msg->hdr.api_length, OVX_HTTP_NW_API_LENGTH);
      EXPECT_EQ(msg->info.fd, fd);
      Take(msg);
    }
    return fd;
  }
  void Send(ovx_u32 fd, const std::string& text) {
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_port_send_http(ctx(), fd, text.data(), text.size(), &ecode), OVX_SUCCESS);
  }
  // Takes a copy because the parser gets a writable pointer. The fixed text on failure keeps a
  // parse error distinct from an empty body.
  std::string Body(std::string response) {
    ovx_u32 length = 0;
    char* body = nullptr;
    int owned = 0;
    ovx_u16 ecode = 0;
    if (ovx_port_get_http_body(ctx(), response.data(), &length, &body, &owned, &ecode) != OVX_SUCCESS) {
      return "<no body>";
    }
    std::string out(body != nullptr ? body : "", length);
    // A nonzero owned means the body is a separate pool block that the caller must free, which is
    // done only after it has been copied to out.
    if (owned != 0) {
      EXPECT_EQ(ovx_port_memfree(ctx(), body, 0, &ecode), OVX_SUCCESS);
    }
    return out;
  }

  TestPools pools_;
};

// Accepts one connection of the listener (the engine's connect has already started).
test::Socket Accept(test::Socket& listener) {
  // The kernel completes the handshake from the listen backlog, so Connect can finish before this
  // accept is made.
  return test::Socket::Adopt(accept(listener.fd(), nullptr, nullptr));
}

TEST_F(HttpNetTest, ResponseSplitAcrossReadsIsDeliveredOnceComplete) {
  test::Socket listener(SOCK_STREAM);
  const ovx_u16 port = listener.Listen();
  const ovx_u32 fd = Connect(port);
  ASSERT_NE(fd, 0u);
  test::Socket server = Accept(listener);
  Send(fd, "GET / HTTP/1.1\r\n\r\n");
  // The cuts fall inside a header name and after 4 of the 10 body bytes; the last part brings the
  // remaining 6.
  const char* parts[] = {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 10\r\n\r\nabcd", "efghij"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    server.Send(parts[i]);
    // One wait per part makes the engine read it before the next is sent; otherwise the parts
    // could merge and the split would not be tested.
    EXPECT_EQ(Turn(), nullptr);
  }
  server.Send(parts[2]);
  ovx_http_nw_msg_st* msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->hdr.api_id, OVX_NW_API_MSG_FROM_PEER_ID);
  EXPECT_EQ(msg->info.fd, fd);
  const std::string text = Take(msg);
  EXPECT_EQ(Body(text), "abcdefghij");

  // Chunked, split inside a chunk; then the server closes.
  server.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
  EXPECT_EQ(Turn(), nullptr);
  server.Send("lo\r\n0\r\n\r\n");
  EXPECT_EQ(Body(Take(Next())), "hello");
  server.Close();
  msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->hdr.api_id, OVX_NW_API_CLOSE_CONN_IND);
  Take(msg);
  // The first connection takes slot 0, which has to be free again once the close has been
  // reported.
  EXPECT_EQ(ctx()->http_conns[0], OVX_HTTP_SLOT_FREE);
}

TEST_F(HttpNetTest, TwoConnectionsReassembleSeparately) {
  test::Socket listener(SOCK_STREAM);
  const ovx_u16 port = listener.Listen();
  const ovx_u32 a = Connect(port);
  test::Socket server_a = Accept(listener);
  const ovx_u32 b = Connect(port);
  test::Socket server_b = Accept(listener);
  server_a.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nA");
  EXPECT_EQ(Turn(), nullptr);
  // B has its complete header but none of its 2 body bytes, while A still lacks 2 of 3. Completing
  // A must deliver A alone and leave B waiting.
  server_b.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(Turn(), nullptr);
  server_a.Send("AA");
  ovx_http_nw_msg_st* msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->info.fd, a);
  EXPECT_EQ(Body(Take(msg)), "AAA");
  server_b.Send("BB");
  msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->info.fd, b);
  const std::string text = Take(msg);
  int code = 0;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_port_get_http_status_code(ctx(), &code, text.c_str(), &ecode), OVX_SUCCESS);
  EXPECT_EQ(code, 404);
  EXPECT_EQ(Body(text), "BB");
}

TEST_F(HttpNetTest, OversizeResponseIsRefusedAndTheConnectionClosed) {
  test::Socket listener(SOCK_STREAM);
  const ovx_u16 port = listener.Listen();
  const ovx_u32 fd = Connect(port);
  test::Socket server = Accept(listener);
  // Only 30000 of the announced 100000 bytes are sent, so the refusal cannot depend on the
  // response being complete.
  server.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'x'));
  ovx_http_nw_msg_st* msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->hdr.api_id, OVX_NW_API_CLOSE_CONN_IND);
  EXPECT_EQ(msg->info.fd, fd);
  Take(msg);
  // Looks from the server's side, to show that the socket was really closed and not just reported
  // so.
  EXPECT_TRUE(server.ClosedByPeer());
}

TEST_F(HttpNetTest, SlotsRunOut) {
  test::Socket listener(SOCK_STREAM);
  const ovx_u16 port = listener.Listen();
  // The test accepts none of these connections; they complete in the listener's backlog and fill
  // the slots.
  for (int i = 0; i < OVX_MAX_HTTP_CONNS; ++i) ASSERT_NE(Connect(port), 0u);
  ovx_u32 fd = 0;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_port_create_secure_conn(ctx(), &fd, "127.0.0.1", port, &ecode), OVX_FAILURE);
  EXPECT_EQ(fd, 0u);
  // Releasing a single slot from the middle must be enough for the next connect to succeed.
  EXPECT_EQ(ovx_port_close_secure_conn(ctx(), ctx()->http_conns[4]), OVX_SUCCESS);
  EXPECT_NE(Connect(port), 0u);
}

// nginx on a loopback port with a static file (Content-Length) and a proxied upstream without a
// length, which nginx passes on chunked.
class Nginx {
 public:
  explicit Nginx(uint16_t upstream_port) {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/ims-engine-nginx-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/html/static");
    std::filesystem::create_directories(dir_ + "/logs");
    std::ofstream(dir_ + "/html/static/hello.txt") << "hello from nginx\n";
    {
      // Binding a probe finds an unused port; the inner scope closes the probe so that nginx can
      // listen there.
      test::Socket probe(SOCK_STREAM);
      port_ = probe.Bind();
    }
    std::ofstream conf(dir_ + "/nginx.conf");
    // Without daemon and master process the server is the forked child itself, so pid_ is the
    // process to signal and wait for.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/logs/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << dir_ << "/tmp_body;\n"
         << "  proxy_temp_path " << dir_ << "/tmp_proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/tmp_fcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/tmp_uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/tmp_scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << dir_ << "/html;\n"
         << "    location /up { proxy_pass http://127.0.0.1:" << upstream_port << "; proxy_buffering off; }\n"
         << "  }\n}\n";
    // Writes out the buffered text before the fork; otherwise nginx could read an incomplete
    // configuration.
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffers copied from the
      // test process.
      _exit(127);
    }
  }
  ~Nginx() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
    // Waiting for the child also ensures it no longer writes to the directory being removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Waits (bounded) until nginx accepts connections.
  bool Ready() const {
    // Tries 100 times with 50 ms between, about 5 seconds, using a new socket for each attempt.
    for (int i = 0; i < 100; ++i) {
      test::Socket s(SOCK_STREAM);
      sockaddr_in a = test::Loopback(port_);
      if (connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
      usleep(50000);
    }
    return false;
  }
  uint16_t port() const { return port_; }

 private:
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(HttpNetTest, RealNginxContentLengthAndChunkedBodies) {
  if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx (nginx-light) is not installed";
  test::Socket upstream(SOCK_STREAM);
  const uint16_t upstream_port = upstream.Listen();
  std::thread upstream_thread([&upstream] {
    const int fd = accept(upstream.fd(), nullptr, nullptr);
    if (fd < 0) return;
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // The reply has no length, so its body ends where the connection closes; nginx has to pass it
    // on chunked to an HTTP/1.1 client.
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nchunk one;";
    (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    // The pause makes it likely that the two halves reach nginx separately.
    usleep(20000);
    (void)!send(fd, "chunk two", 9, MSG_NOSIGNAL);
    ::close(fd);
  });
  Nginx nginx(upstream_port);
  ASSERT_TRUE(nginx.Ready());

  const ovx_u32 fd = Connect(nginx.port());
  ASSERT_NE(fd, 0u);
  Send(fd, "GET /static/hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string text = Take(Next());
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_port_get_http_body_type(ctx(), text.c_str(), &ecode), OVX_HTTP_BODY_CONTENT_LENGTH);
  EXPECT_EQ(Body(text), "hello from nginx\n");

  // Reuses the connection of the first request, so both kinds of body pass through the same slot.
  Send(fd, "GET /up HTTP/1.1\r\nHost: localhost\r\n\r\n");
  text = Take(Next());
  EXPECT_EQ(ovx_port_get_http_body_type(ctx(), text.c_str(), &ecode), OVX_HTTP_BODY_CHUNKED) << text;
  EXPECT_EQ(Body(text), "chunk one;chunk two");
  // The thread uses upstream by reference, so it has to end before that socket goes out of scope.
  upstream_thread.join();
}

}  // namespace
