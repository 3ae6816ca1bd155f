/*
 * Turns byte records into typed structures and holds a few text and code helpers beside them. Each
 * record function walks its bytes with one Reader in the fixed field order and gives nullopt as
 * soon as a field does not fit; bytes left after the last field are ignored. The helpers split a
 * command line into two numbers, blank out line breaks, filter typed characters and map command
 * codes to string ids. No state is kept between calls.
 */
#include "radio/apps/proactorui/records.h"

#include <cstring>

namespace proactorui {
namespace {

// Reads a record front to back; any read past the end fails the whole record.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Byte(uint8_t& v) {
    // at_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < 1) return false;
    v = bytes_[at_++];
    return true;
  }
  bool Word(uint32_t& v) {
    if (bytes_.size() - at_ < 4) return false;
    v = static_cast<uint32_t>(bytes_[at_]) | static_cast<uint32_t>(bytes_[at_ + 1]) << 8 |
        static_cast<uint32_t>(bytes_[at_ + 2]) << 16 | static_cast<uint32_t>(bytes_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool Text(std::u16string& text) {
    uint32_t units = 0;
    // Halving the bytes left, not doubling the count, keeps a huge count from overflowing: 7 bytes
    // left hold 3 units, so a count of 4 fails.
    if (!Word(units) || (bytes_.size() - at_) / 2 < units) return false;
    text.clear();
    for (uint32_t i = 0; i < units; ++i) {
      const auto c = static_cast<char16_t>(bytes_[at_ + 2 * i] | bytes_[at_ + 2 * i + 1] << 8);
      if (c == 0) break;
      text.push_back(c);
    }
    // The whole counted length is skipped even when a zero unit ended the text early, or the next
    // field would be read from the wrong place.
    at_ += 2 * static_cast<size_t>(units);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace

std::optional<MenuRecord> ReadMenuRecord(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  MenuRecord menu;
  uint8_t count = 0;
  if (!r.Byte(count) || !r.Byte(menu.attribute) || !r.Text(menu.title)) return std::nullopt;
  for (uint8_t i = 0; i < count; ++i) {
    std::u16string item;
    if (!r.Text(item)) return std::nullopt;
    // Items past the limit are still read, to stay aligned with the fields behind them, and are
    // only counted.
    if (menu.items.size() < kMaxMenuRows - 1) {
      menu.items.push_back(std::move(item));
    } else {
      ++menu.dropped;
    }
  }
  uint32_t next = 0, has_default = 0;
  if (!r.Word(next) || !r.Word(has_default)) return std::nullopt;
  menu.next_action = next != 0;
  // The item byte exists only when the flag is non-zero.
  if (has_default != 0) {
    uint8_t item = 0;
    if (!r.Byte(item)) return std::nullopt;
    menu.default_item = item;
  }
  return menu;
}

std::optional<DisplayTextRecord> ReadDisplayTextRecord(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  DisplayTextRecord record;
  if (!r.Text(record.text) || !r.Word(record.user_clear) || !r.Word(record.duration) || !r.Word(record.answer_fixed)) {
    return std::nullopt;
  }
  return record;
}

std::optional<std::u16string> ReadTextRecord(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  std::u16string text;
  if (!r.Text(text)) return std::nullopt;
  return text;
}

std::optional<GetInputRecord> ReadGetInputRecord(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  GetInputRecord record;
  if (!r.Text(record.prompt) || !r.Text(record.default_text) || !r.Word(record.hide) || !r.Byte(record.minimum) ||
      !r.Byte(record.maximum) || !r.Byte(record.character_set) || !r.Byte(record.help)) {
    return std::nullopt;
  }
  return record;
}

std::optional<SetupCallRecord> ReadSetupCallRecord(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  SetupCallRecord record;
  if (!r.Byte(record.notice) || !r.Text(record.text)) return std::nullopt;
  return record;
}

std::optional<PlayToneRecord> ReadPlayToneRecord(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  PlayToneRecord record;
  if (!r.Text(record.text) || !r.Word(record.duration) || !r.Word(record.abort)) return std::nullopt;
  return record;
}

namespace {

// Skips leading blanks and stops at the first other character. No digits, or a value above 32
// bits, gives 0; checking after each digit keeps the 64-bit sum from overflowing.
uint32_t Decimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<PendingCommand> ParseCommandLine(std::u16string_view line) {
  // Splits at the first plus: "1030+26" gives 1030 and 26.
  const size_t plus = line.find(u'+');
  if (plus == std::u16string_view::npos) return std::nullopt;
  return PendingCommand{Decimal(line.substr(0, plus)), Decimal(line.substr(plus + 1))};
}

std::u16string FilterLineFeeds(std::u16string_view text) {
  std::u16string out(text);
  for (size_t at = out.find(u"\r\n"); at != std::u16string::npos; at = out.find(u"\r\n", at + 2)) {
    // Two spaces replace the pair, so the length stays the same; a lone CR or LF is kept.
    out[at] = out[at + 1] = u' ';
  }
  return out;
}

// Set 2 takes everything, set 1 digits, * and #, and set 0 also +. Higher sets refuse even
// backspace.
bool CharacterAllowed(uint8_t character_set, char16_t c) {
  if (character_set > 2) return false;
  if (character_set == 2 || c == u'\b') return true;
  if ((c >= u'0' && c <= u'9') || c == u'*' || c == u'#') return true;
  return character_set == 0 && c == u'+';
}

// The id is 1507 plus the position in the table, so 0x10 at index 5 gives 1512. Inserting a code
// shifts the ids of those behind it; an unknown code gives 0.
unsigned CommandNameString(uint8_t code) {
  static constexpr uint8_t kCodes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x21,
                                       0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x30, 0x35, 0x60, 0x81};
  for (unsigned i = 0; i < sizeof kCodes; ++i) {
    if (kCodes[i] == code) return 1507 + i;
  }
  return 0;
}

}  // namespace proactorui
