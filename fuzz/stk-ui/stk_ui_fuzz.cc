// Proactorui's readers fed arbitrary bytes: the first byte picks the record (menu, text, display
// text, get input, set up call, play tone) or the command line. A record that is read must hold
// what its bytes allow: no more menu rows than the list has, no text longer than its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "radio/apps/proactorui/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace proactorui;
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const auto check_text = [&](const std::u16string& text) {
    if (text.size() * 2 > bytes.size()) std::abort();
  };
  switch (data[0] % 7) {
    case 0:
      if (const auto menu = ReadMenuRecord(bytes)) {
        if (menu->items.size() > kMaxMenuRows - 1) std::abort();
        check_text(menu->title);
        for (const auto& item : menu->items) check_text(item);
      }
      break;
    case 1:
      if (const auto text = ReadTextRecord(bytes)) check_text(*text);
      break;
    case 2:
      if (const auto record = ReadDisplayTextRecord(bytes)) check_text(record->text);
      break;
    case 3:
      if (const auto record = ReadGetInputRecord(bytes)) {
        check_text(record->prompt);
        check_text(record->default_text);
        for (char16_t c : record->prompt) (void)CharacterAllowed(record->character_set, c);
      }
      break;
    case 4:
      if (const auto record = ReadSetupCallRecord(bytes)) check_text(record->text);
      break;
    case 5:
      if (const auto record = ReadPlayToneRecord(bytes)) check_text(record->text);
      break;
    default: {
      std::u16string line;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) line.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
      (void)ParseCommandLine(line);
      (void)FilterLineFeeds(line);
      break;
    }
  }
  return 0;
}
