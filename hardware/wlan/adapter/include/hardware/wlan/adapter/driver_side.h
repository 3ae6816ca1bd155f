// The WLAN driver's side of the settings program: the listener that creates the named events the
// program sets, and the reader of the adapter key's values the driver takes.
//
// Threading: one thread; the events are the device's, so the program may run in another process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/wlan/adapter/leap_format.h"
#include "platform/kernel/types.h"

namespace wlan_sim {

inline constexpr char16_t kSettingChangeEvent[] = u"_WL_SETTING_CHANGE";
inline constexpr char16_t kLeapListChangeEvent[] = u"_LEAP_LIST_CHANGE";
inline constexpr char16_t kStatusChangeEvent[] = u"WALNStatusChangeEvent";

inline constexpr char16_t kWlanDriverKey[] = u"Software\\Drivers\\WLAN";
inline constexpr char16_t kDefaultAdapterName[] = u"TNETWLN1";

// "Comm\<adapter>\Parms" under HKEY_LOCAL_MACHINE.
std::u16string AdapterKey(const std::u16string& adapter);

enum class WlanEvent { kSettingChange, kLeapListChange, kStatusChange };

class WlanDriverSide {
 public:
  // Creates the events of `listened` (auto-reset, unsignalled); the others stay unmade.
  explicit WlanDriverSide(std::vector<WlanEvent> listened = {WlanEvent::kSettingChange, WlanEvent::kLeapListChange,
                                                             WlanEvent::kStatusChange});
  ~WlanDriverSide();
  WlanDriverSide(const WlanDriverSide&) = delete;
  WlanDriverSide& operator=(const WlanDriverSide&) = delete;

  // True when the event was set since the last call (and resets it); false for an unmade one.
  bool Take(WlanEvent event);
  // Waits up to `timeout_ms` (real time) for the event.
  bool WaitFor(WlanEvent event, DWORD timeout_ms);

 private:
  HANDLE handles_[3] = {};
};

// The values the driver reads from the adapter key; a missing or mistyped value is nullopt.
struct DriverParms {
  std::optional<DWORD> power_mode;
  std::optional<DWORD> auto_off_enable;
  std::optional<DWORD> auto_off_interval;
  std::optional<DWORD> leap_count;
  std::vector<uint8_t> leap_stored;      // the value as stored (scrambled)
  std::vector<LeapProfile> leap_profiles;  // the first `leap_count` records, restored
};
DriverParms ReadDriverParms(const std::u16string& adapter = kDefaultAdapterName);

}  // namespace wlan_sim
