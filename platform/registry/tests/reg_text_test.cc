// The .reg reader alone: what each form turns into, and where a bad file is reported.
#include <gtest/gtest.h>

#include "platform/registry/src/reg_text.h"

namespace platform::registry {
namespace {

using Kind = TextOp::Kind;

// Gives the low byte of each unit first, so U+4E2D becomes 2d 4e. No terminator is added: callers
// that expect one put it in the text.
std::vector<uint8_t> Wide(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// The line is tried alone under a header and an open key. The type and data are compared only for
// kSetValue, so the delete row's 0 and {} are not checked.
struct ValueRow {
  const char* legend;
  const char* line;
  Kind kind;
  std::u16string name;
  DWORD type;
  std::vector<uint8_t> data;
};

TEST(RegText, ValueForms) {
  // The explicit lengths keep the NULs, at which a bare literal would end: u"ZYL5:\0" with 6 is
  // five characters and the terminator, 12 bytes. In the multi-sz row the six bytes 61 00 62 63 00
  // 00 each widen to two, also giving 12. A dword is stored low byte first, so 0000001f becomes 1f
  // 00 00 00.
  const ValueRow rows[] = {
      {"string", R"("Name"="ZYL5:")", Kind::kSetValue, u"Name", 1, Wide(std::u16string(u"ZYL5:\0", 6))},
      {"escapes", R"("p"="a\\b\"c")", Kind::kSetValue, u"p", 1, Wide(std::u16string(u"a\\b\"c\0", 6))},
      {"utf-8 text", "\"n\"=\"\xC3\xA9\"", Kind::kSetValue, u"n", 1, Wide(std::u16string(u"\u00e9\0", 2))},
      {"default value", R"(@="x")", Kind::kSetValue, u"", 1, Wide(std::u16string(u"x\0", 2))},
      {"dword", "\"d\"=dword:0000001f", Kind::kSetValue, u"d", 4, {0x1f, 0, 0, 0}},
      {"short dword", "\"d\"=DWORD:1", Kind::kSetValue, u"d", 4, {1, 0, 0, 0}},
      {"full dword", "\"d\"=dword:ffffffff", Kind::kSetValue, u"d", 4, {0xff, 0xff, 0xff, 0xff}},
      {"binary", "\"b\"=hex:0a,0B, ff", Kind::kSetValue, u"b", 3, {0x0a, 0x0b, 0xff}},
      {"empty binary", "\"b\"=hex:", Kind::kSetValue, u"b", 3, {}},
      {"typed hex", "\"n\"=hex(0):01", Kind::kSetValue, u"n", 0, {1}},
      // REGEDIT4 keeps 8-bit text in hex(7) and hex(2): widened to UTF-16.
      {"multi-sz", "\"m\"=hex(7):61,00,62,63,00,00", Kind::kSetValue, u"m", 7,
       Wide(std::u16string(u"a\0bc\0\0", 6))},
      {"expand-sz", "\"e\"=hex(2):25,41,25,00", Kind::kSetValue, u"e", 2,
       Wide(std::u16string(u"%A%\0", 4))},
      {"delete", "\"gone\"=-", Kind::kDeleteValue, u"gone", 0, {}},
      {"comment after", "\"d\"=dword:2 ; two", Kind::kSetValue, u"d", 4, {2, 0, 0, 0}},
      {"spaces around =", "\"d\" = dword:3", Kind::kSetValue, u"d", 4, {3, 0, 0, 0}},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.legend);
    std::vector<TextOp> ops;
    TextError error;
    const std::string text = std::string("REGEDIT4\n[HKLM\\A]\n") + row.line + "\n";
    ASSERT_TRUE(ParseRegText(text, &ops, &error)) << error.line << ": " << error.message;
    // An ASSERT, because the checks below index ops[1].
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].kind, row.kind);
    EXPECT_EQ(ops[1].name, row.name);
    EXPECT_EQ(ops[1].line, 3u);
    if (row.kind == Kind::kSetValue) {
      EXPECT_EQ(ops[1].type, row.type);
      EXPECT_EQ(ops[1].data, row.data);
    }
  }
}

// Covers a UTF-8 byte order mark, CRLF line ends, a blank line and a comment, none of which yields
// an op. The five ops are open, set, delete, open and set.
TEST(RegText, KeysContinuationAndVersion5) {
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; defaults\r\n"
      "[HKEY_CURRENT_USER\\ControlPanel\\Phone]\r\n"
      "\"List\"=hex(7):61,00,00,\\\r\n"
      "  00,00,00\r\n"
      "[-HKEY_CLASSES_ROOT\\CLSID\\{X}]\r\n"
      "[hkey_local_machine\\Drivers\\BuiltIn\\RIL]\r\n"
      "\"Path\"=\"C:\\\\\"\r\n";
  std::vector<TextOp> ops;
  TextError error;
  ASSERT_TRUE(ParseRegText(text, &ops, &error)) << error.line << ": " << error.message;
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[0].kind, Kind::kOpenKey);
  // Long root names, in either case, come out as the short folded token, and the path is left
  // without the root.
  EXPECT_EQ(ops[0].root, "hkcu");
  EXPECT_EQ(ops[0].path, u"ControlPanel\\Phone");
  // Version 5 keeps hex(7) bytes as the UTF-16 they already are; the continuation joins lines.
  EXPECT_EQ(ops[1].type, 7u);
  // Six bytes stay six: 'a' and two NULs in UTF-16. Under REGEDIT4 the same bytes would be widened
  // to twelve.
  EXPECT_EQ(ops[1].data, (std::vector<uint8_t>{0x61, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ops[1].line, 5u);
  EXPECT_EQ(ops[2].kind, Kind::kDeleteKey);
  EXPECT_EQ(ops[2].root, "hkcr");
  EXPECT_EQ(ops[3].root, "hklm");
  EXPECT_EQ(ops[4].data, Wide(std::u16string(u"C:\\\0", 4)));
  EXPECT_EQ(ops[4].line, 9u);
}

// The whole file is UTF-16 here, low byte first, so it begins with the bytes ff fe. The parser
// takes raw bytes and must work out the encoding itself; the header is still REGEDIT4.
TEST(RegText, Utf16Text) {
  const std::u16string text = u"\uFEFFREGEDIT4\n[HKLM\\A]\n\"v\"=\"\u4e2d\"\n";
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  std::vector<TextOp> ops;
  TextError error;
  ASSERT_TRUE(ParseRegText(bytes, &ops, &error)) << error.message;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[1].data, Wide(std::u16string(u"\u4e2d\0", 2)));
}

// Lines count from 1; 0 is expected for the empty text, which has no line to blame.
struct ErrorRow {
  const char* legend;
  std::string text;
  size_t line;
};

TEST(RegText, ErrorsNameTheirLine) {
  const std::string head = "REGEDIT4\n[HKLM\\A]\n";
  const ErrorRow rows[] = {
      {"no header", "[HKLM\\A]\n", 1},
      {"empty text", "", 0},
      {"unknown root", "REGEDIT4\n\n[HKEY_NOWHERE\\A]\n", 3},
      {"unclosed key", head + "[HKLM\\B\n", 3},
      {"value before key", "REGEDIT4\n\"a\"=\"b\"\n", 2},
      {"value after delete", "REGEDIT4\n[-HKLM\\A]\n\"a\"=\"b\"\n", 3},
      {"delete a root", "REGEDIT4\n[-HKLM]\n", 2},
      {"unclosed string", head + "\"a\"=\"b\n", 3},
      {"unknown escape", head + "\"a\"=\"C:\\Windows\"\n", 3},
      {"no =", head + "\"a\" \"b\"\n", 3},
      {"no data", head + "\"a\"=\n", 3},
      {"dword too long", head + "\"a\"=dword:123456789\n", 3},
      {"dword not hex", head + "\"a\"=dword:xyz\n", 3},
      {"bad hex byte", head + "\"a\"=hex:0g\n", 3},
      {"three-digit byte", head + "\"a\"=hex:012\n", 3},
      {"bad hex type", head + "\"a\"=hex(z):00\n", 3},
      {"unknown form", head + "\"a\"=qword:1\n", 3},
      {"junk after value", head + "\"a\"=\"b\" c\n", 3},
      {"junk line", head + "hello\n", 3},
      {"continued past the end", head + "\"a\"=hex:00,\\\n", 3},
      {"key name too long", "REGEDIT4\n[HKLM\\" + std::string(256, 'k') + "]\n", 2},
      {"value name too long", head + "\"" + std::string(16384, 'v') + "\"=\"\"\n", 3},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.legend);
    std::vector<TextOp> ops;
    TextError error;
    EXPECT_FALSE(ParseRegText(row.text, &ops, &error));
    EXPECT_EQ(error.line, row.line);
    EXPECT_FALSE(error.message.empty());
  }
}

// The other side of the two name limits: 255 and 16383 characters pass, while one more of either
// fails in the table above. JoinPath in the store has the same limit of 255 for a path component.
TEST(RegText, LimitsAreInclusive) {
  const std::string text = "REGEDIT4\n[HKLM\\" + std::string(255, 'k') + "]\n\"" +
                           std::string(16383, 'v') + "\"=dword:1\n";
  std::vector<TextOp> ops;
  TextError error;
  EXPECT_TRUE(ParseRegText(text, &ops, &error)) << error.message;
}

}  // namespace
}  // namespace platform::registry
