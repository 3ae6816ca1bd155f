/*
 * Maps interrupt numbers to logical ones and runs a task for each served interrupt. SetIsr stores
 * the handler and, on a first binding, creates the event, links it to the interrupt and starts the
 * task, in that order. Serve then reads the handler slot afresh for each interrupt, so a rebinding
 * needs no restart. A slot never returns to null once bound.
 */
#include "bsp/irqhop/irqhop.h"

#include "hardware/board/interrupts.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace bsp::irqhop {

uint32_t LogicalInterrupt(uint32_t interrupt) {
  switch (interrupt) {
    case 25: return 51;
    case 31: return 53;
    case 42: return 71;
    case 45: return 68;
    case 46: return 67;
    case 47: return 66;
    case kMdpInterrupt: return 0;
    default: return 76;
  }
}

Trampoline::~Trampoline() {
  // Set before the events are signalled, so a woken task sees it and returns without calling its
  // handler.
  stopping_ = true;
  for (uint32_t i = 0; i <= kHighestInterrupt; ++i) {
    if (!tasks_[i]) continue;
    if (events_[i]) SetEvent(events_[i]);
    // Events are closed only after this join, since a task may still be waiting on its own.
    rex_join_task(tasks_[i].get());
    InterruptDisable(LogicalInterrupt(i));
  }
  for (HANDLE event : events_) {
    if (event) CloseHandle(event);
  }
}

void Trampoline::SetIsr(uint32_t interrupt, TrampIsr handler) {
  if (interrupt >= kHighestInterrupt) return;
  {
    // Makes the test and the store one step; otherwise two first callers could both go on to
    // create a task.
    rex::IntLock lock;
    const bool bound = handlers_[interrupt].load() != nullptr;
    handlers_[interrupt] = handler ? handler : &Trampoline::Nothing;
    if (bound) return;
  }
  if (interrupt == kMdpInterrupt) {
    platform::DebugWrite("WARNING: We don't create the MDP IST in TRAMP!\r\n");
    return;
  }
  if (!events_[interrupt]) {
    events_[interrupt] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!events_[interrupt]) platform::DebugWrite("tramp_set_isr: Create event fail!\r\n");
  }
  // Must precede the task, which reads its event once at the start.
  InterruptInitialize(LogicalInterrupt(interrupt), events_[interrupt], nullptr, 0);
  tasks_[interrupt] = std::make_unique<rex_tcb_type>();
  rex_def_task(tasks_[interrupt].get(), 2048, kServicePriority, true,
               [this, interrupt] { Serve(interrupt); });
}

bool Trampoline::HasHandler(uint32_t interrupt) const {
  return interrupt <= kHighestInterrupt && handlers_[interrupt].load() != nullptr;
}

size_t Trampoline::TaskCount() const {
  size_t n = 0;
  for (const auto& t : tasks_) n += t ? 1 : 0;
  return n;
}

void Trampoline::Serve(uint32_t interrupt) {
  if (interrupt == kMdpInterrupt) {
    platform::DebugWrite("WARNING: We don't handle the MDP IST in TRAMP!\r\n");
    return;
  }
  HANDLE event = events_[interrupt];
  if (!event) {
    platform::DebugPrintf("Got NULL IST handle for %u interrupt!\r\n", interrupt);
    return;
  }
  const uint32_t logical = LogicalInterrupt(interrupt);
  uint32_t failures = 0;
  for (;;) {
    const DWORD result = WaitForSingleObject(event, INFINITE);
    if (stopping_) return;
    if (result == WAIT_OBJECT_0) {
      TrampIsr handler;
      {
        rex::IntLock lock;
        handler = handlers_[interrupt].load();
      }
      if (handler) handler();
      // Acknowledged only after the handler returns, because the interrupt is not delivered again
      // until then.
      InterruptDone(logical);
      failures = 0;
      continue;
    }
    platform::DebugPrintf("tramp_ist_function: Invalid return code=%u,%x,%x\r\n",
                          static_cast<unsigned>(result), logical, interrupt);
    // Makes the next wait return at once instead of blocking. Failures count only in a row, and
    // the 21st ends the task.
    SetEvent(event);
    if (++failures >= kMaxWaitFailures) {
      platform::DebugPrintf("tramp_ist_function exit for invalid event(%x,%x)\r\n", logical,
                            interrupt);
      return;
    }
  }
}

}  // namespace bsp::irqhop

extern "C" void tramp_set_isr(uint32_t interrupt, bsp::irqhop::TrampIsr handler) {
  // Created on the first call and never deleted, so its tasks can serve until the process ends.
  static auto* trampoline = new bsp::irqhop::Trampoline();
  trampoline->SetIsr(interrupt, handler);
}
