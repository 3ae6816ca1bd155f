// Feeds arbitrary bytes to every decoder: the first byte picks nothing, every structure type and
// the certificate and PKCS #7 parsers see the whole input. Decoded records are walked so that a
// pointer outside the block would show under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"

namespace {

void Walk(const CERT_NAME_INFO* info) {
  unsigned sum = 0;
  for (DWORD i = 0; i < info->cRDN; ++i) {
    for (DWORD j = 0; j < info->rgRDN[i].cRDNAttr; ++j) {
      const CERT_RDN_ATTR& a = info->rgRDN[i].rgRDNAttr[j];
      for (DWORD k = 0; k < a.Value.cbData; ++k) sum += a.Value.pbData[k];
      SetLastError(sum);  // keeps the reads
      char16_t text[64];
      CertRDNValueToStrW(a.dwValueType, &a.Value, text, 64);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DWORD length = static_cast<DWORD>(size);
  const LPCSTR types[] = {X509_NAME, X509_ALTERNATE_NAME, X509_BITS, X509_BASIC_CONSTRAINTS2,
                          X509_ANY_STRING, RSA_CSP_PUBLICKEYBLOB};
  for (LPCSTR type : types) {
    void* out = nullptr;
    DWORD n = 0;
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, length, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                            &out, &n)) {
      if (type == X509_NAME) Walk(static_cast<CERT_NAME_INFO*>(out));
      LocalFree(out);
    }
  }
  CERT_NAME_BLOB name{length, const_cast<BYTE*>(data)};
  CertNameToStrW(X509_ASN_ENCODING, &name, 0x42000003, nullptr, 0);
  if (PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, data, length)) {
    char16_t text[128];
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, text, 128);
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 128);
    BYTE usage = 0;
    CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, &usage, 1);
    DWORD n = 0;
    CertGetEnhancedKeyUsage(c, 0, nullptr, &n);
    CertFreeCertificateContext(c);
  }
  CRYPT_DATA_BLOB blob{length, const_cast<BYTE*>(data)};
  if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &blob)) {
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
    }
    CertCloseStore(store, 0);
  }
  return 0;
}
