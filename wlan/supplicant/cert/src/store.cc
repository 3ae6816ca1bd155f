// Store objects, the private memory stores of arrays and validations, certificate arrays and
// store enumerations.
#include <algorithm>
#include <cstring>

#include "wlan/supplicant/cert/src/classes.h"

namespace {

void ZeroOut(BYTE* buffer, DWORD length, DWORD* returned) {
  if (length > 0) std::memset(buffer, 0, length);
  *returned = 0;
}

}  // namespace

// ---- store objects ------------------------------------------------------------------------------

ybStoreObject* ybMakeStoreObject(HCERTSTORE handle, bool force_close, IUnknown* library) {
  ybStoreObject* store = nullptr;
  kglCreateInstance<CYbCertStore>(&store);
  store->library.Reset(library);
  store->store.handle = handle;
  store->store.force_close = force_close ? 1 : 0;
  return store;
}

PCCERT_CONTEXT AddEncodedCertToStore(CYbCertStore* store, const BYTE* der, DWORD length) {
  if (der == nullptr || store == nullptr) return nullptr;
  PCCERT_CONTEXT context = CertCreateCertificateContext(kEncodings, der, length);
  if (context == nullptr) return nullptr;
  if (!CertAddCertificateContextToStore(store->Handle(), context, CERT_STORE_ADD_ALWAYS, nullptr)) {
    CertFreeCertificateContext(context);
    return nullptr;
  }
  return context;
}

bool FindCertByHash(ybStoreObject* store, const BYTE* hash, DWORD length, CComObject<CYbCert>** cert) {
  *cert = nullptr;
  CRYPT_HASH_BLOB blob{length, const_cast<BYTE*>(hash)};
  PCCERT_CONTEXT found = CertFindCertificateInStore(store->Handle(), kEncodings, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  if (found == nullptr) return false;
  ybCapiCertContext holder;  // frees the context if the object cannot be made
  holder.handle = found;
  CComObject<CYbCert>* object = nullptr;
  kglCreateInstance<CYbCert>(&object);
  object->owner.Reset(store->Unknown());
  object->SetContext(found);
  holder.handle = nullptr;
  *cert = object;
  return true;
}

HRESULT CYbCertStore::get_StoreHandle(HCERTSTORE* handle) {
  if (handle == nullptr) return E_POINTER;
  *handle = store.handle;
  return S_OK;
}

template <class I>
HRESULT CYbCertStore::GetCertByHashAs(const BYTE* hash, DWORD length, I** cert) {
  return ybGuardedMethod(
      "YbCertStore", __LINE__,
      [&] {
        *cert = nullptr;
        CComObject<CYbCert>* found = nullptr;
        if (hash == nullptr || !FindCertByHash(static_cast<ybStoreObject*>(this), hash, length, &found)) return false;
        *cert = found;
        return true;
      },
      cert);
}

HRESULT CYbCertStore::GetCertByHash(const BYTE* hash, DWORD length, IYbCert** cert) {
  return GetCertByHashAs(hash, length, cert);
}
HRESULT CYbCertStore::GetCertByHash(const BYTE* hash, DWORD length, IYbCert_V1** cert) {
  return GetCertByHashAs(hash, length, cert);
}

HRESULT CYbCertStore::AddEncodedCert(const BYTE* der, DWORD length, DWORD encoding, VARIANT_BOOL* added) {
  return ybGuardedMethod(
      "YbCertStore", __LINE__,
      [&] {
        *added = VARIANT_FALSE;
        if (encoding != X509_ASN_ENCODING) return false;
        PCCERT_CONTEXT context = AddEncodedCertToStore(this, der, length);
        if (context == nullptr) return false;
        CertFreeCertificateContext(context);
        *added = VARIANT_TRUE;
        return true;
      },
      added);
}

template <class I>
HRESULT CYbCertStore::CreateEnumerationAs(I** array) {
  return ybGuardedMethod(
      "YbCertStore", __LINE__,
      [&] {
        *array = nullptr;
        CComObject<CYbCertStoreEnumeration>* enumeration = nullptr;
        kglCreateInstance<CYbCertStoreEnumeration>(&enumeration);
        enumeration->AttachStore(static_cast<ybStoreObject*>(this));
        *array = static_cast<I*>(enumeration);
        return true;
      },
      array);
}

HRESULT CYbCertStore::CreateEnumeration(IYbCertArray** array) { return CreateEnumerationAs(array); }
HRESULT CYbCertStore::CreateEnumeration(IYbCertArray_V1** array) { return CreateEnumerationAs(array); }

// ---- memory stores -----------------------------------------------------------------------------

ybCertMemoryStoreImpl::ybCertMemoryStoreImpl() {
  ybCapiStore local;
  local.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (local.handle == nullptr) return;
  ybStoreObject* object = ybMakeStoreObject(local.handle, true, nullptr);
  local.handle = nullptr;
  store.Reset(object);
  object->Release();
}

ybCertMemoryStoreImpl::~ybCertMemoryStoreImpl() {
  Clear();
  library.Reset(nullptr);
  contexts.Free();
}

bool ybCertMemoryStoreImpl::AddEncodedCert(const BYTE* der, DWORD length) {
  PCCERT_CONTEXT context = AddEncodedCertToStore(store.Get(), der, length);
  if (context == nullptr) return false;
  ybCapiCertContext holder;  // freed if the list cannot grow
  holder.handle = context;
  contexts.Reserve(contexts.size + 1);
  contexts.data[contexts.size++] = reinterpret_cast<uintptr_t>(context);
  holder.handle = nullptr;
  return true;
}

void ybCertMemoryStoreImpl::Clear() {
  for (uint32_t i = contexts.size; i > 0; --i) {
    if (Entry(i - 1) != nullptr) CertFreeCertificateContext(Entry(i - 1));
  }
  contexts.size = 0;
  store.Reset(nullptr);
}

// ---- arrays ------------------------------------------------------------------------------------

void CYbCertArray::CheckIndex(LONG index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= contexts.size) {
    kglRaise(kglRangeException("out-of-bounds access against YbCertArray"), __LINE__, "ybCertMemoryStoreImpl");
  }
}

bool CYbCertArray::MakeCertRef(LONG index, CComObject<CYbCertRef>** ref) {
  *ref = nullptr;
  CheckIndex(index);
  PCCERT_CONTEXT context = Entry(static_cast<uint32_t>(index));
  if (context == nullptr) return false;
  CComObject<CYbCertRef>* object = nullptr;
  kglCreateInstance<CYbCertRef>(&object);
  // The reference holds the array too, so that the borrowed context outlives the caller's
  // reference to the array.
  object->Borrow(context, store.Get() != nullptr ? store.Get()->Unknown() : nullptr,
                 static_cast<IYbCertArray*>(this));
  *ref = object;
  return true;
}

HRESULT CYbCertArray::get_NumCerts(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = contexts.size == 1 && Entry(0) == nullptr ? 0 : contexts.size;
  return S_OK;
}

HRESULT CYbCertArray::get_Cert(LONG index, IYbCert** cert) {
  return ybGuardedMethod(
      "YbCertArray", __LINE__,
      [&] {
        CComObject<CYbCertRef>* ref = nullptr;
        const bool made = MakeCertRef(index, &ref);
        *cert = ref;
        return made;
      },
      cert);
}

HRESULT CYbCertArray::get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) {
  return ybGuardedMethod(
      "YbCertArray", __LINE__,
      [&]() -> HRESULT {
        CComObject<CYbCertRef>* ref = nullptr;
        if (!MakeCertRef(index, &ref)) {
          ZeroOut(buffer, length, returned);
          return S_FALSE;
        }
        const HRESULT status = ref->get_Hash(buffer, length, returned);
        ref->Release();
        return status;
      },
      buffer, returned);
}

HRESULT CYbCertArray::GetCertAttachmentAt(LONG index, IUnknown** attachment) {
  return ybGuard("YbCertArray", __LINE__, [&]() -> HRESULT {
    if (library.Get() == nullptr) return S_FALSE;
    CheckIndex(index);
    ybCertLibImpl::GetCertAttachment(StoreHandle(), Entry(static_cast<uint32_t>(index)), attachment);
    return S_OK;
  });
}

// ---- store enumeration -------------------------------------------------------------------------

namespace {

using Entry = ybCertHashList::Entry;

int32_t HeightOf(const std::unique_ptr<Entry>& e) { return e ? e->height : 0; }
void Update(Entry& e) { e.height = 1 + std::max(HeightOf(e.left), HeightOf(e.right)); }

std::unique_ptr<Entry> RotateLeft(std::unique_ptr<Entry> x) {
  std::unique_ptr<Entry> y = std::move(x->right);
  x->right = std::move(y->left);
  y->left_count += x->left_count + 1;
  Update(*x);
  y->left = std::move(x);
  Update(*y);
  return y;
}

std::unique_ptr<Entry> RotateRight(std::unique_ptr<Entry> x) {
  std::unique_ptr<Entry> y = std::move(x->left);
  x->left = std::move(y->right);
  x->left_count -= y->left_count + 1;
  Update(*x);
  y->right = std::move(x);
  Update(*y);
  return y;
}

std::unique_ptr<Entry> Rebalance(std::unique_ptr<Entry> e) {
  Update(*e);
  const int32_t balance = HeightOf(e->right) - HeightOf(e->left);
  if (balance > 1) {
    if (HeightOf(e->right->right) < HeightOf(e->right->left)) e->right = RotateRight(std::move(e->right));
    return RotateLeft(std::move(e));
  }
  if (balance < -1) {
    if (HeightOf(e->left->left) < HeightOf(e->left->right)) e->left = RotateLeft(std::move(e->left));
    return RotateRight(std::move(e));
  }
  return e;
}

// Appends at the end: the new entry goes to the far right, and every entry on the way is
// rebalanced.
std::unique_ptr<Entry> AppendAt(std::unique_ptr<Entry> at, std::unique_ptr<Entry> entry) {
  if (!at) return entry;
  at->right = AppendAt(std::move(at->right), std::move(entry));
  return Rebalance(std::move(at));
}

// Unlinks the tree iteratively, so that even a degenerate tree cannot exhaust the stack.
void Dismantle(std::unique_ptr<Entry> root) {
  std::vector<std::unique_ptr<Entry>> pending;
  if (root) pending.push_back(std::move(root));
  while (!pending.empty()) {
    std::unique_ptr<Entry> e = std::move(pending.back());
    pending.pop_back();
    if (e->left) pending.push_back(std::move(e->left));
    if (e->right) pending.push_back(std::move(e->right));
  }
}

}  // namespace

void ybCertHashList::Append(std::unique_ptr<Entry> entry) {
  root_ = AppendAt(std::move(root_), std::move(entry));
  ++count_;
}

const ybCertHashList::Entry* ybCertHashList::At(uint32_t index) const {
  if (index >= count_) return nullptr;
  const Entry* e = root_.get();
  while (e != nullptr && index != e->left_count) {
    if (index < e->left_count) {
      e = e->left.get();
    } else {
      index -= e->left_count + 1;
      e = e->right.get();
    }
  }
  return e;
}

void ybCertHashList::Clear() {
  Dismantle(std::move(root_));
  count_ = 0;
}

bool CYbCertStoreEnumeration::AttachStore(ybStoreObject* attached) {
  if (attached == nullptr) return false;
  store.Reset(attached);
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(attached->Handle(), nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(attached->Handle(), c)) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, nullptr, &size) || size == 0) continue;
    auto entry = std::make_unique<Entry>();
    entry->hash.Reserve(size);
    if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, entry->hash.data.get(), &size)) continue;
    entry->hash.size = size;
    hashes.Append(std::move(entry));
  }
  return true;
}

bool CYbCertStoreEnumeration::Find(LONG index, CComObject<CYbCert>** cert) {
  *cert = nullptr;
  if (store.Get() == nullptr || index < 0 || static_cast<uint32_t>(index) >= hashes.Count()) return false;
  const Entry* entry = hashes.At(static_cast<uint32_t>(index));
  if (entry == nullptr) {
    kglRaise(kglRangeException("attempt to get reference of NULL object"), __LINE__, "ybCertArrayImpl");
  }
  return FindCertByHash(store.Get(), entry->hash.data.get(), entry->hash.size, cert);
}

HRESULT CYbCertStoreEnumeration::get_NumCerts(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = hashes.Count();
  return S_OK;
}

template <class I>
HRESULT CYbCertStoreEnumeration::get_CertAs(LONG index, I** cert) {
  return ybGuardedMethod(
      "YbCertStoreEnumeration", __LINE__,
      [&] {
        CComObject<CYbCert>* found = nullptr;
        const bool ok = Find(index, &found);
        *cert = found;
        return ok;
      },
      cert);
}

HRESULT CYbCertStoreEnumeration::get_Cert(LONG index, IYbCert** cert) { return get_CertAs(index, cert); }
HRESULT CYbCertStoreEnumeration::get_Cert(LONG index, IYbCert_V1** cert) { return get_CertAs(index, cert); }

HRESULT CYbCertStoreEnumeration::get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) {
  return ybGuardedMethod(
      "YbCertStoreEnumeration", __LINE__,
      [&] {
        if (index < 0 || static_cast<uint32_t>(index) >= hashes.Count()) {
          ZeroOut(buffer, length, returned);
          return false;
        }
        const Entry* entry = hashes.At(static_cast<uint32_t>(index));
        *returned = entry->hash.size;
        if (entry->hash.size != 0 && entry->hash.size <= length) {
          std::memcpy(buffer, entry->hash.data.get(), entry->hash.size);
        }
        return true;
      },
      buffer, returned);
}

HRESULT CYbCertStoreEnumeration::get_Parent(IUnknown** parent) {
  return ybGetOwner(store.Get() != nullptr ? store.Get()->Unknown() : nullptr, parent);
}
