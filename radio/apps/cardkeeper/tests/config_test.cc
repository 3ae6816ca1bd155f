// Cardkeeper's configuration from the device's registry, the marks written back, and the error
// table.
#include "radio/apps/cardkeeper/config.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace cardkeeper {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // The assertions end just this helper when they fail; the calling test goes on.
  static void SetDword(const char16_t* key, const char16_t* name, DWORD value, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, key, 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // Takes type and byte count apart from the data, so that a test can store values that don't fit
  // their type.
  static void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kConfigKey, 0, nullptr, 0, 0, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(k);
  }

  // A new device for each test, so the values one test sets aren't there for the next.
  platform::testing::TestDevice phone_;
};

TEST_F(ConfigTest, DefaultsAndTheKeysCreated) {
  CardkeeperConfig c = LoadConfig();
  EXPECT_FALSE(c.ShowSdn());
  EXPECT_TRUE(c.ShowOwnNumbers());
  EXPECT_FALSE(c.range_read);
  EXPECT_FALSE(c.new_sim);
  EXPECT_TRUE(c.type_marks[0].empty());
  // The test creates no key itself, so both opens succeed because LoadConfig made the keys.
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigKey, 0, 0, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"\\ControlPanel\\Sip", 0, 0, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(ConfigTest, SwitchesFromTheProgramsAndTheDriversKeys) {
  SetDword(kConfigKey, u"Enable_SDN", 2);
  SetDword(kConfigKey, u"Disable_OwnNumber", 1);
  // Kept as the number it is, not reduced to a flag: 5 is read back as 5, and FieldsOf disables a
  // field at exactly 1.
  SetDword(kConfigKey, u"Disable_ANRA", 5);
  SetDword(kConfigKey, u"Work_Tel_Flag", 1);
  SetDword(kRilKey, u"ZYLmaskW1", 0x10001);
  // 2052 is 0x0804, the Windows language identifier of Chinese as used in China.
  SetDword(u"MUI", u"CurLang", 2052, HKEY_CURRENT_USER);
  SetDword(u"\\ControlPanel\\Sip", u"TurnOffAutoDeploy", 1, HKEY_CURRENT_USER);
  CardkeeperConfig c = LoadConfig();
  EXPECT_FALSE(c.ShowSdn()) << "only exactly 1 shows the SDN item";
  EXPECT_FALSE(c.ShowOwnNumbers());
  EXPECT_EQ(c.disable_anra, 5u);
  EXPECT_EQ(c.type_flags[1], 1u);
  EXPECT_EQ(c.type_flags[0], 0u);
  EXPECT_TRUE(c.range_read);
  EXPECT_TRUE(c.ChineseNames());
  EXPECT_TRUE(c.turn_off_auto_deploy);
  SetDword(kConfigKey, u"Enable_SDN", 1);
  EXPECT_TRUE(LoadConfig().ShowSdn());
}

TEST_F(ConfigTest, NewSimMarkerOnlyWhenAsked) {
  // The driver's marker alone has no effect; QueryNewSIM must be set as well.
  SetDword(kRilKey, u"SIMChanged", 1);
  EXPECT_FALSE(LoadConfig().new_sim) << "QueryNewSIM not set";
  SetDword(kConfigKey, u"QueryNewSIM", 1);
  EXPECT_TRUE(LoadConfig().new_sim);
  SetDword(kRilKey, u"SIMChanged", 0);
  EXPECT_FALSE(LoadConfig().new_sim);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRilKey, 0, 0, &k), ERROR_SUCCESS);
  // Deleting the value differs from setting it to 0: with 0 the flag is cleared, with no value it
  // stays set because QueryNewSIM is 1.
  RegDeleteValue(k, u"SIMChanged");
  RegCloseKey(k);
  EXPECT_TRUE(LoadConfig().new_sim) << "missing marker keeps the flag";
}

// A value is taken if its type is a string, its byte count is even, it ends in a terminator and it
// fits its field. Any other reads as empty, and its neighbours still load.
TEST_F(ConfigTest, StringValuesMustBeWellFormed) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::u16string data;
    DWORD bytes;
    std::u16string read;
  };
  // Byte counts include the terminator where there is one: "(M)" is 3 + 1 characters of 2 bytes,
  // so 8. "ABCDE" with its terminator takes 12, one character more than a mark may have, while the
  // own number's name has room for "Office" in 14.
  const Case cases[] = {
      {u"Mobile_Tel_Mark", REG_SZ, u"(M)", 8, u"(M)"},
      {u"Work_Tel_Mark", REG_EXPAND_SZ, u"W", 4, u"W"},
      {u"Home_Tel_Mark", 3, u"H", 4, u""},             // binary
      {u"Company_Tel_Mark", REG_SZ, u"C", 3, u""},     // odd length
      {u"Work2_Tel_Mark", REG_SZ, u"ABCDE", 12, u""},  // no room for five characters and the terminator
      {u"Home2_Tel_Mark", REG_SZ, u"ABCD", 8, u""},    // no terminator
      {u"OwnNo_Record2", REG_SZ, u"Office", 14, u"Office"},
  };
  // No count goes past the string's own terminator, so the bytes behind c_str() suffice for all
  // the cases.
  for (const Case& c : cases) SetRaw(c.name, c.type, c.data.c_str(), c.bytes);
  CardkeeperConfig config = LoadConfig();
  EXPECT_EQ(config.type_marks[0], u"(M)");
  EXPECT_EQ(config.type_marks[1], u"W");
  EXPECT_EQ(config.type_marks[2], u"");
  EXPECT_EQ(config.type_marks[3], u"");
  EXPECT_EQ(config.type_marks[4], u"");
  EXPECT_EQ(config.type_marks[5], u"");
  EXPECT_EQ(config.own_number_names[1], u"Office");
}

TEST_F(ConfigTest, MarksAndFlagsSurviveARestart) {
  CardkeeperConfig c = LoadConfig();
  c.type_marks[9] = u"Asst";
  // Eight characters, to be stored as the first four. Loading turns a mark that is too long into
  // an empty one, so the cut to "Long" has to happen when saving.
  c.type_marks[8] = u"LongMark";
  c.type_flags[9] = 1;
  ASSERT_TRUE(SaveTypeOptions(c));
  // A second load stands for the restart: it sees just what SaveTypeOptions put in the registry.
  CardkeeperConfig again = LoadConfig();
  EXPECT_EQ(again.type_marks[9], u"Asst");
  EXPECT_EQ(again.type_marks[8], u"Long");
  EXPECT_EQ(again.type_flags[9], 1u);
}

TEST(ErrorTable, MessagesByCode) {
  struct Case {
    uint32_t code;
    uint32_t id;
    std::u16string text;
  };
  // Code 0 gives no message at all, small codes such as 256 are looked up like the SIM errors, and
  // a code without an entry falls back to the general text 84.
  const Case cases[] = {
      {0, 0, u""},
      {256, 113, u"Failed to update Phone Number 2 field."},
      {0x88000340, 66, u"The SIM is full. Delete some SIM contacts and try again."},
      {0x8800006B, 83, u"The phone function is disabled. Please turn on the phone function first in Linkpanel."},
      {0x88000207, 50, u"SIM isn't inserted into the phone. "},
      {0x88000127, 84, u"An error occurs."},  // PUK2 required: not in the table
  };
  for (const Case& c : cases) {
    // Names the code in the output if a check fails, as the loop shares its lines among all cases.
    SCOPED_TRACE(c.code);
    ErrorMessage m = ErrorFor(c.code);
    EXPECT_EQ(m.string_id, c.id);
    EXPECT_EQ(std::u16string(m.text), c.text);
  }
}

}  // namespace
}  // namespace cardkeeper
