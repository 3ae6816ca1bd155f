// A scripted push-to-talk service wrapper, installed as \Windows\PTTServiceWrapper.dll: the twelve
// functions the plug-in calls (each recorded by name), and PttScript_Post, which posts a call
// event to the registered listener as the wrapper does.
#include <cstring>
#include <string>

#include "platform/window/window.h"
#include "share/plugins/talkpad.h"

namespace {

HWND g_listener = nullptr;
UINT g_message = 0;
std::string g_calls;

BOOL Record(const char* name) {
  g_calls += name;
  g_calls += ';';
  return TRUE;
}

}  // namespace

using share::plugins::ErrInfo;
using share::plugins::PTTCallStateInfo;

extern "C" {

BOOL PTTWrapper_AddListener(HWND window, UINT message, DWORD, DWORD* cookie) {
  g_listener = window;
  g_message = message;
  if (cookie != nullptr) *cookie = 5;
  return Record("AddListener");
}
BOOL PTTWrapper_RemoveListener(HWND, DWORD, DWORD) {
  g_listener = nullptr;
  return Record("RemoveListener");
}
BOOL PTTWrapper_HoldPTTCall(DWORD, BOOL hold) { return Record(hold ? "Hold" : "Resume"); }
BOOL PTTWrapper_AnswerPTTCall(DWORD) { return Record("Answer"); }
BOOL PTTWrapper_HangUpPTTCall(DWORD, ErrInfo* err) {
  if (err != nullptr) err->flag = 0;
  return Record("HangUp");
}
BOOL PTTWrapper_GetPTTCallState(DWORD, DWORD* state) {
  if (state != nullptr) *state = 0;
  return Record("GetPTTCallState");
}
BOOL PTTWrapper_Swap2PTTCalls(DWORD, DWORD) { return Record("Swap"); }
BOOL PTTWrapper_Join2Conference(DWORD) { return Record("Join"); }
BOOL PTTWrapper_Upgrade2Conference(DWORD) { return Record("Upgrade"); }
BOOL PTTWrapper_QueryUIState(DWORD, DWORD* type, DWORD) {
  if (type != nullptr) *type = 0;
  return Record("QueryUIState");
}
BOOL PTTWrapper_PhoneAppDoVerb(DWORD) { return Record("PhoneAppDoVerb"); }
void PTTWrapper_NotifyPhoneAppDoVerb(DWORD, DWORD, DWORD) { Record("NotifyPhoneAppDoVerb"); }

// Posts event `event` of call `handle` with `number` to the listener; FALSE without one.
BOOL PttScript_Post(DWORD event, DWORD handle, const char16_t* number) {
  if (g_listener == nullptr) return FALSE;
  auto* info = new PTTCallStateInfo{};
  info->hCall = handle;
  info->bIncomingCallMsg = 1;
  for (size_t i = 0; number != nullptr && number[i] != u'\0' && i + 1 < 260; ++i) info->szPhoneNo[i] = number[i];
  if (PostMessage(g_listener, g_message, event, reinterpret_cast<LPARAM>(info))) return TRUE;
  delete info;
  return FALSE;
}

// The functions called so far, each followed by ';'.
const char* PttScript_Calls() { return g_calls.c_str(); }

}  // extern "C"
