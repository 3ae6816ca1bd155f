/*
 * Makes asynchronous RIL requests look like blocking calls and keeps the latest decoded results
 * for the pages. A request resets the result and the event, stores the identifier its call
 * returned, then sleeps; the RIL callback matches that identifier, decodes the data by request
 * kind and sets the event. One mutex guards results, identifiers and event on both sides. There is
 * a single slot for the pending request, so requests have to run one after another, on a handle
 * opened beforehand.
 */
#include "radio/apps/callprefs/ril_state.h"

#include <cstring>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace callprefs {
namespace {

constexpr size_t kSimResponseHeader = 16;
constexpr size_t kCounterBytesEnd = 22;

// Copies with memcpy because the bytes need not be aligned for a 32-bit read. The index counts
// words, so index 2 reads bytes 8 to 11; the caller checks the length first.
uint32_t Word(std::span<const uint8_t> bytes, size_t index) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + index * 4, 4);
  return value;
}

}  // namespace

// Needs 38 bytes in total: the 16-byte header, whose words 2 and 3 must be 0x90 and 0, and 22 data
// bytes. Anything else gives nullopt, so the caller can tell "no reading" from counters that are
// zero.
std::optional<AttemptCounters> ReadStatusCounters(std::span<const uint8_t> record) {
  if (record.size() < kSimResponseHeader) return std::nullopt;
  if (Word(record, 2) != 0x90 || Word(record, 3) != 0) return std::nullopt;
  const auto data = record.subspan(kSimResponseHeader);
  if (data.size() < kCounterBytesEnd) return std::nullopt;
  AttemptCounters counters;
  // Only the low four bits hold the count: a byte of 0x83 gives 3.
  counters.pin = data[18] & 0x0Fu;
  counters.puk = data[19] & 0x0Fu;
  counters.pin2 = data[20] & 0x0Fu;
  counters.puk2 = data[21] & 0x0Fu;
  return counters;
}

// Works for either PIN through the two codes passed in. With counters (3, 10) it returns
// `required`, with (0, 10) `blocked`; once the unblock counter is 0 it returns 0, whatever the
// first counter says.
DWORD LockStateFor(DWORD attempts, DWORD unblock_attempts, DWORD required, DWORD blocked) {
  if (attempts != 0 && unblock_attempts != 0) return required;
  if (attempts == 0 && unblock_attempts != 0) return blocked;
  return 0;
}

RilState::~RilState() {
  CloseRilHandle();
  if (event_ != nullptr) CloseHandle(event_);
}

bool RilState::OpenRilHandle() {
  CloseRilHandle();
  platform::HRIL ril = nullptr;
  const platform::RilHresult hr =
      platform::RIL_Initialize(1, &RilState::OnRilResult, nullptr, 0x00FF0000u, this, &ril);
  if (hr < 0 || ril == nullptr) {
    platform::DebugPrintf("[msg]Callprefs.dll: RIL_Initialize failed 0x%08X", static_cast<unsigned>(hr));
    return false;
  }
  ril_ = ril;
  return true;
}

void RilState::CloseRilHandle() {
  if (ril_ == nullptr) return;
  platform::RIL_Deinitialize(ril_);
  ril_ = nullptr;
}

void RilState::CloseAll() {
  // Done before the lock is taken: a callback running meanwhile needs mutex_ to finish.
  CloseRilHandle();
  std::lock_guard lock(mutex_);
  if (event_ != nullptr) CloseHandle(event_);
  event_ = nullptr;
}

void RilState::BeginRequest(int32_t kind) {
  std::lock_guard lock(mutex_);
  // Marks the result as pending, so that an earlier request's success cannot be read as this
  // one's.
  result_code_ = kResultPending;
  if (event_ != nullptr) CloseHandle(event_);
  // An auto-reset event that starts unsignalled. The previous handle is closed first because
  // creating an event under a name still in use opens the existing object, with whatever signal it
  // holds.
  event_ = CreateEvent(nullptr, FALSE, FALSE, u"MyResultCallEvent");
  pending_kind_ = kind;
}

// True only if the result came in time and its code is kResultOk; a timeout, a missing event and a
// RIL error all give false.
bool RilState::Wait(DWORD wait_ms) {
  HANDLE event = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Only the handle is read under the lock. Sleeping with mutex_ held would keep TakeResult from
    // delivering the result being waited for.
    event = event_;
  }
  if (event == nullptr || WaitForSingleObject(event, wait_ms) != WAIT_OBJECT_0) return false;
  std::lock_guard lock(mutex_);
  return result_code_ == kResultOk;
}

bool RilState::RunRilRequest(int32_t kind, const std::function<platform::RilHresult(platform::HRIL)>& call,
                             DWORD wait_ms) {
  BeginRequest(kind);
  {
    // The lock is held across the call so that a result arriving before the identifier is
    // stored is matched against it, not dropped.
    std::lock_guard lock(mutex_);
    pending_id_ = call(ril_);
    // A negative return is an error, not an identifier, so no callback will follow and waiting
    // would only run into the timeout.
    if (pending_id_ < 0) {
      pending_id_ = 0;
      pending_kind_ = kNone;
      return false;
    }
  }
  return Wait(wait_ms);
}

bool RilState::RunForwardingQuery(const std::function<platform::RilHresult(platform::HRIL)>& call) {
  BeginRequest(kPlain);
  {
    std::lock_guard lock(mutex_);
    // Kept apart from pending_id_ so that TakeResult knows to store the data as a forwarding
    // record.
    forwarding_id_ = call(ril_);
    if (forwarding_id_ < 0) {
      forwarding_id_ = 0;
      return false;
    }
  }
  return Wait(kForwardingWaitMs);
}

void RilState::OnRilResult(uint32_t result_code, platform::RilHresult command_id, const void* data, uint32_t size,
                           void* param) {
  if (param != nullptr) static_cast<RilState*>(param)->TakeResult(result_code, command_id, data, size);
}

void RilState::TakeResult(uint32_t result_code, platform::RilHresult command_id, const void* data, uint32_t size) {
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), data == nullptr ? 0 : size);
  std::lock_guard lock(mutex_);
  if (command_id != 0 && command_id == forwarding_id_) {
    // A short record is taken as far as it goes; the rest of the 1072 bytes stay zero.
    if (result_code == kResultOk && !bytes.empty()) {
      forwarding_.assign(kForwardingRecordSize, 0);
      std::memcpy(forwarding_.data(), bytes.data(), std::min(bytes.size(), kForwardingRecordSize));
    }
    forwarding_id_ = 0;
    result_code_ = result_code;
    if (event_ != nullptr) SetEvent(event_);
    return;
  }
  // 0 means no request is outstanding; results nobody asked for are dropped here.
  if (command_id == 0 || command_id != pending_id_) return;
  const bool ok = result_code == kResultOk;
  switch (pending_kind_) {
    case kLockingStatus:
      locking_status_.assign(bytes.begin(), bytes.end());
      break;
    case kPinCounters:
      // Words 2 and 3 end at byte 16, hence the length check. A shorter successful answer clears
      // the lock state but keeps the old counters, while a failed one also sets them to
      // kNoCounter.
      if (ok && bytes.size() >= 16) {
        counters_.pin2 = Word(bytes, 2);
        counters_.puk2 = Word(bytes, 3);
        pin2_lock_state_ = LockStateFor(counters_.pin2, counters_.puk2, kPin2Required, kPuk2Required);
      } else if (ok) {
        pin2_lock_state_ = 0;
      } else {
        pin2_lock_state_ = 0;
        counters_.pin2 = kNoCounter;
        counters_.puk2 = kNoCounter;
      }
      break;
    case kPhoneLocked:
      if (ok) {
        // Too short an answer counts as state 0 and so clears the lock state; a failed request
        // leaves the earlier state alone.
        const uint32_t state = bytes.size() >= 4 ? Word(bytes, 0) : 0;
        phone_locked_state_ = (state == 1 || state == 7) ? kPin2Required : state == 8 ? kPuk2Required : 0;
      }
      break;
    case kSimStatus:
      if (!ok) {
        counters_ = AttemptCounters{};
        pin2_lock_state_ = 0;
        pin_lock_state_ = 0;
      } else if (const auto read = ReadStatusCounters(bytes)) {
        counters_ = *read;
        pin2_lock_state_ = LockStateFor(read->pin2, read->puk2, kPin2Required, kPuk2Required);
        pin_lock_state_ = LockStateFor(read->pin, read->puk, kPinRequired, kPukRequired);
      } else {
        // The answer came but could not be read: the lock states are cleared and the counters keep
        // their last values.
        pin2_lock_state_ = 0;
        pin_lock_state_ = 0;
      }
      break;
    default:
      break;
  }
  result_code_ = result_code;
  pending_kind_ = kNone;
  // The woken thread must take mutex_ before it reads the result, so it sees everything stored
  // above.
  if (event_ != nullptr) SetEvent(event_);
  pending_id_ = 0;
}

uint32_t RilState::result_code() const {
  std::lock_guard lock(mutex_);
  return result_code_;
}
// Returns a copy, since the callback may replace the vector as soon as the lock is released.
std::vector<uint8_t> RilState::locking_status() const {
  std::lock_guard lock(mutex_);
  return locking_status_;
}
AttemptCounters RilState::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}
DWORD RilState::pin2_lock_state() const {
  std::lock_guard lock(mutex_);
  return pin2_lock_state_;
}
DWORD RilState::pin_lock_state() const {
  std::lock_guard lock(mutex_);
  return pin_lock_state_;
}
DWORD RilState::phone_locked_state() const {
  std::lock_guard lock(mutex_);
  return phone_locked_state_;
}
std::vector<uint8_t> RilState::forwarding_record() const {
  std::lock_guard lock(mutex_);
  return forwarding_;
}

RilState& SharedRilState() {
  // Never destroyed: at exit the host's handle table may already be gone, and the pages close the
  // handle and the event themselves when they end (CloseAll).
  static RilState* const state = new RilState();
  return *state;
}

}  // namespace callprefs
