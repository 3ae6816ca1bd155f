// Part file names and the black-list file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "messaging/voicemail/content/parts.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;

// Checks how received parts get their file names on disk and how the black-list file is parsed.
// The naming tests create real files in the part directory and compare their contents after the
// rename, while the black-list tests write byte strings in the file's format and load them. The
// last test reaches the list through the global object, which needs its maker installed first.
class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { VKD_Global::DestroyGlobal(); }
  void Touch(const std::string& name, const std::string& bytes = "x") { std::ofstream(dir_ / name) << bytes; }

  platform::testing::TestDevice device_;
  // Built from device_, so it must stay declared after it.
  fs::path dir_ = device_.device().FileRoot() / "parts";
};

TEST_F(PartsTest, NamesGetTheirExtensionAndANumberWhenTaken) {
  // The extension follows the type: msg.amr as audio/wav becomes msg.wav. A number is added only
  // if the result is taken: note becomes note.amr, which exists, so note1.amr.
  struct Case {
    const char* existing;  // a file already there, or null
    std::u16string name;
    const char* type;
    std::u16string renamed;
  } cases[] = {
      {nullptr, u"voice", "audio/amr", u"voice.amr"},
      {"note.amr", u"note", "audio/amr", u"note1.amr"},
      {nullptr, u"msg.amr", "audio/wav", u"msg.wav"},
      {"clip.wav", u"clip.AMR", "audio/x-wav", u"clip1.wav"},
      {nullptr, u"pic", "IMAGE/JPEG; name=pic", u"pic.jpg"},
      {nullptr, u"tune", "text/x-imelody", u"tune"},      // no extension for a class-only code
      {nullptr, u"blob", "application/x-unknown", u"blob"},
      {nullptr, u"keep.amr", "audio/amr", u"keep.amr"},
  };
  // The cases share one directory and leave their files there, so base names must not repeat
  // between cases.
  for (const auto& c : cases) {
    // Different contents tell the two files apart, so a rename that overwrote the existing one
    // would be noticed.
    if (c.existing != nullptr) Touch(c.existing, "old");
    // Copying unit by unit is correct only for ASCII names, which all cases use.
    std::string host_name(c.name.begin(), c.name.end());
    Touch(host_name, "new");
    std::u16string name = c.name;
    EXPECT_EQ(NamePartFile(u"\\parts\\", &name, c.type), 1);
    EXPECT_EQ(name, c.renamed);
    std::ifstream in(dir_ / std::string(name.begin(), name.end()));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new") << c.type;
    if (c.existing != nullptr) {
      std::ifstream old(dir_ / c.existing);
      old >> text;
      EXPECT_EQ(text, "old");
    }
  }
}

TEST(PlainFileNameTest, PathPartsAreRemoved) {
  // The last component after either slash is kept; when that is "..", or holds a colon or a
  // control character, the result is empty.
  struct Case {
    std::u16string name, plain;
  } cases[] = {{u"voice.amr", u"voice.amr"}, {u"..\\..\\evil.amr", u"evil.amr"}, {u"a/b/c.txt", u"c.txt"},
               {u"..", u""},                 {u"dir\\", u""},                   {u"\\..", u""},
               {u"c:x", u""},                {u"tab\tname", u""},               {u"", u""}};
  for (const auto& c : cases) {
    EXPECT_EQ(PlainFileName(c.name), c.plain) << std::string(c.name.begin(), c.name.end());
  }
}

// Encodes one string as the file stores it: a 32-bit count of UTF-16 units, then the units, all
// low byte first. "Ann" becomes 03 00 00 00 41 00 6E 00 6E 00.
std::string Counted(std::u16string_view text) {
  std::string out;
  const uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST_F(PartsTest, BlackListFiles) {
  // The file is the lead byte 0xEE followed by pairs of number and name, here two pairs.
  const std::string good = "\xEE" + Counted(u"+15551234") + Counted(u"Ann") + Counted(u"5550000") + Counted(u"\r\n");
  // A failed load keeps the entries that were complete: with the last byte missing, the result is
  // 0 but the first pair remains. The lead byte alone is a valid empty list, whereas an empty file
  // is a failure.
  struct Case {
    std::string bytes;
    int result;
    size_t entries;
  } cases[] = {
      {good, 1, 2},
      {"", 0, 0},
      {"\xEF" + good.substr(1), 0, 0},
      {good.substr(0, good.size() - 1), 0, 1},                  // the last name cut short
      {"\xEE" + Counted(u"x") + "\xFF\xFF\xFF\x7F", 0, 0},       // a count beyond the file
      {"\xEE", 1, 0},
  };
  for (const auto& c : cases) {
    {
      // The inner block closes the stream, so all bytes are on disk before Load reads them.
      std::ofstream out(dir_ / "black.dat", std::ios::binary);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    BlackList list(u"\\parts\\black.dat");
    EXPECT_EQ(list.Load(), c.result);
    EXPECT_EQ(list.entries().size(), c.entries);
  }
  BlackList list(u"\\parts\\black.dat");
  std::ofstream(dir_ / "black.dat", std::ios::binary).write(good.data(), static_cast<std::streamsize>(good.size()));
  ASSERT_EQ(list.Load(), 1);
  EXPECT_EQ(list.entries()[0].first, u"+15551234");
  EXPECT_EQ(list.entries()[0].second, u"Ann");
  EXPECT_EQ(list.entries()[1].second, u"");  // CR LF is stored empty
  EXPECT_EQ(BlackList(u"").Load(), 0);
  // A missing file is made empty (and gives the empty list).
  BlackList fresh(u"\\parts\\new.dat");
  EXPECT_EQ(fresh.Load(), 0);
  EXPECT_TRUE(fs::exists(dir_ / "new.dat"));
}

TEST_F(PartsTest, TheGlobalMakesTheListFromFolderSetting8) {
  InstallBlackListMaker();
  auto* list = dynamic_cast<BlackList*>(VKD_Global::GetBlackList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->path(), FolderSetting(kBlackListPath));
  // A second call must return the same object, not make another list.
  EXPECT_EQ(VKD_Global::GetBlackList(), list);
}

}  // namespace
}  // namespace messaging::voicemail
