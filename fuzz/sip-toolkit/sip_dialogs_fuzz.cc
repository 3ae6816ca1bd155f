// Fuzz target of the toolkit's receive path: each input is a packet handed to the toolkit as the
// adapter does (decode into a fresh call object, match against the dialogs, merge into the one
// it belongs to or handle as a new request), against an established dialog (an INVITE answered
// and acknowledged) and an early one (an INVITE sent, no answer yet). "$BRANCH" and "$TAG" in an
// input become the early dialog's Via branch and From tag, so responses reach its transaction.
// The challenges of whatever the early dialog's UAC transaction then holds go through the
// challenge reader. Everything is released at the end: no call object may be left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ims/sip_toolkit/auth.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/send.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/tests/hooks_double.h"
#include "ims/sip_toolkit/transaction.h"

namespace {

using namespace sip;

struct Agent {
  Ref<Uak_st_initData> profile;
  std::vector<Ref<Uak_st_callObject>> dialogs;

  void packet(std::string text) {
    Ref<Uak_st_callObject> temp;
    Ref<Uak_st_eventContext> ev;
    Uak_st_error err;
    if (!uak_ivk_uaInitCall(&temp, &err) || !uak_ivk_uaInitEventContext(&ev, &err)) return;
    ev->transpAddr = make<Uak_st_transportInfo>();
    ev->transpAddr->address = "127.0.0.2";
    ev->transportScheme = 1;
    std::size_t len = text.size();
    text.push_back('\0');
    std::uint32_t options = 0;
    if (uak_ivk_uaDecodeMessage(temp.get(), text.data(), &options, len, nullptr, ev.get(), &err) != kMsgSuccess) return;
    SipMessage* msg = toolkit_detail::heldMessage(temp.get());
    Ref<Uak_st_callObject> main, candidate;
    for (Ref<Uak_st_callObject>& d : dialogs) {
      std::int32_t match = 0;
      if (!uak_ivk_uaCompareCallObjectKeys(temp.get(), d.get(), msg, &match, &err)) continue;
      if (match == 1) {
        main = d;
        break;
      }
      if (match == 2) candidate = d;
    }
    if (!main) main = candidate;
    if (main) {
      (void)uak_ivk_uaUpdateCallDetails(main.get(), temp.get(), ev.get(), &err);
      return;
    }
    if (msg->kind != SipMessageRequest) return;
    (void)uak_ivk_uaSetInitDataInCallObject(temp.get(), profile, &err);
    std::uint16_t code = 0;
    (void)uak_ivk_uaValidateUri(temp.get(), profile.get(), &code, &err);
    (void)uak_ivk_uaIsSupportedMsgBody(temp.get(), profile.get(), &err);
    if (uak_ivk_uaHandleCall(temp.get(), ev.get(), &err) && dialogs.size() < 8) dialogs.push_back(temp);
  }
  static bool send(Uak_st_callObject* co, SipMessage* m) {
    Uak_st_error err;
    return m && uak_ivk_uaSendCallToPeer(co, m, 0x41, 0, nullptr, &err) == 1;
  }
};

std::string replaced(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sip;
  testing::Hooks::Get().Reset();
  Uak_st_toolkitInit init;
  Uak_st_error err;
  Error e = 0;
  if (!uak_ivk_uaInitToolkit(&init, &err) || !uak_fn_uaTxnStoreInit(&e)) return 0;
  {
    Agent a;
    // A forked response's call object is the adapter's to keep (and release).
    testing::Hooks::Get().onCallback = [&a](const testing::CallbackEvent& ev) {
      if (ev.name == "ForkedResponseReceived") a.dialogs.push_back(Ref<Uak_st_callObject>::share(ev.callObject));
      return 1;
    };
    (void)uak_ivk_uaInitInitData(&a.profile, &err);
    (void)uak_ivk_uaSetDefaultFrom(a.profile.get(), "Alice", "alice@127.0.0.1", 0, "sip", &err);
    (void)uak_ivk_uaAddDefaultContact(a.profile.get(), nullptr, "alice@127.0.0.1", 5060, "sip", &err);
    (void)uak_ivk_uaSetDefaultTransport(a.profile.get(), "127.0.0.1", 5060, &err);
    // The established dialog.
    a.packet("INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK-est\r\n"
             "From: <sip:bob@127.0.0.2>;tag=bob\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: fz-est\r\nCSeq: 1 INVITE\r\n"
             "Contact: <sip:bob@127.0.0.2:5070>\r\nContent-Length: 0\r\n\r\n");
    if (!a.dialogs.empty()) {
      Uak_st_callObject* est = a.dialogs[0].get();
      if (uak_ivk_uaFormResponse(200, "INVITE", est, nullptr, 0, &err)) Agent::send(est, est->uasTransaction->lastMessage.get());
      std::string tag(toolkit_detail::tagOf(est->commonInfo->key->localHeader.body.get()));
      a.packet("ACK sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5070;branch=z9hG4bK-ack\r\n"
               "From: <sip:bob@127.0.0.2>;tag=bob\r\nTo: <sip:alice@127.0.0.1>;tag=" + tag +
               "\r\nCall-ID: fz-est\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
    }
    // The early dialog.
    Ref<Uak_st_callObject> early;
    if (uak_ivk_uaInitCall(&early, &err) && uak_ivk_uaSetInitDataInCallObject(early.get(), a.profile, &err) &&
        uak_ivk_uaSetTo(early.get(), nullptr, "carol@127.0.0.3", 5080, "sip", &err) && uak_ivk_uaMakeCall(early.get(), &err) &&
        Agent::send(early.get(), early->uacTransaction->lastMessage.get()))
      a.dialogs.push_back(early);
    std::string input(reinterpret_cast<const char*>(data), size);
    if (early && early->commonInfo->key) {
      input = replaced(input, "$BRANCH", early->commonInfo->key->localViaBranch);
      input = replaced(input, "$TAG", std::string(toolkit_detail::tagOf(early->commonInfo->from.body.get())));
      input = replaced(input, "$CALLID", early->commonInfo->callId);
    }
    a.packet(input);
    if (early) {
      List<Uak_st_authenticationParams> params;
      (void)uak_ivk_uaGetAuthParams(early.get(), nullptr, &params, &err);
    }
    for (Ref<Uak_st_callObject>& d : a.dialogs) {
      (void)uak_fn_uaStopNoAnswerTimer(d.get(), &err);
      if (d->sessionTimer && d->sessionTimer->timer) (void)uak_fn_uaStopSessionTimer(d.get(), &err);
    }
    uak_fn_uaTxnStoreFree();
  }
  uak_ivk_uaDeInitToolkit();
  testing::Hooks::Get().Reset();
  if (uak_fn_uaLiveCallObjects() != 0) std::abort();
  return 0;
}
