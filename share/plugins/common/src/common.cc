/*
 * Formats time-stamped debug lines, makes message-only style worker windows of zero size, splits
 * command lines and moves text in and out of fixed UTF-16 fields. The functions keep no state
 * between calls, apart from the window class that stays registered with the system. CopyField and
 * FieldText are counterparts: what the first cuts and terminates, the second reads back up to the
 * terminator.
 */
#include "share/plugins/common.h"

#include <algorithm>
#include <cstdio>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace share::plugins {

void DebugLine(std::string_view prefix, std::string_view text) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.wHour, now.wMinute, now.wSecond);
  std::string line(stamp);
  line.append(prefix).append(text);
  platform::DebugWrite(line);
}

HWND CreateWorkerWindow(const char16_t* class_name, const char16_t* title, WNDPROC proc) {
  WNDCLASS window_class{};
  window_class.lpfnWndProc = proc;
  window_class.lpszClassName = class_name;
  RegisterClass(&window_class);  // a second plug-in start finds it registered
  return CreateWindow(class_name, title, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  std::u16string word;
  bool in_word = false, quoted = false;
  for (const char16_t c : line) {
    if (c == u'"') {
      quoted = !quoted;
      // A quote alone begins a word, which is how "" yields an empty one, while ab"c d"e stays the
      // single word "abc de".
      in_word = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // collected.
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  // The last word has no blank after it to store it; an unclosed quote also ends here.
  if (in_word) words.push_back(std::move(word));
  return words;
}

void CopyField(char16_t* field, size_t chars, std::u16string_view text) {
  if (field == nullptr || chars == 0) return;
  // One place is kept for the terminator: "abcdef" into 4 characters copies min(6, 3) = 3.
  const size_t n = std::min(text.size(), chars - 1);
  std::copy_n(text.data(), n, field);
  field[n] = u'\0';
}

std::u16string_view FieldText(const char16_t* field, size_t chars) {
  if (field == nullptr) return {};
  return std::u16string_view(field, std::find(field, field + chars, u'\0') - field);
}

}  // namespace share::plugins
