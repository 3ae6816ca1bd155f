/*
 * Keeps the cell broadcast channel list in the current user's registry and builds the records that
 * switch channels on or off. The list is a TotalItems count plus one numbered key per channel,
 * which loading and saving translate to and from BroadcastSettings. The import rebuilds those keys
 * from the CBMI and CBMIR lists, so it has to run before a load that should show its channels.
 * Saving to the SIM lists goes the other way and stores only checked numbers. The record builders
 * touch no registry: they turn numbers and a language bit into 32-bit words, in one layout for RIL
 * and another, with a range count, for SMS.
 */
#include "radio/apps/callprefs/broadcast.h"

#include <optional>
#include <unordered_map>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "radio/ril/families/registry/values.h"

namespace callprefs {
namespace {

namespace rv = ril::registry;

constexpr uint32_t kParamIdentifiers = 1;
constexpr uint32_t kParamLanguages = 2;
constexpr uint32_t kParamAccept = 4;
constexpr uint32_t kLastIdentifier = 0xFFFF;
// Bounds each import loop to the entries numbered 0 to 99, even if the stored list has no gap.
constexpr uint32_t kSimListEntries = 100;

std::u16string U(std::string_view text) { return platform::ToUtf16(text); }
const std::u16string& Key() {
  static const std::u16string key = U(rv::kKeyCellBroadcast);
  return key;
}
std::u16string ItemKey(size_t index) { return U(rv::kKeyCellBroadcastItemPrefix) + U(std::to_string(index)); }
std::u16string SubKey(std::u16string_view name) { return Key() + u"\\" + std::u16string(name); }

// A missing value yields 0 from the first read and 1 from the second, so they differ; a stored 0
// yields 0 twice and is returned as a real value.
std::optional<DWORD> ReadOptional(std::u16string_view key, std::u16string_view name) {
  // Two fallbacks tell a stored value from a missing one.
  const DWORD a = platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, 0);
  const DWORD b = platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, 1);
  if (a != b) return std::nullopt;
  return a;
}
DWORD Read(std::u16string_view key, std::u16string_view name) {
  return platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, 0);
}
void Write(std::u16string_view key, std::u16string_view name, DWORD value) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, key, name, value);
}

// The items the import builds, by number, so that each identifier is found without a scan of
// the item keys. It starts empty: the import sets TotalItems to 0 first.
class ImportList {
 public:
  // The item of `number` checked; a new one, named by its decimal number, while the list has
  // room.
  void AddBroadcastChannel(uint32_t number) {
    if (const auto found = index_.find(number); found != index_.end()) {
      Write(ItemKey(found->second), U(rv::kCbItemChecked), 1);
      return;
    }
    // Tested after the lookup, so a number already listed can still be checked when the list is
    // full.
    if (index_.size() >= kMaxChannels) return;
    const size_t item = index_.size();
    index_.emplace(number, item);
    // The count is always one more than the highest item written: the first number becomes item 0
    // and sets TotalItems to 1.
    Write(Key(), U(rv::kCbTotalItems.name), static_cast<DWORD>(item + 1));
    const std::u16string key = ItemKey(item);
    Write(key, U(rv::kCbItemChecked), 1);
    Write(key, U(rv::kCbItemNumber), number);
    platform::reg::WriteString(HKEY_CURRENT_USER, key, u"Name", U(std::to_string(number)));
  }
  // Only numbers not yet listed can add items, so a range stops once the list is full and every
  // listed number of the range was checked again.
  void AddBroadcastChannelRange(uint32_t first, uint32_t last) {
    if (last < first) return;
    // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 0xFFFFFFFF and never
    // pass a `last` of that value.
    for (uint64_t number = first; number <= last; ++number) {
      if (index_.size() >= kMaxChannels) {
        for (const auto& [listed, item] : index_) {
          if (listed >= first && listed <= last) Write(ItemKey(item), U(rv::kCbItemChecked), 1);
        }
        return;
      }
      AddBroadcastChannel(static_cast<uint32_t>(number));
    }
  }

 private:
  std::unordered_map<uint32_t, size_t> index_;
};

}  // namespace

// Index 0 gives 0x2 and index 15 gives 0x10000. Index 16 gives 0x1FFFF, which is all of those bits
// plus bit 0, and anything higher gives bit 0 alone.
uint32_t LanguageBit(DWORD index) {
  if (index < 16) return 0x2u << index;
  if (index == 16) return 0x1FFFF;
  return 0x1;
}

BroadcastSettings LoadBroadcastSettings() {
  BroadcastSettings settings;
  settings.enable = Read(Key(), U(rv::kCbEnable.name)) != 0;
  settings.ch0 = Read(Key(), u"CH0") != 0;
  settings.language = Read(Key(), U(rv::kCbLanguage.name));
  const DWORD total = Read(Key(), U(rv::kCbTotalItems.name));
  // Items whose key is missing are skipped, so a channel's place in the vector can differ from its
  // item number. The next SaveBroadcastSettings numbers them again without gaps.
  for (DWORD d = 0; d < total && settings.channels.size() < kMaxChannels; ++d) {
    const std::u16string key = ItemKey(d);
    HKEY opened = nullptr;
    // Opened only to learn whether the key exists; the reads below would otherwise turn a missing
    // item into a nameless channel 0.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
    RegCloseKey(opened);
    BroadcastChannel channel;
    channel.name = platform::reg::ReadString(HKEY_CURRENT_USER, key, u"Name", u"");
    if (channel.name.size() > kChannelNameChars) channel.name.resize(kChannelNameChars);
    channel.number = Read(key, U(rv::kCbItemNumber));
    channel.checked = Read(key, U(rv::kCbItemChecked)) != 0;
    settings.channels.push_back(std::move(channel));
  }
  return settings;
}

// Replaces the stored list with the channels of both SIM lists. Enable becomes 1 when either list
// has an entry 0, whatever the two size values say, while a size of 0 keeps that list's channels
// out. CH0 is reset to 0.
SimImport ImportSimBroadcastChannels() {
  SimImport result;
  result.cbmi_size = Read(Key(), U(rv::kCbmiSize.name));
  const DWORD cbmir_size = Read(Key(), U(rv::kCbmirSize.name));
  result.max_selected = result.cbmi_size;
  const std::u16string cbmi = SubKey(u"CBMI"), cbmir = SubKey(u"CBMIR");
  result.enable = ReadOptional(cbmi, u"CBMI0").has_value() || ReadOptional(cbmir, u"CBMIRMin0").has_value();
  Write(Key(), U(rv::kCbEnable.name), result.enable ? 1 : 0);
  Write(Key(), u"CH0", 0);
  Write(Key(), U(rv::kCbTotalItems.name), 0);
  ImportList list;
  if (result.cbmi_size != 0) {
    for (uint32_t i = 0; i < kSimListEntries; ++i) {
      const auto number = ReadOptional(cbmi, u"CBMI" + U(std::to_string(i)));
      if (!number) break;
      list.AddBroadcastChannel(*number);
    }
  }
  if (cbmir_size != 0) {
    for (uint32_t i = 0; i < kSimListEntries; ++i) {
      const auto low = ReadOptional(cbmir, u"CBMIRMin" + U(std::to_string(i)));
      const auto high = ReadOptional(cbmir, u"CBMIRMax" + U(std::to_string(i)));
      // A range needs both ends; the first entry lacking one ends the list.
      if (!low || !high) break;
      list.AddBroadcastChannelRange(*low, *high);
    }
  }
  return result;
}

// With `enable` false nothing is written after the deletion, so a later import finds no entry 0
// and reports broadcast as off. A `cbmi_size` of 0 leaves the old keys in place.
void SaveSimBroadcastChannels(const std::vector<BroadcastChannel>& channels, bool enable, DWORD cbmi_size) {
  if (cbmi_size != 0) {
    // The import reads up to the first gap, so old entries must go first: three numbers written
    // over five would leave entries 3 and 4 to be read back.
    RegDeleteKey(HKEY_CURRENT_USER, SubKey(u"CBMI").c_str());
    RegDeleteKey(HKEY_CURRENT_USER, SubKey(u"CBMIR").c_str());
  }
  if (!enable) return;
  const std::u16string cbmi = SubKey(u"CBMI");
  DWORD i = 0;
  // The counter moves only for checked channels, which keeps the entries free of gaps.
  for (uint32_t number : CheckedNumbers(channels)) Write(cbmi, u"CBMI" + U(std::to_string(i++)), number);
}

// Does not store settings.enable. `old_total` is the item count before the edit and is needed to
// remove surplus keys.
void SaveBroadcastSettings(const BroadcastSettings& settings, bool write_ch0, DWORD old_total) {
  if (write_ch0) Write(Key(), u"CH0", settings.ch0 ? 1 : 0);
  Write(Key(), U(rv::kCbLanguage.name), settings.language);
  const auto total = static_cast<DWORD>(settings.channels.size());
  Write(Key(), U(rv::kCbTotalItems.name), total);
  for (DWORD d = 0; d < total; ++d) {
    const auto& channel = settings.channels[d];
    const std::u16string key = ItemKey(d);
    platform::reg::WriteString(HKEY_CURRENT_USER, key, u"Name", channel.name);
    Write(key, U(rv::kCbItemNumber), channel.number);
    Write(key, U(rv::kCbItemChecked), channel.checked ? 1 : 0);
  }
  // With 3 channels now and 5 before, items 3 and 4 are deleted.
  for (DWORD d = total; d < old_total && d < kMaxChannels; ++d) RegDeleteKey(HKEY_CURRENT_USER, ItemKey(d).c_str());
  RegFlushKey(HKEY_CURRENT_USER);
}

std::vector<uint32_t> CheckedNumbers(const std::vector<BroadcastChannel>& channels) {
  std::vector<uint32_t> numbers;
  for (const auto& channel : channels) {
    if (channel.checked) numbers.push_back(channel.number);
  }
  return numbers;
}

// Six words, 24 bytes: size, parameter flags, language 0, accept 0, and one range from 0 to
// 0xFFFF. The language flag is left out, so that word is not marked as valid.
std::vector<uint32_t> RilStopRecord() {
  return {24, kParamIdentifiers | kParamAccept, 0, 0, 0, kLastIdentifier};
}

// A 16-byte header, then 8 bytes per number, each given as a range whose ends are equal. Two
// numbers make 16 + 16 = 32 bytes, or eight words.
std::vector<uint32_t> RilChannelRecord(const std::vector<uint32_t>& numbers, uint32_t language_bit) {
  std::vector<uint32_t> record = {static_cast<uint32_t>(16 + 8 * numbers.size()),
                                  kParamIdentifiers | kParamLanguages | kParamAccept, language_bit, 1};
  for (uint32_t number : numbers) record.insert(record.end(), {number, number});
  return record;
}

// Like the RIL stop record but with the range count, here 1, as its third word; that makes 28
// bytes.
std::vector<uint32_t> SmsStopRecord() {
  return {28, kParamIdentifiers | kParamAccept, 1, 0, 0, 0, kLastIdentifier};
}

// Splits the numbers into records of at most kSmsRangesPerCall ranges, each complete with its own
// header. A record of two ranges is 20 + 16 = 36 bytes. No numbers give no records, so this cannot
// be used to switch everything off.
std::vector<std::vector<uint32_t>> SmsChannelRecords(const std::vector<uint32_t>& numbers, uint32_t language_bit) {
  std::vector<std::vector<uint32_t>> records;
  for (size_t at = 0; at < numbers.size(); at += kSmsRangesPerCall) {
    const size_t count = std::min(kSmsRangesPerCall, numbers.size() - at);
    std::vector<uint32_t> record = {static_cast<uint32_t>(20 + 8 * count),
                                    kParamIdentifiers | kParamLanguages | kParamAccept,
                                    static_cast<uint32_t>(count), language_bit, 1};
    for (size_t i = 0; i < count; ++i) record.insert(record.end(), {numbers[at + i], numbers[at + i]});
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace callprefs
