/*
 * Switches the phone radio on and off through functions loaded at run time, and runs a test hook
 * driven by registry values. PhoneRadio sends a request and then polls the device state, since the
 * state and not the return value of the request decides success. CStkTestHook watches two values
 * under one key: new data is passed to the inject function, and a nonzero reset value calls the
 * restart function. The registry callback carries no object, so it finds the hook through one
 * global pointer.
 */
#include "radio/services/stk/radio.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace stk {
namespace {

using platform::ossvcs::WirelessDevice;

constexpr uint32_t kSetRounds = 120;
constexpr uint32_t kRequestAgainFrom = 4;
constexpr uint32_t kFirstCheckMs = 100;
constexpr uint32_t kResetSettleMs = 100;
constexpr char16_t kLibrary[] = u"OssVcs.dll";
constexpr char16_t kHookKey[] = u"ControlPanel\\ZYLSTK";
// The registry looks values up by name, so whoever writes these has to use exactly this spelling.
constexpr char16_t kDataValue[] = u"Test_OnSimToolkitNotificatoin_Data";
constexpr char16_t kCodeValue[] = u"Test_OnSimToolkitNotificatoin_Code";
constexpr char16_t kResetValue[] = u"Test_ResetPhone";
constexpr uint32_t kMinInjected = 8;

// The hook the registry callback reaches (the callback carries no object).
std::atomic<CStkTestHook*> g_hook{nullptr};

template <typename Fn>
Fn Export(HMODULE module, LPCSTR name) {
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

std::optional<DWORD> ReadDword(HKEY key, const char16_t* name) {
  DWORD value = 0, size = sizeof value, type = 0;
  // A value of another type or size is treated as missing, so a string is not read as a number.
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

void WriteDword(HKEY key, const char16_t* name, DWORD value) {
  RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool DeviceAllowsTestHook() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\OEM\\STK", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::optional<DWORD> allowed = ReadDword(key, u"AllowTestHook");
  RegCloseKey(key);
  // A missing value compares unequal to 1, so the hook stays off unless the machine-wide key
  // allows it explicitly.
  return allowed == 1u;
}

}  // namespace

PhoneRadio::PhoneRadio(uint32_t pause_ms, uint32_t poll_ms) : pause_ms_(pause_ms), poll_ms_(poll_ms) {
  library_ = LoadLibrary(kLibrary);
  if (!library_) return;
  // A missing export gives a null pointer, which RequestPhoneRadio and QueryState test before use.
  get_ = Export<platform::ossvcs::GetWirelessDevicesFn>(library_, "GetWirelessDevices");
  change_ = Export<platform::ossvcs::ChangeRadioStateFn>(library_, "ChangeRadioState");
  free_ = Export<platform::ossvcs::FreeDeviceListFn>(library_, "FreeDeviceList");
}

PhoneRadio::~PhoneRadio() {
  if (library_) FreeLibrary(library_);
}

BOOL PhoneRadio::RequestPhoneRadio(bool on) {
  if (!get_ || !change_ || !free_) return FALSE;
  WirelessDevice* list = nullptr;
  if (get_(&list, 0) == 1 || !list) return FALSE;
  WirelessDevice* phone = list;
  while (phone && phone->type != platform::ossvcs::kDeviceTypePhone) phone = phone->next;
  // Without a phone entry, r becomes 1 and the call fails. The change has to come before free_,
  // because phone points into the list.
  DWORD r = phone ? change_(phone, on ? 1 : 0, platform::ossvcs::kSaveAfterChange) : 1;
  free_(list);
  return phone && r == 0 ? TRUE : FALSE;
}

std::optional<uint32_t> PhoneRadio::QueryState() {
  if (!get_ || !free_) return std::nullopt;
  WirelessDevice* list = nullptr;
  if (get_(&list, 0) == 1 || !list) return std::nullopt;
  std::optional<uint32_t> state;
  for (WirelessDevice* d = list; d; d = d->next) {
    if (d->type == platform::ossvcs::kDeviceTypePhone) {
      // Copied out, since the entry is gone once the list is freed.
      state = d->state;
      break;
    }
  }
  free_(list);
  return state;
}

// Blocks until the state is reached or the rounds run out. With poll_ms_ at 500 the sleeps add up
// to at most 100 + 120 * 500 + 500 = 60600 ms, plus the time the calls take.
BOOL PhoneRadio::SetPhoneRadio(bool on) {
  const uint32_t wanted = on ? 1 : 0;
  RequestPhoneRadio(on);
  platform::SleepMs(kFirstCheckMs);
  // An unknown state is an empty optional and equals neither 0 nor 1, so polling goes on.
  if (QueryState() == wanted) return TRUE;
  for (uint32_t round = 1; round <= kSetRounds; ++round) {
    platform::SleepMs(poll_ms_);
    if (QueryState() == wanted) break;
    // The first three rounds only wait, which gives a slow change time to finish before the
    // request is repeated.
    if (round >= kRequestAgainFrom) RequestPhoneRadio(on);
  }
  // Checked once more after a further pause, so a state that falls back in the meantime returns
  // FALSE.
  platform::SleepMs(poll_ms_);
  return QueryState() == wanted ? TRUE : FALSE;
}

void PhoneRadio::RestartRadio() {
  // The result is ignored: the radio is asked to come on again even if switching it off did not
  // succeed.
  SetPhoneRadio(false);
  platform::SleepMs(pause_ms_);
  SetPhoneRadio(true);
}

CStkTestHook::CStkTestHook(Inject inject, Restart restart) : inject_(std::move(inject)), restart_(std::move(restart)) {}

CStkTestHook::~CStkTestHook() {
  if (close_) {
    if (data_watch_) close_(data_watch_);
    if (reset_watch_) close_(reset_watch_);
  }
  CStkTestHook* self = this;
  // Clears the global only if it still points to this object, so a hook started later stays
  // registered.
  g_hook.compare_exchange_strong(self, nullptr);
  if (key_) RegCloseKey(key_);
  if (library_) FreeLibrary(library_);
}

// Returns 0 only when the library or its two functions are missing. A hook that is disabled or
// cannot open its key still returns 1.
uint32_t CStkTestHook::StartHook() {
  library_ = LoadLibrary(kLibrary);
  if (!library_) return 0;
  subscribe_ = reinterpret_cast<platform::ossvcs::RegistryNotifyCallbackFn>(
      GetProcAddress(library_, MAKEINTRESOURCEA(platform::ossvcs::kRegistryNotifyCallbackOrdinal)));
  close_ = reinterpret_cast<platform::ossvcs::RegistryCloseNotificationFn>(
      GetProcAddress(library_, MAKEINTRESOURCEA(platform::ossvcs::kRegistryCloseNotificationOrdinal)));
  if (!subscribe_ || !close_) return 0;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kHookKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, &disposition) !=
      ERROR_SUCCESS) {
    key_ = nullptr;
    return 1;
  }
  std::optional<DWORD> enabled = ReadDword(key_, u"EnableTest");
  // Two switches have to agree: EnableTest under the user's key and the permission under the
  // machine key.
  if (!enabled || *enabled == 0 || !DeviceAllowsTestHook()) return 1;
  // Set before subscribing, so that the first callback already finds the hook.
  g_hook = this;
  // Removes data left from an earlier run before the watch begins.
  RegDeleteValue(key_, kDataValue);
  RegFlushKey(key_);
  // The user data, 0 here and 1 for the reset watch, tells OnRegistryChange which value changed.
  if (subscribe_(key_, nullptr, kDataValue, &CStkTestHook::Callback, 0, nullptr, &data_watch_) != S_OK) {
    data_watch_ = nullptr;
  }
  std::optional<DWORD> reset = ReadDword(key_, kResetValue);
  // The reset watch is set up only if the value already exists as a dword.
  if (!reset) return 1;
  if (*reset != 0) {
    WriteDword(key_, kResetValue, 0);
    RegFlushKey(key_);
  }
  if (subscribe_(key_, nullptr, kResetValue, &CStkTestHook::Callback, 1, nullptr, &reset_watch_) != S_OK) {
    reset_watch_ = nullptr;
  }
  return 1;
}

void CStkTestHook::Callback(HREGNOTIFY, DWORD user_data, const PBYTE data, const UINT size) {
  if (CStkTestHook* hook = g_hook.load()) hook->OnRegistryChange(user_data, data, size);
}

void CStkTestHook::OnRegistryChange(DWORD user_data, const BYTE* data, uint32_t size) {
  if (!key_ || !data) return;
  if (user_data == 0 && size >= kMinInjected) {
    // The code is read when the data arrives, so a tester has to write the code value before the
    // data value.
    DWORD code = ReadDword(key_, kCodeValue).value_or(kDefaultCode);
    std::vector<BYTE> copy(data, data + size);
    if (inject_) inject_(code, copy.data(), size);
    // Both values are removed after use, so a later injection without a code gets kDefaultCode
    // instead of the old one.
    RegDeleteValue(key_, kCodeValue);
    RegDeleteValue(key_, kDataValue);
    RegFlushKey(key_);
  } else if (user_data == 1 && size >= 4) {
    DWORD value = 0;
    std::memcpy(&value, data, 4);
    // Writing 0 below changes the watched value again; this check ends that second callback.
    if (value == 0) return;
    platform::SleepMs(kResetSettleMs);
    // Reset before the restart, so the request is already marked as handled while the radio goes
    // down and up.
    WriteDword(key_, kResetValue, 0);
    RegFlushKey(key_);
    if (restart_) restart_();
  }
}

}  // namespace stk
