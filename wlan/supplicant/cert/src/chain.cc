// Chains, chain validations and the chain engine.
#include <cstring>

#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/kgl/string.h"
#include "wlan/supplicant/kgl/time.h"

namespace {

// CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL keeps the search for issuers off the network: a certificate
// named by a URL is found if it is already in the cache. BuildChain adds the revocation flag to
// this set when the validation asks for it.
constexpr DWORD kChainFlags = CERT_CHAIN_CACHE_END_CERT | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_TIMESTAMP_TIME;
// The error bits that MapTrustStatus hands to callers unchanged. CERT_TRUST_IS_NOT_TIME_VALID is
// not among them, so get_Trust and get_ElementTrust add time validity themselves.
constexpr DWORD kPassThrough = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x10000 | 0x40000 | 0x80000;

// The order matters: BuildChain passes the first entry for client usage and the three from index 1
// on for server usage. The casts are needed because the usage structure takes an array of
// non-const strings.
LPSTR kUsageTable[] = {const_cast<LPSTR>("1.3.6.1.5.5.7.3.2"), const_cast<LPSTR>("1.3.6.1.5.5.7.3.1"),
                       const_cast<LPSTR>("1.3.6.1.4.1.311.10.3.3"), const_cast<LPSTR>("2.16.840.1.113730.4.1")};

// Adds a copy of every certificate of `from` to `to`.
void CopyCertificates(HCERTSTORE from, HCERTSTORE to) {
  if (from == nullptr) return;
  // The enumeration frees the context passed in as the previous one, so the loop must not free `c`
  // itself. Leaving the loop early would leak the current context.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(from, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(from, c)) {
    // CERT_STORE_ADD_ALWAYS accepts a certificate that is already present, so one that occurs in
    // several source stores ends up in `to` more than once.
    CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_ALWAYS, nullptr);
  }
}

// Compares by SHA-1 hash rather than by context pointer, because the same certificate has
// different contexts in different stores. A certificate whose hash cannot be read counts as
// absent.
bool InStore(HCERTSTORE store, PCCERT_CONTEXT cert) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return false;
  CRYPT_HASH_BLOB blob{size, hash};
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncodings, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  if (found == nullptr) return false;
  // The find call returns a counted context, and just its existence matters here.
  CertFreeCertificateContext(found);
  return true;
}

}  // namespace

// ---- chain -------------------------------------------------------------------------------------

void ybCertChainImpl::AttachChainContext(PCCERT_CHAIN_CONTEXT chain) {
  // Takes ownership of `chain` and frees the context held before. `simple` points into that
  // context, so the two must change together.
  Reset();
  handle = chain;
  // The first simple chain is the one used. A context without any leaves `simple` null, which the
  // other methods treat as an empty chain.
  simple = chain != nullptr && chain->cChain >= 1 ? chain->rgpChain[0] : nullptr;
}

// The returned context is borrowed from the chain context and must not be freed by the caller. An
// empty chain or a bad index raises, while a missing element gives null, so callers need to handle
// both.
PCCERT_CONTEXT ybCertChainImpl::GetElementCertContext(LONG index) const {
  if (simple == nullptr) {
    kglRaise(kglTargetDoesNotExistException("attempt to retrieve cert from empty chain"), __LINE__, "ybCertChainImpl");
  }
  // The sign is tested first because a negative index cast to DWORD would become a large positive
  // number.
  if (index < 0 || static_cast<DWORD>(index) >= simple->cElement) {
    kglRaise(kglRangeException("attempt to navigate beyond end of cert chain"), __LINE__, "ybCertChainImpl");
  }
  const CERT_CHAIN_ELEMENT* element = simple->rgpElement[index];
  return element != nullptr ? element->pCertContext : nullptr;
}

CComObject<CYbCertChainValidation>* ybCertChainImpl::GetValidation() const {
  if (validation.Get() == nullptr) {
    kglRaise(kglSequenceException("must SetFactoryDirect before accessing CertChainValidation from CertChain"),
             __LINE__, "ybCertChainImpl");
  }
  return validation.Get();
}

// Reduces a status to the bits of kPassThrough without letting an error turn into success. For
// example, 0x104 gives 0x4 because 0x100 is outside the mask, but 0x100 alone gives
// CERT_TRUST_IS_NOT_SIGNATURE_VALID instead of 0.
DWORD ybCertChainImpl::MapTrustStatus(DWORD status) {
  if (status == 0) return 0;
  const DWORD passed = status & kPassThrough;
  return passed != 0 ? passed : CERT_TRUST_IS_NOT_SIGNATURE_VALID;
}

// Tells an expired certificate (1) from one that is not valid yet (kybTrustNotYetValid), which the
// single time bit of the chain status cannot do. The dates are compared with `time`, the moment
// BuildChain built the chain, not with the moment of the call.
DWORD ybCertChainImpl::CheckTimeValidity() const {
  DWORD result = 0;
  for (DWORD i = 0; simple != nullptr && i < simple->cElement; ++i) {
    const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
    if (element == nullptr || element->pCertContext == nullptr) continue;
    const LONG answer = CertVerifyTimeValidity(&time, element->pCertContext->pCertInfo);
    // An expired certificate ends the search at once, so it outweighs a not yet valid one found
    // earlier. A not yet valid one is just remembered, since a later element may still be expired.
    if (answer > 0) return 1;
    if (answer < 0) result = kybTrustNotYetValid;
  }
  return result;
}

// Wraps a borrowed element context in a new reference object. The element is looked up before the
// validation, so an empty chain or a bad index is what gets raised first. False means that the
// element has no context.
bool CYbCertChain::MakeCertRef(LONG index, CComObject<CYbCertRef>** ref) {
  *ref = nullptr;
  PCCERT_CONTEXT context = GetElementCertContext(index);
  if (context == nullptr) return false;
  ybStoreObject* store = GetValidation()->store.Get();
  CComObject<CYbCertRef>* object = nullptr;
  kglCreateInstance<CYbCertRef>(&object);
  // The reference holds the chain, whose chain context owns the borrowed context.
  object->Borrow(context, store != nullptr ? store->Unknown() : nullptr, static_cast<IYbCertChain*>(this));
  *ref = object;
  return true;
}

HRESULT CYbCertChain::get_NumCerts(DWORD* count) {
  // A chain without a simple chain reports zero certificates rather than an error, unlike the
  // indexed getters, which raise for it.
  if (count == nullptr) return E_POINTER;
  *count = simple != nullptr ? simple->cElement : 0;
  return S_OK;
}

template <class I>
HRESULT CYbCertChain::get_CertAs(LONG index, I** cert) {
  return ybGuardedMethod(
      "YbCertChain", __LINE__,
      [&] {
        CComObject<CYbCertRef>* ref = nullptr;
        const bool made = MakeCertRef(index, &ref);
        *cert = ref;
        return made;
      },
      cert);
}

HRESULT CYbCertChain::get_Cert(LONG index, IYbCert** cert) { return get_CertAs(index, cert); }
HRESULT CYbCertChain::get_Cert(LONG index, IYbCert_V1** cert) { return get_CertAs(index, cert); }

HRESULT CYbCertChain::get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) {
  return ybGuardedMethod(
      "YbCertChain", __LINE__,
      [&] {
        PCCERT_CONTEXT context = GetElementCertContext(index);
        // Shared exit for an unreadable hash: the caller gets a zeroed buffer and a length of 0,
        // never stale bytes.
        auto fail = [&] {
          if (length > 0) std::memset(buffer, 0, length);
          *returned = 0;
          return false;
        };
        if (context == nullptr) return fail();
        DWORD size = 0;
        // The first call asks for the size alone; the second, below, fetches the bytes into a
        // buffer of that size.
        if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, nullptr, &size)) return fail();
        kglByteBuffer hash;
        if (size != 0) {
          hash.Reserve(size);
          if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash.data.get(), &size)) return fail();
        }
        *returned = size;
        // A buffer that is too short is left untouched and the call still succeeds, with the
        // needed size in `returned`. With a 20-byte hash and a length of 16, the caller sees 20
        // and no copied bytes.
        if (size != 0 && size <= length) std::memcpy(buffer, hash.data.get(), size);
        return true;
      },
      buffer, returned);
}

HRESULT CYbCertChain::get_Parent(IUnknown** parent) {
  return ybGuardedMethod(
      "YbCertChain", __LINE__,
      [&] {
        CComObject<CYbCertChainValidation>* v = validation.Get();
        *parent = v != nullptr ? v->Unknown() : nullptr;
        // The caller receives its own reference and has to release it.
        if (*parent != nullptr) (*parent)->AddRef();
        return true;
      },
      parent);
}

// Reports the trust of the whole chain, 0 meaning no error. Having no chain context gives S_FALSE
// with an unknown revocation status, while a context without a simple chain gives S_OK with an
// untrusted root.
HRESULT CYbCertChain::get_Trust(DWORD* trust) {
  if (trust == nullptr) return E_POINTER;
  if (handle == nullptr) {
    *trust = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    return S_FALSE;
  }
  if (simple == nullptr) {
    *trust = CERT_TRUST_IS_UNTRUSTED_ROOT;
    return S_OK;
  }
  // The root correction applies to the chain as a whole. If the untrusted root bit was the sole
  // error and BuildChain found the top in the configured root store, the status becomes 0 here and
  // the chain counts as trusted.
  const DWORD status = Adjusted(simple->TrustStatus.dwErrorStatus, true);
  DWORD value = 0;
  if (status != 0) {
    value = MapTrustStatus(status);
    // Goes back to the certificates' dates, so that the result says which kind of time error
    // occurred.
    if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) value |= CheckTimeValidity();
  }
  *trust = value;
  return S_OK;
}

HRESULT CYbCertChain::get_ElementTrust(LONG index, DWORD* trust) {
  if (trust == nullptr) return E_POINTER;
  if (index < 0 || simple == nullptr || static_cast<DWORD>(index) >= simple->cElement ||
      simple->rgpElement[index] == nullptr) {
    *trust = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    return S_FALSE;
  }
  // The root correction concerns just the last element: in a chain of three, index 2 is corrected,
  // while 0 and 1 keep the status of the chain engine.
  const DWORD status =
      Adjusted(simple->rgpElement[index]->TrustStatus.dwErrorStatus, static_cast<DWORD>(index) + 1 == simple->cElement);
  *trust = MapTrustStatus(status) | (status & CERT_TRUST_IS_NOT_TIME_VALID);
  return S_OK;
}

HRESULT CYbCertChain::GetCertAttachmentAt(LONG index, IUnknown** attachment) {
  return ybGuard("YbCertChain", __LINE__, [&]() -> HRESULT {
    CComObject<CYbCertChainValidation>* v = validation.Get();
    // Without a validation there is no store to search. This is answered with S_FALSE, where
    // GetValidation would raise.
    if (v == nullptr) return S_FALSE;
    PCCERT_CONTEXT context = GetElementCertContext(index);
    ybCertLibImpl::GetCertAttachment(v->StoreHandle(), context, attachment);
    return S_OK;
  });
}

// ---- validation --------------------------------------------------------------------------------

ybCertChainValidationImpl::ybCertChainValidationImpl() {
  // Slot 0 is reserved for the end certificate and starts as null, so Entry(0) can be read before
  // SetEndCert has been called.
  contexts.Resize(1, 0);
  para.cbSize = CERT_CHAIN_PARA_SIZE;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
}

// The new certificate is decoded and stored before the old one is freed, so a failure leaves the
// previous end certificate in place. After a replacement, the copy of the old one remains in the
// store as a possible issuer.
bool ybCertChainValidationImpl::SetEndCert(const BYTE* der, DWORD length) {
  PCCERT_CONTEXT context = AddEncodedCertToStore(store.Get(), der, length);
  if (context == nullptr) return false;
  if (Entry(0) != nullptr) CertFreeCertificateContext(Entry(0));
  // The array takes over the context that AddEncodedCertToStore gave to the caller, so it is not
  // freed here.
  contexts.data[0] = reinterpret_cast<uintptr_t>(context);
  end_cert = 1;
  return true;
}

// Builds a chain from the end certificate at the current time and returns it as a new object tied
// to this validation. SetEndCert must have succeeded before; otherwise the result is false. The
// engine supplies the chain engine handle and the configured stores, which are read on each call,
// so stores set after this validation was made still take effect.
bool ybCertChainValidationImpl::BuildChain(DWORD usage, CComObject<CYbCertChain>** chain) {
  *chain = nullptr;
  if (end_cert == 0) return false;
  FILETIME now{};
  kglGetSystemFileTime(&now);
  // `para` is a member and keeps its values between calls, so the usage list of an earlier call
  // has to be cleared first.
  para.RequestedUsage.Usage.cUsageIdentifier = 0;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = nullptr;
  if (usage == kybUsageServer) {
    // One of the three server usages is enough. With USAGE_MATCH_TYPE_AND, a certificate would
    // need all of them.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 3;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = kUsageTable + 1;
  } else if (usage == kybUsageClient) {
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = kUsageTable;
  }
  const DWORD flags = check_revocation != 0 ? kChainFlags | CERT_CHAIN_REVOCATION_CHECK_CHAIN : kChainFlags;
  CComObject<CYbCertChainEngine>* owner = engine.Get();
  if (owner == nullptr) {
    kglRaise(kglSequenceException("must SetFactoryDirect before accessing CertChainEngine from CertChainValidation"),
             __LINE__, "ybCertChainValidationImpl");
  }

  // The engine's configured stores take part: their certificates are offered as issuers beside the
  // peer's, and a configured root store decides which self-signed tops are trusted.
  ybStoreObject* roots = owner->RootStore();
  ybStoreObject* intermediates = owner->IntermediateStore();
  ybCapiStore offered;
  offered.force_close = 1;
  // Without configured stores, the validation's own store is passed directly and nothing is
  // copied.
  HCERTSTORE additional = StoreHandle();
  if (roots != nullptr || intermediates != nullptr) {
    offered.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (offered.handle == nullptr) return false;
    // The certificates are merged into a temporary store, so the configured ones do not end up in
    // the validation's own store.
    CopyCertificates(StoreHandle(), offered.handle);
    CopyCertificates(intermediates != nullptr ? intermediates->Handle() : nullptr, offered.handle);
    // Offering the roots as issuers lets the chain reach a configured root that the peer did not
    // send. It does not make that root trusted; the check after building decides that.
    CopyCertificates(roots != nullptr ? roots->Handle() : nullptr, offered.handle);
    additional = offered.handle;
  }

  // Owns the chain context until the chain object takes it over, so it is freed if creating that
  // object raises.
  ybCapiChainContext built;
  if (!CertGetCertificateChain(owner->EngineHandle(), Entry(0), &now, additional, &para, flags, nullptr,
                               &built.handle)) {
    return false;
  }
  CComObject<CYbCertChain>* made = nullptr;
  kglCreateInstance<CYbCertChain>(&made);
  made->validation.Reset(static_cast<CComObject<CYbCertChainValidation>*>(this));
  made->AttachChainContext(built.handle);
  // The chain object owns the context now; without this line it would be freed twice.
  built.handle = nullptr;
  // CheckTimeValidity must judge the dates at the same moment as the chain engine did.
  made->time = now;
  // Configured roots replace the chain engine's verdict on the root. Without a root store, both
  // correction masks stay 0 and the engine's verdict stands.
  if (roots != nullptr && made->simple != nullptr && made->simple->cElement > 0) {
    const CERT_CHAIN_ELEMENT* top = made->simple->rgpElement[made->simple->cElement - 1];
    // Being in the root store is not enough: the top must also be self-signed, so an intermediate
    // placed there does not anchor a chain.
    const bool anchored = top != nullptr && top->pCertContext != nullptr &&
                          (top->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0 &&
                          InStore(roots->Handle(), top->pCertContext);
    // The correction works both ways. A status of CERT_TRUST_IS_UNTRUSTED_ROOT becomes 0 for a
    // configured root, and a status of 0 becomes CERT_TRUST_IS_UNTRUSTED_ROOT for a root that the
    // system trusts but the configured store lacks.
    if (anchored) {
      made->root_clear = CERT_TRUST_IS_UNTRUSTED_ROOT;
    } else {
      made->root_set = CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
  }
  *chain = made;
  return true;
}

HRESULT CYbCertChainValidation::SetEndCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) {
  return ybGuardedMethod(
      "YbCertChainValidation", __LINE__,
      [&] {
        // The qualification is needed because the three-argument method of this class hides the
        // two-argument one of the base.
        const bool ok = ybCertChainValidationImpl::SetEndCert(der, length);
        *taken = ok ? VARIANT_TRUE : VARIANT_FALSE;
        return ok;
      },
      taken);
}

HRESULT CYbCertChainValidation::AddCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) {
  return ybGuardedMethod(
      "YbCertChainValidation", __LINE__,
      [&] {
        const bool ok = AddEncodedCert(der, length);
        *taken = ok ? VARIANT_TRUE : VARIANT_FALSE;
        return ok;
      },
      taken);
}

template <class I>
HRESULT CYbCertChainValidation::Create(DWORD usage, I** out) {
  return ybGuardedMethod(
      "YbCertChainValidation", __LINE__,
      [&] {
        CComObject<CYbCertChain>* chain = nullptr;
        const bool built = BuildChain(usage, &chain);
        *out = built ? static_cast<I*>(chain) : nullptr;
        return built;
      },
      out);
}

HRESULT CYbCertChainValidation::CreateChain(DWORD usage, IYbCertChain** chain) { return Create(usage, chain); }
HRESULT CYbCertChainValidation::CreateChain(DWORD usage, IYbCertChain_V1** chain) { return Create(usage, chain); }

HRESULT CYbCertChainValidation::get_ChainEngine(IUnknown** out) {
  return ybGuardedMethod(
      "YbCertChainValidation", __LINE__,
      [&] {
        // The engine object has several IUnknown bases, so the conversion must name the interface
        // to go through.
        CComObject<CYbCertChainEngine>* e = engine.Get();
        *out = e != nullptr ? static_cast<IYbCertChainEngine*>(e) : nullptr;
        if (*out != nullptr) (*out)->AddRef();
        return true;
      },
      out);
}

// ---- engine ------------------------------------------------------------------------------------

CYbCertChainEngine::~CYbCertChainEngine() {
  // The stores are released before the library, so the library reference outlives them.
  intermediate_store_.Reset(nullptr);
  root_store_.Reset(nullptr);
  library.Reset(nullptr);
}

// Selects one of the two predefined engines. An unknown or null name returns false and changes
// nothing, so a later EnsureEngine would still choose the current user.
bool CYbCertChainEngine::SetLocation(const OLECHAR* name) {
  if (name == nullptr) return false;
  if (kglStringUtility::Compare(name, kybLocalMachine) == 0) {
    handle = HCCE_LOCAL_MACHINE;
    ready_ = 1;
    held = 1;
    return true;
  }
  if (kglStringUtility::Compare(name, kybCurrentUser) == 0) {
    handle = HCCE_CURRENT_USER;
    held = 1;
    ready_ = 1;
    return true;
  }
  return false;
}

// Defaults to the current user's engine if SetLocation has not chosen one. The `ready_` flag is
// needed because HCCE_CURRENT_USER is itself a null handle, so the handle cannot show whether a
// choice was made.
bool CYbCertChainEngine::EnsureEngine() {
  if (ready_ != 0) return true;
  kglCriticalSectionLock lock(engine_lock_);
  // Tested again under the lock, since another thread may have finished between the first test and
  // the lock. `ready_` is set last, so a thread that sees it without the lock also sees the
  // handle.
  if (ready_ == 0) {
    handle = HCCE_CURRENT_USER;
    held = 1;
    ready_ = 1;
  }
  return true;
}

bool CYbCertChainEngine::MakeValidation(CComObject<CYbCertChainValidation>** validation) {
  *validation = nullptr;
  if (!EnsureEngine()) return false;
  CComObject<CYbCertChainValidation>* made = nullptr;
  kglCreateInstance<CYbCertChainValidation>(&made);
  // The validation holds a counted reference to this engine, which BuildChain needs for its handle
  // and stores.
  made->engine.Reset(static_cast<CComObject<CYbCertChainEngine>*>(this));
  {
    kglCriticalSectionLock lock(object_lock_);
    // The setting is copied at creation, so a later SetCheckRevocation does not reach validations
    // that already exist.
    if (check_revocation_ != 0) made->check_revocation = 1;
  }
  *validation = made;
  return true;
}

template <class I>
HRESULT CYbCertChainEngine::CreateValidationAs(I** validation) {
  return ybGuardedMethod(
      "YbCertChainEngine", __LINE__,
      [&] {
        CComObject<CYbCertChainValidation>* made = nullptr;
        const bool ok = MakeValidation(&made);
        *validation = made;
        return ok;
      },
      validation);
}

HRESULT CYbCertChainEngine::CreateValidation(IYbCertChainValidation** validation) {
  return CreateValidationAs(validation);
}
HRESULT CYbCertChainEngine::CreateValidation(IYbCertChainValidation_V1** validation) {
  return CreateValidationAs(validation);
}

HRESULT CYbCertChainEngine::SetStore(IYbCertStore* store, ybCreatorRef<ybStoreObject>& held_store,
                                     const char* message, bool root) {
  return ybGuard("YbCertChainEngine", __LINE__, [&]() -> HRESULT {
    // The old store is released first, so passing null simply clears the setting.
    held_store.Reset(nullptr);
    if (store == nullptr) return S_OK;
    // Only store objects of this library are given here (QueryInterface is not available).
    auto* object = static_cast<ybStoreObject*>(store);
    held_store.Reset(object);
    HCERTSTORE store_handle = nullptr;
    const HRESULT status = static_cast<IYbCert_MStorePrivate*>(object)->get_StoreHandle(&store_handle);
    if (status < 0) kglRaise<kglRunTimeException>(message, status, __LINE__, "ybCertChainEngineImpl");
    if (status != S_OK) return S_FALSE;
    // Auto-resync makes an open root store pick up later changes to the underlying system store,
    // so added or removed roots count without reopening it.
    if (root) CertControlStore(store_handle, 0, CERT_STORE_CTRL_AUTO_RESYNC, nullptr);
    return S_OK;
  });
}

HRESULT CYbCertChainEngine::SetRootStore(IYbCertStore* store) {
  return SetStore(store, root_store_, "failed to use private interface to retrieve a cert store handle for the root store",
                  true);
}

HRESULT CYbCertChainEngine::SetIntermediateStore(IYbCertStore* store) {
  return SetStore(store, intermediate_store_,
                  "failed to use private interface to retrieve a cert store handle for the intermediate store", false);
}

HRESULT CYbCertChainEngine::put_IntermediateStore(IYbCertStore_V1* store) {
  // The two interface versions are unrelated bases of the store object, so the cast has to go down
  // to the object and up again.
  return SetIntermediateStore(store != nullptr ? static_cast<IYbCertStore*>(static_cast<ybStoreObject*>(store))
                                               : nullptr);
}

HRESULT CYbCertChainEngine::get_RootStore(IYbCertStore** store) {
  return ybGuardedMethod(
      "YbCertChainEngine", __LINE__,
      [&] {
        *store = root_store_.Get();
        if (*store != nullptr) (*store)->AddRef();
        return true;
      },
      store);
}

HRESULT CYbCertChainEngine::get_IntermediateStore(IYbCertStore** store) {
  return ybGuardedMethod(
      "YbCertChainEngine", __LINE__,
      [&] {
        *store = intermediate_store_.Get();
        if (*store != nullptr) (*store)->AddRef();
        return true;
      },
      store);
}

// The root store cannot be read through the first interface version; a null pointer is still
// reported ahead of that.
HRESULT CYbCertChainEngine::get_RootStore(IYbCertStore_V1** store) { return store == nullptr ? E_POINTER : E_NOTIMPL; }

HRESULT CYbCertChainEngine::get_IntermediateStore(IYbCertStore_V1** store) {
  return store == nullptr ? E_POINTER : E_NOTIMPL;
}

HRESULT CYbCertChainEngine::get_Library(IUnknown** out) {
  return ybGuardedMethod(
      "YbCertChainEngine", __LINE__, [&] { return ybGetOwner(library.Get(), out) == S_OK; }, out);
}

HRESULT CYbCertChainEngine::SetCheckRevocation(VARIANT_BOOL check) {
  kglCriticalSectionLock lock(object_lock_);
  // Just VARIANT_TRUE, which is -1, turns checking on; another nonzero value such as 1 turns it
  // off. The lock is the one MakeValidation reads the flag under.
  check_revocation_ = check == VARIANT_TRUE ? 1 : 0;
  return S_OK;
}
