// The push-to-talk plug-in driven as the dialer drives it, with a scripted service wrapper: the
// wrapper's events are posted to the worker window as the wrapper posts them, and a dialer window
// on this thread answers the host notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "share/plugins/common.h"
#include "share/plugins/talkpad.h"
#include "share/plugins/talkpad/src/plugin.h"

namespace share::plugins {
namespace {

// The scripted wrapper: records each call, answers as told.
struct WrapperScript {
  // One entry per wrapper call, in call order, as the name followed by one number; tests compare
  // the whole vector, so an extra or missing call fails them too.
  std::vector<std::string> calls;
  // Everything succeeds by default. A test clears one flag to make the matching wrapper entry
  // return FALSE; the call is recorded either way.
  bool listener_ok = true, hold_ok = true, answer_ok = true, swap_ok = true, verb_ok = true;
  DWORD call_state = 0;
  DWORD ui_type = 0;
  ErrInfo hangup_error{};
  HWND listener = nullptr;
  UINT message = 0;
};
// The wrapper entries are lambdas without captures, so they reach the script of the running test
// through this pointer. It must be set before the plug-in makes its first wrapper call, and SetUp
// does that ahead of PPG_PTT_Begin.
WrapperScript* g_script = nullptr;

// Builds the text that the tests look for, for example Call("Answer", 21) gives "Answer 21".
std::string Call(const std::string& name, DWORD value) { return name + " " + std::to_string(value); }

PttWrapper ScriptedWrapper() {
  PttWrapper w;
  // Keeps the window and message it was given, so a test can check where the plug-in wants its
  // events. The cookie is written even when listener_ok is false, and 77 is the value that later
  // has to come back in RemoveListener.
  w.AddListener = [](HWND window, UINT message, DWORD kind, DWORD* cookie) -> BOOL {
    g_script->calls.push_back(Call("AddListener", kind));
    g_script->listener = window;
    g_script->message = message;
    *cookie = 77;
    return g_script->listener_ok;
  };
  w.RemoveListener = [](HWND, DWORD, DWORD cookie) -> BOOL {
    g_script->calls.push_back(Call("RemoveListener", cookie));
    return TRUE;
  };
  // One entry serves both directions: hold TRUE is recorded as "Hold", FALSE as "Resume". Clearing
  // hold_ok therefore makes resuming fail as well as holding.
  w.HoldPTTCall = [](DWORD call, BOOL hold) -> BOOL {
    g_script->calls.push_back(Call(hold ? "Hold" : "Resume", call));
    return g_script->hold_ok;
  };
  w.AnswerPTTCall = [](DWORD call) -> BOOL {
    g_script->calls.push_back(Call("Answer", call));
    return g_script->answer_ok;
  };
  // The return value is TRUE even when the script holds an error; the error reaches the plug-in
  // only through the ErrInfo copied out here.
  w.HangUpPTTCall = [](DWORD call, ErrInfo* err) -> BOOL {
    g_script->calls.push_back(Call("HangUp", call));
    *err = g_script->hangup_error;
    return TRUE;
  };
  w.GetPTTCallState = [](DWORD call, DWORD* state) -> BOOL {
    g_script->calls.push_back(Call("GetState", call));
    *state = g_script->call_state;
    return TRUE;
  };
  w.Swap2PTTCalls = [](DWORD held, DWORD active) -> BOOL {
    // Packs both handles into one number, so held 11 and active 12 are recorded as "Swap 1112".
    // This stays readable only while the active handle is below 100.
    g_script->calls.push_back(Call("Swap", held * 100 + active));
    return g_script->swap_ok;
  };
  w.Join2Conference = [](DWORD call) -> BOOL {
    g_script->calls.push_back(Call("Join", call));
    return TRUE;
  };
  w.Upgrade2Conference = [](DWORD call) -> BOOL {
    g_script->calls.push_back(Call("Upgrade", call));
    return TRUE;
  };
  // The return value is TRUE in every case, so the outcome of a query depends on the type written
  // from ui_type.
  w.QueryUIState = [](DWORD verb, DWORD* type, DWORD) -> BOOL {
    g_script->calls.push_back(Call("QueryUI", verb));
    *type = g_script->ui_type;
    return TRUE;
  };
  w.PhoneAppDoVerb = [](DWORD verb) -> BOOL {
    g_script->calls.push_back(Call("DoVerb", verb));
    return g_script->verb_ok;
  };
  // Records the first argument and drops the other two.
  w.NotifyPhoneAppDoVerb = [](DWORD a, DWORD, DWORD) { g_script->calls.push_back(Call("Notify", a)); };
  return w;
}

// The message number handed to PPG_PTT_Begin. The dialer window treats this message alone as a
// host notification.
constexpr UINT kHostMessage = WM_USER + 55;

// What is kept of one notification. The text and the first word are copied while the message is
// being handled, so no test reads through the sender's pointer afterwards. party_number also
// carries the text of an HN_MESSAGE.
struct HostEvent {
  WPARAM code;
  std::u16string party_number;
  uint32_t first_word = 0;
};

// Stands in for the dialer: it answers HN_CALL_STATUS from `status` and stores each host
// notification in arrival order for the tests to compare.
class Dialer {
 public:
  CallStatusBlock status{};
  std::vector<HostEvent> events;

  Dialer() {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &Dialer::WndProc;
    window_class.lpszClassName = u"PttDialerTest";
    RegisterClass(&window_class);
    window_ = CreateWindow(u"PttDialerTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Set only after creation, so messages that arrive during CreateWindow find a null pointer and
    // go to DefWindowProc.
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Dialer() { DestroyWindow(window_); }
  HWND window() const { return window_; }
  // Status requests are left out by default, so that most tests compare just the other
  // notifications; pass true where the request itself is part of the expected order.
  std::vector<WPARAM> Codes(bool with_status = false) const {
    std::vector<WPARAM> codes;
    for (const auto& e : events) {
      if (with_status || e.code != HN_CALL_STATUS) codes.push_back(e.code);
    }
    return codes;
  }

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Dialer*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (message != kHostMessage || self == nullptr) return DefWindowProc(hwnd, message, wparam, lparam);
    HostEvent event{wparam, {}, 0};
    // The request is answered in place: the sender's block is overwritten before the window
    // procedure returns.
    if (wparam == HN_CALL_STATUS) *reinterpret_cast<CallStatusBlock*>(lparam) = self->status;
    // The codes whose lparam is read as a RemotePartyBlock. A code added here without such a block
    // behind it would make the next line read foreign memory.
    const bool party = (wparam >= 2031 && wparam <= 2034) || wparam == 2042 || (wparam >= 2050 && wparam <= 2052);
    if (party) event.party_number = FieldText(reinterpret_cast<RemotePartyBlock*>(lparam)->szNumber);
    // These two codes carry a pointer to a 32-bit word, or 0 for none; in the latter case
    // first_word stays 0.
    if ((wparam == 2129 || wparam == 2029) && lparam != 0) event.first_word = *reinterpret_cast<uint32_t*>(lparam);
    if (wparam == HN_MESSAGE) event.party_number = FieldText(reinterpret_cast<MessageRecord*>(lparam)->szText);
    self->events.push_back(event);
    return 0;
  }
  HWND window_ = nullptr;
};

// Dispatches until the thread's queue is empty, so messages posted by a handler along the way are
// handled before it returns.
void Pump() {
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

class Talkpad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: script pointer first, then the wrapper, then PPG_PTT_Begin, which already
    // calls AddListener. That call is cleared from the record afterwards, so each test starts with
    // an empty one.
    g_script = &script_;
    talkpad::State().wrapper = ScriptedWrapper();
    ASSERT_EQ(PPG_PTT_Begin(dialer_.window(), kHostMessage), -1);
    script_.calls.clear();
  }
  // The worker window is destroyed while its handle is still in the state; replacing the state
  // first would lose the handle. The fresh Plugin keeps calls and flags from leaking into the next
  // test.
  void TearDown() override {
    auto& state = talkpad::State();
    if (state.worker != nullptr) DestroyWindow(state.worker);
    state = talkpad::Plugin{};
    g_script = nullptr;
  }
  // Posts a wrapper event for call `handle` and handles it.
  void Event(uint32_t event, DWORD handle, const char16_t* number = u"+1555000", uint32_t incoming_msg = 1,
             uint32_t err_flag = 0) {
    // Zeroed as a whole, so fields not set below read as 0. release() gives the block away with
    // the posted message, and the test does not touch it again.
    auto info = std::make_unique<PTTCallStateInfo>();
    std::memset(info.get(), 0, sizeof *info);
    info->hCall = handle;
    info->bIncomingCallMsg = incoming_msg;
    // The error text is filled in for every event; the flag is what makes the plug-in show it, as
    // the disconnect test checks by passing 1.
    info->err.flag = err_flag;
    CopyField(info->err.szText, u"PTT error");
    CopyField(info->szPhoneNo, number);
    CopyField(info->szIncoming, u"incoming PTT");
    ASSERT_TRUE(PostMessage(talkpad::State().worker, WM_PTT_NOTIFY, event, reinterpret_cast<LPARAM>(info.release())));
    Pump();
  }
  // Only changes what the dialer will answer to the next HN_CALL_STATUS; nothing is sent to the
  // plug-in.
  void Voice(uint32_t count, uint32_t active, uint32_t held, uint32_t ptt) {
    dialer_.status.SetWord(kCsVoiceCount, count);
    dialer_.status.SetWord(kCsVoiceActive, active);
    dialer_.status.SetWord(kCsVoiceHeld, held);
    dialer_.status.SetWord(kCsPttCount, ptt);
  }
  // One connected outgoing call, handle 11.
  void ConnectFirst() {
    Event(PTTCALLSTATE_DIALING, 11);
    Event(PTTCALLSTATE_CONNECTED, 11);
    ASSERT_EQ(R0().Callstate, PTT_CONNECTED);
    dialer_.events.clear();
    script_.calls.clear();
  }
  // References into the live state, not copies: after each event they show the records as the
  // plug-in left them.
  const PTTCallData& R0() const { return talkpad::State().calls[0]; }
  const PTTCallData& R1() const { return talkpad::State().calls[1]; }

  // Declared first, so it is constructed before dialer_, whose constructor already makes window
  // calls, and destroyed after it.
  platform::testing::TestDevice device_;
  WrapperScript script_;
  Dialer dialer_;
};

TEST_F(Talkpad, BeginRegistersTheListenerAndEndRemovesIt) {
  EXPECT_EQ(PPG_PTT_Begin(dialer_.window(), 0), -2);
  EXPECT_EQ(PPG_PTT_Begin(nullptr, kHostMessage), -2);
  script_.listener_ok = false;
  EXPECT_EQ(PPG_PTT_Begin(dialer_.window(), kHostMessage), -1);  // a refused listener is only logged
  // A single entry: the two calls refused with -2 above never reached the wrapper.
  EXPECT_EQ(script_.calls, std::vector<std::string>{"AddListener 1"});
  EXPECT_EQ(script_.listener, FindWindow(kPttWorkerClass, u"PPG_PTTWorker"));
  EXPECT_EQ(script_.message, WM_PTT_NOTIFY);
  EXPECT_EQ(PPG_PTT_End(), 0u);
  EXPECT_EQ(script_.calls.back(), "RemoveListener 77");
  EXPECT_EQ(R0().Callstate, PTT_IDLE);
}

TEST_F(Talkpad, AFirstOutgoingCallAsksTheDialerToHoldTheVoiceCall) {
  Voice(1, 1, 0, 0);
  dialer_.status.SetWord(kCsHoldFlag, 1);
  Event(PTTCALLSTATE_DIALING, 11, u"");  // no number: ignored
  EXPECT_TRUE(dialer_.events.empty());
  Event(PTTCALLSTATE_DIALING, 11);
  // The whole exchange for the first dial: the voice counts are requested, then come 2129, 2252
  // and finally 2031 with the number.
  EXPECT_EQ(dialer_.Codes(true), (std::vector<WPARAM>{HN_CALL_STATUS, 2129, 2252, 2031}));
  EXPECT_EQ(dialer_.events[1].first_word, 4u);
  EXPECT_EQ(dialer_.events[3].party_number, u"+1555000");
  EXPECT_EQ(R0().Callstate, PTT_RINGING);
  EXPECT_EQ(R0().Callid, 11u);
  dialer_.events.clear();
  // A flush changes the number of a call that is already ringing: one 2052 with the new number and
  // no new call.
  Event(PTTCALLSTATE_DIALING_FLUSH, 11, u"+1555999");
  EXPECT_EQ(dialer_.Codes(), std::vector<WPARAM>{2052});
  EXPECT_EQ(dialer_.events[0].party_number, u"+1555999");
  dialer_.events.clear();
  Event(PTTCALLSTATE_CONNECTED, 11);
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2252, 2032}));
  EXPECT_EQ(R0().Callstate, PTT_CONNECTED);
}

TEST_F(Talkpad, AnIncomingCallWhileConnectedWaitsInTheSecondRecord) {
  ConnectFirst();
  // With bIncomingCallMsg 0 the dialer hears nothing, yet the call is stored. The next offer
  // passes 1 and produces 2033.
  Event(PTTCALLSTATE_OFFERING, 12, u"+1666", 0);
  EXPECT_TRUE(dialer_.events.empty());
  EXPECT_EQ(R1().Callstate, PTT_ANSWER);
  EXPECT_EQ(R1().Callid, 12u);
  char16_t incoming[256] = {};
  PPG_PTT_GetIncomingString(incoming);
  EXPECT_EQ(std::u16string(incoming), u"incoming PTT");
  Event(PTTCALLSTATE_OFFERING, 13, u"+1777", 1);
  EXPECT_EQ(dialer_.Codes(), std::vector<WPARAM>{2033});
}

TEST_F(Talkpad, AFirstIncomingCallIsOfferedWithOrWithoutItsMessage) {
  Event(PTTCALLSTATE_OFFERING, 21, u"+1888", 0);
  EXPECT_EQ(dialer_.Codes(true), (std::vector<WPARAM>{HN_CALL_STATUS, 2048}));
  EXPECT_EQ(R0().Callstate, PTT_ANSWER);
  EXPECT_EQ(PPG_PTT_DoVerbAccept(nullptr), 0u);
  // Accepting is refused with 0 for a null block and for one active plus one held voice call, and
  // the wrapper is not called in either case.
  CallStatusBlock two_voice{};
  two_voice.SetWord(kCsVoiceCount, 2);
  two_voice.SetWord(kCsVoiceActive, 1);
  two_voice.SetWord(kCsVoiceHeld, 1);
  EXPECT_EQ(PPG_PTT_DoVerbAccept(&two_voice), 0u);
  EXPECT_TRUE(script_.calls.empty());
  CallStatusBlock none{};
  EXPECT_EQ(PPG_PTT_DoVerbAccept(&none), 1u);
  EXPECT_EQ(script_.calls, std::vector<std::string>{"Answer 21"});
  EXPECT_EQ(R0().Callstate, PTT_CONNECTED);
}

TEST_F(Talkpad, DiallingWhileConnectedHoldsTheFirstAndStartsTheSecond) {
  ConnectFirst();
  Event(PTTCALLSTATE_DIALING, 12, u"+1666");
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2035, 2252, 2042}));
  EXPECT_EQ(dialer_.events[2].party_number, u"+1666");
  EXPECT_EQ(R0().Callstate, PTT_HELD);
  EXPECT_EQ(R1().Callstate, PTT_RINGING);
  uint32_t state[8];
  // Filled with 9, which is none of the expected values, so a word that PPG_PTT_GetCallState
  // failed to write would show up.
  std::fill(std::begin(state), std::end(state), 9u);
  PPG_PTT_GetCallState(state);
  EXPECT_EQ(std::vector<uint32_t>(state, state + 8), (std::vector<uint32_t>{1, 0, 0, 1, 0, 2, 0, 0}));
  // A third dial while two calls exist is ignored.
  dialer_.events.clear();
  Event(PTTCALLSTATE_DIALING, 13, u"+1777");
  EXPECT_TRUE(dialer_.events.empty());
}

TEST_F(Talkpad, TheConnectedCallEndingLeavesTheHeldOneInTheFirstRecord) {
  ConnectFirst();
  Event(PTTCALLSTATE_DIALING, 12, u"+1666");
  Event(PTTCALLSTATE_CONNECTED, 12);
  ASSERT_EQ(R1().Callstate, PTT_CONNECTED);
  // The second is connected, the first held; swap makes the first connected and the second held.
  Voice(0, 0, 0, 2);
  script_.calls.clear();
  EXPECT_EQ(PPG_PTT_DoCmd(PPG_PH_VERB_SWAP), 0);
  // Handle 11 is held and 12 is connected, hence 11 * 100 + 12 = 1112.
  EXPECT_EQ(script_.calls, std::vector<std::string>{"Swap 1112"});
  EXPECT_EQ(R0().Callstate, PTT_CONNECTED);
  EXPECT_EQ(R1().Callstate, PTT_HELD);
  dialer_.events.clear();
  Event(PTTCALLSTATE_DISCONNECTED, 11);
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2252, 2046}));
  // Call 12 has moved from the second record to the first and kept its held state; the second
  // record is cleared, handle included.
  EXPECT_EQ(R0().Callid, 12u);
  EXPECT_EQ(R0().Callstate, PTT_HELD);
  EXPECT_EQ(R1().Callstate, PTT_IDLE);
  EXPECT_EQ(R1().Callid, 0u);
}

TEST_F(Talkpad, DisconnectsOfASingleCallByItsState) {
  struct Case {
    uint32_t offered_or_dialed;  // event that made the call
    bool connect;
    WPARAM code;
  };
  // The code tells how far the call got: 2029 for a dialed call not yet connected, 2026 for an
  // offered one, 2028 for a connected one. Handle 31 can be reused because each round ends with
  // the record idle.
  const Case cases[] = {
      {PTTCALLSTATE_DIALING, false, 2029},
      {PTTCALLSTATE_OFFERING, false, 2026},
      {PTTCALLSTATE_DIALING, true, 2028},
  };
  for (const auto& c : cases) {
    Event(c.offered_or_dialed, 31);
    if (c.connect) Event(PTTCALLSTATE_CONNECTED, 31);
    dialer_.events.clear();
    Event(PTTCALLSTATE_DISCONNECTED, 99);  // another handle: ignored
    EXPECT_TRUE(dialer_.events.empty());
    // The empty number does not matter here, unlike for a dial event, which is ignored without
    // one.
    Event(PTTCALLSTATE_DISCONNECTED, 31, u"", 0, 1);
    EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{c.code, HN_MESSAGE}));
    EXPECT_EQ(dialer_.events.back().party_number, u"PTT error");
    EXPECT_EQ(R0().Callstate, PTT_IDLE);
  }
}

TEST_F(Talkpad, HoldAndResumeThroughTheWrapper) {
  ConnectFirst();
  script_.hold_ok = false;
  EXPECT_EQ(PPG_PTT_DoCmd(PPG_PH_VERB_HOLD), kFail);
  EXPECT_EQ(R0().Callstate, PTT_CONNECTED);
  EXPECT_EQ(PPG_PTT_HoldActiveCall(FALSE, FALSE), kFail);
  script_.hold_ok = true;
  dialer_.events.clear();
  EXPECT_EQ(PPG_PTT_HoldActiveCall(FALSE, FALSE), 0);
  // The pair 2252, 2035 arrives twice on the way through the wrapper; the hold with TRUE at the
  // end of this test sends it once.
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2252, 2035, 2252, 2035}));
  EXPECT_EQ(R0().Callstate, PTT_HELD);
  EXPECT_EQ(R0().flags.bCallStatusString, 1u);
  EXPECT_EQ(PPG_PTT_HoldActiveCall(FALSE, FALSE), kNotImpl);  // not connected any more
  dialer_.events.clear();
  EXPECT_EQ(PPG_PTT_UnholdActiveCall(), 0);
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2252, 2036, 2252, 2036}));
  EXPECT_EQ(R0().Callstate, PTT_CONNECTED);
  // The dialer is about to dial: held without the wrapper.
  script_.calls.clear();
  dialer_.events.clear();
  EXPECT_EQ(PPG_PTT_HoldActiveCall(TRUE, FALSE), 0);
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2252, 2035}));
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(Talkpad, TheEndKeyWithAHeldCallAndAnActiveVoiceCallResumesAndLeavesTheDialerToEnd) {
  ConnectFirst();
  ASSERT_EQ(PPG_PTT_DoCmd(PPG_PH_VERB_HOLD), 0);
  Voice(1, 1, 0, 1);
  script_.calls.clear();
  // The held push-to-talk call is resumed, but the answer is kNotImpl, so that the caller still
  // ends the active voice call itself.
  EXPECT_EQ(PPG_PTT_DoVerbEnd(), kNotImpl);
  EXPECT_EQ(script_.calls, std::vector<std::string>{"Resume 11"});
  // With the voice call held instead, the connected push-to-talk call is hung up.
  ASSERT_EQ(PPG_PTT_DoCmd(PPG_PH_VERB_UNHOLD), 0);
  Voice(1, 0, 1, 1);
  dialer_.events.clear();
  script_.calls.clear();
  EXPECT_EQ(PPG_PTT_DoVerbEnd(), 0);
  EXPECT_EQ(script_.calls, std::vector<std::string>{"HangUp 11"});
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2027, 2131}));
  EXPECT_EQ(R0().Callstate, PTT_IDLE);
  EXPECT_EQ(PPG_PTT_DoVerbEnd(), 0);  // nothing left
}

TEST_F(Talkpad, TheEndKeyOnADialingSecondCallResumesTheFirst) {
  ConnectFirst();
  Event(PTTCALLSTATE_DIALING, 12, u"+1666");
  dialer_.events.clear();
  script_.calls.clear();
  // Makes the resume of call 11 fail while the hang-up of 12 still succeeds; call 11 must then
  // stay held.
  script_.hold_ok = false;
  EXPECT_EQ(PPG_PTT_DoVerbEnd(), 0);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"HangUp 12", "Resume 11"}));
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2252, 2029}));
  EXPECT_EQ(dialer_.events[1].first_word, 1u);  // resuming failed
  EXPECT_EQ(R0().Callstate, PTT_HELD);
  EXPECT_EQ(R1().Callstate, PTT_IDLE);
}

TEST_F(Talkpad, QueriesAndVerbs) {
  // Without a call, verb 3 is turned down before the wrapper is asked; once a call is connected
  // the same query gives 0 further down.
  EXPECT_EQ(PPG_PTT_QueryUI(3), kNotImpl);
  EXPECT_TRUE(script_.calls.empty());
  script_.ui_type = 0;
  EXPECT_EQ(PPG_PTT_QueryUI(79), 0);
  // The type maps to the answer: 0 gives 0, 1 gives kFail, and a value such as 7 gives kNotImpl.
  script_.ui_type = 1;
  EXPECT_EQ(PPG_PTT_QueryUI(80), kFail);
  script_.ui_type = 7;
  EXPECT_EQ(PPG_PTT_QueryUI(79), kNotImpl);
  EXPECT_EQ(PPG_PTT_QueryUI(2), kNotImpl);
  ConnectFirst();
  script_.ui_type = 0;
  EXPECT_EQ(PPG_PTT_QueryUI(3), 0);
  // 78 joins and still answers E_NOTIMPL; the first call is outgoing, so 77 upgrades it.
  talkpad::State().calls[0].bMO = 0;
  script_.calls.clear();
  EXPECT_EQ(PPG_PTT_DoCmd(78), kNotImpl);
  EXPECT_EQ(script_.calls, std::vector<std::string>{"Join 11"});
  talkpad::State().calls[0].bMO = 1;
  script_.calls.clear();
  EXPECT_EQ(PPG_PTT_DoCmd(77), 0);
  EXPECT_EQ(script_.calls, std::vector<std::string>{"Upgrade 11"});
  dialer_.events.clear();
  EXPECT_EQ(PPG_PTT_DoCmd(8), 0);
  EXPECT_EQ(dialer_.Codes(), std::vector<WPARAM>{2251});
  script_.verb_ok = false;
  EXPECT_EQ(PPG_PTT_DoCmd(13), kFail);
  EXPECT_EQ(PPG_PTT_DoCmd(80), kFail);
  EXPECT_EQ(PPG_PTT_DoCmd(2), kNotImpl);
  EXPECT_EQ(PPG_PTT_BroadcastAction(4, 5, 6), 0u);
  EXPECT_EQ(script_.calls.back(), "Notify 4");
  uint32_t info[6] = {};
  EXPECT_EQ(PPG_PTT_GetActiveCallInfo(info), 1u);
  EXPECT_EQ(info[0], 1u);  // bMO
  EXPECT_EQ(info[1], 0u);  // a connected call shows its status
  EXPECT_EQ(PPG_PTT_GetCallState(nullptr), 0u);
}

TEST_F(Talkpad, RejectingAWaitingCallHangsItUpAndShowsTheWrappersError) {
  Event(PTTCALLSTATE_OFFERING, 21);
  dialer_.events.clear();
  script_.hangup_error.flag = 1;
  CopyField(script_.hangup_error.szText, u"Could not end");
  PPG_PTT_DoVerbReject();
  // Offered but never answered, the call is still ended through HangUpPTTCall. The wrapper returns
  // TRUE here, and its error text is shown all the same.
  EXPECT_EQ(script_.calls, std::vector<std::string>{"HangUp 21"});
  EXPECT_EQ(dialer_.Codes(), (std::vector<WPARAM>{2025, HN_MESSAGE}));
  EXPECT_EQ(dialer_.events[1].party_number, u"Could not end");
  EXPECT_EQ(R0().Callstate, PTT_IDLE);
  PPG_PTT_DoVerbReject();  // nothing left
  EXPECT_EQ(script_.calls.size(), 1u);
}

}  // namespace
}  // namespace share::plugins
