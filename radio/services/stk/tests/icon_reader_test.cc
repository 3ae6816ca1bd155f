// The icon cache over code 120's reads: a simulated SIM answers the EF IMG record and the image
// instance piece by piece; files are made once, reused, and refused for bad SIM data. The cache
// lies in a folder of the test's own device (\Windows is the build's, shared by every test).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/icon.h"

namespace stk {
namespace {

using platform::testing::BytesOfHex;

class FakeSim : public CStkImageReader {
 public:
  bool IsRadioPresent() override { return true; }
  std::optional<std::vector<uint8_t>> DevSpecific(const ImageRequest& r, uint32_t) override {
    reads.push_back(r);
    if (r.file == kEfImg) {
      auto it = records.find(r.p1);
      if (it == records.end()) return std::nullopt;
      return it->second;
    }
    auto it = files.find(r.file);
    if (it == files.end()) return std::nullopt;
    size_t offset = r.p1 * 256u;
    if (offset >= it->second.size()) return std::nullopt;
    size_t n = std::min<size_t>(r.length, it->second.size() - offset);
    return std::vector<uint8_t>(it->second.begin() + offset, it->second.begin() + offset + n);
  }
  std::map<uint8_t, std::vector<uint8_t>> records;
  std::map<uint32_t, std::vector<uint8_t>> files;
  std::vector<ImageRequest> reads;
};

class StkIconCache : public ::testing::Test {
 protected:
  static constexpr char16_t kCache[] = u"\\STK";
  std::filesystem::path File(uint32_t n) { return *platform::Device::Current().MapPath(IconFilePath(n, kCache)); }
  platform::testing::TestDevice device_;
};

TEST_F(StkIconCache, MonochromeIconIsReadOnceAndKept) {
  FakeSim sim;
  sim.records[3] = BytesOfHex("010503114F010000" "0004");
  sim.files[0x4F01] = BytesOfHex("0503AABE");
  ASSERT_TRUE(EnsureIconFile(3, sim, kCache));
  EXPECT_EQ(std::filesystem::file_size(File(3)), 102u);
  ASSERT_EQ(sim.reads.size(), 2u);
  EXPECT_EQ(sim.reads[0].p1, 3);
  EXPECT_EQ(sim.reads[0].p2, 4);
  EXPECT_EQ(sim.reads[0].length, 10u);
  EXPECT_EQ(sim.reads[1].file, 0x4F01u);
  EXPECT_EQ(sim.reads[1].length, 4u);
  // The cached file is used as it is.
  ASSERT_TRUE(EnsureIconFile(3, sim, kCache));
  EXPECT_EQ(sim.reads.size(), 2u);
  DeleteIconFiles(kCache);
  EXPECT_FALSE(std::filesystem::exists(File(3)));
}

TEST_F(StkIconCache, ColourIconReadsPastTheInstanceToItsTable) {
  FakeSim sim;
  // Instance length 9 (header and raster); the table at 9 makes 18 bytes to read, in pieces.
  sim.records[1] = BytesOfHex("010302214F020000" "0009");
  std::vector<uint8_t> instance = BytesOfHex("03020303" "0009" "053800" "FF000000FF000000FF");
  sim.files[0x4F02] = instance;
  ASSERT_TRUE(EnsureIconFile(1, sim, kCache));
  EXPECT_EQ(std::filesystem::file_size(File(1)), 54u + 24u);
  ASSERT_EQ(sim.reads.size(), 3u);
  EXPECT_EQ(sim.reads[1].length, 6u);
  EXPECT_EQ(sim.reads[2].length, 18u);
}

TEST_F(StkIconCache, BadSimDataLeaveNoFile) {
  struct Row {
    const char* name;
    const char* record;
    const char* instance;
  } rows[] = {
      {"no instances", "000503114F0100000004", "0503AABE"},
      {"48 instances", "300503114F0100000004", "0503AABE"},
      {"zero length", "010503114F0100000000", "0503AABE"},
      {"unknown coding", "010503124F0100000004", "0503AABE"},
      {"short record", "010503114F01", "0503AABE"},
      {"raster past the data", "010503114F0100000003", "0503AA"},
      {"255 x 255 image", "01FFFF114F0100000004", "FFFF0011"},
      {"colour table past the file", "010101214F0100000007", "01010104000600"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeSim sim;
    sim.records[7] = BytesOfHex(r.record);
    sim.files[0x4F01] = BytesOfHex(r.instance);
    EXPECT_FALSE(EnsureIconFile(7, sim, kCache));
    EXPECT_FALSE(std::filesystem::exists(File(7)));
  }
  FakeSim missing;
  EXPECT_FALSE(EnsureIconFile(9, missing, kCache));
}

TEST_F(StkIconCache, NoRadioNoRead) {
  CStkImageReader reader;
  EXPECT_FALSE(reader.IsRadioPresent());
  EXPECT_FALSE(EnsureIconFile(2, reader, kCache));
  EXPECT_TRUE(std::filesystem::is_directory(*platform::Device::Current().MapPath(kCache)));
}

}  // namespace
}  // namespace stk
