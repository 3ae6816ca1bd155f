// The ini reader and writer, the language-specific file search and the file modes, over files in
// a test device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "shell/speakdial/ini_file.h"

namespace {

using speakdial::FindLocalizedFile;
using speakdial::IniFile;
using speakdial::PlainFile;

// Gives each test its own device, with helpers that put raw bytes or UTF-16 text at device paths,
// bypassing the code under test so that its reading is checked against independently made files.
class IniTest : public ::testing::Test {
 protected:
  // The mapping is dereferenced unchecked, so callers must pass paths that the device can map.
  std::filesystem::path Host(std::u16string_view ce) { return *device_.device().MapPath(ce); }
  void WriteBytes(std::u16string_view ce, const std::string& bytes) {
    // Parent folders are made as needed, and an existing file is replaced as a whole, which the
    // tests use to change an ini between reads.
    const auto host = Host(ce);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  // UTF-16LE with the byte-order mark.
  void WriteIni(std::u16string_view ce, std::u16string_view text, bool mark = true) {
    std::string bytes;
    if (mark) bytes = "\xFF\xFE";
    for (char16_t c : text) {
      // Low byte first, whatever the byte order of the host.
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteBytes(ce, bytes);
  }
  std::u16string Get(IniFile& ini, const char16_t* section, const char16_t* key, DWORD size = 64, bool spaces = true,
                     bool quotes = true, const char16_t* fallback = u"dflt") {
    // The buffer has one element more than the reader is told about and is filled with '#', so a
    // missing terminator shows up in the check below instead of passing by luck.
    std::vector<char16_t> out(size + 1, u'#');
    const DWORD n = ini.GetString(section, key, fallback, out.data(), size, spaces, quotes);
    EXPECT_EQ(out[n], u'\0');
    // The text is built from the returned count, which therefore has to exclude the terminator.
    return std::u16string(out.data(), n);
  }

  platform::testing::TestDevice device_;
};

// The same key stands both before the sections and in [Other], so a lookup that ignored section
// limits would return the wrong text. The lower-case "quoted" row shows that key case does not
// matter, and an empty value counts as missing.
TEST_F(IniTest, ValuesBySectionWithTrimmingAndEscapes) {
  WriteIni(u"\\a.ini",
           u"Top=  before any section  \r\n"
           u"Quoted = \"one\\ttwo\\r\\n\"\r\n"
           u"Empty=\r\n"
           u"[0x04, 0x02]\r\n"
           u"VoiceSpeedDial=Chinese\r\n"
           u"[Other]\r\n"
           u"Top=in other\r\n"
           u"Back=a\\\\b\\x\r\n"
           u"Last=no line end");
  IniFile ini(u"\\a.ini");
  // The two switches are independent: with quotes off the marks stay but \t, \r and \n are still
  // expanded. In "Back" the doubled backslash and \x come through unchanged. A size of 5 leaves
  // room for four characters, so "  before" is cut to "  be".
  struct Row {
    const char16_t* section;
    const char16_t* key;
    bool spaces, quotes;
    DWORD size;
    std::u16string want;
  } rows[] = {
      {nullptr, u"Top", true, true, 64, u"before any section"},
      {nullptr, u"Top", false, false, 64, u"  before any section  "},
      {nullptr, u"Quoted", true, true, 64, u"one\ttwo\r\n"},
      {nullptr, u"quoted", true, false, 64, u"\"one\ttwo\r\n\""},
      {nullptr, u"Empty", true, true, 64, u"dflt"},
      {nullptr, u"VoiceSpeedDial", true, true, 64, u"dflt"},  // past the first section line
      {u"0x04, 0x02", u"VoiceSpeedDial", true, true, 64, u"Chinese"},
      {u"Other", u"Top", true, true, 64, u"in other"},
      {u"Other", u"Back", true, true, 64, u"a\\\\b\\x"},
      {u"Other", u"Last", true, true, 64, u"no line end"},
      {u"Other", u"VoiceSpeedDial", true, true, 64, u"dflt"},
      {u"Missing", u"Top", true, true, 64, u"dflt"},
      {nullptr, u"Top", false, false, 5, u"  be"},  // size - 1 characters
      {u"Other", u"Missing", true, true, 3, u"df"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Get(ini, row.section, row.key, row.size, row.spaces, row.quotes), row.want)
        << platform::ToUtf8(platform::WideView(row.key));
  }
  // The key exists but its text is not a number, so the fallback comes back.
  EXPECT_EQ(ini.GetInt(nullptr, u"Top", 7), 7);
}

TEST_F(IniTest, OddFilesGiveTheDefault) {
  // The lengths 8 and 9 are given explicitly because the texts contain zero bytes, at which a
  // plain literal would end. In the nine-byte case the last byte is half a character and must not
  // spoil the value before it. Eight-bit text read in pairs turns "K=" into the single character
  // 0x3D4B, so no key is found.
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""}, {"one byte", "\xFF"}, {"mark only", "\xFF\xFE"}, {"no newline", std::string("\xFF\xFEK\0=\0v\0", 8)},
      {"odd length", std::string("\xFF\xFEK\0=\0v\0\r", 9)}, {"eight-bit text", "K=v\r\n"},
  };
  for (const auto& [name, bytes] : files) {
    WriteBytes(u"\\odd.ini", bytes);
    // A new reader per round keeps the result of one file from carrying over to the next at the
    // same path.
    IniFile ini(u"\\odd.ini");
    const std::u16string value = Get(ini, nullptr, u"K");
    if (std::string(name) == "no newline" || std::string(name) == "odd length") {
      EXPECT_EQ(value, u"v") << name;
    } else {
      EXPECT_EQ(value, u"dflt") << name;
    }
  }
  IniFile missing(u"\\nowhere\\missing.ini");
  // A null fallback acts as an empty string.
  EXPECT_EQ(Get(missing, nullptr, u"K", 64, true, true, nullptr), u"");
}

// If the reader skipped two bytes without looking for the mark, the key would become "ey" and the
// lookup would fail.
TEST_F(IniTest, TextWithoutAByteOrderMarkKeepsItsFirstCharacter) {
  WriteIni(u"\\plain.ini", u"Key=value\r\n", false);
  IniFile ini(u"\\plain.ini");
  EXPECT_EQ(Get(ini, nullptr, u"Key"), u"value");
}

TEST_F(IniTest, ARewrittenFileIsReadAgain) {
  WriteIni(u"\\c.ini", u"K=old\r\n");
  IniFile ini(u"\\c.ini");
  EXPECT_EQ(Get(ini, nullptr, u"K"), u"old");
  WriteIni(u"\\c.ini", u"K=new value\r\n");
  // Moves the write time five seconds on, so the two versions differ in time even if both writes
  // fall within one tick of the file system's clock. The same IniFile object has to notice the
  // change.
  std::filesystem::last_write_time(Host(u"\\c.ini"),
                                   std::filesystem::last_write_time(Host(u"\\c.ini")) + std::chrono::seconds(5));
  EXPECT_EQ(Get(ini, nullptr, u"K"), u"new value");
}

TEST_F(IniTest, WritesKeysIntoTheirSections) {
  // The object is made before its folder and file exist; the first write creates the file.
  IniFile ini(u"\\w\\new.ini");
  std::filesystem::create_directories(Host(u"\\w"));
  ASSERT_TRUE(ini.WriteString(nullptr, u"Top", u"1"));
  ASSERT_TRUE(ini.WriteString(u"S", u"A", u"x"));
  ASSERT_TRUE(ini.WriteString(u"T", u"B", u"y"));
  // S is no longer the last section here, so the new key has to be inserted ahead of [T] rather
  // than appended.
  ASSERT_TRUE(ini.WriteString(u"S", u"C", u"z"));
  ASSERT_TRUE(ini.WriteString(u"S", u"A", u"again"));
  ASSERT_TRUE(ini.WriteInt(nullptr, u"Second", -42));
  std::ifstream in(Host(u"\\w\\new.ini"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte is made unsigned first; sign-extended, the 0xFF of the byte-order mark would
    // overwrite the high byte with ones.
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (bytes[i + 1] << 8)));
  }
  // Keys without a section stay ahead of [S] although Second was written last, and the second
  // write to A replaces its line in place.
  EXPECT_EQ(text, u"\xFEFFTop=1\r\nSecond=-42\r\n[S]\r\nA=again\r\nC=z\r\n[T]\r\nB=y\r\n");
  EXPECT_EQ(ini.GetInt(nullptr, u"Second", 0), -42);
  EXPECT_EQ(Get(ini, u"S", u"C"), u"z");
}

// The variants are created from the least to the most preferred, so each new file has to take over
// from the one found before, ending with the plain name itself.
TEST_F(IniTest, LocalizedFilesInThePlatformsOrder) {
  std::filesystem::create_directories(Host(u"\\L"));
  std::u16string found;
  // Nothing there: the name with the full language id, and failure.
  EXPECT_FALSE(FindLocalizedFile(u"\\L\\name.ini", 0x0804, found));
  EXPECT_EQ(found, u"\\L\\name_0804.ini");

  WriteIni(u"\\L\\name_04.ini", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\name.ini", 0x0804, found));
  EXPECT_EQ(found, u"\\L\\name_04.ini");
  WriteIni(u"\\L\\name_04_02.ini", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\name.ini", 0x0804, found));
  EXPECT_EQ(found, u"\\L\\name_04_02.ini");
  WriteIni(u"\\L\\name_0804.ini", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\name.ini", 0x0804, found));
  EXPECT_EQ(found, u"\\L\\name_0804.ini");
  WriteIni(u"\\L\\name.ini", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\name.ini", 0x0804, found));
  EXPECT_EQ(found, u"\\L\\name.ini");

  // Another sub-language of the same language, then US English, then any file of the stem.
  WriteIni(u"\\L\\other_0C04.ini", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\other.ini", 0x0804, found));
  EXPECT_EQ(found, u"\\L\\other_0C04.ini");
  WriteIni(u"\\L\\us_0409.ini", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\us.ini", 0x0407, found));
  EXPECT_EQ(found, u"\\L\\us_0409.ini");
  // The later name is written first, so the expected anyaa.ini cannot come from creation order;
  // any.txt has the right stem but the wrong extension.
  WriteIni(u"\\L\\anyzz.ini", u"");
  WriteIni(u"\\L\\anyaa.ini", u"");
  WriteIni(u"\\L\\any.txt", u"");
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\any.ini", 0x0407, found));
  EXPECT_EQ(found, u"\\L\\anyaa.ini");

  // The user-interface language from the device's setting.
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"MUI", u"CurLang", 0x0C04);
  // Without a language argument the search uses the CurLang value just written.
  EXPECT_TRUE(FindLocalizedFile(u"\\L\\other.ini", found));
  EXPECT_EQ(found, u"\\L\\other_0C04.ini");
  IniFile ini(u"\\L\\other.ini");
  // The constructor runs the same search, so Path gives the variant that was found, not the name
  // passed in.
  EXPECT_EQ(ini.Path(), u"\\L\\other_0C04.ini");
}

TEST_F(IniTest, FileModes) {
  PlainFile file;
  EXPECT_FALSE(file.Open(u"\\f.bin", PlainFile::kRead));  // missing, no create
  // Access value 3 is none of read, write or both, and 0x50 below is no known share mode; both
  // must fail even with kCreate.
  EXPECT_FALSE(file.Open(u"\\f.bin", 3 | PlainFile::kCreate));
  EXPECT_FALSE(file.Open(u"\\f.bin", PlainFile::kReadWrite | 0x50 | PlainFile::kCreate));
  ASSERT_TRUE(file.Open(u"\\f.bin", PlainFile::kReadWrite | PlainFile::kShareDenyNone | PlainFile::kCreate));
  const std::uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(file.Write(data), 3);
  // Growing from 3 bytes by kZeroBlock + 5 takes one full block of zeros and a rest of 5, so both
  // kinds of step are covered.
  ASSERT_TRUE(file.SetLength(3 + PlainFile::kZeroBlock + 5));
  EXPECT_EQ(file.Length(), static_cast<int64_t>(3 + PlainFile::kZeroBlock + 5));
  // Growing must not move the position, which is still just after the three bytes written.
  EXPECT_EQ(file.Position(), 3);
  EXPECT_EQ(file.SeekToEnd(), static_cast<int64_t>(3 + PlainFile::kZeroBlock + 5));
  EXPECT_EQ(file.Seek(-1, 1), static_cast<int64_t>(3 + PlainFile::kZeroBlock + 4));
  // Starts at 9 so that a 0 afterwards must have come from the file's zero-filled tail.
  std::uint8_t byte = 9;
  EXPECT_EQ(file.Read(std::span(&byte, 1)), 1);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(file.SeekToBegin(), 0);
  EXPECT_TRUE(file.SetLength(2));
  EXPECT_TRUE(file.Flush());
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  // Created again: kept with kNoTruncate, replaced without it.
  ASSERT_TRUE(file.Open(u"\\f.bin", PlainFile::kRead | PlainFile::kCreate | PlainFile::kNoTruncate));
  EXPECT_EQ(file.Length(), 2);
  // The file is still open from the step above; Open closes the old descriptor itself before it
  // truncates.
  ASSERT_TRUE(file.Open(u"\\f.bin", PlainFile::kWrite | PlainFile::kShareExclusive | PlainFile::kCreate));
  EXPECT_EQ(file.Length(), 0);
  EXPECT_FALSE(file.Open(u"RIL1:", PlainFile::kRead));
}

}  // namespace
