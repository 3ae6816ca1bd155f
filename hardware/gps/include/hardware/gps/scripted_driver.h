// A GPS driver object for tests: a stream driver that hands out a recorded NMEA log in chunks
// (or an engine driver that answers nothing), with every call counted.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gps/fixmux/gps_driver.h"

namespace hardware::gps {

struct DriverCalls {
  std::atomic<int> starts{0};
  std::atomic<int> deinits{0};
  std::atomic<int> releases{0};
  std::atomic<int> cancels{0};
  std::atomic<int> configures{0};
  std::atomic<int> deleted{0};
  std::mutex lock;
  std::vector<DWORD> controls;  // codes passed to Control
  std::string written;          // bytes passed to WriteData
  ::gps::fixmux::EngineCallbackRegistration callback{};
  std::atomic<bool> release_feed{true};  // ReadData hands out nothing while false
};

class ScriptedGpsDriver : public ::gps::fixmux::CGPSDriver {
 public:
  ScriptedGpsDriver(DriverCalls& calls, bool stream);
  ~ScriptedGpsDriver() override;

  // Chunks that ReadData hands out in order; once they are gone ReadData answers 0 bytes.
  void Feed(std::string bytes);
  void SetStartResult(DWORD result) { start_result_ = result; }
  void SetRetryWait(DWORD ms) { retry_wait_ = ms; }

  BOOL ReadData(void* buffer, DWORD size, DWORD* read) override;
  DWORD StartDriver() override;
  void DeInitDriver() override;
  BOOL Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
               DWORD* returned) override;
  BOOL IsNmeaStream() const override { return stream_; }
  void ReleasePosition() override;
  DWORD CancelGetPosition() override;
  DWORD WriteData(const void* bytes, DWORD size, DWORD* written) override;
  std::u16string GetDriverName() const override { return u"GPS1:"; }
  std::u16string FriendlyName() const override { return u"Scripted GPS"; }
  void Configure(HKEY) override { ++calls_.configures; }
  DWORD RetryWaitOnError() const override { return retry_wait_; }
  DWORD SleepOnNoData() const override { return 10; }

 private:
  DriverCalls& calls_;
  bool stream_;
  std::mutex lock_;
  std::deque<std::string> chunks_;
  std::atomic<bool> stopped_{false};
  DWORD start_result_ = 0;
  DWORD retry_wait_ = 10000;
};

}  // namespace hardware::gps
