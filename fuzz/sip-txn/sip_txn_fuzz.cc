// Fuzz target of the transaction layer's receive path: an input is a series of SIP messages
// separated by a line "#<digit>"; each is decoded and matched against a store that holds live
// client and server transactions of every kind, and the digit advances the manual clock by that
// many half seconds so that the timers fire between messages. Every input ends with the store
// freed: nothing may be left running.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/tests/hooks_double.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/kernel/clock.h"

namespace {

using namespace sip;

const char* const kLive[] = {
    "INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=z9hG4bK-i\r\nFrom: <sip:a@h>;tag=f\r\nTo: <sip:b@h>\r\n"
    "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
    "MESSAGE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=z9hG4bK-m\r\nFrom: <sip:a@h>;tag=f\r\nTo: <sip:b@h>\r\n"
    "Call-ID: c1\r\nCSeq: 2 MESSAGE\r\nContent-Length: 0\r\n\r\n",
};
const char* const kIncoming[] = {
    "INVITE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP b;branch=z9hG4bK-s\r\nFrom: <sip:b@h>;tag=g\r\nTo: <sip:a@h>\r\n"
    "Call-ID: c2\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
    "OPTIONS sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP b;branch=z9hG4bK-o\r\nFrom: <sip:b@h>;tag=g\r\nTo: <sip:a@h>\r\n"
    "Call-ID: c2\r\nCSeq: 2 OPTIONS\r\nContent-Length: 0\r\n\r\n",
};

Ref<SipMessage> decode(std::string text) {
  Ref<SipMessage> m;
  std::uint32_t o = 0;
  Error e = 0;
  std::size_t len = text.size();
  text.push_back('\0');
  (void)sip_decodeMessage(text.data(), &m, &o, len, nullptr, &e);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::ManualClock clock;
  testing::Hooks::Get().Reset();
  Error err = 0;
  if (!uak_fn_uaTxnStoreInit(&err)) std::abort();
  Ref<Uak_st_transportInfo> dest = make<Uak_st_transportInfo>();
  dest->address = "192.0.2.2";
  dest->port = 5060;
  Ref<Uak_st_msgContext> ctx;
  (void)uak_fn_uaInitMsgContext(&ctx, nullptr, nullptr, nullptr, 0x41, &err);
  for (const char* t : kLive) {
    Ref<Uak_st_txnKey> k;
    if (Ref<SipMessage> m = decode(t)) (void)uak_fn_uaTxnSendMessage(m.get(), dest.get(), 0, ctx.get(), 1, &k, &err);
  }
  for (const char* t : kIncoming) {
    Ref<Uak_st_txnKey> k;
    std::uint32_t r = 0;
    if (Ref<SipMessage> m = decode(t)) (void)uak_fn_uaTxnReceiveMessage(m.get(), ctx.get(), &r, &k, &err);
  }
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    std::size_t cut = in.find("\n#");
    std::string_view one = in.substr(0, cut);
    unsigned steps = 0;
    if (cut == std::string_view::npos) {
      in = {};
    } else {
      in.remove_prefix(cut + 2);
      if (!in.empty()) {
        steps = static_cast<unsigned char>(in[0]) % 10;
        in.remove_prefix(1);
      }
    }
    std::vector<char> buf(one.begin(), one.end());
    buf.push_back('\0');
    Ref<SipMessage> m;
    Ref<Uak_st_txnKey> k;
    std::uint32_t result = 0;
    (void)uak_fn_uaDecodeAndMatchTxn(buf.data(), &m, ctx.get(), one.size(), nullptr, &result, &k, &err);
    for (unsigned i = 0; i < steps; ++i) {
      clock.Advance(500);
      testing::Hooks::Get().RunDue();
    }
  }
  uak_fn_uaTxnStoreFree();
  if (testing::Hooks::Get().PendingTimers() != 0 || testing::Hooks::Get().LiveHandles() != 0) std::abort();
  return 0;
}
