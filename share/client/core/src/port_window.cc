/*
 * Links the core, the engine's window and the bridge through a hidden window that runs on its own
 * thread. vs_port_start_core starts that thread and then builds the core; the window procedure
 * passes API messages, GUI messages and timer expiries to the handlers that vs_port_init stored in
 * the port context. Incoming engine data is copied and posted back to the same window, while
 * outgoing messages are sent synchronously from the calling thread. The window handles and the
 * core pointer are atomics shared by these threads, and vs_winport_shutdown has to run before the
 * core is destroyed.
 */
#include "share/client/core/port_window.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/winsock.h"
#include "share/client/core/port_util.h"

namespace {

// Process-wide values of the channel: one core per process.
struct ChannelState {
  // Set by the port thread once its window exists and read from other threads; while it is null,
  // vs_port_start_timer returns 0.
  std::atomic<HWND> port_window{nullptr};
  std::atomic<HWND> engine_window{nullptr};
  std::atomic<vs_core_handle_st*> core{nullptr};
  HINSTANCE instance = nullptr;
  // Guards port_thread, so two starts cannot both create it and a start cannot overlap the join in
  // vs_winport_shutdown.
  std::mutex thread_lock;
  std::thread port_thread;
};

ChannelState& State() {
  static ChannelState state;
  return state;
}

// Widens byte by byte, up to the terminator or 256 characters. The cast through unsigned char
// keeps byte 0xE9 as 0x00E9; a signed char would be extended to 0xFFE9.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (std::size_t i = 0; text[i] != '\0' && i < 256; ++i) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  }
  return out;
}

vs_port_ctx_st* PortCtx(const vs_core_handle_st* core) {
  void* ctx = nullptr;
  if (vs_core_get(core, &ctx, VS_CORE_GET_PORT_CTX) != 1) return nullptr;
  return static_cast<vs_port_ctx_st*>(ctx);
}

// The system may reuse a handle after its window is gone, so a valid handle is not enough and the
// class name has to match too.
bool IsEngineWindow(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd)) return false;
  char16_t name[128] = {};
  const int n = GetClassName(hwnd, name, 128);
  return n > 0 && std::u16string(name, static_cast<std::size_t>(n)) == Wide(OVX_IMS_WND_NAME);
}

// A copy of the engine's copy-data 3, handed to the core later through 3024: the engine's
// buffer is its own and the engine's thread waits until this procedure returns.
void TakeCopyData(HWND hwnd, WPARAM sender, const COPYDATASTRUCT* cds) {
  if (cds == nullptr || cds->dwData != VS_COPYDATA_FROM_ENGINE) return;
  if (!IsEngineWindow(reinterpret_cast<HWND>(sender))) return;
  if (cds->lpData == nullptr || cds->cbData == 0) return;
  uint16_t error = 0;
  void* block = vs_port_static_memget(cds->cbData, &error);
  if (block == nullptr) return;
  std::memcpy(block, cds->lpData, cds->cbData);
  // Once posted, the block belongs to the message and is freed in the VS_WM_API_MSG case; only a
  // failed post leaves it to be freed here.
  if (!PostMessage(hwnd, VS_WM_API_MSG, reinterpret_cast<WPARAM>(block), cds->cbData)) {
    vs_port_static_memfree(block, &error);
  }
}

}  // namespace

int vs_port_init(vs_core_handle_st* core, vs_timer_handler_fn timer_handler,
                 vs_api_msg_handler_fn message_handler, vs_gui_msg_handler_fn gui_handler,
                 vs_port_ctx_st** ctx, uint16_t* error) {
  if (ctx == nullptr) return 0;
  auto* port = new (std::nothrow) vs_port_ctx_st();
  if (port == nullptr) {
    if (error != nullptr) *error = VS_PORT_ERR_NO_CTX;
    return 0;
  }
  port->message_handler = message_handler;
  port->gui_handler = gui_handler;
  void* es_instance = nullptr;
  vs_core_get(core, &es_instance, VS_CORE_GET_ES_INSTANCE);
  port->gui_ctx = es_instance;
  *ctx = port;
  WSADATA data{};
  WSAStartup(0x0202, &data);
  port->timer_handler = timer_handler;
  return 1;
}

int vs_port_deinit(vs_port_ctx_st* ctx, uint16_t*) {
  delete ctx;
  return 1;
}

void vs_port_set_gui_ctx(vs_core_handle_st* core, void* bridge) {
  if (vs_port_ctx_st* ctx = PortCtx(core)) ctx->gui_ctx = bridge;
}

void* vs_port_get_gui_ctx(const vs_core_handle_st* core) {
  vs_port_ctx_st* ctx = PortCtx(core);
  return ctx != nullptr ? ctx->gui_ctx : nullptr;
}

int vs_winport_create_window(HINSTANCE instance) {
  ChannelState& s = State();
  s.instance = instance;
  const std::u16string name = Wide(OVX_VS_WND_NAME);
  // An existing window of this class is adopted. Returning 0 then makes vs_winport_msg_loop leave
  // at once, because a window's messages go to the thread that created it.
  if (HWND existing = FindWindow(name.c_str(), nullptr)) {
    s.port_window = existing;
    return 0;
  }
  WNDCLASS wc{};
  wc.style = 0x0002 | 0x0001;  // vertical and horizontal redraw
  wc.lpfnWndProc = vs_winport_wnd_proc;
  wc.hInstance = instance;
  wc.lpszClassName = name.c_str();
  if (RegisterClass(&wc) == 0) return 0;
  HWND hwnd = CreateWindow(name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    // A class left registered would make RegisterClass fail on the next attempt.
    UnregisterClass(name.c_str(), instance);
    return 0;
  }
  ShowWindow(hwnd, SW_HIDE);
  s.port_window = hwnd;
  return 1;
}

void vs_winport_msg_loop(HINSTANCE instance) {
  if (vs_winport_create_window(instance) != 1) return;
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  UnregisterClass(Wide(OVX_VS_WND_NAME).c_str(), instance);
}

LRESULT vs_winport_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  vs_core_handle_st* core = State().core.load();
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COPYDATA:
      TakeCopyData(hwnd, wparam, reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      return 0;
    case WM_TIMER:
      if (wparam != 0) {
        // Window timers repeat, so the first tick kills this one to make it one-shot. Doing so
        // before the handler runs lets the handler start the same id again.
        KillTimer(hwnd, wparam);
        vs_port_ctx_st* ctx = PortCtx(core);
        void* timer = nullptr;
        if (ctx != nullptr && ctx->timer_handler != nullptr &&
            vs_core_get(core, &timer, VS_CORE_GET_TIMER_REC) == 1) {
          ctx->timer_handler(static_cast<vs_timer_rec_st*>(timer));
        }
      }
      return DefWindowProc(hwnd, message, wparam, lparam);
    case VS_WM_API_MSG: {
      auto* block = reinterpret_cast<uint8_t*>(wparam);
      if (block == nullptr) return 0;
      uint16_t error = 0;
      vs_port_ctx_st* ctx = PortCtx(core);
      if (ctx != nullptr && ctx->message_handler != nullptr) {
        ctx->message_handler(core, block, static_cast<uint32_t>(lparam), &error);
      }
      // Freed whether or not a handler ran, so a handler has to copy whatever it wants to keep.
      vs_port_static_memfree(block, &error);
      return 0;
    }
    case VS_WM_GUI_MSG: {
      void* block = reinterpret_cast<void*>(wparam);
      if (block == nullptr) return 0;
      // Here lparam carries the target core; in VS_WM_API_MSG it carries the block's length and
      // the process-wide core is used.
      auto* target = reinterpret_cast<vs_core_handle_st*>(lparam);
      uint16_t error = 0;
      vs_port_ctx_st* ctx = PortCtx(target);
      if (ctx != nullptr && ctx->gui_handler != nullptr) ctx->gui_handler(target, block, &error);
      vs_port_static_memfree(block, &error);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wparam, lparam);
  }
}

int vs_port_start_core(const vs_init_params_st* init, vs_core_init_fn core_init,
                       vs_core_handle_st** core, uint16_t* error) {
  if (core == nullptr) return 0;
  *core = nullptr;
  ChannelState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.thread_lock);
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetModuleHandle(nullptr));
    // The thread stays joinable until shutdown joins it, so a second start leaves it alone. The
    // window is created on that thread and may not exist yet when this function returns.
    if (!s.port_thread.joinable()) s.port_thread = std::thread(vs_winport_msg_loop, instance);
  }
  if (core_init == nullptr || init == nullptr) return 0;
  vs_core_handle_st* handle = nullptr;
  if (core_init(init, &handle, error) != 1 || handle == nullptr) return 0;
  s.core = handle;
  *core = handle;
  return 1;
}

// Consumes the buffer: it is freed on success and on failure. The error pointer is dereferenced
// and must not be null.
int vs_winport_send_msg(ovx_encoded_msg& buffer, uint32_t length, uint16_t* error) {
  ChannelState& s = State();
  const std::u16string name = Wide(OVX_IMS_WND_NAME);
  HWND engine = s.engine_window.load();
  if (!IsEngineWindow(engine)) {
    engine = nullptr;
    for (int i = 0; i < VS_ENGINE_LOOKUP_TRIES; ++i) {
      engine = FindWindow(name.c_str(), nullptr);
      if (engine != nullptr) break;
      // Sleeps after each failed lookup, so an absent engine blocks the caller for about
      // VS_ENGINE_LOOKUP_TRIES times VS_ENGINE_LOOKUP_SLEEP_MS.
      platform::SleepMs(VS_ENGINE_LOOKUP_SLEEP_MS);
    }
    s.engine_window = engine;
  }
  if (engine == nullptr) {
    ovx_clib_free_encoded_msg(buffer, *error);
    return 0;
  }
  COPYDATASTRUCT cds{VS_COPYDATA_TO_ENGINE, length, buffer.data()};
  // A successful call need not reset the last error, so a stale invalid-handle code would
  // otherwise look like a lost engine.
  SetLastError(0);
  SendMessage(engine, WM_COPYDATA, reinterpret_cast<WPARAM>(s.port_window.load()),
              reinterpret_cast<LPARAM>(&cds));
  // Read before the buffer is freed, since later calls may overwrite the last error.
  const bool lost = GetLastError() == static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE);
  ovx_clib_free_encoded_msg(buffer, *error);
  if (lost) {
    s.engine_window = nullptr;
    return 0;
  }
  return 1;
}

int vs_port_send_api_msg(vs_core_handle_st* core, std::unique_ptr<ovx_api_msg_st> msg,
                         uint16_t* error) {
  uint16_t local = 0;
  uint16_t& code = error != nullptr ? *error : local;
  ovx_encoded_msg buffer;
  uint32_t length = 0;
  if (ovx_clib_encode_api_msg(msg.get(), buffer, length, code) != 1) return 0;
  if (vs_winport_send_msg(buffer, length, &code) != 1) return 0;
  vs_port_print_api_msg(core, msg.get(), length, VS_DUMP_API_MSG);
  return 1;
}

int vs_port_start_timer(uint32_t duration_ms, const uint32_t* timer_id, uint16_t*) {
  HWND port = State().port_window.load();
  if (port == nullptr) return 0;
  // Id 0 is replaced by the default because the WM_TIMER case ignores a zero id. Starting an id
  // that is already running replaces that timer.
  const UINT_PTR id = timer_id != nullptr && *timer_id != 0 ? *timer_id : VS_DEFAULT_TIMER_ID;
  return SetTimer(port, id, duration_ms, nullptr) != 0 ? 1 : 0;
}

int vs_port_stop_timer(uint32_t timer_id, uint16_t*) {
  return KillTimer(State().port_window.load(), timer_id) ? 1 : 0;
}

HWND vs_winport_window() { return State().port_window.load(); }

void vs_winport_shutdown() {
  ChannelState& s = State();
  std::lock_guard<std::mutex> lock(s.thread_lock);
  // WM_CLOSE reaches DefWindowProc, which destroys the window; WM_DESTROY then posts the quit
  // message, the loop ends and the join returns. Calling this from the port thread would make it
  // join itself.
  if (HWND hwnd = s.port_window.load()) PostMessage(hwnd, WM_CLOSE, 0, 0);
  if (s.port_thread.joinable()) s.port_thread.join();
  s.port_window = nullptr;
  s.engine_window = nullptr;
  s.core = nullptr;
}
