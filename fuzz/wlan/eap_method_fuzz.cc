// Any bytes into the request readers of the password methods: the first byte chooses the method
// (MD5, GTC, MS-CHAP-V2, LEAP), the rest is a run of packets each after a one-byte length, fed
// to one method object in turn; every response it produces is asked for, and must fit.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "wlan/supplicant/eap/tests/fake_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeContext context;
  context.answers_challenges = true;
  context.challenge_answer = "token";
  context.credentials = std::make_pair(std::string("old"), std::string("new"));
  std::unique_ptr<ybrelonEapClient> method;
  switch (data[0] % 4) {
    case 0: method = std::make_unique<ybrelonEapClientMD5Challenge>(&context); break;
    case 1: method = std::make_unique<ybrelonEapClientGenericTokenCard>(&context, true); break;
    case 2: method = std::make_unique<ybrelonEapClientMsChapV2>(&context); break;
    default: method = std::make_unique<ybrelonEapClientLeap>(&context); break;
  }
  method->Initialize();
  size_t position = 1;
  while (position < size) {
    const size_t length = data[position++];
    const size_t n = length < size - position ? length : size - position;
    std::vector<uint8_t> packet(data + position, data + position + n);
    position += n;
    if (method->ProcessRequest(packet.data(), packet.size()) != 0) continue;
    std::vector<uint8_t> out(1400);
    size_t produced = 0;
    if (method->GetResponse(out.data(), out.size(), &produced) == 0 && produced > out.size()) std::abort();
    uint8_t keys[64];
    method->GetKeyMaterial(keys);
  }
  method->GetFinalStatus();
  return 0;
}
