// The field-test program's two settings, "Interval" (milliseconds) and "AutoStart" (0 or 1),
// under HKEY_LOCAL_MACHINE Software\OEM\Radiodiag, and the setup dialog's rules for them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/types.h"

namespace radiodiag {

inline constexpr char16_t kSettingsKey[] = u"Software\\OEM\\Radiodiag";

// The dialog's interval list: "1" to "5" seconds.
inline constexpr DWORD kIntervalEntries = 5;

class CRadiodiagSetup {
 public:
  DWORD interval_ms = 3000;
  DWORD auto_start = 1;

  // Each value that is a 4-byte REG_DWORD replaces the current one.
  void Load();
  // Writes both and flushes the key; false when the key cannot be made.
  bool Save() const;
  // The dialog's OK: the typed interval text and the check box; saves only a change.
  void Commit(const std::u16string& interval_text, bool auto_start_checked);
};

// The list entry of `interval_ms` (0 for "1" ... 4 for "5"), or -1 with the text shown instead.
int IntervalEntry(DWORD interval_ms, std::u16string& text);
// The typed text as whole seconds (leading decimal digits, none being 0) in milliseconds, at
// least 1000.
DWORD IntervalOfText(const std::u16string& text);

}  // namespace radiodiag
