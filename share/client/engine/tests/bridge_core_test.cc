// The bridge with the real core on its port thread: the start fills the core's record and the
// first request reaches the core, which speaks to the IMS engine's window (a window of the
// engine's class on the test thread that keeps what it gets).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/kernel/text.h"
#include "share/client/core/port_window.h"
#include "share/client/engine/src/bridge.h"
#include "share/client/engine/tests/engine_fixture.h"

namespace share::engine {
namespace {

using namespace share::engine::testing;

uint16_t FreeUdpPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t length = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length);
  close(s);
  return ntohs(sa.sin_port);
}

std::atomic<int> g_copies{0};
std::atomic<ULONG_PTR> g_last_id{0};

LRESULT ImsWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data) g_last_id = data->dwData;
    ++g_copies;
    return TRUE;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST(BridgeCore, TheStartedCoreTakesTheFirstRequestAndSpeaksToTheImsEngine) {
  EngineDevice device(false, false);
  g_copies = 0;
  g_last_id = 0;
  WriteDword(kClientKey, u"CorePort", FreeUdpPort());
  const std::u16string ims_class = platform::ToUtf16(OVX_IMS_WND_NAME);
  WNDCLASS window_class{};
  window_class.lpfnWndProc = &ImsWndProc;
  window_class.lpszClassName = ims_class.c_str();
  RegisterClass(&window_class);
  HWND ims = CreateWindow(ims_class.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(ims, nullptr);
  {
    VSB bridge;
    VSStartParams params{3000, 10, CodecProfile{2, 3, 15, 64}};
    bridge.SetParams(&params);
    ASSERT_EQ(bridge.Start(), kOk);
    ASSERT_NE(bridge.core(), nullptr);
    PumpMessages();
    EXPECT_EQ(g_copies.load(), 0);  // the core adds its application on the initialisation request
    const VSDisplayInfo display{0, 0, 176, 144, 1, 0};
    ASSERT_EQ(bridge.Initialize(&display), kOk);
    EXPECT_TRUE(PumpUntil([] { return g_copies.load() >= 1; }));
    EXPECT_EQ(g_last_id.load(), VS_COPYDATA_TO_ENGINE);
  }
  // The bridge ended the port with the core: no port window is left.
  EXPECT_EQ(FindWindow(platform::ToUtf16(OVX_VS_WND_NAME).c_str(), nullptr), nullptr);
  DestroyWindow(ims);
  UnregisterClass(ims_class.c_str(), nullptr);
}

}  // namespace
}  // namespace share::engine
