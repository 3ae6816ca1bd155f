// The adapter inside the running engine: the SIP servers opened by internal message 2318, the
// environment layer's sockets and wait, the main loop on its own thread; sipp and the Python TCP
// script as peers over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/ssa.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::RunCommand;

// A port free for both UDP and TCP on loopback at the time of asking.
ovx_u16 FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(u);
      continue;
    }
    int t = socket(AF_INET, SOCK_STREAM, 0);
    const bool both = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(t);
    close(u);
    if (both) return ntohs(a.sin_port);
  }
  return 0;
}

class EnginePeerTest : public ::testing::Test {
 public:
  void SetUp() override {
    log_ = device_.Folder() / "ims.log";
    ASSERT_EQ(ovx_port_log_open(log_.c_str()), OVX_SUCCESS);
    ovx_signalling_install_modules();
    params_ = ovx_es_default_init_params(true);
    ASSERT_EQ(ovx_init(&params_->params, &glb_), OVX_SUCCESS);
    ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb_);
    ASSERT_NE(cfg, nullptr);
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    cfg->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    cfg->self_addr[0] = 127;
    cfg->self_addr[3] = 1;
    cfg->self_port = port_;
    cfg->network_suspended = 0;
    AddApp(*cfg, 1, false, {"OPTIONS"});
    AddApp(*cfg, 2, true, {"BYE"});
    ovx_u8 payload[2] = {2, 0};  // UDP and TCP
    ovx_internal_msg_st open;
    open.msg_id = OVX_INT_MSG_OPEN_NW_SERVERS;
    open.glb_pdb = glb_;
    open.payload = payload;
    ASSERT_EQ(ovx_ssa_process_mesg(&open), OVX_SUCCESS);
    engine_ = std::thread([this] { ovx_mrm_process_msg(glb_); });
  }
  void TearDown() override {
    ovx_mrm_request_stop();
    if (engine_.joinable()) engine_.join();
    ovx_deinit(glb_);
    ovx_mrm_clear_module_hooks();
    ovx_port_log_close();
  }

  static void AddApp(ovx_cfg_module_data_st& cfg, ovx_u32 id, bool calls, std::vector<std::string> allow) {
    for (ovx_app_slot_st& s : cfg.apps) {
      if (s.in_use != 0) continue;
      s.in_use = 1;
      s.app_id = id;
      s.takes_calls = calls ? 1 : 0;
      s.allow = std::move(allow);
      return;
    }
  }

  std::string Log() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // One sipp run of a scenario body; its exit status 0 when every answer came as written.
  void Sipp(const std::string& name, const std::string& steps, bool tcp) {
    const auto path = device_.Folder() / (name + ".xml");
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" << name << "\">\n"
                        << steps << "</scenario>\n";
    int status = -1;
    const std::string out = RunCommand("sipp -sf " + path.string() + " 127.0.0.1:" + std::to_string(port_) +
                                           " -i 127.0.0.1 -p 0 -cid_str " + name + "@sipp -m 1 -t " +
                                           (tcp ? "t1" : "u1") + " -timeout 20s -timeout_error -nostdin 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << name << (tcp ? " over TCP\n" : " over UDP\n") << out;
  }

  static std::string Request(const std::string& method, const std::string& to_tag, const std::string& via) {
    return "  <send><![CDATA[\n" + method + " sip:phone@[remote_ip]:[remote_port] SIP/2.0\n" + "Via: SIP/2.0/" + via +
           " [local_ip]:[local_port];branch=[branch]\n" + "From: <sip:sipp@127.0.0.1>;tag=[pid]\n" +
           "To: <sip:phone@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n" + "Call-ID: [call_id]\n" +
           "CSeq: 1 " + method + "\n" + "Max-Forwards: 70\n" + "Content-Length: 0\n\n]]></send>\n";
  }

  void AutomaticAnswers(bool tcp) {
    const std::string t = tcp ? "TCP" : "UDP";
    const std::string wrong = tcp ? "UDP" : "TCP";
    Sipp("invite", Request("INVITE", "", t) + "  <recv response=\"503\"/>\n", tcp);
    Sipp("options", Request("OPTIONS", "", t) + "  <recv response=\"405\"/>\n", tcp);
    // The ACK gets nothing: an answer to it would reach sipp as an unexpected message.
    Sipp("bye", Request("BYE", "nobody", t) + "  <recv response=\"481\"/>\n" + Request("ACK", "nobody", t) +
                    "  <pause milliseconds=\"300\"/>\n",
         tcp);
    Sipp("via", Request("INVITE", "", wrong) + "  <recv response=\"400\">\n    <action><ereg regexp=\"SIP/2.0/" + t +
                    "\" search_in=\"hdr\" header=\"Via:\" check_it=\"true\" assign_to=\"v\"/></action>\n  </recv>\n" +
                    "  <Reference variables=\"v\"/>\n",
         tcp);
  }

  platform::testing::TestDevice device_;
  std::filesystem::path log_;
  std::unique_ptr<ovx_es_init_params> params_;
  ovx_glb_pdb_st* glb_ = nullptr;
  ovx_u16 port_ = 0;
  std::thread engine_;
};

TEST_F(EnginePeerTest, SippGetsTheAutomaticAnswersOverUdp) { AutomaticAnswers(false); }

// A request without Max-Forwards (sipp matches the answer by its Call-ID, so that header stays)
// is answered by the engine with 400 naming the header, over both transports.
TEST_F(EnginePeerTest, SippGetsA400NamingTheMissingHeader) {
  for (bool tcp : {false, true}) {
    std::string request = Request("OPTIONS", "", tcp ? "TCP" : "UDP");
    request.erase(request.find("Max-Forwards: 70\n"), 17);
    Sipp("nomf", request + "  <recv response=\"400\">\n    <action><ereg regexp=\"^SIP/2.0 400 Missing Max-Forwards Header\" "
                           "search_in=\"msg\" check_it=\"true\" assign_to=\"s\"/></action>\n  </recv>\n"
                           "  <Reference variables=\"s\"/>\n",
         tcp);
  }
}

// A datagram larger than the receive buffer is dropped whole, with a log line, and the engine
// goes on; a stream peer whose header line has no end is cut off.
TEST_F(EnginePeerTest, OversizedDatagramIsDroppedAndAnEndlessHeaderCutsTheConnection) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  const int u = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(u, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t self_len = sizeof self;
  ASSERT_EQ(bind(u, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  ASSERT_EQ(getsockname(u, reinterpret_cast<sockaddr*>(&self), &self_len), 0);
  // The answer goes to the Via's sent-by: this socket.
  const std::string options = "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                              std::to_string(ntohs(self.sin_port)) + ";branch=z9hG4bK-big\r\n"
                              "From: <sip:raw@127.0.0.1>;tag=1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: big@raw\r\n"
                              "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
  timeval wait{5, 0};
  ASSERT_EQ(setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  const std::string big = options + "X-Pad: " + std::string(20000, 'p') + "\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(sendto(u, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(big.size()));
  const std::string small = options + "Content-Length: 0\r\n\r\n";
  ASSERT_EQ(sendto(u, small.data(), small.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(small.size()));
  char answer[2048];
  const ssize_t n = recv(u, answer, sizeof answer - 1, 0);
  ASSERT_GT(n, 0) << "the engine answers the next datagram";
  EXPECT_EQ(std::string(answer, static_cast<std::size_t>(n)).rfind("SIP/2.0 405", 0), 0u);
  close(u);
  EXPECT_NE(Log().find("[SIP LIMIT]: datagram of " + std::to_string(big.size()) + " bytes from 127.0.0.1"),
            std::string::npos);

  const int t = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(t, 0);
  ASSERT_EQ(setsockopt(t, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  ASSERT_EQ(connect(t, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string endless = "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nX-Endless: " + std::string(6000, 'e');
  ASSERT_EQ(send(t, endless.data(), endless.size(), 0), static_cast<ssize_t>(endless.size()));
  // Closed by the engine: an orderly end, or a reset since the engine closes with bytes unread.
  const ssize_t got = recv(t, answer, sizeof answer, 0);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
  close(t);
}

TEST_F(EnginePeerTest, SippGetsTheAutomaticAnswersOverTcp) { AutomaticAnswers(true); }

// Exact TCP cuts against the environment layer's peeks: a split message waits in the socket
// without the loop handing the same bytes over again and again.
TEST_F(EnginePeerTest, TcpCutsDoNotSpinTheLoop) {
  int status = -1;
  const std::string out = RunCommand(std::string("python3 ") + SIGNALLING_TEST_DIR + "/tcp_cuts.py 127.0.0.1 " +
                                         std::to_string(port_) + " 2>&1",
                                     &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("two in one segment: 503 503"), std::string::npos) << out;
  EXPECT_NE(out.find("split: 503"), std::string::npos) << out;
  EXPECT_NE(out.find("oversized: closed"), std::string::npos) << out;
  EXPECT_NE(out.find("eleventh: closed"), std::string::npos) << out;
  // Every peek writes one line. Without the readiness rule the split message alone (0.3 s
  // between its halves) and the oversized one would give thousands.
  const std::string log = Log();
  std::size_t peeks = 0;
  for (std::size_t at = log.find("---TCP MSG RECVD"); at != std::string::npos; at = log.find("---TCP MSG RECVD", at + 1)) {
    ++peeks;
  }
  EXPECT_GT(peeks, 2u);
  EXPECT_LT(peeks, 40u);
}

}  // namespace
