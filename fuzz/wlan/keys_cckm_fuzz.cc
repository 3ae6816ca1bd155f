// Any association-response elements through the CCKM check, in each CCKM state. The input's
// first byte picks the state path and splits the rest into the supplicant's elements (which may
// hold a reassociation request) and the response.
#include <cstdint>
#include <cstring>
#include <vector>

#include "keys_observer.h"
#include "wlan/supplicant/keys/handshake.h"

namespace {

const uint8_t kCckmWpa[] = {221, 22, 0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0,
                            0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x40, 0x96, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzKeyObserver observer;
  ybrelonSupplicantKeyWPA wpa(&observer);
  wpa.Reset();
  wpa.SetAddresses(kFuzzAuthenticator, kFuzzStation);
  const size_t split = 1 + (size > 1 ? data[0] % (size - 1) : 0);
  std::vector<uint8_t> supplicant(kCckmWpa, kCckmWpa + sizeof kCckmWpa);
  supplicant.insert(supplicant.end(), data + 1, data + split);
  wpa.SetSupplicantElements(supplicant.data(), supplicant.size());
  wpa.SetAuthenticatorElements(kCckmWpa, sizeof kCckmWpa);
  if ((data[0] & 0x80) != 0) {
    const uint8_t timestamp[8] = {};
    wpa.StartCckmReassociation(timestamp, kFuzzAuthenticator);
  }
  std::vector<uint8_t> response(data + split, data + size);
  wpa.CheckCckmResponse(response.data(), response.size());
  return 0;
}
