// The scheduler's service thread: the hidden window "Ephemsched" (class `EphemschedWinclass`),
// its timers (204 every 60 s: the schedule check, the operator query and the cradle step; 205:
// the end of the RIL session 90 s after the operator's answer; 206: the cradle's
// downloader run 15 s after the phone was cradled; 207: another try at the cradle registration)
// and its messages (1292 start the downloader, 1293 WM_USER_SET_REMIND, 1295
// WM_USER_CLEAR_REMIND, 1297 WM_USER_SET_CRADLE, the notification's WM_COMMANDs).
//
// The cradle watch is a registry notification on `System\State\Hardware` value `Cradled`; a
// registration that fails is tried again from timer 207 every 8 s, so the window keeps answering
// its messages meanwhile. One service per process.
#pragma once

#include <memory>
#include <thread>

#include "gps/ephemsched/operator_query.h"
#include "gps/ephemsched/scheduler.h"
#include "platform/registry/registry.h"

namespace gps::ephemsched {

inline constexpr UINT kStartDownloader = 1292;
inline constexpr UINT WM_USER_SET_REMIND = 1293;
inline constexpr UINT WM_USER_CLEAR_REMIND = 1295;
inline constexpr UINT WM_USER_SET_CRADLE = 1297;
inline constexpr UINT_PTR kScheduleTimer = 204;
inline constexpr UINT_PTR kCradleTimer = 206;
inline constexpr UINT_PTR kCradleRetryTimer = 207;
inline constexpr UINT kScheduleMs = 60000;
inline constexpr UINT kCradleDelayMs = 15000;
inline constexpr UINT kCradleRetryMs = 8000;
inline constexpr char16_t kWindowClass[] = u"EphemschedWinclass";
inline constexpr char16_t kWindowName[] = u"Ephemsched";
inline constexpr char16_t kCradleKey[] = u"System\\State\\Hardware";

class Service {
 public:
  Service();
  // Destroys the window and joins the thread.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The hidden window once the thread made it (null when that failed).
  HWND window() const { return window_; }
  bool cradle_registered() const { return notify_ != nullptr; }

  // How the cradle watch registers (the registry notification by default; tests may refuse).
  using Registrar = HRESULT (*)(REGISTRYNOTIFYCALLBACK callback, HREGNOTIFY* notify);
  static void SetRegistrar(Registrar registrar);

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM w_param, LPARAM l_param);
  static void OnCradleChange(HREGNOTIFY notify, DWORD user_data, const PBYTE data, const UINT bytes);
  LRESULT Handle(UINT msg, WPARAM w_param, LPARAM l_param);
  void Run(HANDLE ready);
  void CradleStep();
  bool RegisterCradle();
  void Unwatch();
  static void StartDownloader(const char16_t* argument, const char* ok, const char* failed);

  Scheduler scheduler_{nullptr};
  HWND window_ = nullptr;
  std::unique_ptr<OperatorQuery> operator_;
  HREGNOTIFY notify_ = nullptr;
  bool watching_ = false;
  bool retrying_ = false;
  std::thread thread_;
};

}  // namespace gps::ephemsched

// The services host's entry points (prefix EPZ), over one Service of the process.
extern "C" {
DWORD_PTR EPZ_Init(DWORD_PTR context);
BOOL EPZ_IOControl(DWORD_PTR context, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out);
void EPZ_Unload();
}
