// The 802.1X port object: the PAE timing table driven by elapsed milliseconds, the EAP side's
// classification, the Nak walk, identity responses, retransmissions, notifications, conclusions
// reaching the status record, and bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"
#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/eap/supp_auth.h"

using namespace eap;

namespace {

// Drives a port by hand: tests pass in EAP packets or elapsed milliseconds, call Step, and then
// read the machine's state and what this observer collected. No clock runs, so a timer fires only
// when a test passes its time in. Frames and statuses pile up over a test, which is why many
// checks compare counts or look at the last entry. The PortRecords tests put ybPortRecordOwner in
// the observer's place and check the numbered records that it passes to a host's callback.
struct Owner : ybrelonSuppAuthObserver {
  // Whole EAPOL frames, with their 4-byte header.
  std::vector<std::vector<uint8_t>> frames;
  std::vector<ybrelonSuppAuthStatus> statuses;
  int exhausted = 0, started = 0, succeeded = 0;
  std::vector<uint32_t> failed;
  std::optional<std::string> password;
  int password_prompts = 0;

  void StatusChanged(const ybrelonSuppAuthStatus& s) override { statuses.push_back(s); }
  void TransmitEapol(const uint8_t* f, size_t n) override { frames.emplace_back(f, f + n); }
  std::optional<ybSecureString> RequestString(size_t) override {
    ++password_prompts;
    if (!password) return std::nullopt;
    return ybSecureString(*password);
  }
  // The GTC tests get their response text from here.
  std::optional<ybSecureString> RequestResponseData(std::string_view) override { return ybSecureString("answer"); }
  std::optional<ybSecureString> RequestTokenCode() override { return std::nullopt; }
  bool RequestCredentials(std::string_view, ybSecureString&, ybSecureString&) override { return false; }
  std::optional<uint32_t> ValidateServerCertificate(ybrelonSuppContext*, const std::vector<std::vector<uint8_t>>&) override {
    return std::nullopt;
  }
  void AuthenticationStarted() override { ++started; }
  void StartsExhausted() override { ++exhausted; }
  void AuthenticationSucceeded() override { ++succeeded; }
  void AuthenticationFailed(uint32_t code) override { failed.push_back(code); }

  // A Start is a bare 4-byte header with 1 as its second byte. The size test keeps EAP frames out
  // and the type test keeps out the Logoff frame {1, 2, 0, 0}.
  int Starts() const {
    int n = 0;
    for (const auto& f : frames) n += f.size() == 4 && f[1] == 1;
    return n;
  }
  // Drops the EAPOL header so that the result compares directly with Eap(). At least one frame
  // must have been sent, since back() on an empty vector is undefined.
  std::vector<uint8_t> LastEap() const {
    const auto& f = frames.back();
    return std::vector<uint8_t>(f.begin() + 4, f.end());
  }
};

// The default type of -1 leaves out the type byte, as Success and Failure need.
std::vector<uint8_t> Eap(uint8_t code, uint8_t id, int type = -1, std::vector<uint8_t> data = {}) {
  PacketBuilder b;
  b.Start(code, id, type);
  b.Append(data.data(), data.size());
  return b.Finish();
}

struct PortTest : ::testing::Test {
  void SetUp() override {
    // No context is given: the methods that run in these tests, MD5 and GTC, use no TLS.
    identity = new ybrelonSuppIdentity(nullptr);
    identity->user_name = "alice@example.org";
    identity->password.Assign("wonderland");
    identity->password_state = ybrelonSuppIdentity::kPasswordGiven;
    identity->methods.outer.allowed_eap_types = {4};
    port.SetIdentity(identity);
  }
  // Gives up the fixture's own reference; port is a member and is destroyed after this.
  void TearDown() override { identity->Release(); }
  // Step follows at once, so the assertions see the state after the packet has been dealt with.
  void Receive(const std::vector<uint8_t>& packet) {
    port.ReceiveEap(packet.data(), packet.size());
    port.Step();
  }
  // The whole time is passed in one call, so tests that cross several deadlines call this once per
  // deadline.
  void Elapse(uint32_t ms) {
    port.ElapseTimers(ms);
    port.Step();
  }
  uint32_t State() const { return port.Machine().state; }

  Owner owner;
  // Declared after owner, whose address it holds: members are destroyed in reverse, so the
  // observer outlives the port.
  ybrelonSuppAuth port{&owner};
  ybrelonSuppIdentity* identity = nullptr;
};

// With the default constants, Starts go out at 2000, 32000 and 62000 ms. The expiry at 92000
// reports exhaustion instead of sending, and at 122000 the Starts begin again, all without leaving
// CONNECTING. Stepping to one millisecond before a deadline and then over it pins the exact value.
TEST_F(PortTest, StartTimingExhaustionAndNextDeadline) {
  port.SetPortEnabled(true);
  EXPECT_EQ(State(), kPaeConnecting);
  ASSERT_EQ(owner.statuses.size(), 2u);
  EXPECT_EQ(owner.statuses[0].state, kPaeDisconnected);
  EXPECT_EQ(owner.Starts(), 0);
  // Seeded with the largest value, so 2000 can only have come from the port.
  uint32_t next = 0xFFFFFFFF;
  port.GetNextTimeout(&next);
  EXPECT_EQ(next, 2000u);
  Elapse(1999);
  EXPECT_EQ(owner.Starts(), 0);
  Elapse(1);
  EXPECT_EQ(owner.Starts(), 1);
  EXPECT_EQ(owner.frames.back(), (std::vector<uint8_t>{1, 1, 0, 0}));
  Elapse(29999);
  EXPECT_EQ(owner.Starts(), 1);
  Elapse(1);
  EXPECT_EQ(owner.Starts(), 2);
  Elapse(30000);
  EXPECT_EQ(owner.Starts(), 3);
  Elapse(30000);
  EXPECT_EQ(owner.exhausted, 1);
  EXPECT_EQ(owner.Starts(), 3);
  Elapse(29999);
  EXPECT_EQ(owner.Starts(), 3);
  Elapse(1);
  EXPECT_EQ(owner.Starts(), 4);
  EXPECT_EQ(State(), kPaeConnecting);
}

TEST_F(PortTest, OpenAfterMaxStart) {
  ybPaeConstants c;
  c.open_after_max_start = true;
  port.SetConstants(c);
  port.SetPortEnabled(true);
  // The same 92000 ms as in the exhaustion test: three Starts pass unanswered and the fourth
  // expiry opens the port instead of reporting exhaustion.
  for (uint32_t ms : {2000u, 30000u, 30000u, 30000u}) Elapse(ms);
  EXPECT_EQ(State(), kPaeAuthenticated);
  EXPECT_EQ(owner.exhausted, 0);
  const auto& s = owner.statuses.back();
  EXPECT_EQ(s.state, kPaeAuthenticated);
  EXPECT_TRUE(s.authorized);
  // Tells this opening from a real authentication, which also sets authorized and reports success.
  EXPECT_TRUE(s.no_authenticator);
  EXPECT_EQ(owner.succeeded, 1);
}

TEST_F(PortTest, Md5AuthenticationSucceeds) {
  port.SetPortEnabled(true);
  // The identity request holds a zero byte, then the hints, then another zero. The hints can be
  // looked up by name, and the status text shows them without either zero.
  Receive(Eap(kRequest, 1, kTypeIdentity, {0, 'n', 'e', 't', 'w', 'o', 'r', 'k', 'i', 'd', '=', 'a', ',', 'n', 'a',
                                           's', 'i', 'd', '=', 'b', 0}));
  EXPECT_EQ(State(), kPaeAcquired);
  EXPECT_EQ(owner.started, 1);
  EXPECT_EQ(owner.LastEap(), Eap(kResponse, 1, kTypeIdentity, {'a', 'l', 'i', 'c', 'e', '@', 'e', 'x', 'a', 'm', 'p',
                                                               'l', 'e', '.', 'o', 'r', 'g'}));
  std::string hint;
  EXPECT_TRUE(port.GetIdentityHint("nasid", &hint));
  EXPECT_EQ(hint, "b");
  // Hint names are matched with regard to case.
  EXPECT_FALSE(port.GetIdentityHint("NASID", &hint));
  Receive(Eap(kRequest, 2, kTypeMd5, {4, 1, 2, 3, 4}));
  EXPECT_EQ(State(), kPaeAuthenticating);
  // Four header bytes, the type, the digest size and 16 digest bytes, with no name after them.
  EXPECT_EQ(owner.LastEap().size(), 22u);
  uint8_t type = 0;
  EXPECT_TRUE(port.GetCurrentEapType(&type));
  EXPECT_EQ(type, kTypeMd5);
  Receive(Eap(kSuccessCode, 2));
  EXPECT_EQ(State(), kPaeAuthenticated);
  const auto& s = owner.statuses.back();
  EXPECT_TRUE(s.authorized);
  EXPECT_EQ(s.status_code, 0x1000u);
  EXPECT_EQ(s.method_description, "EAP-MD5Challenge");
  EXPECT_EQ(s.identity_request_text, "networkid=a,nasid=b");
  // No TLS method ran, so there is no suite to report.
  EXPECT_EQ(s.cipher_suite, -1);
  uint8_t keys[64];
  bool short_key = true;
  EXPECT_FALSE(port.GetMasterKeys(keys, &short_key));  // MD5 derives none
}

// The server keeps offering a type that is not allowed. Each Nak names a single type, in the order
// of the allowed list, so two types give two Naks; the third request finds the list used up and
// goes unanswered.
TEST_F(PortTest, NakWalkEndsInExhaustion) {
  identity->methods.outer.allowed_eap_types = {25, 13};
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  Receive(Eap(kRequest, 2, kTypeMd5, {1, 9}));
  EXPECT_EQ(owner.LastEap(), Eap(kResponse, 2, kTypeNak, {25}));
  Receive(Eap(kRequest, 3, kTypeMd5, {1, 9}));
  EXPECT_EQ(owner.LastEap(), Eap(kResponse, 3, kTypeNak, {13}));
  const size_t sent = owner.frames.size();
  Receive(Eap(kRequest, 4, kTypeMd5, {1, 9}));
  // No frame goes out for the third offer; the port moves to HELD by itself.
  EXPECT_EQ(owner.frames.size(), sent);
  EXPECT_EQ(State(), kPaeHeld);
  EXPECT_EQ(owner.statuses.back().status_code, 0x700D000u);
  ASSERT_EQ(owner.failed.size(), 1u);
  EXPECT_EQ(owner.failed[0], 0x700D000u);
}

// A configured anonymous identity is sent as it stands. Without one, the real name is replaced by
// "anonymous" when 21 is the only allowed type, but sent openly once 25 is allowed beside it.
TEST_F(PortTest, IdentityResponseRules) {
  struct Case {
    std::vector<uint32_t> types;
    std::string anonymous, expected;
  } cases[] = {{{21}, "", "anonymous"}, {{21, 25}, "", "alice@example.org"}, {{21}, "outer@x", "outer@x"}};
  for (const auto& c : cases) {
    identity->methods.outer.allowed_eap_types = c.types;
    identity->anonymous_identity = c.anonymous;
    owner.frames.clear();
    port.SetPortEnabled(true);
    Receive(Eap(kRequest, 7, kTypeIdentity));
    const auto response = owner.LastEap();
    EXPECT_EQ(std::string(response.begin() + 5, response.end()), c.expected);
    // Disabling the port ends the session, so the next case starts from a fresh enable.
    port.SetPortEnabled(false);
  }
  identity->user_name.clear();
  identity->methods.outer.allowed_eap_types = {4};
  identity->anonymous_identity.clear();
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 8, kTypeIdentity));
  // With no name at all the request is still answered, with a header and type but no data.
  EXPECT_EQ(owner.LastEap().size(), 5u);
}

TEST_F(PortTest, RetransmissionsAreNotAnsweredAgain) {
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  identity->methods.outer.allowed_eap_types = {6};
  const auto gtc = Eap(kRequest, 2, kTypeGtc, {'?'});
  Receive(gtc);
  Receive(Eap(kRequest, 1, kTypeIdentity));  // a new identity request renews the session
  Receive(gtc);
  // Counted after the renewed session has had its first copy of the request, so the next identical
  // one is a plain retransmission.
  const size_t sent = owner.frames.size();
  Receive(gtc);
  EXPECT_EQ(owner.frames.size(), sent);
  Receive(Eap(kRequest, 2, kTypeGtc, {'!'}));  // same identifier, other bytes: answered
  // A retransmission is told by its bytes and not by the identifier alone; otherwise this changed
  // request would be lost.
  EXPECT_EQ(owner.frames.size(), sent + 1);
}

// Before an identity request a Success is ignored, since it must not open the port, while a
// Failure does lead to HELD. No authentication had started, so the observer gets the status but no
// failure report.
TEST_F(PortTest, SuccessAndFailureBeforeAnyIdentityRequest) {
  port.SetPortEnabled(true);
  Receive(Eap(kSuccessCode, 1));
  EXPECT_EQ(State(), kPaeConnecting);
  Receive(Eap(kFailure, 1));
  EXPECT_EQ(State(), kPaeHeld);
  EXPECT_EQ(owner.statuses.back().status_code, 0x6000u);
  EXPECT_TRUE(owner.failed.empty());
  // HELD lasts 60000 ms, checked one millisecond short and then exactly.
  Elapse(59999);
  EXPECT_EQ(State(), kPaeHeld);
  Elapse(1);
  EXPECT_EQ(State(), kPaeConnecting);
  EXPECT_EQ(owner.Starts(), 1);  // HELD leads straight to an EAPOL-Start
}

TEST_F(PortTest, IdentityRequestInHeldAndFailureAfterMethod) {
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  Receive(Eap(kRequest, 2, kTypeMd5, {4, 1, 2, 3, 4}));
  Receive(Eap(kFailure, 2));
  EXPECT_EQ(State(), kPaeHeld);
  // A method that completed but was rejected by the server reports 0xA000.
  EXPECT_EQ(owner.statuses.back().status_code, 0xA000u);
  EXPECT_EQ(owner.statuses.back().method_description, "EAP-MD5Challenge");
  // An identity request ends HELD at once, without waiting for the 60000 ms to pass.
  Receive(Eap(kRequest, 3, kTypeIdentity));
  EXPECT_EQ(State(), kPaeAcquired);
}

// A Success straight after the identity exchange must not open the port, as the client has proved
// nothing and checked nothing.
TEST_F(PortTest, SuccessWithoutAWorkingMethodEndsInHeld) {
  identity->password.Clear();
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  Receive(Eap(kSuccessCode, 1));  // no method ran
  EXPECT_EQ(State(), kPaeHeld);
  EXPECT_FALSE(port.Machine().suppStatus);
  // Goes through the whole history, because the last status alone would hide a brief pass through
  // AUTHENTICATED.
  for (const auto& s : owner.statuses) EXPECT_NE(s.state, kPaeAuthenticated);
  // "No method ran" (0x7004000) is of the not-completed class, which HELD reports as 0xA000.
  EXPECT_EQ(owner.statuses.back().status_code, 0xA000u);
}

// The failure shows up at the identity request, not when the port is enabled, and has the same
// code as an early EAP-Failure.
TEST_F(PortTest, NoIdentityObjectFailsTheAuthentication) {
  port.SetIdentity(nullptr);
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  EXPECT_EQ(State(), kPaeHeld);
  EXPECT_EQ(owner.statuses.back().status_code, 0x6000u);
}

// A notification is answered with its type alone and does not disturb the exchange. The texts are
// kept, joined with a newline, and appear in the status that concludes it.
TEST_F(PortTest, NotificationsAreAnsweredAndCarried) {
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  Receive(Eap(kRequest, 2, kTypeNotification, {'h', 'i'}));
  EXPECT_EQ(owner.LastEap(), Eap(kResponse, 2, kTypeNotification));
  Receive(Eap(kRequest, 3, kTypeNotification, {'t', 'h', 'e', 'r', 'e'}));
  Receive(Eap(kRequest, 4, kTypeMd5, {4, 1, 2, 3, 4}));
  Receive(Eap(kSuccessCode, 4));
  EXPECT_EQ(owner.statuses.back().notification_text, "hi\nthere");
}

TEST_F(PortTest, SimNotificationCodesBecomeText) {
  // The codes arrive before the port is enabled, so their texts must survive the enabling until a
  // status carries them. A code without a text of its own, like 7 here, is shown by number.
  port.SimNotificationCode(1026);
  port.SimNotificationCode(1031);
  port.SimNotificationCode(7);
  port.SetPortEnabled(true);
  Receive(Eap(kFailure, 1));
  EXPECT_EQ(owner.statuses.back().notification_text,
            "User has been temporarily denied access to the requested service\n"
            "User has not subscribed to the requested service\nUnknown EAP-SIM notification code 7 received");
}

TEST_F(PortTest, ReauthenticateAndLogoff) {
  port.SetPortEnabled(true);
  Elapse(2000);
  // After the Start at 2000 ms the next one would be 30000 ms away; Reauthenticate brings the
  // deadline down to 1000.
  port.Reauthenticate();
  uint32_t next = 0xFFFFFFFF;
  port.GetNextTimeout(&next);
  EXPECT_EQ(next, 1000u);
  port.SetUserLogoff(true);
  EXPECT_EQ(State(), kPaeLogoff);
  // Logoff is announced to the authenticator with EAPOL type 2; clearing the flag below goes back
  // to CONNECTING.
  EXPECT_EQ(owner.frames.back(), (std::vector<uint8_t>{1, 2, 0, 0}));
  port.SetUserLogoff(false);
  EXPECT_EQ(State(), kPaeConnecting);
}

TEST_F(PortTest, BadInputIsDiscarded) {
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  const size_t sent = owner.frames.size(), reports = owner.statuses.size();
  // In order: empty, one byte, a cut header, a length of 40 over 6 bytes, a Request without a
  // type, an unknown code, a Response, which a client does not accept, and a length of 0xFFFF.
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {1}, {1, 2, 0}, {1, 2, 0, 40, 4, 1}, {1, 2, 0, 4}, {9, 2, 0, 4}, {2, 2, 0, 4}, {1, 2, 0xFF, 0xFF, 4},
  };
  for (const auto& p : bad) Receive(p);
  EXPECT_EQ(owner.frames.size(), sent);
  // Even a repeated status would show here, so discarded input must leave no sign for the
  // observer.
  EXPECT_EQ(owner.statuses.size(), reports);
  EXPECT_EQ(State(), kPaeAcquired);
}

TEST_F(PortTest, ResponsesAbove1400BytesAreNeverSent) {
  identity->methods.outer.allowed_eap_types = {6};
  port.SetPortEnabled(true);
  Receive(Eap(kRequest, 1, kTypeIdentity));
  struct BigAnswer : Owner {
    std::optional<ybSecureString> RequestResponseData(std::string_view) override {
      return ybSecureString(std::string(1396, 'x'));  // 5 + 1396 = 1401 bytes
    }
  };
  const size_t sent = owner.frames.size();
  BigAnswer big;
  // A second port is needed because the observer is fixed at construction. Both ports share the
  // identity, and the last check makes sure that nothing reached the first port's observer.
  ybrelonSuppAuth other(&big);
  other.SetIdentity(identity);
  other.SetPortEnabled(true);
  // The temporary packet is gone before Step runs, so ReceiveEap has to take what it needs during
  // the call. 5 is the size of an identity request without data.
  other.ReceiveEap(Eap(kRequest, 1, kTypeIdentity).data(), 5);
  other.Step();
  const auto gtc = Eap(kRequest, 2, kTypeGtc, {'?'});
  other.ReceiveEap(gtc.data(), gtc.size());
  other.Step();
  EXPECT_EQ(big.frames.size(), 1u);  // the identity response only
  EXPECT_EQ(other.Machine().state, kPaeHeld);
  // The mask drops the top byte and the low 12 bits, leaving the middle digits that give the class
  // of the failure.
  EXPECT_EQ(big.statuses.back().status_code & 0xFFF000, 0x7000u);
  EXPECT_EQ(owner.frames.size(), sent);
}

// ---- the records a host sees ----

struct Recorded {
  // Copies, because a record is only looked at during its callback. Pointers inside a copy must
  // not be followed later.
  std::vector<std::vector<uint8_t>> records;
  // When false, the password record is stored but left unanswered.
  bool answer_password = true;
};

void RecordCallback(uintptr_t context, YbSuppCallbackRecord* record) {
  auto* r = reinterpret_cast<Recorded*>(context);
  // The record gives its own size, which differs by type, so the copy takes in the fields after
  // the common header.
  r->records.emplace_back(reinterpret_cast<uint8_t*>(record), reinterpret_cast<uint8_t*>(record) + record->length);
  if (record->type == 11 && r->answer_password) {
    auto* s = reinterpret_cast<YbRecordString*>(record);
    // Written into the live record, not the copy, as that is where the caller looks for the
    // answer. This code does not free the string.
    s->answer = strdup("wonderland");
  }
  if (record->type == 2) {
    auto* s = reinterpret_cast<YbRecordStatus*>(record);
    if (s->method_description != nullptr) {
      // Saves the text behind the copied record while the pointer is still valid. 16 is the length
      // of "EAP-MD5Challenge", the one description this test produces.
      r->records.back().insert(r->records.back().end(), static_cast<const char*>(s->method_description),
                               static_cast<const char*>(s->method_description) + 16);
    }
  }
}

TEST(PortRecords, StatusTransmitAndPasswordRecords) {
  Recorded recorded;
  // The third value comes back in each record as header.object, checked at the end.
  ybPortRecordOwner owner({&RecordCallback, reinterpret_cast<uintptr_t>(&recorded), &recorded, false});
  ybrelonSuppAuth port(&owner);
  auto* identity = new ybrelonSuppIdentity(nullptr);
  identity->user_name = "bob";
  identity->methods.outer.allowed_eap_types = {4};
  port.SetIdentity(identity);
  // The port goes on using the identity after this, so it holds a reference of its own.
  identity->Release();
  port.SetPortEnabled(true);
  const auto id = Eap(kRequest, 1, kTypeIdentity);
  port.ReceiveEap(id.data(), id.size());
  port.Step();
  const auto md5 = Eap(kRequest, 2, kTypeMd5, {4, 1, 2, 3, 4});
  port.ReceiveEap(md5.data(), md5.size());
  port.Step();
  const auto success = Eap(kSuccessCode, 2);
  port.ReceiveEap(success.data(), success.size());
  port.Step();
  std::vector<uint32_t> types;
  // The copies start with the common header, so the type can be read whatever the record is. The
  // identity has no password, which is why a type 11 record appears among them.
  for (const auto& r : recorded.records) types.push_back(reinterpret_cast<const YbSuppCallbackRecord*>(r.data())->type);
  // DISCONNECTED, CONNECTING, started, ACQUIRED, identity out, AUTHENTICATING, password asked,
  // MD5 out, AUTHENTICATED.
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 2, 15, 2, 8, 2, 11, 8, 2}));
  const auto* last = reinterpret_cast<const YbRecordStatus*>(recorded.records.back().data());
  // The length covers the structure only; the 16 characters added by the callback come after it.
  EXPECT_EQ(last->header.length, sizeof(YbRecordStatus));
  EXPECT_EQ(last->state, 7u);
  EXPECT_EQ(last->authorized, 1u);
  EXPECT_EQ(last->status_code, 0x1000u);
  EXPECT_EQ(last->header.object, &recorded);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recorded.records.back().data()) + sizeof(YbRecordStatus), 16),
            "EAP-MD5Challenge");
}

// With a pre-authentication address every question and report goes out under its second number
// with the address in the header; without one, under the first.
TEST(PortRecords, PreauthenticationNumbersAndAddress) {
  // Serves as the pre-authentication address and also as the 6 bytes handed to TransmitEapol.
  const uint8_t target[6] = {0x02, 0, 0, 0, 0x0A, 0x07};
  struct Seen {
    std::vector<uint32_t> types;
    std::vector<const uint8_t*> addresses;
  } seen;
  // Captures nothing, so that it converts to a plain function pointer; its state comes in through
  // the context number.
  auto callback = [](uintptr_t context, YbSuppCallbackRecord* record) {
    auto* s = reinterpret_cast<Seen*>(context);
    s->types.push_back(record->type);
    s->addresses.push_back(record->preauth_address);
  };
  for (const uint8_t* address : {static_cast<const uint8_t*>(nullptr), target}) {
    seen = {};
    ybPortRecordOwner owner({callback, reinterpret_cast<uintptr_t>(&seen), nullptr, false});
    owner.SetPreauthAddress(address);
    // The 15 calls from here on each cause one record, in the order of the two lists below, so a
    // new call needs an entry at the same place in both. RequestString, the fourth, is 11 without
    // an address and 27 with one.
    owner.StatusChanged({});
    owner.TransmitEapol(target, 6);
    owner.AuthenticationStarted();
    owner.RequestString(16);
    ybSecureString user, password;
    owner.RequestCredentials("prompt", user, password);
    owner.RequestResponseData("prompt");
    owner.ValidateServerCertificate(nullptr, {});
    uint32_t status = 0;
    owner.GetSimIdentity(18, 1, &status);
    std::vector<uint8_t> out;
    owner.RunSimAlgorithm(18, {}, out, &status);
    owner.GetSimReauthRecord(18, out, &status);
    owner.StoreSimIdentity(18, 2, nullptr);
    owner.StoreSimReauthRecord(18, {});
    owner.StoreNewPac("u", "i", {}, {}, 0);
    owner.LookUpPac("u", "i", {}, out);
    owner.ReportPacResult(0, "u", "i", {}, {});
    const std::vector<uint32_t> plain = {2, 8, 15, 11, 12, 13, 14, 32, 33, 34, 35, 36, 37, 38, 39};
    const std::vector<uint32_t> preauth = {24, 25, 26, 27, 28, 29, 30, 40, 41, 42, 43, 44, 45, 46, 47};
    EXPECT_EQ(seen.types, address == nullptr ? plain : preauth);
    // Compares pointers, not bytes: the record must carry the very address that was set, or null.
    for (const uint8_t* a : seen.addresses) EXPECT_EQ(a, address);
  }
}

TEST(PortRecords, NoCallbackMeansUnansweredAndChainsAreNotTrusted) {
  Recorded recorded;
  recorded.answer_password = false;
  ybPortRecordOwner silent({nullptr, 0, nullptr, false});
  EXPECT_FALSE(silent.RequestString(514));
  // Tests for an empty optional, which is not the same as a verdict of 0: that would accept the
  // chain.
  EXPECT_FALSE(silent.ValidateServerCertificate(nullptr, {}));
  ybPortRecordOwner ignoring({&RecordCallback, reinterpret_cast<uintptr_t>(&recorded), nullptr, false});
  EXPECT_FALSE(ignoring.RequestString(514));  // called, left empty
  // A callback that leaves the chain unanswered yields 8, a refusal, while an unanswered password
  // stays empty.
  EXPECT_EQ(ignoring.ValidateServerCertificate(nullptr, {}), 8u);
  // The port's relay: no identity or context is 8 too.
  Owner owner;
  ybrelonSuppAuth port(&owner);
  EXPECT_EQ(port.ValidateServerChain({}), 8u);
}

}  // namespace
