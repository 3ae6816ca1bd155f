#include "wlan/supplicant/api/link.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <utility>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/kgl/exception.h"

namespace {

constexpr uint8_t kEapolPacket = 0;
constexpr uint8_t kEapolKey = 3;
constexpr size_t kEapolHeader = 4;

template <class T>
void Hold(T*& slot, T* object) {
  if (object != nullptr) object->AddRef();
  if (slot != nullptr) slot->Release();
  slot = object;
}

}  // namespace

// ---- supplicant link ------------------------------------------------------------------------

ybrelonSuppLink::ybrelonSuppLink(ybrelonSuppAuthObserver* observer, ybKeyHost* keys)
    : port_(observer), keys_(keys), last_tick_(GetTickCount()) {}

ybrelonSuppLink::~ybrelonSuppLink() { Hold(info_, static_cast<ybrelonSuppNetworkInfo*>(nullptr)); }

void ybrelonSuppLink::Tick() {
  const DWORD now = GetTickCount();
  port_.ElapseTimers(now - last_tick_);
  last_tick_ = now;
}

void ybrelonSuppLink::Initialize() { last_tick_ = GetTickCount(); }

void ybrelonSuppLink::SetNetworkInfo(ybrelonSuppNetworkInfo* info) {
  if (info == nullptr) {
    info = new ybrelonSuppNetworkInfo;
    Hold(info_, info);
    info->Release();
    return;
  }
  Hold(info_, info);
}

void ybrelonSuppLink::PortUp() {
  Tick();
  if (info_ == nullptr) SetNetworkInfo(nullptr);
  keys_.PortUp(*info_);
  port_.SetPortEnabled(true);
}

void ybrelonSuppLink::PortDown() {
  Tick();
  port_.SetPortEnabled(false);
}

void ybrelonSuppLink::Reauthenticate() {
  Tick();
  port_.Reauthenticate();
  port_.Step();
}

void ybrelonSuppLink::Terminate() {
  port_.SetPortEnabled(false);
  port_.ReleaseSession();
}

void ybrelonSuppLink::ReceiveEapol(const uint8_t* frame, size_t length) {
  Tick();
  if (frame == nullptr || length < kEapolHeader) {
    YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "Discarding EAPOL frame of %zu bytes\n", length);
    return;
  }
  const size_t body = static_cast<size_t>(frame[2]) << 8 | frame[3];
  if (kEapolHeader + body > length) {
    YB_TRACE(kTraceError, kTraceFraming, frame, static_cast<uint32_t>(length),
             "Discarding EAPOL frame: body length %zu beyond the %zu bytes received\n", body, length);
    return;
  }
  switch (frame[1]) {
    case kEapolPacket:
      port_.SetEapolVersion(std::min<uint32_t>(2, frame[0]));
      port_.ReceiveEap(frame + kEapolHeader, body);
      port_.Step();
      break;
    case kEapolKey:
      keys_.ReceiveKeyFrame(frame, kEapolHeader + body);
      break;
    default:
      YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "Discarding EAPOL frame of type %u\n", frame[1]);
      break;
  }
}

void ybrelonSuppLink::ReceivePreauthEapol(const uint8_t*, const uint8_t*, size_t length) {
  YB_TRACE(kTraceWarning, kTraceFraming, nullptr, 0,
           "Discarding pre-authentication frame of %zu bytes: no pre-authenticator\n", length);
}

void ybrelonSuppLink::ApplyConstants(const YBSTK_AUTH_SM_CONSTANTS& record) {
  ybPaeConstants c;
  c.auth_period = record.auth_period;
  c.held_period = record.held_period;
  c.start_period = record.start_period;
  c.first_start_delay = record.first_start_delay;
  c.max_start = record.max_start;
  c.open_after_max_start = record.open_after_max_start != 0;
  port_.SetConstants(c);
}

void ybrelonSuppLink::HandAuthenticationFlags(uint32_t flags) {
  authentication_flags_ |= flags;
  keys_.ReceiveAuthenticationFlags(flags);
}

void ybrelonSuppLink::SetPmkidCandidates(const std::vector<ybPmkidCandidate>& candidates) {
  candidates_ = candidates;
  std::vector<supplicant::PreauthCandidateEntry> entries(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::memcpy(entries[i].address, candidates[i].bssid, 6);
    entries[i].flags = candidates[i].preauth;
    entries[i].used = 0;
  }
  keys_.ReceivePmkidCandidates(entries.data(), entries.size());
}

void ybrelonSuppLink::StartCckmReassociation(const uint8_t timestamp[8], const uint8_t address[6]) {
  keys_.StartCckmReassociation(timestamp, address);
}

void ybrelonSuppLink::FlushCachedSecurityAssociations() {
  YB_TRACE(kTraceProgress, kTraceKeys, nullptr, 0, "Flushing cached security associations\n");
  keys_.FlushCachedSecurityAssociations();
}

void ybrelonSuppLink::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) {
  keys_.PrecomputeWpaPsk(passphrase, ssid, ssid_length);
}

uint32_t ybrelonSuppLink::Process() {
  Tick();
  port_.Step();
  uint32_t timeout = kMaxTimeout;
  port_.GetNextTimeout(&timeout);
  return timeout;
}

// ---- link implementation --------------------------------------------------------------------

ybSuppLinkImp::ybSuppLinkImp(bool wide)
    : ybPortRecordOwner({nullptr, 0, static_cast<ybSuppLink*>(this), wide}), wide_(wide), link_(this, this) {
  const ybPaeConstants c = link_.Constants();
  constants_ = {sizeof(YBSTK_AUTH_SM_CONSTANTS), c.auth_period, c.held_period,  c.start_period,
                c.first_start_delay,             c.max_start,   c.open_after_max_start ? 1u : 0u};
}

int32_t ybSuppLinkImp::StoreCallback(YBSTK_CALLBACK callback, uintptr_t context) {
  if (initialised_) return -1;
  SetTarget({callback, context, static_cast<ybSuppLink*>(this), wide_});
  return 0;
}

int32_t ybSuppLinkImp::CopyConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) {
  if (!initialised_ || constants == nullptr) return -1;
  std::memcpy(&constants_, constants, std::min<size_t>(constants->length, sizeof constants_));
  constants_.length = sizeof constants_;
  return 0;
}

int32_t ybSuppLinkImp::CopyOutConstants(YBSTK_AUTH_SM_CONSTANTS** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (!initialised_) return -1;
  auto* copy = static_cast<YBSTK_AUTH_SM_CONSTANTS*>(std::malloc(sizeof constants_));
  if (copy == nullptr) return -1;
  *copy = constants_;
  *out = copy;
  return 0;
}

std::vector<ybPmkidCandidate> ybSuppLinkImp::Candidates(const YBSTK_PMKID_CANDIDATE_LIST* list) {
  std::vector<ybPmkidCandidate> out;
  const size_t count = std::min<size_t>(list->count, ybrelonSuppLink::kMaxCandidates);
  const auto* entries = reinterpret_cast<const uint8_t*>(list) + offsetof(YBSTK_PMKID_CANDIDATE_LIST, candidates);
  for (size_t i = 0; i < count; ++i) {
    YBSTK_PMKID_CANDIDATE entry;
    std::memcpy(&entry, entries + i * sizeof entry, sizeof entry);
    ybPmkidCandidate c{};
    std::memcpy(c.bssid, entry.bssid, 6);
    c.preauth = (entry.flags & 1) != 0 ? 1 : 0;
    out.push_back(c);
  }
  return out;
}

void ybSuppLinkImp::InstallKey(uint32_t suite, uint32_t key_index, const uint8_t* key, size_t length,
                               const uint8_t* peer, uint32_t rsc_low, uint32_t rsc_high) {
  const ybrelonSuppNetworkInfo* info = link_.NetworkInfo();
  ybRaiseKeyRecord(Target(), suite, key_index, key, length, peer != nullptr ? peer : info ? info->bssid : nullptr,
                   rsc_low, rsc_high);
}

void ybSuppLinkImp::ReportLinkError(uint32_t reason) {
  ybCallbackRecord record(Target(), 16, sizeof(YbRecordReason));
  record.Put<uint32_t>(offsetof(YbRecordReason, reason), reason);
  record.Raise();
}

bool ybSuppLinkImp::MatchesNetwork(const YBSTK_AUTHENTICATION_EVENT* event, const ybrelonSuppNetworkInfo* info) const {
  return info != nullptr && std::memcmp(event->bssid, info->bssid, 6) == 0;
}

// ---- synchronous link -----------------------------------------------------------------------

ybSuppLinkSynchronous::~ybSuppLinkSynchronous() { Hold(info_, static_cast<ybrelonSuppNetworkInfo*>(nullptr)); }

int32_t ybSuppLinkSynchronous::Initialize() {
  if (initialised_) return -1;
  initialised_ = true;
  link_.Initialize();
  return 0;
}

int32_t ybSuppLinkSynchronous::SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) {
  if (CopyConstants(constants) != 0) return -1;
  ApplyConstants();
  return 0;
}

#define YB_REFUSE_UNLESS_INITIALISED() \
  do {                                 \
    if (!initialised_) return -1;      \
  } while (0)

int32_t ybSuppLinkSynchronous::SetRoamTimeoutMs(uint32_t ms) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetRoamTimeout(ms);
  return 0;
}

int32_t ybSuppLinkSynchronous::PortDown() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.PortDown();
  return 0;
}

int32_t ybSuppLinkSynchronous::SetNetworkInfo(ybrelonSuppNetworkInfo* info) {
  if (!initialised_ || info == nullptr) return -1;
  Hold(info_, info);
  return 0;
}

int32_t ybSuppLinkSynchronous::SetIdentity(ybrelonSuppIdentity* identity) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetIdentity(identity);
  return 0;
}

int32_t ybSuppLinkSynchronous::SetSessionResumptionTimeout(uint32_t timeout) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetSessionResumptionTimeout(timeout);
  return 0;
}

int32_t ybSuppLinkSynchronous::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) {
  link_.PrecomputeWpaPsk(passphrase, ssid, ssid_length);
  return 0;
}

int32_t ybSuppLinkSynchronous::PortUp() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetNetworkInfo(info_);
  link_.PortUp();
  return 0;
}

int32_t ybSuppLinkSynchronous::Reauthenticate() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.Reauthenticate();
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceiveEapol(const uint8_t* frame, uint32_t length) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.ReceiveEapol(frame, length);
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) {
  YB_REFUSE_UNLESS_INITIALISED();
  if (event != nullptr && MatchesNetwork(event, info_)) link_.HandAuthenticationFlags(event->flags);
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) {
  YB_REFUSE_UNLESS_INITIALISED();
  if (list != nullptr) link_.SetPmkidCandidates(Candidates(list));
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.ReceivePreauthEapol(source, frame, length);
  return 0;
}

int32_t ybSuppLinkSynchronous::CCKM_StartReassociation(const uint8_t* record) {
  if (!initialised_ || record == nullptr) return -1;
  link_.StartCckmReassociation(record, record + 8);
  return 0;
}

int32_t ybSuppLinkSynchronous::FlushCachedSecurityAssociations() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.FlushCachedSecurityAssociations();
  return 0;
}

int32_t ybSuppLinkSynchronous::Terminate() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.Terminate();
  return 0;
}

int32_t ybSuppLinkSynchronous::Process(uint32_t* timeout_ms) {
  if (!initialised_ || timeout_ms == nullptr) return -1;
  *timeout_ms = link_.Process();
  return 0;
}

// ---- frame queue ----------------------------------------------------------------------------

bool ybFrameQueue::Append(const uint8_t* prefix, const uint8_t* frame, size_t length) {
  kglCriticalSectionLock hold(lock_);
  if (used_ == kSize) return false;
  auto& entry = entries_[(oldest_ + used_) % kSize];
  entry.clear();
  if (prefix != nullptr) entry.insert(entry.end(), prefix, prefix + 6);
  if (frame != nullptr) entry.insert(entry.end(), frame, frame + length);
  ++used_;
  return true;
}

bool ybFrameQueue::Take(std::vector<uint8_t>& out) {
  kglCriticalSectionLock hold(lock_);
  if (used_ == 0) return false;
  out.swap(entries_[oldest_]);
  entries_[oldest_].clear();
  oldest_ = (oldest_ + 1) % kSize;
  --used_;
  return true;
}

void ybFrameQueue::Empty() {
  kglCriticalSectionLock hold(lock_);
  for (auto& entry : entries_) std::vector<uint8_t>().swap(entry);
  oldest_ = used_ = 0;
}

size_t ybFrameQueue::Count() {
  kglCriticalSectionLock hold(lock_);
  return used_;
}

// ---- asynchronous link ----------------------------------------------------------------------

ybSuppLinkAsynchronous::ybSuppLinkAsynchronous(bool wide)
    : ybSuppLinkImp(wide), gate_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {
  if (gate_ == nullptr) {
    kglUnavailableResourceException e("failed to create a gate/event");
    kglRaise(e, __LINE__, "ybSuppLinkAsynchronous");
  }
}

ybSuppLinkAsynchronous::~ybSuppLinkAsynchronous() {
  Hold(pending_identity_, static_cast<ybrelonSuppIdentity*>(nullptr));
  Hold(info_, static_cast<ybrelonSuppNetworkInfo*>(nullptr));
  eapol_.Empty();
  preauth_.Empty();
  CloseHandle(gate_);
}

template <class Work>
int32_t ybSuppLinkAsynchronous::Defer(Work&& work, bool signal) {
  {
    kglCriticalSectionLock hold(lock_);
    if (!initialised_) return -1;
    if (!work()) return -1;
  }
  if (signal) Signal();
  return 0;
}

int32_t ybSuppLinkAsynchronous::Initialize() {
  if (initialised_) return -1;
  {
    kglCriticalSectionLock hold(lock_);
    initialised_ = true;
  }
  Signal();
  return 0;
}

int32_t ybSuppLinkAsynchronous::SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) {
  return Defer([&] { return CopyConstants(constants) == 0 && (constants_pending_ = true); });
}

int32_t ybSuppLinkAsynchronous::GetAuthStateMachineConstants(YBSTK_AUTH_SM_CONSTANTS** out) {
  kglCriticalSectionLock hold(lock_);
  return CopyOutConstants(out);
}

int32_t ybSuppLinkAsynchronous::SetRoamTimeoutMs(uint32_t ms) {
  return Defer([&] {
    roam_timeout_ = ms;
    return constants_pending_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::PortDown() {
  return Defer([&] {
    eapol_.Empty();
    port_up_ = false;
    return port_down_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::SetNetworkInfo(ybrelonSuppNetworkInfo* info) {
  return Defer(
      [&] {
        if (info == nullptr) return false;
        Hold(info_, info);
        return true;
      },
      false);
}

int32_t ybSuppLinkAsynchronous::SetIdentity(ybrelonSuppIdentity* identity) {
  return Defer([&] {
    Hold(pending_identity_, identity);
    return identity_pending_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::SetSessionResumptionTimeout(uint32_t timeout) {
  return Defer(
      [&] {
        resumption_timeout_ = timeout;
        return true;
      },
      false);
}

int32_t ybSuppLinkAsynchronous::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) {
  link_.PrecomputeWpaPsk(passphrase, ssid, ssid_length);
  return 0;
}

int32_t ybSuppLinkAsynchronous::PortUp() {
  return Defer([&] {
    eapol_.Empty();
    return port_up_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::Reauthenticate() {
  return Defer([&] { return reauthenticate_ = true; });
}

int32_t ybSuppLinkAsynchronous::ReceiveEapol(const uint8_t* frame, uint32_t length) {
  return Defer([&] {
    if (!eapol_.Append(nullptr, frame, length)) {
      YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "EAPOL queue full: frame of %u bytes dropped\n", length);
    }
    return true;
  });
}

int32_t ybSuppLinkAsynchronous::ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) {
  return Defer([&] {
    if (event != nullptr && MatchesNetwork(event, info_)) authentication_flags_ |= event->flags;
    return true;
  });
}

int32_t ybSuppLinkAsynchronous::ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) {
  return Defer(
      [&] {
        if (list == nullptr) return true;
        // Only the first 16 candidates are ever read: a larger count copies no more.
        const auto* bytes = reinterpret_cast<const uint8_t*>(list);
        const size_t count = std::min<size_t>(list->count, ybrelonSuppLink::kMaxCandidates);
        pending_candidates_.assign(bytes, bytes + offsetof(YBSTK_PMKID_CANDIDATE_LIST, candidates) +
                                              count * sizeof(YBSTK_PMKID_CANDIDATE));
        return true;
      },
      false);
}

int32_t ybSuppLinkAsynchronous::ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) {
  return Defer([&] {
    if (source == nullptr || !preauth_.Append(source, frame, length)) {
      YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "Pre-authentication frame of %u bytes dropped\n", length);
    }
    return true;
  });
}

int32_t ybSuppLinkAsynchronous::CCKM_StartReassociation(const uint8_t* record) {
  return Defer([&] {
    if (record == nullptr) return false;
    std::memcpy(cckm_request_, record, 8);
    std::memcpy(cckm_address_, record + 8, 6);
    return cckm_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::RefreshInterface() {
  return Defer([] { return true; });
}

int32_t ybSuppLinkAsynchronous::FlushCachedSecurityAssociations() {
  return Defer([&] { return flush_ = true; });
}

int32_t ybSuppLinkAsynchronous::Terminate() {
  return Defer([&] { return terminate_ = true; });
}

void ybSuppLinkAsynchronous::AuthenticationStarted() {
  ybPortRecordOwner::AuthenticationStarted();
  kglCriticalSectionLock hold(lock_);
  // Only an identity the host set since the last pass replaces the one in force.
  if (identity_pending_) {
    link_.SetIdentity(pending_identity_);
    Hold(pending_identity_, static_cast<ybrelonSuppIdentity*>(nullptr));
    identity_pending_ = false;
  }
  link_.SetSessionResumptionTimeout(resumption_timeout_);
}

int32_t ybSuppLinkAsynchronous::Thread() {
  AddRef();
  DWORD wait = INFINITE;
  for (;;) {
    WaitForSingleObject(gate_, wait);
    struct Snapshot {
      bool port_down = false, flush = false, port_up = false, reauthenticate = false, identity = false, cckm = false;
      ybrelonSuppNetworkInfo* info = nullptr;
      ybrelonSuppIdentity* identity_object = nullptr;
      uint32_t flags = 0;
      std::vector<uint8_t> candidates;
      uint8_t cckm_request[8] = {}, cckm_address[6] = {};
    } s;
    {
      kglCriticalSectionLock hold(lock_);
      if (terminate_) break;
      if (!initialised_) continue;
      s.port_down = std::exchange(port_down_, false);
      s.flush = std::exchange(flush_, false);
      if (std::exchange(port_up_, false)) {
        s.port_up = true;
        Hold(s.info, info_);
      }
      s.identity = std::exchange(identity_pending_, false);
      s.identity_object = std::exchange(pending_identity_, nullptr);
      s.reauthenticate = std::exchange(reauthenticate_, false);
      if (std::exchange(constants_pending_, false)) {
        ApplyConstants();
        link_.SetRoamTimeout(roam_timeout_);
      }
      link_.SetSessionResumptionTimeout(resumption_timeout_);
      s.flags = std::exchange(authentication_flags_, 0);
      s.candidates.swap(pending_candidates_);
      s.cckm = std::exchange(cckm_, false);
      std::memcpy(s.cckm_request, cckm_request_, 8);
      std::memcpy(s.cckm_address, cckm_address_, 6);
    }
    if (!std::exchange(link_started_, true)) link_.Initialize();
    if (s.port_down) link_.PortDown();
    if (s.flush) link_.FlushCachedSecurityAssociations();
    if (s.identity) link_.SetIdentity(s.identity_object);
    if (s.reauthenticate) link_.Reauthenticate();
    if (s.port_up && s.info != nullptr) {
      link_.SetNetworkInfo(s.info);
      link_.PortUp();
    }
    if (s.flags != 0) link_.HandAuthenticationFlags(s.flags);
    if (s.candidates.size() >= 8) {
      const auto* list = reinterpret_cast<const YBSTK_PMKID_CANDIDATE_LIST*>(s.candidates.data());
      link_.SetPmkidCandidates(Candidates(list));
    }
    if (s.cckm) link_.StartCckmReassociation(s.cckm_request, s.cckm_address);
    std::vector<uint8_t> frame;
    while (eapol_.Take(frame)) link_.ReceiveEapol(frame.data(), frame.size());
    while (preauth_.Take(frame)) {
      if (frame.size() > 6) link_.ReceivePreauthEapol(frame.data(), frame.data() + 6, frame.size() - 6);
    }
    wait = link_.Process();
    Hold(s.info, static_cast<ybrelonSuppNetworkInfo*>(nullptr));
    Hold(s.identity_object, static_cast<ybrelonSuppIdentity*>(nullptr));
  }
  link_.Terminate();
  Release();
  return 0;
}
