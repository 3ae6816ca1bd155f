// Chains, validations and the chain engine: trust values of the chains the platform builds, the
// elements and their lifetimes, the revocation switch, the engine's location and its configured
// root and intermediate stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/crypto/cert.h"
#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/cert/tests/fixtures.h"

namespace {

using cert_test::Bstr;
using cert_test::Bytes;
using cert_test::Der;
using cert_test::Ref;

// Each test drives the same path: an engine made from the device's library creates validations, a
// validation takes certificates and builds chains, and a chain reports trust for itself and for
// its elements. The helpers hand out raw interface pointers while the vectors keep the owning
// references, so a test may use a pointer until it ends and must not release it.
class ChainTest : public ::testing::Test {
 protected:
  // Makes an engine for `location` and keeps it for the rest of the test. A null location is
  // passed on through Bstr as well, which LocationsSelectThePredefinedEngine relies on. Failures
  // are reported by EXPECT, so the caller still gets a pointer back, possibly null.
  IYbCertChainEngine* Engine(const char16_t* location = kybCurrentUser) {
    Bstr where(location);
    // The holder joins the vector before the call, so the library writes the new reference
    // straight into storage the fixture already owns.
    engines_.push_back(std::make_unique<Ref<IYbCertChainEngine>>());
    EXPECT_EQ(device_.lib()->CreateCertChainEngine(where.get(), engines_.back()->out()), S_OK);
    return engines_.back()->get();
  }
  // A validation of `end` with the `extra` certificates, from `engine`.
  IYbCertChainValidation* Validation(IYbCertChainEngine* engine, const std::string& end,
                                     const std::vector<std::string>& extra = {}) {
    validations_.push_back(std::make_unique<Ref<IYbCertChainValidation>>());
    IYbCertChainValidation* v = nullptr;
    EXPECT_EQ(engine->CreateValidation(validations_.back()->out()), S_OK);
    v = validations_.back()->get();
    VARIANT_BOOL taken = VARIANT_FALSE;
    // Extra certificates only have to be accepted with S_OK; they are candidates for building the
    // path, not the certificate being validated. They belong to this one validation.
    for (const std::string& name : extra) {
      const Bytes der = Der(name);
      EXPECT_EQ(v->AddCert(der.data(), static_cast<DWORD>(der.size()), &taken), S_OK);
    }
    const Bytes der = Der(end);
    EXPECT_EQ(v->SetEndCert(der.data(), static_cast<DWORD>(der.size()), &taken), S_OK);
    EXPECT_EQ(taken, VARIANT_TRUE);
    return v;
  }
  // Builds a new chain on each call and returns its overall trust. The chain is released on
  // return, while the validation stays usable, so a test can ask the same validation again after
  // changing something on the engine.
  DWORD Trust(IYbCertChainValidation* v, DWORD usage) {
    Ref<IYbCertChain> chain;
    EXPECT_EQ(v->CreateChain(usage, chain.out()), S_OK);
    // 0xDEAD comes back when no chain was made or the getter wrote nothing. No test expects that
    // value, so such a failure cannot pass for trust 0.
    DWORD trust = 0xDEAD;
    if (chain.get() != nullptr) {
      EXPECT_EQ(chain->get_Trust(&trust), S_OK);
    }
    return trust;
  }

  // Declared first and so destroyed last: the validations go, then the engines, and only then the
  // device they came from.
  cert_test::Device device_;
  // The unique_ptr keeps each Ref at a fixed heap address, so growing the vector moves only the
  // pointers and never copies or moves a Ref.
  std::vector<std::unique_ptr<Ref<IYbCertChainEngine>>> engines_;
  std::vector<std::unique_ptr<Ref<IYbCertChainValidation>>> validations_;
};

TEST_F(ChainTest, TrustValues) {
  struct Row {
    const char* end;
    std::vector<std::string> extra;
    DWORD usage;
    DWORD trust;
  };
  const Row rows[] = {
      {"server", {}, kybUsageServer, 0},
      {"plain", {}, kybUsageServer, 0},
      {"expired", {}, kybUsageServer, 0x8 | 0x1},           // expired: 8 together with its expiry bit
      {"future", {}, kybUsageServer, 0x8 | kybTrustNotYetValid},
      {"nc_leaf", {"nc_inter"}, kybUsageServer, 0x8},       // a name-constraint error alone
      {"nc_leaf", {}, kybUsageServer, 0x10000},             // no issuer
      {"client_only", {}, kybUsageServer, 0x10},            // client-only for a server
      {"client_only", {}, kybUsageClient, 0},
      {"client_only", {}, kybUsageAny, 0},                  // no usage required
      {"server", {}, kybUsageClient, 0x10},
      {"other_leaf", {"other_root"}, kybUsageServer, 0x20},  // a root nobody trusts
  };
  // One engine serves all rows, but each row gets its own validation. That is what lets nc_leaf
  // give 0x8 with nc_inter added and 0x10000 in the next row without it: the extra certificate
  // must not carry over.
  IYbCertChainEngine* engine = Engine();
  for (const Row& row : rows) {
    EXPECT_EQ(Trust(Validation(engine, row.end, row.extra), row.usage), row.trust) << row.end << " usage " << row.usage;
  }
}

// Checks the mapping function alone, with no device. Where bits combine, one decides the result:
// 0x1 alone gives 0x8, but 0x21 gives 0x20, so 0x20 outranks 0x1. No row yields the added 0x1 that
// an expired chain shows in TrustValues (0x9).
TEST(TrustMapping, StatusBitsToTrustValue) {
  struct Row {
    DWORD status;
    DWORD trust;
  };
  const Row rows[] = {{0, 0},          {0x1, 0x8},        {0x800, 0x8},        {0x20, 0x20},
                      {0x21, 0x20},    {0x4 | 0x100, 0x4}, {0x10000, 0x10000}, {0x20000, 0x8},
                      {0x80000, 0x80000}, {0x100000, 0x8}};
  for (const Row& row : rows) EXPECT_EQ(ybCertChainImpl::MapTrustStatus(row.status), row.trust) << row.status;
}

TEST_F(ChainTest, ElementsHashesAndIndexes) {
  IYbCertChainValidation* v = Validation(Engine(), "server");
  Ref<IYbCertChain> chain;
  ASSERT_EQ(v->CreateChain(kybUsageServer, chain.out()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(chain->get_NumCerts(&count), S_OK);
  ASSERT_EQ(count, 2u);
  // Element order is fixed: index 0 is the end certificate and the last index is the root.
  const Bytes expected[] = {cert_test::Sha1(Der("server")), cert_test::Sha1(Der("root"))};
  for (LONG i = 0; i < 2; ++i) {
    Ref<IYbCert> cert;
    ASSERT_EQ(chain->get_Cert(i, cert.out()), S_OK);
    Bytes hash(20);
    DWORD n = 0;
    EXPECT_EQ(cert->get_Hash(hash.data(), 20, &n), S_OK);
    EXPECT_EQ(hash, expected[i]);
    // Starts at 7 so that the 0 expected below proves the getter wrote it.
    DWORD trust = 7;
    EXPECT_EQ(chain->get_ElementTrust(i, &trust), S_OK);
    EXPECT_EQ(trust, 0u);
    Bytes by_chain(20);
    EXPECT_EQ(chain->get_CertHash(i, by_chain.data(), 20, &n), S_OK);
    EXPECT_EQ(by_chain, expected[i]);
  }
  BYTE shorter[10];
  // The fill pattern shows whether a too small buffer is touched. With 10 bytes offered for a
  // 20-byte hash, the call succeeds, reports the needed size of 20 and copies nothing, not even a
  // part.
  std::memset(shorter, 0xAA, sizeof shorter);
  DWORD n = 0;
  EXPECT_EQ(chain->get_CertHash(0, shorter, sizeof shorter, &n), S_OK);
  EXPECT_EQ(n, 20u);
  EXPECT_TRUE(std::all_of(shorter, shorter + 10, [](BYTE b) { return b == 0xAA; }));
  // The two indexes just outside the valid 0 and 1. All three getters answer S_FALSE, but they
  // treat their output differently: the trust is set to 0x40, while the certificate pointer is
  // left as it was.
  for (LONG index : {-1, 2}) {
    DWORD trust = 0;
    EXPECT_EQ(chain->get_ElementTrust(index, &trust), S_FALSE);
    EXPECT_EQ(trust, 0x40u);
    // A raw pointer rather than a Ref, because the marker value 1 is not an object and must never
    // be released.
    IYbCert* cert = reinterpret_cast<IYbCert*>(1);
    EXPECT_EQ(chain->get_Cert(index, &cert), S_FALSE);
    EXPECT_EQ(cert, reinterpret_cast<IYbCert*>(1));
    EXPECT_EQ(chain->get_CertHash(index, shorter, sizeof shorter, &n), S_FALSE);
  }
  EXPECT_EQ(chain->get_Trust(nullptr), E_POINTER);
  EXPECT_EQ(chain->get_Cert(0, nullptr), E_POINTER);
  Ref<IUnknown> parent;
  EXPECT_EQ(chain->get_Parent(parent.out()), S_OK);
  EXPECT_EQ(parent.get(), static_cast<IUnknown*>(v));
  // The private and older interfaces are reached through the implementing class. The static_cast
  // is unchecked and holds only because chains are CComObject<CYbCertChain>.
  auto* object = static_cast<CComObject<CYbCertChain>*>(chain.get());
  // Starts non-null, so the null expected below shows that a missing attachment is written out,
  // with S_OK.
  IUnknown* attachment = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(static_cast<IYbCert_MChainPrivate*>(object)->GetCertAttachmentAt(0, &attachment), S_OK);
  EXPECT_EQ(attachment, nullptr);
  Ref<IYbCert_V1> old;
  EXPECT_EQ(static_cast<IYbCertChain_V1*>(object)->get_Cert(0, old.out()), S_OK);
  EXPECT_NE(old.get(), nullptr);

  // An expired end certificate: the element carries 8 and its expiry bit.
  Ref<IYbCertChain> expired;
  ASSERT_EQ(Validation(Engine(), "expired")->CreateChain(kybUsageServer, expired.out()), S_OK);
  DWORD trust = 0;
  EXPECT_EQ(expired->get_ElementTrust(0, &trust), S_OK);
  EXPECT_EQ(trust, 0x9u);
}

TEST_F(ChainTest, AChainReferenceOutlivesChainValidationAndEngine) {
  // Local references replace the fixture's helpers here, since the vectors would keep the engine
  // and validation alive and the resets below would free nothing.
  Ref<IYbCertChainEngine> engine;
  Bstr where(kybCurrentUser);
  ASSERT_EQ(device_.lib()->CreateCertChainEngine(where.get(), engine.out()), S_OK);
  Ref<IYbCertChainValidation> v;
  ASSERT_EQ(engine->CreateValidation(v.out()), S_OK);
  const Bytes der = Der("server");
  VARIANT_BOOL taken = VARIANT_FALSE;
  ASSERT_EQ(v->SetEndCert(der.data(), static_cast<DWORD>(der.size()), &taken), S_OK);
  Ref<IYbCertChain> chain;
  ASSERT_EQ(v->CreateChain(kybUsageServer, chain.out()), S_OK);
  Ref<IYbCert> end;
  ASSERT_EQ(chain->get_Cert(0, end.out()), S_OK);
  // Everything the certificate was reached through is let go, from chain to engine. The end
  // certificate must then still answer from data that it holds or keeps alive itself.
  chain.reset();
  v.reset();
  engine.reset();
  Bytes hash(20);
  DWORD n = 0;
  EXPECT_EQ(end->get_Hash(hash.data(), 20, &n), S_OK);
  EXPECT_EQ(hash, cert_test::Sha1(der));
  BSTR text = nullptr;
  EXPECT_EQ(end->get_Field(14, &text), S_OK);
  EXPECT_EQ(cert_test::Text(text), u"Server");
  // The caller owns the returned string and has to free it.
  SysFreeString(text);
}

TEST_F(ChainTest, ValidationInputs) {
  IYbCertChainEngine* engine = Engine();
  Ref<IYbCertChainValidation> v;
  ASSERT_EQ(engine->CreateValidation(v.out()), S_OK);
  const Bytes root = Der("root");
  VARIANT_BOOL taken = VARIANT_FALSE;
  EXPECT_EQ(v->AddCert(root.data(), static_cast<DWORD>(root.size()), &taken), S_OK);
  IYbCertChain* chain = reinterpret_cast<IYbCertChain*>(1);
  // An added certificate does not stand in for the end certificate. The output is cleared from its
  // marker value here, unlike in the case of a validation without an engine, where it stays
  // unwritten.
  EXPECT_EQ(v->CreateChain(kybUsageServer, &chain), S_FALSE);  // no end certificate yet
  EXPECT_EQ(chain, nullptr);
  const Bytes bad = {0x30, 0x82, 0x10, 0x00, 0x01};
  // Set to true first, so that false afterwards proves a rejected certificate resets the flag.
  taken = VARIANT_TRUE;
  EXPECT_EQ(v->SetEndCert(bad.data(), static_cast<DWORD>(bad.size()), &taken), S_FALSE);
  EXPECT_EQ(taken, VARIANT_FALSE);
  EXPECT_EQ(v->SetEndCert(nullptr, 0, &taken), S_FALSE);
  EXPECT_EQ(v->SetEndCert(root.data(), static_cast<DWORD>(root.size()), nullptr), E_POINTER);
  EXPECT_EQ(v->CreateChain(kybUsageServer, static_cast<IYbCertChain**>(nullptr)), E_POINTER);

  // The second end certificate is the one built; two builds give two chains.
  const Bytes first = Der("plain");
  const Bytes second = Der("server");
  ASSERT_EQ(v->SetEndCert(first.data(), static_cast<DWORD>(first.size()), &taken), S_OK);
  ASSERT_EQ(v->SetEndCert(second.data(), static_cast<DWORD>(second.size()), &taken), S_OK);
  Ref<IYbCertChain> a;
  Ref<IYbCertChain> b;
  ASSERT_EQ(v->CreateChain(kybUsageServer, a.out()), S_OK);
  ASSERT_EQ(v->CreateChain(kybUsageAny, b.out()), S_OK);
  EXPECT_NE(a.get(), b.get());
  Bytes hash(20);
  DWORD n = 0;
  EXPECT_EQ(a->get_CertHash(0, hash.data(), 20, &n), S_OK);
  EXPECT_EQ(hash, cert_test::Sha1(second));
  Ref<IUnknown> owner;
  EXPECT_EQ(v->get_ChainEngine(owner.out()), S_OK);
  EXPECT_EQ(owner.get(), static_cast<IUnknown*>(engine));

  auto* v1 = static_cast<IYbCertChainValidation_V1*>(static_cast<CComObject<CYbCertChainValidation>*>(v.get()));
  Ref<IYbCertChain_V1> old;
  ASSERT_EQ(v1->CreateChain(kybUsageServer, old.out()), S_OK);
  DWORD trust = 7;
  EXPECT_EQ(old->get_Trust(&trust), S_OK);
  EXPECT_EQ(trust, 0u);
}

// The switch is read when a validation is created, not when its chain is built. `before` builds
// its chain after the switch is on and still gets 0, and `after` keeps giving 0x40 once the switch
// is off again.
TEST_F(ChainTest, RevocationSwitchTakesEffectAtTheNextValidation) {
  IYbCertChainEngine* engine = Engine();
  auto* priv = static_cast<IYbCert_MChainEnginePrivate*>(static_cast<CComObject<CYbCertChainEngine>*>(engine));
  IYbCertChainValidation* before = Validation(engine, "server");
  EXPECT_EQ(priv->SetCheckRevocation(VARIANT_TRUE), S_OK);
  IYbCertChainValidation* after = Validation(engine, "server");
  EXPECT_EQ(Trust(before, kybUsageServer), 0u);
  // Revocation asked for (flags 0x20000205) and no CRL for the server certificate.
  EXPECT_EQ(static_cast<CComObject<CYbCertChainValidation>*>(after)->check_revocation, 1);
  EXPECT_EQ(Trust(after, kybUsageServer), 0x40u);
  // VARIANT_TRUE is -1, so a plain 1 counts as off and the next validation gives 0.
  EXPECT_EQ(priv->SetCheckRevocation(1), S_OK);  // only VARIANT_TRUE switches it on
  EXPECT_EQ(Trust(Validation(engine, "server"), kybUsageServer), 0u);
  EXPECT_EQ(Trust(after, kybUsageServer), 0x40u);
}

TEST_F(ChainTest, LocationsSelectThePredefinedEngine) {
  struct Row {
    const char16_t* location;
    HCERTCHAINENGINE handle;
    DWORD trust;  // the fixtures' root is trusted by the current user only
  };
  const Row rows[] = {
      {kybCurrentUser, HCCE_CURRENT_USER, 0},
      {kybLocalMachine, HCCE_LOCAL_MACHINE, 0x10000},  // its stores do not hold the issuer
      {u"local machine", HCCE_CURRENT_USER, 0},  // not recognised: the current user's on first use
      {nullptr, HCCE_CURRENT_USER, 0},
      {u"Elsewhere", HCCE_CURRENT_USER, 0},
  };
  for (const Row& row : rows) {
    IYbCertChainEngine* engine = Engine(row.location);
    EXPECT_EQ(Trust(Validation(engine, "server"), kybUsageServer), row.trust);
    // Read only after a validation has been made, because the first validation is what settles the
    // engine handle.
    EXPECT_EQ(static_cast<CComObject<CYbCertChainEngine>*>(engine)->EngineHandle(), row.handle);
  }
}

TEST_F(ChainTest, EngineStoresAndLibrary) {
  IYbCertChainEngine* engine = Engine();
  Ref<IYbCertStore> roots(cert_test::TemporaryStore(device_.lib(), {Der("other_root")}));
  Ref<IYbCertStore> store;
  EXPECT_EQ(engine->get_RootStore(store.out()), S_OK);
  // A store that was never set reads as S_OK with null, not as an error.
  EXPECT_EQ(store.get(), nullptr);
  EXPECT_EQ(engine->put_RootStore(roots.get()), S_OK);
  EXPECT_EQ(engine->get_RootStore(store.out()), S_OK);
  EXPECT_EQ(store.get(), roots.get());
  auto* v1 = static_cast<IYbCertChainEngine_V1*>(static_cast<CComObject<CYbCertChainEngine>*>(engine));
  EXPECT_EQ(v1->put_RootStore(nullptr), E_NOTIMPL);
  EXPECT_EQ(engine->get_RootStore(store.out()), S_OK);
  EXPECT_EQ(store.get(), roots.get());  // kept
  // A raw pointer is enough, since both older getters given it refuse with E_NOTIMPL and so hand
  // over no reference.
  IYbCertStore_V1* old = nullptr;
  EXPECT_EQ(v1->get_RootStore(&old), E_NOTIMPL);
  // The null check comes before the refusal: a null output gives E_POINTER, not E_NOTIMPL.
  EXPECT_EQ(v1->get_RootStore(nullptr), E_POINTER);
  EXPECT_EQ(v1->get_IntermediateStore(&old), E_NOTIMPL);
  // Of the older store methods tried here, this one works, and it sets the same store that the
  // newer getter returns. The cast passes through ybStoreObject because the two store interfaces
  // are separate bases of it.
  EXPECT_EQ(v1->put_IntermediateStore(static_cast<IYbCertStore_V1*>(static_cast<ybStoreObject*>(roots.get()))), S_OK);
  EXPECT_EQ(engine->get_IntermediateStore(store.out()), S_OK);
  EXPECT_EQ(store.get(), roots.get());
  // Null through the newer interface clears the store, whereas the older setter above refused it
  // and kept the store.
  EXPECT_EQ(engine->put_RootStore(nullptr), S_OK);
  EXPECT_EQ(engine->get_RootStore(store.out()), S_OK);
  EXPECT_EQ(store.get(), nullptr);
  EXPECT_EQ(engine->get_RootStore(nullptr), E_POINTER);

  Ref<IUnknown> library;
  EXPECT_EQ(engine->get_Library(library.out()), S_OK);
  EXPECT_EQ(library.get(), static_cast<IUnknown*>(device_.lib()));
  Ref<IYbCertChainValidation_V1> validation;
  EXPECT_EQ(v1->CreateValidation(validation.out()), S_OK);
  EXPECT_NE(validation.get(), nullptr);

  // An engine created directly, not through the library, has no library to report and answers S_OK
  // with null. It is outside the fixture's vectors, so the test releases it itself.
  CComObject<CYbCertChainEngine>* alone = nullptr;
  kglCreateInstance<CYbCertChainEngine>(&alone);
  EXPECT_EQ(alone->get_Library(library.out()), S_OK);
  EXPECT_EQ(library.get(), nullptr);
  alone->Release();
}

TEST_F(ChainTest, ConfiguredRootsDecideTrust) {
  IYbCertChainEngine* engine = Engine();
  Ref<IYbCertStore> roots(cert_test::TemporaryStore(device_.lib(), {Der("other_root")}));
  ASSERT_EQ(engine->put_RootStore(roots.get()), S_OK);
  // Anchored in the configured roots, though the device does not trust that root.
  EXPECT_EQ(Trust(Validation(engine, "other_leaf"), kybUsageServer), 0u);
  // Trusted by the device, but not by the configured roots.
  IYbCertChainValidation* v = Validation(engine, "server");
  EXPECT_EQ(Trust(v, kybUsageServer), 0x20u);
  Ref<IYbCertChain> chain;
  ASSERT_EQ(v->CreateChain(kybUsageServer, chain.out()), S_OK);
  DWORD trust = 0;
  // The fault sits on the root element alone: the server element stays at 0, and the chain as a
  // whole takes 0x20 from its root.
  EXPECT_EQ(chain->get_ElementTrust(0, &trust), S_OK);
  EXPECT_EQ(trust, 0u);
  EXPECT_EQ(chain->get_ElementTrust(1, &trust), S_OK);
  EXPECT_EQ(trust, 0x20u);

  // Intermediates come from the configured intermediate store too.
  IYbCertChainEngine* second = Engine();
  Ref<IYbCertStore> intermediates(cert_test::TemporaryStore(device_.lib(), {Der("nc_inter")}));
  ASSERT_EQ(second->put_IntermediateStore(intermediates.get()), S_OK);
  // Without the store this leaf gives 0x10000 for a missing issuer. The 0x8 shows that the
  // intermediate was found and its name constraint then applied.
  EXPECT_EQ(Trust(Validation(second, "nc_leaf"), kybUsageServer), 0x8u);
}

TEST_F(ChainTest, FirstValidationsOnSeveralThreadsChooseTheEngineOnce) {
  IYbCertChainEngine* engine = Engine(u"Unknown Place");
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed, and a slot left at E_FAIL fails
  // the check after the joins.
  HRESULT results[4] = {E_FAIL, E_FAIL, E_FAIL, E_FAIL};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([engine, &results, i] {
      // The Validation helper is avoided because it appends to a vector that the threads would
      // then share unguarded.
      IYbCertChainValidation* v = nullptr;
      results[i] = engine->CreateValidation(&v);
      if (v != nullptr) v->Release();
    });
  }
  for (std::thread& t : threads) t.join();
  for (HRESULT r : results) EXPECT_EQ(r, S_OK);
  EXPECT_EQ(static_cast<CComObject<CYbCertChainEngine>*>(engine)->EngineHandle(), HCCE_CURRENT_USER);
}

TEST_F(ChainTest, AValidationWithoutAnEngineFailsInsideItsGuard) {
  CComObject<CYbCertChainValidation>* v = nullptr;
  // Created directly, so no engine is attached. Setting the end certificate works without one;
  // only building the chain needs it.
  kglCreateInstance<CYbCertChainValidation>(&v);
  const Bytes der = Der("server");
  VARIANT_BOOL taken = VARIANT_FALSE;
  EXPECT_EQ(v->SetEndCert(der.data(), static_cast<DWORD>(der.size()), &taken), S_OK);
  IYbCertChain* chain = reinterpret_cast<IYbCertChain*>(1);
  EXPECT_EQ(v->CreateChain(kybUsageServer, &chain), S_FALSE);  // the sequence exception, caught
  EXPECT_EQ(chain, reinterpret_cast<IYbCertChain*>(1));          // left unwritten
  Ref<IUnknown> engine;
  EXPECT_EQ(v->get_ChainEngine(engine.out()), S_OK);
  EXPECT_EQ(engine.get(), nullptr);
  v->Release();
}

}  // namespace
