// The library object: stores by kind, chain engines, names, arrays and field ids.
#include "wlan/supplicant/cert/library.h"

#include <new>
#include <string>

#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/kgl/string.h"

namespace {

bool Same(const OLECHAR* a, const char16_t* b) { return kglStringUtility::CompareNoCase(a, b) == 0; }

struct FieldName {
  DWORD id;
  const char16_t* name;
  const char16_t* oid;
};

// In the order the names are tried.
constexpr FieldName kFields[] = {
    {1, u"Version", nullptr},
    {2, u"Serial Number", nullptr},
    {3, u"Signature Algorithm", nullptr},
    {4, u"Issuer", nullptr},
    {5, u"Not Before", nullptr},
    {6, u"Not After", nullptr},
    {7, u"Subject Name", nullptr},
    {8, u"Subject Public Key Info", nullptr},
    {9, u"Issuer Unique Id", nullptr},
    {10, u"Subject Unique Id", nullptr},
    {12, u"Subject Alternate Name", u"2.5.29.17"},
    {11, u"Issuer Alternate Name", u"2.5.29.18"},
    {13, u"Basic Constraints", u"2.5.29.19"},
    {16, u"Extended Key Usage", u"2.5.29.37"},
    {18, u"Subject Name Simple Display", nullptr},
    {14, u"Common Name", nullptr},
    {15, u"Subject Alt Name DNS Name", nullptr},
};

}  // namespace

bool kglWideText::Assign(const char* text, uint32_t length) {
  buffer_.reset();
  if (length == 0 || text == nullptr) return true;
  if (length >= 0x7FFFFFFFu) return false;
  buffer_.reset(new (std::nothrow) char16_t[length + 1]);
  if (!buffer_) return false;
  for (uint32_t i = 0; i < length; ++i) buffer_[i] = static_cast<unsigned char>(text[i]);
  buffer_[length] = 0;
  return true;
}

DWORD ybCertLibImpl::GetFieldIdByName(const OLECHAR* name) {
  if (name == nullptr || *name == 0) return 0;
  for (const FieldName& field : kFields) {
    if (Same(name, field.name) || (field.oid != nullptr && Same(name, field.oid))) return field.id;
  }
  return 0;
}

bool ybCertLibImpl::GetCertAttachment(HCERTSTORE, PCCERT_CONTEXT, IUnknown** attachment) {
  if (attachment != nullptr) *attachment = nullptr;
  return false;
}

bool CYbCertLib::DoOpenCertStore(BSTR name, BSTR path, BSTR kind, ybStoreObject** out) {
  *out = nullptr;
  ybCapiStore local;
  bool directory = false;
  if (Same(kind, kybLocalMachine)) {
    local.handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncodings, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name);
  } else if (Same(kind, kybCurrentUser)) {
    local.handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncodings, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
  } else if (Same(kind, kybRemoteStore)) {
    std::u16string address = u"ldap://";
    if (name != nullptr) address += name;
    address += u"/";
    if (path != nullptr) address += path;
    address += u"?userCertificate";
    // A directory that cannot be reached is a failure, not an empty store.
    local.handle = CertOpenStore(CERT_STORE_PROV_LDAP_W, kEncodings, 0, CERT_STORE_READONLY_FLAG, address.c_str());
    directory = true;
  } else if (Same(kind, kybTemporary)) {
    local.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  } else {
    const OLECHAR* store_name = name != nullptr ? name : u"";
    local.handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, store_name);
  }
  local.force_close = 0;
  if (local.handle == nullptr) return false;
  if (!directory) CertControlStore(local.handle, 0, CERT_STORE_CTRL_RESYNC, nullptr);
  *out = ybMakeStoreObject(local.handle, false, Unknown());
  local.handle = nullptr;
  return true;
}

bool CYbCertLib::DoCreateCertChainEngine(BSTR location, CComObject<CYbCertChainEngine>** out) {
  *out = nullptr;
  CComObject<CYbCertChainEngine>* engine = nullptr;
  kglCreateInstance<CYbCertChainEngine>(&engine);
  engine->library.Reset(Unknown());
  engine->SetLocation(location);
  *out = engine;
  return true;
}

bool CYbCertLib::DoCreateCertArray(const ybCertBlobList* certs, CComObject<CYbCertArray>** out) {
  *out = nullptr;
  CComObject<CYbCertArray>* array = nullptr;
  kglCreateInstance<CYbCertArray>(&array);
  ybCreatorRef<CComObject<CYbCertArray>> hold;  // releases the array on every way out
  hold.Reset(array);
  array->Release();
  array->library.Reset(Unknown());
  if (certs != nullptr) {
    if (certs->count != 0 && certs->blobs == nullptr) return false;
    for (DWORD i = 0; i < certs->count; ++i) {
      if (!array->AddEncodedCert(certs->blobs[i].data, certs->blobs[i].length)) return false;
    }
  }
  array->AddRef();
  *out = array;
  return true;
}

template <class I>
HRESULT CYbCertLib::OpenCertStoreAs(BSTR name, BSTR path, BSTR kind, I** store) {
  return ybGuardedMethod(
      "YbCertLib", __LINE__,
      [&] {
        ybStoreObject* made = nullptr;
        const bool ok = DoOpenCertStore(name, path, kind, &made);
        *store = made;
        return ok;
      },
      store);
}

HRESULT CYbCertLib::OpenCertStore(BSTR name, BSTR path, BSTR kind, IYbCertStore** store) {
  return OpenCertStoreAs(name, path, kind, store);
}
HRESULT CYbCertLib::OpenCertStore(BSTR name, BSTR path, BSTR kind, IYbCertStore_V1** store) {
  return OpenCertStoreAs(name, path, kind, store);
}

template <class I>
HRESULT CYbCertLib::CreateCertChainEngineAs(BSTR location, I** engine) {
  return ybGuardedMethod(
      "YbCertLib", __LINE__,
      [&] {
        CComObject<CYbCertChainEngine>* made = nullptr;
        const bool ok = DoCreateCertChainEngine(location, &made);
        *engine = made;
        return ok;
      },
      engine);
}

HRESULT CYbCertLib::CreateCertChainEngine(BSTR location, IYbCertChainEngine** engine) {
  return CreateCertChainEngineAs(location, engine);
}
HRESULT CYbCertLib::CreateCertChainEngine(BSTR location, IYbCertChainEngine_V1** engine) {
  return CreateCertChainEngineAs(location, engine);
}

HRESULT CYbCertLib::CreateCertChainEngine(IYbCertChainEngine_V1** engine) {
  return CreateCertChainEngine(nullptr, engine);
}

template <class I>
HRESULT CYbCertLib::CreateNameAs(I** name) {
  return ybGuardedMethod(
      "YbCertLib", __LINE__,
      [&] {
        *name = nullptr;
        CComObject<CYbCertName>* made = nullptr;
        kglCreateInstance<CYbCertName>(&made);
        *name = made;
        return true;
      },
      name);
}

HRESULT CYbCertLib::CreateName(IYbCertName** name) { return CreateNameAs(name); }
HRESULT CYbCertLib::CreateName(IYbCertName_V1** name) { return CreateNameAs(name); }

HRESULT CYbCertLib::CreateCertArray(const ybCertBlobList* certs, IYbCertArray** array) {
  return ybGuardedMethod(
      "YbCertLib", __LINE__,
      [&] {
        CComObject<CYbCertArray>* made = nullptr;
        const bool ok = DoCreateCertArray(certs, &made);
        *array = made;
        return ok;
      },
      array);
}

HRESULT CYbCertLib::GetFieldId(BSTR name, DWORD* field) {
  return ybGuardedMethod(
      "YbCertLib", __LINE__,
      [&] {
        *field = GetFieldIdByName(name);
        return true;
      },
      field);
}

HRESULT ybCreateCertLib(IYbCertLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  return ybGuard("YbCertLib", __LINE__, [&] {
    CComObject<CYbCertLib>* made = nullptr;
    kglCreateInstance<CYbCertLib>(&made);
    *lib = made;
    return true;
  }) == S_OK ? S_OK : E_FAIL;
}

IYbCertLib_V1* ybCertLibV1(IYbCertLib* lib) {
  return lib != nullptr ? static_cast<CComObject<CYbCertLib>*>(lib) : nullptr;
}
