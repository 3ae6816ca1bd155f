// The device directory's line format, which other processes write: round trip, and lines that
// must be refused without harm.

#include <gtest/gtest.h>

#include "directory.h"

namespace {

using namespace platform::window_internal;

// Encodes a window record with EncodeWindow and feeds the line back through DecodeWindow, which
// also takes the process id the window must belong to and yields nothing for a line it rejects.
// The refusal test starts from one accepted line and varies it, while the text test pins the
// encoding used for the class name and title. The cases share no state, so their order does not
// matter.
TEST(DirectoryFormat, WindowLinesRoundTrip) {
  WindowInfo w;
  w.hwnd = MakeHwnd(4242, 7);
  w.parent = MakeHwnd(4242, 3);
  w.threadId = 99;
  w.style = 0x8000080;
  w.rect = {-5, 10, 235, 330};
  w.created = 123456789;
  w.className = u"Corvane VS 68E0C62D-A444-41aa-8035-E4AC025CF536";
  w.title = u"Titel \u00e9\u4e2d \U0001F4F1";  // non-ASCII and a surrogate pair
  const auto back = directory::DecodeWindow(directory::EncodeWindow(w), 4242);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hwnd, w.hwnd);
  EXPECT_EQ(back->parent, w.parent);
  EXPECT_EQ(back->threadId, w.threadId);
  EXPECT_EQ(back->style, w.style);
  EXPECT_EQ(back->rect.left, -5);
  EXPECT_EQ(back->rect.bottom, 330);
  EXPECT_EQ(back->created, w.created);
  EXPECT_EQ(back->className, w.className);
  EXPECT_EQ(back->title, w.title);

  w.title.clear();
  const auto untitled = directory::DecodeWindow(directory::EncodeWindow(w), 4242);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, u"");
}

TEST(DirectoryFormat, BadLinesAreRefused) {
  WindowInfo w;
  w.hwnd = MakeHwnd(4242, 7);
  w.className = u"C";
  const std::string good = directory::EncodeWindow(w);
  // A control: the rows cut from this line or added to it prove something only while the line
  // itself decodes.
  ASSERT_TRUE(directory::DecodeWindow(good, 4242));
  struct Row {
    const char* legend;
    std::string line;
  };
  const Row rows[] = {
      {"empty", ""},
      {"a field missing", good.substr(0, good.rfind(' '))},
      {"a field too many", good + " 0043"},
      {"window of another process", good},
      {"null window", "0 0 1 0 0 0 0 0 1 0043 -"},
      {"hex text of odd length", "109200000007 0 1 0 0 0 0 0 1 004 -"},
      {"text that is not hex", "109200000007 0 1 0 0 0 0 0 1 00zz -"},
      {"number with trailing junk", "109200000007 0 1x 0 0 0 0 0 1 0043 -"},
      {"number out of range", "109200000007 0 99999999999 0 0 0 0 0 1 0043 -"},
      {"rectangle out of range", "109200000007 0 1 0 0 0 0 99999999999 1 0043 -"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    // The row is recognised by its legend. If the two strings stop matching, the owner stays 4242,
    // the good line decodes and the test fails.
    const DWORD owner = std::string(row.legend) == "window of another process" ? 4243 : 4242;
    EXPECT_FALSE(directory::DecodeWindow(row.line, owner));
  }
}

// Each UTF-16 unit becomes four hex digits, so "A" gives 0041. Empty text is written as "-", which
// keeps the field from vanishing between spaces.
TEST(DirectoryFormat, TextEncodingRefusesWhatItNeverWrites) {
  EXPECT_EQ(directory::EncodeText(u""), "-");
  EXPECT_EQ(directory::EncodeText(u"A\u00e9"), "004100e9");
  EXPECT_EQ(directory::DecodeText("004100e9"), std::u16string(u"A\u00e9"));
  EXPECT_FALSE(directory::DecodeText(""));
  EXPECT_FALSE(directory::DecodeText("00410"));
  EXPECT_FALSE(directory::DecodeText("+041"));
}

}  // namespace
