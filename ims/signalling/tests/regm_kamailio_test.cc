// The registration manager against kamailio's registrar on 127.0.0.1 (tests/interop/kamailio):
// the REGISTER formed on the toolkit goes out on a real socket, kamailio's answer is read back
// into the response indication. 401 then 200, Service-Route as pre-loaded Route, a refresh on the
// manual clock, the 423 retry with Min-Expires, and the de-REGISTER with "Contact: *".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ims/signalling/tests/regm_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

RegmTest* g_k = nullptr;
// Filled by queue_register and drained from the front by Exchange.
std::vector<ovx_rgm_reg_st*> g_pending;  // contexts whose REGISTER is to go out

// Only notes the context and reports success; the socket work waits for Exchange, outside the
// manager's own call. As it takes the place of the fixture's recorder, regm_sent_ gets no entries
// from here on.
ovx_return_t queue_register(ovx_u8 module, ovx_internal_msg_st* msg) {
  if (module == OVX_INT_MODULE_SSA && msg->msg_id == OVX_MSG_SSA_REGISTER) {
    g_pending.push_back(static_cast<ovx_rgm_reg_st*>(msg->payload));
  }
  return OVX_SUCCESS;
}

// Carries REGISTER requests between the manager and a real server process. A test calls
// StartRegistrar, then PointLineAt with the port found there, then Register, which leaves a
// context in g_pending; Exchange sends it and feeds the answer back. The manager's time stays on
// the manual clock, while the waits for the server are real.
class Kamailio : public RegmTest {
 protected:
  void SetUp() override {
    // Has to run first: it installs its own module sender, which is replaced below, and sets the
    // line that is adjusted at the end.
    RegmTest::SetUp();
    g_k = this;
    g_pending.clear();
    ovx_rgm_set_module_sender(queue_register);
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock_, 0);
    // The zeroed address asks for port 0, so the system picks a free one; getsockname then tells
    // which, and it becomes the engine's own port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    own_port_ = ntohs(a.sin_port);
    Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    const ovx_u8 own[4] = {127, 0, 0, 1};
    std::copy(own, own + 4, Cfg()->self_addr);
    Cfg()->self_port = own_port_;
    Cfg()->non_ims_auth = 1;  // kamailio's digest with the configured password
    ovx_line_data_st* line = nullptr;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
    line->auth_key = "alice";
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << std::ifstream(device_.Folder() / "kamailio" / "kamailio.log").rdbuf();
    // The guard matters because kill with the initial -1 would signal every process the user may
    // signal. Waiting afterwards reaps the child, so the server is gone before the next test
    // starts.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (sock_ >= 0) close(sock_);
    RegmTest::TearDown();
  }

  // Starts kamailio with the registrar configuration on a free port.
  void StartRegistrar(int min_expires) {
    const fs::path src = fs::path(KAMAILIO_DIR);
    const fs::path dir = device_.Folder() / "kamailio";
    fs::create_directories(dir / "db");
    // The server gets a copy of the database directory, so what it writes stays out of the source
    // tree.
    fs::copy(src / "db", dir / "db", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    // This socket only finds a free port number; it is closed before the server starts so that the
    // server can bind that port itself.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    close(probe);
    std::ifstream in(src / "registrar.cfg");
    std::stringstream s;
    s << in.rdbuf();
    std::string cfg = s.str();
    auto put = [&](const std::string& key, const std::string& value) {
      // Each search starts again at the beginning until the key is gone, so a value must not
      // contain its own key or the loop would not end.
      for (std::size_t at; (at = cfg.find(key)) != std::string::npos;) cfg.replace(at, key.size(), value);
    };
    put("@PORT@", std::to_string(port_));
    put("@DBDIR@", (dir / "db").string());
    put("@MINEXP@", std::to_string(min_expires));
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before the server is spawned.
    std::ofstream(dir / "kamailio.cfg") << cfg;
    // Named strings, because argv and the file actions take pointers into them.
    const std::string file = (dir / "kamailio.cfg").string(), run = dir.string(),
                      log = (dir / "kamailio.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // With -DD the server stays in the foreground, so pid_ remains the process that TearDown
    // signals and waits for. -E logs to stderr, which the file actions send to kamailio.log.
    const char* argv[] = {"kamailio", "-DD", "-E", "-f", file.c_str(), "-Y", run.c_str(), "-m", "32", "-M", "8", nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "kamailio", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it answers (405) an OPTIONS.
    registrar_.sin_family = AF_INET;
    registrar_.sin_port = htons(port_);
    registrar_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Up to 100 tries of 100 ms, about ten seconds. A new branch and Call-ID each time make every
    // probe a transaction of its own rather than a retransmission.
    for (int i = 0; i < 100; ++i) {
      const std::string options = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                  std::to_string(own_port_) + ";branch=z9hG4bKprobe" + std::to_string(i) +
                                  "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\n"
                                  "Call-ID: probe" + std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                                  "Content-Length: 0\r\n\r\n";
      SendRaw(options);
      if (!Receive(100).empty()) return;
    }
    FAIL() << "kamailio did not answer";
  }

  void SendRaw(const std::string& text) {
    ASSERT_EQ(sendto(sock_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&registrar_), sizeof(registrar_)),
              static_cast<ssize_t>(text.size()));
  }

  // The next datagram within the wait; a peer, not the code under test, is waited for.
  std::string Receive(int ms) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    // Larger than the largest UDP payload, so a datagram is not cut off.
    char buf[65536];
    const ssize_t n = recv(sock_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // Sends every queued REGISTER and hands each answer back to REGM, until nothing is queued.
  void Exchange() {
    // Respond may queue a follow-up, which this same loop picks up: a 401 leads to a second pass
    // with credentials. The limit of 10 ends a run in which the server keeps refusing.
    for (int guard = 0; !g_pending.empty() && guard < 10; ++guard) {
      ovx_rgm_reg_st* ctx = g_pending.front();
      // Taken off before Respond runs, since that call can append to the queue.
      g_pending.erase(g_pending.begin());
      std::string text;
      ovx_rgm_pdb_st pdb = Pdb();
      ASSERT_EQ(ovx_ssa_form_register(&pdb, ctx, &text), OVX_SUCCESS);
      requests_.push_back(text);
      SendRaw(text);
      std::string answer;
      // A 100 Trying may come first.
      auto cseq = [](const std::string& m) {
        const std::size_t at = m.find("\r\nCSeq: ");
        // The 8 is the length of the searched text including its line break, so the result is the
        // bare value, such as "1 OPTIONS".
        return at == std::string::npos ? std::string() : m.substr(at + 8, m.find("\r\n", at + 8) - at - 8);
      };
      // Skips provisional answers and those with another CSeq, such as late replies to the OPTIONS
      // probes. Each pass waits up to five seconds anew, and a timeout ends the loop with an empty
      // answer.
      do {
        answer = Receive(5000);
      } while (!answer.empty() && (answer.rfind("SIP/2.0 1", 0) == 0 || cseq(answer) != cseq(text)));
      ASSERT_FALSE(answer.empty()) << "no answer to\n" << text;
      responses_.push_back(answer);
      ovx_rgm_reg_resp_st resp;
      ASSERT_EQ(ovx_ssa_read_register_response_text(&pdb, ctx, answer, &resp), OVX_SUCCESS) << answer;
      ASSERT_EQ(Respond(ctx, resp.result, resp.failure_type, resp.value), OVX_SUCCESS) << answer;
    }
  }

  std::string Status(std::size_t i) const { return responses_[i].substr(0, responses_[i].find("\r\n")); }

  int sock_ = -1;
  ovx_u16 own_port_ = 0, port_ = 0;
  pid_t pid_ = -1;
  sockaddr_in registrar_{};
  std::vector<std::string> requests_, responses_;
};

// Must follow StartRegistrar, as port_ is 0 until then. The address is reset first so that the
// host name from the fixture does not remain beside the IPv4 address.
void PointLineAt(RegmTest& t, ovx_u16 port) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&t.glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->registrar = ovx_transport_addr_st{};
  line->registrar.type = OVX_TRANSPORT_ADDR_IPV4;
  line->registrar.ipv4 = {127, 0, 0, 1};
  line->registrar.port = port;
}

TEST_F(Kamailio, ChallengedThenRegisteredRefreshedAndDeregistered) {
  // A minimum of 60 s lies well below the 3600 s the line asks for, so the server has no reason
  // for a 423 here.
  StartRegistrar(60);
  PointLineAt(*this, port_);
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_NE(ctx, nullptr);
  Exchange();
  ASSERT_GE(responses_.size(), 2u);
  EXPECT_EQ(Status(0), "SIP/2.0 401 Unauthorized");
  EXPECT_EQ(Status(1), "SIP/2.0 200 OK") << requests_[1] << responses_[0] << responses_[1];
  EXPECT_NE(requests_[1].find("Authorization: Digest username=\"alice\""), std::string::npos) << requests_[1];
  EXPECT_NE(requests_[1].find("qop=auth"), std::string::npos) << requests_[1];
  ASSERT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Result(cfm[0]), 1);
  EXPECT_EQ(ctx->service_route, (std::vector<std::string>{"<sip:orig@scscf.ims.example;lr>"}));
  ASSERT_EQ(ctx->assoc_uris.size(), 2u);
  EXPECT_EQ(ctx->assoc_uris[1].address.text, "tel:+15550100");

  // The refresh, on the manual clock, carries the Service-Route as its Route and keeps Call-ID.
  AdvanceAll(3000000);
  ASSERT_EQ(g_pending.size(), 1u);
  // Index of the refresh, as the next request formed is stored at the current size.
  const std::size_t before = requests_.size();
  Exchange();
  ASSERT_GT(requests_.size(), before);
  EXPECT_NE(requests_[before].find("\r\nRoute: <sip:orig@scscf.ims.example;lr>\r\n"), std::string::npos)
      << requests_[before];
  auto call_id = [](const std::string& m) {
    const std::size_t at = m.find("\r\nCall-ID: ");
    return m.substr(at + 11, m.find("\r\n", at + 11) - at - 11);
  };
  EXPECT_EQ(call_id(requests_[before]), call_id(requests_[0]));
  EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED);

  // De-registration: "Contact: *" with Expires 0; the context goes with the answer.
  app_.clear();
  ASSERT_EQ(Register(1, "sip:alice@ims.example", 0), OVX_SUCCESS);
  const std::size_t dereg = requests_.size();
  Exchange();
  ASSERT_GT(requests_.size(), dereg);
  EXPECT_NE(requests_[dereg].find("\r\nContact: *\r\n"), std::string::npos) << requests_[dereg];
  EXPECT_NE(requests_[dereg].find("\r\nExpires: 0\r\n"), std::string::npos) << requests_[dereg];
  EXPECT_EQ(responses_.back().rfind("SIP/2.0 200", 0), 0u) << responses_.back();
  // Counts contexts instead of reading ctx, whose slot is no longer in use once the
  // de-registration is answered.
  EXPECT_EQ(CtxCount(), 0u);
}

TEST_F(Kamailio, TooShortADurationIsRetriedWithMinExpires) {
  StartRegistrar(1800);
  PointLineAt(*this, port_);
  // 600000 ms is 600 s, below the server's minimum of 1800 s. It must be set before Register,
  // which gives no expiry and so relies on this default.
  Cfg()->default_reg_duration = 600000;
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  Exchange();
  bool saw_423 = false;
  // Looks through all answers, so the test does not depend on whether the challenge or the 423
  // comes first.
  for (std::size_t i = 0; i < responses_.size(); ++i) saw_423 = saw_423 || Status(i).rfind("SIP/2.0 423", 0) == 0;
  EXPECT_TRUE(saw_423);
  EXPECT_NE(requests_.back().find("\r\nExpires: 1800\r\n"), std::string::npos) << requests_.back();
  // Status lines of the whole run, shown if no context is left.
  std::string seen;
  for (std::size_t i = 0; i < responses_.size(); ++i) seen += Status(i) + "\n";
  ASSERT_NE(Ctx(), nullptr) << seen << responses_.back();
  EXPECT_EQ(Ctx()->state, OVX_RGM_03_REGISTERED);
}

}  // namespace
