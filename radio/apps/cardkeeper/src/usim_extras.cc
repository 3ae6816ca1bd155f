/*
 * Gives a session the extra USIM fields of a phone book entry. Read and Write hold one lock across
 * all their card commands and do nothing while the phone book is unavailable. A field that the
 * configuration switches off is never asked of the card.
 */
#include "radio/apps/cardkeeper/usim_extras.h"

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {

UsimFields FieldsOf(const CardkeeperConfig& config) {
  // Exactly 1 disables a field: a value of 5 leaves it on.
  return {config.disable_email != 1, config.disable_anr != 1, config.disable_anra != 1};
}

void SessionUsimExtras::Read(uint32_t index, std::u16string& phone2, std::u16string& phone3, std::u16string& email) {
  // Cleared before the early return, so the caller never keeps another entry's text.
  phone2.clear();
  phone3.clear();
  email.clear();
  std::lock_guard lock(lock_);
  if (!usim_.available()) return;
  uint32_t linked = 0;
  if (fields_.anr1) usim_.ReadExtraField(index, kSlotAnr1, kMaxDigits, linked, phone2);
  if (fields_.anr2) usim_.ReadExtraField(index, kSlotAnr2, kMaxDigits, linked, phone3);
  if (fields_.email) usim_.ReadExtraField(index, kSlotEmail, kMaxDigits, linked, email);
}

void SessionUsimExtras::Write(uint32_t index, bool existing, std::u16string_view phone2, std::u16string_view email) {
  std::lock_guard lock(lock_);
  if (!usim_.available()) return;
  auto write = [&](UsimSlot slot, std::u16string_view text) {
    // The record the entry links now, also when its field is empty: a new link would leave it.
    uint32_t linked = kNoRecord;
    if (existing) {
      std::u16string old;
      usim_.ReadExtraField(index, slot, kMaxDigits, linked, old);
    }
    usim_.WriteExtraField(index, slot, linked, text);
  };
  if (fields_.anr1) write(kSlotAnr1, phone2);
  if (fields_.email) write(kSlotEmail, email);
}

}  // namespace cardkeeper
