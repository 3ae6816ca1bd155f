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

// Call control's media change as UPDATE (2247 with byte 2 at 1; baresip answers UPDATE 501):
// sipp takes our send-only video offer and answers it receive-only; 2262 brings the answer's
// stream to call control.
class OurUpdate : public CallPeer, public ::testing::WithParamInterface<bool> {};
TEST_P(OurUpdate, IsAnsweredWithTheSippAnswer) {
  const bool tcp = GetParam();
  OwnTransport();
  steer_ = [&](const Seen& e) {
    if (e.id == OVX_MSG_SSA_CONNECT_ACK) {
      OwnStream(OVX_MEDIA_MODE_SENDONLY, true);
      answering_ = e.call;
      ToAdapter(OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 1});
    }
  };
  std::string answer = Answer(200, "OK");
  answer.replace(answer.find("Content-Length: 0\n\n"), 19,
                 "Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\no=bob 1 2 IN IP4 [local_ip]\ns=-\n"
                 "c=IN IP4 [local_ip]\nt=0 0\nm=video 7000 RTP/AVP 96\na=rtpmap:96 H263-2000/90000\na=recvonly\n");
  const std::string steps = Request("INVITE", 1, false, "", true) + Expect(100, true) + Expect(180, true) +
                            Expect(200) + Request("ACK", 1, true) + "  <recv request=\"UPDATE\"/>\n" + answer +
                            Request("BYE", 2, true) + Expect(200);
  RunSipp(tcp, steps);
  EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_MEDIA_UPDATE_RESP,
                                         OVX_MSG_SSA_TERMINATE_REQ}))
      << Log();
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[2].streams, 1u) << Log();
  EXPECT_EQ(seen_[2].first_mode, OVX_MEDIA_MODE_RECVONLY);
  const std::vector<std::string> update = SentTexts("UPDATE ", "UPDATE");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_NE(update[0].find("\r\nContent-Type: application/sdp\r\n"), std::string::npos) << update[0];
  EXPECT_NE(update[0].find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << update[0];
  EXPECT_NE(update[0].find("\r\na=sendonly\r\n"), std::string::npos) << update[0];
}
INSTANTIATE_TEST_SUITE_P(Transports, OurUpdate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OverTcp" : "OverUdp"; });

TEST_F(CallPeer, TransferredCallOverUdp) { TransferredCall(false); }
TEST_F(CallPeer, TransferredCallOverTcp) { TransferredCall(true); }
TEST_F(CallPeer, TransferringCallOverUdp) { TransferringCall(false); }
TEST_F(CallPeer, TransferringCallOverTcp) { TransferringCall(true); }

}  // namespace
