/*
 * Decides whether the device runs on the IMS or the backup access point, brings the connection up
 * and starts the engine thread. Construction does all the start-up work and can block for a long
 * time while it waits for the connection. Afterwards control comes in through three static
 * callbacks: coverage and connection changes from the monitors, and requests from the IPC reader
 * thread. They share ims_mode_, pdp_down_ and coverage_, which together decide when a lost
 * connection is brought back.
 */
#include "ims/runtime/shell/ims_manager.h"

#include <algorithm>

#include "ims/runtime/shell/apn.h"
#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "platform/window/window.h"

namespace ims::shell {

// A null body makes an engine without a thread. The function pointer travels as the thread
// parameter and ThreadProc casts it back.
IMSEngine::IMSEngine(Body body) {
  if (body) {
    thread_ = CreateThread(nullptr, 0, &IMSEngine::ThreadProc, reinterpret_cast<LPVOID>(body), 0,
                           nullptr);
  }
}

// Closing the handle neither stops the thread nor waits for it; the body runs on until it returns.
IMSEngine::~IMSEngine() {
  if (thread_) CloseHandle(thread_);
}

DWORD IMSEngine::ThreadProc(LPVOID body) {
  reinterpret_cast<Body>(body)();
  return 0;
}

IMSManager::IMSManager(const ManagerContext& context) : context_(context) { Start(); }

void IMSManager::ToBackup() {
  ims_mode_ = false;
  APNCtrl::SetBackupAPN(context_.services.config);
}

void IMSManager::Start() {
  // Comes first, so the read queue is served even when start-up ends early. Until SetCallback
  // below, messages are read and discarded.
  ipc_ = std::make_unique<IPCHandler>(context_.read_queue);

  if (FAILED(GetISIMInformation(context_.ril))) {
    SIGCORE_LOG("[Sigcore] IMSManager - Get ISIM Information failed, switch to backup APN and do "
                "not start IMS...");
    ToBackup();
    return;
  }
  SIGCORE_LOG("[Sigcore] IMSManager - Get ISIM Information ok, switch to IMS APN and do start IMS "
              "engine...");
  System* system = context_.system;
  connected_event_ = system ? system->ConnectedEvent() : nullptr;

  // On Wi-Fi the backup access point is set and ims_mode_ stays false, so connection changes are
  // ignored, yet the engine is still started below.
  if (WifiEnabled()) {
    ToBackup();
  } else {
    ims_mode_ = true;
    APNCtrl::SetIMSAPN(context_.services.config);
    // Only a permanent failure returns an error. A transient one looks like success here and is
    // left to the waiting loop.
    if (system && FAILED(system->ActivatePDP(kKeepRetryState))) {
      SIGCORE_LOG("[Sigcore] IMSManager: Permanent connection failure");
      ToBackup();
      return;
    }
  }
  if (context_.pdp_monitor) context_.pdp_monitor->Register(this, &IMSManager::OnPDPStatusChanged);
  if (context_.nw_monitor) context_.nw_monitor->Register(this, &IMSManager::OnNWStatusChanged);

  if (!WifiEnabled()) {
    for (int attempt = 0;; ++attempt) {
      // The wait grows with each attempt: 180000 ms, then 300000, 900000, 3600000, and 14400000
      // from the fifth on. The index is capped at 4, the last entry of the ladder.
      const uint32_t wait = kRetryLadder[std::min(attempt, 4)];
      SIGCORE_LOG("[Sigcore] IMSManager: Waiting for connection: %d", static_cast<int>(wait));
      if (connected_event_ && WaitForSingleObject(connected_event_, wait) == WAIT_OBJECT_0) break;
      if (system && FAILED(system->ActivatePDP(kKeepRetryState))) {
        SIGCORE_LOG("[Sigcore] IMSManager: Permanent connection failure");
        ToBackup();
        return;
      }
    }
  }
  SIGCORE_LOG("[Sigcore] IMSManager: Create IMS Engine");
  engine_ = std::make_unique<IMSEngine>(context_.engine_body);

  if (ipc_) {
    SIGCORE_LOG("[Sigcore] IMSManager - Service Ready, sending MQ_SERVICE_READY");
    IPCHandler::Send(MQ_SERVICE_READY, 0, nullptr, context_.write_queue);
    ipc_->SetCallback(this, &IMSManager::OnVXBRCallback);
  }
}

IMSManager::~IMSManager() {
  // Resetting ipc_ joins the reader thread, so OnVXBRCallback cannot run once this returns.
  engine_.reset();
  ipc_.reset();
  if (context_.pdp_monitor) context_.pdp_monitor->Unregister(this);
  if (context_.nw_monitor) context_.nw_monitor->Unregister(this);
}

int IMSManager::OnNWStatusChanged(void* owner, int status) {
  SIGCORE_LOG("[Sigcore] OnNWStatusChanged - nStatus: %d", status);
  auto* self = static_cast<IMSManager*>(owner);
  if (!self) return 0;
  // On Wi-Fi the peer is sent 2 whatever the cellular status is, while coverage_ below keeps the
  // real value.
  IPCHandler::Send(MQ_NW_STATUS_CHANGED, WifiEnabled() ? 2u : static_cast<uint32_t>(status),
                   nullptr, self->context_.write_queue);
  self->coverage_ = status;
  if (status == 0) return 1;
  System* system = self->context_.system;
  const bool allowed = system && system->IsPDPActivateAllowed();
  // Reconnects only if the connection was lost in IMS mode. Passing 0 and not kKeepRetryState
  // means the retry ladder does not keep its step.
  if (self->pdp_down_ && self->ims_mode_) {
    SIGCORE_LOG("[Sigcore] IMSManager - In coverage, connect PDP");
    if (allowed) system->ActivatePDP(0);
  }
  return 1;
}

int IMSManager::OnPDPStatusChanged(void* owner, int status) {
  SIGCORE_LOG("[Sigcore] OnPDPStatusChanged - nStatus: %d", status);
  auto* self = static_cast<IMSManager*>(owner);
  if (!self) return 0;
  if (!self->ims_mode_) return 1;
  System* system = self->context_.system;
  if (status == 0) {
    self->pdp_down_ = false;
    return 1;
  }
  // With coverage, the old connection is released before the delayed activation starts. Without
  // it, only the delay and the flight mode check run, and pdp_down_ lets OnNWStatusChanged
  // reconnect when coverage returns.
  if (status == 1 && self->coverage_ != 0) {
    SIGCORE_LOG("[Sigcore] IMSManager - Disconnected, reconnecting PDP");
    self->pdp_down_ = true;
    if (system) {
      system->ReleaseConnection();
      system->StartRegisterTransactionBufferTime();
      system->CheckFlightMode();
    }
    return 1;
  }
  if (system) {
    system->StartRegisterTransactionBufferTime();
    system->CheckFlightMode();
  }
  self->pdp_down_ = true;
  return 1;
}

int IMSManager::OnVXBRCallback(void* owner, uint32_t id, uint32_t param) {
  SIGCORE_LOG("[Sigcore] OnVXBRCallback(): BEGIN");
  auto* self = static_cast<IMSManager*>(owner);
  System* system = self ? self->context_.system : nullptr;
  ConfigManager* config = self ? self->context_.services.config : nullptr;
  if (self && system) {
    switch (id) {
      case MQ_BACKLIGHT_HOLD:
        if (param == 1) {
          SIGCORE_LOG("[Sigcore] IMSManager - OnVXBRCallback(): Start backlight timer");
          system->SetBacklightHold(true);
        } else {
          SIGCORE_LOG("[Sigcore] IMSManager - OnVXBRCallback(): Stop backlight timer");
          system->SetBacklightHold(false);
        }
        break;
      case MQ_APN_SWITCH:
        if (param != 0) {
          SIGCORE_LOG("[Sigcore] IMSManager - OnVXBRCallback(): SetIMSAPN()");
          self->ims_mode_ = true;
          APNCtrl::SetIMSAPN(config);
        } else {
          SIGCORE_LOG("[Sigcore] IMSManager - OnVXBRCallback(): SetBackupAPN()");
          if (SimulateISIM()) MessageBox(nullptr, u"De-registered", u"IMS", MB_OK);
          // Cleared before the connection is dropped, so that OnPDPStatusChanged ignores the
          // disconnect this causes and does not start a reconnect.
          self->ims_mode_ = false;
          APNCtrl::SetBackupAPN(config);
          system->ReleaseConnection();
          system->DeActivatePDP();
        }
        break;
      case MQ_REFRESH_PDP:
        SIGCORE_LOG("[Sigcore] IMSManager - OnVXBRCallback(): Refresh PDP connection");
        // The order matters: the old connection goes first, the access point is written while
        // nothing holds it, and only then is the context cycled, so the new activation uses the
        // new settings.
        system->ReleaseConnection();
        APNCtrl::SetIMSAPN(config);
        system->DeActivatePDP();
        system->ActivatePDP(kKeepRetryState);
        break;
      default:
        break;
    }
  }
  SIGCORE_LOG("[Sigcore] OnVXBRCallback(): END");
  return 1;
}

}  // namespace ims::shell
