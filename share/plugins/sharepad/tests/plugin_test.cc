// The plug-in driven as the dialer drives it: a host window on this thread answers every host
// notification synchronously (prompts run a nested loop), a scripted engine stands in for
// Sharebridge, and engine notifications are posted to the worker window as the engine posts them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/pim/choose_contact.h"
#include "platform/pim/contacts.h"
#include "platform/registry/registry.h"
#include "platform/shell/file_picker.h"
#include "platform/testing/testing.h"
#include "share/plugins/common.h"
#include "share/plugins/pickcontact.h"
#include "share/plugins/sharepad.h"
#include "share/plugins/sharepad/src/plugin.h"

namespace share::plugins {
namespace {

using engine::VSENotifyBlock;

// One recorded engine call. Pointer arguments are copied into strings and a DisplayData, so a test
// can look at them after the caller's buffers are gone. Members a call does not carry keep their
// defaults. The order of the members matters: StartZovadUharing and AcceptVSInvite fill the struct
// by position.
struct EngineCall {
  std::string name;
  uint32_t vs_type = 0;
  std::u16string number, path;
  HWND window = nullptr;
  engine::DisplayData area{};
  BOOL auto_record = FALSE;
};

// Stands in for the real engine: it appends each share, recording, camera and display call to
// calls in order and answers with success or with the scripted values. It never sends a
// notification itself; the fixture posts those. SyncPhoneStatusToEngine, GetEngineStatus and
// GetVersion leave no record, so a test can expect an empty list however often the plug-in asks
// for the status.
class ScriptedEngine : public engine::VSCEngine {
 public:
  std::vector<EngineCall> calls;
  // The first two are what CheckVideoFileFormat gives back, 1 with error 0 being a clip the
  // plug-in goes on to share. service_ready goes out through GetEngineStatus. A test changes them
  // between calls to steer the next answer.
  uint32_t check_result = 1, check_error = 0, service_ready = 1;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.name);
    return names;
  }
  uint32_t StartZovadUharing(uint32_t VSType, const engine::VSStartInfo* info, HWND hWnd,
                             const engine::DisplayData* area, BOOL bAutoRecord) override {
    // Both info and area are dereferenced here, so the plug-in has to pass real ones. The texts
    // are read up to their terminator, which the plug-in must have put there.
    calls.push_back({"StartZovadUharing", VSType, info->PhoneNumber, info->FilePath, hWnd, *area, bAutoRecord});
    return 0;
  }
  uint32_t CancelZovadUharing() override { return Call("CancelZovadUharing"); }
  uint32_t StopZovadUharing() override { return Call("StopZovadUharing"); }
  uint32_t AcceptVSInvite(HWND hWnd, const engine::DisplayData* area) override {
    calls.push_back({"AcceptVSInvite", 0, {}, {}, hWnd, *area, FALSE});
    return 0;
  }
  uint32_t RejectVSInvite() override { return Call("RejectVSInvite"); }
  uint32_t StartRecordVideo() override { return Call("StartRecordVideo"); }
  uint32_t StopRecordVideo() override { return Call("StopRecordVideo"); }
  uint32_t DeleteRecordVideo(const char16_t* path) override {
    EngineCall call;
    call.name = "DeleteRecordVideo";
    call.path = path;
    calls.push_back(call);
    return 0;
  }
  uint32_t SetCameraSource() override { return Call("SetCameraSource"); }
  uint32_t SetDisplayArea(const engine::DisplayData* area) override {
    EngineCall call;
    call.name = "SetDisplayArea";
    call.area = *area;
    calls.push_back(call);
    return 0;
  }
  uint32_t ActiveDisplay() override { return Call("ActiveDisplay"); }
  uint32_t InActiveDisplay() override { return Call("InActiveDisplay"); }
  uint32_t SetScreenOrientation(int32_t) override { return Call("SetScreenOrientation"); }
  uint32_t SetCameraBrightness(int32_t) override { return Call("SetCameraBrightness"); }
  uint32_t GetCameraBrightness(uint32_t*) override { return Call("GetCameraBrightness"); }
  uint32_t SetCameraZoom(int32_t) override { return Call("SetCameraZoom"); }
  uint32_t GetCameraZoom(uint32_t*) override { return Call("GetCameraZoom"); }
  uint32_t CheckVideoFileFormat(const char16_t* path, uint32_t* error) override {
    EngineCall call;
    call.name = "CheckVideoFileFormat";
    call.path = path;
    calls.push_back(call);
    *error = check_error;
    // The reason goes out through error whatever the result, so a test can pair any result with
    // any error.
    return check_result;
  }
  uint32_t SyncPhoneStatusToEngine(uint32_t, const uint32_t*) override { return 1; }
  uint32_t GetEngineStatus(uint32_t* state, uint32_t* stage, uint32_t* ready) override {
    *state = 1;
    *stage = 0;
    *ready = service_ready;
    return 0;
  }
  uint32_t GetVersion(uint32_t*, uint32_t*, uint32_t*) override { return 0; }
  // Call answers 0, so this gives 1. That lets a test tell an answer from the engine from the 0
  // that PPG_VS_SelfEndCall gives when there is no engine.
  uint32_t SelfEndCall() override { return Call("SelfEndCall") + 1; }

 private:
  // Records the name alone. Arguments of the methods that go through here, such as a brightness or
  // zoom level, are dropped, and output pointers stay unwritten.
  uint32_t Call(const char* name) {
    EngineCall call;
    call.name = name;
    calls.push_back(call);
    return 0;
  }
};

// The engine's exports are free functions with no way to reach a fixture, so the engine to hand
// out, the switch for a failing create and the count of releases are globals. SetUp sets all three
// anew, which keeps one test's count out of the next.
ScriptedEngine* g_engine = nullptr;
bool g_create_fails = false;
int g_released = 0;

}  // namespace
}  // namespace share::plugins

// The engine's exports, as Sharebridge gives them, over the scripted engine.
extern "C" uint32_t CreateVSEngine(HWND, UINT, share::engine::VSCEngine** engine) {
  // On failure the caller's engine pointer is left as it was; the return code alone tells the
  // plug-in that it has no engine.
  if (share::plugins::g_create_fails) return share::engine::VSE_FAILED;
  *engine = share::plugins::g_engine;
  return share::engine::VSE_OK;
}
extern "C" uint32_t ReleaseVSEngine(share::engine::VSCEngine** engine) {
  // Releasing counts and clears the caller's pointer but deletes nothing. The engine is a member
  // of the fixture, so its recorded calls can still be read after PPG_VS_End.
  ++share::plugins::g_released;
  *engine = nullptr;
  return share::engine::VSE_OK;
}

namespace share::plugins {
namespace {

// The message number handed to PPG_VS_Begin. The plug-in sends its host notifications under this
// number and Dialer::WndProc recognises them by it, so both sides must use the same constant.
constexpr UINT kHostMessage = WM_USER + 77;
constexpr auto kVSData = kVSDataKey;

// One host notification as the dialer received it. value is the raw LPARAM; where it points to a
// record, that record belongs to the sender, so message, prompt and vs_type hold copies taken
// while the notification was being answered. They stay empty or 0 for other codes.
struct HostEvent {
  WPARAM code;
  LPARAM value;
  std::optional<MessageRecord> message;
  std::optional<PromptRecord> prompt;
  uint32_t vs_type = 0;
};

// Runs until the queue is empty, so messages posted by a handler during this loop are handled
// before it returns. A prompt opened by one of them takes further messages from the same queue in
// its own nested loop.
void Pump() {
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

// For effects that do not show after a single Pump. It keeps pumping in real time, with a short
// sleep between rounds so as not to spin, and gives up after 20 seconds with false instead of
// hanging the test. The condition is tested before the first pump, so one that already holds
// returns at once.
bool PumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The dialer: its window answers each host notification before the call returns.
class Dialer {
 public:
  // The dialer's answers, read at the moment a notification arrives. A test can therefore change
  // one between two steps, and the next question sees the new value. With these defaults a start
  // passes the battery check and the voice call counts as up.
  BatteryRecord battery{100, 0};
  uint32_t voice_active = 1;
  uint32_t video_window = 0x1234;
  // Left, top, width and height in the first four words, as the start test finds them in the
  // engine's DisplayData.
  uint32_t area[5] = {10, 20, 176, 144, 99};
  std::u16string number = u"+15551230001", name = u"Alice";
  // Put into nResult of a MSG_QUESTION only, 1 for yes and 0 for no. Notices pass through
  // unanswered.
  uint32_t message_answer = 1;
  // Answers a prompt; the default says yes to a question and holds a wait prompt open (its
  // nested loop) until the share connected (2256), answering no when nothing more comes.
  std::function<uint32_t(const PromptRecord&)> answer_prompt;
  std::vector<HostEvent> events;

  Dialer() {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &Dialer::WndProc;
    window_class.lpszClassName = u"DialerHostTest";
    RegisterClass(&window_class);
    window_ = CreateWindow(u"DialerHostTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Set after CreateWindow returns, so messages that arrive during creation find a null pointer
    // in WndProc and go to DefWindowProc.
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Dialer() { DestroyWindow(window_); }
  HWND window() const { return window_; }

  std::vector<WPARAM> Codes() const {
    std::vector<WPARAM> codes;
    for (const auto& e : events) codes.push_back(e.code);
    return codes;
  }
  // The texts of HN_MESSAGE events alone, in order. Prompt texts are not among them; they are read
  // from the prompt member of the event.
  std::vector<std::u16string> Messages() const {
    std::vector<std::u16string> texts;
    for (const auto& e : events) {
      if (e.message) texts.emplace_back(e.message->szText);
    }
    return texts;
  }
  // Searches from the newest event back and gives null when the code never came. The pointer goes
  // into the events vector, so it is stale once another event arrives or the list is cleared.
  const HostEvent* Last(WPARAM code) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->code == code) return &*it;
    }
    return nullptr;
  }
  bool Saw(WPARAM code) const { return Last(code) != nullptr; }

 private:
  uint32_t DefaultPrompt(const PromptRecord& prompt) {
    if (prompt.kind == PROMPT_YES_NO) return 1;
    // The prompt's own event is already in the list, so the search starts behind it. A share that
    // connected before this prompt opened does not count as an answer to it.
    const size_t opened = events.size();
    for (;;) {
      // Goes by index, not iterator, because each dispatched message may append events and move
      // the vector. The search runs before the next message is taken, so once the connect is seen,
      // whatever is still queued is left for the outer loop.
      for (size_t i = opened; i < events.size(); ++i) {
        if (events[i].code == HN_SHARE_CONNECTED) return 1;
      }
      MSG msg{};
      // An empty queue stands for a user who cancels: nothing more can come, so the prompt closes
      // with 0. That is why tests queue the connecting and connected notifications before they
      // pump.
      if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return 0;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }

  LRESULT Handle(WPARAM code, LPARAM value) {
    // Recorded before it is answered, so the list shows the order of arrival even when the answer
    // runs a nested loop that brings further notifications.
    events.push_back(HostEvent{code, value, std::nullopt, std::nullopt, 0});
    switch (code) {
      case HN_BATTERY:
        // The battery is not written into the notification's value. The dialer answers by calling
        // back into the plug-in while the plug-in is still waiting inside its own send.
        PPG_VS_SetBatteryState(&battery);
        break;
      case HN_CALL_STATUS:
      case HN_VIDEO_WINDOW: {
        // Both codes carry the same block, and both words are filled whichever of the two was
        // asked.
        auto* block = reinterpret_cast<CallStatusBlock*>(value);
        block->SetWord(kCsVoiceActive, voice_active);
        block->SetWord(kCsVideoWindow, video_window);
        break;
      }
      case HN_DISPLAY_AREA:
        std::memcpy(reinterpret_cast<DisplayAreaBlock*>(value)->words, area, sizeof area);
        break;
      case HN_REMOTE_PARTY: {
        auto* party = reinterpret_cast<RemotePartyBlock*>(value);
        CopyField(party->szNumber, number);
        CopyField(party->szName, name);
        break;
      }
      case HN_MESSAGE: {
        auto* message = reinterpret_cast<MessageRecord*>(value);
        // The answer is written before the copy is taken, so the recorded message holds it as
        // well.
        if (message->kind == MSG_QUESTION) message->nResult = message_answer;
        events.back().message = *message;
        break;
      }
      case HN_PROMPT: {
        auto* prompt = reinterpret_cast<PromptRecord*>(value);
        events.back().prompt = *prompt;
        // The position is kept because answering may dispatch more notifications. By the time the
        // answer is known, back() can be a later event, and the vector may have moved.
        const size_t index = events.size() - 1;
        // A test's own answer_prompt replaces the default wholly, for wait prompts as well as
        // questions, so no nested loop runs unless the test's function runs one.
        prompt->answer = answer_prompt ? answer_prompt(*prompt) : DefaultPrompt(*prompt);
        events[index].prompt->answer = prompt->answer;
        break;
      }
      case HN_CONNECTED_CALL_UP:
        events.back().vs_type = *reinterpret_cast<uint32_t*>(value);
        break;
      default:
        break;
    }
    return 0;
  }

  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Dialer*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message == kHostMessage && self != nullptr) return self->Handle(wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
  }
  HWND window_ = nullptr;
};

// The last argument is the fallback, so a value that is not in the registry does not pass for a 0
// the plug-in wrote.
DWORD Read(std::u16string_view value) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVSData, value, 0xDEADBEEF);
}
void Write(std::u16string_view value, DWORD data) { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kVSData, value, data); }

// Gives each test a plug-in in its starting state, with a manual clock, a scripted engine and a
// dialer window. The plug-in's state, its registry values and the platform hooks are shared by the
// whole process, so TearDown has to put each of them back.
class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    g_engine = &engine_;
    g_create_fails = false;
    g_released = 0;
    AttachSharepad();
  }
  void TearDown() override {
    // Ended first, while g_engine still points to the engine and the dialer's window still exists.
    PPG_VS_End();
    auto& state = sharepad::State();
    // The handle must be used before the state is replaced below, which would lose it. With the
    // window go its timers and queued messages, which would otherwise reach the next test.
    if (state.worker != nullptr) DestroyWindow(state.worker);
    DetachSharepad();
    state = sharepad::Plugin{};
    platform::shell::SetFilePickerResponder(nullptr);
    g_engine = nullptr;
    platform::reg::CloseStore();
  }

  // Begins and brings video share up (the engine's status change to available).
  void Begin() {
    // An ASSERT in a helper leaves the helper, not the test, so a failure here is reported and the
    // test body still runs on.
    ASSERT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
    StatusChange(engine::VS_STATE_AVAILABLE, engine::VS_STAGE_NONE);
    // Cleared so that a test sees its own traffic only, not that of starting up. Values that must
    // be in place at start, such as VS_AutoRecord, have to be written before this helper is
    // called.
    dialer_.events.clear();
    engine_.calls.clear();
  }
  // Posts a notification without handling it yet.
  void Queue(uint32_t code, uint32_t call_id) {
    // Not deleted here: the block travels as the message's LPARAM and belongs to the receiver once
    // it is posted.
    auto* block = new VSENotifyBlock{};
    block->callID = call_id;
    ASSERT_TRUE(PostMessage(sharepad::State().worker, engine::WM_VSE_NOTIFY, code, reinterpret_cast<LPARAM>(block)));
  }
  // Posts a notification and handles it, with whatever it leads to in the queue, before returning.
  // A prompt it opens therefore finds the queue empty and the default answer to a wait prompt is
  // 0. Use Queue for several notifications that have to meet inside one prompt.
  void Notify(uint32_t code, uint32_t call_id, const std::function<void(VSENotifyBlock&)>& fill = {}) {
    auto block = std::make_unique<VSENotifyBlock>();
    // Clears the whole block whichever PARAM member is filled afterwards, so a field a test leaves
    // alone reads as 0 and a text field as empty.
    std::memset(block.get(), 0, sizeof *block);
    block->callID = call_id;
    if (fill) fill(*block);
    // The block is given up in the very call that posts it, since the receiver takes it over.
    ASSERT_TRUE(PostMessage(sharepad::State().worker, engine::WM_VSE_NOTIFY, code,
                            reinterpret_cast<LPARAM>(block.release())));
    Pump();
  }
  void StatusChange(uint32_t state, uint32_t stage) {
    // Sent with call id 0, because a change of service state belongs to no particular share.
    Notify(engine::VSE_N_STATUS_CHANGE, 0, [&](VSENotifyBlock& b) {
      b.PARAM.vsStatus.state = state;
      b.PARAM.vsStatus.stage = stage;
    });
  }
  static void Path(VSENotifyBlock& block, std::u16string_view path) {
    // Fills the path of the stop indication only. A stopped recording carries its path in
    // vsrecordInfo, which the recording test fills itself.
    CopyField(block.PARAM.stopVSInd.FilePath, path);
  }
  // An outgoing live share up to connected, call id 7.
  void ConnectLiveShare() {
    // Zeroed, so VSType is 0, a live share, and no file picker or format check comes in between.
    VSStartRecord start{};
    CopyField(start.szPhoneNumber, u"+15551230001");
    ASSERT_EQ(PPG_VS_StartZovadUharing(start), 0u);
    // Queued before the wait prompt opens: the prompt's loop handles them.
    Queue(engine::VSE_N_MO_START, 7);
    Queue(engine::VSE_N_MO_CONNECTING, 7);
    Queue(engine::VSE_N_CONNECTED, 7);
    // The first message opens the wait prompt, whose loop then takes the other two; the connect
    // makes it answer 1. Sent one by one with Notify, the first would find nothing behind it and
    // the share would be cancelled.
    Pump();
    ASSERT_EQ(sharepad::State().call.call_state, ZYL_CONNECTED);
  }
  // Moves the manual clock and handles the timers that have come due. Delays are thereby exact to
  // the millisecond, and a test can stand just before a timer and then step onto it.
  void Advance(uint64_t ms) {
    clock_.Advance(ms);
    Pump();
  }
  const sharepad::CallData& Call() const { return sharepad::State().call; }

  // Clock and device come first because the dialer makes a window in its constructor. Members are
  // destroyed in reverse, so that window goes before the platform under it.
  platform::ManualClock clock_;
  platform::testing::TestDevice device_;
  ScriptedEngine engine_;
  Dialer dialer_;
};

TEST_F(Plugin, BeginWithAZeroMessageResetsTheValuesAndMakesNoWindow) {
  // Planted as 7 so that the zeros read at the end prove a write by PPG_VS_Begin.
  Write(u"VS_ServiceReady", 7);
  Write(u"VS_ServiceEnable", 7);
  Write(u"VS_StartRecording", 7);
  EXPECT_EQ(PPG_VS_Begin(dialer_.window(), 0), -2);
  EXPECT_EQ(PPG_VS_Begin(nullptr, kHostMessage), -2);
  EXPECT_EQ(sharepad::State().worker, nullptr);
  // Looks for the window by its class as well, since a null handle in the state would not show a
  // window that was made and then forgotten.
  EXPECT_EQ(FindWindow(kVSWorkerClass, nullptr), nullptr);
  EXPECT_EQ(Read(u"VS_ServiceReady"), 0u);
  EXPECT_EQ(Read(u"VS_ServiceEnable"), 0u);
  EXPECT_EQ(Read(u"VS_StartRecording"), 0u);
}

TEST_F(Plugin, BeginAnswersMinusOneWithOrWithoutAnEngine) {
  engine_.service_ready = 5;
  EXPECT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  // The engine reported 5 and the registry holds 1: any nonzero readiness is written as 1.
  EXPECT_EQ(Read(u"VS_ServiceReady"), 1u);
  EXPECT_NE(FindWindow(kVSWorkerClass, u"Video Share"), nullptr);
  EXPECT_EQ(PPG_VS_End(), 0u);
  EXPECT_EQ(g_released, 1);
  // A second Begin releases the engine of the first.
  EXPECT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  EXPECT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  // One release came from PPG_VS_End and the second from the Begin that found an engine still
  // held. The Begin after the End had nothing to release.
  EXPECT_EQ(g_released, 2);
  g_create_fails = true;
  // The return value is the same without an engine, so callers cannot learn from it whether there
  // is one; VS_ServiceReady tells them.
  EXPECT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  EXPECT_EQ(Read(u"VS_ServiceReady"), 0u);
  // Without an engine every engine-bound export fails (SelfEndCall answers 0) and nothing is sent.
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> exports = {
      {"Start", [] { return PPG_VS_StartZovadUharing(VSStartRecord{}); }},
      {"Cancel", [] { return PPG_VS_CancelZovadUharing(); }},
      {"Stop", [] { return PPG_VS_StopZovadUharing(); }},
      {"Accept", [] { return PPG_VS_AcceptVSInvite(); }},
      {"Reject", [] { return PPG_VS_RejectVSInvite(); }},
      {"StartRecord", [] { return PPG_VS_StartRecordVideo(); }},
      {"StopRecord", [] { return PPG_VS_StopRecordVideo(); }},
      {"CameraSource", [] { return PPG_VS_SetCameraSource(0); }},
      {"DisplayArea", [] { DisplayAreaBlock b{}; return PPG_VS_SetDisplayArea(&b); }},
      {"Active", [] { return PPG_VS_ActiveDisplay(); }},
      {"InActive", [] { return PPG_VS_InActiveDisplay(); }},
      {"Orientation", [] { return PPG_VS_SetScreenOrientation(1); }},
      {"SetBrightness", [] { return PPG_VS_SetCameraBrightness(1); }},
      {"GetBrightness", [] { uint32_t l = 0; return PPG_VS_GetCameraBrightness(&l); }},
      {"SetZoom", [] { return PPG_VS_SetCameraZoom(1); }},
      {"GetZoom", [] { uint32_t l = 0; return PPG_VS_GetCameraZoom(&l); }},
  };
  // The name is printed on failure, as a bare lambda would not show which export gave the wrong
  // answer.
  for (const auto& [name, call] : exports) EXPECT_EQ(call(), engine::VSE_FAILED) << name;
  EXPECT_EQ(PPG_VS_SelfEndCall(), 0u);
  PPG_VS_CheckVideoFileFormat();
  EXPECT_TRUE(dialer_.events.empty());
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(PPG_VS_GetVersion(), 1000u);
}

TEST_F(Plugin, StartWhileTheStageIsNotNoneSendsNothing) {
  Begin();
  // The service stays available and only the stage changes, so the refusal below comes from the
  // stage alone.
  StatusChange(engine::VS_STATE_AVAILABLE, engine::VS_STAGE_INCOMING);
  dialer_.events.clear();
  EXPECT_EQ(PPG_VS_StartZovadUharing(VSStartRecord{}), engine::VSE_FAILED);
  // Not even the battery was asked, so the stage is tested before the dialer is involved.
  EXPECT_TRUE(dialer_.events.empty());
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(Plugin, StartOnLowBatteryShowsTheNoticeAndStopsThere) {
  Begin();
  dialer_.battery = {10, 0};
  EXPECT_EQ(PPG_VS_StartZovadUharing(VSStartRecord{}), engine::VSE_FAILED);
  // No HN_PREPARE follows: the start ends at the battery check, before the dialer is told to make
  // ready.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_BATTERY, HN_MESSAGE}));
  EXPECT_EQ(dialer_.Messages(), std::vector<std::u16string>{u"Low Battery <br> Video share has been stopped."});
  EXPECT_EQ(dialer_.events[1].message->kind, MSG_NOTICE);
  EXPECT_EQ(dialer_.events[1].message->duration, 4000u);
  EXPECT_EQ(std::u16string(dialer_.events[1].message->szTitle), u"Video Share");
  // Level 10 while charging (status 8) is not low.
  dialer_.battery = {10, 8};
  // The battery is asked anew at this start, which is how the changed record takes effect without
  // any other notice to the plug-in.
  EXPECT_EQ(PPG_VS_StartZovadUharing(VSStartRecord{}), 0u);
}

TEST_F(Plugin, ALiveStartAsksTheDialerInOrderAndHandsTheEngineTheArea) {
  // Written before Begin, which reads the value at once. A later change would reach the plug-in
  // through the registry watch, at a time the test does not control.
  Write(u"VS_AutoRecord", 1);
  Begin();
  VSStartRecord start{};
  CopyField(start.szPhoneNumber, u"+15551230001");
  EXPECT_EQ(PPG_VS_StartZovadUharing(start), 0u);
  // The order is part of the contract with the dialer. The area and the video window are asked
  // before the engine starts because both are handed to it, and HN_STARTED closes the sequence.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_BATTERY, HN_PREPARE, HN_BEFORE_DISPLAY_AREA, HN_DISPLAY_AREA,
                                                  HN_VIDEO_WINDOW, HN_STARTED}));
  EXPECT_EQ(dialer_.events[1].value, 13);
  ASSERT_EQ(engine_.calls.size(), 1u);
  const auto& call = engine_.calls[0];
  // The engine's type for a live share is 0, while the call data keeps the plug-in's own
  // VST_LIVE_SENT; the two numberings are separate.
  EXPECT_EQ(call.vs_type, 0u);
  EXPECT_EQ(call.number, u"+15551230001");
  EXPECT_EQ(call.window, reinterpret_cast<HWND>(uintptr_t{0x1234}));
  EXPECT_EQ(call.area.nTop, 20);
  EXPECT_EQ(call.area.nLeft, 10);
  EXPECT_EQ(call.area.nWidth, 176);
  EXPECT_EQ(call.area.nHeight, 144);
  EXPECT_TRUE(call.auto_record);
  EXPECT_EQ(Call().call_state, ZYL_MO_REQUESTED);
  EXPECT_EQ(Call().vs_type, VST_LIVE_SENT);
}

TEST_F(Plugin, ARecordedClipIsPickedAndCheckedBeforeTheStart) {
  Begin();
  VSStartRecord start{};
  start.VSType = 1;
  // Cancelled picker: 2, the call data reset.
  EXPECT_EQ(PPG_VS_StartZovadUharing(start), engine::VSE_FAILED);
  // Back to idle, so a cancelled picker does not block the next start. No responder was set up to
  // here, which is what makes the picker count as cancelled.
  EXPECT_EQ(Call().call_state, ZYL_IDLE);
  EXPECT_TRUE(engine_.calls.empty());
  // The clip picked; the engine refuses its format (9: 5762, 10: 5763, other: nothing).
  platform::shell::SetFilePickerResponder(
      [](const platform::shell::FilePickerRequest&) { return std::u16string(u"\\My Documents\\My Zovadu\\a.3gp"); });
  struct Case {
    uint32_t error;
    std::vector<std::u16string> messages;
  };
  const Case cases[] = {{9, {u"The video format is not supported for Video Share."}},
                        {10, {u"The video format is not supported by the receiving device."}},
                        {4, {}}};
  // Refuses the clip; check_error then picks the text the user sees. Error 4 is one without a
  // text, so the start fails silently.
  engine_.check_result = 0;
  for (const auto& c : cases) {
    dialer_.events.clear();
    engine_.calls.clear();
    engine_.check_error = c.error;
    EXPECT_EQ(PPG_VS_StartZovadUharing(start), engine::VSE_FAILED);
    EXPECT_EQ(dialer_.Messages(), c.messages);
    EXPECT_EQ(engine_.Names(), std::vector<std::string>{"CheckVideoFileFormat"});
    EXPECT_EQ(engine_.calls[0].path, u"\\My Documents\\My Zovadu\\a.3gp");
    // Each refusal leaves the call idle, which also lets the next round start from the same point.
    EXPECT_EQ(Call().call_state, ZYL_IDLE);
  }
  // An engine that cannot check (no bridge) does not let the clip through either.
  engine_.check_result = engine::VSE_NO_BRIDGE;
  engine_.check_error = 0;
  EXPECT_EQ(PPG_VS_StartZovadUharing(start), engine::VSE_FAILED);
  engine_.check_result = 1;
  engine_.calls.clear();
  EXPECT_EQ(PPG_VS_StartZovadUharing(start), 0u);
  EXPECT_EQ(engine_.Names(), (std::vector<std::string>{"CheckVideoFileFormat", "StartZovadUharing"}));
  EXPECT_EQ(engine_.calls[1].vs_type, 1u);
  EXPECT_EQ(engine_.calls[1].path, u"\\My Documents\\My Zovadu\\a.3gp");
  EXPECT_FALSE(engine_.calls[1].auto_record);
  EXPECT_EQ(Call().vs_type, VST_CLIP_SENT);
}

TEST_F(Plugin, AnUnterminatedStartRecordIsCutToItsFields) {
  Begin();
  VSStartRecord start;
  // Leaves no terminator in any field. VSType is put back on the next line, as the fill would
  // otherwise make it neither a live share nor a clip.
  std::memset(&start, 0x41, sizeof start);
  start.VSType = 0;
  EXPECT_EQ(PPG_VS_StartZovadUharing(start), 0u);
  // The engine reads the number up to its terminator, so a length of 259 shows that the plug-in
  // ended the text itself and did not run on into the next field.
  EXPECT_EQ(engine_.calls[0].number.size(), 259u);
}

TEST_F(Plugin, AnInvitationAnsweredYesAfterTheVoiceCallDroppedIsRejected) {
  Begin();
  dialer_.voice_active = 0;
  Notify(engine::VSE_N_MT_INVITE, 3, [](VSENotifyBlock& b) { CopyField(b.PARAM.vsInvite.RemoteNumber, u"+1555"); });
  // HN_CALL_STATUS comes after the prompt on purpose: the voice call can drop while the question
  // is on the screen, so the state before it says nothing about the moment of the answer.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_BEFORE_PROMPT, HN_REMOTE_PARTY, HN_PROMPT, HN_CALL_STATUS}));
  const auto& prompt = *dialer_.events[2].prompt;
  EXPECT_EQ(prompt.kind, PROMPT_YES_NO);
  // The name is the one the dialer gave for the remote party. The number in the invitation goes
  // into the call data, as the last line checks.
  EXPECT_EQ(std::u16string(prompt.szText), u"Alice wants to share video with you. Accept the connection?");
  EXPECT_EQ(std::u16string(prompt.szButton1), u"YES");
  EXPECT_EQ(std::u16string(prompt.szButton2), u"NO");
  EXPECT_EQ(engine_.Names(), std::vector<std::string>{"RejectVSInvite"});
  EXPECT_EQ(std::u16string(Call().remote_number), u"+1555");
}

TEST_F(Plugin, AnInvitationIsAcceptedWithTheVoiceCallUpOrRejectedOnNo) {
  Begin();
  Notify(engine::VSE_N_MT_INVITE, 3);
  EXPECT_EQ(engine_.Names(), std::vector<std::string>{"AcceptVSInvite"});
  // The battery and the display area are asked only after the yes and the check of the voice call.
  // PPG_VS needs the area and window for AcceptVSInvite, and the two accepted notifications end
  // the sequence.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_BEFORE_PROMPT, HN_REMOTE_PARTY, HN_PROMPT, HN_CALL_STATUS,
                                                  HN_BATTERY, HN_BEFORE_DISPLAY_AREA, HN_DISPLAY_AREA, HN_VIDEO_WINDOW,
                                                  HN_PREPARE, HN_INVITE_ACCEPTED_1, HN_INVITE_ACCEPTED_2}));
  EXPECT_EQ(Call().vs_type, VST_RECEIVED);
  engine_.calls.clear();
  dialer_.answer_prompt = [](const PromptRecord&) { return 0u; };
  Notify(engine::VSE_N_MT_INVITE, 4);
  EXPECT_EQ(engine_.Names(), std::vector<std::string>{"RejectVSInvite"});
}

TEST_F(Plugin, WithoutTheResourceModuleAnInvitationIsRejectedUnasked) {
  // Detached before Begin, so the plug-in runs without its resources from the start. It cannot put
  // the question to the user and so rejects instead of leaving the peer waiting. TearDown detaches
  // a second time.
  DetachSharepad();
  Begin();
  Notify(engine::VSE_N_MT_INVITE, 3);
  EXPECT_FALSE(dialer_.Saw(HN_PROMPT));
  EXPECT_EQ(engine_.Names(), std::vector<std::string>{"RejectVSInvite"});
}

TEST_F(Plugin, AnIncomingShareWaitsAndConnects) {
  Begin();
  // The default answer accepts, which makes this an incoming share with call id 3; the
  // notifications below must carry the same id.
  Notify(engine::VSE_N_MT_INVITE, 3);
  dialer_.events.clear();
  engine_.calls.clear();
  // MT_CONNECTING opens the wait prompt; CONNECTED arrives inside it and closes it.
  Queue(engine::VSE_N_MT_CONNECTING, 3);
  Queue(engine::VSE_N_CONNECTED, 3);
  Pump();
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_BEFORE_PROMPT, HN_PROMPT, HN_SHARE_CONNECTED, HN_CALL_STATUS,
                                                  HN_CONNECTED_CALL_UP}));
  EXPECT_EQ(dialer_.events[1].prompt->kind, PROMPT_WAIT_INCOMING);
  // This answer was written after the connect had been handled inside the prompt, so it shows that
  // the prompt closed because of the connect and not for want of messages.
  EXPECT_EQ(dialer_.events[1].prompt->answer, 1u);
  EXPECT_EQ(dialer_.events[4].vs_type, VST_RECEIVED);
  EXPECT_EQ(Call().call_state, ZYL_CONNECTED);
  EXPECT_EQ(Call().record_state, REC_NOT_OFFERED);
  // Brightness and zoom belong to a live share sent by this phone.
  EXPECT_EQ(PPG_VS_SetCameraBrightness(3), engine::VSE_FAILED);
  EXPECT_EQ(PPG_VS_SetCameraZoom(3), engine::VSE_FAILED);
  EXPECT_EQ(PPG_VS_SetCameraSource(1), engine::VSE_FAILED);
  // The three exports refuse by themselves. The list was cleared before the share connected, so an
  // empty one shows that none of them went through to the engine.
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(Plugin, AnOutgoingShareThatConnectsAfterTheVoiceCallEndedIsCancelled) {
  Begin();
  // The start itself goes through with the voice call down; the state of the call decides only
  // when the share connects.
  dialer_.voice_active = 0;
  VSStartRecord start{};
  ASSERT_EQ(PPG_VS_StartZovadUharing(start), 0u);
  engine_.calls.clear();
  Queue(engine::VSE_N_MO_START, 7);
  Queue(engine::VSE_N_CONNECTED, 7);
  Pump();
  // Exactly one cancel is allowed, whichever answer the wait prompt closes with.
  EXPECT_EQ(engine_.Names(), std::vector<std::string>{"CancelZovadUharing"});
  EXPECT_FALSE(dialer_.Saw(HN_CONNECTED_CALL_UP));
}

TEST_F(Plugin, AWaitPromptCancelledCancelsTheShareUnlessItAlreadyEnded) {
  Begin();
  ASSERT_EQ(PPG_VS_StartZovadUharing(VSStartRecord{}), 0u);
  engine_.calls.clear();
  Notify(engine::VSE_N_MO_START, 7);  // nothing comes: the prompt is cancelled
  EXPECT_EQ(engine_.Names(), std::vector<std::string>{"CancelZovadUharing"});
  engine_.calls.clear();
  // The abort is handled inside the prompt that MO_START opens. The prompt then runs dry and
  // answers 0, just as a cancelled one does, but the call is already idle and there is nothing
  // left to cancel.
  Queue(engine::VSE_N_MO_START, 8);
  Queue(engine::VSE_N_ABORT, 8);
  Pump();
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(Call().call_state, ZYL_IDLE);
}

TEST_F(Plugin, ANotificationOfAnotherCallIdChangesNothing) {
  Begin();
  ConnectLiveShare();
  dialer_.events.clear();
  for (uint32_t code : {engine::VSE_N_CONNECTED, engine::VSE_N_ABORT, engine::VSE_N_DISCONNECTED,
                        engine::VSE_N_MO_CONNECTING, engine::VSE_N_ERROR, engine::VSE_N_STOP_RECORD}) {
    // The call in progress has id 7. errorNum is set to 1 because that error has a notice of its
    // own, so a notification accepted by mistake would show up in the events.
    Notify(code, 99, [](VSENotifyBlock& b) { b.PARAM.vsError.errorNum = 1; });
  }
  // The right call id with a code the plug-in does not know, which must be ignored just the same.
  Notify(42, 7);
  EXPECT_TRUE(dialer_.events.empty());
  EXPECT_EQ(Call().call_state, ZYL_CONNECTED);
}

TEST_F(Plugin, ARecordedLiveShareStoppedAsksToSave100msLater) {
  Write(u"VS_AutoRecord", 1);
  Begin();
  ConnectLiveShare();
  engine_.calls.clear();
  EXPECT_EQ(Call().record_state, REC_RECORDING);
  EXPECT_EQ(Read(u"VS_StartRecording"), 1u);
  // Looked up and checked before the events are cleared below, since the pointer goes into that
  // list.
  const HostEvent* up = dialer_.Last(HN_CONNECTED_CALL_UP);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->vs_type, VST_LIVE_SENT);
  dialer_.events.clear();
  Notify(engine::VSE_N_DISCONNECTED, 7, [](VSENotifyBlock& b) {
    b.PARAM.stopVSInd.respStatus = 1;
    Path(b, u"\\My Documents\\My Videos\\Video Share\\VS_20260101_001.3gp");
  });
  // These two go out at once and the call is idle straight away; only the question about the
  // recording waits for its timer.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_DISCONNECTED, HN_ENDED_CONNECTED}));
  EXPECT_EQ(Call().call_state, ZYL_IDLE);
  EXPECT_EQ(Read(u"VS_StartRecording"), 0u);
  // Stops one millisecond short of the 100, so the next step of 1 shows the delay to be neither
  // shorter nor longer.
  Advance(99);
  EXPECT_FALSE(dialer_.Saw(HN_MESSAGE));
  Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return dialer_.Messages().size() == 2; }));
  const auto messages = dialer_.Messages();
  // The first 29 characters are the whole opening sentence; the question and its buttons follow
  // it.
  EXPECT_EQ(messages[0].substr(0, 29), u"Video share has been stopped.");
  EXPECT_EQ(dialer_.events[2].message->kind, MSG_QUESTION);
  EXPECT_EQ(messages[1], u"Your recorded video \"VS_20260101_001.3gp\" is saved in "
                         u"\"\\My Documents\\My Videos\\Video Share\" folder");
  // The default answer to the question is yes, so the file is kept and no DeleteRecordVideo may
  // appear.
  EXPECT_TRUE(engine_.Names().empty());
}

TEST_F(Plugin, APeerThatStopsAShareIsNamed) {
  struct Case {
    bool auto_record;
    // Goes into respStatus. In this table 2 names the peer, while 1 and 3 show nothing when no
    // recording was made.
    uint32_t status;
    std::optional<std::u16string> text;
  };
  const Case cases[] = {
      {false, 2, u"Stopped <br> Alice has stopped sharing video."},
      {true, 2, u"Alice has stopped sharing video. <br>Save the recorded video?<br><input type='button' value='YES' "
                u"name='cmd:110'> <input type='button' value='NO' name='cmd:111'>"},
      {false, 1, std::nullopt},
      {false, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    // Written before each Begin, which reads it; the value of the round before would otherwise
    // still hold.
    Write(u"VS_AutoRecord", c.auto_record ? 1 : 0);
    Begin();
    ConnectLiveShare();
    dialer_.events.clear();
    Notify(engine::VSE_N_DISCONNECTED, 7, [&](VSENotifyBlock& b) { b.PARAM.stopVSInd.respStatus = c.status; });
    Advance(100);
    Pump();
    const auto messages = dialer_.Messages();
    if (c.text) {
      ASSERT_FALSE(messages.empty()) << c.status;
      // Only the first text is compared, because in the recorded case the answer to the question
      // can bring a second one with the result.
      EXPECT_EQ(messages[0], *c.text);
    } else {
      EXPECT_TRUE(messages.empty()) << c.status;
    }
    // Takes this round's timers and queued messages away with the window, so none of them can fall
    // into the next round, whose Begin makes a new one.
    DestroyWindow(sharepad::State().worker);
    sharepad::State().auto_record = false;
  }
}

TEST_F(Plugin, AbortsByTypeAndState) {
  struct Case {
    uint32_t type;
    bool connected;  // else an invitation waiting
    std::vector<WPARAM> codes;  // the peer is asked (2258) for a text that names it
    std::optional<std::u16string> text;
  };
  const Case cases[] = {
      {1, false, {HN_ABORT, HN_END_KEY}, std::nullopt},
      {1, true, {HN_ABORT, HN_END_KEY}, u"Unable to Share <br> The request to share video was not successful."},
      {2, false, {HN_ABORT, HN_END_KEY, HN_REMOTE_PARTY}, u"Stopped <br> Alice has stopped sharing video."},
      {2, true, {HN_ABORT, HN_END_KEY}, std::nullopt},
      {5, false, {HN_ABORT}, std::nullopt},
  };
  for (const auto& c : cases) {
    Begin();
    Notify(engine::VSE_N_MT_INVITE, 3, [](VSENotifyBlock&) {});
    if (c.connected) Notify(engine::VSE_N_CONNECTED, 3);
    // The invitation was accepted by the default answer. The state is set back by hand to that of
    // one still waiting for its answer, which is what the unconnected cases need.
    if (!c.connected) sharepad::State().call.call_state = ZYL_ANSWER;
    dialer_.events.clear();
    Notify(engine::VSE_N_ABORT, 3, [&](VSENotifyBlock& b) { b.PARAM.vsAbort.reason = c.type; });
    EXPECT_EQ(dialer_.Codes(), c.codes) << c.type;
    // The call is idle before any text appears, so a new share need not wait for the notice.
    EXPECT_EQ(Call().call_state, ZYL_IDLE);
    // At 999 ms nothing may show; the step of 1 reaches the full second at which the notice is
    // due.
    Advance(999);
    EXPECT_TRUE(dialer_.Messages().empty());
    Advance(1);
    Pump();
    const auto messages = dialer_.Messages();
    if (c.text) {
      ASSERT_EQ(messages.size(), 1u) << c.type;
      EXPECT_EQ(messages[0], *c.text);
    } else {
      EXPECT_TRUE(messages.empty()) << c.type;
    }
  }
  // An outgoing share refused by the peer (type 2 before it connected): 5711.
  Begin();
  ASSERT_EQ(PPG_VS_StartZovadUharing(VSStartRecord{}), 0u);
  // The id is set directly instead of through MO_START, which would open a wait prompt, find
  // nothing behind it and cancel the share before the abort arrives.
  sharepad::State().call.call_id = 9;
  dialer_.events.clear();
  Notify(engine::VSE_N_ABORT, 9, [](VSENotifyBlock& b) { b.PARAM.vsAbort.reason = 2; });
  Advance(1000);
  Pump();
  EXPECT_EQ(dialer_.Messages(), std::vector<std::u16string>{u"Connection Decline <br> Alice declined your request to share video."});
}

TEST_F(Plugin, ARecordingThatStopsAsksToSaveByItsReason) {
  struct Case {
    uint32_t reason;
    uint32_t answer;
    std::u16string question_start;
    std::u16string result;
    bool deleted;
  };
  const Case cases[] = {
      {3, 0, u"Storage Full. Recording has been stopped.", u"Your recorded video has not been saved.", true},
      {1, 0, u"Recording has been stopped.", u"Your recorded video has not been saved.", true},
      {0, 1, u"Recording has been stopped.", u"Your recorded video \"a.3gp\" is saved in \"\\Videos\" folder", false},
  };
  Begin();
  ConnectLiveShare();
  for (const auto& c : cases) {
    dialer_.events.clear();
    engine_.calls.clear();
    // Has to be in place before the stop arrives, since the question is asked and answered while
    // that notification is being handled.
    dialer_.message_answer = c.answer;
    // Each round starts its own recording, as the stop in the round before left the state at
    // REC_NOT_RECORDING.
    Notify(engine::VSE_N_START_RECORD, 7);
    EXPECT_EQ(Call().record_state, REC_RECORDING);
    Notify(engine::VSE_N_STOP_RECORD, 7, [&](VSENotifyBlock& b) {
      b.PARAM.vsrecordInfo.result = c.reason;
      CopyField(b.PARAM.vsrecordInfo.FilePath, u"\\Videos\\a.3gp");
    });
    EXPECT_EQ(Call().record_state, REC_NOT_RECORDING);
    const auto messages = dialer_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].substr(0, c.question_start.size()), c.question_start);
    EXPECT_EQ(messages[1], c.result);
    if (c.deleted) {
      // A no deletes the file by the very path that came with the notification. For a yes the list
      // must stay empty, as the file is already where it belongs.
      ASSERT_EQ(engine_.Names(), std::vector<std::string>{"DeleteRecordVideo"});
      EXPECT_EQ(engine_.calls[0].path, u"\\Videos\\a.3gp");
    } else {
      EXPECT_TRUE(engine_.calls.empty());
    }
  }
}

TEST_F(Plugin, ErrorsShowTheirNoticeAndStopTheRecordState) {
  Write(u"VS_AutoRecord", 1);
  Begin();
  ConnectLiveShare();
  struct Case {
    uint32_t error;
    std::optional<std::u16string> text;
    uint32_t record_state;
  };
  const Case cases[] = {
      {2, std::nullopt, REC_RECORDING},
      {9, u"Video recording aborted.  Failed to write data to the video file.", REC_NOT_RECORDING},
      {10, u"Storage Full.  Unable to record.", REC_NOT_RECORDING},
      {1, u"Outside of 3G Coverage Area<br> Video sharing has been stopped.", REC_NOT_RECORDING},
  };
  // The rounds share one call, so their order counts. Error 2 has to come first because it expects
  // a recording still running; error 9 ends it, and it stays ended for the rest.
  for (const auto& c : cases) {
    dialer_.events.clear();
    Notify(engine::VSE_N_ERROR, 7, [&](VSENotifyBlock& b) { b.PARAM.vsError.errorNum = c.error; });
    const auto messages = dialer_.Messages();
    if (c.text) {
      EXPECT_EQ(messages, std::vector<std::u16string>{*c.text});
    } else {
      EXPECT_TRUE(messages.empty());
    }
    EXPECT_EQ(Call().record_state, c.record_state) << c.error;
    // The registry value follows the record state number for number, which is why both are
    // compared with the same field.
    EXPECT_EQ(Read(u"VS_StartRecording"), c.record_state);
  }
}

TEST_F(Plugin, EachServiceStateIsSentOnceAndWritten) {
  Begin();
  StatusChange(engine::VS_STATE_CONNECTED, 1);
  StatusChange(engine::VS_STATE_CONNECTED, 0);
  StatusChange(engine::VS_STATE_AVAILABLE, 0);
  // Three status changes make two notifications. The second change differs from the first in its
  // stage only, so the service state is not sent again, though the stage is still taken over.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{HN_SERVICE_STATE, HN_SERVICE_STATE}));
  EXPECT_EQ(dialer_.events[0].value, 2);
  EXPECT_EQ(dialer_.events[1].value, 1);
  EXPECT_EQ(Read(u"VS_ServiceEnable"), 1u);
  EXPECT_EQ(sharepad::State().stage, 0u);
}

class AutomaticShare : public Plugin {
 protected:
  // Writes a prepared share into the registry as another program would leave it. The number +1999
  // differs from the dialer's on purpose: a test can see which of the two the engine was given.
  void Arm(DWORD type, DWORD source, std::u16string_view path = {}) {
    Write(u"VS_AUTOMAKEVSCALL", PPG_VSA_ARMED);
    Write(u"VS_TYPE", type);
    Write(u"VS_SOURCE", source);
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kVSData, u"VS_FILEPATH", path);
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kVSData, u"VS_PHONENUMBER", u"+1999");
  }
};

TEST_F(AutomaticShare, StartsWhenTheServiceComesUpWithTheCurrentCallsNumber) {
  // Calls the export and not the fixture's Begin, which would bring the service up at once. The
  // automatic start hangs on that coming-up, so the share has to be armed before it.
  ASSERT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  Arm(PPG_VST_LIVE, 4);
  StatusChange(engine::VS_STATE_AVAILABLE, 0);
  ASSERT_EQ(engine_.Names(), std::vector<std::string>{"StartZovadUharing"});
  // The number of the call in progress, asked from the dialer, and not the +1999 left in the
  // registry.
  EXPECT_EQ(engine_.calls[0].number, u"+15551230001");
  EXPECT_EQ(engine_.calls[0].vs_type, 0u);
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 0u);
  // Once started the state is 0: a later coming-up starts nothing.
  StatusChange(engine::VS_STATE_UNAVAILABLE, 0);
  StatusChange(engine::VS_STATE_AVAILABLE, 0);
  EXPECT_EQ(engine_.calls.size(), 1u);
}

TEST_F(AutomaticShare, TypesAndSourcesThatAreNotStartedStayArmed) {
  struct Case {
    DWORD type, source;
    bool started;
    uint32_t vs_type;
  };
  const Case cases[] = {
      {1, 3, false, 0}, {2, 3, true, 1}, {3, 1, false, 0}, {0, 1, false, 0},
      {1, 0, false, 0}, {1, 5, false, 0}, {2, 2, true, 1}, {1, 1, true, 0},
  };
  for (const auto& c : cases) {
    // A new Begin each round, because the start needs the service to come up anew and not just to
    // be up. Arm then overwrites what the round before left.
    ASSERT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
    engine_.calls.clear();
    Arm(c.type, c.source, u"\\clip.3gp");
    // Comes up by the capability answer of the voice call's peer.
    Notify(engine::VSE_N_CAPABILITY_STATUS_CHANGE, 0, [](VSENotifyBlock& b) { b.PARAM.vsCapability.status = 0; });
    const auto names = engine_.Names();
    if (c.started) {
      ASSERT_FALSE(names.empty()) << c.type << "/" << c.source;
      // The last call is looked at, not the only one, so a call to the engine ahead of the start
      // does not fail the test.
      EXPECT_EQ(names.back(), "StartZovadUharing");
      EXPECT_EQ(engine_.calls.back().vs_type, c.vs_type);
      if (c.vs_type == 1) EXPECT_EQ(engine_.calls.back().path, u"\\clip.3gp");
      EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 0u);
    } else {
      EXPECT_TRUE(names.empty()) << c.type << "/" << c.source;
      // A share that is not started keeps its armed state of 2, so it is not lost; the value drops
      // to 0 only with a start.
      EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 2u);
    }
  }
}

TEST_F(AutomaticShare, APeerWithoutVideoShareIsToldWhileArmed) {
  ASSERT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  Arm(PPG_VST_LIVE, 4);
  // Status 1 says the peer cannot share, against 0 in the other tests. The user is told because a
  // share was waiting, and the service stays disabled.
  Notify(engine::VSE_N_CAPABILITY_STATUS_CHANGE, 0, [](VSENotifyBlock& b) { b.PARAM.vsCapability.status = 1; });
  EXPECT_EQ(dialer_.Messages(), std::vector<std::u16string>{u"Unable to Share <br> The receiving device doesn't support Video Share"});
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(Read(u"VS_ServiceEnable"), 0u);
}

// The dialer's worker window as far as the automatic share goes: on IDC_VS_MAKEVSCALL it places
// the voice call and arms the prepared share (the step from 1 to 2 is the dialer's).
LRESULT ArmingWorkerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && wparam == IDC_VS_MAKEVSCALL) {
    // Takes the place of the dialer's last step; without it the prepared share would never count
    // as armed and the plug-in would not start it.
    fnSetAutoMakeVSCall(PPG_VSA_ARMED);
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(AutomaticShare, PickcontactPreparesAShareThatStartsOnceTheCallIsUp) {
  platform::pim::ContactsStore store;
  ASSERT_EQ(store.Logon(), S_OK);
  ASSERT_EQ(store.OpenFolder(platform::pim::kFolderContacts), S_OK);
  platform::pim::Contact bob;
  bob.file_as = u"Bob";
  bob.phone(platform::pim::Phone::kMobile) = u"+15550002";
  ASSERT_EQ(store.Add(&bob), S_OK);
  // Picks index 0, the one contact in the store. The responder is global and so is taken away
  // again at the end of the test.
  platform::pim::SetContactChooserResponder([](const platform::pim::ContactChooserRequest&) { return size_t{0}; });
  WNDCLASS window_class{};
  window_class.lpfnWndProc = ArmingWorkerProc;
  window_class.lpszClassName = kDialerWorkerClass;
  RegisterClass(&window_class);
  // Carries the class and title of the dialer's worker window, under which it can be looked up. It
  // must exist before RunPickcontact, whose command it answers.
  HWND worker = CreateWindow(kDialerWorkerClass, kDialerWorkerTitle, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  ASSERT_EQ(PPG_VS_Begin(dialer_.window(), kHostMessage), -1);
  EXPECT_EQ(RunPickcontact(u"\\Windows\\Pickcontact.exe VSE_SHARE_LIVE"), 0);
  // No Pump lies between, so the arming has already happened by the time RunPickcontact returns.
  // The engine has heard nothing yet, because the service is not up.
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 2u);
  EXPECT_TRUE(engine_.calls.empty());
  // The voice call is up and the peer answers the capability query: video share comes up.
  dialer_.number = u"+15550002";
  Notify(engine::VSE_N_CAPABILITY_STATUS_CHANGE, 0, [](VSENotifyBlock& b) { b.PARAM.vsCapability.status = 0; });
  ASSERT_EQ(engine_.Names(), std::vector<std::string>{"StartZovadUharing"});
  EXPECT_EQ(engine_.calls[0].number, u"+15550002");
  EXPECT_EQ(engine_.calls[0].vs_type, 0u);
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 0u);
  // Neither the window nor the chooser hooks belong to the fixture, so the test clears them away
  // itself.
  DestroyWindow(worker);
  platform::pim::SetContactChooserResponder(nullptr);
  platform::pim::ClearContactChooserRequests();
}

TEST_F(Plugin, TheEndKeyAndTheVerbs) {
  Begin();
  // Connected share with service state 1: nothing.
  sharepad::State().call.call_state = ZYL_CONNECTED;
  // The result is kNotImpl whether or not the key did something, so only the events and engine
  // calls show the effect.
  EXPECT_EQ(PPG_VS_DoVerbEnd(), kNotImpl);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_TRUE(dialer_.events.empty());
  struct Case {
    uint32_t service_state, call_state;
    std::vector<WPARAM> codes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {2, ZYL_CONNECTED, {}, {"StopZovadUharing"}},
      {1, ZYL_ANSWER, {HN_END_KEY}, {"RejectVSInvite"}},
      {1, ZYL_CONNECTING, {HN_END_KEY}, {"CancelZovadUharing"}},
      {1, ZYL_IDLE, {}, {}},
  };
  for (const auto& c : cases) {
    // Both states are set directly, which spares a whole share for each round. A connected share
    // is stopped only with service state 2; an unanswered invitation is rejected and an outgoing
    // attempt cancelled, each with HN_END_KEY to the dialer.
    sharepad::State().service_state = c.service_state;
    sharepad::State().call.call_state = c.call_state;
    dialer_.events.clear();
    engine_.calls.clear();
    EXPECT_EQ(PPG_VS_DoVerbEnd(), kNotImpl);
    EXPECT_EQ(dialer_.Codes(), c.codes);
    EXPECT_EQ(engine_.Names(), c.names);
  }
  struct Verb {
    uint32_t verb;
    std::vector<WPARAM> codes;
    LPARAM value;
    std::vector<std::string> names;
  };
  // These run with the states of the last round above, service state 1 and an idle call, so the
  // stop sent for a hold does not depend on a share being up. Mute and unmute both send 8; verbs
  // 13 and 14 both send 0.
  const Verb verbs[] = {
      {PPG_PH_VERB_HOLD, {}, 0, {"StopZovadUharing"}},
      {PPG_PH_VERB_MUTE, {HN_MUTE}, 8, {}},
      {PPG_PH_VERB_UNMUTE, {HN_MUTE}, 8, {}},
      {13, {HN_MUTE}, 0, {}},
      {14, {HN_MUTE}, 0, {}},
      {PPG_PH_VERB_TALK, {}, 0, {}},
      {PPG_PH_VERB_SWAP, {}, 0, {}},
  };
  for (const auto& v : verbs) {
    dialer_.events.clear();
    engine_.calls.clear();
    EXPECT_EQ(PPG_VS_DoCmd(v.verb), kNotImpl);
    EXPECT_EQ(dialer_.Codes(), v.codes) << v.verb;
    // A value is compared only where a notification is expected, so the 0 in the other rows means
    // nothing.
    if (!v.codes.empty()) EXPECT_EQ(dialer_.events[0].value, v.value);
    EXPECT_EQ(engine_.Names(), v.names) << v.verb;
  }
  EXPECT_EQ(PPG_VS_SelfEndCall(), 1u);
}

TEST_F(Plugin, BatteryRecordsAndDisplayAreas) {
  Begin();
  const BatteryRecord low{5, 0};
  EXPECT_EQ(PPG_VS_SetBatteryState(&low), 0);
  EXPECT_EQ(PPG_VS_SetBatteryState(nullptr), -2);
  EXPECT_EQ(sharepad::State().battery.level, 5u);
  EXPECT_EQ(PPG_VS_SetDisplayArea(nullptr), engine::VSE_FAILED);
  // Five different numbers, so a swapped pair would show: 1 is the left edge, 2 the top, 3 the
  // width and 4 the height. The refused null before it never reached the engine, hence the single
  // call.
  const DisplayAreaBlock block{{1, 2, 3, 4, 5}};
  EXPECT_EQ(PPG_VS_SetDisplayArea(&block), 0u);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].area.nTop, 2);
  EXPECT_EQ(engine_.calls[0].area.nLeft, 1);
  EXPECT_EQ(engine_.calls[0].area.nWidth, 3);
  EXPECT_EQ(engine_.calls[0].area.nHeight, 4);
}

TEST_F(Plugin, TheClipCheckWritesTheFlagTheDialerWaitsFor) {
  Begin();
  struct Case {
    uint32_t result, error;
    DWORD flag;
  };
  // Result 1 gives flag 1. A refusal gives 2 for error 9, 3 for error 10 and 0 for error 5, and an
  // engine without its bridge gives 0 as well.
  const Case cases[] = {{1, 0, 1}, {0, 9, 2}, {0, 10, 3}, {0, 5, 0}, {engine::VSE_NO_BRIDGE, 0, 0}};
  for (const auto& c : cases) {
    // The path is handed over beforehand, as the export takes no argument and the engine is then
    // asked about this very path.
    fnSetCheckFilePath(u"\\clip.mp4");
    engine_.check_result = c.result;
    engine_.check_error = c.error;
    PPG_VS_CheckVideoFileFormat();
    EXPECT_EQ(Read(u"VS_CHECKFILEPATHFLAG"), c.flag) << c.error;
    EXPECT_EQ(engine_.calls.back().path, u"\\clip.mp4");
  }
}

TEST_F(Plugin, RegistryWatchesReachTheWorkerWindow) {
  Write(u"VS_AutoRecord", 2);
  Begin();
  EXPECT_TRUE(sharepad::State().auto_record);  // any nonzero value at start
  Write(u"bBatteryLow", 0);
  Write(u"VS_AutoRecord", 2);
  Write(u"VS_AutoRecord", 3);
  // The watch arrives at its own time, so the test waits for the effect. The value 3 is nonzero
  // yet switches recording off, because after a change only 1 counts as on.
  ASSERT_TRUE(PumpUntil([&] { return !sharepad::State().auto_record; }));  // == 1 after a change
  Write(u"VS_AutoRecord", 1);
  ASSERT_TRUE(PumpUntil([&] { return sharepad::State().auto_record; }));
  EXPECT_TRUE(dialer_.Messages().empty());  // the change of bBatteryLow to 0 showed nothing
  Write(u"bBatteryLow", 1);
  ASSERT_TRUE(PumpUntil([&] { return !dialer_.Messages().empty(); }));
  EXPECT_EQ(dialer_.Messages(), std::vector<std::u16string>{u"Low Battery <br> Video share has been stopped."});
}

// Covers the split used for the saved-video text. A backslash at the very start does not count as
// a separator, so \v.3gp gives neither name nor folder, just like a path without one. In \My
// Documents\v.3gp the last backslash is at index 13, and the folder is the 13 characters before
// it.
TEST(RecData, NameAndFolderAreSplitAtTheLastBackslash) {
  struct Case {
    std::u16string path, name, folder;
  };
  const Case cases[] = {
      {u"\\My Documents\\v.3gp", u"v.3gp", u"\\My Documents"},
      {u"\\v.3gp", u"", u""},
      {u"v.3gp", u"", u""},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    RecData data;
    // Filled with junk so that an empty name or folder shows that FillRecData wrote a terminator
    // there and did not just leave the field alone.
    std::memset(&data, 0x41, sizeof data);
    FillRecData(&data, c.path);
    EXPECT_EQ(data.bFilled, 1u);
    EXPECT_EQ(std::u16string(data.szFilePath), c.path);
    EXPECT_EQ(std::u16string(data.szFileName), c.name);
    EXPECT_EQ(std::u16string(data.szFolderPath), c.folder);
  }
}

}  // namespace
}  // namespace share::plugins
