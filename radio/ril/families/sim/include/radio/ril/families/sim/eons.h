// The operator-name readers of the SIM family: what the SIM says about the operator's names and
// services, read once per SIM on a thread of their own (never the driver's command or reader
// thread), kept in the reader set of files.h and mirrored into the registry cache
// HKLM "Comm\Cellular\Ril\EONS.cache".
//
// A read run: EF CSP (manual network selection, the second line), the service table (EF SST of a
// SIM, EF UST of a USIM) as support flags, then EF SPN and EF SPDI when the table offers them,
// the CPHS operator name (6F14), EF PNN and EF OPL when the table offers them, and the
// cell-broadcast identifier files EF CBMI and EF CBMIR.
//
// The operator inputs (the registered network's numeric code and location area) come from the
// numeric "+COPS: " answers and the "+CREG: " answers with a location; the network family, once
// it exists, feeds the same object.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/sim/files.h"

namespace ril::sim {

// SIMSupportFlag bits.
enum : uint32_t {
  kSupportSpn = 0x1,
  kSupportPnn = 0x2,
  kSupportOpl = 0x4,
  kSupportSpdi = 0x8,
  kSupportMailbox = 0x10,
  kSupportMwis = 0x20,
  kSupportCfis = 0x40,
  kSupportCbmi = 0x80,
  kSupportCbmir = 0x100,
  kSupportCphsName = 0x10000,
  kSupportHomeName = 0x20000,
};

constexpr uint32_t kFileCsp = 0x6F15, kFileSst = 0x6F38, kFilePnn = 0x6FC5, kFileSpn = 0x6F46, kFileSpdi = 0x6FCD,
                   kFileCphsName = 0x6F14, kFileCbmi = 0x6F45, kFileCbmir = 0x6F50;
// The files whose change over the air (+COTA) makes the names be read again.
constexpr uint32_t kOperatorNameFiles[] = {0x6F14, 0x6F15, 0x6F38, 0x6F46, 0x6FC5, 0x6FC6, 0x6FCD};
constexpr uint32_t kNotifyEonsReady = 0x00400011;
constexpr uint32_t kFileWholeSim = 0xFFFF;

// A SIM-file change over the air (0x00400008 from "+COTA: ") makes the names be read again: one
// of the name files, or the whole SIM unless the device says otherwise ("DisableCOTAReadONS").
bool ReadsNamesAgain(const Response& report, bool whole_sim_reads_names);

// The service table as support flags: a SIM (types 1, 3) has two bits per service (allocated and
// activated, service n in octet (n - 1) / 4), a USIM (type 2) one bit per service.
uint32_t ServiceFlags(std::string_view table, uint32_t sim_type);

// The offers of EF CSP, walked as (service group, services) pairs: group 0xC0 without bit 0x80
// forbids manual network selection; group 0x06 with bit 0x80 offers the alternate line.
struct CspOffers {
  bool manual_selection_blocked = false;
  bool alternate_line = false;
};
CspOffers DecodeCsp(std::string_view file);

// The network-name record (80 bytes, our own layout): byte 0 flags (bit 0 valid, bit 1 long
// name, bit 2 short name), the long name from byte 4 (at most 31 bytes of UTF-8 and a NUL), the
// short name from byte 36 (at most 15 and a NUL); the rest 0.
constexpr uint8_t kNameValid = 0x1, kNameLong = 0x2, kNameShort = 0x4;
NetworkNameRecord MakeNetworkName(std::string_view long_name, std::string_view short_name);
std::string LongName(const NetworkNameRecord& record);
std::string ShortName(const NetworkNameRecord& record);
// One EF PNN record: a full-name object (tag 0x43), then a short-name object (tag 0x45), each
// taken only when its length fits the record. An unused record (0xFF) gives an empty record.
NetworkNameRecord DecodePnnRecord(std::string_view record);

// EF SPN: the display condition (octet 0) and the name from octet 1, up to 16 octets before a
// 0xFF: the GSM default alphabet octet by octet (a line feed as a space with `lf_as_space`), or
// the SIM alpha forms 0x80, 0x81 and 0x82 (UCS2). Nothing for an empty file or a name that does
// not decode, so that no earlier SIM's name stays.
struct Spn {
  uint32_t condition = 0;
  std::string name;  // UTF-8, at most 16 bytes
};
std::optional<Spn> DecodeSpn(std::string_view file, bool lf_as_space);
// EF SPDI: tag A3, length, tag 80, the list's length (one-octet form) and 3-octet PLMNs; the
// patterns as EF OPL's. Nothing without the tags.
std::optional<std::vector<std::string>> DecodeSpdi(std::string_view file);
// The CPHS operator name string: octets up to a 0xFF, at most 31.
std::string DecodeCphsName(std::string_view file);
// EF CBMI: the 2-octet identifiers (big-endian) up to one that begins or ends with 0xFF.
std::vector<uint32_t> DecodeCbmi(std::string_view file);
// EF CBMIR: 4-octet ranges {min, max} up to one holding a 0xFF octet.
std::vector<std::pair<uint32_t, uint32_t>> DecodeCbmir(std::string_view file);

// The registered network as the operator answers tell it.
class OperatorInputs {
 public:
  // Takes what an answer says: "+COPS: mode,2,"26201"[,act]" sets the network (other formats
  // leave it), "+COPS: 2" (deregistered) clears it, "+CREG: [n,]stat,"lac","ci"" the location area.
  void Observe(std::string_view answer);
  // The numeric network (5 or 6 digits) as a number; nothing while unknown.
  std::optional<uint32_t> Plmn() const;
  std::string PlmnText() const;
  // kNoLac while unknown.
  uint32_t Lac() const;

 private:
  mutable std::mutex mutex_;
  std::string plmn_;
  uint32_t lac_ = kNoLac;
};

// What one read run found.
struct OperatorNameFiles {
  uint32_t support = 0;
  CspOffers csp;
  std::vector<OplEntry> opl;
  std::vector<NetworkNameRecord> names;
  Spn spn;
  std::vector<std::string> spdi;
  std::string cphs_name;
  std::optional<std::string> cbmi, cbmir;  // the files as read, when present
};
// The read run over the SIM's files (blocking; not on the driver's command or reader thread).
// A file that cannot be read clears its support bit.
OperatorNameFiles ReadOperatorNameFiles(FamilyContext& context, uint32_t sim_type);
// The cell-broadcast identifiers of a run under HKCU "ControlPanel\CellBroadCast": "CBMI_Size"
// (file size / 2) and "CBMI<i>" in its subkey "CBMI", "CBMIR_Size" (size / 4) and
// "CBMIRMin<i>"/"CBMIRMax<i>" in "CBMIR"; the values of a longer earlier list are deleted.
void WriteBroadcastIdentifiers(FamilyContext& context, const OperatorNameFiles& files);

// The registry cache of a run: "CachedSIMType", "SIMSupportFlag", "spn" ("ServiceProviderName",
// "SPNDisplayCondition"), "cphsons" ("CPHSOperatorNameString") and the numbered entries of
// "opl" ("PLMN", "start LAC", "end LAC", "index") and "pnn" ("long name", "short name"). Entries
// past the new lists, left by an earlier SIM, lose their values. False when a write failed.
bool WriteEonsCache(FamilyContext& context, uint32_t sim_type, const OperatorNameFiles& files);

}  // namespace ril::sim
