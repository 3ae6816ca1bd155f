// The entry functions through which the rest of the supplicant reaches the TLS layer, with the
// layer's objects kept opaque: callers see neither OpenSSL's headers nor its names (the
// platform's certificate types use some of the same names). Each forwards to one operation of
// the configuration (config.h) or session (session.h) and returns its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class kglRefCount;
class yblibCrypto;
class yblibIdentity;
class yblibSession;

namespace tls {

// A private-key operation of the client: 114 signs (PKCS#1 type 1 over the handshake hash), 116
// decrypts. 0 when the output was produced (at most `capacity` bytes, its length in `produced`).
using SignCallback = int (*)(void* context, uint32_t operation, const uint8_t* input, size_t input_length,
                             uint8_t* output, size_t capacity, size_t* produced);
inline constexpr uint32_t kSignOperation = 114, kDecryptOperation = 116;

// The verdict on the server's chain as received (DER, end certificate first): 0 accepts, any
// other value is a host verify code that fails the handshake.
using ChainCallback = uint32_t (*)(void* context, const std::vector<std::vector<uint8_t>>& chain);

}  // namespace tls

int ybSslAddRef(kglRefCount* object);
int ybSslRelease(kglRefCount* object);
kglRefCount* ybSslObject(yblibCrypto* crypto);
kglRefCount* ybSslObject(yblibIdentity* identity);
kglRefCount* ybSslObject(yblibSession* session);

int ybSslCryptoCreate(yblibCrypto** out);
int ybSslCryptoAddCipherSuite(yblibCrypto* crypto, uint16_t id);
int ybSslCryptoSetDhExponentBits(yblibCrypto* crypto, uint32_t bits);
int ybSslCryptoCommit(yblibCrypto* crypto);
int ybSslCryptoCreateClientIdentity(yblibCrypto* crypto, yblibIdentity** out);
const std::vector<uint16_t>* ybSslCryptoCipherSuites(const yblibCrypto* crypto);
uint32_t ybSslCryptoDhExponentBits(const yblibCrypto* crypto);

int ybSslIdentitySetPeerVerification(yblibIdentity* identity, bool verify);
int ybSslIdentityUseCertificate(yblibIdentity* identity, uint32_t kind, const uint8_t* bytes, size_t length);
int ybSslIdentityAddChainCertificate(yblibIdentity* identity, uint32_t kind, const uint8_t* bytes, size_t length);
int ybSslIdentitySetExternalSigner(yblibIdentity* identity);
int ybSslIdentitySetResumptionTimeout(yblibIdentity* identity, uint32_t seconds);
int ybSslIdentityApply(yblibIdentity* identity);
int ybSslIdentityCreateSession(yblibIdentity* identity, yblibSession** out);

int ybSslSessionEnableMethod(yblibSession* session, const char* name);
int ybSslSessionSetVersionRange(yblibSession* session, int minimum, int maximum);
int ybSslSessionSetMaxMessageLength(yblibSession* session, uint32_t length);
int ybSslSessionSetResumptionTimeout(yblibSession* session, uint32_t seconds);
int ybSslSessionSetSigner(yblibSession* session, tls::SignCallback callback, void* context);
int ybSslSessionSetServerChainCallback(yblibSession* session, tls::ChainCallback callback, void* context);
int ybSslSessionStart(yblibSession* session);
int ybSslSessionReceive(yblibSession* session, const uint8_t* packet, size_t length);
int ybSslSessionProduce(yblibSession* session, uint8_t* out, size_t size, size_t* length);
int ybSslSessionGetProgress(const yblibSession* session, uint32_t* out);
int ybSslSessionGetLastStatus(const yblibSession* session, int* out);
int ybSslSessionGetAlert(const yblibSession* session, uint32_t* out);
int ybSslSessionIsResumed(const yblibSession* session, bool* out);
int ybSslSessionGetCipherSuite(const yblibSession* session, uint16_t* out);
int ybSslSessionSaveForResumption(yblibSession* session);
int ybSslSessionForgetResumption(yblibSession* session);
// The PEAP or EAP-FAST version in use, -1 until the first request set it.
int ybSslSessionGetVersion(const yblibSession* session, int* out);
// Tunnel data, with the PEAP version 0 adaptation (session.h); 36 when `size` is too small.
int ybSslSessionReadApplicationData(yblibSession* session, uint8_t* out, size_t size, size_t* length);
int ybSslSessionWriteApplicationData(yblibSession* session, const uint8_t* data, size_t length);
int ybSslSessionExportKeyingMaterial(const yblibSession* session, const char* label, uint8_t* out, size_t length);

// EAP-FAST: the PAC-Opaque attribute for the ClientHello, the PAC-Key, the T-PRF, and the 72 bytes
// of FAST key material after the handshake (min(length, 72) copied).
int ybSslFastSetHelloData(yblibSession* session, const uint8_t* bytes, size_t length);
int ybSslFastSetSecondData(yblibSession* session, const uint8_t* bytes, size_t length);
int ybSslFastTPrf(const uint8_t* key, size_t key_length, const char* label, const uint8_t* seed, size_t seed_length,
                  uint8_t* out, size_t length);
int ybSslFastGetKeySeed(const yblibSession* session, uint8_t* out, size_t length);
// The Start hook: sees the data of the server's EAP-TLS Start before the ClientHello; a non-zero
// answer refuses the Start.
int ybSslSessionSetStartHook(yblibSession* session, int (*hook)(void* context, const uint8_t* data, size_t length),
                             void* context);
