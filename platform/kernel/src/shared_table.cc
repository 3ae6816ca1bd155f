/*
 * Keeps the kernel objects and handles of one device in a file that its processes map and share. A
 * KernelState maps the table, enters its process and then hands out handles; a handle is decoded
 * to a slot, checked against owner and serials, and leads to an object that lives until its last
 * reference goes. The table methods expect the caller to hold KernelState::Lock, which is not
 * recursive. Changed raises one shared generation word, on which waiters sleep. Processes and
 * threads that died without cleaning up are found by probing them, and what they held is then
 * given up.
 */
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/proc_stat.h"
#include "platform/kernel/src/kernel_state.h"
#include "platform/kernel/text.h"

namespace platform {

using kernel::Kind;
using kernel::kNone;

namespace {

// Numbers the kernels of this process. Per-thread data holds this id and not a pointer, since a
// later kernel may get the address of a destroyed one.
std::atomic<uint64_t> g_instance_counter{0};

struct ThreadBinding {
  uint64_t instance = 0;
  uint32_t index = kNone;
};
thread_local ThreadBinding t_binding;

// The kernels of this process that are open, by instance id, for the thread-exit hook below.
struct LiveKernels {
  std::mutex lock;
  std::map<uint64_t, KernelState*> by_id;
};
LiveKernels& Live() {
  static LiveKernels live;
  return live;
}

// The kernel instances (devices) in which a thread took a mutex; run as the thread ends, it gives
// up what the thread still owns in each. The first few are kept without allocating, so that taking
// a mutex costs a thread no heap memory (the media graph's steady state allocates nothing).
struct MutexExitHook {
  std::array<uint64_t, 8> first{};
  size_t count = 0;
  std::vector<uint64_t> more;
  bool Has(uint64_t id) const {
    return std::find(first.begin(), first.begin() + count, id) != first.begin() + count ||
           std::find(more.begin(), more.end(), id) != more.end();
  }
  // Ids go to more only once first is full: of ten instances eight are in first and two in more.
  // The destructor relies on this when it takes a count of 0 to mean that both are empty.
  void Add(uint64_t id) {
    if (Has(id)) return;
    if (count < first.size()) {
      first[count++] = id;
    } else {
      more.push_back(id);
    }
  }
  ~MutexExitHook() {
    if (count == 0) return;
    const auto tid = static_cast<int32_t>(::gettid());
    auto& live = Live();
    // Held through the loop: ~KernelState must take this lock to leave the list, so no kernel
    // found here can be destroyed meanwhile. This lock comes before a kernel's own lock, and
    // taking them the other way round could deadlock.
    std::lock_guard guard(live.lock);
    std::vector<uint64_t> instances(first.begin(), first.begin() + count);
    instances.insert(instances.end(), more.begin(), more.end());
    for (const uint64_t id : instances) {
      auto it = live.by_id.find(id);
      if (it == live.by_id.end()) continue;
      KernelState::Lock lock(*it->second);
      it->second->AbandonMutexesOf(it->second->SelfProcess(), tid);
    }
  }
};
thread_local MutexExitHook t_exit_hook;

// Queues have names of their own; the other named kinds share one namespace.
bool SameNamespace(Kind a, Kind b) { return (a == Kind::kQueue) == (b == Kind::kQueue); }

bool Named(Kind k) {
  return k == Kind::kEvent || k == Kind::kMutex || k == Kind::kSemaphore || k == Kind::kQueue ||
         k == Kind::kMapping;
}

void InitMutex(pthread_mutex_t* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

std::u16string ImageName() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return u"unknown.exe";
  return ToUtf16(std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).filename().string());
}

}  // namespace

KernelState::KernelState(const std::filesystem::path& folder)
    : folder_(folder / "kernel"), instance_id_(++g_instance_counter) {
  MakeOwnerOnlyFolder(folder_);
  Open();
  RegisterSelf();
  clock_subscription_ = std::make_unique<ClockSubscription>([this] { Changed(); });
  // The kernel joins the live list last, when the table is mapped and the process entered, because
  // exiting threads use it from there.
  auto& live = Live();
  std::lock_guard guard(live.lock);
  live.by_id[instance_id_] = this;
}

KernelState::~KernelState() {
  {
    auto& live = Live();
    std::lock_guard guard(live.lock);
    // Leaving the list first keeps exiting threads out of the table while it is taken down. The
    // guard ends before the kernel lock is taken, which keeps the lock order of MutexExitHook.
    live.by_id.erase(instance_id_);
  }
  // Its callback calls Changed, which writes to the mapping, so it must go before munmap.
  clock_subscription_.reset();
  {
    Lock lock(*this);
    for (uint32_t slot = 0; slot < kernel::kMaxHandles; ++slot) {
      const auto& h = layout_->handles[slot];
      if (h.in_use && h.owner == self_process_) CloseSlot(slot);
    }
    AbandonMutexesOf(self_process_, 0);
  }
  for (auto& [key, memory] : object_memory_) ::munmap(memory.first, memory.second);
  ::munmap(layout_, sizeof(kernel::Layout));
  ::close(fd_);
}

// Opens or makes the table file, with a file lock so that two processes do not set it up at once.
// Failure to open, size or map it ends the process.
void KernelState::Open() {
  const auto path = folder_ / "objects";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::perror("kernel: cannot open the object table");
    std::abort();
  }
  ::flock(fd_, LOCK_EX);
  struct stat st{};
  ::fstat(fd_, &st);
  const bool fresh = st.st_size < static_cast<off_t>(sizeof(kernel::Layout));
  if (fresh && ::ftruncate(fd_, sizeof(kernel::Layout)) != 0) {
    std::perror("kernel: cannot size the object table");
    std::abort();
  }
  void* memory = ::mmap(nullptr, sizeof(kernel::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (memory == MAP_FAILED) {
    std::perror("kernel: cannot map the object table");
    std::abort();
  }
  layout_ = static_cast<kernel::Layout*>(memory);
  auto& h = layout_->header;
  // The magic is cleared with the rest and written last, so when a process dies during the setup
  // the next one finds no magic and starts it again.
  if (h.magic != kernel::kMagic || h.version != kernel::kVersion) {
    std::memset(static_cast<void*>(layout_), 0, sizeof(kernel::Layout));
    InitMutex(&h.lock, false);
    InitMutex(&h.interrupt_lock, true);
    h.time_zone = {};
    const std::u16string_view utc = u"Coordinated Universal Time";
    std::copy(utc.begin(), utc.end(), h.time_zone.StandardName);
    std::copy(utc.begin(), utc.end(), h.time_zone.DaylightName);
    h.version = kernel::kVersion;
    __atomic_store_n(&h.magic, kernel::kMagic, __ATOMIC_RELEASE);
  }
  ::flock(fd_, LOCK_UN);
}

// Finds or makes the process object. Pid and start time are compared together, since the system
// reuses pids; a running entry that matches both stands for this same process and is taken over.
void KernelState::RegisterSelf() {
  Lock lock(*this);
  ReapDead();
  const int pid = ::getpid();
  const auto self = ReadProcStat(pid);
  const uint64_t start = self ? self->start_time : 0;
  const int parent = self ? self->parent : 0;
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    auto& o = layout_->objects[i];
    if (o.kind == Kind::kProcess && !o.exited && o.pid == pid && o.start_time == start) {
      self_process_ = i;
      return;
    }
  }
  const std::u16string image = ImageName();
  self_process_ = AllocateObject(Kind::kProcess, {});
  if (self_process_ == kNone) {
    // The process still runs: every call that needs an object or a handle fails with
    // ERROR_OUTOFMEMORY instead.
    std::fprintf(stderr, "kernel: object table full: this process has no kernel objects\n");
    return;
  }
  auto& o = layout_->objects[self_process_];
  o.refs = 1;
  o.pid = pid;
  o.start_time = start;
  o.parent_pid = parent;
  o.exit_code = STILL_ACTIVE;
  o.name_length = static_cast<uint32_t>(std::min<size_t>(image.size(), MAX_PATH));
  std::copy_n(image.begin(), o.name_length, o.name);
}

int LockSharedMutex(pthread_mutex_t* mutex) {
  // The unlock wakes one waiter. When that waiter is a thread of a process being killed
  // (TerminateProcess), the wake-up dies with it and the other waiters would sleep on a free lock
  // until some later contention woke them. Waiting in slices retries the lock instead (against
  // the wall clock: a jump only makes one slice longer or shorter).
  for (;;) {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 20 * 1000 * 1000;
    // 990,000,000 ns plus 20 ms is 1,010,000,000, which becomes one more second and 10,000,000 ns;
    // pthread_mutex_timedlock does not accept a tv_nsec of a full second or more.
    if (until.tv_nsec >= 1000000000) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000;
    }
    const int rc = pthread_mutex_timedlock(mutex, &until);
    if (rc != ETIMEDOUT) return rc;
  }
}

void KernelState::LockRaw() {
  const int rc = LockSharedMutex(&layout_->header.lock);
  // The previous holder died inside a change; each change leaves the tables usable at every
  // step, so marking the lock consistent and reaping the dead process is the repair.
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&layout_->header.lock);
    ReapDead();
  }
}

void KernelState::UnlockRaw() { pthread_mutex_unlock(&layout_->header.lock); }

KernelState::Lock::Lock(KernelState& state) : state_(state) { state_.LockRaw(); }
KernelState::Lock::~Lock() { state_.UnlockRaw(); }

// Lets the objects this process makes reach into the part of the table that AllocateObject keeps
// for services.
void KernelState::MarkService() {
  Lock lock(*this);
  if (self_process_ != kNone) layout_->objects[self_process_].service = 1;
}

void KernelState::ReportTableFull() {
  // Once per process until the table has room again: a process that keeps asking would fill
  // the debug log with the same line.
  if (reported_full_) return;
  reported_full_ = true;
  std::map<uint32_t, uint32_t> held;  // process object -> objects it made
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    const auto& o = layout_->objects[i];
    if (o.kind != Kind::kFree && o.kind != Kind::kProcess && o.creator != kNone) ++held[o.creator];
  }
  std::vector<std::pair<uint32_t, uint32_t>> holders(held.begin(), held.end());
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line = "kernel: object table full; held by";
  for (size_t i = 0; i < holders.size() && i < 5; ++i) {
    const auto& p = layout_->objects[holders[i].first];
    const std::u16string_view image(p.name, std::min<uint32_t>(p.name_length, MAX_PATH));
    line += (i == 0 ? " " : ", ") + ToUtf8(image) + "[" + std::to_string(p.pid) + "] " + std::to_string(holders[i].second);
  }
  DebugWrite(line);
}

// Finds a free slot and returns it with its other fields cleared, refs included: the caller must
// add a handle or set refs. The name must fit o.name. Process objects skip both limits, thread
// objects skip the reserve but not the share of their creator, and the other kinds must pass both.
uint32_t KernelState::AllocateObject(Kind kind, std::u16string_view name, uint32_t creator) {
  const bool process = kind == Kind::kProcess;
  if (creator == kNone) creator = self_process_;
  if (!process && creator == kNone) return kNone;
  uint32_t free = 0;
  uint32_t mine = 0;
  uint32_t first_free = kNone;
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    const auto& o = layout_->objects[i];
    if (o.kind == Kind::kFree) {
      if (first_free == kNone) first_free = i;
      ++free;
    } else if (o.kind != Kind::kProcess && o.creator == creator) {
      ++mine;
    }
  }
  if (first_free == kNone) {
    ReportTableFull();
    return kNone;
  }
  if (!process && mine >= kernel::kProcessShare) return kNone;
  const bool service = creator != kNone && layout_->objects[creator].service != 0;
  const uint32_t keep = kernel::kReservedObjects + (service ? 0 : kernel::kServiceReserve);
  // free still counts the slot about to be taken: with a keep of 10, 11 free slots pass and 10 do
  // not.
  if (!process && kind != Kind::kThread && free <= keep) {
    ReportTableFull();
    return kNone;
  }
  auto& o = layout_->objects[first_free];
  std::memset(static_cast<void*>(&o), 0, sizeof o);
  o.kind = kind;
  o.serial = ++layout_->header.serial_counter;
  if (o.serial == 0) o.serial = ++layout_->header.serial_counter;
  o.name_length = static_cast<uint32_t>(name.size());
  std::copy(name.begin(), name.end(), o.name);
  o.creator = process ? kNone : creator;
  reported_full_ = false;
  return first_free;
}

// An empty name would match the first unnamed object of a suitable kind, so callers must not
// search for one. Among the kinds that share a namespace the result may be of another kind than
// asked for, which the caller has to check.
uint32_t KernelState::FindNamed(Kind kind, std::u16string_view name) {
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    const auto& o = layout_->objects[i];
    if (!Named(o.kind) || !SameNamespace(o.kind, kind) || o.name_length != name.size()) continue;
    if (std::u16string_view(o.name, o.name_length) == name) return i;
  }
  return kNone;
}

// The value has the serial in its upper half and slot + 1, shifted left by 2, in its lower half:
// slot 5 with serial 3 gives 0x300000018. The slot keeps its serial after a close and raises it on
// reuse, so an old value does not match the new handle. Returns null when no slot is free or the
// process has no object.
HANDLE KernelState::AddHandle(uint32_t index, uint32_t access) {
  if (self_process_ == kNone) return nullptr;
  for (uint32_t slot = 0; slot < kernel::kMaxHandles; ++slot) {
    auto& h = layout_->handles[slot];
    if (h.in_use) continue;
    h.in_use = 1;
    h.serial = (h.serial + 1) & 0x7FFFFFFF;
    if (h.serial == 0) h.serial = 1;
    h.owner = self_process_;
    h.object = index;
    h.object_serial = layout_->objects[index].serial;
    h.access = access;
    layout_->objects[index].refs++;
    const uint64_t value = (uint64_t{h.serial} << 32) | (uint64_t{slot + 1} << 2);
    return reinterpret_cast<HANDLE>(value);
  }
  return nullptr;
}

std::optional<kernel::Resolved> KernelState::Resolve(HANDLE handle) {
  return ResolveOf(self_process_, handle);
}

// Undoes AddHandle: 0x300000018 gives serial 3 and 0x18 >> 2 = 6, so slot 5. The result points
// into the shared table and should be used only while the lock is held.
std::optional<kernel::Resolved> KernelState::ResolveOf(uint32_t owner, HANDLE handle) {
  const auto value = reinterpret_cast<uint64_t>(handle);
  const uint64_t slot_plus_one = (value & 0xFFFFFFFFu) >> 2;
  const auto serial = static_cast<uint32_t>(value >> 32);
  if ((value & 3) != 0 || slot_plus_one == 0 || slot_plus_one > kernel::kMaxHandles) {
    return Fail(ERROR_INVALID_HANDLE, std::nullopt);
  }
  const auto slot = static_cast<uint32_t>(slot_plus_one - 1);
  const auto& h = layout_->handles[slot];
  if (!h.in_use || h.serial != serial || h.owner != owner) {
    return Fail(ERROR_INVALID_HANDLE, std::nullopt);
  }
  auto& o = layout_->objects[h.object];
  if (o.kind == Kind::kFree || o.serial != h.object_serial) {
    return Fail(ERROR_INVALID_HANDLE, std::nullopt);
  }
  return kernel::Resolved{slot, h.object, &o, h.access};
}

std::optional<kernel::Resolved> KernelState::Resolve(HANDLE handle, Kind kind) {
  auto r = Resolve(handle);
  if (r && r->object->kind != kind) return Fail(ERROR_INVALID_HANDLE, std::nullopt);
  return r;
}

// The queue counts go down before Release, which may free the object. Changed then lets a blocked
// reader or writer notice that the other end has gone.
void KernelState::CloseSlot(uint32_t slot) {
  auto& h = layout_->handles[slot];
  auto& o = layout_->objects[h.object];
  if (o.kind == Kind::kQueue) {
    if ((h.access & kernel::kAccessRead) && o.readers > 0) o.readers--;
    if ((h.access & kernel::kAccessWrite) && o.writers > 0) o.writers--;
  }
  h.in_use = 0;
  Release(h.object);
  Changed();
}

void KernelState::Release(uint32_t index) {
  auto& o = layout_->objects[index];
  if (o.refs > 0) o.refs--;
  if (o.refs == 0) FreeObject(index);
}

// Drops the object's file, this process's mapping and its snapshot. Other processes keep their
// mappings of the removed file, but a reused slot gets a new serial, so their old cache keys do
// not match it.
void KernelState::FreeObject(uint32_t index) {
  auto& o = layout_->objects[index];
  const uint64_t key = (uint64_t{index} << 32) | o.serial;
  if (o.kind == Kind::kQueue || o.kind == Kind::kMapping) {
    std::error_code ignored;
    std::filesystem::remove(ObjectFile(index, o.serial), ignored);
  }
  if (auto it = object_memory_.find(key); it != object_memory_.end()) {
    ::munmap(it->second.first, it->second.second);
    object_memory_.erase(it);
  }
  snapshots_.erase(key);
  o.kind = Kind::kFree;
  o.name_length = 0;
}

// The word is raised before the wake, so a thread about to sleep on the old value is turned back
// by FUTEX_WAIT. One word serves all objects: a woken waiter has to test its own condition again.
void KernelState::Changed() {
  auto* word = &layout_->header.generation;
  __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
  ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// seen must be read before the lock is released; otherwise a change in between would be missed.
// The wait may also end early. A max_us of 1,500,000 becomes 1 s and 500,000,000 ns.
void KernelState::FutexWait(uint32_t seen, uint64_t max_us) {
  timespec ts{static_cast<time_t>(max_us / 1000000), static_cast<long>((max_us % 1000000) * 1000)};
  ::syscall(SYS_futex, &layout_->header.generation, FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void KernelState::ReapDead() {
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    const auto& o = layout_->objects[i];
    if (o.kind == Kind::kProcess && !o.exited && i != self_process_) CheckAlive(i);
  }
}

BOOL KernelState::ReadExitCode(uint32_t index, LPDWORD exit_code) {
  auto& o = ObjectAt(index);
  if (!o.exited) {
    CheckAlive(index);
  } else if (o.kind == Kind::kProcess && !o.code_final && o.parent_pid == ::getpid()) {
    // Another process saw this child end first: its status is still this process's to collect
    // (the start time tells that the pid is still that child's).
    const auto stat = ReadProcStat(o.pid);
    if (stat && stat->start_time == o.start_time) CollectExitStatus(o);
  }
  *exit_code = o.exited ? o.exit_code : STILL_ACTIVE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Tests whether a process or thread still runs and does the cleanup when it does not. Release may
// free the object, so its fields are used before that call.
bool KernelState::CheckAlive(uint32_t index) {
  auto& o = layout_->objects[index];
  if (o.exited) return false;
  if (o.kind == Kind::kThread) {
    if (layout_->objects[o.process].exited || layout_->objects[o.process].kind != Kind::kProcess) {
      o.exited = 1;
      Release(index);
      Changed();
      return false;
    }
    if (o.tid == 0) return true;
    // Signal 0 sends nothing and only checks that the thread exists; an error other than ESRCH is
    // no proof that it ended, so it counts as alive.
    if (::syscall(SYS_tgkill, o.pid, o.tid, 0) == 0 || errno != ESRCH) return true;
    o.exited = 1;
    AbandonMutexesOf(o.process, o.tid);
    Release(index);
    Changed();
    return false;
  }
  if (index == self_process_) return true;
  bool dead = ::kill(o.pid, 0) != 0 && errno == ESRCH;
  std::optional<ProcStat> stat;
  if (!dead) {
    stat = ReadProcStat(o.pid);
    // kill also succeeds for a zombie and for a pid given to a new process, so the state and start
    // time decide.
    dead = !stat || stat->state == 'Z' || stat->state == 'X' || stat->start_time != o.start_time;
  }
  if (!dead) return true;
  // A killed process of several threads shows its first thread as a zombie while the others are
  // still ending: its parent cannot wait for it yet, and its exit status is not known yet.
  if (stat && stat->parent == ::getpid() && stat->state == 'Z' && !CollectExitStatus(o)) return true;
  ReapProcess(index);
  return false;
}

// Returns false only while the child has not finished ending. An exit with 3 stores 3, and death
// by a signal stores 0xC0000005. When waitpid fails, no code is stored but the result is still
// true, so that the caller goes on to reap.
bool KernelState::CollectExitStatus(kernel::Object& o) {
  if (o.code_final) return true;
  int status = 0;
  const pid_t reaped = ::waitpid(o.pid, &status, WNOHANG);
  if (reaped == 0) return false;
  if (reaped == o.pid) {
    o.exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0xC0000005u;
    o.code_final = 1;
  }
  return true;
}

void KernelState::ReapProcess(uint32_t index) {
  auto& o = layout_->objects[index];
  if (o.exit_code == STILL_ACTIVE) o.exit_code = 0;
  o.exited = 1;
  for (uint32_t slot = 0; slot < kernel::kMaxHandles; ++slot) {
    const auto& h = layout_->handles[slot];
    if (h.in_use && h.owner == index) CloseSlot(slot);
  }
  AbandonMutexesOf(index, 0);
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    auto& t = layout_->objects[i];
    // Objects it made that others still hold count for nobody (the slot may serve a new process).
    if (t.creator == index) t.creator = kNone;
    if (t.kind == Kind::kThread && t.process == index && !t.exited) {
      t.exited = 1;
      if (t.exit_code == STILL_ACTIVE) t.exit_code = o.exit_code;
      Release(i);
    }
  }
  // The reference the process held on itself goes last; the object and its exit code stay while
  // others hold handles to it.
  Release(index);
  Changed();
}

// A tid of 0 stands for all threads of the process. Clearing owner_tid frees the mutex, and
// abandoned stays set as a mark that its owner went without releasing it.
void KernelState::AbandonMutexesOf(uint32_t process, int32_t tid) {
  for (auto& m : layout_->objects) {
    if (m.kind == Kind::kMutex && m.owner_tid != 0 && m.owner_process == process &&
        (tid == 0 || m.owner_tid == tid)) {
      m.owner_tid = 0;
      m.recursion = 0;
      m.abandoned = 1;
    }
  }
  Changed();
}

void KernelState::AbandonOnThreadExit() {
  t_exit_hook.Add(instance_id_);
}

uint32_t KernelState::CurrentThreadObject() {
  const uint64_t id = instance_id_;
  if (t_binding.instance == id && t_binding.index != kNone) return t_binding.index;
  if (self_process_ == kNone) return kNone;
  // A thread not made by CreateThread: sweep this process's dead ones, then add this one.
  for (uint32_t i = 0; i < kernel::kMaxObjects; ++i) {
    const auto& t = layout_->objects[i];
    if (t.kind == Kind::kThread && t.foreign && !t.exited && t.process == self_process_) {
      CheckAlive(i);
    }
  }
  const uint32_t index = AllocateObject(Kind::kThread, {});
  if (index == kNone) return kNone;
  auto& t = layout_->objects[index];
  t.refs = 1;
  t.pid = ::getpid();
  t.tid = static_cast<int32_t>(::gettid());
  t.process = self_process_;
  t.priority = CE_THREAD_PRIORITY_NORMAL;
  t.exit_code = STILL_ACTIVE;
  t.foreign = 1;
  SetCurrentThreadObject(index);
  return index;
}

void KernelState::SetCurrentThreadObject(uint32_t index) {
  t_binding = {instance_id_, index};
}

std::filesystem::path KernelState::ObjectFile(uint32_t index, uint32_t serial) const {
  return folder_ / ("obj-" + std::to_string(index) + "-" + std::to_string(serial));
}

// Maps the object's file on first use and keeps the mapping until the object is freed or the
// kernel closes. For a queue the size formula must equal the one CreateMsgQueue gave ftruncate,
// since touching pages past the end of the file raises SIGBUS.
uint8_t* KernelState::ObjectMemory(uint32_t index) {
  auto& o = layout_->objects[index];
  const uint64_t key = (uint64_t{index} << 32) | o.serial;
  if (auto it = object_memory_.find(key); it != object_memory_.end()) return it->second.first;
  const size_t size = o.kind == Kind::kQueue ? size_t{o.capacity} * (8 + o.cb_max) : o.size;
  const int fd = ::open(ObjectFile(index, o.serial).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) return nullptr;
  object_memory_[key] = {static_cast<uint8_t*>(memory), size};
  return static_cast<uint8_t*>(memory);
}

// Snapshots live in this process's memory, not in the shared table. The pointer must not be used
// after the object is freed, as FreeObject erases the entry.
std::vector<PROCESSENTRY32>* KernelState::Snapshot(uint32_t index) {
  const uint64_t key = (uint64_t{index} << 32) | layout_->objects[index].serial;
  auto it = snapshots_.find(key);
  return it == snapshots_.end() ? nullptr : &it->second;
}

void KernelState::SetSnapshot(uint32_t index, std::vector<PROCESSENTRY32> entries) {
  snapshots_[(uint64_t{index} << 32) | layout_->objects[index].serial] = std::move(entries);
}

KernelState& Kernel() { return Device::Current().Kernel(); }

}  // namespace platform
