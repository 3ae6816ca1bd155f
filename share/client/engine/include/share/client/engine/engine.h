// The video-share engine as the dialer's video-share plug-in sees it: `CreateVSEngine` and
// `ReleaseVSEngine` (exported by name from \Windows\Sharebridge.dll), the interface with its 22
// operations in slot order, and the notification block that every posted notification carries.
//
// Results of the operations: 0 done (asynchronous outcomes come as notifications), 2 failed,
// 3 a required pointer is null, 4 the engine has no bridge. Notifications are posted to the
// window and message given to `CreateVSEngine` (the plug-in uses 1434) with the code in wParam
// and a heap `VSENotifyBlock` in lParam, which the receiver frees with delete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"

namespace share::engine {

inline constexpr uint32_t VSE_OK = 0;
inline constexpr uint32_t VSE_FAILED = 2;
inline constexpr uint32_t VSE_BAD_PARAMETER = 3;
inline constexpr uint32_t VSE_NO_BRIDGE = 4;

inline constexpr UINT WM_VSE_NOTIFY = 1434;

// Notification codes (wParam).
inline constexpr uint32_t VSE_N_MT_INVITE = 0;
inline constexpr uint32_t VSE_N_MO_CONNECTING = 1;
inline constexpr uint32_t VSE_N_MT_CONNECTING = 2;
inline constexpr uint32_t VSE_N_ABORT = 3;
inline constexpr uint32_t VSE_N_CONNECTED = 4;
inline constexpr uint32_t VSE_N_DISCONNECTED = 5;
inline constexpr uint32_t VSE_N_MO_START = 6;
inline constexpr uint32_t VSE_N_ERROR = 7;
inline constexpr uint32_t VSE_N_CAPABILITY_STATUS_CHANGE = 8;
inline constexpr uint32_t VSE_N_STOP_RECORD = 9;
inline constexpr uint32_t VSE_N_START_RECORD = 10;
inline constexpr uint32_t VSE_N_STATUS_CHANGE = 11;

// Engine state and stage.
inline constexpr uint32_t VS_STATE_UNAVAILABLE = 0;
inline constexpr uint32_t VS_STATE_AVAILABLE = 1;
inline constexpr uint32_t VS_STATE_CONNECTED = 2;
inline constexpr uint32_t VS_STAGE_NONE = 0;
inline constexpr uint32_t VS_STAGE_OUTGOING = 1;
inline constexpr uint32_t VS_STAGE_INCOMING = 2;

// Voice-call states.
inline constexpr uint32_t CALL_STATE_OUT_CALL = 0;
inline constexpr uint32_t CALL_STATE_IN_CALL = 1;
inline constexpr uint32_t CALL_STATE_ONGOING = 2;
inline constexpr uint32_t CALL_STATE_ONHOLD = 3;
inline constexpr uint32_t CALL_STATE_MULTIPARTY = 4;
inline constexpr uint32_t CALL_STATE_INCOMING = 5;
inline constexpr uint32_t CALL_STATE_IDLE = 6;

struct DisplayData {
  int32_t nTop;
  int32_t nLeft;
  int32_t nWidth;
  int32_t nHeight;
};
static_assert(sizeof(DisplayData) == 16);

struct VSStartInfo {
  char16_t PhoneNumber[260];
  char16_t FilePath[520];
};
static_assert(offsetof(VSStartInfo, FilePath) == 520 && sizeof(VSStartInfo) == 1560);

// 1048 bytes; the members of `PARAM` by notification code.
struct VSENotifyBlock {
  uint32_t callID;
  union {
    struct { char16_t RemoteNumber[522]; } vsInvite;
    struct { uint32_t reason; } vsAbort;
    struct { uint32_t respStatus; char16_t FilePath[520]; } stopVSInd;
    struct { uint32_t reserved; uint32_t errorNum; } vsError;
    struct { uint32_t status; } vsCapability;
    struct { uint32_t result; char16_t FilePath[520]; } vsrecordInfo;
    struct { uint32_t state; uint32_t stage; } vsStatus;
    uint8_t bytes[1044];
  } PARAM;
};
static_assert(sizeof(VSENotifyBlock) == 1048);
static_assert(offsetof(VSENotifyBlock, PARAM.stopVSInd.FilePath) == 8);
static_assert(offsetof(VSENotifyBlock, PARAM.vsError.errorNum) == 8);

class VSCEngine {
 public:
  virtual uint32_t StartZovadUharing(uint32_t VSType, const VSStartInfo* info, HWND hWnd,
                                     const DisplayData* area, BOOL bAutoRecord) = 0;
  virtual uint32_t CancelZovadUharing() = 0;
  virtual uint32_t StopZovadUharing() = 0;
  virtual uint32_t AcceptVSInvite(HWND hWnd, const DisplayData* area) = 0;
  virtual uint32_t RejectVSInvite() = 0;
  virtual uint32_t StartRecordVideo() = 0;
  virtual uint32_t StopRecordVideo() = 0;
  virtual uint32_t DeleteRecordVideo(const char16_t* szFilePath) = 0;
  virtual uint32_t SetCameraSource() = 0;
  virtual uint32_t SetDisplayArea(const DisplayData* area) = 0;
  virtual uint32_t ActiveDisplay() = 0;
  virtual uint32_t InActiveDisplay() = 0;
  virtual uint32_t SetScreenOrientation(int32_t orientation) = 0;
  virtual uint32_t SetCameraBrightness(int32_t level) = 0;
  virtual uint32_t GetCameraBrightness(uint32_t* level) = 0;
  virtual uint32_t SetCameraZoom(int32_t level) = 0;
  virtual uint32_t GetCameraZoom(uint32_t* level) = 0;
  virtual uint32_t CheckVideoFileFormat(const char16_t* szFilePath, uint32_t* pnErrCode) = 0;
  virtual uint32_t SyncPhoneStatusToEngine(uint32_t kind, const uint32_t* status) = 0;
  virtual uint32_t GetEngineStatus(uint32_t* state, uint32_t* stage, uint32_t* serviceReady) = 0;
  virtual uint32_t GetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) = 0;
  virtual uint32_t SelfEndCall() = 0;
  virtual ~VSCEngine() = default;
};

using CreateVSEngineFn = uint32_t (*)(HWND notify_window, UINT notify_message, VSCEngine** engine);
using ReleaseVSEngineFn = uint32_t (*)(VSCEngine** engine);

}  // namespace share::engine

extern "C" {
uint32_t CreateVSEngine(HWND notify_window, UINT notify_message, share::engine::VSCEngine** engine);
uint32_t ReleaseVSEngine(share::engine::VSCEngine** engine);
}
