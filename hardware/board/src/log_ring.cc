/*
 * Keeps a ring of log text in a mapped memory area and feeds it from the device's debug.log.
 * ResetLogRing fills the header with the write offset, an unread count per reader and the data
 * area's address and size; WriteLogRing drops text while these do not fit, so the reset must come
 * first. The feeder's thread polls the file and hands new bytes to WriteLogRing until its
 * destructor stops it.
 */
#include "hardware/board/log_ring.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "hardware/board/areas.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace board {
namespace {

uint32_t Get(const uint8_t* ring, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, ring + offset, 4);
  return v;
}

void Put(uint8_t* ring, uint32_t offset, uint32_t v) { std::memcpy(ring + offset, &v, 4); }

}  // namespace

void ResetLogRing() {
  uint8_t* ring = MapArea(kLogRingAddress, kLogRingBytes);
  if (ring == nullptr) return;
  platform::InterruptGuard guard;
  Put(ring, kLogRingWrite, 0);
  for (uint32_t r = 0; r < kLogRingReaders; ++r) Put(ring, kLogRingUnread + 4 * r, 0);
  Put(ring, kLogRingAddressWord, kLogRingDataAddress);
  Put(ring, kLogRingSizeWord, kLogRingDataBytes);
}

void WriteLogRing(std::string_view text) {
  uint8_t* ring = MapArea(kLogRingAddress, kLogRingBytes);
  if (ring == nullptr) return;
  platform::InterruptGuard guard;
  uint32_t write = Get(ring, kLogRingWrite);
  if (write >= kLogRingDataBytes || Get(ring, kLogRingAddressWord) != kLogRingDataAddress ||
      Get(ring, kLogRingSizeWord) != kLogRingDataBytes) {
    return;
  }
  uint8_t* data = ring + kLogRingHeaderBytes;
  size_t left = text.size();
  const char* from = text.data();
  while (left > 0) {
    // A piece stops at the end of the data area and the rest wraps to offset 0: with 10 bytes left
    // before the end, 25 bytes go as 10 and then 15, and write ends at 15.
    const size_t piece = std::min<size_t>(left, kLogRingDataBytes - write);
    std::memcpy(data + write, from, piece);
    from += piece;
    left -= piece;
    write = static_cast<uint32_t>((write + piece) % kLogRingDataBytes);
  }
  Put(ring, kLogRingWrite, write);
  for (uint32_t r = 0; r < kLogRingReaders; ++r) {
    // Added in 64 bits so the sum cannot wrap before it is capped at the ring's size, the most a
    // late reader can still find.
    const uint64_t unread = uint64_t{Get(ring, kLogRingUnread + 4 * r)} + text.size();
    Put(ring, kLogRingUnread + 4 * r,
        static_cast<uint32_t>(std::min<uint64_t>(unread, kLogRingDataBytes)));
  }
}

DebugLogFeeder::DebugLogFeeder() : thread_([this] { Run(); }) {}

DebugLogFeeder::~DebugLogFeeder() {
  stop_ = true;
  thread_.join();
}

void DebugLogFeeder::Run() {
  const std::filesystem::path log = platform::Device::Current().Folder() / "debug.log";
  std::error_code ec;
  // Starting at the current end leaves out text logged earlier; a missing file starts at 0.
  uint64_t offset = std::filesystem::file_size(log, ec);
  if (ec) offset = 0;
  std::vector<char> buffer(64 * 1024);
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t size = std::filesystem::file_size(log, ec);
    if (ec) continue;
    // A file that has shrunk was started anew, so it is read from its beginning.
    if (size < offset) offset = 0;
    if (size == offset) continue;
    std::FILE* f = std::fopen(log.c_str(), "rb");
    if (f == nullptr) continue;
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
      size_t n;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        WriteLogRing(std::string_view(buffer.data(), n));
        offset += n;
      }
    }
    std::fclose(f);
  }
}

}  // namespace board
