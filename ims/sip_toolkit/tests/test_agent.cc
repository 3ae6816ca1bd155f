/*
 * Runs a SIP endpoint in one thread over real loopback sockets. Pump polls them, cuts TCP streams
 * into messages and passes each one to OnPacket, which decodes it into a temporary call object and
 * then either merges that into a stored dialog or lets the toolkit handle it as a new request. The
 * toolkit reports through OnCallback, which queues its replies as closures, and RunActions runs
 * them after the toolkit call has returned. Replies leave through SendHeld and come back to
 * Deliver by the onSend hook. The hooks and the transaction store are shared by the process, so
 * constructing a second agent would reset the first one's hooks.
 */
#include "ims/sip_toolkit/tests/test_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ims/sip_toolkit/auth.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/send.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/kernel/clock.h"

namespace sip::testing {

namespace {

// Takes the port in host byte order; port 0 lets bind choose a free one.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Tells the errors for which the toolkit has already formed a response in the call object.
// OnPacket then sends that response instead of making a second one with refuse.
bool responseFormed(Error code) {
  return code == kErrNoCall || code == kErrUnknownMethod || code == kErrBadExtension ||
         (code >= kErrRefused405Cancel && code <= kErrRefused422) || code == 2083;
}

// Gives an empty string when there is no record, no message or no readable method. The result is
// an owned copy because the caller keeps it in a queued action.
std::string methodOf(const Uak_st_overlapTransInfo* o) {
  const SipMessage* m = o ? o->lastMessage.get() : nullptr;
  if (!m) return {};
  std::string_view method;
  return uak_ivk_uaGetMethodFromSipMessage(m, &method, nullptr) ? std::string(method) : std::string();
}

}  // namespace

// If the toolkit or the store fails to start, both descriptors stay at -1, which ok() reports.
TestAgent::TestAgent() {
  Hooks::Get().Reset();
  if (std::getenv("SIP_TRACE")) errorReporting().mask = 7;
  Uak_st_toolkitInit init;
  Uak_st_error err;
  Error e = 0;
  if (!uak_ivk_uaInitToolkit(&init, &err) || !uak_fn_uaTxnStoreInit(&e)) return;
  // UDP and TCP must share one port number. The kernel picks a free UDP port, but the same TCP
  // port may be taken; then the next round closes the UDP socket and tries another, 20 times at
  // most.
  for (int attempt = 0; attempt < 20 && listener_ < 0; ++attempt) {
    if (udp_ >= 0) close(udp_);
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    if (bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
    socklen_t n = sizeof a;
    // Reads back the port the kernel chose. The address now holds it, so the TCP bind below asks
    // for the same one.
    getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 8) == 0) listener_ = l;
    else close(l);
  }
  // The contact and the transport carry port_, so the profile can only be filled once the sockets
  // are bound.
  if (!uak_ivk_uaInitInitData(&profile_, &err)) return;
  (void)uak_ivk_uaSetDefaultFrom(profile_.get(), "Alice", "alice@127.0.0.1", 0, "sip", &err);
  (void)uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "alice@127.0.0.1", port_, "sip", &err);
  (void)uak_ivk_uaSetDefaultTransport(profile_.get(), "127.0.0.1", port_, &err);
  (void)uak_ivk_uaAddDefaultHeader(profile_.get(), "SUPPORTED", "100rel", 0, &err);
  (void)uak_ivk_uaAddDefaultHeader(profile_.get(), "SUPPORTED", "timer", 0, &err);
  Hooks& h = Hooks::Get();
  // The closures capture this, so the hooks must be reset before the agent is gone; the destructor
  // does so.
  h.onSend = [this](const SentText& s) { return Deliver(s); };
  h.onCallback = [this](const CallbackEvent& ev) {
    OnCallback(ev);
    return 1;
  };
  h.onOpenSocket = [] { return static_cast<std::int32_t>(socket(AF_INET, SOCK_STREAM, 0)); };
  // The address is ignored, as peers are on loopback. A connected descriptor goes into conns_,
  // which is what makes Pump poll it and onIsConnected report it.
  h.onConnect = [this](std::int32_t fd, const std::string&, std::uint16_t port) {
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    conns_[fd].fd = fd;
    return 1;
  };
  h.onIsConnected = [this](std::int32_t fd) { return conns_.count(fd) ? 1 : 0; };
}

// Timers are stopped while the dialogs still exist. The hooks and sockets outlive the toolkit's
// shutdown, so whatever it calls while freeing its state still reaches this agent.
TestAgent::~TestAgent() {
  for (Ref<Uak_st_callObject>& d : dialogs_) {
    Uak_st_error e;
    (void)uak_fn_uaStopNoAnswerTimer(d.get(), &e);
    if (d->sessionTimer && d->sessionTimer->timer) (void)uak_fn_uaStopSessionTimer(d.get(), &e);
  }
  actions_.clear();
  dialogs_.clear();
  current_.reset();
  uak_fn_uaTxnStoreFree();
  profile_.reset();
  uak_ivk_uaDeInitToolkit();
  Hooks::Get().Reset();
  for (auto& [fd, c] : conns_) close(fd);
  if (udp_ >= 0) close(udp_);
  if (listener_ >= 0) close(listener_);
}

// Records the text before sending, so sentTexts also holds messages whose send failed. Returns 1
// only when the whole text was taken; a short write counts as failure.
int TestAgent::Deliver(const SentText& s) {
  sentTexts.push_back(s.text);
  if (s.transport == kSendDatagram) {
    sockaddr_in a = loopback(s.port);
    return sendto(udp_, s.text.data(), s.text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(s.text.size());
  }
  // The socket named by the toolkit may have been closed by the peer and dropped from conns_; a
  // new connection is then opened to the same port.
  int fd = s.socket;
  if (!conns_.count(fd)) fd = ConnectTo(s.address, s.port);
  if (fd < 0) return 0;
  return write(fd, s.text.data(), s.text.size()) == static_cast<ssize_t>(s.text.size());
}

// Returns -1 on failure. On success the connection is entered in conns_, so that replies arriving
// on it are read.
int TestAgent::ConnectTo(const std::string&, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  conns_[fd].fd = fd;
  return fd;
}

// A null message gives false without reaching the toolkit, so callers may pass lastMessage
// unchecked.
bool TestAgent::SendHeld(Uak_st_callObject* co, SipMessage* m) {
  Uak_st_error err;
  return m && uak_ivk_uaSendCallToPeer(co, m, 0x41, 0, nullptr, &err) == 1;
}

// The response is formed in the record when one is given, otherwise in the call's uasTransaction,
// which must then exist; it is sent from the same place.
bool TestAgent::SendResponse(Uak_st_callObject* co, std::uint32_t code, const char* method,
                             Uak_st_overlapTransInfo* record) {
  Uak_st_error err;
  if (!uak_ivk_uaFormResponse(code, method, co, record, 0, &err)) return false;
  return SendHeld(co, record ? record->lastMessage.get() : co->uasTransaction->lastMessage.get());
}

// Works as SendResponse does, but without a record the request is formed in uacTransaction and
// replaces the message held there.
bool TestAgent::SendRequest(Uak_st_callObject* co, const char* method, Uak_st_overlapTransInfo* record) {
  Uak_st_error err;
  if (!uak_ivk_uaFormRequest(method, co, record, &err)) return false;
  return SendHeld(co, record ? record->lastMessage.get() : co->uacTransaction->lastMessage.get());
}

// The call stays in dialogs_, so late packets still match it and dialogs() does not go down.
void TestAgent::Forget(Uak_st_callObject* co) {
  ++callsEnded;
  Uak_st_error e;
  (void)uak_fn_uaStopNoAnswerTimer(co, &e);
}

bool TestAgent::AddProxyRoute(std::uint16_t port) {
  Uak_st_error err;
  return uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "127.0.0.1", port, "lr", "sip", &err) == 1;
}

bool TestAgent::Call(const std::string& user, std::uint16_t port, std::uint32_t scheme) {
  Ref<Uak_st_callObject> co;
  Uak_st_error err;
  if (!uak_ivk_uaInitCall(&co, &err) || !uak_ivk_uaSetInitDataInCallObject(co.get(), profile_, &err) ||
      !uak_ivk_uaSetTo(co.get(), nullptr, (user + "@127.0.0.1").c_str(), port, "sip", &err))
    return false;
  // The values 1 and 2 are the ones Pump passes to OnPacket for UDP and TCP.
  co->commonInfo->transportScheme = scheme;
  if (!uak_ivk_uaMakeCall(co.get(), &err)) return false;
  // Stored before sending, so that the answer finds its dialog; a failed send leaves it stored.
  dialogs_.push_back(co);
  return SendHeld(co.get(), co->uacTransaction->lastMessage.get());
}

List<Uak_st_uacAuthInfo> TestAgent::Credentials(const List<Uak_st_authenticationParams>& params, bool replay) {
  List<Uak_st_uacAuthInfo> infos;
  for (const Ref<Uak_st_authenticationParams>& p : params) {
    Ref<Uak_st_uacAuthInfo> a = make<Uak_st_uacAuthInfo>();
    a->username = "alice";
    a->password = password;
    if (!p->qop.empty()) {
      a->qop = p->qop;
      a->cnonce = "c0ffee";
      // The count is kept per nonce: the first use sends 00000001 and the next 00000002. With
      // replay the second use sends 00000001 again, but a nonce not used before still starts at 1.
      std::uint32_t& n = nonceCounts_[p->nonce];
      if (!replay || n == 0) ++n;
      // Eight hex digits and the terminator.
      char nc[9];
      std::snprintf(nc, sizeof nc, "%08x", n);
      a->nonceCount = nc;
      nonceCountsSent.push_back(nc);
    }
    infos.push_back(a);
  }
  return infos;
}

bool TestAgent::Register(std::uint16_t port, int refreshes, bool replayCount) {
  Uak_st_error err;
  Ref<Uak_st_callObject> co;
  Ref<Uak_st_overlapTransInfo> rec;
  if (!uak_ivk_uaSetDefaultRegistrar(profile_.get(), "127.0.0.1", port, &err) || !uak_ivk_uaInitCall(&co, &err) ||
      !uak_ivk_uaSetInitDataInCallObject(co.get(), profile_, &err) ||
      !uak_ivk_uaSetTo(co.get(), nullptr, "alice@127.0.0.1", port, "sip", &err) ||
      !uak_ivk_uaInitOverlapTransInfo(&rec, &err) ||
      !uak_ivk_uaMakeRegister(co.get(), "600", &profile_->contacts, rec.get(), &err))
    return false;
  std::uint32_t number = 0;
  if (!uak_fn_uaGetMethodFromString("REGISTER", &number, &err)) return false;
  rec->method = number;
  // The REGISTER lives in an overlap record rather than in uacTransaction, and the call object has
  // to list that record for its response to be tracked.
  co->overlapTransInfo.push_back(rec);
  dialogs_.push_back(co);
  // OnCallback compares against this to tell the registration's completions from those of other
  // calls.
  registerCo_ = co;
  refreshesLeft_ = refreshes;
  replayCount_ = replayCount;
  return SendHeld(co.get(), rec->lastMessage.get());
}

// A REGISTER's final response: credentials for a challenge, then the refreshes with the nonce
// of the challenge that let the registration in.
void TestAgent::OnRegisterResponse(Uak_st_callObject* co, Uak_st_overlapTransInfo* o) {
  const SipMessage* resp = o ? o->lastMessage.get() : nullptr;
  // Provisional responses and anything that is not a response are ignored.
  if (!resp || resp->kind != SipMessageResponse || !resp->startLine || resp->startLine->number < 200) return;
  const std::uint32_t code = resp->startLine->number;
  registerCodes.push_back(code);
  Uak_st_error err;
  const List<Uak_st_authenticationParams>* params = nullptr;
  bool replay = false;
  if (code == 401 || code == 407) {
    registerChallenge_.clear();
    // registerCodes already includes this answer, so a challenge that comes as the fifth final
    // response or later gets no credentials. This ends the exchange with a registrar that keeps
    // refusing.
    if (registerCodes.size() > 4 || !uak_ivk_uaGetAuthParams(co, o, &registerChallenge_, &err) ||
        registerChallenge_.empty())
      return;
    params = &registerChallenge_;
  } else if (code == 200 && refreshesLeft_ > 0 && !registerChallenge_.empty()) {
    // With two refreshes and one challenge the codes are 401, 200, 200, 200, and with a qop the
    // counts sent are 1, 2, 3, or 1, 1, 1 when replaying. A registration accepted without a
    // challenge is not refreshed, as there is no nonce to reuse.
    --refreshesLeft_;
    params = &registerChallenge_;
    replay = replayCount_;
  } else {
    return;
  }
  List<Uak_st_uacAuthInfo> infos = Credentials(*params, replay);
  if (!uak_ivk_uaFormRequestWithAuthorization(co, o, "REGISTER", 0, params, &infos, &err)) return;
  // The final response took the record off the call object; the new request is tracked again,
  // as the adapter tracks every request outside a call.
  Ref<Uak_st_overlapTransInfo> record = Ref<Uak_st_overlapTransInfo>::share(o);
  if (std::find(co->overlapTransInfo.begin(), co->overlapTransInfo.end(), record) == co->overlapTransInfo.end())
    co->overlapTransInfo.push_back(record);
  (void)SendHeld(co, o->lastMessage.get());
}

// The toolkit is still working on the call object when it calls back, so sending from here would
// re-enter it. The closures capture Refs, which keep the call object and the record alive until
// they run.
void TestAgent::OnCallback(const CallbackEvent& e) {
  callbacks.push_back(e.name);
  Ref<Uak_st_callObject> co = Ref<Uak_st_callObject>::share(e.callObject);
  Ref<Uak_st_overlapTransInfo> o = Ref<Uak_st_overlapTransInfo>::share(e.overlap);
  const std::string& n = e.name;
  if (n == "NewCallReceived") {
    actions_.push_back([this, co] {
      SendResponse(co.get(), 180, "INVITE");
      if (answerCalls) SendResponse(co.get(), 200, "INVITE");
    });
  } else if (n == "ReInviteReceived") {
    actions_.push_back([this, co] { SendResponse(co.get(), 200, "INVITE"); });
  } else if (n == "CallTerminateRequest") {
    actions_.push_back([this, co] {
      SendResponse(co.get(), 200, "BYE");
      Forget(co.get());
    });
  } else if (n == "CancelReceived") {
    // A CANCEL arrives in a call object of its own and gets its 200 there, while the 487 must
    // answer the INVITE held by the dialog with the same Call-ID. Without such a dialog only the
    // 200 is sent.
    Ref<Uak_st_callObject> main;
    for (Ref<Uak_st_callObject>& d : dialogs_)
      if (d->commonInfo->callId == co->commonInfo->callId) main = d;
    actions_.push_back([this, co, main] {
      SendResponse(co.get(), 200, "CANCEL");
      if (main) {
        SendResponse(main.get(), 487, "INVITE");
        Forget(main.get());
      }
    });
  } else if ((n == "TransactionCompleted" || n == "OverlapTransactionCompleted") && co == registerCo_) {
    actions_.push_back([this, co, o] { OnRegisterResponse(co.get(), o.get()); });
  } else if (n == "TransactionReceived" || n == "OverlapTransactionReceived" || n == "UnknownMethodReceived") {
    // Read now, while the record still holds the request; forming the response puts another
    // message in its place.
    std::string method = methodOf(o.get());
    actions_.push_back([this, co, o, method] { SendResponse(co.get(), 200, method.c_str(), o.get()); });
  } else if (n == "StrayRequestReceived") {
    actions_.push_back([this, co] {
      Ref<Uak_st_overlapTransInfo> rec;
      Uak_st_error err;
      // The 481 is either in the record handed back or, when that is empty, in uasTransaction.
      if (uak_ivk_uaRejectRequest(co.get(), profile_.get(), 481, &rec, &err))
        SendHeld(co.get(), rec ? rec->lastMessage.get() : co->uasTransaction->lastMessage.get());
    });
  } else if (n == "RPRReceived") {
    actions_.push_back([this, co, o] {
      Uak_st_error err;
      // The record held the received response; after this call its lastMessage is the PRACK to
      // send.
      if (uak_ivk_uaMakeTransaction("PRACK", co.get(), o.get(), &err)) SendHeld(co.get(), o->lastMessage.get());
    });
  } else if (n == "CallAccepted") {
    actions_.push_back([this, co] {
      // The ACK goes first because the re-INVITE or BYE is formed in the same uacTransaction and
      // would take its place.
      SendRequest(co.get(), "ACK");
      Uak_st_error err;
      if (reInviteAfterAck) {
        if (uak_ivk_uaMakeCall(co.get(), &err)) SendHeld(co.get(), co->uacTransaction->lastMessage.get());
      } else if (uak_ivk_uaTerminateCall(co.get(), &err)) {
        SendHeld(co.get(), co->uacTransaction->lastMessage.get());
      }
    });
  } else if (n == "ReInviteAccepted" || n == "ReInviteFailed") {
    actions_.push_back([this, co] {
      SendRequest(co.get(), "ACK");
      Uak_st_error err;
      // An accepted and a failed re-INVITE end alike: the call itself still stands, so it is
      // closed with a BYE.
      if (reInviteAfterAck && uak_ivk_uaTerminateCall(co.get(), &err))
        SendHeld(co.get(), co->uacTransaction->lastMessage.get());
    });
  } else if (n == "CallFailed" || n == "CallRedirected") {
    // Must be read before the action runs, since forming the ACK replaces the response in
    // uacTransaction. Without a message the code is 0, and the call simply ends.
    std::uint32_t code = co->uacTransaction->lastMessage ? co->uacTransaction->lastMessage->startLine->number : 0;
    actions_.push_back([this, co, code] {
      SendRequest(co.get(), "ACK");
      List<Uak_st_authenticationParams> params;
      Uak_st_error err;
      // Bounds the retries: once the local CSeq is above 3, another challenge ends the call.
      bool retried = co->commonInfo->localCseq > 3;
      if ((code == 401 || code == 407) && !retried && uak_ivk_uaGetAuthParams(co.get(), nullptr, &params, &err) &&
          !params.empty()) {
        List<Uak_st_uacAuthInfo> infos = Credentials(params);
        // When the new INVITE goes out the call lives on, so the return skips Forget. A redirect
        // is not followed.
        if (uak_ivk_uaFormRequestWithAuthorization(co.get(), nullptr, "INVITE", 0, &params, &infos, &err) &&
            SendHeld(co.get(), co->uacTransaction->lastMessage.get()))
          return;
      }
      Forget(co.get());
    });
  } else if (n == "CallTerminated" || n == "ByeRejected" || n == "FailedCallAcknowledged") {
    actions_.push_back([this, co] { Forget(co.get()); });
  } else if (n == "ForkedResponseReceived") {
    // Stored at once, so that the next packet can match it. OnPacket works on its own Ref, so
    // dialogs_ may grow here.
    dialogs_.push_back(co);
  }
}

void TestAgent::RunActions() {
  while (!actions_.empty()) {
    // Taken off the queue before it runs, as an action may cause callbacks that append more; those
    // run in the same loop.
    std::function<void()> a = std::move(actions_.front());
    actions_.pop_front();
    a();
  }
}

void TestAgent::OnPacket(std::string text, std::uint32_t scheme, const std::string& source, int socket,
                         std::string* rest) {
  receivedTexts.push_back(text);
  Ref<Uak_st_callObject> temp;
  Ref<Uak_st_eventContext> ev;
  Uak_st_error err;
  if (!uak_ivk_uaInitCall(&temp, &err) || !uak_ivk_uaInitEventContext(&ev, &err)) return;
  ev->transpAddr = make<Uak_st_transportInfo>();
  ev->transpAddr->address = source;
  ev->transpAddr->socket = socket;
  ev->transportScheme = scheme;
  std::size_t len = text.size();
  // Adds a terminator after the text; len was taken before and does not count it.
  text.push_back('\0');
  std::uint32_t options = 0;
  int decoded = uak_ivk_uaDecodeMessage(temp.get(), text.data(), &options, len, rest, ev.get(), &err);
  SipMessage* held = toolkit_detail::heldMessage(temp.get());
  // ACK is left out because SIP never answers an ACK.
  bool request = held && held->kind == SipMessageRequest && held->startLine && held->startLine->text != "ACK";
  auto refuse = [&](std::uint16_t code) {
    Ref<Uak_st_overlapTransInfo> rec;
    Uak_st_error e;
    (void)uak_ivk_uaSetInitDataInCallObject(temp.get(), profile_, &e);
    if (uak_ivk_uaRejectRequest(temp.get(), profile_.get(), code, &rec, &e))
      SendHeld(temp.get(), rec ? rec->lastMessage.get() : temp->uasTransaction->lastMessage.get());
  };
  auto sendFormed = [&](Uak_st_callObject* co) {
    // Starts with uasTransaction, but an overlap record holding a response takes precedence. The
    // kind is checked so that a received request is never sent back.
    Uak_st_txnRecordBase* slot = co->uasTransaction.get();
    for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
      if (o && o->lastMessage && o->lastMessage->kind == SipMessageResponse) slot = o.get();
    if (slot && slot->lastMessage && slot->lastMessage->kind == SipMessageResponse) SendHeld(co, slot->lastMessage.get());
  };
  if (decoded == kMsgStray && request) refuse(481);
  // A message that failed to decode gets a 400 only if it was recognised as a request and left a
  // key in uasTransaction.
  if (decoded == kMsgFailure && request && temp->uasTransaction->lastKey) refuse(400);
  if (decoded != kMsgSuccess) return;
  Ref<Uak_st_callObject> main, candidate;
  for (Ref<Uak_st_callObject>& d : dialogs_) {
    std::int32_t match = 0;
    if (!uak_ivk_uaCompareCallObjectKeys(temp.get(), d.get(), held, &match, &err)) continue;
    // A match of 1 wins at once, while 2 is only a fallback. Results 2, 1 choose the second
    // dialog; 2, 0, 2 choose the third, as a later candidate replaces an earlier one.
    if (match == 1) {
      main = d;
      break;
    }
    if (match == 2) candidate = d;
  }
  if (!main) main = candidate;
  if (main) {
    int r = uak_ivk_uaUpdateCallDetails(main.get(), temp.get(), ev.get(), &err);
    // A refusal is formed in the temporary object, not in the stored dialog. The queued actions
    // run after the merge, so they see the updated call.
    if (r != kCheckAccept && request && responseFormed(err.code)) sendFormed(temp.get());
    RunActions();
    return;
  }
  // A response or an ACK that belongs to no dialog is dropped.
  if (!request) return;
  (void)uak_ivk_uaSetInitDataInCallObject(temp.get(), profile_, &err);
  std::uint16_t code = 0;
  if (uak_ivk_uaValidateUri(temp.get(), profile_.get(), &code, &err) == kCheckRefuse) return refuse(code);
  // Unlike the URI check, which only yields a code, this check leaves a finished response in the
  // call object.
  if (uak_ivk_uaIsSupportedMsgBody(temp.get(), profile_.get(), &err) == kCheckRefuse) {
    sendFormed(temp.get());
    return;
  }
  std::size_t before = callbacks.size();
  int handled = uak_ivk_uaHandleCall(temp.get(), ev.get(), &err);
  // The size comparison shows that this packet raised the callback; otherwise a NewCallReceived
  // left from an earlier packet would store a plain request as a dialog.
  if (handled && callbacks.size() > before && callbacks.back() == "NewCallReceived") dialogs_.push_back(temp);
  if (!handled) {
    // Errors without a formed response get a 400 if the CSeq was too large, else a 500.
    if (responseFormed(err.code)) sendFormed(temp.get());
    else refuse(err.code == kErrCseqTooLarge ? 400 : 500);
  }
  RunActions();
}

void TestAgent::Pump(std::uint64_t ms, const std::function<bool()>& done) {
  std::uint64_t until = platform::MonotonicMs() + ms;
  while (platform::MonotonicMs() < until && !(done && done())) {
    // Rebuilt each round because handling a packet can open connections. Entries 0 and 1 are
    // fixed, and connections start at index 2.
    std::vector<pollfd> fds{{udp_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& [fd, c] : conns_) fds.push_back({fd, POLLIN, 0});
    std::int64_t next = Hooks::Get().NextDueInMs();
    // Sleeps until the next timer but 20 ms at most, so that done and the deadline are looked at
    // regularly: a timer due in 5 ms waits 5, one due in 300 ms or none at all waits 20.
    int wait = next < 0 || next > 20 ? 20 : static_cast<int>(next);
    if (poll(fds.data(), fds.size(), wait) > 0) {
      if (fds[0].revents & POLLIN) {
        char buf[10241];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(udp_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got > 0) OnPacket(std::string(buf, static_cast<std::size_t>(got)), 1, "127.0.0.1", -1, nullptr);
      }
      if (fds[1].revents & POLLIN) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) conns_[fd].fd = fd;
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[8192];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got <= 0) {
          // Each dialog's references to the socket are cleared, repeating until none is reported,
          // before close: the kernel may give the same descriptor number to the next connection.
          for (Ref<Uak_st_callObject>& d : dialogs_) {
            Uak_st_error e;
            while (uak_fn_uaInvalidateSocketInCallObject(d.get(), fds[i].fd, &e)) {
            }
          }
          close(fds[i].fd);
          conns_.erase(fds[i].fd);
          continue;
        }
        // The reference stays valid while OnPacket runs, since inserting into a std::map does not
        // move its elements.
        Conn& c = conns_[fds[i].fd];
        c.buffer.append(buf, static_cast<std::size_t>(got));
        // One message at a time; an incomplete one waits for more bytes.
        while (!c.buffer.empty()) {
          std::size_t head = c.buffer.find("\r\n\r\n");
          if (head == std::string::npos) break;
          std::size_t clAt = c.buffer.find("Content-Length:");
          if (clAt == std::string::npos || clAt > head) clAt = c.buffer.find("\r\nl:");
          std::size_t body = 0;
          // Parses the digits after the colon, for the long and the compact header name alike.
          // With the blank line found at offset 200 and a length of 10, the message is complete at
          // 214 bytes. Without the header the body counts as empty.
          if (clAt != std::string::npos && clAt < head) body = std::strtoul(c.buffer.c_str() + c.buffer.find(':', clAt) + 1, nullptr, 10);
          if (c.buffer.size() < head + 4 + body) break;
          std::string one = c.buffer.substr(0, head + 4 + body);
          c.buffer.erase(0, head + 4 + body);
          OnPacket(one, 2, "127.0.0.1", fds[i].fd, nullptr);
        }
      }
    }
    // Runs in every round, also when poll timed out, as retransmissions depend on it.
    Hooks::Get().RunDue();
  }
}

}  // namespace sip::testing
