/*
 * Keeps an interval and an auto-start flag in the registry under HKEY_LOCAL_MACHINE, and converts
 * the interval between milliseconds and text in seconds. Load overwrites a field only with a
 * well-formed stored value. Commit parses the text with IntervalOfText and calls Save only when a
 * setting differs.
 */
#include "radio/tools/radiodiag/settings.h"

#include "platform/registry/registry.h"

namespace radiodiag {

void CRadiodiagSetup::Load() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  auto read = [&](const char16_t* name, DWORD& value) {
    DWORD type = 0, data = 0, size = sizeof data;
    // The size goes in as the buffer's capacity and comes back as the stored length; a missing
    // value or one of another type leaves the field as it was.
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == 4) {
      value = data;
    }
  };
  read(u"Interval", interval_ms);
  read(u"AutoStart", auto_start);
  RegCloseKey(key);
}

bool CRadiodiagSetup::Save() const {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegSetValueEx(key, u"Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&interval_ms), 4);
  RegSetValueEx(key, u"AutoStart", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&auto_start), 4);
  RegFlushKey(key);
  RegCloseKey(key);
  return true;
}

void CRadiodiagSetup::Commit(const std::u16string& interval_text, bool auto_start_checked) {
  const DWORD interval = IntervalOfText(interval_text);
  const DWORD start = auto_start_checked ? 1 : 0;
  if (interval == interval_ms && start == auto_start) return;
  interval_ms = interval;
  auto_start = start;
  Save();
}

// Matches whole seconds from 1 up: 3000 gives index 2 and "3". Without a match, such as 2500, the
// text is the truncated "2" and the result -1.
int IntervalEntry(DWORD interval_ms, std::u16string& text) {
  for (DWORD i = 0; i < kIntervalEntries; ++i) {
    if (interval_ms == (i + 1) * 1000) {
      text = std::u16string(1, static_cast<char16_t>(u'1' + i));
      return static_cast<int>(i);
    }
  }
  const std::string seconds = std::to_string(static_cast<int32_t>(interval_ms / 1000));
  text.assign(seconds.begin(), seconds.end());
  return -1;
}

// Reads leading digits and ignores what follows: " 5 s" gives 5000.
DWORD IntervalOfText(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  uint64_t seconds = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // A number too large for the interval stops at the largest one.
    seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(text[i] - u'0'), UINT32_MAX / 1000);
  }
  // Empty text, no digits or zero gives 1000; the cap of 4294967 seconds keeps the product within
  // a DWORD.
  return std::max<DWORD>(static_cast<DWORD>(seconds * 1000), 1000);
}

}  // namespace radiodiag
