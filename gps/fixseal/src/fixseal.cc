/*
 * Hashes length-prefixed key material followed by data with SHA-1, and either stores the hash in a
 * record or uses its first 16 bytes as an AES-128 key to decrypt a buffer in place. The exported
 * functions check raw pointers and turn them into spans; the namespace functions check the bounds
 * and do the work. Provider handles sit in small owners declared in the order context, hash, key,
 * so that they are released in reverse, with the context last.
 */
#include "gps/fixseal/fixseal.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/crypto/csp.h"
#include "platform/kernel/kernel.h"

namespace gps::fixseal {
namespace {

constexpr uint32_t kErrNoMemory = 8;      // ERROR_NOT_ENOUGH_MEMORY
constexpr uint32_t kErrParameter = 87;    // ERROR_INVALID_PARAMETER
constexpr uint32_t kAesKeyBytes = 16;
constexpr char16_t kHashContainer[] = u"FixsealKeyContainer";

// The context of the AES provider on `container` (null: the default one), made on first use.
class Context {
 public:
  explicit Context(const char16_t* container) {
    if (CryptAcquireContextW(&prov_, container, nullptr, PROV_RSA_AES, 0)) return;
    // A missing container is the one failure that leads to making it; after any other error the
    // context stays 0, which callers test through get().
    if (GetLastError() == NTE_BAD_KEYSET &&
        CryptAcquireContextW(&prov_, container, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
      return;
    }
    prov_ = 0;
  }
  ~Context() {
    if (prov_ != 0) CryptReleaseContext(prov_, 0);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  HCRYPTPROV get() const { return prov_; }

 private:
  HCRYPTPROV prov_ = 0;
};

// Owns a hash handle; the provider writes it through out(), and 0 means there is nothing to
// destroy.
class Hash {
 public:
  ~Hash() {
    if (hash_ != 0) CryptDestroyHash(hash_);
  }
  HCRYPTHASH* out() { return &hash_; }
  HCRYPTHASH get() const { return hash_; }

 private:
  HCRYPTHASH hash_ = 0;
};

class Key {
 public:
  ~Key() {
    if (key_ != 0) CryptDestroyKey(key_);
  }
  HCRYPTKEY* out() { return &key_; }
  HCRYPTKEY get() const { return key_; }

 private:
  HCRYPTKEY key_ = 0;
};

// The n bytes after the count, or nothing when they do not lie within the span.
bool KeyBytes(std::span<const uint8_t> material, std::span<const uint8_t>* bytes) {
  // The empty test comes first because size() - 1 would wrap. {5, 'a', 'b'} has 2 bytes after the
  // count, and 2 < 5 refuses it; {0} passes and gives an empty key.
  if (material.empty() || material.size() - 1 < material[0]) return false;
  *bytes = material.subspan(1, material[0]);
  return true;
}

}  // namespace

uint8_t HashCompute(std::span<const uint8_t> data, std::span<const uint8_t> key_material,
                    std::span<uint8_t> record) {
  std::span<const uint8_t> key;
  if (!KeyBytes(key_material, &key) || record.size() < kRecordBytes) return kErrParameter;
  Context context(kHashContainer);
  if (context.get() == 0) return kErrParameter;
  Hash hash;
  // Key bytes first, then data, as in HashDecrypt: the two must agree for a record's hash to match
  // the key derived there.
  if (!CryptCreateHash(context.get(), CALG_SHA1, 0, 0, hash.out()) ||
      !CryptHashData(hash.get(), key.data(), static_cast<DWORD>(key.size()), 0) ||
      !CryptHashData(hash.get(), data.data(), static_cast<DWORD>(data.size()), 0)) {
    return kErrParameter;
  }
  DWORD size = 0;
  DWORD size_length = sizeof size;
  // Asks the provider for the size and checks it against the room after the two leading bytes; the
  // subtraction cannot wrap, as the record has at least kRecordBytes.
  if (!CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &size_length, 0) ||
      size > record.size() - 2) {
    return kErrParameter;
  }
  record[1] = static_cast<uint8_t>(size);
  // The nothrow form lets a failed allocation come back as code 8 instead of an exception leaving
  // the C export.
  std::unique_ptr<uint8_t[]> value(new (std::nothrow) uint8_t[size]);
  if (!value) return kErrNoMemory;
  if (!CryptGetHashParam(hash.get(), HP_HASHVAL, value.get(), &size, 0)) return kErrParameter;
  std::memcpy(record.data() + 2, value.get(), size);
  return 0;
}

uint32_t HashDecrypt(std::span<const uint8_t> data, std::span<const uint8_t> key_material,
                     uint8_t* buffer, uint32_t* length) {
  std::span<const uint8_t> key;
  if (!KeyBytes(key_material, &key) || length == nullptr || (buffer == nullptr && *length != 0)) {
    return kErrParameter;
  }
  Context context(nullptr);
  if (context.get() == 0) return kErrParameter;
  Hash hash;
  if (!CryptCreateHash(context.get(), CALG_SHA1, 0, 0, hash.out())) return GetLastError();
  if (!CryptHashData(hash.get(), key.data(), static_cast<DWORD>(key.size()), 0)) return GetLastError();
  if (!CryptHashData(hash.get(), data.data(), static_cast<DWORD>(data.size()), 0)) return kErrParameter;
  DWORD size = 0;
  DWORD size_length = sizeof size;
  uint8_t value[kHashBytes] = {};
  DWORD value_length = sizeof value;
  // The size must be exactly 20, so the 16 key bytes taken below are all hash bytes.
  if (!CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &size_length, 0) ||
      size != kHashBytes || !CryptGetHashParam(hash.get(), HP_HASHVAL, value, &value_length, 0)) {
    return kErrParameter;
  }
  // PLAINTEXTKEYBLOB: the blob header, the key size, the key.
  uint8_t blob[28] = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0};
  // The algorithm goes at offset 4, the key size at 8 and the key at 12: 12 + 16 = 28, the blob's
  // size.
  const uint32_t algorithm = CALG_AES_128;
  std::memcpy(blob + 4, &algorithm, 4);
  std::memcpy(blob + 8, &kAesKeyBytes, 4);
  std::memcpy(blob + 12, value, kAesKeyBytes);
  Key aes;
  const bool imported = CryptImportKey(context.get(), blob, sizeof blob, 0, CRYPT_EXPORTABLE, aes.out());
  // Read at once, before another call can change it. The key copies are then overwritten before
  // the result is looked at, so both outcomes pass through that.
  const uint32_t import_error = GetLastError();
  std::memset(blob, 0, sizeof blob);
  std::memset(value, 0, sizeof value);
  if (!imported) return import_error;
  // A refused length comes back as the provider's error: the buffer was not decrypted.
  DWORD n = *length;
  // No mode or vector is set on the key, so the provider's defaults apply: CBC from a zero vector.
  // The length is passed as a copy, so the caller's *length changes only on success.
  if (!CryptDecrypt(aes.get(), 0, FALSE, 0, buffer, &n)) return GetLastError();
  *length = n;
  return 0;
}

}  // namespace gps::fixseal

extern "C" {

uint8_t FixsealHashCompute(uint32_t /*unused*/, uint32_t data_length, const uint8_t* data,
                           const uint8_t* key_material, uint8_t* record) {
  // The null test has to precede the read of key_material[0] below. Null data is accepted when its
  // length is 0.
  if (key_material == nullptr || record == nullptr || (data == nullptr && data_length != 0)) return 87;
  // The span's length comes from the count byte itself, so KeyBytes cannot refuse it: the caller
  // must really have 1 + n bytes there.
  return gps::fixseal::HashCompute({data, data_length}, {key_material, size_t{1} + key_material[0]},
                                   {record, gps::fixseal::kRecordBytes});
}

uint32_t FixsealHashDecrypt(const uint8_t* data, uint32_t data_length, const uint8_t* key_material,
                            uint8_t* buffer, uint32_t* length) {
  // A null `length` or `buffer` is left to HashDecrypt.
  if (key_material == nullptr || (data == nullptr && data_length != 0)) return 87;
  return gps::fixseal::HashDecrypt({data, data_length}, {key_material, size_t{1} + key_material[0]}, buffer,
                                   length);
}
}
