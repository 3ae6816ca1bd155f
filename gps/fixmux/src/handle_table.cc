/*
 * Maps 32-bit handles to stored values, with the slot index in the low 16 bits and a generation in
 * the high 16. Allocate takes a slot from the free list or adds one, creating directories and
 * blocks on demand. Release changes the generation, so Lookup and a second Release return 0 for
 * the old handle.
 */
#include "gps/fixmux/handle_table.h"

#include <new>

namespace gps::fixmux {

uint32_t HandleTable::NextGeneration(uint32_t generation) {
  // Runs from 1 to 65534 and back to 1. As it is not 0, no valid handle is 0, the value Allocate
  // returns on failure.
  const uint32_t next = (generation & kGenerationMask) + 1;
  return next >= 65535 ? 1 : next;
}

HandleTable::Slot* HandleTable::At(uint32_t index) const {
  const uint32_t d = index / kSlotsPerDirectory;
  if (d >= directories_.size() || !directories_[d]) return nullptr;
  const auto& block = (*directories_[d])[(index % kSlotsPerDirectory) / kSlotsPerBlock];
  if (!block) return nullptr;
  return &(*block)[index % kSlotsPerBlock];
}

uint32_t HandleTable::Allocate(uintptr_t value) {
  uint32_t index;
  if (free_head_ != kNoFreeSlot) {
    index = free_head_;
  } else {
    if (count_ >= kMaxSlots) return 0;
    index = count_;
    const uint32_t d = index / kSlotsPerDirectory;
    if (d >= directories_.size()) {
      std::unique_ptr<Directory> directory(new (std::nothrow) Directory());
      if (!directory) return 0;
      directories_.push_back(std::move(directory));
    }
    auto& block = (*directories_[d])[(index % kSlotsPerDirectory) / kSlotsPerBlock];
    if (!block) {
      block.reset(new (std::nothrow) Block());
      if (!block) return 0;
    }
    Slot& fresh = (*block)[index % kSlotsPerBlock];
    fresh.generation = 1 | kFreeBit;
    fresh.value = kNoFreeSlot;
    free_head_ = index;
    ++count_;
  }
  Slot& slot = *At(index);
  // While a slot is free, its value holds the index of the next free one, so it must be read
  // before the new value overwrites it.
  free_head_ = static_cast<uint32_t>(slot.value);
  slot.generation = NextGeneration(slot.generation);
  slot.value = value;
  return index | (slot.generation << 16);
}

uintptr_t HandleTable::Lookup(uint32_t handle) const {
  const uint32_t index = handle & 0xFFFF;
  if (index >= count_) return 0;
  const Slot* slot = At(index);
  if (slot == nullptr || slot->generation != (handle >> 16)) return 0;
  return slot->value;
}

uintptr_t HandleTable::Release(uint32_t handle) {
  const uint32_t index = handle & 0xFFFF;
  if (index >= count_) return 0;
  Slot* slot = At(index);
  if (slot == nullptr || slot->generation != (handle >> 16)) return 0;
  const uintptr_t value = slot->value;
  // With the free bit set, the generation matches no 16-bit handle part until the slot is
  // allocated again.
  slot->generation = NextGeneration(slot->generation) | kFreeBit;
  slot->value = free_head_;
  free_head_ = index;
  return value;
}

}  // namespace gps::fixmux
