// The phonebook and generic SIM access requests of the equipment family and their answer parsers.
#include <algorithm>
#include <cstring>

#include "platform/telephony/ril_records.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/families/equipment/equipment.h"
#include "radio/ril/families/family/address.h"

namespace ril::equipment {
namespace {

constexpr uint32_t kHrOk = 0;
constexpr uint32_t kHrFail = 0x80004005;
constexpr uint32_t kHrInvalidArg = 0x80070057;
// The texts the driver's +CSCS "HEX" character set gives: the SIM's alpha identifier in hex.
constexpr uint32_t kCharsetHex = 1;

struct Storage {
  uint32_t location;
  const char* name;
};
// Searched both ways, by location for a command and by name for an answer, so locations and names
// must each stay unique.
constexpr Storage kStorages[] = {{1, "EN"}, {2, "FD"}, {3, "LD"}, {4, "ON"}, {5, "SM"}};

// The answer text, NUL-terminated for the cursor operations, after an optional line break.
struct Text {
  // Copies the text because a cursor is a bare pointer that needs a terminating NUL, which a view
  // does not promise. Cursors from Begin are good only while this object lives.
  explicit Text(std::string_view text) : owned(text) {}
  Cursor Begin() const {
    Cursor p = owned.c_str();
    SkipRspPrefix(p, p);
    return p;
  }
  std::string owned;
};

bool Comma(Cursor& p) { return MatchStringBeginning(p, ",", p); }

// The line ends here: a carriage return or the text's end.
bool AtLineEnd(Cursor p) { return *p == '\r' || *p == '\0'; }

}  // namespace

// Gives null for a location outside the table; the caller must test for it before building a
// command.
const char* StorageName(uint32_t location) {
  for (const Storage& s : kStorages) {
    if (s.location == location) return s.name;
  }
  return nullptr;
}

// The counts are optional, but come as a pair: +CPBS: "SM",5,250 sets storage 5, used 5 and total
// 250, a bare "SM" sets the storage alone, and a used count without a total fails.
uint32_t ParsePhonebookOptions(const std::string& text, std::string& blob) {
  blob.clear();
  Text t(text);
  Cursor p = t.Begin();
  std::string name;
  if (!MatchStringBeginning(p, "+CPBS: ", p) || !ParseQuotedString(p, name, 260, p)) return kHrFail;
  RilPhonebookInfo info;
  info.params = kPhonebookStorage;
  for (const Storage& s : kStorages) {
    if (name == s.name) info.storage = s.location;
  }
  if (Comma(p)) {
    if (!ParseUInt(p, true, info.used, p)) return kHrFail;
    info.params |= kPhonebookUsed;
    if (!Comma(p) || !ParseUInt(p, true, info.total, p)) return kHrFail;
    info.params |= kPhonebookTotal;
    if (info.total == 255) info.total = 254;
  }
  blob = AsBlob(info);
  return kHrOk;
}

// Appends one record per +CPBR line and passes over other lines, such as blanks and the final
// result. One malformed entry fails the whole answer with an empty blob, since the records are
// handed over only at the end. An answer without entries succeeds with an empty blob.
uint32_t ParsePhonebookEntries(const std::string& text, std::string& blob) {
  blob.clear();
  std::string out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // Splitting at the line feed leaves the carriage return on the line, where the end check after
    // the name expects it.
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.starts_with("+CPBR: ")) continue;
    Cursor p = line.c_str() + 7;
    RilPhonebookEntry entry;
    std::string number;
    uint32_t type = 0;
    if (!ParseUInt(p, true, entry.index, p) || !Comma(p) || !ParseQuotedString(p, number, 256, p) || !Comma(p) ||
        !ParseUIntAndVerifyBelow(p, true, 256, type, p) || !Comma(p)) {
      return kHrFail;
    }
    entry.params = kEntryIndex;
    // Done before the conversion, so that StringToRilAddress sees '?'; the W is replaced
    // afterwards, in the converted address.
    std::replace(number.begin(), number.end(), 'D', '?');
    if (!StringToRilAddress(number, type, entry.address)) return kHrFail;
    for (char16_t& c : entry.address.address) {
      if (c == u'W' || c == u'w') c = u'p';
    }
    entry.params |= kEntryAddress;
    // The text's hex must be whole bytes: half a byte would be dropped unseen.
    const char* close = *p == '"' ? std::strchr(p + 1, '"') : nullptr;
    // Only a check, its bytes are thrown away: "5A796C" passes and "5A7" does not. The decoding
    // below starts again from the opening quote.
    if (!close || !HexToBytesAnyCase(std::string_view(p + 1, static_cast<size_t>(close - p - 1)))) return kHrFail;
    std::u16string name;
    // The copy that follows has no length check of its own and depends on the bound given here.
    if (!ParseQuotedEncodedString(kCharsetHex, p, name, std::size(entry.text)) || !AtLineEnd(p)) return kHrFail;
    std::copy(name.begin(), name.end(), entry.text);
    entry.params |= kEntryText;
    out += AsBlob(entry);
  }
  blob = std::move(out);
  return kHrOk;
}

// Index and address are required, the name is optional: index 5, number 123 and type 129 give
// AT+CPBW=5,"123",129. The text is empty after every failure.
uint32_t PhonebookWriteText(const RilPhonebookEntry& entry, std::string& text) {
  text.clear();
  if (!(entry.params & kEntryIndex) || !(entry.params & kEntryAddress)) return kHrInvalidArg;
  std::string number;
  uint32_t type = 0;
  if (uint32_t hr = RilAddressToString(entry.address, number, type); hr != kHrOk) return hr;
  // Leaving the index out of +CPBW lets the first free location be used.
  text = entry.index == kFirstFreeIndex ? "AT+CPBW=,\"" : "AT+CPBW=" + std::to_string(entry.index) + ",\"";
  text += number + "\"," + std::to_string(type);
  if (entry.params & kEntryText) {
    const char16_t* end = std::find(std::begin(entry.text), std::end(entry.text), u'\0');
    // A name that fills the field without a NUL is refused, not cut. The command is half built by
    // now, so it is cleared again.
    if (end == std::end(entry.text)) {
      text.clear();
      return kHrFail;
    }
    // As hex, a quotation mark inside the name cannot end the quoted parameter early.
    std::string alpha = EncodeGsmAlpha(std::u16string_view(entry.text, static_cast<size_t>(end - entry.text)), true, false);
    text += ",\"" + BytesToHex(alpha) + "\"";
  }
  text += "\r";
  return kHrOk;
}

// The length counts hex characters, not bytes: the 7-byte command A0A40000023F00 is sent with
// length 14.
std::string SimCommandText(std::string_view command) {
  return "AT+CSIM=" + std::to_string(2 * command.size()) + ",\"" + BytesToHex(command) + "\"\r";
}

// The blob holds the answer's hex characters as UTF-16, not decoded bytes and without a
// terminating NUL: +CSIM: 4,"9000" gives 4 characters in 8 bytes.
uint32_t ParseSimCommandAnswer(const std::string& text, std::string& blob) {
  blob.clear();
  Text t(text);
  Cursor p = t.Begin();
  uint32_t length = 0;
  if (!MatchStringBeginning(p, "+CSIM: ", p) || !ParseUInt(p, true, length, p) || !Comma(p)) return kHrFail;
  // Here nothing may follow the comma, not even empty quotes; the result is a success with an
  // empty blob.
  if (length == 0) return AtLineEnd(p) ? kHrOk : kHrFail;
  // The quoted answer must hold exactly `length` characters, and they are the answer's text.
  size_t line = std::strcspn(p, "\r");
  // The order matters: the upper limit comes first so that length + 2 cannot wrap, and the line's
  // length is tested before the quotes are indexed. For "9000" the line needs 6 characters, with
  // the closing quote at p[5].
  if (length > kMaxSimAnswerCharacters || line < length + 2 || p[0] != '"' || p[length + 1] != '"') return kHrFail;
  std::u16string wide(p + 1, p + 1 + length);
  blob.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
  return kHrOk;
}

uint32_t ParseAtr(const std::string& text, std::string& blob) {
  blob.clear();
  Text t(text);
  Cursor p = t.Begin();
  if (!MatchStringBeginning(p, "@ATR: ", p)) return kHrFail;
  std::string_view hex(p, std::strcspn(p, "\r"));
  // 2 to 66 hexadecimal characters: 1 to 33 bytes.
  if (hex.size() < 2 || hex.size() > 2 * sizeof(RilAtrInfo::atr)) return kHrFail;
  std::optional<std::string> bytes = HexToBytesAnyCase(hex);
  if (!bytes) return kHrFail;
  RilAtrInfo info;
  info.params = kAtrSize | kAtrBytes;
  info.phase = kAtrPhase;
  info.atr_size = static_cast<uint32_t>(bytes->size());
  std::memcpy(info.atr, bytes->data(), bytes->size());
  blob = AsBlob(info);
  return kHrOk;
}

}  // namespace ril::equipment
