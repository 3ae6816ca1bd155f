/*
 * Runs the fixed-dialing (FDN) work over two separate interfaces: RIL for the lock, PIN2 and its
 * attempt counters, and the SIM manager for the phonebook records. RilClient turns the
 * asynchronous RIL calls into blocking ones: Request stores the call's identifier, the callback
 * matches its result against it, and the caller is woken through an event. FdnRilClient builds on
 * this and remembers the last PIN2 given, so VerifyPin2 or UnblockPin2 has to succeed before
 * SetFdnLock. The list operations open the SIM manager, do their work and close it again on each
 * path, so no SIM handle stays open between them.
 */
#include "radio/apps/callprefs/fdn.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril_records.h"

namespace callprefs {
namespace {

constexpr uint32_t kFdnResultOk = 1;
constexpr uint32_t kFdnResultError = 3;
constexpr uint32_t kFacilityPin2 = 5;
constexpr uint32_t kFacilityFixedDialing = 6;
constexpr uint32_t kFdnLockOn = 2;
constexpr uint32_t kFdnLockOff = 1;
constexpr uint32_t kFdnPasswordPin = 1;
constexpr uint32_t kFdnPasswordPuk = 2;
constexpr uint32_t kFdnSimCmdStatus = 6;
constexpr size_t kFdnSimResponseHeader = 16;
// VerifyPin2 and UnblockPin2 keep at most 255 characters, one fewer than this.
constexpr size_t kKeptPin2Bytes = 256;
constexpr uint32_t kStorageFixedDialing = 2;
constexpr uint32_t kPhonebookStorageParam = 0x1;
constexpr uint32_t kRilErrorDialStringTooLong = 0x81000818;
constexpr uint32_t kAddressInternational = 1;
constexpr uint32_t kAddressNational = 2;
constexpr uint32_t kPlanTelephone = 1;

// Reads the 32-bit word at a word index, not a byte offset. A buffer too short for it gives 0, and
// memcpy avoids any demand on alignment.
uint32_t FirstWord(const std::vector<uint8_t>& bytes, size_t index = 0) {
  uint32_t value = 0;
  if (bytes.size() >= (index + 1) * 4) std::memcpy(&value, bytes.data() + index * 4, 4);
  return value;
}

// Stops at the array's end when the text fills it without a terminator.
template <size_t N>
std::u16string FixedText(const char16_t (&text)[N]) {
  size_t n = 0;
  while (n < N && text[n] != u'\0') ++n;
  return std::u16string(text, n);
}

}  // namespace

// ---- RilClient ----

RilClient::~RilClient() { RilClient::Deinitialise(); }

// The event exists before RIL_Initialize is given the callbacks, so a result can signal from the
// first moment. A second call with an open handle changes nothing.
bool RilClient::Initialise() {
  if (ril_ != nullptr) return true;
  {
    std::lock_guard lock(mutex_);
    if (event_ == nullptr) event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  platform::HRIL ril = nullptr;
  const platform::RilHresult hr = platform::RIL_Initialize(1, &RilClient::ResultThunk, &RilClient::NotifyThunk, 0,
                                                           this, &ril);
  if (hr < 0 || ril == nullptr) {
    platform::DebugPrintf("[msg]Callprefs.dll: FDN RIL_Initialize failed 0x%08X", static_cast<unsigned>(hr));
    return false;
  }
  ril_ = ril;
  return true;
}

void RilClient::Deinitialise() {
  // Called without the mutex, which OnResult takes on its own thread.
  if (ril_ != nullptr) platform::RIL_Deinitialize(ril_);
  ril_ = nullptr;
  std::lock_guard lock(mutex_);
  if (event_ != nullptr) CloseHandle(event_);
  event_ = nullptr;
  pending_id_ = 0;
}

bool RilClient::RadioPresent() {
  if (ril_ == nullptr) return false;
  uint32_t present = 0;
  return platform::RIL_GetRadioPresence(ril_, &present) >= 0 && present == 1;
}

// Clears the traces of the previous request before a new one: the identifier, the data and a
// signal that nobody waited for. Without the reset such a signal would end the next wait early.
// The result code 0 set here means "no answer".
bool RilClient::Prepare() {
  {
    std::lock_guard lock(mutex_);
    pending_id_ = 0;
    result_code_ = 0;
    data_.clear();
    if (event_ != nullptr) ResetEvent(event_);
  }
  return RadioPresent();
}

// Returns the result code, or 0 on a timeout. With no event to wait on it sleeps a fixed 15
// seconds, whatever `wait_ms` says, and returns what has arrived by then.
uint32_t RilClient::Wait(DWORD wait_ms) {
  HANDLE event = nullptr;
  {
    std::lock_guard lock(mutex_);
    event = event_;
  }
  if (event == nullptr) {
    Sleep(15000);
  } else if (WaitForSingleObject(event, wait_ms) != WAIT_OBJECT_0) {
    std::lock_guard lock(mutex_);
    // Forgetting the identifier makes OnResult drop an answer that comes after the timeout, so it
    // cannot be taken for the next request's.
    pending_id_ = 0;
    return 0;
  }
  std::lock_guard lock(mutex_);
  return result_code_;
}

void RilClient::OnResult(uint32_t result_code, platform::RilHresult command_id, const void* data, uint32_t size) {
  std::lock_guard lock(mutex_);
  // Only the awaited result passes. The identifier is cleared below, so a repeat of the same one
  // is dropped too.
  if (pending_id_ == 0 || command_id != pending_id_) return;
  result_code_ = result_code;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A null pointer gives an empty vector whatever `size` says.
  data_.assign(bytes, bytes == nullptr ? bytes : bytes + size);
  pending_id_ = 0;
  if (event_ != nullptr) SetEvent(event_);
}

// Blocks the caller until the result or the timeout. 0 covers an absent radio, a refused call and
// a timeout alike; any other value is the RIL result code. The data of the answer is then read
// through data(), until the next request clears it.
uint32_t RilClient::Request(const std::function<platform::RilHresult(platform::HRIL)>& call, DWORD wait_ms) {
  if (!Prepare()) return 0;
  {
    // Held across the call: a result that comes before the identifier is stored still matches.
    std::lock_guard lock(mutex_);
    // Only a positive value is a command identifier; 0 and negative values mean that no result is
    // awaited.
    const platform::RilHresult id = call(ril_);
    if (id <= 0) return 0;
    pending_id_ = id;
  }
  return Wait(wait_ms);
}

std::vector<uint8_t> RilClient::data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void RilClient::ResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  if (param != nullptr) static_cast<RilClient*>(param)->OnResult(code, id, data, size);
}

void RilClient::NotifyThunk(uint32_t code, const void* data, uint32_t size, void* param) {
  if (param != nullptr) static_cast<RilClient*>(param)->OnNotify(code, data, size);
}

// ---- FdnRilClient ----

bool FdnRilClient::ReadFdnLock(bool& enabled) {
  const uint32_t code = Request(
      [](platform::HRIL h) { return platform::RIL_GetLockingStatus(h, kFacilityFixedDialing, nullptr); });
  const auto answer = data();
  // An answer shorter than one word fails, because FirstWord would give 0 and the lock would read
  // as off.
  if (code != kFdnResultOk || answer.size() < 4) return false;
  enabled = FirstWord(answer) == kFdnLockOn;
  return true;
}

// Returns 1 on success. For an error result it returns the first word of the answer, which tells
// the caller why, or 0 when there is none; any other result code is passed on, with 0 for no
// answer.
uint32_t FdnRilClient::ChangePassword(uint32_t type, const std::string& old_code, const std::string& new_code) {
  const uint32_t code = Request([&](platform::HRIL h) {
    return platform::RIL_ChangeLockingPassword(h, kFacilityPin2, type, old_code.c_str(), new_code.c_str());
  });
  if (code == kFdnResultOk) return 1;
  if (code == kFdnResultError) return FirstWord(data());
  return code;
}

// Checks PIN2 by changing it to itself, so a right code leaves the SIM as it was. A wrong one also
// withdraws an earlier verification, and SetFdnLock then refuses.
uint32_t FdnRilClient::VerifyPin2(const std::string& pin2) {
  kept_pin2_ = pin2.substr(0, kKeptPin2Bytes - 1);
  const uint32_t answer = ChangePassword(kFdnPasswordPin, pin2, pin2);
  verified_ = answer == 1;
  return answer;
}

// The new PIN2, not the PUK2, is kept, since that is the code SetFdnLock has to present
// afterwards.
uint32_t FdnRilClient::UnblockPin2(const std::string& puk2, const std::string& new_pin2) {
  kept_pin2_ = new_pin2.substr(0, kKeptPin2Bytes - 1);
  const uint32_t answer = ChangePassword(kFdnPasswordPuk, puk2, new_pin2);
  verified_ = answer == 1;
  return answer;
}

// The fixed-dialing storage must be selected first, because the query that follows reports on the
// selected one. The answer's word 2 has to name that storage again; words 3 and 4 are the used and
// total counts.
bool FdnRilClient::ReadFdnStatus() {
  ril::RilPhonebookInfo select;
  select.params = kPhonebookStorageParam;
  select.storage = kStorageFixedDialing;
  if (Request([&](platform::HRIL h) { return platform::RIL_SetPhonebookOptions(h, select); }) != kFdnResultOk) {
    return false;
  }
  if (Request([](platform::HRIL h) { return platform::RIL_GetPhonebookOptions(h); }) != kFdnResultOk) return false;
  const auto answer = data();
  if (answer.size() < sizeof(ril::RilPhonebookInfo) || FirstWord(answer, 2) != kStorageFixedDialing) return false;
  total_ = FirstWord(answer, 4);
  used_ = FirstWord(answer, 3);
  return true;
}

bool FdnRilClient::SetFdnLock(bool on) {
  // Refused without a request, so an unverified code is not sent to the SIM.
  if (!verified_) return false;
  const std::string pin2 = kept_pin2_;
  return Request([&](platform::HRIL h) {
           return platform::RIL_SetLockingStatus(h, kFacilityFixedDialing, pin2.c_str(), on ? kFdnLockOn : kFdnLockOff);
         }) == kFdnResultOk;
}

bool FdnRilClient::ReadPin2Counters() {
  // A handle whose radio is not present is closed and opened once more before giving up.
  if (!RadioPresent()) {
    Deinitialise();
    if (!Initialise() || !RadioPresent()) return false;
  }
  const uint32_t code = Request([](platform::HRIL h) {
    return platform::RIL_SendRestrictedSimCmd(h, kFdnSimCmdStatus, nullptr, nullptr, 0);
  });
  if (code != kFdnResultOk) return false;
  const auto record = data();
  if (record.size() > kFdnSimResponseHeader) {
    // The four header words are size, parameters and the two status words; 0x90 and 0x00 mean
    // success.
    if (FirstWord(record, 2) != 0x90 || FirstWord(record, 3) != 0) return false;
    const std::span<const uint8_t> bytes(record.data() + kFdnSimResponseHeader, record.size() - kFdnSimResponseHeader);
    // Byte 21 is the last one read, so the data needs 22 bytes, or 38 with the header. Only the
    // low four bits are the count: 0x83 means 3 attempts left.
    if (bytes.size() < 22) return false;
    pin2_attempts_ = bytes[20] & 0x0Fu;
    puk2_attempts_ = bytes[21] & 0x0Fu;
  }
  return true;
}

FdnRilClient& SharedFdnClient() {
  // Never destroyed: the dialog closes the handle itself, and at exit the host may be gone.
  static FdnRilClient* const client = new FdnRilClient();
  return *client;
}

// ---- The SIM manager's fixed-dialing phonebook ----

uint32_t FdnAddressType(const std::u16string& number) {
  if (!number.empty() && number.front() == u'+') return kAddressInternational;
  // Written as i + 1 < size because size - 1 would wrap on an empty number.
  for (size_t i = 0; i + 1 < number.size(); ++i) {
    if (number[i] == u'#' && number[i + 1] == u'+') return kAddressInternational;
  }
  return kAddressNational;
}

// An open handle is kept and reported as success, so a repeated call does not leak one.
uint32_t FdnSimManager::Initialise() {
  if (sim_ != nullptr) return kSimOk;
  return platform::SimInitialize(0, nullptr, nullptr, &sim_);
}

void FdnSimManager::Deinitialise() {
  if (sim_ != nullptr) platform::SimDeinitialize(sim_);
  sim_ = nullptr;
}

uint32_t FdnSimManager::Caps(uint32_t& max_address, uint32_t& max_text) {
  platform::SimCaps caps;
  const uint32_t hr = platform::SimGetDevCaps(sim_, platform::kSimCapsPhonebookEntryLength, &caps);
  if (hr != kSimOk) return hr;
  max_address = caps.max_address_length;
  max_text = caps.max_text_length;
  return kSimOk;
}

uint32_t FdnSimManager::Status(uint32_t& used, uint32_t& total) {
  return platform::SimGetPhonebookStatus(sim_, platform::kSimPbkFixedDialing, &used, &total);
}

uint32_t FdnSimManager::Read(uint32_t index, FdnRow& row) {
  platform::SimPhonebookEntry entry;
  const uint32_t hr = platform::SimReadPhonebookEntry(sim_, platform::kSimPbkFixedDialing, index, &entry);
  if (hr != kSimOk) return hr;
  row.index = index;
  row.name = FixedText(entry.text);
  row.number = FixedText(entry.address);
  return kSimOk;
}

uint32_t FdnSimManager::Write(uint32_t index, const FdnRow& row) {
  platform::SimPhonebookEntry entry;
  entry.params = platform::kSimEntryAll;
  entry.address_type = FdnAddressType(row.number);
  entry.plan = kPlanTelephone;
  // Copies at most one character fewer than the field holds, leaving room for the terminator; a
  // longer number or name is cut.
  std::copy_n(row.number.begin(), std::min<size_t>(row.number.size(), std::size(entry.address) - 1), entry.address);
  std::copy_n(row.name.begin(), std::min<size_t>(row.name.size(), std::size(entry.text) - 1), entry.text);
  const uint32_t hr = platform::SimWritePhonebookEntry(sim_, platform::kSimPbkFixedDialing, index, &entry);
  // The SIM manager passes the driver's "dial string too long" on as it came: for the dialogs it
  // is a number the record has no space for.
  return hr == kRilErrorDialStringTooLong ? kSimNoSpace : hr;
}

uint32_t FdnSimManager::Delete(uint32_t index) {
  return platform::SimDeletePhonebookEntry(sim_, platform::kSimPbkFixedDialing, index);
}

// ---- The list operations ----

bool ReadAllRecords(FdnSimManager& sim, std::vector<FdnRow>& used, std::vector<FdnRow>& all, std::vector<bool>& map,
                    uint32_t& used_count, uint32_t& total) {
  used.clear();
  all.clear();
  map.clear();
  used_count = total = 0;
  sim.Initialise();
  if (sim.Status(used_count, total) != kSimOk) {
    used_count = total = 0;
    sim.Deinitialise();
    return false;
  }
  // Records are numbered from 1, so the map has one extra place and index 0 stays false.
  map.assign(total + 1, false);
  for (uint32_t index = 1; index <= total; ++index) {
    FdnRow row;
    const uint32_t hr = sim.Read(index, row);
    if (hr == kSimOk) {
      row.index = index;
      used.push_back(row);
      all.push_back(row);
      map[index] = true;
    } else if (hr == kSimEmptyRecord) {
      all.push_back(FdnRow{u"", u"", index});
    }
  }
  sim.Deinitialise();
  return true;
}

// Index 0 adds the row in the first free record; any other index overwrites that record, or
// deletes it when both name and number are empty. `number_too_long` is only ever set to true here,
// so the caller must clear it beforehand.
uint32_t WriteOneEntry(FdnSimManager& sim, uint32_t index, const FdnRow& row, bool& number_too_long) {
  sim.Initialise();
  uint32_t used = 0, total = 0;
  uint32_t hr = sim.Status(used, total);
  if (hr == kSimOk) {
    if (index != 0 && row.name.empty() && row.number.empty()) {
      hr = sim.Delete(index);
    } else {
      hr = sim.Write(index == 0 ? kSimFirstFree : index, row);
    }
    if (hr == kSimNoSpace) number_too_long = true;
  }
  sim.Deinitialise();
  return hr;
}

namespace {

// Deletes records 1 .. total; false on any failure.
bool ClearAll(FdnSimManager& sim, uint32_t total) {
  bool cleared = true;
  for (uint32_t index = 1; index <= total; ++index) {
    const uint32_t hr = sim.Delete(index);
    if (hr != kSimOk && hr != kSimEmptyRecord) cleared = false;
  }
  return cleared;
}

}  // namespace

// Replaces the whole phonebook: clears it, then writes the rows in order, each to the first free
// record. `original` must be the list as read from the SIM, with its record indexes, because it is
// what goes back when a step fails.
FdnWriteOutcome WriteAllRows(FdnSimManager& sim, const std::vector<FdnRow>& rows, const std::vector<FdnRow>& original) {
  sim.Initialise();
  uint32_t used = 0, total = 0;
  if (sim.Status(used, total) != kSimOk) {
    sim.Deinitialise();
    return FdnWriteOutcome::kFailed;
  }
  // An empty phonebook skips the clearing. If clearing fails, no row is written and the restore
  // below runs at once.
  bool failed = used != 0 && !ClearAll(sim, total);
  bool too_long = false;
  // Stops at the first row that fails, since the restore will discard the rows already written.
  for (size_t i = 0; i < rows.size() && !failed && !too_long; ++i) {
    const uint32_t hr = sim.Write(kSimFirstFree, rows[i]);
    if (hr == kSimNoSpace) too_long = true;
    if (hr != kSimOk && hr != kSimNoSpace) failed = true;
  }
  if (failed || too_long) {
    // What the SIM held when the dialog read it goes back, each row to its own record.
    ClearAll(sim, total);
    for (const FdnRow& row : original) {
      // Rows without a record number have no place to return to, and blank ones need no write
      // because the record was just cleared.
      if (row.index == 0 || (row.name.empty() && row.number.empty())) continue;
      sim.Write(row.index, row);
    }
    platform::DebugPrintf("[msg]Callprefs.dll: FDN write failed, the list read at start written back");
  }
  sim.Deinitialise();
  if (too_long) return FdnWriteOutcome::kNumberTooLong;
  return failed ? FdnWriteOutcome::kFailed : FdnWriteOutcome::kWritten;
}

}  // namespace callprefs
