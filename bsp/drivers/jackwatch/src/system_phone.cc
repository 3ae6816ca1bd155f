/*
 * Carries out the phone-side actions of the accessory driver through system calls: it starts
 * programs, posts keys and commands to other programs' windows, reads call and lock state from the
 * registry, and changes the power state and the audio path. Windows and registry values are looked
 * up anew at each call, so a program that started or ended in between is noticed. What lasts
 * between calls is the wave device handle, opened once in the constructor, and the named event and
 * registered message numbers, which are created on first use under the mutex.
 */
#include "bsp/jackwatch/system_phone.h"

#include <string>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/power_client.h"
#include "bsp/drivers/jackwatch/src/trace.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"

namespace bsp::jackwatch {

namespace {

constexpr DWORD kIoctlWaveMessage = 0x001D000C;
constexpr DWORD kMessageHeadsetPath = 166;
constexpr DWORD kPhoneApplicationButton = 6;
constexpr uint32_t kPowerStateIdle = 0x00100000;

// RegisterWindowMessage gives the same number to every program that registers the same string, so
// the spelling here must match the player's exactly. The position in the table is the command
// index; entries 3 and 4 are worded differently in the two tables.
const char16_t* const kRadioNames[kPlayerMessages] = {u"Play Pause", u"Forward",  u"Backward", u"Forward Search",
                                                      u"Backward Search", u"Vol Up", u"Vol Down"};
const char16_t* const kDeckNames[kPlayerMessages] = {u"Play Pause", u"Forward",  u"Backward", u"Fast Forward",
                                                     u"Fast Backward", u"Vol Up", u"Vol Down"};

DWORD ReadDword(HKEY root, const char16_t* key, const char16_t* name, DWORD fallback) {
  DWORD value = fallback;
  return RegGetDword(root, key, name, &value) ? value : fallback;
}

// Returns as soon as the process exists, without waiting for it. Both handles belong to the caller
// and must be closed; closing them does not end the program.
bool Start(const char16_t* program) {
  PROCESS_INFORMATION info{};
  if (!CreateProcess(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
    VQX_ALWAYS("Launch AP fail=%d", static_cast<int>(GetLastError()));
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace

SystemPhoneControl::SystemPhoneControl() {
  wave_ = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
  // CreateFile reports failure as INVALID_HANDLE_VALUE. Storing nullptr instead lets the
  // destructor and SwitchAudioPath test for one value, and the object stays usable without the
  // wave device.
  if (wave_ == INVALID_HANDLE_VALUE) {
    wave_ = nullptr;
    VQX_ALWAYS("EnableAudioNotify: create audio handle fail(%d)", static_cast<int>(GetLastError()));
  }
}

SystemPhoneControl::~SystemPhoneControl() {
  if (wave_ != nullptr) CloseHandle(wave_);
  if (pass_send_key_ != nullptr) CloseHandle(pass_send_key_);
}

bool SystemPhoneControl::ApiReady() { return IsAPIReady(21) && IsAPIReady(16) && IsAPIReady(17); }

uint32_t SystemPhoneControl::PhoneStatus() {
  return ReadDword(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Status", 0);
}

bool SystemPhoneControl::DeviceLocked() { return ReadDword(HKEY_LOCAL_MACHINE, u"System\\State", u"Lock", 0) != 0; }

// A missing count reads as 0, so the result is true only when both values exist and are nonzero.
bool SystemPhoneControl::ActiveAndHeldCalls() {
  const char16_t* key = u"ControlPanel\\Phone\\ZYLPhoneInfo";
  return ReadDword(HKEY_CURRENT_USER, key, u"VoiceActiveCallCount", 0) != 0 &&
         ReadDword(HKEY_CURRENT_USER, key, u"VoiceCallOnHoldCount", 0) != 0;
}

void SystemPhoneControl::PassSendKeyToOS() {
  std::lock_guard lock(mutex_);
  // Auto-reset and initially unsignalled: one SetEvent releases one waiter, and several sets
  // before a wait count as one. The handle is kept open because an event with no handles left
  // disappears along with its signal.
  if (pass_send_key_ == nullptr) pass_send_key_ = CreateEvent(nullptr, FALSE, FALSE, u"PassSendKeyToOS");
  if (pass_send_key_ != nullptr) SetEvent(pass_send_key_);
}

// A key from the device manager goes to the foreground window of another process: posted there,
// as a key event would be.
void SystemPhoneControl::Key(uint8_t vk, bool up) {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return;
  // In the release, bits 31 and 30 mark a key going up that was down before; the low 1 is the
  // repeat count, the only part a first press needs.
  PostMessage(foreground, up ? WM_KEYUP : WM_KEYDOWN, vk, up ? static_cast<LPARAM>(0xC0000001) : 1);
}

void SystemPhoneControl::SendKey(uint8_t vk) {
  Key(vk, false);
  Key(vk, true);
}

void SystemPhoneControl::SendEndKey() {
  Key(115, false);
  // Blocks the caller for 50 ms so that press and release are apart, whereas SendKey posts them
  // back to back.
  Sleep(50);
  Key(115, true);
}

void SystemPhoneControl::LaunchVRAP() {
  char16_t path[128] = {};
  // A missing or empty path returns before the power state is touched, so the device is not
  // switched on with nothing to start.
  if (!RegGetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\VoiceCommand", u"Path", path, 128) || path[0] == 0) {
    VQX_ALWAYS("LaunchVRAP: No file name ");
    return;
  }
  SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
  Start(path);
}

void SystemPhoneControl::LaunchRedial() { Start(u"Redial.exe"); }
void SystemPhoneControl::LaunchPhone() { Start(u"\\windows\\cprog.exe"); }

void SystemPhoneControl::LaunchPlayer() {
  if (!IsSystemPowerOn()) PowerPolicyNotify(kPhoneApplicationButton, 0);
  DWORD type = 0;
  HKEY key = nullptr;
  bool deck = false;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\TuneDeck", 0, 0, &key) == ERROR_SUCCESS) {
    // Passing no data buffer asks only whether the value exists; its type and content play no part
    // in the choice.
    deck = RegQueryValueEx(key, u"TuneDeck", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  VQX_TRACE(deck ? "REMOCTRL: ClearRun launch TuneDeck" : "REMOCTRL: ClearRun launch wmplayer");
  Start(deck ? u"TuneDeck.exe" : u"wmplayer.exe");
}

// The first match wins, in the order radio, deck, media player. For kind 3 the title search only
// shows that the player runs, and the window returned is the plug-in's. That one can be null while
// the kind is already 3, so callers test the handle, not the kind.
HWND SystemPhoneControl::FindPlayer(int* kind) {
  if (HWND radio = FindWindow(u"BandscanMain", nullptr)) {
    *kind = 1;
    return radio;
  }
  if (HWND deck = FindWindow(u"TUNE_DECK", nullptr)) {
    *kind = 2;
    return deck;
  }
  if (FindWindow(nullptr, u"WMP for mobile devices") != nullptr) {
    *kind = 3;
    return FindWindow(nullptr, u"ZYL WMP Control Plug-in");
  }
  *kind = 0;
  return nullptr;
}

bool SystemPhoneControl::PlayerRunning() {
  int kind = 0;
  return FindPlayer(&kind) != nullptr;
}

UINT SystemPhoneControl::PlayerMessage(int kind, int index) {
  std::lock_guard lock(mutex_);
  UINT* table = kind == 1 ? radio_messages_ : deck_messages_;
  // Zero marks a number not yet registered; valid ones start at 0xC000. A failed registration
  // leaves zero and is tried again next time. Kinds 2 and 3 share the deck table, and the index
  // must already be in range.
  if (table[index] == 0) table[index] = RegisterWindowMessage(kind == 1 ? kRadioNames[index] : kDeckNames[index]);
  return table[index];
}

// Returns 0 for a bad index or no player, 2 when the radio got the command and 1 for the other
// players. With the radio window present, index 5 posts the "Vol Up" message and returns 2.
int SystemPhoneControl::SendPlayerCommand(int index) {
  if (index < 0 || index >= kPlayerMessages) return 0;
  int kind = 0;
  HWND player = FindPlayer(&kind);
  if (player == nullptr) return 0;
  if (!IsSystemPowerOn()) PowerPolicyNotify(kPhoneApplicationButton, 0);
  if (kind == 3) {
    HWND browse = FindWindow(u"PlayerBrowseWindowClass", nullptr);
    if (browse != nullptr && browse == GetForegroundWindow()) {
      VQX_TRACE("REMOCTRL: DestroyWindow(hBrowse) %p", static_cast<void*>(browse));
      DestroyWindow(browse);
    }
  }
  SetForegroundWindow(player);
  PostMessage(player, PlayerMessage(kind, index), 0, 0);
  return kind == 1 ? 2 : 1;
}

HWND SystemPhoneControl::PhoneWorker() {
  char16_t class_name[80] = {}, title[80] = {};
  if (!RegGetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\PHONE", u"WokerWndClassName", class_name, 80)) {
    VQX_TRACE("GetPhoneWorkerHandle: Phone dialer's WokerWndClassName NOT FOUND %x", 0u);
    return nullptr;
  }
  if (!RegGetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\PHONE", u"WokerWndName", title, 80)) {
    VQX_TRACE("GetPhoneWorkerHandle: Phone dialer's WokerWndName NOT FOUND %x", 0u);
    return nullptr;
  }
  HWND worker = FindWindow(class_name, title);
  if (worker == nullptr) VQX_TRACE("GetPhoneWorkerHandle: No ZYL Phone dialer");
  return worker;
}

// True means the verb was queued, not that the dialer has acted on it.
bool SystemPhoneControl::PostDialerVerb(uint32_t verb) {
  HWND worker = PhoneWorker();
  return worker != nullptr && PostMessage(worker, kDialerVerbMessage, verb, 0);
}

bool SystemPhoneControl::IsVTMute() {
  HWND worker = PhoneWorker();
  if (worker == nullptr) {
    VQX_TRACE("IsVTMute: GetPhoneWorkerHandle FAILED");
    return false;
  }
  // Sent rather than posted, so the dialer has up to 1000 ms to handle the query before the
  // registry is read. The outcome is ignored: after a time-out, whatever value is stored decides,
  // and only 2 counts as muted.
  SendMessageTimeout(worker, kDialerQueryMessage, 8, 0, 0, 1000, nullptr);
  DWORD state = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Phone", u"CurrentMuteState", &state)) {
    VQX_TRACE("IsVTMute : Read CurrentMuteState failed");
    return false;
  }
  return state == 2;
}

void SystemPhoneControl::RilSetAudioMuting(bool mute) {
  VQX_ALWAYS("No ZYL Phone dialer, call RIL_SetAudioMuting directly %d", mute ? 1 : 0);
}

void SystemPhoneControl::WakeDisplay() { PowerPolicyNotify(kPhoneApplicationButton, 0); }

void SystemPhoneControl::SetSystemIdle() { SetSystemPowerState(nullptr, kPowerStateIdle, 0); }

void SystemPhoneControl::ShowDesktop() {
  if (HWND desktop = FindWindow(u"DesktopExplorerWindow", nullptr)) SetForegroundWindow(desktop);
}

void SystemPhoneControl::SwitchAudioPath(bool headset) {
  if (wave_ == nullptr) return;
  // For the headset the record is {0, 166, 0, 1, 0}; otherwise the fourth entry is 0. The cast
  // below is needed because DeviceIoControl takes a non-const input pointer.
  const DWORD record[5] = {0, kMessageHeadsetPath, 0, headset ? 1u : 0u, 0};
  if (!DeviceIoControl(wave_, kIoctlWaveMessage, const_cast<DWORD*>(record), sizeof record, nullptr, 0, nullptr,
                       nullptr)) {
    VQX_ALWAYS("NotifyAudioSwitchHeadsetPath: WPDM_SET_AUDIOPATH_HEADSET fail(%d)", static_cast<int>(GetLastError()));
  }
}

void SystemPhoneControl::Sleep(uint32_t ms) { platform::SleepMs(ms); }
uint32_t SystemPhoneControl::TickMs() { return platform::TickCount(); }

}  // namespace bsp::jackwatch
