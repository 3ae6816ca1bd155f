// The settings program's one way to the WLAN hardware: the vendor management library
// (TiwlnapiCE.dll, loaded by name), the adapter's settings key shared with the WLAN driver, the
// named events the driver listens on, the board's WLAN power controls and the IP helper.
//
// Every query opens a vendor session, calls its method and closes the session; a failure
// anywhere reports 0 (false) and leaves the last good result in place.
//
// Threading: the user-interface thread only; no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hardware/wlan/adapter/tiwlnapi.h"
#include "platform/kernel/types.h"

namespace wifiprefs {

inline constexpr char16_t kAdapterNameKey[] = u"Software\\Drivers\\WLAN";
inline constexpr char16_t kDefaultAdapterName[] = u"TNETWLN1";
inline constexpr char16_t kSettingChangeEvent[] = u"_WL_SETTING_CHANGE";
inline constexpr char16_t kLeapListChangeEvent[] = u"_LEAP_LIST_CHANGE";
inline constexpr char16_t kStatusChangeEvent[] = u"WALNStatusChangeEvent";
inline constexpr DWORD kSetWlanPower = 0x01012680;
inline constexpr DWORD kGetWlanPower = 0x01012684;
// The wireless-device name of the WLAN adapter in the shell's list: this prefix and the adapter.
inline constexpr char16_t kWirelessDevicePrefix[] = u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\";

using BssBlock = std::array<uint8_t, wlan_sim::kBssBlockSize>;

class CWlanAdapter {
 public:
  CWlanAdapter() = default;
  ~CWlanAdapter() { Close(); }
  CWlanAdapter(const CWlanAdapter&) = delete;
  CWlanAdapter& operator=(const CWlanAdapter&) = delete;

  // Loads the library and makes its interface; reads the adapter name. 0 without either.
  int Open();
  void Close();
  bool Available() const { return api_ != nullptr; }

  int QueryRadioState();
  int QueryBssInfo();
  int QueryTxRate();
  int SetPowerMode(DWORD mode);

  // Sets "_WL_SETTING_CHANGE" only when a listener made it; 1 when it was set.
  static int NotifySettingChange();
  // Creates or opens "_LEAP_LIST_CHANGE" and sets it; 1 when it was set.
  static int NotifyLeapListChange();

  // The adapter's first IP address, mask and gateway (at most 15 characters each) from the IP
  // helper: 0, the IP helper's error, or -1 when the list cannot be held.
  long GetAdapterAddresses(std::u16string* ip, std::u16string* mask, std::u16string* gateway) const;
  // Renews the address of every interface named after the adapter; 1 when one renewal succeeded.
  int RenewAddress() const;

  static bool IsRadioPowered(bool* powered);
  static bool SetRadioPowered(DWORD state);
  // Switches the radio on: through the shell's wireless devices while the board reports the
  // power on (or cannot say), else through the board's power control.
  int SwitchRadioOn() const;

  bool radio_on() const { return radio_state_ != 0; }
  const BssBlock& bss() const { return bss_; }
  uint32_t tx_rate() const { return tx_rate_; }
  const std::u16string& adapter_name() const { return name_; }
  const std::string& adapter_name_bytes() const { return name_bytes_; }
  // "Comm\<adapter>\Parms".
  std::u16string SettingsKey() const { return u"Comm\\" + name_ + u"\\Parms"; }

  // The adapter key's DWORD `value`: true with *data when readable as REG_DWORD.
  bool ReadSetting(const char16_t* value, DWORD* data) const;
  // Creates or opens the key and writes `value` as REG_DWORD; true on success.
  bool WriteSetting(const char16_t* value, DWORD data) const;

 private:
  // Runs `method` in a session of its own; false when the session or the method fails.
  bool Call(std::size_t method, void* data, DWORD size, DWORD flag);
  void ReadAdapterName();

  HMODULE library_ = nullptr;
  wlan_sim::TiwlnCreateFn create_ = nullptr;
  wlan_sim::TiwlnDestroyFn destroy_ = nullptr;
  wlan_sim::TiwlnApi* api_ = nullptr;
  uint32_t radio_state_ = 0;
  BssBlock bss_{};
  uint32_t tx_rate_ = 0;
  std::u16string name_ = kDefaultAdapterName;
  std::string name_bytes_ = "TNETWLN1";
};

}  // namespace wifiprefs
