/*
 * Runs the tethering service behind the dialog: it opens the port to the computer, watches the
 * traffic counters and keeps the phone's status in the registry and the shell in step with the
 * connection. Start prepares a port for the chosen type and starts a monitor thread; Stop takes
 * the same steps back and joins that thread. Connection changes pass through SetConnected, which
 * manages the registry watches, updates the phone status and posts to the window. News for the
 * window is posted, not sent, because Stop may hold the window thread while the monitor ends. Init
 * must give the window before such messages can arrive.
 */
#include "radio/tools/tetherd/service.h"

#include <cstring>
#include <filesystem>

#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/kernel/text.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/power/power.h"
#include "platform/window/window.h"
#include "radio/ril/families/registry/values.h"

namespace tetherd {

namespace {

constexpr char16_t kOsServices[] = u"ossvcs.dll";
constexpr char16_t kStatus[] = u"Status";
constexpr char16_t kAvailable[] = u"Cellular System Available";
constexpr char16_t kSystemConnected[] = u"Cellular System Connected";
constexpr uint32_t kTetherClasses = 0x80810000;

// Both values are needed: unused handle fields hold null, while a failed CreateFile returns
// INVALID_HANDLE_VALUE.
bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

DWORD PhoneDword(const char16_t* name, DWORD fallback) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, name, fallback);
}

// Creates the key if it is missing and flushes the value at once. A failure is silent, so callers
// cannot rely on the write.
void WritePhoneDword(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kPhoneStateKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegFlushKey(key);
  RegCloseKey(key);
}

// The shell's state word 0x60013 (bit 0x1000: a tethered data call is up).
void SetOsState(DWORD value, DWORD mask) {
  // The library is loaded for each call and its function found by ordinal; where either is
  // missing, the shell's state is simply left alone.
  HMODULE library = LoadLibrary(kOsServices);
  if (library == nullptr) return;
  auto set_state = reinterpret_cast<platform::ossvcs::SetStateFn>(
      GetProcAddress(library, MAKEINTRESOURCEA(platform::ossvcs::kSetStateOrdinal)));
  if (set_state != nullptr) set_state(platform::ossvcs::kStateDataCall, 0, value, mask);
  FreeLibrary(library);
}

// A port that can be opened at all (closed at once).
bool CanOpen(const std::u16string& name, DWORD share) {
  HANDLE h = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!IsOpen(h)) return false;
  CloseHandle(h);
  return true;
}

void DeleteTetherdValue(const char16_t* name) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTetherdKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  RegDeleteValue(key, name);
  RegCloseKey(key);
}

}  // namespace

// ---- counters -----------------------------------------------------------------------------------

bool CLinkCounters::Read(bool cdma_dial) {
  // The old values are saved before the request. If the request then fails, old and current are
  // equal and no counter appears changed.
  std::memcpy(prev_sent, sent, sizeof sent);
  std::memcpy(prev_received, received, sizeof received);
  std::memcpy(prev_cdma, cdma, sizeof cdma);
  uint32_t block[10] = {};
  DWORD got = 0;
  if (!KernelIoControl(kIoctlDataCounters, nullptr, 0, block, sizeof block, &got)) return false;
  if (cdma_dial) {
    std::memcpy(cdma, block, sizeof cdma);
  } else {
    // The block holds five sent counters followed by five received ones: index 2 reads block[2]
    // and block[7]. For CDMA only the start is used, with sent in [0] and received in [1].
    std::memcpy(sent, block, sizeof sent);
    std::memcpy(received, block + 5, sizeof received);
  }
  return true;
}

uint32_t CLinkCounters::Sent(uint32_t index, bool cdma_dial) const {
  if (cdma_dial) return cdma[0];
  // An index outside the five counters, as when no data link is assigned, reads as 0 and is never
  // reported as changed.
  return index < 5 ? sent[index] : 0;
}

uint32_t CLinkCounters::Received(uint32_t index, bool cdma_dial) const {
  if (cdma_dial) return cdma[1];
  return index < 5 ? received[index] : 0;
}

bool CLinkCounters::SentChanged(uint32_t index, bool cdma_dial) const {
  if (cdma_dial) return cdma[0] != prev_cdma[0];
  // A comparison for inequality, so a counter that wraps round to a smaller value still counts as
  // traffic.
  return index < 5 && sent[index] != prev_sent[index];
}

bool CLinkCounters::ReceivedChanged(uint32_t index, bool cdma_dial) const {
  if (cdma_dial) return cdma[1] != prev_cdma[1];
  return index < 5 && received[index] != prev_received[index];
}

// ---- the controller -----------------------------------------------------------------------------

CModemService::CModemService() {
  tether_.hooks.link = [this](bool up) { SetConnected(up); };
  // The window runs the actual disconnect later; the hook only posts, so its caller does not end
  // up inside Stop.
  tether_.hooks.remote_disconnect = [this] {
    if (HWND w = window_.load()) PostMessage(w, kRemoteDisconnectMessage, 0, 0);
  };
  tether_.hooks.no_channel = [this] { WarnNoChannel(); };
  tether_.hooks.radio_ready = [this](uint32_t bits) {
    // Remembered so that Stop can tell whether the radio is still there to be used again.
    last_ready_state = bits;
    PostStatus(kStatusRadio, bits);
  };
  tether_.hooks.hung_up = [this] { StartHangupCountdown(); };
}

// Stop comes first because it still needs the radio, which Deinit releases. After an earlier Stop
// it finds nothing running and has little to do.
CModemService::~CModemService() {
  Stop();
  Deinit();
}

// A zero message keeps the present number, and a null log path keeps the present log. A new path
// also deletes the log left there.
int CModemService::Init(HWND window, UINT message, const char16_t* log_path) {
  window_ = window;
  if (message != 0) message_ = message;
  if (log_path != nullptr) {
    tether_.log_path = log_path;
    tether_.DeleteLog();
  }
  tether_.radio.Init(kTetherClasses);
  tether_.radio.RequestActivatedContexts();
  Sleep(10);
  tether_.radio.ReadCallList();
  return 0;
}

void CModemService::Deinit() {
  // Cleared first, so PostStatus drops whatever is reported while the radio shuts down.
  window_ = nullptr;
  message_ = 0;
  tether_.radio.Deinit();
  irda_.Release();
}

void CModemService::PostStatus(uint32_t kind, uint32_t value) {
  HWND w = window_.load();
  if (w != nullptr && message_ != 0) PostMessage(w, message_, kind, value);
}

// The message box holds the caller until it is answered. After that a launched program asks the
// port holder to give up and closes itself; one with a window stays open.
void CModemService::WarnNoChannel() {
  platform::DebugPrintf("Tetherd: Please end data call first!");
  HWND w = window_.load();
  MessageBox(w, u"Please end data call first!", u"Tetherd", MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
  if (!tether_.launched) return;
  if (HWND holder = FindWindow(kPortHolderClass, nullptr)) PostMessage(holder, WM_COMMAND, kPortHolderGiveUp, 0);
  if (w != nullptr) {
    // The dialog's owner is the hidden frame: closing it ends the program.
    HWND frame = GetParent(w) != nullptr ? GetParent(w) : w;
    PostMessage(frame, WM_CLOSE, 0, 0);
  }
}

// False means the key is missing and all settings keep their defaults. A single missing value
// likewise keeps what the field held before, as the current value is passed as the fallback.
bool CModemService::LoadConfig() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTetherdKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  auto dword = [](const char16_t* name, bool fallback) {
    return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kTetherdKey, name, fallback ? 1 : 0) != 0;
  };
  std::u16string address = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTetherdKey, u"GPRS Address", u"", 63);
  if (!address.empty()) tether_.gprs_address = platform::ToUtf8(address).substr(0, 63);
  preset_gprs = dword(u"Preset GPRS", preset_gprs);
  preset_apn = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTetherdKey, u"Preset GPRS APN", preset_apn, 63);
  hide_usb = dword(u"Hide USB", hide_usb);
  hide_bluetooth = dword(u"Hide Bluetooth", hide_bluetooth);
  hide_irda = dword(u"Hide IrDA", hide_irda);
  multi_nai = dword(u"Multi-NAI", multi_nai);
  tether_.multi_nai = multi_nai;
  return true;
}

void CModemService::SavePreset() {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Preset GPRS", preset_gprs ? 1 : 0);
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kTetherdKey, u"Preset GPRS APN", preset_apn);
}

// On failure it calls Stop itself and returns false, so the caller finds no thread or event left
// over.
bool CModemService::Start(ConnectionType type) {
  // In this mode the program only holds the USB port open, with no monitor and no radio calls.
  // Stop recognises it by applet_port_ and returns early.
  if (platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTetherdKey, u"Applet", u"", 16) == u"TRUE") {
    if (!IsOpen(applet_port_)) {
      applet_port_ = CreateFile(usb_.PortName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
      if (!IsOpen(applet_port_)) applet_port_ = nullptr;
    }
    running_ = true;
    return true;
  }
  type_ = type;
  tether_.DeleteLog();
  // Takes the starting values, so that traffic from before the start does not show as new in the
  // first monitor pass.
  counters_.Read(tether_.cdma);
  if (type == kTypeBluetooth) {
    bluetooth_mode_ = true;
    tether_.bluetooth_mode = true;
    // Bluetooth opens no port to the computer here. It applies context 1 only if the first packet
    // port or COM9 can be opened.
    std::u16string prefix = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTetherdKey, u"PDP", u"", 15);
    bool port = (!prefix.empty() && CanOpen(prefix + u"1:", FILE_SHARE_READ | FILE_SHARE_WRITE)) ||
                CanOpen(u"COM9:", FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (port) tether_.radio.ApplyContext(1);
  } else {
    if (!irda_.Prepare()) {
      Stop();
      return false;
    }
    tether_.pc.SetDataMode(false);
    if (type == kTypeIrda) {
      tether_.pc.SetRetryLimit(1000);
      tether_.pc.OpenPort(irda_.PortName().c_str(), CBR_115200);
    } else {
      usb_opened_directly_ = false;
      uint32_t client = usb_.FindCurrentClient();
      // The port was in use for serial sync, so it must be switched to the modem even if it
      // opened, and the switch back should lead to serial again.
      if (client == kUsbClientSerialSync) usb_.return_to_serial = true;
      // The port holder may have the modem port open; it is told to let go and given a second to
      // do so. A restart or a launched program skips this.
      if (!restart_in_progress && client == kUsbClientModem && !tether_.launched) {
        TellPortHolder(0);
        Sleep(1000);
      }
      bool open = tether_.pc.OpenPort(usb_.PortName().c_str(), CBR_115200) != nullptr;
      if (!open || client == kUsbClientSerialSync) {
        if (usb_.SwitchClient(true)) tether_.pc.OpenPort(usb_.PortName().c_str(), CBR_115200);
      } else {
        // The port was usable as found. Stop reads this flag and then does not switch a client
        // that Start never switched.
        usb_opened_directly_ = true;
      }
    }
    if (multi_nai) {
      tether_.radio.SetTetherMode(1);
      WritePhoneDword(u"TETHER_NAI", 1);
    }
  }
  monitor_stop_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (monitor_stop_ == nullptr) {
    Stop();
    return false;
  }
  // Set before the thread starts and read in many places below: the undo steps in Stop apply only
  // to a start that got this far.
  running_ = true;
  monitor_ = std::thread([this] { MonitorThread(); });
  return true;
}

// Must not run on the monitor thread, which it joins. The connection is taken down first, while
// bluetooth_mode_ and running_ still describe it, and those fields are reset at the end.
void CModemService::Stop() {
  if (IsOpen(applet_port_)) {
    CloseHandle(applet_port_);
    applet_port_ = nullptr;
    running_ = false;
    return;
  }
  DeleteTetherdValue(u"Connected");
  SetConnected(false);
  if (multi_nai && running_) {
    tether_.radio.SetTetherMode(0);
    WritePhoneDword(u"TETHER_NAI", 0);
  }
  if (monitor_stop_ != nullptr) {
    // The thread waits on this event, so the handle may be closed only after the join.
    SetEvent(monitor_stop_);
    if (monitor_.joinable()) monitor_.join();
    CloseHandle(monitor_stop_);
    monitor_stop_ = nullptr;
  }
  // Comes after SetConnected, which may itself have opened the availability watch.
  CloseWatches();
  if (running_) tether_.radio.Hangup();
  if (!radio_stop_in_progress) tether_.pc.ClosePort();
  tether_.pc.SetRetryLimit(0x7FFFFFFF);
  if (running_ && !tether_.launched && type_ == kTypeUsb && !usb_opened_directly_) usb_.SwitchClient(false);
  // Tells the window that the radio is still ready. A launched program that is not running answers
  // by starting again, so after a remote disconnect it is soon ready for the next connection.
  if (running_ && last_ready_state != 0) PostStatus(kStatusRadio, 1);
  tether_.pc.SetDataMode(false);
  bluetooth_mode_ = false;
  tether_.bluetooth_mode = false;
  type_ = kTypeUsb;
  running_ = false;
}

bool CModemService::IsConnected() {
  // A mark left by the window counts as a connection. It sets the field directly, without the
  // registry updates and the message of SetConnected.
  if (link_mark || data_call_mark) connected_ = true;
  return connected_;
}

void CModemService::SetConnected(bool connected) {
  if (connected == connected_) return;
  if (connected && !bluetooth_mode_) {
    // Between a stop and the next start a late report of a USB or IrDA link is ignored.
    if (idle) return;
    std::lock_guard lock(watch_lock_);
    if (status_watch_ == nullptr) {
      platform::reg::NotifyValue(
          HKEY_LOCAL_MACHINE, kPhoneStateKey, kStatus,
          [this](HREGNOTIFY, const BYTE* data, UINT size) { OnStatusWatch(data, size); }, &status_watch_);
    }
  }
  {
    std::lock_guard lock(watch_lock_);
    if (available_watch_ == nullptr) {
      platform::reg::NotifyValue(
          HKEY_LOCAL_MACHINE, kPhoneStateKey, kAvailable, [this](HREGNOTIFY, const BYTE*, UINT) { OnAvailableWatch(); },
          &available_watch_);
    } else if (status_watch_ != nullptr && !connected) {
      // Closed before UpdatePhoneStatus takes the bits away; otherwise OnStatusWatch would see the
      // data-call bit cleared and set it again.
      RegistryCloseNotification(status_watch_);
      status_watch_ = nullptr;
    }
  }
  connected_ = connected;
  UpdatePhoneStatus(connected);
  PostStatus(kStatusConnected, connected ? 1 : 0);
}

// A shell component that clears the data-call bit while the link is up gets it set again.
void CModemService::OnStatusWatch(const BYTE* data, UINT size) {
  if (data == nullptr || size < 4) return;
  DWORD status = 0;
  std::memcpy(&status, data, 4);
  // The write below fires this watch once more; with the bit now set, that second call ends here.
  if ((status & kPhoneStatusDataCall) != 0) return;
  status |= kPhoneStatusDataCall;
  if (PacketContextSet() && running_) status |= kPhoneStatusPacket;
  WritePhoneDword(kStatus, status);
}

void CModemService::OnAvailableWatch() {
  DWORD available = PhoneDword(kAvailable, 0);
  DWORD status = PhoneDword(kStatus, 0);
  // Copies the availability into the connected value only while this program's own packet or
  // Bluetooth connection is running.
  if ((status & kPhoneStatusDataCall) != 0 && (PacketContextSet() || bluetooth_mode_) && running_) {
    WritePhoneDword(kSystemConnected, available);
  }
}

void CModemService::CloseWatches() {
  std::lock_guard lock(watch_lock_);
  if (status_watch_ != nullptr) RegistryCloseNotification(status_watch_);
  if (available_watch_ != nullptr) RegistryCloseNotification(available_watch_);
  status_watch_ = available_watch_ = nullptr;
}

void CModemService::UpdatePhoneStatus(bool connected) {
  // The status words are shared by all data calls, so they are left as they are while another one
  // is up.
  if (!connected && OtherDataCallActive()) return;
  if (connected) {
    if (PacketContextSet()) {
      WritePhoneDword(kStatus, PhoneDword(kStatus, 0) | kPhoneStatusPacket);
      DWORD available = PhoneDword(kAvailable, 999);
      WritePhoneDword(kSystemConnected, PhoneDword(kSystemConnected, 0) | available | 1);
    } else if (tether_.phone_data_link) {
      WritePhoneDword(kSystemConnected, PhoneDword(kSystemConnected, 0) | PhoneDword(kAvailable, 0));
    }
    SetOsState(kPhoneStatusDataCall, kPhoneStatusDataCall);
    return;
  }
  if (PacketContextSet() || tether_.phone_data_link) {
    // The mask clears bits 25 to 27; the one below also clears the lowest four. So 0x0A000021
    // becomes 0x20 in the connected value.
    WritePhoneDword(kStatus, PhoneDword(kStatus, 0) & 0xF1FFFFFF);
    WritePhoneDword(kSystemConnected, PhoneDword(kSystemConnected, 0) & 0xF1FFFFF0);
  }
  // 0xEFFF has bit 0x1000 at zero, so the data-call bit is cleared here.
  SetOsState(0xEFFF, kPhoneStatusDataCall);
}

bool CModemService::OtherDataCallActive() {
  // With a single context there can be no second call to look for. In Bluetooth mode the answer
  // comes from the link flag and no port is tried.
  if (tether_.single_context) return false;
  if (bluetooth_mode_) return !tether_.phone_data_link;
  std::u16string prefix = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTetherdKey, u"PDP", u"", 15);
  if (prefix.empty()) return false;
  DWORD contexts = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Comm\\Cellular\\RIL", u"Contexts", 0);
  for (DWORD n = 1; n <= std::min<DWORD>(contexts, 9); ++n) {
    if (n == tether_.channel_id) continue;
    // Each packet port is opened without sharing, and a failure is taken as a call in use. With
    // three contexts and channel 2 as our own, ports 1 and 3 are tried. The limit of 9 keeps the
    // port number to one digit.
    if (!CanOpen(prefix + platform::ToUtf16(std::to_string(n)) + u":", 0)) return true;
  }
  return false;
}

void CModemService::ClearOsDataCallState() {
  SetOsState(0, kPhoneStatusDataCall);
  // The bit was cleared without asking, so it is set again if another call still needs it.
  if (OtherDataCallActive()) SetOsState(kPhoneStatusDataCall, kPhoneStatusDataCall);
}

// One round on the monitor thread: fresh counters, a message for each direction that moved, the
// idle timer and the hang-up countdown.
void CModemService::MonitorPass(int pass) {
  counters_.Read(tether_.cdma);
  const uint32_t index = tether_.channel_index;
  const bool cdma = tether_.cdma;
  if (counters_.ReceivedChanged(index, cdma)) PostStatus(kStatusReceived, counters_.Received(index, cdma));
  if (counters_.SentChanged(index, cdma)) PostStatus(kStatusSent, counters_.Sent(index, cdma));
  if (pass % kIdleResetPasses == 0) SystemIdleTimerReset();
  int countdown = hangup_countdown_.load();
  // Counts passes: a countdown of 3 clears the context state in the third pass from now, once, and
  // then rests at 0.
  if (countdown > 0 && --hangup_countdown_ == 0) tether_.radio.ClearContextState();
}

void CModemService::MonitorThread() {
  // The timeout is the interval between passes, and the stop event ends the wait at once. Passes
  // count from 1, so the idle timer is first reset after kIdleResetPasses rounds.
  for (int pass = 1; WaitForSingleObject(monitor_stop_, kMonitorPassMs) == WAIT_TIMEOUT; ++pass) MonitorPass(pass);
}

}  // namespace tetherd
