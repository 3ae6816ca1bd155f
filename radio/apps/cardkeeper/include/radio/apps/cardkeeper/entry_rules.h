// The checks of the new-entry and edit-entry dialogs before they write, and what each USIM field
// of the dialogs offers: its character limit, or "<Not available>" when its file is missing or
// has no room.
#pragma once

#include <cstdint>
#include <string_view>

#include "radio/apps/cardkeeper/usim_phonebook.h"

namespace cardkeeper {

// String ids of the dialogs' validation messages.
constexpr uint32_t kNameTooLong = 91;     // "Maximum length for names has been exceeded."
constexpr uint32_t kNumberEmpty = 38;     // "Phone number cannot be left empty."
constexpr uint32_t kNumberTooLong = 92;   // "Maximum length for phone numbers has been exceeded."
constexpr uint32_t kNotAvailable = 112;   // "<Not available>"

// 0 when the entry may be written, else the message to show: a name of h characters that is not
// plain ASCII and whose 2h reaches the SIM's name length (it would be stored as UCS2), an empty
// number, or a number longer than the SIM's number length unless it is international.
uint32_t ValidateEntry(std::u16string_view name, std::u16string_view number, uint32_t max_name,
                       uint32_t max_number);

struct FieldOffer {
  bool available = false;
  uint32_t limit = 0;  // characters
};

// What a new entry's field offers at SIM index `index`: an additional number 40 characters when
// `free_extension` (the first free EXT1 record for phone number 2, the second for 3) is not 0,
// else 20; an e-mail the record length (type 1) or the record length - 2 (type 2).
FieldOffer NewEntryField(const CUsimPhonebook& usim, uint32_t index, UsimSlot slot, uint32_t free_extension);

}  // namespace cardkeeper
