// Talkpad: the dialer's push-to-talk plug-in. Push-to-talk calls are run by the push-to-talk
// service wrapper (PTTServiceWrapper.dll, outside the system, loaded by name at PPG_PTT_Begin);
// the plug-in listens to its call events (message 1433 to the worker window "PPG_PTTWorkerCls"),
// keeps at most two calls and tells the dialer what to show by the host notifications of the
// video-share plug-in (share/plugins/sharepad.h: call-status block, remote-party block, message
// record).
//
// Threading: exports, events and host notifications all run on the dialer's thread. No locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"
#include "share/plugins/sharepad.h"

namespace share::plugins {

inline constexpr char16_t kPttWorkerClass[] = u"PPG_PTTWorkerCls";
inline constexpr UINT WM_PTT_NOTIFY = 1433;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

// Call states of a record.
inline constexpr uint32_t PTT_IDLE = 1;
inline constexpr uint32_t PTT_RINGING = 3;  // outgoing, being set up
inline constexpr uint32_t PTT_ANSWER = 4;   // incoming, waiting
inline constexpr uint32_t PTT_CONNECTED = 5;
inline constexpr uint32_t PTT_HELD = 6;

// Events of the wrapper (wParam of 1433).
inline constexpr uint32_t PTTCALLSTATE_OFFERING = 2;
inline constexpr uint32_t PTTCALLSTATE_DIALING = 16;
inline constexpr uint32_t PTTCALLSTATE_CONNECTED = 256;
inline constexpr uint32_t PTTCALLSTATE_ONHOLD = 1024;
inline constexpr uint32_t PTTCALLSTATE_DISCONNECTED = 0x4000;
inline constexpr uint32_t PTTCALLSTATE_DIALING_FLUSH = 0x8001;
inline constexpr uint32_t PTTCALLSTATE_CONNECTEDVMReflush = 0x8002;

// The five UI flags, in this order, of a record and of an event.
struct PttUiFlags {
  uint32_t bCallStatusString;
  uint32_t bTimerString;
  uint32_t bOperationButton;
  uint32_t bLSK;
  uint32_t bRSK;
};

// One push-to-talk call (1576 bytes).
struct PTTCallData {
  uint32_t Callstate;
  uint32_t Callid;
  char16_t szNumber[256];
  char16_t szName[256];
  char16_t szIncoming[260];
  uint32_t bMO;
  PttUiFlags flags;
};
static_assert(sizeof(PTTCallData) == 1576 && offsetof(PTTCallData, szIncoming) == 1032 &&
              offsetof(PTTCallData, bMO) == 1552);

// An error the wrapper reports (1048 bytes).
struct ErrInfo {
  uint32_t flag;
  uint32_t reserved;
  char16_t szCaption[260];
  char16_t szText[260];
};
static_assert(sizeof(ErrInfo) == 1048);

// The record the wrapper posts with each event (freed by the plug-in with delete).
struct PTTCallStateInfo {
  uint32_t hCall;
  uint32_t reserved0;
  uint32_t mo;  // 1 for an outgoing call
  PttUiFlags flags;
  uint32_t bIncomingCallMsg;
  ErrInfo err;
  uint32_t reserved1;
  char16_t szIncoming[260];
  char16_t szName[260];
  char16_t szPhoneNo[260];
};
static_assert(offsetof(PTTCallStateInfo, bIncomingCallMsg) == 32 && offsetof(PTTCallStateInfo, err) == 36 &&
              offsetof(PTTCallStateInfo, szIncoming) == 1088 && offsetof(PTTCallStateInfo, szName) == 1608 &&
              offsetof(PTTCallStateInfo, szPhoneNo) == 2128);

// Host notification 2129: the first word 4, the rest zero.
struct HoldRequestBlock {
  uint32_t words[653];
};
static_assert(sizeof(HoldRequestBlock) == 2612);

// The wrapper's functions the plug-in calls.
struct PttWrapper {
  BOOL (*AddListener)(HWND, UINT, DWORD, DWORD*) = nullptr;
  BOOL (*RemoveListener)(HWND, DWORD, DWORD) = nullptr;
  BOOL (*HoldPTTCall)(DWORD, BOOL) = nullptr;
  BOOL (*AnswerPTTCall)(DWORD) = nullptr;
  BOOL (*HangUpPTTCall)(DWORD, ErrInfo*) = nullptr;
  BOOL (*GetPTTCallState)(DWORD, DWORD*) = nullptr;
  BOOL (*Swap2PTTCalls)(DWORD, DWORD) = nullptr;
  BOOL (*Join2Conference)(DWORD) = nullptr;
  BOOL (*Upgrade2Conference)(DWORD) = nullptr;
  BOOL (*QueryUIState)(DWORD, DWORD*, DWORD) = nullptr;
  BOOL (*PhoneAppDoVerb)(DWORD) = nullptr;
  void (*NotifyPhoneAppDoVerb)(DWORD, DWORD, DWORD) = nullptr;
};

}  // namespace share::plugins

extern "C" {
int32_t PPG_PTT_Begin(HWND host_window, UINT host_message);
uint32_t PPG_PTT_End();
HRESULT PPG_PTT_DoCmd(uint32_t verb);
uint32_t PPG_PTT_DoVerbAccept(const share::plugins::CallStatusBlock* status);
void PPG_PTT_DoVerbReject();
HRESULT PPG_PTT_DoVerbEnd();
HRESULT PPG_PTT_HoldActiveCall(BOOL make_or_accept, BOOL second);
HRESULT PPG_PTT_UnholdActiveCall();
uint32_t PPG_PTT_GetCallState(uint32_t* state);
uint32_t PPG_PTT_GetActiveCallInfo(uint32_t* info);
uint32_t PPG_PTT_GetIncomingString(char16_t* buffer);
HRESULT PPG_PTT_QueryUI(uint32_t verb);
uint32_t PPG_PTT_BroadcastAction(DWORD a, DWORD b, DWORD c);
}
