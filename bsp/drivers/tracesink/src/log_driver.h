// The debug-log driver behind LOG1:: the driver-disable table applied at load, the writer thread
// that copies the kernel's log ring into the five rotating main files (with the exception, stack
// and saved-data logs and the 60 s rule), the component log set of IOCTL 120 and the IOCTLs.
//
// Threading: IoControl runs on the device manager's threads; the writer thread alone touches the
// main file set; the component log set is guarded by the device-wide mutex "Debug_Log_Mutex".
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/types.h"

namespace bsp::tracesink {

// The driver-disable table: the final mask, after the radio and board rules. Writes bit 0x4 of
// "Flags" into every existing key of the table (set for a disabled row, cleared otherwise).
uint32_t ApplyDriverDisableTable();

class LogDriver {
 public:
  // Applies the driver-disable table, takes "TracesinkFlag" when the debug flags are 0, creates
  // the power-state and flush events and starts the writer.
  LogDriver();
  ~LogDriver();  // stops the writer
  LogDriver(const LogDriver&) = delete;
  LogDriver& operator=(const LogDriver&) = delete;

  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                 DWORD* actual_out);

  DWORD WriterThreadId() const { return writer_id_.load(); }
  bool WriterRunning() const { return writer_running_.load(); }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  void Writer();
  bool WriterMain();
  // Waits for `event` (or the stop event) up to `ms`; true when `event` came.
  bool WaitFor(HANDLE event, DWORD ms);
  bool Stopping();
  bool OpenMainSet();
  bool NextMainFile();
  std::string MainName(uint32_t index) const;
  void DeleteMainSet();
  bool CopyRing();
  void WriteExceptionLog();
  bool WriteStackLog();
  void DumpSavedData();
  void ApplyConfigFile();
  void StressWatchdog(const char* piece, size_t length);
  std::string StampedName(const char* prefix) const;

  BOOL ComponentWrite(const char* text, size_t length);
  void ComponentNext();
  bool OpenComponent();

  HANDLE stop_ = nullptr;
  HANDLE power_state_ = nullptr;
  HANDLE force_flush_ = nullptr;
  HANDLE start_ = nullptr, flush_data_ = nullptr, dump_info_ = nullptr;
  HANDLE component_mutex_ = nullptr;
  std::atomic<DWORD> writer_id_{0};
  std::atomic<bool> writer_running_{false};
  std::thread writer_;

  // Writer state.
  std::string root_;  // "" or the storage card's folder
  File main_;
  uint32_t main_index_ = 0;
  uint64_t main_bytes_ = 0;
  bool unflushed_ = false;
  bool config_pending_ = false;
  bool watchdog_started_ = false;
  bool halted_ = false;
  uint32_t watchdog_tick_ = 0;

  // Component log set (under component_mutex_).
  File component_;
  uint32_t component_index_ = 0;
  uint64_t component_bytes_ = 0;
  bool component_switch_ = false;
};

}  // namespace bsp::tracesink
