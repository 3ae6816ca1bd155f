/*
 * Counts library start-ups, derives TLS key material and turns queued OpenSSL errors into text.
 * For exported keys, ybSslGetKeyBlock copies the secret and randoms out of a connection,
 * ybSslExportKeyingMaterial builds a seed from them, and ybSslTlsPrf combines two ybSslPHash
 * streams into the output. The start count and lock table are shared by the whole process, while
 * the errors being read belong to the calling thread. An error read begins with a "first" call,
 * and later calls step through what that one collected.
 */
#include "wlan/supplicant/tls/wrapper.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "wlan/supplicant/crypto/random.h"

namespace {

std::atomic<long> g_starts{0};

// One entry per lock the library reports, made at the first start-up and dropped at the last
// shut-down.
struct LockTable {
  // Protects the vector itself while it is replaced, cleared or measured, not whatever the
  // individual locks cover.
  std::mutex guard;
  std::vector<std::mutex> locks;
};
// The table is built on the first call, and the language makes that construction thread-safe.
LockTable& Locks() {
  static LockTable table;
  return table;
}

// Holds its own copies of the strings, because the library's pointers need not outlast later use
// of its error queue.
struct QueuedError {
  unsigned long code;
  std::string file, data;
  int line, flags;
};

// The errors of this thread, taken from the library's queue at a "first" read.
struct ErrorReader {
  std::vector<QueuedError> entries;
  // Index of the next entry to hand out. Entries stay after being read, so a new "first" read can
  // repeat them.
  size_t position = 0;
};
thread_local ErrorReader t_errors;

// Cuts the extension, then the directories: "ssl/record/rec.c" becomes "rec". A name without a dot
// comes back whole, which also lets the "NA" marker for a null file through unchanged.
std::string BaseName(const char* file) {
  std::string name = file != nullptr ? file : "NA";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  name.resize(dot);
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

namespace tls {

// Gives 0 before the first start-up and again after the last shut-down.
int LockCount() {
  std::lock_guard<std::mutex> hold(Locks().guard);
  return static_cast<int>(Locks().locks.size());
}

int AddLock(int* counter, int amount) {
  // fetch_add returns the old value, so the amount is added again to report the new one: a counter
  // of 3 with amount -1 returns 2. Concurrent users of the counter must also access it atomically.
  return std::atomic_ref<int>(*counter).fetch_add(amount) + amount;
}

}  // namespace tls

int ybSslInitialize() {
  if (g_starts.fetch_add(1) == 0) {
    {
      LockTable& table = Locks();
      std::lock_guard<std::mutex> hold(table.guard);
      // A mutex cannot be moved, so the vector cannot be resized; a new one of the right size is
      // built and swapped in whole.
      table.locks = std::vector<std::mutex>(static_cast<size_t>(CRYPTO_num_locks()));
    }
    supplicant::StartTlsLayer();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  }
  return 0;
}

int ybSslTerminate() {
  long depth = g_starts.load();
  // A failed exchange reloads depth, and the loop stops at 0, so an unmatched shut-down never
  // drives the count negative. Afterwards depth holds the value before the decrement, which makes
  // 1 the last shut-down.
  while (depth > 0 && !g_starts.compare_exchange_weak(depth, depth - 1)) {
  }
  if (depth == 1) {
    // OpenSSL 3 frees its own tables at process exit; a later start-up finds it usable.
    LockTable& table = Locks();
    std::lock_guard<std::mutex> hold(table.guard);
    table.locks.clear();
  }
  return 0;
}

long ybSslStartDepth() { return g_starts.load(); }

int ybSslSeedRandom(const void* bytes, size_t length) { return supplicant::SeedTlsRandom(bytes, length); }

// The P_hash expansion of the TLS PRF. The buffer keeps A(i) in its first md_size bytes and the
// seed behind it, so each output chunk is one HMAC over the whole buffer. With MD5 and length 40
// the chunks are 16, 16 and 8 bytes.
void ybSslPHash(const EVP_MD* digest, const uint8_t* secret, size_t secret_length, const uint8_t* seed,
                size_t seed_length, uint8_t* out, size_t length) {
  const size_t md_size = static_cast<size_t>(EVP_MD_get_size(digest));
  std::vector<uint8_t> a_and_seed(md_size + seed_length);
  uint8_t chunk[EVP_MAX_MD_SIZE];
  unsigned int produced = 0;
  // A(1) = HMAC(secret, seed)
  HMAC(digest, secret, static_cast<int>(secret_length), seed, seed_length, a_and_seed.data(), &produced);
  if (seed_length > 0) std::memcpy(a_and_seed.data() + md_size, seed, seed_length);
  size_t done = 0;
  while (done < length) {
    HMAC(digest, secret, static_cast<int>(secret_length), a_and_seed.data(), a_and_seed.size(), chunk, &produced);
    const size_t take = length - done > md_size ? md_size : length - done;
    std::memcpy(out + done, chunk, take);
    done += take;
    // A(i+1) is the HMAC of A(i) alone and overwrites it in place; it is skipped once no further
    // chunk is needed.
    if (done < length) {
      HMAC(digest, secret, static_cast<int>(secret_length), a_and_seed.data(), md_size, a_and_seed.data(),
           &produced);
    }
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  OPENSSL_cleanse(a_and_seed.data(), a_and_seed.size());
}

void ybSslTlsPrf(const EVP_MD* md5, const EVP_MD* sha1, const uint8_t* seed, size_t seed_length,
                 const uint8_t* secret, size_t secret_length, uint8_t* out, uint8_t* scratch, size_t length) {
  // Halves round up, so an odd secret shares its middle byte: for 5 bytes, MD5 gets bytes 0 to 2
  // and SHA-1 gets 2 to 4.
  const size_t half = (secret_length + 1) / 2;
  ybSslPHash(md5, secret, half, seed, seed_length, out, length);
  // scratch needs length bytes of its own, apart from out, because both streams must exist before
  // the XOR.
  ybSslPHash(sha1, secret + secret_length / 2, half, seed, seed_length, scratch, length);
  for (size_t i = 0; i < length; ++i) out[i] ^= scratch[i];
}

int ybSslFastTPrf(const uint8_t* key, size_t key_length, const char* label, const uint8_t* seed, size_t seed_length,
                  uint8_t* out, size_t length) {
  // The length is also fed into the HMAC as two bytes, hence the 0xFFFF ceiling.
  if (key == nullptr || label == nullptr || (seed == nullptr && seed_length > 0) || (out == nullptr && length > 0) ||
      length > 0xFFFF) {
    return -1;
  }
  constexpr size_t kBlock = 20;
  const size_t label_length = std::strlen(label) + 1;  // with its terminator
  // Block n-1, S, the length and the counter.
  std::vector<uint8_t> input(kBlock + label_length + seed_length + 3);
  std::memcpy(input.data() + kBlock, label, label_length);
  if (seed_length > 0) std::memcpy(input.data() + kBlock + label_length, seed, seed_length);
  uint8_t* tail = input.data() + kBlock + label_length + seed_length;
  tail[0] = static_cast<uint8_t>(length >> 8);
  tail[1] = static_cast<uint8_t>(length);
  uint8_t block[EVP_MAX_MD_SIZE];
  unsigned int produced = 0;
  size_t done = 0;
  for (unsigned counter = 1; done < length; ++counter) {
    tail[2] = static_cast<uint8_t>(counter);
    // The first round has no previous block, so its input starts at the label. Later rounds
    // include the 20 bytes copied to the front. For 40 bytes of output the tail is 0, 40, 1 and
    // then 0, 40, 2.
    const size_t skip = counter == 1 ? kBlock : 0;
    HMAC(EVP_sha1(), key, static_cast<int>(key_length), input.data() + skip, input.size() - skip, block, &produced);
    const size_t take = std::min(kBlock, length - done);
    std::memcpy(out + done, block, take);
    std::memcpy(input.data(), block, kBlock);
    done += take;
  }
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(input.data(), input.size());
  return 0;
}

int ybSslExportKeyingMaterial(const char* label, size_t label_length, const tls::KeyBlock& block, uint8_t* out,
                              size_t length) {
  if (label_length > 256 || (label == nullptr && label_length > 0) || (out == nullptr && length > 0)) return -1;
  // Label without a terminator, then the client random, then the server random, 32 bytes each. The
  // order is part of the derivation, so changing it changes the keys.
  std::vector<uint8_t> seed(label_length + 64);
  if (label_length > 0) std::memcpy(seed.data(), label, label_length);
  std::memcpy(seed.data() + label_length, block.client_random, 32);
  std::memcpy(seed.data() + label_length + 32, block.server_random, 32);
  std::vector<uint8_t> scratch(length);
  ybSslTlsPrf(EVP_md5(), EVP_sha1(), seed.data(), seed.size(), block.master_secret, sizeof block.master_secret, out,
              scratch.data(), length);
  OPENSSL_cleanse(scratch.data(), scratch.size());
  OPENSSL_cleanse(seed.data(), seed.size());
  return 0;
}

int ybSslGetKeyBlock(const SSL* ssl, tls::KeyBlock* out) {
  if (ssl == nullptr || out == nullptr) return -1;
  const SSL_SESSION* session = SSL_get_session(ssl);
  // Asking with a zero size returns the secret's length without copying, so a session whose secret
  // doesn't fill the field exactly is refused before out is touched.
  if (session == nullptr || SSL_SESSION_get_master_key(session, nullptr, 0) != sizeof out->master_secret) return -1;
  SSL_SESSION_get_master_key(session, out->master_secret, sizeof out->master_secret);
  SSL_get_server_random(ssl, out->server_random, sizeof out->server_random);
  SSL_get_client_random(ssl, out->client_random, sizeof out->client_random);
  return 0;
}

// Returns 0 with one line of text, kNoMoreErrors once the held entries run out, or -1 for an
// unusable buffer.
int ybSslGetErrorText(bool first, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  ErrorReader& reader = t_errors;
  if (first) {
    // Errors queued since the last read replace the ones held; without new ones the read starts
    // again at the oldest held.
    std::vector<QueuedError> fresh;
    const char *file = nullptr, *data = nullptr;
    int line = 0, flags = 0;
    while (unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) {
      fresh.push_back({code, BaseName(file), (flags & ERR_TXT_STRING) && data ? data : "", line, flags});
    }
    if (!fresh.empty()) reader.entries = std::move(fresh);
    reader.position = 0;
  }
  if (reader.position >= reader.entries.size()) return tls::kNoMoreErrors;
  // The position advances before formatting, so an entry that doesn't fit the buffer still counts
  // as read.
  const size_t index = reader.position++;
  const QueuedError& e = reader.entries[index];
  const unsigned long reason_number = ERR_GET_REASON(e.code) & 0xFFF;
  const char* reason = reason_number == 176 || reason_number == 178 ? nullptr : ERR_reason_error_string(e.code);
  // The printed index wraps at 16: the seventeenth entry shows 0 again.
  const int ring = static_cast<int>(index % 16);
  const bool has_file = e.file != "NA";
  int written = 0;
  if (reason != nullptr && has_file) {
    written = std::snprintf(buffer, size, "debug message '%s' (%s:%d:%d)\n", reason, e.file.c_str(), e.line, ring);
  } else if (has_file) {
    written = std::snprintf(buffer, size, "debug message (%s:%d:%d)\n", e.file.c_str(), e.line, ring);
  } else if (reason != nullptr) {
    written = std::snprintf(buffer, size, "debug message '%s' (%d)\n", reason, ring);
  } else {
    written = std::snprintf(buffer, size, "debug message (%d)\n", ring);
  }
  // snprintf's count excludes the terminator, so a count equal to size already means truncated
  // text.
  return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}
