// MESSAGE and OPTIONS from the network through the incoming road to the real SIP interface
// controller, which answers them; nothing of them stays in the adapter's Call-ID map.
#include <gtest/gtest.h>

#include "ims/signalling/src/sic_adapter.h"
#include "ims/signalling/tests/sic_fixture.h"
#include "ims/signalling/tests/sip_text.h"

namespace {

class CallService : public SicTest {
 protected:
  void SetUp() override {
    SicTest::SetUp();
    // The controller's answers go to the real adapter.
    ovx_sic_env_st env = ovx_sic_env();
    env.ssa = [](ovx_internal_msg_st* msg) { return ovx_ssa_process_mesg(msg); };
    ovx_sic_set_env(&env);
    AddApp(5, true, {"MESSAGE", "OPTIONS"});
  }
  ovx_u32 Mapped() {
    ovx_u32 n = 0;
    for (const ovx_ssa_ctx_st* c : Ssa()->map) n += c != nullptr ? 1 : 0;
    return n;
  }
};

TEST_F(CallService, MessageForALineUserReachesTheApplicationAndIsAnswered) {
  ASSERT_EQ(Deliver(Request("MESSAGE", "sip:alice@ims.example", "Content-Type: text/plain\r\n", "UDP", "", "m1@x",
                            "hello")),
            OVX_SUCCESS);
  const auto& ind = LastPayload<ovx_message_ind_st>(65);
  EXPECT_EQ(ind.sender.address.text, "bob@10.0.0.9");
  ASSERT_EQ(ind.bodies.bodies.size(), 1u);
  EXPECT_EQ(ind.bodies.bodies[0].value, "hello");
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("SIP/2.0 200 ")) << sent_[0].text;
  EXPECT_NE(sent_[0].text.find("\r\nCall-ID: m1@x\r\n"), std::string::npos);
  EXPECT_EQ(Mapped(), 0u);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(CallService, OptionsForALineUserGoesToTheControllerWithItsService) {
  ASSERT_EQ(Deliver(Request("OPTIONS", "sip:alice@ims.example", "Accept: application/sdp\r\n", "UDP", "", "o1@x")),
            OVX_SUCCESS);
  // The controller took it with a service context of its own and asks for the capabilities.
  EXPECT_EQ(CtxInUse(), 1u) << Log();
  EXPECT_FALSE(mmi_reqs_.empty());
  // The road's own context of the request is not kept.
  EXPECT_EQ(Mapped(), Ssa()->sic_call_objects.size());
}

TEST_F(CallService, NotifyOfTheControllersSubscriptionIsHandedToItAndAnswered) {
  constexpr ovx_u16 kCall = 0x0201;
  ovx_sic_req_st req;
  req.call_id = kCall;
  req.app_id = 5;
  req.destination.address.text = "bob@proxy.example";
  req.destination.address_type = 3;
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  const std::string subscribe = sent_[0].text;
  auto header = [&](const std::string& name) {
    const std::size_t at = subscribe.find("\r\n" + name + ": ");
    return subscribe.substr(at + name.size() + 4, subscribe.find("\r\n", at + 2) - at - name.size() - 4);
  };
  sent_.clear();
  // The acceptance (the responses' callback is the requests-outside-INVITE work's; its reading
  // is handed the 200 here).
  auto ok = Decode("SIP/2.0 200 OK\r\nVia: " + header("Via") + "\r\nFrom: " + header("From") + "\r\nTo: " +
                   header("To") + ";tag=t9\r\nCall-ID: " + header("Call-ID") + "\r\nCSeq: " + header("CSeq") +
                   "\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(ok);
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_sic_response_received(&pdb, static_cast<ovx_ssa_ctx_st*>(Ctx(kCall)->adapter_link), ok.get()),
            OVX_SUCCESS);
  ASSERT_EQ(Ctx(kCall)->state, OVX_SIC_02_SUBSCRIBED);
  auto notify = [&](int cseq, const std::string& extra) {
    return "NOTIFY sip:alice@10.0.0.5 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-n" +
           std::to_string(cseq) + "\r\nFrom: <sip:bob@proxy.example>;tag=t9\r\nTo: " + header("From") +
           "\r\nCall-ID: " + header("Call-ID") + "\r\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\r\nContact: <sip:bob@10.0.0.1>\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
  };
  // Without Subscription-State: 400, the subscription stays as it was.
  const ovx_u8 before = static_cast<ovx_u8>(Ctx(kCall)->state);
  ASSERT_EQ(Deliver(notify(1, "Event: presence\r\n"), false, 0, "10.0.0.1", 5060), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("SIP/2.0 400 ")) << sent_[0].text;
  EXPECT_EQ(Ctx(kCall)->state, before);
  // Another package on the subscription's dialog: 489.
  ASSERT_EQ(Deliver(notify(2, "Event: dialog\r\nSubscription-State: active\r\n"), false, 0, "10.0.0.1", 5060),
            OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 2u) << Log();
  EXPECT_TRUE(sent_[1].text.starts_with("SIP/2.0 489 ")) << sent_[1].text;
  // Terminated with a retry: the controller moves the subscription to its retry and answers the
  // NOTIFY itself (its 2235 to the adapter).
  ASSERT_EQ(Deliver(notify(3, "Event: presence\r\nSubscription-State: terminated;reason=giveup;retry-after=30\r\n"),
                    false, 0, "10.0.0.1", 5060),
            OVX_SUCCESS);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_04_AWT_RETRY);
  ASSERT_EQ(sent_.size(), 3u) << Log();
  EXPECT_TRUE(sent_[2].text.starts_with("SIP/2.0 200 ")) << sent_[2].text;
  EXPECT_NE(sent_[2].text.find("CSeq: 3 NOTIFY"), std::string::npos) << sent_[2].text;
}

}  // namespace

namespace {

// A MESSAGE of the application that the network never answers: the transaction's time-out
// reaches the controller with the time-out cause in its service context, and the application
// gets its failure with cause 91.
TEST_F(CallService, UnansweredMessageFailsWithTheTimeoutCause) {
  constexpr ovx_u16 kCall = 0x0202;
  ovx_sic_req_st req;
  req.call_id = kCall;
  req.app_id = 5;
  req.destination.address.text = "bob@10.0.0.9";
  req.destination.address_type = 3;
  req.bodies.content_type.text = "text/plain";
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ASSERT_FALSE(sent_.empty()) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("MESSAGE ")) << sent_[0].text;
  // Timer F (the line's 128 s in IMS mode) runs out.
  for (int i = 0; i < 260; ++i) Advance(500);
  const auto& resp = LastPayload<ovx_message_resp_st>(63);
  EXPECT_EQ(resp.result, 0);
  EXPECT_EQ(resp.bit_mask & 0x3, 0x2u);
  EXPECT_EQ(resp.error_cause, 91u);
  EXPECT_EQ(CtxInUse(), 0u);
}

}  // namespace
