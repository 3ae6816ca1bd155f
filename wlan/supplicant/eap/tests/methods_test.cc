// The password methods against hand-built server packets: every status of their tables, the
// responses byte by byte where the wire format matters, and bad input.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "fake_context.h"
#include "test_util.h"
#include "wlan/supplicant/kgl/md.h"

using namespace eap;

namespace {

// Plays the server towards the MD5, GTC, MS-CHAP-V2 and LEAP client methods. A helper frames a
// payload as an EAP packet, ProcessRequest takes it and returns a status, and Response collects
// what the client would send back. Expected digests are recomputed from the bytes of that
// exchange, because some methods pick their own challenges. GetFinalStatus and GetKeyMaterial are
// read after the packets they depend on. Credentials come from a FakeContext, and tests change it
// between steps, so the order of those assignments decides which path a method takes.
std::vector<uint8_t> Request(uint8_t id, uint8_t type, const std::vector<uint8_t>& data, uint8_t code = kRequest) {
  PacketBuilder b;
  b.Start(code, id, type);
  b.Append(data.data(), data.size());
  return b.Finish();
}

// Trims the buffer to the length the method reports, so an empty vector means that it had nothing
// to send. EXPECT is used because gtest's ASSERT macros need a function that returns void.
std::vector<uint8_t> Response(ybrelonEapClient& m) {
  std::vector<uint8_t> out(1400);
  size_t n = 0;
  EXPECT_EQ(m.GetResponse(out.data(), out.size(), &n), 0u);
  out.resize(n);
  return out;
}

// ---- MD5 ----

TEST(Md5Method, AnswersWithTheChapDigest) {
  FakeContext ctx;
  ybrelonEapClientMD5Challenge m(&ctx);
  // The first byte is the Value-Size and the 16 challenge bytes 0, 7, 14 up to 105 follow it.
  std::vector<uint8_t> data = {16};
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  // The 5 covers the four-byte EAP header and the type byte, giving 22 in all. The packet is a
  // temporary that dies with this statement, so the method cannot rely on it later.
  ASSERT_EQ(m.ProcessRequest(Request(9, kTypeMd5, data).data(), 5 + data.size()), 0u);
  // RFC 1994: MD5(identifier, secret, challenge), here computed by OpenSSL.
  std::vector<uint8_t> input = {9};
  input.insert(input.end(), {'s', 'e', 'c', 'r', 'e', 't'});
  // The hash covers the challenge alone, so the leading Value-Size byte is skipped.
  input.insert(input.end(), data.begin() + 1, data.end());
  uint8_t digest[16];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), digest, &n, EVP_md5(), nullptr);
  auto r = Response(m);
  // 4 header bytes, the type, the Value-Size and a 16-byte digest make 22, so no name follows the
  // digest.
  ASSERT_EQ(r.size(), 22u);
  EXPECT_EQ(r[0], kResponse);
  EXPECT_EQ(r[1], 9);
  EXPECT_EQ(r[3], 22);
  EXPECT_EQ(r[4], kTypeMd5);
  EXPECT_EQ(r[5], 16);
  EXPECT_EQ(std::memcmp(r.data() + 6, digest, 16), 0);
  // The final status is already 0x1000 once the challenge is answered; no further server packet is
  // needed.
  EXPECT_EQ(m.GetFinalStatus(), 0x1000u);
  EXPECT_FALSE(m.DerivesKeys());
}

TEST(Md5Method, RefusesCutChallengesAndMissingPasswords) {
  FakeContext ctx;
  // The third row carries a well-formed four-byte challenge, so only the missing password can
  // cause its status.
  struct Case {
    std::vector<uint8_t> data;
    bool password;
    uint32_t status;
  } cases[] = {
      {{16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, 0x08005000},  // Value-Size 16, 10 bytes
      {{}, true, 0x08005000},
      {{4, 1, 2, 3, 4}, false, 0x08006000},
  };
  for (const auto& c : cases) {
    ctx.password = c.password ? std::optional<std::string>("pw") : std::nullopt;
    // A new method for each row keeps one refusal from influencing the next. After either kind of
    // refusal the final status is the same 0x08004000.
    ybrelonEapClientMD5Challenge m(&ctx);
    const auto packet = Request(1, kTypeMd5, c.data);
    EXPECT_EQ(m.ProcessRequest(packet.data(), packet.size()), c.status);
    EXPECT_EQ(m.GetFinalStatus(), 0x08004000u);
  }
  // The last row left the context without a password, yet the bad packets below give 0x08005000
  // and not 0x08006000: the packet's form is checked before the credentials.
  ybrelonEapClientMD5Challenge m(&ctx);
  auto packet = Request(1, kTypeMd5, {4, 1, 2, 3, 4});
  // The packet really has 10 bytes, so a claimed length of 40 runs past its end.
  packet[3] = 40;  // the length field lies
  EXPECT_EQ(m.ProcessRequest(packet.data(), packet.size()), 0x08005000u);
  // Three bytes are less than the four-byte EAP header, so even the length field is incomplete.
  EXPECT_EQ(m.ProcessRequest(packet.data(), 3), 0x08005000u);
}

// ---- GTC ----

TEST(GtcMethod, PasswordOnceThenTheHost) {
  FakeContext ctx;
  ctx.answers_challenges = true;
  ctx.challenge_answer = "123456";
  ybrelonEapClientGenericTokenCard m(&ctx, true);
  const auto first = Request(2, kTypeGtc, {'P', 'a', 's', 's', 'w', 'o', 'r', 'd'});
  // The stored password answers the first request. The prompt count of 0 checked below shows that
  // the host was not asked.
  ASSERT_EQ(m.ProcessRequest(first.data(), first.size()), 0u);
  auto r = Response(m);
  EXPECT_EQ(std::string(r.begin() + 5, r.end()), "secret");
  EXPECT_EQ(ctx.challenge_prompts, 0);
  // The same packet with the same identifier counts as a new question: the answer changes from the
  // stored password to the host's "123456".
  ASSERT_EQ(m.ProcessRequest(first.data(), first.size()), 0u);
  r = Response(m);
  EXPECT_EQ(std::string(r.begin() + 5, r.end()), "123456");
  EXPECT_EQ(ctx.last_challenge, "Password");
  EXPECT_EQ(m.GetFinalStatus(), 0x1000u);
}

TEST(GtcMethod, HostAnswersWithoutStoredPasswordAndEmptyChallenges) {
  FakeContext ctx;
  // Without a saved password the very first request must go to the host, so one prompt is expected
  // straight away.
  ctx.saved = false;
  ctx.answers_challenges = true;
  ctx.challenge_answer = "tok";
  ybrelonEapClientGenericTokenCard m(&ctx, true);
  // This packet ends after its type byte. An empty challenge is still valid and reaches the host
  // as an empty string.
  const auto empty = Request(3, kTypeGtc, {});
  ASSERT_EQ(m.ProcessRequest(empty.data(), empty.size()), 0u);
  EXPECT_EQ(ctx.challenge_prompts, 1);
  EXPECT_EQ(ctx.last_challenge, "");
  // The host now declines, which turns the same request into 0x09006000.
  ctx.answers_challenges = false;
  EXPECT_EQ(m.ProcessRequest(empty.data(), empty.size()), 0x09006000u);
  // A bare EAP Success has no type byte. This method does not take it as a request and answers
  // with 0x09008000.
  const std::vector<uint8_t> success = {kSuccessCode, 3, 0, 4};
  EXPECT_EQ(m.ProcessRequest(success.data(), success.size()), 0x09008000u);
}

// ---- MS-CHAP-V2 ----

std::vector<uint8_t> MsChap(uint8_t op, uint8_t ms_id, const std::vector<uint8_t>& body) {
  // The two zeros hold the place of MS-Length, which counts these four header bytes too and so is
  // filled in after the body is added. A 20-byte body gives 24, stored as 0x00 0x18.
  std::vector<uint8_t> data = {op, ms_id, 0, 0};
  data.insert(data.end(), body.begin(), body.end());
  data[2] = static_cast<uint8_t>(data.size() >> 8);
  data[3] = static_cast<uint8_t>(data.size());
  return data;
}

// Only the declared Value-Size varies; 16 challenge bytes follow whatever it says. The EAP
// identifier is 10 while the MS-CHAPv2-ID is 7, so a mix-up of the two shows.
std::vector<uint8_t> Challenge(uint8_t value_size = 16, const std::string& name = "srv") {
  std::vector<uint8_t> body = {value_size};
  const auto c = Hex("5B5D7C7D7B3F2F3E3C2C602132262628");
  body.insert(body.end(), c.begin(), c.end());
  body.insert(body.end(), name.begin(), name.end());
  return Request(10, kTypeMsChapV2, MsChap(1, 7, body));
}

// Builds Success (3) and Failure (4) packets, whose body is plain text. The default EAP identifier
// 11 follows the Challenge's 10.
std::vector<uint8_t> Text(uint8_t op, uint8_t ms_id, const std::string& text, uint8_t id = 11) {
  return Request(id, kTypeMsChapV2, MsChap(op, ms_id, std::vector<uint8_t>(text.begin(), text.end())));
}

// gtest constructs a new fixture for each test, so changes to ctx do not leak from one test to
// another.
struct MsChapFixture : ::testing::Test {
  void SetUp() override {
    // These are the user name and password of the RFC 2759 sample, so results can be compared with
    // its published values.
    ctx.user = ctx.windows = "User";
    ctx.password = "clientPass";
  }
  // Sends the Challenge and returns the authenticator response the server must give.
  std::string Answer(ybrelonEapClientMsChapV2& m) {
    // Challenge() always carries the same 16 bytes, which is why the same hex string can be used
    // again below as the authenticator challenge.
    const auto c = Challenge();
    EXPECT_EQ(m.ProcessRequest(c.data(), c.size()), 0u);
    const auto r = Response(m);
    EXPECT_EQ(r.size(), 5u + 54 + 4);
    uint8_t peer[16], nt[24], hash[16], hash_hash[16], auth[20];
    // The client picks its peer challenge itself, so it has to be read from the reply. Offset 10
    // is 5 EAP bytes, 4 MS-CHAP header bytes and the Value-Size; the 24-byte NT response starts at
    // 10 + 16 + 8 = 34.
    std::memcpy(peer, r.data() + 10, 16);
    std::memcpy(nt, r.data() + 34, 24);
    ybNtPasswordHash("clientPass", hash);
    // The server's proof is built on the hash of the password hash, not on the hash that made the
    // NT response.
    kglMd4Digest(hash_hash, hash, 16);
    radMschapUtility::GenerateAuthenticatorResponse(hash_hash, nt, peer, Hex("5B5D7C7D7B3F2F3E3C2C602132262628").data(),
                                                    "User", auth);
    return radMschapUtility::AuthenticatorResponseText(auth);
  }
  // Answers the Challenge, then hands the method the server's Failure text.
  uint32_t Failure(ybrelonEapClientMsChapV2& m, const std::string& text) {
    // The method must have answered a Challenge first, and the Failure repeats that Challenge's
    // MS-CHAPv2-ID, 7.
    Answer(m);
    const auto f = Text(4, 7, text);
    return m.ProcessRequest(f.data(), f.size());
  }
  FakeContext ctx;
};

TEST_F(MsChapFixture, ChallengeResponseAndVerifiedSuccess) {
  ybrelonEapClientMsChapV2 m(&ctx);
  m.Initialize();
  const auto c = Challenge();
  ASSERT_EQ(m.ProcessRequest(c.data(), c.size()), 0u);
  const auto r = Response(m);
  // OpCode 2, the Challenge's MS-CHAPv2-ID, MS-Length 54 + 4, Value-Size 49, 8 zero, flags 0, name.
  EXPECT_EQ(r[5], 2);
  EXPECT_EQ(r[6], 7);
  EXPECT_EQ(r[7] << 8 | r[8], 58);
  EXPECT_EQ(r[9], 49);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 26, r.begin() + 34), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(r[58], 0);
  EXPECT_EQ(std::string(r.begin() + 59, r.end()), "User");
  // A second instance is needed because Answer sends a Challenge of its own.
  ybrelonEapClientMsChapV2 again(&ctx);
  const std::string s = Answer(again);
  const auto success = Text(3, 7, s + " M=welcome");
  ASSERT_EQ(again.ProcessRequest(success.data(), success.size()), 0u);
  const auto ack = Response(again);
  // The acknowledgement is the EAP header, the type and the OpCode alone, without ID or MS-Length.
  EXPECT_EQ(ack.size(), 6u);
  EXPECT_EQ(ack[5], 3);
  EXPECT_EQ(again.GetFinalStatus(), 0x1000u);
  // The buffer starts uninitialised, so the zeros expected in its upper half must be written by
  // GetKeyMaterial; only the first 32 bytes carry key data.
  uint8_t keys[64];
  ASSERT_TRUE(again.GetKeyMaterial(keys));
  EXPECT_EQ(std::vector<uint8_t>(keys + 32, keys + 64), std::vector<uint8_t>(32, 0));
}

TEST_F(MsChapFixture, SuccessTextsThatAreRefused) {
  // These fail on their form and give 0x0A008000. The forged text further down has the right 40
  // digits but the wrong value, and gets 0x0A009000 instead.
  for (const auto& tail : {std::string("S=407A5589115FD0D6209F510FE9C04566932CDA"),    // 19 bytes
                           std::string("S=407A5589115FD0D6209F510FE9C04566932CDA5601"),  // 21 bytes
                           std::string("M=no authenticator")}) {
    ybrelonEapClientMsChapV2 m(&ctx);
    Answer(m);
    const auto p = Text(3, 7, tail);
    EXPECT_EQ(m.ProcessRequest(p.data(), p.size()), 0x0A008000u) << tail;
  }
  ybrelonEapClientMsChapV2 m(&ctx);
  Answer(m);
  const auto forged = Text(3, 7, "S=0000000000000000000000000000000000000000");
  EXPECT_EQ(m.ProcessRequest(forged.data(), forged.size()), 0x0A009000u);
}

TEST_F(MsChapFixture, ChallengeRefusals) {
  {
    ybrelonEapClientMsChapV2 m(&ctx);
    ctx.password.reset();
    const auto c = Challenge(8);
    EXPECT_EQ(m.ProcessRequest(c.data(), c.size()), 0x0A008000u);  // before credentials
    // The refused Challenge did not end the method: the same object takes a correct one and now
    // gets as far as the missing password.
    const auto ok = Challenge();
    EXPECT_EQ(m.ProcessRequest(ok.data(), ok.size()), 0x0A006000u);
  }
  ctx.password = "pw";
  // With a password present, an empty name alone leads to the same status as a missing password.
  ctx.windows = "";
  ybrelonEapClientMsChapV2 m(&ctx);
  const auto c = Challenge();
  EXPECT_EQ(m.ProcessRequest(c.data(), c.size()), 0x0A006000u);
  // Packets whose MS-Length lies or that are too short, and a Success before any Challenge.
  auto lying = Challenge();
  // Byte 8 is the low byte of MS-Length. It changes from 24 to 240, far more than the packet
  // holds.
  lying[8] = 0xF0;
  EXPECT_EQ(m.ProcessRequest(lying.data(), lying.size()), 0x0A005000u);
  const auto short_packet = Request(1, kTypeMsChapV2, {1, 2});
  EXPECT_EQ(m.ProcessRequest(short_packet.data(), short_packet.size()), 0x0A005000u);
  // Every packet so far was refused, so no Challenge has been answered and there is nothing a
  // Success could confirm.
  const auto early = Text(3, 1, "S=00");
  EXPECT_EQ(m.ProcessRequest(early.data(), early.size()), 0x0A008000u);
  const auto unknown = Text(9, 1, "");
  EXPECT_EQ(m.ProcessRequest(unknown.data(), unknown.size()), 0x0A008000u);
}

TEST_F(MsChapFixture, FailuresWithAndWithoutRetry) {
  {
    ybrelonEapClientMsChapV2 m(&ctx);
    // With R=1 and no acknowledgement requested, the error comes back directly from ProcessRequest
    // and no reply is left to send.
    EXPECT_EQ(Failure(m, "E=691 R=1 C=00112233445566778899AABBCCDDEEFF V=3 M=denied"), 0x0A00A000u);
    EXPECT_TRUE(Response(m).empty());
  }
  {
    ybrelonEapClientMsChapV2 m(&ctx);
    // With this set, the same kind of retryable Failure returns 0 and queues an OpCode 4 reply;
    // the error then shows up only in the final status.
    m.SetAcknowledgeFailure(true);
    ASSERT_EQ(Failure(m, "E=691 R=1 M=denied"), 0u);
    EXPECT_EQ(Response(m)[5], 4);
    EXPECT_EQ(m.GetFinalStatus(), 0x0A00A000u);
  }
  // None of these offers a retry, so each is acknowledged without the setting. A missing R counts
  // as no retry, and the unlisted code 1 ends in the same status as 691.
  struct Case {
    const char* text;
    uint32_t final_status;
  } cases[] = {{"E=691 R=0 M=x", 0x0A00A000}, {"E=646 R=0", 0x0A010000}, {"E=647", 0x0A012000},
               {"E=649", 0x0A011000},          {"E=709", 0x0A00F000},     {"E=1", 0x0A00A000}};
  for (const auto& c : cases) {
    ybrelonEapClientMsChapV2 m(&ctx);
    ASSERT_EQ(Failure(m, c.text), 0u) << c.text;
    EXPECT_EQ(Response(m)[5], 4);
    EXPECT_EQ(m.GetFinalStatus(), c.final_status) << c.text;
  }
  ybrelonEapClientMsChapV2 m(&ctx);
  // An unknown field makes the whole text unreadable, so it yields a packet error although E=691
  // came first.
  EXPECT_EQ(Failure(m, "E=691 X=1"), 0x0A005000u);
}

TEST_F(MsChapFixture, ExpiredPasswordChange) {
  {
    ybrelonEapClientMsChapV2 m(&ctx);
    // Version 2 is turned down before the host is asked; the next block differs only in V=3 and
    // gets the host's refusal.
    EXPECT_EQ(Failure(m, "E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=2 M=expired"), 0x0A008000u);
  }
  {
    ybrelonEapClientMsChapV2 m(&ctx);
    EXPECT_EQ(Failure(m, "E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=expired"), 0x0A00F000u);  // the host refused
  }
  // The pair holds the old and then the new password. Setting it lets the third attempt get past
  // the point where the second stopped.
  ctx.credentials = std::make_pair(std::string("clientPass"), std::string("newPass"));
  ybrelonEapClientMsChapV2 m(&ctx);
  ASSERT_EQ(Failure(m, "E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=expired"), 0u);
  const auto r = Response(m);
  ASSERT_EQ(r.size(), 591u);
  EXPECT_EQ(r[5], 7);
  EXPECT_EQ(r[6], 8);  // the Failure's ID was the Response's: plus one
  // 4 header bytes, the 516-byte password block, the 16-byte encrypted hash, 16 of peer challenge,
  // 8 reserved, 24 of NT response and 2 of flags make 586; the 5 EAP bytes bring the packet to
  // 591.
  EXPECT_EQ(r[7] << 8 | r[8], 586);
  EXPECT_EQ(m.CurrentState(), ybrelonEapClientMsChapV2::kChangeSent);
  // The Success after the change is checked with the new hash.
  uint8_t hash[16], hash_hash[16], auth[20];
  ybNtPasswordHash("newPass", hash);
  kglMd4Digest(hash_hash, hash, 16);
  // The NT response lies behind the password block, encrypted hash, peer challenge and reserved
  // bytes; the peer challenge starts at 516 + 16 = 532. The authenticator challenge is now the C=
  // value of the Failure, no longer the one from the Challenge packet.
  radMschapUtility::GenerateAuthenticatorResponse(hash_hash, r.data() + 5 + 4 + 516 + 16 + 16 + 8, r.data() + 5 + 4 + 532,
                                                  Hex("00112233445566778899AABBCCDDEEFF").data(), "User", auth);
  const auto success = Text(3, 8, radMschapUtility::AuthenticatorResponseText(auth));
  EXPECT_EQ(m.ProcessRequest(success.data(), success.size()), 0u);
  EXPECT_EQ(m.GetFinalStatus(), 0x1000u);
}

TEST_F(MsChapFixture, PresetChallengesLeaveThePeerFieldZero) {
  ybrelonEapClientMsChapV2 m(&ctx);
  const auto auth = Hex("5B5D7C7D7B3F2F3E3C2C602132262628"), peer = Hex("21402324255E262A28295F2B3A337C7E");
  // The preset peer challenge goes into the NT response but not onto the wire, so the other side
  // must know it already. The expected response is the RFC 2759 value.
  m.PresetChallenges(auth.data(), peer.data());
  const auto c = Challenge();
  ASSERT_EQ(m.ProcessRequest(c.data(), c.size()), 0u);
  const auto r = Response(m);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 10, r.begin() + 26), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(ToHex(r.data() + 34, 24), "82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");
}

// ---- LEAP ----

struct LeapServer {
  uint8_t challenge[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  // Builds version 1, a zero byte, the count, that many bytes and a name. The code is a parameter
  // because the server sends both requests and responses in LEAP.
  std::vector<uint8_t> Packet(uint8_t code, uint8_t id, uint8_t type, const uint8_t* bytes, uint8_t count) {
    std::vector<uint8_t> data = {1, 0, count};
    data.insert(data.end(), bytes, bytes + count);
    data.insert(data.end(), {'u', 's', 'e', 'r'});
    return Request(id, type, data, code);
  }
};

TEST(LeapMethod, MutualChallengeAndSessionKey) {
  FakeContext ctx;
  ybrelonEapClientLeap m(&ctx);
  m.Initialize();
  LeapServer server;
  uint8_t keys[64] = {};
  // No session key exists until both sides have been verified.
  EXPECT_FALSE(m.GetKeyMaterial(keys));
  const auto challenge = server.Packet(kRequest, 5, kTypeLeap, server.challenge, 8);
  ASSERT_EQ(m.ProcessRequest(challenge.data(), challenge.size()), 0u);
  auto r = Response(m);
  uint8_t hash[16], expected[24];
  ybNtPasswordHash("secret", hash);
  radMschapUtility::ChallengeResponse(server.challenge, hash, expected);
  // 5 EAP bytes, version, zero and count, the 24-byte response and a four-letter name make 36.
  ASSERT_EQ(r.size(), 5u + 3 + 24 + 4);
  EXPECT_EQ(r[7], 24);
  EXPECT_EQ(std::memcmp(r.data() + 8, expected, 24), 0);
  // In LEAP this Success does not end the exchange: it prompts the client to challenge the server
  // in turn.
  const std::vector<uint8_t> success = {kSuccessCode, 6, 0, 4};
  ASSERT_EQ(m.ProcessRequest(success.data(), success.size()), 0u);
  r = Response(m);
  EXPECT_EQ(r[0], kRequest);
  EXPECT_EQ(r[1], 6);  // the client's challenge carries the Success's identifier
  EXPECT_EQ(r[7], 8);
  uint8_t client_challenge[8], hash_hash[16], answer[24];
  std::memcpy(client_challenge, r.data() + 8, 8);
  kglMd4Digest(hash_hash, hash, 16);
  // The server proves itself with the hash of the hash, while the client's own response used the
  // plain NT hash.
  radMschapUtility::ChallengeResponse(client_challenge, hash_hash, answer);
  // A response of another type is ignored and the method keeps waiting.
  const auto other = server.Packet(kResponse, 6, 99, answer, 24);
  ASSERT_EQ(m.ProcessRequest(other.data(), other.size()), 0u);
  EXPECT_EQ(m.CurrentState(), ybrelonEapClientLeap::kChallengeSent);
  const auto reply = server.Packet(kResponse, 6, kTypeLeap, answer, 24);
  // The method reports success to the context itself once the server's answer matches, and nothing
  // remains to be sent.
  ASSERT_EQ(m.ProcessRequest(reply.data(), reply.size()), 0u);
  EXPECT_EQ(ctx.successes, 1);
  EXPECT_TRUE(Response(m).empty());
  ASSERT_TRUE(m.GetKeyMaterial(keys));
  // The order of the 80 bytes matters: hash of the hash (16), client challenge (8), server's
  // answer (24), server challenge (8), client's response (24).
  std::vector<uint8_t> material(hash_hash, hash_hash + 16);
  material.insert(material.end(), client_challenge, client_challenge + 8);
  material.insert(material.end(), answer, answer + 24);
  material.insert(material.end(), server.challenge, server.challenge + 8);
  material.insert(material.end(), expected, expected + 24);
  uint8_t session_key[16];
  unsigned int n = 0;
  EVP_Digest(material.data(), material.size(), session_key, &n, EVP_md5(), nullptr);
  EXPECT_EQ(std::memcmp(keys, session_key, 16), 0);
}

TEST(LeapMethod, Refusals) {
  FakeContext ctx;
  LeapServer server;
  uint8_t sixteen[16] = {};
  // The rows are a challenge of 16 bytes in place of 8, a Response where a Request is due, a
  // packet that ends before the count, and a count of 200 with one byte behind it.
  struct Case {
    std::vector<uint8_t> packet;
    uint32_t status;
  } cases[] = {
      {server.Packet(kRequest, 1, kTypeLeap, sixteen, 16), 0x0C008000},
      {server.Packet(kResponse, 1, kTypeLeap, server.challenge, 8), 0x0C008000},
      {{kRequest, 1, 0, 7, kTypeLeap, 1, 0}, 0x0C005000},
      {{kRequest, 1, 0, 9, kTypeLeap, 1, 0, 200, 1}, 0x0C005000},
  };
  for (const auto& c : cases) {
    ybrelonEapClientLeap m(&ctx);
    m.Initialize();
    EXPECT_EQ(m.ProcessRequest(c.packet.data(), c.packet.size()), c.status);
    // Each refusal is final, so a new method is needed for every row.
    EXPECT_EQ(m.CurrentState(), ybrelonEapClientLeap::kFinished);
  }
  ybrelonEapClientLeap m(&ctx);
  m.Initialize();
  const auto challenge = server.Packet(kRequest, 5, kTypeLeap, server.challenge, 8);
  ASSERT_EQ(m.ProcessRequest(challenge.data(), challenge.size()), 0u);
  // A Failure after the client's answer means that the server rejected it, which has a status
  // apart from the malformed packets above.
  const std::vector<uint8_t> failure = {kFailure, 6, 0, 4};
  EXPECT_EQ(m.ProcessRequest(failure.data(), failure.size()), 0x0C00A000u);
}

}  // namespace
