/*
 * Builds AT command text from client records and reads the modem's answers back into records. The
 * parsers walk a cursor through chained conditions, so the order of the tests is the grammar of
 * the answer, and the first mismatch ends in kEFail. Some outputs are partly filled by then, so
 * they count only with kOk. The remaining functions judge messages, reject reports and SIM
 * records; they return a decision or a value and leave acting on it to the caller. Both own-number
 * parsers take their octets from SimData.
 */
#include "radio/ril/families/sms/commands/parse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/message_storage.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/families/family/address.h"

namespace ril::sms {
namespace {

// Inverse of BitOfCoding for bits 0 to 20; bit 16 gives 32 and bit 20 gives 36. The two must
// change together, or a list written from a mask reads back as another mask.
uint32_t CodingOfBit(int bit) {
  if (bit == 0) return 15;
  if (bit <= 15) return static_cast<uint32_t>(bit - 1);
  return static_cast<uint32_t>(bit - 16 + 32);
}

// Gives -1 for values without a bit, which are 16 to 31 and those above 36, so callers must test
// the result before shifting by it.
int BitOfCoding(uint32_t value) {
  if (value == 15) return 0;
  if (value <= 14) return static_cast<int>(value) + 1;
  if (value >= 32 && value <= 36) return static_cast<int>(value - 32 + 16);
  return -1;
}

// Storage name, used and total (a leading comma skipped).
bool ParseMsgStorageInfo(Cursor p, Cursor& out, uint32_t& storage, uint32_t& used, uint32_t& total) {
  // The comma is optional because the first triplet follows the answer's prefix directly, while
  // the later ones follow another triplet.
  if (*p == ',') ++p;
  std::string name;
  if (!ParseQuotedString(p, name, 16, p) || *p++ != ',' || !ParseUInt(p, true, used, p) || *p++ != ',' ||
      !ParseUInt(p, true, total, p)) {
    return false;
  }
  // Storage and cursor are written only once the whole triplet has been read, so after a failure
  // the caller can go on from its old position. The used count may already have been overwritten
  // by then.
  storage = MessageStorageFromName(name);
  out = p;
  return true;
}

}  // namespace

std::string BuildClassListString(uint32_t mask, size_t size) {
  std::string out;
  // Bits above 20 are masked off, so a mask of all ones also counts as every coding and gives the
  // empty list.
  if ((mask & kAllCodings) == kAllCodings) return out;
  for (int bit = 0; bit < 21; ++bit) {
    if (!(mask & (1u << bit))) continue;
    std::string item = (out.empty() ? "" : ",") + std::to_string(CodingOfBit(bit));
    // The limit leaves room for a terminating zero. With size 4 and bits 0 and 16 set, "15" fits,
    // but ",32" would make 5 characters, so the list ends as "15".
    if (out.size() + item.size() >= size) break;
    out += item;
  }
  return out;
}

// Accepts single values and ranges: "0-3,15" sets bits 1 to 4 and bit 0, which is 0x1F. The mask
// is written only on success, and text after the last item that is not a comma is ignored.
bool ParseClassListString(std::string_view text, uint32_t& mask) {
  if (text.empty()) {
    mask = kAllCodings;
    return true;
  }
  std::string copy(text);
  Cursor p = copy.c_str();
  uint32_t result = 0;
  while (true) {
    uint32_t a = 0, b = 0;
    if (!ParseUInt(p, true, a, p)) return false;
    b = a;
    if (*p == '-') {
      ++p;
      if (!ParseUInt(p, true, b, p)) return false;
    }
    // The bound of 36 keeps a huge upper end from running long or wrapping the counter. Values
    // without a bit are passed over, and a range whose end lies below its start adds nothing.
    for (uint32_t v = a; v <= b && v <= 36; ++v) {
      if (int bit = BitOfCoding(v); bit >= 0) result |= 1u << bit;
    }
    if (*p != ',') break;
    ++p;
  }
  mask = result;
  return true;
}

// The comma belongs to the item when its length is checked, so the list is cut between ranges and
// never ends in a comma.
std::string BuildRangeListString(const RilRange* ranges, size_t count, size_t size) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char item[64];
    if (ranges[i].minimum == ranges[i].maximum) {
      std::snprintf(item, sizeof item, "%s%u", out.empty() ? "" : ",", ranges[i].minimum);
    } else {
      std::snprintf(item, sizeof item, "%s%u-%u", out.empty() ? "" : ",", ranges[i].minimum, ranges[i].maximum);
    }
    if (out.size() + std::strlen(item) >= size) break;
    out += item;
  }
  return out;
}

// Builds one command line from the members marked in params; with none marked it is just "AT" and
// a carriage return. The storages passed back record what the command sets. On kEInvalidArg the
// text is incomplete and must not be sent, and storage_set is still false.
uint32_t BuildSetMsgServiceOptions(const RilMsgServiceInfo& info, std::string& text, RilMsgStorageInfo& storages,
                                   bool& storage_set) {
  text = "AT";
  storages = RilMsgStorageInfo{};
  storage_set = false;
  if (info.params & kSvcParamService) text += info.service == 2 ? "+CSMS=1" : "+CSMS=0";
  struct Slot {
    uint32_t param, value, info_param;
    uint32_t* out;
  } slots[] = {{kSvcParamReadLocation, info.read_location, 0x1, &storages.read_storage},
               {kSvcParamWriteLocation, info.write_location, 0x2, &storages.write_storage},
               {kSvcParamStoreLocation, info.store_location, 0x4, &storages.store_storage}};
  bool any = std::any_of(std::begin(slots), std::end(slots), [&](const Slot& s) { return info.params & s.param; });
  if (any) {
    // A length above 2 means +CSMS was written after "AT", and the two commands then need a
    // semicolon between them.
    if (text.size() > 2) text += ";";
    text += "+CPMS=";
    for (size_t i = 0; i < 3; ++i) {
      if (i) text += ",";
      // An unmarked storage leaves its place empty but keeps its comma, because +CPMS tells the
      // storages apart by position. Read and store without write give two commas in a row between
      // the names.
      if (!(info.params & slots[i].param)) continue;
      std::string_view name = MessageStorageName(slots[i].value);
      if (name.empty()) return kEInvalidArg;
      text += "\"" + std::string(name) + "\"";
      *slots[i].out = slots[i].value;
      storages.params |= slots[i].info_param;
    }
    storage_set = true;
  }
  text += "\r";
  return kOk;
}

uint32_t BuildSetMsgConfig(const RilMsgConfig& config, std::string& text) {
  text = "AT";
  if (config.params & 0x1) {
    std::string number;
    uint32_t toa = 0;
    // An address that cannot be turned into text ends the build with that routine's own error,
    // leaving only "AT" in the text.
    if (uint32_t hr = RilAddressToString(config.service_centre, number, toa); hr != kOk) return hr;
    text += "+CSCA=\"" + number + "\"," + std::to_string(toa) + ";";
  }
  // +CSAS saves the settings, and it is sent even when no service centre was given. The semicolon
  // written after +CSCA joins the two commands.
  text += "+CSAS\r";
  return kOk;
}

// The record is a head followed by as many ranges as its size covers. The accept member must be
// marked, since it selects the +CSCB mode; when it is zero, the ranges and languages are left out
// of the command.
uint32_t BuildSetCellBroadcastMsgConfig(const uint8_t* record, size_t size, std::string& text) {
  if (!record || size < sizeof(RilCbMsgConfigHead)) return kEFail;
  RilCbMsgConfigHead head;
  std::memcpy(&head, record, sizeof head);
  if (!(head.params & kCbParamAccept)) return kEInvalidArg;
  // The ranges that the record's size (and the input) hold.
  size_t declared = std::min<size_t>(head.size, size);
  // The smaller of declared and real size counts, so a head that claims too much cannot cause a
  // read past the input. The division drops an incomplete last range, and a size below the head
  // gives no ranges instead of wrapping around.
  size_t count = declared > sizeof head ? (declared - sizeof head) / sizeof(RilRange) : 0;
  text = head.accept ? "AT+CSCB=0" : "AT+CSCB=1";
  if (head.accept) {
    bool ranges = head.params & kCbParamRanges;
    if (ranges) {
      std::vector<RilRange> list(count);
      if (count) std::memcpy(list.data(), record + sizeof head, count * sizeof(RilRange));
      text += ",\"" + BuildRangeListString(list.data(), count, 260) + "\"";
    }
    if (head.params & kCbParamLanguages) {
      // The languages are the third parameter of +CSCB. Without ranges a second comma holds the
      // empty place of the identifiers, as in AT+CSCB=0,,"0,1".
      text += ranges ? "," : ",,";
      text += "\"" + BuildClassListString(head.languages, 260) + "\"";
    }
  }
  text += ";+CSAS\r";
  return kOk;
}

// Expects the +CSMS answer ahead of the +CPMS answer, because the second search starts where the
// first parse stopped. Only the read storage is required.
uint32_t ParseGetMsgServiceOptions(const std::string& text, RilMsgServiceInfo& info) {
  info = RilMsgServiceInfo{};
  Cursor p = text.c_str();
  uint32_t service = 0, mt = 0, mo = 0, bm = 0;
  if (!MatchStringAnywhere(p, "+CSMS: ", p) || !ParseUInt(p, true, service, p) || *p++ != ',' ||
      !ParseUIntAndVerifyBelow(p, true, 2, mt, p) || *p++ != ',' || !ParseUIntAndVerifyBelow(p, true, 2, mo, p) ||
      *p++ != ',' || !ParseUIntAndVerifyBelow(p, true, 2, bm, p)) {
    return kEFail;
  }
  // Reverses the mapping of BuildSetMsgServiceOptions: modem value 0 becomes 1, 1 becomes 2, and
  // others become 0.
  info.service = service == 0 ? 1 : service == 1 ? 2 : 0;
  info.msg_classes = (mt ? 0x10000u : 0) | (mo ? 0x20000u : 0) | (bm ? 0x40000u : 0);
  info.params |= kSvcParamService | kSvcParamClasses;
  if (!MatchStringAnywhere(p, "+CPMS: ", p) ||
      !ParseMsgStorageInfo(p, p, info.read_location, info.read_used, info.read_total)) {
    return kEFail;
  }
  info.params |= kSvcParamReadLocation | kSvcParamReadUsed | kSvcParamReadTotal;
  // The write and store triplets are marked even when the modem leaves them out.
  ParseMsgStorageInfo(p, p, info.write_location, info.write_used, info.write_total);
  info.params |= kSvcParamWriteLocation | kSvcParamWriteUsed | kSvcParamWriteTotal;
  ParseMsgStorageInfo(p, p, info.store_location, info.store_used, info.store_total);
  info.params |= kSvcParamStoreLocation | kSvcParamStoreUsed | kSvcParamStoreTotal;
  return kOk;
}

uint32_t ParseGetMsgConfig(const std::string& text, RilMsgConfig& config) {
  config = RilMsgConfig{};
  Cursor p = text.c_str();
  std::string number;
  uint32_t toa = 0;
  if (!MatchStringAnywhere(p, "+CSCA: ", p) || !ParseQuotedString(p, number, 256, p) || *p++ != ',' ||
      !ParseUIntAndVerifyBelow(p, true, 256, toa, p) || !StringToRilAddress(number, toa, config.service_centre)) {
    return kEFail;
  }
  // Marked last, so a config from a failed parse does not claim to hold an address.
  config.params = 0x1;
  return kOk;
}

// Builds the same layout that BuildSetCellBroadcastMsgConfig reads, with the total size in the
// head. The record is assigned after the last check, so a failure leaves the caller's string as it
// was.
uint32_t ParseGetCellBroadcastMsgConfig(const std::string& text, std::string& record) {
  Cursor p = text.c_str();
  uint32_t mode = 0;
  std::string ids;
  if (!MatchStringAnywhere(p, "+CSCB: ", p) || !ParseUIntAndVerifyBelow(p, true, 2, mode, p) || *p++ != ',' ||
      !ParseQuotedString(p, ids, 4096, p)) {
    return kEFail;
  }
  std::vector<Range> ranges;
  if (!ids.empty()) {
    size_t commas = static_cast<size_t>(std::count(ids.begin(), ids.end(), ','));
    Cursor q = ids.c_str();
    // One more than the number of commas is the most items the list can hold: "0,5-7,50" has two
    // commas and three items. Text left after the list makes the answer invalid.
    if (!ParseRangeList(q, ranges, commas + 1, q) || *q) return kEFail;
  }
  RilCbMsgConfigHead head;
  head.size = static_cast<uint32_t>(sizeof head + ranges.size() * sizeof(RilRange));
  head.accept = mode == 0;
  head.params = kCbParamAccept | kCbParamRanges;
  // The language list may be absent; its flag then stays clear.
  if (*p == ',') {
    ++p;
    std::string languages;
    if (!ParseQuotedString(p, languages, 4096, p) || !ParseClassListString(languages, head.languages)) return kEFail;
    head.params |= kCbParamLanguages;
  }
  record.assign(reinterpret_cast<const char*>(&head), sizeof head);
  for (const Range& r : ranges) {
    RilRange out{r.minimum, r.maximum};
    record.append(reinterpret_cast<const char*>(&out), sizeof out);
  }
  return kOk;
}

uint32_t ParseReadMsg(const std::string& text, const DecodeOptions& options, RilMessageInfo& info) {
  info = RilMessageInfo{};
  Cursor p = text.c_str();
  uint32_t stat = 0, length = 0;
  if (!MatchStringAnywhere(p, "+CMGR: ", p) || !ParseUInt(p, true, stat, p) || *p++ != ',') return kEFail;
  // The name field may be quoted or empty. It is read only to get past it, and the comma after it
  // is required either way.
  if (*p == '"') {
    std::string alpha;
    if (!ParseQuotedString(p, alpha, 256, p)) return kEFail;
  }
  if (*p++ != ',' || !ParseUIntAndVerifyBelow(p, true, 256, length, p) || !MatchRspPostfix(p, p)) return kEFail;
  // Modem states 0 to 3 become 1 to 4, and an unknown state becomes 0. The first two are received
  // messages, which decides below how the PDU is decoded.
  info.status = stat <= 3 ? stat + 1 : 0;
  info.params |= kMsgInfoParamStatus;
  std::string_view line(p);
  line = line.substr(0, line.find('\r'));
  auto first = line.size() >= 2 ? HexPairToByte(static_cast<char>(std::toupper(line[0])),
                                                static_cast<char>(std::toupper(line[1])))
                                : std::nullopt;
  if (!first) return kEFail;
  // The reported length leaves out the service centre, whose own length is the first octet. With 7
  // octets of service centre and 30 of message, the line needs 2 * (7 + 30 + 1) = 76 digits.
  // Anything beyond that is cut off before decoding.
  size_t chars = 2 * (size_t{*first} + length + 1);
  if (line.size() < chars) return kEFail;
  bool incoming = info.status == 1 || info.status == 2;
  if (ParseHexPduMessage(line.substr(0, chars), incoming, true, info.message, options) != kOk) return kEFail;
  info.params |= kMsgInfoParamMessage;
  return kOk;
}

namespace {

// With `anywhere` false the prefix must come right after the response prefix, so other text ahead
// of it makes the parse fail.
uint32_t NumberAfter(const std::string& text, const char* prefix, bool anywhere, uint32_t& value) {
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  bool found = anywhere ? MatchStringAnywhere(p, prefix, p) : MatchStringBeginning(p, prefix, p);
  return found && ParseUInt(p, true, value, p) ? kOk : kEFail;
}

}  // namespace

uint32_t ParseWriteMsg(const std::string& text, uint32_t& index) { return NumberAfter(text, "+CMGW: ", true, index); }

// Sending a message and sending a command are answered under different names, so the second is
// tried when the first is not found.
uint32_t ParseSendMsg(const std::string& text, uint32_t& reference) {
  if (NumberAfter(text, "+CMGS: ", true, reference) == kOk) return kOk;
  return NumberAfter(text, "+CMGC: ", true, reference);
}

uint32_t ParseSendStoredMsg(const std::string& text, uint32_t& reference) {
  return NumberAfter(text, "+CMSS: ", false, reference);
}

bool VoicemailCountTest(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !std::isdigit(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = start;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // Covers text without digits, empty text included, and a number that ends the text. "2 new" goes
  // on to the length check, while "You have 2" fails here.
  if (start == text.size() || end == text.size()) return false;
  size_t digits = end - start;
  return digits >= 1 && digits <= 2;
}

bool PushToTalkTagTest(std::string_view text, const std::optional<std::string>& tag1,
                       const std::optional<std::string>& tag2) {
  for (const auto& tag : {tag1, tag2}) {
    // An empty tag is skipped because it would match the start of every text.
    if (!tag || tag->empty()) continue;
    std::string_view t(*tag);
    // Only the first 130 characters of a tag are compared. A text shorter than the tag cannot
    // match, as the shorter piece differs in length.
    if (t.size() > 130) t = t.substr(0, 130);
    if (text.substr(0, t.size()) == t) return true;
  }
  return false;
}

bool IsVoicemailIndication(const RilMessage& m) {
  if (m.type != kMsgTypeInDeliver) return false;
  const auto& d = m.deliver;
  const auto& dcs = d.data_coding;
  bool indicates = dcs.type == kDcsTypeMessageWaiting && (dcs.params & kDcsParamIndication) &&
                   dcs.indication == kIndicationVoicemail;
  if (!indicates || d.protocol_id != 28) return false;
  // Looks at the first header element only: octet 0 is its identifier, octet 1 its length, and the
  // low two bits of octet 2 the kind, where 0 is voicemail. A header of 01 02 80 03 matches, since
  // 0x80 & 3 is 0. The text is decoded only when this test fails.
  bool header = (m.params & kMsgParamHeader) && d.header_length >= 3 && d.header[0] == 0x01 &&
                (d.header[2] & 0x3) == 0;
  return header || VoicemailCountTest(MessageText(m));
}

// Types 0 and 9 depend on reject_messages, which turns off the broadcast even for a cause that
// starts no program; types 4 and 5 ignore it and are never broadcast. Type 0 with cause 3 gives
// "103" when it is set. Other types keep the defaults: no program, and the broadcast goes out.
RejectAction RejectRule(uint32_t type, uint32_t cause, bool reject_messages) {
  RejectAction a;
  switch (type) {
    case 0:
      if (reject_messages && cause >= 2 && cause <= 6) a.program_argument = std::to_string(100 + cause);
      a.broadcast = !reject_messages;
      break;
    case 4:
      if (cause != 2) a.program_argument = "9";
      a.broadcast = false;
      break;
    case 5:
      if (cause == 126) a.program_argument = "126";
      a.broadcast = false;
      break;
    case 9:
      if (reject_messages && cause == 0) a.program_argument = "190";
      a.broadcast = !reject_messages;
      break;
    default: break;
  }
  return a;
}

namespace {

// "+CRSM: sw1,sw2,"hex"": the data, or nullopt without status words or data.
std::optional<std::string> SimData(const std::string& text) {
  Cursor p = text.c_str();
  uint32_t sw1 = 0, sw2 = 0;
  std::string data;
  // At least one full octet is required, so callers may read the last octet without a check.
  // Status words other than 0x90 and 0x91, which report success, give no data.
  if (!MatchStringAnywhere(p, "+CRSM: ", p) || !ParseUInt(p, true, sw1, p) || *p++ != ',' ||
      !ParseUInt(p, true, sw2, p) || *p++ != ',' || !ParseQuotedString(p, data, 1024, p) || data.size() < 2 ||
      data.size() % 2 || (sw1 != 0x90 && sw1 != 0x91)) {
    return std::nullopt;
  }
  for (char& c : data) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!IsHexText(data)) return std::nullopt;
  return HexToBytes(data);
}

}  // namespace

uint32_t ParseOwnNumberLength(const std::string& text, uint32_t& length) {
  auto data = SimData(text);
  if (!data) return kEFail;
  // The cast keeps an octet above 0x7F from being sign-extended into a huge length.
  length = static_cast<uint8_t>(data->back());
  return kOk;
}

uint32_t ParseOwnNumber(const std::string& text, std::string& number) {
  auto data = SimData(text);
  // 14 octets are the fixed tail of the record, after a name of variable length; fewer would make
  // the offsets below wrap around.
  if (!data || data->size() < 14) return kEFail;
  // The dialling-number part ends the record: BCD length 14 octets from the end, then TON/NPI,
  // then the digits from 12 octets from the end.
  size_t bcd = static_cast<uint8_t>((*data)[data->size() - 14]);
  size_t at = data->size() - 12;
  std::string digits;
  // The BCD length counts the TON/NPI octet too, hence i + 1: a length of 4 leaves 3 digit octets.
  // The cap of 10 keeps an unused record's 0xFF length inside the digit field.
  for (size_t i = 0; i + 1 < bcd && i < 10; ++i) {
    auto octet = static_cast<uint8_t>((*data)[at + i]);
    // The low half is the earlier digit, and 0xF ends the number: 21 43 F5 reads as "12345". An
    // unused record starts with 0xF and so gives an empty number with kOk.
    for (uint8_t nibble : {static_cast<uint8_t>(octet & 0xF), static_cast<uint8_t>(octet >> 4)}) {
      if (nibble == 0xF) {
        number = digits;
        return kOk;
      }
      digits.push_back("0123456789*#pwe?"[nibble]);
    }
  }
  number = digits;
  return kOk;
}

std::string TraceStamp(uint32_t hour, uint32_t minute, uint32_t second) {
  return std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second) + " ";
}

std::optional<std::string> EmailNotificationPushBody(std::string_view pdu) {
  static constexpr unsigned char kPushHeader[] = {0x03, 0x02, 0x03, 0x0A, 0xAF, 0x89};
  constexpr size_t kBodyStart = 31, kBodySize = 69;
  // One check covers every fixed octet read below, up to octet 46, counting from 0.
  if (pdu.size() < 41 + sizeof kPushHeader) return std::nullopt;
  auto octet = [&](size_t i) { return static_cast<unsigned char>(pdu[i]); };
  if (!(octet(9) & 0x40) || octet(32) != 5) return std::nullopt;
  if (!std::equal(std::begin(kPushHeader), std::end(kPushHeader), pdu.begin() + 41,
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return std::nullopt;
  }
  // A short PDU gives what it has: 60 octets yield 29. The port octet and the push header tested
  // above lie inside this body.
  return std::string(pdu.substr(kBodyStart, kBodySize));
}

bool IsLineTwoVoicemailSender(const RilAddress& originator) {
  // The type counts only when its bit in params is set, so that is tested first.
  return (originator.params & 0x1) && originator.type == 5 && originator.address[0] == u'\u005F' &&
         originator.address[1] == u'\u00A3';
}

}  // namespace ril::sms
