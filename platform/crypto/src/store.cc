// Certificate stores: memory, system (persistent, shared by the device's processes), PKCS #7
// and directory (LDAP) stores; adding, enumerating, finding and deleting certificates.
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstring>

#include "platform/crypto/src/ldap_source.h"
#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

using platform::crypto::Bytes;
using platform::crypto::CertObject;
using platform::crypto::Objects;
using platform::crypto::StoreKind;
using platform::crypto::StoreObject;

namespace {

// A provider is either a small integer stored in the pointer itself or the address of a name
// string. An address above 0xFFFF yields 0, which no case in CertOpenStore handles, so providers
// given by name end in ERROR_FILE_NOT_FOUND.
DWORD ProviderId(LPCSTR provider) {
  const auto value = reinterpret_cast<uintptr_t>(provider);
  return value <= 0xFFFF ? static_cast<DWORD>(value) : 0;
}

// Lets a failing path set the last error and leave in one statement; in functions returning BOOL
// the false converts to FALSE.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Expects the objects lock held. A certificate that does not parse is skipped, so one bad entry
// does not stop the store from opening.
void FillStore(Objects& objects, StoreObject* store, const std::vector<Bytes>& certs) {
  for (const Bytes& der : certs) {
    CertObject* cert = objects.CreateCertLocked(der.data(), der.size());
    if (cert == nullptr) continue;
    // CreateCertLocked returns a context with one reference, but no caller holds this one yet, and
    // the store's own hold is not counted in refs.
    cert->refs = 0;
    objects.InsertLocked(store, cert);
  }
}

// The certificates and CRLs of a signed PKCS #7 message.
bool ReadPkcs7(const CRYPT_DATA_BLOB* blob, std::vector<Bytes>* certs, std::vector<Bytes>* crls) {
  if (blob == nullptr || blob->pbData == nullptr || blob->cbData == 0) {
    return Fail(CRYPT_E_ASN1_EOD);
  }
  // d2i_PKCS7 advances the pointer it is given, so it works on a copy and blob->pbData still marks
  // the start for Asn1Error.
  const unsigned char* p = blob->pbData;
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(blob->cbData));
  if (p7 == nullptr) return Fail(platform::crypto::Asn1Error(blob->pbData, blob->cbData, 0x30));
  bool ok = true;
  STACK_OF(X509)* list = nullptr;
  STACK_OF(X509_CRL)* crl_list = nullptr;
  if (PKCS7_type_is_signed(p7) && p7->d.sign != nullptr) {
    // Both lists belong to p7, so p7 is freed only after the loops below have encoded them.
    list = p7->d.sign->cert;
    crl_list = p7->d.sign->crl;
  } else if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped != nullptr) {
    list = p7->d.signed_and_enveloped->cert;
    crl_list = p7->d.signed_and_enveloped->crl;
  } else {
    ok = Fail(CRYPT_E_INVALID_MSG_TYPE);
  }
  // sk_X509_num returns -1 for a null stack, so a message without certificates skips the loop and
  // still succeeds. The CRL loop behaves the same way.
  for (int i = 0; ok && i < sk_X509_num(list); ++i) {
    // Given a null output pointer, i2d_X509 allocates the buffer itself, so each pass copies the
    // bytes out and then frees it.
    unsigned char* der = nullptr;
    const int n = i2d_X509(sk_X509_value(list, i), &der);
    if (n > 0) certs->emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  for (int i = 0; ok && i < sk_X509_CRL_num(crl_list); ++i) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_CRL(sk_X509_CRL_value(crl_list, i), &der);
    if (n > 0) crls->emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  PKCS7_free(p7);
  return ok;
}

// Refreshes a system store that asked for automatic resynchronisation.
void AutoResync(Objects& objects, StoreObject* store) {
  if (store->auto_resync && store->backend && store->backend->Changed()) {
    objects.ResyncLocked(store);
  }
}

// The same certificate: same issuer and serial number (a reissue with new dates included).
bool SameCertificate(const CertObject& a, const CertObject& b) {
  return a.issuer == b.issuer && a.serial == b.serial;
}

// Scans in sequence order and returns the match with the lowest number, which matters when
// CERT_STORE_ADD_ALWAYS has stored equal certificates. The result is borrowed: no reference is
// added.
CertObject* FindEqual(StoreObject* store, const CertObject& cert) {
  for (const auto& [seq, entry] : store->entries) {
    if (SameCertificate(*entry, cert)) return entry;
  }
  return nullptr;
}

bool SameKey(const CERT_PUBLIC_KEY_INFO& a, const CERT_PUBLIC_KEY_INFO& b) {
  if (a.Algorithm.pszObjId == nullptr || b.Algorithm.pszObjId == nullptr) return false;
  if (std::strcmp(a.Algorithm.pszObjId, b.Algorithm.pszObjId) != 0) return false;
  if (a.PublicKey.cbData != b.PublicKey.cbData) return false;
  // Two empty keys of the same algorithm match here, before the pointer check, because their
  // pbData may be null.
  if (a.PublicKey.cbData == 0) return true;
  if (a.PublicKey.pbData == nullptr || b.PublicKey.pbData == nullptr) return false;
  return std::memcmp(a.PublicKey.pbData, b.PublicKey.pbData, a.PublicKey.cbData) == 0;
}

// `para` must be non-null for every supported type but CERT_FIND_ANY; CertFindCertificateInStore
// checks that first. It also resolves CERT_FIND_EXISTING itself, since that needs the object
// table.
bool Matches(const CertObject& cert, DWORD find_type, const void* para) {
  switch (find_type) {
    case CERT_FIND_ANY:
      return true;
    case CERT_FIND_SHA1_HASH: {
      const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(para);
      // A stored hash property takes precedence; the digest is computed from the DER only when
      // there is none.
      auto it = cert.props.find(CERT_SHA1_HASH_PROP_ID);
      const Bytes hash = it != cert.props.end()
                             ? it->second
                             : platform::crypto::Sha1(cert.der.data(), cert.der.size());
      return blob->cbData == hash.size() && blob->pbData != nullptr &&
             std::memcmp(blob->pbData, hash.data(), hash.size()) == 0;
    }
    case CERT_FIND_PUBLIC_KEY:
      return SameKey(cert.info.SubjectPublicKeyInfo, *static_cast<const CERT_PUBLIC_KEY_INFO*>(para));
    default:
      return false;
  }
}

// Inserts a copy of `cert` into `store` (persisting it) and hands out the stored context.
bool StoreCopy(Objects& objects, StoreObject* store, const CertObject& cert,
               const std::map<DWORD, Bytes>& props, PCCERT_CONTEXT* out) {
  // The store gets its own copy. Its properties come from `props`, not from `cert`, because the
  // caller may have merged in those of a replaced entry.
  CertObject* copy = objects.CopyCertLocked(cert);
  if (copy == nullptr) return false;
  copy->props = props;
  copy->refs = 0;
  // The file is written before the entry joins the in-memory store, so a failed insert does not
  // leave an entry there that the file lacks. Remove later deletes by the row number returned
  // here.
  if (store->backend) {
    int64_t row = 0;
    if (!store->backend->Insert(copy->der, copy->props, &row)) {
      objects.ReleaseCertLocked(copy);
      return Fail(CRYPT_E_FILE_ERROR);
    }
    copy->row = row;
  }
  objects.InsertLocked(store, copy);
  // A reference is added only when the context is handed out; otherwise refs stays 0 and the store
  // alone keeps the entry.
  if (out != nullptr) {
    objects.AddRefLocked(copy);
    *out = &copy->ctx;
  }
  return true;
}

// The file row goes first, while the entry still points to its store. Row 0 means that there is no
// file row, as SQLite's automatic ids start at 1.
void Remove(Objects& objects, CertObject* entry) {
  if (entry->store != nullptr && entry->store->backend && entry->row != 0) {
    entry->store->backend->Remove(entry->row);
  }
  objects.DetachLocked(entry);
}

}  // namespace

// Works in two phases. The provider switch collects certificates, CRLs or a backend into locals
// without the lock; then, under the lock, the store object is created and filled from them. A
// failure in the first phase therefore leaves no store object to clean up.
HCERTSTORE CertOpenStore(LPCSTR provider, DWORD /*encoding*/, HCRYPTPROV /*prov*/, DWORD flags,
                         const void* para) {
  auto& objects = Objects::Get();
  const DWORD id = ProviderId(provider);
  std::vector<Bytes> certs;
  std::vector<Bytes> crls;
  std::unique_ptr<platform::crypto::StoreBackend> backend;
  StoreKind kind = StoreKind::kMemory;
  switch (id) {
    case 2:  // memory
      break;
    case 5:  // PKCS #7
      if (!ReadPkcs7(static_cast<const CRYPT_DATA_BLOB*>(para), &certs, &crls)) return nullptr;
      break;
    case 10: {  // system store
      const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
      if (para == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
      }
      DWORD error = 0;
      // A missing store file is created unless the caller passes CERT_STORE_OPEN_EXISTING_FLAG.
      // The rows are read later, by ResyncLocked, once the store object exists.
      backend = platform::crypto::OpenSystemBackend(
          location, std::u16string(platform::WideView(static_cast<LPCWSTR>(para))),
          (flags & CERT_STORE_OPEN_EXISTING_FLAG) == 0, &error);
      if (!backend) {
        SetLastError(error);
        return nullptr;
      }
      kind = StoreKind::kSystem;
      break;
    }
    case 16: {  // directory
      DWORD error = 0;
      if (para == nullptr ||
          !platform::crypto::ReadLdapCertificates(
              std::u16string(platform::WideView(static_cast<LPCWSTR>(para))), &certs, &error)) {
        SetLastError(para == nullptr ? static_cast<DWORD>(E_INVALIDARG) : error);
        return nullptr;
      }
      kind = StoreKind::kLdap;
      break;
    }
    default:
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
  }
  // Directory access and file opening are finished by now, so a slow directory server does not
  // hold up calls on other objects.
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.NewStoreLocked(kind);
  // A directory store is read-only whatever the flags say: it has no backend to carry a change
  // back.
  store->read_only = (flags & CERT_STORE_READONLY_FLAG) != 0 || kind == StoreKind::kLdap;
  FillStore(objects, store, certs);
  store->crls = std::move(crls);
  if (backend) {
    store->backend = std::move(backend);
    if (!objects.ResyncLocked(store)) {
      // Closing the store may overwrite the last error, so the cause of the failed load is kept
      // and put back afterwards.
      const DWORD error = GetLastError();
      objects.CloseStoreLocked(store, true);
      SetLastError(error);
      return nullptr;
    }
  }
  // Clears any error left behind by certificates that FillStore skipped.
  SetLastError(ERROR_SUCCESS);
  return store;
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV prov, LPCWSTR name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, prov, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE CertDuplicateStore(HCERTSTORE handle) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.FindStore(handle);
  // A store with no handles left can remain in the table while its certificates are referenced.
  // Its address is still found then, so the handle count has to be checked too.
  if (store == nullptr || store->handles == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // A duplicate is the same pointer with a higher count, so each one needs its own CertCloseStore.
  ++store->handles;
  return handle;
}

BOOL CertCloseStore(HCERTSTORE handle, DWORD flags) {
  if (handle == nullptr) return TRUE;
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.FindStore(handle);
  if (store == nullptr || store->handles == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  objects.CloseStoreLocked(store, (flags & CERT_CLOSE_STORE_FORCE_FLAG) != 0);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertControlStore(HCERTSTORE handle, DWORD /*flags*/, DWORD control, const void* /*para*/) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.FindStore(handle);
  if (store == nullptr || store->handles == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  switch (control) {
    case CERT_STORE_CTRL_RESYNC:
      return objects.ResyncLocked(store) ? TRUE : FALSE;
    case CERT_STORE_CTRL_AUTO_RESYNC:
      // Only sets the flag; the file is checked later, when a certificate is added or a new search
      // begins.
      store->auto_resync = true;
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    default:
      SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      return FALSE;
  }
}

BOOL CertAddCertificateContextToStore(HCERTSTORE handle, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* store_context) {
  // Cleared up front so that the failing returns below leave the caller with null.
  if (store_context != nullptr) *store_context = nullptr;
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.FindStore(handle);
  CertObject* cert = objects.FindCert(context);
  if (store == nullptr || store->handles == 0 || cert == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (store->read_only) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Runs before the duplicate search, so that the search takes other processes' changes into
  // account.
  AutoResync(objects, store);
  CertObject* existing = disposition == CERT_STORE_ADD_ALWAYS ? nullptr : FindEqual(store, *cert);
  std::map<DWORD, Bytes> props = cert->props;
  switch (disposition) {
    case CERT_STORE_ADD_ALWAYS:
      break;
    case CERT_STORE_ADD_NEW:
      if (existing != nullptr) return Fail(CRYPT_E_EXISTS);
      break;
    case CERT_STORE_ADD_USE_EXISTING:
      if (existing != nullptr) {
        if (store_context != nullptr) {
          objects.AddRefLocked(existing);
          *store_context = &existing->ctx;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
      }
      break;
    case CERT_STORE_ADD_REPLACE_EXISTING:
    case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
    case CERT_STORE_ADD_NEWER:
    case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES: {
      if (existing == nullptr) break;
      const bool newer = disposition == CERT_STORE_ADD_NEWER ||
                         disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES;
      // Equal start dates count as not newer: if both certificates begin at the same instant, the
      // stored one stays and the call fails with CRYPT_E_EXISTS.
      if (newer && platform::crypto::FileTimeValue(cert->info.NotBefore) <=
                       platform::crypto::FileTimeValue(existing->info.NotBefore)) {
        return Fail(CRYPT_E_EXISTS);
      }
      if (disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES ||
          disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
        // emplace does not overwrite, so the incoming certificate's values win: incoming {1: A}
        // and existing {1: B, 2: C} give {1: A, 2: C}. This has to precede Remove, which may free
        // the existing entry.
        for (const auto& [id, value] : existing->props) props.emplace(id, value);
      }
      Remove(objects, existing);
      break;
    }
    default:
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return FALSE;
  }
  if (!StoreCopy(objects, store, *cert, props, store_context)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                      DWORD length, DWORD disposition,
                                      PCCERT_CONTEXT* store_context) {
  PCCERT_CONTEXT context = CertCreateCertificateContext(encoding, encoded, length);
  if (context == nullptr) return FALSE;
  const BOOL ok = CertAddCertificateContextToStore(store, context, disposition, store_context);
  // Freeing the temporary context may change the last error, so the outcome of the add is saved
  // around it.
  const DWORD error = GetLastError();
  CertFreeCertificateContext(context);
  SetLastError(error);
  return ok;
}

// A search continues by passing the last result as `previous`. That reference is used up whether
// another match is found, none is left or the find type is unsupported; the returned context
// carries a new one for the caller.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE handle, DWORD /*encoding*/, DWORD /*flags*/,
                                          DWORD find_type, const void* para,
                                          PCCERT_CONTEXT previous) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.FindStore(handle);
  CertObject* prev = previous == nullptr ? nullptr : objects.FindCert(previous);
  if (store == nullptr || store->handles == 0 || (previous != nullptr && prev == nullptr) ||
      (find_type != CERT_FIND_ANY && para == nullptr)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  if (find_type != CERT_FIND_ANY && find_type != CERT_FIND_SHA1_HASH &&
      find_type != CERT_FIND_PUBLIC_KEY && find_type != CERT_FIND_EXISTING) {
    if (prev != nullptr) objects.ReleaseCertLocked(prev);
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  // Sequence numbers start at 1, so 0 begins at the first entry. With entries 1, 2 and 3 and
  // `prev` at 2, upper_bound(2) resumes at 3. A `prev` that was detached or belongs to another
  // store restarts the walk from the beginning.
  const uint64_t after = prev != nullptr && prev->store == store ? prev->seq : 0;
  // A resync reloads the entries, so it runs only when a search starts, not between steps, where
  // `prev` could lose its place.
  if (prev == nullptr) AutoResync(objects, store);
  CertObject* found = nullptr;
  for (auto it = store->entries.upper_bound(after); it != store->entries.end(); ++it) {
    const bool match =
        find_type == CERT_FIND_EXISTING
            ? [&] {
                // `para` is a context handle here. An unknown one matches nothing, so the search
                // ends in CRYPT_E_NOT_FOUND.
                CertObject* other = objects.FindCert(static_cast<PCCERT_CONTEXT>(para));
                return other != nullptr && SameCertificate(*other, *it->second);
              }()
            : Matches(*it->second, find_type, para);
    if (match) {
      found = it->second;
      break;
    }
  }
  if (found != nullptr) objects.AddRefLocked(found);
  if (prev != nullptr) objects.ReleaseCertLocked(prev);
  if (found == nullptr) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return &found->ctx;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
  // The walk ends with null and CRYPT_E_NOT_FOUND, which here marks the normal end rather than a
  // failure.
  return CertFindCertificateInStore(store, 0, 0, CERT_FIND_ANY, nullptr, previous);
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  CertObject* cert = objects.FindCert(context);
  if (cert == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // Read before the removal, because detaching cuts the certificate's link to its store.
  StoreObject* store = cert->store;
  if (store != nullptr && store->read_only) {
    // The caller's reference is given up even when the deletion is refused, just as on success.
    objects.ReleaseCertLocked(cert);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  objects.AddRefLocked(cert);  // held across the removal so that the caller's free finds it
  Remove(objects, cert);
  // The first release undoes the hold taken above, the second gives up the caller's own reference;
  // `cert` may be gone after that.
  objects.ReleaseCertLocked(cert);
  objects.ReleaseCertLocked(cert);
  // If all handles were already closed, this certificate may have been the last thing keeping the
  // store alive.
  if (store != nullptr) objects.MaybeDestroyStoreLocked(store);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE handle, DWORD /*encoding*/, const BYTE* encoded,
                              DWORD length, DWORD /*disposition*/, const void** crl_context) {
  if (crl_context != nullptr) *crl_context = nullptr;
  if (encoded == nullptr || length == 0) {
    SetLastError(CRYPT_E_ASN1_EOD);
    return FALSE;
  }
  const unsigned char* p = encoded;
  // Decoding validates the input and finds its end: p is left just past the CRL, so the stored
  // copy leaves out trailing bytes. If 500 bytes are passed and the CRL takes 480, `der` holds
  // 480.
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(length));
  if (crl == nullptr) {
    SetLastError(platform::crypto::Asn1Error(encoded, length, 0x30));
    return FALSE;
  }
  X509_CRL_free(crl);
  const Bytes der(encoded, p);
  auto& objects = Objects::Get();
  std::lock_guard lock(objects.Lock());
  StoreObject* store = objects.FindStore(handle);
  if (store == nullptr || store->handles == 0) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  if (store->read_only) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A byte-identical CRL is not stored twice; adding it again simply succeeds.
  if (std::find(store->crls.begin(), store->crls.end(), der) == store->crls.end()) {
    if (store->backend && !store->backend->InsertCrl(der)) {
      SetLastError(CRYPT_E_FILE_ERROR);
      return FALSE;
    }
    store->crls.push_back(der);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertComparePublicKeyInfo(DWORD /*encoding*/, const CERT_PUBLIC_KEY_INFO* a,
                              const CERT_PUBLIC_KEY_INFO* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  return SameKey(*a, *b) ? TRUE : FALSE;
}
