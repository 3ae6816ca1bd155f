/*
 * Carries bytes in memory between two ends: a write is appended to the opposite end's inbox, and a
 * read empties its own. One mutex guards all of the state, and a drop is permanent.
 */
#include "hardware/modem/link.h"

namespace modem {

bool Link::Write(End from, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (dropped_) return false;
  inbox_[from == End::kDte ? 1 : 0].append(bytes);
  cv_.notify_all();
  return true;
}

bool Link::Read(End at, std::string& out, uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  int i = static_cast<int>(at);
  // The count is taken under the lock, so only an Interrupt after this point ends the wait. A
  // timeout also returns true, leaving out unchanged.
  uint64_t seen = interrupts_[i];
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
               [&] { return dropped_ || !inbox_[i].empty() || interrupts_[i] != seen; });
  if (dropped_) return false;
  out += inbox_[i];
  inbox_[i].clear();
  return true;
}

void Link::Interrupt(End at) {
  std::lock_guard lock(mutex_);
  ++interrupts_[static_cast<int>(at)];
  cv_.notify_all();
}

void Link::Drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  cv_.notify_all();
}

bool Link::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void Link::SetCarrier(bool on) {
  std::lock_guard lock(mutex_);
  carrier_ = on;
}

bool Link::Carrier() const {
  std::lock_guard lock(mutex_);
  return carrier_;
}

}  // namespace modem
