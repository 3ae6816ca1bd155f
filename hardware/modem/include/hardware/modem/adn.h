// The SIM phonebook's records as EF ADN (6F3A) holds them (51.011 10.5.1): the alpha identifier
// (GSM default alphabet, or UCS2 after 0x80; the modem's text is Latin-1) padded with FF, the BCD number's length, its
// TON/NPI, ten bytes of BCD digits, the capability and extension identifiers. The modem's
// phonebook is the one store: +CPBR/+CPBW and reads and writes of the file see the same entries.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/modem/interpreter.h"

namespace modem {

inline constexpr uint32_t kEfAdn = 0x6F3A;
inline constexpr size_t kAdnRecordLength = 32;
inline constexpr size_t kAdnAlphaLength = kAdnRecordLength - 14;  // 18
inline constexpr size_t kAdnMaxDigits = 20;

// The record of an entry; an entry whose number or name does not fit is cut to what fits.
std::string EncodeAdn(const PhonebookEntry& entry);
// The entry of a record; nullopt for a free record (all FF, or no number and no name) and for
// one that is malformed (a BCD length beyond the 10 digit bytes, a digit that is not BCD).
std::optional<PhonebookEntry> DecodeAdn(std::string_view record);
// The file of `total` records from the phonebook (free records all FF).
std::string AdnFile(const std::map<int, PhonebookEntry>& phonebook, int total);
// Takes the records of the file back into the phonebook; returns the change in the number of
// entries.
int ApplyAdnFile(std::string_view file, std::map<int, PhonebookEntry>* phonebook);
// While it lives, EF ADN of `sim` is the phonebook's file (unless the card has a file of its own
// there); at its end what was written to the file goes back into the phonebook.
class AdnFileView {
 public:
  explicit AdnFileView(SimCard& sim);
  ~AdnFileView();
  AdnFileView(const AdnFileView&) = delete;
  AdnFileView& operator=(const AdnFileView&) = delete;

 private:
  SimCard& sim_;
  bool active_;
};

// Whether the name can be stored in the GSM default alphabet as it stands.
bool IsPlainGsmText(std::string_view name);
// A name as the record's alpha identifier (18 bytes, FF padded: GSM, or 0x80 and UCS2), and back
// from alpha bytes of any length.
std::string EncodeAlpha(std::string_view name);
std::string DecodeAlpha(std::string_view alpha);

}  // namespace modem
