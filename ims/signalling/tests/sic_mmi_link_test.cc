// The capability request and answer between the SIP interface controller and the MMI, which take
// them in records of their own: the request reaches the MMI in its record, the MMI's answer
// becomes the controller's stream records.
#include <gtest/gtest.h>

#include "ims/runtime/modules.h"
#include "ims/signalling/src/sic.h"

namespace {

// Holds copies, because the payload belongs to the sender and is only lent for the call. The list
// outlives a test, so it is cleared before use.
std::vector<ovx_mmi_media_capab_req_st> g_mmi_got;
ovx_return_t CaptureMmi(ovx_internal_msg_st* msg) {
  if (msg->msg_id == OVX_MMI_MEDIA_CAPAB_REQ) g_mmi_got.push_back(*static_cast<ovx_mmi_media_capab_req_st*>(msg->payload));
  return OVX_SUCCESS;
}

// The call id has two different bytes, so a swap would show. Each stream's id equals its type,
// which gives the video stream id 2.
ovx_sic_media_caps_req_st TwoStreams() {
  ovx_sic_media_caps_req_st req;
  req.call_id = 0x0102;
  req.app_id = 7;
  for (ovx_u8 type : {OVX_STREAM_TYPE_AUDIO, OVX_STREAM_TYPE_VIDEO}) {
    ovx_sic_stream_rec_st s;
    s.stream_id = type;
    s.stream_type = type;
    req.streams.push_back(s);
  }
  return req;
}

TEST(SicMmiLink, TheRequestReachesTheMmiInItsOwnRecord) {
  const ovx_module_hooks_st saved = ovx_mrm_module_hooks(OVX_INT_MODULE_MMI);
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_MMI, {nullptr, nullptr, CaptureMmi});
  g_mmi_got.clear();
  // Without an environment of the test's own, the mmi entry is the controller's default route,
  // which leads through the module table to CaptureMmi.
  ovx_sic_set_env(nullptr);
  ovx_sic_media_caps_req_st req = TwoStreams();
  ovx_internal_msg_st msg;
  msg.msg_id = OVX_MSG_MMI_MEDIA_CAPS_REQ;
  msg.payload = &req;
  EXPECT_EQ(ovx_sic_env().mmi(&msg), OVX_SUCCESS);
  // Restored before the first ASSERT, since a failing ASSERT leaves the test at once and the
  // capturing hook would stay in the table for later tests.
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_MMI, saved);
  // The converted record may stand in the message only during the call; afterwards the caller must
  // find its own payload there again.
  EXPECT_EQ(msg.payload, &req);
  ASSERT_EQ(g_mmi_got.size(), 1u);
  const ovx_mmi_media_capab_req_st& got = g_mmi_got[0];
  EXPECT_EQ(got.call_id, 0x0102);
  EXPECT_EQ(got.app_id, 7u);
  ASSERT_TRUE(got.streams.has_value());
  ASSERT_EQ(got.streams->streams.size(), 2u);
  EXPECT_EQ(got.streams->streams[1].stream_id, 2);
  EXPECT_EQ(got.streams->streams[1].stream_type, OVX_STREAM_TYPE_VIDEO);
  // No streams: the MMI asks for all.
  EXPECT_FALSE(ovx_sic_caps_req_for_mmi(ovx_sic_media_caps_req_st{}).streams.has_value());
}

// Converts one full stream and one bare stream, so the result's mask bits must follow from what
// each stream holds.
TEST(SicMmiLink, TheMmiAnswerBecomesStreamRecords) {
  ovx_mmi_media_capab_resp_st resp;
  resp.call_id = 0x0102;
  resp.result = 1;
  ovx_mmi_capab_stream_st video;
  video.stream_id = 1;
  video.stream_type = OVX_STREAM_TYPE_VIDEO;
  ovx_codec_attrib_st h263;
  h263.bit_mask = OVX_CODEC_NUMBER;
  h263.name.text = "H263-2000";
  video.sdp.sdp.codecs.codecs.push_back(h263);
  video.sdp.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  video.sdp.sdp.rtp.ipv4 = {10, 0, 0, 5};
  video.sdp.sdp.rtp.port = 50000;
  // Only the attribute lines are announced by a mask bit in this SDP. The codec and the RTP
  // address have none set here, yet both are expected in the result's mask.
  video.sdp.sdp.bit_mask = OVX_SDP_ATTRIBS;
  video.sdp.sdp.attribs.lines.push_back({"a=framerate:15"});
  resp.streams.push_back(video);
  ovx_mmi_capab_stream_st bare;
  bare.stream_id = 2;
  bare.stream_type = OVX_STREAM_TYPE_AUDIO;
  resp.streams.push_back(bare);
  const ovx_sic_media_caps_resp_st own = ovx_sic_caps_resp_from_mmi(resp);
  EXPECT_EQ(own.call_id, 0x0102);
  EXPECT_EQ(own.result, 1);
  ASSERT_EQ(own.streams.size(), 2u);
  const ovx_sic_stream_rec_st& v = own.streams[0];
  EXPECT_EQ(v.stream_type, OVX_STREAM_TYPE_VIDEO);
  EXPECT_EQ(v.bit_mask, OVX_SIC_STREAM_CODECS | OVX_SIC_STREAM_RTP_ADDR | OVX_SIC_STREAM_ATTRIBS);
  ASSERT_EQ(v.codecs.codecs.size(), 1u);
  EXPECT_EQ(v.codecs.codecs[0].name.text, "H263-2000");
  EXPECT_EQ(v.rtp_ip, (std::array<ovx_u8, 4>{10, 0, 0, 5}));
  EXPECT_EQ(v.rtp_port, 50000);
  ASSERT_EQ(v.attribs.lines.size(), 1u);
  // Nothing but id and type was given, so no part may be marked present.
  EXPECT_EQ(own.streams[1].bit_mask, 0);
  EXPECT_EQ(own.streams[1].stream_id, 2);

  // A refusal carries its cause over, 41 here, from error_cause to cause, and brings no streams.
  ovx_mmi_media_capab_resp_st refused;
  refused.result = 0;
  refused.error_cause = 41;
  const ovx_sic_media_caps_resp_st no = ovx_sic_caps_resp_from_mmi(refused);
  EXPECT_EQ(no.result, 0);
  EXPECT_EQ(no.cause, 41u);
  EXPECT_TRUE(no.streams.empty());
}

}  // namespace
