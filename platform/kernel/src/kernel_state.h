// The device's shared object table and this process's view of it.
//
// Layout of <device>/kernel/objects (one file, mapped by every process of the device):
//   Header  - one robust process-shared mutex (`lock`) guarding everything below, the futex word
//             `generation` that every state change increments and wakes, the device's time
//             offset and time zone, the interrupt lock and the driver-globals block;
//   Object  - kMaxObjects fixed slots: events, mutexes, semaphores, queues, mappings, threads,
//             processes, snapshots; refs counts the handles (and a "running" reference for a
//             live thread or process);
//   Handle  - kMaxHandles fixed slots, each owned by one process object. When a process dies,
//             any process that notices (kill(pid, 0), /proc/<pid>/stat) closes its handles.
// Queue records and mapping contents live in files beside it (obj-<index>-<serial>).
//
// A waiter takes the lock, checks its objects, reads `generation`, unlocks and futex-waits on
// it; a change anywhere wakes every waiter, which re-checks. Waits that depend on another
// process or thread staying alive wake every kPollSlice to look.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace platform {

// Locks a mutex of the shared object table (robust, shared by the device's processes): as
// pthread_mutex_lock, but a wake-up lost with a killed waiter does not leave this one asleep.
int LockSharedMutex(pthread_mutex_t* mutex);

namespace kernel {

inline constexpr uint32_t kMaxObjects = 4096;
inline constexpr uint32_t kMaxHandles = 16384;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr uint32_t kMagic = 0x4B524E4C;  // "KRNL"
inline constexpr uint32_t kVersion = 3;
// The last free slots that only process and thread objects may take, so that a process start
// finds room after one process filled the rest.
inline constexpr uint32_t kReservedObjects = 64;
// The most objects (besides process objects) that one process may have made and still hold.
inline constexpr uint32_t kProcessShare = kMaxObjects / 4;
// Free slots above the process reserve that only the device's services (devmgr, svchost, the
// launcher...) may take, so that other processes filling the table leave them room.
inline constexpr uint32_t kServiceReserve = 128;
inline constexpr uint64_t kPollSliceUs = 20000;

enum class Kind : uint32_t {
  kFree = 0,
  kEvent,
  kMutex,
  kSemaphore,
  kQueue,
  kMapping,
  kThread,
  kProcess,
  kSnapshot,
};

enum Access : uint32_t { kAccessRead = 1, kAccessWrite = 2 };

struct Object {
  Kind kind;
  uint32_t serial;  // changes on every reuse of the slot, so stale handles and files are told apart
  uint32_t refs;
  uint32_t name_length;  // 0: unnamed
  char16_t name[MAX_PATH];  // a process's image name for kProcess
  // event
  uint32_t manual_reset;
  uint32_t signalled;
  uint32_t event_data;
  uint32_t pulse_count;
  uint32_t pulse_tokens;
  // mutex
  int32_t owner_tid;  // 0: free
  uint32_t owner_process;  // object index of the owner's process
  uint32_t recursion;
  uint32_t abandoned;
  // semaphore
  int32_t count;
  int32_t maximum;
  // queue: a ring of `capacity` slots of (u32 size, u32 flags, cb_max bytes) in the object's file
  uint32_t queue_flags;
  uint32_t max_messages;  // as asked (0: no set limit)
  uint32_t capacity;
  uint32_t cb_max;
  uint32_t head;
  uint32_t queued;
  uint32_t peak;
  uint32_t readers;
  uint32_t writers;
  // mapping
  uint64_t size;
  // thread and process
  int32_t pid;  // process: its pid; thread: pid of its process
  int32_t tid;
  uint32_t process;  // thread: object index of its process
  uint32_t exited;
  uint32_t exit_code;
  uint32_t code_final;  // exit_code is the real one (ExitProcess, TerminateProcess, reaped)
  int32_t priority;
  uint32_t suspend_count;
  uint32_t foreign;  // a thread not made by CreateThread
  uint64_t start_time;  // process: /proc start time, against pid reuse
  int32_t parent_pid;
  uint32_t creator;  // process object that made it (kNone: none, or it ended), for its share
  uint32_t service;  // process: one of the device's services (the service reserve is theirs)
};

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t generation;
  uint32_t serial_counter;
  pthread_mutex_t lock;
  pthread_mutex_t interrupt_lock;
  int64_t time_offset_100ns;
  TIME_ZONE_INFORMATION time_zone;
  alignas(4096) uint8_t driver_globals[kDriverGlobalsSize];
};

struct HandleSlot {
  uint32_t in_use;
  uint32_t serial;
  uint32_t owner;  // process object index
  uint32_t object;
  uint32_t object_serial;
  uint32_t access;
};

struct Layout {
  Header header;
  Object objects[kMaxObjects];
  HandleSlot handles[kMaxHandles];
};

// A handle resolved under the lock.
struct Resolved {
  uint32_t slot;
  uint32_t index;
  Object* object;
  uint32_t access;
};

}  // namespace kernel

// This process's view of its device's kernel. Owned by the Device.
class KernelState {
 public:
  explicit KernelState(const std::filesystem::path& folder);
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  // Holds the shared lock; repairs after a holder died.
  class Lock {
   public:
    explicit Lock(KernelState& state);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    KernelState& state_;
  };

  void LockRaw();
  void UnlockRaw();

  kernel::Layout& Shared() { return *layout_; }
  kernel::Header& Header() { return layout_->header; }
  kernel::Object& ObjectAt(uint32_t index) { return layout_->objects[index]; }
  uint32_t SelfProcess() const { return self_process_; }
  // Marks this process as one of the device's services.
  void MarkService();

  // All below need the lock held.
  // Makes an object with refs 0 (the caller adds handles), counted in this process's share;
  // kNone when the table, or this process's share of it, is full, and for every kind but a
  // process while this process has no process object (it started on a full table).
  // `creator`: the process object it counts for, when not this process (a child's first thread).
  uint32_t AllocateObject(kernel::Kind kind, std::u16string_view name,
                          uint32_t creator = kernel::kNone);
  // Index of the named object in the namespace of `kind` (queues apart from the rest).
  uint32_t FindNamed(kernel::Kind kind, std::u16string_view name);
  // A new handle of this process to `index` (adds a reference); nullptr when the table is full.
  HANDLE AddHandle(uint32_t index, uint32_t access);
  // Resolves a handle of this process; sets ERROR_INVALID_HANDLE and returns nullopt on failure.
  std::optional<kernel::Resolved> Resolve(HANDLE handle);
  std::optional<kernel::Resolved> Resolve(HANDLE handle, kernel::Kind kind);
  // Resolves a handle of the process object `owner` (DuplicateHandle's source).
  std::optional<kernel::Resolved> ResolveOf(uint32_t owner, HANDLE handle);
  // Closes a handle slot: drops the reference, the queue end, frees the object at 0 refs.
  void CloseSlot(uint32_t slot);
  void Release(uint32_t index);
  // Wakes every waiter of the device.
  void Changed();
  // Looks at every process of the device and cleans up after the dead ones.
  void ReapDead();
  // Checks one process or thread object for death and cleans up; true when it is gone.
  bool CheckAlive(uint32_t index);
  // Waits without blocking for a child of this process that has ended; false while it cannot be
  // waited for yet. Fills the exit code when it reaps.
  bool CollectExitStatus(kernel::Object& o);
  // The exit code of a process or thread object (STILL_ACTIVE while it runs), for the caller.
  BOOL ReadExitCode(uint32_t index, LPDWORD exit_code);
  // The object of the calling thread (made on first use for a thread not made by CreateThread).
  uint32_t CurrentThreadObject();
  void SetCurrentThreadObject(uint32_t index);
  // Gives up every mutex the thread `tid` of process `process` owns.
  void AbandonMutexesOf(uint32_t process, int32_t tid);
  // The calling thread took a mutex: its mutexes are abandoned when it ends, before a join of
  // it returns (a dead thread's id is not known to be gone, or unused, until later).
  void AbandonOnThreadExit();

  // Waits for `try_once` (run under the lock) to give a result, or for the deadline. The lock is
  // held on entry and on return. `poll` makes the wait look at least every kPollSliceUs.
  template <typename TryOnce>
  std::optional<DWORD> WaitLoop(uint64_t deadline_us, bool poll, TryOnce try_once);
  // Sleeps on the generation word; lock not held.
  void FutexWait(uint32_t seen, uint64_t max_us);

  // Files beside the table (queue records, mapping contents).
  std::filesystem::path ObjectFile(uint32_t index, uint32_t serial) const;
  // This process's mapping of an object's file (cached; lock held).
  uint8_t* ObjectMemory(uint32_t index);

  const std::filesystem::path& Folder() const { return folder_; }
  std::vector<PROCESSENTRY32>* Snapshot(uint32_t index);
  void SetSnapshot(uint32_t index, std::vector<PROCESSENTRY32> entries);

 private:
  void Open();
  void RegisterSelf();
  void ReapProcess(uint32_t index);
  void FreeObject(uint32_t index);
  // Writes once, until an object is made again, who holds the table (lock held).
  void ReportTableFull();

  std::filesystem::path folder_;
  uint64_t instance_id_;
  int fd_ = -1;
  kernel::Layout* layout_ = nullptr;
  uint32_t self_process_ = kernel::kNone;
  bool reported_full_ = false;
  std::map<uint64_t, std::pair<uint8_t*, size_t>> object_memory_;  // key: index << 32 | serial
  std::map<uint64_t, std::vector<PROCESSENTRY32>> snapshots_;
  std::unique_ptr<ClockSubscription> clock_subscription_;
};

// The current device's kernel.
KernelState& Kernel();

// Sets the last error and returns `result`, for one-line failure returns.
template <typename T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

template <typename TryOnce>
std::optional<DWORD> KernelState::WaitLoop(uint64_t deadline, bool poll, TryOnce try_once) {
  WaitDeadline until(deadline);
  for (;;) {
    if (auto result = try_once()) return result;
    const uint64_t now = until.Now();
    const uint64_t deadline_us = until.us();
    if (now >= deadline_us) return std::nullopt;
    const uint32_t seen = __atomic_load_n(&Header().generation, __ATOMIC_SEQ_CST);
    uint64_t slice = ClockIsManual() ? 1000000 : std::min<uint64_t>(deadline_us - now, 1000000);
    if (poll) slice = std::min(slice, kernel::kPollSliceUs);
    UnlockRaw();
    FutexWait(seen, slice);
    LockRaw();
  }
}

}  // namespace platform
