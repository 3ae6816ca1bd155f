// Decoding into call objects, header validation and the processing of received messages.
#include "ims/sip_toolkit/receive.h"

#include <cstring>
#include <string>

#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"
#include "ims/sip_toolkit/transaction.h"

namespace sip {

using namespace toolkit_detail;

namespace {

// Changed by the constructor and destructor of the context, so it also covers contexts that were
// not made through uak_ivk_uaInitEventContext().
std::size_t gLiveEventContexts = 0;


// Sets the flag of the scheme it finds and never clears either one, so a caller can gather results
// over several addresses in the same pair. Tel is tried for any kind but sip, im only for the
// "other" kind. A null address gives false.
bool isTelOrIm(const SipAddrSpec* a, bool* tel, bool* im) {
  Error e = kErrNone;
  if (!a) return false;
  if (a->kind != SipAddrSip && sip_isTelUrl(a, &e)) {
    *tel = true;
    return true;
  }
  if (a->kind == SipAddrOther && sip_isImUrl(a, &e)) {
    *im = true;
    return true;
  }
  return false;
}

}  // namespace

// ---- event contexts ----

Uak_st_eventContext::Uak_st_eventContext() { ++gLiveEventContexts; }
Uak_st_eventContext::~Uak_st_eventContext() { --gLiveEventContexts; }

int uak_ivk_uaInitEventContext(Ref<Uak_st_eventContext>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitEventContext(): invalid parameter");
  *out = make<Uak_st_eventContext>();
  return ok(err);
}

// Gives up the caller's reference and leaves it empty. The context itself, and its place in the
// live count, last until no reference is left.
void uak_ivk_uaFreeEventContext(Ref<Uak_st_eventContext>* ev) {
  if (ev) ev->reset();
}

// Copies the settings but not the transport address. The target keeps its own, and without one
// uak_ivk_uaDecodeMessage() refuses the context.
int uak_ivk_uaCloneEventContext(Uak_st_eventContext* dest, const Uak_st_eventContext* src, Uak_st_error* err) {
  if (!dest || !src) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCloneEventContext(): invalid parameter");
  dest->appData = src->appData;
  dest->timerOverrides = src->timerOverrides;
  dest->timerOverrideMask = src->timerOverrideMask;
  dest->timeoutReportMask = src->timeoutReportMask;
  dest->optionFlags = src->optionFlags;
  dest->noAnswerTime = src->noAnswerTime;
  dest->transportScheme = src->transportScheme;
  return ok(err);
}

std::size_t uak_fn_uaLiveEventContexts() { return gLiveEventContexts; }

// ---- message information ----

int uak_fn_uaGetMessageInfo(const SipMessage* msg, Uak_st_messageInfo* out, Uak_st_error* err) {
  if (!msg || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetMessageInfo(): invalid parameter");
  std::string_view method;
  if (!uak_ivk_uaGetMethodFromSipMessage(msg, &method, err))
    return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaGetMessageInfo(): Failed to get method");
  out->method = method;
  out->kind = msg->kind;
  // Preset because the result of the lookup on the next line is ignored: a method that the toolkit
  // does not know is not an error here.
  out->methodNo = kMethodOtherNo;
  (void)uak_fn_uaGetMethodFromString(std::string(method).c_str(), &out->methodNo, nullptr);
  // Code 0 means a request, or a response without a start line;
  // uak_ivk_uaGetRespCodeFromSipMessage() treats both of these as errors.
  out->code = msg->kind == SipMessageResponse && msg->startLine ? static_cast<std::uint16_t>(msg->startLine->number) : 0;
  return ok(err);
}

int uak_ivk_uaGetRespCodeFromSipMessage(const SipMessage* msg, std::uint16_t* out, Uak_st_error* err) {
  if (!msg || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetRespCodeFromSipMessage(): invalid parameter");
  if (msg->kind == SipMessageRequest)
    return fail(err, kLevelInvocation, kErrInvalidParam, "Cannot retrieve response code from a SIP request message");
  if (!msg->startLine) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetRespCodeFromSipMessage(): no status line");
  *out = static_cast<std::uint16_t>(msg->startLine->number);
  return ok(err);
}

// ---- decoding ----

namespace {

// The version of a request line "METHOD URI SIP/d.d" other than 2.0, which is overwritten with
// "SIP/2.0" in the buffer; empty (and the buffer untouched) for anything else.
std::string otherRequestVersion(char* buf, std::size_t len) {
  std::string_view text(buf, len);
  std::size_t eol = text.find("\r\n");
  // A first line that starts with "SIP/" is a status line, so responses are left alone. The length
  // test makes sure that the line can hold a seven-character version at all.
  if (eol == std::string_view::npos || eol < 7 || text.compare(0, 4, "SIP/") == 0) return {};
  std::string_view line = text.substr(0, eol);
  std::size_t sp = line.rfind(' ');
  // The last space must be followed by exactly seven characters and must not be the line's only
  // space, since method and URI come before it. "INVITE sip:a SIP/3.0" has 20 characters and its
  // last space at index 12, and 20 - 12 - 1 = 7.
  if (sp == std::string_view::npos || line.size() - sp - 1 != 7 || line.find(' ') == sp) return {};
  std::string_view v = line.substr(sp + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (v.compare(0, 4, "SIP/") != 0 || !digit(v[4]) || v[5] != '.' || !digit(v[6]) || v == "SIP/2.0") return {};
  // The version is copied out before the overwrite because the view points into the same buffer.
  // Old and new text are both seven characters, so the message length does not change.
  std::string version(v);
  std::memcpy(buf + sp + 1, "SIP/2.0", 7);
  return version;
}

}  // namespace

// Decodes one received message, lets the transaction layer match it and files key and message
// under the server transaction for a request or the client transaction for a response. The result
// is one of the kMsg codes, not the 0 or 1 used elsewhere. After a successful decode the message
// is handed out for drops and strays too, except for a repeated request whose body was cut short.
int uak_fn_uaSipDecode(Uak_st_callObject* co, char* buf, Ref<SipMessage>* out, std::uint32_t options, std::size_t len,
                       std::string* rest, Uak_st_eventContext* ev, Uak_st_error* err) {
  if (!co || !buf || !out || !ev || !co->uacTransaction || !co->uasTransaction) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaSipDecode(): invalid parameter");
    return kMsgFailure;
  }
  // The layer's context for a received message names no call object: a server transaction keeps
  // it, and the temporary call object is gone after this packet.
  Ref<Uak_st_msgContext> ctx;
  Error e = kErrNone;
  if (!uak_fn_uaInitMsgContext(&ctx, nullptr, nullptr, nullptr, options, &e)) {
    fail(err, kLevelInternal, kErrNoMemory, "uak_fn_uaSipDecode(): Failed to allocate the txn context");
    return kMsgFailure;
  }
  // These settings have to be in the context before the decode call, because that call also does
  // the matching and receives them through the context.
  ctx->timerOverrides = ev->timerOverrides;
  ctx->timerOverrideMask = ev->timerOverrideMask;
  ctx->timeoutReportMask = ev->timeoutReportMask;
  Ref<SipMessage> msg;
  Ref<Uak_st_txnKey> key;
  std::uint32_t verdict = 0;
  std::string leftover;
  // The codec reads only "SIP/2.0" request lines. A request of another version of the same form
  // is read as 2.0 and keeps its own version, so that validation can answer it with 505.
  std::string otherVersion = otherRequestVersion(buf, len);
  // Over UDP a request whose Content-Length runs past the datagram comes back from the codec
  // without its body, flagged: it keeps its transaction, so that the adapter can answer it 400.
  std::uint32_t decodeOptions = 0x02 | (ev->transportScheme == 1 ? kDecodeShortBodyRequest : 0);
  // The options go in as a request and come back as a report: kDecodeBodyCutShort is read from the
  // same variable afterwards. A message can be present even when the call fails, and the code
  // below relies on that.
  int okDecode = uak_fn_uaDecodeAndMatchTxn(buf, &msg, ctx.get(), len, &leftover, &verdict, &key, &e, &decodeOptions);
  if (msg && msg->startLine && !otherVersion.empty()) msg->startLine->text2 = otherVersion;
  if (rest) *rest = std::move(leftover);
  // This counts as a failure although decoding worked, but the key and message are stored first so
  // that the request can still be answered. The lower code kErrInfoIncomplete lets the caller tell
  // it from other parse failures.
  if (okDecode && (decodeOptions & kDecodeBodyCutShort)) {
    if (verdict == kTxnRetransmission) return kMsgDrop;  // the layer repeated its answer
    co->uacTransaction->lastMessage.reset();
    co->uasTransaction->lastKey = std::move(key);
    co->uasTransaction->lastMessage = msg;
    fail(err, kLevelInvocation, kErrParser, "uak_fn_uaSipDecode(): Content-Length runs past the datagram");
    if (err) err->lowerCode = kErrInfoIncomplete;
    return kMsgFailure;
  }
  if (!okDecode) {
    Error inner = e;
    if (msg) {
      Uak_st_transaction* t = msg->kind == SipMessageRequest ? co->uasTransaction.get() : co->uacTransaction.get();
      // An incomplete request over UDP is passed to the transaction layer separately, because the
      // failed decode supplied no key and an answer needs one. If that fails as well, the message
      // is still stored and the transaction's key is left alone.
      if (inner == kErrInfoIncomplete && msg->kind == SipMessageRequest && ev->transportScheme == 1) {
        Ref<Uak_st_txnKey> k;
        std::uint32_t v = 0;
        Error e2 = kErrNone;
        if (uak_fn_uaTxnReceiveMessage(msg.get(), ctx.get(), &v, &k, &e2)) t->lastKey = std::move(k);
      }
      t->lastMessage = msg;
    }
    fail(err, kLevelInvocation, kErrParser, "uak_fn_uaSipDecode(): Decoding the SIP message failed");
    if (err) err->lowerCode = inner;
    return kMsgFailure;
  }
  // Both sides are cleared before one is set, so afterwards just the side that this message
  // belongs to holds a message.
  co->uacTransaction->lastMessage.reset();
  co->uasTransaction->lastMessage.reset();
  Uak_st_transaction* t = msg->kind == SipMessageRequest ? co->uasTransaction.get() : co->uacTransaction.get();
  t->lastKey = std::move(key);
  int result = kMsgSuccess;
  // A retransmission becomes a drop, and a message without a known transaction becomes a stray. A
  // message for the user agent stays a success and records the socket it came in on, for use by
  // the transaction. Other verdicts also stay a success, but without socket details.
  if (verdict == kTxnRetransmission) {
    result = kMsgDrop;
  } else if (verdict == kTxnPassUp) {
    if (ev->transpAddr) t->socketFd = static_cast<std::uint16_t>(ev->transpAddr->socket);
    // A negative socket is put back to -1 here, since the 16-bit cast above would have turned -1
    // into 65535.
    if (ev->transpAddr && ev->transpAddr->socket < 0) t->socketFd = -1;
    t->socketKind = ev->transportScheme;
  } else if (verdict == kTxnStray || verdict == kTxnUnknownRpr) {
    result = kMsgStray;
  }
  // The transaction takes its reference before the message is moved to the caller; after the move
  // the local one is empty.
  t->lastMessage = msg;
  *out = std::move(msg);
  ok(err);
  return result;
}

// Decodes a packet and, if it is new, runs it through uak_ivk_uaProcessDecodedMessage(). Drops and
// strays return right after decoding, without header validation. The error object is mandatory
// because its codes are read back here.
int uak_ivk_uaDecodeMessage(Uak_st_callObject* co, char* buf, std::uint32_t* options, std::size_t len,
                            std::string* rest, Uak_st_eventContext* ev, Uak_st_error* err) {
  if (!err) {
    fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaDecodeMessage(): Invalid error parameter");
    return kMsgFailure;
  }
  if (!buf || !co || !ev) {
    fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaDecodeMessage(): Invalid parameter");
    return kMsgFailure;
  }
  if (!ev->transpAddr) {
    fail(err, kLevelInvocation, kErrInvalidParam, "Invalid transpaddr passed.");
    return kMsgFailure;
  }
  Ref<SipMessage> msg;
  int r = uak_fn_uaSipDecode(co, buf, &msg, options ? *options : 0, len, rest, ev, err);
  if (r != kMsgSuccess) {
    if (err->code != kErrNone && r == kMsgFailure) {
      // The lower code holds the decoder's own reason. It is saved and written back around fail()
      // so that the caller still sees it beneath the general parser error.
      std::uint32_t inner = err->lowerCode;
      fail(err, kLevelInvocation, kErrParser, "uak_ivk_uaDecodeMessage(): Decoding the SIP message failed");
      err->lowerCode = inner;
    }
    return r;
  }
  r = uak_ivk_uaProcessDecodedMessage(co, msg.get(), ev, err);
  msg.reset();
  if (r == kMsgSuccess) {
    ok(err);
    return r;
  }
  // The code set by the processing step is passed on unchanged, so the caller can choose its
  // answer by it; only the level and text are those of this function.
  if (r != kMsgDrop) fail(err, kLevelInvocation, err->code, "uak_ivk_uaDecodeMessage(): Failed to process decoded message.");
  return r;
}

// Fills the call's key from Call-ID, From, To and the topmost Via. Local and remote are seen from
// this side: in a received request we are the To, in a response to our own request we are the
// From.
int uak_fn_uaExtractKeyInfo(Uak_st_callObject* co, const SipMessage* msg, std::uint32_t kind, Uak_st_error* err) {
  if (!co || !msg || !co->commonInfo || !co->commonInfo->key) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaExtractKeyInfo(): invalid parameter");
    return kMsgFailure;
  }
  const SipCommonHeader* id = firstBody(msg, SipHdrTypeCallId);
  const SipCommonHeader* from = firstBody(msg, SipHdrTypeFrom);
  const SipCommonHeader* to = firstBody(msg, SipHdrTypeTo);
  if (!id || !from || !to) {
    fail(err, kLevelInternal, kErrListInit, "uak_fn_uaExtractKeyInfo(): Failed to get Call-ID, From or To");
    return kMsgFailure;
  }
  Uak_st_commonInfo& ci = *co->commonInfo;
  ci.callId = id->text;
  // The call object refers to the message's own header bodies instead of copies, so a later change
  // to one of them shows in both places, and they outlive the message if the call keeps them.
  auto share = [](const SipCommonHeader* b) { return Ref<SipCommonHeader>::share(const_cast<SipCommonHeader*>(b)); };
  bool request = kind == SipMessageRequest;
  ci.key->localHeader = SipHeader{request ? SipHdrTypeTo : SipHdrTypeFrom, share(request ? to : from)};
  ci.key->remoteHeader = SipHeader{request ? SipHdrTypeFrom : SipHdrTypeTo, share(request ? from : to)};
  ci.key->callId = id->text;
  ci.from = SipHeader{SipHdrTypeFrom, share(from)};
  ci.to = SipHeader{SipHdrTypeTo, share(to)};
  const SipCommonHeader* via = firstBody(msg, SipHdrTypeVia);
  // By now Call-ID, From and To are already stored, so a message without a Via fails with those
  // parts of the key filled in.
  if (!via) {
    fail(err, kLevelInternal, kErrListInit, "uak_fn_uaExtractKeyInfo(): Failed to get Via header");
    return kMsgFailure;
  }
  std::string_view branch = paramValue(via->params, "branch", true);
  // A missing branch does not fail the message: the stored branch keeps its old value and the
  // function still ends in success. Otherwise a request gives the peer's branch, while a response
  // carries back our own.
  if (!hasParam(via->params, "branch")) {
    fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaExtractKeyInfo(): Via without branch");
  } else {
    (request ? ci.key->remoteViaBranch : ci.key->localViaBranch) = std::string(branch);
  }
  ok(err);
  return kMsgSuccess;
}

// Makes the method in the topmost CSeq agree with the given one and leaves the number alone. An
// INVITE that arrives with "5 BYE" goes on as "5 INVITE".
int uak_fn_uaCorrectCseq(std::string_view method, SipMessage* msg, Uak_st_error* err) {
  if (!msg || msg->slots[SipHdrTypeCseq].empty() || !msg->slots[SipHdrTypeCseq][0]) {
    fail(err, kLevelInternal, kErrListInit, "uak_fn_uaCorrectCseq(): Failed to get CSeq");
    return kMsgFailure;
  }
  SipCommonHeader& c = *msg->slots[SipHdrTypeCseq][0];
  if (c.text != method) c.text = std::string(method);
  ok(err);
  return kMsgSuccess;
}

// Checks headers in a fixed order and stops at the first failure, whose error code names the
// reason. Responses are checked for version and Via count, requests for address schemes, Refer-To
// and Replaces; routes and contacts are checked for both.
int uak_fn_uaValidateMessage(const SipMessage* msg, std::uint32_t kind, std::uint32_t methodNo, Uak_st_error* err) {
  auto bad = [&](Error code, const char* text) {
    fail(err, kLevelInternal, code, text);
    return kMsgFailure;
  };
  if (!msg) return bad(kErrInvalidParam, "uak_fn_uaValidateMessage(): invalid parameter");
  // Tel or im seen in the From or To is remembered for the whole check. It also lets a Contact
  // with another scheme pass further down.
  bool tel = false, im = false;
  if (kind == SipMessageResponse) {
    if (!msg->startLine || !toolkit_detail::equalsNoCase(msg->startLine->text, "SIP/2.0"))
      return bad(kErrNoSuchTxn, "uak_fn_uaValidateMessage(): SIP Version not supported");
    // Each hop takes its own Via off a response on the way back, so just ours should be left when
    // it arrives here.
    if (headerCount(msg, SipHdrTypeVia) >= 2)
      return bad(kErrTooManyVias, "uak_fn_uaValidateMessage(): Too many Via headers in Response message");
  } else {
    const SipCommonHeader* from = firstBody(msg, SipHdrTypeFrom);
    const SipCommonHeader* to = firstBody(msg, SipHdrTypeTo);
    const SipAddrSpec* fa = from ? from->addrSpec.get() : nullptr;
    const SipAddrSpec* ta = to ? to->addrSpec.get() : nullptr;
    if (!fa || (fa->kind != SipAddrSip && !isTelOrIm(fa, &tel, &im)))
      return bad(kErrUnsupportedScheme, "uak_fn_uaValidateMessage(): From header contains Unsupported URL Scheme");
    if (!ta) return bad(kErrUnsupportedScheme, "uak_fn_uaValidateMessage(): To header contains Unsupported URL Scheme");
    if (ta->kind != SipAddrSip) {
      Error e = kErrNone;
      if (sip_isTelUrl(ta, &e)) tel = true;
      else if (!tel && ta->kind == SipAddrOther && sip_isImUrl(ta, &e)) im = true;
      if (!tel && !im) return bad(kErrUnsupportedScheme, "uak_fn_uaValidateMessage(): To header contains Unsupported URL Scheme");
    }
    // INVITE and ACK skip both tests: an INVITE may carry Replaces, and Refer-To is demanded of
    // REFER alone.
    if (methodNo != kMethodInviteNo && methodNo != kMethodAckNo) {
      if (methodNo == kMethodReferNo && headerCount(msg, SipHdrTypeReferTo) == 0)
        return bad(kErrReferWithoutReferTo, "uak_fn_uaValidateMessage(): Failed to Validate REFER request(Missing Refer-To)");
      if (headerCount(msg, SipHdrTypeReplaces) != 0)
        return bad(kErrReplacesNotInvite, "uak_fn_uaValidateMessage(): non-INVITE request contains Replaces header");
    }
  }
  for (std::uint32_t type : {SipHdrTypeRecordRoute, SipHdrTypeRoute}) {
    const SipHeaderSlot& s = msg->slots[type];
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Every entry needs an address, not just the first, because the im test below reads it.
      if (!s[i] || !s[i]->addrSpec) return bad(kErrListInit, "uak_fn_uaValidateMessage(): Failed to get addr-spec of a route");
      Error e = kErrNone;
      if (sip_isImUrl(s[i]->addrSpec.get(), &e))
        return bad(kErrImRoute, type == SipHdrTypeRecordRoute ? "Record Router Contains Im URI" : "Router Contains Im URI");
    }
  }
  const SipHeaderSlot& contacts = msg->slots[SipHdrTypeContact];
  if (!contacts.empty()) {
    const SipCommonHeader* c = contacts[0].get();
    bool star = false;
    for (std::size_t i = 0; i < contacts.size(); ++i)
      if (contacts[i] && contacts[i]->number != 1) star = true;
    // One wildcard entry marks the whole list, even among ordinary contacts. It is accepted solely
    // in a response whose method is REGISTER; any request with one is refused, a REGISTER
    // included.
    if (star) {
      std::string_view method;
      bool registerResponse = kind == SipMessageResponse && uak_ivk_uaGetMethodFromSipMessage(msg, &method, nullptr) &&
                              method == "REGISTER";
      if (!registerResponse)
        return bad(kErrWildcardContact,
                   "uak_fn_uaValidateMessage(): WildCard Contact header in non-Register Request message. Parsing Failed");
    } else {
      // Without a wildcard, the scheme is judged by the first contact alone. Separate flags are
      // used so that this contact's scheme does not mix with what From and To have set.
      const SipAddrSpec* a = c ? c->addrSpec.get() : nullptr;
      bool t2 = false, i2 = false;
      if (!(a && (a->kind == SipAddrSip || isTelOrIm(a, &t2, &i2))) && !tel && !im)
        return bad(kErrUnsupportedScheme, "uak_fn_uaValidateMessage(): Contact header contains Unsupported URL Scheme");
    }
  }
  ok(err);
  return kMsgSuccess;
}

int uak_fn_uaValidateRefer(const SipMessage* msg, std::uint32_t* out, Uak_st_error* err) {
  if (!msg || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaValidateRefer(): invalid parameter");
  *out = headerCount(msg, SipHdrTypeReferTo) ? 0 : 1;
  return ok(err);
}

// Splits "host", "host:port" or "[host]:port"; "[h]:5070" gives "h" and 5070. The brackets are
// dropped so that the host can be compared with a plain address. A missing or empty port gives 0.
// The host is written before the port is checked, so it may be set even on failure.
int uak_fn_uaSplitSentBy(std::string_view s, std::string* host, std::uint32_t* port, Uak_st_error* err) {
  if (s.size() > Uak_co_characterBufferSizer)
    return fail(err, kLevelInternal, kErrTooLong, "Via sent-by longer than 100 characters");
  *port = 0;
  std::string_view portText;
  if (!s.empty() && s.front() == '[') {
    std::size_t close = s.find(']');
    if (close == std::string_view::npos) return fail(err, kLevelInternal, kErrListInit, "Via sent-by with an open bracket");
    *host = std::string(s.substr(1, close - 1));
    if (close + 1 < s.size() && s[close + 1] == ':') portText = s.substr(close + 2);
  } else {
    std::size_t colon = s.find(':');
    *host = std::string(s.substr(0, colon));
    if (colon != std::string_view::npos) portText = s.substr(colon + 1);
  }
  std::uint32_t p = 0;
  for (char c : portText) {
    // Testing the value before each further digit keeps it from overflowing: it can reach 655359
    // at most. 700000 is stopped at its sixth digit, while 70000 gets through the loop and is
    // caught by the test after it.
    if (c < '0' || c > '9' || p > 65535) return fail(err, kLevelInternal, kErrListInit, "Via sent-by with a bad port");
    p = p * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (p > 65535) return fail(err, kLevelInternal, kErrListInit, "Via sent-by with a bad port");
  *port = p;
  return ok(err);
}

// Notes on the topmost Via where the request really came from, then checks that the Via names the
// transport it arrived on. This changes the message itself, so other holders of the same message
// see the new parameter.
int uak_fn_uaAddViaRecdParam(SipMessage* msg, const Uak_st_eventContext* ev, Uak_st_error* err) {
  if (!msg || !ev || msg->slots[SipHdrTypeVia].empty() || !msg->slots[SipHdrTypeVia][0]) {
    fail(err, kLevelInternal, kErrListInit, "uak_fn_uaAddViaRecdParam(): Failed to get the topmost Via");
    return kMsgFailure;
  }
  SipCommonHeader& via = *msg->slots[SipHdrTypeVia][0];
  std::string host;
  std::uint32_t port = 0;
  if (!uak_fn_uaSplitSentBy(via.text2, &host, &port, err)) {
    fail(err, kLevelInternal, err ? err->code : kErrTooLong, "uak_fn_uaAddViaRecdParam(): Failed to read the sent-by");
    return kMsgFailure;
  }
  const std::string* source = ev->transpAddr ? &ev->transpAddr->address : nullptr;
  // The comparison is textual: a host name never equals a numeric source address, so it gets a
  // "received" parameter even if it would resolve to that address.
  if (!source || source->empty() || host.empty() || host != *source) {
    Ref<SipParam> p = make<SipParam>();
    p->name = "received";
    p->values.emplace_back(source ? *source : std::string());
    via.params.insert(via.params.begin(), std::move(p));
  }
  bool tcp = via.text.find("TCP") != std::string::npos;
  bool udp = via.text.find("UDP") != std::string::npos;
  // Scheme 1 goes with UDP and 2 with TCP, and the Via must name the matching one in capitals. A
  // Via with "SIP/2.0/TLS" contains neither and fails. The "received" parameter has been added by
  // then and stays on the message.
  if (!((tcp && ev->transportScheme == 2) || (udp && ev->transportScheme == 1))) {
    fail(err, kLevelInternal, kErrViaProtocol, "uak_fn_uaAddViaRecdParam(): Incorrect transport protocol in topmost Via header");
    return kMsgFailure;
  }
  ok(err);
  return kMsgSuccess;
}

// Prepares a decoded message for the call logic: key, transaction, CSeq, header validation and,
// for requests, the Via. A response is finished once its headers are valid.
int uak_ivk_uaProcessDecodedMessage(Uak_st_callObject* co, SipMessage* msg, Uak_st_eventContext* ev,
                                    Uak_st_error* err) {
  if (!co || !msg || !ev) {
    fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaProcessDecodedMessage(): Invalid parameter");
    return kMsgFailure;
  }
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg, &info, err)) {
    fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaProcessDecodedMessage(): Failed to get message info");
    return kMsgFailure;
  }
  int r = uak_fn_uaExtractKeyInfo(co, msg, info.kind, err);
  if (r != kMsgSuccess) return r;
  bool request = info.kind == SipMessageRequest;
  Uak_st_transaction* t = request ? co->uasTransaction.get() : co->uacTransaction.get();
  if (!t) {
    fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaProcessDecodedMessage(): no transaction");
    return kMsgFailure;
  }
  // Stored before validation, so a message that is refused below is still at hand in its
  // transaction. The reference is shared, and the CSeq and Via changes made later appear in it.
  t->lastMessage = Ref<SipMessage>::share(msg);
  if (!t->destInfo) t->destInfo = make<Uak_st_transportInfo>();
  t->destInfo->scheme = ev->transportScheme;
  // A failed correction is recorded but does not end the processing; validation follows either
  // way.
  if (request && uak_fn_uaCorrectCseq(info.method, msg, err) != kMsgSuccess)
    fail(err, kLevelInternal, err ? err->code : kErrListInit, "uak_ivk_uaProcessDecodedMessage(): CSeq correction failed");
  r = uak_fn_uaValidateMessage(msg, info.kind, info.methodNo, err);
  if (r != kMsgSuccess) {
    fail(err, kLevelInvocation, err ? err->code : kErrListInit, "Header validations in Message Failed");
    return r;
  }
  if (!request) {
    ok(err);
    return kMsgSuccess;
  }
  if (uak_fn_uaAddViaRecdParam(msg, ev, err) == kMsgSuccess) {
    ok(err);
    return kMsgSuccess;
  }
  fail(err, kLevelInternal, err ? err->code : kErrListInit, "Via header validation failed");
  return kMsgFailure;
}

// Passes a state change to the request or the response handler, depending on the message.
// Responses to CANCEL leave the state alone and count as success.
int uak_ivk_uaChangeCallState(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg,
                              std::uint32_t mode, Uak_st_error* err) {
  if (!co) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaChangeCallState(): invalid call object");
  std::uint32_t kind = SipMessageRequest;
  // Modes from kStateCancelReceived upwards need no message. They keep the preset request kind and
  // go to the request handler, which may then be given a null message.
  if (mode < kStateCancelReceived) {
    if (!msg) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaChangeCallState(): no message");
    kind = msg->kind;
  }
  if (kind == SipMessageRequest) {
    if (!uak_fn_uaChangeCallStateRequest(co, record, msg, mode, err))
      return fail(err, kLevelInvocation, kErrStateChange, "Failed to change call state on SIP Request message");
    return ok(err);
  }
  std::string_view method;
  if (!uak_ivk_uaGetMethodFromSipMessage(msg, &method, err)) return 0;
  if (method == "CANCEL") return ok(err);
  std::uint32_t state = co->callInfo ? co->callInfo->callState : 0;
  // A response to BYE matters only in states 13 and 14; in others it is accepted without effect. A
  // call without call info counts as state 0, so it is covered by this too.
  if (method == "BYE" && state != 13 && state != 14) return ok(err);
  if (!uak_fn_uaChangeCallStateResponse(co, record, msg, mode, err))
    return fail(err, kLevelInvocation, kErrStateChange, "Failed to change call state on SIP Response message");
  return ok(err);
}

}  // namespace sip
