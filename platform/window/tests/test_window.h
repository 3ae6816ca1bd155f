// Helpers of the window tests: a window whose procedure records what it gets and lets a test add
// behaviour per message, a registered class that goes away with the test, and waiting for a
// condition that another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace window_test {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Owned by the test; the window reaches it through its user-data slot.
class Recorder {
 public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  void OnMessage(Handler handler) { handler_ = std::move(handler); }

  std::vector<Seen> Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The messages seen, without the creation and show messages every window gets.
  std::vector<UINT> Messages() {
    std::vector<UINT> out;
    for (const auto& s : Log()) {
      if (s.message != WM_NCCREATE && s.message != WM_CREATE && s.message != WM_SHOWWINDOW &&
          s.message != WM_NCDESTROY && s.message != WM_MOVE && s.message != WM_SIZE &&
          s.message != WM_SETTEXT && s.message != WM_GETTEXT && s.message != WM_GETTEXTLENGTH) {
        out.push_back(s.message);
      }
    }
    return out;
  }

  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back({hwnd, msg, wParam, lParam});
    }
    if (handler_) {
      if (const auto r = handler_(hwnd, msg, wParam, lParam)) return *r;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> log_;
  Handler handler_;
};

inline LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  return recorder != nullptr ? recorder->Handle(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

class ScopedClass {
 public:
  explicit ScopedClass(std::u16string name, WNDPROC proc = RecordingProc, int extra = 0) : name_(std::move(name)) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.lpszClassName = name_.c_str();
    atom_ = RegisterClass(&wc);
  }
  ~ScopedClass() { UnregisterClass(name_.c_str(), nullptr); }
  const char16_t* name() const { return name_.c_str(); }
  ATOM atom() const { return atom_; }

 private:
  std::u16string name_;
  ATOM atom_ = 0;
};

inline HWND MakeWindow(const ScopedClass& cls, Recorder* recorder, const char16_t* title = u"",
                       HWND parent = nullptr, DWORD style = 0) {
  return CreateWindow(cls.name(), title, style, 0, 0, 0, 0, parent, nullptr, nullptr, recorder);
}

// Waits (in real time, bounded) for a condition that another thread or process brings about.
inline bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Dispatches what the calling thread's queue holds now; returns how many messages it dispatched.
inline int Pump() {
  int n = 0;
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) break;
    DispatchMessage(&msg);
    ++n;
  }
  return n;
}

}  // namespace window_test
