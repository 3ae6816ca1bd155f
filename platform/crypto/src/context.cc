// Certificate contexts and their properties.
#include <cstring>

#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"

using platform::crypto::Bytes;
using platform::crypto::CertObject;
using platform::crypto::Objects;

namespace platform::crypto {
namespace {

// Writes the lowest byte first, so 0x01020304 becomes 04 03 02 01; Reader::U32 depends on this
// order.
void PutU32(Bytes* out, DWORD value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The prefix counts UTF-16 units, not bytes, and no terminator follows. A null pointer is stored
// as length 0, so it reads back as an empty string.
void PutText(Bytes* out, const char16_t* text) {
  const size_t n = text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
  PutU32(out, static_cast<DWORD>(n));
  for (size_t i = 0; i < n; ++i) {
    out->push_back(static_cast<BYTE>(text[i]));
    out->push_back(static_cast<BYTE>(text[i] >> 8));
  }
}

// Walks a packed property from front to back. It keeps a reference, so the bytes must outlive the
// reader, and pos_ never passes the end, which keeps the size subtractions from wrapping.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  bool U32(DWORD* value) {
    if (bytes_.size() - pos_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<DWORD>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Text(std::u16string* text) {
    DWORD n = 0;
    // Halving the remaining bytes instead of doubling n avoids overflow on a huge stored count:
    // with 6 bytes left, n = 3 passes and n = 4 fails.
    if (!U32(&n) || (bytes_.size() - pos_) / 2 < n) return false;
    text->clear();
    for (DWORD i = 0; i < n; ++i, pos_ += 2) {
      text->push_back(static_cast<char16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8)));
    }
    return true;
  }

 private:
  const Bytes& bytes_;
  size_t pos_ = 0;
};

// Persists a stored certificate's properties.
void Persist(CertObject* cert) {
  // A certificate outside a store, in a store with no backend, or with row 0 keeps its properties
  // in memory only. Otherwise the whole property map is handed over, not just the changed entry.
  if (cert->store != nullptr && cert->store->backend && cert->row != 0) {
    cert->store->backend->SetProperties(cert->row, cert->props);
  }
}

}  // namespace

// Flattens the record to three numbers and two counted strings, because the caller's pointers
// cannot be kept. Container "A" with a null provider takes 12 + 6 + 4 = 22 bytes. ReadKeyProvInfo
// must read the fields in this same order.
Bytes PackKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
  Bytes out;
  PutU32(&out, info.dwProvType);
  PutU32(&out, info.dwFlags);
  PutU32(&out, info.dwKeySpec);
  PutText(&out, info.pwszContainerName);
  PutText(&out, info.pwszProvName);
  return out;
}

std::optional<KeyProvInfo> ReadKeyProvInfo(const Bytes& packed) {
  KeyProvInfo info;
  Reader r(packed);
  // The || chain stops at the first short field, so a truncated value gives nullopt and no partly
  // filled record.
  if (!r.U32(&info.prov_type) || !r.U32(&info.flags) || !r.U32(&info.key_spec) ||
      !r.Text(&info.container) || !r.Text(&info.provider)) {
    return std::nullopt;
  }
  return info;
}

// Rebuilds the record as one block in the caller's buffer: the struct, then the container text,
// then the provider text. The string pointers point into that buffer, so they hold only while it
// stays in place.
BOOL UnpackKeyProvInfo(const Bytes& packed, void* out, DWORD* length) {
  const auto info = ReadKeyProvInfo(packed);
  if (!info) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  // Each string counts its terminator: container "ab" needs (2 + 1) * 2 = 6 bytes and an empty
  // provider needs 2.
  const size_t container = (info->container.size() + 1) * 2;
  const size_t provider = (info->provider.size() + 1) * 2;
  const size_t size = sizeof(CRYPT_KEY_PROV_INFO) + container + provider;
  if (length == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // The caller's capacity is saved first because *length then receives the needed size, on a size
  // query and on ERROR_MORE_DATA alike.
  const DWORD given = *length;
  *length = static_cast<DWORD>(size);
  if (out == nullptr) return TRUE;
  if (given < size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  auto* record = static_cast<CRYPT_KEY_PROV_INFO*>(out);
  auto* text = reinterpret_cast<char16_t*>(record + 1);
  *record = CRYPT_KEY_PROV_INFO{};
  record->pwszContainerName = text;
  std::memcpy(text, info->container.c_str(), container);
  record->pwszProvName = text + info->container.size() + 1;
  std::memcpy(record->pwszProvName, info->provider.c_str(), provider);
  record->dwProvType = info->prov_type;
  record->dwFlags = info->flags;
  record->dwKeySpec = info->key_spec;
  return TRUE;
}

}  // namespace platform::crypto

// The returned pointer is the ctx member inside the CertObject, which the other calls map back
// with FindCert.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length) {
  if ((encoding & X509_ASN_ENCODING) == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  CertObject* cert = objects.CreateCertLocked(encoded, length);
  if (cert == nullptr) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return &cert->ctx;
}

// Hands back the same pointer with one more reference, so each successful duplicate needs its own
// CertFreeCertificateContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  CertObject* cert = objects.FindCert(context);
  if (cert == nullptr) return nullptr;
  objects.AddRefLocked(cert);
  return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context == nullptr) return TRUE;
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  CertObject* cert = objects.FindCert(context);
  if (cert == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  objects.ReleaseCertLocked(cert);
  return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD prop_id, void* data,
                                       DWORD* length) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  CertObject* cert = objects.FindCert(context);
  if (cert == nullptr || length == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  auto it = cert->props.find(prop_id);
  // A stored hash wins; without one it is computed from the DER on each request and not added to
  // the properties.
  if (prop_id == CERT_SHA1_HASH_PROP_ID && it == cert->props.end()) {
    const Bytes hash = platform::crypto::Sha1(cert->der.data(), cert->der.size());
    return platform::crypto::CopyOut(hash.data(), hash.size(), data, length);
  }
  if (it == cert->props.end()) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  // This property is stored packed, so it has to be turned back into a struct with pointers into
  // the caller's buffer.
  if (prop_id == CERT_KEY_PROV_INFO_PROP_ID) {
    return platform::crypto::UnpackKeyProvInfo(it->second, data, length);
  }
  return platform::crypto::CopyOut(it->second.data(), it->second.size(), data, length);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD prop_id, DWORD /*flags*/,
                                       const void* data) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  CertObject* cert = objects.FindCert(context);
  if (cert == nullptr || prop_id == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (cert->store != nullptr && cert->store->read_only) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Null data deletes the property; deleting one that is absent still succeeds.
  if (data == nullptr) {
    cert->props.erase(prop_id);
  } else if (prop_id == CERT_KEY_PROV_INFO_PROP_ID) {
    // For this id data is a CRYPT_KEY_PROV_INFO, while the other ids take a CRYPT_DATA_BLOB.
    cert->props[prop_id] =
        platform::crypto::PackKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(data));
  } else {
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
    if (blob->cbData != 0 && blob->pbData == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return FALSE;
    }
    // A zero cbData stores an empty value, which is still found later, unlike a deleted property.
    cert->props[prop_id] = Bytes(blob->pbData, blob->pbData + blob->cbData);
  }
  platform::crypto::Persist(cert);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
