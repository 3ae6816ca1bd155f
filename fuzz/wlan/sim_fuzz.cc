// Any bytes into EAP-SIM/AKA's readers: the first byte chooses. 0: the packet reader, then the
// decrypted-data reader over AT_ENCR_DATA (every attribute must lie within the bytes); 1 and 2:
// the EAP-SIM and EAP-AKA peers on the rest as one request, with a host that answers every
// question (triplets, AKA results, a stored record), the second byte choosing the AKA outcome.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wlan/supplicant/eap/sim.h"
#include "wlan/supplicant/eap/tests/fake_context.h"

namespace {

struct Host : FakeContext {
  uint32_t aka_status = 0;
  std::optional<std::string> GetSimIdentity(uint8_t, uint32_t kind, uint32_t* status) override {
    *status = 0;
    return kind == 1 ? std::optional<std::string>("1001010123456789") : std::nullopt;
  }
  bool RunSimAlgorithm(uint8_t type, std::span<const uint8_t> request, std::vector<uint8_t>& result,
                       uint32_t* status) override {
    *status = type == 23 ? aka_status : 0;
    result.assign(type == 18 ? request.size() / 16 * 12 : aka_status == 0x14001 ? 14 : 48, 0x5A);
    return true;
  }
  bool GetSimReauthRecord(uint8_t, std::vector<uint8_t>& record, uint32_t* status) override {
    *status = 0;
    record.assign(54, 0x33);
    return true;
  }
};

void CheckAttributes(radEapSimPayloadParser& p, const uint8_t* begin, size_t size) {
  for (int i = 0; i < 1000; ++i) {
    if (p.NextAttribute() != radEapSimPayloadParser::Next::kAttribute) return;
    if (p.ByteLength() < 4 || p.Start() < begin || p.Start() + p.ByteLength() > begin + size) std::abort();
  }
  std::abort();  // more attributes than bytes allow
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 3) {
    case 0: {
      radEapSimParser p;
      if (!p.ReadHeader(rest, length)) break;
      CheckAttributes(p, rest, length);
      radEapSimCrypto keys;
      const uint8_t mk[20] = {1}, k_encr[16] = {2}, k_aut[16] = {3};
      keys.SetKeys(mk, k_encr, k_aut);
      if (auto plain = p.Decrypt(keys)) {
        if (plain->size() % 16 != 0) std::abort();
        radEapSimEncrDataParser e;
        e.SetPayload(plain->data(), plain->size());
        CheckAttributes(e, plain->data(), plain->size());
      }
      break;
    }
    default: {
      Host host;
      host.aka_status = data[1] % 3 == 1 ? 0x14001 : data[1] % 3 == 2 ? 0x14002 : 0;
      std::unique_ptr<ybrelonEapClientSimAkaBase> peer;
      if (data[0] % 3 == 1) {
        peer = std::make_unique<ybrelonEapClientSim>(&host);
      } else {
        peer = std::make_unique<ybrelonEapClientAka>(&host);
      }
      if (peer->ProcessRequest(rest + 1, length - 1) == 0) {
        uint8_t out[1400];
        size_t n = 0;
        if (peer->GetResponse(out, sizeof out, &n) == 0 && (n < 8 || static_cast<size_t>(out[2] << 8 | out[3]) != n)) std::abort();
      }
      uint8_t key[64];
      peer->GetKeyMaterial(key);
      break;
    }
  }
  return 0;
}
