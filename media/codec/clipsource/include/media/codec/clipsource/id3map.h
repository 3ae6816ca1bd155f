// Clip metadata: `ID3Map`, texts by small index, and the decoding of the byte strings that the
// outside libraries hand over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace clipsource {

class ID3Map {
 public:
  // A null text changes nothing and succeeds. Grows in steps of 10 entries to hold `index`.
  bool Store(uint32_t index, const WCHAR* text);
  // -1 when outside the array or empty; else the length in characters (the text and its
  // terminator copied into `buffer` when given).
  int Get(uint32_t index, WCHAR* buffer) const;
  uint32_t Count() const { return count_; }
  size_t Capacity() const { return entries_.size(); }

 private:
  std::vector<std::unique_ptr<std::u16string>> entries_;
  uint32_t count_ = 0;
};

// A text after FE FF is UTF-16 big-endian, after FF FE little-endian (each up to the first zero
// unit); any other UTF-8 up to its zero byte. `length` < 0: up to the terminator. nullopt for an
// odd UTF-16 length, one shorter than the mark, or bytes that do not convert.
std::optional<std::u16string> DecodeContentText(const uint8_t* bytes, long length);

}  // namespace clipsource
