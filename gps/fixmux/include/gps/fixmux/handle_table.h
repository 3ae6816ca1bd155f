// 32-bit handles for the driver's records: the low 16 bits are a slot index (0 to 65534), the
// high 16 bits the slot's generation (1 to 65534), which moves on at every allocation and every
// release, so a freed handle never matches again, even after its slot is reused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace gps::fixmux {

class HandleTable {
 public:
  static constexpr uint32_t kMaxSlots = 65535;
  static constexpr uint32_t kSlotsPerBlock = 32;
  static constexpr uint32_t kBlocksPerDirectory = 64;
  static constexpr uint32_t kSlotsPerDirectory = kSlotsPerBlock * kBlocksPerDirectory;  // 2048

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A new handle for `value` (not 0), or 0 when every slot is taken or no storage can be had.
  uint32_t Allocate(uintptr_t value);
  // The value of a live handle, else 0.
  uintptr_t Lookup(uint32_t handle) const;
  // Frees a live handle and answers its value; 0 when the handle does not match.
  uintptr_t Release(uint32_t handle);

  uint32_t SlotCount() const { return count_; }

 private:
  static constexpr uint32_t kFreeBit = 1u << 24;
  static constexpr uint32_t kGenerationMask = 0xFFFFFF;
  static constexpr uint32_t kNoFreeSlot = 0xFFFFFFFF;

  struct Slot {
    uintptr_t value = 0;  // the record, or while free the index of the next free slot
    uint32_t generation = 0;  // low 24 bits; kFreeBit while free
  };
  using Block = std::array<Slot, kSlotsPerBlock>;
  using Directory = std::array<std::unique_ptr<Block>, kBlocksPerDirectory>;

  Slot* At(uint32_t index) const;
  static uint32_t NextGeneration(uint32_t generation);

  std::vector<std::unique_ptr<Directory>> directories_;
  uint32_t free_head_ = kNoFreeSlot;
  uint32_t count_ = 0;
};

}  // namespace gps::fixmux
