// SIM file answers the driver reads itself while the SIM comes up: file headers (GET RESPONSE),
// the emergency-number file, the USIM phonebook reference file, dialling-number records of the
// mailbox files, and the channel and language lists of the cell-broadcast set-up. Pure: text
// and bytes in, values out; every function refuses malformed input instead of guessing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ril {

// What a GET RESPONSE says of an elementary file.
struct SimFileHeader {
  static constexpr uint32_t kTransparent = 1;
  static constexpr uint32_t kRecords = 3;
  uint32_t structure = 0;
  uint32_t count = 0;   // records; 1 for a transparent file
  uint32_t length = 0;  // record length, or the file size of a transparent file
};

// A GSM response (at least 15 bytes: size at 2-3, structure at 13, record length at 14) or a
// USIM FCP template (tag 0x62 with the file descriptor 0x82 and the file size 0x80).
std::optional<SimFileHeader> ParseFileHeader(std::string_view bytes);

// An answer "<prefix>sw1,sw2[,hex]" (optionally after CR LF, ended by CR LF).
struct SimAnswer {
  uint32_t sw1 = 0;
  uint32_t sw2 = 0;
  std::string data;
  bool Ok() const { return sw1 == 0x90 && sw2 == 0; }
};
std::optional<SimAnswer> ParseSimAnswer(const std::string& text, std::string_view prefix);
// The result record of a SIM answer: {u32 size, u32 parameter mask 3 (+4 with data), u32 sw1,
// u32 sw2, data}.
std::string SimAnswerRecord(const SimAnswer& answer);

// The numbers of the emergency-number file: 3-byte BCD entries, unused ones all F.
std::vector<std::string> DecodeEmergencyNumbers(std::string_view bytes);

// One file of the USIM phonebook: the group tag (0xA8, 0xA9, 0xAA), the file's tag (0xC0..) and
// its id.
struct PhonebookFile {
  uint8_t group = 0;
  uint8_t tag = 0;
  uint16_t file_id = 0;
  bool operator==(const PhonebookFile&) const = default;
};
std::vector<PhonebookFile> ParsePhonebookReference(std::string_view record);

// The dialling-number part at the end of a mailbox record (14 bytes: length, type of number,
// ten BCD bytes, capability and extension ids): encoded from "+331234" or "0123", decoded back.
std::optional<std::string> EncodeDialNumber(std::string_view number);
std::optional<std::string> DecodeDialNumber(std::string_view tail);
constexpr size_t kDialNumberBytes = 14;

// "+CPBS: "storage",used,total" as the 20-byte phonebook-options result {size 20, parameter mask
// 7, storage 0, used entries, total entries}.
std::optional<std::string> ParsePhonebookOptions(const std::string& text);

// "0,50,100-200": ranges of cell-broadcast channels for a buffer of `max` characters with its
// terminator; the list stops before the first item that would not fit.
std::string BuildRangeList(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, size_t max);
// The cell-broadcast data codings of a 21-bit mask as such a list, in bit order: bit 0 is 15,
// bits 1-15 are 0-14, bits 16-20 are 32-36 ("0,1,15"); all 21 bits are the empty list.
constexpr uint32_t kAllDataCodings = 0x1FFFFF;
std::string BuildClassList(uint32_t mask, size_t max);

}  // namespace ril
