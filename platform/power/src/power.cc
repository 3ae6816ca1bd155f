#include "platform/power/power.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr size_t kNameChars = 32;

struct SharedState {
  uint32_t initialised;
  uint32_t flags;
  uint32_t unattended_holds;
  uint32_t requirements;
  char16_t name[kNameChars];
  uint32_t button_presses;
};

// This process's view of the device's power state, mapped once per device.
SharedState& State() {
  static std::mutex mutex;
  static std::string folder;
  static SharedState* state = nullptr;
  std::lock_guard lock(mutex);
  const std::string& current = platform::Device::Current().Folder().native();
  if (state == nullptr || folder != current) {
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(SharedState), u"PowerManager.State");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedState))
                         : nullptr;
    if (view == nullptr) std::abort();  // the host cannot run without its power state
    state = static_cast<SharedState*>(view);
    folder = current;
    platform::InterruptGuard guard;
    if (!state->initialised) {
      state->initialised = 1;
      state->flags = POWER_STATE_ON;
      std::memcpy(state->name, u"on", sizeof(u"on"));
    }
  }
  return *state;
}

struct Subscriber {
  HANDLE registration;
  HANDLE writer;
  DWORD flags;
};

// Notification queues of this process and the one-at-a-time transition lock.
struct Local {
  std::mutex mutex;
  std::vector<Subscriber> subscribers;
  uintptr_t next_registration = 1;
  std::recursive_mutex transition;
};
Local& Process() {
  static Local local;
  return local;
}

void Broadcast(DWORD message, DWORD flags, std::u16string_view name) {
  // Never shorter than the record itself (16 bytes with its one-character name and padding).
  std::vector<uint8_t> record(std::max<size_t>(sizeof(POWER_BROADCAST), 12 + (name.size() + 1) * 2), 0);
  const DWORD length = static_cast<DWORD>((name.size() + 1) * 2);
  std::memcpy(record.data(), &message, 4);
  std::memcpy(record.data() + 4, &flags, 4);
  std::memcpy(record.data() + 8, &length, 4);
  std::memcpy(record.data() + 12, name.data(), name.size() * 2);
  auto& local = Process();
  std::lock_guard lock(local.mutex);
  for (const auto& s : local.subscribers) {
    if (s.flags & message) {
      WriteMsgQueue(s.writer, record.data(), static_cast<DWORD>(record.size()), 0, 0);
    }
  }
}

void SetState(DWORD flags, std::u16string_view name) {
  {
    platform::InterruptGuard guard;
    auto& s = State();
    s.flags = flags;
    std::memset(s.name, 0, sizeof s.name);
    std::memcpy(s.name, name.data(), std::min(name.size(), kNameChars - 1) * 2);
  }
  Broadcast(PBT_TRANSITION, flags, name);
}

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
  std::lock_guard lock(Process().transition);
  if (Flags() & POWER_STATE_SUSPEND) return;
  if (Holds() > 0) {
    if ((Flags() & POWER_STATE_UNATTENDED) == 0) SetState(POWER_STATE_UNATTENDED, u"unattended");
    return;
  }
  SetState(POWER_STATE_SUSPEND, u"suspend");
  PresuspendHandshake();
}

}  // namespace

HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags) {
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
  return registration;
}

DWORD StopPowerNotifications(HANDLE registration) {
  auto& local = Process();
  std::lock_guard lock(local.mutex);
  for (auto it = local.subscribers.begin(); it != local.subscribers.end(); ++it) {
    if (it->registration == registration) {
      CloseMsgQueue(it->writer);
      local.subscribers.erase(it);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

DWORD GetSystemPowerState(LPWSTR buffer, DWORD length, PDWORD flags) {
  platform::InterruptGuard guard;
  const auto& s = State();
  if (flags) *flags = s.flags;
  if (buffer != nullptr && length > 0) {
    DWORD i = 0;
    for (; i + 1 < length && i < kNameChars && s.name[i] != 0; ++i) buffer[i] = s.name[i];
    buffer[i] = 0;
  }
  return ERROR_SUCCESS;
}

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
      release = s.unattended_holds == 0 && (s.flags & POWER_STATE_UNATTENDED);
    }
  }
  if (release) PowerOff();
  return TRUE;
}

HANDLE SetPowerRequirement(LPCWSTR device, int, ULONG, PVOID, ULONG) {
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::InterruptGuard guard;
  const uint32_t n = ++State().requirements;
  return reinterpret_cast<HANDLE>(uintptr_t{0x50000000} + n);
}

DWORD ReleasePowerRequirement(HANDLE requirement) {
  if (requirement == nullptr) return ERROR_INVALID_PARAMETER;
  platform::InterruptGuard guard;
  auto& s = State();
  if (s.requirements > 0) --s.requirements;
  return ERROR_SUCCESS;
}

namespace platform::power {

void UserPowerOff() { PowerOff(); }

void Wakeup() {
  std::lock_guard lock(Process().transition);
  if ((Flags() & POWER_STATE_SUSPEND) == 0) return;
  Broadcast(PBT_RESUME, 0, u"");
  SetState(POWER_STATE_UNATTENDED, u"unattended");
}

uint32_t UnattendedHolds() { return Holds(); }

uint32_t PowerRequirements() {
  platform::InterruptGuard guard;
  return State().requirements;
}

uint32_t ButtonPresses() {
  platform::InterruptGuard guard;
  return State().button_presses;
}

}  // namespace platform::power
