/*
 * Carries out SIM toolkit commands: bytes come in through OnStkCommand or OnStkEvent, are parsed
 * into a command object, and lead to a record, a message to the user interface and a response
 * through func_. The user interface fetches the record and stores its answer through IoControl,
 * which sets the event that AwaitAnswer waits for. command_mutex_ is held for the whole of a
 * command, event or session end, so they run one after another; mutex_ guards the records and is
 * released during waits and sleeps so that IoControl can get in. Where both are needed,
 * command_mutex_ is taken first. Two loops meant for threads of their own report events to the SIM
 * and end a SELECT ITEM whose user interface went away.
 */
#include "radio/services/proactord/session.h"

#include <thread>

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "radio/services/proactord/settings.h"
#include "radio/services/stk/response.h"
#include "radio/services/stk/text.h"

namespace proactord {
namespace {

constexpr uint32_t kNotifyCommand = 0x00200001, kNotifyCommandAlt = 0x002000A1;
constexpr uint32_t kNotifyEvent = 0x00200003, kNotifyEventAlt = 0x002000A3;
constexpr uint32_t kNotifySessionEnd = 0x00200004, kNotifySessionEndAlt = 0x002000A4;

// These bits only mean something once the command type is known, as values are shared: 0x04 is a
// yes/no key in GET INKEY, a hidden input in GET INPUT, the language in PROVIDE LOCAL INFORMATION
// and a SIM reset in REFRESH.
constexpr uint8_t kQualifierHighPriority = 0x01;
constexpr uint8_t kQualifierUserClear = 0x80;
constexpr uint8_t kSessionQualifierHelp = 0x80;
constexpr uint8_t kQualifierYesNo = 0x04;
constexpr uint8_t kQualifierAlphabet = 0x01;
constexpr uint8_t kQualifierHidden = 0x04;
constexpr uint32_t kLineStatusCallInProgress = 4;  // RIL_LINESTAT_CALLINPROGRESS
constexpr DWORD kBrowserAnswerMs = 80000;
constexpr uint32_t kEventMaskBrowserTermination = 0x100;
constexpr uint8_t kQualifierDateTime = 0x03;
constexpr uint8_t kQualifierLanguage = 0x04;
constexpr uint8_t kQualifierFileChange = 0x01;
constexpr uint8_t kQualifierSimReset = 0x04;

constexpr DWORD kDefaultTextSeconds = 3;
constexpr DWORD kWaitingTextSeconds = 60;
constexpr DWORD kInkeySeconds = 60;
constexpr DWORD kInputSeconds = 80;
constexpr DWORD kInputGraceMs = 20000;
constexpr DWORD kInkeyGraceSeconds = 40;
constexpr DWORD kSetupCallMs = 80000;
constexpr DWORD kSelectItemReturnMs = 60000;
constexpr uint32_t kFileCsp = 0x6F15;
constexpr size_t kCspBytes = 200;
constexpr size_t kCallRecordSize = 1072;
constexpr uint8_t kGroupCallOffering = 0xC0;
constexpr uint8_t kManualSelection = 0x80;

// Copies instead of casting because the source may be unaligned, as with the count at in + 1 in
// the GET INPUT response. The caller must have checked that four bytes are there.
uint32_t Word(const BYTE* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  return v;
}

std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

std::u16string Decimal(uint32_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// The type of a proactive command from its bytes (0xFF when they are not one).
uint8_t RawType(std::span<const uint8_t> b, size_t index = 5) {
  if (b.size() < 2 || b[0] != 0xD0) return 0xFF;
  // A length written as 0x81 plus one byte pushes everything behind it on by one. In D0 09 81 03
  // 01 21 the type 21 is at index 5; in D0 81 90 81 03 01 21 it is at index 6.
  if (b[1] == 0x81) ++index;
  return index < b.size() ? b[index] : 0xFF;
}

// Packs two decimal digits with the units in the high half: 2024 is cut to 24 and becomes 0x42,
// and month 12 becomes 0x21.
uint8_t SwappedDecimal(unsigned value) {
  value %= 100;
  return static_cast<uint8_t>(((value % 10) << 4) | (value / 10));
}

// Two-letter codes of the user interface's languages; the first match wins.
const char* LanguageCode(uint16_t language) {
  static constexpr struct {
    uint16_t id;
    const char* code;
  } kLanguages[] = {{1033, "en"}, {1031, "de"}, {1036, "fr"}, {3082, "es"}, {1040, "it"}, {1046, "pt"},
                    {1028, "zh"}, {2052, "zh"}, {1041, "ja"}, {1042, "ko"}, {1048, "ro"}};
  for (const auto& l : kLanguages) {
    if (l.id == language) return l.code;
  }
  return nullptr;
}

// The general result for an answer of the user interface (DISPLAY TEXT's, GET INPUT's).
uint8_t UserResult(uint8_t answer) {
  // Answer 0 has no case of its own and would read as a terminated session, so callers deal with
  // success before they come here. Answer 1 reaches the default on purpose: AnswerTyped passes it
  // for that result.
  switch (answer) {
    case 2:
      return kResultNoResponse;
    case 3:
      return kResultBackward;
    case 50:
      return kResultDataNotUnderstood;
    default:
      return kResultSessionTerminated;
  }
}

// The static_casts in OnStkCommand and OnStkEvent rely on the class chosen here. A type that gets
// a cast there needs its class here too, or the cast would refer to an object of the wrong type.
std::shared_ptr<ProactiveCommand> MakeCommand(uint8_t type) {
  switch (type) {
    case kTypeDisplayText:
    case kTypeSetUpIdleModeText:
      return std::make_shared<CProSIMDisplayText>();
    case kTypeGetInkey:
      return std::make_shared<CProSIMGetInkey>();
    case kTypePlayTone:
      return std::make_shared<CProSIMPlayTone>();
    case kTypeLaunchBrowser:
      return std::make_shared<CProSIMLaunchBrowser>();
    case kTypeGetInput:
      return std::make_shared<CProSIMGetInput>();
    case kTypeSetUpCall:
      return std::make_shared<CProSIMSetupCall>();
    case kTypeSendSs:
    case kTypeSendUssd:
    case kTypeSendSms:
    case kTypeSendDtmf:
      return std::make_shared<CProSIMSend>();
    default:
      return std::make_shared<ProactiveCommand>();
  }
}

}  // namespace

// browser_stop_ is a manual-reset event, so it stays set until ExecuteLaunchBrowser has joined the
// old watcher and resets it. The two user interface events reset themselves, so each signal lets
// one wait through.
CStkSession::CStkSession(stk::CStkFunc& func, SessionHost& host, stk::StkEventSignal* events, SessionPauses pauses)
    : func_(func),
      host_(host),
      events_(events),
      pauses_(pauses),
      browser_stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      ui_detached_(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      ui_attached_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

CStkSession::~CStkSession() {
  // The watcher thread waits on browser_stop_ and uses events_, so it has to end before the handle
  // is closed. Destroying a std::thread that is still joinable would also terminate the process.
  if (browser_stop_) SetEvent(browser_stop_);
  if (browser_watcher_.joinable()) browser_watcher_.join();
  if (browser_stop_) CloseHandle(browser_stop_);
  if (ui_detached_) CloseHandle(ui_detached_);
  if (ui_attached_) CloseHandle(ui_attached_);
}

// Called with mutex_ held. Clearing pending_ keeps a later session end or the SELECT ITEM watcher
// from answering the same command again. When parsing did not get as far as the command details, a
// null pointer is passed in their place.
void CStkSession::Respond(uint8_t result) {
  pending_ = false;
  func_.icons = {};
  func_.Respond(current_ && current_->HasDetails() ? &current_->Details() : nullptr, result);
}

// mutex_ is free while the message goes out, so an IoControl call that fetches the record does not
// have to wait. State guarded by it may therefore have changed when this returns.
void CStkSession::Post(Lock& lock, uint32_t message, uint32_t wparam) {
  lock.unlock();
  host_.PostToUi(message, wparam);
  lock.lock();
}

// Posts the message and waits with mutex_ released, then takes it again before returning. False
// means a time-out, a message that could not be posted or an event that could not be created. The
// slot is filled before the message goes out, so even an immediate answer finds an event to set,
// and that event stays set until the wait begins.
bool CStkSession::AwaitAnswer(Lock& lock, HANDLE& slot, uint32_t message, uint32_t size, DWORD ms, HANDLE typing) {
  slot = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE answer = slot;
  lock.unlock();
  bool answered = false;
  if (answer && host_.PostToUi(message, size)) {
    const HANDLE handles[2] = {answer, typing};
    for (;;) {
      // Without a typing handle only the first entry is waited on, so the null second one is never
      // passed to the system. If both are set at once, the lower index wins and the answer ends
      // the wait.
      const DWORD r = WaitForMultipleObjects(typing ? 2 : 1, handles, FALSE, ms);
      if (r == WAIT_OBJECT_0 + 1) {
        host_.OnTyping();  // the whole wait again
        continue;
      }
      answered = r == WAIT_OBJECT_0;
      break;
    }
  }
  lock.lock();
  // The slot is emptied under mutex_ before the handle is closed. IoControl sets the event under
  // the same mutex, so it sees either an open handle or null.
  slot = nullptr;
  if (answer) CloseHandle(answer);
  return answered;
}

// Holds command_mutex_ until the command is answered or, for SELECT ITEM, until its menu has been
// announced; the next command waits that long. Parse returns a result code when it refuses the
// bytes and nothing when it accepts them.
void CStkSession::OnStkCommand(const void* data, uint32_t size) {
  std::lock_guard serial(command_mutex_);
  if (!data || size == 0) return;
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  std::shared_ptr<ProactiveCommand> command = MakeCommand(RawType(bytes));
  Lock lock(mutex_);
  // A command that still waited for the user is given up: the SIM has moved on.
  pending_ = false;
  // Set before Parse so that Respond can name this command's details even when the command is
  // refused.
  current_ = command;
  if (std::optional<uint8_t> refused = command->Parse(bytes)) {
    host_.Trace(u"Proactord: command refused");
    Respond(*refused);
    return;
  }
  command->ParseItems(host_.Icons());
  switch (command->Type()) {
    case kTypeSetUpMenu: {
      if (std::optional<uint8_t> refused = menu_.Build(*command)) {
        Respond(*refused);
        return;
      }
      menu_present_ = !menu_.Removed();
      select_item_shown_ = false;
      host_.Trace(menu_present_ ? u"Proactord: menu " + Quoted(menu_.Title()) : u"Proactord: menu removed");
      for (const StkMenuItem& item : menu_.Items()) {
        host_.Trace(u"Proactord: item " + Decimal(item.id) + u" " + Quoted(item.text));
      }
      Respond(stk::kResultOk);
      // Kept apart from current_ because later commands replace that one, and OnStkSessionEnd
      // rebuilds the menu from this copy. After a removal it is null, so there is no menu to
      // return to.
      main_menu_ = menu_present_ ? command : nullptr;
      host_.OnSetUpMenu(menu_.Title(), !menu_present_);
      if (menu_present_) host_.PostToUi(WM_STK_MENU, menu_.RecordSize());
      return;
    }
    case kTypeSelectItem: {
      if (std::optional<uint8_t> refused = menu_.Build(*command)) {
        Respond(*refused);
        return;
      }
      menu_present_ = true;
      // SELECT ITEM stays open when this method returns. The answer comes later from SelectItem,
      // from OnStkSessionEnd or from RunSelectItemWatcher, and each of them checks pending_ first.
      // If the message cannot be posted nobody could choose, so the command is answered at once.
      pending_ = true;
      select_item_seen_ = true;
      select_item_shown_ = true;
      if (!host_.PostToUi(WM_STK_MENU, menu_.RecordSize())) Respond(kResultNoResponse);
      return;
    }
    case kTypeDisplayText:
    case kTypeSetUpIdleModeText:
      ShowDisplayText(lock, static_cast<CProSIMDisplayText&>(*command));
      return;
    case kTypeGetInkey:
      ShowGetInkey(lock, static_cast<CProSIMGetInkey&>(*command));
      return;
    case kTypeGetInput:
      ShowGetInput(lock, static_cast<CProSIMGetInput&>(*command));
      return;
    case kTypeProvideLocalInfo:
      ProvideLocalInformation(*command);
      return;
    case kTypePlayTone:
      ExecutePlayTone(lock, static_cast<CProSIMPlayTone&>(*command));
      return;
    case kTypeLaunchBrowser:
      ExecuteLaunchBrowser(lock, static_cast<CProSIMLaunchBrowser&>(*command));
      return;
    default:
      Respond(kResultBeyondCapabilities);
      return;
  }
}

// Sets free in both branches. With Select_ScreenBusy nonzero the host judges by the foreground;
// otherwise the screen counts as free when the Lock value is 0 or missing.
void CStkSession::ScreenBusyOrFree(bool& free) {
  if (ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"Select_ScreenBusy", 0) != 0) {
    free = host_.ForegroundLeavesScreenFree();
  } else {
    free = ReadSetting(HKEY_LOCAL_MACHINE, u"System\\State", u"Lock", 0) == 0;
  }
}

void CStkSession::ShowDisplayText(Lock& lock, CProSIMDisplayText& command) {
  const uint8_t qualifier = command.Qualifier();
  std::u16string text = command.text.Text();
  stk::TrimSpaces(text);
  const bool idle = command.Idle();
  // The busy test applies only when it is enabled and the text has normal priority. Idle-mode
  // texts skip it, and so does every text that arrives while an idle-mode text is set.
  if (ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"Enable_ScreenBusy", 0) != 0 &&
      !(qualifier & kQualifierHighPriority) && !idle && !idle_text_set_) {
    bool free = true;
    ScreenBusyOrFree(free);
    if (!free) {
      func_.icons = {};
      func_.RespondWithInfo(&command.Details(), kResultUnableNow, kInfoScreenBusy);
      return;
    }
  }
  const bool user_clear = (qualifier & kQualifierUserClear) != 0;
  // The two settings have different fallbacks. Without TimeOut_Delay the value is 3 seconds at
  // once; without TimeOut_UserClear the optional stays empty, and the value_or calls below turn it
  // into 60.
  std::optional<DWORD> seconds = user_clear ? ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"TimeOut_UserClear")
                                            : ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"TimeOut_Delay")
                                                  .value_or(kDefaultTextSeconds);
  display_.Reset();
  display_.idle = idle;
  display_.text.Set(ShownText(text));
  display_.user_clear = user_clear ? 1 : 0;
  const stk::IconState icons{command.icon.Present(), command.icon.Parsed()};

  // A nonzero End() is taken as the object being present in the command. With an immediate
  // response asked for, the SIM hears OK after a fixed pause, whatever the user does with the
  // text.
  if (command.immediate.End() != 0) {
    display_.timeout = seconds.value_or(kWaitingTextSeconds);
    display_.immediate = 1;
    Post(lock, WM_STK_DISPLAYTEXT, display_.Size());
    lock.unlock();
    Sleep(pauses_.shown);
    lock.lock();
    func_.icons = icons;
    func_.RespondOk(&command.Details());
    return;
  }
  if (idle) {
    if (ReadSetting(HKEY_CURRENT_USER, kUserKey, u"Enable_IdleModePlugIn", 0) != 0) {
      WriteSetting(HKEY_CURRENT_USER, kUserKey, u"IdleModeText", text);
    }
    // This flag outlives the command: it turns off the busy test above, makes OnStkSessionEnd show
    // the idle text instead of the menu, and lets ProcessEvents clear the text when the radio
    // changes state.
    idle_text_set_ = !text.empty();
    display_.timeout = 0xFFFFFFFF;
    display_.immediate = 0;
    display_.user_clear = 1;
    const bool disabled = ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"Disable_IdleModeText", 0) != 0;
    if (command.text.Length() == 0) {
      if (!disabled) Post(lock, WM_STK_DISPLAYTEXT, 0);
    } else if (!disabled) {
      Post(lock, WM_STK_DISPLAYTEXT, display_.Size());
    } else {
      // Nothing is shown here, but Write also fills idle_copy, which
      // IOCTL_STK_GET_DISPLAYTEXT_IMAGE hands out. The scratch buffer exists only for that side
      // effect and is then dropped.
      std::vector<uint8_t> scratch(display_.Size());
      display_.Write(scratch);
    }
    lock.unlock();
    Sleep(pauses_.shown);
    lock.lock();
    func_.icons = icons;
    func_.RespondOk(&command.Details());
    return;
  }
  const DWORD timeout = seconds.value_or(kWaitingTextSeconds);
  display_.timeout = timeout;
  display_.immediate = 0;
  // No answer within the time-out reads as the text shown and cleared.
  AwaitAnswer(lock, display_event_, WM_STK_DISPLAYTEXT, display_.Size(), timeout * 1000);
  // The result of AwaitAnswer is not needed: Reset put the answer to 0, so a wait that ran out
  // leaves 0, the same value as a text shown and cleared.
  const uint8_t answer = display_.answer;
  if (command.text.End() == 0 || command.text.Length() == 0) {
    func_.icons = {};
    func_.Respond(&command.Details(), kResultDataNotUnderstood);
  } else if (answer == 0) {
    func_.icons = icons;
    func_.RespondOk(&command.Details());
  } else {
    func_.icons = {};
    func_.Respond(&command.Details(), UserResult(answer));
  }
  lock.unlock();
  host_.RestartRadioAfterText();
  lock.lock();
}

void CStkSession::ExecuteLaunchBrowser(Lock& lock, CProSIMLaunchBrowser& command) {
  const uint8_t qualifier = command.Qualifier();
  browser_.Reset();
  browser_.text.Set(command.alpha.End() != 0 && command.alpha.Length() != 0 ? command.alpha.Text() : u"");
  browser_answer_ = 0;
  func_.icons = {};
  if (!AwaitAnswer(lock, browser_event_, WM_STK_LAUNCHBROWSER, browser_.Size(), kBrowserAnswerMs)) {
    // Nobody answered: the SIM is told so rather than left waiting.
    func_.Respond(&command.Details(), kResultNoResponse);
    return;
  }
  // The answer decides how far this goes: 0 is reported as done without starting a browser, 1 goes
  // on to the launch, and anything else ends as a terminated session.
  if (browser_answer_ == 0) {
    func_.RespondOk(&command.Details());
    return;
  }
  if (browser_answer_ != 1) {
    func_.Respond(&command.Details(), kResultSessionTerminated);
    return;
  }
  // Only qualifiers 0x00, 0x02 and 0x03 are carried out. The test comes after the user's consent,
  // so another qualifier still shows the question first.
  if (qualifier != 0x00 && qualifier != 0x02 && qualifier != 0x03) {
    func_.Respond(&command.Details(), kResultBeyondCapabilities);
    return;
  }
  const std::u16string window_class =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, kStkKey, u"BrowserClass", u"iInternet Explorer", 260);
  const std::u16string program = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kStkKey, u"Browser", u"iexplore.exe", 260);
  const std::u16string url = command.url.End() != 0 ? command.url.Text() : u"";
  lock.unlock();
  // Closes the browser windows that are open already, one per round with a pause for each to go.
  // The limit of 260 rounds keeps a window that ignores WM_CLOSE from holding the command for
  // ever.
  for (int i = 0; i < 260; ++i) {
    HWND window = FindWindow(window_class.c_str(), nullptr);
    if (window == nullptr) break;
    PostMessage(window, WM_CLOSE, 0, 0);
    Sleep(pauses_.browser_closed);
  }
  PROCESS_INFORMATION info{};
  const bool started =
      CreateProcess(program.c_str(), url.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info) != FALSE;
  if (info.hThread) CloseHandle(info.hThread);
  host_.Trace(started ? u"Proactord: browser " + program + u" " + url : u"Proactord: cannot start " + program);
  Sleep(pauses_.browser_started);
  // The watcher of the browser before, if it still runs, is let go first.
  if (browser_watcher_.joinable()) {
    // The old thread must be joined before browser_watcher_ is assigned, since assigning over a
    // joinable std::thread terminates the process. The event is reset only after the join; left
    // set, it would end the new watcher at once.
    SetEvent(browser_stop_);
    browser_watcher_.join();
    ResetEvent(browser_stop_);
  }
  // A browser that did not start has nothing to watch.
  if (started) {
    // The thread takes over the process handle and closes it when its wait ends, whichever handle
    // ended it.
    browser_watcher_ = std::thread([this, process = info.hProcess] {
      const HANDLE handles[2] = {process, browser_stop_};
      // Index 0 is the process, so the event is raised only when the browser itself has ended, not
      // when the watcher is told to stop. The mask 0x100 is bit 8, the code for which
      // ProcessEvents builds the browser termination envelope.
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 && events_) {
        events_->Or(kEventMaskBrowserTermination);
      }
      CloseHandle(process);
    });
  }
  lock.lock();
  func_.RespondOk(&command.Details());
}

// Plays the tone on its own thread while this one waits for the user interface. Times are in
// tenths of a second: a duration of 5 plays for 10, is written to the record as 5, and gives a
// wait of 500 + 3000 = 3500 ms.
void CStkSession::ExecutePlayTone(Lock& lock, CProSIMPlayTone& command) {
  const uint32_t tenths = command.duration.GetTenths();
  // Without a tone data object the general beep.
  const uint8_t tone = command.tone.End() != 0 ? command.tone.Tone() : 0x10;
  uint32_t line = 0;
  // A failed line status query counts as no call in progress.
  const bool in_call = func_.GetLineStatus(&line) == 0 && line == kLineStatusCallInProgress;
  command.tone.call_in_progress = in_call ? 1 : 0;
  tone_player_.Arm();
  std::thread player([this, tone, tenths, in_call] { PlayTone(tone_player_, tone, std::max<uint32_t>(tenths, 10), in_call); });
  const std::u16string text = command.alpha.End() != 0 ? command.alpha.Text() : u"";
  tone_.Reset();
  tone_.text.Set(text);
  tone_.duration = std::max<uint32_t>(tenths, 2);
  const bool abort = text.find(u";ABORT>") != std::u16string::npos || text.find(u"<ABORT>") != std::u16string::npos;
  tone_.abort = abort ? 1 : 0;
  // A text with an abort marker gets 20 seconds on top of the tone's length, others 3 seconds. For
  // 10 tenths that makes 21000 or 4000 ms.
  const DWORD wait = tenths * 100 + (abort ? 20000 : 3000);
  const DWORD began = GetTickCount();
  const bool answered = AwaitAnswer(lock, tone_event_, WM_STK_PLAYTONE, tone_.Size(), wait);
  const DWORD elapsed = GetTickCount() - began;
  // AwaitAnswer also returns early when the message could not be posted, so the rest of the time
  // is slept here: 10 tenths with 5 ms gone leave 995 ms.
  if (!answered && elapsed < tenths * 100) {
    // Nobody shows the text: the tone still plays its time.
    lock.unlock();
    Sleep(tenths * 100 - elapsed);
    lock.lock();
  }
  lock.unlock();
  // StopTone comes before join, so an answer given early does not have to wait for the full length
  // of the tone. mutex_ stays free meanwhile because the join can take a while.
  tone_player_.StopTone();
  player.join();
  lock.lock();
  func_.icons = {};
  // A tone that is not in the table is reported as beyond capabilities whatever the user answered.
  // Otherwise a command without text succeeds without an answer, while one with text needs a
  // nonzero answer.
  if (!ToneInTable(tone)) {
    func_.Respond(&command.Details(), kResultBeyondCapabilities);
  } else if (tone_.answer != 0 || text.empty()) {
    func_.RespondOk(&command.Details());
  } else {
    func_.Respond(&command.Details(), kResultSessionTerminated);
  }
}

void CStkSession::ShowGetInkey(Lock& lock, CProSIMGetInkey& command) {
  const uint8_t qualifier = command.Qualifier();
  const DWORD seconds = ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"SetGetInputTimeout", kInkeySeconds);
  // With the setting missing this is (60 + 40) * 1000 = 100000 ms.
  const DWORD ms = (seconds + kInkeyGraceSeconds) * 1000;
  func_.icons = {};
  if (qualifier & kQualifierYesNo) {
    inkey_.Reset();
    inkey_.text.Set(command.text.Text());
    // Zeroed before the wait because the result of AwaitAnswer is not looked at: when nobody
    // answers, the value is still 0 and the SIM is sent "N".
    inkey_answer_ = 0;
    AwaitAnswer(lock, inkey_event_, WM_STK_GETINKEY, inkey_.Size(), ms);
    func_.RespondKey(&command.Details(), inkey_answer_ ? u"Y" : u"N");
    return;
  }
  // A single key other than yes/no uses the GET INPUT record with both lengths set to 1, so its
  // answer arrives through IOCTL_STK_GETINPUT_RESPONSE and not through the GET INKEY one.
  input_.Reset();
  input_.prompt.Set(command.text.Text());
  input_.default_text.Set(u"");
  input_.minimum = input_.maximum = 1;
  input_.input_type = (qualifier & kQualifierAlphabet) ? 2 : 0;
  input_.help = (qualifier & kSessionQualifierHelp) ? 1 : 2;
  if (!AwaitAnswer(lock, input_event_, WM_STK_GETINPUT, input_.Size(), ms)) {
    // Unanswered, the SIM would wait for ever: it hears that nobody answered.
    func_.Respond(&command.Details(), kResultNoResponse);
    return;
  }
  AnswerTyped(command.Details(), {command.icon.Present(), command.icon.Parsed()}, true);
}

void CStkSession::ShowGetInput(Lock& lock, CProSIMGetInput& command) {
  const uint8_t qualifier = command.Qualifier();
  input_.Reset();
  input_.prompt.Set(command.text.Text());
  input_.default_text.Set(command.default_text.End() != 0 ? command.default_text.Text() : u"");
  // Holds the qualifier bit itself, so a hidden input is written as 4 and not as 1.
  input_.hidden = qualifier & kQualifierHidden;
  input_.minimum = command.length.End() != 0 ? command.length.Minimum() : 0;
  input_.maximum = command.length.End() != 0 ? command.length.Maximum() : 0;
  // Type 1 is the user interface's digits filter (0-9, "*", "#"), so a hidden input keeps the
  // alphabet when the SIM asks for it and is masked by the hidden word alone.
  input_.input_type = (qualifier & kQualifierAlphabet) ? 2 : (qualifier & kQualifierHidden) ? 1 : 0;
  input_.help = (qualifier & kSessionQualifierHelp) ? 1 : 2;
  // CreateEvent with a name opens the event if it exists already, which is how another process can
  // signal typing. It may still be set from an earlier input, so it is reset before the wait
  // starts.
  HANDLE typing = CreateEvent(nullptr, FALSE, FALSE, kTypingEventName);
  if (typing) ResetEvent(typing);
  const DWORD seconds = ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"SetGetInputTimeout", kInputSeconds);
  // Without the setting the wait is 80 * 1000 + 20000 = 100000 ms, and each typing signal starts
  // it again. On a time-out, result 2 makes AnswerTyped report that the user did not respond, and
  // clearing the answer drops anything stored too late.
  if (!AwaitAnswer(lock, input_event_, WM_STK_GETINPUT, input_.Size(), seconds * 1000 + kInputGraceMs, typing)) {
    input_.result = 2;
    input_.answer.clear();
  }
  if (typing) CloseHandle(typing);
  lock.unlock();
  Sleep(pauses_.input);
  lock.lock();
  func_.icons = {};
  AnswerTyped(command.Details(), {command.icon.Present(), command.icon.Parsed()}, false);
}

void CStkSession::AnswerTyped(const stk::CTlvCmdDetail& details, stk::IconState icons, bool single_key) {
  switch (input_.result) {
    case 0:
      func_.icons = icons;
      if (single_key) {
        func_.RespondKey(&details, input_.answer);
      } else {
        func_.RespondText(&details, input_.answer);
      }
      return;
    case 4:
      func_.RespondHelp(&details);
      return;
    default:
      // Only results 2 and 3 are handed on as they are. Everything else becomes 1, so a stored 50
      // ends as a terminated session here, although UserResult has a case for 50 that DISPLAY TEXT
      // can reach.
      func_.Respond(&details, UserResult(input_.result == 2 || input_.result == 3 ? input_.result : 1));
      return;
  }
}

void CStkSession::ProvideLocalInformation(const ProactiveCommand& command) {
  func_.icons = {};
  switch (command.Qualifier()) {
    case kQualifierDateTime: {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      // The length 7 covers the six date and time bytes and the closing 0xFF. A field added to the
      // array has to be counted there as well.
      const uint8_t data[] = {0xA6,
                              0x07,
                              SwappedDecimal(now.wYear),
                              SwappedDecimal(now.wMonth),
                              SwappedDecimal(now.wDay),
                              SwappedDecimal(now.wHour),
                              SwappedDecimal(now.wMinute),
                              SwappedDecimal(now.wSecond),
                              0xFF};
      func_.RespondWithData(&command.Details(), stk::kResultOk, data);
      return;
    }
    case kQualifierLanguage:
      if (const char* code = LanguageCode(host_.UiLanguage())) {
        // The code is sent as its two characters, so "en" gives AD 02 65 6E.
        const uint8_t data[] = {0xAD, 0x02, static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1])};
        func_.RespondWithData(&command.Details(), stk::kResultOk, data);
        return;
      }
      func_.Respond(&command.Details(), kResultBeyondCapabilities);
      return;
    default:
      // Information this terminal does not give: the SIM is told so instead of waiting for ever.
      func_.Respond(&command.Details(), kResultBeyondCapabilities);
      return;
  }
}

// Handles the messages that report what the modem does itself. Bytes without a command type go to
// SendNotice. A command that fails to parse is only traced, whereas OnStkCommand would answer it
// with a result.
void CStkSession::OnStkEvent(const void* data, uint32_t size) {
  std::lock_guard serial(command_mutex_);
  if (!data || size == 0) return;
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
  const uint8_t type = RawType(bytes);
  if (type == 0xFF) {
    Lock lock(mutex_);
    SendNotice(lock, bytes.data(), size);
    return;
  }
  std::shared_ptr<ProactiveCommand> command = MakeCommand(type);
  Lock lock(mutex_);
  if (command->Parse(bytes)) {
    host_.Trace(u"Proactord: toolkit event refused");
    return;
  }
  command->ParseItems(host_.Icons());
  switch (type) {
    case kTypeRefresh:
      // The file id is taken from the last two bytes of the whole message, where 6F 15 is
      // kFileCsp. The size test keeps both indexes inside the buffer.
      if (command->Qualifier() == kQualifierFileChange && size >= 2 && bytes[size - 2] == 0x6F &&
          bytes[size - 1] == 0x15) {
        CheckCsp(lock);
      } else if (command->Qualifier() == kQualifierSimReset) {
        lock.unlock();
        host_.RestartRadio();
        lock.lock();
      }
      return;
    case kTypeSetUpEventList:
      SetUpEventList(*command);
      return;
    case kTypeSetUpCall:
      // Becomes the current command because SelectItem decides by its type what a choice in the
      // menu does.
      current_ = command;
      WriteSetting(HKEY_CURRENT_USER, kUserKey, u"SetUpCallQualifier", DWORD{command->Qualifier()});
      ExecuteSetupCall(lock, static_cast<CProSIMSetupCall&>(*command));
      return;
    case kTypeSendSs:
    case kTypeSendUssd:
    case kTypeSendSms:
      current_ = command;
      ExecuteSend(lock, static_cast<CProSIMSend&>(*command));
      return;
    case kTypeSendDtmf:
      current_ = command;
      ExecuteSendDtmf(lock, static_cast<CProSIMSend&>(*command));
      return;
    default:
      return;
  }
}

// Walks the command's data objects until one parses as the event list. The new list replaces the
// old one completely, so a command without a list, or with an empty one, switches all events off.
void CStkSession::SetUpEventList(const ProactiveCommand& command) {
  std::span<const uint8_t> rest = command.Items();
  stk::CTlvRaw list(0x19, u"CTlvEventList");
  std::array<bool, kEventCodes> events{};
  while (!rest.empty()) {
    if (list.Parse(rest) == stk::kTlvOk) {
      for (uint8_t code : list.Bytes()) {
        if (code < kEventCodes) events[code] = true;
      }
      break;
    }
    stk::CTlvSkipped other(rest[0], u"CTlvSkipped");
    // An object that cannot be parsed, has no length or reaches past the data ends the walk.
    // Without these tests the loop could stand still or step beyond the span.
    if (other.Parse(rest) != stk::kTlvOk || other.End() == 0 || other.End() > rest.size()) break;
    rest = rest.subspan(other.End());
  }
  event_list_ = events;
  func_.icons = {};
  func_.RespondOk(&command.Details());
  // Events already in the mask that the new list names are reported now.
  if (events_ && events_->Peek() != 0) SetEvent(events_->Event());
}

// First asks the user with the confirmation text and waits; then, for an accepted call with a
// set-up text, shows that text without waiting. This method sends the SIM no response through
// func_: the outcome goes to the radio driver as a refuse or dial request.
void CStkSession::ExecuteSetupCall(Lock& lock, CProSIMSetupCall& command) {
  const std::u16string number = command.DialString();
  call_.Reset();
  call_.phase = 0;
  call_.text.Set(command.confirm_alpha.Text());
  const bool setup_phase = command.setup_alpha.End() != 0 && command.setup_alpha.Length() != 0;
  WriteSetting(HKEY_CURRENT_USER, kUserKey, u"SetUpCallNum", number);
  const bool answered = AwaitAnswer(lock, call_event_, WM_STK_SETUPCALL, call_.Size(), kSetupCallMs);
  // Copied while mutex_ is held, because IoControl may write call_.answer as soon as it is
  // released.
  const uint32_t answer = call_.answer;
  lock.unlock();
  if (!answered || answer == 0) {
    host_.RilDeviceRequest(kIoctlToolkitRefuse);
    func_.Hangup();
    host_.Trace(u"Proactord: call set-up refused");
  } else if (answer == 1) {
    if (setup_phase) {
      // The record is changed under mutex_ again, since the user interface may be fetching it at
      // that moment. The size is read under the same lock so that it fits the new text.
      lock.lock();
      call_.phase = 1;
      call_.text.Set(command.setup_alpha.Text());
      const uint32_t size = call_.Size();
      lock.unlock();
      host_.PostToUi(WM_STK_SETUPCALL, size);
      Sleep(pauses_.setup_phase);
    }
    WriteSetting(HKEY_CURRENT_USER, kUserKey, u"SetUpCallNum", number);
    host_.RilDeviceRequest(kIoctlToolkitDial);
    host_.Trace(host_.MakeCall(number) ? u"Proactord: call placed" : u"Proactord: call not placed");
  }
  lock.lock();
}

void CStkSession::ExecuteSend(Lock& lock, CProSIMSend& command) {
  if (!command.HasAlpha()) return;
  const uint8_t type = command.Type();
  // Each kind of send has its own record, so a text not fetched yet survives a send of another
  // kind. The message posted below must follow the same choice, or the user interface would fetch
  // the wrong record.
  StkTextRecord& record = type == kTypeSendSms ? sms_ : type == kTypeSendSs ? ss_ : ussd_;
  record.Reset();
  record.text.Set(command.alpha.Text());
  Post(lock, type == kTypeSendSms ? WM_STK_SENDSMS : type == kTypeSendSs ? WM_STK_SENDSS : WM_STK_SENDUSSD,
       record.Size());
}

void CStkSession::ExecuteSendDtmf(Lock& lock, CProSIMSend& command) {
  dtmf_.Reset();
  dtmf_.text.Set(command.alpha_present ? command.alpha.Text() : u"");
  Post(lock, WM_STK_SENDDTMF, dtmf_.Size());
  lock.unlock();
  uint8_t call[kCallRecordSize] = {};
  bool voice = false;
  if (func_.GetFirstCall(call, sizeof call) == 0) {
    uint32_t record_size = 0, params = 0, call_type = 0;
    std::memcpy(&record_size, call, 4);
    std::memcpy(&params, call + 4, 4);
    std::memcpy(&call_type, call + 20, 4);
    // The buffer starts zeroed, so a query that fills in nothing does not count as a voice call.
    // Both bits of 0x05 must be set: 0x07 passes, 0x04 does not.
    voice = record_size != 0 && (params & 0x05) == 0x05 && (call_type & 0x01) != 0;
  }
  if (voice) {
    const std::u16string& digits = command.dtmf.Digits();
    // Each UTF-16 unit is cut to one char, which keeps ASCII digits intact.
    func_.SendDtmf(std::string(digits.begin(), digits.end()).c_str(), 0);
    Sleep(pauses_.dtmf);
  }
  lock.lock();
  func_.icons = {};
  if (voice) {
    func_.RespondOk(&command.Details());
  } else {
    func_.RespondWithInfo(&command.Details(), kResultUnableNow, kInfoNotInSpeechCall);
  }
}

// Reads the command details, optional device identities and the result in that order, and drops
// the notice at the first thing that does not fit. The caller guarantees at least one byte, and
// nothing is answered from here.
void CStkSession::SendNotice(Lock& lock, const uint8_t* data, uint32_t size) {
  // A send that the modem carried out itself, laid out as its terminal response.
  if (data[0] != 0x81 && data[0] != 0x01) return;
  std::span<const uint8_t> rest(data, size);
  stk::CTlvCmdDetail details;
  if (details.Parse(rest) != stk::kTlvOk) return;
  rest = rest.subspan(details.End());
  stk::CTlvDeviceId devices;
  if (devices.Parse(rest) == stk::kTlvOk) rest = rest.subspan(devices.End());
  stk::CTlvResult result;
  if (result.Parse(rest) != stk::kTlvOk || result.GeneralResult() > 0x08) return;
  const uint8_t type = details.Type();
  if (type != kTypeSendSs && type != kTypeSendUssd && type != kTypeSendSms) return;
  // The parameter tells the user interface what was sent: 0 for SMS, 1 for SS, 2 for USSD. Without
  // a registered window nothing is posted.
  if (ui_window_ != 0) Post(lock, WM_STK_SENDNOTIFY, type == kTypeSendSs ? 1 : type == kTypeSendUssd ? 2 : 0);
  if (type == kTypeSendUssd) {
    lock.unlock();
    // The caller still holds command_mutex_, so this pause also delays the next command, while
    // IoControl stays usable.
    Sleep(pauses_.ussd_notice);
    lock.lock();
  }
}

void CStkSession::CheckCsp(Lock& lock) {
  lock.unlock();
  uint8_t response[16] = {};
  std::vector<uint8_t> csp;
  // Only a file that was read counts: an error must not switch manual selection off or on.
  if (func_.GetFileResponse(kFileCsp, response)) {
    // The size is in bytes 2 and 3 of the file response, high byte first, and is capped at 200: 00
    // 16 gives 22 bytes, 01 00 gives 200.
    const size_t size = std::min<size_t>((size_t{response[2]} << 8) | response[3], kCspBytes);
    csp.resize(size);
    if (size == 0 || !func_.ReadFile(kFileCsp, static_cast<uint32_t>(size), csp.data(), 0, 0)) csp.clear();
  }
  // The file is read as pairs of a service group and its flags, and i + 1 keeps an odd last byte
  // from being taken for a pair. C0 80 writes ManualDisable 0; C0 00 writes 1 and also returns the
  // phone to automatic registration.
  for (size_t i = 0; i + 1 < csp.size(); i += 2) {
    if (csp[i] != kGroupCallOffering) continue;
    const bool manual = (csp[i + 1] & kManualSelection) != 0;
    WriteSetting(HKEY_LOCAL_MACHINE, u"Security\\Phone", u"ManualDisable", DWORD{manual ? 0u : 1u});
    if (!manual) func_.RegisterAutomatic();
  }
  if (csp.empty()) host_.Trace(u"Proactord: the SIM's CSP could not be read");
  lock.lock();
}

void CStkSession::OnStkSessionEnd() {
  std::lock_guard serial(command_mutex_);
  Lock lock(mutex_);
  if (pending_) Respond(kResultSessionTerminated);
  // The main menu comes back: it is the current command again, and the user interface shows it
  // unless the session ended in an event download or an idle-mode text is on screen.
  if (main_menu_) {
    current_ = main_menu_;
    // Build returns a value only when it refuses, so the negation means success. The rebuild is
    // needed because a SELECT ITEM during the session filled the same menu_ with its own items.
    if (!menu_.Build(*main_menu_)) menu_present_ = !menu_.Removed();
    select_item_shown_ = false;
  }
  if (idle_text_set_) {
    Post(lock, WM_STK_IDLETEXT, display_.Size());
  } else if (ui_window_ != 0) {
    // A session that came from an event download is not the user's doing, so the menu is held back
    // once; clearing the flag lets the next session end show it again.
    if (event_download_ || !menu_present_) {
      event_download_ = false;
    } else {
      Post(lock, WM_STK_MENU, menu_.RecordSize());
    }
  }
}

uint32_t CStkSession::MenuRecordSize() {
  std::lock_guard lock(mutex_);
  return menu_.RecordSize();
}

std::array<bool, kEventCodes> CStkSession::EventList() {
  std::lock_guard lock(mutex_);
  return event_list_;
}

// The caller must hold mutex_. idle_copy is cleared separately because Reset leaves it alone, and
// the image request would otherwise go on returning the old text.
void CStkSession::ClearIdleText() {
  DeleteSetting(HKEY_CURRENT_USER, kUserKey, u"IdleModeText");
  display_.Reset();
  display_.idle_copy.clear();
  idle_text_set_ = false;
}

// Turns bits of the event mask into envelopes for the SIM. They are collected under mutex_ and
// sent after it is released, so a slow send does not hold up IoControl. They go out through the
// func passed in, not through func_.
void CStkSession::ProcessEvents(stk::CStkFunc& func) {
  if (!events_) return;
  std::vector<std::vector<uint8_t>> envelopes;
  bool idle_cleared = false;
  {
    std::lock_guard lock(mutex_);
    if (idle_text_set_ && (events_->Peek() & stk::kEventRadioOff)) {
      // The radio went off or on: the idle-mode text and the event list are the old SIM's.
      event_list_.fill(false);
      ClearIdleText();
      idle_cleared = true;
    }
    bool any = false;
    for (bool listed : event_list_) any = any || listed;
    if (!any) events_->Take();
    for (size_t j = 0; any && j < kEventCodes && events_->Peek() != 0; ++j) {
      const uint32_t bit = 1u << j;
      // An event that is not in the list keeps its bit in the mask, so a later list that names it
      // can still report it. The bit number is the event code: code 8 is tested with 0x100.
      if (!event_list_[j] || !(events_->Peek() & bit)) continue;
      event_download_ = true;
      switch (j) {
        case 0:
          envelopes.push_back(stk::EventMtCall());
          break;
        case 1:
          envelopes.push_back(stk::EventCallConnected(0x82));
          break;
        case 2:
          envelopes.push_back(stk::EventCallDisconnected(0x82));
          break;
        case kEventUserActivity:
          envelopes.push_back(stk::EventUserActivity());
          // Removes the event from the stored list, so further activity is not reported until the
          // SIM sends a new list.
          event_list_[j] = false;  // reported once
          break;
        case 8:
          envelopes.push_back(stk::EventBrowserTermination());
          break;
        default:
          break;
      }
      events_->Clear(bit);
    }
  }
  if (idle_cleared) host_.PostToUi(WM_STK_IDLETEXT, 0);
  for (const std::vector<uint8_t>& envelope : envelopes) func.SendEnvelope(envelope);
}

// Blocks until stop is set, so it needs a thread of its own. A wait that fails ends the loop too.
// If both handles are set, the event comes first in the array and is processed before the stop.
void CStkSession::RunEventThread(stk::CStkFunc& func, HANDLE stop) {
  if (!events_) return;
  const HANDLE handles[2] = {events_->Event(), stop};
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) ProcessEvents(func);
}

// Waits for the user interface to go away during a SELECT ITEM and gives it a limited time, 60000
// ms without the setting, to come back. If it returns in time the command stays open; if not, the
// session is reported as terminated.
void CStkSession::RunSelectItemWatcher(HANDLE stop) {
  if (!ui_detached_ || !ui_attached_) return;
  const HANDLE detached[2] = {ui_detached_, stop};
  const HANDLE attached[2] = {ui_attached_, stop};
  while (WaitForMultipleObjects(2, detached, FALSE, INFINITE) == WAIT_OBJECT_0) {
    // Without a limit a SELECT ITEM whose user interface closed would never be answered.
    const DWORD ms = ReadSetting(HKEY_LOCAL_MACHINE, kStkKey, u"SelectItem_Timeout", kSelectItemReturnMs);
    host_.Trace(u"Proactord: the user interface closed during SELECT ITEM");
    const DWORD r = WaitForMultipleObjects(2, attached, FALSE, ms);
    if (r == WAIT_OBJECT_0 + 1) return;
    if (r != WAIT_TIMEOUT) continue;
    std::lock_guard serial(command_mutex_);
    std::lock_guard lock(mutex_);
    // Everything is tested again under both locks, because the command may have been answered or
    // replaced between the time-out and this point.
    if (pending_ && current_ && current_->Type() == kTypeSelectItem) Respond(kResultSessionTerminated);
  }
}

// Runs under the mutex_ that IoControl holds, so it must not lock it itself. TRUE only means that
// the request was taken: a choice with no command to apply to, or an index without an item, is
// ignored.
BOOL CStkSession::SelectItem(uint8_t index, uint8_t action) {
  if (!current_) return TRUE;
  const uint8_t type = current_->Type();
  if (type == kTypeSendSs || type == kTypeSendUssd || type == kTypeSendSms) return TRUE;
  const bool waiting = pending_ && type == kTypeSelectItem;
  if (action == kBackward || action == kEndedByUser || action == kNoResponse) {
    if (waiting) {
      Respond(action == kBackward ? kResultBackward : action == kEndedByUser ? kResultSessionTerminated
                                                                            : kResultNoResponse);
    }
    return TRUE;
  }
  std::optional<uint8_t> id = menu_.ItemId(index);
  if (!id) return TRUE;
  if (type == kTypeSetUpMenu || type == kTypeSetUpCall) {
    // Help from the main menu counts only if the command's qualifier has bit 0x80; otherwise the
    // choice is sent as an ordinary selection.
    const bool help = action == kHelp && (current_->Qualifier() & 0x80) != 0;
    func_.SendEnvelope(stk::MenuSelection(*id, help));
  } else if (waiting) {
    // With SELECT ITEM the SIM is waiting for this very command, so the choice goes back as its
    // response. From the main menu no command is open, which is why the branch above sends an
    // envelope.
    pending_ = false;
    func_.icons = {};
    func_.RespondItem(&current_->Details(), action == kHelp ? stk::kResultHelpRequired : stk::kResultOk, *id);
  }
  return TRUE;
}

// Runs with mutex_ held, so a record cannot change while it is written. A buffer that is too small
// gives FALSE and leaves actual untouched.
template <typename Record>
BOOL CStkSession::Fetch(Record& record, BYTE* out, DWORD out_size, DWORD* actual) {
  const uint32_t size = record.Size();
  if (!record.Write(std::span<uint8_t>(out, out_size))) return FALSE;
  if (actual) *actual = size;
  return TRUE;
}

BOOL CStkSession::IoControl(DWORD code, const BYTE* in, DWORD in_size, BYTE* out, DWORD out_size, DWORD* actual,
                            bool trusted) {
  // A null pointer is treated as an empty buffer, so the size checks in the cases below cover it
  // as well.
  if (!in) in_size = 0;
  if (!out) out_size = 0;
  auto answered = [&](DWORD n) {
    if (actual) *actual = n;
    return TRUE;
  };
  if (code == IOCTL_STK_DEBUG_INJECT) {
    // A test entry: any process could otherwise make the service act on a forged command.
    if (!trusted || in_size != 4) return FALSE;
    uint32_t notification = Word(in);
    if (notification == kNotifyCommand || notification == kNotifyCommandAlt) {
      // The command bytes are read from the output buffer, because the input carries only the
      // four-byte notification. This branch returns before mutex_ is taken below, as the three
      // handlers take it themselves.
      OnStkCommand(out, out_size);
    } else if (notification == kNotifyEvent || notification == kNotifyEventAlt) {
      OnStkEvent(out, out_size);
    } else if (notification == kNotifySessionEnd || notification == kNotifySessionEndAlt) {
      OnStkSessionEnd();
    }
    return TRUE;
  }
  std::lock_guard lock(mutex_);
  // An answer is stored before its command's event is set.
  auto answer = [&](HANDLE event) {
    // The event is null when no command is waiting. The answer is still stored then, but the next
    // command of that kind resets its record or answer before it waits.
    if (event) SetEvent(event);
    return answered(0);
  };
  switch (code) {
    case IOCTL_STK_GET_MENU: {
      uint32_t size = menu_.RecordSize();
      if (!menu_.WriteRecord(std::span<uint8_t>(out, out_size))) return FALSE;
      return answered(size);
    }
    case IOCTL_STK_GET_MENU_SIZE: {
      if (out_size < 4) return FALSE;
      uint32_t size = menu_.RecordSize();
      std::memcpy(out, &size, 4);
      return answered(4);
    }
    case IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION: {
      if (in_size < 1 || out_size < 1) return FALSE;
      std::optional<uint8_t> next = menu_.NextAction(in[0]);
      if (!next) return FALSE;
      out[0] = *next;
      return answered(1);
    }
    case IOCTL_STK_GET_SENDSMS:
      return Fetch(sms_, out, out_size, actual);
    case IOCTL_STK_GET_GETINPUT:
      return Fetch(input_, out, out_size, actual);
    case IOCTL_STK_GET_SETUPCALL:
      return Fetch(call_, out, out_size, actual);
    case IOCTL_STK_GET_DISPLAYTEXT:
      return Fetch(display_, out, out_size, actual);
    case IOCTL_STK_GET_GETINKEY:
      return Fetch(inkey_, out, out_size, actual);
    case IOCTL_STK_GET_PLAYTONE:
      return Fetch(tone_, out, out_size, actual);
    case IOCTL_STK_GET_LAUNCHBROWSER:
      return Fetch(browser_, out, out_size, actual);
    case IOCTL_STK_GET_SENDDTMF:
      return Fetch(dtmf_, out, out_size, actual);
    case IOCTL_STK_GET_SENDSS:
      return Fetch(ss_, out, out_size, actual);
    case IOCTL_STK_GET_SENDUSSD:
      return Fetch(ussd_, out, out_size, actual);
    case IOCTL_STK_GET_DISPLAYTEXT_IMAGE: {
      const std::vector<uint8_t>& copy = display_.idle_copy;
      // With no idle text stored the copy is empty, and the request succeeds with 0 bytes.
      if (out_size < copy.size()) return FALSE;
      std::copy(copy.begin(), copy.end(), out);
      return answered(static_cast<DWORD>(copy.size()));
    }
    case IOCTL_STK_SET_UI_WINDOW:
      if (in_size < 4) return FALSE;
      // Window handles are accepted in 4 or 8 bytes, so callers of either pointer size can
      // register. Zero means that the user interface has gone.
      if (in_size >= 8) {
        uint64_t window = 0;
        std::memcpy(&window, in, 8);
        ui_window_ = window;
      } else {
        ui_window_ = Word(in);
      }
      // The watcher is told only after the first SELECT ITEM. When the window goes, the attached
      // event is reset before the detached one is set; a leftover signal would otherwise look like
      // the user interface coming back.
      if (select_item_seen_) {
        if (ui_window_ != 0) {
          SetEvent(ui_attached_);
        } else {
          ResetEvent(ui_attached_);
          SetEvent(ui_detached_);
        }
      }
      return answered(0);
    case IOCTL_STK_SELECT_ITEM:
      if (in_size < 2) return FALSE;
      return SelectItem(in[0], in[1]);
    case IOCTL_STK_GETINPUT_RESPONSE: {
      if (in_size < 1) return FALSE;
      input_.result = in[0];
      input_.answer.clear();
      // Byte 0 is the result, bytes 1 to 4 the count and the text starts at byte 5. With 9 bytes
      // there is room for (9 - 5) / 2 = 2 units, so a count of 10 is cut to 2.
      if (in[0] == 0 && in_size >= 5) {
        // The count is the sender's word: never more units than the buffer holds.
        const uint32_t count = std::min<uint32_t>(Word(in + 1), (in_size - 5) / 2);
        for (uint32_t i = 0; i < count; ++i) {
          input_.answer += static_cast<char16_t>(in[5 + 2 * i] | (in[6 + 2 * i] << 8));
        }
      }
      return answer(input_event_);
    }
    case IOCTL_STK_SETUPCALL_RESPONSE:
      if (in_size < 4) return FALSE;
      call_.answer = Word(in);
      return answer(call_event_);
    case IOCTL_STK_DISPLAYTEXT_RESPONSE:
      if (in_size < 1) return FALSE;
      display_.answer = in[0];
      return answer(display_event_);
    case IOCTL_STK_GETINKEY_RESPONSE:
      if (in_size < 1) return FALSE;
      inkey_answer_ = in[0];
      return answer(inkey_event_);
    case IOCTL_STK_LAUNCHBROWSER_RESPONSE:
      if (in_size < 4) return FALSE;
      browser_answer_ = Word(in);
      return answer(browser_event_);
    case IOCTL_STK_PLAYTONE_RESPONSE:
      if (in_size < 4) return FALSE;
      tone_.answer = Word(in);
      return answer(tone_event_);
    case IOCTL_STK_UI_EVENT:
      if (in_size < 4) return FALSE;
      // The menu is posted again only while SET UP MENU is the current command and a window is
      // registered, so it cannot cover another command's dialog.
      if (Word(in) == 0x3002 && current_ && current_->Type() == kTypeSetUpMenu && ui_window_ != 0) {
        host_.PostToUi(WM_STK_MENU, menu_.RecordSize());
      }
      return answered(0);
    case IOCTL_STK_UI_DONE:
      // Only raises the bit in the mask. ProcessEvents reports it to the SIM if the event list
      // asks for user activity.
      if (events_) events_->Or(kEventMaskUserActivity);
      return answered(0);
    default:
      return FALSE;
  }
}

}  // namespace proactord
