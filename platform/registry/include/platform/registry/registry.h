// The registry: keys and typed values of the phone platform, one store per device.
//
// Store. Every process of a device opens the same SQLite database, <device>/registry.db, in WAL
// mode. Each call is one transaction, so a process killed in the middle of a write leaves the
// store as it was before that call or after it, never in between. Writers that find the
// database locked by another process wait for it (busy time-out, real time).
//
// Keys. Three roots: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE. A key path is
// components separated by backslashes; leading, trailing and doubled backslashes are ignored
// (callers write both `\Software\OEM` and `Software\OEM\`). Names compare case-insensitively and
// keep the case they were created with. A component has at most 255 characters, a value name
// at most 16383. Subkeys and values enumerate in the order they were created.
//
// Errors. Every function returns an ERROR_* code and sets the thread's last error to it. A call
// that fails changes nothing. ERROR_INVALID_HANDLE: a key handle that is not open in this
// process; ERROR_KEY_DELETED: its key has been deleted since; ERROR_INVALID_PARAMETER: a null
// pointer where one is required, a name too long, a REG_DWORD of other than 4 bytes, a
// REG_QWORD of other than 8.
//
// Handles. An HKEY belongs to the process that opened it, like a kernel handle. The three roots
// need no open and are never closed.
//
// Change notification, both working across the device's processes:
//  - CeFindFirstRegChange gives a kernel event handle (WaitForSingleObject accepts it) that is
//    set after a write to the key (or its subtree) commits; CeFindNextRegChange re-arms it.
//  - RegistryNotifyCallback calls a function, on this process's registry notification thread,
//    with the new data of one value each time that value changes (set to other data or type,
//    created, or deleted: then with no data).
//
// Threading: every function may be called from any thread, including from a notification
// callback (which must not block for long: it holds up the callbacks after it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// Access rights: accepted and not enforced (the platform does not enforce them either).
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define REG_NOTIFY_CHANGE_NAME 0x1u        // a subkey created or deleted
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x2u  // never raised: keys have no attributes here
#define REG_NOTIFY_CHANGE_LAST_SET 0x4u    // a value set or deleted
#define REG_NOTIFY_CHANGE_SECURITY 0x8u    // never raised

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_CANTOPEN
#define ERROR_CANTOPEN 1011L
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

// The platform's limits, in characters without the terminator.
inline constexpr DWORD kRegMaxKeyNameChars = 255;
inline constexpr DWORD kRegMaxValueNameChars = 16383;

// ---- keys -----------------------------------------------------------------------------------
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist. An empty or null subkey
// opens `key` itself again.
LONG RegOpenKeyEx(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and any missing parents. `disposition` (may be null) gets
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. `class_name` and `security` are ignored.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR class_name, DWORD options,
                    REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                    LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// Deletes the subkey with all its subkeys and values. A root cannot be deleted
// (ERROR_ACCESS_DENIED for an empty subkey).
LONG RegDeleteKey(HKEY key, LPCWSTR subkey);
// `name_chars` holds the buffer size in characters (with room for the NUL) and gets the length
// without it. ERROR_MORE_DATA when the name does not fit (nothing written), ERROR_NO_MORE_ITEMS
// past the last subkey. `class_name`, `class_chars` and `last_write` may be null.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved,
                  LPWSTR class_name, LPDWORD class_chars, LPFILETIME last_write);
// Any out-pointer may be null. Lengths are in characters without the NUL; max_value_bytes in
// bytes. Keys have no class: class_chars gets 0.
LONG RegQueryInfoKey(HKEY key, LPWSTR class_name, LPDWORD class_chars, LPDWORD reserved,
                     LPDWORD subkeys, LPDWORD max_subkey_chars, LPDWORD max_class_chars,
                     LPDWORD values, LPDWORD max_value_name_chars, LPDWORD max_value_bytes,
                     LPDWORD security_descriptor_bytes, LPFILETIME last_write);
// Makes every committed write of the device durable on disk.
LONG RegFlushKey(HKEY key);

// ---- values ---------------------------------------------------------------------------------
// A null or empty name is the key's default value. `type` and `data_bytes` may be null. With
// `data` null, `data_bytes` gets the size. With a buffer shorter than the value: ERROR_MORE_DATA,
// `data_bytes` gets the size and the buffer is left alone. Strings come back as stored: a
// writer that left out the terminator gets none back.
LONG RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD data_bytes);
// Creates or replaces the value (keeping the case of the name it was created with).
LONG RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD data_bytes);
LONG RegDeleteValue(HKEY key, LPCWSTR name);
// As RegEnumKeyEx for the name; then as RegQueryValueEx for type and data.
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD data_bytes);

// ---- change notification --------------------------------------------------------------------
// Returns a kernel event that is set after a change of kind `filter` (REG_NOTIFY_CHANGE_*) to the
// key (and, with watch_subtree, to any key below it) commits in any process of the device. The
// event stays set until CeFindNextRegChange. INVALID_HANDLE_VALUE on failure (last error).
// The watch follows the key's path: it outlives a delete and re-create of the key.
HANDLE CeFindFirstRegChange(HKEY key, BOOL watch_subtree, DWORD filter);
// Re-arms the watch: the event is reset and set again by the next change.
BOOL CeFindNextRegChange(HANDLE notification);
// Ends the watch and closes the handle.
BOOL CeFindCloseRegChange(HANDLE notification);

struct HREGNOTIFY__;
using HREGNOTIFY = HREGNOTIFY__*;
// Runs on the process's registry notification thread. `data` is the value's new data (null, size
// 0, after a delete), valid during the call only.
using REGISTRYNOTIFYCALLBACK = void (*)(HREGNOTIFY notify, DWORD user_data, const PBYTE data,
                                        const UINT data_bytes);
// Conditions are not supported: pass null (E_NOTIMPL otherwise); every change is delivered.
struct NOTIFICATIONCONDITION;

// Watches value `value_name` of key `subkey` under `key` (a root or an open key). The key need
// not exist yet. Returns S_OK and the watch in `notify`; E_INVALIDARG for a bad handle, null
// callback or out-pointer, or a name too long.
HRESULT RegistryNotifyCallback(HKEY key, LPCWSTR subkey, LPCWSTR value_name,
                               REGISTRYNOTIFYCALLBACK callback, DWORD user_data,
                               const NOTIFICATIONCONDITION* condition, HREGNOTIFY* notify);
// Ends the watch. Once it returns, the callback is not running and will not run again for it
// (unless it is called from that very callback, which then finishes first).
HRESULT RegistryCloseNotification(HREGNOTIFY notify);

// ---- host conveniences ----------------------------------------------------------------------
namespace platform::reg {

// RegistryNotifyCallback with any callable (the data as there). RegistryCloseNotification ends it.
using ValueCallback = std::function<void(HREGNOTIFY notify, const BYTE* data, UINT data_bytes)>;
HRESULT NotifyValue(HKEY key, LPCWSTR subkey, LPCWSTR value_name, ValueCallback deliver,
                    HREGNOTIFY* notify);

// Reads a REG_DWORD of exactly 4 bytes from `subkey` under `root`; `fallback` when the key or
// value is missing or the value has another type or size.
DWORD ReadDword(HKEY root, std::u16string_view subkey, std::u16string_view value, DWORD fallback);
// Reads a REG_SZ or REG_EXPAND_SZ up to its first NUL (a value stored without a terminator is
// read whole); `fallback` when missing, of another type, or longer than max_chars characters.
std::u16string ReadString(HKEY root, std::u16string_view subkey, std::u16string_view value,
                          std::u16string_view fallback, size_t max_chars = SIZE_MAX);
// Creates the key when missing and sets the value.
LONG WriteDword(HKEY root, std::u16string_view subkey, std::u16string_view value, DWORD data);
LONG WriteString(HKEY root, std::u16string_view subkey, std::u16string_view value,
                 std::u16string_view data, DWORD type = REG_SZ);

// Where an import failed: the 1-based line and what was wrong with it.
struct ImportError {
  size_t line = 0;
  std::string message;
};
// Applies .reg text (REGEDIT4, or "Windows Registry Editor Version 5.00") in one transaction: on
// any error nothing is applied and `error` (may be null) says where. ERROR_SUCCESS,
// ERROR_INVALID_DATA for text that does not parse, or a store error.
LONG ImportText(std::string_view text, ImportError* error = nullptr);
LONG ImportFile(const std::filesystem::path& path, ImportError* error = nullptr);
// Writes the key `subkey` under `root` with its whole subtree as version 5 .reg text that
// ImportText reads back to the same keys, names, types and bytes: strings that are one
// terminated UTF-16 text as "text", 4-byte DWORDs as dword:, everything else as hex(N):.
LONG ExportText(HKEY root, std::u16string_view subkey, std::string* text);

// Closes this process's store: ends its notification thread and watches and closes its key
// handles. The next registry call opens the current device's store again. Tests call it before
// their device goes away; a process need not call it before it exits.
void CloseStore();

}  // namespace platform::reg
