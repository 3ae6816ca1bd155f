/*
 * Runs a callback once after a delay, and keeps a cancelled one from starting later. The timer
 * carries a heap token that shares ownership of the core, so a late Proc still finds valid state
 * after the OneShot is gone. Cancel raises the generation, which makes the tokens armed before it
 * stale.
 */
#include "bsp/display/device/one_shot.h"

namespace display {

OneShot::OneShot(std::function<void()> fire, Starter start)
    : core_(std::make_shared<Core>()), start_(std::move(start)) {
  core_->fire = std::move(fire);
  if (!start_) {
    start_ = [](UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user) {
      return timeSetEvent(delay, resolution, callback, user, TIME_ONESHOT);
    };
  }
}

OneShot::~OneShot() { Cancel(); }

bool OneShot::Arm(UINT delay_ms, UINT resolution_ms) {
  uint64_t generation;
  {
    std::lock_guard lock(core_->map_mutex);
    generation = core_->generation;
  }
  auto token = std::make_unique<Token>(Token{core_, generation});
  const MMRESULT id = start_(delay_ms, resolution_ms, &OneShot::Proc, reinterpret_cast<DWORD_PTR>(token.get()));
  if (id == 0) return false;
  std::lock_guard lock(core_->map_mutex);
  core_->armed[id] = token.release();
  return true;
}

void OneShot::Proc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  std::unique_ptr<Token> token(reinterpret_cast<Token*>(user));
  const std::shared_ptr<Core> core = token->core;
  {
    std::lock_guard lock(core->map_mutex);
    auto it = core->armed.find(id);
    // Timer ids can be reused, so the entry is removed only if it still holds this token.
    if (it != core->armed.end() && it->second == token.get()) core->armed.erase(it);
  }
  std::lock_guard fire(core->fire_mutex);
  bool current;
  {
    std::lock_guard lock(core->map_mutex);
    current = token->generation == core->generation;
  }
  if (current) core->fire();
}

void OneShot::Cancel() {
  std::map<UINT, Token*> armed;
  {
    // Taking fire_mutex waits for a callback running on another thread, so none is still at work
    // when Cancel returns.
    std::lock_guard fire(core_->fire_mutex);
    std::lock_guard lock(core_->map_mutex);
    ++core_->generation;
    armed.swap(core_->armed);
  }
  // A timer that is killed here never runs; one that could not be killed has fired, and its
  // callback owns its token.
  for (auto [id, token] : armed) {
    if (timeKillEvent(id) == TIMERR_NOERROR) delete token;
  }
}

}  // namespace display
