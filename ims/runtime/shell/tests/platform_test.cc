/*
 * Tests how the shell turns names and modem answers into addresses, and how it passes connection
 * and coverage changes on to the engine's callbacks. The fixture puts a scripted resolver and a
 * recording sleep into the Services that Network and Platform are built from, so no real lookup or
 * wait takes place. A test fills in the script first, makes the call, then checks the result, the
 * lookups asked for and the captured log. Where the modem matters, FakeRil answers the commands of
 * a real RILCtrl and raises its notifications.
 */
#include "ims/runtime/shell/platform.h"

#include <gtest/gtest.h>

#include <map>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/tests/fakes.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"

namespace ims::shell {
namespace {

using testing::Answer;
using testing::FakeRil;

// Each part is one byte, and a shorter text fills the low end: "1.2.3" gives 0x00010203, where
// inet_aton would give 0x01020003. "0001.1.1.1" is refused although its first part has the value
// 1.
TEST(DottedIPv4, Table) {
  struct Case {
    const char* text;
    std::optional<uint32_t> address;
  };
  const Case cases[] = {
      {"10.1.2.3", 0x0A010203},   {"255.255.255.255", 0xFFFFFFFF}, {"1.2.3", 0x00010203},
      {"7", 7},                   {"0.0.0.0", 0},                  {"256.1.1.1", std::nullopt},
      {"1.2.3.256", std::nullopt}, {"1..2.3", std::nullopt},       {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},         {"1.2.3.", std::nullopt},        {".1.2.3", std::nullopt},
      {"1.2.a.3", std::nullopt},  {"0001.1.1.1", std::nullopt},    {"host.example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDottedIPv4(c.text), c.address) << c.text;
  EXPECT_EQ(FormatIPv4(0x0A010203), "10.1.2.3");
}

// Plays back answers stored under "server name", with one space between the two. Lookups take
// entries from the front, but the last one stays and repeats: a script {A, B} answers A, B, B and
// so on.
class ScriptedResolver : public NameResolver {
 public:
  bool GetDnsServers(std::vector<std::string>* out, uint32_t* error) override {
    // An empty server list stands for a failed query.
    if (servers.empty()) {
      *error = 0x6F;
      return false;
    }
    *out = servers;
    return true;
  }
  int Resolve(const std::string& server, const std::string& name,
              std::vector<uint32_t>* addresses) override {
    // Recorded before the script is consulted, so lookups that fail are counted too.
    asked.push_back(server + " " + name);
    // Indexing creates an empty script for an unknown key, which the next line reports as not
    // found.
    auto& script = answers[server + " " + name];
    if (script.empty()) return WSAHOST_NOT_FOUND;
    // The pair is copied out, because the erase below would leave references into the vector
    // invalid.
    auto [error, found] = script.front();
    if (script.size() > 1) script.erase(script.begin());
    *addresses = found;
    return error;
  }
  std::string LocalHostName() override { return "phone"; }
  std::vector<uint32_t> LocalAddresses() override { return local; }

  std::vector<std::string> servers = {"127.0.0.1"};
  std::map<std::string, std::vector<std::pair<int, std::vector<uint32_t>>>> answers;
  std::vector<std::string> asked;
  std::vector<uint32_t> local;
};

// RecordSleep is a plain function with no object behind it, so the waits are kept in a global that
// SetUp clears. It returns at once, which keeps the retry tests fast.
std::vector<uint32_t> g_sleeps;
void RecordSleep(uint32_t ms) { g_sleeps.push_back(ms); }

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogEnabled(1);
    g_sleeps.clear();
    services_.resolver = &resolver_;
    services_.sleep = &RecordSleep;
  }
  void TearDown() override {
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
  // Members are destroyed in reverse order: the device goes last, and services_ goes before the
  // resolver it points to.
  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  ScriptedResolver resolver_;
  Services services_;
};

TEST_F(PlatformTest, DottedNameNeedsNoResolution) {
  Network network(services_);
  std::string name = "192.0.2.7";
  EXPECT_EQ(network.GetHostIP(&name), S_OK);
  EXPECT_EQ(name, "192.0.2.7");
  EXPECT_TRUE(resolver_.asked.empty());
  std::string empty;
  EXPECT_EQ(network.GetHostIP(&empty), E_FAIL);
}

TEST_F(PlatformTest, TryAgainThreeTimesThenSuccess) {
  // Three refusals, each followed by a 500 ms wait, then the fourth lookup gives 0xC0000201, which
  // is 192.0.2.1.
  resolver_.answers["127.0.0.1 pcscf.example"] = {
      {WSATRY_AGAIN, {}}, {WSATRY_AGAIN, {}}, {WSATRY_AGAIN, {}}, {0, {0xC0000201}}};
  Network network(services_);
  std::string name = "pcscf.example";
  EXPECT_EQ(network.GetHostIP(&name), S_OK);
  EXPECT_EQ(name, "192.0.2.1");
  EXPECT_EQ(g_sleeps, std::vector<uint32_t>({500, 500, 500}));
}

TEST_F(PlatformTest, FourTryAgainsFailAndEmptyTheName) {
  // A single entry is never used up, so each lookup on this server says to try again.
  resolver_.answers["127.0.0.1 pcscf.example"] = {{WSATRY_AGAIN, {}}};
  resolver_.servers = {"127.0.0.1", "127.0.0.2"};
  Network network(services_);
  std::string name = "pcscf.example";
  EXPECT_EQ(network.GetHostIP(&name), E_FAIL);
  EXPECT_EQ(name, "");
  // One lookup and three repeats. The second server has no script and would answer not found, but
  // no fifth lookup reaches it.
  EXPECT_EQ(resolver_.asked.size(), 4u);
  EXPECT_TRUE(capture_.Contains("[Sigcore] Network: GetHostIP(): getaddrinfo error: 11002"));
}

TEST_F(PlatformTest, NotFoundTriesTheNextServer) {
  // The first server has no script for the name and answers not found, which, unlike WSATRY_AGAIN,
  // moves the search to the next server.
  resolver_.servers = {"127.0.0.1", "127.0.0.2"};
  resolver_.answers["127.0.0.2 pcscf.example"] = {{0, {0xC0000202}}};
  Network network(services_);
  std::string name = "pcscf.example";
  EXPECT_EQ(network.GetHostIP(&name), S_OK);
  EXPECT_EQ(name, "192.0.2.2");
  std::string unknown = "nowhere.example";
  EXPECT_EQ(network.GetHostIP(&unknown), E_FAIL);
  EXPECT_TRUE(capture_.Contains("[Sigcore] Network: GetHostIP(): getaddrinfo error: 11001"));
  // Without servers the call fails even though this Network has resolved the same name before: the
  // cached address does not replace a lookup.
  resolver_.servers.clear();
  std::string again = "pcscf.example";
  EXPECT_EQ(network.GetHostIP(&again), E_FAIL);
  EXPECT_EQ(again, "");
}

TEST_F(PlatformTest, CacheKeepsAMatchingAddress) {
  resolver_.answers["127.0.0.1 pcscf.example"] = {{0, {0xC0000201}}, {0, {0xC0000209, 0xC0000201}}};
  Network network(services_);
  std::string name = "pcscf.example";
  ASSERT_EQ(network.GetHostIP(&name), S_OK);
  // The call has overwritten the name with its address, and a dotted text would skip the lookup
  // this step is about.
  name = "pcscf.example";
  ASSERT_EQ(network.GetHostIP(&name), S_OK);
  // The cached address is among the results: it stays the answer.
  EXPECT_EQ(name, "192.0.2.1");
  resolver_.answers["127.0.0.1 pcscf.example"] = {{0, {0xC0000209}}};
  name = "pcscf.example";
  ASSERT_EQ(network.GetHostIP(&name), S_OK);
  EXPECT_EQ(name, "192.0.2.9");
}

TEST_F(PlatformTest, EachNameResolvesToItsOwnAddress) {
  resolver_.answers["127.0.0.1 a.example"] = {{0, {0xC0000201}}};
  resolver_.answers["127.0.0.1 b.example"] = {{0, {0xC0000202}}};
  // Both names go through one Platform, so an address remembered for the first must not be given
  // out for the second.
  Platform platform(services_, nullptr, nullptr, nullptr, nullptr);
  std::string a = "a.example", b = "b.example";
  ASSERT_EQ(platform.GetHostIP(&a), S_OK);
  ASSERT_EQ(platform.GetHostIP(&b), S_OK);
  EXPECT_EQ(a, "192.0.2.1");
  EXPECT_EQ(b, "192.0.2.2");
  EXPECT_TRUE(capture_.Contains("[Sigcore] Successful registration IP: 192.0.2.1"));
}

TEST_F(PlatformTest, PdpAddressFromTheRilIsReversed) {
  FakeRil link;
  RILCtrl ril(link);
  link.SetScript([](const FakeRil::Issued&) {
    return Answer{kRilResultOk, testing::ContextListAnswer(1, u"4.3.2.10")};
  });
  // GetPDPAddress works from what this query stored in the RILCtrl, so the query has to come
  // first.
  ASSERT_EQ(ril.GetContextInfo(), S_OK);
  Platform platform(services_, nullptr, &ril, nullptr, nullptr);
  std::string address;
  ASSERT_EQ(platform.GetPDPAddress(&address), S_OK);
  EXPECT_EQ(address, "10.2.3.4");
  // A text that is no address is kept; an empty one is not ready.
  link.SetScript([](const FakeRil::Issued&) {
    return Answer{kRilResultOk, testing::ContextListAnswer(1, u"fe80::1")};
  });
  ASSERT_EQ(ril.GetContextInfo(), S_OK);
  ASSERT_EQ(platform.GetPDPAddress(&address), S_OK);
  EXPECT_EQ(address, "fe80::1");
  link.SetScript([](const FakeRil::Issued&) { return Answer{2, {}}; });
  // The result is not checked here. What counts is that the failed query leaves no old address
  // behind: the next call must not return fe80::1 again.
  ril.GetContextInfo();
  EXPECT_EQ(platform.GetPDPAddress(&address), E_FAIL);
  EXPECT_TRUE(capture_.Contains("[Sigcore] Platform - GetPDPAddress(): IP not ready"));
}

TEST_F(PlatformTest, WifiAddressSkipsLoopback) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"WifiEnabled", 1);
  resolver_.local = {0x7F000001, 0xA9FE0001, 0x0A000005};
  Platform platform(services_, nullptr, nullptr, nullptr, nullptr);
  std::string address;
  ASSERT_EQ(platform.GetPDPAddress(&address), S_OK);
  EXPECT_EQ(address, "10.0.0.5");
  resolver_.local = {0x7F000001};
  EXPECT_EQ(platform.GetPDPAddress(&address), E_FAIL);
}

std::vector<int> g_connected, g_coverage;
int Connected(int s) {
  g_connected.push_back(s);
  return 1;
}
int Coverage(int s) {
  g_coverage.push_back(s);
  return 1;
}

TEST_F(PlatformTest, CoverageIsHeldBackWhileTheConnectionIsDown) {
  FakeRil link;
  RILCtrl ril(link);
  link.SetScript([](const FakeRil::Issued& i) {
    // The modem reports context 1 as not activated, which is what holds the coverage back later
    // on.
    if (i.call == FakeRil::Call::kActivatedList) return Answer{kRilResultOk, testing::ActivatedAnswer(1, false)};
    return Answer{};
  });
  PDPMonitor pdp(&ril);
  NWMonitor nw(&ril);
  Platform platform(services_, nullptr, &ril, &pdp, &nw);
  const uint32_t umts = kRilSystemUmts, none = 0x300;
  // No callbacks are set yet, so the change ends in a log line instead of a call.
  link.Notify(kRilNotifySystemChanged, &umts, 4);
  EXPECT_TRUE(capture_.Contains("m_pNetworkCoverage is NULL"));
  g_connected.clear();
  g_coverage.clear();
  platform.SetCallbacks(&Connected, &Coverage);
  // Reaches Connected as 1. The loss of the network then reaches Coverage as 0, but the return to
  // UMTS adds no 1, because the context is not active.
  pdp.UpdatePDPStatus(1);
  link.Notify(kRilNotifySystemChanged, &none, 4);
  link.Notify(kRilNotifySystemChanged, &umts, 4);
  EXPECT_EQ(g_connected, std::vector<int>({1}));
  EXPECT_EQ(g_coverage, std::vector<int>({0}));
}

}  // namespace
}  // namespace ims::shell
