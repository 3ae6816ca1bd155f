// The driver's settings in the device registry: the Radiolink defaults imported from its .reg,
// typed reads that treat a wrong type or size as absent, and writes the driver publishes.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/ril/host/registry_settings.h"

namespace {

using ril::RegistrySettings;
using ril::Root;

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
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, ril::kKeyBuiltIn, "EnableACI"), 0u);
  EXPECT_EQ(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil + "\\APIInfo\\111", "Timeout"), 60000u);
  EXPECT_EQ(settings_.GetString(Root::kLocalMachine, "drivers\\builtin\\ril", "Dll"), "Radiolink.dll");
}

TEST_F(RegistrySettingsTest, WrongTypesAndMissingValuesReadAsAbsent) {
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "ComPort"));
  EXPECT_FALSE(settings_.GetString(Root::kLocalMachine, ril::kKeyRil, "BaudRate"));
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "NoSuchValue"));
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, "Software\\No\\Such\\Key", "BaudRate"));
  uint32_t binary = 7;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, u"Short", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&binary), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(settings_.GetDword(Root::kLocalMachine, ril::kKeyRil, "Short"));
}

TEST_F(RegistrySettingsTest, WritesReachTheRegistryAndDeleteRemoves) {
  ASSERT_TRUE(settings_.SetString(Root::kLocalMachine, ril::kKeyBuiltIn, "StoredIMSI", "001010123456789"));
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"StoredIMSI", u"", 64),
            u"001010123456789");
  ASSERT_TRUE(settings_.SetDword(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount", 3));
  EXPECT_EQ(platform::reg::ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\Phone\\ZYLPhoneInfo", u"VoiceCallCount", 0), 3u);
  ASSERT_TRUE(settings_.SetString(Root::kLocalMachine, ril::kKeyRil, "Name", "Zoë"));
  EXPECT_EQ(settings_.GetString(Root::kLocalMachine, ril::kKeyRil, "Name"), "Zoë");
  EXPECT_TRUE(settings_.Delete(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount"));
  EXPECT_FALSE(settings_.GetDword(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount"));
  EXPECT_FALSE(settings_.Delete(Root::kCurrentUser, "ControlPanel\\Phone\\ZYLPhoneInfo", "VoiceCallCount"));
}

}  // namespace
