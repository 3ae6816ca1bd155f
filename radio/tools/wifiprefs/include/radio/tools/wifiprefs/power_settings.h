// The power page's settings, apart from its controls: the power-save mode (slider positions 0-2
// stand for modes 1, 0 and 2), the automatic switch-off and its interval, kept in the adapter key
// where the WLAN driver reads them. A power-mode change is applied through the vendor interface,
// an auto-off change announced with "_WL_SETTING_CHANGE"; a failed write skips both and says
// nothing.
#pragma once

#include <array>

#include "radio/tools/wifiprefs/wlan_adapter.h"

namespace wifiprefs {

inline constexpr char16_t kPowerModeValue[] = u"ZYLPowerMode";
inline constexpr char16_t kAutoOffEnableValue[] = u"ZYLAutoOffEnable";
inline constexpr char16_t kAutoOffIntervalValue[] = u"ZYLAutoOffNotifyInterval";
// The intervals of list entries 0-6 (strings 65018-65024).
inline constexpr std::array<DWORD, 7> kAutoOffIntervals = {10, 30, 60, 120, 180, 240, 300};

// A stored mode other than 0-2 shows position 1.
int SliderPositionOfMode(DWORD mode);
DWORD ModeOfSliderPosition(int position);
// The entry of an interval; -1 for a value not in the list.
int IntervalEntry(DWORD interval);

class CPowerSettings {
 public:
  explicit CPowerSettings(CWlanAdapter& adapter) : adapter_(adapter) {}

  struct Shown {
    int slider = 1;
    int interval_entry = 2;  // -1: none selected
    bool auto_off = false;
  };
  // Reads the three values (defaults: mode 0, interval 60, switch-off off).
  Shown Load();

  // Each answers whether the value was written.
  bool OnSliderMoved(int position);
  bool OnAutoOffClicked(bool enabled);
  bool OnIntervalChosen(int entry);

  DWORD power_mode() const { return power_mode_; }
  DWORD interval() const { return interval_; }

 private:
  CWlanAdapter& adapter_;
  DWORD power_mode_ = 0;
  DWORD interval_ = 60;
};

}  // namespace wifiprefs
