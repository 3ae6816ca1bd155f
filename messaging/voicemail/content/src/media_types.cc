/*
 * Maps MIME types and file extensions to numeric media codes, and codes back to names, by scanning
 * two constant tables from the top. A MIME lookup tries the whole string, then the type without
 * parameters, then the file name, and at last the major type alone. The first fitting row wins in
 * both directions, so row order decides which name a code turns back into. File name lookup also
 * reads global strings and a setting, which can admit extensions that the table lacks.
 */
#include "messaging/voicemail/content/media_types.h"

#include <algorithm>
#include <array>

#include "messaging/voicemail/content/content.h"
#include "src/ascii_case.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/text.h"

namespace messaging::voicemail {
namespace {

using internal::EqualNoCase;
// Index of the string setting whose extensions stay excluded when the configured list is "*".
constexpr int kFilterForGenericObjPickerHide = 14;

// Several names share a code, and MimeTypeOfCode returns the first of them: 0x10001 gives
// "image/jpeg", never "image/jpg". Moving rows changes the type names that are written out.
constexpr MediaTypeRow kMediaTypes[] = {
    {"image/jpeg", 0x10001, 1}, {"image/jpg", 0x10001, 1}, {"image/gif", 0x10002, 1},
    {"image/png", 0x10003, 1}, {"image/bmp", 0x10004, 1}, {"image/x-bmp", 0x10004, 1},
    {"image/vnd.wap.wbmp", 0x10005, 1},
    {"audio/mid", 0x20001, 1}, {"audio/midi", 0x20001, 1}, {"audio/x-mid", 0x20001, 1},
    {"audio/x-midi", 0x20001, 1}, {"audio/sp-midi", 0x20001, 1},
    {"audio/x-wav", 0x20002, 1}, {"audio/wav", 0x20002, 1},
    {"audio/amr", 0x20003, 1}, {"audio/x-amr", 0x20003, 1},
    {"audio/mpeg", 0x20004, 1}, {"audio/x-mp3", 0x20004, 1}, {"audio/mp3", 0x20004, 1},
    {"audio/mpeg3", 0x20004, 1},
    {"audio/x-ms-wma", 0x20005, 1}, {"audio/amr-wb", 0x20008, 1}, {"audio/3gpp", 0x2000B, 1},
    {"audio/mp4", 0x2000C, 1}, {"audio/mpeg4", 0x2000D, 1}, {"audio/3g2", 0x2000E, 1},
    {"text/plain;charset=iso-10646-ucs-2", 0x30001, 1}, {"text/plain;charset=us-ascii", 0x30001, 1},
    {"text/plain;charset=utf_8", 0x30001, 1}, {"text/plain;charset=iso-8859-1", 0x30001, 1},
    {"text/plain;charset=iso-8859-2", 0x30001, 1}, {"text/plain", 0x30001, 1},
    {"application/xhtml+xml", 0x30009, 1}, {"application/vnd.wap.xhtml+xml", 0x30009, 1},
    {"application/xhtml+xml;charset=utf_8", 0x30009, 1},
    {"application/vnd.wap.xhtml+xml;charset=utf_8", 0x30009, 1},
    {"text/x-vCard", 0x50001, 1}, {"text/x-vCalendar", 0x50002, 1},
    {"audio/vnd.qcelp", 0x20006, 1}, {"audio/qcelp", 0x20006, 1}, {"audio/evrc", 0x20007, 1},
    {"audio/aac", 0x20009, 1}, {"audio/m4a", 0x2000A, 1}, {"image/svg+xml", 0x10006, 1},
    {"video/mp4", 0x40001, 1}, {"video/3gpp", 0x40005, 1}, {"video/3gp", 0x40005, 1},
    {"video/3g2", 0x40006, 1}, {"video/3gpp2", 0x40006, 1}, {"video/x-mpeg4", 0x40001, 1},
    {"video/x-ms-asf", 0x40003, 1}, {"video/x-ms-wmv", 0x40002, 1}, {"video/mpeg", 0x40004, 1},
    {"text/x-imelody", 0x2FFFE, 1},
};

// ".mp4" and ".3gp" appear twice. A lookup by file stops at the earlier rows and gets 0x40001 and
// 0x40005; the later rows let ExtensionOfCode find an extension for 0x2000C and 0x2000B.
constexpr ExtensionRow kExtensions[] = {
    {u".jpg", 0x10001, 1}, {u".jpeg", 0x10001, 1}, {u".gif", 0x10002, 1}, {u".png", 0x10003, 1},
    {u".bmp", 0x10004, 1}, {u".wbmp", 0x10005, 1}, {u".mid", 0x20001, 1}, {u".midi", 0x20001, 1},
    {u".wav", 0x20002, 1}, {u".amr", 0x20003, 1}, {u".mp3", 0x20004, 1}, {u".wma", 0x20005, 1},
    {u".vcf", 0x50001, 1}, {u".vcs", 0x50002, 1}, {u".qcp", 0x20006, 1}, {u".rmi", 0x20001, 1},
    {u".awb", 0x20008, 1}, {u".aac", 0x20009, 1}, {u".m4a", 0x2000A, 1}, {u".txt", 0x30001, 1},
    {u".html", 0x30009, 1}, {u".xml", 0x30009, 1}, {u".xhtml", 0x30009, 1}, {u".htm", 0x30009, 1},
    {u".svg", 0x10006, 1}, {u".svgz", 0x10006, 1}, {u".mp4", 0x40001, 1}, {u".3gp", 0x40005, 1},
    {u".3g2", 0x40006, 1}, {u".wmv", 0x40002, 1}, {u".mpg", 0x40004, 1}, {u".mpeg", 0x40004, 1},
    {u".asf", 0x40003, 1}, {u".3gp", 0x2000B, 1}, {u".mp4", 0x2000C, 1},
};

struct MajorRow {
  const char* name;
  uint32_t code;
};
// Fallback codes for a type whose part before the slash is known although the full type has no
// row.
constexpr MajorRow kMajorTypes[] = {{"image", 0x1FFFE}, {"audio", 0x2FFFE}, {"text", 0x3FFFE}, {"video", 0x4FFFE}};

// The row equal to `type`: its code when supported, else unknown; false when no row is.
bool FindMediaRow(std::string_view type, uint32_t* code) {
  for (const auto& row : kMediaTypes) {
    if (EqualNoCase(type, row.mime_type)) {
      *code = row.supported ? row.code : kMediaUnknown;
      return true;
    }
  }
  return false;
}

}  // namespace

std::span<const MediaTypeRow> MediaTypeTable() { return kMediaTypes; }
std::span<const ExtensionRow> ExtensionTable() { return kExtensions; }

// Compares the string as it stands, so a type with parameters is found only if a row spells out
// those same parameters. Callers that want the bare type strip it first.
uint32_t MediaCodeOfTableType(std::string_view type) {
  uint32_t code = kMediaUnknown;
  FindMediaRow(type, &code);
  return code;
}

uint32_t MediaCodeOfMimeType(const char* type, const char16_t* file_name) {
  if (type == nullptr) return kMediaUnknown;
  const std::string_view text(type);
  uint32_t code = kMediaUnknown;
  // A row that exists but is not supported ends the search here with unknown; neither the file
  // name nor the major type is then tried.
  if (FindMediaRow(text, &code)) return code;
  // The whole string goes first because some rows include a charset. With an empty parameter name,
  // MimeParameter yields the type without its parameters.
  const std::string bare = MimeParameter(text, {});
  if (FindMediaRow(bare, &code)) return code;
  if (file_name != nullptr) {
    uint32_t by_file = MediaCodeOfFile(file_name, true);
    // A text extension under "application/octet-stream", such as "a.txt", gets a code of its own
    // instead of the plain text code.
    if (MediaClass(by_file) == kMediaClassText && EqualNoCase(bare, "application/octet-stream")) {
      by_file = kMediaTextAsOctets;
    }
    if (MediaKnown(by_file) && MediaSubtype(by_file) != kSubtypeUnknown) return by_file;
  }
  // Last resort: "image/tiff" has no row, so without a usable file name it becomes 0x1FFFE. A
  // slash in first place leaves no major type to compare.
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos && slash != 0) {
    for (const auto& row : kMajorTypes) {
      if (EqualNoCase(text.substr(0, slash), row.name)) return row.code;
    }
  }
  return kMediaUnknown;
}

// Returns a pointer into the constant table, or an empty string rather than null when no supported
// row has the code.
const char* MimeTypeOfCode(uint32_t code) {
  for (const auto& row : kMediaTypes) {
    if (row.code == code && row.supported) return row.mime_type;
  }
  return "";
}

// The result includes the dot and is never null. Passing false for `supported_only` also accepts
// rows marked unsupported.
const char16_t* ExtensionOfCode(uint32_t code, bool supported_only) {
  if (!MediaKnown(code) || MediaSubtype(code) == kSubtypeUnknown) return u"";
  for (const auto& row : kExtensions) {
    if (row.code == code && (row.supported || !supported_only)) return row.extension;
  }
  return u"";
}

uint32_t MediaCodeOfFile(const char16_t* path, bool supported_only) {
  if (path == nullptr || *path == 0) return kMediaUnknown;
  const std::u16string_view text(path);
  const size_t dot = text.rfind(u'.');
  // The extension runs from the last dot and keeps that dot, as the table rows do. Without a dot
  // it is empty, matches no row and ends as unknown below.
  const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : text.substr(dot);
  for (const auto& row : kExtensions) {
    if ((row.supported || !supported_only) && platform::EqualsIgnoreCase(extension, row.extension)) {
      return row.code;
    }
  }
  if (extension.empty()) return kMediaUnknown;
  // The added semicolon makes the match end where the entry ends: ".doc;" is not found inside
  // ".docx;". A list entry therefore counts only if a semicolon follows it.
  const std::u16string key = platform::ToLower(extension) + u";";
  const std::u16string list = platform::ToLower(VKD_Global::GetGlobal()->strings[1]);
  if (list.find(key) != std::u16string::npos) return kMediaGenericAttachment;
  // A list of just "*" admits every extension that the hide setting does not name in the same
  // ".ext;" form.
  if (list == u"*" && platform::ToLower(StringSetting(kFilterForGenericObjPickerHide)).find(key) == std::u16string::npos) {
    return kMediaGenericAttachment;
  }
  return kMediaUnknown;
}

}  // namespace messaging::voicemail
