// Interrupts of the simulated board: each logical interrupt (SYSINTR) is tied to an event by the
// driver that owns it. Raising an interrupt (SetInterruptEvent, or a device model such as the
// data-exchange responder) sets that event, in whatever process of the device the driver runs:
// the tie forwards a device-wide named event to the driver's own event. A masked interrupt is
// held pending and delivered when unmasked. InterruptDone re-arms the interrupt and is counted.
//
// These stand for the kernel's interrupt calls of the same names.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

// Ties `sysintr` to `event` (the caller's event handle; the board keeps its own reference).
// FALSE with ERROR_INVALID_PARAMETER for a number outside 0..127, a null event or an interrupt
// already tied in this process.
BOOL InterruptInitialize(DWORD sysintr, HANDLE event, LPVOID data, DWORD size);
// Unties the interrupt (the forwarding stops before this returns).
void InterruptDisable(DWORD sysintr);
void InterruptDone(DWORD sysintr);
void InterruptMask(DWORD sysintr, BOOL mask);
// Raises the interrupt in software.
BOOL SetInterruptEvent(DWORD sysintr);

namespace board {

// For tests and models.
uint64_t InterruptDoneCount(uint32_t sysintr);
uint64_t InterruptRaiseCount(uint32_t sysintr);

}  // namespace board
