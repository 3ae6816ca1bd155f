// Calls from sipp (a UAC on 127.0.0.1, over UDP and TCP) and baresip into the adapter, against
// the call-control double of calls_peer_fixture.h.
#include "ims/signalling/tests/calls_peer_fixture.h"

namespace {

TEST_F(CallPeer, WholeCallOverUdp) { WholeCall(false); }
TEST_F(CallPeer, WholeCallOverTcp) { WholeCall(true); }
TEST_F(CallPeer, CancelledCallOverUdp) { CancelledCall(false); }
TEST_F(CallPeer, CancelledCallOverTcp) { CancelledCall(true); }
// A real user agent calls: its audio offer (PCMU among others) is taken, our 200 with a PCMU
// answer acknowledged, and its BYE ends the call.
TEST_F(CallPeer, BaresipCallsAndHangsUp) {
  if (!ProgramOnPath("baresip")) GTEST_SKIP() << "baresip is not installed";
  answer_sdp_ = kPcmuAnswer;
  call_id_.clear();
  BaresipDials(3);
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_TERMINATE_REQ}))
      << Log() << baresip_log_;
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_[0].flags & OVX_SSA_EV_SDP, OVX_SSA_EV_SDP);
  EXPECT_GE(seen_[0].streams, 1u);
}

TEST_F(CallPeer, TransferredCallOverUdp) { TransferredCall(false); }
TEST_F(CallPeer, TransferredCallOverTcp) { TransferredCall(true); }
TEST_F(CallPeer, TransferringCallOverUdp) { TransferringCall(false); }
TEST_F(CallPeer, TransferringCallOverTcp) { TransferringCall(true); }

}  // namespace
