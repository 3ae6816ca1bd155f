// The HSDPA setting over the RIL proxy: a RIL session per request (opened, one device-specific
// request waited for up to 60 s, closed), query {127, 0} and set {126, on}.
//
// Threading: the caller's thread waits; the result callback only stores and signals.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"

namespace fastdata {

inline constexpr DWORD kHsdpaWaitMs = 60000;
inline constexpr uint32_t kQueryHsdpa = 127;
inline constexpr uint32_t kSetHsdpa = 126;

class CHsdpaRil {
 public:
  CHsdpaRil() = default;
  ~CHsdpaRil();
  CHsdpaRil(const CHsdpaRil&) = delete;
  CHsdpaRil& operator=(const CHsdpaRil&) = delete;

  // 1 on, 0 off (also an OK answer without data), -1 failure or time-out.
  int Query();
  // Whether the modem took the setting.
  bool Set(bool on);

 private:
  // Opens a session, sends `request`, waits; the result code (0 on failure or time-out).
  uint32_t Request(const uint32_t (&request)[2]);
  void Close();
  static void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param);

  std::mutex lock_;
  HANDLE event_ = nullptr;
  platform::HRIL ril_ = nullptr;
  platform::RilHresult pending_ = 0;
  uint32_t code_ = 0;
  std::vector<uint8_t> data_;
};

// A query's answer as the state shown: 1 on, 0 off (an OK without data too), -1 anything but OK.
int HsdpaState(uint32_t result_code, const std::vector<uint8_t>& data);

// What Done does: nothing when the box did not change; else Set and the message to show.
enum class DoneOutcome { kUnchanged, kResetNeeded, kFailed };
DoneOutcome Done(CHsdpaRil& ril, bool shown_on, bool checked);

}  // namespace fastdata
