// The TLS context a supplicant context builds from its configuration at YBSTK_CONTEXT_Initialize:
// the interface the TLS layer implements (wlan/supplicant/tls/context.h).
#pragma once

#include <cstdint>
#include <memory>

class ybrelonTlsContext {
 public:
  virtual ~ybrelonTlsContext() = default;
  // Each step returns false when it fails; the context stops building at the first failure.
  virtual bool AddCipherSuite(uint16_t suite) = 0;
  virtual bool SetDhExponentBits(uint32_t bits) = 0;
  virtual bool Finish() = 0;
};

// A new TLS context of the library's TLS layer; null when none can be made.
std::unique_ptr<ybrelonTlsContext> ybCreateTlsContext();
