// The media clock of a container: media time in ms, running or stopped, with linear
// adjustments (slews) spread over a duration. All times read the host tick count.
//
// Threading: used on the main media thread; the decoder's pacing thread sets its time through
// the container, so every field is a single aligned 32-bit word.
#pragma once

#include <atomic>
#include <cstdint>

struct MFW_Clock {
  std::atomic<int32_t> media_time{0};   // at the reference point
  std::atomic<uint32_t> reference_tick{0};
  std::atomic<uint32_t> running{0};
  std::atomic<int32_t> adjustment{0};   // ms still to add
  std::atomic<uint32_t> adjustment_start{0};
  std::atomic<uint32_t> adjustment_duration{0};
};

// -9 for a value other than 0 and 1; setting the current value again does nothing.
int MFW_ClockSetRunning(MFW_Clock* clock, uint32_t running);
int MFW_ClockGetTime(MFW_Clock* clock, int32_t* out_ms);
int MFW_ClockSetTime(MFW_Clock* clock, int32_t ms);
// Spreads `delta` over `duration` ms. -9 for a negative delta larger in size than the duration.
// A new delta that does not go beyond the part of a running adjustment still to be applied is
// ignored; otherwise that part is applied at once and the new adjustment starts now.
int MFW_ClockAdjust(MFW_Clock* clock, int32_t delta, uint32_t duration);
