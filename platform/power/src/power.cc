/*
 * Keeps one device's power state in a shared memory block and carries each change to every process
 * that has notification queues. A change is written to the block, delivered to the caller's own
 * queues, then put in a ring whose other readers are woken by named events; their forwarder
 * threads read it from there. Power requirements are rows in the same block: the strongest live
 * one decides what a device is sent. Locks nest in the order transition, target lock, local mutex,
 * interrupt guard, and the guard is released before waiting on another process or calling a
 * device.
 */
#include "platform/power/power.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace {

// Counts the NUL, so a state name has at most 31 characters. It sizes the shared name and the ring
// payload (64 bytes).
constexpr size_t kNameChars = 32;

using platform::power::kNotificationRing;
using platform::power::kNotifiedProcesses;

// One broadcast as other processes' forwarders read it: what follows the record's header (a
// state name with its NUL, or the power information).
struct RingRecord {
  // Numbering starts at 1, because Broadcast increments before it writes, which leaves 0 free to
  // mean empty.
  uint64_t sequence;  // 0: empty
  uint32_t origin;    // process id of the broadcaster (it delivered to its own queues)
  uint32_t message;
  uint32_t flags;
  uint32_t payload_bytes;
  uint8_t payload[kNameChars * 2];
};
// Broadcast cuts a payload that is too long without reporting it, so the power information has to
// fit whole.
static_assert(sizeof(POWER_BROADCAST_POWER_INFO) <= sizeof(RingRecord::payload));

// Room for the 38 characters of a braced GUID, a backslash, a name of up to 40 characters and the
// NUL: 38 + 1 + 40 + 1 = 80.
constexpr size_t kDeviceChars = 80;
// A limit for all processes together. When 64 rows are taken, SetPowerRequirement fails with
// ERROR_NOT_ENOUGH_MEMORY.
constexpr uint32_t kSharedRequirements = 64;
constexpr uint32_t kPowerDevices = 8;

// One requirement of one process, as every process sees it.
struct SharedRequirement {
  uint32_t pid;  // 0: free
  uint32_t id;   // the requirement's id in its process
  int32_t requested;
  // Later requirements on the same device copy this from the rows already there, so whichever row
  // goes last still knows the state to restore.
  int32_t before;  // the device's state before the first requirement on it
  char16_t device[kDeviceChars];  // the target: `BKL1:` or `{CLASS}\name`
};

// A power device outside the device managers, and the one call in flight to it.
struct PowerDeviceSlot {
  uint32_t pid;  // 0: free
  char16_t name[kDeviceChars];  // `{CLASS}\name`
  // The caller writes code and state and clears ok; the serving process overwrites state with its
  // answer and sets ok. There is room for one call, which is why callers must hold the target's
  // lock.
  uint32_t code;
  int32_t state;
  uint32_t ok;
};

// Mapped by several processes at once, so it holds fixed arrays and plain values and no pointers:
// an address from one process means nothing in another. Fields are read and written under an
// InterruptGuard.
struct SharedState {
  uint32_t initialised;
  uint32_t flags;
  uint32_t unattended_holds;
  uint32_t idle_resets;
  char16_t name[kNameChars];
  uint32_t button_presses;
  // Number of the newest ring record. Record n lies at index n % kNotificationRing, so a new one
  // overwrites the oldest.
  uint64_t last_sequence;
  RingRecord ring[kNotificationRing];
  uint32_t notified[kNotifiedProcesses];  // processes with notification queues (0: free)
  platform::power::Battery battery;
  SharedRequirement held[kSharedRequirements];
  PowerDeviceSlot power_devices[kPowerDevices];
  uint32_t idle_reset_tick;
};

struct StateView {
  std::mutex mutex;
  std::string folder;  // the device whose state is mapped
  SharedState* state = nullptr;
};

// This process's view of the device's power state, mapped once per device. Never destroyed: a
// driver's thread may still ask for it while the process's statics go at exit.
SharedState& State() {
  // The mutex protects the mapping step alone, not the contents: the reference outlives the lock,
  // and callers take an InterruptGuard around the fields. Callers often hold that guard already
  // when they arrive here, so it has to allow nesting.
  static StateView* const view = new StateView;
  std::lock_guard lock(view->mutex);
  SharedState*& state = view->state;
  std::string& folder = view->folder;
  const std::string& current = platform::Device::Current().Folder().native();
  // Maps again when the current device's folder has changed, so that the state belongs to the
  // device now in use.
  if (state == nullptr || folder != current) {
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(SharedState), u"PowerManager.State");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedState))
                         : nullptr;
    if (view == nullptr) std::abort();  // the host cannot run without its power state
    state = static_cast<SharedState*>(view);
    folder = current;
    platform::InterruptGuard guard;
    // A new mapping starts zeroed, so the first process to get here fills in the defaults. Test
    // and fill share one guard; otherwise a second process could reset a state that is already in
    // use.
    if (!state->initialised) {
      state->initialised = 1;
      state->flags = POWER_STATE_ON;
      std::memcpy(state->name, u"on", sizeof(u"on"));
      state->battery = platform::power::Battery{};
    }
  }
  return *state;
}

// The registration is a number from a counter, handed out as a handle; the writer is the real
// queue handle, owned here and closed by StopPowerNotifications.
struct Subscriber {
  HANDLE registration;
  HANDLE writer;
  DWORD flags;
};

struct Requirement {
  uintptr_t id;
  std::u16string name;    // as the caller gave it
  std::u16string device;  // the target (SharedRequirement::device)
  // The state the device reported when this requirement was set, which can differ from the one
  // asked for.
  int answered;
};

// Broadcaster and receiver build the event name from the process id alone, so process 120 listens
// on `PowerManager.Notify.120`.
std::u16string NotifyEventName(DWORD pid) {
  return u"PowerManager.Notify." + platform::ToUtf16(std::to_string(pid));
}

// Notification queues, requirements and the notification forwarder of this process, and the
// one-at-a-time transition lock.
struct Local {
  // Protects the subscribers, the requirements and both counters. Delivery holds it too, so a
  // queue cannot be closed in the middle of a write.
  std::mutex mutex;
  std::vector<Subscriber> subscribers;
  uintptr_t next_registration = 1;
  std::vector<Requirement> requirements;
  uintptr_t next_requirement = 1;
  // Held across device calls and broadcasts, hence apart from `mutex`. Recursive, so that a thread
  // which already holds it can enter again, for example when a device it calls sets a requirement
  // on another device.
  std::recursive_mutex transition;
  // The forwarder: wakes on this process's notify event and hands other processes' broadcasts
  // to the queues here.
  std::thread forwarder;
  HANDLE notify = nullptr;
  bool stop = false;
  // Sequence number of the last ring record this process has looked at.
  uint64_t seen = 0;

  void StopForwarder();
};
// Never destroyed: the forwarder may still run while the process's statics go.
Local& Process() {
  static Local* const local = new Local;
  return *local;
}

using Payload = std::span<const uint8_t>;

// A state name as a record carries it: at most kNameChars - 1 characters and the NUL.
std::vector<uint8_t> NamePayload(std::u16string_view name) {
  // For `on` the payload is (2 + 1) * 2 = 6 bytes. The zeroed vector supplies the NUL, so only the
  // characters are copied.
  const size_t chars = std::min(name.size(), kNameChars - 1);
  std::vector<uint8_t> bytes((chars + 1) * 2, 0);
  std::memcpy(bytes.data(), name.data(), chars * 2);
  return bytes;
}

// Lays out message, flags and payload length as three 4-byte fields, with the payload from offset
// 12. `on` gives 12 + 6 = 18 bytes. The zero timeout means that a full queue loses the record
// instead of holding up the sender, who has local.mutex.
void WriteRecord(const Subscriber& s, DWORD message, DWORD flags, Payload payload) {
  // Never shorter than the record itself (16 bytes with its one-character name and padding).
  std::vector<uint8_t> record(std::max<size_t>(sizeof(POWER_BROADCAST), 12 + payload.size()), 0);
  const DWORD length = static_cast<DWORD>(payload.size());
  std::memcpy(record.data(), &message, 4);
  std::memcpy(record.data() + 4, &flags, 4);
  std::memcpy(record.data() + 8, &length, 4);
  std::memcpy(record.data() + 12, payload.data(), payload.size());
  WriteMsgQueue(s.writer, record.data(), static_cast<DWORD>(record.size()), 0, 0);
}

// With local.mutex held.
void DeliverLocally(Local& local, DWORD message, DWORD flags, Payload payload) {
  for (const auto& s : local.subscribers) {
    if (s.flags & message) WriteRecord(s, message, flags, payload);
  }
}

SYSTEM_POWER_STATUS_EX2 StatusOf(const platform::power::Battery& b) {
  SYSTEM_POWER_STATUS_EX2 full{};
  full.ACLineStatus = b.ac_online ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  full.BatteryLifePercent = std::min<uint8_t>(b.percent, 100);
  // The order of the tests matters: 4 percent is also below 20 and must be caught as critical
  // first. So 51 is high, 20 to 50 sets no flag, 5 to 19 is low and 0 to 4 critical. Charging is
  // added on top of any of these.
  full.BatteryFlag = full.BatteryLifePercent > 50   ? BATTERY_FLAG_HIGH
                     : full.BatteryLifePercent < 5  ? BATTERY_FLAG_CRITICAL
                     : full.BatteryLifePercent < 20 ? BATTERY_FLAG_LOW
                                                    : 0;
  if (b.charging) full.BatteryFlag |= BATTERY_FLAG_CHARGING;
  full.BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  full.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  full.BackupBatteryFlag = BATTERY_FLAG_UNKNOWN;
  full.BackupBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  full.BackupBatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  full.BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  full.BatteryVoltage = b.voltage_mv;
  full.BatteryTemperature = b.temperature;
  full.BatteryChemistry = BATTERY_CHEMISTRY_LION;
  return full;
}

// Takes the values from StatusOf, so a broadcast and GetSystemPowerStatusEx2 agree. Voltage,
// temperature and chemistry are not carried over, which also decides what SetBattery counts as a
// change.
std::array<uint8_t, sizeof(POWER_BROADCAST_POWER_INFO)> InfoPayload(const platform::power::Battery& b) {
  const SYSTEM_POWER_STATUS_EX2 status = StatusOf(b);
  POWER_BROADCAST_POWER_INFO info{};
  info.BatteryLifeTime = status.BatteryLifeTime;
  info.BatteryFullLifeTime = status.BatteryFullLifeTime;
  info.BackupBatteryLifeTime = status.BackupBatteryLifeTime;
  info.BackupBatteryFullLifeTime = status.BackupBatteryFullLifeTime;
  info.ACLineStatus = status.ACLineStatus;
  info.BatteryFlag = status.BatteryFlag;
  info.BatteryLifePercent = status.BatteryLifePercent;
  info.BackupBatteryFlag = status.BackupBatteryFlag;
  info.BackupBatteryLifePercent = status.BackupBatteryLifePercent;
  std::array<uint8_t, sizeof info> bytes{};
  std::memcpy(bytes.data(), &info, sizeof info);
  return bytes;
}

// Hands the ring's records since the last look to this process's queues, except its own.
void ForwardNew(Local& local) {
  // Records are copied out under the guard and delivered after it, so that queue writes and
  // local.mutex stay outside the guarded section.
  std::vector<RingRecord> fresh;
  {
    platform::InterruptGuard guard;
    const auto& s = State();
    // Starts after the last record seen, or at the oldest one still in the ring if this process
    // fell further behind. With a ring of 16, seen = 3 and last_sequence = 30, it starts at 30 -
    // 16 + 1 = 15; records 4 to 14 have been overwritten.
    for (uint64_t seq = std::max(local.seen + 1, s.last_sequence >= kNotificationRing
                                                     ? s.last_sequence - kNotificationRing + 1
                                                     : 1);
         seq <= s.last_sequence; ++seq) {
      const RingRecord& r = s.ring[seq % kNotificationRing];
      // The stored number must match, since an index alone does not say which record lies there.
      // Own records are skipped because Broadcast has already delivered them directly.
      if (r.sequence == seq && r.origin != GetCurrentProcessId()) fresh.push_back(r);
    }
    local.seen = s.last_sequence;
  }
  std::lock_guard lock(local.mutex);
  for (const auto& r : fresh) {
    DeliverLocally(local, r.message, r.flags, Payload(r.payload, std::min<size_t>(r.payload_bytes, sizeof r.payload)));
  }
}

void ForwarderLoop(Local* local, HANDLE notify) {
  for (;;) {
    // The event resets itself and several signals may merge into one wake-up. Nothing is lost by
    // that, as ForwardNew reads everything since `seen` and not one record per signal.
    if (WaitForSingleObject(notify, INFINITE) != WAIT_OBJECT_0) return;
    {
      std::lock_guard lock(local->mutex);
      if (local->stop) return;
    }
    ForwardNew(*local);
  }
}

// Joins the device's notified processes (with local.mutex held); the forwarder starts.
void StartForwarder(Local& local) {
  // A non-null notify means the forwarder is running, so further registrations change nothing
  // here.
  if (local.notify != nullptr) return;
  const DWORD self = GetCurrentProcessId();
  local.notify = CreateEvent(nullptr, FALSE, FALSE, NotifyEventName(self).c_str());
  if (local.notify == nullptr) return;
  {
    platform::InterruptGuard guard;
    auto& s = State();
    // Starting from the newest number keeps broadcasts made before this process joined out of its
    // queues.
    local.seen = s.last_sequence;
    uint32_t* free_slot = nullptr;
    bool present = false;
    for (auto& pid : s.notified) {
      if (pid == self) present = true;
      if (pid == 0 && free_slot == nullptr) free_slot = &pid;
    }
    // The event exists before the process id appears in the table. In the other order a
    // broadcaster could fail to open it and strike this process off as ended.
    if (!present && free_slot != nullptr) *free_slot = self;
  }
  local.stop = false;
  local.forwarder = std::thread(ForwarderLoop, &local, local.notify);
}

// Must be called without the local mutex: the forwarder takes that mutex on waking, so joining
// while holding it would deadlock. Clearing `notify` under the lock makes a second call return at
// once.
void Local::StopForwarder() {
  std::thread ending;
  HANDLE event = nullptr;
  {
    std::lock_guard lock(mutex);
    if (notify == nullptr) return;
    stop = true;
    event = notify;
    notify = nullptr;
    ending = std::move(forwarder);
  }
  {
    platform::InterruptGuard guard;
    for (auto& pid : State().notified) {
      if (pid == GetCurrentProcessId()) pid = 0;
    }
  }
  // Wakes the forwarder, which finds `stop` set and returns. The handle is closed after the join
  // because the thread waits on it until then.
  SetEvent(event);
  if (ending.joinable()) ending.join();
  CloseHandle(event);
}

// Reaches this process's queues directly and the others through the ring. The record is complete
// before any event is set, so a woken forwarder finds it.
void Broadcast(DWORD message, DWORD flags, Payload payload) {
  auto& local = Process();
  {
    std::lock_guard lock(local.mutex);
    DeliverLocally(local, message, flags, payload);
  }
  const DWORD self = GetCurrentProcessId();
  // Ids are collected under the guard and signalled after it, which keeps opening and setting
  // events out of the guarded section.
  std::vector<uint32_t> others;
  {
    platform::InterruptGuard guard;
    auto& s = State();
    RingRecord& r = s.ring[++s.last_sequence % kNotificationRing];
    r = RingRecord{s.last_sequence, self, message, flags, 0, {}};
    r.payload_bytes = static_cast<uint32_t>(std::min(payload.size(), sizeof r.payload));
    std::memcpy(r.payload, payload.data(), r.payload_bytes);
    for (uint32_t pid : s.notified) {
      if (pid != 0 && pid != self) others.push_back(pid);
    }
  }
  for (uint32_t pid : others) {
    HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, NotifyEventName(pid).c_str());
    if (event == nullptr) {
      // The process has gone (its event with it): it leaves the table.
      platform::InterruptGuard guard;
      for (auto& slot : State().notified) {
        if (slot == pid) slot = 0;
      }
      continue;
    }
    SetEvent(event);
    CloseHandle(event);
  }
}

void SetState(DWORD flags, std::u16string_view name) {
  {
    platform::InterruptGuard guard;
    auto& s = State();
    s.flags = flags;
    // Clearing first and copying at most 31 characters leaves the name NUL-terminated and free of
    // remains of a longer one, as when `on` follows `suspend`.
    std::memset(s.name, 0, sizeof s.name);
    std::memcpy(s.name, name.data(), std::min(name.size(), kNameChars - 1) * 2);
  }
  // Sent after the guard is released and the state is stored, so a receiver that asks for the
  // state on this message sees the new one or a later one.
  Broadcast(PBT_TRANSITION, flags, NamePayload(name));
}

// Signals the presuspend event and waits, for at most kPresuspendLimitMs, until the other side
// reports that it is done. Without the first event nothing happens; without the second it signals
// and does not wait.
void PresuspendHandshake() {
  HANDLE presuspend = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"KERNEL_PRESUSPEND_EVENT");
  if (presuspend == nullptr) return;
  HANDLE done = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"KERNEL_PRESUSPEND_WAIT_EVENT");
  SetEvent(presuspend);
  if (done != nullptr) {
    WaitForSingleObject(done, platform::power::kPresuspendLimitMs);
    CloseHandle(done);
  }
  CloseHandle(presuspend);
}

uint32_t Holds() {
  platform::InterruptGuard guard;
  return State().unattended_holds;
}

uint32_t Flags() {
  platform::InterruptGuard guard;
  return State().flags;
}

// Off: unattended while it is held, else a suspend.
void PowerOff() {
  // Covers the checks and the change together, so two threads of this process cannot both start a
  // suspend. A call while already suspended does nothing.
  std::lock_guard lock(Process().transition);
  if (Flags() & POWER_STATE_SUSPEND) return;
  if (Holds() > 0) {
    // While a hold exists, a repeated power-off leaves the unattended state alone and sends no
    // second broadcast. The suspend follows when PowerPolicyNotify gives up the last hold.
    if ((Flags() & POWER_STATE_UNATTENDED) == 0) SetState(POWER_STATE_UNATTENDED, u"unattended");
    return;
  }
  SetState(POWER_STATE_SUSPEND, u"suspend");
  PresuspendHandshake();
}

}  // namespace

HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags) {
  // The final FALSE asks for the writing end of the caller's queue.
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 0, 0, FALSE};
  HANDLE writer = OpenMsgQueue(GetCurrentProcess(), queue, &options);
  if (writer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& local = Process();
  std::lock_guard lock(local.mutex);
  HANDLE registration = reinterpret_cast<HANDLE>(local.next_registration++);
  local.subscribers.push_back({registration, writer, flags});
  // A subscriber to power information gets the present battery values at once, since the next
  // broadcast comes only when they change.
  if (flags & PBT_POWERINFOCHANGE) {
    platform::power::Battery battery;
    {
      platform::InterruptGuard guard;
      battery = State().battery;
    }
    WriteRecord(local.subscribers.back(), PBT_POWERINFOCHANGE, 0, InfoPayload(battery));
  }
  StartForwarder(local);
  return registration;
}

DWORD StopPowerNotifications(HANDLE registration) {
  auto& local = Process();
  bool last = false;
  {
    std::lock_guard lock(local.mutex);
    auto it = std::find_if(local.subscribers.begin(), local.subscribers.end(),
                           [&](const Subscriber& s) { return s.registration == registration; });
    if (it == local.subscribers.end()) return ERROR_INVALID_PARAMETER;
    CloseMsgQueue(it->writer);
    local.subscribers.erase(it);
    last = local.subscribers.empty();
  }
  // Done after the lock's scope has ended, because StopForwarder takes the same mutex and joins a
  // thread that needs it.
  if (last) local.StopForwarder();
  return ERROR_SUCCESS;
}

DWORD GetSystemPowerState(LPWSTR buffer, DWORD length, PDWORD flags) {
  platform::InterruptGuard guard;
  const auto& s = State();
  if (flags) *flags = s.flags;
  if (buffer != nullptr && length > 0) {
    DWORD i = 0;
    // Stops one short of the buffer's length so the NUL fits. With length 3, `suspend` becomes
    // `su`; the call still returns ERROR_SUCCESS.
    for (; i + 1 < length && i < kNameChars && s.name[i] != 0; ++i) buffer[i] = s.name[i];
    buffer[i] = 0;
  }
  return ERROR_SUCCESS;
}

// Takes a state by flags and not by name: a non-null name is refused, as are flags other than
// exactly on or suspend. A suspend request can end in unattended, because PowerOff looks at the
// holds.
DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD) {
  if (state != nullptr) return ERROR_INVALID_PARAMETER;
  if (flags == POWER_STATE_ON) {
    std::lock_guard lock(Process().transition);
    SetState(POWER_STATE_ON, u"on");
    return ERROR_SUCCESS;
  }
  if (flags == POWER_STATE_SUSPEND) {
    PowerOff();
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_PARAMETER;
}

void SystemIdleTimerReset() {
  platform::InterruptGuard guard;
  auto& s = State();
  ++s.idle_resets;
  s.idle_reset_tick = GetTickCount();
}

// Holds are a count shared by all processes, so with two holds the first release changes nothing
// else. A release at zero is ignored and does not wrap the counter. Messages not handled here
// return TRUE as well.
BOOL PowerPolicyNotify(DWORD message, DWORD data) {
  if (message == PPN_APPBUTTONPRESSED) {
    // User activity: counted, so that the idle policy (and tests) see it.
    platform::InterruptGuard guard;
    ++State().button_presses;
    return TRUE;
  }
  if (message != PPN_UNATTENDEDMODE) return TRUE;
  bool release = false;
  {
    platform::InterruptGuard guard;
    auto& s = State();
    if (data) {
      ++s.unattended_holds;
    } else if (s.unattended_holds > 0) {
      --s.unattended_holds;
      // The last release suspends only from the unattended state; while the device is on, the
      // count just drops to zero. PowerOff is called once the guard is gone, since it broadcasts
      // and may wait.
      release = s.unattended_holds == 0 && (s.flags & POWER_STATE_UNATTENDED);
    }
  }
  if (release) PowerOff();
  return TRUE;
}

namespace {

// Signal 0 sends nothing and merely tests that the process exists; EPERM means it exists but may
// not be signalled. Id 0 is ruled out first, because kill would take it as the caller's process
// group.
bool Alive(uint32_t pid) { return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

template <size_t N>
void CopyName(char16_t (&to)[N], std::u16string_view name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), std::min(name.size(), N - 1) * 2);
}

// The target of a requirement's name: a device file (`BKL1:`, also as `{class}\BKL1:`) or a
// device of a class that is no device file (`{class}\Screenpath`, the class in upper case);
// empty when malformed.
std::u16string RequirementTarget(std::u16string_view name) {
  if (!name.empty() && name.front() == u'{') {
    const size_t end = name.find(u"}\\");
    if (end == std::u16string_view::npos) return {};
    const std::u16string_view rest = name.substr(end + 2);
    // A device file named with a class is reduced to its bare name, so `{class}\BKL1:` and `BKL1:`
    // share rows and lock.
    if (platform::IsDeviceName(rest)) return std::u16string(rest);
    // A braced GUID is 38 characters long, so its closing brace is at index 37, and the name
    // starts at 39. A name of 40 gives 79 characters and still leaves room for the NUL; 41 is
    // refused.
    if (end != 37 || rest.empty() || rest.size() + 39 >= kDeviceChars) return {};
    std::u16string target(name);
    for (size_t i = 0; i <= end; ++i) {
      if (target[i] >= u'a' && target[i] <= u'z') target[i] = static_cast<char16_t>(target[i] - 32);
    }
    return target;
  }
  return platform::IsDeviceName(name) ? std::u16string(name) : std::u16string();
}

// Needs a non-empty target, since it reads the first character. RequirementTarget returns empty
// for bad names, and SetPowerRequirement rejects those before it gets here.
bool IsFileTarget(const std::u16string& target) { return target.front() != u'{'; }

bool SameDevice(std::u16string_view a, std::u16string_view b) { return platform::EqualsIgnoreCase(a, b); }

// Process id and slot make the pair of events unique: slot 2 of process 120 has
// `PowerManager.Device.Request.120.2` and `PowerManager.Device.Answer.120.2`.
std::u16string PowerDeviceEvent(const char16_t* what, uint32_t pid, size_t slot) {
  return u"PowerManager.Device." + std::u16string(what) + u"." + platform::ToUtf16(std::to_string(pid)) + u"." +
         platform::ToUtf16(std::to_string(slot));
}

// A live power device's slot, or -1 (under the guard).
int FindPowerDevice(const SharedState& s, std::u16string_view target) {
  for (uint32_t i = 0; i < kPowerDevices; ++i) {
    const auto& slot = s.power_devices[i];
    if (slot.pid != 0 && Alive(slot.pid) && SameDevice(slot.name, target)) return static_cast<int>(i);
  }
  return -1;
}

// Calls a power device outside the device managers: the state it answers, or nullopt when no
// process serves it (or it does not answer in time). Callers hold the target's lock.
std::optional<int> CallPowerDevice(const std::u16string& target, DWORD code, int state) {
  int slot = -1;
  uint32_t pid = 0;
  {
    platform::InterruptGuard guard;
    auto& s = State();
    slot = FindPowerDevice(s, target);
    if (slot < 0) return std::nullopt;
    auto& d = s.power_devices[slot];
    pid = d.pid;
    d.code = code;
    d.state = state;
    // Cleared before the request, so a success left from an earlier call is not taken for this
    // one.
    d.ok = 0;
  }
  platform::UniqueHandle request(OpenEvent(EVENT_MODIFY_STATE, FALSE, PowerDeviceEvent(u"Request", pid, slot).c_str()));
  platform::UniqueHandle answer(OpenEvent(EVENT_ALL_ACCESS, FALSE, PowerDeviceEvent(u"Answer", pid, slot).c_str()));
  if (!request || !answer) return std::nullopt;
  SetEvent(request.get());
  if (WaitForSingleObject(answer.get(), platform::power::kPowerDeviceLimitMs) != WAIT_OBJECT_0) return std::nullopt;
  platform::InterruptGuard guard;
  const auto& d = State().power_devices[slot];
  if (!d.ok) return std::nullopt;
  return d.state;
}

// Sends the device its power state; the state it answered (its request when it says nothing),
// or nullopt when the device cannot be reached.
std::optional<int> SendDeviceState(const std::u16string& target, int state) {
  if (!IsFileTarget(target)) {
    const auto answered = CallPowerDevice(target, IOCTL_POWER_SET, state);
    if (!answered) return std::nullopt;
    // An answer outside D0 to D4 is replaced by the state that was sent.
    return *answered >= D0 && *answered <= D4 ? *answered : state;
  }
  HANDLE file = CreateFile(target.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  int answered = state;
  DWORD returned = 0;
  DeviceIoControl(file, IOCTL_POWER_SET, nullptr, 0, &answered, sizeof answered, &returned, nullptr);
  // A device file that fails the call or returns fewer bytes than an int counts as having taken
  // the request. Failing to open it is what makes it unreachable.
  if (returned < sizeof answered) answered = state;
  CloseHandle(file);
  return answered;
}

// The device's state now (D0 when it does not say).
int CurrentDeviceState(const std::u16string& target) {
  int state = D0;
  if (!IsFileTarget(target)) {
    state = CallPowerDevice(target, IOCTL_POWER_GET, D0).value_or(D0);
  } else {
    HANDLE file = CreateFile(target.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return D0;
    DWORD returned = 0;
    if (!DeviceIoControl(file, IOCTL_POWER_GET, nullptr, 0, &state, sizeof state, &returned, nullptr) ||
        returned < sizeof state) {
      state = D0;
    }
    CloseHandle(file);
  }
  return state >= D0 && state <= D4 ? state : D0;
}

// The device-wide lock of one target: one process at a time decides and sends its state. The
// device answering may itself set a requirement on another device (the backlight holds the
// display), never on its own.
class TargetLock {
 public:
  // Names are compared without regard to case elsewhere, so the letters are raised here to make
  // `bkl1:` and `BKL1:` lead to one mutex.
  explicit TargetLock(const std::u16string& target) {
    std::u16string name = u"PowerManager.Requirement." + target;
    for (auto& c : name) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    mutex_.reset(CreateMutex(nullptr, FALSE, name.c_str()));
    // An abandoned lock (its holder ended) is taken as it is.
    if (mutex_) WaitForSingleObject(mutex_.get(), INFINITE);
  }
  ~TargetLock() {
    // Releasing and closing may change the last error, which SetPowerRequirement sets before it
    // returns through this destructor.
    const DWORD error = GetLastError();  // the caller's answer outlives the lock
    if (mutex_) ReleaseMutex(mutex_.get());
    mutex_.reset();
    SetLastError(error);
  }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  platform::UniqueHandle mutex_;
};

// The strongest state (lowest number) that the live requirements on `target` ask for, and the
// state before the first of them; rows of ended processes are dropped (under the guard).
struct Held {
  // -1 means no live requirement; real states start at D0, which is 0.
  int strongest = -1;
  int before = -1;
};
Held HeldOn(SharedState& s, std::u16string_view target) {
  Held held;
  for (auto& r : s.held) {
    if (r.pid == 0 || !SameDevice(r.device, target)) continue;
    if (!Alive(r.pid)) {
      r = SharedRequirement{};
      continue;
    }
    held.before = r.before;
    // A lower number is a stronger state: rows asking for D2 and D1 give 1. `before` may come from
    // any live row, as all rows on a device carry the same value.
    held.strongest = held.strongest < 0 ? r.requested : std::min(held.strongest, r.requested);
  }
  return held;
}

// Drops the rows on `device` that `drop` picks and sends the device the strongest state that the
// remaining ones ask for, or after the last the state before the first. A device that has gone
// meanwhile has nothing to go back to: the rows are dropped all the same.
template <typename Pick>
void DropRows(const std::u16string& device, Pick drop) {
  // Held until the device has been sent its new state, so no other process can add or drop a row
  // between the decision and the call.
  TargetLock lock(device);
  int before = D0;
  bool dropped = false;
  Held held;
  {
    platform::InterruptGuard guard;
    auto& s = State();
    for (auto& r : s.held) {
      // `drop` runs under the guard, so it must stay short and not block.
      if (r.pid != 0 && SameDevice(r.device, device) && drop(r)) {
        before = r.before;
        r = SharedRequirement{};
        dropped = true;
      }
    }
    held = HeldOn(s, device);
  }
  // If D1 goes while D2 remains, the device is sent D2; if none remains, it gets the saved state.
  // When no row matched, the device is left alone.
  if (dropped) SendDeviceState(device, held.strongest >= 0 ? held.strongest : before);
}

// The requirements of process `pid`, which has ended: each device it held goes back at once.
void DropRowsOf(uint32_t pid) {
  // The names are gathered first, each once, because DropRows waits for a lock and calls the
  // device, neither of which may happen under the guard.
  std::vector<std::u16string> devices;
  {
    platform::InterruptGuard guard;
    for (const auto& r : State().held) {
      std::u16string device(platform::WideView(r.device));
      if (r.pid == pid && std::find(devices.begin(), devices.end(), device) == devices.end()) {
        devices.push_back(device);
      }
    }
  }
  for (const auto& device : devices) DropRows(device, [&](const SharedRequirement& r) { return r.pid == pid; });
}

}  // namespace

HANDLE SetPowerRequirement(LPCWSTR device, int device_state, ULONG, PVOID, ULONG) {
  const std::u16string target = device == nullptr ? std::u16string() : RequirementTarget(platform::WideView(device));
  if (target.empty() || device_state < D0 || device_state > D4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& local = Process();
  std::lock_guard transition(local.transition);
  // Spans everything from reading the rows to the device's answer. Otherwise two processes could
  // each work out a strongest state and the weaker one might be sent last.
  TargetLock lock(target);
  Held held;
  {
    platform::InterruptGuard guard;
    held = HeldOn(State(), target);
  }
  // The device is asked only when nobody holds it. With live rows its current state is already a
  // forced one, so the saved state is taken over from them.
  const int before = held.before >= 0 ? held.before : CurrentDeviceState(target);
  const int strongest = held.strongest >= 0 ? std::min(held.strongest, device_state) : device_state;
  uintptr_t id = 0;
  {
    std::lock_guard local_lock(local.mutex);
    id = local.next_requirement++;
  }
  {
    platform::InterruptGuard guard;
    auto& s = State();
    auto* free_row = std::find_if(std::begin(s.held), std::end(s.held), [](const SharedRequirement& r) { return r.pid == 0; });
    if (free_row == std::end(s.held)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    *free_row = SharedRequirement{GetCurrentProcessId(), static_cast<uint32_t>(id), device_state, before, {}};
    CopyName(free_row->device, target);
  }
  const auto answered = SendDeviceState(target, strongest);
  if (!answered) {
    platform::InterruptGuard guard;
    for (auto& r : State().held) {
      if (r.pid == GetCurrentProcessId() && r.id == id) r = SharedRequirement{};
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard local_lock(local.mutex);
  local.requirements.push_back({id, std::u16string(platform::WideView(device)), target, *answered});
  SetLastError(ERROR_SUCCESS);
  // Ids start at 1, so the first handle is 0x50000001. ReleasePowerRequirement subtracts the same
  // base to get the id back.
  return reinterpret_cast<HANDLE>(uintptr_t{0x50000000} + id);
}

DWORD ReleasePowerRequirement(HANDLE requirement) {
  auto& local = Process();
  std::lock_guard transition(local.transition);
  Requirement released;
  {
    std::lock_guard lock(local.mutex);
    const uintptr_t id = reinterpret_cast<uintptr_t>(requirement) - uintptr_t{0x50000000};
    auto it = std::find_if(local.requirements.begin(), local.requirements.end(),
                           [&](const Requirement& r) { return r.id == id; });
    // The record is removed under the mutex before the device is touched, so a second release of
    // the same handle gets ERROR_INVALID_PARAMETER.
    if (requirement == nullptr || it == local.requirements.end()) return ERROR_INVALID_PARAMETER;
    released = *it;
    local.requirements.erase(it);
  }
  const DWORD self = GetCurrentProcessId();
  DropRows(released.device, [&](const SharedRequirement& r) { return r.pid == self && r.id == released.id; });
  return ERROR_SUCCESS;
}

DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL) {
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  platform::power::Battery b;
  {
    platform::InterruptGuard guard;
    b = State().battery;
  }
  const SYSTEM_POWER_STATUS_EX2 full = StatusOf(b);
  // A shorter buffer receives the leading part of the structure; the return value is the number of
  // bytes written.
  const DWORD n = std::min<DWORD>(length, sizeof full);
  std::memcpy(status, &full, n);
  return n;
}

namespace platform::power {

void UserPowerOff() { PowerOff(); }

// Acts only from suspend. It announces the resume and then goes to unattended rather than on;
// turning the device fully on takes a separate SetSystemPowerState call.
void Wakeup() {
  std::lock_guard lock(Process().transition);
  if ((Flags() & POWER_STATE_SUSPEND) == 0) return;
  Broadcast(PBT_RESUME, 0, NamePayload(u""));
  SetState(POWER_STATE_UNATTENDED, u"unattended");
}

uint32_t UnattendedHolds() { return Holds(); }

uint32_t PowerRequirements() {
  platform::InterruptGuard guard;
  uint32_t live = 0;
  // Rows of ended processes can linger until someone clears them, so they are tested here and not
  // counted.
  for (const auto& r : State().held) live += r.pid != 0 && Alive(r.pid);
  return live;
}

// Watches the other processes that hold requirements, since one that ends cannot release its own.
// The list is rebuilt each round, which is how new holders are noticed.
HolderWatch::HolderWatch() {
  thread_ = std::thread([this] {
    const uint32_t self = GetCurrentProcessId();
    while (!stop_) {
      std::vector<uint32_t> holders;
      {
        platform::InterruptGuard guard;
        for (const auto& r : State().held) {
          if (r.pid != 0 && r.pid != self && std::find(holders.begin(), holders.end(), r.pid) == holders.end()) {
            holders.push_back(r.pid);
          }
        }
      }
      // A process's descriptor reads when it ends; one that cannot be had has ended already.
      std::vector<pollfd> fds;
      std::vector<uint32_t> ended;
      for (uint32_t pid : holders) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
          if (errno == ESRCH) ended.push_back(pid);
          continue;
        }
        fds.push_back(pollfd{fd, POLLIN, 0});
      }
      // Skipped when a holder is already known to have ended, so that its devices go back without
      // delay. With no holders the empty poll serves as the pause between rounds.
      if (ended.empty()) ::poll(fds.data(), fds.size(), kHolderWatchSliceMs);
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) ended.push_back(holders[i]);
        ::close(fds[i].fd);
      }
      for (uint32_t pid : ended) DropRowsOf(pid);
    }
  });
}

// The thread looks at the flag once per round, so the join can take up to a poll slice plus any
// rows being dropped.
HolderWatch::~HolderWatch() {
  stop_ = true;
  thread_.join();
}

struct PowerDevice::Impl {
  // Index in the shared table, or -1 when registration failed. The destructor and registered() go
  // by it.
  int slot = -1;
  platform::UniqueHandle request;
  platform::UniqueHandle answer;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::u16string name;
  GUID device_class{};
  PowerHandler handler;

  void Loop() {
    for (;;) {
      // The destructor sets the request event as well, so `stop` is tested after each wake-up to
      // tell an ending from a real call.
      if (WaitForSingleObject(request.get(), INFINITE) != WAIT_OBJECT_0 || stop) return;
      DWORD code = 0;
      int state = 0;
      {
        platform::InterruptGuard guard;
        const auto& d = State().power_devices[slot];
        code = d.code;
        state = d.state;
      }
      // Runs on this object's own thread without the guard, and may change `state` in place. The
      // result is stored before the answer event is set, because the caller reads the slot as soon
      // as it wakes.
      const bool ok = handler(code, &state);
      {
        platform::InterruptGuard guard;
        auto& d = State().power_devices[slot];
        d.state = state;
        d.ok = ok ? 1 : 0;
      }
      SetEvent(answer.get());
    }
  }
};

PowerDevice::PowerDevice(const GUID& device_class, std::u16string_view name, PowerHandler handler)
    : impl_(std::make_unique<Impl>()) {
  char text[40];
  // Upper-case hexadecimal matches the form RequirementTarget gives a class. The text is 38
  // characters and a NUL, which fits the 40 bytes.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", device_class.Data1,
                device_class.Data2, device_class.Data3, device_class.Data4[0], device_class.Data4[1],
                device_class.Data4[2], device_class.Data4[3], device_class.Data4[4], device_class.Data4[5],
                device_class.Data4[6], device_class.Data4[7]);
  const std::u16string target = platform::ToUtf16(text) + u"\\" + std::u16string(name);
  // This and the later early returns leave the slot at -1, so the object exists but is not
  // registered, and its destructor does nothing.
  if (name.empty() || target.size() >= kDeviceChars || !handler) return;
  const uint32_t self = GetCurrentProcessId();
  {
    platform::InterruptGuard guard;
    auto& s = State();
    // A live device with the same name keeps its place. The check and the claim below share one
    // guard, so two processes cannot both take the name.
    if (FindPowerDevice(s, target) >= 0) return;
    for (uint32_t i = 0; i < kPowerDevices; ++i) {
      auto& d = s.power_devices[i];
      // A slot whose process has ended counts as free and is overwritten.
      if (d.pid != 0 && Alive(d.pid)) continue;
      d = PowerDeviceSlot{};
      d.pid = self;
      CopyName(d.name, target);
      impl_->slot = static_cast<int>(i);
      break;
    }
  }
  if (impl_->slot < 0) return;
  impl_->request.reset(CreateEvent(nullptr, FALSE, FALSE, PowerDeviceEvent(u"Request", self, impl_->slot).c_str()));
  impl_->answer.reset(CreateEvent(nullptr, FALSE, FALSE, PowerDeviceEvent(u"Answer", self, impl_->slot).c_str()));
  impl_->name = std::u16string(name);
  impl_->device_class = device_class;
  impl_->handler = std::move(handler);
  if (!impl_->request || !impl_->answer) {
    platform::InterruptGuard guard;
    State().power_devices[impl_->slot] = PowerDeviceSlot{};
    impl_->slot = -1;
    return;
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->Loop(); });
  // Comes last, so whoever reacts to the advertisement finds the slot, the events and the thread
  // ready.
  AdvertiseInterface(&impl_->device_class, impl_->name.c_str(), TRUE);
}

PowerDevice::~PowerDevice() {
  if (impl_->slot < 0) return;
  AdvertiseInterface(&impl_->device_class, impl_->name.c_str(), FALSE);
  {
    platform::InterruptGuard guard;
    State().power_devices[impl_->slot] = PowerDeviceSlot{};
  }
  // Must be set before the event, or the thread could wake, see no stop and treat the signal as a
  // request.
  impl_->stop = true;
  SetEvent(impl_->request.get());
  impl_->thread.join();
}

bool PowerDevice::registered() const { return impl_->slot >= 0; }

std::vector<RequirementRecord> Requirements() {
  auto& local = Process();
  std::lock_guard lock(local.mutex);
  std::vector<RequirementRecord> records;
  // Lists this process's requirements only, with the name as the caller gave it and not the
  // normalised target.
  for (const auto& r : local.requirements) records.push_back({r.name, r.answered});
  return records;
}

void SetBattery(const Battery& battery) {
  const auto info = InfoPayload(battery);
  bool changed = false;
  {
    platform::InterruptGuard guard;
    // Compares what a broadcast would carry, not the battery itself. A change in voltage alone is
    // stored but sends nothing, and neither does 101 percent after 100, as both are reported as
    // 100.
    changed = InfoPayload(State().battery) != info;
    State().battery = battery;
  }
  if (changed) Broadcast(PBT_POWERINFOCHANGE, 0, info);
}

uint32_t ButtonPresses() {
  platform::InterruptGuard guard;
  return State().button_presses;
}

IdleTimerResets IdleTimer() {
  // One guard for both values, so the count and the tick belong to the same reset.
  platform::InterruptGuard guard;
  const auto& s = State();
  return {s.idle_resets, s.idle_reset_tick};
}

}  // namespace platform::power
