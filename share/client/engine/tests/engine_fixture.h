// The engine's test device: its own \Windows folder holding the OS-services library and, where a
// test asks, the scripted IMS engine program as Sigcore.exe and the scripted concurrence
// manager as Turnrank.dll; a notify window that keeps every posted notification; the port
// window capture in place of the core.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "share/client/engine/engine.h"
#include "share/client/engine/src/engine_impl.h"
#include "share/client/engine/tests/port_capture.h"

namespace share::engine::testing {

// Holds the block by value, because the posted one is freed as soon as the window procedure has
// handled it.
struct Notification {
  uint32_t code;
  VSENotifyBlock block;
};

// Posted notifications reach the list when the thread that made the window pumps its messages. The
// reading methods therefore pump first and belong on that thread.
class NotifyWindow {
 public:
  NotifyWindow() {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &NotifyWindow::WndProc;
    window_class.lpszClassName = u"EngineTestNotify";
    RegisterClass(&window_class);
    window_ = CreateWindow(u"EngineTestNotify", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Messages sent while the window is being created arrive before this pointer is set, which is
    // why WndProc checks it for null.
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Pumping first lets WndProc take and free the blocks still queued; destroying the window would
  // drop those messages and leak their blocks.
  ~NotifyWindow() {
    PumpMessages();
    DestroyWindow(window_);
    UnregisterClass(u"EngineTestNotify", nullptr);
  }
  HWND window() const { return window_; }
  // The lock is taken after pumping because WndProc locks the same non-recursive mutex while
  // messages are served.
  std::vector<Notification> Seen() {
    PumpMessages();
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const auto& n : Seen()) codes.push_back(n.code);
    return codes;
  }
  // True once at least count notifications have arrived; more may be there, so exact numbers need
  // a check of their own.
  bool WaitFor(size_t count) {
    return PumpUntil([&] {
      std::lock_guard lock(mutex_);
      return seen_.size() >= count;
    });
  }
  // Pumps first, so that notifications already posted are discarded too and do not show up after
  // the clear.
  void Clear() {
    PumpMessages();
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_VSE_NOTIFY) {
      auto* self = reinterpret_cast<NotifyWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
      // The receiver owns the posted block. The pointer is taken over before the checks, so the
      // block is freed even when no object is attached.
      std::unique_ptr<VSENotifyBlock> block(reinterpret_cast<VSENotifyBlock*>(lparam));
      if (self && block) {
        std::lock_guard lock(self->mutex_);
        self->seen_.push_back({static_cast<uint32_t>(wparam), *block});
      }
      return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
  }
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<Notification> seen_;
};

class EngineDevice {
 public:
  EngineDevice(bool with_sigcore, bool with_turnrank) {
    // mkdtemp writes the unique name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/share_engine_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    const auto windows = folder_ / "Windows";
    std::filesystem::create_directories(windows);
    const auto build = platform::testing::WindowsFolder();
    std::filesystem::create_symlink(build / "ossvcs.dll", windows / "ossvcs.dll");
    if (with_sigcore) std::filesystem::create_symlink(build / "SigcoreScript.exe", windows / "Sigcore.exe");
    if (with_turnrank) std::filesystem::create_symlink(build / "TurnrankScript.dll", windows / "Turnrank.dll");
    device_ = std::make_unique<platform::Device>(folder_ / "device", windows);
  }
  // The store and the device are closed before their folder is removed. The error code keeps
  // remove_all from throwing out of a destructor, and the links are deleted without touching the
  // programs they point to.
  ~EngineDevice() {
    platform::reg::CloseStore();
    device_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::filesystem::path& folder() const { return folder_; }
  // Adds another program to the device after it has been built. A name that already exists in the
  // folder makes create_symlink throw.
  void Link(const std::string& from, const std::string& as) {
    std::filesystem::create_symlink(platform::testing::WindowsFolder() / from, folder_ / "Windows" / as);
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<platform::Device> device_;
};

}  // namespace share::engine::testing
