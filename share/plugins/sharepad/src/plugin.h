// The plug-in's process-wide data and the helpers shared by its exports (plugin.cc) and its
// engine-notification handlers (notify.cc). Everything runs on the dialer's thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "share/client/engine/engine.h"
#include "share/plugins/sharepad.h"

namespace share::plugins::sharepad {

// Messages of the worker window besides the engine's 1434: the registry watches' changes,
// posted from the registry notification thread (wParam the new DWORD).
inline constexpr UINT WM_AUTO_RECORD_CHANGED = WM_APP + 1;
inline constexpr UINT WM_BATTERY_LOW_CHANGED = WM_APP + 2;

inline constexpr UINT_PTR kAbortTimer = 100;
inline constexpr UINT_PTR kDisconnectTimer = 101;
inline constexpr UINT_PTR kSpareTimer = 106;

struct CallData {
  uint32_t call_state = ZYL_IDLE;
  uint32_t call_id = 0;
  char16_t remote_number[260] = {};
  char16_t file_path[520] = {};
  uint32_t vs_type = VST_NONE;
  uint32_t record_state = REC_NOT_OFFERED;
};

struct Plugin {
  HWND host_window = nullptr;
  UINT host_message = 0;
  HWND worker = nullptr;
  engine::VSCEngine* engine = nullptr;
  HMODULE resources = nullptr;
  BatteryRecord battery{};
  bool auto_record = false;
  HREGNOTIFY auto_record_watch = nullptr;
  HREGNOTIFY battery_watch = nullptr;
  uint32_t service_state = engine::VS_STATE_UNAVAILABLE;
  uint32_t stage = engine::VS_STAGE_NONE;
  RecData saved_recording{};
  MessageRecord disconnect_message{};
  MessageRecord abort_message{};
  CallData call;
};

// The process's one plug-in.
Plugin& State();

void Log(std::string_view text);
// A host notification: SendMessage of the host message to the host window.
LRESULT Host(WPARAM code, LPARAM value = 0);
template <typename T>
LRESULT Host(WPARAM code, T* record) {
  return Host(code, reinterpret_cast<LPARAM>(record));
}

void WriteVSData(const char16_t* value, DWORD data);
void ResetCallData();
void SetRecordState(uint32_t state);
// Stores the new service state, writes VS_ServiceEnable; true when the service came up (0 to 1).
bool SetServiceState(uint32_t state);

// A text of the resource module (empty without it).
std::u16string Text(UINT id);
// The peer's name when the dialer gives one, else its number (host notification 2258).
std::u16string Peer();
// Replaces each "%s" of `format` with the next argument.
std::u16string Format(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// A message record of string `id`: title 5700, the text (with the peer for 5711, 5714, 5715 and
// 5716), the kind of the id, 4000 at 1028.
MessageRecord BuildMessage(UINT id);
// Host notification 2253 with the record; returns its answer.
uint32_t ShowMessage(MessageRecord* message);
void ShowNotice(UINT id);

// Prompts (2229). False (no) without the resource module, in which case nothing is sent.
bool WaitPrompt(uint32_t kind);
bool InvitationPrompt();

// Engine notifications (Part of the worker window, notify.cc).
void OnPPGVSNotify(uint32_t code, const engine::VSENotifyBlock* block);
void OnTimer(UINT_PTR id);
void HandleAutoMakeCall(bool came_up);

}  // namespace share::plugins::sharepad
