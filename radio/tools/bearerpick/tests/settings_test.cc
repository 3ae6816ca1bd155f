// The CSD line type and packet-data authentication settings in the device registry, then read
// by the RIL driver (on the same registry) against the simulated modem: "AT+CBST=..." before a
// circuit-switched data dial and "AT+CPPP=..." for the authentication request.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "hardware/modem/modem.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/testing/testing.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/host/registry_settings.h"
#include "radio/ril/in_process/in_process_device.h"
#include "radio/tools/bearerpick/bearer_settings.h"
#include "radio/tools/packetauth/auth_settings.h"

namespace {

using bearerpick::ReadDword;

const std::u16string kExtend = u"ControlPanel\\PhoneExtendFunction";

// Calls the settings code directly on the test device's registry; a test that also calls
// StartRadio has a real driver read the same values and talk to the simulated modem. Await and the
// static callbacks share `results_` under `mutex_`.
class OneSettingTest : public ::testing::Test {
 protected:
  // Takes the radio down from the client inwards: first the handle, whose callbacks point at this
  // fixture, then the device the proxy uses, then the driver, then the modem it talks to. The
  // registry store closes last because the driver takes its settings from it. The null checks
  // serve tests that never call StartRadio.
  void TearDown() override {
    if (ril_ != nullptr) platform::RIL_Deinitialize(ril_);
    platform::RIL_SetDeviceIo(nullptr);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
    platform::reg::CloseStore();
  }
  void Put(HKEY root, const std::u16string& key, const std::u16string& name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // A failed ASSERT leaves only this helper; the test body goes on.
    ASSERT_EQ(RegCreateKeyEx(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition), ERROR_SUCCESS);
    RegSetValueEx(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
  }
  void PutDword(HKEY root, const std::u16string& key, const std::u16string& name, DWORD v) {
    Put(root, key, name, REG_DWORD, &v, 4);
  }
  void PutString(const std::u16string& name, const std::u16string& text) {
    // The size is in bytes and includes the terminator: the 15 characters of "14400 bps(v.34)"
    // make 32.
    Put(HKEY_LOCAL_MACHINE, bearerpick::kRateListKey, name, REG_SZ, text.c_str(),
        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }
  std::optional<DWORD> Stored(const std::u16string& name) { return ReadDword(HKEY_CURRENT_USER, kExtend, name); }

  // Modem and driver on the device registry; the proxy bound to the driver.
  void StartRadio() {
    // The modem runs before the driver starts, so that the initialisation commands find something
    // to answer them.
    modem_ = std::make_unique<modem::Modem>(ril::harness::ModemLine(link_));
    modem_->Start();
    driver_ = std::make_unique<ril::RilDriver>(std::make_shared<ril::RegistrySettings>(),
                                               std::make_unique<ril::harness::LinkPort>(link_),
                                               ril::harness::QuickPollTiming());
    ASSERT_TRUE(driver_->StartInit());
    // StartInit returning true is not yet the end of initialisation, hence the wait for the ready
    // state.
    ASSERT_TRUE(driver_->WaitForReadyState(ril::kReadyInitialised, ril::harness::kLongWait));
    device_io_ = std::make_shared<ril::InProcessRilDevice>(*driver_);
    // Installed before RIL_Initialize so that the proxy reaches this test's driver. `this` comes
    // back to the callbacks as `param`.
    platform::RIL_SetDeviceIo(device_io_);
    ASSERT_EQ(platform::RIL_Initialize(1, OnResult, OnNotify, 0, this, &ril_), 0);
  }
  // Waits for the response to the command `id`. A response may arrive before the caller gets here,
  // so it is looked up in the map rather than awaited as an event; the predicate is then true at
  // once.
  std::pair<uint32_t, std::string> Await(platform::RilHresult id) {
    EXPECT_GT(id, 0);
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ril::harness::kLongWait), [&] { return results_.count(id) != 0; });
    // A timeout yields code 0, which differs from the 1 the tests expect for success.
    return results_.count(id) ? results_[id] : std::pair<uint32_t, std::string>{0, {}};
  }
  bool SentStarting(const std::string& prefix) {
    auto t = modem_->Transcript();
    // rfind with position 0 can match only at the start of the line, so it works as a prefix test
    // without searching further.
    return std::any_of(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  platform::testing::TestDevice device_;
  modem::Link link_;
  std::unique_ptr<modem::Modem> modem_;
  // Declared after `link_` and `modem_` and before `device_io_`, so destruction drops the device
  // first, then the driver it refers to, and the link last.
  std::unique_ptr<ril::RilDriver> driver_;
  std::shared_ptr<ril::InProcessRilDevice> device_io_;
  platform::HRIL ril_ = nullptr;

 private:
  static void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
    auto* self = static_cast<OneSettingTest*>(param);
    std::lock_guard lock(self->mutex_);
    // The data is copied so that Await can hand it out after the callback has returned; null data
    // becomes an empty string.
    self->results_[id] = {code, std::string(static_cast<const char*>(data), data ? size : 0)};
    self->cv_.notify_all();
  }
  static void OnNotify(uint32_t, const void*, uint32_t, void*) {}
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<platform::RilHresult, std::pair<uint32_t, std::string>> results_;
};

TEST_F(OneSettingTest, WithoutARateListTheBuiltInRatesAndDefaultsAreWritten) {
  bearerpick::LinePage page = bearerpick::OpenPage();
  ASSERT_EQ(page.rates.size(), 3u);
  EXPECT_EQ(page.rates[1], u"9600 bps(v.110)");
  EXPECT_EQ(page.rate_data, (std::vector<uint32_t>{7, 71, 12}));
  EXPECT_EQ(page.rate_selected, 0);
  EXPECT_EQ(page.ce_selected, 1);
  EXPECT_EQ(Stored(u"CBSTSpeed"), 7u);
  EXPECT_EQ(Stored(u"CBSTCe"), 1u);
  EXPECT_EQ(Stored(u"CBSTName"), 0u);
}

TEST_F(OneSettingTest, TheRateListComesFromTheRegistry) {
  // Two items are announced but only ItemDesc0 exists, so the list gets one entry and the 75 of
  // ItemIndex1 has no position to go to.
  PutDword(HKEY_LOCAL_MACHINE, bearerpick::kRateListKey, u"TotalItems", 2);
  PutString(u"ItemDesc0", u"14400 bps(v.34)");
  PutDword(HKEY_LOCAL_MACHINE, bearerpick::kRateListKey, u"ItemIndex0", 14);
  PutDword(HKEY_LOCAL_MACHINE, bearerpick::kRateListKey, u"ItemIndex1", 75);
  PutDword(HKEY_CURRENT_USER, kExtend, u"CBSTSpeed", 99);  // matches nothing
  // Any connection element other than 0 selects "Non-transparent", so 5 shows as 1 while the
  // stored 5 stays.
  PutDword(HKEY_CURRENT_USER, kExtend, u"CBSTCe", 5);
  bearerpick::LinePage page = bearerpick::OpenPage();
  ASSERT_EQ(page.rates.size(), 1u);
  EXPECT_EQ(page.rates[0], u"14400 bps(v.34)");
  EXPECT_EQ(page.rate_data[0], 14u);
  EXPECT_EQ(page.rate_selected, 0);
  EXPECT_EQ(page.ce_selected, 1);
  EXPECT_EQ(Stored(u"CBSTSpeed"), 99u);  // not rewritten until Apply
  EXPECT_EQ(Stored(u"CBSTCe"), 5u);
  // A description past 50 characters and a count past 20 are cut.
  PutDword(HKEY_LOCAL_MACHINE, bearerpick::kRateListKey, u"TotalItems", 40);
  for (int n = 0; n < 40; ++n) PutString(u"ItemDesc" + platform::ToUtf16(std::to_string(n)), std::u16string(70, u'x'));
  page = bearerpick::OpenPage();
  // Only numbers 0 to 19 are read. Those without an ItemIndex, here 2 to 19, get the speed value
  // 0.
  EXPECT_EQ(page.rates.size(), 20u);
  EXPECT_EQ(page.rates[19].size(), 50u);
  // A wrong type is unreadable: the built-in list.
  Put(HKEY_LOCAL_MACHINE, bearerpick::kRateListKey, u"TotalItems", REG_SZ, u"2", 4);
  // The text "2" with its terminator is also 4 bytes long, so the size check alone would let it
  // through; the type check is what rejects it.
  EXPECT_EQ(bearerpick::OpenPage().rates.size(), 3u);
}

TEST_F(OneSettingTest, ApplyReachesTheDriversDataDialAndCancelLeavesAll) {
  bearerpick::LinePage page = bearerpick::OpenPage();
  // Cancel: nothing beyond the page's opening is written.
  EXPECT_EQ(Stored(u"CBSTSpeed"), 7u);
  // Position 1 is the built-in 71 and element 0 is "Transparent"; both replace the defaults 7 and
  // 1 that opening the page wrote.
  bearerpick::ApplyPage(page, 1, 0);
  PutDword(HKEY_CURRENT_USER, kExtend, u"CSDISDNEnable", 1);  // the driver's own switch for +CBST
  EXPECT_EQ(Stored(u"CBSTSpeed"), 71u);
  EXPECT_EQ(Stored(u"CBSTCe"), 0u);
  StartRadio();
  EXPECT_EQ(Await(platform::RIL_SetEquipmentState(ril_, ril::kEquipmentStateFull)).first, 1u);
  Await(platform::RIL_Dial(ril_, "0123456", 2, 0));
  // The three parameters are speed, name and connection element: 71 and the last 0 come from
  // ApplyPage, the middle 0 from the CBSTName that OpenPage wrote.
  EXPECT_TRUE(SentStarting("AT+CBST=71,0,0")) << "no +CBST";
}

TEST_F(OneSettingTest, PacketAuthenticationIsStoredSentAndInTheInitialisation) {
  // With nothing stored the page opens on PAP, yet a stored value other than 1 opens it on CHAP,
  // as the loop below checks; absent and 0 are therefore different cases.
  EXPECT_TRUE(packetauth::OpenPageIsPap());
  EXPECT_FALSE(Stored(u"PacketauthMethod"));  // nothing until Apply
  for (DWORD stored : {0u, 3u, 2u}) {
    PutDword(HKEY_CURRENT_USER, kExtend, u"PacketauthMethod", stored);
    EXPECT_FALSE(packetauth::OpenPageIsPap()) << stored;
  }
  PutDword(HKEY_CURRENT_USER, kExtend, u"PacketauthMethod", 1);
  EXPECT_TRUE(packetauth::OpenPageIsPap());
  // Without a RIL handle the call reports failure, but the choice is stored all the same, as the
  // next check shows.
  EXPECT_EQ(packetauth::ApplyMethod(false, nullptr), platform::kRilEFail);
  EXPECT_EQ(Stored(u"PacketauthMethod"), 2u);
  StartRadio();
  const platform::RilHresult id = packetauth::ApplyMethod(true, ril_);
  EXPECT_EQ(Await(id).first, 1u);
  // The number sent is not the number stored: PAP is 1 in the registry, while the command looked
  // for here carries 2.
  EXPECT_TRUE(SentStarting("AT+CPPP=2"));
  EXPECT_EQ(Stored(u"PacketauthMethod"), 1u);
}

}  // namespace
