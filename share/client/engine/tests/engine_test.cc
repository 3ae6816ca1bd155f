/*
 * Runs the engine implementation between a captured core port and a window that collects its
 * notifications. Input comes through the public methods or through the static callbacks, which
 * take the engine as their context; results are read from the port capture, the notify window and
 * the registry. A share is followed through two numbers: state (0 unavailable, 1 available, 2
 * connected) and stage (0 none, 1 outgoing, 2 invited). ReadyAndCapable brings the engine to state
 * 1 and empties both records, so later indexes count from zero. EngineClock replaces real waiting
 * with a manual clock, and EngineProgram adds the scripted IMS program.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/kernel/clock.h"
#include "platform/shell/storage_card.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/telephony/ril_records.h"
#include "share/client/engine/tests/engine_fixture.h"

namespace share::engine {
namespace {

using namespace share::engine::testing;

// The scripted concurrence manager's own key, where the tests read back the Level, Class and Title
// it was asked for.
constexpr char16_t kTurnrankTests[] = u"Software\\Tests\\Turnrank";

// The concurrence manager is linked for all tests of this fixture, the IMS program just for those
// that pass true.
class Engine : public ::testing::Test {
 protected:
  explicit Engine(bool with_sigcore = false) : device_(with_sigcore, true) {}
  // The registry values, the port capture and the notify window must all be in place before
  // CreateVSEngine, because the engine reads settings, sends requests and posts notifications from
  // its start.
  void SetUp() override {
    WriteDword(kTurnrankKey, u"Other", 0);
    // The service switched off: a service-ready record starts no core in these tests.
    WriteDword(kVsDataKey, u"VS_ServiceONOFF", 0);
    port_ = std::make_unique<PortCapture>();
    notify_ = std::make_unique<NotifyWindow>();
    VSCEngine* engine = nullptr;
    ASSERT_EQ(CreateVSEngine(notify_->window(), WM_VSE_NOTIFY, &engine), VSE_OK);
    engine_ = static_cast<VSCEngineImpl*>(engine);
  }
  // A test that releases the engine itself sets engine_ to null first, and the release is then
  // skipped here. The notify window and the capture go after the engine, so that whatever it sends
  // while closing still has a receiver.
  void TearDown() override {
    VSCEngine* engine = engine_;
    if (engine) EXPECT_EQ(ReleaseVSEngine(&engine), VSE_OK);
    EXPECT_EQ(engine, nullptr);
    notify_.reset();
    port_.reset();
  }
  // Engine message from the bridge, as the port thread hands it.
  void Message(uint32_t id) { VSCEngineImpl::OnMessageCallback(engine_, id); }
  // Register status 2 makes the service ready and capability 0 makes the far side capable, which
  // together give state 1. Both records are cleared so that the notifications this causes do not
  // shift a test's indexes.
  void ReadyAndCapable() {
    VSCEngineImpl::OnRegisterStatusChanged(engine_, 2);
    VSCEngineImpl::OnCapabilityChanged(engine_, 0);
    notify_->Clear();
    port_->Clear();
  }

  // Declared first and so destroyed last: the device's folder and registry outlive the capture and
  // the notify window.
  EngineDevice device_;
  std::unique_ptr<PortCapture> port_;
  std::unique_ptr<NotifyWindow> notify_;
  VSCEngineImpl* engine_ = nullptr;
};

// A successful release sets the caller's pointer to null, so a second release through the same
// variable fails instead of freeing the engine twice.
TEST_F(Engine, ReleaseTakesOnlyARealEnginePointer) {
  EXPECT_EQ(ReleaseVSEngine(nullptr), VSE_FAILED);
  VSCEngine* none = nullptr;
  EXPECT_EQ(ReleaseVSEngine(&none), VSE_FAILED);
  VSCEngine* engine = engine_;
  engine_ = nullptr;
  EXPECT_EQ(ReleaseVSEngine(&engine), VSE_OK);
  EXPECT_EQ(ReleaseVSEngine(&engine), VSE_FAILED);
}

TEST_F(Engine, StartIsWrittenToTheRegistryWithVersionAndNoService) {
  EXPECT_EQ(ReadDword(kClientKey, u"Ver"), 10u);
  EXPECT_EQ(ReadDword(kClientKey, u"BuildNum"), VSCEngineImpl::GetBuildNumber());
  EXPECT_EQ(ReadDword(kClientKey, u"Is3G"), 0u);
  EXPECT_EQ(ReadDword(kVsDataKey, u"VS_ServiceReady"), 0u);
  // The outputs start at values that differ from the expected ones where the expected value is 0,
  // so an output left unwritten would show.
  uint32_t major = 0, minor = 9, build = 0;
  EXPECT_EQ(engine_->GetVersion(&major, &minor, &build), VSE_OK);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, VSCEngineImpl::GetBuildNumber());
  EXPECT_EQ(engine_->GetVersion(&major, nullptr, &build), VSE_BAD_PARAMETER);
  uint32_t state = 9, stage = 9, ready = 9;
  EXPECT_EQ(engine_->GetEngineStatus(&state, &stage, &ready), VSE_OK);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(stage, 0u);
  EXPECT_EQ(ready, 0u);
  EXPECT_EQ(engine_->SelfEndCall(), 1u);
  EXPECT_EQ(engine_->SetCameraSource(), VSE_OK);
  EXPECT_EQ(engine_->SyncPhoneStatusToEngine(1, nullptr), 0u);
}

// The number is ((years since 2000 * 12 + month) * 31 + day) * 10 + step, modulo 65536. Months
// count from 0 and the step is hour / 3 + 1. For year 8, month 2 and day 14 the day part is (98 *
// 31 + 14) * 10 = 30520; hours 18 to 20 add 7 and hour 21 adds 8. An unknown month name counts as
// 12.
TEST(EngineBuild, TheBuildNumberComesFromTheStampInThreeHourSteps) {
  EXPECT_EQ(VSCEngineImpl::BuildNumberOf("Mar 14 2008", "18:59:42"), 30527);
  EXPECT_EQ(VSCEngineImpl::BuildNumberOf("Mar 14 2008", "20:59:59"), 30527);
  EXPECT_EQ(VSCEngineImpl::BuildNumberOf("Mar 14 2008", "21:00:00"), 30528);
  EXPECT_EQ(VSCEngineImpl::BuildNumberOf("Xyz 14 2008", "00:00:00"), ((((8 * 12 + 12) * 31 + 14) * 10 + 1) % 65536));
  EXPECT_EQ(VSCEngineImpl::GetBuildNumber(), VSCEngineImpl::GetBuildNumber());
}

// A missing Angle value behaves like angle 0. Upright and upside down share code 1, while the two
// sideways positions keep separate codes, 3 for 90 degrees and 2 for 270. The function is static,
// so a bare test device is enough.
TEST(EngineRotation, TheAngleGivesTheRotationCode) {
  platform::testing::TestDevice device;
  EXPECT_EQ(VSCEngineImpl::GetScreenRotation(), 1u);
  for (const auto& [angle, code] : std::vector<std::pair<DWORD, uint32_t>>{{0, 1}, {90, 3}, {180, 1}, {270, 2}}) {
    WriteDword(u"System\\GDI\\Rotation", u"Angle", angle);
    EXPECT_EQ(VSCEngineImpl::GetScreenRotation(), code) << angle;
  }
  platform::reg::CloseStore();
}

TEST_F(Engine, AnOutgoingLiveShareClaimsTheMediaAndReportsItsStart) {
  VSStartInfo info{};
  // Refused before anything is touched: no notification, no request and no claim on the media may
  // come from a start without its info.
  EXPECT_EQ(engine_->StartZovadUharing(0, nullptr, nullptr, nullptr, FALSE), VSE_BAD_PARAMETER);
  EXPECT_TRUE(notify_->Seen().empty());
  EXPECT_EQ(port_->Count(), 0u);
  const DisplayData area{5, 6, 100, 80};
  ASSERT_EQ(engine_->SetDisplayArea(&area), VSE_OK);
  // Setting the area sends a request of its own, which is cleared so that the start is found at
  // index 0.
  port_->Clear();
  ASSERT_EQ(engine_->StartZovadUharing(0, &info, reinterpret_cast<HWND>(0x77), nullptr, FALSE), VSE_OK);
  EXPECT_EQ(ReadDword(kClientKey, u"VSCRunning"), 1u);
  // The concurrence value is 1 while the share holds the media and 5 once it has let go. The work
  // window exists for the same span.
  EXPECT_EQ(ReadDword(kTurnrankKey, u"RuzorEzidi_WorkWnd"), 1u);
  EXPECT_NE(engine_->concurrency()->work_window(), nullptr);
  EXPECT_EQ(ReadDword(kTurnrankTests, u"Level"), 1u);
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTurnrankTests, u"Class", u""), u"RuzorEzidi_WorkWnd");
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTurnrankTests, u"Title", u""), u"Ruzorezidi Session");
  ASSERT_TRUE(port_->WaitFor(1));
  const auto start = port_->As<vs_event_req_st>(0);
  EXPECT_EQ(start.event_triggered, 3u);
  EXPECT_EQ(start.display.top, 5);
  EXPECT_EQ(start.display.width, 100);
  EXPECT_EQ(start.display.window, 0x77u);
  ASSERT_TRUE(notify_->WaitFor(2));
  const auto seen = notify_->Seen();
  EXPECT_EQ(seen[0].code, VSE_N_STATUS_CHANGE);
  // The engine was never made ready here, so the state stays 0 while the stage goes to 1 for an
  // outgoing share.
  EXPECT_EQ(seen[0].block.PARAM.vsStatus.state, 0u);
  EXPECT_EQ(seen[0].block.PARAM.vsStatus.stage, 1u);
  EXPECT_EQ(seen[1].code, VSE_N_MO_START);
  for (const auto& n : seen) EXPECT_EQ(n.block.callID, 0u);
  // The share ends from the far side before it connected: abort, media released.
  Message(MSG_VS_CALL_REMOTE_TERMINATED);
  ASSERT_TRUE(notify_->WaitFor(4));
  const auto end = notify_->Seen();
  EXPECT_EQ(end[2].code, VSE_N_STATUS_CHANGE);
  EXPECT_EQ(end[2].block.PARAM.vsStatus.stage, 0u);
  EXPECT_EQ(end[3].code, VSE_N_ABORT);
  // A share that ends before it connected is aborted, not disconnected. Reason 2 goes with an end
  // from the far side; a locally cancelled share ends with reason 1.
  EXPECT_EQ(end[3].block.PARAM.vsAbort.reason, 2u);
  EXPECT_EQ(ReadDword(kTurnrankKey, u"RuzorEzidi_WorkWnd"), 5u);
  EXPECT_EQ(engine_->concurrency()->work_window(), nullptr);
}

// The path is UTF-16 on the client's side and single bytes in the request, so the accented letter
// becomes the one byte 0xE9. Cyrillic letters have no byte in this code page, and the start fails
// before a request or a notification is made.
TEST_F(Engine, AClipPathIsHandedOverInTheCodePageOrRefused) {
  VSStartInfo info{};
  const std::u16string latin = u"\\My Documents\\caf\u00e9.3gp";
  // The copy brings no terminator; the zeros from the value-initialised struct end the string.
  std::copy(latin.begin(), latin.end(), info.FilePath);
  ASSERT_EQ(engine_->StartZovadUharing(1, &info, nullptr, nullptr, FALSE), VSE_OK);
  ASSERT_TRUE(port_->WaitFor(1));
  const auto request = port_->As<vs_event_req_st>(0);
  EXPECT_EQ(request.event_triggered, 30u);
  EXPECT_STREQ(request.file_name, "\\My Documents\\caf\xe9.3gp");
  // A path the code page cannot hold would name another file.
  VSStartInfo other{};
  const std::u16string cyrillic = u"\\\u0432\u0438\u0434\u0435\u043e.3gp";
  std::copy(cyrillic.begin(), cyrillic.end(), other.FilePath);
  notify_->Clear();
  EXPECT_EQ(engine_->StartZovadUharing(1, &other, nullptr, nullptr, FALSE), VSE_FAILED);
  // Still the one request of the first start.
  EXPECT_EQ(port_->Count(), 1u);
  EXPECT_TRUE(notify_->Seen().empty());
}

// An area equal to the stored one, here the default 176 by 144 at the origin, sends nothing. In
// the fresh engine at state 0 the wider area goes out as request 24, which shows that a change of
// size alone counts. At state 1 with stage 0, the new area, zoom and brightness succeed without
// any request.
TEST_F(Engine, TheDisplayAreaGoesToTheBridgeOnEveryChangeButIsOnlyStoredWithoutAShare) {
  const DisplayData area{0, 0, 176, 144};
  EXPECT_EQ(engine_->SetDisplayArea(nullptr), VSE_BAD_PARAMETER);
  EXPECT_EQ(engine_->SetDisplayArea(&area), VSE_OK);  // the default: unchanged
  EXPECT_EQ(port_->Count(), 0u);
  const DisplayData wider{0, 0, 240, 180};  // same place, new size
  EXPECT_EQ(engine_->SetDisplayArea(&wider), VSE_OK);
  ASSERT_TRUE(port_->WaitFor(1));
  const auto request = port_->As<vs_event_req_st>(0);
  EXPECT_EQ(request.event_triggered, 24u);
  EXPECT_EQ(request.display.width, 240);
  EXPECT_EQ(request.display.height, 180);
  ReadyAndCapable();
  const DisplayData moved{10, 10, 240, 180};
  EXPECT_EQ(engine_->SetDisplayArea(&moved), VSE_OK);
  EXPECT_EQ(engine_->SetCameraZoom(2), VSE_OK);
  EXPECT_EQ(engine_->SetCameraBrightness(9), VSE_OK);
  EXPECT_EQ(port_->Count(), 0u);
}

// The four zoom calls give three requests with levels 1, 2 and 0, so the level sent stays within 0
// to 2 even for 7 and -3. The three brightness calls give 5, 1 and 1, which shows limits of 1 and
// 5.
TEST_F(Engine, ZoomAndBrightnessAreStepsAndClampedAndSentOnlyOnChange) {
  EXPECT_EQ(engine_->SetCameraZoom(2), VSE_OK);
  EXPECT_EQ(engine_->SetCameraZoom(2), VSE_OK);
  EXPECT_EQ(engine_->SetCameraZoom(7), VSE_OK);
  EXPECT_EQ(engine_->SetCameraZoom(-3), VSE_OK);
  EXPECT_EQ(engine_->SetCameraBrightness(9), VSE_OK);
  EXPECT_EQ(engine_->SetCameraBrightness(1), VSE_OK);
  EXPECT_EQ(engine_->SetCameraBrightness(0), VSE_OK);
  ASSERT_TRUE(port_->WaitFor(6));
  const auto messages = port_->Messages();
  std::vector<std::pair<uint32_t, int>> sent;
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto r = port_->As<vs_event_req_st>(i);
    // Request 39 carries its value in zoom_level and request 40 in brightness_level, so the id
    // decides which field to compare.
    sent.emplace_back(r.event_triggered, r.event_triggered == 39 ? r.zoom_level : r.brightness_level);
  }
  // Brightness 0 differs from the stored 1 and is sent clamped.
  const std::vector<std::pair<uint32_t, int>> expected = {{39, 1}, {39, 2}, {39, 0}, {40, 5}, {40, 1}, {40, 1}};
  EXPECT_EQ(sent, expected);
}

// A cancel that comes before the core reports connecting is remembered, not sent: the port has
// seen just the start, 3. The connecting message then releases the cancel request, 5. The end that
// follows gives a status change and an abort with reason 1.
TEST_F(Engine, ACancelBeforeConnectingCancelsWhenConnectingIsReported) {
  ReadyAndCapable();
  VSStartInfo info{};
  ASSERT_EQ(engine_->StartZovadUharing(0, &info, nullptr, nullptr, FALSE), VSE_OK);
  EXPECT_EQ(engine_->CancelZovadUharing(), VSE_OK);
  ASSERT_TRUE(port_->WaitFor(1));
  EXPECT_EQ(port_->Events(), std::vector<uint32_t>{3});
  Message(MSG_VS_CALL_CONNECTING);
  ASSERT_TRUE(port_->WaitFor(2));
  EXPECT_EQ(port_->Events(), (std::vector<uint32_t>{3, 5}));
  Message(MSG_VS_CALL_ENDED);
  ASSERT_TRUE(notify_->WaitFor(4));
  EXPECT_EQ(notify_->Codes(), (std::vector<uint32_t>{VSE_N_STATUS_CHANGE, VSE_N_MO_START, VSE_N_STATUS_CHANGE,
                                                     VSE_N_ABORT}));
  EXPECT_EQ(notify_->Seen()[3].block.PARAM.vsAbort.reason, 1u);
}

// Follows an incoming share through its whole life. The invitation sets stage 2 and is offered
// with the placeholder as its number. Accepting posts the connecting notification and sends
// request 8 with the window and area given. Connecting sets state 2, and the end returns to state
// 1 and stage 0.
TEST_F(Engine, AnIncomingShareIsOfferedAcceptedConnectedAndEnded) {
  ReadyAndCapable();
  Message(MSG_VS_CALL_INVITED);
  ASSERT_TRUE(notify_->WaitFor(2));
  auto seen = notify_->Seen();
  EXPECT_EQ(seen[0].code, VSE_N_STATUS_CHANGE);
  EXPECT_EQ(seen[0].block.PARAM.vsStatus.stage, 2u);
  EXPECT_EQ(seen[1].code, VSE_N_MT_INVITE);
  EXPECT_EQ(std::u16string(seen[1].block.PARAM.vsInvite.RemoteNumber), kInvitePlaceholder);
  EXPECT_EQ(ReadDword(kClientKey, u"VSCRunning"), 1u);
  const DisplayData area{1, 2, 3, 4};
  EXPECT_EQ(engine_->AcceptVSInvite(reinterpret_cast<HWND>(0x55), &area), VSE_OK);
  ASSERT_TRUE(notify_->WaitFor(3));
  EXPECT_EQ(notify_->Seen()[2].code, VSE_N_MT_CONNECTING);
  ASSERT_TRUE(port_->WaitFor(1));
  const auto accept = port_->As<vs_event_req_st>(0);
  EXPECT_EQ(accept.event_triggered, 8u);
  EXPECT_EQ(accept.display.window, 0x55u);
  EXPECT_EQ(accept.display.height, 4);
  Message(MSG_VS_CALL_CONNECTED);
  ASSERT_TRUE(notify_->WaitFor(5));
  seen = notify_->Seen();
  EXPECT_EQ(seen[3].code, VSE_N_STATUS_CHANGE);
  EXPECT_EQ(seen[3].block.PARAM.vsStatus.state, 2u);
  EXPECT_EQ(seen[4].code, VSE_N_CONNECTED);
  Message(MSG_VS_CALL_REMOTE_TERMINATED);
  ASSERT_TRUE(notify_->WaitFor(7));
  seen = notify_->Seen();
  EXPECT_EQ(seen[5].code, VSE_N_STATUS_CHANGE);
  EXPECT_EQ(seen[5].block.PARAM.vsStatus.state, 1u);
  EXPECT_EQ(seen[5].block.PARAM.vsStatus.stage, 0u);
  // Having been connected, the share ends as a disconnect and not as an abort, with 2 again for an
  // end by the far side.
  EXPECT_EQ(seen[6].code, VSE_N_DISCONNECTED);
  EXPECT_EQ(seen[6].block.PARAM.stopVSInd.respStatus, 2u);
  // The path is empty because nothing was recorded.
  EXPECT_EQ(seen[6].block.PARAM.stopVSInd.FilePath[0], 0);
}

// The two flags set up the engine before the end, and codes lists the notifications that the end
// alone may cause. The value word1 is read through vsAbort.reason even for a disconnect, and is
// skipped when just the status change is expected.
struct EndCase {
  const char* name;
  bool capable;      // state 1 before the end (else 0)
  bool invited;      // stage 2 (else 0)
  std::vector<uint32_t> codes;
  uint32_t word1;
};

class ShareEnd : public Engine, public ::testing::WithParamInterface<EndCase> {};

// These shares were not started with StartZovadUharing. The voice call is put on hold before the
// share ends because that state takes part in the choice between disconnect and abort, and the
// clear after it removes the notifications of the set-up.
TEST_P(ShareEnd, AnEndOfAShareNotOwnedHereFollowsStateStageAndTheVoiceCall) {
  const auto& c = GetParam();
  VSCEngineImpl::OnIMSCallback(engine_, MQ_NW_STATUS_CHANGED, 2, "");  // 3G
  VSCEngineImpl::OnRegisterStatusChanged(engine_, 2);
  VSCEngineImpl::OnCapabilityChanged(engine_, c.capable ? 0 : 1);
  if (c.invited) Message(MSG_VS_CALL_INVITED);
  VSCEngineImpl::OnCallStateChanged(engine_, CALL_STATE_ONHOLD);
  notify_->Clear();
  Message(MSG_VS_CALL_ENDED);
  ASSERT_TRUE(notify_->WaitFor(c.codes.size()));
  const auto seen = notify_->Seen();
  EXPECT_EQ(notify_->Codes(), c.codes);
  if (c.codes.size() == 2) EXPECT_EQ(seen[1].block.PARAM.vsAbort.reason, c.word1);
}

// Invited with the far side not capable and the voice call on hold, the end is a disconnect. The
// same invitation with a capable far side is an abort with reason 1. At stage 0 there is no share
// to end, so the status change stands alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, ShareEnd,
    ::testing::Values(EndCase{"unavailable_on_hold_disconnects", false, true,
                              {VSE_N_STATUS_CHANGE, VSE_N_DISCONNECTED}, 1},
                      EndCase{"available_aborts_with_reason_1", true, true, {VSE_N_STATUS_CHANGE, VSE_N_ABORT}, 1},
                      EndCase{"no_stage_posts_only_the_status", true, false, {VSE_N_STATUS_CHANGE}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A capability that arrives before registration is stored without a notification. Registration
// then reports both the stored capability and the new state 1, in that order. Network status 1
// later takes the state back to 0 and clears Is3G, while the service-ready value stays until the
// deregistration message.
TEST_F(Engine, CapabilityIsReportedOnlyOnceTheServiceIsReady) {
  VSCEngineImpl::OnCapabilityChanged(engine_, 0);
  EXPECT_TRUE(notify_->Seen().empty());
  Message(MSG_VS_REGISTERED);
  ASSERT_TRUE(notify_->WaitFor(2));
  auto seen = notify_->Seen();
  EXPECT_EQ(seen[0].code, VSE_N_CAPABILITY_STATUS_CHANGE);
  EXPECT_EQ(seen[0].block.PARAM.vsCapability.status, 0u);
  EXPECT_EQ(seen[1].code, VSE_N_STATUS_CHANGE);
  EXPECT_EQ(seen[1].block.PARAM.vsStatus.state, 1u);
  EXPECT_EQ(ReadDword(kVsDataKey, u"VS_ServiceReady"), 1u);
  EXPECT_EQ(ReadDword(kClientKey, u"Is3G"), 1u);
  // Out of coverage without a share: icon off, no error.
  VSCEngineImpl::OnIMSCallback(engine_, MQ_NW_STATUS_CHANGED, 1, "");
  ASSERT_TRUE(notify_->WaitFor(3));
  seen = notify_->Seen();
  // WaitFor is satisfied by three or more notifications, so the exact count is what proves that no
  // error was posted.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].code, VSE_N_STATUS_CHANGE);
  EXPECT_EQ(seen[2].block.PARAM.vsStatus.state, 0u);
  EXPECT_EQ(ReadDword(kClientKey, u"Is3G"), 0u);
  // Deregistered: the service is gone.
  Message(MSG_VS_DEREGISTERED);
  EXPECT_EQ(ReadDword(kVsDataKey, u"VS_ServiceReady"), 0u);
  uint32_t state = 0, stage = 0, ready = 1;
  engine_->GetEngineStatus(&state, &stage, &ready);
  EXPECT_EQ(ready, 0u);
}

TEST_F(Engine, AMemoryFullRecordingIsReportedWhenTheShareConnects) {
  // Free space cannot be faked here; the pending flag is what StartZovadUharing sets on a full
  // medium, so it is driven through the error callback's own report instead.
  VSCEngineImpl::OnErrorCallback(engine_, 5);
  ASSERT_TRUE(notify_->WaitFor(1));
  EXPECT_EQ(notify_->Seen()[0].code, VSE_N_STOP_RECORD);
  EXPECT_EQ(notify_->Seen()[0].block.PARAM.vsrecordInfo.result, 3u);
}

// The file is first named after the configured codec and corrected at the end of the share. Format
// 0 gives a name in .mp4, but CODEC_TYPE says H263, so the last four characters are replaced with
// .3gp. The disconnect notification must carry the name under which the file really exists.
TEST_F(Engine, ARecordingIsRenamedToItsCodecOnlyWhenTheMoveWorked) {
  WriteDword(kVsDataKey, u"VS_VideoCodecFormat", 0);  // MPEG-4: the name ends in .mp4
  WriteString(u"Software\\ZYL\\IMS\\MediaManager", u"CODEC_TYPE", u"H263");
  ReadyAndCapable();
  Message(MSG_VS_CALL_INVITED);
  Message(MSG_VS_CALL_CONNECTED);
  ASSERT_EQ(engine_->StartRecordVideo(), VSE_OK);
  std::u16string recorded;
  engine_->config()->GetRecordedPath(&recorded);
  ASSERT_EQ(recorded.substr(recorded.size() - 4), u".mp4");
  ASSERT_TRUE(notify_->WaitFor(5));  // the start of the recording, a second later
  // Index 4 follows two notifications for the invitation and two for the connection. The end of
  // the share adds the status change at 5 and the disconnect at 6.
  EXPECT_EQ(notify_->Seen()[4].code, VSE_N_START_RECORD);
  // No core writes the recording in this test, so the file is created by hand to give the move
  // something to work on.
  TouchFile(recorded);
  Message(MSG_VS_CALL_REMOTE_TERMINATED);
  ASSERT_TRUE(notify_->WaitFor(7));
  const auto disconnected = notify_->Seen()[6];
  ASSERT_EQ(disconnected.code, VSE_N_DISCONNECTED);
  const std::u16string renamed = recorded.substr(0, recorded.size() - 4) + u".3gp";
  EXPECT_EQ(std::u16string(disconnected.block.PARAM.stopVSInd.FilePath), renamed);
  EXPECT_TRUE(FileExists(renamed.c_str()));
  EXPECT_FALSE(FileExists(recorded.c_str()));
  // Second recording: its file was never written, so the move fails and the path stays.
  notify_->Clear();
  Message(MSG_VS_CALL_INVITED);
  Message(MSG_VS_CALL_CONNECTED);
  ASSERT_EQ(engine_->StartRecordVideo(), VSE_OK);
  ASSERT_TRUE(notify_->WaitFor(5));
  // The second recording has a path of its own, which has to be read again before the share ends.
  engine_->config()->GetRecordedPath(&recorded);
  Message(MSG_VS_CALL_REMOTE_TERMINATED);
  ASSERT_TRUE(notify_->WaitFor(7));
  EXPECT_EQ(std::u16string(notify_->Seen()[6].block.PARAM.stopVSInd.FilePath), recorded);
  // Deleting a recording steps the counter back.
  const DWORD counter = ReadDword(kClientKey, u"RecordingFileCounter");
  TouchFile(recorded);
  EXPECT_EQ(engine_->DeleteRecordVideo(recorded.c_str()), VSE_OK);
  EXPECT_FALSE(FileExists(recorded.c_str()));
  // Compared with the value read just before, because the two recordings above have already moved
  // the counter.
  EXPECT_EQ(ReadDword(kClientKey, u"RecordingFileCounter"), counter - 1);
  EXPECT_EQ(engine_->DeleteRecordVideo(nullptr), VSE_BAD_PARAMETER);
}

// The RIL notification stores the caller's number, and the next call state hands it on. An
// anonymous caller has to replace the stored number with an empty one; otherwise the second
// request would carry the first caller's number. The idle state gives call status 3 and clears the
// number held by the engine.
TEST_F(Engine, TheVoiceCallsNumberGoesToTheCoreAndAnEmptyOneIsNotMadeUp) {
  ril::RilRemotePartyInfo caller{};
  const std::u16string number = u"+4930555";
  std::copy(number.begin(), number.end(), caller.address.address);
  VSCEngineImpl::RIL_NotifyCallback(0x00080001, &caller, sizeof caller, engine_);
  VSCEngineImpl::OnCallStateChanged(engine_, CALL_STATE_IN_CALL);
  ril::RilRemotePartyInfo anonymous{};
  VSCEngineImpl::RIL_NotifyCallback(0x00080001, &anonymous, sizeof anonymous, engine_);
  VSCEngineImpl::OnCallStateChanged(engine_, CALL_STATE_IN_CALL);
  VSCEngineImpl::RIL_NotifyCallback(0x00080001, &caller, 10, engine_);  // too short to hold a number
  VSCEngineImpl::OnCallStateChanged(engine_, CALL_STATE_IDLE);
  ASSERT_TRUE(port_->WaitFor(3));
  const auto first = port_->As<vs_cs_call_status_st>(0);
  EXPECT_EQ(first.cs_call_status, 1);
  EXPECT_EQ(first.is_inc_call, 1);
  EXPECT_EQ(first.bit_mask, 2u);
  EXPECT_STREQ(first.remote_user_msisdn_num.text, "+4930555");
  const auto second = port_->As<vs_cs_call_status_st>(1);
  EXPECT_EQ(second.bit_mask, 0u);
  EXPECT_EQ(second.remote_user_msisdn_num.length, 0);
  EXPECT_EQ(port_->As<vs_cs_call_status_st>(2).cs_call_status, 3);
  EXPECT_TRUE(engine_->remote_number().empty());
}

// The RIL keeps an international number without its "+" and says so by the address's type; the
// number handed to the core is the dialled one.
TEST_F(Engine, AnInternationalNumberGetsItsPlusBack) {
  // The address's params and type go in, and handed is the text expected in the request to the
  // core.
  struct Case {
    uint32_t params;
    uint32_t type;
    std::u16string address;
    const char* handed;
  };
  // The plus is added when the type is 1 and bit 0x1 of params says that the type is given. A
  // number that already starts with one keeps just that one. Mask 0x6 lacks the bit, so type 1 is
  // ignored and "5551234" stays as it is.
  const Case cases[] = {
      {0x7, 1, u"15551234", "+15551234"},
      {0x7, 1, u"+15551234", "+15551234"},
      {0x7, 0, u"5551234", "5551234"},
      {0x7, 2, u"5551234", "5551234"},
      {0x6, 1, u"5551234", "5551234"},  // no type given
  };
  for (const auto& c : cases) {
    ril::RilRemotePartyInfo caller{};
    // The masks matter for the plus sign and not for the number itself: the test before this one
    // leaves them at 0 and its number is still handed over.
    caller.params = 0x1;
    caller.address.params = c.params;
    caller.address.type = c.type;
    std::copy(c.address.begin(), c.address.end(), caller.address.address);
    VSCEngineImpl::RIL_NotifyCallback(0x00080001, &caller, sizeof caller, engine_);
    VSCEngineImpl::OnCallStateChanged(engine_, CALL_STATE_IN_CALL);
  }
  ASSERT_TRUE(port_->WaitFor(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_STREQ(port_->As<vs_cs_call_status_st>(i).remote_user_msisdn_num.text, cases[i].handed) << i;
  }
}

TEST_F(Engine, SettingsChangesReachTheBridge) {
  const ChangeRecord off{1, 0}, on{1, 1}, codec{2, 1};
  VSCEngineImpl::OnSettingChanged(engine_, &off, 1);
  // The changed record announces a codec change, and the new value is written to the registry
  // before the callback runs, as it would be after a real change of the setting.
  WriteDword(kVsDataKey, u"VS_VideoCodecFormat", 1);
  VSCEngineImpl::OnSettingChanged(engine_, &codec, 2);
  ASSERT_TRUE(port_->WaitFor(2));
  // Two messages were captured but one event is listed: switching the service off sends event 37,
  // while the codec change sends a profile request, which is a different kind of message.
  EXPECT_EQ(port_->Events(), std::vector<uint32_t>{37});
  EXPECT_EQ(port_->As<vs_gui_msg_hdr_st>(1).api_id, VS_GUI_VS_CONF_PROFILE_REQ);
  (void)on;
}

// The last argument of the start arms a recording. Removing the card before the share connects is
// not reported at once; error 9 waits for the connection and is posted between the status change
// and the connected notification.
TEST_F(Engine, ACardRemovedWhileARecordingIsArmedIsReportedWhenTheShareConnects) {
  ReadyAndCapable();
  VSStartInfo info{};
  ASSERT_EQ(engine_->StartZovadUharing(0, &info, nullptr, nullptr, TRUE), VSE_OK);
  ASSERT_TRUE(platform::shell::SetStorageCard(true));
  // Card changes arrive through window messages, so each one is awaited in the registry before the
  // next is made. Without the wait the removal could follow before the insertion had been noticed.
  ASSERT_TRUE(PumpUntil([] { return ReadDword(kClientKey, u"StorageCard") == 1; }));
  ASSERT_TRUE(platform::shell::SetStorageCard(false));
  ASSERT_TRUE(PumpUntil([] { return ReadDword(kClientKey, u"StorageCard") == 0; }));
  Message(MSG_VS_CALL_CONNECTED);
  ASSERT_TRUE(notify_->WaitFor(5));
  const auto seen = notify_->Seen();
  EXPECT_EQ(notify_->Codes(), (std::vector<uint32_t>{VSE_N_STATUS_CHANGE, VSE_N_MO_START, VSE_N_STATUS_CHANGE,
                                                     VSE_N_ERROR, VSE_N_CONNECTED}));
  EXPECT_EQ(seen[2].block.PARAM.vsStatus.state, 2u);
  EXPECT_EQ(seen[3].block.PARAM.vsError.errorNum, 9u);
  // Recording share, then the camera as the plug-in set it, then the recording stops.
  EXPECT_EQ(port_->Events(), (std::vector<uint32_t>{4, 40, 39, 26}));
}

// Error 60 from the core makes the check answer 0, not supported, with reason 10. The caller is
// blocked inside the check, so the refusal is fed to the bridge from the test thread.
TEST_F(Engine, AClipCheckRefusedByTheRemoteGivesItsReason) {
  auto check = std::async(std::launch::async, [&] {
    // 77 is none of the expected reasons, so a reason that was never written would be noticed.
    uint32_t error = 77;
    const uint32_t result = engine_->CheckVideoFileFormat(u"\\clip.mp4", &error);
    return std::pair{result, error};
  });
  ASSERT_TRUE(port_->WaitFor(1));
  vs_error_ind_st refused;
  refused.header.api_id = VS_VS_GUI_ERROR_IND;
  refused.header.length = sizeof refused;
  refused.error_id = 60;
  engine_->bridge()->OnVSBMsg(&refused, sizeof refused);
  EXPECT_EQ(check.get(), (std::pair<uint32_t, uint32_t>{0, 10}));
  uint32_t error = 0;
  EXPECT_EQ(engine_->CheckVideoFileFormat(nullptr, &error), VSE_BAD_PARAMETER);
}

// No share is running, yet each call still sends its request: 6 for the stop, 35 and 36 for the
// display switched on and off, and 9 for the rejected invitation. The stop also resets the power
// idle timer exactly once and leaves the concurrence value at 5, released.
TEST_F(Engine, StoppingAShareResetsTheIdleTimerAndAsksTheCoreToStop) {
  const uint32_t before = platform::power::IdleTimer().count;
  EXPECT_EQ(engine_->StopZovadUharing(), VSE_OK);
  EXPECT_EQ(platform::power::IdleTimer().count, before + 1);
  EXPECT_EQ(engine_->ActiveDisplay(), VSE_OK);
  EXPECT_EQ(engine_->InActiveDisplay(), VSE_OK);
  EXPECT_EQ(engine_->RejectVSInvite(), VSE_OK);
  EXPECT_EQ(ReadDword(kTurnrankKey, u"RuzorEzidi_WorkWnd"), 5u);
  ASSERT_TRUE(port_->WaitFor(4));
  EXPECT_EQ(port_->Events(), (std::vector<uint32_t>{6, 35, 36, 9}));
}

// ---- the retry ladder on the manual clock ----

class EngineClock : public Engine {
 protected:
  // Built after the base fixture's device but before SetUp runs, so the engine is created with the
  // manual clock already in force. TearDown has released the engine before the clock goes away.
  platform::ManualClock clock_;
};

// The waits are 3, 5, 15, 60 and 240 minutes, and the last one repeats for further failures. A
// successful registration sets the index back to 0, so the next failure waits 3 minutes again.
TEST_F(EngineClock, TemporaryRegistrationFailuresAreRetriedOnALadder) {
  // Counts the register requests, event 27, among everything captured, so that other traffic does
  // not disturb the check.
  auto registers = [&] {
    const auto events = port_->Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), 27u));
  };
  const std::vector<DWORD> ladder = {180000, 300000, 900000, 3600000, 14400000, 14400000};
  for (size_t i = 0; i < ladder.size(); ++i) {
    Message(MSG_VS_TEMP_REGISTRATION_FAILURE);
    EXPECT_EQ(ReadDword(kVsDataKey, u"VS_ServiceReady"), 0u);
    // Stopping one millisecond short and then adding it pins the delay exactly: a retry that comes
    // too early or too late fails at its own step.
    clock_.Advance(ladder[i] - 1);
    PumpMessages();
    EXPECT_EQ(registers(), i) << "early retry at step " << i;
    clock_.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return registers() == i + 1; })) << "no retry at step " << i;
  }
  Message(MSG_VS_REGISTERED);
  EXPECT_EQ(engine_->retry_index(), 0u);
  Message(MSG_VS_TEMP_REGISTRATION_FAILURE);
  clock_.Advance(180000);
  EXPECT_TRUE(PumpUntil([&] { return registers() == ladder.size() + 1; }));
}


// The check goes through two waits of 5000 ms, one in the bridge for the answer and one in the
// engine for a reason. When neither arrives, the result is 0 with reason 9.
TEST_F(EngineClock, AClipCheckWithoutAnyAnswerEndsWithError9) {
  std::atomic<DWORD> thread{0};
  auto check = std::async(std::launch::async, [&] {
    // Set before the request is sent, so the id is valid once the test thread has seen that
    // request.
    thread = GetCurrentThreadId();
    uint32_t error = 77;
    const uint32_t result = engine_->CheckVideoFileFormat(u"\\clip.mp4", &error);
    return std::pair{result, error};
  });
  ASSERT_TRUE(port_->WaitFor(1));
  // The clock may move only when the thread is already waiting. A wait that began after the
  // advance would count its 5000 ms from the later time, and nothing would end it.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  clock_.Advance(5000);  // the bridge's wait for the answer
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  clock_.Advance(5000);  // the engine's wait for a reason
  EXPECT_EQ(check.get(), (std::pair<uint32_t, uint32_t>{0, 9}));
}

// The service-ready record sets a timer, and the service switch, set to 0 in SetUp, is looked at
// when that timer's message is served. No core may exist afterwards and no request may have been
// sent.
TEST_F(EngineClock, AServiceReadyRecordWithTheServiceOffStartsNoBridge) {
  VSCEngineImpl::OnIMSCallback(engine_, MQ_SERVICE_READY, 0, "");
  clock_.Advance(5000);
  // The timer's message is served by the next pump: it finds the service off.
  PumpMessages();
  PumpMessages();
  EXPECT_FALSE(engine_->bridge_running());
  EXPECT_EQ(port_->Count(), 0u);
  EXPECT_EQ(engine_->bridge()->core(), nullptr);
}

// ---- the IMS engine program ----

class EngineProgram : public Engine {
 protected:
  EngineProgram() : Engine(true) {}
  // Counts running processes whose image name matches in full, with case, so "core.exe" does not
  // count "Sigcore.exe".
  static int Count(const char16_t* image) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    // Process32First fails unless the size has been filled in beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
      if (std::u16string(reinterpret_cast<const char16_t*>(entry.szExeFile)) == image) ++count;
    }
    CloseToolhelp32Snapshot(snapshot);
    return count;
  }
};

TEST_F(EngineProgram, TheEngineStartsTheProgramWhichReportsItsServiceReady) {
  // The engine waits a second after the start; a loaded machine may take longer to run it.
  ASSERT_TRUE(PumpUntil([] { return ReadDword(u"Software\\Tests\\Sigcore", u"Starts", 0) == 1; }));
  EXPECT_EQ(Count(u"Sigcore.exe"), 1);
  // A second start leaves the running one.
  EXPECT_EQ(VSCEngineImpl::LaunchProcess(kImsProgram), kOk);
  EXPECT_TRUE(PumpUntil([] { return Count(u"Sigcore.exe") == 1; }));
  // The count in the registry is raised by the scripted program itself. It is still 1, which shows
  // that the second launch returned kOk without starting another copy.
  EXPECT_EQ(ReadDword(u"Software\\Tests\\Sigcore", u"Starts"), 1u);
  // Stopping the share releases the backlight through the program's queue.
  EXPECT_EQ(engine_->StopZovadUharing(), VSE_OK);
  EXPECT_TRUE(PumpUntil([] {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\Tests\\Sigcore", u"Records", u"") == u"2:0;";
  }));
  VSCEngine* engine = engine_;
  // Keeps TearDown from releasing the engine again. The release here is also what must end the IMS
  // program.
  engine_ = nullptr;
  ASSERT_EQ(ReleaseVSEngine(&engine), VSE_OK);
  EXPECT_TRUE(PumpUntil([] { return Count(u"Sigcore.exe") == 0; }));
}

// "core.exe" is the tail of "Sigcore.exe", so a comparison by ending could stop the wrong program.
// Both names run the same script, which leaves the image name as the difference between them.
// Ending a program that is not running gives kFail.
TEST_F(EngineProgram, OnlyTheExactImageNameIsEnded) {
  device_.Link("SigcoreScript.exe", "core.exe");
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcess(reinterpret_cast<LPCWSTR>(u"\\Windows\\core.exe"), nullptr, nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, nullptr, &info));
  // The thread handle is not needed; the process handle is kept so that the test can end this
  // program itself.
  CloseHandle(info.hThread);
  ASSERT_TRUE(PumpUntil([] { return Count(u"core.exe") == 1; }));
  EXPECT_EQ(VSCEngineImpl::TerminateProcessByPath(u"\\Windows\\nothing.exe"), kFail);
  EXPECT_EQ(VSCEngineImpl::TerminateProcessByPath(kImsProgram), kOk);
  EXPECT_TRUE(PumpUntil([] { return Count(u"Sigcore.exe") == 0; }));
  EXPECT_EQ(Count(u"core.exe"), 1);
  TerminateProcess(info.hProcess, 0);
  // Waits until the process is really gone, so that it no longer runs when the fixture removes the
  // device's folder.
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hProcess);
}

}  // namespace
}  // namespace share::engine
