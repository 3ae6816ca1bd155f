// Sharepad: the dialer's video-share plug-in. It holds the one video-share engine of
// `Sharebridge`, keeps the state of the one share that can exist and tells the dialer what to
// show by host notifications: a synchronous SendMessage of the dialer's message (given at
// PPG_VS_Begin) to the dialer's window, with the code as wParam and a value or a pointer to one of
// the records below as lParam; the dialer fills or answers the record before the call returns.
//
// Threading: every export is called on the dialer's thread, which also owns the plug-in's worker
// window (class "PPG_VSWorkerCls"): engine notifications (1434), timers and registry watches run
// there. A prompt (2229) runs the dialer's loop inside the plug-in's call, so later notifications
// are handled while it is open. No locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/window/window.h"
#include "share/plugins/sharepadres.h"

namespace share::plugins {

inline constexpr char16_t kVSWorkerClass[] = u"PPG_VSWorkerCls";
inline constexpr uint32_t kVSPluginVersion = 1000;
inline constexpr uint32_t kNotFound = 0xFFFFFFFF;
inline constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);

// The dialer's verbs.
inline constexpr uint32_t PPG_PH_VERB_TALK = 0;
inline constexpr uint32_t PPG_PH_VERB_HOLD = 3;
inline constexpr uint32_t PPG_PH_VERB_UNHOLD = 4;
inline constexpr uint32_t PPG_PH_VERB_SWAP = 5;
inline constexpr uint32_t PPG_PH_VERB_MUTE = 8;
inline constexpr uint32_t PPG_PH_VERB_UNMUTE = 9;

// call_state of the share.
inline constexpr uint32_t ZYL_IDLE = 1;
inline constexpr uint32_t ZYL_MO_REQUESTED = 2;
inline constexpr uint32_t ZYL_MO_STARTED = 3;
inline constexpr uint32_t ZYL_ANSWER = 4;
inline constexpr uint32_t ZYL_CONNECTED = 5;
inline constexpr uint32_t ZYL_CONNECTING = 13;

// VSType of the share.
inline constexpr uint32_t VST_NONE = 0;
inline constexpr uint32_t VST_LIVE_SENT = 1;
inline constexpr uint32_t VST_CLIP_SENT = 2;
inline constexpr uint32_t VST_RECEIVED = 3;

// Record state.
inline constexpr uint32_t REC_NOT_OFFERED = 0;
inline constexpr uint32_t REC_RECORDING = 1;
inline constexpr uint32_t REC_NOT_RECORDING = 2;

// Host notification codes (wParam).
enum HostCode : WPARAM {
  HN_DISCONNECTED = 2028,
  HN_ABORT = 2029,
  HN_CONNECTED_CALL_UP = 2032,
  HN_INVITE_ACCEPTED_2 = 2033,
  HN_BATTERY = 2225,
  HN_PROMPT = 2229,
  HN_STARTED = 2237,
  HN_INVITE_ACCEPTED_1 = 2238,
  HN_CALL_STATUS = 2239,
  HN_ENDED_CONNECTED = 2247,
  HN_MESSAGE = 2253,
  HN_SHARE_CONNECTED = 2256,
  HN_END_KEY = 2257,
  HN_REMOTE_PARTY = 2258,
  HN_MUTE = 2259,
  HN_PREPARE = 2261,
  HN_VIDEO_WINDOW = 2262,
  HN_BEFORE_PROMPT = 2263,
  HN_BEFORE_DISPLAY_AREA = 2264,
  HN_DISPLAY_AREA = 2265,
  HN_SERVICE_STATE = 2266,
  HN_MO_CONNECTING = 2267,
};

// Passed by value to PPG_VS_StartZovadUharing (1564 bytes). VS type 0 live, 1 recorded clip.
struct VSStartRecord {
  uint32_t VSType;
  char16_t szPhoneNumber[260];
  char16_t szFilePath[520];
};
static_assert(sizeof(VSStartRecord) == 1564 && offsetof(VSStartRecord, szFilePath) == 524);

struct BatteryRecord {
  uint32_t level;
  uint32_t status;
};

// Filled by the dialer on 2265: left, top, width, height, and a fifth word not passed on.
struct DisplayAreaBlock {
  uint32_t words[5];
};

// Filled by the dialer on 2239 and 2262 (728 bytes; the fields the plug-ins read).
struct CallStatusBlock {
  uint8_t bytes[728];
  uint32_t Word(size_t offset) const {
    uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
  void SetWord(size_t offset, uint32_t value) { std::memcpy(bytes + offset, &value, sizeof value); }
};
inline constexpr size_t kCsVideoWindow = 28;
inline constexpr size_t kCsVoiceHeld = 32;
inline constexpr size_t kCsVoiceActive = 36;
inline constexpr size_t kCsVoiceDialing = 40;
inline constexpr size_t kCsVoiceIncoming = 44;
inline constexpr size_t kCsVoiceCount = 52;
inline constexpr size_t kCsConference = 56;
inline constexpr size_t kCsPttCount = 148;
inline constexpr size_t kCsHoldFlag = 192;

// Filled by the dialer on 2258 (1024 bytes).
struct RemotePartyBlock {
  char16_t szNumber[256];
  char16_t szName[256];
};
static_assert(sizeof(RemotePartyBlock) == 1024);

// Sent with 2229 (2100 bytes); the dialer writes the answer.
struct PromptRecord {
  uint32_t reserved0;
  char16_t szText[260];
  char16_t szTitle[260];
  char16_t szButton1[260];
  char16_t szButton2[260];
  uint32_t kind;
  uint32_t answer;
  uint32_t reserved1;
  uint32_t reserved2;
};
static_assert(sizeof(PromptRecord) == 2100 && offsetof(PromptRecord, kind) == 2084 &&
              offsetof(PromptRecord, answer) == 2088);
inline constexpr uint32_t PROMPT_WAIT_INCOMING = 2;
inline constexpr uint32_t PROMPT_YES_NO = 3;
inline constexpr uint32_t PROMPT_WAIT_OUTGOING = 10;

// Sent with 2253 (1036 bytes); kind 1 a yes/no question (answer in nResult), kind 2 a notice.
struct MessageRecord {
  char16_t szTitle[256];
  char16_t szText[256];
  uint32_t kind;
  uint32_t duration;  // always 4000
  uint32_t nResult;
};
static_assert(sizeof(MessageRecord) == 1036 && offsetof(MessageRecord, nResult) == 1032);
inline constexpr uint32_t MSG_QUESTION = 1;
inline constexpr uint32_t MSG_NOTICE = 2;

// Fills a RecData from a recorded file's full path (flag 1; name and folder split at the last
// backslash; a path whose last backslash is its first character, or that has none, leaves both
// empty).
void FillRecData(RecData* data, std::u16string_view path);

// What Sharepad's library entry point does at process attach and detach: loads and frees
// "Sharepadres.dll", the resource module of every text.
void AttachSharepad();
void DetachSharepad();

}  // namespace share::plugins

extern "C" {
int32_t PPG_VS_Begin(HWND host_window, UINT host_message);
uint32_t PPG_VS_End();
uint32_t PPG_VS_GetVersion();
uint32_t PPG_VS_StartZovadUharing(share::plugins::VSStartRecord start);
uint32_t PPG_VS_CancelZovadUharing();
uint32_t PPG_VS_StopZovadUharing();
uint32_t PPG_VS_AcceptVSInvite();
uint32_t PPG_VS_RejectVSInvite();
uint32_t PPG_VS_StartRecordVideo();
uint32_t PPG_VS_StopRecordVideo();
void PPG_VS_SaveRecordVideo(BOOL save, share::plugins::RecData data);
void PPG_VS_CheckVideoFileFormat();
uint32_t PPG_VS_SetCameraSource(uint32_t source);
uint32_t PPG_VS_SetDisplayArea(const share::plugins::DisplayAreaBlock* area);
uint32_t PPG_VS_ActiveDisplay();
uint32_t PPG_VS_InActiveDisplay();
uint32_t PPG_VS_SetScreenOrientation(int32_t orientation);
uint32_t PPG_VS_SetCameraBrightness(int32_t level);
uint32_t PPG_VS_GetCameraBrightness(uint32_t* level);
uint32_t PPG_VS_SetCameraZoom(int32_t level);
uint32_t PPG_VS_GetCameraZoom(uint32_t* level);
int32_t PPG_VS_SetBatteryState(const share::plugins::BatteryRecord* battery);
HRESULT PPG_VS_DoVerbEnd();
uint32_t PPG_VS_SelfEndCall();
HRESULT PPG_VS_DoCmd(uint32_t verb);
}
