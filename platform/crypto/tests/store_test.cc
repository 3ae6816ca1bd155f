// Certificate contexts and stores.
//
// Tested: contexts from DER (decoded fields and the SHA-1 thumbprint beside openssl's), bad DER
// of every kind, reference counting, properties; memory stores with each add disposition,
// enumeration, find by hash and by key, deletion; lifetimes (a store kept alive by its contexts,
// force-close detaching them); system stores shared by two handles and by a second process,
// resync and auto-resync, current user apart from local machine, a corrupt store file and
// unsafe store names; PKCS #7 stores.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/crypto/tests/pki.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/kernel/text.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;

// Uppercase hex with a colon between bytes and none at the ends, the form openssl prints a
// fingerprint in: {0x0A, 0xFF} gives "0A:FF". With n of 0 the result is empty and `data` is not
// read.
std::string Hex(const BYTE* data, size_t n) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out.push_back(':');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Null when the DER is refused, with the reason left in GetLastError(). A context that is returned
// carries one reference, which the caller must free.
PCCERT_CONTEXT Create(const Bytes& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                      static_cast<DWORD>(der.size()));
}

// `n` goes in as the room in the buffer and comes back as the bytes written. The final resize to
// `n` lets callers check the length through size() instead of getting a fixed 20.
Bytes HashOf(PCCERT_CONTEXT c) {
  Bytes hash(20);
  DWORD n = 20;
  EXPECT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash.data(), &n));
  hash.resize(n);
  return hash;
}

// Walks the store to its end. Each enumeration call frees the context passed to it as the previous
// one, so the loop owes nothing when it reaches null. Leaving it early would leave one context to
// free.
int Count(HCERTSTORE store) {
  int n = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    ++n;
  }
  return n;
}

// Opens a named store, in the current user's location unless the caller gives another. Null on
// failure, with the reason in GetLastError(). The caller closes the handle.
HCERTSTORE OpenSystem(const char16_t* name, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name);
}

HCERTSTORE OpenMemory() {
  return CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
}

// GoogleTest builds a new fixture object for every test, so `device_` is new each time too. The
// Pki files, in contrast, are made once and shared, so tests must only read them.
class StoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a failed openssl setup shows up
  // here, with its folder, and not as a string of confusing errors further on.
  void SetUp() override { ASSERT_TRUE(Pki::Get().ok()) << Pki::Get().Dir(); }
  platform::testing::TestDevice device_;
};

TEST_F(StoreTest, ContextFieldsMatchOpenssl) {
  const Pki& pki = Pki::Get();
  PCCERT_CONTEXT c = Create(pki.Der("leaf_good"));
  ASSERT_NE(c, nullptr);
  const std::string pem = pki.Pem("leaf_good").string();

  // The whole output line is compared, so the wording of the prefix has to match the installed
  // openssl as well as the digits. The temporary from HashOf lives until the end of the full
  // expression, long enough for Hex to read it.
  EXPECT_EQ("sha1 Fingerprint=" + Hex(HashOf(c).data(), 20),
            crypto_test::Output("openssl x509 -in '" + pem + "' -noout -fingerprint -sha1"));
  // The serial number is little-endian in the record.
  Bytes serial(c->pCertInfo->SerialNumber.pbData,
               c->pCertInfo->SerialNumber.pbData + c->pCertInfo->SerialNumber.cbData);
  // openssl prints the most significant byte first. A record holding 34 12 is turned to 12 34,
  // becomes "12:34" in Hex, and "1234" once the colons are taken out.
  std::reverse(serial.begin(), serial.end());
  std::string hex = Hex(serial.data(), serial.size());
  hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
  EXPECT_EQ("serial=" + hex, crypto_test::Output("openssl x509 -in '" + pem + "' -noout -serial"));
  // Versions count from zero, so 2 means X.509 v3, the version that allows the extensions looked
  // up below.
  EXPECT_EQ(c->pCertInfo->dwVersion, 2u);
  EXPECT_STREQ(c->pCertInfo->SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
  EXPECT_STREQ(c->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.10045.2.1");
  // 65 is one byte for the point format plus two coordinates of 32 bytes.
  EXPECT_EQ(c->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData, 65u);  // uncompressed P-256
  EXPECT_EQ(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded), pki.Der("leaf_good"));
  // The result points into the context's own extension array, so there is nothing to free and it
  // must not be used after the context is gone.
  EXPECT_NE(CertFindExtension(szOID_ENHANCED_KEY_USAGE, c->pCertInfo->cExtension,
                              c->pCertInfo->rgExtension),
            nullptr);
  EXPECT_EQ(CertFindExtension("1.2.3.4", c->pCertInfo->cExtension, c->pCertInfo->rgExtension),
            nullptr);
  // NotAfter lies about a year after NotBefore.
  const int64_t span = static_cast<int64_t>(
      ((static_cast<uint64_t>(c->pCertInfo->NotAfter.dwHighDateTime) << 32 |
        c->pCertInfo->NotAfter.dwLowDateTime) -
       (static_cast<uint64_t>(c->pCertInfo->NotBefore.dwHighDateTime) << 32 |
        c->pCertInfo->NotBefore.dwLowDateTime)) /
      10000000ull / 86400);
  // The two halves of each time form a 64-bit count of 100 ns ticks. Dividing by 10,000,000 gives
  // seconds and by 86,400 gives days. Integer division drops any part of a day left over.
  EXPECT_EQ(span, 366);
  EXPECT_TRUE(CertFreeCertificateContext(c));
}

// Each row damages a good certificate, or builds bad input from nothing, so that decoding fails
// for a different reason, and the exact error code is checked as well as the null result.
TEST_F(StoreTest, BadDerGivesAsn1Errors) {
  const Bytes good = Pki::Get().Der("leaf_good");
  // The edits below write at fixed offsets up to 59, so the certificate must be longer than that.
  ASSERT_GT(good.size(), 100u);
  // The outer header still announces the full length while only half of the bytes are there.
  Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes wrong_tag = good;
  // 0x31 is the tag of a SET, where a certificate must begin with a SEQUENCE, 0x30.
  wrong_tag[0] = 0x31;
  Bytes lying = good;
  // With a header of the form 30 82 hh ll, index 2 is the high byte of the length, so the claim
  // becomes at least 0x7F00, or 32,512 bytes.
  lying[2] = 0x7F;  // outer length far beyond the data
  Bytes deep;
  // Each pair opens a SEQUENCE of indefinite length inside the one before, and none is closed:
  // 10,000 bytes, 5000 levels. The row expects CORRUPT and not EOD, so the decoder has to give up
  // on the depth before it runs out of data.
  for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {0x30, 0x80});
  Bytes inner_garbage = good;
  // The outer header is left intact, so the decoder gets into the certificate before it meets the
  // damage.
  for (size_t i = 30; i < 60; ++i) inner_garbage[i] = 0xFF;
  struct Row {
    const char* name;
    Bytes der;
    DWORD error;
  } rows[] = {
      {"empty", {}, CRYPT_E_ASN1_EOD},
      {"one byte", {0x30}, CRYPT_E_ASN1_EOD},
      {"cut", cut, CRYPT_E_ASN1_EOD},
      {"wrong tag", wrong_tag, CRYPT_E_ASN1_BADTAG},
      {"lying length", lying, CRYPT_E_ASN1_EOD},
      {"deep nesting", deep, CRYPT_E_ASN1_CORRUPT},
      {"inner garbage", inner_garbage, CRYPT_E_ASN1_CORRUPT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so that a code left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(Create(row.der), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
  }
}

// Follows the reference count down to zero, then passes in pointers that are not live contexts.
// Those calls must fail cleanly, which means a pointer has to be recognised before what it points
// to is relied on.
TEST_F(StoreTest, ReferencesAndForeignPointers) {
  PCCERT_CONTEXT c = Create(Pki::Get().Der("leaf_good"));
  ASSERT_NE(c, nullptr);
  // Duplicating copies nothing: it returns the same pointer with one more reference, so two frees
  // are now due.
  EXPECT_EQ(CertDuplicateCertificateContext(c), c);
  EXPECT_TRUE(CertFreeCertificateContext(c));
  EXPECT_EQ(HashOf(c).size(), 20u);  // one reference left
  EXPECT_TRUE(CertFreeCertificateContext(c));
  SetLastError(0);
  EXPECT_FALSE(CertFreeCertificateContext(c));  // gone: refused, not freed twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  // A zeroed struct on the stack, which the library never handed out. Store handles are untyped
  // pointers, so the compiler also accepts it in CertCloseStore below, and only a check at run
  // time can refuse it.
  CERT_CONTEXT fake{};
  EXPECT_FALSE(CertFreeCertificateContext(&fake));
  EXPECT_EQ(CertDuplicateCertificateContext(&fake), nullptr);
  EXPECT_FALSE(CertCloseStore(&fake, 0));
}

// Properties are read in two calls: a null buffer asks for the size, then a buffer of that size
// takes the data. The test covers a missing property, a buffer that is too small, a structure with
// pointers inside, and removal.
TEST_F(StoreTest, PropertiesTwoCallsAndKeyProvider) {
  PCCERT_CONTEXT c = Create(Pki::Get().Der("leaf_good"));
  DWORD n = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  const char16_t name[] = u"Work badge";
  // The size is in bytes and includes the terminator: 10 characters and a zero, at 2 bytes each,
  // make 22. The casts are there because the blob's pointer is not const.
  CRYPT_DATA_BLOB blob{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n));
  EXPECT_EQ(n, sizeof name);
  // 22 bytes make 11 characters, the terminator among them. That is why the comparison below goes
  // through c_str(), which stops at the zero; comparing `text` itself would find one character too
  // many.
  std::u16string text(n / 2, u'\0');
  // Room for 4 bytes where 22 are needed: the call fails and replaces the 4 with the size
  // required, so a caller can retry with the right buffer.
  DWORD small = 4;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(small, sizeof name);
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &n));
  EXPECT_EQ(std::u16string(text.c_str()), u"Work badge");

  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(u"enroll");
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_SIGNATURE;
  // This property takes the structure itself, not a blob around it.
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n));
  std::vector<BYTE> buffer(n);
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &n));
  // The strings lie behind the structure in the same buffer and its pointers lead there, so `back`
  // and its names are valid only as long as `buffer` is.
  const auto* back = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(std::u16string(back->pwszContainerName), u"enroll");
  // The provider name was left null when the property was set, and reads back as an empty string,
  // not as null.
  EXPECT_EQ(std::u16string(back->pwszProvName), u"");
  EXPECT_EQ(back->dwProvType, PROV_RSA_FULL);
  EXPECT_EQ(back->dwKeySpec, AT_SIGNATURE);

  // Setting a property with null data removes it, so the size query that follows fails again.
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n));
  CertFreeCertificateContext(c);
}

// Runs one memory store through adding, finding and deleting. The counts build on each other: two
// copies of `good`, then `client` for three, then one copy of `good` deleted for two.
TEST_F(StoreTest, MemoryStoreAddDispositionsFindAndDelete) {
  const Pki& pki = Pki::Get();
  HCERTSTORE store = OpenMemory();
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT good = Create(pki.Der("leaf_good"));
  PCCERT_CONTEXT client = Create(pki.Der("leaf_client"));

  PCCERT_CONTEXT stored = nullptr;
  // The context handed back through the last argument has a reference of its own, to be freed
  // apart from `good`. Passing null, as the later calls do, avoids that.
  ASSERT_TRUE(CertAddCertificateContextToStore(store, good, CERT_STORE_ADD_ALWAYS, &stored));
  EXPECT_NE(stored, good);  // the store holds its own copy
  EXPECT_EQ(stored->hCertStore, store);
  CertFreeCertificateContext(stored);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, good, CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(Count(store), 2);  // ADD_ALWAYS adds a second copy
  // ADD_NEW refuses a certificate the store already has, while USE_EXISTING below reports success
  // for the same one. Neither changes the count.
  EXPECT_FALSE(CertAddCertificateContextToStore(store, good, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_TRUE(CertAddCertificateContextToStore(store, good, CERT_STORE_ADD_USE_EXISTING, nullptr));
  EXPECT_EQ(Count(store), 2);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, client, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(Count(store), 3);

  const Bytes hash = HashOf(client);
  // The blob only points at `hash`, so `hash` must outlive the searches that use it.
  CRYPT_HASH_BLOB blob{20, const_cast<BYTE*>(hash.data())};
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(HashOf(found), hash);
  EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob,
                                       found),
            nullptr);  // frees `found`; only one copy of it
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  Bytes other(20, 0xAB);
  CRYPT_HASH_BLOB other_blob{20, other.data()};
  EXPECT_EQ(CertFindCertificateInStore(store, 0, 0, CERT_FIND_SHA1_HASH, &other_blob, nullptr),
            nullptr);

  // Both copies of `good` have this key, so the search can be continued from the first match to
  // the second.
  found = CertFindCertificateInStore(store, 0, 0, CERT_FIND_PUBLIC_KEY,
                                     &good->pCertInfo->SubjectPublicKeyInfo, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(HashOf(found), HashOf(good));
  // Deleting frees the context; the walk goes on past it.
  ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(found)));
  // Only the duplicate was given up to the deletion. `found` still has its own reference and can
  // mark the place in the walk although its entry has left the store. This call then frees it.
  found = CertFindCertificateInStore(store, 0, 0, CERT_FIND_PUBLIC_KEY,
                                     &good->pCertInfo->SubjectPublicKeyInfo, found);
  ASSERT_NE(found, nullptr);  // the second copy
  CertFreeCertificateContext(found);
  EXPECT_EQ(Count(store), 2);

  CertFreeCertificateContext(good);
  CertFreeCertificateContext(client);
  EXPECT_TRUE(CertCloseStore(store, 0));
}

// A reissue: same issuer and serial number, a later NotBefore.
TEST_F(StoreTest, AddNewerInheritsProperties) {
  PCCERT_CONTEXT older = Create(Pki::Get().Der("reissue_old"));
  PCCERT_CONTEXT newer = Create(Pki::Get().Der("reissue_new"));
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  // The older certificate goes in first and gets a name; the newer one must then take its place
  // and keep that name.
  HCERTSTORE store = OpenMemory();
  PCCERT_CONTEXT stored = nullptr;
  ASSERT_TRUE(CertAddCertificateContextToStore(store, older, CERT_STORE_ADD_ALWAYS, &stored));
  const char16_t name[] = u"kept";
  CRYPT_DATA_BLOB blob{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
  // Set on the store's copy, not on `older`: a property on the caller's context would not be on
  // the entry that gets replaced.
  ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  CertFreeCertificateContext(stored);

  // The same certificate again is not newer.
  EXPECT_FALSE(CertAddCertificateContextToStore(store, older,
                                                CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, newer, CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES,
                                               &stored));
  // One entry, not two: the newer certificate replaced the older one.
  EXPECT_EQ(Count(store), 1);
  EXPECT_EQ(HashOf(stored), HashOf(newer));
  DWORD n = 0;
  // No name was ever set on `newer`, so finding one here shows it came from the replaced entry.
  // Its size is 10 bytes: four characters and a terminator, at 2 bytes each.
  EXPECT_TRUE(CertGetCertificateContextProperty(stored, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n));
  EXPECT_EQ(n, sizeof name);
  CertFreeCertificateContext(stored);
  CertFreeCertificateContext(older);
  CertFreeCertificateContext(newer);
  CertCloseStore(store, 0);
}

// Closes a store twice while a context from it is still held: first normally, then with the force
// flag.
TEST_F(StoreTest, ContextsKeepTheirStoreUnlessForced) {
  const Bytes der = Pki::Get().Der("leaf_good");
  HCERTSTORE store = OpenMemory();
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  // The context from the enumeration is a reference the test owns, since no further call takes it
  // back. It is what the store has to outlive its closing for.
  PCCERT_CONTEXT held = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(CertCloseStore(store, 0));
  EXPECT_EQ(held->hCertStore, store);  // the store lives on for its context
  EXPECT_EQ(HashOf(held).size(), 20u);
  EXPECT_TRUE(CertFreeCertificateContext(held));

  store = OpenMemory();
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, &held));
  ASSERT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG));
  // Force-closed: the store is gone, the context held here stays usable.
  EXPECT_EQ(held->hCertStore, nullptr);
  // The encoding is still readable after the store is gone, so a held context cannot depend on
  // memory that a forced close releases.
  EXPECT_EQ(Bytes(held->pbCertEncoded, held->pbCertEncoded + held->cbCertEncoded), der);
  EXPECT_TRUE(CertFreeCertificateContext(held));
}

// Three handles to one store differ in when they notice a change: `a` makes it, `b` must be told
// to resync, and `c` was set to do so by itself.
TEST_F(StoreTest, SystemStoresSharedBetweenHandlesAfterResync) {
  const Bytes der = Pki::Get().Der("root");
  HCERTSTORE a = OpenSystem(u"ROOT");
  HCERTSTORE b = OpenSystem(u"root");  // names are case-insensitive
  HCERTSTORE c = OpenSystem(u"Root");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Set before anything is added, so the later counts on `c` need no explicit resync.
  ASSERT_TRUE(CertControlStore(c, 0, CERT_STORE_CTRL_AUTO_RESYNC, nullptr));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(a, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(Count(a), 1);
  EXPECT_EQ(Count(b), 0);  // not before a resync
  EXPECT_EQ(Count(c), 1);  // auto-resync looks by itself
  ASSERT_TRUE(CertControlStore(b, 0, CERT_STORE_CTRL_RESYNC, nullptr));
  EXPECT_EQ(Count(b), 1);

  HCERTSTORE machine = OpenSystem(u"ROOT", CERT_SYSTEM_STORE_LOCAL_MACHINE);
  EXPECT_EQ(Count(machine), 0);  // the local machine's stores are apart

  // A deletion through one handle reaches the others' files too.
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(b, nullptr);
  // Deleting also gives up the reference to `first`, so it must not be freed or used afterwards.
  ASSERT_TRUE(CertDeleteCertificateFromStore(first));
  ASSERT_TRUE(CertControlStore(a, 0, CERT_STORE_CTRL_RESYNC, nullptr));
  EXPECT_EQ(Count(a), 0);
  EXPECT_EQ(Count(c), 0);
  for (HCERTSTORE s : {a, b, c, machine}) EXPECT_TRUE(CertCloseStore(s, 0));
}

// The property is set after the certificate was added, on the context the store returned, and has
// to be saved along with the entry.
TEST_F(StoreTest, PropertiesPersistWithTheStore) {
  const Bytes der = Pki::Get().Der("leaf_client");
  HCERTSTORE my = OpenSystem(u"MY");
  PCCERT_CONTEXT stored = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, &stored));
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(u"enroll");
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_SIGNATURE;
  ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  CertFreeCertificateContext(stored);
  CertCloseStore(my, 0);

  // A new handle, opened after the first was closed, so what it shows has to come from what was
  // saved.
  my = OpenSystem(u"MY");
  PCCERT_CONTEXT again = CertEnumCertificatesInStore(my, nullptr);
  ASSERT_NE(again, nullptr);
  DWORD n = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(again, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n));
  std::vector<BYTE> buffer(n);
  ASSERT_TRUE(CertGetCertificateContextProperty(again, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &n));
  EXPECT_EQ(std::u16string(reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName),
            u"enroll");
  CertFreeCertificateContext(again);
  CertCloseStore(my, 0);
}

TEST_F(StoreTest, StoresWrittenByAnotherProcess) {
  const Pki& pki = Pki::Get();
  // Runs the helper to its end and returns its exit code. 999 marks a process that could not be
  // started and is none of the helper's own error codes, 100 to 102.
  auto run = [](const std::string& args) -> DWORD {
    const std::u16string line = platform::ToUtf16(args);
    PROCESS_INFORMATION info{};
    if (!CreateProcess(u"\\Windows\\crypto_store_helper.exe", line.c_str(), nullptr, nullptr,
                       FALSE, 0, nullptr, nullptr, nullptr, &info)) {
      return 999;
    }
    platform::UniqueHandle process(info.hProcess);
    // The thread handle is not needed. Closing it does not stop the thread.
    CloseHandle(info.hThread);
    // Without the wait, the exit code read below could be the placeholder for a process that is
    // still running.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
  };
  // Puts the DER into this test's device folder, since the shared Pki folder is not for test
  // output. Callers put the path in quotes so that a space in it does not split the argument.
  const auto save = [&](const std::string& name) {
    const auto path = device_.Folder() / (name + ".der");
    crypto_test::WriteFile(path, pki.Der(name));
    return path.string();
  };
  // Opened before the helper writes, so this handle starts out empty and shows the change only
  // after a resync. `my` and `ca` are opened afterwards and need none.
  HCERTSTORE root = OpenSystem(u"ROOT");
  ASSERT_EQ(run("add user MY \"" + save("leaf_good") + "\""), 0u);
  ASSERT_EQ(run("add user ROOT \"" + save("root") + "\""), 0u);
  ASSERT_EQ(run("add user CA \"" + save("inter") + "\""), 0u);
  ASSERT_EQ(run("add user CA \"" + save("inter2") + "\""), 0u);
  EXPECT_EQ(Count(root), 0);
  ASSERT_TRUE(CertControlStore(root, 0, CERT_STORE_CTRL_RESYNC, nullptr));
  EXPECT_EQ(Count(root), 1);
  HCERTSTORE my = OpenSystem(u"MY");
  HCERTSTORE ca = OpenSystem(u"CA");
  EXPECT_EQ(Count(my), 1);
  EXPECT_EQ(Count(ca), 2);
  // And back: written here, read there.
  const Bytes der = pki.Der("leaf_client");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  // The exit code is the count: leaf_good from the helper and leaf_client from this process.
  EXPECT_EQ(run("count user MY"), 2u);
  EXPECT_EQ(run("count machine MY"), 0u);
  for (HCERTSTORE s : {root, my, ca}) CertCloseStore(s, 0);
}

TEST_F(StoreTest, CorruptStoreFileCostsOnlyThatStore) {
  const Bytes der = Pki::Get().Der("root");
  HCERTSTORE my = OpenSystem(u"MY");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(my, 0);
  const auto folder = device_.Folder() / "crypto" / "CurrentUser";
  // Fills the file behind ROOT with 4096 bytes that are no store. Opening it must fail with a file
  // error and not pass it off as an empty store, while MY, in its own file beside it, still opens
  // with its certificate.
  crypto_test::WriteFile(folder / "ROOT.db", Bytes(4096, 0x5A));
  SetLastError(0);
  EXPECT_EQ(OpenSystem(u"ROOT"), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_FILE_ERROR);
  my = OpenSystem(u"MY");
  ASSERT_NE(my, nullptr);
  EXPECT_EQ(Count(my), 1);
  CertCloseStore(my, 0);

  // Store names turn into file names, as ROOT.db above shows, so a separator, a step to the parent
  // folder, a leading dot or an empty name is refused as a bad argument.
  for (const char16_t* name : {u"../MY", u"a/b", u"", u".hidden", u"x\\y"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    SetLastError(0);
    EXPECT_EQ(OpenSystem(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  }
  // The name is one that opened above, so it is the location value that is refused here.
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x40000, u"MY"), nullptr);
}

TEST_F(StoreTest, Pkcs7Store) {
  const Pki& pki = Pki::Get();
  const auto p7 = device_.Folder() / "chain.p7b";
  // -nocrl leaves out the CRL that the command would otherwise expect, so the message carries just
  // the two certificates.
  ASSERT_TRUE(crypto_test::Run("openssl crl2pkcs7 -nocrl -certfile '" + pki.Pem("leaf_good").string() +
                               "' -certfile '" + pki.Pem("inter").string() + "' -outform DER -out '" +
                               p7.string() + "'"));
  Bytes der = crypto_test::ReadFile(p7);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
  // For this provider the last argument is a pointer to the blob with the message, not a name.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                   0, 0, &blob);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Count(store), 2);
  // Decoded separately from the store, only to supply the public key to search for.
  PCCERT_CONTEXT leaf = Create(pki.Der("leaf_good"));
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, 0, 0, CERT_FIND_PUBLIC_KEY,
                                                    &leaf->pCertInfo->SubjectPublicKeyInfo, nullptr);
  EXPECT_NE(found, nullptr);
  CertFreeCertificateContext(found);
  CertFreeCertificateContext(leaf);
  CertCloseStore(store, 0);

  // The last 10 bytes are missing, so the lengths in the headers run past the end of the data.
  Bytes cut(der.begin(), der.begin() + static_cast<long>(der.size() - 10));
  // The row expects an error about the message type and not an ASN.1 one, so these bytes must
  // decode and be turned down only for their content type.
  Bytes data_only = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  struct Row {
    const char* name;
    Bytes bytes;
    DWORD error;
  } rows[] = {{"cut", cut, CRYPT_E_ASN1_EOD},
              {"not a sequence", {0x04, 0x01, 0x00}, CRYPT_E_ASN1_BADTAG},
              {"data, not signed", data_only, CRYPT_E_INVALID_MSG_TYPE}};
  // Not const, unlike the loop over bad certificates, because the blob needs a writable pointer to
  // the row's bytes.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRYPT_DATA_BLOB b{static_cast<DWORD>(row.bytes.size()), row.bytes.data()};
    SetLastError(0);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &b), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
  }
}

}  // namespace
