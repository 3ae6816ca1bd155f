// The HTTP message handler against scripted servers on loopback: the causes of refused requests
// and of server answers, the Digest retries, the queue, the timers and the connection events.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>

#include "ims/call/tests/mph_fixture.h"
#include "ims/engine/net.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/pool.h"
#include "ims/signalling/cfg_network.h"
#include "ims/signalling/modules.h"
#include "ims/sip_toolkit/tests/peer_tools.h"

namespace {

// The reply shared by most tests: Content-Length 2 matches the body "ok", and the ETag value
// includes its quotes, which the response checks expect to get back unchanged.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nETag: \"v1\"\r\nContent-Length: 2\r\n\r\nok";

// In a failure answer value1 is the request id, value2 the handle, value3 the API id of the
// request and value4 the cause. std::get throws when the payload holds another type, so a wrong
// kind of answer fails the test instead of being misread.
const ovx_cfg_quad_st& Failure(const ovx_api_msg_st* m) { return std::get<ovx_cfg_quad_st>(m->payload); }
// In a response value1 is the API id of the request, value2 its request id and value4 the HTTP
// status; data holds the body, byte_list the ETag and text the content type.
const ovx_cfg_masked_st& Response(const ovx_api_msg_st* m) { return std::get<ovx_cfg_masked_st>(m->payload); }
// In a create answer value1 is the request id, value2 the result and value3 the cause.
const ovx_cfg_values_st& CreateAnswer(const ovx_api_msg_st* m) { return std::get<ovx_cfg_values_st>(m->payload); }

// An empty challenge leaves the WWW-Authenticate header out altogether, which is the case of a 401
// that gives the client nothing to answer. Content-Length: 0 marks the end of the answer, so the
// connection can carry the next request.
std::string Unauthorized(const std::string& challenge) {
  std::string r = "HTTP/1.1 401 Unauthorized\r\n";
  if (!challenge.empty()) r += "WWW-Authenticate: " + challenge + "\r\n";
  return r + "Content-Length: 0\r\n\r\n";
}

class MphTest : public MphFixture {
 protected:
  // Starts over with a fresh handler (a table row each).
  void Restart() {
    // gtest has already run SetUp once and runs TearDown once after the test body, so tearing down
    // first keeps the two paired however many rows restart.
    TearDown();
    SetUp();
  }
};

// Requests refused before anything goes to a server: the answer and its cause.
TEST_F(MphTest, RefusedRequestsAnswerTheirCause) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(kOk); });
  // A connection is refused when its application already has one to the same server and kind, so a
  // second port is needed to get more than two distinct connections.
  ScriptedHttpServer other([](const std::string&, int) { return std::string(kOk); });
  ASSERT_NE(server.port(), 0);
  struct Row {
    const char* name;
    // ASSERT macros return from the enclosing function, so the callable has to return void. A
    // failed one ends only the row's lambda; the loop still goes on to check the answers.
    std::function<void()> run;
    ovx_u16 answer;
    ovx_u16 cause;
    ovx_u16 kind;  // failure answers: the request kind
  };
  const ovx_u16 s = server.port();
  const ovx_u16 o = other.port();
  const std::vector<Row> rows = {
      {"second connection to the same server and kind",
       [&] { ASSERT_NE(Open(s), 0u); (void)Create(s); }, OVX_HTTP_CREATE_CONN_RESP, OVX_MPH_ERR_CONN_EXISTS, 0},
      {"fourth connection of one application",
       [&] {
         // Port and kind differ in all four requests: (s,1), (s,2), (o,1) and then (o,2). The last
         // is therefore no duplicate, and its refusal can come only from the limit of three
         // connections.
         ASSERT_NE(Open(s, 1), 0u);
         ASSERT_NE(Open(s, 2), 0u);
         ASSERT_NE(Open(o, 1), 0u);
         (void)Create(o, 2);
       },
       OVX_HTTP_CREATE_CONN_RESP, OVX_MPH_ERR_NO_CONN_RECORD, 0},
      {"connection kind 3", [&] { (void)Create(s, 3); }, OVX_HTTP_CREATE_CONN_RESP, OVX_MPH_ERR_KIND, 0},
      {"GET on a POST connection", [&] { (void)Get(Open(s, 2), 5); }, OVX_HTTP_FAILURE_RESP, OVX_MPH_ERR_KIND,
       OVX_HTTP_GET_REQ},
      {"POST on a resource connection", [&] { (void)Post(Open(s, 1), 5, "x"); }, OVX_HTTP_FAILURE_RESP,
       OVX_MPH_ERR_KIND, OVX_HTTP_POST_REQ},
      {"no free application record",
       [&] {
         // Applications 1 and 2 with one connection each use up the application records.
         // Application 3 then gets this cause, not the unknown-application cause that id 9 gets in
         // the next row.
         ASSERT_NE(Open(s, 1, 1), 0u);
         ASSERT_NE(Open(s, 1, 2), 0u);
         (void)Create(s, 1, 9, 3);
       },
       OVX_HTTP_CREATE_CONN_RESP, OVX_MPH_ERR_NO_APP_RECORD, 0},
      {"application not configured", [&] { (void)Create(s, 1, 1, 9); }, OVX_HTTP_CREATE_CONN_RESP,
       OVX_MPH_ERR_APP_UNKNOWN, 0},
      {"unknown handle", [&] { (void)Get(0x1234, 5); }, OVX_HTTP_FAILURE_RESP, OVX_MPH_ERR_NO_CONN, OVX_HTTP_GET_REQ},
      {"another application's handle",
       [&] { (void)Get(Open(s, 1, 2), 5, "/echo.cgi", 0, 0, 1); }, OVX_HTTP_FAILURE_RESP, OVX_MPH_ERR_NO_CONN,
       OVX_HTTP_GET_REQ},
      {"GET without URI", [&] { (void)Get(Open(s), 5, ""); }, OVX_HTTP_FAILURE_RESP, OVX_MPH_ERR_REQ_FIELDS,
       OVX_HTTP_GET_REQ},
      {"POST without one of its headers",
       [&] {
         ovx_api_msg_st m = Msg(OVX_HTTP_POST_REQ);
         auto& r = std::get<ovx_cfg_strings_st>(m.payload);
         r.value3 = Open(s, 2);
         // All strings are filled first and only index 5 is emptied afterwards, so the refusal can
         // come from that one missing field alone.
         for (auto& str : r.strings) str.text = "x";
         r.strings[5].text.clear();
         (void)SendApi(std::move(m));
       },
       OVX_HTTP_FAILURE_RESP, OVX_MPH_ERR_POST_FIELDS, OVX_HTTP_POST_REQ},
      {"API id the handler does not serve", [&] { (void)SendApi(Msg(OVX_HTTP_RESP)); }, OVX_HTTP_FAILURE_RESP,
       OVX_MPH_ERR_UNKNOWN_API, OVX_HTTP_RESP},
      {"API version 2",
       [&] {
         // No connection is opened and no handle is filled in, yet the expected cause is the
         // version: it has to be checked before the handle is looked up.
         ovx_api_msg_st m = Msg(OVX_HTTP_GET_REQ);
         m.header.version = 2;
         (void)SendApi(std::move(m));
       },
       OVX_HTTP_FAILURE_RESP, OVX_MPH_ERR_VERSION, OVX_HTTP_GET_REQ},
      {"connect refused",
       [&] {
         ovx_u16 closed = 0;
         {
           // The inner scope destroys the server before the connect, so its port number is known
           // but nobody listens there any more and the kernel refuses the connection.
           ScriptedHttpServer gone([](const std::string&, int) { return std::string(); });
           closed = gone.port();
         }
         (void)Create(closed);
         // This refusal comes from the network and not from the Create call itself, so the row has
         // to pump events until the answer is recorded.
         ASSERT_TRUE(PumpUntil([&] { return !Answers(OVX_HTTP_CREATE_CONN_RESP).empty(); }));
       },
       OVX_HTTP_CREATE_CONN_RESP, OVX_MPH_ERR_CONNECT, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart();
    row.run();
    // The Open calls of a row leave create answers of their own, so the checks below take the last
    // answer. In the row with four connections, three successful answers precede the refused one.
    const auto answers = Answers(row.answer);
    ASSERT_FALSE(answers.empty());
    if (row.answer == OVX_HTTP_CREATE_CONN_RESP) {
      EXPECT_EQ(CreateAnswer(answers.back()).value2, OVX_FAILURE);
      EXPECT_EQ(CreateAnswer(answers.back()).value3, row.cause);
    } else {
      EXPECT_EQ(Failure(answers.back()).value4, row.cause);
      EXPECT_EQ(Failure(answers.back()).value3, row.kind);
    }
  }
}

// What a server answers, and what the application gets: a failure with its cause or the response.
TEST_F(MphTest, ServerAnswersEndInAResponseOrTheirCause) {
  struct Row {
    const char* name;
    std::string reply;
    bool credentials;
    ovx_u16 cause;   // 0: a response
    int status;      // of the response
    // The count is 1 in each row: none of these answers may make the handler send the request a
    // second time, not even the Basic challenge with credentials stored.
    int requests;    // that reached the server
  };
  const std::vector<Row> rows = {
      {"401 without a challenge", Unauthorized(""), true, OVX_MPH_ERR_NO_CHALLENGE, 0, 1},
      {"stale=false", Unauthorized("Digest realm=\"r\", nonce=\"n\", stale=false"), true, OVX_MPH_ERR_STALE_FALSE, 0, 1},
      {"no credentials", Unauthorized("Digest realm=\"r\", nonce=\"n\""), false, OVX_MPH_ERR_NO_CREDENTIALS, 0, 1},
      {"unknown scheme", Unauthorized("Negotiate abc"), true, OVX_MPH_ERR_SCHEME, 0, 1},
      {"no realm", Unauthorized("Digest nonce=\"n\""), true, OVX_MPH_ERR_NO_REALM, 0, 1},
      {"no nonce", Unauthorized("Digest realm=\"r\", qop=\"auth\""), true, OVX_MPH_ERR_NO_NONCE, 0, 1},
      {"Basic challenge: the 401 is the response", Unauthorized("Basic realm=\"r\""), true, 0, 401, 1},
      {"404 without its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", true, 0, 404, 1},
      {"200 with its body", kOk, true, 0, 200, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart();
    // A new server for each row keeps Requests() down to the requests of this row. The reply
    // captures row by reference, which holds because the server is gone before the loop moves on.
    ScriptedHttpServer server([&](const std::string&, int) { return row.reply; });
    if (row.credentials) {
      ASSERT_EQ(Credentials(server.port(), "alice", "secret"), OVX_SUCCESS);
    }
    const ovx_u32 h = Open(server.port());
    ASSERT_NE(h, 0u);
    ASSERT_EQ(Get(h, 42), OVX_SUCCESS);
    // Waiting for either kind of answer lets a wrong outcome fail at the checks below, instead of
    // running into the 10 s limit of the pump.
    ASSERT_TRUE(PumpUntil([&] { return Answers(OVX_HTTP_FAILURE_RESP).size() + Answers(OVX_HTTP_RESP).size() > 0; }));
    EXPECT_EQ(static_cast<int>(server.Requests().size()), row.requests);
    if (row.cause != 0) {
      ASSERT_EQ(Answers(OVX_HTTP_FAILURE_RESP).size(), 1u);
      EXPECT_EQ(Failure(Answers(OVX_HTTP_FAILURE_RESP)[0]).value4, row.cause);
      EXPECT_EQ(Failure(Answers(OVX_HTTP_FAILURE_RESP)[0]).value1, 42);
      EXPECT_EQ(Failure(Answers(OVX_HTTP_FAILURE_RESP)[0]).value2, h);
    } else {
      ASSERT_EQ(Answers(OVX_HTTP_RESP).size(), 1u);
      const ovx_cfg_masked_st& r = Response(Answers(OVX_HTTP_RESP)[0]);
      EXPECT_EQ(r.value4, static_cast<ovx_u32>(row.status));
      EXPECT_EQ(r.value2, 42);
      EXPECT_EQ(r.value1, OVX_HTTP_GET_REQ);
      // Only the 200 hands its body on. The 404 row sends the four bytes "nope", and the
      // application must still see empty data.
      EXPECT_EQ(std::string(r.data.begin(), r.data.end()), row.status == 200 ? "ok" : "");
      if (row.status == 200) {
        // Both low bits must be set and the others are ignored: 0x07 & 0x03 gives 0x03 and passes,
        // while a mask of 0x01 fails.
        EXPECT_EQ(r.bit_mask & 0x03, 0x03);
        EXPECT_EQ(std::string(r.byte_list.bytes.begin(), r.byte_list.bytes.end()), "\"v1\"");
        EXPECT_EQ(r.text.text, "text/plain");
      }
    }
    // The test has not closed the connection itself, so an equal count shows that a finished
    // request gives back its timer blocks without waiting for a close.
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
  }
}

// A server that refuses every answer gets the request again with nc 1, 2, ... and a fresh client
// nonce each time, up to the limit; then the application gets the 401.
TEST_F(MphTest, EveryChallengeIsAnsweredWithTheNextNonceCountUpToTheLimit) {
  ScriptedHttpServer server([](const std::string&, int i) {
    // The nonce carries the index of the request it answers (n0, n1, ...), so the checks below can
    // tell which challenge each retry was built from.
    return Unauthorized("Digest realm=\"phone\", nonce=\"n" + std::to_string(i) + "\", qop=\"auth\", opaque=\"op\"");
  });
  ASSERT_EQ(Credentials(server.port(), "alice", "secret"), OVX_SUCCESS);
  const ovx_u32 h = Open(server.port());
  ASSERT_EQ(Get(h, 7, "/doc"), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !Answers(OVX_HTTP_RESP).empty(); }));
  EXPECT_EQ(Response(Answers(OVX_HTTP_RESP)[0]).value4, 401u);
  EXPECT_TRUE(Answers(OVX_HTTP_FAILURE_RESP).empty());
  const auto requests = server.Requests();
  // One request without credentials plus one for each permitted answer. The 401 to the last of
  // them is passed on as an ordinary response, not as a failure.
  ASSERT_EQ(requests.size(), 1u + OVX_MPH_MAX_AUTH_ANSWERS);
  EXPECT_EQ(HeaderOf(requests[0], "Authorization"), "");
  std::set<std::string> cnonces;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string auth = HeaderOf(requests[i], "Authorization");
    char nc[17];
    // The nonce count is eight lower-case hex digits, so the tenth retry would read 0000000a. It
    // goes on counting although each challenge here brings a new nonce.
    std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(i));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(auth.rfind("Digest username=\"alice\"", 0), 0u) << auth;
    EXPECT_EQ(ParamOf(auth, "nc"), nc);
    // Retry i answers the challenge that request i - 1 received: request 1 has nc 00000001 with
    // nonce n0, request 2 has nc 00000002 with nonce n1.
    EXPECT_EQ(ParamOf(auth, "nonce"), "n" + std::to_string(i - 1));
    EXPECT_EQ(ParamOf(auth, "uri"), "/doc");
    EXPECT_EQ(ParamOf(auth, "opaque"), "op");
    EXPECT_EQ(ParamOf(auth, "qop"), "auth");
    EXPECT_EQ(ParamOf(auth, "cnonce").size(), 16u);
    // The challenge names no algorithm, which means MD5 in Digest, and an MD5 value written in hex
    // has 32 characters.
    EXPECT_EQ(ParamOf(auth, "response").size(), 32u);
    cnonces.insert(ParamOf(auth, "cnonce"));
  }
  // A set drops duplicates, so a client nonce used twice would make it smaller than the number of
  // retries.
  EXPECT_EQ(cnonces.size(), OVX_MPH_MAX_AUTH_ANSWERS);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

// Three requests share one connection whose server stays silent. Only the first is sent, and the
// one expiry fails the waiting ones along with it.
TEST_F(MphTest, NoResponseTimerFailsEveryQueuedRequest) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(); });
  const ovx_u32 h = Open(server.port());
  for (ovx_u16 id = 1; id <= 3; ++id) ASSERT_EQ(Get(h, id), OVX_SUCCESS);
  // The server reads on its own thread, so the test waits until it has the first request. The
  // count after the expiry then shows that the queued two were never sent.
  ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() == 1; }));
  // Checks both sides of the limit: nothing may fail one millisecond early, and the failures must
  // be there once the last millisecond has passed.
  Advance(OVX_MPH_NO_RESP_TIMER_MS - 1);
  EXPECT_TRUE(Answers(OVX_HTTP_FAILURE_RESP).empty());
  Advance(1);
  const auto failures = Answers(OVX_HTTP_FAILURE_RESP);
  ASSERT_EQ(failures.size(), 3u);
  for (ovx_u16 i = 0; i < 3; ++i) {
    // The failures come in queue order, so entry 0 belongs to request 1 and entry 2 to request 3.
    EXPECT_EQ(Failure(failures[i]).value1, i + 1);
    EXPECT_EQ(Failure(failures[i]).value4, OVX_MPH_ERR_NO_RESPONSE);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

TEST_F(MphTest, ARequestsOwnNoResponseTime) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(); });
  const ovx_u32 h = Open(server.port());
  // With this flag the 500 ms given here replace the handler's usual no-response time. Nothing is
  // pumped before the clock moves, so the time has to count from the Get call and not from the
  // server's receipt.
  ASSERT_EQ(Get(h, 1, "/a", OVX_MPH_FLAG_OWN_TIME, 500), OVX_SUCCESS);
  Advance(499);
  EXPECT_TRUE(Answers(OVX_HTTP_FAILURE_RESP).empty());
  Advance(1);
  ASSERT_EQ(Answers(OVX_HTTP_FAILURE_RESP).size(), 1u);
  EXPECT_EQ(Failure(Answers(OVX_HTTP_FAILURE_RESP)[0]).value4, OVX_MPH_ERR_NO_RESPONSE);
}

TEST_F(MphTest, AConnectThatNeverCompletesFailsAfter3000Ms) {
  StalledListener stalled;
  // Create is used because Open waits for the create answer, which cannot come from this listener.
  // 33 is the request id that the answer must return.
  ASSERT_EQ(Create(stalled.port(), 1, 33), OVX_SUCCESS);
  EXPECT_TRUE(Answers(OVX_HTTP_CREATE_CONN_RESP).empty());
  // The slot is taken as soon as the connect begins. The expiry has to release it again, which the
  // count of 0 further down checks.
  EXPECT_EQ(Connections(), 1);
  Advance(OVX_MPH_CONNECT_TIMER_MS - 1);
  EXPECT_TRUE(Answers(OVX_HTTP_CREATE_CONN_RESP).empty());
  Advance(1);
  ASSERT_EQ(Answers(OVX_HTTP_CREATE_CONN_RESP).size(), 1u);
  EXPECT_EQ(CreateAnswer(Answers(OVX_HTTP_CREATE_CONN_RESP)[0]).value1, 33);
  EXPECT_EQ(CreateAnswer(Answers(OVX_HTTP_CREATE_CONN_RESP)[0]).value3, OVX_MPH_ERR_CONNECT);
  EXPECT_EQ(Connections(), 0);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

TEST_F(MphTest, AServerClosingAnIdleConnectionIsReportedWithoutReconnect) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(kOk); });
  const ovx_u32 h = Open(server.port());
  // The kernel completes a connect before the server thread accepts it, so Open may return while
  // the server holds no connection yet. Without this wait CloseAll could find nothing to close.
  ASSERT_TRUE(PumpUntil([&] { return server.Accepted() == 1; }));
  server.CloseAll();
  ASSERT_TRUE(PumpUntil([&] { return !Answers(OVX_HTTP_CONN_STATUS_IND).empty(); }));
  const auto& ind = std::get<ovx_cfg_triple_st>(Answers(OVX_HTTP_CONN_STATUS_IND)[0]->payload);
  EXPECT_EQ(ind.value1, OVX_MPH_CONN_CLOSED);
  EXPECT_EQ(ind.value2, h);
  EXPECT_EQ(ind.value3, 0xFFFFu);
  // Still a single accepted connection: with no request waiting, the handler must not connect
  // again on its own.
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_EQ(Connections(), 0);
  // The record stays: the application may open it again.
  EXPECT_NE(Open(server.port()), 0u);
}

TEST_F(MphTest, AServerClosingWhileARequestWaitsIsReconnectedAndTheRequestSentAgain) {
  // Only the first request is met with a close. The same request arrives as index 1 over the new
  // connection and gets the 200.
  ScriptedHttpServer server([](const std::string&, int i) { return i == 0 ? std::string("CLOSE") : std::string(kOk); });
  const ovx_u32 h = Open(server.port());
  ASSERT_EQ(Get(h, 9), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !Answers(OVX_HTTP_RESP).empty(); }));
  std::vector<ovx_u8> kinds;
  for (const auto* m : Answers(OVX_HTTP_CONN_STATUS_IND)) kinds.push_back(std::get<ovx_cfg_triple_st>(m->payload).value1);
  // Comparing the whole list also rules out extra indications, such as a closed one between the
  // two.
  EXPECT_EQ(kinds, (std::vector<ovx_u8>{OVX_MPH_CONN_RECONNECTING, OVX_MPH_CONN_RECONNECTED}));
  EXPECT_EQ(server.Accepted(), 2);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(Response(Answers(OVX_HTTP_RESP)[0]).value2, 9);
  EXPECT_EQ(Response(Answers(OVX_HTTP_RESP)[0]).value4, 200u);
}

TEST_F(MphTest, SendNextPlacesARequestRightAfterTheOneInFlight) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(kOk); });
  const ovx_u32 h = Open(server.port());
  // The first request goes out at once and the others queue behind it. The flagged PUT goes in
  // ahead of the waiting ones but not ahead of the one in flight, so the order 1, 2, 3 becomes 1,
  // 4, 2, 3.
  ASSERT_EQ(Get(h, 1, "/one"), OVX_SUCCESS);
  ASSERT_EQ(Get(h, 2, "/two"), OVX_SUCCESS);
  ASSERT_EQ(Get(h, 3, "/three"), OVX_SUCCESS);
  ASSERT_EQ(Put(h, 4, "/four", "body", OVX_MPH_FLAG_SEND_NEXT), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return Answers(OVX_HTTP_RESP).size() == 4; }));
  std::vector<std::string> lines;
  for (const std::string& r : server.Requests()) lines.push_back(r.substr(0, r.find("\r\n")));
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /one HTTP/1.1", "PUT /four HTTP/1.1", "GET /two HTTP/1.1",
                                             "GET /three HTTP/1.1"}));
  EXPECT_EQ(HeaderOf(server.Requests()[1], "Content-Type"), "text/plain");
  // The Host of a resource connection names port 80 whatever loopback port the server has, whereas
  // that of a POST connection carries the actual port.
  EXPECT_EQ(HeaderOf(server.Requests()[1], "Host"), "127.0.0.1:80");
  EXPECT_EQ(HeaderOf(server.Requests()[1], "Content-Length"), "4");
}

// The requests as a packet dissector reads them: tshark's HTTP dissector on a pcap of what the
// server received gives each request line, Host and Content-Length.
TEST_F(MphTest, TsharkReadsTheRequestLineHostAndContentLength) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(kOk); });
  ScriptedHttpServer post_server([](const std::string&, int) { return std::string(kOk); });
  const ovx_u32 h = Open(server.port());
  const ovx_u32 p = Open(post_server.port(), OVX_MPH_CONN_KIND_POST);
  ASSERT_NE(h, 0u);
  ASSERT_NE(p, 0u);
  ASSERT_EQ(Put(h, 1, "/doc/a.xml", "hello"), OVX_SUCCESS);
  ASSERT_EQ(Delete(h, 2, "/doc/b.xml"), OVX_SUCCESS);
  ASSERT_EQ(Get(h, 3, "/doc/c.xml"), OVX_SUCCESS);
  ASSERT_EQ(Post(p, 4, "a=b&c=d"), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return Answers(OVX_HTTP_RESP).size() == 4; }));
  std::vector<sip::testing::PcapSegment> segments;
  // The packets are built from the recorded texts, not captured. Listing the resource requests
  // before the POST fixes the order of tshark's output, whichever server was served first, and the
  // made-up client ports keep the two streams apart.
  for (const std::string& r : server.Requests()) segments.push_back({r, 40001, server.port()});
  for (const std::string& r : post_server.Requests()) segments.push_back({r, 40002, post_server.port()});
  ASSERT_EQ(segments.size(), 4u);
  const auto pcap = std::filesystem::path(testing::TempDir()) / "mph_requests.pcap";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before tshark opens it.
  std::ofstream(pcap, std::ios::binary) << sip::testing::TcpPcap(segments, {127, 0, 0, 1}, {127, 0, 0, 1});
  int status = -1;
  // The server ports are arbitrary, so each is mapped to the HTTP dissector with -d. Error output
  // is dropped because the text is compared exactly below.
  const std::string out = sip::testing::RunCommand(
      "tshark -r " + pcap.string() + " -d tcp.port==" + std::to_string(server.port()) + ",http -d tcp.port==" +
          std::to_string(post_server.port()) +
          ",http -Y http.request -T fields -E separator='|' -e http.request.method -e http.request.uri"
          " -e http.host -e http.content_length_header 2>/dev/null",
      &status);
  ASSERT_EQ(status, 0) << out;
  // Requests without a body carry no Content-Length.
  EXPECT_EQ(out, "PUT|/doc/a.xml|127.0.0.1:80|5\n"
                 "DELETE|/doc/b.xml|127.0.0.1:80|\n"
                 "GET|/doc/c.xml|127.0.0.1:80|\n"
                 "POST|/|127.0.0.1:" + std::to_string(post_server.port()) + "|7\n");
  // A failed ASSERT above returns before this line and leaves the file in place; a failed EXPECT
  // does not.
  std::filesystem::remove(pcap);
}

TEST_F(MphTest, APostCarriesARequestUriHostAndAcceptCharset) {
  ScriptedHttpServer server([](const std::string&, int) {
    // The reply has a Cache-Control header but no Transfer-Encoding, so the header checks at the
    // end cover both a present and an absent one.
    return std::string("HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 2\r\n\r\nok");
  });
  const ovx_u32 h = Open(server.port(), OVX_MPH_CONN_KIND_POST);
  ASSERT_EQ(Post(h, 3, "a=b"), OVX_SUCCESS);
  ASSERT_TRUE(PumpUntil([&] { return !Answers(OVX_HTTP_RESP).empty(); }));
  const std::string req = server.Requests().at(0);
  EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST / HTTP/1.1");
  EXPECT_EQ(HeaderOf(req, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(HeaderOf(req, "Accept-Charset"), "utf-8");
  // HeaderOf returns an empty string for an absent header, so this makes sure that no header goes
  // out under the shortened name.
  EXPECT_EQ(HeaderOf(req, "Accept-Char"), "");
  EXPECT_EQ(req.substr(req.size() - 3), "a=b");
  // A POST connection's response carries Cache-Control and Transfer-Encoding, empty when absent.
  const ovx_cfg_masked_st& r = Response(Answers(OVX_HTTP_RESP)[0]);
  // Both entries are there in a fixed order even when the server sent only one of them, so callers
  // can index them. The ASSERT guards the indexing below.
  ASSERT_EQ(r.headers.headers.size(), 2u);
  EXPECT_EQ(r.headers.headers[0].value.text, "no-store");
  EXPECT_EQ(r.headers.headers[1].name.text, "Transfer-Encoding");
  EXPECT_EQ(r.headers.headers[1].value.text, "");
}

TEST_F(MphTest, RemovingAnApplicationClosesItsConnectionsAndFailsTheirRequests) {
  // Reasons 0 to 2 go out in the message that removes one application; round 3 stands for the
  // message that removes them all and has no payload.
  for (ovx_u8 reason = 0; reason <= 3; ++reason) {
    SCOPED_TRACE(static_cast<int>(reason));
    Restart();
    // A silent server keeps both requests waiting, so the removal finds one to fail on each
    // connection.
    ScriptedHttpServer server([](const std::string&, int) { return std::string(); });
    const ovx_u32 a = Open(server.port(), 1);
    const ovx_u32 b = Open(server.port(), 2);
    ASSERT_EQ(Get(a, 1), OVX_SUCCESS);
    ASSERT_EQ(Post(b, 2, "x"), OVX_SUCCESS);
    ASSERT_EQ(Connections(), 2);
    if (reason < 3) {
      ovx_cfg_http_app_change_st change{kApp, reason};
      ASSERT_EQ(SendInternal(OVX_MPH_APP_REMOVED, &change), OVX_SUCCESS);
    } else {
      ASSERT_EQ(SendInternal(OVX_MPH_ALL_APPS_REMOVED), OVX_SUCCESS);
    }
    // The cause is the base value plus the reason, so reason 2 gives base + 2. Removing all
    // applications reports the same cause as reason 1.
    const ovx_u16 cause = OVX_MPH_ERR_APP_REMOVED + (reason < 3 ? reason : 1);
    // Nothing is pumped after the removal, so both failures must have been recorded by the time
    // SendInternal returned.
    const auto failures = Answers(OVX_HTTP_FAILURE_RESP);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(Failure(failures[0]).value4, cause);
    EXPECT_EQ(Failure(failures[1]).value4, cause);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
    // The record is free again.
    EXPECT_NE(Open(server.port(), 1), 0u);
  }
}

TEST_F(MphTest, CredentialsAndClosing) {
  ScriptedHttpServer server([](const std::string&, int) { return std::string(); });
  ovx_u16 cause = 0;
  // The last two numbers are the connection kind and the clear flag. Clearing is refused here
  // because no connection exists yet.
  EXPECT_EQ(Credentials(server.port(), "u", "p", 1, 1, &cause), OVX_FAILURE);
  EXPECT_EQ(cause, OVX_MPH_ERR_NO_CONN_TO_CLEAR);
  EXPECT_EQ(Credentials(server.port(), "u", "p", 3, 0, &cause), OVX_FAILURE);
  EXPECT_EQ(cause, OVX_MPH_ERR_KIND);
  ASSERT_EQ(Credentials(server.port(), "u", "p"), OVX_SUCCESS);
  const ovx_u32 h = Open(server.port());
  ASSERT_NE(h, 0u);
  ASSERT_EQ(Get(h, 1), OVX_SUCCESS);
  // New credentials are refused while a request waits on the connection, but clearing them in the
  // same state goes through and fails that request.
  EXPECT_EQ(Credentials(server.port(), "u2", "p2", 1, 0, &cause), OVX_FAILURE);
  EXPECT_EQ(cause, OVX_MPH_ERR_REQUESTS_WAIT);
  // Clearing the credentials closes the connection; its request fails.
  EXPECT_EQ(Credentials(server.port(), "", "", 1, 1, &cause), OVX_SUCCESS);
  ASSERT_EQ(Answers(OVX_HTTP_FAILURE_RESP).size(), 1u);
  EXPECT_EQ(Failure(Answers(OVX_HTTP_FAILURE_RESP)[0]).value4, OVX_MPH_ERR_CREDENTIALS_CLEARED);
  EXPECT_EQ(Connections(), 0);

  // The application's close fails what waits with cause 199 and answers with the handle.
  const ovx_u32 h2 = Open(server.port());
  ASSERT_EQ(Get(h2, 2), OVX_SUCCESS);
  ASSERT_EQ(Get(h2, 3), OVX_SUCCESS);
  ovx_api_msg_st close = Msg(OVX_HTTP_CLOSE_CONN_REQ);
  std::get<ovx_cfg_pair_st>(close.payload) = {77, h2};
  // SendApi takes the message by value, so the same one can be sent again further down to test the
  // second close.
  EXPECT_EQ(SendApi(close), OVX_SUCCESS);
  const auto& answer = std::get<ovx_cfg_values_st>(Answers(OVX_HTTP_CLOSE_CONN_RESP).at(0)->payload);
  EXPECT_EQ(answer.value1, 77);
  EXPECT_EQ(answer.value2, OVX_SUCCESS);
  EXPECT_EQ(answer.value4, h2);
  const auto failures = Answers(OVX_HTTP_FAILURE_RESP);
  // The answers add up over the whole test: entry 0 is left from the cleared credentials, and
  // entries 1 and 2 are the requests that waited on h2.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(Failure(failures[1]).value4, OVX_MPH_ERR_APP_CLOSED);
  EXPECT_EQ(Failure(failures[2]).value4, OVX_MPH_ERR_APP_CLOSED);
  // A second close names no connection.
  EXPECT_EQ(SendApi(close), OVX_FAILURE);
  const auto& again = std::get<ovx_cfg_values_st>(Answers(OVX_HTTP_CLOSE_CONN_RESP).at(1)->payload);
  EXPECT_EQ(again.value2, OVX_FAILURE);
  EXPECT_EQ(again.value3, OVX_MPH_ERR_NO_CONN);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

// Events for handles the handler does not hold, and a response with nothing queued, change
// nothing.
TEST_F(MphTest, StrayNetworkEventsAreRefused) {
  ovx_port_context_st* port = nullptr;
  ASSERT_EQ(ovx_dbm_get_port_data(&glb_, &port), OVX_SUCCESS);
  for (ovx_u16 id : {OVX_NW_API_CONNECT_SUCCESS, OVX_NW_API_CONNECT_FAILURE, OVX_NW_API_CLOSE_CONN_IND,
                     OVX_NW_API_MSG_FROM_PEER_ID}) {
    SCOPED_TRACE(id);
    ovx_u16 ecode = 0;
    // The message is taken from the port's memory because ovx_es_release_msg gives it back at the
    // end of the round.
    auto* msg = static_cast<ovx_http_nw_msg_st*>(ovx_port_memget(port, sizeof(ovx_http_nw_msg_st), 0, &ecode));
    ASSERT_NE(msg, nullptr);
    // The allocation yields raw memory, so the object is constructed in place before its fields
    // are set.
    new (msg) ovx_http_nw_msg_st();
    msg->hdr.api_id = id;
    msg->hdr.source_id = OVX_MODULE_HTTP_NW;
    // The source id marks the message as coming from the HTTP network side. This test opens no
    // connection, so the descriptor below matches nothing.
    msg->info.fd = 4321;
    if (id == OVX_NW_API_MSG_FROM_PEER_ID) {
      msg->info.data = static_cast<char*>(ovx_port_memget(port, 32, 0, &ecode));
      // The text is 19 characters plus the terminating zero, 20 bytes in all, and fits the 32
      // allocated.
      std::strcpy(msg->info.data, "HTTP/1.1 200 OK\r\n\r\n");
    }
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = &glb_;
    m.payload = &msg->hdr;
    EXPECT_EQ(ovx_mph_process_mesg(&m), OVX_FAILURE);
    // Even when it refuses the event, the handler has to dispose of the data buffer and clear the
    // pointer. The message itself stays with the caller, who releases it next.
    EXPECT_EQ(msg->info.data, nullptr);
    ovx_es_release_msg(&msg->hdr);
  }
  EXPECT_TRUE(app_.empty());
}

// The rows fix the matching rules: scheme and parameter names ignore case, the algorithm is stored
// in lower case, unknown parameters such as charset are skipped, and of the list auth,auth-int the
// parser keeps auth-int. "Digestive" must not pass as Digest.
TEST(MphChallenge, ParsesTokensAndQuotedStrings) {
  struct Row {
    const char* value;
    ovx_return_t result;
    ovx_u16 cause;
    const char* realm;
    const char* nonce;
    const char* algorithm;
    const char* qop;
    // The flags record that a parameter was present, whatever its value: nonce="" still sets
    // OVX_MPH_CH_NONCE, which an empty string alone could not show. The realm has no flag here and
    // is checked by its text.
    ovx_u8 flags;
  };
  const Row rows[] = {
      {"Digest realm=\"phone\", charset=\"UTF-8\", algorithm=MD5, nonce=\"a:b\", qop=\"auth\"", OVX_SUCCESS, 0,
       "phone", "a:b", "md5", "auth", OVX_MPH_CH_NONCE | OVX_MPH_CH_ALGORITHM | OVX_MPH_CH_QOP},
      {"digest REALM=r,NONCE=n,algorithm=\"MD5-sess\",qop=\"auth,auth-int\",stale=TRUE,opaque=\"o\"", OVX_SUCCESS, 0,
       "r", "n", "md5-sess", "auth-int",
       OVX_MPH_CH_NONCE | OVX_MPH_CH_ALGORITHM | OVX_MPH_CH_QOP | OVX_MPH_CH_STALE | OVX_MPH_CH_OPAQUE},
      {"Digest realm=\"a \\\"quoted\\\" realm\", nonce=\"\"", OVX_SUCCESS, 0, "a \"quoted\" realm", "", "", "",
       OVX_MPH_CH_NONCE},
      {"Basic realm=\"files\"", OVX_SUCCESS, 0, "files", "", "", "", 0},
      {"Digestive realm=r, nonce=n", OVX_FAILURE, OVX_MPH_ERR_SCHEME, "", "", "", "", 0},
      {"", OVX_FAILURE, OVX_MPH_ERR_SCHEME, "", "", "", "", 0},
      {"Digest nonce=\"n\", realm", OVX_FAILURE, OVX_MPH_ERR_NO_REALM, "", "", "", "", 0},
      {"Digest realm=\"unterminated", OVX_FAILURE, OVX_MPH_ERR_NO_NONCE, "", "", "", "", 0},
      {"Basic", OVX_FAILURE, OVX_MPH_ERR_NO_REALM, "", "", "", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    ovx_mph_challenge_st ch;
    ovx_u16 cause = 0;
    ASSERT_EQ(ovx_mph_parse_challenge(row.value, &ch, &cause), row.result);
    // On failure only the cause is compared. The realm is missed before the nonce, so a bare
    // "realm" without a value gives the realm cause, while an unterminated realm is accepted and
    // the missing nonce is reported.
    if (row.result != OVX_SUCCESS) {
      EXPECT_EQ(cause, row.cause);
      continue;
    }
    EXPECT_EQ(ch.realm, row.realm);
    EXPECT_EQ(ch.nonce, row.nonce);
    EXPECT_EQ(ch.algorithm, row.algorithm);
    EXPECT_EQ(ch.qop, row.qop);
    EXPECT_EQ(ch.flags, row.flags);
  }
}

// The Authorization value of RFC 2617's example (section 3.5).
TEST(MphChallenge, AuthorizationValueOfTheRfcExample) {
  ovx_mph_challenge_st ch;
  ovx_u16 cause = 0;
  ASSERT_EQ(ovx_mph_parse_challenge("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                                    &ch, &cause),
            OVX_SUCCESS);
  // Without this the parser's choice from the list, auth-int, would go into the hash and the
  // response could not equal the published one.
  ch.qop = "auth";  // the example answers with qop auth
  ovx_mph_auth_input_st in;
  in.user = "Mufasa";
  in.password = "Circle Of Life";
  in.method = "GET";
  in.uri = "/dir/index.html";
  // The client nonce and the count are inputs, not generated inside, which makes the result
  // repeatable. A count of 1 is written as nc=00000001.
  in.cnonce = "0a4f113b";
  in.nonce_count = 1;
  std::string value;
  ASSERT_EQ(ovx_mph_make_digest_auth(ovx_ssa_compute_digest_response, ch, in, &value), OVX_SUCCESS);
  // Comparing the whole text also fixes the order and the quoting: qop and nc stand without
  // quotes. The challenge had no algorithm, so none is sent back.
  EXPECT_EQ(value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "response=\"6629fae49393a05397450978507c4ef1\"");
  // The digest routine is handed in as a pointer, and a null one has to be refused, not called.
  EXPECT_EQ(ovx_mph_make_digest_auth(nullptr, ch, in, &value), OVX_FAILURE);
  // Only the scheme changes, so the refusal shows that a Digest value is not built for another
  // scheme even when realm and nonce are present.
  ch.scheme = "Basic";
  EXPECT_EQ(ovx_mph_make_digest_auth(ovx_ssa_compute_digest_response, ch, in, &value), OVX_FAILURE);
}

}  // namespace
