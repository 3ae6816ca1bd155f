#include "hardware/board/areas.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hardware/board/memory_map.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "hardware/board/src/state.h"

namespace board {
namespace internal {

State& Board() {
  // One mapping per process and device; a test that makes a new device gets a new mapping.
  static std::mutex mutex;
  static std::string folder;
  static State* state = nullptr;
  std::lock_guard lock(mutex);
  const std::string& current = platform::Device::Current().Folder().native();
  if (state == nullptr || folder != current) {
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(State), u"BoardSim.State");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(State)) : nullptr;
    if (view == nullptr) {
      // Without its state the board cannot run at all.
      platform::DebugPrintf("boardsim: cannot map the board state (%u)", GetLastError());
      std::abort();
    }
    // The mapping handle stays open for the life of the process so that the state outlives
    // every process that closes its views.
    state = static_cast<State*>(view);
    folder = current;
  }
  return *state;
}

}  // namespace internal

namespace {

struct Area {
  uint32_t base;
  uint32_t bytes;
  uint8_t* (*memory)();
};

const Area kAreas[] = {
    {kDriverGlobalsAddress, kDriverGlobalsBytes,
     [] { return static_cast<uint8_t*>(platform::DriverGlobals()); }},
    {kModemPageAddress, kModemPageBytes, [] { return internal::Board().modem_page; }},
    {kDexSlotTableAddress, kDexSlotTableBytes, [] { return internal::Board().slot_table; }},
    {kFaultStackAddress, kFaultStackBytes, [] { return internal::Board().fault_stack; }},
    {kFaultThreadAddress, kFaultThreadBytes, [] { return internal::Board().fault_thread; }},
    {kLogRingAddress, kLogRingBytes, [] { return internal::Board().log_ring; }},
};

}  // namespace

uint8_t* MapArea(uint32_t address, uint32_t size) {
  for (const auto& area : kAreas) {
    const uint64_t end = uint64_t{address} + size;
    if (address >= area.base && end <= uint64_t{area.base} + area.bytes && size > 0) {
      return area.memory() + (address - area.base);
    }
  }
  return nullptr;
}

uint32_t LoadAreaWord(uint32_t address) {
  auto* word = reinterpret_cast<uint32_t*>(MapArea(address, 4));
  if (word == nullptr || (address & 3) != 0) return 0;
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

void StoreAreaWord(uint32_t address, uint32_t value) {
  auto* word = reinterpret_cast<uint32_t*>(MapArea(address, 4));
  if (word == nullptr || (address & 3) != 0) return;
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

void ResetDexSlotTable(uint32_t slots) {
  if (slots > kMaxDexSlots) slots = kMaxDexSlots;
  platform::InterruptGuard guard;
  auto* words = reinterpret_cast<uint32_t*>(internal::Board().slot_table);
  std::memset(words, 0, kDexSlotTableBytes);
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  words[0] = slots > 0 ? 0 : kNone;  // free-list head
  words[1] = kNone;                  // pending-list head
  words[2] = kNone;                  // done-list head
  words[3] = kNone;                  // current
  for (uint32_t i = 0; i < slots; ++i) {
    uint32_t* slot = words + 4 + 7 * i;
    slot[0] = 0;                                 // state free
    slot[1] = i == 0 ? kNone : i - 1;            // previous
    slot[2] = i + 1 < slots ? i + 1 : kNone;     // next
  }
}

}  // namespace board
