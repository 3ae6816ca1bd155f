// Certificates across the boundary: `ybrelonSuppCert` (one DER certificate) and
// `ybrelonSuppCertList` (an ordered list of them, child of a supplicant context), and the chain
// building and judging of a list with the context's chain engine. No locks; the reference counts
// are interlocked, so a host may release lists and certificates from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "wlan/supplicant/kgl/refcount.h"

class ybrelonSuppContext;

class ybrelonSuppCert : public kglRefCount {
 public:
  ybrelonSuppCert(const uint8_t* der, uint32_t length) : der_(der, der + (der == nullptr ? 0 : length)) {}
  const std::vector<uint8_t>& Der() const { return der_; }

 private:
  std::vector<uint8_t> der_;
};

// The codes a chain verdict takes (shared with the TLS layer's verdict callback).
enum ybHostVerifyCode : uint32_t {
  kVerifyTrusted = 0,
  kVerifyNotYetValid = 1,
  kVerifyExpired = 2,
  kVerifyRevoked = 3,
  kVerifySignatureInvalid = 4,
  kVerifyWrongUsage = 5,
  kVerifyUntrustedRoot = 6,
  kVerifyRevocationUnknown = 7,
  kVerifyOtherFailure = 8,
};

// The verdict of a chain's trust bits, first match wins: none 0, 0x4 revoked, 0x1 expired,
// 0x10000000 not yet valid, 0x8 signature, 0x20 untrusted root, 0x10 usage, 0x40 revocation
// unknown, anything else 8.
uint32_t ybVerifyCodeOfTrustBits(uint32_t bits);

class ybrelonSuppCertListBase : public kglRefCount {
 public:
  // Builds and judges the chain of the list's certificates: writes the list of the chain's
  // certificates (null when no chain was built) and the verdict. -1, nothing written, without a
  // parent context.
  virtual int32_t BuildCertChain(ybrelonSuppCertListBase** chain, uint32_t* result) = 0;
  // The certificate at the index with a reference for the caller, or null.
  virtual ybrelonSuppCert* GetCert(uint32_t index) = 0;
};

class ybrelonSuppCertList : public ybrelonSuppCertListBase {
 public:
  // Holds a reference to the parent (null allowed: such a list builds no chain).
  explicit ybrelonSuppCertList(ybrelonSuppContext* parent);
  ~ybrelonSuppCertList() override;

  // A list child of the context holding copies of the certificates in order.
  static ybrelonSuppCertList* FromArray(ybrelonSuppContext* parent, const std::vector<std::vector<uint8_t>>& ders);

  // Appends a new certificate holding a copy of the bytes (a null entry when it cannot be made).
  void AddCert(const uint8_t* der, uint32_t length);
  uint32_t Count() const { return static_cast<uint32_t>(certs_.size()); }

  int32_t BuildCertChain(ybrelonSuppCertListBase** chain, uint32_t* result) override;
  ybrelonSuppCert* GetCert(uint32_t index) override;

 private:
  ybrelonSuppContext* parent_;
  std::vector<ybrelonSuppCert*> certs_;
};
