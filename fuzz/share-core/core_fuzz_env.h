// A core for the fuzz targets: initialised once on a loopback channel, with a window of the
// engine's class on a thread of its own so that the core's requests are taken at once.
#pragma once

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/window/window.h"
#include "share/client/core/core.h"
#include "share/client/core/port_window.h"

namespace share_core_fuzz {

inline LRESULT EngineProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) return 0;
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The engine window's thread, ended before the process's statics (the host clock among them)
// are destroyed: a thread left running would wait on them while they go.
struct EngineThread {
  std::thread thread;
  std::atomic<HWND> hwnd{nullptr};
};

inline EngineThread& Engine() {
  static EngineThread engine;
  return engine;
}

inline void StopEngine() {
  EngineThread& e = Engine();
  if (!e.thread.joinable()) return;
  PostMessage(e.hwnd.load(), WM_CLOSE, 0, 0);
  e.thread.join();
}

inline vs_core_handle_st* Core() {
  static vs_core_handle_st* core = [] {
    EngineThread& engine = Engine();
    engine.thread = std::thread([&engine] {
      std::u16string name;
      for (const char* p = OVX_IMS_WND_NAME; *p != '\0'; ++p) name.push_back(static_cast<char16_t>(*p));
      WNDCLASS wc{};
      wc.lpfnWndProc = EngineProc;
      wc.lpszClassName = name.c_str();
      RegisterClass(&wc);
      engine.hwnd = CreateWindow(name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    });
    while (engine.hwnd.load() == nullptr) std::this_thread::yield();
    vs_init_params_st init;
    init.operation_mode = 2;
    std::snprintf(init.self_ip, sizeof(init.self_ip), "127.0.0.1");
    init.profile_path = u"\\Temp\\fuzz-profile.dat";
    vs_core_handle_st* made = nullptr;
    uint16_t error = 0;
    vs_core_init(&init, &made, &error);
    std::atexit(StopEngine);
    return made;
  }();
  return core;
}

}  // namespace share_core_fuzz
