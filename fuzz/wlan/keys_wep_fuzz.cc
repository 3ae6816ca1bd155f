// Any bytes as 802.1X-2001 WEP key frames: the handler with master keys in place; input
// split at its first byte into two frames, the second meeting the first's replay counter.
#include <cstdint>
#include <cstring>
#include <vector>

#include "keys_observer.h"
#include "wlan/supplicant/keys/wep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzKeyObserver observer;
  ybrelonSupplicantKeyWEP wep(&observer);
  const uint8_t encryption[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const uint8_t signature[16] = {0x22};
  wep.SetMasterKeys(encryption, (data[0] & 1) != 0 ? sizeof encryption : 5, signature, sizeof signature);
  const size_t split = 1 + (size > 1 ? data[0] % (size - 1) : 0);
  std::vector<uint8_t> first(data + 1, data + split), second(data + split, data + size);
  wep.ReceiveMessage(first.data(), first.size());
  wep.ReceiveMessage(second.data(), second.size());
  return 0;
}
