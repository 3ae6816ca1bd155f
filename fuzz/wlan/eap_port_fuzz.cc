// Any bytes as a run of EAP packets (each after a one-byte length, the next byte's low bits an
// elapsed time) through the port object's classifier, its state machine and the session's
// sequencer, with an identity that allows MD5, GTC, MS-CHAP-V2 and LEAP. The port must never
// send an EAP-Response above 1400 bytes and must end in one of its seven states.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "wlan/supplicant/eap/supp_auth.h"

namespace {

struct Owner : ybrelonSuppAuthObserver {
  void StatusChanged(const ybrelonSuppAuthStatus&) override {}
  void TransmitEapol(const uint8_t*, size_t length) override {
    if (length > 4 + ybrelonSupplicantEapSession::kMaximumResponse) std::abort();
  }
  std::optional<ybSecureString> RequestString(size_t) override { return ybSecureString("pw"); }
  std::optional<ybSecureString> RequestResponseData(std::string_view) override { return ybSecureString("token"); }
  std::optional<ybSecureString> RequestTokenCode() override { return std::nullopt; }
  bool RequestCredentials(std::string_view, ybSecureString& a, ybSecureString& b) override {
    a.Assign("old");
    b.Assign("new");
    return true;
  }
  std::optional<uint32_t> ValidateServerCertificate(ybrelonSuppContext*, const std::vector<std::vector<uint8_t>>&) override {
    return std::nullopt;
  }
  void AuthenticationStarted() override {}
  void StartsExhausted() override {}
  void AuthenticationSucceeded() override {}
  void AuthenticationFailed(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Owner owner;
  ybrelonSuppAuth port(&owner);
  auto* identity = new ybrelonSuppIdentity(nullptr);
  identity->user_name = "user@realm";
  identity->methods.outer.allowed_eap_types = {26, 4, 6, 17};
  port.SetIdentity(identity);
  identity->Release();
  port.SetPortEnabled(true);
  size_t position = 0;
  while (position + 2 <= size) {
    const size_t length = data[position];
    port.ElapseTimers((data[position + 1] & 0x3F) * 1000u);
    position += 2;
    const size_t n = length < size - position ? length : size - position;
    std::vector<uint8_t> packet(data + position, data + position + n);  // exact size: reads past it are caught
    port.ReceiveEap(packet.data(), packet.size());
    port.Step();
    position += n;
  }
  if (port.Machine().state < 1 || port.Machine().state > 7) std::abort();
  return 0;
}
