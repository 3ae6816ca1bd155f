// The SIM gateway search with any RIL results: the input is cut into results (2 bytes of
// length, then the bytes: a record {size, mask, SW1, SW2, response}), each answered to the
// command the search sent last, after the SMS-ready notification; and the gateway decoder over
// the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bsp/boardkit/misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bsp::misc;
  char number[kMaxGatewayChars + 1];
  ParseSmsGatewayAddr(number, sizeof number, data, size);

  HRESULT last = 0;
  int sent = 0;
  SmspSearch search(
      true,
      [&](const SimCommand&) {
        ++sent;
        return ++last;
      },
      [](std::optional<std::string>) {});
  const uint32_t ready[5] = {20, 4, 1, 1, 8};
  search.OnNotify(kRilNotifyRadioEquipmentStateChanged, reinterpret_cast<const BYTE*>(ready), 20);
  size_t at = 0;
  while (at + 2 <= size && !search.ended() && sent < 300) {
    size_t length = data[at] | (size_t{data[at + 1]} << 8);
    at += 2;
    length = std::min(length, size - at);
    std::vector<BYTE> result(data + at, data + at + length);
    at += length;
    search.OnResult(1, last, result.empty() ? nullptr : result.data(),
                    static_cast<DWORD>(result.size()));
  }
  return 0;
}
