// The test link's record of what came in over a connection: one entry per SIP message, however
// the reads cut the stream.
#include "ims/signalling/tests/peer_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string kRinging =
    "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/TCP 127.0.0.1:5062;branch=z9hG4bK1\r\nCSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";
const std::string kOk =
    "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5062;branch=z9hG4bK1\r\nCSeq: 1 INVITE\r\n"
    "Content-Type: application/sdp\r\nContent-Length: 10\r\n\r\nv=0\r\ns=-\r\n";
// The compact name, another case and no space: the body still counts.
const std::string kCompact = "BYE sip:a@b SIP/2.0\r\nCSeq: 2 BYE\r\nl:4\r\n\r\nabcd";

TEST(TakeStreamMessages, FramesByHeaderEndAndContentLength) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // the stream's bytes as they came
    std::vector<std::vector<std::string>> taken;  // the messages after each read
    std::string left;                             // what waits at the end
  };
  const std::string cut_head = kOk.substr(0, 20), cut_body = kOk.substr(0, kOk.size() - 3);
  const std::vector<Case> cases{
      {"two in one read", {kRinging + kOk}, {{kRinging, kOk}}, ""},
      {"cut in the header", {cut_head, kOk.substr(20)}, {{}, {kOk}}, ""},
      {"cut in the body", {kRinging + cut_body, kOk.substr(cut_body.size())}, {{kRinging}, {kOk}}, ""},
      {"keep-alives between", {"\r\n\r\n" + kCompact + "\r\n", "\r\n" + kRinging}, {{kCompact}, {kRinging}}, ""},
      {"compact length", {kCompact + "BYE"}, {{kCompact}}, "BYE"},
      {"no length is an empty body", {"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\nX"},
       {{"OPTIONS sip:a SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\n"}}, "X"},
  };
  for (const Case& c : cases) {
    std::string pending;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      pending += c.reads[i];
      EXPECT_EQ(TakeStreamMessages(&pending), c.taken[i]) << c.name << " read " << i;
    }
    EXPECT_EQ(pending, c.left) << c.name;
  }
}

// A peer's connection to the link's listener: a 180 and a 200 in one write, then a BYE cut
// across two writes; the record holds each message once, in order.
class PeerLinkTest : public SignallingHarness {
 public:
  static inline PeerLinkTest* self = nullptr;
  void SetUp() override {
    SignallingHarness::SetUp();
    self = this;
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    consume_hook_ = [](ovx_u16 fd, std::size_t count) { return self->link_.Consume(fd, count); };
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    link_.CloseAll();
    SignallingHarness::TearDown();
  }
  // Serves until the record holds `count` messages (a bounded number of rounds).
  void ServeUntil(std::size_t count) {
    for (int i = 0; i < 40 && link_.received().size() < count; ++i) link_.ServeOnce(50);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const PeerLink::Received& r : link_.received()) {
      EXPECT_EQ(r.from, 0);
      out.push_back(r.text);
    }
    return out;
  }
  PeerLink link_{this};
  int peer_ = -1;
};

TEST_F(PeerLinkTest, RecordsEachMessageOfAConnection) {
  const ovx_u16 port = link_.OpenListener();
  ASSERT_NE(port, 0);
  peer_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string two = kRinging + kOk + kCompact.substr(0, 25);
  ASSERT_EQ(write(peer_, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  ServeUntil(2);
  EXPECT_EQ(Texts(), (std::vector<std::string>{kRinging, kOk}));
  const std::string rest = kCompact.substr(25);
  ASSERT_EQ(write(peer_, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ServeUntil(3);
  EXPECT_EQ(Texts(), (std::vector<std::string>{kRinging, kOk, kCompact}));
  EXPECT_TRUE(link_.ReceivedStart("SIP/2.0 200 "));
  EXPECT_FALSE(link_.ReceivedStart("SIP/2.0 407 "));
}

}  // namespace
