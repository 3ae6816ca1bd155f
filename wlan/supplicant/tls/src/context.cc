/*
 * Owns one library crypto object for its lifetime: ybSslInitialize runs before it is created and
 * ybSslTerminate after it is released, and the configuration calls turn a zero status into true.
 */
#include "wlan/supplicant/tls/context.h"

#include "wlan/supplicant/tls/wrapper.h"

ybTlsLayerContext::ybTlsLayerContext() {
  ybSslInitialize();
  ybSslCryptoCreate(&crypto_);
}

ybTlsLayerContext::~ybTlsLayerContext() {
  ybSslRelease(ybSslObject(crypto_));
  ybSslTerminate();
}

bool ybTlsLayerContext::AddCipherSuite(uint16_t suite) { return ybSslCryptoAddCipherSuite(crypto_, suite) == 0; }
bool ybTlsLayerContext::SetDhExponentBits(uint32_t bits) { return ybSslCryptoSetDhExponentBits(crypto_, bits) == 0; }
bool ybTlsLayerContext::Finish() { return ybSslCryptoCommit(crypto_) == 0; }

std::unique_ptr<ybrelonTlsContext> ybCreateTlsContext() { return std::make_unique<ybTlsLayerContext>(); }
