// The toolkit service's session: proactive commands and toolkit events from the RIL dispatcher,
// the menu, the records of the commands that show something, the SIM's event list and the
// "AP15:" device protocol of the user interface.
//
// Commands (the RIL's callback thread; one at a time):
//   SET UP MENU, SELECT ITEM  the menu is built and announced; SELECT ITEM is answered later by
//                             IOCTL_STK_SELECT_ITEM (nobody to show it: "no response from user")
//   DISPLAY TEXT, SET UP IDLE MODE TEXT, GET INKEY, GET INPUT
//                             the record is filled and announced; the command waits for the user's
//                             answer IOCTL or its time-out and sends its terminal response
//   LAUNCH BROWSER            with the user's consent the browser is started with the URL
//   PLAY TONE                 the tone plays while the text is shown; answered when it ends
//   PROVIDE LOCAL INFORMATION date, time and zone (0x03), language (0x04); answered here
//   anything else             "command beyond terminal's capabilities" (0x30)
// Toolkit events (commands the modem carries out, and its notices):
//   REFRESH                   file change ending in EF CSP: the manual-selection check; SIM reset:
//                             radio restart
//   SET UP EVENT LIST         the event list is replaced; answered OK
//   SET UP CALL               confirmation, then the driver told (0x03000310 or 0x03000344) and
//                             the call placed or hung up; the modem answers the SIM
//   SEND SMS / SS / USSD      the alpha identifier shown (the modem answers the SIM)
//   SEND DTMF                 the digits into the voice call; answered here
//   a send notice             WM_STK_SENDNOTIFY after a successful send
// At a session end the main menu is the current command again and is shown again (unless the
// session ended in an event download or an idle-mode text is on screen).
//
// No command is left without its terminal response: a command that cannot be read is answered
// with the result its parse gives, and a wait that no user interface can end is not begun.
//
// The event thread (RunEventThread) sends the event downloads of the events in the list whose
// bits the dispatcher and IOCTL_STK_UI_DONE set in the event mask.
//
// IOCTLs (CTL_CODE(0x8015, ...)): every buffer is checked against what the code reads or
// writes; a short one or another code answers FALSE. The test entry DEBUG_INJECT (0xFFFFFFFF)
// is for a trusted caller only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/kernel/types.h"
#include "radio/services/proactord/command.h"
#include "radio/services/proactord/commands.h"
#include "radio/services/proactord/menu.h"
#include "radio/services/proactord/protocol.h"
#include "radio/services/proactord/records.h"
#include "radio/services/proactord/tone.h"
#include "radio/services/stk/dispatch.h"
#include "radio/services/stk/ril_func.h"

namespace proactord {

// RIL device requests of SET UP CALL: the next dial is the toolkit's, the next hang-up refuses it.
constexpr uint32_t kIoctlToolkitDial = 0x03000310;
constexpr uint32_t kIoctlToolkitRefuse = 0x03000344;

// Event codes of SET UP EVENT LIST.
constexpr size_t kEventCodes = 11;
constexpr size_t kEventUserActivity = 4;
constexpr uint32_t kEventMaskUserActivity = 1u << kEventUserActivity;

// What the session asks of the service.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Posts `message` with `wparam` (a record size) to the user interface (or starts it with
  // "%d+%d"); false when no user interface could be reached.
  virtual bool PostToUi(uint32_t message, uint32_t wparam) = 0;
  virtual void Trace(std::u16string_view line) = 0;
  // A SET UP MENU came (the shortcut carries its title); `removed` when the SIM took it away.
  virtual void OnSetUpMenu(const std::u16string& title, bool removed) {
    (void)title;
    (void)removed;
  }
  // With "Select_ScreenBusy" set: whether the foreground window leaves the screen free (the user
  // interface's, the desktop's or the phone's).
  virtual bool ForegroundLeavesScreenFree() { return true; }
  // After a waiting DISPLAY TEXT: restarts the radio when the RIL side asked for it (once).
  virtual void RestartRadioAfterText() {}
  // REFRESH with a SIM reset.
  virtual void RestartRadio() {}
  // A maker request to "RIL1:" (SET UP CALL's 0x03000310, 0x03000344).
  virtual void RilDeviceRequest(uint32_t code) { (void)code; }
  // The platform's request to place a voice call: true when it was taken (the phone program is
  // then started).
  virtual bool MakeCall(const std::u16string& number) {
    (void)number;
    return false;
  }
  // The user is typing into a GET INPUT: its wait starts again.
  virtual void OnTyping() {}
  // The user interface's language identifier.
  virtual uint16_t UiLanguage() { return 0x0409; }
  // Where icon items fetch their bitmaps (none: icons are never displayed).
  virtual stk::IconHost* Icons() { return nullptr; }
};

// Pauses of the commands (milliseconds): after an immediate or idle-mode text, after GET INPUT,
// in SET UP CALL's set-up phase, after SEND DTMF and after a SEND USSD notice.
struct SessionPauses {
  DWORD shown = 1000;
  DWORD input = 2000;
  DWORD setup_phase = 2000;
  DWORD dtmf = 1000;
  DWORD ussd_notice = 1500;
  DWORD browser_started = 5000;  // after LAUNCH BROWSER starts the browser
  DWORD browser_closed = 500;    // after each browser window told to close
};

class CStkSession : public stk::CRilStkHandler {
 public:
  // `events`: the event mask the dispatcher writes (none: no event downloads).
  CStkSession(stk::CStkFunc& func, SessionHost& host, stk::StkEventSignal* events = nullptr,
              SessionPauses pauses = {});
  ~CStkSession() override;
  CStkSession(const CStkSession&) = delete;
  CStkSession& operator=(const CStkSession&) = delete;

  void OnStkCommand(const void* data, uint32_t size) override;
  void OnStkEvent(const void* data, uint32_t size) override;
  void OnStkSessionEnd() override;

  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_size, BYTE* out, DWORD out_size, DWORD* actual,
                 bool trusted);

  // One round of the event thread after the event mask's event fired, its envelopes through
  // `func` (the thread's own).
  void ProcessEvents(stk::CStkFunc& func);
  // The event thread: waits for the event mask's event (or `stop`) and runs ProcessEvents.
  void RunEventThread(stk::CStkFunc& func, HANDLE stop);
  // The SELECT ITEM watcher: when the user interface closes while a SELECT ITEM waits and does
  // not come back within "SelectItem_Timeout" ms (60000 when absent), the SELECT ITEM is answered
  // "terminated by the user"; until `stop`.
  void RunSelectItemWatcher(HANDLE stop);

  uint32_t MenuRecordSize();
  bool MenuPresent() const { return menu_present_.load(); }
  // The registered window: IOCTL_STK_SET_UI_WINDOW takes a u32, or the host's whole 64-bit handle
  // (the process in its upper half) from an 8-byte input.
  uint64_t UiWindow() const { return ui_window_.load(); }
  bool IdleTextSet() const { return idle_text_set_.load(); }
  // The menu being shown is a SELECT ITEM's (not the SET UP MENU's).
  bool SelectItemShown() const { return select_item_shown_.load(); }
  std::array<bool, kEventCodes> EventList();

 private:
  using Lock = std::unique_lock<std::mutex>;

  void Respond(uint8_t result);
  BOOL SelectItem(uint8_t index, uint8_t action);
  // Creates the answer event in `slot`, posts, waits at most `ms` (and restarts the wait each time
  // `typing` fires), closes the event: true when the answer came. Without a user interface to
  // reach nothing is waited for. Called and returns with `lock` held; waits without it.
  // Posts without the lock (the user interface may answer at once).
  void Post(Lock& lock, uint32_t message, uint32_t wparam);
  bool AwaitAnswer(Lock& lock, HANDLE& slot, uint32_t message, uint32_t size, DWORD ms, HANDLE typing = nullptr);
  template <typename Record>
  BOOL Fetch(Record& record, BYTE* out, DWORD out_size, DWORD* actual);

  void ShowDisplayText(Lock& lock, CProSIMDisplayText& command);
  void ShowGetInkey(Lock& lock, CProSIMGetInkey& command);
  void ShowGetInput(Lock& lock, CProSIMGetInput& command);
  // The typed answer of GET INKEY (`single_key`) or GET INPUT: the text with the command's icons,
  // a request for help, or how the user ended the command.
  void AnswerTyped(const stk::CTlvCmdDetail& details, stk::IconState icons, bool single_key);
  void ProvideLocalInformation(const ProactiveCommand& command);
  // LAUNCH BROWSER: the user's consent, the browser windows closed, the browser started with the
  // URL and watched until it ends (then the browser-termination event).
  void ExecuteLaunchBrowser(Lock& lock, CProSIMLaunchBrowser& command);
  // PLAY TONE: the tone on a thread of its own while the user interface shows the text.
  void ExecutePlayTone(Lock& lock, CProSIMPlayTone& command);
  void SetUpEventList(const ProactiveCommand& command);
  void ExecuteSetupCall(Lock& lock, CProSIMSetupCall& command);
  void ExecuteSend(Lock& lock, CProSIMSend& command);
  void ExecuteSendDtmf(Lock& lock, CProSIMSend& command);
  void SendNotice(Lock& lock, const uint8_t* data, uint32_t size);
  void CheckCsp(Lock& lock);
  void ScreenBusyOrFree(bool& free);
  void ClearIdleText();

  stk::CStkFunc& func_;
  SessionHost& host_;
  stk::StkEventSignal* events_;
  SessionPauses pauses_;
  // Commands and events one at a time (the RIL's thread, the trusted test entry).
  std::mutex command_mutex_;
  // The session's state, the records and the responses it sends; commands wait without it.
  std::mutex mutex_;
  std::shared_ptr<ProactiveCommand> current_;
  std::shared_ptr<ProactiveCommand> main_menu_;  // the last SET UP MENU that set a menu
  bool pending_ = false;  // the current SELECT ITEM still waits for its terminal response
  CStkMenu menu_;
  std::atomic<bool> menu_present_{false};
  std::atomic<uint64_t> ui_window_{0};
  std::atomic<bool> idle_text_set_{false};
  std::atomic<bool> select_item_shown_{false};
  bool event_download_ = false;
  std::array<bool, kEventCodes> event_list_{};

  StkDisplayTextRecord display_;
  StkGetInputRecord input_;
  StkTextRecord inkey_;
  uint8_t inkey_answer_ = 0;
  StkSetupCallRecord call_;
  StkTextRecord sms_, ss_, ussd_, dtmf_;
  StkPlayToneRecord tone_;
  StkTextRecord browser_;
  uint32_t browser_answer_ = 0;
  HANDLE browser_event_ = nullptr;
  // The watcher of the browser started last, and what ends it when the session goes.
  std::thread browser_watcher_;
  HANDLE browser_stop_;
  CStkTonePlayer tone_player_;
  // Answer events, each there only while its command waits.
  HANDLE display_event_ = nullptr;
  HANDLE input_event_ = nullptr;
  HANDLE inkey_event_ = nullptr;
  HANDLE call_event_ = nullptr;
  HANDLE tone_event_ = nullptr;
  // Set by IOCTL_STK_SET_UI_WINDOW once a SELECT ITEM was seen: the window went, or came.
  bool select_item_seen_ = false;
  HANDLE ui_detached_;
  HANDLE ui_attached_;
};

}  // namespace proactord
