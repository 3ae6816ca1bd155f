// Reader of .reg text, the form the registry's defaults and test fixtures are written in.
//
// Accepted: a header line "REGEDIT4" or "Windows Registry Editor Version 5.00"; "[ROOT\path]"
// opens (creating) a key and "[-ROOT\path]" deletes a key with its subtree; ROOT is
// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT (or HKLM, HKCU, HKCR). Under a key,
// `"name"=` or `@=` (the default value) followed by "text" (REG_SZ; \\ and \" are the only
// escapes), dword:1f (up to 8 hex digits), hex:0a,0b (REG_BINARY), hex(N):.. (type N in hex; N 2
// and 7 are strings), or - (delete the value). A line ending in a backslash outside a string
// goes on on the next line. Lines whose first character is ';' are comments, and a comment may
// follow a value. Text is UTF-8 (a byte-order mark is skipped) or UTF-16LE with its mark.
//
// The strings of hex(2) and hex(7) are bytes of 8-bit text in a REGEDIT4 file (taken as UTF-8
// and stored as UTF-16) and UTF-16LE already in a version 5 file (stored as they are).
//
// The reader only parses: it checks names against the platform's limits and touches no store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace platform::registry {

struct TextOp {
  enum class Kind { kOpenKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kOpenKey;
  size_t line = 0;
  // kOpenKey and kDeleteKey: the root's folded token ("hklm") and the path below it.
  std::string root;
  std::u16string path;
  // kSetValue and kDeleteValue, for the key the last kOpenKey opened.
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct TextError {
  size_t line = 0;
  std::string message;
};

// Parses the whole text; on failure returns false with the first error and leaves `ops`
// unspecified.
bool ParseRegText(std::string_view text, std::vector<TextOp>* ops, TextError* error);

}  // namespace platform::registry
