// Icon bitmaps: the header, rows bottom-up with their padding, mono and colour points, and
// python3-pil reading the files; SIM data that do not hold the image give no bitmap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/icon.h"

namespace stk {
namespace {

using platform::testing::BytesOfHex;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// What PIL reads: "mode width height" and then each pixel's "r,g,b" row by row, top first.
std::string ReadWithPil(const std::vector<uint8_t>& file) {
  char folder[] = "/tmp/stk-icon-XXXXXX";
  if (!mkdtemp(folder)) return {};
  std::filesystem::path path = std::filesystem::path(folder) / "icon.bmp";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  std::string out = platform::testing::RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "print(im.mode, im.size[0], im.size[1], im.info.get('compression', 0)); "
      "print(' '.join(','.join(map(str, im.getpixel((x, y)))) for y in range(im.size[1]) for x in range(im.size[0])))\" " +
      path.string() + " 2>&1");
  std::filesystem::remove_all(folder);
  return out;
}

TEST(StkIcon, MonochromeFiveByThree) {
  // Rows 10101, 01010, 11111 packed without padding: 1010 1010, 1011 111 and one spare bit.
  auto body = BytesOfHex("0503AABE");
  auto file = MonochromeBitmap(body);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 102u);
  EXPECT_EQ((*file)[0], 'B');
  EXPECT_EQ(U32(*file, 2), 102u);
  EXPECT_EQ(U32(*file, 10), 54u);
  EXPECT_EQ(U32(*file, 18), 5u);
  EXPECT_EQ(U32(*file, 22), 3u);
  EXPECT_EQ((*file)[28], 24);
  EXPECT_EQ(U32(*file, 34), 48u);
  // The image's last row (all white) is the file's first; each row's 16th byte is padding.
  EXPECT_EQ((*file)[54], 0xFF);
  EXPECT_EQ((*file)[54 + 15], 0x00);
  EXPECT_EQ(ReadWithPil(*file),
            "RGB 5 3 0\n"
            "255,255,255 0,0,0 255,255,255 0,0,0 255,255,255 "
            "0,0,0 255,255,255 0,0,0 255,255,255 0,0,0 "
            "255,255,255 255,255,255 255,255,255 255,255,255 255,255,255\n");
}

TEST(StkIcon, ColourPointsSpanBytesAndPickTheTable) {
  // 3 x 2, 3 bits a point, 3 table entries at offset 9: points 0 1 2 3 4 0 ->
  // 000 001 010 011 100 000 = 0000 0101 0011 1000 00(00)
  std::vector<uint8_t> body = BytesOfHex("03020303" "0009" "053800" "FF0000" "00FF00" "0000FF");
  auto file = ColourBitmap(body);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 54u + 12u * 2u);
  EXPECT_EQ(ReadWithPil(*file),
            "RGB 3 2 0\n"
            "255,0,0 0,255,0 0,0,255 255,255,255 255,255,255 255,0,0\n");
}

TEST(StkIcon, DataThatDoNotHoldTheImageGiveNoBitmap) {
  struct Row {
    const char* name;
    const char* hex;
    bool colour;
  } rows[] = {
      {"empty", "", false},
      {"raster short by one byte", "0503AA", false},
      {"255 x 255 from a few bytes", "FFFF00112233", false},
      {"zero width", "0003AABB", false},
      {"zero height", "0500AABB", false},
      {"colour table past the data", "0101010400060000000000", true},
      {"0 bits a point", "01010001000600FFFFFF", true},
      {"9 bits a point", "01010901000800FFFFFF", true},
      {"colour raster short", "08080101000700FFFFFF", true},
      {"colour header short", "0101010100", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto body = BytesOfHex(r.hex);
    EXPECT_FALSE(r.colour ? ColourBitmap(body) : MonochromeBitmap(body));
  }
  // A point at or past the table's entries is white.
  auto white = ColourBitmap(BytesOfHex("01010801" "0007" "05" "102030"));
  ASSERT_TRUE(white);
  EXPECT_EQ((*white)[54], 0xFF);
}

TEST(StkIcon, ImageRecordsAndInstanceSizes) {
  auto d = ParseImageRecord(BytesOfHex("010503114F0100000010"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 5);
  EXPECT_EQ(d->coding, kImageBasic);
  EXPECT_EQ(d->file, 0x4F01);
  EXPECT_EQ(d->length, 0x10);
  EXPECT_FALSE(ParseImageRecord(BytesOfHex("000503114F0100000010")));
  EXPECT_FALSE(ParseImageRecord(BytesOfHex("300503114F0100000010")));
  EXPECT_FALSE(ParseImageRecord(BytesOfHex("010503114F0100000000")));
  EXPECT_FALSE(ParseImageRecord(BytesOfHex("010503114F01000000")));
  EXPECT_EQ(ColourInstanceSize(BytesOfHex("080802040020"), 16), 0x20u + 12u);
  EXPECT_EQ(ColourInstanceSize(BytesOfHex("080802040020"), 100), 100u);
  EXPECT_FALSE(ColourInstanceSize(BytesOfHex("0808020400"), 16));
  EXPECT_EQ(IconFilePath(12), u"\\Windows\\STK\\STK_EFImg12.bmp");
}

}  // namespace
}  // namespace stk
