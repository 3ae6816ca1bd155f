// Shares against the scripted engine and the recording bridge: incoming shares offered, answered
// and refused, recorded clips with their format check, media control of a connected share,
// statistics, recording and media-manager errors.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "share/client/core/media_records.h"

namespace {

using namespace vs_test;

// Drives the core from both sides, posting event and status messages as the bridge does and
// sending API messages as the engine does, and checks the lines the core sends in return. The
// fixture's helpers build on each other: Ready brings up a voice call with a known capability,
// Invited needs that voice call, and ConnectedIncoming needs an open offer. Call ids tie the lines
// together: an incoming share keeps the engine's id 112, while the core counts its own from 8193,
// which the capability query takes, so a share started after Ready is 8194. Expect takes the lines
// of one step, so the order of messages and checks matters. Tables of cases cover callers, clip
// formats and single inputs per state.
constexpr uint16_t kIncomingId = 0x70;  // the engine's call id of an incoming share (112)
constexpr const char* kClip = "\\My Documents\\clip.3gp";

// Fills the header and the event number and marks no optional field as present. WithFile and With
// add a field together with its presence bit, so an event used bare also tests what the core does
// when that field is missing.
vs_event_req_st Event(uint32_t event) {
  vs_event_req_st req;
  req.header = {VS_GUI_VS_EVENT_REQ, sizeof(req), 1, VS_MODULE_GUI, VS_MODULE_CORE};
  req.event_triggered = event;
  return req;
}

// Takes the request by value and returns it, so calls can be nested around Event. Bit 2 marks the
// file name as present, and it is or-ed in so that bits set earlier stay.
vs_event_req_st WithFile(vs_event_req_st req, const char* file) {
  req.bit_mask |= 2;
  req.file_name_length = static_cast<uint16_t>(std::strlen(file));
  std::snprintf(req.file_name, sizeof(req.file_name), "%s", file);
  return req;
}

// A null pointer leaves that field out of the indication altogether, which is not the same as
// sending it empty. The default From is the party of the voice call that Ready sets up, so a
// default Incoming{} matches that call.
struct Incoming {
  const char* from = "<tel:+4930123>";
  const char* privacy = nullptr;
  const char* calling_party = nullptr;  // presence bit 8, type 3
  const char* calling_name = nullptr;   // presence bit 16
  bool send_only = false;               // a stream with direction 2
};

std::unique_ptr<ovx_api_msg_st> IncomingInd(const Incoming& in, uint16_t call_id = kIncomingId) {
  auto m = Make(OVX_INCOMING_CALL_IND, call_id);
  auto& ind = std::get<ovx_incoming_call_ind_st>(m->payload);
  // Set even when no header is added, so the case without a From reaches the core as a header list
  // that is present but lacks that header.
  ind.bit_mask |= OVX_MASK_HEADER_LIST;
  if (in.from != nullptr) ind.headers.headers.push_back({{"From"}, {in.from}});
  if (in.privacy != nullptr) ind.headers.headers.push_back({{"Privacy"}, {in.privacy}});
  if (in.calling_party != nullptr) {
    ind.bit_mask |= 0x08;
    ind.calling_party = {{in.calling_party}, 3};
  }
  if (in.calling_name != nullptr) {
    ind.bit_mask |= 0x10;
    ind.calling_name.text = in.calling_name;
  }
  ovx_stream_capab_st video;
  video.stream_id = 1;
  video.stream_type = OVX_STREAM_TYPE_VIDEO;
  // Without send_only the stream carries no direction at all, neither the bit nor a value. That is
  // the form the strict-direction tests expect to be refused.
  if (in.send_only) {
    video.bit_mask |= OVX_CAPAB_SETTING;
    video.setting = 2;
  }
  ind.streams.streams.push_back(video);
  return m;
}

// Replaces the typed payload that Make chose with the bytes of a fixed-layout record. The bytes
// are copied as they lie in memory, so T has to be trivially copyable and the core has to read the
// same layout.
template <class T>
std::unique_ptr<ovx_api_msg_st> Raw(uint16_t api_id, const T& record,
                                    uint16_t call_id = kIncomingId) {
  auto m = Make(api_id, call_id);
  ovx_raw_payload_st raw;
  raw.bytes.resize(sizeof(T));
  std::memcpy(raw.bytes.data(), &record, sizeof(T));
  m->payload = std::move(raw);
  return m;
}

// The clip-format answer; codec 0: none given.
std::unique_ptr<ovx_api_msg_st> ClipResp(uint8_t supported, uint16_t codec, uint16_t bit_rate,
                                         uint8_t frame_rate) {
  // The id 0x2002 is 8194, the one a clip share started right after Ready gets for its check and
  // then for its call.
  auto m = Make(OVX_CHECK_MEDIA_FILE_FORMAT_RESP, 0x2002);
  auto& r = std::get<ovx_check_media_file_format_resp_st>(m->payload);
  r.result = supported;
  // Frame rate, picture size and bit rate are always marked as present. The codec gets its bit
  // 0x20 only when one is given, so codec 0 means an answer that names no codec, not an answer
  // with the value 0.
  r.bit_mask = 0x02 | 0x04 | 0x08;
  r.value_02 = frame_rate;
  r.picture = {144, 176};
  r.value_08 = bit_rate;
  if (codec != 0) {
    r.bit_mask |= 0x20;
    r.value_20 = codec;
  }
  return m;
}

class ShareFlow : public CallFlow {
 protected:
  void PostReq(const vs_event_req_st& req) { Post(req); }
  // Reports a voice call whose party is a SIP address, where Ready's CallStatus leads to a query
  // for the number +4930123. The query line then ends in /3 for this address and in /5 for the
  // number.
  void CallStatusSip(uint16_t status, const char* address) {
    vs_cs_call_status_st st;
    st.header = {VS_GSMINTF_VS_CS_CALL_STATUS_REQ, sizeof(st), 1, VS_MODULE_GUI, VS_MODULE_CORE};
    st.bit_mask = 1;
    st.cs_call_status = status;
    vs_set_text(st.remote_sip_address, address);
    Post(st);
  }
  // Registered, a voice call with "+4930123" up and its capability known (H.263): ready.
  void Ready() {
    Register();
    // The script has to be in place before the call status below, because that status makes the
    // core send the query at once. The scripted answer is what brings the capability event and the
    // ready state.
    engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
      return Answers(OptionsResp(1, 200, 0, true, true, "H263-2000"));
    });
    CallStatus(1);
    Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 1 msg=0 cap=1"});
    // A failed ASSERT in a helper returns from the helper only, so the calling test runs on and
    // later steps can fail as a consequence. The first failure reported is the one to look at.
    ASSERT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  }
  // From ready: an incoming share of the voice call's party, offered to the user.
  void Invited() {
    // The default caller is the party of the voice call, so the core offers the share. The bridge
    // hears of the offer before the engine is told that the user is being alerted.
    engine_.Send(*IncomingInd({}));
    Expect({"bridge<- EVENT 7 msg=12", "engine<- 40 call=112"});
    ASSERT_EQ(CallState(), vs_call_state::VS_CALL_INVITED);
  }
  // From invited: the user accepts and the engine confirms the connection.
  void ConnectedIncoming() {
    PostEvent(8);
    Expect({"engine<- 1019 call=112", "engine<- 43 call=112 streams=1"});
    // The core counts as connected as soon as it has sent its acceptance. The bridge gets its
    // event 13 only after the engine's response below, together with the device and statistics
    // requests.
    ASSERT_EQ(CallState(), vs_call_state::VS_CALL_CONNECTED);
    engine_.Send(*Make(OVX_CONNECT_RESP, kIncomingId));
    // An incoming share asks for devices=4 and reports side=1. Shares started here show side=0,
    // with devices=12 for a live one and devices=4 for a clip.
    Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=112 devices=4",
            "engine<- 1066 call=112 side=1"});
  }
  // Gives the core's own state and not a copy, so a test can change the configuration between two
  // messages. The call pointer in it is null in idle, so check the state before reading through
  // it.
  vs_core_state_st& St() { return *vs_core_state(core_); }
};

// Looks into the alert and the acceptance themselves, since the transcript lines show only a few
// of their fields.
TEST_F(ShareFlow, AnIncomingShareIsOfferedAcceptedAndConnected) {
  Ready();
  Invited();
  auto alerted = engine_.Requests(OVX_LOCAL_USER_ALERTED_REQ);
  ASSERT_EQ(alerted.size(), 1u);
  const auto& a = std::get<ovx_local_user_alerted_req_st>(alerted[0]->payload);
  ASSERT_EQ(a.headers.headers.size(), 1u);
  EXPECT_EQ(a.headers.headers[0].name.text, "User-Agent");
  EXPECT_EQ(a.headers.headers[0].value.text, "ZYL_IMS_UE");
  ASSERT_EQ(a.tags.tags.size(), 1u);
  EXPECT_EQ(a.tags.tags[0].value.text, "+g.3gpp.cs-voice");
  EXPECT_FALSE(a.bit_mask & 0x1000000);
  ConnectedIncoming();
  auto connects = engine_.Requests(OVX_CONNECT_REQ);
  ASSERT_EQ(connects.size(), 1u);
  const auto& c = std::get<ovx_connect_req_st>(connects[0]->payload);
  EXPECT_TRUE(c.bit_mask & 0x20000000);
  ASSERT_EQ(c.streams.streams.size(), 1u);
  const auto& stream = c.streams.streams[0];
  EXPECT_EQ(stream.stream_type, OVX_STREAM_TYPE_VIDEO);
  // Compared for equality and not just for the one bit, so a codec list or a direction marked as
  // present would fail here. The stream is described by its two attribute lines alone.
  EXPECT_EQ(stream.bit_mask, OVX_CAPAB_ATTRIBS);
  EXPECT_TRUE(stream.codecs.codecs.empty());
  ASSERT_EQ(stream.attribs.lines.size(), 2u);
  EXPECT_EQ(stream.attribs.lines[0].text, "type:videolive");
  EXPECT_EQ(stream.attribs.lines[1].text, "application:com.gsma.rts");
}

// Both refusals lead back to ready, but the reason tells them apart: 20 when the user declines, 40
// when the core cannot show the video. The second one also sends an error to the bridge, between
// stopping the alert and rejecting the share.
TEST_F(ShareFlow, TheUsersRejectIsReasonTwentyAndAMissingWindowReasonForty) {
  Ready();
  Invited();
  PostEvent(9);
  Expect({"engine<- 1019 call=112", "engine<- 41 call=112 reason=20"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  // The share's id is dropped with the reject while the voice call's record stays. The next
  // Invited can therefore use the same 112 again.
  EXPECT_EQ(St().call->engine_call_id, OVX_NO_CALL_ID);
  // Without a window for the remote video an acceptance becomes a reject.
  St().config.display.window = 0;
  Invited();
  PostEvent(8);
  Expect({"engine<- 1019 call=112", "bridge<- ERROR 61/0", "engine<- 41 call=112 reason=40"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
}

// `in` is the offer as the engine sends it, `strict` goes into the strict_direction setting, and
// `offered` chooses which set of expectations the test checks.
struct CallerCase {
  const char* name;
  Incoming in;
  uint8_t strict;
  bool offered;
};

class CallerMatch : public ShareFlow, public ::testing::WithParamInterface<CallerCase> {};

// The voice call's party is "bob@ims.example" (a SIP address).
TEST_P(CallerMatch, OnlyTheVoiceCallsPartyIsOffered) {
  const CallerCase& c = GetParam();
  Register();
  engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
    return Answers(OptionsResp(1, 200, 0, true, true, "H263-2000"));
  });
  CallStatusSip(1, "bob@ims.example");
  Expect({"engine<- 47 call=8193 to=bob@ims.example/3", "bridge<- EVENT 1 msg=0 cap=1"});
  // Set after the capability exchange and before the offer, so the setting is in force when the
  // core judges the stream's direction.
  St().config.strict_direction = c.strict;
  engine_.Send(*IncomingInd(c.in));
  if (c.offered) {
    Expect({"bridge<- EVENT 7 msg=12", "engine<- 40 call=112"});
    EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITED);
  } else {
    Expect({"engine<- 41 call=112 reason=40"});
    EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
    EXPECT_EQ(St().call->engine_call_id, OVX_NO_CALL_ID);
    // This mark lets the core tell the engine's answer to its own reject from the end of a share.
    // Without it the response sent next would reach the bridge as a share end.
    EXPECT_EQ(St().call_values.reject_in_progress, 1);
    // The engine's answer to the reject is no share end for the bridge.
    engine_.Send(*Make(OVX_REMOTE_USER_TERMINATE_CALL_RESP, kIncomingId));
    // Silence leaves no line to wait for, so the test gives the core 40 ms of real time and then
    // looks for an empty transcript.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_TRUE(TheTranscript().Lines().empty()) << Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CallerMatch,
    ::testing::Values(
        CallerCase{"same", {"<sip:bob@ims.example>;tag=1"}, 0, true},
        CallerCase{"domain_in_any_case", {"<sip:bob@IMS.Example>"}, 0, true},
        CallerCase{"other_domain", {"<sip:bob@evil.example>"}, 0, false},
        CallerCase{"other_user", {"<sip:bobby@ims.example>"}, 0, false},
        CallerCase{"other_type", {"<tel:bob@ims.example>"}, 0, false},
        CallerCase{"anonymous_with_privacy_id",
                   {"<sip:anonymous@anonymous.invalid>", " id "}, 0, false},
        CallerCase{"anonymous", {"<sip:anonymous@anonymous.invalid>"}, 0, false},
        CallerCase{"unreadable_from", {"bob"}, 0, false},
        CallerCase{"no_from", {nullptr}, 0, false},
        CallerCase{"strict_send_only", {"<sip:bob@ims.example>", nullptr, nullptr, nullptr, true},
                   1, true},
        CallerCase{"strict_not_send_only", {"<sip:bob@ims.example>"}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Tight coupling ties a share to a voice call, so with none up the offer is refused with reason
// 40. With the setting at 0 the same offer goes to the user and names its caller, as there is no
// voice call to tell the user who it is.
TEST_F(ShareFlow, InIdleAShareWithoutAVoiceCallIsOfferedOnlyWithoutTightCoupling) {
  Register();
  // Tight coupling: refused, and the engine's answer to that is no share end.
  engine_.Send(*IncomingInd({}));
  Expect({"engine<- 41 call=112 reason=40"});
  EXPECT_EQ(St().call, nullptr);
  engine_.Send(*Make(OVX_REMOTE_USER_TERMINATE_CALL_RESP, kIncomingId));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(TheTranscript().Lines().empty()) << Dump();
  // Without it the offer names the calling party the engine gave.
  St().config.vs_cs_tight_coupling = 0;
  Incoming in;
  // The From header still holds the default number, so the caller in the expected line shows that
  // the calling-party field was used.
  in.calling_party = "carol@ims.example";
  in.calling_name = "Carol";
  engine_.Send(*IncomingInd(in));
  Expect({"bridge<- EVENT 7 msg=12 caller=carol@ims.example/3 name=Carol",
          "engine<- 40 call=112"});
  ConnectedIncoming();
  // With strict direction an offer that is not send-only is refused, not left unanswered.
  PostEvent(6);
  // Ending the share from idle leaves no voice call to go back to, so the call record is released
  // and not just its engine id.
  Expect({"engine<- 41 call=112 reason=1"});
  EXPECT_EQ(St().call, nullptr);
  St().config.strict_direction = 1;
  // The id 0x71 shows as 113, which keeps this offer apart from the share that has just ended.
  engine_.Send(*IncomingInd(in, 0x71));
  Expect({"engine<- 41 call=113 reason=40"});
  EXPECT_EQ(St().call, nullptr);
}

// No OPTIONS script is set here, so the engine stays silent until the test sends the answer by
// hand. That holds the query open and shows that the offer does not wait for it.
TEST_F(ShareFlow, InIdleWithADeferredQueryTheSamePartyIsQueriedAndOffered) {
  Register();
  CallStatus(1, 1);  // incoming voice call: the query waits
  engine_.Send(*IncomingInd({}));
  Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 7 msg=12",
          "engine<- 40 call=112"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITED);
  // The incoming share has triggered the waiting query, so the mark must be gone or the query
  // could be sent a second time.
  EXPECT_EQ(St().call->deferred_query, 0);
  // The late answer is reported while the offer is open.
  engine_.Send(*OptionsResp(1, 200, 0, true, true, "H263-2000"));
  // The answer updates the capability only. It must not move the state to ready, because the user
  // has not yet decided on the offer.
  Expect({"bridge<- EVENT 1 msg=0 cap=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITED);
  // The user refuses it: reason 20, back to ready.
  PostEvent(9);
  Expect({"engine<- 1019 call=112", "engine<- 41 call=112 reason=20"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
}

// Without a script the query stays unanswered, which keeps the core in the querying state for both
// offers. Refusing the stranger must not disturb the query or leave its id behind, and the next
// offer from the right party, 0x72 or 114, still gets through.
TEST_F(ShareFlow, WhileTheQueryRunsTheSamePartyIsOfferedAndAnotherRefused) {
  Register();
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5"});
  Incoming other;
  other.from = "<tel:+4930999>";
  engine_.Send(*IncomingInd(other));
  Expect({"engine<- 41 call=112 reason=40"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_OPTIONS_SENT);
  EXPECT_EQ(St().call->engine_call_id, OVX_NO_CALL_ID);
  engine_.Send(*IncomingInd({}, 0x72));
  Expect({"bridge<- EVENT 7 msg=12", "engine<- 40 call=114"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITED);
}

// The caller is the right party, so the refusal carries the busy reason 20 and not the 40 used for
// a caller that does not match. The hold takes the capability away (cap=8) but leaves the state at
// ready.
TEST_F(ShareFlow, InReadyAVoiceCallOnHoldRefusesAsBusy) {
  Ready();
  CallStatus(4);
  Expect({"bridge<- EVENT 1 msg=0 cap=8"});
  engine_.Send(*IncomingInd({}));
  Expect({"engine<- 41 call=112 reason=20"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
}

struct ControlCase {
  vs_event_req_st req;
  std::vector<std::string> lines;
};

// Sets the presence bit and, for bits 8, 0x10 and 0x20, the field that belongs to it. With another
// bit the value is dropped, so a new optional field needs its own line here.
vs_event_req_st With(vs_event_req_st req, uint32_t bit, uint8_t value) {
  req.bit_mask |= bit;
  if (bit == 8) req.camera_source = value;
  if (bit == 0x10) req.zoom_level = value;
  if (bit == 0x20) req.brightness_level = value;
  return req;
}

TEST_F(ShareFlow, MediaControlOfAConnectedShareSendsItsRequestOrReportsItsError) {
  Ready();
  Invited();
  ConnectedIncoming();
  // The cases run in order on one share and later ones depend on earlier ones. Zoom 3 and
  // brightness 4 are set first and read back by events 41 and 42; the event 39 without a value in
  // between sends 0/0 but leaves the stored 3 alone. Source 2 gives devices=24 and then source 1
  // gives 40, so source 1 is the one left at the end. Insert new cases with that in mind.
  const std::vector<ControlCase> cases = {
      {Event(15), {"engine<- 1075 call=112 pause=1"}},
      {Event(16), {"engine<- 1075 call=112 pause=0"}},
      {Event(17), {"engine<- 1051 call=112 devices=12"}},
      {Event(18), {"engine<- 1051 call=112 devices=4"}},
      {Event(21), {"engine<- 1042 call=112 device=2"}},
      {Event(22), {"engine<- 1042 call=112 device=1"}},
      {Event(23), {"engine<- 1019 call=112"}},
      {Event(33), {"engine<- 1019 call=112"}},
      {WithFile(Event(25), "\\rec.3gp"), {"engine<- 1053 call=112 path=\\rec.3gp"}},
      {Event(25), {"bridge<- ERROR 44/0"}},
      {Event(26), {"engine<- 1061 call=112"}},
      {WithFile(Event(34), kClip), {std::string("engine<- 1037 call=112 file=") + kClip}},
      {Event(34), {"engine<- 1037 call=112"}},
      {Event(35), {"engine<- 1080 call=112"}},
      {Event(36), {"engine<- 1081 call=112"}},
      {With(Event(38), 8, 2), {"engine<- 1051 call=112 devices=24"}},
      {With(Event(38), 8, 1), {"engine<- 1051 call=112 devices=40"}},
      {With(Event(39), 0x10, 3), {"engine<- 1077 call=112 attrib=8/3"}},
      {Event(39), {"engine<- 1077 call=112 attrib=0/0"}},
      {With(Event(40), 0x20, 4), {"engine<- 1077 call=112 attrib=1/4"}},
      {Event(41), {"bridge<- EVENT 44 msg=0 zoom=3"}},
      {Event(42), {"bridge<- EVENT 45 msg=0 brightness=4"}},
  };
  for (const auto& c : cases) {
    // Adds the event number to a failure message, since the loop would otherwise report the same
    // line for all cases.
    SCOPED_TRACE(c.req.event_triggered);
    PostReq(c.req);
    Expect(c.lines);
    EXPECT_EQ(CallState(), vs_call_state::VS_CALL_CONNECTED);
  }
  // Holds the value of the last camera case above, source 1, which shows that the choice is stored
  // as well as sent.
  EXPECT_EQ(vs_core_config(core_)->camera_source, 1);
}

TEST_F(ShareFlow, StatisticsRecordingAnswersAndTheDisplayWindowReachTheBridge) {
  Ready();
  Invited();
  ConnectedIncoming();
  PostEvent(31);
  Expect({"engine<- 1033 call=112 engine_id=1"});
  // The transcript prints each block as its presence bits and its first value, so sender=1:1000
  // means bits 1 and a first value of 1000.
  vs_get_stats_resp_st stats;
  stats.result = 1;
  stats.type = 2;
  stats.sender_presence = 1;
  stats.sender[0] = 1000;
  stats.receiver_presence = 3;
  stats.receiver[0] = 7;
  engine_.Send(*Raw(OVX_GET_STATS_RESP, stats));
  Expect({"bridge<- EVENT 32 msg=0 stats=2 sender=1:1000 receiver=3:7"});
  stats.type = 0;  // a sender report leaves the receiver block out
  engine_.Send(*Raw(OVX_GET_STATS_RESP, stats));
  Expect({"bridge<- EVENT 32 msg=0 stats=0 sender=1:1000 receiver=0:0"});
  // The record still holds 1000 and 7 here. The zeros in the expected line therefore come from the
  // core, which passes on no figures from a failed answer.
  stats.result = 0;
  engine_.Send(*Raw(OVX_GET_STATS_RESP, stats));
  Expect({"bridge<- EVENT 32 msg=0 stats=0 sender=0:0 receiver=0:0"});

  // Two causes lead to two different events, 502 to event 48 and 520 to event 29. The failed
  // recording answer sent afterwards gives the same event 29 as cause 520.
  for (const auto& [cause, line] : {std::pair<uint16_t, const char*>{502, "bridge<- EVENT 48 msg=49"},
                                    {520, "bridge<- EVENT 29 msg=30"}}) {
    engine_.Send(*Raw(OVX_MEDIA_RECORD_ERR_IND, vs_media_error_ind_st{cause}));
    Expect({line});
  }
  vs_media_record_resp_st record;
  engine_.Send(*Raw(VS_API_MEDIA_RECORD_RESP, record));
  Expect({"bridge<- EVENT 29 msg=30"});
  // Neither another recording cause nor a good recording answer is reported.
  engine_.Send(*Raw(OVX_MEDIA_RECORD_ERR_IND, vs_media_error_ind_st{7}));
  // No check follows these two messages directly. A line from either would turn up ahead of the
  // window event expected next and fail that check.
  record.result = 1;
  engine_.Send(*Raw(VS_API_MEDIA_RECORD_RESP, record));
  vs_connect_media_device_resp_st display;
  display.result = 1;
  display.presence = 1;
  display.window = 77;
  engine_.Send(*Raw(OVX_CONNECT_MEDIA_DEVICE_RESP, display));
  Expect({"bridge<- EVENT 47 msg=0 window=77"});
  // The window value 77 stays in the record, but with its presence bit cleared the bridge must not
  // be given it.
  display.presence = 0;
  engine_.Send(*Raw(OVX_CONNECT_MEDIA_DEVICE_RESP, display));
  Expect({"bridge<- EVENT 47 msg=0"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_CONNECTED);
}

// The core leaves the share as soon as it has asked the engine to end it, yet the bridge is told
// only when the engine confirms. The cause has to be remembered until then: 46 after media error
// 521, 36 after a failed display.
TEST_F(ShareFlow, MediaErrorsAndAFailedDisplayEndTheShare) {
  Ready();
  Invited();
  ConnectedIncoming();
  // Only cause 521 ends it; the engine's confirmation then names the media timeout.
  engine_.Send(*Raw(OVX_MM_ERROR_IND, vs_media_error_ind_st{520}));
  engine_.Send(*Raw(OVX_MM_ERROR_IND, vs_media_error_ind_st{521}));
  Expect({"engine<- 41 call=112 reason=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  engine_.Send(*Make(OVX_REMOTE_USER_TERMINATE_CALL_RESP, kIncomingId));
  Expect({"bridge<- EVENT 14 msg=46"});
  // The remembered cause is used up by the confirmation. Left standing, it would name the media
  // timeout for the next share's end as well.
  EXPECT_EQ(St().media_error, 0);
  // A display connection that failed ends the next one.
  Invited();
  ConnectedIncoming();
  vs_connect_media_device_resp_st display;
  display.error_cause = 9;
  engine_.Send(*Raw(OVX_CONNECT_MEDIA_DEVICE_RESP, display));
  Expect({"engine<- 41 call=112 reason=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  engine_.Send(*Make(OVX_REMOTE_USER_TERMINATE_CALL_RESP, kIncomingId));
  Expect({"bridge<- EVENT 14 msg=36"});
}

// Follows one id, 8194, through the format check, the call, the connection and the end of the
// clip. The state stays ready during the check, and only the pending mark shows that a share is on
// its way.
TEST_F(ShareFlow, AClipShareFromReadyIsCheckedSentPlayedAndEndsWithTheClip) {
  Ready();
  PostReq(WithFile(Event(30), kClip));
  Expect({std::string("engine<- 1083 call=8194 file=") + kClip});
  EXPECT_EQ(St().call_values.clip_check_pending, 1);
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  engine_.Send(*ClipResp(1, 1, 64, 15));
  Expect({"engine<- 1021 call=8194", std::string("engine<- 39 call=8194 clip=") + kClip});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITING);
  EXPECT_EQ(St().call_values.clip_check_pending, 0);
  // A share started here is confirmed by a connect indication, where an accepted incoming one gets
  // a connect response. Both bring the bridge the same event 13.
  engine_.Send(*Make(OVX_CONNECT_IND, 0x2002));
  Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=8194 devices=4",
          std::string("engine<- 1035 call=8194 path=") + kClip, "engine<- 1066 call=8194 side=0"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_CONNECTED);
  // The end of playback ends the share without any action by the user. The stored clip path is
  // cleared with it, so it cannot pass into a later share.
  engine_.Send(*Make(OVX_STOP_MEDIA_PLAY_IND, 0x2002));
  Expect({"engine<- 41 call=8194 reason=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  EXPECT_TRUE(St().call_values.clip_path.empty());
}

// `path_kept` tells whether the clip path is still stored after the answer. It stays while the
// share is being sent and is cleared on a refusal.
struct ClipCase {
  const char* name;
  uint8_t supported;
  uint16_t codec;
  uint16_t bit_rate;
  uint8_t frame_rate;
  std::vector<std::string> lines;
  bool path_kept;
};

class ClipCheck : public ShareFlow, public ::testing::WithParamInterface<ClipCase> {};

// The remote takes H.263 only; the limits are 5..128 kbit/s and 1..40 frames/s.
TEST_P(ClipCheck, TheFormatAnswerStartsTheShareOrRefusesTheClip) {
  const ClipCase& c = GetParam();
  Ready();
  PostReq(WithFile(Event(30), kClip));
  Expect({std::string("engine<- 1083 call=8194 file=") + kClip});
  engine_.Send(*ClipResp(c.supported, c.codec, c.bit_rate, c.frame_rate));
  Expect(c.lines);
  EXPECT_EQ(St().call_values.clip_check_pending, 0);
  EXPECT_EQ(St().call_values.clip_path.empty(), !c.path_kept);
}

// Defined ahead of the table that copies it, since objects in one source file are initialised in
// the order they are written.
const std::vector<std::string> kSent = {"engine<- 1021 call=8194",
                                        std::string("engine<- 39 call=8194 clip=") + kClip};
// A clip outside the limits gives three lines: the error, the check result and the end of the
// share. A format the engine does not support gives only the first two.
const std::vector<std::string> kOutOfLimits = {
    "bridge<- ERROR 52/40", "bridge<- EVENT 46 msg=40 supported=0", "bridge<- EVENT 14 msg=40"};

// Each limit is tried at its last accepted value and one step beyond: 128 and 129 kbit/s, 5 and 4
// kbit/s, 40 and 41 frames. A codec the remote lacks, or none named, stops the share with error
// 60/42 yet still reports supported=1, because the clip itself has passed the check.
INSTANTIATE_TEST_SUITE_P(
    Clips, ClipCheck,
    ::testing::Values(
        ClipCase{"upper_ends", 1, 1, 128, 40, kSent, true},
        ClipCase{"lower_ends", 1, 1, 5, 1, kSent, true},
        ClipCase{"bit_rate_129", 1, 1, 129, 40, kOutOfLimits, false},
        ClipCase{"bit_rate_4", 1, 1, 4, 10, kOutOfLimits, false},
        ClipCase{"frame_rate_41", 1, 1, 64, 41, kOutOfLimits, false},
        ClipCase{"not_supported",
                 0, 1, 64, 10, {"bridge<- ERROR 52/40", "bridge<- EVENT 46 msg=40 supported=0"},
                 false},
        ClipCase{"codec_the_remote_lacks",
                 1, 2, 64, 10, {"bridge<- ERROR 60/42", "bridge<- EVENT 46 msg=0 supported=1"},
                 false},
        ClipCase{"no_codec",
                 1, 0, 64, 10, {"bridge<- ERROR 60/42", "bridge<- EVENT 46 msg=0 supported=1"},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Event 43 asks about the clip without starting a share. The request therefore goes out under
// 8193, the id the query already used, and takes no new one, as the share started later with 8194
// shows.
TEST_F(ShareFlow, TheBridgesOwnClipCheckOnlyReportsTheFormat) {
  Ready();
  PostReq(WithFile(Event(43), kClip));
  Expect({std::string("engine<- 1083 call=8193 file=") + kClip});
  engine_.Send(*ClipResp(1, 1, 64, 10));
  Expect({"bridge<- EVENT 46 msg=0 supported=1"});
  engine_.Send(*ClipResp(1, 2, 64, 10));
  Expect({"bridge<- ERROR 60/42", "bridge<- EVENT 46 msg=0 supported=1"});
  engine_.Send(*ClipResp(1, 1, 200, 10));
  Expect({"bridge<- ERROR 52/40", "bridge<- EVENT 46 msg=0 supported=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  // Outside ready the limits alone decide.
  PostEvent(3);
  Expect({"engine<- 1021 call=8194", "engine<- 39 call=8194"});
  // Codec 2 brought error 60/42 in ready a few steps before. While a share is being set up the
  // remote's codecs are not compared, so the same answer passes.
  engine_.Send(*ClipResp(1, 2, 64, 10));
  Expect({"bridge<- EVENT 46 msg=0 supported=1"});
  engine_.Send(*ClipResp(1, 1, 64, 50));
  Expect({"bridge<- ERROR 52/40", "bridge<- EVENT 46 msg=40 supported=0"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITING);
}

// With no voice call there has been no query, so the remote's codecs are unknown and the clip goes
// straight out. For the same reason the call gets the first id, 8193.
TEST_F(ShareFlow, AClipShareFromIdleIsSentWithoutACheck) {
  Register();
  St().config.vs_cs_tight_coupling = 0;
  vs_event_req_st req = WithFile(Event(30), kClip);
  // Or-ed onto the file bit set by WithFile, so both the address and the file name count as
  // present.
  req.bit_mask |= 1;
  vs_set_text(req.remote_user_sip_address, "bob@ims.example");
  req.address_type = 3;
  PostReq(req);
  Expect({"engine<- 1021 call=8193", std::string("engine<- 39 call=8193 clip=") + kClip});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITING);
  auto calls = engine_.Requests(OVX_CREATE_CALL_REQ);
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = std::get<ovx_create_call_req_st>(calls[0]->payload);
  EXPECT_EQ(call.called_party.address.text, "bob@ims.example");
  EXPECT_EQ(call.called_party.address_type, 3);
  // Cancelled before it connects: the clip path goes with it.
  PostEvent(5);
  Expect({"engine<- 41 call=8193 reason=1"});
  EXPECT_EQ(St().call, nullptr);
  EXPECT_TRUE(St().call_values.clip_path.empty());
}

// The recording path travels with the request but is kept in the call until the connection is up,
// and only then does the engine get the recording request.
TEST_F(ShareFlow, ALiveShareWithRecordingRecordsOnceConnected) {
  Ready();
  PostReq(WithFile(Event(4), "\\rec.3gp"));
  Expect({"engine<- 1021 call=8194", "engine<- 39 call=8194"});
  engine_.Send(*Make(OVX_CONNECT_IND, 0x2002));
  Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=8194 devices=12",
          "engine<- 1053 call=8194 path=\\rec.3gp", "engine<- 1066 call=8194 side=0"});
  // The path is cleared once used. Otherwise the second share below, which names no file, could
  // pick up the old one instead of the default.
  EXPECT_TRUE(St().call->recording_path.empty());
  // Without a file name of its own a recording goes to the default file.
  PostEvent(6);
  Expect({"engine<- 41 call=8194 reason=1"});
  PostEvent(4);
  Expect({"engine<- 1021 call=8195", "engine<- 39 call=8195"});
  // The id 0x2003 is 8195, the one the second share was given. The confirmation has to follow the
  // core's counter.
  engine_.Send(*Make(OVX_CONNECT_IND, 0x2003));
  Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=8195 devices=12",
          "engine<- 1053 call=8195 path=\\My Documents\\test.3GP",
          "engine<- 1066 call=8195 side=0"});
}

// Compare the same event in a connected share, where the line carries call=112. Here the line has
// no call part, as no share is there to apply it to.
TEST_F(ShareFlow, ACameraSourceChangeOutsideAShareGoesOutWithoutACallId) {
  Ready();
  PostReq(With(Event(38), 8, 2));
  Expect({"engine<- 1051 devices=24"});
  PostEvent(15);  // other media control is not for this state
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(TheTranscript().Lines().empty()) << Dump();
}

// The codec information goes out under the share's id 112, and the engine is told before the
// bridge gets its answer.
TEST_F(ShareFlow, AProfileChangeDuringAShareSendsTheSharesCodecs) {
  Ready();
  Invited();
  ConnectedIncoming();
  PostProfile(BridgeProfile(5, 32));
  Expect({"engine<- 1001 call=112 H263-2000/1", "bridge<- CONF_PROFILE_RESP 1"});
  // Earlier setup may have sent codec information too, so the check reads the last request. The
  // emptiness check must come first, because back() needs at least one element.
  auto infos = engine_.Requests(OVX_CFG_CODEC_INFO_REQ);
  ASSERT_FALSE(infos.empty());
  const auto& info = std::get<ovx_cfg_codec_info_req_st>(infos.back()->payload);
  ASSERT_EQ(info.entries.size(), 1u);
  EXPECT_EQ(info.entries[0].video.value_01, 8);
  EXPECT_EQ(info.entries[0].video.value_10, 40);
  EXPECT_EQ(info.entries[0].video.value_08, 5);
}

// States the test can be brought to before its one input. The expected state afterwards is given
// separately as a vs_call_state.
enum class Start { kQuerying, kReady, kInviting, kConnected, kInvited };
enum class Input {
  kVoiceUp, kVoiceReleased, kHold, kMultiparty, kTerminateInd, kIncoming, kModify,
  kRemoteOptions, kLateAnswer, kCameraSource, kNetworkUp, kNetworkDown, kCheckClip, kRefresh
};

struct CellCase {
  const char* name;
  Start start;
  Input input;
  std::vector<std::string> lines;
  vs_call_state state;
};

class Cell : public ShareFlow, public ::testing::WithParamInterface<CellCase> {
 protected:
  // Builds each state from the one before it. The querying state must be reached without Ready,
  // whose script would answer the query and move the core on. Inviting and connected use a share
  // started here with id 8194, while invited uses the engine's 112, which is why the expected ids
  // differ between the cases.
  void Reach(Start start) {
    if (start == Start::kQuerying) {
      Register();
      CallStatus(1);
      Expect({"engine<- 47 call=8193 to=+4930123/5"});
      return;
    }
    Ready();
    if (start == Start::kInvited) {
      Invited();
    } else if (start != Start::kReady) {
      PostEvent(3);
      Expect({"engine<- 1021 call=8194", "engine<- 39 call=8194"});
      if (start == Start::kConnected) {
        engine_.Send(*Make(OVX_CONNECT_IND, 0x2002));
        Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=8194 devices=12",
                "engine<- 1066 call=8194 side=0"});
      }
    }
  }
  // Turns an input into the message that causes it, the same in each state, so the differences in
  // the expected lines come from the state alone.
  void Apply(Input input) {
    switch (input) {
      case Input::kVoiceUp: CallStatus(1); break;
      case Input::kVoiceReleased: CallStatus(3); break;
      case Input::kHold: CallStatus(4); break;
      case Input::kMultiparty: CallStatus(5); break;
      case Input::kTerminateInd: {
        // Always sent with 112, also when the share runs under 8194. The expected answer still
        // names the share's own id, for example 42 with call=8194.
        auto ind = Make(OVX_TERMINATE_CALL_IND, kIncomingId);
        std::get<ovx_terminate_call_ind_st>(ind->payload).reason = 17;
        engine_.Send(*ind);
        break;
      }
      // The id 0x75, or 117, differs from an open offer's 112, so the refusal can be seen to go to
      // the newcomer and not to the share already there.
      case Input::kIncoming: engine_.Send(*IncomingInd({}, 0x75)); break;
      case Input::kModify: engine_.Send(*Make(OVX_INCOMING_CALL_MODIFY_IND, kIncomingId)); break;
      case Input::kRemoteOptions: engine_.Send(*Make(OVX_INC_OPTIONS_IND, 0x77)); break;
      case Input::kLateAnswer:
        engine_.Send(*OptionsResp(1, 200, 0, true, false, "H263-2000"));
        break;
      case Input::kCameraSource: PostReq(Event(38)); break;
      case Input::kNetworkUp:
      case Input::kNetworkDown: {
        auto ind = Make(OVX_EVENT_INDICATION);
        std::get<ovx_event_indication_st>(ind->payload).value = input == Input::kNetworkUp ? 1 : 8;
        engine_.Send(*ind);
        break;
      }
      case Input::kCheckClip: PostReq(WithFile(Event(43), kClip)); break;
      case Input::kRefresh: PostEvent(2); break;
    }
  }
};

// One input per cell of the machine that the other flows leave out, from the state it needs.
TEST_P(Cell, TheCellsHandlerAnswersAsItsStateAsks) {
  const CellCase& c = GetParam();
  // Needed only for the refresh case, and set before Reach so that it applies from registration
  // on.
  if (c.input == Input::kRefresh) vs_core_state(core_)->config.parallel_options = 1;
  Reach(c.start);
  if (c.input == Input::kRefresh) {
    // Replaces the answer that Ready installed with one that sends nothing. With the old one in
    // place the refreshed query would be answered at once and the core would be back in ready
    // before the state is checked.
    engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) { return Answers(); });
  }
  Apply(c.input);
  Expect(c.lines);
  EXPECT_EQ(CallState(), c.state);
}

constexpr auto kIdle = vs_call_state::VS_CALL_IDLE;
constexpr auto kQuery = vs_call_state::VS_CALL_OPTIONS_SENT;
constexpr auto kReadyState = vs_call_state::VS_CALL_READY;
constexpr auto kInvitingState = vs_call_state::VS_CALL_INVITING;
constexpr auto kConnectedState = vs_call_state::VS_CALL_CONNECTED;
constexpr auto kInvitedState = vs_call_state::VS_CALL_INVITED;

// A new voice call ends the share, resets the capability to 8 and starts a fresh query, which
// Ready's script answers, so the case ends in ready. That query is 8195 after a share started here
// but 8194 after an incoming one, which takes no id from the core's counter. Ending a started
// share gives reason 1, dropping an open offer 40, and a second incoming share gets 20. The order
// of lines is part of each case.
INSTANTIATE_TEST_SUITE_P(
    Cells, Cell,
    ::testing::Values(
        CellCase{"query_voice_released", Start::kQuerying, Input::kVoiceReleased,
                 {"bridge<- EVENT 1 msg=0 cap=8"}, kIdle},
        CellCase{"ready_refresh", Start::kReady, Input::kRefresh,
                 {"engine<- 47 call=8193 to=+4930123/5"}, kQuery},
        CellCase{"ready_multiparty", Start::kReady, Input::kMultiparty,
                 {"bridge<- EVENT 1 msg=0 cap=8"}, kReadyState},
        CellCase{"inviting_voice_up", Start::kInviting, Input::kVoiceUp,
                 {"engine<- 41 call=8194 reason=1", "bridge<- EVENT 1 msg=0 cap=8",
                  "engine<- 47 call=8195 to=+4930123/5",
                  "bridge<- EVENT 1 msg=0 cap=1"},
                 kReadyState},
        CellCase{"inviting_voice_released", Start::kInviting, Input::kVoiceReleased,
                 {"engine<- 41 call=8194 reason=1", "bridge<- EVENT 11 msg=11",
                  "bridge<- EVENT 1 msg=0 cap=8"},
                 kIdle},
        CellCase{"inviting_hold", Start::kInviting, Input::kHold,
                 {"bridge<- EVENT 1 msg=0 cap=8", "engine<- 41 call=8194 reason=1"}, kReadyState},
        CellCase{"inviting_multiparty", Start::kInviting, Input::kMultiparty,
                 {"bridge<- EVENT 1 msg=0 cap=8", "engine<- 41 call=8194 reason=1"}, kReadyState},
        CellCase{"inviting_remote_end", Start::kInviting, Input::kTerminateInd,
                 {"engine<- 42 call=8194", "bridge<- EVENT 10 msg=10"}, kReadyState},
        CellCase{"inviting_incoming", Start::kInviting, Input::kIncoming,
                 {"engine<- 41 call=117 reason=20"}, kInvitingState},
        CellCase{"inviting_modify", Start::kInviting, Input::kModify, {"engine<- 56 call=8194"},
                 kInvitingState},
        CellCase{"inviting_remote_options", Start::kInviting, Input::kRemoteOptions,
                 {"engine<- 96 call=119 result=1 tags=1"}, kInvitingState},
        CellCase{"inviting_camera_source", Start::kInviting, Input::kCameraSource,
                 {"engine<- 1051 devices=8"}, kInvitingState},
        CellCase{"connected_voice_up", Start::kConnected, Input::kVoiceUp,
                 {"engine<- 41 call=8194 reason=1", "bridge<- EVENT 1 msg=0 cap=8",
                  "engine<- 47 call=8195 to=+4930123/5",
                  "bridge<- EVENT 1 msg=0 cap=1"},
                 kReadyState},
        CellCase{"connected_voice_released", Start::kConnected, Input::kVoiceReleased,
                 {"engine<- 41 call=8194 reason=1", "bridge<- EVENT 11 msg=11",
                  "bridge<- EVENT 1 msg=0 cap=8"},
                 kIdle},
        CellCase{"connected_hold", Start::kConnected, Input::kHold,
                 {"bridge<- EVENT 1 msg=0 cap=8", "engine<- 41 call=8194 reason=1"}, kReadyState},
        CellCase{"connected_multiparty", Start::kConnected, Input::kMultiparty,
                 {"bridge<- EVENT 1 msg=0 cap=8", "engine<- 41 call=8194 reason=1"}, kReadyState},
        CellCase{"connected_known_capability_answer", Start::kConnected, Input::kLateAnswer, {},
                 kConnectedState},
        CellCase{"connected_modify", Start::kConnected, Input::kModify, {"engine<- 56 call=8194"},
                 kConnectedState},
        CellCase{"connected_remote_options", Start::kConnected, Input::kRemoteOptions,
                 {"engine<- 96 call=119 result=1 tags=1"}, kConnectedState},
        CellCase{"connected_check_clip", Start::kConnected, Input::kCheckClip,
                 {std::string("engine<- 1083 call=8194 file=") + kClip}, kConnectedState},
        CellCase{"invited_voice_up", Start::kInvited, Input::kVoiceUp,
                 {"engine<- 41 call=112 reason=40", "bridge<- EVENT 1 msg=0 cap=8",
                  "engine<- 47 call=8194 to=+4930123/5",
                  "bridge<- EVENT 1 msg=0 cap=1"},
                 kReadyState},
        CellCase{"invited_voice_released", Start::kInvited, Input::kVoiceReleased,
                 {"engine<- 41 call=112 reason=40", "bridge<- EVENT 11 msg=11",
                  "bridge<- EVENT 1 msg=0 cap=8"},
                 kIdle},
        CellCase{"invited_hold", Start::kInvited, Input::kHold,
                 {"engine<- 41 call=112 reason=40"}, kReadyState},
        CellCase{"invited_multiparty", Start::kInvited, Input::kMultiparty,
                 {"engine<- 41 call=112 reason=40", "bridge<- EVENT 1 msg=0 cap=8"}, kReadyState},
        CellCase{"invited_remote_end", Start::kInvited, Input::kTerminateInd,
                 {"engine<- 42 call=112", "bridge<- EVENT 10 msg=10"}, kReadyState},
        CellCase{"invited_incoming", Start::kInvited, Input::kIncoming,
                 {"engine<- 41 call=117 reason=20"}, kInvitedState},
        CellCase{"invited_modify", Start::kInvited, Input::kModify, {"engine<- 56 call=112"},
                 kInvitedState},
        CellCase{"invited_remote_options", Start::kInvited, Input::kRemoteOptions,
                 {"engine<- 96 call=119 result=1 tags=1"}, kInvitedState},
        CellCase{"invited_camera_source", Start::kInvited, Input::kCameraSource,
                 {"engine<- 1051 devices=8"}, kInvitedState},
        CellCase{"invited_network_up", Start::kInvited, Input::kNetworkUp,
                 {"bridge<- EVENT 19 msg=0 nw=2", "bridge<- EVENT 20 msg=4 state=2"},
                 kInvitedState},
        CellCase{"invited_network_down", Start::kInvited, Input::kNetworkDown,
                 {"bridge<- EVENT 19 msg=0 nw=5", "engine<- 41 call=112 reason=40",
                  "bridge<- EVENT 20 msg=45 state=3"},
                 kReadyState}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareFlow, AVoiceCallReleasedWhileItsQueryWaitsResetsTheCapability) {
  Register();
  CallStatus(1, 1);
  // A deferred query sends nothing that could be waited for, so the pause lets the core take in
  // the call status. The check below confirms that it has made its call record.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_NE(St().call, nullptr);
  CallStatus(3);
  // The capability is reset although no query was ever sent, so the bridge is told the same as
  // after any released voice call.
  Expect({"bridge<- EVENT 1 msg=0 cap=8"});
  EXPECT_EQ(St().call, nullptr);
  EXPECT_EQ(St().cs_call.present, 0);
}

// Retry 1 and interval 200 are replaced by 5 and 3000, while 2 and 201 go out as they are. Values
// too small are thus raised to a default and not just to the lowest accepted value.
TEST_F(ShareFlow, StatisticsRequestsCarryTheirRetryAndIntervalFloors) {
  Ready();
  Invited();
  ConnectedIncoming();
  struct Case {
    uint8_t retry;
    uint32_t interval;
    uint8_t sent_retry;
    uint32_t sent_interval;
  };
  for (const Case& c : {Case{1, 200, 5, 3000}, Case{2, 201, 2, 201}, Case{0, 0, 5, 3000}}) {
    St().config.num_retry = c.retry;
    St().config.time_interval = c.interval;
    // A repeated connect response makes the core send its connection messages again, so each pass
    // gets a new statistics request without setting up another share.
    engine_.Send(*Make(OVX_CONNECT_RESP, kIncomingId));
    Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=112 devices=4",
            "engine<- 1066 call=112 side=1"});
    // Requests from earlier passes are still in the list, so the last one belongs to the settings
    // of this pass.
    const auto requests = engine_.Requests(OVX_SEND_STATS_REQ);
    const auto& bytes = std::get<ovx_raw_payload_st>(requests.back()->payload).bytes;
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], c.sent_retry);
    uint32_t interval = 0;
    // The interval takes the last four of the eight bytes. It is copied out because a byte buffer
    // gives no promise of alignment for a direct 32-bit read.
    std::memcpy(&interval, bytes.data() + 4, 4);
    EXPECT_EQ(interval, c.sent_interval);
  }
}

}  // namespace

