// Bytes per second of our SHA-1, HMAC-SHA-1, RC4, AES key unwrap, DES (ECB), MD4 and MD5 at
// 64 B, 1 KiB and 64 KiB, each beside OpenSSL's EVP in the same run; and of the UTF-8 decoder
// beside glibc's iconv on mixed text.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <string>
#include <vector>

#include "wlan/supplicant/crypto/eapol_key.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/crypto/rc4.h"
#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/kgl/des.h"
#include "wlan/supplicant/kgl/md.h"
#include "wlan/supplicant/kgl/utf8.h"

namespace {

// Pairs each in-house primitive with its library counterpart on identical input and key. Each
// benchmark prepares its data and buffers from the size argument, repeats the operation in the
// timed loop and reports throughput through SetBytes. Those that fetch an algorithm by name call
// providers() first, so that the needed OpenSSL providers are loaded before the fetch. What sits
// inside the loop differs: some pairs set up the key once, while others do so in each pass, which
// has to be kept in mind when comparing the figures.
struct Providers {
  // MD4, RC4 and single DES live in the legacy provider. Loading any provider explicitly stops
  // OpenSSL from loading the default one by itself, so that one has to be loaded here too or
  // fetching SHA1 would fail.
  Providers() : legacy(OSSL_PROVIDER_load(nullptr, "legacy")), standard(OSSL_PROVIDER_load(nullptr, "default")) {}
  OSSL_PROVIDER* legacy;
  OSSL_PROVIDER* standard;
};
const Providers& providers() {
  // Loaded on the first call and kept until the process ends.
  static const Providers p;
  return p;
}

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  // A repeatable pattern that wraps at 256: the bytes start 7, 38, 69, and at index 9 the sum 286
  // becomes 30.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

// HMAC, RC4 and AES use the first 16 bytes; OpenSSL's DES reads only the first 8.
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Counts the payload size from the argument, even where a benchmark processes more bytes than
// that, as the RC4 and unwrap ones do.
void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0)); }

void EvpDigest(benchmark::State& state, const char* name) {
  providers();
  const auto data = Data(state.range(0));
  // Fetched once before the loop, because a lookup by name in each pass would weigh heavily on the
  // 64-byte case.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  SetBytes(state);
}

void OursSha1(benchmark::State& state) {
  const auto data = Data(state.range(0));
  uint8_t out[20];
  for (auto _ : state) {
    kglSHA1::Digest(out, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}
void EvpSha1(benchmark::State& state) { EvpDigest(state, "SHA1"); }

void OursMd5(benchmark::State& state) {
  const auto data = Data(state.range(0));
  uint8_t out[16];
  for (auto _ : state) {
    kglMD5::Digest(out, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}
void EvpMd5(benchmark::State& state) { EvpDigest(state, "MD5"); }

void OursMd4(benchmark::State& state) {
  const auto data = Data(state.range(0));
  uint8_t out[16];
  for (auto _ : state) {
    kglMd4Digest(out, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}
void EvpMd4(benchmark::State& state) { EvpDigest(state, "MD4"); }

void OursHmacSha1(benchmark::State& state) {
  const auto data = Data(state.range(0));
  uint8_t out[20];
  for (auto _ : state) {
    supplicant::HmacSha1(kKey, 16, data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}
void EvpHmacSha1(benchmark::State& state) {
  const auto data = Data(state.range(0));
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n;
  for (auto _ : state) {
    // Takes the raw key in each call, so key preparation is part of the time, as it is in the call
    // it is compared with.
    HMAC(EVP_sha1(), kKey, 16, data.data(), data.size(), out, &n);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}

void OursRc4(benchmark::State& state) {
  const auto data = Data(state.range(0));
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(supplicant::Rc4WithDiscard(out.data(), data.data(), data.size(), kKey, 16));
  }
  SetBytes(state);
}
void EvpRc4(benchmark::State& state) {
  providers();
  const auto data = Data(state.range(0));
  // OpenSSL enciphers 256 bytes more than the payload: 320 for a 64-byte argument, of which
  // SetBytes counts 64. The input is all zeros, since RC4's speed does not depend on the data.
  std::vector<uint8_t> out(data.size() + 256);
  std::vector<uint8_t> in(data.size() + 256);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n;
  for (auto _ : state) {
    // RC4 carries its state from call to call, so each pass sets the key again and starts from the
    // same keystream. The key schedule is thus part of the measured time.
    EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  SetBytes(state);
}

void OursDes(benchmark::State& state) {
  const auto data = Data(state.range(0));
  std::vector<uint8_t> out(data.size());
  kglDesKeySchedule schedule;
  // The schedule is built once and reused, so the loop measures block encryption alone. The
  // OpenSSL side likewise sets its key before the loop.
  kglDesKeySetup(kKey, schedule, kglDesEncrypt);
  for (auto _ : state) {
    // Works on 8-byte blocks, so the size has to be a multiple of 8, as 64, 1024 and 65536 are.
    // Any other size would run past the end of both buffers.
    for (size_t i = 0; i < data.size(); i += 8) kglDesEncryptBlock(&data[i], &out[i], schedule);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}
void EvpDes(benchmark::State& state) {
  providers();
  const auto data = Data(state.range(0));
  std::vector<uint8_t> out(data.size() + 8);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr);
  // The input is whole blocks, so with padding off nothing is left over and the loop needs no
  // final call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  SetBytes(state);
}

// Wrapped data made once with OpenSSL's wrap; both sides unwrap it.
std::vector<uint8_t> Wrapped(size_t n) {
  const auto plain = Data(n);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap ciphers unless this flag is set on the context before the cipher is
  // initialised.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kKey, nullptr);
  // Wrapping adds one 8-byte block, so 64 bytes become 72. The buffer has room to spare and is
  // then cut to the length actually written.
  std::vector<uint8_t> out(n + 16);
  int len = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(n));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(len);
  return out;
}

void OursAesUnwrap(benchmark::State& state) {
  const auto wrapped = Wrapped(state.range(0));
  std::vector<uint8_t> out(state.range(0));
  supplicant::AesDecryptKey key;
  // After SkipWithError the timed loop does not run, so a failed key setup shows up as an error
  // and not as a false figure. The key is expanded here, outside the loop.
  if (!key.SetKey(kKey, 16)) state.SkipWithError("key");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        supplicant::AesUnwrapKeyData(key, out.data(), static_cast<uint32_t>(out.size()), wrapped.data(), nullptr));
  }
  SetBytes(state);
}
void EvpAesUnwrap(benchmark::State& state) {
  const auto wrapped = Wrapped(state.range(0));
  std::vector<uint8_t> out(state.range(0) + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int n;
  for (auto _ : state) {
    // Initialising in each pass puts OpenSSL's key setup inside the measured time, unlike in
    // OursAesUnwrap.
    EVP_DecryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kKey, nullptr);
    EVP_DecryptUpdate(ctx, out.data(), &n, wrapped.data(), static_cast<int>(wrapped.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

std::string MixedText(size_t n) {
  // One piece is 19 bytes and mixes characters of one to four bytes. Only whole pieces are
  // appended and the rest is filled with x, so no character is cut in half: 64 bytes are three
  // pieces and seven fillers.
  const std::string piece = "abc \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  std::string s;
  while (s.size() + piece.size() <= n) s += piece;
  while (s.size() < n) s += 'x';
  return s;
}

void OursUtf8(benchmark::State& state) {
  const std::string text = MixedText(state.range(0));
  // UTF-8 never needs more UTF-16 units than it has bytes, since even a four-byte character
  // becomes just two units, so this size is enough for any text.
  std::vector<char16_t> out(text.size() + 1);
  for (auto _ : state) {
    uint32_t written;
    benchmark::DoNotOptimize(kglUtf8ToWide(out.data(), static_cast<uint32_t>(out.size()), &written,
                                           reinterpret_cast<const uint8_t*>(text.data()),
                                           static_cast<int32_t>(text.size()), nullptr));
  }
  SetBytes(state);
}
void IconvUtf8(benchmark::State& state) {
  std::string text = MixedText(state.range(0));
  std::vector<char16_t> out(text.size() + 1);
  // Naming the byte order keeps iconv from writing a byte order mark.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv moves the pointers and lowers the counts as it works, so all four are set afresh in
    // each pass.
    char* in = text.data();
    size_t in_left = text.size();
    char* o = reinterpret_cast<char*>(out.data());
    // iconv counts bytes, not 16-bit units.
    size_t out_left = out.size() * 2;
    // A call with null buffers returns the descriptor to its initial state before the text is
    // converted again.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &o, &out_left));
  }
  iconv_close(cd);
  SetBytes(state);
}

// Expands after the arrow in each registration below, so every pair runs at the same three sizes.
#define SIZES Arg(64)->Arg(1024)->Arg(65536)
BENCHMARK(OursSha1)->SIZES;
BENCHMARK(EvpSha1)->SIZES;
BENCHMARK(OursHmacSha1)->SIZES;
BENCHMARK(EvpHmacSha1)->SIZES;
BENCHMARK(OursRc4)->SIZES;
BENCHMARK(EvpRc4)->SIZES;
BENCHMARK(OursAesUnwrap)->SIZES;
BENCHMARK(EvpAesUnwrap)->SIZES;
BENCHMARK(OursDes)->SIZES;
BENCHMARK(EvpDes)->SIZES;
BENCHMARK(OursMd4)->SIZES;
BENCHMARK(EvpMd4)->SIZES;
BENCHMARK(OursMd5)->SIZES;
BENCHMARK(EvpMd5)->SIZES;
BENCHMARK(OursUtf8)->SIZES;
BENCHMARK(IconvUtf8)->SIZES;

}  // namespace

BENCHMARK_MAIN();
