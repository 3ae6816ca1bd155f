// The USSD service of the services host (\Windows\Codedial.dll, prefix "APP"): shows the
// network's USSD questions in a full-screen dialog with a reply field and a counter, sends the
// reply or cancels the session through the RIL, shows the "Wait..." and "Done" bubbles, and gives
// the dialer its "*999" shortcut (PreprocessDialRequest and I/O control 0x8004A004).
//
// Settings: HKLM "Services\ussd" ("SleepDuration", "DisplayWaitDuration", "DisplayDoneDuration",
// "DisplayDone", "Beep", "SupportSpecialUSSD"), HKCU "ControlPanel\USSD" ("AlwaysTop",
// "SupportSpecialUSSD"), HKLM "System\State\Phone" "Active Call Count".
//
// Threads: the host's (Init, Deinit, IoControl, PreprocessDialRequest); the start-up thread,
// which becomes the hidden main window's thread; the RIL proxy's notification thread; one dialog
// thread per question; the bubble-removal thread. Deinit ends every one of them before it
// returns, so the module may be unloaded afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"
#include "platform/window/window.h"

namespace codedial {

inline constexpr DWORD kIoctlSpecialDial = 0x8004A004;
inline constexpr DWORD kIoctlQueryCanDeinit = 0x0104003C;
inline constexpr DWORD kIoctlArmUssdCancel = 0x0300032C;
inline constexpr DWORD kBubbleId = 999;
inline constexpr int kReplyLimit = 182;
// The last network message, in UTF-16 units with its terminator.
inline constexpr size_t kMessageUnits = 2024;
// Controls and commands of the dialog.
inline constexpr int kIdcMessage = 1000;
inline constexpr int kIdcReply = 1001;
inline constexpr int kIdcCounter = 1007;
inline constexpr WORD kCmdOk = 40004;
inline constexpr WORD kCmdCancel = 40005;
inline constexpr UINT kMsgArmWaitTimer = 1035;
inline constexpr UINT kMsgWaitTimeout = 1036;
inline constexpr char16_t kBubbleRemovalEvent[] = u"_ZYL_USSD_REMOVE_NOTIFICATION_EVENT_";

// The text of a USSD question (notification 0x80000005: u32 size, u32 parameter mask, u32 status,
// then UTF-16 text), or none when the record is shorter than its header, says less than its
// header, or carries no text (mask bit 0x2). The text ends at its terminator or at the record's
// end, whichever comes first.
std::optional<std::u16string> QuestionText(const void* data, uint32_t size);
// The text as the dialog shows it: every CR or LF becomes CR LF, cut to kMessageUnits - 1 units.
std::u16string ShownText(std::u16string_view text);
// The dial string of I/O control 0x8004A004's input, or none when the input holds no terminator.
std::optional<std::u16string> DialString(const void* in, DWORD size);
// Whether `dial` is the shortcut sent as USSD.
bool IsSpecialDial(std::u16string_view dial);

class CUssdService {
 public:
  // `io` reaches "RIL1:" for the driver's own I/O control; `module` holds the dialogs, strings
  // and icon.
  CUssdService(std::shared_ptr<platform::RilDeviceIo> io, HMODULE module);
  ~CUssdService();
  CUssdService(const CUssdService&) = delete;
  CUssdService& operator=(const CUssdService&) = delete;

  // Starts the start-up thread and, when its event can be made, the bubble-removal thread.
  BOOL Init();
  // Ends the dialog (without cancelling the session), the main window, the RIL registration and
  // every thread.
  void Deinit();
  BOOL IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size);
  BOOL PreprocessDialRequest(const char16_t* dial);

  // The main window's RIL registration is made (the service can show questions).
  bool Registered() const { return registered_; }
  HWND DialogWindow() const { return dialog_; }

  // The RIL proxy's notification callback (param: the service).
  static void OnNotify(uint32_t code, const void* data, uint32_t size, void* param);

 private:
  void StartupThread();
  void BubbleRemovalThread();
  void DialogThread();
  void RunMain();
  void Notify(uint32_t code, const void* data, uint32_t size);
  // "RIL1:"'s I/O control 0x0300032C and the request; FALSE when the RIL refuses it.
  BOOL SendUssd(platform::HRIL ril, uint64_t device, const std::u16string& text);
  void ShowBubble(const std::u16string& text, DWORD seconds);
  void RemoveBubble();
  void Trace(const char* format, ...) const;
  std::u16string String(UINT id) const;

  static LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnMain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR OnDialog(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void EndSession(HWND dialog, bool reply);
  void ReadUserSettings();

  std::shared_ptr<platform::RilDeviceIo> io_;
  HMODULE module_;
  HANDLE stop_ = nullptr;
  HANDLE removal_event_ = nullptr;
  std::thread startup_;
  std::thread removal_;
  std::mutex threads_mutex_;
  std::vector<std::thread> dialogs_;

  platform::HRIL ril_ = nullptr;
  uint64_t device_ = 0;
  std::atomic<bool> registered_{false};
  std::atomic<HWND> main_{nullptr};
  std::atomic<HWND> dialog_{nullptr};
  std::atomic<bool> startup_done_{true};

  std::mutex text_mutex_;
  std::u16string message_;
  // The bubbles' settings (seconds), read when the main window starts.
  std::atomic<DWORD> wait_s_{8};
  std::atomic<DWORD> done_s_{5};
  std::atomic<bool> show_done_{false};
  std::atomic<bool> session_terminated_{false};
  std::atomic<bool> close_main_{false};
  std::atomic<bool> main_closing_{false};
  std::atomic<bool> call_active_{false};
  std::atomic<bool> always_top_{true};
  std::atomic<bool> wait_timer_armed_{false};
  std::atomic<bool> bubble_shown_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<DWORD> special_{0};
};

}  // namespace codedial
