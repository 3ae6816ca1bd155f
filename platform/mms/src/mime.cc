/*
 * Turns MIME text into plain strings and back, working wholly in memory and reporting no errors:
 * malformed input is skipped, copied through as text or ends the decoding. Base64Encode and
 * Base64Decode share one alphabet table, so what one writes the other reads back.
 * DecodeHeaderWords finds the encoded words of a header and hands each payload to the base64 or
 * quoted-printable decoder, while EncodeHeaderWord goes the other way through Base64Encode.
 */
#include "platform/mms/mime.h"

#include <cstdint>

namespace platform::mms {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string MimeParameter(std::string_view type, std::string_view name) {
  const size_t semicolon = type.find(';');
  // Without a semicolon the count is npos, so substr takes the whole text as the bare type.
  if (name.empty()) return std::string(Trim(type.substr(0, semicolon)));
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : type.substr(semicolon + 1);
  while (!rest.empty()) {
    size_t end = 0;
    bool quoted = false;  // a quoted value may hold ";"
    for (; end < rest.size(); ++end) {
      if (rest[end] == '"') quoted = !quoted;
      if (rest[end] == ';' && !quoted) break;
    }
    const std::string_view item = rest.substr(0, end);
    // Moves on before the item is tested, so that the continue below cannot loop on the same item.
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos || !EqualNoCase(Trim(item.substr(0, equals)), name)) continue;
    std::string_view value = Trim(item.substr(equals + 1));
    // The length check stops a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the other bits of
    // the group.
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    // Padding stands in for missing input bytes: "A" (0x41) gives the indexes 16 and 16, hence
    // "QQ==".
    out.push_back(i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
    if (at == nullptr) continue;
    bits = bits << 6 | static_cast<uint32_t>(at - kAlphabet);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Leftover characters hold 6 bits each: two give one byte ("QQ" is 1040, and 1040 >> 4 is 65,
  // "A"), three give two bytes, and a single one is dropped.
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

std::string QuotedPrintableDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {  // a soft line break
      i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    // A broken escape keeps its "="; the characters after it are then read as ordinary text.
    if (high < 0 || low < 0) {
      out.push_back('=');
      continue;
    }
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return out;
}

HeaderText DecodeHeaderWords(std::string_view text) {
  HeaderText result;
  size_t pos = 0;
  bool last_was_word = false;
  while (pos < text.size()) {
    const size_t start = text.find("=?", pos);
    if (start == std::string_view::npos) {
      result.bytes.append(text.substr(pos));
      break;
    }
    const size_t q1 = text.find('?', start + 2);
    const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    // The search starts after q2 so that a payload beginning with "=" does not end the word:
    // "=?utf-8?q?=41?=" gives "A".
    const size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    // The encoding must be one character between its question marks. Otherwise the rest is copied
    // as it stands and scanning stops.
    if (end == std::string_view::npos || q2 != q1 + 2) {
      result.bytes.append(text.substr(pos));
      break;
    }
    const std::string_view between = text.substr(pos, start - pos);
    // Blanks between two encoded words are dropped.
    if (!(last_was_word && Trim(between).empty())) result.bytes.append(between);
    const std::string_view charset = text.substr(start + 2, q1 - start - 2);
    const char encoding = Lower(text[q1 + 1]);
    const std::string_view payload = text.substr(q2 + 1, end - q2 - 1);
    if (encoding == 'b') {
      result.bytes += Base64Decode(payload);
    } else if (encoding == 'q') {
      // Underscores become blanks before decoding, so an escaped "=5F" still yields a real
      // underscore.
      std::string underscores(payload);
      for (auto& c : underscores) {
        if (c == '_') c = ' ';
      }
      result.bytes += QuotedPrintableDecode(underscores);
    } else {
      result.bytes.append(text.substr(start, end + 2 - start));
    }
    if (result.charset.empty()) result.charset = std::string(charset);
    last_was_word = true;
    pos = end + 2;
  }
  return result;
}

std::string EncodeHeaderWord(std::string_view utf8) {
  // Control characters, quotes and backslashes are encoded too, so a line break in the text cannot
  // split the header. "é" (C3 A9) becomes "=?utf-8?B?w6k=?=".
  for (const char c : utf8) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') return "=?utf-8?B?" + Base64Encode(utf8) + "?=";
  }
  return std::string(utf8);
}

}  // namespace platform::mms
