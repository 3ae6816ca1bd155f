// What the window layer takes from the host kernel: ids, last error, the host clock and the device
// folder. Kept in one place so that the rest of the layer reads as plain C++.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/kernel/types.h"

namespace platform::window_host {

inline constexpr std::uint64_t kNoDeadline = UINT64_MAX;

DWORD CurrentThreadId();
// The kernel's id of this process, as GetWindowThreadProcessId reports it.
DWORD CurrentProcessId();
// The Linux process id: window handles carry it, and it names the process's socket and
// directory file.
DWORD HostPid();
void SetError(DWORD error);
// Milliseconds of the host clock (manual in tests), without wrap-around.
std::uint64_t NowMs();
// Low 32 bits of the host clock, as the messages' time stamps carry it.
DWORD TickCount();
// Folder of the device of this process.
std::filesystem::path DeviceFolder();

// Calls wake() whenever the host clock is moved by a test, so that waits on a host-clock deadline
// are re-examined. Set once by the layer.
void OnClockChanged(void (*wake)());

// Waits on cv (lock held) until ready() or until the host clock reaches deadlineMs. Returns ready().
template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::uint64_t deadlineMs, Ready ready);

// Real time bound on one sleep of WaitUntil: a deadline on a manual clock is met by the clock-change
// notification; the bound only limits how long a missed notification could delay a waiter.
inline constexpr std::chrono::milliseconds kWaitSlice{50};

template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               std::uint64_t deadlineMs, Ready ready) {
  while (!ready()) {
    const std::uint64_t now = NowMs();
    if (now >= deadlineMs) return false;
    auto slice = kWaitSlice;
    if (deadlineMs != kNoDeadline && deadlineMs - now < static_cast<std::uint64_t>(slice.count())) {
      slice = std::chrono::milliseconds(deadlineMs - now);
    }
    cv.wait_for(lock, slice);
  }
  return true;
}

}  // namespace platform::window_host
