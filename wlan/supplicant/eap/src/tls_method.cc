/*
 * Sets up the TLS session behind an EAP method and drives it packet by packet; the tunnelled TTLS
 * method builds on the same class. ybCreateTlsSession hands back a session and a counted identity,
 * which Initialize stores and the destructor gives up. ProcessRequest feeds a packet to the
 * session and refreshes tls_state_, then GetResponse collects the bytes to send. When a receive or
 * an inner read or write fails, TlsErrorStatus is asked first for a more exact code.
 */
#include "wlan/supplicant/eap/tls_method.h"

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/tls/crypto_identity.h"

namespace {

uint32_t ServerChainVerdict(void* context, const std::vector<std::vector<uint8_t>>& chain) {
  auto* info = static_cast<ybrelonClientInfo*>(context);
  if (info == nullptr || info->Identity() == nullptr) return 8;
  return info->Observer()->ValidateServerChain(chain);
}

const char* MethodName(uint8_t type) {
  switch (type) {
    case eap::kTypeTls: return "tls";
    case eap::kTypeTtls: return "ttls";
    case eap::kTypePeap: return "peap";
    case eap::kTypeFast: return "fast";
    default: return nullptr;
  }
}

}  // namespace

// Both outputs are nulled at the start and filled only after the last configuration step succeeds.
// On success the caller owns the session and one reference to the crypto identity.
uint32_t ybCreateTlsSession(ybrelonClientInfo* info, uint8_t eap_type, bool with_certificate,
                            ybrelonCryptoIdentity** crypto_identity, yblibSession** session) {
  *session = nullptr;
  *crypto_identity = nullptr;
  if (info == nullptr || info->Identity() == nullptr) return eap::kNoCredentials;
  ybrelonCryptoIdentity* crypto = info->Identity()->CryptoIdentity(with_certificate);
  if (crypto != nullptr && crypto->Error() != 0) return crypto->Error();
  const char* name = MethodName(eap_type);
  yblibSession* created = nullptr;
  if (crypto == nullptr || crypto->TlsIdentity() == nullptr || name == nullptr ||
      ybSslIdentityCreateSession(crypto->TlsIdentity(), &created) != 0) {
    return eap::kNoCredentials;
  }
  // The first failing step ends the chain, and the session is released here because the caller
  // never sees it. The signer gets crypto as its context and the chain callback gets info, so both
  // objects must outlive the session.
  if (ybSslSessionEnableMethod(created, name) != 0 || ybSslSessionSetVersionRange(created, 0, 1) != 0 ||
      ybSslSessionSetMaxMessageLength(created, 65536) != 0 ||
      ybSslSessionSetResumptionTimeout(created, info->ResumptionTimeout()) != 0 ||
      ybSslSessionSetSigner(created, &ybrelonCryptoIdentity::Sign, crypto) != 0 || ybSslSessionStart(created) != 0 ||
      ybSslSessionSetServerChainCallback(created, &ServerChainVerdict, info) != 0) {
    ybSslRelease(ybSslObject(created));
    return eap::kNoCredentials;
  }
  crypto->AddRef();
  *crypto_identity = crypto;
  *session = created;
  return 0;
}

ybrelonEapClientTls::ybrelonEapClientTls(ybrelonClientInfo* info, uint32_t component)
    : ybrelonEapClientBase(info, component), info_(info) {}

// The session goes first because its signer was given a plain pointer to the crypto identity,
// whose reference is dropped afterwards.
ybrelonEapClientTls::~ybrelonEapClientTls() {
  ybSslRelease(ybSslObject(session_));
  if (crypto_identity_ != nullptr) crypto_identity_->Release();
}

uint32_t ybrelonEapClientTls::Initialize() {
  const uint32_t result = ybCreateTlsSession(info_, eap::kTypeTls, true, &crypto_identity_, &session_);
  // Codes above 0xFFFFFF already have bits in the top byte and pass unchanged; smaller ones get
  // this client's component bits.
  if (result == 0 || result > 0xFFFFFF) return result;
  return component_ | result;
}

// Returns 0 when there is nothing to report. An alert counts when bits 12 to 15 equal 2; bits 8
// and 9 then pick the base and the low byte is kept, so 0x2128 gives 0xB228 and 0x2228 gives
// 0xB328, plus the component bits. Otherwise a nonzero last status becomes 0x2000.
uint32_t ybrelonEapClientTls::TlsErrorStatus() const {
  uint32_t alert = 0;
  int status = 0;
  if (ybSslSessionGetAlert(session_, &alert) != 0 || ybSslSessionGetLastStatus(session_, &status) != 0) {
    return component_ | eap::kInternal;
  }
  if (((alert >> 12) & 0xF) == 0x2) {
    const uint32_t description = alert & 0xFF;
    if ((alert & 0x300) == 0x100) return component_ | 0xB200 | description;
    if ((alert & 0x300) == 0x200) return component_ | 0xB300 | description;
  }
  return status != 0 ? component_ | 0x2000 : 0;
}

uint32_t ybrelonEapClientTls::GetInterimStatus() {
  if (const uint32_t error = TlsErrorStatus()) return error;
  return HandshakeFinished() ? 0 : component_ | eap::kNotCompleted;
}

uint32_t ybrelonEapClientTls::GetFinalStatus() {
  if (const uint32_t error = TlsErrorStatus()) return error;
  if (!HandshakeFinished()) return component_ | eap::kNotCompleted;
  bool resumed = false;
  // GetName reads resumed_, so its answer reflects resumption only after this point.
  resumed_ = ybSslSessionIsResumed(session_, &resumed) == 0 && resumed;
  return eap::kSuccess;
}

std::string ybrelonEapClientTls::GetName() { return resumed_ ? "EAP-TLS (resumed)" : "EAP-TLS"; }

bool ybrelonEapClientTls::ExportKey(std::string_view label, uint8_t* out, size_t length) {
  if (session_ == nullptr || !HandshakeFinished()) return false;
  // A string_view need not end in a null, and the export call takes a C string, so the label is
  // copied first.
  const std::string terminated(label);
  return ybSslSessionExportKeyingMaterial(session_, terminated.c_str(), out, length) == 0;
}

bool ybrelonEapClientTls::GetKeyMaterial(uint8_t out[64]) { return ExportKey("client EAP encryption", out, 64); }

bool ybrelonEapClientTls::GetCipherSuite(uint16_t* suite) {
  return session_ != nullptr && suite != nullptr && ybSslSessionGetCipherSuite(session_, suite) == 0;
}

void ybrelonEapClientTls::EndTlsSession(bool keep) {
  if (session_ == nullptr) return;
  if (keep && resumption_allowed_) {
    ybSslSessionSaveForResumption(session_);
  } else {
    ybSslSessionForgetResumption(session_);
  }
}

uint32_t ybrelonEapClientTls::ProcessRequest(const uint8_t* packet, size_t length) {
  if (session_ == nullptr) return 0;
  if (ybSslSessionReceive(session_, packet, length) != 0) {
    // A recorded alert or status is more exact than the failed call itself; 0xB000 is used when
    // neither exists.
    const uint32_t error = TlsErrorStatus();
    return error != 0 ? error : component_ | 0xB000;
  }
  if (ybSslSessionGetProgress(session_, &tls_state_) != 0) return component_ | eap::kInternal;
  return 0;
}

uint32_t ybrelonEapClientTls::GetResponse(uint8_t* buffer, size_t capacity, size_t* length) {
  if (session_ == nullptr || ybSslSessionProduce(session_, buffer, capacity, length) != 0) {
    return component_ | eap::kInternal;
  }
  return 0;
}

uint32_t ybrelonEapClientTls::WriteInner(const uint8_t* data, size_t length) {
  YB_TRACE(kTraceDetail, kTraceAuthentication, nullptr, 0, "Inner Write\n");
  if (ybSslSessionWriteApplicationData(session_, data, length) == 0) return 0;
  const uint32_t error = TlsErrorStatus();
  return error != 0 ? error : component_ | 0xB000;
}

uint32_t ybrelonEapClientTls::ReadInner(uint8_t* buffer, size_t capacity, size_t* length) {
  *length = 0;
  if (ybSslSessionReadApplicationData(session_, buffer, capacity, length) != 0) {
    *length = 0;
    const uint32_t error = TlsErrorStatus();
    return error != 0 ? error : component_ | 0xB000;
  }
  if (*length > 0) YB_TRACE(kTraceDetail, kTraceAuthentication, nullptr, 0, "Inner Read\n");
  return 0;
}

int ybrelonEapClientTls::SessionVersion() const {
  int version = -1;
  return ybSslSessionGetVersion(session_, &version) == 0 ? version : -1;
}

bool ybrelonEapClientTls::SessionResumed() const {
  bool resumed = false;
  return ybSslSessionIsResumed(session_, &resumed) == 0 && resumed;
}
