// The phone-application service (prefix "KQP", key HKLM "Services\ZYLAP"): background jobs, each
// switched on by a DWORD of the service key and each in its own thread. Built so far: the
// automatic-answer guard ("AutoAns": while a headset is in and the ringer is silent, automatic
// answer and automatic pick-up are forced off and a warning box is shown; they come back when
// the headset goes or the ringer is raised), proxy auto-detection while cradled ("AutoDetect":
// the desktop pass-through network and the browser's auto-detection follow "Cradled"), the
// cradle path ("AutoDetect2": the browser's connection path follows "Cradled"), proxy entries
// save and restore ("AutoDetect3": cradled, the configuration manager's proxy entries are saved
// to "\Windows\AutoDetect3.xml"; undocked, they are processed again and the file goes) and the
// meeting profile ("VibrateInMeetingProfile": a switch to the "Meeting" sound profile gives a
// vibration of about a second, two seconds later).
//
// Threads: the host's (Init, Deinit), the guard's thread with its box threads, and one thread for
// each other job (each waits for registry changes). Deinit ends them all before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace phoneaid {

inline constexpr char16_t kServiceKey[] = u"Services\\ZYLAP";
inline constexpr DWORD kAutoAnsOff = 0xFFFFFFFF;
inline constexpr char16_t kDefaultDestId[] = u"{ADB0B001-10B5-3F39-27C6-9742E785FCD4}";
inline constexpr char16_t kPassThroughKey[] =
    u"Comm\\ConnMgr\\Providers\\{f792e23c-dc19-4668-9be4-f8688b4c18d6}\\CurrentDTPTNetwork";
inline constexpr char16_t kInternetSettingsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char16_t kDefaultCaption[] = u"Warning";
inline constexpr char16_t kDefaultWarning[] =
    u"\"Automatic pick\" function will be disabled since the device is set as silent mode, in order to protect "
    u"incoming calls from being accepted automatically without awareness.";
// The connection paths of the cradle job: the desktop pass-through network and the internet.
inline constexpr BYTE kCradledPath[16] = {0x44, 0xF1, 0x6E, 0x43, 0xFB, 0xB4, 0x63, 0x48,
                                          0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72};
inline constexpr BYTE kUndockedPath[16] = {0x68, 0xE9, 0x22, 0x70, 0x97, 0x5A, 0x51, 0x40,
                                           0xBC, 0x1C, 0xC5, 0x78, 0xE2, 0xFB, 0xA5, 0xD9};

class CPhoneAid {
 public:
  // `module` holds the strings 101 (caption) and 102 (warning), when it has them.
  explicit CPhoneAid(HMODULE module);
  ~CPhoneAid();
  CPhoneAid(const CPhoneAid&) = delete;
  CPhoneAid& operator=(const CPhoneAid&) = delete;

  // Reads the switches and starts the jobs switched on. Always TRUE.
  BOOL Init();
  void Deinit();
  // IOCTL_SERVICE_QUERY_CAN_DEINIT fills the output with zeros; TRUE for every code.
  BOOL IoControl(DWORD code, void* out, DWORD out_size);

  // The guard's state, for tests and the log.
  bool ForcedOff() const { return forced_off_; }
  bool GuardWatching() const { return guard_watching_; }
  bool BoxShown() const { return box_running_; }
  bool CradleWatching() const { return cradle_watching_; }
  bool ProxyWatching() const { return proxy_watching_; }
  bool MeetingWatching() const { return meeting_watching_; }
  bool EntriesWatching() const { return entries_watching_; }

 private:
  void GuardThread();
  void ForceOff();
  void Restore();
  void ShowBox();
  void CloseBox();
  void CradleThread();
  void MeetingThread();
  void ProxyEntriesThread();
  void SaveProxyEntries();
  void RestoreProxyEntries();
  // Calls `changed` on its thread at every change of a value of `key_name` (made when missing)
  // until the service stops; `watching` is set meanwhile. `what` names the watch in the log.
  void WatchKey(HKEY root, const char16_t* key_name, const char* what, std::atomic<bool>* watching,
                const std::function<void()>& changed);
  void ProxyThread();
  // The pass-through network's "DestId" set to the configured one (at most 10 tries, 1 s apart).
  void PointPassThrough();
  // One application of the cradle state; `first`: the job's first look.
  void ApplyProxy(bool first);
  void OnCradled(DWORD cradled);
  bool WaitApis();
  std::u16string String(UINT id, const char16_t* fallback) const;

  HMODULE module_;
  HANDLE stop_ = nullptr;
  DWORD switch_guard_ = 0;
  DWORD switch_cradle_ = 0;
  std::thread guard_;
  std::thread cradle_;
  std::thread proxy_;
  std::thread meeting_;
  std::thread entries_;
  DWORD switch_proxy_ = 0;
  DWORD switch_meeting_ = 0;
  DWORD switch_entries_ = 0;
  std::u16string dest_id_;
  bool with_wifi_ = false;

  // The guard's values.
  DWORD headset_ = 0;
  DWORD ringer_ = 0;
  DWORD auto_ans_ = kAutoAnsOff;
  DWORD saved_auto_ans_ = kAutoAnsOff;
  std::atomic<bool> forced_off_{false};
  std::atomic<bool> guard_watching_{false};
  std::atomic<bool> cradle_watching_{false};
  std::atomic<bool> proxy_watching_{false};
  std::atomic<bool> meeting_watching_{false};
  std::atomic<bool> entries_watching_{false};
  std::u16string caption_;
  std::u16string warning_;
  std::mutex box_mutex_;
  std::atomic<bool> box_running_{false};
  HANDLE box_done_ = nullptr;
  std::thread box_;
  std::thread box_closer_;
};

}  // namespace phoneaid
