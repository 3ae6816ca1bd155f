// REFER inside a call both ways: call control's transfer request and the peer's "refer"
// NOTIFYs about it, our answer to the peer's REFER and the NOTIFY that reports its outcome, and
// the aborts of REFER and NOTIFY transactions. Call control's requests go through the adapter's
// entry; what leaves is read from the network double, what reaches call control from its hook.
#include <cctype>
#include <string>
#include <vector>

#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/src/refer.h"
#include "ims/signalling/tests/calls_out_fixture.h"

namespace {

struct ReferEvent {
  ovx_u16 id = 0;
  ovx_ssa_cc_event_st ev;
};
std::vector<ReferEvent>* g_refer_events = nullptr;

ovx_return_t record_refer_cc(ovx_internal_msg_st* msg) {
  ReferEvent e;
  e.id = msg->msg_id;
  if (msg->payload != nullptr) e.ev = *static_cast<ovx_ssa_cc_event_st*>(msg->payload);
  g_refer_events->push_back(std::move(e));
  return OVX_SUCCESS;
}

class Transfer : public CallsOut {
 public:
  void SetUp() override {
    CallsOut::SetUp();
    g_refer_events = &events_;
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, record_refer_cc});
    // The application takes transfers and their reports too.
    for (const char* m : {"REFER", "NOTIFY"}) ovx_cfg_fetch_app_conf(&glb_, 1)->allow.push_back(m);
  }
  void TearDown() override {
    g_refer_events = nullptr;
    CallsOut::TearDown();
  }
  // Our INVITE answered 200 by the peer and acknowledged.
  void Connected() {
    ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    invite_ = LastText();
    ASSERT_EQ(Deliver(ResponseTo(invite_, 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);
    ASSERT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS);
    call_->flags |= OVX_CALL_CTX_CONNECTED;
    events_.clear();
    sent_.clear();
  }
  // A request of the peer in the dialog.
  std::string PeerRequest(const std::string& method, int cseq, const std::string& extra,
                          const std::string& content_type = "", const std::string& body = "") const {
    std::string t = method + " sip:alice@10.0.0.2:5062 SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-peer" + std::to_string(cseq) + "\r\n";
    t += "From: " + Header(invite_, "To") + ";tag=bob-1\r\nTo: " + Header(invite_, "From") + "\r\n";
    t += "Call-ID: " + Header(invite_, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    t += "Contact: <sip:bob@10.0.0.9:5070>\r\nMax-Forwards: 70\r\n" + extra;
    if (!content_type.empty()) t += "Content-Type: " + content_type + "\r\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return t;
  }
  std::string Notify(int cseq, const std::string& state, const std::string& frag) const {
    return PeerRequest("NOTIFY", cseq, "Event: refer\r\nSubscription-State: " + state + "\r\n", "message/sipfrag",
                       frag);
  }
  // Call control's transfer request: options, replaced call, Refer-To type and text.
  static std::vector<ovx_u8> Refer(ovx_u8 options, ovx_u16 replaced, ovx_u8 type, const std::string& text) {
    std::vector<ovx_u8> b;
    b.reserve(5 + text.size());
    for (ovx_u8 v : {options, static_cast<ovx_u8>(replaced >> 8), static_cast<ovx_u8>(replaced), type,
                     static_cast<ovx_u8>(text.size())}) {
      b.push_back(v);
    }
    for (char c : text) b.push_back(static_cast<ovx_u8>(c));
    return b;
  }
  std::string Status() const { return LastText().substr(0, LastText().find("\r\n")); }
  std::vector<ovx_u16> Ids() const {
    std::vector<ovx_u16> ids;
    for (const ReferEvent& e : events_) ids.push_back(e.id);
    return ids;
  }

  std::string invite_;
  std::vector<ReferEvent> events_;
};

using IdList = std::vector<ovx_u16>;

TEST_F(Transfer, OurReferGoesInTheDialogAndItsNotifysReachCallControl) {
  Connected();
  ASSERT_EQ(Send(OVX_SSA_SEND_REFER, Refer(OVX_SSA_REFER_ADD_REFERRED_BY, 0, 3, "carol@10.0.0.7")), OVX_SUCCESS)
      << Log();
  const std::string refer = LastText();
  EXPECT_EQ(refer.substr(0, refer.find("\r\n")), "REFER sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(refer, "CSeq"), "2 REFER");
  EXPECT_EQ(Header(refer, "To"), Header(invite_, "To") + ";tag=bob-1");
  EXPECT_EQ(Header(refer, "Refer-To"), "<sip:carol@10.0.0.7>");
  EXPECT_NE(Header(refer, "Referred-By").find("sip:alice@ims.example"), std::string::npos) << refer;
  EXPECT_EQ(Count(refer, "Replaces"), 0);

  // The peer accepts: call control hears of the answer.
  ASSERT_EQ(Deliver(ResponseTo(refer, 202, "Accepted")), OVX_SUCCESS);
  ASSERT_EQ(Ids(), (IdList{2264})) << Log();
  // A report while the transfer runs: answered, nothing for call control.
  ASSERT_EQ(Deliver(Notify(1, "active;expires=60", "SIP/2.0 100 Trying\r\n")), OVX_SUCCESS);
  EXPECT_EQ(Status(), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(LastText(), "User-Agent"), "PhoneUA/2.1");
  EXPECT_EQ(Ids(), (IdList{2264}));
  // The final report ends the subscription: call control gets the outcome.
  ASSERT_EQ(Deliver(Notify(2, "terminated;reason=noresource", "SIP/2.0 200 OK\r\n")), OVX_SUCCESS);
  EXPECT_EQ(Status(), "SIP/2.0 200 OK");
  ASSERT_EQ(Ids(), (IdList{2264, OVX_MSG_SSA_REFER_NOTIFY})) << Log();
  EXPECT_EQ(events_[1].ev.refer_sipfrag_ok, 1);
  EXPECT_EQ(events_[1].ev.refer_notify_class, 2);
  // The subscription is over: a further report belongs to nothing.
  ASSERT_EQ(Deliver(Notify(3, "terminated;reason=noresource", "SIP/2.0 503 Service Unavailable\r\n")), OVX_SUCCESS);
  EXPECT_EQ(Status(), "SIP/2.0 489 Bad Event");
  EXPECT_EQ(Ids().size(), 2u);
}

TEST_F(Transfer, ReferTargetsByAddressKindAndUnusableOnesSendNothing) {
  Connected();
  struct Case {
    ovx_u8 type;
    std::string text, refer_to;
  } cases[] = {
      {1, "sips:carol@example.org", "<sips:carol@example.org>"},
      {4, "carol", "<sip:carol@10.0.0.1:5060>"},  // a user at the line's proxy
      {5, "+4930123", "<tel:+4930123>"},
  };
  int cseq = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Send(OVX_SSA_SEND_REFER, Refer(0, 0, c.type, c.text)), OVX_SUCCESS) << Log();
    EXPECT_EQ(Header(LastText(), "Refer-To"), c.refer_to);
    EXPECT_EQ(Header(LastText(), "CSeq"), std::to_string(cseq++) + " REFER");
    EXPECT_EQ(Count(LastText(), "Referred-By"), 0);
    // One REFER at a time: the peer answers before the next.
    ASSERT_EQ(Deliver(ResponseTo(LastText(), 202, "Accepted")), OVX_SUCCESS);
  }
  sent_.clear();
  for (const auto& bad : {Refer(0, 0, 3, "carol>@x"), Refer(0, 0, 1, "no-scheme"), Refer(0, 0, 9, "carol"),
                          std::vector<ovx_u8>{0, 0, 0, 3, 40, 'c'}}) {
    EXPECT_EQ(Send(OVX_SSA_SEND_REFER, bad), OVX_FAILURE);
  }
  EXPECT_TRUE(sent_.empty());
  // Replaces naming a call that does not exist sends nothing either.
  EXPECT_EQ(Send(OVX_SSA_SEND_REFER, Refer(OVX_SSA_REFER_ADD_REPLACES, 0x7777, 3, "carol@10.0.0.7")), OVX_FAILURE);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(Transfer, TheReplacedDialogTravelsInTheReferTo) {
  // The call to be replaced: a first connected call.
  Connected();
  const std::string first_invite = invite_;
  const ovx_u16 first = call_id_;
  // The call the REFER goes in.
  NewCall();
  record_.remote.address.text = "dan@10.0.0.8:5070";
  Connected();
  ASSERT_EQ(Send(OVX_SSA_SEND_REFER, Refer(OVX_SSA_REFER_ADD_REPLACES, first, 3, "carol@10.0.0.7")), OVX_SUCCESS)
      << Log();
  // The replaced dialog as the transfer target sees it: its Call-ID, our tag as from-tag and
  // the peer's as to-tag (escapes in either case).
  std::string refer_to = Header(LastText(), "Refer-To");
  for (char& ch : refer_to) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string call_id = Header(first_invite, "Call-ID");
  call_id.replace(call_id.find('@'), 1, "%40");
  std::string our_tag = Header(first_invite, "From");
  our_tag = our_tag.substr(our_tag.find("tag=") + 4);
  for (std::string* t : {&call_id, &our_tag}) {
    for (char& ch : *t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_EQ(refer_to.find("<sip:carol@10.0.0.7?replaces="), 0u) << refer_to;
  EXPECT_NE(refer_to.find(call_id + "%3bfrom-tag%3d" + our_tag + "%3bto-tag%3dbob-1>"), std::string::npos) << refer_to;
}

TEST_F(Transfer, PeersReferIsAnsweredAsCallControlSaysAndItsOutcomeReported) {
  Connected();
  ASSERT_EQ(Deliver(PeerRequest("REFER", 1, "Refer-To: <sip:carol@10.0.0.7>\r\n")), OVX_SUCCESS);
  ASSERT_EQ(Ids(), (IdList{OVX_MSG_SSA_REFER_RECEIVED})) << Log();
  ASSERT_EQ(Send(OVX_SSA_SEND_REFER_RESP, {0, 0, 0, 0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(Status(), "SIP/2.0 202 Accepted");
  EXPECT_EQ(Header(LastText(), "CSeq"), "1 REFER");
  EXPECT_EQ(Header(LastText(), "User-Agent"), "PhoneUA/2.1");
  // Nothing is left to answer.
  EXPECT_EQ(Send(OVX_SSA_SEND_REFER_RESP, {0, 0, 0, 0}), OVX_FAILURE);

  ASSERT_EQ(Send(OVX_SSA_SEND_REFER_NOTIFY, {1}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "NOTIFY sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "Event"), "refer");
  EXPECT_EQ(Header(t, "Subscription-State"), "terminated;reason=noresource");
  EXPECT_EQ(Header(t, "Content-Type"), "message/sipfrag");
  EXPECT_EQ(t.substr(t.find("\r\n\r\n") + 4, 15), "SIP/2.0 200 OK\r");
  EXPECT_EQ(Count(t, "User-Agent"), 0);
  // A failed transfer reports 503.
  ASSERT_EQ(Send(OVX_SSA_SEND_REFER_NOTIFY, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(t.substr(t.find("\r\n\r\n") + 4, 32), "SIP/2.0 503 Service Unavailable\r");

  // A refused REFER gets the status of call control's release cause.
  ASSERT_EQ(Deliver(PeerRequest("REFER", 2, "Refer-To: <sip:carol@10.0.0.7>\r\n")), OVX_SUCCESS);
  ovx_u16 code = 0;
  ASSERT_EQ(ovx_ssa_map_cause_to_resp_code(17, &code), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_SSA_SEND_REFER_RESP, {1, 0, 0, 17}), OVX_SUCCESS) << Log();
  EXPECT_EQ(Status().substr(0, 11), "SIP/2.0 " + std::to_string(code));
  EXPECT_EQ(Header(LastText(), "CSeq"), "2 REFER");
}

TEST_F(Transfer, AbortsEndTheReferOrNotifyOrCancelThePendingInvite) {
  // While our INVITE is pending, 2241 cancels it and nobody waits for the CANCEL's answer.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  invite_ = LastText();
  ASSERT_EQ(Deliver(ResponseTo(invite_, 180, "Ringing")), OVX_SUCCESS);
  events_.clear();
  ASSERT_EQ(Send(OVX_SSA_ABORT_PENDING_REQ), OVX_SUCCESS) << Log();
  const std::string cancel = LastText();
  EXPECT_EQ(cancel.substr(0, 7), "CANCEL ");
  ASSERT_NE(CallCtx(), nullptr);
  EXPECT_NE(CallCtx()->flags & OVX_SSA_CTX_ABORT_CANCEL, 0u);
  ASSERT_EQ(Deliver(ResponseTo(cancel, 200, "OK")), OVX_SUCCESS);
  EXPECT_TRUE(Ids().empty()) << Log();
  // Call control clears the call; its transactions end and leave nothing behind.
  EXPECT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  Advance(32000);
}

TEST_F(Transfer, AbortOfOurReferStopsItsRetransmissions) {
  Connected();
  ASSERT_EQ(Send(OVX_SSA_SEND_REFER, Refer(0, 0, 3, "carol@10.0.0.7")), OVX_SUCCESS) << Log();
  Advance(600);
  const std::size_t before = sent_.size();
  EXPECT_GE(before, 2u) << "the REFER is retransmitted over UDP";
  ASSERT_EQ(Send(OVX_SSA_ABORT_REFER), OVX_SUCCESS);
  Advance(5000);
  EXPECT_EQ(sent_.size(), before);
  EXPECT_TRUE(Ids().empty());
}

TEST(ReferNotify, SubscriptionStateGivesTheClassOfItsEnd) {
  struct Case {
    std::string state;
    ovx_u8 active, term_class;
    ovx_u32 retry;
  } cases[] = {
      {"active;expires=60", 1, 0, 0},
      {"pending", 1, 0, 0},
      {"terminated;reason=deactivated", 0, 1, 0},
      {"terminated;reason=timeout", 0, 1, 0},
      {"terminated;reason=giveup", 0, 1, 0},
      {"terminated;reason=giveup;retry-after=30", 0, 2, 30},
      {"terminated;reason=probation;retry-after=20", 0, 2, 20},
      {"terminated;reason=rejected", 0, 2, 0},
      {"terminated;reason=noresource;retry-after=9", 0, 2, 0},
      {"terminated", 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto m = Decode(Request("NOTIFY", "sip:alice@10.0.0.2",
                            "Event: refer\r\nSubscription-State: " + c.state + "\r\nContent-Type: message/sipfrag\r\n",
                            "UDP", "t1", "c1@10.0.0.9", "SIP/2.0 200 OK\r\n"));
    ASSERT_TRUE(m);
    ovx_ssa_refer_notify_st r;
    ASSERT_TRUE(ovx_ssa_read_refer_notify(m.get(), &r));
    EXPECT_EQ(r.active, c.active);
    EXPECT_EQ(r.term_class, c.term_class);
    EXPECT_EQ(r.retry_after, c.retry);
    EXPECT_EQ(r.retry_present, c.retry != 0 ? 1 : 0);
    EXPECT_EQ(r.sipfrag_ok, 1);
  }
  for (const char* bad : {"Event: refer\r\n", "Event: refer\r\nSubscription-State: terminated;retry-after=x1\r\n"}) {
    auto m = Decode(Request("NOTIFY", "sip:alice@10.0.0.2", bad, "UDP", "t1"));
    ASSERT_TRUE(m);
    ovx_ssa_refer_notify_st r;
    EXPECT_FALSE(ovx_ssa_read_refer_notify(m.get(), &r)) << bad;
  }
}

}  // namespace
