// Any bytes as a run of received EAPOL frames (each after a one-byte length) through a
// synchronous link: the framing, the dispatch to the port object and its EAP side, with a host
// that answers the password and checks every frame the link sends (never a response above 1400
// bytes, never a frame whose body length lies).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wlan/supplicant/api/link.h"

namespace {

void OnRecord(uintptr_t, YbSuppCallbackRecord* record) {
  if (record->type == 8) {
    auto* t = reinterpret_cast<YbRecordTransmit*>(record);
    if (t->length < 4 || t->length > 4 + ybrelonSupplicantEapSession::kMaximumResponse) std::abort();
    if (4u + (t->frame[2] << 8 | t->frame[3]) != t->length) std::abort();
  }
  if (record->type == 11) {
    auto* s = reinterpret_cast<YbRecordString*>(record);
    s->answer = std::malloc(3);
    std::memcpy(s->answer, "pw", 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* context = new ybrelonSuppContext;
  auto* identity = new ybrelonSuppIdentity(context);
  identity->user_name = "user@realm";
  identity->methods.outer.allowed_eap_types = {26, 4, 6, 17};
  auto* link = new ybSuppLinkSynchronous(false);
  link->SetCallback(&OnRecord, 0);
  link->Initialize();
  link->SetIdentity(identity);
  link->PortUp();
  size_t position = 0;
  while (position < size) {
    const size_t length = data[position++];
    const size_t n = length < size - position ? length : size - position;
    std::vector<uint8_t> frame(data + position, data + position + n);  // exact size: reads past it are caught
    link->ReceiveEapol(frame.data(), static_cast<uint32_t>(frame.size()));
    uint32_t timeout = 0;
    link->Process(&timeout);
    if (timeout > ybrelonSuppLink::kMaxTimeout) std::abort();
    position += n;
  }
  link->Terminate();
  link->Release();
  identity->Release();
  context->Release();
  return 0;
}
