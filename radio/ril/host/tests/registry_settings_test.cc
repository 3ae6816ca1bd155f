// The driver's settings in the device registry: the Radiolink defaults imported from its .reg,
// typed reads that treat a wrong type or size as absent, and writes the driver publishes.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/ril/host/registry_settings.h"

namespace {

using ril::RegistrySettings;
using ril::Root;

// Each test starts from a fresh device with the .reg file imported. The store is closed in
// TearDown, while device_ still exists, since members are destroyed after it.
class RegistrySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
  }
  void TearDown() override { platform::reg::CloseStore(); }

  platform::testing::TestDevice device_;
  RegistrySettings settings_;
};

TEST_F(RegistrySettingsTest, ReadsTheImportedDefaults) {
  EXPECT_EQ(settings_.GetString(Root::kLocalMachine, ril::kKeyRil, "ComPort"), "COM6:");
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "BaudRate"), 115200u);
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "DataModeInteruptionQuantum"), 500u);
  // Reads return an optional, so a stored 0 differs from an absent value and this check fails if
  // EnableACI is missing.
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, ril::kKeyBuiltIn, "EnableACI"), 0u);
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil + "\\APIInfo\\111", "Timeout"), 60000u);
  // The key is spelled in lower case on purpose: key names are matched without regard to case.
  EXPECT_EQ(settings_.GetString(Root::kLocalMachine, "drivers\\builtin\\ril", "Dll"), "Radiolink.dll");
}

TEST_F(RegistrySettingsTest, WrongTypesAndMissingValuesReadAsAbsent) {
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "ComPort"));
  EXPECT_FALSE(settings_.GetString(Root::kLocalMachine, ril::kKeyRil, "BaudRate"));
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "NoSuchValue"));
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, "Software\\No\\Such\\Key", "BaudRate"));
  // Four bytes, the size of a DWORD, so the type REG_BINARY is the one thing that can make the
  // read below come back empty.
  uint32_t binary = 7;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, u"Short", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&binary), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "Short"));
}

TEST_F(RegistrySettingsTest, WritesReachTheRegistryAndDeleteRemoves) {
  ASSERT_TRUE(settings_.SetString(Root::kLocalMachine, ril::kKeyBuiltIn, "StoredIMSI", "001010123456789"));
  // Reads through the platform's registry instead of settings_, which shows that the write reached
  // the store other programs see and under the right root and key.
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"StoredIMSI", u"", 64),
            u"001010123456789");
  ASSERT_TRUE(settings_.SetDword(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount", 3));
  EXPECT_EQ(platform::reg::ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\Phone\\ZYLPhoneInfo", u"VoiceCallCount", 0), 3u);
  // The name holds a character outside ASCII, so it comes back intact only if the conversions to
  // and from the registry's wide strings agree.
  ASSERT_TRUE(settings_.SetString(Root::kLocalMachine, ril::kKeyRil, "Name", "Zoë"));
  EXPECT_EQ(settings_.GetString(Root::kLocalMachine, ril::kKeyRil, "Name"), "Zoë");
  EXPECT_TRUE(settings_.Delete(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount"));
  EXPECT_FALSE(settings_.GetDword(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount"));
  // Deleting a value that is already gone returns false, whereas DeleteKey below returns true for
  // a missing key.
  EXPECT_FALSE(settings_.Delete(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount"));
}

TEST_F(RegistrySettingsTest, DeleteKeyTakesTheSubkeysWithIt) {
  const std::string cache = "Comm\\Cellular\\Ril\\EONS.cache";
  ASSERT_TRUE(settings_.SetString(Root::kLocalMachine, cache + "\\opl\\1", "PLMN", "00101x"));
  ASSERT_TRUE(settings_.SetString(Root::kLocalMachine, cache + "\\opl\\2", "PLMN", "26202x"));
  ASSERT_TRUE(settings_.SetDword(Root::kLocalMachine, cache, "SIMSupportFlag", 6));
  EXPECT_TRUE(settings_.DeleteKey(Root::kLocalMachine, cache + "\\opl"));
  // Opens the key itself, because a failed value read could also mean that the key is still there
  // without the value.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Comm\\Cellular\\Ril\\EONS.cache\\opl\\2", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(settings_.GetString(Root::kLocalMachine, cache + "\\opl\\1", "PLMN"));
  // The parent key and its own values must survive the removal of a subkey.
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, cache, "SIMSupportFlag"), 6u);
  EXPECT_TRUE(settings_.DeleteKey(Root::kLocalMachine, cache + "\\opl"));  // gone already: done

  // The in-memory settings must follow the same rules. Deleting "PNN" takes "pnn\1" despite the
  // case, but leaves "pnnx", which shares the letters without a backslash after them, and the same
  // path under the other root.
  ril::MemorySettings memory;
  memory.SetString(Root::kLocalMachine, cache + "\\pnn\\1", "long name", "A");
  memory.SetString(Root::kLocalMachine, cache + "\\pnnx", "long name", "B");
  memory.SetString(Root::kCurrentUser, cache + "\\pnn\\1", "long name", "C");
  EXPECT_TRUE(memory.DeleteKey(Root::kLocalMachine, cache + "\\PNN"));
  EXPECT_FALSE(memory.GetString(Root::kLocalMachine, cache + "\\pnn\\1", "long name"));
  EXPECT_EQ(memory.GetString(Root::kLocalMachine, cache + "\\pnnx", "long name"), "B");  // a sibling, not a subkey
  EXPECT_EQ(memory.GetString(Root::kCurrentUser, cache + "\\pnn\\1", "long name"), "C");
}

}  // namespace
