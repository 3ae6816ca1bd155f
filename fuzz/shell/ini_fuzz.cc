// Speakdial's ini reader on any bytes: the text as UTF-16 units, looked up with and without
// sections, trimming and quotes, at several result sizes; a key or section name taken from the
// text itself too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/speakdial/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::u16string own = text.substr(0, std::min<size_t>(text.size(), 8));
  const char16_t* sections[] = {nullptr, u"0x04, 0x02", u"0x09", u"", own.c_str()};
  const std::u16string keys[] = {u"CPL_DisplayName", u"VoiceSpeedDial", u"", own};
  for (const char16_t* section : sections) {
    for (const auto& key : keys) {
      for (size_t max : {size_t{0}, size_t{1}, size_t{259}}) {
        for (int trim = 0; trim < 4; ++trim) {
          const auto value = speakdial::LookupIniValue(text, {section, key, (trim & 1) != 0, (trim & 2) != 0}, max);
          if (value && value->size() > max) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
