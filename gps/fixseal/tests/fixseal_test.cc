// Fixseal against openssl: the hash record of `openssl dgst -sha1`, and the decryption of what
// `openssl enc -aes-128-cbc -nopad` made with the hash's first 16 bytes as key.
#include "gps/fixseal/fixseal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/csp.h"
#include "platform/testing/hex.h"
#include "platform/testing/testing.h"

namespace gps::fixseal {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::testing::BytesOfHex;
using platform::testing::RunCommand;

// The min keeps the range valid when the command gave fewer than 16 bytes, such as nothing at all.
Bytes First16(const Bytes& hash) { return Bytes(hash.begin(), hash.begin() + std::min<size_t>(16, hash.size())); }

// The count is one byte, so a key may have at most 255 characters.
Bytes Material(const std::string& key) {
  Bytes out{static_cast<uint8_t>(key.size())};
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

class FixsealTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (device_.Folder() / name).string(); }
  void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // openssl's SHA-1 of the file's bytes.
  Bytes OpensslSha1(const std::string& bytes) {
    Write("in.bin", bytes);
    // -r prints the digest first; its 40 hex digits are the 20 bytes.
    return BytesOfHex(RunCommand("openssl dgst -sha1 -r '" + Path("in.bin") + "' | cut -c1-40"));
  }
  // openssl's AES-128-CBC of `plain` (zero vector, no padding) under `key`.
  Bytes OpensslEncrypt(const Bytes& key, const std::string& plain) {
    Write("plain.bin", plain);
    // openssl takes key and vector as hex: the 32 zeros below are a 16-byte zero vector. od and tr
    // turn the binary output back into plain hex.
    const std::string hex = platform::testing::HexOf(key.data(), key.size());
    return BytesOfHex(RunCommand("openssl enc -aes-128-cbc -K " + hex + " -iv 00000000000000000000000000000000 -nopad -in '" +
                                 Path("plain.bin") + "' | od -An -v -tx1 | tr -d ' \\n'"));
  }

  platform::testing::TestDevice device_;
};

TEST_F(FixsealTest, HashRecordHoldsOpensslsSha1FromByteTwo) {
  const Bytes abc = Material("abc");
  // Two bytes longer than the record and filled with 0xEE, so a write past the end or to byte 0
  // would show.
  uint8_t record[kRecordBytes + 2];
  std::fill(std::begin(record), std::end(record), 0xEE);
  ASSERT_EQ(FixsealHashCompute(0, 0, nullptr, abc.data(), record), 0);
  EXPECT_EQ(record[0], 0xEE);  // untouched
  EXPECT_EQ(record[1], 20);
  EXPECT_EQ(Bytes(record + 2, record + 22), OpensslSha1("abc"));
  // The first byte after the record, 2 + 20 = 22, is unchanged.
  EXPECT_EQ(record[22], 0xEE);

  // The key material first, then the data.
  const std::string data = "ephemeris";
  ASSERT_EQ(FixsealHashCompute(0, static_cast<uint32_t>(data.size()), reinterpret_cast<const uint8_t*>(data.data()),
                               abc.data(), record),
            0);
  // Material and data are joined without the count byte or a separator.
  EXPECT_EQ(Bytes(record + 2, record + 22), OpensslSha1("abcephemeris"));
}

TEST_F(FixsealTest, DecryptsOpensslsCiphertextWithTheHashAsKey) {
  const Bytes material = Material("supl-key");
  const std::string data = "device-17";
  // Derives the key outside the library in the same order, material then data, so a swapped order
  // would fail to decrypt.
  const Bytes key = First16(OpensslSha1("supl-key" + data));
  const std::string plain = "32 bytes of almanac, two blocks.";
  // Two whole blocks: with -nopad openssl does not fill up a partial one.
  ASSERT_EQ(plain.size(), 32u);
  Bytes buffer = OpensslEncrypt(key, plain);
  ASSERT_EQ(buffer.size(), 32u);
  uint32_t length = 32;
  ASSERT_EQ(FixsealHashDecrypt(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                               material.data(), buffer.data(), &length),
            0u);
  // Nothing is stripped, so the length comes back as it went in.
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plain);

  // Empty key material and empty data: the key is the SHA-1 of nothing.
  const Bytes empty_key = First16(OpensslSha1(""));
  buffer = OpensslEncrypt(empty_key, plain.substr(0, 16));
  length = 16;
  // Empty material is still one byte long, the count 0.
  const Bytes none = Material("");
  ASSERT_EQ(FixsealHashDecrypt(nullptr, 0, none.data(), buffer.data(), &length), 0u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plain.substr(0, 16));
}

TEST_F(FixsealTest, ARefusedLengthIsReportedAndLeavesTheBuffer) {
  const Bytes material = Material("k");
  // One block and one byte, so the length is no multiple of 16.
  Bytes buffer(17, 0x5A);
  uint32_t length = 17;
  EXPECT_EQ(FixsealHashDecrypt(nullptr, 0, material.data(), buffer.data(), &length), NTE_BAD_DATA);
  EXPECT_EQ(length, 17u);
  EXPECT_EQ(buffer, Bytes(17, 0x5A));

  // Under another key the blocks decrypt, but not to the plaintext: final off checks no padding.
  const Bytes key = First16(OpensslSha1("k"));
  buffer = OpensslEncrypt(key, "sixteen bytes!!!");
  length = 16;
  const Bytes other = Material("j");
  // The wrong key is not reported: the answer is 0, and the difference shows in the bytes alone.
  ASSERT_EQ(FixsealHashDecrypt(nullptr, 0, other.data(), buffer.data(), &length), 0u);
  EXPECT_NE(std::string(buffer.begin(), buffer.end()), "sixteen bytes!!!");
}

TEST_F(FixsealTest, KeyMaterialAndRecordMustFit) {
  const Bytes claims_more{5, 'a', 'b'};  // five bytes promised, two there
  uint8_t record[kRecordBytes] = {};
  EXPECT_EQ(HashCompute({}, claims_more, record), 87);
  // Without even a count byte there is no length to read.
  EXPECT_EQ(HashCompute({}, {}, record), 87);
  const Bytes abc = Material("abc");
  // 21 bytes, one short of the 22 a record needs.
  uint8_t small[kRecordBytes - 1] = {};
  EXPECT_EQ(HashCompute({}, abc, small), 87);
  // The room is checked before anything is written, so the length byte is still 0.
  EXPECT_EQ(small[1], 0);
  Bytes buffer(16);
  uint32_t length = 16;
  // The bounded form is called directly here, because the export would take the count byte at its
  // word and build a span of 6 bytes.
  EXPECT_EQ(HashDecrypt({}, claims_more, buffer.data(), &length), 87u);
  EXPECT_EQ(HashDecrypt({}, abc, buffer.data(), nullptr), 87u);
  // Null data is refused once a length is claimed for it; the first test passes null with length
  // 0.
  EXPECT_EQ(FixsealHashCompute(0, 4, nullptr, abc.data(), record), 87);
  EXPECT_EQ(FixsealHashDecrypt(nullptr, 0, nullptr, buffer.data(), &length), 87u);
}

}  // namespace
}  // namespace gps::fixseal
