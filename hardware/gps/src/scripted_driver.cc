/*
 * Plays queued bytes to a reader and records calls made on the driver. Feed appends chunks,
 * ReadData drains them in order, and DeInitDriver makes reads fail until StartDriver is called
 * again. The counters live in the caller's DriverCalls, which must outlive the driver because even
 * the destructor counts there.
 */
#include "hardware/gps/scripted_driver.h"

#include <algorithm>
#include <cstring>

namespace hardware::gps {

ScriptedGpsDriver::ScriptedGpsDriver(DriverCalls& calls, bool stream) : calls_(calls), stream_(stream) {}

ScriptedGpsDriver::~ScriptedGpsDriver() { ++calls_.deleted; }

void ScriptedGpsDriver::Feed(std::string bytes) {
  std::lock_guard guard(lock_);
  chunks_.push_back(std::move(bytes));
}

BOOL ScriptedGpsDriver::ReadData(void* buffer, DWORD size, DWORD* read) {
  *read = 0;
  // A stopped driver fails the read; a held or empty feed succeeds with 0 bytes.
  if (stopped_) return FALSE;
  if (!calls_.release_feed) return TRUE;
  std::lock_guard guard(lock_);
  if (chunks_.empty()) return TRUE;
  std::string& chunk = chunks_.front();
  // One read never joins two chunks: a 100-byte chunk read through a 64-byte buffer comes as 64,
  // then 36.
  const DWORD n = static_cast<DWORD>(std::min<size_t>(size, chunk.size()));
  std::memcpy(buffer, chunk.data(), n);
  chunk.erase(0, n);
  if (chunk.empty()) chunks_.pop_front();
  *read = n;
  return TRUE;
}

DWORD ScriptedGpsDriver::StartDriver() {
  ++calls_.starts;
  stopped_ = false;
  return start_result_;
}

void ScriptedGpsDriver::DeInitDriver() {
  ++calls_.deinits;
  stopped_ = true;
}

BOOL ScriptedGpsDriver::Control(DWORD code, const void* in, DWORD in_size, void*, DWORD, DWORD*) {
  std::lock_guard guard(calls_.lock);
  calls_.controls.push_back(code);
  // The registration is kept only when its size matches; other calls are just logged.
  if (code == 10 && in != nullptr && in_size == sizeof calls_.callback)
    std::memcpy(&calls_.callback, in, sizeof calls_.callback);
  return TRUE;
}

void ScriptedGpsDriver::ReleasePosition() { ++calls_.releases; }

DWORD ScriptedGpsDriver::CancelGetPosition() {
  ++calls_.cancels;
  return 0;
}

DWORD ScriptedGpsDriver::WriteData(const void* bytes, DWORD size, DWORD* written) {
  std::lock_guard guard(calls_.lock);
  calls_.written.append(static_cast<const char*>(bytes), size);
  *written = size;
  return 0;
}

}  // namespace hardware::gps
