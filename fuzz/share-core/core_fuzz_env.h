// A core for the fuzz targets: initialised once on a loopback channel, with a window of the
// engine's class on a thread of its own so that the core's requests are taken at once.
#pragma once

#include <atomic>
#include <thread>

#include "platform/window/window.h"
#include "share/client/core/core.h"
#include "share/client/core/port_window.h"

namespace share_core_fuzz {

inline LRESULT EngineProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) return 0;
  return DefWindowProc(hwnd, message, wparam, lparam);
}

inline vs_core_handle_st* Core() {
  static vs_core_handle_st* core = [] {
    static std::atomic<bool> ready{false};
    std::thread([] {
      std::u16string name;
      for (const char* p = OVX_IMS_WND_NAME; *p != '\0'; ++p) name.push_back(static_cast<char16_t>(*p));
      WNDCLASS wc{};
      wc.lpfnWndProc = EngineProc;
      wc.lpszClassName = name.c_str();
      RegisterClass(&wc);
      CreateWindow(name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      ready = true;
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    }).detach();
    while (!ready) std::this_thread::yield();
    vs_init_params_st init;
    init.operation_mode = 2;
    std::snprintf(init.self_ip, sizeof(init.self_ip), "127.0.0.1");
    init.profile_path = u"\\Temp\\fuzz-profile.dat";
    vs_core_handle_st* made = nullptr;
    uint16_t error = 0;
    vs_core_init(&init, &made, &error);
    return made;
  }();
  return core;
}

}  // namespace share_core_fuzz
