// Chain building and trust bits, each row checked beside `openssl verify` on the same files.
//
// Set-up of every row: the root in the current user's ROOT, both intermediates in its CA, the
// root's and the first intermediate's CRLs beside them (the second intermediate publishes none).
// Tested: good chains with and without revocation, expired and not yet valid leaves, a chosen
// time, usage matching (OR over the server identifiers, a client identifier, AND), an untrusted
// self-signed certificate, a missing issuer, a revoked leaf, unknown revocation, an issuer
// found only in the additional store, the local machine's engine and its ROOT, per-element bits
// and the elements' order; time validity, key usage and extended key usage with their
// last-error rules.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/crypto/tests/pki.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;

// Para hands out a pointer to this array without copying it, so it needs static storage: the
// CERT_CHAIN_PARA is used after Para has returned. Para also writes the length 3 by hand, so
// adding or removing an identifier here means changing that count too.
LPSTR kServerUsage[] = {const_cast<LPSTR>("1.3.6.1.5.5.7.3.1"),
                        const_cast<LPSTR>("1.3.6.1.4.1.311.10.3.3"),
                        const_cast<LPSTR>("2.16.840.1.113730.4.1")};
LPSTR kClientUsage[] = {const_cast<LPSTR>("1.3.6.1.5.5.7.3.2")};
// Requested with AND, so a leaf must carry both identifiers. leaf_good does and passes, while
// leaf_client is refused although it passes kClient alone.
LPSTR kBothUsages[] = {const_cast<LPSTR>("1.3.6.1.5.5.7.3.1"),
                       const_cast<LPSTR>("1.3.6.1.5.5.7.3.2")};

// The trace of a failing row prints the numeric value, so the order here decides what is read
// there: kServer shows as 1, kBothAnd as 3.
enum class Usage { kNone, kServer, kClient, kBothAnd };

// Turns a Usage into the request that CertGetCertificateChain takes. The struct starts zeroed, so
// kNone leaves an AND match over no identifiers, which rules nothing out. The result may be copied
// freely because its usage pointers lead to the static arrays above.
CERT_CHAIN_PARA Para(Usage usage) {
  CERT_CHAIN_PARA para{};
  para.cbSize = CERT_CHAIN_PARA_SIZE;
  switch (usage) {
    case Usage::kNone:
      break;
    case Usage::kServer:
      // One match out of three is enough: leaf_good carries the first identifier and neither of
      // the other two, as KeyUsageAndEnhancedKeyUsageRules reads back from it. With AND here, that
      // leaf would fail.
      para.RequestedUsage = {USAGE_MATCH_TYPE_OR, {3, kServerUsage}};
      break;
    case Usage::kClient:
      para.RequestedUsage = {USAGE_MATCH_TYPE_AND, {1, kClientUsage}};
      break;
    case Usage::kBothAnd:
      para.RequestedUsage = {USAGE_MATCH_TYPE_AND, {2, kBothUsages}};
      break;
  }
  return para;
}

// Decodes DER into a standalone context that belongs to no store. The caller owns it and must free
// it. The rows later compare this very pointer with the first chain element.
PCCERT_CONTEXT CreateChainCert(const Bytes& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// Puts one certificate into a named system store. The handle is closed at once, as the certificate
// stays in the store and the engines find it there by themselves. A failed ASSERT leaves only this
// helper, and the caller's next line still runs. ADD_ALWAYS adds without looking for a copy
// already present.
void Add(const char16_t* store_name, const Bytes& der, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER) {
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, store_name);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                               nullptr));
  CertCloseStore(s, 0);
}

// Both CRLs go into the current user's CA store, the root's as well, so ROOT holds nothing but
// certificates.
void AddCrl(const Bytes& der) {
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"CA");
  ASSERT_TRUE(CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, der.data(),
                                       static_cast<DWORD>(der.size()), 0, nullptr));
  CertCloseStore(s, 0);
}

// Gives the current time moved by a number of days, negative for the past. A FILETIME counts units
// of 100 ns, so one day is 86400 * 10000000 = 864000000000 units, and -100 days is
// -86400000000000.
FILETIME DaysFromNow(long days) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME t{};
  SystemTimeToFileTime(&now, &t);
  // The two halves are joined before the sum so that a carry or borrow passes between them. A
  // negative product turns into a large unsigned value, and the addition wraps modulo 2^64 to give
  // the earlier time.
  const uint64_t v = ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) +
                     static_cast<uint64_t>(static_cast<int64_t>(days) * 86400 * 10000000ll);
  // The first cast keeps the low 32 bits, and the shift brings down the high ones.
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Fills the stores before each test. device_ is a member, so it is constructed before SetUp
// touches a store and a new one is made for each test.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Pki& pki = Pki::Get();
    // A fatal failure in SetUp keeps the test body from running, so no test works with half-made
    // certificate files.
    ASSERT_TRUE(pki.ok());
    Add(u"ROOT", pki.Der("root"));
    Add(u"CA", pki.Der("inter"));
    Add(u"CA", pki.Der("inter2"));
    AddCrl(pki.CrlDer("root"));
    // The leaf_nocrl row expects an unknown status with just these two CRLs in place. Adding one
    // for inter2 could change that row.
    AddCrl(pki.CrlDer("inter"));
  }
  platform::testing::TestDevice device_;
};

// One case for both verifiers. chain_error is expected on the whole chain and on its single simple
// chain, leaf_error on element 0. The values are compared exactly, so an extra bit fails the row
// just as a missing one does.
struct Row {
  const char* leaf;
  Usage usage;
  bool revocation;
  // 0 passes a null time, meaning now, and also leaves out the -attime option.
  long at_days;  // verification time relative to now
  DWORD chain_error;
  DWORD leaf_error;
  // Searched for as a substring of the output, so ": OK" matches whatever path comes before it.
  // Null skips the openssl check: OpensslVerify adds no -purpose for kBothAnd, so its answer would
  // say nothing about the leaf_client row that asks for both usages.
  const char* openssl;  // what `openssl verify` says on the same files
};

// Most leaves come in contrasting rows that change one input. leaf_expired fails now and passes at
// -100 days, leaf_revoked fails only with revocation on, and leaf_client fails for kServer and
// passes for kClient. In the failing rows the bit is expected on the leaf as well as on the chain,
// because the leaf is the element at fault.
const Row kRows[] = {
    {"leaf_good", Usage::kServer, false, 0, 0, 0, ": OK"},
    {"leaf_good", Usage::kServer, true, 0, 0, 0, ": OK"},
    {"leaf_good", Usage::kBothAnd, false, 0, 0, 0, ": OK"},
    {"leaf_good", Usage::kNone, true, 0, 0, 0, ": OK"},
    {"leaf_expired", Usage::kServer, false, 0, CERT_TRUST_IS_NOT_TIME_VALID,
     CERT_TRUST_IS_NOT_TIME_VALID, "certificate has expired"},
    {"leaf_expired", Usage::kServer, false, -100, 0, 0, ": OK"},  // inside its validity
    {"leaf_future", Usage::kServer, false, 0, CERT_TRUST_IS_NOT_TIME_VALID,
     CERT_TRUST_IS_NOT_TIME_VALID, "certificate is not yet valid"},
    {"leaf_future", Usage::kServer, false, 60, 0, 0, ": OK"},
    {"leaf_client", Usage::kServer, false, 0, CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
     CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "unsuitable certificate purpose"},
    {"leaf_client", Usage::kClient, false, 0, 0, 0, ": OK"},
    {"leaf_client", Usage::kBothAnd, false, 0, CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
     CERT_TRUST_IS_NOT_VALID_FOR_USAGE, nullptr},
    {"self", Usage::kNone, false, 0, CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_TRUST_IS_UNTRUSTED_ROOT,
     "self-signed certificate"},
    {"leaf_orphan", Usage::kServer, false, 0, CERT_TRUST_IS_PARTIAL_CHAIN,
     CERT_TRUST_IS_PARTIAL_CHAIN, "unable to get local issuer certificate"},
    {"leaf_revoked", Usage::kServer, true, 0, CERT_TRUST_IS_REVOKED, CERT_TRUST_IS_REVOKED,
     "certificate revoked"},
    {"leaf_revoked", Usage::kServer, false, 0, 0, 0, ": OK"},
    {"leaf_nocrl", Usage::kServer, true, 0, CERT_TRUST_REVOCATION_STATUS_UNKNOWN,
     CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "unable to get certificate CRL"},
    {"leaf_nocrl", Usage::kServer, false, 0, 0, 0, ": OK"},
};

// Builds the command that asks openssl the same question as the row. The root is the one trusted
// file, and both intermediates are offered as untrusted helpers. The error text goes to stderr, so
// it is merged into the output that the caller searches.
std::string OpensslVerify(const Row& row) {
  const Pki& pki = Pki::Get();
  std::string cmd = "openssl verify -CAfile '" + pki.Pem("root").string() + "' -untrusted '" +
                    pki.Pem("inter").string() + "' -untrusted '" + pki.Pem("inter2").string() + "'";
  if (row.usage == Usage::kServer) cmd += " -purpose sslserver";
  if (row.usage == Usage::kClient) cmd += " -purpose sslclient";
  if (row.revocation) {
    // The option checks each certificate below the root, not the leaf alone, so the root's CRL is
    // needed for the intermediate and the intermediate's for the leaf.
    cmd += " -crl_check_all -CRLfile '" + pki.CrlPem("root").string() + "' -CRLfile '" +
           pki.CrlPem("inter").string() + "'";
  }
  // The option takes seconds since 1970, not a FILETIME: 60 days adds 60 * 86400 = 5184000.
  if (row.at_days != 0) cmd += " -attime " + std::to_string(std::time(nullptr) + row.at_days * 86400);
  return crypto_test::Output(cmd + " '" + pki.Pem(row.leaf).string() + "' 2>&1");
}

TEST_F(ChainTest, TrustBitsBesideOpensslVerify) {
  for (const Row& row : kRows) {
    // All rows share the same assertion lines, so without this a failure would not tell which row
    // it came from.
    SCOPED_TRACE(std::string(row.leaf) + " usage " + std::to_string(static_cast<int>(row.usage)) +
                 (row.revocation ? " revocation" : "") + " at " + std::to_string(row.at_days));
    if (row.openssl != nullptr) {
      // The streamed call runs only when the check fails, so a passing row starts openssl once.
      EXPECT_NE(OpensslVerify(row).find(row.openssl), std::string::npos) << OpensslVerify(row);
    }
    PCCERT_CONTEXT leaf = CreateChainCert(Pki::Get().Der(row.leaf));
    ASSERT_NE(leaf, nullptr);
    CERT_CHAIN_PARA para = Para(row.usage);
    const FILETIME at = DaysFromNow(row.at_days);
    // The two values differ in the single bit 0x20000000, which turns revocation checking on. The
    // 0x205 part is the same for every chain built successfully in these tests.
    const DWORD flags = row.revocation ? 0x20000205u : 0x205u;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, leaf, row.at_days != 0 ? &at : nullptr,
                                        nullptr, &para, flags, nullptr, &chain));
    ASSERT_NE(chain, nullptr);
    // Fatal, since the checks below index rgpChain[0].
    ASSERT_EQ(chain->cChain, 1u);
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, row.chain_error);
    EXPECT_EQ(chain->rgpChain[0]->TrustStatus.dwErrorStatus, row.chain_error);
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwErrorStatus, row.leaf_error);
    // Element 0 holds the caller's own context, the same pointer and not a second decoding of the
    // same bytes.
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pCertContext, leaf);
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(leaf);
  }
}

// Uses the revoked leaf so that an error sits on one element alone. The intermediate and the root
// must stay at 0, which shows that the bits are kept per element and do not spread upwards. The
// second half covers how long the chain keeps its contexts.
TEST_F(ChainTest, ElementsRunFromLeafToRoot) {
  const Pki& pki = Pki::Get();
  PCCERT_CONTEXT leaf = CreateChainCert(pki.Der("leaf_revoked"));
  CERT_CHAIN_PARA para = Para(Usage::kServer);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, leaf, nullptr, nullptr, &para, 0x20000205,
                                      nullptr, &chain));
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // Fatal because the loop and the later checks read indexes 0 to 2.
  ASSERT_EQ(simple->cElement, 3u);
  const char* names[] = {"leaf_revoked", "inter", "root"};
  for (DWORD i = 0; i < 3; ++i) {
    const PCCERT_CONTEXT c = simple->rgpElement[i]->pCertContext;
    // Compared by encoded bytes: the intermediate and the root come from the stores, so the test
    // has no pointer of its own to compare with.
    EXPECT_EQ(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded), pki.Der(names[i]));
  }
  EXPECT_EQ(simple->rgpElement[1]->TrustStatus.dwErrorStatus, 0u);
  EXPECT_EQ(simple->rgpElement[2]->TrustStatus.dwErrorStatus, 0u);
  EXPECT_NE(simple->rgpElement[2]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
  EXPECT_EQ(simple->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
  // The elements' contexts outlive the leaf the caller frees, until the chain goes.
  CertFreeCertificateContext(leaf);
  EXPECT_EQ(simple->rgpElement[0]->pCertContext->cbCertEncoded, pki.Der("leaf_revoked").size());
  // Duplicating returns the same pointer and raises its count. The first free therefore leaves the
  // chain readable, and the second one releases it.
  PCCERT_CHAIN_CONTEXT again = CertDuplicateCertificateChain(chain);
  EXPECT_EQ(again, chain);
  CertFreeCertificateChain(chain);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 3u);
  CertFreeCertificateChain(again);
}

// The order of the steps matters. The same orphan is first built with its issuer in the additional
// store only, then with that issuer in the local machine's ROOT. Adding it to ROOT earlier would
// make the first chain trusted. The chain variable is reused, so each result is freed before the
// next build.
TEST_F(ChainTest, IssuerFromTheAdditionalStoreAndEngineStores) {
  const Pki& pki = Pki::Get();
  PCCERT_CONTEXT orphan = CreateChainCert(pki.Der("leaf_orphan"));
  CERT_CHAIN_PARA para = Para(Usage::kNone);
  // A memory store is not one of the system stores, so the engine sees its content only because
  // the handle is passed in the call.
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  const Bytes other = pki.Der("other");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, other.data(),
                                               static_cast<DWORD>(other.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  // The issuer is found in the additional store but is no trusted root.
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, orphan, nullptr, extra, &para, 0x205,
                                      nullptr, &chain));
  // Two elements mean that the issuer was found and the chain is complete. The fault is now the
  // untrusted root, where the leaf_orphan row without this store gets a partial chain.
  EXPECT_EQ(chain->rgpChain[0]->cElement, 2u);
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_UNTRUSTED_ROOT);
  CertFreeCertificateChain(chain);

  // The local machine's ROOT is trusted by the current user's engine.
  Add(u"ROOT", other, CERT_SYSTEM_STORE_LOCAL_MACHINE);
  // The additional store is left out this time, so the issuer can only have come from the local
  // machine's ROOT.
  ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, orphan, nullptr, nullptr, &para, 0x205,
                                      nullptr, &chain));
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
  CertFreeCertificateChain(chain);
  // The local machine's engine does not see the current user's stores.
  PCCERT_CONTEXT good = CreateChainCert(pki.Der("leaf_good"));
  // The same leaf_good builds without errors with the current user's engine. Here its issuer is
  // not found, so the chain stops short and is partial.
  ASSERT_TRUE(CertGetCertificateChain(HCCE_LOCAL_MACHINE, good, nullptr, nullptr, &para, 0x205,
                                      nullptr, &chain));
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_PARTIAL_CHAIN);
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(good);
  CertFreeCertificateContext(orphan);
  CertCloseStore(extra, 0);

  // Cleared first so that an old error code cannot satisfy the check below.
  SetLastError(0);
  EXPECT_FALSE(CertGetCertificateChain(reinterpret_cast<HCERTCHAINENGINE>(7), orphan, nullptr,
                                       nullptr, &para, 0, nullptr, &chain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

// Trusts weak_root by adding it to ROOT, then expects its leaf to build without errors and with no
// intermediate, which gives two elements.
TEST_F(ChainTest, Sha1AndShortKeysAreNotRefused) {
  const Pki& pki = Pki::Get();
  Add(u"ROOT", pki.Der("weak_root"));
  PCCERT_CONTEXT leaf = CreateChainCert(pki.Der("weak_leaf"));
  ASSERT_NE(leaf, nullptr);
  // Confirms that the leaf really has a SHA-1 signature. If the test files moved to a newer hash,
  // the chain check below would still pass but prove nothing about SHA-1.
  EXPECT_STREQ(leaf->pCertInfo->SignatureAlgorithm.pszObjId, szOID_RSA_SHA1RSA);
  CERT_CHAIN_PARA para = Para(Usage::kNone);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, leaf, nullptr, nullptr, &para, 0x205,
                                      nullptr, &chain));
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 2u);
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(leaf);
}

// The result is a sign: 1 after the validity period, -1 before it and 0 inside. A null time means
// now.
TEST_F(ChainTest, TimeValidity) {
  PCCERT_CONTEXT expired = CreateChainCert(Pki::Get().Der("leaf_expired"));
  PCCERT_CONTEXT future = CreateChainCert(Pki::Get().Der("leaf_future"));
  EXPECT_EQ(CertVerifyTimeValidity(nullptr, expired->pCertInfo), 1);
  EXPECT_EQ(CertVerifyTimeValidity(nullptr, future->pCertInfo), -1);
  // The same offset as in the leaf_expired row at -100 days, so the two tests rely on the same
  // validity dates.
  const FILETIME inside = DaysFromNow(-100);
  EXPECT_EQ(CertVerifyTimeValidity(&inside, expired->pCertInfo), 0);
  CertFreeCertificateContext(expired);
  CertFreeCertificateContext(future);
}

TEST_F(ChainTest, KeyUsageAndEnhancedKeyUsageRules) {
  const Pki& pki = Pki::Get();
  PCCERT_CONTEXT good = CreateChainCert(pki.Der("leaf_good"));
  // Filled with a value other than the expected one, so a call that succeeds without writing the
  // byte is caught. The two expected bits are 0x80 and 0x20, together 0xA0.
  BYTE usage = 0xEE;
  ASSERT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, good->pCertInfo, &usage, 1));
  EXPECT_EQ(usage, CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE);
  PCCERT_CONTEXT self = CreateChainCert(pki.Der("self"));  // no key-usage extension
  // A missing extension is reported as FALSE with last error 0. Starting from a nonzero code shows
  // that the call itself clears it.
  SetLastError(12345);
  EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, self->pCertInfo, &usage, 1));
  EXPECT_EQ(GetLastError(), 0u);

  DWORD n = 0;
  // The first call only asks for the size. The identifiers and their strings lie in the same
  // buffer behind the structure, so the buffer must live as long as eku is read.
  ASSERT_TRUE(CertGetEnhancedKeyUsage(good, 0, nullptr, &n));
  std::vector<BYTE> buffer(n);
  auto* eku = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  ASSERT_TRUE(CertGetEnhancedKeyUsage(good, 0, eku, &n));
  ASSERT_EQ(eku->cUsageIdentifier, 2u);
  EXPECT_STREQ(eku->rgpszUsageIdentifier[0], "1.3.6.1.5.5.7.3.1");
  EXPECT_STREQ(eku->rgpszUsageIdentifier[1], "1.3.6.1.5.5.7.3.2");
  EXPECT_EQ(GetLastError(), 0u);
  // Too small for a list with two identifiers. A separate variable is used because the call takes
  // its size through the pointer.
  DWORD small = 8;
  EXPECT_FALSE(CertGetEnhancedKeyUsage(good, 0, eku, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));

  // No extension, no property: an empty list with CRYPT_E_NOT_FOUND (any use).
  n = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(CertGetEnhancedKeyUsage(self, 0, eku, &n));
  EXPECT_EQ(eku->cUsageIdentifier, 0u);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  // An extension with no identifiers: an empty list with error 0 (no use). The property says so.
  const Bytes empty_eku = {0x30, 0x00};
  CRYPT_DATA_BLOB blob{2, const_cast<BYTE*>(empty_eku.data())};
  ASSERT_TRUE(CertSetCertificateContextProperty(self, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob));
  n = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(CertGetEnhancedKeyUsage(self, 0, eku, &n));
  EXPECT_EQ(eku->cUsageIdentifier, 0u);
  EXPECT_EQ(GetLastError(), 0u);
  n = static_cast<DWORD>(buffer.size());
  // The flag makes the call look at the extension alone. The property set above is ignored, and
  // the answer is again that nothing was found.
  ASSERT_TRUE(CertGetEnhancedKeyUsage(self, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, eku, &n));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  CertFreeCertificateContext(good);
  CertFreeCertificateContext(self);
}

}  // namespace
