// The test agent's credentials against kamailio as registrar and authenticating edge (auth_db over
// db_text, qop=auth, nonce counts checked): REGISTER after 401 and INVITE after 407 are
// accepted, refreshes that use the nonce again with a rising count are accepted, and one that
// repeats a count is challenged again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ims/sip_toolkit/tests/test_agent.h"
#include "platform/kernel/clock.h"

// POSIX leaves this declaration to the program. It is passed on so that kamailio starts with the
// test's own environment.
extern char** environ;

namespace sip::testing {
namespace {

// Binds to port 0 so that the kernel picks an unused port, reads the number back and closes the
// socket so that kamailio can bind it.
std::uint16_t FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Gives each test its own kamailio process, port and directory, so neither nonces nor database
// files are shared between tests.
class KamailioAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and clock together keep the directories of parallel and successive runs apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("kamailio_auth_" + std::to_string(getpid()) + "_" + std::to_string(platform::MonotonicUs()));
    std::filesystem::create_directories(dir_ / "db");
    const std::filesystem::path src = KAMAILIO_AUTH_DIR;
    for (const char* table : {"subscriber", "version"})
      std::filesystem::copy_file(src / "db" / table, dir_ / "db" / table);
    std::ifstream in(src / "auth.cfg");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cfg = ss.str();
    port_ = FreeUdpPort();
    replace(&cfg, "@PORT@", std::to_string(port_));
    replace(&cfg, "@DBDIR@", (dir_ / "db").string());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before kamailio reads it.
    std::ofstream((dir_ / "auth.cfg").string()) << cfg;
    std::vector<std::string> args = {"kamailio", "-f", (dir_ / "auth.cfg").string(), "-DD", "-E", "-Y", dir_.string(),
                                     "-P", (dir_ / "kamailio.pid").string(), "-m", "16", "-M", "4"};
    // The pointers refer to the strings in `args`, so that vector must stay unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "kamailio.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Order matters: stdout goes to the log first, and only then is stderr made a copy of it.
    // `Listening` depends on this file.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    ASSERT_EQ(posix_spawnp(&pid_, "kamailio", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // kamailio listens once its log says so; the agent's retransmissions cover a late start.
    for (int i = 0; i < 100 && !Listening(); ++i) platform::SleepMs(50);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);  // the main process stops its children
      // Waiting reaps the process and makes sure it has ended before its directory is removed.
      // Setting `SIPP_KEEP` leaves the directory in place for a look at the log.
      waitpid(pid_, nullptr, 0);
    }
    if (!std::getenv("SIPP_KEEP")) std::filesystem::remove_all(dir_);
  }
  // Goes on searching behind the inserted text, so a replacement that contains the placeholder
  // itself cannot cause an endless loop.
  static void replace(std::string* s, const std::string& from, const std::string& to) {
    for (std::size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
      s->replace(at, from.size(), to);
  }
  // `SetUp` polls this up to 100 times at 50 ms, about 5 seconds, and then carries on even if the
  // line has not appeared.
  bool Listening() { return Log().find("[127.0.0.1]:" + std::to_string(port_)) != std::string::npos; }
  // What the agent sent and received, for the failure messages.
  static std::string Exchange(const TestAgent& agent) {
    std::string out;
    for (const std::string& t : agent.sentTexts) out += ">>> " + t;
    for (const std::string& t : agent.receivedTexts) out += "<<< " + t;
    return out;
  }
  std::string Log() {
    std::ifstream in(dir_ / "kamailio.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(KamailioAuth, RegisterRefreshesWithRisingNonceCounts) {
  // `codes` has one more entry than `counts` because the first REGISTER carries no credentials. In
  // the second row the refresh sends 00000001 again and gets a 401, and the answer to that
  // challenge starts at 00000001 once more. In the third row the agent stops after four failed
  // answers.
  const struct {
    const char* legend;
    const char* password;
    int refreshes;
    bool replay;
    std::vector<std::uint32_t> codes;
    std::vector<std::string> counts;
  } rows[] = {
      {"refreshes count up on the same nonce", "s3cret", 2, false, {401, 200, 200, 200},
       {"00000001", "00000002", "00000003"}},
      {"a repeated count is challenged again", "s3cret", 1, true, {401, 200, 401, 200},
       {"00000001", "00000001", "00000001"}},
      {"a wrong password is never let in", "wrong", 0, false, {401, 401, 401, 401, 401},
       {"00000001", "00000001", "00000001", "00000001"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    TestAgent agent;
    ASSERT_TRUE(agent.ok());
    agent.password = r.password;
    ASSERT_TRUE(agent.Register(port_, r.refreshes, r.replay));
    // Ends as soon as the expected number of responses is in; 8000 ms is only the upper limit.
    agent.Pump(8000, [&] { return agent.registerCodes.size() >= r.codes.size(); });
    agent.Pump(300);  // nothing more may come
    EXPECT_EQ(agent.registerCodes, r.codes) << Exchange(agent);
    EXPECT_EQ(agent.nonceCountsSent, r.counts);
    for (const std::string& sent : agent.sentTexts) {
      // Passes over the first, unauthenticated REGISTER, which has no such fields to check.
      if (!sent.starts_with("REGISTER ") || sent.find("Authorization:") == std::string::npos) continue;
      EXPECT_NE(sent.find("qop=auth"), std::string::npos) << sent;
      EXPECT_NE(sent.find("username=\"alice\""), std::string::npos) << sent;
    }
  }
}

TEST_F(KamailioAuth, InviteCredentialsAfter407) {
  TestAgent agent;
  ASSERT_TRUE(agent.ok());
  agent.password = "s3cret";
  ASSERT_TRUE(agent.Call("bob", port_, 1));
  // Compares the start of each received message, so it matches on the status line and not on
  // header or body text.
  auto got = [&](const char* line) {
    return std::any_of(agent.receivedTexts.begin(), agent.receivedTexts.end(),
                       [&](const std::string& t) { return t.starts_with(line); });
  };
  // The reason phrase is matched along with the code, so a 480 with another phrase does not count
  // as passing authentication.
  agent.Pump(8000, [&] { return got("SIP/2.0 480 Authenticated"); });
  EXPECT_TRUE(got("SIP/2.0 407 ")) << Log();
  EXPECT_TRUE(got("SIP/2.0 480 Authenticated")) << Exchange(agent);
  const auto invites = std::count_if(agent.sentTexts.begin(), agent.sentTexts.end(), [](const std::string& t) {
    return t.starts_with("INVITE ") && t.find("Proxy-Authorization:") != std::string::npos;
  });
  // At least one, not exactly one, because an INVITE over UDP may be sent again. The count list
  // below is exact and shows that credentials were computed once.
  EXPECT_GE(invites, 1);
  EXPECT_EQ(agent.nonceCountsSent, std::vector<std::string>{"00000001"});
}

}  // namespace
}  // namespace sip::testing
