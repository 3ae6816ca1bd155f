// The USIM fields of the entries (phone numbers 2 and 3, the e-mail) as the choosers and the copies
// take them, over the phonebook window's USIM session; the fields the configuration turns off are
// neither read nor written.
//
// Threading: every session call is made under `lock`, the lock the window's load takes too.
#pragma once

#include <mutex>

#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/contacts_copy.h"
#include "radio/apps/cardkeeper/usim_phonebook.h"

namespace cardkeeper {

// Disable_EMAIL, Disable_ANR and Disable_ANRA as the fields left on.
UsimFields FieldsOf(const CardkeeperConfig& config);

class SessionUsimExtras : public UsimExtras {
 public:
  SessionUsimExtras(CUsimPhonebook& usim, UsimFields fields, std::mutex& lock)
      : usim_(usim), fields_(fields), lock_(lock) {}
  void Read(uint32_t index, std::u16string& phone2, std::u16string& phone3, std::u16string& email) override;
  void Write(uint32_t index, bool existing, std::u16string_view phone2, std::u16string_view email) override;

 private:
  CUsimPhonebook& usim_;
  UsimFields fields_;
  std::mutex& lock_;
};

}  // namespace cardkeeper
