// Sending a call object's message: bookkeeping, destination lookup, stream channel, the
// transaction layer and the state changes after the send.
#include "ims/sip_toolkit/send.h"

#include <string>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/replaces.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/transaction.h"

namespace sip {

using namespace toolkit_detail;

namespace {

// An overlap record takes precedence over the call's own transactions. Otherwise a request being
// sent belongs to the UAC side and a response to the UAS side, the reverse of sideTxn, which
// serves received messages. The result can be null.
Uak_st_txnRecordBase* recordOf(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, std::uint32_t kind) {
  if (overlap) return overlap;
  return kind == SipMessageRequest ? static_cast<Uak_st_txnRecordBase*>(co->uacTransaction.get())
                                   : co->uasTransaction.get();
}

// A deep copy through the codec: what was sent, kept for rebuilding the transaction key.
Ref<SipMessage> copyOf(SipMessage* msg) {
  // The encoder is offered 5999 bytes, which leaves one for a closing zero. If encoding or
  // decoding fails, the null result makes uak_fn_uaDoSendMessageProcs stop the send.
  std::string buf(6000, '\0');
  std::size_t len = 0;
  Error e = kErrNone;
  if (!sip_encodeMessage(msg, 0x41, buf.data(), buf.size() - 1, &len, &e)) return {};
  // Keeps one byte past the text so the decoder gets a zero-terminated buffer; the length passed
  // to it leaves that byte out.
  buf.resize(len + 1);
  Ref<SipMessage> out;
  std::uint32_t options = 0;
  if (!sip_decodeMessage(buf.data(), &out, &options, len, nullptr, &e)) return {};
  return out;
}

}  // namespace

// Works out where the message goes and writes it to the destInfo of the matching record. A
// response uses the transport details found for it. A request follows its target URI: tel goes to
// a lookup callback, im is first turned into a SIP address, and a SIP address has its host
// resolved.
int uak_fn_uaHandleLookup(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, SipMessage* msg, Uak_st_error* err) {
  if (!co || !msg) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_fn_uaHandleLookup (): invalid parameter");
  Uak_st_txnRecordBase* rec = recordOf(co, overlap, msg->kind);
  if (!rec) return fail(err, kLevelInvocation, kErrNoMatchingTxn, "UAK_ERROR -  uak_fn_uaHandleLookup ( ): Failed to get Destination Info from the Transaction");
  // An existing record is updated in place, which lets the code below compare the old destination
  // with the new one.
  if (!rec->destInfo) rec->destInfo = make<Uak_st_transportInfo>();
  Uak_st_destDetails details;
  if (!uak_ivk_uaGetDestinationDetails(co, overlap, msg, &details, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrNoDestination, "uak_fn_uaHandleLookup (): Failed to get the target address spec.");
  // Errors from the callbacks land in this separate record; the caller gets the codes set here
  // instead.
  Uak_st_error inner;
  // A response takes port and scheme straight from the transport details, and only the address
  // needs resolving. It returns before the socket check at the end.
  if (msg->kind == SipMessageResponse) {
    std::string address;
    if (!details.transport || !uak_cbk_uaResolveHostName(details.transport->address.c_str(), &address, &inner))
      return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ( ): Failed to get IP address of the host");
    rec->destInfo->address = address;
    rec->destInfo->port = details.transport->port;
    rec->destInfo->scheme = details.transport->scheme;
    return ok(err);
  }
  const SipAddrSpec* target = details.addrSpec.get();
  // Declared outside the branch because target points into it after the im case is done.
  Ref<SipAddrSpec> resolvedIm;
  if (!target) return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ( ): Unable to resolve destination as Request-URI");
  Error e = kErrNone;
  if (target->kind == SipAddrOther) {
    if (sip_isTelUrl(target, &e)) {
      Ref<SipTelUrl> tel;
      if (!sip_getTelUrlFromAddrSpec(target, &tel, &e) || !tel)
        return fail(err, kLevelInvocation, kErrListInit, " uak_fn_uaHandleLookup (): Failed to get Tel Url from AddrSpec");
      // The callback fills in the destination itself, so a tel target skips the host, transport
      // and socket steps below.
      if (!uak_cbk_uaDoDestinationLookup(tel.get(), rec->destInfo.get(), &inner))
        return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ():Failed to get Ip From TelUrl");
      return ok(err);
    }
    if (!sip_isImUrl(target, &e))
      return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ( ): Unable to resolve destination as Request-URI");
    // The parsed im URL serves only as a check that the URI can be read; the resolver is given the
    // original address.
    Ref<SipImUrl> im;
    if (!sip_getImUrlFromAddrSpec(target, &im, &e) || !im)
      return fail(err, kLevelInvocation, kErrListInit, " uak_fn_uaHandleLookup (): Failed to get IM Url from AddrSpec");
    // The init record's im resolver names the sip or sips address that serves the im URI; the
    // lookup goes on with that address. Without a resolver there is nowhere to send.
    if (!uak_fn_uaResolveImUrl(&resolvedIm, target, &inner) || !resolvedIm || resolvedIm->kind == SipAddrOther)
      return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ():Failed to get Ip From IMUrl");
    target = resolvedIm.get();
  }
  if (!target->url) return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ( ): Failed to get Url From Addr Spec");
  std::string host = target->url->host;
  if (host.empty()) return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ( ): Failed to get Host from Url");
  std::uint16_t port = target->url->port.value_or(5060);
  // Saved before they are overwritten, because an open socket still belongs to the old address and
  // port.
  std::string before = rec->destInfo->address;
  std::uint16_t beforePort = rec->destInfo->port;
  // An IPv6 host is written in brackets, which the resolver call must not see: "[::1]" becomes
  // "::1".
  if (host.find('[') != std::string::npos && host.size() >= 2) host = host.substr(1, host.size() - 2);
  std::string address;
  if (!uak_cbk_uaResolveHostName(host.c_str(), &address, &inner))
    return fail(err, kLevelInvocation, kErrNoDestination, " uak_fn_uaHandleLookup ( ): Failed to get the host IP from Destination Info");
  rec->destInfo->address = address;
  rec->destInfo->port = port;
  // With neither tcp nor udp named, the scheme keeps its earlier value. If that is 0,
  // uak_fn_uaEstablishChannel picks one.
  std::string_view transport = paramValue(target->url->params, "transport", false);
  if (toolkit_detail::equalsNoCase(transport, "tcp")) rec->destInfo->scheme = 2;
  else if (toolkit_detail::equalsNoCase(transport, "udp")) rec->destInfo->scheme = 1;
  // A connected socket is of no use once the destination moves. If the port goes from 5060 to 5070
  // on a TCP record, the socket is closed and set to -1, so that uak_fn_uaOpenStreamChannel makes
  // a new connection. Records with scheme 1 or socket kind 1 keep their socket, as do those that
  // had no address before.
  if (!before.empty() && (before != address || beforePort != port) && rec->destInfo->scheme != 1 &&
      rec->socketKind != 1 && rec->socketFd != -1) {
    uak_cbk_uaCloseSocket(rec->socketFd, rec->socketKind);
    rec->socketFd = -1;
    rec->socketKind = 0;
  }
  return ok(err);
}

// Keeps the message's Require headers with the call object as a single labelled list. A message
// without any succeeds and leaves the list stored earlier in place.
int uak_fn_uaStoreRequireHdr(Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err) {
  if (!co || !msg) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaStoreRequireHdr(): invalid parameter");
  const SipHeaderSlot& s = msg->slots[SipHdrTypeRequire];
  if (s.empty()) return ok(err);
  Ref<Uak_st_headerList> l;
  if (!uak_ivk_uaInitHeaderList(&l, SipHdrTypeRequire, kRequireCorrelation, err)) return 0;
  for (std::size_t i = 0; i < s.size(); ++i) l->headers.push_back(SipHeader{SipHdrTypeRequire, s[i]});
  // The old list goes only after the new one is complete, so a failed allocation above doesn't
  // lose it. Having no old list is normal, hence the throwaway error record.
  Uak_st_error e;
  (void)uak_ivk_uaDeleteHeaderListByCorrelation(&co->persistentHeaders, kRequireCorrelation, &e);
  co->persistentHeaders.push_back(std::move(l));
  return ok(err);
}

// Does the bookkeeping that must precede the send and decides whether an overlap record is used.
// err must not be null, since the failure paths read err->code. The steps after this one take a
// non-null overlap to mean that the message is outside the call's own two transactions.
int uak_fn_uaDoSendMessageProcs(Uak_st_callObject* co, SipMessage* msg, Ref<Uak_st_overlapTransInfo>* overlap,
                                const Uak_st_messageInfo& info, Uak_st_error* err) {
  if (!co || !msg || !overlap) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaDoSendMessageProcs(): invalid parameter");
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg, info.kind, info.methodNo, 0);
  const bool request = info.kind == SipMessageRequest;
  // Best effort: a failure to store the headers doesn't stop the INVITE.
  if (request && info.methodNo == kMethodInviteNo) (void)uak_fn_uaStoreRequireHdr(co, msg, nullptr);
  // A BYE ends the session, so its timer must not fire afterwards; if it can't be stopped, the BYE
  // isn't sent.
  if (request && info.methodNo == kMethodByeNo && co->sessionTimer && co->sessionTimer->timer &&
      !uak_fn_uaStopSessionTimer(co, err))
    return fail(err, kLevelInternal, err->code, "Failed to Stop the timer");
  // Only classes from kTxnClassOverlap to kTxnClassOtherUas look up a record, so this relies on
  // the numeric order of those constants. For other classes overlap stays as the caller passed it.
  if (cls >= kTxnClassOverlap && cls <= kTxnClassOtherUas &&
      !uak_ivk_uaRetrieveMatchingOverlapTransInfo(msg, co, overlap, 0, err))
    return fail(err, kLevelInternal, err->code, "Unable to retrieve matching overlap transaction");
  if (request) {
    // The stored request is a separate object, so later changes to msg don't reach it.
    Ref<SipMessage> copy = copyOf(msg);
    if (!copy) {
      overlap->reset();
      return fail(err, kLevelInternal, kErrNoMessageMemory, "Cloning SIP message from source to destination failed ");
    }
    // The copy goes to the record that owns the transaction: the call's UAC or UAS one for the
    // call classes, the overlap record otherwise. Without such a record it is dropped.
    Uak_st_txnRecordBase* keep = cls == kTxnClassCallUac   ? static_cast<Uak_st_txnRecordBase*>(co->uacTransaction.get())
                                 : cls == kTxnClassCallUas ? static_cast<Uak_st_txnRecordBase*>(co->uasTransaction.get())
                                                           : static_cast<Uak_st_txnRecordBase*>(overlap->get());
    if (keep) keep->lastRequestSent = std::move(copy);
    // When the SDP check refuses an INVITE, the copy has already been stored in the record; only
    // the caller's overlap reference is cleared.
    if (info.methodNo == kMethodInviteNo && !uak_fn_uaCheckSdpInInvite(co, 0, msg, err)) {
      overlap->reset();
      return fail(err, kLevelInternal, kErrSdpCheck, "uak_fn_uaDoSendMessageProcs(): SDP check failed");
    }
  }
  return ok(err);
}

// Makes sure the record has a connected stream socket. The descriptor and kind are written only
// after the connect succeeds, so a failed attempt leaves the record unchanged.
int uak_fn_uaOpenStreamChannel(Uak_st_transaction* txn, Uak_st_overlapTransInfo* overlap, void*, Uak_st_error* err) {
  Uak_st_txnRecordBase* rec = overlap ? static_cast<Uak_st_txnRecordBase*>(overlap) : txn;
  if (!rec) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaOpenStreamChannel(): invalid parameter");
  // A live connection is reused, so several messages can travel over one socket. A descriptor that
  // is no longer connected leads to a fresh one.
  if (rec->socketFd != -1 && uak_cbk_uaIsConnected(rec->socketFd)) return ok(err);
  Ref<Uak_st_transportInfo> dest;
  if (!uak_ivk_uaGetDestInfoFromTransaction(txn, overlap, &dest, nullptr) || !dest)
    return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaOpenStreamChannel(): no destination");
  std::int32_t fd = uak_cbk_uaOpenSocket(1);
  if (fd < 0 || !uak_cbk_uaConnectSocket(fd, 2, dest->address.c_str(), dest->port)) {
    // Reached when either step fails; only a socket that was really opened is closed.
    if (fd >= 0) uak_cbk_uaCloseSocket(fd, 2);
    return fail(err, kLevelInternal, kErrBufferOverflow, "Failed to open socket connection");
  }
  rec->socketFd = fd;
  rec->socketKind = 2;
  return ok(err);
}

// Settles the transport and, for a stream, opens the connection. It reads the destination that
// uak_fn_uaHandleLookup has stored, so that call must come first. co and its commonInfo must not
// be null.
int uak_fn_uaEstablishChannel(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, std::uint32_t kind,
                              std::uint32_t methodNo, Uak_st_error* err) {
  Uak_st_transaction* txn = kind == SipMessageRequest ? co->uacTransaction.get() : co->uasTransaction.get();
  Ref<Uak_st_transportInfo> dest;
  if (!uak_ivk_uaGetDestInfoFromTransaction(txn, overlap, &dest, nullptr) || !dest)
    return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaEstablishChannel(): no destination");
  // An undecided scheme falls back to the one remembered for the call, and then to 1, the value
  // the lookup sets for udp.
  if (dest->scheme == 0) dest->scheme = co->commonInfo->transportScheme ? co->commonInfo->transportScheme : 1;
  // The INVITE fixes the transport for the call. If it went out with scheme 2, a later BYE whose
  // scheme is still 0 gets 2 as well.
  if (kind == SipMessageRequest && methodNo == kMethodInviteNo) co->commonInfo->transportScheme = dest->scheme;
  if (dest->scheme == 2 && !uak_fn_uaOpenStreamChannel(txn, overlap, nullptr, err))
    return fail(err, kLevelInternal, kErrBufferOverflow, "Could not initiate TCP connection with remote host\n");
  return ok(err);
}

// Hands the message to the transaction layer together with a context that leads back to the call
// object, then stores the key that comes back. The key is what ties later events to this
// transaction.
int uak_fn_uaSendSipMsgOverNetwork(Uak_st_callObject* co, Uak_st_transaction* txn, Uak_st_overlapTransInfo* overlap,
                                   SipMessage* msg, std::uint32_t kind, Uak_st_eventContext* ev,
                                   const Uak_st_sendOptions* options, Uak_st_transportInfo* dest,
                                   std::uint8_t transportFlags, Uak_st_error* err) {
  Ref<Uak_st_msgContext> ctx;
  Error e = kErrNone;
  if (!uak_fn_uaInitMsgContext(&ctx, co, overlap, ev, options ? options->encodeOptions : 0x41, &e))
    return fail(err, kLevelInternal, kErrNoMemory, "Failed to initialize a txn context struct.");
  Ref<Uak_st_txnContextData> data = make<Uak_st_txnContextData>();
  // These are counted references, so the call object, event context and transaction live as long
  // as the context data holds them.
  data->callObject = Ref<Uak_st_callObject>::share(co);
  data->eventContext = Ref<Uak_st_eventContext>::share(ev);
  data->savedData = ev ? ev->appData : nullptr;
  if (overlap) {
    // The same test on uak_fn_uaIsMessageRPR chooses between rprKey and otherKey below. The two
    // places must agree, or the key is filed under a different class than the context names.
    data->txnClass = uak_fn_uaIsMessageRPR(msg, nullptr) == 0 ? kTxnClassOverlap
                     : kind == SipMessageRequest              ? kTxnClassOtherUac
                                                              : kTxnClassOtherUas;
    data->overlap = Ref<Uak_st_overlapTransInfo>::share(overlap);
  } else {
    data->txnClass = kind == SipMessageRequest ? kTxnClassCallUac : kTxnClassCallUas;
    data->txn = Ref<Uak_st_transaction>::share(txn);
  }
  ctx->txnData = data;
  Ref<Uak_st_txnKey> key;
  // Only the lowest bit of the transport flags matters here; uak_ivk_uaSendCallToPeer sets it for
  // scheme 2.
  std::uint32_t layerFlags = (transportFlags & 1) ? kTransportStream : 0;
  int sent = uak_fn_uaTxnSendMessage(msg, dest, layerFlags, ctx.get(), 1, &key, &e);
  // An ACK that fails with kErrSendFailed gets one more try, with the fifth argument 0 in place of
  // 1. Other messages and other errors fail at once.
  if (!sent && e == kErrSendFailed && kind == SipMessageRequest && msg->startLine && msg->startLine->text == "ACK")
    sent = uak_fn_uaTxnSendMessage(msg, dest, layerFlags, ctx.get(), 0, &key, &e);
  if (!sent) {
    // Drops the back references, so that a context kept elsewhere after a failed send doesn't hold
    // on to the call object.
    ctx->txnData.reset();
    fail(err, kLevelInternal, 2085, "Could not send SIP message using UDP");
    // Keeps the transaction layer's own code beside the general one for diagnosis.
    if (err) err->lowerCode = e;
    return 0;
  }
  // A send may succeed without yielding a key; the stored keys then stay as they are.
  if (key) {
    if (overlap) {
      (uak_fn_uaIsMessageRPR(msg, nullptr) == 0 ? overlap->rprKey : overlap->otherKey) = key;
    } else if (txn) {
      txn->lastKey = key;
      // lastKey follows each keyed message on the call's transaction, while inviteKey changes only
      // for an INVITE and so outlasts later requests.
      if (key->method == "INVITE" && txn->inviteKey != key) txn->inviteKey = key;
    }
  }
  return ok(err);
}

// Turns the session interval, in place, into the time after which this side's timer fires. The
// local refresher acts at half time, so 1800 becomes 900; the other side waits almost to the end.
int uak_fn_uaGetSessionTimerDuration(std::uint32_t* interval, std::uint32_t role, Uak_st_error* err) {
  if (!interval) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetSessionTimerDuration(): invalid parameter");
  if (role == kRefresherLocal) {
    *interval /= 2;
  } else if (role == kRefresherRemote) {
    return uak_fn_uaGetNonRefresherDuration(interval, err);
  } else {
    // For an unknown role the interval is left whole and the result is still 1, so only err shows
    // that no role matched.
    if (err) err->code = kErrInvalidRefresher;
    return 1;
  }
  return ok(err);
}

// The side that waits for a refresh acts shortly before expiry: a third of the interval early, but
// at most 10. So 1800 becomes 1790 and 15 becomes 10. The result can't wrap below zero, as a third
// never exceeds the whole.
int uak_fn_uaGetNonRefresherDuration(std::uint32_t* interval, Uak_st_error* err) {
  if (!interval) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetNonRefresherDuration(): invalid parameter");
  std::uint32_t third = *interval / 3;
  *interval -= third <= 10 ? third : 10;
  return ok(err);
}

// Sorts call states into three groups. A missing call object or callInfo counts as state 0 and
// lands in group 0. A 2xx to UPDATE touches the session timer only in group 1.
std::uint32_t uak_fn_uaGetCallStateClass(const Uak_st_callObject* co) {
  switch (callStateOf(co)) {
    case 2: case 3: case 20: case 21: case 22: case 23: case 25: case 26:
      return 2;
    case 4: case 5: case 6: case 7: case 8: case 9: case 12: case 16: case 18: case 19: case 27: case 28:
      return 1;
    default:
      return 0;
  }
}

// Brings call, media and timer state up to date once a message is out. The call state changes
// first, so the state class tested further down is the one after the send. info must describe msg,
// and commonInfo must exist when msg is a request.
int uak_fn_uaMessageSentNtfn(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, SipMessage* msg,
                             const Uak_st_messageInfo& info, Uak_st_eventContext*, Uak_st_error* err) {
  if (!uak_ivk_uaChangeCallState(co, overlap, msg, kStateSent, err))
    return fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaMessageSentNtfn(): Changing call state failed");
  const bool request = info.kind == SipMessageRequest;
  // A 2xx to BYE ends the dialog, so other transactions still open in it are closed. The caller's
  // own reference keeps overlap valid for the code below.
  if (!request && info.methodNo == kMethodByeNo && info.code >= 200 && info.code < 300)
    uak_fn_uaCloseOverlapTransactions(co, nullptr);
  if (request && info.methodNo == kMethodInviteNo && co->callInfo) co->callInfo->inviteInProgress = 0;
  if (co->mediaInfo) {
    std::uint32_t unchanged = 1;
    std::string method(info.method);
    if (!uak_fn_uaChangeMediaState(co->mediaInfo.get(), &unchanged, method.c_str(), info.kind, info.methodNo, info.code,
                                   msg, 0, err))
      return fail(err, kLevelInternal, kErrMediaState, "uak_fn_uaMessageSentNtfn(): Changing media state failed");
    // Cleared only after the media state has changed; a failure above leaves the flag set.
    co->mediaInfo->offerMade = 0;
  }
  if (request) {
    // CANCEL sets the mark, ACK leaves it alone and any other request clears it. The ACK that
    // completes a cancelled INVITE therefore doesn't erase it.
    if (info.methodNo == kMethodCancelNo) {
      co->commonInfo->cancelState = 1;
      return ok(err);
    }
    if (info.methodNo == kMethodAckNo) return ok(err);
    co->commonInfo->cancelState = 0;
    return ok(err);
  }
  bool twoXx = info.code >= 200 && info.code < 300;
  // A 2xx to INVITE or UPDATE is where the answering side settles the session timer.
  if (co->sessionTimer && twoXx &&
      (info.methodNo == kMethodInviteNo || (info.methodNo == kMethodUpdateNo && uak_fn_uaGetCallStateClass(co) == 1))) {
    Uak_st_sessionTimerInfo& st = *co->sessionTimer;
    st.negotiated = 1;
    st.pendingRequest = 2;
    // Without a Session-Expires in the response, a running timer is neither stopped nor restarted.
    if (const SipCommonHeader* se = firstBody(msg, SipHdrTypeSessionExpires)) {
      // An interval already held in the call object wins over the header. With none held, a header
      // of 1800 and the local side refreshing, the timer is started with 900.
      std::uint32_t seconds = st.sessionInterval ? st.sessionInterval : se->number;
      Uak_st_error d;
      if (!uak_fn_uaGetSessionTimerDuration(&seconds, st.refresher, &d))
        return fail(err, kLevelInternal, 2095, "Could not get SessionTimer Time \n");
      // The old timer is stopped before a new one starts, so two don't run for one session. A
      // failed stop is ignored.
      if (st.timer) {
        Uak_st_error e;
        (void)uak_fn_uaStopSessionTimer(co, &e);
      }
      if (seconds && !uak_fn_uaStartSessionTimer(co, seconds, err)) return 0;
    }
  }
  if (co->sessionTimer && info.code == 422) co->sessionTimer->negotiated = 1;
  // A final response completes the overlap transaction, so its record leaves the list; provisional
  // ones below 200 keep it.
  if (info.code >= 200 && overlap) uak_fn_uaRemoveOverlapTransInfoFromList(co, overlap);
  return ok(err);
}

// Runs the whole send in a fixed order: bookkeeping, destination, channel, network, state changes.
// Each step uses what the one before left in the records. err is required because its code is read
// after failures, and both transactions must exist even though only one is used.
int uak_ivk_uaSendCallToPeer(Uak_st_callObject* co, SipMessage* msg, std::uint32_t encodeOptions, std::uint8_t flags,
                             Uak_st_eventContext* ev, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSendCallToPeer( ): Invalid Error parameter");
  if (!co || !co->commonInfo || !co->uacTransaction || !co->uasTransaction)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSendCallToPeer( ):  Call object parameter passed to function is invalid");
  Uak_st_messageInfo info;
  if (!msg || !uak_fn_uaGetMessageInfo(msg, &info, err))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaSendCallToPeer( ): Error in getting Message Info SIP Message");
  Ref<Uak_st_overlapTransInfo> overlap;
  if (!uak_fn_uaDoSendMessageProcs(co, msg, &overlap, info, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaSendCallToPeer( ): uak_fn_uaDoSendMessageProcs Failed ");
  // Sending a request uses the UAC side and a response the UAS side; an overlap record, if found,
  // takes its place in the steps below.
  Uak_st_transaction* txn = info.kind == SipMessageRequest ? co->uacTransaction.get() : co->uasTransaction.get();
  if (!uak_fn_uaHandleLookup(co, overlap.get(), msg, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaSendCallToPeer( ): Failed to update destination info in call object");
  if (!uak_fn_uaEstablishChannel(co, overlap.get(), info.kind, info.methodNo, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaSendCallToPeer( ): Failed to Establish Channel");
  Ref<Uak_st_transportInfo> dest;
  if (!uak_ivk_uaGetDestInfoFromTransaction(txn, overlap.get(), &dest, nullptr) || !dest)
    return fail(err, kLevelInternal, kErrCallObjectMember, "uak_ivk_uaSendCallToPeer( ): Error getting DestInfo from Transaction Object");
  Uak_st_txnRecordBase* rec = overlap ? static_cast<Uak_st_txnRecordBase*>(overlap.get()) : txn;
  // Filled only now because the socket may have been opened by the channel step just above. The
  // layer gets this separate record, not the stored destination.
  Ref<Uak_st_transportInfo> sendRecord = make<Uak_st_transportInfo>();
  sendRecord->address = dest->address;
  sendRecord->port = dest->port;
  sendRecord->scheme = dest->scheme;
  sendRecord->socket = rec->socketFd;
  // The send keeps its own event context, filled from the caller's when one is given, so the
  // transaction never refers to the caller's object.
  Ref<Uak_st_eventContext> own;
  if (!uak_ivk_uaInitEventContext(&own, err))
    return fail(err, kLevelInvocation, kErrNoMemory, "uak_ivk_uaSendCallToPeer( ):Failed to allocate memory for EventContext structure");
  if (ev) (void)uak_ivk_uaCloneEventContext(own.get(), ev, nullptr);
  Uak_st_sendOptions options{encodeOptions, flags};
  // Adds bit 1 for a stream and bit 2 for anything else: flags 0 with scheme 2 gives 1, with
  // scheme 1 gives 2.
  std::uint8_t transport = static_cast<std::uint8_t>(flags | (dest->scheme == 2 ? 1 : 2));
  if (!uak_fn_uaSendSipMsgOverNetwork(co, txn, overlap.get(), msg, info.kind, own.get(), &options, sendRecord.get(),
                                      transport, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaSendCallToPeer( ): Unable to Send message over network");
  // State changes wait until the message has gone out, so a failed send doesn't move the call on.
  // A failure here is reported although the message is already sent.
  if (!uak_fn_uaMessageSentNtfn(co, overlap.get(), msg, info, ev, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaSendCallToPeer( ): Error in Updating the call state.");
  return ok(err);
}

// Forgets a descriptor without closing it. Overlap records are searched before the call's two
// transactions, and only the first match is reset.
int uak_fn_uaInvalidateSocketInCallObject(Uak_st_callObject* co, std::int32_t fd, Uak_st_error* err) {
  if (!co) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaInvalidateSocketInCallObject(): invalid parameter");
  // Clears the error up front, so a 0 result without an error means that no record held this
  // descriptor, while 0 with an error means a null call object.
  ok(err);
  for (Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
    if (o && o->socketFd == fd) return o->socketFd = -1, 1;
  for (Uak_st_transaction* t : {co->uacTransaction.get(), co->uasTransaction.get()})
    if (t && t->socketFd == fd) return t->socketFd = -1, 1;
  return 0;
}

// Closes the sockets of the overlap records and of both call transactions, for use when the call
// object no longer needs them.
int uak_fn_uaCloseAllTransactionSockets(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCloseAllTransactionSockets(): invalid parameter");
  auto close = [](Uak_st_txnRecordBase* r) {
    // Sockets of kind 1 are left open, as in uak_fn_uaHandleLookup. Resetting the descriptor to -1
    // makes a second call skip the record.
    if (r && r->socketKind != 1 && r->socketFd != -1) {
      uak_cbk_uaCloseSocket(r->socketFd, r->socketKind);
      r->socketFd = -1;
      r->socketKind = 0;
    }
  };
  for (Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo) close(o.get());
  close(co->uacTransaction.get());
  close(co->uasTransaction.get());
  return ok(err);
}

}  // namespace sip
