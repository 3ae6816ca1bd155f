/*
 * Builds the text lines of vCard and iCalendar properties and splits long ones so that a reader
 * can join them again. PropertyLine turns the value into UTF-8, then writes it raw or, when it
 * holds a control character, sends it through QuotedPrintable with the column its head has
 * reached. ParameterText and StructuredPart clean or escape text for use inside a line, and
 * Base64Property writes binary data. No state is kept between calls.
 */
#include "messaging/voicemail/pim/lines.h"

#include "messaging/voicemail/content/charsets.h"
#include "platform/mms/mime.h"

namespace messaging::voicemail {
namespace {

constexpr size_t kLineLimit = 75;  // bytes before the line end, leaving room for a soft "="
constexpr char kHex[] = "0123456789ABCDEF";

std::string_view LineBreak(LineStyle style) { return style == LineStyle::kVCard ? "=\r\n" : "\r\n "; }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// RFC 5545 folding of a whole line: a break before the byte that would pass the limit, never
// inside a UTF-8 sequence.
std::string Fold(std::string_view line) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < line.size();) {
    size_t length = 1;
    while (i + length < line.size() && (static_cast<unsigned char>(line[i + length]) & 0xC0) == 0x80) ++length;
    // Columns are bytes: 80 ASCII characters give a line of 75, then a space and the other 5. That
    // space is why column restarts at 1.
    if (column + length > kLineLimit) {
      out += "\r\n ";
      column = 1;
    }
    out.append(line.substr(i, length));
    column += length;
    i += length;
  }
  return out;
}

}  // namespace

std::string QuotedPrintable(std::string_view bytes, size_t used, std::string_view line_break) {
  std::string out;
  size_t column = used;
  // Columns the break itself takes on the new line: 0 for "=\r\n", 1 for "\r\n ".
  const size_t after_break = line_break.size() - (line_break.rfind('\n') + 1);
  auto put = [&](std::string_view piece) {
    if (column + piece.size() > kLineLimit) {
      out += line_break;
      column = after_break;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      // A CRLF of the value stays one piece and is followed by a break even when the line still
      // has room.
      put("=0D=0A");
      out += line_break;
      column = after_break;
      ++i;
      continue;
    }
    // A space at the end of the value or before a CR becomes =20, since blanks at a line's end can
    // be stripped in transport.
    const bool last = i + 1 == bytes.size() || bytes[i + 1] == '\r';
    const bool plain = c >= 0x20 && c < 0x7F && c != '=' && !((c == ' ') && last);
    if (plain) {
      const char one[1] = {static_cast<char>(c)};
      put(std::string_view(one, 1));
    } else {
      const char code[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(code, 3));
    }
  }
  return out;
}

// Non-ASCII text alone does not ask for the encoding; it goes out as raw UTF-8.
bool NeedsQuotedPrintable(std::string_view utf8) {
  for (const char ch : utf8) {
    if (IsControl(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}

std::string PropertyLine(LineStyle style, std::string_view name, std::string_view parameter, std::u16string_view value,
                         bool /*quoted_printable*/) {
  const std::string utf8 = Utf16ToUtf8(value);
  std::string head(name);
  if (!parameter.empty()) {
    head += ';';
    head += parameter;
  }
  if (NeedsQuotedPrintable(utf8)) {
    head += ";ENCODING=QUOTED-PRINTABLE:";
    std::string line = style == LineStyle::kICalendar ? Fold(head) : head;
    // Only the head's last physical line counts. "SUMMARY;ENCODING=QUOTED-PRINTABLE:" has 34
    // characters, so 41 columns remain for the value.
    const size_t used = line.size() - (line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    return line + QuotedPrintable(utf8, used, LineBreak(style)) + "\r\n";
  }
  const std::string line = head + ":" + utf8;
  return (style == LineStyle::kICalendar ? Fold(line) : line) + "\r\n";
}

std::u16string ParameterText(std::u16string_view text) {
  std::u16string out;
  for (const char16_t c : text) {
    if (c != u'"' && !(c < 0x20 || c == 0x7F)) out += c;
  }
  return out;
}

std::u16string StructuredPart(std::u16string_view text) {
  std::u16string out;
  for (const char16_t c : text) {
    // Keeps a semicolon of the text from ending the part: a;b becomes a\;b.
    if (c == u'\\' || c == u';') out += u'\\';
    out += c;
  }
  return out;
}

std::string Base64Property(std::string_view name, std::string_view bytes) {
  const std::string encoded = platform::mms::Base64Encode(bytes);
  std::string out = std::string(name) + ";ENCODING=BASE64:";
  // 100 bytes encode to 136 characters, written as 64, 64 and 8; the blank line after them ends
  // the value.
  for (size_t i = 0; i < encoded.size(); i += 64) {
    if (i != 0) out += "\r\n ";
    out.append(encoded, i, 64);
  }
  return out + "\r\n\r\n";
}

}  // namespace messaging::voicemail
