/*
 * Keeps a clip's texts in numbered slots and decodes raw tag bytes into the UTF-16 they hold.
 * Storing grows the slot table as needed, and reading gives the length in units or -1 for a
 * missing or empty text. The decoder goes by the byte order mark, takes unmarked bytes as UTF-8
 * and yields nothing for bytes that fit neither.
 */
#include "media/codec/clipsource/id3map.h"

#include <cstring>
#include <new>

#include "platform/kernel/tick_log.h"
#include "platform/kernel/text.h"

namespace clipsource {

bool ID3Map::Store(uint32_t index, const WCHAR* text) {
  if (text == nullptr) return true;
  if (index >= entries_.size()) {
    // Capacity grows in tens: index 25 on an empty table gives 30 slots, index 9 gives 10.
    size_t capacity = entries_.size();
    while (capacity <= index) capacity += 10;
    try {
      entries_.resize(capacity);
    } catch (const std::bad_alloc&) {
      platform::DebugTickPrintf("Memory not enougth");
      platform::DebugTickPrintf("AllocSpace() Fail");
      return false;
    }
  }
  auto copy = std::unique_ptr<std::u16string>(new (std::nothrow) std::u16string);
  if (copy == nullptr) {
    platform::DebugTickPrintf("Memory not enougth");
    return false;
  }
  *copy = text;
  // Replacing a text leaves the count alone; it rises only when an empty slot is filled.
  if (entries_[index] == nullptr) ++count_;
  entries_[index] = std::move(copy);
  return true;
}

int ID3Map::Get(uint32_t index, WCHAR* buffer) const {
  if (index >= entries_.size() || entries_[index] == nullptr || entries_[index]->empty()) return -1;
  const std::u16string& text = *entries_[index];
  // The terminating zero is copied too, so the buffer needs room for the returned length plus one;
  // a null buffer just asks for the length.
  if (buffer != nullptr) std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return static_cast<int>(text.size());
}

std::optional<std::u16string> DecodeContentText(const uint8_t* bytes, long length) {
  if (bytes == nullptr) return std::nullopt;
  size_t size = 0;
  if (length >= 0) {
    size = static_cast<size_t>(length);
  } else if ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)) {
    // A UTF-16 text without a length runs to its zero unit.
    size = 2;
    while (bytes[size] != 0 || bytes[size + 1] != 0) size += 2;
  } else {
    size = std::strlen(reinterpret_cast<const char*>(bytes));
  }
  // A lone 0xFE or 0xFF also counts as a mark, so that the size test below rejects it.
  bool big = size >= 1 && bytes[0] == 0xFE && (size < 2 || bytes[1] == 0xFF);
  bool little = size >= 1 && bytes[0] == 0xFF && (size < 2 || bytes[1] == 0xFE);
  if (big || little) {
    if (size < 2 || size % 2 != 0) return std::nullopt;
    std::u16string text;
    // Reading starts behind the mark: FE FF 00 41 and FF FE 41 00 both give the unit 0x0041.
    for (size_t at = 2; at + 1 < size; at += 2) {
      auto unit = static_cast<char16_t>(big ? (bytes[at] << 8) | bytes[at + 1] : bytes[at] | (bytes[at + 1] << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
    return text;
  }
  std::string utf8(reinterpret_cast<const char*>(bytes), size);
  utf8 = utf8.substr(0, utf8.find('\0'));
  std::u16string text = platform::ToUtf16(utf8);
  // The conversion never fails: bytes that are no UTF-8 do not survive the way back.
  if (platform::ToUtf8(text) != utf8) return std::nullopt;
  return text;
}

}  // namespace clipsource
