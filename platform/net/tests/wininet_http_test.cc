// The internet library's HTTP client (\Windows\Wininet.dll loaded by name) against a web server
// on 127.0.0.1 (tests/http_peer.py, python's http.server) that records the connection of every
// request: chunked bodies decoded, connections kept between the requests of a session and not
// after a close, a cut, an unread answer or in another session, a kept connection that the server
// closed replaced by a new one, and chunked answers of every kind of wrong.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/net/wininet.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// tests/http_peer.py in a folder of the device; stopped on destruction.
class HttpPeer {
 public:
  explicit HttpPeer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("python3", "python3", HTTP_PEER, "--dir", dir_.c_str(), nullptr);
      _exit(127);
    }
    if (platform::testing::Eventually([&] { return fs::exists(dir_ / "port"); }, 60000)) {
      port_ = static_cast<INTERNET_PORT>(std::stoi(ReadFileText(dir_ / "port")));
    }
  }
  ~HttpPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  INTERNET_PORT port() const { return port_; }
  // The client port of each request in order, "path port" a line.
  std::vector<std::pair<std::string, int>> Requests() const {
    std::vector<std::pair<std::string, int>> out;
    std::istringstream lines(ReadFileText(dir_ / "requests"));
    std::string path;
    int port = 0;
    while (lines >> path >> port) out.emplace_back(path, port);
    return out;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  INTERNET_PORT port_ = 0;
};

class WininetHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibrary(u"Wininet.dll");
    ASSERT_NE(module_, nullptr);
    auto resolve = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module_, name));
      ASSERT_NE(slot, nullptr) << name;
    };
    resolve(open_, "InternetOpenW");
    resolve(connect_, "InternetConnectW");
    resolve(request_, "HttpOpenRequestW");
    resolve(send_, "HttpSendRequestW");
    resolve(read_, "InternetReadFile");
    resolve(close_, "InternetCloseHandle");
    ASSERT_NE(peer_.port(), 0);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  HINTERNET Session() { return open_(u"test-agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0); }
  HINTERNET Server(HINTERNET session) {
    return connect_(session, u"127.0.0.1", peer_.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  }
  // GET of `path`, sent; null when the send failed (the last error kept).
  HINTERNET Get(HINTERNET server, const char16_t* path) {
    HINTERNET r = request_(server, u"GET", path, nullptr, nullptr, nullptr, 0, 0);
    if (r == nullptr || send_(r, nullptr, 0, nullptr, 0)) return r;
    const DWORD error = GetLastError();
    close_(r);
    SetLastError(error);
    return nullptr;
  }
  // The whole body in reads of `piece` bytes; false when a read failed (the last error kept).
  bool ReadBody(HINTERNET r, std::string* body, DWORD piece = 4) {
    body->clear();
    for (;;) {
      char buffer[65536];
      DWORD got = 0;
      if (!read_(r, buffer, piece, &got)) return false;
      if (got == 0) return true;
      body->append(buffer, got);
    }
  }
  std::string Fetch(HINTERNET server, const char16_t* path) {
    HINTERNET r = Get(server, path);
    std::string body;
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return body;
    EXPECT_TRUE(ReadBody(r, &body));
    close_(r);
    return body;
  }

  platform::testing::TestDevice device_;
  HttpPeer peer_{device_.Folder() / "peer"};
  HMODULE module_ = nullptr;
  decltype(&InternetOpenW) open_ = nullptr;
  decltype(&InternetConnectW) connect_ = nullptr;
  decltype(&HttpOpenRequestW) request_ = nullptr;
  decltype(&HttpSendRequestW) send_ = nullptr;
  decltype(&InternetReadFile) read_ = nullptr;
  decltype(&InternetCloseHandle) close_ = nullptr;
};

TEST_F(WininetHttpTest, ChunkedBodiesAreDecodedAndASessionKeepsItsConnection) {
  HINTERNET session = Session();
  HINTERNET server = Server(session);
  EXPECT_EQ(Fetch(server, u"/chunked"), "hello, chunked world");
  EXPECT_EQ(Fetch(server, u"/length"), "twelve bytes");
  // Another connect handle of the same session to the same server takes the kept connection too.
  HINTERNET again = Server(session);
  EXPECT_EQ(Fetch(again, u"/chunked"), "hello, chunked world");
  // Another session has connections of its own.
  HINTERNET other_session = Session();
  HINTERNET other = Server(other_session);
  EXPECT_EQ(Fetch(other, u"/length"), "twelve bytes");
  for (HINTERNET h : {other, other_session, again, server, session}) EXPECT_TRUE(close_(h));
  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].second, requests[0].second);
  EXPECT_EQ(requests[2].second, requests[0].second);
  EXPECT_NE(requests[3].second, requests[0].second);
}

TEST_F(WininetHttpTest, AConnectionIsKeptOnlyAfterACompleteAnswerTheServerDoesNotClose) {
  HINTERNET session = Session();
  HINTERNET server = Server(session);
  EXPECT_EQ(Fetch(server, u"/close"), "closing");
  EXPECT_EQ(Fetch(server, u"/length"), "twelve bytes");
  // An answer closed with its handle before its end leaves its connection closed.
  HINTERNET partly = Get(server, u"/big");
  ASSERT_NE(partly, nullptr);
  char some[100];
  DWORD got = 0;
  ASSERT_TRUE(read_(partly, some, sizeof some, &got));
  EXPECT_EQ(got, sizeof some);
  EXPECT_TRUE(close_(partly));
  EXPECT_EQ(Fetch(server, u"/length"), "twelve bytes");
  // The server closes a kept connection without saying so: the next request goes over a new one.
  EXPECT_EQ(Fetch(server, u"/length-drop"), "twelve bytes");
  EXPECT_EQ(Fetch(server, u"/chunked"), "hello, chunked world");
  EXPECT_EQ(Fetch(server, u"/length"), "twelve bytes");
  for (HINTERNET h : {server, session}) EXPECT_TRUE(close_(h));

  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 7u);
  // close | length, big | length, length-drop | chunked, length
  EXPECT_NE(requests[1].second, requests[0].second);
  EXPECT_EQ(requests[2].second, requests[1].second);
  EXPECT_NE(requests[3].second, requests[2].second);
  EXPECT_EQ(requests[4].second, requests[3].second);
  EXPECT_NE(requests[5].second, requests[4].second);
  EXPECT_EQ(requests[6].second, requests[5].second);
}

TEST_F(WininetHttpTest, WrongChunkedAnswersFailAndTheirConnectionIsNotKept) {
  HINTERNET session = Session();
  HINTERNET server = Server(session);
  struct Case {
    const char16_t* path;
    DWORD error;
    bool at_send;
  };
  const Case cases[] = {
      {u"/cut-chunked", ERROR_INTERNET_CONNECTION_ABORTED, false},
      {u"/bad-chunk", ERROR_HTTP_INVALID_SERVER_RESPONSE, false},
      {u"/gzip", ERROR_HTTP_INVALID_SERVER_RESPONSE, true},
      {u"/both", ERROR_HTTP_INVALID_SERVER_RESPONSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    HINTERNET r = Get(server, c.path);
    if (c.at_send) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(r, nullptr);
    std::string body;
    EXPECT_FALSE(ReadBody(r, &body, 64));
    EXPECT_EQ(GetLastError(), c.error);
    // Failed once, the body stays at its end.
    char more[8];
    DWORD got = 1;
    EXPECT_TRUE(read_(r, more, sizeof more, &got));
    EXPECT_EQ(got, 0u);
    close_(r);
  }
  EXPECT_EQ(Fetch(server, u"/length"), "twelve bytes");
  for (HINTERNET h : {server, session}) EXPECT_TRUE(close_(h));
  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_NE(requests[i].second, requests[i - 1].second) << i;
}

}  // namespace
