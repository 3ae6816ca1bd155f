// The packet-data connection and the two status streams: `System` brings the connection up
// (retry ladder on timer 4, delayed activation on timer 6, backlight hold on timer 1),
// `PDPMonitor` reports connected/disconnected from the connection manager's statuses checked
// against the RIL, `NWMonitor` reports the coverage from RIL notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ims/runtime/shell/ril_ctrl.h"
#include "ims/runtime/shell/services.h"

namespace ims::shell {

inline constexpr uint32_t kTimerBacklight = 1;
inline constexpr uint32_t kTimerPdpRetry = 4;
inline constexpr uint32_t kTimerRegisterBuffer = 6;
inline constexpr uint32_t kBacklightIntervalMs = 5000;
inline constexpr uint32_t kRegisterBufferMs = 128000;
inline constexpr uint32_t kConnectTimeoutMs = 15000;
inline constexpr uint32_t kConnectPauseMs = 2000;
inline constexpr uint32_t kRetryLadder[5] = {180000, 300000, 900000, 3600000, 14400000};
// ActivatePDP's argument that keeps the ladder's step.
inline constexpr int kKeepRetryState = 5;
inline constexpr char16_t kWakeupEventPath[] = u"\\\\.\\Notifications\\NamedEvents\\WakeupIMSReg";

struct WakeupRequest {
  uint32_t milliseconds;
  uint8_t second, minute, hour, day, month;
  uint32_t year;
  uint32_t duration;
};

class System {
 public:
  System(const Services& services, RILCtrl& ril);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void SetWindow(HWND window);
  // 0 on success or transient failure (timer 4 set), E_FAIL on a permanent failure (33, 43).
  HRESULT ActivatePDP(int retry);
  void DeActivatePDP();
  void ReleaseConnection();
  void StartRegisterTransactionBufferTime();
  bool IsPDPActivateAllowed();
  void CheckFlightMode();
  HRESULT SetBacklightHold(bool on);
  void SetWakeupSchedule(const WakeupRequest& request);
  static bool IsWifi();
  static bool IsSimulated();

  // The service window's handlers.
  void OnTimer(uint32_t id);

  HANDLE ConnectedEvent() const { return connected_event_; }
  int RetryState() const { return retry_state_; }
  bool BufferPending() const { return buffer_pending_; }
  uint32_t WakeDuration() const { return wake_duration_; }
  RILCtrl& Ril() { return ril_; }

 private:
  Services services_;
  RILCtrl& ril_;
  std::recursive_mutex lock_;
  HWND window_ = nullptr;
  uint64_t connection_ = 0;
  HANDLE connected_event_ = nullptr;
  std::atomic<uint32_t> wake_duration_{0};
  int retry_state_ = 0;
  uint64_t backlight_request_ = 0;
  int backlight_count_ = 0;
  bool buffer_pending_ = false;
  bool flight_detected_ = false;
};

using StatusCallback = int (*)(void* owner, int status);

class StatusMonitor {
 public:
  void Register(void* owner, StatusCallback callback);
  void Unregister(void* owner);
  int State() const { return state_.load(); }

 protected:
  explicit StatusMonitor(int initial) : state_(initial) {}
  void Notify(int status);
  std::atomic<int> state_;

 private:
  std::mutex lock_;
  std::vector<std::pair<void*, StatusCallback>> callbacks_;
};

class PDPMonitor : public StatusMonitor {
 public:
  explicit PDPMonitor(RILCtrl* ril);
  // 0 connected, 1 disconnected.
  void UpdatePDPStatus(int status);

 private:
  RILCtrl* ril_;
};

class NWMonitor : public StatusMonitor {
 public:
  explicit NWMonitor(RILCtrl* ril);
  ~NWMonitor();
  static void RILCallback(void* monitor, uint32_t code, const void* data, uint32_t size);

 private:
  RILCtrl* ril_;
};

// The connection manager's status message on the service window.
void OnConnMgrStatus(PDPMonitor& monitor, uint32_t status);

}  // namespace ims::shell
