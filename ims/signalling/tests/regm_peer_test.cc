// The registration manager against real registrars on 127.0.0.1: the REGISTER formed on the
// toolkit goes out on a real socket and the answer is read back into the response indication.
// kamailio (tests/interop/kamailio): 401 then 200, Service-Route as pre-loaded Route, a refresh on
// the manual clock, the 423 retry with Min-Expires, the de-REGISTER with "Contact: *". sipp
// (tests/interop/sipp) as an AKA registrar whose nonces osmo-auc-gen makes: RES as the digest
// password (checked in Python), and a resynchronisation whose AUTS gives back the card's SQN.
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
#include <future>

#include <gtest/gtest.h>

#include "ims/signalling/tests/kamailio_registrar.h"
#include "ims/signalling/tests/regm_fixture.h"
#include "ims/sip/text.h"
#include "platform/testing/testing.h"

// Runs the registration manager against live registrar processes over a loopback UDP socket and
// checks both the messages exchanged and the state they leave. A replaced module sender only
// queues the contexts that want a REGISTER. Exchange then takes them one at a time, forms the
// text, sends it, reads the matching answer and hands the result back, which may queue the next
// REGISTER. A test therefore needs a running registrar, the line pointed at its port, and a
// Register call, in that order, before Exchange has anything to do. Timers run on the manual
// clock, while waiting for the peer takes real time.
extern char** environ;

namespace {

namespace fs = std::filesystem;

RegmTest* g_k = nullptr;
// It has file scope because the sender is a plain function without access to the fixture. The
// pointers are not owned here, and SetUp empties the list so that no context of an earlier test
// stays in it.
std::vector<ovx_rgm_reg_st*> g_pending;  // contexts whose REGISTER is to go out

// Only records the context and returns, so the answer is handed back later from Exchange and not
// from inside the manager's own send call. Other messages are dropped but still reported as sent.
ovx_return_t queue_register(ovx_u8 module, ovx_internal_msg_st* msg) {
  if (module == OVX_INT_MODULE_SSA && msg->msg_id == OVX_MSG_SSA_REGISTER) {
    g_pending.push_back(static_cast<ovx_rgm_reg_st*>(msg->payload));
  }
  return OVX_SUCCESS;
}

// Owns the client socket and the registrar process, and keeps each request and answer for the test
// to inspect.
class Kamailio : public RegmTest {
 protected:
  void SetUp() override {
    RegmTest::SetUp();
    g_k = this;
    g_pending.clear();
    ovx_rgm_set_module_sender(queue_register);
    sock_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket
    // stays open for the whole test because answers arrive on it.
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    own_port_ = ntohs(a.sin_port);
    Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    const ovx_u8 own[4] = {127, 0, 0, 1};
    std::copy(own, own + 4, Cfg()->self_addr);
    // The configured port must be that of the bound socket, since the REGISTER is formed from the
    // configuration while the bytes leave through sock_.
    Cfg()->self_port = own_port_;
    Cfg()->non_ims_auth = 1;  // kamailio's digest with the configured password
    ovx_line_data_st* line = nullptr;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
    line->auth_key = "alice";
  }

  void TearDown() override {
    // The log is read before the registrar is stopped. gtest also runs TearDown after a fatal
    // failure in SetUp, hence the check on sock_ below.
    if (HasFailure()) std::cerr << kamailio_.Log();
    kamailio_.Stop();
    if (sock_ >= 0) close(sock_);
    RegmTest::TearDown();
  }

  // Starts kamailio with the registrar configuration on a free port.
  void StartRegistrar(int min_expires) {
    // Start returns an error text, and an empty one means that the registrar is up.
    const std::string error = kamailio_.Start(KAMAILIO_DIR, device_.Folder(), min_expires);
    ASSERT_TRUE(error.empty()) << error;
    port_ = kamailio_.port();
    registrar_.sin_family = AF_INET;
    registrar_.sin_port = htons(port_);
    registrar_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  void SendRaw(const std::string& text) {
    ASSERT_EQ(sendto(sock_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&registrar_), sizeof(registrar_)),
              static_cast<ssize_t>(text.size()));
  }

  // The next datagram within the wait; a peer, not the code under test, is waited for.
  std::string Receive(int ms) {
    pollfd p{sock_, POLLIN, 0};
    // A timeout gives 0 and an error gives -1. Both become an empty string, which Exchange takes
    // as no answer.
    if (poll(&p, 1, ms) != 1) return {};
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram
    // short.
    char buf[65536];
    const ssize_t n = recv(sock_, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // Sends every queued REGISTER and hands each answer back to REGM, until nothing is queued.
  void Exchange() {
    // Respond can queue another REGISTER, for example one with credentials after a 401, and the
    // loop then goes round again. The limit of 10 stops a registrar that would challenge forever.
    for (int guard = 0; !g_pending.empty() && guard < 10; ++guard) {
      ovx_rgm_reg_st* ctx = g_pending.front();
      g_pending.erase(g_pending.begin());
      std::string text;
      ovx_rgm_pdb_st pdb = Pdb();
      ASSERT_EQ(ovx_ssa_form_register(&pdb, ctx, &text), OVX_SUCCESS);
      // Each request is stored before its answer, so the same index in requests_ and responses_
      // names one transaction.
      requests_.push_back(text);
      SendRaw(text);
      std::string answer;
      // A 100 Trying may come first.
      auto cseq = [](const std::string& m) {
        // The offset 8 is the length of the line break plus "CSeq: ". A message with "CSeq: 2
        // REGISTER" gives "2 REGISTER", and one without the header gives an empty string.
        const std::size_t at = m.find("\r\nCSeq: ");
        return at == std::string::npos ? std::string() : m.substr(at + 8, m.find("\r\n", at + 8) - at - 8);
      };
      do {
        // Comparing the CSeq also drops a late or repeated answer to an earlier REGISTER, which
        // would otherwise be read as the answer to this one. Each turn waits up to 5 seconds anew.
        answer = Receive(5000);
      } while (!answer.empty() && (answer.rfind("SIP/2.0 1", 0) == 0 || cseq(answer) != cseq(text)));
      ASSERT_FALSE(answer.empty()) << "no answer to\n" << text;
      responses_.push_back(answer);
      ovx_rgm_reg_resp_st resp;
      ASSERT_EQ(ovx_ssa_read_register_response_text(&pdb, ctx, answer, &resp), OVX_SUCCESS) << answer;
      // The answer has so far only been read into resp. This call passes it to the state machine,
      // and it may add to g_pending.
      ASSERT_EQ(Respond(ctx, resp.result, resp.failure_type, resp.value), OVX_SUCCESS) << answer;
    }
  }

  // The index is not checked, so a test must first make sure that enough answers came.
  std::string Status(std::size_t i) const { return responses_[i].substr(0, responses_[i].find("\r\n")); }

  int sock_ = -1;
  ovx_u16 own_port_ = 0, port_ = 0;
  KamailioRegistrar kamailio_;
  sockaddr_in registrar_{};
  std::vector<std::string> requests_, responses_;
};

// Writes through the fetched pointer into the stored line, so it has to run before Register. The
// address is reset first to leave nothing of an earlier one, and the port is in host byte order.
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
  // The 401 must not reach the application: two answers came in, but only one confirmation went
  // out.
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Result(cfm[0]), 1);
  EXPECT_EQ(ctx->service_route, (std::vector<std::string>{"<sip:orig@scscf.ims.example;lr>"}));
  ASSERT_EQ(ctx->assoc_uris.size(), 2u);
  EXPECT_EQ(ctx->assoc_uris[1].address.text, "tel:+15550100");

  // The refresh, on the manual clock, carries the Service-Route as its Route and keeps Call-ID.
  Advance(3000000);
  // Checked before Exchange, so this REGISTER can only come from the timer.
  ASSERT_EQ(g_pending.size(), 1u);
  // Index of the first request of the refresh. A challenge would add more requests behind it.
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
  // The last answer is taken because the registrar may challenge the de-REGISTER first.
  EXPECT_EQ(responses_.back().rfind("SIP/2.0 200", 0), 0u) << responses_.back();
  // The context is gone here, so ctx must not be used after this point.
  EXPECT_EQ(CtxCount(), 0u);
}

TEST_F(Kamailio, TooShortADurationIsRetriedWithMinExpires) {
  StartRegistrar(1800);
  PointLineAt(*this, port_);
  // 600000 ms is 600 seconds, below the registrar's minimum of 1800, which provokes the 423. The
  // retry must then ask for 1800.
  Cfg()->default_reg_duration = 600000;
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  Exchange();
  bool saw_423 = false;
  // All answers are searched, since a 401 may come before or after the 423.
  for (std::size_t i = 0; i < responses_.size(); ++i) saw_423 = saw_423 || Status(i).rfind("SIP/2.0 423", 0) == 0;
  EXPECT_TRUE(saw_423);
  EXPECT_NE(requests_.back().find("\r\nExpires: 1800\r\n"), std::string::npos) << requests_.back();
  std::string seen;
  for (std::size_t i = 0; i < responses_.size(); ++i) seen += Status(i) + "\n";
  ASSERT_NE(Ctx(), nullptr) << seen << responses_.back();
  EXPECT_EQ(Ctx()->state, OVX_RGM_03_REGISTERED);
}

// Reuses the socket and Exchange of the base but never starts kamailio; sipp plays the registrar
// instead.
class SippAka : public Kamailio {
 protected:
  // An osmo-auc-gen vector for the card's K and OPc.
  std::string Vector(const std::string& rand_hex, const std::string& args) {
    // The error output is merged in, so a failed run shows its reason in the assertion messages.
    return platform::testing::RunCommand("osmo-auc-gen -3 -a milenage -k " +
                                         Hex(std::string(isim_.k.begin(), isim_.k.end())) + " -o " +
                                         Hex(std::string(isim_.opc.begin(), isim_.opc.end())) + " -r " + rand_hex +
                                         " " + args + " 2>&1");
  }
  static std::string NonceOf(const std::string& gen) {
    // In AKA digest the nonce is the base64 of RAND followed by AUTN: 16 and 16 bytes, thus 44
    // characters.
    return Base64(Bytes(Field(gen, "RAND")) + Bytes(Field(gen, "AUTN")));
  }
  std::string DigestCheck(const std::string& res_hex, const std::string& request) {
    const fs::path file = device_.Folder() / ("request" + std::to_string(checks_++) + ".txt");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it. The counter gives each check its own file.
    std::ofstream(file, std::ios::binary) << request;
    return platform::testing::RunCommand("python3 " + std::string(SIPP_DIR) + "/aka_digest.py " + res_hex + " " +
                                         file.string() + " 2>&1");
  }
  int checks_ = 0;
};

TEST_F(SippAka, ResIsTheDigestPasswordAndAStaleNonceIsResynchronised) {
  Cfg()->non_ims_auth = 0;  // IMS AKA
  const std::string first = Vector("00112233445566778899aabbccddeeff", "-s 77 -f 8000");
  // Has the sequence number 77 of the first vector under another RAND. The card has accepted 77 by
  // then and must refuse it, while 78 in the next vector is new.
  const std::string stale = Vector("ffeeddccbbaa99887766554433221100", "-s 77 -f 8000");
  const std::string fresh = Vector("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "-s 78 -f 8000");
  ASSERT_EQ(Field(first, "RES").size(), 16u) << first;
  // sipp's port: taken from a probe, then handed to sipp.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  port_ = ntohs(a.sin_port);
  close(probe);
  const std::string cmd = "sipp -sf " + std::string(SIPP_DIR) + "/aka_registrar.xml -i 127.0.0.1 -p " +
                          std::to_string(port_) + " -m 1 -timeout 30s -nostdin -key nonce1 " + NonceOf(first) +
                          " -key nonce2 " + NonceOf(stale) + " -key nonce3 " + NonceOf(fresh) + " > " +
                          (device_.Folder() / "sipp.log").string() + " 2>&1";
  // RunCommand returns only when sipp ends, so it needs its own thread. If an assertion leaves the
  // test early, the future's destructor waits for sipp, which the 30 second timeout bounds.
  auto sipp = std::async(std::launch::async, [cmd] {
    int status = -1;
    platform::testing::RunCommand(cmd, &status);
    return status;
  });
  // Ready once sipp holds its port.
  for (int i = 0; i < 200; ++i) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    a.sin_port = htons(port_);
    // A bind that succeeds shows the port is still free, so sipp is not there yet. At most 200
    // tries of 20 ms are made, about 4 seconds.
    const bool taken = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
    close(s);
    if (taken) break;
    usleep(20000);
  }
  registrar_.sin_family = AF_INET;
  registrar_.sin_port = htons(port_);
  registrar_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  PointLineAt(*this, port_);

  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  Exchange();
  ASSERT_EQ(responses_.size(), 2u);
  EXPECT_EQ(Status(0), "SIP/2.0 401 Unauthorized");
  EXPECT_EQ(Status(1), "SIP/2.0 200 OK");
  EXPECT_NE(requests_[0].find("nonce=\"\""), std::string::npos) << requests_[0];  // initial Authorization
  EXPECT_EQ(DigestCheck(Field(first, "RES"), requests_[1]), "ok\n") << requests_[1];
  EXPECT_NE(requests_[1].find("algorithm=AKAv1-MD5"), std::string::npos) << requests_[1];
  ASSERT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  EXPECT_EQ(Hex(ctx->ck), Field(first, "CK"));

  // The refresh meets a nonce of a sequence number the card has seen: AUTS, then the fresh one.
  Advance(300000);
  Exchange();
  // Two answers from the registration and three from the refresh. Request 2 meets the stale nonce,
  // request 3 carries the AUTS and gets the fresh nonce, and request 4 answers that one.
  ASSERT_EQ(responses_.size(), 5u);
  const std::string& resync = requests_[3];
  const std::size_t at = resync.find("auts=\"");
  ASSERT_NE(at, std::string::npos) << resync;
  const std::string auts_b64 = resync.substr(at + 6, resync.find('"', at + 6) - at - 6);
  // Base64 text is longer than what it encodes, so its length is enough room. The string is then
  // cut to the decoded count, 14 bytes for an AUTS: 6 of concealed sequence number and 8 of MAC.
  std::string auts(auts_b64.size(), '\0');
  auts.resize(static_cast<std::size_t>(
      sip::sip_base64Decode(auts_b64, reinterpret_cast<std::uint8_t*>(auts.data()), auts.size())));
  ASSERT_EQ(auts.size(), 14u);
  // The RAND must be that of the stale vector, because the card computed the AUTS from it.
  const std::string back = Vector("ffeeddccbbaa99887766554433221100", "-A " + Hex(auts));
  EXPECT_EQ(Field(back, "SQN.MS"), "77") << back;
  EXPECT_EQ(DigestCheck(Field(fresh, "RES"), requests_[4]), "ok\n") << requests_[4];
  EXPECT_EQ(Status(4), "SIP/2.0 200 OK");
  EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  // get waits for sipp to exit, and status 0 means that its side of the scenario succeeded too.
  EXPECT_EQ(sipp.get(), 0) << std::ifstream(device_.Folder() / "sipp.log").rdbuf();
}

}  // namespace
