/*
 * Maps the power page's controls to the adapter's registry settings and back. Load reads the
 * settings and caches the mode and interval; the slider and interval handlers compare a new choice
 * with that cache, so an unchanged one returns false without a write. A true result means the
 * registry write succeeded, whatever the notice to the driver returned.
 */
#include "radio/tools/wifiprefs/power_settings.h"

namespace wifiprefs {

// Slider positions 0, 1, 2 stand for modes 1, 0, 2. An unknown mode, say 7, shows in the middle
// like mode 0.
int SliderPositionOfMode(DWORD mode) {
  switch (mode) {
    case 1: return 0;
    case 2: return 2;
    default: return 1;
  }
}

DWORD ModeOfSliderPosition(int position) {
  switch (position) {
    case 0: return 1;
    case 2: return 2;
    default: return 0;
  }
}

int IntervalEntry(DWORD interval) {
  for (size_t i = 0; i < kAutoOffIntervals.size(); ++i) {
    if (kAutoOffIntervals[i] == interval) return static_cast<int>(i);
  }
  // An interval outside the table has no entry to select, though Load still caches its value.
  return -1;
}

CPowerSettings::Shown CPowerSettings::Load() {
  Shown shown;
  DWORD value = 0;
  if (adapter_.ReadSetting(kPowerModeValue, &value)) {
    power_mode_ = value;
    shown.slider = SliderPositionOfMode(value);
  } else {
    power_mode_ = 0;
    shown.slider = 1;
  }
  if (adapter_.ReadSetting(kAutoOffIntervalValue, &value)) {
    interval_ = value;
    shown.interval_entry = IntervalEntry(value);
  } else {
    interval_ = 60;
    shown.interval_entry = 2;
  }
  // A missing value and one other than 1 both show as off.
  shown.auto_off = adapter_.ReadSetting(kAutoOffEnableValue, &value) && value == 1;
  return shown;
}

bool CPowerSettings::OnSliderMoved(int position) {
  const DWORD mode = ModeOfSliderPosition(position);
  if (mode == power_mode_) return false;
  power_mode_ = mode;
  if (!adapter_.WriteSetting(kPowerModeValue, mode)) return false;
  adapter_.SetPowerMode(mode);
  return true;
}

bool CPowerSettings::OnAutoOffClicked(bool enabled) {
  if (!adapter_.WriteSetting(kAutoOffEnableValue, enabled ? 1 : 0)) return false;
  CWlanAdapter::NotifySettingChange();
  return true;
}

bool CPowerSettings::OnIntervalChosen(int entry) {
  if (entry < 0 || entry >= static_cast<int>(kAutoOffIntervals.size())) return false;
  const DWORD interval = kAutoOffIntervals[static_cast<size_t>(entry)];
  if (interval == interval_) return false;
  interval_ = interval;
  if (!adapter_.WriteSetting(kAutoOffIntervalValue, interval)) return false;
  CWlanAdapter::NotifySettingChange();
  return true;
}

}  // namespace wifiprefs
