/*
 * Turns the asynchronous radio interface layer into blocking calls for SIM records, phonebook
 * ranges and device-specific commands. Request sends a command, keeps the returned id as pending
 * and waits; OnResult, reached through a thunk on the radio layer's side, stores the matching
 * answer and wakes the waiter. There is one pending id and one result buffer, so requests on a
 * session have to follow one another. Record reads and updates also depend on the geometry stored
 * by the last GetRecordInfo. Notifications take a separate path and end in named events.
 */
#include "radio/apps/cardkeeper/sim_ril.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril_codes.h"
#include "radio/ril/core/charset.h"

namespace cardkeeper {
namespace {

constexpr uint32_t kResultOk = 1;
constexpr uint32_t kRecordAbsolute = 4;
constexpr uint32_t kReadyPhonebook = 0x10;
constexpr size_t kReadyStateOffset = 16;
// The attribute word Cardkeeper passes when it opens "RIL1:" for the control code.
constexpr DWORD kOpenAttributes = 4;

// The radio layer calls plain functions, so the session travels as the param given to
// RIL_Initialize.
void OnResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  static_cast<CSimRil*>(param)->OnResult(code, id, data, size);
}

void OnNotifyThunk(uint32_t code, const void* data, uint32_t size, void* param) {
  static_cast<CSimRil*>(param)->OnNotify(code, data, size);
}

// Used when the constructor gets no control function. It opens the device for a single code and
// closes it again; a device that does not open is passed over silently.
void ControlThroughDeviceFile(uint32_t code) {
  HANDLE device = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, kOpenAttributes, nullptr);
  if (device == INVALID_HANDLE_VALUE || device == nullptr) return;
  DWORD returned = 0;
  DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(device);
}

// Reads the high byte first: 0x01, 0x18 gives 280. The caller has to make sure that at + 1 lies
// inside the span.
uint32_t BigEndian16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 8 | bytes[at + 1];
}

}  // namespace

// All three events are auto-reset and start unsignalled, so one successful wait consumes the
// signal. The result event has no name and stays private to this session.
CSimRil::CSimRil(DeviceControl control, uint32_t wait_ms)
    : control_(control ? std::move(control) : DeviceControl(ControlThroughDeviceFile)),
      wait_ms_(wait_ms),
      msisdn_event_(CreateEvent(nullptr, FALSE, FALSE, kMsisdnEventName)),
      phonebook_event_(CreateEvent(nullptr, FALSE, FALSE, kSimPhonebookEventName)),
      result_event_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

CSimRil::~CSimRil() { Deinitialize(); }

bool CSimRil::Initialize(uint32_t classes) {
  platform::HRIL handle = nullptr;
  // The radio layer keeps this as the callback parameter, so the object must stay at its address
  // until Deinitialize.
  platform::RIL_Initialize(1, OnResultThunk, OnNotifyThunk, classes, this, &handle);
  ril_ = handle;
  return ril_ != nullptr;
}

// Clearing the handle makes a second call harmless, which matters because the destructor calls
// this again after an explicit one.
bool CSimRil::Deinitialize() {
  if (ril_) platform::RIL_Deinitialize(ril_);
  ril_ = nullptr;
  return true;
}

void CSimRil::OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size) {
  std::lock_guard lock(lock_);
  // Only the answer to the pending request is taken. A late one, whose request has timed out,
  // carries another id and would otherwise overwrite the result.
  if (id <= 0 || id != pending_) return;
  result_code_ = code;
  // A null data pointer gives an empty result, whatever size says.
  result_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data ? size : 0));
  SetEvent(result_event_.get());
}

void CSimRil::OnNotify(uint32_t code, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (code == ril::kNotifySimDataChange) {
    if (!bytes || size < 4) return;
    int32_t value;
    std::memcpy(&value, bytes, 4);
    // The value -1 signals the own numbers, -3 the phonebook and -4 both.
    if (value == -1 || value == -4) SetEvent(msisdn_event_.get());
    if (value == -3 || value == -4) SetEvent(phonebook_event_.get());
  } else if (code == ril::kNotifyRadioEquipmentStateChanged) {
    // The ready word sits at offset 16, so the notification needs at least 20 bytes.
    if (!bytes || size < kReadyStateOffset + 4) return;
    uint32_t ready;
    std::memcpy(&ready, bytes + kReadyStateOffset, 4);
    if (!(ready & kReadyPhonebook)) return;
    bool reread;
    {
      std::lock_guard lock(lock_);
      // Taking and clearing the flag in one step gives one reread per SIM switch; a ready
      // notification with no switch before it signals nothing.
      reread = std::exchange(phonebook_reread_, false);
    }
    if (reread) SetEvent(phonebook_event_.get());
  } else if (code == ril::kNotifySimSwitch) {
    std::lock_guard lock(lock_);
    phonebook_reread_ = true;
  }
}

// Returns the radio layer's result code, or 0 when the time runs out, which Request counts as
// failure because it is not kResultOk.
uint32_t CSimRil::WaitResult(uint32_t ms) {
  if (WaitForSingleObject(result_event_.get(), ms) == WAIT_OBJECT_0) {
    std::lock_guard lock(lock_);
    pending_ = 0;
    return result_code_;
  }
  // Forget the request: its result, should it come, is no answer to a later one.
  std::lock_guard lock(lock_);
  pending_ = 0;
  ResetEvent(result_event_.get());
  return 0;
}

bool CSimRil::Request(const std::function<platform::RilHresult()>& send) {
  {
    std::lock_guard lock(lock_);
    ResetEvent(result_event_.get());
    // Sending under the lock holds OnResult back until the new id is stored; otherwise a quick
    // answer would be compared with the old id and dropped. The answer therefore must not be
    // delivered on this same thread from within send, as it would wait for a lock already held.
    pending_ = send();
    // A negative id means that nothing was sent, so there is no answer to wait for.
    if (pending_ < 0) return false;
  }
  return WaitResult(wait_ms_) == kResultOk;
}

bool CSimRil::SimCommand(uint32_t command, uint32_t file_id, uint32_t p1, uint32_t p2, uint32_t p3,
                         std::span<const uint8_t> data) {
  const uint32_t params[6] = {24, 15, file_id, p1, p2, p3};
  // Success takes two things: the radio layer must report the request as done, and the SIM's own
  // status words in the reply must show no error.
  return Request([&] {
    return SendRestrictedSimCmd(command, params, data.empty() ? nullptr : data.data(),
                                static_cast<uint32_t>(data.size()));
  }) && SimStatusOk();
}

bool CSimRil::SimStatusOk() const {
  // A reply too short to hold the header counts as a failed command.
  if (result_.size() < kSimResponseHeader) return false;
  uint32_t sw[2];
  std::memcpy(sw, result_.data() + 8, sizeof sw);
  return ril::SimStatusToError(sw[0], sw[1]) == 0;
}

platform::RilHresult CSimRil::SendRestrictedSimCmd(uint32_t command, const void* params, const void* data,
                                                   uint32_t size) {
  return platform::RIL_SendRestrictedSimCmd(ril_, command, params, data, size);
}

platform::RilHresult CSimRil::SendDevSpecific(const void* payload, uint32_t size) {
  return platform::RIL_DevSpecific(ril_, payload, size);
}

bool CSimRil::DevSpecific(std::span<const uint32_t> words) {
  return Request([&] { return SendDevSpecific(words.data(), static_cast<uint32_t>(words.size_bytes())); });
}

// The span points into result_, so it has to be used or copied before the next request replaces
// the buffer.
std::span<const uint8_t> CSimRil::Record() const {
  if (result_.size() <= kSimResponseHeader) return {};
  return std::span<const uint8_t>(result_).subspan(kSimResponseHeader);
}

bool CSimRil::ReadPhonebookRange(uint32_t first, uint32_t last) {
  return Request([&] { return platform::RIL_ReadPhonebookEntries(ril_, first, last); });
}

bool CSimRil::ReadPhonebookRangeEx(uint32_t first, uint32_t last) {
  const uint32_t words[3] = {kDevReadPbRange, first, last};
  return DevSpecific(words);
}

bool CSimRil::GetRecordInfo(uint32_t file_id) {
  if (!SimCommand(kSimCmdGetResponse, file_id, 0, 0, 0, {})) return false;
  std::span<const uint8_t> response = Record();
  // Byte 14 is the record length; zero is refused here because it divides the file size below.
  if (response.size() < 15 || response[14] == 0) return false;
  record_length_ = response[14];
  // With a file size of 280 and records of 28 bytes the file has 10 records, and the 14 bytes of
  // the number part leave 14 for the name.
  record_count_ = BigEndian16(response, 2) / record_length_;
  max_digits_ = 20;
  alpha_length_ = record_length_ >= 14 ? record_length_ - 14 : 0;
  return true;
}

// The length comes from the last GetRecordInfo on this session, so that call must have been for
// the same file.
bool CSimRil::ReadRecord(uint32_t record, uint32_t file_id) {
  return SimCommand(kSimCmdReadRecord, file_id, record, kRecordAbsolute, record_length_, {});
}

bool CSimRil::UpdateRecord(uint32_t record, uint32_t file_id, std::span<const uint8_t> bytes) {
  // The SIM takes whole records: a shorter buffer is refused, and a longer one is cut to the
  // record length.
  if (bytes.size() < record_length_) return false;
  if (!SimCommand(kSimCmdUpdateRecord, file_id, record, kRecordAbsolute, record_length_, bytes.first(record_length_))) {
    return false;
  }
  // Sent only once the SIM has accepted the record, so a failed update announces no change.
  control_(kIoctlOwnNumberChanged);
  return true;
}

bool CSimRil::SimRecord(uint32_t command, uint32_t file_code, uint32_t p1, uint32_t p2, uint32_t p3,
                        std::span<const uint8_t> data) {
  // The request has a fixed size: 32 bytes of header words, then the data, with zeros after it.
  // The limit of 256 means kSimRecordRequestSize must be at least 288 for the copy to fit.
  if (data.size() > 256) return false;
  std::vector<uint8_t> request(kSimRecordRequestSize, 0);
  const uint32_t words[8] = {kDevSimRecord, 15, command, file_code, p1, p2, p3, static_cast<uint32_t>(data.size())};
  std::memcpy(request.data(), words, sizeof words);
  std::copy(data.begin(), data.end(), request.begin() + sizeof words);
  return Request([&] { return SendDevSpecific(request.data(), kSimRecordRequestSize); }) && SimStatusOk();
}

bool CSimRil::QueryPhonebookChanged(uint32_t& value) {
  const uint32_t words[1] = {kDevQueryPbUpdated};
  if (!DevSpecific(words) || result_.size() < 4) return false;
  std::memcpy(&value, result_.data(), 4);
  return true;
}

bool CSimRil::QueryExtensionUsage() {
  const uint32_t words[1] = {kDevQueryPbUsageMap};
  if (!DevSpecific(words) || result_.size() < 8) return false;
  uint32_t head[2];
  std::memcpy(head, result_.data(), sizeof head);
  if (head[0] == 0 || head[1] == 0) return false;
  extension_count_ = head[0];
  bitmap_length_ = head[1];
  // A set bit means a used record, so bytes that the reply does not supply stay 0xFF and are not
  // offered as free.
  bitmap_.fill(0xFF);
  size_t n = std::min<size_t>({bitmap_length_, bitmap_.size(), result_.size() - 8});
  std::copy_n(result_.begin() + 8, n, bitmap_.begin());
  return true;
}

// Needs a bitmap from QueryExtensionUsage. With fewer than two free records the missing outputs
// are left untouched, so the caller has to preset them.
void CSimRil::FindTwoFreeRecords(uint32_t& first, uint32_t& second) const {
  bool found_first = false;
  size_t bytes = std::min<size_t>(bitmap_length_, bitmap_.size());
  for (size_t i = 0; i < bytes; ++i) {
    for (int j = 1; j <= 8; ++j) {
      if (bitmap_[i] & (0x80 >> (j - 1))) continue;
      // Bits run from the highest down and records count from 1: in byte 1, a clear 0x20 bit (j =
      // 3) is record 11.
      uint32_t record = static_cast<uint32_t>(i * 8 + static_cast<size_t>(j));
      if (!found_first) {
        first = record;
        found_first = true;
      } else {
        second = record;
        return;
      }
    }
  }
}

}  // namespace cardkeeper
