// Parsers and builders of the SIM family, pure over their input: lock states and facility
// answers, the SIM type, SIM answers as RILSIMRESPONSE and RILSIMRECORDSTATUS, the USIM
// phonebook file table, the emergency-number lists and the number part of mailbox records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ril::sim {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
constexpr uint32_t kEOutOfMemory = 0x8007000E;

// ---- Lock states, facilities, barring types -------------------------------------------------

// "+CPIN: <text>": 1 READY, 2 SIM PIN, 3 SIM PUK, 7 SIM PIN2, 8 SIM PUK2, 0 for any other text
// (the texts compared exactly, at most 260 characters). Nothing when "+CPIN: " or the line end
// is missing.
std::optional<uint32_t> ParseLockedState(const std::string& text);
constexpr uint32_t kLockSimPuk = 3;
// The registry value SIMState for a lock state: the state, 17 for an unknown text.
constexpr uint32_t SimStateValue(uint32_t state) { return state ? state : 17; }

// "+CLCK: <status>" (status below 2): 2 enabled for 1, 1 disabled for 0. Only the first line
// counts; for barring an optional ",<class>" may follow the status.
std::optional<uint32_t> ParseLockingStatus(const std::string& text, bool barring);

// The facility of a lock request (1 CS, 4 SC, 5 P2, 6 FD) and of a barring type (1 AO ... 9 AC).
const char* LockFacilityName(uint32_t facility);
const char* BarringName(uint32_t type);

// Information classes of a request (bits 0x01..0x80) as the 27.007 class value: one to one, SMS
// (8) dropped when combined with other classes.
uint32_t ModemClasses(uint32_t info_classes);

// PINs and passwords go between double quotes into an AT command: digits only, 1 to 16 of them,
// so that the text cannot close the quote and add commands of its own.
bool IsSecretText(std::string_view text);

// ---- SIM answers -----------------------------------------------------------------------------

// "<prefix>sw1,sw2[,hex]" after an optional CR LF; the hex data are read up to the CR and taken
// in whole octets (an odd last character is dropped). Nothing when a status word is missing or a
// character of the data is not hex.
struct SimAnswer {
  uint32_t sw1 = 0;
  uint32_t sw2 = 0;
  std::string data;
  bool Ok() const { return sw1 == 0x90 && sw2 == 0; }
};
std::optional<SimAnswer> ParseSimAnswer(const std::string& text, std::string_view prefix, bool need_end = false);
// RILSIMRESPONSE: {u32 size = 16 + data, u32 params 0x3 (+0x4 with data), u32 sw1, u32 sw2, data}.
std::string SimResponseRecord(const SimAnswer& answer);

// What a GET RESPONSE says of an elementary file, in the GSM form (at least 15 bytes: size at
// 2-3, structure at 13 - 0 or 2 transparent, 1 linear, 3 cyclic - record length at 14) or the
// USIM FCP template (tag 0x62 with the file descriptor 0x82 and the file size 0x80). Nothing for
// a short or malformed answer or records of length 0.
struct FileHeader {
  static constexpr uint32_t kTransparent = 1;
  static constexpr uint32_t kRecords = 3;
  uint32_t structure = 0;
  uint32_t count = 0;   // records; 1 for a transparent file
  uint32_t length = 0;  // record length, or the file size of a transparent file
};
std::optional<FileHeader> ParseFileHeader(std::string_view bytes);

// RILSIMRECORDSTATUS {size 20, params (0x1 type, 0x2 item count, 0x4 size), type, count, size}.
struct RecordStatus {
  enum Type : uint32_t { kUnknown = 0, kTransparent = 1, kCyclic = 2, kLinear = 3, kMaster = 4, kDedicated = 5 };
  uint32_t size = 20;
  uint32_t params = 0;
  uint32_t type = kUnknown;
  uint32_t count = 0;
  uint32_t file_size = 0;
};
static_assert(sizeof(RecordStatus) == 20);
// The record status from a GET RESPONSE answer (GSM form): the status words mapped to an error
// first. A record file whose record length is 0 reports no record size and no count.
uint32_t ParseRecordStatus(const std::string& text, std::string_view prefix, RecordStatus& out);

// ---- SIM type and the USIM phonebook file table ---------------------------------------------

// "+SIMTYPE: <n>" and the end of the answer.
std::optional<uint32_t> ParseSimType(const std::string& text);

struct PhonebookTable {
  static constexpr size_t kCapacity = 45;
  struct Entry {
    uint16_t file_id;
    uint16_t index;
  };
  std::array<Entry, kCapacity> entries{};
  uint32_t count = 1;
  uint32_t record_length = 0;
  uint32_t record_count = 0;
  bool complete = false;

  // Entry 0 is the reference file itself.
  void Reset();
  // The "+PHSM" index of a file, the first entry that names it.
  std::optional<uint16_t> Lookup(uint32_t file_id) const;
  // The status answer of the reference file (linear fixed, either form): record length and
  // count. A record length of 0 counts as an empty file.
  void TakeGeometry(const SimAnswer& answer);
  // One record (0-based number r) of the reference file.
  void AddRecord(std::string_view record, uint32_t r);
};

// ---- Emergency numbers -----------------------------------------------------------------------

// Multi-string lists: entries ended by NUL, the list by a second NUL, at most 260 characters.
constexpr size_t kListChars = 260;
std::vector<std::string> SplitList(std::string_view list);
// The list text (each entry NUL-ended, a final NUL), cut at the entry that would pass the limit.
std::string JoinList(const std::vector<std::string>& entries, size_t limit = kListChars);
// The numbers of one read of EF ECC: file type 1 (transparent, 3-byte slots) or 3 (a record, the
// code in its first 3 bytes); digits up to the first filler nibble, a slot that starts with a
// filler adds nothing.
std::vector<std::string> DecodeSimEmergencyNumbers(std::string_view data, uint32_t file_type);
// The EF ECC description from its GET RESPONSE: type 1 (read length = file size, one read) or
// type 3 (record length, count); nothing without data or with a record length of 0.
struct EccDescription {
  uint32_t type = 0;
  uint32_t length = 0;
  uint32_t count = 0;
};
std::optional<EccDescription> ParseEccDescription(const std::string& text);

// ---- Mailbox records -------------------------------------------------------------------------

// Writes a number ("+" optional, then digits, at most 20) into the number part of a mailbox
// record given as hex text: the last 28 characters before `end` (BCD length, type, 20 BCD
// characters, capability and extension). False (record unchanged) when it does not fit.
bool WriteMailboxNumber(std::string& record_hex, size_t end, std::string_view number);
// The number of that part; nothing when the record is too short or the length is above 11.
std::optional<std::string> ReadMailboxNumber(std::string_view record_hex, size_t end);

}  // namespace ril::sim
