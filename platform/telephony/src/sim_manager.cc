/*
 * Turns the driver's asynchronous phonebook, lock state, capability and message storage requests
 * into blocking calls that return SIM manager error codes. A public call holds the session's
 * request lock, sends through Request and sleeps until OnRilResult delivers the answer with the
 * matching id or the wait times out; the answer's bytes are then decoded from the session.
 * Phonebook calls first select a location, and hold a lock shared by all sessions of the process
 * until their own request is done. Notifications take a separate path, from OnRilNotify straight
 * to the client's callback. A session lives from SimInitialize to SimDeinitialize, and the
 * driver's callbacks point into it meanwhile.
 */
#include "platform/telephony/sim_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_records.h"

// Locks are taken in the order request_lock, the Selection's lock, then `lock`. The first is held
// for a whole public call, while `lock` is released during the wait so that the result callback
// can get in.
struct platform::SimManagerSession {
  HRIL ril = nullptr;
  SIMCALLBACK callback = nullptr;
  void* param = nullptr;
  std::mutex request_lock;  // one request at a time
  std::mutex lock;          // the fields below
  std::condition_variable done;
  // The id of the request being waited for; 0 when there is none, as Request accepts only positive
  // ids.
  RilHresult pending = 0;
  bool answered = false;
  uint32_t code = 0;
  std::string data;
};

namespace platform {
namespace {

// The driver's phonebook request records.
constexpr uint32_t kPbStorage = 0x1, kPbUsed = 0x2, kPbTotal = 0x4;
constexpr uint32_t kPbEntryIndex = 0x1, kPbEntryAddress = 0x2, kPbEntryText = 0x4;
constexpr uint32_t kRilAddressAll = 0x7;
constexpr uint32_t kRilAddrUnknown = 0, kRilAddrInternational = 1;
constexpr uint32_t kRilNotifyPhonebookStored = 0x00100001, kRilNotifyPhonebookDeleted = 0x00100002;
constexpr uint32_t kRilPhonebookClass = 0x00100000;
constexpr uint32_t kCapsIndexRange = 8, kCapsEntryLength = 9;
constexpr uint32_t kCapsMaxAddress = 0x1, kCapsMaxText = 0x2;
constexpr uint32_t kRilReadyPhonebook = 0x10;
constexpr uint32_t kRilEquipmentFull = 2;

// The driver's errors (+CME ERROR 10-17, 20-23, the radio switched off) as the SIM manager's;
// any other stays the driver's.
struct ErrorRow {
  uint32_t ril;
  uint32_t sim;
};
// Looked up by exact value: 0x81000914 from the driver becomes 0x88000342, for example.
constexpr ErrorRow kErrorRows[] = {
    {0x81000209, kSimENoSim},   {0x8100010a, 0x88000123 /* PIN */}, {0x8100010b, 0x88000124 /* PUK */},
    {0x8100020c, 0x88000201 /* SIM failure */}, {0x8100020d, kSimEBusy}, {0x8100020e, 0x88000203 /* wrong SIM */},
    {0x8100010f, 0x88000125 /* wrong password */}, {0x81000110, 0x88000126 /* PIN2 */}, {0x81000912, kSimEFull},
    {0x81000913, kSimEInvalidIndex}, {0x81000914, 0x88000342 /* not found */}, {0x81000915, 0x88000343 /* memory */},
    {0x81000d60, kSimERadioOff},
};

struct Location {
  uint32_t sim;
  uint32_t ril;
};
// No driver number here is 0, which lets RilLocation return 0 for a location that is not in the
// table.
constexpr Location kLocations[] = {
    {kSimPbkEmergency, 1}, {kSimPbkFixedDialing, 2}, {kSimPbkLastDialing, 3}, {kSimPbkOwnNumbers, 4}, {kSimPbkSim, 5}};

// The modem's one selected phonebook: a location selected and the request on it go together.
struct Selection {
  std::mutex lock;
  // The last location the driver accepted, in the SIM manager's numbering; 0 until the first
  // selection succeeds. It is atomic because OnRilNotify reads it without the lock, which a
  // phonebook call may hold for its whole wait.
  std::atomic<uint32_t> location{0};
};
Selection& SelectedPhonebook() {
  static Selection selection;
  return selection;
}

uint32_t RilLocation(uint32_t location) {
  for (const Location& l : kLocations) {
    if (l.sim == location) return l.ril;
  }
  return 0;
}

void OnRilResult(uint32_t code, RilHresult id, const void* data, uint32_t size, void* param) {
  auto* s = static_cast<SimManagerSession*>(param);
  std::lock_guard lock(s->lock);
  // Drops an answer that comes after its request timed out, since `pending` is back to 0 by then,
  // and a second answer to the same request. Either would otherwise overwrite data that belongs to
  // another request.
  if (id != s->pending || s->answered) return;
  s->code = code;
  // The bytes are copied because the waiting thread reads them after this callback has returned.
  // Null data gives an empty string whatever the size says.
  s->data.assign(static_cast<const char*>(data), data ? size : 0);
  s->answered = true;
  s->done.notify_all();
}

void OnRilNotify(uint32_t code, const void* data, uint32_t size, void* param) {
  auto* s = static_cast<SimManagerSession*>(param);
  if (!s->callback || size < 4 || !data) return;
  if (code != kRilNotifyPhonebookStored && code != kRilNotifyPhonebookDeleted) return;
  // The client gets two words: the entry index from the notification, then the selected location,
  // which the notification does not supply.
  uint32_t out[2];
  std::memcpy(&out[0], data, 4);
  out[1] = SelectedPhonebook().location;
  // Nothing has been selected through this process yet, so the entry's phonebook cannot be named
  // and the notification is dropped.
  if (out[1] == 0) return;
  s->callback(code == kRilNotifyPhonebookStored ? kSimNotifyEntryStored : kSimNotifyEntryDeleted, out, sizeof out,
              s->param);
}

uint32_t ErrorOf(const SimManagerSession& s) {
  if (s.code == ril::kResultOk) return kSimOk;
  // Stands when the failed answer carries fewer than 4 bytes and so no error code.
  uint32_t error = kSimEFail;
  if (s.data.size() >= 4) std::memcpy(&error, s.data.data(), 4);
  for (const ErrorRow& row : kErrorRows) {
    if (row.ril == error) return row.sim;
  }
  return error;
}

// Sends one request and waits for its result; the answer's data is then in s.data.
template <typename Send>
uint32_t Request(SimManagerSession& s, Send send) {
  // Held from before the send until the wait releases it, so an answer that arrives at once blocks
  // in OnRilResult until `pending` holds its id. The caller must own request_lock, because there
  // is only one answer slot.
  std::unique_lock lock(s.lock);
  s.answered = false;
  s.data.clear();
  // The pending id is set before the result thread can look for it: it takes this lock.
  s.pending = send();
  // A request that was not accepted gets no answer to wait for. A negative result is returned bit
  // for bit, without the error table, and 0 becomes kSimEFail so that it cannot pass for success.
  if (s.pending <= 0) {
    uint32_t error = static_cast<uint32_t>(s.pending);
    s.pending = 0;
    return error == 0 ? kSimEFail : error;
  }
  const bool got = s.done.wait_for(lock, std::chrono::milliseconds(kSimRequestWaitMs), [&] { return s.answered; });
  // From here on a late answer no longer matches, so the caller can read s.data without the lock.
  s.pending = 0;
  return got ? ErrorOf(s) : kSimETimeout;
}

template <typename Record>
bool Take(const std::string& data, Record& record) {
  // A short answer is refused and the record left untouched; extra bytes at the end are ignored.
  // For an array the size is that of the whole array, so uint32_t[5] needs 20 bytes.
  if (data.size() < sizeof record) return false;
  std::memcpy(&record, data.data(), sizeof record);
  return true;
}

// The radio must be on (equipment state 2, full function). The driver selects the SIM phonebook
// itself while the SIM starts: until its phonebook is ready a location selected here could be
// switched under the request, so the SIM is busy until then.
uint32_t PhonebookReady(SimManagerSession& s) {
  if (uint32_t error = Request(s, [&] { return RIL_GetEquipmentState(s.ril); })) return error;
  uint32_t state[5];
  if (!Take(s.data, state)) return kSimEFail;
  if (state[3] != kRilEquipmentFull) return kSimERadioOff;
  return (state[4] & kRilReadyPhonebook) ? kSimOk : kSimEBusy;
}

// The caller holds both request_lock and selected.lock, and keeps them until its own request on
// the location is answered. The readiness check comes first, so with the radio off even an unknown
// location reports kSimERadioOff.
uint32_t Select(SimManagerSession& s, uint32_t location, Selection& selected) {
  if (uint32_t error = PhonebookReady(s)) return error;
  ril::RilPhonebookInfo info;
  info.params = kPbStorage;
  info.storage = RilLocation(location);
  if (info.storage == 0) return kSimEInvalidArg;
  if (uint32_t error = Request(s, [&] { return RIL_SetPhonebookOptions(s.ril, info); })) return error;
  // Set only after the driver accepted the selection, so a failed one leaves the earlier location
  // for notifications.
  selected.location = location;
  return kSimOk;
}

template <size_t N>
size_t Length(const char16_t (&text)[N]) {
  // Gives N when there is no terminator, which is how ToRil recognises an unterminated field.
  return static_cast<size_t>(std::find(text, text + N, u'\0') - text);
}

// The SIM manager's entry as the driver's: "+" first is the international type, not a digit.
uint32_t ToRil(const SimPhonebookEntry& in, uint32_t index, ril::RilPhonebookEntry& out) {
  const size_t n = Length(in.address);
  const size_t text = Length(in.text);
  // An empty address is refused, but an empty text is allowed.
  if (n == 0 || n == std::size(in.address) || text == std::size(in.text)) return kSimEInvalidArg;
  const bool international = in.address[0] == u'+';
  out.params = kPbEntryIndex | kPbEntryAddress | kPbEntryText;
  out.index = index;
  out.address.params = kRilAddressAll;
  out.address.type = international ? kRilAddrInternational : kRilAddrUnknown;
  out.address.plan = 1;
  // "+4912" has n = 5: the type becomes international and only "4912" is copied.
  std::copy(in.address + (international ? 1 : 0), in.address + n, out.address.address);
  std::copy(in.text, in.text + text, out.text);
  return kSimOk;
}

void FromRil(const ril::RilPhonebookEntry& in, SimPhonebookEntry& out) {
  out = SimPhonebookEntry();
  out.params = kSimEntryAll;
  const bool international = in.address.type == kRilAddrInternational;
  out.address_type = international ? kSimAddressInternational : 0;
  out.plan = in.address.plan;
  size_t at = 0;
  if (international) out.address[at++] = u'+';
  // Stops one element short of the end to leave room for the terminator, cutting a longer address.
  // International "4912" comes out as "+4912".
  for (size_t i = 0; i < Length(in.address.address) && at + 1 < std::size(out.address); ++i) {
    out.address[at++] = in.address.address[i];
  }
  std::copy_n(in.text, std::min(Length(in.text), std::size(out.text) - 1), out.text);
}

}  // namespace

uint32_t SimInitialize(uint32_t flags, SIMCALLBACK callback, void* param, HSIM* out) {
  if (!out) return kSimEInvalidArg;
  *out = nullptr;
  auto s = std::make_unique<SimManagerSession>();
  // Both the flag and a callback are needed. Otherwise no notification class is requested and the
  // session's callback stays null, which OnRilNotify checks.
  const bool notify = (flags & kSimInitNotifications) && callback;
  if (notify) {
    s->callback = callback;
    s->param = param;
  }
  HRIL ril = nullptr;
  // The callbacks receive the session's address, so its callback and param are filled in before
  // this call. On failure the unique_ptr frees the session and the caller's handle stays null.
  RilHresult hr = RIL_Initialize(1, OnRilResult, OnRilNotify, notify ? kRilPhonebookClass : 0, s.get(), &ril);
  if (hr < 0 || !ril) return hr < 0 ? static_cast<uint32_t>(hr) : kSimEFail;
  s->ril = ril;
  *out = s.release();
  return kSimOk;
}

uint32_t SimDeinitialize(HSIM sim) {
  if (!sim) return kSimEInvalidArg;
  std::unique_ptr<SimManagerSession> s(sim);
  {
    // Waits for a running request to finish, then lets go at once because the mutex is destroyed
    // with the session. The caller must start no further call on this handle.
    std::lock_guard wait(s->request_lock);
  }
  // Comes before the session is freed at the end of the function, as the driver's callbacks still
  // hold its address.
  RIL_Deinitialize(s->ril);
  return kSimOk;
}

uint32_t SimGetDevCaps(HSIM sim, uint32_t mask, SimCaps* caps) {
  if (!sim || !caps || caps->size < sizeof(SimCaps)) return kSimEInvalidArg;
  std::lock_guard serial(sim->request_lock);
  // Each group sets its bit only once its fields are filled. If the second request fails, the
  // first group's values and bit remain, and a mask with neither bit succeeds with params 0.
  caps->params = 0;
  if (mask & kSimCapsPhonebookEntryLength) {
    if (uint32_t error = Request(*sim, [&] { return RIL_GetDevCaps(sim->ril, kCapsEntryLength); })) return error;
    uint32_t words[4];
    // Word 1 says which lengths are valid; both bits, 0x3 together, must be set before words 2 and
    // 3 are used.
    if (!Take(sim->data, words) || (words[1] & (kCapsMaxAddress | kCapsMaxText)) != (kCapsMaxAddress | kCapsMaxText)) {
      return kSimEFail;
    }
    caps->max_address_length = words[2];
    caps->max_text_length = words[3];
    caps->params |= kSimCapsPhonebookEntryLength;
  }
  if (mask & kSimCapsPhonebookIndex) {
    if (uint32_t error = Request(*sim, [&] { return RIL_GetDevCaps(sim->ril, kCapsIndexRange); })) return error;
    uint32_t range[2];
    if (!Take(sim->data, range)) return kSimEFail;
    caps->min_phonebook_index = range[0];
    caps->max_phonebook_index = range[1];
    // The locations are a fixed set, not part of the driver's answer.
    caps->phonebook_locations = kSimPbkSim | kSimPbkFixedDialing;
    caps->params |= kSimCapsPhonebookIndex;
  }
  return kSimOk;
}

uint32_t SimGetPhonebookStatus(HSIM sim, uint32_t location, uint32_t* used, uint32_t* total) {
  if (!sim || !used || !total) return kSimEInvalidArg;
  std::lock_guard serial(sim->request_lock);
  Selection& selected = SelectedPhonebook();
  // Held over selection and query, so another session in this process cannot switch the phonebook
  // between them and have its counts returned here.
  std::lock_guard turn(selected.lock);
  if (uint32_t error = Select(*sim, location, selected)) return error;
  if (uint32_t error = Request(*sim, [&] { return RIL_GetPhonebookOptions(sim->ril); })) return error;
  ril::RilPhonebookInfo info;
  if (!Take(sim->data, info) || (info.params & (kPbUsed | kPbTotal)) != (kPbUsed | kPbTotal)) return kSimEFail;
  *used = info.used;
  *total = info.total;
  return kSimOk;
}

uint32_t SimReadPhonebookEntry(HSIM sim, uint32_t location, uint32_t index, SimPhonebookEntry* entry) {
  if (!sim || !entry || entry->size < sizeof(SimPhonebookEntry)) return kSimEInvalidArg;
  if (index == 0 || index == kSimIndexFirstFree) return kSimEInvalidIndex;
  std::lock_guard serial(sim->request_lock);
  Selection& selected = SelectedPhonebook();
  std::lock_guard turn(selected.lock);
  if (uint32_t error = Select(*sim, location, selected)) return error;
  if (uint32_t error = Request(*sim, [&] { return RIL_ReadPhonebookEntries(sim->ril, index, index); })) return error;
  // The answer holds the entries of the range; an empty place gives none.
  for (size_t at = 0; at + sizeof(ril::RilPhonebookEntry) <= sim->data.size(); at += sizeof(ril::RilPhonebookEntry)) {
    ril::RilPhonebookEntry e;
    std::memcpy(&e, sim->data.data() + at, sizeof e);
    // Only the entry with the requested index is accepted; if none matches, the location is
    // reported as empty.
    if (e.index != index) continue;
    FromRil(e, *entry);
    return kSimOk;
  }
  return kSimEEmptyLocation;
}

uint32_t SimWritePhonebookEntry(HSIM sim, uint32_t location, uint32_t index, const SimPhonebookEntry* entry) {
  if (!sim || !entry || entry->size < sizeof(SimPhonebookEntry)) return kSimEInvalidArg;
  // Unlike reading and deleting, writing lets kSimIndexFirstFree through and passes it to the
  // driver as the index.
  if (index == 0) return kSimEInvalidIndex;
  ril::RilPhonebookEntry record;
  // Converted before any lock is taken, so an invalid entry fails without waiting or sending a
  // request.
  if (uint32_t error = ToRil(*entry, index, record)) return error;
  std::lock_guard serial(sim->request_lock);
  Selection& selected = SelectedPhonebook();
  std::lock_guard turn(selected.lock);
  if (uint32_t error = Select(*sim, location, selected)) return error;
  return Request(*sim, [&] { return RIL_WritePhonebookEntry(sim->ril, record); });
}

uint32_t SimDeletePhonebookEntry(HSIM sim, uint32_t location, uint32_t index) {
  if (!sim) return kSimEInvalidArg;
  if (index == 0 || index == kSimIndexFirstFree) return kSimEInvalidIndex;
  std::lock_guard serial(sim->request_lock);
  Selection& selected = SelectedPhonebook();
  std::lock_guard turn(selected.lock);
  if (uint32_t error = Select(*sim, location, selected)) return error;
  return Request(*sim, [&] { return RIL_DeletePhonebookEntry(sim->ril, index); });
}

uint32_t SimGetPhoneLockedState(HSIM sim, uint32_t* state) {
  if (!sim || !state) return kSimEInvalidArg;
  std::lock_guard serial(sim->request_lock);
  if (uint32_t error = Request(*sim, [&] { return RIL_GetPhoneLockedState(sim->ril); })) return error;
  return Take(sim->data, *state) ? kSimOk : kSimEFail;
}

uint32_t SimGetSmsStorageStatus(HSIM sim, uint32_t storage, uint32_t* used, uint32_t* total) {
  if (!sim || !used || !total) return kSimEInvalidArg;
  std::lock_guard serial(sim->request_lock);
  if (uint32_t error = Request(*sim, [&] { return RIL_GetMsgServiceOptions(sim->ril); })) return error;
  // {size, params, service, classes, then location, used, total of the read, write and store
  // storages}: the first triplet of the storage asked for.
  uint32_t info[13];
  if (!Take(sim->data, info)) return kSimEFail;
  // The triplets start at words 4, 7 and 10. If word 7 matches, used is word 8 and total word 9; a
  // storage in none of them gives kSimEInvalidArg.
  for (size_t at = 4; at + 2 < std::size(info); at += 3) {
    if (info[at] != storage) continue;
    *used = info[at + 1];
    *total = info[at + 2];
    return kSimOk;
  }
  return kSimEInvalidArg;
}

}  // namespace platform
