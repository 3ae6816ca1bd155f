// The RIL state that the Phone settings pages share: one RIL handle per process, one request
// pending at a time, its result taken on the proxy's thread and handed to the waiting page
// through the auto-reset event "MyResultCallEvent".
//
// Result code 5 stands for "no answer yet" and is set before each request; a request succeeded
// only when the result code is then exactly 1 (OK).
//
// Threading: RunRilRequest on the page's (UI) thread, OnRilResult on the proxy's result thread;
// the result fields are written before the event is set and read after the wait returns.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"

namespace callprefs {

inline constexpr uint32_t kResultOk = 1;
inline constexpr uint32_t kResultPending = 5;
inline constexpr DWORD kNoCounter = 999;
inline constexpr DWORD kRequestWaitMs = 30000;
inline constexpr DWORD kForwardingWaitMs = 15000;
inline constexpr size_t kForwardingRecordSize = 1072;

// Request kinds; the value is also what a page passes to RunRilRequest.
enum RequestKind : int32_t {
  kNone = -1,
  kPlain = 0,
  kChangePin = 2,
  kChangePuk = 3,
  kChangePin2 = 7,
  kChangePuk2 = 8,
  kLockingStatus = 4,
  kPinCounters = 91,
  kSimStatus = 92,
  kPhoneLocked = 94,
  kPlain106 = 106,
};

// PIN2 lock states (0 none, 7 PIN2 required, 8 PUK2 required) and PIN lock states (0, 2, 3).
inline constexpr DWORD kPin2Required = 7;
inline constexpr DWORD kPuk2Required = 8;
inline constexpr DWORD kPinRequired = 2;
inline constexpr DWORD kPukRequired = 3;

struct AttemptCounters {
  DWORD pin = kNoCounter;
  DWORD puk = kNoCounter;
  DWORD pin2 = kNoCounter;
  DWORD puk2 = kNoCounter;
};

// The counters of a SIM STATUS answer (status words, then the response data of a DF): PIN, PUK,
// PIN2 and PUK2 attempts from the low four bits of data bytes 18 to 21. Nothing unless the status
// words are 0x90 0x00 and the data reaches byte 21. `record` is the RIL SIM response record:
// {u32 size, u32 params, u32 status word 1, u32 status word 2, data}.
std::optional<AttemptCounters> ReadStatusCounters(std::span<const uint8_t> record);
// Lock states from attempts left: both left gives `required`, only the unblocking one `blocked`.
DWORD LockStateFor(DWORD attempts, DWORD unblock_attempts, DWORD required, DWORD blocked);

class RilState {
 public:
  RilState() = default;
  ~RilState();
  RilState(const RilState&) = delete;
  RilState& operator=(const RilState&) = delete;

  // Deinitialises the current handle, if any, and initialises a new one on port 1.
  bool OpenRilHandle();
  void CloseRilHandle();
  // The handle and the result event, as a page closes them when it ends.
  void CloseAll();
  platform::HRIL handle() const { return ril_; }

  // One request: result code 5, a new "MyResultCallEvent", the kind, the call, its identifier;
  // a negative answer fails at once, otherwise the wait of `wait_ms` for the result; true only
  // for result code 1.
  bool RunRilRequest(int32_t kind, const std::function<platform::RilHresult(platform::HRIL)>& call,
                     DWORD wait_ms = kRequestWaitMs);
  // The forwarding query of the voice-mail page: its identifier goes to the forwarding slot and
  // an OK result with data fills the forwarding record.
  bool RunForwardingQuery(const std::function<platform::RilHresult(platform::HRIL)>& call);

  // The result callback given to RIL_Initialize (`param` is the RilState).
  static void OnRilResult(uint32_t result_code, platform::RilHresult command_id, const void* data, uint32_t size,
                          void* param);
  void TakeResult(uint32_t result_code, platform::RilHresult command_id, const void* data, uint32_t size);

  uint32_t result_code() const;
  std::vector<uint8_t> locking_status() const;
  AttemptCounters counters() const;
  DWORD pin2_lock_state() const;
  DWORD pin_lock_state() const;
  DWORD phone_locked_state() const;
  std::vector<uint8_t> forwarding_record() const;

 private:
  void BeginRequest(int32_t kind);
  bool Wait(DWORD wait_ms);

  platform::HRIL ril_ = nullptr;
  HANDLE event_ = nullptr;
  mutable std::mutex mutex_;
  platform::RilHresult pending_id_ = 0;
  platform::RilHresult forwarding_id_ = 0;
  int32_t pending_kind_ = kNone;
  uint32_t result_code_ = kResultPending;
  std::vector<uint8_t> locking_status_;
  AttemptCounters counters_;
  DWORD pin2_lock_state_ = 0;
  DWORD pin_lock_state_ = 0;
  DWORD phone_locked_state_ = 0;
  std::vector<uint8_t> forwarding_;
};

// The process-wide state of the pages.
RilState& SharedRilState();

}  // namespace callprefs
