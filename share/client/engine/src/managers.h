// The voice call's state from the dialer's call-status values, and the media priority claimed
// through the concurrence manager's library and registry key.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace share::engine {

inline constexpr char16_t kPhoneInfoKey[] = u"Software\\ZYL\\phoneinfo";
inline constexpr char16_t kTurnrankKey[] = u"Software\\ZYL\\Turnrank\\Wnd";
inline constexpr char16_t kWorkWindowClass[] = u"RuzorEzidi_WorkWnd";
inline constexpr char16_t kWorkWindowTitle[] = u"Ruzorezidi Session";

class CallStateMgr {
 public:
  using Callback = void (*)(void* context, uint32_t call_state);
  CallStateMgr();
  ~CallStateMgr();
  CallStateMgr(const CallStateMgr&) = delete;
  CallStateMgr& operator=(const CallStateMgr&) = delete;

  void SetCallback(void* context, Callback callback);
  uint32_t state() {
    std::lock_guard lock(mutex_);
    return state_;
  }
  uint32_t call_type() {
    std::lock_guard lock(mutex_);
    return call_type_;
  }
  uint32_t call_status() {
    std::lock_guard lock(mutex_);
    return call_status_;
  }

  // The registry callbacks (on the registry notification thread).
  void OnCallType(DWORD value);
  void OnTotalCallCount(DWORD value);
  void OnCallStatus(DWORD value);

 private:
  void Report(uint32_t state);

  std::mutex mutex_;
  uint32_t state_;
  int32_t total_calls_ = 0;
  HREGNOTIFY watchers_[3] = {};
  std::atomic<void*> context_{nullptr};
  std::atomic<Callback> callback_{nullptr};
  uint32_t call_type_ = 0;
  uint32_t call_status_ = 1;
};

// (window class, window title, level) → 1 when an application of higher priority holds the
// media.
using TurnrankQueryFn = DWORD (*)(LPCWSTR window_class, LPCWSTR title, DWORD level);

class ConcurrencyManager {
 public:
  explicit ConcurrencyManager(HINSTANCE module);
  ~ConcurrencyManager();
  ConcurrencyManager(const ConcurrencyManager&) = delete;
  ConcurrencyManager& operator=(const ConcurrencyManager&) = delete;

  HRESULT SetPriority();
  HRESULT ReleasePriority();
  int IsHigherPriorityApExists(DWORD level);
  HWND work_window() const { return work_window_; }

 private:
  std::atomic<HWND> work_window_{nullptr};
  HINSTANCE module_ = nullptr;
  TurnrankQueryFn query_ = nullptr;
  HMODULE library_ = nullptr;
};

}  // namespace share::engine
