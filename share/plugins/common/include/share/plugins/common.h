// Helpers shared by the dialer plug-ins and the launchers: the dated debug line each of them
// logs per event, the launchers' command-line splitter and bounded copies into the fixed
// UTF-16 fields of the records they exchange.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace share::plugins {

// The hidden worker window of a plug-in (its class registered once per process, all other
// arguments zero), made on the calling thread; null when it cannot be made.
HWND CreateWorkerWindow(const char16_t* class_name, const char16_t* title, WNDPROC proc);

// Writes "HH:MM:SS <prefix><text>" (local time of day) to the kernel debug output.
void DebugLine(std::string_view prefix, std::string_view text);

// Splits a command line into words at spaces and tabs; a double quote starts or ends a quoted
// part (spaces inside it stay in the word) and is removed. Word 0 is the program's own path when
// the caller passes the whole line. An empty quoted part ("") is an empty word.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// Copies `text` into a field of `chars` characters, cut to fit, always terminated.
void CopyField(char16_t* field, size_t chars, std::u16string_view text);

// The text of a field of `chars` characters up to its terminator (the whole field without one).
std::u16string_view FieldText(const char16_t* field, size_t chars);

template <size_t N>
void CopyField(char16_t (&field)[N], std::u16string_view text) {
  CopyField(field, N, text);
}
template <size_t N>
std::u16string_view FieldText(const char16_t (&field)[N]) {
  return FieldText(field, N);
}

}  // namespace share::plugins
