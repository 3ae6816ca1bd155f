// The pool of threads that runs the driver's worker: items {function, argument} due at a tick,
// run in due order by at most `max_busy` threads at a time. Idle extra threads end after five
// minutes. Every wait is on the host clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace gps::fixmux {

class WorkerPool {
 public:
  using Function = void (*)(void* argument);
  static constexpr uint32_t kParkTimeoutMs = 300000;
  static constexpr uint32_t kStopWaitMs = 2500;  // 25 looks, 100 ms apart

  explicit WorkerPool(uint32_t max_busy = 1);
  ~WorkerPool();  // Destroy
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The item's id (never 0), or 0 when the pool is stopped, the delay is 0x80000000 or more, or
  // no thread can be started.
  uint32_t Schedule(Function function, void* argument, uint32_t delay_ms);
  // Drops pending items and wakes every thread; with `wait`, waits up to kStopWaitMs for the
  // threads to go idle or end, then for the remaining ones to end.
  void Stop(bool wait);
  // Marks the pool running again after a Stop (service start).
  void SetRunning();
  bool Running() const { return running_; }

  uint32_t ThreadCount() const;
  uint32_t BusyCount() const;

 private:
  struct Item {
    Function function;
    void* argument;
    uint32_t id;
    uint32_t due_tick;
  };
  struct Worker {
    std::thread thread;
    bool parked = false;
    bool woken = false;
    bool ended = false;
  };

  bool StartThread();  // lock held
  void ThreadBody(Worker* self);
  void JoinEnded();  // lock not held

  mutable std::mutex lock_;
  std::condition_variable work_event_;
  std::condition_variable changed_;
  std::list<Item> items_;  // sorted by due tick
  std::list<std::unique_ptr<Worker>> threads_;
  std::atomic<bool> running_{true};
  std::atomic<uint32_t> waiter_{0};
  uint32_t max_busy_;
  uint32_t busy_ = 0;
  uint32_t last_id_ = 0;
  bool work_signalled_ = false;
};

}  // namespace gps::fixmux
