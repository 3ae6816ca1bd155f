/*
 * Runs a service's start-up on a thread of its own and takes it down again on request. Init
 * creates the thread, which goes through the waits of v_InitThread; the window class then makes
 * its window there and stays in the message loop. The two sides share the stop event m_hStop,
 * which ends the waits, and the window handle, through which Deinit reaches the loop. Nothing
 * resets the stop event, so an object serves for one start and stop. SetModule must come before
 * the window is made, because Create refuses to work without a module.
 */
#include "radio/services/framework/service.h"

#include <cstring>
#include <string>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace services {
namespace {

constexpr char16_t kDefaultWaitEvent[] = u"SYSTEM/ShellAPIReady";
// Checks and event attempts are a second apart, so each of these two stages gives up after about
// ten minutes and start-up goes on.
constexpr DWORD kApiChecks = 600;
constexpr DWORD kEventAttempts = 600;
constexpr DWORD kShellWaitMs = 600000;
constexpr DWORD kStopWaitMs = 30000;
// Sent by Deinit to the hidden window: destroy it on its own thread and end the loop.
constexpr UINT kStopMessage = 0xBFFE;

std::u16string Narrowed(std::u16string_view name) {
  return std::u16string(name.substr(0, kServiceNameChars));
}

}  // namespace

// The key must be set before ReadString, which looks under it. A configured log is deleted first,
// so it starts fresh with each object. The stop event is manual-reset: once set, it ends the
// present wait and all later ones.
HAL_CServiceEx::HAL_CServiceEx(std::u16string_view name, Edition edition)
    : m_log(edition), m_name(Narrowed(name)), m_edition(edition) {
  if (!m_name.empty()) {
    m_key = u"Services\\" + m_name;
    std::u16string log = ReadString(u"Log", 259);
    if (!log.empty()) OpenLog(log.c_str(), TRUE);
  }
  m_hStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

// The thread waits on m_hStop, so it has to be stopped before that handle is closed.
HAL_CServiceEx::~HAL_CServiceEx() {
  StopInitThread(kStopWaitMs);
  if (m_hReadyEvent) CloseHandle(m_hReadyEvent);
  if (m_hStop) CloseHandle(m_hStop);
}

// The current edition accepts only a four-byte REG_DWORD. The older one takes any non-empty value;
// the buffer starts as zeros, so a single byte 05 reads as 5. A value over 64 bytes fails the
// query and gives the fallback.
DWORD HAL_CServiceEx::ReadDword(const char16_t* value, DWORD fallback) const {
  if (m_key.empty()) return fallback;
  HKEY key = nullptr;
  REGSAM access = m_edition == Edition::kCurrent ? KEY_READ | KEY_WRITE : KEY_ALL_ACCESS;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, access, &key) != ERROR_SUCCESS) return fallback;
  BYTE data[64] = {};
  DWORD type = 0, size = sizeof data;
  LONG r = RegQueryValueEx(key, value, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return fallback;
  // The older edition reads the first four bytes whatever the type.
  if (m_edition == Edition::kCurrent ? type != REG_DWORD || size != 4 : size == 0) return fallback;
  DWORD v = 0;
  std::memcpy(&v, data, sizeof v);
  return v;
}

std::u16string HAL_CServiceEx::ReadString(const char16_t* value, size_t max_chars) const {
  if (m_key.empty()) return {};
  if (m_edition == Edition::kCurrent) {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, m_key, value, u"", max_chars);
  }
  // Older edition: at most 260 bytes of whatever type, read as UTF-16 up to a terminator.
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return {};
  char16_t data[130] = {};
  DWORD type = 0, size = sizeof data;
  LONG r = RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return {};
  // The stored value may lack a terminator; this one keeps WideView inside the buffer, leaving at
  // most 129 units.
  data[129] = 0;
  return std::u16string(platform::WideView(data)).substr(0, max_chars);
}

BOOL HAL_CServiceEx::Init(DWORD data) {
  m_log.PrintfA("%s Init(%u)", platform::ToUtf8(m_name).c_str(), data);
  // A repeated Init succeeds without starting a second thread.
  if (m_hThread) return TRUE;
  m_hThread = CreateThread(nullptr, 0, &HAL_CServiceEx::ThreadProc, this, 0, &m_initThreadId);
  if (!m_hThread) {
    m_log.PrintfA("Init: no start-up thread (%u)", GetLastError());
    return FALSE;
  }
  return TRUE;
}

// The call is virtual, so a window service gets its own v_InitThread. The result is dropped; the
// exit code is 1 either way.
DWORD HAL_CServiceEx::ThreadProc(void* self) {
  static_cast<HAL_CServiceEx*>(self)->v_InitThread();
  return 1;
}

BOOL HAL_CServiceEx::Deinit(DWORD data) {
  StopInitThread(kStopWaitMs);
  m_log.PrintfA("%s Deinit(%u)", platform::ToUtf8(m_name).c_str(), data);
  return TRUE;
}

bool HAL_CServiceEx::Pause(DWORD ms) { return WaitForSingleObject(m_hStop, ms) != WAIT_OBJECT_0; }

// A zero timeout only polls, and testing a manual-reset event does not use up its signal.
bool HAL_CServiceEx::Stopping() const { return WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0; }

void HAL_CServiceEx::SignalStop() {
  if (m_hStop) SetEvent(m_hStop);
}

// Called on the start-up thread itself, it skips the wait, since a thread cannot wait for its own
// end. Clearing the handle lets Deinit and the destructors call this in turn: later calls just set
// the event again.
void HAL_CServiceEx::StopInitThread(DWORD timeout_ms) {
  SignalStop();
  if (!m_hThread) return;
  if (GetCurrentThreadId() != m_initThreadId) WaitForSingleObject(m_hThread, timeout_ms);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

// Gives 0 when stopped and 1 when the waits are over; the window class makes its window only on 1.
DWORD HAL_CServiceEx::v_InitThread() {
  DWORD checks = 0;
  while (!IsAPIReady(SH_SERVICES) && ++checks < kApiChecks) {
    if (!Pause(1000)) return 0;
  }
  m_log.PrintfA("API set ready after %u checks", checks);
  if (m_edition == Edition::kCurrent) {
    std::u16string name = ReadString(u"WaitEvent", 259);
    if (name.empty()) name = kDefaultWaitEvent;
    // The event may not exist yet, so opening it is retried. Once open, it is waited for together
    // with the stop event, and whichever comes first ends the wait. The result is not looked at
    // because Stopping is asked after the loop.
    for (DWORD attempt = 0; attempt < kEventAttempts && !Stopping(); ++attempt) {
      HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
      if (event) {
        HANDLE both[] = {event, m_hStop};
        WaitForMultipleObjects(2, both, FALSE, kShellWaitMs);
        CloseHandle(event);
        Pause(1);
        break;
      }
      if (!Pause(1000)) return 0;
    }
  }
  if (Stopping()) return 0;
  // The present member is the fallback, so a delay from SetInitDelay counts only when the registry
  // has none. Zero skips the wait.
  m_initDelay = ReadDword(u"InitDelay", m_initDelay);
  if (m_initDelay && !Pause(m_initDelay)) return 0;
  return 1;
}

// The base operations only log and give fixed answers. TRUE is also what the Open export hands the
// host as context, so a service that must tell its opens apart has to override this.
BOOL HAL_CServiceEx::Open(DWORD data, DWORD access, DWORD share) {
  m_log.PrintfA("Open(%u, 0x%X, 0x%X)", data, access, share);
  return TRUE;
}

BOOL HAL_CServiceEx::Close(DWORD handle) {
  m_log.PrintfA("Close(%u)", handle);
  return TRUE;
}

DWORD HAL_CServiceEx::Read(DWORD handle, void*, DWORD length) {
  m_log.PrintfA("Read(%u, %u)", handle, length);
  return 0;
}

DWORD HAL_CServiceEx::Write(DWORD handle, const void*, DWORD length) {
  m_log.PrintfA("Write(%u, %u)", handle, length);
  return 0;
}

DWORD HAL_CServiceEx::Seek(DWORD handle, LONG position, DWORD type) {
  m_log.PrintfA("Seek(%u, %d, %u)", handle, position, type);
  return 0;
}

BOOL HAL_CServiceEx::IOControl(DWORD, DWORD code, const void*, DWORD, void* out, DWORD out_size, DWORD*) {
  if (code != IOCTL_SERVICE_QUERY_CAN_DEINIT) return FALSE;
  // Read at each query, so a changed setting counts from the next one without a restart.
  DWORD keep = ReadDword(u"Keep", 0);
  m_log.PrintfA("IOCTL_SERVICE_QUERY_CAN_DEINIT: Keep = %u", keep);
  if (!keep) return FALSE;
  if (out && out_size) std::memset(out, 0, out_size);
  return TRUE;
}

// Any earlier handle is closed first, so FALSE just lets go of the event. A new event is
// manual-reset and starts signalled: whoever opens it passes at once. "WaitEvent" is also the name
// v_InitThread waits for, but the defaults differ.
void HAL_CServiceEx::SetReadyEvent(BOOL set) {
  if (m_edition == Edition::kOlder) return;
  if (m_hReadyEvent) {
    CloseHandle(m_hReadyEvent);
    m_hReadyEvent = nullptr;
  }
  if (!set) return;
  std::u16string name = ReadString(u"WaitEvent", 259);
  if (name.empty()) name = u"Services/" + m_name;
  m_hReadyEvent = CreateEvent(nullptr, TRUE, TRUE, name.c_str());
}

void HAL_CServiceEx::OpenLog(const char16_t* path, BOOL delete_first) {
  if (!path) return;
  m_log.Open(path, delete_first);
  m_log.Enable();
}

// The key is not created here. A missing value, or one of another type or size, counts as 0, so
// the first run stores 1.
void HAL_CServiceEx::IncrementRunCounter(std::u16string_view file, std::u16string_view counter) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\_Log_", 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
  std::u16string name = std::u16string(file) + u"_" + std::u16string(counter);
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    value = 0;
  }
  ++value;
  RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegFlushKey(key);
  RegCloseKey(key);
}

// Class and window names take the full name, while the settings key uses the one cut to 32 units.
HAL_CServiceWnd::HAL_CServiceWnd(std::u16string_view name, Edition edition)
    : HAL_CServiceEx(name, edition), m_className(u"HAL_CServiceWnd::" + std::u16string(name)), m_windowName(name) {}

// The thread uses this class's members and overrides, which are gone when the base destructor
// runs, so it must end here first.
HAL_CServiceWnd::~HAL_CServiceWnd() {
  StopInitThread(kStopWaitMs);
  Destroy();
}

// Deinit sets the stop event before it reads m_hWnd, and this thread stores m_hWnd before it tests
// the event. Whichever order they run in, either Deinit finds the window or the test after Create
// sees the stop.
DWORD HAL_CServiceWnd::v_InitThread() {
  if (!HAL_CServiceEx::v_InitThread() || Stopping()) return 0;
  Create();
  // Deinit began while the window was made: it found no window to stop, so stop here.
  if (Stopping()) {
    Destroy();
    return 0;
  }
  return static_cast<DWORD>(MsgLoop());
}

// Must run on the thread that will run MsgLoop, because a window's messages go to the thread that
// created it.
HWND HAL_CServiceWnd::Create(const char16_t* class_name, const char16_t* window_name) {
  if (class_name) m_className = class_name;
  if (window_name) m_windowName = window_name;
  if (m_hWnd) return m_hWnd;
  if (!m_hModule) {
    m_log.PrintfA("Create: no module");
    return nullptr;
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = &HAL_CServiceWnd::StaticWndProc;
  wc.cbWndExtra = 4;
  wc.hInstance = m_hModule;
  wc.lpszClassName = m_className.c_str();
  m_wATOM = RegisterClass(&wc);
  if (!m_wATOM) {
    m_log.PrintfA("Create: RegisterClass failed (%u)", GetLastError());
    return nullptr;
  }
  // m_hWnd is filled during this call, by WM_CREATE in StaticWndProc; it stays null if creation
  // fails before that.
  CreateWindowEx(0, m_className.c_str(), m_windowName.c_str(), WS_CLIPCHILDREN, 0, 0, 0, 0, nullptr, nullptr,
                 m_hModule, this);
  return m_hWnd;
}

// The window goes before its class, since a class with a live window cannot be unregistered.
// Handle and atom are cleared as they are taken, so a second call does nothing and gives FALSE.
BOOL HAL_CServiceWnd::Destroy() {
  BOOL result = FALSE;
  if (HWND hwnd = m_hWnd.exchange(nullptr)) {
    result = DestroyWindow(hwnd);
    m_log.PrintfA("DestroyWindow: %d (%u)", result, GetLastError());
  }
  if (m_wATOM) {
    m_wATOM = 0;
    result = UnregisterClass(m_className.c_str(), m_hModule);
    m_log.PrintfA("UnregisterClass: %d (%u)", result, GetLastError());
  }
  return result;
}

BOOL HAL_CServiceWnd::Deinit(DWORD data) {
  // The window belongs to the start-up thread: it is destroyed there, and the loop ends.
  SignalStop();
  // SendMessage returns only after the owning thread has handled the message. With no window yet,
  // the stop event alone ends the thread.
  if (HWND hwnd = m_hWnd) SendMessage(hwnd, kStopMessage, 0, 0);
  StopInitThread(kStopWaitMs);
  // Usually finds nothing left; it unregisters the class when registration worked but no window
  // came of it.
  Destroy();
  m_log.PrintfA("%s Deinit(%u)", platform::ToUtf8(m_name).c_str(), data);
  return TRUE;
}

// Create passes the object as the creation parameter, and WM_CREATE stores it with the window.
// Messages that arrive earlier have no object and get the default handling.
LRESULT HAL_CServiceWnd::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    if (cs && cs->lpCreateParams) {
      auto* self = static_cast<HAL_CServiceWnd*>(cs->lpCreateParams);
      self->m_hWnd = hwnd;
      SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  }
  auto* self = reinterpret_cast<HAL_CServiceWnd*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
  if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
  // Handled ahead of v_WndProc, so an override cannot swallow it. The quit message goes to this
  // same thread's queue and ends MsgLoop.
  if (msg == kStopMessage) {
    self->Destroy();
    PostQuitMessage(0);
    return 0;
  }
  return self->v_WndProc(hwnd, msg, wParam, lParam);
}

// An override should pass on what it does not handle, so that the default processing still
// happens.
LRESULT HAL_CServiceWnd::v_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  m_log.PrintfA("v_WndProc(0x%X, 0x%llX, 0x%llX)", msg, static_cast<unsigned long long>(wParam),
                static_cast<unsigned long long>(lParam));
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

int HAL_CServiceWnd::MsgLoop() {
  MSG msg{};
  // The thread's only window is the hidden one; the quit message ends the loop.
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // The exit code given to PostQuitMessage, 0 after a stop message.
  return static_cast<int>(msg.wParam);
}

}  // namespace services
