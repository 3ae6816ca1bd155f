/*
 * Turns the UI's requests into bridge calls, and events from the bridge, the voice call, the
 * registry, the storage card and the radio into a state and a stage that the UI learns of through
 * posted blocks. Core messages, and a few raised locally, pass through OnMessageCallback, where a
 * handler updates the state and decides whether a block is posted. The bridge starts late: a queue
 * record arms a timer, and its tick reads the settings and runs RunVSB. Threads meet through
 * atomics, `lock_` and named events, so Shutdown has to end the event sources before it frees what
 * they use.
 */
#include "share/client/engine/src/engine_impl.h"

#include <cstring>
#include <new>

#include "platform/kernel/codepage.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_records.h"

namespace share::engine {
namespace {

HINSTANCE g_module = nullptr;
HANDLE g_ims_process = nullptr;
// Set by OnErrorCallback once `format_error_` holds the reason, and waited for by
// CheckVideoFileFormat. Init creates it only when it is null, and Shutdown closes it.
HANDLE g_video_format = nullptr;

constexpr char16_t kEngineClass[] = u"Sharebridge";
constexpr char16_t kRemindTone[] = u"REMINDING_TONE_CATEGORY";
constexpr char16_t kMediaManagerKey[] = u"Software\\ZYL\\IMS\\MediaManager";
// Milliseconds: 3, 5 and 15 minutes, then 1 and 4 hours. OnTempRegistrationFailure moves one entry
// along at each failure and stays on the last.
constexpr DWORD kRetryDelays[5] = {180000, 300000, 900000, 3600000, 14400000};
constexpr uint64_t kMemoryFullBytes = 10240;

// The block is zeroed, so members that a notification does not set read as 0. It is null when
// memory runs out, which NotifyUI accepts but callers that fill in fields must test first.
std::unique_ptr<VSENotifyBlock> NewBlock() {
  std::unique_ptr<VSENotifyBlock> block(new (std::nothrow) VSENotifyBlock);
  if (block) std::memset(block.get(), 0, sizeof *block);
  return block;
}

// `capacity` counts characters including the terminator: a 520-character field takes at most 519
// characters of the path, and the rest is cut off.
void CopyPath(char16_t* field, size_t capacity, const std::u16string& path) {
  const size_t n = std::min(path.size(), capacity - 1);
  std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), field);
  field[n] = 0;
}

HANDLE NamedEvent(const char16_t* name) {
  // Manual reset and initially unset: a wait does not clear the event, so the code has to call
  // ResetEvent before the next use. If the name already exists, the existing event is opened in
  // whatever state it has.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(name));
  if (event == nullptr) {
    VXBR_LOG("Fail! %d", static_cast<int>(GetLastError()));
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    VXBR_LOG("Warning! The named event object existed!!");
  }
  return event;
}

// The first occurrence of `from` after the path's first character, in any case.
size_t FindExtension(const std::u16string& path, std::u16string_view from) {
  // Only the path's letters are folded, so `from` has to be given in lower case.
  for (size_t i = 1; i + from.size() <= path.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < from.size() && same; ++k) {
      char16_t c = path[i + k];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      same = c == from[k];
    }
    if (same) return i;
  }
  return std::u16string::npos;
}

bool SameImageName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void SetModuleHandle(HINSTANCE module) { g_module = module; }

// ---- construction and shutdown ----

VSCEngineImpl::VSCEngineImpl(HWND notify_window, UINT notify_message)
    : notify_window_(notify_window), notify_message_(notify_message) {
  platform::RIL_Initialize(1, &VSCEngineImpl::RIL_ResultCallback, &VSCEngineImpl::RIL_NotifyCallback, 0x00FF0000,
                           this, &ril_);
  config_ = std::make_unique<RuzorEzidiConfig>(g_module);
  concurrency_ = std::make_unique<ConcurrencyManager>(g_module);
  VXBR_LOG("[VXBR] Concurrency Manager created");
  queue_ = std::make_unique<IPCHandler>();
  call_state_ = std::make_unique<CallStateMgr>();
  bridge_ = std::make_unique<VSB>();
  // The QCIF picture size at the origin, used until SetDisplayArea stores another area; a share
  // that brings its own area does not change it.
  area_ = std::make_unique<DisplayData>(DisplayData{0, 0, 176, 144});
  Init();
}

HRESULT VSCEngineImpl::Init() {
  if (!config_ || !queue_ || !call_state_ || !bridge_ || !area_) return kPointer;
  uint32_t major = 0, minor = 0, build = 0;
  GetVersion(&major, &minor, &build);
  SetVersionInfo(major, minor, build);
  config_->SetSettingsCallback(this, &VSCEngineImpl::OnSettingChanged);
  config_->SetStorageCardCallback(this, &VSCEngineImpl::OnStorageCardChanged);
  if (g_video_format == nullptr) g_video_format = NamedEvent(u"VideoFormat");
  number_event_ = NamedEvent(u"MSISDN");
  registration_event_ = NamedEvent(u"VXBR");
  // A window of zero size that serves to receive the engine's timers. Its user data is set only
  // after CreateWindow returns, so messages sent during creation find a null engine, which
  // EngineWndProc allows for.
  if (engine_window_ == nullptr) {
    WNDCLASS window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &VSCEngineImpl::EngineWndProc;
    window_class.hInstance = g_module;
    window_class.lpszClassName = kEngineClass;
    RegisterClass(&window_class);
    engine_window_ = CreateWindow(kEngineClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, g_module, nullptr);
    if (engine_window_) SetWindowLongPtr(engine_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Both callbacks are in place before the IMS program is launched, so its records find a
  // receiver.
  queue_->SetCallback(this, &VSCEngineImpl::OnIMSCallback);
  call_state_->SetCallback(this, &VSCEngineImpl::OnCallStateChanged);
  LaunchProcess(kImsProgram);
  VXBR_LOG("[VXBR] IMS Service launched!");
  sounds_ = std::make_unique<EventSoundPlayer>();
  *area_ = DisplayData{0, 0, 176, 144};
  config_->UpdateNetworkStatus(FALSE);
  VSStartParams params{};
  GetRTCPSettings(&params.rtcp_interval, &params.rtcp_retry);
  config_->GetCodecProfile(&params.profile);
  bridge_->SetParams(&params);
  bridge_->SetRegisterStatusCallback(this, &VSCEngineImpl::OnRegisterStatusChanged);
  bridge_->SetMessageCallback(this, &VSCEngineImpl::OnMessageCallback);
  bridge_->SetErrorCallback(this, &VSCEngineImpl::OnErrorCallback);
  bridge_->SetCapabilityCallback(this, &VSCEngineImpl::OnCapabilityChanged);
  // The registry flag is written as well as the member, so a "ready" left there by an earlier run
  // does not stand until registration.
  service_ready_ = false;
  SetServiceReady(false);
  return kOk;
}

VSCEngineImpl::~VSCEngineImpl() { Shutdown(); }

// Members are tested before use and cleared afterwards, so the destructor can run this again after
// an explicit call. DestroyWindow works only on the thread that created the window, so Shutdown
// belongs on the thread that built the engine.
void VSCEngineImpl::Shutdown() {
  // Only a started core has a registration to end.
  if (bridge_ && bridge_->core()) {
    bridge_->DeRegister();
    // OnDeregistered sets this event from the core's port thread, so the wait has to come before
    // the bridge is stopped. It gives up after five seconds and shutdown goes on.
    if (registration_event_) WaitForSingleObject(registration_event_, 5000);
  }
  TerminateProcessByPath(kImsProgram);
  // Every thread that calls into the engine ends before anything it uses goes: the queue
  // reader, the call-state watches (a running one may wait for the call list), the settings
  // watches, the RIL proxy, the engine window, and the bridge with the core's port thread.
  if (queue_) queue_->Close();
  queue_.reset();
  call_state_.reset();
  if (config_) config_->StopWatching();
  if (ril_) platform::RIL_Deinitialize(ril_);
  ril_ = nullptr;
  if (engine_window_) {
    // Cleared first, so messages sent while the window is being destroyed no longer reach the
    // engine.
    SetWindowLongPtr(engine_window_, GWLP_USERDATA, 0);
    DestroyWindow(engine_window_);
    engine_window_ = nullptr;
  }
  if (bridge_) bridge_->Stop();
  bridge_.reset();
  // The bridge and RIL callbacks set these events, so the handles are closed only after both
  // sources have ended.
  for (HANDLE* event : {&registration_event_, &number_event_}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
  if (g_video_format) CloseHandle(g_video_format);
  g_video_format = nullptr;
  area_.reset();
  concurrency_.reset();
  config_.reset();
  sounds_.reset();
}

uint16_t VSCEngineImpl::BuildNumberOf(const char* date, const char* time) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // 12 stands for a month name not in the table. The offsets 4 and 7 follow the fixed "Mmm dd
  // yyyy" layout of __DATE__, and atoi skips the blank that pads a one-digit day.
  int m = 12;
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(date, kMonths[i], 3) == 0) m = i;
  }
  const int d = std::atoi(date + 4);
  const int y = std::atoi(date + 7);
  const int h = std::atoi(time);
  // Packs year, month, day and three-hour slot into one number: with y - 2000 = 10, m = 2, d = 5
  // and h = 14 it is (122 * 31 + 5) * 10 + 4 + 1 = 37875. Two builds within the same slot get the
  // same number, and results from 65536 up wrap to 0.
  return static_cast<uint16_t>(((((y - 2000) * 12 + m) * 31 + d) * 10 + h / 3 + 1) % 65536);
}

uint16_t VSCEngineImpl::GetBuildNumber() { return BuildNumberOf(__DATE__, __TIME__); }

uint32_t VSCEngineImpl::GetScreenRotation() {
  const DWORD angle = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"System\\GDI\\Rotation", u"Angle", 0);
  if (angle == 90) return 3;
  if (angle == 270) return 2;
  return 1;
}

HRESULT VSCEngineImpl::LaunchProcess(const char16_t* path) {
  PROCESS_INFORMATION info{};
  if (!CreateProcess(reinterpret_cast<LPCWSTR>(path), nullptr, nullptr, nullptr, FALSE, 0x10, nullptr, nullptr,
                     nullptr, &info)) {
    return kFail;
  }
  if (info.hThread) CloseHandle(info.hThread);
  // Only the newest process handle is kept. A failed launch returns earlier and leaves the
  // previous handle in place.
  if (g_ims_process) CloseHandle(g_ims_process);
  g_ims_process = info.hProcess;
  // Blocks the caller for a second after a successful launch, and with it the engine's
  // constructor.
  Sleep(1000);
  return kOk;
}

HRESULT VSCEngineImpl::TerminateProcessByPath(const char16_t* path) {
  if (path == nullptr) return kFail;
  // Only the file name after the last separator is compared, so a program of the same name in
  // another folder matches too.
  std::u16string_view image(path);
  if (const auto slash = image.find_last_of(u"\\/"); slash != std::u16string_view::npos) {
    image = image.substr(slash + 1);
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == nullptr || snapshot == INVALID_HANDLE_VALUE) return kFail;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  // The scan runs to the end, so with several matches the last one listed is the process that is
  // ended.
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (SameImageName(reinterpret_cast<const char16_t*>(entry.szExeFile), image)) found = entry.th32ProcessID;
  }
  CloseToolhelp32Snapshot(snapshot);
  if (found == 0) return kFail;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, found);
  if (process == nullptr) return kFail;
  const BOOL ended = TerminateProcess(process, 0);
  // TerminateProcess only starts the termination; the wait lets the process really go, for up to
  // five seconds.
  if (ended) WaitForSingleObject(process, 5000);
  CloseHandle(process);
  return ended ? kOk : kFail;
}

LRESULT VSCEngineImpl::EngineWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* engine = reinterpret_cast<VSCEngineImpl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_TIMER:
      if (engine) engine->OnTimer(hwnd);
      break;
    case WM_SIZE: VXBR_LOG("WM_SIZE"); break;
    case WM_SETTINGCHANGE: VXBR_LOG("WM_SETTINGCHANGE"); break;
    case WM_WINDOWPOSCHANGED: VXBR_LOG("WM_WINDOWPOSCHANGED"); break;
    default: break;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// ---- helpers ----

VSDisplayInfo VSCEngineImpl::DisplayRequest(const DisplayData& area, HWND window) const {
  VSDisplayInfo info{};
  // The fields are cut to 16 bits, so values outside 0 to 65535 wrap: -1 is sent as 65535.
  info.top = static_cast<uint16_t>(area.nTop);
  info.left = static_cast<uint16_t>(area.nLeft);
  info.width = static_cast<uint16_t>(area.nWidth);
  info.height = static_cast<uint16_t>(area.nHeight);
  // Takes the stored rotation, so callers that want the current one assign GetScreenRotation() to
  // `rotation_` first.
  info.rotation = static_cast<uint8_t>(rotation_);
  info.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
  return info;
}

// Stamps the block with the current call id and passes it to the UI window. Once posted, the block
// belongs to the receiver, which has to free it; if posting fails, the unique_ptr frees it here.
void VSCEngineImpl::NotifyUI(uint32_t code, std::unique_ptr<VSENotifyBlock> block) {
  if (!block) {
    VXBR_LOG("[VXBR] Out of memory!!");
    return;
  }
  block->callID = call_id_;
  // Without a window the message would go to the posting thread's queue, where no one frees it.
  if (notify_window_ && PostMessage(notify_window_, notify_message_, code, reinterpret_cast<LPARAM>(block.get()))) {
    // The receiver may have freed the block by now; release only drops the pointer and does not
    // touch the memory.
    block.release();
  }
}

void VSCEngineImpl::Notify(uint32_t code) { NotifyUI(code, NewBlock()); }

void VSCEngineImpl::UpdateStatus() {
  auto block = NewBlock();
  if (!block) return;
  block->PARAM.vsStatus.state = state_;
  block->PARAM.vsStatus.stage = stage_;
  VXBR_LOG("[VXBR] UpdateStatus(): State: %d, Stage: %d", static_cast<int>(state_.load()),
           static_cast<int>(stage_.load()));
  NotifyUI(VSE_N_STATUS_CHANGE, std::move(block));
}

void VSCEngineImpl::NotifyError(uint32_t error) {
  auto block = NewBlock();
  if (!block) return;
  block->PARAM.vsError.errorNum = error;
  NotifyUI(VSE_N_ERROR, std::move(block));
}

void VSCEngineImpl::SetPowerKey() { WriteClientDword(u"VSCRunning", 1); }

// Writes only the registry copy; callers set `service_ready_` themselves next to this call to keep
// the two in step.
void VSCEngineImpl::SetServiceReady(bool ready) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\PHONE\\VSData", u"VS_ServiceReady", ready ? 1 : 0);
}

void VSCEngineImpl::PlayRemindEvent() {
  if (!sounds_) return;
  sounds_->RegisterSound(kRemindTone, kRemindTone, u"\\Windows\\remindtone.wav", u"pw1pw1p", 5, 5);
  sounds_->Play(kRemindTone, 0);
}

void VSCEngineImpl::StopRemindEvent() {
  if (sounds_) sounds_->Stop(kRemindTone);
}

bool VSCEngineImpl::IsMemoryFull() {
  VXBR_LOG("[VXBR] IsMemoryFull()");
  std::u16string root;
  // When the root or the free space cannot be found, the storage counts as not full, so recording
  // is not refused. Exactly 10240 free bytes counts as full.
  if (!config_ || config_->GetStorageRoot(&root) != kOk) return false;
  uint64_t free_bytes = 0;
  return FreeBytesCe(root, &free_bytes) && free_bytes <= kMemoryFullBytes;
}

// Makes the recording's extension agree with the codec the MediaManager key names.
// GetRecordFileName chose the extension from the user's codec setting before recording began, and
// the two can differ.
void VSCEngineImpl::VerifyFileFormat() {
  // Holds up the calling thread for half a second before the codec is read. When a share ends,
  // this happens inside OnMessageCallback with `lock_` held.
  Sleep(500);
  const std::u16string codec = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kMediaManagerKey, u"CODEC_TYPE", u"", 64);
  if (codec.empty()) VXBR_LOG("[VXBR] VerifyFileFormat - Open reg value failed");
  std::u16string path;
  if (config_) config_->GetRecordedPath(&path);
  if (!bridge_) return;
  std::u16string_view from, to;
  if (codec == u"H263") {
    from = u".mp4";
    to = u".3gp";
  } else if (codec == u"MP4V-ES") {
    from = u".3gp";
    to = u".mp4";
  } else {
    VXBR_LOG("[VXBR] Unknown codec type, do not change file name");
    return;
  }
  const size_t at = FindExtension(path, from);
  // The other codec's extension does not occur, so the name is left as it is.
  if (at == std::u16string::npos) return;
  std::u16string renamed = path;
  // Both extensions are four characters long, so `to.size()` also covers the old one: "VS_005.mp4"
  // becomes "VS_005.3gp".
  renamed.replace(at, to.size(), to);
  // The new name is kept only when the file is there under it.
  if (MoveFileCe(path, renamed)) {
    config_->SetRecordedPath(renamed);
  } else {
    VXBR_LOG("[VXBR] VerifyFileFormat - rename failed, keeping %s", platform::ToUtf8(path).c_str());
  }
}

// The UI hears of a recording's start (1) or stop (0) from OnTimer about a second later. A further
// call before the tick replaces the action and restarts the same timer, so a stop soon after a
// start is reported alone.
void VSCEngineImpl::StartRecordTimer(uint32_t action) {
  record_action_ = action;
  if (engine_window_) record_timer_ = SetTimer(engine_window_, kRecordTimer, 1000, nullptr);
}

std::u16string VSCEngineImpl::remote_number() {
  std::lock_guard lock(number_mutex_);
  return remote_number_;
}

void VSCEngineImpl::SetRemoteNumber(const char16_t* number) {
  std::lock_guard lock(number_mutex_);
  remote_number_ = number ? number : u"";
}

// ---- operations ----

uint32_t VSCEngineImpl::StartZovadUharing(uint32_t VSType, const VSStartInfo* info, HWND hWnd,
                                          const DisplayData* area, BOOL bAutoRecord) {
  if (!bridge_) {
    VXBR_LOG("[VXBR] Out of memory!!");
    return VSE_NO_BRIDGE;
  }
  if (info == nullptr) {
    VXBR_LOG("[VXBR] Bad parameter!!");
    return VSE_BAD_PARAMETER;
  }
  std::string clip;
  if (VSType != 0) {
    // The clip's path in the platform's code page; a path it cannot hold exactly names another
    // file, so the share is refused.
    char narrow[258];
    // The search ends at the first zero or after 520 characters, so a field without a terminator
    // is not read past its end. The narrow form may then take 257 bytes plus its terminator.
    std::u16string wide(info->FilePath, std::find(info->FilePath, info->FilePath + 520, u'\0'));
    char16_t back[260] = {};
    if (WideToNarrow(narrow, wide.c_str(), sizeof narrow, 0) == nullptr ||
        MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<LPWSTR>(back), 260) == 0 ||
        std::u16string(back) != wide) {
      VXBR_LOG("[VXBR] Bad parameter!!");
      return VSE_FAILED;
    }
    clip = narrow;
  }
  // Nothing of the engine's state has changed up to here, so a refused request leaves it as it
  // was.
  SetPowerKey();
  // What an earlier share left behind is cleared before the bridge is asked, because the core's
  // messages for the new share arrive on another thread and set `connecting_` again.
  connecting_ = false;
  cancel_pending_ = false;
  card_removed_ = false;
  own_share_ = true;
  if (concurrency_) concurrency_->SetPriority();
  rotation_ = GetScreenRotation();
  video_window_ = hWnd;
  const VSDisplayInfo display = DisplayRequest(area ? *area : *area_, hWnd);
  if (VSType != 0) {
    bridge_->StartPrerecordVideo(clip.c_str(), &display);
  } else if (bAutoRecord && !IsMemoryFull()) {
    std::u16string file;
    config_->GetRecordFileName(&file);
    bridge_->StartRecording(file.c_str(), &display);
    recording_ = true;
  } else {
    // The share goes ahead without recording; the memory-full error is held back until
    // OnCallConnected posts it.
    if (bAutoRecord) memory_full_pending_ = true;
    bridge_->StartLive(&display);
  }
  stage_ = VS_STAGE_OUTGOING;
  UpdateStatus();
  // Raised locally along the same path as a core message, so the UI gets VSE_N_MO_START after the
  // status block posted above.
  OnMessageCallback(this, MSG_VS_CALL_INVITING);
  return VSE_OK;
}

uint32_t VSCEngineImpl::CancelZovadUharing() {
  if (!bridge_) return VSE_NO_BRIDGE;
  // Before the connecting message the cancel is only noted, and OnCallConnecting sends it when
  // that message comes. From then on it goes straight to the bridge.
  if (!connecting_) {
    cancel_pending_ = true;
  } else {
    bridge_->Cancel();
  }
  own_share_ = false;
  return VSE_OK;
}

uint32_t VSCEngineImpl::StopZovadUharing() {
  if (!bridge_) return VSE_NO_BRIDGE;
  IPCHandler::Write(MQ_BACKLIGHT, 0);
  SystemIdleTimerReset();
  // Cleared before the bridge is told, because HandleMessage uses it to decide whether the ended
  // message counts as a local or a remote end.
  own_share_ = false;
  bridge_->StopRuzorEzidi();
  return VSE_OK;
}

uint32_t VSCEngineImpl::AcceptVSInvite(HWND hWnd, const DisplayData* area) {
  if (!bridge_) return VSE_NO_BRIDGE;
  video_window_ = hWnd;
  const VSDisplayInfo display = DisplayRequest(area ? *area : *area_, hWnd);
  bridge_->Accept(&display);
  // Raised here to stop the reminder tone, set `connecting_` and, the stage being incoming, give
  // the UI VSE_N_MT_CONNECTING.
  OnMessageCallback(this, MSG_VS_CALL_CONNECTING);
  return VSE_OK;
}

uint32_t VSCEngineImpl::RejectVSInvite() {
  if (!bridge_) return VSE_NO_BRIDGE;
  if (concurrency_) concurrency_->ReleasePriority();
  StopRemindEvent();
  bridge_->Reject();
  // In simulation the ended message is raised here, which returns stage and state to rest.
  if (config_ && config_->IsSimulated()) OnMessageCallback(this, MSG_VS_CALL_ENDED);
  return VSE_OK;
}

uint32_t VSCEngineImpl::StartRecordVideo() {
  if (!bridge_ || !config_) return VSE_NO_BRIDGE;
  if (IsMemoryFull()) {
    NotifyError(10);
    return VSE_FAILED;
  }
  CodecProfile profile{};
  // The current codec setting is sent before the recording is asked for, so that Record finds the
  // new profile in place.
  config_->GetCodecProfile(&profile);
  bridge_->SetProfile(&profile);
  std::u16string file;
  config_->GetRecordFileName(&file);
  bridge_->Record(file.c_str());
  StartRecordTimer(1);
  return VSE_OK;
}

uint32_t VSCEngineImpl::StopRecordVideo() {
  if (!bridge_) return VSE_NO_BRIDGE;
  bridge_->StopRecord();
  // Runs after the stop request because it renames the file, and before the timer, so that OnTimer
  // reports the final name.
  VerifyFileFormat();
  StartRecordTimer(0);
  return VSE_OK;
}

uint32_t VSCEngineImpl::DeleteRecordVideo(const char16_t* szFilePath) {
  if (szFilePath == nullptr) return VSE_BAD_PARAMETER;
  // The counter steps back only if the file was really deleted.
  if (DeleteFileCe(szFilePath) && config_) config_->OnRecordedFileDeleted(szFilePath);
  return VSE_OK;
}

uint32_t VSCEngineImpl::SetCameraSource() { return VSE_OK; }

uint32_t VSCEngineImpl::SetDisplayArea(const DisplayData* area) {
  if (!bridge_) return VSE_NO_BRIDGE;
  if (area == nullptr) return VSE_BAD_PARAMETER;
  const uint32_t rotation = GetScreenRotation();
  // A new size is a change as much as a new position.
  if (std::memcmp(area, area_.get(), sizeof *area) == 0 && rotation == rotation_) {
    VXBR_LOG("[VXBR] Display coordinates not changed, do not invoke VSB function");
    return VSE_OK;
  }
  *area_ = *area;
  rotation_ = rotation;
  // While no share is up the area is only stored, and the next share reads it from `area_`.
  if (state_ != VS_STATE_AVAILABLE) {
    const VSDisplayInfo display = DisplayRequest(*area_, video_window_);
    bridge_->NormalScreen(&display);
  }
  return VSE_OK;
}

uint32_t VSCEngineImpl::ActiveDisplay() {
  if (!bridge_) return VSE_NO_BRIDGE;
  bridge_->SetVideo(TRUE);
  return VSE_OK;
}

uint32_t VSCEngineImpl::InActiveDisplay() {
  if (!bridge_) return VSE_NO_BRIDGE;
  bridge_->SetVideo(FALSE);
  return VSE_OK;
}

uint32_t VSCEngineImpl::SetScreenOrientation(int32_t orientation) {
  if (!bridge_) return VSE_NO_BRIDGE;
  VXBR_LOG("[VXBR] SetScreenOrientation %d", orientation);
  return VSE_OK;
}

uint32_t VSCEngineImpl::SetCameraBrightness(int32_t level) {
  if (!bridge_) return VSE_NO_BRIDGE;
  // Compared as 16-bit values; a level equal to the stored one sends nothing.
  if (static_cast<uint16_t>(level) == brightness_) return VSE_OK;
  brightness_ = static_cast<uint16_t>(level);
  // The bridge gets the level limited to 1 to 5, so 9 is sent as 5. In the available state the
  // level is only remembered, and OnCallConnected sends it for an outgoing share.
  if (state_ != VS_STATE_AVAILABLE) bridge_->SetCameraBrightness(static_cast<uint32_t>(std::clamp(level, 1, 5)));
  return VSE_OK;
}

uint32_t VSCEngineImpl::GetCameraBrightness(uint32_t* level) {
  if (!bridge_) return VSE_NO_BRIDGE;
  if (level == nullptr) return VSE_BAD_PARAMETER;
  uint16_t value = 0;
  // On failure `*level` stays untouched, so callers have to look at the result first.
  if (bridge_->GetCameraBrightness(&value) != kOk) return VSE_FAILED;
  *level = value;
  return VSE_OK;
}

uint32_t VSCEngineImpl::SetCameraZoom(int32_t level) {
  if (!bridge_) return VSE_NO_BRIDGE;
  if (static_cast<uint16_t>(level) == zoom_) return VSE_OK;
  zoom_ = static_cast<uint16_t>(level);
  // The UI's levels map to the bridge's 0 to 2: 1 and below give 0, 2 gives 1, and 3 and above
  // give 2.
  if (state_ != VS_STATE_AVAILABLE) bridge_->SetCameraZoom(level <= 1 ? 0 : level == 2 ? 1 : 2);
  return VSE_OK;
}

uint32_t VSCEngineImpl::GetCameraZoom(uint32_t* level) {
  if (!bridge_) return VSE_NO_BRIDGE;
  if (level == nullptr) return VSE_BAD_PARAMETER;
  uint16_t value = 0;
  if (bridge_->GetCameraZoom(&value) != kOk) return VSE_FAILED;
  *level = value;
  return VSE_OK;
}

uint32_t VSCEngineImpl::CheckVideoFileFormat(const char16_t* szFilePath, uint32_t* pnErrCode) {
  if (!bridge_) return VSE_NO_BRIDGE;
  if (szFilePath == nullptr || pnErrCode == nullptr) return VSE_BAD_PARAMETER;
  uint32_t supported = 0;
  uint8_t codec = 0;
  if (bridge_->CheckVideoFormat(szFilePath, &supported, &codec) == kOk) {
    *pnErrCode = 0;
    return supported;
  }
  VXBR_LOG("[VXBR] Unsupported");
  // The reason for the refusal comes separately, through OnErrorCallback, which stores
  // `format_error_` and sets the event. Without an event, or after five seconds without an answer,
  // the code is 9.
  const DWORD wait = g_video_format ? WaitForSingleObject(g_video_format, 5000) : WAIT_FAILED;
  if (wait == WAIT_OBJECT_0) {
    *pnErrCode = format_error_;
  } else {
    if (wait == WAIT_TIMEOUT) VXBR_LOG("[VXBR] CheckVideoFormat - Wait timeout");
    *pnErrCode = 9;
  }
  // The event is manual reset; left set, it would end the next check's wait at once with an old
  // reason.
  if (g_video_format) ResetEvent(g_video_format);
  return 0;
}

uint32_t VSCEngineImpl::SyncPhoneStatusToEngine(uint32_t kind, const uint32_t* status) {
  if (status == nullptr) return 0;
  // `status` has to hold at least four entries, as the fourth is read here. Other kinds and values
  // change nothing and still return 1.
  if (kind == 1 && status[3] == 1) {
    state_ = VS_STATE_AVAILABLE;
    UpdateStatus();
    auto block = NewBlock();
    if (block) {
      block->PARAM.vsCapability.status = 0;
      NotifyUI(VSE_N_CAPABILITY_STATUS_CHANGE, std::move(block));
    }
  }
  return 1;
}

uint32_t VSCEngineImpl::GetEngineStatus(uint32_t* state, uint32_t* stage, uint32_t* serviceReady) {
  if (state == nullptr || stage == nullptr || serviceReady == nullptr) return VSE_BAD_PARAMETER;
  *state = state_;
  *stage = stage_;
  *serviceReady = service_ready_ ? 1 : 0;
  return VSE_OK;
}

uint32_t VSCEngineImpl::GetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  if (major == nullptr || minor == nullptr || build == nullptr) return VSE_BAD_PARAMETER;
  *major = 1;
  *minor = 0;
  *build = GetBuildNumber();
  return VSE_OK;
}

uint32_t VSCEngineImpl::SelfEndCall() {
  // OnCallTerminated reads this to choose the value it reports, and clears it when it reports a
  // disconnect.
  self_ended_ = true;
  return 1;
}

// ---- timers and the bridge's start ----

void VSCEngineImpl::OnTimer(HWND window) {
  // Timers are told apart by which stored id is set, not by the message, and one tick serves one
  // of them. Taking the id and killing the timer makes each a one-shot; another timer that is due
  // keeps ticking and gets its turn later.
  if (const UINT_PTR timer = service_ready_timer_.exchange(0)) {
    KillTimer(window, timer);
    // The switch may have changed since the constructor read it, so it is read again before
    // deciding.
    if (config_) config_->RefreshVSData();
    if (config_ && config_->ServiceOn()) {
      // Can hold this window's thread for up to nine seconds. `bridge_running_` is set whatever
      // the result, so later switch changes register or deregister instead of starting the bridge
      // again.
      RunVSB();
      bridge_running_ = true;
    }
    return;
  }
  if (const UINT_PTR timer = retry_timer_.exchange(0)) {
    KillTimer(window, timer);
    if (bridge_) bridge_->Register();
    return;
  }
  // Only loaded, not taken: if no block can be allocated, the timer stays armed and the next tick
  // tries again.
  if (const UINT_PTR timer = record_timer_.load()) {
    auto block = NewBlock();
    if (!block) return;
    record_timer_ = 0;
    KillTimer(window, timer);
    if (record_action_ == 1) {
      recording_ = true;
      block->PARAM.vsrecordInfo.result = 1;
      NotifyUI(VSE_N_START_RECORD, std::move(block));
    } else {
      recording_ = false;
      std::u16string path;
      if (config_) config_->GetRecordedPath(&path);
      VXBR_LOG("[VXBR] Stop Recording: file recorded to %s", platform::ToUtf8(path).c_str());
      // Reported only while the share is still connected; otherwise the block is freed unposted,
      // as the end of a share sends the path in its own notification.
      if (state_ == VS_STATE_CONNECTED) {
        block->PARAM.vsrecordInfo.result = 1;
        CopyPath(block->PARAM.vsrecordInfo.FilePath, 520, path);
        NotifyUI(VSE_N_STOP_RECORD, std::move(block));
      }
    }
  }
}

HRESULT VSCEngineImpl::RunVSB() {
  VXBR_LOG("[VXBR] RunVSB");
  if (!bridge_) return kPointer;
  const VSDisplayInfo display = DisplayRequest(*area_, notify_window_);
  // Start comes before Initialize, and the status callback sets the event from another thread
  // while this one waits, for up to nine seconds.
  bridge_->Start();
  bridge_->Initialize(&display);
  if (registration_event_ == nullptr) registration_event_ = NamedEvent(u"VXBR");
  const DWORD wait = registration_event_ ? WaitForSingleObject(registration_event_, 9000) : WAIT_FAILED;
  switch (wait) {
    case WAIT_OBJECT_0:
      VXBR_LOG("[VXBR] RuzorEzidi Registered!");
      service_ready_ = true;
      SetServiceReady(true);
      // Reset because Shutdown waits on the same manual-reset event for the deregistration.
      ResetEvent(registration_event_);
      return kOk;
    case WAIT_TIMEOUT:
      VXBR_LOG("[VXBR] RuzorEzidi Registered Failed - Timeout");
      // In simulation a timeout still marks the service as ready, though the result stays kFail.
      if (config_ && config_->IsSimulated()) {
        service_ready_ = true;
        SetServiceReady(true);
      }
      ResetEvent(registration_event_);
      return kFail;
    case WAIT_ABANDONED:
      VXBR_LOG("[VXBR] RuzorEzidi Registered Failed");
      ResetEvent(registration_event_);
      return kFail;
    default:
      VXBR_LOG("[VXBR] RuzorEzidi Registered Failed unknown");
      return kFail;
  }
}

// ---- the bridge's callbacks ----

int VSCEngineImpl::OnMessageCallback(void* context, uint32_t id) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr) return 0;
  // Core messages on the port thread and those raised by the UI's operations take turns here. The
  // lock is held through the whole handler, including its bridge calls and VerifyFileFormat's
  // delay.
  std::lock_guard lock(self->lock_);
  auto block = NewBlock();
  if (!block) {
    VXBR_LOG("[VXBR] Out of memory!!");
    return 0;
  }
  uint32_t code = 0;
  // A handler that returns true wants the block posted under `code`; on false the block is freed
  // here.
  if (self->HandleMessage(id, *block, &code)) self->NotifyUI(code, std::move(block));
  return 1;
}

bool VSCEngineImpl::HandleMessage(uint32_t id, VSENotifyBlock& block, uint32_t* code) {
  switch (id) {
    case MSG_VS_CALL_INVITED: return OnCallInvited(block, code);
    case MSG_VS_CALL_INVITING: return OnCallInviting(block, code);
    case MSG_VS_CALL_CONNECTED: return OnCallConnected(block, code);
    case MSG_VS_CALL_CONNECTING: return OnCallConnecting(block, code);
    // The same message means two things: with `own_share_` still set the other side ended the
    // share, while after a local cancel or stop, or for an incoming share, it is a plain
    // termination.
    case MSG_VS_CALL_ENDED:
      return own_share_ ? OnCallRemoteTerminated(block, code) : OnCallTerminated(block, code);
    case MSG_VS_CALL_REMOTE_TERMINATED: return OnCallRemoteTerminated(block, code);
    // Here the state decides instead: an end before the connection is handled like a remote one
    // and gives an abort.
    case MSG_VS_CALL_TERMINATED:
      return state_ == VS_STATE_CONNECTED ? OnCallTerminated(block, code) : OnCallRemoteTerminated(block, code);
    // The registration messages post no block of their own; what the UI hears comes from the calls
    // they make.
    case MSG_VS_REGISTERED: OnRegistered(); return false;
    case MSG_VS_REGISTRATION_FAILED: OnRegistrationFailed(); return false;
    case MSG_VS_DEREGISTERED: OnDeregistered(); return false;
    case MSG_VS_TEMP_REGISTRATION_FAILURE: OnTempRegistrationFailure(); return false;
    case MSG_VS_STORAGECARD_REMOVED:
      VXBR_LOG("[VXBR] OnStorageCardNotice - Card removed during VS recording");
      block.PARAM.vsError.errorNum = 9;
      *code = VSE_N_ERROR;
      return true;
    default: return false;
  }
}

bool VSCEngineImpl::OnCallInvited(VSENotifyBlock& block, uint32_t* code) {
  SetPowerKey();
  connecting_ = false;
  cancel_pending_ = false;
  if (concurrency_) concurrency_->SetPriority();
  stage_ = VS_STAGE_INCOMING;
  // Posted at once, while the invite block follows after this returns, so the UI sees the incoming
  // stage first.
  UpdateStatus();
  IPCHandler::Write(MQ_BACKLIGHT, 1);
  PlayRemindEvent();
  // The invite carries a fixed placeholder text, not the number held in `remote_number_`.
  CopyPath(block.PARAM.vsInvite.RemoteNumber, 522, kInvitePlaceholder);
  *code = VSE_N_MT_INVITE;
  return true;
}

bool VSCEngineImpl::OnCallInviting(VSENotifyBlock&, uint32_t* code) {
  IPCHandler::Write(MQ_BACKLIGHT, 1);
  *code = VSE_N_MO_START;
  return true;
}

bool VSCEngineImpl::OnCallConnecting(VSENotifyBlock&, uint32_t* code) {
  connecting_ = true;
  StopRemindEvent();
  // A cancel asked for before this point is sent now, and the UI gets no connecting message. The
  // flag stays set until the next share or invitation clears it.
  if (cancel_pending_) {
    if (bridge_) bridge_->Cancel();
    return false;
  }
  *code = stage_ == VS_STAGE_OUTGOING ? VSE_N_MO_CONNECTING : VSE_N_MT_CONNECTING;
  return true;
}

bool VSCEngineImpl::OnCallConnected(VSENotifyBlock&, uint32_t* code) {
  state_ = VS_STATE_CONNECTED;
  if (bridge_) {
    const VSDisplayInfo display = DisplayRequest(*area_, video_window_);
    vs_display_st record;
    // Called for its effect on the bridge's stored display info, which `display` replaces; the
    // filled record is not used.
    bridge_->SetDisplayInfo(&record, &display, 28);
    // Levels chosen while no share was up were only remembered, so they are sent now, for an
    // outgoing share.
    if (stage_ == VS_STAGE_OUTGOING) {
      bridge_->SetCameraBrightness(brightness_);
      bridge_->SetCameraZoom(zoom_);
    }
  }
  UpdateStatus();
  // The card went after the recording share was started but before it connected, so the recording
  // is stopped and error 9 posted now.
  if (card_removed_) {
    VXBR_LOG("[VXBR] OnStorageCardNotice - Card removed during VS recording");
    if (bridge_) bridge_->StopRecord();
    NotifyError(9);
  }
  // The exchange makes sure the held-back error is posted once. Like the status above, it reaches
  // the UI before VSE_N_CONNECTED.
  if (memory_full_pending_.exchange(false)) NotifyError(10);
  *code = VSE_N_CONNECTED;
  return true;
}

bool VSCEngineImpl::OnCallRemoteTerminated(VSENotifyBlock& block, uint32_t* code) {
  VXBR_LOG("[VXBR] OnCallRemoteTerminated state %d stage %d call %d", static_cast<int>(state_.load()),
           static_cast<int>(stage_.load()), static_cast<int>(call_state_value_.load()));
  if (concurrency_) concurrency_->ReleasePriority();
  StopRemindEvent();
  IPCHandler::Write(MQ_BACKLIGHT, 0);
  // Decided before state, stage and `recording_` are reset below: a connected share ends as
  // disconnected, with the file's path if it was recorded, and any other as aborted.
  if (state_ == VS_STATE_CONNECTED) {
    if (recording_) {
      VerifyFileFormat();
      std::u16string path;
      if (config_) config_->GetRecordedPath(&path);
      CopyPath(block.PARAM.stopVSInd.FilePath, 520, path);
    }
    *code = VSE_N_DISCONNECTED;
  } else {
    *code = VSE_N_ABORT;
  }
  block.PARAM.vsAbort.reason = 2;
  // An unavailable state outlives the share; only a later capability or phone status makes it
  // available again.
  if (state_ != VS_STATE_UNAVAILABLE) state_ = VS_STATE_AVAILABLE;
  stage_ = VS_STAGE_NONE;
  UpdateStatus();
  recording_ = false;
  return true;
}

bool VSCEngineImpl::OnCallTerminated(VSENotifyBlock& block, uint32_t* code) {
  VXBR_LOG("[VXBR] OnCallTerminated state %d stage %d call %d", static_cast<int>(state_.load()),
           static_cast<int>(stage_.load()), static_cast<int>(call_state_value_.load()));
  // Taken before the stage is cleared: without a share in progress the state is still tidied up,
  // but the prepared block is not posted.
  const bool post = stage_ != VS_STAGE_NONE;
  const uint32_t call = call_state_value_;
  bool disconnect = false;
  if (state_ == VS_STATE_CONNECTED) {
    disconnect = true;
  } else if (state_ == VS_STATE_UNAVAILABLE) {
    // A share that was running when coverage went has already been set to unavailable; with
    // `is3g_` false it still ends as disconnected, not as aborted.
    disconnect = call == CALL_STATE_ONHOLD || call == CALL_STATE_MULTIPARTY || call == CALL_STATE_IDLE || !is3g_;
  }
  if (disconnect) {
    if (recording_) {
      VerifyFileFormat();
      std::u16string path;
      if (config_) config_->GetRecordedPath(&path);
      CopyPath(block.PARAM.stopVSInd.FilePath, 520, path);
    }
    *code = VSE_N_DISCONNECTED;
    // The conditional covers the whole `||` expression: 1 if the user ended a call that is now
    // idle or the call value is at most CALL_STATE_MULTIPARTY, otherwise 2.
    block.PARAM.stopVSInd.respStatus =
        (self_ended_ && call == CALL_STATE_IDLE) || call <= CALL_STATE_MULTIPARTY ? 1 : 2;
    self_ended_ = false;
  } else {
    *code = VSE_N_ABORT;
    block.PARAM.vsAbort.reason = self_ended_ || call <= CALL_STATE_ONHOLD ? 1 : 2;
  }
  stage_ = VS_STAGE_NONE;
  if (state_ != VS_STATE_UNAVAILABLE) state_ = VS_STATE_AVAILABLE;
  UpdateStatus();
  recording_ = false;
  if (concurrency_) concurrency_->ReleasePriority();
  IPCHandler::Write(MQ_BACKLIGHT, 0);
  return post;
}

void VSCEngineImpl::LoseService(bool switch_off_icon) {
  service_ready_ = false;
  SetServiceReady(false);
  // Without `switch_off_icon` the UI's state is kept and only the ready and network flags drop.
  // The state test avoids posting a second status when it is already unavailable.
  if (switch_off_icon && (state_ == VS_STATE_AVAILABLE || state_ == VS_STATE_CONNECTED)) {
    state_ = VS_STATE_UNAVAILABLE;
    UpdateStatus();
  }
  if (config_) config_->UpdateNetworkStatus(FALSE);
}

void VSCEngineImpl::OnRegistered() {
  VXBR_LOG("[VXBR] VS Registered");
  OnRegisterStatusChanged(this, 2);
  // The next temporary failure starts again from the three-minute delay.
  retry_index_ = 0;
}

void VSCEngineImpl::OnRegistrationFailed() {
  VXBR_LOG("[VXBR] VS Registration Failed");
  OnRegisterStatusChanged(this, 3);
}

void VSCEngineImpl::OnDeregistered() {
  VXBR_LOG("[VXBR] VS DeRegistered");
  LoseService(true);
  // Ends the wait in Shutdown.
  if (registration_event_) SetEvent(registration_event_);
}

void VSCEngineImpl::OnTempRegistrationFailure() {
  VXBR_LOG("[VXBR] VS Temp registration failure");
  service_ready_ = false;
  SetServiceReady(false);
  const uint32_t index = retry_index_;
  // The first failure waits 180000 ms and the second 300000; from the fifth on it stays at
  // 14400000. When the timer fires, OnTimer registers again.
  const DWORD delay = kRetryDelays[std::min<uint32_t>(index, 4)];
  retry_index_ = std::min<uint32_t>(index + 1, 4);
  VXBR_LOG("[VXBR] Temporary registration error, retry after %d", static_cast<int>(delay));
  if (engine_window_) retry_timer_ = SetTimer(engine_window_, kRetryTimer, delay, nullptr);
}

int VSCEngineImpl::OnRegisterStatusChanged(void* context, uint32_t status) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr) return 1;
  VXBR_LOG("[VXBR] OnRegisterStatusChanged() status: %d", static_cast<int>(status));
  bool set = true;
  switch (status) {
    case 2:
      self->service_ready_ = true;
      self->SetServiceReady(true);
      if (self->config_) self->config_->UpdateNetworkStatus(TRUE);
      // A capability that came before the service was ready was noted but not posted, so it is
      // replayed. `service_ready_` has to be set first, or OnCapabilityChanged would hold it back
      // again.
      if (self->peer_capable_) OnCapabilityChanged(self, 0);
      break;
    case 3:
      self->LoseService(false);
      IPCHandler::Write(MQ_APN_SELECT, 0);
      break;
    case 4:
      self->LoseService(false);
      break;
    case 6:
      if (self->state_ == VS_STATE_AVAILABLE || self->state_ == VS_STATE_CONNECTED) {
        VXBR_LOG("[VXBR] VSCEngineImpl - OnRegisterStatusChanged(): Service off, switch off icon");
      }
      self->LoseService(true);
      break;
    default:
      self->LoseService(false);
      set = false;
      break;
  }
  // A status outside the list leaves the event unset, so RunVSB goes on waiting.
  if (set && self->registration_event_) SetEvent(self->registration_event_);
  return 1;
}

int VSCEngineImpl::OnErrorCallback(void* context, uint32_t error) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr) return 1;
  VXBR_LOG("[VXBR] OnErrorCallback() %d", static_cast<int>(error));
  switch (error) {
    case 3:
      VXBR_LOG("[VXBR] OnErrorCallback: Unsupported File Type");
      // Stored before the event is set, because the thread in CheckVideoFileFormat reads it as
      // soon as it wakes.
      self->format_error_ = 9;
      if (g_video_format) SetEvent(g_video_format);
      break;
    case 4:
      VXBR_LOG("[VXBR] OnErrorCallback: Unsupported by remote");
      self->format_error_ = 10;
      if (g_video_format) SetEvent(g_video_format);
      break;
    case 5: {
      VXBR_LOG("[VXBR] OnErrorCallback: Memory full");
      std::u16string path;
      if (self->config_) self->config_->GetRecordedPath(&path);
      auto block = NewBlock();
      if (block) {
        block->PARAM.vsrecordInfo.result = 3;
        CopyPath(block->PARAM.vsrecordInfo.FilePath, 520, path);
        self->NotifyUI(VSE_N_STOP_RECORD, std::move(block));
      }
      break;
    }
    default:
      break;
  }
  // Reached for unlisted errors as well: each error gives the priority back.
  if (self->concurrency_) self->concurrency_->ReleasePriority();
  return 1;
}

int VSCEngineImpl::OnCapabilityChanged(void* context, uint32_t status) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr) return 0;
  VXBR_LOG("[VXBR] OnCapabilityChanged() BEGIN");
  auto block = NewBlock();
  if (!block) return 0;
  // Other status values leave the state as it is but are still passed to the UI.
  if (status == 0) {
    self->state_ = VS_STATE_AVAILABLE;
    self->peer_capable_ = true;
  } else if (status == 1 || status == 2) {
    self->state_ = VS_STATE_UNAVAILABLE;
    self->peer_capable_ = false;
  }
  // State and `peer_capable_` are already updated, so nothing is lost: OnRegisterStatusChanged
  // replays the capability once the service is ready.
  if (!self->service_ready_) {
    VXBR_LOG("[VXBR] Workaround for VSB sending capability success when VSB not ready");
    return 1;
  }
  block->PARAM.vsCapability.status = status;
  self->NotifyUI(VSE_N_CAPABILITY_STATUS_CHANGE, std::move(block));
  self->UpdateStatus();
  return 1;
}

// ---- queue records, voice call, settings, RIL ----

void VSCEngineImpl::OnIMSCallback(void* context, uint32_t id, uint32_t param, const char*) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr) return;
  if (id == MQ_SERVICE_READY) {
    if (self->engine_window_) {
      // The bridge is started from the window's timer five seconds later, which keeps RunVSB's
      // long wait off the queue's callback.
      self->service_ready_timer_ = SetTimer(self->engine_window_, kServiceReadyTimer, 5000, nullptr);
    }
    return;
  }
  if (id != MQ_NW_STATUS_CHANGED) return;
  if (param == 0 || param == 1) {
    if (self->state_ == VS_STATE_AVAILABLE || self->state_ == VS_STATE_CONNECTED) {
      VXBR_LOG("[VXBR] VSCEngineImpl - OnIMSCallback(): Out of coverage, switch off icon");
      self->state_ = VS_STATE_UNAVAILABLE;
      self->UpdateStatus();
    }
    self->is3g_ = false;
    // Error 1 is posted only when a share is in progress; otherwise the status change above is all
    // the UI hears.
    if (self->stage_ != VS_STAGE_NONE) {
      VXBR_LOG("[VXBR] Out of 3G coverage");
      self->NotifyError(1);
    }
  } else if (param == 2) {
    VXBR_LOG("[VXBR] bIs3G = TRUE");
    self->is3g_ = true;
  } else {
    VXBR_LOG("[VXBR] MQ_NW_STATUS_CHANGED: unknown");
    self->is3g_ = false;
  }
  if (self->config_) self->config_->UpdateNetworkStatus(self->is3g_ ? TRUE : FALSE);
}

namespace {

constexpr uint32_t kRilAddressTypeInternational = 1;

// The number of a RIL address as it was dialled: the RIL keeps an international number without
// its "+" (the type says it), which the share's tel URI needs back.
std::u16string DialledNumber(const ril::RilAddress& address) {
  // The search is bounded by the array, so an address that fills it without a terminator is still
  // read correctly.
  std::u16string number(address.address, std::find(std::begin(address.address), std::end(address.address), u'\0'));
  // The type counts only if bit 0 of `params` marks it as present, and a number that already has
  // its "+" does not get a second one.
  if ((address.params & 0x1) != 0 && address.type == kRilAddressTypeInternational && !number.empty() &&
      number[0] != u'+') {
    number.insert(number.begin(), u'+');
  }
  return number;
}

}  // namespace

void VSCEngineImpl::FetchRemoteNumber() {
  // Reset before the request, so an answer to an earlier request cannot end this wait.
  if (number_event_) ResetEvent(number_event_);
  const platform::RilHresult id = ril_ ? platform::RIL_GetCallList(ril_) : platform::kRilEFail;
  // A request the RIL refused never answers: no wait for it.
  if (id <= 0) {
    VXBR_LOG("[VXBR] Didn't get remote number in time");
    return;
  }
  // RIL_ResultCallback ignores results with any other id.
  pending_ril_ = id;
  VXBR_LOG("[VXBR] Waiting for MSISDN");
  // Blocks the caller for up to ten seconds. After a timeout `remote_number_` keeps what it held
  // before.
  if (number_event_ && WaitForSingleObject(number_event_, 10000) == WAIT_OBJECT_0) {
    VXBR_LOG("[VXBR] MSISDN wait done");
  } else {
    VXBR_LOG("[VXBR] Didn't get remote number in time");
  }
}

void VSCEngineImpl::OnCallStateChanged(void* context, uint32_t call_state) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr || !self->bridge_) return;
  // Stored before the bridge is told, because OnCallTerminated looks at it when the share ends as
  // a result.
  self->call_state_value_ = call_state;
  const bool connected = self->state_ == VS_STATE_CONNECTED;
  switch (call_state) {
    case CALL_STATE_OUT_CALL:
      self->FetchRemoteNumber();
      self->bridge_->SetCallStatus(1, self->remote_number().c_str());
      break;
    // No request to the RIL here: for an incoming call the number comes through
    // RIL_NotifyCallback.
    case CALL_STATE_IN_CALL:
      self->bridge_->SetCallStatus(2, self->remote_number().c_str());
      break;
    case CALL_STATE_ONGOING:
      self->FetchRemoteNumber();
      self->bridge_->SetCallStatus(3, self->remote_number().c_str());
      break;
    case CALL_STATE_ONHOLD:
      // With a share connected, hold, multiparty and idle reach the bridge half a second late, and
      // this thread sleeps meanwhile.
      if (connected) Sleep(500);
      self->bridge_->SetCallStatus(5, u"");
      break;
    case CALL_STATE_MULTIPARTY:
      if (connected) Sleep(500);
      self->bridge_->SetCallStatus(4, u"");
      break;
    case CALL_STATE_IDLE:
      if (connected) Sleep(500);
      self->bridge_->SetCallStatus(0, u"");
      break;
    default:
      break;
  }
}

void VSCEngineImpl::OnSettingChanged(void* context, const ChangeRecord* change, uint32_t) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr || change == nullptr || !self->bridge_) return;
  if (change->id == 1) {
    // The first switch to 1 starts the bridge, which can hold the notifying thread for RunVSB's
    // full wait. Later a non-zero value registers and 0 deregisters on the running bridge.
    if (!self->bridge_running_ && change->value == 1) {
      VXBR_LOG("[VXBR] VSCEngine - OnSettingChanged() - Ruzorezidi service turned on after device startup");
      self->RunVSB();
      self->bridge_running_ = true;
    } else if (change->value != 0) {
      self->bridge_->Register();
    } else {
      self->bridge_->DeRegister();
    }
  } else if (change->id == 2) {
    VXBR_LOG("[VXBR] SetCodecProfile() BEGIN");
    CodecProfile profile{};
    if (self->config_) self->config_->GetCodecProfile(&profile);
    self->bridge_->SetProfile(&profile);
    VXBR_LOG("[VXBR] SetCodecProfile() END");
  }
}

void VSCEngineImpl::OnStorageCardChanged(void* context, BOOL present) {
  auto* self = static_cast<VSCEngineImpl*>(context);
  if (self == nullptr) return;
  // Only noted at this stage; OnCallConnected stops the recording and reports the loss once the
  // share is up.
  if (!present && self->recording_ && self->state_ != VS_STATE_CONNECTED) self->card_removed_ = true;
}

void VSCEngineImpl::RIL_ResultCallback(uint32_t code, platform::RilHresult command_id, const void* data,
                                       uint32_t size, void* param) {
  auto* self = static_cast<VSCEngineImpl*>(param);
  if (self == nullptr || command_id != self->pending_ril_) return;
  if (code == 1) {
    VXBR_LOG("[VXBR] RIL_Result: Get Call List done");
    // An empty list or address leaves the number empty: no made-up number becomes the target.
    std::u16string number;
    // Only the first call of the list is read, copied out with memcpy so that the data needs no
    // particular alignment.
    if (data && size >= sizeof(ril::RilCallInfo)) {
      ril::RilCallInfo call;
      std::memcpy(&call, data, sizeof call);
      number = DialledNumber(call.address);
    }
    VXBR_LOG("[VXBR] RIL_Result: Remote phone number: %s", platform::ToUtf8(number).c_str());
    self->SetRemoteNumber(number.c_str());
  } else {
    VXBR_LOG("[VXBR] RIL_Result: GetCallList error");
  }
  // Set after an error too, so FetchRemoteNumber does not sit out its ten seconds, and only after
  // the number has been stored.
  if (self->number_event_) SetEvent(self->number_event_);
}

void VSCEngineImpl::RIL_NotifyCallback(uint32_t code, const void* data, uint32_t size, void* param) {
  auto* self = static_cast<VSCEngineImpl*>(param);
  if (self == nullptr || code != ril::kNotifyCallerId) return;
  std::u16string number;
  if (data && size > 24) {
    // What the sender left out stays zero; more than 24 bytes hold the address's type.
    ril::RilRemotePartyInfo caller{};
    std::memcpy(&caller, data, std::min<size_t>(size, sizeof caller));
    number = DialledNumber(caller.address);
  }
  VXBR_LOG("[VXBR] RIL_NotifyCallback(): incoming call: %s", platform::ToUtf8(number).c_str());
  // Stored even when empty, so an unknown caller does not inherit the previous call's number.
  self->SetRemoteNumber(number.c_str());
}

}  // namespace share::engine

