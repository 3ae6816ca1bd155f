// Content sniffing: the rules in order, on bytes and on device files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"

namespace clipsource {
namespace {

// Checks that a file's type is found from its leading bytes, on buffers through SniffContent, on
// device files through SniffFile, and in the refusals of CreateAVReader. Bytes starts from zeros
// and copies each text piece to its offset, so a case spells out only the bytes that matter; a
// piece must fit within `size`. An ID3 tag is not a final answer: it yields the offset at which
// sniffing goes on, and the file tests build such tags with Id3Tag.
std::vector<uint8_t> Bytes(std::initializer_list<std::pair<size_t, std::string>> pieces, size_t size = kSniffBytes) {
  std::vector<uint8_t> bytes(size, 0);
  for (const auto& [offset, text] : pieces) std::memcpy(bytes.data() + offset, text.data(), text.size());
  return bytes;
}

// Kind and type are both compared, so an unsupported case also requires that the type stays 0.
struct SniffCase {
  const char* name;
  std::vector<uint8_t> bytes;
  SniffResult::Kind kind;
  uint32_t type;
};

TEST(SniffContent, RulesInOrder) {
  // In the ADTS cases 0xF1 and 0xF9 pass, 0xFB fails because bit 1 is set and 0xF0 because bit 0
  // is clear. The mark counts at offsets 0, 10 and 20 but not at 11, and an MP3 sync at 0 rules
  // out a good ADTS mark at 10.
  const SniffCase cases[] = {
      {"ftyp", Bytes({{4, "ftyp3gp4"}}), SniffResult::kType, kFileMp4},
      {"mdat", Bytes({{4, "mdat"}}), SniffResult::kType, kFileMp4},
      {"ftyp wins over RIFF", Bytes({{0, "RIFFftyp"}, {8, "AVI "}}), SniffResult::kType, kFileMp4},
      {"qcp", Bytes({{0, "RIFF"}, {8, "QLCM"}}), SniffResult::kType, kFileQcp},
      {"amr", Bytes({{0, "#!AMR\n"}}), SniffResult::kType, kFileAmr},
      {"amr-wb", Bytes({{0, "#!AMR-WB\n"}}), SniffResult::kType, kFileAmr},
      {"adts", Bytes({{0, "\xFF\xF1"}}), SniffResult::kType, kFileAac},
      {"adts no crc bit", Bytes({{0, "\xFF\xF9"}}), SniffResult::kType, kFileAac},
      {"mp3 sync (bit 1 set)", Bytes({{0, "\xFF\xFB"}, {10, "\xFF\xF1"}}), SniffResult::kUnsupported, 0},
      {"sync bit 0 clear", Bytes({{0, "\xFF\xF0"}}), SniffResult::kUnsupported, 0},
      {"adts at 10", Bytes({{10, "\xFF\xF1"}}), SniffResult::kType, kFileAac},
      {"adts at 20", Bytes({{20, "\xFF\xF1"}}), SniffResult::kType, kFileAac},
      {"adts at 11 only", Bytes({{11, "\xFF\xF1"}}), SniffResult::kUnsupported, 0},
      {"avi", Bytes({{0, "RIFF"}, {8, "AVI "}}), SniffResult::kType, kFileAvi},
      {"midi", Bytes({{0, "MThd"}}), SniffResult::kType, kFileMidi},
      {"riff midi", Bytes({{0, "RIFF"}, {8, "RMID"}, {20, "MThd"}}), SniffResult::kType, kFileMidi},
      {"rmf", Bytes({{0, ".RMF"}}), SniffResult::kType, kFileRealMedia},
      {"ra", Bytes({{0, ".ra\xFD"}}), SniffResult::kType, kFileRealMedia},
      {"ra without FD", Bytes({{0, ".ra\xFC"}}), SniffResult::kUnsupported, 0},
      {"riff wave", Bytes({{0, "RIFF"}, {8, "WAVE"}}), SniffResult::kUnsupported, 0},
      {"short ftyp", Bytes({{4, "ftyp"}}, 8), SniffResult::kType, kFileMp4},
      {"three bytes", Bytes({{0, "#!A"}}, 3), SniffResult::kUnsupported, 0},
  };
  for (const SniffCase& c : cases) {
    SCOPED_TRACE(c.name);
    SniffResult result = SniffContent(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.type, c.type);
  }
}

TEST(SniffContent, Id3SizeIsSyncsafe) {
  std::vector<uint8_t> bytes = Bytes({{0, "ID3\x04"}});
  // Each byte carries 7 bits, so these four give 2097152 + 32768 + 384 + 127 = 2130431.
  const uint8_t size[] = {0x01, 0x02, 0x03, 0x7F};
  std::memcpy(bytes.data() + 6, size, 4);
  SniffResult result = SniffContent(bytes.data(), bytes.size());
  EXPECT_EQ(result.kind, SniffResult::kId3);
  // The offset is the stored size alone, without the 10 bytes of the tag header.
  EXPECT_EQ(result.next_offset, (1u << 21) | (2u << 14) | (3u << 7) | 0x7Fu);
}

class SniffFileTest : public ::testing::Test {
 protected:
  // `type` starts at 0, so a refused file that sets no type returns 0. Each call writes clip.bin
  // again, which lets one test sniff several contents.
  uint32_t Sniff(const std::vector<uint8_t>& bytes, HRESULT expected) {
    std::u16string name = testing::WriteDeviceFile(device_, "clip.bin", bytes);
    uint32_t type = 0;
    EXPECT_EQ(SniffFile(name.c_str(), &type), expected);
    return type;
  }
  // Splits the size into four 7-bit groups, highest first: 300 becomes 0, 0, 2, 44. The result is
  // the 10 header bytes and `size` zero bytes, so the next content starts at 10 + size.
  std::vector<uint8_t> Id3Tag(uint32_t size) {
    std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, static_cast<uint8_t>((size >> 21) & 0x7F),
                                static_cast<uint8_t>((size >> 14) & 0x7F), static_cast<uint8_t>((size >> 7) & 0x7F),
                                static_cast<uint8_t>(size & 0x7F)};
    tag.resize(10 + size, 0);
    return tag;
  }
  platform::testing::TestDevice device_;
};

TEST_F(SniffFileTest, Id3FollowedByAdtsIsAac) {
  std::vector<uint8_t> file = Id3Tag(300);
  const uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
  // The sync bytes land at 310. Sniffing goes on at the stored size, 300, and so meets them 10
  // bytes in, one of the offsets at which ADTS is accepted.
  file.insert(file.end(), adts, adts + sizeof(adts));
  file.resize(file.size() + 200, 0);
  EXPECT_EQ(Sniff(file, S_OK), kFileAac);
}

TEST_F(SniffFileTest, Id3FollowedByMp3IsRefused) {
  std::vector<uint8_t> file = Id3Tag(300);
  const uint8_t mp3[] = {0xFF, 0xFB, 0x90, 0x64};
  // 0xFB has bit 1 set, so it is not ADTS, and the zeros behind it hold no other mark.
  file.insert(file.end(), mp3, mp3 + sizeof(mp3));
  file.resize(file.size() + 400, 0);
  platform::DebugCapture log;
  Sniff(file, VFW_E_UNSUPPORTED_STREAM);
  EXPECT_TRUE(log.Contains("File format not support!"));
}

TEST_F(SniffFileTest, Id3OfSizeZeroIsRefusedNotLoopedOn) {
  // A stored size of 0 leads back to offset 0 and the same tag, which would repeat for ever
  // without a check.
  std::vector<uint8_t> file = Id3Tag(0);
  file.resize(200, 0);
  Sniff(file, VFW_E_UNSUPPORTED_STREAM);
}

TEST_F(SniffFileTest, Id3PastTheEndIsUnreadable) {
  std::vector<uint8_t> file = Id3Tag(100);
  // The header still promises 100 bytes but the file ends at 50, so going on means reading past
  // the end. That counts as not found, not as unsupported.
  file.resize(50);
  Sniff(file, kErrNotFound);
}

TEST_F(SniffFileTest, SmallMp4AndEmptyFile) {
  std::vector<uint8_t> mp4(64, 0);
  std::memcpy(mp4.data() + 4, "ftyp", 4);
  EXPECT_EQ(Sniff(mp4, S_OK), kFileMp4);
  // An empty file gets the same code as a missing one.
  Sniff({}, kErrNotFound);
}

TEST_F(SniffFileTest, AmrWideBand) {
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n', 0x44};
  EXPECT_EQ(Sniff(file, S_OK), kFileAmr);
}

TEST_F(SniffFileTest, FactoryRefusals) {
  std::unique_ptr<CZYLAVRdr> reader;
  platform::DebugCapture log;
  EXPECT_EQ(CreateAVReader(nullptr, &reader), kErrNotFound);
  EXPECT_EQ(CreateAVReader(u"", &reader), kErrNotFound);
  EXPECT_TRUE(log.Contains("Invalid Input file name!"));
  std::u16string name = testing::WriteDeviceFile(device_, "a.amr", testing::EncodeAmrNb(3));
  // A missing output pointer has its own code; a bad or unknown name gives kErrNotFound.
  EXPECT_EQ(CreateAVReader(name.c_str(), nullptr), kErrOpenFailed);
  EXPECT_EQ(CreateAVReader(u"\\missing.amr", &reader), kErrNotFound);
  EXPECT_TRUE(log.Contains("Cannot open \\missing.amr"));
  ASSERT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
  ASSERT_NE(reader, nullptr);
  // `reader` already owns an object here. The factory refuses an occupied output instead of
  // replacing it, so callers must pass an empty pointer.
  EXPECT_EQ(CreateAVReader(name.c_str(), &reader), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("Invalid ppAVReader pointer!"));
}

}  // namespace
}  // namespace clipsource
