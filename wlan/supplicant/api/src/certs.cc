/*
 * Holds a list of DER certificates and judges it as a server chain. BuildCertChain feeds the
 * entries in order to the context's chain engine, the first as the end certificate, then exports
 * the chain the engine built into a new list and reduces its trust bits to one verdict. The list
 * keeps a reference on its parent context, since the engine is reached through it.
 */
#include "wlan/supplicant/api/certs.h"

#include <new>

#include "platform/com/oleauto.h"
#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/cert/interfaces.h"

namespace {

constexpr uint32_t kBitUsage = 0x10;

template <class I>
struct Held {
  ~Held() {
    if (p != nullptr) p->Release();
  }
  I* p = nullptr;
};

bool ExportDer(IYbCert* cert, std::vector<uint8_t>& out) {
  DWORD n = 0;
  BYTE probe[1];
  // The first call passes a zero capacity to learn the size; the second must fill exactly that
  // many bytes.
  if (cert->ExportCert(kybExportDer, 0, nullptr, probe, 0, &n) != S_OK || n == 0) return false;
  out.resize(n);
  return cert->ExportCert(kybExportDer, 0, nullptr, out.data(), n, &n) == S_OK && n == out.size();
}

}  // namespace

uint32_t ybVerifyCodeOfTrustBits(uint32_t bits) {
  if (bits == 0) return kVerifyTrusted;
  // The order of the tests is the priority when several bits are set: 0x5 gives kVerifyRevoked,
  // not kVerifyExpired.
  if (bits & 0x4) return kVerifyRevoked;
  if (bits & 0x1) return kVerifyExpired;
  if (bits & 0x10000000u) return kVerifyNotYetValid;
  if (bits & 0x8) return kVerifySignatureInvalid;
  if (bits & 0x20) return kVerifyUntrustedRoot;
  if (bits & kBitUsage) return kVerifyWrongUsage;
  return (bits & 0x40) ? kVerifyRevocationUnknown : kVerifyOtherFailure;
}

ybrelonSuppCertList::ybrelonSuppCertList(ybrelonSuppContext* parent) : parent_(parent) {
  if (parent_ != nullptr) parent_->AddRef();
}

ybrelonSuppCertList::~ybrelonSuppCertList() {
  for (ybrelonSuppCert* cert : certs_) {
    if (cert != nullptr) cert->Release();
  }
  if (parent_ != nullptr) parent_->Release();
}

ybrelonSuppCertList* ybrelonSuppCertList::FromArray(ybrelonSuppContext* parent,
                                                     const std::vector<std::vector<uint8_t>>& ders) {
  auto* list = new ybrelonSuppCertList(parent);
  for (const auto& der : ders) list->AddCert(der.data(), static_cast<uint32_t>(der.size()));
  return list;
}

void ybrelonSuppCertList::AddCert(const uint8_t* der, uint32_t length) {
  certs_.push_back(nullptr);
  // The slot is added before the object is made, so a failed allocation leaves a null entry and
  // later indexes do not shift.
  certs_.back() = new (std::nothrow) ybrelonSuppCert(der, length);
}

ybrelonSuppCert* ybrelonSuppCertList::GetCert(uint32_t index) {
  if (index >= certs_.size() || certs_[index] == nullptr) return nullptr;
  certs_[index]->AddRef();
  return certs_[index];
}

int32_t ybrelonSuppCertList::BuildCertChain(ybrelonSuppCertListBase** chain_out, uint32_t* result) {
  // This is the one exit that returns -1, and it leaves both outputs untouched. Later failures
  // return 0 with no chain and kVerifyOtherFailure.
  if (parent_ == nullptr || parent_->ChainEngine() == nullptr) return -1;
  *chain_out = nullptr;
  *result = kVerifyOtherFailure;
  Held<IYbCertChainValidation> validation;
  if (certs_.empty() || parent_->ChainEngine()->CreateValidation(&validation.p) != S_OK) return 0;
  for (size_t i = 0; i < certs_.size(); ++i) {
    static const std::vector<uint8_t> kNone;
    const auto& der = certs_[i] != nullptr ? certs_[i]->Der() : kNone;
    VARIANT_BOOL taken = VARIANT_FALSE;
    const HRESULT hr = i == 0 ? validation.p->SetEndCert(der.data(), static_cast<DWORD>(der.size()), &taken)
                              : validation.p->AddCert(der.data(), static_cast<DWORD>(der.size()), &taken);
    if (hr != S_OK || taken != VARIANT_TRUE) return 0;
  }
  Held<IYbCertChain> chain;
  DWORD bits = 0, count = 0;
  if (validation.p->CreateChain(kybUsageServer, &chain.p) != S_OK || chain.p == nullptr ||
      chain.p->get_Trust(&bits) != S_OK || chain.p->get_NumCerts(&count) != S_OK) {
    return 0;
  }
  // With no certificates the bits could still be zero, which maps to kVerifyTrusted; the usage bit
  // rules that out.
  if (count == 0) bits |= kBitUsage;
  auto* list = new ybrelonSuppCertList(parent_);
  for (DWORD i = 0; i < count; ++i) {
    Held<IYbCert> cert;
    std::vector<uint8_t> der;
    if (chain.p->get_Cert(static_cast<LONG>(i), &cert.p) != S_OK || cert.p == nullptr || !ExportDer(cert.p, der)) {
      // A certificate that cannot be read is left out of the new list, but the verdict can then no
      // longer be trusted.
      bits |= kBitUsage;
      continue;
    }
    if (i == 0) {
      VARIANT_BOOL usable = VARIANT_FALSE;
      if (cert.p->CheckUsage(kybUsageServer, &usable) != S_OK || usable != VARIANT_TRUE) bits |= kBitUsage;
    }
    list->AddCert(der.data(), static_cast<uint32_t>(der.size()));
  }
  *chain_out = list;
  *result = ybVerifyCodeOfTrustBits(bits);
  return 0;
}
