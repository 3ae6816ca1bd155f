#include "wlan/supplicant/eap/port_records.h"

#include <cstddef>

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

std::optional<ybSecureString> ybPortRecordOwner::RequestString(size_t size) {
  ybCallbackRecord record(target_, 11, sizeof(YbRecordString));
  record.DeclareAnswer(offsetof(YbRecordString, answer));
  if (!record.Raise()) return std::nullopt;
  return record.TakeString(offsetof(YbRecordString, answer), size);
}

std::optional<ybSecureString> ybPortRecordOwner::RequestResponseData(std::string_view prompt) {
  ybCallbackRecord record(target_, 13, sizeof(YbRecordResponseData));
  record.PutString(offsetof(YbRecordResponseData, prompt), prompt);
  record.DeclareAnswer(offsetof(YbRecordResponseData, data));
  if (!record.Raise()) return std::nullopt;
  auto bytes = record.TakeBytes(offsetof(YbRecordResponseData, data), offsetof(YbRecordResponseData, length));
  if (!bytes) return std::nullopt;
  ybSecureString answer(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  ybWipe(bytes->data(), bytes->size());
  return answer;
}

bool ybPortRecordOwner::RequestCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) {
  ybCallbackRecord record(target_, 12, sizeof(YbRecordCredentials));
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

std::optional<uint32_t> ybPortRecordOwner::ValidateServerCertificate(ybrelonSuppContext*,
                                                                     const std::vector<std::vector<uint8_t>>&) {
  // The certificate-list object for the chain comes with the certificate objects; until then the
  // record carries none, and only an explicit verdict of the host counts.
  ybCallbackRecord record(target_, 14, sizeof(YbRecordServerChain));
  record.Put<uint32_t>(offsetof(YbRecordServerChain, trust), 8);
  if (!record.Raise()) return std::nullopt;
  return record.Get<uint32_t>(offsetof(YbRecordServerChain, trust));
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
