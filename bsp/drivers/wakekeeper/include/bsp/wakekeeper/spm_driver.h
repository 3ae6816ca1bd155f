// The power-state manager's threads and client lists.
//
// Threads: notification (platform power notifications -> PowerStateFlags, the resume and
// state-change events), policy (unattended mode against the keep-awake deadline) and presuspend
// (the kernel's presuspend handshake with every client). IoControl runs on the device manager's
// threads. One lock guards both client lists; it is held while a list changes, while events are
// signalled and for the whole presuspend round.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "bsp/wakekeeper/spm.h"
#include "platform/kernel/types.h"

namespace bsp::spm {

class SpmDriver {
 public:
  SpmDriver();
  ~SpmDriver();  // stops the threads, closes every reference
  SpmDriver(const SpmDriver&) = delete;
  SpmDriver& operator=(const SpmDriver&) = delete;

  bool Start();
  BOOL IoControl(DWORD code, BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                 DWORD* actual_out);

 private:
  struct PresuspendClient {
    DWORD process;
    HANDLE presuspend;
    HANDLE complete;
    HANDLE resume;
  };
  struct StateClient {
    DWORD process;
    HANDLE event;
  };
  // The policy thread's state.
  struct Policy {
    bool held = false;
    DWORD timeout = INFINITE;
  };

  BOOL RegisterPresuspend(const BYTE* in, DWORD in_length);
  BOOL RegisterStateChange(const BYTE* in, DWORD in_length);
  void DropProcess(DWORD process);
  void DropDeadClients();
  void CloseClient(const PresuspendClient& client);

  static DWORD NotificationMain(LPVOID self);
  static DWORD PolicyMain(LPVOID self);
  static DWORD PresuspendMain(LPVOID self);
  void NotificationThread();
  void PolicyThread();
  void PresuspendThread();
  void OnResume(Policy& policy);
  void OnStateChange(Policy& policy);
  void OnTimeout(Policy& policy);
  void Unlock(Policy& policy, const char* line);

  std::recursive_mutex lock_;
  std::vector<PresuspendClient> presuspend_clients_;
  std::vector<StateClient> state_clients_;
  HANDLE resume_event_ = nullptr;
  HANDLE state_event_ = nullptr;
  HANDLE stop_event_ = nullptr;
  std::vector<HANDLE> threads_;
  DWORD power_state_ = 0;
};

}  // namespace bsp::spm
