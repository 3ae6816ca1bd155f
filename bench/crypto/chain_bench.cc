// CertGetCertificateChain over the current user's stores (root in ROOT, intermediate and CRLs
// in CA) against X509_verify_cert on the same certificates and CRLs, as `openssl verify
// -crl_check_all` does it. The shim's extra cost is opening the engine's stores and building
// the chain records.
#include <benchmark/benchmark.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/crypto/tests/pki.h"
#include "platform/crypto/cert.h"
#include "platform/testing/testing.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;

// d2i_X509 advances the pointer it is given, hence the local copy. The result is null if the bytes
// don't parse; otherwise the caller owns it.
X509* Parse(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

X509_CRL* ParseCrl(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

// Opens the named current-user store, adds one encoded item and closes the store again. The item
// has to outlast this handle, since the chain engine opens the stores for itself.
void AddTo(const char16_t* name, const Bytes& der, bool crl) {
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
  if (crl) {
    CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), 0, nullptr);
  } else {
    CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
  }
  CertCloseStore(s, 0);
}

void BM_ShimChain(benchmark::State& state) {
  const Pki& pki = Pki::Get();
  platform::testing::TestDevice device;
  AddTo(u"ROOT", pki.Der("root"), false);
  AddTo(u"CA", pki.Der("inter"), false);
  AddTo(u"CA", pki.CrlDer("root"), true);
  AddTo(u"CA", pki.CrlDer("inter"), true);
  const Bytes leaf_der = pki.Der("leaf_good");
  PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, leaf_der.data(),
                                                     static_cast<DWORD>(leaf_der.size()));
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  // The chain must be good for TLS server authentication, the same demand BM_OpensslVerify makes
  // through its purpose. With a single usage in the list, OR and AND matching come to the same.
  CERT_CHAIN_PARA para{CERT_CHAIN_PARA_SIZE, {USAGE_MATCH_TYPE_OR, {1, usage}}};
  // The two values differ only in the bit 0x20000000, which is set for the run with revocation at
  // 1.
  const DWORD flags = state.range(0) ? 0x20000205u : 0x205u;
  for (auto _ : state) {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CertGetCertificateChain(HCCE_CURRENT_USER, leaf, nullptr, nullptr, &para, flags, nullptr, &chain);
    // Any error bit fails the run, so only fully accepted chains are timed.
    if (chain == nullptr || chain->TrustStatus.dwErrorStatus != 0) state.SkipWithError("chain not trusted");
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(leaf);
}
BENCHMARK(BM_ShimChain)->Arg(0)->Arg(1)->ArgName("revocation");

void BM_OpensslVerify(benchmark::State& state) {
  const Pki& pki = Pki::Get();
  const Bytes root_der = pki.Der("root");
  const Bytes inter_der = pki.Der("inter");
  const Bytes leaf_der = pki.Der("leaf_good");
  const Bytes root_crl = pki.CrlDer("root");
  const Bytes inter_crl = pki.CrlDer("inter");
  for (auto _ : state) {
    // Everything parsed from DER each round, as the shim does from its stores.
    X509_STORE* trust = X509_STORE_new();
    X509* r = Parse(root_der);
    // The store takes its own reference, so r still has to be freed below.
    X509_STORE_add_cert(trust, r);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // A push takes no reference: the stack now holds the only pointer to the intermediate, and
    // sk_X509_pop_free releases it.
    sk_X509_push(untrusted, Parse(inter_der));
    STACK_OF(X509_CRL)* crls = sk_X509_CRL_new_null();
    if (state.range(0)) {
      sk_X509_CRL_push(crls, ParseCrl(root_crl));
      sk_X509_CRL_push(crls, ParseCrl(inter_crl));
    }
    X509* l = Parse(leaf_der);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // Init must come before the CRLs, purpose and flags, because it resets the context's settings.
    X509_STORE_CTX_init(ctx, trust, l, untrusted);
    // A set0 call passes no ownership, so crls must outlive ctx and is freed here afterwards.
    // Without revocation the stack is simply empty.
    X509_STORE_CTX_set0_crls(ctx, crls);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    if (state.range(0)) {
      // CRL_CHECK alone looks up a CRL for the leaf only; CRL_CHECK_ALL extends that to the whole
      // chain and has no effect without the first flag.
      X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    if (X509_verify_cert(ctx) != 1) state.SkipWithError("openssl refused the chain");
    // The context goes first, since it still points at the leaf, both stacks and the trust store.
    X509_STORE_CTX_free(ctx);
    X509_free(l);
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(r);
    X509_STORE_free(trust);
  }
}
BENCHMARK(BM_OpensslVerify)->Arg(0)->Arg(1)->ArgName("revocation");

}  // namespace

BENCHMARK_MAIN();
