/*
 * Turns the port owner's events and questions into callback records that a host handles. A method
 * builds a record with its type and size, puts in the inputs, declares the fields the host may
 * fill, raises it, and only then takes the answers; a false Raise means there is no answer to
 * take. The preauth_ pointer goes into each record and makes Type choose other numbers. The free
 * functions build the shared credential and certificate records for callers that hold a target but
 * no owner, and the members of similar name just add Type, target_ and preauth_.
 */
#include "wlan/supplicant/eap/port_records.h"

#include <cstddef>

#include "wlan/supplicant/api/certs.h"
#include "wlan/supplicant/eap/sim.h"

// With a preauth_ pointer the numbers move: 11 to 14 become 27 to 30, 32 to 39 become 40 to 47,
// and 2, 8 and 15 become 24, 25 and 26. Other types, such as 16, keep their number. Callers pass
// the plain number and must not add the shift themselves.
uint32_t ybPortRecordOwner::Type(uint32_t type) const {
  if (preauth_ == nullptr) return type;
  switch (type) {
    case 2:
      return 24;
    case 8:
      return 25;
    case 15:
      return 26;
    case 11:
    case 12:
    case 13:
    case 14:
      return type + 16;
    default:
      return type >= 32 && type <= 39 ? type + 8 : type;
  }
}

void ybPortRecordOwner::StatusChanged(const ybrelonSuppAuthStatus& status) {
  ybCallbackRecord record(target_, Type(2), sizeof(YbRecordStatus), preauth_);
  // Flags travel as 32-bit 1 or 0, not as C++ bool, so their width in the record is fixed.
  record.Put<uint32_t>(offsetof(YbRecordStatus, authorized), status.authorized ? 1 : 0);
  record.Put<uint32_t>(offsetof(YbRecordStatus, state), status.state);
  record.Put<uint32_t>(offsetof(YbRecordStatus, no_authenticator), status.no_authenticator ? 1 : 0);
  record.Put<uint32_t>(offsetof(YbRecordStatus, status_code), status.status_code);
  record.Put<int32_t>(offsetof(YbRecordStatus, cipher_suite), status.cipher_suite);
  record.PutString(offsetof(YbRecordStatus, method_description), status.method_description);
  record.PutString(offsetof(YbRecordStatus, identity_request), status.identity_request_text);
  record.PutString(offsetof(YbRecordStatus, notification), status.notification_text);
  record.Raise();
}

void ybPortRecordOwner::TransmitEapol(const uint8_t* frame, size_t length) {
  ybCallbackRecord record(target_, Type(8), sizeof(YbRecordTransmit), preauth_);
  // The record is given only the pointer, so the frame must stay valid until Raise returns.
  record.Put<const uint8_t*>(offsetof(YbRecordTransmit, frame), frame);
  record.Put<uint32_t>(offsetof(YbRecordTransmit, length), static_cast<uint32_t>(length));
  record.Raise();
}

// Gives nullopt both when the record is not answered and when no string can be taken; size is the
// limit handed to TakeString.
std::optional<ybSecureString> ybRequestStringRecord(const ybCallbackTarget& target, uint32_t type, size_t size,
                                                    const uint8_t* preauth) {
  ybCallbackRecord record(target, type, sizeof(YbRecordString), preauth);
  record.DeclareAnswer(offsetof(YbRecordString, answer));
  if (!record.Raise()) return std::nullopt;
  return record.TakeString(offsetof(YbRecordString, answer), size);
}

std::optional<ybSecureString> ybRequestResponseDataRecord(const ybCallbackTarget& target, uint32_t type,
                                                          std::string_view prompt, const uint8_t* preauth) {
  ybCallbackRecord record(target, type, sizeof(YbRecordResponseData), preauth);
  record.PutString(offsetof(YbRecordResponseData, prompt), prompt);
  record.DeclareAnswer(offsetof(YbRecordResponseData, data));
  if (!record.Raise()) return std::nullopt;
  auto bytes = record.TakeBytes(offsetof(YbRecordResponseData, data), offsetof(YbRecordResponseData, length));
  if (!bytes) return std::nullopt;
  // The bytes are copied into the secure string first, and the plain vector, which does not clear
  // itself, is wiped after.
  ybSecureString answer(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  ybWipe(bytes->data(), bytes->size());
  return answer;
}

bool ybRequestCredentialsRecord(const ybCallbackTarget& target, uint32_t type, std::string_view prompt,
                                ybSecureString& first, ybSecureString& second, const uint8_t* preauth) {
  ybCallbackRecord record(target, type, sizeof(YbRecordCredentials), preauth);
  record.PutString(offsetof(YbRecordCredentials, prompt), prompt);
  record.DeclareAnswer(offsetof(YbRecordCredentials, user_name));
  record.DeclareAnswer(offsetof(YbRecordCredentials, password));
  if (!record.Raise()) return false;
  // Both are taken before either is tested; first and second are written only when both are there,
  // so a false return leaves them as they were.
  auto a = record.TakeString(offsetof(YbRecordCredentials, user_name), ybrelonClientInfo::kCredentialSize);
  auto b = record.TakeString(offsetof(YbRecordCredentials, password), ybrelonClientInfo::kCredentialSize);
  if (!a || !b) return false;
  first = *a;
  second = *b;
  return true;
}

std::optional<uint32_t> ybValidateServerChainRecord(const ybCallbackTarget& target, uint32_t type,
                                                    ybrelonSuppContext* context,
                                                    const std::vector<std::vector<uint8_t>>& chain,
                                                    const uint8_t* preauth) {
  // The host sees the chain as a certificate list of the context; the list goes when the record
  // does (a host that keeps it adds a reference). Only an explicit verdict counts.
  auto* list = ybrelonSuppCertList::FromArray(context, chain);
  std::optional<uint32_t> verdict;
  {
    // The inner block ends the record before Release drops this function's reference, so the
    // record does not outlive its hold on the list.
    ybCallbackRecord record(target, type, sizeof(YbRecordServerChain), preauth);
    record.Put<kglRefCount*>(offsetof(YbRecordServerChain, certificates), list);
    // Preset to a failure, so a host that answers without writing the field does not pass the
    // chain.
    record.Put<uint32_t>(offsetof(YbRecordServerChain, trust), kVerifyOtherFailure);
    if (record.Raise()) verdict = record.Get<uint32_t>(offsetof(YbRecordServerChain, trust));
  }
  list->Release();
  return verdict;
}

std::optional<ybSecureString> ybPortRecordOwner::RequestString(size_t size) {
  return ybRequestStringRecord(target_, Type(11), size, preauth_);
}

std::optional<ybSecureString> ybPortRecordOwner::RequestResponseData(std::string_view prompt) {
  return ybRequestResponseDataRecord(target_, Type(13), prompt, preauth_);
}

bool ybPortRecordOwner::RequestCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) {
  return ybRequestCredentialsRecord(target_, Type(12), prompt, first, second, preauth_);
}

std::optional<uint32_t> ybPortRecordOwner::ValidateServerCertificate(ybrelonSuppContext* context,
                                                                     const std::vector<std::vector<uint8_t>>& chain) {
  return ybValidateServerChainRecord(target_, Type(14), context, chain, preauth_);
}

void ybPortRecordOwner::AuthenticationStarted() {
  // The event carries no fields of its own, so the record is just a YbSuppCallbackRecord.
  ybCallbackRecord record(target_, Type(15), sizeof(YbSuppCallbackRecord), preauth_);
  record.Raise();
}

void ybPortRecordOwner::StartsExhausted() {
  ybCallbackRecord record(target_, Type(16), sizeof(YbRecordReason), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordReason, reason), 5);
  record.Raise();
}

// Asks the host for a stored PAC. False means the host did not answer, and pac is untouched; true
// with an empty pac means it answered without giving one. Raise alone is not enough, the host also
// has to set answered.
bool ybPortRecordOwner::LookUpPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                                  std::vector<uint8_t>& pac) {
  ybCallbackRecord record(target_, Type(38), sizeof(YbRecordPacLookUp), preauth_);
  record.PutString(offsetof(YbRecordPacLookUp, user_name), user);
  record.PutString(offsetof(YbRecordPacLookUp, a_id_info), a_id_info);
  record.Put<const uint8_t*>(offsetof(YbRecordPacLookUp, a_id), a_id.data());
  record.Put<uint32_t>(offsetof(YbRecordPacLookUp, a_id_length), static_cast<uint32_t>(a_id.size()));
  record.DeclareAnswer(offsetof(YbRecordPacLookUp, pac));
  if (!record.Raise() || record.Get<uint32_t>(offsetof(YbRecordPacLookUp, answered)) == 0) return false;
  auto bytes = record.TakeBytes(offsetof(YbRecordPacLookUp, pac), offsetof(YbRecordPacLookUp, pac_length));
  // Cleared first so that an earlier PAC in the caller's vector cannot pass for this answer.
  pac.clear();
  if (bytes) pac = std::move(*bytes);
  return true;
}

void ybPortRecordOwner::ReportPacResult(uint32_t status, std::string_view user, std::string_view a_id_info,
                                        std::span<const uint8_t> a_id, std::span<const uint8_t> pac) {
  ybCallbackRecord record(target_, Type(39), sizeof(YbRecordPacResult), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordPacResult, status), status);
  record.PutString(offsetof(YbRecordPacResult, user_name), user);
  record.PutString(offsetof(YbRecordPacResult, a_id_info), a_id_info);
  record.Put<const uint8_t*>(offsetof(YbRecordPacResult, a_id), a_id.data());
  record.Put<uint32_t>(offsetof(YbRecordPacResult, a_id_length), static_cast<uint32_t>(a_id.size()));
  // An empty span is passed as it is; its length of 0 tells the host that there are no bytes to
  // read.
  record.Put<const uint8_t*>(offsetof(YbRecordPacResult, pac), pac.data());
  record.Put<uint32_t>(offsetof(YbRecordPacResult, pac_length), static_cast<uint32_t>(pac.size()));
  record.Raise();
}

void ybPortRecordOwner::StoreNewPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                                    std::span<const uint8_t> pac, uint32_t lifetime) {
  ybCallbackRecord record(target_, Type(37), sizeof(YbRecordPacStore), preauth_);
  record.PutString(offsetof(YbRecordPacStore, user_name), user);
  record.PutString(offsetof(YbRecordPacStore, a_id_info), a_id_info);
  // a_id and the PAC are lent by pointer, so a host that stores them needs its own copy before
  // Raise returns.
  record.Put<const uint8_t*>(offsetof(YbRecordPacStore, a_id), a_id.data());
  record.Put<uint32_t>(offsetof(YbRecordPacStore, a_id_length), static_cast<uint32_t>(a_id.size()));
  record.Put<const uint8_t*>(offsetof(YbRecordPacStore, pac), pac.data());
  record.Put<uint32_t>(offsetof(YbRecordPacStore, pac_length), static_cast<uint32_t>(pac.size()));
  record.Put<uint32_t>(offsetof(YbRecordPacStore, lifetime), lifetime);
  record.Raise();
}

namespace {
// The longest stored identity the peers take (terminator included).
constexpr size_t kSimIdentitySize = 256;
}  // namespace

// The status is cleared first and read even when no identity follows, so a caller can tell a host
// that reported an error from one that has nothing stored; AnswerIdentityRequest in sim.cc passes
// a nonzero one on.
std::optional<std::string> ybPortRecordOwner::GetSimIdentity(uint8_t type, uint32_t kind, uint32_t* status) {
  *status = 0;
  ybCallbackRecord record(target_, Type(32), sizeof(YbRecordSimIdentity), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordSimIdentity, eap_type), type);
  record.Put<uint32_t>(offsetof(YbRecordSimIdentity, kind), kind);
  record.DeclareAnswer(offsetof(YbRecordSimIdentity, identity));
  if (!record.Raise()) return std::nullopt;
  *status = record.Get<uint32_t>(offsetof(YbRecordSimIdentity, status));
  auto text = record.TakeString(offsetof(YbRecordSimIdentity, identity), kSimIdentitySize);
  // An empty string counts as no identity, so the peers go on to the next kind instead of sending
  // an empty one.
  if (!text || text->View().empty()) return std::nullopt;
  return std::string(text->View());
}

// Returns true with result untouched when an AKA card refuses the challenge, so the caller must
// look at status before it reads result. Any other answer without bytes is a failure, and false
// with a status of 0 means the host gave no reason.
bool ybPortRecordOwner::RunSimAlgorithm(uint8_t type, std::span<const uint8_t> request, std::vector<uint8_t>& result,
                                        uint32_t* status) {
  *status = 0;
  ybCallbackRecord record(target_, Type(33), sizeof(YbRecordSimAlgorithm), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordSimAlgorithm, eap_type), type);
  record.Put<const uint8_t*>(offsetof(YbRecordSimAlgorithm, request), request.data());
  record.Put<uint32_t>(offsetof(YbRecordSimAlgorithm, request_length), static_cast<uint32_t>(request.size()));
  record.DeclareAnswer(offsetof(YbRecordSimAlgorithm, result));
  if (!record.Raise()) return false;
  *status = record.Get<uint32_t>(offsetof(YbRecordSimAlgorithm, status));
  auto bytes = record.TakeBytes(offsetof(YbRecordSimAlgorithm, result), offsetof(YbRecordSimAlgorithm, result_length));
  // A card that refuses the AUTN gives no result; the status says so.
  if (!bytes) return type == eap::kTypeAka && *status == sim::kAkaReject;
  result = std::move(*bytes);
  return true;
}

bool ybPortRecordOwner::GetSimReauthRecord(uint8_t type, std::vector<uint8_t>& out, uint32_t* status) {
  *status = 0;
  ybCallbackRecord record(target_, Type(34), sizeof(YbRecordSimReauthGet), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordSimReauthGet, eap_type), type);
  record.DeclareAnswer(offsetof(YbRecordSimReauthGet, record));
  if (!record.Raise()) return false;
  *status = record.Get<uint32_t>(offsetof(YbRecordSimReauthGet, status));
  auto bytes = record.TakeBytes(offsetof(YbRecordSimReauthGet, record), offsetof(YbRecordSimReauthGet, record_length));
  // Only a missing or empty record is refused here; the exact size is checked by
  // OnReauthentication.
  if (!bytes || bytes->empty()) return false;
  out = std::move(*bytes);
  return true;
}

// A null identity leaves the field unwritten, which the SIM and AKA peers use when a stored
// identity must not be used again, as with a reauthentication identity that has been spent.
void ybPortRecordOwner::StoreSimIdentity(uint8_t type, uint32_t kind, const std::string* identity) {
  ybCallbackRecord record(target_, Type(35), sizeof(YbRecordSimStoreIdentity), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordSimStoreIdentity, eap_type), type);
  record.Put<uint32_t>(offsetof(YbRecordSimStoreIdentity, kind), kind);
  if (identity != nullptr) record.PutString(offsetof(YbRecordSimStoreIdentity, identity), *identity);
  record.Raise();
}

// The peers wipe their buffer as soon as this returns, so the host has to copy the record during
// the callback.
void ybPortRecordOwner::StoreSimReauthRecord(uint8_t type, std::span<const uint8_t> data) {
  ybCallbackRecord record(target_, Type(36), sizeof(YbRecordSimStoreReauth), preauth_);
  record.Put<uint32_t>(offsetof(YbRecordSimStoreReauth, eap_type), type);
  record.Put<const uint8_t*>(offsetof(YbRecordSimStoreReauth, record), data.data());
  record.Put<uint32_t>(offsetof(YbRecordSimStoreReauth, record_length), static_cast<uint32_t>(data.size()));
  record.Raise();
}
