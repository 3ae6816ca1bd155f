/*
 * Turns platform power notifications into events for registered clients and decides when the
 * system is held in unattended mode. The notification thread stores the new flags and sets
 * `state_event_` or `resume_event_`; the policy thread wakes on these, signals the state clients
 * and works out its next timeout from the keep-awake deadline. The presuspend thread answers the
 * kernel's handshake on its own. IoControl fills the client lists with duplicated handles, and
 * `lock_` keeps these apart from the threads. Start() creates the events before the threads that
 * wait on them, and the destructor ends the threads before it closes anything.
 */
#include "bsp/wakekeeper/spm_driver.h"

#include <algorithm>
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_client.h"
#include "bsp/bsplib/power_ioctl.h"
#include "platform/kernel/debug.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"

namespace bsp::spm {
namespace {

constexpr DWORD kQueueMessages = 3;
constexpr DWORD kQueueMessageBytes = 216;
// Three times kQueueMessageBytes, so one message always fits.
constexpr DWORD kReadBufferBytes = 648;

void Line(const char* text) { platform::DebugWrite(text); }

// This process's reference to a handle of `process`.
HANDLE Duplicate(DWORD process, HANDLE handle) {
  // GetCurrentProcess() gives a pseudo-handle that needs no closing, which is why only an opened
  // process handle is closed below. A null result means that the process could not be opened or
  // the handle could not be copied.
  HANDLE source = process == GetCurrentProcessId() ? GetCurrentProcess()
                                                   : OpenProcess(PROCESS_ALL_ACCESS, FALSE, process);
  if (source == nullptr) return nullptr;
  HANDLE copy = nullptr;
  const BOOL ok = DuplicateHandle(source, handle, GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS);
  if (source != GetCurrentProcess()) CloseHandle(source);
  return ok ? copy : nullptr;
}

bool ProcessAlive(DWORD process) {
  if (process == GetCurrentProcessId()) return true;
  HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, process);
  if (h == nullptr) return false;
  DWORD code = 0;
  // A process that has ended can still be opened while others hold handles to it, so its exit code
  // decides.
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

// Time to wait before looking at the deadline again: none while it has passed, else up to 5 s.
DWORD TimeToDeadline() {
  if (IsKeepAwakeExpired()) return INFINITE;
  // Unsigned subtraction stays right when the tick counter wraps: a deadline of 0x10 at tick
  // 0xFFFFFFF0 leaves 0x20, or 32 ms. With 12000 ms left the result is 5000, with 300 left it is
  // 300. If the deadline is reached after the check above, 0 is raised to 1 and a wrapped, huge
  // value is cut to 5 s.
  const uint32_t left = GetKeepAwakeDeadline() - GetTickCount();
  return std::clamp<uint32_t>(left, 1, kPolicyLookAgainMs);
}

bool PowerDebugMode() { return (Load(Globals().DebugSwitches) & kPowerDebugMode) != 0; }

}  // namespace

SpmDriver::SpmDriver() = default;

// Also works after a Start() that failed halfway, since just the threads and handles that were
// made are waited for and closed. The lists are read without the lock because the threads have
// ended by then; no IoControl call may still be running.
SpmDriver::~SpmDriver() {
  if (stop_event_) SetEvent(stop_event_);
  for (HANDLE thread : threads_) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  for (const auto& c : presuspend_clients_) CloseClient(c);
  for (const auto& c : state_clients_) CloseHandle(c.event);
  for (HANDLE h : {resume_event_, state_event_, stop_event_}) {
    if (h) CloseHandle(h);
  }
}

bool SpmDriver::Start() {
  MappedWindow globals;
  const AddressWindow windows[] = {{&globals, 0xAC041000, 4096}, {nullptr, 0, 0}};
  // A failure here is only logged; the start goes on.
  if (!AssignSharedAddress(windows)) Line("[WAKEKEEPER]:AssignSharedAddress ERROR");
  // The resume and state events reset themselves on the policy thread's wait, so several sets
  // before it wakes count as one. The stop event is manual-reset, because one SetEvent has to
  // reach all three threads and stay visible to their later waits.
  resume_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  state_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  stop_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!resume_event_ || !state_event_ || !stop_event_) return false;
  const struct {
    LPTHREAD_START_ROUTINE main;
    int priority;
  } threads[] = {{NotificationMain, 1}, {PolicyMain, 2}, {PresuspendMain, 3}};
  for (const auto& t : threads) {
    HANDLE thread = CreateThread(nullptr, 0, t.main, this, 0, nullptr);
    // Threads already started keep running after this return; the destructor stops them.
    if (thread == nullptr) return false;
    // A lower number is a higher priority here, so flags and events are published ahead of the
    // policy and presuspend work.
    CeSetThreadPriority(thread, t.priority);
    threads_.push_back(thread);
  }
  return true;
}

// ---- IOCTLs ----------------------------------------------------------------------------------

BOOL SpmDriver::IoControl(DWORD code, BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                          DWORD* actual_out) {
  switch (code) {
    case IOCTL_SPM_REGISTER_PRESUSPEND:
      return RegisterPresuspend(in, in_length);
    case IOCTL_SPM_REGISTER_STATE_CHANGE:
      return RegisterStateChange(in, in_length);
    case IOCTL_PSL_NOTIFY: {
      if (in != nullptr && in_length >= sizeof(DEVICE_PSL_NOTIFY)) {
        DEVICE_PSL_NOTIFY notice;
        std::memcpy(&notice, in, sizeof notice);
        DropProcess(notice.dwProcessId);
      }
      // A short or missing notice is ignored and still answered with TRUE.
      return TRUE;
    }
    default: {
      BOOL result = FALSE;
      // Codes that are not this driver's own are offered to the shared power handler; only what it
      // declines becomes an invalid parameter.
      if (AnswerPowerIoctl(code, in, in_length, out, out_length, actual_out, &power_state_,
                           &result)) {
        return result;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
}

BOOL SpmDriver::RegisterPresuspend(const BYTE* in, DWORD in_length) {
  if (in == nullptr || in_length < sizeof(SpmPresuspendClient)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SpmPresuspendClient record;
  std::memcpy(&record, in, sizeof record);
  // The handle values in the record mean something only in the caller's process, so the copies are
  // made from there.
  const DWORD process = GetCallerProcessId();
  PresuspendClient client{process, nullptr, nullptr, nullptr};
  const struct {
    HANDLE source;
    HANDLE* copy;
    const char* failure;
  } handles[] = {
      {record.presuspend, &client.presuspend, "Wakekeeper duplicate hPresuspendEvent failed"},
      {record.presuspend_complete, &client.complete,
       "Wakekeeper duplicate hPresuspendCompleteEvent failed"},
      {record.resume, &client.resume, "Wakekeeper duplicate hResumeEvent failed"},
  };
  for (const auto& h : handles) {
    *h.copy = Duplicate(process, h.source);
    if (*h.copy == nullptr) {
      Line(h.failure);
      // The copies not yet made are still null and are skipped, so this closes just the ones that
      // succeeded.
      CloseClient(client);
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // Taken only after the duplication, so the list never holds a half-filled client. A process that
  // registers twice gets two entries, and both are signalled.
  std::lock_guard lock(lock_);
  presuspend_clients_.push_back(client);
  return TRUE;
}

BOOL SpmDriver::RegisterStateChange(const BYTE* in, DWORD in_length) {
  if (in == nullptr || in_length < sizeof(HANDLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE event = nullptr;
  std::memcpy(&event, in, sizeof event);
  const DWORD process = GetCallerProcessId();
  // The list owns this copy until DropProcess or the destructor closes it.
  HANDLE copy = Duplicate(process, event);
  if (copy == nullptr) {
    Line("Wakekeeper duplicate power state change event failed");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(lock_);
  state_clients_.push_back({process, copy});
  return TRUE;
}

void SpmDriver::CloseClient(const PresuspendClient& client) {
  for (HANDLE h : {client.presuspend, client.complete, client.resume}) {
    if (h) CloseHandle(h);
  }
}

void SpmDriver::DropProcess(DWORD process) {
  std::lock_guard lock(lock_);
  std::erase_if(presuspend_clients_, [&](const PresuspendClient& c) {
    if (c.process != process) return false;
    // Closing inside the predicate is sound because erase_if calls it exactly once for each
    // element.
    CloseClient(c);
    return true;
  });
  std::erase_if(state_clients_, [&](const StateClient& c) {
    if (c.process != process) return false;
    CloseHandle(c.event);
    return true;
  });
}

void SpmDriver::DropDeadClients() {
  std::lock_guard lock(lock_);
  // The ids are collected first, because DropProcess erases from the lists being walked here. An
  // id may be collected twice; the second DropProcess then finds nothing. It takes the lock again,
  // which needs the recursive mutex.
  std::vector<DWORD> dead;
  for (const auto& c : presuspend_clients_) {
    if (!ProcessAlive(c.process)) dead.push_back(c.process);
  }
  for (const auto& c : state_clients_) {
    if (!ProcessAlive(c.process)) dead.push_back(c.process);
  }
  for (DWORD process : dead) DropProcess(process);
}

// ---- threads ---------------------------------------------------------------------------------

DWORD SpmDriver::NotificationMain(LPVOID self) {
  SetKMode(TRUE);
  static_cast<SpmDriver*>(self)->NotificationThread();
  return 0;
}
DWORD SpmDriver::PolicyMain(LPVOID self) {
  SetKMode(TRUE);
  static_cast<SpmDriver*>(self)->PolicyThread();
  return 0;
}
DWORD SpmDriver::PresuspendMain(LPVOID self) {
  static_cast<SpmDriver*>(self)->PresuspendThread();
  return 0;
}

void SpmDriver::NotificationThread() {
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, kQueueMessages, kQueueMessageBytes, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  if (queue == nullptr) return;
  // Requested before the current state is read, so a change in between waits in the queue instead
  // of being lost.
  HANDLE notifications = RequestPowerNotifications(queue, PBT_TRANSITION | PBT_RESUME);
  if (notifications == nullptr) {
    CloseMsgQueue(queue);
    return;
  }
  WCHAR name[200];
  DWORD flags = 0;
  GetSystemPowerState(name, 200, &flags);
  Store(Globals().PowerStateFlags, flags);
  // Gives the policy thread a first round with the initial flags, without waiting for a
  // transition.
  SetEvent(state_event_);
  const HANDLE waits[] = {stop_event_, queue};
  for (;;) {
    // With both signalled the lower index wins, so a stop comes before queued messages; a failed
    // wait ends the loop too.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    uint8_t buffer[kReadBufferBytes] = {};
    DWORD read = 0, message_flags = 0;
    // The state name starts at byte 12, after three 32-bit fields; anything under 16 bytes is
    // skipped.
    if (!ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &message_flags) || read < 16) {
      continue;
    }
    DWORD message = 0, state = 0;
    std::memcpy(&message, buffer, 4);
    std::memcpy(&state, buffer + 4, 4);
    if (message == PBT_TRANSITION) {
      std::string text;
      // Walks the name as two-byte characters up to a zero pair or the end of the data. The bytes
      // 'o', 0 give "o"; a character outside ASCII gives "?".
      for (DWORD i = 12; i + 1 < read && (buffer[i] || buffer[i + 1]); i += 2) {
        text += static_cast<char>(buffer[i] < 0x80 && buffer[i + 1] == 0 ? buffer[i] : '?');
      }
      platform::DebugPrintf("Wakekeeper: system power state '%s' (0x%x)", text.c_str(), state);
      // Stored before the event is set, so the woken policy thread does not act on the old state.
      Store(Globals().PowerStateFlags, state);
      SetEvent(state_event_);
    } else if (message == PBT_RESUME) {
      Line("Wakekeeper: system resume notification");
      if (PowerDebugMode()) {
        DriverGlobals& g = Globals();
        Store(g.ResumeAux, 0u);
        // Must come before `resume_event_` is set: OnResume reads ResumeAction, and with 1 it does
        // not switch the system on.
        Store(g.ResumeAction, 1u);
        RequestKeepAwake(kRequesterPowerManager, kMaxKeepAwakeMs);
      }
      // Set before the lock is needed, since a presuspend round can hold that lock for seconds and
      // the policy thread should not wait for it.
      SetEvent(resume_event_);
      DropDeadClients();
      std::lock_guard lock(lock_);
      for (const auto& c : presuspend_clients_) SetEvent(c.resume);
    }
  }
  StopPowerNotifications(notifications);
  CloseMsgQueue(queue);
}

void SpmDriver::Unlock(Policy& policy, const char* line) {
  Line(line);
  PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
  policy.held = false;
}

void SpmDriver::OnResume(Policy& policy) {
  Line("Wakekeeper got wakeup event");
  if (Load(Globals().ResumeAction) == 2) {
    Line("Wakekeeper set system ON");
    SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
  }
  // Asked for before the timeout is worked out, so TimeToDeadline() sees this deadline ahead and
  // the policy thread looks again instead of sleeping without limit.
  RequestKeepAwake(kRequesterPowerManager, kWakeupKeepAwakeMs);
  policy.timeout = TimeToDeadline();
}

void SpmDriver::OnStateChange(Policy& policy) {
  Line("Wakekeeper Power State Manager got state change event");
  DropDeadClients();
  {
    std::lock_guard lock(lock_);
    for (const auto& c : state_clients_) SetEvent(c.event);
  }
  const uint32_t flags = GetPowerStateFlags();
  // Going into suspend only forgets the hold and sends no PowerPolicyNotify; the first change to a
  // state without this flag then takes it again.
  if (flags & kPowerStateSuspend) {
    policy.held = false;
    policy.timeout = INFINITE;
    return;
  }
  if (!policy.held) {
    Line("Wakekeeper lock unattended mode");
    PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE);
    policy.held = true;
  }
  policy.timeout = TimeToDeadline();
  // The hold is given up only in the unattended state. If the deadline has passed in another
  // state, the hold stays and the thread sleeps until the next event.
  if (policy.timeout == INFINITE && policy.held && (flags & kPowerStateUnattended)) {
    Unlock(policy, "Wakekeeper unlock unattended mode 2");
  }
}

void SpmDriver::OnTimeout(Policy& policy) {
  Line("Power State Manager waits event timed-out");
  policy.timeout = TimeToDeadline();
  const uint32_t flags = GetPowerStateFlags();
  // In debug mode with the system on, the hold is released whatever the deadline says, and the
  // timed looks end until an event sets a new timeout. As `held` is then false, the release below
  // does not run a second time.
  if (PowerDebugMode() && (flags & kPowerStateOn)) {
    PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
    policy.held = false;
    policy.timeout = INFINITE;
  }
  if (policy.timeout == INFINITE && policy.held && (flags & kPowerStateUnattended)) {
    Unlock(policy, "Wakekeeper unlock unattended mode");
  }
}

void SpmDriver::PolicyThread() {
  // Only this thread touches the policy, so it needs no lock. Its timeout starts as INFINITE, so
  // the first wake comes from an event.
  Policy policy;
  // Wait results in the order of `waits`; the handler of each.
  const HANDLE waits[] = {stop_event_, resume_event_, state_event_};
  using Handler = void (SpmDriver::*)(Policy&);
  // The order must match `waits` after the stop event: a result of 1 picks entry 0, OnResume, and
  // 2 picks entry 1, OnStateChange.
  static constexpr Handler kHandlers[] = {&SpmDriver::OnResume, &SpmDriver::OnStateChange};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, policy.timeout);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_OBJECT_0 + 2) {
      (this->*kHandlers[woke - WAIT_OBJECT_0 - 1])(policy);
    } else if (woke == WAIT_TIMEOUT) {
      OnTimeout(policy);
    } else {
      Line("Wakekeeper ERROR : Unknown object in Power State Manager");
      break;
    }
  }
}

void SpmDriver::PresuspendThread() {
  HANDLE presuspend = CreateEvent(nullptr, FALSE, FALSE, kPresuspendEvent);
  HANDLE wait_event = CreateEvent(nullptr, FALSE, FALSE, kPresuspendWaitEvent);
  const HANDLE waits[] = {stop_event_, presuspend};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    Line("+ZYL_PM_PRESUSPEND");
    DropDeadClients();
    {
      std::lock_guard lock(lock_);
      // All clients are signalled before the first wait, so they get ready side by side.
      for (const auto& c : presuspend_clients_) SetEvent(c.presuspend);
      for (const auto& c : presuspend_clients_) {
        const HANDLE client_waits[] = {stop_event_, c.complete};
        // The result matters only for a stop; a client that times out is passed over. The waits
        // run one after another, so three silent clients cost up to 15 s.
        if (WaitForMultipleObjects(2, client_waits, FALSE, kPresuspendClientWaitMs) ==
            WAIT_OBJECT_0) {
          break;
        }
      }
    }
    Line("-ZYL_PM_PRESUSPEND");
    // Reached after a stop in mid-round as well, so the kernel's wait is answered in every case.
    SetEvent(wait_event);
  }
  // A suspend the other threads started while stopping must not wait for a round that no
  // thread runs any more.
  SetEvent(wait_event);
  CloseHandle(presuspend);
  CloseHandle(wait_event);
}

}  // namespace bsp::spm
