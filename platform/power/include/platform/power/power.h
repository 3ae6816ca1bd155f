// The platform power manager, as much of it as the board drivers use: the system power state
// with its flags, transition and resume notifications on point-to-point queues, unattended mode
// held by reference count, power requirements, and the kernel's presuspend handshake.
//
// The state (name, flags, unattended holds) is device-wide in a shared mapping: every process
// reads the same state. Notifications go to the queues registered in the process that makes the
// transition (the drivers' process, devmgr, in a running device; the test process in tests).
//
// Transitions:
//   SetSystemPowerState(ON)          -> "on"
//   SetSystemPowerState(SUSPEND), UserPowerOff()
//                                     -> "unattended" while unattended mode is held, else suspend
//   PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE) dropping the last hold while "unattended"
//                                     -> suspend
//   Wakeup() while suspended          -> resume notification, then "unattended"
// A suspend broadcasts the transition first, then plays the kernel's presuspend handshake: it
// sets "KERNEL_PRESUSPEND_EVENT" when that event exists and waits (at most kPresuspendLimitMs on
// the host clock) for "KERNEL_PRESUSPEND_WAIT_EVENT"; then the state is "suspend".
//
// Threading: any thread. A transition runs on the calling thread and blocks for the presuspend
// handshake; transitions run one at a time.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_CRITICAL 0x00040000u
#define POWER_STATE_BOOT 0x00080000u
#define POWER_STATE_IDLE 0x00100000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_UNATTENDED 0x00400000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_STATE_USERIDLE 0x01000000u

#define PBT_TRANSITION 0x00000001u
#define PBT_RESUME 0x00000002u

#define PPN_UNATTENDEDMODE 0x00000003u
#define PPN_APPBUTTONPRESSED 0x00000006u

#define POWER_NAME 0x00000001u
#define POWER_FORCE 0x00001000u

// The record on a notification queue: Length is the byte length of the state name with its NUL.
struct POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;
  DWORD Length;
  WCHAR SystemPowerState[1];
};

// Writes transition (PBT_TRANSITION) and resume (PBT_RESUME) records, as `flags` asks, to the
// queue whose read end is `queue` (a queue of this process). Returns a registration handle.
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
DWORD StopPowerNotifications(HANDLE registration);
// The current state's name (into `buffer` of `length` characters) and flags.
DWORD GetSystemPowerState(LPWSTR buffer, DWORD length, PDWORD flags);
// By flags (state name null): ON, SUSPEND (see above); other states are refused
// (ERROR_INVALID_PARAMETER).
DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options);
// PPN_UNATTENDEDMODE: data TRUE adds a hold on unattended mode, FALSE drops one.
// PPN_APPBUTTONPRESSED: a button press (user activity), counted.
BOOL PowerPolicyNotify(DWORD message, DWORD data);
// A device held at a device power state; kept and counted only.
HANDLE SetPowerRequirement(LPCWSTR device, int device_state, ULONG flags, PVOID system_state,
                           ULONG reserved);
DWORD ReleasePowerRequirement(HANDLE requirement);

namespace platform::power {

inline constexpr uint32_t kPresuspendLimitMs = 60000;

// The user's power button.
void UserPowerOff();
// A wake-up event while suspended.
void Wakeup();
// Holds on unattended mode now.
uint32_t UnattendedHolds();
// Power requirements held now.
uint32_t PowerRequirements();
// Button presses reported with PPN_APPBUTTONPRESSED since the device's power state was set up.
uint32_t ButtonPresses();

}  // namespace platform::power
