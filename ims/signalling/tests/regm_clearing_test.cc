// The registrations of an application that goes away, and the calls that end with a user's
// registration: a removed application's entry leaves its context (de-registered when it was the
// last), and clearing by user ends the calls whose own identity is the user or one of its
// associated URIs.
#include "ims/call/src/cc.h"
#include "ims/signalling/cfg_network.h"
#include "ims/signalling/tests/regm_fixture.h"

namespace {

class RegmClearing : public RegmTest {
 protected:
  void SetUp() override {
    real_cc_ = true;
    RegmTest::SetUp();
  }
  // A registered context of alice with the entries of the applications, each registered in
  // turn.
  ovx_rgm_reg_st* Registered(std::initializer_list<ovx_u32> apps) {
    ovx_rgm_reg_st* ctx = nullptr;
    for (ovx_u32 app : apps) {
      regm_sent_.clear();
      EXPECT_EQ(Register(app, "sip:alice@ims.example"), OVX_SUCCESS);
      ctx = Ctx();
      if (ctx == nullptr) return nullptr;
      if (!Sent(OVX_MSG_SSA_REGISTER).empty()) {
        EXPECT_EQ(Respond(ctx, 1, 0, 3600000), OVX_SUCCESS);
      }
      EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
    }
    regm_sent_.clear();
    return ctx;
  }
  // A call of call control whose own identity is `local`, on line 0.
  ovx_u16 Call(const std::string& local) {
    ovx_u16 id = OVX_INVALID_CALL_ID;
    ovx_call_ctx_st* ctx = nullptr;
    EXPECT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode_), OVX_SUCCESS);
    ctx->line_id = 0;
    auto record = std::make_unique<ovx_cc_call_st>();
    record->ctx = ctx;
    record->call_id = id;
    record->line_id = 0;
    record->local = Sip(local);
    ovx_cc_data(&glb_)->calls[id] = std::move(record);
    return id;
  }
  std::size_t ClearsToCallManager() const {
    std::size_t n = 0;
    for (const ModuleRecord& m : modules_) n += m.module == OVX_INT_MODULE_CM && m.msg_id == OVX_MSG_CLEAR_CALL ? 1 : 0;
    return n;
  }
};

TEST_F(RegmClearing, TheLastApplicationLeavingDeregistersTheContext) {
  ovx_rgm_reg_st* ctx = Registered({1});
  ASSERT_NE(ctx, nullptr);
  ovx_rgm_pdb_st pdb = Pdb();
  // An application without an entry changes nothing.
  ASSERT_EQ(ovx_rgm_remove_app(&pdb, 2), OVX_SUCCESS);
  EXPECT_TRUE(regm_sent_.empty());
  ASSERT_EQ(ovx_rgm_remove_app(&pdb, 1), OVX_SUCCESS);
  const auto sent = Sent(OVX_MSG_SSA_REGISTER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].duration_ms, 0u) << "a de-REGISTER";
  EXPECT_EQ(ctx->state, OVX_RGM_05_AWT_DEREG_RESP);
}

TEST_F(RegmClearing, AnotherApplicationKeepsTheRegistrationWhichIsRefreshed) {
  ovx_rgm_reg_st* ctx = Registered({1, 2});
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(CtxCount(), 1u);
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_remove_app(&pdb, 1), OVX_SUCCESS);
  const auto sent = Sent(OVX_MSG_SSA_REGISTER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(sent[0].duration_ms, 0u) << "re-registered for the application that stays";
  EXPECT_EQ(std::count_if(ctx->apps.begin(), ctx->apps.end(), [](const auto& e) { return e.in_use == 1; }), 1);
}

TEST_F(RegmClearing, RemovingTheApplicationThroughTheConfigurationDeregisters) {
  ovx_rgm_reg_st* ctx = Registered({1});
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SendCfgApi(OVX_APP_REMOVE_REQ, 1), OVX_SUCCESS);
  const auto sent = Sent(OVX_MSG_SSA_REGISTER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].duration_ms, 0u);
}

TEST_F(RegmClearing, ClearingByUserEndsTheCallsOfTheUserAndItsAssociatedUris) {
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  line->users[0].assoc[0] = {Sip("tel:+15551234")};
  Call("sip:alice@ims.example");
  Call("tel:+15551234");
  const ovx_u16 bob = Call("sip:bob@ims.example");
  modules_.clear();
  ASSERT_EQ(ovx_cfg_clear_user_calls(&glb_, Sip("sip:alice@ims.example"), 0, true), OVX_SUCCESS);
  EXPECT_EQ(ClearsToCallManager(), 2u) << "alice's two calls, not bob's";
  EXPECT_NE(ovx_cc_find_call(&glb_, bob), nullptr);
  // With the per-line flag, calls of other lines stay.
  modules_.clear();
  ASSERT_EQ(ovx_cfg_clear_user_calls(&glb_, Sip("sip:bob@ims.example"), 3, true), OVX_SUCCESS);
  EXPECT_EQ(ClearsToCallManager(), 0u);
}

TEST_F(RegmClearing, ReleasingARegistrationEndsItsUsersCallsAndTheUserItAdded) {
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  line->users[0].flags |= 0x02;  // put on the line by a register request
  ovx_rgm_reg_st* ctx = Registered({1});
  ASSERT_NE(ctx, nullptr);
  Call("sip:alice@ims.example");
  modules_.clear();
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_dealloc_ctx(&pdb, ctx), OVX_SUCCESS);
  EXPECT_EQ(ClearsToCallManager(), 1u);
  EXPECT_TRUE(line->users.empty());
}

}  // namespace
