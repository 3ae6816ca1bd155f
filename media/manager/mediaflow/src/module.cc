// \Windows\Mediaflow.dll: the two exports the IMS engine binds by name, the MM thread (the media
// framework's main thread) that every posted API message is handled on, and the answers' way
// back to the engine window as WM_OVX_MM_MSG.
//
// The window functions, the kernel objects and the registry are the loading process's (the
// module is built against the host layer's headers and takes their implementation from it).
#include <deque>

#include "ims/engine/es.h"
#include "ims/engine/media_manager.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/scheduler.h"
#include "media/manager/mediaflow/mediaflow.h"
#include "media/manager/mp4/components.h"
#include "media/manager/streaming/components.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

using mediaflow::MediaManagerContext;

// What the engine's context word points at.
struct Wrapper {
  MFW_Context* engine = nullptr;
  HANDLE mm_thread = nullptr;
  MFW_IOHandle* channel = nullptr;
  std::unique_ptr<MediaManagerContext> context;
  HWND window = nullptr;  // cached after the first successful lookup
  HANDLE running = nullptr;  // set once the MM thread runs its loop

  // Messages the engine posted, taken by the MM thread in posting order.
  std::mutex inbox_lock;
  std::deque<std::vector<uint8_t>> inbox;
  bool wake_posted = false;
};


constexpr DWORD kStartTimeoutMs = 10000;

void DebugLine(const char* text) { platform::DebugWrite(text); }

constexpr DWORD kWindowPollMs = 10;

// Delivers one encoded message to the engine window; false when no window came or its procedure
// refused it. The engine starts the media manager before it makes its window, so the answer to
// its first request may find none yet: the answer waits for the window (bounded) instead of
// being lost, which left the engine waiting for it.
bool SendToEngine(Wrapper* w, const uint8_t* buffer, uint32_t length) {
  for (DWORD waited = 0; w->window == nullptr; waited += kWindowPollMs) {
    w->window = FindWindow(OVX_IMS_WND_NAME, nullptr);
    if (w->window != nullptr) break;
    if (waited >= kStartTimeoutMs) return false;
    Sleep(kWindowPollMs);
  }
  return SendMessage(w->window, OVX_WM_OVX_MM_MSG, length, reinterpret_cast<LPARAM>(buffer)) == 0;
}

void Respond(void* argument, std::unique_ptr<ovx_api_msg_st> message) {
  auto* w = static_cast<Wrapper*>(argument);
  if (message == nullptr) return;
  ovx_encoded_msg out;
  uint32_t length = 0;
  uint16_t error = 0;
  if (ovx_clib_encode_api_msg(message.get(), out, length, error) != 1) {
    DebugLine("[MM] Error Encoding Message");
    return;
  }
  const bool sent = SendToEngine(w, out.data(), length);
  platform::DebugPrintf("[MM] %s %u for call %u", sent ? "answered" : "could not deliver",
                        unsigned{message->header.api_id}, unsigned{message->header.call_id});
}

// On the MM thread: every message posted so far.
void Drain(void* argument, uintptr_t*, MFW_Channel*) {
  auto* w = static_cast<Wrapper*>(argument);
  SetEvent(w->running);
  for (;;) {
    std::vector<uint8_t> message;
    {
      std::lock_guard<std::mutex> lock(w->inbox_lock);
      if (w->inbox.empty()) {
        w->wake_posted = false;
        return;
      }
      message = std::move(w->inbox.front());
      w->inbox.pop_front();
    }
    mediaflow::mm_process_api_msg(w->context.get(), message.data(), static_cast<uint32_t>(message.size()));
  }
}

void Start(void*) {}

// Stops the MM thread and every thread and session of the media manager, then frees it all.
void Deinit(void* argument) {
  auto* w = static_cast<Wrapper*>(argument);
  if (w == nullptr) return;
  if (w->engine != nullptr) MFW_Stop(w->engine);
  if (w->mm_thread != nullptr) {
    WaitForSingleObject(w->mm_thread, INFINITE);
    CloseHandle(w->mm_thread);
  }
  mediaflow::mm_destroy_context(std::move(w->context));
  if (w->engine != nullptr) MFW_Deinit(w->engine);
  CloseHandle(w->running);
  delete w;

}

MFW_Config* Components() {
  // The streaming rows with the file source and the "Writer" of media/manager/mp4.
  static MFW_Config* config = MFW_StreamingConfig();
  return config;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ovx_media_manager_init(MediaManagerHandle** handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  auto w = std::make_unique<Wrapper>();
  if (MFW_InitWithConfig(&w->engine, Components()) != 0) {
    DebugLine("[MM] media framework failed to start");
    w->engine = nullptr;
    return 0;
  }
  w->context = mediaflow::mm_create_context(w->engine, Respond, w.get());
  w->running = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const uintptr_t words[6] = {};
  bool ok = w->running != nullptr && MFW_OpenMessageChannel(w->engine, &w->channel, Drain) == 0 &&
            MFW_IOSet(w->channel, Drain, w.get()) == 0;
  if (ok) w->mm_thread = CreateThread(nullptr, 0, MFW_MainThread, w->engine, 0, nullptr);
  // Init returns once the loop runs: a stop before the loop had started would not end it.
  ok = ok && w->mm_thread != nullptr && MFW_MessageChannelPost(w->channel, words) == 0 &&
       WaitForSingleObject(w->running, kStartTimeoutMs) == WAIT_OBJECT_0;
  if (!ok) {
    DebugLine("[MM] media manager failed to start");
    MFW_Stop(w->engine);
    if (w->mm_thread != nullptr) {
      WaitForSingleObject(w->mm_thread, kStartTimeoutMs);
      CloseHandle(w->mm_thread);
    }
    mediaflow::mm_destroy_context(std::move(w->context));
    MFW_Deinit(w->engine);
    if (w->running != nullptr) CloseHandle(w->running);
    return 0;
  }
  MediaManagerHandle* h = *handle;
  h->valid = 1;
  h->start = Start;
  h->deinit = Deinit;
  h->context = w.release();
  DebugLine("[MM] media manager started");
  return 1;
}

extern "C" __attribute__((visibility("default"))) int ovx_post_message_mm(void* context, const uint8_t* buffer,
                                                                          uint32_t length, MediaManagerHandle*) {
  auto* w = static_cast<Wrapper*>(context);
  if (w == nullptr || buffer == nullptr || length == 0) return 1;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(w->inbox_lock);
    w->inbox.emplace_back(buffer, buffer + length);
    wake = !w->wake_posted;
    w->wake_posted = true;
  }
  if (wake) {
    const uintptr_t words[6] = {};
    // A full deferred ring is a passing state: the MM thread is emptying it.
    for (int tries = 0; MFW_MessageChannelPost(w->channel, words) != 0; ++tries) {
      if (tries == 1000) {
        std::lock_guard<std::mutex> lock(w->inbox_lock);
        w->wake_posted = false;
        break;
      }
      Sleep(1);
    }
  }
  return 1;
}
