// \Windows\Mediaflow.dll loaded by the engine's ES layer as Sigcore loads it: the handle record,
// the MM thread answering through a window of the engine's class, and deinit ending it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "ims/engine/es.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

// Guards g_answers, which the window's thread fills and the test thread reads. They are globals
// because a window procedure gets no pointer to the test.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<ovx_api_msg_st> g_answers;

// The engine's side of the exchange: wparam is the length of the encoded message and lparam the
// address of its bytes. A message that does not decode is not counted, so WaitAnswers would run
// into its timeout.
LRESULT EngineProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == OVX_WM_OVX_MM_MSG) {
    std::unique_ptr<ovx_api_msg_st> m;
    uint16_t error = 0;
    if (ovx_clib_decode_api_msg(m, reinterpret_cast<const uint8_t*>(lparam), static_cast<uint32_t>(wparam), error) ==
        1) {
      std::lock_guard<std::mutex> lock(g_lock);
      g_answers.push_back(*m);
      g_changed.notify_all();
    }
    return 0;
  }
  // Ends the GetMessage loop of the window's thread, which the destructor of EngineWindow joins.
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// A window of the engine's class on its own thread, as the engine thread keeps it.
class EngineWindow {
 public:
  EngineWindow() {
    std::promise<HWND> made;
    auto future = made.get_future();
    thread_ = std::thread([&made] {
      WNDCLASS wc{};
      wc.lpfnWndProc = EngineProc;
      wc.lpszClassName = OVX_IMS_WND_NAME;
      RegisterClass(&wc);
      // The window has to be created on this thread, since messages posted to it go to the queue
      // of the thread that created it.
      HWND w = CreateWindow(OVX_IMS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      made.set_value(w);
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      // Runs once the loop has ended and the window is destroyed, so the class name can be
      // registered again.
      UnregisterClass(OVX_IMS_WND_NAME, nullptr);
    });
    // Blocks until the thread has made its window, so a constructed EngineWindow can take
    // messages.
    window_ = future.get();
  }
  ~EngineWindow() {
    // The default handling of WM_CLOSE destroys the window on its own thread, WM_DESTROY then
    // posts the quit message, and the loop ends. Without this the join would not return.
    PostMessage(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
};

std::vector<uint8_t> Encode(ovx_api_msg_st m) {
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  EXPECT_EQ(ovx_clib_encode_api_msg(&m, wire, length, error), 1);
  return wire;
}

// The condition is checked before waiting, so answers that came earlier count. It holds for more
// than `n` answers too, which is why the caller checks the exact count.
bool WaitAnswers(std::size_t n) {
  std::unique_lock<std::mutex> lock(g_lock);
  return g_changed.wait_for(lock, std::chrono::seconds(60), [n] { return g_answers.size() >= n; });
}

TEST(MediaflowModule, EngineLoadsItAndTheCapabilityAnswerReachesTheEngineWindow) {
  platform::testing::TestDevice device;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_answers.clear();
  }
  ovx_es_set_media_manager_dll(u"\\Windows\\Mediaflow.dll");
  ASSERT_EQ(ovx_es_load_media_manager(), OVX_SUCCESS);
  // An answer made before the engine's window exists waits for the window: the engine makes it
  // only after it has started the media manager and sent its first requests.
  ovx_api_msg_st early = ovx_clib_make_api_msg(OVX_CFG_PORT_RANGE_REQ, OVX_MODULE_OVX, OVX_MODULE_MM, 0xFFFF, 1);
  early.payload = ovx_raw_payload_st{std::vector<uint8_t>(16, 0)};
  std::vector<uint8_t> wire = Encode(early);
  ASSERT_EQ(ovx_es_post_msg_to_mm(wire.data(), static_cast<uint32_t>(wire.size())), OVX_SUCCESS);
  {
    EngineWindow engine;
    std::vector<uint8_t> self(132, 0);
    const std::string text = "127.0.0.5";
    self[1] = static_cast<uint8_t>(text.size());
    std::memcpy(self.data() + 2, text.data(), text.size());
    self[130] = OVX_TRANSPORT_ADDR_IPV4;
    ovx_api_msg_st ip = ovx_clib_make_api_msg(OVX_CFG_SET_SELF_IP_REQ, OVX_MODULE_OVX, OVX_MODULE_MM, 0xFFFF, 0xFFFE);
    ip.payload = ovx_raw_payload_st{self};
    wire = Encode(ip);
    ASSERT_EQ(ovx_es_post_msg_to_mm(wire.data(), static_cast<uint32_t>(wire.size())), OVX_SUCCESS);
    wire = Encode(ovx_clib_make_api_msg(OVX_MEDIA_CAPABILITIES_REQ, OVX_MODULE_OVX, OVX_MODULE_MM, 4, 0xFFFE));
    ASSERT_EQ(ovx_es_post_msg_to_mm(wire.data(), static_cast<uint32_t>(wire.size())), OVX_SUCCESS);
    wire.assign(wire.size(), 0xEE);  // the caller's buffer is its own again at once
    ASSERT_TRUE(WaitAnswers(3));
    // Taken only after WaitAnswers has let go of the same mutex. Being declared after `engine`, it
    // is released before the window's thread is joined.
    std::lock_guard<std::mutex> lock(g_lock);
    ASSERT_EQ(g_answers.size(), 3u) << "an answer made before the window existed is lost";
    // The answers keep the order of the posts: port range, own address, capabilities.
    EXPECT_EQ(g_answers[0].header.api_id, OVX_CFG_PORT_RANGE_REQ + 1);
    EXPECT_EQ(g_answers[1].header.api_id, 1016);
    const ovx_api_msg_st& caps = g_answers[2];
    EXPECT_EQ(caps.header.api_id, OVX_MEDIA_CAPABILITIES_RESP);
    EXPECT_EQ(caps.header.call_id, 4);
    EXPECT_EQ(caps.header.source_id, OVX_MODULE_MM);
    const auto& r = std::get<ovx_media_capabilities_resp_st>(caps.payload);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.streams.size(), 2u);
    // The address set by the request before this one, so the requests were also handled in order.
    EXPECT_EQ(r.streams[0].sdp.rtp.ipv4, (std::array<uint8_t, 4>{127, 0, 0, 5}));
    EXPECT_EQ(r.streams[0].sdp.codecs.codecs.at(0).name.text, "H263-2000");
    EXPECT_EQ(r.streams[0].sdp.codecs.codecs.at(0).video.value_01, 90000u);
    EXPECT_EQ(r.streams[1].sdp.codecs.codecs.at(0).name.text, "AMR");
    EXPECT_EQ(r.streams[1].sdp.codecs.codecs.at(0).audio.value_04, 8000);
  }
  // Deinit stops the MM thread; afterwards nothing can be posted.
  ovx_es_unload_media_manager();
  EXPECT_EQ(ovx_es_post_msg_to_mm(wire.data(), static_cast<uint32_t>(wire.size())), OVX_FAILURE);
}

TEST(MediaflowModule, LoadedAndUnloadedInARowStartsAndStopsCleanly) {
  platform::testing::TestDevice device;
  ovx_es_set_media_manager_dll(u"\\Windows\\Mediaflow.dll");
  // No message is posted and nothing waits between the rounds: each load after the first starts
  // right after an unload.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(ovx_es_load_media_manager(), OVX_SUCCESS) << round;
    ovx_es_unload_media_manager();
  }
}

}  // namespace
