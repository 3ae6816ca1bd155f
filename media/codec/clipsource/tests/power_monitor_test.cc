// The readers' power monitor: suspend and resume notifications from the power manager gate file
// access for every reader of the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/src/creader.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"

namespace clipsource {
namespace {

class PowerMonitorTest : public ::testing::Test {
 protected:
  void TearDown() override { PowerFlag() = 1; }
  platform::testing::TestDevice device_;
};

TEST_F(PowerMonitorTest, SuspendClosesFileAccessAndPowerOnOpensIt) {
  std::u16string name = testing::WriteDeviceFile(device_, "voice.amr", testing::EncodeAmrNb(5));
  CReader helper;
  helper.StartPowerMonitor();
  ASSERT_TRUE(testing::Eventually([&] { return helper.Monitoring(); }));
  platform::DebugCapture log;
  SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, 0);
  // The monitor clears the flag, then logs the transition.
  ASSERT_TRUE(testing::Eventually([&] { return PowerFlag() == 0 && log.Contains("POWER_STATE_SUSPEND: 2097152"); }));
  std::unique_ptr<CZYLAVRdr> reader;
  ASSERT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
  EXPECT_EQ(reader->Open(name.c_str()), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("Power Off!"));

  // A wake-up leaves the device unattended, still off for the readers, until it is on.
  platform::power::Wakeup();
  SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
  ASSERT_TRUE(testing::Eventually([] { return PowerFlag() == 1; }));
  ASSERT_EQ(reader->Open(name.c_str()), S_OK);
  ASSERT_EQ(reader->StartPowerMonitor(), S_OK);
  EXPECT_EQ(reader->UnpreparePlay(), S_OK);
  helper.StopPowerMonitor();
  EXPECT_FALSE(helper.Monitoring());
}

TEST_F(PowerMonitorTest, StartsOnceAndStopsByJoining) {
  CReader helper;
  ASSERT_TRUE(helper.Initialized());
  helper.StartPowerMonitor();
  EXPECT_TRUE(helper.MonitorRunning());
  helper.StartPowerMonitor();
  EXPECT_TRUE(helper.MonitorRunning());
  helper.StopPowerMonitor();
  EXPECT_FALSE(helper.MonitorRunning());
  helper.StopPowerMonitor();
}

TEST_F(PowerMonitorTest, SwitchedOffInTheRegistry) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\DirectShow", u"MonitorPowerStatus", 0);
  CReader helper;
  helper.StartPowerMonitor();
  EXPECT_FALSE(helper.MonitorRunning());
}

TEST_F(PowerMonitorTest, InitClearsTheRemovedMediaFlag) {
  FileSource().removed_media = 1;
  CReader helper;
  EXPECT_EQ(FileSource().removed_media.load(), 0u);
}

}  // namespace
}  // namespace clipsource
