// The EAP-SIM/AKA packet layer and key hierarchy.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/eap/sim.h"

namespace {

// Owns one OpenSSL context so that every return path in AesCbc frees it. Creation can yield null,
// which AesCbc checks before use.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// AES-128-CBC without padding over whole blocks.
bool AesCbc(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t length,
            uint8_t* out) {
  // With padding off, OpenSSL cannot finish a partial block, so such a length is refused before a
  // context is created.
  if (length % 16 != 0) return false;
  CipherContext c;
  if (c.ctx == nullptr || EVP_CipherInit_ex(c.ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  // With padding left on, encryption would write an extra block beyond the `length` bytes of
  // `out`, and decryption would hold back and check the last block.
  EVP_CIPHER_CTX_set_padding(c.ctx, 0);
  int n = 0, tail = 0;
  // An empty input skips the update. The final call then adds nothing, 0 equals `length`, and the
  // result is true.
  if (length > 0 && EVP_CipherUpdate(c.ctx, out, &n, in, static_cast<int>(length)) != 1) return false;
  return EVP_CipherFinal_ex(c.ctx, out + n, &tail) == 1 && static_cast<size_t>(n + tail) == length;
}

}  // namespace

// ---- Keys -----------------------------------------------------------------------------------

radEapSimAkaCryptoBase::~radEapSimAkaCryptoBase() {
  // OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
  OPENSSL_cleanse(mk_, sizeof mk_);
  OPENSSL_cleanse(k_encr_, sizeof k_encr_);
  OPENSSL_cleanse(k_aut_, sizeof k_aut_);
  OPENSSL_cleanse(xkey_, sizeof xkey_);
  OPENSSL_cleanse(block_, sizeof block_);
}

// Position 20 marks the output block as used up, so the first PrfRead generates a block from the
// new XKEY before copying anything.
void radEapSimAkaCryptoBase::PrfStart(const uint8_t xkey[20]) {
  std::memcpy(xkey_, xkey, 20);
  position_ = 20;
}

// Delivers the generator output as one continuous byte stream: what a call leaves in block_ goes
// to the next call. Reading 16 and then 16 bytes takes bytes 0-15 of the first block, then its
// last 4 and 12 from the second.
void radEapSimAkaCryptoBase::PrfRead(uint8_t* out, size_t n) {
  while (n > 0) {
    if (position_ == 20) {
      // w = G(XKEY): the compression function over XKEY padded with zeros to one block.
      uint8_t padded[64] = {};
      std::memcpy(padded, xkey_, 20);
      kglSHA1 g;
      g.Init();
      g.Update(padded, 64);
      g.DigestOut(block_);
      OPENSSL_cleanse(padded, sizeof padded);
      OPENSSL_cleanse(&g, sizeof g);
      // XKEY = (1 + XKEY + w) mod 2^160.
      unsigned carry = 1;
      // The numbers are big-endian, so the addition runs from the last byte upwards, and the
      // initial carry supplies the 1. Bytes 0xFF and 0x01 with carry 1 give 0x101: 0x01 is stored
      // and 1 carried. The carry out of byte 0 is dropped, which is the reduction mod 2^160.
      for (int i = 19; i >= 0; --i) {
        const unsigned sum = xkey_[i] + block_[i] + carry;
        xkey_[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
      }
      position_ = 0;
    }
    const size_t take = std::min(n, 20 - position_);
    std::memcpy(out, block_ + position_, take);
    position_ += take;
    out += take;
    n -= take;
  }
}

// Needs mk_ filled in. The read order fixes which stream bytes become which key, so it must not
// change. The stream is left at byte 32, and a later PrfRead continues from there.
void radEapSimAkaCryptoBase::ExpandMk() {
  PrfStart(mk_);
  PrfRead(k_encr_, 16);
  PrfRead(k_aut_, 16);
  keys_valid_ = true;
}

// Restarts the generator from SHA-1 over identity, counter, nonce and MK, leaving k_encr_ and
// k_aut_ as they are. The caller then takes the new key bytes with PrfRead. The counter is hashed
// high byte first, so 258 goes in as 01 02.
void radEapSimAkaCryptoBase::DeriveReauthKeys(uint16_t counter, const uint8_t nonce_s[16]) {
  const uint8_t counter_bytes[2] = {static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
  kglSHA1 h;
  h.Init();
  h.Update(identity_.data(), identity_.size());
  h.Update(counter_bytes, 2);
  h.Update(nonce_s, 16);
  h.Update(mk_, 20);
  uint8_t xkey[20];
  h.Final(xkey);
  PrfStart(xkey);
  OPENSSL_cleanse(xkey, sizeof xkey);
  OPENSSL_cleanse(&h, sizeof h);
}

// Installs keys that were derived earlier. The generator is not started here, so PrfRead needs a
// PrfStart or DeriveReauthKeys first.
void radEapSimAkaCryptoBase::SetKeys(const uint8_t mk[20], const uint8_t k_encr[16], const uint8_t k_aut[16]) {
  std::memcpy(mk_, mk, 20);
  std::memcpy(k_encr_, k_encr, 16);
  std::memcpy(k_aut_, k_aut, 16);
  keys_valid_ = true;
}

// HMAC-SHA1 under k_aut_, cut to 16 bytes, over the packet followed by `extra`. The MAC field
// itself is hashed as zeros, so the result does not depend on what it holds. The caller must
// ensure that mac_position + 16 does not exceed `length`, or the size of the tail would wrap.
void radEapSimAkaCryptoBase::ComputeMac(uint8_t out[16], const uint8_t* packet, size_t length, size_t mac_position,
                                        const uint8_t* extra, size_t extra_length) const {
  static constexpr uint8_t kZeros[16] = {};
  kglHMAC<kglSHA1, 64> hmac;
  hmac.SetKey(k_aut_, 16);
  hmac.Init();
  hmac.Update(packet, mac_position);
  hmac.Update(kZeros, 16);
  hmac.Update(packet + mac_position + 16, length - mac_position - 16);
  hmac.Update(extra, extra_length);
  uint8_t digest[20];
  hmac.Final(digest);
  std::memcpy(out, digest, 16);
  OPENSSL_cleanse(digest, sizeof digest);
}

// Layout: counter in bytes 0-1 (high byte first), MK in 2-21, k_encr in 22-37, k_aut in 38-53.
// RestoreReauthRecord reads the same offsets, so the two must change together. The record holds
// live keys.
std::array<uint8_t, sim::kReauthRecordSize> radEapSimAkaCryptoBase::ReauthRecord(uint16_t counter) const {
  std::array<uint8_t, sim::kReauthRecordSize> record{};
  record[0] = static_cast<uint8_t>(counter >> 8);
  record[1] = static_cast<uint8_t>(counter);
  std::memcpy(record.data() + 2, mk_, 20);
  std::memcpy(record.data() + 22, k_encr_, 16);
  std::memcpy(record.data() + 38, k_aut_, 16);
  return record;
}

// A short record is refused before anything is changed. Bytes beyond the record size are ignored.
bool radEapSimAkaCryptoBase::RestoreReauthRecord(std::span<const uint8_t> record) {
  if (record.size() < sim::kReauthRecordSize) return false;
  SetCounter(static_cast<uint16_t>(record[0] << 8 | record[1]));
  SetKeys(record.data() + 2, record.data() + 22, record.data() + 38);
  return true;
}

template <size_t MaxTriplets>
T_radEapSimCrypto<MaxTriplets>::~T_radEapSimCrypto() {
  OPENSSL_cleanse(sres_, sizeof sres_);
  OPENSSL_cleanse(kc_, sizeof kc_);
}

// The list is kept as raw bytes because DeriveKeys hashes it exactly as given. The selected
// version is stored high byte first, so 1 becomes 00 01.
template <size_t MaxTriplets>
void T_radEapSimCrypto<MaxTriplets>::SetVersions(std::span<const uint8_t> version_list, uint16_t selected) {
  version_list_.assign(version_list.begin(), version_list.end());
  selected_version_[0] = static_cast<uint8_t>(selected >> 8);
  selected_version_[1] = static_cast<uint8_t>(selected);
}

// Clearing imported_ ties the card results to the challenge: DeriveKeys refuses to run until
// results for the new RANDs arrive. A rejected count leaves the earlier challenge in place.
template <size_t MaxTriplets>
bool T_radEapSimCrypto<MaxTriplets>::SetRands(const uint8_t* rands, size_t n) {
  if (n == 0 || n > MaxTriplets) return false;
  std::memcpy(rand_, rands, 16 * n);
  rand_count_ = n;
  imported_ = false;
  return true;
}

template <size_t MaxTriplets>
std::vector<uint8_t> T_radEapSimCrypto<MaxTriplets>::BuildHostRequest() const {
  return std::vector<uint8_t>(rand_, rand_ + 16 * rand_count_);
}

// Each triplet brings 12 bytes, 4 of SRES and then 8 of Kc, so three RANDs need exactly 36. They
// are split into two packed arrays so that DeriveKeys can hash all Kc values as one run. For i =
// 1, bytes 12-15 go to sres_ + 4 and bytes 16-23 to kc_ + 8.
template <size_t MaxTriplets>
bool T_radEapSimCrypto<MaxTriplets>::ImportHostResult(const uint8_t* result, size_t length, uint32_t kind) {
  if (kind != sim::kResultSim || rand_count_ == 0 || result == nullptr || length != 12 * rand_count_) return false;
  for (size_t i = 0; i < rand_count_; ++i) {
    std::memcpy(sres_ + 4 * i, result + 12 * i, 4);
    std::memcpy(kc_ + 8 * i, result + 12 * i + 4, 8);
  }
  imported_ = true;
  return true;
}

// keys_valid_ is dropped first so that a refused call cannot leave older keys marked as usable.
// The order of the hash inputs defines MK, and the server must use the same order to reach the
// same keys.
template <size_t MaxTriplets>
bool T_radEapSimCrypto<MaxTriplets>::DeriveKeys() {
  keys_valid_ = false;
  if (!imported_) return false;
  kglSHA1 h;
  h.Init();
  h.Update(identity_.data(), identity_.size());
  h.Update(kc_, 8 * rand_count_);
  h.Update(nonce_mt_, 16);
  h.Update(version_list_.data(), version_list_.size());
  h.Update(selected_version_, 2);
  h.Final(mk_);
  OPENSSL_cleanse(&h, sizeof h);
  ExpandMk();
  return true;
}

// The member templates are defined in this source file, so another triplet count needs its own
// instantiation here to link.
template class T_radEapSimCrypto<3>;

radEapAkaCrypto::~radEapAkaCrypto() {
  OPENSSL_cleanse(res_, sizeof res_);
  OPENSSL_cleanse(ck_, sizeof ck_);
  OPENSSL_cleanse(ik_, sizeof ik_);
}

// As with the SIM RANDs, a new challenge invalidates the results imported for the previous one.
void radEapAkaCrypto::SetChallenge(const uint8_t rand[16], const uint8_t autn[16]) {
  std::memcpy(rand_, rand, 16);
  std::memcpy(autn_, autn, 16);
  imported_ = false;
}

std::vector<uint8_t> radEapAkaCrypto::BuildHostRequest() const {
  std::vector<uint8_t> request(rand_, rand_ + 16);
  request.insert(request.end(), autn_, autn_ + 16);
  return request;
}

// Accepts two outcomes. A full result is 48 bytes: RES 8, CK 16, IK 16 and 8 more that are only
// stored. An AUTS of 14 bytes also returns true but does not set imported_, so it gives DeriveKeys
// nothing to work with.
bool radEapAkaCrypto::ImportHostResult(const uint8_t* result, size_t length, uint32_t kind) {
  if (result == nullptr) return false;
  if (kind == sim::kResultAka && length == 48) {
    std::memcpy(res_, result, 8);
    std::memcpy(ck_, result + 8, 16);
    std::memcpy(ik_, result + 24, 16);
    std::memcpy(unused_, result + 40, 8);
    imported_ = true;
    return true;
  }
  if (kind == sim::kResultAuts && length == 14) {
    std::memcpy(auts_, result, 14);
    return true;
  }
  return false;
}

// IK is hashed before CK, the reverse of their order in the imported result.
bool radEapAkaCrypto::DeriveKeys() {
  keys_valid_ = false;
  if (!imported_) return false;
  kglSHA1 h;
  h.Init();
  h.Update(identity_.data(), identity_.size());
  h.Update(ik_, 16);
  h.Update(ck_, 16);
  h.Final(mk_);
  OPENSSL_cleanse(&h, sizeof h);
  ExpandMk();
  return true;
}

// ---- Attributes -----------------------------------------------------------------------------

radEapSimPayloadParser::Next radEapSimPayloadParser::NextAttribute() {
  // Only an exact landing on the end counts as the end; one to three leftover bytes cannot hold an
  // attribute header and are malformed.
  if (offset_ == length_) return Next::kEnd;
  if (length_ - offset_ < 4) return Next::kMalformed;
  const uint8_t units = data_[offset_ + 1];
  // The byte length is kept in 8 bits: a length byte of 0 or 64 and above is not representable.
  if (units == 0 || units >= 64 || static_cast<size_t>(units) * 4 > length_ - offset_) return Next::kMalformed;
  start_ = offset_;
  type_ = data_[offset_];
  // The length byte counts 4-byte units including the header, so 5 means 20 bytes. Refusing 0
  // above also guarantees that each call moves offset_ forward.
  byte_length_ = static_cast<size_t>(units) * 4;
  field_ = static_cast<uint16_t>(data_[offset_ + 2] << 8 | data_[offset_ + 3]);
  offset_ += byte_length_;
  return InspectAttribute() ? Next::kAttribute : Next::kMalformed;
}

// The declared length governs, and bytes after it are ignored. The parser keeps pointers into
// `packet`, so the buffer must outlive it. IV and ciphertext are reset so that nothing from an
// earlier packet is reused.
bool radEapSimParser::ReadHeader(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < 8) return false;
  const size_t declared = static_cast<size_t>(packet[2] << 8 | packet[3]);
  if (declared < 8 || declared > length) return false;
  packet_ = packet;
  packet_length_ = declared;
  iv_ = encr_ = nullptr;
  encr_length_ = 0;
  SetPayload(packet + 8, declared - 8);
  return true;
}

// A second IV or ciphertext makes the packet malformed. An IV attribute is 4 + 16 bytes, and
// ciphertext must be whole AES blocks: a 36-byte attribute carries 32.
bool radEapSimParser::InspectAttribute() {
  if (type_ == sim::kAtIv) {
    if (iv_ != nullptr || byte_length_ != 20) return false;
    iv_ = data_ + start_ + 4;
    Consume();
  } else if (type_ == sim::kAtEncrData) {
    if (encr_ != nullptr || (byte_length_ - 4) % 16 != 0) return false;
    encr_ = data_ + start_ + 4;
    encr_length_ = byte_length_ - 4;
    Consume();
  }
  return true;
}

std::optional<std::vector<uint8_t>> radEapSimParser::Decrypt(const radEapSimAkaCryptoBase& crypto) const {
  if (!HasEncryptedData()) return std::nullopt;
  std::vector<uint8_t> plain(encr_length_);
  if (!AesCbc(false, crypto.GetKencr(), iv_, encr_, encr_length_, plain.data())) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// Any nonzero padding byte makes the list malformed. For a 12-byte attribute the 10 bytes from
// offset 2 are checked.
bool radEapSimEncrDataParser::InspectAttribute() {
  if (type_ != sim::kAtPadding) return true;
  // The padding bytes follow the length byte (its first two are the 16-bit field).
  const uint8_t* p = data_ + start_ + 2;
  if (!std::all_of(p, p + byte_length_ - 2, [](uint8_t b) { return b == 0; })) return false;
  Consume();
  return true;
}

namespace sim {

// Writes only the 4-byte header; the caller appends the data, padded to a multiple of 4. The size
// is rounded up and counted in units: 16 data bytes give 5, and 5 data bytes give 3. It must fit
// one byte, so data_length may not exceed 1016.
void WriteAttribute(std::vector<uint8_t>& out, uint8_t type, uint16_t field, size_t data_length) {
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(((data_length + 3) / 4 * 4 + 4) / 4));
  out.push_back(static_cast<uint8_t>(field >> 8));
  out.push_back(static_cast<uint8_t>(field));
}

// Adds zeros up to the next multiple of 4: 5 bytes get 3 zeros, 8 get none.
void AppendPadded(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
  out.insert(out.end(), data, data + length);
  out.resize(out.size() + (4 - length % 4) % 4, 0);
}

// Code 2 is an EAP Response. The two length bytes stay zero until AddMac writes them.
void StartResponse(std::vector<uint8_t>& out, uint8_t identifier, uint8_t type, uint8_t subtype) {
  out.assign({2, identifier, 0, 0, type, subtype, 0, 0});
}

static void WriteLength(std::vector<uint8_t>& response) {
  response[2] = static_cast<uint8_t>(response.size() >> 8);
  response[3] = static_cast<uint8_t>(response.size());
}

// `plain` is taken by value so that it can be padded and wiped here. An empty list succeeds and
// adds no attributes. On failure the response is left unchanged.
bool Encrypt(std::vector<uint8_t> plain, std::vector<uint8_t>& response, const radEapSimAkaCryptoBase& crypto,
             supplicant::RandomSource random) {
  if (plain.empty()) return true;
  if (plain.size() % 16 != 0) {
    // The padding attribute has a 4-byte header, hence 12 and not 16. For 20 bytes the pad is 8,
    // giving 20 + 4 + 8 = 32; for 28 it is 0 and the header alone reaches 32. `plain` must be a
    // multiple of 4 long, or the subtraction could wrap.
    const size_t pad = 12 - plain.size() % 16;
    WriteAttribute(plain, kAtPadding, 0, pad);
    plain.resize(plain.size() + pad, 0);
  }
  uint8_t iv[16];
  std::vector<uint8_t> cipher(plain.size());
  const bool done = supplicant::FillRandom(iv, sizeof iv, random) != FALSE &&
                    AesCbc(true, crypto.GetKencr(), iv, plain.data(), plain.size(), cipher.data());
  // The wipe comes before the result is tested so that both outcomes clear the plaintext.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!done) return false;
  WriteAttribute(response, kAtIv, 0, 16);
  response.insert(response.end(), iv, iv + 16);
  WriteAttribute(response, kAtEncrData, 0, cipher.size());
  response.insert(response.end(), cipher.begin(), cipher.end());
  return true;
}

// Must be the last step in building a response. The total length is written before the MAC is
// computed because the MAC covers it, so anything appended afterwards would invalidate both. On an
// 8-byte response the MAC goes to offset 12 and the total is 28.
void AddMac(std::vector<uint8_t>& response, const radEapSimAkaCryptoBase& crypto, const uint8_t* extra,
            size_t extra_length) {
  WriteAttribute(response, kAtMac, 0, 16);
  const size_t position = response.size();
  response.resize(position + 16, 0);
  WriteLength(response);
  uint8_t mac[16];
  crypto.ComputeMac(mac, response.data(), response.size(), position, extra, extra_length);
  std::memcpy(response.data() + position, mac, 16);
}

}  // namespace sim
