// The power page's settings against the adapter key, the vendor interface and the driver's event.
#include "radio/tools/wifiprefs/power_settings.h"

#include <gtest/gtest.h>

#include "hardware/wlan/adapter/adapter.h"
#include "hardware/wlan/adapter/driver_side.h"
#include "platform/testing/testing.h"

namespace wifiprefs {
namespace {

using wlan_sim::WlanEvent;

TEST(PowerMapping, SliderAndIntervals) {
  EXPECT_EQ(SliderPositionOfMode(1), 0);
  EXPECT_EQ(SliderPositionOfMode(0), 1);
  EXPECT_EQ(SliderPositionOfMode(2), 2);
  EXPECT_EQ(SliderPositionOfMode(3), 1);
  EXPECT_EQ(SliderPositionOfMode(0xFFFFFFFF), 1);
  EXPECT_EQ(ModeOfSliderPosition(0), 1u);
  EXPECT_EQ(ModeOfSliderPosition(1), 0u);
  EXPECT_EQ(ModeOfSliderPosition(2), 2u);
  const DWORD intervals[] = {10, 30, 60, 120, 180, 240, 300};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(IntervalEntry(intervals[i]), i);
  EXPECT_EQ(IntervalEntry(45), -1);
  EXPECT_EQ(IntervalEntry(0), -1);
}

class PowerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(adapter_.Open(), 1); }
  platform::testing::TestDevice device_;
  CWlanAdapter adapter_;
};

TEST_F(PowerSettingsTest, DefaultsWhenNothingIsStored) {
  CPowerSettings settings(adapter_);
  const auto shown = settings.Load();
  EXPECT_EQ(shown.slider, 1);
  EXPECT_EQ(shown.interval_entry, 2);
  EXPECT_FALSE(shown.auto_off);
  EXPECT_EQ(settings.power_mode(), 0u);
  EXPECT_EQ(settings.interval(), 60u);
}

TEST_F(PowerSettingsTest, StoredModeOneMovedToTheMiddleWritesZeroAndAppliesIt) {
  ASSERT_TRUE(adapter_.WriteSetting(kPowerModeValue, 1));
  CPowerSettings settings(adapter_);
  EXPECT_EQ(settings.Load().slider, 0);
  EXPECT_FALSE(settings.OnSliderMoved(0));  // the same mode: nothing written
  EXPECT_EQ(wlan_sim::ReadAdapter().power_mode_sets, 0u);
  EXPECT_TRUE(settings.OnSliderMoved(1));
  EXPECT_EQ(wlan_sim::ReadDriverParms().power_mode, 0u);
  const auto s = wlan_sim::ReadAdapter();
  EXPECT_EQ(s.power_mode_sets, 1u);
  EXPECT_EQ(s.power_mode, 0u);
  EXPECT_TRUE(settings.OnSliderMoved(2));
  EXPECT_EQ(wlan_sim::ReadDriverParms().power_mode, 2u);
  EXPECT_EQ(wlan_sim::ReadAdapter().power_mode, 2u);
}

TEST_F(PowerSettingsTest, AnUnlistedIntervalSelectsNothingAndEntryZeroWritesTen) {
  ASSERT_TRUE(adapter_.WriteSetting(kAutoOffIntervalValue, 45));
  ASSERT_TRUE(adapter_.WriteSetting(kAutoOffEnableValue, 1));
  wlan_sim::WlanDriverSide driver({WlanEvent::kSettingChange});
  CPowerSettings settings(adapter_);
  const auto shown = settings.Load();
  EXPECT_EQ(shown.interval_entry, -1);
  EXPECT_TRUE(shown.auto_off);
  EXPECT_FALSE(settings.OnIntervalChosen(-1));
  EXPECT_FALSE(driver.Take(WlanEvent::kSettingChange));
  EXPECT_TRUE(settings.OnIntervalChosen(0));
  EXPECT_EQ(wlan_sim::ReadDriverParms().auto_off_interval, 10u);
  EXPECT_TRUE(driver.Take(WlanEvent::kSettingChange));
  EXPECT_FALSE(settings.OnIntervalChosen(0));
  EXPECT_FALSE(driver.Take(WlanEvent::kSettingChange));
}

TEST_F(PowerSettingsTest, SwitchingAutoOffWritesBeforeAnnouncing) {
  wlan_sim::WlanDriverSide driver({WlanEvent::kSettingChange});
  CPowerSettings settings(adapter_);
  settings.Load();
  EXPECT_TRUE(settings.OnAutoOffClicked(true));
  EXPECT_TRUE(driver.Take(WlanEvent::kSettingChange));
  EXPECT_EQ(wlan_sim::ReadDriverParms().auto_off_enable, 1u);
  EXPECT_TRUE(settings.OnAutoOffClicked(false));
  // The event is set once the value is there for the driver to read.
  EXPECT_TRUE(driver.Take(WlanEvent::kSettingChange));
  EXPECT_EQ(wlan_sim::ReadDriverParms().auto_off_enable, 0u);
  // A stored value other than 1 is off.
  ASSERT_TRUE(adapter_.WriteSetting(kAutoOffEnableValue, 2));
  EXPECT_FALSE(settings.Load().auto_off);
}

}  // namespace
}  // namespace wifiprefs
