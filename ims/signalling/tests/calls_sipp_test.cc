// Outgoing calls against sipp (sip-tester) as the called user agent over loopback UDP and TCP:
// the test plays call control (it answers the adapter's events with the requests call control
// sends) and runs the adapter with real sockets in place of the environment layer.
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "ims/runtime/modules.h"
#include "ims/signalling/tests/calls_out_fixture.h"
#include "ims/signalling/tests/peer_link.h"
#include "platform/testing/testing.h"

namespace {

// The called side's answer SDP: the video stream received.
const char* kSippAnswer =
    "v=0\n"
    "o=sipp 1 1 IN IP4 127.0.0.1\n"
    "s=-\n"
    "c=IN IP4 127.0.0.1\n"
    "t=0 0\n"
    "m=video 7000 RTP/AVP 96\n"
    "a=rtpmap:96 H263-2000/90000\n"
    "a=recvonly\n";

std::string Response(const std::string& status, const std::string& extra = "", bool sdp = false,
                     const std::string& cseq = "[last_CSeq:]") {
  std::string t = "  <send><![CDATA[\n" + status + "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                  "[last_Call-ID:]\n" + cseq + "\nContact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n" + extra;
  if (sdp) {
    t += "Content-Type: application/sdp\nContent-Length: [len]\n\n" + std::string(kSippAnswer);
  } else {
    t += "Content-Length: 0\n\n";
  }
  return t + "]]></send>\n";
}

class CallsSipp : public CallsOut {
 public:
  static CallsSipp* self;
  void SetUp() override {
    CallsOut::SetUp();
    self = this;
    port_ = link_.OpenUdp();
    ASSERT_NE(port_, 0);
    ovx_cfg_module_data_st* cfg = Cfg();
    cfg->self_addr[0] = 127;
    cfg->self_addr[1] = 0;
    cfg->self_addr[2] = 0;
    cfg->self_addr[3] = 1;
    cfg->self_port = port_;
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_ivk_uaSetDefaultTransport(Ssa()->profile.get(), "127.0.0.1", port_, &err), 1);
    record_.streams[0].local_sdp->sdp.rtp.ipv4 = {127, 0, 0, 1};
    // Stream connections are real: a blocking connect on loopback is up at once.
    ovx_ssa_env_st env = ovx_ssa_env();
    env.open_conn = [](ovx_glb_pdb_st*, ovx_u8, const char* host, ovx_u16 port, ovx_u16* fd, ovx_u16*) -> ovx_return_t {
      return self->link_.Connect(host, port, fd);
    };
    env.close_conn = [](ovx_glb_pdb_st*, ovx_u16 fd) { self->link_.Drop(fd); };
    ovx_ssa_set_env(&env);
    send_hook_ = [](const RecordedSend& s) { return self->link_.Send(s); };
    consume_hook_ = [](ovx_u16 fd, std::size_t count) { return self->link_.Consume(fd, count); };
  }
  void TearDown() override {
    link_.CloseAll();
    CallsOut::TearDown();
  }

  // Runs sipp with the scenario while serving the adapter's sockets; after each packet the
  // call-control double answers the new events with `on_event`. `start` runs once sipp's port
  // is up. With a `target_port` sipp is the calling side and sends its requests there.
  SippOutcome Run(const std::string& steps, bool tcp, const std::function<void(ovx_u16)>& on_event,
                  const std::function<void()>& start, ovx_u16 target_port = 0) {
    std::size_t seen = 0;
    auto dispatch = [&] {
      const std::vector<ovx_u16> events = ModuleMsgs(OVX_INT_MODULE_CM);
      while (seen < events.size()) on_event(events[seen++]);
    };
    bool started = false;
    return RunSippScenario(device_.Folder(), "uas", steps, target_port, sipp_port_, tcp, "", [&] {
      if (!started) {
        // sipp listens once it has started: the INVITE goes when its port answers.
        for (int i = 0; i < 100 && !LoopbackPortBound(sipp_port_, tcp); ++i) usleep(20000);
        start();
        dispatch();
        started = true;
      }
      link_.ServeOnce(50, dispatch);
    });
  }

  void CallSipp(bool tcp) {
    sipp_port_ = FreeLoopbackPort(tcp ? SOCK_STREAM : SOCK_DGRAM);
    ASSERT_NE(sipp_port_, 0);
    record_.remote.address.text = "sipp@127.0.0.1:" + std::to_string(sipp_port_);
    Cfg()->self_transport_mode = tcp ? 1 : 0;
  }

  void Invite() { EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log(); }

  PeerLink link_{this};  // the adapter's UDP socket and connections
  ovx_u16 port_ = 0;
  ovx_u16 sipp_port_ = 0;
};
CallsSipp* CallsSipp::self = nullptr;

class CallsSippTransport : public CallsSipp, public ::testing::WithParamInterface<bool> {};

// sipp answers 180 and 200 with its video answer; call control's ACK, then its BYE.
TEST_P(CallsSippTransport, CallIsAnsweredAcknowledgedAndEnded) {
  const bool tcp = GetParam();
  CallSipp(tcp);
  const std::string steps =
      "  <recv request=\"INVITE\"/>\n" + Response("SIP/2.0 180 Ringing") +
      Response("SIP/2.0 200 OK", "", true) +
      "  <recv request=\"ACK\"/>\n"
      "  <recv request=\"BYE\"/>\n" +
      Response("SIP/2.0 200 OK");
  std::vector<ovx_u16> events;
  const SippOutcome run = Run(steps, tcp, [&](ovx_u16 id) {
    events.push_back(id);
    if (id == OVX_SSA_EV_INVITE_OK) {
      EXPECT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS) << Log();
      call_->flags |= OVX_CALL_CTX_CONNECTED;
      EXPECT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
    }
  }, [&] { Invite(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(events, (std::vector<ovx_u16>{OVX_SSA_EV_ALERT, OVX_SSA_EV_INVITE_OK, OVX_SSA_EV_BYE_ANSWER}));
  ASSERT_GE(sent_.size(), 3u);
  for (const RecordedSend& s : sent_) EXPECT_EQ(s.transport, tcp ? 2 : 1);
  EXPECT_EQ(Header(sent_[0].text, "Via").rfind(tcp ? "SIP/2.0/TCP 127.0.0.1:" : "SIP/2.0/UDP 127.0.0.1:", 0), 0u)
      << sent_[0].text;
}

// sipp challenges the INVITE with 401; call control acknowledges and sends the INVITE again,
// which carries the credentials; sipp checks the Authorization and answers.
TEST_P(CallsSippTransport, ChallengedInviteIsAnsweredWithCredentials) {
  const bool tcp = GetParam();
  CallSipp(tcp);
  auto& l = Ssa()->line_auth[0];
  l.flags = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
  l.user = "alice";
  l.password = "secret";
  const std::string steps =
      "  <recv request=\"INVITE\"/>\n" +
      Response("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"4f2a\", qop=\"auth\"\n") +
      "  <recv request=\"ACK\"/>\n"
      "  <recv request=\"INVITE\">\n"
      "    <action><ereg regexp=\"Digest username=.alice.*nc=00000001\" search_in=\"hdr\" header=\"Authorization:\" "
      "check_it=\"true\" assign_to=\"auth\"/></action>\n"
      "  </recv>\n"
      "  <Reference variables=\"auth\"/>\n" +
      Response("SIP/2.0 200 OK", "", true) +
      "  <recv request=\"ACK\"/>\n"
      "  <recv request=\"BYE\"/>\n" +
      Response("SIP/2.0 200 OK");
  std::vector<ovx_u16> events;
  const SippOutcome run = Run(steps, tcp, [&](ovx_u16 id) {
    events.push_back(id);
    if (id == OVX_SSA_EV_FAILURE) {
      // As call control does for a challenge the adapter can answer.
      ASSERT_NE(call_->flags & OVX_CALL_CTX_AUTH_RETRY, 0u);
      EXPECT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
      EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    } else if (id == OVX_SSA_EV_INVITE_OK) {
      EXPECT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS) << Log();
      call_->flags |= OVX_CALL_CTX_CONNECTED;
      EXPECT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
    }
  }, [&] { Invite(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(events, (std::vector<ovx_u16>{OVX_SSA_EV_FAILURE, OVX_SSA_EV_INVITE_OK, OVX_SSA_EV_BYE_ANSWER}));
}

// A ringing call is cancelled: sipp answers the CANCEL 200 and the INVITE 487, which call
// control acknowledges; the call object goes.
TEST_P(CallsSippTransport, RingingCallIsCancelled) {
  const bool tcp = GetParam();
  CallSipp(tcp);
  const std::string steps =
      "  <recv request=\"INVITE\">\n"
      "    <action><ereg regexp=\"([0-9]+) INVITE\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"all,cseq\"/></action>\n"
      "  </recv>\n" +
      Response("SIP/2.0 180 Ringing") + "  <recv request=\"CANCEL\"/>\n" + Response("SIP/2.0 200 OK") +
      Response("SIP/2.0 487 Request Terminated", "", false, "CSeq: [$cseq] INVITE") +
      "  <recv request=\"ACK\"/>\n"
      "  <Reference variables=\"all\"/>\n";
  std::vector<ovx_u16> events;
  const SippOutcome run = Run(steps, tcp, [&](ovx_u16 id) {
    events.push_back(id);
    if (id == OVX_SSA_EV_ALERT) {
      EXPECT_EQ(Send(OVX_SSA_SEND_CANCEL), OVX_SUCCESS) << Log();
    } else if (id == OVX_SSA_EV_FAILURE) {
      EXPECT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
    }
  }, [&] { Invite(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(events, (std::vector<ovx_u16>{OVX_SSA_EV_ALERT, OVX_SSA_EV_CANCEL_ANSWER, OVX_SSA_EV_FAILURE}));
  EXPECT_EQ(CallCtx(), nullptr);
}

// sipp challenges the BYE with 401; the BYE goes out again with credentials, which sipp checks.
TEST_P(CallsSippTransport, ChallengedByeIsSentAgainWithCredentials) {
  const bool tcp = GetParam();
  CallSipp(tcp);
  auto& l = Ssa()->line_auth[0];
  l.flags = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
  l.user = "alice";
  l.password = "secret";
  const std::string steps =
      "  <recv request=\"INVITE\"/>\n" + Response("SIP/2.0 200 OK", "", true) +
      "  <recv request=\"ACK\"/>\n"
      "  <recv request=\"BYE\"/>\n" +
      Response("SIP/2.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"9b1c\", qop=\"auth\"\n") +
      "  <recv request=\"BYE\">\n"
      "    <action><ereg regexp=\"Digest username=.alice.*nc=00000001\" search_in=\"hdr\" header=\"Authorization:\" "
      "check_it=\"true\" assign_to=\"auth\"/></action>\n"
      "  </recv>\n"
      "  <Reference variables=\"auth\"/>\n" +
      Response("SIP/2.0 200 OK");
  std::vector<ovx_u16> events;
  const SippOutcome run = Run(steps, tcp, [&](ovx_u16 id) {
    events.push_back(id);
    if (id == OVX_SSA_EV_INVITE_OK) {
      EXPECT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS) << Log();
      call_->flags |= OVX_CALL_CTX_CONNECTED;
      EXPECT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
    }
  }, [&] { Invite(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  // The challenge raises no event: the BYE goes again and only its 200 ends the call.
  EXPECT_EQ(events, (std::vector<ovx_u16>{OVX_SSA_EV_INVITE_OK, OVX_SSA_EV_BYE_ANSWER}));
}

// sipp calls over UDP (the test serves no stream listener); call control redirects the call
// with 302 to its diversion target, sipp checks the Contact and Diversion and acknowledges.
TEST_F(CallsSipp, IncomingCallIsRedirected) {
  const bool tcp = false;
  CallSipp(tcp);
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, [](ovx_internal_msg_st* m) -> ovx_return_t {
                             self->modules_.push_back({OVX_INT_MODULE_CM, m->msg_id});
                             return OVX_SUCCESS;
                           }});
  const std::string steps =
      "  <send><![CDATA[\n"
      "INVITE sip:alice@127.0.0.1:" + std::to_string(port_) + " SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
      "From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
      "To: <sip:alice@127.0.0.1:" + std::to_string(port_) + ">\n"
      "Call-ID: [call_id]\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
      "Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
      "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      "v=0\no=sipp 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
      "m=video 7000 RTP/AVP 96\na=rtpmap:96 H263-2000/90000\na=sendonly\n"
      "]]></send>\n"
      "  <recv response=\"302\">\n"
      "    <action>\n"
      "      <ereg regexp=\"sip:carol@127.0.0.1:5080\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" "
      "assign_to=\"c\"/>\n"
      "      <ereg regexp=\"sip:alice@ims.example.*counter= 1\" search_in=\"hdr\" header=\"Diversion:\" "
      "check_it=\"true\" assign_to=\"d\"/>\n"
      "    </action>\n"
      "  </recv>\n"
      "  <Reference variables=\"c,d\"/>\n"
      "  <send><![CDATA[\n"
      "ACK sip:alice@127.0.0.1:" + std::to_string(port_) + " SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
      "From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
      "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n"
      "]]></send>\n"
      "  <pause milliseconds=\"200\"/>\n";
  std::vector<ovx_u16> events;
  const SippOutcome run = Run(steps, tcp, [&](ovx_u16 id) {
    events.push_back(id);
    if (id != OVX_SSA_EV_INCOMING_INVITE) return;
    ovx_ssa_ctx_st* in = nullptr;
    for (ovx_ssa_ctx_st* c : Ssa()->map) {
      if (c != nullptr && c->call_ctx != nullptr && c->call_ctx != call_) in = c;
    }
    ASSERT_NE(in, nullptr);
    call_ = in->call_ctx;
    if (call_->line_id == OVX_INVALID_LINE) call_->line_id = 0;
    call_id_ = call_->call_id;
    record_.call_id = call_id_;
    glb_.current_call_ctx = call_;
    ovx_cc_diversion_st d;
    d.entries.push_back({"alice@ims.example", 3, std::nullopt});
    d.contact = {"carol@127.0.0.1:5080", 3, std::nullopt};
    record_.ssa_diversion = d;
    EXPECT_EQ(Send(OVX_SSA_SEND_REDIRECT), OVX_SUCCESS) << Log();
  }, [] {}, port_);
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), OVX_SSA_EV_INCOMING_INVITE);
}

INSTANTIATE_TEST_SUITE_P(Transports, CallsSippTransport, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "Udp"); });

}  // namespace
