/*
 * Turns connect and release requests into RIL commands and keeps one up or down state for the
 * packet-data context. A caller issues a command and blocks in Await, while OnResult files the
 * answer under the command's id and signals the event. Notifications take another path: OnNotify
 * either ends the connection or asks for the activated contexts, and OnResult judges that list.
 * Changes of up_ go through SetUp, which posts them to the registered windows. connect_mutex_ is
 * taken before mutex_ and held across waits; mutex_ must be free during them, because the
 * callbacks need it.
 */
#include "platform/connmgr/connmgr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril_codes.h"

namespace platform::connmgr {
namespace {

using ril::kNotifyCallStateChanged;
using ril::kNotifyDisconnect;
using ril::kNotifyGprsDisconnect;
using ril::kResultOk;
constexpr uint32_t kNotifyCallClass = 0x00010000;
// The error the driver gives for "+CME ERROR: 149" (PDP authentication failure).
constexpr uint32_t kErrPdpAuthentication = 0x81000E6A;
// OnResult reads the words at offsets 8 and 12 of a record, so it needs all 16 bytes to be
// present.
constexpr size_t kActivatedRecordSize = 16;

// Folds only A to Z, without regard to locale. EntryGuid hashes the result, so a change here would
// change the GUIDs of existing entries.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The names of the entries, in the order the registry keeps them.
std::vector<std::u16string> EntryNames() {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kEntriesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Reset on each pass, because the call replaces the buffer's capacity with the length of the
    // name it returned.
    DWORD chars = 256;
    if (RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

// The dotted address in a text of UTF-16 units ("10.2.3.4", quotes allowed), network order.
uint32_t DottedAddress(const std::string& data) {
  std::string text;
  for (size_t at = 0; at + 2 <= data.size(); at += 2) {
    // Units are put together low byte first. The casts to uint8_t keep a byte of 0x80 or more from
    // being sign-extended into the high half.
    const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
    if (c == 0) break;
    if (c == u'"') continue;
    if (c >= 0x80 || text.size() >= 15) return 0;
    text.push_back(static_cast<char>(c));
  }
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ? address.s_addr : 0;
}

// Rounds up to a multiple of 8: 18 becomes 25 and then 24, while 24 stays 24.
size_t Aligned(size_t n) { return (n + 7) & ~size_t{7}; }

uint32_t Word(const std::string& data, size_t offset) {
  uint32_t v = 0;
  // Data too short for the word reads as 0, so callers need no length check: 12 bytes hold the
  // word at offset 8, but offset 12 gives 0. The copy also allows unaligned offsets.
  if (offset + 4 <= data.size()) std::memcpy(&v, data.data() + offset, 4);
  return v;
}

}  // namespace

std::u16string EntryKey(std::u16string_view name) { return std::u16string(kEntriesKey) + u"\\" + std::u16string(name); }

Guid EntryGuid(std::u16string_view name) {
  // FNV-1a over the lowered name, laid out as a version-8 (name-derived) GUID.
  uint64_t h = 0xCBF29CE484222325ull;
  for (char16_t c : name) {
    const char16_t l = Lower(c);
    // Each unit goes in low byte first, which keeps the GUID independent of the host's byte order.
    for (uint8_t byte : {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8)}) {
      h ^= byte;
      h *= 0x100000001B3ull;
    }
  }
  Guid g{};
  g.data1 = static_cast<uint32_t>(h >> 32);
  g.data2 = static_cast<uint16_t>(h >> 16);
  // The top four bits hold the version, 8, so only 12 bits of the hash fit here.
  g.data3 = static_cast<uint16_t>(0x8000 | (h & 0x0FFF));
  // The first three fields draw on the 64-bit hash directly; a multiplication mixes it again to
  // fill the last eight bytes.
  const uint64_t m = h * 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(m >> (8 * i));
  // The top two bits become binary 10, the RFC variant: 0xFF turns into 0xBF.
  g.data4[0] = static_cast<uint8_t>(0x80 | (g.data4[0] & 0x3F));
  return g;
}

ConnectionManager::ConnectionManager(uint32_t ril_index) : ril_index_(ril_index) {
  // An auto-reset event, initially unset. Several results may merge into one signal, so Await
  // searches results_ after each wake and does not count signals.
  result_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  message_ = RegisterWindowMessage(kStatusMessageName);
}

ConnectionManager::~ConnectionManager() {
  HRIL ril = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The handle is taken out under the lock but closed outside it, so a callback still running
    // can get mutex_. The event is closed last because OnResult signals it.
    std::swap(ril, ril_);
  }
  if (ril) RIL_Deinitialize(ril);
  if (result_event_) CloseHandle(result_event_);
}

bool ConnectionManager::RegisterForStatusChangeNotification(bool enable, HWND window) {
  if (!window) return false;
  std::lock_guard lock(mutex_);
  const auto it = std::find(windows_.begin(), windows_.end(), window);
  // A window is kept once however often it registers, so it gets one message per change. Removing
  // an unknown window also succeeds.
  if (enable && it == windows_.end()) windows_.push_back(window);
  if (!enable && it != windows_.end()) windows_.erase(it);
  return true;
}

bool ConnectionManager::MapConnectionGuid(const std::u16string& name, Guid* guid) {
  HKEY key = nullptr;
  // The key is opened only to prove that the entry exists. An empty name is refused first, since
  // its path would lead to the parent key and not to an entry.
  if (name.empty() || RegOpenKeyEx(HKEY_LOCAL_MACHINE, EntryKey(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  if (guid) *guid = EntryGuid(name);
  return true;
}

std::optional<std::u16string> ConnectionManager::EntryFor(const Guid& guid) {
  const std::vector<std::u16string> names = EntryNames();
  if (names.empty()) return std::nullopt;
  if (guid == kInternetDestination) return names.front();
  // The hash cannot be turned back into a name, so each entry's GUID is computed and compared.
  for (const std::u16string& name : names) {
    if (EntryGuid(name) == guid) return name;
  }
  return std::nullopt;
}

void ConnectionManager::OnResult(uint32_t code, RilHresult id, const void* data, uint32_t size, void* param) {
  auto* self = static_cast<ConnectionManager*>(param);
  std::string bytes = data ? std::string(static_cast<const char*>(data), size) : std::string();
  bool context_answer = false;
  bool stale = false;
  {
    std::lock_guard lock(self->mutex_);
    // The answer to a context query has no waiter in Await, so it is handled here and kept out of
    // results_. Clearing the id first lets QueryContexts send a new query.
    if (id == self->context_query_) {
      self->context_query_ = 0;
      context_answer = true;
      stale = std::exchange(self->context_changed_, false);
    } else {
      self->results_[id] = {code, std::move(bytes)};
    }
  }
  if (!context_answer) {
    SetEvent(self->result_event_);
    return;
  }
  // The connection is down unless the list still shows our context active.
  bool active = code != kResultOk;
  for (size_t at = 0; code == kResultOk && at + kActivatedRecordSize <= bytes.size(); at += kActivatedRecordSize) {
    if (Word(bytes, at + 8) == kContextId && Word(bytes, at + 12) != 0) active = true;
  }
  if (!active) {
    self->SetUp(false);
  } else if (stale) {
    // A call changed while the list was on its way: the answer may predate it.
    self->QueryContexts();
  }
}

void ConnectionManager::QueryContexts() {
  std::lock_guard lock(mutex_);
  if (!up_ || !ril_) return;
  // One query is in flight at a time. A change that arrives meanwhile only sets the flag, and
  // OnResult asks again if the context still looks active.
  if (context_query_) {
    context_changed_ = true;
    return;
  }
  // The lock is held across the call so that an answer arriving on another thread cannot be
  // compared with context_query_ before the id is stored. A failed call leaves 0, and the next
  // notification can try again.
  const RilHresult id = RIL_GetGPRSContextActivatedList(ril_);
  if (id > 0) context_query_ = id;
}

void ConnectionManager::OnNotify(uint32_t code, const void* data, uint32_t size, void* param) {
  auto* self = static_cast<ConnectionManager*>(param);
  if (code != kNotifyDisconnect && code != kNotifyGprsDisconnect && code != kNotifyCallStateChanged) return;
  const std::string bytes = data ? std::string(static_cast<const char*>(data), size) : std::string();
  // A network detach, or the deactivation of our context, ends the connection; any other call's
  // end or change is checked against the activated list (a voice call may end while data stays
  // up). The driver reports a carrier lost in data mode only as a change of call state when the
  // modem's NO CARRIER went out with the connection's data.
  if (code == kNotifyGprsDisconnect && (Word(bytes, 4) == 2 || Word(bytes, 8) == kContextId)) {
    self->SetUp(false);
    return;
  }
  self->QueryContexts();
}

std::optional<ConnectionManager::Outcome> ConnectionManager::Await(RilHresult id, uint64_t deadline_ms) {
  // A command that was not queued is reported as a failed outcome carrying the error value itself,
  // so callers can tell it from a timeout, which returns nothing.
  if (id <= 0) return Outcome{3, std::string(reinterpret_cast<const char*>(&id), 4)};
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Results are searched before the clock is read, so one that has already arrived is taken
      // even at the deadline.
      if (auto it = results_.find(id); it != results_.end()) {
        Outcome out = std::move(it->second);
        results_.erase(it);
        return out;
      }
    }
    const uint64_t now = MonotonicMs();
    if (now >= deadline_ms) break;
    // The cap stays one below 0xFFFFFFFF, which would mean an infinite wait.
    WaitForSingleObject(result_event_, static_cast<DWORD>(std::min<uint64_t>(deadline_ms - now, 0xFFFFFFFEu)));
  }
  // The result may still come: it is dropped when it does.
  std::lock_guard lock(mutex_);
  results_.erase(id);
  return std::nullopt;
}

bool ConnectionManager::EstablishConnectionSync(const ConnectionInfo& info, uint32_t timeout_ms, uint64_t* handle,
                                                uint32_t* status) {
  *handle = 0;
  *status = CONNMGR_STATUS_CONNECTIONFAILED;
  std::lock_guard connect(connect_mutex_);
  // One deadline covers all the commands: with 30000 ms, a first command that takes 2000 leaves
  // 28000 for the rest.
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  // A structure that is too small, or one without the destination flag, counts as no entry and
  // fails with CONNECTIONFAILED.
  const std::optional<std::u16string> entry =
      info.cbSize >= sizeof info && (info.dwParams & CONNMGR_PARAM_GUIDDESTNET) ? EntryFor(info.guidDestNet)
                                                                                 : std::nullopt;
  if (!entry) return false;
  {
    std::lock_guard lock(mutex_);
    if (up_) {
      *handle = next_handle_++;
      handles_.insert(*handle);
      *status = CONNMGR_STATUS_CONNECTED;
      return true;
    }
  }
  HRIL ril;
  {
    std::lock_guard lock(mutex_);
    // The port is opened on the first connect that needs it and then kept. After a failure ril_
    // stays null, so the next connect tries again.
    if (!ril_ && RIL_Initialize(ril_index_, &ConnectionManager::OnResult, &ConnectionManager::OnNotify,
                                kNotifyCallClass, this, &ril_) < 0) {
      ril_ = nullptr;
    }
    ril = ril_;
  }
  if (!ril) {
    *status = CONNMGR_STATUS_WAITINGCONNECTION;
    return false;
  }

  RilGprsContext context{};
  context.size = sizeof context;
  context.params = 0x7;  // id, protocol, access point
  context.context_id = kContextId;
  context.protocol = 0x2;  // IP
  const std::u16string apn = reg::ReadString(HKEY_LOCAL_MACHINE, EntryKey(*entry), u"AccessPointName", u"",
                                             std::size(context.access_point) - 1);
  std::copy(apn.begin(), apn.end(), context.access_point);

  // Each step runs only if the one before it succeeded. An empty outcome therefore means that time
  // ran out, and a code other than kResultOk belongs to the step that failed.
  std::optional<Outcome> outcome = Await(RIL_SetGPRSContext(ril, &context), deadline);
  if (outcome && outcome->code == kResultOk) outcome = Await(RIL_SetEquipmentState(ril, ril::kEquipmentStateFull), deadline);
  if (outcome && outcome->code == kResultOk) outcome = Await(RIL_EnterGPRSDataMode(ril, kContextId), deadline);
  if (!outcome) {
    *status = CONNMGR_STATUS_WAITINGCONNECTION;
    return false;
  }
  if (outcome->code != kResultOk) {
    *status = Word(outcome->data, 0) == kErrPdpAuthentication ? CONNMGR_STATUS_AUTHENTICATIONFAILED
                                                               : CONNMGR_STATUS_CONNECTIONFAILED;
    return false;
  }
  // The call is already up, so a missing address does not fail the connect; it is stored as 0 and
  // the detailed status then shows none.
  const uint32_t address = AskAddress(ril, deadline);
  {
    std::lock_guard lock(mutex_);
    *handle = next_handle_++;
    handles_.insert(*handle);
    up_entry_ = *entry;
    address_ = address;
  }
  // Called after the entry and address are stored and the lock is released, because SetUp takes
  // mutex_ itself.
  SetUp(true);
  *status = CONNMGR_STATUS_CONNECTED;
  return true;
}

uint32_t ConnectionManager::AskAddress(HRIL ril, uint64_t deadline_ms) {
  const std::optional<Outcome> outcome = Await(RIL_GetGPRSAddress(ril, kContextId), deadline_ms);
  return outcome && outcome->code == kResultOk ? DottedAddress(outcome->data) : 0;
}

bool ConnectionManager::EnumDestinations(uint32_t index, DestinationInfo* info) {
  if (info == nullptr) return false;
  std::u16string description;
  Guid guid{};
  if (index == 0) {
    description = kInternetDescription;
    guid = kInternetDestination;
  } else {
    const std::vector<std::u16string> names = EntryNames();
    // Index 0 is the Internet destination, so entries start at 1: with two entries, 2 is the last
    // valid index and 3 ends the list.
    if (index > names.size()) return false;
    description = names[index - 1];
    guid = EntryGuid(description);
  }
  *info = {};
  info->guid = guid;
  // Descriptions are cut to 127 units; the structure was zeroed above, so the terminator is
  // already there.
  const size_t n = std::min(description.size(), std::size(info->description) - 1);
  std::copy_n(description.begin(), n, info->description);
  return true;
}

uint32_t ConnectionManager::QueryDetailedStatus(void* buffer, uint32_t* size) {
  if (size == nullptr || reinterpret_cast<uintptr_t>(buffer) % alignof(ConnectionDetailedStatus) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::vector<std::u16string> names = EntryNames();
  std::u16string up_entry;
  uint32_t address = 0;
  {
    // Entry and address are copied under one lock so that they belong to the same connection. An
    // empty name then stands for no connection.
    std::lock_guard lock(mutex_);
    if (up_) {
      up_entry = up_entry_;
      address = address_;
    }
  }
  // Per entry: the record, its description and, for the entry that is up with an address, the
  // address block.
  size_t need = 0;
  for (const std::u16string& name : names) {
    // This sum must match the steps of `at` in the writing loop below. With 64-bit pointers, an
    // entry with an 8-letter name takes 56 + 24 bytes, and 24 more if it has an address.
    need += Aligned(sizeof(ConnectionDetailedStatus)) + Aligned((name.size() + 1) * sizeof(char16_t));
    if (address != 0 && name == up_entry) need += Aligned(sizeof(ConnectionAddresses));
  }
  if (need > 0xFFFFFFFFu) return ERROR_INSUFFICIENT_BUFFER;
  // A null buffer serves as a size query. Nothing is written to a buffer that is too small.
  if (buffer == nullptr || *size < need) {
    *size = static_cast<uint32_t>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* at = static_cast<uint8_t*>(buffer);
  ConnectionDetailedStatus* previous = nullptr;
  for (const std::u16string& name : names) {
    // Value-initialised, so `next` and `addresses` are null unless set below, and the last record
    // ends the list.
    auto* record = new (at) ConnectionDetailedStatus{};
    at += Aligned(sizeof *record);
    record->type = CM_CONNTYPE_CELLULAR;
    record->subtype = CM_CONNSUBTYPE_CELLULAR_GPRS;
    const bool up = !up_entry.empty() && name == up_entry;
    record->status = up ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_DISCONNECTED;
    record->destination = EntryGuid(name);
    auto* text = reinterpret_cast<char16_t*>(at);
    std::copy(name.begin(), name.end(), text);
    text[name.size()] = 0;
    record->description = text;
    at += Aligned((name.size() + 1) * sizeof(char16_t));
    if (up && address != 0) {
      auto* addresses = new (at) ConnectionAddresses{};
      addresses->count = 1;
      addresses->ipv4[0] = address;
      record->addresses = addresses;
      at += Aligned(sizeof *addresses);
    }
    if (previous != nullptr) previous->next = record;
    previous = record;
  }
  *size = static_cast<uint32_t>(need);
  return ERROR_SUCCESS;
}

bool ConnectionManager::ReleaseConnection(uint64_t handle, bool cache) {
  std::lock_guard connect(connect_mutex_);
  HRIL ril = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Handles count up from 1, so a value below next_handle_ was given out at some time: when that
    // is 4, handles 1 to 3 pass and 5 is refused.
    if (handle == 0 || handle >= next_handle_) return false;
    // A handle already released, or cleared when the connection dropped, still succeeds but ends
    // nothing. Only removing the last live handle, without caching, goes on to take the connection
    // down.
    if (!handles_.erase(handle) || !handles_.empty() || cache || !up_) return true;
    ril = ril_;
  }
  // Deactivating the context ends the data call; the driver's disconnect then confirms it.
  if (ril) Await(RIL_SetGPRSContextActivated(ril, kContextId, false), MonotonicMs() + 15000);
  // Runs whatever the command's result was. If a notification has already ended the connection,
  // SetUp finds no change and posts nothing more.
  SetUp(false);
  return true;
}

uint32_t ConnectionManager::Status() {
  std::lock_guard lock(mutex_);
  return up_ ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_DISCONNECTED;
}

void ConnectionManager::SetUp(bool up) {
  {
    std::lock_guard lock(mutex_);
    // Several paths can report the same loss; only the first changes the state, so windows get one
    // message for it.
    if (up_ == up) return;
    up_ = up;
    if (!up) {
      // Handles do not outlive their connection, so an old one cannot later count as a holder of a
      // new connection.
      handles_.clear();
      up_entry_.clear();
      address_ = 0;
    }
  }
  // Outside the lock, since Post locks mutex_ again and a std::mutex cannot be locked twice by one
  // thread.
  Post(up ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_DISCONNECTED);
}

void ConnectionManager::Post(uint32_t status) {
  std::vector<HWND> windows;
  {
    std::lock_guard lock(mutex_);
    // Posting works on a copy, so the lock is not held during the window calls and the list may
    // change meanwhile.
    windows = windows_;
  }
  for (HWND window : windows) PostMessage(window, message_, status, 0);
}

}  // namespace platform::connmgr
