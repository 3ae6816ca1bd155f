// Media type codes from MIME types and file names, as one table of cases.
#include <gtest/gtest.h>

#include <string>

#include "messaging/voicemail/content/content.h"
#include "messaging/voicemail/content/media_types.h"
#include "messaging/voicemail/framework/global.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

// Checks the mapping between MIME types, file names and numeric media codes in both directions.
// The forward tests go from a type or a file name to a code, the reverse ones from a code to a
// type or an extension, and the two directions are not exact inverses. Generic attachments also
// depend on a list held in the global object, which one test rewrites while it runs.
class MediaTypesTest : public ::testing::Test {
 protected:
  // Drops the global object together with the list a test put into strings[1], so that the next
  // test does not inherit it.
  void TearDown() override { VKD_Global::DestroyGlobal(); }
  platform::testing::TestDevice device_;
};

TEST_F(MediaTypesTest, TheTablesHoldTheirRowsInOrder) {
  ASSERT_EQ(MediaTypeTable().size(), 54u);
  ASSERT_EQ(ExtensionTable().size(), 35u);
  EXPECT_STREQ(MediaTypeTable().front().mime_type, "image/jpeg");
  EXPECT_STREQ(MediaTypeTable().back().mime_type, "text/x-imelody");
  for (const auto& row : MediaTypeTable()) EXPECT_EQ(row.supported, 1) << row.mime_type;
  // .3gp and .mp4 stand twice; the first row wins.
  EXPECT_EQ(MediaCodeOfFile(u"clip.3GP", true), 0x40005u);
  EXPECT_EQ(MediaCodeOfFile(u"clip.mp4", true), 0x40001u);
}

TEST_F(MediaTypesTest, CodesOfMimeTypesAndFileNames) {
  // The class sits above the low 16 bits, and 0xFFFE below it means a known class without a code
  // of its own: audio/x-unheard gives 0x2FFFE. For application/octet-stream the file name decides,
  // so photo.JPG gives 0x10001, but a name without any type stays unknown.
  struct Case {
    const char* type;
    const char16_t* file;
    uint32_t code;
  } cases[] = {
      {"audio/amr", nullptr, 0x20003},
      {"AUDIO/AMR; name=\"voice\"", nullptr, 0x20003},          // through the bare type
      {"audio/x-unheard", u"noise.bin", 0x2FFFE},               // class only
      {"audio/x-unheard", nullptr, 0x2FFFE},
      {"application/octet-stream", u"note.txt", 0x7FFFF},      // text declared as octets
      {"application/octet-stream", u"photo.JPG", 0x10001},
      {"application/octet-stream", u"blob", kMediaUnknown},
      {"text/plain;charset=utf_8", nullptr, 0x30001},
      {"text/plain; charset=utf-8", nullptr, 0x30001},
      {"text/x-vcard", nullptr, 0x50001},
      {"text/x-imelody", nullptr, 0x2FFFE},
      {"image/x-new", nullptr, 0x1FFFE},
      {"video/x-new", nullptr, 0x4FFFE},
      {"/amr", nullptr, kMediaUnknown},
      {"model/vrml", nullptr, kMediaUnknown},
      {nullptr, u"x.amr", kMediaUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaCodeOfMimeType(c.type, c.file), c.code) << (c.type ? c.type : "(null)");
  }
}

TEST_F(MediaTypesTest, TypesAndExtensionsOfCodes) {
  EXPECT_STREQ(MimeTypeOfCode(0x20003), "audio/amr");
  // Not a round trip: text/plain with charset utf-8 maps to 0x30001, yet the code maps back to the
  // UCS-2 type.
  EXPECT_STREQ(MimeTypeOfCode(0x30001), "text/plain;charset=iso-10646-ucs-2");
  EXPECT_STREQ(MimeTypeOfCode(0x70000), "");
  EXPECT_EQ(std::u16string(ExtensionOfCode(0x20003, true)), u".amr");
  // An audio code may share an extension with video: the name clip.3GP alone gives 0x40005, not
  // 0x2000B.
  EXPECT_EQ(std::u16string(ExtensionOfCode(0x2000B, true)), u".3gp");
  // A code without an extension must give an empty string rather than null, since a std::u16string
  // cannot be built from a null pointer.
  EXPECT_EQ(std::u16string(ExtensionOfCode(0x2FFFE, true)), u"");
  EXPECT_EQ(std::u16string(ExtensionOfCode(kMediaUnknown, false)), u"");
}

TEST_F(MediaTypesTest, GenericAttachmentsByTheGlobalList) {
  EXPECT_EQ(MediaCodeOfFile(u"book.pdf", true), kMediaUnknown);
  // Entries are extensions with their dot, separated by semicolons, and are matched without regard
  // to case, as book.PDF shows.
  VKD_Global::GetGlobal()->strings[1] = u".doc;.pdf;";
  EXPECT_EQ(MediaCodeOfFile(u"book.PDF", true), kMediaGenericAttachment);
  EXPECT_EQ(MediaCodeOfFile(u"book.zip", true), kMediaUnknown);
  // The star admits any extension, but an empty or null name still stays unknown.
  VKD_Global::GetGlobal()->strings[1] = u"*";
  EXPECT_EQ(MediaCodeOfFile(u"book.zip", true), kMediaGenericAttachment);
  EXPECT_EQ(MediaCodeOfFile(u"", true), kMediaUnknown);
  EXPECT_EQ(MediaCodeOfFile(nullptr, true), kMediaUnknown);
}

TEST(MimeParameterTest, NamedValuesAndTheBareType) {
  // An empty parameter name asks for the type itself, with surrounding blanks trimmed.
  EXPECT_EQ(MimeParameter(" text/plain ; charset=\"UTF-8\"; name=a", {}), "text/plain");
  EXPECT_EQ(MimeParameter("text/plain; CHARSET=\"UTF-8\"; name=a", "charset"), "UTF-8");
  // The semicolon inside the quotes belongs to the value of name, so it must not end that
  // parameter.
  EXPECT_EQ(MimeParameter("text/plain; name=\"a;b\"; charset=gbk", "charset"), "gbk");
  EXPECT_EQ(MimeParameter("text/plain", "charset"), "");
}

}  // namespace
}  // namespace messaging::voicemail
