// The live objects of the certificate services: certificate contexts and stores, and the lock
// that guards them. Every handle a caller passes in is looked up here before use, so a stale or
// foreign handle fails cleanly instead of being dereferenced.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::crypto {
// OpenSSL's name type, spelled apart: the platform's X509_NAME is a structure-type macro.
using OsslName = ::X509_NAME;
}  // namespace platform::crypto

#include "platform/crypto/types.h"

namespace platform::crypto {

using Bytes = std::vector<BYTE>;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

class StoreBackend;
struct StoreObject;

// One certificate context. `ctx` is what callers hold (its address is the handle).
struct CertObject {
  CERT_CONTEXT ctx{};
  CERT_INFO info{};
  Bytes der;
  X509Ptr x509;
  // Storage that `info` points into.
  Bytes serial;
  std::string sig_oid;
  Bytes sig_params;
  Bytes issuer;
  Bytes subject;
  std::string key_oid;
  Bytes key_params;
  Bytes key_bits;
  Bytes issuer_uid;
  Bytes subject_uid;
  std::vector<std::string> ext_oids;
  std::vector<Bytes> ext_values;
  std::vector<CERT_EXTENSION> extensions;

  std::map<DWORD, Bytes> props;
  int refs = 0;                    // references held by callers
  StoreObject* store = nullptr;    // the store that holds it, or null when standalone/detached
  uint64_t seq = 0;                // position in the store's enumeration order
  int64_t row = 0;                 // row of a persistent store
};

enum class StoreKind { kMemory, kSystem, kLdap };

struct StoreObject {
  StoreKind kind = StoreKind::kMemory;
  bool read_only = false;
  bool auto_resync = false;
  int handles = 1;
  uint64_t next_seq = 1;
  std::map<uint64_t, CertObject*> entries;  // by seq
  std::vector<Bytes> crls;                  // revocation lists (DER) kept with the certificates
  std::unique_ptr<StoreBackend> backend;    // system stores
};

// Persistence of a system store.
class StoreBackend {
 public:
  virtual ~StoreBackend() = default;
  struct Row {
    int64_t id;
    Bytes der;
    std::map<DWORD, Bytes> props;
  };
  // Every certificate row, in insertion order, and the CRLs. False when the file cannot be read.
  virtual bool Load(std::vector<Row>* rows, std::vector<Bytes>* crls) = 0;
  // True when another connection changed the store since the last Load.
  virtual bool Changed() = 0;
  virtual bool Insert(const Bytes& der, const std::map<DWORD, Bytes>& props, int64_t* id) = 0;
  virtual bool Remove(int64_t id) = 0;
  virtual bool InsertCrl(const Bytes& der) = 0;
  virtual bool SetProperties(int64_t id, const std::map<DWORD, Bytes>& props) = 0;
};

// Opens (creating when allowed) the store file of a system store.
std::unique_ptr<StoreBackend> OpenSystemBackend(DWORD location, const std::u16string& name,
                                                bool create, DWORD* error);

// The lock and the tables. Functions ending in Locked expect the lock held.
class Objects {
 public:
  static Objects& Get();
  std::mutex& Lock() { return mu_; }

  CertObject* FindCert(PCCERT_CONTEXT context);
  StoreObject* FindStore(HCERTSTORE store);

  // A new standalone context from DER (refs 1). Sets the last error on failure.
  CertObject* CreateCertLocked(const BYTE* der, size_t length);
  CertObject* CopyCertLocked(const CertObject& from);
  void ReleaseCertLocked(CertObject* cert);
  void AddRefLocked(CertObject* cert) { ++cert->refs; }

  StoreObject* NewStoreLocked(StoreKind kind);
  // Puts `cert` (standalone, refs counted by the caller) into `store`.
  void InsertLocked(StoreObject* store, CertObject* cert);
  // Takes the certificate out of its store (it stays alive while referenced).
  void DetachLocked(CertObject* cert);
  void CloseStoreLocked(StoreObject* store, bool force);
  // Reloads a system store from its file. False (last error set) when the file is unreadable.
  bool ResyncLocked(StoreObject* store);
  // Resyncs a system store when another handle or process changed its file since.
  void RefreshLocked(StoreObject* store);
  // Frees a store with no handles once none of its certificates is referenced.
  void MaybeDestroyStoreLocked(StoreObject* store);

 private:
  void DestroyCertLocked(CertObject* cert);

  std::mutex mu_;
  std::unordered_map<const CERT_CONTEXT*, std::unique_ptr<CertObject>> certs_;
  std::unordered_map<const void*, std::unique_ptr<StoreObject>> stores_;
};

// ---- helpers shared by the sources ----------------------------------------------------------
Bytes Sha1(const BYTE* data, size_t length);
FILETIME ToFileTime(int64_t unix_seconds);
int64_t FileTimeToUnix(const FILETIME& time);
uint64_t FileTimeValue(const FILETIME& time);
FILETIME NowFileTime();
// Classifies DER that OpenSSL refused: bad outer tag, cut short, or corrupt.
DWORD Asn1Error(const BYTE* data, size_t length, BYTE expected_tag);
// Two-call output: copies `value` into `out` when it fits; sets *length to the size.
BOOL CopyOut(const void* value, size_t size, void* out, DWORD* length);
std::string OidText(const ASN1_OBJECT* object);

// Key-provider information flattened for storage (own byte format).
Bytes PackKeyProvInfo(const CRYPT_KEY_PROV_INFO& info);
// Writes the record and its strings into `out` (two-call pattern).
BOOL UnpackKeyProvInfo(const Bytes& packed, void* out, DWORD* length);
struct KeyProvInfo {
  std::u16string container;
  std::u16string provider;
  DWORD prov_type = 0;
  DWORD flags = 0;
  DWORD key_spec = 0;
};
std::optional<KeyProvInfo> ReadKeyProvInfo(const Bytes& packed);

}  // namespace platform::crypto
