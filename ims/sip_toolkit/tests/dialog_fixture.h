// The adapter's part for the receive and send tests: every packet goes into a fresh call object
// and event context, is decoded, matched against the dialogs kept here by their keys and then
// merged into its dialog or handled as a new request; sends go through the toolkit's send path to
// the hook doubles. Time runs on a manual clock; at the end every transaction is run out and
// nothing may be left alive.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/send.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/kernel/clock.h"

namespace sip::testing {

inline const std::string kAgent = "127.0.0.1";
inline constexpr std::uint16_t kAgentPort = 5060;

// What one received packet came to.
struct Received {
  int decode = -1;       // `Uak_ty_messageResult` of the decode
  int result = -1;       // `uak_ivk_uaUpdateCallDetails`'s check result, or `uak_ivk_uaHandleCall`'s 1/0
  bool matched = false;  // merged into a known dialog
  Error code = 0;
  Ref<Uak_st_callObject> call;  // the dialog, or the temporary call object
  Ref<Uak_st_callObject> temp;  // the call object the packet was decoded into
  bool answered = false;        // the adapter sent the response the toolkit formed
};

// Codes with which the toolkit leaves a refusing response for the adapter to send.
inline bool responseFormed(Error code) {
  return code == kErrNoCall || code == kErrUnknownMethod || code == kErrBadExtension ||
         (code >= kErrRefused405Cancel && code <= kErrRefused422) || code == 2083;
}

class DialogTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    if (std::getenv("SIP_TRACE")) errorReporting().mask = 7;
    Error e = 0;
    ASSERT_EQ(uak_fn_uaTxnStoreInit(&e), 1);
    ASSERT_EQ(uak_ivk_uaInitInitData(&profile_, &err_), 1);
    ASSERT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), "Alice", "alice@127.0.0.1", 0, "sip", &err_), 1);
    ASSERT_EQ(uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "alice@127.0.0.1", kAgentPort, "sip", &err_), 1);
    ASSERT_EQ(uak_ivk_uaSetDefaultTransport(profile_.get(), kAgent.c_str(), kAgentPort, &err_), 1);
  }

  void TearDown() override {
    for (Ref<Uak_st_callObject>& d : dialogs_) {
      Uak_st_error e;
      (void)uak_fn_uaStopNoAnswerTimer(d.get(), &e);
      if (d->sessionTimer && d->sessionTimer->timer) (void)uak_fn_uaStopSessionTimer(d.get(), &e);
    }
    runClock(300000);
    EXPECT_EQ(uak_fn_uaTxnStore().entries, 0u) << "transactions left";
    dialogs_.clear();
    uak_fn_uaTxnStoreFree();
    profile_.reset();
    EXPECT_EQ(uak_fn_uaLiveCallObjects(), 0u) << "call objects left";
    EXPECT_EQ(uak_fn_uaLiveEventContexts(), 0u) << "event contexts left";
    EXPECT_EQ(Hooks::Get().PendingTimers(), 0u);
    ToolkitTest::TearDown();
  }

  // Moves the clock in steps of 100 ms, firing what comes due.
  void runClock(std::uint64_t ms) {
    for (std::uint64_t done = 0; done < ms; done += 100) {
      clock_.Advance(ms - done < 100 ? ms - done : 100);
      Hooks::Get().RunDue();
    }
  }

  // A call object of this side with the profile and the peer as To.
  Ref<Uak_st_callObject> newOutgoing(const std::string& to = "bob@127.0.0.2", std::uint16_t port = 5070) {
    Ref<Uak_st_callObject> co = newCall();
    EXPECT_EQ(uak_ivk_uaSetInitDataInCallObject(co.get(), profile_, &err_), 1);
    EXPECT_EQ(uak_ivk_uaSetTo(co.get(), nullptr, to.c_str(), port, "sip", &err_), 1);
    return co;
  }

  Ref<Uak_st_eventContext> packetContext(std::uint32_t scheme, const std::string& source, std::int32_t socket) {
    Ref<Uak_st_eventContext> ev;
    EXPECT_EQ(uak_ivk_uaInitEventContext(&ev, &err_), 1);
    ev->transpAddr = make<Uak_st_transportInfo>();
    ev->transpAddr->address = source;
    ev->transpAddr->socket = socket;
    ev->transportScheme = scheme;
    ev->noAnswerTime = noAnswerTime_;
    return ev;
  }

  // One packet, as the adapter handles it.
  Received receive(std::string text, std::uint32_t scheme = 1, const std::string& source = "127.0.0.2",
                   std::int32_t socket = -1) {
    Received r;
    Ref<Uak_st_callObject> temp = newCall();
    Ref<Uak_st_eventContext> ev = packetContext(scheme, source, socket);
    std::uint32_t options = 0;
    std::size_t len = text.size();
    text.push_back('\0');
    std::string rest;
    Uak_st_error err;
    r.decode = uak_ivk_uaDecodeMessage(temp.get(), text.data(), &options, len, &rest, ev.get(), &err);
    r.code = err.code;
    r.call = temp;
    r.temp = temp;
    if (r.decode == kMsgStray && temp->uasTransaction->lastMessage &&
        temp->uasTransaction->lastMessage->startLine->text != "ACK") {
      // A request no transaction wants (a PRACK of no reliable response): the adapter answers 481.
      Ref<Uak_st_overlapTransInfo> o;
      Uak_st_error e;
      EXPECT_EQ(uak_ivk_uaSetInitDataInCallObject(temp.get(), profile_, &err_), 1);
      if (uak_ivk_uaRejectRequest(temp.get(), profile_.get(), 481, &o, &e)) answerFormed(temp.get(), &r);
    }
    if (r.decode != kMsgSuccess) return r;
    SipMessage* msg = toolkit_detail::heldMessage(temp.get());
    Ref<Uak_st_callObject> main, candidate;
    for (Ref<Uak_st_callObject>& d : dialogs_) {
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
      Ref<SipMessage> request = msg->kind == SipMessageRequest ? Ref<SipMessage>::share(msg) : Ref<SipMessage>();
      r.matched = true;
      r.result = uak_ivk_uaUpdateCallDetails(main.get(), temp.get(), ev.get(), &err);
      r.code = err.code;
      r.call = main;
      if (r.result != kCheckAccept && request && responseFormed(r.code)) answerFormed(temp.get(), &r);
      adoptForks();
      return r;
    }
    if (msg->kind != SipMessageRequest) {
      r.result = 0;
      r.code = kErrNoMatchingTxn;
      return r;
    }
    EXPECT_EQ(uak_ivk_uaSetInitDataInCallObject(temp.get(), profile_, &err_), 1);
    r.result = uak_ivk_uaHandleCall(temp.get(), ev.get(), &err);
    r.code = err.code;
    if (r.result == 0 && responseFormed(r.code)) {
      answerFormed(temp.get(), &r);
    } else if (msg->startLine && msg->startLine->text != "ACK" &&
               (r.result == 0 || (!Hooks::Get().callbacks.empty() &&
                                  Hooks::Get().callbacks.back().name == "StrayRequestReceived"))) {
      // The adapter's own answer to what the toolkit left unanswered: 481 to a stray, else 400.
      std::uint16_t code = r.result == 1 ? 481 : 400;
      Ref<Uak_st_overlapTransInfo> o;
      Uak_st_error e;
      if (uak_ivk_uaRejectRequest(temp.get(), profile_.get(), code, &o, &e)) answerFormed(temp.get(), &r);
    }
    if (r.result == 1 && !Hooks::Get().callbacks.empty() && Hooks::Get().callbacks.back().callObject == temp.get() &&
        Hooks::Get().callbacks.back().name == "NewCallReceived")
      dialogs_.push_back(temp);
    return r;
  }

  // Sends the response the toolkit left in the request's slot, as the adapter does.
  void answerFormed(Uak_st_callObject* co, Received* r) {
    Uak_st_txnRecordBase* slot = co->uasTransaction.get();
    for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
      if (o && o->lastMessage && o->lastMessage->kind == SipMessageResponse) slot = o.get();
    SipMessage* m = slot ? slot->lastMessage.get() : nullptr;
    if (!m || m->kind != SipMessageResponse) return;
    Uak_st_error e;
    r->answered = uak_ivk_uaSendCallToPeer(co, m, 0x41, 0, nullptr, &e) == 1;
    EXPECT_TRUE(r->answered) << e.code << " " << e.text;
  }

  // Call objects the fork callback handed to the adapter become dialogs.
  void adoptForks() {
    for (const CallbackEvent& e : Hooks::Get().callbacks)
      if (e.name == "ForkedResponseReceived") {
        bool known = false;
        for (const Ref<Uak_st_callObject>& d : dialogs_) known = known || d.get() == e.callObject;
        if (!known) dialogs_.push_back(Ref<Uak_st_callObject>::share(e.callObject));
      }
  }

  // Sends what the call object's side holds.
  int send(Uak_st_callObject* co, SipMessage* msg) {
    Ref<Uak_st_eventContext> ev;
    EXPECT_EQ(uak_ivk_uaInitEventContext(&ev, &err_), 1);
    ev->noAnswerTime = noAnswerTime_;
    return uak_ivk_uaSendCallToPeer(co, msg, 0x41, 0, ev.get(), &err_);
  }
  int sendResponse(Uak_st_callObject* co, std::uint32_t code, const char* method = "INVITE",
                   Uak_st_overlapTransInfo* record = nullptr, std::uint32_t reliable = 0) {
    if (!uak_ivk_uaFormResponse(code, method, co, record, reliable, &err_)) return 0;
    Uak_st_overlapTransInfo* rec = record;
    if (reliable && !co->overlapTransInfo.empty()) rec = co->overlapTransInfo.back().get();
    Ref<SipMessage> m = rec ? rec->lastMessage : co->uasTransaction->lastMessage;
    return send(co, m.get());
  }
  int sendRequest(Uak_st_callObject* co, const char* method) {
    if (!uak_ivk_uaFormRequest(method, co, nullptr, &err_)) return 0;
    Ref<SipMessage> m = co->uacTransaction->lastMessage;
    return send(co, m.get());
  }

  // The last text the agent sent, and its header value.
  static std::string lastSent() { return Hooks::Get().sent.empty() ? std::string() : Hooks::Get().sent.back().text; }
  static std::string header(const std::string& t, const std::string& name) {
    std::size_t at = t.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return t.substr(at, t.find("\r\n", at) - at);
  }
  static std::string tagIn(const std::string& headerValue) {
    std::size_t at = headerValue.find(";tag=");
    if (at == std::string::npos) return {};
    at += 5;
    return headerValue.substr(at, headerValue.find_first_of(";>", at) - at);
  }
  std::vector<std::string> callbackNames() const {
    std::vector<std::string> out;
    for (const CallbackEvent& e : Hooks::Get().callbacks) out.push_back(e.name);
    return out;
  }

  // A request of the peer bob at 127.0.0.2:5070 to alice.
  static std::string peerRequest(const std::string& method, std::uint32_t cseq, const std::string& branch,
                                 const std::string& toTag = "", const std::string& extra = "",
                                 const std::string& callId = "peer-call-1", const std::string& body = "") {
    return method + " sip:alice@127.0.0.1:5060 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.2:5070;branch=" + branch + "\r\n"
           "From: <sip:bob@127.0.0.2>;tag=bob-tag\r\n"
           "To: <sip:alice@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
           "Contact: <sip:bob@127.0.0.2:5070>\r\n"
           "Max-Forwards: 70\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The peer's response to the request text the agent sent, with its To tag.
  static std::string peerResponse(const std::string& sentRequest, std::uint32_t code, const std::string& toTag,
                                  const std::string& extra = "") {
    std::string cseq = header(sentRequest, "CSeq");
    return "SIP/2.0 " + std::to_string(code) + " Whatever\r\n"
           "Via: " + header(sentRequest, "Via") + "\r\n"
           "From: " + header(sentRequest, "From") + "\r\n"
           "To: " + header(sentRequest, "To") + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + header(sentRequest, "Call-ID") + "\r\n"
           "CSeq: " + cseq + "\r\n"
           "Contact: <sip:bob@127.0.0.2:5070>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
  }

  static inline const std::string kSdp =
      "v=0\r\no=bob 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

  platform::ManualClock clock_;
  std::uint32_t noAnswerTime_ = 0;
  Ref<Uak_st_initData> profile_;
  std::vector<Ref<Uak_st_callObject>> dialogs_;
};

}  // namespace sip::testing
