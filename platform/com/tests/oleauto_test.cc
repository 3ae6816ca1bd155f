// Automation strings: allocation with and without a source, embedded NULs, the length word,
// null handling and lengths whose byte size does not fit the 32-bit length word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/oleauto.h"

namespace {

TEST(OleAuto, AllocStringCopiesTextAndLength) {
  BSTR s = SysAllocString(u"Hello");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(std::u16string(s), u"Hello");
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(s) - 4, 4);
  EXPECT_EQ(bytes, 10u);
  SysFreeString(s);
}

TEST(OleAuto, AllocStringLenKeepsEmbeddedNulsAndTerminates) {
  const char16_t text[] = {u'a', u'\0', u'b', u'c'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s, 3), std::u16string(text, 3));
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  BSTR blank = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[4], u'\0');
  SysFreeString(blank);

  BSTR empty = SysAllocStringLen(u"x", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);
}

TEST(OleAuto, NullsAndOversizedLengths) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // The byte length of these would not fit the 32-bit length word.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
