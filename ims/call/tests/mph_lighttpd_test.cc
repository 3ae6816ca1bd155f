// The HTTP message handler against a real lighttpd with a Digest realm (mod_auth, htdigest user
// file) on a loopback port: GET, PUT, DELETE and POST get 200 after the 401, and the Authorization
// header carries what curl --digest sends to the same server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "ims/call/tests/mph_fixture.h"
#include "platform/testing/testing.h"

namespace {

class MphLighttpdTest : public MphFixture {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(MphLighttpdTest, EveryMethodGets200AfterTheChallenge) {
  Lighttpd server(device_.Folder() / "lighttpd");
  ASSERT_TRUE(server.running()) << "lighttpd did not start";
  ASSERT_EQ(Credentials(server.port(), "alice", "secret", OVX_MPH_CONN_KIND_RESOURCE), OVX_SUCCESS);
  ASSERT_EQ(Credentials(server.port(), "alice", "secret", OVX_MPH_CONN_KIND_POST), OVX_SUCCESS);
  const ovx_u32 h = Open(server.port());
  const ovx_u32 p = Open(server.port(), OVX_MPH_CONN_KIND_POST);
  ASSERT_NE(h, 0u);
  ASSERT_NE(p, 0u);
  ASSERT_EQ(Get(h, 1, "/echo.cgi"), OVX_SUCCESS);
  ASSERT_EQ(Put(h, 2, "/echo.cgi?put", "hello"), OVX_SUCCESS);
  ASSERT_EQ(Delete(h, 3, "/echo.cgi?x=1"), OVX_SUCCESS);
  ASSERT_EQ(Post(p, 4, "a=b&c=d"), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return Answers(OVX_HTTP_RESP).size() + Answers(OVX_HTTP_FAILURE_RESP).size() == 4; }));
  EXPECT_TRUE(Answers(OVX_HTTP_FAILURE_RESP).empty());
  std::map<ovx_u16, std::string> bodies;
  for (const ovx_api_msg_st* m : Answers(OVX_HTTP_RESP)) {
    const auto& r = std::get<ovx_cfg_masked_st>(m->payload);
    EXPECT_EQ(r.value4, 200u) << "request " << r.value2;
    bodies[r.value2] = std::string(r.data.begin(), r.data.end());
    EXPECT_EQ(std::string(r.byte_list.bytes.begin(), r.byte_list.bytes.end()), "\"e1\"");
  }
  EXPECT_EQ(bodies[1], "GET /echo.cgi 0\n");
  EXPECT_EQ(bodies[2], "PUT /echo.cgi?put 5\n");
  EXPECT_EQ(bodies[3], "DELETE /echo.cgi?x=1 0\n");
  EXPECT_EQ(bodies[4], "POST / 7\n");
}

// The Authorization header our client sends and the one curl --digest sends to the same
// server name the same parameters with the same fixed values.
TEST_F(MphLighttpdTest, AuthorizationHeaderMatchesCurlsDigest) {
  Lighttpd server(device_.Folder() / "lighttpd");
  ASSERT_TRUE(server.running());
  // A scripted relay in front of lighttpd would change the exchange; instead our request is
  // read back by a scripted server that answers with lighttpd's own challenge.
  const std::string challenge =
      ShellOutput("curl -s -D - -o /dev/null http://127.0.0.1:" + std::to_string(server.port()) + "/echo.cgi");
  const std::string www = HeaderOf(challenge, "WWW-Authenticate");
  ASSERT_FALSE(www.empty()) << challenge;
  ScriptedHttpServer mirror([&](const std::string&, int i) {
    return i == 0 ? "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + www + "\r\nContent-Length: 0\r\n\r\n"
                  : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  ASSERT_EQ(Credentials(mirror.port(), "alice", "secret"), OVX_SUCCESS);
  const ovx_u32 h = Open(mirror.port());
  ASSERT_EQ(Get(h, 1, "/echo.cgi"), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !Answers(OVX_HTTP_RESP).empty(); }));
  const std::string ours = HeaderOf(mirror.Requests().at(1), "Authorization");
  const std::string trace =
      ShellOutput("curl -s -v -o /dev/null --digest -u alice:secret http://127.0.0.1:" + std::to_string(server.port()) +
          "/echo.cgi 2>&1");
  std::string curls;
  for (std::size_t pos = 0; (pos = trace.find("> Authorization: ", pos)) != std::string::npos; ++pos) {
    curls = trace.substr(pos + 17, trace.find('\n', pos) - pos - 17);
  }
  while (!curls.empty() && (curls.back() == '\r' || curls.back() == '\n')) curls.pop_back();
  ASSERT_FALSE(curls.empty()) << trace;
  EXPECT_NE(trace.find("< HTTP/1.1 200"), std::string::npos) << trace;
  for (const char* name : {"username", "realm", "uri", "qop"}) {
    EXPECT_EQ(ParamOf(ours, name), ParamOf(curls, name)) << name << "\nours: " << ours << "\ncurl: " << curls;
  }
  EXPECT_EQ(ParamOf(ours, "nc"), "00000001");
  EXPECT_EQ(ParamOf(curls, "nc"), "00000001");
  EXPECT_EQ(ParamOf(ours, "nonce"), ParamOf(www, "nonce"));
  EXPECT_EQ(strcasecmp(ParamOf(ours, "algorithm").c_str(), ParamOf(curls, "algorithm").c_str()), 0) << ours << "\n" << curls;
  EXPECT_EQ(ParamOf(ours, "response").size(), 32u);
}

}  // namespace
