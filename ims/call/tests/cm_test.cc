// Call manager: the API map and the routing tree's status cases.
#include <gtest/gtest.h>

#include "ims/call/src/cm.h"
#include "ims/call/tests/call_fixture.h"

namespace {

// The ids follow no fixed offset, so the pairs are listed one by one: 40 gives 2197 and 43 gives
// 2198, but 41 between them gives 2202.
TEST(CmMapTest, ApiIdsToCcMessages) {
  const struct {
    ovx_u16 api;
    ovx_u16 msg;
  } rows[] = {{39, 2196}, {40, 2197}, {41, 2202}, {42, 2203}, {43, 2198}, {56, 2209},
              {58, 2210}, {76, 2208}, {92, 2211}, {99, 2212}, {113, 2305}};
  for (const auto& r : rows) {
    ovx_u16 msg = 0;
    EXPECT_TRUE(ovx_cm_map_api_to_cc_msg(r.api, &msg)) << r.api;
    EXPECT_EQ(msg, r.msg) << r.api;
  }
  // A failed lookup must leave the output alone. 1234 is no value of the table, so a stray write
  // would show.
  ovx_u16 msg = 1234;
  EXPECT_FALSE(ovx_cm_map_api_to_cc_msg(44, &msg));
  EXPECT_EQ(msg, 1234);
}

class CmRouteTest : public CallFixture {};

TEST_F(CmRouteTest, StatusCasesOfTheTree) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, kCallId, &ctx, &ecode), OVX_SUCCESS);
  const struct {
    const char* legend;
    ovx_u32 status;
    bool call;
    ovx_u8 destination;
  } rows[] = {
      {"service request, call present", 0x02000000, true, OVX_INT_MODULE_CC},
      {"generic error bit", 0x40, true, OVX_INT_MODULE_CC},
      {"generic error with the service bit", 0x02000040, true, OVX_INT_MODULE_CC},
      {"generic error, no call", 0x40, false, 0},
      {"service request, no call", 0x02000000, false, 0},
      {"line status 512", 512, true, 0},
      {"line status 1024", 1024, true, 0},
      {"line status 2048", 2048, true, 0},
      {"line status 4096", 4096, true, 0},
      {"nothing", 0, true, 0},
  };
  // Destination 0 means that no module was chosen, and the message then keeps its id 2281. A row
  // routed to CC has its id rewritten to OVX_CC_MSG_GENERIC_ERROR, for the service bit 0x02000000
  // as well as for 0x40. Without a current call neither bit routes anything.
  for (const auto& r : rows) {
    glb_.current_call_ctx = r.call ? ctx : nullptr;
    ovx_internal_msg_st in;
    in.msg_id = 2281;
    in.glb_pdb = &glb_;
    ovx_cm_route_ctx_st rc;
    rc.glb = &glb_;
    rc.incoming = &in;
    rc.copy = in;
    rc.copy.status = r.status;
    EXPECT_EQ(ovx_cm_route_msg(&rc), OVX_SUCCESS) << r.legend;
    EXPECT_EQ(rc.destination, r.destination) << r.legend;
    EXPECT_EQ(rc.copy.msg_id, r.destination != 0 ? OVX_CC_MSG_GENERIC_ERROR : 2281) << r.legend;
  }
  glb_.current_call_ctx = nullptr;
}

// The error shows only in ecode: the call still returns OVX_SUCCESS, the state stays and the media
// manager gets no further request.
TEST_F(CmRouteTest, UnknownApiIdRaises228AndEndsAsNoEvent) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  const std::size_t mm = mm_.size();
  ovx_api_msg_st hold = ovx_clib_make_api_msg(OVX_CALL_HOLD_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  glb_.current_api_msg = &hold.header;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, kCallId, &ctx, &ecode), OVX_SUCCESS);
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  EXPECT_EQ(ovx_cm_process_mesg(&m), OVX_SUCCESS);
  EXPECT_EQ(m.ecode, OVX_ERR_INVALID_API_ID);
  // The pointer leads into the local message, so it is taken back before that goes out of scope.
  glb_.current_api_msg = nullptr;
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  EXPECT_EQ(mm_.size(), mm);
}

TEST_F(CmRouteTest, ModuleStackStaysWithinFifteen) {
  // Starts with a full stack, so one entry pushed without a check would pass the limit. The depth
  // must also come back unchanged.
  glb_.stack_top = OVX_MODULE_STACK_DEPTH;
  ovx_internal_msg_st m;
  m.msg_id = OVX_SSA_EV_BYE;
  m.glb_pdb = &glb_;
  EXPECT_EQ(ovx_cm_process_mesg(&m), OVX_SUCCESS);
  EXPECT_EQ(glb_.stack_top, OVX_MODULE_STACK_DEPTH);
  glb_.stack_top = 0;
}

}  // namespace
