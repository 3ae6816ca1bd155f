// Any SIM broadcast lists as the driver might leave them in the registry (identifiers, ranges,
// values of the wrong type, sizes present or not): the import writes at most 1000 items, each
// checked, each number once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/apps/callprefs/broadcast.h"

namespace {

constexpr char16_t kKey[] = u"ControlPanel\\CellBroadcast";
constexpr char16_t kCbmi[] = u"ControlPanel\\CellBroadcast\\CBMI";
constexpr char16_t kCbmir[] = u"ControlPanel\\CellBroadcast\\CBMIR";
constexpr size_t kEntry = 5;
constexpr size_t kMaxEntries = 24;

std::u16string N(const char* prefix, size_t i) { return platform::ToUtf16(prefix + std::to_string(i)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;
  RegDeleteKey(HKEY_CURRENT_USER, kKey);
  if (size < 1) return 0;
  if (data[0] & 1) platform::reg::WriteDword(HKEY_CURRENT_USER, kKey, u"CBMI_Size", data[0] >> 2);
  if (data[0] & 2) platform::reg::WriteDword(HKEY_CURRENT_USER, kKey, u"CBMIR_Size", 1);
  size_t cbmi = 0, cbmir = 0;
  for (size_t at = 1; at + kEntry <= size && at / kEntry < kMaxEntries; at += kEntry) {
    uint32_t value = 0;
    std::memcpy(&value, data + at + 1, 4);
    switch (data[at] % 4) {
      case 0:
        platform::reg::WriteDword(HKEY_CURRENT_USER, kCbmi, N("CBMI", cbmi++), value);
        break;
      case 1:
        // Ranges of up to 256 identifiers keep one input fast; the whole range is a unit test.
        platform::reg::WriteDword(HKEY_CURRENT_USER, kCbmir, N("CBMIRMin", cbmir), value);
        platform::reg::WriteDword(HKEY_CURRENT_USER, kCbmir, N("CBMIRMax", cbmir++),
                                  data[at] & 0x80 ? value - (value & 0xFF) : value + (data[at] >> 2));
        break;
      case 2:
        platform::reg::WriteString(HKEY_CURRENT_USER, kCbmi, N("CBMI", cbmi++), u"12");
        break;
      default:
        platform::reg::WriteString(HKEY_CURRENT_USER, kCbmir, N("CBMIRMax", cbmir++), u"12");
        break;
    }
  }
  callprefs::ImportSimBroadcastChannels();
  const auto settings = callprefs::LoadBroadcastSettings();
  const DWORD total = platform::reg::ReadDword(HKEY_CURRENT_USER, kKey, u"TotalItems", 0);
  if (total > callprefs::kMaxChannels || settings.channels.size() != total) std::abort();
  std::set<uint32_t> numbers;
  for (const auto& channel : settings.channels) {
    if (!channel.checked || !numbers.insert(channel.number).second) std::abort();
  }
  return 0;
}
