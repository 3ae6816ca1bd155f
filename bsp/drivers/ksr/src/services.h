// The system-services driver behind KSR1:: the radio-reset server, the file-system flush server,
// the power-state watchdog, the key presser of the stress test and the system-information dumper,
// each on a thread of its own started at load and stopped at unload.
//
// Threading: the threads share nothing but the stop event and the counters the tests read; they
// meet other deliverables only through named events, the registry and the driver globals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace bsp::ksr {

// Presses or releases one key, as keybd_event takes it (0x2 in `flags` for a release).
using KeySink = std::function<void(uint8_t vk, DWORD flags)>;

// The call stack of another thread: return addresses from frame `first` on, at most `max`.
// This host reads none yet, so every thread's stack is empty.
std::vector<uint32_t> ReadCallStack(DWORD thread_id, uint32_t first, uint32_t max);

class SystemServices {
 public:
  explicit SystemServices(KeySink keys);
  ~SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                 DWORD* actual_out);

  // What the threads have done, for tests.
  uint32_t ResetRequests() const { return reset_requests_; }
  uint32_t FlushRequests() const { return flush_requests_; }
  uint32_t Flushes() const { return flushes_; }
  uint32_t StateChanges() const { return state_changes_; }
  uint32_t WatchdogDumps() const { return watchdog_dumps_; }
  uint32_t Presses() const { return presses_; }
  bool PresserWaiting() const { return presser_waiting_; }
  DWORD WatchdogThreadId() const { return watchdog_id_; }
  DWORD PresserThreadId() const { return presser_id_; }

 private:
  void RadioReset();
  void FlushServer();
  void PowerWatchdog();
  void KeyPresser();
  void SystemInfo();
  void DumpCallStack(DWORD thread_id);
  void GpioStatus();
  void CpldStatus();
  // Waits for `event` or the stop event up to `ms`; true when `event` came.
  bool WaitFor(HANDLE event, DWORD ms);
  bool Stopping();

  KeySink keys_;
  HANDLE stop_ = nullptr;
  HANDLE reset_ = nullptr;
  HANDLE flush_ = nullptr;
  HANDLE power_state_ = nullptr;
  HANDLE start_presser_ = nullptr;
  HANDLE settings_changed_ = nullptr;
  HANDLE dump_info_ = nullptr;
  std::vector<HREGNOTIFY> notifications_;
  std::atomic<uint32_t> main_slot_ms_{kDefaultMainSlot()};
  std::atomic<uint32_t> second_slot_ms_{1000};
  std::atomic<uint32_t> presses_per_burst_{20};
  std::atomic<uint32_t> enabled_{1};
  std::atomic<bool> presser_started_{false};
  std::atomic<bool> presser_waiting_{false};

  std::atomic<uint32_t> reset_requests_{0};
  std::atomic<uint32_t> flush_requests_{0};
  std::atomic<uint32_t> flushes_{0};
  std::atomic<uint32_t> state_changes_{0};
  std::atomic<uint32_t> watchdog_dumps_{0};
  std::atomic<uint32_t> presses_{0};
  std::atomic<DWORD> watchdog_id_{0};
  std::atomic<DWORD> presser_id_{0};
  std::vector<std::thread> threads_;

  static constexpr uint32_t kDefaultMainSlot() { return 1800000; }
};

}  // namespace bsp::ksr
