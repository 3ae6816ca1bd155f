// Blocking calls over the RIL proxy for the radio tools.
//
// Every RIL function answers later, on the proxy's result thread, for the command id it returned.
// A `BB_CRilCmd` per RIL function turns that into a call with a time-out: `Execute` calls the
// function, registers its command id with the client and waits for the result event. `BB_CRil`
// owns the RIL handle, routes each result to the command waiting for it (the pending map) and
// hands unsolicited notifications to one virtual operation per class and, for the codes the
// tools react to, per code.
//
// Threading: `Execute` and `Wait` run on the caller's thread, one caller per command object at a
// time; results and notifications run on the proxy's two callback threads. The pending map is
// guarded by the client's lock, which is held from the RIL call until its command id is
// registered, so a result cannot overtake its registration, and while a result is handed to its
// command. `Begin` drops the command's earlier registrations and any result that came for them,
// so a result that arrived after an earlier time-out is never taken as the answer to the next
// call. A command object unregisters itself when destroyed; the client must outlive its
// commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"

namespace radio::tools {

class BB_CRil;

inline constexpr uint32_t kRilResultOk = 1;

class BB_CRilCmd {
 public:
  explicit BB_CRilCmd(BB_CRil& client);
  virtual ~BB_CRilCmd();
  BB_CRilCmd(const BB_CRilCmd&) = delete;
  BB_CRilCmd& operator=(const BB_CRilCmd&) = delete;

  // False when the client has no RIL handle or the radio is not present. Otherwise drops this
  // command's registrations and its previous result.
  virtual bool Begin();
  // The result code when the result came within `timeout_ms` (host clock), else 0.
  virtual uint32_t Wait(DWORD timeout_ms);
  uint32_t ResultCode() const;
  platform::RilHresult CommandId() const;
  // A copy of the data of the last OK result.
  std::vector<uint8_t> Data() const;

  // Called with the result of a registered command id (on the proxy's result thread).
  virtual void OnResult(uint32_t code, const void* data, uint32_t size);

 protected:
  // The pattern of every command's Execute: Begin, the RIL call, registration, then the wait.
  // With `timeout_ms` 0 (or a negative command id) the command id is returned; otherwise the
  // result code, or 0 when none came in time.
  platform::RilHresult Run(const std::function<platform::RilHresult(platform::HRIL)>& call, DWORD timeout_ms);

  // Result kinds 1 to 7 (OK, no carrier, error, no dial tone, busy, no answer, call aborted).
  virtual void OnResultOk(const void* data, uint32_t size);
  virtual void OnNoCarrier() {}
  virtual void OnError() {}
  virtual void OnNoDialtone() {}
  virtual void OnBusy() {}
  virtual void OnNoAnswer() {}
  virtual void OnCallAborted() {}
  // The data of an OK result, after it was stored.
  virtual void OnData(const uint8_t* /*data*/, uint32_t /*size*/) {}

  BB_CRil& client_;

 private:
  friend class BB_CRil;
  HANDLE event_ = nullptr;
  mutable std::mutex data_lock_;
  platform::RilHresult command_id_ = 0;
  uint32_t result_code_ = 0;
  std::vector<uint8_t> data_;
};

class BB_CRil {
 public:
  BB_CRil();
  virtual ~BB_CRil();
  BB_CRil(const BB_CRil&) = delete;
  BB_CRil& operator=(const BB_CRil&) = delete;

  // RIL_Initialize on port 1 for the notification `classes`; an existing handle is closed
  // first. Returns its HRESULT.
  virtual platform::RilHresult Init(uint32_t classes);
  // RIL_Deinitialize (the proxy's callbacks have ended when it returns); empties the map.
  virtual void Deinit();
  platform::HRIL GetHandle() const;
  virtual bool IsRadioPresent();

  // Hands a result to the command registered for `command_id`: 0, or -1 when none is.
  int DeliverResult(uint32_t code, platform::RilHresult command_id, const void* data, uint32_t size);
  // Dispatches a notification by class and code.
  void DeliverNotification(uint32_t code, const void* data, uint32_t size);
  size_t PendingCount() const;

 protected:
  virtual void OnAnyResult(uint32_t /*code*/, platform::RilHresult /*command_id*/, const void* /*data*/,
                           uint32_t /*size*/) {}

  // Class dispatchers: the whole notification. Those of call control and radio state also call
  // the per-code operations below.
  virtual void OnCallControl(uint32_t code, const uint8_t* data, uint32_t size);
  virtual void OnMessage(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  virtual void OnNetwork(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  virtual void OnSupService(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  virtual void OnPhonebook(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  virtual void OnToolkit(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  virtual void OnMisc(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  virtual void OnRadioState(uint32_t code, const uint8_t* data, uint32_t size);
  // 0x80000000 to 0x8000FFFF.
  virtual void OnDevSpecific(uint32_t /*code*/, const uint8_t* /*data*/, uint32_t /*size*/) {}

  // 0x00010002, the RILCONNECTINFO.
  virtual void OnConnect(const uint8_t* /*data*/, uint32_t /*size*/) {}
  // 0x00010003: the first word of the data (a report shorter than 4 bytes is dropped).
  virtual void OnDisconnect(uint32_t /*reason*/) {}
  // 0x00800001, the RILEQUIPMENTSTATE.
  virtual void OnEquipmentStateChanged(const uint8_t* /*data*/, uint32_t /*size*/) {}
  // 0x00800002: the first word.
  virtual void OnRadioPresenceChanged(uint32_t /*present*/) {}

 private:
  friend class BB_CRilCmd;
  static void ResultCallback(uint32_t code, platform::RilHresult command_id, const void* data, uint32_t size,
                             void* param);
  static void NotifyCallback(uint32_t code, const void* data, uint32_t size, void* param);
  void UnregisterLocked(const BB_CRilCmd* command);

  mutable std::recursive_mutex lock_;
  platform::HRIL handle_ = nullptr;
  std::multimap<platform::RilHresult, BB_CRilCmd*> pending_;
};

// Reads the little-endian 32-bit word at `offset`; 0 beyond `size`.
uint32_t RilWord(const uint8_t* data, uint32_t size, uint32_t offset);

}  // namespace radio::tools
