// Any bytes as a certificate: when the platform takes them as one, every field as text, the
// usage checks and the subject name through a certificate object; and the bytes themselves
// through the UTF8String decoder of names. Nothing may crash, read outside the input or leak.
#include <cstdint>
#include <cstdlib>

#include "wlan/supplicant/cert/src/classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kglWideBuffer text;
  if (ybDecodeUtf8String(data, static_cast<DWORD>(size), text) && text.size > size) std::abort();

  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data,
                                                        static_cast<DWORD>(size));
  if (context == nullptr) return 0;
  CComObject<CYbCert>* cert = nullptr;
  kglCreateInstance<CYbCert>(&cert);
  cert->SetContext(context);
  for (DWORD id = 0; id <= kybFieldCount; ++id) {
    BSTR field = nullptr;
    const HRESULT status = cert->get_Field(id, &field);
    if ((status == S_OK) != (field != nullptr)) std::abort();
    SysFreeString(field);
  }
  for (DWORD usage = 0; usage < 4; ++usage) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (cert->CheckUsage(usage, &ok) != S_OK) std::abort();
  }
  BYTE subject[64];
  DWORD n = 0;
  cert->get_FieldBinary(7, subject, sizeof subject, &n);
  cert->Release();
  return 0;
}
