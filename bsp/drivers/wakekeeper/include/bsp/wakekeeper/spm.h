// The power-state manager device SPM1: of Wakekeeper.
//
// It publishes the system power-state flags in the driver-globals block (PowerStateFlags), sets
// the events drivers register after every power-state change, runs the presuspend handshake
// with its clients around every suspend, and holds the system in unattended mode while a
// keep-awake deadline (KeepAwakeDeadline) lies ahead.
//
// IOCTLs (input only; FALSE with ERROR_INVALID_PARAMETER for a missing or short input or
// another code):
//   IOCTL_SPM_REGISTER_PRESUSPEND (0x222000): SpmPresuspendClient; SPM1: takes its own
//     references to the three events (presuspend: set when a suspend is coming; complete: the
//     client sets it when ready, waited for at most 5 s; resume: set after the resume).
//   IOCTL_SPM_REGISTER_STATE_CHANGE (0x222004): one event handle, set after every change.
// Handles are this host's 64-bit handle values. A registration lasts until its process ends:
// the clients of a process that has gone are dropped (and their references closed) before the
// next round of signals, so a dead client costs no suspend any time.
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

namespace bsp::spm {

inline constexpr DWORD IOCTL_SPM_REGISTER_PRESUSPEND = 0x222000;
inline constexpr DWORD IOCTL_SPM_REGISTER_STATE_CHANGE = 0x222004;

struct SpmPresuspendClient {
  HANDLE presuspend;
  HANDLE presuspend_complete;
  HANDLE resume;
};
static_assert(sizeof(SpmPresuspendClient) == 3 * sizeof(HANDLE));
static_assert(offsetof(SpmPresuspendClient, resume) == 2 * sizeof(HANDLE));

inline constexpr DWORD kPresuspendClientWaitMs = 5000;
inline constexpr DWORD kPolicyLookAgainMs = 5000;
inline constexpr DWORD kWakeupKeepAwakeMs = 2000;

inline constexpr const char16_t kPresuspendEvent[] = u"KERNEL_PRESUSPEND_EVENT";
inline constexpr const char16_t kPresuspendWaitEvent[] = u"KERNEL_PRESUSPEND_WAIT_EVENT";

}  // namespace bsp::spm
