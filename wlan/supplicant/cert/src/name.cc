// Distinguished names: the DER form, the X.500 text form and the RDN-wise comparison.
#include <cstring>
#include <string>

#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/kgl/string.h"

namespace {

constexpr DWORD kForm = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;

std::u16string ValueText(const CERT_RDN_ATTR& attr) {
  const DWORD n = CertRDNValueToStrW(attr.dwValueType, &attr.Value, nullptr, 0);
  if (n == 0) return {};
  kglWideBuffer buffer;
  buffer.Reserve(n);
  const DWORD written = CertRDNValueToStrW(attr.dwValueType, &attr.Value, buffer.data.get(), n);
  return std::u16string(buffer.data.get(), written > 0 ? written - 1 : 0);
}

bool SameAttribute(const CERT_RDN_ATTR& a, const CERT_RDN_ATTR& b) {
  if (a.pszObjId == nullptr || b.pszObjId == nullptr) return a.pszObjId == b.pszObjId;
  return std::strcmp(a.pszObjId, b.pszObjId) == 0 && ValueText(a) == ValueText(b);
}

bool SameRdn(const CERT_RDN& a, const CERT_RDN& b) {
  if (a.cRDNAttr != b.cRDNAttr) return false;
  for (DWORD i = 0; i < a.cRDNAttr; ++i) {
    if (!SameAttribute(a.rgRDNAttr[i], b.rgRDNAttr[i])) return false;
  }
  return true;
}

}  // namespace

HRESULT CYbCertName::get_String(BSTR* text) {
  return ybGuardedMethod(
      "YbCertName", __LINE__,
      [&] {
        *text = nullptr;
        if (encoded_.size == 0) return true;
        CERT_NAME_BLOB blob{encoded_.size, encoded_.data.get()};
        const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, kForm, nullptr, 0);
        if (n == 0) return true;
        kglWideBuffer buffer;
        buffer.Reserve(n);
        const DWORD written = CertNameToStrW(X509_ASN_ENCODING, &blob, kForm, buffer.data.get(), n);
        if (written == 0) return true;
        *text = SysAllocStringLen(buffer.data.get(), written - 1);
        if (*text == nullptr) kglRaise(kglOutOfMemoryException("cannot allocate the name text"), __LINE__, "ybCertName");
        return true;
      },
      text);
}

HRESULT CYbCertName::put_String(const OLECHAR* text) {
  return ybGuard("YbCertName", __LINE__, [&] {
    decoded_.Free();
    encoded_.size = 0;
    DWORD size = 0;
    if (text == nullptr || !CertStrToNameW(X509_ASN_ENCODING, text, kForm, nullptr, nullptr, &size, nullptr)) {
      return true;
    }
    encoded_.Reserve(size);
    if (!CertStrToNameW(X509_ASN_ENCODING, text, kForm, nullptr, encoded_.data.get(), &size, nullptr)) return true;
    encoded_.size = size;
    if (!decoded_.Decode(encoded_.data.get(), encoded_.size)) encoded_.size = 0;
    return true;
  });
}

HRESULT CYbCertName::put_Encoded(const BYTE* der, DWORD length) {
  return ybGuard("YbCertName", __LINE__, [&] {
    decoded_.Free();
    encoded_.size = 0;
    if (der == nullptr || length == 0) return true;
    encoded_.Assign(der, length);
    if (!decoded_.Decode(encoded_.data.get(), encoded_.size)) encoded_.size = 0;
    return true;
  });
}

HRESULT CYbCertName::get_Encoded(BYTE* buffer, DWORD length, DWORD* returned) {
  if (returned == nullptr) return E_POINTER;
  *returned = encoded_.size;
  if (buffer != nullptr && length >= encoded_.size && encoded_.size != 0) {
    std::memcpy(buffer, encoded_.data.get(), encoded_.size);
  }
  return S_OK;
}

DWORD CYbCertName::Relation(const CYbCertName& other) const {
  const CERT_NAME_INFO* a = decoded_.Info();
  const CERT_NAME_INFO* b = other.decoded_.Info();
  if (a == nullptr || b == nullptr) return kybNameUnrelated;
  const DWORD n = a->cRDN < b->cRDN ? a->cRDN : b->cRDN;
  for (DWORD i = 0; i < n; ++i) {
    if (!SameRdn(a->rgRDN[i], b->rgRDN[i])) return kybNameUnrelated;
  }
  if (a->cRDN < b->cRDN) return kybNameIsPrefix;
  if (a->cRDN > b->cRDN) return kybNameHasPrefix;
  return kybNameEqual;
}

HRESULT CYbCertName::CompareWith(CComObject<CYbCertName>* other, DWORD* relation) {
  if (relation == nullptr) return E_POINTER;
  return ybGuard("YbCertName", __LINE__, [&] {
    *relation = kybNameUnrelated;
    if (other == nullptr) return false;
    // Held while the comparison reads its decoded form.
    ybCreatorRef<IYbCert_MNamePrivate> hold(static_cast<IYbCert_MNamePrivate*>(other));
    *relation = Relation(*other);
    return true;
  });
}

HRESULT CYbCertName::Compare(IYbCertName* other, DWORD* relation) {
  return CompareWith(other != nullptr ? static_cast<CComObject<CYbCertName>*>(other) : nullptr, relation);
}

HRESULT CYbCertName::Compare(IYbCertName_V1* other, DWORD* relation) {
  return CompareWith(other != nullptr ? static_cast<CComObject<CYbCertName>*>(other) : nullptr, relation);
}

HRESULT CYbCertName::get_Parent(IUnknown** parent) {
  if (parent != nullptr) *parent = nullptr;
  return S_FALSE;
}
