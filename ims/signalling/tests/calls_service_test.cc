// MESSAGE and OPTIONS from the network through the incoming road to the real SIP interface
// controller, which answers them; nothing of them stays in the adapter's Call-ID map.
#include <gtest/gtest.h>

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

}  // namespace
