// One TLS conversation carried in EAP for the TLS-based methods: the EAP-TLS packet format (RFC
// 2716 flags, fragmentation and reassembly, the PEAP and EAP-FAST version bits, the Nak that
// proposes another method), the TLS library fed through a BIO pair, the key block captured at the
// end of the handshake, the identity's one-entry resumption cache, the server chain handed to a
// callback for a verdict, the first fatal alert and the mapping of TLS-library failures to status
// numbers. The supplicant's side (client) only. Every operation returns 0 or -1 unless it says.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "wlan/supplicant/kgl/refcount.h"
#include "wlan/supplicant/tls/entry.h"
#include "wlan/supplicant/tls/wrapper.h"

class yblibIdentity;

namespace tls {

// Sees the data of an EAP-TLS Start; a non-zero answer refuses it.
using StartHook = int (*)(void* context, const uint8_t* data, size_t length);

// The verification error a host verify code sets (X509_V_ERR_*): 50 for 8 and unknown codes.
int VerifyErrorForHostCode(uint32_t code);
// The status of a failed handshake from the first queued TLS-library error and the session's
// verification result.
int StatusForError(unsigned long error, long verify_result);

inline constexpr uint8_t kFlagLength = 0x80, kFlagMore = 0x40, kFlagStart = 0x20;

enum class Frame { kError, kComplete, kFragment, kStart, kAcknowledge };

// The framing state of one conversation (RFC 2716 with the PEAP and EAP-FAST version bits).
struct EapTlsFraming {
  uint8_t eap_type = 0;
  std::vector<uint8_t> outgoing;  // TLS data to send
  size_t send_offset = 0;
  uint32_t expected = 0;  // bytes still expected of the incoming message
  int version = 0, min_version = 0, max_version = 1;
  bool negotiated = false;
  bool omit_length = false;
  // PEAP version 0: whether inner packets are looked at for a Result TLV.
  bool inner_result_checking = false;

  bool HasVersionBits() const { return eap_type == 25 || eap_type == 43; }
  // The type data of a request (flags byte first): its kind, and the TLS bytes it carries.
  Frame Parse(std::span<const uint8_t> type_data, std::span<const uint8_t>& tls_data);
};

}  // namespace tls

class yblibSession : public kglRefCount {
 public:
  static constexpr uint32_t kDefaultMaxMessage = 0x1000000;

  // Holds a reference to the identity and inherits its resumption timeout.
  explicit yblibSession(yblibIdentity* identity);
  ~yblibSession() override;

  // By name ("TLS", "TTLS", "PEAP", "FAST", any case): 32 unknown, 33 already enabled.
  int EnableMethod(const char* name);
  int SetMethodEapType(const char* name, uint8_t type);
  int SetMaxMessageLength(uint32_t length);
  int SetVersionRange(int minimum, int maximum);
  int GetVersion() const;
  int SetResumptionTimeout(uint32_t seconds);
  int SetSigner(tls::SignCallback callback, void* context);
  int SetServerChainCallback(tls::ChainCallback callback, void* context);
  int SetStartHook(tls::StartHook hook, void* context);

  // Creates the connection; 2 or 29 when the TLS library cannot make one.
  int Start();
  int Receive(const uint8_t* packet, size_t length);
  int Produce(uint8_t* out, size_t size, size_t* length);
  // Runs the handshake or reads tunnel data: 0 when it may wait for input, -1 when it cannot go on.
  int Drive();

  int GetProgress(uint32_t* out) const;
  int GetLastStatus(int* out) const;
  int GetAlert(uint32_t* out) const;
  int IsResumed(bool* out) const;
  int GetCipherSuite(uint16_t* out) const;
  int SaveForResumption();
  int ForgetResumption();
  int GetSessionId(uint8_t* out, size_t size, size_t* length) const;
  // Under PEAP version 0 an inner EAP Request or Response loses its header and an EAP Success
  // or Failure leaves as the 11-byte Result TLV response (any other packet gives -1).
  int WriteApplicationData(const uint8_t* data, size_t length);
  // 36 with the needed size when the buffer is too small; the input is consumed either way.
  // Under PEAP version 0 an inner packet gets a rebuilt 4-byte header and a Result TLV arrives as
  // a 4-byte EAP Success (value 1) or Failure.
  int ReadApplicationData(uint8_t* out, size_t size, size_t* length);
  int ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) const;
  int GetKeyBlock(tls::KeyBlock* out) const;
  // SHA-1 (kind 64, 20 bytes) or MD5 (kind 4, 16 bytes) of the server's certificate; 37 other kinds.
  int GetPeerFingerprint(uint32_t kind, uint8_t* out, size_t size, size_t* length) const;

  // EAP-FAST (the connection is in FAST mode once the server's first request carries type 43):
  // the PAC-Opaque attribute, whole, that goes out as ClientHello extension 0x0023 and the PAC-Key
  // the master secret comes from, both copied in before the handshake (-1 without a connection).
  int SetFastPacOpaque(const uint8_t* bytes, size_t length);
  int SetFastPacKey(const uint8_t* bytes, size_t length);
  // The 72 bytes that follow the record layer's key block: session_key_seed (40), the MS-CHAP-V2
  // server challenge (16) and client challenge (16). Copies min(length, 72); -1 before the
  // handshake has finished in FAST mode.
  int GetFastKeyMaterial(uint8_t* out, size_t length) const;
  // Whether the server took the abbreviated handshake on the PAC.
  bool PacHandshakeTaken() const;

  int State() const { return state_; }
  bool Established() const;
  SSL* Ssl() const;

  // What the connection hands up.
  void TlsOutputReady(const uint8_t* bytes, size_t length);
  void ApplicationDataReceived(const uint8_t* bytes, size_t length);

  struct Connection;

 private:
  struct Method {
    const char* name;
    uint8_t type;
    bool enabled;
  };
  int Feed(std::span<const uint8_t> bytes);
  // The ClientHello of an EAP-FAST conversation: its suite, extensions and callbacks.
  int PrepareFast();
  int Flush();
  void CheckCompletion();
  int ProduceFragment(uint8_t* out, size_t size, size_t* length);
  bool PeapVersion0() const { return selected_ == 3 && framing_.negotiated && framing_.version == 0; }
  int WriteTunnel(const uint8_t* data, size_t length);
  // False when the packet is too long for a rebuilt header.
  bool AdaptPeapVersion0Input();

  yblibIdentity* identity_;
  uint32_t max_message_ = kDefaultMaxMessage;
  Method methods_[5] = {{"TLS", 13, false}, {"TTLS", 21, false}, {nullptr, 255, false}, {"PEAP", 25, false},
                        {"FAST", 43, false}};
  std::vector<int> enabled_order_;
  size_t nak_cursor_ = 0;
  int selected_ = -1;
  int state_ = 0;
  bool completion_noticed_ = false, final_output_flushed_ = false;
  uint8_t identifier_ = 0;
  uint32_t received_ = 0;
  tls::EapTlsFraming framing_;
  std::vector<uint8_t> application_input_;
  uint32_t resumption_timeout_;
  tls::SignCallback signer_ = nullptr;
  void* signer_context_ = nullptr;
  tls::ChainCallback chain_callback_ = nullptr;
  void* chain_context_ = nullptr;
  tls::StartHook start_hook_ = nullptr;
  void* start_context_ = nullptr;
  std::unique_ptr<Connection> connection_;
};
