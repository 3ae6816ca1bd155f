/*
 * Runs functions at their due time on threads started on demand. Schedule keeps the items sorted
 * by due tick, and one thread at a time, the one that has set waiter_, sleeps until the front item
 * is due. Before running it outside lock_, that thread wakes a parked thread or may start a new
 * one to take over the waiting. Other idle threads park on changed_ and end when nobody wakes them
 * within kParkTimeoutMs. Stop drops the pending items but lets running functions finish.
 */
#include "gps/fixmux/worker_pool.h"

#include "platform/kernel/clock.h"

namespace gps::fixmux {
namespace {

// Ticks compare by their signed difference, so they wrap safely.
bool DueBy(uint32_t due, uint32_t tick) { return static_cast<int32_t>(tick - due) >= 0; }

}  // namespace

WorkerPool::WorkerPool(uint32_t max_busy) : max_busy_(max_busy == 0 ? 1 : max_busy) {}

WorkerPool::~WorkerPool() {
  if (running_) Stop(true);
  std::list<std::unique_ptr<Worker>> rest;
  {
    std::lock_guard guard(lock_);
    rest.swap(threads_);
  }
  // Joined without lock_, because an ending thread needs that lock to mark itself ended.
  for (auto& w : rest)
    if (w->thread.joinable()) w->thread.join();
}

// Call with lock_ held: the new thread blocks on it in ThreadBody until the caller is done. A
// failed start removes the entry again, so it does not count as alive.
bool WorkerPool::StartThread() {
  auto worker = std::make_unique<Worker>();
  Worker* self = worker.get();
  threads_.push_back(std::move(worker));
  try {
    self->thread = std::thread([this, self] { ThreadBody(self); });
  } catch (...) {
    threads_.pop_back();
    return false;
  }
  return true;
}

uint32_t WorkerPool::Schedule(Function function, void* argument, uint32_t delay_ms) {
  // Delays of 2^31 ms and up would turn negative in the signed tick comparison.
  if (!running_ || delay_ms >= 0x80000000u || function == nullptr) return 0;
  std::lock_guard guard(lock_);
  uint32_t alive = 0;
  for (const auto& w : threads_) alive += w->ended ? 0 : 1;
  if (alive == 0 || busy_ >= alive) {
    if (!StartThread()) return 0;
  }
  do {
    // 0 reports failure, so the counter skips it when it wraps.
    ++last_id_;
  } while (last_id_ == 0);
  const Item item{function, argument, last_id_, platform::TickCount() + delay_ms};
  auto at = items_.begin();
  while (at != items_.end() && static_cast<int32_t>(item.due_tick - at->due_tick) >= 0) ++at;
  // Items with equal due ticks keep their order of arrival. Wrapping is harmless: 0xFFFFFFF0 +
  // 0x20 gives 0x10, which still sorts 32 ticks after 0xFFFFFFF0.
  items_.insert(at, item);
  work_signalled_ = true;
  work_event_.notify_all();
  return item.id;
}

void WorkerPool::ThreadBody(Worker* self) {
  std::unique_lock lock(lock_);
  while (running_) {
    uint32_t expected = 0;
    if (waiter_.compare_exchange_strong(expected, 1)) {
      uint64_t deadline = platform::kNoDeadline;
      if (!items_.empty()) {
        const int32_t left = static_cast<int32_t>(items_.front().due_tick - platform::TickCount());
        deadline = platform::DeadlineAfterMs(left <= 0 ? 0 : static_cast<uint32_t>(left));
      }
      platform::WaitUntil(lock, work_event_, deadline, [&] { return work_signalled_ || !running_; });
      work_signalled_ = false;
      waiter_ = 0;
      if (!running_) break;
      // An early wake-up, such as for a newly added item, goes round again to compute a new
      // deadline.
      if (items_.empty() || !DueBy(items_.front().due_tick, platform::TickCount())) continue;
      const Item item = items_.front();
      items_.pop_front();
      ++busy_;
      bool woke = false;
      for (auto& w : threads_) {
        if (w.get() != self && w->parked && !w->woken) {
          w->woken = true;
          woke = true;
          break;
        }
      }
      if (woke) changed_.notify_all();
      else if (busy_ < max_busy_) StartThread();
      lock.unlock();
      item.function(item.argument);
      lock.lock();
      --busy_;
      changed_.notify_all();
    } else {
      self->parked = true;
      self->woken = false;
      const bool woken = platform::WaitUntil(lock, changed_, platform::DeadlineAfterMs(kParkTimeoutMs),
                                             [&] { return self->woken || !running_; });
      self->parked = false;
      if (!woken) break;
    }
  }
  self->ended = true;
  changed_.notify_all();
}

void WorkerPool::Stop(bool wait) {
  running_ = false;
  {
    std::lock_guard guard(lock_);
    items_.clear();
    work_signalled_ = true;
    for (auto& w : threads_) w->woken = true;
  }
  work_event_.notify_all();
  changed_.notify_all();
  if (!wait) return;
  {
    std::unique_lock lock(lock_);
    platform::WaitUntil(lock, changed_, platform::DeadlineAfterMs(kStopWaitMs), [&] {
      if (busy_ != 0) return false;
      for (const auto& w : threads_)
        if (!w->ended) return false;
      return true;
    });
  }
  JoinEnded();
}

// Joins each listed thread, ended or not, so Stop(true) can outlast kStopWaitMs while a function
// still runs. A scheduled function must not call it, as it would join its own thread.
void WorkerPool::JoinEnded() {
  std::list<std::unique_ptr<Worker>> done;
  {
    std::lock_guard guard(lock_);
    done.swap(threads_);
  }
  for (auto& w : done)
    if (w->thread.joinable()) w->thread.join();
}

void WorkerPool::SetRunning() { running_ = true; }

uint32_t WorkerPool::ThreadCount() const {
  std::lock_guard guard(lock_);
  uint32_t alive = 0;
  for (const auto& w : threads_) alive += w->ended ? 0 : 1;
  return alive;
}

uint32_t WorkerPool::BusyCount() const {
  std::lock_guard guard(lock_);
  return busy_;
}

}  // namespace gps::fixmux
