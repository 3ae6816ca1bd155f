/*
 * Turns the asynchronous requests of the radio interface layer into blocking calls and builds the
 * SIM toolkit answers on top of them. A request returns an id, Wait blocks until OnResult delivers
 * the result with that id, and the caller then reads code_ and data_. Results that nobody is
 * waiting for yet are parked in early_. Since awaited_, code_ and data_ exist once per object,
 * requests on one object have to run one after another.
 */
#include "radio/services/stk/ril_func.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/telephony/ril_toolkit.h"

namespace stk {
namespace {

constexpr size_t kEarlyResults = 8;
constexpr size_t kCallRecordSize = 1072;
constexpr size_t kSimResponseHeader = 16;  // size, params, sw1, sw2

}  // namespace

CRilFunc::CRilFunc(bool connect) : event_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {
  if (connect) {
    platform::RIL_Initialize(1, &CRilFunc::ResultThunk, &CRilFunc::IgnoreNotify, platform::kRilNotifyAllClasses, this,
                             &ril_);
  }
}

CRilFunc::~CRilFunc() {
  // The connection goes first, because OnResult signals the event.
  if (ril_) platform::RIL_Deinitialize(ril_);
  if (event_) CloseHandle(event_);
}

void CRilFunc::ResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* self) {
  static_cast<CRilFunc*>(self)->OnResult(code, id, data, size);
}

void CRilFunc::OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size) {
  std::vector<uint8_t> bytes;
  // Copied because the waiting thread reads the bytes after the callback has returned.
  if (data && size) bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  {
    std::lock_guard lock(mutex_);
    // 0 in awaited_ means that nobody is waiting.
    if (id == awaited_ && awaited_ != 0) {
      code_ = code;
      data_ = std::move(bytes);
      arrived_ = true;
    } else {
      // A result can arrive before the caller has passed the new id to Wait, so it is parked.
      // Results of timed-out waits end up here too, and at eight entries the oldest is dropped.
      if (early_.size() >= kEarlyResults) early_.erase(early_.begin());
      early_.push_back({id, code, std::move(bytes)});
      return;
    }
  }
  // Signalled after the lock is released, so the woken thread does not run straight into the held
  // mutex.
  SetEvent(event_);
}

BOOL CRilFunc::Wait(platform::RilHresult id, int32_t seconds) {
  {
    std::lock_guard lock(mutex_);
    // The id is set and early_ searched under one lock, so a result is either already parked or
    // finds awaited_ set; it cannot slip between the two.
    awaited_ = id;
    arrived_ = false;
    ResetEvent(event_);  // a wake-up left from an earlier wait that timed out
    auto it = std::find_if(early_.begin(), early_.end(), [&](const Result& r) { return r.id == id; });
    if (it != early_.end()) {
      code_ = it->code;
      data_ = std::move(it->data);
      early_.erase(it);
      awaited_ = 0;
      return TRUE;
    }
  }
  // Negative seconds wait without limit, 0 returns at once, and 15 becomes 15000 ms.
  DWORD r = WaitForSingleObject(event_, seconds < 0 ? INFINITE : static_cast<DWORD>(seconds) * 1000u);
  std::lock_guard lock(mutex_);
  awaited_ = 0;
  // Both conditions are needed: a result that arrives just after the timeout, before the lock is
  // taken, still counts as a timeout.
  return r == WAIT_OBJECT_0 && arrived_ ? TRUE : FALSE;
}

// A negative value means that the request was not placed and is returned as the error. Otherwise
// any result in time gives 0, whatever its code; CompleteOk adds the check of the code.
uint32_t CRilFunc::Complete(platform::RilHresult placed) {
  if (placed < 0) return static_cast<uint32_t>(placed);
  return Wait(placed, kRilCallSeconds) ? 0 : kRilFuncTimeout;
}

uint32_t CRilFunc::CompleteOk(platform::RilHresult placed) {
  uint32_t r = Complete(placed);
  if (r != 0) return r;
  return code_ == kRilResultOk ? 0 : kRilFuncNotOk;
}

// Works like CompleteOk, but with the caller's own time limit.
uint32_t CRilFunc::Await(platform::RilHresult placed, int32_t seconds) {
  if (placed < 0) return static_cast<uint32_t>(placed);
  if (!Wait(placed, seconds)) return kRilFuncTimeout;
  return code_ == kRilResultOk ? 0 : kRilFuncNotOk;
}

uint32_t CRilFunc::Hangup() { return CompleteOk(platform::RIL_Hangup(ril_)); }

uint32_t CRilFunc::GetLineStatus(uint32_t* out) {
  uint32_t r = CompleteOk(platform::RIL_GetLineStatus(ril_));
  // With a payload under 4 bytes the function still returns 0 and leaves *out unchanged, so
  // callers should preset it.
  if (r == 0 && out && data_.size() >= 4) std::memcpy(out, data_.data(), 4);
  return r;
}

uint32_t CRilFunc::SendDtmf(const char* digits, uint32_t duration) {
  return CompleteOk(platform::RIL_SendDTMF(ril_, digits, duration));
}

BOOL CRilFunc::RegisterAutomatic() { return CompleteOk(platform::RIL_RegisterOnNetwork(ril_, 1, nullptr)) == 0; }

uint32_t CRilFunc::GetFirstCall(void* out, size_t out_size) {
  uint32_t r = CompleteOk(platform::RIL_GetCallList(ril_));
  // Copies only the first record. An empty list leaves the buffer as it was and still returns 0.
  if (r == 0 && out && data_.size() >= kCallRecordSize) std::memcpy(out, data_.data(), std::min(out_size, kCallRecordSize));
  return r;
}

BOOL CRilFunc::SimCommand(uint32_t command, uint32_t file, uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* out,
                          size_t out_size) {
  // 24 is the size of the array itself, six dwords of 4 bytes.
  uint32_t params[6] = {24, 0x0F, file, p1, p2, p3};
  if (CompleteOk(platform::RIL_SendRestrictedSimCmd(ril_, command, params, nullptr, 0)) != 0) return FALSE;
  if (data_.size() < kSimResponseHeader) return FALSE;
  uint32_t sw1 = 0;
  // Status word 1 is the third dword, behind size and params.
  std::memcpy(&sw1, data_.data() + 8, 4);
  // Status word 1 = 0x90 is the normal ending; every other word is an error, whatever word 2.
  if (sw1 != 0x90) return FALSE;
  // The header check above keeps this subtraction from wrapping. Longer answers are cut to
  // out_size, shorter ones fail.
  if (data_.size() - kSimResponseHeader < out_size) return FALSE;
  if (out_size) std::memcpy(out, data_.data() + kSimResponseHeader, out_size);
  return TRUE;
}

BOOL CRilFunc::GetFileResponse(uint32_t file, uint8_t out[16]) { return SimCommand(3, file, 0, 0, 0, out, 16); }

BOOL CRilFunc::ReadFile(uint32_t file, uint32_t length, uint8_t* out, uint32_t record_flag, uint32_t record) {
  // Record files pass the record number and mode 4, while other files are read from offset 0. In
  // both cases length is what is asked for and also the least that is accepted.
  if (record_flag == 1) return SimCommand(2, file, record, 4, length, out, length);
  return SimCommand(1, file, 0, 0, length, out, length);
}

uint32_t CStkFunc::Send(const CTlvCmdDetail* command, const RilSimToolkitRsp& record,
                        std::span<const uint8_t> details) {
  // Without a usable command there is nothing to answer to, so the record is dropped and an empty
  // response is sent.
  if (!command || command->End() == 0) return SendToolkitResponse(nullptr, {});
  return SendToolkitResponse(&record, details);
}

uint32_t CStkFunc::Respond(const CTlvCmdDetail* command, uint8_t result) {
  // Checked here as well as in Send, because ResponseRecord already dereferences the command.
  return command ? Send(command, ResponseRecord(*command, result), {}) : SendToolkitResponse(nullptr, {});
}

uint32_t CStkFunc::RespondOk(const CTlvCmdDetail* command) { return Respond(command, ApplyIconRule(kResultOk, icons)); }

uint32_t CStkFunc::RespondHelp(const CTlvCmdDetail* command) { return Respond(command, kResultHelpRequired); }

uint32_t CStkFunc::RespondWithInfo(const CTlvCmdDetail* command, uint8_t result, uint8_t info) {
  if (!command) return SendToolkitResponse(nullptr, {});
  return Send(command, ResponseRecordWithInfo(*command, result, info), {});
}

uint32_t CStkFunc::RespondWithData(const CTlvCmdDetail* command, uint8_t result, std::span<const uint8_t> data) {
  if (!command) return SendToolkitResponse(nullptr, {});
  return Send(command, ResponseRecord(*command, result), data);
}

uint32_t CStkFunc::RespondItem(const CTlvCmdDetail* command, uint8_t result, uint8_t item) {
  if (!command) return SendToolkitResponse(nullptr, {});
  auto details = ItemIdentifierItem(item);
  // The icon rule can turn a plain success into "icon not shown"; other results keep their value.
  return Send(command, ResponseRecord(*command, ApplyIconRule(result, icons)), details);
}

uint32_t CStkFunc::RespondText(const CTlvCmdDetail* command, std::u16string_view text) {
  if (!command) return SendToolkitResponse(nullptr, {});
  auto details = InputTextItem(command->Qualifier(), text);
  return Send(command, ResponseRecord(*command, ApplyIconRule(kResultOk, icons)), details);
}

uint32_t CStkFunc::RespondKey(const CTlvCmdDetail* command, std::u16string_view text) {
  if (!command) return SendToolkitResponse(nullptr, {});
  auto details = KeyTextItem(command->Qualifier(), text);
  // Unlike RespondText, this sends the plain success result without the icon rule.
  return Send(command, ResponseRecord(*command, kResultOk), details);
}

uint32_t CStkFunc::SendToolkitResponse(const RilSimToolkitRsp* record, std::span<const uint8_t> details) {
  // last_sent_ keeps the encoded form, while the radio layer gets the raw record and details. A
  // null record empties last_sent_ and is sent as a null pointer with size 0.
  last_sent_ = record ? TerminalResponseBytes(*record, details) : std::vector<uint8_t>{};
  std::vector<uint8_t> in;
  if (record) {
    in.resize(sizeof *record);
    std::memcpy(in.data(), record, sizeof *record);
    in.insert(in.end(), details.begin(), details.end());
  }
  // Any result ends the wait: the SIM's answer to a terminal response is not examined.
  return Complete(platform::RIL_SendSimToolkitCmdResponse(ril_, in.empty() ? nullptr : in.data(),
                                                          static_cast<uint32_t>(in.size())));
}

uint32_t CStkFunc::SendEnvelope(std::span<const uint8_t> envelope) {
  // Stored before sending, so it holds the envelope even if the request fails.
  last_sent_.assign(envelope.begin(), envelope.end());
  // Unlike a terminal response, an envelope succeeds only if the result code is kRilResultOk.
  return CompleteOk(platform::RIL_SendSimToolkitEnvelopeCmd(ril_, envelope.data(), static_cast<uint32_t>(envelope.size())));
}

}  // namespace stk
