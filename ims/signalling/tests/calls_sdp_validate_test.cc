// Validation of received SDP into stream records and the rejection reasons of refused offers.
#include <string>

#include "ims/signalling/tests/calls_fixture.h"

namespace {

using SdpValidate = CallsFixture;

// An acceptable video block that names neither bandwidth nor frame rate, so the defaults show. It
// ends with a line break because tests append further blocks to it.
const char* kVideo =
    "m=video 5000 RTP/AVP 96\r\n"
    "a=rtpmap:96 H263-2000/90000\r\n"
    "a=framesize:96 176-144\r\n"
    "a=sendonly\r\n";

TEST_F(SdpValidate, SendOnlyVideoGetsDefaultBandwidthFrameRateAndCodec) {
  ASSERT_EQ(Validate(Offer(kVideo)), OVX_SUCCESS);
  ASSERT_EQ(list_.streams.size(), 1u);
  const ovx_ssa_rcvd_stream_st& e = list_.streams[0];
  EXPECT_EQ(e.accepted, 1);
  EXPECT_EQ(e.stream_id, 1);
  EXPECT_EQ(e.stream_type, OVX_STREAM_TYPE_VIDEO);
  ASSERT_TRUE(e.sdp.has_value());
  EXPECT_EQ(e.sdp->media_mode, OVX_MEDIA_MODE_SENDONLY);
  const ovx_sdp_stream_st& s = e.sdp->sdp;
  EXPECT_EQ(s.stream_value, OVX_TRANSPORT_RTP_AVP);
  EXPECT_EQ(s.rtp.type, OVX_TRANSPORT_ADDR_IPV4);
  // The block has no c= line, so the address comes from the session while the port comes from the
  // m= line.
  EXPECT_EQ(s.rtp.ipv4, (std::array<ovx_u8, 4>{10, 0, 0, 9}));
  EXPECT_EQ(s.rtp.port, 5000);
  EXPECT_EQ(s.video.value_04, 85);  // AS 85 by default
  EXPECT_TRUE(s.video.bit_mask & OVX_VIDEO_BW);
  EXPECT_EQ(s.video.value_02, 10);  // frame rate 10 by default
  ASSERT_EQ(s.codecs.codecs.size(), 1u);
  const ovx_codec_attrib_st& c = s.codecs.codecs[0];
  EXPECT_EQ(c.codec_number, 96);
  EXPECT_EQ(c.name.text, "H263-2000");
  EXPECT_EQ(c.video.value_01, 90000u);
  EXPECT_EQ(c.video.picture.width, 176);
  EXPECT_EQ(c.video.picture.height, 144);
  // The validated video stream is entered in the call's mask, which later SDP is measured against.
  EXPECT_EQ(ctx_.stream_mask, 0x02);
  EXPECT_EQ(ctx_.rejection, 0);
}

TEST_F(SdpValidate, SessionBandwidthAndFrameRateApplyWhenTheBlockHasNone) {
  // One session value serves both blocks: the video and the audio stream each get 128 instead of
  // the default 85.
  ASSERT_EQ(Validate(Offer(std::string(kVideo) + "m=audio 5002 RTP/AVP 0\r\n", "b=AS:128\r\n"), OVX_SSA_SDP_NEW_OFFER),
            OVX_SUCCESS);
  ASSERT_EQ(list_.streams.size(), 2u);
  EXPECT_EQ(list_.streams[0].sdp->sdp.video.value_04, 128);
  EXPECT_EQ(list_.streams[1].sdp->sdp.audio.value_01, 128);
  // The run before left its stream mask in the context, so each further offer starts with a fresh
  // one.
  ctx_ = ovx_ssa_ctx_st{};
  // Session and block both give a frame rate here, 5 and 15, and the block's own value wins.
  ASSERT_EQ(Validate("v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\na=framerate:5\r\n"
                     "m=video 5000 RTP/AVP 34\r\nb=AS:64\r\na=framerate:15\r\n"),
            OVX_SUCCESS);
  EXPECT_EQ(list_.streams[0].sdp->sdp.video.value_04, 64);
  EXPECT_EQ(list_.streams[0].sdp->sdp.video.value_02, 15);
  ctx_ = ovx_ssa_ctx_st{};
  // The same session line without a value in the block: now 5 applies, and not the default 10.
  ASSERT_EQ(Validate("v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\na=framerate:5\r\n"
                     "m=video 5000 RTP/AVP 34\r\n"),
            OVX_SUCCESS);
  EXPECT_EQ(list_.streams[0].sdp->sdp.video.value_02, 5);
}

TEST_F(SdpValidate, StaticPayloadsAreNamed) {
  // Payload numbers 0, 8 and 34 have fixed meanings in the RTP/AVP profile, so they need no rtpmap
  // line and the names are filled in from the number.
  ASSERT_EQ(Validate(Offer("m=audio 5002 RTP/AVP 0 8\r\nm=video 5000 RTP/AVP 34\r\n")), OVX_SUCCESS);
  ASSERT_EQ(list_.streams.size(), 2u);
  const auto& audio = list_.streams[0].sdp->sdp;
  ASSERT_EQ(audio.codecs.codecs.size(), 2u);
  EXPECT_EQ(audio.codecs.codecs[0].name.text, "PCMU");
  EXPECT_EQ(audio.codecs.codecs[1].name.text, "PCMA");
  EXPECT_EQ(audio.audio.value_01, 85);
  EXPECT_EQ(list_.streams[1].sdp->sdp.codecs.codecs[0].name.text, "H263");
}

// An fmtp parameter text and what the codec record must hold after it was read.
struct AmrCase {
  const char* fmtp;
  // In these rows 1 goes with octet alignment and 2 with a mode set. The row with crc=1 alone also
  // expects 1, since AMR allows a CRC only in octet-aligned packing.
  ovx_u8 packing;
  ovx_u8 crc;
  std::vector<ovx_u8> modes;
};

TEST_F(SdpValidate, AmrFmtpVariants) {
  const AmrCase cases[] = {
      {"octet-align=1;crc=1", 1, 1, {}},
      {"crc=1", 1, 1, {}},
      {"mode-set=0,2", 2, 0, {0, 2}},
      // The second parameter is read as a further mode and the packing stays.
      {"mode-set=0,2;octet-align=1", 2, 0, {0, 2, 0}},
      // Only four modes fit the record.
      {"mode-set=0,1,2,3,4,5,6,7", 2, 0, {0, 1, 2, 3}},
  };
  for (const AmrCase& c : cases) {
    SCOPED_TRACE(c.fmtp);
    // Without a fresh context the audio stream entered by one row would still be there for the
    // next.
    ctx_ = ovx_ssa_ctx_st{};
    ASSERT_EQ(Validate(Offer(std::string("m=audio 5002 RTP/AVP 97\r\na=rtpmap:97 AMR/8000/1\r\na=fmtp:97 ") + c.fmtp +
                             "\r\n")),
              OVX_SUCCESS);
    const ovx_codec_attrib_st& codec = list_.streams[0].sdp->sdp.codecs.codecs[0];
    EXPECT_EQ(codec.name.text, "AMR");
    EXPECT_EQ(codec.audio.value_04, 8000);
    EXPECT_EQ(codec.audio.value_01, 1);
    EXPECT_TRUE(codec.audio.bit_mask & OVX_AUDIO_CODEC_AMR);
    EXPECT_EQ(codec.audio.mode.value2, c.packing);
    EXPECT_EQ(codec.audio.mode.value3, c.crc);
    EXPECT_EQ(codec.audio.mode.modes, c.modes);
    // The rows without a mode set have no first mode to compare; in the others the first mode
    // listed also becomes value1.
    if (!c.modes.empty()) {
      EXPECT_EQ(codec.audio.mode.value1, c.modes[0]);
    }
  }
}

TEST_F(SdpValidate, GenericFmtpPartsAreKeptPerCodec) {
  ASSERT_EQ(Validate(Offer("m=video 5000 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                           "a=fmtp:96 profile-level-id=8;config=000001B008\r\n")),
            OVX_SUCCESS);
  const ovx_codec_attrib_st& c = list_.streams[0].sdp->sdp.codecs.codecs[0];
  // The text after the payload number is split at the semicolon, and each part is kept as its own
  // line, in the order received.
  ASSERT_EQ(c.attribs.lines.size(), 2u);
  EXPECT_EQ(c.attribs.lines[0].text, "profile-level-id=8");
  EXPECT_EQ(c.attribs.lines[1].text, "config=000001B008");
  EXPECT_TRUE(c.bit_mask & OVX_CODEC_ATTRIBS);
}

TEST_F(SdpValidate, OtherAttributesAndRtcpAreStoredLines) {
  ASSERT_EQ(Validate(Offer("m=audio 5002 RTP/AVP 0\r\na=rtcp:5003\r\na=ptime:20\r\na=silenceSupp:on - - - -\r\n"
                           "a=maxptime:40\r\na=recvonly\r\n")),
            OVX_SUCCESS);
  const ovx_internal_sdp_st& isdp = *list_.streams[0].sdp;
  EXPECT_EQ(isdp.media_mode, OVX_MEDIA_MODE_RECVONLY);
  EXPECT_EQ(isdp.sdp.rtcp.port, 5003);
  // The rtcp attribute gives only a port, so the address is the one of the stream.
  EXPECT_EQ(isdp.sdp.rtcp.ipv4, (std::array<ovx_u8, 4>{10, 0, 0, 9}));
  EXPECT_TRUE(isdp.sdp.bit_mask & OVX_SDP_RTCP_ADDR);
  EXPECT_EQ(isdp.sdp.audio.value_02, 20);
  // This is set by silenceSupp:on; the dashes after it are not kept as a line.
  EXPECT_EQ(isdp.sdp.audio.value_04, 1);
  // Attributes with a field of their own, here ptime, silenceSupp and the direction, are not
  // stored as lines. The rtcp attribute appears both in its field and as a line, and stored lines
  // have a blank after the colon.
  ASSERT_EQ(isdp.sdp.attribs.lines.size(), 2u);
  EXPECT_EQ(isdp.sdp.attribs.lines[0].text, "rtcp: 5003");
  EXPECT_EQ(isdp.sdp.attribs.lines[1].text, "maxptime: 40");
}

TEST_F(SdpValidate, DuplicateVideoInANewOfferIsKeptUnacceptedWithItsTransport) {
  ASSERT_EQ(Validate(Offer(std::string(kVideo) + "m=video 5004 RTP/AVP 34\r\n")), OVX_SUCCESS);
  ASSERT_EQ(list_.streams.size(), 2u);
  EXPECT_EQ(list_.streams[0].accepted, 1);
  EXPECT_EQ(list_.streams[1].accepted, 0);
  // A refused stream keeps its place and number but has no description; what an answer needs for
  // it, the transport, is kept in the context instead.
  EXPECT_FALSE(list_.streams[1].sdp.has_value());
  EXPECT_EQ(ctx_.refused_streams[0].stream_id, 2);
  EXPECT_EQ(ctx_.refused_streams[0].transport, "RTP/AVP");
}

TEST_F(SdpValidate, EveryDuplicateKeepsItsOwnRefusedEntry) {
  ASSERT_EQ(Validate(Offer(std::string(kVideo) + "m=video 5004 RTP/AVP 34\r\nm=video 5006 rtp/avp 34\r\n")),
            OVX_SUCCESS);
  EXPECT_EQ(ctx_.refused_streams[0].stream_id, 2);
  EXPECT_EQ(ctx_.refused_streams[1].stream_id, 3);
  // The entry takes the next free place, and the transport keeps the spelling of the offer.
  EXPECT_EQ(ctx_.refused_streams[1].transport, "rtp/avp");
}

TEST_F(SdpValidate, LaterSdpRefusesStreamsOutsideTheConnectedOnes) {
  ctx_.stream_mask = 0x02;  // video connected
  // In a later offer the refused streams go to the separate refused list and not among the
  // streams. The audio block is refused because only video is connected, the second video block
  // because the first has taken that type. Numbers still count the m= lines, giving 2 and 3.
  ASSERT_EQ(Validate(Offer(std::string(kVideo) + "m=audio 5002 RTP/AVP 0\r\nm=video 5008 RTP/AVP 34\r\n"),
                     OVX_SSA_SDP_REOFFER),
            OVX_SUCCESS);
  ASSERT_EQ(list_.streams.size(), 1u);
  EXPECT_EQ(list_.refused_count, 2);
  EXPECT_EQ(list_.refused[0].stream_id, 2);
  EXPECT_EQ(list_.refused[0].stream_type, OVX_STREAM_TYPE_AUDIO);
  EXPECT_EQ(list_.refused[1].stream_id, 3);
  EXPECT_EQ(list_.refused[1].stream_type, OVX_STREAM_TYPE_VIDEO);
}

struct Refusal {
  const char* name;
  std::string sdp;
  ovx_u16 rejection;
};

TEST_F(SdpValidate, RefusedOffersCarryTheirReason) {
  // One good video block followed by twelve audio blocks, kept for the last check of this test.
  std::string many_refused = kVideo;
  for (int i = 0; i < 12; ++i) many_refused += "m=audio 6000 RTP/AVP 0\r\n";
  std::string long_line(200, 'x');
  // Two reasons occur: a c= line with a host name and texts too long to store are not acceptable,
  // and the other rows are unsupported. The first row shows that a leading m= line with port 0
  // refuses the whole offer, even with a usable audio block after it.
  const Refusal cases[] = {
      {"first m= line with port 0", Offer("m=video 0 RTP/AVP 34\r\nm=audio 5002 RTP/AVP 0\r\n"),
       OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"unknown transport", Offer("m=video 5000 RTP/SAVP 34\r\n"), OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"dynamic payload without rtpmap", Offer("m=video 5000 RTP/AVP 96\r\n"), OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"rtpmap without rate", Offer("m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000\r\n"),
       OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"c= with a name", "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 host.example\r\nt=0 0\r\n" + std::string(kVideo),
       OVX_SSA_REJ_SDP_NOT_ACCEPTABLE},
      {"b=CT in the block", Offer("m=video 5000 RTP/AVP 34\r\nb=CT:100\r\n"), OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"b=CT in the session", Offer("m=video 5000 RTP/AVP 34\r\n", "b=CT:100\r\n"), OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"CRC in bandwidth-efficient mode",
       Offer("m=audio 5002 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=0;crc=1\r\n"),
       OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"payload number out of range", Offer("m=video 5000 RTP/AVP 300\r\n"), OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"long fmtp", Offer("m=video 5000 RTP/AVP 34\r\na=fmtp:34 " + long_line + "\r\n"), OVX_SSA_REJ_SDP_NOT_ACCEPTABLE},
      {"long stored line", Offer("m=video 5000 RTP/AVP 34\r\na=x-note:" + long_line + "\r\n"),
       OVX_SSA_REJ_SDP_NOT_ACCEPTABLE},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The reason stays in the context, so a fresh one keeps the reason of an earlier row from
    // passing for this one.
    ctx_ = ovx_ssa_ctx_st{};
    EXPECT_EQ(Validate(c.sdp), OVX_FAILURE);
    EXPECT_EQ(ctx_.rejection, c.rejection);
    // A refusal leaves no partial list, also when it is found late in a block.
    EXPECT_TRUE(list_.streams.empty());
  }
  // Twelve refused pairs do not fit the list's eleven: the later SDP is refused (488).
  ctx_ = ovx_ssa_ctx_st{};
  // With only video connected, each of the twelve audio blocks needs a place in the refused list.
  ctx_.stream_mask = 0x02;
  EXPECT_EQ(Validate(Offer(many_refused), OVX_SSA_SDP_REOFFER), OVX_FAILURE);
  EXPECT_EQ(ctx_.rejection, OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
}

TEST_F(SdpValidate, PreconditionsInASessionDispositionRefuseWith488) {
  // The flag is set on the process context by hand, as the SDP is passed in here without the
  // message that would carry a disposition.
  pdb_.flags |= OVX_SSA_PDB_SESSION_DISPOSITION;
  EXPECT_EQ(Validate(Offer("m=audio 5002 RTP/AVP 0\r\na=curr:qos local none\r\n")), OVX_FAILURE);
  EXPECT_EQ(ctx_.rejection, OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
}

TEST_F(SdpValidate, MessageWithTwoSdpBodiesOrNoneIsRefused) {
  sip::SipMessage msg;
  ovx_u16 ecode = 0;
  // The message has no body at all yet.
  EXPECT_EQ(ovx_ssa_get_streams_from_sdp(&pdb_, &msg, OVX_SSA_SDP_NEW_OFFER, &list_, &ecode), OVX_FAILURE);
  EXPECT_EQ(ctx_.rejection, OVX_SSA_REJ_SDP_UNSUPPORTED);
  for (int i = 0; i < 2; ++i) {
    auto b = sip::make<sip::SipMsgBody>();
    b->kind = sip::SipBodySdp;
    b->sdp = Parse(Offer(kVideo));
    msg.bodies.push_back(b);
  }
  ctx_ = ovx_ssa_ctx_st{};
  EXPECT_EQ(ovx_ssa_get_streams_from_sdp(&pdb_, &msg, OVX_SSA_SDP_NEW_OFFER, &list_, &ecode), OVX_FAILURE);
  // Taking one body away makes the same message pass, so the count of SDP bodies alone caused the
  // refusal before.
  msg.bodies.pop_back();
  ctx_ = ovx_ssa_ctx_st{};
  EXPECT_EQ(ovx_ssa_get_streams_from_sdp(&pdb_, &msg, OVX_SSA_SDP_NEW_OFFER, &list_, &ecode), OVX_SUCCESS);
  EXPECT_EQ(list_.streams.size(), 1u);
}

TEST_F(SdpValidate, ReceivedStreamsMoveIntoTheCallsEntries) {
  ASSERT_EQ(Validate(Offer(std::string(kVideo) + "m=video 5004 RTP/AVP 34\r\n")), OVX_SUCCESS);
  // The call starts without entries, so the received streams become its first two, in the order of
  // the m= lines.
  std::vector<ovx_stream_sdp_info_st> call;
  ASSERT_EQ(ovx_ssa_add_rcvd_streams_to_call(&list_, &call), OVX_SUCCESS);
  ASSERT_EQ(call.size(), 2u);
  EXPECT_EQ(call[0].stream_status, OVX_STREAM_OFFERED | OVX_STREAM_ACTIVE);
  EXPECT_TRUE(call[0].remote_sdp.has_value());
  // The refused duplicate gets an entry too, but without the active bit, so that it keeps its
  // place when an answer is formed.
  EXPECT_EQ(call[1].stream_status, OVX_STREAM_OFFERED);
  // The streams are moved and not copied: after the call the received list must be empty.
  EXPECT_TRUE(list_.streams.empty());
}

}  // namespace
