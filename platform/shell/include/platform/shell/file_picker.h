// The shell's extended file-open picker (GetOpenFileNameEx). The host has no picker window: the
// request is answered by the process's responder (SetFilePickerResponder), which gets the request
// as the caller filled it and returns the chosen path, or nothing for a cancelled picker. Without
// a responder the picker counts as cancelled. Every request is recorded (FilePickerRequests).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/window.h"

#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

// The caller's record; `lpstrFilter` is pairs of zero-terminated texts ended by an empty one.
struct OPENFILENAMEEX {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
  DWORD dwSortOrder;
  DWORD ExFlags;
};

// TRUE with the chosen path in lpstrFile (terminated); FALSE when cancelled, for a null record,
// a record without a file buffer, or a path that does not fit in nMaxFile characters (the buffer
// is then left as it was).
BOOL GetOpenFileNameEx(OPENFILENAMEEX* request);

namespace platform::shell {

// What a request asked for, as the responder and FilePickerRequests see it.
struct FilePickerRequest {
  HWND owner = nullptr;
  std::vector<std::u16string> filter;  // description, pattern, description, pattern, ...
  std::u16string initial_dir;
  std::u16string title;
  DWORD flags = 0;
  DWORD ex_flags = 0;
  DWORD max_file = 0;
};

using FilePickerResponder = std::function<std::optional<std::u16string>(const FilePickerRequest&)>;
void SetFilePickerResponder(FilePickerResponder responder);
std::vector<FilePickerRequest> FilePickerRequests();
void ClearFilePickerRequests();

}  // namespace platform::shell
