// RIL notification dispatch of the toolkit service: one RIL connection for notifications, each
// sorted by its class (code AND 0xFFFF0000) to the one handler interface registered for it.
// CRilAllEventHandler implements every interface with operations that do nothing. The dispatcher
// also records call events and radio changes in the event mask and handles three of the RIL
// driver's own notifications (0x8000xxxx).
//
// Payloads of any size are safe: a DWORD argument reads the first four bytes when there are four
// (else 0), the equipment-state record is copied zero-filled from what came.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"

namespace stk {

class CRilCallHandler {
 public:
  virtual ~CRilCallHandler() = default;
  virtual void OnRing(const void*, uint32_t) {}
  virtual void OnConnect(const void*, uint32_t) {}
  virtual void OnDisconnect(uint32_t) {}
  virtual void OnDataSvcNegotiated(const void*, uint32_t) {}
  virtual void OnCallStateChanged() {}
  virtual void OnEmergencyModeEntered() {}
  virtual void OnEmergencyModeExited() {}
  virtual void OnEmergencyHangup() {}
  virtual void OnHscsdParamsNegotiated(const void*, uint32_t) {}
  virtual void OnDial(const void*, uint32_t) {}
  virtual void OnCallProgressInfo(const void*, uint32_t) {}
  virtual void OnCurrentLineChanged(uint32_t) {}
};

// Codes 1 to 5 of the class: none, data, DWORD, DWORD, data.
class CRilMiscHandler {
 public:
  virtual ~CRilMiscHandler() = default;
  virtual void OnMisc(uint32_t /*code*/, const void*, uint32_t, uint32_t /*dword*/) {}
};

class CRilRegistrationHandler {
 public:
  virtual ~CRilRegistrationHandler() = default;
  virtual void OnRegUnknown() {}
  virtual void OnRegUnregistered() {}
  virtual void OnRegHome() {}
  virtual void OnRegAttempting() {}
  virtual void OnRegDenied() {}
  virtual void OnRegRoaming() {}
};

class CRilSupServiceHandler {
 public:
  virtual ~CRilSupServiceHandler() = default;
  virtual void OnSupService(uint32_t /*code*/, const void*, uint32_t) {}
};

// Codes 1 to 9: the data, the DWORD for the fourth and fifth.
class CRilMessageHandler {
 public:
  virtual ~CRilMessageHandler() = default;
  virtual void OnMessage(uint32_t /*code*/, const void*, uint32_t, uint32_t /*dword*/) {}
};

class CRilRadioStateHandler {
 public:
  virtual ~CRilRadioStateHandler() = default;
  virtual void OnEquipmentStateChanged(const void*, uint32_t) {}
  virtual void OnRadioPresenceChanged(uint32_t) {}
};

class CRilStkHandler {
 public:
  virtual ~CRilStkHandler() = default;
  virtual void OnStkCommand(const void*, uint32_t) {}
  virtual void OnStkCallSetup(uint32_t) {}
  virtual void OnStkEvent(const void*, uint32_t) {}
  virtual void OnStkSessionEnd() {}
};

class CRilAllEventHandler : public CRilCallHandler,
                            public CRilMiscHandler,
                            public CRilRegistrationHandler,
                            public CRilSupServiceHandler,
                            public CRilMessageHandler,
                            public CRilRadioStateHandler,
                            public CRilStkHandler {};

class CStkCommandObject;
// How the session controller hears of commands (codes of the session control).
class CStkListener {
 public:
  virtual ~CStkListener() = default;
  virtual void OnCommand(uint32_t code, CStkCommandObject* command) = 0;
  virtual void OnEventData(uint32_t code, const void* data, uint32_t size) = 0;
};

// The event mask and its auto-reset event, read and cleared by the session's event thread.
class StkEventSignal {
 public:
  StkEventSignal();
  ~StkEventSignal();
  StkEventSignal(const StkEventSignal&) = delete;
  StkEventSignal& operator=(const StkEventSignal&) = delete;
  void Or(uint32_t bits);
  void Replace(uint32_t bits);
  // The mask, cleared.
  uint32_t Take() { return mask_.exchange(0); }
  void Clear(uint32_t bits) { mask_.fetch_and(~bits); }
  uint32_t Peek() const { return mask_.load(); }
  HANDLE Event() const { return event_; }

 private:
  std::atomic<uint32_t> mask_{0};
  HANDLE event_;
};

inline constexpr uint32_t kEventRing = 0x1;
inline constexpr uint32_t kEventConnect = 0x2;
inline constexpr uint32_t kEventDisconnect = 0x4;
inline constexpr uint32_t kEventRadioOff = 0x80000000u;

// What the dispatcher asks of the service for the driver's own notifications and results.
class DispatcherHost {
 public:
  virtual ~DispatcherHost() = default;
  // 0x8000000B (the modem's SIM switch): phone radio off, wait, on.
  virtual void RestartRadio() {}
  // 0x8000003B (the modem's SIM init): end the UI's session, hide the tray icon when asked.
  virtual void OnSimInit() {}
  // The pending equipment-state query answered minimum functionality.
  virtual void OnRadioMinimum() {}
};

class CRilDispatcher {
 public:
  CRilDispatcher(StkEventSignal& events, DispatcherHost* host) : events_(events), host_(host) {}
  ~CRilDispatcher();
  CRilDispatcher(const CRilDispatcher&) = delete;
  CRilDispatcher& operator=(const CRilDispatcher&) = delete;

  // RIL_Initialize(1, ..., 0x80FF0000, this).
  platform::RilHresult Initialize();
  void Deinitialize();

  void SetCallHandler(CRilCallHandler* h) { call_ = h; }
  void SetRadioStateHandler(CRilRadioStateHandler* h) { radio_ = h; }
  void SetStkHandler(CRilStkHandler* h) { stk_ = h; }
  void SetRegistrationHandler(CRilRegistrationHandler* h) { registration_ = h; }
  void SetSupServiceHandler(CRilSupServiceHandler* h) { sup_ = h; }
  void SetMiscHandler(CRilMiscHandler* h) { misc_ = h; }
  void SetMessageHandler(CRilMessageHandler* h) { message_ = h; }

  void OnNotify(uint32_t code, const void* data, uint32_t size);
  void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size);

  // 0x80000006 with 0x6F17: DISPLAY TEXT restarts the radio after its response.
  bool RestartAfterTextRequested() const { return restart_after_text_.load(); }
  void ClearRestartAfterText() { restart_after_text_ = false; }
  platform::HRIL Handle() const { return ril_; }
  platform::RilHresult PendingEquipmentQuery() const { return pending_; }

 private:
  static void ResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* self);
  static void NotifyThunk(uint32_t code, const void* data, uint32_t size, void* self);
  void RadioState(uint32_t code, const void* data, uint32_t size);
  void DeviceSpecific(uint32_t code, const void* data, uint32_t size);

  StkEventSignal& events_;
  DispatcherHost* host_;
  platform::HRIL ril_ = nullptr;
  std::atomic<platform::RilHresult> pending_{0};
  CRilRegistrationHandler* registration_ = nullptr;
  CRilCallHandler* call_ = nullptr;
  CRilSupServiceHandler* sup_ = nullptr;
  CRilMiscHandler* misc_ = nullptr;
  CRilMessageHandler* message_ = nullptr;
  CRilRadioStateHandler* radio_ = nullptr;
  CRilStkHandler* stk_ = nullptr;
  std::atomic<bool> restart_after_text_{false};
};

}  // namespace stk
