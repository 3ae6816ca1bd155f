// The MS-CHAP computations against the published vectors of RFC 2759 (section 9.2), RFC 3079
// (section 3.5.3) and the RFC 2433 LAN Manager hash of the empty password.
#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"
#include "wlan/supplicant/crypto/rc4.h"
#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/mschap.h"
#include "wlan/supplicant/kgl/des.h"
#include "wlan/supplicant/kgl/md.h"

using namespace radMschapUtility;

namespace {

// Checks the MS-CHAP functions from the bottom up: each computed hash or response feeds the next
// call, so an early error also shows in later results. The password-change blocks have no vector
// here and are instead decrypted again and compared with their inputs. The text readers get both
// well-formed and malformed strings. The tests share only the two constant challenges and can run
// in any order.
const auto kAuthChallenge = Hex("5B5D7C7D7B3F2F3E3C2C602132262628");
const auto kPeerChallenge = Hex("21402324255E262A28295F2B3A337C7E");

TEST(MsChapVectors, Rfc2759) {
  uint8_t challenge[8];
  ChallengeHash(kPeerChallenge.data(), kAuthChallenge.data(), "User", challenge);
  EXPECT_EQ(ToHex(challenge, 8), "D02E4386BCE91226");
  uint8_t hash[16];
  ybNtPasswordHash("clientPass", hash);
  EXPECT_EQ(ToHex(hash, 16), "44EBBA8D5312B8D611474411F56989AE");
  uint8_t nt[24];
  // This call takes the authenticator challenge first, whereas ChallengeHash and
  // GenerateAuthenticatorResponse take the peer challenge first. Both are plain 16-byte pointers,
  // so the compiler would not notice a swap.
  GenerateNtResponse(kAuthChallenge.data(), kPeerChallenge.data(), "User", hash, nt);
  EXPECT_EQ(ToHex(nt, 24), "82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF");
  uint8_t hash_hash[16];
  kglMd4Digest(hash_hash, hash, 16);
  EXPECT_EQ(ToHex(hash_hash, 16), "41C00C584BD2D91C4017A2A12FA59F3F");
  uint8_t auth[20];
  GenerateAuthenticatorResponse(hash_hash, nt, kPeerChallenge.data(), kAuthChallenge.data(), "User", auth);
  EXPECT_EQ(AuthenticatorResponseText(auth), "S=407A5589115FD0D6209F510FE9C04566932CDA56");
}

TEST(MsChapVectors, Rfc3079MasterAndStartKeys) {
  uint8_t hash[16], hash_hash[16], nt[24], master[16], receive[16], send[16];
  ybNtPasswordHash("clientPass", hash);
  kglMd4Digest(hash_hash, hash, 16);
  GenerateNtResponse(kAuthChallenge.data(), kPeerChallenge.data(), "User", hash, nt);
  GetMasterKey(hash_hash, nt, master);
  EXPECT_EQ(ToHex(master, 16), "FDECE3717A8C838CB388E527AE3CDD31");
  GetAsymmetricStartKey(master, false, receive);
  GetAsymmetricStartKey(master, true, send);
  // RFC 3079's sample is the server's send key, which is the client's receive key.
  EXPECT_EQ(ToHex(receive, 16), "8B7CDC149B993A1BA118CB153F56DCCB");
  // Both keys come from one master key, so the direction flag alone must make them differ.
  EXPECT_NE(ToHex(send, 16), ToHex(receive, 16));
}

TEST(MsChapVectors, LmHashAndChallengeResponseEdges) {
  uint8_t lm[16];
  // An LM hash treats the password as two halves of seven characters. Both are empty here, hence
  // the repeated eight bytes.
  ybLmPasswordHash("", lm);
  EXPECT_EQ(ToHex(lm, 16), "AAD3B435B51404EEAAD3B435B51404EE");
  // Case and characters beyond 14 do not count.
  uint8_t a[16], b[16];
  ybLmPasswordHash("passwordpassword", a);
  // The two passwords agree in their first 14 characters apart from case and differ only after
  // them.
  ybLmPasswordHash("PASSWORDPASSWOXYZ", b);
  EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
  uint8_t zero[24];
  const uint8_t challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A null hash must yield 24 zero bytes; the buffer is uninitialised, so the function has to
  // write them.
  ChallengeResponse(challenge, nullptr, zero);
  EXPECT_EQ(ToHex(zero, 24), std::string(48, '0'));
}

TEST(MsChapPasswordChange, BlocksDecryptToTheirInputs) {
  uint8_t old_hash[16], new_hash[16];
  ybNtPasswordHash("old", old_hash);
  ybNtPasswordHash("newPass", new_hash);
  uint8_t block[516];
  ASSERT_TRUE(NewPasswordEncryptedWithOldNtPasswordHash(u"newPass", old_hash, block));
  supplicant::Rc4Key key;
  // RC4 is its own inverse, so running it again with the old hash as key recovers the clear block.
  supplicant::Rc4SetKey(key, old_hash, 16);
  uint8_t clear[516];
  supplicant::Rc4(key, sizeof block, block, clear);
  // The last four bytes hold the password's length in bytes, low byte first: 7 UTF-16 characters
  // make 14.
  EXPECT_EQ(clear[512], 14);
  EXPECT_EQ(clear[513] | clear[514] | clear[515], 0);
  // The password sits at the end of the 512-byte area, here from offset 498, with filler before
  // it.
  EXPECT_EQ(std::memcmp(clear + 512 - 14, "n\0e\0w\0P\0a\0s\0s\0", 14), 0);

  uint8_t encrypted[16];
  OldNtPasswordHashEncryptedWithNewNtPasswordHash(old_hash, new_hash, encrypted);
  for (int half = 0; half < 2; ++half) {
    kglDesKeySchedule schedule;
    // Each 8-byte half has its own DES key: bytes 0 to 6 of the new hash, then 7 to 13. The last
    // two bytes are not used.
    kglDesKeySetup7(new_hash + 7 * half, schedule, kglDesDecrypt);
    uint8_t out[8];
    kglDesEncryptBlock(encrypted + 8 * half, out, schedule);
    EXPECT_EQ(std::memcmp(out, old_hash + 8 * half, 8), 0);
  }
}

TEST(MsChapTexts, SuccessAndFailureReaders) {
  const std::string good = "S=407A5589115FD0D6209F510FE9C04566932CDA56";
  EXPECT_TRUE(ParseSuccessText(good));
  EXPECT_TRUE(ParseSuccessText(good + " M=welcome"));
  EXPECT_TRUE(ParseSuccessText("S=407a5589115fd0d6209f510fe9c04566932cda56"));
  // 38 digits, 42 digits, no S= field, no space before M=, an empty text and an S= without digits.
  for (const std::string& bad : {good.substr(0, 40), good + "AB", std::string("M=hello"), good + "M=x",
                                std::string(""), std::string("S=")}) {
    EXPECT_FALSE(ParseSuccessText(bad)) << bad;
  }
  auto f = ParseFailureText("E=648 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=Password expired");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->error, 648u);
  EXPECT_FALSE(f->retry);
  EXPECT_EQ(f->challenge.size(), 16u);
  EXPECT_EQ(f->version, 3u);
  EXPECT_EQ(f->message, "Password expired");
  auto g = ParseFailureText("E=691 R=1");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->retry);
  // Without a V= field the version is taken as 1.
  EXPECT_EQ(g->version, 1u);
  // The last one does not fit into 32 bits and must be refused, not wrapped.
  for (const char* bad : {"E=69x", "X=1", "E", "E=691 Q", "E=99999999999"}) EXPECT_FALSE(ParseFailureText(bad)) << bad;
  size_t stop = 0;
  uint8_t out[4];
  // Decoding stops at the first character that is not a hex digit, index 4, after the two bytes 0A
  // and FF.
  EXPECT_EQ(DecodeHex("0aFfzz", out, sizeof out, &stop), 2u);
  EXPECT_EQ(stop, 4u);
  // The capacity of 2 ends decoding although the text holds five bytes.
  EXPECT_EQ(DecodeHex("0102030405", out, 2, &stop), 2u);
}

}  // namespace
