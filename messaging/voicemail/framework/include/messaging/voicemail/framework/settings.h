// The viewer's settings by id: three tables (192 numbers, 42 strings, 19 folders) that name each
// registry value with its key, root and default, and the readers that take an id. Nothing is
// read at construction: every read goes to the registry at the time of the call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace messaging::voicemail {

inline constexpr int kNumberSettingCount = 192;
inline constexpr int kStringSettingCount = 42;
inline constexpr int kFolderSettingCount = 19;
// The longest string or folder value read, in characters.
inline constexpr size_t kSettingMaxChars = 260;

// A row whose id differs from its index carries no setting (ids 40, 66, 67, 97; string and
// folder ids without a value: none; folder 11).
struct NumberSettingRow {
  int32_t id;
  const char16_t* key;
  const char16_t* name;
  int32_t fallback;
  HKEY root;
};
struct StringSettingRow {
  int32_t id;
  const char16_t* key;
  const char16_t* name;
  HKEY root;
};
struct FolderSettingRow {
  int32_t id;
  const char16_t* name;
  const char16_t* path;
  int32_t folder_flag;
};

std::span<const NumberSettingRow> NumberSettingTable();
std::span<const StringSettingRow> StringSettingTable();
std::span<const FolderSettingRow> FolderSettingTable();
// The key that holds folder setting `id` (HKEY_LOCAL_MACHINE).
const char16_t* FolderSettingKey(int id);

// Ids the program reads by name.
enum NumberSettingId : int {
  kEnableCdmaTimeStamp = 105,
  kSlideDuration = 100,
  kMaxDuration = 101,
  kReservedSpace = 137,
  kCdmaTime = 138,
  kVoiceMailTypeRegistered = 167,
  kMenuPolicy = 181,
  kPlayVoiceMailWithSpeaker = 186,
};
enum StringSettingId : int {
  kVoiceMailClassName = 37,
  kVoiceMailTypeName = 39,
};
enum FolderSettingId : int {
  kUaContentsPath = 6,
  kBlackListPath = 8,
  kVideoDecPath = 13,
  kAudioDecPath = 14,
};

// The number: 0 for an id outside the table or without a setting; otherwise the REG_DWORD under
// the row's key (created when missing), or the row's default when it cannot be read as exactly 4
// bytes of REG_DWORD. Id 167 answers whether the voicemail message type is registered.
uint32_t NumberSetting(int id);
// The string (at most 260 characters; a value without terminator is taken whole): empty for an
// id outside the table, a value missing, too long or not a string. Id 39 is the voicemail
// message type's display name.
std::u16string StringSetting(int id);
// The folder path: the value under the folder key (id 17: the mm1 key), its default when empty
// or unreadable; with the folder flag the folder is made and the path ends with "\".
std::u16string FolderSetting(int id);

// Registry helpers (CE key paths; `root` one of the HKEY_ roots).
// Creates the key when missing and writes a REG_DWORD; with `flush` flushes the key. 1 on success.
int WriteDwordValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD value, bool flush);
// The REG_DWORD, or `fallback`; the key is created when missing.
DWORD ReadDwordValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD fallback);
// Raw read into `buffer` (*size: capacity in, bytes out); the key is created when missing. 1 on success.
int ReadRawValue(HKEY root, std::u16string_view key, std::u16string_view name, void* buffer, DWORD* size);
// A string of at most `max_chars` characters; empty when missing or unfit.
std::u16string ReadStringValue(HKEY root, std::u16string_view key, std::u16string_view name, size_t max_chars);
// 1 when the last "\"-separated part of `path` names a subkey (exact case) of the key named by
// the rest; 0 for an empty path, one without "\", or a key that cannot be opened.
int KeyHasSubkey(HKEY root, std::u16string_view path);
// Writes 4096 as "Quillux_IPC_Name" under the product's UI key and flushes it (the composer reads
// it as "this is a forward").
void WriteForwardMarker();

// The default slide duration: setting 100, at least 2000 ms, at most setting 101 when that is at
// most 600000, else 600000.
uint32_t DefaultSlideDuration();

}  // namespace messaging::voicemail
