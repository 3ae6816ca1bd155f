// The WPA (descriptor 254) and RSN (descriptor 2) key handlers: the supplicant side of the
// 4-way and group key handshakes, PTK derivation, the checks of every EAPOL-Key frame, the
// answers, and the install requests to the link. The RSN handler adds the PMKSA cache, PMKID
// handling and the VEER records; both carry the CCKM fast-roaming state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "wlan/supplicant/crypto/random.h"
#include "wlan/supplicant/keys/ie.h"
#include "wlan/supplicant/keys/key_bytes.h"
#include "wlan/supplicant/keys/key_observer.h"
#include "wlan/supplicant/keys/pmksa.h"

struct ybEapolDefs {
  static constexpr uint8_t kPacketKey = 3;
  static constexpr uint8_t kDescriptorRc4 = 1, kDescriptorRsn = 2, kDescriptorWpa = 254;
  static constexpr size_t kHeader = 99;  // EAPOL header and key descriptor up to the key data
  static constexpr size_t kOffsetInfo = 5, kOffsetKeyLength = 7, kOffsetReplay = 9, kOffsetNonce = 17,
                          kOffsetIv = 49, kOffsetRsc = 65, kOffsetMic = 81, kOffsetDataLength = 97;
  static constexpr uint16_t kInfoVersion = 0x0007, kInfoPairwise = 0x0008, kInfoIndex = 0x0030,
                            kInfoInstall = 0x0040, kInfoAck = 0x0080, kInfoMic = 0x0100, kInfoSecure = 0x0200,
                            kInfoError = 0x0400, kInfoRequest = 0x0800, kInfoEncrypted = 0x1000;
  static constexpr uint32_t kMaxKeyLength = 256;
};

// One received EAPOL-Key frame read with the descriptor's layout (bounds checked by the reader).
struct ybEapolKeyFrame {
  uint8_t eapol_version = 0;
  uint8_t descriptor = 0;
  uint16_t info = 0;
  uint16_t key_length = 0;
  uint64_t replay = 0;
  const uint8_t* nonce = nullptr;
  const uint8_t* iv = nullptr;
  const uint8_t* rsc = nullptr;
  const uint8_t* mic = nullptr;
  uint16_t data_length = 0;
  const uint8_t* data = nullptr;
};

class ybrelonSupplicantKeyRsnWpaBase : public ybEapolDefs, public ybCCXDefs {
 public:
  enum CckmState : uint32_t { kCckmFirstTime = 0, kCckmRequested = 1, kCckmReady = 2 };

  ybrelonSupplicantKeyRsnWpaBase(uint32_t rsn, ybrelonSupplicantKeyObserver* observer);
  virtual ~ybrelonSupplicantKeyRsnWpaBase();
  ybrelonSupplicantKeyRsnWpaBase(const ybrelonSupplicantKeyRsnWpaBase&) = delete;
  ybrelonSupplicantKeyRsnWpaBase& operator=(const ybrelonSupplicantKeyRsnWpaBase&) = delete;

  // 1 when the frame (EAPOL header included) was accepted and answered, 0 when discarded.
  int ReceiveMessage(const uint8_t* frame, size_t length);
  // Builds and hands over a frame with the handler's descriptor type (254 WPA, 2 RSN): 1 sent,
  // 0 when the MIC could not be computed.
  virtual int SendKeyFrame(uint8_t eapol_version, uint8_t descriptor_version, const uint8_t* mic_key, uint16_t info,
                           uint16_t key_length, uint64_t replay, const uint8_t* nonce, const uint8_t* iv,
                           uint64_t rsc, const uint8_t* data, size_t data_length);
  void ReceiveAuthenticationIndication(uint32_t flags, const uint8_t authenticator[6]);
  void SetAuthenticatorElements(const uint8_t* data, size_t length);
  void SetSupplicantElements(const uint8_t* data, size_t length);
  void SetAddresses(const uint8_t authenticator[6], const uint8_t supplicant[6]);
  virtual void SetPmk(const uint8_t* key, size_t length);
  virtual void Reset();

  // CCKM fast roaming.
  void StartCckmReassociation(const uint8_t timestamp[8], const uint8_t bssid[6]);
  bool CheckCckmResponse(const uint8_t* elements, size_t length);
  void ClearCckm() { cckm_state_ = kCckmFirstTime; }

  bool Secure() const { return secure_ != 0; }
  uint32_t CckmState() const { return cckm_state_; }
  uint64_t ReplayFloor() const { return replay_floor_; }
  const ybKeyBytes& ConfirmedPtk() const { return confirmed_ptk_; }
  // Tests draw SNonces from a source of their own.
  void SetRandomSource(supplicant::RandomSource source) { random_ = source; }

 protected:
  // The family's own element of a parser: the first RSN element or the WPA element.
  virtual const ybIE_RSNorWPA& Element(const yb80211InformationElementParser& parser) const = 0;
  // RSN: selects the PMKSA for message 1 from its key data; false drops the message.
  virtual bool SelectPmk(const yb80211InformationElementParser&) { return true; }
  // RSN: the VEER record and the PMKSA validation after an accepted message 3.
  virtual void AfterMessage3(const yb80211InformationElementParser&) {}
  uint32_t SupplicantAkm() const { return Element(*supplicant_ie_).FirstAkm(); }

  uint32_t rsn_;
  ybrelonSupplicantKeyObserver* observer_;
  ybKeyBytes pmk_;
  uint8_t authenticator_[6] = {};
  uint8_t supplicant_[6] = {};
  std::unique_ptr<yb80211InformationElementParser> authenticator_ie_, supplicant_ie_;
  bool authenticator_ie_known_ = false;

 private:
  const char* Prefix3() const;
  int Message1(const ybEapolKeyFrame& f, const uint8_t* frame);
  int Message3(const ybEapolKeyFrame& f, const uint8_t* frame);
  int GroupMessage(const ybEapolKeyFrame& f, const uint8_t* frame);
  bool MicValid(const uint8_t* frame, const ybEapolKeyFrame& f, const ybKeyBytes& ptk) const;
  // Decrypts the key data (when the Encrypted Key Data bit is set) with the PTK's KEK and parses it.
  bool ReadKeyData(const ybEapolKeyFrame& f, const ybKeyBytes& ptk, yb80211InformationElementParser& out) const;
  bool DerivePtk(const ybEapolKeyFrame& f);
  uint8_t AnswerVersion(const ybEapolKeyFrame& f) const { return f.eapol_version > 2 ? 2 : f.eapol_version; }
  void CckmFail(uint32_t previous);

  uint8_t anonce_[32] = {};
  ybKeyBytes snonce_ = ybKeyBytes(32);
  bool snonce_generated_ = false;
  ybKeyBytes temporary_ptk_, confirmed_ptk_;
  uint8_t confirmed_version_ = 0;
  uint8_t secure_ = 0;
  uint64_t replay_floor_ = 0;
  uint64_t request_counter_ = 0;
  supplicant::RandomSource random_ = nullptr;

  // CCKM.
  bool cckm_ = false;
  uint32_t cckm_state_ = kCckmFirstTime;
  uint32_t rn_ = 0;
  std::vector<uint8_t> saved_supplicant_element_;
  ybKeyBytes krk_btk_ = ybKeyBytes(48);
  uint32_t pairwise_key_length_ = 0;
};

class ybrelonSupplicantKeyWPA : public ybrelonSupplicantKeyRsnWpaBase, public ybWPADefs {
 public:
  explicit ybrelonSupplicantKeyWPA(ybrelonSupplicantKeyObserver* observer)
      : ybrelonSupplicantKeyRsnWpaBase(0, observer) {}

 protected:
  const ybIE_RSNorWPA& Element(const yb80211InformationElementParser& parser) const override { return parser.wpa; }
};

class ybrelonSupplicantKeyRSN : public ybrelonSupplicantKeyRsnWpaBase,
                                public ybRSNDefs,
                                public yb80211Defs,
                                public ybVEERDefs {
 public:
  explicit ybrelonSupplicantKeyRSN(ybrelonSupplicantKeyObserver* observer)
      : ybrelonSupplicantKeyRsnWpaBase(1, observer) {}

  void SetPmk(const uint8_t* key, size_t length) override;
  void Reset() override;
  void ValidatePendingPmksa();
  void ReceivePmkidCandidates(uint32_t count, const supplicant::PreauthCandidateEntry* entries);
  void UpdatePmkidMap();
  void AddPreauthPmksa(const uint8_t bssid[6], const uint8_t* pmk, size_t length);
  bool NextPreauthCandidate(uint8_t out[6]) { return cache_.NextCandidate(out); }
  void FlushPmksaCache();
  void DropPendingPmksa() { pending_.reset(); }

  ybPmksaCache& Cache() { return cache_; }
  const ybPmksaEntry* Pending() const { return pending_.get(); }
  const ybVeerCache& Veer() const { return veer_; }
  // Tests set the calendar clock of the VEER records.
  void SetCalendar(std::function<uint32_t()> calendar) { calendar_ = std::move(calendar); }

 protected:
  const ybIE_RSNorWPA& Element(const yb80211InformationElementParser& parser) const override { return parser.rsn[0]; }
  bool SelectPmk(const yb80211InformationElementParser& key_data) override;
  void AfterMessage3(const yb80211InformationElementParser& key_data) override;

 private:
  void AddVeerRecord(const yb80211InformationElementParser& key_data);

  ybPmksaCache cache_;
  std::unique_ptr<ybPmksaEntry> pending_;
  ybVeerCache veer_;
  std::function<uint32_t()> calendar_ = [] { return static_cast<uint32_t>(std::time(nullptr)); };
};
