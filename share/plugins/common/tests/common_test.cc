/*
 * Checks the command-line splitter against a table of lines with their expected words, and the
 * field helpers by copying text into a small array and reading it back. Neither test needs a
 * device or a window.
 */
#include <gtest/gtest.h>

#include "share/plugins/common.h"

namespace share::plugins {
namespace {

TEST(CommandLine, WordsSplitAtBlanksAndQuotesGroupAndAreRemoved) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> words;
  };
  const Case cases[] = {
      {u"", {}},
      {u"   \t ", {}},
      {u"Pickcontact.exe VSE_SHARE_LIVE", {u"Pickcontact.exe", u"VSE_SHARE_LIVE"}},
      {u"a\tb  c", {u"a", u"b", u"c"}},
      {u"p VSE_SHARE_RECORED \"\\My Documents\\a clip.3gp\"",
       {u"p", u"VSE_SHARE_RECORED", u"\\My Documents\\a clip.3gp"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p ab\"c d\"e", {u"p", u"abc de"}},
      {u"p \"unterminated quote", {u"p", u"unterminated quote"}},
  };
  for (const auto& c : cases) {
    // Narrowing the line character by character makes it printable in the failure message; the
    // table holds only ASCII.
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << std::string(c.line.begin(), c.line.end());
  }
}

TEST(Fields, CopiesAreCutToFitAndAlwaysTerminated) {
  char16_t field[4];
  CopyField(field, u"abcdef");
  EXPECT_EQ(FieldText(field), u"abc");
  // An empty text must still write the terminator, or the "abc" of the previous copy would show
  // through.
  CopyField(field, u"");
  EXPECT_EQ(FieldText(field), u"");
  // With no terminator in the array, the search must stop at the array's length.
  const char16_t unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(FieldText(unterminated), u"xyz");
  EXPECT_EQ(FieldText(nullptr, 4), u"");
}

}  // namespace
}  // namespace share::plugins
