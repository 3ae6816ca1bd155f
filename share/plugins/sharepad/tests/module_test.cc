#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

// Sharepad.dll needs Sharebridge.dll, which carries its own copy of the host layer's static
// libraries (docs/share-engine.md); this process exports the host layer, whose definitions the
// module's references take, and the sanitizer's one-definition check would stop at the copies.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

namespace {

TEST(SharepadModule, LoadsItsResourceModuleAndExportsTheTwentyFiveEntries) {
  platform::testing::TestDevice device;
  HMODULE plugin = LoadLibrary(u"Sharepad.dll");
  ASSERT_NE(plugin, nullptr) << GetLastError();
  EXPECT_NE(GetModuleHandle(u"Sharepadres.dll"), nullptr);
  const char* names[] = {
      "PPG_VS_Begin", "PPG_VS_End", "PPG_VS_GetVersion", "PPG_VS_StartZovadUharing", "PPG_VS_CancelZovadUharing",
      "PPG_VS_StopZovadUharing", "PPG_VS_AcceptVSInvite", "PPG_VS_RejectVSInvite", "PPG_VS_StartRecordVideo",
      "PPG_VS_StopRecordVideo", "PPG_VS_SaveRecordVideo", "PPG_VS_CheckVideoFileFormat", "PPG_VS_SetCameraSource",
      "PPG_VS_SetDisplayArea", "PPG_VS_ActiveDisplay", "PPG_VS_InActiveDisplay", "PPG_VS_SetScreenOrientation",
      "PPG_VS_SetCameraBrightness", "PPG_VS_GetCameraBrightness", "PPG_VS_SetCameraZoom", "PPG_VS_GetCameraZoom",
      "PPG_VS_SetBatteryState", "PPG_VS_DoVerbEnd", "PPG_VS_SelfEndCall", "PPG_VS_DoCmd"};
  for (const char* name : names) EXPECT_NE(GetProcAddress(plugin, name), nullptr) << name;
  auto version = reinterpret_cast<uint32_t (*)()>(GetProcAddress(plugin, "PPG_VS_GetVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 1000u);
  // A zero host message is refused before any window or engine is made.
  auto begin = reinterpret_cast<int32_t (*)(HWND, UINT)>(GetProcAddress(plugin, "PPG_VS_Begin"));
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin(nullptr, 0), -2);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"SoftWare\\ZYL\\Phone\\VSData", u"VS_ServiceEnable", 9), 0u);
  EXPECT_TRUE(FreeLibrary(plugin));
  platform::reg::CloseStore();
}

}  // namespace
