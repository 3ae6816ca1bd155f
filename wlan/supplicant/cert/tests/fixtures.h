// Shared pieces of the certificate-library tests: the certificates made by make_fixtures.py
// (once per build, under a file lock), a device with the test root trusted by the current user,
// the time zone pinned to UTC+2 without daylight saving, and small helpers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "wlan/supplicant/cert/interfaces.h"
#include "wlan/supplicant/cert/library.h"

namespace cert_test {

using Bytes = std::vector<unsigned char>;

std::filesystem::path FixtureDir();
Bytes Der(const std::string& name);
// The 1000 certificates of many.bin, in order.
std::vector<Bytes> Many();
Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
std::string Output(const std::string& command);
bool Run(const std::string& command);
// SHA-1 of the bytes, as the platform computes a thumbprint.
Bytes Sha1(const Bytes& der);

std::u16string Text(BSTR text);  // empty for null
// The DER of a name of one RDN holding a common name whose value is `value` (a whole DER
// element, short form lengths).
Bytes CommonName(const Bytes& value);

// Releases an interface when it goes.
template <class I>
struct Ref {
  Ref() = default;
  explicit Ref(I* p) : ptr(p) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void reset() {
    if (ptr != nullptr) ptr->Release();
    ptr = nullptr;
  }
  I** out() {
    reset();
    return &ptr;
  }
  I* operator->() const { return ptr; }
  I* get() const { return ptr; }
  I* ptr = nullptr;
};

struct Bstr {
  explicit Bstr(const char16_t* text);
  ~Bstr();
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text; }
  BSTR text;
};

// A fresh device with the fixtures' root in the current user's ROOT store, the pinned time zone
// and a library object.
class Device {
 public:
  Device();
  void AddToSystemStore(bool machine, const char16_t* store, const Bytes& der);
  IYbCertLib* lib() const { return lib_.get(); }
  std::filesystem::path Folder() const { return device_.Folder(); }

 private:
  platform::testing::TestDevice device_;
  Ref<IYbCertLib> lib_;
};

// A temporary store of the library holding the given certificates.
IYbCertStore* TemporaryStore(IYbCertLib* lib, const std::vector<Bytes>& certs);

}  // namespace cert_test
