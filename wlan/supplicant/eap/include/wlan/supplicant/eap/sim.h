// EAP-SIM (type 18, RFC 4186) and EAP-AKA (type 23, RFC 4187): the packet layer (header,
// attributes, the encrypted attributes under AES-128-CBC, AT_MAC), the key hierarchy (master key,
// the FIPS 186-2 PRF, K_encr, K_aut, MSK, fast re-authentication keys, the 54-byte record the host
// keeps) and the two peers. The card's algorithms and the stored identities are reached through
// the context's host operations (records 32 to 36 of a link). Attributes are written and read in
// the RFCs' encodings, which are the ones real servers speak.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wlan/supplicant/crypto/random.h"
#include "wlan/supplicant/eap/client.h"

namespace sim {

// Attribute types.
inline constexpr uint8_t kAtRand = 1, kAtAutn = 2, kAtRes = 3, kAtAuts = 4, kAtPadding = 6, kAtNonceMt = 7,
                         kAtPermanentIdReq = 10, kAtMac = 11, kAtNotification = 12, kAtAnyIdReq = 13,
                         kAtIdentity = 14, kAtVersionList = 15, kAtSelectedVersion = 16, kAtFullauthIdReq = 17,
                         kAtCounter = 19, kAtCounterTooSmall = 20, kAtNonceS = 21, kAtIv = 129,
                         kAtEncrData = 130, kAtNextPseudonym = 132, kAtNextReauthId = 133;
// The type a consumed attribute gets, so that the peers pass over it as skippable.
inline constexpr uint8_t kConsumed = 255;

// Subtypes.
inline constexpr uint8_t kSimStart = 10, kSimChallenge = 11, kNotification = 12, kReauthentication = 13,
                         kAkaChallenge = 1, kAkaAuthenticationReject = 2, kAkaSynchronizationFailure = 4,
                         kAkaIdentity = 5;

// Kinds of stored identity (records 32 and 35) and of host result.
inline constexpr uint32_t kPermanentIdentity = 1, kPseudonym = 2, kReauthIdentity = 3;
inline constexpr uint32_t kResultSim = 1, kResultAka = 2, kResultAuts = 3;
// The AKA run-algorithm outcomes the host reports in its status word.
inline constexpr uint32_t kAkaSyncFailure = 0x14001, kAkaReject = 0x14002;

inline constexpr size_t kReauthRecordSize = 54;

}  // namespace sim

// The key hierarchy shared by both methods.
class radEapSimAkaCryptoBase {
 public:
  radEapSimAkaCryptoBase() = default;
  radEapSimAkaCryptoBase(const radEapSimAkaCryptoBase&) = delete;
  radEapSimAkaCryptoBase& operator=(const radEapSimAkaCryptoBase&) = delete;
  virtual ~radEapSimAkaCryptoBase();

  // MK from the imported results, then K_encr and K_aut; false (keys not valid) when nothing
  // was imported.
  virtual bool DeriveKeys() = 0;
  // A new PRF stream from SHA-1(identity, counter, NONCE_S, MK); the MSK is its first 64 bytes.
  virtual void DeriveReauthKeys(uint16_t counter, const uint8_t nonce_s[16]);
  virtual void SpareOperation() {}
  virtual void SetKeys(const uint8_t mk[20], const uint8_t k_encr[16], const uint8_t k_aut[16]);
  virtual void InvalidateKeys() { keys_valid_ = false; }
  // HMAC-SHA1-128 under K_aut over the packet with the 16 MAC bytes at `mac_position` counted as
  // zero, followed by the extra data.
  virtual void ComputeMac(uint8_t out[16], const uint8_t* packet, size_t length, size_t mac_position,
                          const uint8_t* extra, size_t extra_length) const;
  const uint8_t* GetMk() const { return mk_; }
  const uint8_t* GetKencr() const { return k_encr_; }
  const uint8_t* GetKaut() const { return k_aut_; }
  virtual bool KeysValid() const { return keys_valid_; }
  virtual std::vector<uint8_t> BuildHostRequest() const = 0;
  virtual bool ImportHostResult(const uint8_t* result, size_t length, uint32_t kind) = 0;

  void SetIdentity(std::string_view identity) { identity_.assign(identity.begin(), identity.end()); }
  // Takes n further bytes of the current PRF stream.
  void PrfRead(uint8_t* out, size_t n);
  void PrfStart(const uint8_t xkey[20]);
  uint16_t Counter() const { return static_cast<uint16_t>(counter_[0] << 8 | counter_[1]); }
  void SetCounter(uint16_t counter) {
    counter_[0] = static_cast<uint8_t>(counter >> 8);
    counter_[1] = static_cast<uint8_t>(counter);
  }
  // The 54-byte record: counter (big-endian), MK, K_encr, K_aut.
  std::array<uint8_t, sim::kReauthRecordSize> ReauthRecord(uint16_t counter) const;
  // Restores counter and keys from a record; keys valid. False when it is shorter than 54 bytes.
  bool RestoreReauthRecord(std::span<const uint8_t> record);

 protected:
  // Derives K_encr and K_aut from the stream started at MK; keys valid.
  void ExpandMk();

  std::vector<uint8_t> identity_;
  uint8_t mk_[20] = {};
  uint8_t k_encr_[16] = {};
  uint8_t k_aut_[16] = {};
  uint8_t counter_[2] = {};
  bool keys_valid_ = false;

 private:
  uint8_t xkey_[20] = {};
  uint8_t block_[20] = {};
  size_t position_ = 20;
};

template <size_t MaxTriplets>
class T_radEapSimCrypto : public radEapSimAkaCryptoBase {
 public:
  ~T_radEapSimCrypto() override;
  bool DeriveKeys() override;
  std::vector<uint8_t> BuildHostRequest() const override;
  // Kind 1, 12 bytes per RAND (SRES then Kc).
  bool ImportHostResult(const uint8_t* result, size_t length, uint32_t kind) override;

  void SetVersions(std::span<const uint8_t> version_list, uint16_t selected);
  void SetNonceMt(const uint8_t nonce[16]) { std::copy(nonce, nonce + 16, nonce_mt_); }
  // n RANDs of 16 bytes (n at most MaxTriplets).
  bool SetRands(const uint8_t* rands, size_t n);
  const uint8_t* Sres() const { return sres_; }

 protected:
  size_t rand_count_ = 0;
  std::vector<uint8_t> version_list_;
  uint8_t selected_version_[2] = {};
  uint8_t nonce_mt_[16] = {};
  uint8_t rand_[MaxTriplets * 16] = {};
  uint8_t sres_[MaxTriplets * 4] = {};
  uint8_t kc_[MaxTriplets * 8] = {};
  bool imported_ = false;
};

class radEapSimCrypto : public T_radEapSimCrypto<3> {};

class radEapAkaCrypto : public radEapSimAkaCryptoBase {
 public:
  ~radEapAkaCrypto() override;
  bool DeriveKeys() override;
  std::vector<uint8_t> BuildHostRequest() const override;
  // Kind 2: 48 bytes (RES, CK, IK, 8 unused); kind 3: the 14-byte AUTS.
  bool ImportHostResult(const uint8_t* result, size_t length, uint32_t kind) override;

  void SetChallenge(const uint8_t rand[16], const uint8_t autn[16]);
  const uint8_t* Res() const { return res_; }
  const uint8_t* Auts() const { return auts_; }

 private:
  uint8_t rand_[16] = {};
  uint8_t autn_[16] = {};
  uint8_t res_[8] = {};
  uint8_t ck_[16] = {};
  uint8_t ik_[16] = {};
  uint8_t unused_[8] = {};
  uint8_t auts_[14] = {};
  bool imported_ = false;
};

// The attribute reader. `InspectAttribute` sees each attribute as it is read; false refuses it
// (the reader fails), and it may consume it (its type becomes 255).
class radEapSimPayloadParser {
 public:
  enum class Next { kAttribute, kEnd, kMalformed };

  virtual ~radEapSimPayloadParser() = default;
  void SetPayload(const uint8_t* data, size_t length) {
    data_ = data;
    length_ = length;
    offset_ = 0;
  }
  // Fails when fewer than 4 bytes remain, when the length byte is 0 or 64 and above (not
  // representable), when the attribute runs past the end, or when `InspectAttribute` refuses it.
  Next NextAttribute();

  uint8_t Type() const { return type_; }
  size_t ByteLength() const { return byte_length_; }
  uint16_t Field() const { return field_; }
  // The attribute from its type byte, its bytes after the two header bytes, after the four.
  const uint8_t* Start() const { return data_ + start_; }
  std::span<const uint8_t> Value() const { return {data_ + start_ + 2, byte_length_ - 2}; }
  std::span<const uint8_t> Data() const { return {data_ + start_ + 4, byte_length_ - 4}; }
  // Offset of the attribute's start within the payload.
  size_t StartOffset() const { return start_; }

 protected:
  virtual bool InspectAttribute() { return true; }
  void Consume() { type_ = sim::kConsumed; }

  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t offset_ = 0;
  size_t start_ = 0;
  uint8_t type_ = 0;
  size_t byte_length_ = 0;
  uint16_t field_ = 0;
};

// The reader of a whole EAP-SIM/AKA packet: the header, then the attributes; AT_IV and
// AT_ENCR_DATA are recorded (once each, of the sizes the RFCs give) and consumed.
class radEapSimParser : public radEapSimPayloadParser {
 public:
  // Fails when the packet is shorter than 8 bytes or its length field is below 8 or beyond the
  // bytes given; the packet is then the length field's bytes.
  bool ReadHeader(const uint8_t* packet, size_t length);
  uint8_t Code() const { return packet_[0]; }
  uint8_t Identifier() const { return packet_[1]; }
  size_t Length() const { return packet_length_; }
  uint8_t EapType() const { return packet_[4]; }
  uint8_t Subtype() const { return packet_[5]; }
  const uint8_t* Packet() const { return packet_; }
  // Offset of the current attribute within the whole packet.
  size_t PacketOffset() const { return 8 + StartOffset(); }
  bool HasEncryptedData() const { return iv_ != nullptr && encr_ != nullptr; }
  // AES-128-CBC decryption of AT_ENCR_DATA under K_encr with AT_IV; nullopt when either is
  // missing or the cipher fails.
  std::optional<std::vector<uint8_t>> Decrypt(const radEapSimAkaCryptoBase& crypto) const;

 protected:
  bool InspectAttribute() override;

 private:
  const uint8_t* packet_ = nullptr;
  size_t packet_length_ = 0;
  const uint8_t* iv_ = nullptr;
  const uint8_t* encr_ = nullptr;
  size_t encr_length_ = 0;
};

// The reader of decrypted data: AT_PADDING must hold only zeros, and is consumed.
class radEapSimEncrDataParser : public radEapSimPayloadParser {
 protected:
  bool InspectAttribute() override;
};
class radEapAkaEncrDataParser : public radEapSimEncrDataParser {};

namespace sim {

// Appends type, length byte ((data length rounded up to 4) + 4) / 4 and the 16-bit field.
void WriteAttribute(std::vector<uint8_t>& out, uint8_t type, uint16_t field, size_t data_length);
// Appends the data and zero bytes up to a multiple of 4.
void AppendPadded(std::vector<uint8_t>& out, const uint8_t* data, size_t length);
// Starts a response: code 2, identifier, length placeholder, type, subtype, two zero bytes.
void StartResponse(std::vector<uint8_t>& out, uint8_t identifier, uint8_t type, uint8_t subtype);
// Pads the plain attributes with AT_PADDING to a multiple of 16, draws an IV, encrypts under
// K_encr and appends AT_IV and AT_ENCR_DATA. Nothing to encrypt: nothing added. False when the
// IV cannot be drawn or the cipher fails (nothing added then).
[[nodiscard]] bool Encrypt(std::vector<uint8_t> plain, std::vector<uint8_t>& response,
                           const radEapSimAkaCryptoBase& crypto, supplicant::RandomSource random = nullptr);
// Appends AT_MAC, writes the final length and the MAC over the response and the extra data.
void AddMac(std::vector<uint8_t>& response, const radEapSimAkaCryptoBase& crypto, const uint8_t* extra,
            size_t extra_length);

}  // namespace sim

// The two peers: ybrelonEapClientSim (type 18) and ybrelonEapClientAka (type 23) share this.
class ybrelonEapClientSimAkaBase : public ybrelonEapClientBase {
 public:
  ybrelonEapClientSimAkaBase(ybrelonClientAuthContext* context, uint8_t eap_type, uint32_t component,
                             radEapSimAkaCryptoBase& crypto);
  ~ybrelonEapClientSimAkaBase() override;
  uint32_t Initialize() override { return 0; }
  bool GetKeyMaterial(uint8_t out[64]) override;
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  bool DerivesKeys() override { return true; }
  void SetRandomSource(supplicant::RandomSource source) { random_ = source; }
  const std::string& Identity() const { return identity_; }

 protected:
  // A method status: the reason combined with the component, or a host status as it is.
  uint32_t Status(uint32_t reason) const;
  virtual uint32_t OnIdentityRound(radEapSimParser& p) = 0;
  virtual uint32_t OnChallenge(radEapSimParser& p) = 0;
  uint32_t OnNotification(radEapSimParser& p);
  uint32_t OnReauthentication(radEapSimParser& p);
  // The identity requests shared by both identity rounds: writes AT_IDENTITY when one is sent.
  // `reauth_sent` tells whether it was the fast re-authentication identity.
  uint32_t AnswerIdentityRequest(uint8_t request, bool& reauth_sent);
  // AT_NEXT_PSEUDONYM / AT_NEXT_REAUTH_ID of decrypted data; `allow_pseudonym` in challenges.
  uint32_t ReadEncryptedIdentities(const radEapSimParser& p, bool allow_pseudonym);
  void TakeMsk();
  bool VerifyMac(const radEapSimParser& p, size_t mac_offset, const uint8_t* extra, size_t extra_length) const;

  std::vector<uint8_t>& Out() { return response_.Bytes(); }

  radEapSimAkaCryptoBase& crypto_base_;
  uint8_t eap_type_;
  uint8_t identifier_ = 0;
  uint8_t type_byte_ = 0;
  bool any_id_answered_ = false, fullauth_id_answered_ = false, permanent_id_answered_ = false;
  std::string identity_;
  std::vector<uint8_t> msk_;
  supplicant::RandomSource random_ = nullptr;
};

class ybrelonEapClientSim : public ybrelonEapClientSimAkaBase {
 public:
  explicit ybrelonEapClientSim(ybrelonClientAuthContext* context);
  std::string GetName() override { return "EAP-SIM"; }
  uint16_t SelectedVersion() const { return selected_version_; }
  // Two RANDs at least, and distinct: one RAND gives a 64-bit key only.
  static constexpr uint32_t kMinimumRands = 2;

 private:
  uint32_t OnIdentityRound(radEapSimParser& p) override;
  uint32_t OnChallenge(radEapSimParser& p) override;

  radEapSimCrypto crypto_;
  uint16_t selected_version_ = 0;
  uint8_t nonce_mt_[16] = {};
};

class ybrelonEapClientAka : public ybrelonEapClientSimAkaBase {
 public:
  explicit ybrelonEapClientAka(ybrelonClientAuthContext* context);
  std::string GetName() override { return "EAP-AKA"; }

 private:
  uint32_t OnIdentityRound(radEapSimParser& p) override;
  uint32_t OnChallenge(radEapSimParser& p) override;

  radEapAkaCrypto crypto_;
};
