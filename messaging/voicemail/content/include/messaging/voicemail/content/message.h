// A message's body file and its content: extraction of every part into the part directory (named,
// text converted to UTF-16LE, the presentation read or built), saving the content back into a
// body file, and the container library's configuration. The container library (mm1lib.dll) is
// loaded by name and its functions by ordinal for each call; without it every call fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/voicemail/content/content.h"
#include "platform/mms/mm1.h"

namespace messaging::voicemail {

// Extracts the parts of `body_file` into `part_directory` (a folder path ending in "\"). The
// number of parts, or -1: empty paths, a body file that cannot be opened, a part that cannot be
// extracted or whose file name is not a plain name (the content keeps the parts before it).
// With `storage_check` the free storage is checked afterwards whatever the outcome.
int ExtractMessage(MessageContent* content, std::u16string_view body_file, std::u16string_view part_directory,
                   bool storage_check);
// Writes the content's parts and presentation into `body_file`; the text parts go in UTF-8 and
// are UTF-16 again afterwards. 1 on success, else 0.
int SaveMessage(const MessageContent& content, std::u16string_view part_directory, std::u16string_view body_file);
// A header string of the container library through its ordinals 37 to 39 (DecodeTransportString
// of charsets.h). 0 for a null or empty string or a missing library.
int DecodeTransportString(const platform::mms::Mm1EncodedString* string, std::u16string* out);

// The container library's configuration block and the three limits the viewer reads.
class TransportConfig {
 public:
  // Clears the block, sets its last word to 1000 and has the library fill it; 0 without it.
  int LoadDefaults();
  uint32_t SendLimit() const { return Word(platform::mms::kMm1SendLimitOffset); }
  uint32_t ReceiveLimit() const { return Word(platform::mms::kMm1ReceiveLimitOffset); }
  uint32_t LimitType() const { return Word(platform::mms::kMm1LimitTypeOffset); }
  uint32_t Word(size_t offset) const;
  std::u16string text;

 private:
  alignas(4) std::array<uint8_t, platform::mms::kMm1ConfigBytes> block_{};
};

}  // namespace messaging::voicemail
