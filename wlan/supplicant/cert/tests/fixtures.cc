/*
 * Supplies the tests with certificate bytes and with stores that hold them. The first call that
 * needs a fixture runs the generating script through FixtureDir; later calls in the same process
 * only read its files. Der and Many build on ReadFile, while Device and TemporaryStore pass such
 * bytes to the platform's system stores or to a store of the library. A file that cannot be read
 * gives empty bytes rather than an error, so a test notices it only through its own expectations.
 */
#include "wlan/supplicant/cert/tests/fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"

namespace cert_test {

namespace {

// The exclusive lock makes test processes take turns. One that waited finds the marker just
// written and skips the script.
bool MakeFixtures(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const int lock = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return false;
  // Remade daily: some certificates are valid for a year from the day they were made.
  const auto marker = dir / "done.5";
  // A missing marker sets ec, which counts as stale whatever age holds.
  const auto age = std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(marker, ec);
  bool ok = !ec && age < std::chrono::hours(24);
  if (!ok) {
    ok = Run("python3 '" CERT_FIXTURE_SCRIPT "' '" + dir.string() + "'");
    // Written only after the script succeeds, so a failed run is tried again by the next process.
    if (ok) WriteFile(marker, {});
  }
  ::close(lock);
  return ok;
}

// Writes a single length byte, so content must stay below 128 bytes.
Bytes Wrap(unsigned char tag, const Bytes& content) {
  Bytes out{tag, static_cast<unsigned char>(content.size())};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace

std::filesystem::path FixtureDir() {
  static const bool made = MakeFixtures(CERT_FIXTURE_DIR);
  (void)made;
  return CERT_FIXTURE_DIR;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Der(const std::string& name) { return ReadFile(FixtureDir() / (name + ".der")); }

std::vector<Bytes> Many() {
  const Bytes all = ReadFile(FixtureDir() / "many.bin");
  std::vector<Bytes> out;
  for (size_t at = 0; at + 4 <= all.size();) {
    // Each record is a four-byte little-endian length followed by the DER: E8 03 00 00 means 1000
    // bytes. The top byte is widened first because a value of 0x80 or more, shifted by 24 as an
    // int, would reach the sign bit.
    const size_t n = all[at] | all[at + 1] << 8 | all[at + 2] << 16 | static_cast<size_t>(all[at + 3]) << 24;
    at += 4;
    out.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The five bytes are the identifier 2.5.4.3. An 8-byte value gives a 13-byte attribute and the
// headers 30 11 31 0F 30 0D; values up to 118 bytes keep all three lengths in short form.
Bytes CommonName(const Bytes& value) {
  Bytes attr = {0x06, 0x03, 0x55, 0x04, 0x03};
  attr.insert(attr.end(), value.begin(), value.end());
  return Wrap(0x30, Wrap(0x31, Wrap(0x30, attr)));
}

Bytes Sha1(const Bytes& der) {
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  Bytes hash(20);
  DWORD n = 20;
  // Bytes that do not parse as a certificate give an empty hash.
  if (c == nullptr || !CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash.data(), &n)) hash.clear();
  CertFreeCertificateContext(c);
  return hash;
}

std::u16string Text(BSTR text) { return text != nullptr ? std::u16string(text, SysStringLen(text)) : u""; }

Bstr::Bstr(const char16_t* t) : text(t != nullptr ? SysAllocString(t) : nullptr) {}
Bstr::~Bstr() { SysFreeString(text); }

Device::Device() {
  TIME_ZONE_INFORMATION tz{};
  // Bias is in minutes and is added to local time to get UTC, so -120 puts local time two hours
  // ahead.
  tz.Bias = -120;
  SetTimeZoneInformation(&tz);
  AddToSystemStore(false, u"ROOT", Der("root"));
  ybCreateCertLib(lib_.out());
}

void Device::AddToSystemStore(bool machine, const char16_t* store, const Bytes& der) {
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER, store);
  CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                   CERT_STORE_ADD_ALWAYS, nullptr);
  CertCloseStore(s, 0);
}

// The caller owns the returned reference, or gets null if the store does not open.
IYbCertStore* TemporaryStore(IYbCertLib* lib, const std::vector<Bytes>& certs) {
  Bstr kind(kybTemporary);
  IYbCertStore* store = nullptr;
  if (lib->OpenCertStore(nullptr, nullptr, kind.get(), &store) != S_OK) return nullptr;
  for (const Bytes& der : certs) {
    VARIANT_BOOL added = VARIANT_FALSE;
    store->AddEncodedCert(der.data(), static_cast<DWORD>(der.size()), X509_ASN_ENCODING, &added);
  }
  return store;
}

}  // namespace cert_test
