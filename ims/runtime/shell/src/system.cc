/*
 * Brings the packet data connection up and down, retries it on timers, holds the backlight, and
 * passes radio and connection changes on to registered callbacks. System decides when to connect:
 * a failed ActivatePDP arms a timer, and OnTimer leads back into it. CheckFlightMode,
 * StartRegisterTransactionBufferTime and IsPDPActivateAllowed work through two shared flags, so
 * their order matters. The monitors run separately, filtering RIL and connection manager reports
 * against the last known state before they notify. A service pointer that is null is skipped, and
 * the step it would serve is left out.
 */
#include "ims/runtime/shell/system.h"

#include <algorithm>
#include <cstring>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"

namespace ims::shell {

void ShellSleep(const Services& services, uint32_t ms) {
  // A supplied sleep hook replaces the platform Sleep entirely, which lets the pause in
  // ActivatePDP run without real waiting.
  if (services.sleep) {
    services.sleep(ms);
  } else {
    Sleep(ms);
  }
}

System::System(const Services& services, RILCtrl& ril) : services_(services), ril_(ril) {
  // Manual reset and initially unsignalled: once ActivatePDP sets it, it releases all waiters and
  // stays set until something resets it.
  connected_event_ = CreateEvent(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(u"Connection"));
}

System::~System() {
  if (connected_event_) CloseHandle(connected_event_);
}

bool System::IsWifi() {
  const bool wifi = WifiEnabled();
  SIGCORE_LOG("[Sigcore] System - IsWifi: %d", wifi ? 1 : 0);
  return wifi;
}

bool System::IsSimulated() {
  const bool simulated = SimulateISIM();
  SIGCORE_LOG("[Sigcore] System - IsSimulated: %d", simulated ? 1 : 0);
  return simulated;
}

void System::SetWindow(HWND window) {
  std::lock_guard guard(lock_);
  window_ = window;
  if (services_.connections) services_.connections->RegisterForStatusChangeNotification(true, window);
}

// Blocks for the pause and then for up to the connect timeout, with lock_ held throughout, so
// other locking methods of System wait that long. S_OK does not prove a connection: it is also
// returned when Wi-Fi is enabled and nothing was tried, and when a retry has been scheduled.
// Callers that need the connection itself should watch connected_event_.
HRESULT System::ActivatePDP(int retry) {
  std::lock_guard guard(lock_);
  SIGCORE_LOG("[Sigcore] System: ActivatePDP() BEGIN");
  // A real value restarts the ladder at that step, limited to 0 to 4, the steps used as index
  // below. The timers pass kKeepRetryState so the ladder goes on from where it stands.
  if (retry != kKeepRetryState) retry_state_ = std::clamp(retry, 0, 4);
  if (WifiEnabled()) return S_OK;
  ShellSleep(services_, kConnectPauseMs);
  SIGCORE_LOG("[Sigcore] System: ActivatePDP(): Establish connection...");

  // The internet destination stays in use unless the configured connection name maps to a GUID of
  // its own.
  Guid destination = kInternetDestination;
  Guid mapped{};
  if (services_.connections &&
      services_.connections->MapConnectionGuid(Widen(ConnectionName()), &mapped)) {
    destination = mapped;
  }
  ConnectionInfo info{};
  info.cbSize = sizeof info;
  info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
  info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
  info.guidDestNet = destination;
  uint64_t handle = 0;
  uint32_t status = 0;
  const bool ok = services_.connections &&
                  services_.connections->EstablishConnectionSync(info, kConnectTimeoutMs,
                                                                 &handle, &status);
  // Stored before the outcome is examined, so ReleaseConnection can give back a handle that came
  // with a failed attempt.
  connection_ = handle;
  if (ok && status == CONNMGR_STATUS_CONNECTED) {
    ril_.GetContextInfo();
    retry_state_ = 0;
    if (services_.timers) services_.timers->KillTimer(kTimerPdpRetry);
    SIGCORE_LOG("[Sigcore] System: ActivatePDP(): Connection Established, PDP retry state %d", 0);
    SetEvent(connected_event_);
    return S_OK;
  }
  // These two results end the attempt without arming a retry; other unsuccessful results,
  // including a missing connection service, go on to the timer.
  if (status == CONNMGR_STATUS_CONNECTIONFAILED || status == CONNMGR_STATUS_AUTHENTICATIONFAILED) {
    return E_FAIL;
  }
  SIGCORE_LOG("[Sigcore] System: ActivatePDP(): Connection problem, dwStatus: %d",
              static_cast<int>(status));
  // The interval is read before the step moves up. Starting from 0, successive failures use
  // entries 0, 1, 2, 3, 4 and then 4 again, until a success resets the step.
  const uint32_t interval = kRetryLadder[retry_state_];
  retry_state_ = std::min(retry_state_ + 1, 4);
  if (services_.timers) services_.timers->SetTimer(kTimerPdpRetry, interval);
  SIGCORE_LOG("[Sigcore] System: ActivatePDP(): Connection failed... retrying after %d",
              static_cast<int>(interval));
  return S_OK;
}

// Switches off the context in the radio only. The connection manager handle in connection_ stays
// held until ReleaseConnection.
void System::DeActivatePDP() {
  std::lock_guard guard(lock_);
  SIGCORE_LOG("[Sigcore] System: DeActivatePDP(): Deactivating PDP context");
  ril_.SetContextActivate(ril_.GetContextId(), false);
}

void System::ReleaseConnection() {
  std::lock_guard guard(lock_);
  if (!connection_) return;
  if (services_.connections) services_.connections->ReleaseConnection(connection_, true);
  SIGCORE_LOG("[Sigcore] System: Release Connection(): Connection released");
  // Zero marks the handle as returned, which makes a second call do nothing.
  connection_ = 0;
}

void System::StartRegisterTransactionBufferTime() {
  std::lock_guard guard(lock_);
  SIGCORE_LOG("[Sigcore] StartRegisterTransactionBufferTime()");
  // A buffer time already running is not extended; a repeated call leaves the first deadline in
  // place.
  if (buffer_pending_) return;
  SIGCORE_LOG("[Sigcore] Delay activate PDP");
  if (services_.timers) services_.timers->SetTimer(kTimerRegisterBuffer, kRegisterBufferMs);
  buffer_pending_ = true;
}

// Refuses only when flight mode was detected and the buffer time is still running; the buffer
// timer then does the activation later. Without the flight flag, a running buffer is cancelled and
// activation may go ahead at once. The flag is used up by the query: after a refusal, a second
// call with no new CheckFlightMode cancels the buffer and returns true. Call it once per decision.
bool System::IsPDPActivateAllowed() {
  std::lock_guard guard(lock_);
  SIGCORE_LOG("[Sigcore] IsPDPActivateAllowed %d %d", flight_detected_ ? 1 : 0,
              buffer_pending_ ? 1 : 0);
  bool allowed;
  if (flight_detected_) {
    SIGCORE_LOG("[Sigcore] Not allowed!");
    flight_detected_ = false;
    allowed = !buffer_pending_;
  } else {
    if (buffer_pending_) {
      if (services_.timers) services_.timers->KillTimer(kTimerRegisterBuffer);
      buffer_pending_ = false;
    }
    allowed = true;
  }
  SIGCORE_LOG("[Sigcore] IsPDPActivateAllowed %d", allowed ? 1 : 0);
  return allowed;
}

void System::CheckFlightMode() {
  std::lock_guard guard(lock_);
  flight_detected_ = ril_.IsFlightOffMode();
  SIGCORE_LOG("[Sigcore] CheckFlightMode() END %d", flight_detected_ ? 1 : 0);
}

// The hold does not nest. A second request while one is held returns E_FAIL and leaves the first
// in place, and a single release ends it. A release with nothing held also returns E_FAIL.
HRESULT System::SetBacklightHold(bool on) {
  std::lock_guard guard(lock_);
  if (on) {
    if (!backlight_request_ && services_.timers) {
      services_.timers->SetTimer(kTimerBacklight, kBacklightIntervalMs);
    }
    if (backlight_count_ == 0) {
      if (services_.power) services_.power->ForcePowerOn();
      SIGCORE_LOG("[Sigcore] Set POWER_STATE_ON");
    }
    if (backlight_count_ == 1) return E_FAIL;
    // Counted as held before the device answers, so a refused requirement returns E_FAIL here yet
    // still needs a release to clear the count and stop the timer.
    backlight_count_ = 1;
    backlight_request_ = services_.power ? services_.power->SetPowerRequirement(u"BKL1:") : 0;
    SIGCORE_LOG("[Sigcore] Set BACKLIGHT");
    return backlight_request_ ? S_OK : E_FAIL;
  }
  // Timer 1 stops with the hold, also when the backlight device had refused the requirement.
  if ((backlight_request_ || backlight_count_ > 0) && services_.timers) {
    services_.timers->KillTimer(kTimerBacklight);
  }
  if (backlight_count_ < 1) return E_FAIL;
  --backlight_count_;
  if (backlight_request_ && services_.power) services_.power->ReleasePowerRequirement(backlight_request_);
  backlight_request_ = 0;
  SIGCORE_LOG("[Sigcore] Releae Power");
  return S_OK;
}

void System::SetWakeupSchedule(const WakeupRequest& request) {
  // Zero initialisation leaves the milliseconds at 0, so the event is scheduled on a whole second.
  SYSTEMTIME when{};
  when.wYear = static_cast<WORD>(request.year);
  when.wMonth = request.month;
  when.wDay = request.day;
  when.wHour = request.hour;
  when.wMinute = request.minute;
  when.wSecond = request.second;
  wake_duration_ = request.duration;
  SIGCORE_LOG("[Sigcore] System - SetWakeupSchedule() - Wake up at %d : %d : %d, %d/%d/%d",
              when.wHour, when.wMinute, when.wSecond, when.wDay, when.wMonth, when.wYear);
  if (services_.wakeup) services_.wakeup->ScheduleNamedEvent(kWakeupEventPath, when);
}

void System::OnTimer(uint32_t id) {
  switch (id) {
    case kTimerBacklight:
      SIGCORE_LOG("[Sigcore] ServiceWindow: OnTimer(): SystemIdleTimerReset");
      if (services_.power) services_.power->SystemIdleTimerReset();
      return;
    case kTimerPdpRetry:
      SIGCORE_LOG("[Sigcore] ServiceWindow: OnTimer(): PDP retry timer triggered");
      ActivatePDP(kKeepRetryState);
      return;
    case kTimerRegisterBuffer: {
      // ActivatePDP locks lock_ again on this thread, so the mutex has to permit recursive
      // locking.
      std::lock_guard guard(lock_);
      SIGCORE_LOG("[Sigcore] ServiceWindow: OnTimer(): Registraion Transaction Buffer Time is up");
      // Cleared before the long activation, so the buffer time no longer counts as pending once
      // the call returns.
      buffer_pending_ = false;
      ActivatePDP(kKeepRetryState);
      if (services_.timers) services_.timers->KillTimer(kTimerRegisterBuffer);
      return;
    }
    default:
      return;
  }
}

// ---- monitors -------------------------------------------------------------------------------

void StatusMonitor::Register(void* owner, StatusCallback callback) {
  std::lock_guard guard(lock_);
  callbacks_.emplace_back(owner, callback);
}

// Removes each entry of the owner, so an owner registered twice needs only one call.
void StatusMonitor::Unregister(void* owner) {
  std::lock_guard guard(lock_);
  std::erase_if(callbacks_, [owner](const auto& entry) { return entry.first == owner; });
}

// Runs the callbacks on the caller's thread with lock_ held, so an Unregister from another thread
// waits until the round is over. A callback must not change the list, since that would invalidate
// the loop.
void StatusMonitor::Notify(int status) {
  std::lock_guard guard(lock_);
  for (const auto& [owner, callback] : callbacks_) {
    if (callback) callback(owner, status);
  }
}

PDPMonitor::PDPMonitor(RILCtrl* ril) : StatusMonitor(2), ril_(ril) {
  if (!ril_) SIGCORE_LOG("[Sigcore] PDPMonitor: RILCtrl create fail");
}

// Takes 0 for connected and 1 for disconnected, and believes a report only if the radio agrees.
// Success from GetGPRSActivatedList counts as an active context; a null RIL counts as inactive,
// which lets only disconnects through. For example, a 1 that arrives while a context is active is
// dropped.
void PDPMonitor::UpdatePDPStatus(int status) {
  if (WifiEnabled()) return;
  const bool active = ril_ && SUCCEEDED(ril_->GetGPRSActivatedList());
  if (active) {
    if (status == 1) {
      SIGCORE_LOG("[Sigcore] PDPMonitor: UpdatePDPStatus(): PDP active, ignore disconnected message");
      return;
    }
    // A repeated connect is silent, because state_ is already 0.
    if (status != 0 || state_ == 0) return;
    // Refreshes the context details before Notify, so callbacks that ask for them find the new
    // connection's data.
    ril_->GetContextInfo();
    SIGCORE_LOG("[Sigcore] PDPMonitor: UpdatePDPStatus(): Activate PDP");
    state_ = 0;
    Notify(0);
    return;
  }
  if (status == 0) {
    SIGCORE_LOG("[Sigcore] PDPMonitor: UpdatePDPStatus(): PDP not active, ignore connected message");
    return;
  }
  if (status != 1) return;
  SIGCORE_LOG("[Sigcore] PDPMonitor: UpdatePDPStatus(): Deactivate PDP");
  state_ = 1;
  Notify(1);
}

NWMonitor::NWMonitor(RILCtrl* ril) : StatusMonitor(0), ril_(ril) {
  if (!ril_) {
    SIGCORE_LOG("[Sigcore] NWMonitor: RILCtrl create fail");
    return;
  }
  // The RIL keeps a raw pointer to this object, which is why the destructor has to clear the
  // callback.
  ril_->SetNetworkCallback(this, &NWMonitor::RILCallback);
}

NWMonitor::~NWMonitor() {
  if (ril_) ril_->SetNetworkCallback(nullptr, nullptr);
}

// Reduces radio notices to 0 for no coverage, 1 for 2G and 2 for 3G, and notifies only when that
// value changes. Two UMTS notices in a row therefore cause one Notify(2). Payloads shorter than
// four bytes are ignored.
void NWMonitor::RILCallback(void* owner, uint32_t code, const void* data, uint32_t size) {
  auto* self = static_cast<NWMonitor*>(owner);
  if (!self || !data || size < sizeof(uint32_t)) return;
  uint32_t value;
  // Copied because data is an untyped pointer with no promised alignment.
  std::memcpy(&value, data, sizeof value);
  if (code == kRilNotifyRegStatusChanged) {
    if (value == 1 && self->state_ != 0) {
      self->state_ = 0;
      self->Notify(0);
      SIGCORE_LOG("[Sigcore] NWMonitor: RILCallback(): REGSTATUSCHANGED: No coverage");
    }
    return;
  }
  if (code != kRilNotifySystemChanged) return;
  int next;
  const char* text;
  if (value == kRilSystemUmts) {
    next = 2;
    text = "[Sigcore] NWMonitor: RILCallback(): 3G coverage";
  } else if (value == kRilSystemEdge) {
    next = 1;
    text = "[Sigcore] NWMonitor: RILCallback(): 2G coverage";
  } else {
    // A system type other than the two above is reported as no coverage.
    next = 0;
    text = "[Sigcore] NWMonitor: RILCallback(): No coverage";
  }
  if (self->state_ == next) return;
  SIGCORE_LOG("%s", text);
  self->state_ = next;
  self->Notify(next);
}

// Maps connection manager codes to the monitor's 0 and 1; intermediate and failure codes pass
// without effect.
void OnConnMgrStatus(PDPMonitor& monitor, uint32_t status) {
  if (status == CONNMGR_STATUS_CONNECTED) {
    SIGCORE_LOG("[Sigcore] ServiceWindow: CONNMGR_STATUS_CONNECTED");
    monitor.UpdatePDPStatus(0);
  } else if (status == CONNMGR_STATUS_DISCONNECTED) {
    SIGCORE_LOG("[Sigcore] ServiceWindow: CONNMGR_STATUS_DISCONNECTED");
    monitor.UpdatePDPStatus(1);
  }
}

}  // namespace ims::shell
