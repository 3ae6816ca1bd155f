// Any bytes into EAP-FAST's readers: the first byte chooses. 0: the TLV reader (every entry must
// lie within the data); 1: the peer's phase-2 TLVs (no tunnel behind them); 2: a PAC the host
// hands back for the Start's A-ID; 3: EAP-FAST's token card on the rest as one EAP request.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wlan/supplicant/eap/fast.h"
#include "wlan/supplicant/eap/tests/fake_context.h"

namespace {

struct Owner : ybrelonClientInfoObserver {
  std::vector<uint8_t> pac;
  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  std::optional<ybSecureString> PromptPassword(size_t) override { return std::nullopt; }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view) override { return std::nullopt; }
  std::optional<ybSecureString> PromptTokenCode() override { return std::nullopt; }
  bool PromptCredentialPair(std::string_view, ybSecureString&, ybSecureString&) override { return false; }
  void SimNotificationCode(uint32_t) override {}
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>&) override { return 8; }
  void DeclareSuccess() override {}
  bool LookUpPac(std::string_view, std::string_view, std::span<const uint8_t>, std::vector<uint8_t>& out) override {
    out = pac;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      fast::TlvSet set(rest);
      for (uint16_t type = 0; type < fast::TlvSet::kTypes; ++type) {
        const auto whole = set.Whole(type), value = set.Value(type);
        if (whole.size() != (set.Find(type) != nullptr ? value.size() + 4 : 0)) std::abort();
        if (!whole.empty() && (whole.data() < rest.data() || whole.data() + whole.size() > rest.data() + rest.size())) {
          std::abort();
        }
      }
      break;
    }
    case 1:
    case 2: {
      Owner owner;
      auto* info = new ybrelonClientInfo(&owner, 0, nullptr);
      {
        ybrelonEapClientFast method(info);
        if (data[0] % 4 == 1) {
          method.ProcessTlvs(rest);
        } else {
          owner.pac.assign(rest.begin(), rest.end());
          const uint8_t start[] = {0, 4, 0, 2, 'i', 'd'};
          method.LookUpPac(start);
        }
        uint8_t key[64];
        if (method.GetKeyMaterial(key)) std::abort();  // no tunnel: never keys
        method.GetName();
      }
      info->Release();
      break;
    }
    default: {
      FakeContext context;
      ybrelonEapClientGenericTokenCard_FAST card(&context, true);
      card.Initialize();
      card.ProcessRequest(rest.data(), rest.size());
      uint8_t out[4096];
      size_t length = 0;
      card.GetResponse(out, sizeof out, &length);
      break;
    }
  }
  return 0;
}
