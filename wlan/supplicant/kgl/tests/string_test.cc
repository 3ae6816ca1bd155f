// Automation-string helpers, comparisons, the tokenizer and the minimal wide string.
#include <gtest/gtest.h>

#include <string>

#include "wlan/supplicant/kgl/exception.h"
#include "wlan/supplicant/kgl/string.h"

namespace {

// Owns one BSTR variable for a test.
struct Bstr {
  BSTR s = nullptr;
  // SysFreeString ignores null, so an unset variable needs no check. The struct owns its string,
  // and a copy would free it twice.
  ~Bstr() { SysFreeString(s); }
  // The stored length, not the first zero, ends the text, so embedded U+0000 units are kept; null
  // reads as empty.
  std::u16string Text() const { return s ? std::u16string(s, SysStringLen(s)) : u""; }
};

TEST(KglStringUtility, AssignBytesWidensEachByte) {
  Bstr target;
  const uint8_t bytes[] = {0x41, 0xE9};
  EXPECT_EQ(kglStringUtility::AssignBytes(&target.s, bytes, 2), 2u);
  ASSERT_NE(target.s, nullptr);
  EXPECT_EQ(target.Text(), u"A\u00E9");
  EXPECT_EQ(target.s[2], u'\0');
  // The same length writes over the string in place; another length replaces it.
  BSTR before = target.s;
  const uint8_t other[] = {0xFF, 0x00};
  kglStringUtility::AssignBytes(&target.s, other, 2);
  EXPECT_EQ(target.s, before);
  EXPECT_EQ(target.Text(), std::u16string(u"\u00FF\0", 2));
  kglStringUtility::AssignBytes(&target.s, bytes, 1);
  EXPECT_EQ(target.Text(), u"A");
  // Zero bytes give a null variable rather than an empty string.
  EXPECT_EQ(kglStringUtility::AssignBytes(&target.s, bytes, 0), 0u);
  EXPECT_EQ(target.s, nullptr);
}

TEST(KglStringUtility, AssignSubstring) {
  Bstr target;
  target.s = SysAllocString(u"old");
  // Start 6 and length 5 select units 6 to 10 of the source; the old string is replaced.
  EXPECT_EQ(kglStringUtility::AssignSubstring(&target.s, u"hello world", 6, 5), 5u);
  EXPECT_EQ(target.Text(), u"world");
  EXPECT_EQ(kglStringUtility::AssignSubstring(&target.s, u"x", 0, 0), 0u);
  EXPECT_EQ(target.s, nullptr);
}

TEST(KglStringUtility, AllocationFailuresRaiseWithTheTargetNull) {
  // A string whose byte length cannot be represented cannot be allocated.
  Bstr target;
  target.s = SysAllocString(u"old");
  try {
    // 0x80000000 units need 0x100000000 bytes, one more than a 32-bit length can hold, so the
    // allocation fails before the short source is read.
    kglStringUtility::AssignSubstring(&target.s, u"", 0, 0x80000000u);
    FAIL() << "no exception";
  } catch (const kglOutOfMemoryException& e) {
    EXPECT_STREQ(e.Trail(0).message, "bstrResult != NULL");
    EXPECT_STREQ(e.Trail(0).file, "kglStringUtility");
    EXPECT_EQ(e.Trail(0).line, 558u);
  }
  // A pointer left to the released string would be freed again by the Bstr destructor, so the
  // variable has to be null here.
  EXPECT_EQ(target.s, nullptr);
  target.s = SysAllocString(u"old");
  try {
    kglStringUtility::AssignBytes(&target.s, nullptr, 0x80000000u);
    FAIL() << "no exception";
  } catch (const kglOutOfMemoryException& e) {
    EXPECT_STREQ(e.Trail(0).message, "*pbstrToBstr != NULL");
    EXPECT_EQ(e.Trail(0).line, 461u);
  }
  EXPECT_EQ(target.s, nullptr);
}

TEST(KglStringUtility, Comparisons) {
  struct Row {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  const Row wide[] = {
      {nullptr, u"", 0}, {u"", nullptr, 0}, {nullptr, nullptr, 0}, {u"", u"a", -1},
      {nullptr, u"a", -1}, {u"a", nullptr, 1}, {u"a", u"", 1}, {u"abc", u"abc", 0},
      {u"abc", u"abd", -1}, {u"abd", u"abc", 1}, {u"ab", u"abc", -1}, {u"B", u"a", -1},
  };
  // Only the sign of the wide comparisons is checked: 5 becomes 1 - 0 = 1 and -5 becomes 0 - 1 =
  // -1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Row& r : wide) {
    SCOPED_TRACE(testing::Message() << (r.a ? "a" : "null") << " vs " << (r.b ? "b" : "null"));
    EXPECT_EQ(sign(kglStringUtility::Compare(r.a, r.b)), r.sign);
  }
  EXPECT_EQ(kglStringUtility::CompareNoCase(u"HeLLo \u00C9", u"hello \u00E9"), 0);
  EXPECT_EQ(kglStringUtility::CompareNoCase(nullptr, u""), 0);
  EXPECT_LT(kglStringUtility::CompareNoCase(u"", u"A"), 0);
  // Case folding reverses the table's order for this pair: as raw units B (0x42) is below a
  // (0x61), folded it is above.
  EXPECT_GT(kglStringUtility::CompareNoCase(u"B", u"a"), 0);

  // The casts choose between the overloads, since a bare nullptr fits both. This mixed form is
  // checked for exactly -1, 0 or 1.
  EXPECT_EQ(kglStringUtility::Compare(static_cast<const char16_t*>(nullptr), ""), 0);
  EXPECT_EQ(kglStringUtility::Compare(u"", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(kglStringUtility::Compare(u"", "a"), -1);
  EXPECT_EQ(kglStringUtility::Compare(u"a", static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(kglStringUtility::Compare(u"a", ""), 1);
  EXPECT_EQ(kglStringUtility::Compare(u"abc", "abc"), 0);
  // Bytes compare as unsigned values: 0xE9 is above 'e'.
  EXPECT_EQ(kglStringUtility::Compare(u"\u00E9", "\xE9"), 0);
  EXPECT_EQ(kglStringUtility::Compare(u"e", "\xE9"), -1);
  // The full unit is compared: 0x0100 is above 0xFF, although its low byte alone would be below.
  EXPECT_EQ(kglStringUtility::Compare(u"\u0100", "\xFF"), 1);
  EXPECT_EQ(kglStringUtility::Compare(u"ab", "abc"), -1);
}

// Copies the next token out before the local Bstr frees it. A missing token reads as empty text,
// so the caller needs more to tell the end.
std::u16string Take(kglStringTokenizer& t, bool* more) {
  Bstr token;
  *more = t.NextToken(&token.s);
  return token.Text();
}

TEST(KglStringTokenizer, DefaultDelimitersGiveThreeTokens) {
  Bstr source;
  // The comma, semicolon and space are delimiters, and the leading, doubled and trailing ones give
  // no empty tokens.
  source.s = SysAllocString(u", x;y  z,");
  kglStringTokenizer t(source.s);
  bool more;
  EXPECT_EQ(Take(t, &more), u"x");
  EXPECT_TRUE(more);
  EXPECT_EQ(Take(t, &more), u"y");
  EXPECT_TRUE(more);
  EXPECT_EQ(Take(t, &more), u"z");
  EXPECT_TRUE(more);
  Bstr token;
  // A stale string is put in first to show that a refused call sets the variable to null.
  token.s = SysAllocString(u"stale");
  EXPECT_FALSE(t.NextToken(&token.s));
  EXPECT_EQ(token.s, nullptr);
}

TEST(KglStringTokenizer, EmptyNullAndEmbeddedNul) {
  bool more;
  BSTR null_source = nullptr;
  kglStringTokenizer on_null(null_source);
  Take(on_null, &more);
  EXPECT_FALSE(more);

  Bstr empty;
  empty.s = SysAllocString(u"");
  kglStringTokenizer on_empty(empty.s);
  Take(on_empty, &more);
  EXPECT_FALSE(more);

  // U+0000 is a default delimiter; the string's length bounds the walk.
  Bstr nul;
  const char16_t text[] = {u'a', u'\0', u'b'};
  // SysAllocString would stop at the zero unit; the counted form keeps all three.
  nul.s = SysAllocStringLen(text, 3);
  kglStringTokenizer on_nul(nul.s);
  EXPECT_EQ(Take(on_nul, &more), u"a");
  EXPECT_EQ(Take(on_nul, &more), u"b");
  Take(on_nul, &more);
  EXPECT_FALSE(more);
}

TEST(KglStringTokenizer, CustomDelimitersAndTheVariableIsReadEachStep) {
  Bstr source;
  source.s = SysAllocString(u"a|b c|");
  // The array has no terminator, so its length goes along. A given set replaces the defaults,
  // which is why the space stays inside the second token.
  const char16_t bar[] = {u'|'};
  kglStringTokenizer t(source.s, bar, 1);
  bool more;
  EXPECT_EQ(Take(t, &more), u"a");
  EXPECT_EQ(Take(t, &more), u"b c");
  Take(t, &more);
  EXPECT_FALSE(more);
}

TEST(KglDumbString, AssignReserveAndEmptyText) {
  kglDumbStringImp<char16_t> s;
  EXPECT_STREQ(reinterpret_cast<const char*>(s.Text()), "");
  s.Assign(u"hello", kglDumbStringImp<char16_t>::kWholeText);
  EXPECT_EQ(std::u16string(s.Text()), u"hello");
  EXPECT_EQ(s.Length(), 5u);
  // Capacity counts text units without the terminator.
  EXPECT_EQ(s.Capacity(), 5u);
  s.Reserve(10);
  EXPECT_EQ(std::u16string(s.Text()), u"hello");
  EXPECT_EQ(s.Capacity(), 10u);
  // Reserving less than the length cuts the text instead of overrunning the new buffer.
  s.Reserve(2);
  EXPECT_EQ(std::u16string(s.Text()), u"he");
  EXPECT_EQ(s.Length(), 2u);
  s.Assign(u"abcdef", 3);
  EXPECT_EQ(std::u16string(s.Text()), u"abc");
  s.Assign(nullptr, kglDumbStringImp<char16_t>::kWholeText);
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Text()[0], u'\0');
  s.Assign(u"x", 0);
  EXPECT_EQ(s.Capacity(), 0u);
}

}  // namespace

namespace {

TEST(KglAllocSysString, CopiesOrGivesNull) {
  // The variable starts as a pointer that cannot be freed: kglAllocSysString must overwrite it
  // without releasing the old value, unlike the Assign helpers.
  BSTR s = reinterpret_cast<BSTR>(0x1);
  kglAllocSysString(&s, nullptr);
  EXPECT_EQ(s, nullptr);
  kglAllocSysString(&s, u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s), u"abc");
  SysFreeString(s);
}

TEST(KglWidenBytes, OneUnitPerByteInlineAndOnTheHeap) {
  const char bytes[] = {'A', '\xE9', '\0', '\xFF'};
  kglWidenBytes shortText(bytes, 4);
  EXPECT_EQ(shortText.Length(), 4u);
  // Bytes widen without sign extension: 0xE9 is U+00E9, not U+FFE9.
  EXPECT_EQ(std::u16string(shortText.Text(), 4), std::u16string(u"A\u00E9\0\u00FF", 4));
  EXPECT_EQ(shortText.Text()[4], u'\0');
  // 0x80 is the lowest byte that sign extension would spoil, turning it into U+FF80.
  const std::string longText(300, '\x80');
  kglWidenBytes widened(longText.data(), longText.size());
  EXPECT_EQ(std::u16string(widened.Text()), std::u16string(300, u'\u0080'));
}

TEST(KglDumbString, EightBitInstanceAndClear) {
  kglDumbStringImp<char> s;
  s.Assign("identity", kglDumbStringImp<char>::kWholeText);
  EXPECT_STREQ(s.Text(), "identity");
  // Clear gives up the capacity as well, yet Text() still returns a terminated empty text.
  s.Clear();
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Capacity(), 0u);
}

}  // namespace
