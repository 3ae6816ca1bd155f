#include "wlan/supplicant/eap/port_records.h"

#include <cstddef>

#include "wlan/supplicant/api/certs.h"

void ybPortRecordOwner::StatusChanged(const ybrelonSuppAuthStatus& status) {
  ybCallbackRecord record(target_, 2, sizeof(YbRecordStatus));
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
  ybCallbackRecord record(target_, 8, sizeof(YbRecordTransmit));
  record.Put<const uint8_t*>(offsetof(YbRecordTransmit, frame), frame);
  record.Put<uint32_t>(offsetof(YbRecordTransmit, length), static_cast<uint32_t>(length));
  record.Raise();
}

std::optional<ybSecureString> ybRequestStringRecord(const ybCallbackTarget& target, uint32_t type, size_t size) {
  ybCallbackRecord record(target, type, sizeof(YbRecordString));
  record.DeclareAnswer(offsetof(YbRecordString, answer));
  if (!record.Raise()) return std::nullopt;
  return record.TakeString(offsetof(YbRecordString, answer), size);
}

std::optional<ybSecureString> ybRequestResponseDataRecord(const ybCallbackTarget& target, uint32_t type,
                                                          std::string_view prompt) {
  ybCallbackRecord record(target, type, sizeof(YbRecordResponseData));
  record.PutString(offsetof(YbRecordResponseData, prompt), prompt);
  record.DeclareAnswer(offsetof(YbRecordResponseData, data));
  if (!record.Raise()) return std::nullopt;
  auto bytes = record.TakeBytes(offsetof(YbRecordResponseData, data), offsetof(YbRecordResponseData, length));
  if (!bytes) return std::nullopt;
  ybSecureString answer(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  ybWipe(bytes->data(), bytes->size());
  return answer;
}

bool ybRequestCredentialsRecord(const ybCallbackTarget& target, uint32_t type, std::string_view prompt,
                                ybSecureString& first, ybSecureString& second) {
  ybCallbackRecord record(target, type, sizeof(YbRecordCredentials));
  record.PutString(offsetof(YbRecordCredentials, prompt), prompt);
  record.DeclareAnswer(offsetof(YbRecordCredentials, user_name));
  record.DeclareAnswer(offsetof(YbRecordCredentials, password));
  if (!record.Raise()) return false;
  auto a = record.TakeString(offsetof(YbRecordCredentials, user_name), ybrelonClientInfo::kCredentialSize);
  auto b = record.TakeString(offsetof(YbRecordCredentials, password), ybrelonClientInfo::kCredentialSize);
  if (!a || !b) return false;
  first = *a;
  second = *b;
  return true;
}

std::optional<uint32_t> ybValidateServerChainRecord(const ybCallbackTarget& target, uint32_t type,
                                                    ybrelonSuppContext* context,
                                                    const std::vector<std::vector<uint8_t>>& chain) {
  // The host sees the chain as a certificate list of the context; the list goes when the record
  // does (a host that keeps it adds a reference). Only an explicit verdict counts.
  auto* list = ybrelonSuppCertList::FromArray(context, chain);
  std::optional<uint32_t> verdict;
  {
    ybCallbackRecord record(target, type, sizeof(YbRecordServerChain));
    record.Put<kglRefCount*>(offsetof(YbRecordServerChain, certificates), list);
    record.Put<uint32_t>(offsetof(YbRecordServerChain, trust), kVerifyOtherFailure);
    if (record.Raise()) verdict = record.Get<uint32_t>(offsetof(YbRecordServerChain, trust));
  }
  list->Release();
  return verdict;
}

std::optional<ybSecureString> ybPortRecordOwner::RequestString(size_t size) {
  return ybRequestStringRecord(target_, 11, size);
}

std::optional<ybSecureString> ybPortRecordOwner::RequestResponseData(std::string_view prompt) {
  return ybRequestResponseDataRecord(target_, 13, prompt);
}

bool ybPortRecordOwner::RequestCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) {
  return ybRequestCredentialsRecord(target_, 12, prompt, first, second);
}

std::optional<uint32_t> ybPortRecordOwner::ValidateServerCertificate(ybrelonSuppContext* context,
                                                                     const std::vector<std::vector<uint8_t>>& chain) {
  return ybValidateServerChainRecord(target_, 14, context, chain);
}

void ybPortRecordOwner::AuthenticationStarted() {
  ybCallbackRecord record(target_, 15, sizeof(YbSuppCallbackRecord));
  record.Raise();
}

void ybPortRecordOwner::StartsExhausted() {
  ybCallbackRecord record(target_, 16, sizeof(YbRecordReason));
  record.Put<uint32_t>(offsetof(YbRecordReason, reason), 5);
  record.Raise();
}
