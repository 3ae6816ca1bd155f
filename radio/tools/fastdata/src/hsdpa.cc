/*
 * Runs one modem request at a time and makes the asynchronous RIL look synchronous. Request opens
 * a session, sends, and sleeps on an event until OnResult, on a proxy thread, stores the answer
 * and signals it. Both sides share the fields under lock_, and pending_ says which command id is
 * still awaited. Close ends the session but leaves data_ alone, so Query can still read the
 * answer.
 */
#include "radio/tools/fastdata/hsdpa.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace fastdata {

CHsdpaRil::~CHsdpaRil() { Close(); }

void CHsdpaRil::Close() {
  // The handles leave the object under the lock but are released outside it: OnResult takes the
  // same lock, so waiting for callbacks while holding it could deadlock. A second call finds nulls
  // and does nothing.
  platform::HRIL ril = nullptr;
  HANDLE event = nullptr;
  {
    std::lock_guard lock(lock_);
    std::swap(ril, ril_);
    std::swap(event, event_);
    pending_ = 0;
  }
  // The proxy's callbacks have ended when this returns.
  if (ril != nullptr) platform::RIL_Deinitialize(ril);
  // Closed only after the session, because OnResult signals this event.
  if (event != nullptr) CloseHandle(event);
}

void CHsdpaRil::OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  auto* self = static_cast<CHsdpaRil*>(param);
  std::lock_guard lock(self->lock_);
  // Drops a result nobody awaits: pending_ is 0 before sending, after an answer and after Close.
  if (id != self->pending_ || id <= 0) return;
  self->code_ = code;
  const auto* bytes = static_cast<const uint8_t*>(data);
  self->data_.assign(bytes, bytes == nullptr ? bytes : bytes + size);
  self->pending_ = 0;
  SetEvent(self->event_);
}

uint32_t CHsdpaRil::Request(const uint32_t (&request)[2]) {
  Close();
  {
    std::lock_guard lock(lock_);
    code_ = 0;
    data_.clear();
    event_ = CreateEvent(nullptr, FALSE, FALSE, u"MyCmdResultEvent");
  }
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, &CHsdpaRil::OnResult, [](uint32_t, const void*, uint32_t, void*) {}, 0x00FF0000,
                               this, &ril) < 0 ||
      ril == nullptr) {
    Close();
    return 0;
  }
  HANDLE event = nullptr;
  bool sent = false;
  {
    // Held until the id is kept, so that its result cannot come first.
    std::lock_guard lock(lock_);
    ril_ = ril;
    event = event_;
    const platform::RilHresult id = platform::RIL_DevSpecific(ril, request, sizeof request);
    sent = id > 0;
    pending_ = sent ? id : 0;
  }
  uint32_t code = 0;
  // A time-out or a refused request leaves code at 0, which HsdpaState turns into -1.
  if (sent && WaitForSingleObject(event, kHsdpaWaitMs) == WAIT_OBJECT_0) {
    std::lock_guard lock(lock_);
    code = code_;
  }
  Close();
  return code;
}

int HsdpaState(uint32_t result_code, const std::vector<uint8_t>& data) {
  if (result_code != 1) return -1;
  uint32_t value = 0;
  // Fewer than four bytes count as 0, so {1, 0} reads as off, while {2, 0, 0, 0} reads as on.
  if (data.size() >= 4) std::memcpy(&value, data.data(), 4);
  return value != 0 ? 1 : 0;
}

int CHsdpaRil::Query() {
  const uint32_t code = Request({kQueryHsdpa, 0});
  std::lock_guard lock(lock_);
  return HsdpaState(code, data_);
}

bool CHsdpaRil::Set(bool on) { return Request({kSetHsdpa, on ? 1u : 0u}) == 1; }

DoneOutcome Done(CHsdpaRil& ril, bool shown_on, bool checked) {
  if (shown_on == checked) return DoneOutcome::kUnchanged;
  return ril.Set(checked) ? DoneOutcome::kResetNeeded : DoneOutcome::kFailed;
}

}  // namespace fastdata
