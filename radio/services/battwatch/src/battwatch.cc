/*
 * Shows the battery as a tray icon, publishes its state in the registry and turns named events
 * into shell notifications. Create starts the warning thread, waits for the desktop, then makes
 * the queue and the power thread that reads it. Each valid record passes through GetShowIconIndex,
 * which sets the icon index and state; the power thread then hands changes to the tray and
 * registry. While charging, the animation thread may step the same icon index. Destroy has to join
 * the threads before it closes what they use.
 */
#include "radio/services/battwatch/battwatch.h"

#include <cstring>

#include "platform/com/unknown.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/ui/resources/resources.h"

namespace battwatch {
namespace {

constexpr DWORD kInitDelayMs = 20000;
constexpr DWORD kDesktopChecks = 60;
constexpr DWORD kQueueMessages = 5;
constexpr DWORD kQueueMessageSize = 276;
constexpr DWORD kFrameMs = 1000;
constexpr DWORD kWarningSeconds = 30;
constexpr BYTE kBatteryFlagCharging = 8;
constexpr CLSID kWarningClsid = {0x733CA390, 0xF48D, 0x4561, {0xAA, 0x3F, 0x2D, 0x0B, 0x3D, 0xE3, 0xDA, 0xB7}};
constexpr const char16_t* kEventNames[kEvents] = {u"VPDWarningSDEvent", u"VPDWarningWLANEvent",
                                                  u"VPDWarningCameraEvent", u"VPDWarningBTEvent",
                                                  u"VPDWarningHDCEvent"};
// Per event: title, message and item strings (0: none).
constexpr UINT kTexts[kEvents][3] = {{1, 10, 6}, {2, 11, 7}, {3, 12, 8}, {4, 13, 9}, {5, 14, 0}};

}  // namespace

CMyService::CMyService() : HAL_CServiceWnd(u"Power") {
  SetInitDelay(kInitDelayMs);
  // Manual reset: once set it stays set, so a single SetEvent releases each wait on it, in Create
  // and in the threads.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CMyService::~CMyService() {
  Destroy();
  if (stop_) CloseHandle(stop_);
}

std::u16string CMyService::String(UINT id, size_t max_chars) const {
  char16_t text[1040] = {};
  // LoadString counts the terminator, hence the + 1: 64 characters ask for 65. A string that is
  // not found gives an empty result.
  int n = LoadString(m_hModule, id, text, static_cast<int>(std::min<size_t>(max_chars + 1, 1040)));
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::u16string CMyService::VPDItems() {
  std::lock_guard lock(items_mutex_);
  return m_szVPDItem;
}

void CMyService::ClearItems() {
  std::lock_guard lock(items_mutex_);
  m_szVPDItem.clear();
  // Text and flags are cleared together; a flag left set would keep its item out of the next list.
  for (bool& listed : m_listed) listed = false;
}

HWND CMyService::Create(const char16_t* class_name, const char16_t* window_name) {
  HWND window = HAL_CServiceWnd::Create(class_name, window_name);
  m_bShowIcon = ReadDword(u"ShowIcon", 0) != 0;
  m_bACSwingIcon = ReadDword(u"ACSwingIcon", 0) != 0;
  // Auto-reset: one set releases one wait, and sets that come before the thread wakes merge into
  // one warning.
  for (DWORD i = 0; i < kEvents; ++i) m_hEvents[i] = CreateEvent(nullptr, FALSE, FALSE, kEventNames[i]);
  // Started only once the events exist, because the thread copies their handles at its start.
  warning_ = std::thread([this] { ThreadWaitVPDWarning(); });
  m_dwCurrIcon = 1;
  m_dwCurrRegState = 1;
  m_dwLastIcon = 0;
  m_lastState = 0;
  m_animation = 0;
  m_iconAdded = false;
  m_stopAnimation = false;
  // At most 60 checks, one second apart, then the start goes on without the desktop. Waiting on
  // stop_ instead of sleeping lets a stop end this at once.
  for (DWORD i = 0; i < kDesktopChecks && !FindWindow(u"DesktopExplorerWindow", nullptr); ++i) {
    if (WaitForSingleObject(stop_, 1000) == WAIT_OBJECT_0) return window;
  }
  // Needed before the power thread starts, which clears it first. 1380 bytes are five messages of
  // 276, more than one read can return.
  m_buffer = std::make_unique<uint8_t[]>(kReadBufferSize);
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kQueueMessages, kQueueMessageSize, TRUE};
  m_hMsgQ = CreateMsgQueue(nullptr, &options);
  if (!m_hMsgQ) {
    m_log.PrintfA("CreateMsgQueue failed (%u)", GetLastError());
    return nullptr;
  }
  // The service's own writer wakes the power thread when the service stops.
  MSGQUEUEOPTIONS writer{sizeof(MSGQUEUEOPTIONS), 0, 0, 0, FALSE};
  stop_writer_ = OpenMsgQueue(GetCurrentProcess(), m_hMsgQ, &writer);
  power_ = std::thread([this] { ThreadCheckPower(); });
  registration_ = RequestPowerNotifications(m_hMsgQ, kPowerInfoChange);
  if (!registration_) {
    m_log.PrintfA("RequestPowerNotifications failed (%u)", GetLastError());
    return nullptr;
  }
  created_ = true;
  platform::DebugPrintf("Battwatch: started (icon %s, animation %s)", m_bShowIcon ? "on" : "off",
                        m_bACSwingIcon ? "on" : "off");
  return window;
}

void CMyService::SetTrayIcon(DWORD index, DWORD message) {
  // The power and the animation thread both come here and share m_nid.
  std::lock_guard lock(icon_mutex_);
  m_nid.cbSize = sizeof m_nid;
  m_nid.hWnd = GetWnd();
  m_nid.uID = kTrayIconId;
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON;
  m_nid.uCallbackMessage = WM_USER;
  m_nid.hIcon = LoadIcon(m_hModule, MAKEINTRESOURCE(kIconResources[index]));
  if (!Shell_NotifyIcon(message, &m_nid)) m_log.PrintfA("Shell_NotifyIcon(%u) failed (%u)", message, GetLastError());
  m_dwLastIcon = index;
}

void CMyService::ThreadCheckPower() {
  for (;;) {
    std::memset(m_buffer.get(), 0, kReadBufferSize);
    DWORD read = 0, flags = 0;
    BOOL ok = ReadMsgQueue(m_hMsgQ, m_buffer.get(), kReadBufferSize, &read, INFINITE, &flags);
    // Checked before the result and the record, since the record that wakes the thread at a stop
    // is no power record.
    if (stopping_) return;
    if (!ok) {
      m_log.PrintfA("ReadMsgQueue failed (%u)", GetLastError());
      continue;
    }
    std::optional<PowerInfo> info = ReadPowerRecord(m_buffer.get(), read);
    if (!info) {
      platform::DebugPrintf("Battwatch: a power record of %u bytes is skipped", read);
      continue;
    }
    GetShowIconIndex(*info);
    if (m_bShowIcon) {
      // The first accepted record adds the icon. The flag is set after the add, so the animation
      // thread cannot modify an icon that is not there yet.
      if (!m_iconAdded) {
        SetTrayIcon(m_dwCurrIcon, NIM_ADD);
        m_iconAdded = true;
      } else if (m_dwCurrIcon != m_dwLastIcon) {
        SetTrayIcon(m_dwCurrIcon, NIM_MODIFY);
      }
    }
    const int32_t state = m_dwCurrRegState;
    // m_lastState starts at 0, which no state uses (-2, -1, 1 to 6), so the first accepted record
    // leads to a write.
    if (state != m_lastState) {
      platform::reg::WriteDword(HKEY_LOCAL_MACHINE, GetRegKey(), u"CurrentState", static_cast<DWORD>(state));
      platform::DebugPrintf("Battwatch: CurrentState %d (%u %%, flag 0x%X, AC %u)", state, info->percent,
                            info->battery_flag, info->ac_line);
      m_lastState = state;
    }
  }
}

void CMyService::GetShowIconIndex(const PowerInfo& info) {
  // An unknown percent or flag leaves the icon and state as they were.
  if (info.percent > 100) {
    m_log.PrintfA("battery percent %u unknown", info.percent);
    return;
  }
  if (info.battery_flag == 0xFF) {
    m_log.PrintfA("battery flag unknown");
    return;
  }
  if (info.ac_line == 1) {
    // The flag is a set of bits: charging comes with high, low or critical.
    if (info.battery_flag & kBatteryFlagCharging) {
      if (m_bACSwingIcon && m_bShowIcon) {
        m_stopAnimation = false;
        if (!animating_) {
          // A finished thread stays joinable until joined, and assigning over a joinable
          // std::thread ends the process.
          if (animation_.joinable()) animation_.join();
          animating_ = true;
          animation_ = std::thread([this] { ThreadACSwingIcon(); });
        }
      } else {
        // Charging without animation shows the same icon as external power; only the state tells
        // them apart (-2 and -1).
        m_dwCurrIcon = 11;
      }
      m_dwCurrRegState = kStateCharging;
    } else {
      m_dwCurrIcon = 11;
      m_dwCurrRegState = kStateExternal;
    }
    ClearItems();
    return;
  }
  if (m_bACSwingIcon) m_stopAnimation = true;
  const BYTE p = info.percent;
  // Upper bounds are inclusive: 10 gives index 1, 11 gives 2, 25 gives 3 and 76 gives 6. On
  // battery the published state is this index.
  m_dwCurrIcon = p <= 10 ? 1 : p <= 20 ? 2 : p <= 25 ? 3 : p <= 50 ? 4 : p <= 75 ? 5 : 6;
  m_dwCurrRegState = static_cast<int32_t>(m_dwCurrIcon.load());
  if (p >= 10) ClearItems();
}

void CMyService::ThreadACSwingIcon() {
  while (!m_stopAnimation && !stopping_) {
    // Runs through indexes 7 to 11 and back to 7. m_animation is kept between runs, so the next
    // charge resumes at the following frame.
    m_dwCurrIcon = 7 + m_animation;
    m_animation = (m_animation + 1) % 5;
    // The power thread adds the icon after the first notification; frames before it only count.
    if (m_iconAdded && m_dwCurrIcon != m_dwLastIcon) SetTrayIcon(m_dwCurrIcon, NIM_MODIFY);
    if (WaitForSingleObject(stop_, kFrameMs) == WAIT_OBJECT_0) break;
  }
  animating_ = false;
}

void CMyService::ThreadWaitVPDWarning() {
  ClearItems();
  HANDLE waits[kEvents + 1];
  DWORD count = 0;
  DWORD order_of[kEvents + 1] = {};
  for (DWORD i = 0; i < kEvents; ++i) {
    // A null handle would make the whole wait fail, so only existing events are listed, and
    // order_of maps back: without event 1, result 1 means event 2.
    if (m_hEvents[i]) {
      order_of[count] = i;
      waits[count++] = m_hEvents[i];
    }
  }
  waits[count] = stop_;
  for (;;) {
    DWORD r = WaitForMultipleObjects(count + 1, waits, FALSE, INFINITE);
    // Covers stop_, which is last in the array, and a failed wait.
    if (r >= WAIT_OBJECT_0 + count) return;
    const DWORD order = order_of[r - WAIT_OBJECT_0];
    DWORD flags = 0;
    char16_t name[32];
    if (GetSystemPowerState(name, 32, &flags) != ERROR_SUCCESS || (flags & POWER_STATE_ON) == 0) {
      platform::DebugPrintf("Battwatch: warning %u dropped (the system is not on)", order);
      continue;
    }
    const std::u16string title = String(kTexts[order][0], 64);
    const std::u16string message = String(kTexts[order][1], 260);
    if (kTexts[order][2]) {
      const std::u16string item = String(kTexts[order][2], 64);
      // The lock must end with this block: ShowWaringMsg calls VPDItems, which takes the same
      // non-recursive mutex.
      std::lock_guard lock(items_mutex_);
      if (!m_listed[order]) {
        if (!m_szVPDItem.empty()) m_szVPDItem += u", ";
        m_szVPDItem = (m_szVPDItem + item).substr(0, 259);
        m_listed[order] = true;
      }
    }
    ShowWaringMsg(order, title, message);
  }
}

void CMyService::ShowWaringMsg(DWORD order, const std::u16string& title, const std::u16string& message) {
  std::u16string text = message;
  if (order < 4) {
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, VPDItems());
  }
  // 519 characters plus 37 of markup make 556, so the cut at 1039 never reaches the closing tags.
  text = text.substr(0, 519);
  const std::u16string html = (u"<html><body><p>" + text + u"</p><br></body></html>").substr(0, 1039);
  SHNOTIFICATIONDATA nd{};
  nd.cbStruct = sizeof nd;
  nd.dwID = kWarningId;
  nd.npPriority = SHNP_INFORM;
  nd.csDuration = kWarningSeconds;
  nd.hicon = LoadIcon(m_hModule, MAKEINTRESOURCE(kWarningIcon));
  nd.grfFlags = SHNF_CRITICAL | SHNF_FORCEMESSAGE;
  nd.clsid = kWarningClsid;
  nd.hwndSink = GetWnd();
  nd.pszHTML = html.c_str();
  nd.pszTitle = title.c_str();
  HRESULT hr = SHNotificationAdd(&nd);
  m_log.PrintfA("SHNotificationAdd: 0x%X (%u)", static_cast<unsigned>(hr), GetLastError());
}

LRESULT CMyService::v_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_USER is the callback message set in SetTrayIcon; lParam carries the mouse message.
  if (msg == WM_USER && m_bShowIcon && lParam == WM_LBUTTONUP) {
    PROCESS_INFORMATION pi{};
    if (CreateProcess(u"Power.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
      if (pi.hThread) CloseHandle(pi.hThread);
      if (pi.hProcess) CloseHandle(pi.hProcess);
    }
  }
  if (msg == WM_COMMAND && (wParam & 0xFFFF) == kCmdDismiss) ClearItems();
  return HAL_CServiceWnd::v_WndProc(hwnd, msg, wParam, lParam);
}

void CMyService::StopThreads() {
  stopping_ = true;
  m_stopAnimation = true;
  if (stop_) SetEvent(stop_);
  if (registration_) StopPowerNotifications(registration_);
  registration_ = nullptr;
  // The power thread waits in its read: one record from the service's own writer ends it.
  if (stop_writer_) {
    uint8_t wake = 0;
    // Does not wait on a full queue: a record already there wakes the reader just as well.
    WriteMsgQueue(stop_writer_, &wake, 1, 0, 0);
  }
  // Joined before the animation thread, because only the power thread can start a new one.
  if (power_.joinable()) power_.join();
  if (warning_.joinable()) warning_.join();
  if (animation_.joinable()) animation_.join();
}

BOOL CMyService::Destroy() {
  StopThreads();
  if (m_hMsgQ) {
    if (stop_writer_) CloseMsgQueue(stop_writer_);
    stop_writer_ = nullptr;
    CloseMsgQueue(m_hMsgQ);
    m_hMsgQ = nullptr;
    m_buffer.reset();
  }
  // With the threads gone, nothing can touch the icon after its removal.
  if (m_iconAdded) {
    std::lock_guard lock(icon_mutex_);
    Shell_NotifyIcon(NIM_DELETE, &m_nid);
    m_iconAdded = false;
  }
  for (HANDLE& event : m_hEvents) {
    if (event) CloseHandle(event);
    // Nulled so that the Destroy call in the destructor does not close them twice.
    event = nullptr;
  }
  created_ = false;
  return HAL_CServiceWnd::Destroy();
}

}  // namespace battwatch
