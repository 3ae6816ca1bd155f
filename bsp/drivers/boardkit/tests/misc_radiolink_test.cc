// MIS1:'s RIL hook in a booted device: devmgr loads Boardkit's MIS1: and Radiolink, the hook
// connects through "ril.dll" once the drivers are up, and when the SIM is ready for messages it
// reads EF SMSP of the simulated SIM through the real driver (AT+CRSM) and writes the gateway it
// finds, or none, under System\Inbox\Settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

// An SMSP record of 40 bytes (12 of alpha identifier): TP-DA 27 bytes from the end, the protocol
// identifier 3 bytes from the end.
std::string SmspRecord(uint8_t pid, const std::vector<uint8_t>& address) {
  std::string r(40, '\xFF');
  for (size_t i = 0; i < address.size(); ++i) r[13 + i] = static_cast<char>(address[i]);
  r[40 - 3] = static_cast<char>(pid);
  return r;
}

void SetDword(const char16_t* subkey, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetString(const char16_t* subkey, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class MiscRilHookTest : public ril_test::BootedRadioTest {
 protected:
  void BeforeBoot() override {
    // MIS1: alone of Boardkit's devices (the others need the board's modem side), ahead of the
    // radio driver as in Boardkit.reg.
    const char16_t* mis = u"Drivers\\BuiltIn\\MIS";
    SetString(mis, u"Dll", u"Boardkit.dll");
    SetString(mis, u"Prefix", u"MIS");
    SetDword(mis, u"Index", 1);
    SetDword(mis, u"Order", 7);
    SetDword(u"Drivers\\BuiltIn\\RIL", u"EnableSmspFromSim", 1);
  }
  // Puts EF SMSP on the SIM, brings the SIM up from another process and waits for the search's end.
  void RunSearch(const std::vector<std::string>& records) {
    ASSERT_TRUE(WaitForLog("HookRIL() : exiting")) << Log();
    std::string content;
    for (const auto& r : records) content += r;
    modem_->WithInterpreter([&](modem::Interpreter& i) { i.sim().files[0x6F42] = {40, content}; });
    ril_test::Process rilstate(u"rilstate.exe", u"--timeout-ms 30000");
    ASSERT_TRUE(rilstate.ok());
    ASSERT_TRUE(WaitForLog("SetSmspToRegistry():set cszSms2SmtpGatewayAddr to")) << Log();
  }
  DWORD Dword(const char16_t* name) {
    DWORD value = 0xFFFF, size = sizeof value, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\Inbox\\Settings", 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
  }
  std::u16string ShortCode() {
    char16_t text[64] = {};
    DWORD size = sizeof text - 2, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\Inbox\\Settings", 0, KEY_READ, &key) != ERROR_SUCCESS) return u"?";
    RegQueryValueEx(key, u"SMStoSMTPShortCode", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return text;
  }
  size_t Reads() const {
    size_t n = 0;
    for (const auto& line : modem_->Transcript()) n += line.rfind("AT+CRSM=178,28482,", 0) == 0;
    return n;
  }
};

TEST_F(MiscRilHookTest, TheGatewayOfTheSecondRecordIsWritten) {
  ASSERT_NO_FATAL_FAILURE(RunSearch({SmspRecord(0x00, {3, 0x91, 0x45, 0xF6}), SmspRecord(0x32, {3, 0x91, 0x21, 0xF3}),
                                     SmspRecord(0x32, {3, 0x91, 0x99, 0xF9})}));
  EXPECT_NE(Log().find("SetSmspToRegistry():set cszSms2SmtpGatewayAddr to +123"), std::string::npos) << Log();
  EXPECT_EQ(ShortCode(), u"+123");
  EXPECT_EQ(Dword(u"AllowSMStoSMTPAddress"), 1u);
  EXPECT_EQ(Dword(u"AllowSMStoSMTPConcatenation"), 1u);
  EXPECT_EQ(Reads(), 2u);  // the third record is not read
}

TEST_F(MiscRilHookTest, NoRecordForElectronicMailWritesNone) {
  ASSERT_NO_FATAL_FAILURE(RunSearch({SmspRecord(0x00, {3, 0x91, 0x21, 0xF3}), SmspRecord(0x31, {3, 0x91, 0x21, 0xF3})}));
  EXPECT_EQ(ShortCode(), u"");
  EXPECT_EQ(Dword(u"AllowSMStoSMTPAddress"), 0u);
  EXPECT_EQ(Reads(), 2u);
}

}  // namespace
