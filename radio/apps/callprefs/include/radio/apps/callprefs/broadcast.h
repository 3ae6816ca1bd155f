// The stored cell-broadcast configuration of the More page (HKCU "ControlPanel\CellBroadcast")
// and the records that hand it to the radio: RIL_SetCellBroadcastMsgConfig's and the SMS
// library's SmsSetBroadcastMsgRanges's.
//
// The channel list holds at most kMaxChannels items: reading more item keys, or importing a SIM
// range that would add more, stops there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace callprefs {

inline constexpr size_t kMaxChannels = 1000;
// Names are kept in a 30-character field, terminator included.
inline constexpr size_t kChannelNameChars = 29;
inline constexpr size_t kSmsRangesPerCall = 50;

struct BroadcastChannel {
  std::u16string name;
  uint32_t number = 0;
  bool checked = false;
};

// The stored values the page works on; a missing value reads as 0.
struct BroadcastSettings {
  bool enable = false;
  bool ch0 = false;
  DWORD language = 0;
  std::vector<BroadcastChannel> channels;
};

// The language bit sent to the radio for a language index: 0 to 15 give 0x2 << index, 16 all
// languages (0x1FFFF), any other 0x1.
uint32_t LanguageBit(DWORD index);

// `Enable`, `CH0`, `Language` and the items item0 .. item<TotalItems-1> (an item key that cannot
// be opened is skipped).
BroadcastSettings LoadBroadcastSettings();

// What the SIM import found: broadcast on (the SIM lists are not empty) and the largest number
// of channels that may be selected (CBMI_Size, 0 for no limit).
struct SimImport {
  bool enable = false;
  DWORD max_selected = 0;
  DWORD cbmi_size = 0;
};
// Builds the stored items from the SIM's CBMI and CBMIR lists that the driver copied into the
// registry: writes `Enable`, `CH0` = 0 and `TotalItems` = 0, then one checked item per
// identifier of CBMI0.. and of each range CBMIRMin<i>..CBMIRMax<i> (an identifier already listed
// is checked again, not added twice; once the list is full no item is added).
SimImport ImportSimBroadcastChannels();
// Deletes CBMI and CBMIR (when the SIM list has a size) and, with broadcast on, writes the
// checked channels as CBMI0, CBMI1, ... in list order.
void SaveSimBroadcastChannels(const std::vector<BroadcastChannel>& channels, bool enable, DWORD cbmi_size);

// What the channel dialog writes when it closes: `CH0` (only with `write_ch0`), `Language`,
// `TotalItems` and item0 .. (Name, Number, bChecked); the item keys from the new count up to
// `old_total` are deleted.
void SaveBroadcastSettings(const BroadcastSettings& settings, bool write_ch0, DWORD old_total);

// The numbers of the checked channels in list order.
std::vector<uint32_t> CheckedNumbers(const std::vector<BroadcastChannel>& channels);

// RIL_SetCellBroadcastMsgConfig records: {size, parameters, languages, accept, ranges}. The stop
// record refuses identifiers 0..0xFFFF; the channel record accepts one range per number.
std::vector<uint32_t> RilStopRecord();
std::vector<uint32_t> RilChannelRecord(const std::vector<uint32_t>& numbers, uint32_t language_bit);
// SmsSetBroadcastMsgRanges records: {size, parameters, ranges count, languages, accept, ranges}.
// The channel records carry at most 50 ranges each.
std::vector<uint32_t> SmsStopRecord();
std::vector<std::vector<uint32_t>> SmsChannelRecords(const std::vector<uint32_t>& numbers, uint32_t language_bit);

}  // namespace callprefs
