// A window of the core's port class on the test thread that keeps every bridge message posted
// to it (3027) and frees its block, in place of the core.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/text.h"
#include "share/client/core/gui_msg.h"
#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"
#include "share/client/engine/tests/test_util.h"

namespace share::engine::testing {

// Collects a copy of each bridge message so that tests can look at what was posted. The window
// procedure finds the object through the window's user data, copies the block under the mutex and
// frees it. Create, use and destroy the object on one thread, since a window's posted messages are
// dispatched on the thread that made it. Messages and As do not pump, so call WaitFor or Count
// before them.
class PortCapture {
 public:
  PortCapture() {
    const std::u16string name = platform::ToUtf16(OVX_VS_WND_NAME);
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &PortCapture::WndProc;
    window_class.lpszClassName = name.c_str();
    RegisterClass(&window_class);
    window_ = CreateWindow(name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~PortCapture() {
    // Delivers what is still posted, so that those blocks are freed; destroying the window would
    // drop the messages and leak them.
    PumpMessages();
    DestroyWindow(window_);
    UnregisterClass(platform::ToUtf16(OVX_VS_WND_NAME).c_str(), nullptr);
  }

  // Pumps until `count` messages have come in all; false after the test helper's limit.
  bool WaitFor(size_t count) {
    return PumpUntil([&] {
      std::lock_guard lock(mutex_);
      return messages_.size() >= count;
    });
  }
  std::vector<std::vector<uint8_t>> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  size_t Count() {
    // Pumping comes before locking here and in the methods below: WndProc takes the same mutex on
    // this thread and would deadlock if it were held.
    PumpMessages();
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  void Clear() {
    PumpMessages();
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  template <typename T>
  T As(size_t index) {
    std::lock_guard lock(mutex_);
    T record{};
    // Copies the shorter of the two sizes. A message of 8 bytes read as a 12 byte record leaves
    // the last 4 bytes zero; an index out of range throws.
    std::memcpy(&record, messages_.at(index).data(), std::min(sizeof record, messages_.at(index).size()));
    return record;
  }
  // The event ids of the event requests so far, in order.
  std::vector<uint32_t> Events() {
    PumpMessages();
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> events;
    for (const auto& m : messages_) {
      vs_gui_msg_hdr_st header;
      std::memcpy(&header, m.data(), sizeof header);
      if (header.api_id != VS_GUI_VS_EVENT_REQ) continue;
      uint32_t event = 0;
      // The offset counts from the start of the message, header included.
      std::memcpy(&event, m.data() + VS_EVENT_REQ_EVENT_OFFSET, sizeof event);
      events.push_back(event);
    }
    return events;
  }

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == VS_WM_GUI_MSG) {
      auto* self = reinterpret_cast<PortCapture*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
      const auto* bytes = reinterpret_cast<const uint8_t*>(wparam);
      vs_gui_msg_hdr_st header;
      std::memcpy(&header, bytes, sizeof header);
      if (self) {
        std::lock_guard lock(self->mutex_);
        // header.length covers the whole block with its header, so stored messages begin with the
        // header that Events reads.
        self->messages_.emplace_back(bytes, bytes + header.length);
      }
      uint16_t error = 0;
      vs_port_static_memfree(reinterpret_cast<void*>(wparam), &error);
      return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> messages_;
};

}  // namespace share::engine::testing
