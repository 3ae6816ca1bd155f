// The TLS context a supplicant context builds from its configuration at YBSTK_CONTEXT_Initialize:
// the interface the TLS layer implements, and the configuration record that stands for it until
// that layer plugs in (it keeps what it was given, so the configuration can be checked).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ybrelonTlsContext {
 public:
  virtual ~ybrelonTlsContext() = default;
  // Each step returns false when it fails; the context stops building at the first failure.
  virtual bool AddCipherSuite(uint16_t suite) = 0;
  virtual bool SetDhExponentBits(uint32_t bits) = 0;
  virtual bool Finish() = 0;
};

class ybTlsConfigurationRecord : public ybrelonTlsContext {
 public:
  bool AddCipherSuite(uint16_t suite) override {
    suites.push_back(suite);
    return true;
  }
  bool SetDhExponentBits(uint32_t bits) override {
    dh_exponent_bits = bits;
    return true;
  }
  bool Finish() override {
    finished = true;
    return true;
  }

  std::vector<uint16_t> suites;
  uint32_t dh_exponent_bits = 0;
  bool finished = false;
};

// A new TLS context of the library's TLS layer; null when none can be made.
std::unique_ptr<ybrelonTlsContext> ybCreateTlsContext();
