// Call control's side of the responses to requests outside INVITE: the events the UPDATE,
// INFO, NOTIFY and transfer REFER answers give, read as the completion callback reads them.
#include <gtest/gtest.h>

#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"

namespace {

class OutResponses : public SignallingHarness {
 protected:
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, &msg_, &pdb_), OVX_SUCCESS);
    ovx_ssa_init_ctx(&pdb_, &ctx_);
    ctx_.call_ctx = &call_;
    pdb_.ctx = &ctx_;
  }

  // The event of a response to `method` with the status, extra header lines and body.
  ovx_ssa_out_event_st Read(int code, const std::string& method, const std::string& extra = "",
                            const std::string& body = "", ovx_return_t* result = nullptr) {
    const std::string text = "SIP/2.0 " + std::to_string(code) + " Answer\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1\r\n"
                             "From: <sip:alice@ims.example>;tag=a\r\nTo: <sip:bob@ims.example>;tag=b\r\n"
                             "Call-ID: c1@10.0.0.5\r\nCSeq: 2 " + method + "\r\n" + extra +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto msg = Decode(text);
    EXPECT_TRUE(msg) << text;
    ovx_ssa_out_event_st ev;
    const ovx_return_t r = ovx_ssa_read_out_response(&pdb_, &ctx_, nullptr, nullptr, msg.get(), &ev);
    if (result != nullptr) *result = r;
    return ev;
  }

  ovx_internal_msg_st msg_;
  ovx_ssa_pdb_st pdb_;
  ovx_ssa_ctx_st ctx_;
  ovx_call_ctx_st call_;
};

TEST_F(OutResponses, InfoAndNotifyAnswersGoToCallControl) {
  ovx_ssa_out_event_st ev = Read(200, "INFO");
  EXPECT_EQ(ev.msg_id, 2270);
  EXPECT_EQ(ev.dest, OVX_INT_MODULE_CM);
  ASSERT_EQ(ev.payload.get(), &pdb_.cc_event);
  EXPECT_EQ(pdb_.cc_event.info_success, 1);
  EXPECT_EQ(pdb_.cc_event.cause, 0);
  EXPECT_EQ(glb_.current_call_ctx, &call_);
  EXPECT_FALSE(ev.release_call);

  ev = Read(486, "INFO");
  EXPECT_EQ(ev.msg_id, 2270);
  EXPECT_EQ(pdb_.cc_event.info_success, 0);
  ovx_u16 cause = 0;
  ASSERT_EQ(ovx_ssa_map_resp_code_to_cause(486, &cause), OVX_SUCCESS);
  EXPECT_EQ(pdb_.cc_event.cause, cause);

  ev = Read(200, "NOTIFY");
  EXPECT_EQ(ev.msg_id, 2266);
  EXPECT_EQ(ev.dest, OVX_INT_MODULE_CM);
  EXPECT_EQ(ev.payload, nullptr);

  // A provisional response gives nothing.
  ev = Read(100, "INFO");
  EXPECT_EQ(ev.msg_id, 0);
}

TEST_F(OutResponses, UpdateAnswers) {
  // Refused: the release cause of the status.
  ovx_ssa_out_event_st ev = Read(488, "UPDATE");
  EXPECT_EQ(ev.msg_id, OVX_MSG_SSA_MEDIA_UPDATE_RESP);
  ovx_u16 cause = 0;
  ASSERT_EQ(ovx_ssa_map_resp_code_to_cause(488, &cause), OVX_SUCCESS);
  EXPECT_EQ(pdb_.cc_event.cause, cause);

  // Accepted without SDP: no cause and no streams, unless call control's media change waited
  // for this answer, which then failed.
  ev = Read(200, "UPDATE");
  EXPECT_EQ(ev.msg_id, OVX_MSG_SSA_MEDIA_UPDATE_RESP);
  EXPECT_EQ(pdb_.cc_event.cause, 0);
  EXPECT_TRUE(pdb_.cc_event.sdp.empty());
  ctx_.flags |= 0x80000;
  ev = Read(200, "UPDATE");
  EXPECT_EQ(ev.msg_id, OVX_MSG_INVITE_CONN_FAILED);
  EXPECT_EQ(ev.payload, nullptr);
  EXPECT_EQ(ctx_.flags & 0x80000, 0u);
}

TEST_F(OutResponses, TransferReferAnswerInsideACall) {
  ovx_ssa_out_event_st ev = Read(202, "REFER");
  EXPECT_EQ(ev.msg_id, 2264);
  EXPECT_EQ(ev.dest, OVX_INT_MODULE_CM);
  EXPECT_EQ(pdb_.cc_event.info_success, 1);
  EXPECT_EQ(pdb_.cc_event.cause, 0);
  EXPECT_FALSE(ev.release_call);
  ev = Read(603, "REFER");
  EXPECT_EQ(pdb_.cc_event.info_success, 0);
  EXPECT_NE(pdb_.cc_event.cause, 0);
}

TEST_F(OutResponses, WhatIsNoResponseIsRefused) {
  ovx_ssa_out_event_st ev;
  auto request = Decode(Request("INFO"));
  ASSERT_TRUE(request);
  EXPECT_EQ(ovx_ssa_read_out_response(&pdb_, &ctx_, nullptr, nullptr, request.get(), &ev), OVX_FAILURE);
  EXPECT_EQ(ev.msg_id, 0);
  EXPECT_EQ(ovx_ssa_read_out_response(&pdb_, &ctx_, nullptr, nullptr, nullptr, &ev), OVX_FAILURE);
}

}  // namespace
