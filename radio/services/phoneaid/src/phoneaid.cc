/*
 * Turns registry changes into actions on the phone's settings, with one thread for each job
 * switched on. Init reads the switches and starts the threads; each first waits for the shell
 * APIs, then sleeps on change notifications together with the shared stop event. A wake re-arms
 * the notification, reads the value again and acts only if its state calls for it, since a
 * notification tells that a key changed but not which value. The guard also runs a message box on
 * a thread of its own, with a second thread that closes it after a time. Deinit sets the stop
 * event and joins the threads, the box last.
 */
#include "radio/services/phoneaid/phoneaid.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/config_manager.h"
#include "platform/shell/shell.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"

namespace phoneaid {
namespace {

constexpr char16_t kHardwareKey[] = u"System\\State\\Hardware";
constexpr char16_t kVolumeKey[] = u"ControlPanel\\Volume";
constexpr char16_t kPhoneKey[] = u"ControlPanel\\Phone";
constexpr char16_t kPickUpKey[] = u"ControlPanel\\AutoPickUp";
constexpr const char16_t* kInternetKey = kInternetSettingsKey;
constexpr char16_t kWlanKey[] = u"Software\\ZYL\\Linkpanel\\WLAN";
constexpr DWORD kPassThroughTries = 10;
constexpr DWORD kBoxChecks = 180;
constexpr DWORD kIoctlQueryCanDeinit = 0x0104003C;
constexpr char16_t kProfilesKey[] = u"ControlPanel\\Profiles";
constexpr DWORD kMeetingDelayMs = 2000;
constexpr DWORD kMeetingVibrationMs = 990;
constexpr char16_t kProxyEntriesFile[] = u"\\Windows\\AutoDetect3.xml";
constexpr char kProxyEntriesQuery[] =
    "<wap-provisioningdoc>\n\t<characteristic-query type=\"CM_ProxyEntries\"/>\n</wap-provisioningdoc>\n";

// Callers pick a fallback that fits: 0 leaves a switch off, while 0xFFFFFFFF for "Cradled" means
// unknown and is kept apart from undocked (0).
DWORD Read(HKEY root, const char16_t* key, const char16_t* name, DWORD fallback) {
  return platform::reg::ReadDword(root, key, name, fallback);
}

bool Write(HKEY root, const char16_t* key, const char16_t* name, DWORD value) {
  if (platform::reg::WriteDword(root, key, name, value) == ERROR_SUCCESS) return true;
  platform::DebugPrintf("Phoneaid: a registry write of the guard failed");
  return false;
}

}  // namespace

CPhoneAid::CPhoneAid(HMODULE module) : module_(module) {
  // Manual-reset, because several threads wait on it and one SetEvent has to release them all,
  // also those that come to their wait later.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Starts signalled: no box is open, so there is nothing to wait for.
  box_done_ = CreateEvent(nullptr, TRUE, TRUE, nullptr);
}

CPhoneAid::~CPhoneAid() {
  // The threads wait on both events, so they must have ended before the handles are closed.
  Deinit();
  if (box_done_) CloseHandle(box_done_);
  if (stop_) CloseHandle(stop_);
}

std::u16string CPhoneAid::String(UINT id, const char16_t* fallback) const {
  char16_t text[256] = {};
  int n = module_ ? LoadString(module_, id, text, 256) : 0;
  // A missing module, a missing string and an empty string all give the fallback.
  return n > 0 ? std::u16string(text, static_cast<size_t>(n)) : std::u16string(fallback);
}

BOOL CPhoneAid::Init() {
  // A job that ended by itself stays joinable until Deinit joins it, so Init starts nothing new
  // before then and does not read the switches again.
  if (guard_.joinable() || cradle_.joinable() || proxy_.joinable() || meeting_.joinable() || entries_.joinable()) {
    return TRUE;
  }
  // Deinit leaves the event set; without the reset, jobs started again would end at their first
  // wait.
  ResetEvent(stop_);
  switch_guard_ = Read(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoAns", 0);
  switch_proxy_ = Read(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetect", 0);
  switch_cradle_ = Read(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetect2", 0);
  switch_meeting_ = Read(HKEY_LOCAL_MACHINE, kServiceKey, u"VibrateInMeetingProfile", 0);
  switch_entries_ = Read(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetect3", 0);
  if (switch_guard_) guard_ = std::thread([this] { GuardThread(); });
  if (switch_proxy_) proxy_ = std::thread([this] { ProxyThread(); });
  if (switch_cradle_) cradle_ = std::thread([this] { CradleThread(); });
  if (switch_meeting_) meeting_ = std::thread([this] { MeetingThread(); });
  if (switch_entries_) entries_ = std::thread([this] { ProxyEntriesThread(); });
  platform::DebugPrintf(
      "Phoneaid: started (guard %u, proxy auto-detection %u, cradle path %u, meeting profile %u, proxy entries %u)",
      switch_guard_, switch_proxy_, switch_cradle_, switch_meeting_, switch_entries_);
  return TRUE;
}

void CPhoneAid::Deinit() {
  SetEvent(stop_);
  if (cradle_.joinable()) cradle_.join();
  if (meeting_.joinable()) meeting_.join();
  if (entries_.joinable()) entries_.join();
  if (proxy_.joinable()) proxy_.join();
  if (guard_.joinable()) guard_.join();
  // Only after the guard has been joined, since until then it could still open another box.
  CloseBox();
}

BOOL CPhoneAid::IoControl(DWORD code, void* out, DWORD out_size) {
  if (code == kIoctlQueryCanDeinit && out && out_size) std::memset(out, 0, out_size);
  return TRUE;
}

bool CPhoneAid::WaitApis() {
  while (!IsAPIReady(SH_SHELL) || !IsAPIReady(SH_GDI) || !IsAPIReady(SH_WMGR)) {
    // The pause between polls is a wait on the stop event, so an unload gets through within the
    // 100 ms and the caller ends without starting its job.
    if (WaitForSingleObject(stop_, 100) == WAIT_OBJECT_0) return false;
  }
  return true;
}

void CPhoneAid::WatchKey(HKEY root, const char16_t* key_name, const char* what, std::atomic<bool>* watching,
                         const std::function<void()>& changed) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  HANDLE change = INVALID_HANDLE_VALUE;
  // The key is created when missing, as a notification needs an open key. If that fails, the
  // second half is not evaluated and only the key needs checking below.
  if (RegCreateKeyEx(root, key_name, 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition) != ERROR_SUCCESS ||
      (change = CeFindFirstRegChange(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET)) == INVALID_HANDLE_VALUE) {
    platform::DebugPrintf("Phoneaid: no change notification on %s", what);
    if (key) RegCloseKey(key);
    return;
  }
  *watching = true;
  HANDLE waits[2] = {change, stop_};
  // The stop event has index 1, so it ends the loop, as does a failed wait. With both signalled
  // the lower index wins and the change is handled first.
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
    // Re-armed before the callback runs, so a change made during a slow callback wakes the loop
    // again instead of being lost.
    CeFindNextRegChange(change);
    changed();
  }
  *watching = false;
  CeFindCloseRegChange(change);
  RegCloseKey(key);
}

void CPhoneAid::CradleThread() {
  if (!WaitApis()) return;
  // Differs from 0, 1 and the unreadable mark 0xFFFFFFFF, so the first usable reading counts as a
  // change.
  DWORD last = 0xFFFFFFFE;
  WatchKey(HKEY_LOCAL_MACHINE, kHardwareKey, "\"Cradled\"", &cradle_watching_, [&] {
    // Unreadable or of another type: nothing.
    const DWORD cradled = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Cradled", 0xFFFFFFFF);
    // Other values of the same key, such as "Headset", wake this too. If "Cradled" stays 1
    // meanwhile, it equals last and nothing is written.
    if (cradled == 0xFFFFFFFF || cradled == last) return;
    last = cradled;
    OnCradled(cradled);
  });
}

void CPhoneAid::ProxyEntriesThread() {
  if (!WaitApis()) return;
  DWORD last = 0xFFFFFFFE;
  WatchKey(HKEY_LOCAL_MACHINE, kHardwareKey, "\"Cradled\" for the proxy entries", &entries_watching_, [&] {
    const DWORD cradled = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Cradled", 0xFFFFFFFF);
    if (cradled == 0xFFFFFFFF || cradled == last) return;
    // Noted before the work is done, so a failed save is not tried again until "Cradled" changes.
    last = cradled;
    if (cradled) {
      SaveProxyEntries();
    } else {
      RestoreProxyEntries();
    }
  });
}

void CPhoneAid::SaveProxyEntries() {
  std::string answer;
  // Checked before the file is touched: a failed or empty answer leaves an earlier save in place.
  if (platform::shell::DMProcessConfigXML(kProxyEntriesQuery, &answer) != ERROR_SUCCESS || answer.empty()) {
    platform::DebugPrintf("Phoneaid: the proxy entries could not be read");
    return;
  }
  const auto path = platform::Device::Current().MapPath(kProxyEntriesFile);
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  // UTF-16 without a byte-order mark or the terminator.
  const std::u16string text = platform::ToUtf16(answer);
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  for (const char16_t unit : text) {
    // Low byte first: '<' (0x003C) is written as 3C 00, the order in which RestoreProxyEntries
    // puts the units together.
    const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    out.write(bytes, 2);
  }
  platform::DebugPrintf(out ? "Phoneaid: proxy entries saved" : "Phoneaid: the proxy entries could not be saved");
}

void CPhoneAid::RestoreProxyEntries() {
  const auto path = platform::Device::Current().MapPath(kProxyEntriesFile);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  // No file means that nothing was saved, so there is nothing to process.
  if (!in) return;
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  if (!bytes.empty()) {
    std::u16string text;
    // Takes whole pairs only: of 5 bytes, 4 give two units and the last is dropped. The unsigned
    // casts matter, as a signed 0xE9 would be widened to 0xFFE9 and spoil the high byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    const LONG rc = platform::shell::DMProcessConfigXML(platform::ToUtf8(text), nullptr);
    platform::DebugPrintf(rc == ERROR_SUCCESS ? "Phoneaid: proxy entries restored"
                                              : "Phoneaid: the saved proxy entries were refused (%ld)",
                          static_cast<long>(rc));
  }
  std::error_code ec;
  // Removed whether the entries were accepted, refused or empty, so one save is processed at most
  // once.
  std::filesystem::remove(*path, ec);
}

void CPhoneAid::MeetingThread() {
  if (!WaitApis()) return;
  WatchKey(HKEY_CURRENT_USER, kProfilesKey, "\"ActiveProfile\"", &meeting_watching_, [&] {
    const std::u16string profile = platform::reg::ReadString(HKEY_CURRENT_USER, kProfilesKey, u"ActiveProfile", u"", 64);
    if (!platform::EqualsIgnoreCase(profile, u"Meeting")) return;
    // Waiting on the stop event lets an unload within the two seconds end the job without a
    // vibration. With the 990 ms below the callback holds its thread for 2990 ms; a change in that
    // time is handled afterwards.
    if (WaitForSingleObject(stop_, kMeetingDelayMs) == WAIT_OBJECT_0) return;
    // Started without an end, so it runs until VibrateStop below.
    Vibrate(0, nullptr, TRUE, INFINITE);
    platform::DebugPrintf("Phoneaid: meeting profile, the vibrator runs");
    // Stopped also when the service stops meanwhile.
    WaitForSingleObject(stop_, kMeetingVibrationMs);
    VibrateStop();
  });
}

void CPhoneAid::PointPassThrough() {
  for (DWORD attempt = 0; attempt < kPassThroughTries; ++attempt) {
    const std::u16string now = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kPassThroughKey, u"DestId", u"", 256);
    // The sizes are compared first because std::equal reads as many characters of dest_id_ as now
    // has. Case is ignored for A to Z only, which covers the hex digits of an identifier.
    if (now.size() == dest_id_.size() &&
        std::equal(now.begin(), now.end(), dest_id_.begin(), [](char16_t a, char16_t b) {
          auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
          return lower(a) == lower(b);
        })) {
      return;
    }
    // Written only when different. This write also wakes ProxyThread through its watch on the key,
    // but the next look finds the text equal and returns, so the two do not chase each other.
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPassThroughKey, u"DestId", dest_id_);
    if (WaitForSingleObject(stop_, 1000) == WAIT_OBJECT_0) return;
  }
}

void CPhoneAid::ApplyProxy(bool first) {
  const DWORD cradled = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Cradled", 0xFFFFFFFF);
  if (cradled == 0xFFFFFFFF) {
    // With the state unknown, auto-detection is turned off at the first look only; later an
    // unreadable value leaves the setting alone.
    if (first) platform::reg::WriteDword(HKEY_CURRENT_USER, kInternetKey, u"EnableAutoDetect", 0);
    return;
  }
  if (cradled) {
    // Can take about 10 seconds if the value keeps being changed back; auto-detection is switched
    // on only afterwards.
    PointPassThrough();
    platform::reg::WriteDword(HKEY_CURRENT_USER, kInternetKey, u"EnableAutoDetect", 1);
  } else if (with_wifi_) {
    platform::DebugPrintf("Phoneaid: the Wi-Fi network mapping is not built; nothing changes");
  } else {
    platform::reg::WriteDword(HKEY_CURRENT_USER, kInternetKey, u"EnableAutoDetect", 0);
  }
}

void CPhoneAid::ProxyThread() {
  if (!WaitApis()) return;
  dest_id_ = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kServiceKey, u"DestId", kDefaultDestId, 256);
  if (dest_id_.empty()) dest_id_ = kDefaultDestId;
  with_wifi_ = Read(HKEY_LOCAL_MACHINE, kServiceKey, u"AutoDetectWithWiFi", 0) != 0 &&
               !platform::reg::ReadString(HKEY_LOCAL_MACHINE, kWlanKey, u"DeviceName", u"", 256).empty();
  HKEY keys[2] = {};
  HANDLE changes[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  const char16_t* names[2] = {kHardwareKey, kPassThroughKey};
  bool watching = true;
  for (int i = 0; i < 2; ++i) {
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, names[i], 0, nullptr, 0, KEY_READ, nullptr, &keys[i], &disposition) !=
            ERROR_SUCCESS ||
        (changes[i] = CeFindFirstRegChange(keys[i], FALSE, REG_NOTIFY_CHANGE_LAST_SET)) == INVALID_HANDLE_VALUE) {
      platform::DebugPrintf("Phoneaid: no change notification for proxy auto-detection");
      watching = false;
    }
  }
  // Watched first, then read: a change from here on wakes the loop.
  DWORD last = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Cradled", 0xFFFFFFFF);
  ApplyProxy(true);
  proxy_watching_ = watching;
  // If either watch failed, the state has still been applied once above; the loop is skipped and
  // whatever was opened is closed below.
  while (watching) {
    HANDLE waits[3] = {changes[0], changes[1], stop_};
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    // Index 2 is the stop event; a failed wait returns a larger number and ends the loop too,
    // before it could be used as an index.
    if (r >= WAIT_OBJECT_0 + 2) break;
    CeFindNextRegChange(changes[r - WAIT_OBJECT_0]);
    const DWORD cradled = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Cradled", 0xFFFFFFFF);
    if (r == WAIT_OBJECT_0) {
      if (cradled != last) {
        last = cradled;
        ApplyProxy(false);
      }
    } else if (cradled != 0xFFFFFFFF && cradled != 0) {
      // The pass-through key changed while cradled, so its "DestId" is checked and put back if
      // needed.
      PointPassThrough();
    }
  }
  proxy_watching_ = false;
  for (int i = 0; i < 2; ++i) {
    if (changes[i] != INVALID_HANDLE_VALUE) CeFindCloseRegChange(changes[i]);
    if (keys[i]) RegCloseKey(keys[i]);
  }
}

void CPhoneAid::OnCradled(DWORD cradled) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kInternetKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS) {
    return;
  }
  // Any non-zero value counts as cradled. Both paths are 16 bytes, the size passed on below.
  const BYTE* path = cradled ? kCradledPath : kUndockedPath;
  RegSetValueEx(key, u"ConnMgrExternalPath", 0, REG_BINARY, path, 16);
  RegCloseKey(key);
}

void CPhoneAid::GuardThread() {
  if (!WaitApis()) return;
  headset_ = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Headset", 0);
  ringer_ = Read(HKEY_CURRENT_USER, kVolumeKey, u"Ringer", 0);
  auto_ans_ = Read(HKEY_CURRENT_USER, kPhoneKey, u"AutoAns", kAutoAnsOff);
  saved_auto_ans_ = kAutoAnsOff;
  forced_off_ = false;
  caption_ = String(101, kDefaultCaption);
  warning_ = String(102, kDefaultWarning);
  // The order of the three entries is the order of the wait handles, so it fixes what `which`
  // means: 0 hardware, 1 volume, 2 phone.
  struct Watch {
    HKEY root;
    const char16_t* name;
    HKEY key = nullptr;
    HANDLE change = INVALID_HANDLE_VALUE;
  } watches[3] = {{HKEY_LOCAL_MACHINE, kHardwareKey}, {HKEY_CURRENT_USER, kVolumeKey}, {HKEY_CURRENT_USER, kPhoneKey}};
  bool watching = true;
  for (Watch& w : watches) {
    DWORD disposition = 0;
    if (RegCreateKeyEx(w.root, w.name, 0, nullptr, 0, KEY_READ, nullptr, &w.key, &disposition) != ERROR_SUCCESS ||
        (w.change = CeFindFirstRegChange(w.key, FALSE, REG_NOTIFY_CHANGE_LAST_SET)) == INVALID_HANDLE_VALUE) {
      platform::DebugPrintf("Phoneaid: no change notification on a guard key: the guard ends");
      watching = false;
    }
  }
  guard_watching_ = watching;
  while (watching) {
    HANDLE waits[4] = {watches[0].change, watches[1].change, watches[2].change, stop_};
    DWORD r = WaitForMultipleObjects(4, waits, FALSE, INFINITE);
    if (r >= WAIT_OBJECT_0 + 3) break;
    const DWORD which = r - WAIT_OBJECT_0;
    CeFindNextRegChange(watches[which].change);
    if (which == 0) {
      headset_ = Read(HKEY_LOCAL_MACHINE, kHardwareKey, u"Headset", 0);
      if (!headset_) {
        // The box goes first, so the warning is no longer on screen when the settings come back.
        CloseBox();
        Restore();
      } else if (auto_ans_ != kAutoAnsOff && ringer_ == 0) {
        ForceOff();
      }
    } else if (which == 1) {
      ringer_ = Read(HKEY_CURRENT_USER, kVolumeKey, u"Ringer", 0);
      if (ringer_) {
        CloseBox();
        Restore();
      } else if (headset_ && auto_ans_ != kAutoAnsOff) {
        ForceOff();
      }
    } else {
      // The guard's own writes arrive here too. With "AutoAns" at 5, ForceOff saves 5 and writes
      // 0xFFFFFFFF; this reads 0xFFFFFFFF and does nothing. After Restore it reads 5, but by then
      // the headset is out or the ringer is up.
      auto_ans_ = Read(HKEY_CURRENT_USER, kPhoneKey, u"AutoAns", kAutoAnsOff);
      if (auto_ans_ != kAutoAnsOff && headset_ && ringer_ == 0) ForceOff();
    }
  }
  guard_watching_ = false;
  for (Watch& w : watches) {
    if (w.change != INVALID_HANDLE_VALUE) CeFindCloseRegChange(w.change);
    if (w.key) RegCloseKey(w.key);
  }
}

void CPhoneAid::ForceOff() {
  Write(HKEY_CURRENT_USER, kPickUpKey, u"AutoPickUp", 0);
  forced_off_ = true;
  // Taken from the guard's copy, which still holds the user's value; the write below makes the
  // phone watch replace that copy with the off mark.
  saved_auto_ans_ = auto_ans_;
  if (Write(HKEY_CURRENT_USER, kPhoneKey, u"AutoAns", kAutoAnsOff)) ShowBox();
}

void CPhoneAid::Restore() {
  // Acts once for each forced-off spell. Without one, pulling the headset or raising the ringer
  // leaves the user's settings alone.
  if (!forced_off_.exchange(false)) return;
  if (saved_auto_ans_ != kAutoAnsOff) Write(HKEY_CURRENT_USER, kPickUpKey, u"AutoPickUp", 1);
  Write(HKEY_CURRENT_USER, kPhoneKey, u"AutoAns", saved_auto_ans_);
}

void CPhoneAid::ShowBox() {
  // Must come before the lock, because CloseBox takes the same non-recursive mutex. It also joins
  // the old threads; assigning to a std::thread that is still joinable ends the process.
  CloseBox();
  std::lock_guard lock(box_mutex_);
  // Reset before the thread starts, so a box answered at once cannot have its signal wiped out.
  ResetEvent(box_done_);
  box_running_ = true;
  box_ = std::thread([this] {
    MessageBox(nullptr, warning_.c_str(), caption_.c_str(), MB_OK | MB_ICONINFORMATION);
    box_running_ = false;
    SetEvent(box_done_);
  });
  // The box closes by itself after about 180 seconds.
  box_closer_ = std::thread([this] {
    HANDLE waits[2] = {box_done_, stop_};
    for (DWORD check = 0; check < kBoxChecks; ++check) {
      // Anything but a timeout means that the box is done or the service stops; in both cases
      // CloseBox does the rest.
      if (WaitForMultipleObjects(2, waits, FALSE, 1000) != WAIT_TIMEOUT) return;
    }
    for (const auto& box : platform::MessageBoxesShown()) {
      if (box.answer == 0 && box.caption == caption_) platform::AnswerMessageBox(box.id, IDOK);
    }
  });
}

void CPhoneAid::CloseBox() {
  std::lock_guard lock(box_mutex_);
  // The box may not be open yet when its thread has just started: answer it once it is.
  while (box_.joinable() && WaitForSingleObject(box_done_, 10) == WAIT_TIMEOUT) {
    for (const auto& box : platform::MessageBoxesShown()) {
      if (box.answer == 0 && box.caption == caption_) platform::AnswerMessageBox(box.id, IDOK);
    }
  }
  // Joining under the lock cannot deadlock, as neither thread takes box_mutex_. The done event is
  // manual-reset, so the closer sees it as well and ends.
  if (box_.joinable()) box_.join();
  if (box_closer_.joinable()) box_closer_.join();
}

}  // namespace phoneaid
