// Data protection with a per-device key, and random bytes.
//
// A sealed blob is "DPB1" | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag; the magic
// and the caller's entropy are authenticated data. The key (32 random bytes) lives in
// <device>/keys/protect.key (mode 0600), outside the registry.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/kernel/device.h"
#include "platform/kernel/src/kernel_state.h"

using platform::Fail;

namespace {

constexpr char kMagic[4] = {'D', 'P', 'B', '1'};
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
using Key = std::array<unsigned char, 32>;

// Loops because getrandom may return fewer bytes than asked for. A length of 0 succeeds without
// touching the buffer; on false the buffer may be partly filled.
bool Random(void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t n = ::getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads the device key, making it on first use. A new key is written to a private temporary
// file and linked into place, so that two processes racing here end up with the same key.
std::optional<Key> DeviceKey() {
  const auto folder = platform::Device::Current().Folder() / "keys";
  platform::MakeOwnerOnlyFolder(folder);
  const auto path = folder / "protect.key";
  Key key{};
  {
    std::ifstream in(path, std::ios::binary);
    if (in.read(reinterpret_cast<char*>(key.data()), key.size())) return key;
  }
  if (!Random(key.data(), key.size())) return std::nullopt;
  const auto temp = folder / ("protect.key." + std::to_string(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // The key is flushed to disk before it gets its final name, so that protect.key does not appear
  // with its bytes still unwritten.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  // link fails when protect.key exists already, where a rename would replace it: the first process
  // to link wins, and blobs sealed with its key stay readable.
  if (written) ::link(temp.c_str(), path.c_str());
  ::unlink(temp.c_str());
  // Read back instead of returning the key made above, because another process may have linked its
  // own first.
  std::ifstream in(path, std::ios::binary);
  if (in.read(reinterpret_cast<char*>(key.data()), key.size())) return key;
  return std::nullopt;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Feeds the magic and then the entropy to the cipher; a null output pointer is how EVP takes data
// that is authenticated but not encrypted. Null entropy and empty entropy give the same result.
bool AddAad(EVP_CIPHER_CTX* c, const DATA_BLOB* entropy) {
  int n = 0;
  if (EVP_EncryptUpdate(c, nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic), 4) != 1) {
    return false;
  }
  if (entropy != nullptr && entropy->cbData > 0) {
    return EVP_EncryptUpdate(c, nullptr, &n, entropy->pbData, static_cast<int>(entropy->cbData)) == 1;
  }
  return true;
}

// Must feed the same bytes in the same order as AddAad, or the tag check in CryptUnprotectData
// fails.
bool AddAadDecrypt(EVP_CIPHER_CTX* c, const DATA_BLOB* entropy) {
  int n = 0;
  if (EVP_DecryptUpdate(c, nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic), 4) != 1) {
    return false;
  }
  if (entropy != nullptr && entropy->cbData > 0) {
    return EVP_DecryptUpdate(c, nullptr, &n, entropy->pbData, static_cast<int>(entropy->cbData)) == 1;
  }
  return true;
}

bool BadBlob(const DATA_BLOB* blob) {
  return blob != nullptr && blob->cbData > 0 && blob->pbData == nullptr;
}

}  // namespace

BOOL CryptProtectData(const DATA_BLOB* in, LPCWSTR, const DATA_BLOB* entropy, PVOID, PVOID, DWORD,
                      DATA_BLOB* out) {
  // EVP takes lengths as int. The margin of 64 covers the 32 bytes of magic, nonce and tag, so the
  // total stays within an int too.
  if (in == nullptr || out == nullptr || BadBlob(in) || BadBlob(entropy) ||
      in->cbData > 0x7FFFFFFFu - 64) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  const auto key = DeviceKey();
  if (!key) return Fail(ERROR_GEN_FAILURE, FALSE);
  // For 5 bytes of input this is 4 + 12 + 5 + 16 = 37.
  const size_t total = 4 + kNonce + in->cbData + kTag;
  auto* blob = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, total));
  if (blob == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  std::memcpy(blob, kMagic, 4);
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0;
  // The order matters: key and nonce first, then the authenticated data, then the text, and the
  // tag only after the final call. Each call draws a new nonce, because GCM loses its protection
  // when a nonce repeats under one key. GCM adds no padding, so the tag goes right after
  // in->cbData bytes.
  const bool ok = c && Random(blob + 4, kNonce) &&
                  EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key->data(), blob + 4) == 1 &&
                  AddAad(c.get(), entropy) &&
                  (in->cbData == 0 || EVP_EncryptUpdate(c.get(), blob + 4 + kNonce, &n, in->pbData,
                                                        static_cast<int>(in->cbData)) == 1) &&
                  EVP_EncryptFinal_ex(c.get(), blob + 4 + kNonce + n, &n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                                      blob + 4 + kNonce + in->cbData) == 1;
  if (!ok) {
    LocalFree(blob);
    return Fail(ERROR_GEN_FAILURE, FALSE);
  }
  // out is written on success only; the caller owns the buffer and releases it with LocalFree.
  out->cbData = static_cast<DWORD>(total);
  out->pbData = blob;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptUnprotectData(const DATA_BLOB* in, LPWSTR* description, const DATA_BLOB* entropy, PVOID,
                        PVOID, DWORD, DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || BadBlob(in) || BadBlob(entropy)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (description != nullptr) *description = nullptr;
  // The size test comes first so that memcmp has 4 bytes to read, and it keeps the subtraction
  // below from wrapping. A 32-byte blob passes and stands for empty data.
  if (in->cbData < 4 + kNonce + kTag || std::memcmp(in->pbData, kMagic, 4) != 0) {
    return Fail(ERROR_INVALID_DATA, FALSE);
  }
  const auto key = DeviceKey();
  if (!key) return Fail(ERROR_GEN_FAILURE, FALSE);
  const size_t length = in->cbData - 4 - kNonce - kTag;
  auto* plain = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, length));
  if (plain == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  const unsigned char* nonce = in->pbData + 4;
  const unsigned char* cipher = nonce + kNonce;
  unsigned char tag[kTag];
  std::memcpy(tag, cipher + length, kTag);
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0;
  const bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
                  AddAadDecrypt(c.get(), entropy) &&
                  (length == 0 ||
                   EVP_DecryptUpdate(c.get(), plain, &n, cipher, static_cast<int>(length)) == 1) &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
                  EVP_DecryptFinal_ex(c.get(), plain + n, &n) == 1;
  // EVP_DecryptUpdate writes plaintext before the final call has checked the tag, so it is cleared
  // before the memory is given back. A changed blob, other entropy and another device's key all
  // end here.
  if (!ok) {
    std::memset(plain, 0, length);
    LocalFree(plain);
    return Fail(ERROR_INVALID_DATA, FALSE);
  }
  out->cbData = static_cast<DWORD>(length);
  out->pbData = plain;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CeGenRandom(DWORD length, PBYTE buffer) {
  if (buffer == nullptr && length > 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!Random(buffer, length)) return Fail(ERROR_GEN_FAILURE, FALSE);
  return TRUE;
}
