/*
 * Turns network USSD questions into dialogs and sends back the replies. Init starts a thread that
 * waits until the device is up, makes the hidden main window and registers with the RIL from its
 * WM_CREATE. A question then arrives in Notify, which stores the text in message_ and starts a
 * thread running a modal dialog; a sent reply makes that thread show the waiting bubble, which a
 * timer, the removal thread or a later notification takes away. The threads share atomics such as
 * dialog_, main_ and stopping_, while stop_ cuts their waits short. Deinit must join the threads
 * before it releases the RIL handle and the device they use.
 */
#include "radio/services/codedial/codedial.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/com/unknown.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/media/sound.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/telephony/ril_codes.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"

namespace codedial {
namespace {

constexpr char16_t kServiceKey[] = u"Services\\ussd";
constexpr char16_t kUserKey[] = u"ControlPanel\\USSD";
constexpr char16_t kPhoneStateKey[] = u"System\\State\\Phone";
constexpr char16_t kClass[] = u"USSD";
constexpr DWORD kServicesApiSet = 26;
constexpr DWORD kMainClasses = 0x80010000;
constexpr DWORD kDialClasses = 0x80090000;
constexpr UINT kIdsTitle = 103;
constexpr UINT kIdsDismiss = 40014;
constexpr UINT kIdsDone = 40015;
constexpr UINT kIdsWait = 40008;
constexpr WORD kDialog = 103;
constexpr UINT kMenuBar = 104;
constexpr WORD kIcon = 105;
// kWaitTimer runs on the main window and limits the waiting bubble; kFrontTimer runs on the dialog
// and ticks once a second.
constexpr UINT_PTR kWaitTimer = 1;
constexpr UINT_PTR kFrontTimer = 2;
constexpr int kInputModeNumbers = 2;
constexpr DWORD kDoneDelayMs = 1000;
constexpr CLSID kBubbleClsid = {0x1BF4610F, 0xAA7D, 0x4588, {0xA8, 0x51, 0xEB, 0xC9, 0x12, 0x60, 0x64, 0xC7}};

// Only the presence of the value counts, not its type or data: "DisplayDone" or "Beep" set to 0
// still turns the feature on. A missing key counts as a missing value.
bool ValueExists(HKEY root, const char16_t* key_name, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// A DWORD setting; `fallback` when it is missing or of another type or size.
DWORD Setting(HKEY root, const char16_t* key, const char16_t* name, DWORD fallback) {
  return platform::reg::ReadDword(root, key, name, fallback);
}

}  // namespace

CUssdService::CUssdService(std::shared_ptr<platform::RilDeviceIo> io, HMODULE module)
    : io_(std::move(io)), module_(module) {
  // Manual reset, so that one SetEvent releases all the threads waiting on it and stays visible to
  // later waits until Init resets it.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CUssdService::~CUssdService() {
  Deinit();
  if (stop_) CloseHandle(stop_);
}

void CUssdService::Trace(const char* format, ...) const {
  char line[512];
  va_list args;
  va_start(args, format);
  // Text beyond the 512-byte buffer is cut; the line stays terminated.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  platform::DebugPrintf("Codedial: %s", line);
}

std::u16string CUssdService::String(UINT id) const {
  char16_t text[256] = {};
  int n = LoadString(module_, id, text, 256);
  // A string that can't be loaded gives an empty text, so callers need no error path.
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

BOOL CUssdService::Init() {
  Trace("Init");
  // The thread stays joinable after its function has returned, so a second Init does nothing until
  // Deinit has joined it.
  if (startup_.joinable()) return TRUE;
  stopping_ = false;
  ResetEvent(stop_);
  // Cleared before the thread exists: Deinit's loop would otherwise see the old true, stop posting
  // WM_CLOSE and wait forever in join. The lambda sets it again on whichever path StartupThread
  // returns.
  startup_done_ = false;
  startup_ = std::thread([this] {
    StartupThread();
    startup_done_ = true;
  });
  removal_event_ = CreateEvent(nullptr, FALSE, FALSE, kBubbleRemovalEvent);
  if (removal_event_) removal_ = std::thread([this] { BubbleRemovalThread(); });
  return TRUE;
}

void CUssdService::Deinit() {
  // Makes a repeated call harmless, such as the destructor's after an explicit Deinit.
  if (!startup_.joinable() && !removal_.joinable()) return;
  Trace("Deinit");
  // Set before threads_mutex_ is taken below. Notify checks the flag again under that lock, so a
  // dialog thread is either in the list when it is swapped out or not started at all.
  stopping_ = true;
  SetEvent(stop_);
  // An open dialog ends without touching the session (a dialog still being made ends at its
  // first timer); the main window's loop ends with its window.
  if (HWND dialog = dialog_) PostMessage(dialog, WM_CLOSE, 0, 0);
  // The close is posted again every 10 ms because main_ may still be null when the first attempt
  // is made; the window can appear at any moment until the thread is done.
  while (!startup_done_) {
    if (HWND main = main_) PostMessage(main, WM_CLOSE, 0, 0);
    Sleep(10);
  }
  if (startup_.joinable()) startup_.join();
  std::vector<std::thread> dialogs;
  {
    std::lock_guard lock(threads_mutex_);
    // The list is moved out so that the joins run without the lock, which a notification may want
    // meanwhile.
    dialogs.swap(dialogs_);
  }
  for (std::thread& t : dialogs) t.join();
  if (removal_.joinable()) removal_.join();
  if (removal_event_) CloseHandle(removal_event_);
  removal_event_ = nullptr;
  // Only now, with the dialog threads joined, does nobody else send through ril_ or device_.
  if (ril_) platform::RIL_Deinitialize(ril_);
  ril_ = nullptr;
  registered_ = false;
  if (device_) io_->Close(device_);
  device_ = 0;
  RemoveBubble();
  UnregisterClass(kClass, module_);
}

void CUssdService::StartupThread() {
  while (!IsAPIReady(kServicesApiSet)) {
    // The wait on stop_ doubles as the 10 ms pause between polls, so Deinit needn't wait for the
    // API set.
    if (WaitForSingleObject(stop_, 10) == WAIT_OBJECT_0) return;
  }
  // A component of the device's start-up says when everything is awake.
  HANDLE awake = CreateEvent(nullptr, TRUE, FALSE, u"All_Awake");
  if (awake) {
    HANDLE both[] = {awake, stop_};
    // With both events signalled the lower index wins and the thread goes on, but the next wait on
    // stop_ then ends it at once. If the event can't be made, the start-up continues without this
    // wait.
    DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    CloseHandle(awake);
    if (r != WAIT_OBJECT_0) return;
  }
  DWORD sleep_s = Setting(HKEY_LOCAL_MACHINE, kServiceKey, u"SleepDuration", 0);
  // Zero counts as unset: both a missing value and a stored 0 give 5 seconds, that is a wait of
  // 5000 ms.
  if (sleep_s == 0) sleep_s = 5;
  if (WaitForSingleObject(stop_, sleep_s * 1000) == WAIT_OBJECT_0) return;
  RunMain();
}

void CUssdService::RunMain() {
  show_done_ = ValueExists(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayDone");
  done_s_ = Setting(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayDoneDuration", 5);
  wait_s_ = Setting(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayWaitDuration", 8);
  // One window of this class is enough: if one exists, this thread ends without registering with
  // the RIL.
  if (FindWindow(kClass, nullptr)) return;
  WNDCLASS wc{};
  wc.lpfnWndProc = &CUssdService::MainProc;
  wc.hInstance = module_;
  wc.hIcon = LoadIcon(module_, MAKEINTRESOURCE(kIcon));
  wc.lpszClassName = kClass;
  if (!RegisterClass(&wc)) {
    Trace("the window class is there already");
    return;
  }
  // Passes the service as the creation parameter; WM_CREATE, and with it the RIL registration,
  // runs inside this call.
  HWND hwnd = CreateWindowEx(0, kClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, module_, this);
  if (!hwnd) return;
  ShowWindow(hwnd, SW_HIDE);
  // Deinit began while the window was made.
  if (stopping_) DestroyWindow(hwnd);
  MSG msg{};
  // Greater than zero ends the loop on WM_QUIT (0) as well as on an error (-1).
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

LRESULT CUssdService::MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CUssdService*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
  // Messages that arrive before WM_CREATE find no service pointer yet and get the default
  // handling.
  if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
  return self->OnMain(hwnd, msg, wParam, lParam);
}

LRESULT CUssdService::OnMain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      main_ = hwnd;
      // Device and registration outlive the window: WM_DESTROY leaves them open, so questions are
      // still received after the main window has gone. Deinit releases them.
      if (!device_) device_ = io_->Open(u"RIL1:");
      if (!ril_) {
        platform::HRIL ril = nullptr;
        auto ignore = [](uint32_t, platform::RilHresult, const void*, uint32_t, void*) {};
        if (platform::RIL_Initialize(1, ignore, &CUssdService::OnNotify, kMainClasses, this, &ril) == 0) {
          // ril_ is a plain pointer, so it is stored before the atomic registered_: a thread that
          // reads registered_ as true also sees the handle.
          ril_ = ril;
          registered_ = true;
          Trace("registered with the RIL");
        } else {
          Trace("no RIL registration: no dialogues are shown");
        }
      }
      return 0;
    case WM_DESTROY:
      main_ = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) PostMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case kMsgArmWaitTimer:
      // The setting is in seconds, the timer in milliseconds: 8 becomes 8000.
      SetTimer(hwnd, kWaitTimer, wait_s_ * 1000, nullptr);
      wait_timer_armed_ = true;
      return 0;
    case WM_TIMER:
    case kMsgWaitTimeout:
      // The exchange lets one timeout through per arming; a timer message still queued after the
      // removal finds false and leaves a newer bubble alone.
      if (wait_timer_armed_.exchange(false)) {
        RemoveBubble();
        KillTimer(hwnd, kWaitTimer);
      }
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CUssdService::OnNotify(uint32_t code, const void* data, uint32_t size, void* param) {
  static_cast<CUssdService*>(param)->Notify(code, data, size);
}

void CUssdService::Notify(uint32_t code, const void* data, uint32_t size) {
  // Runs on the RIL proxy's thread, so it competes with Deinit; this first check is only a
  // shortcut, the one under threads_mutex_ decides.
  if (stopping_) return;
  switch (code) {
    case ril::kNotifyUssdActionRequired: {
      std::optional<std::u16string> text = QuestionText(data, size);
      if (!text) {
        Trace("a USSD question without text (%u bytes) is ignored", size);
        return;
      }
      if (ValueExists(HKEY_LOCAL_MACHINE, kServiceKey, u"Beep")) PlaySound(u"notify.wav", nullptr, SND_ASYNC);
      {
        std::lock_guard lock(text_mutex_);
        // Stored before the dialog thread starts, because the dialog fetches the text from here
        // while it initialises.
        message_ = ShownText(*text);
      }
      // SendMessage returns after the old dialog has handled the cancel and cleared dialog_, so
      // the new dialog doesn't compete with it for that field.
      if (HWND dialog = dialog_) SendMessage(dialog, WM_COMMAND, kCmdCancel, 0);
      RemoveBubble();
      std::lock_guard lock(threads_mutex_);
      if (stopping_) return;
      dialogs_.emplace_back([this] { DialogThread(); });
      return;
    }
    case ril::kNotifyRing:
    case ril::kNotifyConnect:
      call_active_ = true;
      return;
    case ril::kNotifyCallStateChanged:
    case ril::kNotifyDisconnect:
      call_active_ = false;
      return;
    case ril::kNotifyUssdEnded:
    case 0x80000006:
      // Only a flag is set here; the open dialog notices it at its next one-second tick and closes
      // itself.
      session_terminated_ = true;
      RemoveBubble();
      return;
    case ril::kNotifySupServiceData:
      RemoveBubble();
      return;
    case ril::kNotifyMakerUssd:
      if (!show_done_) return;
      RemoveBubble();
      // Holds this callback for one second between the removal and the new bubble, or until Deinit
      // signals stop_.
      if (WaitForSingleObject(stop_, kDoneDelayMs) == WAIT_OBJECT_0) return;
      ShowBubble(String(kIdsDone), done_s_);
      return;
    default:
      return;
  }
}

void CUssdService::DialogThread() {
  if (stopping_) return;
  // Once a dialog has ended the main window is on its way out: later dialogs have no owner.
  HWND owner = main_closing_ ? nullptr : main_.load();
  // Blocks in the dialog's own message loop. The result is 1 only when a reply was sent; cancel,
  // close (0) and a failed creation (-1) all skip the waiting bubble.
  INT_PTR r = DialogBoxParam(module_, MAKEINTRESOURCE(kDialog), owner, &CUssdService::DialogProc,
                             reinterpret_cast<LPARAM>(this));
  // The main window goes once the dialog it owns has ended, so that the dialog keeps its result.
  if (close_main_.exchange(false)) {
    if (HWND main = main_) PostMessage(main, WM_CLOSE, 0, 0);
  }
  if (r != 1 || stopping_) return;
  // The main window may already be closing and its timer lost with it, which is why the removal
  // thread is woken below as a second way to end the bubble.
  if (HWND main = main_) SendMessage(main, kMsgArmWaitTimer, 0, 0);
  ShowBubble(String(kIdsWait), wait_s_);
  if (removal_event_) PulseEvent(removal_event_);
}

void CUssdService::BubbleRemovalThread() {
  HANDLE both[] = {removal_event_, stop_};
  // The removal event resets itself and starts one countdown of wait_s_ seconds; stop_ returns the
  // other index and ends the loop.
  while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
    if (WaitForSingleObject(stop_, wait_s_ * 1000) == WAIT_OBJECT_0) return;
    RemoveBubble();
  }
}

void CUssdService::ShowBubble(const std::u16string& text, DWORD seconds) {
  const std::u16string title = String(kIdsTitle);
  const std::u16string html = u"<html><body>" + text + u"<p align=right><input type=button name='cmd:10' value=" +
                              String(kIdsDismiss) + u"></body></html>";
  SHNOTIFICATIONDATA nd{};
  nd.cbStruct = sizeof nd;
  nd.dwID = kBubbleId;
  nd.npPriority = SHNP_INFORM;
  nd.csDuration = seconds;
  nd.clsid = kBubbleClsid;
  // After a sent reply dialog_ has been cleared, so the sink is null unless another question has
  // opened a dialog meanwhile.
  nd.hwndSink = dialog_;
  nd.pszHTML = html.c_str();
  nd.pszTitle = title.c_str();
  // Marked as shown only on success (0), so that RemoveBubble doesn't remove a bubble that was
  // never added.
  if (SHNotificationAdd(&nd) == 0) bubble_shown_ = true;
}

void CUssdService::RemoveBubble() {
  // Called from several threads; the exchange lets just one of them do the removal. The class id
  // and number must match those given in ShowBubble.
  if (bubble_shown_.exchange(false)) SHNotificationRemove(&kBubbleClsid, kBubbleId);
}

BOOL CUssdService::SendUssd(platform::HRIL ril, uint64_t device, const std::u16string& text) {
  if (!ril) {
    Trace("no RIL registration: the USSD string is not sent");
    return FALSE;
  }
  uint32_t out = 0, actual = 0;
  // The driver is told before the request goes out. Its answer is ignored, and without an open
  // device the step is skipped.
  if (device) io_->IoControl(device, kIoctlArmUssdCancel, nullptr, 0, &out, sizeof out, &actual);
  // A positive result is the request's number; zero or a negative error means that nothing was
  // sent.
  return platform::RIL_SendSupServiceData(ril, text.c_str()) > 0;
}

BOOL CUssdService::IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size) {
  if (code == kIoctlQueryCanDeinit) {
    if (out && out_size) std::memset(out, 0, out_size);
    return TRUE;
  }
  // Codes not handled here report success without touching the output.
  if (code != kIoctlSpecialDial) return TRUE;
  std::optional<std::u16string> dial = DialString(in, in_size);
  if (!dial) {
    Trace("a dial string without its terminator is ignored");
    return FALSE;
  }
  // special_ starts at 0, so the shortcut is refused here until PreprocessDialRequest or an opened
  // dialog has read a 1 from the registry.
  if (special_ != 1 || !IsSpecialDial(*dial)) return FALSE;
  if (!registered_) {
    Trace("no RIL registration yet: the dialled string is not sent");
    return FALSE;
  }
  return SendUssd(ril_, device_, *dial);
}

BOOL CUssdService::PreprocessDialRequest(const char16_t* dial) {
  // A missing value keeps the current one, which may come from the user's settings.
  special_ = Setting(HKEY_LOCAL_MACHINE, kServiceKey, u"SupportSpecialUSSD", special_);
  // TRUE is returned on each path, whether the string was the shortcut or not and whether or not
  // it was sent.
  if (!dial || special_ != 1 || !IsSpecialDial(dial)) return TRUE;
  // Uses its own device handle and registration, so the shortcut doesn't depend on the start-up
  // thread having registered. Both are released before the return.
  uint64_t device = io_->Open(u"RIL1:");
  platform::HRIL ril = nullptr;
  auto ignore = [](uint32_t, platform::RilHresult, const void*, uint32_t, void*) {};
  // This registration only sees the network's answer go by: the main registration, which gets
  // every notification too, shows the questions (once).
  auto answer = [](uint32_t code, const void*, uint32_t, void* param) {
    if (code == ril::kNotifySupServiceData) static_cast<CUssdService*>(param)->RemoveBubble();
  };
  if (platform::RIL_Initialize(1, ignore, answer, kDialClasses, this, &ril) != 0) ril = nullptr;
  // The open dialog goes before the string is sent, so that the network's answer to it (which
  // may come at once) opens a dialog of its own.
  if (HWND dialog = dialog_) SendMessage(dialog, WM_CLOSE, 0, 0);
  Trace(SendUssd(ril, device, dial) ? "the dialled string went out as USSD" : "the dialled string was not sent");
  if (device) io_->Close(device);
  if (ril) platform::RIL_Deinitialize(ril);
  return TRUE;
}

void CUssdService::ReadUserSettings() {
  always_top_ = Setting(HKEY_CURRENT_USER, kUserKey, u"AlwaysTop", 1) != 0;
  // The user's value overrides the machine's: with 1 stored in HKLM and 0 in HKCU, special_
  // becomes 0. If the user has none, the value read before stays.
  special_ = Setting(HKEY_CURRENT_USER, kUserKey, u"SupportSpecialUSSD", special_);
}

INT_PTR CUssdService::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(hwnd, DWLP_USER, lParam);
  auto* self = reinterpret_cast<CUssdService*>(GetWindowLongPtr(hwnd, DWLP_USER));
  // Messages that come before WM_INITDIALOG have no service pointer yet and are left to the dialog
  // manager.
  return self ? self->OnDialog(hwnd, msg, wParam, lParam) : FALSE;
}

void CUssdService::EndSession(HWND dialog, bool reply) {
  // Cleared before the dialog ends, so that a WM_CLOSE arriving later no longer matches and can't
  // replace the result with 0.
  dialog_ = nullptr;
  EndDialog(dialog, reply ? 1 : 0);
  // EndDialog only marks the dialog as finished; DialogBoxParam returns after this handler does,
  // so DialogThread still finds the flags set here.
  close_main_ = true;
  main_closing_ = true;
  KillTimer(dialog, kFrontTimer);
}

INT_PTR CUssdService::OnDialog(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // An end reported for an earlier session would otherwise close this dialog at its first
      // tick.
      session_terminated_ = false;
      if (HWND main = main_) SetForegroundWindow(main);
      SHINITDLGINFO init{SHIDIM_FLAGS, hwnd, SHIDIF_SIZEDLGFULLSCREEN};
      SHInitDialog(&init);
      SHMENUBARINFO bar{};
      bar.cbSize = sizeof bar;
      bar.hwndParent = hwnd;
      bar.nToolBarId = kMenuBar;
      bar.hInstRes = module_;
      if (SHCreateMenuBar(&bar)) {
        // Has the back key delivered to the dialog as WM_HOTKEY instead of its default action.
        SendMessage(bar.hwndMB, SHCMBM_OVERRIDEKEY, VK_ESCAPE,
                    MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
      }
      SetWindowText(hwnd, String(kIdsTitle).c_str());
      {
        std::lock_guard lock(text_mutex_);
        SetDlgItemText(hwnd, kIdcMessage, message_.c_str());
      }
      SendDlgItemMessage(hwnd, kIdcReply, EM_SETINPUTMODE, 0, kInputModeNumbers);
      ReadUserSettings();
      SetTimer(hwnd, kFrontTimer, 1000, nullptr);
      SetFocus(GetDlgItem(hwnd, kIdcReply));
      SendDlgItemMessage(hwnd, kIdcReply, EM_LIMITTEXT, kReplyLimit, 0);
      // Published last: until here other threads find no dialog to close, and a stop in that time
      // is caught by the timer.
      dialog_ = hwnd;
      // FALSE because the focus was set by hand above; TRUE would let the dialog manager move it
      // to its default control.
      return FALSE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if (id == IDOK || id == kCmdOk) {
        char16_t reply[kReplyLimit + 1] = {};
        GetDlgItemText(hwnd, kIdcReply, reply, kReplyLimit + 1);
        // The reply goes out whatever "AlwaysTop" says: that setting only keeps the dialog in front.
        if (reply[0] && SendUssd(ril_, device_, reply)) {
          EndSession(hwnd, true);
        } else {
          PlaySound(u"", nullptr, SND_ASYNC);
        }
        return TRUE;
      }
      if (id == kCmdCancel) {
        uint32_t out = 0, actual = 0;
        if (device_) io_->IoControl(device_, kIoctlArmUssdCancel, nullptr, 0, &out, sizeof out, &actual);
        if (ril_) platform::RIL_CancelSupServiceDataSession(ril_);
        EndSession(hwnd, false);
        return TRUE;
      }
      if (id == kIdcReply && HIWORD(wParam) == EN_CHANGE) {
        char16_t counter[16];
        // Twelve characters typed give "12/182". The longest text at the limit, "182/182", has 7
        // units and fits the buffer with its terminator.
        const int length = GetWindowTextLength(GetDlgItem(hwnd, kIdcReply));
        std::string digits = std::to_string(length) + "/" + std::to_string(kReplyLimit);
        size_t n = 0;
        for (; n < digits.size() && n + 1 < std::size(counter); ++n) counter[n] = static_cast<char16_t>(digits[n]);
        counter[n] = 0;
        SetDlgItemText(hwnd, kIdcCounter, counter);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      // Deinit, or the dialer's shortcut: the dialog goes, the session is left as it is. A
      // dialog that has ended already (its owner going) keeps its result.
      if (dialog_.exchange(nullptr) == hwnd) {
        KillTimer(hwnd, kFrontTimer);
        EndDialog(hwnd, 0);
      }
      return TRUE;
    case WM_HOTKEY:
      if (HIWORD(lParam) == VK_ESCAPE) {
        // The back key deletes a character in the focused field rather than closing the dialog.
        if (HWND focus = GetFocus()) SendMessage(focus, WM_CHAR, VK_BACK, 0);
      }
      return TRUE;
    case WM_TIMER: {
      if (stopping_) {
        dialog_ = nullptr;
        KillTimer(hwnd, kFrontTimer);
        EndDialog(hwnd, 0);
        return TRUE;
      }
      // The network has ended the session, so the dialog closes with result 0: there is nothing
      // left to cancel and no waiting bubble to show.
      if (session_terminated_ && FindWindow(u"Dialog", String(kIdsTitle).c_str())) {
        KillTimer(hwnd, kFrontTimer);
        dialog_ = nullptr;
        EndDialog(hwnd, 0);
        close_main_ = true;
        main_closing_ = true;
        session_terminated_ = false;
        return TRUE;
      }
      // The registry's count replaces what the call notifications stored, so each tick goes by the
      // count.
      call_active_ = Setting(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"Active Call Count", 0) != 0;
      HWND front = GetForegroundWindow();
      char16_t cls[64] = {};
      if (front) GetClassName(front, cls, 64);
      const std::u16string_view name(cls);
      // Menus, windows of class "Worker" and an active call keep the foreground. With no
      // foreground window the name is empty and the dialog may come forward.
      if (name == u"MS_SymMenu" || name == u"Worker" || call_active_) return TRUE;
      if (always_top_ && front != hwnd) SetForegroundWindow(hwnd);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace codedial
