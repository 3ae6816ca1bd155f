// The MS-CHAP and MS-CHAP-V2 computations (RFC 2433, 2759, 3079) that the password-based
// methods share, on fixed-size byte arrays, and the readers of the server's Success and Failure
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radMschapUtility {

// SHA-1(peer challenge, authenticator challenge, user name), first 8 bytes.
void ChallengeHash(const uint8_t peer[16], const uint8_t authenticator[16], std::string_view user_name,
                   uint8_t out[8]);
// The hash padded to 21 bytes, three DES keys each encrypting the challenge; null hash: zeros.
void ChallengeResponse(const uint8_t challenge[8], const uint8_t* hash16, uint8_t out[24]);
void GenerateNtResponse(const uint8_t authenticator[16], const uint8_t peer[16], std::string_view user_name,
                        const uint8_t password_hash[16], uint8_t out[24]);
void GenerateAuthenticatorResponse(const uint8_t password_hash_hash[16], const uint8_t nt_response[24],
                                   const uint8_t peer[16], const uint8_t authenticator[16],
                                   std::string_view user_name, uint8_t out[20]);
// "S=" and 40 upper-case hexadecimal digits.
std::string AuthenticatorResponseText(const uint8_t response[20]);
// The 516-byte block: random fill, the UTF-16LE password ending at 512, its byte length at 512,
// RC4 with the old hash. At most 256 characters are taken. False when no random bytes came.
[[nodiscard]] bool NewPasswordEncryptedWithOldNtPasswordHash(std::u16string_view new_password,
                                                             const uint8_t old_hash[16], uint8_t out[516]);
void OldNtPasswordHashEncryptedWithNewNtPasswordHash(const uint8_t old_hash[16], const uint8_t new_hash[16],
                                                     uint8_t out[16]);
// RFC 3079: the master key and the client's receive (Magic3) and send (Magic2) start keys.
void GetMasterKey(const uint8_t password_hash_hash[16], const uint8_t nt_response[24], uint8_t out[16]);
void GetAsymmetricStartKey(const uint8_t master_key[16], bool client_send, uint8_t out[16]);

// Pairs of hex digits (either case) up to the first pair that is not hex or `capacity` bytes.
// Returns the byte count; `*stop` is the offset in the text where decoding stopped.
size_t DecodeHex(std::string_view text, uint8_t* out, size_t capacity, size_t* stop);

// The status class of a server's MS-CHAP error number (646 restricted hours, 647 no dial-in
// permission, 648 password expired, 649 account disabled, 709 change refused, others rejected).
uint32_t FailureClass(uint32_t error);

struct FailureText {
  uint32_t error = 0;
  bool retry = false;
  std::vector<uint8_t> challenge;  // at most 128 bytes
  uint32_t version = 1;
  std::string message;
};
// "E=... R=... C=... V=... M=..." (M= takes the rest of the text); nullopt when malformed.
std::optional<FailureText> ParseFailureText(std::string_view text);
// "S=" with exactly 20 bytes, optionally " M=message"; nullopt otherwise.
std::optional<std::vector<uint8_t>> ParseSuccessText(std::string_view text);

}  // namespace radMschapUtility
