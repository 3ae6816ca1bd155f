// Sharepadres: the video-share settings library of the dialer's video-share plug-in. It keeps the
// settings and the hand-over records of the feature under HKLM "SoftWare\ZYL\Phone\VSData",
// holds the feature's texts as resources, and sends the dialer's worker window (class
// "PhoneCanvasWorkerCls") its two commands. Exported by name from \Windows\Sharepadres.dll;
// `Sharepad` links it and also loads it by name as its resource module.
//
// Every function runs on the caller's thread and keeps no state between calls; several processes
// use the same values without locking, one value at a time in the order given here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"

namespace share::plugins {

inline constexpr char16_t kVSDataKey[] = u"SoftWare\\ZYL\\Phone\\VSData";
inline constexpr char16_t kDialerWorkerClass[] = u"PhoneCanvasWorkerCls";
inline constexpr char16_t kDialerWorkerTitle[] = u"PhoneCanvasWorker";

// WM_COMMAND ids sent to the dialer's worker window (wParam; lParam 0).
inline constexpr WPARAM IDC_VS_MAKEVSCALL = 5601;
inline constexpr WPARAM IDC_VS_CHECKFILEFORMAT = 5652;

// States of VS_AUTOMAKEVSCALL.
inline constexpr DWORD PPG_VSA_NONE = 0;
inline constexpr DWORD PPG_VSA_STORED = 1;
inline constexpr DWORD PPG_VSA_ARMED = 2;

// VS_TYPE of the hand-over record.
inline constexpr DWORD PPG_VST_LIVE = 1;
inline constexpr DWORD PPG_VST_RECORDEDWITHPATH = 2;

// VS_CHECKFILEPATHFLAG.
inline constexpr DWORD VS_CHECK_NOT_CHECKED = 0;
inline constexpr DWORD VS_CHECK_SUPPORTED = 1;
inline constexpr DWORD VS_CHECK_NOT_FOR_SHARE = 2;
inline constexpr DWORD VS_CHECK_NOT_FOR_RECEIVER = 3;

// String ids of the resource table (the module's STRINGTABLE).
enum StringId : UINT {
  IDS_VS_TITLE = 5700,
  IDS_VS_CONNECTING = 5701,
  IDS_VS_CALL_INVITE = 5702,
  IDS_VS_YES = 5706,
  IDS_VS_NO = 5707,
  IDS_VS_DECLINED = 5711,
  IDS_VS_UNABLE = 5712,
  IDS_VS_STOPPED_SAVE = 5713,
  IDS_VS_PEER_STOPPED_SAVE = 5714,
  IDS_VS_PEER_STOPPED = 5715,
  IDS_VS_NOT_SUPPORTED_PEER = 5716,
  IDS_VS_OUT_OF_COVERAGE = 5721,
  IDS_VS_LOW_BATTERY = 5722,
  IDS_VS_RECORD_STOPPED_SAVE = 5751,
  IDS_VS_STORAGE_FULL_SAVE = 5752,
  IDS_VS_RECVIDEO_SAVE = 5753,
  IDS_VS_RECVIDEO_NOT_SAVED = 5754,
  IDS_VS_RECORD_WRITE_FAILED = 5755,
  IDS_VS_STORAGE_FULL = 5756,
  IDS_VS_SELECT_VIDEO = 5761,
  IDS_VS_FORMAT_NOT_FOR_SHARE = 5762,
  IDS_VS_FORMAT_NOT_FOR_RECEIVER = 5763,
};

// The four settings, in this order.
struct VSOptSetting {
  DWORD VS_AutoRecord;
  DWORD VS_ServiceONOFF;
  DWORD VS_VideoCodecFormat;  // 0 MPEG-4, 1 H.263
  DWORD VS_RecordStorage;     // 0 main memory, 1 storage card
};
static_assert(sizeof(VSOptSetting) == 16);

// The hand-over record of an automatic share call (1544 bytes).
struct VSAutoCallData {
  char16_t szContactName[256];
  char16_t szPhoneNumber[256];
  DWORD VS_TYPE;
  DWORD VS_SOURCE;
  char16_t szFilePath[256];
};
static_assert(sizeof(VSAutoCallData) == 1544 && offsetof(VSAutoCallData, VS_TYPE) == 1024 &&
              offsetof(VSAutoCallData, szFilePath) == 1032);

// A recorded file (3124 bytes); the name and folder are split at the path's last backslash.
struct RecData {
  DWORD bFilled;
  char16_t szFilePath[520];
  char16_t szFileName[520];
  char16_t szFolderPath[520];
};
static_assert(sizeof(RecData) == 3124 && offsetof(RecData, szFileName) == 1044 &&
              offsetof(RecData, szFolderPath) == 2084);

// The dialer's worker window: the first top-level window of class "PhoneCanvasWorkerCls".
HWND FindDialerWorker();

// Reads a REG_SZ of the VSData key the way the library does: into a 520-byte buffer with a limit
// of 259 bytes, so a missing value, one of another type or one of more than 128 characters reads
// as empty. `out` holds `out_chars` characters (terminator included). False when the key cannot
// be opened (then `out` is left as it was).
bool ReadVSDataString(const char16_t* value, char16_t* out, size_t out_chars);

}  // namespace share::plugins

extern "C" {
void GetVSOptSetting(share::plugins::VSOptSetting* setting);
void SetVSOptSetting(const share::plugins::VSOptSetting* setting);
void VSRegister(DWORD caller_value);
BOOL IsVSRegistered(DWORD window_ms, DWORD* caller_value);
BOOL IsVSRegisteredEx(DWORD window_ms, DWORD* caller_value);
void DeleteVSKeyValue();
DWORD fnSetAutoMakeVSCall(DWORD state);
BOOL fnIsAutoMakeVSCall();
DWORD fnCheckAutoVSMsg();
void fnInitVSData(share::plugins::VSAutoCallData* data);
void fnSetVSAutoVSCallData(share::plugins::VSAutoCallData data);
void fnInitAndSetVSAutoLiveVSCallData(DWORD type, DWORD source);
void fnInitAndSetVSAutoRecordedVSCallData(DWORD type, DWORD source, LPCWSTR file_path);
void fnHandleSetVSAutoRecordedVSCallData(share::plugins::VSAutoCallData data);
void fnGetVSAutoVSCallData(share::plugins::VSAutoCallData* data);
void fnInitAndGetVSAutoVSCallData(share::plugins::VSAutoCallData* data);
void fnSetCheckFilePath(LPCWSTR file_path);
BOOL fnGetCheckFilePath(LPWSTR buffer);
void fnSetCheckVSFileFlag(DWORD flag);
BOOL fnGetCheckVSFileFlag(DWORD* flag);
BOOL fnHandleChechFileFormatAndErrMsg(LPCWSTR file_path, HWND owner);
void fnGetRecSaveFileInfo(share::plugins::RecData* data);
BOOL fnGetRecordedRuzorEzidiFilePath(LPWSTR buffer, HWND owner);
LRESULT fnSendMakeVSCallWithPhoneNumber(DWORD, DWORD, DWORD);
// The settings sheet, modal on the caller's thread; the settings are written when it closes with
// OK. Always 1.
INT_PTR CreateVSOpt(HWND parent);
}
