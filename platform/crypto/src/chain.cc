// Chain building: OpenSSL's verification over the engine's stores, its findings turned into the
// platform's trust-status bits per element and per chain.
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

using platform::crypto::Bytes;
using platform::crypto::CertObject;
using platform::crypto::Objects;
using platform::crypto::StoreObject;
using platform::crypto::X509Ptr;

namespace platform::crypto {
// UsageFits reads an empty optional from this as a certificate without a usage limit, which
// differs from a list that is present but lacks the wanted OID.
std::optional<std::vector<std::string>> EnhancedUsage(const CERT_INFO& info);
}

namespace {

// OpenSSL's verification errors and the error-status bit each one sets on the element at the
// depth where it was found. Errors not listed set CERT_TRUST_IS_NOT_SIGNATURE_VALID: an
// unknown finding must never read as trusted.
struct ErrorMapping {
  int openssl;
  DWORD status;
};
constexpr ErrorMapping kErrorTable[] = {
    {X509_V_ERR_CERT_NOT_YET_VALID, CERT_TRUST_IS_NOT_TIME_VALID},
    {X509_V_ERR_CERT_HAS_EXPIRED, CERT_TRUST_IS_NOT_TIME_VALID},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, CERT_TRUST_IS_NOT_TIME_VALID},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, CERT_TRUST_IS_NOT_TIME_VALID},
    {X509_V_ERR_CERT_REVOKED, CERT_TRUST_IS_REVOKED},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
    {X509_V_ERR_EE_KEY_TOO_SMALL, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
    {X509_V_ERR_CA_KEY_TOO_SMALL, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
    {X509_V_ERR_CA_MD_TOO_WEAK, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
    {X509_V_ERR_INVALID_PURPOSE, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, CERT_TRUST_IS_UNTRUSTED_ROOT},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, CERT_TRUST_IS_UNTRUSTED_ROOT},
    {X509_V_ERR_CERT_UNTRUSTED, CERT_TRUST_IS_UNTRUSTED_ROOT},
    {X509_V_ERR_CERT_REJECTED, CERT_TRUST_IS_UNTRUSTED_ROOT},
    {X509_V_ERR_UNABLE_TO_GET_CRL, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_CRL_NOT_YET_VALID, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_CRL_HAS_EXPIRED, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_CRL_SIGNATURE_FAILURE, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_KEYUSAGE_NO_CRL_SIGN, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_DIFFERENT_CRL_SCOPE, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_CRL_PATH_VALIDATION_ERROR, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, CERT_TRUST_IS_PARTIAL_CHAIN},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, CERT_TRUST_IS_PARTIAL_CHAIN},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, CERT_TRUST_IS_PARTIAL_CHAIN},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, CERT_TRUST_IS_PARTIAL_CHAIN},
    {X509_V_ERR_INVALID_EXTENSION, CERT_TRUST_INVALID_EXTENSION},
    {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, CERT_TRUST_INVALID_EXTENSION},
    {X509_V_ERR_INVALID_NON_CA, CERT_TRUST_INVALID_BASIC_CONSTRAINTS},
    {X509_V_ERR_INVALID_CA, CERT_TRUST_INVALID_BASIC_CONSTRAINTS},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, CERT_TRUST_INVALID_BASIC_CONSTRAINTS},
    {X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED, CERT_TRUST_INVALID_BASIC_CONSTRAINTS},
    {X509_V_ERR_INVALID_POLICY_EXTENSION, CERT_TRUST_INVALID_POLICY_CONSTRAINTS},
    {X509_V_ERR_NO_EXPLICIT_POLICY, CERT_TRUST_INVALID_POLICY_CONSTRAINTS},
    {X509_V_ERR_PERMITTED_VIOLATION, CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT},
    {X509_V_ERR_EXCLUDED_VIOLATION, CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT},
    {X509_V_ERR_SUBTREE_MINMAX, CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE, CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX, CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT},
    {X509_V_ERR_UNSUPPORTED_NAME_SYNTAX, CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT},
};

// Takes the first row whose OpenSSL code matches. The fallback is an error bit and not zero, so a
// code missing from the table still marks the element as faulty.
DWORD MapError(int error) {
  for (const auto& row : kErrorTable) {
    if (row.openssl == error) return row.status;
  }
  return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
}

// An extended key usage list holding this OID accepts every requested usage, see UsageFits.
constexpr const char* kAnyUsage = "2.5.29.37.0";

// One built chain with all the memory its public structures point to. ctx points to simple_ptr,
// simple to element_ptrs, and those into elements, so the object must stay at one address and its
// vectors must not grow once the pointers are taken.
struct ChainObject {
  CERT_CHAIN_CONTEXT ctx{};
  CERT_SIMPLE_CHAIN simple{};
  // rgpChain expects an array of pointers; with a single simple chain, this one field serves as
  // that array.
  PCERT_SIMPLE_CHAIN simple_ptr = nullptr;
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> element_ptrs;
  std::vector<PCCERT_CONTEXT> held;  // one reference per element, freed with the chain
  // Guarded by Chains::mu. The creator holds the first reference.
  int refs = 1;
};

// Registry of the live chains, keyed by the address of the ctx inside each owned object. Duplicate
// and free look a caller's pointer up here before they touch the object, so an unknown pointer is
// never dereferenced.
class Chains {
 public:
  static Chains& Get() {
    static Chains chains;
    return chains;
  }
  std::mutex mu;
  std::map<const CERT_CHAIN_CONTEXT*, std::unique_ptr<ChainObject>> table;
};

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the stack and drops one reference on each certificate in it, so whatever is pushed must
// bring a reference of its own.
struct StackDeleter {
  void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
struct CrlStackDeleter {
  void operator()(STACK_OF(X509_CRL)* s) const { sk_X509_CRL_pop_free(s, X509_CRL_free); }
};

// What one build collects from the stores, with a reference on every context.
struct Material {
  // Only these become trust anchors. Certificates in others can merely help to link the leaf to
  // one of them.
  std::vector<PCCERT_CONTEXT> trusted;
  std::vector<PCCERT_CONTEXT> others;
  std::vector<Bytes> crls;
  ~Material() {
    for (auto c : trusted) CertFreeCertificateContext(c);
    for (auto c : others) CertFreeCertificateContext(c);
  }
};

// The caller must hold the Objects lock. A null store adds nothing, which lets the optional
// additional store and the leaf's own store be passed unchecked. The reference taken on each entry
// keeps its context alive after the lock is dropped, and Material's destructor gives it back; CRLs
// are copied instead.
void Collect(StoreObject* store, std::vector<PCCERT_CONTEXT>* out, std::vector<Bytes>* crls,
             Objects& objects) {
  if (store == nullptr) return;
  for (const auto& [seq, cert] : store->entries) {
    objects.AddRefLocked(cert);
    out->push_back(&cert->ctx);
  }
  crls->insert(crls->end(), store->crls.begin(), store->crls.end());
}

// Depth 0 is the leaf, and higher depths lead towards the root, the same order as
// ChainObject::elements.
struct Finding {
  int depth;
  int error;
};

// The slot number is reserved once per process, on first use, and shared by all verifications;
// each X509_STORE_CTX keeps its own findings pointer in that slot.
int FindingsIndex() {
  static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Verification callback. OpenSSL also calls it with ok set for certificates that passed, and those
// calls record nothing. The findings vector must be attached to the context before verification
// starts.
int RecordFinding(int ok, X509_STORE_CTX* ctx) {
  if (!ok) {
    auto* findings = static_cast<std::vector<Finding>*>(
        X509_STORE_CTX_get_ex_data(ctx, FindingsIndex()));
    findings->push_back({X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx)});
  }
  return 1;  // go on: every finding is reported, none stops the build
}

X509Ptr ToX509(PCCERT_CONTEXT c) {
  // d2i_X509 advances the pointer it is given, so it gets a local copy. The result is null when
  // the bytes do not parse, and callers check for that.
  const unsigned char* p = c->pbCertEncoded;
  return X509Ptr(d2i_X509(nullptr, &p, c->cbCertEncoded));
}

// With two usages wanted and one of them in the list, present is 1: USAGE_MATCH_TYPE_OR accepts
// that, any other match type needs 2 and refuses. A request for no usage, or a certificate without
// a list, always fits.
bool UsageFits(const std::optional<std::vector<std::string>>& eku, const CERT_USAGE_MATCH& wanted) {
  if (wanted.Usage.cUsageIdentifier == 0 || !eku) return true;
  if (std::find(eku->begin(), eku->end(), kAnyUsage) != eku->end()) return true;
  DWORD present = 0;
  for (DWORD i = 0; i < wanted.Usage.cUsageIdentifier; ++i) {
    const char* oid = wanted.Usage.rgpszUsageIdentifier[i];
    // A null OID is never counted as present, so it makes an all-must-match request fail.
    if (oid != nullptr && std::find(eku->begin(), eku->end(), oid) != eku->end()) ++present;
  }
  return wanted.dwType == USAGE_MATCH_TYPE_OR ? present > 0
                                              : present == wanted.Usage.cUsageIdentifier;
}

// Reads the flag OpenSSL derives when it examines the certificate's extensions; no signature is
// checked here.
bool SelfSigned(X509* x) { return (X509_get_extension_flags(x) & EXFLAG_SS) != 0; }

// The stores of the two predefined engines, opened once per device and kept open: opening a
// system store costs a file open and a schema check, a chain build only a change check.
// Trust anchors are the engine's ROOT (the current user's engine also trusts the local
// machine's); issuers come from its CA and MY. A store that cannot be opened (a damaged file)
// only lacks its certificates, and is tried again on the next build.
struct EngineStores {
  std::vector<HCERTSTORE> roots;
  std::vector<HCERTSTORE> issuers;

  // Returns the cached stores for the current device and the engine, opening them when needed.
  // Engine 0 is the current user's, 1 the local machine's. The mutex is held while stores are
  // opened, so two threads cannot both fill the same entry.
  static const EngineStores& For(uintptr_t engine) {
    static std::mutex mu;
    static std::map<std::pair<std::string, uintptr_t>, EngineStores> cache;
    std::lock_guard lock(mu);
    // The device folder is part of the key, so stores opened for one device are not used for
    // another.
    const auto key = std::make_pair(platform::Device::Current().Folder().string(), engine);
    EngineStores& stores = cache[key];
    // A complete set is four stores for engine 0 (two ROOT, CA, MY) and three for engine 1. If
    // engine 1 has only two open, 2 < 3 closes both and opens all three anew; without the Close,
    // the ones that had opened would be listed twice.
    if (stores.roots.size() + stores.issuers.size() < (engine == 0 ? 4u : 3u)) {
      stores.Close();
      const DWORD location =
          engine == 1 ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
      stores.Open(&stores.roots, location, u"ROOT");
      if (engine == 0) stores.Open(&stores.roots, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
      stores.Open(&stores.issuers, location, u"CA");
      stores.Open(&stores.issuers, location, u"MY");
    }
    return stores;
  }

 private:
  // A store that fails to open is left out of the list, and the shortfall in the count is what
  // makes For try again.
  void Open(std::vector<HCERTSTORE>* list, DWORD location, const char16_t* name) {
    if (HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name)) {
      list->push_back(s);
    }
  }
  void Close() {
    for (auto s : roots) CertCloseStore(s, 0);
    for (auto s : issuers) CertCloseStore(s, 0);
    roots.clear();
    issuers.clear();
  }
};

}  // namespace

// Gathers certificates and CRLs under the Objects lock, lets OpenSSL build and verify a path, then
// turns path and findings into a registered ChainObject. TRUE means that a chain was built, not
// that it is trusted: expiry, revocation or an unknown root show only in TrustStatus. The caller
// releases the result with CertFreeCertificateChain.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additional, const CERT_CHAIN_PARA* para, DWORD flags,
                             void* /*reserved*/, PCCERT_CHAIN_CONTEXT* chain_out) {
  const auto engine_id = reinterpret_cast<uintptr_t>(engine);
  // Engine handles other than 0 and 1 are refused. cbSize must be exactly CERT_CHAIN_PARA_SIZE or
  // at least the full structure, and a non-zero usage count needs an array, because UsageFits
  // indexes it without checking.
  if (chain_out == nullptr || para == nullptr || engine_id > 1 ||
      (para->cbSize != CERT_CHAIN_PARA_SIZE && para->cbSize < sizeof(CERT_CHAIN_PARA)) ||
      (para->RequestedUsage.Usage.cUsageIdentifier != 0 &&
       para->RequestedUsage.Usage.rgpszUsageIdentifier == nullptr)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  *chain_out = nullptr;
  const EngineStores& stores = EngineStores::For(engine_id);
  // Declared outside the locked block, so on every path, early returns included, its references
  // are released after the lock is dropped.
  Material material;
  {
    auto& objects = Objects::Get();
    std::lock_guard lock(objects.Lock());
    CertObject* leaf = objects.FindCert(context);
    StoreObject* extra = additional == nullptr ? nullptr : objects.FindStore(additional);
    // An additional store that was given but is not known is an error; a null one just means there
    // is none.
    if (leaf == nullptr || (additional != nullptr && extra == nullptr)) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return FALSE;
    }
    // Pairs with the release in Material's destructor, which frees everything in others, the leaf
    // included.
    objects.AddRefLocked(leaf);
    material.others.push_back(context);
    for (auto s : stores.roots) {
      StoreObject* store = objects.FindStore(s);
      if (store == nullptr) continue;
      // Refreshing comes before collecting, so that the entries copied out reflect the store's
      // current content.
      objects.RefreshLocked(store);
      Collect(store, &material.trusted, &material.crls, objects);
    }
    for (auto s : stores.issuers) {
      StoreObject* store = objects.FindStore(s);
      if (store == nullptr) continue;
      objects.RefreshLocked(store);
      Collect(store, &material.others, &material.crls, objects);
    }
    Collect(extra, &material.others, &material.crls, objects);
    Collect(leaf->store, &material.others, &material.crls, objects);
  }

  std::unique_ptr<X509_STORE, StoreDeleter> trust(X509_STORE_new());
  for (auto c : material.trusted) {
    X509Ptr x = ToX509(c);
    // The X509_STORE takes its own reference, so x can be freed at the end of each pass.
    // Certificates that do not parse are skipped and do not fail the build.
    if (x) X509_STORE_add_cert(trust.get(), x.get());
  }
  std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
  // Starts at 1 because others[0] is the leaf, which is handed to OpenSSL separately.
  for (size_t i = 1; i < material.others.size(); ++i) {
    X509Ptr x = ToX509(material.others[i]);
    // Unlike the store above, the stack takes over the pointer, hence release().
    if (x) sk_X509_push(untrusted.get(), x.release());
  }
  std::unique_ptr<STACK_OF(X509_CRL), CrlStackDeleter> crls(sk_X509_CRL_new_null());
  for (const Bytes& der : material.crls) {
    const unsigned char* p = der.data();
    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()))) {
      sk_X509_CRL_push(crls.get(), crl);
    }
  }
  X509Ptr leaf_x = ToX509(context);
  std::unique_ptr<X509_STORE_CTX, CtxDeleter> ctx(X509_STORE_CTX_new());
  if (!leaf_x || !ctx || !X509_STORE_CTX_init(ctx.get(), trust.get(), leaf_x.get(), untrusted.get())) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The set0 call takes no ownership. crls, untrusted, trust and leaf_x are declared before ctx,
  // so they are destroyed after it and outlive its use of them.
  X509_STORE_CTX_set0_crls(ctx.get(), crls.get());
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  const FILETIME at = time != nullptr ? *time : platform::crypto::NowFileTime();
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(platform::crypto::FileTimeToUnix(at)));
  const bool revocation = (flags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT |
                                    CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                    CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) != 0;
  if (revocation) {
    unsigned long v = X509_V_FLAG_CRL_CHECK;
    // CRL_CHECK alone covers just the leaf; CRL_CHECK_ALL extends it to the whole path and has no
    // effect without CRL_CHECK. Leaving out the root is not an OpenSSL option here, so it is
    // handled when the findings are mapped.
    if ((flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) == 0) v |= X509_V_FLAG_CRL_CHECK_ALL;
    X509_VERIFY_PARAM_set_flags(param, v);
  }
  std::vector<Finding> findings;
  X509_STORE_CTX_set_ex_data(ctx.get(), FindingsIndex(), &findings);
  X509_STORE_CTX_set_verify_cb(ctx.get(), RecordFinding);
  // The return value is not used: RecordFinding lets verification continue past each error, so the
  // outcome is read from findings.
  X509_verify_cert(ctx.get());
  std::unique_ptr<STACK_OF(X509), StackDeleter> built(X509_STORE_CTX_get1_chain(ctx.get()));
  // With no path from OpenSSL, the chain is the leaf alone, so count is at least 1 and the code
  // below can rely on a top element.
  if (!built || sk_X509_num(built.get()) == 0) {
    built.reset(sk_X509_new_null());
    // Both the stack and leaf_x will free this certificate, so it needs a second reference.
    X509_up_ref(leaf_x.get());
    sk_X509_push(built.get(), leaf_x.get());
  }

  auto chain = std::make_unique<ChainObject>();
  const int count = sk_X509_num(built.get());
  // Sized once up front, because element_ptrs later stores addresses of these elements.
  chain->elements.resize(static_cast<size_t>(count));
  for (int depth = 0; depth < count; ++depth) {
    X509* x = sk_X509_value(built.get(), depth);
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    PCCERT_CONTEXT element_ctx = nullptr;
    if (depth == 0) {
      element_ctx = CertDuplicateCertificateContext(context);
    } else {
      // OpenSSL returns its own X509 objects, so the matching context is found by comparing the
      // encoded bytes, trusted ones first. This reuses a collected context where one exists; a new
      // one is created only when none matches.
      for (const auto& list : {&material.trusted, &material.others}) {
        for (auto c : *list) {
          if (element_ctx == nullptr && static_cast<int>(c->cbCertEncoded) == n &&
              std::memcmp(c->pbCertEncoded, der, static_cast<size_t>(n)) == 0) {
            element_ctx = CertDuplicateCertificateContext(c);
          }
        }
      }
      if (element_ctx == nullptr) {
        element_ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(n));
      }
    }
    OPENSSL_free(der);
    CERT_CHAIN_ELEMENT& e = chain->elements[static_cast<size_t>(depth)];
    e.cbSize = sizeof(CERT_CHAIN_ELEMENT);
    e.pCertContext = element_ctx;
    // Each branch above yields a reference that now belongs to the chain and is dropped in
    // CertFreeCertificateChain.
    chain->held.push_back(element_ctx);
    if (SelfSigned(x)) e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    // The top element has no issuer within the chain, so it does not get this bit.
    if (depth + 1 < count) e.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
  }
  const bool top_self_signed = SelfSigned(sk_X509_value(built.get(), count - 1));
  for (const Finding& f : findings) {
    // Keeps the index within elements when a finding lies outside the built path: with two
    // elements, depth 2 is charged to element 1.
    const int depth = std::clamp(f.depth, 0, count - 1);
    const DWORD bit = MapError(f.error);
    // A self-signed anchor publishes no CRL about itself: nothing to know there.
    if (bit == CERT_TRUST_REVOCATION_STATUS_UNKNOWN && depth == count - 1 && top_self_signed) {
      continue;
    }
    // Bits are combined, so an element that is both expired and revoked shows both.
    chain->elements[static_cast<size_t>(depth)].TrustStatus.dwErrorStatus |= bit;
  }
  for (int depth = 0; depth < count; ++depth) {
    CERT_CHAIN_ELEMENT& e = chain->elements[static_cast<size_t>(depth)];
    const CERT_INFO& info = *e.pCertContext->pCertInfo;
    if (depth + 1 < count) {
      const CERT_INFO& issuer = *chain->elements[static_cast<size_t>(depth + 1)].pCertContext->pCertInfo;
      // The validity must lie within the issuer's, equal bounds allowed. A certificate valid from
      // day 10 to day 40 under an issuer valid from day 1 to day 30 is flagged, as 40 > 30.
      if (platform::crypto::FileTimeValue(info.NotBefore) <
              platform::crypto::FileTimeValue(issuer.NotBefore) ||
          platform::crypto::FileTimeValue(info.NotAfter) >
              platform::crypto::FileTimeValue(issuer.NotAfter)) {
        e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_NESTED;
      }
    }
    // Each element is tested, not just the leaf, so an intermediate whose usage list excludes the
    // requested usage also marks the chain.
    if (!UsageFits(platform::crypto::EnhancedUsage(info), para->RequestedUsage)) {
      e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
    // The chain's error status is the union of its elements' errors: it is zero only if every
    // element's is.
    chain->simple.TrustStatus.dwErrorStatus |= e.TrustStatus.dwErrorStatus;
    chain->element_ptrs.push_back(&e);
  }
  // From the info bits, the chain keeps only whether its top is self-signed, that is, whether the
  // path reached a root.
  chain->simple.TrustStatus.dwInfoStatus = chain->elements.back().TrustStatus.dwInfoStatus &
                                           CERT_TRUST_IS_SELF_SIGNED;
  chain->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
  chain->simple.cElement = static_cast<DWORD>(count);
  // Taken after the loop has filled element_ptrs; an earlier pointer could dangle when push_back
  // reallocates.
  chain->simple.rgpElement = chain->element_ptrs.data();
  chain->simple_ptr = &chain->simple;
  chain->ctx.cbSize = sizeof(CERT_CHAIN_CONTEXT);
  chain->ctx.TrustStatus = chain->simple.TrustStatus;
  chain->ctx.cChain = 1;
  chain->ctx.rgpChain = &chain->simple_ptr;

  auto& chains = Chains::Get();
  std::lock_guard lock(chains.mu);
  *chain_out = &chain->ctx;
  // Moving the unique_ptr transfers ownership without moving the ChainObject, so the address just
  // handed out, the key and the inner pointers stay valid.
  chains.table[&chain->ctx] = std::move(chain);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Adds a reference and returns the same pointer, so each duplicate needs its own free. Null or an
// unregistered chain gives nullptr.
PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  auto& chains = Chains::Get();
  std::lock_guard lock(chains.mu);
  auto it = chains.table.find(chain);
  if (it == chains.table.end()) return nullptr;
  ++it->second->refs;
  return chain;
}

// Drops one reference and destroys the chain with the last one. Null or an unregistered pointer is
// ignored.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  std::unique_ptr<ChainObject> gone;
  {
    auto& chains = Chains::Get();
    std::lock_guard lock(chains.mu);
    auto it = chains.table.find(chain);
    // The lookup result is tested first, so the count is touched only for a registered chain. From
    // 2 it drops to 1 and returns; from 1 it reaches 0 and goes on to the removal.
    if (it == chains.table.end() || --it->second->refs > 0) return;
    // Ownership moves out before the erase, so the object survives the locked block and its
    // certificates are released without holding the registry's mutex.
    gone = std::move(it->second);
    chains.table.erase(it);
  }
  for (auto c : gone->held) CertFreeCertificateContext(c);
}
