/*
 * Fills the fixed-size text fields of exceptions and their trail records by copying and cutting,
 * so no text pointer is kept and no heap memory is needed here.
 */
#include "wlan/supplicant/kgl/exception.h"

#include <cstring>

namespace {

// Copies at most size - 1 characters and always terminates; a null text gives an empty one.
void CopyCut(char* target, size_t size, const char* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < size && text[n] != '\0') ++n;
    std::memcpy(target, text, n);
  }
  // Zeroes the whole rest, not just one terminator: size 4 with "abcdef" keeps "abc" and one zero.
  std::memset(target + n, 0, size - n);
}

}  // namespace

void kglTrailRecord::SetPlace(const char* source_file, uint32_t source_line) {
  CopyCut(file, kFileSize, source_file);
  line = source_line;
}

void kglTrailRecord::Set(const char* source_file, uint32_t source_line, const char* text) {
  SetPlace(source_file, source_line);
  CopyCut(message, kMessageSize, text);
}

kglException::kglException(const char* class_name, const char* message)
    : status_(E_FAIL), level_count_(0), trail_{} {
  CopyCut(class_name_, kClassNameSize, class_name);
  // The message is stored before any throw, with a placeholder as its place, while level_count_
  // stays 0.
  trail_[0].Set("<exception was never thrown>", 0, message);
}

HRESULT kglException::GetClassStatus() const { return E_FAIL; }
