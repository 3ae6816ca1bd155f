// The field-test settings in the device registry and the setup dialog's interval rules.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/tools/radiodiag/settings.h"

namespace {

using radiodiag::CRadiodiagSetup;

// Put creates the key if needed and stores a value of any type and size, so malformed data can be
// planted. Get reads at most four bytes and gives nothing for a missing key, a missing value or
// one that is too large; it doesn't check the type.
class RadiodiagSettingsTest : public ::testing::Test {
 protected:
  void Put(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, radiodiag::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             &disposition),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  std::optional<DWORD> Get(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, radiodiag::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD type = 0, value = 0, size = 4;
    const LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return std::nullopt;
    return value;
  }
  platform::testing::TestDevice device_;
};

TEST_F(RadiodiagSettingsTest, MissingOrMalformedValuesKeepTheDefaults) {
  CRadiodiagSetup setup;
  setup.Load();
  EXPECT_EQ(setup.interval_ms, 3000u);
  EXPECT_EQ(setup.auto_start, 1u);
  // Ten bytes: four characters and the terminator, in a type that Load must not take as a number.
  Put(u"Interval", REG_SZ, u"7000", 10);
  // These zero bytes would turn auto_start off if Load accepted them.
  const uint16_t two_bytes = 0;
  Put(u"AutoStart", REG_BINARY, &two_bytes, 2);
  setup.Load();
  EXPECT_EQ(setup.interval_ms, 3000u);
  EXPECT_EQ(setup.auto_start, 1u);
  const DWORD interval = 7000, off = 0;
  Put(u"Interval", REG_DWORD, &interval, 4);
  Put(u"AutoStart", REG_DWORD, &off, 4);
  setup.Load();
  EXPECT_EQ(setup.interval_ms, 7000u);
  EXPECT_EQ(setup.auto_start, 0u);
}

TEST_F(RadiodiagSettingsTest, OkWritesOnlyAChange) {
  CRadiodiagSetup setup;
  // Text and flag equal the defaults, so neither value is created.
  setup.Commit(u"3", true);
  EXPECT_FALSE(Get(u"Interval"));
  EXPECT_FALSE(Get(u"AutoStart"));
  // The interval changes, and then both values are written, the unchanged flag too.
  setup.Commit(u"0", true);
  EXPECT_EQ(Get(u"Interval"), 1000u);
  EXPECT_EQ(Get(u"AutoStart"), 1u);
  setup.Commit(u"4", false);
  EXPECT_EQ(Get(u"Interval"), 4000u);
  EXPECT_EQ(Get(u"AutoStart"), 0u);
}

TEST(RadiodiagInterval, TextAndEntries) {
  struct Case {
    const char16_t* text;
    DWORD ms;
  } cases[] = {{u"0", 1000}, {u"abc", 1000}, {u"", 1000}, {u"2", 2000}, {u"7", 7000}, {u" 12x", 12000},
               {u"99999999999", 4294967000u}};
  // Leading digits count as seconds, with a minimum of one. The longest case is held at 4294967 s,
  // the most whole seconds whose milliseconds fit in 32 bits.
  for (const Case& c : cases) EXPECT_EQ(radiodiag::IntervalOfText(c.text), c.ms);
  std::u16string text;
  EXPECT_EQ(radiodiag::IntervalEntry(7000, text), -1);
  EXPECT_EQ(text, u"7");
  // The result is an index, so 5 s is entry 4; -1 means that no entry matches exactly, as for 1500
  // ms, whose text is cut to whole seconds.
  EXPECT_EQ(radiodiag::IntervalEntry(5000, text), 4);
  EXPECT_EQ(text, u"5");
  EXPECT_EQ(radiodiag::IntervalEntry(1500, text), -1);
  EXPECT_EQ(text, u"1");
}

}  // namespace
