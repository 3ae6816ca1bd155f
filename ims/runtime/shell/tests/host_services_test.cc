#include "ims/runtime/shell/host_services.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ims/runtime/shell/apn.h"
#include "ims/runtime/shell/platform.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/tests/client_standin.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace ims::shell {
namespace {

// Returns the command's standard output without trailing newlines, or an empty string if it cannot
// be started. The exit status is dropped, so a test that needs it has the command echo it.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class DeviceTest : public ::testing::Test {
 protected:
  // Closes the store while device_ still exists, as members are destroyed only after TearDown. A
  // derived fixture with its own TearDown has to call this one.
  void TearDown() override { platform::reg::CloseStore(); }
  platform::testing::TestDevice device_;
};

TEST_F(DeviceTest, ProvisioningDocumentsHaveTheConnectionEntryForm) {
  
  struct Case {
    bool simulated;
    bool ims;
    const char* always_on;
    const char* apn;
  };
  // With a simulated ISIM even the IMS call yields the internet access point, and with AlwaysOn
  // set to 1. The backup call yields internet with AlwaysOn 0.
  const Case cases[] = {{false, true, "0", "ims"}, {true, true, "1", "internet"}, {false, false, "0", "internet"}};
  for (const Case& c : cases) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"SimulateISIM", c.simulated);
    // Keeps the last document and reports success, so the S_OK checked below depends only on
    // APNCtrl.
    struct Capture : ConfigManager {
      long ProcessConfigXml(const std::string& document, std::string*) override {
        last = document;
        return 0;
      }
      std::string last;
    } capture;
    ASSERT_EQ(c.ims ? APNCtrl::SetIMSAPN(&capture) : APNCtrl::SetBackupAPN(&capture), S_OK);
    const auto file = device_.Folder() / "doc.xml";
    std::ofstream(file) << capture.last;
    const std::string base = "xmllint --xpath 'string(/wap-provisioningdoc/characteristic[@type=\"CM_GPRSEntries\"]"
                             "/characteristic[@type=\"IMS\"]/";
    // parm[1] requires AlwaysOn to be the first parm of the entry, not merely present. A path that
    // matches nothing yields an empty string and so fails the comparison.
    EXPECT_EQ(Shell(base + "parm[1][@name=\"AlwaysOn\"]/@value)' " + file.string()), c.always_on);
    EXPECT_EQ(Shell(base + "characteristic[@type=\"DevSpecificCellular\"]/parm[@name=\"GPRSInfoAccessPointName\"]/@value)' " +
                  file.string()),
              c.apn);
  }
  // The connection name is escaped in the document.
  const std::string doc = BuildApnDocument("a\"<b>", false, "x&y");
  const auto file = device_.Folder() / "escaped.xml";
  std::ofstream(file) << doc;
  // Error output is merged into the result, so a lone 0 means both a zero exit status and no
  // message from the parser.
  EXPECT_EQ(Shell("xmllint --noout " + file.string() + " 2>&1; echo $?"), "0");
}

TEST_F(DeviceTest, RegistryConfigManagerWritesTheEntry) {
  auto config = MakeRegistryConfigManager();
  std::string answer;
  ASSERT_EQ(config->ProcessConfigXml(BuildApnDocument("IMS", true, "ims.apn"), &answer), 0);
  // The default of 9 differs from both valid settings, so a value that was never written cannot
  // pass for 1.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Comm\\GPRSEntries\\IMS", u"AlwaysOn", 9), 1u);
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Comm\\GPRSEntries\\IMS", u"AccessPointName", u""),
            u"ims.apn");
  // A well-formed document with no entry in it must be reported as an error.
  EXPECT_NE(config->ProcessConfigXml("<wap-provisioningdoc/>", &answer), 0);
}

class SigcoreProcessTest : public DeviceTest {
 protected:
  void SetUp() override {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"SimulateISIM", 1);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"WifiEnabled", 1);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"Enable_Log", 1);
    // The settings are written and the store is closed before a test starts the program as a
    // process of its own.
    platform::reg::CloseStore();
  }
};

// Waits for the first instance's ready record before starting the second, so the two cannot race
// for the role of first. The second must exit with 0 and leave no record of its own in the
// client's queue.
TEST_F(SigcoreProcessTest, SecondInstanceEndsAtOnce) {
  testing::ClientStandIn client;
  ASSERT_TRUE(client.Start());
  ovx_vxbr_mq_msg_st record{};
  ASSERT_TRUE(client.Read(&record, 30000));
  EXPECT_EQ(record.id, MQ_SERVICE_READY);
  ASSERT_TRUE(client.Start());
  EXPECT_EQ(client.WaitExit(30000), 0u);
  EXPECT_EQ(client.Waiting(), 0u);
  // The first instance still takes the client's records.
  EXPECT_EQ(client.Send(MQ_BACKLIGHT_HOLD, 1), S_OK);
  // The engine thread loads the media manager, Mediaflow.dll.
  const auto debug_text = [this] {
    // Opens the file anew on each poll, because the running program keeps adding to it.
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(platform::testing::Eventually(
      [&] { return debug_text().find("[MM] media manager started") != std::string::npos; }, 60000));
  client.Kill();
  std::ifstream log(device_.Folder() / "debug.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Sigcore] IMSManager: Create IMS Engine"), std::string::npos);
  EXPECT_NE(text.find("[Sigcore] IMSManager - Service Ready, sending MQ_SERVICE_READY"), std::string::npos);
}

// Covers both switch characters and both mixed and lower case. The program has to exit with 0
// without announcing itself to the client.
TEST_F(SigcoreProcessTest, RegistrationRequestsEndTheProgram) {
  testing::ClientStandIn client;
  for (const char16_t* command : {u"-RegServer", u"/unregserver"}) {
    ASSERT_TRUE(client.Start(command));
    EXPECT_EQ(client.WaitExit(30000), 0u);
    EXPECT_EQ(client.Waiting(), 0u);
  }
}

}  // namespace
}  // namespace ims::shell

namespace ims::shell {
namespace {

// Global because RecordPause is a plain function and has no object to keep its state in.
// ResolverTest clears it before each test.
std::vector<uint32_t> g_pauses;
void RecordPause(uint32_t ms) { g_pauses.push_back(ms); }

// Waits (bounded) for a helper to write its port file.
std::string WaitForPort(const std::filesystem::path& file) {
  // 400 tries with 25 ms between them give about 10 seconds. A missing or still empty file counts
  // as not ready, and giving up returns an empty string.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(file);
    std::string port;
    if (in >> port) return port;
    Sleep(25);
  }
  return {};
}

class ResolverTest : public DeviceTest {
 protected:
  void SetUp() override { g_pauses.clear(); }
  void TearDown() override {
    // helper_ stays -1 if nothing was spawned or fork failed, and kill with -1 would signal every
    // process this user may reach.
    if (helper_ > 0) {
      kill(helper_, SIGTERM);
      // Reaps the child, so no zombie is left and the server is gone before the next test.
      waitpid(helper_, nullptr, 0);
    }
    DeviceTest::TearDown();
  }
  // Remembers a single child, so call it at most once in a test; a second call would lose the
  // first pid.
  void Spawn(const std::vector<std::string>& argv) {
    helper_ = fork();
    if (helper_ == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      // execvp finds the end of the arguments by this null pointer.
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached only if execvp fails. _exit skips the exit handlers and stream buffers copied from
      // the test process; 127 is the shell's status for a command not found.
      _exit(127);
    }
  }
  pid_t helper_ = -1;
};

TEST_F(ResolverTest, TryAgainThreeTimesThroughARealServer) {
  const auto port_file = device_.Folder() / "dns.port";
  Spawn({"/usr/bin/python3", SHELL_TEST_DIR "/flaky_dns.py", port_file.string(), "3", "192.0.2.77"});
  const std::string port = WaitForPort(port_file);
  ASSERT_FALSE(port.empty());
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, kDnsServersValue,
                             Widen("127.0.0.1:" + port));
  auto resolver = MakeAresResolver();
  Services services;
  services.resolver = resolver.get();
  // Records the pauses instead of sleeping, which spares the test 1.5 seconds and lets it check
  // them below.
  services.sleep = &RecordPause;
  Network network(services);
  std::string name = "pcscf.ims.test";
  ASSERT_EQ(network.GetHostIP(&name), S_OK);
  EXPECT_EQ(name, "192.0.2.77");
  // Exactly three pauses of 500 ms must come before the lookup that succeeds.
  EXPECT_EQ(g_pauses, std::vector<uint32_t>({500, 500, 500}));
}

TEST_F(ResolverTest, DnsmasqAnswersAndUnknownNamesFail) {
  // A free port for the server: bound once, then handed over.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the kernel picks a free one, and getsockname then reads it
  // back.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  // Must be closed before the server starts, or dnsmasq could not bind the same port.
  close(probe);
  Spawn({"dnsmasq", "--keep-in-foreground", "--port=" + port, "--listen-address=127.0.0.1",
         "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
         "--pid-file=", "--user=root", "--address=/pcscf.ims.test/192.0.2.88"});
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, kDnsServersValue,
                             Widen("127.0.0.1:" + port));
  auto resolver = MakeAresResolver();
  Services services;
  services.resolver = resolver.get();
  services.sleep = &RecordPause;
  std::vector<uint32_t> found;
  int rc = -1;
  // Polls until the server answers, for up to 100 tries with 50 ms between them. After that, a
  // failure in Network cannot be blamed on a server that is still starting.
  for (int i = 0; i < 100 && rc != 0; ++i) {
    rc = resolver->Resolve("127.0.0.1:" + port, "pcscf.ims.test", &found);
    if (rc != 0) Sleep(50);
  }
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(FormatIPv4(found[0]), "192.0.2.88");
  Network network(services);
  std::string name = "pcscf.ims.test";
  ASSERT_EQ(network.GetHostIP(&name), S_OK);
  EXPECT_EQ(name, "192.0.2.88");
  std::string unknown = "nobody.ims.test";
  // A failed lookup must also clear the name, so the caller is not left with the unresolved host.
  EXPECT_EQ(network.GetHostIP(&unknown), E_FAIL);
  EXPECT_EQ(unknown, "");
}

}  // namespace
}  // namespace ims::shell
