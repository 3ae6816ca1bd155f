// Routing of incoming requests to applications, the checks of incoming requests and the
// automatic answers of the incoming road.
#include <array>

#include "ims/signalling/incoming.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"

namespace {

// Checks how an incoming request finds its application, which conditions refuse it, and what goes
// back to the peer without an application's help. The RoutingTest cases decode request text and
// call single adapter functions with pdb_ and ctx_, reading ids, flags and rejection bits back.
// The AutoAnswerTest cases deliver raw text as if from the network and read the recorded sends,
// the log and the Call-ID map. Some tests link local objects into the map or into glb_; these
// links are undone before the objects go out of scope.
class RoutingTest : public SignallingHarness {
 public:
  // The order matters: pdb_ is built from glb_ once the configuration stands, and ctx_ is then
  // initialised through pdb_. A failed assertion here keeps the test body from running.
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb_), OVX_SUCCESS);
    ovx_ssa_init_ctx(&pdb_, &ctx_);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a value. Finding no application
  // still counts as success and shows as id 0xFFFF, not as an error code.
  ovx_u32 Select(const std::string& text) {
    auto m = Decode(text);
    EXPECT_TRUE(m);
    ovx_u32 id = 0;
    EXPECT_EQ(ovx_ssa_select_app(&pdb_, m.get(), &id), OVX_SUCCESS);
    return id;
  }
  ovx_ssa_pdb_st pdb_;
  // Collects the rejection bits of the checks. Tests that read them point pdb_.ctx here
  // themselves.
  ovx_ssa_ctx_st ctx_;
};

// Field 1 looks for a header by name, 2 at the value of the header in header_name, 3 at the method
// and 4 at the Request-URI. Match 1 wants the whole text, 2 a part of it. With and_flag set, one
// missing value fails the rule.
ovx_app_filter_rule_st Rule(ovx_u8 field, ovx_u8 match, std::vector<std::string> values, std::string header = "",
                            ovx_u8 and_flag = 0) {
  ovx_app_filter_rule_st r;
  r.field_type = field;
  r.match_type = match;
  r.values = std::move(values);
  r.header_name = std::move(header);
  r.and_flag = and_flag;
  return r;
}

TEST_F(RoutingTest, ApplicationIdInTheUserPartWinsWhenItsFiltersMatch) {
  AddApp(1, true, {"INVITE", "MESSAGE"});
  ovx_app_slot_st& second = AddApp(2, true, {"INVITE", "MESSAGE"});
  second.has_filters = true;
  // Combination 1 asks that the rules hold together; with a single rule, that rule decides.
  second.filters.combination = 1;
  second.filters.rules = {Rule(3, 1, {"MESSAGE"})};
  // The suffix "_2" names application 2, and its method rule accepts MESSAGE.
  EXPECT_EQ(Select(Request("MESSAGE", "sip:alice_2@10.0.0.2")), 2u);
  // A filter that does not match: the application with matching filters or the first fallback.
  EXPECT_EQ(Select(Request("INVITE", "sip:alice_2@10.0.0.2")), 1u);
  // "_0", a leading underscore and other text are no candidates.
  EXPECT_EQ(Select(Request("MESSAGE", "sip:alice_0@10.0.0.2")), 2u);
  // With INVITE the rule of application 2 fails, so application 1, which handles INVITE and has no
  // filters, takes the request.
  EXPECT_EQ(Select(Request("INVITE", "sip:_2@10.0.0.2")), 1u);
  EXPECT_EQ(Select(Request("INVITE", "sip:alice_2x@10.0.0.2")), 1u);
}

TEST_F(RoutingTest, WithoutFiltersTheFirstApplicationHandlingTheMethodIsTaken) {
  // Three applications follow, so the configured count and the slot vector are both set to 3
  // beforehand.
  Cfg()->max_apps = 3;
  Cfg()->apps.resize(3);
  AddApp(5, false, {"OPTIONS"});
  AddApp(6, false, {"MESSAGE"});
  AddApp(7, false, {"MESSAGE"});
  // Both 6 and 7 handle MESSAGE; the earlier slot wins.
  EXPECT_EQ(Select(Request("MESSAGE")), 6u);
  EXPECT_EQ(Select(Request("BYE")), 0xFFFFu);
  // The method is compared with the application's list without regard to case, unlike the values
  // of filter rules.
  EXPECT_EQ(Select(Request("message")), 6u);
}

TEST_F(RoutingTest, HeaderValueFilterNeedsTheHeader) {
  // This reference is used again after the second AddApp, so Cfg()->apps must not be resized in
  // between: that could leave it dangling.
  ovx_app_slot_st& filtered = AddApp(1, false, {"MESSAGE"});
  filtered.has_filters = true;
  filtered.filters.combination = 1;
  filtered.filters.rules = {Rule(2, 2, {"video"}, "Accept-Contact")};
  AddApp(2, false, {"MESSAGE"});
  // Without an Accept-Contact header there is no value to search, so the rule fails and the
  // unfiltered application 2 takes the request.
  EXPECT_EQ(Select(Request("MESSAGE")), 2u);
  EXPECT_EQ(Select(Request("MESSAGE", "sip:alice@10.0.0.2", "Accept-Contact: *;video\r\n")), 1u);
  // Header-name rules and Request-URI rules, with the and-flag over the values.
  filtered.filters.rules = {Rule(1, 1, {"Subject"}), Rule(4, 2, {"alice", "10.0.0.2"}, "", 1)};
  EXPECT_EQ(Select(Request("MESSAGE", "sip:alice@10.0.0.2", "Subject: hi\r\n")), 1u);
  EXPECT_EQ(Select(Request("MESSAGE", "sip:alice@10.0.0.3", "Subject: hi\r\n")), 2u);
  // Combination 0: the first matching rule decides.
  filtered.filters.combination = 0;
  // The request that has just gone to application 2 now goes to 1, because the Subject rule
  // matches first and the URI rule no longer counts.
  EXPECT_EQ(Select(Request("MESSAGE", "sip:alice@10.0.0.3", "Subject: hi\r\n")), 1u);
}

TEST_F(RoutingTest, MatchTextAndMethodsAndRequestUriText) {
  // Mode 1 compares whole texts with regard to case, mode 2 searches for a part. An unknown mode
  // such as 3 matches nothing, even equal texts.
  EXPECT_TRUE(ovx_ssa_match_text("abc", "abc", 1));
  EXPECT_FALSE(ovx_ssa_match_text("abc", "ABC", 1));
  EXPECT_TRUE(ovx_ssa_match_text("xabcx", "abc", 2));
  EXPECT_FALSE(ovx_ssa_match_text("abc", "abc", 3));
  ovx_app_slot_st app;
  app.allow = {"invite"};
  bool match = false;
  // CANCEL, ACK and BYE belong to the call an INVITE sets up, so an application that lists INVITE
  // gets them without listing them.
  for (const char* m : {"INVITE", "CANCEL", "ACK", "BYE"}) {
    ASSERT_EQ(ovx_ssa_match_app_methods(Decode(Request(m)).get(), &app, &match), OVX_SUCCESS);
    EXPECT_TRUE(match) << m;
  }
  ASSERT_EQ(ovx_ssa_match_app_methods(Decode(Request("OPTIONS")).get(), &app, &match), OVX_SUCCESS);
  EXPECT_FALSE(match);

  std::string uri;
  // The text is rebuilt from the parsed URI: sips comes out as sip, while password, port,
  // parameters and the header part after the question mark are kept.
  ASSERT_EQ(ovx_ssa_get_req_uri_text(Decode(Request("MESSAGE", "sips:al:pw@h.example:5071;user=phone;lr?X=1")).get(), &uri),
            OVX_SUCCESS);
  EXPECT_EQ(uri, "sip:al:pw@h.example:5071;user=phone;lr?X=1");
  ASSERT_EQ(ovx_ssa_get_req_uri_text(Decode(Request("MESSAGE", "tel:+4912;phone-context=x")).get(), &uri), OVX_SUCCESS);
  EXPECT_EQ(uri, "tel:+4912;phone-context=x");
  ovx_app_slot_st wants;
  // REQ-URI is not a real header: it asks for the text of the Request-URI under that name. X-Other
  // is in the message but not wanted, so it is left out.
  wants.wanted_headers = {"REQ-URI", "Subject", "X-Id"};
  std::vector<std::pair<std::string, std::string>> headers;
  auto m = Decode(Request("MESSAGE", "sip:alice@10.0.0.2;x=1", "Subject: hello\r\nX-Id: 7\r\nX-Other: 8\r\n"));
  ASSERT_EQ(ovx_ssa_copy_app_hdrs(m.get(), &wants, &headers), OVX_SUCCESS);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(headers, (std::vector<P>{{"REQ-URI", "sip:alice@10.0.0.2;x=1"}, {"Subject", "hello"}, {"X-Id", "7"}}));
}

TEST_F(RoutingTest, ChecksOfIncomingRequests) {
  // The checks report refusals through pdb_.ctx, so it must be set before the first of them.
  pdb_.ctx = &ctx_;
  // Content-Disposition.
  const struct {
    // A disposition other than session is refused unless it says handling=optional; an unrelated
    // parameter such as x=1 does not help. An optional one passes but does not set the session
    // flag.
    const char* header;
    bool ok;
    bool session;
  } dispositions[] = {{"", true, false},
                      {"Content-Disposition: session\r\n", true, true},
                      {"Content-Disposition: render\r\n", false, false},
                      {"Content-Disposition: render;handling=optional\r\n", true, false},
                      {"Content-Disposition: session;handling=required\r\n", true, true},
                      {"Content-Disposition: icon;x=1\r\n", false, false}};
  for (const auto& d : dispositions) {
    // Flags and rejection bits are cleared per case, so that what an earlier case set cannot be
    // read as the result of this one.
    pdb_.flags = 0;
    ctx_.rejection = 0;
    auto m = Decode(Request("INVITE", "sip:alice@10.0.0.2", d.header));
    ASSERT_TRUE(m) << d.header;
    EXPECT_EQ(ovx_ssa_check_content_disposition(&pdb_, m.get()) == OVX_SUCCESS, d.ok) << d.header;
    EXPECT_EQ((pdb_.flags & OVX_SSA_PDB_SESSION_DISPOSITION) != 0, d.session) << d.header;
    EXPECT_EQ((ctx_.rejection & OVX_SSA_REJ_DISPOSITION) != 0, !d.ok) << d.header;
  }
  // Require.
  Cfg()->cfg_flags &= ~OVX_CFG_FLAG_100REL;
  EXPECT_EQ(ovx_ssa_check_require(&pdb_, Decode(Request("INVITE", "sip:a@b", "Require: 100rel\r\n")).get()), OVX_FAILURE);
  EXPECT_EQ(ovx_ssa_check_require(&pdb_, Decode(Request("INVITE", "sip:a@b", "Require: timer, foo\r\n")).get()),
            OVX_SUCCESS);
  EXPECT_EQ(ovx_ssa_check_require(&pdb_, Decode(Request("INVITE", "sip:a@b", "Require: precondition\r\n")).get()),
            OVX_FAILURE);
  Cfg()->cfg_flags |= OVX_CFG_FLAG_100REL;
  // The same request was refused above; the configuration flag alone makes the difference.
  EXPECT_EQ(ovx_ssa_check_require(&pdb_, Decode(Request("INVITE", "sip:a@b", "Require: 100rel\r\n")).get()), OVX_SUCCESS);
  // Expires 0.
  ovx_u8 expired = 0;
  EXPECT_EQ(ovx_ssa_check_expires(Decode(Request("INVITE", "sip:a@b", "Expires: 0\r\n")).get(), &expired), OVX_FAILURE);
  EXPECT_EQ(expired, 1);
  // expired still holds 1 from the previous call, so this also shows that the check writes 0 back
  // when the request has not expired.
  EXPECT_EQ(ovx_ssa_check_expires(Decode(Request("INVITE", "sip:a@b", "Expires: 30\r\n")).get(), &expired), OVX_SUCCESS);
  EXPECT_EQ(expired, 0);
  // Supported 100rel marks the call.
  ovx_call_ctx_st call;
  // The check marks the current call in glb_, so a call must be in place for the 0x400 bit to land
  // in.
  glb_.current_call_ctx = &call;
  bool supports = false;
  ASSERT_EQ(ovx_ssa_check_supported_100rel(&pdb_, Decode(Request("INVITE", "sip:a@b", "Supported: timer, 100rel\r\n")).get(),
                                           &supports),
            OVX_SUCCESS);
  EXPECT_TRUE(supports);
  EXPECT_NE(call.flags & 0x400, 0u);
  // The call is a local, and glb_ outlives the test body; the pointer must not stay behind.
  glb_.current_call_ctx = nullptr;
  // Applications that take no calls refuse call methods only.
  ovx_app_slot_st app;
  // A default slot takes no calls.
  pdb_.app = &app;
  ovx_u8 reject = 0;
  ASSERT_EQ(ovx_ssa_check_app_takes_calls(&pdb_, Decode(Request("INVITE")).get(), &reject), OVX_SUCCESS);
  // The verdict is in reject; the return value is success for a refused method too.
  EXPECT_EQ(reject, 1);
  ASSERT_EQ(ovx_ssa_check_app_takes_calls(&pdb_, Decode(Request("MESSAGE")).get(), &reject), OVX_SUCCESS);
  EXPECT_EQ(reject, 0);
}

TEST_F(RoutingTest, ReplacesNamesAMappedDialog) {
  sip::Ref<sip::Uak_st_callObject> co;
  sip::Uak_st_error err;
  // Toolkit calls return 1 on success.
  ASSERT_EQ(sip::uak_ivk_uaInitCall(&co, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitCommonInfo(&co->commonInfo, &err), 1);
  co->commonInfo->callId = "old@10.0.0.9";
  ovx_ssa_ctx_st mapped;
  ovx_ssa_init_ctx(&pdb_, &mapped);
  ovx_call_ctx_st call;
  call.call_id = 0x8003;
  mapped.call_ctx = &call;
  // This is a plain pointer, so co must live at least as long as the map entry.
  mapped.call_object = co.get();
  // Once mapped, the dialog can be found by the Call-ID set above. The test gives the call object
  // no tags, so the tags in the Replaces header below have nothing here to be compared with.
  ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, &mapped), OVX_SUCCESS);
  pdb_.ctx = &ctx_;
  ovx_u8 options = 0;
  ovx_u16 id = 0;
  EXPECT_EQ(ovx_ssa_check_replaces(&pdb_, Decode(Request("INVITE", "sip:a@b", "Replaces: old@10.0.0.9;to-tag=a;from-tag=b\r\n")).get(),
                                   &options, &id),
            OVX_SUCCESS);
  EXPECT_EQ(options, 1);
  // The id is that of the call linked to the mapped context, which tells the caller which call is
  // to be replaced.
  EXPECT_EQ(id, 0x8003);
  EXPECT_EQ(ovx_ssa_check_replaces(&pdb_, Decode(Request("INVITE", "sip:a@b", "Replaces: gone@x;to-tag=a;from-tag=b\r\n")).get(),
                                   &options, &id),
            OVX_FAILURE);
  EXPECT_NE(ctx_.rejection & OVX_SSA_REJ_REPLACES, 0);
  // mapped, its call and its call object are locals; leaving the entry would keep a dangling
  // pointer in the map.
  ovx_ssa_remove_from_map(Ssa(), &mapped);
}

// The automatic answers of the incoming road.
class AutoAnswerTest : public RoutingTest {
 public:
  // Gives the status line of answer i, or an empty string when there are fewer answers, so a
  // missing one shows as a failed comparison and not as a read past the end.
  std::string Status(std::size_t i = 0) const {
    return i < sent_.size() ? sent_[i].text.substr(0, sent_[i].text.find("\r\n")) : std::string();
  }
};

TEST_F(AutoAnswerTest, RequestsOutsideAnyDialog) {
  AddApp(1, true, {"MESSAGE", "BYE"});
  // No application for an INVITE: 503, to where it came from.
  ASSERT_EQ(Deliver(Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", "i1@x")), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_EQ(Status(), "SIP/2.0 503 Service Unavailable");
  EXPECT_EQ(sent_[0].host, "10.0.0.9");
  EXPECT_EQ(sent_[0].port, 5070);
  EXPECT_NE(sent_[0].text.find("Call-ID: i1@x\r\n"), std::string::npos);
  EXPECT_NE(sent_[0].text.find("CSeq: 1 INVITE\r\n"), std::string::npos);
  // OPTIONS for an application without call handling: 405.
  AddApp(2, false, {"OPTIONS"});
  ASSERT_EQ(Deliver(Request("OPTIONS")), OVX_SUCCESS);
  EXPECT_EQ(Status(1), "SIP/2.0 405 Method Not Allowed");
  // ACK: nothing.
  ASSERT_EQ(Deliver(Request("ACK")), OVX_SUCCESS);
  // SIP has no response to an ACK, so the count stays at the 503 and the 405.
  EXPECT_EQ(sent_.size(), 2u);
  // BYE naming a dialog nobody knows: 481.
  ASSERT_EQ(Deliver(Request("BYE", "sip:alice@10.0.0.2", "", "UDP", "t9")), OVX_SUCCESS);
  // Application 1 handles BYE, but the To tag t9 claims an existing dialog, and that is what
  // fails.
  EXPECT_EQ(Status(2), "SIP/2.0 481 Call Leg/Transaction Does Not Exist");
  // A body of a type nobody accepts: 415.
  ASSERT_EQ(Deliver(Request("MESSAGE", "sip:alice@10.0.0.2", "Content-Type: application/x-odd\r\n", "UDP", "", "m@x",
                            "zz")),
            OVX_SUCCESS);
  // Application 1 handles MESSAGE, so the request gets past routing and is refused for its body
  // type.
  EXPECT_EQ(Status(3), "SIP/2.0 415 Unsupported Media Type");
  // Responses are dropped as strays until the transaction layer matches them.
  ASSERT_EQ(Deliver("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKx\r\nFrom: <sip:a@b>;tag=1\r\n"
                    "To: <sip:c@d>;tag=2\r\nCall-ID: r@x\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n"),
            OVX_SUCCESS);
  // Four answers so far: 503, 405, 481 and 415. The response adds none.
  EXPECT_EQ(sent_.size(), 4u);
}

TEST_F(AutoAnswerTest, UndecodableInviteIsAnswered400WithTheViaOfItsTransport) {
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 50), OVX_SUCCESS);
  // The text carries a UDP Via but arrives on stream connection 50; this mismatch makes it
  // undecodable.
  ASSERT_EQ(Deliver(Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", "u@x"), true, 50), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Status(), "SIP/2.0 400 Bad Request");
  // Transport 2 is a stream and 1 a datagram; the answer goes back on the connection the request
  // came on.
  EXPECT_EQ(sent_[0].transport, 2);
  EXPECT_EQ(sent_[0].fd, 50u);
  EXPECT_NE(sent_[0].text.find("Via: SIP/2.0/TCP 10.0.0.9:5070"), std::string::npos) << sent_[0].text;
  // The same for another method: dropped.
  ASSERT_EQ(Deliver(Request("MESSAGE", "sip:alice@10.0.0.2", "", "UDP", "", "u2@x"), true, 50), OVX_SUCCESS);
  EXPECT_EQ(sent_.size(), 1u);
  // Garbage: no answer, no crash, bytes removed.
  consumed_.clear();
  ASSERT_EQ(Deliver("\x01\x02 garbage\r\n\r\n", true, 50), OVX_SUCCESS);
  EXPECT_EQ(sent_.size(), 1u);
  // On a stream, bytes that were not consumed would stay in front of the next message.
  EXPECT_EQ(consumed_.size(), 1u);
}

// A datagram whose Content-Length runs past its end can never complete: every request but ACK
// is answered 400 from the transport it came on, and a repeat gets the stored answer.
TEST_F(AutoAnswerTest, DatagramRequestsCutShortByTheirContentLengthAre400) {
  AddApp(1, true, {"MESSAGE", "OPTIONS"});
  // Claims 400 body bytes while "hello" gives 5. The 17 characters replaced are exactly
  // "Content-Length: 5", so the rest of the message stays intact.
  auto cut = [](const std::string& method, const std::string& call_id) {
    std::string t = Request(method, "sip:alice@10.0.0.2", "Content-Type: text/plain\r\n", "UDP", "", call_id, "hello");
    t.replace(t.find("Content-Length: 5"), 17, "Content-Length: 400");
    return t;
  };
  struct Case {
    const char* method;
    bool answered;
  };
  const Case cases[] = {{"INVITE", true}, {"MESSAGE", true}, {"OPTIONS", true}, {"ACK", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    sent_.clear();
    // A Call-ID per method keeps the cases in separate transactions.
    const std::string text = cut(c.method, std::string("cut-") + c.method + "@x");
    ASSERT_EQ(Deliver(text), OVX_SUCCESS);
    EXPECT_NE(Log().find("[SSA] SIP MESSAGE DECODE FAILED\n"), std::string::npos);
    if (!c.answered) {
      // sent_[0] is read only if the check fails, which means that there is an answer to show.
      EXPECT_TRUE(sent_.empty()) << sent_[0].text;
      continue;
    }
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(Status(), "SIP/2.0 400 Bad Request");
    EXPECT_EQ(sent_[0].transport, 1);
    EXPECT_EQ(sent_[0].host, "10.0.0.9");
    EXPECT_EQ(sent_[0].port, 5070);
    EXPECT_NE(sent_[0].text.find(std::string("CSeq: 1 ") + c.method), std::string::npos) << sent_[0].text;
    EXPECT_NE(sent_[0].text.find("Via: SIP/2.0/UDP 10.0.0.9:5070"), std::string::npos) << sent_[0].text;
    ASSERT_EQ(Deliver(text), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 2u) << "the repeat is answered by its transaction";
    // Identical text means that the stored answer was sent again, not a new one built.
    EXPECT_EQ(sent_[1].text, sent_[0].text);
  }
  // Only the INVITE waits in the map, for the ACK of its 400.
  std::size_t kept = 0;
  // Free map slots are null, so counting the others gives the contexts still held.
  for (ovx_ssa_ctx_st* c : Ssa()->map) kept += c != nullptr ? 1 : 0;
  EXPECT_EQ(kept, 1u);
  // On a stream the same bytes wait for the rest of the body: nothing is answered or consumed.
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 51), OVX_SUCCESS);
  sent_.clear();
  consumed_.clear();
  // Here the missing 395 bytes may still arrive, so the message is incomplete, not broken.
  ASSERT_EQ(Deliver(cut("MESSAGE", "cut-tcp@x"), true, 51), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(consumed_.empty());
  // A response cut short is dropped.
  ASSERT_EQ(Deliver("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKc\r\nFrom: <sip:a@b>;tag=1\r\n"
                    "To: <sip:c@d>;tag=2\r\nCall-ID: rc@x\r\nCSeq: 1 MESSAGE\r\nContent-Length: 40\r\n\r\nab"),
            OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
}

// With the network-trace switch on, every PDU received and sent reaches the application as a
// trace indication: the peer, the length and the text.
TEST_F(AutoAnswerTest, NetworkTraceGivesTheApplicationEveryPduReceivedAndSent) {
  const std::string invite = Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", "tr@x");
  ASSERT_EQ(Deliver(invite), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(app_.empty()) << "the switch is off";

  Cfg()->nw_trace = 1;
  sent_.clear();
  // A new Call-ID makes this a new request and not a retransmission of the first.
  ASSERT_EQ(Deliver(Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", "tr2@x")), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_EQ(app_.size(), 2u);
  // The trace comes in the order of events: the INVITE received, then the 503 sent.
  const std::string texts[] = {Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", "tr2@x"), sent_[0].text};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(app_[i].header.api_id, OVX_TRACE_NW_BUFF_IND);
    EXPECT_EQ(app_[i].header.call_id, 0xFFFF);
    EXPECT_EQ(app_[i].header.app_id, 0u);
    EXPECT_EQ(app_[i].header.api_length, texts[i].size() + 160);
    const auto* ind = std::get_if<ovx_trace_nw_buff_ind_st>(&app_[i].payload);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->peer.type, OVX_TRANSPORT_ADDR_IPV4);
    // The peer is the same in both indications: the source of the INVITE and the destination of
    // its answer.
    EXPECT_EQ(ind->peer.ipv4, (std::array<std::uint8_t, 4>{10, 0, 0, 9}));
    EXPECT_EQ(ind->peer.port, 5070);
    EXPECT_EQ(ind->text, texts[i]);
  }
}

TEST_F(AutoAnswerTest, SubscribeRegisterAndPublishInAnExistingDialogGet405) {
  sip::Ref<sip::Uak_st_callObject> co;
  sip::Uak_st_error err;
  ASSERT_EQ(sip::uak_ivk_uaInitCall(&co, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitCommonInfo(&co->commonInfo, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitCallObjectKey(co->commonInfo.get(), &err), 1);
  auto& key = *co->commonInfo->key;
  sip::Error e = 0;
  // The key is written from this side: an incoming request names us in To, so tag l1 is the local
  // one and f1 the remote one.
  ASSERT_EQ(sip::sip_parseHeaderByType("<sip:alice@10.0.0.2>;tag=l1", sip::SipHdrTypeTo, &key.localHeader, &e), 1);
  ASSERT_EQ(sip::sip_parseHeaderByType("<sip:bob@10.0.0.9>;tag=f1", sip::SipHdrTypeFrom, &key.remoteHeader, &e), 1);
  co->commonInfo->callId = "dlg@x";
  // The Call-ID is stored in the dialog key as well as in the common information.
  key.callId = "dlg@x";
  ovx_ssa_ctx_st dialog;
  ovx_ssa_init_ctx(&pdb_, &dialog);
  dialog.call_object = co.get();
  ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, &dialog), OVX_SUCCESS);
  const char* methods[] = {"SUBSCRIBE", "REGISTER", "PUBLISH"};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Deliver(Request(methods[i], "sip:alice@10.0.0.2", "", "UDP", "l1", "dlg@x")), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), i + 1) << methods[i];
    // No application has been added yet, and still the answer is 405 and not 503: the known dialog
    // decides before an application is looked for.
    EXPECT_EQ(Status(i), "SIP/2.0 405 Method Not Allowed") << methods[i];
  }
  // Another To tag of the same Call-ID and From tag is a fork of the dialog: refused the same way.
  ASSERT_EQ(Deliver(Request("SUBSCRIBE", "sip:alice@10.0.0.2", "", "UDP", "other", "dlg@x")), OVX_SUCCESS);
  EXPECT_EQ(Status(3), "SIP/2.0 405 Method Not Allowed");
  // The same tags under another Call-ID name a dialog nobody knows: 481.
  AddApp(1, false, {"SUBSCRIBE"});
  ASSERT_EQ(Deliver(Request("SUBSCRIBE", "sip:alice@10.0.0.2", "", "UDP", "l1", "other@x")), OVX_SUCCESS);
  EXPECT_EQ(Status(4), "SIP/2.0 481 Call Leg/Transaction Does Not Exist");
  // dialog is a local and must leave the map before the test returns.
  ovx_ssa_remove_from_map(Ssa(), &dialog);
}

TEST_F(AutoAnswerTest, ApiIdAboveTheNetworkRangeIsRefused) {
  ovx_api_header_st h;
  h.api_id = 119;
  // The message to process is taken from glb_, not from m, which carries just the kind and the way
  // to glb_.
  glb_.current_api_msg = &h;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  EXPECT_EQ(ovx_ssa_process_mesg(&m), OVX_FAILURE);
  EXPECT_EQ(m.ecode, OVX_SSA_ERR_DEFAULT);
  // h is a local; the global must not keep pointing to it.
  glb_.current_api_msg = nullptr;
  EXPECT_NE(Log().find("\n[SSA]:Failure:InvalidMessageIdFromMRM"), std::string::npos);
}

TEST_F(AutoAnswerTest, NothingIsSentWhileTheNetworkIsSuspended) {
  Cfg()->network_suspended = 1;
  // Processing succeeds although the answer this INVITE would get is held back.
  ASSERT_EQ(Deliver(Request("INVITE")), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
  // A direct send reports the suspension as a failure, so the block sits in the sending function
  // itself.
  EXPECT_EQ(ovx_ssa_dispatch_pdu_to_es(&glb_, nullptr, "10.0.0.9", 5060, 0, 1, "x", 1), OVX_FAILURE);
  EXPECT_NE(Log().find("Network suspended, SIP message not sent"), std::string::npos);
}

}  // namespace

namespace {

// The server transaction of a refused request keeps its answer for the request's retransmissions.
TEST_F(AutoAnswerTest, ARetransmittedRequestGetsTheStoredAnswer) {
  const std::string invite = Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", "rt@x");
  ASSERT_EQ(Deliver(invite), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Status(), "SIP/2.0 503 Service Unavailable");
  ASSERT_EQ(Deliver(invite), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 2u);
  // The whole text is compared because an answer built anew could differ, for example in its To
  // tag.
  EXPECT_EQ(sent_[1].text, sent_[0].text);
  EXPECT_NE(Log().find("[SSA] SIP MESSAGE REMOTE RETRANSMISSION\n"), std::string::npos);
  std::size_t kept = 0;
  for (ovx_ssa_ctx_st* c : Ssa()->map) kept += c != nullptr ? 1 : 0;
  EXPECT_EQ(kept, 1u) << "the refused INVITE waits for its ACK";
  // One reference means that nothing but the transaction keeps the call object alive, so it can go
  // when the transaction ends.
  ASSERT_EQ(Ssa()->map[0]->call_object->refCount, 1u) << "held by its server transaction only";
  // The ACK of the 503 (the To tag the answer gave) is taken without a word.
  const std::size_t to = sent_[0].text.find("To: ");
  const std::string to_line = sent_[0].text.substr(to, sent_[0].text.find("\r\n", to) - to);
  // Takes the rest of the To line after "tag=", which relies on the tag being its last parameter.
  const std::string tag = to_line.substr(to_line.find("tag=") + 4);
  std::string ack = Request("ACK", "sip:alice@10.0.0.2", "", "UDP", tag, "rt@x");
  // The ACK of a refused INVITE carries the INVITE's branch, which is how it finds that server
  // transaction. The helper gives the ACK a branch of its own, so its 11 characters are replaced.
  ack.replace(ack.find("z9hG4bK-ACK"), 11, "z9hG4bK-INVITE");
  ASSERT_EQ(Deliver(ack), OVX_SUCCESS);
  EXPECT_EQ(sent_.size(), 2u);
}

}  // namespace

namespace {

// Refused INVITEs wait in the Call-ID map for their ACKs only while their server transactions
// live: a run of them longer than the map never starves the adapter.
TEST_F(AutoAnswerTest, RefusedInvitesDoNotFillTheMap) {
  const ovx_u32 size = Ssa()->map_size;
  // Runs 20 past the map's size, so slots have to be used again for the last INVITEs to be
  // answered.
  for (ovx_u32 i = 0; i < size + 20; ++i) {
    const std::string id = "fill" + std::to_string(i) + "@x";
    ASSERT_EQ(Deliver(Request("INVITE", "sip:alice@10.0.0.2", "", "UDP", "", id)), OVX_SUCCESS);
    ASSERT_FALSE(sent_.empty());
    // Looks for this INVITE's own Call-ID: if it got no answer, the last send would still be that
    // of an earlier one.
    ASSERT_NE(sent_.back().text.find("Call-ID: " + id + "\r\n"), std::string::npos)
        << "INVITE " << i << " of a map of " << size;
    // After ten INVITEs the clock runs 40 seconds in steps of one, so at most ten wait at the same
    // time.
    if (i % 10 == 9) {
      for (int k = 0; k < 40; ++k) Advance(1000);  // past Timer H of the ten answers
    }
  }
}

}  // namespace

namespace {

// A response to a request the adapter sent reaches the request's client transaction, which
// stops retransmitting; a response nobody sent stays a stray.
TEST_F(AutoAnswerTest, AResponseReachesTheTransactionOfTheRequestSent) {
  sip::Uak_st_error err;
  sip::Ref<sip::Uak_st_initData> profile;
  // The profile supplies the identity, contact and own address from which the toolkit builds the
  // INVITE.
  ASSERT_EQ(sip::uak_ivk_uaInitInitData(&profile, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaSetDefaultFrom(profile.get(), "Phone", "phone@10.0.0.2", 0, "sip", &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaAddDefaultContact(profile.get(), nullptr, "phone@10.0.0.2", 5060, "sip", &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaSetDefaultTransport(profile.get(), "10.0.0.2", 5060, &err), 1);
  sip::Ref<sip::Uak_st_callObject> co;
  ASSERT_EQ(sip::uak_ivk_uaInitCall(&co, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaSetInitDataInCallObject(co.get(), profile, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaSetTo(co.get(), nullptr, "bob@10.0.0.9", 5070, "sip", &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitAppData(&co->appData, &err), 1);
  auto* ctx = new ovx_ssa_ctx_st;
  ovx_ssa_init_ctx(&pdb_, ctx);
  ctx->call_object = co.get();
  // Context and call object point to each other, so the adapter can get from a toolkit object back
  // to its own context.
  co->appData->data = ctx;
  ASSERT_EQ(sip::uak_ivk_uaMakeCall(co.get(), &err), 1);
  ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, ctx), OVX_SUCCESS);
  // MakeCall has formed the INVITE and left it as the last message of the client transaction;
  // sending it is the adapter's part.
  ASSERT_EQ(SSASendToPeer(&pdb_, co.get(), co->uacTransaction->lastMessage.get()), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_EQ(sent_[0].text.rfind("INVITE sip:bob@10.0.0.9:5070 SIP/2.0\r\n", 0), 0u) << sent_[0].text;
  EXPECT_EQ(sent_[0].host, "10.0.0.9");
  EXPECT_EQ(sent_[0].port, 5070);

  // The answer: the request's headers back with a status line and a To tag.
  std::string busy = sent_[0].text;
  // Via, From, Call-ID and CSeq are kept as sent, because the branch in the Via and the CSeq are
  // what tie a response to its transaction.
  busy.replace(0, busy.find("\r\n"), "SIP/2.0 486 Busy Here");
  const std::size_t to = busy.find("\r\nTo: ");
  // The search starts two characters on, past the line break before To; otherwise it would find
  // that break and put the tag ahead of the header instead of at its end.
  busy.insert(busy.find("\r\n", to + 2), ";tag=callee");
  // Unanswered, the INVITE goes again after 500 ms.
  Advance(600);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].text, sent_[0].text);
  // Drops the repeated copy so that the counts below start from 1 again.
  sent_.pop_back();
  ASSERT_EQ(Deliver(busy), OVX_SUCCESS);
  EXPECT_EQ(Log().find("[SSA] SIP MESSAGE IS A STRAY MESSAGE\n"), std::string::npos);
  // Runs 4 seconds more, to 4.6 in all. With intervals doubling from 500 ms, an unanswered INVITE
  // would have gone again at 1.5 and 3.5 seconds.
  for (int i = 0; i < 8; ++i) Advance(500);
  EXPECT_EQ(sent_.size(), 1u) << "no INVITE retransmission after the answer";

  std::string other = busy;
  // Changes the branch right after its fixed prefix: the response stays well formed but fits no
  // transaction.
  other.replace(other.find("z9hG4bK"), 7, "z9hG4bKnobody");
  ASSERT_EQ(Deliver(other), OVX_SUCCESS);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_NE(Log().find("[SSA] SIP MESSAGE IS A STRAY MESSAGE\n"), std::string::npos);
  ovx_ssa_remove_from_map(Ssa(), ctx);
}

}  // namespace
