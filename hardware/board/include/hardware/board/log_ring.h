// The kernel's debug-log ring at kLogRingAddress as the simulated kernel writes it: a header of
// six u32 (write position, one unread count per reader, the data's address and size) and the
// data behind it. The debug-log driver reads it as reader 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "hardware/board/memory_map.h"

namespace board {

inline constexpr uint32_t kLogRingHeaderBytes = 0x18;
inline constexpr uint32_t kLogRingDataAddress = kLogRingAddress + kLogRingHeaderBytes;
inline constexpr uint32_t kLogRingDataBytes = kLogRingBytes - kLogRingHeaderBytes;  // 0xFFFE8
inline constexpr uint32_t kLogRingReaders = 3;
// Header offsets.
inline constexpr uint32_t kLogRingWrite = 0x00;
inline constexpr uint32_t kLogRingUnread = 0x04;  // + 4 * reader
inline constexpr uint32_t kLogRingAddressWord = 0x10;
inline constexpr uint32_t kLogRingSizeWord = 0x14;

// Sets the header up as the kernel does at boot: empty, the data right behind the header.
void ResetLogRing();
// Appends `text` as the kernel's debug output does, with interrupts masked: at the write
// position, wrapping at the end of the data; every reader's unread count grows by the length, at
// most to the data size (a reader that lags loses the oldest bytes). Nothing is written while the
// header does not check out.
void WriteLogRing(std::string_view text);

// The kernel's side for a running device: follows the device's debug.log (every line any process
// writes to the debug output) into the ring, from where the log ends now, every 200 ms of real
// time, until destroyed. A log that starts again after its rotation is followed from its start.
class DebugLogFeeder {
 public:
  DebugLogFeeder();
  ~DebugLogFeeder();
  DebugLogFeeder(const DebugLogFeeder&) = delete;
  DebugLogFeeder& operator=(const DebugLogFeeder&) = delete;

 private:
  void Run();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace board
