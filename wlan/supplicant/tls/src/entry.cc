/*
 * Flat function layer over the reference-counted crypto, identity and session objects. The usual
 * path creates a crypto object, a client identity from it, and a session from that identity; the
 * session is then started and fed by alternating Receive and Produce calls. Most functions check
 * the handle for null and forward to the method of the object. A null crypto or identity handle
 * gives tls::kWrongState where a status is returned, while a null session handle gives -1.
 */
#include "wlan/supplicant/tls/entry.h"

#include "wlan/supplicant/tls/config.h"
#include "wlan/supplicant/tls/session.h"

// Reference calls accept null and return 0 in either case, so cleanup code can pass handles that
// were not created.
int ybSslAddRef(kglRefCount* object) {
  if (object != nullptr) object->AddRef();
  return 0;
}

int ybSslRelease(kglRefCount* object) {
  if (object != nullptr) object->Release();
  return 0;
}

// These overloads convert a typed handle to the counted base that ybSslAddRef and ybSslRelease
// take; a null handle stays null.
kglRefCount* ybSslObject(yblibCrypto* crypto) { return crypto; }
kglRefCount* ybSslObject(yblibIdentity* identity) { return identity; }
kglRefCount* ybSslObject(yblibSession* session) { return session; }

int ybSslCryptoCreate(yblibCrypto** out) {
  if (out == nullptr) return tls::kWrongState;
  *out = yblibCrypto::Create();
  return 0;
}

int ybSslCryptoAddCipherSuite(yblibCrypto* crypto, uint16_t id) {
  return crypto != nullptr ? crypto->AddCipherSuite(id) : tls::kWrongState;
}

int ybSslCryptoSetDhExponentBits(yblibCrypto* crypto, uint32_t bits) {
  return crypto != nullptr ? crypto->SetDhExponentBits(bits) : tls::kWrongState;
}

// Has no work to do, because the setters above act on the crypto object directly; it reports
// success for any handle.
int ybSslCryptoCommit(yblibCrypto*) { return 0; }

int ybSslCryptoCreateClientIdentity(yblibCrypto* crypto, yblibIdentity** out) {
  return crypto != nullptr ? crypto->CreateClientIdentity(out) : tls::kWrongState;
}

// The pointer refers to the crypto object's own list, so it must not be used after that object is
// gone.
const std::vector<uint16_t>* ybSslCryptoCipherSuites(const yblibCrypto* crypto) {
  return crypto != nullptr ? &crypto->CipherSuites() : nullptr;
}

// A null handle reads as 0, which a caller cannot tell from a stored value of 0.
uint32_t ybSslCryptoDhExponentBits(const yblibCrypto* crypto) {
  return crypto != nullptr ? crypto->DhExponentBits() : 0;
}

int ybSslIdentitySetPeerVerification(yblibIdentity* identity, bool verify) {
  return identity != nullptr ? identity->SetPeerVerification(verify) : tls::kWrongState;
}

int ybSslIdentityUseCertificate(yblibIdentity* identity, uint32_t kind, const uint8_t* bytes, size_t length) {
  return identity != nullptr ? identity->UseCertificate(kind, bytes, length) : tls::kWrongState;
}

int ybSslIdentityAddChainCertificate(yblibIdentity* identity, uint32_t kind, const uint8_t* bytes, size_t length) {
  return identity != nullptr ? identity->AddChainCertificate(kind, bytes, length) : tls::kWrongState;
}

int ybSslIdentitySetExternalSigner(yblibIdentity* identity) {
  return identity != nullptr ? identity->UseExternalSigner() : tls::kWrongState;
}

int ybSslIdentitySetResumptionTimeout(yblibIdentity* identity, uint32_t seconds) {
  return identity != nullptr ? identity->SetResumptionTimeout(seconds) : tls::kWrongState;
}

int ybSslIdentityApply(yblibIdentity* identity) {
  return identity != nullptr ? identity->ApplyClient() : tls::kWrongState;
}

// The new session takes its own reference on the identity, so the caller may release its handle
// while the session lives.
int ybSslIdentityCreateSession(yblibIdentity* identity, yblibSession** out) {
  return identity != nullptr ? identity->CreateSession(out) : tls::kWrongState;
}

int ybSslSessionEnableMethod(yblibSession* s, const char* name) { return s ? s->EnableMethod(name) : -1; }
int ybSslSessionSetVersionRange(yblibSession* s, int minimum, int maximum) {
  return s ? s->SetVersionRange(minimum, maximum) : -1;
}
int ybSslSessionSetMaxMessageLength(yblibSession* s, uint32_t length) { return s ? s->SetMaxMessageLength(length) : -1; }
int ybSslSessionSetResumptionTimeout(yblibSession* s, uint32_t seconds) {
  return s ? s->SetResumptionTimeout(seconds) : -1;
}
// Callback and context are stored as plain pointers. The context has to stay valid as long as the
// session can drive a handshake; the same holds for the server chain callback.
int ybSslSessionSetSigner(yblibSession* s, tls::SignCallback callback, void* context) {
  return s ? s->SetSigner(callback, context) : -1;
}
int ybSslSessionSetServerChainCallback(yblibSession* s, tls::ChainCallback callback, void* context) {
  return s ? s->SetServerChainCallback(callback, context) : -1;
}
// Start drops any earlier connection and creates a new one. Receive fails until this has
// succeeded.
int ybSslSessionStart(yblibSession* s) { return s ? s->Start() : -1; }
int ybSslSessionReceive(yblibSession* s, const uint8_t* packet, size_t length) {
  return s ? s->Receive(packet, length) : -1;
}
int ybSslSessionProduce(yblibSession* s, uint8_t* out, size_t size, size_t* length) {
  return s ? s->Produce(out, size, length) : -1;
}
int ybSslSessionGetProgress(const yblibSession* s, uint32_t* out) { return s ? s->GetProgress(out) : -1; }
int ybSslSessionGetLastStatus(const yblibSession* s, int* out) { return s ? s->GetLastStatus(out) : -1; }
int ybSslSessionGetAlert(const yblibSession* s, uint32_t* out) { return s ? s->GetAlert(out) : -1; }
int ybSslSessionIsResumed(const yblibSession* s, bool* out) { return s ? s->IsResumed(out) : -1; }
int ybSslSessionGetCipherSuite(const yblibSession* s, uint16_t* out) { return s ? s->GetCipherSuite(out) : -1; }
int ybSslSessionSaveForResumption(yblibSession* s) { return s ? s->SaveForResumption() : -1; }
int ybSslSessionForgetResumption(yblibSession* s) { return s ? s->ForgetResumption() : -1; }
int ybSslSessionExportKeyingMaterial(const yblibSession* s, const char* label, uint8_t* out, size_t length) {
  return s ? s->ExportKeyingMaterial(label, out, length) : -1;
}
// Unlike its neighbours this checks out itself, because the method returns the version directly.
// The value is -1 until the peer's version has been negotiated.
int ybSslSessionGetVersion(const yblibSession* s, int* out) {
  if (s == nullptr || out == nullptr) return -1;
  *out = s->GetVersion();
  return 0;
}
// A read empties the session's pending input, so a second call does not return the same bytes.
int ybSslSessionReadApplicationData(yblibSession* s, uint8_t* out, size_t size, size_t* length) {
  return s ? s->ReadApplicationData(out, size, length) : -1;
}
int ybSslSessionWriteApplicationData(yblibSession* s, const uint8_t* data, size_t length) {
  return s ? s->WriteApplicationData(data, length) : -1;
}
// Both PAC values are stored in the connection, so they can be set only after ybSslSessionStart,
// and a restart discards them. They must be in place before the handshake is prepared, at the
// latest from the start hook.
int ybSslFastSetHelloData(yblibSession* s, const uint8_t* bytes, size_t length) {
  return s ? s->SetFastPacOpaque(bytes, length) : -1;
}
int ybSslFastSetSecondData(yblibSession* s, const uint8_t* bytes, size_t length) {
  return s ? s->SetFastPacKey(bytes, length) : -1;
}
// Fails until a FAST handshake has finished and its key material has been derived.
int ybSslFastGetKeySeed(const yblibSession* s, uint8_t* out, size_t length) {
  return s ? s->GetFastKeyMaterial(out, length) : -1;
}
// The hook runs inside Receive when the server's Start packet arrives, before the first handshake
// bytes are made. A nonzero result makes that Receive fail.
int ybSslSessionSetStartHook(yblibSession* s, int (*hook)(void*, const uint8_t*, size_t), void* context) {
  return s ? s->SetStartHook(hook, context) : -1;
}
