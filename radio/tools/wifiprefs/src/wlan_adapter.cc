/*
 * Wraps the vendor's WLAN library, the board's power controls and the adapter's registry key. Open
 * loads the library, creates its interface and reads the adapter name; that name then selects the
 * registry key, the IP adapter and the wireless device. Queries go through Call and keep their
 * answers in members, which change only when a query succeeds. Power control and event signalling
 * work without Open.
 */
#include "radio/tools/wifiprefs/wlan_adapter.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/net/iphlpapi.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/registry/registry.h"

namespace wifiprefs {
namespace {

constexpr DWORD kWlanDeviceType = 1;

// Stops at the terminator or at the limit, so a full array without a terminator is not overrun.
// The unsigned cast keeps byte 0xE9 as 0x00E9; sign extension would make it 0xFFE9.
std::u16string Widen(const char* text, size_t limit) {
  std::u16string wide;
  for (size_t i = 0; i < limit && text[i] != '\0'; ++i) wide.push_back(static_cast<unsigned char>(text[i]));
  return wide;
}

// Creates or opens the named event and sets it when `only_if_listened` is false or the event
// already existed; true when it was set.
bool SignalEvent(const char16_t* name, bool only_if_listened) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name);
  if (event == nullptr) return false;
  // CreateEvent succeeds for an existing name too, and only the last error tells the two cases
  // apart, so it must be read before another system call replaces it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  const bool set = (existed || !only_if_listened) && SetEvent(event);
  CloseHandle(event);
  return set;
}

}  // namespace

int CWlanAdapter::Open() {
  // Releases an earlier interface and library first, so Open can be called again.
  Close();
  library_ = LoadLibrary(wlan_sim::kTiwlnLibrary);
  if (library_ == nullptr) return 0;
  create_ = reinterpret_cast<wlan_sim::TiwlnCreateFn>(GetProcAddress(library_, "IDTIWLNAPICreate"));
  destroy_ = reinterpret_cast<wlan_sim::TiwlnDestroyFn>(GetProcAddress(library_, "IDTIWLNAPIDestroy"));
  if (create_ != nullptr && destroy_ != nullptr &&
      create_(&wlan_sim::kTiwlnInterfaceId, &api_, nullptr, wlan_sim::kTiwlnDeviceName) != 0) {
    // A failed create may have left something in the pointer. Clearing it lets the next test cover
    // both this case and a missing export, and keeps Close from destroying an interface that was
    // never made.
    api_ = nullptr;
  }
  if (api_ == nullptr) {
    Close();
    return 0;
  }
  ReadAdapterName();
  return 1;
}

void CWlanAdapter::Close() {
  // The interface goes before the library is freed, because the destroy function's code lives in
  // that library.
  if (destroy_ != nullptr && api_ != nullptr) destroy_(api_);
  api_ = nullptr;
  create_ = nullptr;
  destroy_ = nullptr;
  if (library_ != nullptr) FreeLibrary(library_);
  library_ = nullptr;
}

void CWlanAdapter::ReadAdapterName() {
  name_ = kDefaultAdapterName;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAdapterNameKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char16_t text[33] = {};
    // The size is in bytes: 64 bytes fill 32 of the 33 characters, so the last stays zero and the
    // text is terminated even if the stored data is not. A longer value fails the query and the
    // default name stays.
    DWORD type = 0, size = 64;
    if (RegQueryValueEx(key, u"AdapterName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ && text[0] != u'\0') {
      name_.assign(text, std::char_traits<char16_t>::length(text));
    }
    RegCloseKey(key);
  }
  name_bytes_.clear();
  for (char16_t c : name_) {
    // The narrow copy, used to match IP adapter names, holds at most 32 bytes, with a question
    // mark for each non-ASCII character.
    if (name_bytes_.size() == 32) break;
    name_bytes_.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
}

bool CWlanAdapter::Call(std::size_t method, void* data, DWORD size, DWORD flag) {
  if (api_ == nullptr || api_->methods == nullptr) return false;
  DWORD session = 0;
  // Each call gets a session of its own, which is closed even when the method fails, so no session
  // outlives the call.
  if (api_->methods[wlan_sim::kMethodOpenSession](api_, 0, &session, sizeof session, 0) != 0) return false;
  const bool done = api_->methods[method](api_, session, data, size, flag) == 0;
  api_->methods[wlan_sim::kMethodCloseSession](api_, session, nullptr, 0, 0);
  return done;
}

int CWlanAdapter::QueryRadioState() {
  uint32_t state = 0;
  if (!Call(wlan_sim::kMethodRadioState, &state, sizeof state, 0)) return 0;
  radio_state_ = state != 0 ? 1 : 0;
  return 1;
}

int CWlanAdapter::QueryBssInfo() {
  // Filled locally, so a failed query leaves the previous block in place.
  BssBlock block{};
  if (!Call(wlan_sim::kMethodBssInfo, block.data(), static_cast<DWORD>(block.size()), 0)) return 0;
  bss_ = block;
  return 1;
}

int CWlanAdapter::QueryTxRate() {
  uint32_t rate = 0;
  if (!Call(wlan_sim::kMethodTxRate, &rate, sizeof rate, 0)) return 0;
  tx_rate_ = rate;
  return 1;
}

int CWlanAdapter::SetPowerMode(DWORD mode) {
  uint32_t value = mode;
  return Call(wlan_sim::kMethodSetPowerMode, &value, sizeof value, 1) ? 1 : 0;
}

int CWlanAdapter::NotifySettingChange() { return SignalEvent(kSettingChangeEvent, true) ? 1 : 0; }

int CWlanAdapter::NotifyLeapListChange() { return SignalEvent(kLeapListChangeEvent, false) ? 1 : 0; }

long CWlanAdapter::GetAdapterAddresses(std::u16string* ip, std::u16string* mask, std::u16string* gateway) const {
  ULONG size = 0;
  const DWORD first = GetAdaptersInfo(nullptr, &size);
  // The first call only asks for the size. Any other answer ends here with the output strings
  // untouched.
  if (first != ERROR_BUFFER_OVERFLOW) return static_cast<long>(first);
  // One element more than the division gives, so a size that is not a whole multiple is rounded up
  // and still fits.
  std::vector<IP_ADAPTER_INFO> list(size / sizeof(IP_ADAPTER_INFO) + 1);
  size = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
  const DWORD second = GetAdaptersInfo(list.data(), &size);
  if (second != NO_ERROR) return static_cast<long>(second);
  for (const IP_ADAPTER_INFO* a = list.data(); a != nullptr; a = a->Next) {
    // The adapter's name only has to contain ours. If none does, the function still returns 0 and
    // leaves the strings as they were.
    if (std::strstr(a->AdapterName, name_bytes_.c_str()) == nullptr) continue;
    if (ip != nullptr) *ip = Widen(a->IpAddressList.IpAddress, 16);
    if (mask != nullptr) *mask = Widen(a->IpAddressList.IpMask, 16);
    if (gateway != nullptr) *gateway = Widen(a->GatewayList.IpAddress, 16);
    break;
  }
  return 0;
}

int CWlanAdapter::RenewAddress() const {
  ULONG size = 0;
  if (GetInterfaceInfo(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER || size < sizeof(IP_INTERFACE_INFO)) return 0;
  std::vector<uint8_t> buffer(size);
  auto* info = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
  if (GetInterfaceInfo(info, &size) != NO_ERROR) return 0;
  const size_t slots = (buffer.size() - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
  // The reported count is limited to the entries that fit in the buffer, and a negative one counts
  // as none.
  const size_t count = info->NumAdapters < 0 ? 0 : std::min<size_t>(static_cast<size_t>(info->NumAdapters), slots);
  IP_ADAPTER_INDEX_MAP* maps = info->Adapter;
  int renewed = 0;
  for (size_t i = 0; i < count; ++i) {
    // Ends the name within its array before the comparison reads it as a string.
    maps[i].Name[kMaxInterfaceNameLength - 1] = u'\0';
    if (name_ == maps[i].Name && IpRenewAddress(&maps[i]) == NO_ERROR) renewed = 1;
  }
  return renewed;
}

bool CWlanAdapter::IsRadioPowered(bool* powered) {
  uint32_t state = 0;
  DWORD returned = 0;
  if (!KernelIoControl(kGetWlanPower, nullptr, 0, &state, sizeof state, &returned)) return false;
  *powered = state != 0;
  return true;
}

bool CWlanAdapter::SetRadioPowered(DWORD state) {
  uint32_t requested = state;
  if (!KernelIoControl(kSetWlanPower, &requested, sizeof requested, nullptr, 0, nullptr)) return false;
  // Sent only after the control succeeded. Its result is ignored, since nobody may be listening;
  // the power state read back below decides the return value.
  SignalEvent(kStatusChangeEvent, true);
  bool powered = false;
  return IsRadioPowered(&powered) && powered == (state != 0);
}

int CWlanAdapter::SwitchRadioOn() const {
  bool powered = false;
  // A radio known to be unpowered is switched through the board. One that is powered, or whose
  // state can't be read, goes on to the shell's device list.
  if (IsRadioPowered(&powered) && !powered) return SetRadioPowered(1) ? 1 : 0;
  HMODULE ossvcs = LoadLibrary(u"ossvcs.dll");
  if (ossvcs == nullptr) return 0;
  auto get = reinterpret_cast<platform::ossvcs::GetWirelessDevicesFn>(GetProcAddress(ossvcs, "GetWirelessDevices"));
  auto change = reinterpret_cast<platform::ossvcs::ChangeRadioStateFn>(GetProcAddress(ossvcs, "ChangeRadioState"));
  auto release = reinterpret_cast<platform::ossvcs::FreeDeviceListFn>(GetProcAddress(ossvcs, "FreeDeviceList"));
  int result = 0;
  platform::ossvcs::WirelessDevice* list = nullptr;
  if (get != nullptr && change != nullptr && release != nullptr && get(&list, 0) == 0 && list != nullptr) {
    // From here success is the default: a WLAN device that is absent or already on needs no
    // change.
    result = 1;
    const std::u16string wanted = kWirelessDevicePrefix + name_;
    for (platform::ossvcs::WirelessDevice* d = list; d != nullptr; d = d->next) {
      if (d->type != kWlanDeviceType || d->id == nullptr || wanted != d->id || d->state == 1) continue;
      result = change(d, 1, platform::ossvcs::kSaveAfterChange) == 0 ? 1 : 0;
      break;
    }
    // The list goes back through the library's own function, so this must come before FreeLibrary.
    release(list);
  }
  FreeLibrary(ossvcs);
  return result;
}

bool CWlanAdapter::ReadSetting(const char16_t* value, DWORD* data) const {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, stored = 0, size = sizeof stored;
  // A value of another type or size counts as unreadable, and the caller's variable is then left
  // alone.
  const bool read = RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD && size == sizeof stored;
  RegCloseKey(key);
  if (read) *data = stored;
  return read;
}

bool CWlanAdapter::WriteSetting(const char16_t* value, DWORD data) const {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Creates the key if it is missing, so a setting can be stored where ReadSetting found nothing.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                     &disposition) != ERROR_SUCCESS) {
    return false;
  }
  const bool written =
      RegSetValueEx(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace wifiprefs
