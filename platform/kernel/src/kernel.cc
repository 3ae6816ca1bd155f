// Handles, events, mutexes, semaphores, waits, threads, shared memory, critical sections.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/src/kernel_state.h"
#include "platform/kernel/text.h"

using platform::Fail;
using platform::Kernel;
using platform::KernelState;
using platform::kernel::Kind;
using platform::kernel::kNone;

namespace {

// Per thread, so a call on one thread cannot overwrite the error another thread is about to read.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// Pseudo-handles of GetCurrentProcess and GetCurrentThread (never real handle values, which are
// multiples of 4 in the low word).
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Validates an object name; sets the last error on failure.
bool ValidName(LPCWSTR name) {
  if (name == nullptr) return true;
  if (platform::WideLength(name) > MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, false);
  return true;
}

// Creates or opens a named object. `init` sets up a new object. For an existing name of the
// same kind returns a new handle and ERROR_ALREADY_EXISTS.
template <typename Init>
HANDLE CreateNamed(Kind kind, LPCWSTR name, uint32_t access, Init init) {
  if (!ValidName(name)) return nullptr;
  auto& k = Kernel();
  KernelState::Lock lock(k);
  const std::u16string_view view = platform::WideView(name);
  if (!view.empty()) {
    // Reaping comes before the lookup, so the name search sees the table as reaping leaves it.
    k.ReapDead();
    const uint32_t existing = k.FindNamed(kind, view);
    if (existing != kNone) {
      // A name already taken by another kind of object is an error, not a reason to create a
      // second object.
      if (k.ObjectAt(existing).kind != kind) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
      // init does not run for an existing object, so the caller's initial state, count or size is
      // ignored and the object keeps its own.
      HANDLE h = k.AddHandle(existing, access);
      if (h == nullptr) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
      // The call still succeeds: the handle is good, and this code is how a caller learns that it
      // did not create the object.
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  const uint32_t index = k.AllocateObject(kind, view);
  if (index == kNone) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  // init must set the last error itself before it returns false, since nothing is set here.
  if (!init(k, index)) {
    k.Release(index);
    return nullptr;
  }
  HANDLE h = k.AddHandle(index, access);
  if (h == nullptr) {
    k.ObjectAt(index).refs = 1;
    k.Release(index);
    return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  }
  k.Changed();
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenNamed(Kind kind, LPCWSTR name) {
  // Null is refused here because ValidName accepts it: creating an unnamed object is fine, but
  // there is nothing to look up without a name.
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  if (!ValidName(name)) return nullptr;
  auto& k = Kernel();
  KernelState::Lock lock(k);
  k.ReapDead();
  const uint32_t index = k.FindNamed(kind, platform::WideView(name));
  if (index == kNone) return Fail(ERROR_FILE_NOT_FOUND, HANDLE{nullptr});
  if (k.ObjectAt(index).kind != kind) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
  HANDLE h = k.AddHandle(index, 0);
  if (h == nullptr) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Resolves a handle that may be a pseudo-handle of the current thread or process.
std::optional<uint32_t> ResolveWaitable(KernelState& k, HANDLE h) {
  if (h == kCurrentThread) {
    const uint32_t t = k.CurrentThreadObject();
    return t == kNone ? std::nullopt : std::optional<uint32_t>(t);
  }
  if (h == kCurrentProcess) {
    if (k.SelfProcess() == kNone) return Fail(ERROR_OUTOFMEMORY, std::nullopt);
    return k.SelfProcess();
  }
  auto r = k.Resolve(h);
  if (!r) return std::nullopt;
  switch (r->object->kind) {
    // These kinds have a state that a wait can test, and the switch in WaitForMultipleObjects has
    // a case for them. A new waitable kind has to be added in both places.
    case Kind::kEvent:
    case Kind::kMutex:
    case Kind::kSemaphore:
    case Kind::kQueue:
    case Kind::kThread:
    case Kind::kProcess:
      return r->index;
    case Kind::kFree:
    case Kind::kMapping:
    case Kind::kSnapshot:
      break;
  }
  return Fail(ERROR_INVALID_HANDLE, std::nullopt);
}

// What a wait remembers about a handle while the kernel lock is given up between tries. The index
// alone is not enough, as the slot may be reused for another object, so serial tells the two
// apart. pulse_seen is the pulse count when the wait began, so that only later pulses can end it.
struct WaitTarget {
  uint32_t index;
  uint32_t serial;
  uint32_t access;
  uint32_t pulse_seen;
};

// Accepts the pseudo-handle of the calling thread as well as a real thread handle. The caller must
// hold the kernel lock, and should use the index only while it does or while it holds a reference.
std::optional<uint32_t> ThreadIndexOf(KernelState& k, HANDLE thread) {
  if (thread == kCurrentThread) {
    const uint32_t t = k.CurrentThreadObject();
    if (t == kNone) return Fail(ERROR_OUTOFMEMORY, std::nullopt);
    return t;
  }
  auto r = k.Resolve(thread, Kind::kThread);
  if (!r) return std::nullopt;
  return r->index;
}

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

namespace {

struct HandleRange {
  uintptr_t base;
  uintptr_t span;
  platform::ForeignHandleCloser close;
};

struct HandleRanges {
  std::mutex lock;
  std::vector<HandleRange> ranges;
};

// Never destroyed: exit handlers registered before the first range (the message store's closes
// its notification handles) still close handles after static destructors have run.
HandleRanges& ForeignRanges() {
  static HandleRanges& ranges = *new HandleRanges;
  return ranges;
}

// Returns the closer instead of calling it, so it runs after the mutex is dropped. A closer that
// closes another handle would otherwise block on this same mutex.
platform::ForeignHandleCloser ForeignCloserOf(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  auto& r = ForeignRanges();
  std::lock_guard guard(r.lock);
  for (const auto& range : r.ranges) {
    // Half open: base 0x1000 with span 0x100 covers 0x1000 to 0x10FF. Comparing the difference
    // avoids an overflow of base + span near the top of the address range. Where ranges overlap,
    // the one registered first wins.
    if (value >= range.base && value - range.base < range.span) return range.close;
  }
  return nullptr;
}

}  // namespace

void platform::RegisterHandleRange(uintptr_t base, uintptr_t span, ForeignHandleCloser close) {
  auto& r = ForeignRanges();
  std::lock_guard guard(r.lock);
  // Registering the same base again replaces the entry; a second one would never be reached, as
  // the search stops at the first match.
  for (auto& range : r.ranges) {
    if (range.base == base) {
      range = {base, span, close};
      return;
    }
  }
  r.ranges.push_back({base, span, close});
}

BOOL CloseHandle(HANDLE handle) {
  // Pseudo-handles own no slot, so closing them succeeds without doing anything.
  if (handle == kCurrentProcess || handle == kCurrentThread) return TRUE;
  // Foreign handles are sorted out before the kernel lock is taken, so their closer runs without
  // it and sets its own last error.
  if (auto close = ForeignCloserOf(handle)) return close(handle);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(handle);
  if (!r) return FALSE;
  k.CloseSlot(r->slot);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- events ----

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return CreateNamed(Kind::kEvent, name, 0, [&](KernelState& k, uint32_t index) {
    auto& o = k.ObjectAt(index);
    o.manual_reset = manual_reset ? 1 : 0;
    o.signalled = initial_state ? 1 : 0;
    return true;
  });
}

HANDLE OpenEvent(DWORD, BOOL, LPCWSTR name) { return OpenNamed(Kind::kEvent, name); }

namespace {
// Shared body of the event calls: applies the change under the kernel lock, then calls Changed so
// that waits in progress test their objects again. The change runs with the lock held, so it must
// not call back into functions that take it.
template <typename Change>
BOOL ModifyEvent(HANDLE event, Change change) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(event, Kind::kEvent);
  if (!r) return FALSE;
  change(*r->object);
  k.Changed();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
}  // namespace

// Sets are not counted: two calls before a wait leave signalled at 1, so an auto-reset event lets
// one wait through.
BOOL SetEvent(HANDLE event) {
  return ModifyEvent(event, [](auto& o) { o.signalled = 1; });
}
BOOL ResetEvent(HANDLE event) {
  return ModifyEvent(event, [](auto& o) { o.signalled = 0; });
}
// Releases waits that are already running and leaves nothing for later ones. If pulse_count goes
// from 4 to 5, a wait that began at 4 sees the difference, while one that starts afterwards
// records 5 and ignores the pulse.
BOOL PulseEvent(HANDLE event) {
  return ModifyEvent(event, [](auto& o) {
    o.pulse_count++;
    // An auto-reset event lets one wait through per pulse, so there is one token to take; a
    // manual-reset event needs none, because the changed count alone releases its waits. Tokens
    // are set, not added, so an untaken one does not pile up.
    o.pulse_tokens = o.manual_reset ? 0 : 1;
    o.signalled = 0;
  });
}
BOOL SetEventData(HANDLE event, DWORD data) {
  return ModifyEvent(event, [&](auto& o) { o.event_data = data; });
}
DWORD GetEventData(HANDLE event) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(event, Kind::kEvent);
  // Zero can also be the stored data; a successful read is marked by ERROR_SUCCESS.
  if (!r) return 0;
  SetLastError(ERROR_SUCCESS);
  return r->object->event_data;
}

// ---- mutexes, semaphores ----

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  HANDLE h = CreateNamed(Kind::kMutex, name, 0, [&](KernelState& k, uint32_t index) {
    // This runs for a new mutex only. If the name existed, the caller has a handle but not the
    // ownership, and has to wait for it.
    if (initial_owner) {
      auto& o = k.ObjectAt(index);
      // Ownership is the pair of thread id and process object. A tid of 0 means the mutex is free.
      o.owner_tid = static_cast<int32_t>(::gettid());
      o.owner_process = k.SelfProcess();
      o.recursion = 1;
      k.AbandonOnThreadExit();
    }
    return true;
  });
  return h;
}

HANDLE OpenMutex(DWORD, BOOL, LPCWSTR name) { return OpenNamed(Kind::kMutex, name); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(mutex, Kind::kMutex);
  if (!r) return FALSE;
  auto& o = *r->object;
  // A free mutex has tid 0, which matches no thread, so releasing it without owning it fails here
  // too.
  if (o.owner_tid != static_cast<int32_t>(::gettid()) || o.owner_process != k.SelfProcess()) {
    return Fail(ERROR_NOT_OWNER, FALSE);
  }
  // The owner must release as often as it acquired: after three acquisitions the first two calls
  // just count down, and the third frees the mutex and wakes the waits. Clearing the tid is enough
  // to mark it free.
  if (--o.recursion == 0) {
    o.owner_tid = 0;
    k.Changed();
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count,
                       LPCWSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  }
  return CreateNamed(Kind::kSemaphore, name, 0, [&](KernelState& k, uint32_t index) {
    auto& o = k.ObjectAt(index);
    o.count = initial_count;
    o.maximum = maximum_count;
    return true;
  });
}

HANDLE OpenSemaphore(DWORD, BOOL, LPCWSTR name) { return OpenNamed(Kind::kSemaphore, name); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count) {
  if (release_count <= 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(semaphore, Kind::kSemaphore);
  if (!r) return FALSE;
  auto& o = *r->object;
  // All or nothing: with maximum 10 and count 8, releasing 3 fails and leaves the count at 8. Both
  // count and maximum are non-negative, so the subtraction cannot overflow, as count +
  // release_count could.
  if (release_count > o.maximum - o.count) return Fail(ERROR_TOO_MANY_POSTS, FALSE);
  if (previous_count != nullptr) *previous_count = o.count;
  o.count += release_count;
  k.Changed();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- waits ----

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
  return WaitForMultipleObjects(1, &handle, FALSE, timeout_ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  // With a single handle, waiting for all is the same as waiting for any, so that case goes
  // through.
  if (wait_all && count > 1) return Fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
  // Fixed before the lock is taken, so time spent getting the lock counts towards the timeout.
  const uint64_t deadline = platform::DeadlineAfterMs(timeout_ms);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  WaitTarget targets[MAXIMUM_WAIT_OBJECTS];
  bool poll = false;
  for (DWORD i = 0; i < count; ++i) {
    auto index = ResolveWaitable(k, handles[i]);
    if (!index) return WAIT_FAILED;
    auto& o = k.ObjectAt(*index);
    uint32_t access = 0;
    // For a queue the handle's access decides what the wait is for, so it is kept per handle and
    // not read from the object.
    if (o.kind == Kind::kQueue) access = k.Resolve(handles[i])->access;
    targets[i] = {*index, o.serial, access, o.pulse_count};
    // These kinds can change without anybody calling Changed: a thread or process may be killed,
    // and a mutex may lose its owner that way. The wait therefore has to look again by itself.
    if (o.kind == Kind::kThread || o.kind == Kind::kProcess || o.kind == Kind::kMutex) poll = true;
  }
  const auto self_tid = static_cast<int32_t>(::gettid());
  // One pass over the targets under the kernel lock. The first ready handle in array order wins
  // and only that object is consumed, so with handles 1 and 2 both ready the result is
  // WAIT_OBJECT_0 + 1 and handle 2 keeps its signal. An empty result means to keep waiting.
  auto try_once = [&]() -> std::optional<DWORD> {
    for (DWORD i = 0; i < count; ++i) {
      auto& o = k.ObjectAt(targets[i].index);
      // Another thread may have closed the handle while this one slept, and the slot may now hold
      // a different object.
      if (o.serial != targets[i].serial || o.kind == Kind::kFree) {
        return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
      }
      switch (o.kind) {
        case Kind::kEvent:
          if (o.signalled) {
            // An auto-reset event is used up by the wait it releases; a manual-reset one stays
            // signalled for the others.
            if (!o.manual_reset) o.signalled = 0;
            return WAIT_OBJECT_0 + i;
          }
          // The event is not signalled now, but it was pulsed after this wait began.
          if (o.pulse_count != targets[i].pulse_seen) {
            if (o.manual_reset) return WAIT_OBJECT_0 + i;
            if (o.pulse_tokens > 0) {
              o.pulse_tokens--;
              return WAIT_OBJECT_0 + i;
            }
          }
          break;
        case Kind::kMutex:
          if (o.owner_tid != 0 && !(o.owner_tid == self_tid && o.owner_process == k.SelfProcess())) {
            // The owner may have died without telling: look at its thread and process.
            const int32_t owner_tid = o.owner_tid;
            auto& p = k.ObjectAt(o.owner_process);
            if (p.kind != Kind::kProcess || !k.CheckAlive(o.owner_process)) {
              // The whole process is gone, or its slot holds something else by now, so its mutexes
              // are abandoned without naming a thread.
              k.AbandonMutexesOf(o.owner_process, 0);
            } else if (::syscall(SYS_tgkill, p.pid, owner_tid, 0) != 0 && errno == ESRCH) {
              // Signal 0 delivers nothing and just asks whether the thread exists. Only ESRCH
              // counts as dead; a failure for another reason, such as missing permission, leaves
              // the owner in place.
              k.AbandonMutexesOf(o.owner_process, owner_tid);
            }
          }
          // Deliberately not an else of the check above: abandoning may just have freed this
          // mutex, and then the same pass can take it.
          if (o.owner_tid == 0) {
            o.owner_tid = self_tid;
            o.owner_process = k.SelfProcess();
            o.recursion = 1;
            k.AbandonOnThreadExit();
            // The flag is read before it is cleared, so the next owner alone is told. That owner
            // does hold the mutex, but should expect the data it guards to be half changed.
            const bool abandoned = o.abandoned != 0;
            o.abandoned = 0;
            return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
          }
          if (o.owner_tid == self_tid && o.owner_process == k.SelfProcess()) {
            // The owner never blocks on its own mutex, but owes one ReleaseMutex more for each
            // such wait.
            o.recursion++;
            return WAIT_OBJECT_0 + i;
          }
          break;
        case Kind::kSemaphore:
          if (o.count > 0) {
            o.count--;
            return WAIT_OBJECT_0 + i;
          }
          break;
        case Kind::kQueue:
          // A read handle waits for a message, another handle for free room. Nothing is taken or
          // reserved, so another thread may get to the queue first and the caller's own read or
          // write can still find it empty or full.
          if ((targets[i].access & platform::kernel::kAccessRead) ? o.queued > 0
                                                                 : o.queued < o.capacity) {
            return WAIT_OBJECT_0 + i;
          }
          break;
        case Kind::kThread:
        case Kind::kProcess:
          // The exit is looked up only while none is recorded, and exited is then read again to
          // see what the check found. An exit is not used up, so later waits on the object succeed
          // at once.
          if (!o.exited) k.CheckAlive(targets[i].index);
          if (o.exited) return WAIT_OBJECT_0 + i;
          break;
        case Kind::kFree:
        case Kind::kMapping:
        case Kind::kSnapshot:
          return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
      }
    }
    return std::nullopt;
  };
  const auto result = k.WaitLoop(deadline, poll, try_once);
  // No result means the deadline passed, which is not an error. A timeout of 0 thus works as a
  // test of the state.
  if (!result) {
    SetLastError(ERROR_SUCCESS);
    return WAIT_TIMEOUT;
  }
  if (*result != WAIT_FAILED) {
    // The wait may have altered the object it took, so other waits are made to look again.
    k.Changed();
    SetLastError(ERROR_SUCCESS);
  }
  return *result;
}

// ---- threads ----

namespace {

// What a new thread needs to start. It carries the object's index and not the handle, because the
// creator may close the handle at once; the running reference keeps the object in place until
// FinishThread.
struct ThreadStart {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  uint32_t index;
  KernelState* kernel;
};

// Thrown by ExitThread and caught in RunThread, so the stack unwinds and destructors run before
// the thread ends. A catch-all in the thread's own code that does not rethrow would swallow it.
struct ExitThreadSignal {
  DWORD code;
};

// Gives up the running reference, so the order matters: the exit code is stored and the mutexes
// are abandoned while the object is sure to exist, as Release may free it when no handle is left.
void FinishThread(KernelState& k, uint32_t index, DWORD code) {
  KernelState::Lock lock(k);
  auto& o = k.ObjectAt(index);
  o.exited = 1;
  o.exit_code = code;
  k.AbandonMutexesOf(o.process, o.tid);
  k.Release(index);
  k.Changed();
}

void RunThread(std::unique_ptr<ThreadStart> start) {
  auto& k = *start->kernel;
  {
    KernelState::Lock lock(k);
    k.ObjectAt(start->index).tid = static_cast<int32_t>(::gettid());
    k.SetCurrentThreadObject(start->index);
    // Announces the tid that CreateThread is waiting for. This has to come before the suspend wait
    // below, or creating a suspended thread would hang until somebody resumed it, with no handle
    // returned to do so.
    k.Changed();
    // The one place where suspend_count holds a thread back: it is tested before the start routine
    // is entered and not again afterwards.
    k.WaitLoop(platform::kNoDeadline, false, [&]() -> std::optional<DWORD> {
      if (k.ObjectAt(start->index).suspend_count == 0) return 0;
      return std::nullopt;
    });
  }
  DWORD code = 0;
  try {
    code = start->start(start->parameter);
  } catch (const ExitThreadSignal& signal) {
    code = signal.code;
  }
  FinishThread(k, start->index, code);
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  if (start == nullptr) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  auto& k = Kernel();
  HANDLE handle = nullptr;
  uint32_t index = kNone;
  {
    KernelState::Lock lock(k);
    index = k.AllocateObject(Kind::kThread, {});
    if (index == kNone) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
    auto& o = k.ObjectAt(index);
    o.refs = 1;  // running
    o.pid = ::getpid();
    o.process = k.SelfProcess();
    o.priority = CE_THREAD_PRIORITY_NORMAL;
    o.exit_code = STILL_ACTIVE;
    o.suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;
    // The handle counts separately from the running reference above. Closing it early leaves the
    // object to the thread, and a finished thread leaves it to the handle.
    handle = k.AddHandle(index, 0);
    if (handle == nullptr) {
      k.Release(index);
      return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
    }
  }
  auto record = std::make_unique<ThreadStart>(ThreadStart{start, parameter, index, &k});
  try {
    std::thread(RunThread, std::move(record)).detach();
  } catch (const std::system_error&) {
    KernelState::Lock lock(k);
    // No thread will run FinishThread, so both references are dropped here: the handle's by
    // CloseSlot and the running one by Release.
    k.CloseSlot(k.Resolve(handle)->slot);
    k.Release(index);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
  }
  // The thread id is known once the thread runs; wait for it so that the caller gets it.
  {
    KernelState::Lock lock(k);
    k.WaitLoop(platform::kNoDeadline, false, [&]() -> std::optional<DWORD> {
      if (k.ObjectAt(index).tid != 0) return 0;
      return std::nullopt;
    });
    // The index is still valid even if the thread has already finished, because the handle has not
    // been given to the caller yet and keeps the object.
    if (thread_id != nullptr) *thread_id = static_cast<DWORD>(k.ObjectAt(index).tid);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto index = ThreadIndexOf(k, thread);
  if (!index) return 0xFFFFFFFFu;
  auto& o = k.ObjectAt(*index);
  const DWORD previous = o.suspend_count;
  // RunThread waits for exactly 0, so going from 2 to 1 wakes nobody. The result is the count
  // before the call: 1 means the thread starts now, 0 that it was not suspended.
  if (o.suspend_count > 0 && --o.suspend_count == 0) k.Changed();
  SetLastError(ERROR_SUCCESS);
  return previous;
}

DWORD SuspendThread(HANDLE thread) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto index = ThreadIndexOf(k, thread);
  if (!index) return 0xFFFFFFFFu;
  auto& o = k.ObjectAt(*index);
  // A thread that has begun to run cannot be stopped. Only one still held before its start routine
  // can be suspended further, and it then needs one more ResumeThread.
  if (o.suspend_count == 0) return Fail(ERROR_NOT_SUPPORTED, 0xFFFFFFFFu);
  SetLastError(ERROR_SUCCESS);
  return o.suspend_count++;
}

BOOL CeSetThreadPriority(HANDLE thread, int priority) {
  if (priority < 0 || priority > 255) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto index = ThreadIndexOf(k, thread);
  if (!index) return FALSE;
  // The value is just recorded for CeGetThreadPriority; no host scheduling call is made here.
  k.ObjectAt(*index).priority = priority;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

int CeGetThreadPriority(HANDLE thread) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto index = ThreadIndexOf(k, thread);
  if (!index) return THREAD_PRIORITY_ERROR_RETURN;
  SetLastError(ERROR_SUCCESS);
  return k.ObjectAt(*index).priority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // The narrow scale sits at the end of the 0 to 255 one: 0 becomes 248 and 3 becomes 251.
  return CeSetThreadPriority(thread, 248 + priority);
}

int GetThreadPriority(HANDLE thread) {
  const int p = CeGetThreadPriority(thread);
  if (p == THREAD_PRIORITY_ERROR_RETURN) return p;
  // Reverses that mapping: 251 reads back as 3. A value under 248, set through
  // CeSetThreadPriority, has no counterpart on the narrow scale, so 100 is reported as
  // THREAD_PRIORITY_TIME_CRITICAL.
  return p >= 248 ? p - 248 : THREAD_PRIORITY_TIME_CRITICAL;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  if (exit_code == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto index = ThreadIndexOf(k, thread);
  if (!index) return FALSE;
  return k.ReadExitCode(*index, exit_code);
}

// Does not return. RunThread catches the signal, so this works on threads started by CreateThread;
// on another thread nothing here would catch it.
void ExitThread(DWORD exit_code) { throw ExitThreadSignal{exit_code}; }

// The host's thread id, the same number that CreateThread hands out and that mutexes record as
// owner.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
// The value means whichever thread uses it. To let another thread refer to this one, a real handle
// is needed.
HANDLE GetCurrentThread() { return kCurrentThread; }
HANDLE GetCurrentProcess() { return kCurrentProcess; }

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->OwnerThread = 0;
  section->LockCount = 0;
}
// InitializeCriticalSection only sets two fields, so there is nothing of its own to undo.
void DeleteCriticalSection(LPCRITICAL_SECTION) {}
void EnterCriticalSection(LPCRITICAL_SECTION section) {
  section->mutex.lock();
  // Owner and count are written after the mutex is taken, so two threads entering at once cannot
  // mix them up.
  section->OwnerThread = GetCurrentThreadId();
  section->LockCount++;
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!section->mutex.try_lock()) return FALSE;
  section->OwnerThread = GetCurrentThreadId();
  section->LockCount++;
  return TRUE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // Must come before the unlock: afterwards another thread may already have entered and written
  // its own values.
  if (--section->LockCount == 0) section->OwnerThread = 0;
  section->mutex.unlock();
}

// ---- shared memory ----

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high,
                         DWORD size_low, LPCWSTR name) {
  // Only plain shared memory is offered; mapping an existing file is refused.
  if (file != INVALID_HANDLE_VALUE) return Fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
  // The halves form one 64-bit size: high 1 and low 0 give 4 GiB, the largest size accepted.
  const uint64_t size = (uint64_t{size_high} << 32) | size_low;
  // Only the low byte is checked, and the protection is not stored. Whether a view can be written
  // depends on the access asked for in MapView.
  const DWORD page = protect & 0xFF;
  if (size == 0 || size > (uint64_t{1} << 32) || (page != PAGE_READWRITE && page != PAGE_READONLY)) {
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  }
  return CreateNamed(Kind::kMapping, name, 0, [&](KernelState& k, uint32_t index) {
    auto& o = k.ObjectAt(index);
    o.size = size;
    // The memory is a file whose path comes from index and serial, and MapView builds the same
    // path to open it. O_TRUNC drops old content and ftruncate then extends the file with zeros,
    // so a new mapping reads as zeros. The descriptor can be closed because each view opens its
    // own.
    const int fd = ::open(k.ObjectFile(index, o.serial).c_str(),
                          O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ok;
  });
}

HANDLE OpenFileMapping(DWORD, BOOL, LPCWSTR name) { return OpenNamed(Kind::kMapping, name); }

namespace {
struct View {
  void* base;     // of the mmap
  size_t length;  // of the mmap
  HANDLE keep;    // a handle of this process that keeps the mapping (and its name) while mapped
  std::filesystem::path device;  // the device `keep` belongs to (a test may have replaced it since)
};
// Guards g_views. MapView takes it while holding the kernel lock, so code that holds it must not
// go on to take the kernel lock.
std::mutex g_views_mutex;
// Keyed by the address given to the caller, which can lie inside the first mapped page and so
// differ from View::base.
std::map<const void*, View> g_views;
LPVOID MapView(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes, HANDLE keep,
               LPVOID at);
}  // namespace

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes) {
  return MapViewOfFileEx(mapping, access, offset_high, offset_low, bytes, nullptr);
}

LPVOID MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes,
                       LPVOID at) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Null passes this check, as 0 is a multiple of the page size, and leaves the choice of address
  // to the host.
  if (reinterpret_cast<uintptr_t>(at) % page != 0) return Fail(ERROR_INVALID_PARAMETER, LPVOID{nullptr});
  HANDLE keep = nullptr;
  // The view gets a handle of its own, so the caller may close the mapping handle while the view
  // is in use. UnmapViewOfFile closes the copy.
  if (!DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &keep, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  LPVOID view = MapView(mapping, access, offset_high, offset_low, bytes, keep, at);
  if (view == nullptr) {
    // CloseHandle sets ERROR_SUCCESS, so the reason for the failure is saved and put back.
    const DWORD error = GetLastError();
    CloseHandle(keep);
    SetLastError(error);
  }
  return view;
}

namespace {
LPVOID MapView(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes, HANDLE keep,
               LPVOID at) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(mapping, Kind::kMapping);
  if (!r) return nullptr;
  const uint64_t offset = (uint64_t{offset_high} << 32) | offset_low;
  const uint64_t size = r->object->size;
  // Zero bytes means up to the end, which must leave at least one byte. Subtracting after the
  // offset check avoids an overflow: with size 8192 and offset 4096, up to 4096 bytes are allowed.
  if (offset > size || (bytes != 0 && bytes > size - offset) || (bytes == 0 && offset == size)) {
    return Fail(ERROR_INVALID_PARAMETER, LPVOID{nullptr});
  }
  const size_t length = bytes != 0 ? bytes : static_cast<size_t>(size - offset);
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // mmap takes whole-page offsets only, so the start is rounded down. With 4096-byte pages, offset
  // 5000 and 100 bytes, the map starts at 4096, is 904 + 100 = 1004 bytes long, and the caller
  // gets base + 904.
  const uint64_t base_offset = offset - offset % page;
  // A view asked at an address starts there: its offset must lie on a page.
  if (at != nullptr && base_offset != offset) return Fail(ERROR_INVALID_PARAMETER, LPVOID{nullptr});
  const int writable = (access & FILE_MAP_WRITE) || access == FILE_MAP_ALL_ACCESS;
  const int fd = ::open(k.ObjectFile(r->index, r->object->serial).c_str(),
                        (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
  const size_t map_length = static_cast<size_t>(offset - base_offset) + length;
  // MAP_SHARED lets the views of one mapping see each other's writes, across processes too. For a
  // requested address, MAP_FIXED_NOREPLACE fails on a range in use instead of replacing what is
  // mapped there.
  void* base = ::mmap(at, map_length, PROT_READ | (writable ? PROT_WRITE : 0),
                      MAP_SHARED | (at != nullptr ? MAP_FIXED_NOREPLACE : 0), fd, static_cast<off_t>(base_offset));
  ::close(fd);
  if (base != MAP_FAILED && at != nullptr && base != at) {
    // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint only.
    ::munmap(base, map_length);
    return Fail(ERROR_INVALID_PARAMETER, LPVOID{nullptr});
  }
  if (base == MAP_FAILED) return Fail(at != nullptr && errno == EEXIST ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY, LPVOID{nullptr});
  void* view = static_cast<uint8_t*>(base) + (offset - base_offset);
  std::lock_guard views_lock(g_views_mutex);
  // Base and length are those of the mmap, since munmap needs them and not the caller's address.
  g_views[view] = {base, map_length, keep, platform::Device::Current().Folder()};
  SetLastError(ERROR_SUCCESS);
  return view;
}
}  // namespace

BOOL UnmapViewOfFile(LPCVOID view) {
  HANDLE keep = nullptr;
  {
    std::lock_guard lock(g_views_mutex);
    // Only the exact address returned by the map call is found; a pointer further into the view is
    // refused.
    auto it = g_views.find(view);
    if (it == g_views.end()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    ::munmap(it->second.base, it->second.length);
    // After a change of device the same handle value could name something else in the new table,
    // so the handle is left alone then.
    if (it->second.device == platform::Device::Current().Folder()) keep = it->second.keep;
    g_views.erase(it);
  }
  // Done after the views mutex is dropped, because CloseHandle takes the kernel lock and MapView
  // takes the two in the opposite order; holding both here could deadlock.
  if (keep != nullptr) CloseHandle(keep);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- memory ----

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // Zero bytes become one, because the C library may return null for an empty request and null has
  // to mean out of memory.
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                    : std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  // Null reports success; a null argument is fine too, as free ignores it.
  return nullptr;
}

// ---- debug output ----

void OutputDebugString(LPCWSTR text) { platform::DebugWrite(platform::WideView(text)); }
void OutputDebugStringW(LPCWSTR text) { OutputDebugString(text); }

// ---- driver globals, interrupt lock ----

namespace platform {

void* DriverGlobals() { return Kernel().Header().driver_globals; }

void InterruptLock::Lock() {
  auto* mutex = &Kernel().Header().interrupt_lock;
  // EOWNERDEAD means the lock was obtained but its last holder died with it. Without marking the
  // mutex consistent, the next unlock would make it unusable for good.
  if (LockSharedMutex(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}

void InterruptLock::Unlock() { pthread_mutex_unlock(&Kernel().Header().interrupt_lock); }

}  // namespace platform
