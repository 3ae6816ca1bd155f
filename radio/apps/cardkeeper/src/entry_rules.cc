/*
 * Checks typed text before it becomes a phonebook entry, and works out whether an empty card field
 * can be offered and how long its text may be.
 */
#include "radio/apps/cardkeeper/entry_rules.h"

#include <algorithm>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {

uint32_t ValidateEntry(std::u16string_view name, std::u16string_view number, uint32_t max_name,
                       uint32_t max_number) {
  size_t h = name.size();
  bool ascii = std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; });
  // The length is doubled as two bytes per UTF-16 unit: with max_name 20, ten non-ASCII units are
  // refused and nine pass, while a pure ASCII name is not limited here.
  if (h > 0 && 2 * h >= max_name && !ascii) return kNameTooLong;
  if (number.empty()) return kNumberEmpty;
  if (number.size() > max_number && !IsInternational(number)) return kNumberTooLong;
  return 0;
}

FieldOffer NewEntryField(const CUsimPhonebook& usim, uint32_t index, UsimSlot slot, uint32_t free_extension) {
  uint32_t set = 0, record = 0;
  if (index == 0 || !MapIndex(index, set, record) || !usim.FieldPresent(index, slot) || usim.FieldFull(index, slot)) {
    return {};
  }
  if (slot == kSlotAnr1 || slot == kSlotAnr2) return {true, free_extension ? 40u : 20u};
  const UsimSet& own = usim.set(set);
  const UsimFileEntry& e = own.entries[slot].shared ? usim.set(0).entries[slot] : own.entries[slot];
  // The tag comes from the entry's own set even when the length comes from set 0.
  bool type2 = own.entries[slot].tag == kTagType2;
  return {true, type2 ? e.record_length - 2 : e.record_length};
}

}  // namespace cardkeeper
