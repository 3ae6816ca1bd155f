// The media-type and extension tables and the media type code of a MIME type or a file name.
// Pure: the only outside read is the generic-attachment list of `VKD_Global` and string setting 14
// for names that no table knows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/mms/mime.h"

namespace messaging::voicemail {

struct MediaTypeRow {
  const char* mime_type;
  uint32_t code;
  int32_t supported;
};
struct ExtensionRow {
  const char16_t* extension;  // with its "."
  uint32_t code;
  int32_t supported;
};

std::span<const MediaTypeRow> MediaTypeTable();   // 54 rows
std::span<const ExtensionRow> ExtensionTable();   // 35 rows

using platform::mms::MimeParameter;

// The code of the media-type row equal to `type` (ignoring case), or unknown.
uint32_t MediaCodeOfTableType(std::string_view type);
// The code of a MIME type, with the part's file name as the fallback (null: none).
uint32_t MediaCodeOfMimeType(const char* type, const char16_t* file_name);
// The first supported row's MIME type for `code`, or "".
const char* MimeTypeOfCode(uint32_t code);
// The first extension row for `code` (supported only when asked), or u""; unknown codes and
// subtype 0xFFFE give u"".
const char16_t* ExtensionOfCode(uint32_t code, bool supported_only);
// The code of a file by its extension; names that no row knows may be generic attachments.
uint32_t MediaCodeOfFile(const char16_t* path, bool supported_only);

}  // namespace messaging::voicemail
