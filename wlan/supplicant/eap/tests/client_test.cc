// The client context of one authentication: names derived from the identity, the password from
// the identity or the host (asked on every call while the identity has none), cached hashes,
// the password a change leaves, the factory and the status classes.
#include <gtest/gtest.h>

#include <cstring>

#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/methods.h"

namespace {

// These tests drive a real ybrelonClientInfo through a host observer that counts password prompts
// and answers from an optional the test can clear. A context is built over an Identity, checked,
// and given back with Release; the name checks build a new one after each change to the identity.
// The password test depends on its order, since the prompt count and the changed password carry
// over from one step to the next.
struct Observer : ybrelonClientInfoObserver {
  int password_prompts = 0;
  std::optional<std::string> answer = "fromhost";
  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  std::optional<ybSecureString> PromptPassword(size_t size) override {
    ++password_prompts;
    EXPECT_EQ(size, 514u);
    if (!answer) return std::nullopt;
    return ybSecureString(*answer);
  }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view) override { return std::nullopt; }
  std::optional<ybSecureString> PromptTokenCode() override { return std::nullopt; }
  bool PromptCredentialPair(std::string_view, ybSecureString& a, ybSecureString& b) override {
    a.Assign("old");
    b.Assign("changed");
    return true;
  }
  void SimNotificationCode(uint32_t) override {}
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>&) override { return 8; }
  void DeclareSuccess() override {}
};

// Holds the identity's reference until the test ends, after the contexts, which the tests release
// by hand.
struct Identity {
  Identity() : p(new ybrelonSuppIdentity(nullptr)) {}
  ~Identity() { p->Release(); }
  ybrelonSuppIdentity* p;
};

TEST(ClientInfo, NamesFromTheIdentity) {
  Identity id;
  id.p->user_name = "alice@example.org";
  Observer observer;
  {
    auto* info = new ybrelonClientInfo(&observer, 0, id.p);
    EXPECT_EQ(info->GetUserName(), "alice@example.org");
    EXPECT_EQ(info->GetChallengeName(), "alice");
    EXPECT_EQ(info->GetWindowsName(), "alice");
    info->Release();
  }
  // With alternate_name set, user_name no longer counts here: the challenge name is the whole
  // CORP\bob, and the Windows name is what follows the backslash, bob.
  id.p->alternate_name = "CORP\\bob";
  id.p->user_name = "plain";
  auto* info = new ybrelonClientInfo(&observer, 0, id.p);
  EXPECT_EQ(info->GetChallengeName(), "CORP\\bob");
  EXPECT_EQ(info->GetWindowsName(), "bob");
  info->Release();
  // An explicit windows_name wins over the bob that alternate_name, still set, would give.
  id.p->windows_name = "W";
  info = new ybrelonClientInfo(&observer, 0, id.p);
  EXPECT_EQ(info->GetWindowsName(), "W");
  info->Release();
}

TEST(ClientInfo, PasswordFromTheHostAndCachedHashes) {
  Identity id;
  Observer observer;
  auto* info = new ybrelonClientInfo(&observer, 0, id.p);
  EXPECT_FALSE(info->IsPasswordSaved());
  ASSERT_NE(info->GetPassword(), nullptr);
  EXPECT_EQ(info->GetPassword()->View(), "fromhost");
  EXPECT_EQ(observer.password_prompts, 2);  // asked again on every call
  uint8_t nt[16], again[16], expected[16];
  ASSERT_TRUE(info->GetNtHash(nt));
  ASSERT_TRUE(info->GetNtHash(again));
  EXPECT_EQ(observer.password_prompts, 3);  // the hash comes from its cache the second time
  ybNtPasswordHash("fromhost", expected);
  EXPECT_EQ(std::memcmp(nt, expected, 16), 0);
  uint8_t lm[16];
  ASSERT_TRUE(info->GetLmHash(lm));
  ybSecureString first, second;
  ASSERT_TRUE(info->PromptCredentials("expired", first, second));
  // Taken as a baseline after the change, so the equal count below shows that neither the password
  // nor its hash asked the host again.
  const int prompts = observer.password_prompts;
  EXPECT_EQ(info->GetPassword()->View(), "changed");
  // The hash cached from "fromhost" must not outlive the change: the same call now has to give the
  // hash of "changed".
  ASSERT_TRUE(info->GetNtHash(nt));
  ybNtPasswordHash("changed", expected);
  EXPECT_EQ(std::memcmp(nt, expected, 16), 0);
  EXPECT_EQ(observer.password_prompts, prompts);
  info->Release();

  // A fresh context has no changed password or cached hash to fall back on, so the host's missing
  // answer comes through as a null password and a failed hash.
  observer.answer.reset();
  info = new ybrelonClientInfo(&observer, 0, id.p);
  EXPECT_EQ(info->GetPassword(), nullptr);
  EXPECT_FALSE(info->GetNtHash(nt));
  info->Release();
}

TEST(ClientInfo, FactoryAndStatusClasses) {
  Identity id;
  Observer observer;
  auto* info = new ybrelonClientInfo(&observer, 0, id.p);
  const bool yes = true;
  struct Case {
    uint8_t type;
    const char* name;
  } cases[] = {{4, "EAP-MD5Challenge"}, {6, "EAP-TokenCard"}, {13, "EAP-TLS"}, {17, "EAP-LEAP"}, {21, "EAP-TTLS"}, {25, "EAP-PEAP"},
                 {26, "EAP-MS-CHAP-V2"}, {43, "EAP-FAST"}, {18, "EAP-SIM"}, {23, "EAP-AKA"}};
  for (const auto& c : cases) {
    auto method = info->CreateEapClient(c.type, &yes);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->GetName(), c.name);
  }
  for (uint8_t type : {1, 2, 3, 5, 255}) EXPECT_EQ(info->CreateEapClient(type, nullptr), nullptr);
  info->Release();
  // The high digits alone do not make a failure: 0x2001000 passes like 0x1000, while 0x2011000,
  // larger by just 0x10000, does not.
  EXPECT_TRUE(eap::IsSuccess(0x1000));
  EXPECT_TRUE(eap::IsSuccess(0x2001000));
  EXPECT_FALSE(eap::IsSuccess(0x2011000));
}

}  // namespace
