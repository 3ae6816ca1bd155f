/*
 * Decodes DER certificates into Win32-style CERT_CONTEXT structures and owns them, together with
 * the stores that hold them, in one process-wide registry. Two maps keep the objects alive and are
 * keyed by the addresses callers use as handles, while store entries hold plain pointers to the
 * same certificates. Lifetime follows two counts: references on a certificate and handles on a
 * store, and a store disappears only when it has no handles and none of its certificates is
 * referenced. The registry methods take no lock themselves, so callers must serialize them. The
 * helpers at the end convert times, classify DER errors and follow the Win32 size-query
 * convention.
 */
#include "platform/crypto/src/objects.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/kernel/kernel.h"

namespace platform::crypto {
namespace {

// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600;

Bytes DerOf(const ASN1_INTEGER* value) {
  // The content bytes of the INTEGER as encoded (two's complement, leading zero kept).
  const int n = i2d_ASN1_INTEGER(value, nullptr);
  if (n <= 0) return {};
  Bytes der(static_cast<size_t>(n));
  unsigned char* p = der.data();
  i2d_ASN1_INTEGER(value, &p);
  size_t header = 2;
  // In the long form the low seven bits of the length byte count the further length bytes: 02 01
  // 05 has a two-byte header, while a length byte of 81 makes it three.
  if (der[1] & 0x80) header += der[1] & 0x7F;
  if (header > der.size()) return {};
  return Bytes(der.begin() + static_cast<long>(header), der.end());
}

// The i2d encoder runs twice, first with null to learn the size and then to write. It advances the
// pointer it is given, so a copy is passed rather than the buffer's own start.
template <typename T, typename F>
Bytes Encode(const T* value, F encoder) {
  const int n = encoder(value, nullptr);
  if (n <= 0) return {};
  Bytes out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  encoder(value, &p);
  return out;
}

// A missing or unparsable time becomes an all-zero FILETIME. The broken-down time is UTC, hence
// timegm and not mktime, which would apply the local zone.
FILETIME FromAsn1Time(const ASN1_TIME* time) {
  struct tm tm {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return FILETIME{};
  return ToFileTime(timegm(&tm));
}

Bytes BitsOf(const ASN1_BIT_STRING* bits, DWORD* unused) {
  *unused = 0;
  if (bits == nullptr) return {};
  // OpenSSL keeps the unused-bit count in the low three flag bits, and they are meaningful only
  // while ASN1_STRING_FLAG_BITS_LEFT is set.
  if (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) *unused = static_cast<DWORD>(bits->flags & 7);
  return Bytes(bits->data, bits->data + bits->length);
}

// Fills the decoded fields and points `info` into them.
bool Decode(CertObject* cert) {
  X509* x = cert->x509.get();
  cert->serial = DerOf(X509_get0_serialNumber(x));
  // DER integers are big-endian but CERT_INFO stores the serial little-endian, so content 01 02
  // becomes 02 01.
  std::reverse(cert->serial.begin(), cert->serial.end());

  const X509_ALGOR* sig = X509_get0_tbs_sigalg(x);
  const ASN1_OBJECT* sig_obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&sig_obj, &ptype, &pval, sig);
  cert->sig_oid = OidText(sig_obj);
  if (sig->parameter != nullptr) cert->sig_params = Encode(sig->parameter, i2d_ASN1_TYPE);

  cert->issuer = Encode(X509_get_issuer_name(x), i2d_X509_NAME);
  cert->subject = Encode(X509_get_subject_name(x), i2d_X509_NAME);

  X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
  ASN1_OBJECT* key_obj = nullptr;
  const unsigned char* key = nullptr;
  int key_length = 0;
  X509_ALGOR* key_alg = nullptr;
  if (pub == nullptr || X509_PUBKEY_get0_param(&key_obj, &key, &key_length, &key_alg, pub) != 1) {
    return false;
  }
  cert->key_oid = OidText(key_obj);
  if (key_alg != nullptr && key_alg->parameter != nullptr) {
    cert->key_params = Encode(key_alg->parameter, i2d_ASN1_TYPE);
  }
  cert->key_bits.assign(key, key + key_length);

  const ASN1_BIT_STRING* iuid = nullptr;
  const ASN1_BIT_STRING* suid = nullptr;
  X509_get0_uids(x, &iuid, &suid);
  CERT_INFO& info = cert->info;
  cert->issuer_uid = BitsOf(iuid, &info.IssuerUniqueId.cUnusedBits);
  cert->subject_uid = BitsOf(suid, &info.SubjectUniqueId.cUnusedBits);

  const int count = X509_get_ext_count(x);
  cert->ext_oids.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x, i);
    cert->ext_oids.push_back(OidText(X509_EXTENSION_get_object(ext)));
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    cert->ext_values.emplace_back(data->data, data->data + data->length);
  }
  // Pointers are taken in a second pass, once ext_oids and ext_values have stopped growing. A
  // reallocation would move short strings, whose characters live inside the string object, and
  // leave pszObjId dangling.
  for (int i = 0; i < count; ++i) {
    CERT_EXTENSION e{};
    e.pszObjId = cert->ext_oids[static_cast<size_t>(i)].data();
    e.fCritical = X509_EXTENSION_get_critical(X509_get_ext(x, i)) ? TRUE : FALSE;
    Bytes& v = cert->ext_values[static_cast<size_t>(i)];
    e.Value = {static_cast<DWORD>(v.size()), v.data()};
    cert->extensions.push_back(e);
  }

  // Both sides count versions from zero, so a v3 certificate gives 2 and needs no adjustment.
  info.dwVersion = static_cast<DWORD>(X509_get_version(x));
  info.SerialNumber = {static_cast<DWORD>(cert->serial.size()), cert->serial.data()};
  info.SignatureAlgorithm.pszObjId = cert->sig_oid.data();
  info.SignatureAlgorithm.Parameters = {static_cast<DWORD>(cert->sig_params.size()),
                                        cert->sig_params.data()};
  info.Issuer = {static_cast<DWORD>(cert->issuer.size()), cert->issuer.data()};
  info.NotBefore = FromAsn1Time(X509_get0_notBefore(x));
  info.NotAfter = FromAsn1Time(X509_get0_notAfter(x));
  info.Subject = {static_cast<DWORD>(cert->subject.size()), cert->subject.data()};
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = cert->key_oid.data();
  info.SubjectPublicKeyInfo.Algorithm.Parameters = {static_cast<DWORD>(cert->key_params.size()),
                                                    cert->key_params.data()};
  info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(cert->key_bits.size()),
                                         cert->key_bits.data(), 0};
  info.IssuerUniqueId.cbData = static_cast<DWORD>(cert->issuer_uid.size());
  info.IssuerUniqueId.pbData = cert->issuer_uid.empty() ? nullptr : cert->issuer_uid.data();
  info.SubjectUniqueId.cbData = static_cast<DWORD>(cert->subject_uid.size());
  info.SubjectUniqueId.pbData = cert->subject_uid.empty() ? nullptr : cert->subject_uid.data();
  info.cExtension = static_cast<DWORD>(cert->extensions.size());
  info.rgExtension = cert->extensions.empty() ? nullptr : cert->extensions.data();

  // From here ctx and info point into the CertObject itself, so it must not be copied or moved,
  // nor its buffers resized, while the context is in use.
  cert->ctx.dwCertEncodingType = X509_ASN_ENCODING;
  cert->ctx.pbCertEncoded = cert->der.data();
  cert->ctx.cbCertEncoded = static_cast<DWORD>(cert->der.size());
  cert->ctx.pCertInfo = &cert->info;
  return true;
}

}  // namespace

Objects& Objects::Get() {
  static Objects objects;
  return objects;
}

CertObject* Objects::FindCert(PCCERT_CONTEXT context) {
  auto it = certs_.find(context);
  return it == certs_.end() ? nullptr : it->second.get();
}

StoreObject* Objects::FindStore(HCERTSTORE store) {
  auto it = stores_.find(store);
  return it == stores_.end() ? nullptr : it->second.get();
}

// Returns a certificate with one reference that belongs to no store, or null with the last error
// set.
CertObject* Objects::CreateCertLocked(const BYTE* der, size_t length) {
  if (der == nullptr || length == 0) {
    SetLastError(CRYPT_E_ASN1_EOD);
    return nullptr;
  }
  const unsigned char* p = der;
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(length)));
  if (!x) {
    SetLastError(Asn1Error(der, length, 0x30));
    return nullptr;
  }
  auto cert = std::make_unique<CertObject>();
  // d2i_X509 has advanced p past the certificate, so bytes trailing it in the input are not kept.
  cert->der.assign(der, p);
  cert->x509 = std::move(x);
  if (!Decode(cert.get())) {
    SetLastError(CRYPT_E_ASN1_CORRUPT);
    return nullptr;
  }
  cert->refs = 1;
  CertObject* raw = cert.get();
  // Moving the unique_ptr leaves the object where it is, so raw and the key, which is the address
  // of its ctx, stay valid.
  certs_[&raw->ctx] = std::move(cert);
  return raw;
}

// Decodes the DER again instead of copying fields, because the context's pointers must refer to
// the new object's buffers. Properties are carried over; store membership and row are not.
CertObject* Objects::CopyCertLocked(const CertObject& from) {
  CertObject* copy = CreateCertLocked(from.der.data(), from.der.size());
  if (copy != nullptr) copy->props = from.props;
  return copy;
}

void Objects::DestroyCertLocked(CertObject* cert) { certs_.erase(&cert->ctx); }

// At zero references a standalone certificate is freed, but one in a store stays as an entry. That
// last release may be what a store without handles was waiting for, so the store is checked too.
void Objects::ReleaseCertLocked(CertObject* cert) {
  if (cert->refs > 0) --cert->refs;
  if (cert->refs > 0) return;
  if (cert->store == nullptr) {
    DestroyCertLocked(cert);
    return;
  }
  MaybeDestroyStoreLocked(cert->store);
}

StoreObject* Objects::NewStoreLocked(StoreKind kind) {
  auto store = std::make_unique<StoreObject>();
  store->kind = kind;
  StoreObject* raw = store.get();
  stores_[raw] = std::move(store);
  return raw;
}

// The reference count is left alone: membership is not a reference. The sequence number is the key
// DetachLocked later uses to remove the entry.
void Objects::InsertLocked(StoreObject* store, CertObject* cert) {
  cert->store = store;
  cert->seq = store->next_seq++;
  cert->ctx.hCertStore = store;
  store->entries[cert->seq] = cert;
}

// A certificate still referenced lives on as a standalone one until its last release; an
// unreferenced one is freed here, so callers must not touch it afterwards.
void Objects::DetachLocked(CertObject* cert) {
  StoreObject* store = cert->store;
  if (store == nullptr) return;
  store->entries.erase(cert->seq);
  cert->store = nullptr;
  cert->ctx.hCertStore = nullptr;
  cert->row = 0;
  if (cert->refs == 0) DestroyCertLocked(cert);
}

void Objects::CloseStoreLocked(StoreObject* store, bool force) {
  if (store->handles > 0) --store->handles;
  if (store->handles > 0) return;
  // Forcing empties the store first, so certificates still in use cannot keep it alive.
  if (force) {
    while (!store->entries.empty()) DetachLocked(store->entries.begin()->second);
  }
  MaybeDestroyStoreLocked(store);
}

// One referenced certificate keeps the whole store, since its context still carries the store
// handle. The store may be freed on return.
void Objects::MaybeDestroyStoreLocked(StoreObject* store) {
  if (store->handles > 0) return;
  for (const auto& [seq, cert] : store->entries) {
    if (cert->refs > 0) return;
  }
  while (!store->entries.empty()) DetachLocked(store->entries.begin()->second);
  stores_.erase(store);
}

void Objects::RefreshLocked(StoreObject* store) {
  if (store->backend && store->backend->Changed()) ResyncLocked(store);
}

// Matches entries to backend rows by id. Surviving certificates keep their objects, so contexts
// already handed out remain valid; a failed load returns before any entry is changed.
bool Objects::ResyncLocked(StoreObject* store) {
  if (!store->backend) return true;
  std::vector<StoreBackend::Row> rows;
  std::vector<Bytes> crls;
  if (!store->backend->Load(&rows, &crls)) {
    SetLastError(CRYPT_E_FILE_ERROR);
    return false;
  }
  std::map<int64_t, const StoreBackend::Row*> by_id;
  for (const auto& row : rows) by_id[row.id] = &row;
  std::map<int64_t, CertObject*> present;
  std::vector<CertObject*> gone;
  for (const auto& [seq, cert] : store->entries) {
    auto it = by_id.find(cert->row);
    if (it == by_id.end()) {
      // Detaching erases from entries, which would invalidate this loop's iterator, so removals
      // are collected and done afterwards.
      gone.push_back(cert);
    } else {
      cert->props = it->second->props;
      present[cert->row] = cert;
    }
  }
  for (CertObject* cert : gone) DetachLocked(cert);
  store->crls = std::move(crls);
  for (const auto& row : rows) {
    if (present.count(row.id) != 0) continue;
    CertObject* cert = CreateCertLocked(row.der.data(), row.der.size());
    if (cert == nullptr) continue;  // a row that does not decode is skipped, not fatal
    // CreateCertLocked hands out one reference, but nobody holds this certificate yet. Left at 1,
    // it would keep the store from ever being destroyed.
    cert->refs = 0;
    cert->props = row.props;
    cert->row = row.id;
    InsertLocked(store, cert);
  }
  // Clears the error a skipped row may have left behind.
  SetLastError(ERROR_SUCCESS);
  return true;
}

// ---- helpers ------------------------------------------------------------------------------------

Bytes Sha1(const BYTE* data, size_t length) {
  Bytes out(20);
  unsigned int n = 0;
  EVP_Digest(data, length, out.data(), &n, EVP_sha1(), nullptr);
  return out;
}

// FILETIME counts 100-nanosecond ticks, ten million a second. Unix time 0 gives
// 116444736000000000, split into high 0x019DB1DE and low 0xD53E8000.
FILETIME ToFileTime(int64_t unix_seconds) {
  const uint64_t value =
      static_cast<uint64_t>(unix_seconds + kUnixEpochInFileTimeSeconds) * 10000000ull;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Fractions of a second are dropped, and times before 1970 come out negative: a zero FILETIME
// gives -11644473600.
int64_t FileTimeToUnix(const FILETIME& time) {
  return static_cast<int64_t>(FileTimeValue(time) / 10000000ull) - kUnixEpochInFileTimeSeconds;
}

FILETIME NowFileTime() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME out{};
  SystemTimeToFileTime(&now, &out);
  return out;
}

// Picks an error code for input that has already failed to decode, looking only at the outer
// header. An expected_tag of 0 skips the tag check. For 30 82 01 00 with nothing after it, the
// header promises 256 bytes and none remain, so the result is CRYPT_E_ASN1_EOD.
DWORD Asn1Error(const BYTE* data, size_t length, BYTE expected_tag) {
  if (length < 2) return CRYPT_E_ASN1_EOD;
  if (expected_tag != 0 && data[0] != expected_tag) return CRYPT_E_ASN1_BADTAG;
  size_t header = 2;
  size_t content = data[1];
  if (data[1] & 0x80) {
    const size_t n = data[1] & 0x7F;
    // Zero length bytes means the indefinite form, which DER forbids; more than four are refused
    // as well.
    if (n == 0 || n > 4) return CRYPT_E_ASN1_CORRUPT;
    // Also ensures that length is at least header, so the subtraction below cannot wrap.
    if (length < 2 + n) return CRYPT_E_ASN1_EOD;
    content = 0;
    for (size_t i = 0; i < n; ++i) content = (content << 8) | data[2 + i];
    header += n;
  }
  if (content > length - header) return CRYPT_E_ASN1_EOD;
  // The header is sound and all the content is present, so the fault lies inside.
  return CRYPT_E_ASN1_CORRUPT;
}

BOOL CopyOut(const void* value, size_t size, void* out, DWORD* length) {
  if (length == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // Read before being overwritten: the caller gets the required size back even on failure. With 20
  // bytes to copy and room for 16, length becomes 20, nothing is copied and the error is
  // ERROR_MORE_DATA.
  const DWORD given = *length;
  *length = static_cast<DWORD>(size);
  if (out == nullptr) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (given < size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  if (size != 0) std::memcpy(out, value, size);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::string OidText(const ASN1_OBJECT* object) {
  if (object == nullptr) return {};
  char text[256];
  // The final 1 asks for dotted numbers even when OpenSSL knows a name for the object.
  const int n = OBJ_obj2txt(text, sizeof text, object, 1);
  if (n <= 0) return {};
  // OBJ_obj2txt returns the full text length even when it had to truncate, so the count is capped
  // at the 255 characters the buffer can hold.
  return std::string(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace platform::crypto
