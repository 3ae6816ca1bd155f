// The power-state client library: what board drivers use of the power-state manager `SPM1:`
// and of the power words of the driver-globals block.
//
//  - register an event (or a callback run on a thread of its own) that SPM1: sets after every
//    system power-state change;
//  - read the published power-state flags (PowerStateFlags);
//  - ask that the system stay awake until a deadline (KeepAwakeDeadline), which the manager
//    honours by holding the system in unattended mode.
//
// Tick values are GetTickCount milliseconds and wrap; a tick A is at or after B when the signed
// 32-bit difference A - B is zero or positive. Debug messages go to the debug output.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp {

// Platform POWER_STATE_* flags.
inline constexpr uint32_t kPowerStateOn = 0x00010000;
inline constexpr uint32_t kPowerStateIdle = 0x00100000;
inline constexpr uint32_t kPowerStateSuspend = 0x00200000;
inline constexpr uint32_t kPowerStateUnattended = 0x00400000;
inline constexpr uint32_t kPowerStateUserIdle = 0x01000000;
inline constexpr uint32_t kPowerStateOnMask = kPowerStateOn | kPowerStateIdle | kPowerStateUserIdle;

// Longest keep-awake period one request can ask for.
inline constexpr uint32_t kMaxKeepAwakeMs = 60000;

// IOCTLs of SPM1:.
inline constexpr DWORD kIoctlSpmRegisterPresuspend = 0x222000;
inline constexpr DWORD kIoctlSpmRegisterStateChange = 0x222004;

// Has SPM1: take its own reference to `event` and set it after every power-state change.
BOOL RegisterPowerStateChangeEvent(HANDLE event);
using PowerStateCallback = void (*)(uint32_t user_value);
// Creates an auto-reset event, registers it and starts a thread of `priority` (0..255) that
// calls `callback(user_value)` after each change. The thread ends only with the process (or
// when its event is gone).
BOOL RegisterPowerStateChangeCallback(uint32_t priority, PowerStateCallback callback,
                                      uint32_t user_value);
// Moves KeepAwakeDeadline to now + min(ms, 60000) when that is at or after the stored deadline
// (and KeepAwakeRequester to `requester`); returns the deadline in force afterwards.
uint32_t RequestKeepAwake(uint32_t requester, uint32_t ms);
uint32_t GetPowerStateFlags();
uint32_t TestPowerStateFlags(uint32_t mask);
BOOL IsSystemPowerOn();
uint32_t GetKeepAwakeDeadline();
BOOL IsKeepAwakeExpired();

}  // namespace bsp
