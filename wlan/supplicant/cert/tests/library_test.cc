// The library object and names: store kinds (the remote store against a slapd on 127.0.0.1 and
// with slapd stopped), engines, arrays, field ids, the wide-text holder, and names set as bytes
// or text and compared RDN by RDN.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/crypto/cert.h"
#include "platform/testing/ldap.h"
#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/cert/tests/fixtures.h"

namespace {

using cert_test::Bstr;
using cert_test::Bytes;
using cert_test::CommonName;
using cert_test::Der;
using cert_test::Ref;
using cert_test::Text;

// A failed enumeration gives the largest DWORD, so it cannot pass for an empty store.
DWORD Count(IYbCertStore* store) {
  Ref<IYbCertArray> all;
  if (store->CreateEnumeration(all.out()) != S_OK) return 0xFFFFFFFFu;
  DWORD n = 0;
  all->get_NumCerts(&n);
  return n;
}

// The framework builds a new fixture object for each test, so each one starts with its own Device
// and library object.
class LibraryTest : public ::testing::Test {
 protected:
  // A null argument reaches the library as a null BSTR, not as an empty one. The three strings are
  // freed on return, and out() first releases whatever the caller's reference held.
  HRESULT Open(const char16_t* name, const char16_t* path, const char16_t* kind, Ref<IYbCertStore>& store) {
    Bstr n(name);
    Bstr p(path);
    Bstr k(kind);
    return device_.lib()->OpenCertStore(n.get(), p.get(), k.get(), store.out());
  }
  IYbCertLib_V1* V1() { return ybCertLibV1(device_.lib()); }

  cert_test::Device device_;
};

TEST_F(LibraryTest, StoreKinds) {
  const Bytes plain = Der("plain");
  VARIANT_BOOL added = VARIANT_FALSE;
  // Temporary: both names ignored, empty and writable.
  Ref<IYbCertStore> temporary;
  ASSERT_EQ(Open(u"MY", u"ignored", kybTemporary, temporary), S_OK);
  // The name MY had no effect: the store starts empty and is filled only by the next call.
  EXPECT_EQ(Count(temporary.get()), 0u);
  EXPECT_EQ(temporary->AddEncodedCert(plain.data(), static_cast<DWORD>(plain.size()), X509_ASN_ENCODING, &added), S_OK);
  EXPECT_EQ(Count(temporary.get()), 1u);

  // Current user's MY, and the same store through a null kind and another spelling of the name.
  Ref<IYbCertStore> my;
  ASSERT_EQ(Open(u"MY", nullptr, kybCurrentUser, my), S_OK);
  ASSERT_EQ(my->AddEncodedCert(plain.data(), static_cast<DWORD>(plain.size()), X509_ASN_ENCODING, &added), S_OK);
  Ref<IYbCertStore> by_default;
  ASSERT_EQ(Open(u"my", nullptr, nullptr, by_default), S_OK);
  EXPECT_EQ(Count(by_default.get()), 1u);
  Ref<IYbCertStore> other_kind;
  // An unknown kind falls back to the current user. The one certificate counted is the one added
  // through the first handle, which also shows that additions are visible to stores opened later.
  ASSERT_EQ(Open(u"my", nullptr, u"Somewhere Else", other_kind), S_OK);
  EXPECT_EQ(Count(other_kind.get()), 1u);

  // The local machine's stores are apart; the kind is matched without regard to case.
  Ref<IYbCertStore> machine;
  ASSERT_EQ(Open(u"CA", nullptr, kybLocalMachine, machine), S_OK);
  ASSERT_EQ(machine->AddEncodedCert(plain.data(), static_cast<DWORD>(plain.size()), X509_ASN_ENCODING, &added), S_OK);
  Ref<IYbCertStore> machine_again;
  ASSERT_EQ(Open(u"CA", nullptr, u"LOCAL MACHINE", machine_again), S_OK);
  EXPECT_EQ(Count(machine_again.get()), 1u);
  // The same store name under the other location must still be empty after the addition to the
  // machine's CA.
  Ref<IYbCertStore> user_ca;
  ASSERT_EQ(Open(u"CA", nullptr, kybCurrentUser, user_ca), S_OK);
  EXPECT_EQ(Count(user_ca.get()), 0u);

  Ref<IUnknown> library;
  EXPECT_EQ(machine->get_Library(library.out()), S_OK);
  // Both sides are compared as IUnknown pointers, so this checks that it is the same object and
  // not just an equal one.
  EXPECT_EQ(library.get(), static_cast<IUnknown*>(device_.lib()));

  // A name the platform refuses: S_FALSE and null.
  IYbCertStore* refused = reinterpret_cast<IYbCertStore*>(1);
  Bstr bad(u"../escape");
  Bstr kind(kybCurrentUser);
  // The pointer starts as the invalid value 1, so a null afterwards must have been written by the
  // call. A plain pointer is used because a Ref would try to release that value.
  EXPECT_EQ(device_.lib()->OpenCertStore(bad.get(), nullptr, kind.get(), &refused), S_FALSE);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(device_.lib()->OpenCertStore(bad.get(), nullptr, kind.get(), static_cast<IYbCertStore**>(nullptr)),
            E_POINTER);

  Ref<IYbCertStore_V1> old;
  Bstr temp_kind(kybTemporary);
  // The older interface takes the same arguments but hands out the older store interface.
  EXPECT_EQ(V1()->OpenCertStore(nullptr, nullptr, temp_kind.get(), old.out()), S_OK);
  EXPECT_NE(old.get(), nullptr);
}

TEST_F(LibraryTest, EnginesNamesAndArrays) {
  Bstr elsewhere(u"Elsewhere");
  Ref<IYbCertChainEngine> engine;
  // An unknown engine name is accepted here, just as an unknown store kind is.
  EXPECT_EQ(device_.lib()->CreateCertChainEngine(elsewhere.get(), engine.out()), S_OK);
  EXPECT_NE(engine.get(), nullptr);
  Ref<IYbCertChainEngine_V1> old;
  EXPECT_EQ(V1()->CreateCertChainEngine(old.out()), S_OK);
  EXPECT_NE(old.get(), nullptr);
  Bstr machine(kybLocalMachine);
  EXPECT_EQ(V1()->CreateCertChainEngine(machine.get(), old.out()), S_OK);
  // The handle is not part of the interface, so the test casts to the concrete class to see that
  // the name really chose the local machine's engine. The out() above released the engine made
  // without a name.
  EXPECT_EQ(static_cast<CComObject<CYbCertChainEngine>*>(old.get())->EngineHandle(), HCCE_LOCAL_MACHINE);
  EXPECT_EQ(device_.lib()->CreateCertChainEngine(machine.get(), nullptr), E_POINTER);
  Ref<IYbCertName_V1> name;
  EXPECT_EQ(V1()->CreateName(name.out()), S_OK);
  EXPECT_NE(name.get(), nullptr);
  EXPECT_EQ(device_.lib()->CreateName(nullptr), E_POINTER);
  EXPECT_EQ(ybCreateCertLib(nullptr), E_POINTER);
}

TEST_F(LibraryTest, FieldIds) {
  struct Row {
    const char16_t* name;
    DWORD id;
  };
  // Several spellings may lead to one id: the display name in either letter case, or the
  // extension's dotted identifier. Names without an id, among them the empty and the null one,
  // give 0.
  const Row rows[] = {
      {u"Version", 1}, {u"Serial Number", 2}, {u"Signature Algorithm", 3}, {u"Issuer", 4}, {u"Not Before", 5},
      {u"Not After", 6}, {u"Subject Name", 7}, {u"Subject Public Key Info", 8}, {u"Issuer Unique Id", 9},
      {u"Subject Unique Id", 10}, {u"Issuer Alternate Name", 11}, {u"2.5.29.18", 11},
      {u"Subject Alternate Name", 12}, {u"2.5.29.17", 12}, {u"Basic Constraints", 13}, {u"2.5.29.19", 13},
      {u"Common Name", 14}, {u"Subject Alt Name DNS Name", 15}, {u"Extended Key Usage", 16},
      {u"extended key usage", 16}, {u"2.5.29.37", 16}, {u"Subject Name Simple Display", 18},
      {u"Friendly Name", 0}, {u"", 0}, {nullptr, 0}, {u"2.5.29.15", 0},
  };
  for (const Row& row : rows) {
    Bstr name(row.name);
    DWORD id = 0xFFFF;
    // An unknown name is not an error: the status stays S_OK and only the id of 0 tells. The id
    // starts as 0xFFFF so that this 0 must have been written.
    EXPECT_EQ(V1()->GetFieldId(name.get(), &id), S_OK);
    EXPECT_EQ(id, row.id) << (row.name != nullptr ? std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)) : "null");
  }
  EXPECT_EQ(V1()->GetFieldId(nullptr, nullptr), E_POINTER);
}

TEST(WideText, BytesWidenWithoutSignExtension) {
  kglWideText text;
  EXPECT_EQ(text.Text()[0], 0);
  // As a signed char 0xE9 is negative, and widening it directly would give 0xFFE9 instead of
  // 0x00E9.
  ASSERT_TRUE(text.Assign("\x41\xE9", 2));
  EXPECT_EQ(text.Text()[0], 0x0041);
  EXPECT_EQ(text.Text()[1], 0x00E9);
  EXPECT_EQ(text.Text()[2], 0x0000);
  // The length argument decides, not the terminator: zero characters of "abc" make an empty text
  // and replace the earlier one.
  ASSERT_TRUE(text.Assign("abc", 0));
  EXPECT_EQ(text.Text()[0], 0);
  // That many 16-bit characters would take about 4 GB, and the source has only two bytes. The call
  // must refuse without reading so far, and the holder still gives a readable empty text.
  EXPECT_FALSE(text.Assign("a", 0x7FFFFFFFu));
  EXPECT_EQ(text.Text()[0], 0);
}

// ---- names --------------------------------------------------------------------------------------

class NameTest : public LibraryTest {
 protected:
  // Returns a borrowed pointer: names_ keeps the reference, so tests can nest calls such as
  // Relation(Name(...), x) without releasing anything.
  IYbCertName* Name(const char16_t* text = nullptr) {
    names_.push_back(std::make_unique<Ref<IYbCertName>>());
    EXPECT_EQ(device_.lib()->CreateName(names_.back()->out()), S_OK);
    IYbCertName* name = names_.back()->get();
    if (text != nullptr) {
      EXPECT_EQ(name->put_String(text), S_OK);
    }
    return name;
  }
  IYbCertName* Encoded(const Bytes& der) {
    IYbCertName* name = Name();
    // S_OK here does not prove that the bytes were understood. put_Encoded answers the same for
    // malformed input and leaves the name empty, as BadInputLeavesTheNameEmpty shows.
    EXPECT_EQ(name->put_Encoded(der.data(), static_cast<DWORD>(der.size())), S_OK);
    return name;
  }
  static DWORD Relation(IYbCertName* a, IYbCertName* b) {
    DWORD relation = 99;
    EXPECT_EQ(a->Compare(b, &relation), S_OK);
    return relation;
  }
  static std::u16string String(IYbCertName* name) {
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(name->get_String(&text), S_OK);
    // A null result is given a text of its own, so that a name without a value differs from one
    // with an empty string.
    std::u16string out = text == nullptr ? u"<null>" : Text(text);
    SysFreeString(text);
    return out;
  }
  static DWORD Length(IYbCertName* name) {
    DWORD n = 99;
    // No buffer and a size of 0 ask only for the length needed.
    EXPECT_EQ(name->get_Encoded(nullptr, 0, &n), S_OK);
    return n;
  }

  // Ref can be neither copied nor moved, so the vector holds it through a pointer. As a member of
  // the derived class it is destroyed before device_, so the names are released while the library
  // object is still held.
  std::vector<std::unique_ptr<Ref<IYbCertName>>> names_;
};

TEST_F(NameTest, NewNamesAreEmptyAndUnrelated) {
  IYbCertName* a = Name();
  IYbCertName* b = Name();
  EXPECT_EQ(String(a), u"<null>");
  EXPECT_EQ(Length(a), 0u);
  // Two empty names count as unrelated, not as equal.
  EXPECT_EQ(Relation(a, b), kybNameUnrelated);
  DWORD relation = 7;
  // A null partner is reported by S_FALSE, with the relation set to 0, whereas a null out pointer
  // gives E_POINTER.
  EXPECT_EQ(a->Compare(nullptr, &relation), S_FALSE);
  EXPECT_EQ(relation, 0u);
  IUnknown* parent = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(a->get_Parent(&parent), S_FALSE);
  EXPECT_EQ(parent, nullptr);
}

TEST_F(NameTest, PrefixesAndEquality) {
  IYbCertName* org = Name(u"O=Org, C=US");
  // Text puts the most specific part first and the encoding puts it last. A prefix is therefore
  // counted from the country: C, O are the first two parts of C, O, CN.
  IYbCertName* x = Name(u"CN=X, O=Org, C=US");
  EXPECT_EQ(String(org), u"O=Org, C=US");
  EXPECT_EQ(String(x), u"CN=X, O=Org, C=US");
  // The encoding holds the country first.
  Bytes der(Length(org));
  DWORD n = 0;
  ASSERT_EQ(org->get_Encoded(der.data(), static_cast<DWORD>(der.size()), &n), S_OK);
  // Three two-byte headers fill offsets 0 to 5, the identifier 06 03 55 04 06 fills 6 to 10, and
  // the value's tag and length fill 11 and 12. The letters US then stand at 13 and 14, so the size
  // must exceed 14.
  ASSERT_GT(der.size(), 14u);
  EXPECT_EQ(der[10], 0x06);  // the country's identifier 2.5.4.6 ends the first attribute type
  EXPECT_EQ(der[13], 'U');
  EXPECT_EQ(Relation(org, x), kybNameIsPrefix);
  EXPECT_EQ(Relation(x, org), kybNameHasPrefix);
  EXPECT_EQ(Relation(org, org), kybNameEqual);
  EXPECT_EQ(Relation(x, x), kybNameEqual);
  EXPECT_EQ(Relation(Name(u"CN=x, O=Org, C=US"), x), kybNameUnrelated);  // letter case counts
  EXPECT_EQ(Relation(Name(u"CN=X, O=Other, C=US"), x), kybNameUnrelated);
  // CN=X + OU=Y is one part with two attributes. It does not equal a part holding CN=X alone,
  // although it contains it.
  EXPECT_EQ(Relation(Name(u"CN=X + OU=Y, O=Org, C=US"), x), kybNameUnrelated);

  // The two interfaces are separate bases of one class, so the cast has to go through the concrete
  // object.
  auto* v1 = static_cast<IYbCertName_V1*>(static_cast<CComObject<CYbCertName>*>(org));
  auto* x1 = static_cast<IYbCertName_V1*>(static_cast<CComObject<CYbCertName>*>(x));
  DWORD relation = 0;
  EXPECT_EQ(v1->Compare(x1, &relation), S_OK);
  EXPECT_EQ(relation, kybNameIsPrefix);
}

TEST_F(NameTest, StringRoundTripOfACertificateSubject) {
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), {Der("fields")}));
  const Bytes hash = cert_test::Sha1(Der("fields"));
  Ref<IYbCert> cert;
  ASSERT_EQ(store->GetCertByHash(hash.data(), 20, cert.out()), S_OK);
  DWORD n = 0;
  // 7 is the id that GetFieldId gives for Subject Name.
  cert->get_FieldBinary(7, nullptr, 0, &n);
  Bytes subject(256);
  ASSERT_EQ(cert->get_FieldBinary(7, subject.data(), 256, &n), S_OK);
  subject.resize(n);
  IYbCertName* from_cert = Encoded(subject);
  const std::u16string text = String(from_cert);
  // The encoded order is C, O, First CN, Second CN; the text turns it round.
  EXPECT_EQ(text, u"CN=Second CN, CN=First CN, O=Ybrelon Test, C=US");
  IYbCertName* again = Name(text.c_str());
  // Equality is the right test for the name built from text, since its values could be encoded
  // with other string types. Only the name set from bytes must return those bytes exactly.
  EXPECT_EQ(Relation(again, from_cert), kybNameEqual);
  Bytes copy(n);
  DWORD m = 0;
  ASSERT_EQ(from_cert->get_Encoded(copy.data(), n, &m), S_OK);
  EXPECT_EQ(copy, subject);
  // With a buffer one byte short the call still returns S_OK, reports the size needed and writes
  // nothing. A caller has to compare the size, since the status does not tell.
  Bytes short_buffer(n - 1, 0xAA);
  EXPECT_EQ(from_cert->get_Encoded(short_buffer.data(), n - 1, &m), S_OK);
  EXPECT_EQ(m, n);
  EXPECT_TRUE(std::all_of(short_buffer.begin(), short_buffer.end(), [](BYTE b) { return b == 0xAA; }));
}

TEST_F(NameTest, ValuesCompareAsText) {
  // A UTF8String and a PrintableString of the same text are equal; UTF-8 is decoded.
  IYbCertName* utf8 = Encoded(CommonName({0x0C, 0x06, 'J', 'u', 'r', 'g', 'e', 'n'}));
  IYbCertName* printable = Encoded(CommonName({0x13, 0x06, 'J', 'u', 'r', 'g', 'e', 'n'}));
  EXPECT_EQ(Relation(utf8, printable), kybNameEqual);
  // C3 BC is the UTF-8 form of U+00FC: (0x03 << 6) | 0x3C = 0xFC. Hence 7 bytes for six letters
  // here, and 12 bytes in the two-byte form below.
  IYbCertName* umlaut = Encoded(CommonName({0x0C, 0x07, 'J', 0xC3, 0xBC, 'r', 'g', 'e', 'n'}));
  IYbCertName* bmp = Encoded(CommonName({0x1E, 0x0C, 0, 'J', 0, 0xFC, 0, 'r', 0, 'g', 0, 'e', 0, 'n'}));
  EXPECT_EQ(Relation(umlaut, bmp), kybNameEqual);
  EXPECT_EQ(Relation(umlaut, utf8), kybNameUnrelated);
  EXPECT_EQ(String(umlaut), u"CN=J\u00fcrgen");
}

TEST_F(NameTest, BadInputLeavesTheNameEmpty) {
  IYbCertName* name = Name(u"CN=X, C=US");
  ASSERT_GT(Length(name), 0u);
  // The outer header claims 5 bytes where 3 follow, and the inner one claims 9.
  const Bytes garbage = {0x30, 0x05, 0x31, 0x09, 0x00};
  EXPECT_EQ(name->put_Encoded(garbage.data(), static_cast<DWORD>(garbage.size())), S_OK);
  EXPECT_EQ(Length(name), 0u);
  EXPECT_EQ(String(name), u"<null>");
  // The name is filled again before the next bad input, so the zero length afterwards shows that
  // the failed setter cleared the old value.
  EXPECT_EQ(name->put_String(u"CN=X, C=US"), S_OK);
  ASSERT_GT(Length(name), 0u);
  EXPECT_EQ(name->put_String(u"no equals sign"), S_OK);
  EXPECT_EQ(Length(name), 0u);
  EXPECT_EQ(name->put_String(nullptr), S_OK);
  EXPECT_EQ(Length(name), 0u);
  EXPECT_EQ(name->put_Encoded(nullptr, 5), S_OK);
  EXPECT_EQ(Length(name), 0u);
  EXPECT_EQ(name->get_Encoded(nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(name->get_String(nullptr), E_POINTER);
  DWORD relation = 0;
  EXPECT_EQ(name->Compare(Name(u"C=US"), nullptr), E_POINTER);
  // An empty name has no parts, yet it is not treated as a prefix of C=US.
  EXPECT_EQ(name->Compare(Name(u"C=US"), &relation), S_OK);
  EXPECT_EQ(relation, kybNameUnrelated);
}

// ---- the remote store ---------------------------------------------------------------------------

class RemoteStoreTest : public LibraryTest {
 protected:
  // A failed assertion here keeps the test body from running, so a directory server that does not
  // start is reported at this point.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    const auto fx = cert_test::FixtureDir();
    std::ostringstream ldif;
    // The organization's entry comes first because a directory refuses an entry whose parent does
    // not exist. The :< form makes the value come from the file named by the URL, and repeating
    // the attribute gives alice two certificates.
    ldif << "dn: dc=example,dc=org\nobjectClass: dcObject\nobjectClass: organization\n"
            "dc: example\no: Example\n\n"
            "dn: cn=alice,dc=example,dc=org\nobjectClass: inetOrgPerson\ncn: alice\nsn: A\n"
            "userCertificate;binary:< file://" << (fx / "server.der").string() << "\n"
            "userCertificate;binary:< file://" << (fx / "client_only.der").string() << "\n";
    ASSERT_TRUE(server_.Add(ldif.str()));
  }
  void Stop() { server_.Stop(); }
  std::u16string Server() const {
    const std::string host = "127.0.0.1:" + std::to_string(server_.port());
    // Copying char by char is enough because the address and port are plain ASCII.
    return std::u16string(host.begin(), host.end());
  }

  // Declared in the derived class, so device_ and its folder exist before the server is given a
  // path inside it, and the server is destroyed before them.
  platform::testing::LdapServer server_{device_.Folder() / "slapd"};
};

TEST_F(RemoteStoreTest, ReadsTheEntrysCertificatesAndFailsWhenUnreachable) {
  // Taken once, so the open after Stop asks for the same address and port.
  const std::u16string server = Server();
  Ref<IYbCertStore> remote;
  ASSERT_EQ(Open(server.c_str(), u"cn=alice,dc=example,dc=org", kybRemoteStore, remote), S_OK);
  EXPECT_EQ(Count(remote.get()), 2u);
  const Bytes hash = cert_test::Sha1(Der("client_only"));
  Ref<IYbCert> cert;
  EXPECT_EQ(remote->GetCertByHash(hash.data(), 20, cert.out()), S_OK);
  const Bytes plain = Der("plain");
  VARIANT_BOOL added = VARIANT_TRUE;
  EXPECT_EQ(remote->AddEncodedCert(plain.data(), static_cast<DWORD>(plain.size()), X509_ASN_ENCODING, &added), S_FALSE);
  EXPECT_EQ(added, VARIANT_FALSE);  // read-only
  EXPECT_EQ(Count(remote.get()), 2u);

  Ref<IYbCertStore> missing;
  // The server answers here but has no such entry; the caller sees the same S_FALSE and null as
  // for a server that is down.
  EXPECT_EQ(Open(server.c_str(), u"cn=nobody,dc=example,dc=org", kybRemoteStore, missing), S_FALSE);
  EXPECT_EQ(missing.get(), nullptr);

  // An unreachable directory is a failure, not an empty store.
  Stop();
  Ref<IYbCertStore> down;
  EXPECT_EQ(Open(server.c_str(), u"cn=alice,dc=example,dc=org", kybRemoteStore, down), S_FALSE);
  EXPECT_EQ(down.get(), nullptr);
  EXPECT_EQ(Count(remote.get()), 2u);  // what was read stays
}

}  // namespace
