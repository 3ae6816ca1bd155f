/*
 * Turns .reg text into a list of operations in text order. Run brings the text to UTF-8, joins
 * continued lines into logical ones, checks the header and passes each later line to Key or Value,
 * and Value leaves what follows the '=' to Data. What one line leaves for the next is the header
 * version and whether the last key line opened or deleted a key. Each step returns false as soon
 * as Fail has recorded an error, so parsing ends at the first one.
 */
#include "platform/registry/src/reg_text.h"

#include <optional>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace platform::registry {
namespace {

// Both headers are compared exactly, letter case included, after the line has been trimmed.
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";

struct Root {
  std::string_view name;
  std::string_view token;
};
// The tokens must be the ones the store's paths begin with, the same as kRootTokens in
// registry.cc.
constexpr Root kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "hklm"}, {"HKLM", "hklm"},
    {"HKEY_CURRENT_USER", "hkcu"},  {"HKCU", "hkcu"},
    {"HKEY_CLASSES_ROOT", "hkcr"},  {"HKCR", "hkcr"},
};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A carriage return is dropped at the end only, which makes CRLF and LF files read alike.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, so the bytes of multi-byte UTF-8 characters must match exactly.
bool EqualsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to `max_digits` hex digits; nullopt when there is none.
std::optional<uint32_t> ReadHex(std::string_view* s, size_t max_digits) {
  // At most 8 digits may be asked for, or the value would overflow 32 bits. From "1f,02" with a
  // limit of 2 it takes 1 * 16 + 15 = 31 and leaves ",02".
  uint32_t value = 0;
  size_t n = 0;
  while (n < s->size() && n < max_digits && HexDigit((*s)[n]) >= 0) {
    value = value * 16 + static_cast<uint32_t>(HexDigit((*s)[n]));
    ++n;
  }
  if (n == 0) return std::nullopt;
  s->remove_prefix(n);
  return value;
}

// The low byte goes first whatever the host's byte order: U+0041 becomes 41 00.
void AppendUtf16(std::u16string_view text, std::vector<uint8_t>* out) {
  for (char16_t c : text) {
    out->push_back(static_cast<uint8_t>(c & 0xFF));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
}

// True when the line ends inside a quoted string (so a trailing backslash is text).
bool EndsInsideString(std::string_view line) {
  // Inside a string a backslash takes the next character with it, so an escaped quote does not end
  // the string.
  bool inside = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (inside && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      inside = !inside;
    }
  }
  return inside;
}

class Parser {
 public:
  Parser(std::vector<TextOp>* ops, TextError* error) : ops_(ops), error_(error) {}

  bool Run(std::string_view text);

 private:
  // Returns false so that a caller can report and leave in one statement.
  bool Fail(std::string message) {
    error_->line = line_;
    error_->message = std::move(message);
    return false;
  }
  bool Line(std::string_view line);
  bool Key(std::string_view line);
  bool Value(std::string_view line);
  bool QuotedName(std::string_view* s, std::string* out);
  bool Data(std::string_view s, TextOp* op);
  bool HexBytes(std::string_view s, std::vector<uint8_t>* out);
  bool Rest(std::string_view s);

  std::vector<TextOp>* ops_;
  TextError* error_;
  size_t line_ = 0;
  bool version5_ = false;
  // Decides whether a value line is allowed: only kKey accepts one.
  enum class Current { kNone, kKey, kDeleted } current_ = Current::kNone;
};

bool Parser::Run(std::string_view text) {
  ops_->clear();
  // Declared outside the branch because text becomes a view of it and is read until the end of the
  // function.
  std::string converted;
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF &&
      static_cast<uint8_t>(text[1]) == 0xFE) {
    if (text.size() % 2 != 0) return Fail("UTF-16 text of odd length");
    std::u16string wide;
    for (size_t i = 2; i < text.size(); i += 2) {
      wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(text[i]) |
                                           static_cast<uint8_t>(text[i + 1]) << 8));
    }
    converted = ToUtf8(wide);
    text = converted;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }

  bool header = false;
  std::string logical;
  size_t logical_line = 0;
  size_t pos = 0;
  size_t number = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline still counts; pos then moves past the end and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view physical = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++number;
    // Blank and comment lines are skipped only between logical lines. Errors in a continued line
    // are reported at its first physical line.
    if (logical.empty()) {
      if (physical.empty() || physical.front() == ';') continue;
      logical_line = number;
    } else {
      logical += ' ';
    }
    logical += physical;
    // A key line is never continued, so one that ends in a backslash fails by itself for its
    // missing bracket instead of swallowing the next line.
    if (!logical.empty() && logical.back() == '\\' && !EndsInsideString(logical) &&
        logical.front() != '[') {
      logical.pop_back();
      continue;
    }
    line_ = logical_line;
    if (!header) {
      if (logical == kHeader4 || logical == kHeader5) {
        version5_ = logical == kHeader5;
        header = true;
      } else {
        return Fail("expected \"REGEDIT4\" or \"Windows Registry Editor Version 5.00\"");
      }
    } else if (!Line(logical)) {
      return false;
    }
    logical.clear();
  }
  // A finished line clears the buffer, so text left here means the last line asked for a
  // continuation.
  if (!logical.empty()) {
    line_ = logical_line;
    return Fail("continuation at the end of the text");
  }
  if (!header) {
    line_ = number;
    return Fail("no header line");
  }
  return true;
}

// Run passes only non-empty lines, which front() relies on.
bool Parser::Line(std::string_view line) {
  if (line.front() == '[') return Key(line);
  if (line.front() == '"' || line.front() == '@') return Value(line);
  return Fail("neither a [key] nor a \"value\"=");
}

// For [-HKLM\Software\OEM] the brackets and the minus go, the root becomes "hklm" and the path
// "Software\OEM".
bool Parser::Key(std::string_view line) {
  // The first character is '[', so a last character of ']' proves there are at least two and the
  // size below cannot wrap.
  if (line.back() != ']') return Fail("key line without a closing ']'");
  line = line.substr(1, line.size() - 2);
  TextOp op;
  op.line = line_;
  op.kind = TextOp::Kind::kOpenKey;
  if (!line.empty() && line.front() == '-') {
    op.kind = TextOp::Kind::kDeleteKey;
    line.remove_prefix(1);
  }
  // Without a backslash the whole line is the root and the path stays empty, which names the root
  // itself.
  const size_t slash = line.find('\\');
  const std::string_view root = line.substr(0, slash);
  for (const Root& candidate : kRoots) {
    if (EqualsAscii(root, candidate.name)) op.root = candidate.token;
  }
  if (op.root.empty()) return Fail("unknown root \"" + std::string(root) + "\"");
  if (slash != std::string_view::npos) op.path = ToUtf16(line.substr(slash + 1));
  // Checks each component in UTF-16 units. Doubled backslashes give pieces of length 0, which
  // pass.
  size_t start = 0;
  while (start <= op.path.size()) {
    size_t end = op.path.find(u'\\', start);
    if (end == std::u16string::npos) end = op.path.size();
    if (end - start > kRegMaxKeyNameChars) return Fail("key name longer than 255 characters");
    start = end + 1;
  }
  // A path of nothing but backslashes also names the root.
  if (op.kind == TextOp::Kind::kDeleteKey && op.path.find_first_not_of(u'\\') == std::u16string::npos) {
    return Fail("a root cannot be deleted");
  }
  current_ = op.kind == TextOp::Kind::kOpenKey ? Current::kKey : Current::kDeleted;
  ops_->push_back(std::move(op));
  return true;
}

// Expects the opening quote at the front and leaves the view just after the closing one: "a\\b"=x
// yields a\b and leaves =x.
bool Parser::QuotedName(std::string_view* s, std::string* out) {
  s->remove_prefix(1);
  while (!s->empty()) {
    const char c = s->front();
    s->remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      if (s->empty() || (s->front() != '\\' && s->front() != '"')) {
        return Fail("unknown escape in a string (write \\\\ for a backslash)");
      }
      out->push_back(s->front());
      s->remove_prefix(1);
    } else {
      out->push_back(c);
    }
  }
  return Fail("string without its closing quote");
}

bool Parser::Value(std::string_view line) {
  if (current_ == Current::kNone) return Fail("value before any [key]");
  if (current_ == Current::kDeleted) return Fail("value under a deleted [-key]");
  TextOp op;
  op.line = line_;
  std::string name;
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else if (!QuotedName(&line, &name)) {
    return false;
  }
  op.name = ToUtf16(name);
  // Measured after the conversion, because the limit counts UTF-16 units and not UTF-8 bytes.
  if (op.name.size() > kRegMaxValueNameChars) {
    return Fail("value name longer than 16383 characters");
  }
  line = Trim(line);
  if (line.empty() || line.front() != '=') return Fail("expected '=' after the value name");
  line = Trim(line.substr(1));
  if (!Data(line, &op)) return false;
  ops_->push_back(std::move(op));
  return true;
}

bool Parser::Rest(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() != ';') return Fail("unexpected text after the value");
  return true;
}

bool Parser::Data(std::string_view s, TextOp* op) {
  op->kind = TextOp::Kind::kSetValue;
  if (s.empty()) return Fail("missing value data");
  if (s.front() == '"') {
    std::string text;
    if (!QuotedName(&s, &text)) return false;
    op->type = REG_SZ;
    AppendUtf16(ToUtf16(text), &op->data);
    // The stored string includes its terminator: "AB" becomes the six bytes 41 00 42 00 00 00.
    AppendUtf16(std::u16string(1, u'\0'), &op->data);
    return Rest(s);
  }
  if (s.front() == '-') {
    op->kind = TextOp::Kind::kDeleteValue;
    return Rest(s.substr(1));
  }
  if (s.size() >= 6 && EqualsAscii(s.substr(0, 6), "dword:")) {
    s.remove_prefix(6);
    const std::optional<uint32_t> value = ReadHex(&s, 8);
    // A ninth digit is an error; otherwise dword:123456789 would lose its last digit unnoticed.
    if (!value || (!s.empty() && HexDigit(s.front()) >= 0)) {
      return Fail("dword: needs 1 to 8 hex digits");
    }
    op->type = REG_DWORD;
    // Stored low byte first: dword:1f gives 1f 00 00 00.
    for (int i = 0; i < 4; ++i) op->data.push_back(static_cast<uint8_t>(*value >> (8 * i)));
    return Rest(s);
  }
  if (s.size() >= 3 && EqualsAscii(s.substr(0, 3), "hex")) {
    s.remove_prefix(3);
    op->type = REG_BINARY;
    // The number in brackets is hexadecimal too, so hex(b) is type 11, REG_QWORD.
    if (!s.empty() && s.front() == '(') {
      s.remove_prefix(1);
      const std::optional<uint32_t> type = ReadHex(&s, 8);
      if (!type || s.empty() || s.front() != ')') return Fail("hex(N): needs a hex type number");
      s.remove_prefix(1);
      op->type = *type;
    }
    if (s.empty() || s.front() != ':') return Fail("expected ':' after hex");
    std::vector<uint8_t> bytes;
    if (!HexBytes(s.substr(1), &bytes)) return false;
    const bool text_type = op->type == REG_EXPAND_SZ || op->type == REG_MULTI_SZ;
    if (text_type && !version5_) {
      // 8-bit text: widen it to the UTF-16 the store keeps for strings.
      AppendUtf16(ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                            bytes.size())),
                  &op->data);
    } else {
      op->data = std::move(bytes);
    }
    // HexBytes stops only at the end or at a comment, so there is nothing left for Rest to check.
    return true;
  }
  return Fail("unknown value data (expected \"text\", dword:, hex: or -)");
}

// An empty list gives no bytes, a comma at the end is accepted, and a single digit is a whole
// byte: "a" is 0a. "0a0b" fails for want of a comma.
bool Parser::HexBytes(std::string_view s, std::vector<uint8_t>* out) {
  s = Trim(s);
  while (!s.empty() && s.front() != ';') {
    const std::optional<uint32_t> byte = ReadHex(&s, 2);
    if (!byte) return Fail("hex byte list: expected two hex digits");
    out->push_back(static_cast<uint8_t>(*byte));
    s = Trim(s);
    if (s.empty() || s.front() == ';') break;
    if (s.front() != ',') return Fail("hex byte list: expected ',' between bytes");
    s = Trim(s.substr(1));
  }
  return true;
}

}  // namespace

bool ParseRegText(std::string_view text, std::vector<TextOp>* ops, TextError* error) {
  return Parser(ops, error).Run(text);
}

}  // namespace platform::registry
