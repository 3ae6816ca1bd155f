// The service-host framework: one service object per service DLL, whose exports forward to the
// virtual operations of HAL_CService <- HAL_CServiceEx <- HAL_CServiceWnd <- the service's own
// class. Init starts a start-up thread that waits until the system is ready (the services API
// set, the shell's ready event, the init delay), then creates a hidden window and runs its
// message loop. Settings live under HKLM "Services\<name>": "Log", "WaitEvent", "InitDelay",
// "Keep". Two editions by a parameter: the current one, and the older one of the toolkit
// service (no shell wait, no ready event, settings read whatever their type, log to the debug
// output).
//
// Unload: Deinit stops the start-up thread wherever it is (its waits end at once), has the window
// destroyed on the thread that owns it, ends the message loop and waits for the thread, so
// nothing of the service runs once Deinit has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/window/window.h"
#include "radio/services/framework/log.h"

namespace services {

inline constexpr DWORD IOCTL_SERVICE_QUERY_CAN_DEINIT = 0x0104003C;
inline constexpr DWORD kDefaultInitDelayMs = 10000;
inline constexpr size_t kServiceNameChars = 32;

class HAL_CService {
 public:
  virtual ~HAL_CService() = default;
  virtual BOOL Init(DWORD) { return TRUE; }
  virtual BOOL Deinit(DWORD) { return TRUE; }
  virtual BOOL Open(DWORD, DWORD, DWORD) { return TRUE; }
  virtual BOOL Close(DWORD) { return TRUE; }
  virtual DWORD Read(DWORD, void*, DWORD) { return 0; }
  virtual DWORD Write(DWORD, const void*, DWORD) { return 0; }
  virtual DWORD Seek(DWORD, LONG, DWORD) { return 0; }
  virtual BOOL IOControl(DWORD, DWORD, const void*, DWORD, void*, DWORD, DWORD*) { return FALSE; }
};

class HAL_CServiceEx : public HAL_CService {
 public:
  HAL_CServiceEx(std::u16string_view name, Edition edition = Edition::kCurrent);
  ~HAL_CServiceEx() override;
  HAL_CServiceEx(const HAL_CServiceEx&) = delete;
  HAL_CServiceEx& operator=(const HAL_CServiceEx&) = delete;

  // Starts the start-up thread; FALSE when it cannot be created (the service would never start).
  BOOL Init(DWORD data) override;
  BOOL Deinit(DWORD data) override;
  BOOL Open(DWORD data, DWORD access, DWORD share) override;
  BOOL Close(DWORD handle) override;
  DWORD Read(DWORD handle, void* buffer, DWORD length) override;
  DWORD Write(DWORD handle, const void* buffer, DWORD length) override;
  DWORD Seek(DWORD handle, LONG position, DWORD type) override;
  // Answers IOCTL_SERVICE_QUERY_CAN_DEINIT from "Keep": non-zero fills the output with zeros
  // (stay loaded) and answers TRUE; otherwise FALSE.
  BOOL IOControl(DWORD handle, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                 DWORD* actual) override;

  virtual void SetModule(HMODULE module) { m_hModule = module; }
  virtual HMODULE GetModule() const { return m_hModule; }
  virtual const std::u16string& GetRegKey() const { return m_key; }
  // Current edition only: (re)creates the ready event named by "WaitEvent" or "Services/<name>".
  virtual void SetReadyEvent(BOOL set);
  virtual void OpenLog(const char16_t* path, BOOL delete_first);
  // The three start-up waits; none fails the start-up. Returns at once once Deinit began.
  virtual DWORD v_InitThread();

  HAL_CLog& Log() { return m_log; }
  const std::u16string& Name() const { return m_name; }
  Edition edition() const { return m_edition; }
  void SetInitDelay(DWORD ms) { m_initDelay = ms; }
  DWORD InitDelay() const { return m_initDelay; }
  HANDLE ReadyEvent() const { return m_hReadyEvent; }
  // The start-up thread's id (0 before Init).
  DWORD InitThreadId() const { return m_initThreadId; }

  // HKLM "SOFTWARE\OEM\_Log_" "<file>_<counter>" + 1; nothing without the key.
  static void IncrementRunCounter(std::u16string_view file, std::u16string_view counter);

 protected:
  // Waits `ms` or until Deinit begins; false when stopping.
  bool Pause(DWORD ms);
  bool Stopping() const;
  // Wakes the start-up thread's waits for good.
  void SignalStop();
  // Ends the start-up thread: wakes its waits and waits for its end.
  void StopInitThread(DWORD timeout_ms);
  DWORD ReadDword(const char16_t* value, DWORD fallback) const;
  std::u16string ReadString(const char16_t* value, size_t max_chars) const;

  HAL_CLog m_log;
  HMODULE m_hModule = nullptr;
  std::u16string m_name;
  std::u16string m_key;
  DWORD m_initDelay = kDefaultInitDelayMs;
  HANDLE m_hReadyEvent = nullptr;

 private:
  static DWORD ThreadProc(void* self);

  Edition m_edition;
  HANDLE m_hStop = nullptr;
  HANDLE m_hThread = nullptr;
  DWORD m_initThreadId = 0;
};

class HAL_CServiceWnd : public HAL_CServiceEx {
 public:
  HAL_CServiceWnd(std::u16string_view name, Edition edition = Edition::kCurrent);
  ~HAL_CServiceWnd() override;

  // Destroys the window on its own thread, ends the loop and the thread, then logs.
  BOOL Deinit(DWORD data) override;
  // Base waits, Create, MsgLoop.
  DWORD v_InitThread() override;

  virtual HWND Create(const char16_t* class_name = nullptr, const char16_t* window_name = nullptr);
  // Window destroyed (on its thread) and class unregistered; FALSE when neither was needed.
  virtual BOOL Destroy();
  virtual HWND GetWnd() const { return m_hWnd; }
  virtual LRESULT v_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual int MsgLoop();

  const std::u16string& ClassName() const { return m_className; }
  const std::u16string& WindowName() const { return m_windowName; }
  ATOM Atom() const { return m_wATOM; }

 private:
  static LRESULT StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::u16string m_className;
  std::u16string m_windowName;
  // Set on the start-up thread (WM_CREATE), read by Deinit on the host's thread.
  std::atomic<HWND> m_hWnd{nullptr};
  ATOM m_wATOM = 0;
};

}  // namespace services

// The eight stream exports of a framework service DLL with prefix PFX, forwarding to `object`
// (an HAL_CServiceEx); the contexts are the host's DWORD_PTR.
#define SERVICES_EXPORT extern "C" __attribute__((visibility("default")))
#define SERVICES_FRAMEWORK_EXPORTS(PFX, object)                                                               \
  SERVICES_EXPORT DWORD_PTR PFX##_Init(DWORD_PTR data) { return (object).Init(static_cast<DWORD>(data)); }     \
  SERVICES_EXPORT BOOL PFX##_Deinit(DWORD_PTR data) { return (object).Deinit(static_cast<DWORD>(data)); }      \
  SERVICES_EXPORT DWORD_PTR PFX##_Open(DWORD_PTR data, DWORD access, DWORD share) {                            \
    return (object).Open(static_cast<DWORD>(data), access, share);                                             \
  }                                                                                                            \
  SERVICES_EXPORT BOOL PFX##_Close(DWORD_PTR handle) { return (object).Close(static_cast<DWORD>(handle)); }    \
  SERVICES_EXPORT DWORD PFX##_Read(DWORD_PTR handle, void* buffer, DWORD length) {                             \
    return (object).Read(static_cast<DWORD>(handle), buffer, length);                                          \
  }                                                                                                            \
  SERVICES_EXPORT DWORD PFX##_Write(DWORD_PTR handle, const void* buffer, DWORD length) {                      \
    return (object).Write(static_cast<DWORD>(handle), buffer, length);                                         \
  }                                                                                                            \
  SERVICES_EXPORT DWORD PFX##_Seek(DWORD_PTR handle, LONG position, DWORD type) {                              \
    return (object).Seek(static_cast<DWORD>(handle), position, type);                                          \
  }                                                                                                            \
  SERVICES_EXPORT BOOL PFX##_IOControl(DWORD_PTR handle, DWORD code, BYTE* in, DWORD in_size, BYTE* out,       \
                                       DWORD out_size, DWORD* actual) {                                        \
    return (object).IOControl(static_cast<DWORD>(handle), code, in, in_size, out, out_size, actual);           \
  }
