// Helpers shared by the store access and the writers: ASCII texts, times as 100-ns counts, and
// whole reads of a picture stream or a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/pim/contacts.h"

namespace messaging::voicemail::internal {

inline std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// snprintf into a short text (formats of numbers and dates only).
template <class... Args>
std::string Format(const char* format, Args... args) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

template <class... Args>
std::u16string FormatW(const char* format, Args... args) {
  return Ascii(Format(format, args...));
}

// SYSTEMTIME as 100-ns units since 1601 (-1 for an invalid time), and back.
int64_t Ticks(const SYSTEMTIME& time);
bool FromTicks(int64_t value, SYSTEMTIME* time);

// Every byte of the stream (chunks of 4096 until a shorter read); false when a read fails.
bool ReadStream(platform::pim::PictureStream& stream, std::string* bytes);
// Every byte of the file at a CE path (opened for shared reading); false when it cannot be
// opened or read.
bool ReadFileAt(std::u16string_view path, std::string* bytes);

}  // namespace messaging::voicemail::internal
