// Any bytes as a run of received EAPOL frames (each after a one-byte length) through a
// synchronous link in any of its states: the first byte chooses the network (wired 802.1X, WPA2
// with 802.1X, WPA2 by passphrase, dynamic WEP, none), a length byte of 255 is a host call
// instead (port down, port up, reauthenticate, flush, terminate, by the next byte). The host
// answers the password and checks every frame the link sends (never a response above 1400 bytes,
// never a frame whose body length lies) and that no key of an 802.1X network is handed to it while
// the port is not authorized.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wlan/supplicant/api/link.h"

namespace {

ybSuppLinkSynchronous* g_link = nullptr;
bool g_dot1x_keys = false;

void OnRecord(uintptr_t, YbSuppCallbackRecord* record) {
  if ((record->type == 5 || record->type == 6) && g_dot1x_keys && !g_link->Link().Port().Machine().suppStatus) {
    std::abort();
  }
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
  g_link = link;
  link->SetCallback(&OnRecord, 0);
  link->Initialize();
  link->SetIdentity(identity);
  size_t position = 0;
  // wired 802.1X, WPA2 802.1X, WPA2 passphrase, dynamic WEP, nothing
  static constexpr uint32_t kNetworks[5][4] = {{1, 0, 0, 0}, {1, 4, 2, 3}, {0, 4, 1, 3}, {1, 1, 2, 1}, {0, 0, 0, 0}};
  const uint32_t* n = kNetworks[size > 0 ? data[position++] % 5 : 0];
  auto* info = new ybrelonSuppNetworkInfo;
  info->ieee8021x_enabled = n[0];
  info->association_mode = n[1];
  info->key_management = n[2];
  info->encryption = n[3];
  info->passphrase.Assign("fuzzing passphrase");
  g_dot1x_keys = n[2] == 2;
  link->SetNetworkInfo(info);
  info->Release();
  link->PortUp();
  while (position < size) {
    const size_t length = data[position++];
    if (length == 255 && position < size) {
      switch (data[position++] % 5) {
        case 0: link->PortDown(); break;
        case 1: link->PortUp(); break;
        case 2: link->Reauthenticate(); break;
        case 3: link->FlushCachedSecurityAssociations(); break;
        default: link->Terminate(); break;
      }
      continue;
    }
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
