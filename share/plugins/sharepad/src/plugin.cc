// The plug-in's exports, its data, the worker window and the host-notification helpers.

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/ui/resources/resources.h"
#include "share/plugins/common.h"
#include "share/plugins/sharepad/src/plugin.h"

namespace share::plugins {

// Splits the path at its last backslash, working on the stored copy so that the parts agree with
// szFilePath. For `\Clips\a.3gp` the slash is at 6, giving the name `a.3gp` and the folder
// `\Clips`. With no backslash, or only one at position 0 as in `\a.3gp`, the name and folder stay
// empty.
void FillRecData(RecData* data, std::u16string_view path) {
  *data = RecData{};
  data->bFilled = 1;
  CopyField(data->szFilePath, path);
  const auto stored = FieldText(data->szFilePath);
  const size_t slash = stored.rfind(u'\\');
  if (slash == std::u16string_view::npos || slash == 0) return;
  CopyField(data->szFileName, stored.substr(slash + 1));
  CopyField(data->szFolderPath, stored.substr(0, slash));
}

namespace sharepad {
namespace {

using engine::VSE_FAILED;

LRESULT WorkerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Turns a registry change into a message to the worker window, so plug-in data is touched in
// WorkerProc and not on the notification thread. Returns null on failure, which OnDestroy skips.
HREGNOTIFY Watch(HWND worker, const char16_t* value, UINT message) {
  HREGNOTIFY notify = nullptr;
  const auto posted = [worker, message](HREGNOTIFY, const BYTE* data, UINT bytes) {
    DWORD value = 0;
    // Missing data, or data shorter than a DWORD, is posted as 0. memcpy is used because the byte
    // buffer carries no alignment promise.
    if (data != nullptr && bytes >= sizeof value) std::memcpy(&value, data, sizeof value);
    PostMessage(worker, message, value, 0);
  };
  if (FAILED(platform::reg::NotifyValue(HKEY_LOCAL_MACHINE, kVSDataKey, value, posted, &notify))) {
    Log("registry watch failed");
    return nullptr;
  }
  return notify;
}

// Uses the hwnd it is given, since WM_CREATE arrives before PPG_VS_Begin has stored the handle in
// plugin.worker. The watches report changes only, so the current VS_AutoRecord value is read here
// first.
void OnCreate(HWND hwnd) {
  auto& plugin = State();
  plugin.auto_record = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVSDataKey, u"VS_AutoRecord", 0) != 0;
  plugin.auto_record_watch = Watch(hwnd, u"VS_AutoRecord", WM_AUTO_RECORD_CHANGED);
  plugin.battery_watch = Watch(hwnd, u"bBatteryLow", WM_BATTERY_LOW_CHANGED);
}

// Closes the watches, which post to this window, and clears the handle so that a later
// PPG_VS_Begin creates a new window.
void OnDestroy() {
  auto& plugin = State();
  for (HREGNOTIFY* watch : {&plugin.auto_record_watch, &plugin.battery_watch}) {
    if (*watch != nullptr) RegistryCloseNotification(*watch);
    *watch = nullptr;
  }
  plugin.worker = nullptr;
}

LRESULT WorkerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(hwnd);
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_TIMER:
      // Windows timers repeat until killed. Killing this one first makes it fire once and keeps it
      // from firing again while OnTimer is showing its message.
      KillTimer(hwnd, wparam);
      OnTimer(wparam);
      return 0;
    case engine::WM_VSE_NOTIFY: {
      // The message carries ownership of the block. It is deleted when this case ends, so handlers
      // must copy whatever they need later.
      std::unique_ptr<engine::VSENotifyBlock> block(reinterpret_cast<engine::VSENotifyBlock*>(lparam));
      OnPPGVSNotify(static_cast<uint32_t>(wparam), block.get());
      return 0;
    }
    case WM_AUTO_RECORD_CHANGED:
      State().auto_record = wparam == 1;
      return 0;
    case WM_BATTERY_LOW_CHANGED:
      if (wparam == 1) ShowNotice(IDS_VS_LOW_BATTERY);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wparam, lparam);
  }
}

// Notifies the host first, which gives it the chance to refresh the record through
// PPG_VS_SetBatteryState during the call. Level 10 counts as low and 11 does not; with status 8
// even level 5 is not low.
bool BatteryLow() {
  Host(HN_BATTERY);
  const auto& battery = State().battery;
  return battery.level <= 10 && battery.status != 8;
}

// Asks the dialer where the video goes: the engine's area (2264, 2265) and the video window (2262).
void AskDisplay(engine::DisplayData* area, HWND* video_window) {
  Host(HN_BEFORE_DISPLAY_AREA);
  DisplayAreaBlock block{};
  // The host fills the block before SendMessage returns, so a local is enough. Words 1 and 0 then
  // go into the area in swapped order, as in PPG_VS_SetDisplayArea.
  Host(HN_DISPLAY_AREA, &block);
  *area = {static_cast<int32_t>(block.words[1]), static_cast<int32_t>(block.words[0]),
           static_cast<int32_t>(block.words[2]), static_cast<int32_t>(block.words[3])};
  CallStatusBlock status{};
  Host(HN_VIDEO_WINDOW, &status);
  *video_window = reinterpret_cast<HWND>(static_cast<uintptr_t>(status.Word(kCsVideoWindow)));
}

// The engine's answer on a clip: true when it can be shared. A result of 3 or 4 (the engine could
// not check it) is a no without an error.
bool EngineAcceptsClip(const char16_t* path, uint32_t* error) {
  *error = 0;
  // `error` is how callers learn the reason for a refusal: they act on 9 and 10 and treat other
  // values as a refusal without explanation.
  const uint32_t result = State().engine->CheckVideoFileFormat(path, error);
  return result != 0 && result != engine::VSE_BAD_PARAMETER && result != engine::VSE_NO_BRIDGE;
}

// For a recorded clip: the clip (picked when the start record names none) must be shareable.
bool CheckRecordedClip(uint32_t vs_type, char16_t* path) {
  // Only type 1 has a clip to check; other types pass without touching `path` or needing an
  // engine.
  if (vs_type != 1) return true;
  auto& plugin = State();
  if (plugin.engine == nullptr) return false;
  // `path` is both input and output. When it is empty the picker writes the chosen clip into the
  // caller's buffer, from which PPG_VS_StartZovadUharing fills the call data. A failed pick
  // refuses the share without a notice.
  if (path[0] == u'\0' && !fnGetRecordedRuzorEzidiFilePath(path, plugin.worker)) return false;
  uint32_t error = 0;
  if (EngineAcceptsClip(path, &error)) return true;
  if (error == 9) ShowNotice(IDS_VS_FORMAT_NOT_FOR_SHARE);
  if (error == 10) ShowNotice(IDS_VS_FORMAT_NOT_FOR_RECEIVER);
  return false;
}

}  // namespace

// A function-local static, built on the first call, so the data exists whichever export or DllMain
// path asks for it first.
Plugin& State() {
  static Plugin plugin;
  return plugin;
}

void Log(std::string_view text) { DebugLine("PHONEAPP VS_Plugin_APP: ", text); }

// SendMessage returns only after the host has handled the notification, which is why callers can
// pass pointers to locals and read the answers right after. Without a host window nothing is sent
// and the record keeps its initial values: a zeroed CallStatusBlock then reads as no active voice
// call.
LRESULT Host(WPARAM code, LPARAM value) {
  const auto& plugin = State();
  if (plugin.host_window == nullptr) return 0;
  return SendMessage(plugin.host_window, plugin.host_message, code, value);
}

void WriteVSData(const char16_t* value, DWORD data) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kVSDataKey, value, data);
}

// Keeps the in-memory state and VS_StartRecording in step; writing record_state directly would
// leave the registry value stale.
void SetRecordState(uint32_t state) {
  State().call.record_state = state;
  WriteVSData(u"VS_StartRecording", state);
}

void ResetCallData() {
  State().call = CallData{};
  // The fresh CallData already holds this state; the call is needed to write it to the registry as
  // well.
  SetRecordState(REC_NOT_OFFERED);
}

// The comparison needs the old state, so it comes before the assignment. Only unavailable to
// available counts as coming up: a change from connected back to available returns false, so the
// end of a share does not trigger an automatic call.
bool SetServiceState(uint32_t state) {
  auto& plugin = State();
  const bool came_up = plugin.service_state == engine::VS_STATE_UNAVAILABLE && state == engine::VS_STATE_AVAILABLE;
  plugin.service_state = state;
  WriteVSData(u"VS_ServiceEnable", state);
  return came_up;
}

std::u16string Text(UINT id) {
  const HMODULE resources = State().resources;
  if (resources == nullptr) return {};
  char16_t buffer[520] = {};
  // LoadString returns the number of characters copied, and 0 for an id it cannot find, which
  // becomes an empty text here.
  return LoadString(resources, id, buffer, 520) > 0 ? std::u16string(FieldText(buffer)) : std::u16string();
}

// Asks the host each time instead of using call.remote_number, because only the host can supply a
// name.
std::u16string Peer() {
  RemotePartyBlock party{};
  Host(HN_REMOTE_PARTY, &party);
  const auto name = FieldText(party.szName);
  return std::u16string(name.empty() ? FieldText(party.szNumber) : name);
}

// With the arguments `A` and `B`, "%s in %s" becomes "A in B". A "%s" beyond the last argument is
// dropped, surplus arguments are ignored, and any other percent sign is copied as it stands.
// Inserted text is not scanned again, so a peer name containing "%s" stays literal.
std::u16string Format(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
  std::u16string text;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      if (next != args.end()) text.append(*next++);
      // Steps over the `s`; the loop's own increment only passes the percent sign.
      ++i;
    } else {
      text.push_back(format[i]);
    }
  }
  return text;
}

// The id alone decides whether the peer is named and whether the record is a question. A new
// string with a "%s" must be added to names_peer, and one that expects an answer to the question
// list, or OnTimer will ignore its answer.
MessageRecord BuildMessage(UINT id) {
  MessageRecord message{};
  CopyField(message.szTitle, Text(IDS_VS_TITLE));
  const bool names_peer = id == IDS_VS_DECLINED || id == IDS_VS_PEER_STOPPED_SAVE || id == IDS_VS_PEER_STOPPED ||
                          id == IDS_VS_NOT_SUPPORTED_PEER;
  CopyField(message.szText, names_peer ? Format(Text(id), {Peer()}) : Text(id));
  const bool question = id == IDS_VS_STOPPED_SAVE || id == IDS_VS_PEER_STOPPED_SAVE ||
                        id == IDS_VS_RECORD_STOPPED_SAVE || id == IDS_VS_STORAGE_FULL_SAVE;
  message.kind = question ? MSG_QUESTION : MSG_NOTICE;
  message.duration = 4000;
  return message;
}

uint32_t ShowMessage(MessageRecord* message) {
  Host(HN_MESSAGE, message);
  // The host writes nResult during the notification. Without a host window it keeps the 0 of a
  // fresh record, which callers take as no.
  return message->nResult;
}

void ShowNotice(UINT id) {
  MessageRecord message = BuildMessage(id);
  ShowMessage(&message);
}

namespace {

// Common gate of both prompts. Since a missing resource module counts as no, an incoming
// invitation is rejected and a connecting share is cancelled.
bool Prompt(PromptRecord* prompt) {
  if (State().resources == nullptr) return false;
  Host(HN_PROMPT, prompt);
  return prompt->answer != 0;
}

}  // namespace

bool WaitPrompt(uint32_t kind) {
  auto prompt = std::make_unique<PromptRecord>();
  CopyField(prompt->szText, Text(IDS_VS_CONNECTING));
  CopyField(prompt->szTitle, Text(IDS_VS_TITLE));
  prompt->kind = kind;
  return Prompt(prompt.get());
}

bool InvitationPrompt() {
  // Prompt repeats this test, but leaving here also avoids the host query that Peer makes while
  // the text is being built.
  if (State().resources == nullptr) return false;
  auto prompt = std::make_unique<PromptRecord>();
  CopyField(prompt->szText, Format(Text(IDS_VS_CALL_INVITE), {Peer()}));
  CopyField(prompt->szTitle, Text(IDS_VS_TITLE));
  CopyField(prompt->szButton1, Text(IDS_VS_YES));
  CopyField(prompt->szButton2, Text(IDS_VS_NO));
  prompt->kind = PROMPT_YES_NO;
  return Prompt(prompt.get());
}

}  // namespace sharepad

void AttachSharepad() {
  auto& plugin = sharepad::State();
  // The null test keeps a repeated attach from taking a second reference to the module, which the
  // single FreeLibrary in DetachSharepad would not release.
  if (plugin.resources == nullptr) plugin.resources = LoadLibrary(u"Sharepadres.dll");
  if (plugin.resources == nullptr) sharepad::Log("Sharepadres.dll not loaded: prompts count as no");
}

void DetachSharepad() {
  auto& plugin = sharepad::State();
  if (plugin.resources != nullptr) FreeLibrary(plugin.resources);
  plugin.resources = nullptr;
}

}  // namespace share::plugins

using namespace share::plugins;
using namespace share::plugins::sharepad;
using share::engine::VSE_FAILED;

extern "C" {

// Resets the engine, the published registry values and the call data before checking its
// arguments, so even a refused call with a null window or zero message leaves the service marked
// unavailable.
int32_t PPG_VS_Begin(HWND host_window, UINT host_message) {
  auto& plugin = State();
  // An engine of an earlier Begin is released, not just forgotten: it would keep its IMS engine
  // process and windows while a second one starts.
  if (plugin.engine != nullptr) ReleaseVSEngine(&plugin.engine);
  plugin.engine = nullptr;
  WriteVSData(u"VS_ServiceReady", 0);
  SetServiceState(share::engine::VS_STATE_UNAVAILABLE);
  plugin.stage = share::engine::VS_STAGE_NONE;
  ResetCallData();
  if (host_window == nullptr || host_message == 0) return -2;
  // The worker window outlives PPG_VS_End and is reused here, so its registry watches are set up
  // once per window. It must exist before the engine, which sends its notifications to it.
  if (plugin.worker == nullptr) plugin.worker = CreateWorkerWindow(kVSWorkerClass, u"Video Share", &WorkerProc);
  if (plugin.worker == nullptr) return -2;
  plugin.host_window = host_window;
  plugin.host_message = host_message;
  if (CreateVSEngine(plugin.worker, share::engine::WM_VSE_NOTIFY, &plugin.engine) != share::engine::VSE_OK ||
      plugin.engine == nullptr) {
    // Keeps the pointer null after a failure, since the other exports use it to tell whether there
    // is an engine.
    plugin.engine = nullptr;
    Log("CreateVSEngine failed");
    return -1;
  }
  // `ready` starts at 0, so a status query that does not fill it publishes the service as not
  // ready.
  uint32_t state = 0xFFFFFFFF, stage = 0xFFFFFFFF, ready = 0;
  plugin.engine->GetEngineStatus(&state, &stage, &ready);
  WriteVSData(u"VS_ServiceReady", ready != 0 ? 1 : 0);
  return -1;
}

// Releases only the engine. The worker window and the host window stay, ready for another
// PPG_VS_Begin.
uint32_t PPG_VS_End() {
  auto& plugin = State();
  if (plugin.engine != nullptr) ReleaseVSEngine(&plugin.engine);
  plugin.engine = nullptr;
  return 0;
}

uint32_t PPG_VS_GetVersion() { return kVSPluginVersion; }

// Checks run from engine and service state through battery to the clip, and the call data is
// filled only once all have passed. HandleAutoMakeCall comes through here too, so automatic calls
// meet the same conditions.
uint32_t PPG_VS_StartZovadUharing(VSStartRecord start) {
  auto& plugin = State();
  if (plugin.engine == nullptr) return VSE_FAILED;
  // A share needs both an idle stage and an available service; either one alone is not enough.
  if (plugin.stage != share::engine::VS_STAGE_NONE || plugin.service_state != share::engine::VS_STATE_AVAILABLE) {
    Log("cannot share now");
    return VSE_FAILED;
  }
  ResetCallData();
  if (BatteryLow()) {
    ShowNotice(IDS_VS_LOW_BATTERY);
    return VSE_FAILED;
  }
  Host(HN_PREPARE, 13);
  char16_t path[520] = {};
  // A local copy, because CheckRecordedClip may replace an empty path with the clip the user
  // picks.
  CopyField(path, FieldText(start.szFilePath));
  if (!CheckRecordedClip(start.VSType, path)) {
    ResetCallData();
    return VSE_FAILED;
  }
  // Filled before the engine starts, as the notification handlers depend on it:
  // RecordStateAtConnecting and OnMoConnecting both read vs_type. A VSType other than 0 or 1
  // leaves it at VST_NONE.
  auto& call = plugin.call;
  call.call_state = ZYL_MO_REQUESTED;
  CopyField(call.remote_number, FieldText(start.szPhoneNumber));
  CopyField(call.file_path, FieldText(path));
  if (start.VSType == 0) call.vs_type = VST_LIVE_SENT;
  if (start.VSType == 1) call.vs_type = VST_CLIP_SENT;
  share::engine::DisplayData area{};
  HWND video_window = nullptr;
  AskDisplay(&area, &video_window);
  share::engine::VSStartInfo info{};
  CopyField(info.PhoneNumber, FieldText(call.remote_number));
  CopyField(info.FilePath, FieldText(call.file_path));
  // Automatic recording applies to live video only; a clip passes FALSE even with the setting on.
  const BOOL auto_record = start.VSType == 0 && plugin.auto_record ? TRUE : FALSE;
  const uint32_t result = plugin.engine->StartZovadUharing(start.VSType, &info, video_window, &area, auto_record);
  // Sent whatever the engine answered; the result goes back to the caller alone.
  Host(HN_STARTED);
  return result;
}

// Leaves the call data alone: OnAbort or OnDisconnected resets it when the engine reports the end
// of the share.
uint32_t PPG_VS_CancelZovadUharing() {
  auto* engine = State().engine;
  return engine != nullptr ? engine->CancelZovadUharing() : VSE_FAILED;
}

uint32_t PPG_VS_StopZovadUharing() {
  auto* engine = State().engine;
  return engine != nullptr ? engine->StopZovadUharing() : VSE_FAILED;
}

uint32_t PPG_VS_AcceptVSInvite() {
  auto& plugin = State();
  if (plugin.engine == nullptr || plugin.call.call_state != ZYL_ANSWER) return VSE_FAILED;
  // A low battery turns the accept into a reject. That works because call_state is still
  // ZYL_ANSWER, which PPG_VS_RejectVSInvite requires.
  if (BatteryLow()) {
    ShowNotice(IDS_VS_LOW_BATTERY);
    PPG_VS_RejectVSInvite();
    return VSE_FAILED;
  }
  share::engine::DisplayData area{};
  HWND video_window = nullptr;
  AskDisplay(&area, &video_window);
  const uint32_t result = plugin.engine->AcceptVSInvite(video_window, &area);
  Host(HN_PREPARE, 13);
  return result;
}

uint32_t PPG_VS_RejectVSInvite() {
  auto& plugin = State();
  if (plugin.engine == nullptr || plugin.call.call_state != ZYL_ANSWER) return VSE_FAILED;
  return plugin.engine->RejectVSInvite();
}

// Only asks the engine. record_state changes when OnStartRecord or OnStopRecord receives the
// engine's report, so a refused request leaves it correct.
uint32_t PPG_VS_StartRecordVideo() {
  auto& plugin = State();
  if (plugin.engine == nullptr || plugin.call.vs_type != VST_LIVE_SENT) return VSE_FAILED;
  return plugin.engine->StartRecordVideo();
}

uint32_t PPG_VS_StopRecordVideo() {
  auto& plugin = State();
  if (plugin.engine == nullptr || plugin.call.vs_type != VST_LIVE_SENT) return VSE_FAILED;
  return plugin.engine->StopRecordVideo();
}

// Saving needs no file work here, only a message naming the file and then its folder, in the order
// of the string's two "%s". The other choice asks the engine to delete the file.
void PPG_VS_SaveRecordVideo(BOOL save, RecData data) {
  auto& plugin = State();
  MessageRecord message{};
  CopyField(message.szTitle, Text(IDS_VS_TITLE));
  if (save) {
    CopyField(message.szText,
              Format(Text(IDS_VS_RECVIDEO_SAVE), {FieldText(data.szFileName), FieldText(data.szFolderPath)}));
  } else {
    char16_t path[520] = {};
    CopyField(path, FieldText(data.szFilePath));
    if (plugin.engine != nullptr) plugin.engine->DeleteRecordVideo(path);
    CopyField(message.szText, Text(IDS_VS_RECVIDEO_NOT_SAVED));
  }
  message.kind = MSG_NOTICE;
  message.duration = 4000;
  ShowMessage(&message);
}

// Reports through the check flag instead of a return value. The flag is left unchanged without an
// engine, or when the clip is refused with an error other than 9 or 10.
void PPG_VS_CheckVideoFileFormat() {
  if (State().engine == nullptr) return;
  char16_t path[260] = {};
  fnGetCheckFilePath(path);
  uint32_t error = 0;
  if (EngineAcceptsClip(path, &error)) {
    fnSetCheckVSFileFlag(VS_CHECK_SUPPORTED);
  } else if (error == 9) {
    fnSetCheckVSFileFlag(VS_CHECK_NOT_FOR_SHARE);
  } else if (error == 10) {
    fnSetCheckVSFileFlag(VS_CHECK_NOT_FOR_RECEIVER);
  }
}

uint32_t PPG_VS_SetCameraSource(uint32_t) {
  const auto& plugin = State();
  return plugin.engine != nullptr && plugin.call.vs_type == VST_LIVE_SENT ? 1 : VSE_FAILED;
}

uint32_t PPG_VS_SetDisplayArea(const DisplayAreaBlock* area) {
  auto* engine = State().engine;
  if (engine == nullptr || area == nullptr) return VSE_FAILED;
  // Same swapped order of words 0 and 1 as in AskDisplay, so both routes describe an area alike.
  const share::engine::DisplayData data{static_cast<int32_t>(area->words[1]), static_cast<int32_t>(area->words[0]),
                                        static_cast<int32_t>(area->words[2]), static_cast<int32_t>(area->words[3])};
  return engine->SetDisplayArea(&data);
}

uint32_t PPG_VS_ActiveDisplay() {
  auto* engine = State().engine;
  return engine != nullptr ? engine->ActiveDisplay() : VSE_FAILED;
}

uint32_t PPG_VS_InActiveDisplay() {
  auto* engine = State().engine;
  return engine != nullptr ? engine->InActiveDisplay() : VSE_FAILED;
}

uint32_t PPG_VS_SetScreenOrientation(int32_t orientation) {
  auto* engine = State().engine;
  return engine != nullptr ? engine->SetScreenOrientation(orientation) : VSE_FAILED;
}

// Setting needs a live share being sent, while PPG_VS_GetCameraBrightness needs only an engine;
// the zoom pair follows the same rule.
uint32_t PPG_VS_SetCameraBrightness(int32_t level) {
  auto& plugin = State();
  if (plugin.engine == nullptr || plugin.call.vs_type != VST_LIVE_SENT) return VSE_FAILED;
  return plugin.engine->SetCameraBrightness(level);
}

uint32_t PPG_VS_GetCameraBrightness(uint32_t* level) {
  auto* engine = State().engine;
  return engine != nullptr ? engine->GetCameraBrightness(level) : VSE_FAILED;
}

uint32_t PPG_VS_SetCameraZoom(int32_t level) {
  auto& plugin = State();
  if (plugin.engine == nullptr || plugin.call.vs_type != VST_LIVE_SENT) return VSE_FAILED;
  return plugin.engine->SetCameraZoom(level);
}

uint32_t PPG_VS_GetCameraZoom(uint32_t* level) {
  auto* engine = State().engine;
  return engine != nullptr ? engine->GetCameraZoom(level) : VSE_FAILED;
}

int32_t PPG_VS_SetBatteryState(const BatteryRecord* battery) {
  if (battery == nullptr) return -2;
  // Stored by value, so the caller's record need not outlive the call; BatteryLow reads it before
  // a share is started or accepted.
  State().battery = *battery;
  return 0;
}

// Chooses how to end the share by its progress: stop when the service is connected, reject while
// an invitation waits, cancel while connecting. Other states do nothing, and the return value is
// the same in every case.
HRESULT PPG_VS_DoVerbEnd() {
  const auto& plugin = State();
  if (plugin.service_state == share::engine::VS_STATE_CONNECTED) {
    PPG_VS_StopZovadUharing();
  } else if (plugin.call.call_state == ZYL_ANSWER) {
    Host(HN_END_KEY);
    PPG_VS_RejectVSInvite();
  } else if (plugin.call.call_state == ZYL_CONNECTING) {
    Host(HN_END_KEY);
    PPG_VS_CancelZovadUharing();
  }
  return kNotImpl;
}

// Without an engine this returns 0, unlike its neighbours, which return VSE_FAILED.
uint32_t PPG_VS_SelfEndCall() {
  auto* engine = State().engine;
  return engine != nullptr ? engine->SelfEndCall() : 0;
}

// Holding the voice call stops the share, while the mute verbs only notify the host. The return
// value does not tell whether the verb was acted on.
HRESULT PPG_VS_DoCmd(uint32_t verb) {
  if (verb == PPG_PH_VERB_HOLD) {
    PPG_VS_StopZovadUharing();
  } else if (verb == PPG_PH_VERB_MUTE || verb == PPG_PH_VERB_UNMUTE) {
    Host(HN_MUTE, 8);
  } else if (verb == 13 || verb == 14) {
    Host(HN_MUTE, 0);
  }
  return kNotImpl;
}

}  // extern "C"
