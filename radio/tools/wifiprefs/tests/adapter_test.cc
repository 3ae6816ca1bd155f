// The adapter object over the vendor library's stand-in, the board's power controls and the
// named events, with the simulated adapter set by the test.
#include "radio/tools/wifiprefs/wlan_adapter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hardware/wlan/adapter/adapter.h"
#include "hardware/wlan/adapter/driver_side.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/tools/wifiprefs/link_view.h"

namespace wifiprefs {
namespace {

using wlan_sim::AdapterState;
using wlan_sim::UpdateAdapter;
using wlan_sim::WlanDriverSide;
using wlan_sim::WlanEvent;

class AdapterTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for every test, so each one runs with its own device object.
  platform::testing::TestDevice device_;
};

TEST_F(AdapterTest, OpensTheLibraryAndReadsTheAdapterName) {
  CWlanAdapter adapter;
  ASSERT_EQ(adapter.Open(), 1);
  EXPECT_TRUE(adapter.Available());
  EXPECT_EQ(adapter.adapter_name(), u"TNETWLN1");
  EXPECT_EQ(adapter.SettingsKey(), u"Comm\\TNETWLN1\\Parms");
  adapter.Close();
  EXPECT_FALSE(adapter.Available());

  // The name is read only in Open, so the new registry value shows after the next Open and
  // replaces the default name in the settings key as well.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kAdapterNameKey, u"AdapterName", u"WLAN7"), 0);
  ASSERT_EQ(adapter.Open(), 1);
  EXPECT_EQ(adapter.adapter_name(), u"WLAN7");
  EXPECT_EQ(adapter.adapter_name_bytes(), "WLAN7");
  EXPECT_EQ(adapter.SettingsKey(), u"Comm\\WLAN7\\Parms");
}

TEST_F(AdapterTest, AnInterfaceThatCannotBeMadeLeavesEveryQueryAtZero) {
  UpdateAdapter([](AdapterState& s) { s.failing = wlan_sim::kFailCreate; });
  CWlanAdapter adapter;
  EXPECT_EQ(adapter.Open(), 0);
  EXPECT_FALSE(adapter.Available());
  EXPECT_EQ(adapter.QueryRadioState(), 0);
  EXPECT_EQ(adapter.QueryBssInfo(), 0);
  EXPECT_EQ(adapter.QueryTxRate(), 0);
  EXPECT_EQ(adapter.SetPowerMode(2), 0);
  // Without an interface, Call returns before it reaches any method, so the adapter never sees the
  // request to set the mode.
  EXPECT_EQ(wlan_sim::ReadAdapter().power_mode_sets, 0u);
}

TEST_F(AdapterTest, QueriesAnswerTheAdapterAndCloseTheirSessions) {
  UpdateAdapter([](AdapterState& s) {
    s.association = wlan_sim::Associated("HomeNet", -55, 11, 108);
    s.tx_rate = 22;
  });
  CWlanAdapter adapter;
  ASSERT_EQ(adapter.Open(), 1);
  ASSERT_EQ(adapter.QueryRadioState(), 1);
  EXPECT_TRUE(adapter.radio_on());
  ASSERT_EQ(adapter.QueryBssInfo(), 1);
  const BssFields f = ReadBssFields(adapter.bss());
  EXPECT_EQ(f.ssid, "HomeNet");
  EXPECT_EQ(f.channel, 11u);
  EXPECT_EQ(f.signal, -55);
  EXPECT_EQ(f.state, 3u);
  ASSERT_EQ(adapter.QueryTxRate(), 1);
  EXPECT_EQ(adapter.tx_rate(), 22u);
  ASSERT_EQ(adapter.SetPowerMode(2), 1);

  const AdapterState s = wlan_sim::ReadAdapter();
  EXPECT_EQ(s.power_mode, 2u);
  EXPECT_EQ(s.power_mode_sets, 1u);
  // One session for each of the four calls: radio state, BSS block, rate and power mode. Open
  // itself takes none, and the zero below shows that each was closed again.
  EXPECT_EQ(s.sessions_opened, 4u);
  EXPECT_EQ(s.open_sessions, 0u);
}

TEST_F(AdapterTest, AFailingMethodReportsZeroAndKeepsTheLastAnswer) {
  UpdateAdapter([](AdapterState& s) { s.association = wlan_sim::Associated("First", -50); });
  CWlanAdapter adapter;
  ASSERT_EQ(adapter.Open(), 1);
  ASSERT_EQ(adapter.QueryBssInfo(), 1);
  // The association changes together with the failure, so reading "First" afterwards proves that
  // the answer came from the member and not from the adapter.
  UpdateAdapter([](AdapterState& s) {
    s.association = wlan_sim::Associated("Second", -50);
    s.failing = wlan_sim::kFailBssInfo;
  });
  EXPECT_EQ(adapter.QueryBssInfo(), 0);
  EXPECT_EQ(ReadBssFields(adapter.bss()).ssid, "First");

  // This assignment replaces the BSS failure. Now the session can't be opened, so Call gives up
  // before the method and there is nothing to close.
  UpdateAdapter([](AdapterState& s) { s.failing = wlan_sim::kFailSession; });
  EXPECT_EQ(adapter.QueryRadioState(), 0);
  EXPECT_EQ(adapter.QueryTxRate(), 0);
  EXPECT_EQ(wlan_sim::ReadAdapter().open_sessions, 0u);
}

TEST_F(AdapterTest, TheSettingEventIsSetOnlyWhenTheDriverMadeIt) {
  {
    // No listener: the program's event is made and closed unset, and reports 0.
    EXPECT_EQ(CWlanAdapter::NotifySettingChange(), 0);
    // Made after the notification: the program closed the only handle, which removed the event, so
    // the driver starts with a fresh, unset one.
    WlanDriverSide driver({WlanEvent::kSettingChange});
    EXPECT_FALSE(driver.Take(WlanEvent::kSettingChange));
  }
  WlanDriverSide driver({WlanEvent::kSettingChange});
  EXPECT_EQ(CWlanAdapter::NotifySettingChange(), 1);
  EXPECT_TRUE(driver.Take(WlanEvent::kSettingChange));
  // The first Take used up the signal, so one notification is seen once.
  EXPECT_FALSE(driver.Take(WlanEvent::kSettingChange));
}

TEST_F(AdapterTest, TheLeapEventIsSetWhetherOrNotTheDriverMadeIt) {
  WlanDriverSide driver({WlanEvent::kLeapListChange});
  EXPECT_EQ(CWlanAdapter::NotifyLeapListChange(), 1);
  EXPECT_TRUE(driver.Take(WlanEvent::kLeapListChange));
  // The call signals its own event alone; the setting and status events stay unset.
  EXPECT_FALSE(driver.Take(WlanEvent::kSettingChange));
  EXPECT_FALSE(driver.Take(WlanEvent::kStatusChange));
}

TEST_F(AdapterTest, PowerControlsThroughTheBoard) {
  bool powered = false;
  // The power functions are static and go straight to the board, so no adapter is opened in this
  // test.
  ASSERT_TRUE(CWlanAdapter::IsRadioPowered(&powered));
  EXPECT_TRUE(powered);

  UpdateAdapter([](AdapterState& s) {
    s.powered = 0;
    s.radio_on = 0;
  });
  ASSERT_TRUE(CWlanAdapter::IsRadioPowered(&powered));
  EXPECT_FALSE(powered);
  {
    // Without the driver's status event nothing is set, and the power is on all the same.
    ASSERT_TRUE(CWlanAdapter::SetRadioPowered(1));
    EXPECT_EQ(wlan_sim::ReadAdapter().powered, 1u);
    EXPECT_EQ(wlan_sim::ReadAdapter().radio_on, 1u);
  }
  // The listener exists only from here on, so the status signal taken below belongs to switching
  // off, not to the earlier switching on.
  WlanDriverSide driver({WlanEvent::kStatusChange});
  ASSERT_TRUE(CWlanAdapter::SetRadioPowered(0));
  EXPECT_TRUE(driver.Take(WlanEvent::kStatusChange));
  // Two requests reached the board, one on and one off. Reading the state back after each does not
  // count as a set.
  EXPECT_EQ(wlan_sim::ReadAdapter().power_sets, 2u);

  UpdateAdapter([](AdapterState& s) { s.failing = wlan_sim::kFailPowerControl; });
  EXPECT_FALSE(CWlanAdapter::IsRadioPowered(&powered));
  EXPECT_FALSE(CWlanAdapter::SetRadioPowered(1));
  // A failed control returns before the event is signalled, so listeners hear nothing of a change
  // that did not happen.
  EXPECT_FALSE(driver.Take(WlanEvent::kStatusChange));
}

TEST_F(AdapterTest, SwitchingOnAnUnpoweredRadioPowersIt) {
  UpdateAdapter([](AdapterState& s) {
    s.powered = 0;
    s.radio_on = 0;
  });
  WlanDriverSide driver({WlanEvent::kStatusChange});
  CWlanAdapter adapter;
  ASSERT_EQ(adapter.Open(), 1);
  // The 1 says that the query was answered, not that the radio is on; radio_on holds the state.
  EXPECT_EQ(adapter.QueryRadioState(), 1);
  EXPECT_FALSE(adapter.radio_on());
  // The board reports the power as off, so this takes the direct path, and the status event below
  // is its trace.
  EXPECT_EQ(adapter.SwitchRadioOn(), 1);
  EXPECT_TRUE(driver.Take(WlanEvent::kStatusChange));
  ASSERT_EQ(adapter.QueryRadioState(), 1);
  EXPECT_TRUE(adapter.radio_on());
}

TEST_F(AdapterTest, SwitchingOnAPoweredRadioGoesThroughTheWirelessDevices) {
  // The shell's list holds the phone radio only: no WLAN device to change, which succeeds and
  // leaves the board's power alone.
  CWlanAdapter adapter;
  ASSERT_EQ(adapter.Open(), 1);
  // The radio already has power, so the board branch is skipped. No entry in the list matches, and
  // the result stays at its initial 1.
  EXPECT_EQ(adapter.SwitchRadioOn(), 1);
  EXPECT_EQ(wlan_sim::ReadAdapter().power_sets, 0u);
}

TEST_F(AdapterTest, DwordSettingsInTheAdapterKey) {
  CWlanAdapter adapter;
  // A marker value: still finding 7 after the failed read shows that ReadSetting did not touch it.
  DWORD value = 7;
  EXPECT_FALSE(adapter.ReadSetting(u"ZYLPowerMode", &value));
  EXPECT_EQ(value, 7u);
  ASSERT_TRUE(adapter.WriteSetting(u"ZYLPowerMode", 2));
  ASSERT_TRUE(adapter.ReadSetting(u"ZYLPowerMode", &value));
  EXPECT_EQ(value, 2u);
  // The driver's side reads the same value back, so the key and the value name are the ones it
  // looks for.
  EXPECT_EQ(wlan_sim::ReadDriverParms().power_mode, 2u);

  // A value of another type is unreadable.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, adapter.SettingsKey(), u"ZYLAutoOffEnable", u"1"), 0);
  // In UTF-16 the text "1" with its terminator takes four bytes, as many as a DWORD, so the size
  // alone would not give it away; the type check rejects it.
  EXPECT_FALSE(adapter.ReadSetting(u"ZYLAutoOffEnable", &value));
}

}  // namespace
}  // namespace wifiprefs
