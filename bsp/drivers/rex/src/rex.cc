/*
 * Builds signals, one-shot timers and task identity on host threads. The mutex in each task block
 * guards its signals and the timers bound to it, and a thread-local pointer names the calling
 * thread's block. No thread runs the timers: rex_wait, rex_get_sigs and rex_timer_armed turn
 * passed deadlines into signals when they are called. A timer has to be bound by rex_def_timer
 * first, since setting or clearing an unbound one does nothing. The interrupt lock and the address
 * functions pass straight through to bsp and hwdisplay.
 */
#include "bsp/rex/rex.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "hardware/display/chip.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace {

thread_local rex_tcb_type* t_self = nullptr;

// Sets the signals of expired timers of `tcb`; returns the earliest deadline still armed.
// Holds tcb->mu.
uint64_t ExpireTimers(rex_tcb_type* tcb) {
  const uint64_t now = platform::MonotonicUs();
  uint64_t next = platform::kNoDeadline;
  for (rex_timer_type* t : tcb->timers) {
    if (!t->armed) continue;
    if (t->deadline_us <= now) {
      // A timer fires once: disarming it here keeps a later pass from raising the same signals
      // again after the task has cleared them.
      t->armed = false;
      tcb->sigs |= t->sigs;
    } else {
      next = std::min(next, t->deadline_us);
    }
  }
  return next;
}

// The fields are filled in before the thread is created, because the new thread reads the priority
// from the block.
void Start(rex_tcb_type* tcb, uint32_t stack_size, rex_priority_type priority, bool ist,
           std::function<void()> entry) {
  tcb->stack_size = stack_size;
  tcb->priority = priority;
  tcb->is_ist = ist;
  tcb->thread = std::thread([tcb, entry = std::move(entry)] {
    t_self = tcb;
    tcb->thread_id = GetCurrentThreadId();
    CeSetThreadPriority(GetCurrentThread(), static_cast<int>(std::min<rex_priority_type>(tcb->priority, 255)));
    entry();
    t_self = nullptr;
  });
}

}  // namespace

rex_tcb_type::~rex_tcb_type() {
  if (thread.joinable()) thread.join();
  std::lock_guard lock(mu);
  // Unbinds timers that outlive the block; otherwise their destructors would lock a mutex that is
  // gone.
  for (rex_timer_type* t : timers) t->task = nullptr;
}

rex_timer_type::~rex_timer_type() {
  if (task == nullptr) return;
  std::lock_guard lock(task->mu);
  // Leaves no dangling pointer in the task's list for ExpireTimers to follow.
  std::erase(task->timers, this);
}

void rex_def_task(rex_tcb_type* tcb, void*, uint32_t stack_size, rex_priority_type priority,
                  rex_task_func_type entry, uint32_t argument) {
  Start(tcb, stack_size, priority, false, [entry, argument] { entry(argument); });
}

void rex_def_task_IST(rex_tcb_type* tcb, void*, uint32_t stack_size, rex_priority_type priority,
                      rex_task_func_type entry, uint32_t argument) {
  Start(tcb, stack_size, priority, true, [entry, argument] { entry(argument); });
}

void rex_def_task(rex_tcb_type* tcb, uint32_t stack_size, rex_priority_type priority, bool ist,
                  std::function<void()> entry) {
  Start(tcb, stack_size, priority, ist, std::move(entry));
}

// Signals already in the block are kept, so one that was set before the thread entered task mode
// is still pending.
void enter_rex_task_mode(rex_tcb_type* tcb, void*, uint32_t stack_size, rex_priority_type priority,
                         rex_task_func_type, uint32_t) {
  tcb->stack_size = stack_size;
  tcb->priority = priority;
  tcb->thread_id = GetCurrentThreadId();
  t_self = tcb;
}

void leave_rex_task_mode() { t_self = nullptr; }

rex_tcb_type* rex_adopted_tcb() {
  static std::mutex mu;
  static std::map<DWORD, std::unique_ptr<rex_tcb_type>> blocks;
  std::lock_guard lock(mu);
  auto& block = blocks[GetCurrentThreadId()];
  if (!block) block = std::make_unique<rex_tcb_type>();
  return block.get();
}

void rex_join_task(rex_tcb_type* tcb) {
  if (tcb->thread.joinable()) tcb->thread.join();
}

rex_tcb_type* rex_self() { return t_self; }
bool rex_is_rex_thread() { return t_self != nullptr; }
bool rex_is_in_irq_mode() { return t_self != nullptr && t_self->is_ist; }

rex_sigs_type rex_wait(rex_sigs_type mask) {
  rex_tcb_type* self = t_self;
  // An empty mask could never be satisfied, so it returns at once instead of blocking for good.
  if (self == nullptr || mask == 0) return 0;
  std::unique_lock lock(self->mu);
  for (;;) {
    // Runs before the test on each round, so a wait that ended at a deadline finds that timer's
    // signals set. With no armed timer the deadline is kNoDeadline.
    const uint64_t next = ExpireTimers(self);
    if (self->sigs & mask) return self->sigs & mask;
    platform::WaitUntil(lock, self->cv, next, [&] { return (self->sigs & mask) != 0; });
  }
}

rex_sigs_type rex_set_sigs(rex_tcb_type* tcb, rex_sigs_type mask) {
  if (tcb == nullptr) return 0;
  // Notified under the lock: a task block may be destroyed once its owner has seen the signal.
  std::lock_guard lock(tcb->mu);
  const rex_sigs_type previous = tcb->sigs;
  tcb->sigs |= mask;
  tcb->cv.notify_all();
  return previous;
}

rex_sigs_type rex_clr_sigs(rex_tcb_type* tcb, rex_sigs_type mask) {
  if (tcb == nullptr) return 0;
  std::lock_guard lock(tcb->mu);
  const rex_sigs_type previous = tcb->sigs;
  tcb->sigs &= ~mask;
  return previous;
}

rex_sigs_type rex_get_sigs(rex_tcb_type* tcb) {
  if (tcb == nullptr) return 0;
  std::lock_guard lock(tcb->mu);
  ExpireTimers(tcb);
  return tcb->sigs;
}

void rex_def_timer(rex_timer_type* timer, rex_tcb_type* tcb, rex_sigs_type mask) {
  // The old task's lock is released at the end of this block, before the new one is taken. Binding
  // again to the same task would otherwise lock its non-recursive mutex twice.
  if (timer->task != nullptr) {
    std::lock_guard lock(timer->task->mu);
    std::erase(timer->task->timers, timer);
  }
  std::lock_guard lock(tcb->mu);
  timer->task = tcb;
  timer->sigs = mask;
  timer->armed = false;
  tcb->timers.push_back(timer);
}

void rex_set_timer(rex_timer_type* timer, uint32_t ms) {
  rex_tcb_type* tcb = timer->task;
  if (tcb == nullptr) return;
  std::lock_guard lock(tcb->mu);
  // The product is taken in 64 bits, as ms * 1000 passes 32 bits from about 71.6 minutes on.
  timer->deadline_us = platform::MonotonicUs() + uint64_t{ms} * 1000;
  timer->armed = true;
  tcb->cv.notify_all();
}

uint32_t rex_clr_timer(rex_timer_type* timer) {
  rex_tcb_type* tcb = timer->task;
  if (tcb == nullptr) return 0;
  std::lock_guard lock(tcb->mu);
  if (!timer->armed) return 0;
  timer->armed = false;
  const uint64_t now = platform::MonotonicUs();
  // Rounds up, so time left is not reported as 0: 1 us left gives (1 + 999) / 1000 = 1. A deadline
  // that has passed unnoticed gives 0, and its signals are not set.
  return timer->deadline_us > now ? static_cast<uint32_t>((timer->deadline_us - now + 999) / 1000) : 0;
}

bool rex_timer_armed(rex_timer_type* timer) {
  rex_tcb_type* tcb = timer->task;
  if (tcb == nullptr) return false;
  std::lock_guard lock(tcb->mu);
  ExpireTimers(tcb);
  return timer->armed;
}

void rex_init_crit_sect(rex_crit_sect_type*) {}
void rex_enter_crit_sect(rex_crit_sect_type* lock) { lock->mu.lock(); }
void rex_leave_crit_sect(rex_crit_sect_type* lock) { lock->mu.unlock(); }
bool rex_try_enter_crit_sect(rex_crit_sect_type* lock) { return lock->mu.try_lock(); }

uint32_t rex_int_lock() { return bsp::SetInterruptsEnabled(FALSE) ? 1 : 0; }
// A nested lock got 0, so its release keeps interrupts masked; the outermost one got 1 and enables
// them.
void rex_int_free(uint32_t previous) { bsp::SetInterruptsEnabled(previous ? TRUE : FALSE); }

void* RexGetVirtualAddress(uint32_t physical, uint32_t size) { return hwdisplay::MapPhysical(physical, size); }
bool RexIsPhysicalMemory(uint32_t physical, uint64_t size) { return hwdisplay::IsRamRange(physical, size); }
