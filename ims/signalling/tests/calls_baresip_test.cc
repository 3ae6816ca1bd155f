// baresip (Debian baresip-core) calling the adapter, steered through its commands as the
// call-control double's events come in: straight to the adapter over UDP, and through kamailio
// as a Record-Routing proxy that challenges its REGISTER (401) and INVITE (407), with the
// proxy's leg to the adapter over UDP or TCP.
#include <algorithm>

#include "ims/signalling/tests/calls_peer_fixture.h"
#include "ims/signalling/tests/kamailio_registrar.h"

namespace {

enum class Route { kDirect, kProxyUdp, kProxyTcp };

class BaresipCall : public CallPeer, public ::testing::WithParamInterface<Route> {
 public:
  void SetUp() override {
    CallPeer::SetUp();
    if (!ProgramOnPath("baresip") || (proxied() && !ProgramOnPath("kamailio"))) {
      GTEST_SKIP() << "baresip or kamailio is not installed";
    }
    if (proxied()) {
      const std::string failed = kamailio_.Start(KAMAILIO_DIR, device_.Folder(), 60, "proxy.cfg");
      ASSERT_TRUE(failed.empty()) << failed << kamailio_.Log();
    }
    answer_sdp_ = kPcmuAnswer;
    call_id_.clear();
  }
  void TearDown() override {
    kamailio_.Stop();
    CallPeer::TearDown();
  }
  bool proxied() const { return GetParam() != Route::kDirect; }
  // The URI text after "sip:" of `user` at the adapter.
  std::string At(const std::string& user) const {
    return user + "@127.0.0.1:" + std::to_string(own_port_) + (GetParam() == Route::kProxyTcp ? ";transport=tcp" : "");
  }
  // baresip calls alice at the adapter (registered with the proxy and through it when there is
  // one) until it quits.
  void Call() {
    ASSERT_NE(GetParam() == Route::kProxyTcp ? AdapterTcp() : AdapterUdp(), 0);
    OwnTransport();
    std::string account = "<sip:bob@127.0.0.1>;regint=0";
    if (proxied()) {
      account = "<sip:bob@127.0.0.1>;auth_pass=secret;outbound=\"sip:127.0.0.1:" + std::to_string(kamailio_.port()) +
                ";lr\";regint=600";
    }
    RunBaresip(account, {"/dial sip:" + At("alice")}, 20);
    if (proxied()) ExpectAllThroughTheProxy();
  }

  // The proxy's Record-Route entries in the first INVITE that reached the adapter, in order.
  std::vector<std::string> RecordRoutes() const {
    std::vector<std::string> out;
    for (const Received& r : link_.received()) {
      if (r.text.rfind("INVITE ", 0) != 0) continue;
      for (std::size_t at = r.text.find("\r\nRecord-Route: "); at != std::string::npos;
           at = r.text.find("\r\nRecord-Route: ", at + 2)) {
        const std::size_t start = at + 16;
        out.push_back(r.text.substr(start, r.text.find("\r\n", start) - start));
      }
      break;
    }
    return out;
  }
  // Every request reached the adapter from the proxy, the INVITE Record-Routed there and let
  // through once it carried credentials; baresip registered with credentials too.
  void ExpectAllThroughTheProxy() {
    ASSERT_FALSE(link_.received().empty());
    for (const Received& r : link_.received()) {
      if (r.from != 0) {
        EXPECT_EQ(r.from, kamailio_.port()) << r.text;
      }
    }
    const std::vector<std::string> routes = RecordRoutes();
    ASSERT_FALSE(routes.empty());
    for (const std::string& rr : routes) {
      EXPECT_EQ(rr.rfind("<sip:127.0.0.1:" + std::to_string(kamailio_.port()) + ";", 0), 0u) << rr;
    }
    // Our 200, when the call was answered, gives the route set back to the caller in order.
    const std::vector<std::string> ok = SentTexts("SIP/2.0 200", "INVITE");
    if (!ok.empty()) {
      std::size_t at = ok[0].find("\r\nRecord-Route: ");
      ASSERT_NE(at, std::string::npos) << ok[0];
      for (const std::string& rr : routes) {
        at = ok[0].find(rr, at);
        ASSERT_NE(at, std::string::npos) << rr << "\n" << ok[0];
      }
    }
    const std::string log = kamailio_.Log();
    for (const char* line : {"challenged INVITE", "authorised INVITE", "authorised REGISTER"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  }
  // Our requests inside the call went along the route set: to the proxy (over TCP the only peer
  // with a connection: baresip listens on UDP), with its entries in order as Route.
  void ExpectRouted(const std::string& method) {
    if (!proxied()) return;
    const std::vector<std::string> routes = RecordRoutes();
    bool any = false;
    for (const RecordedSend& r : sent_) {
      if (r.text.rfind(method + " ", 0) != 0) continue;
      any = true;
      if (GetParam() == Route::kProxyTcp) {
        EXPECT_EQ(r.transport, 2) << r.text;
      } else {
        EXPECT_EQ(r.port, kamailio_.port()) << r.text;
      }
      std::size_t at = r.text.find("\r\nRoute: ");
      for (const std::string& rr : routes) {
        at = at == std::string::npos ? at : r.text.find(rr, at);
        EXPECT_NE(at, std::string::npos) << rr << "\n" << r.text;
      }
    }
    EXPECT_TRUE(any) << method;
  }

  KamailioRegistrar kamailio_;
};

// baresip hangs up the answered call with BYE.
TEST_P(BaresipCall, HangsUp) {
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK) baresip_.Command("/hangup");
    if (e.id == OVX_MSG_SSA_TERMINATE_REQ) baresip_.Command("/quit");
  };
  Call();
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_TERMINATE_REQ}))
      << Log() << baresip_log_ << kamailio_.Log();
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_[0].flags & OVX_SSA_EV_SDP, OVX_SSA_EV_SDP);
  EXPECT_EQ(seen_[0].called, "alice@127.0.0.1:" + std::to_string(own_port_));
}

// Call control ends the call: our BYE, answered by baresip.
TEST_P(BaresipCall, IsHungUpByUs) {
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK) {
      answering_ = e.call;
      ToAdapter(OVX_SSA_SEND_BYE, {});
    }
    if (e.id == OVX_MSG_SSA_TERMINATE_RESP) baresip_.Command("/quit");
  };
  Call();
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_TERMINATE_RESP}))
      << Log() << baresip_log_ << kamailio_.Log();
  ExpectRouted("BYE");
}

// baresip puts the call on hold and takes it back: two re-INVITEs, a send-only offer and then a
// send-receive one, each answered (receive-only to the hold) and acknowledged; then it hangs up.
TEST_P(BaresipCall, HoldsAndResumes) {
  int reinvites = 0;
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK) baresip_.Command("/hold");
    if (e.id == OVX_MSG_SSA_REINVITE_ACK) baresip_.Command(++reinvites == 1 ? "/resume" : "/hangup");
    if (e.id == OVX_MSG_SSA_TERMINATE_REQ) baresip_.Command("/quit");
  };
  Call();
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_OFFER_CHANGE,
                                         OVX_MSG_SSA_REINVITE_ACK, OVX_MSG_SSA_OFFER_CHANGE, OVX_MSG_SSA_REINVITE_ACK,
                                         OVX_MSG_SSA_TERMINATE_REQ}))
      << Log() << baresip_log_ << kamailio_.Log();
  std::vector<ovx_u8> modes;
  for (const Seen& e : seen_) {
    if (e.id == OVX_MSG_SSA_OFFER_CHANGE) {
      EXPECT_EQ(e.flags, OVX_SSA_EV_REINVITE | OVX_SSA_EV_SDP);
      modes.push_back(e.first_mode);
    }
  }
  EXPECT_EQ(modes, (std::vector<ovx_u8>{OVX_MEDIA_MODE_SENDONLY, OVX_MEDIA_MODE_SENDRECV}));
  // The INVITE and each re-INVITE got a 200 with our answer, receive-only to the hold.
  const std::vector<std::string> ok = SentTexts("SIP/2.0 200", "INVITE");
  ASSERT_EQ(ok.size(), 3u);
  EXPECT_EQ(ok[0].find("a=recvonly"), std::string::npos);
  EXPECT_NE(ok[1].find("a=recvonly"), std::string::npos) << ok[1];
  EXPECT_EQ(ok[2].find("a=recvonly"), std::string::npos);
}

// Call control puts the connected call on hold: our re-INVITE (2247) with a send-only offer,
// baresip's 200 (receive-only) acknowledged by the adapter itself and brought to call control
// (2262); then baresip hangs up.
TEST_P(BaresipCall, IsHeldByUs) {
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK) {
      OwnStream(OVX_MEDIA_MODE_SENDONLY);
      MarkConnected(e);
      answering_ = e.call;
      ToAdapter(OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 2});
    }
    if (e.id == OVX_MSG_SSA_MEDIA_UPDATE_RESP) baresip_.Command("/hangup");
    if (e.id == OVX_MSG_SSA_TERMINATE_REQ) baresip_.Command("/quit");
  };
  Call();
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_MEDIA_UPDATE_RESP,
                                         OVX_MSG_SSA_TERMINATE_REQ}))
      << Log() << baresip_log_ << kamailio_.Log();
  for (const Seen& e : seen_) {
    if (e.id == OVX_MSG_SSA_MEDIA_UPDATE_RESP) {
      EXPECT_EQ(e.flags & OVX_SSA_EV_SDP, OVX_SSA_EV_SDP);
      EXPECT_EQ(e.first_mode, OVX_MEDIA_MODE_RECVONLY);
    }
  }
  const std::vector<std::string> reinvite = SentTexts("INVITE ", "INVITE");
  ASSERT_EQ(reinvite.size(), 1u);
  EXPECT_NE(reinvite[0].find("\r\na=sendonly\r\n"), std::string::npos) << reinvite[0];
  EXPECT_EQ(SentTexts("ACK ", "ACK").size(), 1u);
  ExpectRouted("INVITE");
  ExpectRouted("ACK");
}

// baresip hangs up while its call rings: the adapter answers the CANCEL 200 and raises the
// cancel event; the double's 487 ends the INVITE and its ACK follows.
TEST_P(BaresipCall, CancelsBeforeTheAnswer) {
  cancel_ = true;
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_SETUP_REQ) baresip_.Command("/hangup");
    if (e.id == OVX_MSG_SSA_FAILED_CALL_ACK) baresip_.Command("/quit");
  };
  Call();
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CANCEL_REQ, OVX_MSG_SSA_FAILED_CALL_ACK}))
      << Log() << baresip_log_ << kamailio_.Log();
  EXPECT_EQ(SentTexts("SIP/2.0 200", "CANCEL").size(), 1u) << Log();
  EXPECT_EQ(SentTexts("SIP/2.0 487", "INVITE").size(), 1u) << Log();
  EXPECT_TRUE(SentTexts("SIP/2.0 200", "INVITE").empty());
}

// baresip transfers the connected call to carol: its REFER reaches call control with the
// target, the double's 202 and NOTIFY (a 200 sipfrag, answered by baresip) go back, and baresip
// ends the call.
TEST_P(BaresipCall, TransfersTheCall) {
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK) baresip_.Command("/transfer sip:carol@127.0.0.1");
    if (e.id == OVX_MSG_SSA_TERMINATE_REQ) baresip_.Command("/quit");
  };
  Call();
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_REFER_RECEIVED,
                                         2266, OVX_MSG_SSA_TERMINATE_REQ}))
      << Log() << baresip_log_ << kamailio_.Log();
  const auto refer =
      std::find_if(seen_.begin(), seen_.end(), [](const Seen& x) { return x.id == OVX_MSG_SSA_REFER_RECEIVED; });
  ASSERT_NE(refer, seen_.end());
  EXPECT_EQ(refer->refer_target, "carol@127.0.0.1");
  EXPECT_EQ(SentTexts("SIP/2.0 202", "REFER").size(), 1u) << Log();
  const std::vector<std::string> notify = SentTexts("NOTIFY ", "NOTIFY");
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_NE(notify[0].find("SIP/2.0 200 OK"), std::string::npos) << notify[0];
  ExpectRouted("NOTIFY");
}

// Call control transfers baresip's connected call to carol, here the adapter again: baresip
// accepts our REFER (202, the REFER's result to call control), calls carol, and its final
// NOTIFY (a 200 sipfrag) reaches call control; it hangs up both calls when it quits.
TEST_P(BaresipCall, FollowsOurTransfer) {
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK && e.call == seen_.front().call) {
      const std::string target = At("carol");
      std::vector<ovx_u8> bytes{OVX_SSA_REFER_ADD_REFERRED_BY, 0, 0, 3, static_cast<ovx_u8>(target.size())};
      bytes.insert(bytes.end(), target.begin(), target.end());
      answering_ = e.call;
      ToAdapter(OVX_SSA_SEND_REFER, bytes);
    }
    if (e.id == OVX_MSG_SSA_REFER_NOTIFY) baresip_.Command("/quit");
  };
  Call();
  std::vector<ovx_u16> ids = Ids();
  ASSERT_GE(ids.size(), 3u) << Log() << baresip_log_;
  EXPECT_EQ(std::vector<ovx_u16>(ids.begin(), ids.begin() + 3),
            (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, 2264}));
  // carol's call and the NOTIFY come as baresip sends them; both calls end when it quits.
  std::sort(ids.begin() + 3, ids.end());
  EXPECT_EQ(std::vector<ovx_u16>(ids.begin() + 3, ids.end()),
            (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_TERMINATE_REQ,
                                  OVX_MSG_SSA_TERMINATE_REQ, OVX_MSG_SSA_REFER_NOTIFY}))
      << Log() << baresip_log_ << kamailio_.Log();
  std::vector<std::string> called;
  for (const Seen& e : seen_) {
    if (e.id == OVX_MSG_SSA_SETUP_REQ) called.push_back(e.called);
    if (e.id == OVX_MSG_SSA_REFER_NOTIFY) {
      EXPECT_EQ(e.sipfrag_ok, 1);
      EXPECT_EQ(e.call, seen_.front().call);  // about the transferred call
    }
  }
  const std::string port = ":" + std::to_string(own_port_);
  EXPECT_EQ(called, (std::vector<std::string>{"alice@127.0.0.1" + port, "carol@127.0.0.1" + port}));
  const std::vector<std::string> refer = SentTexts("REFER ", "REFER");
  ASSERT_EQ(refer.size(), 1u);
  EXPECT_NE(refer[0].find("Refer-To: <sip:" + At("carol") + ">"), std::string::npos) << refer[0];
  EXPECT_NE(refer[0].find("Referred-By: "), std::string::npos) << refer[0];
  EXPECT_FALSE(SentTexts("SIP/2.0 200", "NOTIFY").empty());
  ExpectRouted("REFER");
}

// The transfer target is busy: carol's call gets our 486, and baresip's final NOTIFY carries that
// failure to call control (no 200 sipfrag); the transferred call stays until baresip quits.
TEST_P(BaresipCall, ReportsOurTransferToABusyTarget) {
  busy_user_ = "carol";
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK && e.call == seen_.front().call) {
      const std::string target = At("carol");
      std::vector<ovx_u8> bytes{0, 0, 0, 3, static_cast<ovx_u8>(target.size())};
      bytes.insert(bytes.end(), target.begin(), target.end());
      answering_ = e.call;
      ToAdapter(OVX_SSA_SEND_REFER, bytes);
    }
    if (e.id == OVX_MSG_SSA_REFER_NOTIFY) baresip_.Command("/quit");
  };
  Call();
  std::vector<ovx_u16> ids = Ids();
  ASSERT_GE(ids.size(), 3u) << Log() << baresip_log_;
  EXPECT_EQ(std::vector<ovx_u16>(ids.begin(), ids.begin() + 3),
            (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, 2264}));
  std::sort(ids.begin() + 3, ids.end());
  EXPECT_EQ(std::vector<ovx_u16>(ids.begin() + 3, ids.end()),
            (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_TERMINATE_REQ, OVX_MSG_SSA_FAILED_CALL_ACK,
                                  OVX_MSG_SSA_REFER_NOTIFY}))
      << Log() << baresip_log_ << kamailio_.Log();
  const auto notify =
      std::find_if(seen_.begin(), seen_.end(), [](const Seen& x) { return x.id == OVX_MSG_SSA_REFER_NOTIFY; });
  ASSERT_NE(notify, seen_.end());
  EXPECT_EQ(notify->sipfrag_ok, 0);
  EXPECT_EQ(notify->notify_class, 2);  // "terminated;reason=noresource": ask again later
  EXPECT_EQ(notify->call, seen_.front().call);
  EXPECT_EQ(SentTexts("SIP/2.0 486", "INVITE").size(), 1u);
  const std::vector<std::string> refer = SentTexts("REFER ", "REFER");
  ASSERT_EQ(refer.size(), 1u);
  EXPECT_EQ(refer[0].find("Referred-By"), std::string::npos) << refer[0];
  ExpectRouted("REFER");
}

INSTANTIATE_TEST_SUITE_P(Routes, BaresipCall, ::testing::Values(Route::kDirect, Route::kProxyUdp, Route::kProxyTcp),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           switch (info.param) {
                             case Route::kDirect: return "Direct";
                             case Route::kProxyUdp: return "ThroughProxyOverUdp";
                             case Route::kProxyTcp: return "ThroughProxyOverTcp";
                           }
                           return "";
                         });

}  // namespace
