// Index access into a store enumeration: the snapshot of a store of up to 10,000 certificates,
// then the hash at indexes spread across it (per access: logarithmic in the count), beside the
// same access into the bare order-statistic hash list.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "wlan/supplicant/cert/library.h"
#include "wlan/supplicant/cert/src/classes.h"

namespace {

// One self-signed certificate (P-256), made with OpenSSL.
std::vector<unsigned char> MakeCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The stored version number counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Valid for one day from now: 24 * 3600 = 86400 seconds.
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  auto* name = X509_get_subject_name(cert);  // X509_NAME is also a macro of the platform headers
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate is signed with its own key. The
  // signature covers the fields set above it, so signing has to come last.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  // Starting from null makes i2d_X509 allocate the buffer, which is why it is released with
  // OPENSSL_free. A negative length signals failure and yields an empty vector.
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

void BM_EnumerationIndexAccess(benchmark::State& state) {
  // Static, because the function runs again for each count and for each calibration pass, and the
  // certificate needs to be made only once.
  static const std::vector<unsigned char> der = MakeCertificate();
  IYbCertLib* lib = nullptr;
  ybCreateCertLib(&lib);
  BSTR kind = SysAllocString(kybTemporary);
  IYbCertStore* store = nullptr;
  lib->OpenCertStore(nullptr, nullptr, kind, &store);
  SysFreeString(kind);
  const auto count = static_cast<DWORD>(state.range(0));
  VARIANT_BOOL added = VARIANT_FALSE;
  for (DWORD i = 0; i < count; ++i) store->AddEncodedCert(der.data(), static_cast<DWORD>(der.size()), 1, &added);
  IYbCertArray* all = nullptr;
  // Taken after all the adds, since the enumeration is a snapshot of the store.
  store->CreateEnumeration(&all);
  BYTE hash[20];
  DWORD n = 0;
  DWORD index = 0;
  for (auto _ : state) {
    all->get_CertHash(static_cast<LONG>(index), hash, sizeof hash, &n);
    benchmark::DoNotOptimize(hash);
    // 7919 is prime and shares no factor with the powers of ten used as counts, so the walk visits
    // each index once before it repeats. With a count of 10 it goes 0, 9, 8, 7 and so on.
    index = (index + 7919) % count;
  }
  state.SetComplexityN(state.range(0));
  all->Release();
  store->Release();
  lib->Release();
}
// Runs with 10, 100, 1000 and 10000 certificates and fits the times to a logarithmic curve.
BENCHMARK(BM_EnumerationIndexAccess)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oLogN);

void BM_HashListAt(benchmark::State& state) {
  ybCertHashList list;
  const auto count = static_cast<uint32_t>(state.range(0));
  for (uint32_t i = 0; i < count; ++i) {
    auto entry = std::make_unique<ybCertHashList::Entry>();
    // The four bytes of the counter serve as the hash, so each entry differs and no certificate is
    // needed. The list takes ownership of the entry.
    entry->hash.Assign(reinterpret_cast<const uint8_t*>(&i), sizeof i);
    list.Append(std::move(entry));
  }
  uint32_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.At(index));
    // The same stride as in the store benchmark, so the access patterns match at equal counts.
    // Even at a million entries the sum stays far below the 32-bit limit.
    index = (index + 7919) % count;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HashListAt)->RangeMultiplier(10)->Range(10, 1000000)->Complexity(benchmark::oLogN);

void BM_Snapshot(benchmark::State& state) {
  static const std::vector<unsigned char> der = MakeCertificate();
  IYbCertLib* lib = nullptr;
  ybCreateCertLib(&lib);
  BSTR kind = SysAllocString(kybTemporary);
  IYbCertStore* store = nullptr;
  lib->OpenCertStore(nullptr, nullptr, kind, &store);
  SysFreeString(kind);
  VARIANT_BOOL added = VARIANT_FALSE;
  // Filling the store is left out of the timing.
  for (int64_t i = 0; i < state.range(0); ++i) store->AddEncodedCert(der.data(), static_cast<DWORD>(der.size()), 1, &added);
  for (auto _ : state) {
    // One iteration covers both creating the snapshot and releasing it, so snapshots do not pile
    // up in memory.
    IYbCertArray* all = nullptr;
    store->CreateEnumeration(&all);
    all->Release();
  }
  store->Release();
  lib->Release();
}
BENCHMARK(BM_Snapshot)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
