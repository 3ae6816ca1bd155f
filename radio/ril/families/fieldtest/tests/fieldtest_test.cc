// The field-test records: every layout byte for byte from a full line (the expectations are
// written column by column, independently of the parser's table), then the line rules: optional
// tails, empty fields, missing commas, long texts, quotes, blanks and wrapping numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/ril/families/fieldtest/fieldtest.h"

namespace ril::fieldtest {
namespace {

// Spelled out again because the parser's constant is private to its source file.
constexpr uint32_t kEFail = 0x80004005;

// Values placed in an expected record: u32 words or 16-byte texts, element after element.
struct Put {
  // Counted from the start of the record, mask included, so the first field sits at 4.
  uint16_t offset;
  std::vector<uint32_t> words;
  std::vector<std::string> texts;
};
// The words go 4 bytes apart: W(76, {2, 3}) stands for 2 at 76 and 3 at 80.
Put W(uint16_t offset, std::vector<uint32_t> words) { return {offset, std::move(words), {}}; }
// The texts go 16 bytes apart, so one call can cover neighbouring fields as well as the cells of a
// column.
Put T(uint16_t offset, std::vector<std::string> texts) { return {offset, {}, std::move(texts)}; }

// Builds the record from literal offsets alone, without a look at the Field tables, so a wrong
// offset in a table shows up as a difference. Bytes that no Put covers stay zero, which also
// checks that the parser leaves gaps and reserved space untouched.
std::string Expected(uint16_t size, uint32_t mask, const std::vector<Put>& puts) {
  std::string r(size, '\0');
  std::memcpy(r.data(), &mask, 4);
  for (const Put& p : puts) {
    for (size_t i = 0; i < p.words.size(); ++i) std::memcpy(r.data() + p.offset + 4 * i, &p.words[i], 4);
    for (size_t i = 0; i < p.texts.size(); ++i) {
      // Stops at 15 bytes like the parser, leaving the terminator in place.
      std::memcpy(r.data() + p.offset + 16 * i, p.texts[i].data(), std::min<size_t>(p.texts[i].size(), 15));
    }
  }
  return r;
}

// An unknown code is reported as a test failure and answered with E_FAIL instead of following the
// null pointer; `blob` is then left as it was.
uint32_t Parse(uint32_t code, const std::string& answer, std::string& blob) {
  const Record* record = FindRecord(code);
  EXPECT_NE(record, nullptr) << code;
  return record ? ParseRecord(*record, answer, blob) : kEFail;
}

// Copies the bytes because a word inside a string need not be aligned. The caller makes sure that
// four bytes exist at the offset.
uint32_t WordAt(const std::string& blob, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, blob.data() + offset, 4);
  return v;
}

// Reads up to the first zero byte, so a text that lost its terminator would show up with the next
// field's characters attached.
std::string TextAt(const std::string& blob, size_t offset) { return std::string(blob.c_str() + offset); }

// One full answer: `line` is what follows "$NAME: ", without a line break, and `mask` and `puts`
// describe the record it must give.
struct Layout {
  uint32_t code;
  const char* name;
  uint16_t size;
  std::string line;
  uint32_t mask;
  std::vector<Put> puts;
};

// One text, then six cells of four numbers. The second cell, "101,3,256,900", goes to 24, 48, 72
// and 96, one word into each column. The columns share a bit among their cells, which leaves five
// bits for 25 values.
const std::string kDch = "-60,100,3,256,1000,101,3,256,900,102,3,256,800,103,3,256,700,104,3,256,600,105,3,256,500";
const std::vector<Put> kDchPuts = {T(4, {"-60"}), W(20, {100, 101, 102, 103, 104, 105}), W(44, {3, 3, 3, 3, 3, 3}),
                                   W(68, {256, 256, 256, 256, 256, 256}), W(92, {1000, 900, 800, 700, 600, 500})};
// Ten single numbers with a bit each, then five pairs: "336,2" puts 336 at 44 and 2 at 64. With
// one bit for each half of the pairs the mask is 0xFFF.
const std::string kDlTf = "1,2,3,2,2,3,1,150,4,0,336,2,148,1,96,4,0,0,0,0";
const std::vector<Put> kDlTfPuts = {W(4, {1, 2, 3, 2, 2, 3, 1, 150, 4, 0}), W(44, {336, 148, 96, 0, 0}),
                                    W(64, {2, 1, 4, 0, 0})};

// Kept in code order, since the first test compares entry i with row i of the table. The masks
// follow from the bit steps: 0x7FFFC3 for code 136 is bits 0, 1 and 6 plus 7-22 for four cells of
// four columns, with 2-5 unused; 0x781FFF for code 138 is bits 0-12 and 19-22, as its cells share
// bits. The closing ",0" of the $GSM line is no field: it supplies the comma without which the
// last text would stay unread.
std::vector<Layout> Layouts() {
  return {
      {132, "$GSM", 220,
       "62,\"1A2B\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105,1,\"00101\",\"7F3A21C0\",30,1,4,-75,0", 0x1FFFF,
       {W(4, {62}), T(8, {"1A2B", "0F", "001/01", "-85", "-90", "-93", "-97", "-101", "-105"}), W(152, {1}),
        T(156, {"00101", "7F3A21C0"}), W(188, {30, 1, 4}), T(200, {"-75"})}},
      {133, "$GPRS", 84, "1,0,0,0,3240,1,1,5,0,0,10,1,20,4,-80,2,3", 0x1FFFF,
       {W(4, {1, 0, 0, 0, 3240, 1, 1, 5, 0, 0, 10, 1, 20, 4}), T(60, {"-80"}), W(76, {2, 3})}},
      {134, "$AMR", 32, "0,7,5,3,1,12,2", 0x7F, {W(4, {0, 7, 5, 3, 1, 12, 2})}},
      {135, "$2G_RESEL_PARA", 24, "7,7,3,5,2", 0x1F, {W(4, {7, 7, 3, 5, 2})}},
      {136, "$2G_RESEL_STATUS", 188, "62,-75,2,100,10700,-85,-7,101,10700,-90,-9,102,10712,-95,-11,103,10712,-99,-13",
       0x7FFFC3,
       {W(4, {62}), T(8, {"-75"}), W(24, {2}), W(28, {100, 101, 102, 103}), W(44, {10700, 10700, 10712, 10712}),
        T(60, {"-85", "-90", "-95", "-99"}), T(124, {"-7", "-9", "-11", "-13"})}},
      {137, "$3G_RESEL_PARA", 220, "0,10,8,6,-18,-115,4,2,1,0,3,0,5,0,-18,-115,-16,-113,-14,-111,2", 0x1FFFFF,
       {W(4, {0}), T(8, {"10", "8", "6", "-18", "-115"}), W(88, {4, 2, 1, 0, 3, 0, 5, 0}),
        T(120, {"-18", "-115", "-16", "-113", "-14", "-111"}), W(216, {2})}},
      {138, "$3G_RESEL_STATUS", 408,
       "100,10700,-60,3,256,1000,4,100,10700,-85,-82,-7,-5,101,10700,-90,-88,-9,-8,102,10712,-95,-93,-11,-10,"
       "103,10712,-99,-97,-13,-12,2,62,-75,-73,70,-80,-79",
       0x781FFF,
       {W(4, {100, 10700}), T(12, {"-60"}), W(28, {3, 256, 1000, 4}), W(44, {100, 101, 102, 103}),
        W(60, {10700, 10700, 10712, 10712}), T(76, {"-85", "-90", "-95", "-99"}), T(140, {"-82", "-88", "-93", "-97"}),
        T(204, {"-7", "-9", "-11", "-13"}), T(268, {"-5", "-8", "-10", "-12"}), W(332, {2, 62, 70}),
        T(344, {"-75", "-80"}), T(376, {"-73", "-79"})}},
      {139, "$WCDMA", 92, "3,6,10700,-60,3,256,1000,2,100,101,0,4A,FFFF", 0x1FFF,
       {W(4, {3, 6, 10700}), T(16, {"-60"}), W(32, {3, 256, 1000, 2, 100, 101, 0}), T(60, {"4A", "FFFF"})}},
      {140, "$L3_RRC_SIGNAL", 84, "0,37,2,38,1,39,3,17,1,19,3,31,1,32,4,47,6,20,5,48", 0x3,
       {W(4, {0, 2, 1, 3, 1, 3, 1, 4, 6, 5}), W(44, {37, 38, 39, 17, 19, 31, 32, 47, 20, 48})}},
      {141, "$PRACH_RACH_INFO", 48, "-20,3,1,5,1234", 0x1F, {T(4, {"-20"}), W(20, {3, 1, 5}), T(32, {"1234"})}},
      {142, "$3G_DCH_STATUS_A", 116, kDch, 0x1F, kDchPuts},
      {143, "$3G_DCH_STATUS_M", 116, kDch, 0x1F, kDchPuts},
      {144, "$3G_DCH_STATUS_D", 116, kDch, 0x1F, kDchPuts},
      {145, "$3G_NEIGHBOR_ST", 92, "10700,0,100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119",
       0x7,
       {W(4, {10700, 0, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
              119})}},
      {146, "$3G_NEIGHBOR_ST_2", 92, "10712,1,200,201,202,203,204,205,206,207,208,209,210,211,212,213,214,215,216,217,218,219",
       0x7,
       {W(4, {10712, 1, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218,
              219})}},
      {147, "$3G_BLER_STATUS", 108, "3,100,1,50,0,2,60,1,3,70,2,4,0,0,5,0,0,6,0,0,7,0,0,8,0,0", 0x1F,
       {W(4, {3, 100, 1, 2, 3, 4, 5, 6, 7, 8}), W(44, {50, 60, 70, 0, 0, 0, 0, 0}), W(76, {0, 1, 2, 0, 0, 0, 0, 0})}},
      {148, "$3G_DL_TF_STATUS", 84, kDlTf, 0xFFF, kDlTfPuts},
      {149, "$3G_DL_TF_STATUS_2", 84, kDlTf, 0xFFF, kDlTfPuts},
      {150, "$3G_DL_TF_STATUS_3", 84, kDlTf, 0xFFF, kDlTfPuts},
      {151, "$3G_UL_TF_STATUS", 80, "2,1,0,2,3,1,150,2,0,3,3,2,160,3,1,0,0,0,0", 0x7F,
       {W(4, {2, 1, 2, 3}), W(20, {0, 0, 1}), W(32, {2, 3, 0}), W(44, {3, 3, 0}), W(56, {1, 2, 0}),
        W(68, {150, 160, 0})}},
      {152, "$3G_DL_RLC_AM_ST", 56, "2,16,3,1200,17,5,5400,0,0,0,0,0,0", 0xF,
       {W(4, {2, 16, 17, 0, 0}), W(24, {3, 5, 0, 0}), W(40, {1200, 5400, 0, 0})}},
      {153, "$3G_UL_RLC_AM_ST", 56, "2,16,3,800,17,5,2600,18,3,1,19,3,2", 0xF,
       {W(4, {2, 16, 17, 18, 19}), W(24, {3, 5, 3, 3}), W(40, {800, 2600, 1, 2})}},
      {154, "$HSDPA_CQI_STATUS", 44, "22,21,23,20,22,24,19,22,21,23", 0x1,
       {W(4, {22, 21, 23, 20, 22, 24, 19, 22, 21, 23})}},
      {155, "$3G_AGC_STATUS", 324, "-20,-60,-19,-61,-21,-59,-20,-62,-18,-60,-20,-63,-22,-58,-19,-60,-20,-61,-21,-60", 0x3,
       {T(4, {"-20", "-19", "-21", "-20", "-18", "-20", "-22", "-19", "-20", "-21"}),
        T(164, {"-60", "-61", "-59", "-62", "-60", "-63", "-58", "-60", "-61", "-60"})}},
      {156, "$3G_RESEL_EVENT", 124, "0,100,101,1,100,101,2,10700,10712,3,10700,10712,4,62,0,5,62,0,0,101,102,1,101,102,0,0,0,1,0,0",
       0x7,
       {W(4, {0, 1, 2, 3, 4, 5, 0, 1, 0, 1}), W(44, {100, 100, 10700, 10700, 62, 62, 101, 101, 0, 0}),
        W(84, {101, 101, 10712, 10712, 0, 0, 102, 102, 0, 0})}},
      {157, "$3G_DL_TF_COMB_ST", 48, "1,2,5,0-1-0,1-1-2", 0x1F, {W(4, {1, 2, 5}), T(16, {"0-1-0", "1-1-2"})}},
      {158, "$3G_DL_TF_COMB_ST_2", 52, "2-1-0,3-2-0,4-0-1", 0x7, {T(4, {"2-1-0", "3-2-0", "4-0-1"})}},
      {159, "$3G_DL_TF_COMB_ST_3", 52, "0-0-0,1-0-0,2-0-0", 0x7, {T(4, {"0-0-0", "1-0-0", "2-0-0"})}},
  };
}

TEST(FieldTestRecords, TheTwentyEightQueries) {
  // Fatal on a mismatch, because the loop indexes the table by the position in the layouts.
  ASSERT_EQ(Records().size(), 28u);
  std::vector<Layout> layouts = Layouts();
  for (size_t i = 0; i < layouts.size(); ++i) {
    const Record& r = Records()[i];
    EXPECT_EQ(r.code, layouts[i].code);
    EXPECT_STREQ(r.name, layouts[i].name);
    EXPECT_EQ(r.size, layouts[i].size) << r.name;
    // Compares addresses, not contents: the lookup must hand out the very row that the span shows.
    EXPECT_EQ(FindRecord(r.code), &r);
    EXPECT_EQ(QueryText(r), "AT" + std::string(layouts[i].name) + "?\r");
  }
  // The codes next to either end of the range, where an index slip would read outside the table.
  EXPECT_EQ(FindRecord(131), nullptr);
  EXPECT_EQ(FindRecord(160), nullptr);
}

TEST(FieldTestRecords, EveryLayoutByteForByte) {
  for (const Layout& l : Layouts()) {
    SCOPED_TRACE(l.name);
    std::string blob;
    // As the driver hands it: the line break in front, the line, the next line break.
    ASSERT_EQ(Parse(l.code, "\r\n" + std::string(l.name) + ": " + l.line + "\r\n", blob), 0u);
    // Compares the whole string, so stray bytes count as well as wrong values.
    EXPECT_EQ(blob, Expected(l.size, l.mask, l.puts));
    // Without the line break in front and without a carriage return at the end, the same.
    std::string bare;
    // Covers both fallbacks: no leading line break to strip, and a line that ends with the text
    // instead of a carriage return.
    ASSERT_EQ(Parse(l.code, std::string(l.name) + ": " + l.line, bare), 0u);
    EXPECT_EQ(bare, blob);
    // Another record's prefix, or the line without its last field (a comma too few), fails.
    EXPECT_EQ(Parse(l.code == 159 ? 158 : l.code + 1, std::string(l.name) + ": " + l.line, blob), kEFail);
    // `blob` still held the good record from the first parse, so this shows that a failure clears
    // old contents.
    EXPECT_TRUE(blob.empty());
  }
}

// A line whose last field is not optional fails without it.
TEST(FieldTestRecords, ALineAFieldShortFails) {
  for (const Layout& l : Layouts()) {
    // These return a record without their last item. For code 132 the cut takes away the comma
    // that the last text needs, so that text stays empty and the parse still succeeds.
    if (l.code == 132 || l.code == 133 || l.code == 134 || l.code == 139) continue;  // optional tails
    SCOPED_TRACE(l.name);
    // Cuts at the last comma, comma included: "7,7,3,5,2" becomes "7,7,3,5", and the fifth number
    // finds no "," before it.
    std::string shorter = l.line.substr(0, l.line.rfind(','));
    std::string blob;
    EXPECT_EQ(Parse(l.code, std::string(l.name) + ": " + shorter + "\r\n", blob), kEFail);
    EXPECT_TRUE(blob.empty());
  }
}

// One answer, given whole with prefix and line breaks, and what must come of it. When `result` is
// not 0, the mask and both lists go unused.
struct LineCase {
  const char* name;
  uint32_t code;
  std::string answer;
  uint32_t result;
  uint32_t mask;
  // Spot checks as pairs of byte offset and value; the mask is compared in full for every record
  // that succeeds.
  std::vector<std::pair<size_t, uint32_t>> words;
  std::vector<std::pair<size_t, std::string>> texts;
};

TEST(FieldTestRecords, LineRules) {
  // The six fields from offset 152 to 196, bits 10-15, shared by the cases that vary what stands
  // before or after them.
  const std::string gsm_tail = ",1,\"00101\",\"7F3A21C0\",30,1,4";
  // The masks show which fields were lost. In "7,,,3,5,2" the second and third numbers are empty,
  // 3 and 5 fill the fourth and fifth, and the 2 is left over as an extra field, hence bits 0, 3
  // and 4, or 0x19. Six empty neighbour texts clear bits 4-9 and give 0x1FC0F. In "7x" the digits
  // are taken and the "x" then stands where a comma must be, so the failure comes from the field
  // after it.
  const LineCase cases[] = {
      {"AMR without its timeslot", 134, "$AMR: 0,7,5,3,1,12\r\n", 0, 0x3F, {{24, 12}, {28, 0}}, {}},
      {"CQI with nine values", 154, "$HSDPA_CQI_STATUS: 22,21,23,20,22,24,19,22,21\r\n", kEFail, 0, {}, {}},
      {"second value empty", 135, "$2G_RESEL_PARA: 7,,3,5,2\r\n", 0, 0x1D, {{4, 7}, {8, 0}, {12, 3}, {20, 2}}, {}},
      {"GSM neighbours empty", 132, "$GSM: 62,\"1A2B\",\"0F\",\"001/01\",,,,,," + gsm_tail + ",-75,0\r\n", 0,
       0x1FC0F, {{152, 1}, {196, 4}}, {{56, ""}, {136, ""}, {156, "00101"}, {200, "-75"}}},
      {"3G reselection with one GSM neighbour", 138,
       "$3G_RESEL_STATUS: 100,10700,-60,3,256,1000,4,100,10700,-85,-82,-7,-5,101,10700,-90,-88,-9,-8,102,10712,-95,"
       "-93,-11,-10,103,10712,-99,-97,-13,-12,1,62,-75,-73\r\n",
       kEFail, 0, {}, {}},
      {"GSM LAC unclosed", 132, "$GSM: 62,\"1A2B,\"0F\",\"001/01\r\n", kEFail, 0, {}, {}},
      {"GSM LAC quote closed only on the next line", 132, "$GSM: 62,\"1A2B\r\n\"", kEFail, 0, {}, {}},
      {"GSM RSSI 1 without a comma after it", 132,
       "$GSM: 62,\"1A2B\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105" + gsm_tail + ",-75\r\n", 0, 0xFFFF, {{196, 4}},
       {{200, ""}}},
      {"GSM RSSI 1 missing with its comma", 132,
       "$GSM: 62,\"1A2B\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105" + gsm_tail + "\r\n", 0, 0xFFFF, {{196, 4}},
       {{200, ""}}},
      {"GSM line ending before the band", 132,
       "$GSM: 62,\"1A2B\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105,1,\"00101\",\"7F3A21C0\",30\r\n", kEFail, 0, {},
       {}},
      {"GPRS without both optional fields", 133, "$GPRS: 1,0,0,0,3240,1,1,5,0,0,10,1,20,4,-80\r\n", 0, 0x7FFF,
       {{76, 0}, {80, 0}}, {{60, "-80"}}},
      {"GPRS with the first optional field", 133, "$GPRS: 1,0,0,0,3240,1,1,5,0,0,10,1,20,4,-80,2\r\n", 0, 0xFFFF,
       {{76, 2}, {80, 0}}, {{60, "-80"}}},
      {"WCDMA without RNC and cell", 139, "$WCDMA: 3,6,10700,-60,3,256,1000,2,100,101,0\r\n", 0, 0x7FF, {{56, 0}},
       {{60, ""}, {76, ""}}},
      {"WCDMA without the cell", 139, "$WCDMA: 3,6,10700,-60,3,256,1000,2,100,101,0,4A\r\n", 0, 0xFFF, {},
       {{60, "4A"}, {76, ""}}},
      {"texts cut to 15 characters", 157, "$3G_DL_TF_COMB_ST: 1,2,5,0123456789ABCDEFGH,0123456789abcdefgh\r\n", 0,
       0x1F, {}, {{16, "0123456789ABCDE"}, {32, "0123456789abcde"}}},
      {"a quoted text longer than 15 characters", 132,
       "$GSM: 62,\"0123456789ABCDEF\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105" + gsm_tail + ",-75,0\r\n", 0,
       0x1FFFD, {{188, 30}}, {{8, "0123456789ABCDE"}, {24, "0F"}}},
      {"a quoted text of 15 characters", 132,
       "$GSM: 62,\"0123456789ABCDE\",\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105" + gsm_tail + ",-75,0\r\n", 0,
       0x1FFFF, {}, {{8, "0123456789ABCDE"}}},
      {"a field without quotes is empty", 132,
       "$GSM: 62,,\"0F\",\"001/01\",-85,-90,-93,-97,-101,-105" + gsm_tail + ",-75,0\r\n", 0, 0x1FFFD, {}, {{8, ""}}},
      {"the last text up to the carriage return", 155,
       "$3G_AGC_STATUS: -20,-60,-19,-61,-21,-59,-20,-62,-18,-60,-20,-63,-22,-58,-19,-60,-20,-61,-21,-60,7\r\nOK\r\n",
       0, 0x3, {}, {{164 + 9 * 16, "-60,7"}}},
      {"extra fields after the last number", 135, "$2G_RESEL_PARA: 7,7,3,5,2,9,9\r\n", 0, 0x1F, {{20, 2}}, {}},
      {"blanks and leading zeros", 135, "$2G_RESEL_PARA:  07 , 8,0009 ,5,\t2\r\n", 0, 0x1F,
       {{4, 7}, {8, 8}, {12, 9}, {16, 5}, {20, 2}}, {}},
      {"numbers wrap past 32 bits", 135, "$2G_RESEL_PARA: 4294967297,4294967295,0,0,0\r\n", 0, 0x1F,
       {{4, 1}, {8, 0xFFFFFFFF}}, {}},
      {"a number with letters", 135, "$2G_RESEL_PARA: 7,7x,3,5,2\r\n", kEFail, 0, {}, {}},
      {"letters instead of a number", 135, "$2G_RESEL_PARA: 7,abc,3,5,2\r\n", kEFail, 0, {}, {}},
      {"a comma too many", 135, "$2G_RESEL_PARA: 7,,,3,5,2\r\n", 0, 0x19, {{16, 3}, {20, 5}}, {}},
      {"fields on the next line", 134, "$AMR: 0,7,5\r\n3,1,12,2\r\n", kEFail, 0, {}, {}},
      {"no blank after the colon", 134, "$AMR:0,7,5,3,1,12,2\r\n", kEFail, 0, {}, {}},
      {"the prefix in lower case", 134, "$amr: 0,7,5,3,1,12,2\r\n", kEFail, 0, {}, {}},
      {"an empty answer", 134, "", kEFail, 0, {}, {}},
      {"only the prefix", 134, "$AMR: ", kEFail, 0, {}, {}},
      {"the prefix after other text", 134, "OK\r\n$AMR: 0,7,5,3,1,12,2\r\n", kEFail, 0, {}, {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string blob;
    // A wrong result ends the whole test, so the cases after it do not run.
    ASSERT_EQ(Parse(c.code, c.answer, blob), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(blob.empty());
      // A failed parse leaves no bytes for the checks below to read.
      continue;
    }
    // Must come before WordAt and TextAt, which read at fixed offsets without a check.
    ASSERT_EQ(blob.size(), FindRecord(c.code)->size);
    EXPECT_EQ(WordAt(blob, 0), c.mask);
    for (auto [offset, value] : c.words) EXPECT_EQ(WordAt(blob, offset), value) << offset;
    for (auto [offset, text] : c.texts) EXPECT_EQ(TextAt(blob, offset), text) << offset;
  }
}

// Whatever the line, a record is its size and every text field keeps its terminator.
TEST(FieldTestRecords, TextsStayTerminated) {
  // Longer than any text field and, read as a number, far past 32 bits, so both kinds of field are
  // overfilled.
  const std::string long_text(40, '7');
  for (const Record& r : Records()) {
    std::string line;
    // 70 values are more than any layout reads; the longest, code 138, takes 38.
    for (int i = 0; i < 70; ++i) line += (i ? "," : "") + long_text;
    std::string blob;
    // $GSM drops out here: its quoted fields find no opening quote, and the next comma check then
    // meets a digit. No other layout has quoted fields.
    if (ParseRecord(r, std::string(r.name) + ": " + line + "\r\n", blob) != 0) continue;
    ASSERT_EQ(blob.size(), r.size) << r.name;
    for (const Field& f : r.fields) {
      // The last of the field's 16 bytes, looked at where the table places the field, which for a
      // group is its first cell.
      if (f.kind == Kind::kText16) EXPECT_EQ(blob[f.offset + 15], '\0') << r.name << " " << f.offset;
    }
  }
}

}  // namespace
}  // namespace ril::fieldtest
