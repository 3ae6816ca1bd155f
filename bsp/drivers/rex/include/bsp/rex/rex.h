// The executive the display processor code runs on: tasks with signals, timers that set
// signals, locks between tasks, the interrupt lock, task mode for plain threads and the mapping
// of the chip's register blocks.
//
// Tasks are plain threads with a task block; the priority is kept in the block and given to the
// host thread (which does not schedule by it). Every wait and timer reads the host clock, so a
// ManualClock moves them. Timers are bound to one task and are checked whenever that task looks
// at its signals (rex_wait, rex_get_sigs), so an expiry sets the signals before a waiting task
// wakes.
//
// Threading: every call may be made from any thread; rex_wait, rex_self and rex_timed_wait act on
// the calling task (a thread that is no task gets 0 from rex_wait and nullptr from rex_self).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using rex_sigs_type = uint32_t;
using rex_priority_type = uint32_t;
using rex_task_func_type = void (*)(uint32_t argument);

struct rex_timer_type;

// A task block. Owned by the caller; it must outlive the task.
struct rex_tcb_type {
  rex_tcb_type() = default;
  ~rex_tcb_type();
  rex_tcb_type(const rex_tcb_type&) = delete;
  rex_tcb_type& operator=(const rex_tcb_type&) = delete;

  std::mutex mu;
  std::condition_variable cv;
  rex_sigs_type sigs = 0;
  rex_priority_type priority = 0;
  uint32_t stack_size = 0;
  bool is_ist = false;
  uint32_t thread_id = 0;  // the host thread's id once the task runs
  std::string name;
  std::vector<rex_timer_type*> timers;
  std::thread thread;  // empty for a thread in task mode
};

// A timer: bound to a task and signals by rex_def_timer, armed once by rex_set_timer.
struct rex_timer_type {
  rex_timer_type() = default;
  ~rex_timer_type();
  rex_timer_type(const rex_timer_type&) = delete;
  rex_timer_type& operator=(const rex_timer_type&) = delete;

  rex_tcb_type* task = nullptr;
  rex_sigs_type sigs = 0;
  uint64_t deadline_us = 0;
  bool armed = false;
};

// A lock between tasks; the owner may take it again.
struct rex_crit_sect_type {
  std::recursive_mutex mu;
};

// Creates and starts a task running entry(argument).
void rex_def_task(rex_tcb_type* tcb, void* stack, uint32_t stack_size, rex_priority_type priority,
                  rex_task_func_type entry, uint32_t argument);
// The same for the task that serves an interrupt: it runs in interrupt mode.
void rex_def_task_IST(rex_tcb_type* tcb, void* stack, uint32_t stack_size,
                      rex_priority_type priority, rex_task_func_type entry, uint32_t argument);
// The same with an entry that carries its own context.
void rex_def_task(rex_tcb_type* tcb, uint32_t stack_size, rex_priority_type priority, bool ist,
                  std::function<void()> entry);
// Makes the calling thread the task `tcb` (until leave_rex_task_mode), so that it can own
// signals and wait on them.
void enter_rex_task_mode(rex_tcb_type* tcb, void* stack, uint32_t stack_size,
                         rex_priority_type priority, rex_task_func_type, uint32_t);
void leave_rex_task_mode();
// The control block of the calling plain thread for enter_rex_task_mode: one per thread id, kept
// by the executive for as long as it is loaded, so that a signal that comes after the thread left
// task mode still finds it, and no thread-local object keeps the driver's module loaded (one with
// a destructor does while its thread lives; GCC makes a static of an inline function unique,
// which keeps the module for good).
rex_tcb_type* rex_adopted_tcb();
// Waits for a task made by rex_def_task to return from its entry.
void rex_join_task(rex_tcb_type* tcb);

rex_tcb_type* rex_self();
bool rex_is_rex_thread();
bool rex_is_in_irq_mode();

// Blocks until one of `mask` is set on the calling task; returns the set signals among them
// (left set: the task clears what it handles).
rex_sigs_type rex_wait(rex_sigs_type mask);
rex_sigs_type rex_set_sigs(rex_tcb_type* tcb, rex_sigs_type mask);  // returns the previous set
rex_sigs_type rex_clr_sigs(rex_tcb_type* tcb, rex_sigs_type mask);
rex_sigs_type rex_get_sigs(rex_tcb_type* tcb);

void rex_def_timer(rex_timer_type* timer, rex_tcb_type* tcb, rex_sigs_type mask);
void rex_set_timer(rex_timer_type* timer, uint32_t ms);
// Disarms; returns the milliseconds that were left (0 when it was not armed).
uint32_t rex_clr_timer(rex_timer_type* timer);
bool rex_timer_armed(rex_timer_type* timer);

void rex_init_crit_sect(rex_crit_sect_type* lock);
void rex_enter_crit_sect(rex_crit_sect_type* lock);
void rex_leave_crit_sect(rex_crit_sect_type* lock);
bool rex_try_enter_crit_sect(rex_crit_sect_type* lock);

// Masks interrupts (the device's one interrupt lock, recursive per thread) and returns whether
// they were enabled; rex_int_free restores the state rex_int_lock found.
uint32_t rex_int_lock();
void rex_int_free(uint32_t previous);

// Maps a physical block of the chip; nullptr when the range is no block or RAM.
void* RexGetVirtualAddress(uint32_t physical, uint32_t size);
// True when [physical, physical + size) is contiguous memory that DMA may read.
bool RexIsPhysicalMemory(uint32_t physical, uint64_t size);

namespace rex {
// RAII for rex_int_lock / rex_int_free.
class IntLock {
 public:
  IntLock() : previous_(rex_int_lock()) {}
  ~IntLock() { rex_int_free(previous_); }
  IntLock(const IntLock&) = delete;
  IntLock& operator=(const IntLock&) = delete;

 private:
  uint32_t previous_;
};

class CritSect {
 public:
  explicit CritSect(rex_crit_sect_type* lock) : lock_(lock) { rex_enter_crit_sect(lock_); }
  ~CritSect() { rex_leave_crit_sect(lock_); }
  CritSect(const CritSect&) = delete;
  CritSect& operator=(const CritSect&) = delete;

 private:
  rex_crit_sect_type* lock_;
};
// A caller that is no executive task becomes one (stack 4096) for the scope's duration.
class TaskScope {
 public:
  TaskScope() {
    if (!rex_is_rex_thread()) {
      enter_rex_task_mode(rex_adopted_tcb(), nullptr, 4096, 251, nullptr, 0);
      adopted_ = true;
    }
  }
  ~TaskScope() {
    if (adopted_) leave_rex_task_mode();
  }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  bool adopted_ = false;
};

}  // namespace rex
