/*
 * Checks the bridge (VSB) from both of its sides with no core running: calls made on it are read
 * back as the request records that reach PortCapture, and records handed to OnVSBMsg or its
 * callback methods play the core's part. The Bridge fixture registers three callbacks that write
 * into one Calls record. A request is captured some time after the call that sent it, so a test
 * waits with WaitFor(n) before it reads Events() or As<T>(i). Queries that block for an answer run
 * on a second thread, while the test thread waits for the request and then feeds the answer in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/testing/testing.h"
#include "share/client/core/config.h"
#include "share/client/engine/src/bridge.h"
#include "share/client/engine/tests/port_capture.h"

namespace share::engine {
namespace {

using namespace share::engine::testing;

// Keeps what the callbacks delivered, in order of arrival. The mutex is held by each callback and
// by the tests that read a list, so a callback may come from a thread other than the test's.
struct Calls {
  std::mutex mutex;
  std::vector<uint32_t> messages, errors, capabilities;
};
// The context is the Calls object given at registration, which lets a plain function reach the
// fixture's lists without a global.
int OnMessage(void* context, uint32_t id) {
  auto* calls = static_cast<Calls*>(context);
  std::lock_guard lock(calls->mutex);
  calls->messages.push_back(id);
  return 1;
}
int OnError(void* context, uint32_t code) {
  auto* calls = static_cast<Calls*>(context);
  std::lock_guard lock(calls->mutex);
  calls->errors.push_back(code);
  return 1;
}
int OnCapability(void* context, uint32_t status) {
  auto* calls = static_cast<Calls*>(context);
  std::lock_guard lock(calls->mutex);
  calls->capabilities.push_back(status);
  return 1;
}

// The presence mask tells the bridge which of event and msg_id to read, so a test can set an id,
// leave its bit out and expect it to be ignored. The header carries the full length because
// OnVSBMsg does not read a shorter record.
vs_event_ind_st EventInd(uint32_t presence, uint32_t event, uint32_t msg_id = 0) {
  vs_event_ind_st ind;
  ind.header.api_id = VS_VS_GUI_EVENT_IND;
  ind.header.length = sizeof ind;
  ind.presence = presence;
  ind.event = event;
  ind.msg_id = msg_id;
  return ind;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = std::make_unique<VSB>();
    bridge_->SetMessageCallback(&calls_, &OnMessage);
    bridge_->SetErrorCallback(&calls_, &OnError);
    bridge_->SetCapabilityCallback(&calls_, &OnCapability);
  }
  // The bridge goes first, while the capture it sends to and the Calls object its callbacks point
  // to still exist. The registry store is closed before device_ is destroyed with the fixture's
  // members.
  void TearDown() override {
    bridge_.reset();
    port_.reset();
    platform::reg::CloseStore();
  }
  // Declared first, so the test device exists before the capture is built and outlives the members
  // below.
  platform::testing::TestDevice device_;
  std::unique_ptr<PortCapture> port_ = std::make_unique<PortCapture>();
  std::unique_ptr<VSB> bridge_;
  Calls calls_;
};

// 35 is the request for on and 36 the one for off. Each repeated value is dropped, so four calls
// give 35, 36. A new bridge has sent nothing yet, so its first FALSE counts as a change and gives
// the third entry, 36.
TEST_F(Bridge, TheVideoSwitchSendsOnlyChanges) {
  EXPECT_EQ(bridge_->SetVideo(TRUE), kOk);
  EXPECT_EQ(bridge_->SetVideo(TRUE), kOk);
  EXPECT_EQ(bridge_->SetVideo(FALSE), kOk);
  EXPECT_EQ(bridge_->SetVideo(FALSE), kOk);
  VSB fresh;
  fresh.SetVideo(FALSE);
  ASSERT_TRUE(port_->WaitFor(3));
  EXPECT_EQ(port_->Events(), (std::vector<uint32_t>{35, 36, 36}));
  const auto request = port_->As<vs_event_req_st>(0);
  EXPECT_EQ(request.header.length, sizeof(vs_event_req_st));
  EXPECT_EQ(request.header.source_id, 2);
  EXPECT_EQ(request.header.destination_id, 10);
  EXPECT_EQ(request.header.version, 1);
  EXPECT_EQ(request.bit_mask, 0u);
}

// The registry is changed between the two starts on the same bridge, so its values must be read at
// each start and not kept from construction. Bit 1 of the mask marks the SIP name: the first start
// has 4 + 8, the second 1 + 4 + 8.
TEST_F(Bridge, ALiveStartCarriesTheSipNameOnlyWithoutTelUris) {
  const VSDisplayInfo display{10, 20, 176, 144, 3, 0x1234};
  bridge_->StartLive(&display);
  WriteDword(kClientKey, u"USE_TEL_URI", 0);
  WriteString(kClientKey, u"RemoteSIPUserName", u"bob@ims1");
  bridge_->StartLive(nullptr);
  ASSERT_TRUE(port_->WaitFor(2));
  const auto first = port_->As<vs_event_req_st>(0);
  EXPECT_EQ(first.event_triggered, 3u);
  EXPECT_EQ(first.bit_mask, 4u | 8u);
  EXPECT_EQ(first.remote_user_sip_address.length, 0);
  EXPECT_EQ(first.camera_source, 2);
  EXPECT_EQ(first.display.mask, 28);
  EXPECT_EQ(first.display.window, 0x1234u);
  // The display info is given as top, left, width, height, rotation code and window, so 10 is the
  // top and 20 the left.
  EXPECT_EQ(first.display.top, 10);
  EXPECT_EQ(first.display.left, 20);
  EXPECT_EQ(first.display.width, 176);
  EXPECT_EQ(first.display.height, 144);
  EXPECT_EQ(first.display.orientation, 1);  // rotation code 3 (90 degrees)
  const auto second = port_->As<vs_event_req_st>(1);
  EXPECT_EQ(second.bit_mask, 1u | 4u | 8u);
  EXPECT_STREQ(second.remote_user_sip_address.text, "bob@ims1");
  // The length counts the characters of the name without the terminating zero: "bob@ims1" gives 8.
  EXPECT_EQ(second.remote_user_sip_address.length, 8);
  EXPECT_EQ(second.address_type, 3);
  EXPECT_EQ(second.display.top, 10);  // the stored display info
}

// The first two values after the name go into SetCallStatus; the last three are expected in the
// request. Bit 2 of bit_mask says that a number is present, and the test uses it to choose which
// number check applies.
struct CallStatusCase {
  const char* name;
  uint32_t status;
  const char16_t* number;
  uint16_t cs_call_status;
  uint8_t incoming;
  uint32_t bit_mask;
};

class CallStatus : public Bridge, public ::testing::WithParamInterface<CallStatusCase> {};

TEST_P(CallStatus, EachVoiceCallStatusHasItsRequest) {
  const auto& c = GetParam();
  ASSERT_EQ(bridge_->SetCallStatus(c.status, c.number), kOk);
  ASSERT_TRUE(port_->WaitFor(1));
  const auto request = port_->As<vs_cs_call_status_st>(0);
  EXPECT_EQ(request.header.api_id, VS_GSMINTF_VS_CS_CALL_STATUS_REQ);
  EXPECT_EQ(request.cs_call_status, c.cs_call_status);
  EXPECT_EQ(request.is_inc_call, c.incoming);
  EXPECT_EQ(request.bit_mask, c.bit_mask);
  if (c.bit_mask & 2) {
    EXPECT_STREQ(request.remote_user_msisdn_num.text, "+4930123");
    EXPECT_EQ(request.remote_user_msisdn_num.length, 8);
  } else {
    EXPECT_EQ(request.remote_user_msisdn_num.length, 0);
  }
}

// The number travels with statuses 1, 2 and 3. Ended, conference, hold and the unknown status 9
// leave it out although the caller passed one, and status 2 with an empty number clears the bit
// too. Status 9 still produces a request, with call status 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CallStatus,
    ::testing::Values(CallStatusCase{"ended", 0, u"+4930123", 3, 0, 0},
                      CallStatusCase{"outgoing", 1, u"+4930123", 1, 0, 2},
                      CallStatusCase{"incoming", 2, u"+4930123", 1, 1, 2},
                      CallStatusCase{"incoming_without_number", 2, u"", 1, 1, 0},
                      CallStatusCase{"resumed", 3, u"+4930123", 2, 0, 2},
                      CallStatusCase{"conference", 4, u"+4930123", 5, 0, 0},
                      CallStatusCase{"hold", 5, u"+4930123", 4, 0, 0},
                      CallStatusCase{"other", 9, u"+4930123", 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Error 36 makes the bridge repeat a start by itself. The clip start 30 is followed by 30 and the
// live start 3 by 3. On the fresh bridge the recording start 4 is followed by 3, a live start.
// With three starts and three repeats the capture holds six requests.
TEST_F(Bridge, AnAddressErrorResendsTheLastKindOfStart) {
  vs_error_ind_st error;
  error.header.api_id = VS_VS_GUI_ERROR_IND;
  error.header.length = sizeof error;
  error.error_id = 36;
  bridge_->StartPrerecordVideo("\\My Documents\\clip.3gp", nullptr);
  bridge_->OnVSBMsg(&error, sizeof error);
  bridge_->StartLive(nullptr);
  bridge_->OnVSBMsg(&error, sizeof error);
  VSB fresh;
  fresh.SetErrorCallback(&calls_, &OnError);
  fresh.StartRecording(u"\\a.3gp", nullptr);
  fresh.OnVSBMsg(&error, sizeof error);
  ASSERT_TRUE(port_->WaitFor(6));
  EXPECT_EQ(port_->Events(), (std::vector<uint32_t>{30, 30, 3, 3, 4, 3}));
  const auto resent = port_->As<vs_event_req_st>(1);
  EXPECT_STREQ(resent.file_name, "\\My Documents\\clip.3gp");
  // The count covers both backslashes and the space but not the terminator: 1 + 12 + 1 + 8 = 22.
  EXPECT_EQ(resent.file_name_length, 22);
  EXPECT_EQ(resent.bit_mask & 2u, 2u);
  const auto recording = port_->As<vs_event_req_st>(4);
  EXPECT_STREQ(recording.file_name, "\\a.3gp");
}

// The path is refused whole and not cut to fit, since a shortened path would name a different
// file.
TEST_F(Bridge, AClipPathTooLongForItsFieldIsRefused) {
  const std::string path(300, 'a');
  EXPECT_EQ(bridge_->StartPrerecordVideo(path.c_str(), nullptr), kFail);
  EXPECT_EQ(port_->Count(), 0u);
}

// CheckVideoFormat blocks its caller until an answer or an error arrives, so it runs on its own
// thread and the answer is injected from the test thread. Waiting for the request first makes sure
// that a check is under way when the answer comes.
TEST_F(Bridge, AFormatCheckWakesOnItsAnswerOrOnAnUnsupportedError) {
  // Answered: supported, MPEG-4.
  auto check = std::async(std::launch::async, [&] {
    // Starting both outputs at 7, a value no result uses, shows whether the call really wrote
    // them.
    uint32_t supported = 7;
    uint8_t codec = 7;
    const HRESULT hr = bridge_->CheckVideoFormat(u"\\clip.mp4", &supported, &codec);
    return std::tuple{hr, supported, codec};
  });
  ASSERT_TRUE(port_->WaitFor(1));
  EXPECT_EQ(port_->Events(), std::vector<uint32_t>{43});
  EXPECT_STREQ(port_->As<vs_event_req_st>(0).file_name, "\\clip.mp4");
  auto answer = EventInd(VS_IND_EVENT, VS_EVENT_IS_VIDEO_FORMAT_SUPPORTED);
  answer.clip_supported = 1;
  answer.clip_presence = 32;
  // The core's clip codec 2 comes back to the caller as codec 0, so the two sides number codecs
  // differently.
  answer.clip_codec = 2;
  bridge_->OnVSBMsg(&answer, sizeof answer);
  auto [hr, supported, codec] = check.get();
  EXPECT_EQ(hr, kOk);
  EXPECT_EQ(supported, 1u);
  EXPECT_EQ(codec, 0);
  // Error 52 before any answer: not supported, and the error callback hears 3.
  check = std::async(std::launch::async, [&] {
    uint32_t supported2 = 7;
    uint8_t codec2 = 7;
    const HRESULT hr2 = bridge_->CheckVideoFormat(u"\\clip.avi", &supported2, &codec2);
    return std::tuple{hr2, supported2, codec2};
  });
  ASSERT_TRUE(port_->WaitFor(2));
  vs_error_ind_st error;
  error.header.api_id = VS_VS_GUI_ERROR_IND;
  error.header.length = sizeof error;
  error.error_id = 52;
  bridge_->OnVSBMsg(&error, sizeof error);
  // The codec is left unchecked here: after a failure just the supported flag is expected to have
  // a meaning.
  std::tie(hr, supported, codec) = check.get();
  EXPECT_EQ(hr, kFail);
  EXPECT_EQ(supported, 0u);
  std::lock_guard lock(calls_.mutex);
  EXPECT_EQ(calls_.errors, std::vector<uint32_t>{3});
}

TEST_F(Bridge, CameraQueriesReturnTheCoresAnswer) {
  auto zoom = std::async(std::launch::async, [&] {
    uint16_t level = 0;
    // Braces evaluate from left to right, so level is read after the call has filled it. With
    // parentheses the order would be open and the pair could hold the old 0.
    return std::pair{bridge_->GetCameraZoom(&level), level};
  });
  ASSERT_TRUE(port_->WaitFor(1));
  auto ind = EventInd(VS_IND_EVENT, VS_EVENT_CAMERA_ZOOM);
  ind.zoom = 2;
  bridge_->OnVSBMsg(&ind, sizeof ind);
  EXPECT_EQ(zoom.get(), (std::pair<HRESULT, uint16_t>{kOk, 2}));
  auto brightness = std::async(std::launch::async, [&] {
    uint16_t level = 0;
    return std::pair{bridge_->GetCameraBrightness(&level), level};
  });
  ASSERT_TRUE(port_->WaitFor(2));
  ind = EventInd(VS_IND_EVENT, VS_EVENT_CAMERA_BRIGHTNESS);
  ind.brightness = 4;
  bridge_->OnVSBMsg(&ind, sizeof ind);
  EXPECT_EQ(brightness.get(), (std::pair<HRESULT, uint16_t>{kOk, 4}));
  EXPECT_EQ(port_->Events(), (std::vector<uint32_t>{41, 42}));
}

// SetParams stores the profile without sending it. An indication whose need_mask is left at its
// default draws no answer, while need_mask 1 draws one request. The profile {1, 3, 15, 64} arrives
// as default codec 1, chosen codec 3, 15 frames per second and bit rate 64.
TEST_F(Bridge, AProfileIsSentOnlyWhenTheCoreAsks) {
  VSStartParams params{3000, 10, CodecProfile{1, 3, 15, 64}};
  ASSERT_EQ(bridge_->SetParams(&params), kOk);
  EXPECT_EQ(bridge_->SetParams(nullptr), kPointer);
  vs_provide_conf_profile_ind_st ind;
  ind.header.api_id = VS_VS_GUI_PROVIDE_CONF_PROFILE_IND;
  ind.header.length = sizeof ind;
  bridge_->OnVSBMsg(&ind, sizeof ind);
  EXPECT_EQ(port_->Count(), 0u);
  ind.need_mask = 1;
  bridge_->OnVSBMsg(&ind, sizeof ind);
  ASSERT_TRUE(port_->WaitFor(1));
  // Gives the captured bytes their shape: the profile directly after the header. The member order
  // has to match the request as it is sent.
  struct Request {
    vs_gui_msg_hdr_st header;
    vs_conf_profile_st profile;
  };
  const auto request = port_->As<Request>(0);
  EXPECT_EQ(request.header.api_id, VS_GUI_VS_CONF_PROFILE_REQ);
  EXPECT_EQ(request.profile.bit_mask, 0x200u);
  EXPECT_EQ(request.profile.codec_choosed, 3);
  EXPECT_EQ(request.profile.frames_per_second, 15);
  EXPECT_EQ(request.profile.bit_rate, 64);
  EXPECT_EQ(request.profile.default_codec, 1);
}

TEST_F(Bridge, MessageIdsMapToEngineMessages) {
  // Each pair is a core id and the engine message it becomes. Several ids share a message, such as
  // 6, 15 and 43, which all give 11, and 0 means that the engine is told nothing.
  const std::vector<std::pair<uint32_t, uint32_t>> table = {
      {4, 8},   {5, 10},  {6, 11},  {7, 0},   {8, 4},   {9, 3},   {10, 6}, {12, 1}, {15, 11}, {16, 11},
      {33, 9},  {36, 5},  {43, 11}, {44, 11}, {45, 10}, {46, 6},  {47, 7}, {48, 11}, {49, 12}, {3, 0}, {50, 0}};
  std::vector<uint32_t> expected;
  for (const auto& [vs, engine] : table) {
    EXPECT_EQ(EngineMessageOf(vs), engine) << vs;
    const auto ind = EventInd(VS_IND_MSG_ID, 0, vs);
    bridge_->OnEventCallback(&ind);
    // Ids that map to 0 are left out of the expected list, so the final comparison also proves
    // that they caused no callback.
    if (engine) expected.push_back(engine);
  }
  // Without the presence bit the id is not read.
  const auto ind = EventInd(0, 0, 4);
  bridge_->OnEventCallback(&ind);
  std::lock_guard lock(calls_.mutex);
  EXPECT_EQ(calls_.messages, expected);
}

// Capability values are folded to three statuses: 1 becomes 0, 8 becomes 2, and both 2 and 5
// become 1. The memory-full event arrives on the error callback as 5, ahead of error id 45, which
// arrives as 2.
TEST_F(Bridge, CapabilityAndMemoryFullEventsReachTheirCallbacks) {
  for (uint16_t value : {1, 8, 2, 5}) {
    auto ind = EventInd(VS_IND_EVENT, VS_EVENT_PEER_VIDEO_SHARE_CAPABILITY);
    ind.capability = value;
    bridge_->OnEventCallback(&ind);
  }
  const auto full = EventInd(VS_IND_EVENT, VS_EVENT_RECORDING_MEMORY_FULL);
  bridge_->OnEventCallback(&full);
  vs_error_ind_st error;
  error.error_id = 45;
  bridge_->OnErrorCallback(&error);
  std::lock_guard lock(calls_.mutex);
  EXPECT_EQ(calls_.capabilities, (std::vector<uint32_t>{0, 2, 1, 1}));
  EXPECT_EQ(calls_.errors, (std::vector<uint32_t>{5, 2}));
}

// With the retry count at 0 no send is attempted. Register and StartLive report the failure, but
// SetCallStatus still returns kOk, so its result says nothing about delivery.
TEST_F(Bridge, WithoutRetriesNothingReachesTheCore) {
  WriteDword(kClientKey, u"IPCRetry", 0);
  VSB bridge;
  EXPECT_EQ(bridge.Register(), kFail);
  EXPECT_EQ(bridge.StartLive(nullptr), kFail);
  EXPECT_EQ(bridge.SetCallStatus(1, u"123"), kOk);
  EXPECT_EQ(port_->Count(), 0u);
}

// Null pointers give kPointer, while short or meaningless records give kOk and are dropped, so the
// result cannot be used to detect a malformed record. Ids with all bits set must fall outside the
// message mapping and cause no callback.
TEST_F(Bridge, BadMessagesFromTheCoreAreRefusedWithoutHarm) {
  EXPECT_EQ(bridge_->OnVSBMsg(nullptr, 0), kPointer);
  EXPECT_EQ(bridge_->OnEventCallback(nullptr), kPointer);
  EXPECT_EQ(bridge_->OnErrorCallback(nullptr), kPointer);
  const uint8_t junk[6] = {11, 0, 200, 0, 1, 2};
  EXPECT_EQ(bridge_->OnVSBMsg(junk, sizeof junk), kOk);
  auto ind = EventInd(VS_IND_EVENT | VS_IND_MSG_ID, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(bridge_->OnVSBMsg(&ind, sizeof ind - 1), kOk);  // short: not read
  EXPECT_EQ(bridge_->OnVSBMsg(&ind, sizeof ind), kOk);
  std::lock_guard lock(calls_.mutex);
  EXPECT_TRUE(calls_.messages.empty());
}

}  // namespace
}  // namespace share::engine
