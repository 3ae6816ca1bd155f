// Blocking reads of SIM elementary files for code inside the driver (the operator-name readers,
// the maker's services, start-up checks): each object sends one "AT+CRSM" as a command of the
// driver itself, blocks its calling thread until the answer has been parsed and keeps the result.
// Beside them, the operator-name file set: the EF OPL reader, the EF PNN name decoder and the two
// PLMN lookups over the tables a reader fills.
//
// A read must not run on the driver's command or reader thread (they complete it); its wait is
// bounded by the command's time-out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/sim/parse.h"

namespace ril::sim {

// One synchronous command at a time: a second Read while the first waits gets E_FAIL.
class SyncSimCommand {
 public:
  SyncSimCommand() = default;
  SyncSimCommand(const SyncSimCommand&) = delete;
  SyncSimCommand& operator=(const SyncSimCommand&) = delete;
  virtual ~SyncSimCommand() = default;

  // The answer's text as the core hands it over (empty when none came).
  virtual uint32_t Parse(const std::string& response) = 0;

 protected:
  // E_INVALIDARG for an empty text, E_FAIL while busy or when it cannot be queued, else the
  // result of Parse.
  uint32_t Execute(FamilyContext& context, const std::string& text);

 private:
  std::mutex mutex_;
  bool busy_ = false;
};

// GET RESPONSE (192): the record type, with the record count and length of a record file or the
// size of a transparent one.
class CRSMStatus : public SyncSimCommand {
 public:
  explicit CRSMStatus(uint32_t file_id) : file_id_(file_id) {}
  uint32_t Read(FamilyContext& context);
  uint32_t Parse(const std::string& response) override;
  // Only the members the parameter mask marks are valid.
  const RecordStatus& Status() const { return status_; }

 private:
  uint32_t file_id_;
  RecordStatus status_{};
};

// READ RECORD (178, absolute mode) of a 1-based record, and READ BINARY (176) from offset 0. The
// answer is kept as the RILSIMRESPONSE record (16-byte head, then the data).
class SimDataRead : public SyncSimCommand {
 public:
  uint32_t Parse(const std::string& response) override;
  // Copies the data into `buffer` (cleared first) and sets `size` to its length; false without
  // data, without a buffer, or when the buffer is smaller than the data.
  bool GetData(uint8_t* buffer, uint32_t& size) const;

 private:
  std::optional<std::string> response_;
};

class CRSMRecord : public SimDataRead {
 public:
  CRSMRecord(uint32_t file_id, uint32_t record, uint32_t length) : file_id_(file_id), record_(record), length_(length) {}
  uint32_t Read(FamilyContext& context);

 private:
  uint32_t file_id_, record_, length_;
};

class CRSMBinary : public SimDataRead {
 public:
  CRSMBinary(uint32_t file_id, uint32_t length) : file_id_(file_id), length_(length) {}
  uint32_t Read(FamilyContext& context);

 private:
  uint32_t file_id_, length_;
};

// ---- Operator names (EF OPL 6FC6, EF PNN 6FC5) --------------------------------------------------

constexpr uint32_t kFileOpl = 28614;
constexpr uint32_t kNoLac = 0xFFFFFFFF;

// One EF OPL record: six pattern characters (MCC 1-3, MNC 1-3: a digit, '*' for the wildcard
// nibble D, 'x' for the filler F; empty when a nibble is none of these), the LAC range and the
// 1-based EF PNN record (0: none).
struct OplEntry {
  std::string pattern;
  uint16_t lac_start = 0;
  uint16_t lac_end = 0;
  uint8_t pnn = 0;
  bool operator==(const OplEntry&) const = default;
};
// The pattern of one record's eight octets; nothing when the record is shorter or unused (0xFF).
std::optional<OplEntry> DecodeOplRecord(std::string_view record);

// Walks EF OPL: its status (a record length of at least 8), then each record; unused records are
// skipped. S_OK when the records were walked.
uint32_t ReadOplFile(FamilyContext& context, const std::function<void(const OplEntry&)>& sink);

// A full or short name field of EF PNN (tag, length, coding octet, text): GSM 7-bit or UCS2 text
// as the host's narrow text (UTF-8), at most `limit` bytes. False for an empty name.
bool DecodePnnName(std::string_view field, std::string& out, size_t limit);

// A PLMN (5 or 6 digits as a number) matches one of the six-character patterns of EF OPL or
// EF SPDI; a 5-digit code is tried with the filler and as a three-digit MNC with a leading 0.
bool PlmnInPatterns(uint32_t plmn, const std::vector<std::string>& patterns);
// UTF-16 as the host's narrow text (UTF-8), characters kept while they fit `limit` bytes.
std::string Utf8Of(std::u16string_view text, size_t limit);

// A network-name record as the operator-name readers keep it: 80 bytes, the first word the flags
// (bit 0: valid).
using NetworkNameRecord = std::array<uint8_t, 80>;

// The tables the operator-name reader fills, and the lookups over them. Reset, IsDone and the
// lookups are serialised with the filling; IsDone never blocks.
class EonsReaderSet {
 public:
  void Reset();
  // False while another thread holds the set; else whether it is complete.
  bool IsDone();
  // The reader's results: the set is complete once it has both tables.
  void Complete(std::vector<OplEntry> opl, std::vector<NetworkNameRecord> names);

  // PLMN as a 5- or 6-digit number; a 5-digit MCC*100+MNC is tried as MCC MNC filler and as a
  // three-digit MNC with a leading 0. False before the set is complete.
  bool IsPlmnInOplList(uint32_t plmn);
  // As IsPlmnInOplList, with the LAC in the entry's range (0..0xFFFE matches any, also kNoLac);
  // the name record of the entry's PNN identifier, when valid, is copied to `out` (may be null).
  bool FindPnnForPlmn(uint32_t plmn, uint32_t lac, NetworkNameRecord* out);

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::vector<OplEntry> opl_;
  std::vector<NetworkNameRecord> names_;
};

}  // namespace ril::sim
