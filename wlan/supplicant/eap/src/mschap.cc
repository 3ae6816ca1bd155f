/*
 * Provides the MS-CHAP calculations and text parsers used by the EAP methods. Challenges and the
 * user name are hashed to 8 bytes, which are DES-encrypted under the password hash to form the NT
 * response; that response then feeds both the server's proof and the master key, from which the
 * send and receive keys come. Further functions encrypt passwords and hashes for a password change
 * and decode the server's success and failure messages. The functions share no mutable state, and
 * callers supply the output buffers at the sizes given in the signatures.
 */
#include "wlan/supplicant/eap/mschap.h"

#include <cstdio>
#include <cstring>

#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/eap/status.h"
#include "wlan/supplicant/crypto/random.h"
#include "wlan/supplicant/crypto/rc4.h"
#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/kgl/des.h"

namespace radMschapUtility {

namespace {

void DesEncrypt7(const uint8_t key7[7], const uint8_t in[8], uint8_t out[8]) {
  kglDesKeySchedule schedule;
  kglDesKeySetup7(key7, schedule, kglDesEncrypt);
  kglDesEncryptBlock(in, out, schedule);
  ybWipe(schedule, sizeof schedule);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nine digits at most keep the value at 999999999 or below, which fits 32 bits without an overflow
// check. On a bad character out may already hold a partial number, so callers must heed the
// result.
bool ParseDecimal(std::string_view text, uint32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

constexpr char kMagic1[] = "Magic server to client signing constant";
constexpr char kMagic2[] = "Pad to make it do more than one iteration";
constexpr char kMasterMagic[] = "This is the MPPE Master Key";
constexpr char kSendMagic[] =
    "On the client side, this is the send key; on the server side, it is the receive key.";
constexpr char kReceiveMagic[] =
    "On the client side, this is the receive key; on the server side, it is the send key.";
// GetAsymmetricStartKey passes a literal 84 for either text, so both must keep that length. The
// strings enter the hashes byte for byte, and one changed character breaks agreement with the
// server.
static_assert(sizeof kMagic1 - 1 == 39 && sizeof kMagic2 - 1 == 41 && sizeof kSendMagic - 1 == 84 &&
              sizeof kReceiveMagic - 1 == 84);

}  // namespace

// Keeps the first 8 of the 20 SHA-1 bytes. The peer challenge is hashed first, although
// GenerateNtResponse takes the authenticator challenge first; swapping them gives a different
// result.
void ChallengeHash(const uint8_t peer[16], const uint8_t authenticator[16], std::string_view user_name,
                   uint8_t out[8]) {
  kglSHA1 sha;
  sha.Init();
  sha.Update(peer, 16);
  sha.Update(authenticator, 16);
  sha.Update(user_name.data(), user_name.size());
  uint8_t digest[20];
  sha.Final(digest);
  std::memcpy(out, digest, 8);
}

// Encrypts the challenge under three 7-byte keys cut from the hash, which is padded with zeros
// from 16 to 21 bytes. The third key is therefore hash bytes 14 and 15 followed by five zeros. A
// null hash yields an all-zero response.
void ChallengeResponse(const uint8_t challenge[8], const uint8_t* hash16, uint8_t out[24]) {
  if (hash16 == nullptr) {
    std::memset(out, 0, 24);
    return;
  }
  uint8_t padded[21] = {};
  std::memcpy(padded, hash16, 16);
  for (int i = 0; i < 3; ++i) DesEncrypt7(padded + 7 * i, challenge, out + 8 * i);
  ybWipe(padded, sizeof padded);
}

void GenerateNtResponse(const uint8_t authenticator[16], const uint8_t peer[16], std::string_view user_name,
                        const uint8_t password_hash[16], uint8_t out[24]) {
  uint8_t challenge[8];
  ChallengeHash(peer, authenticator, user_name, challenge);
  ChallengeResponse(challenge, password_hash, out);
}

// Hashes twice: first the password hash hash, NT response and first text, then that digest with
// the 8-byte challenge hash and the second text. Init must run again in between to start a new
// hash.
void GenerateAuthenticatorResponse(const uint8_t password_hash_hash[16], const uint8_t nt_response[24],
                                   const uint8_t peer[16], const uint8_t authenticator[16],
                                   std::string_view user_name, uint8_t out[20]) {
  uint8_t digest[20];
  kglSHA1 sha;
  sha.Init();
  sha.Update(password_hash_hash, 16);
  sha.Update(nt_response, 24);
  sha.Update(kMagic1, sizeof kMagic1 - 1);
  sha.Final(digest);
  uint8_t challenge[8];
  ChallengeHash(peer, authenticator, user_name, challenge);
  sha.Init();
  sha.Update(digest, 20);
  sha.Update(challenge, 8);
  sha.Update(kMagic2, sizeof kMagic2 - 1);
  sha.Final(out);
}

std::string AuthenticatorResponseText(const uint8_t response[20]) {
  std::string text = "S=";
  // Room for two hex digits and the terminator, so 20 bytes become 42 characters including the
  // prefix.
  char pair[3];
  for (int i = 0; i < 20; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", response[i]);
    text += pair;
  }
  return text;
}

// Right-aligns the password in a 512-byte random block, appends its byte length and encrypts all
// 516 bytes with RC4 under the old hash. Eight characters take 16 bytes at offsets 496 to 511, and
// the length is stored as 16, 0, 0, 0. Anything past 256 characters is cut off. Returns false if
// no random bytes can be drawn, leaving out unwritten.
bool NewPasswordEncryptedWithOldNtPasswordHash(std::u16string_view new_password, const uint8_t old_hash[16],
                                               uint8_t out[516]) {
  const size_t characters = new_password.size() < 256 ? new_password.size() : 256;
  const size_t bytes = characters * 2;
  uint8_t clear[516];
  if (supplicant::FillRandom(clear, 512) == FALSE) return false;
  for (size_t i = 0; i < characters; ++i) {
    // Each UTF-16 unit is written low byte first, whatever the byte order of the machine.
    clear[512 - bytes + 2 * i] = static_cast<uint8_t>(new_password[i]);
    clear[512 - bytes + 2 * i + 1] = static_cast<uint8_t>(new_password[i] >> 8);
  }
  const uint32_t length = static_cast<uint32_t>(bytes);
  for (int i = 0; i < 4; ++i) clear[512 + i] = static_cast<uint8_t>(length >> (8 * i));
  supplicant::Rc4Key key;
  supplicant::Rc4SetKey(key, old_hash, 16);
  supplicant::Rc4(key, sizeof clear, clear, out);
  ybWipe(clear, sizeof clear);
  ybWipe(&key, sizeof key);
  return true;
}

// Encrypts the old hash as two 8-byte halves, keyed with bytes 0 to 6 and 7 to 13 of the new hash;
// its last two bytes are not used.
void OldNtPasswordHashEncryptedWithNewNtPasswordHash(const uint8_t old_hash[16], const uint8_t new_hash[16],
                                                     uint8_t out[16]) {
  DesEncrypt7(new_hash, old_hash, out);
  DesEncrypt7(new_hash + 7, old_hash + 8, out + 8);
}

void GetMasterKey(const uint8_t password_hash_hash[16], const uint8_t nt_response[24], uint8_t out[16]) {
  kglSHA1 sha;
  sha.Init();
  sha.Update(password_hash_hash, 16);
  sha.Update(nt_response, 24);
  sha.Update(kMasterMagic, sizeof kMasterMagic - 1);
  uint8_t digest[20];
  sha.Final(digest);
  std::memcpy(out, digest, 16);
  ybWipe(digest, sizeof digest);
}

// The direction is the client's view: true selects the client's send key, which the server must
// derive as its receive key. The two results differ just by the text hashed between the pads.
void GetAsymmetricStartKey(const uint8_t master_key[16], bool client_send, uint8_t out[16]) {
  uint8_t pad1[40] = {}, pad2[40];
  std::memset(pad2, 0xF2, sizeof pad2);
  kglSHA1 sha;
  sha.Init();
  sha.Update(master_key, 16);
  sha.Update(pad1, sizeof pad1);
  sha.Update(client_send ? kSendMagic : kReceiveMagic, 84);
  sha.Update(pad2, sizeof pad2);
  uint8_t digest[20];
  sha.Final(digest);
  std::memcpy(out, digest, 16);
  ybWipe(digest, sizeof digest);
}

// Decodes pairs until capacity, the end of the text or a non-hex pair, without reporting an error.
// For "0A1" it returns 1 and sets *stop to 2, so callers must check the count and stop position
// themselves.
size_t DecodeHex(std::string_view text, uint8_t* out, size_t capacity, size_t* stop) {
  size_t count = 0, position = 0;
  while (count < capacity && position + 1 < text.size()) {
    const int high = HexValue(text[position]), low = HexValue(text[position + 1]);
    if (high < 0 || low < 0) break;
    out[count++] = static_cast<uint8_t>(high << 4 | low);
    position += 2;
  }
  if (stop != nullptr) *stop = position;
  return count;
}

// Reads space-separated fields of the form letter=value, for example "E=648 R=0 V=3 M=Expired".
// Order is free except that M takes the rest of the text, spaces included, and ends parsing.
// Absent fields keep their FailureText defaults; an unknown letter or bad number rejects the whole
// text.
std::optional<FailureText> ParseFailureText(std::string_view text) {
  FailureText result;
  size_t position = 0;
  while (position < text.size()) {
    if (text[position] == ' ') {
      ++position;
      continue;
    }
    if (position + 1 >= text.size() || text[position + 1] != '=') return std::nullopt;
    const char letter = text[position];
    position += 2;
    if (letter == 'M') {
      result.message = std::string(text.substr(position));
      return result;
    }
    // With no further space find returns npos, the largest value, so the minimum picks the end of
    // the text.
    const size_t end = std::min(text.find(' ', position), text.size());
    const std::string_view value = text.substr(position, end - position);
    position = end;
    uint32_t number = 0;
    switch (letter) {
      case 'E':
        if (!ParseDecimal(value, result.error)) return std::nullopt;
        break;
      case 'R':
        if (!ParseDecimal(value, number)) return std::nullopt;
        result.retry = number != 0;
        break;
      case 'V':
        if (!ParseDecimal(value, result.version)) return std::nullopt;
        break;
      case 'C': {
        uint8_t bytes[128];
        const size_t n = DecodeHex(value, bytes, sizeof bytes, nullptr);
        result.challenge.assign(bytes, bytes + n);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return result;
}

std::optional<std::vector<uint8_t>> ParseSuccessText(std::string_view text) {
  if (text.substr(0, 2) != "S=") return std::nullopt;
  // One byte more than needed lets overlong input show itself: 42 or more digits decode to 21
  // bytes and fail the test for exactly 20.
  uint8_t bytes[21];
  size_t stop = 0;
  const size_t n = DecodeHex(text.substr(2), bytes, sizeof bytes, &stop);
  if (n != 20) return std::nullopt;
  // After the 40 digits the text must end or go on with " M=", so a stray 41st digit is refused
  // here.
  const std::string_view rest = text.substr(2 + stop);
  if (!rest.empty() && rest.substr(0, 3) != " M=") return std::nullopt;
  return std::vector<uint8_t>(bytes, bytes + 20);
}

// Maps the server's error number to a status. Numbers not listed, such as 691, count as a plain
// rejection.
uint32_t FailureClass(uint32_t error) {
  switch (error) {
    case 646: return eap::kRestrictedHours;
    case 647: return eap::kNoDialInPermission;
    case 648: return eap::kPasswordExpired;
    case 649: return eap::kAccountDisabled;
    case 709: return eap::kPasswordChangeRefused;
    default: return eap::kRejected;
  }
}

}  // namespace radMschapUtility
