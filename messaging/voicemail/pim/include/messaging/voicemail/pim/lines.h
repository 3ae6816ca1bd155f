// The property lines of vCard 2.1 and iCalendar 2.0 objects, as the viewer's writers make them.
// Pure: text in, bytes out.
//
// A line is NAME[;PARAMETER][;ENCODING=QUOTED-PRINTABLE]:VALUE followed by CR LF, the value in
// UTF-8. A value that cannot stand on one line as it is (it holds a control character: CR, LF,
// NUL, ...) is written quoted-printable (RFC 2045: "=", controls and bytes outside ASCII as =XX)
// and marked so, whether or not the field asked for it: a line break in any field must not end
// the line (nor the object). Other values, "=" and characters outside ASCII included, are
// written as they are. Long lines are broken so that no physical line exceeds 76 bytes: a vCard
// by quoted-printable soft line breaks ("=" CR LF; after every encoded line break too), an
// iCalendar object by RFC 5545 folding (CR LF and a space), which iCalendar readers unfold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace messaging::voicemail {

enum class LineStyle { kVCard, kICalendar };

// The text of one object being written.
struct ItemText {
  explicit ItemText(LineStyle line_style) : style(line_style) {}
  LineStyle style;
  std::string bytes;
};

// RFC 2045 quoted-printable of `bytes`: printable ASCII other than "=" stays, every other byte
// is =XX, a blank before a line end or the end is encoded; CR LF gives "=0D=0A" plus
// `line_break`. `line_break` also follows whenever the line would pass 76 bytes; `used` is what
// the line already holds before the value.
std::string QuotedPrintable(std::string_view bytes, size_t used, std::string_view line_break);

// Whether `value` needs quoted-printable on a line (see above).
bool NeedsQuotedPrintable(std::string_view utf8);

// The whole line with its line end. `quoted_printable` says the field is one that may hold line
// breaks (a note, a body, an address); the encoding itself follows the value.
std::string PropertyLine(LineStyle style, std::string_view name, std::string_view parameter, std::u16string_view value,
                         bool quoted_printable);

// A text for a parameter value (a name in CN="..."): double quotes and control characters are
// left out, so a value from the store cannot end the parameter or the line.
std::u16string ParameterText(std::u16string_view text);

// One component of a structured value (N, ADR, ORG): "\" and ";" escaped with "\".
std::u16string StructuredPart(std::u16string_view text);

// Base64 of `bytes` as a vCard 2.1 inline value: NAME;ENCODING=BASE64:, the first 64 characters,
// then lines of a space and 64 characters, and an empty line.
std::string Base64Property(std::string_view name, std::string_view bytes);

}  // namespace messaging::voicemail
