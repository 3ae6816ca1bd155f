// The operator's country code for the downloader: after each schedule check, while no code is
// known and the RIL is not loaded, `ril.dll` is loaded by name, initialised on port 1 and asked
// for the current operator in numeric form. The answer's country code (the 8-byte field after
// the long, short and numeric names of the operator record) is kept when shorter than 3
// characters and stored as `region` under HKLM\Software\ZYL\Rapidfix; a longer one keeps
// "UNKOWN". Any failure on the way frees the library and keeps "UNKOWN". Every answer sets timer
// 205 (90 s), which ends the RIL session. Registration and network notifications (0x40001,
// 0x80008000, 0x80008001) ask again while the session lasts.
//
// The RIL's callbacks only store the code and post to the window; the window's thread makes
// every RIL call and owns the session.
#pragma once

#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"
#include "platform/window/window.h"

namespace gps::ephemsched {

inline constexpr UINT_PTR kRilTimer = 205;
inline constexpr UINT kRilHoldMs = 90000;
inline constexpr char kUnknownCountry[] = "UNKOWN";
// Posted by the RIL's threads to the window.
inline constexpr UINT kOperatorAnswered = WM_APP + 2;  // set timer 205
inline constexpr UINT kOperatorAsk = WM_APP + 3;       // ask for the operator again

class OperatorQuery {
 public:
  explicit OperatorQuery(HWND window) : window_(window) {}
  ~OperatorQuery() { Free(); }
  OperatorQuery(const OperatorQuery&) = delete;
  OperatorQuery& operator=(const OperatorQuery&) = delete;

  // After the schedule check.
  void Step();
  // kOperatorAsk: the operator again, while the session lasts.
  void Ask();
  // Timer 205 (and the window's end): deinitialise and free the library.
  void Free();

  bool loaded() const { return library_ != nullptr; }
  std::string country() const;

  // The result callback's work on an answer (public for the record's bounds tests).
  void Answered(uint32_t result_code, const void* data, uint32_t size);

 private:
  using InitializeFn = platform::RilHresult (*)(uint32_t, platform::RILRESULTCALLBACK, platform::RILNOTIFYCALLBACK,
                                                uint32_t, void*, platform::HRIL*);
  using OperatorFn = platform::RilHresult (*)(platform::HRIL, uint32_t);
  using DeinitializeFn = platform::RilHresult (*)(platform::HRIL);

  static void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param);
  static void OnNotify(uint32_t code, const void* data, uint32_t size, void* param);
  void Fail(const char* message);

  HWND window_;
  HMODULE library_ = nullptr;
  platform::HRIL ril_ = nullptr;
  OperatorFn get_operator_ = nullptr;
  DeinitializeFn deinitialize_ = nullptr;
  mutable std::mutex mutex_;
  std::string country_;  // empty while unknown
};

}  // namespace gps::ephemsched
