// The session lifecycle over the network layer's real sockets: channels, create, delete,
// release, and the fifth call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media/manager/framework/framework.h"
#include "media/manager/mediaflow/tests/harness.h"
#include "platform/testing/testing.h"

namespace mediaflow::test {
namespace {

// True when a UDP socket can bind `port` on 127.0.0.1 (the media manager does not hold it).
bool PortFree(uint16_t port) {
  // Binding fails while another socket holds this loopback address and port. The probe socket is
  // closed at once, so a true answer leaves the port free. A failed socket call also ends in
  // false, since bind then gets -1.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Every test gets an engine and a harness of its own, so sessions and ports taken by one test do
// not carry over to the next.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFW_Init(&engine_), 0);
    harness_ = std::make_unique<Harness>(engine_);
    // inet_addr gives the address in network byte order. The core puts this address in its SDP
    // answers, which the tests read back as 127, 0, 0, 1.
    harness_->context()->self_address = inet_addr("127.0.0.1");
  }
  void TearDown() override {
    // The harness goes first: mm_destroy_context has to run while the engine its context was
    // created with still exists.
    harness_.reset();
    MFW_Stop(engine_);
    MFW_Deinit(engine_);
  }
  // Opens channels for one call and returns the decoded answer. An answer of another type makes
  // std::get throw, which fails the test instead of reading wrong fields.
  ovx_open_media_channel_resp_st Open(uint16_t call, std::vector<ovx_channel_st> channels) {
    ovx_api_msg_st q = Request(OVX_OPEN_CHANNEL_REQ, call);
    std::get<ovx_channel_req_st>(q.payload).channels = std::move(channels);
    const ovx_api_msg_st a = harness_->One(q);
    EXPECT_EQ(a.header.api_id, OVX_OPEN_MEDIA_CHANNEL_RESP);
    return std::get<ovx_open_media_channel_resp_st>(a.payload);
  }
  // Declared first, so it is constructed before the other members and destroyed after them.
  platform::testing::TestDevice device_;
  MFW_Context* engine_ = nullptr;
  std::unique_ptr<Harness> harness_;
};

TEST_F(Lifecycle, OpenChannelAnswersInReverseOrderWithEvenPortPairsAndReleaseClosesThemAll) {
  // The second number of each pair comes back as value2: asked as 1 then 2, answered as 2 then 1.
  const ovx_open_media_channel_resp_st r = Open(7, {{2, 1}, {1, 2}});
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.channels.size(), 2u);
  EXPECT_EQ(r.channels[0].value2, 2) << "the last request first";
  EXPECT_EQ(r.channels[1].value2, 1);
  std::vector<uint16_t> ports;
  for (const ovx_open_channel_st& c : r.channels) {
    EXPECT_EQ(c.local.type, OVX_TRANSPORT_ADDR_IPV4);
    EXPECT_EQ(c.local.ipv4, (std::array<uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(c.local.port % 2, 0);
    EXPECT_FALSE(PortFree(c.local.port));
    EXPECT_FALSE(PortFree(static_cast<uint16_t>(c.local.port + 1))) << "RTCP on the next odd port";
    ports.push_back(c.local.port);
  }
  // Both ports are even, so two unequal ones are at least 2 apart and their RTP and RTCP pairs
  // cannot overlap.
  EXPECT_NE(ports[0], ports[1]);
  // Release has no answer, unlike delete. The sockets must be closed by the time Send returns,
  // because the ports are probed right after it.
  EXPECT_TRUE(harness_->Send(Request(OVX_REL_RES_REQ, 7)).empty());
  for (uint16_t p : ports) {
    EXPECT_TRUE(PortFree(p)) << "both streams' ports go back, not only stream 1's";
    EXPECT_TRUE(PortFree(static_cast<uint16_t>(p + 1)));
  }
  EXPECT_EQ(mm_find_session(harness_->context(), 7), nullptr);
}

TEST_F(Lifecycle, PortRangeIsHonoured) {
  std::vector<uint8_t> range(16, 0);
  // An odd low end and an even high end test both edges. The first even port is 41002, and RTP on
  // 41010 would need RTCP on 41011, outside the range, so 41008 is the highest usable even port.
  const uint16_t low = 41001, high = 41010;
  // The request is a raw 16-byte record: the low port in bytes 0 and 1, the high port in bytes 2
  // and 3, both in host byte order.
  std::memcpy(range.data(), &low, 2);
  std::memcpy(range.data() + 2, &high, 2);
  harness_->Send(Raw(OVX_CFG_PORT_RANGE_REQ, range, 0xFFFF));
  const ovx_open_media_channel_resp_st r = Open(7, {{2, 1}});
  ASSERT_EQ(r.channels.size(), 1u);
  EXPECT_GE(r.channels[0].local.port, 41002);
  EXPECT_LE(r.channels[0].local.port, 41009);
}

TEST_F(Lifecycle, FifthCallGetsNoSessionAndCause246) {
  // An open with an empty channel list still takes up a session, so calls 1 to 4 use all the
  // places.
  for (uint16_t call = 1; call <= 4; ++call) EXPECT_EQ(Open(call, {}).result, 1);
  const ovx_open_media_channel_resp_st r = Open(5, {});
  EXPECT_EQ(r.result, 0);
  // The channel answer is compared with the low byte of the cause, the create answer below with
  // the whole value.
  EXPECT_EQ(r.error_cause, static_cast<uint8_t>(kCauseSession));
  // The refused open must leave nothing behind for call 5: a create for the same call is refused
  // too.
  ovx_api_msg_st create = Request(OVX_CREATE_MEDIA_SESSION_REQ, 5);
  const ovx_api_msg_st a = harness_->One(create);
  const auto& c = std::get<ovx_create_media_session_resp_st>(a.payload);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.error_cause, kCauseSession);
}

// An entry with only the local side filled in. A test that fills remote_sdp has to add 0x0002 to
// the mask itself.
ovx_mm_stream_entry_st LocalEntry(std::vector<ovx_codec_attrib_st> codecs) {
  ovx_mm_stream_entry_st e;
  e.bit_mask = 0x0001 | 0x0004;
  e.stream_id = 1;
  e.stream_type = OVX_STREAM_TYPE_VIDEO;
  e.mode = 2;
  e.local_sdp.codecs.codecs = std::move(codecs);
  return e;
}

TEST_F(Lifecycle, CreateAnswersTheLocalSdpWithTheKnownCodecsAndDeleteInState1ReleasesAtOnce) {
  ovx_api_msg_st create = Request(OVX_CREATE_MEDIA_SESSION_REQ, 9);
  std::get<ovx_create_media_session_req_st>(create.payload).streams = {
      LocalEntry({Codec("H263-2000", 96), Codec("H261", 31)})};
  const ovx_api_msg_st a = harness_->One(create);
  const auto& r = std::get<ovx_create_media_session_resp_st>(a.payload);
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].bit_mask, 1) << "the record's first byte is the stream id";
  EXPECT_EQ(r.streams[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  // H261 is left out of the answer, and its presence does not make the create fail.
  ASSERT_EQ(r.streams[0].sdp.codecs.codecs.size(), 1u);
  EXPECT_EQ(r.streams[0].sdp.codecs.codecs[0].name.text, "H263-2000");
  const uint16_t port = r.streams[0].sdp.rtp.port;
  EXPECT_EQ(port % 2, 0);
  // No channel was opened for this call beforehand, so it is the create that bound the port.
  EXPECT_FALSE(PortFree(port));

  // The session never got a peer SDP. One expects exactly one answer from the call itself, so a
  // delete that answered later would fail here.
  ovx_api_msg_st del = Request(OVX_DELETE_MEDIA_SESSION_REQ, 9);
  const ovx_api_msg_st d = harness_->One(del);
  EXPECT_EQ(d.header.api_id, OVX_DELETE_MEDIA_SESSION_RESP);
  const auto& dr = std::get<ovx_media_session_cfm_st>(d.payload);
  EXPECT_EQ(dr.result, 1);
  EXPECT_EQ(dr.error_cause, 0);
  EXPECT_TRUE(PortFree(port));
  EXPECT_EQ(mm_find_session(harness_->context(), 9), nullptr);
  // The same delete again: no session, cause 502.
  const ovx_api_msg_st again = harness_->One(del);
  // One takes its request by value, so `del` is unchanged and can be sent a second time.
  const auto& ar = std::get<ovx_media_session_cfm_st>(again.payload);
  EXPECT_EQ(ar.result, 0);
  EXPECT_EQ(ar.error_cause, kCauseFailure);
}

TEST_F(Lifecycle, CreateWithOnlyUnknownCodecsAnswersAStreamWithoutCodec) {
  ovx_api_msg_st create = Request(OVX_CREATE_MEDIA_SESSION_REQ, 9);
  std::get<ovx_create_media_session_req_st>(create.payload).streams = {LocalEntry({Codec("H261", 31)})};
  const ovx_api_msg_st a = harness_->One(create);
  const auto& r = std::get<ovx_create_media_session_resp_st>(a.payload);
  // Having no codec in common is not an error: result stays 1, and only the empty codec list tells
  // the engine about it.
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_TRUE(r.streams[0].sdp.codecs.codecs.empty());
}

TEST_F(Lifecycle, PeersSdpValuesAreBounded) {
  ovx_mm_stream_entry_st e = LocalEntry({Codec("MP4V-ES", 98)});
  e.bit_mask |= 0x0002;
  // 200 does not fit the 7-bit RTP payload type: 200 & 0x7F is 72, the value expected below.
  ovx_codec_attrib_st peer = Codec("MP4V-ES", 200);
  peer.bit_mask |= OVX_CODEC_ATTRIBS | OVX_CODEC_PARAMS;
  // The config line carries 120 hex digits, two to a byte, which gives the 60 bytes expected in
  // the description.
  peer.attribs.lines = {{"profile-level-id=1"}, {"config=" + std::string(120, 'f')}};
  peer.video.bit_mask = 0x02;
  peer.video.picture = {60000, 60000};
  e.remote_sdp.codecs.codecs = {peer};
  e.remote_sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  e.remote_sdp.rtp.ipv4 = {127, 0, 0, 2};
  e.remote_sdp.rtp.port = 65535;
  e.remote_sdp.bit_mask = OVX_SDP_MEDIA_PARAMS;
  e.remote_sdp.video.bit_mask = 0x06;
  e.remote_sdp.video.value_02 = 250;
  e.remote_sdp.video.value_04 = 60000;
  ovx_api_msg_st create = Request(OVX_CREATE_MEDIA_SESSION_REQ, 9);
  std::get<ovx_create_media_session_req_st>(create.payload).streams = {e};
  // Values out of range are limited, not refused: the create still succeeds.
  EXPECT_EQ(std::get<ovx_create_media_session_resp_st>(harness_->One(create).payload).result, 1);
  // The session belongs to the core. The pointer is used here before another request could end the
  // session.
  MediaSession* s = mm_find_session(harness_->context(), 9);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->descriptions.size(), 1u);
  const StreamDescription& d = s->descriptions[0];
  EXPECT_EQ(d.codec_id, 0x201);
  EXPECT_EQ(d.config.size(), 60u);
  // The peer asked for 60000 by 60000. These limits keep the picture within 352 by 288 whatever
  // the SDP says.
  EXPECT_LE(d.width, 352);
  EXPECT_LE(d.height, 288);
  EXPECT_LE(d.frame_rate, 30);
  EXPECT_EQ(d.remote_rtp_port, 0) << "65535 has no RTCP port after it";
  EXPECT_EQ(d.payload_type, 200 & 0x7F);
  // The send side has its own settings: none of the large numbers from the peer's SDP shows up in
  // them.
  EXPECT_EQ(s->send.frame_rate, 15u);
  EXPECT_EQ(s->send.target_bit_rate, 128000u);
  EXPECT_EQ(s->send.encoder_setting, 45u);
}

}  // namespace
}  // namespace mediaflow::test

namespace mediaflow::test {
namespace {

// Each lifecycle request in each state of a session: the answer id, result and cause it gets.
struct StateCase {
  // This text also drives the setup: "channel" makes the loop open a channel first, and another
  // text leaves the call without a session. `request` is only used in the failure trace.
  const char* state;
  const char* request;
  // With 0 the loop stops after checking that nothing was sent, so `result` and `cause` are not
  // looked at.
  uint16_t answer;  // 0: none
  uint8_t result;
  uint16_t cause;
};

// Only builds the request, for call 9 like the rest of the table. The ready camera comes from the
// harness in the loop.
ovx_api_msg_st ReadyCameraModify(std::vector<ovx_modify_stream_entry_st> streams) {
  ovx_api_msg_st m = Request(OVX_MODIFY_MEDIA_SESSION_REQ, 9);
  std::get<ovx_modify_media_session_req_st>(m.payload).streams = std::move(streams);
  return m;
}

// get_if gives null unless the payload holds that type, so the one matching line returns. Answers
// of other types fall through to the simple readers at the end.
std::pair<uint8_t, uint16_t> ResultCause(const ovx_api_msg_st& a) {
  if (const auto* r = std::get_if<ovx_modify_media_session_resp_st>(&a.payload)) return {r->result, r->error_cause};
  if (const auto* r = std::get_if<ovx_create_media_session_resp_st>(&a.payload)) return {r->result, r->error_cause};
  if (const auto* r = std::get_if<ovx_media_session_cfm_st>(&a.payload)) return {r->result, r->error_cause};
  if (const auto* r = std::get_if<ovx_open_media_channel_resp_st>(&a.payload)) return {r->result, r->error_cause};
  return {mm_simple_result(a), mm_simple_cause(a)};
}

TEST_F(Lifecycle, EachRequestInEachSessionState) {
  // Both camera calls report 0 here, in place of the harness default, which has null for both.
  static const CameraOps kReady = [] {
    CameraOps ops;
    ops.init = [](int) { return 0; };
    ops.deinit = [] { return 0; };
    return ops;
  }();
  ovx_modify_stream_entry_st peer;
  peer.bit_mask = 0x02;
  peer.stream_id = 1;
  peer.stream_type = OVX_STREAM_TYPE_VIDEO;
  peer.sdp.codecs.codecs = {Codec("H263-2000", 96)};
  ovx_modify_stream_entry_st sendonly;
  sendonly.bit_mask = 0x04;
  sendonly.stream_id = 1;
  sendonly.stream_type = OVX_STREAM_TYPE_VIDEO;
  sendonly.value_04 = 2;
  ovx_modify_stream_entry_st unknown = peer;
  // A copy of `peer` with only the stream id changed, so the refusal can only come from id 5.
  unknown.stream_id = 5;

  const std::vector<std::pair<StateCase, ovx_api_msg_st>> cases = {
      {{"none", "modify", 1088, 0, kCauseFailure}, ReadyCameraModify({peer})},
      {{"none", "delete", 1090, 0, kCauseFailure}, Request(OVX_DELETE_MEDIA_SESSION_REQ, 9)},
      {{"none", "release", 0, 0, 0}, Request(OVX_REL_RES_REQ, 9)},
      {{"channel", "modify without streams", 1088, 1, 0}, ReadyCameraModify({})},
      {{"channel", "modify with the peer's SDP: held until the send player reports", 0, 0, 0},
       ReadyCameraModify({peer})},
      {{"channel", "modify with media mode 2", 1088, 0, kCauseFailure}, ReadyCameraModify({sendonly})},
      {{"channel", "modify of an unknown stream", 1088, 0, kCauseFailure}, ReadyCameraModify({unknown})},
      {{"channel", "delete", 1090, 1, 0}, Request(OVX_DELETE_MEDIA_SESSION_REQ, 9)},
      {{"channel", "close channel", 0, 0, 0}, Request(OVX_CLOSE_MEDIA_CHANNEL_REQ, 9)},
  };
  for (const auto& [c, request] : cases) {
    SCOPED_TRACE(std::string(c.state) + ": " + c.request);
    // A new context for each case keeps a session left by one row out of the next. The engine is
    // shared by all rows.
    Harness h(engine_, kReady);
    h.context()->self_address = inet_addr("127.0.0.1");
    // The camera is started by a codec list, as call control always asks one first.
    ovx_api_msg_st list = Request(OVX_GET_CODEC_LIST_REQ, 9);
    h.One(list);
    if (std::string(c.state) == "channel") {
      ovx_api_msg_st open = Request(OVX_OPEN_CHANNEL_REQ, 9);
      std::get<ovx_channel_req_st>(open.payload).channels = {{2, 1}};
      ASSERT_EQ(ResultCause(h.One(open)).first, 1);
    }
    // Send and not One, because no answer at all is the right outcome for some rows.
    std::vector<ovx_api_msg_st> got = h.Send(request);
    if (c.answer == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.api_id, c.answer);
    const auto [result, cause] = ResultCause(got[0]);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(cause, c.cause);
  }
}

}  // namespace
}  // namespace mediaflow::test
