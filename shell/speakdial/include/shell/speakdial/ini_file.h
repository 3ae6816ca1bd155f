// UTF-16 ini files as the voice speed-dial applet reads them: a cached text of CR LF lines after a
// byte-order mark, keys before any section or within "[section]" lines, values with optional
// trimming of blanks and of one pair of double quotes and with \r, \n and \t escapes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"

namespace speakdial {

// The file as the platform's file calls open it, over the device path a CE path maps to.
class PlainFile {
 public:
  // Mode bits: access in bits 0-1, sharing in bits 4-6, creation in bits 12-13.
  static constexpr DWORD kRead = 0x1;
  static constexpr DWORD kWrite = 0x2;
  static constexpr DWORD kReadWrite = 0x0;
  static constexpr DWORD kShareCompat = 0x00;
  static constexpr DWORD kShareExclusive = 0x10;
  static constexpr DWORD kShareDenyWrite = 0x20;
  static constexpr DWORD kShareDenyRead = 0x30;
  static constexpr DWORD kShareDenyNone = 0x40;
  static constexpr DWORD kCreate = 0x1000;
  static constexpr DWORD kNoTruncate = 0x2000;
  static constexpr std::size_t kZeroBlock = 10240;

  PlainFile() = default;
  ~PlainFile() { Close(); }
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  // False for an access value of 3, an unknown sharing value, a missing file without kCreate or a
  // path that does not map.
  bool Open(std::u16string_view ce_path, DWORD mode);
  bool IsOpen() const { return fd_ >= 0; }
  // New position, or -1. `from`: 0 begin, 1 current, 2 end.
  int64_t Seek(int64_t offset, int from);
  int64_t SeekToBegin() { return Seek(0, 0); }
  int64_t SeekToEnd() { return Seek(0, 2); }
  int64_t Position() const;
  int64_t Length() const;
  // Growing writes zero blocks of kZeroBlock bytes from the old end.
  bool SetLength(int64_t length);
  // Bytes read or written, -1 on failure.
  int64_t Read(std::span<std::uint8_t> out);
  int64_t Write(std::span<const std::uint8_t> data);
  bool Flush();
  void Close();

 private:
  int fd_ = -1;
};

struct IniQuery {
  const char16_t* section = nullptr;  // null: the keys before any section
  std::u16string_view key;
  bool trimSpaces = false;
  bool trimQuotes = false;
};

// The value of `query` in `text` (the file's UTF-16 units after the byte-order mark, lines ending
// in CR LF), cut to `max_chars` characters before trimming; nothing when the key is missing or its
// value empty.
std::optional<std::u16string> LookupIniValue(std::u16string_view text, const IniQuery& query, std::size_t max_chars);

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::u16string_view ce_path) { SetPath(ce_path); }

  // A path that does not exist gives way to its language-specific variant when one exists.
  void SetPath(std::u16string_view ce_path);
  const std::u16string& Path() const { return path_; }

  // Copies the value (or the default, or an empty text) into `out` (`size` characters with the
  // NUL) and returns the characters copied.
  DWORD GetString(const char16_t* section, const char16_t* key, const char16_t* fallback, char16_t* out, DWORD size,
                  bool trimSpaces, bool trimQuotes);
  int GetInt(const char16_t* section, const char16_t* key, int fallback);
  bool WriteString(const char16_t* section, const char16_t* key, const char16_t* value);
  bool WriteInt(const char16_t* section, const char16_t* key, int value);

 private:
  bool Refresh();

  std::u16string path_;
  std::u16string text_;
  std::size_t bytes_ = 0;
  std::optional<std::filesystem::file_time_type> written_;
  bool cached_ = false;
};

// The language-specific variant of `ce_path` for the user-interface language (see the .cc for the
// order tried). True with the existing file in `out`; false with the first name tried in `out`.
bool FindLocalizedFile(std::u16string_view ce_path, std::u16string& out);
// The same for language `lang`.
bool FindLocalizedFile(std::u16string_view ce_path, WORD lang, std::u16string& out);

// Whether the CE path names an existing file.
bool FileExists(std::u16string_view ce_path);

}  // namespace speakdial
