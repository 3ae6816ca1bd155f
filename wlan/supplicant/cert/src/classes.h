// The classes of the certificate library. Every object is a CComObject<T> made by
// kglCreateInstance; its thin interface methods run in the guard (object_model.h) and call the
// Do functions of an implementation base. References between objects are counted: a child keeps
// the object that made it alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"
#include "wlan/supplicant/cert/interfaces.h"
#include "wlan/supplicant/cert/object_model.h"
#include "wlan/supplicant/kgl/buffer.h"
#include "wlan/supplicant/kgl/com.h"
#include "wlan/supplicant/kgl/lock.h"

// The encodings every certificate and message of the library is read and found in.
inline constexpr DWORD kEncodings = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// ---- handle holders ---------------------------------------------------------------------------

struct ybCertContextRelease {
  static void Free(PCCERT_CONTEXT context) { CertFreeCertificateContext(context); }
};
struct ybChainContextRelease {
  static void Free(PCCERT_CHAIN_CONTEXT chain) { CertFreeCertificateChain(chain); }
};
struct ybHashRelease {
  static void Free(HCRYPTHASH hash) { CryptDestroyHash(hash); }
};
struct ybKeyRelease {
  static void Free(HCRYPTKEY key) { CryptDestroyKey(key); }
};
struct ybProviderRelease {
  static void Free(HCRYPTPROV provider, DWORD flags) { CryptReleaseContext(provider, flags); }
};
struct ybStoreRelease {
  static void Free(HCERTSTORE store, DWORD flags) { CertCloseStore(store, flags); }
};

using ybCapiCertContext = ybCapiHandle<PCCERT_CONTEXT, ybCertContextRelease>;
using ybCapiChainContext = ybCapiHandle<PCCERT_CHAIN_CONTEXT, ybChainContextRelease>;
using ybCapiHashHandle = ybCapiHandle<HCRYPTHASH, ybHashRelease>;
using ybCapiKeyHandle = ybCapiHandle<HCRYPTKEY, ybKeyRelease>;
using ybCapiProvider = ybCapiProviderHandle<HCRYPTPROV, ybProviderRelease>;
using ybCapiStore = ybCapiStoreHandle<HCERTSTORE, ybStoreRelease>;

// One of the two predefined chain engines; nothing to free.
class ybCapiChainEngineHandle {
 public:
  virtual ~ybCapiChainEngineHandle() {
    handle = nullptr;
    held = 0;
  }
  HCERTCHAINENGINE handle = nullptr;
  uint8_t held = 0;
};

class CYbCert;
class CYbCertRef;
class CYbCertStore;
class CYbCertArray;
class CYbCertStoreEnumeration;
class CYbCertChain;
class CYbCertChainValidation;
class CYbCertChainEngine;
class CYbCertName;
class CYbCertLib;

// ---- decoded names -----------------------------------------------------------------------------

// One DER UTF8String (tag 0x0C, short or minimal long-form length of 1 to 4 bytes, content
// within the bytes) as UTF-16; false for anything else or an illegal sequence.
bool ybDecodeUtf8String(const BYTE* bytes, DWORD length, kglWideBuffer& out);

// A decoded X.500 name whose UTF8String values were turned into UTF-16 (value type 12); the
// converted texts live as long as the decoded information.
class ybDecodedName {
 public:
  ybDecodedName() = default;
  ~ybDecodedName() { Free(); }
  ybDecodedName(const ybDecodedName&) = delete;
  ybDecodedName& operator=(const ybDecodedName&) = delete;

  bool Decode(const BYTE* bytes, DWORD length);
  void Free();
  const CERT_NAME_INFO* Info() const { return info_; }

 private:
  CERT_NAME_INFO* info_ = nullptr;
  std::vector<std::unique_ptr<kglWideBuffer>> buffers_;
};

// ---- certificates ------------------------------------------------------------------------------

inline constexpr DWORD kybFieldCount = 20;  // ids 0 to 19
inline constexpr char16_t kybEkuUsageAll[] = u"YBRELON_EKU_USAGE_ALL";

class ybCertImpl : public IUnknown, public ybCapiCertContext {
 public:
  bool DoGetHash(BYTE* buffer, DWORD length, DWORD* returned);
  bool DoGetKeyUsage(DWORD* value);
  bool DoCheckUsage(DWORD usage);
  bool DoHasPrivateKey();
  bool DoGetDer(kglByteBuffer& der);
  bool DoExportCert(DWORD format, DWORD flags, const OLECHAR* password, BYTE* buffer, DWORD length,
                    DWORD* returned);
  bool DoExportCertChain(DWORD format, DWORD* returned);
  bool DoApplyTransform(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                        DWORD output_length, DWORD* returned);
  bool DoGetSubjectName(BYTE* buffer, DWORD length, DWORD* returned);
  bool DoGetFriendlyName(BSTR* name);
  bool DoGetField(DWORD field, BSTR* text);

  // An owned context: a context held before is freed first.
  void SetContext(PCCERT_CONTEXT context) {
    Reset();
    handle = context;
  }

  ybCreatorRef<IUnknown> owner;

 protected:
  ~ybCertImpl() = default;

 private:
  bool RsaSign(const BYTE* input, DWORD input_length, BYTE* output, DWORD output_length, DWORD* returned);
  bool DsaSign(const BYTE* input, DWORD input_length, BYTE* output, DWORD output_length, DWORD* returned);
  bool RsaDecrypt(const BYTE* input, DWORD input_length, BYTE* output, DWORD output_length, DWORD* returned);
};

// The methods of both certificate classes. A certificate owns its context; a reference borrows
// its container's (and differs in get_FieldAsLong and get_FieldBinary).
class ybCertMethods : public CComObjectRootEx<CComMultiThreadModel>,
                      public IYbCert,
                      public IYbCert_V1,
                      public ybCertImpl {
 public:
  HRESULT get_Hash(BYTE* buffer, DWORD length, DWORD* returned) override;
  HRESULT CheckUsage(DWORD usage, VARIANT_BOOL* ok) override;
  HRESULT ExportCert(DWORD format, DWORD flags, const OLECHAR* password, BYTE* buffer, DWORD length,
                     DWORD* returned) override;
  HRESULT ExportCertChain(DWORD format, DWORD unused1, DWORD unused2, BYTE* buffer, DWORD length,
                          DWORD* returned) override;
  HRESULT ApplyTransform(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                         DWORD output_length, DWORD* returned, VARIANT_BOOL* done) override;
  HRESULT ApplyTransformEx(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                           DWORD output_length, DWORD extra, DWORD* returned, VARIANT_BOOL* done) override;
  HRESULT get_HasPrivateKey(VARIANT_BOOL* has) override;
  HRESULT get_Field(DWORD field, BSTR* text) override;
  HRESULT get_FieldAsLong(DWORD field, LONG* value) override;
  HRESULT NotImplemented12() override { return E_NOTIMPL; }
  HRESULT get_FieldBinary(DWORD field, BYTE* buffer, DWORD length, DWORD* returned) override;
  HRESULT get_Parent(IUnknown** parent) override { return ybGetOwner(owner.Get(), parent); }
  HRESULT get_FriendlyName(BSTR* name) override;
  HRESULT NotImplemented6(void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_SubjectName(BYTE* buffer, DWORD length, DWORD* returned) override;

 protected:
  explicit ybCertMethods(bool borrowed) : borrowed_(borrowed) {}
  ~ybCertMethods() = default;
  const char* File() const { return borrowed_ ? "YbCertRef" : "YbCert"; }

 private:
  const bool borrowed_;
};

class CYbCert : public ybCertMethods {
 public:
  CYbCert() : ybCertMethods(false) {}
};

class CYbCertRef : public ybCertMethods {
 public:
  CYbCertRef() : ybCertMethods(true) {}
  ~CYbCertRef() { handle = nullptr; }

  // Fills a new reference: the borrowed context, the owner and the container, which keeps the
  // context alive for the reference's whole life.
  void Borrow(PCCERT_CONTEXT context, IUnknown* owner_object, IUnknown* container_object) {
    SetContext(context);
    owner.Reset(owner_object);
    container.Reset(container_object);
  }

  ybCreatorRef<IUnknown> container;
};

// ---- stores ------------------------------------------------------------------------------------

class ybCertStoreImpl : public IUnknown {
 public:
  ybCreatorRef<IUnknown> library;
  ybCapiStore store;  // closed before the library is released

 protected:
  ~ybCertStoreImpl() = default;
};

class CYbCertStore : public CComObjectRootEx<CComMultiThreadModel>,
                     public ybCertStoreImpl,
                     public IYbCert_MStorePrivate,
                     public IYbCertStore,
                     public IYbCertStore_V1 {
 public:
  HRESULT get_StoreHandle(HCERTSTORE* handle) override;
  HRESULT GetCertByHash(const BYTE* hash, DWORD length, IYbCert** cert) override;
  HRESULT AddEncodedCert(const BYTE* der, DWORD length, DWORD encoding, VARIANT_BOOL* added) override;
  HRESULT CreateEnumeration(IYbCertArray** array) override;
  HRESULT get_Library(IUnknown** out) override { return ybGetOwner(library.Get(), out); }
  HRESULT GetCertByHash(const BYTE* hash, DWORD length, IYbCert_V1** cert) override;
  HRESULT CreateEnumeration(IYbCertArray_V1** array) override;

  HCERTSTORE Handle() const { return store.handle; }
  IUnknown* Unknown() { return static_cast<IYbCertStore*>(this); }

 private:
  // The body of both interface versions of CreateEnumeration.
  template <class I>
  HRESULT CreateEnumerationAs(I** array);
  // The body of both interface versions of GetCertByHash.
  template <class I>
  HRESULT GetCertByHashAs(const BYTE* hash, DWORD length, I** cert);
};
using ybStoreObject = CComObject<CYbCertStore>;

// A new store object that owns `handle` (closed with the force flag when `force_close`); for an
// opened store, a reference to the library. Raises when the object cannot be made; the handle
// is then the caller's still.
ybStoreObject* ybMakeStoreObject(HCERTSTORE handle, bool force_close, IUnknown* library);
// A context made from DER (X.509 and PKCS #7 encodings) and a copy added to the store with
// CERT_STORE_ADD_ALWAYS; the context is the caller's. Null for null bytes, undecodable data or
// a refused add.
PCCERT_CONTEXT AddEncodedCertToStore(CYbCertStore* store, const BYTE* der, DWORD length);
// The certificate of the store whose SHA-1 hash is the key, as a new certificate object owned by
// the caller with the store as its owner; false when there is none.
bool FindCertByHash(ybStoreObject* store, const BYTE* hash, DWORD length, CComObject<CYbCert>** cert);

// ---- memory stores and arrays --------------------------------------------------------------

class ybCertMemoryStoreImpl : public IUnknown {
 public:
  ybCertMemoryStoreImpl();
  virtual ~ybCertMemoryStoreImpl();
  ybCertMemoryStoreImpl(const ybCertMemoryStoreImpl&) = delete;
  ybCertMemoryStoreImpl& operator=(const ybCertMemoryStoreImpl&) = delete;

  bool AddEncodedCert(const BYTE* der, DWORD length);
  void Clear();
  PCCERT_CONTEXT Entry(uint32_t index) const { return reinterpret_cast<PCCERT_CONTEXT>(contexts.data[index]); }
  HCERTSTORE StoreHandle() const { return store.Get() != nullptr ? store.Get()->Handle() : nullptr; }

  ybCreatorRef<ybStoreObject> store;
  kglPtrBuffer contexts;  // owned contexts
  uint8_t end_cert = 0;
  ybCreatorRef<IUnknown> library;
};

class CYbCertArray : public CComObjectRootEx<CComMultiThreadModel>,
                     public IYbCertArray,
                     public IYbCert_MArrayPrivate,
                     public ybCertMemoryStoreImpl {
 public:
  HRESULT get_NumCerts(DWORD* count) override;
  HRESULT get_Cert(LONG index, IYbCert** cert) override;
  HRESULT get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) override;
  HRESULT get_Parent(IUnknown** parent) override { return ybGetOwner(library.Get(), parent); }
  HRESULT GetCertAttachmentAt(LONG index, IUnknown** attachment) override;

 private:
  void CheckIndex(LONG index) const;
  bool MakeCertRef(LONG index, CComObject<CYbCertRef>** ref);
};

// ---- store enumeration -----------------------------------------------------------------------

// A list of hashes in snapshot order, kept as an AVL tree ordered by position: every entry counts
// the entries of its left subtree, so the entry at an index is found in logarithmic time.
class ybCertHashList {
 public:
  struct Entry {
    uint32_t left_count = 0;
    int32_t height = 1;
    std::unique_ptr<Entry> left;
    std::unique_ptr<Entry> right;
    uint32_t hash_kind = 0;  // SHA-1
    kglByteBuffer hash;
  };

  ybCertHashList() = default;
  ~ybCertHashList() { Clear(); }
  ybCertHashList(const ybCertHashList&) = delete;
  ybCertHashList& operator=(const ybCertHashList&) = delete;

  void Append(std::unique_ptr<Entry> entry);
  // Null for an index not below the count.
  const Entry* At(uint32_t index) const;
  uint32_t Count() const { return count_; }
  int32_t Height() const { return root_ ? root_->height : 0; }
  void Clear();

 private:
  std::unique_ptr<Entry> root_;
  uint32_t count_ = 0;
};

class ybCertArrayImpl : public IUnknown {
 public:
  virtual ~ybCertArrayImpl() = default;

  ybCreatorRef<ybStoreObject> store;
  ybCertHashList hashes;
};

class CYbCertStoreEnumeration : public CComObjectRootEx<CComMultiThreadModel>,
                                public IYbCertArray,
                                public ybCertArrayImpl,
                                public IYbCertArray_V1 {
 public:
  HRESULT get_NumCerts(DWORD* count) override;
  HRESULT get_Cert(LONG index, IYbCert** cert) override;
  HRESULT get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) override;
  HRESULT get_Parent(IUnknown** parent) override;
  HRESULT get_Cert(LONG index, IYbCert_V1** cert) override;

  // Takes the snapshot of the store's hashes.
  bool AttachStore(ybStoreObject* attached);

 private:
  // The body of both interface versions of get_Cert.
  template <class I>
  HRESULT get_CertAs(LONG index, I** cert);
  bool Find(LONG index, CComObject<CYbCert>** cert);
};

// ---- chains ------------------------------------------------------------------------------------

class ybCertChainImpl : public IUnknown, public ybCapiChainContext {
 public:
  void AttachChainContext(PCCERT_CHAIN_CONTEXT chain);
  PCCERT_CONTEXT GetElementCertContext(LONG index) const;
  CComObject<CYbCertChainValidation>* GetValidation() const;
  static DWORD MapTrustStatus(DWORD status);
  DWORD CheckTimeValidity() const;
  // The status of the simple chain or of an element, after the engine's configured roots had
  // their say (see ybCertChainValidationImpl::BuildChain).
  DWORD Adjusted(DWORD status, bool top) const { return top ? (status & ~root_clear) | root_set : status; }

  ybCreatorRef<CComObject<CYbCertChainValidation>> validation;
  const CERT_SIMPLE_CHAIN* simple = nullptr;
  FILETIME time{};
  DWORD root_clear = 0;
  DWORD root_set = 0;

 protected:
  ~ybCertChainImpl() = default;
};

class CYbCertChain : public CComObjectRootEx<CComMultiThreadModel>,
                     public IYbCertChain,
                     public IYbCert_MChainPrivate,
                     public ybCertChainImpl,
                     public IYbCertChain_V1 {
 public:
  HRESULT get_NumCerts(DWORD* count) override;
  HRESULT get_Cert(LONG index, IYbCert** cert) override;
  HRESULT get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) override;
  HRESULT get_Parent(IUnknown** parent) override;
  HRESULT get_Trust(DWORD* trust) override;
  HRESULT get_ElementTrust(LONG index, DWORD* trust) override;
  HRESULT get_Cert(LONG index, IYbCert_V1** cert) override;
  HRESULT GetCertAttachmentAt(LONG index, IUnknown** attachment) override;

 private:
  // The body of both interface versions of get_Cert.
  template <class I>
  HRESULT get_CertAs(LONG index, I** cert);
  bool MakeCertRef(LONG index, CComObject<CYbCertRef>** ref);
};

// ---- chain validation ------------------------------------------------------------------------

class ybCertChainValidationImpl : public ybCertMemoryStoreImpl {
 public:
  ybCertChainValidationImpl();

  bool SetEndCert(const BYTE* der, DWORD length);
  bool BuildChain(DWORD usage, CComObject<CYbCertChain>** chain);

  ybCreatorRef<CComObject<CYbCertChainEngine>> engine;
  CERT_CHAIN_PARA para{};
  uint8_t check_revocation = 0;
};

class CYbCertChainValidation : public CComObjectRootEx<CComMultiThreadModel>,
                               public IYbCertChainValidation,
                               public ybCertChainValidationImpl,
                               public IYbCertChainValidation_V1 {
 public:
  HRESULT SetEndCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) override;
  HRESULT AddCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) override;
  HRESULT CreateChain(DWORD usage, IYbCertChain** chain) override;
  HRESULT get_ChainEngine(IUnknown** out) override;
  HRESULT CreateChain(DWORD usage, IYbCertChain_V1** chain) override;

  IUnknown* Unknown() { return static_cast<IYbCertChainValidation*>(this); }

 private:
  template <class I>
  HRESULT Create(DWORD usage, I** out);
};

// ---- chain engine ----------------------------------------------------------------------------

class ybCertChainEngineImpl : public IUnknown, public ybCapiChainEngineHandle {
 protected:
  ~ybCertChainEngineImpl() = default;
};

class CYbCertChainEngine : public CComObjectRootEx<CComMultiThreadModel>,
                           public IYbCertChainEngine,
                           public ybCertChainEngineImpl,
                           public IYbCertChainEngine_V1,
                           public IYbCert_MChainEnginePrivate {
 public:
  ~CYbCertChainEngine();

  HRESULT CreateValidation(IYbCertChainValidation** validation) override;
  HRESULT get_RootStore(IYbCertStore** store) override;
  HRESULT put_RootStore(IYbCertStore* store) override { return SetRootStore(store); }
  HRESULT get_IntermediateStore(IYbCertStore** store) override;
  HRESULT put_IntermediateStore(IYbCertStore* store) override { return SetIntermediateStore(store); }
  HRESULT get_Library(IUnknown** out) override;
  virtual HRESULT SetRootStore(IYbCertStore* store);
  virtual HRESULT SetIntermediateStore(IYbCertStore* store);

  HRESULT CreateValidation(IYbCertChainValidation_V1** validation) override;
  HRESULT get_RootStore(IYbCertStore_V1** store) override;
  HRESULT put_RootStore(IYbCertStore_V1*) override { return E_NOTIMPL; }
  HRESULT get_IntermediateStore(IYbCertStore_V1** store) override;
  HRESULT put_IntermediateStore(IYbCertStore_V1* store) override;

  HRESULT SetCheckRevocation(VARIANT_BOOL check) override;

  bool SetLocation(const OLECHAR* name);
  bool EnsureEngine();
  bool MakeValidation(CComObject<CYbCertChainValidation>** validation);
  HCERTCHAINENGINE EngineHandle() const { return handle; }
  ybStoreObject* RootStore() const { return root_store_.Get(); }
  ybStoreObject* IntermediateStore() const { return intermediate_store_.Get(); }

  ybCreatorRef<IUnknown> library;

 private:
  // The body of both interface versions of CreateValidation.
  template <class I>
  HRESULT CreateValidationAs(I** validation);
  HRESULT SetStore(IYbCertStore* store, ybCreatorRef<ybStoreObject>& held, const char* message, bool root);

  kglCriticalSection engine_lock_;
  std::atomic<uint8_t> ready_{0};  // read without the engine lock first
  ybCreatorRef<ybStoreObject> root_store_;
  ybCreatorRef<ybStoreObject> intermediate_store_;
  kglCriticalSection object_lock_;
  uint8_t check_revocation_ = 0;
};

// ---- names -------------------------------------------------------------------------------------

class CYbCertName : public CComObjectRootEx<CComMultiThreadModel>,
                    public IYbCertName,
                    public IYbCert_MNamePrivate,
                    public IYbCertName_V1 {
 public:
  HRESULT get_String(BSTR* text) override;
  HRESULT put_String(const OLECHAR* text) override;
  HRESULT put_Encoded(const BYTE* der, DWORD length) override;
  HRESULT get_Encoded(BYTE* buffer, DWORD length, DWORD* returned) override;
  HRESULT Compare(IYbCertName* other, DWORD* relation) override;
  HRESULT get_Parent(IUnknown** parent) override;
  HRESULT Compare(IYbCertName_V1* other, DWORD* relation) override;

 private:
  HRESULT CompareWith(CComObject<CYbCertName>* other, DWORD* relation);
  DWORD Relation(const CYbCertName& other) const;

  kglByteBuffer encoded_;
  ybDecodedName decoded_;
};

// ---- the library object ----------------------------------------------------------------------

class ybCertLibImpl : public IUnknown {
 public:
  virtual ~ybCertLibImpl() = default;
  static DWORD GetFieldIdByName(const OLECHAR* name);
  static bool GetCertAttachment(HCERTSTORE store, PCCERT_CONTEXT context, IUnknown** attachment);
};

class CYbCertLib : public CComCoClass<CYbCertLib>,
                   public CComObjectRootEx<CComMultiThreadModel>,
                   public IYbCertLib,
                   public ybCertLibImpl,
                   public IYbCertLib_V1 {
 public:
  HRESULT OpenCertStore(BSTR name, BSTR path, BSTR kind, IYbCertStore** store) override;
  HRESULT CreateCertChainEngine(BSTR location, IYbCertChainEngine** engine) override;
  HRESULT CreateName(IYbCertName** name) override;
  HRESULT CreateCertArray(const ybCertBlobList* certs, IYbCertArray** array) override;
  HRESULT GetFieldId(BSTR name, DWORD* field) override;
  HRESULT OpenCertStore(BSTR name, BSTR path, BSTR kind, IYbCertStore_V1** store) override;
  HRESULT CreateCertChainEngine(IYbCertChainEngine_V1** engine) override;
  HRESULT CreateCertChainEngine(BSTR location, IYbCertChainEngine_V1** engine) override;
  HRESULT CreateName(IYbCertName_V1** name) override;

  IUnknown* Unknown() { return static_cast<IYbCertLib*>(this); }

 private:
  // The body of both interface versions of CreateName.
  template <class I>
  HRESULT CreateNameAs(I** name);
  // The body of both interface versions of CreateCertChainEngine.
  template <class I>
  HRESULT CreateCertChainEngineAs(BSTR location, I** engine);
  // The body of both interface versions of OpenCertStore.
  template <class I>
  HRESULT OpenCertStoreAs(BSTR name, BSTR path, BSTR kind, I** store);
  bool DoOpenCertStore(BSTR name, BSTR path, BSTR kind, ybStoreObject** store);
  bool DoCreateCertChainEngine(BSTR location, CComObject<CYbCertChainEngine>** engine);
  bool DoCreateCertArray(const ybCertBlobList* certs, CComObject<CYbCertArray>** array);
};
