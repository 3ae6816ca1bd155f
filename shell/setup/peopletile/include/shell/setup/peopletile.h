// Peopletile: reads the phone numbers of the list file `SearchContact` beside the program, looks
// each one up in the contact store and records the contacts found as the home screen's favourite
// people under HKLM\SOFTWARE\ZYL\Contacts\<n> (n from 0, one per contact found): OID (DWORD),
// PHONE (string, its characters without a terminator), PHONETYPE (DWORD, the property id of the
// number that matched), LastUpdate (the local time as a 16-byte system-time record).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/pim/contacts.h"

namespace shell::setup {

inline constexpr char16_t kFavouritesKey[] = u"\\SOFTWARE\\ZYL\\Contacts";
inline constexpr size_t kPeopleLineChars = 260;  // a read's room, its terminator included
inline constexpr size_t kPhoneChars = 86;        // the phone text's room, its terminator included

// The list's lines as the runtime's wide line reader gives them: each read holds at most 259
// characters and keeps its line end ("\n"; a CR before it is dropped, as in text mode). A file
// that starts with FF FE is UTF-16 little-endian; any other is UTF-8 (what is not valid UTF-8 reads
// as U+FFFD). Empty reads are skipped; a NUL ends a read.
std::vector<std::u16string> ReadPeopleList(std::string_view bytes);

struct FavouritePerson {
  std::u16string phone;  // the line, cut to kPhoneChars - 1 characters
  DWORD oid = 0;
  DWORD property = 0;
};
// The contact store's look-up by phone number: the contact's object id and the matched number's
// property id, or nullopt when no contact matches (or it has no contact interface).
struct FoundContact {
  DWORD oid;
  DWORD property;
};
using ContactFinder = std::function<std::optional<FoundContact>(const std::u16string& number)>;

// The property id that PHONETYPE records for each of a contact's numbers, in the order of
// platform::pim::Phone: the string property form (id << 16 | 0x1F), the company telephone as the
// store names it.
inline constexpr DWORD kPhoneProperties[platform::pim::kPhoneCount] = {
    0x0091001F, 0x0092001F, 0x0093001F, 0x0094001F, 0x0095001F, 0x0096001F,
    0x0097001F, 0x0098001F, 0x0099001F, 0x009A001F, 0x009B001F, platform::pim::kPropCompanyTelephone};

// The contact store's look-up: the first contact holding the number (digits compared), with the
// property id of its first number that matches. `store` is logged on with its contacts folder
// open.
std::optional<FoundContact> FindInContacts(platform::pim::ContactsStore& store, const std::u16string& number);

// Writes one person under index `index`; false when its key cannot be created.
bool WriteFavourite(int index, const FavouritePerson& person);

// One run over the list file at CE path `list`: 0 always (a missing file does nothing).
int RunPeopletile(const std::u16string& list, const ContactFinder& find);

}  // namespace shell::setup
