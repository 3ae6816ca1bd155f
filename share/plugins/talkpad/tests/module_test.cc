// Talkpad.dll as the dialer loads it, over the scripted wrapper installed as
// \Windows\PTTServiceWrapper.dll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "share/plugins/talkpad.h"

namespace {

// Runs the built plug-in against a scripted wrapper and checks the messages that one outgoing call
// sends to a dialer window. The test resolves the exports by name, starts the plug-in, has the
// script post a dialing event, pumps the queue and compares the collected codes.
constexpr UINT kHostMessage = WM_USER + 9;
// The window procedure has no context argument, so it reaches the test's local vector through this
// pointer, which is null outside the test.
std::vector<WPARAM>* g_codes = nullptr;

LRESULT DialerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kHostMessage && g_codes != nullptr) {
    g_codes->push_back(wparam);
    // The status request is answered without filling its block, so the plug-in sees no voice call
    // and sends no 2129.
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST(TalkpadModule, LoadsTheWrapperByNameAndFollowsItsEvents) {
  platform::testing::TestDevice device;
  std::vector<WPARAM> codes;
  g_codes = &codes;
  WNDCLASS window_class{};
  window_class.lpfnWndProc = DialerProc;
  window_class.lpszClassName = u"TalkpadModuleDialer";
  RegisterClass(&window_class);
  HWND dialer = CreateWindow(u"TalkpadModuleDialer", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  HMODULE plugin = LoadLibrary(u"Talkpad.dll");
  ASSERT_NE(plugin, nullptr) << GetLastError();
  const char* names[] = {"PPG_PTT_Begin", "PPG_PTT_End", "PPG_PTT_DoCmd", "PPG_PTT_DoVerbAccept",
                         "PPG_PTT_DoVerbReject", "PPG_PTT_DoVerbEnd", "PPG_PTT_HoldActiveCall",
                         "PPG_PTT_UnholdActiveCall", "PPG_PTT_GetCallState", "PPG_PTT_GetActiveCallInfo",
                         "PPG_PTT_GetIncomingString", "PPG_PTT_QueryUI", "PPG_PTT_BroadcastAction"};
  for (const char* name : names) EXPECT_NE(GetProcAddress(plugin, name), nullptr) << name;
  auto begin = reinterpret_cast<int32_t (*)(HWND, UINT)>(GetProcAddress(plugin, "PPG_PTT_Begin"));
  auto end = reinterpret_cast<uint32_t (*)()>(GetProcAddress(plugin, "PPG_PTT_End"));
  auto call_state = reinterpret_cast<uint32_t (*)(uint32_t*)>(GetProcAddress(plugin, "PPG_PTT_GetCallState"));
  ASSERT_EQ(begin(dialer, kHostMessage), -1);

  // GetModuleHandle does not load anything, so a handle here proves that Begin loaded the wrapper.
  HMODULE wrapper = GetModuleHandle(u"PTTServiceWrapper.dll");
  ASSERT_NE(wrapper, nullptr);
  auto post = reinterpret_cast<BOOL (*)(DWORD, DWORD, const char16_t*)>(GetProcAddress(wrapper, "PttScript_Post"));
  auto calls = reinterpret_cast<const char* (*)()>(GetProcAddress(wrapper, "PttScript_Calls"));
  ASSERT_TRUE(post != nullptr && calls != nullptr);
  ASSERT_TRUE(post(share::plugins::PTTCALLSTATE_DIALING, 41, u"+15550041"));
  // The event is posted, not sent, so nothing reaches the plug-in until this loop dispatches it.
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // 2239 is the status request made for an idle record 0, 2252 the state change and 2031 the first
  // outgoing call.
  EXPECT_EQ(codes, (std::vector<WPARAM>{2239, 2252, 2031}));
  uint32_t state[8] = {};
  call_state(state);
  EXPECT_EQ(state[3], 1u);  // dialing
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(std::string(calls()), "AddListener;RemoveListener;");
  // Cleared before the window is destroyed, because the vector ends with the test.
  g_codes = nullptr;
  DestroyWindow(dialer);
}

}  // namespace
