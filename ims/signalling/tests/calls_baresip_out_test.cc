// The adapter calls baresip (Debian baresip-core, answering by itself) through kamailio as the
// line's proxy: baresip registers with the proxy, call control's INVITE to bob at a domain goes
// to the proxy, which challenges it with 407; call control acknowledges and sends it again, the
// adapter answering the challenge with the line's credentials; the proxy finds baresip's
// registration and Record-Routes the call, whose ACK and BYE follow the route set.
#include <algorithm>

#include "ims/signalling/tests/calls_out_fixture.h"
#include "ims/signalling/tests/kamailio_registrar.h"
#include "ims/signalling/tests/peer_link.h"

namespace {

ovx_stream_sdp_info_st AudioStream() {
  ovx_stream_sdp_info_st e;
  e.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
  e.stream_id = 1;
  e.stream_type = OVX_STREAM_TYPE_AUDIO;
  ovx_internal_sdp_st isdp;
  isdp.media_mode = OVX_MEDIA_MODE_SENDRECV;
  isdp.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  isdp.sdp.rtp.ipv4 = {127, 0, 0, 1};
  isdp.sdp.rtp.port = 6000;
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = 0;
  c.name.text = "PCMU";
  c.audio.bit_mask = OVX_AUDIO_CODEC_RATE;
  c.audio.value_04 = 8000;
  isdp.sdp.codecs.codecs.push_back(c);
  e.local_sdp = isdp;
  return e;
}

// The adapter's leg to the proxy over UDP or TCP (false, true); baresip speaks UDP.
class BaresipCalled : public CallsOut, public ::testing::WithParamInterface<bool> {
 public:
  static inline BaresipCalled* self = nullptr;
  bool tcp() const { return GetParam(); }
  void SetUp() override {
    CallsOut::SetUp();
    if (!ProgramOnPath("baresip") || !ProgramOnPath("kamailio")) GTEST_SKIP() << "baresip or kamailio is not installed";
    self = this;
    const std::string failed = kamailio_.Start(KAMAILIO_DIR, device_.Folder(), 60, "proxy.cfg");
    ASSERT_TRUE(failed.empty()) << failed << kamailio_.Log();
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
    ovx_ssa_glb_data_st* g = Ssa();
    g->line_calls[0].proxy_host = "127.0.0.1";
    g->line_calls[0].proxy_port = kamailio_.port();
    auto& auth = g->line_auth[0];
    auth.flags = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
    auth.user = "alice";
    auth.password = "secret";
    // bob at a domain: the line's proxy stands in for it.
    record_.remote.address.text = "bob@example.test";
    record_.stream_type_mask = 0x01;
    record_.streams = {AudioStream()};
    cfg->self_transport_mode = tcp() ? 1 : 0;
    // Our connections to the proxy are real: a blocking connect on loopback is up at once.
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
    kamailio_.Stop();
    link_.CloseAll();
    CallsOut::TearDown();
  }

  // One round of serving: what arrives within 50 ms is handed over; then call control's part.
  void ServeOnce() {
    link_.ServeOnce();
    // The call once baresip is registered.
    if (!invited_ && kamailio_.Log().find("authorised REGISTER") != std::string::npos) {
      invited_ = true;
      EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    }
    const std::vector<ovx_u16> events = ModuleMsgs(OVX_INT_MODULE_CM);
    while (handled_ < events.size()) Answer(events[handled_++]);
  }
  // What call control does on each event: the challenged INVITE sent again, the ringing one
  // cancelled when asked, the answered one acknowledged and ended.
  void Answer(ovx_u16 id) {
    if (id == OVX_SSA_EV_FAILURE && !resent_ && (call_->flags & OVX_CALL_CTX_AUTH_RETRY) != 0) {
      resent_ = true;
      EXPECT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
      EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    } else if (id == OVX_SSA_EV_FAILURE) {
      EXPECT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
      // The final failure ends the call: its acknowledgement releases the call, so a CANCEL's
      // 200 that comes after it finds no call and raises nothing.
      baresip_.Command("/quit");
    } else if (id == OVX_SSA_EV_ALERT && cancel_) {
      EXPECT_EQ(Send(OVX_SSA_SEND_CANCEL), OVX_SUCCESS) << Log();
    } else if (id == OVX_SSA_EV_INVITE_OK) {
      EXPECT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS) << Log();
      call_->flags |= OVX_CALL_CTX_CONNECTED;
      EXPECT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
    } else if (id == OVX_SSA_EV_BYE_ANSWER) {
      baresip_.Command("/quit");
    }
  }

  // baresip registered with the proxy, with its start-up commands, until it quits; its log.
  std::string RunBaresip(const std::vector<std::string>& commands) {
    const std::string account = "<sip:bob@127.0.0.1>;auth_pass=secret;outbound=\"sip:127.0.0.1:" +
                                std::to_string(kamailio_.port()) + ";lr\";regint=600";
    const int status = baresip_.Run(account, commands, 20, [this] { ServeOnce(); });
    const std::string log = baresip_.Log();
    EXPECT_EQ(status, 0) << log;
    return log;
  }
  // Our requests of `method`.
  std::vector<std::string> SentRequests(const std::string& method) const {
    std::vector<std::string> out;
    for (const RecordedSend& r : sent_) {
      if (r.text.rfind(method + " ", 0) == 0) out.push_back(r.text);
    }
    return out;
  }
  // The values of every `name` header of a text, in order (lines and comma-separated entries).
  static std::vector<std::string> Values(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("\r\n" + name + ": "); at != std::string::npos;
         at = text.find("\r\n" + name + ": ", at + 2)) {
      const std::size_t from = at + name.size() + 4;
      const std::string line = text.substr(from, text.find("\r\n", from) - from);
      for (std::size_t b = 0; b <= line.size();) {
        const std::size_t comma = line.find(',', b);
        const std::size_t e = comma == std::string::npos ? line.size() : comma;
        out.push_back(line.substr(b, e - b));
        b = e + 1;
      }
    }
    return out;
  }
  // Our sends went to the proxy: over TCP (baresip has no connection) or to its UDP port.
  void ExpectToTheProxy() const {
    for (const RecordedSend& r : sent_) {
      if (tcp()) {
        EXPECT_EQ(r.transport, 2) << r.text;
      } else {
        EXPECT_EQ(r.port, kamailio_.port()) << r.text;
      }
    }
    for (const PeerLink::Received& r : link_.received()) {
      if (r.from != 0) {
        EXPECT_EQ(r.from, kamailio_.port()) << r.text;
      }
    }
  }
  KamailioRegistrar kamailio_;
  BaresipPeer baresip_{device_.Folder()};
  PeerLink link_{this};  // our UDP socket and connections, and what came in on them
  ovx_u16 port_ = 0;
  bool invited_ = false;
  bool resent_ = false;
  bool cancel_ = false;  // call control cancels the call once it rings
  std::size_t handled_ = 0;
};

TEST_P(BaresipCalled, ThroughTheChallengingProxy) {
  const std::string log = RunBaresip({"/answermode auto"});
  EXPECT_TRUE(link_.ReceivedStart("SIP/2.0 407 ")) << kamailio_.Log();
  std::vector<ovx_u16> events = ModuleMsgs(OVX_INT_MODULE_CM);
  // baresip rings (180) before it answers, as it may.
  events.erase(std::remove(events.begin(), events.end(), OVX_SSA_EV_ALERT), events.end());
  EXPECT_EQ(events, (std::vector<ovx_u16>{OVX_SSA_EV_FAILURE, OVX_SSA_EV_INVITE_OK, OVX_SSA_EV_BYE_ANSWER}))
      << Log() << log << kamailio_.Log();
  // Everything went to the proxy and came from it; the first INVITE met its 407.
  const std::string proxy = std::to_string(kamailio_.port());
  ExpectToTheProxy();
  const std::vector<std::string> invites = SentRequests("INVITE"), acks = SentRequests("ACK"),
                                 byes = SentRequests("BYE");
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[0].substr(0, invites[0].find("\r\n")), "INVITE sip:bob@127.0.0.1:" + proxy + " SIP/2.0");
  EXPECT_EQ(Header(invites[0], "Proxy-Authorization"), "");
  const std::string creds = Header(invites[1], "Proxy-Authorization");
  for (const char* part : {"Digest username=\"alice\"", "realm=\"ims.example\"", "nc=00000001", "qop=auth"}) {
    EXPECT_NE(creds.find(part), std::string::npos) << part << "\n" << invites[1];
  }
  // The route set of the 200 (the proxy's Record-Route) on the ACK of the 200 and on our BYE.
  // Our route set: the 200's Record-Route entries (the proxy's, two when its legs' transports
  // differ) in reverse order.
  std::vector<std::string> routes;
  for (const PeerLink::Received& r : link_.received()) {
    if (r.text.rfind("SIP/2.0 200 ", 0) == 0 && Header(r.text, "CSeq") == "2 INVITE") routes = Values(r.text, "Record-Route");
  }
  ASSERT_EQ(routes.size(), tcp() ? 2u : 1u);
  for (const std::string& rr : routes) EXPECT_EQ(rr.rfind("<sip:127.0.0.1:" + proxy + ";", 0), 0u) << rr;
  std::reverse(routes.begin(), routes.end());
  ASSERT_EQ(acks.size(), 2u);  // the 407's and the 200's
  EXPECT_EQ(Header(acks[1], "CSeq"), "2 ACK");
  EXPECT_EQ(Values(acks[1], "Route"), routes) << acks[1];
  EXPECT_EQ(Header(acks[1], "Proxy-Authorization"), creds);  // the INVITE's credentials again
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(Values(byes[0], "Route"), routes) << byes[0];
  EXPECT_EQ(Header(byes[0], "Proxy-Authorization"), "");
}

// Call control cancels the ringing call (baresip answers by hand, so it only rings): our CANCEL
// goes the INVITE's way to the proxy, which relays it; baresip's 487 is acknowledged.
TEST_P(BaresipCalled, CancelledWhileRinging) {
  cancel_ = true;
  const std::string log = RunBaresip({});
  // The proxy's 200 to the CANCEL and its relay of baresip's 487 leave from its workers in
  // either order, and both may come in one round of serving: the 200 is reported at most once,
  // after the ringing, unless call control's acknowledgement of the 487 released the call first.
  std::vector<ovx_u16> events = ModuleMsgs(OVX_INT_MODULE_CM);
  const auto answer = std::find(events.begin(), events.end(), OVX_SSA_EV_CANCEL_ANSWER);
  EXPECT_TRUE(answer == events.end() || answer - events.begin() >= 2) << ::testing::PrintToString(events);
  EXPECT_LE(std::count(events.begin(), events.end(), OVX_SSA_EV_CANCEL_ANSWER), 1)
      << ::testing::PrintToString(events);
  events.erase(std::remove(events.begin(), events.end(), OVX_SSA_EV_CANCEL_ANSWER), events.end());
  EXPECT_EQ(events, (std::vector<ovx_u16>{OVX_SSA_EV_FAILURE, OVX_SSA_EV_ALERT, OVX_SSA_EV_FAILURE}))
      << Log() << log << kamailio_.Log();
  ExpectToTheProxy();
  const std::vector<std::string> invites = SentRequests("INVITE"), cancels = SentRequests("CANCEL");
  ASSERT_EQ(invites.size(), 2u);
  ASSERT_EQ(cancels.size(), 1u);
  const auto first_line = [](const std::string& t) { return t.substr(t.find(' ') + 1, t.find("\r\n") - t.find(' ') - 1); };
  EXPECT_EQ(first_line(cancels[0]), first_line(invites[1]));
  EXPECT_EQ(Header(cancels[0], "CSeq"), "2 CANCEL");
  EXPECT_EQ(Header(cancels[0], "Via"), Header(invites[1], "Via"));
  EXPECT_TRUE(link_.ReceivedStart("SIP/2.0 487 ")) << log;
  EXPECT_EQ(SentRequests("ACK").size(), 2u);  // the 407's and the 487's
  EXPECT_EQ(CallCtx(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Legs, BaresipCalled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OverTcp" : "OverUdp"; });

}  // namespace
