// The ephemeris scheduler's state and its schedule check, on the thread of its hidden window.
// Settings live under HKLM\Software\ZYL\Rapidfix, shared with the downloader \Windows\Rapidfix.exe:
// `auto`, `remind`, `EEFile` (the file in \Windows\), `Bias`, `ExpiredTime` (minutes), and
// `RemindTime`, which this side also writes.
//
// The first tick only schedules the downloader (local time + 30 s, CeRunAppAtTime) when `auto`
// is on and the file is expired. Later ticks show a due reminder while `auto` is off (the shell
// notification with the next id from 6000, the previous one removed; the remind time cleared),
// else for a file dated in the future set a reminder for now (`remind` on, `auto` off) or
// schedule the downloader (`auto` on).
#pragma once

#include <optional>
#include <string>

#include "platform/kernel/types.h"
#include "platform/shell/shell.h"

namespace gps::ephemsched {

inline constexpr char16_t kSettingsKey[] = u"Software\\ZYL\\Rapidfix";
inline constexpr char16_t kDownloader[] = u"\\Windows\\Rapidfix.exe";
inline constexpr DWORD kFirstNotification = 6000;
inline constexpr size_t kFileNameBytes = 48;  // `EEFile` with its terminator
// {85EE47B2-57D7-EEFE-8E7A-36480443D084}
inline constexpr CLSID kNotificationClass{0x85EE47B2, 0x57D7, 0xEEFE, {0x8E, 0x7A, 0x36, 0x48, 0x04, 0x43, 0xD0, 0x84}};

// WM_COMMAND codes of the notification's menu.
inline constexpr WORD kSnooze15Minutes = 0x8003;
inline constexpr WORD kSnoozeHour = 0x8004;
inline constexpr WORD kSnoozeDay = 0x8005;
inline constexpr WORD kDismiss = 0x8006;
inline constexpr WORD kSnooze5Minutes = 0x8007;
inline constexpr WORD kDownloadNow = 40000;

class Scheduler {
 public:
  // Notifications go to `sink` (the hidden window).
  explicit Scheduler(HWND sink);
  // The window made after the scheduler: later notifications go to it.
  void SetSink(HWND sink) { sink_ = sink; }

  // The remind time from `RemindTime` (an unreadable one leaves it unset); ids from 6000.
  void Load();
  // Timer 204.
  void Tick();
  // WM_USER_SET_REMIND: store the time, clear the remind-set flag.
  void SetRemind(uint32_t w_param, uint32_t l_param);
  // WM_USER_CLEAR_REMIND: remove the last notification.
  void ClearRemind();
  // WM_COMMAND of the notification: the snoozes, dismiss, download now. True when handled.
  bool Command(WORD command);

  const SYSTEMTIME& remind() const { return remind_; }
  DWORD next_id() const { return next_id_; }

  // The file's time: its last write in local time less `Bias` minutes; nothing when a value is
  // missing or `EEFile` is too long, `unreadable` when the file cannot be read.
  struct FileAge {
    bool settings = false;  // key, `EEFile`, `Bias` and `ExpiredTime` present
    bool readable = false;
    SYSTEMTIME time{};
    DWORD expire_minutes = 0;
  };
  static FileAge ReadFileAge();
  static bool IsFutureFile(const FileAge& age, const SYSTEMTIME& now);
  static bool IsExpired(const FileAge& age, const SYSTEMTIME& now);

 private:
  void StoreRemind();
  void ShowReminder();
  void RemoveNotification(DWORD id);
  bool RunDownloaderIn30s();

  HWND sink_;
  SYSTEMTIME remind_{};
  bool remind_set_ = false;
  bool first_tick_ = true;
  DWORD next_id_ = kFirstNotification;
};

}  // namespace gps::ephemsched
