/*
 * Runs a hidden window on its own thread and turns its messages and timers into scheduler,
 * operator query and cradle work. The constructor waits until the thread has set up the window or
 * failed to, and the destructor closes the window and joins the thread. Static callbacks find the
 * live object through g_service and g_window, so one Service at a time is assumed. Cradle changes
 * arrive from a registry notification and are posted to the window, which keeps the timer handling
 * on its thread.
 */
#include "gps/ephemsched/service.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "gps/ephemsched/src/log.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace gps::ephemsched {
namespace {

constexpr UINT kCradleChanged = WM_APP + 1;  // lParam: the new `Cradled` value
std::atomic<Service*> g_service{nullptr};
std::atomic<HWND> g_window{nullptr};

HRESULT DefaultRegistrar(REGISTRYNOTIFYCALLBACK callback, HREGNOTIFY* notify) {
  return RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kCradleKey, u"Cradled", callback, 0, nullptr, notify);
}
std::atomic<Service::Registrar> g_registrar{DefaultRegistrar};

}  // namespace

// Null restores the default; the choice applies from the next RegisterCradle call that has no
// notification yet.
void Service::SetRegistrar(Registrar registrar) { g_registrar = registrar ? registrar : DefaultRegistrar; }

Service::Service() {
  // Published before the thread starts, because Proc looks the object up here.
  g_service = this;
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, ready] { Run(ready); });
  // Run signals on failure too, so this wait ends even without a window.
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

Service::~Service() {
  // SendMessage returns once the window's thread has handled the close, which leads through
  // WM_DESTROY to the quit message that ends the loop. Without a window the thread has already
  // left Run, or is about to, and the join suffices.
  if (window_ != nullptr) SendMessage(window_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
  g_service = nullptr;
}

void Service::Run(HANDLE ready) {
  WNDCLASS wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = kWindowClass;
  RegisterClass(&wc);
  HWND window = CreateWindow(kWindowClass, kWindowName, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    EphemLog("Fail to create a Window");
    SetEvent(ready);
    return;
  }
  window_ = window;
  operator_ = std::make_unique<OperatorQuery>(window);
  // Published after operator_ exists, since Proc passes messages to Handle from here on and Handle
  // uses operator_ unchecked. Messages sent during CreateWindow go to DefWindowProc instead.
  g_window = window;
  SetTimer(window, kScheduleTimer, kScheduleMs, nullptr);
  // The reminder's commands (its link and menu) come back to this window.
  scheduler_.SetSink(window);
  // Loaded before the event is set, so the remind time is ready when the constructor returns.
  scheduler_.Load();
  SetEvent(ready);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  g_window = nullptr;
}

LRESULT Service::Proc(HWND hwnd, UINT msg, WPARAM w_param, LPARAM l_param) {
  Service* self = g_service.load();
  if (self == nullptr || hwnd != g_window.load()) return DefWindowProc(hwnd, msg, w_param, l_param);
  return self->Handle(msg, w_param, l_param);
}

void Service::OnCradleChange(HREGNOTIFY /*notify*/, DWORD /*user_data*/, const PBYTE data, const UINT bytes) {
  if (data == nullptr || bytes != 4) return;
  DWORD value;
  std::memcpy(&value, data, 4);
  // Only posts, leaving the timers to Handle; a change that comes when no window is published is
  // dropped.
  if (HWND window = g_window.load()) PostMessage(window, kCradleChanged, 0, static_cast<LPARAM>(value));
}

void Service::StartDownloader(const char16_t* argument, const char* ok, const char* failed) {
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcess(kDownloader, argument, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &process);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // A null ok silences both outcomes, so failed may then be null as well.
  if (ok != nullptr) EphemLog(started ? ok : failed);
}

LRESULT Service::Handle(UINT msg, WPARAM w_param, LPARAM l_param) {
  switch (msg) {
    case kStartDownloader:
      if (w_param == 21 && l_param == 513) StartDownloader(nullptr, nullptr, nullptr);
      return 0;
    case WM_USER_SET_REMIND:
      scheduler_.SetRemind(static_cast<uint32_t>(w_param), static_cast<uint32_t>(l_param));
      return 0;
    case WM_USER_CLEAR_REMIND:
      scheduler_.ClearRemind();
      return 0;
    case WM_USER_SET_CRADLE:
      if (w_param != 0) {
        platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"actSync", 1);
        // If registration fails, actSync is already stored as 1, so CradleStep on a later schedule
        // tick picks it up and starts the retries.
        if (!watching_) watching_ = RegisterCradle();
      } else {
        platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"actSync", 0);
        Unwatch();
      }
      return 0;
    case WM_COMMAND:
      scheduler_.Command(static_cast<WORD>(w_param & 0xFFFF));
      return 0;
    case kOperatorAnswered:
      // Setting the same timer again restarts it, so each answer extends the RIL session by
      // another kRilHoldMs.
      SetTimer(window_, kRilTimer, kRilHoldMs, nullptr);
      return 0;
    case kOperatorAsk:
      operator_->Ask();
      return 0;
    case kCradleChanged:
      // The delay starts over on each change, and leaving the cradle before it runs out cancels
      // the download.
      KillTimer(window_, kCradleTimer);
      if (l_param & 1) SetTimer(window_, kCradleTimer, kCradleDelayMs, nullptr);
      return 0;
    case WM_TIMER:
      if (w_param == kScheduleTimer) {
        scheduler_.Tick();
        operator_->Step();
        CradleStep();
      } else if (w_param == kRilTimer) {
        // Window timers repeat until killed; this makes it a single shot.
        KillTimer(window_, kRilTimer);
        operator_->Free();
      } else if (w_param == kCradleTimer) {
        KillTimer(window_, kCradleTimer);
        StartDownloader(u"cradle", "cradle create process OK", "cradle create process Failed");
      } else if (w_param == kCradleRetryTimer && RegisterCradle()) {
        KillTimer(window_, kCradleRetryTimer);
        retrying_ = false;
        watching_ = true;
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // Closes the notification and the cradle timers while the window still exists.
      Unwatch();
      KillTimer(window_, kScheduleTimer);
      KillTimer(window_, kRilTimer);
      operator_->Free();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(window_, msg, w_param, l_param);
  }
}

void Service::CradleStep() {
  // Runs at each schedule tick, so it must do nothing while a watch or a retry timer is active.
  if (watching_ || retrying_) return;
  if (platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"actSync", 0) == 0) return;
  if (RegisterCradle()) {
    watching_ = true;
  } else {
    retrying_ = true;
    SetTimer(window_, kCradleRetryTimer, kCradleRetryMs, nullptr);
  }
}

bool Service::RegisterCradle() {
  if (notify_ != nullptr) return true;
  HREGNOTIFY notify = nullptr;
  // Success needs both S_OK and a handle, because Unwatch closes the watch through that handle.
  if (g_registrar.load()(OnCradleChange, &notify) != S_OK || notify == nullptr) return false;
  notify_ = notify;
  // The notification reports changes only, so a phone already in the cradle has to be noticed
  // here.
  if (platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kCradleKey, u"Cradled", 0) & 1) {
    SetTimer(window_, kCradleTimer, kCradleDelayMs, nullptr);
  }
  return true;
}

// Can be called with no watch open; clearing both flags lets CradleStep begin again if actSync is
// set later.
void Service::Unwatch() {
  if (notify_ != nullptr) RegistryCloseNotification(notify_);
  notify_ = nullptr;
  watching_ = false;
  retrying_ = false;
  KillTimer(window_, kCradleRetryTimer);
  KillTimer(window_, kCradleTimer);
}

}  // namespace gps::ephemsched
