/*
 * Reads the SIM's operator-name files with blocking commands, decodes them, and stores the results
 * in the registry for later use. ReadOperatorNameFiles takes the support flags from the service
 * table first, because they decide which of the name files are read at all. It then clears the
 * SPN, SPDI, PNN or OPL flag when that file's read or decoding fails. WriteEonsCache relies on
 * those corrected flags to choose which subtrees to fill, so it must run on the finished result.
 * The decoders work on raw octets and need no context. OperatorInputs stands apart: it gathers the
 * network and location area from modem answers behind its own mutex.
 */
#include "radio/ril/families/sim/eons.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"

namespace ril::sim {
namespace {

const std::string kCacheKey = "Comm\\Cellular\\Ril\\EONS.cache";
// A record file has at most 255 records; more would be a broken answer.
constexpr uint32_t kMaxRecords = 255;
// A name record has its flags in byte 0, the long name in bytes 4 to 35 and the short name in
// bytes 36 to 51. The last byte of either text field is kept for the terminator, which leaves 31
// and 15 bytes of text.
constexpr size_t kLongAt = 4, kLongSize = 32, kShortAt = 36, kShortSize = 16;

// An octet past the end reads as 0. A short service table therefore shows its absent services as
// not offered, and the decoders can test tags before they check the length.
uint8_t At(std::string_view bytes, size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; }

// Copies at most size - 1 bytes and writes no terminator, so the record must be zeroed beforehand,
// as MakeNetworkName does. The cut counts bytes; DecodePnnRecord limits its names to the same
// lengths in whole characters, so nothing of them is lost here.
void PutText(NetworkNameRecord& record, size_t at, size_t size, std::string_view text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(record.data() + at, text.data(), n);
}

std::string GetText(const NetworkNameRecord& record, size_t at, size_t size) {
  const char* start = reinterpret_cast<const char*>(record.data() + at);
  return std::string(start, strnlen(start, size - 1));
}

// A transparent file whole: its size from GET RESPONSE, then READ BINARY.
std::optional<std::string> ReadTransparent(FamilyContext& context, uint32_t file) {
  CRSMStatus status(file);
  if (status.Read(context) != kOk) return std::nullopt;
  const RecordStatus& s = status.Status();
  // The size may be used only when mask bit 0x4 is set. It becomes the length parameter of a
  // single READ BINARY, which is one octet, hence the limit of 255.
  if (!(s.params & 0x4) || s.file_size == 0 || s.file_size > 255) return std::nullopt;
  CRSMBinary binary(file, s.file_size);
  if (binary.Read(context) != kOk) return std::nullopt;
  std::string data(s.file_size, '\0');
  // On the way in this is the room in the buffer, on the way out the number of octets received.
  // The string is cut to that number so that the zero filling does not pass for file content.
  uint32_t size = s.file_size;
  if (!binary.GetData(reinterpret_cast<uint8_t*>(data.data()), size)) return std::nullopt;
  data.resize(size);
  return data;
}

// Fails only when the file's status cannot be read or lacks the count or the size. An unreadable
// single record does not fail the read, because OPL entries refer to names by record number and a
// dropped record would shift those after it.
std::optional<std::vector<NetworkNameRecord>> ReadPnn(FamilyContext& context) {
  CRSMStatus status(kFilePnn);
  if (status.Read(context) != kOk) return std::nullopt;
  const RecordStatus& s = status.Status();
  if ((s.params & 0x6) != 0x6 || s.file_size == 0) return std::nullopt;
  std::vector<NetworkNameRecord> names;
  std::string buffer(s.file_size, '\0');
  for (uint32_t n = 1; n <= std::min(s.count, kMaxRecords); ++n) {
    // Entry n - 1 is record n: an unreadable record stays as an empty entry.
    CRSMRecord record(kFilePnn, n, s.file_size);
    uint32_t size = s.file_size;
    // The one buffer serves all records: GetData clears it before it copies, and the view below is
    // limited to the octets of this record.
    bool read = record.Read(context) == kOk && record.GetData(reinterpret_cast<uint8_t*>(buffer.data()), size);
    names.push_back(read ? DecodePnnRecord(std::string_view(buffer).substr(0, size)) : NetworkNameRecord{});
  }
  return names;
}

}  // namespace

// The first octet is the display condition, the next 16 hold the name. A file whose name is only
// padding gives nothing, and the caller then withdraws the SPN flag.
std::optional<Spn> DecodeSpn(std::string_view file, bool lf_as_space) {
  if (file.size() < 2) return std::nullopt;
  Spn spn;
  spn.condition = At(file, 0);
  std::string_view name = file.substr(1, 16);
  uint8_t first = At(name, 0);
  // These first octets mark the three UCS2 codings of a SIM alpha field. Any other value is
  // already the first letter of a name in the GSM default alphabet, one octet per letter with 0xFF
  // as padding.
  if (first == 0x80 || first == 0x81 || first == 0x82) {
    auto text = SimAlphaToUnicode(name, 17);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == u'\uFFFF' || text->back() == u'\0')) text->pop_back();
    spn.name = Utf8Of(*text, 16);
  } else {
    std::u16string text;
    for (char c : name) {
      uint8_t b = static_cast<uint8_t>(c);
      if (b == 0xFF) break;
      text.push_back(b == 0x0A && lf_as_space ? u' ' : GsmToUnicode(b));
    }
    // The limit counts UTF-8 bytes, not letters: sixteen letters of two bytes each leave eight in
    // the name.
    spn.name = Utf8Of(text, 16);
  }
  if (spn.name.empty()) return std::nullopt;
  return spn;
}

// Turns the network list into six-character patterns for PlmnInPatterns. For example A3 05 80 03
// 62 F2 20 has one entry of three octets, which gives "26202x". Nothing is returned when the tags
// are wrong, which is different from an empty list: the caller keeps the SPDI flag for the latter.
std::optional<std::vector<std::string>> DecodeSpdi(std::string_view file) {
  if (At(file, 0) != 0xA3 || At(file, 2) != 0x80 || file.size() < 4) return std::nullopt;
  std::vector<std::string> patterns;
  uint8_t length = At(file, 3);
  // From 0x80 on the octet is no plain length but the start of a longer length form, so no entries
  // are taken from it.
  if (length >= 0x80) return patterns;
  // Both limits are needed: the length may claim more entries than the file holds, and an entry is
  // used only if its third octet is still inside the file.
  for (size_t i = 0; i < length / 3u && 4 + 3 * i + 2 < file.size(); ++i) {
    size_t at = 4 + 3 * i;
    if (At(file, at) == 0xFF) continue;
    // The digits are stored swapped, low half first. The third digit of the network code sits in
    // the high half of the second octet, so it is fetched last: 62 F2 20 gives 2, 6, 2, 0, 2, F.
    const uint8_t nibbles[6] = {static_cast<uint8_t>(At(file, at) & 0xF), static_cast<uint8_t>(At(file, at) >> 4),
                                static_cast<uint8_t>(At(file, at + 1) & 0xF), static_cast<uint8_t>(At(file, at + 2) & 0xF),
                                static_cast<uint8_t>(At(file, at + 2) >> 4), static_cast<uint8_t>(At(file, at + 1) >> 4)};
    std::string pattern;
    for (uint8_t n : nibbles) {
      if (n <= 9) pattern += static_cast<char>('0' + n);
      else if (n == 0xD) pattern += '*';
      else if (n == 0xF) pattern += 'x';
      else break;
    }
    // A pattern cut short by a bad digit matches nothing; it is not kept.
    if (pattern.size() == 6) patterns.push_back(pattern);
  }
  return patterns;
}

// The name ends at the first 0xFF or after 31 octets. The octets are passed on unchanged, with no
// alphabet conversion.
std::string DecodeCphsName(std::string_view file) {
  std::string name;
  for (size_t i = 0; i < file.size() && i < 31 && At(file, i) != 0xFF; ++i) name.push_back(file[i]);
  return name;
}

// Identifiers are two octets, high octet first, so 03 E8 is 1000. The list ends at the first pair
// with a 0xFF octet, and an odd octet at the end is ignored.
std::vector<uint32_t> DecodeCbmi(std::string_view file) {
  std::vector<uint32_t> ids;
  for (size_t i = 0; i + 1 < file.size(); i += 2) {
    if (At(file, i) == 0xFF || At(file, i + 1) == 0xFF) break;
    ids.push_back(static_cast<uint32_t>(At(file, i)) << 8 | At(file, i + 1));
  }
  return ids;
}

// Four octets make one range, the lower identifier first: 03 E8 03 E9 is 1000 to 1001. The first
// group with a 0xFF octet ends the list.
std::vector<std::pair<uint32_t, uint32_t>> DecodeCbmir(std::string_view file) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (size_t i = 0; i + 3 < file.size(); i += 4) {
    if (file.substr(i, 4).find('\xFF') != std::string_view::npos) break;
    ranges.emplace_back(static_cast<uint32_t>(At(file, i)) << 8 | At(file, i + 1),
                        static_cast<uint32_t>(At(file, i + 2)) << 8 | At(file, i + 3));
  }
  return ranges;
}

// The SIM type selects the layout of the table, so a wrong type would read unrelated services.
// Types 1 and 3 have two bits per service, type 2 has one; for another type no flag is set. The
// mailbox, message-waiting and forwarding flags come only from the type 2 table.
uint32_t ServiceFlags(std::string_view t, uint32_t sim_type) {
  uint32_t flags = 0;
  // Needs all bits of the mask. With two bits per service that means allocated and activated:
  // service 17 is in octet (17 - 1) / 4 = 4, in the two lowest bits, hence the mask 0x03.
  auto both = [&](size_t octet, uint8_t bits) { return (At(t, octet) & bits) == bits; };
  if (sim_type == 1 || sim_type == 3) {
    if (both(3, 0x0C)) flags |= kSupportCbmi;
    if (both(7, 0x0C)) flags |= kSupportCbmir;
    if (both(4, 0x03)) flags |= kSupportSpn;
    if (both(12, 0x10)) flags |= kSupportPnn;
    if (both(12, 0xC0)) flags |= kSupportOpl;
    if (both(13, 0xC0)) flags |= kSupportSpdi;
  } else if (sim_type == 2) {
    // Services count from 1, eight to an octet, lowest bit first: service 45 is octet 5, bit 4.
    auto service = [&](unsigned n) { return (At(t, (n - 1) / 8) >> ((n - 1) % 8)) & 1; };
    if (service(15)) flags |= kSupportCbmi;
    if (service(16)) flags |= kSupportCbmir;
    if (service(19)) flags |= kSupportSpn;
    if (service(45)) flags |= kSupportPnn;
    if (service(46)) flags |= kSupportOpl;
    if (service(47)) flags |= kSupportMailbox;
    if (service(48)) flags |= kSupportMwis;
    if (service(49)) flags |= kSupportCfis;
    if (service(51)) flags |= kSupportSpdi;
  }
  return flags;
}

// The profile is a list of pairs, a group code and its service bits. A group that is absent leaves
// the default of its field. One 0xC0 group without the top bit is enough to block manual
// selection, while for group 0x06 the last pair decides.
CspOffers DecodeCsp(std::string_view file) {
  CspOffers offers;
  for (size_t i = 0; i + 1 < file.size(); i += 2) {
    uint8_t group = At(file, i), services = At(file, i + 1);
    if (group == 0xC0 && !(services & 0x80)) offers.manual_selection_blocked = true;
    if (group == 0x06) offers.alternate_line = (services & 0x80) != 0;
  }
  return offers;
}

NetworkNameRecord MakeNetworkName(std::string_view long_name, std::string_view short_name) {
  // The zeroed record supplies the terminators of both texts. With two empty names it stays all
  // zero, and FindPnnForPlmn takes such an entry as having no name.
  NetworkNameRecord record{};
  if (!long_name.empty()) {
    record[0] |= kNameValid | kNameLong;
    PutText(record, kLongAt, kLongSize, long_name);
  }
  if (!short_name.empty()) {
    record[0] |= kNameValid | kNameShort;
    PutText(record, kShortAt, kShortSize, short_name);
  }
  return record;
}

std::string LongName(const NetworkNameRecord& record) { return GetText(record, kLongAt, kLongSize); }
std::string ShortName(const NetworkNameRecord& record) { return GetText(record, kShortAt, kShortSize); }

// The record is a row of tagged fields, the full name (0x43) and then the short name (0x45). Only
// the second field is looked at for the short name. Unused or damaged records come back as an
// empty record, so the caller can keep their place.
NetworkNameRecord DecodePnnRecord(std::string_view record) {
  if (record.size() < 2 || At(record, 0) == 0xFF) return {};
  std::string full, abbreviated;
  // The size of the first field with its tag and length octets, and so the place where the second
  // begins: a length of 5 puts the short name at octet 7. If this runs past the record, neither
  // name is taken.
  size_t first = static_cast<size_t>(At(record, 1)) + 2;
  if (first <= record.size()) {
    if (At(record, 0) == 0x43) DecodePnnName(record.substr(0, first), full, kLongSize - 1);
    std::string_view rest = record.substr(first);
    if (rest.size() >= 2 && static_cast<size_t>(At(rest, 1)) + 2 <= rest.size() && At(rest, 0) == 0x45) {
      DecodePnnName(rest.substr(0, static_cast<size_t>(At(rest, 1)) + 2), abbreviated, kShortSize - 1);
    }
  }
  return MakeNetworkName(full, abbreviated);
}

// Picks the network from "+COPS: " or the location area from "+CREG: " answers. Text that holds
// the former is not searched for the latter. A malformed answer leaves the stored value as it was.
void OperatorInputs::Observe(std::string_view answer) {
  if (size_t at = answer.find("+COPS: "); at != std::string_view::npos) {
    std::string_view rest = answer.substr(at + 7);
    size_t comma = rest.find(',');
    std::lock_guard lock(mutex_);
    if (comma == std::string_view::npos) {
      // "+COPS: 2": deregistered; another mode alone leaves the network as it was.
      if (!rest.empty() && rest[0] == '2') plmn_.clear();
      return;
    }
    // Only the numeric format 2 is of use, as in 0,2,"26202"; the formats with names carry no
    // digits to compare with the SIM's lists.
    if (rest.substr(comma + 1, 2) != "2,") return;
    std::string_view oper = rest.substr(comma + 3);
    if (oper.size() < 2 || oper[0] != '"') return;
    size_t end = oper.find('"', 1);
    if (end == std::string_view::npos) return;
    std::string_view digits = oper.substr(1, end - 1);
    if ((digits.size() == 5 || digits.size() == 6) &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      plmn_ = std::string(digits);
    }
    return;
  }
  if (size_t at = answer.find("+CREG: "); at != std::string_view::npos) {
    std::string_view rest = answer.substr(at + 7);
    size_t quote = rest.find('"');
    size_t line = rest.find('\r');
    // The quote must be on the same line as the report. A short answer without a location area
    // would otherwise pick up quoted text from a later line.
    if (quote == std::string_view::npos || (line != std::string_view::npos && quote > line)) return;
    size_t end = rest.find('"', quote + 1);
    // One to four hex digits keep the value within 16 bits, the range that FindPnnForPlmn accepts.
    if (end == std::string_view::npos || end - quote - 1 == 0 || end - quote - 1 > 4) return;
    uint32_t lac = 0;
    for (char c : rest.substr(quote + 1, end - quote - 1)) {
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) return;
      lac = lac << 4 | static_cast<uint32_t>(v);
    }
    std::lock_guard lock(mutex_);
    lac_ = lac;
  }
}

std::optional<uint32_t> OperatorInputs::Plmn() const {
  std::lock_guard lock(mutex_);
  if (plmn_.empty()) return std::nullopt;
  // The conversion cannot throw, since Observe stores nothing but five or six digits. Leading
  // zeros are lost in the number; PlmnText keeps them.
  return static_cast<uint32_t>(std::stoul(plmn_));
}

std::string OperatorInputs::PlmnText() const {
  std::lock_guard lock(mutex_);
  return plmn_;
}

uint32_t OperatorInputs::Lac() const {
  std::lock_guard lock(mutex_);
  return lac_;
}

OperatorNameFiles ReadOperatorNameFiles(FamilyContext& context, uint32_t sim_type) {
  OperatorNameFiles files;
  if (auto csp = ReadTransparent(context, kFileCsp)) {
    files.csp = DecodeCsp(*csp);
  } else {
    context.Trace("[RIL]EONS: no EF CSP\r\n");
  }
  // This read must come before the others below, as the flags from the table decide which files
  // are asked for.
  if (auto table = ReadTransparent(context, kFileSst)) files.support = ServiceFlags(*table, sim_type);
  bool lf_as_space = context.GetDword(Hive::kLocalMachine, "SOFTWARE\\OEM\\RIL", "ReplaceLFWithSpace").value_or(0) == 1;
  if (files.support & kSupportSpn) {
    auto file = ReadTransparent(context, kFileSpn);
    auto spn = file ? DecodeSpn(*file, lf_as_space) : std::nullopt;
    if (spn) files.spn = *spn;
    else files.support &= ~kSupportSpn;
  }
  if (files.support & kSupportSpdi) {
    auto file = ReadTransparent(context, kFileSpdi);
    auto spdi = file ? DecodeSpdi(*file) : std::nullopt;
    if (spdi) files.spdi = std::move(*spdi);
    else files.support &= ~kSupportSpdi;
  }
  // The service table has no flag for this file, so it is tried on any SIM, and a name that is not
  // empty sets the flag.
  if (auto file = ReadTransparent(context, kFileCphsName)) {
    files.cphs_name = DecodeCphsName(*file);
    if (!files.cphs_name.empty()) files.support |= kSupportCphsName;
  }
  if (files.support & kSupportPnn) {
    if (auto names = ReadPnn(context)) {
      files.names = std::move(*names);
      // The first PNN record is taken as the home network's name, and only if it has a long name.
      if (!files.names.empty() && (files.names[0][0] & kNameLong)) files.support |= kSupportHomeName;
    } else {
      files.support &= ~kSupportPnn;
    }
  }
  if (files.support & kSupportOpl) {
    // A failure here comes before the first entry is delivered, so a cleared flag goes with an
    // empty list.
    if (ReadOplFile(context, [&](const OplEntry& e) { files.opl.push_back(e); }) != kOk) files.support &= ~kSupportOpl;
  }
  if (files.support & kSupportCbmi) files.cbmi = ReadTransparent(context, kFileCbmi);
  if (files.support & kSupportCbmir) files.cbmir = ReadTransparent(context, kFileCbmir);
  return files;
}

// Replaces the stored identifiers with those of the SIM. A file that was not read leaves its part
// of the registry untouched, whereas one with no valid entries empties it.
void WriteBroadcastIdentifiers(FamilyContext& context, const OperatorNameFiles& files) {
  const std::string key = "ControlPanel\\CellBroadCast";
  auto refill = [&](const char* size_name, const std::string& sub, uint32_t size,
                    const std::vector<std::pair<std::string, uint32_t>>& values, const std::vector<std::string>& prefixes) {
    // The old size is read before it is overwritten, to know how many numbered values to remove.
    // At least 64 and at most 256 numbers are cleared: an old size of 10 clears 64, one of 300
    // clears 256.
    uint32_t old = context.GetDword(Hive::kCurrentUser, key, size_name).value_or(0);
    for (uint32_t i = 0; i < std::min<uint32_t>(std::max<uint32_t>(old, 64), 256); ++i) {
      for (const std::string& prefix : prefixes) context.DeleteValue(Hive::kCurrentUser, key + "\\" + sub, prefix + std::to_string(i));
    }
    context.SetDword(Hive::kCurrentUser, key, size_name, size);
    for (const auto& [name, value] : values) context.SetDword(Hive::kCurrentUser, key + "\\" + sub, name, value);
  };
  if (files.cbmi) {
    std::vector<std::pair<std::string, uint32_t>> values;
    uint32_t i = 0;
    for (uint32_t id : DecodeCbmi(*files.cbmi)) values.emplace_back("CBMI" + std::to_string(i++), id);
    // The size is the room in the file, not the number of identifiers found: 20 octets with three
    // identifiers give a size of 10 and three values.
    refill("CBMI_Size", "CBMI", static_cast<uint32_t>(files.cbmi->size() / 2), values, {"CBMI"});
  }
  if (files.cbmir) {
    std::vector<std::pair<std::string, uint32_t>> values;
    uint32_t i = 0;
    for (auto [low, high] : DecodeCbmir(*files.cbmir)) {
      values.emplace_back("CBMIRMin" + std::to_string(i), low);
      // The number advances only here, so that both ends of a range carry the same one.
      values.emplace_back("CBMIRMax" + std::to_string(i++), high);
    }
    refill("CBMIR_Size", "CBMIR", static_cast<uint32_t>(files.cbmir->size() / 4), values, {"CBMIRMin", "CBMIRMax"});
  }
}

bool WriteEonsCache(FamilyContext& context, uint32_t sim_type, const OperatorNameFiles& files) {
  bool ok = context.SetDword(Hive::kLocalMachine, kCacheKey, "CachedSIMType", sim_type);
  // The write stands before "&& ok" so that it is carried out even when an earlier one failed. The
  // subtrees follow the same rule, and the result is true only if all succeeded.
  ok = context.SetDword(Hive::kLocalMachine, kCacheKey, "SIMSupportFlag", files.support) && ok;
  // Each subtree is deleted and written again, so that the cache mirrors the last read: a file
  // the SIM no longer offers leaves no subkey, a shorter list no numbered subkeys past its end.
  // A registry error ends that subtree.
  auto subtree = [&](const char* name, bool offered, const std::function<bool(const std::string&)>& write) {
    std::string key = kCacheKey + "\\" + name;
    bool done = context.DeleteKey(Hive::kLocalMachine, key);
    if (done && offered) done = write(key);
    ok = done && ok;
  };
  subtree("spn", files.support & kSupportSpn, [&](const std::string& key) {
    return context.SetString(Hive::kLocalMachine, key, "ServiceProviderName", files.spn.name) &&
           context.SetDword(Hive::kLocalMachine, key, "SPNDisplayCondition", files.spn.condition);
  });
  subtree("cphsons", files.support & kSupportCphsName, [&](const std::string& key) {
    return context.SetString(Hive::kLocalMachine, key, "CPHSOperatorNameString", files.cphs_name);
  });
  subtree("opl", (files.support & kSupportOpl) && !files.opl.empty(), [&](const std::string& list) {
    for (size_t i = 0; i < files.opl.size(); ++i) {
      const OplEntry& e = files.opl[i];
      // Keys count from 1. The "index" value below is a PNN record number and so names the key of
      // the same number under "pnn".
      std::string key = list + "\\" + std::to_string(i + 1);
      if (!context.SetString(Hive::kLocalMachine, key, "PLMN", e.pattern) ||
          !context.SetDword(Hive::kLocalMachine, key, "start LAC", e.lac_start) ||
          !context.SetDword(Hive::kLocalMachine, key, "end LAC", e.lac_end) ||
          !context.SetDword(Hive::kLocalMachine, key, "index", e.pnn)) {
        return false;
      }
    }
    return true;
  });
  subtree("pnn", (files.support & kSupportPnn) && !files.names.empty(), [&](const std::string& list) {
    for (size_t i = 0; i < files.names.size(); ++i) {
      // A record without names keeps its place with no values.
      std::string key = list + "\\" + std::to_string(i + 1);
      const NetworkNameRecord& r = files.names[i];
      if ((r[0] & kNameLong) && !context.SetString(Hive::kLocalMachine, key, "long name", LongName(r))) return false;
      if ((r[0] & kNameShort) && !context.SetString(Hive::kLocalMachine, key, "short name", ShortName(r))) return false;
    }
    return true;
  });
  return ok;
}

// Decides whether a change report calls for a new read of the names. A change of an operator-name
// file does so by its id alone, a change of the whole SIM only if the caller allows it.
bool ReadsNamesAgain(const Response& report, bool whole_sim_reads_names) {
  if (report.code != kNotifySimDataChange || report.data.size() < 4) return false;
  uint32_t file = 0;
  // The size was checked above; copying the bytes avoids any demand on the alignment of the
  // report's data.
  std::memcpy(&file, report.data.data(), 4);
  if (std::find(std::begin(kOperatorNameFiles), std::end(kOperatorNameFiles), file) != std::end(kOperatorNameFiles)) {
    return true;
  }
  // The whole SIM is reported as -4, as the mailbox files are: the report's text tells them apart.
  if (file != static_cast<uint32_t>(-4) || !whole_sim_reads_names) return false;
  Cursor p;
  uint32_t changed = 0;
  return MatchStringAnywhere(report.text.c_str(), "+COTA: ", p) && ParseHexUInt(p, true, changed, p) &&
         changed == kFileWholeSim;
}

}  // namespace ril::sim
