/*
 * Builds EAPOL-Key frames byte by byte and checks the station's replies to them. Message1 picks
 * the ANonce, ReceiveMessage2 derives ptk_ from it and the station's nonce, and Message3 and
 * GroupMessage then encrypt and sign with that ptk_, so the calls must come in this order. These
 * three builders end in Frame, which numbers the frame, applies faults and adds the MIC. For CCKM,
 * ReceiveMessage2 also leaves the base keys in krk_btk_; CheckCckmRequest takes the request number
 * from the station, and CckmResponse replaces ptk_ with one for the new BSSID.
 */
#include "hardware/wlan/access_point.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace hardware::wlan {

namespace {

// The 4-byte EAPOL header and the 95 fixed bytes of the key descriptor. Within them the nonce is
// at 17, the IV at 49, the MIC at 81 to 96 and the key-data length at 97; key data starts at 99.
constexpr size_t kHeader = 99;
// Key Information bits. The lowest three bits are left free for the descriptor version, which the
// builders OR in. kPairwise lies in the low byte, so the receivers can test it in frame[6] alone.
constexpr uint16_t kPairwise = 0x0008, kInstall = 0x0040, kAck = 0x0080, kMic = 0x0100, kSecure = 0x0200,
                   kEncrypted = 0x1000;

// RC4 lives in OpenSSL's legacy provider; loading it stops the default one from loading by itself,
// so both are loaded once for the process and stay (unloading them would leave HMAC without MD5).
void LoadProviders() {
  static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)standard;
}

Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
  // Done here as well as in the constructor, because Prf and HmacMd5 can be called before an
  // AccessPoint exists.
  LoadProviders();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &length);
  return Bytes(out, out + length);
}

void PutSuite(Bytes& out, uint32_t suite) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(suite >> shift));
}

Bytes Random(size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

// The CCKM fields are little-endian, unlike the big-endian numbers in Frame: 1 becomes 01 00 00
// 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Joins 20-byte HMAC blocks until there are enough and cuts the rest: 64 bytes take four blocks,
// 80 bytes in all. The length isn't part of the input, so a longer output starts with the same
// bytes as a shorter one.
Bytes Prf(const Bytes& key, const char* label, const Bytes& data, size_t length) {
  Bytes out;
  for (uint8_t counter = 0; out.size() < length; ++counter) {
    Bytes input;
    if (label != nullptr) {
      input.assign(label, label + std::strlen(label));
      input.push_back(0);
    }
    input.insert(input.end(), data.begin(), data.end());
    input.push_back(counter);
    Bytes block = Hmac(EVP_sha1(), key, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

Bytes HmacMd5(const Bytes& key, const Bytes& data) { return Hmac(EVP_md5(), key, data); }

// RC4 is its own inverse, so this both encrypts and decrypts. The first `discard` keystream bytes
// are skipped by running zeros ahead of the data and dropping their output.
Bytes Rc4(const Bytes& key, const Bytes& data, size_t discard) {
  LoadProviders();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  Bytes out(discard + data.size());
  Bytes in(discard, 0);
  in.insert(in.end(), data.begin(), data.end());
  int n = 0;
  EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr);
  // The length must be set after the cipher is chosen and before the key is given: the default is
  // 16 bytes, while the callers here pass 32 (IV and KEK) or 20 (RN and key), for example.
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
  EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_free(rc4);
  EVP_CIPHER_CTX_free(ctx);
  return Bytes(out.begin() + static_cast<long>(discard), out.end());
}

AccessPoint::AccessPoint(AccessPointConfig config)
    : config_(std::move(config)) {
  LoadProviders();
  // The random key is kept in config_, so later messages and Gtk() give the same one.
  if (config_.gtk.empty()) config_.gtk = Random(config_.group == 0x000FAC04 ? 16 : 32);
  ptk_.assign(64, 0);  // until a message 2 gives the real one
}

AccessPoint::~AccessPoint() = default;

// The SSID is the salt, so one passphrase gives a different PMK for each network name.
Bytes AccessPoint::PmkFromPassphrase(const std::string& passphrase, const std::string& ssid) {
  LoadProviders();
  Bytes out(32);
  PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                         reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                         32, out.data());
  return out;
}

std::array<uint8_t, 16> AccessPoint::Pmkid(const Bytes& pmk, const Address& bssid, const Address& station) {
  Bytes data = {'P', 'M', 'K', ' ', 'N', 'a', 'm', 'e'};
  data.insert(data.end(), bssid.begin(), bssid.end());
  data.insert(data.end(), station.begin(), station.end());
  const Bytes mac = Hmac(EVP_sha1(), pmk, data);
  std::array<uint8_t, 16> out;
  std::copy(mac.begin(), mac.begin() + 16, out.begin());
  return out;
}

// The length byte is filled in last, from the finished size: an RSN element has 22 bytes and says
// 20, a WPA element has 24 and says 22. Version and suite counts are little-endian.
Bytes AccessPoint::Element(bool rsn, uint32_t group, uint32_t pairwise, uint32_t akm) {
  Bytes e;
  if (rsn) {
    e = {48, 0, 1, 0};
  } else {
    e = {221, 0, 0x00, 0x50, 0xF2, 0x01, 1, 0};
  }
  PutSuite(e, group);
  e.insert(e.end(), {1, 0});
  PutSuite(e, pairwise);
  e.insert(e.end(), {1, 0});
  PutSuite(e, akm);
  if (rsn) e.insert(e.end(), {0, 0});
  e[1] = static_cast<uint8_t>(e.size() - 2);
  return e;
}

Bytes AccessPoint::Beacon() const { return Element(config_.rsn, config_.group, config_.pairwise, config_.akm); }

uint16_t AccessPoint::PairwiseKeyLength() const {
  if (faults_.key_length) return *faults_.key_length;
  // The last suite byte is 4 for CCMP under both the RSN and the WPA identifiers.
  return (config_.pairwise & 0xFF) == 4 ? 16 : 32;
}

Bytes AccessPoint::Frame(uint16_t info, uint16_t key_length, const uint8_t* nonce, const uint8_t* iv,
                         const Bytes& data, const Bytes* mic_key) {
  uint64_t replay = faults_.replay ? *faults_.replay : replay_;
  // A scripted counter also moves the sequence: after a frame forced to 7, the next one without
  // the fault carries 8. replay_ is thus the number of the next frame, not of the last one sent.
  replay_ = replay + 1;
  Bytes f(kHeader + data.size(), 0);
  const size_t body = f.size() - 4;
  f[0] = 2;
  f[1] = 3;
  f[2] = static_cast<uint8_t>(body >> 8);
  f[3] = static_cast<uint8_t>(body);
  f[4] = config_.rsn ? 2 : 254;
  f[5] = static_cast<uint8_t>(info >> 8);
  f[6] = static_cast<uint8_t>(info);
  f[7] = static_cast<uint8_t>(key_length >> 8);
  f[8] = static_cast<uint8_t>(key_length);
  for (int i = 0; i < 8; ++i) f[9 + i] = static_cast<uint8_t>(replay >> (56 - 8 * i));
  if (nonce != nullptr) std::memcpy(f.data() + 17, nonce, 32);
  if (iv != nullptr) std::memcpy(f.data() + 49, iv, 16);
  f[65] = 5;  // a receive sequence counter of 5
  f[97] = static_cast<uint8_t>(data.size() >> 8);
  f[98] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.begin() + kHeader);
  // Done before the MIC is computed, so the MIC still matches and the station meets the damage
  // only in the key data itself.
  if (faults_.corrupt_key_data && !data.empty()) f[kHeader] ^= 0x40;
  if (mic_key != nullptr) {
    // The MIC key is the first 16 bytes of what is passed in. The MIC covers the whole frame from
    // the EAPOL header on, with its own field still zero, so it must be the last thing written.
    // SHA-1 gives 20 bytes, of which 16 are kept.
    const Bytes kck(mic_key->begin(), mic_key->begin() + 16);
    Bytes mic = config_.descriptor_version == 1 ? Hmac(EVP_md5(), kck, f) : Hmac(EVP_sha1(), kck, f);
    if (faults_.wrong_mic) mic[0] ^= 1;
    std::copy(mic.begin(), mic.begin() + 16, f.begin() + 81);
  }
  return f;
}

Bytes AccessPoint::Message1(bool new_anonce) {
  // Passing false repeats message 1 with the same nonce, as a retransmission does; the first call
  // draws one in either case.
  if (new_anonce || anonce_.empty()) anonce_ = Random(32);
  Bytes data;
  if (config_.rsn && config_.pmkid) {
    // 22 bytes: type and length, a 4-byte selector and the 16-byte PMKID, so the length byte says
    // 20. Message 1 has no MIC, since no PTK is shared yet.
    data.assign(22, 0);
    const uint8_t header[6] = {221, 20, 0x00, 0x0F, 0xAC, 0x04};
    std::copy(header, header + 6, data.begin());
    std::copy(config_.pmkid->begin(), config_.pmkid->end(), data.begin() + 6);
  }
  return Frame(config_.descriptor_version | kPairwise | kAck, PairwiseKeyLength(), anonce_.data(), nullptr, data,
               nullptr);
}

bool AccessPoint::MicValid(const uint8_t* frame, size_t length, const Bytes& ptk) const {
  if (length < kHeader || ptk.size() < 16) return false;
  Bytes copy(frame, frame + length);
  // The sender computed the MIC over a zero field, so it is cleared in a copy and the received
  // value is compared from the original frame. The hash follows the version in the frame, not the
  // configured one.
  std::fill(copy.begin() + 81, copy.begin() + 97, 0);
  const Bytes kck(ptk.begin(), ptk.begin() + 16);
  const uint8_t version = frame[6] & 7;
  Bytes mic = version == 1 ? Hmac(EVP_md5(), kck, copy) : Hmac(EVP_sha1(), kck, copy);
  return std::equal(mic.begin(), mic.begin() + 16, frame + 81);
}

bool AccessPoint::MicValid(const uint8_t* frame, size_t length) const { return MicValid(frame, length, ptk_); }

// snonce_ and ptk_ are replaced before the MIC is checked, so they hold the new values even when
// this returns false.
bool AccessPoint::ReceiveMessage2(const uint8_t* frame, size_t length, const Bytes& station_element) {
  if (length < kHeader) return false;
  const size_t data_length = (size_t{frame[97]} << 8) | frame[98];
  if (length < kHeader + data_length) return false;
  snonce_.assign(frame + 17, frame + 49);
  const bool cckm = config_.akm == 0x00409600;
  const Bytes& aa_bytes = Bytes(config_.bssid.begin(), config_.bssid.end());
  const Bytes spa(config_.station.begin(), config_.station.end());
  // At least 64 bytes, which covers the MIC key, the key-encryption key and the longest temporal
  // key. CCMP needs just the first 48, and the extra ones don't change those.
  const size_t ptk_length = std::max<size_t>(PairwiseKeyLength(), 32) + 32;
  Bytes mic_key;
  if (cckm) {
    Bytes seed = aa_bytes;
    seed.insert(seed.end(), spa.begin(), spa.end());
    seed.insert(seed.end(), snonce_.begin(), snonce_.end());
    seed.insert(seed.end(), anonce_.begin(), anonce_.end());
    // The first 16 bytes are the KRK and the other 32 the BTK. The seed has a fixed order here,
    // not the sorted one of the other branch.
    krk_btk_ = Prf(config_.pmk, "Fast-Roam Generate Base Key", seed, 48);
    rn_ = 1;
    Bytes input(4);
    PutLe32(input.data(), rn_);
    input.insert(input.end(), aa_bytes.begin(), aa_bytes.end());
    ptk_ = Prf(Bytes(krk_btk_.begin() + 16, krk_btk_.end()), nullptr, input, ptk_length);
    // Under CCKM message 2 is signed with the KRK, though later messages use the PTK derived just
    // above.
    mic_key = krk_btk_;
  } else {
    // The lower address and the lower nonce go first, so both sides build the same seed whatever
    // their role. With the default addresses the station's comes first, as 05 is below 0A.
    const bool aa_first = std::lexicographical_compare(aa_bytes.begin(), aa_bytes.end(), spa.begin(), spa.end());
    Bytes seed = aa_first ? aa_bytes : spa;
    const Bytes& second = aa_first ? spa : aa_bytes;
    seed.insert(seed.end(), second.begin(), second.end());
    const bool an_first = std::lexicographical_compare(anonce_.begin(), anonce_.end(), snonce_.begin(), snonce_.end());
    const Bytes& n1 = an_first ? anonce_ : snonce_;
    const Bytes& n2 = an_first ? snonce_ : anonce_;
    seed.insert(seed.end(), n1.begin(), n1.end());
    seed.insert(seed.end(), n2.begin(), n2.end());
    ptk_ = Prf(config_.pmk, "Pairwise key expansion", seed, ptk_length);
    mic_key = ptk_;
  }
  // Bytes after the declared key data are left out of the MIC.
  if (!MicValid(frame, kHeader + data_length, mic_key)) return false;
  return Bytes(frame + kHeader, frame + kHeader + data_length) == station_element;
}

// The flags byte holds the key id in its low two bits and the transmit bit as 4: id 1 for transmit
// gives 5. A 16-byte key makes 24 bytes with a length byte of 22.
Bytes AccessPoint::GtkElement() const {
  Bytes e = {221, 0, 0x00, 0x0F, 0xAC, 0x01,
             static_cast<uint8_t>((config_.gtk_key_id & 3) | (config_.gtk_transmit ? 4 : 0)), 0};
  e.insert(e.end(), config_.gtk.begin(), config_.gtk.end());
  e[1] = static_cast<uint8_t>(e.size() - 2);
  return e;
}

Bytes AccessPoint::EncryptKeyData(const Bytes& plain, uint8_t iv[16]) const {
  const Bytes kek(ptk_.begin() + 16, ptk_.begin() + 32);
  if (config_.descriptor_version == 1) {
    RAND_bytes(iv, 16);
    // The IV goes back to the caller, which must send it in the frame, as the station needs it to
    // form the same RC4 key. The AES branch leaves `iv` as it was.
    Bytes key(iv, iv + 16);
    key.insert(key.end(), kek.begin(), kek.end());
    return Rc4(key, plain, 256);
  }
  Bytes padded = plain;
  // AES key wrap takes multiples of 8 bytes and at least 16. A 22-byte RSN element with a 24-byte
  // GTK element makes 46, so DD and one zero fill it to 48, and wrapping adds 8 for 56.
  if (padded.size() % 8 != 0 || padded.size() < 16) {
    padded.push_back(0xDD);
    while (padded.size() % 8 != 0 || padded.size() < 16) padded.push_back(0);
  }
  Bytes out(padded.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses the wrap ciphers through this interface unless the flag is set first.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &n, padded.data(), static_cast<int>(padded.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Bytes AccessPoint::Message3() {
  Bytes element = Beacon();
  if (faults_.element_differs) element.back() ^= 1;
  uint8_t iv[16] = {};
  uint16_t info = config_.descriptor_version | kPairwise | kInstall | kAck | kMic;
  Bytes data;
  // RSN delivers the group key here, encrypted together with the element. WPA sends the bare
  // element, and its group key follows in GroupMessage.
  if (config_.rsn) {
    Bytes plain = element;
    Bytes gtk = GtkElement();
    plain.insert(plain.end(), gtk.begin(), gtk.end());
    plain.insert(plain.end(), config_.extra_key_data.begin(), config_.extra_key_data.end());
    data = EncryptKeyData(plain, iv);
    info |= kEncrypted;
    if (!faults_.clear_secure) info |= kSecure;
  } else {
    data = element;
  }
  return Frame(info, PairwiseKeyLength(), anonce_.data(), iv, data, &ptk_);
}

// The pairwise bit tells this reply from a group acknowledgement, which ReceiveGroupAck accepts
// only without it.
bool AccessPoint::ReceiveMessage4(const uint8_t* frame, size_t length) {
  return length >= kHeader && (frame[6] & kPairwise) != 0 && MicValid(frame, length);
}

Bytes AccessPoint::GroupMessage() {
  uint8_t iv[16] = {};
  uint16_t info = config_.descriptor_version | kAck | kMic | kSecure;
  Bytes data;
  uint16_t key_length = 0;
  if (config_.rsn) {
    data = EncryptKeyData(GtkElement(), iv);
    // The fault drops just the bit; the data is still encrypted.
    if (!faults_.group_unencrypted) info |= kEncrypted;
  } else {
    // WPA has no element around the key, so its id goes into bits 4 and 5 of the key information
    // (id 2 gives 0x20), the install bit stands for transmit and the length field gives the key's
    // size.
    info |= static_cast<uint16_t>((config_.gtk_key_id & 3) << 4);
    if (config_.gtk_transmit) info |= kInstall;
    key_length = static_cast<uint16_t>(config_.gtk.size());
    data = EncryptKeyData(config_.gtk, iv);
  }
  if (faults_.key_length) key_length = *faults_.key_length;
  return Frame(info, key_length, nullptr, iv, data, &ptk_);
}

bool AccessPoint::ReceiveGroupAck(const uint8_t* frame, size_t length) {
  return length >= kHeader && (frame[6] & kPairwise) == 0 && MicValid(frame, length);
}

Bytes AccessPoint::WepKeyFrame(const Bytes& encryption_key, const Bytes& signature_key, uint8_t index,
                               uint64_t replay, const Bytes* key, uint16_t key_length) {
  Bytes f(48, 0);
  f[0] = 1;
  f[1] = 3;
  f[4] = 1;
  f[5] = static_cast<uint8_t>(key_length >> 8);
  f[6] = static_cast<uint8_t>(key_length);
  for (int i = 0; i < 8; ++i) f[7 + i] = static_cast<uint8_t>(replay >> (56 - 8 * i));
  Bytes iv = Random(16);
  std::copy(iv.begin(), iv.end(), f.begin() + 15);
  f[31] = index;
  if (key != nullptr) {
    Bytes rc4_key = iv;
    rc4_key.insert(rc4_key.end(), encryption_key.begin(), encryption_key.end());
    Bytes encrypted = Rc4(rc4_key, *key, 0);
    f.insert(f.end(), encrypted.begin(), encrypted.end());
  }
  // The length is written before signing because the HMAC covers the whole frame, with the
  // signature field zero. A 13-byte key gives 61 bytes in all and a body of 57.
  const size_t body = f.size() - 4;
  f[2] = static_cast<uint8_t>(body >> 8);
  f[3] = static_cast<uint8_t>(body);
  Bytes signature = HmacMd5(signature_key, f);
  std::copy(signature.begin(), signature.end(), f.begin() + 32);
  return f;
}

bool AccessPoint::CheckCckmRequest(const uint8_t* element, size_t length, const Address& new_bssid,
                                   const Bytes& station_element) {
  // The 26 bytes are a 6-byte head, 12 signed bytes ending in the RN, and an 8-byte MIC. Without
  // the base keys of an earlier CCKM handshake there is nothing to check against.
  if (length != 26 || element[0] != 156 || element[1] != 24 || krk_btk_.size() != 48) return false;
  Bytes input(config_.station.begin(), config_.station.end());
  input.insert(input.end(), new_bssid.begin(), new_bssid.end());
  input.insert(input.end(), station_element.begin(), station_element.end());
  input.insert(input.end(), element + 6, element + 18);
  Bytes mic = HmacMd5(Bytes(krk_btk_.begin(), krk_btk_.begin() + 16), input);
  if (!std::equal(mic.begin(), mic.begin() + 8, element + 18)) return false;
  // Taken over only once the MIC fits, since CckmResponse derives the next PTK from it.
  rn_ = uint32_t{element[14]} | (uint32_t{element[15]} << 8) | (uint32_t{element[16]} << 16) |
        (uint32_t{element[17]} << 24);
  return true;
}

// Needs the base keys of a finished CCKM handshake, as it slices krk_btk_ unchecked. The new ptk_
// stays in force, so later group messages use it.
Bytes AccessPoint::CckmResponse(const Address& new_bssid, bool bad_mic) {
  Bytes input(4);
  PutLe32(input.data(), rn_);
  input.insert(input.end(), new_bssid.begin(), new_bssid.end());
  ptk_ = Prf(Bytes(krk_btk_.begin() + 16, krk_btk_.end()), nullptr, input, 64);
  Bytes rc4_key(4);
  PutLe32(rc4_key.data(), rn_);
  rc4_key.insert(rc4_key.end(), ptk_.begin() + 16, ptk_.begin() + 32);
  const Bytes encrypted = Rc4(rc4_key, config_.gtk, 256);
  Bytes r = {156, 0, 0x00, 0x40, 0x96, 0x00};
  // The fixed part is 30 bytes: RN at 6, receive counter at 12, key length at 20 and MIC at 22,
  // with the encrypted group key after it. A 16-byte key gives 46 bytes and a length byte of 44.
  r.resize(30, 0);
  PutLe32(r.data() + 6, rn_);
  r[10] = 0;
  r[11] = config_.gtk_key_id;
  r[12] = 7;  // RSC 7
  r[20] = static_cast<uint8_t>(config_.gtk.size());
  r[21] = static_cast<uint8_t>(config_.gtk.size() >> 8);
  r.insert(r.end(), encrypted.begin(), encrypted.end());
  r[1] = static_cast<uint8_t>(r.size() - 2);
  Bytes signed_part(config_.station.begin(), config_.station.end());
  const Bytes beacon = Beacon();
  signed_part.insert(signed_part.end(), beacon.begin(), beacon.end());
  // Stops before the MIC field at 22; the encrypted key behind it is added separately.
  signed_part.insert(signed_part.end(), r.begin() + 6, r.begin() + 22);
  signed_part.insert(signed_part.end(), encrypted.begin(), encrypted.end());
  Bytes mic = HmacMd5(Bytes(ptk_.begin(), ptk_.begin() + 16), signed_part);
  if (bad_mic) mic[0] ^= 1;
  std::copy(mic.begin(), mic.begin() + 8, r.begin() + 22);
  return r;
}

}  // namespace hardware::wlan
