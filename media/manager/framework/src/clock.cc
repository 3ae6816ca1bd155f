/*
 * Keeps a millisecond media clock that runs on the system tick and can be shifted gradually in
 * either direction. While running, the time is media_time plus the ticks since reference_tick plus
 * the applied part of an adjustment; while stopped, media_time alone holds it. Starting sets the
 * reference, stopping folds the elapsed time into media_time, and setting the time drops any
 * adjustment.
 */
#include "media/manager/framework/clock.h"

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"

namespace {

// The part of the adjustment applied by `now` (all of it once the duration has passed).
int32_t Applied(const MFW_Clock* c, uint32_t now) {
  const int32_t adjustment = c->adjustment;
  const uint32_t duration = c->adjustment_duration;
  // Unsigned subtraction stays right across a wrap of the 32-bit tick.
  const uint32_t elapsed = now - c->adjustment_start;
  if (adjustment == 0) return 0;
  if (duration == 0 || elapsed >= duration) return adjustment;
  return static_cast<int32_t>(static_cast<int64_t>(elapsed) * adjustment / static_cast<int64_t>(duration));
}

bool Finished(const MFW_Clock* c, uint32_t now) {
  return c->adjustment_duration == 0 || now - c->adjustment_start >= c->adjustment_duration;
}

// Folds a finished adjustment into the reference tick.
void FoldFinished(MFW_Clock* c, uint32_t now) {
  if (c->adjustment != 0 && Finished(c, now)) {
    // Moving the reference back by the adjustment adds it to the elapsed ticks, so the time does
    // not jump when the adjustment is cleared.
    c->reference_tick -= static_cast<uint32_t>(c->adjustment.load());
    c->adjustment = 0;
  }
}

}  // namespace

int MFW_ClockSetRunning(MFW_Clock* c, uint32_t running) {
  if (c == nullptr || running > 1) return mfw::kBadArg;
  if (c->running == running) return 0;
  const uint32_t now = OSAL_Milliseconds();
  if (running) {
    c->reference_tick = now;
    // An adjustment made while stopped starts to count from here.
    c->adjustment_start = now;
  } else {
    c->media_time = c->media_time + static_cast<int32_t>(now - c->reference_tick) + Applied(c, now);
    c->adjustment = 0;
  }
  c->running = running;
  return 0;
}

int MFW_ClockGetTime(MFW_Clock* c, int32_t* out) {
  if (c == nullptr || out == nullptr) return mfw::kBadArg;
  if (!c->running) {
    *out = c->media_time;
    return 0;
  }
  const uint32_t now = OSAL_Milliseconds();
  FoldFinished(c, now);
  *out = c->media_time + static_cast<int32_t>(now - c->reference_tick) + Applied(c, now);
  return 0;
}

int MFW_ClockSetTime(MFW_Clock* c, int32_t ms) {
  if (c == nullptr) return mfw::kBadArg;
  c->media_time = ms;
  if (c->running) c->reference_tick = OSAL_Milliseconds();
  c->adjustment = 0;
  return 0;
}

int MFW_ClockAdjust(MFW_Clock* c, int32_t delta, uint32_t duration) {
  if (c == nullptr) return mfw::kBadArg;
  // A delta of -100 needs at least 100 ms, else the clock would run backwards; the 64-bit negation
  // also covers INT32_MIN.
  if (delta < 0 && static_cast<uint32_t>(-static_cast<int64_t>(delta)) > duration) return mfw::kBadArg;
  const uint32_t now = OSAL_Milliseconds();
  const int32_t adjustment = c->adjustment;
  if (adjustment != 0 && c->running && !Finished(c, now)) {
    const int32_t unapplied = adjustment - Applied(c, now);
    // With 100 over 1000 ms, 60 is unapplied after 400 ms: a delta of 50 changes nothing, one of
    // 80 replaces it.
    if ((adjustment > 0 && delta <= unapplied) || (adjustment < 0 && delta >= unapplied)) return 0;
    c->reference_tick -= static_cast<uint32_t>(adjustment);  // all of the old one counts now
  } else if (adjustment != 0 && c->running) {
    c->reference_tick -= static_cast<uint32_t>(adjustment);
  }
  c->adjustment = delta;
  c->adjustment_start = now;
  c->adjustment_duration = duration;
  return 0;
}
