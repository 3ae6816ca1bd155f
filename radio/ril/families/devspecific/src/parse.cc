/*
 * Turns modem answer text into the binary result blobs of the device-specific requests, and builds
 * the command text for SIM access. A parser copies the answer into a Text, moves a cursor over the
 * expected prefix and fields, and assembles 32-bit words and bytes into the blob. When an answer
 * does not match, it returns kEFail and leaves the caller's blob unchanged, because the blob is
 * assigned after the last check. Some parsers insist on the closing line end, while others ignore
 * what follows the fields they need.
 */
#include "radio/ril/families/devspecific/parse.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril::devspecific {
namespace {

// Words are stored in the machine's byte order, with no separators between them.
void PutWord(std::string& blob, uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); }

std::string Word(uint32_t v) {
  std::string s;
  PutWord(s, v);
  return s;
}

// Serves both as a required separator and, in ParseSimResponse, as the test for an optional field.
bool Comma(Cursor& p) { return MatchStringBeginning(p, ",", p); }

// The answer text as the parsers read it: NUL-terminated, so that the cursor operations stop.
struct Text {
  // The cursors point into this copy, so the Text must stay alive as long as a cursor is in use.
  explicit Text(std::string_view text) : owned(text) {}
  std::string owned;
  Cursor begin() const { return owned.c_str(); }
};

// The cursor after an optional line break and `prefix`; false without the prefix.
bool Prefix(const Text& text, const char* prefix, Cursor& p) {
  p = text.begin();
  SkipRspPrefix(p, p);
  return MatchStringBeginning(p, prefix, p);
}

// Hex text up to the next carriage return (or the end).
bool HexToLineEnd(Cursor& p, std::string& bytes) {
  // The cursor stops on the carriage return and does not pass it, so that MatchRspPostfix can
  // still find the line end.
  const char* end = std::strchr(p, '\r');
  size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
  auto read = HexToBytesAnyCase(std::string_view(p, n));
  if (!read) {
    bytes.clear();
    return false;
  }
  bytes = std::move(*read);
  p += n;
  return true;
}

}  // namespace

// An answer without a carriage return is refused. The result is 260 bytes whatever the length of
// the line: a 15-character version is followed by 245 zeros, and a longer line is cut at 259 so
// that a terminator remains.
uint32_t ParseFirstLine(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p = t.begin();
  SkipRspPrefix(p, p);
  const char* cr = std::strchr(p, '\r');
  if (!cr) return kEFail;
  blob.assign(260, '\0');
  std::memcpy(blob.data(), p, std::min<size_t>(static_cast<size_t>(cr - p), 259));
  return kOk;
}

// The token may stand anywhere in the answer, not just at its start; blanks after it are skipped,
// and the digits 1A2F become the word 0x1A2F.
uint32_t ParseHexAfterToken(std::string_view text, const char* token, std::string& blob) {
  Text t(text);
  Cursor p = t.begin();
  uint32_t value = 0;
  if (!MatchStringAnywhere(p, token, p)) return kEFail;
  while (*p == ' ' || *p == '\t') ++p;
  if (!ParseHexUIntValue(p, true, value, p)) return kEFail;
  blob = Word(value);
  return kOk;
}

// Reads exactly count decimal numbers separated by commas and gives 4 bytes for each. What follows
// the last number is not checked.
uint32_t ParseNumbers(std::string_view text, const char* prefix, size_t count, std::string& blob) {
  Text t(text);
  Cursor p;
  if (!Prefix(t, prefix, p)) return kEFail;
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    // A comma is required before each number but the first.
    if ((i > 0 && !Comma(p)) || !ParseUIntValue(p, true, value, p)) return kEFail;
    PutWord(out, value);
  }
  blob = std::move(out);
  return kOk;
}

// The blob is laid out like a record: the word 103, four values and a 512-byte text field, 4 + 16
// + 512 = 532 bytes in all.
uint32_t ParseAudioTune(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p;
  if (!Prefix(t, "@AudioTune=", p)) return kEFail;
  std::string out = Word(103);
  for (int i = 0; i < 4; ++i) {
    uint32_t value = 0;
    if ((i > 0 && !Comma(p)) || !ParseUIntValue(p, true, value, p)) return kEFail;
    PutWord(out, value);
  }
  if (!Comma(p)) return kEFail;
  const char* cr = std::strchr(p, '\r');
  size_t n = cr ? static_cast<size_t>(cr - p) : std::strlen(p);
  std::string rest(512, '\0');
  // Longer text is cut at 511 bytes, which leaves the last zero as terminator.
  std::memcpy(rest.data(), p, std::min<size_t>(n, 511));
  blob = out + rest;
  return kOk;
}

// Stricter than ParseNumbers with a count of 1: the line end must follow the number directly.
uint32_t ParseSingleValue(std::string_view text, const char* prefix, std::string& blob) {
  Text t(text);
  Cursor p;
  uint32_t value = 0;
  if (!Prefix(t, prefix, p) || !ParseUIntValue(p, true, value, p) || !MatchRspPostfix(p, p)) return kEFail;
  blob = Word(value);
  return kOk;
}

uint32_t ParseSimResponse(std::string_view text, const char* prefix, std::string& blob) {
  Text t(text);
  Cursor p;
  uint32_t sw1 = 0, sw2 = 0;
  if (!Prefix(t, prefix, p) || !ParseUIntValue(p, true, sw1, p) || !Comma(p) || !ParseUIntValue(p, true, sw2, p)) {
    return kEFail;
  }
  std::string data;
  // The data field is optional, so a missing comma is fine, but a comma followed by unreadable
  // hexadecimal fails the whole answer.
  if (Comma(p) && !HexToLineEnd(p, data)) return kEFail;
  if (!MatchRspPostfix(p, p)) return kEFail;
  std::string out;
  // The first word is the total size, 16 header bytes plus the data, and the second gains bit 0x4
  // when there is data. Two data bytes give 18 and 0x7, none give 16 and 0x3.
  PutWord(out, static_cast<uint32_t>(16 + data.size()));
  PutWord(out, data.empty() ? 0x3 : 0x7);
  PutWord(out, sw1);
  PutWord(out, sw2);
  blob = out + data;
  return kOk;
}

// The result is the word 88, the byte count and then the bytes. The leading number of the answer
// must be present but is dropped.
uint32_t ParseIsimAuthentication(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p;
  uint32_t ignored = 0;
  std::string hex;
  if (!Prefix(t, "+ISIMA: ", p) || !ParseUIntValue(p, true, ignored, p) || !Comma(p) ||
      !ParseQuotedString(p, hex, text.size() + 1, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  auto data = HexToBytesAnyCase(hex);
  if (!data) return kEFail;
  std::string out = Word(88);
  PutWord(out, static_cast<uint32_t>(data->size()));
  blob = out + *data;
  return kOk;
}

uint32_t ParseSimImage(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p;
  uint32_t length = 0;
  std::string hex;
  // The hexadecimal text is read into 520 characters: at most 260 bytes, of which 259 are kept.
  if (!Prefix(t, "+GIMG: ", p) || !ParseUIntValue(p, true, length, p) || !Comma(p) ||
      !ParseQuotedString(p, hex, 521, p)) {
    return kEFail;
  }
  auto data = HexToBytesAnyCase(hex);
  if (!data) return kEFail;
  // The length stated by the modem can shorten the data but not extend it: a length of 10 with 4
  // bytes received gives 4.
  size_t n = std::min({size_t{length}, data->size(), size_t{259}});
  blob = data->substr(0, n);
  return kOk;
}

uint32_t ParseEventList(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p;
  uint32_t ignored = 0;
  std::string list;
  if (!Prefix(t, "+GEVL: ", p) || !ParseUIntValue(p, true, ignored, p) || !Comma(p) ||
      !ParseQuotedString(p, list, 260, p)) {
    return kEFail;
  }
  blob.assign(260, '\0');
  // The copy has no check of its own; it relies on the limit of 260 given to ParseQuotedString
  // above.
  std::memcpy(blob.data(), list.data(), list.size());
  return kOk;
}

// The prefix alone decides success, and the result is empty.
uint32_t ParseEnvelope(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p;
  if (!Prefix(t, "+GTKE: ", p)) return kEFail;
  blob.clear();
  return kOk;
}

uint32_t ParsePinCounters(std::string_view text, std::string& blob) {
  return ParseNumbers(text, "+CPINC: ", 4, blob);
}

uint32_t ParseBandCapability(std::string_view text, std::string& blob) {
  Text t(text);
  Cursor p;
  uint32_t a = 0, b = 0, c = 0;
  // The first field is decimal, the other two are hexadecimal.
  if (!Prefix(t, "+QBANDCAP: ", p) || !ParseUIntValue(p, true, a, p) || !Comma(p) || !ParseHexUIntValue(p, true, b, p) ||
      !Comma(p) || !ParseHexUIntValue(p, true, c, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  std::string out;
  // The leading 16 is the size in bytes of the four words. An answer with 1, 3FF and 10 gives 16,
  // 1, 0x3FF, 0x10.
  for (uint32_t v : {16u, a, b, c}) PutWord(out, v);
  blob = std::move(out);
  return kOk;
}

uint32_t ParseBandRange(std::string_view text, std::string& blob) {
  // Each band number sets one bit, so bands 0 to 2 and 5 add up to 0x1 + 0x2 + 0x4 + 0x20 = 0x27.
  static constexpr ValueRow kBands[] = {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0x8}, {4, 0x10}, {5, 0x20}};
  Text t(text);
  Cursor p;
  uint32_t mask = 0;
  if (!Prefix(t, "+QBANDCAP: ", p) || !ParseRangesFromString(p, kBands, std::size(kBands), mask, p) ||
      !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  blob = Word(mask);
  return kOk;
}

// The fields are positional, so each group is added only if the one before it is there: the file
// needs mask bit 0x1, the three parameters need all of 0xE, and data needs the parameters. Command
// 176 with mask 0xF, file 1 and parameters 0, 0, 15 ends in 176,1,0,0,15.
std::string SimCommandText(const char* prefix, const SimCommand& command) {
  std::string text = prefix + std::to_string(command.command);
  if (command.mask & 0x1) {
    text += "," + std::to_string(command.file);
    if ((command.mask & 0xE) == 0xE) {
      text += "," + std::to_string(command.p1) + "," + std::to_string(command.p2) + "," + std::to_string(command.p3);
      if (!command.data.empty()) text += "," + BytesToHex(command.data);
    }
  }
  return text + "\r";
}

// The index starts at 1, so 4 gives 214. The 0 for an index outside the table is no valid entry,
// which lets the caller use it as the refusal sign.
uint32_t RecordCommandByte(uint32_t index) {
  static constexpr uint32_t kBytes[] = {176, 178, 192, 214, 220, 242};
  return index >= 1 && index <= 6 ? kBytes[index - 1] : 0;
}

// Only the low 16 bits of the file number are compared, and the first matching entry wins.
int32_t LookupPhsmFileIndex(std::span<const std::pair<uint16_t, uint16_t>> table, uint32_t file) {
  for (const auto& [id, index] : table) {
    if (id == (file & 0xFFFF)) return index;
  }
  return -1;
}

// Two values cover all technologies: 2 gives 0x100, and anything else, unknown values included,
// gives 0x08.
uint32_t SystemTypeOf(uint32_t access_technology) { return access_technology == 2 ? 0x100 : 0x08; }

}  // namespace ril::devspecific
