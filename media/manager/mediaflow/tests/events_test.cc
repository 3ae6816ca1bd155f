// The players' events as the media manager takes them: the answers they complete, the session
// states they set, the indications they raise, statistics and rate adaptation. The players
// themselves are not needed: the events are given as the players report them.
#include <cstring>

#include "media/manager/mediaflow/src/records.h"
#include "media/manager/mediaflow/tests/harness.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace mediaflow::test {
namespace {

// Feeds player events straight into the two event functions and checks what the media manager does
// with them: completing a held answer, changing the session's state bits, raising an indication or
// adapting the rate. Session creates call 7 in a chosen state, with or without a held answer, and
// One collects the single message that an event produced. The tests share that call id, so a
// session is released before the next one is made in a loop. The last test sends real requests
// against such prepared sessions.
class Events : public ::testing::Test {
 protected:
  // The lock covers the creation and the setup and is released on return, so the events and
  // requests that follow run without it. The pointer is good until the session is released.
  MediaSession* Session(uint8_t state, uint16_t held = 0) {
    std::lock_guard<std::mutex> lock(h_.context()->session_lock);
    MediaSession* s = mm_alloc_session(h_.context(), 7);
    s->state = state;
    s->source = OVX_MODULE_MM;
    s->destination = OVX_MODULE_OVX;
    // 0 means that no answer is held. The same event then leads to an indication or to nothing,
    // instead of completing an answer.
    if (held != 0) {
      s->pending = std::make_unique<ovx_api_msg_st>(
          ovx_clib_make_api_msg(held, OVX_MODULE_MM, OVX_MODULE_OVX, 7, 0xFFFE));
      // Answers with a raw payload need their result and cause written before an event can fill
      // them in; the modify and delete answers have payload types of their own and are left alone.
      if (std::holds_alternative<ovx_raw_payload_st>(s->pending->payload)) mm_set_simple(s->pending.get(), 0, 0);
    }
    return s;
  }
  // The one message the events sent, with its id.
  ovx_api_msg_st One(uint16_t id) {
    std::vector<ovx_api_msg_st> got = h_.Take();
    EXPECT_EQ(got.size(), 1u);
    // The ASSERT macros need a function that returns void, so the size is checked with EXPECT and
    // this line keeps got[0] from being read in an empty vector.
    if (got.empty()) return {};
    EXPECT_EQ(got[0].header.api_id, id);
    EXPECT_EQ(got[0].header.call_id, 7);
    return got[0];
  }
  static uint16_t Cause(const ovx_api_msg_st& m) {
    uint16_t cause = 0;
    const auto& raw = std::get<ovx_raw_payload_st>(m.payload).bytes;
    // A record too short for a cause reads as 0.
    if (raw.size() >= 2) std::memcpy(&cause, raw.data(), 2);
    return cause;
  }
  // Members are built in this order and destroyed in reverse, so the device exists for the whole
  // life of the harness. Keep it first.
  platform::testing::TestDevice device_;
  Harness h_;
};

TEST_F(Events, HeldAnswersAreCompletedByThePlayersReports) {
  struct Row {
    const char* what;
    bool send;
    int event;
    uintptr_t code;
    uint16_t held;
    uint8_t state_before, state_after;
    uint8_t result;
    uint16_t cause;
  };
  // The meaning of an event depends on its code and its player. Event 3 with code 0 ends the
  // player and closes the session, while with kMfwSharePause it fails the held answer and leaves
  // state 32 as it was. A running receive player replaces state 1, but beside a send player its
  // bit is added: 2 becomes 6.
  const Row rows[] = {
      {"send player opened", true, 1, 0, OVX_MODIFY_MEDIA_SESSION_RESP, 1, 1, 1, 0},
      {"send player error", true, 4, 0, OVX_MODIFY_MEDIA_SESSION_RESP, 1, 1, 0, kCauseFailure},
      {"send player ended while an answer waits", true, 3, 0, kPlayMediaResp, 2, kStateClosing, 0, kCauseFailure},
      {"a failed control fails the held answer", true, 3, kMfwSharePause, kPauseMediaResp, 32, 32, 0, kCauseFailure},
      {"pause done", true, 2, 5, kPauseMediaResp, 32, 32, 1, 0},
      {"resume done", true, 2, 6, kPauseMediaResp, 2, 2, 1, 0},
      {"receive player running", false, 2, 1, OVX_MODIFY_MEDIA_SESSION_RESP, 1, kStateReceiving, 1, 0},
      {"receive player running beside the send player", false, 2, 1, OVX_MODIFY_MEDIA_SESSION_RESP, 2, 6, 1, 0},
      {"receive player ended", false, 3, 0, OVX_MODIFY_MEDIA_SESSION_RESP, 4, kStateClosing, 0, kCauseFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MediaSession* s = Session(row.state_before, row.held);
    (row.send ? mm_send_player_event : mm_recv_player_event)(s, row.event, row.code, 0);
    const ovx_api_msg_st a = One(row.held);
    // The modify answer has a typed payload, so its result and cause cannot be read with the
    // helpers for raw answers.
    if (row.held == OVX_MODIFY_MEDIA_SESSION_RESP) {
      const auto& r = std::get<ovx_modify_media_session_resp_st>(a.payload);
      EXPECT_EQ(r.result, row.result);
      EXPECT_EQ(r.error_cause, row.cause);
    } else {
      EXPECT_EQ(mm_simple_result(a), row.result);
      EXPECT_EQ(mm_simple_cause(a), row.cause);
    }
    EXPECT_EQ(s->state, row.state_after);
    // The held answer is gone once it is sent, so a later event cannot send it a second time.
    EXPECT_EQ(s->pending, nullptr);
    mm_release_session(h_.context(), s);
  }
}

// The first report replaces kStateCreated, and the second adds its bit beside the sending one.
// Neither sends a message, since no request is waiting for it.
TEST_F(Events, StateReportsWithoutAHeldAnswer) {
  MediaSession* s = Session(kStateCreated);
  mm_send_player_event(s, 2, 2, 0);
  EXPECT_EQ(s->state, kStateSending) << "streaming started";
  mm_recv_player_event(s, 2, 1, 0);
  EXPECT_EQ(s->state, kStateSending | kStateReceiving);
  EXPECT_TRUE(h_.Take().empty());
  // A property a component refuses changes nothing.
  mm_recv_player_event(s, 3, kMfwPlayerProperty | 9, 0);
  EXPECT_EQ(s->state, kStateSending | kStateReceiving);
  EXPECT_TRUE(h_.Take().empty());
}

// With no answer held, the end of a player is reported as a delete indication and the session goes
// to kStateClosing. The recording events arrive through the send player and have an indication of
// their own.
TEST_F(Events, IndicationsOfThePlayers) {
  struct Row {
    const char* what;
    bool send;
    int event;
    uint16_t id;
    uint16_t cause;  // 0: none checked
  };
  const Row rows[] = {
      {"send player error", true, 16, OVX_MM_ERROR_IND, 521},
      {"receive player error", false, 16, OVX_MM_ERROR_IND, 521},
      {"recording without room", true, 17, OVX_MEDIA_RECORD_ERR_IND, 520},
      {"recording failed", true, 19, OVX_MEDIA_RECORD_ERR_IND, kCauseFailure},
      {"send player ended", true, 3, OVX_DELETE_MEDIA_SESSION_IND, 0},
      {"receive player ended", false, 3, OVX_DELETE_MEDIA_SESSION_IND, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MediaSession* s = Session(kStateSending);
    (row.send ? mm_send_player_event : mm_recv_player_event)(s, row.event, 0, 0);
    const ovx_api_msg_st m = One(row.id);
    EXPECT_EQ(m.header.source_id, OVX_MODULE_MM);
    EXPECT_EQ(m.header.destination_id, OVX_MODULE_OVX);
    if (row.cause != 0) EXPECT_EQ(Cause(m), row.cause);
    // Both recording errors leave bit 128 set in the clip flags; the mask ignores the other bits.
    if (row.event == 17 || row.event == 19) EXPECT_EQ(s->clip_flags & 128, 128);
    if (row.event == 3) EXPECT_EQ(s->state, kStateClosing);
    mm_release_session(h_.context(), s);
  }
}

TEST_F(Events, EndOfAClipIsIndicatedWithItsPathAndTheLastCloseAnswersTheDelete) {
  MediaSession* s = Session(kStateSending);
  s->clip_path = "\\My Documents\\clip.3gp";
  s->clip_flags = 128;
  // Event 0 is the end of the clip. It adds 64 to the 128 already in the flags, which gives the
  // 192 checked below.
  mm_send_player_event(s, 0, 0, 0);
  const ovx_api_msg_st ind = One(OVX_STOP_MEDIA_PLAY_IND);
  StopMediaPlayIndication record{};
  ASSERT_TRUE(ReadRecord(std::get<ovx_raw_payload_st>(ind.payload).bytes, &record));
  // The text is taken by its stored length, without relying on a terminating zero.
  EXPECT_EQ(std::string(record.file.text, record.file.length), "\\My Documents\\clip.3gp");
  EXPECT_EQ(s->clip_flags, 192) << "played and ended";

  // The delete waits for the players' closes; the last one answers and releases.
  s->state = kStateSending | kStateReceiving;
  s->release_after_stop = true;
  s->pending = std::make_unique<ovx_api_msg_st>(
      ovx_clib_make_api_msg(OVX_DELETE_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX, 7, 0xFFFE));
  // Event 6 clears the bit of the player that closed. The answer has to wait until no player bit
  // is left, so this first close stays silent.
  mm_recv_player_event(s, 6, 0, 0);
  EXPECT_EQ(s->state, kStateSending);
  EXPECT_TRUE(h_.Take().empty()) << "the send player still runs";
  mm_send_player_event(s, 6, 0, 0);
  const ovx_api_msg_st del = One(OVX_DELETE_MEDIA_SESSION_RESP);
  EXPECT_EQ(std::get<ovx_media_session_cfm_st>(del.payload).result, 1);
  // The last close has released the session, so s must not be used from here on; the lookup by
  // call id takes its place.
  std::lock_guard<std::mutex> lock(h_.context()->session_lock);
  EXPECT_EQ(mm_find_session(h_.context(), 7), nullptr) << "released after the stop";
}

TEST_F(Events, StatisticsFillTheHeldAnswerByTheSidesTables) {
  for (const bool send : {true, false}) {
    SCOPED_TRACE(send ? "send" : "receive");
    MediaSession* s = Session(kStateSending, OVX_GET_STATS_RESP);
    // Replaces the simple payload made by Session with a full, zeroed statistics record for the
    // event to fill.
    s->pending->payload = ovx_raw_payload_st{RecordBytes(StatsResponse{})};
    s->stats = std::make_unique<std::array<uint32_t, 12>>();
    // Every counter holds 100 plus its index, so a value in the answer names its source: 105 in
    // the first send field comes from counter 5.
    for (uint32_t i = 0; i < 12; ++i) (*s->stats)[i] = 100 + i;
    (send ? mm_send_player_event : mm_recv_player_event)(s, 7, 3, 0);
    const ovx_api_msg_st a = One(OVX_GET_STATS_RESP);
    StatsResponse r{};
    ASSERT_TRUE(ReadRecord(std::get<ovx_raw_payload_st>(a.payload).bytes, &r));
    EXPECT_EQ(r.result, 1);
    if (send) {
      EXPECT_EQ(r.send_mask, 0x1FFu);
      // Nine fields and nine mask bits. The fifth field is 0 because no counter feeds it, yet its
      // bit is set.
      const uint32_t want[9] = {105, 106, 102, 104, 0, 101, 103, 107, 108};
      for (int k = 0; k < 9; ++k) EXPECT_EQ(r.send[k], want[k]) << k;
    } else {
      EXPECT_EQ(r.receive_mask, 0x3FFu);
      // Ten fields and ten mask bits, in a different order: the first comes from counter 8, and
      // counters 1 and 2 are not reported.
      const uint32_t want[10] = {108, 105, 107, 109, 104, 103, 106, 100, 110, 111};
      for (int k = 0; k < 10; ++k) EXPECT_EQ(r.receive[k], want[k]) << k;
    }
    EXPECT_EQ(s->stats, nullptr) << "the buffer is freed";
    mm_release_session(h_.context(), s);
  }
}

// Event 15 carries the streamer's report into rate adaptation, which changes the session's
// target bit rate and frame rate; the send player's close sets it back to its baseline.
TEST_F(Events, RateReportsDriveTheSessionsTargetAndTheCloseResetsIt) {
  MediaSession* s = Session(kStateSending);
  s->send.target_bit_rate = 128000;
  s->send.frame_rate = 15;
  RateAdaptationReport report{100, 128, 10, 0};
  // The event carries the address of report, so the change of loss below reaches the next events
  // without building a new one. Six reports with the first values leave the adaptation in its
  // initial state.
  for (int i = 0; i < 6; ++i) mm_send_player_event(s, 15, reinterpret_cast<uintptr_t>(&report), 0);
  EXPECT_EQ(h_.context()->rate.state(), kRateInitial);
  report.loss = 35;
  // Two reports with a loss of 35 bring the decrease: the bit rate is halved from 128000 to 64000
  // and the frame rate falls from 15 to 10.
  mm_send_player_event(s, 15, reinterpret_cast<uintptr_t>(&report), 0);
  mm_send_player_event(s, 15, reinterpret_cast<uintptr_t>(&report), 0);
  EXPECT_EQ(s->send.target_bit_rate, 64000u);
  EXPECT_EQ(s->send.frame_rate, 10u);
  EXPECT_EQ(h_.context()->rate.state(), kRateMultiplicativeDecrease);
  mm_send_player_event(s, 6, 0, 0);
  EXPECT_EQ(h_.context()->rate.state(), kRateBaseline);
  EXPECT_TRUE(h_.Take().empty());
}

// Requests on a session whose players are given by their flags: pause and resume in each
// state, recording while receiving only.
TEST_F(Events, PauseAndRecordInTheSessionsStates) {
  struct Row {
    const char* what;
    uint8_t state;
    uint8_t pause;
    uint8_t result;
    uint16_t cause;
  };
  // The rows are all refused: pausing with both directions active or without a running player,
  // resuming what is not paused, and a flag that is neither 0 nor 1.
  const Row rows[] = {
      {"pause in state 6", 6, 1, 0, kCauseFailure},
      {"pause without a running player", 2, 1, 0, kCauseFailure},
      {"resume when not paused", 2, 0, 0, kCauseFailure},
      {"another flag", 32, 2, 0, kCauseFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Session(row.state);
    PauseRequest p{};
    p.pause = row.pause;
    const ovx_api_msg_st a = h_.One(Raw(OVX_PAUSE_MEDIA_REQ, Bytes(p)));
    EXPECT_EQ(a.header.api_id, kPauseMediaResp);
    EXPECT_EQ(mm_simple_result(a), row.result);
    EXPECT_EQ(mm_simple_cause(a), row.cause);
    // Taken after the request has been handled, and held over both the lookup and the release, so
    // that the session found is the one released.
    std::lock_guard<std::mutex> lock(h_.context()->session_lock);
    mm_release_session(h_.context(), mm_find_session(h_.context(), 7));
  }
  // Recording while receiving only answers success and records nothing; CODEC_TYPE is written.
  MediaSession* s = Session(kStateReceiving);
  // The codec number decides the text written to the registry: 0x201 gives MP4V-ES and 0x202, set
  // on the same session below, gives H263. The second request has to overwrite the first text.
  s->send.video_codec = 0x201;
  MediaRecordRequest record{};
  const ovx_api_msg_st a = h_.One(Raw(OVX_MEDIA_RECORD_REQ, Bytes(record)));
  EXPECT_EQ(a.header.api_id, kMediaRecordResp);
  EXPECT_EQ(mm_simple_result(a), 1);
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager", u"CODEC_TYPE", u"", 16),
            u"MP4V-ES");
  s->send.video_codec = 0x202;
  h_.One(Raw(OVX_MEDIA_RECORD_REQ, Bytes(record)));
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager", u"CODEC_TYPE", u"", 16),
            u"H263");
}

}  // namespace
}  // namespace mediaflow::test
