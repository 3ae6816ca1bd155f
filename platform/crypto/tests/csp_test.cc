// The key provider: containers (create, reopen, sealed on disk, tampered, deleted), keys, the
// exported public key, hashes with their sizes and values, signatures recovered by
// `openssl pkeyutl`, decryption of what `pkeyutl -encrypt` made, a PKCS #10 request that
// `openssl req -verify` accepts, and the private key of a stored certificate (the enrolment
// flow: request, issue, install in MY with the key-provider property, acquire with key compare).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/crypto/tests/pki.h"
#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;

// Fixture for the provider tests. The key files and the files exchanged with openssl live under
// device_'s folder, and a new device_ is made for each test, so the container name "enroll" can be
// used again in each of them.
class CspTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Pki::Get().ok()); }

  // A container "enroll" with a fresh signature key; the public key as PEM for openssl.
  HCRYPTPROV NewSigner(HCRYPTKEY* key = nullptr) {
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY k = 0;
    EXPECT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0, &k));
    if (key != nullptr) *key = k;
    else CryptDestroyKey(k);
    DWORD n = 0;
    // Asks for the size first. After the second call info->PublicKey.pbData points into the same
    // buffer, so the buffer must stay alive until the file is written.
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &n));
    std::vector<BYTE> buffer(n);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, info, &n));
    const auto der = Path("pub.der");
    crypto_test::WriteFile(der, Bytes(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData));
    // The exported bits are a bare PKCS #1 RSA key without the algorithm wrapper, hence
    // -RSAPublicKey_in. The command rewrites them as the usual public key PEM that pkeyutl and
    // dgst read.
    EXPECT_TRUE(crypto_test::Run("openssl rsa -RSAPublicKey_in -inform DER -in '" + der.string() +
                                 "' -pubout -out '" + Path("pub.pem").string() + "' 2>/dev/null"));
    return prov;
  }
  // Puts every exchange file under the device's folder, so tests do not meet each other's files.
  std::filesystem::path Path(const std::string& name) { return device_.Folder() / name; }

  platform::testing::TestDevice device_;
};

// Follows one container through its life. Each step depends on the state left by the one before:
// missing, created without a key, given a key, reopened, damaged on disk, deleted.
TEST_F(CspTest, ContainersAreCreatedReopenedAndSealed) {
  HCRYPTPROV prov = 0;
  // Flags 0 only opens. A missing container is an error and is not created on the side, or the
  // next call would fail as already existing.
  EXPECT_FALSE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTPROV again = 0;
  // Creating over an existing container is refused, so the keys in it cannot be replaced by
  // accident.
  EXPECT_FALSE(CryptAcquireContextW(&again, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  HCRYPTKEY key = 0;
  // A new container is empty until CryptGenKey has run.
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0, &key));
  CryptDestroyKey(key);
  DWORD n = 0;
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &n));
  std::vector<BYTE> first(n);
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                       reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(first.data()), &n));
  const auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(first.data());
  EXPECT_STREQ(info->Algorithm.pszObjId, szOID_RSA_RSA);
  BYTE* blob = nullptr;
  DWORD size = 0;
  // With the ALLOC flag the call allocates the result itself and writes its address through &blob,
  // so it has to be released with LocalFree.
  ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info->PublicKey.pbData,
                                  info->PublicKey.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &size));
  RSAPUBKEY rsa;
  // The blob starts with an 8-byte header: type 1, version 1, reserved 2 and algorithm 4.
  // RSAPUBKEY follows it. Copying it out avoids reading the structure through an unaligned
  // pointer.
  std::memcpy(&rsa, blob + 8, sizeof rsa);
  // CryptGenKey with flags 0 gives this size. The signature and decryption tests rely on it too:
  // 1024 bits are 128 bytes.
  EXPECT_EQ(rsa.bitlen, 1024u);
  LocalFree(blob);
  // Holds the whole encoded public key, exponent included. It is a copy, to be compared after the
  // container has been closed and opened again.
  const Bytes modulus(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
  ASSERT_TRUE(CryptReleaseContext(prov, 0));

  // Reopened: the same key.
  ASSERT_TRUE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  // The buffer reuses the size from the first export, which fits because the same key must come
  // back.
  std::vector<BYTE> second(n);
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                       reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(second.data()), &n));
  const auto* info2 = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(second.data());
  EXPECT_EQ(Bytes(info2->PublicKey.pbData, info2->PublicKey.pbData + info2->PublicKey.cbData), modulus);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);

  // On disk the key is sealed: the private key's DER sequence header never shows.
  std::filesystem::path file;
  // Keeps the last regular file it meets. One container exists at this point, so that is its key
  // file.
  for (const auto& e : std::filesystem::recursive_directory_iterator(device_.Folder() / "crypto" / "keys")) {
    if (e.is_regular_file()) file = e.path();
  }
  ASSERT_FALSE(file.empty());
  Bytes sealed = crypto_test::ReadFile(file);
  const Bytes pkcs8_start = {0x02, 0x01, 0x00, 0x30, 0x0D, 0x06, 0x09};
  // Getting the end iterator back means that the pattern occurs nowhere in the file.
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), pkcs8_start.begin(), pkcs8_start.end()), sealed.end());
  // The mask looks at the permissions for other users only. The group's bits are not checked.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  // One flipped bit in the middle of the file must be noticed on opening. It gives the same error
  // as a missing container, and no provider with a damaged key.
  sealed[sealed.size() / 2] ^= 1;
  crypto_test::WriteFile(file, sealed);
  EXPECT_FALSE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  // Deleting returns no handle, so the provider pointer may be null. It must also work on the
  // damaged container, which can no longer be opened.
  EXPECT_TRUE(CryptAcquireContextW(nullptr, u"enroll", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_FALSE(CryptAcquireContextW(&prov, u"enroll", nullptr, PROV_RSA_FULL, 0));

  // The name does not matter here: the type 3 is neither PROV_RSA_FULL (1) nor PROV_RSA_AES (24),
  // and the call fails on that.
  EXPECT_FALSE(CryptAcquireContextW(&prov, u"x", nullptr, 3, 0));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  EXPECT_FALSE(CryptReleaseContext(12345, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

// Covers a hash that takes data and one whose value is set from outside. A verify context needs no
// container, so the name is null and nothing has to be deleted afterwards.
TEST_F(CspTest, HashSizesAndValues) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  DWORD size = 0;
  // Carries the buffer size in and the written size out, so it is set again before each query.
  DWORD n = sizeof size;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &n, 0));
  EXPECT_EQ(size, 20u);
  BYTE value[20];
  n = 20;
  // Reading the value finishes the hash. The object stays valid and can be queried, but more data
  // is refused from here on.
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &n, 0));
  // The published SHA-1 test value for "abc".
  const BYTE expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(std::memcmp(value, expected, 20), 0);
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));  // finished
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  CryptDestroyHash(hash);

  ASSERT_TRUE(CryptCreateHash(prov, CALG_SSL3_SHAMD5, 0, 0, &hash));
  n = sizeof size;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &n, 0));
  // 16 bytes of MD5 followed by 20 bytes of SHA-1.
  EXPECT_EQ(size, 36u);
  // This kind of hash is a holder for a value computed elsewhere. It takes no data, only a
  // complete value through CryptSetHashParam.
  EXPECT_FALSE(CryptHashData(hash, value, 4, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  BYTE mixed[36];
  // The values run from 0 to 35 * 7 = 245, all different and all within a byte, so a lost or moved
  // byte shows in the comparison.
  for (int i = 0; i < 36; ++i) mixed[i] = static_cast<BYTE>(i * 7);
  ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, mixed, 0));
  BYTE back[36];
  n = 36;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, back, &n, 0));
  EXPECT_EQ(n, 36u);
  EXPECT_EQ(std::memcmp(back, mixed, 36), 0);
  CryptDestroyHash(hash);
  EXPECT_FALSE(CryptCreateHash(prov, 0x6610, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  CryptReleaseContext(prov, 0);
}

// The provider returns signatures with the lowest byte first, while openssl expects the highest
// first. Every signature is therefore reversed before it is written to a file, and without that
// step both openssl checks would fail.
TEST_F(CspTest, SignaturesAreLittleEndianAndRecoveredByOpenssl) {
  HCRYPTPROV prov = NewSigner();
  // The 36-byte SSL3 value, signed bare.
  BYTE value[36];
  for (int i = 0; i < 36; ++i) value[i] = static_cast<BYTE>(0x40 + i);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SSL3_SHAMD5, 0, 0, &hash));
  ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value, 0));
  DWORD n = 0;
  // A null buffer asks for the size: the 1024-bit modulus gives 128 bytes whatever the length of
  // the hash.
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, CRYPT_NOHASHOID, nullptr, &n));
  ASSERT_EQ(n, 128u);
  Bytes sig(n);
  // A separate variable keeps n at 128 for the real call below.
  DWORD small = 64;
  EXPECT_FALSE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, CRYPT_NOHASHOID, sig.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // CRYPT_NOHASHOID leaves out the DigestInfo, so the padded block holds the 36 bytes alone. That
  // is why -verifyrecover must return exactly value, with nothing in front of it.
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, CRYPT_NOHASHOID, sig.data(), &n));
  std::reverse(sig.begin(), sig.end());  // PKCS #1 order for openssl
  crypto_test::WriteFile(Path("sig.bin"), sig);
  EXPECT_TRUE(crypto_test::Run("openssl pkeyutl -verifyrecover -pubin -inkey '" + Path("pub.pem").string() +
                               "' -in '" + Path("sig.bin").string() + "' -out '" + Path("rec.bin").string() +
                               "' 2>/dev/null"));
  EXPECT_EQ(crypto_test::ReadFile(Path("rec.bin")), Bytes(value, value + 36));
  CryptDestroyHash(hash);

  // SHA-1 with its DigestInfo.
  ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("message"), 7, 0));
  // The capacity of sig goes in through n. The buffer still has its 128 bytes from the first
  // signature and is overwritten.
  n = 128;
  // With flags 0 the hash algorithm's identifier is signed along with the value, and openssl dgst
  // -sha1 -verify expects to find it there.
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, sig.data(), &n));
  std::reverse(sig.begin(), sig.end());
  crypto_test::WriteFile(Path("sig.bin"), sig);
  crypto_test::WriteFile(Path("msg.txt"), Bytes{'m', 'e', 's', 's', 'a', 'g', 'e'});
  EXPECT_TRUE(crypto_test::Run("openssl dgst -sha1 -verify '" + Path("pub.pem").string() + "' -signature '" +
                               Path("sig.bin").string() + "' '" + Path("msg.txt").string() + "' >/dev/null"));
  n = 128;
  // NewSigner made a signature key only, so the container has nothing under AT_KEYEXCHANGE.
  EXPECT_FALSE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, sig.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
}

// Takes the key handle from NewSigner because CryptDecrypt works on a key, not on a provider.
// Besides decryption, it shows that the handle outlives the provider's release but not its own
// destruction.
TEST_F(CspTest, DecryptWhatOpensslEncrypted) {
  HCRYPTKEY key = 0;
  HCRYPTPROV prov = NewSigner(&key);
  crypto_test::WriteFile(Path("secret.txt"), Bytes{'p', 'r', 'e', '-', 'm', 'a', 's', 't', 'e', 'r'});
  // With no padding option pkeyutl uses PKCS #1 v1.5, which is also what CryptDecrypt expects with
  // flags 0.
  ASSERT_TRUE(crypto_test::Run("openssl pkeyutl -encrypt -pubin -inkey '" + Path("pub.pem").string() +
                               "' -in '" + Path("secret.txt").string() + "' -out '" + Path("ct.bin").string() + "'"));
  Bytes data = crypto_test::ReadFile(Path("ct.bin"));
  ASSERT_EQ(data.size(), 128u);
  // Ciphertext follows the same byte order rule as signatures, so openssl's output is reversed
  // before it goes in.
  std::reverse(data.begin(), data.end());
  // Copied now because CryptDecrypt writes its result over the input.
  Bytes garbage = data;
  DWORD n = static_cast<DWORD>(data.size());
  // n goes in as 128 and comes out as the 10 bytes of the secret. Only that part of data is
  // meaningful afterwards.
  ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &n));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + n), crypto_test::ReadFile(Path("secret.txt")));
  // One changed byte alters the whole decrypted number, so the padding no longer fits and the call
  // reports bad data.
  garbage[5] ^= 0x55;
  n = static_cast<DWORD>(garbage.size());
  EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, garbage.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  // RSA input must be one whole block of 128 bytes. A shorter length has an error of its own,
  // apart from the padding error.
  n = 10;
  EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, garbage.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_LEN);
  // The key stays usable after its context is released.
  CryptReleaseContext(prov, 0);
  // Read again from the file, since the first decryption replaced the ciphertext in data.
  data = crypto_test::ReadFile(Path("ct.bin"));
  std::reverse(data.begin(), data.end());
  n = 128;
  EXPECT_TRUE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &n));
  CryptDestroyKey(key);
  EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

// Follows the enrolment flow in order: encode the subject, sign a request, let openssl check it
// and the intermediate issue it, store the certificate, bind it to the container, then start again
// from the store and reach the key. The last part checks that a certificate with another key is
// refused.
TEST_F(CspTest, EnrolmentRequestInstallAndPrivateKey) {
  HCRYPTKEY key = 0;
  HCRYPTPROV prov = NewSigner(&key);
  // Subject: one CN, printable.
  BYTE cn[] = "SubjectName-Should Be OverWritten by CA";
  // The length leaves out the terminating zero, which would otherwise become part of the name.
  CERT_RDN_ATTR attr{const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING,
                     {sizeof cn - 1, cn}};
  CERT_RDN rdn{1, &attr};
  CERT_NAME_INFO name{1, &rdn};
  DWORD n = 0;
  ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME, &name, nullptr, &n));
  Bytes subject(n);
  ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME, &name, subject.data(), &n));
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &n));
  std::vector<BYTE> key_info(n);
  auto* spki = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key_info.data());
  ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, spki, &n));
  CERT_REQUEST_INFO request{};
  request.dwVersion = CERT_REQUEST_V1;
  request.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  // Copies the structure but not the bytes it points to. Those lie in key_info, which must stay
  // alive until the request has been signed.
  request.SubjectPublicKeyInfo = *spki;
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(szOID_OIWSEC_sha1RSASign), {0, nullptr}};
  // The first call only asks for the size. The second one encodes the request, signs it with the
  // container's key and writes both parts as one DER object.
  ASSERT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                            X509_CERT_REQUEST_TO_BE_SIGNED, &request, &alg, nullptr,
                                            nullptr, &n));
  Bytes csr(n);
  ASSERT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                            X509_CERT_REQUEST_TO_BE_SIGNED, &request, &alg, nullptr,
                                            csr.data(), &n));
  crypto_test::WriteFile(Path("req.der"), csr);
  // openssl prints its verdict on stderr and the subject on stdout, so the two are merged. The
  // subject check depends on the "CN = " spacing that openssl prints.
  const std::string verify = crypto_test::Output("openssl req -inform DER -in '" + Path("req.der").string() +
                                                 "' -verify -noout -subject 2>&1");
  EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;
  EXPECT_NE(verify.find("CN = SubjectName-Should Be OverWritten by CA"), std::string::npos) << verify;

  // Issued by the test CA, installed in MY bound to the key.
  const Pki& pki = Pki::Get();
  // Signed with the intermediate's key. The subject and public key come from the request, so the
  // certificate matches the container's key. A fixed serial means that openssl needs no serial
  // file.
  ASSERT_TRUE(crypto_test::Run("openssl x509 -req -inform DER -in '" + Path("req.der").string() + "' -CA '" +
                               pki.Pem("inter").string() + "' -CAkey '" + pki.Key("inter").string() +
                               "' -set_serial 99 -days 30 -outform DER -out '" + Path("mine.der").string() +
                               "' 2>/dev/null"));
  const Bytes mine = crypto_test::ReadFile(Path("mine.der"));
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  PCCERT_CONTEXT stored = nullptr;
  // The context returned in stored belongs to the store, so the property set on it below is kept
  // with the stored certificate and is still there after the store is reopened.
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, mine.data(),
                                               static_cast<DWORD>(mine.size()),
                                               CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES, &stored));
  HCRYPTPROV cert_prov = 0;
  // A certificate alone does not say where its private key is. Without the key-provider property
  // the call cannot find a container.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(stored, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                 &cert_prov, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
  // The provider name stays null, so the type alone selects the provider. The container name is
  // the one that NewSigner used.
  CRYPT_KEY_PROV_INFO prov_info{};
  prov_info.pwszContainerName = const_cast<LPWSTR>(u"enroll");
  prov_info.dwProvType = PROV_RSA_FULL;
  prov_info.dwKeySpec = AT_SIGNATURE;
  ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &prov_info));
  // The call takes no length, so the certificate's size must come from its own DER header. Reading
  // the parameter back checks this: it has to report mine.size() bytes.
  ASSERT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, mine.data(), 0));
  n = 0;
  ASSERT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &n, 0));
  EXPECT_EQ(n, mine.size());
  CertFreeCertificateContext(stored);
  CertCloseStore(my, 0);

  // Found again through the store, as the supplicant does, and its key acquired.
  my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  // A null previous context asks for the first certificate, which is the one installed above.
  stored = CertEnumCertificatesInStore(my, nullptr);
  ASSERT_NE(stored, nullptr);
  DWORD spec = 0;
  // Set to TRUE when the caller has to release the provider handle, which happens below after the
  // user key has been fetched.
  BOOL must_free = FALSE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(stored, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                &cert_prov, &spec, &must_free));
  EXPECT_EQ(spec, AT_SIGNATURE);
  EXPECT_TRUE(must_free);
  HCRYPTKEY user = 0;
  EXPECT_TRUE(CryptGetUserKey(cert_prov, spec, &user));
  CryptDestroyKey(user);
  CryptReleaseContext(cert_prov, 0);
  CertFreeCertificateContext(stored);
  CertCloseStore(my, 0);

  // A certificate whose key is another one fails the compare.
  PCCERT_CONTEXT other = CertCreateCertificateContext(X509_ASN_ENCODING, pki.Der("leaf_good").data(),
                                                      static_cast<DWORD>(pki.Der("leaf_good").size()));
  // The property names the same existing container, so the container opens. The comparison of the
  // two public keys is what fails.
  ASSERT_TRUE(CertSetCertificateContextProperty(other, CERT_KEY_PROV_INFO_PROP_ID, 0, &prov_info));
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(other, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                 &cert_prov, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
  // Attaching a certificate to a key makes the same comparison, so a certificate for another key
  // cannot be attached.
  EXPECT_FALSE(CryptSetKeyParam(key, KP_CERTIFICATE, other->pbCertEncoded, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
  CertFreeCertificateContext(other);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
}

// A plain-text AES-128 key blob for `key`.
Bytes AesBlob(const Bytes& key, ALG_ID algorithm = CALG_AES_128, BYTE type = PLAINTEXTKEYBLOB) {
  Bytes blob{type, CUR_BLOB_VERSION, 0, 0};
  for (DWORD v : {static_cast<DWORD>(algorithm), static_cast<DWORD>(key.size())}) {
    // Lowest byte first: a length of 16 is written as 10 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  blob.insert(blob.end(), key.begin(), key.end());
  return blob;
}

// Checks that decryption in pieces and in one final call agree with what openssl encrypted under
// the same key. The hex key in the commands must stay equal to secret.
TEST_F(CspTest, ImportedAesKeysDecryptOpensslsCbc) {
  const Bytes secret{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const Bytes plain(reinterpret_cast<const BYTE*>("forty-eight bytes of ephemeris, in three blocks"),
                    reinterpret_cast<const BYTE*>("forty-eight bytes of ephemeris, in three blocks") + 48);
  crypto_test::WriteFile(Path("plain.bin"), plain);
  // With -nopad the input must be whole blocks. The text has 47 characters and its terminating
  // zero fills the third block, 3 * 16 = 48. openssl fills the short -iv 0 up with zeros, which
  // matches the vector that an imported key starts from.
  ASSERT_TRUE(crypto_test::Run("openssl enc -aes-128-cbc -K 00112233445566778899aabbccddeeff -iv 0 -nopad -in '" +
                               Path("plain.bin").string() + "' -out '" + Path("nopad.bin").string() + "'"));
  // The input already ends on a block border, so the padding adds a full block and the file has 64
  // bytes.
  ASSERT_TRUE(crypto_test::Run("openssl enc -aes-128-cbc -K 00112233445566778899aabbccddeeff -iv 0 -in '" +
                               Path("plain.bin").string() + "' -out '" + Path("padded.bin").string() + "'"));

  HCRYPTPROV prov = 0;
  // AES needs this provider type: PROV_RSA_FULL refuses the same kind of blob, as
  // KeyBlobsAreChecked shows.
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  const Bytes blob = AesBlob(secret);
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &key));

  // Two calls with final FALSE chain on: 16 bytes, then the other 32.
  Bytes data = crypto_test::ReadFile(Path("nopad.bin"));
  ASSERT_EQ(data.size(), 48u);
  DWORD n = 16;
  ASSERT_TRUE(CryptDecrypt(key, 0, FALSE, 0, data.data(), &n));
  EXPECT_EQ(n, 16u);
  n = 32;
  // The key handle remembers the last ciphertext block of the first call and uses it as the vector
  // here. If each call began from zero, the second block would come out wrong.
  ASSERT_TRUE(CryptDecrypt(key, 0, FALSE, 0, data.data() + 16, &n));
  EXPECT_EQ(data, plain);

  // A final call checks and strips the padding, and starts the next call from a zero vector.
  data = crypto_test::ReadFile(Path("padded.bin"));
  ASSERT_EQ(data.size(), 64u);
  Bytes tampered = data;
  HCRYPTKEY fresh = 0;
  // The first handle is in the middle of its chain after the calls with final FALSE. A new import
  // starts from the zero vector.
  ASSERT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &fresh));
  n = 64;
  ASSERT_TRUE(CryptDecrypt(fresh, 0, TRUE, 0, data.data(), &n));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + n), plain);
  // Changing the last ciphertext block scrambles the whole last plaintext block, which is the one
  // that holds the padding, so the check fails. Key and vector are fixed, so the outcome is the
  // same on every run.
  tampered[63] ^= 0x01;
  n = 64;
  EXPECT_FALSE(CryptDecrypt(fresh, 0, TRUE, 0, tampered.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

  // Whole blocks only.
  n = 17;
  EXPECT_FALSE(CryptDecrypt(fresh, 0, FALSE, 0, data.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  EXPECT_TRUE(CryptDestroyKey(fresh));
  EXPECT_TRUE(CryptDestroyKey(key));
  // A destroyed handle is refused as a bad key, as with RSA keys.
  EXPECT_FALSE(CryptDecrypt(key, 0, FALSE, 0, data.data(), &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  CryptReleaseContext(prov, 0);
}

// Each case breaks one thing in a blob that would otherwise be accepted, so the error code can be
// tied to that one check.
TEST_F(CspTest, KeyBlobsAreChecked) {
  const Bytes secret(16, 0x42);
  HCRYPTPROV aes = 0;
  ASSERT_TRUE(CryptAcquireContextW(&aes, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  const Bytes whole = AesBlob(secret);
  Bytes short_key = whole;
  // Byte 8 is the lowest byte of the key length. The blob then claims 12 + 24 = 36 bytes but has
  // 28.
  short_key[8] = 24;  // claims more key bytes than the blob holds
  Bytes bad_version = AesBlob(secret);
  bad_version[1] = 3;
  // The first cut, at 10 bytes, ends inside the 12-byte header, and the second, at 27, lacks the
  // last key byte. The key size case differs from short_key: its 24 bytes are really there, but
  // AES-128 takes 16.
  const struct {
    const char* what;
    Bytes blob;
    DWORD error;
  } cases[] = {
      {"header cut", Bytes(whole.begin(), whole.begin() + 10), NTE_BAD_DATA},
      {"key cut", Bytes(whole.begin(), whole.begin() + 27), NTE_BAD_DATA},
      {"size beyond the blob", short_key, NTE_BAD_DATA},
      {"public key blob", AesBlob(secret, CALG_AES_128, PUBLICKEYBLOB), NTE_BAD_TYPE},
      {"version", bad_version, NTE_BAD_VER},
      {"algorithm", AesBlob(secret, CALG_RSA_KEYX), NTE_BAD_ALGID},
      {"key size", AesBlob(Bytes(24, 1)), NTE_BAD_DATA},
  };
  for (const auto& c : cases) {
    // Starts nonzero so that the last check proves that a failed import sets the handle to 0.
    HCRYPTKEY key = 7;
    EXPECT_FALSE(CryptImportKey(aes, c.blob.data(), static_cast<DWORD>(c.blob.size()), 0, 0, &key)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(key, 0u) << c.what;
  }
  // The RSA provider keeps no AES keys.
  HCRYPTPROV rsa = 0;
  // The blob has the same form that the AES provider accepts, so the provider type is the only
  // reason for the refusal.
  ASSERT_TRUE(CryptAcquireContextW(&rsa, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  const Bytes blob = AesBlob(secret);
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptImportKey(rsa, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  CryptReleaseContext(rsa, 0);
  CryptReleaseContext(aes, 0);
}

}  // namespace
