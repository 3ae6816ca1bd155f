// The certificate library's interfaces, in slot order (slots 0-2 are IUnknown's). Every method
// returns S_OK (0), S_FALSE (1: not done, also for any failure caught inside), E_POINTER
// (0x80004003: a required out pointer was null, nothing written) or E_NOTIMPL (0x80004001).
// Objects come from the library object (wlan/supplicant/cert/library.h); QueryInterface answers
// E_NOTIMPL, so each interface is taken from the operation that returns it. The `_V1`
// interfaces are the older forms that the same objects also answer.
#pragma once

#include <cstdint>

#include "platform/com/oleauto.h"
#include "platform/com/unknown.h"
#include "platform/crypto/types.h"

// Usages of CheckUsage and CreateChain.
inline constexpr DWORD kybUsageServer = 0;
// The client check wants the digital-signature key usage and the extended usage 1.3.6.1.5.5.7.3.2.
// The server check is looser on key usage, where key encipherment will also do, and accepts any of
// three extended usages.
inline constexpr DWORD kybUsageClient = 1;
// The highest defined usage. CheckUsage answers true for it without looking at the certificate,
// and answers false for any larger value.
inline constexpr DWORD kybUsageAny = 2;

// Export formats.
inline constexpr DWORD kybExportPkcs12 = 0;
// The format ExportCert delivers. It takes no password: a non-null one raises an exception inside,
// which the caller sees as S_FALSE.
inline constexpr DWORD kybExportDer = 1;

// Transforms of ApplyTransform.
inline constexpr DWORD YB_CERT_TRANSFORM_RSA_SIGN = 0;  // 36-byte MD5 and SHA-1 hash
// The result is the DER encoding of the r and s pair, not the raw 40 bytes, so its length varies
// from one signature to the next.
inline constexpr DWORD YB_CERT_TRANSFORM_SIGN_DSA = 1;  // 20-byte SHA-1 hash
// The input is the ciphertext with its most significant byte first; the implementation turns it
// round for CryptoAPI.
inline constexpr DWORD YB_CERT_TRANSFORM_RSA_DECRYPT = 2;

// Relations of IYbCertName::Compare.
inline constexpr DWORD kybNameUnrelated = 0;
inline constexpr DWORD kybNameIsPrefix = 1;     // this name is a proper prefix of the other
// The two prefix relations mirror each other: where a.Compare(b) gives 1, b.Compare(a) gives 2.
inline constexpr DWORD kybNameHasPrefix = 2;    // the other name is a proper prefix of this one
inline constexpr DWORD kybNameEqual = 3;

// One certificate. The order of the virtual methods is the binary contract, so a method may be
// neither moved nor inserted. The methods that fill a buffer need both the buffer and `returned`
// to be non-null, even when the caller only wants a size.
class IYbCert : public IUnknown {
 public:
  // Gives the 20-byte SHA-1 hash. A `length` below 20 gives S_FALSE, with the buffer zeroed and
  // `*returned` 0.
  virtual HRESULT get_Hash(BYTE* buffer, DWORD length, DWORD* returned) = 0;
  // A refused usage is still S_OK; the answer is in `*ok`, so testing the status alone is not
  // enough.
  virtual HRESULT CheckUsage(DWORD usage, VARIANT_BOOL* ok) = 0;
  // The caller must compare `*returned` with `length` after S_OK. A 900-byte certificate and a
  // 512-byte buffer give S_OK and 900, with nothing copied.
  virtual HRESULT ExportCert(DWORD format, DWORD flags, const OLECHAR* password, BYTE* buffer, DWORD length,
                             DWORD* returned) = 0;
  virtual HRESULT ExportCertChain(DWORD format, DWORD unused1, DWORD unused2, BYTE* buffer, DWORD length,
                                  DWORD* returned) = 0;
  // `*done` is set to VARIANT_FALSE before the other pointers are checked, so it is valid whenever
  // `done` itself is not null. An output that is too small gives S_FALSE and `*returned` 0, so the
  // needed size cannot be learned from a failed call.
  virtual HRESULT ApplyTransform(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                                 DWORD output_length, DWORD* returned, VARIANT_BOOL* done) = 0;
  // `extra` is ignored; the call is otherwise ApplyTransform.
  virtual HRESULT ApplyTransformEx(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                                   DWORD output_length, DWORD extra, DWORD* returned, VARIANT_BOOL* done) = 0;
  // Answers by really acquiring the key from its provider, so it costs more than reading a
  // property.
  virtual HRESULT get_HasPrivateKey(VARIANT_BOOL* has) = 0;
  // The caller owns the returned string and frees it with SysFreeString.
  virtual HRESULT get_Field(DWORD field, BSTR* text) = 0;
  // Parses the field's text as a decimal number, limited to the range of a LONG. Text that does
  // not start with a number gives S_FALSE and 0.
  virtual HRESULT get_FieldAsLong(DWORD field, LONG* value) = 0;
  // Holds slot 12, so that get_FieldBinary stays in slot 13.
  virtual HRESULT NotImplemented12() = 0;
  // Field 7, the encoded subject name, is the one field with a binary form; others give S_FALSE
  // and `*returned` 0.
  virtual HRESULT get_FieldBinary(DWORD field, BYTE* buffer, DWORD length, DWORD* returned) = 0;
  virtual HRESULT get_Parent(IUnknown** parent) = 0;

 protected:
  // Protected and not virtual: an object cannot be deleted through its interface, only given up
  // with Release, and no destructor entry gets into the method table.
  ~IYbCert() = default;
};

// The same operations in other slots: get_Field is slot 3 here and slot 10 in IYbCert. A pointer
// to one interface must therefore never be cast to the other.
class IYbCert_V1 : public IUnknown {
 public:
  virtual HRESULT get_Field(DWORD field, BSTR* text) = 0;
  virtual HRESULT get_Hash(BYTE* buffer, DWORD length, DWORD* returned) = 0;
  // The caller frees the name with SysFreeString. A certificate without the property gives S_FALSE
  // and a null name.
  virtual HRESULT get_FriendlyName(BSTR* name) = 0;
  // Holds slot 6, so that CheckUsage stays in slot 7.
  virtual HRESULT NotImplemented6(void** out) = 0;
  virtual HRESULT CheckUsage(DWORD usage, VARIANT_BOOL* ok) = 0;
  virtual HRESULT ExportCert(DWORD format, DWORD flags, const OLECHAR* password, BYTE* buffer, DWORD length,
                             DWORD* returned) = 0;
  virtual HRESULT ExportCertChain(DWORD format, DWORD unused1, DWORD unused2, BYTE* buffer, DWORD length,
                                  DWORD* returned) = 0;
  virtual HRESULT ApplyTransform(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                                 DWORD output_length, DWORD* returned, VARIANT_BOOL* done) = 0;
  virtual HRESULT get_HasPrivateKey(VARIANT_BOOL* has) = 0;
  // The same bytes as get_FieldBinary with field 7, but a buffer that is too small gives
  // `*returned` 0 here and the needed size there.
  virtual HRESULT get_SubjectName(BYTE* buffer, DWORD length, DWORD* returned) = 0;

 protected:
  ~IYbCert_V1() = default;
};

class IYbCertArray : public IUnknown {
 public:
  virtual HRESULT get_NumCerts(DWORD* count) = 0;
  virtual HRESULT get_Cert(LONG index, IYbCert** cert) = 0;
  virtual HRESULT get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) = 0;
  virtual HRESULT get_Parent(IUnknown** parent) = 0;

 protected:
  ~IYbCertArray() = default;
};

// Lacks get_Parent, so what derives from it starts one slot earlier: get_Trust is slot 6 in
// IYbCertChain_V1 and slot 7 in IYbCertChain.
class IYbCertArray_V1 : public IUnknown {
 public:
  virtual HRESULT get_NumCerts(DWORD* count) = 0;
  virtual HRESULT get_Cert(LONG index, IYbCert_V1** cert) = 0;
  virtual HRESULT get_CertHash(LONG index, BYTE* buffer, DWORD length, DWORD* returned) = 0;

 protected:
  ~IYbCertArray_V1() = default;
};

// Trust values of get_Trust and get_ElementTrust: CryptoAPI's error bits 0x2-0x80, 0x10000,
// 0x40000 and 0x80000 pass through; 0x1 expired at the time of the build; 0x10000000 not yet
// valid (whole chain only, when none is expired); any other error alone gives 8.
inline constexpr DWORD kybTrustNotYetValid = 0x10000000u;

class IYbCertChain : public IYbCertArray {
 public:
  virtual HRESULT get_Trust(DWORD* trust) = 0;
  virtual HRESULT get_ElementTrust(LONG index, DWORD* trust) = 0;

 protected:
  ~IYbCertChain() = default;
};

class IYbCertChain_V1 : public IYbCertArray_V1 {
 public:
  virtual HRESULT get_Trust(DWORD* trust) = 0;
  virtual HRESULT get_ElementTrust(LONG index, DWORD* trust) = 0;

 protected:
  ~IYbCertChain_V1() = default;
};

// Declared ahead because the engine interfaces below name the stores before their definitions.
class IYbCertStore;
class IYbCertStore_V1;

// Certificates go in as DER bytes with their length, and `*taken` carries a yes-or-no answer
// beside the status. `usage` of CreateChain is one of the kybUsage values.
class IYbCertChainValidation : public IUnknown {
 public:
  virtual HRESULT SetEndCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) = 0;
  virtual HRESULT AddCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) = 0;
  virtual HRESULT CreateChain(DWORD usage, IYbCertChain** chain) = 0;
  virtual HRESULT get_ChainEngine(IUnknown** engine) = 0;

 protected:
  ~IYbCertChainValidation() = default;
};

class IYbCertChainValidation_V1 : public IUnknown {
 public:
  virtual HRESULT SetEndCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) = 0;
  virtual HRESULT AddCert(const BYTE* der, DWORD length, VARIANT_BOOL* taken) = 0;
  virtual HRESULT CreateChain(DWORD usage, IYbCertChain_V1** chain) = 0;

 protected:
  ~IYbCertChainValidation_V1() = default;
};

class IYbCertChainEngine : public IUnknown {
 public:
  virtual HRESULT CreateValidation(IYbCertChainValidation** validation) = 0;
  virtual HRESULT get_RootStore(IYbCertStore** store) = 0;
  virtual HRESULT put_RootStore(IYbCertStore* store) = 0;
  virtual HRESULT get_IntermediateStore(IYbCertStore** store) = 0;
  virtual HRESULT put_IntermediateStore(IYbCertStore* store) = 0;
  virtual HRESULT get_Library(IUnknown** library) = 0;

 protected:
  ~IYbCertChainEngine() = default;
};

// The slots marked E_NOTIMPL must stay, since they keep put_IntermediateStore in slot 7.
class IYbCertChainEngine_V1 : public IUnknown {
 public:
  virtual HRESULT CreateValidation(IYbCertChainValidation_V1** validation) = 0;
  virtual HRESULT get_RootStore(IYbCertStore_V1** store) = 0;  // E_NOTIMPL
  virtual HRESULT put_RootStore(IYbCertStore_V1* store) = 0;   // E_NOTIMPL
  virtual HRESULT get_IntermediateStore(IYbCertStore_V1** store) = 0;  // E_NOTIMPL
  virtual HRESULT put_IntermediateStore(IYbCertStore_V1* store) = 0;

 protected:
  ~IYbCertChainEngine_V1() = default;
};

class IYbCertName : public IUnknown {
 public:
  virtual HRESULT get_String(BSTR* text) = 0;
  virtual HRESULT put_String(const OLECHAR* text) = 0;
  virtual HRESULT put_Encoded(const BYTE* der, DWORD length) = 0;
  virtual HRESULT get_Encoded(BYTE* buffer, DWORD length, DWORD* returned) = 0;
  virtual HRESULT Compare(IYbCertName* other, DWORD* relation) = 0;
  virtual HRESULT get_Parent(IUnknown** parent) = 0;

 protected:
  ~IYbCertName() = default;
};

class IYbCertName_V1 : public IUnknown {
 public:
  virtual HRESULT get_String(BSTR* text) = 0;
  virtual HRESULT put_String(const OLECHAR* text) = 0;
  virtual HRESULT put_Encoded(const BYTE* der, DWORD length) = 0;
  virtual HRESULT get_Encoded(BYTE* buffer, DWORD length, DWORD* returned) = 0;
  virtual HRESULT Compare(IYbCertName_V1* other, DWORD* relation) = 0;

 protected:
  ~IYbCertName_V1() = default;
};

class IYbCertStore : public IUnknown {
 public:
  virtual HRESULT GetCertByHash(const BYTE* hash, DWORD length, IYbCert** cert) = 0;
  virtual HRESULT AddEncodedCert(const BYTE* der, DWORD length, DWORD encoding, VARIANT_BOOL* added) = 0;
  virtual HRESULT CreateEnumeration(IYbCertArray** array) = 0;
  virtual HRESULT get_Library(IUnknown** library) = 0;

 protected:
  ~IYbCertStore() = default;
};

class IYbCertStore_V1 : public IUnknown {
 public:
  virtual HRESULT GetCertByHash(const BYTE* hash, DWORD length, IYbCert_V1** cert) = 0;
  virtual HRESULT AddEncodedCert(const BYTE* der, DWORD length, DWORD encoding, VARIANT_BOOL* added) = 0;
  virtual HRESULT CreateEnumeration(IYbCertArray_V1** array) = 0;

 protected:
  ~IYbCertStore_V1() = default;
};

// Private interfaces: used inside the library only.
class IYbCert_MStorePrivate : public IUnknown {
 public:
  virtual HRESULT get_StoreHandle(HCERTSTORE* handle) = 0;

 protected:
  ~IYbCert_MStorePrivate() = default;
};

class IYbCert_MArrayPrivate : public IUnknown {
 public:
  virtual HRESULT GetCertAttachmentAt(LONG index, IUnknown** attachment) = 0;

 protected:
  ~IYbCert_MArrayPrivate() = default;
};

// Declares the same method as IYbCert_MArrayPrivate; a class deriving from both overrides the two
// with one function.
class IYbCert_MChainPrivate : public IUnknown {
 public:
  virtual HRESULT GetCertAttachmentAt(LONG index, IUnknown** attachment) = 0;

 protected:
  ~IYbCert_MChainPrivate() = default;
};

class IYbCert_MChainEnginePrivate : public IUnknown {
 public:
  // VARIANT_TRUE is 0xFFFF, not 1, so pass the VARIANT constants and not a C++ bool.
  virtual HRESULT SetCheckRevocation(VARIANT_BOOL check) = 0;

 protected:
  ~IYbCert_MChainEnginePrivate() = default;
};

// Adds no method to IUnknown's three; it serves only as a distinct type.
class IYbCert_MNamePrivate : public IUnknown {
 protected:
  ~IYbCert_MNamePrivate() = default;
};

// The input of CreateCertArray; the caller owns both.
struct ybCertBlob {
  const BYTE* data;
  DWORD length;
};
// `count` is the number of blobs, not of bytes.
struct ybCertBlobList {
  const ybCertBlob* blobs;
  DWORD count;
};

// Store kinds of OpenCertStore and locations of CreateCertChainEngine.
inline constexpr char16_t kybLocalMachine[] = u"Local Machine";
inline constexpr char16_t kybCurrentUser[] = u"Current User";
inline constexpr char16_t kybRemoteStore[] = u"Remote Store";
inline constexpr char16_t kybTemporary[] = u"Temporary";

class IYbCertLib : public IUnknown {
 public:
  // The three names are BSTRs, which carry a length in front of the text. The kyb constants above
  // are plain arrays, so a caller has to make a BSTR from them first.
  virtual HRESULT OpenCertStore(BSTR name, BSTR path, BSTR kind, IYbCertStore** store) = 0;
  virtual HRESULT CreateCertChainEngine(BSTR location, IYbCertChainEngine** engine) = 0;
  virtual HRESULT CreateName(IYbCertName** name) = 0;
  virtual HRESULT CreateCertArray(const ybCertBlobList* certs, IYbCertArray** array) = 0;

 protected:
  ~IYbCertLib() = default;
};

// GetFieldId takes slot 3 here, which moves OpenCertStore to slot 4. The pointer from ybCertLibV1
// carries no reference of its own, so it must not be released without an AddRef first.
class IYbCertLib_V1 : public IUnknown {
 public:
  virtual HRESULT GetFieldId(BSTR name, DWORD* field) = 0;
  virtual HRESULT OpenCertStore(BSTR name, BSTR path, BSTR kind, IYbCertStore_V1** store) = 0;
  virtual HRESULT CreateCertChainEngine(IYbCertChainEngine_V1** engine) = 0;
  virtual HRESULT CreateCertChainEngine(BSTR location, IYbCertChainEngine_V1** engine) = 0;
  virtual HRESULT CreateName(IYbCertName_V1** name) = 0;

 protected:
  ~IYbCertLib_V1() = default;
};
