// What the CSD line type page shows and stores. The data rates come from HKEY_LOCAL_MACHINE
// software\ZYL\CSDLineType (`TotalItems`, `ItemDesc%d`, `ItemIndex%d`) or, without a readable
// `TotalItems`, the three built-in ones; the choice goes to `CBSTSpeed` and `CBSTCe` (with
// `CBSTName` 0) under HKEY_CURRENT_USER ControlPanel\PhoneExtendFunction, which the RIL driver
// reads before a circuit-switched data dial. The registry helpers are also the packet-data
// authentication program's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace bearerpick {

inline constexpr size_t kMaxRateItems = 20;
inline constexpr size_t kMaxDescription = 50;
inline constexpr char16_t kRateListKey[] = u"software\\ZYL\\CSDLineType";

// The value's REG_DWORD (4 bytes) when the key opens and the value has that type.
std::optional<DWORD> ReadDword(HKEY root, const std::u16string& key, const std::u16string& name);
std::optional<std::u16string> ReadString(HKEY root, const std::u16string& key, const std::u16string& name);
// HKEY_CURRENT_USER, the key created when missing, then flushed.
bool WriteUserDword(const std::u16string& key, const std::u16string& name, DWORD value);
// The shared settings key of the one-setting programs.
std::u16string ExtendKey();

struct LinePage {
  std::vector<std::u16string> rates;  // the data-rate list's texts
  std::vector<uint32_t> rate_data;    // each position's speed value (0 when none was read)
  int rate_selected = 0;
  int ce_selected = 1;  // 0 "Transparent", 1 "Non-transparent"
};

// The page's opening: the lists and selections; missing stored values are written with their
// defaults (speed 7, connection element 1), and `CBSTName` 0 always.
LinePage OpenPage();
// Apply: the selected rate's value to `CBSTSpeed` and the connection element to `CBSTCe`.
void ApplyPage(const LinePage& page, int rate_position, int ce_position);

}  // namespace bearerpick
