/*
 * Makes an RSA key pair in a named key container, signs a certificate request with it, has the
 * openssl command line certify the request and files the result in the current user's MY store,
 * tied back to the container. The request, the extension file and the certificate pass through a
 * fresh directory under /tmp, which is removed once openssl has run. One `ok` flag runs through
 * the middle: after a failure the later steps are skipped while buffers and handles are still
 * dealt with in order. Only the public half of the key is exported; signing happens through the
 * provider handle.
 */
#include "tools/wlanhost/enroll.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"

namespace {

// True only if every byte was taken and the close succeeded. The close comes first in the return
// so that the file is closed after a short write too, and its result counts because buffered bytes
// may reach the disk only then.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::optional<std::vector<uint8_t>> EnrollUserCertificate(const std::string& user, const std::string& ca_pair) {
  const size_t comma = ca_pair.find(',');
  if (comma == std::string::npos) return std::nullopt;
  char folder[] = "/tmp/wlanhost-enroll-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return std::nullopt;
  const std::string dir = folder;
  const std::u16string container = u"wlanhost-" + std::u16string(user.begin(), user.end());
  HCRYPTPROV prov = 0;
  // CRYPT_NEWKEYSET fails when the container exists, so the second call opens the one an earlier
  // enrolment of the same user left behind.
  if (!CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
      !CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL, 0)) {
    return std::nullopt;
  }
  HCRYPTKEY key = 0;
  DWORD n = 0;
  std::vector<uint8_t> info, subject, csr, der;
  // The upper 16 bits of the flags carry the key length. The export with a null buffer only asks
  // for the size, left in n; the other encodings below follow the same two-pass pattern.
  bool ok = CryptGenKey(prov, CALG_RSA_KEYX, 2048u << 16, &key) &&
            CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &n);
  // This gives up the handle, not the key pair, which later calls reach through prov and
  // AT_KEYEXCHANGE.
  if (key != 0) CryptDestroyKey(key);
  info.resize(n);
  auto* spki = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data());
  std::string cn = user;
  CERT_RDN_ATTR attr{const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING,
                     {static_cast<DWORD>(cn.size()), reinterpret_cast<BYTE*>(cn.data())}};
  CERT_RDN rdn{1, &attr};
  CERT_NAME_INFO name{1, &rdn};
  ok = ok && CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, spki, &n) &&
       CryptEncodeObject(X509_ASN_ENCODING, X509_NAME, &name, nullptr, &n);
  subject.resize(n);
  ok = ok && CryptEncodeObject(X509_ASN_ENCODING, X509_NAME, &name, subject.data(), &n);
  CERT_REQUEST_INFO request{};
  request.dwVersion = CERT_REQUEST_V1;
  request.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  // A shallow copy: its pointers lead into `info`, which must stay alive and unresized until the
  // request is signed.
  if (ok) request.SubjectPublicKeyInfo = *spki;
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(szOID_RSA_SHA1RSA), {0, nullptr}};
  ok = ok && CryptSignAndEncodeCertificate(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                           &request, &alg, nullptr, nullptr, &n);
  csr.resize(n);
  ok = ok && CryptSignAndEncodeCertificate(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                           &request, &alg, nullptr, csr.data(), &n);
  CryptReleaseContext(prov, 0);
  const std::string ext = "extendedKeyUsage=clientAuth\nkeyUsage=digitalSignature,keyEncipherment\n";
  ok = ok && WriteAll(dir + "/req.der", csr) && WriteAll(dir + "/ext.cnf", std::vector<uint8_t>(ext.begin(), ext.end()));
  const std::string command = "openssl req -inform DER -in " + dir + "/req.der -out " + dir +
                              "/req.pem && openssl x509 -req -in " + dir + "/req.pem -CA '" + ca_pair.substr(0, comma) +
                              "' -CAkey '" + ca_pair.substr(comma + 1) + "' -set_serial 4660 -days 30 -extfile " + dir +
                              "/ext.cnf -outform DER -out " + dir + "/cert.der 2>/dev/null";
  ok = ok && std::system(command.c_str()) == 0;
  if (ok) {
    FILE* f = std::fopen((dir + "/cert.der").c_str(), "rb");
    uint8_t buffer[4096];
    const size_t got = f != nullptr ? std::fread(buffer, 1, sizeof buffer, f) : 0;
    if (f != nullptr) std::fclose(f);
    der.assign(buffer, buffer + got);
  }
  std::system(("rm -rf " + dir).c_str());
  if (!ok || der.empty()) return std::nullopt;
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  PCCERT_CONTEXT stored = nullptr;
  if (my == nullptr || !CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                         &stored)) {
    if (my != nullptr) CertCloseStore(my, 0);
    return std::nullopt;
  }
  // Names the container, provider type and key slot, so that a user of the certificate can find
  // its private key.
  CRYPT_KEY_PROV_INFO prov_info{};
  prov_info.pwszContainerName = const_cast<LPWSTR>(container.c_str());
  prov_info.dwProvType = PROV_RSA_FULL;
  prov_info.dwKeySpec = AT_KEYEXCHANGE;
  ok = CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &prov_info);
  std::vector<uint8_t> hash(20);
  // n still holds the request's size and must state the 20-byte buffer before the call.
  n = 20;
  ok = ok && CertGetCertificateContextProperty(stored, CERT_SHA1_HASH_PROP_ID, hash.data(), &n);
  CertFreeCertificateContext(stored);
  CertCloseStore(my, 0);
  if (!ok) return std::nullopt;
  return hash;
}

