// The driver classes behind CGPSDriver and their selection from the registry:
// a serial receiver on a COM port (CGPSCommDriver), a replay of NMEA files (CGPSFileDriver)
// and the modem engine's poll driver. AllocGPSDriver picks one by the current driver key's
// `InterfaceType` under SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "gps/fixmux/gps_driver.h"
#include "platform/kernel/types.h"
#include "platform/serial/serial.h"

namespace gps::fixmux {

// The GPS device class that a plug-and-play receiver advertises.
inline constexpr char16_t kGpsDeviceClass[] = u"{5D425811-8668-47BB-9037-BFBAB6DF40B4}";

// What every driver reads from the Drivers key and its own subkey.
class CGPSDriverBase : public CGPSDriver {
 public:
  std::u16string FriendlyName() const override { return friendly_name_; }
  DWORD RetryWaitOnError() const override { return retry_wait_on_error_; }
  DWORD OutputBufferSize() const override { return output_buffer_size_; }
  DWORD SleepOnNoData() const override { return sleep_on_no_data_; }
  DWORD InputBufferSize() const { return input_buffer_size_; }
  void ReleasePosition() override {}
  DWORD CancelGetPosition() override { return 0; }
  // Configure left the driver usable.
  bool Initialized() const { return initialized_; }
  // The Drivers values and the friendly name of `driver_key` (null: none).
  void Configure(HKEY driver_key) override;

 protected:
  bool initialized_ = false;

 private:
  std::u16string friendly_name_;
  DWORD input_buffer_size_ = 4096;
  DWORD output_buffer_size_ = 4096;
  DWORD retry_wait_on_error_ = 10000;
  DWORD sleep_on_no_data_ = 100;
};

// Replays the files named by File1, File2, ... (CE paths) `Iterations` times, in reads of
// `MinReadSize` to `MaxReadSize` bytes, each after `ReadInterval` ms.
class CGPSFileDriver : public CGPSDriverBase {
 public:
  explicit CGPSFileDriver(HKEY driver_key);
  ~CGPSFileDriver() override;

  BOOL ReadData(void* buffer, DWORD size, DWORD* read) override;
  DWORD StartDriver() override;
  void DeInitDriver() override;
  BOOL Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
               DWORD* returned) override;
  BOOL IsNmeaStream() const override { return TRUE; }
  DWORD WriteData(const void* bytes, DWORD size, DWORD* written) override;
  std::u16string GetDriverName() const override { return u"File"; }
  void Configure(HKEY driver_key) override;

  DWORD MinReadSize() const { return min_read_size_; }
  DWORD MaxReadSize() const { return max_read_size_; }
  DWORD Iterations() const { return iterations_; }
  DWORD ReadInterval() const { return read_interval_; }

 private:
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Closes the current file and opens the next one of the list; false when none is left.
  bool OpenNextFile(bool first_open);

  std::mutex lock_;  // the file, against DeInitDriver from another thread
  std::unique_ptr<std::FILE, CloseFile> file_;
  HKEY key_ = nullptr;
  DWORD min_read_size_ = 120;
  DWORD max_read_size_ = 120;
  DWORD iterations_ = 1;
  DWORD read_interval_ = 1000;
  DWORD file_number_ = 0;
  DWORD iteration_ = 0;
};

// A receiver on a COM port (`CommPort` with its DCB and time-outs), or without a driver key the
// first advertised device of the GPS device class.
class CGPSCommDriver : public CGPSDriverBase {
 public:
  // `allow_plug_and_play`: a port that cannot be opened falls back to the device class.
  CGPSCommDriver(HKEY driver_key, bool allow_plug_and_play);
  ~CGPSCommDriver() override;

  BOOL ReadData(void* buffer, DWORD size, DWORD* read) override;
  DWORD StartDriver() override;
  void DeInitDriver() override;
  BOOL Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
               DWORD* returned) override;
  BOOL IsNmeaStream() const override { return TRUE; }
  DWORD WriteData(const void* bytes, DWORD size, DWORD* written) override;
  std::u16string GetDriverName() const override;
  void Configure(HKEY driver_key) override;

  bool PlugAndPlay() const { return plug_and_play_; }
  const DCB& Dcb() const { return dcb_; }
  const COMMTIMEOUTS& Timeouts() const { return timeouts_; }

 private:
  HANDLE Port();
  DWORD OpenByClass();

  mutable std::mutex lock_;
  HANDLE port_ = nullptr;
  std::u16string port_name_;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{50, 0, 500, 0, 1000};
  bool plug_and_play_ = false;
  bool allow_plug_and_play_ = false;
};

// The driver of the current driver key, or null (messages as the selection logs them).
// `allow_plug_and_play`: the Drivers key's AllowPlugAndPlay.
std::unique_ptr<CGPSDriver> AllocGPSDriver(bool allow_plug_and_play);

}  // namespace gps::fixmux
