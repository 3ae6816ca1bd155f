/*
 * Runs a single EAP method for a host that passes packets in and fetches the responses itself.
 * SetIdentity has to come before Initialize, which builds the client and the method from that
 * identity. Packet and completion calls return no status: a failure, or a call made with no
 * method, goes to the host as a status record. The password, challenge and certificate questions
 * are raised as records on the same target.
 */
#include "wlan/supplicant/api/eap_method.h"

#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/eap/status.h"

ybSuppEapMethod::ybSuppEapMethod(ybrelonSuppContext* context, uint32_t eap_type, bool wide)
    : context_(context), type_(eap_type), target_{nullptr, 0, this, wide} {
  if (context_ != nullptr) context_->AddRef();
}

ybSuppEapMethod::~ybSuppEapMethod() {
  DropMethod();
  SetIdentity(nullptr);
  if (context_ != nullptr) context_->Release();
}

void ybSuppEapMethod::DropMethod() {
  // The method was created by the client, so it is destroyed before the client is released.
  method_.reset();
  if (client_ != nullptr) client_->Release();
  client_ = nullptr;
}

int32_t ybSuppEapMethod::SetCallback(YBSTK_CALLBACK callback, uintptr_t context) {
  target_.callback = callback;
  target_.context = context;
  return 0;
}

void ybSuppEapMethod::ReportStatus(uint32_t code) {
  ybCallbackRecord record(target_, 1, sizeof(YbRecordMethodStatus));
  record.Put<uint32_t>(offsetof(YbRecordMethodStatus, status_code), code);
  record.Raise();
}

void ybSuppEapMethod::SetIdentity(ybrelonSuppIdentity* identity) {
  // The new reference is taken first, so setting the identity already held cannot drop its count
  // to zero.
  if (identity != nullptr) identity->AddRef();
  if (identity_ != nullptr) identity_->Release();
  identity_ = identity;
}

uint32_t ybSuppEapMethod::Initialize() {
  DropMethod();
  // The type is later cast to one byte; without this test 0x119 would start method 0x19.
  if (identity_ == nullptr || type_ > 0xFF) return kYbstkFailed;
  client_ = new ybrelonClientInfo(this, resumption_timeout_, identity_);
  method_ = client_->CreateEapClient(static_cast<uint8_t>(type_), &identity_->methods.outer.password_in_gtc);
  if (method_ == nullptr || method_->Initialize() != 0) {
    // A method that failed to start is removed, so later calls meet the no-method case and not a
    // half-started object.
    DropMethod();
    return kYbstkFailed;
  }
  return kYbstkOk;
}

void ybSuppEapMethod::ReceiveEapRequest(const uint8_t* packet, uint32_t length) {
  const uint32_t status = method_ == nullptr ? kNoMethod : method_->ProcessRequest(packet, length);
  if (status != 0) ReportStatus(status);
}

void ybSuppEapMethod::GetEapResponse(uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  *length = 0;
  size_t written = 0;
  const uint32_t status = method_ == nullptr ? kNoMethod : method_->GetResponse(buffer, capacity, &written);
  if (status != 0) {
    ReportStatus(status);
    return;
  }
  *length = static_cast<uint32_t>(written);
}

void ybSuppEapMethod::VerifyCompletion() {
  const uint32_t status = method_ == nullptr ? kNoMethod : method_->GetFinalStatus();
  // Success is judged by eap::IsSuccess here, while the two packet calls take zero as success.
  if (!eap::IsSuccess(status)) ReportStatus(status);
}

uint32_t ybSuppEapMethod::GetKeys(YBSTK_BLOB* keys) {
  keys->data = nullptr;
  keys->length = 0;
  uint8_t material[64] = {};
  if (method_ == nullptr || !method_->GetKeyMaterial(material)) return kYbstkFailed;
  keys->data = static_cast<uint8_t*>(supplicant::AllocCopy(material, sizeof material));
  keys->length = keys->data == nullptr ? 0 : sizeof material;
  // The stack copy of the key is wiped whether or not the allocation worked; the caller owns the
  // copy in the blob.
  ybWipe(material, sizeof material);
  return keys->data == nullptr ? kYbstkFailed : kYbstkOk;
}

void ybSuppEapMethod::EndSession(bool success) {
  if (method_ != nullptr) method_->EndTlsSession(success);
}

void ybSuppEapMethod::Terminate() {
  if (method_ != nullptr) method_->ReleaseHook();
}

std::optional<ybSecureString> ybSuppEapMethod::PromptPassword(size_t size) {
  return ybRequestStringRecord(target_, 2, size);
}

std::optional<ybSecureString> ybSuppEapMethod::PromptChallengeAnswer(std::string_view text) {
  return ybRequestResponseDataRecord(target_, 4, text);
}

bool ybSuppEapMethod::PromptCredentialPair(std::string_view prompt, ybSecureString& first, ybSecureString& second) {
  return ybRequestCredentialsRecord(target_, 3, prompt, first, second);
}

uint32_t ybSuppEapMethod::ValidateServerChain(const std::vector<std::vector<uint8_t>>& certificates) {
  // If the record brings back no verdict, the chain is answered with code 8.
  return ybValidateServerChainRecord(target_, 5, context_, certificates).value_or(8);
}
