// The binary layouts: each writer's output read back equal, fixed bytes of the layouts the
// platform defines, and every cut or lying block refused.
#include "platform/ui/format/format.h"

#include <gtest/gtest.h>

#include <functional>

namespace platform::ui::format {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the same two-control dialog for either binary form; `extended` just picks which layout
// the writer uses. One control names its class by number and the other by text, so both encodings
// of a ResId pass through the writer and reader.
DialogTemplate SampleDialog(bool extended) {
  DialogTemplate d;
  d.extended = extended;
  // The style bit kDsSetFont says that font data follows the title. The point size and face set
  // below come back from a round trip because of it.
  d.style = 0x80C800C0 | kDsSetFont;
  d.x = 0;
  d.y = 0;
  d.cx = 160;
  d.cy = 100;
  d.title = u"Video Share";
  d.pointSize = 8;
  d.weight = 400;
  d.face = u"Tahoma";
  d.menu = ResId::Number(5920);
  DialogItem check;
  check.style = 0x50010003;
  check.x = 4;
  check.y = 6;
  check.cx = 150;
  check.cy = 12;
  check.id = 5880;
  check.windowClass = ResId::Number(kClassButton);
  check.title = ResId{0, u"Enable auto record"};
  DialogItem list;
  list.style = 0x50210003;
  list.x = 4;
  list.y = 30;
  list.cx = 100;
  list.cy = 60;
  list.id = 5882;
  list.windowClass = ResId{0, u"SysListView32"};
  // Three bytes of creation data: an odd length, so the reader has to keep the exact count and not
  // a rounded one.
  list.extra = {1, 2, 3};
  d.items = {check, list};
  return d;
}

TEST(FormatTest, ContainerRoundTripKeepsNumbersNamesAndData) {
  // The three entries mix numbered and named ids, a nonzero and a zero language, and an empty data
  // block. The 3-byte and 5-byte blocks end off a 4-byte boundary, so the writer must pad between
  // them.
  std::vector<Resource> in = {
      {ResId::Number(kRtString), ResId::Number(7), 0x409, {1, 2, 3}},
      {ResId::Name(u"wave"), ResId::Name(u"ring"), 0, {9, 9, 9, 9, 9}},
      {ResId::Number(kRtRcdata), ResId::Name(u"ring"), 0, {}},
  };
  const Bytes bytes = WriteContainer(in);
  // The views point into `bytes` and own no data, so `bytes` has to outlive `out`.
  std::vector<ResourceView> out;
  std::string error;
  ASSERT_TRUE(ReadContainer(bytes, &out, &error)) << error;
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].type, in[i].type);
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].language, in[i].language);
    EXPECT_EQ(Bytes(out[i].data.begin(), out[i].data.end()), in[i].data);
    // Alignment is measured from the start of the container, not from the address in memory. The
    // entry with empty data must meet it too.
    EXPECT_EQ((out[i].data.data() - bytes.data()) % 4, 0);
  }
  // The type was given as "wave" and comes back in upper case, yet it compares equal to the input
  // above: case does not tell named ids apart.
  EXPECT_EQ(out[1].type.name, u"WAVE");
}

TEST(FormatTest, ContainerRefusesEveryCutAndLie) {
  // One entry keeps the offsets fixed for the table below: a 16-byte header, then the entry with
  // its type at 16, name at 20, data offset at 28 and data size at 32.
  const Bytes good = WriteContainer({{ResId::Number(2), ResId::Name(u"A"), 0, {1, 2, 3, 4}}});
  std::vector<ResourceView> out;
  std::string error;
  // Starts at zero, so an empty input must also be refused with a message.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ReadContainer(std::span(good).first(n), &out, &error));
    EXPECT_FALSE(error.empty());
  }
  // One byte to overwrite in a valid container: `at` is its offset from the start, and `legend`
  // names the case when it fails.
  struct Lie {
    const char* legend;
    std::size_t at;
    std::uint8_t value;
  };
  const Lie lies[] = {
      {"magic", 0, 'X'},
      {"entry count beyond the table", 4, 50},
      {"total size beyond the bytes", 12, 0xFF},
      {"type 0", 16, 0},
      {"name offset outside the name area", 20 + 1, 0x40},
      {"data offset off its boundary", 16 + 12, 0x2A},
      {"data size beyond the end", 16 + 16, 0x40},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.legend);
    // Each case starts from a fresh copy, so a refusal comes from that one byte and not from an
    // earlier case. For example, 0x2A puts the data offset at 42, which is not a multiple of 4.
    Bytes bad = good;
    bad[lie.at] = lie.value;
    EXPECT_FALSE(ReadContainer(bad, &out, &error));
  }
}

// A block holds 16 strings, each a 16-bit length followed by its characters without a terminator.
// Unused slots still take their 2-byte length, so a lookup must walk over the earlier strings to
// reach a slot.
TEST(FormatTest, StringBlockLayoutAndLookup) {
  std::array<std::u16string, 16> strings;
  strings[1] = u"Video Share";
  strings[15] = u"x";
  const Bytes block = WriteStringBlock(strings);
  // 16 lengths plus 11 + 1 characters.
  ASSERT_EQ(block.size(), 2u * 16 + 2u * 12);
  EXPECT_EQ(block[2], 11);
  StringSlot slot;
  std::string error;
  ASSERT_TRUE(FindInStringBlock(block, 1, &slot, &error));
  // The offset counts bytes and the length counts characters. Slot 0 is empty and takes bytes 0
  // and 1, slot 1 has its length at byte 2, so its text starts at byte 4.
  EXPECT_EQ(slot.offset, 4u);
  EXPECT_EQ(slot.length, 11u);
  // An empty slot is found with length 0; false is kept for a bad index or a damaged block.
  ASSERT_TRUE(FindInStringBlock(block, 0, &slot, &error));
  EXPECT_EQ(slot.length, 0u);
  ASSERT_TRUE(FindInStringBlock(block, 15, &slot, &error));
  EXPECT_EQ(slot.length, 1u);
  EXPECT_FALSE(FindInStringBlock(block, 16, &slot, &error));
  // A length that runs past the end.
  EXPECT_FALSE(FindInStringBlock(std::span(block).first(block.size() - 1), 15, &slot, &error));
  // Block numbers start at 1: 5913 / 16 is 369, plus 1 gives 370. The string sits in slot 5913 %
  // 16 = 9 of that block.
  EXPECT_EQ(StringBlockOf(5913), 370);
}

// The writer derives the popup flag from the presence of children and sets the end flag on the
// last item of each level. A popup record carries no id, so its text follows the flags directly;
// 2201 is 0x0899, stored low byte first.
TEST(FormatTest, MenuTemplateRoundTripAndBytes) {
  std::vector<MenuItem> menu = {
      {0, 2201, u"OK", {}},
      {kMfGrayed, 0, u"More", {{kMfChecked, 3, u"A", {}}, {0, 0, u"", {}}}},
  };
  const Bytes bytes = WriteMenuTemplate(menu);
  const Bytes expected = {0, 0, 0, 0,                                  // header
                          0, 0, 0x99, 0x08, 'O', 0, 'K', 0, 0, 0,      // OK, 2201
                          0x91, 0, 'M', 0, 'o', 0, 'r', 0, 'e', 0, 0, 0,  // popup|grayed|end
                          8, 0, 3, 0, 'A', 0, 0, 0,                    // checked A
                          0x80, 0, 0, 0, 0, 0};                        // separator, end
  EXPECT_EQ(bytes, expected);
  std::vector<MenuItem> back;
  std::string error;
  ASSERT_TRUE(ReadMenuTemplate(bytes, &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, 2201);
  // The popup flag stays in what is read back although the input did not set it. The end flag is
  // dropped, since the vector's size already marks the end of the level.
  EXPECT_EQ(back[1].flags, kMfGrayed | kMfPopup);
  ASSERT_EQ(back[1].children.size(), 2u);
  EXPECT_EQ(back[1].children[0].flags, kMfChecked);
  EXPECT_EQ(back[1].children[0].text, u"A");
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    if (n == 4) continue;  // a header alone is an empty menu
    EXPECT_FALSE(ReadMenuTemplate(std::span(bytes).first(n), &back, &error));
  }
}

// Each 6-byte record is a popup that is last on its level (0x90) with the text "p", so every
// record opens one level more. The loop writes kMaxMenuDepth + 2 of them.
TEST(FormatTest, MenuTemplateRefusesDeepNesting) {
  Bytes bytes = {0, 0, 0, 0};
  for (int i = 0; i <= kMaxMenuDepth + 1; ++i) {
    for (std::uint8_t b : Bytes{0x90, 0, 'p', 0, 0, 0}) bytes.push_back(b);
  }
  std::vector<MenuItem> out;
  std::string error;
  EXPECT_FALSE(ReadMenuTemplate(bytes, &out, &error));
  // The text matters here: the innermost popup has no items, so the block could also be refused as
  // cut short. The message shows that the depth limit stopped the reader first.
  EXPECT_EQ(error, "menu nested too deeply");
}

TEST(FormatTest, AcceleratorsRoundTripAndLastFlag) {
  const std::vector<Accelerator> table = {{kFVirtKey | kFControl, 'A', 100}, {0, 'q', 101}};
  const Bytes bytes = WriteAccelerators(table);
  ASSERT_EQ(bytes.size(), 16u);
  // Entries are 8 bytes, so byte 8 holds the flags of the second one. Its own flags are 0, which
  // leaves just the last-entry mark added by the writer; the reader takes it off again, as the
  // comparison with `table` shows.
  EXPECT_EQ(bytes[8], kAccelLast);
  std::vector<Accelerator> back;
  std::string error;
  ASSERT_TRUE(ReadAccelerators(bytes, &back, &error));
  EXPECT_EQ(back, table);
  // Eight bytes are one whole entry but without the last-entry mark, so the table counts as
  // unfinished. Fifteen bytes cut the second entry itself.
  EXPECT_FALSE(ReadAccelerators(std::span(bytes).first(8), &back, &error));
  EXPECT_FALSE(ReadAccelerators(std::span(bytes).first(15), &back, &error));
}

TEST(FormatTest, DialogTemplatesRoundTripBothForms) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    const DialogTemplate in = SampleDialog(extended);
    const Bytes bytes = WriteDialogTemplate(in);
    DialogTemplate out;
    std::string error;
    ASSERT_TRUE(ReadDialogTemplate(bytes, &out, &error)) << error;
    EXPECT_EQ(out.extended, extended);
    EXPECT_EQ(out.style, in.style);
    EXPECT_EQ(out.cx, 160);
    EXPECT_EQ(out.cy, 100);
    EXPECT_EQ(out.title, in.title);
    EXPECT_EQ(out.menu, in.menu);
    EXPECT_EQ(out.face, u"Tahoma");
    EXPECT_EQ(out.pointSize, 8);
    // The plain form has no field for the weight, so 400 is lost there and reads as 0.
    EXPECT_EQ(out.weight, extended ? 400 : 0);
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0].id, 5880u);
    EXPECT_EQ(out.items[0].windowClass, ResId::Number(kClassButton));
    EXPECT_EQ(out.items[0].title.name, u"Enable auto record");
    EXPECT_EQ(out.items[1].windowClass.name, u"SysListView32");
    EXPECT_EQ(out.items[1].extra, (Bytes{1, 2, 3}));
    EXPECT_EQ(out.items[1].y, 30);
    // Every prefix that cuts a field is refused.
    for (std::size_t n = 0; n + 4 <= bytes.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_FALSE(ReadDialogTemplate(std::span(bytes).first(n), &out, &error));
    }
  }
}

TEST(FormatTest, DialogTemplateFixedHeaderBytes) {
  DialogTemplate d;
  // This style lacks kDsSetFont, so no font data is written and the template ends with the title:
  // 10 + 8 + 8 = 26 bytes.
  d.style = 0x10000000;
  d.cx = 10;
  d.cy = 20;
  d.title = u"T";
  const Bytes bytes = WriteDialogTemplate(d);
  const Bytes expected = {0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0,  // style, ex style, 0 items
                          0, 0, 0, 0, 10, 0, 20, 0,         // x y cx cy
                          0, 0, 0, 0, 'T', 0, 0, 0};        // no menu, no class, "T"
  EXPECT_EQ(bytes, expected);
}

TEST(FormatTest, DialogTemplateRefusesItemCountBeyondItsBytes) {
  DialogTemplate d = SampleDialog(false);
  Bytes bytes = WriteDialogTemplate(d);
  // In the plain form the item count follows two 4-byte style fields, so its low byte is at 8. The
  // extended form is laid out differently, which is why the sample is built with false.
  bytes[8] = 3;  // three items announced, two present
  DialogTemplate out;
  std::string error;
  EXPECT_FALSE(ReadDialogTemplate(bytes, &out, &error));
  // The message counts items from 0, so "item 2 of 3" is the third, missing one.
  EXPECT_NE(error.find("dialog item 2 of 3"), std::string::npos) << error;
}

TEST(FormatTest, IconGroupAndIconFile) {
  const std::vector<IconGroupEntry> entries = {{16, 16, 0, 1, 32, 1128, 1}, {32, 32, 0, 1, 32, 4264, 2}};
  const Bytes group = WriteIconGroup(entries);
  // A 6-byte header and 14 bytes per entry, 34 in all. Entries in a group end in a 2-byte resource
  // id, while those in an icon file end in a 4-byte offset and take 16.
  ASSERT_EQ(group.size(), 6u + 2 * 14);
  std::vector<IconGroupEntry> back;
  std::string error;
  ASSERT_TRUE(ReadIconGroup(group, &back, &error));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].id, 2);
  EXPECT_EQ(back[1].bytes, 4264u);
  EXPECT_FALSE(ReadIconGroup(std::span(group).first(group.size() - 1), &back, &error));

  // A header of 6 bytes and one entry of 16 put the image at offset 22. With its 4 bytes the file
  // is 26 long, so offset 23 would need 27.
  Bytes file = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 22, 0, 0, 0, 'a', 'b', 'c', 'd'};
  std::vector<IconFileImage> images;
  ASSERT_TRUE(ReadIconFile(file, &images, &error)) << error;
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].data[0], 'a');
  file[18] = 23;  // the image would run one byte past the end
  EXPECT_FALSE(ReadIconFile(file, &images, &error));
}

TEST(FormatTest, VersionInfoRoundTrip) {
  VersionInfo in;
  in.fileVersionMs = 0x00020001;
  in.fileVersionLs = 0x00000007;
  in.productVersionMs = 0x00020000;
  in.strings = {{u"040904B0", u"FileDescription", u"Video Share"}, {u"040904B0", u"FileVersion", u"2.1"}};
  // The low word is the language 0x0409 and the high word the code page 0x04B0. The string table
  // key "040904B0" writes the same pair with the language first.
  in.translations = {0x04B00409};
  const Bytes bytes = WriteVersionInfo(in);
  VersionInfo out;
  std::string error;
  ASSERT_TRUE(ReadVersionInfo(bytes, &out, &error)) << error;
  EXPECT_EQ(out.fileVersionMs, in.fileVersionMs);
  EXPECT_EQ(out.fileVersionLs, 7u);
  ASSERT_EQ(out.strings.size(), 2u);
  EXPECT_EQ(out.strings[0].key, u"FileDescription");
  EXPECT_EQ(out.strings[0].value, u"Video Share");
  EXPECT_EQ(out.strings[1].value, u"2.1");
  EXPECT_EQ(out.translations, in.translations);
  // The block opens with its own total length as a 16-bit little-endian value, which must match
  // the bytes written.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, static_cast<int>(bytes.size()));
  // Tries every third prefix length, starting with the empty one.
  for (std::size_t n = 0; n < bytes.size(); n += 3) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ReadVersionInfo(std::span(bytes).first(n), &out, &error));
  }
}

// A 3x2 image with distinct pixels, written bottom-up as 24 bits and read back.
TEST(FormatTest, BmpFileRoundTripKeepsPixelsTopRowFirst) {
  const std::vector<std::uint32_t> pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0};
  const Bytes file = WriteBmpFile(3, 2, pixels);
  Dib dib;
  std::string error;
  ASSERT_TRUE(ReadBmpFile(file, &dib, &error)) << error;
  EXPECT_EQ(dib.width, 3);
  EXPECT_EQ(dib.height, 2);
  EXPECT_EQ(dib.bitCount, 24);
  EXPECT_FALSE(dib.topDown);
  EXPECT_EQ(dib.pixels, pixels);
  Bytes resource;
  ASSERT_TRUE(BmpFileToResource(file, &resource, &error));
  // The resource form is the file without its 14-byte file header. Here rows of 9 bytes are padded
  // to 12, so 14 + 40 + 24 = 78 bytes become 64.
  EXPECT_EQ(resource.size(), file.size() - 14);
}

// Builds a 40-byte BITMAPINFOHEADER; callers append masks, colour table and pixels themselves. A
// negative height means top-down rows, and `used` is the number of colour table entries, where 0
// leaves it to the depth.
Bytes Header(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
             std::uint32_t used) {
  Bytes h;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  // The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF.
  u32(static_cast<std::uint32_t>(height));
  h.push_back(1);
  h.push_back(0);
  h.push_back(static_cast<std::uint8_t>(bits));
  h.push_back(0);
  u32(compression);
  u32(0);
  u32(0);
  u32(0);
  u32(used);
  u32(0);
  return h;
}

TEST(FormatTest, DibDepthsAndRowOrders) {
  std::string error;
  // Shared by the three cases below, so a read must replace the pixels of the one before: the
  // comparisons check the size as well.
  Dib dib;
  {
    SCOPED_TRACE("1 bit, two colours, top-down");
    Bytes b = Header(2, -1, 1, 0, 2);
    for (std::uint8_t v : {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}) b.push_back(v);  // black, white
    // The leftmost pixel is the highest bit: 0x40 is 01000000, giving index 0 and then 1. The
    // three zeros pad the row to 4 bytes.
    for (std::uint8_t v : {0x40, 0, 0, 0}) b.push_back(v);                  // 0 1
    ASSERT_TRUE(ReadDib(b, &dib, &error)) << error;
    EXPECT_TRUE(dib.topDown);
    EXPECT_EQ(dib.pixels, (std::vector<std::uint32_t>{0x000000, 0xFFFFFF}));
  }
  {
    SCOPED_TRACE("16 bits as 5-6-5 bit fields, bottom-up");
    Bytes b = Header(1, 2, 16, 3, 0);
    for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
    }
    // Each 2-byte pixel is padded to a 4-byte row. The first stored row is the bottom one, so the
    // result starts with red. A full 5-bit channel must widen to 0xFF, not stay at 0xF8.
    for (std::uint8_t v : {0x1F, 0x00, 0, 0, 0x00, 0xF8, 0, 0}) b.push_back(v);  // blue row 0, red row 1
    ASSERT_TRUE(ReadDib(b, &dib, &error)) << error;
    EXPECT_EQ(dib.pixels, (std::vector<std::uint32_t>{0xFF0000, 0x0000FF}));
  }
  {
    SCOPED_TRACE("32 bits");
    Bytes b = Header(1, 1, 32, 0, 0);
    // Stored as blue, green, red and a fourth byte, which must not show up in the result.
    for (std::uint8_t v : {0x33, 0x22, 0x11, 0xFF}) b.push_back(v);
    ASSERT_TRUE(ReadDib(b, &dib, &error)) << error;
    EXPECT_EQ(dib.pixels, (std::vector<std::uint32_t>{0x112233}));
  }
}

TEST(FormatTest, DibRefusesHeadersThatLie) {
  struct Row {
    const char* legend;
    Bytes bytes;
  };
  Bytes palette_overrun = Header(1, 1, 8, 0, 2);
  for (int i = 0; i < 8; ++i) palette_overrun.push_back(0);
  for (std::uint8_t v : {5, 0, 0, 0}) palette_overrun.push_back(v);  // index 5 of 2 colours
  const Bytes header_cut = Header(1, 1, 24, 0, 0);
  // The huge height is picked at an overflow edge: a 1-pixel row takes 4 bytes, and 4 x 2^30 is
  // 2^32, which is 0 in 32-bit arithmetic. The size must be computed wider or bounded first.
  const Row rows[] = {
      {"header cut", Bytes(header_cut.begin(), header_cut.begin() + 20)},
      {"no bits", Header(4, 4, 24, 0, 0)},
      {"zero width", Header(0, 1, 24, 0, 0)},
      {"huge height", Header(1, 1 << 30, 24, 0, 0)},
      {"depth 7", Header(1, 1, 7, 0, 0)},
      {"run-length", Header(1, 1, 8, 1, 0)},
      {"colour table larger than the depth", Header(1, 1, 1, 0, 5)},
      {"pixel outside the colour table", palette_overrun},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    Dib dib;
    std::string error;
    EXPECT_FALSE(ReadDib(row.bytes, &dib, &error));
    EXPECT_FALSE(error.empty());
  }
  const Bytes file = WriteBmpFile(2, 2, std::vector<std::uint32_t>(4, 0));
  // Rows are 6 bytes padded to 8, so cutting just the last row's padding is refused as well.
  for (std::size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    Dib dib;
    std::string error;
    EXPECT_FALSE(ReadBmpFile(std::span(file).first(n), &dib, &error));
  }
}

}  // namespace
}  // namespace platform::ui::format
