/*
 * Converts phonebook entries to and from fixed-length SIM records: a name field padded with 0xFF,
 * then a length byte, a type byte and swapped BCD digits. While an AdnFileView lives, the whole
 * phonebook also stands in the SIM's file map as one file under kEfAdn. Its constructor builds
 * that file from the entries, code in between may read or change the bytes, and its destructor
 * decodes them back into the phonebook. Record n of the file is phonebook index n, counted from 1.
 */
#include "hardware/modem/adn.h"

#include <cstdint>

namespace modem {
namespace {

// Characters that the GSM default alphabet holds at their ASCII code.
bool SameInGsm(unsigned char c) {
  // '$' and '@' are left out because the GSM alphabet has other characters at 0x24 and 0x40.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c >= ' ' && c <= '/' && c != '$') || (c >= ':' && c <= '?');
}

// The modem keeps text in Latin-1 (see Interpreter::Ucs2HexToText): one code unit a byte.
std::u16string Latin1ToUcs2(std::string_view text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

std::string Ucs2ToLatin1(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

int BcdDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return 0xA;
  if (c == '#') return 0xB;
  return -1;
}

}  // namespace

bool IsPlainGsmText(std::string_view name) {
  for (unsigned char c : name) {
    if (!SameInGsm(c)) return false;
  }
  return true;
}

// The result keeps kAdnAlphaLength bytes whatever the name's length: long names are cut, short
// ones leave 0xFF padding, and an empty name gives all 0xFF.
std::string EncodeAlpha(std::string_view name) {
  std::string alpha(kAdnAlphaLength, '\xFF');
  if (IsPlainGsmText(name)) {
    alpha.replace(0, std::min(name.size(), kAdnAlphaLength), name.substr(0, kAdnAlphaLength));
  } else {
    const std::u16string wide = Latin1ToUcs2(name);
    alpha[0] = '\x80';
    // Only whole two-byte units are written, high byte first after the 0x80 marker, so a cut never
    // splits a character.
    for (size_t i = 0; i < wide.size() && 1 + 2 * i + 1 < kAdnAlphaLength; ++i) {
      alpha[1 + 2 * i] = static_cast<char>(wide[i] >> 8);
      alpha[2 + 2 * i] = static_cast<char>(wide[i] & 0xFF);
    }
  }
  return alpha;
}

std::string DecodeAlpha(std::string_view alpha) {
  const auto* r = reinterpret_cast<const uint8_t*>(alpha.data());
  std::string name;
  if (!alpha.empty() && r[0] == 0x80) {
    std::u16string wide;
    for (size_t i = 1; i + 1 < alpha.size(); i += 2) {
      const char16_t c = static_cast<char16_t>(r[i] << 8 | r[i + 1]);
      if (c == 0xFFFF) break;
      wide += c;
    }
    return Ucs2ToLatin1(wide);
  }
  for (size_t i = 0; i < alpha.size() && r[i] != 0xFF; ++i) name += SameInGsm(r[i]) ? static_cast<char>(r[i]) : '?';
  return name;
}

std::string EncodeAdn(const PhonebookEntry& entry) {
  std::string record = EncodeAlpha(entry.name) + std::string(kAdnRecordLength - kAdnAlphaLength, '\xFF');
  std::string digits;
  for (char c : entry.number) {
    // A '+' is dropped here; only the type byte keeps it, and DecodeAdn puts it back for type 145.
    if (BcdDigit(c) >= 0) digits += c;
  }
  digits.resize(std::min(digits.size(), kAdnMaxDigits));
  uint8_t* bcd = reinterpret_cast<uint8_t*>(record.data()) + kAdnAlphaLength;
  if (!digits.empty()) {
    // The length counts the type byte plus the digit bytes: "12345" gives 1 + 3 = 4, with digits
    // stored as 21 43 F5.
    bcd[0] = static_cast<uint8_t>(1 + (digits.size() + 1) / 2);
    bcd[1] = static_cast<uint8_t>(entry.type);
    for (size_t i = 0; i < digits.size(); ++i) {
      uint8_t& b = bcd[2 + i / 2];
      const auto d = static_cast<uint8_t>(BcdDigit(digits[i]));
      // The first digit of a pair goes in the low nibble with F as filler above it; a second digit
      // replaces that filler.
      b = i % 2 == 0 ? static_cast<uint8_t>(0xF0 | d) : static_cast<uint8_t>((b & 0x0F) | d << 4);
    }
  }
  return record;
}

// Gives nothing for a blank record as well as a malformed one, and ApplyAdnFile removes the entry
// at that index in both cases.
std::optional<PhonebookEntry> DecodeAdn(std::string_view record) {
  if (record.size() != kAdnRecordLength) return std::nullopt;
  const auto* r = reinterpret_cast<const uint8_t*>(record.data());
  PhonebookEntry e;
  e.name = DecodeAlpha(record.substr(0, kAdnAlphaLength));
  const uint8_t* bcd = r + kAdnAlphaLength;
  if (bcd[0] != 0xFF && bcd[0] != 0) {
    if (bcd[0] > 11) return std::nullopt;
    e.type = bcd[1];
    for (size_t i = 0; i < static_cast<size_t>(bcd[0] - 1) * 2; ++i) {
      const uint8_t d = i % 2 == 0 ? bcd[2 + i / 2] & 0x0F : bcd[2 + i / 2] >> 4;
      // Must precede the range check, which would reject the filler; an F in a low nibble is still
      // refused.
      if (d == 0xF && i % 2 == 1) break;
      if (d > 0xB) return std::nullopt;
      e.number += "0123456789*#"[d];
    }
    if (e.type == 145) e.number.insert(0, "+");
  }
  if (e.number.empty() && e.name.empty()) return std::nullopt;
  return e;
}

std::string AdnFile(const std::map<int, PhonebookEntry>& phonebook, int total) {
  std::string file(static_cast<size_t>(total) * kAdnRecordLength, '\xFF');
  for (const auto& [index, entry] : phonebook) {
    if (index < 1 || index > total) continue;
    file.replace(static_cast<size_t>(index - 1) * kAdnRecordLength, kAdnRecordLength, EncodeAdn(entry));
  }
  return file;
}

// Returns the net change in the number of entries, negative when more were erased than added. A
// trailing partial record is ignored.
int ApplyAdnFile(std::string_view file, std::map<int, PhonebookEntry>* phonebook) {
  const auto before = static_cast<int>(phonebook->size());
  for (size_t at = 0, index = 1; at + kAdnRecordLength <= file.size(); at += kAdnRecordLength, ++index) {
    const std::string_view record = file.substr(at, kAdnRecordLength);
    auto& book = *phonebook;
    const auto it = book.find(static_cast<int>(index));
    // Records the phone did not change keep their entry as it was (the file cuts long ones).
    if (it != book.end() && EncodeAdn(it->second) == record) continue;
    if (auto entry = DecodeAdn(record)) {
      book[static_cast<int>(index)] = *entry;
    } else if (it != book.end()) {
      book.erase(it);
    }
  }
  return static_cast<int>(phonebook->size()) - before;
}

// If a file is already there, as with a nested view, this one stays inactive and leaves both file
// and phonebook alone.
AdnFileView::AdnFileView(SimCard& sim) : sim_(sim), active_(sim.files.count(kEfAdn) == 0) {
  if (active_) sim_.files[kEfAdn] = {kAdnRecordLength, AdnFile(sim_.phonebook, sim_.phonebook_total)};
}

AdnFileView::~AdnFileView() {
  if (!active_) return;
  // The change is added to the used count before the file is erased, so the next view rebuilds it
  // from the current entries.
  sim_.phonebook_used += ApplyAdnFile(sim_.files[kEfAdn].second, &sim_.phonebook);
  sim_.files.erase(kEfAdn);
}

}  // namespace modem
