/*
 * Reads and writes single values of UTF-16 little-endian ini files and finds the language variant
 * of a file name. A read goes through IniFile::GetString, which refreshes the cached text when the
 * file's write time has changed and hands it to LookupIniValue; that splits it into lines, finds
 * the section's range and takes the first matching key. A write bypasses the cached text: it loads
 * the file afresh, changes one line, writes everything back and marks the cache stale. The line
 * helpers return views, so the text given to them must outlive the result.
 */
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "shell/speakdial/ini_file.h"

namespace speakdial {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimBlanks(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The section a line names, when it is a section line.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
  // Blanks around the brackets and the name are ignored, as is anything after the first ']': "[
  // Dial ] x" names Dial. Without a ']' the line is no section line.
  line = TrimBlanks(line);
  if (line.empty() || line.front() != u'[') return std::nullopt;
  const std::size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return std::nullopt;
  return TrimBlanks(line.substr(1, close - 1));
}

// Only CR LF ends a line; a lone CR or LF stays inside it. Blank lines are kept, but a final CR LF
// adds no empty line after it.
std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(u"\r\n", start);
    if (end == std::u16string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The key of a key line, or nothing.
std::optional<std::u16string_view> KeyOf(std::u16string_view line, std::u16string_view* value) {
  // The first '=' divides the line: "a=b=c" has the key a and the value "b=c". The value stays
  // untrimmed, as trimming is the query's choice.
  const std::size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return std::nullopt;
  if (value != nullptr) *value = line.substr(eq + 1);
  return TrimBlanks(line.substr(0, eq));
}

// Where the keys of `section` (null: before any section) lie: [first, end) line indices; nothing
// when the section is missing.
std::optional<std::pair<std::size_t, std::size_t>> SectionRange(const std::vector<std::u16string_view>& lines,
                                                                const char16_t* section) {
  std::size_t i = 0;
  if (section != nullptr) {
    const std::u16string_view wanted = TrimBlanks(platform::WideView(section));
    for (; i < lines.size(); ++i) {
      const auto name = SectionName(lines[i]);
      if (name && platform::EqualsIgnoreCase(*name, wanted)) break;
    }
    if (i == lines.size()) return std::nullopt;
    ++i;
  }
  std::size_t end = i;
  while (end < lines.size() && !SectionName(lines[end])) ++end;
  return std::make_pair(i, end);
}

std::u16string Unescape(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash before any other character, or at the end, is kept. Doubling is no escape: two
    // backslashes before an n give a backslash and a line feed.
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const char16_t next = value[i + 1];
      if (next == u'r' || next == u'n' || next == u't') {
        out.push_back(next == u'r' ? u'\r' : next == u'n' ? u'\n' : u'\t');
        ++i;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return Widen(buffer);
}

std::u16string ReadAll(std::u16string_view path, std::size_t* bytes) {
  PlainFile file;
  *bytes = 0;
  if (!file.Open(path, PlainFile::kRead | PlainFile::kShareDenyWrite)) return {};
  const int64_t length = file.Length();
  if (length <= 1) return {};
  // Clearing the low bit drops an odd last byte, so only whole UTF-16 units are joined: 7 bytes
  // give 3 units.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length) & ~std::size_t{1});
  const int64_t read = file.Read(data);
  if (read < 0) return {};
  data.resize(static_cast<std::size_t>(read) & ~std::size_t{1});
  *bytes = data.size();
  std::u16string text(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return text;
}

}  // namespace

std::optional<std::u16string> LookupIniValue(std::u16string_view text, const IniQuery& query, std::size_t max_chars) {
  const auto lines = Lines(text);
  const auto range = SectionRange(lines, query.section);
  if (!range) return std::nullopt;
  const std::u16string_view wanted = TrimBlanks(query.key);
  for (std::size_t i = range->first; i < range->second; ++i) {
    std::u16string_view value;
    const auto key = KeyOf(lines[i], &value);
    if (!key || !platform::EqualsIgnoreCase(*key, wanted)) continue;
    // An empty value counts as missing and ends the search, even if a later line repeats the key
    // with a value.
    if (value.empty()) return std::nullopt;
    // The cut counts raw characters. Trimming and escapes can only shorten the value, so the
    // result never exceeds max_chars; an escape at the limit may be split, leaving its backslash.
    value = value.substr(0, max_chars);
    if (query.trimSpaces) value = TrimBlanks(value);
    // Comes after the blanks are trimmed, since a quote is seen only at the very edge. Each side
    // is handled by itself, and blanks inside the quotes survive.
    if (query.trimQuotes) {
      if (!value.empty() && value.front() == u'"') value.remove_prefix(1);
      if (!value.empty() && value.back() == u'"') value.remove_suffix(1);
    }
    return Unescape(value);
  }
  return std::nullopt;
}

bool FileExists(std::u16string_view ce_path) {
  const auto host = platform::Device::Current().MapPath(ce_path);
  std::error_code error;
  return host && std::filesystem::is_regular_file(*host, error);
}

bool FindLocalizedFile(std::u16string_view ce_path, std::u16string& out) {
  return FindLocalizedFile(ce_path, GetUserDefaultUILanguage(), out);
}

bool FindLocalizedFile(std::u16string_view ce_path, WORD lang, std::u16string& out) {
  if (FileExists(ce_path)) {
    out = std::u16string(ce_path);
    return true;
  }
  const std::size_t dot = ce_path.rfind(u'.');
  const std::size_t slash = ce_path.find_last_of(u"\\/");
  // A dot before the last slash belongs to a folder name: \a.b\list has no extension.
  const bool has_extension = dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
  const std::u16string stem(ce_path.substr(0, has_extension ? dot : ce_path.size()));
  const std::u16string extension(has_extension ? ce_path.substr(dot) : std::u16string_view());
  // The low 10 bits of a language id are the primary language, the rest the sublanguage: 0x0407
  // gives 7 and 1, so the first suffixes are _0407, _07_01 and _07.
  const unsigned primary = lang & 0x3FF, sub = lang >> 10;

  std::vector<std::u16string> suffixes{Format("_%04X", lang), Format("_%02X_%02X", primary, sub),
                                       Format("_%02X", primary)};
  // Next come other sublanguages of the same primary language; for primary 7, s = 2 adds _07_02
  // and _0807.
  for (unsigned s = 0; s <= 20; ++s) {
    suffixes.push_back(Format("_%02X_%02X", primary, s));
    suffixes.push_back(Format("_%04X", (s << 10) | primary));
  }
  suffixes.push_back(u"_0409");
  suffixes.push_back(u"_09");
  for (const auto& suffix : suffixes) {
    const std::u16string candidate = stem + suffix + extension;
    if (FileExists(candidate)) {
      out = candidate;
      return true;
    }
  }
  // Any file of the folder whose name begins with the stem and ends with the extension.
  const std::size_t stem_slash = stem.find_last_of(u"\\/");
  const std::u16string folder = stem_slash == std::u16string::npos ? u"" : stem.substr(0, stem_slash);
  const std::u16string base = stem.substr(stem_slash == std::u16string::npos ? 0 : stem_slash + 1);
  const auto host_folder = platform::Device::Current().MapPath(folder.empty() ? u"\\" : folder);
  std::error_code error;
  if (host_folder && std::filesystem::is_directory(*host_folder, error)) {
    std::vector<std::u16string> matches;
    for (const auto& entry : std::filesystem::directory_iterator(*host_folder, error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::u16string name = platform::ToUtf16(entry.path().filename().string());
      const std::u16string lower = platform::ToLower(name);
      const std::u16string lower_base = platform::ToLower(base), lower_ext = platform::ToLower(extension);
      // The length test keeps stem and extension from overlapping: for a.b.b, with stem a.b and
      // extension .b, the file a.b begins and ends right but is too short.
      if (lower.size() >= lower_base.size() + lower_ext.size() && lower.starts_with(lower_base) &&
          lower.ends_with(lower_ext)) {
        matches.push_back(name);
      }
    }
    // Directory iteration has no specified order; sorting makes the choice repeatable.
    std::sort(matches.begin(), matches.end());
    if (!matches.empty()) {
      out = folder + u"\\" + matches.front();
      return true;
    }
  }
  out = stem + Format("_%04X", lang) + extension;
  return false;
}

void IniFile::SetPath(std::u16string_view ce_path) {
  path_ = std::u16string(ce_path);
  if (!FileExists(path_)) {
    std::u16string variant;
    // When no variant exists, the path stays as given although variant then holds a name, so a
    // later write goes to the plain name.
    if (FindLocalizedFile(path_, variant)) path_ = variant;
  }
  cached_ = false;
  text_.clear();
  bytes_ = 0;
  written_.reset();
}

bool IniFile::Refresh() {
  const auto host = platform::Device::Current().MapPath(path_);
  std::optional<std::filesystem::file_time_type> written;
  std::error_code error;
  if (host) {
    const auto time = std::filesystem::last_write_time(*host, error);
    if (!error) written = time;
  }
  // A missing file has no write time, and two absent times compare equal, so its empty text stays
  // cached until the file appears.
  if (cached_ && written == written_) return true;
  text_ = ReadAll(path_, &bytes_);
  // Left in place, the mark would become part of the first line and keep its key or section header
  // from matching.
  if (!text_.empty() && text_.front() == kByteOrderMark) text_.erase(0, 1);
  if (!text_.empty() && !text_.ends_with(u"\r\n")) text_ += u"\r\n";
  written_ = written;
  cached_ = true;
  return true;
}

DWORD IniFile::GetString(const char16_t* section, const char16_t* key, const char16_t* fallback, char16_t* out,
                         DWORD size, bool trimSpaces, bool trimQuotes) {
  if (out == nullptr || size == 0) return 0;
  std::optional<std::u16string> value;
  if (key != nullptr) {
    Refresh();
    value = LookupIniValue(text_, IniQuery{section, platform::WideView(key), trimSpaces, trimQuotes}, size - 1);
  }
  const std::u16string chosen = value ? *value : std::u16string(platform::WideView(fallback));
  // A looked-up value already fits, having been cut to size - 1; this limit is for the default.
  const std::size_t n = std::min<std::size_t>(chosen.size(), size - 1);
  std::copy_n(chosen.begin(), n, out);
  out[n] = 0;
  return static_cast<DWORD>(n);
}

int IniFile::GetInt(const char16_t* section, const char16_t* key, int fallback) {
  char16_t text[32] = {};
  if (GetString(section, key, nullptr, text, 32, true, true) == 0) return fallback;
  const char16_t* p = text;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  if (*p < u'0' || *p > u'9') return fallback;
  // Digits are taken until v reaches 2^31, which keeps it far inside long long, and the clamp
  // gives the nearest int: 99999999999 reads as 2147483647. Text after the digits is ignored, so
  // "12x" is 12.
  long long v = 0;
  for (; *p >= u'0' && *p <= u'9' && v < 0x80000000LL; ++p) v = v * 10 + (*p - u'0');
  v = negative ? -v : v;
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

bool IniFile::WriteString(const char16_t* section, const char16_t* key, const char16_t* value) {
  if (key == nullptr || path_.empty()) return false;
  std::size_t bytes = 0;
  // Read again instead of using text_, which may be older than the file and would undo changes
  // made since.
  std::u16string text = ReadAll(path_, &bytes);
  if (!text.empty() && text.front() == kByteOrderMark) text.erase(0, 1);
  const auto views = Lines(text);
  std::vector<std::u16string> lines(views.begin(), views.end());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const std::u16string line = std::u16string(platform::WideView(key)) + u"=" + std::u16string(platform::WideView(value));
  // These views point into the strings of lines and serve only to find the range; the edits below
  // can leave them dangling, while the range's indices stay usable.
  std::vector<std::u16string_view> current(lines.begin(), lines.end());
  const auto range = SectionRange(current, section);
  // Only a named section can be missing, so section is not null here.
  if (!range) {
    lines.push_back(u"[" + std::u16string(platform::WideView(section)) + u"]");
    lines.push_back(line);
  } else {
    bool replaced = false;
    std::size_t last = range->first;
    for (std::size_t i = range->first; i < range->second; ++i) {
      // Tracks the place after the last line that is not blank, so a new key goes before the blank
      // lines that separate sections: in [a], x=1, blank, [b] it is inserted at index 2.
      if (!TrimBlanks(lines[i]).empty()) last = i + 1;
      const auto k = KeyOf(lines[i], nullptr);
      if (k && platform::EqualsIgnoreCase(*k, TrimBlanks(platform::WideView(key)))) {
        lines[i] = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last), line);
  }
  std::u16string out(1, kByteOrderMark);
  for (const auto& l : lines) out += l + u"\r\n";
  std::vector<std::uint8_t> data;
  data.reserve(out.size() * 2);
  for (char16_t c : out) {
    data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  PlainFile file;
  if (!file.Open(path_, PlainFile::kReadWrite | PlainFile::kShareExclusive | PlainFile::kCreate)) return false;
  const bool ok = file.Write(data) == static_cast<int64_t>(data.size()) && file.Flush();
  // Done on failure too, as the file may be partly written. It also forces a reread when the new
  // write time equals the cached one.
  cached_ = false;
  return ok;
}

bool IniFile::WriteInt(const char16_t* section, const char16_t* key, int value) {
  const std::u16string text = Widen(std::to_string(value).c_str());
  return WriteString(section, key, text.c_str());
}

}  // namespace speakdial
