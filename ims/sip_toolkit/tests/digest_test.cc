// MD5 against the RFC 1321 suite and `openssl dgst -md5`; the digest arithmetic against the
// RFC 2617 example and Python's hashlib.
#include "ims/sip_toolkit/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ims/sip_toolkit/auth.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip {
namespace {

// The length goes in explicitly, so zero bytes inside the string are hashed too. The result
// becomes a std::string up to its terminator, which makes it comparable with literals and with the
// output of run().
std::string md5Hex(const std::string& s) {
  DigestHex out;
  sip_md5Hex(s.data(), s.size(), out);
  return out;
}

// Collects what the command writes to standard output, without trailing line ends. A pipe that
// can't be opened gives an empty string, and the exit status is dropped, so a failed command shows
// up only as empty or short output. That is why several tests assert a length of 32 before they
// compare.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Python's hashlib over an expression of bytes.
std::string python(const std::string& program) { return run("/usr/bin/python3 -c '" + program + "'"); }

TEST(Md5, PassesTheRfc1321Suite) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5Hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  // 62 bytes leave no room in the first 64-byte block for the padding byte and the 8-byte length,
  // so the padding runs into a second block. The 80 digits below fill one block and 16 bytes of
  // the next.
  EXPECT_EQ(md5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, FinalClearsTheWholeContextAndPiecewiseUpdatesAgree) {
  std::string text(1000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  Sip_st_md5Context ctx;
  sip_md5Init(&ctx);
  // Pieces that cross the block boundaries in every way.
  std::size_t at = 0;
  // The running total goes 1, 63, 64 (block filled exactly), 128 (one whole block), 193 (a block
  // plus one byte), 320 (back on a boundary), 320 again for the empty piece, 323 and 523. The call
  // after the loop adds the other 477 bytes.
  for (std::size_t piece : {1, 62, 1, 64, 65, 127, 0, 3, 200}) {
    sip_md5Update(&ctx, text.data() + at, piece);
    at += piece;
  }
  sip_md5Update(&ctx, text.data() + at, text.size() - at);
  std::uint8_t digest[16];
  sip_md5Final(digest, &ctx);
  // Looking at the context as raw bytes covers every field and any padding, so Final has to wipe
  // the whole object and not just the buffer.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ctx);
  for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << i;
  char hex[33];
  // Each call writes two digits and a terminator. The next pair overwrites that terminator, and
  // the last one lands in hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(std::string(hex), md5Hex(text));
}

TEST(Md5, AgreesWithOpensslOnLengthsAroundTheBlockSize) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("md5_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 55 bytes is the longest input whose padding and length still fit in one block, and 56 is the
  // first to need another. 119 and 120 are the same pair one block later.
  for (std::size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65537}) {
    std::string data(len, '\0');
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<char>((i * 131 + len) & 0xFF);
    auto file = dir / ("d" + std::to_string(len));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl opens it.
    std::ofstream(file, std::ios::binary) << data;
    // With -r the hash comes first on the line and the file name after it, so the first 32
    // characters are the digest.
    std::string out = run("openssl dgst -md5 -r " + file.string());
    ASSERT_GE(out.size(), 32u) << out;
    EXPECT_EQ(md5Hex(data), out.substr(0, 32)) << len;
  }
  std::filesystem::remove_all(dir);
}

TEST(Digest, MatchesTheRfc2617Example) {
  DigestHex ha1, response;
  const char password[] = "Circle Of Life";
  // sizeof minus 1 leaves out the literal's terminator, so 14 password bytes are hashed. The nonce
  // and cnonce have no effect under plain MD5, as the call without them below shows.
  sip_digestCalcHA1("MD5", "Mufasa", "testrealm@host.com", password, sizeof password - 1,
                    "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ha1);
  sip_digestCalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                         "/dir/index.html", nullptr, response);
  EXPECT_EQ(std::string(response), "6629fae49393a05397450978507c4ef1");
  // Without an algorithm the same H(A1).
  DigestHex plain;
  sip_digestCalcHA1(nullptr, "Mufasa", "testrealm@host.com", password, sizeof password - 1, nullptr, nullptr, plain);
  EXPECT_STREQ(plain, ha1);
  EXPECT_EQ(std::string(ha1), python("import hashlib;print(hashlib.md5(b\"Mufasa:testrealm@host.com:Circle Of Life\").hexdigest())"));
}

TEST(Digest, AbsentTextsCountAsEmpty) {
  DigestHex ha1;
  // Absent texts drop out but their separators stay, so what gets hashed is the two colons.
  sip_digestCalcHA1(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, ha1);
  EXPECT_EQ(std::string(ha1), md5Hex("::"));
  DigestHex empty;
  // A null pointer counts as no data even though the length says 5.
  sip_md5Hex(nullptr, 5, empty);
  EXPECT_EQ(std::string(empty), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digest, SessionKeyFormByAlgorithmName) {
  const char pw[] = "secret";
  auto ha1 = [&](const char* alg, const char* cnonce) {
    DigestHex out;
    sip_digestCalcHA1(alg, "alice", "ims.example", pw, 6, "n0nce", cnonce, out);
    return std::string(out);
  };
  std::string plain = python("import hashlib;print(hashlib.md5(b\"alice:ims.example:secret\").hexdigest())");
  // The session form hashes the 32 hex digits of the first digest, not its 16 raw bytes, followed
  // by the nonce and cnonce.
  std::string sess = python(
      "import hashlib;h=hashlib.md5(b\"alice:ims.example:secret\").hexdigest();"
      "print(hashlib.md5((h+\":n0nce:c1\").encode()).hexdigest())");
  ASSERT_EQ(plain.size(), 32u);
  ASSERT_EQ(sess.size(), 32u);
  EXPECT_EQ(ha1("md5-sess", "c1"), sess);
  EXPECT_EQ(ha1("MD5-sess", "c1"), sess);
  EXPECT_EQ(ha1("MD5-SESS", "c1"), sess);
  EXPECT_EQ(ha1("MD5", "c1"), plain);
  EXPECT_EQ(ha1(nullptr, "c1"), plain);
  EXPECT_EQ(ha1("md5-sess", nullptr), plain);  // no cnonce: the plain H(A1)
  // The name must match as a whole, whatever its case; a longer name that merely starts with
  // md5-sess gets the plain form.
  EXPECT_EQ(ha1("md5-sessx", "c1"), plain);
}

TEST(Digest, QopDecidesWhatTheRequestDigestCovers) {
  const std::string ha1 = "939e7578ed9e3c518a452acee763bce9";
  const std::string hEntity = "d41d8cd98f00b204e9800998ecf8427e";
  auto response = [&](const char* qop) {
    DigestHex out;
    // The entity hash is passed for every qop, so the expected values without it also prove that
    // it is ignored unless qop is auth-int.
    sip_digestCalcResponse(ha1.c_str(), "n0nce", "00000001", "c1", qop, "REGISTER", "sip:ims.example",
                           hEntity.c_str(), out);
    return std::string(out);
  };
  std::string py = "import hashlib;m=lambda s:hashlib.md5(s.encode()).hexdigest();h1=\"" + ha1 + "\";";
  std::string none = python(py + "print(m(h1+\":n0nce:\"+m(\"REGISTER:sip:ims.example\")))");
  std::string auth =
      python(py + "print(m(h1+\":n0nce:00000001:c1:auth:\"+m(\"REGISTER:sip:ims.example\")))");
  std::string authInt = python(py + "print(m(h1+\":n0nce:00000001:c1:auth-int:\"+m(\"REGISTER:sip:ims.example:" +
                               hEntity + "\")))");
  // The qop is recognised in either case but hashed as the caller spelled it, so AUTH-INT gives a
  // different digest from auth-int.
  std::string authIntCaps = python(py + "print(m(h1+\":n0nce:00000001:c1:AUTH-INT:\"+m(\"REGISTER:sip:ims.example:" +
                                   hEntity + "\")))");
  EXPECT_EQ(response(nullptr), none);
  EXPECT_EQ(response(""), none);
  EXPECT_EQ(response("auth"), auth);
  EXPECT_EQ(response("auth-int"), authInt);
  EXPECT_EQ(response("AUTH-INT"), authIntCaps);
}

TEST(Digest, PasswordHoldingZeroBytesCountsEveryByte) {
  // An AKA RES used as the password.
  const char res[] = {'\x12', '\x00', '\x34', '\x00', '\x00', '\x56', '\x78', '\x9a'};
  DigestHex ha1;
  sip_digestCalcHA1("MD5", "user@ims.example", "ims.example", res, sizeof res, nullptr, nullptr, ha1);
  std::string expected = python(
      "import hashlib;print(hashlib.md5(b\"user@ims.example:ims.example:\"+"
      "bytes([0x12,0,0x34,0,0,0x56,0x78,0x9a])).hexdigest())");
  EXPECT_EQ(std::string(ha1), expected);
  DigestHex cut;
  // A length of 1 gives the digest that would result if hashing stopped at the first zero byte, so
  // it must differ from the full one.
  sip_digestCalcHA1("MD5", "user@ims.example", "ims.example", res, 1, nullptr, nullptr, cut);
  EXPECT_STRNE(cut, ha1);
}

// Without a nonce the nonce and its colon are left out: of the session key and of the
// request-digest with and without qop.
TEST(Digest, AbsentNonceIsLeftOutWithItsColon) {
  DigestHex sess;
  sip_digestCalcHA1("md5-sess", "alice", "ims.example", "secret", 6, nullptr, "c1", sess);
  const std::string m = "import hashlib;m=lambda s:hashlib.md5(s.encode()).hexdigest();";
  // Only one colon stands between the inner digest and c1; an empty nonce with its colon kept
  // would give two.
  EXPECT_EQ(std::string(sess), python(m + "print(m(m(\"alice:ims.example:secret\")+\":c1\"))"));
  const std::string ha1 = "939e7578ed9e3c518a452acee763bce9";
  struct Case {
    const char* qop;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, python(m + "print(m(\"" + ha1 + ":\"+m(\"REGISTER:sip:ims.example\")))")},
      {"auth", python(m + "print(m(\"" + ha1 + ":00000001:c1:auth:\"+m(\"REGISTER:sip:ims.example\")))")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.expected.size(), 32u);
    DigestHex out;
    sip_digestCalcResponse(ha1.c_str(), nullptr, "00000001", "c1", c.qop, "REGISTER", "sip:ims.example", nullptr, out);
    EXPECT_EQ(std::string(out), c.expected) << (c.qop ? c.qop : "no qop");
  }
}

// qop auth-int: H(entity) is the MD5 of the request's body bytes, inside H(A2).
TEST(Digest, AuthIntCoversTheBody) {
  const std::string body = "hello, world\r\n";
  Ref<SipMessage> req = testing::decode(
      "MESSAGE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK-e\r\n"
      "From: <sip:alice@h>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: e\r\nCSeq: 1 MESSAGE\r\n"
      "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(req);
  Uak_st_authenticationParams digest;
  digest.scheme = "Digest";
  // Realm, nonce and cnonce are set with their quotes, yet the expected digest is built from the
  // bare r, n and c1, so the quotes must come off before hashing.
  digest.realm = "\"r\"";
  digest.nonce = "\"n\"";
  digest.algorithm = "md5";
  Uak_st_uacAuthInfo info;
  info.username = "alice";
  info.password = "pw";
  info.cnonce = "\"c1\"";
  info.qop = "auth-int";
  info.nonceCount = "00000001";
  Ref<SipCredential> cred;
  Uak_st_error err;
  ASSERT_EQ(uak_fn_uaFormAuthorizationCredential(req.get(), "MESSAGE", &cred, &digest, &info, &err), 1) << err.text;
  ASSERT_TRUE(cred && cred->authScheme);
  std::string response;
  // If no response parameter is present the string stays empty and the final comparison fails.
  for (const Ref<SipParam>& p : cred->authScheme->params)
    if (p->name == "response") response = p->values[0];
  // The URI in A2 is the one from the request line, as neither parameter struct is given one here.
  // The doubled backslashes reach Python as \r\n escapes, matching the 14 body bytes.
  const std::string expected = python(
      "import hashlib;m=lambda b:hashlib.md5(b).hexdigest();"
      "a2=m(b\"MESSAGE:sip:bob@example.com:\"+m(b\"hello, world\\r\\n\").encode());"
      "print(m((m(b\"alice:r:pw\")+\":n:00000001:c1:auth-int:\"+a2).encode()))");
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(response, "\"" + expected + "\"");
}

}  // namespace
}  // namespace sip
