// The multimedia timer and one-shot multimedia timers on the host clock. Callbacks run on one timer thread of the process,
// one at a time, in deadline order; a ManualClock moves them with the rest of the host.
#pragma once

#include "platform/kernel/types.h"

using MMRESULT = UINT;
using LPTIMECALLBACK = void (*)(UINT timer_id, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                DWORD_PTR reserved2);

#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIMERR_NOERROR 0u
#define MMSYSERR_INVALPARAM 11u

// Starts a timer that calls `callback(id, 0, user, 0, 0)` once, `delay_ms` from now. The
// resolution is kept for the caller's sake (the host fires on the clock's own resolution).
// Returns the timer id (never 0), or 0 for a periodic timer or a null callback.
MMRESULT timeSetEvent(UINT delay_ms, UINT resolution_ms, LPTIMECALLBACK callback, DWORD_PTR user,
                      UINT flags);
// Cancels a pending timer: TIMERR_NOERROR, or MMSYSERR_INVALPARAM when the id names no pending
// timer (already fired, already killed, or never made). A callback that has started is not
// waited for.
MMRESULT timeKillEvent(UINT timer_id);
// Milliseconds on the host clock (a manual clock in tests), wrapping after 49.7 days like the
// tick count.
DWORD timeGetTime();
