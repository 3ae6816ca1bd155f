// Names as text (beside `openssl x509 -nameopt` and certtool), text back to names, attribute
// values, display names, the decoders of encoded objects with their two output forms, the DSS
// signature encoding, the object-identifier table, and bad encoded input for every decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/crypto/tests/pki.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/kernel/text.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;

// Builds a context from the fixture's DER file. The API keeps its own copy of the encoding, so
// `der` may go away on return. The caller frees the context.
PCCERT_CONTEXT Create(const std::string& name) {
  const Bytes der = Pki::Get().Der(name);
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// Asks for the size, then fills a buffer of exactly that size and expects the same count back. The
// count includes the terminator, which is cut off, so "DE" would come back as n = 3 and end as two
// characters. Even an empty text has n = 1, so n - 1 does not wrap.
std::u16string NameToStr(const CERT_NAME_BLOB& blob, DWORD type) {
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
  std::u16string text(n, u'\0');
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, type, text.data(), n), n);
  text.resize(n - 1);
  return text;
}

std::string Utf8(const std::u16string& text) { return platform::ToUtf8(text); }

// Fixture for the tests that need the generated certificates. A failed SetUp keeps the test body
// from running.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Pki::Get().ok()); }
  platform::testing::TestDevice device_;
};

TEST_F(NamesTest, NameToStrBesideOpensslAndCerttool) {
  const Pki& pki = Pki::Get();
  for (const char* name : {"leaf_good", "inter", "root"}) {
    SCOPED_TRACE(name);
    PCCERT_CONTEXT c = Create(name);
    const std::string pem = pki.Pem(name).string();
    // The name is printed in its encoded order here, so openssl gets no dn_rev option.
    EXPECT_EQ("subject=" + Utf8(NameToStr(c->pCertInfo->Subject, CERT_X500_NAME_STR)),
              crypto_test::Output("openssl x509 -in '" + pem +
                                  "' -noout -subject -nameopt sep_comma_plus_space,sname,utf8"));
    // 0x42000003 is CERT_X500_NAME_STR plus the reverse and semicolon flags, the counterpart of
    // dn_rev and sep_semi_plus_space.
    EXPECT_EQ("issuer=" + Utf8(NameToStr(c->pCertInfo->Issuer, 0x42000003)),
              crypto_test::Output("openssl x509 -in '" + pem +
                                  "' -noout -issuer -nameopt sep_semi_plus_space,dn_rev,sname,utf8"));
    std::string reversed = Utf8(NameToStr(c->pCertInfo->Subject, 0x02000003));
    // certtool writes no space after the comma, so "O=Phone Test, CN=leaf_good.example.org"
    // becomes "O=Phone Test,CN=leaf_good.example.org". Each pass removes one space, so the loop
    // ends. This works only while no value itself contains a comma and a space, which holds for
    // these three names.
    for (size_t at; (at = reversed.find(", ")) != std::string::npos;) reversed.erase(at + 1, 1);
    EXPECT_EQ("\tSubject: " + reversed,
              crypto_test::Output("certtool -i --infile '" + pem + "' | grep -m1 'Subject:'"));
    CertFreeCertificateContext(c);
  }
}

TEST_F(NamesTest, NameToStrQuotingPlusAndForms) {
  PCCERT_CONTEXT c = Create("names");
  ASSERT_NE(c, nullptr);
  const CERT_NAME_BLOB& subject = c->pCertInfo->Subject;
  // The organization is quoted because it contains a comma and quotes, and each inner quote is
  // doubled. The two OU values share one RDN and are joined with a plus sign.
  EXPECT_EQ(NameToStr(subject, CERT_X500_NAME_STR),
            u"C=DE, O=\"Müller \"\"Q\"\", GmbH\", OU=A + OU=B, CN=Jürgen Ä");
  // Reversing changes the order of the RDNs but not of the attributes inside one: OU=A still comes
  // before OU=B.
  EXPECT_EQ(NameToStr(subject, 0x42000003),
            u"CN=Jürgen Ä; OU=A + OU=B; O=\"Müller \"\"Q\"\", GmbH\"; C=DE");
  EXPECT_EQ(NameToStr(subject, CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG),
            u"DE, Müller \"Q\", GmbH, A + B, Jürgen Ä");
  EXPECT_EQ(NameToStr(subject, CERT_OID_NAME_STR | CERT_NAME_STR_REVERSE_FLAG).substr(0, 19),
            u"2.5.4.3=Jürgen Ä, 2");
  // The two-call pattern: the size counts the terminator; a short buffer gets a cut text.
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &subject, CERT_X500_NAME_STR, nullptr, 0);
  // Six units hold five characters and the terminator, so the text is cut to "C=DE," and the call
  // returns 6, the units written, not the size needed.
  char16_t small[6];
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &subject, CERT_X500_NAME_STR, small, 6), 6u);
  EXPECT_EQ(std::u16string(small), u"C=DE,");
  EXPECT_GT(n, 40u);
  // A name that does not decode gives the empty text.
  BYTE junk[] = {0x30, 0x05, 0x01};
  // The header announces five content bytes and one follows. The result 1 counts just the
  // terminator.
  CERT_NAME_BLOB bad{sizeof junk, junk};
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, nullptr, 0), 1u);
  CertFreeCertificateContext(c);
}

TEST_F(NamesTest, StrToNameRoundTripAndErrors) {
  // The OU pair and the quoted "a, b" test that a plus sign splits attributes and that a comma
  // inside quotes does not split RDNs.
  const char16_t* text = u"CN=Jürgen Ä, OU=A + OU=B, O=\"a, b\", E=j@example.org, C=DE";
  DWORD n = 0;
  // The first call only measures. n then goes into the second call as the size of the buffer and
  // comes out as the length of the encoding.
  ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, text, 0x02000003, nullptr, nullptr, &n, nullptr));
  Bytes der(n);
  ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, text, 0x02000003, nullptr, der.data(), &n, nullptr));
  // Points into `der`, which has to stay alive and unresized while the blob is used.
  CERT_NAME_BLOB blob{n, der.data()};
  // The reverse flag is applied both when encoding and when printing, so the two cancel out and
  // the original text returns.
  EXPECT_EQ(NameToStr(blob, 0x02000003), text);
  EXPECT_EQ(NameToStr(blob, CERT_X500_NAME_STR).substr(0, 6), u"C=DE, ");  // reversed on encoding
  // Value types: printable where it fits, IA5 for e-mail, else UTF-8.
  const auto file = device_.Folder() / "name.der";
  crypto_test::WriteFile(file, der);
  // openssl reads the tags independently of the code under test, so a wrong string type shows even
  // if the round trip succeeds.
  const std::string dump = crypto_test::Output("openssl asn1parse -inform DER -in '" + file.string() + "'");
  EXPECT_NE(dump.find("PRINTABLESTRING   :DE"), std::string::npos) << dump;
  EXPECT_NE(dump.find("IA5STRING         :j@example.org"), std::string::npos) << dump;
  // Matches just the leading J, since the character after it is not ASCII.
  EXPECT_NE(dump.find("UTF8STRING        :J"), std::string::npos) << dump;
  EXPECT_NE(dump.find("PRINTABLESTRING   :a, b"), std::string::npos) << dump;

  // `at` is the offset, in UTF-16 units, where the parser must report the error. An unknown key or
  // one without "=" is reported at its start, and a stray quote at the quote. An unclosed quote or
  // a trailing comma is reported at the end of the text: CN="open has 8 units, so 8. In "CN=a, =b"
  // the space is skipped and the "=" at 6 is reported.
  struct Bad {
    const char16_t* text;
    size_t at;
  } rows[] = {{u"CN", 0}, {u"XX=1", 0}, {u"CN=\"open", 8}, {u"CN=a,", 5},
              {u"CN=a\"b", 4}, {u"", 0}, {u"CN=a, =b", 6}};
  for (const Bad& row : rows) {
    SCOPED_TRACE(Utf8(row.text));
    LPCWSTR where = nullptr;
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(CertStrToNameW(X509_ASN_ENCODING, row.text, CERT_X500_NAME_STR, nullptr, nullptr,
                                &size, &where));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_X500_STRING);
    // Compares addresses, not text: the error position is a pointer into the caller's own string.
    EXPECT_EQ(where, row.text + row.at);
  }
  // A dotted identifier works as a key.
  EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, u"2.5.4.3=x; OID.2.5.4.6=DE", CERT_X500_NAME_STR,
                             nullptr, nullptr, &n, nullptr));
}

TEST_F(NamesTest, RdnValuesAndDisplayNames) {
  // No terminator is stored. The blob's size of 2 gives the length, and the returned 3 counts the
  // terminator added to the text.
  BYTE printable[] = {'D', 'E'};
  CERT_RDN_VALUE_BLOB v{2, printable};
  char16_t text[16];
  EXPECT_EQ(CertRDNValueToStrW(CERT_RDN_PRINTABLE_STRING, &v, text, 16), 3u);
  EXPECT_EQ(std::u16string(text), u"DE");
  // A whole DER element: tag 0x0C for UTF8String, length 3, then J and the two UTF-8 bytes of ü.
  // With CERT_RDN_ENCODED_BLOB the string type is taken from that tag.
  BYTE utf8[] = {0x0C, 0x03, 'J', 0xC3, 0xBC};
  CERT_RDN_VALUE_BLOB blob{sizeof utf8, utf8};
  EXPECT_EQ(CertRDNValueToStrW(CERT_RDN_ENCODED_BLOB, &blob, text, 16), 3u);
  EXPECT_EQ(std::u16string(text), u"Jü");
  const char16_t wide[] = u"wide";
  // Despite the type's name, the value in memory is UTF-16: 8 bytes are 4 characters, so the call
  // below returns 5 with the terminator.
  CERT_RDN_VALUE_BLOB w{8, reinterpret_cast<BYTE*>(const_cast<char16_t*>(wide))};
  EXPECT_EQ(CertRDNValueToStrW(CERT_RDN_UTF8_STRING, &w, nullptr, 0), 5u);

  PCCERT_CONTEXT names = Create("names");
  PCCERT_CONTEXT leaf = Create("leaf_good");
  // Sizes and then fills, as in NameToStr. A name that is not there gives n = 1, which becomes an
  // empty string.
  auto get = [&](PCCERT_CONTEXT c, DWORD type, DWORD flags, void* para = nullptr) {
    const DWORD n = CertGetNameStringW(c, type, flags, para, nullptr, 0);
    std::u16string out(n, u'\0');
    CertGetNameStringW(c, type, flags, para, out.data(), n);
    out.resize(n - 1);
    return out;
  };
  EXPECT_EQ(get(names, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0), u"Jürgen Ä");
  EXPECT_EQ(get(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0), u"leaf_good.example.org");
  EXPECT_EQ(get(leaf, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG), u"Test inter CA");
  // The subject has no e-mail attribute, so this address comes from the alternative names.
  EXPECT_EQ(get(names, CERT_NAME_EMAIL_TYPE, 0), u"j@example.org");
  EXPECT_EQ(get(names, CERT_NAME_DNS_TYPE, 0), u"www.example.org");
  // For this type the extra parameter is the attribute's identifier as a narrow string. The cast
  // is needed because the parameter is a non-const void pointer.
  EXPECT_EQ(get(names, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>("2.5.4.10")), u"Müller \"Q\", GmbH");
  // No friendly name is set yet, so the simple display name is used. Once the property is set
  // below, it takes precedence.
  EXPECT_EQ(get(leaf, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0), u"leaf_good.example.org");
  const char16_t friendly[] = u"Mine";
  // sizeof includes the terminator: 5 units, 10 bytes.
  CRYPT_DATA_BLOB f{sizeof friendly, reinterpret_cast<BYTE*>(const_cast<char16_t*>(friendly))};
  CertSetCertificateContextProperty(leaf, CERT_FRIENDLY_NAME_PROP_ID, 0, &f);
  EXPECT_EQ(get(leaf, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0), u"Mine");
  EXPECT_EQ(get(leaf, CERT_NAME_EMAIL_TYPE, 0), u"");
  CertFreeCertificateContext(names);
  CertFreeCertificateContext(leaf);
}

TEST_F(NamesTest, DecodeNameAllocatedAndTwoCall) {
  PCCERT_CONTEXT c = Create("names");
  const CERT_NAME_BLOB& s = c->pCertInfo->Subject;
  CERT_NAME_INFO* info = nullptr;
  DWORD n = 0;
  // With the allocate flag the output argument is the address of a pointer. The record and what it
  // points to form one block, so a single LocalFree releases it all.
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, s.pbData, s.cbData,
                                  CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &n));
  // C, O, the OU pair and CN make four RDNs. The pair counts as one RDN with two attributes.
  ASSERT_EQ(info->cRDN, 4u);
  EXPECT_EQ(info->rgRDN[2].cRDNAttr, 2u);
  const CERT_RDN_ATTR& country = info->rgRDN[0].rgRDNAttr[0];
  EXPECT_STREQ(country.pszObjId, "2.5.4.6");
  EXPECT_EQ(country.dwValueType, CERT_RDN_PRINTABLE_STRING);
  // A PrintableString comes out as its bare characters, without tag and length.
  EXPECT_EQ(Bytes(country.Value.pbData, country.Value.pbData + country.Value.cbData), (Bytes{'D', 'E'}));
  // UTF8String values come out as the whole DER element.
  const CERT_RDN_ATTR& cn = info->rgRDN[3].rgRDNAttr[0];
  EXPECT_EQ(cn.dwValueType, CERT_RDN_ENCODED_BLOB);
  ASSERT_GE(cn.Value.cbData, 2u);
  EXPECT_EQ(cn.Value.pbData[0], 0x0C);
  // The text takes 10 bytes in UTF-8, as ü and Ä need two each, so the element has 12 bytes and
  // its length byte is 10. Lengths below 128 fit in that one byte.
  EXPECT_EQ(cn.Value.pbData[1], cn.Value.cbData - 2);
  char16_t text[32];
  CertRDNValueToStrW(cn.dwValueType, &cn.Value, text, 32);
  EXPECT_EQ(std::u16string(text), u"Jürgen Ä");
  EXPECT_EQ(LocalFree(info), nullptr);

  // A null output only asks for the size. It must equal what the allocating call reported, and the
  // no-copy flag does not change it.
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, s.pbData, s.cbData,
                                  CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size));
  EXPECT_EQ(size, n);
  std::vector<BYTE> buffer(size);
  // One byte too few has to fail with ERROR_MORE_DATA. A separate variable is used so that `size`
  // keeps the right value for the call that follows.
  DWORD small = size - 1;
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, s.pbData, s.cbData, 0, nullptr,
                                   buffer.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, s.pbData, s.cbData, 0, nullptr,
                                  buffer.data(), &size));
  auto* flat = reinterpret_cast<CERT_NAME_INFO*>(buffer.data());
  EXPECT_EQ(flat->cRDN, 4u);
  EXPECT_STREQ(flat->rgRDN[3].rgRDNAttr[0].pszObjId, "2.5.4.3");
  // The record and all it points to lie inside the caller's buffer.
  EXPECT_GE(reinterpret_cast<BYTE*>(flat->rgRDN[3].rgRDNAttr[0].Value.pbData), buffer.data());
  EXPECT_LT(reinterpret_cast<BYTE*>(flat->rgRDN[3].rgRDNAttr[0].Value.pbData), buffer.data() + size);
  CertFreeCertificateContext(c);
}

TEST_F(NamesTest, DecodeExtensions) {
  PCCERT_CONTEXT c = Create("names");
  CERT_INFO* ci = c->pCertInfo;
  // Points into the context's own data, so `c` must not be freed until the last extension has been
  // decoded.
  CERT_EXTENSION* san = CertFindExtension(szOID_SUBJECT_ALT_NAME2, ci->cExtension, ci->rgExtension);
  ASSERT_NE(san, nullptr);
  CERT_ALT_NAME_INFO* alt = nullptr;
  DWORD n = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, san->Value.pbData,
                                  san->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &alt, &n));
  // The entries come in the order in which the fixture lists them: e-mail, DNS, URI, IP and other
  // name.
  ASSERT_EQ(alt->cAltEntry, 5u);
  EXPECT_EQ(alt->rgAltEntry[0].dwAltNameChoice, CERT_ALT_NAME_RFC822_NAME);
  EXPECT_EQ(std::u16string(alt->rgAltEntry[0].pwszRfc822Name), u"j@example.org");
  EXPECT_EQ(alt->rgAltEntry[1].dwAltNameChoice, CERT_ALT_NAME_DNS_NAME);
  EXPECT_EQ(std::u16string(alt->rgAltEntry[1].pwszDNSName), u"www.example.org");
  EXPECT_EQ(alt->rgAltEntry[2].dwAltNameChoice, CERT_ALT_NAME_URL);
  EXPECT_EQ(std::u16string(alt->rgAltEntry[2].pwszURL), u"http://example.org/x");
  EXPECT_EQ(alt->rgAltEntry[3].dwAltNameChoice, CERT_ALT_NAME_IP_ADDRESS);
  // An address is raw bytes in network order, four for IPv4, not text.
  const CRYPT_DATA_BLOB& ip = alt->rgAltEntry[3].IPAddress;
  EXPECT_EQ(Bytes(ip.pbData, ip.pbData + ip.cbData), (Bytes{10, 1, 2, 3}));
  EXPECT_EQ(alt->rgAltEntry[4].dwAltNameChoice, CERT_ALT_NAME_OTHER_NAME);
  // An other name is decoded only as far as its identifier. Its value is still DER and needs the
  // second decoding below, so `alt` must stay allocated until then.
  const CERT_OTHER_NAME* other = alt->rgAltEntry[4].pOtherName;
  EXPECT_STREQ(other->pszObjId, "1.3.6.1.4.1.311.20.2.3");
  PCCRYPT_OID_INFO oid = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, other->pszObjId,
                                          CRYPT_EXT_OR_ATTR_OID_GROUP_ID);
  ASSERT_NE(oid, nullptr);
  EXPECT_EQ(std::u16string(oid->pwszName), u"Principal Name");
  CERT_NAME_VALUE* value = nullptr;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ANY_STRING, other->Value.pbData,
                                  other->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &value, &n));
  EXPECT_EQ(value->dwValueType, CERT_RDN_UTF8_STRING);
  // The decoded value is UTF-16 and cbData counts bytes: j@corp has 6 characters, so 12 / 2.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value->Value.pbData), value->Value.cbData / 2),
            u"j@corp");
  LocalFree(value);
  LocalFree(alt);

  CERT_EXTENSION* bc = CertFindExtension(szOID_BASIC_CONSTRAINTS2, ci->cExtension, ci->rgExtension);
  ASSERT_NE(bc, nullptr);
  CERT_BASIC_CONSTRAINTS2_INFO constraints{};
  // n is both input and output. It still holds the size from an earlier call, so it must be set
  // again before decoding into a caller's buffer. This record holds no pointers, so the struct
  // alone is large enough.
  n = sizeof constraints;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, bc->Value.pbData,
                                  bc->Value.cbData, 0, nullptr, &constraints, &n));
  EXPECT_TRUE(constraints.fCA);
  EXPECT_TRUE(constraints.fPathLenConstraint);
  EXPECT_EQ(constraints.dwPathLenConstraint, 2u);
  CertFreeCertificateContext(c);

  PCCERT_CONTEXT leaf = Create("leaf_good");
  CERT_EXTENSION* ku = CertFindExtension(szOID_KEY_USAGE, leaf->pCertInfo->cExtension,
                                         leaf->pCertInfo->rgExtension);
  CRYPT_BIT_STRING_BLOB* bits = nullptr;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BITS, ku->Value.pbData, ku->Value.cbData,
                                  CRYPT_DECODE_ALLOC_FLAG, nullptr, &bits, &n));
  ASSERT_EQ(bits->cbData, 1u);
  // digitalSignature is bit 0 and keyEncipherment is bit 2, counted from the top: 1010 0000 =
  // 0xA0. Bits after the last set one are not encoded, which leaves 5 unused.
  EXPECT_EQ(bits->pbData[0], 0xA0);
  EXPECT_EQ(bits->cUnusedBits, 5u);
  LocalFree(bits);
  CertFreeCertificateContext(leaf);
}

TEST_F(NamesTest, DecodeRsaPublicKeyBlob) {
  const Pki& pki = Pki::Get();
  const Bytes der = crypto_test::ReadFile(pki.Dir() / "rsa.pub.der");
  ASSERT_FALSE(der.empty());
  BYTE* blob = nullptr;
  DWORD n = 0;
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, der.data(),
                                  static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                                  &blob, &n));
  // An 8-byte header, a 12-byte RSAPUBKEY and the 1024-bit modulus in 128 bytes.
  ASSERT_EQ(n, 8u + 12u + 128u);
  PUBLICKEYSTRUC header;
  RSAPUBKEY rsa;
  // Copied out rather than cast, so the reads do not depend on the alignment of the byte block.
  std::memcpy(&header, blob, 8);
  std::memcpy(&rsa, blob + 8, 12);
  EXPECT_EQ(header.bType, PUBLICKEYBLOB);
  EXPECT_EQ(header.aiKeyAlg, CALG_RSA_KEYX);
  EXPECT_EQ(rsa.magic, RSA1_MAGIC);
  EXPECT_EQ(rsa.bitlen, 1024u);
  EXPECT_EQ(rsa.pubexp, 65537u);
  std::string modulus;
  // The blob stores the modulus with its lowest byte first and openssl prints the highest first,
  // so the bytes are read backwards from offset 147 down to 20.
  for (int i = 127; i >= 0; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", blob[20 + i]);
    modulus += hex;
  }
  EXPECT_EQ("Modulus=" + modulus,
            crypto_test::Output("openssl rsa -in '" + pki.Key("rsa").string() + "' -noout -modulus"));
  LocalFree(blob);
}

TEST_F(NamesTest, EncodeDssSignature) {
  BYTE rs[40];
  for (int i = 0; i < 20; ++i) rs[i] = static_cast<BYTE>(i + 1);        // r = 0x1413...01
  // The input is r and then s, 20 bytes each, lowest byte first, while DER integers start with the
  // highest byte.
  for (int i = 0; i < 20; ++i) rs[20 + i] = static_cast<BYTE>(0xEC + i % 4);  // s, top bit set
  rs[38] = 0;
  rs[39] = 0;  // s has leading zero bytes: not encoded
  DWORD n = 0;
  ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_DSS_SIGNATURE, rs, 0, nullptr, nullptr, &n));
  Bytes der(n);
  ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_DSS_SIGNATURE, rs, 0, nullptr, der.data(), &n));
  // r fills all 20 bytes (0x14) and its top byte 0x14 needs no padding. The outer length is filled
  // in at the end.
  Bytes expected = {0x30, 0x00, 0x02, 0x14};
  for (int i = 19; i >= 0; --i) expected.push_back(static_cast<BYTE>(i + 1));
  // s has 18 significant bytes with 0xED on top. That would read as negative in DER, so a zero
  // byte goes in front and the length is 19 = 0x13.
  expected.insert(expected.end(), {0x02, 0x13, 0x00});
  for (int i = 17; i >= 0; --i) expected.push_back(static_cast<BYTE>(0xEC + i % 4));
  // The outer length leaves out its own tag and length byte: 22 bytes for r and 21 for s give 43,
  // in 45 bytes overall.
  expected[1] = static_cast<BYTE>(expected.size() - 2);
  EXPECT_EQ(der, expected);
}

TEST_F(NamesTest, OidInfoGroups) {
  // A null name means the lookup must find nothing. The RSA identifier appears twice to show that
  // the group limits the search, and group 0 searches all groups.
  struct Row {
    const char* oid;
    DWORD group;
    const char16_t* name;
  } rows[] = {{"1.2.840.113549.1.1.1", CRYPT_PUBKEY_ALG_OID_GROUP_ID, u"RSA"},
              {"1.2.840.113549.1.1.5", CRYPT_SIGN_ALG_OID_GROUP_ID, u"sha1RSA"},
              {"1.2.840.10045.4.3.2", CRYPT_SIGN_ALG_OID_GROUP_ID, u"sha256ECDSA"},
              {"2.5.29.17", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, u"Subject Alternative Name"},
              {"1.2.840.113549.1.1.1", CRYPT_SIGN_ALG_OID_GROUP_ID, nullptr},  // other group
              {"1.2.3.4", 0, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.oid);
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, row.oid, row.group);
    if (row.name == nullptr) {
      EXPECT_EQ(info, nullptr);
    } else {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(std::u16string(info->pwszName), row.name);
      EXPECT_EQ(info->dwGroupId, row.group);
    }
  }
  // The lookup by name ignores case: "sha1rsa" finds the entry named sha1RSA.
  EXPECT_STREQ(CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, u"sha1rsa", CRYPT_SIGN_ALG_OID_GROUP_ID)->pszOID,
               "1.2.840.113549.1.1.5");
}

TEST_F(NamesTest, BadEncodedInputNeverCrashes) {
  const LPCSTR types[] = {X509_NAME, X509_ALTERNATE_NAME, X509_BITS, X509_BASIC_CONSTRAINTS2,
                          X509_ANY_STRING, RSA_CSP_PUBLICKEYBLOB};
  Bytes deep;
  // 3000 nested sequences of indefinite length, 6000 bytes in all. A decoder that recursed without
  // a limit would go 3000 calls deep on this input.
  for (int i = 0; i < 3000; ++i) deep.insert(deep.end(), {0x30, 0x80});
  const Bytes inputs[] = {
      {0x30},                    // cut header
      {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x00},  // length far beyond the data
      {0x01, 0x01, 0xFF},        // wrong tag for all but the any-string
      {0x30, 0x03, 0x02, 0x05},  // inner element cut
      deep,
  };
  for (LPCSTR type : types) {
    for (const Bytes& input : inputs) {
      // The predefined types are small integers cast to LPCSTR, not real strings, so the trace
      // prints the number. Reading one as text would access an invalid address.
      SCOPED_TRACE(std::to_string(reinterpret_cast<uintptr_t>(type)) + " size " +
                   std::to_string(input.size()));
      void* out = nullptr;
      DWORD n = 0;
      SetLastError(0);
      EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, type, input.data(),
                                       static_cast<DWORD>(input.size()), CRYPT_DECODE_ALLOC_FLAG,
                                       nullptr, &out, &n));
      // Drops the low byte, so any ASN.1 decoding error in this range passes. Which one is
      // reported may depend on the type and the input.
      EXPECT_EQ(GetLastError() & 0xFFFFFF00u, 0x80093100u) << std::hex << GetLastError();
      // A failed decode must leave the pointer null, so the loop has nothing to free.
      EXPECT_EQ(out, nullptr);
    }
  }
  // Empty input is checked apart from the table because here the exact code matters: end of data.
  DWORD n = 0;
  EXPECT_FALSE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, nullptr, 0, 0, nullptr, nullptr, &n));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD);
}

}  // namespace
