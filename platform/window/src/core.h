// Internal model of the window layer: windows, classes and per-thread queues of this process, and
// the entry points by which the transport hands in messages from other processes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace platform::window_internal {

// A window handle names its process and a serial that the process never reuses.
inline HWND MakeHwnd(DWORD pid, std::uint32_t serial) {
  return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(pid) << 32) | serial);
}
inline DWORD HwndProcess(HWND hwnd) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(hwnd) >> 32);
}
inline std::uint32_t HwndSerial(HWND hwnd) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
}

// What a sent message carries besides its two numbers.
// kRecord: the copies of a pointer-carrying message (src/marshal.h).
enum class Payload : std::uint8_t { kNone = 0, kCopyData = 1, kText = 2, kRecord = 3 };

class ThreadQueue;

// Where a sender waits for its answer. Guarded by the mutex of the waiter's queue.
struct Completion {
  std::shared_ptr<ThreadQueue> waiter;
  bool done = false;
  LRESULT result = 0;
  DWORD error = 0;
  // The receiver's answer to a pointer-carrying message (Payload::kRecord).
  std::vector<std::uint8_t> data;
};

void Complete(const std::shared_ptr<Completion>& completion, LRESULT result, DWORD error,
              std::vector<std::uint8_t> data = {});

// A message sent to a window of another thread (of this or another process), waiting to be served
// by the window's thread.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  Payload payload = Payload::kNone;
  ULONG_PTR copyId = 0;
  std::vector<std::uint8_t> data;
  // Came from another process: pointers in it mean nothing here.
  bool remote = false;
  // What goes back with the answer (the receiver's changes to copied records).
  std::vector<std::uint8_t> answer;
  // Null for a notification that nobody waits for.
  std::function<void(LRESULT result, DWORD error)> reply;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapseMs = 0;
  TIMERPROC proc = nullptr;
  std::uint64_t dueMs = 0;
};

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD threadId) : threadId_(threadId) {}
  DWORD ThreadId() const { return threadId_; }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  // Bumped by every change a waiting GetMessage must look at.
  std::uint64_t version = 0;
  // Depth of messages from other threads being handled now (InSendMessage).
  int servingSends = 0;

 private:
  const DWORD threadId_;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();

// Entry points for the transport, called on its reader thread. Return a last-error code, 0 when
// the message was queued.
DWORD DeliverPost(HWND hwnd, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
DWORD DeliverSend(std::shared_ptr<SentMessage> sent);

// Snapshot of one window for the device directory and for lookups.
struct WindowInfo {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  DWORD processId = 0;
  DWORD threadId = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  std::uint64_t created = 0;
  std::u16string className;
  std::u16string title;
};

// Windows of this process and the threads that have queues.
std::vector<WindowInfo> LocalWindows();
std::vector<DWORD> LocalQueueThreads();

// Copy-data buffers held by receivers of this process.
std::size_t CopyDataInUse();

// Case-insensitive comparison of window class names, titles and message names (ASCII letters).
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace platform::window_internal
