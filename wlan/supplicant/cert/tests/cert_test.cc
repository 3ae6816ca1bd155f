// Certificates and their fields as text: the field table beside openssl's view of the same
// certificate, UTF8String names, the usage matrix, hashes, export, and the private-key
// operations checked by openssl pkeyutl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"
#include "platform/kernel/kernel.h"
#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/cert/tests/fixtures.h"

namespace {

using cert_test::Bstr;
using cert_test::Bytes;
using cert_test::CommonName;
using cert_test::Der;
using cert_test::Ref;
using cert_test::Text;

class CertTest : public ::testing::Test {
 protected:
  // The certificate `name` as the store hands it out.
  IYbCert* Cert(const std::string& name) {
    const Bytes der = Der(name);
    stores_.push_back(std::make_unique<Ref<IYbCertStore>>(cert_test::TemporaryStore(device_.lib(), {der})));
    const Bytes hash = cert_test::Sha1(der);
    IYbCert* cert = nullptr;
    EXPECT_EQ(stores_.back()->get()->GetCertByHash(hash.data(), 20, &cert), S_OK) << name;
    certs_.push_back(std::make_unique<Ref<IYbCert>>(cert));
    return cert;
  }
  std::u16string Field(IYbCert* cert, DWORD id, HRESULT expected = S_OK) {
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(cert->get_Field(id, &text), expected) << id;
    if (expected != S_OK) {
      EXPECT_EQ(text, nullptr) << id;
    }
    std::u16string out = Text(text);
    SysFreeString(text);
    return out;
  }
  std::string Openssl(const std::string& name, const std::string& args) {
    return cert_test::Output("openssl x509 -inform DER -in '" + (cert_test::FixtureDir() / (name + ".der")).string() +
                             "' -noout " + args);
  }

  cert_test::Device device_;
  std::vector<std::unique_ptr<Ref<IYbCertStore>>> stores_;
  std::vector<std::unique_ptr<Ref<IYbCert>>> certs_;
};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string After(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  return at == std::string::npos ? "" : text.substr(at + prefix.size());
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(CertTest, FieldTableBesideOpenssl) {
  IYbCert* cert = Cert("fields");
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(Field(cert, 1), u"Version 3");

  // Serial: upper-case pairs, a space after every second byte from the most significant.
  std::string serial = After(Openssl("fields", "-serial"), "serial=");
  ASSERT_EQ(serial, "0102030405");
  EXPECT_EQ(Field(cert, 2), u"0102 0304 05");

  PCCRYPT_OID_INFO sig = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.840.10045.4.3.2", CRYPT_SIGN_ALG_OID_GROUP_ID);
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(Field(cert, 3), sig->pwszName);

  // Issuer and subject: most specific first; ", " and "; " between the parts.
  const std::string issuer = After(Openssl("fields", "-issuer -nameopt RFC2253"), "issuer=");
  EXPECT_EQ(Field(cert, 4), Wide(Replace(issuer, ",", ", ")));
  const std::string subject = After(Openssl("fields", "-subject -nameopt RFC2253"), "subject=");
  EXPECT_EQ(subject, "CN=Second CN,CN=First CN,O=Ybrelon Test,C=US");
  EXPECT_EQ(Field(cert, 7), Wide(Replace(subject, ",", "; ")));

  // Local time, UTC+2: 10:30 UTC is 12:30, printed with "AM"; 13:05 UTC is 3:05 PM.
  EXPECT_EQ(Openssl("fields", "-startdate"), "notBefore=Jan  6 10:30:00 2020 GMT");
  EXPECT_EQ(Field(cert, 5), u"Monday, January 6, 2020, 12:30:00 AM");
  EXPECT_EQ(Field(cert, 6), u"Sunday, July 1, 2040, 3:05:09 PM");

  const std::string modulus = After(cert_test::Output("openssl rsa -pubin -in '" +
                                                      (cert_test::FixtureDir() / "fields_pub.pem").string() +
                                                      "' -modulus -noout"),
                                    "Modulus=");
  ASSERT_EQ(modulus.size(), 512u);
  EXPECT_EQ(Field(cert, 8), u"RSA (2048), Modulus: " + Wide(modulus) + u", Public Exponent: 10001");

  // In the extension's order; the other name by the name of its type.
  PCCRYPT_OID_INFO upn = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.3.6.1.4.1.311.20.2.3", CRYPT_EXT_OR_ATTR_OID_GROUP_ID);
  ASSERT_NE(upn, nullptr);
  EXPECT_EQ(Field(cert, 12), u"server.example.org, a@example.org, " + std::u16string(upn->pwszName) + u"=user@realm");
  EXPECT_EQ(Field(cert, 14), u"Second CN");  // the common name of the later RDN
  EXPECT_EQ(Field(cert, 15), u"server.example.org");
  EXPECT_EQ(Field(cert, 16), u"1.3.6.1.5.5.7.3.1, 1.3.6.1.5.5.7.3.2");
  EXPECT_EQ(Field(cert, 18), u"First CN");  // the platform's simple display name
  EXPECT_EQ(Field(cert, 19), u"user@realm");
  for (DWORD id : {0u, 9u, 10u, 11u, 13u, 17u, 20u, 0xFFFFFFFFu}) Field(cert, id, S_FALSE);
  EXPECT_EQ(cert->get_Field(1, nullptr), E_POINTER);
}

TEST_F(CertTest, FieldsOfOtherCertificates) {
  IYbCert* plain = Cert("plain");
  EXPECT_EQ(Field(plain, 2), u"0A");
  EXPECT_EQ(Field(plain, 16), u"YBRELON_EKU_USAGE_ALL");
  Field(plain, 12, S_FALSE);
  Field(plain, 15, S_FALSE);
  Field(plain, 19, S_FALSE);
  EXPECT_EQ(Field(plain, 14), u"Plain");
  EXPECT_EQ(Field(Cert("client_only"), 2), u"1234");
  // The DNS name is found after an e-mail name.
  IYbCert* mail = Cert("san_email");
  EXPECT_EQ(Field(mail, 15), u"second.example.org");
  EXPECT_EQ(Field(mail, 12), u"m@example.org, second.example.org");
  Field(mail, 19, S_FALSE);
  // A subject without a common name.
  IYbCert* root = Cert("other_root");
  EXPECT_EQ(Field(root, 14), u"Other Root");
}

TEST_F(CertTest, FieldAsLong) {
  LONG value = 99;
  EXPECT_EQ(Cert("fields")->get_FieldAsLong(1, &value), S_FALSE);  // "Version 3" begins with a word
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Cert("client_only")->get_FieldAsLong(2, &value), S_OK);
  EXPECT_EQ(value, 1234);
  value = 99;
  EXPECT_EQ(Cert("plain")->get_FieldAsLong(12, &value), S_FALSE);  // no text
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Cert("plain")->get_FieldAsLong(2, nullptr), E_POINTER);
}

TEST(Utf8String, DecodeTable) {
  struct Row {
    const char* legend;
    Bytes der;
    bool ok;
    std::u16string text;
  };
  Bytes long128 = {0x0C, 0x81, 0x80};
  long128.insert(long128.end(), 128, 'a');
  const Row rows[] = {
      {"short form", {0x0C, 0x05, 'h', 'e', 'l', 'l', 'o'}, true, u"hello"},
      {"two-byte character", {0x0C, 0x02, 0xC3, 0xA9}, true, u"\u00e9"},
      {"empty", {0x0C, 0x00}, true, u""},
      {"long form below 128", {0x0C, 0x81, 0x05, 'h', 'e', 'l', 'l', 'o'}, false, u""},
      {"long form of 128", long128, true, std::u16string(128, u'a')},
      {"long form with a leading zero", {0x0C, 0x82, 0x00, 0x80}, false, u""},
      {"five length bytes", {0x0C, 0x85, 1, 0, 0, 0, 0}, false, u""},
      {"length bytes missing", {0x0C, 0x82, 0x01}, false, u""},
      {"lying length", {0x0C, 0x09, 'a', 'b'}, false, u""},
      {"wrong tag", {0x13, 0x02, 'a', 'b'}, false, u""},
      {"illegal sequence", {0x0C, 0x02, 0xC3, 0x28}, false, u""},
      {"one byte", {0x0C}, false, u""},
  };
  for (const Row& row : rows) {
    kglWideBuffer out;
    EXPECT_EQ(ybDecodeUtf8String(row.der.data(), static_cast<DWORD>(row.der.size()), out), row.ok) << row.legend;
    if (row.ok) {
      EXPECT_EQ(std::u16string(out.data.get(), out.size), row.text) << row.legend;
    }
  }
}

TEST(DecodedName, Utf8ValuesBecomeWideText) {
  cert_test::Device device;
  ybDecodedName name;
  const Bytes utf8 = CommonName({0x0C, 0x07, 'J', 0xC3, 0xBC, 'r', 'g', 'e', 'n'});
  ASSERT_TRUE(name.Decode(utf8.data(), static_cast<DWORD>(utf8.size())));
  const CERT_RDN_ATTR& attr = name.Info()->rgRDN[0].rgRDNAttr[0];
  EXPECT_EQ(attr.dwValueType, CERT_RDN_UTF8_STRING);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(attr.Value.pbData), attr.Value.cbData / 2), u"J\u00fcrgen");

  // A value that is not a UTF8String stays as the platform gave it.
  const Bytes printable = CommonName({0x13, 0x02, 'U', 'S'});
  ASSERT_TRUE(name.Decode(printable.data(), static_cast<DWORD>(printable.size())));
  EXPECT_EQ(name.Info()->rgRDN[0].rgRDNAttr[0].dwValueType, CERT_RDN_PRINTABLE_STRING);
  const Bytes cut(utf8.begin(), utf8.end() - 3);
  EXPECT_FALSE(name.Decode(cut.data(), static_cast<DWORD>(cut.size())));
  EXPECT_EQ(name.Info(), nullptr);
}

TEST_F(CertTest, CheckUsageMatrix) {
  struct Row {
    const char* cert;
    bool server, client, any;
  };
  const Row rows[] = {
      {"plain", true, true, true},          // no extensions: every use
      {"client_only", false, true, true},   // client-only extended key usage
      {"kenc_only", true, false, true},     // key encipherment only
      {"fields", true, true, true},
      {"server", true, false, true},
  };
  for (const Row& row : rows) {
    IYbCert* cert = Cert(row.cert);
    const bool expected[] = {row.server, row.client, row.any};
    for (DWORD usage = 0; usage < 3; ++usage) {
      VARIANT_BOOL ok = 7;
      EXPECT_EQ(cert->CheckUsage(usage, &ok), S_OK);
      EXPECT_EQ(ok, expected[usage] ? VARIANT_TRUE : VARIANT_FALSE) << row.cert << " usage " << usage;
    }
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(cert->CheckUsage(7, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(cert->CheckUsage(0, nullptr), E_POINTER);
  }
}

TEST_F(CertTest, HashSubjectAndExport) {
  const Bytes der = Der("fields");
  IYbCert* cert = Cert("fields");
  BYTE hash[20];
  DWORD n = 0;
  ASSERT_EQ(cert->get_Hash(hash, sizeof hash, &n), S_OK);
  EXPECT_EQ(Bytes(hash, hash + n), cert_test::Sha1(der));
  BYTE shorter[10];
  std::memset(shorter, 0xAA, sizeof shorter);
  EXPECT_EQ(cert->get_Hash(shorter, sizeof shorter, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(std::all_of(shorter, shorter + 10, [](BYTE b) { return b == 0; }));
  EXPECT_EQ(cert->get_Hash(nullptr, 20, &n), E_POINTER);

  // DER export: the size with a short buffer, then the bytes.
  EXPECT_EQ(cert->ExportCert(kybExportDer, 0, nullptr, hash, 0, &n), S_OK);
  EXPECT_EQ(n, der.size());
  Bytes out(n);
  EXPECT_EQ(cert->ExportCert(kybExportDer, 0, nullptr, out.data(), n, &n), S_OK);
  EXPECT_EQ(out, der);
  n = 77;
  EXPECT_EQ(cert->ExportCert(kybExportDer, 0, u"secret", out.data(), static_cast<DWORD>(out.size()), &n), S_FALSE);
  EXPECT_EQ(n, 77u);  // the exception left it as it was
  EXPECT_EQ(out, der);
  EXPECT_EQ(cert->ExportCert(kybExportPkcs12, 0, nullptr, out.data(), static_cast<DWORD>(out.size()), &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  for (DWORD format : {0u, 1u, 5u}) {
    EXPECT_EQ(cert->ExportCertChain(format, 0, 0, out.data(), static_cast<DWORD>(out.size()), &n), S_FALSE);
  }

  // The subject name bytes, through both interfaces.
  const BYTE* subject_start = nullptr;
  DWORD needed = 0;
  EXPECT_EQ(cert->get_FieldBinary(7, nullptr, 0, &needed), E_POINTER);
  BYTE tiny[4];
  EXPECT_EQ(cert->get_FieldBinary(7, tiny, sizeof tiny, &needed), S_FALSE);
  ASSERT_GT(needed, 4u);
  Bytes subject(needed);
  EXPECT_EQ(cert->get_FieldBinary(7, subject.data(), needed, &n), S_OK);
  EXPECT_EQ(n, needed);
  subject_start = std::search(der.data(), der.data() + der.size(), subject.begin(), subject.end());
  EXPECT_NE(subject_start, der.data() + der.size());
  auto* v1 = static_cast<IYbCert_V1*>(static_cast<CComObject<CYbCert>*>(cert));
  Bytes again(needed);
  EXPECT_EQ(v1->get_SubjectName(again.data(), needed, &n), S_OK);
  EXPECT_EQ(again, subject);
  EXPECT_EQ(cert->get_FieldBinary(4, subject.data(), needed, &n), S_FALSE);
  EXPECT_EQ(n, 0u);

  // Not implemented slots and the owner.
  void* marker = &n;
  EXPECT_EQ(v1->NotImplemented6(&marker), E_NOTIMPL);
  EXPECT_EQ(marker, nullptr);
  EXPECT_EQ(cert->NotImplemented12(), E_NOTIMPL);
  Ref<IUnknown> parent;
  EXPECT_EQ(cert->get_Parent(parent.out()), S_OK);
  EXPECT_EQ(parent.get(), static_cast<IUnknown*>(stores_.back()->get()));
  BSTR friendly = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(v1->get_FriendlyName(&friendly), S_FALSE);
  EXPECT_EQ(friendly, nullptr);
  VARIANT_BOOL has = VARIANT_TRUE;
  EXPECT_EQ(cert->get_HasPrivateKey(&has), S_OK);
  EXPECT_EQ(has, VARIANT_FALSE);
}

TEST_F(CertTest, FriendlyNameFromTheProperty) {
  const Bytes der = Der("plain");
  Ref<IYbCertStore> store(cert_test::TemporaryStore(device_.lib(), {der}));
  HCERTSTORE handle = nullptr;
  ASSERT_EQ(static_cast<IYbCert_MStorePrivate*>(static_cast<ybStoreObject*>(store.get()))->get_StoreHandle(&handle),
            S_OK);
  Bytes hash = cert_test::Sha1(der);
  CRYPT_HASH_BLOB blob{20, hash.data()};
  PCCERT_CONTEXT stored = CertFindCertificateInStore(handle, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  ASSERT_NE(stored, nullptr);
  static const char16_t kName[] = u"My Certificate";
  CRYPT_DATA_BLOB name{sizeof kName, reinterpret_cast<BYTE*>(const_cast<char16_t*>(kName))};
  ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_FRIENDLY_NAME_PROP_ID, 0, &name));
  CertFreeCertificateContext(stored);
  Ref<IYbCert> cert;
  ASSERT_EQ(store->GetCertByHash(hash.data(), 20, cert.out()), S_OK);
  EXPECT_EQ(Field(cert.get(), 17), u"My Certificate");
  BSTR text = nullptr;
  auto* v1 = static_cast<IYbCert_V1*>(static_cast<CComObject<CYbCert>*>(cert.get()));
  ASSERT_EQ(v1->get_FriendlyName(&text), S_OK);
  EXPECT_EQ(Text(text), u"My Certificate");
  SysFreeString(text);
  EXPECT_EQ(v1->get_FriendlyName(nullptr), E_POINTER);
}

TEST_F(CertTest, TransformsRefuseBadRequests) {
  IYbCert* cert = Cert("fields");
  BYTE input[36] = {1};
  BYTE output[256];
  DWORD n = 5;
  VARIANT_BOOL done = VARIANT_TRUE;
  EXPECT_EQ(cert->ApplyTransform(0, input, 20, output, sizeof output, &n, &done), S_FALSE);  // no key
  EXPECT_EQ(done, VARIANT_FALSE);
  EXPECT_EQ(n, 0u);
  done = VARIANT_TRUE;
  EXPECT_EQ(cert->ApplyTransform(5, input, 36, output, sizeof output, &n, &done), S_FALSE);
  EXPECT_EQ(done, VARIANT_FALSE);
  EXPECT_EQ(cert->ApplyTransform(0, input, 36, output, sizeof output, &n, nullptr), E_POINTER);
  EXPECT_EQ(cert->ApplyTransform(0, input, 36, nullptr, 0, &n, &done), E_POINTER);
  EXPECT_EQ(cert->ApplyTransform(0, nullptr, 0, output, sizeof output, &n, &done), S_FALSE);
  EXPECT_EQ(cert->ApplyTransformEx(5, input, 36, output, sizeof output, 1234, &n, &done), S_FALSE);
}

// A certificate for a key of the platform's provider: the request signed by the key, issued by
// the fixtures' root with openssl, bound to the key's container in the user's MY store.
class KeyCertTest : public CertTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextW(&prov_, u"yb-test", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov_, CALG_RSA_KEYX, 1024u << 16, &key));
    DWORD n = 0;
    BYTE cn[] = "Key Holder";
    CERT_RDN_ATTR attr{const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING, {sizeof cn - 1, cn}};
    CERT_RDN rdn{1, &attr};
    CERT_NAME_INFO name{1, &rdn};
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_NAME, &name, nullptr, &n));
    Bytes subject(n);
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_NAME, &name, subject.data(), &n));
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov_, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &n));
    Bytes info(n);
    auto* spki = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data());
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov_, AT_KEYEXCHANGE, X509_ASN_ENCODING, spki, &n));
    CERT_REQUEST_INFO request{};
    request.dwVersion = CERT_REQUEST_V1;
    request.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    request.SubjectPublicKeyInfo = *spki;
    CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(szOID_RSA_SHA1RSA), {0, nullptr}};
    ASSERT_TRUE(CryptSignAndEncodeCertificate(prov_, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                              &request, &alg, nullptr, nullptr, &n));
    Bytes csr(n);
    ASSERT_TRUE(CryptSignAndEncodeCertificate(prov_, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                              &request, &alg, nullptr, csr.data(), &n));
    CryptDestroyKey(key);
    const auto dir = device_.Folder();
    cert_test::WriteFile(dir / "req.der", csr);
    const auto fx = cert_test::FixtureDir();
    ASSERT_TRUE(cert_test::Run("openssl req -inform DER -in '" + (dir / "req.der").string() + "' -out '" +
                               (dir / "req.pem").string() + "' && openssl x509 -req -in '" + (dir / "req.pem").string() +
                               "' -CA '" + (fx / "root.der").string() + "' -CAform DER -CAkey '" +
                               (fx / "root.key").string() + "' -set_serial 77 -days 30 -outform DER -out '" +
                               (dir / "mine.der").string() + "' 2>/dev/null && openssl x509 -inform DER -in '" +
                               (dir / "mine.der").string() + "' -pubkey -noout > '" + (dir / "pub.pem").string() + "'"));
    mine_ = cert_test::ReadFile(dir / "mine.der");
    ASSERT_FALSE(mine_.empty());
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    PCCERT_CONTEXT stored = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, mine_.data(), static_cast<DWORD>(mine_.size()),
                                                 CERT_STORE_ADD_ALWAYS, &stored));
    CRYPT_KEY_PROV_INFO prov_info{};
    prov_info.pwszContainerName = const_cast<LPWSTR>(u"yb-test");
    prov_info.dwProvType = PROV_RSA_FULL;
    prov_info.dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &prov_info));
    CertFreeCertificateContext(stored);
    CertCloseStore(my, 0);

    Bstr name_my(u"MY");
    Bstr kind(kybCurrentUser);
    ASSERT_EQ(device_.lib()->OpenCertStore(name_my.get(), nullptr, kind.get(), my_.out()), S_OK);
    const Bytes hash = cert_test::Sha1(mine_);
    ASSERT_EQ(my_->GetCertByHash(hash.data(), 20, cert_.out()), S_OK);
  }
  void TearDown() override { CryptReleaseContext(prov_, 0); }

  std::string Pkeyutl(const std::string& args, const Bytes& input) {
    const auto dir = device_.Folder();
    cert_test::WriteFile(dir / "in.bin", input);
    if (!cert_test::Run("openssl pkeyutl " + args + " -pubin -inkey '" + (dir / "pub.pem").string() + "' -in '" +
                        (dir / "in.bin").string() + "' -out '" + (dir / "out.bin").string() + "' 2>/dev/null")) {
      return "failed";
    }
    const Bytes out = cert_test::ReadFile(dir / "out.bin");
    return std::string(out.begin(), out.end());
  }

  HCRYPTPROV prov_ = 0;
  Bytes mine_;
  Ref<IYbCertStore> my_;
  Ref<IYbCert> cert_;
};

TEST_F(KeyCertTest, RsaSignatureRecoveredByOpenssl) {
  VARIANT_BOOL has = VARIANT_FALSE;
  EXPECT_EQ(cert_->get_HasPrivateKey(&has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE);
  Bytes hash(36);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<BYTE>(i * 7 + 1);
  Bytes signature(128);
  DWORD n = 0;
  VARIANT_BOOL done = VARIANT_FALSE;
  ASSERT_EQ(cert_->ApplyTransformEx(YB_CERT_TRANSFORM_RSA_SIGN, hash.data(), 36, signature.data(), 128, 99, &n, &done),
            S_OK);
  EXPECT_EQ(done, VARIANT_TRUE);
  ASSERT_EQ(n, 128u);
  // Most significant byte first: openssl recovers the bare 36-byte value.
  EXPECT_EQ(Pkeyutl("-verifyrecover", signature), std::string(hash.begin(), hash.end()));
  // A buffer one byte short: the size, and a failure.
  Bytes short_buffer(127, 0xAA);
  EXPECT_EQ(cert_->ApplyTransform(YB_CERT_TRANSFORM_RSA_SIGN, hash.data(), 36, short_buffer.data(), 127, &n, &done),
            S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(std::all_of(short_buffer.begin(), short_buffer.end(), [](BYTE b) { return b == 0; }));
  // The provider's keys are RSA: a DSA signature cannot be made.
  EXPECT_EQ(cert_->ApplyTransform(YB_CERT_TRANSFORM_SIGN_DSA, hash.data(), 20, signature.data(), 128, &n, &done),
            S_FALSE);
}

TEST_F(KeyCertTest, DecryptsWhatOpensslEncrypted) {
  const std::string secret = "premaster secret of 48 bytes, more or less .....";
  const std::string cipher = Pkeyutl("-encrypt", Bytes(secret.begin(), secret.end()));
  ASSERT_EQ(cipher.size(), 128u);
  Bytes plain(64);
  DWORD n = 0;
  VARIANT_BOOL done = VARIANT_FALSE;
  ASSERT_EQ(cert_->ApplyTransform(YB_CERT_TRANSFORM_RSA_DECRYPT, reinterpret_cast<const BYTE*>(cipher.data()), 128,
                                  plain.data(), 64, &n, &done),
            S_OK);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + n), secret);
  Bytes garbage(128, 0x55);
  EXPECT_EQ(cert_->ApplyTransform(YB_CERT_TRANSFORM_RSA_DECRYPT, garbage.data(), 128, plain.data(), 64, &n, &done),
            S_FALSE);
  EXPECT_EQ(done, VARIANT_FALSE);
}

}  // namespace
