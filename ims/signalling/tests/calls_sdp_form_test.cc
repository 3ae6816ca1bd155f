// SDP forming: whole texts of offers and answers in the line order the peer sees.
#include <string>
#include <vector>

#include "ims/signalling/tests/calls_fixture.h"

namespace {

using Form = CallsFixture;

ovx_transport_addr_st Ipv4(ovx_u8 a, ovx_u8 b, ovx_u8 c, ovx_u8 d, ovx_u16 port) {
  ovx_transport_addr_st t;
  t.type = OVX_TRANSPORT_ADDR_IPV4;
  t.ipv4 = {a, b, c, d};
  t.port = port;
  return t;
}

// Builds a codec whose bit masks name the fields that are filled in; forming goes by such masks,
// so a field set without its bit may be left out of the text.
ovx_codec_attrib_st VideoCodec(ovx_u8 pt, const char* name, ovx_u16 w, ovx_u16 h) {
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = pt;
  c.name.text = name;
  c.video.bit_mask = OVX_VIDEO_CODEC_CLOCK | OVX_VIDEO_CODEC_FRAMESIZE;
  c.video.value_01 = 90000;
  // The size record takes the height first: 176 by 144 is stored as {144, 176} and printed as
  // framesize 176-144.
  c.video.picture = {h, w};
  return c;
}

// An active, offered video stream with id 1 and every field the full offer below needs, except a
// bandwidth.
ovx_stream_sdp_info_st VideoStream(ovx_u8 mode = OVX_MEDIA_MODE_SENDONLY) {
  ovx_stream_sdp_info_st e;
  e.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
  e.stream_id = 1;
  e.stream_type = OVX_STREAM_TYPE_VIDEO;
  ovx_internal_sdp_st isdp;
  isdp.media_mode = mode;
  isdp.sdp.rtp = Ipv4(10, 0, 0, 2, 6000);
  isdp.sdp.codecs.codecs.push_back(VideoCodec(96, "H263-2000", 176, 144));
  isdp.sdp.bit_mask = OVX_SDP_MEDIA_PARAMS | OVX_SDP_ATTRIBS;
  // OVX_VIDEO_BW stays unset on purpose of the expected texts, which show the default b=AS:85.
  isdp.sdp.video.bit_mask = OVX_VIDEO_FRAMERATE;
  isdp.sdp.video.value_02 = 15;
  isdp.sdp.attribs.lines.push_back({"x-one:1"});
  // The leading blanks must not reach the peer: the line goes out as a=x-two:2.
  isdp.sdp.attribs.lines.push_back({"  x-two:2"});
  e.local_sdp = isdp;
  return e;
}

// An audio stream with id 2 that carries its own bandwidth of 12, so no default applies. Being
// sendrecv, it also covers the case without a direction line.
ovx_stream_sdp_info_st AmrStream() {
  ovx_stream_sdp_info_st e;
  e.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
  e.stream_id = 2;
  e.stream_type = OVX_STREAM_TYPE_AUDIO;
  ovx_internal_sdp_st isdp;
  isdp.media_mode = OVX_MEDIA_MODE_SENDRECV;
  isdp.sdp.rtp = Ipv4(10, 0, 0, 2, 6002);
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = 97;
  c.name.text = "AMR";
  c.audio.bit_mask = OVX_AUDIO_CODEC_RATE | OVX_AUDIO_CODEC_CHANNELS | OVX_AUDIO_CODEC_AMR;
  c.audio.value_04 = 8000;
  c.audio.value_01 = 1;
  c.audio.mode.bit_mask = OVX_AMR_MODE_LIST;
  // This mode leads the printed set and is not repeated: with 2 here and {0, 2, 7} in the list,
  // the line reads mode-set=2,0,7.
  c.audio.mode.value1 = 2;
  c.audio.mode.modes = {0, 2, 7};
  // These two values come out as octet-align=1 and crc=1, on an fmtp line of their own ahead of
  // the mode set.
  c.audio.mode.value2 = 1;
  c.audio.mode.value3 = 1;
  isdp.sdp.codecs.codecs.push_back(c);
  isdp.sdp.bit_mask = OVX_SDP_MEDIA_PARAMS;
  isdp.sdp.audio.bit_mask = OVX_AUDIO_BW | OVX_AUDIO_PTIME;
  isdp.sdp.audio.value_01 = 12;
  isdp.sdp.audio.value_02 = 20;
  e.local_sdp = isdp;
  return e;
}

// Forms the SDP and returns its text. A failure gives the word failed, which matches no expected
// text and so shows up in the comparison. Forming works on the caller's streams and may change
// their status bits.
std::string FormText(CallsFixture* f, std::vector<ovx_stream_sdp_info_st>* streams, ovx_u8 mode = 1) {
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error err = 0;
  if (!ovx_ssa_form_sdp_from_streams(&f->pdb_, streams, mode, &sdp, &err)) return "failed";
  return ovx_ssa_sdp_text(*sdp);
}

TEST_F(Form, SendOnlyVideoOfferInLineOrderWithVersions787Then788) {
  std::vector<ovx_stream_sdp_info_st> streams{VideoStream()};
  // The order is part of the check: stored attribute lines come first, then frame rate, frame size
  // and rtpmap, with the direction last. The name OVX stands in the o= line because the context
  // has no local user.
  EXPECT_EQ(FormText(this, &streams),
            "v=0\r\n"
            "o=OVX 12345 787 IN IP4 10.0.0.2\r\n"
            "s=Session\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "t=0 0\r\n"
            "m=video 6000 RTP/AVP 96\r\n"
            "b=AS:85\r\n"
            "a=x-one:1\r\n"
            "a=x-two:2\r\n"
            "a=framerate:15\r\n"
            "a=framesize:96 176-144\r\n"
            "a=rtpmap:96 H263-2000/90000\r\n"
            "a=sendonly\r\n");
  // Forming the same streams once more raises the version by one, from 787 to 788, while the
  // session number 12345 stays.
  const std::string second = FormText(this, &streams);
  EXPECT_NE(second.find("o=OVX 12345 788 IN IP4 10.0.0.2\r\n"), std::string::npos);
}

TEST_F(Form, AmrAudioGetsTwoFmtpLinesOctetAlignFirstAndNoDirection) {
  std::vector<ovx_stream_sdp_info_st> streams{AmrStream()};
  // A local user in the context replaces OVX in the o= line.
  ctx_.local_user = "alice";
  EXPECT_EQ(FormText(this, &streams),
            "v=0\r\n"
            "o=alice 12345 787 IN IP4 10.0.0.2\r\n"
            "s=Session\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "t=0 0\r\n"
            "m=audio 6002 RTP/AVP 97\r\n"
            "b=AS:12\r\n"
            "a=ptime:20\r\n"
            "a=fmtp:97 octet-align=1; crc=1\r\n"
            "a=fmtp:97 mode-set=2,0,7\r\n"
            "a=rtpmap:97 AMR/8000/1\r\n");
}

TEST_F(Form, HeldOnlyStreamUsesZeroAddressEverywhere) {
  std::vector<ovx_stream_sdp_info_st> streams{VideoStream()};
  // Held is added to the other status bits, so the stream stays active and keeps its port 6000;
  // only the address turns to zero.
  streams[0].stream_status |= OVX_STREAM_HELD;
  const std::string text = FormText(this, &streams);
  EXPECT_NE(text.find("o=OVX 12345 787 IN IP4 0.0.0.0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("s=Session\r\nc=IN IP4 0.0.0.0\r\n"), std::string::npos) << text;
  // The session's c= line is already zero and covers the stream, so a second one under the m= line
  // would be redundant.
  EXPECT_EQ(text.find("m=video 6000 RTP/AVP 96\r\nc="), std::string::npos) << text;
}

TEST_F(Form, SecondHeldStreamGetsItsOwnZeroConnection) {
  std::vector<ovx_stream_sdp_info_st> streams{AmrStream(), VideoStream()};
  streams[1].stream_status |= OVX_STREAM_HELD;
  const std::string text = FormText(this, &streams);
  EXPECT_NE(text.find("c=IN IP4 10.0.0.2\r\nt=0 0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("m=video 6000 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:85\r\n"), std::string::npos) << text;
}

TEST_F(Form, AudioZeroAddressModeBitAppliesToAudioOnly) {
  std::vector<ovx_stream_sdp_info_st> streams{VideoStream(), AmrStream()};
  // Mode 3 is the usual 1 plus the bit 2, which zeroes the audio address. The video stream comes
  // first and gives the session its real address, so only the audio block gets its own c= line.
  const std::string text = FormText(this, &streams, 3);
  EXPECT_NE(text.find("m=audio 6002 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("m=video 6000 RTP/AVP 96\r\nb=AS:85\r\n"), std::string::npos) << text;
}

TEST_F(Form, RemovedAndRefusedStreamsGetPortZero) {
  std::vector<ovx_stream_sdp_info_st> streams{VideoStream(), AmrStream()};
  streams[0].stream_status |= OVX_STREAM_REFUSE_ONCE;  // being removed
  streams[1].stream_status = OVX_STREAM_OFFERED;       // refused earlier
  // The transport is looked up by stream id and not by position. With id 3 the stream finds
  // RTP/AVPF; with the helper's id 2 it would have found RTP/AVP.
  streams[1].stream_id = 3;
  ctx_.refused_streams[0] = {2, "RTP/AVP"};
  ctx_.refused_streams[1] = {3, "RTP/AVPF"};
  const std::string text = FormText(this, &streams);
  // Both m= lines stand directly one after the other, so a refused stream has no attributes, and
  // its payload list shrinks to a single 0. The lines must stay, since SDP matches streams by
  // their position.
  EXPECT_NE(text.find("m=video 0 RTP/AVP 0\r\nm=audio 0 RTP/AVPF 0\r\n"), std::string::npos) << text;
  // The bit works for one message only: forming clears it in the caller's stream.
  EXPECT_FALSE(streams[0].stream_status & OVX_STREAM_REFUSE_ONCE);
}

TEST_F(Form, AnswerToAValidatedOfferKeepsItsTransportsAndOrder) {
  // The second video block is a duplicate and will be refused. Its transport is written in small
  // letters to show that the answer returns it as received.
  ASSERT_EQ(Validate(Offer("m=video 5000 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                           "a=fmtp:96 profile-level-id=8;config=000001B0\r\nm=video 5004 rtp/avp 34\r\n")),
            OVX_SUCCESS);
  std::vector<ovx_stream_sdp_info_st> streams;
  ASSERT_EQ(ovx_ssa_add_rcvd_streams_to_call(&list_, &streams), OVX_SUCCESS);
  // Starting from the peer's description keeps its codecs and also the defaults that validation
  // filled in, which is why the answer shows AS 85 and frame rate 10 though the offer named
  // neither.
  streams[0].local_sdp = streams[0].remote_sdp;
  // The offer is copied, but direction and address must be this side's own.
  streams[0].local_sdp->media_mode = OVX_MEDIA_MODE_RECVONLY;
  streams[0].local_sdp->sdp.rtp = Ipv4(10, 0, 0, 2, 7000);
  const std::string text = FormText(this, &streams);
  EXPECT_NE(text.find("m=video 7000 RTP/AVP 96\r\nb=AS:85\r\na=framerate:10\r\n"
                      "a=fmtp:96 profile-level-id=8;config=000001B0\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                      "a=recvonly\r\nm=video 0 rtp/avp 0\r\n"),
            std::string::npos)
      << text;
}

TEST_F(Form, FailuresLeaveNoSdp) {
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error err = 0;
  // Three inputs that cannot be formed: no stream at all, a stream without a media mode, and a
  // codec without the name its rtpmap line needs.
  std::vector<ovx_stream_sdp_info_st> none;
  EXPECT_EQ(ovx_ssa_form_sdp_from_streams(&pdb_, &none, 1, &sdp, &err), OVX_FAILURE);
  std::vector<ovx_stream_sdp_info_st> bad{VideoStream(OVX_MEDIA_MODE_NONE)};
  EXPECT_EQ(ovx_ssa_form_sdp_from_streams(&pdb_, &bad, 1, &sdp, &err), OVX_FAILURE);
  // Checked after two failures with the same pointer, so neither left a half-built message in it.
  EXPECT_FALSE(sdp);
  std::vector<ovx_stream_sdp_info_st> nameless{AmrStream()};
  nameless[0].local_sdp->sdp.codecs.codecs[0].name.text.clear();
  EXPECT_EQ(ovx_ssa_form_sdp_from_streams(&pdb_, &nameless, 1, &sdp, &err), OVX_FAILURE);
}

TEST_F(Form, OptionsCapabilitySdp) {
  std::vector<ovx_ssa_cap_stream_st> caps(1);
  caps[0].stream_type = OVX_STREAM_TYPE_VIDEO;
  caps[0].sdp = VideoStream().local_sdp;
  // With the mask cleared, the stored x- lines are left out and the stream's frame rate of 15 is
  // not used; the text shows 12 instead.
  caps[0].sdp->sdp.bit_mask = 0;
  caps[0].sdp->sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error err = 0;
  ASSERT_EQ(ovx_ssa_form_sdp_for_options_resp(&pdb_, caps, &sdp, &err), OVX_SUCCESS);
  // A capability is no open stream: the port is 0 although the record holds 6000, and no direction
  // line appears although the mode is sendonly.
  EXPECT_EQ(ovx_ssa_sdp_text(*sdp),
            "v=0\r\n"
            "o=OVX 12345 787 IN IP4 10.0.0.2\r\n"
            "s=Session\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "t=0 0\r\n"
            "m=video 0 RTP/AVP 96\r\n"
            "b=AS:85\r\n"
            "a=framerate:12\r\n"
            "a=application:com.gsma.rts\r\n"
            "a=type:videolive\r\n"
            "a=framesize:96 176-144\r\n"
            "a=rtpmap:96 H263-2000/90000\r\n");
}

TEST_F(Form, OptionsRequestSdp) {
  // A request has no stream to take an address from, so the o= and c= lines use the configured own
  // address.
  cfg_.self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  cfg_.self_addr[0] = 192;
  cfg_.self_addr[1] = 168;
  cfg_.self_addr[2] = 1;
  cfg_.self_addr[3] = 5;
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error err = 0;
  ASSERT_EQ(ovx_ssa_form_sdp_for_options_req(&pdb_, "alice@example.com", &sdp, &err), OVX_SUCCESS);
  // There is no m= line at all, and the u= line puts sip: in front of the given address.
  EXPECT_EQ(ovx_ssa_sdp_text(*sdp),
            "v=0\r\n"
            "o=OVX 12345 787 IN IP4 192.168.1.5\r\n"
            "s=-\r\n"
            "u=sip:alice@example.com\r\n"
            "c=IN IP4 192.168.1.5\r\n"
            "t=0 0\r\n"
            "a=application:com.gsma.rts\r\n"
            "a=type:videolive\r\n");
  // Without an address there is nothing to put in the u= line, and forming fails.
  EXPECT_EQ(ovx_ssa_form_sdp_for_options_req(&pdb_, "", &sdp, &err), OVX_FAILURE);
}

}  // namespace
