// What the one-shot setup programs share: starting a program without waiting for it, removing a
// StartUp shortcut, reading their registry settings with defaults, the StartUp folder and the
// platform type, and the time-stamped debug line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace shell::setup {

// Starts `program` (a CE path) with `command_line`; its process and thread handles are closed at
// once. True when it started.
using Starter = std::function<bool(const std::u16string& program, const std::u16string& command_line)>;
bool StartProgram(const std::u16string& program, const std::u16string& command_line);

// The StartUp folder's CE path (made when missing); "\Windows\StartUp" when the shell cannot say.
std::u16string StartUpFolder();

// Clears the attributes of `folder\name` (makes it writable) and deletes it: true when deleted.
bool DeleteFileIn(const std::u16string& folder, std::u16string_view name);
bool FileExists(const std::u16string& path);
bool FolderExists(const std::u16string& path);

// A DWORD or string value of HKEY_LOCAL_MACHINE `key`; nullopt when the key or value is missing
// or of another type. Strings are read into at most `max_bytes` and cut at their first NUL.
std::optional<DWORD> ReadDword(const std::u16string& key, const char16_t* value);
std::optional<std::u16string> ReadString(const std::u16string& key, const char16_t* value, size_t max_bytes = 520);
bool WriteDword(const std::u16string& key, const char16_t* value, DWORD data);
bool WriteString(const std::u16string& key, const char16_t* value, const std::u16string& data);

// The platform type text of the system parameters ("PocketPC" by default, "Smartphone").
std::u16string PlatformType();

// "hh:mm:ss " (local time) and the text as one line of the debug output.
void DebugLine(std::string_view text);

}  // namespace shell::setup
