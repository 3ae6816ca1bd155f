// Cardkeeper runs once: the first instance holds the named mutex for its whole run and records its
// top-level window's handle in `CARDKEEPER_HW` (local machine, System\OEM_State); a later start
// brings the running instance's window forward (found by class, else by that handle) and ends.
#pragma once

#include "platform/kernel/handle.h"
#include "platform/window/window.h"

namespace cardkeeper {

inline constexpr char16_t kInstanceMutexName[] = u"CARDKEEPER_{3259ED9D-01DC-49f9-A630-7197A5DA6006}";
inline constexpr char16_t kWindowClass[] = u"OEM_Cardkeeper_OEM";
inline constexpr char16_t kOemStateKey[] = u"System\\OEM_State";
inline constexpr char16_t kTopWindowValue[] = u"CARDKEEPER_HW";

// True when this is the only instance: `mutex` then holds the mutex. False when another instance
// runs (its window, by class or by the recorded handle, is now in front) or when a window of the
// class with `title` already exists (likewise brought forward).
bool ClaimInstance(platform::UniqueHandle& mutex, const char16_t* title);

// Records the top-level window in CARDKEEPER_HW (the key created when missing and flushed). The
// value is a DWORD: a handle that does not fit 32 bits is not recorded (false).
bool RecordTopWindow(HWND hwnd);

}  // namespace cardkeeper
