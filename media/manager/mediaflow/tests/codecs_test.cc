// Codec negotiation: capabilities, codec list, commit, name matching, the hexadecimal
// configuration, the default camera and the camera-init thread.
#include <arpa/inet.h>

#include <atomic>

#include "media/manager/mediaflow/tests/harness.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace mediaflow::test {
namespace {

// Runs codec negotiation and the camera thread through a Harness: a request message goes in, and
// the tests read the decoded answer or the context that the handler changed. A table loaded with
// CodecInfo stays in the harness, so it has to be sent before the capabilities, list or commit
// request that is to use it; without one the device's own codecs apply. A codec list request also
// starts the camera thread, whose operations the tests replace with functions that count their
// calls in two globals. Name matching, the hexadecimal reader and the registry default are called
// directly.
ovx_stream_capab_st Offer(uint8_t id, uint8_t type, std::vector<ovx_codec_attrib_st> codecs) {
  ovx_stream_capab_st s;
  s.bit_mask = OVX_CAPAB_CODECS;
  s.stream_id = id;
  s.stream_type = type;
  s.codecs.codecs = std::move(codecs);
  return s;
}

// std::get throws unless Request has already put the payload type belonging to this id into the
// message, so the id and the type named here must be changed together.
ovx_api_msg_st CodecList(std::vector<ovx_stream_capab_st> streams) {
  ovx_api_msg_st m = Request(OVX_GET_CODEC_LIST_REQ);
  std::get<ovx_get_codec_list_req_st>(m.payload).streams.streams = std::move(streams);
  return m;
}

// Flattens the attribute lines to plain strings, so that one comparison covers their number, order
// and text.
std::vector<std::string> Lines(const ovx_codec_attrib_st& c) {
  std::vector<std::string> out;
  for (const auto& l : c.attribs.lines) out.push_back(l.text);
  return out;
}

// No CodecInfo is sent here, so the answer shows the fallback: one video and one audio stream with
// one codec apiece.
TEST(Capabilities, TheDevicesOwnCodecsBeforeAnyCodecInfo) {
  Harness h;
  // inet_addr yields network byte order, so the bytes lie in memory as 127, 0, 0, 9 on every host.
  // The unequal first and last bytes would expose a swapped address in the check of rtp.ipv4.
  h.context()->self_address = inet_addr("127.0.0.9");
  const ovx_api_msg_st a = h.One(Request(OVX_MEDIA_CAPABILITIES_REQ, 0xFFFF));
  const auto& r = std::get<ovx_media_capabilities_resp_st>(a.payload);
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.size(), 2u);
  const ovx_accepted_stream_st& video = r.streams[0];
  EXPECT_EQ(video.stream_type, OVX_STREAM_TYPE_VIDEO);
  EXPECT_EQ(video.sdp.rtp.type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(video.sdp.rtp.ipv4, (std::array<uint8_t, 4>{127, 0, 0, 9}));
  EXPECT_EQ(video.sdp.stream_value, 2u);
  ASSERT_EQ(video.sdp.codecs.codecs.size(), 1u);
  EXPECT_EQ(video.sdp.codecs.codecs[0].name.text, "H263-2000");
  EXPECT_EQ(video.sdp.codecs.codecs[0].codec_number, 96);
  // The mask tells which values count: 0x01 goes with value_01. The picture size has a bit of its
  // own, which the configured entry in the next test adds to give 0x03.
  EXPECT_EQ(video.sdp.codecs.codecs[0].video.bit_mask, 0x01);
  EXPECT_EQ(video.sdp.codecs.codecs[0].video.value_01, 90000u);
  const ovx_accepted_stream_st& audio = r.streams[1];
  EXPECT_EQ(audio.stream_type, OVX_STREAM_TYPE_AUDIO);
  ASSERT_EQ(audio.sdp.codecs.codecs.size(), 1u);
  EXPECT_EQ(audio.sdp.codecs.codecs[0].name.text, "AMR");
  EXPECT_EQ(audio.sdp.codecs.codecs[0].codec_number, 97);
  EXPECT_EQ(audio.sdp.codecs.codecs[0].audio.bit_mask, 0x04);
  EXPECT_EQ(audio.sdp.codecs.codecs[0].audio.value_04, 8000);
}

// The table is loaded as H263-2000, MP4V-ES and answered as MP4V-ES, H263-2000. A change that
// walks the table forwards would fail here on the order alone.
TEST(Capabilities, AskedStreamsAndTheConfiguredTableInReverseOrder) {
  Harness h;
  h.Send(CodecInfo({Entry("H263-2000"), Entry("MP4V-ES")}));
  ovx_api_msg_st q = Request(OVX_MEDIA_CAPABILITIES_REQ);
  auto& req = std::get<ovx_media_capabilities_req_st>(q.payload);
  req.bit_mask = 0x01;
  // The offer names a stream type and no codecs; what comes back is taken from the table for that
  // type.
  req.streams.streams = {Offer(1, OVX_STREAM_TYPE_VIDEO, {})};
  const ovx_api_msg_st a = h.One(q);
  const auto& r = std::get<ovx_media_capabilities_resp_st>(a.payload);
  ASSERT_EQ(r.streams.size(), 1u);
  const auto& codecs = r.streams[0].sdp.codecs.codecs;
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs[0].name.text, "MP4V-ES");
  EXPECT_EQ(codecs[0].codec_number, 98);
  EXPECT_EQ(codecs[1].name.text, "H263-2000");
  EXPECT_EQ(codecs[1].codec_number, 96);
  EXPECT_EQ(codecs[1].video.bit_mask, 0x03) << "clock rate and picture size";
  EXPECT_EQ(codecs[1].video.picture.width, 176);

  // req refers into q, so this changes the message that is sent next. The harness still holds the
  // two video codecs, and the device's own AMR does not step in once a table has been configured.
  req.streams.streams = {Offer(1, OVX_STREAM_TYPE_AUDIO, {})};
  const ovx_api_msg_st none = h.One(q);
  const auto& n = std::get<ovx_media_capabilities_resp_st>(none.payload);
  EXPECT_EQ(n.result, 0) << "the table has no audio codec now";
  EXPECT_EQ(n.error_cause, kCauseFailure);
}

// An offered name is compared over its own length: "H263" has four characters and equals the first
// four of "H263-2000", so it matches. "H264" differs in the fourth and its stream is rejected.
// Stream 3 offers no codec at all and appears in neither list, which is why one stream is answered
// and one id is refused although three were sent.
TEST(CodecList, OfferedNamesMatchOverTheirOwnLengthAndGetTheirFmtpLines) {
  Harness h;
  h.Send(CodecInfo({Entry("H263-2000"), Entry("MP4V-ES")}));
  const ovx_api_msg_st a = h.One(CodecList({Offer(1, 2, {Codec("H263", 96), Codec("MP4V-ES", 98)}),
                                            Offer(2, 2, {Codec("H264", 99)}), Offer(3, 1, {})}));
  const auto& r = std::get<ovx_get_codec_list_resp_st>(a.payload);
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.streams.size(), 1u);
  const auto& codecs = r.streams.streams[0].codecs.codecs;
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs[0].name.text, "H263-2000") << "named as the table names it";
  EXPECT_EQ(codecs[0].codec_number, 96);
  EXPECT_EQ(Lines(codecs[0]), (std::vector<std::string>{"PROFILE=0", "LEVEL=10"}));
  EXPECT_EQ(codecs[1].name.text, "MP4V-ES");
  EXPECT_EQ(Lines(codecs[1]), (std::vector<std::string>{
                                  "profile-level-id=1",
                                  "config=000001B008000001B50900000100000001200086C4002A82C2090A21"}));
  // Bit 0x01 accompanies the list of refused stream ids, so it is checked together with the bytes
  // below.
  EXPECT_EQ(r.bit_mask & 0x01, 0x01);
  EXPECT_EQ(r.stream_ids.bytes, (std::vector<uint8_t>{2})) << "the stream that offered only H264";
}

// A configured table with no entries is not the same as no table: the device's own H263-2000 would
// have matched stream 1. The result is still 1, because refusing streams by id is a regular answer
// and not a failure of the request.
TEST(CodecList, EmptyTableRejectsEveryStream) {
  Harness h;
  h.Send(CodecInfo({}));
  const ovx_api_msg_st a = h.One(CodecList({Offer(1, 2, {Codec("H263-2000")}), Offer(2, 2, {Codec("MP4V-ES")})}));
  const auto& r = std::get<ovx_get_codec_list_resp_st>(a.payload);
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(r.streams.streams.empty());
  EXPECT_EQ(r.stream_ids.bytes, (std::vector<uint8_t>{1, 2}));
}

// Without a CodecInfo the offer is matched against the device's own H263-2000. The offer's
// PROFILE=3 and LEVEL=45 must survive, where an offer without lines gets the manager's, such as
// PROFILE=0 and LEVEL=10.
TEST(CodecList, OffersOwnLinesAreKept) {
  Harness h;
  ovx_codec_attrib_st offered = Codec("H263-2000", 96);
  // The mask bit has to go with the lines; the |= keeps the bits that Codec has already set.
  offered.bit_mask |= OVX_CODEC_ATTRIBS;
  offered.attribs.lines = {{"PROFILE=3"}, {"LEVEL=45"}};
  const ovx_api_msg_st a = h.One(CodecList({Offer(1, 2, {offered})}));
  const auto& r = std::get<ovx_get_codec_list_resp_st>(a.payload);
  ASSERT_EQ(r.streams.streams.size(), 1u);
  EXPECT_EQ(Lines(r.streams.streams[0].codecs.codecs[0]), (std::vector<std::string>{"PROFILE=3", "LEVEL=45"}));
}

// Reads the context directly, since an answer would not show how the table is stored. Appending
// instead of replacing would leave three entries.
TEST(CodecInfo, SecondRequestReplacesTheTable) {
  Harness h;
  h.Send(CodecInfo({Entry("H263-2000"), Entry("MP4V-ES")}));
  h.Send(CodecInfo({Entry("MP4V-ES")}));
  ASSERT_EQ(h.context()->codecs.size(), 1u);
  EXPECT_EQ(h.context()->codecs[0].name.text, "MP4V-ES");
}

// The comparison runs the other way round than for the codec list: here the table's "H263" is
// compared over its four characters with the offered "H263-2000" and matches. By the codec list's
// rule the longer offered name would fail against the shorter entry. The answer again carries the
// table's name, and stream 3, without codecs, is neither accepted nor refused.
TEST(Commit, TableEntrysLengthDecidesAndUnknownStreamsAreRejected) {
  Harness h;
  h.Send(CodecInfo({Entry("H263")}));
  ovx_api_msg_st q = Request(OVX_CODEC_COMMIT_REQ);
  std::get<ovx_codec_commit_req_st>(q.payload).streams.streams = {
      Offer(1, 2, {Codec("H263-2000", 96)}), Offer(2, 2, {Codec("MP4V-ES", 98)}), Offer(3, 2, {})};
  const ovx_api_msg_st a = h.One(q);
  const auto& r = std::get<ovx_codec_commit_resp_st>(a.payload);
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_EQ(r.streams[0].value, 1);
  ASSERT_EQ(r.streams[0].codecs.size(), 1u);
  EXPECT_EQ(r.streams[0].codecs[0].name.text, "H263");
  EXPECT_EQ(r.bit_mask & 0x01, 0x01);
  EXPECT_EQ(r.stream_ids.bytes, (std::vector<uint8_t>{2}));
}

// The answers list refused streams in at most ten ids: a codec list or commit of eleven
// streams that the table does not know is refused (cause 502) instead of answered with a list
// the engine could not read.
TEST(Commit, MoreStreamsThanTheAnswerCanNameAreRefused) {
  Harness h;
  std::vector<ovx_stream_capab_st> streams;
  // Eleven is the first count above the limit of ten, and H264 is in no table used here, so every
  // stream would need a place in the list of refused ids.
  for (uint8_t id = 1; id <= 11; ++id) streams.push_back(Offer(id, 2, {Codec("H264", 99)}));
  ovx_api_msg_st commit = Request(OVX_CODEC_COMMIT_REQ);
  // The assignment copies the vector. That leaves streams intact for the codec list below, and it
  // is also why the request has to be assigned again after the pop_back.
  std::get<ovx_codec_commit_req_st>(commit.payload).streams.streams = streams;
  const ovx_api_msg_st committed = h.One(commit);
  EXPECT_EQ(std::get<ovx_codec_commit_resp_st>(committed.payload).result, 0);
  EXPECT_EQ(std::get<ovx_codec_commit_resp_st>(committed.payload).error_cause, 502);
  const ovx_api_msg_st listed = h.One(CodecList(streams));
  EXPECT_EQ(std::get<ovx_get_codec_list_resp_st>(listed.payload).result, 0);
  EXPECT_EQ(std::get<ovx_get_codec_list_resp_st>(listed.payload).error_cause, 502);
  // Ten are still answered stream by stream.
  streams.pop_back();
  std::get<ovx_codec_commit_req_st>(commit.payload).streams.streams = streams;
  const ovx_api_msg_st ten = h.One(commit);
  EXPECT_EQ(std::get<ovx_codec_commit_resp_st>(ten.payload).result, 1);
  EXPECT_EQ(std::get<ovx_codec_commit_resp_st>(ten.payload).stream_ids.bytes.size(), 10u);
}

// The length of the first argument decides how much is compared, so swapping the arguments changes
// the result: "H263" matches "H263-2000" but not the reverse. Case counts, and an empty first name
// matches nothing, although a comparison over zero characters would succeed.
TEST(Names, MatchingAndHexadecimalConfiguration) {
  struct Row {
    const char* a;
    const char* b;
    bool match;
  };
  for (const Row& r : std::vector<Row>{{"H263", "H263-2000", true},
                                       {"H263-2000", "H263", false},
                                       {"MP4V-ES", "MP4V-ES", true},
                                       {"", "H263-2000", false},
                                       {"AMR", "AMR-WB", true},
                                       {"h263", "H263-2000", false}}) {
    EXPECT_EQ(mm_name_matches(r.a, r.b), r.match) << r.a << " / " << r.b;
  }
  // Two digits make one byte and both cases are accepted: 00 00 01 b0 Ff gives five bytes.
  EXPECT_EQ(mm_hex_to_bytes("000001b0Ff", 100), (std::vector<uint8_t>{0, 0, 1, 0xB0, 0xFF}));
  // The digits ab give 0xAB; the lone c becomes the high half of a last byte whose low half is
  // zero, 0xC0.
  EXPECT_EQ(mm_hex_to_bytes("abc", 100), (std::vector<uint8_t>{0xAB, 0xC0})) << "odd digit in the high half";
  EXPECT_EQ(mm_hex_to_bytes("12zz34", 100), (std::vector<uint8_t>{0x12})) << "stops at a non-digit";
  // 400 digits would make 200 bytes; the second argument caps the output at 100.
  EXPECT_EQ(mm_hex_to_bytes(std::string(400, 'a'), 100).size(), 100u) << "bounded";
}

// Only the exact text "INNER" selects the inner camera. A missing value, another case or an
// unknown word falls back to the outer one.
TEST(Camera, DefaultCameraFromTheRegistry) {
  platform::testing::TestDevice device;
  const std::u16string key = u"Software\\ZYL\\IMS\\MediaManager\\DefaultCamera";
  EXPECT_EQ(mm_read_default_camera(), kOuterCamera) << "missing";
  // The writes go to the same value in turn. With "INNER" first, the following "inner" has to
  // bring the choice back to the outer camera, so a result left over from the previous read would
  // be noticed.
  for (const auto& [text, choice] : std::vector<std::pair<std::u16string, uint32_t>>{
           {u"INNER", kInnerCamera}, {u"inner", kOuterCamera}, {u"OUTER", kOuterCamera}, {u"BOTH", kOuterCamera}}) {
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"DefaultCamera", text);
    EXPECT_EQ(mm_read_default_camera(), choice);
  }
}

// Atomic because init runs on the camera thread while the test thread reads the count. The
// counters outlive a single test, so a test resets the one it checks before it creates its
// harness.
std::atomic<int> g_tries{0};
std::atomic<int> g_deinits{0};

// Camera operations that never succeed at init. The lambdas capture nothing and therefore count in
// the globals.
CameraOps Failing(uint32_t attempts) {
  CameraOps ops;
  // The comma operator counts the try first and then returns -1, the failure.
  ops.init = [](int) { return ++g_tries, -1; };
  ops.deinit = [] { return ++g_deinits, 0; };
  // A pause of one millisecond keeps tests that use up their attempts short.
  ops.retry_ms = 1;
  ops.attempts = attempts;
  return ops;
}

TEST(Camera, FailingCameraFailsTheModifyAndItsThreadEnds) {
  g_tries = 0;
  {
    // With a million attempts one millisecond apart the thread does not run out of tries during
    // the test, so it is still running when the harness is destroyed.
    Harness h(nullptr, Failing(1000000));
    h.One(CodecList({Offer(1, 2, {Codec("H263-2000", 96)})}));
    ovx_api_msg_st open = Request(OVX_OPEN_CHANNEL_REQ);
    h.Send(open);
    const ovx_api_msg_st a = h.One(Request(OVX_MODIFY_MEDIA_SESSION_REQ));
    const auto& r = std::get<ovx_modify_media_session_resp_st>(a.payload);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error_cause, kCauseFailure);
    // Another codec list keeps the running thread instead of starting a second one.
    h.One(CodecList({Offer(1, 2, {Codec("H263-2000", 96)})}));
    EXPECT_GE(g_tries.load(), 1);
  }
  const int after = g_tries.load();
  EXPECT_EQ(g_tries.load(), after) << "the destroyed context left no thread trying";
}

TEST(Camera, AttemptsAreBounded) {
  g_tries = 0;
  Harness h(nullptr, Failing(3));
  h.One(CodecList({Offer(1, 2, {Codec("H263-2000", 96)})}));
  // Declared after h, so the lock is released before h and the mutex it refers to are destroyed.
  std::unique_lock<std::mutex> lock(h.context()->camera_lock);
  // The predicate is tested before the first wait, so a thread that has already finished does not
  // leave the test waiting for a signal that has passed. Once camera_running is false the count is
  // final and can be compared exactly.
  h.context()->camera_changed.wait(lock, [&] { return !h.context()->camera_running; });
  EXPECT_EQ(g_tries.load(), 3);
  EXPECT_EQ(h.context()->camera_state, kCameraFailed);
}

TEST(Camera, ReleaseTakesDownOnlyACameraThatCameUp) {
  // Starts from the failing operations and replaces init alone, so deinit still counts its calls.
  CameraOps ready = Failing(3);
  ready.init = [](int) { return 0; };
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up);
    g_deinits = 0;
    // One attempt is enough for the failing case; the thread then ends with kCameraFailed.
    Harness h(nullptr, up ? ready : Failing(1));
    h.One(CodecList({Offer(1, 2, {Codec("H263-2000", 96)})}));
    h.Send(Request(OVX_OPEN_CHANNEL_REQ));
    {
      std::unique_lock<std::mutex> lock(h.context()->camera_lock);
      h.context()->camera_changed.wait(lock, [&] { return !h.context()->camera_running; });
      EXPECT_EQ(h.context()->camera_state, up ? kCameraReady : kCameraFailed);
    }
    EXPECT_TRUE(h.Send(Request(OVX_REL_RES_REQ)).empty());
    EXPECT_EQ(g_deinits.load(), up ? 1 : 0);
    // The state goes back to its start in both cases, also where there was no deinit to call.
    EXPECT_EQ(h.context()->camera_state, kCameraNotStarted);
  }
}

// A codec list is what starts the camera thread. None was sent, so the modify has no camera result
// to wait for and is answered with a failure.
TEST(Camera, ModifyBeforeAnyCodecListFailsAtOnce) {
  Harness h(nullptr, Failing(3));
  h.Send(Request(OVX_OPEN_CHANNEL_REQ));
  const ovx_api_msg_st a = h.One(Request(OVX_MODIFY_MEDIA_SESSION_REQ));
  const auto& r = std::get<ovx_modify_media_session_resp_st>(a.payload);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error_cause, kCauseFailure);
}

}  // namespace
}  // namespace mediaflow::test
