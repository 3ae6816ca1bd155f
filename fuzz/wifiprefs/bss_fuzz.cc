// Any bytes as the 296-byte BSS block: the status and IP views stay within their fields (a name
// of at most 32 characters, bars 0 to 5, a MAC text of 17 characters).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "radio/tools/wifiprefs/link_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wifiprefs::BssBlock block{};
  if (size > 0) std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  const auto v = wifiprefs::MakeStatusView(true, block, [&](uint32_t* rate) {
    *rate = size > 300 ? data[300] : 0;
    return size > 300;
  });
  if (v.network_name.size() > 32 || v.bars < 0 || v.bars > 5) std::abort();
  const auto ip = wifiprefs::MakeIpView(true, block);
  if (ip.mac.size() != 17 || ip.state_id == 0) std::abort();
  return 0;
}
