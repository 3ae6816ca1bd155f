// The device's window directory: a folder "windows" in the device folder where each process keeps
// one file listing its windows and its threads with message queues, beside the table of registered
// message names, the foreground window and the message-box log. Files of processes that have died
// are ignored and removed by whoever comes across them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window/src/core.h"

namespace platform::window_internal::directory {

// Order of creation across the processes of the device, for newest-first enumeration.
std::uint64_t CreationStamp();

// Rewrites this process's file from the current windows and queues.
void Publish();

// Windows of the other live processes of the device.
std::vector<WindowInfo> RemoteWindows();
std::optional<WindowInfo> RemoteWindow(HWND hwnd);
// Process of the thread, when a live process of the device lists a queue for it.
std::optional<DWORD> ProcessOfThread(DWORD threadId);

// 0 when the name table is full or cannot be written.
UINT RegisterMessage(std::u16string_view name);

HWND Foreground();
void SetForeground(HWND hwnd);

void LogMessageBox(const MessageBoxRecord& record);
std::string MessageBoxLogPath();
std::string MessageBoxScriptPath();
// The answer the device's script gives a box with this caption; 0 when no rule matches.
int ScriptedAnswer(std::u16string_view caption);

// Encoding of the directory's lines, kept apart for tests: UTF-16 text as hex digits ("-" when
// empty), and one window per line.
std::string EncodeText(std::u16string_view text);
std::optional<std::u16string> DecodeText(std::string_view hex);
std::string EncodeWindow(const WindowInfo& info);
std::optional<WindowInfo> DecodeWindow(std::string_view line, DWORD processId);

}  // namespace platform::window_internal::directory
