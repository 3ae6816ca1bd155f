// \Windows\Proactord.dll, the SIM toolkit service of the services host ("AP15:"): the service
// shell on the older framework edition, its RIL side (dispatcher, responses) and the session.
#include <memory>
#include <string>

#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wave.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "radio/services/framework/service.h"
#include "radio/services/proactord/session.h"
#include "radio/services/proactord/settings.h"
#include "radio/services/stk/dispatch.h"
#include "radio/services/stk/icon.h"
#include "radio/services/stk/radio.h"
#include "radio/services/stk/ril_func.h"

namespace proactord {
namespace {

constexpr DWORD kServicesApiSet = 26;
constexpr DWORD kApiReadyChecks = 600;
constexpr DWORD kInitDelayMs = 20000;
constexpr DWORD kIoctlQueryRil = 0x03000A44;
constexpr DWORD kIoctlToolkitReady = 0x03000330;
constexpr DWORD kUiExitWaitMs = 5000;
constexpr uint16_t kDefaultLanguage = 0x0409;
constexpr char16_t kDefaultUi[] = u"\\Windows\\Proactorui.exe";

std::u16string RegString(HKEY root, const char16_t* key_name, const char16_t* name, const char16_t* fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  char16_t text[130] = {};
  DWORD size = sizeof text - sizeof(char16_t), type = 0;
  LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ && text[0] ? std::u16string(text) : std::u16string(fallback);
}

class CStkService : public services::HAL_CServiceWnd, public SessionHost, public stk::DispatcherHost {
 public:
  CStkService() : HAL_CServiceWnd(u"Proactord", services::Edition::kOlder) { SetInitDelay(kInitDelayMs); }

  // The host's loader has no attach call: the module handle (the window's instance) and the
  // version line come with the first export the host calls.
  BOOL Init(DWORD data) override {
    SetModule(GetModuleHandle(u"Proactord.dll"));
    OutputDebugString(u"\r\n[Proactord.dll v<Unknown>]\r\n\r\n");
    return HAL_CServiceWnd::Init(data);
  }

  DWORD v_InitThread() override {
    for (DWORD i = 0; i < kApiReadyChecks && !IsAPIReady(kServicesApiSet); ++i) {
      if (!Pause(1000)) return 0;
    }
    // Another component of the device says when everything is awake.
    HANDLE awake = CreateEvent(nullptr, TRUE, FALSE, u"All_Awake");
    while (awake && WaitForSingleObject(awake, 200) == WAIT_TIMEOUT) {
      if (Stopping()) break;
    }
    if (awake) CloseHandle(awake);
    if (Stopping()) return 0;
    if (ReadSetting(HKEY_CURRENT_USER, kUserKey, u"Enable_IdleModePlugIn", 0) != 0) ClearIdleText();
    return HAL_CServiceWnd::v_InitThread();
  }

  HWND Create(const char16_t* class_name, const char16_t* window_name) override {
    HWND window = HAL_CServiceWnd::Create(class_name, window_name);
    if (!window) return window;
    ui_program_ = RegString(HKEY_LOCAL_MACHINE, kStkKey, u"Exe", kDefaultUi);
    func_ = std::make_unique<stk::CStkFunc>();
    session_ = std::make_unique<CStkSession>(*func_, *this, &events_);
    dispatcher_ = std::make_unique<stk::CRilDispatcher>(events_, this);
    dispatcher_->SetStkHandler(session_.get());
    radio_ = std::make_unique<stk::PhoneRadio>();
    hook_ = std::make_unique<stk::CStkTestHook>(
        [this](uint32_t code, const void* data, uint32_t size) { dispatcher_->OnNotify(code, data, size); },
        [this] { radio_->RestartRadio(); });
    hook_->StartHook();
    event_func_ = std::make_unique<stk::CStkFunc>();
    event_stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    event_thread_ = CreateThread(nullptr, 0, EventThread, this, 0, nullptr);
    watcher_thread_ = CreateThread(nullptr, 0, WatcherThread, this, 0, nullptr);
    dispatcher_->Initialize();
    stk::DeleteIconFiles(u"\\Windows\\STK");
    // The driver holds the proactive commands until its toolkit client says it is ready.
    ril_ = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (ril_ != INVALID_HANDLE_VALUE) {
      DWORD out = 0, actual = 0;
      DeviceIoControl(ril_, kIoctlQueryRil, nullptr, 0, &out, sizeof out, &actual, nullptr);
      BOOL ready = DeviceIoControl(ril_, kIoctlToolkitReady, nullptr, 0, &out, sizeof out, &actual, nullptr);
      Trace(ready ? u"Proactord: toolkit client ready" : u"Proactord: RIL1: refused the toolkit client");
    } else {
      Trace(u"Proactord: RIL1: not there");
    }
    return window;
  }

  BOOL Deinit(DWORD data) override {
    BOOL r = HAL_CServiceWnd::Deinit(data);
    if (dispatcher_) dispatcher_->Deinitialize();
    if (event_stop_) SetEvent(event_stop_);
    for (HANDLE* thread : {&event_thread_, &watcher_thread_}) {
      if (!*thread) continue;
      WaitForSingleObject(*thread, INFINITE);
      CloseHandle(*thread);
      *thread = nullptr;
    }
    if (event_stop_) CloseHandle(event_stop_);
    event_stop_ = nullptr;
    hook_.reset();
    dispatcher_.reset();
    session_.reset();
    // The module's copy of wave out (the tone player's) goes with the module.
    platform::media::ReleaseWaveCopy();
    event_func_.reset();
    func_.reset();
    radio_.reset();
    if (ril_ != INVALID_HANDLE_VALUE) CloseHandle(ril_);
    ril_ = INVALID_HANDLE_VALUE;
    if (ui_process_) CloseHandle(ui_process_);
    ui_process_ = nullptr;
    return r;
  }

  BOOL IOControl(DWORD handle, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                 DWORD* actual) override {
    if (code == services::IOCTL_SERVICE_QUERY_CAN_DEINIT) {
      return HAL_CServiceWnd::IOControl(handle, code, in, in_size, out, out_size, actual);
    }
    if (!session_) return FALSE;
    return session_->IoControl(code, static_cast<const BYTE*>(in), in_size, static_cast<BYTE*>(out), out_size, actual,
                               IsCallerTrusted() != FALSE);
  }

  // SessionHost
  bool PostToUi(uint32_t message, uint32_t size) override {
    if (uint64_t window = session_ ? session_->UiWindow() : 0) {
      if (PostMessage(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), message, size, 0)) return true;
      Trace(u"Proactord: the user interface's window took no " + Decimal(message) + u", error " + Decimal(GetLastError()));
      return false;
    }
    SetHasMenu(session_ && session_->MenuPresent());
    // A SELECT ITEM is not replayed by the program: it starts without a pending command and
    // fetches the menu itself.
    const bool select_item = message == WM_STK_MENU && session_ && session_->SelectItemShown();
    std::u16string line = select_item ? u"" : Decimal(message) + u"+" + Decimal(size);
    if (ui_process_) {
      WaitForSingleObject(ui_process_, kUiExitWaitMs);
      CloseHandle(ui_process_);
      ui_process_ = nullptr;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcess(ui_program_.c_str(), line.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                       &info)) {
      Trace(u"Proactord: cannot start " + ui_program_ + u" " + line);
      return false;
    }
    ui_process_ = info.hProcess;
    if (info.hThread) CloseHandle(info.hThread);
    Trace(u"Proactord: started " + ui_program_ + u" " + line);
    return true;
  }

  // The service's own lines go to the device's debug output whether or not its log file is on.
  void Trace(std::u16string_view line) override {
    std::u16string text(line);
    text += u"\r\n";
    OutputDebugString(text.c_str());
    Log().Printf(line);
  }

  bool ForegroundLeavesScreenFree() override {
    HWND window = GetForegroundWindow();
    if (!window) return false;
    const uint64_t ui = session_ ? session_->UiWindow() : 0;
    if (ui != 0 && window == reinterpret_cast<HWND>(static_cast<uintptr_t>(ui))) return true;
    char16_t name[64] = {}, title[64] = {};
    GetClassName(window, name, 64);
    GetWindowText(window, title, 64);
    const std::u16string_view cls(name), text(title);
    return cls == u"DesktopExplorerWindow" || cls == u"MSCdial" || (cls == u"Dialog" && text == u"Phone");
  }

  void RestartRadioAfterText() override {
    // The RIL side asks once; clearing the request keeps every later text from restarting again.
    if (!dispatcher_ || !dispatcher_->RestartAfterTextRequested()) return;
    dispatcher_->ClearRestartAfterText();
    Trace(u"Proactord: radio restart after the text");
    RestartRadio();
  }

  void RilDeviceRequest(uint32_t code) override {
    if (ril_ == INVALID_HANDLE_VALUE) return;
    BYTE info[256] = {};
    DWORD out = 0, actual = 0;
    DeviceIoControl(ril_, code, info, sizeof info, &out, sizeof out, &actual, nullptr);
  }

  // The platform's call request: the voice call dialled through the RIL, then the phone program.
  bool MakeCall(const std::u16string& number) override {
    if (!func_) return false;
    const std::string digits(number.begin(), number.end());
    if (func_->Await(platform::RIL_Dial(func_->Handle(), digits.c_str(), 1, 0), stk::kRilCallSeconds) != 0) {
      return false;
    }
    PROCESS_INFORMATION info{};
    if (CreateProcess(u"cprog.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
      if (info.hThread) CloseHandle(info.hThread);
      if (info.hProcess) CloseHandle(info.hProcess);
    } else {
      Trace(u"Proactord: cannot start cprog.exe");
    }
    return true;
  }

  uint16_t UiLanguage() override {
    const DWORD language = ReadSetting(HKEY_CURRENT_USER, u"MUI", u"CurLang", kDefaultLanguage);
    return language >= 1 && language <= 0xFFFF ? static_cast<uint16_t>(language) : kDefaultLanguage;
  }

  // DispatcherHost and SessionHost
  void RestartRadio() override {
    if (radio_) radio_->RestartRadio();
  }

 private:
  static std::u16string Decimal(uint32_t n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }

  static void ClearIdleText() { WriteSetting(HKEY_CURRENT_USER, kUserKey, u"IdleModeText", u""); }

  static void SetHasMenu(bool present) {
    WriteSetting(HKEY_LOCAL_MACHINE, kStkKey, u"HasMenu", DWORD{present ? 1u : 0u});
  }

  static DWORD EventThread(LPVOID self) {
    auto* service = static_cast<CStkService*>(self);
    service->session_->RunEventThread(*service->event_func_, service->event_stop_);
    return 0;
  }

  static DWORD WatcherThread(LPVOID self) {
    auto* service = static_cast<CStkService*>(self);
    service->session_->RunSelectItemWatcher(service->event_stop_);
    return 0;
  }

  std::u16string ui_program_;
  stk::StkEventSignal events_;
  std::unique_ptr<stk::CStkFunc> func_;
  std::unique_ptr<CStkSession> session_;
  std::unique_ptr<stk::CRilDispatcher> dispatcher_;
  std::unique_ptr<stk::PhoneRadio> radio_;
  std::unique_ptr<stk::CStkTestHook> hook_;
  std::unique_ptr<stk::CStkFunc> event_func_;
  HANDLE event_stop_ = nullptr;
  HANDLE event_thread_ = nullptr;
  HANDLE watcher_thread_ = nullptr;
  HANDLE ril_ = INVALID_HANDLE_VALUE;
  HANDLE ui_process_ = nullptr;
};

CStkService g_service;

}  // namespace
}  // namespace proactord

SERVICES_FRAMEWORK_EXPORTS(AP1, proactord::g_service)
