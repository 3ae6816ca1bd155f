// The settings, hand-over records and dialer commands of the video-share settings library.

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/file_picker.h"
#include "platform/ui/resources/resources.h"
#include "share/plugins/common.h"
#include "share/plugins/sharepadres.h"
#include "share/plugins/sharepadres/src/instance.h"
#include "share/plugins/sharepadres/src/vsdata.h"

namespace share::plugins {
namespace {

// Keeps the feature's shared state as registry values and sends commands to the dialer's worker
// window. The functions that use the VSData key open it anew for each access through VSDataKey and
// hold nothing in memory, so processes see each other's changes. A key that cannot be opened leads
// to a fallback value or to no action, mostly without a report to the caller. For a file check the
// order matters: path and cleared flag are stored first, the dialer is called, and its answer is
// read back from the flag.
void Log(std::string_view text) { DebugLine("PHONEAPP: ", text); }

// The fallback covers both a key that cannot be opened and a value that cannot be read.
DWORD ReadDwordOr(const char16_t* name, DWORD fallback) {
  VSDataKey key(false);
  if (!key) return fallback;
  return key.Dword(name).value_or(fallback);
}

void WriteDword(const char16_t* name, DWORD data) {
  VSDataKey key(true);
  if (key) key.SetDword(name, data);
}

// Returning FALSE ends the enumeration, so the first matching window is the one kept.
BOOL FindWorker(HWND window, LPARAM found) {
  char16_t name[64] = {};
  if (GetClassName(window, name, 64) > 0 && FieldText(name) == kDialerWorkerClass) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// SendMessage waits until the worker has handled the command, which
// fnHandleChechFileFormatAndErrMsg relies on. A result of 0 can also mean that no worker was
// found.
LRESULT SendToDialer(WPARAM command) {
  const HWND worker = FindDialerWorker();
  if (worker == nullptr) {
    Log("dialer worker window not found");
    return 0;
  }
  return SendMessage(worker, WM_COMMAND, command, 0);
}

// Calendar times of the stamp and of now; true when registered within `window_ms`.
bool WithinWindow(const FILETIME& stamp, DWORD window_ms) {
  SYSTEMTIME now{}, then{};
  GetSystemTime(&now);
  if (!FileTimeToSystemTime(&stamp, &then)) return false;
  // The days are subtracted as plain numbers below, which works only within one month. A cleared
  // stamp of zero is a date in 1601 and also ends here.
  if (now.wYear != then.wYear || now.wMonth != then.wMonth) return false;
  const int64_t seconds = ((((int64_t{now.wDay} - then.wDay) * 24 + now.wHour - then.wHour) * 60 + now.wMinute -
                            then.wMinute) * 60 + now.wSecond - then.wSecond);
  // From 10:00:59.900 to 10:01:00.100 this is 1 * 1000 + 100 - 900 = 200 ms. A stamp later than
  // now gives a negative number that wraps to a huge one, -1000 to 4294966296, and so exceeds
  // ordinary windows.
  const auto difference = static_cast<DWORD>(seconds * 1000 + now.wMilliseconds - then.wMilliseconds);
  return difference <= window_ms;
}

// Reads the registration, judges its age and then writes the values back. CallNow is cleared in
// either mode, so the caller's value is handed out once; keep_stamp decides whether the time
// survives for another check.
BOOL RegistrationCheck(DWORD window_ms, DWORD* caller_value, bool keep_stamp) {
  if (caller_value != nullptr) *caller_value = 0;
  DWORD low = 0, high = 0, call_now = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    VSDataKey key(false);
    if (!key) continue;
    low = key.Dword(u"VSTimeStampL").value_or(0);
    high = key.Dword(u"VSTimeStampH").value_or(0);
    call_now = key.Dword(u"CallNow").value_or(0);
    break;
  }
  const FILETIME stamp{low, high};
  const bool registered = WithinWindow(stamp, window_ms);
  if (registered && caller_value != nullptr) *caller_value = call_now;
  VSDataKey key(true);
  if (key) {
    key.SetDword(u"VSTimeStampH", keep_stamp ? high : 0);
    key.SetDword(u"VSTimeStampL", keep_stamp ? low : 0);
    key.SetDword(u"CallNow", 0);
  }
  return registered ? TRUE : FALSE;
}

}  // namespace

// Null when no window matches, since found is set only by the callback.
HWND FindDialerWorker() {
  HWND found = nullptr;
  EnumWindows(&FindWorker, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool ReadVSDataString(const char16_t* value, char16_t* out, size_t out_chars) {
  VSDataKey key(false);
  if (!key) return false;
  CopyField(out, out_chars, key.String(value));
  return true;
}

}  // namespace share::plugins

using namespace share::plugins;

extern "C" {

// Missing values default to recording on, service on, H.263 and main memory. Any nonzero value
// reads as 1, so a stored 5 becomes 1. If the key cannot be opened the structure stays as the
// caller left it.
void GetVSOptSetting(VSOptSetting* setting) {
  if (setting == nullptr) return;
  VSDataKey key(true);
  if (!key) return;
  setting->VS_AutoRecord = key.Dword(u"VS_AutoRecord").value_or(1) != 0 ? 1 : 0;
  setting->VS_ServiceONOFF = key.Dword(u"VS_ServiceONOFF").value_or(1) != 0 ? 1 : 0;
  setting->VS_VideoCodecFormat = key.Dword(u"VS_VideoCodecFormat").value_or(1) != 0 ? 1 : 0;
  setting->VS_RecordStorage = key.Dword(u"VS_RecordStorage").value_or(0) != 0 ? 1 : 0;
}

// Writes the values as given; they are reduced to 0 or 1 only when GetVSOptSetting reads them.
void SetVSOptSetting(const VSOptSetting* setting) {
  if (setting == nullptr) return;
  VSDataKey key(true);
  if (!key) return;
  key.SetDword(u"VS_AutoRecord", setting->VS_AutoRecord);
  key.SetDword(u"VS_ServiceONOFF", setting->VS_ServiceONOFF);
  key.SetDword(u"VS_RecordStorage", setting->VS_RecordStorage);
  key.SetDword(u"VS_VideoCodecFormat", setting->VS_VideoCodecFormat);
}

// Stamps the registration in UTC, the clock WithinWindow compares with, and splits the 64-bit time
// into two DWORD values.
void VSRegister(DWORD caller_value) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME stamp{};
  SystemTimeToFileTime(&now, &stamp);
  VSDataKey key(true);
  if (!key) return;
  key.SetDword(u"VSTimeStampH", stamp.dwHighDateTime);
  key.SetDword(u"VSTimeStampL", stamp.dwLowDateTime);
  key.SetDword(u"CallNow", caller_value);
}

// Uses up the registration: the stamp is zeroed even if it was too old, so a second call without a
// new VSRegister returns FALSE.
BOOL IsVSRegistered(DWORD window_ms, DWORD* caller_value) {
  return RegistrationCheck(window_ms, caller_value, false);
}

// Keeps the stamp, so it can succeed repeatedly within the window, but a second call reports a
// caller value of 0.
BOOL IsVSRegisteredEx(DWORD window_ms, DWORD* caller_value) {
  return RegistrationCheck(window_ms, caller_value, true);
}

void DeleteVSKeyValue() {
  VSDataKey key(false);
  if (!key) return;
  key.Delete(u"VSTimeStampH");
  key.Delete(u"VSTimeStampL");
  key.Delete(u"CallNow");
}

DWORD fnSetAutoMakeVSCall(DWORD state) {
  if (SetAutoState(state, true)) return 1;
  Log("automatic share state refused");
  return 0;
}

BOOL fnIsAutoMakeVSCall() { return ReadDwordOr(u"VS_AUTOMAKEVSCALL", PPG_VSA_NONE) == PPG_VSA_ARMED ? TRUE : FALSE; }

// An armed state is not returned as 2: it sets VS_AutoVSMsg and gives 0, the same result as no
// state at all. A stored state gives 1.
DWORD fnCheckAutoVSMsg() {
  const DWORD state = ReadDwordOr(u"VS_AUTOMAKEVSCALL", PPG_VSA_NONE);
  if (state != PPG_VSA_ARMED) return state;
  WriteDword(u"VS_AutoVSMsg", 1);
  return 0;
}

// Clears only the first character of each text, enough for it to read as empty; the rest of the
// buffers keeps its old contents.
void fnInitVSData(VSAutoCallData* data) {
  if (data == nullptr) return;
  data->szContactName[0] = data->szPhoneNumber[0] = data->szFilePath[0] = u'\0';
  data->VS_TYPE = data->VS_SOURCE = 0;
}

void fnSetVSAutoVSCallData(VSAutoCallData data) { WriteAutoCallData(data); }

void fnInitAndSetVSAutoLiveVSCallData(DWORD type, DWORD source) {
  fnInitAndSetVSAutoRecordedVSCallData(type, source, nullptr);
}

// A null path leaves szFilePath empty, which is how the live variant uses this function. The state
// is set to STORED before the record is written, and the record is written whatever that call
// returns.
void fnInitAndSetVSAutoRecordedVSCallData(DWORD type, DWORD source, LPCWSTR file_path) {
  VSAutoCallData data{};
  fnInitVSData(&data);
  data.VS_TYPE = type;
  data.VS_SOURCE = source;
  if (file_path != nullptr) CopyField(data.szFilePath, platform::WideView(file_path));
  fnSetAutoMakeVSCall(PPG_VSA_STORED);
  fnSetVSAutoVSCallData(data);
}

void fnHandleSetVSAutoRecordedVSCallData(VSAutoCallData data) {
  fnSetAutoMakeVSCall(PPG_VSA_STORED);
  fnSetVSAutoVSCallData(data);
}

void fnGetVSAutoVSCallData(VSAutoCallData* data) { ReadAutoCallData(data); }

// Clearing first means that fields the read does not fill are empty and not left over from earlier
// use.
void fnInitAndGetVSAutoVSCallData(VSAutoCallData* data) {
  fnInitVSData(data);
  fnGetVSAutoVSCallData(data);
}

void fnSetCheckFilePath(LPCWSTR file_path) {
  VSDataKey key(true);
  if (!key) return;
  // The flag is reset before the new path is stored, so an earlier file's verdict cannot be taken
  // for this one.
  key.SetDword(u"VS_CHECKFILEPATHFLAG", VS_CHECK_NOT_CHECKED);
  key.SetString(u"VS_CHECKFILEPATH", file_path != nullptr ? platform::WideView(file_path) : std::u16string_view());
}

// The buffer must hold 260 characters. An empty path also returns FALSE.
BOOL fnGetCheckFilePath(LPWSTR buffer) {
  if (buffer == nullptr || !ReadVSDataString(u"VS_CHECKFILEPATH", buffer, 260)) return FALSE;
  return buffer[0] != u'\0' ? TRUE : FALSE;
}

void fnSetCheckVSFileFlag(DWORD flag) { WriteDword(u"VS_CHECKFILEPATHFLAG", flag); }

// The flag receives the exact state, while TRUE is returned only for a supported file.
BOOL fnGetCheckVSFileFlag(DWORD* flag) {
  const DWORD value = ReadDwordOr(u"VS_CHECKFILEPATHFLAG", VS_CHECK_NOT_CHECKED);
  if (flag != nullptr) *flag = value;
  return value == VS_CHECK_SUPPORTED ? TRUE : FALSE;
}

BOOL fnHandleChechFileFormatAndErrMsg(LPCWSTR file_path, HWND owner) {
  fnSetCheckFilePath(file_path);
  SendToDialer(IDC_VS_CHECKFILEFORMAT);
  DWORD flag = VS_CHECK_NOT_CHECKED;
  // If no dialer answered, this still reads the NOT_CHECKED value stored by fnSetCheckFilePath.
  fnGetCheckVSFileFlag(&flag);
  if (flag != VS_CHECK_NOT_FOR_SHARE && flag != VS_CHECK_NOT_FOR_RECEIVER) {
    // Not checked (no dialer or no engine) counts as shareable here: the plug-in checks the clip
    // through the engine again before it starts a share with it.
    return TRUE;
  }
  const std::u16string caption = LoadText(IDS_VS_TITLE);
  const std::u16string text =
      LoadText(flag == VS_CHECK_NOT_FOR_SHARE ? IDS_VS_FORMAT_NOT_FOR_SHARE : IDS_VS_FORMAT_NOT_FOR_RECEIVER);
  MessageBox(owner, text.c_str(), caption.c_str(), MB_OK);
  return FALSE;
}

// The three texts are separate values and are not derived from one another here; bFilled is left
// as the caller set it.
void fnGetRecSaveFileInfo(RecData* data) {
  if (data == nullptr) return;
  ReadVSDataString(u"VS_RecFilePath", data->szFilePath, 520);
  ReadVSDataString(u"VS_RecFolderPath", data->szFolderPath, 520);
  ReadVSDataString(u"VS_RecFileName", data->szFileName, 520);
}

BOOL fnGetRecordedRuzorEzidiFilePath(LPWSTR buffer, HWND owner) {
  if (buffer == nullptr) return FALSE;
  // A label and its pattern, each ending in a null; the literal's own terminator adds the second
  // null that closes the list.
  static constexpr char16_t kFilter[] = u"All Supported Files\0*.3gp;*.mp4\0";
  const std::u16string title = LoadText(IDS_VS_SELECT_VIDEO);
  char16_t file[260] = {};
  OPENFILENAMEEX request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner;
  request.lpstrFilter = kFilter;
  request.lpstrFile = file;
  request.nMaxFile = 260;
  request.lpstrInitialDir = u"\\My Documents\\My Zovadu";
  request.lpstrTitle = title.c_str();
  request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  request.ExFlags = 2;
  // On cancel or failure the caller's buffer stays untouched; on success it must have room for 260
  // characters.
  if (!GetOpenFileNameEx(&request)) return FALSE;
  CopyField(buffer, 260, FieldText(file));
  return TRUE;
}

// The three arguments are ignored; the dialer receives only the command id.
LRESULT fnSendMakeVSCallWithPhoneNumber(DWORD, DWORD, DWORD) { return SendToDialer(IDC_VS_MAKEVSCALL); }

}  // extern "C"
