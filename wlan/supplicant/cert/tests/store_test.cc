// Stores, certificate references, arrays and store enumerations: look-up by hash and the owner,
// refused encodings and bad DER, duplicates, snapshots of 1,000 certificates, a certificate
// deleted through another handle after the snapshot, and lifetimes (an array element used after
// its array was released).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/crypto/cert.h"
#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/cert/tests/fixtures.h"

namespace {

using cert_test::Bstr;
using cert_test::Bytes;
using cert_test::Der;
using cert_test::Ref;
using cert_test::Text;

// Gives empty bytes for a null certificate or a refused call, which cannot equal a real 20-byte
// hash.
Bytes HashOf(IYbCert* cert) {
  Bytes hash(20);
  DWORD n = 0;
  if (cert == nullptr || cert->get_Hash(hash.data(), 20, &n) != S_OK) return {};
  hash.resize(n);
  return hash;
}

// Asks the array itself for the hash, without making a certificate object. Tests can thus check
// the stored hash and the certificate reached by index separately.
Bytes HashAt(IYbCertArray* array, LONG index) {
  Bytes hash(20);
  DWORD n = 0;
  if (array->get_CertHash(index, hash.data(), 20, &n) != S_OK) return {};
  hash.resize(n);
  return hash;
}

DWORD Count(IYbCertArray* array) {
  DWORD n = 12345;
  EXPECT_EQ(array->get_NumCerts(&n), S_OK);
  return n;
}

// Each test gets a new Device, and with it a library object of its own.
class StoreTest : public ::testing::Test {
 protected:
  cert_test::Device device_;
};

TEST_F(StoreTest, LookUpByHashAndTheOwner) {
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), {Der("plain"), Der("client_only")}));
  ASSERT_NE(store.get(), nullptr);
  const Bytes hash = cert_test::Sha1(Der("client_only"));
  Ref<IYbCert> cert;
  ASSERT_EQ(store->GetCertByHash(hash.data(), 20, cert.out()), S_OK);
  EXPECT_EQ(HashOf(cert.get()), hash);
  Ref<IUnknown> owner;
  EXPECT_EQ(cert->get_Parent(owner.out()), S_OK);
  // The certificate names as its parent the very store object it was looked up in.
  EXPECT_EQ(owner.get(), static_cast<IUnknown*>(store.get()));

  Bytes other(20, 0x5A);
  // Starts as the invalid value 1, so the null checked below must have been written by the failed
  // look-up.
  IYbCert* missing = reinterpret_cast<IYbCert*>(1);
  EXPECT_EQ(store->GetCertByHash(other.data(), 20, &missing), S_FALSE);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(store->GetCertByHash(hash.data(), 20, static_cast<IYbCert**>(nullptr)), E_POINTER);

  // The older interface is another base of the store object, so it is reached through the concrete
  // class.
  auto* v1 = static_cast<IYbCertStore_V1*>(static_cast<ybStoreObject*>(store.get()));
  Ref<IYbCert_V1> old;
  ASSERT_EQ(v1->GetCertByHash(hash.data(), 20, old.out()), S_OK);
  Bytes again(20);
  DWORD n = 0;
  EXPECT_EQ(old->get_Hash(again.data(), 20, &n), S_OK);
  EXPECT_EQ(again, hash);

  auto* priv = static_cast<IYbCert_MStorePrivate*>(static_cast<ybStoreObject*>(store.get()));
  // Both calls give the same handle: the accessor lends the store's own and does not open another,
  // so the test closes neither.
  HCERTSTORE first = nullptr;
  HCERTSTORE second = nullptr;
  EXPECT_EQ(priv->get_StoreHandle(&first), S_OK);
  EXPECT_EQ(priv->get_StoreHandle(&second), S_OK);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(priv->get_StoreHandle(nullptr), E_POINTER);
}

TEST_F(StoreTest, AddingEncodedCertificates) {
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), {}));
  const Bytes der = Der("server");
  VARIANT_BOOL added = VARIANT_TRUE;
  // The bytes are good; only the encoding type differs from X509_ASN_ENCODING. The enumeration
  // below shows that nothing was stored.
  EXPECT_EQ(store->AddEncodedCert(der.data(), static_cast<DWORD>(der.size()), 2, &added), S_FALSE);
  EXPECT_EQ(added, VARIANT_FALSE);
  Ref<IYbCertArray> empty;
  ASSERT_EQ(store->CreateEnumeration(empty.out()), S_OK);
  EXPECT_EQ(Count(empty.get()), 0u);

  const Bytes cut(der.begin(), der.begin() + static_cast<long>(der.size() / 2));
  Bytes lying = der;
  // Changes a length byte near the start. If the DER begins 30 82 03, the 03 becomes 43 and the
  // certificate claims 16384 bytes more than there are.
  lying[2] ^= 0x40;
  const Bytes garbage(64, 0x30);
  for (const Bytes* bad : std::vector<const Bytes*>{&cut, &lying, &garbage}) {
    // Set to true again on each pass, so every refusal has to write false itself.
    added = VARIANT_TRUE;
    EXPECT_EQ(store->AddEncodedCert(bad->data(), static_cast<DWORD>(bad->size()), X509_ASN_ENCODING, &added), S_FALSE);
    EXPECT_EQ(added, VARIANT_FALSE);
  }
  // A null pointer with a nonzero length is refused like bad DER, with S_FALSE; E_POINTER is kept
  // for a null result pointer.
  EXPECT_EQ(store->AddEncodedCert(nullptr, 10, X509_ASN_ENCODING, &added), S_FALSE);
  EXPECT_EQ(store->AddEncodedCert(der.data(), static_cast<DWORD>(der.size()), X509_ASN_ENCODING, nullptr), E_POINTER);

  // The same certificate twice gives two entries with the same hash.
  for (int i = 0; i < 2; ++i) {
    added = VARIANT_FALSE;
    EXPECT_EQ(store->AddEncodedCert(der.data(), static_cast<DWORD>(der.size()), X509_ASN_ENCODING, &added), S_OK);
    EXPECT_EQ(added, VARIANT_TRUE);
  }
  Ref<IYbCertArray> two;
  ASSERT_EQ(store->CreateEnumeration(two.out()), S_OK);
  ASSERT_EQ(Count(two.get()), 2u);
  EXPECT_EQ(HashAt(two.get(), 0), cert_test::Sha1(der));
  EXPECT_EQ(HashAt(two.get(), 1), cert_test::Sha1(der));
  // The two entries share a hash, yet each index must still lead to a certificate.
  for (LONG i = 0; i < 2; ++i) {
    Ref<IYbCert> cert;
    ASSERT_EQ(two->get_Cert(i, cert.out()), S_OK);
    EXPECT_EQ(HashOf(cert.get()), cert_test::Sha1(der));
  }
}

TEST_F(StoreTest, StoresKeepTheirLibrary) {
  Ref<IYbCertLib> lib;
  ASSERT_EQ(ybCreateCertLib(lib.out()), S_OK);
  Ref<IYbCertStore> store(cert_test::TemporaryStore(lib.get(), {Der("plain")}));
  IYbCertLib* raw = lib.get();
  // Clearing the Ref by hand moves its reference to raw. Otherwise its destructor would release
  // the library a second time.
  lib.ptr = nullptr;
  raw->Release();  // the caller's last reference; the store holds another
  Ref<IUnknown> library;
  EXPECT_EQ(store->get_Library(library.out()), S_OK);
  // The raw pointer may still be used because the store keeps the library alive. The comparison
  // also shows that the store returns the same object it was opened from.
  EXPECT_EQ(library.get(), static_cast<IUnknown*>(raw));
  Ref<IYbCertName> name;
  EXPECT_EQ(raw->CreateName(name.out()), S_OK);  // still alive
  const Bytes hash = cert_test::Sha1(Der("plain"));
  Ref<IYbCert> cert;
  EXPECT_EQ(store->GetCertByHash(hash.data(), 20, cert.out()), S_OK);
  EXPECT_EQ(store->get_Library(nullptr), E_POINTER);
}

TEST_F(StoreTest, EnumerationEdges) {
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), {}));
  Ref<IYbCertArray> empty;
  ASSERT_EQ(store->CreateEnumeration(empty.out()), S_OK);
  IYbCert* cert = reinterpret_cast<IYbCert*>(1);
  // A store enumeration clears its results on failure: a null certificate, a length of 0 and a
  // zeroed buffer. An array made by CreateCertArray leaves them untouched, as CountOrderAndIndexes
  // shows.
  EXPECT_EQ(empty->get_Cert(0, &cert), S_FALSE);
  EXPECT_EQ(cert, nullptr);
  BYTE buffer[20];
  std::memset(buffer, 0xAA, sizeof buffer);
  DWORD n = 9;
  EXPECT_EQ(empty->get_CertHash(0, buffer, sizeof buffer, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(std::all_of(buffer, buffer + 20, [](BYTE b) { return b == 0; }));

  VARIANT_BOOL added = VARIANT_FALSE;
  const Bytes plain = Der("plain");
  store->AddEncodedCert(plain.data(), static_cast<DWORD>(plain.size()), X509_ASN_ENCODING, &added);
  Ref<IYbCertArray> one;
  // The snapshot is taken between the two additions, so it must keep reporting one certificate.
  ASSERT_EQ(store->CreateEnumeration(one.out()), S_OK);
  const Bytes server = Der("server");
  store->AddEncodedCert(server.data(), static_cast<DWORD>(server.size()), X509_ASN_ENCODING, &added);
  EXPECT_EQ(Count(one.get()), 1u);  // added after the snapshot: not seen
  // With one entry only index 0 is valid; these are its neighbours on both sides.
  for (LONG index : {-1, 1}) {
    cert = reinterpret_cast<IYbCert*>(1);
    EXPECT_EQ(one->get_Cert(index, &cert), S_FALSE) << index;
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(one->get_CertHash(index, buffer, sizeof buffer, &n), S_FALSE) << index;
  }
  BYTE shorter[10];
  std::memset(shorter, 0xAA, sizeof shorter);
  // A buffer that is too short still gives S_OK: the length reports the 20 bytes needed and
  // nothing is written. A caller has to compare the length with its buffer size.
  EXPECT_EQ(one->get_CertHash(0, shorter, sizeof shorter, &n), S_OK);
  EXPECT_EQ(n, 20u);
  EXPECT_TRUE(std::all_of(shorter, shorter + 10, [](BYTE b) { return b == 0xAA; }));
  EXPECT_EQ(one->get_NumCerts(nullptr), E_POINTER);
  EXPECT_EQ(one->get_Cert(0, nullptr), E_POINTER);
  // A null buffer is an error here even with size 0, unlike get_Encoded of a name, where it asks
  // for the length.
  EXPECT_EQ(one->get_CertHash(0, nullptr, 0, &n), E_POINTER);

  // The enumeration keeps its store: the caller's reference can go.
  Ref<IUnknown> parent;
  EXPECT_EQ(one->get_Parent(parent.out()), S_OK);
  EXPECT_EQ(parent.get(), static_cast<IUnknown*>(store.get()));
  store.reset();
  Ref<IYbCert> kept;
  EXPECT_EQ(one->get_Cert(0, kept.out()), S_OK);
  EXPECT_EQ(HashOf(kept.get()), cert_test::Sha1(plain));
  auto* v1 = static_cast<IYbCertArray_V1*>(static_cast<CComObject<CYbCertStoreEnumeration>*>(one.get()));
  Ref<IYbCert_V1> old;
  EXPECT_EQ(v1->get_Cert(0, old.out()), S_OK);
  EXPECT_NE(old.get(), nullptr);
}

TEST_F(StoreTest, ThousandCertificatesInSnapshotOrder) {
  const std::vector<Bytes> many = cert_test::Many();
  // Stops the test here if the bundle was not read in full, before the indexes below are used.
  ASSERT_EQ(many.size(), 1000u);
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), many));
  Ref<IYbCertArray> all;
  ASSERT_EQ(store->CreateEnumeration(all.out()), S_OK);
  ASSERT_EQ(Count(all.get()), 1000u);
  // The first, a middle and the last entry, each compared with the input at the same position, so
  // order is tested as well as presence.
  for (LONG index : {0, 499, 999}) {
    EXPECT_EQ(HashAt(all.get(), index), cert_test::Sha1(many[static_cast<size_t>(index)])) << index;
    Ref<IYbCert> cert;
    ASSERT_EQ(all->get_Cert(index, cert.out()), S_OK);
    EXPECT_EQ(HashOf(cert.get()), cert_test::Sha1(many[static_cast<size_t>(index)])) << index;
  }
  const auto* object = static_cast<CComObject<CYbCertStoreEnumeration>*>(all.get());
  // The greatest height of a height-balanced binary tree of n entries is about 1.4405 * log2(n +
  // 2) - 0.3277. For 1000 this is about 14.03, so at most 14 levels are allowed. Fewer than 10 are
  // impossible, as 9 levels hold at most 511 entries.
  const double bound = 1.4405 * std::log2(1000.0 + 2) - 0.3277;
  EXPECT_LE(object->hashes.Height(), static_cast<int32_t>(bound));
  EXPECT_GE(object->hashes.Height(), 10);
}

// Tests the list on its own, without a store. Every position is read again after each append, so
// an entry put out of order by rebalancing is caught at the size where it happens.
TEST(HashList, EveryIndexAfterEveryAppend) {
  ybCertHashList list;
  for (uint32_t n = 0; n < 300; ++n) {
    auto entry = std::make_unique<ybCertHashList::Entry>();
    // The number is stored low byte first, so that it can be read back from the entry: 299 becomes
    // 2B 01, and 0x2B | 0x01 << 8 is 299 again.
    const uint8_t bytes[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
    entry->hash.Assign(bytes, 4);
    // The list takes over the entry; the local pointer is empty afterwards.
    list.Append(std::move(entry));
    ASSERT_EQ(list.Count(), n + 1);
    for (uint32_t i = 0; i <= n; ++i) {
      const ybCertHashList::Entry* e = list.At(i);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(e->hash.data[0] | e->hash.data[1] << 8, static_cast<int>(i)) << "size " << n + 1;
    }
    EXPECT_EQ(list.At(n + 1), nullptr);
    // This is what an index of -1 becomes when it is converted to unsigned.
    EXPECT_EQ(list.At(0xFFFFFFFFu), nullptr);
    // The list now holds n + 1 entries, so the n + 2 of the usual bound becomes n + 3 here. With
    // the first entry the result is about 1.96, which allows a height of 1.
    EXPECT_LE(list.Height(), static_cast<int32_t>(1.4405 * std::log2(n + 3.0) - 0.3277));
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.At(0), nullptr);
}

TEST_F(StoreTest, CertificateDeletedThroughAnotherHandleAfterTheSnapshot) {
  Bstr my(u"MY");
  Bstr kind(kybCurrentUser);
  Ref<IYbCertStore> store;
  // A named system store is needed here, because a second handle must be able to reach the same
  // contents.
  ASSERT_EQ(device_.lib()->OpenCertStore(my.get(), nullptr, kind.get(), store.out()), S_OK);
  const Bytes plain = Der("plain");
  const Bytes server = Der("server");
  VARIANT_BOOL added = VARIANT_FALSE;
  ASSERT_EQ(store->AddEncodedCert(plain.data(), static_cast<DWORD>(plain.size()), X509_ASN_ENCODING, &added), S_OK);
  ASSERT_EQ(store->AddEncodedCert(server.data(), static_cast<DWORD>(server.size()), X509_ASN_ENCODING, &added), S_OK);
  Ref<IYbCertArray> snapshot;
  ASSERT_EQ(store->CreateEnumeration(snapshot.out()), S_OK);
  ASSERT_EQ(Count(snapshot.get()), 2u);
  // The order within a system store is not taken for granted, so the entry to be deleted is found
  // by its hash.
  const LONG index = HashAt(snapshot.get(), 0) == cert_test::Sha1(plain) ? 0 : 1;

  // Another connection to the same system store deletes it.
  HCERTSTORE other = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  Bytes hash = cert_test::Sha1(plain);
  CRYPT_HASH_BLOB blob{20, hash.data()};
  PCCERT_CONTEXT found = CertFindCertificateInStore(other, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  ASSERT_NE(found, nullptr);
  // The call frees the found context whether it succeeds or not, so there is no separate free.
  ASSERT_TRUE(CertDeleteCertificateFromStore(found));
  CertCloseStore(other, 0);
  HCERTSTORE handle = nullptr;
  static_cast<IYbCert_MStorePrivate*>(static_cast<ybStoreObject*>(store.get()))->get_StoreHandle(&handle);
  // The library's handle was opened before the deletion and works on its own copy of the contents.
  // The resync brings the change in; without it the certificate could still be found there.
  ASSERT_TRUE(CertControlStore(handle, 0, CERT_STORE_CTRL_RESYNC, nullptr));

  IYbCert* cert = reinterpret_cast<IYbCert*>(1);
  // The snapshot keeps hashes and looks the certificate up in the store when asked, so a deleted
  // one can no longer be returned, while its hash and the count stay as they were.
  EXPECT_EQ(snapshot->get_Cert(index, &cert), S_FALSE);
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(HashAt(snapshot.get(), index), hash);  // still answered from the snapshot
  EXPECT_EQ(Count(snapshot.get()), 2u);
  Ref<IYbCert> remaining;
  // There are two entries, so 1 - index is the one that was not deleted.
  EXPECT_EQ(snapshot->get_Cert(1 - index, remaining.out()), S_OK);
  EXPECT_EQ(HashOf(remaining.get()), cert_test::Sha1(server));
}

class ArrayTest : public StoreTest {
 protected:
  // Hands the caller a reference to release, or null when the call is refused. The filler value
  // shows that a refusal really writes the null.
  IYbCertArray* Make(const std::vector<Bytes>& certs, HRESULT expected = S_OK) {
    std::vector<ybCertBlob> blobs;
    // The blobs only point at the bytes of certs, which have to last until the call returns. An
    // empty entry becomes a null pointer with size 0.
    for (const Bytes& der : certs) blobs.push_back({der.empty() ? nullptr : der.data(), static_cast<DWORD>(der.size())});
    ybCertBlobList list{blobs.data(), static_cast<DWORD>(blobs.size())};
    IYbCertArray* array = reinterpret_cast<IYbCertArray*>(1);
    EXPECT_EQ(device_.lib()->CreateCertArray(&list, &array), expected);
    return array;
  }
};

TEST_F(ArrayTest, CountOrderAndIndexes) {
  Ref<IYbCertArray> none;
  // No list at all is valid and gives an empty array, whereas a list that claims entries but has
  // none is refused in the test below.
  ASSERT_EQ(device_.lib()->CreateCertArray(nullptr, none.out()), S_OK);
  EXPECT_EQ(Count(none.get()), 0u);
  IYbCert* cert = reinterpret_cast<IYbCert*>(1);
  EXPECT_EQ(none->get_Cert(0, &cert), S_FALSE);

  const std::vector<Bytes> three = {Der("plain"), Der("server"), Der("client_only")};
  Ref<IYbCertArray> array(Make(three));
  ASSERT_EQ(Count(array.get()), 3u);
  for (LONG i = 0; i < 3; ++i) {
    Ref<IYbCert> element;
    ASSERT_EQ(array->get_Cert(i, element.out()), S_OK);
    EXPECT_EQ(HashOf(element.get()), cert_test::Sha1(three[static_cast<size_t>(i)]));
    EXPECT_EQ(HashAt(array.get(), i), cert_test::Sha1(three[static_cast<size_t>(i)]));
  }
  // An index out of range leaves the certificate pointer and the length as they were. A caller
  // must check the status before using either.
  for (LONG index : {-1, 3}) {
    cert = reinterpret_cast<IYbCert*>(1);
    EXPECT_EQ(array->get_Cert(index, &cert), S_FALSE);
    EXPECT_EQ(cert, reinterpret_cast<IYbCert*>(1));  // left as it was
    BYTE buffer[20] = {7};
    DWORD n = 9;
    EXPECT_EQ(array->get_CertHash(index, buffer, sizeof buffer, &n), S_FALSE);
    EXPECT_EQ(n, 9u);
  }
  Ref<IYbCert> a;
  Ref<IYbCert> b;
  ASSERT_EQ(array->get_Cert(1, a.out()), S_OK);
  ASSERT_EQ(array->get_Cert(1, b.out()), S_OK);
  // Every call makes a new object, so pointers cannot tell whether two elements are the same
  // certificate; their hashes can.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(HashOf(a.get()), HashOf(b.get()));

  // The array's parent is the library; an element's is the array's private store, which has no
  // library.
  Ref<IUnknown> parent;
  EXPECT_EQ(array->get_Parent(parent.out()), S_OK);
  EXPECT_EQ(parent.get(), static_cast<IUnknown*>(device_.lib()));
  Ref<IUnknown> owner;
  EXPECT_EQ(a->get_Parent(owner.out()), S_OK);
  ASSERT_NE(owner.get(), nullptr);
  Ref<IUnknown> library;
  // The cast from IUnknown is valid only because an element's parent is known to be a store. The
  // query succeeds and gives null, so success does not promise a library.
  EXPECT_EQ(static_cast<IYbCertStore*>(owner.get())->get_Library(library.out()), S_OK);
  EXPECT_EQ(library.get(), nullptr);

  auto* priv = static_cast<IYbCert_MArrayPrivate*>(static_cast<CComObject<CYbCertArray>*>(array.get()));
  IUnknown* attachment = reinterpret_cast<IUnknown*>(1);
  // An entry without an attachment gives S_OK and null, while an index equal to the count gives
  // S_FALSE.
  EXPECT_EQ(priv->GetCertAttachmentAt(0, &attachment), S_OK);
  EXPECT_EQ(attachment, nullptr);
  EXPECT_EQ(priv->GetCertAttachmentAt(3, &attachment), S_FALSE);
}

TEST_F(ArrayTest, AnEntryThatIsNotACertificateGivesUpTheArray) {
  // 30 03 02 01 01 is well-formed DER, a sequence holding the integer 1, but no certificate. One
  // such entry makes the call give up the good ones before and after it.
  EXPECT_EQ(Make({Der("plain"), Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, Der("server")}, S_FALSE), nullptr);
  EXPECT_EQ(Make({Der("plain"), Bytes{}}, S_FALSE), nullptr);
  // Claims three entries while its pointer is null.
  ybCertBlobList lying{nullptr, 3};
  IYbCertArray* array = reinterpret_cast<IYbCertArray*>(1);
  EXPECT_EQ(device_.lib()->CreateCertArray(&lying, &array), S_FALSE);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(device_.lib()->CreateCertArray(nullptr, nullptr), E_POINTER);
}

TEST_F(ArrayTest, AnElementOutlivesItsArray) {
  Ref<IYbCertArray> array(Make({Der("fields")}));
  Ref<IYbCert> element;
  ASSERT_EQ(array->get_Cert(0, element.out()), S_OK);
  // This drops the caller's only reference to the array. The element must keep what it needs, for
  // the hash as well as for decoding a field.
  array.reset();
  EXPECT_EQ(HashOf(element.get()), cert_test::Sha1(Der("fields")));
  BSTR text = nullptr;
  // 14 is the id of Common Name. The subject has two, and the answer is the one encoded last.
  ASSERT_EQ(element->get_Field(14, &text), S_OK);
  EXPECT_EQ(Text(text), u"Second CN");
  SysFreeString(text);
}

TEST_F(ArrayTest, AReferenceAnswersAsTheCertificateDoes) {
  const Bytes der = Der("fields");
  Ref<IYbCertArray> array(Make({der}));
  Ref<IYbCert> ref;
  ASSERT_EQ(array->get_Cert(0, ref.out()), S_OK);
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), {der}));
  const Bytes hash = cert_test::Sha1(der);
  Ref<IYbCert> cert;
  ASSERT_EQ(store->GetCertByHash(hash.data(), 20, cert.out()), S_OK);
  // Goes past 18, the highest id that the FieldIds test lists, so that unknown ids are also
  // compared.
  for (DWORD id = 0; id <= 20; ++id) {
    BSTR a = nullptr;
    BSTR b = nullptr;
    EXPECT_EQ(ref->get_Field(id, &a), cert->get_Field(id, &b)) << id;
    EXPECT_EQ(Text(a), Text(b)) << id;
    SysFreeString(a);
    SysFreeString(b);
  }
  for (DWORD usage = 0; usage < 4; ++usage) {
    // The two results start with different values, so they cannot match if neither call writes.
    VARIANT_BOOL a = 1;
    VARIANT_BOOL b = 2;
    EXPECT_EQ(ref->CheckUsage(usage, &a), cert->CheckUsage(usage, &b));
    EXPECT_EQ(a, b) << usage;
  }
  Bytes a(der.size());
  Bytes b(der.size());
  DWORD na = 0;
  DWORD nb = 0;
  EXPECT_EQ(ref->ExportCert(kybExportDer, 0, nullptr, a.data(), static_cast<DWORD>(a.size()), &na), S_OK);
  EXPECT_EQ(cert->ExportCert(kybExportDer, 0, nullptr, b.data(), static_cast<DWORD>(b.size()), &nb), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(na, nb);

  // The differences: no field as a number, and a refused binary field is zeroed.
  LONG value = 42;
  // Only the array's reference refuses a number outright, and it leaves the caller's value alone.
  EXPECT_EQ(ref->get_FieldAsLong(2, &value), E_NOTIMPL);
  EXPECT_EQ(value, 42);
  BYTE buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  DWORD n = 5;
  // Both objects refuse field 3 as binary, but the reference clears the length and the whole
  // buffer, while the certificate from the store leaves the buffer unchanged.
  EXPECT_EQ(ref->get_FieldBinary(3, buffer, sizeof buffer, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(std::all_of(buffer, buffer + 8, [](BYTE x) { return x == 0; }));
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(cert->get_FieldBinary(3, buffer, sizeof buffer, &n), S_FALSE);
  EXPECT_EQ(buffer[0], 0xAA);
  // Releasing a reference leaves the array's element intact.
  ref.reset();
  // A fresh reference to the same index must still answer with the same hash.
  Ref<IYbCert> again;
  ASSERT_EQ(array->get_Cert(0, again.out()), S_OK);
  EXPECT_EQ(HashOf(again.get()), hash);
}

}  // namespace
