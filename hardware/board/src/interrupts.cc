/*
 * Simulates a driver's interrupt calls on top of named events. SetInterruptEvent records a raise
 * in the shared board state and, unless the interrupt is masked, signals an event whose name
 * carries the interrupt number; a thread started by InterruptInitialize passes that signal on to
 * the driver's own event. Board state is touched under platform::InterruptGuard, while the map of
 * ties has its own mutex. An interrupt must be tied before it can be raised, and InterruptDisable
 * ends its thread.
 */
#include "hardware/board/interrupts.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hardware/board/memory_map.h"
#include "platform/kernel/kernel.h"
#include "hardware/board/src/state.h"

namespace {

using board::internal::Board;

std::u16string IrqEventName(DWORD sysintr) {
  std::u16string name = u"BoardSim.Irq.";
  for (char c : std::to_string(sysintr)) name += static_cast<char16_t>(c);
  return name;
}

// One forwarding thread per interrupt tied in this process: the device-wide named event of the
// interrupt to the driver's own event.
struct Tie {
  HANDLE named = nullptr;
  HANDLE stop = nullptr;
  HANDLE target = nullptr;
  std::thread thread;
};

std::mutex& TiesMutex() {
  static std::mutex mutex;
  return mutex;
}
// Kept past the process's static destructors: a driver that is never unloaded keeps its tie.
std::map<DWORD, std::unique_ptr<Tie>>& Ties() {
  static auto* ties = new std::map<DWORD, std::unique_ptr<Tie>>;
  return *ties;
}

void Forward(Tie* tie) {
  const HANDLE handles[] = {tie->stop, tie->named};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    // When both handles are signaled the wait reports the lowest index, so stop at index 0 wins
    // over a waiting interrupt.
    if (result != WAIT_OBJECT_0 + 1) return;
    SetEvent(tie->target);
  }
}

bool Valid(DWORD sysintr) { return sysintr < board::kMaxSysIntr; }

void Deliver(DWORD sysintr) {
  // Opens the event that the tie already holds under this name; if nobody holds it, the signal
  // vanishes with the handle closed below.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, IrqEventName(sysintr).c_str());
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

}  // namespace

BOOL InterruptInitialize(DWORD sysintr, HANDLE event, LPVOID, DWORD) {
  if (!Valid(sysintr) || event == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(TiesMutex());
  if (Ties().count(sysintr) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto tie = std::make_unique<Tie>();
  tie->named = CreateEvent(nullptr, FALSE, FALSE, IrqEventName(sysintr).c_str());
  tie->stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  tie->target = event;
  if (tie->named == nullptr || tie->stop == nullptr) {
    if (tie->named) CloseHandle(tie->named);
    if (tie->stop) CloseHandle(tie->stop);
    return FALSE;
  }
  ResetEvent(tie->named);  // a raise before the tie is not an interrupt of this driver
  {
    platform::InterruptGuard guard;
    auto& irq = Board().irq[sysintr];
    irq.tied = 1;
    irq.masked = 0;
    irq.pending = 0;
  }
  tie->thread = std::thread(Forward, tie.get());
  Ties()[sysintr] = std::move(tie);
  // Opening a named event that already exists leaves ERROR_ALREADY_EXISTS behind even though the
  // call succeeded.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void InterruptDisable(DWORD sysintr) {
  std::unique_ptr<Tie> tie;
  {
    std::lock_guard lock(TiesMutex());
    auto it = Ties().find(sysintr);
    if (it == Ties().end()) return;
    tie = std::move(it->second);
    Ties().erase(it);
  }
  // Joining outside the mutex keeps other ties usable meanwhile. The handles close only after the
  // thread that waits on them has ended; the target event stays open, as the caller supplied it.
  SetEvent(tie->stop);
  tie->thread.join();
  CloseHandle(tie->named);
  CloseHandle(tie->stop);
  platform::InterruptGuard guard;
  Board().irq[sysintr].tied = 0;
}

void InterruptDone(DWORD sysintr) {
  if (!Valid(sysintr)) return;
  platform::InterruptGuard guard;
  ++Board().irq[sysintr].done;
}

void InterruptMask(DWORD sysintr, BOOL mask) {
  if (!Valid(sysintr)) return;
  bool deliver = false;
  {
    platform::InterruptGuard guard;
    auto& irq = Board().irq[sysintr];
    irq.masked = mask ? 1 : 0;
    // Pending is a flag, not a count: three raises while masked add 3 to raised but yield one
    // delivery here.
    if (!mask && irq.pending) {
      irq.pending = 0;
      deliver = true;
    }
  }
  if (deliver) Deliver(sysintr);
}

BOOL SetInterruptEvent(DWORD sysintr) {
  if (!Valid(sysintr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    platform::InterruptGuard guard;
    auto& irq = Board().irq[sysintr];
    // A raise of an untied interrupt fails and is not counted.
    if (!irq.tied) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ++irq.raised;
    if (irq.masked) {
      irq.pending = 1;
      return TRUE;
    }
  }
  Deliver(sysintr);
  return TRUE;
}

namespace board {

uint64_t InterruptDoneCount(uint32_t sysintr) {
  if (sysintr >= kMaxSysIntr) return 0;
  platform::InterruptGuard guard;
  return internal::Board().irq[sysintr].done;
}

uint64_t InterruptRaiseCount(uint32_t sysintr) {
  if (sysintr >= kMaxSysIntr) return 0;
  platform::InterruptGuard guard;
  return internal::Board().irq[sysintr].raised;
}

}  // namespace board
