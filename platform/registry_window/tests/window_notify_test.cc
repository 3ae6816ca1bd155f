// RegistryNotifyWindow: a value change arrives as a posted message on the window's thread.
#include <gtest/gtest.h>

#include "platform/registry_window/registry_window.h"
#include "platform/testing/testing.h"

namespace {

LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Follows one change from the registry to the message queue. The watch is in place before the
// write, so that write is the change it reports.
TEST(RegistryWindow, ChangePostsTheNewDwordWithTheUserData) {
  platform::testing::TestDevice device;
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &WindowProc;
  window_class.lpszClassName = u"RegistryWatchTest";
  ASSERT_NE(RegisterClass(&window_class), 0);
  HWND window = CreateWindow(u"RegistryWatchTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(window, nullptr);
  HREGNOTIFY notify = nullptr;
  ASSERT_EQ(RegistryNotifyWindow(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Soundhub\\information",
                                 u"Volume", window, 0x464, 5, nullptr, &notify),
            S_OK);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Soundhub\\information",
                                      u"Volume", 0x33),
            ERROR_SUCCESS);
  MSG msg{};
  // The filter from 0x464 to 0x464 passes over other messages queued for the window. GetMessage
  // blocks, so a notification that never arrives shows up as a hang here and not as a failed
  // check.
  ASSERT_TRUE(GetMessage(&msg, window, 0x464, 0x464));
  EXPECT_EQ(msg.message, 0x464u);
  EXPECT_EQ(msg.wParam, 0x33u);
  EXPECT_EQ(msg.lParam, 5);
  EXPECT_EQ(RegistryCloseNotification(notify), S_OK);
  // A null window is refused before NotifyValue is reached, so no watch starts and there is
  // nothing to close.
  EXPECT_EQ(RegistryNotifyWindow(HKEY_LOCAL_MACHINE, u"K", u"v", nullptr, 0x464, 0, nullptr,
                                 &notify),
            E_INVALIDARG);
  DestroyWindow(window);
  platform::reg::CloseStore();
}

}  // namespace
