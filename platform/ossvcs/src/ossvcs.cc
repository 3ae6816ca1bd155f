// \Windows\ossvcs.dll: the exports that callers take by ordinal (platform/ossvcs/ossvcs.h). The
// registry watches are the host's own; the module takes them from the process that loads it.
#include "platform/ossvcs/ossvcs.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

using platform::ossvcs::WirelessDevice;

// Keeps the phone radio's state, the shared state words and the drivers' entry check, with the
// registry as the store that processes share. ChangeRadioState only notes the wanted state and
// sees that a thread is running; after a delay that thread tells the RIL driver and writes the
// state that GetWirelessDevices and OsSvcsGetRadioState read. The entry check answers from a
// cached flag that a registry watch refreshes. The table at the end ties the ordinals to the
// exported functions by name.
constexpr DWORD kIoctlSetEquipmentState = 0x03000154;
constexpr DWORD kDefaultRadioDelayMs = 1000;
constexpr char16_t kKey[] = u"Software\\OEM\\OSSVCS";
constexpr char16_t kRadioStateValue[] = u"PhoneRadioState";

// The phone radio of the wireless-device list. A request starts one change thread; a request
// while one runs only changes what it will apply. The thread is joined at unload.
class PhoneRadio {
 public:
  ~PhoneRadio() {
    std::thread done;
    {
      std::lock_guard lock(mutex_);
      // Moved out under the lock but joined after it is released: Apply takes mutex_ as its last
      // step, and a join that held it would never end.
      done = std::move(thread_);
    }
    if (done.joinable()) done.join();
  }

  static DWORD State() { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, kRadioStateValue, 1) ? 1 : 0; }
  DWORD Desired() const { return desired_.load(); }

  void Request(bool on) {
    desired_ = on ? 1 : 0;
    std::lock_guard lock(mutex_);
    if (running_) return;
    // The last thread has done its work but stays joinable, and assigning over a joinable
    // std::thread terminates the process. With running_ false, Apply has no more need of mutex_,
    // so joining under the lock cannot deadlock.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this] { Apply(); });
  }

 private:
  void Apply() {
    platform::SleepMs(Delay());
    // Read after the wait, so a later request can replace an earlier one: off at 0 ms and on at
    // 400 ms, with the default delay, give one run that applies on.
    DWORD want = desired_.load();
    HANDLE ril = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (ril != INVALID_HANDLE_VALUE) {
      // Full function, or the minimum (flight mode).
      DWORD equipment = want ? 2 : 1, answer = 0, actual = 0;
      DeviceIoControl(ril, kIoctlSetEquipmentState, &equipment, sizeof equipment, &answer, sizeof answer, &actual,
                      nullptr);
      DeviceCloseHandle(ril);
    }
    // Written even when the driver could not be opened, so the state follows the request without
    // one.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, kRadioStateValue, want);
    std::lock_guard lock(mutex_);
    running_ = false;
  }

  static DWORD Delay() {
    return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"PhoneRadioDelay", kDefaultRadioDelayMs);
  }

  std::atomic<DWORD> desired_{1};
  std::mutex mutex_;
  bool running_ = false;
  std::thread thread_;
};

PhoneRadio g_phone;

// The entry check's refusal switch (HKLM "Software\OEM\OSSVCS" "RefuseEntry" = 1), read once and
// then followed through a registry watch, so that the check costs no registry read per call.
class EntrySwitch {
 public:
  ~EntrySwitch() {
    if (watch_) RegistryCloseNotification(watch_);
  }
  bool Refused() {
    // Concurrent first callers wait here until the flag has been read, so none of them answers
    // from the initial false.
    std::call_once(started_, [this] {
      refused_ = Read();
      RegistryNotifyCallback(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"RefuseEntry", &EntrySwitch::Changed,
                             0, nullptr, &watch_);
    });
    return refused_.load();
  }

 private:
  static bool Read() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, size = sizeof value, type = 0;
    LONG r = RegQueryValueEx(key, u"RefuseEntry", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_DWORD && value == 1;
  }
  static void Changed(HREGNOTIFY, DWORD, const PBYTE, const UINT);

  std::once_flag started_;
  std::atomic<bool> refused_{false};
  HREGNOTIFY watch_ = nullptr;
};

EntrySwitch g_entry;

// Defined after g_entry because a static callback has no object of its own and must name it. It
// reads the value again instead of decoding the data it is handed.
void EntrySwitch::Changed(HREGNOTIFY, DWORD, const PBYTE, const UINT) { g_entry.refused_ = Read(); }

}  // namespace

extern "C" {

// While a switch-off is pending, the record shows state 1 and desired state 0. The texts are
// literals, so FreeDeviceList has only the record itself to delete.
__attribute__((visibility("default"))) DWORD GetWirelessDevices(WirelessDevice** list, DWORD) {
  if (!list) return 1;
  *list = new WirelessDevice{nullptr, u"Phone", u"Phone", platform::ossvcs::kDeviceTypePhone, PhoneRadio::State(),
                             g_phone.Desired()};
  return 0;
}

__attribute__((visibility("default"))) DWORD ChangeRadioState(WirelessDevice* device, DWORD on, DWORD) {
  if (!device || device->type != platform::ossvcs::kDeviceTypePhone) return 1;
  g_phone.Request(on != 0);
  return 0;
}

__attribute__((visibility("default"))) void FreeDeviceList(WirelessDevice* list) {
  while (list) {
    WirelessDevice* next = list->next;
    delete list;
    list = next;
  }
}

__attribute__((visibility("default"))) BOOL OsSvcsSetState(DWORD state_id, DWORD, DWORD value, DWORD mask) {
  if (mask == 0) return FALSE;
  // One writer at a time across the device: two processes may change bits of one word at once.
  HANDLE lock = CreateMutex(nullptr, FALSE, u"OSSVCS.State");
  if (lock == nullptr) return FALSE;
  // Only a failed wait gives up. A mutex abandoned by a thread that ended is owned after the wait
  // all the same, so the update goes on and releases it as usual.
  if (WaitForSingleObject(lock, INFINITE) == WAIT_FAILED) {
    CloseHandle(lock);
    return FALSE;
  }
  const std::u16string name = platform::ossvcs::StateValueName(state_id);
  // Bits outside the mask survive: an old word of 0x0001 with value and mask 0x1000 becomes
  // 0x1001, and value 0 with the same mask then brings back 0x0001. A word not yet stored counts
  // as 0.
  const DWORD old = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::ossvcs::kStateKey, name, 0);
  const LONG written =
      platform::reg::WriteDword(HKEY_LOCAL_MACHINE, platform::ossvcs::kStateKey, name, (old & ~mask) | (value & mask));
  ReleaseMutex(lock);
  CloseHandle(lock);
  return written == ERROR_SUCCESS;
}

__attribute__((visibility("default"))) BOOL OsSvcsGetRadioState(DWORD* state) {
  if (state == nullptr) return FALSE;
  *state = PhoneRadio::State();
  return TRUE;
}

__attribute__((visibility("default"))) int OsSvcsApiEntryCheck(LPCSTR driver_tag, LPCSTR entry_name, DWORD) {
  if (driver_tag == nullptr || entry_name == nullptr || driver_tag[0] == 0 || entry_name[0] == 0) return -1;
  return g_entry.Refused() ? -1 : 0;
}

__attribute__((visibility("default"))) HRESULT OsSvcsRegistryNotifyCallback(
    HKEY key, LPCWSTR subkey, LPCWSTR value_name, REGISTRYNOTIFYCALLBACK callback, DWORD user_data,
    const NOTIFICATIONCONDITION* condition, HREGNOTIFY* notify) {
  return RegistryNotifyCallback(key, subkey, value_name, callback, user_data, condition, notify);
}

__attribute__((visibility("default"))) HRESULT OsSvcsRegistryCloseNotification(HREGNOTIFY notify) {
  return RegistryCloseNotification(notify);
}

}  // extern "C"

PHONE_EXPORT_ORDINALS({platform::ossvcs::kSetStateOrdinal, "OsSvcsSetState"},
                      {platform::ossvcs::kApiEntryCheckOrdinal, "OsSvcsApiEntryCheck"},
                      {platform::ossvcs::kRadioStateOrdinal, "OsSvcsGetRadioState"},
                      {platform::ossvcs::kRegistryCloseNotificationOrdinal, "OsSvcsRegistryCloseNotification"},
                      {platform::ossvcs::kRegistryNotifyCallbackOrdinal, "OsSvcsRegistryNotifyCallback"})
