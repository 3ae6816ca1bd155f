// Modem answers through every parser of the network family: +CNUM, +COPS (list and current
// operator), +CPOL, +CREG, +CSQ, the advice-of-charge answers, the network time and name
// reports, the quoted hex numbers and the USSD conversions; the same bytes as the SIM's name
// files (EF SPN, SPDI, the CPHS name, CBMI, CBMIR). None may crash or read past its input, and
// results stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "radio/ril/families/network/parse.h"
#include "radio/ril/families/sim/eons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = bytes.c_str();  // the driver hands parsers NUL-terminated text
  using namespace ril;
  using namespace ril::network;
  std::vector<SubscriberNumber> numbers;
  ParseSubscriberNumbers(text, numbers);
  std::vector<OperatorInfo> list;
  ParseOperatorList(text, true, nullptr, list);
  if (list.size() > 100) std::abort();
  for (const OperatorInfo& o : list) {
    if (strnlen(o.names.long_name, 32) == 32 || strnlen(o.names.num_name, 16) == 16) std::abort();
  }
  ParsePreferredOperators(text, nullptr, list);
  CurrentOperator current;
  if (ParseCurrentOperator(text, current) == kSOk && current.numeric.size() > 6) std::abort();
  Registration reg;
  ParseRegistration(text, reg);
  RilSignalQuality quality;
  // -1: the modem's rssi is unknown (99) or off its scale.
  if (ParseSignalQuality(text, quality) == kSOk && quality.signal_strength > -51 && quality.signal_strength != -1) {
    std::abort();
  }
  CostInfo cost;
  ParseCostInfo(text, cost);
  ParseNetworkTime(text);
  ParseNetworkNames(text);
  uint32_t value = 0;
  const char* end = nullptr;
  ParseQuotedHexUInt(text.c_str(), true, value, end);
  DecodeUcs2HexText(text);
  CountUssdBlockMarkers(1, text);
  std::u16string out;
  DecodeGsmHexToUnicode(text, out, 64);
  if (out.size() > 64) std::abort();
  if (auto spn = sim::DecodeSpn(bytes, true); spn && spn->name.size() > 16) std::abort();
  sim::DecodeSpdi(bytes);
  if (sim::DecodeCphsName(bytes).size() > 31) std::abort();
  sim::DecodeCbmi(bytes);
  sim::DecodeCbmir(bytes);
  return 0;
}
