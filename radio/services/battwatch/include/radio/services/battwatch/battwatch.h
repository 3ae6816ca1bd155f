// The battery service on the service-host framework (service "Power", key HKLM
// "Services\Power"): a tray icon chosen from the battery percent and the charger, animated while
// charging, the state published in "CurrentState", and the five "VPDWarning" events turned into
// critical notifications. A tap on the icon starts "Power.exe".
//
// Threads: the framework's start-up thread (Create, then the hidden window's loop), the power
// thread (reads the power-notification queue), the warning thread (waits for the five events)
// and the animation thread while charging. Destroy ends all three before it frees the queue and
// the read buffer, so the module may be unloaded after Deinit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/kernel/types.h"
#include "platform/shell/shell.h"
#include "radio/services/framework/service.h"

namespace battwatch {

inline constexpr DWORD kPowerInfoChange = 8;  // PBT_POWERINFOCHANGE
inline constexpr UINT kTrayIconId = 940303;
inline constexpr DWORD kWarningId = 950603;
inline constexpr WORD kCmdDismiss = 1005;
inline constexpr DWORD kReadBufferSize = 1380;
inline constexpr DWORD kEvents = 5;
inline constexpr int32_t kStateExternal = -1;
inline constexpr int32_t kStateCharging = -2;
// The icon resource of each index of the icon table.
inline constexpr WORD kIconResources[12] = {163, 164, 165, 166, 167, 168, 174, 169, 170, 171, 172, 173};
inline constexpr WORD kWarningIcon = 195;

// The fields of a power-information notification that the service uses.
struct PowerInfo {
  BYTE ac_line = 0;
  BYTE battery_flag = 0;
  BYTE percent = 0;
};
// The record of a power-information notification: a 12-byte header (message, flags, length)
// then the platform's power-information record; none for a record shorter than the 16-byte
// header, of another message, or too short to hold the percent.
std::optional<PowerInfo> ReadPowerRecord(const void* data, DWORD size);

class CMyService : public services::HAL_CServiceWnd {
 public:
  CMyService();
  ~CMyService() override;

  HWND Create(const char16_t* class_name = nullptr, const char16_t* window_name = nullptr) override;
  BOOL Destroy() override;
  LRESULT v_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  // The icon rules for one notification (on the power thread).
  void GetShowIconIndex(const PowerInfo& info);

  // What tests and the log look at.
  DWORD CurrIcon() const { return m_dwCurrIcon; }
  // The index last handed to the shell's tray.
  DWORD LastIcon() const { return m_dwLastIcon; }
  bool Animating() const { return animating_; }
  int32_t RegState() const { return m_dwCurrRegState; }
  std::u16string VPDItems();
  // The read end of the power-notification queue once Create has made it.
  HANDLE Queue() const { return m_hMsgQ; }
  bool Created() const { return created_; }

 private:
  void ThreadCheckPower();
  void ThreadWaitVPDWarning();
  void ThreadACSwingIcon();
  void ShowWaringMsg(DWORD order, const std::u16string& title, const std::u16string& message);
  void ClearItems();
  void SetTrayIcon(DWORD index, DWORD message);
  std::u16string String(UINT id, size_t max_chars) const;
  void StopThreads();

  BOOL m_bShowIcon = FALSE;
  BOOL m_bACSwingIcon = FALSE;
  NOTIFYICONDATA m_nid{};
  HANDLE m_hEvents[kEvents] = {};
  std::mutex items_mutex_;
  std::u16string m_szVPDItem;
  bool m_listed[kEvents] = {};
  std::atomic<DWORD> m_dwCurrIcon{1};
  std::atomic<DWORD> m_dwLastIcon{0};
  int32_t m_lastState = 0;
  std::atomic<int32_t> m_dwCurrRegState{1};
  DWORD m_animation = 0;
  std::atomic<bool> m_iconAdded{false};
  HANDLE m_hMsgQ = nullptr;
  HANDLE stop_writer_ = nullptr;
  std::unique_ptr<uint8_t[]> m_buffer;
  std::atomic<bool> m_stopAnimation{false};
  std::atomic<bool> animating_{false};
  std::mutex icon_mutex_;

  HANDLE stop_ = nullptr;
  HANDLE registration_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> created_{false};
  std::thread power_;
  std::thread warning_;
  std::thread animation_;
};

}  // namespace battwatch
