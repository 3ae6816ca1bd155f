// Requests of the peer inside and outside a call, through the real incoming road: each packet is
// decoded by the toolkit, matched to its dialog and handed to the callbacks, and the event that
// reaches the call-control double is checked with its payload. Our own answers to the INVITE
// (which call control asks for in the program) are formed here with the toolkit directly.
#include <cstring>
#include <string>
#include <vector>

#include "ims/runtime/dbm.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/transaction.h"

namespace {

// One message as the hook saw it. When payload is false the message carried no event and ev keeps
// its default values, so a test should check payload, or know that the id comes with one, before
// it reads ev.
struct CcEvent {
  ovx_u16 id = 0;
  bool payload = false;
  ovx_ssa_cc_event_st ev;
};
// The module hook is a plain function and cannot capture the fixture, so it reaches the running
// test's events_ through this pointer. SetUp sets it and TearDown clears it; record_cc uses it
// without a check, so messages to call control belong between those two.
std::vector<CcEvent>* g_events = nullptr;

// Stands in for call control's receiver. It stores the message and returns success without
// replying, so whatever call control would answer stays open until the test itself sends it.
ovx_return_t record_cc(ovx_internal_msg_st* msg) {
  CcEvent e;
  e.id = msg->msg_id;
  if (msg->payload != nullptr) {
    e.payload = true;
    // The event is copied out of the message, so tests can inspect it after the handler has
    // returned, whatever becomes of the message.
    e.ev = *static_cast<ovx_ssa_cc_event_st*>(msg->payload);
  }
  // Growing the vector may move its elements: a reference into events_ holds only until the next
  // message is delivered or events_ is cleared.
  g_events->push_back(std::move(e));
  return OVX_SUCCESS;
}

// The peer's plain offer: one send-only video stream. Its direction is seen from bob's side, which
// is why kAnswer has recvonly.
const char* kOffer =
    "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
    "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=sendonly\r\n";
// The first stream is that of kOffer; the second one, on port 5002, is there to be refused. The o=
// version goes from 1 to 2, as a changed session description needs.
const char* kTwoStreams =
    "v=0\r\no=bob 1 2 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
    "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=sendonly\r\n"
    "m=video 5002 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=sendonly\r\n";

// The extra text lands behind the video stream's rtpmap line, so it may hold attributes of that
// stream or, after them, further m= lines. It has to consist of whole lines that end in CRLF.
std::string Offer(const std::string& video_extra) {
  return "v=0\r\no=bob 1 3 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
         "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\n" + video_extra;
}

// Alice's description, used as the answer in our responses and also as the offer in our own INVITE
// and re-INVITE.
const char* kAnswer =
    "v=0\r\no=alice 1 1 IN IP4 10.0.0.2\r\ns=-\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
    "m=video 6000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=recvonly\r\n";

class CallRoad : public SignallingHarness {
 public:
  // The configuration has to exist before the application is added to it. A failed ASSERT here
  // keeps the test body from running, so tests need not check the setup again.
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    g_events = &events_;
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, record_cc});
    // The methods the application allows. REGISTER is left out on purpose of the list; the test
    // that needs it adds it.
    AddApp(1, true, {"INVITE", "ACK", "BYE", "CANCEL", "UPDATE", "INFO", "PRACK", "REFER", "NOTIFY", "MESSAGE",
                     "OPTIONS"});
    Ssa()->user_agent = "phone/1";
  }
  void TearDown() override {
    g_events = nullptr;
    SignallingHarness::TearDown();
  }

  // A request of the peer in the call `call_id` (CSeq `cseq`, To tag `tag`).
  static std::string InDialog(const std::string& method, int cseq, const std::string& tag, const std::string& extra = "",
                              const std::string& body = "", const std::string& call_id = "call@10.0.0.9") {
    // The default Call-ID and the fixed From tag f1 put requests into the same dialog once the tag
    // argument matches the one we gave. An empty tag leaves the To header bare, as in a first
    // INVITE.
    std::string t = method + " sip:alice@10.0.0.2 SIP/2.0\r\n";
    // The branch is built from method and CSeq, for example z9hG4bK-INVITE2, so a new method or
    // number starts a new transaction. A CANCEL, or the ACK of a refusal, has to share the
    // INVITE's branch, and the tests rewrite it for those.
    t += "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-" + method + std::to_string(cseq) + "\r\n";
    t += "From: <sip:bob@10.0.0.9>;tag=f1\r\nTo: <sip:alice@10.0.0.2>" + (tag.empty() ? "" : ";tag=" + tag) + "\r\n";
    t += "Call-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    t += "Contact: <sip:bob@10.0.0.9:5070>\r\nMax-Forwards: 70\r\n" + extra;
    // A body passed in is labelled as SDP. For another type a test passes an empty body, puts its
    // own Content-Type into extra, then patches the Content-Length and appends the text.
    if (!body.empty()) t += "Content-Type: application/sdp\r\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return t;
  }
  // Opens the call with CSeq 1 and no To tag, and insists that the last event is the setup
  // request. The ASSERTs leave this helper alone, not the calling test, though the test is marked
  // failed.
  void Invite(const std::string& extra = "", const std::string& body = kOffer) {
    ASSERT_EQ(Deliver(InDialog("INVITE", 1, "", extra, body)), OVX_SUCCESS);
    ASSERT_FALSE(events_.empty()) << Log();
    ASSERT_EQ(events_.back().id, OVX_MSG_SSA_SETUP_REQ) << Log();
  }
  // Looks the call up by its Call-ID, as a fresh process context would. Null means that the map
  // has no such call, which some tests expect; the others rely on the call being there.
  ovx_ssa_ctx_st* Dialog(const std::string& call_id = "call@10.0.0.9") {
    ovx_ssa_pdb_st pdb;
    EXPECT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    ovx_ssa_ctx_st* found = nullptr;
    ovx_u32 index = 0;
    if (ovx_ssa_find_ctx_by_callid(&pdb, call_id, &found, &index) != OVX_SUCCESS) return nullptr;
    return found;
  }
  // Our answer to the INVITE, as call control's answer requests have it sent.
  void Answer(ovx_u16 code, bool reliable = false, bool sdp = true) {
    // Uses the default Call-ID, so Answer serves calls opened through Invite(), not those given a
    // Call-ID of their own.
    ovx_ssa_ctx_st* ctx = Dialog();
    ASSERT_NE(ctx, nullptr);
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    pdb.ctx = ctx;
    // The context borrows a pdb from this stack frame for the send. It is taken back below, since
    // it must not outlive the function.
    ctx->pdb = &pdb;
    sip::Uak_st_error err;
    sip::Uak_st_callObject* co = ctx->call_object;
    // The profile's contact list is filled on the first answer of a call; later answers, such as
    // the 200 to a re-INVITE, find it there.
    if (co->initData && co->initData->contacts.empty()) {
      // The Contact call control's answer request puts into the call's profile.
      auto m = Decode(Request("OPTIONS", "sip:x@10.0.0.2", "Contact: <sip:alice@10.0.0.2:5060>\r\n"));
      ASSERT_TRUE(m);
      // Decoding a throwaway OPTIONS is a short way to a parsed Contact header, which is then
      // copied into the profile's list.
      co->initData->contacts.push_back(sip::SipHeader{sip::SipHdrTypeContact, m->slots[sip::SipHdrTypeContact][0]});
    }
    // The toolkit's calls used here report success as 1, unlike the adapter's, which return
    // OVX_SUCCESS. The last number asks for a reliable response.
    ASSERT_EQ(sip::uak_ivk_uaFormResponse(code, "INVITE", co, nullptr, reliable ? 1 : 0, &err), 1) << err.code;
    // A reliable response is looked for in the newest overlap record, an ordinary one in the
    // server transaction.
    sip::SipMessage* resp = reliable ? co->overlapTransInfo.back()->lastMessage.get() : co->uasTransaction->lastMessage.get();
    // When the overlap record's last message is not a response, the one just formed is taken from
    // the server transaction instead.
    if (reliable && resp->kind != sip::SipMessageResponse) resp = co->uasTransaction->lastMessage.get();
    // A 100 gets no body whatever sdp says. Answer(200) carries kAnswer, and Answer(180, false,
    // false) goes out without a body.
    if (sdp && code > 100) {
      sip::Error e = 0;
      ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"application/sdp", {}, kAnswer, true}}, resp, "application/sdp", &e),
                OVX_SUCCESS);
    }
    ASSERT_EQ(SSASendToPeer(&pdb, co, resp), OVX_SUCCESS) << Log();
    ctx->pdb = nullptr;
    // The To tag of our response names our side of the dialog, and later requests of the peer must
    // repeat it. A 100 leaves local_tag_ as it was.
    if (code > 100) local_tag_ = TagOf(sent_.back().text);
    const std::size_t rseq = sent_.back().text.find("\r\nRSeq: ");
    // The 8 skips the CRLF and "RSeq: ", and stoi stops at the CR behind the number. A response
    // without RSeq leaves the earlier value in place.
    if (rseq != std::string::npos) rseq_ = std::stoi(sent_.back().text.substr(rseq + 8));
  }
  // A confirmed call: INVITE, our 200, the peer's ACK.
  void Confirmed() {
    // The order matters: Answer needs the context that Invite creates, and the ACK needs the tag
    // that Answer reads from the 200.
    Invite();
    Answer(200);
    // The ACK repeats the INVITE's CSeq number, so the peer's next request in a test starts at 2.
    ASSERT_EQ(Deliver(InDialog("ACK", 1, local_tag_)), OVX_SUCCESS);
    ASSERT_EQ(events_.back().id, OVX_MSG_SSA_CONNECT_ACK) << Log();
    // Both records are emptied, so that a test's indexes and lists begin with its own first
    // request.
    events_.clear();
    sent_.clear();
  }
  static std::string TagOf(const std::string& text) {
    const std::size_t to = text.find("\r\nTo:");
    const std::size_t tag = text.find("tag=", to);
    const std::size_t end = text.find_first_of(";\r", tag);
    return to == std::string::npos || tag == std::string::npos ? "" : text.substr(tag + 4, end - tag - 4);
  }
  // The status or request line of the message at index i. An index past the end gives an empty
  // string, so a missing message shows up as a failed comparison and not as a bad access.
  std::string Status(std::size_t i) const {
    return i < sent_.size() ? sent_[i].text.substr(0, sent_[i].text.find("\r\n")) : std::string();
  }
  // Comparing the whole list checks the number and order of the messages sent, not just that the
  // expected one is among them.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < sent_.size(); ++i) out.push_back(Status(i));
    return out;
  }
  // The ids delivered to call control since the last call.
  std::vector<ovx_u16> Taken() {
    // Nothing is removed here. The ids pile up until a test clears events_, so a later check has
    // to name the earlier ids as well.
    std::vector<ovx_u16> ids;
    for (const CcEvent& e : events_) ids.push_back(e.id);
    return ids;
  }

  std::vector<CcEvent> events_;
  // Our To tag, learned by Answer and passed to InDialog for requests inside the dialog.
  std::string local_tag_;
  // The RSeq of our last reliable response, for the peer's RAck; 0 until one has been sent.
  int rseq_ = 0;
};

using Ids = std::vector<ovx_u16>;
using Texts = std::vector<std::string>;

// The re-INVITE is left to call control as an offer change, with the unusable stream listed apart
// from the usable one. Only after our 200 does the peer's ACK raise an event of its own.
TEST_F(CallRoad, ReInviteBecomesAnOfferChangeWithTryingAsked) {
  Confirmed();
  ASSERT_EQ(Deliver(InDialog("INVITE", 2, local_tag_, "", kTwoStreams)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_OFFER_CHANGE})) << Log();
  // This reference points into events_ and ends with the clear further down.
  const CcEvent& e = events_.back();
  ASSERT_TRUE(e.payload);
  // Re-INVITE (2214 first), stream list, and the refused second video stream with its type.
  EXPECT_EQ(e.ev.flags, OVX_SSA_EV_REINVITE | OVX_SSA_EV_SDP | OVX_SSA_EV_REFUSED);
  // The two lists share out the offer: the first video stream is in sdp, and the second m= line
  // appears in refused as stream 2.
  ASSERT_EQ(e.ev.sdp.size(), 1u);
  EXPECT_EQ(e.ev.sdp[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  ASSERT_EQ(e.ev.refused.size(), 1u);
  EXPECT_EQ(e.ev.refused[0].stream_id, 2);
  EXPECT_EQ(e.ev.refused[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  // The context notes that the open offer came by re-INVITE; an UPDATE sets a different flag.
  EXPECT_TRUE(Dialog()->flags & ovx_ssa_cbk::kCtxReinviteOffer);
  EXPECT_TRUE(sent_.empty());  // call control answers it
  // Our 200 and the peer's ACK (a new branch): the re-INVITE's ACK event, without SDP.
  events_.clear();
  // Answer works on the latest INVITE transaction, so this 200 belongs to CSeq 2 and the ACK has
  // to use the same number.
  Answer(200);
  ASSERT_EQ(Deliver(InDialog("ACK", 2, local_tag_)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_REINVITE_ACK})) << Log();
  EXPECT_FALSE(events_[0].payload);
}

// Both INVITEs have the same From tag, CSeq and branch and differ in nothing but the Call-ID, so
// that alone has to keep the two calls apart.
TEST_F(CallRoad, CallsAtTheSameTimeGetCallIdsOfTheirOwn) {
  ASSERT_EQ(Deliver(InDialog("INVITE", 1, "", "", kOffer, "first@10.0.0.9")), OVX_SUCCESS);
  ASSERT_EQ(Deliver(InDialog("INVITE", 1, "", "", kOffer, "second@10.0.0.9")), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_SETUP_REQ})) << Log();
  ovx_ssa_ctx_st* first = Dialog("first@10.0.0.9");
  ovx_ssa_ctx_st* second = Dialog("second@10.0.0.9");
  ASSERT_TRUE(first != nullptr && second != nullptr);
  ASSERT_TRUE(first->call_ctx != nullptr && second->call_ctx != nullptr);
  ASSERT_NE(first->call_ctx, second->call_ctx);
  // The ids are copied while both call contexts are alive, because the first one is released
  // below.
  const ovx_u16 id1 = first->call_ctx->call_id, id2 = second->call_ctx->call_id;
  EXPECT_NE(id1, id2);
  EXPECT_NE(id1 & OVX_CLIENT_CALL_ID_BIT, 0) << id1;
  EXPECT_NE(id2 & OVX_CLIENT_CALL_ID_BIT, 0) << id2;
  // Each id names its own call: ending the first one leaves the second in place.
  ovx_call_ctx_st* found = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, id2, &found, &ecode), OVX_SUCCESS);
  EXPECT_EQ(found, second->call_ctx);
  // The pointer is kept from before the release, so the last check reads the same object and shows
  // that it still holds its id.
  ovx_call_ctx_st* second_call = second->call_ctx;
  ASSERT_EQ(ovx_dbm_dealloc_call_ctx(&glb_, id1, &ecode), OVX_SUCCESS);
  EXPECT_EQ(second_call->call_id, id2);
}

// The adapter turns these offers down on its own, so call control hears neither of the INVITE nor
// of the ACK that follows. The call itself stays up, which lets the cases run one after the other.
TEST_F(CallRoad, ReInviteRefusedByTheAdapterRaisesNothing) {
  Confirmed();
  struct Case {
    const char* name;
    bool fax;
    std::string body;
    std::string status;
  } cases[] = {
      {"fax session", true, kOffer, "SIP/2.0 488 Not Acceptable Here"},
      {"attribute longer than its record", false, Offer("a=x-note:" + std::string(200, 'n') + "\r\n"),
       "SIP/2.0 488 Not Acceptable Here"},
      {"unknown stream kind", false,
       "v=0\r\no=bob 1 4 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\nm=text 5000 RTP/AVP 98\r\n",
       "SIP/2.0 415 Unsupported Media Type"},
  };
  int cseq = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fax flag is set or cleared for each case, otherwise the first case's fax session would
    // decide the results of the following ones.
    Dialog()->call_ctx->flags = c.fax ? (Dialog()->call_ctx->flags | ovx_ssa_cbk::kCallFax)
                                      : (Dialog()->call_ctx->flags & ~ovx_ssa_cbk::kCallFax);
    sent_.clear();
    // The counter moves on here, so the number of this INVITE is cseq - 1 when its ACK is built
    // below.
    ASSERT_EQ(Deliver(InDialog("INVITE", cseq++, local_tag_, "", c.body)), OVX_SUCCESS);
    EXPECT_TRUE(Taken().empty()) << Log();
    ASSERT_EQ(sent_.size(), 1u) << Log();
    EXPECT_EQ(Status(0), c.status);
    EXPECT_NE(sent_[0].text.find("\r\nUnsupported: 100rel\r\n"), std::string::npos) << sent_[0].text;
    // The peer acknowledges the refusal before its next offer.
    std::string ack = InDialog("ACK", cseq - 1, local_tag_);
    // The ACK of a refusal belongs to the INVITE's transaction and repeats its branch. The 11
    // characters replaced leave the number alone: z9hG4bK-ACK2 becomes z9hG4bK-INVITE2.
    ack.replace(ack.find("z9hG4bK-ACK"), 11, "z9hG4bK-INVITE");
    ASSERT_EQ(Deliver(ack), OVX_SUCCESS);
    // Unlike the ACK of a 200, which is reported as OVX_MSG_SSA_REINVITE_ACK, this one raises no
    // event.
    EXPECT_TRUE(Taken().empty());
  }
}

// The adapter answers the CANCEL itself and reports it as an event without payload.
TEST_F(CallRoad, CancelOfThePendingInviteIsAnsweredAndReported) {
  Invite();
  // A 100 is not final, so the INVITE is still pending and can be cancelled. It gives no tag to
  // learn, and the CANCEL is sent with a bare To like the INVITE.
  Answer(100);
  events_.clear();
  sent_.clear();
  std::string cancel = InDialog("CANCEL", 1, "");
  // A CANCEL carries the INVITE's branch.
  cancel.replace(cancel.find("z9hG4bK-CANCEL1"), 15, "z9hG4bK-INVITE1");
  ASSERT_EQ(Deliver(cancel), OVX_SUCCESS);
  // The 200 is the one message sent, and its CSeq shows that it answers the CANCEL. A final
  // response to the INVITE is not among the messages at this point.
  ASSERT_EQ(Statuses(), (Texts{"SIP/2.0 200 OK"})) << Log();
  EXPECT_NE(sent_[0].text.find("CSeq: 1 CANCEL\r\n"), std::string::npos);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_CANCEL_REQ}));
  EXPECT_FALSE(events_[0].payload);
}

TEST_F(CallRoad, CancelAfterTheFinalResponseIsAnswered481WithoutAnEvent) {
  Invite();
  // The 200 settles the INVITE, and with that there is nothing left to cancel: the same CANCEL as
  // in the test above now gets 481.
  Answer(200);
  events_.clear();
  sent_.clear();
  std::string cancel = InDialog("CANCEL", 1, "");
  cancel.replace(cancel.find("z9hG4bK-CANCEL1"), 15, "z9hG4bK-INVITE1");
  ASSERT_EQ(Deliver(cancel), OVX_SUCCESS);
  ASSERT_EQ(Statuses(), (Texts{"SIP/2.0 481 Call Leg/Transaction Does Not Exist"})) << Log();
  EXPECT_TRUE(Taken().empty());
}

// An UPDATE without SDP changes no media, so the adapter can confirm it without asking. One with
// an offer needs call control's decision and stays unanswered here.
TEST_F(CallRoad, UpdateWithoutOfferIsAnsweredAtOnceAndWithOneGoesToCallControl) {
  Confirmed();
  ASSERT_EQ(Deliver(InDialog("UPDATE", 2, local_tag_)), OVX_SUCCESS);
  ASSERT_EQ(Statuses(), (Texts{"SIP/2.0 200 OK"})) << Log();
  EXPECT_NE(sent_[0].text.find("User-Agent: phone/1\r\n"), std::string::npos);
  EXPECT_NE(sent_[0].text.find("CSeq: 2 UPDATE\r\n"), std::string::npos);
  EXPECT_TRUE(Taken().empty());
  // The first answer is removed so that the empty check at the end speaks for the second UPDATE
  // alone.
  sent_.clear();
  ASSERT_EQ(Deliver(InDialog("UPDATE", 3, local_tag_, "", kOffer)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_OFFER_CHANGE})) << Log();
  // Not a re-INVITE: no 2214 first.
  EXPECT_EQ(events_[0].ev.flags, OVX_SSA_EV_SDP);
  EXPECT_EQ(events_[0].ev.sdp.size(), 1u);
  EXPECT_TRUE(Dialog()->flags & ovx_ssa_cbk::kCtxUpdateOffer);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(CallRoad, UpdateInAFaxSessionIsRefused415) {
  Confirmed();
  // The fax session is declared by setting its flag directly, without a T.38 offer. A re-INVITE in
  // this state is refused with 488, an UPDATE with 415.
  Dialog()->call_ctx->flags |= ovx_ssa_cbk::kCallFax;
  ASSERT_EQ(Deliver(InDialog("UPDATE", 2, local_tag_, "", kOffer)), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (Texts{"SIP/2.0 415 Unsupported Media Type"})) << Log();
  EXPECT_TRUE(Taken().empty());
}

// One INFO can wait for call control's answer at a time. The double never replies, so the first
// stays open and the second collides with it.
TEST_F(CallRoad, InfoReachesCallControlAndASecondOneWhileTheFirstWaitsGets400) {
  Confirmed();
  ASSERT_EQ(Deliver(InDialog("INFO", 2, local_tag_)), OVX_SUCCESS);
  EXPECT_EQ(Taken(), (Ids{OVX_MSG_SSA_INFO_RECEIVED})) << Log();
  EXPECT_TRUE(sent_.empty());  // call control answers it (2274)
  ASSERT_EQ(Deliver(InDialog("INFO", 3, local_tag_)), OVX_SUCCESS);
  // The second INFO is reported as well, although the adapter refuses it itself; the CSeq check
  // below ties the 400 to it and not to the first.
  EXPECT_EQ(Taken(), (Ids{OVX_MSG_SSA_INFO_RECEIVED, OVX_MSG_SSA_INFO_RECEIVED}));
  ASSERT_EQ(Statuses(), (Texts{"SIP/2.0 400 Bad Request"})) << Log();
  EXPECT_NE(sent_[0].text.find("CSeq: 3 INFO\r\n"), std::string::npos);
}

// The Replaces part of the Refer-To URI is percent-decoded and split:
// abc%40host%3Bto-tag%3Dt2%3Bfrom-tag%3Df2 reads abc@host;to-tag=t2;from-tag=f2 and fills three
// fields of the event.
TEST_F(CallRoad, ReferCarriesItsTargetAndReplaces) {
  Confirmed();
  ASSERT_EQ(Deliver(InDialog("REFER", 2, local_tag_,
                             "Refer-To: \"Carol\" <sip:carol@10.0.0.7?Replaces=abc%40host%3Bto-tag%3Dt2%3Bfrom-tag%3Df2>\r\n")),
            OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_REFER_RECEIVED})) << Log();
  const ovx_ssa_cc_event_st& ev = events_[0].ev;
  EXPECT_EQ(ev.flags, OVX_SSA_EV_REFER_REPLACES | OVX_SSA_EV_REFER_TARGET | OVX_SSA_EV_REFER_NAME);
  ASSERT_TRUE(ev.refer_target);
  // The target address ends before the question mark, so the Replaces part is not handed on twice.
  EXPECT_EQ(ev.refer_target->address.text, "sip:carol@10.0.0.7");
  EXPECT_EQ(ev.refer_target->address_type, 3);
  ASSERT_TRUE(ev.refer_target_name);
  // The display name arrives without its quotes.
  EXPECT_EQ(ev.refer_target_name->text, "Carol");
  EXPECT_EQ(ev.replaces_call_id, "abc@host");
  EXPECT_EQ(ev.replaces_from_tag, "f2");
  EXPECT_EQ(ev.replaces_to_tag, "t2");
}

TEST_F(CallRoad, ReferWithoutAReadableTargetIsRefused400) {
  Confirmed();
  // The two length cases sit one character past their limits, 257 for the Call-ID and 129 for the
  // tag, so a limit that is off by one shows up here.
  struct Case {
    const char* name;
    std::string extra;
  } cases[] = {
      {"Replaces without to-tag", "Refer-To: <sip:carol@10.0.0.7?Replaces=abc%40host%3Bfrom-tag%3Df2>\r\n"},
      {"Replaces Call-ID over 256", "Refer-To: <sip:carol@10.0.0.7?Replaces=" + std::string(257, 'c') +
                                        "%3Bto-tag%3Dt2%3Bfrom-tag%3Df2>\r\n"},
      {"tag over 128", "Refer-To: <sip:carol@10.0.0.7?Replaces=abc%3Bto-tag%3D" + std::string(129, 't') +
                           "%3Bfrom-tag%3Df2>\r\n"},
  };
  int cseq = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    // A REFER has no ACK, so raising the CSeq is all that is needed between the cases.
    ASSERT_EQ(Deliver(InDialog("REFER", cseq++, local_tag_, c.extra)), OVX_SUCCESS);
    EXPECT_TRUE(Taken().empty()) << Log();
    EXPECT_EQ(Statuses(), (Texts{"SIP/2.0 400 Bad Request"})) << Log();
  }
}

// The two refusals differ: without an Event header the request itself is incomplete and gets 400,
// while "refer" is a well-formed event for which this call has no subscription and gets 489.
TEST_F(CallRoad, NotifyInACallWithoutSubscription) {
  Confirmed();
  ASSERT_EQ(Deliver(InDialog("NOTIFY", 2, local_tag_)), OVX_SUCCESS);
  ASSERT_EQ(Deliver(InDialog("NOTIFY", 3, local_tag_, "Event: refer\r\nSubscription-State: active\r\n")), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (Texts{"SIP/2.0 400 Bad Request", "SIP/2.0 489 Bad Event"})) << Log();
  EXPECT_TRUE(Taken().empty());
}

TEST_F(CallRoad, PrackOfOurReliableProvisionalReachesCallControl) {
  // The peer has to announce 100rel in its INVITE before we may send it a reliable provisional
  // response.
  Invite("Supported: 100rel\r\n");
  Answer(183, true, false);
  ASSERT_EQ(Status(0).substr(0, 11), "SIP/2.0 183");
  // A value other than 0 shows that the 183 went out with an RSeq, that is, reliably.
  ASSERT_NE(rseq_, 0) << sent_[0].text;
  events_.clear();
  sent_.clear();
  // RAck names the response by its RSeq and then the INVITE it belongs to, by CSeq number and
  // method. With an RSeq of 7 the header is "RAck: 7 1 INVITE". The PRACK itself counts on to CSeq
  // 2.
  ASSERT_EQ(Deliver(InDialog("PRACK", 2, local_tag_, "RAck: " + std::to_string(rseq_) + " 1 INVITE\r\n")),
            OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_MEDIA_PARAM_PRACK})) << Log();
  EXPECT_EQ(events_[0].ev.flags, 0);
  EXPECT_TRUE(sent_.empty());  // call control answers it (2226)
}

TEST_F(CallRoad, PrackAfterAReliableAlertIsTheAlertPrack) {
  Invite("Supported: 100rel\r\n");
  Answer(180, true, false);
  // Answer forms the 180 with the toolkit directly, so the mark of a reliable alert is set by
  // hand. This flag makes the PRACK arrive as OVX_MSG_SSA_ALERT_PRACK and not as
  // OVX_MSG_SSA_MEDIA_PARAM_PRACK.
  Dialog()->flags |= ovx_ssa_cbk::kCtxLastRprAlert;
  events_.clear();
  ASSERT_EQ(Deliver(InDialog("PRACK", 2, local_tag_, "RAck: " + std::to_string(rseq_) + " 1 INVITE\r\n")),
            OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_ALERT_PRACK})) << Log();
}

TEST_F(CallRoad, NoAnswerTimeoutEndsTheCallsTransactionsWithoutAnEvent) {
  Invite();
  Answer(180, false, false);
  events_.clear();
  // The number of stored transactions is taken first, and must not be 0, since otherwise the drop
  // checked below could not show.
  const std::uint32_t before = sip::uak_fn_uaTxnStore().entries;
  ASSERT_GT(before, 0u);
  ovx_ssa_ctx_st* ctx = Dialog();
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_internal_msg_st msg;
  pdb.msg = &msg;
  // The callback gets its context as the last but one argument and finds the pdb through it, so
  // the pdb has to be attached before the call and detached before it leaves scope.
  ctx->pdb = &pdb;
  sip::Uak_st_error err;
  // The timeout callback is called directly, so the test does not wait for the real timer.
  ASSERT_EQ(sip::uak_cbk_uaTransactionTimeout(ctx->call_object, nullptr, OVX_SSA_TIMEOUT_NO_ANSWER, ctx, &err), 1);
  ctx->pdb = nullptr;
  EXPECT_LT(sip::uak_fn_uaTxnStore().entries, before);
  // Without the deliver flag the pdb's message is not marked for passing on, which fits the empty
  // event list.
  EXPECT_FALSE(pdb.flags & OVX_SSA_PDB_DELIVER);
  EXPECT_TRUE(Taken().empty());
}

// Requests of no call.
TEST_F(CallRoad, RequestsOutsideACallAreAnsweredAndLeaveNothingInTheMap) {
  struct Case {
    const char* method;
    std::string extra;
    std::string status;
  } cases[] = {
      {"REGISTER", "", "SIP/2.0 501 Not Implemented"},
      {"NOTIFY", "Event: dialog\r\nSubscription-State: active\r\n", "SIP/2.0 481 Call Leg/Transaction Does Not Exist"},
      {"NOTIFY", "", "SIP/2.0 400 Bad Request"},
      {"REFER", "Refer-To: <sip:carol@10.0.0.7>\r\n", "SIP/2.0 481 Call Leg/Transaction Does Not Exist"},
      // No line serves the user: 404.
      {"MESSAGE", "", "SIP/2.0 404 Not Found"},
      {"OPTIONS", "", "SIP/2.0 404 Not Found"},
  };
  // With REGISTER allowed, the expected 501 cannot be owed to the method missing from the
  // application's list.
  Cfg()->apps[0].allow.push_back("REGISTER");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.status);
    sent_.clear();
    const std::string id = "out" + std::to_string(n++) + "@10.0.0.9";
    ASSERT_EQ(Deliver(Request(c.method, "sip:alice@10.0.0.2", c.extra, "UDP", "", id)), OVX_SUCCESS);
    EXPECT_EQ(Statuses(), (Texts{c.status})) << Log();
    // A request that is answered at once must not leave a context under its Call-ID.
    EXPECT_EQ(Dialog(id), nullptr);
  }
  EXPECT_TRUE(Taken().empty());
}

// Our re-INVITE in the confirmed call (as call control's offer request has it sent) and the
// peer's answers to it.
class OurReInvite : public CallRoad {
 public:
  // Forms our re-INVITE in the order the toolkit needs: client transaction, own address, message,
  // SDP, send. It expects sent_ to be empty beforehand, as Confirmed leaves it, and keeps the sent
  // text in request_ for Response.
  void SendReInvite() {
    ovx_ssa_ctx_st* ctx = Dialog();
    ASSERT_NE(ctx, nullptr);
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    pdb.ctx = ctx;
    ctx->pdb = &pdb;
    sip::Uak_st_error err;
    sip::Uak_st_callObject* co = ctx->call_object;
    // The peer opened this call, so a client transaction may not exist yet; one that does is used
    // again.
    if (!co->uacTransaction) {
      ASSERT_EQ(sip::uak_ivk_uaInitTransaction(&co->uacTransaction, &err), 1);
    }
    // The own address the servers' opening gives the profile.
    ASSERT_TRUE(co->initData && co->initData->transport);
    co->initData->transport->address = "10.0.0.2";
    co->initData->transport->port = 5060;
    ASSERT_EQ(sip::uak_ivk_uaMakeTransaction("INVITE", co, nullptr, &err), 1) << err.code;
    sip::Error e = 0;
    // The SDP can be added only now, because making the transaction is what creates its last
    // message.
    ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"application/sdp", {}, kAnswer, true}}, co->uacTransaction->lastMessage.get(),
                                      "application/sdp", &e),
              OVX_SUCCESS);
    ASSERT_EQ(SSASendToPeer(&pdb, co, co->uacTransaction->lastMessage.get()), OVX_SUCCESS) << Log();
    ctx->pdb = nullptr;
    ASSERT_EQ(sent_.size(), 1u);
    request_ = sent_[0].text;
    ASSERT_EQ(request_.substr(0, 7), "INVITE ");
    sent_.clear();
  }
  // The peer's response to our last request: its Via, From, To (with the peer's tag), Call-ID
  // and CSeq.
  std::string Response(int code, const std::string& reason, const std::string& body = "") const {
    // Builds the response from the text of the request actually sent, so the branch, tags, Call-ID
    // and CSeq chosen by the toolkit match without the test knowing them.
    std::string t = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
      // The CRLF in front makes the name match at the start of a header line, so "To:" is not
      // found inside a longer header name.
      const std::size_t at = request_.find(std::string("\r\n") + name);
      EXPECT_NE(at, std::string::npos) << name;
      // at + 2 skips that CRLF, and the copy runs up to the next one, so a single header line is
      // taken.
      t += request_.substr(at + 2, request_.find("\r\n", at + 2) - at - 2) + "\r\n";
    }
    t += "Contact: <sip:bob@10.0.0.9:5070>\r\n";
    if (!body.empty()) t += "Content-Type: application/sdp\r\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return t;
  }
  // The last request sent by SendReInvite or Call, on which Response depends; one of the two has
  // to run first.
  std::string request_;
};

// The adapter sends the ACK for the 200 by itself and hands the answer's streams to call control
// in the same event that reports success.
TEST_F(OurReInvite, AcceptedIsAcknowledgedAndReportedWithTheAnswer) {
  Confirmed();
  SendReInvite();
  ASSERT_EQ(Deliver(Response(200, "OK", kOffer)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_MEDIA_UPDATE_RESP})) << Log();
  const ovx_ssa_cc_event_st& ev = events_[0].ev;
  EXPECT_EQ(ev.flags, 1);  // accepted
  // flags tells whether the change was accepted, and flags2 which result comes with it: the
  // streams here, a cause after a refusal.
  EXPECT_EQ(ev.flags2, OVX_SSA_EV_STREAMS);
  EXPECT_EQ(ev.cause, 0);
  ASSERT_EQ(ev.sdp.size(), 1u);
  EXPECT_EQ(ev.sdp[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_EQ(sent_[0].text.substr(0, 4), "ACK ");
  EXPECT_NE(sent_[0].text.find("User-Agent: phone/1\r\n"), std::string::npos) << sent_[0].text;
  EXPECT_NE(sent_[0].text.find(" ACK\r\n"), std::string::npos);
}

TEST_F(OurReInvite, RefusedIsAcknowledgedAndReportedWithItsCause) {
  Confirmed();
  SendReInvite();
  ASSERT_EQ(Deliver(Response(488, "Not Acceptable Here")), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_MEDIA_UPDATE_RESP})) << Log();
  const ovx_ssa_cc_event_st& ev = events_[0].ev;
  EXPECT_EQ(ev.flags, 0);  // failed
  EXPECT_EQ(ev.flags2, OVX_SSA_EV_CAUSE);
  // Call control gets the adapter's own cause value, 13 for a 488, and not the SIP status.
  EXPECT_EQ(ev.cause, 13);
  EXPECT_TRUE(ev.sdp.empty());
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_EQ(sent_[0].text.substr(0, 4), "ACK ");
  // The call goes on: the peer's next request of the dialog is taken.
  events_.clear();
  // The peer counts its requests separately from ours, so 2 is its next CSeq even after our
  // re-INVITE.
  ASSERT_EQ(Deliver(InDialog("INFO", 2, local_tag_)), OVX_SUCCESS);
  EXPECT_EQ(Taken(), (Ids{OVX_MSG_SSA_INFO_RECEIVED})) << Log();
}

// Our INVITE (as call control's setup request has it sent) and the peer's provisional
// responses, one of them from a second fork.
class OurCall : public OurReInvite {
 public:
  // The abort needs the call objects, so it comes first; then co_ gives up the test's reference,
  // and last the base class tears down what both depended on.
  void TearDown() override {
    // The call and its forks are cleared as call control's clearing would (their no-answer
    // timers stop), before the pools go.
    for (ovx_ssa_ctx_st* c : Ssa()->map) {
      sip::Uak_st_error err;
      // The map can have empty slots and contexts without a call object, and both are passed over.
      // The result is ignored because cleanup goes on either way.
      if (c != nullptr && c->call_object != nullptr) (void)sip::uak_ivk_uaAbortCall(c->call_object, nullptr, &err);
    }
    co_.reset();
    OurReInvite::TearDown();
  }
  // Sets up an outgoing call by hand: context, call object, profile, INVITE with SDP, call
  // context, map entry, then the send. The result is an open INVITE whose text is in request_,
  // ready for Provisional.
  void Call() {
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    auto* ctx = new ovx_ssa_ctx_st;
    ovx_ssa_init_ctx(&pdb, ctx);
    sip::Uak_st_error err;
    sip::Ref<sip::Uak_st_initData> profile;
    ASSERT_EQ(sip::uak_ivk_uaInitCall(&co_, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaInitAppData(&co_->appData, &err), 1);
    co_->appData->data = ctx;  // the call object owns the context
    ctx->call_object = co_.get();
    ASSERT_EQ(sip::uak_ivk_uaInitInitData(&profile, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaSetDefaultFrom(profile.get(), nullptr, "alice@10.0.0.2", 0, "sip", &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaAddDefaultContact(profile.get(), nullptr, "alice@10.0.0.2", 5060, "sip", &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaSetDefaultTransport(profile.get(), "10.0.0.2", 5060, &err), 1);
    // From, Contact and transport are put into the profile before it is attached, so they are in
    // place when uak_ivk_uaMakeCall forms the INVITE.
    ASSERT_EQ(sip::uak_ivk_uaSetInitDataInCallObject(co_.get(), profile, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaSetTo(co_.get(), nullptr, "bob@10.0.0.9", 5070, "sip", &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaMakeCall(co_.get(), &err), 1) << err.code;
    sip::Error e = 0;
    // The INVITE exists only after uak_ivk_uaMakeCall, so the SDP has to be added between that
    // call and the send.
    ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"application/sdp", {}, kAnswer, true}}, co_->uacTransaction->lastMessage.get(),
                                      "application/sdp", &e),
              OVX_SUCCESS);
    ovx_u16 call_id = 0, ecode = 0;
    ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &call_id, &ctx->call_ctx, &ecode), OVX_SUCCESS);
    ctx->stream_mask = 0x02;
    glb_.current_call_ctx = ctx->call_ctx;
    // Dialog() and TearDown find the call through this map, so it has to be entered before a
    // response is delivered.
    ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb, ctx), OVX_SUCCESS);  // the test holds the call object
    pdb.ctx = ctx;
    ASSERT_EQ(SSASendToPeer(&pdb, co_.get(), co_->uacTransaction->lastMessage.get()), OVX_SUCCESS) << Log();
    // The pdb is local to this function, so the context must not keep a pointer to it.
    ctx->pdb = nullptr;
    ASSERT_EQ(sent_.size(), 1u);
    request_ = sent_[0].text;
    sent_.clear();
  }
  // A provisional response of the fork whose To tag is `tag`.
  std::string Provisional(int code, const std::string& reason, const std::string& tag, const std::string& extra = "",
                          const std::string& body = "") const {
    // The INVITE had no To tag yet, so Response gives a bare To and the tag is added here. Another
    // tag on the same request makes the response come from another fork.
    std::string t = Response(code, reason, body);
    const std::size_t to = t.find("\r\nTo:");
    // to points at the CRLF before the header; searching from to + 2 finds the one that ends the
    // line, and the tag goes in just before it.
    t.insert(t.find("\r\n", to + 2), ";tag=" + tag);
    // The extra headers go in directly ahead of Content-Length, so they must be complete lines
    // with their own CRLF.
    t.insert(t.find("Content-Length:"), extra);
    return t;
  }
  // The call's profile lists 100rel (as the adapter's does when reliable responses are on).
  void SupportReliable() {
    // Needs co_, so it runs after Call(). The INVITE has already gone out by then; what changes is
    // the profile used for the responses that follow.
    ASSERT_EQ(sip::uak_ivk_uaAddDefaultHeader(co_->initData.get(), "Supported", "100rel", 0, &err_), 1);
  }
  // The test's own reference to the call object. It keeps the object, and the context stored in
  // it, alive across the whole test.
  sip::Ref<sip::Uak_st_callObject> co_;
  sip::Uak_st_error err_;
};

TEST_F(OurCall, ProvisionalResponsesAndASecondForkReachCallControl) {
  Call();
  ASSERT_EQ(Deliver(Provisional(180, "Ringing", "b1")), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_ALERT})) << Log();
  EXPECT_EQ(events_[0].ev.prack_asked, 0);
  // An unreliable 183 without SDP: no event, and no PRACK (only reliable responses get one).
  ASSERT_EQ(Deliver(Provisional(183, "Session Progress", "b1")), OVX_SUCCESS);
  EXPECT_EQ(Taken(), (Ids{OVX_MSG_SSA_ALERT})) << Log();
  // The text behind the check is evaluated only on failure, when sent_ has at least one entry to
  // show.
  EXPECT_TRUE(sent_.empty()) << sent_[0].text;
  // Another fork rings with its early media: the call is marked forked, the fork kept.
  ovx_ssa_ctx_st* first = Dialog(co_->commonInfo->callId);
  ASSERT_NE(first, nullptr);
  // The tag b2 is new to the call, and the SDP makes this 183 an event, unlike the bare one above.
  ASSERT_EQ(Deliver(Provisional(183, "Session Progress", "b2", "", kOffer)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_ALERT, OVX_MSG_SSA_EARLY_MEDIA})) << Log();
  EXPECT_EQ(events_[1].ev.sdp.size(), 1u);
  EXPECT_TRUE(first->call_ctx->flags & ovx_ssa_cbk::kCallForked);
  ovx_u32 contexts = 0;
  // Both contexts belong to one call, and a lookup by Call-ID returns a single one. Walking the
  // map and comparing call_ctx counts them: the first leg and the fork.
  for (const ovx_ssa_ctx_st* c : Ssa()->map) {
    if (c != nullptr && c->call_ctx == first->call_ctx) ++contexts;
  }
  EXPECT_EQ(contexts, 2u);
}

}  // namespace

namespace {

// A reliable 1xx is kept by the toolkit in an overlap record of its own (for the PRACK); it
// reaches call control as the unreliable one does, with the PRACK asked for.
TEST_F(OurCall, ReliableProvisionalResponsesReachCallControl) {
  Call();
  SupportReliable();
  ASSERT_EQ(Deliver(Provisional(180, "Ringing", "b1", "Require: 100rel\r\nRSeq: 1\r\n")), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_ALERT})) << Log();
  EXPECT_EQ(events_[0].ev.prack_asked, 1);
  // The RSeq rises from 1 to 2, as successive reliable responses to one INVITE must; a gap would
  // make this one out of order.
  ASSERT_EQ(Deliver(Provisional(183, "Session Progress", "b1", "Require: 100rel\r\nRSeq: 2\r\n", kOffer)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_ALERT, OVX_MSG_SSA_EARLY_MEDIA})) << Log();
  EXPECT_EQ(events_[1].ev.prack_asked, 1);
  ASSERT_EQ(events_[1].ev.sdp.size(), 1u);
  EXPECT_EQ(events_[1].ev.sdp[0].stream_type, 2);
}

// A reliable 1xx whose Require names a tag we do not support ends the call through call
// control's generic error.
TEST_F(OurCall, ReliableProvisionalRequiringAnUnsupportedTagIsTheGenericError) {
  Call();
  SupportReliable();
  // Listing precondition in the profile does not help: the response still ends in
  // OVX_MSG_INVITE_CONN_FAILED, where the one that required just 100rel was reported as an alert.
  ASSERT_EQ(sip::uak_ivk_uaAddDefaultHeader(co_->initData.get(), "Supported", "precondition", 0, &err_), 1);
  ASSERT_EQ(Deliver(Provisional(180, "Ringing", "b1", "Require: 100rel\r\nRequire: precondition\r\nRSeq: 1\r\n")),
            OVX_SUCCESS);
  EXPECT_EQ(Taken(), (Ids{OVX_MSG_INVITE_CONN_FAILED})) << Log();
}

}  // namespace

namespace {

// The incoming INVITE's identities and data go into the call context (and the Referred-By and
// P-Called-Party-ID into the incoming-call event) for call control.
TEST_F(CallRoad, IncomingCallKeepsItsDiversionReferrerIdentitiesBodiesAndWantedHeaders) {
  // Set before the INVITE arrives, because the headers are picked while it is handled. "req-uri"
  // is no header of the message; it asks for the Request-URI, which comes back as the second
  // entry.
  ovx_cfg_fetch_app_conf(&glb_, 1)->wanted_headers = {"X-Share", "req-uri"};
  std::string invite = InDialog("INVITE", 1, "",
                                "Diversion: \"Dave\" <sip:dave@10.0.0.5>;counter=3\r\n"
                                "Diversion: <tel:+4912345>\r\n"
                                "Referred-By: \"Carol\" <sip:carol@10.0.0.7>\r\n"
                                "P-Called-Party-ID: <sip:alice@ims.example>\r\n"
                                "X-Share: clip-7\r\nContent-Type: text/plain\r\n",
                                "");
  // Replaces the four characters "To: " to put a display name in front of the address.
  invite.replace(invite.find("To: <sip:alice"), 4, "To: \"Alice\" ");
  // InDialog was given an empty body, so its length says 0. The 17 characters are replaced to
  // announce the 5 bytes of "hello" appended next.
  invite.replace(invite.find("Content-Length: 0"), 17, "Content-Length: 5");
  invite += "hello";
  ASSERT_EQ(Deliver(invite), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_SETUP_REQ})) << Log();
  const ovx_ssa_cc_event_st& ev = events_[0].ev;
  EXPECT_EQ(ev.flags & 0x02, 0x02);
  ASSERT_TRUE(ev.referred_by);
  EXPECT_EQ(ev.referred_by->address.text, "sip:carol@10.0.0.7");
  ASSERT_TRUE(ev.referred_by_name);
  EXPECT_EQ(ev.referred_by_name->text, "Carol");
  ASSERT_TRUE(ev.p_called_party);
  EXPECT_EQ(ev.p_called_party->address.text, "sip:alice@ims.example");
  // The INVITE's body and wanted headers go to call control with the event.
  ASSERT_TRUE(ev.bodies);
  ASSERT_EQ(ev.bodies->bodies.size(), 1u);
  EXPECT_EQ(ev.bodies->bodies[0].value, "hello");
  ASSERT_TRUE(ev.headers);
  ASSERT_EQ(ev.headers->headers.size(), 2u);
  EXPECT_EQ(ev.headers->headers[0].value.text, "clip-7");

  ovx_ssa_ctx_st* ctx = Dialog();
  ASSERT_NE(ctx, nullptr);
  const ovx_call_ctx_st& call = *ctx->call_ctx;
  ASSERT_EQ(call.rcvd_diversion.size(), 2u);
  EXPECT_EQ(call.rcvd_diversion_counter, 3);
  // The diversion address is stored without its scheme, whereas the Referred-By address below
  // keeps "sip:".
  EXPECT_EQ(call.rcvd_diversion[0].address, "dave@10.0.0.5");
  // The diversion's display name keeps its quotes, while the local name further down is stored
  // without them.
  EXPECT_EQ(call.rcvd_diversion[0].display_name, "\"Dave\"");
  EXPECT_EQ(call.rcvd_diversion[1].kind, 5);
  EXPECT_EQ(call.rcvd_diversion[1].address, "+4912345");
  ASSERT_TRUE(call.rcvd_referred_by);
  EXPECT_EQ(call.rcvd_referred_by->address.text, "sip:carol@10.0.0.7");
  ASSERT_TRUE(call.rcvd_called_party);
  ASSERT_TRUE(call.rcvd_local_name);
  EXPECT_EQ(call.rcvd_local_name->text, "Alice");
  EXPECT_TRUE(call.flags & OVX_CALL_LOCAL_NAME);
  EXPECT_EQ(ctx->stream_mask, 0xFF);  // no SDP: the streams are not known yet
  ASSERT_EQ(call.rcvd_bodies.bodies.size(), 1u);
  EXPECT_EQ(call.rcvd_bodies.content_type.text, "text/plain");
  EXPECT_EQ(call.rcvd_bodies.bodies[0].value, "hello");
  ASSERT_EQ(call.rcvd_app_headers.headers.size(), 2u);
  EXPECT_EQ(call.rcvd_app_headers.headers[0].name.text, "X-Share");
  EXPECT_EQ(call.rcvd_app_headers.headers[0].value.text, "clip-7");
  EXPECT_EQ(call.rcvd_app_headers.headers[1].name.text, "req-uri");
  EXPECT_EQ(call.rcvd_app_headers.headers[1].value.text, "sip:alice@10.0.0.2");
}

// The Request-URI: a scheme we do not serve is refused 416 and leaves no call behind; a URI of
// another user of ours is the application routing's choice and goes on.
TEST_F(CallRoad, IncomingCallsRequestUriIsChecked) {
  std::string mailto = InDialog("INVITE", 1, "", "", kOffer, "uri1@10.0.0.9");
  // Everything before the first " SIP/2.0" is the method and URI of the request line, so the To
  // header still names alice and just the Request-URI is put to the test.
  mailto.replace(0, mailto.find(" SIP/2.0"), "INVITE mailto:alice@10.0.0.2");
  ASSERT_EQ(Deliver(mailto), OVX_SUCCESS);
  EXPECT_TRUE(Taken().empty()) << Log();
  ASSERT_EQ(Statuses(), (Texts{"SIP/2.0 416 Unsupported URI Scheme"})) << Log();
  sent_.clear();
  std::string other = InDialog("INVITE", 1, "", "", kOffer, "uri2@10.0.0.9");
  // zoe appears in the Request-URI alone; the call is still offered to call control.
  other.replace(0, other.find(" SIP/2.0"), "INVITE sip:zoe@10.0.0.2");
  ASSERT_EQ(Deliver(other), OVX_SUCCESS);
  EXPECT_EQ(Taken(), (Ids{OVX_MSG_SSA_SETUP_REQ})) << Log();
}

}  // namespace

namespace {

// The bodies and wanted headers of a request inside the call replace the call's earlier ones.
TEST_F(CallRoad, InfoAndReferInACallLeaveTheirBodiesAndWantedHeadersWithTheCall) {
  // The wanted list has to be in place before the requests that are to be searched for it.
  ovx_cfg_fetch_app_conf(&glb_, 1)->wanted_headers = {"X-Share"};
  Confirmed();
  std::string info = InDialog("INFO", 2, local_tag_, "X-Share: frame-1\r\nContent-Type: text/plain\r\n");
  info.replace(info.find("Content-Length: 0"), 17, "Content-Length: 4");
  ASSERT_EQ(Deliver(info + "ping"), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_INFO_RECEIVED})) << Log();
  // This refers to the call's own record, not into events_, so it stays valid over the next
  // delivery and shows what the REFER changes.
  const ovx_call_ctx_st& call = *Dialog()->call_ctx;
  ASSERT_EQ(call.rcvd_bodies.bodies.size(), 1u);
  EXPECT_EQ(call.rcvd_bodies.bodies[0].value, "ping");
  ASSERT_EQ(call.rcvd_app_headers.headers.size(), 1u);
  EXPECT_EQ(call.rcvd_app_headers.headers[0].value.text, "frame-1");
  // The INFO's event carries them to call control.
  const ovx_ssa_cc_event_st& ev = events_[0].ev;
  ASSERT_TRUE(ev.bodies);
  ASSERT_EQ(ev.bodies->bodies.size(), 1u);
  EXPECT_EQ(ev.bodies->content_type.text, "text/plain");
  EXPECT_EQ(ev.bodies->bodies[0].value, "ping");
  ASSERT_TRUE(ev.headers);
  ASSERT_EQ(ev.headers->headers.size(), 1u);
  EXPECT_EQ(ev.headers->headers[0].name.text, "X-Share");
  EXPECT_EQ(ev.headers->headers[0].value.text, "frame-1");
  ASSERT_EQ(Deliver(InDialog("REFER", 3, local_tag_, "Refer-To: <sip:carol@10.0.0.7>\r\nX-Share: frame-2\r\n")),
            OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_INFO_RECEIVED, OVX_MSG_SSA_REFER_RECEIVED})) << Log();
  // The REFER has no body, and that empties the stored list: the INFO's "ping" must not pass for
  // part of the later request.
  EXPECT_TRUE(call.rcvd_bodies.bodies.empty());
  ASSERT_EQ(call.rcvd_app_headers.headers.size(), 1u);
  EXPECT_EQ(call.rcvd_app_headers.headers[0].value.text, "frame-2");
  // The REFER leads to no indication that shows the peer's lists: its event carries none.
  EXPECT_FALSE(events_[1].ev.headers);
  EXPECT_FALSE(events_[1].ev.bodies);
}

}  // namespace

namespace {

// The peer's offers carry their own lists in their events: a re-INVITE without SDP its body and
// wanted header; a later UPDATE with SDP its wanted header and not the re-INVITE's stored body.
TEST_F(CallRoad, OffersCarryTheirOwnWantedHeadersAndBodiesToCallControl) {
  ovx_cfg_fetch_app_conf(&glb_, 1)->wanted_headers = {"X-Share"};
  Confirmed();
  // The re-INVITE has text and no SDP, so it asks us to make the offer, and its body is passed on
  // as it came.
  std::string reinvite = InDialog("INVITE", 2, local_tag_, "X-Share: offer-1\r\nContent-Type: text/plain\r\n");
  reinvite.replace(reinvite.find("Content-Length: 0"), 17, "Content-Length: 4");
  ASSERT_EQ(Deliver(reinvite + "ping"), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_OFFER_CHANGE})) << Log();
  const ovx_ssa_cc_event_st& first = events_[0].ev;
  EXPECT_TRUE(first.flags & OVX_SSA_EV_REINVITE);
  ASSERT_TRUE(first.bodies);
  ASSERT_EQ(first.bodies->bodies.size(), 1u);
  EXPECT_EQ(first.bodies->bodies[0].value, "ping");
  ASSERT_TRUE(first.headers);
  ASSERT_EQ(first.headers->headers.size(), 1u);
  EXPECT_EQ(first.headers->headers[0].value.text, "offer-1");

  Answer(200);
  // Our 200 carried the offer, so the peer's SDP answer comes in the ACK.
  ASSERT_EQ(Deliver(InDialog("ACK", 2, local_tag_, "", kOffer)), OVX_SUCCESS);
  ASSERT_EQ(Deliver(InDialog("UPDATE", 3, local_tag_, "X-Share: offer-2\r\n", kOffer)), OVX_SUCCESS);
  // events_ was not cleared, so the re-INVITE's and the ACK's events may stand in front; the last
  // id is the UPDATE's.
  const Ids ids = Taken();
  ASSERT_FALSE(ids.empty());
  ASSERT_EQ(ids.back(), OVX_MSG_SSA_OFFER_CHANGE) << Log();
  const ovx_ssa_cc_event_st& update = events_.back().ev;
  ASSERT_TRUE(update.headers);
  ASSERT_EQ(update.headers->headers.size(), 1u);
  EXPECT_EQ(update.headers->headers[0].value.text, "offer-2");
  EXPECT_FALSE(update.bodies);  // its body was its SDP: the re-INVITE's stays the re-INVITE's
  EXPECT_EQ(update.sdp.size(), 1u);
}

// The peer's offer that the adapter accepts with an image (T.38) stream puts the call into a
// fax session: later offers of the peer are refused until one without it.
TEST_F(CallRoad, AnAcceptedImageStreamMakesTheCallAFaxSession) {
  Confirmed();
  ovx_ssa_ctx_st* ctx = Dialog();
  ASSERT_NE(ctx, nullptr);
  ctx->stream_mask |= 0x08;  // the call takes fax streams
  // A video stream followed by an image stream on its own port. The stream mask extended above is
  // what lets the call take the second one.
  const std::string fax = Offer("a=sendonly\r\n") + "m=image 5004 udptl t38\r\n";
  ASSERT_EQ(Deliver(InDialog("INVITE", 2, local_tag_, "", fax)), OVX_SUCCESS);
  ASSERT_EQ(Taken(), (Ids{OVX_MSG_SSA_OFFER_CHANGE})) << Log();
  // The fax flag is set as soon as the offer is passed on, before we have answered it.
  EXPECT_TRUE(ctx->call_ctx->flags & ovx_ssa_cbk::kCallFax);
  // Our answer (call control's) and the peer's ACK end the offer.
  Answer(200);
  ASSERT_EQ(Deliver(InDialog("ACK", 2, local_tag_)), OVX_SUCCESS);
  events_.clear();
  sent_.clear();
  // This offer has video alone and is refused all the same, because the flag set by the earlier
  // offer still stands.
  ASSERT_EQ(Deliver(InDialog("UPDATE", 3, local_tag_, "", kOffer)), OVX_SUCCESS);
  EXPECT_TRUE(Taken().empty()) << Log();
  EXPECT_EQ(Statuses(), (Texts{"SIP/2.0 415 Unsupported Media Type"})) << Log();
}

}  // namespace
