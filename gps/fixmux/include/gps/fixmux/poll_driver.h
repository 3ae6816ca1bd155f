// The poll driver: the CGPSDriver over the modem's GPS engine, reached through the modem-API
// client (program 1 of VMO1:). Every operation is gated by the engine state machine (`DrvState`,
// `VmoCmdState`, busy); threads that wait for the engine park on a waiter until the response or
// event that ends their command signals it. The listener (CGPSPollDriverMux) runs on the
// client's two reader threads: it completes waiters, moves `DrvState`, fills the caller's
// position report and forwards notifications to the worker callbacks.
//
// A request carries its waiter's id as its context; the engine echoes it in word 0 of the
// reply. An accepted command waits in the pending-command list for the event that ends it; an
// event finds it by class and by the event's mask sharing a bit with the command's second mask.
//
// Locks: the caller's driver lock (left while waiting), then the mux lock; the waiter list's
// own lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "bsp/modemcall/velmo.h"
#include "gps/fixmux/drivers.h"
#include "gps/fixmux/engine_records.h"
#include "gps/fixmux/position_cache.h"
#include "gps/fixmux/settings.h"

namespace gps::fixmux {

inline constexpr DWORD kErrBadCommand = 22;
inline constexpr DWORD kErrSignalRefused = 156;
inline constexpr DWORD kWaitTimeout = 258;

enum DrvState : DWORD {
  kDrvZero = 0,
  kDrvConnected = 2,
  kDrvCreated = 3,
  kDrvStarted = 4,
  kDrvStopping = 5,
  kDrvStopped = 6,
  kDrvReady = 8,
  kDrvPositionRequested = 9,
  kDrvReportIn = 10,
  kDrvNextFixWanted = 11,
};
enum VmoCmdState : DWORD { kCmdReady = 1, kCmdSentPending = 3, kCmdSent = 5 };
enum WaiterKind : DWORD { kWaitDriver = 1, kWaitPosition = 2, kWaitNextFix = 3 };

class EngineStateMachine {
 public:
  // `VmoCmdState` 1 and `DrvState` equal to `wanted` (or at least it).
  bool ValidateState(DWORD wanted, bool at_least) const;
  void Set(DWORD drv, DWORD cmd) { drv_ = drv; cmd_ = cmd; }
  DWORD Drv() const { return drv_; }
  DWORD Cmd() const { return cmd_; }
  void SetDrv(DWORD drv) { drv_ = drv; }
  void MakeReady() { cmd_ = kCmdReady; }
  void SetBusy(bool busy) { busy_ = busy ? 1 : 0; }
  bool Busy() const { return busy_ != 0; }
  // Library status 1: `VmoCmdState` 5; 11: 3; both count as sent. Others leave the state.
  bool SendCheck(uint32_t status, const char* what);

 private:
  std::atomic<DWORD> cmd_{kCmdReady};
  std::atomic<DWORD> drv_{kDrvCreated};
  std::atomic<DWORD> busy_{0};
};

// The waiters of the driver's operations, by id (the requests' context).
class PendingRequestList {
 public:
  PendingRequestList() = default;
  ~PendingRequestList();
  PendingRequestList(const PendingRequestList&) = delete;
  PendingRequestList& operator=(const PendingRequestList&) = delete;

  // 0 when no event can be made.
  uint32_t Create(bool deferred, bool marked, DWORD kind);
  // Blocks until signalled, removes the waiter; 258 when it is not listed.
  DWORD Wait(uint32_t id);
  // Stores the result and sets the event: 0, or 156 when the event cannot be set; 0 when the
  // waiter is no longer listed.
  DWORD Signal(uint32_t id, DWORD result);
  // A waiter whose command was never sent: nothing will signal it.
  void Remove(uint32_t id);
  uint32_t FindKind(DWORD kind) const;
  // The first waiter not yet marked, marked now with the new kind; 0 when none.
  uint32_t MarkFirstUnmarked(DWORD kind);
  size_t Size() const;

 private:
  struct Waiter {
    uint32_t id;
    HANDLE event;
    DWORD result;
    bool deferred;
    DWORD kind;
    bool marked;
    bool signalled;
  };
  mutable std::mutex lock_;
  std::list<Waiter> waiters_;  // newest first
  uint32_t next_id_ = 1;
};

struct PendingCommand {
  uint32_t command_class;
  uint32_t mask1;
  uint32_t mask2;
  uint32_t waiter;
};

class PendingCommandList {
 public:
  // The first entry of the class whose two masks share a bit with `want1` and `want2`.
  const PendingCommand* Find(uint32_t command_class, uint32_t want1, uint32_t want2) const;
  void Append(const PendingCommand& command) { commands_.push_front(command); }
  void Remove(const PendingCommand* command);
  void RemoveClass(uint32_t command_class);
  size_t Size() const { return commands_.size(); }

 private:
  std::list<PendingCommand> commands_;
};

// The design fields of a position request (Control codes 3, 5, 6, 7, 9).
struct PositionRequestParams {
  DWORD operation_mode = 1;
  DWORD number_of_fixes = 0xFFFFFFFF;
  DWORD time_between_fixes = 1;
  DWORD accuracy = 50;
  BYTE performance = 2;
  DWORD server_present = 0;
  DWORD server_address = 0;  // host order
  DWORD server_port = 4911;
  BYTE security_id = 0;
  BYTE security_length = 0;
  BYTE security_data[20] = {};
};

// The reset mode that a written `$PSRF101`/`$PSRF104` sentence forces on the next request
// (3: none). Process-wide: the poll cycle reads it.
extern std::atomic<DWORD> g_dwResetFixMode;

// The IPv4 address of `host` (network order) into `out`: 0, or the lookup's error (`out`
// untouched). The look-up goes to the device's name servers, `DnsServers` under the SUPL key
// (servers separated by blanks, commas or semicolons, "host:port" allowed), each in turn
// (WSAHOST_NOT_FOUND 11001 or WSATRY_AGAIN 11002 from the last); without that value, to the
// host's resolver.
DWORD ResolveServerUrl(const std::string& host, BYTE (&out)[4]);

class CGPSPollDriver : public CGPSDriverBase {
 public:
  explicit CGPSPollDriver(HKEY driver_key);
  ~CGPSPollDriver() override;

  BOOL ReadData(void* buffer, DWORD size, DWORD* read) override;
  DWORD StartDriver() override;
  void DeInitDriver() override;
  BOOL Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
               DWORD* returned) override;
  BOOL IsNmeaStream() const override { return FALSE; }
  void ReleasePosition() override;
  DWORD CancelGetPosition() override;
  DWORD WriteData(const void* bytes, DWORD size, DWORD* written) override;
  std::u16string GetDriverName() const override { return CurrentDriverName(); }
  void Configure(HKEY driver_key) override;
  DWORD GetPosition(EnginePositionReport* report, std::recursive_mutex* caller_lock) override;
  DWORD RequestNextFix() override;
  void SetNmeaPort(HANDLE port) override { smd_port_ = port; }

  bool Connected() const { return connected_; }
  DWORD Drv() const { return state_.Drv(); }
  DWORD Cmd() const { return state_.Cmd(); }
  size_t WaiterCount() const { return waiters_.Size(); }
  size_t PendingCommands();
  const PositionRequestParams& Params() const { return params_; }
  DWORD FixModeWord() const { return fix_mode_word_; }
  // The GetLocationInfo record the current parameters give.
  engine::LocationRecord BuildLocationRecord() const;
  // For the tests of wrong states: forces the state words.
  void ForceState(DWORD drv, DWORD cmd) { state_.Set(drv, cmd); }

 private:
  class Mux;
  // Sends under the mux lock with a new waiter; 0 on success with *waiter, else 22 (the waiter
  // is removed again).
  uint32_t SendWith(uint32_t waiter, uint32_t request, const void* payload, uint32_t length);
  DWORD SendAndWait(DWORD drv_wanted, bool at_least, uint32_t request, const void* payload,
                    uint32_t length);
  DWORD EngineControl(uint32_t type, const void* payload, uint16_t length, DWORD drv_wanted);
  DWORD Mib(uint32_t item, uint32_t value, uint32_t* answer);
  struct DeferredCallback {
    DWORD code;
    std::vector<uint8_t> record;
  };
  // Under the mux lock: kept for RunCallbacks, which runs them after the lock is left.
  void Callback(DWORD code, const void* record, DWORD size);
  void RunCallbacks(std::vector<DeferredCallback> calls);

  friend class Mux;
  bool connected_ = false;
  EngineCallbackRegistration callbacks_[9] = {};
  EngineStateMachine state_;
  PendingRequestList waiters_;
  PendingCommandList commands_;
  PositionRequestParams params_;
  DriverSettings settings_;
  EnginePositionReport* report_ = nullptr;
  std::atomic<DWORD> fix_mode_word_{0};
  uint32_t mib_answer_ = 0;
  std::vector<DeferredCallback> deferred_;
  std::recursive_mutex mux_lock_;
  // Events that overtook their command's answer, replayed after it (at most kParkedMax).
  struct ParkedEvent {
    uint32_t event_class;
    engine::EventHeader head;
    std::vector<uint8_t> data;
  };
  std::vector<ParkedEvent> parked_;
  static constexpr size_t kParkedMax = 16;
  HANDLE smd_port_ = nullptr;
  std::unique_ptr<bsp::velmo::VelmoController> controller_;
  std::unique_ptr<Mux> mux_;
  std::unique_ptr<bsp::velmo::VelmoClient> client_;
};

}  // namespace gps::fixmux
