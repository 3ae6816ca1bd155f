// What Proactorui reads from the service: the records fetched through "AP15:" (little-endian,
// packed; each UTF-16 text preceded by its u32 length in units, terminator included) and the
// command line the service starts it with. Every reader takes bytes of any size: a record that
// is cut short or whose text length runs past it is refused (nullopt); a text is taken up to its
// first zero unit.
//
//   menu          u8 count, u8 attribute, title, count x text, u32 next-action flag,
//                 u32 default-item flag, [u8 default item]
//   text          text (SEND SMS / SS / USSD / DTMF, GET INKEY, LAUNCH BROWSER)
//   display text  text, u32 user must clear, u32 duration (s), u32 answer fixed
//   get input     prompt, default text, u32 hide, u8 minimum, maximum, character set, help
//   set up call   u8 notice, text
//   play tone     text, u32 duration (tenths of a second), u32 abort
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace proactorui {

// The list holds the title row and at most this many items.
constexpr size_t kMaxMenuRows = 30;

struct MenuRecord {
  uint8_t attribute = 0;
  std::u16string title;
  std::vector<std::u16string> items;  // the first kMaxMenuRows - 1 of the record's items
  size_t dropped = 0;                 // items of the record past those
  bool next_action = false;
  std::optional<uint8_t> default_item;
};
std::optional<MenuRecord> ReadMenuRecord(std::span<const uint8_t> bytes);

struct DisplayTextRecord {
  std::u16string text;
  uint32_t user_clear = 0;
  uint32_t duration = 0;
  uint32_t answer_fixed = 0;
};
std::optional<DisplayTextRecord> ReadDisplayTextRecord(std::span<const uint8_t> bytes);

std::optional<std::u16string> ReadTextRecord(std::span<const uint8_t> bytes);

struct GetInputRecord {
  std::u16string prompt;
  std::u16string default_text;
  uint32_t hide = 0;
  uint8_t minimum = 0, maximum = 0, character_set = 0, help = 0;
};
std::optional<GetInputRecord> ReadGetInputRecord(std::span<const uint8_t> bytes);

struct SetupCallRecord {
  uint8_t notice = 0;
  std::u16string text;
};
std::optional<SetupCallRecord> ReadSetupCallRecord(std::span<const uint8_t> bytes);

struct PlayToneRecord {
  std::u16string text;
  uint32_t duration = 0;
  uint32_t abort = 0;
};
std::optional<PlayToneRecord> ReadPlayToneRecord(std::span<const uint8_t> bytes);

// "%d+%d": the pending message and its record size; nullopt without a "+" (no pending command).
// Each side is read as a base-10 number (digits after optional blanks; anything else reads 0).
struct PendingCommand {
  uint32_t message = 0;
  uint32_t size = 0;
};
std::optional<PendingCommand> ParseCommandLine(std::u16string_view line);

// CR LF pairs as two blanks ("EnableFilterLineFeed").
std::u16string FilterLineFeeds(std::u16string_view text);

// The input field's character sets: 0 digits, "*", "#", "+"; 1 digits, "*", "#"; 2 everything;
// others nothing. Backspace passes in sets 0 to 2.
bool CharacterAllowed(uint8_t character_set, char16_t c);

// The string (1507 to 1531) naming the command of an item's next action; 0 for other codes.
unsigned CommandNameString(uint8_t code);

}  // namespace proactorui
