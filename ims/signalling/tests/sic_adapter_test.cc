// Module 23's requests through the real adapter: the requests it forms with the toolkit, and
// the decoded answers and NOTIFYs turned back into the module's events.
#include <gtest/gtest.h>

#include <map>

#include "ims/signalling/src/out_responses.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/sic_adapter.h"
#include "ims/signalling/tests/sic_fixture.h"
#include "ims/signalling/tests/pcmu_stream.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/signalling/tests/wire_answer.h"

namespace {

constexpr ovx_u16 kAdapterCall = 0x0201;
// A line's credential flags: user name, password and realm configured.
constexpr ovx_u8 kLineUser = 0x08, kLinePassword = 0x10, kLineRealm = 0x20;

ovx_return_t real_ssa(ovx_internal_msg_st* msg) {
  SicSsaCall call;
  call.msg_id = msg->msg_id;
  SicTest::current->ssa_.push_back(call);
  return ovx_ssa_process_mesg(msg);
}

class SicAdapterTest : public SicTest {
 protected:
  void SetUp() override {
    SicTest::SetUp();
    ovx_sic_env_st env = ovx_sic_env();
    env.ssa = real_ssa;
    ovx_sic_set_env(&env);
  }

  ovx_sic_req_st Req(const std::string& destination = "bob@proxy.example", ovx_u8 type = 3) {
    ovx_sic_req_st req;
    req.call_id = kAdapterCall;
    req.app_id = 5;
    req.destination.address.text = destination;
    req.destination.address_type = type;
    return req;
  }

  ovx_ssa_ctx_st* Link() {
    ovx_sic_ctx_st* c = Ctx(kAdapterCall);
    return c != nullptr ? static_cast<ovx_ssa_ctx_st*>(c->adapter_link) : nullptr;
  }

  // A final response to the last request sent, as the peer would send it.
  sip::Ref<sip::SipMessage> Answer(ovx_u32 code, const std::string& method, const std::string& extra = "") {
    EXPECT_FALSE(sent_.empty());
    const std::string& req = sent_.back().text;
    // A header by its full or its compact name (with compact headers on, the request has those).
    auto line = [&](const std::string& name) {
      static const std::map<std::string, std::string> compact = {{"Via", "v"}, {"From", "f"}, {"To", "t"}, {"Call-ID", "i"}};
      for (const std::string& n : {name, compact.count(name) ? compact.at(name) : name}) {
        const std::size_t at = req.find("\r\n" + n + ": ");
        if (at == std::string::npos) continue;
        const std::size_t start = at + n.size() + 4;
        return req.substr(start, req.find("\r\n", start) - start);
      }
      return std::string();
    };
    const std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\nVia: " + line("Via") +
                          "\r\nFrom: " + line("From") + "\r\nTo: " + line("To") + ";tag=t9\r\nCall-ID: " +
                          line("Call-ID") + "\r\nCSeq: " + line("CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    sip::Ref<sip::SipMessage> m = Decode(t);
    EXPECT_TRUE(m) << t;
    EXPECT_NE(t.find(" " + method), std::string::npos);
    return m;
  }

  ovx_return_t Respond(const sip::Ref<sip::SipMessage>& m) {
    ovx_ssa_pdb_st pdb;
    EXPECT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    return ovx_ssa_sic_response_received(&pdb, Link(), m.get());
  }
};

// A request that timed out or could not be sent gives the record its module reads (the
// registration manager's response record, the controller's result records), never raw bytes.
TEST_F(SicAdapterTest, UnansweredRequestsGiveTheRecordTheirModuleReads) {
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_ssa_ctx_st ctx;
  auto* service = reinterpret_cast<ovx_srvc_ctx_st*>(&pdb);
  ovx_ssa_out_event_st ev;

  ovx_ssa_unanswered_request_event(&pdb, &ctx, "REGISTER", 5, &ev);
  EXPECT_EQ(ev.msg_id, OVX_MSG_REG_RESP);
  EXPECT_EQ(ev.dest, OVX_INT_MODULE_CFG);
  const auto* reg = static_cast<const ovx_rgm_reg_resp_st*>(ev.payload.get());
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->result, 0);
  EXPECT_EQ(reg->failure_type, 5);
  ovx_ssa_unanswered_request_event(&pdb, &ctx, "REGISTER", 1, &ev);
  EXPECT_EQ(static_cast<const ovx_rgm_reg_resp_st*>(ev.payload.get())->failure_type, 1);

  // Without a service context (the application let go) nothing goes to the controller.
  ovx_ssa_unanswered_request_event(&pdb, &ctx, "OPTIONS", 5, &ev);
  EXPECT_EQ(ev.msg_id, 0);

  ctx.sic_ctx = service;
  ovx_ssa_unanswered_request_event(&pdb, &ctx, "SUBSCRIBE", 5, &ev);
  EXPECT_EQ(ev.msg_id, OVX_MSG_SUBSCRIBE_RESULT);
  EXPECT_EQ(static_cast<const ovx_sic_subs_result_st*>(ev.payload.get())->result, 2);
  EXPECT_EQ(static_cast<const ovx_sic_subs_result_st*>(ev.payload.get())->ctx, service);
  ovx_ssa_unanswered_request_event(&pdb, &ctx, "REFER", 5, &ev);
  EXPECT_EQ(ev.msg_id, OVX_MSG_REFER_TIMEOUT);
  EXPECT_EQ(static_cast<const ovx_sic_refer_result_st*>(ev.payload.get())->ctx, service);
  struct Case {
    const char* method;
    ovx_u16 id;
  };
  for (const Case c : {Case{"OPTIONS", OVX_MSG_OPTIONS_TIMEOUT}, Case{"MESSAGE", OVX_MSG_MESSAGE_TIMEOUT},
                       Case{"PUBLISH", OVX_MSG_PUBLISH_TIMEOUT}}) {
    SCOPED_TRACE(c.method);
    ovx_ssa_unanswered_request_event(&pdb, &ctx, c.method, 5, &ev);
    EXPECT_EQ(ev.msg_id, c.id);
    EXPECT_EQ(ev.dest, OVX_INT_MODULE_SIC);
    EXPECT_EQ(static_cast<const ovx_sic_result_st*>(ev.payload.get())->ctx, service);
  }
}

TEST_F(SicAdapterTest, SubscribeIsFormedAndItsAnswerAndNotifiesReachTheModule) {
  ovx_sic_req_st req = Req();
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ovx_header_st h;
  h.name.text = "X-First";
  h.value.text = "1";
  req.headers.headers.push_back(h);
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  const std::string& t = sent_[0].text;
  EXPECT_TRUE(t.starts_with("SUBSCRIBE sip:bob@proxy.example SIP/2.0\r\n")) << t;
  EXPECT_NE(t.find("\r\nEvent: presence\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nExpires: 3600\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nX-First: 1\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nFrom: <sip:alice@ims.example>;tag="), std::string::npos) << t;
  EXPECT_EQ(sent_[0].host, "10.0.0.1");
  EXPECT_EQ(sent_[0].port, 5060);
  ASSERT_NE(Link(), nullptr);
  EXPECT_EQ(Ssa()->sic_call_objects.size(), 1u);

  // A provisional answer gives nothing; the 200 with Expires 600 is the acceptance.
  ASSERT_EQ(Respond(Answer(100, "SUBSCRIBE")), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
  ASSERT_EQ(Respond(Answer(200, "SUBSCRIBE", "Expires: 600\r\n")), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_02_SUBSCRIBED);
  EXPECT_EQ(Ctx(kAdapterCall)->timer_kind, OVX_TIMER_TYPE_SUBS_REFRESH);

  // NOTIFYs: no Subscription-State is answered 400 and gives no event; a terminated one
  // with giveup and retry-after 30 moves the subscription to its retry.
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_u16 answer = 0;
  auto bare = Decode(Request("NOTIFY", "sip:alice@10.0.0.5", "Event: presence\r\n"));
  EXPECT_EQ(ovx_ssa_handle_notify(&pdb, Link(), bare.get(), &answer), OVX_FAILURE);
  EXPECT_EQ(answer, 400);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_02_SUBSCRIBED);
  auto notify = Decode(Request("NOTIFY", "sip:alice@10.0.0.5",
                               "Event: presence\r\nSubscription-State: terminated;reason=giveup;retry-after=30\r\n"
                               "Content-Type: application/pidf+xml\r\n",
                               "UDP", "", "c1@10.0.0.9", "<presence/>"));
  ASSERT_TRUE(notify);
  ASSERT_EQ(ovx_ssa_handle_notify(&pdb, Link(), notify.get(), &answer), OVX_SUCCESS);
  EXPECT_EQ(answer, 200);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_04_AWT_RETRY);
  EXPECT_EQ(Ctx(kAdapterCall)->timer_kind, OVX_TIMER_TYPE_SUBS_RETRY);
}

TEST_F(SicAdapterTest, RefreshGoesOnTheSubscriptionsDialog) {
  ovx_sic_req_st req = Req();
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(Respond(Answer(200, "SUBSCRIBE", "Expires: 600\r\n")), OVX_SUCCESS);
  ovx_ssa_ctx_st* link = Link();
  ASSERT_NE(link, nullptr);
  Advance(300000);  // half the granted 600 s
  // Until the incoming road hands the 2xx to the toolkit's transaction as well, the first
  // SUBSCRIBE may be sent again by its transaction before the refresh: the refresh is the last.
  ASSERT_GE(sent_.size(), 2u);
  auto header = [](const std::string& t, const std::string& name) {
    const std::size_t at = t.find("\r\n" + name + ": ");
    return at == std::string::npos ? std::string() : t.substr(at, t.find("\r\n", at + 2) - at);
  };
  const std::string& refresh = sent_.back().text;
  EXPECT_EQ(header(refresh, "Call-ID"), header(sent_[0].text, "Call-ID"));
  EXPECT_NE(refresh.find("\r\nCSeq: 2 SUBSCRIBE\r\n"), std::string::npos) << refresh;
  EXPECT_NE(header(refresh, "To").find(";tag=t9"), std::string::npos) << refresh;
  for (size_t i = 0; i + 1 < sent_.size(); ++i) EXPECT_EQ(sent_[i].text, sent_[0].text);
  EXPECT_EQ(Link(), link);
  EXPECT_EQ(Ssa()->sic_call_objects.size(), 1u);
}

TEST_F(SicAdapterTest, PublishCarriesItsEventAndTakesTheEntityTag) {
  for (ovx_u8 compact : {0, 1}) {
    SCOPED_TRACE(compact);
    Cfg()->sip_compact_headers = compact;
    sent_.clear();
    ovx_sic_req_st req = Req();
    req.event_package.text = "presence";
    req.duration = 3600;
    ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    const std::string& t = sent_[0].text;
    EXPECT_TRUE(t.starts_with("PUBLISH sip:bob@proxy.example SIP/2.0\r\n")) << t;
    EXPECT_NE(t.find(compact == 1 ? "\r\no: presence\r\n" : "\r\nEvent: presence\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nExpires: 3600\r\n"), std::string::npos) << t;
    ASSERT_EQ(Respond(Answer(200, "PUBLISH", "SIP-ETag: e77\r\nExpires: 1800\r\n")), OVX_SUCCESS);
    const auto& resp = LastPayload<ovx_publish_resp_st>(62);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(resp.entity_tag.text, "e77");
    EXPECT_EQ(resp.duration, 1800u);
    EXPECT_EQ(CtxInUse(), 0u);
  }
  // 423: the Min-Expires reaches the application as the duration.
  ovx_sic_req_st req = Req();
  req.event_package.text = "presence";
  req.duration = 60;
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(Respond(Answer(423, "PUBLISH", "Min-Expires: 1200\r\n")), OVX_SUCCESS);
  const auto& resp = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(resp.response_code, 423u);
  EXPECT_EQ(resp.duration, 1200u);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicAdapterTest, MessageAndOptionsResultsAndTheirCallObjectsGo) {
  ovx_sic_req_st req = Req();
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(sent_[0].text.starts_with("MESSAGE sip:bob@proxy.example SIP/2.0\r\n")) << sent_[0].text;
  ASSERT_EQ(Respond(Answer(202, "MESSAGE")), OVX_SUCCESS);
  const auto& resp = LastPayload<ovx_message_resp_st>(63);
  EXPECT_EQ(resp.result, 1);
  EXPECT_EQ(resp.response_code, 202u);
  EXPECT_EQ(CtxInUse(), 0u);
  // The module's release of the context took the adapter's call object with it.
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());

  ovx_sic_req_st opt = Req();
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &opt), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(sent_[1].text.starts_with("OPTIONS sip:bob@proxy.example SIP/2.0\r\n")) << sent_[1].text;
  ASSERT_EQ(Respond(Answer(486, "OPTIONS")), OVX_SUCCESS);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicAdapterTest, MessageToASipsDestinationOnADatagramLineIsNotFormed) {
  ovx_sic_req_st req = Req("bob@proxy.example", 6);
  (void)Send(OVX_MSG_PA_MESSAGE_REQ, &req);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  EXPECT_NE(LastApp(63), nullptr);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicAdapterTest, ReceivedMessageIsAnsweredBeforeTheApplicationHearsOfIt) {
  auto msg = Decode(Request("MESSAGE", "sip:alice@10.0.0.5", "Content-Type: text/plain\r\n", "UDP", "", "m1@10.0.0.9",
                            "hello"));
  ASSERT_TRUE(msg);
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_u16 answer = 1;
  order_.clear();
  ASSERT_EQ(ovx_ssa_sic_request_received(&pdb, msg, 5, "10.0.0.9", 5070, &answer), OVX_SUCCESS);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(order_, (std::vector<std::string>{"app:65"}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(sent_[0].text.starts_with("SIP/2.0 200 ")) << sent_[0].text;
  EXPECT_NE(sent_[0].text.find("\r\nCall-ID: m1@10.0.0.9\r\n"), std::string::npos) << sent_[0].text;
  EXPECT_EQ(sent_[0].host, "10.0.0.9");
  EXPECT_EQ(sent_[0].port, 5070);
  const auto& ind = LastPayload<ovx_message_ind_st>(65);
  EXPECT_EQ(ind.sender.address.text, "bob@10.0.0.9");
  ASSERT_EQ(ind.bodies.bodies.size(), 1u);
  EXPECT_EQ(ind.bodies.bodies[0].value, "hello");
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicAdapterTest, ReceivedOptionsAsksForTheCapabilitiesItsAcceptWants) {
  struct Case {
    const char* accept;
    std::size_t mmi;
  } cases[] = {{"", 1}, {"Accept: application/sdp\r\n", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.accept);
    mmi_reqs_.clear();
    auto msg = Decode(Request("OPTIONS", "sip:alice@10.0.0.5", k.accept));
    ASSERT_TRUE(msg);
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    ovx_u16 answer = 1;
    ASSERT_EQ(ovx_ssa_sic_request_received(&pdb, msg, 5, "10.0.0.9", 5070, &answer), OVX_SUCCESS);
    EXPECT_EQ(mmi_reqs_.size(), k.mmi);
    EXPECT_EQ(CtxInUse(), 1u);
    // The module's clear-all lets the adapter's call object go.
    ovx_sic_ctx_st* c = nullptr;
    for (ovx_sic_ctx_st& x : Data()->ctx) if (x.srvc != nullptr) c = &x;
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->adapter_link, nullptr);
    ovx_sic_delete_call_obj_st d;
    d.ctx = c->srvc;
    ovx_internal_msg_st m;
    m.msg_id = OVX_MSG_SSA_DELETE_CALL_OBJ;
    m.glb_pdb = &glb_;
    m.payload = &d;
    ASSERT_EQ(ovx_ssa_process_mesg(&m), OVX_SUCCESS);
    EXPECT_EQ(c->adapter_link, nullptr);
    EXPECT_TRUE(Ssa()->sic_call_objects.empty());
    ovx_sic_pdb_st sp;
    sp.glb = &glb_;
    sp.data = Data();
    ovx_sic_free_ctx(&sp, c);
  }
  // A request without a readable From is refused before any context is taken.
  auto bad = Decode("OPTIONS sip:alice@10.0.0.5 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK-x\r\n"
                    "To: <sip:alice@10.0.0.5>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
  if (bad) {
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    ovx_u16 answer = 0;
    EXPECT_EQ(ovx_ssa_sic_request_received(&pdb, bad, 5, "10.0.0.9", 5070, &answer), OVX_FAILURE);
    EXPECT_EQ(answer, 400);
  }
  EXPECT_EQ(CtxInUse(), 0u);
}

// Responses from the network through the incoming road: the toolkit's transaction ends (no
// more retransmissions) and the module gets its event once the toolkit has returned.
class SicWireTest : public SicAdapterTest {
 protected:
  // The peer's answer to the last request sent, over UDP from the peer's address.
  ovx_return_t Wire(int code, const std::string& extra = "", const std::string& body = "") {
    EXPECT_FALSE(sent_.empty());
    return Deliver(AnswerTo(sent_.back().text, code, extra, body), false, 0, "10.0.0.1", 5060);
  }
  // How many copies of the request were sent while the clock ran on.
  std::size_t SentAfter(std::uint64_t ms) {
    const std::size_t before = sent_.size();
    Advance(ms);
    return sent_.size() - before;
  }
};

TEST_F(SicWireTest, MessageAnswerEndsTheTransactionAndReleasesTheCallObject) {
  ovx_sic_req_st req = Req();
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  // Unanswered, the datagram request is sent again by its transaction.
  EXPECT_GE(SentAfter(2100), 1u);  // past the line's T1 of IMS mode (2 s)
  ASSERT_EQ(Wire(200), OVX_SUCCESS);
  const auto& resp = LastPayload<ovx_message_resp_st>(63);
  EXPECT_EQ(resp.result, 1);
  EXPECT_EQ(resp.response_code, 200u);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  EXPECT_EQ(SentAfter(40000), 0u);
  // A late copy of the answer finds nothing and changes nothing.
  const std::size_t answers = app_.size();
  (void)Deliver(AnswerTo(sent_.front().text, 200), false, 0, "10.0.0.1", 5060);
  EXPECT_EQ(app_.size(), answers);
}

TEST_F(SicWireTest, SubscriptionOutcomesFromTheWire) {
  struct Case {
    int code;
    const char* extra;
    ovx_u8 state;
  } cases[] = {
      {200, "Expires: 600\r\n", OVX_SIC_02_SUBSCRIBED},
      // An Expires above what was asked is not taken: the subscription failed.
      {202, "Expires: 7200\r\n", OVX_SIC_04_AWT_RETRY},
      {503, "Retry-After: 30\r\n", OVX_SIC_04_AWT_RETRY},
      {404, "", 0},
      // A challenge on a line without credentials cannot be answered: the subscription failed.
      {401, "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n1\"\r\n", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    ovx_sic_req_st req = Req();
    req.bit_mask = 0x2;
    req.event_package.text = "presence";
    req.duration = 3600;
    sent_.clear();
    ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(Wire(k.code, k.extra), OVX_SUCCESS);
    ovx_sic_ctx_st* c = Ctx(kAdapterCall);
    if (k.state == 0) {
      EXPECT_EQ(c, nullptr);
      EXPECT_TRUE(Ssa()->sic_call_objects.empty());
      continue;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, k.state);
    if (k.code == 503) {
      EXPECT_EQ(c->timer_kind, OVX_TIMER_TYPE_SUBS_RETRY);
    }
    if (k.code == 200) {
      // The accepted SUBSCRIBE is not sent again by its transaction.
      EXPECT_EQ(SentAfter(30000), 0u);
    }
    ovx_sic_pdb_st sp;
    sp.glb = &glb_;
    sp.data = Data();
    sp.ctx = c;
    (void)ovx_sic_delete_call_obj(&sp, 0);
    ovx_sic_free_ctx(&sp, c);
    EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  }
}

TEST_F(SicWireTest, PublishTakesTheEntityTagAndA423ItsMinExpires) {
  ovx_sic_req_st req = Req();
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(Wire(200, "SIP-ETag: abc\r\nExpires: 3600\r\n"), OVX_SUCCESS);
  const auto& ok = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(ok.result, 1);
  EXPECT_EQ(ok.entity_tag.text, "abc");
  EXPECT_EQ(ok.duration, 3600u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());

  req.duration = 60;
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(Wire(423, "Min-Expires: 1800\r\n"), OVX_SUCCESS);
  const auto& brief = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(brief.response_code, 423u);
  EXPECT_EQ(brief.duration, 1800u);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicWireTest, OptionsAnswerWithSdpGivesTheRemoteStreams) {
  ovx_sic_req_st req = Req();
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  // The request carries the fixed capability SDP.
  EXPECT_NE(sent_[0].text.find("application/sdp"), std::string::npos) << sent_[0].text;
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
      "m=video 40000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\n";
  ASSERT_EQ(Wire(200, "Content-Type: application/sdp\r\n", sdp), OVX_SUCCESS);
  const auto& resp = LastPayload<ovx_options_resp_st>(64);
  EXPECT_EQ(resp.value_01, 200u);
  EXPECT_NE(resp.bit_mask & 0x04, 0u);
  EXPECT_FALSE(resp.streams.streams.empty()) << Log();
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicWireTest, AnswerAfterTheApplicationLetGoIsDroppedAndItsCallObjectGoes) {
  ovx_sic_req_st req = Req();
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ovx_ssa_ctx_st* link = Link();
  ASSERT_NE(link, nullptr);
  link->sic_ctx = nullptr;  // the application has let go
  const std::size_t answers = app_.size();
  ASSERT_EQ(Wire(200), OVX_SUCCESS);
  EXPECT_EQ(app_.size(), answers);
  EXPECT_NE(Log().find("Application delinked: response to MESSAGE ignored"), std::string::npos);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  ovx_sic_pdb_st sp;
  sp.glb = &glb_;
  sp.data = Data();
  ovx_sic_ctx_st* c = Ctx(kAdapterCall);
  ASSERT_NE(c, nullptr);
  c->adapter_link = nullptr;
  ovx_sic_free_ctx(&sp, c);
}

TEST_F(SicWireTest, ReferOutsideACallCarriesItsTargetAndItsAnswerEndsIt) {
  struct Case {
    ovx_u8 type;
    const char* target;
    const char* refer_to;
  } cases[] = {
      {3, "carol@ims.example", "Refer-To: <sip:carol@ims.example>"},
      {5, "+4912345", "Refer-To: <tel:+4912345>"},
      {1, "sip:dave@ims.example;method=INVITE", "Refer-To: <sip:dave@ims.example;method=INVITE>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    sent_.clear();
    ovx_sic_req_st req = Req();
    req.refer_to.address_type = k.type;
    req.refer_to.address.text = k.target;
    ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    const std::string& t = sent_[0].text;
    EXPECT_TRUE(t.starts_with("REFER sip:bob@proxy.example SIP/2.0\r\n")) << t;
    EXPECT_NE(t.find("\r\n" + std::string(k.refer_to) + "\r\n"), std::string::npos) << t;
    ASSERT_EQ(Wire(202), OVX_SUCCESS);
    const auto& resp = LastPayload<ovx_refer_resp_st>(67);
    EXPECT_EQ(resp.result, 1);
    EXPECT_EQ(resp.response_code, 202u);
    EXPECT_EQ(CtxInUse(), 0u);
    EXPECT_TRUE(Ssa()->sic_call_objects.empty());
    EXPECT_EQ(SentAfter(40000), 0u);
  }
  // A target that cannot be written as a URI is not sent.
  sent_.clear();
  ovx_sic_req_st req = Req();
  req.refer_to.address_type = 3;
  req.refer_to.address.text = "carol>@x";
  (void)Send(OVX_MSG_PA_REFER_REQ, &req);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicWireTest, ReceivedOptionsIsAnsweredWithTheCapabilitySdpAndTheAcceptLists) {
  ovx_app_slot_st& app = AddApp(5, true, {"INVITE", "OPTIONS"});
  app.accept = {"application/sdp", "text/plain"};
  app.accept_language = {"en"};
  auto msg = Decode(Request("OPTIONS", "sip:alice@10.0.0.5", "Accept: application/sdp\r\n"));
  ASSERT_TRUE(msg);
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_u16 answer = 1;
  ASSERT_EQ(ovx_ssa_sic_request_received(&pdb, msg, 5, "10.0.0.9", 5070, &answer), OVX_SUCCESS);
  ASSERT_EQ(mmi_reqs_.size(), 1u);
  // The media manager's capabilities: one audio stream with PCMU.
  ovx_sic_media_caps_resp_st caps;
  caps.call_id = mmi_reqs_[0].call_id;
  caps.result = 1;
  caps.streams.push_back(PcmuAudioStream({10, 0, 0, 5}, 40000));
  // A video stream without a numbered codec has no media line and is left out.
  ovx_sic_stream_rec_st video;
  video.stream_id = 2;
  video.stream_type = OVX_STREAM_TYPE_VIDEO;
  caps.streams.push_back(video);
  ASSERT_EQ(Send(OVX_MSG_MMI_MEDIA_CAPS_RESP, &caps), OVX_SUCCESS);
  ASSERT_NE(LastApp(66), nullptr);
  ovx_sic_req_st cfm;
  cfm.call_id = caps.call_id;
  cfm.result = 1;
  sent_.clear();
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_CFM, &cfm), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  const std::string& t = sent_[0].text;
  EXPECT_TRUE(t.starts_with("SIP/2.0 200 ")) << t;
  EXPECT_EQ(sent_[0].host, "10.0.0.9");
  EXPECT_EQ(sent_[0].port, 5070);
  EXPECT_NE(t.find("Content-Type: application/sdp\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nm=audio 0 RTP/AVP 0\r\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("m=video"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nAccept: application/sdp\r\nAccept: text/plain\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nAccept-Language: en\r\n"), std::string::npos) << t;
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicWireTest, DestinationWithAPortIsAddressedThere) {
  struct Case {
    const char* destination;
    const char* request_line;
    ovx_u16 port;
  } cases[] = {
      {"bob@10.0.0.1:5080", "MESSAGE sip:bob@10.0.0.1:5080 SIP/2.0", 5080},
      {"bob@10.0.0.1", "MESSAGE sip:bob@10.0.0.1 SIP/2.0", 5060},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.destination);
    sent_.clear();
    ovx_sic_req_st req = Req(k.destination);
    ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u) << Log();
    EXPECT_TRUE(sent_[0].text.starts_with(std::string(k.request_line) + "\r\n")) << sent_[0].text;
    EXPECT_EQ(sent_[0].port, k.port);
    ASSERT_EQ(Deliver(AnswerTo(sent_[0].text, 200), false, 0, "10.0.0.1", k.port), OVX_SUCCESS);
    EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  }
}

TEST_F(SicWireTest, RefreshAfterAnAnswerFromTheWireGoesInTheDialogAlone) {
  ovx_sic_req_st req = Req();
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(Wire(200, "Expires: 600\r\nContact: <sip:bob@10.0.0.1:5060>\r\n"), OVX_SUCCESS);
  Advance(300000);  // half the granted 600 s
  // The answered SUBSCRIBE was not sent again: the refresh is the second request.
  ASSERT_EQ(sent_.size(), 2u);
  const std::string& refresh = sent_[1].text;
  EXPECT_TRUE(refresh.starts_with("SUBSCRIBE ")) << refresh;
  EXPECT_EQ(HeaderValue(refresh, "Call-ID"), HeaderValue(sent_[0].text, "Call-ID"));
  EXPECT_EQ(HeaderValue(refresh, "CSeq"), "2 SUBSCRIBE");
  EXPECT_NE(HeaderValue(refresh, "To").find(";tag=peer9"), std::string::npos) << refresh;
  ASSERT_EQ(Wire(200, "Expires: 600\r\n"), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_02_SUBSCRIBED);
  EXPECT_EQ(Ssa()->sic_call_objects.size(), 1u);
}

// A challenged SUBSCRIBE goes again with the line's credentials, in the same dialog with its
// Event and Expires; its answer is the subscription's. Credentials the peer refused, a realm
// other than the line's, or a line without a password end the subscription instead.
// The re-sent SUBSCRIBE carries the challenged one's bodies (one, and two as multipart) with
// their Content-Type.
TEST_F(SicWireTest, ChallengedSubscribeIsSentAgainWithItsBodies) {
  Ssa()->line_auth.assign(1, ovx_ssa_line_auth_st{kLineUser | kLinePassword, "alice", "secret", ""});
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    ovx_sic_req_st req = Req();
    req.bit_mask = 0x2;
    req.event_package.text = "presence";
    req.duration = 3600;
    for (int i = 0; i < count; ++i) {
      ovx_msg_body_st b;
      b.content_type.text = i == 0 ? "application/resource-lists+xml" : "text/plain";
      b.value = i == 0 ? "<resource-lists/>" : "second part";
      req.bodies.bodies.push_back(b);
    }
    req.bodies.content_type.text = count == 1 ? "application/resource-lists+xml" : "";
    sent_.clear();
    ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    const std::string first = sent_[0].text;
    ASSERT_NE(first.find("<resource-lists/>"), std::string::npos) << first;
    ASSERT_EQ(Wire(401, "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n1\"\r\n"), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 2u);
    const std::string& again = sent_[1].text;
    EXPECT_FALSE(HeaderValue(again, "Authorization").empty()) << again;
    EXPECT_EQ(HeaderValue(again, "Content-Type"), HeaderValue(first, "Content-Type"));
    EXPECT_EQ(HeaderValue(again, "Content-Length"), HeaderValue(first, "Content-Length"));
    EXPECT_EQ(again.substr(again.find("\r\n\r\n")), first.substr(first.find("\r\n\r\n")));
    ASSERT_EQ(Wire(200, "Expires: 600\r\n"), OVX_SUCCESS);
    ovx_sic_pdb_st sp;
    sp.glb = &glb_;
    sp.data = Data();
    sp.ctx = Ctx(kAdapterCall);
    ASSERT_NE(sp.ctx, nullptr);
    (void)ovx_sic_delete_call_obj(&sp, 0);
    ovx_sic_free_ctx(&sp, sp.ctx);
  }
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicWireTest, ChallengedSubscribeIsSentAgainWithTheLinesCredentials) {
  const std::string challenge = "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n1\",qop=\"auth\"\r\n";
  struct Case {
    const char* name;
    ovx_u8 flags;
    const char* realm;
    bool resent;
  } cases[] = {
      {"credentials", kLineUser | kLinePassword, "", true},
      {"same realm", kLineUser | kLinePassword | kLineRealm, "ims.example", true},
      {"other realm", kLineUser | kLinePassword | kLineRealm, "other.example", false},
      {"no password", kLineUser, "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ssa()->line_auth.assign(1, ovx_ssa_line_auth_st{k.flags, "alice", "secret", k.realm});
    ovx_sic_req_st req = Req();
    req.bit_mask = 0x2;
    req.event_package.text = "presence";
    req.duration = 3600;
    sent_.clear();
    app_.clear();
    ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    const std::string first = sent_[0].text;
    ASSERT_EQ(Wire(401, challenge), OVX_SUCCESS);
    if (!k.resent) {
      EXPECT_EQ(sent_.size(), 1u);
      EXPECT_EQ(Ctx(kAdapterCall), nullptr);
      EXPECT_TRUE(Ssa()->sic_call_objects.empty());
      continue;
    }
    ASSERT_EQ(sent_.size(), 2u);
    const std::string& again = sent_[1].text;
    EXPECT_TRUE(again.starts_with("SUBSCRIBE ")) << again;
    EXPECT_EQ(HeaderValue(again, "Call-ID"), HeaderValue(first, "Call-ID"));
    EXPECT_EQ(HeaderValue(again, "CSeq"), "2 SUBSCRIBE");
    EXPECT_EQ(HeaderValue(again, "Event"), "presence");
    EXPECT_EQ(HeaderValue(again, "Expires"), "3600");
    const std::string auth = HeaderValue(again, "Authorization");
    EXPECT_TRUE(auth.starts_with("Digest ")) << again;
    EXPECT_NE(auth.find("username=\"alice\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nonce=\"n1\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nc=00000001"), std::string::npos) << auth;
    // Still waiting: nothing has told the application yet.
    ovx_sic_ctx_st* c = Ctx(kAdapterCall);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
    EXPECT_TRUE(Statuses().empty());

    ASSERT_EQ(Wire(200, "Expires: 600\r\n"), OVX_SUCCESS);
    EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_02_SUBSCRIBED);
    ovx_sic_pdb_st sp;
    sp.glb = &glb_;
    sp.data = Data();
    sp.ctx = Ctx(kAdapterCall);
    (void)ovx_sic_delete_call_obj(&sp, 0);
    ovx_sic_free_ctx(&sp, sp.ctx);
    EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  }
}

// A peer that refuses the credentials it challenged for gets them once: the second 401 ends the
// subscription instead of another round.
TEST_F(SicWireTest, RefusedCredentialsAreNotSentAgain) {
  Ssa()->line_auth.assign(1, ovx_ssa_line_auth_st{kLineUser | kLinePassword, "alice", "wrong", ""});
  ovx_sic_req_st req = Req();
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  const std::string challenge = "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n1\"\r\n";
  ASSERT_EQ(Wire(401, challenge), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 2u);
  ASSERT_EQ(Wire(401, challenge), OVX_SUCCESS);
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_EQ(Ctx(kAdapterCall), nullptr);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  EXPECT_EQ(SentAfter(40000), 0u);
}

// Ending a request's call object (2352): with its byte 1 (clear-all) the transaction's running
// timers expire at once (the pending retransmission goes now) and then the call object goes;
// with 0 the timers are only dropped. Either way nothing reaches the application after.
TEST_F(SicWireTest, EndingARequestExpiresItsTimersOnlyWhenAsked) {
  for (const ovx_u8 value : {ovx_u8{1}, ovx_u8{0}}) {
    SCOPED_TRACE(static_cast<int>(value));
    ovx_sic_req_st req = Req();
    sent_.clear();
    app_.clear();
    ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    ovx_sic_ctx_st* c = Ctx(kAdapterCall);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(Link(), nullptr);
    EXPECT_FALSE(Link()->timers.empty());
    ovx_sic_delete_call_obj_st d;
    d.value = value;
    d.ctx = c->srvc;
    ovx_internal_msg_st m;
    m.msg_id = OVX_MSG_SSA_DELETE_CALL_OBJ;
    m.glb_pdb = &glb_;
    m.payload = &d;
    ASSERT_EQ(ovx_ssa_process_mesg(&m), OVX_SUCCESS);
    EXPECT_EQ(sent_.size(), value == 1 ? 2u : 1u);
    if (value == 1) {
      EXPECT_EQ(sent_[1].text, sent_[0].text);
    }
    EXPECT_EQ(c->adapter_link, nullptr);
    EXPECT_TRUE(Ssa()->sic_call_objects.empty());
    const std::size_t sent = sent_.size();
    Advance(40000);
    EXPECT_EQ(sent_.size(), sent);
    EXPECT_EQ(LastApp(63), nullptr);
    ovx_sic_pdb_st sp;
    sp.glb = &glb_;
    sp.data = Data();
    ovx_sic_free_ctx(&sp, c);
  }
}

// The destination's URI parameters go into the To (and so the request line); its transport
// parameter does not: the line's mode decides the transport.
TEST_F(SicWireTest, DestinationUriParametersGoIntoTheTo) {
  ovx_sic_req_st req = Req("bob@10.0.0.1:5070;user=phone;transport=tcp");
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  const std::string& m = sent_[0].text;
  EXPECT_TRUE(m.starts_with("MESSAGE sip:bob@10.0.0.1:5070;user=phone SIP/2.0\r\n")) << m;
  EXPECT_EQ(HeaderValue(m, "To"), "<sip:bob@10.0.0.1:5070;user=phone>");
  EXPECT_EQ(sent_[0].host, "10.0.0.1");
  EXPECT_EQ(sent_[0].port, 5070);
  EXPECT_EQ(sent_[0].transport, 1);
  // A parameter too long for the record is left out, as in a call's To.
  sent_.clear();
  req = Req("bob@10.0.0.1;averyveryverylongname=1;user=phone");
  req.call_id = kAdapterCall + 1;
  EXPECT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(HeaderValue(sent_[0].text, "To"), "<sip:bob@10.0.0.1;user=phone>");
}

std::vector<std::string> g_routes;
ovx_return_t routes_double(ovx_glb_pdb_st*, const ovx_address_st&, std::vector<std::string>* out) {
  *out = g_routes;
  return OVX_SUCCESS;
}

// In IMS mode a new request goes by the Service-Route of its registration: the line's proxy
// first unless the Service-Route begins there; a refresh in the dialog carries none.
TEST_F(SicWireTest, ImsRequestsFollowTheServiceRoute) {
  Cfg()->ims_mode = 1;
  ovx_sic_env_st env = ovx_sic_env();
  env.service_route = routes_double;
  ovx_sic_set_env(&env);
  Ssa()->line_calls.resize(1);
  Ssa()->line_calls[0].proxy_configured = true;
  Ssa()->line_calls[0].proxy_host = "10.0.0.7";
  Ssa()->line_calls[0].proxy_port = 5060;
  struct Case {
    std::vector<std::string> routes;
    std::vector<std::string> expected;
    const char* host;
    ovx_u16 port;
  } cases[] = {
      {{"<sip:10.0.0.8:5070;lr>", "<sip:10.0.0.9;lr>"},
       {"<sip:10.0.0.7;lr>", "<sip:10.0.0.8:5070;lr>", "<sip:10.0.0.9;lr>"}, "10.0.0.7", 5060},
      {{"<sip:10.0.0.7;lr>", "<sip:10.0.0.8:5070;lr>"}, {"<sip:10.0.0.7;lr>", "<sip:10.0.0.8:5070;lr>"}, "10.0.0.7", 5060},
      {{}, {}, "10.0.0.1", 5060},
  };
  ovx_u16 call = kAdapterCall;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.routes.size());
    g_routes = k.routes;
    sent_.clear();
    ovx_sic_req_st req = Req("bob@10.0.0.1");
    req.call_id = call++;
    ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS) << Log();
    ASSERT_EQ(sent_.size(), 1u) << Log();
    std::vector<std::string> routes;
    const std::string& m = sent_[0].text;
    // The encoder writes the routes as one header, comma-separated.
    std::string line = HeaderValue(m, "Route");
    for (std::size_t at = 0; !line.empty() && at != std::string::npos;) {
      const std::size_t comma = line.find(',', at);
      routes.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      at = comma == std::string::npos ? comma : comma + 1;
    }
    EXPECT_EQ(routes, k.expected) << m;
    EXPECT_TRUE(m.starts_with("OPTIONS sip:bob@10.0.0.1 SIP/2.0")) << m;
    EXPECT_EQ(sent_[0].host, k.host);
    EXPECT_EQ(sent_[0].port, k.port);
  }
}

// Over a stream line each new dialog's request waits for its connection and then goes on it.
// The identity names its scheme once whether it comes as a URI or as its text alone, and a
// dialled number keeps its plus.
TEST_F(SicWireTest, OptionsNamesItsIdentityAndNumberAsGiven) {
  // A number goes by the proxy (the Service-Route's first entry).
  Cfg()->ims_mode = 1;
  ovx_sic_env_st env = ovx_sic_env();
  env.service_route = routes_double;
  ovx_sic_set_env(&env);
  g_routes = {"<sip:10.0.0.1;lr>"};
  const struct {
    const char* name;
    std::string identity, destination;
    ovx_u8 identity_type, destination_type;
    std::string request_line, from, ppi;
  } cases[] = {
      {"identity as a URI", "sip:alice@ims.example", "+15551234", 3, 5, "OPTIONS tel:+15551234 SIP/2.0",
       "<sip:alice@ims.example>", "P-Preferred-Identity: <sip:alice@ims.example>"},
      {"identity as text", "alice@ims.example", "bob@proxy.example", 3, 3, "OPTIONS sip:bob@proxy.example SIP/2.0",
       "<sip:alice@ims.example>", "P-Preferred-Identity: <sip:alice@ims.example>"},
      {"number identity as a URI", "tel:+4930123", "bob@proxy.example", 5, 3, "OPTIONS sip:bob@proxy.example SIP/2.0",
       "<tel:+4930123>", "P-Preferred-Identity: tel:+4930123"},
  };
  ovx_u16 call = kAdapterCall;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    ovx_sic_req_st req = Req(c.destination, c.destination_type);
    req.call_id = call++;
    req.preferred_identity.address.text = c.identity;
    req.preferred_identity.address_type = c.identity_type;
    ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS) << Log();
    ASSERT_EQ(sent_.size(), 1u) << Log();
    const std::string& m = sent_[0].text;
    EXPECT_TRUE(m.starts_with(c.request_line + "\r\n")) << m;
    const std::size_t from = m.find("\r\nFrom: ");
    ASSERT_NE(from, std::string::npos) << m;
    EXPECT_NE(m.substr(from, m.find("\r\n", from + 2) - from).find(c.from), std::string::npos) << m;
    EXPECT_NE(m.find("\r\n" + c.ppi + "\r\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("sip:sip:"), std::string::npos) << m;
    ASSERT_EQ(Wire(486), OVX_SUCCESS);
  }
}

// The application's tags go on its request: a feature tag on the Contact, a URI parameter on the
// Request-URI.
TEST_F(SicWireTest, OptionsCarriesTheApplicationsTags) {
  ovx_sic_req_st req = Req("bob@10.0.0.1");
  req.tags.tags = {{4, ovx_string_st{"Contact"}, ovx_string_st{"+g.3gpp.cs-voice"}},
                   {1, ovx_string_st{"req-uri"}, ovx_string_st{"app=vs"}}};
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u) << Log();
  const std::string& m = sent_[0].text;
  EXPECT_TRUE(m.starts_with("OPTIONS sip:bob@10.0.0.1;app=vs SIP/2.0\r\n")) << m;
  const std::size_t contact = m.find("\r\nContact: ");
  ASSERT_NE(contact, std::string::npos) << m;
  EXPECT_NE(m.substr(contact, m.find("\r\n", contact + 2) - contact).find(">;+g.3gpp.cs-voice"), std::string::npos) << m;
  ASSERT_EQ(Wire(200), OVX_SUCCESS);
}

TEST_F(SicWireTest, StreamLineConnectsBeforeANewDialogsRequest) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->transport_mode = 1;
  ovx_sic_req_st req = Req("bob@10.0.0.1");
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS) << Log();
  EXPECT_TRUE(sent_.empty()) << "the connection is being set up";
  ASSERT_EQ(opened_.size(), 1u);
  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_SUCCESS, opened_[0], "10.0.0.1", 5060), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_EQ(sent_[0].transport, 2);
  EXPECT_EQ(sent_[0].fd, opened_[0]);
  EXPECT_TRUE(HeaderValue(sent_[0].text, "Via").starts_with("SIP/2.0/TCP ")) << sent_[0].text;
  // Its answer on the connection makes the subscription.
  ASSERT_EQ(Deliver(AnswerTo(sent_[0].text, 200, "Expires: 600\r\n"), true, opened_[0], "10.0.0.1", 5060), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_02_SUBSCRIBED) << Log();
  // A request of its own (OPTIONS) connects again: every new dialog does.
  req = Req("bob@10.0.0.1");
  req.call_id = kAdapterCall + 1;
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS) << Log();
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(opened_.size(), 2u);
}

// The registration's reg subscription through the wire, answered after a retransmission: the
// SUBSCRIBE carries the package and its duration, the answer makes the subscription, and the
// peer's NOTIFYs in that dialog are answered and their reginfo's contact events reach the
// registration manager (a contact of another host gives none).
TEST_F(SicWireTest, RegSubscriptionIsAnsweredThroughTheWire) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  // The associated URI names a port: the subscription's From and To carry it apart from the host.
  line->users[0].assoc[0][0].address.text = "alice@10.0.0.1:5070";
  ASSERT_EQ(ovx_sic_reg_event_subscribe(&glb_), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u) << Log();
  const std::string subscribe = sent_[0].text;
  EXPECT_EQ(HeaderValue(subscribe, "From").rfind("<sip:alice@10.0.0.1:5070>;tag=", 0), 0u) << subscribe;
  EXPECT_GE(SentAfter(2100), 1u);  // past the line's T1 of IMS mode (2 s)
  ASSERT_EQ(Wire(200, "Expires: 600\r\nContact: <sip:reg@10.0.0.1>\r\n"), OVX_SUCCESS);
  ovx_sic_ctx_st* reg = Ctx(OVX_SIC_REG_CALL_ID);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->state, OVX_SIC_02_SUBSCRIBED) << Log();
  EXPECT_EQ(reg->timer_kind, OVX_TIMER_TYPE_SUBS_REFRESH);
  EXPECT_TRUE(HeaderValue(subscribe, "Event").starts_with("reg")) << subscribe;
  EXPECT_EQ(HeaderValue(subscribe, "Expires"), "10800");
  EXPECT_EQ(SentAfter(30000), 0u);
  // The peer's NOTIFYs: From and To are the SUBSCRIBE's To (with the answer's tag) and From.
  const std::string from = HeaderValue(subscribe, "To") + ";tag=peer9", to = HeaderValue(subscribe, "From");
  auto notify = [&](int cseq, const std::string& doc) {
    return "NOTIFY sip:alice@10.0.0.5 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-n" + std::to_string(cseq) +
           "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nCall-ID: " + HeaderValue(subscribe, "Call-ID") +
           "\r\nCSeq: " + std::to_string(cseq) + " NOTIFY\r\nMax-Forwards: 70\r\nEvent: reg\r\n"
           "Subscription-State: active;expires=600\r\nContact: <sip:reg@10.0.0.1>\r\n"
           "Content-Type: application/reginfo+xml\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n\r\n" + doc;
  };
  auto doc = [](int version, const char* state, const std::string& contacts) {
    return "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"" +
           std::to_string(version) + "\" state=\"full\"><registration aor=\"sip:alice@10.0.0.1\" id=\"a1\" state=\"" +
           state + "\">" + contacts + "</registration></reginfo>";
  };
  sent_.clear();
  ASSERT_EQ(Deliver(notify(1, doc(0, "init", "")), false, 0, "10.0.0.1", 5060), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("SIP/2.0 200 ")) << sent_[0].text;
  EXPECT_EQ(regm_asked_, (std::vector<std::string>{"alice@10.0.0.1"}));
  ASSERT_EQ(Deliver(notify(2, doc(1, "active",
                                   "<contact id=\"c1\" state=\"terminated\" event=\"expired\"><uri>sip:alice_12@10.0.0.5"
                                   "</uri></contact><contact id=\"c2\" state=\"terminated\" event=\"expired\"><uri>"
                                   "sip:alice_7@10.9.9.9</uri></contact>")),
                    false, 0, "10.0.0.1", 5060),
            OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 2u) << Log();
  EXPECT_TRUE(sent_[1].text.starts_with("SIP/2.0 200 ")) << sent_[1].text;
  ASSERT_EQ(regm_.size(), 1u) << Log();
  EXPECT_EQ(regm_[0].second.kind, OVX_SIC_REGINFO_TERMINATED);
  EXPECT_EQ(regm_[0].second.app_id, 12u);
  EXPECT_EQ(Data()->reg.last_version, 1);
}

}  // namespace
namespace {

// A stream SUBSCRIBE whose connection fails gives module 23 its failed result: the
// subscription ends instead of waiting for an answer that cannot come.
TEST_F(SicWireTest, FailedConnectionEndsTheWaitingSubscription) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->transport_mode = 1;
  ovx_sic_req_st req = Req("bob@10.0.0.1");
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS) << Log();
  ASSERT_EQ(opened_.size(), 1u);
  ASSERT_NE(Ctx(kAdapterCall), nullptr);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_FAILURE, opened_[0], "10.0.0.1", 5060), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(Ctx(kAdapterCall), nullptr) << Log();
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  EXPECT_EQ(OpenNodes(), 0u);
}

// With servers per line, module 23's REFER goes out from its line's own address; a line without
// one refuses it and nothing is sent.
TEST_F(SicWireTest, ReferWithServersPerLineTakesItsLinesOwnAddress) {
  Cfg()->per_line_transport = 2;
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->self_addr.type = OVX_TRANSPORT_ADDR_IPV4;
  line->self_addr.ipv4 = {10, 0, 0, 44};
  line->self_addr.port = 5077;
  ovx_sic_req_st req = Req();
  req.refer_to.address_type = 3;
  req.refer_to.address.text = "carol@ims.example";
  ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("REFER ")) << sent_[0].text;
  ASSERT_TRUE(Ssa()->profile->transport);
  EXPECT_EQ(Ssa()->profile->transport->address, "10.0.0.44");
  EXPECT_EQ(Ssa()->profile->transport->port, 5077);

  line->self_addr.type = 0;
  sent_.clear();
  req.call_id = kAdapterCall + 1;
  (void)Send(OVX_MSG_PA_REFER_REQ, &req);
  EXPECT_TRUE(sent_.empty());
  EXPECT_NE(Log().find("\n[SSA]:No own address of the request's line"), std::string::npos);
}

// A subscription over a stream line: its refresh goes on the dialog's open connection (the end
// of the first transaction leaves it open); once the peer closed it, the next refresh connects
// again and goes on the new connection.
TEST_F(SicWireTest, StreamSubscriptionRefreshesOnItsConnectionAndConnectsAgainOnceClosed) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->transport_mode = 1;
  ovx_sic_req_st req = Req("bob@10.0.0.1");
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS) << Log();
  ASSERT_EQ(opened_.size(), 1u);
  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_SUCCESS, opened_[0], "10.0.0.1", 5060), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  const std::string contact = "Contact: <sip:bob@10.0.0.1:5060;transport=tcp>\r\n";
  ASSERT_EQ(Deliver(AnswerTo(sent_[0].text, 200, "Expires: 600\r\n" + contact), true, opened_[0], "10.0.0.1", 5060),
            OVX_SUCCESS);
  EXPECT_TRUE(closed_.empty()) << "the dialog keeps its connection";
  Advance(300000);
  ASSERT_EQ(sent_.size(), 2u) << Log();
  EXPECT_TRUE(sent_[1].text.starts_with("SUBSCRIBE ")) << sent_[1].text;
  EXPECT_EQ(sent_[1].transport, 2);
  EXPECT_EQ(sent_[1].fd, opened_[0]);
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_EQ(Deliver(AnswerTo(sent_[1].text, 200, "Expires: 600\r\n" + contact), true, opened_[0], "10.0.0.1", 5060),
            OVX_SUCCESS);
  EXPECT_EQ(Ctx(kAdapterCall)->state, OVX_SIC_02_SUBSCRIBED);

  ASSERT_EQ(ConnEvent(OVX_NW_API_CLOSE_CONN_IND, opened_[0], "10.0.0.1", 5060), OVX_SUCCESS);
  Advance(300000);
  ASSERT_EQ(opened_.size(), 2u) << Log();
  EXPECT_EQ(sent_.size(), 2u) << "the refresh waits for its connection";
  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_SUCCESS, opened_[1], "10.0.0.1", 5060), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 3u) << Log();
  EXPECT_EQ(HeaderValue(sent_[2].text, "CSeq"), "3 SUBSCRIBE");
  EXPECT_EQ(sent_[2].fd, opened_[1]);
  EXPECT_EQ(sent_[2].transport, 2);

  ASSERT_EQ(Deliver(AnswerTo(sent_[2].text, 200, "Expires: 600\r\n" + contact), true, opened_[1], "10.0.0.1", 5060),
            OVX_SUCCESS);
  // The subscription's end closes the connection it opened.
  ovx_sic_pdb_st sp;
  sp.glb = &glb_;
  sp.data = Data();
  sp.ctx = Ctx(kAdapterCall);
  (void)ovx_sic_delete_call_obj(&sp, 0);
  ovx_sic_free_ctx(&sp, sp.ctx);
  EXPECT_NE(std::find(closed_.begin(), closed_.end(), opened_[1]), closed_.end());
  EXPECT_EQ(OpenNodes(), 0u);
}

}  // namespace

namespace {

// A NOTIFY that names no subscription (one already ended here) is refused 481 in IMS mode, so
// that the notifier lets it go, and takes no service context.
TEST_F(SicWireTest, NotifyOfNoSubscriptionIsRefused481) {
  const std::string notify =
      "NOTIFY sip:alice@10.0.0.5:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bKgone1\r\n"
      "From: <sip:alice@ims.example>;tag=srv\r\nTo: <sip:alice@ims.example>;tag=ended\r\n"
      "Call-ID: ended-subscription@10.0.0.9\r\nCSeq: 3 NOTIFY\r\nMax-Forwards: 70\r\nEvent: reg\r\n"
      "Subscription-State: terminated;reason=noresource\r\nContent-Length: 0\r\n\r\n";
  sent_.clear();
  ASSERT_EQ(Deliver(notify), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("SIP/2.0 481 ")) << sent_[0].text;
  EXPECT_EQ(HeaderValue(sent_[0].text, "CSeq"), "3 NOTIFY");
  EXPECT_EQ(CtxInUse(), 0u);
}

}  // namespace
