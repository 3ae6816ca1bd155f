/*
 * Creates the context, identity and network objects that the toolkit calls work on. A context
 * obtains a certificate library and a chain engine when constructed, but turns its plain settings
 * into a TLS context only when BuildTlsContext runs. An identity holds a reference on its context
 * and builds its crypto identities from that TLS context on first request, so the settings must be
 * in place by then. BuildNetworkInfo stands apart: it copies a caller's record of variable length
 * into a new object.
 */
#include "wlan/supplicant/api/objects.h"

#include <algorithm>
#include <cstring>

#include "platform/com/oleauto.h"
#include "wlan/supplicant/api/text.h"
#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/cert/library.h"
#include "wlan/supplicant/kgl/exception.h"
#include "wlan/supplicant/tls/context.h"
#include "wlan/supplicant/tls/crypto_identity.h"

namespace {

[[noreturn]] void RaiseRunTime(const char* text, HRESULT status, uint32_t line) {
  kglRunTimeException e(text);
  e.SetStatus(status);
  kglRaise(e, line, "ybrelonSuppContext");
}

}  // namespace

const std::vector<uint32_t>& ybrelonSuppContext::DefaultCipherSuites() {
  static const std::vector<uint32_t> kSuites = {
      0x0039, 0x0038, 0x0037, 0x0036, 0x0033, 0x0032, 0x0031, 0x0030, 0x0016, 0x0013,
      0x0066, 0x0035, 0x002F, 0x0015, 0x0012, 0x000A, 0x0005, 0x0004, 0x0009, 0x0063,
      0x0065, 0x0060, 0x0062, 0x0061, 0x0064, 0x0014, 0x0011, 0x0003, 0x0006, 0x0008};
  return kSuites;
}

// Starts from a copy of the default suites. The destructor does not run when a constructor throws,
// so whatever was obtained before a failure has to be released here.
ybrelonSuppContext::ybrelonSuppContext() : cipher_suites(DefaultCipherSuites()) {
  HRESULT hr = ybCreateCertLib(&cert_lib_);
  if (hr != S_OK || cert_lib_ == nullptr) {
    // A call that reports S_OK but yields no object is raised as E_FAIL, since S_OK in the
    // exception would read as success.
    RaiseRunTime("kglCreateInstance: Error on CreateInstance()", hr == S_OK ? E_FAIL : hr, __LINE__);
  }
  BSTR store = SysAllocString(kybCurrentUser);
  hr = cert_lib_->CreateCertChainEngine(store, &chain_engine_);
  // Freed before the result is checked, so the failure path does not leak the string.
  SysFreeString(store);
  if (hr != S_OK || chain_engine_ == nullptr) {
    cert_lib_->Release();
    cert_lib_ = nullptr;
    RaiseRunTime("error return from CreateCertChainEngine call in certificate utility object",
                 hr == S_OK ? E_FAIL : hr, __LINE__);
  }
}

ybrelonSuppContext::~ybrelonSuppContext() {
  if (chain_engine_ != nullptr) chain_engine_->Release();
  if (cert_lib_ != nullptr) cert_lib_->Release();
}

// Drops the old TLS context first; if creation fails, the result is null and not a context with
// outdated settings.
void ybrelonSuppContext::BuildTlsContext() {
  tls_context_.reset();
  tls_context_ = ybCreateTlsContext();
  if (tls_context_ == nullptr) return;
  for (uint32_t suite : cipher_suites) {
    // Only the low 16 bits go into the TLS context: a stored 0x1002F is added as 0x002F.
    if (!tls_context_->AddCipherSuite(static_cast<uint16_t>(suite & 0xFFFF))) return;
  }
  if (!tls_context_->SetDhExponentBits(dh_exponent_bits)) return;
  tls_context_->Finish();
}

ybrelonSuppIdentity::ybrelonSuppIdentity(ybrelonSuppContext* context) : context_(context) {
  if (context_ != nullptr) context_->AddRef();
}

ybrelonSuppIdentity::~ybrelonSuppIdentity() {
  SetCertificateChain(nullptr);
  ybWipe(user_certificate_hash, sizeof user_certificate_hash);
  if (context_ != nullptr) context_->Release();
}

void ybrelonSuppIdentity::InitializeCryptoIdentities() {
  auto& types = methods.outer.allowed_eap_types;
  auto tunnel = [](uint32_t type) { return type == 21 || type == 25 || type == 43; };
  // With an anonymous identity set, only tunnel types may stay. {26, 25} shrinks to {25}; {26}
  // alone has no tunnel, so the list stays and the anonymous identity is cleared instead. Both
  // edits change the stored settings.
  if (!anonymous_identity.empty() && std::any_of(types.begin(), types.end(), [&](uint32_t t) { return !tunnel(t); })) {
    if (std::none_of(types.begin(), types.end(), tunnel)) {
      anonymous_identity.clear();
    } else {
      types.erase(std::remove_if(types.begin(), types.end(), [&](uint32_t t) { return !tunnel(t); }), types.end());
    }
  }
  user_crypto_identity_.reset();
  tunnel_crypto_identity_.reset();
  // Set ahead of the early return below, so CryptoIdentity does not try again when there is no TLS
  // context; a direct call to this method does.
  crypto_identities_built_ = true;
  // dynamic_cast of null yields null, so one check covers a missing context, a missing TLS context
  // and one of another type.
  auto* tls = context_ != nullptr ? dynamic_cast<ybTlsLayerContext*>(context_->TlsContext()) : nullptr;
  if (tls == nullptr) return;
  tunnel_crypto_identity_.reset(ybCreateCryptoIdentity(tls->Crypto(), context_->CertLib(), context_->ChainEngine(), 0,
                                                       nullptr, false));
  if (certificate_chain_ != nullptr || has_user_certificate) {
    user_crypto_identity_.reset(ybCreateCryptoIdentity(tls->Crypto(), context_->CertLib(), context_->ChainEngine(),
                                                       has_user_certificate ? 1 : 0, user_certificate_hash,
                                                       certificate_chain_ != nullptr));
  }
}

// The identity keeps ownership of the result, and another InitializeCryptoIdentities call
// invalidates it. The user variant is null when neither a chain nor a certificate hash was set.
ybrelonCryptoIdentity* ybrelonSuppIdentity::CryptoIdentity(bool with_certificate) {
  if (!crypto_identities_built_) InitializeCryptoIdentities();
  return static_cast<ybrelonCryptoIdentity*>((with_certificate ? user_crypto_identity_ : tunnel_crypto_identity_).get());
}

void ybrelonSuppIdentity::SetCertificateChain(kglRefCount* list) {
  // Taking the new reference first keeps the list alive when the same one is set again.
  if (list != nullptr) list->AddRef();
  if (certificate_chain_ != nullptr) certificate_chain_->Release();
  certificate_chain_ = list;
}

supplicant::EapMethodSettings* SelectEapList(ybrelonSuppIdentity* identity, uint32_t selector) {
  return supplicant::GetEapMethodSettings(identity->methods, selector);
}

ybrelonSuppNetworkInfo* BuildNetworkInfo(const YBSTK_NETWORK_INFO* record, bool wide) {
  if (record->length == 0) {
    YB_TRACE(kTraceError, kTraceInterface, nullptr, 0,
             "Length member of YBSTK_NETWORK_INFO structure may not be 0\n");
    return nullptr;
  }
  YBSTK_NETWORK_INFO copy{};
  // Fields beyond the caller's length stay zero or null in the copy, and bytes beyond the known
  // structure are ignored.
  std::memcpy(&copy, record, std::min<size_t>(record->length, sizeof copy));
  auto* info = new ybrelonSuppNetworkInfo;
  if (copy.passphrase != nullptr) {
    std::string text = wide ? ybUtf16ToUtf8(static_cast<const char16_t*>(copy.passphrase))
                            : ybCheckedUtf8(static_cast<const char*>(copy.passphrase));
    info->passphrase.Assign(text);
    // The converted passphrase is a second clear-text copy, so it is wiped once the object has its
    // own.
    ybWipe(text.data(), text.size());
  }
  info->network_type = copy.network_type;
  info->association_mode = copy.association_mode;
  info->ieee8021x_enabled = copy.ieee8021x_enabled;
  info->key_management = copy.key_management;
  info->encryption = copy.encryption;
  std::memcpy(info->own_address, copy.own_address, 6);
  std::memcpy(info->bssid, copy.bssid, 6);
  auto bytes = [](const uint8_t* data, uint32_t length) {
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + length);
  };
  info->ssid = bytes(copy.ssid, std::min<uint32_t>(copy.ssid_length, ybrelonSuppNetworkInfo::kMaxSsid));
  info->own_ie = bytes(copy.own_ie, copy.own_ie_length);
  info->ap_ie = bytes(copy.ap_ie, copy.ap_ie_length);
  info->association_ies = bytes(copy.association_ies, copy.association_ies_length);
  return info;
}
