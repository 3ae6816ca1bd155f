// MIS1: and the flash volume in devmgr, as the booted device has them: on a cold boot, once
// "All_Awake" is set, MIS1:'s cold-boot thread reaches "\Vol:", which Flashvol.dll serves in the
// same devmgr, and the cold-boot tag is cleared.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "hardware/board/kernel_io.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

constexpr char kDrivers[] = R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\MIS]
"Dll"="Boardkit.dll"
"Prefix"="MIS"
"Index"=dword:00000001
"Order"=dword:00000007
)";

class MiscDevmgrTest : public ::testing::Test {
 protected:
  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool WaitForLog(const std::string& fragment) const {
    for (int i = 0; i < 1500; ++i) {
      if (Log().find(fragment) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }
  platform::testing::TestDevice device_;
};

TEST_F(MiscDevmgrTest, TheColdBootTagIsClearedThroughTheVolumeInDevmgr) {
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(FLASHVOL_REG, &error), ERROR_SUCCESS) << error.message;
  ASSERT_EQ(platform::reg::ImportText(kDrivers, &error), ERROR_SUCCESS) << error.message;
  platform::reg::CloseStore();
  board::SetColdBootTag(true);
  HANDLE all_awake = CreateEvent(nullptr, TRUE, FALSE, u"All_Awake");
  auto devmgr = std::make_unique<platform::testing::DeviceProcess>(
      device_.Folder(), (platform::testing::WindowsFolder() / "devmgr.exe").string());
  ASSERT_TRUE(WaitForLog("Device is cold boot")) << Log();
  EXPECT_TRUE(board::ColdBootTag());
  SetEvent(all_awake);
  ASSERT_TRUE(WaitForLog("Clear Coldboot Tag Success")) << Log();
  EXPECT_FALSE(board::ColdBootTag());
  EXPECT_EQ(Log().find("QUERY_FORMAT_PARTITION handle error"), std::string::npos);
  devmgr.reset();
  CloseHandle(all_awake);
}

}  // namespace
