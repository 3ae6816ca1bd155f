// Peopletile's look-up in the device's contacts store.
#include "shell/setup/peopletile.h"

namespace shell::setup {

// Both sides go through NumberKey, so "0171555" matches a stored "0171-555". When several of the
// contact's numbers match, the lowest slot decides the property.
std::optional<FoundContact> FindInContacts(platform::pim::ContactsStore& store, const std::u16string& number) {
  platform::pim::Contact contact;
  if (store.FindByNumber(number, &contact) != S_OK) return std::nullopt;
  const std::u16string key = platform::pim::NumberKey(number);
  for (size_t i = 0; i < platform::pim::kPhoneCount; ++i) {
    if (platform::pim::NumberKey(contact.phones[i]) == key) return FoundContact{contact.oid, kPhoneProperties[i]};
  }
  return std::nullopt;
}

}  // namespace shell::setup
