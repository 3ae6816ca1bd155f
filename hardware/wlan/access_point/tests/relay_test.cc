// The access-point model's 802.1X relay on its own: what it refuses from the station before any
// RADIUS request goes out, the identity request it opens with, and the EAP-Message split. Against
// a real server: wlan/supplicant/keys/tests/radius_relay_test.cc (freeradius).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hardware/wlan/authenticator.h"
#include "hardware/wlan/radius.h"

namespace {

using hardware::wlan::Authenticator;
using hardware::wlan::AuthenticatorConfig;
using hardware::wlan::Bytes;

// A UDP socket on the loopback that receives the relay's requests and never answers.
struct SilentServer {
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
  // socket is bound before the relay sends, so requests queue in it until the test reads them.
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  // The datagrams that arrived so far.
  std::vector<Bytes> Received() const {
    std::vector<Bytes> out;
    uint8_t buffer[4096];
    // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop. Reading
    // removes the datagrams, so a second call returns only newer ones.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.emplace_back(buffer, buffer + n);
    return out;
  }
  int fd = -1;
  uint16_t port = 0;
};

// Two tries of 50 ms keep an unanswered exchange to about 100 ms. Fields not set here keep their
// defaults, and the tests depend on some of them, such as the EAPOL version and the SSID.
AuthenticatorConfig Config(uint16_t port) {
  AuthenticatorConfig c;
  c.server.port = port;
  c.server.secret = "testing123";
  c.server.retransmit_ms = 50;
  c.server.tries = 2;
  return c;
}

TEST(Relay, StartsWithAnIdentityRequestAndAnswersEapolStartWithTheNext) {
  SilentServer server;
  Authenticator relay(Config(server.port));
  const Bytes first = relay.Start();
  // Four bytes of EAPOL header and five of EAP.
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{2, 0, 0, 5}));
  // The identifier starts at a random value, so it is compared with itself here and only its later
  // change is checked.
  EXPECT_EQ(Bytes(first.begin() + 4, first.end()), (Bytes{1, first[5], 0, 5, 1}));
  // Version 1 differs from the 2 the relay sends, and is accepted because Receive does not look at
  // that byte.
  const Bytes start = {1, 1, 0, 0};
  const auto again = relay.Receive(start.data(), start.size());
  ASSERT_EQ(again.size(), 1u);
  // The cast follows the one-byte wrap: after 255 comes 0.
  EXPECT_EQ(again[0][5], static_cast<uint8_t>(first[5] + 1));
  EXPECT_EQ(relay.result(), Authenticator::Result::kRunning);
  EXPECT_TRUE(server.Received().empty());
}

TEST(Relay, RefusesWhatIsNoResponseToTheRequestOutstanding) {
  SilentServer server;
  Authenticator relay(Config(server.port));
  const uint8_t id = relay.Start()[5];
  // Differs from id for any start value, even when the sum wraps: 250 gives 1.
  const uint8_t other = static_cast<uint8_t>(id + 7);
  // All cases go through one relay, so each must leave the run open for the next. The second
  // declares a body of 6 bytes with only 5 present; the EAP length case claims 9 bytes within a
  // body of 5.
  const struct {
    const char* name;
    Bytes frame;
    const char* error;
  } cases[] = {
      {"3 bytes", {2, 0, 0}, "EAPOL frame shorter than its header"},
      {"body longer than the frame", {2, 0, 0, 6, 2, id, 0, 6, 1}, "EAPOL body longer than the frame"},
      {"EAPOL-Key", {2, 3, 0, 1, 2}, "EAPOL-Key frames belong to the key handshakes"},
      {"packet type 9", {2, 9, 0, 0}, "EAPOL packet type 9"},
      {"an EAP request", {2, 0, 0, 5, 1, id, 0, 5, 1}, "not an EAP response"},
      {"EAP length beyond the body", {2, 0, 0, 5, 2, id, 0, 9, 1}, "not an EAP response"},
      {"a response without a type", {2, 0, 0, 4, 2, id, 0, 4}, "not an EAP response"},
      {"another identifier", {2, 0, 0, 6, 2, other, 0, 6, 1, 'a'}, "EAP response to another request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(relay.Receive(c.frame.data(), c.frame.size()).empty());
    EXPECT_EQ(relay.Error(), c.error);
    EXPECT_EQ(relay.result(), Authenticator::Result::kRunning);
  }
  // After a logoff nothing runs until the next start.
  const Bytes logoff = {2, 2, 0, 0};
  EXPECT_TRUE(relay.Receive(logoff.data(), logoff.size()).empty());
  EXPECT_EQ(relay.result(), Authenticator::Result::kIdle);
  // Well formed and with the identifier of the last request, so only the ended run can be the
  // reason for refusing it.
  const Bytes identity = {2, 0, 0, 6, 2, id, 0, 6, 1, 'a'};
  EXPECT_TRUE(relay.Receive(identity.data(), identity.size()).empty());
  EXPECT_EQ(relay.Error(), "EAP response without an authentication running");
  EXPECT_EQ(relay.Requests(), 0u);
  // Shows on the wire, not just by the relay's own counter, that no refused frame led to a
  // request.
  EXPECT_TRUE(server.Received().empty());
}

TEST(Relay, TheIdentityResponseGoesOutAsAnAccessRequestAndAnUnansweredOneEndsTheRun) {
  SilentServer server;
  AuthenticatorConfig config = Config(server.port);
  config.bssid = {0x02, 0, 0, 0, 0x0A, 0x01};
  config.station = {0x02, 0, 0, 0, 0x05, 0x01};
  Authenticator relay(config);
  const uint8_t id = relay.Start()[5];
  // Trailing bytes after the EAP body are padding.
  const Bytes identity = {2, 0, 0, 10, 2, id, 0, 10, 1, 'a', 'l', 'i', 'c', 'e', 0, 0};
  EXPECT_TRUE(relay.Receive(identity.data(), identity.size()).empty());
  EXPECT_EQ(relay.result(), Authenticator::Result::kNoAnswer);
  EXPECT_EQ(relay.Error(), "no answer from the RADIUS server");
  EXPECT_EQ(relay.Identity(), "alice");
  const auto received = server.Received();
  ASSERT_EQ(received.size(), 2u);  // both tries, the same packet
  EXPECT_EQ(received[0], received[1]);
  // LastRequest still holds the packet after the failed exchange, Message-Authenticator included.
  EXPECT_EQ(received[0], relay.Radius().LastRequest());
  const Bytes& p = received[0];
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(static_cast<size_t>(p[2] << 8 | p[3]), p.size());
  // The attributes, with the EAP message as the station sent it and the Message-Authenticator last.
  std::vector<std::pair<uint8_t, Bytes>> attributes;
  // Starts after the 20-byte header and steps by each attribute's own length, which includes its
  // two leading bytes.
  for (size_t pos = 20; pos < p.size(); pos += p[pos + 1]) attributes.emplace_back(p[pos], Bytes(p.begin() + pos + 2, p.begin() + pos + p[pos + 1]));
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  // Six fixed attributes, one EAP-Message and the Message-Authenticator. There is no State, since
  // no challenge has come in yet.
  ASSERT_EQ(attributes.size(), 8u);
  EXPECT_EQ(attributes[0], std::make_pair(uint8_t{1}, text("alice")));
  EXPECT_EQ(attributes[1], std::make_pair(uint8_t{32}, text("wlan-model")));
  EXPECT_EQ(attributes[2], std::make_pair(uint8_t{30}, text("02-00-00-00-0A-01:enterprise")));
  EXPECT_EQ(attributes[3], std::make_pair(uint8_t{31}, text("02-00-00-00-05-01")));
  // 0x0578 is 1400, the default Framed-MTU, sent as four big-endian bytes.
  EXPECT_EQ(attributes[4], std::make_pair(uint8_t{12}, (Bytes{0, 0, 0x05, 0x78})));
  EXPECT_EQ(attributes[5], std::make_pair(uint8_t{61}, (Bytes{0, 0, 0, 19})));
  // Frame bytes 4 to 13 are the ten EAP bytes, without the EAPOL header and the padding.
  EXPECT_EQ(attributes[6], std::make_pair(uint8_t{79}, Bytes(identity.begin() + 4, identity.begin() + 14)));
  EXPECT_EQ(attributes[7].first, 80);
  EXPECT_EQ(attributes[7].second.size(), 16u);
  // A later response is refused: the run has ended.
  EXPECT_TRUE(relay.Receive(identity.data(), identity.size()).empty());
  // Still 1, because Receive checks for a running authentication before it counts a request.
  EXPECT_EQ(relay.Requests(), 1u);
}

TEST(Relay, EapMessagesAreSplitAt253Bytes) {
  const Bytes eap(600, 0x42);
  const auto parts = hardware::wlan::RadiusEapMessages(eap.data(), eap.size());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].value.size(), 253u);
  EXPECT_EQ(parts[1].value.size(), 253u);
  EXPECT_EQ(parts[2].value.size(), 94u);
  hardware::wlan::RadiusAnswer answer;
  // The attribute of type 24 between the parts checks that Joined skips other types and still
  // keeps the order.
  answer.attributes = {parts[0], {24, {1}}, parts[1], parts[2]};
  EXPECT_EQ(answer.Joined(79), eap);
}

// inet_pton takes only dotted IPv4 text and looks up no names, so the constructor fails without
// network traffic. Its error must survive the call to Exchange, which gives up before building a
// packet.
TEST(Relay, AnAddressThatIsNoIpv4AddressIsRefused) {
  hardware::wlan::RadiusServer server;
  server.address = "radius.invalid";
  hardware::wlan::RadiusClient client(server);
  EXPECT_FALSE(client.Exchange({}).has_value());
  EXPECT_EQ(client.Error(), "cannot reach the RADIUS server radius.invalid");
  // No request was ever built, so there is no authenticator to decrypt with and the key comes back
  // empty.
  EXPECT_TRUE(client.MppeKey(hardware::wlan::RadiusAnswer{}, 17).empty());
}

}  // namespace
