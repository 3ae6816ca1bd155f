/*
 * Runs the station's side of the WPA and RSN key handshakes on received EAPOL-Key frames.
 * ReceiveMessage checks and unpacks a frame and passes it to Message1, Message3 or GroupMessage,
 * which answer through SendKeyFrame and hand keys to the observer. Message 1 derives a temporary
 * PTK, and an accepted message 3 turns it into the confirmed PTK, which then authenticates group
 * key messages and our own requests. Addresses, supplicant elements and, unless the observer or
 * SelectPmk supplies it, the PMK must be set before message 1. The replay floor rises only after a
 * valid MIC.
 */
#include "wlan/supplicant/keys/handshake.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/crypto/eapol_key.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/crypto/rc4.h"
#include "wlan/supplicant/keys/prf.h"

namespace {

// EAPOL-Key integers travel in big-endian order. The RSC and the counter of the CCKM derivation
// are little-endian, hence the second pair of helpers.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint64_t Be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

#define KEY_TRACE(level, ...) YB_TRACE(level, kTraceKeys, nullptr, 0, __VA_ARGS__)

// An empty vector may have a null data pointer, so memcmp is left out for length 0; two empty
// strings are equal.
bool SameBytes(const std::vector<uint8_t>& a, const uint8_t* b, size_t length) {
  return a.size() == length && (length == 0 || std::memcmp(a.data(), b, length) == 0);
}

}  // namespace

ybrelonSupplicantKeyRsnWpaBase::ybrelonSupplicantKeyRsnWpaBase(uint32_t rsn, ybrelonSupplicantKeyObserver* observer)
    : rsn_(rsn),
      observer_(observer),
      authenticator_ie_(std::make_unique<yb80211InformationElementParser>()),
      supplicant_ie_(std::make_unique<yb80211InformationElementParser>()) {}

ybrelonSupplicantKeyRsnWpaBase::~ybrelonSupplicantKeyRsnWpaBase() { OPENSSL_cleanse(anonce_, sizeof anonce_); }

// Forgets the keys, elements and counters of the association, so message 3 and group messages are
// refused until a new message 1 has been answered. The addresses and krk_btk_ stay. A CCKM state
// of ready falls back to first-time; other CCKM states are kept.
void ybrelonSupplicantKeyRsnWpaBase::Reset() {
  pmk_.clear();
  temporary_ptk_.clear();
  confirmed_ptk_.clear();
  snonce_generated_ = false;
  secure_ = 0;
  confirmed_version_ = 0;
  replay_floor_ = 0;
  request_counter_ = 0;
  authenticator_ie_ = std::make_unique<yb80211InformationElementParser>();
  supplicant_ie_ = std::make_unique<yb80211InformationElementParser>();
  authenticator_ie_known_ = false;
  cckm_ = false;
  if (cckm_state_ == kCckmReady) cckm_state_ = kCckmFirstTime;
}

void ybrelonSupplicantKeyRsnWpaBase::SetAuthenticatorElements(const uint8_t* data, size_t length) {
  authenticator_ie_ = std::make_unique<yb80211InformationElementParser>(data, length);
  // Message3 compares the authenticator's signed element with this one only when the flag is set;
  // otherwise it logs a warning and goes on.
  if (data != nullptr && length > 0) authenticator_ie_known_ = true;
}

// Must come before message 1: these elements decide the AKM and whether DerivePtk takes the CCKM
// path, and their raw bytes are the key data of message 2. Message3 and GroupMessage also read the
// cipher suites to install from them.
void ybrelonSupplicantKeyRsnWpaBase::SetSupplicantElements(const uint8_t* data, size_t length) {
  supplicant_ie_ = std::make_unique<yb80211InformationElementParser>(data, length);
  cckm_ = SupplicantAkm() == kCckm;
}

void ybrelonSupplicantKeyRsnWpaBase::SetAddresses(const uint8_t authenticator[6], const uint8_t supplicant[6]) {
  std::memcpy(authenticator_, authenticator, 6);
  std::memcpy(supplicant_, supplicant, 6);
}

void ybrelonSupplicantKeyRsnWpaBase::SetPmk(const uint8_t* key, size_t length) {
  KEY_TRACE(kTraceDetail, "Setting PMK: %zu bytes\n", length);
  pmk_.assign(key, key + length);
}

const char* ybrelonSupplicantKeyRsnWpaBase::Prefix3() const {
  return rsn_ ? "EAPOL-Key handshake message 3 discarded" : "EAPOL-Key pairwise key message 3 discarded";
}

// Returns 1 when a handler accepted the frame and 0 when it was discarded. The fields of `f` point
// into the caller's buffer, so they hold only during this call.
int ybrelonSupplicantKeyRsnWpaBase::ReceiveMessage(const uint8_t* frame, size_t length) {
  // Five bytes are the 4-byte EAPOL header and the descriptor type, enough to tell RSN from WPA
  // before the full length is required.
  if (frame == nullptr || length < 5) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: too short to include key descriptor prefix\n");
    return 0;
  }
  ybEapolKeyFrame f;
  f.eapol_version = frame[0];
  f.descriptor = frame[4];
  if (f.descriptor != (rsn_ ? kDescriptorRsn : kDescriptorWpa)) {
    KEY_TRACE(kTraceError, rsn_ ? "EAPOL-Key message discarded: descriptor type not RSN\n"
                                : "EAPOL-Key message discarded: descriptor type not WPA\n");
    return 0;
  }
  if (length < kHeader) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: too short\n");
    return 0;
  }
  f.info = Be16(frame + kOffsetInfo);
  f.key_length = Be16(frame + kOffsetKeyLength);
  f.replay = Be64(frame + kOffsetReplay);
  f.nonce = frame + kOffsetNonce;
  f.iv = frame + kOffsetIv;
  f.rsc = frame + kOffsetRsc;
  f.mic = frame + kOffsetMic;
  f.data_length = Be16(frame + kOffsetDataLength);
  f.data = frame + kHeader;
  // Bytes after the key data are tolerated, but missing ones are not: the handlers and the MIC
  // read kHeader + data_length bytes without checking again.
  if (length < kHeader + f.data_length) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: shorter than required by key data length\n");
    return 0;
  }
  // The floor is one above the counter of the last authenticated frame. After a message 3 with
  // counter 5 it is 6, so a repeat with 5 is dropped and 6 passes.
  if (f.replay < replay_floor_) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: replay counter too low\n");
    return 0;
  }
  if (f.key_length > kMaxKeyLength) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: key length out of range (%d)\n", f.key_length);
    return 0;
  }
  const int version = f.info & kInfoVersion;
  if (version != supplicant::kKeyDescriptorHmacMd5Rc4 && version != supplicant::kKeyDescriptorHmacSha1Aes) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: unknown version (%d)\n", version);
    return 0;
  }
  // Without the pairwise bit the frame is a group key message. Among pairwise frames the MIC bit
  // separates message 3 from message 1, which comes before both sides share a PTK and so has no
  // MIC.
  if ((f.info & kInfoPairwise) == 0) return GroupMessage(f, frame);
  return (f.info & kInfoMic) != 0 ? Message3(f, frame) : Message1(f, frame);
}

// Recomputes the MIC over a copy of the frame, because it is defined over the frame with its own
// MIC field zeroed. Only the header and the declared key data count, so trailing bytes do not
// matter. A PTK under 32 bytes fails, which covers the empty one.
bool ybrelonSupplicantKeyRsnWpaBase::MicValid(const uint8_t* frame, const ybEapolKeyFrame& f,
                                              const ybKeyBytes& ptk) const {
  if (ptk.size() < 32) return false;
  const size_t length = kHeader + f.data_length;
  std::vector<uint8_t> copy(frame, frame + length);
  std::memset(copy.data() + kOffsetMic, 0, 16);
  uint8_t mic[16];
  if (!supplicant::ComputeEapolKeyMic(mic, f.info & kInfoVersion, ptk.data(), copy.data(), length)) return false;
  return CRYPTO_memcmp(mic, f.mic, 16) == 0;
}

// Parses the key data into `out`, decrypting first when the encrypted bit is set. Plain or empty
// data needs no PTK. On false `out` has not been filled.
bool ybrelonSupplicantKeyRsnWpaBase::ReadKeyData(const ybEapolKeyFrame& f, const ybKeyBytes& ptk,
                                                 yb80211InformationElementParser& out) const {
  if ((f.info & kInfoEncrypted) == 0 || f.data_length == 0) {
    out.Parse(f.data, f.data_length);
    return true;
  }
  if (ptk.size() < 32) return false;
  ybKeyBytes plain;
  if ((f.info & kInfoVersion) == supplicant::kKeyDescriptorHmacMd5Rc4) {
    plain.resize(f.data_length);
    supplicant::Rc4DecryptKeyData(plain.data(), f.data, f.data_length, f.iv, ptk.data());
  } else {
    // AES key wrap works in 8-byte blocks and adds one block of integrity check. 56 bytes give 48
    // of plain text, and so do 60, whose last 4 are ignored. Under 16 bytes there would be no
    // block left, and for under 8 the subtraction would wrap around.
    if (f.data_length < 16) return false;
    const uint32_t plain_length = (f.data_length / 8) * 8 - 8;
    supplicant::AesDecryptKey kek;
    // Bytes 16 to 31 of the PTK are the key encryption key; the RC4 path is given the PTK from its
    // start.
    if (!kek.SetKey(ptk.data() + 16, 16)) return false;
    plain.resize(plain_length);
    if (!supplicant::AesUnwrapKeyData(kek, plain.data(), plain_length, f.data, nullptr)) return false;
  }
  out.Parse(plain.data(), plain.size());
  return true;
}

// Fills temporary_ptk_ from the PMK, both addresses and both nonces, and keeps the ANonce for the
// comparison in Message3. The confirmed PTK is untouched, so a running association keeps its keys
// while a new handshake is under way.
bool ybrelonSupplicantKeyRsnWpaBase::DerivePtk(const ybEapolKeyFrame& f) {
  std::memcpy(anonce_, f.nonce, 32);
  // One SNonce serves until message 3 is accepted. A repeated message 1 with the same ANonce
  // therefore yields the same PTK, and a message 3 that answers our earlier message 2 still
  // verifies.
  if (!snonce_generated_) {
    if (supplicant::FillRandom(snonce_.data(), 32, random_) == FALSE) {
      KEY_TRACE(kTraceError, "EAPOL-Key handshake message 1 discarded: no random SNonce could be drawn\n");
      return false;
    }
    snonce_generated_ = true;
  }
  // The PTK is 16 bytes of MIC key, 16 of key encryption key, then the pairwise key. A key length
  // of 16 gives max(16, 32) + 32 = 64 bytes, and so does 32; 0 also gives 64.
  const size_t ptk_length = std::max<size_t>(f.key_length, 32) + 32;
  if (cckm_) {
    // CCKM has a fixed input order: authenticator, supplicant, SNonce, ANonce. Sorting them as in
    // the ordinary derivation below would give a different key.
    uint8_t seed[6 + 6 + 32 + 32];
    std::memcpy(seed, authenticator_, 6);
    std::memcpy(seed + 6, supplicant_, 6);
    std::memcpy(seed + 12, snonce_.data(), 32);
    std::memcpy(seed + 44, anonce_, 32);
    krk_btk_ = supplicant::Prf80211(pmk_.data(), pmk_.size(), "Fast-Roam Generate Base Key", seed, sizeof seed, 48);
    OPENSSL_cleanse(seed, sizeof seed);
    // The 48 bytes split into 16 that sign message 2 and are later installed on their own, and 32
    // that key this second PRF. Its input is the counter 1 as 01 00 00 00, then the authenticator
    // address, with no label.
    rn_ = 1;
    uint8_t input[10];
    PutLe32(input, rn_);
    std::memcpy(input + 4, authenticator_, 6);
    temporary_ptk_ = supplicant::Prf80211(krk_btk_.data() + 16, 32, nullptr, input, sizeof input, ptk_length);
    KEY_TRACE(kTraceProgress, "Using CCKM for first-time PTK calculation\n");
    return true;
  }
  uint8_t seed[6 + 6 + 32 + 32];
  // The smaller address and the smaller nonce go first, whichever side they belong to, so both
  // ends build the same 76 bytes. If the authenticator's address starts with 0x20 and ours with
  // 0x10, ours leads.
  const bool aa_first = std::memcmp(authenticator_, supplicant_, 6) < 0;
  std::memcpy(seed, aa_first ? authenticator_ : supplicant_, 6);
  std::memcpy(seed + 6, aa_first ? supplicant_ : authenticator_, 6);
  const bool an_first = std::memcmp(anonce_, snonce_.data(), 32) < 0;
  std::memcpy(seed + 12, an_first ? anonce_ : snonce_.data(), 32);
  std::memcpy(seed + 44, an_first ? snonce_.data() : anonce_, 32);
  temporary_ptk_ = supplicant::Prf80211(pmk_.data(), pmk_.size(), "Pairwise key expansion", seed, sizeof seed,
                                        ptk_length);
  OPENSSL_cleanse(seed, sizeof seed);
  return true;
}

// Finds a PMK, derives the temporary PTK and answers with message 2. Message 1 is not
// authenticated, so it neither raises the replay floor nor replaces confirmed keys.
int ybrelonSupplicantKeyRsnWpaBase::Message1(const ybEapolKeyFrame& f, const uint8_t*) {
  KEY_TRACE(kTraceProgress, "Processing EAPOL-Key 4-way handshake message 1\n");
  yb80211InformationElementParser key_data;
  // During a rekey the key data may be encrypted under the keys already in use, hence the
  // confirmed PTK. In a first handshake there is none, and encrypted key data discards the
  // message.
  if (rsn_ && !ReadKeyData(f, confirmed_ptk_, key_data)) {
    KEY_TRACE(kTraceError, "EAPOL-Key handshake message 1 discarded: invalid Key Data\n");
    return 0;
  }
  // The observer is asked before pmk_ is tested, so a PMK it sets during this call already serves
  // this message.
  observer_->MasterKeysNeeded();
  if (!rsn_) {
    if (pmk_.empty()) {
      KEY_TRACE(kTraceError, "EAPOL-Key pairwise key message 1 discarded: no PMK\n");
      return 0;
    }
  } else if (SupplicantAkm() == ybRSNDefs::kAkm8021X) {
    // Only the 802.1X AKM lets the key data of message 1 take part in choosing the PMK. Other AKMs
    // use pmk_ as it was set.
    if (!SelectPmk(key_data)) return 0;
    if (pmk_.empty()) {
      KEY_TRACE(kTraceError, "EAPOL-Key handshake message 1 discarded: no PMK or PMKID for lookup\n");
      return 0;
    }
  } else if (pmk_.empty()) {
    KEY_TRACE(kTraceError, "EAPOL-Key handshake message 1 discarded: no pre-shared key\n");
    return 0;
  }
  if (!DerivePtk(f)) return 0;
  const ybIE_RSNorWPA& own = Element(*supplicant_ie_);
  const uint8_t version = f.info & kInfoVersion;
  // In CCKM message 2 is signed with the start of krk_btk_, not with the PTK. Message 3 is checked
  // with the PTK in both cases.
  const uint8_t* mic_key = cckm_ ? krk_btk_.data() : temporary_ptk_.data();
  KEY_TRACE(kTraceProgress, "Sending EAPOL-Key 4-way handshake message 2\n");
  return SendKeyFrame(AnswerVersion(f), version, mic_key, version | kInfoPairwise | kInfoMic, f.key_length, f.replay,
                      snonce_.data(), nullptr, 0, own.raw.data(), own.raw.size());
}

// Verifies message 3, makes the temporary PTK the confirmed one, answers with message 4 and
// requests the key installs. The order matters: no key is replaced or installed until the MIC, the
// authenticator's element and any GTK have passed.
int ybrelonSupplicantKeyRsnWpaBase::Message3(const ybEapolKeyFrame& f, const uint8_t* frame) {
  KEY_TRACE(kTraceProgress, "Processing EAPOL-Key 4-way handshake message 3\n");
  const char* prefix = Prefix3();
  // The temporary PTK is empty before message 1 and again after an accepted message 3, so each
  // handshake accepts one message 3.
  if (temporary_ptk_.size() < 32) {
    KEY_TRACE(kTraceError, "%s: message 1 never received\n", prefix);
    return 0;
  }
  // The install below reads key_length bytes from offset 32 of the PTK, whose size was fixed by
  // message 1. With a 64-byte PTK, message 3 may name at most 32.
  if (size_t{f.key_length} + 32 > temporary_ptk_.size()) {
    KEY_TRACE(kTraceError, "%s: message 3 key length is invalid\n", prefix);
    return 0;
  }
  if (std::memcmp(f.nonce, anonce_, 32) != 0) {
    KEY_TRACE(kTraceError, "%s: ANonce differs from message 1\n", prefix);
    return 0;
  }
  if (!MicValid(frame, f, temporary_ptk_)) {
    KEY_TRACE(kTraceError, "%s: invalid MIC\n", prefix);
    return 0;
  }
  // Raised as soon as the MIC holds, so a message 3 rejected by the checks below uses up its
  // counter too. The temporary PTK survives such a rejection, and a later message 3 with a higher
  // counter can still complete the handshake.
  replay_floor_ = f.replay + 1;
  yb80211InformationElementParser key_data;
  if (rsn_ && !ReadKeyData(f, temporary_ptk_, key_data)) {
    KEY_TRACE(kTraceError, "EAPOL-Key handshake message 3 discarded: error decrypting KeyData\n");
    observer_->KeyFailure(ybrelonSupplicantKeyObserver::kDecryptFailed);
    return 0;
  }
  if (!authenticator_ie_known_) {
    KEY_TRACE(kTraceWarning, "Authenticator information element from beacon/probe not available - cannot validate\n");
  } else {
    const ybIE_RSNorWPA& beacon = Element(*authenticator_ie_);
    // WPA sends the authenticator's element as the whole, unencrypted key data. RSN sends it among
    // other elements, so there it comes from the parsed key data. The comparison with the beacon's
    // element exposes a forged beacon that offered weaker ciphers.
    const uint8_t* signed_element = f.data;
    size_t signed_length = f.data_length;
    if (rsn_) {
      if (!key_data.rsn[0].present) {
        KEY_TRACE(kTraceError, "EAPOL-Key handshake message 3 discarded: did not receive authenticator IE\n");
        observer_->KeyFailure(ybrelonSupplicantKeyObserver::kElementMismatch);
        return 0;
      }
      signed_element = key_data.rsn[0].raw.data();
      signed_length = key_data.rsn[0].raw.size();
    }
    if (!SameBytes(beacon.raw, signed_element, signed_length)) {
      KEY_TRACE(kTraceError, "%s: authenticator IE does not match\n", prefix);
      YB_TRACE(kTraceError, kTraceKeys, beacon.raw.data(), static_cast<uint32_t>(beacon.raw.size()),
               "Unsigned authenticator IE (from beacon/probe):\n");
      YB_TRACE(kTraceError, kTraceKeys, signed_element, static_cast<uint32_t>(signed_length),
               "Signed authenticator IE (from message 3):\n");
      observer_->KeyFailure(ybrelonSupplicantKeyObserver::kElementMismatch);
      return 0;
    }
  }
  const ybIE_RSNorWPA& own = Element(*supplicant_ie_);
  if (rsn_) {
    if (key_data.gtk.present) {
      if ((f.info & kInfoEncrypted) == 0) {
        KEY_TRACE(kTraceError, "EAPOL-Key handshake message 3 discarded: unencrypted GTK\n");
        observer_->KeyFailure(ybrelonSupplicantKeyObserver::kGroupKeyBad);
        return 0;
      }
      if (!key_data.gtk.valid) {
        KEY_TRACE(kTraceError, "EAPOL-Key handshake message 3 discarded: error parsing GTK\n");
        observer_->KeyFailure(ybrelonSupplicantKeyObserver::kGroupKeyBad);
        return 0;
      }
    } else if (own.group_suite != 0x000FAC00) {
      KEY_TRACE(kTraceWarning, "Warning: Handshake 3 did not contain a GTK\n");
    }
  }
  // From here the handshake counts as done. Dropping the temporary PTK and the SNonce mark makes
  // the next message 1 start with a fresh SNonce; the bytes of snonce_ remain for message 4.
  confirmed_ptk_ = temporary_ptk_;
  confirmed_version_ = f.info & kInfoVersion;
  temporary_ptk_.clear();
  snonce_generated_ = false;
  if (cckm_) {
    saved_supplicant_element_ = own.raw;
    pairwise_key_length_ = f.key_length;
    cckm_state_ = kCckmReady;
    // The first 16 bytes of krk_btk_ go out with suite 0 and index 0xFFFFFFFF, which sets this
    // request apart from the pairwise and group installs below.
    observer_->RequestKeyInstall(0, krk_btk_.data(), 16, 0xFFFFFFFF, authenticator_, 0, 0);
  }
  if (rsn_) AfterMessage3(key_data);
  KEY_TRACE(kTraceProgress, "Sending EAPOL-Key 4-way handshake message 4\n");
  // Message 4 repeats only the secure and version bits of message 3. With version 2 and secure set
  // this is 0x202 | 0x008 | 0x100 = 0x30A. It is handed over before the pairwise key is requested,
  // since the authenticator may not yet expect frames under the new key.
  const uint16_t answer = (f.info & (kInfoSecure | kInfoVersion)) | kInfoPairwise | kInfoMic;
  SendKeyFrame(AnswerVersion(f), confirmed_version_, confirmed_ptk_.data(), answer, f.key_length, f.replay,
               snonce_.data(), nullptr, 0, nullptr, 0);
  const uint32_t rsc_low = Le32(f.rsc), rsc_high = Le32(f.rsc + 4);
  if ((f.info & kInfoInstall) != 0) {
    // 0xE0000000 is the transmit, pairwise and RSC-present bits with index 0. In RSN the RSC field
    // of message 3 belongs to the group key, so the pairwise key starts at 0.
    observer_->RequestKeyInstall(own.FirstPairwise(), confirmed_ptk_.data() + 32, f.key_length, 0xE0000000,
                                 authenticator_, rsn_ ? 0 : rsc_low, rsn_ ? 0 : rsc_high);
  } else if (rsn_) {
    KEY_TRACE(kTraceWarning, "Install bit in Key Information not set: pairwise key will not be used\n");
  }
  if (rsn_ && key_data.gtk.present) {
    // The low two bits of the key ID are the index and bit 2 marks a transmit key: ID 5 becomes
    // 0xA0000001.
    uint32_t index = (key_data.gtk.key_id & 3) | ybrelonSupplicantKeyObserver::kRscPresent;
    if ((key_data.gtk.key_id & 4) != 0) index |= ybrelonSupplicantKeyObserver::kTransmitKey;
    observer_->RequestKeyInstall(own.group_suite, key_data.gtk.key.data(), key_data.gtk.key.size(), index,
                                 authenticator_, rsc_low, rsc_high);
  }
  if ((f.info & kInfoSecure) != 0) {
    secure_ = 1;
  } else if (rsn_) {
    KEY_TRACE(kTraceWarning, "Warning: Handshake 3 Key Information did not have the Secure bit set\n");
  }
  return 1;
}

// Installs a new group key sent under the confirmed PTK and acknowledges it. In WPA the key data
// is the key itself and the index is in the key information; in RSN both come from the GTK
// element.
int ybrelonSupplicantKeyRsnWpaBase::GroupMessage(const ybEapolKeyFrame& f, const uint8_t* frame) {
  KEY_TRACE(kTraceProgress, "Processing EAPOL-Key group key message\n");
  if ((f.info & kInfoMic) == 0) {
    KEY_TRACE(kTraceError, "EAPOL-Key group key message discarded: no MIC\n");
    return 0;
  }
  if (confirmed_ptk_.size() < 32) {
    KEY_TRACE(kTraceError, "EAPOL-Key group key message discarded: PTK not negotiated\n");
    return 0;
  }
  if (!MicValid(frame, f, confirmed_ptk_)) {
    KEY_TRACE(kTraceError, "EAPOL-Key group key message discarded: invalid MIC\n");
    return 0;
  }
  replay_floor_ = f.replay + 1;
  const ybIE_RSNorWPA& own = Element(*supplicant_ie_);
  ybKeyBytes key;
  uint32_t index = 0;
  if (!rsn_) {
    index = ((f.info & kInfoIndex) >> 4) | ybrelonSupplicantKeyObserver::kRscPresent;
    if ((f.info & kInfoInstall) != 0) index |= ybrelonSupplicantKeyObserver::kTransmitKey;
    bool decrypted = false;
    if ((f.info & kInfoVersion) == supplicant::kKeyDescriptorHmacMd5Rc4) {
      // RC4 keeps the length, so the key data must hold at least key_length bytes; any beyond that
      // are not decrypted.
      if (f.key_length <= f.data_length) {
        key.resize(f.key_length);
        supplicant::Rc4DecryptKeyData(key.data(), f.data, f.key_length, f.iv, confirmed_ptk_.data());
        decrypted = true;
      }
    } else if (f.data_length >= 16 && size_t{f.key_length} <= size_t{f.data_length} / 8 * 8 - 8) {
      const uint32_t plain_length = f.data_length / 8 * 8 - 8;
      ybKeyBytes plain(plain_length);
      supplicant::AesDecryptKey kek;
      if (kek.SetKey(confirmed_ptk_.data() + 16, 16) &&
          supplicant::AesUnwrapKeyData(kek, plain.data(), plain_length, f.data, nullptr)) {
        key.assign(plain.begin(), plain.begin() + f.key_length);
        decrypted = true;
      }
    }
    if (!decrypted) {
      KEY_TRACE(kTraceError, "EAPOL-Key group key message discarded: error decrypting group key\n");
      observer_->KeyFailure(ybrelonSupplicantKeyObserver::kDecryptFailed);
      return 0;
    }
  } else {
    if ((f.info & kInfoEncrypted) == 0) {
      KEY_TRACE(kTraceError, "EAPOL-Key group key message 1 discarded: unencrypted GTK\n");
      observer_->KeyFailure(ybrelonSupplicantKeyObserver::kGroupKeyBad);
      return 0;
    }
    yb80211InformationElementParser key_data;
    if (!ReadKeyData(f, confirmed_ptk_, key_data)) {
      KEY_TRACE(kTraceError, "EAPOL-Key group key message 1 discarded: error decrypting KeyData\n");
      observer_->KeyFailure(ybrelonSupplicantKeyObserver::kDecryptFailed);
      return 0;
    }
    if (!key_data.gtk.present || !key_data.gtk.valid) {
      KEY_TRACE(kTraceError, key_data.gtk.present ? "EAPOL-Key group key message 1 discarded: error parsing GTK\n"
                                                  : "EAPOL-Key group key message 1 discarded: GTK IE not found\n");
      observer_->KeyFailure(ybrelonSupplicantKeyObserver::kGroupKeyBad);
      return 0;
    }
    key.assign(key_data.gtk.key.begin(), key_data.gtk.key.end());
    index = (key_data.gtk.key_id & 3) | ybrelonSupplicantKeyObserver::kRscPresent;
    if ((key_data.gtk.key_id & 4) != 0) index |= ybrelonSupplicantKeyObserver::kTransmitKey;
  }
  observer_->RequestKeyInstall(own.group_suite, key.data(), key.size(), index, authenticator_, Le32(f.rsc),
                               Le32(f.rsc + 4));
  if ((f.info & kInfoSecure) != 0) secure_ = 1;
  KEY_TRACE(kTraceProgress, "Sending EAPOL-Key group key acknowledgement\n");
  // The masks keep the version and secure bits; WPA also keeps the key index, 0x30. A WPA message
  // with 0x3A1 is answered with 0x221 | 0x100 = 0x321, an RSN one with 0x301.
  const uint16_t keep = rsn_ ? 0x207 : 0x237;
  SendKeyFrame(AnswerVersion(f), f.info & kInfoVersion, confirmed_ptk_.data(), (f.info & keep) | kInfoMic,
               f.key_length, f.replay, nullptr, nullptr, 0, nullptr, 0);
  return 1;
}

// Builds an EAPOL-Key frame and hands it to the observer. Returns 0 without sending when the MIC
// cannot be computed. A null nonce or IV leaves its field zero, and mic_key is used only when
// `info` has the MIC bit.
int ybrelonSupplicantKeyRsnWpaBase::SendKeyFrame(uint8_t eapol_version, uint8_t descriptor_version,
                                                 const uint8_t* mic_key, uint16_t info, uint16_t key_length,
                                                 uint64_t replay, const uint8_t* nonce, const uint8_t* iv, uint64_t rsc,
                                                 const uint8_t* data, size_t data_length) {
  data_length = std::min<size_t>(data_length, 0xFFFF);
  std::vector<uint8_t> frame(kHeader + data_length, 0);
  // The EAPOL length field does not count its own 4-byte header.
  const size_t body = frame.size() - 4;
  frame[0] = eapol_version;
  frame[1] = kPacketKey;
  frame[2] = static_cast<uint8_t>(body >> 8);
  frame[3] = static_cast<uint8_t>(body);
  frame[4] = rsn_ ? kDescriptorRsn : kDescriptorWpa;
  frame[kOffsetInfo] = static_cast<uint8_t>(info >> 8);
  frame[kOffsetInfo + 1] = static_cast<uint8_t>(info);
  frame[kOffsetKeyLength] = static_cast<uint8_t>(key_length >> 8);
  frame[kOffsetKeyLength + 1] = static_cast<uint8_t>(key_length);
  for (int i = 0; i < 8; ++i) frame[kOffsetReplay + i] = static_cast<uint8_t>(replay >> (56 - 8 * i));
  if (nonce != nullptr) std::memcpy(frame.data() + kOffsetNonce, nonce, 32);
  if (iv != nullptr) std::memcpy(frame.data() + kOffsetIv, iv, 16);
  for (int i = 0; i < 8; ++i) frame[kOffsetRsc + i] = static_cast<uint8_t>(rsc >> (8 * i));
  frame[kOffsetDataLength] = static_cast<uint8_t>(data_length >> 8);
  frame[kOffsetDataLength + 1] = static_cast<uint8_t>(data_length);
  if (data_length > 0) std::memcpy(frame.data() + kHeader, data, data_length);
  // The MIC comes last because it covers every other byte. Its own field is still zero here, as
  // the calculation requires.
  if ((info & kInfoMic) != 0 &&
      !supplicant::ComputeEapolKeyMic(frame.data() + kOffsetMic, descriptor_version, mic_key, frame.data(),
                                      frame.size())) {
    return 0;
  }
  observer_->TransmitKeyFrame(frame.data(), frame.size());
  return 1;
}

// Turns a host indication into either a new authentication or a signed key request to the
// authenticator. Requests need a confirmed PTK; without one they are dropped silently.
void ybrelonSupplicantKeyRsnWpaBase::ReceiveAuthenticationIndication(uint32_t flags, const uint8_t authenticator[6]) {
  if ((flags & 1) != 0) {
    KEY_TRACE(kTraceProgress, "Reauthenticate request\n");
    observer_->ReauthenticateRequested(authenticator);
    return;
  }
  if (confirmed_ptk_.size() < 32) return;
  uint16_t info = confirmed_version_ | kInfoMic | kInfoRequest;
  // Tested from the highest bit down because the flags can come combined: 0x0E is a group key
  // error and 0x06 a pairwise one, though both contain the key update bit 2.
  if ((flags & 8) != 0) {
    KEY_TRACE(kTraceProgress, "Group key error\n");
    info |= 0x600;
  } else if ((flags & 4) != 0) {
    KEY_TRACE(kTraceProgress, "Pairwise key error\n");
    // 0x600 is the error and secure bits, and 8 adds the pairwise bit. A plain key update asks for
    // a pairwise key with the error and secure bits clear.
    info |= 0x608;
  } else if ((flags & 2) != 0) {
    KEY_TRACE(kTraceProgress, "Key update\n");
    info |= 8;
  } else {
    KEY_TRACE(kTraceWarning, "Unknown RSN auth request\n");
    return;
  }
  // Requests count with their own counter, which starts at 0 after Reset and is separate from the
  // authenticator's replay counter.
  SendKeyFrame(rsn_ ? 2 : 1, confirmed_version_, confirmed_ptk_.data(), info, 0, request_counter_++, nullptr, nullptr,
               0, nullptr, 0);
  // The handshake this request may bring about must not reuse the old SNonce.
  snonce_generated_ = false;
}
