// Tetherd's service controller: starts and stops tethering for a connection type, keeps the
// configuration of `\Software\OEM\Tetherd`, tells the phone's shell that a data call is up (the
// phone-status values of `System\State\Phone` and the OS-services state 0x60013), and watches the
// board's data counters for the main window's send and receive indicators.
//
// The window gets status message 6832 (kind, value): 0 the radio's ready bits, 1 connected or
// not, 2 bytes sent, 3 bytes received; and 2025 when the network ended the call.
//
// Threading: Start, Stop and SetConnected run on the window thread, the PC port's read thread
// (the computer's hang-up) or the RIL notification thread (the connect report); the registry
// watches call back on the registry notification thread; the monitor has its own thread, which
// Stop ends by its stop event and joins. The flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "radio/tools/tetherd/tether.h"
#include "radio/tools/tetherd/transports.h"

namespace tetherd {

inline constexpr UINT kStatusMessage = 6832;
inline constexpr UINT kRemoteDisconnectMessage = 0x0400 + 1001;  // 2025
inline constexpr UINT kStopAndCloseMessage = 2028;
inline constexpr DWORD kIoctlDataCounters = 0x01012A04;
inline constexpr char16_t kPhoneStateKey[] = u"System\\State\\Phone";
inline constexpr DWORD kPhoneStatusDataCall = 0x1000;
inline constexpr DWORD kPhoneStatusLink = 0x40000;
inline constexpr DWORD kPhoneStatusPacket = 0x2000000;
inline constexpr DWORD kMonitorPassMs = 500;
inline constexpr int kIdleResetPasses = 61;
inline constexpr uint32_t kNoDataLink = 999;

enum ConnectionType : uint32_t { kTypeUsb = 0, kTypeBluetooth = 1, kTypeIrda = 2 };
enum StatusKind : uint32_t { kStatusRadio = 0, kStatusConnected = 1, kStatusSent = 2, kStatusReceived = 3 };

// The board's byte counters: five data channels (sent, then received) or, for a CDMA dial, its
// own area whose first two words are the sent and received counts.
struct CLinkCounters {
  uint32_t sent[5] = {}, received[5] = {}, prev_sent[5] = {}, prev_received[5] = {};
  uint32_t cdma[10] = {}, prev_cdma[10] = {};
  // The current values become the previous ones, then the board is asked.
  bool Read(bool cdma_dial);
  // For channel `index` (0 to 4; any other has no counter and never changes).
  bool SentChanged(uint32_t index, bool cdma_dial) const;
  bool ReceivedChanged(uint32_t index, bool cdma_dial) const;
  uint32_t Sent(uint32_t index, bool cdma_dial) const;
  uint32_t Received(uint32_t index, bool cdma_dial) const;
};

class CModemService {
 public:
  CModemService();
  virtual ~CModemService();
  CModemService(const CModemService&) = delete;
  CModemService& operator=(const CModemService&) = delete;

  // Stores the window and message id, replaces the log path (and deletes that file), opens the
  // RIL session, asks for the activated contexts and the call list. Returns 0.
  virtual int Init(HWND window, UINT message, const char16_t* log_path);
  virtual void Deinit();
  virtual void PostStatus(uint32_t kind, uint32_t value);
  virtual bool Start(ConnectionType type);
  virtual void Stop();
  virtual void SetConnected(bool connected);
  virtual bool IsConnected();
  virtual void SavePreset();
  // False when the key cannot be opened; each value only when present.
  virtual bool LoadConfig();

  // 1 when another data call than this program's is up (it blocks a start).
  bool OtherDataCallActive();
  // The network ended the call: the shell's data-call bit is cleared, and set again when another
  // data call is up.
  void ClearOsDataCallState();

  Tether& tether() { return tether_; }
  CUsbSerialLink& usb() { return usb_; }
  CIrComLink& irda() { return irda_; }

  // Configuration.
  bool hide_usb = false, hide_bluetooth = false, hide_irda = false;
  bool preset_gprs = true;
  std::u16string preset_apn = u"internet";
  bool multi_nai = false;

  // The main window's marks (its `Status` watch): either makes the service report itself connected.
  std::atomic<bool> link_mark{false};
  std::atomic<bool> data_call_mark{false};
  // The main window's Start command is enabled: the service is idle.
  std::atomic<bool> idle{true};
  std::atomic<bool> restart_in_progress{false};
  // A stop asked by the radio's not-ready report in launched mode keeps the PC port open.
  std::atomic<bool> radio_stop_in_progress{false};
  std::atomic<uint32_t> last_ready_state{0};

  bool Running() const { return running_; }
  ConnectionType Type() const { return type_; }
  // The phone-status update of a connection change.
  void UpdatePhoneStatus(bool connected);
  // Sets the hang-up countdown: the context state returns to none after three monitor passes.
  void StartHangupCountdown() { hangup_countdown_ = 3; }

 protected:
  // One pass of the monitor: the counters and the indicators' posts.
  void MonitorPass(int pass);
  // The warning of a dial that found no free channel.
  virtual void WarnNoChannel();

 private:
  void MonitorThread();
  void OnStatusWatch(const BYTE* data, UINT size);
  void OnAvailableWatch();
  void CloseWatches();
  bool PacketContextSet() const { return tether_.radio.ContextSetState() == 1; }

  std::atomic<HWND> window_{nullptr};
  std::atomic<UINT> message_{kStatusMessage};
  ConnectionType type_ = kTypeUsb;
  std::atomic<bool> running_{false};
  std::thread monitor_;
  HANDLE monitor_stop_ = nullptr;
  std::atomic<int> hangup_countdown_{0};
  CLinkCounters counters_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> bluetooth_mode_{false};
  bool usb_opened_directly_ = false;
  HANDLE applet_port_ = nullptr;
  std::mutex watch_lock_;
  HREGNOTIFY status_watch_ = nullptr;
  HREGNOTIFY available_watch_ = nullptr;
  CUsbSerialLink usb_;
  CIrComLink irda_;
  Tether tether_;
};

}  // namespace tetherd
