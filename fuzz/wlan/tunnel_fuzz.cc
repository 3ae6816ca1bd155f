// Any bytes into the readers of tunnelled data: the first byte chooses the reader, the rest is
// what a server put into the tunnel. 0: the PEAP inner client (a run of inner packets, each after
// a one-byte length) and the first-TLV reader; 1 to 5: the TTLS AVP reader and the inner PAP,
// CHAP, MS-CHAP, MS-CHAP-V2 and EAP clients, called twice on the AVPs so that the later-call
// readers run; every output must stay within the tunnel's 4096 bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "wlan/supplicant/eap/peap.h"
#include "wlan/supplicant/eap/tests/fake_context.h"
#include "wlan/supplicant/eap/ttls.h"

namespace {

void Peap(FakeContext& context, const uint8_t* data, size_t size) {
  static_cast<void>(peap::ReadFirstTlv(std::span<const uint8_t>(data, size)));
  supplicant::EapMethodSettings types;
  types.allowed_eap_types = {4, 6, 26};
  ybrelonPeapAuthClientEap inner(&context, &types);
  size_t position = 0;
  while (position < size) {
    const size_t length = data[position++];
    const size_t n = length < size - position ? length : size - position;
    const std::vector<uint8_t> packet(data + position, data + position + n);
    position += n;
    inner.ProcessPacket(packet.data(), packet.size());
    if (inner.Output().size() > ybrelonPeapAuthClientEap::kResponseRoom) std::abort();
  }
  inner.GetName();
  inner.GetFinalStatus();
}

void Ttls(FakeContext& context, uint8_t choice, const uint8_t* data, size_t size) {
  std::vector<ttls::Avp> avps;
  if (!ttls::ReadAvps(std::span<const uint8_t>(data, size), avps)) return;
  for (const auto& avp : avps) {
    if (avp.data.data() < data || avp.data.data() + avp.data.size() > data + size) std::abort();
  }
  supplicant::EapMethodSettings types;
  types.allowed_eap_types = {4, 26};
  std::unique_ptr<ybrelonTtlsAuthClient> client;
  switch (choice) {
    case 1: client = std::make_unique<ybrelonTtlsAuthClientPap>(&context, size % 2 == 0); break;
    case 2: client = std::make_unique<ybrelonTtlsAuthClientChap>(&context); break;
    case 3: client = std::make_unique<ybrelonTtlsAuthClientMschap>(&context); break;
    case 4: client = std::make_unique<ybrelonTtlsAuthClientMschap2>(&context); break;
    default: client = std::make_unique<ybrelonTtlsAuthClientEap>(&context, &types); break;
  }
  client->SetChallenge(std::vector<uint8_t>(client->GetChallengeLength(), 0x5A));
  for (int call = 0; call < 3; ++call) {
    std::vector<uint8_t> used(avps.size(), 0), out;
    client->Run(avps, used, out);
    if (out.size() > 4096) std::abort();
  }
  client->GetName();
  client->GetFinalStatus();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeContext context;
  context.answers_challenges = true;
  context.challenge_answer = "token";
  context.credentials = std::make_pair(std::string("old"), std::string("new"));
  const uint8_t choice = data[0] % 6;
  if (choice == 0) {
    Peap(context, data + 1, size - 1);
  } else {
    Ttls(context, choice, data + 1, size - 1);
  }
  return 0;
}
