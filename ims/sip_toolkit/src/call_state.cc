#include "ims/sip_toolkit/call_state.h"

#include <initializer_list>

#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::firstBody;
using toolkit_detail::kLevelInternal;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;

namespace {

struct Move {
  std::uint8_t from, to;
};
struct RowMoves {
  std::uint32_t row;
  std::initializer_list<Move> moves;
};

constexpr Uak_ty_stateTable build(std::initializer_list<RowMoves> rows) {
  Uak_ty_stateTable t{};
  for (const RowMoves& r : rows)
    for (const Move& m : r.moves) t[r.row][m.from] = m.to;
  return t;
}

constexpr Uak_ty_stateTable kSent = build({
    {kRowInvite, {{1, 3}, {12, 5}}},
    {kRowAck, {{6, 12}, {8, 12}, {10, 1}}},
    {kRowBye, {{1, 14}, {5, 14}, {9, 14}, {12, 14}, {26, 26}, {27, 14}}},
    {kRow2xx, {{2, 9}, {4, 7}, {13, 17}, {15, 9}, {16, 7}, {18, 1}, {22, 1}, {24, 1}, {25, 9}, {28, 7}}},
    {kRow3xxTo6xx, {{2, 11}, {4, 7}, {13, 12}, {15, 11}, {16, 7}, {18, 1}, {22, 1}, {24, 1}, {25, 11}, {28, 7}}},
    {kRowRegister, {{1, 19}}},
    {kRowOtherMethod, {{1, 19}}},
    {kRow1xxOverlap, {{1, 21}}},
    {kRowPrack, {{20, 23}}},
    {kRowComet, {{1, 23}}},
    {kRow1xxInvite, {{2, 25}, {4, 28}, {25, 25}}},
    {kRowRecordMethod, {{1, 19}}},
});

constexpr Uak_ty_stateTable kReceived = build({
    {kRowInvite, {{1, 2}, {12, 4}}},
    {kRowCancel, {{7, 7}, {9, 9}, {11, 11}, {12, 12}, {15, 15}, {25, 15}, {28, 16}}},
    {kRowAck, {{7, 12}, {9, 12}, {11, 1}, {12, 12}, {14, 14}}},
    {kRowBye,
     {{4, 13}, {5, 13}, {6, 13}, {7, 7}, {8, 13}, {9, 9}, {11, 11}, {12, 13}, {14, 13}, {15, 15}, {25, 15}, {27, 13},
      {28, 13}}},
    {kRow2xx, {{3, 8}, {5, 6}, {14, 17}, {19, 1}, {23, 1}, {26, 8}, {27, 6}}},
    {kRow3xxTo6xx, {{3, 10}, {5, 6}, {14, 12}, {19, 1}, {23, 1}, {26, 10}, {27, 6}}},
    {kRowRegister, {{1, 18}}},
    {kRowOtherMethod, {{1, 18}}},
    {kRow1xxOverlap, {{1, 20}}},
    {kRowPrack, {{21, 22}}},
    {kRowComet, {{1, 22}}},
    {kRow1xxInvite, {{3, 26}, {5, 27}, {26, 26}, {27, 27}}},
    {kRowRecordMethod, {{1, 18}}},
});

std::uint32_t entry(const Uak_ty_stateTable& t, std::uint32_t row, std::uint32_t state) {
  return row < kStateRows && state < kStateColumns ? t[row][state] : 0;
}

bool isCallMethod(std::uint32_t row) { return row <= kRowBye; }

void moveTo(std::uint32_t* state, std::uint32_t next) {
  if (next != 0) *state = next;
}

}  // namespace

const Uak_ty_stateTable& uak_sentStateTable() { return kSent; }
const Uak_ty_stateTable& uak_receivedStateTable() { return kReceived; }
void uak_fn_uaInitCallStateTables() {}

int uak_ivk_uaGetMethodFromSipMessage(const SipMessage* msg, std::string_view* out, Uak_st_error* err) {
  if (!msg || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetMethodFromSipMessage(): invalid parameter");
  if (msg->kind == SipMessageRequest) {
    if (!msg->startLine || msg->startLine->text.empty())
      return fail(err, kLevelInvocation, kErrDoesNotExist, "uak_ivk_uaGetMethodFromSipMessage(): no request line");
    *out = msg->startLine->text;
    return ok(err);
  }
  const SipCommonHeader* cseq = firstBody(msg, SipHdrTypeCseq);
  if (!cseq) return fail(err, kLevelInvocation, kErrDoesNotExist, "uak_ivk_uaGetMethodFromSipMessage(): no CSeq header");
  *out = cseq->text;
  return ok(err);
}

std::uint32_t uak_fn_uaMethodRow(std::string_view m) {
  if (m == "INVITE") return kRowInvite;
  if (m == "CANCEL") return kRowCancel;
  if (m == "ACK") return kRowAck;
  if (m == "BYE") return kRowBye;
  if (m == "PRACK") return kRowPrack;
  if (m == "COMET") return kRowComet;
  if (m == "REGISTER") return kRowRegister;
  return kRowOtherMethod;
}

void uak_fn_uaSetCallState(Uak_st_callInfo* info, std::uint32_t state) {
  if (info) info->callState = state;
}

int uak_fn_uaChangeCallStateRequest(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg,
                                    std::uint32_t mode, Uak_st_error* err) {
  if (!co || (mode < kStateCancelReceived && !msg))
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaChangeCallStateRequest(): invalid parameter");
  std::uint32_t row;
  if (mode == kStateCancelReceived) {
    row = kRowCancel;
  } else if (mode == kStateByeReceived) {
    row = kRowBye;
  } else {
    std::string_view method;
    if (!uak_ivk_uaGetMethodFromSipMessage(msg, &method, err))
      return fail(err, kLevelInternal, err ? err->code : kErrDoesNotExist,
                  "uak_fn_uaChangeCallStateRequest(): Getting Method from SipMessage failed");
    row = uak_fn_uaMethodRow(method);
  }
  const Uak_ty_stateTable& t = mode == kStateSent ? kSent : kReceived;
  if (!co->callInfo)
    return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaChangeCallStateRequest(): Getting CallInfo from CallObject failed");
  if (isCallMethod(row)) {
    if (row == kRowCancel && co->uasTransaction && co->uasTransaction->txnState != 1) {
      co->uasTransaction->txnState = entry(kReceived, kRowCancel, co->uasTransaction->txnState);
      return ok(err);
    }
    moveTo(&co->callInfo->callState, entry(t, row, co->callInfo->callState));
    return ok(err);
  }
  if (!record)
    return fail(err, kLevelInvocation, kErrNoOverlap,
                mode == kStateSent ? "uak_fn_uaChangeCallStateRequest(): Failed to To get the Overlap Transaction"
                                   : "uak_fn_uaChangeCallStateRequest(): Failed to get Overlap Transaction structure");
  std::uint32_t recordRow = row == kRowPrack || row == kRowComet ? row : static_cast<std::uint32_t>(kRowRecordMethod);
  moveTo(&record->txnState, entry(t, recordRow, record->txnState));
  return ok(err);
}

int uak_fn_uaChangeCallStateResponse(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg,
                                     std::uint32_t mode, Uak_st_error* err) {
  if (!co || !msg || msg->kind != SipMessageResponse || !msg->startLine)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_fn_uaChangeCallStateResponse(): invalid parameter");
  std::uint32_t code = msg->startLine->number;
  std::string_view method;
  if (!uak_ivk_uaGetMethodFromSipMessage(msg, &method, err))
    return fail(err, kLevelInvocation, kErrDoesNotExist, "uak_fn_uaChangeCallStateResponse(): Getting Method from SipMessage failed");
  if (!co->callInfo)
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_fn_uaChangeCallStateResponse(): Getting CallInfo from CallObject failed");
  const Uak_ty_stateTable& t = mode == kStateSent ? kSent : kReceived;
  std::uint32_t row = uak_fn_uaMethodRow(method);
  if (code < 100) return ok(err);
  if (code < 200) {
    if (row == kRowInvite) {
      moveTo(&co->callInfo->callState, entry(t, kRow1xxInvite, co->callInfo->callState));
      if (record) moveTo(&record->txnState, entry(t, kRow1xxOverlap, record->txnState));
    }
    return ok(err);
  }
  std::uint32_t finalRow = code < 300 ? kRow2xx : kRow3xxTo6xx;
  if (isCallMethod(row)) {
    moveTo(&co->callInfo->callState, entry(t, finalRow, co->callInfo->callState));
  } else if (record) {
    moveTo(&record->txnState, entry(t, finalRow, record->txnState));
  }
  return ok(err);
}

int uak_fn_uaCloseOverlapTransactions(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co) return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaCloseOverlapTransactions(): no call object");
  for (Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
    if (o) o->txnState = 24;
  return ok(err);
}

int uak_fn_uaIsMessageRPR(const SipMessage* msg, Uak_st_error*) {
  if (!msg || msg->kind != SipMessageResponse || !msg->startLine) return 1;
  std::uint32_t code = msg->startLine->number;
  if (code < 101 || code > 199 || msg->slots[SipHdrTypeRSeq].empty()) return 1;
  const SipHeaderSlot& req = msg->slots[SipHdrTypeRequire];
  for (std::size_t i = 0; i < req.size(); ++i) {
    if (!req[i]) continue;
    // One body per option tag as decoded; a body formed with a list of tags is split here.
    std::string_view v = req[i]->text;
    for (std::size_t at = 0; at <= v.size();) {
      std::size_t comma = v.find(',', at);
      std::string_view tag = v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
      while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
      if (toolkit_detail::equalsNoCase(tag, "100rel")) return 0;
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  return 1;
}

int uak_fn_uaIsValidCseq(const Uak_st_callObject* co, const SipMessage* request, std::uint32_t* ignore,
                         std::uint32_t methodRow, std::uint16_t* responseCode, std::uint32_t* retransmission,
                         Uak_st_error* err) {
  if (!co || !request || !ignore || !responseCode || !retransmission || !co->commonInfo || !co->callInfo) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsValidCseq( ): invalid parameter");
    return kCseqError;
  }
  *responseCode = 400;
  const SipCommonHeader* cseq = firstBody(request, SipHdrTypeCseq);
  if (!cseq) {
    fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaIsValidCseq( ): Failed to get  CSeq header from Sip Message");
    return kCseqError;
  }
  const std::uint32_t n = cseq->number;
  const Uak_st_commonInfo& ci = *co->commonInfo;
  const std::uint32_t state = co->callInfo->callState;
  auto sameAsRemote = [&]() {
    if (n == ci.remoteCseq) return ok(err), kCseqValid;
    *responseCode = n > ci.remoteCseq ? 400 : 500;
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsValidCseq( ): Received message with invalid CSeq number");
    return kCseqInvalid;
  };
  switch (methodRow) {
    case kRowAck:
      if (state == 2 || ci.remoteCseq > n) {
        *ignore = 1;
        ok(err);
        return kCseqIgnore;
      }
      return sameAsRemote();
    case kRowCancel:
      return sameAsRemote();
    case kRowPrack: {
      const SipCommonHeader* rack = firstBody(request, SipHdrTypeRAck);
      if (!rack) {
        fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaIsValidCseq( ): Failed to get RAck header from Sip Message");
        return kCseqError;
      }
      if (rack->number2 != ci.remoteCseq) {
        *responseCode = 481;
        fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsValidCseq( ): Cseq of PRACK not matching RPR Cseq");
        return kCseqInvalid;
      }
      if (rack->text != ci.lastRequestMethod) {
        *responseCode = 481;
        fail(err, kLevelInternal, kErrInvalidParam,
             "uak_fn_uaIsValidCseq( ): Method in the RAck header does not match method of RPR sent");
        return kCseqInvalid;
      }
      ok(err);
      return kCseqValid;
    }
    case kRowInvite:
      switch (state) {
        case 2: case 4: case 7: case 9: case 11: case 15: case 16: case 28:
          if (n == ci.remoteCseq) {
            *retransmission = 1;
            ok(err);
            return kCseqIgnore;
          }
          *responseCode = n > ci.remoteCseq ? 400 : 500;
          fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsValidCseq ( ): Received message with invalid CSeq number");
          return kCseqInvalid;
        default:
          break;
      }
      break;
    default:
      break;
  }
  std::uint32_t reference = ci.remoteCseq > ci.remoteOverlapCseq ? ci.remoteCseq : ci.remoteOverlapCseq;
  if (n > reference) {
    *responseCode = static_cast<std::uint16_t>(kErrNone);
    ok(err);
    return kCseqValid;
  }
  if (n == reference) {
    *responseCode = 400;
    *retransmission = 1;
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsValidCseq( ): Received Duplicate Cseq");
    return kCseqInvalid;
  }
  *responseCode = 500;
  fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsValidCseq( ): Received invalid Cseq");
  return kCseqInvalid;
}

int uak_fn_uaUpdateCallConstants(Uak_st_callObject* co, const SipMessage* msg, std::uint32_t direction,
                                 Uak_st_error* err) {
  if (!co || !msg || !co->commonInfo || !co->commonInfo->key)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaUpdateCallConstants( ): invalid parameter");
  Uak_st_commonInfo& ci = *co->commonInfo;
  if (const SipCommonHeader* id = firstBody(msg, SipHdrTypeCallId)) {
    if (ci.callId != id->text) ci.callId = id->text;
    if (ci.key->callId != id->text) ci.key->callId = id->text;
  }
  const SipCommonHeader* from = firstBody(msg, SipHdrTypeFrom);
  if (!from) return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaUpdateCallConstants( ): Failed to get From header from SipMessage");
  const SipCommonHeader* to = firstBody(msg, SipHdrTypeTo);
  if (!to) return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaUpdateCallConstants( ): Failed to get To header from SipMessage");
  auto share = [](const SipCommonHeader* b) { return Ref<SipCommonHeader>::share(const_cast<SipCommonHeader*>(b)); };
  ci.from = SipHeader{SipHdrTypeFrom, share(from)};
  ci.to = SipHeader{SipHdrTypeTo, share(to)};
  bool peerIsFrom = (msg->kind == SipMessageRequest) == (direction == 1);
  ci.key->localHeader = peerIsFrom ? ci.to : ci.from;
  ci.key->remoteHeader = peerIsFrom ? ci.from : ci.to;
  return ok(err);
}

int uak_fn_uaCreateRoutePathInCallObj(Uak_st_callObject* co, std::string_view method, const SipMessage* msg,
                                      Uak_st_error* err) {
  if (!co || !msg || !co->commonInfo)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCreateRoutePathInCallObj( ): invalid parameter");
  if (method != "INVITE" && method != "SUBSCRIBE" && method != "NOTIFY" && method != "REFER") return ok(err);
  Ref<Uak_st_headerList> list;
  if (!uak_ivk_uaInitHeaderList(&list, SipHdrTypeRoute, kRouteSetCorrelation, err)) return 0;
  const SipHeaderSlot& rr = msg->slots[SipHdrTypeRecordRoute];
  auto asRoute = [](const SipCommonHeader& b) {
    SipHeader h{SipHdrTypeRoute, make<SipCommonHeader>()};
    h.body->text = b.text;
    h.body->params = b.params;
    if (b.addrSpec) {
      h.body->addrSpec = make<SipAddrSpec>();
      h.body->addrSpec->kind = b.addrSpec->kind;
      h.body->addrSpec->uri = b.addrSpec->uri;
      if (b.addrSpec->url) {
        h.body->addrSpec->url = make<SipUrl>();
        const SipUrl& u = *b.addrSpec->url;
        SipUrl& c = *h.body->addrSpec->url;
        c.user = u.user;
        c.password = u.password;
        c.host = u.host;
        c.port = u.port;
        c.params = u.params;
        c.headers = u.headers;
      }
    }
    return h;
  };
  if (!rr.empty()) {
    if (msg->kind == SipMessageRequest) {
      for (std::size_t i = 0; i < rr.size(); ++i)
        if (rr[i]) list->headers.push_back(asRoute(*rr[i]));
    } else {
      std::uint32_t code = msg->startLine ? msg->startLine->number : 0;
      if ((code >= 200 && code < 300) || uak_fn_uaIsMessageRPR(msg, nullptr) == 0) {
        for (std::size_t i = rr.size(); i-- > 0;)
          if (rr[i]) list->headers.push_back(asRoute(*rr[i]));
      } else if (code >= 101 && code <= 199) {
        co->commonInfo->routeSetProvisional = 1;
      }
    }
  }
  SipHeader target{SipHdrTypeRoute, make<SipCommonHeader>()};
  const SipCommonHeader* contact = firstBody(msg, SipHdrTypeContact);
  if (contact && contact->addrSpec) {
    target.body->addrSpec = contact->addrSpec;
    target.body->text = contact->text;
  } else {
    const SipCommonHeader* from = firstBody(msg, SipHdrTypeFrom);
    if (!from) return fail(err, kLevelInternal, kErrDoesNotExist,
                           "uak_fn_uaCreateRoutePathInCallObj( ): Error getting Conatct Info from the SipMessage");
    target.body->text = from->text;
    target.body->addrSpec = co->commonInfo->remoteTarget ? co->commonInfo->remoteTarget : from->addrSpec;
  }
  list->headers.push_back(std::move(target));
  co->persistentHeaders.push_back(std::move(list));
  return ok(err);
}

int uak_fn_uaAddHdrListToProcessedHdrsInCallObj(Uak_st_transaction* txn, Uak_st_overlapTransInfo* record,
                                                const SipMessage* msg, std::uint32_t type, Uak_st_error* err) {
  Uak_st_txnRecordBase* target = record ? static_cast<Uak_st_txnRecordBase*>(record) : txn;
  if (!target || !msg || type >= kHeaderTypeCount)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaAddHdrListToProcessedHdrsInCallObj(): invalid parameter");
  const SipHeaderSlot& s = msg->slots[familyType(type)];
  if (s.empty()) return ok(err);
  Ref<Uak_st_headerList> l;
  if (!uak_ivk_uaInitHeaderList(&l, type, nullptr, err)) return 0;
  for (std::size_t i = 0; i < s.size(); ++i) l->headers.push_back(SipHeader{type, s[i]});
  target->processedHeaders.push_back(std::move(l));
  return ok(err);
}

int uak_fn_uaUpdateContactListInCallObj(Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err) {
  if (!co || !msg || !co->commonInfo)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaUpdateContactListInCallObj(): invalid parameter");
  const SipHeaderSlot& c = msg->slots[SipHdrTypeContact];
  if (c.empty()) return ok(err);
  co->commonInfo->contacts.clear();
  for (std::size_t i = 0; i < c.size(); ++i) co->commonInfo->contacts.push_back(SipHeader{SipHdrTypeContactAddress, c[i]});
  return ok(err);
}

}  // namespace sip
