#include "radio/ril/core/secret.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "radio/ril/core/charset.h"

namespace ril {
namespace {

// One character of a command line as the modem reads it, with its offset in the text.
struct Char {
  char c;
  size_t at;
  bool quoted;
};
using Line = std::vector<Char>;

// The text split into command lines (at CR or LF); outside strings, letters upper-cased, white
// space and control characters dropped and a backspace taking back the character before it.
std::vector<Line> ReadLines(std::string_view text) {
  std::vector<Line> lines(1);
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u == '\r' || u == '\n') {
      if (!lines.back().empty()) lines.emplace_back();
      quoted = false;
    } else if (u == '"') {
      quoted = !quoted;
      lines.back().push_back({'"', i, true});
    } else if (quoted) {
      lines.back().push_back({text[i], i, true});
    } else if (u == 0x08) {
      if (!lines.back().empty() && !lines.back().back().quoted) lines.back().pop_back();
    } else if (u > 0x20 && u != 0x7F) {
      lines.back().push_back({static_cast<char>(std::toupper(u)), i, false});
    }
  }
  return lines;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '!' || c == '%' || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_';
}

// The supplementary-service codes whose strings carry a PIN, PUK or password: the change of PIN
// (04), PIN2 (042), unblocking with PUK (05) or PUK2 (052), the barring password (03) and the
// barring services, whose activation and deactivation carry the password.
bool SecretServiceCode(std::string_view code) {
  static constexpr std::array<std::string_view, 13> kCodes = {"03", "04", "042", "05", "052", "33", "331",
                                                              "332", "35", "351", "330", "333", "353"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

// A control string (*SC*SI#, **SC*..., #SC*..., *#SC*...) anywhere in `s` whose service code is
// one of those, followed by its supplementary information. Spaces are ignored.
bool HasSecretMmi(std::string_view raw) {
  std::string s;
  for (char c : raw) {
    if (c != ' ' && c != '\t') s.push_back(c);
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '*' && s[i] != '#') continue;
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '*' || s[j] == '#')) ++j;
    size_t digits = j;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
    if (digits < s.size() && s[digits] == '*' && SecretServiceCode(std::string_view(s).substr(j, digits - j))) {
      return true;
    }
  }
  return false;
}

// The same for a string given as text, as 8-bit or UCS-2 hex, or as packed GSM septets in hex.
bool HasSecretMmiAnyCoding(std::string_view s) {
  if (HasSecretMmi(s)) return true;
  std::string hex;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  if (hex.size() < 2) return false;
  if (hex.size() % 2) hex.pop_back();
  std::optional<std::string> bytes = HexToBytesAnyCase(hex);
  if (!bytes) return false;
  std::string narrow;
  for (char c : *bytes) {
    if (c != '\0') narrow.push_back(c);
  }
  return HasSecretMmi(*bytes) || HasSecretMmi(narrow) || HasSecretMmi(UnpackSeptets(*bytes, bytes->size() * 8 / 7));
}

// The instruction byte of an APDU in hex (anything but hex digits skipped) is a CHV operation.
bool IsChvApdu(std::string_view s) {
  std::string hex;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  if (hex.size() < 4) return false;
  std::optional<std::string> ins = HexToBytesAnyCase(hex.substr(2, 2));
  if (!ins) return false;
  switch (static_cast<unsigned char>((*ins)[0])) {
    case 0x20:  // VERIFY
    case 0x24:  // CHANGE REFERENCE DATA
    case 0x26:  // DISABLE VERIFICATION
    case 0x28:  // ENABLE VERIFICATION
    case 0x2C:  // RESET RETRY COUNTER (unblock)
      return true;
    default:
      return false;
  }
}

// The characters of line[from, to) as one string, quote marks left out.
std::string Text(const Line& line, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    if (!(line[i].c == '"' && line[i].quoted)) s.push_back(line[i].c);
  }
  return s;
}

// The end of the command that starts at `from`: the next ';' outside strings, or the line's end.
size_t CommandEnd(const Line& line, size_t from) {
  size_t i = from;
  while (i < line.size() && !(line[i].c == ';' && !line[i].quoted)) ++i;
  return i;
}

// Whether an extended command carries a secret in its arguments `args` (from its '=' on).
bool ExtendedSecret(std::string_view name, std::string_view args) {
  // A test command ("=?") names no arguments.
  if (args.empty() || args[0] != '=' || args == "=?") return false;
  // The charge meter settings (+CACM, +CAMM, +CPUC) take the PIN2, a master reset (+CMAR) the
  // phone lock code, a packet-data context's authentication (+CGAUTH) its password.
  static constexpr std::array<std::string_view, 10> kCarriers = {
      "+CPIN", "+CPIN2", "+CPINR", "+CPWD", "+CLCK", "+CACM", "+CAMM", "+CPUC", "+CMAR", "+CGAUTH"};
  if (std::find(kCarriers.begin(), kCarriers.end(), name) != kCarriers.end()) return true;
  if (name == "+CSIM" || name == "+CGLA") {
    // The APDU is the last argument.
    size_t comma = args.rfind(',');
    return IsChvApdu(args.substr(comma == std::string_view::npos ? 1 : comma + 1));
  }
  if (name == "+CUSD" || name == "+CKPD") {
    // Each argument on its own: a hex string is read from its first digit.
    for (size_t from = 1; from <= args.size();) {
      size_t comma = std::min(args.find(',', from), args.size());
      if (HasSecretMmiAnyCoding(args.substr(from, comma - from))) return true;
      from = comma + 1;
    }
  }
  return false;
}

std::optional<size_t> LineSecret(const Line& line) {
  size_t pos = 0;
  // The modem waits for "AT" and ignores what comes before it; a line without one is read whole.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (!line[i].quoted && line[i].c == 'A' && line[i + 1].c == 'T' && !line[i + 1].quoted) {
      pos = i + 2;
      break;
    }
  }
  while (pos < line.size()) {
    const char c = line[pos].c;
    if (line[pos].quoted || c == ';') {
      ++pos;
    } else if (c == 'D') {
      // The dial string runs to the end of the command.
      size_t end = CommandEnd(line, pos + 1);
      if (pos + 1 < end && HasSecretMmi(Text(line, pos + 1, end))) return line[pos + 1].at;
      pos = end;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '&') {
      // A basic command: its letter (after '&' when it has one), a number, an S register's value.
      pos += (c == '&') ? 2 : 1;
      while (pos < line.size() && !line[pos].quoted &&
             (std::isdigit(static_cast<unsigned char>(line[pos].c)) || line[pos].c == '=' || line[pos].c == '?')) {
        ++pos;
      }
    } else {
      // An extended command: a prefix ('+' and vendors' own), its name, its arguments.
      size_t name_end = pos + 1;
      while (name_end < line.size() && !line[name_end].quoted && IsNameChar(line[name_end].c)) ++name_end;
      size_t end = CommandEnd(line, name_end);
      if (name_end < end && ExtendedSecret(Text(line, pos, name_end), Text(line, name_end, end))) {
        return line[name_end].at;
      }
      pos = end;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> SecretStart(std::string_view text) {
  for (const Line& line : ReadLines(text)) {
    if (auto at = LineSecret(line)) return at;
  }
  return std::nullopt;
}

}  // namespace ril
