// Stand-in media manager for the engine tests, loaded as the engine loads its media manager. Its
// own thread takes the messages the engine posts and answers each request id N with the response
// id N + 1 (same call and application ids), sent to the engine window as WM_OVX_MM_MSG.
//
// The window functions are the host process's own (the test program exports them), so that the
// stub and the engine share one window system.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "ims/engine/es.h"
#include "ims/engine/media_manager.h"
#include "platform/window/window.h"

namespace {

struct Stub {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<std::uint8_t>> inbox;
  bool stop = false;
  std::thread thread;

  void Run() {
    for (;;) {
      std::vector<std::uint8_t> wire;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stop || !inbox.empty(); });
        if (inbox.empty()) return;
        wire = std::move(inbox.front());
        inbox.pop_front();
      }
      ovx_api_header_st hdr;
      std::uint32_t read = 0;
      if (ovx_clib_unpack_api_header(hdr, wire.data(), static_cast<std::uint32_t>(wire.size()), read) != 1) continue;
      ovx_api_msg_st answer = ovx_clib_make_api_msg(static_cast<std::uint16_t>(hdr.api_id + 1), OVX_MODULE_MM,
                                                    OVX_MODULE_PA, hdr.call_id, hdr.app_id);
      ovx_encoded_msg out;
      std::uint32_t length = 0;
      std::uint16_t error = 0;
      if (ovx_clib_encode_api_msg(&answer, out, length, error) != 1) continue;
      HWND engine = FindWindow(OVX_IMS_WND_NAME, nullptr);
      if (engine != nullptr) {
        SendMessage(engine, OVX_WM_OVX_MM_MSG, length, reinterpret_cast<LPARAM>(out.data()));
      }
    }
  }
};

Stub* g_stub = nullptr;
MediaManagerHandle g_handle;

void stub_start(void* context) {
  auto* stub = static_cast<Stub*>(context);
  stub->thread = std::thread([stub] { stub->Run(); });
}

void stub_deinit(void* context) {
  auto* stub = static_cast<Stub*>(context);
  {
    std::lock_guard<std::mutex> lock(stub->mutex);
    stub->stop = true;
  }
  stub->cv.notify_one();
  if (stub->thread.joinable()) stub->thread.join();
  delete stub;
  g_stub = nullptr;
  g_handle = {};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ovx_media_manager_init(MediaManagerHandle** handle) {
  if (handle == nullptr) return 0;
  if (g_stub == nullptr) g_stub = new Stub;
  g_handle = {1, stub_start, stub_deinit, g_stub};
  *handle = &g_handle;
  return 1;
}

extern "C" __attribute__((visibility("default"))) int ovx_post_message_mm(void* context, const std::uint8_t* buffer,
                                                                          std::uint32_t length, MediaManagerHandle*) {
  auto* stub = static_cast<Stub*>(context);
  if (stub == nullptr || buffer == nullptr || length == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(stub->mutex);
    stub->inbox.emplace_back(buffer, buffer + length);
  }
  stub->cv.notify_one();
  return 1;
}
