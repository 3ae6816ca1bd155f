// Any EAPOL-Key frames through the WPA and RSN handlers. The first byte picks the handler and
// its elements; the rest is frames, each after a 2-byte length. A handshake with a known PMK
// and fixed nonces runs first, so that frames also meet a handler holding a PTK.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "keys_observer.h"
#include "wlan/supplicant/keys/handshake.h"

namespace {

BOOL FixedRandom(DWORD length, PBYTE buffer) {
  std::memset(buffer, 0x5A, length);
  return TRUE;
}

const uint8_t kRsn[] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0, 0x00, 0x0F, 0xAC, 0x04,
                        1, 0, 0x00, 0x0F, 0xAC, 0x02, 0, 0};
const uint8_t kRsn8021X[] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 1, 0, 0x00, 0x0F, 0xAC, 0x04,
                             1, 0, 0x00, 0x0F, 0xAC, 0x01, 0, 0};
const uint8_t kWpa[] = {221, 22, 0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0,
                        0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x50, 0xF2, 0x02};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzKeyObserver observer;
  std::unique_ptr<ybrelonSupplicantKeyRsnWpaBase> handler;
  const uint8_t mode = data[0];
  if ((mode & 1) != 0) {
    handler = std::make_unique<ybrelonSupplicantKeyRSN>(&observer);
  } else {
    handler = std::make_unique<ybrelonSupplicantKeyWPA>(&observer);
  }
  handler->SetRandomSource(&FixedRandom);
  handler->Reset();
  handler->SetAddresses(kFuzzAuthenticator, kFuzzStation);
  const uint8_t* element = (mode & 1) == 0 ? kWpa : (mode & 2) != 0 ? kRsn8021X : kRsn;
  const size_t element_length = (mode & 1) == 0 ? sizeof kWpa : sizeof kRsn;
  handler->SetSupplicantElements(element, element_length);
  if ((mode & 4) != 0) handler->SetAuthenticatorElements(element, element_length);
  const uint8_t pmk[32] = {1, 2, 3};
  handler->SetPmk(pmk, sizeof pmk);
  size_t at = 1;
  while (size - at >= 2) {
    const size_t length = (size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    std::vector<uint8_t> frame(data + at, data + at + take);
    handler->ReceiveMessage(frame.data(), frame.size());
    at += take;
    if ((mode & 8) != 0) handler->ReceiveAuthenticationIndication(data[at - 1 < size ? at - 1 : 0], kFuzzAuthenticator);
  }
  return 0;
}
