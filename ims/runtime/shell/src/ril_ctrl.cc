/*
 * Makes the radio interface's asynchronous commands look synchronous, and uses them to read
 * identities from the ISIM and run AKA authentication. Run issues a command, stores its id under
 * its kind and waits on an event; the link answers through OnResult, which finds the kind by id,
 * lets HandleOk store the data and sets the event. Card data lands in the parameter block of the
 * attached ISIM object, which callers read after the command returns. Authentication has its own
 * event and serial lock, so it need not wait for other commands.
 */
#include "ims/runtime/shell/ril_ctrl.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"

namespace ims::shell {
namespace {

// Copies bytes rather than casting the pointer, because the offset may not be aligned. The value
// is in the machine's byte order, and the caller must have checked that four bytes are there.
uint32_t ReadU32(const uint8_t* data, size_t offset) {
  uint32_t value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

void PutU32(uint8_t* data, size_t offset, uint32_t value) {
  std::memcpy(data + offset, &value, sizeof value);
}

// Copies an identity value, cut to 99 bytes and NUL-terminated.
void StoreIdentity(char (&field)[kIdentitySize], const uint8_t* value, size_t length) {
  const size_t n = std::min(length, kIdentitySize - 1);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, value, n);
}

}  // namespace

RILCtrl::RILCtrl(RilLink& link) : link_(link) {
  initialized_ = link_.Open(this);
  if (initialized_) {
    SIGCORE_LOG("[Sigcore] RILCtrl: RIL Initialized");
  } else {
    SIGCORE_LOG("[Sigcore] RILCtrl: RIL Initialize failed");
  }
  // Both events are manual-reset and start unset. A result that arrives before the wait begins
  // leaves the event set, so the wait returns at once; each command resets it before issuing.
  cmd_event_ = CreateEvent(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(u"RIL"));
  aka_event_ = CreateEvent(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(u"AKA"));
}

RILCtrl::~RILCtrl() {
  // The link is closed before the event handles, because results delivered through it set those
  // events.
  if (initialized_) link_.Close();
  SIGCORE_LOG("[Sigcore] RILCtrl: RIL De-Initialized");
  if (cmd_event_) CloseHandle(cmd_event_);
  if (aka_event_) CloseHandle(aka_event_);
}

// Owner and function change together under the lock, so OnNotify cannot pair one owner with
// another's function.
void RILCtrl::SetNetworkCallback(void* owner, NetworkCallback callback) {
  std::lock_guard guard(callback_lock_);
  network_owner_ = owner;
  network_callback_ = callback;
}

void RILCtrl::SetISIMCallback(void* owner, IsimCallback callback) {
  std::lock_guard guard(callback_lock_);
  isim_owner_ = owner;
  isim_callback_ = callback;
}

// Null detaches the block. HandleOk loads the pointer once per result and copes with null.
void RILCtrl::AttachBlock(ISIM* isim) { isim_.store(isim); }

// Returns a copy made under the lock, since a result may replace the text meanwhile.
std::u16string RILCtrl::GetContextAddress() const {
  std::lock_guard guard(address_lock_);
  return context_address_;
}

// Runs one command from issue to result. The serial lock admits one command at a time per event,
// so the event belongs to a single waiter. S_OK needs both a signalled event and no recorded
// error; an error, a failed wait and a time-out all give E_FAIL and differ only in the log. An id
// of zero or below is not matched by OnResult, so such a command has no result to wake it.
template <typename Issue>
HRESULT RILCtrl::Run(Kind kind, const Texts& texts, Issue issue) {
  const bool aka = kind == kAuth;
  std::lock_guard serial(aka ? aka_serial_ : cmd_serial_);
  HANDLE event = aka ? aka_event_ : cmd_event_;
  {
    // Reset, issue and store the id under the result lock: a fast result finds its id.
    std::lock_guard guard(result_lock_);
    // The error flag and the event still hold the outcome of the previous command, so both are
    // reset before the new one can answer.
    result_error_ = false;
    ResetEvent(event);
    ids_[kind] = issue();
  }
  SIGCORE_LOG("%s", texts.waiting);
  // The wait runs without the result lock, because OnResult needs that lock to deliver the answer.
  const DWORD wait = WaitForSingleObject(event, kWaitMs);
  const bool error = result_error_.load();
  {
    // A result that comes after its command ended must not wake a later command.
    std::lock_guard guard(result_lock_);
    ids_[kind] = 0;
  }
  if (wait == WAIT_OBJECT_0) {
    if (!error) return S_OK;
    SIGCORE_LOG("%s", texts.error);
    return E_FAIL;
  }
  // Commands without their own wait-failure text log a failed wait as a time-out.
  if (wait == WAIT_FAILED && texts.wait_failed) {
    SIGCORE_LOG("%s", texts.wait_failed);
    return E_FAIL;
  }
  SIGCORE_LOG("%s", texts.timeout);
  return E_FAIL;
}

HRESULT RILCtrl::QueryISIM(const void* record, uint32_t size) {
  static constexpr Texts texts{"[Sigcore] RILCtrl: QueryISIM(): Waiting for QueryISIM...",
                               "Sigcore] RILCtrl: QueryISIM(): QueryISIM command timeout",
                               "[Sigcore] RILCtrl: QueryISIM(): ISIM not supported", nullptr};
  // The lambda may capture by reference because Run calls it before returning.
  return Run(kQueryIsim, texts, [&] { return link_.DevSpecific(record, size); });
}

// Here n counts from 1, and it selects both the kind and the log texts: n = 2 gives kEfSize2 and
// texts[1]. This needs the three kinds to have consecutive values. The size itself is stored by
// HandleOk.
HRESULT RILCtrl::ISIMEFSize(int n, const void* record, uint32_t size) {
  static constexpr Texts texts[3] = {
      {"[Sigcore] RILCtrl: ISIMEFSize1(): Waiting for ISIMEFSize1...",
       "[Sigcore] RILCtrl: ISIMEFSize1(): ISIMEFSize1 command timeout",
       "[Sigcore] RILCtrl: ISIMEFSize1(): read EFSize 1 error", nullptr},
      {"[Sigcore] RILCtrl: ISIMEFSize2(): Waiting for ISIMEFSize2...",
       "[Sigcore] RILCtrl: ISIMEFSize2(): ISIMEFSize2 command timeout",
       "[Sigcore] RILCtrl: ISIMEFSize2(): EF size 2 error", nullptr},
      {"[Sigcore] RILCtrl: ISIMEFSize3(): Waiting for ISIMEFSize3...",
       "[Sigcore] RILCtrl: ISIMEFSize3(): ISIMEFSize3 command timeout",
       "[Sigcore] RILCtrl: ISIMEFSize3(): EF Size 3 error", nullptr}};
  if (n < 1 || n > 3) return E_FAIL;
  return Run(static_cast<Kind>(kEfSize1 + n - 1), texts[n - 1],
             [&] { return link_.DevSpecific(record, size); });
}

// Here n counts from 0, unlike in ISIMEFSize, so n = 2 gives kEf2 and texts[2]. The value read
// goes into the attached ISIM's block and is not returned.
HRESULT RILCtrl::ISIMEF(int n, const void* record, uint32_t size) {
  static constexpr Texts texts[3] = {
      {"[Sigcore] RILCtrl: ISIMEF0(): Waiting for ISIMEF0...",
       "[Sigcore] RILCtrl: ISIMEF0(): ISIMEF0 command timeout",
       "[Sigcore] RILCtrl: ISIMEF0(): Read from EF 0 failed", nullptr},
      {"[Sigcore] RILCtrl: ISIMEF1(): Waiting for ISIMEF1",
       "[Sigcore] RILCtrl: ISIMEF1(): ISIMEF1 command timeout",
       "[Sigcore] RILCtrl: ISIMEF1(): Read from EF1 failed", nullptr},
      {"[Sigcore] RILCtrl: ISIMEF2(): Waiting for ISIMEF2...",
       "[Sigcore] RILCtrl: ISIMEF2(): ISIMEF2 command timeout",
       "[Sigcore] RILCtrl: ISIMEF2(): Read from EF2 failed", nullptr}};
  if (n < 0 || n > 2) return E_FAIL;
  return Run(static_cast<Kind>(kEf0 + n), texts[n],
             [&] { return link_.DevSpecific(record, size); });
}

HRESULT RILCtrl::ISIMAuthentication(const void* record, uint32_t size) {
  static constexpr Texts texts{
      "[Sigcore] RILCtrl: ISIMAuthentication(): Waiting for ISIMAuthentication...",
      "[Sigcore] RILCtrl: ISIMAuthentication(): ISIMAuthentication command timeout",
      "[Sigcore] RILCtrl: ISIMAuthentication(): ISIM authentication error", nullptr};
  if (!record) SIGCORE_LOG("[Sigcore] RILCtrl: ISIMAuthentication(): lpbParams is NULL");
  // A null record is logged but still sent, with its size forced to 0.
  return Run(kAuth, texts, [&] { return link_.DevSpecific(record, record ? size : 0); });
}

HRESULT RILCtrl::SetContextActivate(uint32_t context_id, bool activate) {
  static constexpr Texts texts{
      "[Sigcore] RILCtrl: SetContextActivate(): Waiting for SetContextActivate...",
      "[Sigcore] RILCtrl: SetContextActivate(): SetContextActivate command timeout",
      "[Sigcore] RILCtrl: SetContextActivate(): Set context activate failed", nullptr};
  return Run(kSetActivate, texts,
             [&] { return link_.SetGPRSContextActivated(context_id, activate); });
}

// On success the address is ready for GetContextAddress. S_OK does not promise a non-empty
// address, since a short record is stored as an empty one.
HRESULT RILCtrl::GetContextInfo() {
  static constexpr Texts texts{
      "[Sigcore] RILCtrl: GetContextInfo(): Waiting for GetContextInfo...",
      "[Sigcore] RILCtrl: GetContextInfo(): GetContextInfo command timeout",
      "[Sigcore] RILCtrl: GetContextInfo(): Get context info failed",
      "[Sigcore] RILCtrl: GetContextInfo(): GetContextInfo wait failed"};
  return Run(kContextList, texts, [&] { return link_.GetGPRSContextList(); });
}

// Succeeds only if the returned record marks its context as activated; HandleOk turns an inactive
// or short record into an error.
HRESULT RILCtrl::GetGPRSActivatedList() {
  static constexpr Texts texts{
      "[Sigcore] RILCtrl: GetGPRSActivatedList(): Waiting for GetGPRSActivatedList...",
      "[Sigcore] RILCtrl: GetGPRSActivatedList(): GetGPRSActivatedList command timeout",
      "[Sigcore] RILCtrl: GetGPRSActivatedList(): Context not activated",
      "[Sigcore] RILCtrl: GetGPRSActivatedList(): GetGPRSActivatedList wait failed"};
  return Run(kActivatedList, texts, [&] { return link_.GetGPRSContextActivatedList(); });
}

// Follows the same reset, issue and wait steps as Run but ignores how the wait ended. On an error
// or time-out the answer comes from the last equipment state received.
bool RILCtrl::IsFlightOffMode() {
  {
    std::lock_guard serial(cmd_serial_);
    {
      std::lock_guard guard(result_lock_);
      result_error_ = false;
      ResetEvent(cmd_event_);
      ids_[kEquipment] = link_.GetEquipmentState();
    }
    WaitForSingleObject(cmd_event_, kWaitMs);
    std::lock_guard guard(result_lock_);
    ids_[kEquipment] = 0;
  }
  SIGCORE_LOG("[Sigcore] IsFlightOffMode() %d", static_cast<int>(equipment_state_.load()));
  return equipment_state_.load() == kRilEquipmentMinimum;
}

// Byte 29 of the answer gives the file's structure. For 0 the size is the big-endian pair at bytes
// 18 and 19, so 0x01 0x2C gives 300; for 1 it is the single byte 30, the record length. Short
// answers and other structures give 0, which GetISIMInformation takes as nothing to read.
uint32_t RILCtrl::GetEFSize(const uint8_t* answer, uint32_t size) {
  if (!answer || size < 31) return 0;
  uint32_t ef = 0;
  const uint8_t structure = answer[29];
  if (structure == 0) ef = (static_cast<uint32_t>(answer[18]) << 8) | answer[19];
  if (structure == 1) ef = answer[30];
  SIGCORE_LOG("[Sigcore] RILCtrl: GetEFSize(): Size of EF: %d", static_cast<int>(ef));
  return ef;
}

void RILCtrl::OnResult(uint32_t code, int32_t command_id, const void* data, uint32_t size) {
  // Run holds this lock while it issues a command and stores the id, so a result that arrives very
  // early waits here until the id can be found.
  std::lock_guard guard(result_lock_);
  SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback() BEGIN");
  // With the size forced to 0, the length checks in HandleOk also cover missing data.
  if (!data) size = 0;
  int kind = kKinds;
  // Idle slots hold 0, so an id of 0 must not be looked up: it would match a kind that has no
  // command running. An unmatched result is logged and dropped.
  if (command_id > 0) {
    for (int k = 0; k < kKinds; ++k) {
      if (ids_[k] == command_id) {
        kind = k;
        break;
      }
    }
  }
  if (kind != kKinds) {
    if (code == kRilResultOk) {
      HandleOk(static_cast<Kind>(kind), static_cast<const uint8_t*>(data), size);
    } else {
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): RIL_RESULT_ERROR");
      // Set before the event, so that the woken thread already sees the error.
      result_error_ = true;
      if (kind == kAuth) {
        SetEvent(aka_event_);
      } else {
        // A failed query also drops the address of the previous one; otherwise GetContextAddress
        // would go on returning it.
        if (kind == kContextList) {
          {
            std::lock_guard address(address_lock_);
            context_address_.clear();
          }
          context_id_ = 0;
          SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): ERROR: Context IP Address: %s",
                      "");
          SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): ERROR: QueryContext done");
        }
        SetEvent(cmd_event_);
      }
    }
  }
  SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback() END");
}

// Runs with the result lock held by OnResult, and stores its data before setting the event, so the
// woken caller finds it in place. Some kinds return without setting the event when the answer
// holds nothing usable, and the caller then waits for its time-out.
void RILCtrl::HandleOk(Kind kind, const uint8_t* data, uint32_t size) {
  ISIM* isim = isim_.load();
  switch (kind) {
    case kContextList: {
      std::u16string address;
      uint32_t id = 0;
      if (size >= offsetof(RilGprsContextRecord, address)) {
        id = ReadU32(data, offsetof(RilGprsContextRecord, context_id));
        // Reads no more characters than the answer carries and no more than the record's array
        // holds. With 20 bytes after the address offset, at most 10 are read, fewer if a NUL comes
        // first.
        const size_t room = std::min<size_t>((size - offsetof(RilGprsContextRecord, address)) / 2,
                                             std::size(RilGprsContextRecord{}.address));
        for (size_t i = 0; i < room; ++i) {
          char16_t c;
          std::memcpy(&c, data + offsetof(RilGprsContextRecord, address) + 2 * i, 2);
          if (c == 0) break;
          address.push_back(c);
        }
      }
      {
        // The address lock is taken inside the result lock, here and in OnResult. Code that takes
        // both must keep this order to avoid a deadlock.
        std::lock_guard guard(address_lock_);
        context_address_ = address;
      }
      context_id_ = id;
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): Context IP Address: %s",
                  Narrow(address).c_str());
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): QueryContext done");
      SetEvent(cmd_event_);
      return;
    }
    case kEquipment:
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): Retrieve equipment state");
      // A short record leaves the former state in place but still wakes the caller.
      if (size >= offsetof(RilEquipmentStateRecord, equipment_state) + 4) {
        equipment_state_ = ReadU32(data, offsetof(RilEquipmentStateRecord, equipment_state));
      }
      SetEvent(cmd_event_);
      return;
    case kSetActivate:
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): SetContextActivate done");
      SetEvent(cmd_event_);
      return;
    case kActivatedList:
      // Only the first record is examined. The command itself succeeded, so the error flag is what
      // tells the caller that the context is not active.
      if (size < sizeof(RilGprsActivatedRecord) ||
          ReadU32(data, offsetof(RilGprsActivatedRecord, activated)) == 0) {
        result_error_ = true;
      }
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): GetGPRSActivated Done");
      SetEvent(cmd_event_);
      return;
    case kAuth: {
      if (size > 0 && isim) {
        // Works on a copy of the whole block and writes it back, so fields this answer does not
        // touch keep their values.
        IsimBlock block = isim->GetParameters();
        if (size >= 9) {
          SIGCORE_LOG("[Sigcore] RILCtrl - AKA Auth return %02X", data[8]);
        }
        // The tag's value is taken only when the answer holds all of it.
        const size_t length = size >= 10 ? data[9] : 0;
        // Byte 8 is the tag, byte 9 the length, and the value starts at byte 10. A length of 8
        // therefore needs at least 18 bytes.
        const bool whole = size >= 10 && 10 + length <= size;
        if (whole && data[8] == 0xDB) {
          SIGCORE_LOG("[Sigcore] RILCtrl - First byte contains 0XDB, should return AKA success");
          std::memcpy(block.res, data + 10, length);
          block.resLength = static_cast<uint8_t>(length);
          block.akaResult = kAkaSucceeded;
        } else if (whole && data[8] == 0xDC) {
          SIGCORE_LOG("[Sigcore] RILCtrl - First byte contains 0XDC, SQN mismatch");
          std::memcpy(block.auts, data + 10, length);
          block.autsLength = static_cast<uint8_t>(length);
          block.akaResult |= kAkaSyncFailure;
        }
        // With another tag or a cut answer the block goes back unchanged. RunAKAProcedure cleared
        // the result beforehand, so it then reports an authentication failure.
        isim->SetParameters(block);
      } else {
        SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): Authentication data received as NULL");
      }
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMAuthentication done");
      // Set even when no data came, so the command returns S_OK. Whether the card accepted the
      // challenge shows only in akaResult.
      SetEvent(aka_event_);
      return;
    }
    case kQueryIsim:
      // A zero word (no ISIM) sets nothing: the caller runs into its time-out.
      if (size >= 4 && ReadU32(data, 0) != 0) {
        if (isim) {
          IsimBlock block = isim->GetParameters();
          block.isimPresent = 1;
          isim->SetParameters(block);
        }
        SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): QueryISIM done");
        SetEvent(cmd_event_);
      }
      return;
    case kEfSize1:
    case kEfSize2:
    case kEfSize3: {
      if (size == 0) return;
      static constexpr const char* done[3] = {
          "[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEFSIZE1 done",
          "[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEFSIZE2 done",
          "[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEFSize3 done"};
      // Turns the kind into a slot from 0 to 2, the same numbering ISIMEF uses, so the size in
      // slot k belongs to file k.
      const int n = kind - kEfSize1;
      ef_size_[n] = GetEFSize(data, size);
      SIGCORE_LOG("%s", done[n]);
      SetEvent(cmd_event_);
      return;
    }
    case kEf0:
    case kEf1:
    case kEf2: {
      if (size == 0) return;
      const int n = kind - kEf0;
      // Starts from zeros so that the code below can fill the block even without an ISIM attached;
      // the result is then discarded.
      IsimBlock block{};
      if (isim) block = isim->GetParameters();
      // The value must carry tag 0x80 at byte 16 and its length at byte 17, and must fit in the
      // answer from byte 18 on. A length of 20 needs 38 bytes.
      if (size >= 18 && data[16] == 0x80 && 18u + data[17] <= size) {
        const size_t length = data[17];
        // An empty identity is an error to the caller, yet the empty text is still stored in the
        // block.
        if (length == 0) result_error_ = true;
        char field[kIdentitySize];
        StoreIdentity(field, data + 18, length);
        SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEF%d: %s", n, field);
        if (n == 0) std::memcpy(block.privateId, field, sizeof field);
        if (n == 1) std::memcpy(block.homeDomain, field, sizeof field);
        // One public identity is kept, in the first slot, so the count is set to 1 rather than
        // increased.
        if (n == 2) {
          std::memcpy(block.publicIds[0], field, sizeof field);
          block.publicIdCount = 1;
        }
      } else {
        result_error_ = true;
      }
      if (isim) isim->SetParameters(block);
      SIGCORE_LOG("[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEF%d done", n);
      SetEvent(cmd_event_);
      return;
    }
    case kKinds:
      return;
  }
}

// Copies the owner and functions under the lock and calls after releasing it, so a callback may
// register or unregister without deadlocking. Codes other than the three tested here are ignored.
void RILCtrl::OnNotify(uint32_t code, const void* data, uint32_t size) {
  void* owner = nullptr;
  NetworkCallback network = nullptr;
  IsimCallback isim = nullptr;
  {
    std::lock_guard guard(callback_lock_);
    owner = code == kRilNotifyPcscfAddress ? isim_owner_ : network_owner_;
    network = network_callback_;
    isim = isim_callback_;
  }
  if (code == kRilNotifyRegStatusChanged || code == kRilNotifySystemChanged) {
    if (network) network(owner, code, data, size);
  } else if (code == kRilNotifyPcscfAddress) {
    SIGCORE_LOG("[Sigcore] RILCtrl: RIL_NotifyCallback(): PCSCF notification, call ISIM");
    if (isim) isim(owner, code, data, size);
  }
}

// ---- ISIM -----------------------------------------------------------------------------------

ISIM::ISIM(RILCtrl& ril) : ril_(ril) {
  // The block is attached before the callback is set. RILCtrl keeps only a raw pointer to this
  // object, so the destructor has to withdraw both, and RILCtrl must still be alive then.
  ril_.AttachBlock(this);
  ril_.SetISIMCallback(this, &ISIM::RILCallback);
}

ISIM::~ISIM() {
  ril_.SetISIMCallback(nullptr, nullptr);
  ril_.AttachBlock(nullptr);
}

IsimBlock ISIM::GetParameters() const {
  std::lock_guard guard(lock_);
  return block_;
}

// Replaces the whole block. A caller that means to change one field must start from GetParameters,
// or it wipes the rest.
void ISIM::SetParameters(const IsimBlock& block) {
  std::lock_guard guard(lock_);
  block_ = block;
}

void ISIM::RILCallback(void* owner, uint32_t code, const void* data, uint32_t size) {
  auto* self = static_cast<ISIM*>(owner);
  if (!self || code != kRilNotifyPcscfAddress) return;
  std::lock_guard guard(self->lock_);
  // Cleared first, so a shorter list leaves no tail of the old one. Null data leaves the buffer
  // all zero, and data longer than the buffer is cut.
  std::memset(self->pcscf_, 0, sizeof self->pcscf_);
  if (data) std::memcpy(self->pcscf_, data, std::min<size_t>(size, sizeof self->pcscf_));
  SIGCORE_LOG("[Sigcore] ISIM: RILCallback(): RIL_NOTIFY_PCSCF_ADDRESS");
}

// Lays out eight 32-bit words from the start of the record and zeroes what follows. The file
// identifier sits at byte 12 and p3, which carries the length to read, at byte 24.
void BuildIsimAccessRecord(uint8_t (&record)[kIsimAccessRecordSize], uint32_t instruction,
                           uint32_t file, uint32_t p1, uint32_t p2, uint32_t p3) {
  std::memset(record, 0, sizeof record);
  const uint32_t words[8] = {kDevIsimAccess, 0xF, instruction, file, p1, p2, p3, 0};
  for (size_t i = 0; i < 8; ++i) PutU32(record, 4 * i, words[i]);
}

// Joins both values, each behind a length byte, and writes them as hex text. For 16-byte rand and
// autn that is 34 bytes, so the word at offset 4 holds 68 and the text starts at offset 8 with
// "10", the first length. Returns false, leaving the record unfilled, when the challenge is too
// long.
bool BuildAkaRecord(uint8_t (&record)[kAkaRecordSize], const AkaChallenge& challenge) {
  const size_t rand_length = std::min<size_t>(challenge.rand.length, sizeof challenge.rand.data);
  const size_t autn_length = std::min<size_t>(challenge.autn.length, sizeof challenge.autn.data);
  const size_t bytes = 2 + rand_length + autn_length;
  // Checked before anything is copied, because raw has room for exactly this many bytes.
  if (bytes > kAkaMaxChallengeBytes) return false;
  uint8_t raw[kAkaMaxChallengeBytes];
  size_t at = 0;
  raw[at++] = static_cast<uint8_t>(rand_length);
  std::memcpy(raw + at, challenge.rand.data, rand_length);
  at += rand_length;
  raw[at++] = static_cast<uint8_t>(autn_length);
  std::memcpy(raw + at, challenge.autn.data, autn_length);
  at += autn_length;
  std::memset(record, 0, sizeof record);
  PutU32(record, 0, kDevAkaAuthenticate);
  PutU32(record, 4, static_cast<uint32_t>(2 * at));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < at; ++i) {
    // Each byte becomes two characters, high half first: 0xA5 is written as "A5".
    record[8 + 2 * i] = static_cast<uint8_t>(kHex[raw[i] >> 4]);
    record[9 + 2 * i] = static_cast<uint8_t>(kHex[raw[i] & 0xF]);
  }
  return true;
}

// Apart from a null response, the return value is S_OK whatever the card said; the caller must
// look at the status field for the outcome.
HRESULT ISIM::RunAKAProcedure(const AkaChallenge& challenge, AkaResponse* response) {
  if (!response) return E_FAIL;
  uint8_t record[kAkaRecordSize];
  const bool fits = BuildAkaRecord(record, challenge);
  {
    std::lock_guard guard(lock_);
    // Clears the previous outcome, or a command that times out would report the last challenge's
    // answer. The lock is released before sending, because the result handler needs it to store
    // the new answer.
    block_.akaResult = 0;
    std::memset(block_.res, 0, sizeof block_.res);
    std::memset(block_.auts, 0, sizeof block_.auts);
    block_.resLength = 0;
    block_.autsLength = 0;
  }
  // A challenge too long for the record is not sent: the card cannot be asked, which the
  // client sees as an authentication that did not succeed.
  if (fits) ril_.ISIMAuthentication(record, sizeof record);
  // The command's return value is not needed: if it failed, timed out or was not sent, akaResult
  // is still 0 and the last branch applies.
  const IsimBlock block = GetParameters();
  std::memset(response, 0, sizeof *response);
  // Success is tested first and so wins if both bits are set. Lengths are limited to the
  // response's own buffers before copying.
  if (block.akaResult & kAkaSucceeded) {
    response->status = AKA_SUCCESS;
    response->res.length = std::min<uint32_t>(block.resLength, sizeof response->res.data);
    std::memcpy(response->res.data, block.res, response->res.length);
    SIGCORE_LOG("[Sigcore] ISIM: RunAKAProcedure(): AKA_SUCCESS");
  } else if (block.akaResult & kAkaSyncFailure) {
    response->status = AKA_SQNERROR;
    response->auts.length = std::min<uint32_t>(block.autsLength, sizeof response->auts.data);
    std::memcpy(response->auts.data, block.auts, response->auts.length);
    SIGCORE_LOG("[Sigcore] ISIM: RunAKAProcedure(): AKA_SQNERROR");
  } else {
    response->status = AKA_UNAUTHERROR;
    SIGCORE_LOG("[Sigcore] ISIM: RunAKAProcedure(): AKA_UNAUTHERROR");
  }
  return S_OK;
}

// Reads the card in three steps: ask whether an ISIM is present, fetch the sizes of three files,
// then read each file at its size. The identities end up in the attached ISIM's block. The first
// failing command ends the sequence, and values stored by then stay. A simulated ISIM skips
// everything and reports success.
HRESULT GetISIMInformation(RILCtrl* ril) {
  if (SimulateISIM()) return S_OK;
  if (!ril) {
    SIGCORE_LOG("[Sigcore] Platform - GetISIMInformation(): RIL instance init failed");
    return E_FAIL;
  }
  const uint32_t query = kDevIsimQuery;
  if (FAILED(ril->QueryISIM(&query, sizeof query))) {
    SIGCORE_LOG("[Sigcore] Platform - GetISIMInformation(): QueryISIM() failed");
    return E_FAIL;
  }
  uint8_t record[kIsimAccessRecordSize];
  for (int n = 1; n <= 3; ++n) {
    BuildIsimAccessRecord(record, kInsGetResponse, static_cast<uint32_t>(n), 0, 0, 15);
    if (FAILED(ril->ISIMEFSize(n, record, sizeof record))) {
      SIGCORE_LOG("[Sigcore] Platform - GetISIMInformation(): ISIMEFSize%d() failed", n);
      return E_FAIL;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const uint32_t size = ril->EFSize(k);
    // No size means there is nothing to read. The file is skipped without an error, and its field
    // in the block keeps its earlier value.
    if (size == 0) continue;
    if (k < 2) {
      BuildIsimAccessRecord(record, kInsReadBinary, k == 0 ? kIsimFileImpi : kIsimFileDomain, 0,
                            0, size);
    } else {
      // The third file is read by record rather than as one run of bytes, so only its first record
      // is fetched and the size is the record length.
      BuildIsimAccessRecord(record, kInsReadRecord, kIsimFileImpu, 1, 4, size);
    }
    if (FAILED(ril->ISIMEF(k, record, sizeof record))) {
      SIGCORE_LOG("[Sigcore] Platform - GetISIMInformation(): ISIMEF%d() failed", k);
      return E_FAIL;
    }
  }
  return S_OK;
}

}  // namespace ims::shell
