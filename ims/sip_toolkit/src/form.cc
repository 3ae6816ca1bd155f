/*
 * Builds outgoing SIP requests and responses from the state kept in a call object, and works out
 * where a formed message is to be sent. A request gets its Request-URI and Via first, then the
 * stored headers, the dialog headers and Contact, and its routes are corrected last; a response
 * takes Via and Record-Route from what was stored for the received request. The result becomes
 * lastMessage of the overlap record if there is one, else of the client or server transaction. An
 * INVITE also saves its Request-URI and final routes in the common info, where a later CANCEL or
 * ACK finds them.
 */
#include "ims/sip_toolkit/form.h"

#include <cstdio>
#include <cstdlib>

#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::firstBody;
using toolkit_detail::hasParam;
using toolkit_detail::kLevelInternal;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;
using toolkit_detail::paramValue;
namespace td = toolkit_detail;

namespace {

// Longest host text taken from a received Via or URL for a destination.
constexpr std::size_t kMaxHostText = 255;

struct Reason {
  std::uint16_t code;
  const char* text;
};
// Searched from the start by uak_fn_uaGetReasonPhrase; a code that is not listed gets the fallback
// text there.
constexpr Reason kReasons[] = {
    {100, "Trying"}, {180, "Ringing"}, {181, "Call Is Being Forwarded"}, {182, "Queued"},
    {183, "Session Progress"}, {200, "OK"}, {202, "Accepted"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Moved Temporarily"}, {305, "Use Proxy"}, {380, "Alternative Service"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {413, "Request Entity Too Long"}, {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Unsupported URI Scheme"}, {420, "Bad Extension"},
    {421, "Extension Required"}, {422, "Session Interval Too Small"}, {423, "Interval Too Brief"},
    {429, "Provide Referrer Identity"}, {480, "Temporarily Unavailable"},
    {481, "Call Leg/Transaction Does Not Exist"}, {482, "Loop Detected"}, {483, "Too Many Hops"},
    {484, "Address Incomplete"}, {485, "Ambiguous"}, {486, "Busy Here"}, {487, "Request Terminated"},
    {488, "Not Acceptable Here"}, {489, "Bad Event"}, {491, "Request Pending"}, {493, "Undecipherable"},
    {500, "Server Internal Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Server Time-out"}, {505, "Version Not Supported"},
    {513, "Message Too Large"}, {580, "Precondition Failure"}, {600, "Busy Everywhere"}, {603, "Decline"},
    {604, "Does Not Exist Anywhere"}, {606, "Not Acceptable"},
};
// Adding or removing a reason means changing this count too, or the build stops.
static_assert(sizeof kReasons / sizeof kReasons[0] == 57);

// Wraps the body in a header of the given type. On failure the result is 0 and `*e` tells why,
// which callers pass on in their own error.
int insertHeader(SipMessage* m, std::uint32_t type, Ref<SipCommonHeader> body, std::uint32_t index, Error* e) {
  SipHeader h{type, std::move(body)};
  return sip_insertHeaderAtIndex(m, &h, index, e);
}

// For headers that a message carries once, such as From, To and CSeq; they are written at index 0.
int setSingle(SipMessage* m, std::uint32_t type, Ref<SipCommonHeader> body, Error* e) {
  SipHeader h{type, std::move(body)};
  return sip_setHeader(m, &h, 0, e);
}

// The parser expects a complete header line, so the full name of the type and ": " are put before
// the value. Text that does not parse gives an empty reference, which callers must check.
Ref<SipCommonHeader> parsed(std::uint32_t type, const std::string& value) {
  SipHeader h;
  Error e = kErrNone;
  std::string line = std::string(headerInfo(type).fullName) + ": " + value;
  if (!sip_parseHeaderFromString(line, type, &h, &e)) return {};
  return h.body;
}

// A null address and a failed clone both give an empty reference, so callers need a single test.
// They use the copy where the address will be kept or changed apart from its source.
Ref<SipAddrSpec> copyAddr(const SipAddrSpec* a) {
  if (!a) return {};
  Ref<SipAddrSpec> c = make<SipAddrSpec>();
  Error e = kErrNone;
  if (!sip_cloneSipAddrSpec(c.get(), a, &e)) return {};
  return c;
}

// Header bodies are shared by reference between the call object and its messages, so a body must
// be copied with this before a change that is meant for one message only.
Ref<SipCommonHeader> copyBody(const SipCommonHeader* b) {
  Ref<SipCommonHeader> c = make<SipCommonHeader>();
  Error e = kErrNone;
  if (!b || !sip_cloneSipCommonHeader(c.get(), b, &e)) return {};
  return c;
}

// These lists are told apart by their correlation text and not by header type; the first match
// wins. The pointer is borrowed, and `co` must not be null.
const Uak_st_headerList* persistentList(const Uak_st_callObject* co, std::string_view correlation) {
  for (const Ref<Uak_st_headerList>& l : co->persistentHeaders)
    if (l && l->correlation == correlation) return l.get();
  return nullptr;
}

// The flag has to start at 0, because uak_fn_uaCheckLrParameter sets it when it finds "lr" but
// does not clear it. A null address counts as having no "lr".
bool hasLr(const SipAddrSpec* a) {
  std::uint32_t f = 0;
  return uak_fn_uaCheckLrParameter(a, &f, nullptr) && f == 1;
}

// With callDirection 1 this side started the call, so the peer is in To; otherwise, or without a
// key, the peer is in From. The common info must exist.
const SipAddrSpec* remotePartyUri(const Uak_st_callObject* co) {
  const Uak_st_commonInfo& ci = *co->commonInfo;
  const SipHeader& h = ci.key && ci.key->callDirection == 1 ? ci.to : ci.from;
  return h.body ? h.body->addrSpec.get() : nullptr;
}

// Gives the status of the transaction's last message if that is a response, else 0. A provisional
// status such as 180 is returned as well, so callers have to test the range.
std::uint32_t finalStatusOf(const Uak_st_transaction* t) {
  return t && t->lastMessage && t->lastMessage->kind == SipMessageResponse && t->lastMessage->startLine
             ? t->lastMessage->startLine->number
             : 0;
}

// Appends a generated tag to the body in place, with the prefix "OVX" if there is no profile. It
// does not look for an existing tag, so callers check hasTag first.
int addTag(SipCommonHeader* b, const Uak_st_initData* profile, Uak_st_error* err, const char* what) {
  std::string tag;
  if (!uak_fn_uaGenerateTag(profile ? profile->tagPrefix : std::string("OVX"), &tag, err))
    return fail(err, kLevelInternal, kErrTagGeneration, what);
  Ref<SipParam> p = make<SipParam>();
  p->name = "tag";
  p->values.emplace_back(std::move(tag));
  b->params.push_back(std::move(p));
  return 1;
}

bool hasTag(const SipCommonHeader* b) { return b && hasParam(b->params, "tag"); }

// The processed header lists of the record, else of the transaction of that side.
const List<Uak_st_headerList>* processedLists(const Uak_st_callObject* co, const Uak_st_overlapTransInfo* rec,
                                               bool response) {
  if (rec) return &rec->processedHeaders;
  const Uak_st_transaction* t = response ? co->uasTransaction.get() : co->uacTransaction.get();
  return t ? &t->processedHeaders : nullptr;
}

// Inserts from `*index` on and leaves it just past the last header inserted, so a caller can
// continue there. Headers without a body are skipped and use up no position.
int insertList(SipMessage* m, const Uak_st_headerList& l, std::uint32_t* index, Error* e) {
  for (const SipHeader& h : l.headers)
    if (h.body && !sip_insertHeaderAtIndex(m, &h, (*index)++, e)) return 0;
  return 1;
}

// A route list from the processed headers: leading strict routes (or unreadable ones) dropped.
int insertRouteList(SipMessage* m, const Uak_st_headerList& l, Error* e) {
  std::uint32_t index = 0;
  bool keeping = false;
  for (const SipHeader& h : l.headers) {
    if (!keeping) {
      const SipAddrSpec* a = h.body ? h.body->addrSpec.get() : nullptr;
      // The list A without "lr", B with "lr", C without "lr" becomes B, C: leading strict SIP
      // routes go, but once one entry is kept, all that follow are kept too.
      if (!a || (a->kind == SipAddrSip && !hasLr(a))) continue;
      keeping = true;
    }
    if (!sip_insertHeaderAtIndex(m, &h, index++, e)) return 0;
  }
  return 1;
}

// Adds the stored headers to a new message. A request gets routes, Max-Forwards and credentials; a
// response gets Via and Record-Route; then the remaining processed headers follow for both.
// `inviteFinal` is the status that an ACK answers and is 0 for other methods.
int formProcessedHeaders(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, bool response, std::uint32_t method,
                         SipMessage* m, bool reliable, std::uint32_t inviteFinal, Uak_st_error* err) {
  Error e = kErrNone;
  const List<Uak_st_headerList>* lists = processedLists(co, rec, response);
  const Uak_st_headerList* routes = nullptr;
  const Uak_st_headerList* recordRoutes = nullptr;
  const Uak_st_headerList* vias = nullptr;
  auto scan = [&](const List<Uak_st_headerList>* ls) {
    if (!ls) return;
    for (const Ref<Uak_st_headerList>& l : *ls) {
      if (!l) continue;
      // If there are several lists of one type, the last one is used. An ACK for a status above
      // 299 ignores processed routes, since uak_ivk_uaFormRequest has already given it the routes
      // of the INVITE.
      if (l->type == SipHdrTypeRoute && (method != kMethodAckNo || inviteFinal <= 299)) routes = l.get();
      if (l->type == SipHdrTypeRecordRoute) recordRoutes = l.get();
      if (l->type == SipHdrTypeVia) vias = l.get();
    }
  };
  scan(lists);
  if (!response) {
    if (routes) {
      // Routes that were set for this message take precedence over the route set of the call.
      if (!insertRouteList(m, *routes, &e))
        return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to Insert Header List from List");
    } else if (method != kMethodCancelNo && !(method == kMethodAckNo && (inviteFinal < 200 || inviteFinal > 299))) {
      const Uak_st_headerList* set = persistentList(co, kRouteSetCorrelation);
      std::uint32_t index = 0;
      // The last entry of a set built by uak_fn_uaFormPreloadedRouteSet is the remote target
      // itself. A set of one entry therefore holds no real route, and nothing is inserted. With
      // two or more, the surplus entry is taken out later by correctRouteHeader.
      if (set && set->headers.size() >= 2 && !insertList(m, *set, &index, &e))
        return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to insert the route set");
    }
    std::uint32_t mf = kMaxForwards;
    uak_fn_uaGetMaxForwards(co, &mf, nullptr);
    Ref<SipCommonHeader> b = make<SipCommonHeader>();
    // The value is capped at 255, so 300 is sent as 255.
    b->number = mf > 255 ? 255 : mf;
    if (!setSingle(m, SipHdrTypeMaxForwards, std::move(b), &e))
      return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to insert Max-Forwards");
    // Credentials are kept with the call under these correlations, so later requests carry them
    // again without being challenged first.
    for (const char* c : {kAuthCorrelation, kProxyAuthCorrelation})
      if (const Uak_st_headerList* l = persistentList(co, c)) {
        // Starts after the headers of this type already in the message, so those keep their
        // places.
        std::uint32_t index = static_cast<std::uint32_t>(td::headerCount(m, l->type));
        if (!insertList(m, *l, &index, &e))
          return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to insert authorization");
      }
  } else {
    if (reliable && co->uasTransaction) {
      // A reliable provisional response answers the INVITE, so its Via and Record-Route come from
      // the server transaction even when an overlap record was passed. What the scan found is
      // dropped first, to keep the two sources from mixing.
      vias = recordRoutes = nullptr;
      for (const Ref<Uak_st_headerList>& l : co->uasTransaction->processedHeaders) {
        if (l && l->type == SipHdrTypeRecordRoute) recordRoutes = l.get();
        if (l && l->type == SipHdrTypeVia) vias = l.get();
      }
    }
    std::uint32_t index = 0;
    if (vias && !insertList(m, *vias, &index, &e))
      return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to insert Via");
    // Positions count separately for each header type, so the index starts again at 0.
    index = 0;
    if (recordRoutes && !insertList(m, *recordRoutes, &index, &e))
      return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to insert Record-Route");
  }
  if (!lists) return ok(err);
  for (const Ref<Uak_st_headerList>& l : *lists) {
    if (!l || l->headers.empty()) continue;
    switch (l->type) {
      // These were handled above or belong to the routing steps; inserting them here would send
      // them twice.
      case SipHdrTypeAuthorization: case SipHdrTypeProxyAuthorization: case SipHdrTypeRecordRoute:
      case SipHdrTypeRoute: case SipHdrTypeVia:
        continue;
      case SipHdrTypeProxyAuthenticate: case SipHdrTypeWwwAuthenticate:
        // Challenges are sent by the answering side, so a request leaves them out.
        if (!response) continue;
        break;
      case SipHdrTypeContact: case SipHdrTypeExpires: case SipHdrTypeRetryAfter: case SipHdrTypeNone:
        // These types stand for a family or for no header at all and not for one concrete form,
        // such as SipHdrTypeContactAddress, so a list of them cannot be written.
        return fail(err, kLevelInternal, kErrInvalidType, "Invalid header type \"any\" in HeaderList");
      default:
        break;
    }
    std::uint32_t index = 0;
    if (!insertList(m, *l, &index, &e))
      return fail(err, kLevelInternal, e, "uak_fn_uaFormProcessedHeaders(): Failed to insert a processed header");
  }
  return ok(err);
}

// Chooses the Request-URI, fills the start line and, for an INVITE, remembers the URI. It may add
// a route set to the call object along the way.
int formRequestLine(Uak_st_callObject* co, const char* method, SipMessage* m, std::uint32_t methodNo,
                    std::uint32_t inviteFinal, Uak_st_error* err) {
  // This must come first, because the choice of the Request-URI below reads the route set.
  if (!uak_fn_uaFormPreloadedRouteSet(co, err))
    return fail(err, kLevelInternal, kErrRequestForming, "Failed to Form Route Set");
  Uak_st_commonInfo& ci = *co->commonInfo;
  Ref<SipAddrSpec> candidate;
  // A CANCEL, and an ACK for a status of 300 or more, must repeat the Request-URI of the INVITE,
  // which was saved in remoteTarget when the INVITE was formed.
  if ((methodNo == kMethodCancelNo || (methodNo == kMethodAckNo && inviteFinal >= 300)) && ci.remoteTarget) {
    candidate = ci.remoteTarget;
  } else if (methodNo == kMethodRegisterNo) {
    // A REGISTER is addressed to the registrar of the profile and not to the remote party, so it
    // fails if the profile names none.
    const Uak_st_initData* p = co->initData.get();
    if (!p || !p->registrar || p->registrar->address.empty() ||
        !uak_ivk_uaMakeAddrSpecFromConstituents(&candidate, p->registrar->address.c_str(), p->registrar->port, "sip",
                                                err))
      return fail(err, kLevelInternal, kErrProfileTransport, "uak_fn_uaFormRequestLine(): No registrar address");
  } else {
    Ref<SipAddrSpec> top;
    if (!uak_fn_uaRetrieveAddrSpecFromTopmostRoute(co, nullptr, &top, err)) return 0;
    const Uak_st_headerList* set = persistentList(co, kRouteSetCorrelation);
    if (!top) {
      // With no route at all, the request goes straight to the address in the peer's From or To.
      candidate = Ref<SipAddrSpec>::share(const_cast<SipAddrSpec*>(remotePartyUri(co)));
    } else if (hasLr(top.get()) && set && !set->headers.empty() && set->headers.back().body) {
      // In loose routing the Request-URI is the final target, which is the last entry of the set.
      // From P1 with "lr", P2 and target T, this takes T.
      candidate = set->headers.back().body->addrSpec;
    } else {
      // In strict routing the next hop itself becomes the Request-URI: from P1 without "lr", P2
      // and T, this takes P1.
      candidate = top;
    }
  }
  if (!candidate) return fail(err, kLevelInternal, kErrRequestForming, "uak_fn_uaFormRequestLine(): No Request-URI");
  Error e = kErrNone;
  Ref<SipAddrSpec> resolved;
  // An im URI is exchanged for the address that the resolver hook returns. If it cannot be
  // resolved, the request keeps the im URI.
  if (sip_isImUrl(candidate.get(), &e) && uak_fn_uaResolveImUrl(&resolved, candidate.get(), nullptr)) candidate = resolved;
  // The candidate may belong to the route set or to a stored header, so the message gets its own
  // copy.
  Ref<SipAddrSpec> uri = copyAddr(candidate.get());
  if (!uri) return fail(err, kLevelInternal, kErrRequestForming, "uak_fn_uaFormRequestLine(): Failed to copy Request-URI");
  m->startLine->text = method;
  m->startLine->text2 = "SIP/2.0";
  m->startLine->addrSpec = uri;
  // Needed later by a CANCEL or by an ACK for a failure, see above.
  if (methodNo == kMethodInviteNo) ci.remoteTarget = uri;
  return ok(err);
}

// Puts this side's Via on top of the request and decides its branch, which ties later responses to
// the transaction. The profile must supply a transport address.
int formVia(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, std::uint32_t methodNo, SipMessage* m,
            std::uint32_t inviteFinal, Uak_st_error* err) {
  const Uak_st_commonInfo& ci = *co->commonInfo;
  std::uint32_t destScheme = co->uacTransaction && co->uacTransaction->destInfo ? co->uacTransaction->destInfo->scheme : 0;
  // Scheme 2 is TCP. The destination of the client transaction decides; only if that is 0, meaning
  // not set, does the transport of the call count.
  bool tcp = destScheme == 2 || (destScheme == 0 && ci.transportScheme == 2);
  const Uak_st_initData* p = co->initData.get();
  if (!p || !p->transport) return fail(err, kLevelInternal, kErrProfileTransport, "uak_fn_uaFormViaHeader(): No transport in profile");
  if (p->transport->address.empty())
    return fail(err, kLevelInternal, kErrInvalidParam, "Empty IPAddress in DestTransport Info of call profile ");
  Ref<SipCommonHeader> via = make<SipCommonHeader>();
  via->text = tcp ? "SIP/2.0/TCP" : "SIP/2.0/UDP";
  via->text2 = p->transport->address + ":" + std::to_string(p->transport->port);
  std::string branch;
  if (methodNo == kMethodCancelNo) {
    // A CANCEL must carry the branch of the request it cancels, or the peer cannot match the two.
    branch = ci.key->localViaBranch;
  } else if (methodNo == kMethodAckNo && inviteFinal > 299) {
    // An ACK for a failure belongs to the INVITE transaction, so it takes the branch from the Via
    // of the response. The stored branch stands in if the response has none.
    const SipCommonHeader* rv = firstBody(co->uacTransaction->lastMessage.get(), SipHdrTypeVia);
    std::string_view b = rv ? paramValue(rv->params, "branch", true) : std::string_view();
    branch = b.empty() ? ci.key->localViaBranch : std::string(b);
  } else {
    std::string suffix;
    if (!uak_fn_uaGenerateBranchSuffix(&suffix, err)) return 0;
    // Other requests, among them the ACK for a 2xx, start with a new branch. kBranchMagic goes in
    // front of the generated suffix.
    branch = std::string(kBranchMagic) + suffix;
    std::uint32_t cls = uak_fn_uaGetTransactionClass(nullptr, SipMessageRequest, methodNo, 0);
    // The branch of INVITE, CANCEL, ACK or BYE goes into the call key; that of other methods goes
    // into the record, so an overlapping PRACK does not overwrite the branch that a CANCEL needs.
    if (cls == kTxnClassCallUac) ci.key->localViaBranch = branch;
    else if (rec) rec->remoteViaBranch = branch;
  }
  SipHeader h{SipHdrTypeVia, via};
  if (!uak_fn_uaSetBranchInVia(&h, branch, err)) return 0;
  Error e = kErrNone;
  // Index 0 puts this Via on top, where SIP expects the one of the sender.
  if (!sip_insertHeaderAtIndex(m, &h, 0, &e)) return fail(err, kLevelInternal, kErrRequestForming, "uak_fn_uaFormViaHeader(): Failed to insert Via");
  return ok(err);
}

// Removes the route that formRequestLine turned into the Request-URI, so that it is not sent
// twice. This may run only once all routes are in the message.
int correctRouteHeader(SipMessage* m, Uak_st_error* err) {
  const SipHeaderSlot& r = m->slots[SipHdrTypeRoute];
  if (r.empty()) return ok(err);
  Error e = kErrNone;
  // If the first route has "lr", the last entry was used: P1 with "lr" and T leave P1. Otherwise
  // the first was used: P1 and T leave T.
  std::uint32_t victim = hasLr(r[0] ? r[0]->addrSpec.get() : nullptr) ? static_cast<std::uint32_t>(r.size() - 1) : 0;
  if (!sip_deleteHeaderAtIndex(m, SipHdrTypeRoute, victim, &e))
    return fail(err, kLevelInternal, kErrRequestForming, "Failed to Remove Last Route");
  return ok(err);
}

// Adds a header for each value of the profile entries called `name`. With `needYes`, only entries
// flagged "yes" count; with `skipNo`, an entry flagged "no" ends the search with success. No
// profile means nothing to add, which is success too.
int insertProfileValues(SipMessage* m, const Uak_st_initData* p, std::string_view name, std::uint32_t type,
                        bool needYes, bool skipNo, Error* e) {
  if (!p) return 1;
  for (const Uak_st_configExtraHeaders& x : p->extraHeaders) {
    if (!x.param || !td::equalsNoCase(x.param->name, name)) continue;
    if (needYes && !td::equalsNoCase(x.flag, "yes")) continue;
    if (skipNo && td::equalsNoCase(x.flag, "no")) return 1;
    for (std::size_t i = 0; i < x.param->values.size(); ++i) {
      Ref<SipCommonHeader> b = parsed(type, x.param->values[i]);
      // A value that does not parse fails the call and does not set `*e`; values inserted before
      // it stay in the message.
      if (!b || !insertHeader(m, type, b, static_cast<std::uint32_t>(td::headerCount(m, type)), e)) return 0;
    }
    if (type == SipHdrTypeRequire) return 1;  // the first entry so named
  }
  return 1;
}

int addAllow(const Uak_st_callObject* co, const Uak_st_initData* p, SipMessage* m, Uak_st_error* err) {
  std::vector<SipHeader> allow;
  if (!uak_fn_uaGetAllowHeaderList(co, p, &allow, err)) return 0;
  Error e = kErrNone;
  // The methods go after any Allow headers that the message already has.
  for (const SipHeader& h : allow)
    if (!insertHeader(m, SipHdrTypeAllow, h.body, static_cast<std::uint32_t>(td::headerCount(m, SipHdrTypeAllow)), &e))
      return fail(err, kLevelInternal, e, "uak_fn_uaAddAllowHeader(): Could Not insert Header into SipMessage");
  return 1;
}

// Adds the profile's Supported values, taking only entries flagged "yes". Without a profile it
// succeeds and adds nothing.
int addSupported(const Uak_st_initData* p, SipMessage* m, Uak_st_error* err) {
  if (!p) return 1;
  Error e = kErrNone;
  for (const Uak_st_configExtraHeaders& x : p->extraHeaders) {
    if (!x.param) continue;
    std::uint32_t type = SipHdrTypeNone;
    // The codec maps the entry's name to a header type, and it is given the colon that ends a name
    // in a header line. If this lookup fails for an entry, whatever its flag, the whole call
    // fails.
    if (!sip_getHeaderTypeFromString(x.param->name + ":", &type, &e))
      return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaAddSupportedHdrToSipMsgCould Not insert Supported Header into SipMsg");
    if (type != SipHdrTypeSupported || !td::equalsNoCase(x.flag, "yes")) continue;
    for (std::size_t i = 0; i < x.param->values.size(); ++i) {
      Ref<SipCommonHeader> b = parsed(SipHdrTypeSupported, x.param->values[i]);
      if (!b || !insertHeader(m, SipHdrTypeSupported, b, static_cast<std::uint32_t>(td::headerCount(m, SipHdrTypeSupported)), &e))
        return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaAddSupportedHdrToSipMsgCould Not insert Supported Header into SipMsg");
    }
  }
  return 1;
}

// ACCEPT, ACCEPT-ENCODING, ACCEPT-LANGUAGE entries: the last entry of the name; each value split
// at "," and each piece inserted at the index of its value.
int insertAccept(const Uak_st_initData* p, SipMessage* m, std::string_view name, Uak_st_error* err) {
  if (!p) return 1;
  const Uak_st_configExtraHeaders* last = nullptr;
  for (const Uak_st_configExtraHeaders& x : p->extraHeaders)
    if (x.param && td::equalsNoCase(x.param->name, name)) last = &x;
  if (!last) return 1;
  Error e = kErrNone;
  for (std::size_t i = 0; i < last->param->values.size(); ++i) {
    std::string_view v = last->param->values[i];
    // "a,b" gives the piece "a" with the comma at 1, then continues at 2 and gives "b". The bound
    // includes the end of the text, so an empty value or a trailing comma still yields one empty
    // piece.
    for (std::size_t at = 0; at <= v.size();) {
      std::size_t comma = v.find(',', at);
      std::string piece(v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      SipHeader h;
      std::uint32_t type = SipHdrTypeNone;
      std::string line = std::string(name) + ":" + piece;
      // The type is found from the line itself, so the same code serves all three Accept names.
      if (!sip_getHeaderTypeFromString(line, &type, &e) || !sip_parseHeaderFromString(line, type, &h, &e) ||
          !sip_insertHeaderAtIndex(m, &h, static_cast<std::uint32_t>(i), &e))
        return fail(err, kLevelInternal, e, "uak_ivk_uaAddStatusCodeSpecificHeaders(): Could not Insert Accept header into the resp");
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  return 1;
}

}  // namespace

// Names are compared exactly, in upper case. An unknown method is not an error: it gives
// kMethodOtherNo and success, so extension methods can still be sent.
int uak_fn_uaGetMethodFromString(const char* name, std::uint32_t* out, Uak_st_error* err) {
  if (!name || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetMethodFromString(): invalid parameter");
  struct M {
    const char* n;
    std::uint32_t v;
  } static constexpr kMethods[] = {{"INVITE", 0}, {"CANCEL", 1}, {"ACK", 2}, {"BYE", 3}, {"OPTIONS", 6},
                                   {"REGISTER", 7}, {"INFO", 8}, {"SUBSCRIBE", 9}, {"NOTIFY", 10},
                                   {"MESSAGE", 11}, {"PRACK", 14}, {"COMET", 15}, {"UPDATE", 16}, {"REFER", 18}};
  *out = kMethodOtherNo;
  for (const M& m : kMethods)
    if (std::string_view(name) == m.n) *out = m.v;
  return ok(err);
}

// The result is a constant text and never null, so it can go straight into a start line and needs
// no freeing.
const char* uak_fn_uaGetReasonPhrase(std::uint32_t code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.text;
  return "Unknown Reponse code";
}

// Sorts a message into the group of transactions that handles it: call or other, client or server
// side, or overlap. `received` is 1 for a message from the peer.
std::uint32_t uak_fn_uaGetTransactionClass(const SipMessage* msg, std::uint32_t kind, std::uint32_t method,
                                           std::uint32_t received) {
  // This test on the response comes first, because otherwise the INVITE in its CSeq would put it
  // into a call class.
  if (msg && kind == SipMessageResponse && uak_fn_uaIsMessageRPR(msg, nullptr) == 0) return kTxnClassOverlap;
  // The client side is the one that sends requests and receives responses. A sent INVITE and a
  // received 200 are both client side; a received INVITE and a sent 200 are server side.
  bool uacSide = kind == SipMessageResponse ? received == 1 : received != 1;
  // Method numbers up to BYE are INVITE 0, CANCEL 1, ACK 2 and BYE 3, so this range check depends
  // on their numbering.
  if (method <= kMethodByeNo) return uacSide ? kTxnClassCallUac : kTxnClassCallUas;
  // PRACK and COMET run while the INVITE is still open, so they belong to the overlap class in
  // both directions.
  if (method == kMethodPrackNo || method == kMethodCometNo) return kTxnClassOverlap;
  if (kind != SipMessageRequest && kind != SipMessageResponse) return kTxnClassInvalid;
  return uacSide ? kTxnClassOtherUac : kTxnClassOtherUas;
}

// Callers pass the result as the `mandatory` argument of uak_fn_uaFormContactHeaders, so 1 makes a
// missing contact an error and 0 makes it acceptable. For a request `code` is not used. A NOTIFY
// needs a contact as a request but not in its 2xx response.
int uak_fn_uaIsContactNeeded(std::uint32_t kind, std::uint32_t method, std::uint32_t code) {
  if (kind == SipMessageRequest)
    return method == kMethodInviteNo || method == kMethodSubscribeNo || method == kMethodNotifyNo ||
           method == kMethodReferNo || method == kMethodUpdateNo;
  if (code >= 200 && code <= 299)
    return method == kMethodInviteNo || method == kMethodSubscribeNo || method == kMethodReferNo ||
           method == kMethodUpdateNo;
  if (code >= 300 && code <= 399) return method == kMethodSubscribeNo || method == kMethodNotifyNo;
  return 0;
}

// Built on first use and kept until the program ends, so the reference stays valid; callers that
// change the list must copy it.
const std::vector<std::string>& uak_defaultAllowList() {
  static const std::vector<std::string> kList = {"INVITE", "BYE", "CANCEL", "ACK", "INFO", "PRACK", "COMET",
                                                 "OPTIONS", "SUBSCRIBE", "NOTIFY", "MESSAGE", "REFER",
                                                 "REGISTER", "UPDATE"};
  return kList;
}

// The name is compared in exact case. A branch without a value succeeds with an empty text,
// whereas a missing one fails with kErrDoesNotExist.
int uak_fn_uaGetBranchFromVia(const SipHeader* via, std::string* out, Uak_st_error* err) {
  if (!via || !via->body || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetBranchFromVia(): invalid parameter");
  for (const Ref<SipParam>& p : via->body->params)
    if (p && p->name == "branch") {
      *out = p->values.empty() ? std::string() : p->values[0];
      return ok(err);
    }
  return fail(err, kLevelInternal, kErrDoesNotExist, "uak_fn_uaGetBranchFromVia(): no branch");
}

// Puts the branch in front of the other parameters. It does not replace one that is already there,
// so it is meant for a Via without a branch.
int uak_fn_uaSetBranchInVia(SipHeader* via, const std::string& branch, Uak_st_error* err) {
  std::vector<std::string> values{branch};
  return uak_ivk_uaInsertHeaderParam(via, "branch", &values, 0, err);
}

// Sets `*flag` to 1 if the address is a SIP URL with "lr" and otherwise leaves it as it was, so
// the caller must set it to 0 beforehand. The return value only says whether the arguments were
// valid.
int uak_fn_uaCheckLrParameter(const SipAddrSpec* a, std::uint32_t* flag, Uak_st_error* err) {
  if (!a || !flag) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCheckLrParameter(): invalid parameter");
  if (a->kind == SipAddrSip && a->url && hasParam(a->url->params, "lr")) *flag = 1;
  return ok(err);
}

// Gives the call a route set if it has none yet: the preloaded routes of the profile in order,
// then the remote target. Routes P1 and P2 with target T give P1, P2, T; without preloaded routes
// the set is just T. It can be called for each request.
int uak_fn_uaFormPreloadedRouteSet(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co || !co->commonInfo) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaFormPreloadedRouteSet(): invalid parameter");
  const Uak_st_headerList* existing = persistentList(co, kRouteSetCorrelation);
  // A set that has entries is kept as it is, so the routes of an established call are not replaced
  // by those of the profile.
  if (existing && !existing->headers.empty()) return ok(err);
  Ref<Uak_st_headerList> l;
  if (!uak_ivk_uaInitHeaderList(&l, SipHdrTypeRoute, kRouteSetCorrelation, err)) return 0;
  if (co->initData)
    for (const SipHeader& r : co->initData->preloadedRoutes) {
      // The routes are copied because the profile's own headers must not change with those of the
      // call.
      Ref<SipCommonHeader> b = copyBody(r.body.get());
      if (!b) return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaFormPreloadedRouteSet(): Failed to copy a route");
      l->headers.push_back(SipHeader{SipHdrTypeRoute, std::move(b)});
    }
  // The target goes last, and formRequestLine and correctRouteHeader rely on that position. Before
  // a target is known, the address of the remote party serves.
  const SipAddrSpec* target = co->commonInfo->remoteTarget ? co->commonInfo->remoteTarget.get() : remotePartyUri(co);
  Ref<SipCommonHeader> t = make<SipCommonHeader>();
  t->addrSpec = copyAddr(target);
  if (!t->addrSpec) return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaFormPreloadedRouteSet(): No remote target");
  l->headers.push_back(SipHeader{SipHdrTypeRoute, std::move(t)});
  // The list is attached only when complete, so a failure above leaves the call object without a
  // partial set.
  co->persistentHeaders.push_back(std::move(l));
  // Raised only for a set built here; a set that already had entries returned earlier with the
  // flag unchanged.
  co->commonInfo->routeSetProvisional = 1;
  return ok(err);
}

// Takes the first Route list in `lists`, if there is one, and else the route set of the call.
// Success with an empty `*out` means that there is no route, so callers must check both the return
// value and `*out`.
int uak_fn_uaRetrieveAddrSpecFromTopmostRoute(const Uak_st_callObject* co, const List<Uak_st_headerList>* lists,
                                              Ref<SipAddrSpec>* out, Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaRetrieveAddrSpecFromTopmostRoute(): invalid parameter");
  const Uak_st_headerList* l = nullptr;
  if (lists)
    for (const Ref<Uak_st_headerList>& x : *lists)
      if (x && x->type == SipHdrTypeRoute) {
        l = x.get();
        break;
      }
  if (!l) l = persistentList(co, kRouteSetCorrelation);
  // Clears a value left from an earlier call, which would otherwise look like a route.
  out->reset();
  if (!l || l->headers.empty()) return ok(err);
  // A first route without an address is an error and not the same as having no route.
  if (!l->headers[0].body || !l->headers[0].body->addrSpec)
    return fail(err, kLevelInternal, kErrRequestForming, "uak_fn_uaRetrieveAddrSpecFromTopmostRoute(): Failed to get AddrSpec form Route header");
  *out = l->headers[0].body->addrSpec;
  return ok(err);
}

// Gives one Allow header for each method. The profile can replace the default list but cannot
// remove the basic methods: INVITE and INFO in the profile give INVITE, INFO, ACK, OPTIONS,
// CANCEL, BYE.
int uak_fn_uaGetAllowHeaderList(const Uak_st_callObject*, const Uak_st_initData* profile, std::vector<SipHeader>* out,
                                Uak_st_error* err) {
  if (!out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetAllowHeaderList(): invalid parameter");
  std::vector<std::string> methods = uak_defaultAllowList();
  if (profile)
    for (const Uak_st_configExtraHeaders& x : profile->extraHeaders)
      if (x.param && td::equalsNoCase(x.param->name, "ALLOW") && td::equalsNoCase(x.flag, "yes")) {
        // Only the first ALLOW entry flagged "yes" is used, and it replaces the default list
        // instead of adding to it.
        methods.clear();
        for (std::size_t i = 0; i < x.param->values.size(); ++i) methods.push_back(x.param->values[i]);
        break;
      }
  for (const char* always : {"INVITE", "ACK", "OPTIONS", "CANCEL", "BYE"}) {
    bool found = false;
    // The comparison is exact, so "invite" in the profile does not stop "INVITE" from being added.
    for (const std::string& m : methods) found = found || m == always;
    if (!found) methods.push_back(always);
  }
  out->clear();
  for (const std::string& m : methods) {
    Ref<SipCommonHeader> b = make<SipCommonHeader>();
    b->text = m;
    out->push_back(SipHeader{SipHdrTypeAllow, std::move(b)});
  }
  return ok(err);
}

// Sets From and To from the headers stored in the call, and generates this side's tag when it is
// first needed. The start line must already be filled, since the method is read from it to
// recognise a CANCEL.
int uak_fn_uaFormToAndFromHeaders(Uak_st_callObject* co, SipMessage* m, Uak_st_error* err) {
  if (!co || !m || !co->commonInfo || !co->commonInfo->key)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaFormToAndFromHeaders( ): invalid parameter");
  Uak_st_commonInfo& ci = *co->commonInfo;
  bool request = m->kind == SipMessageRequest;
  bool originator = ci.key->callDirection == 1;
  // The stored pair is in the order of the call's first request. It fits requests of the side that
  // started the call and responses of the other side; in the two remaining cases From and To
  // change places. For example, a BYE from the called side carries the stored To as its From.
  bool straight = originator == request;
  Ref<SipCommonHeader> from = straight ? ci.from.body : ci.to.body;
  Ref<SipCommonHeader> to = straight ? ci.to.body : ci.from.body;
  if (!from || !to) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaFormToAndFromHeaders( ): No From or To in call object");
  if (request && originator && !hasTag(from.get())) {
    if (!co->initData) return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaFormToAndFromHeaders( ): Failed to get user profile from call object");
    // The tag goes onto the body held by the call object, so later messages of the call carry the
    // same one.
    if (!addTag(from.get(), co->initData.get(), err, "uak_fn_uaFormToAndFromHeaders( ): Failed to generate variable portion of the tag")) return 0;
  }
  std::uint32_t state = co->callInfo ? co->callInfo->callState : 0;
  // In these two call states a CANCEL goes out without a To tag, even though the call already
  // knows one.
  if ((state == 3 || state == 26) && request && m->startLine && m->startLine->text == "CANCEL" && hasTag(to.get())) {
    // The copy keeps the tag in the call object, where later requests still need it.
    to = copyBody(to.get());
    if (!to) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaFormToAndFromHeaders( ): Failed to copy To");
    std::erase_if(to->params, [](const Ref<SipParam>& p) { return p && td::equalsNoCase(p->name, "tag"); });
  }
  Error e = kErrNone;
  if (!setSingle(m, SipHdrTypeFrom, from, &e)) return fail(err, kLevelInternal, e, "uak_fn_uaFormToAndFromHeaders( ): Failed to set From");
  // The side that was called adds its tag in its first response. Here a missing profile is no
  // error, because addTag has a default prefix.
  if (!request && !originator && !hasTag(to.get()) &&
      !addTag(to.get(), co->initData.get(), err, "uak_fn_uaFormToHeader( ): Failed to generate variable portion of the tag"))
    return 0;
  if (!setSingle(m, SipHdrTypeTo, to, &e)) return fail(err, kLevelInternal, e, "uak_fn_uaFormToAndFromHeaders( ): Failed to set To");
  return ok(err);
}

// The text comes unchanged from the common info, so all messages of a call carry the same Call-ID.
int uak_fn_uaFormCallIdHeader(const Uak_st_callObject* co, SipMessage* m, Uak_st_error* err) {
  if (!co || !m || !co->commonInfo) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaFormCallIdHeader( ): Failed to init CallId header");
  Ref<SipCommonHeader> b = make<SipCommonHeader>();
  b->text = co->commonInfo->callId;
  Error e = kErrNone;
  if (!setSingle(m, SipHdrTypeCallId, std::move(b), &e))
    return fail(err, kLevelInternal, e, "uak_fn_uaFormCallIdHeader( ): Failed to set CallId header in Sip message");
  return ok(err);
}

// Adds the usable contacts in order. `allKinds` of 0 lets only SIP addresses through; otherwise an
// entry just needs a body. `mandatory` must be exactly 1 to have an effect.
int uak_fn_uaFormContactHeaders(const std::vector<SipHeader>* contacts, SipMessage* m, std::uint32_t allKinds,
                                std::uint32_t mandatory, Uak_st_error* err) {
  if (!contacts || !m) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaFormContactHeaders(): invalid parameter");
  std::uint32_t index = 0;
  Error e = kErrNone;
  for (const SipHeader& c : *contacts) {
    // Skipped entries do not advance the index, so the contacts that are added stand without gaps.
    if (!c.body || (!allKinds && (!c.body->addrSpec || c.body->addrSpec->kind != SipAddrSip))) continue;
    if (!insertHeader(m, SipHdrTypeContactAddress, c.body, index++, &e))
      return fail(err, kLevelInternal, e, "uak_fn_uaFormContactHeaders(): Failed to insert Contact");
  }
  // The count is of inserted contacts, so a list holding only unsuitable ones is treated like an
  // empty one. Only the code of `err` is changed here.
  if (index == 0 && mandatory == 1) {
    if (err) err->code = kErrContactMissing;
    return 0;
  }
  return ok(err);
}

// Asks the application's resolver hook for a sendable address in place of an im URI and turns its
// text into an address. A missing hook, a refusal and an unusable answer all end in kErrCallback.
int uak_fn_uaResolveImUrl(Ref<SipAddrSpec>* out, const SipAddrSpec* im, Uak_st_error* err) {
  if (!out || !im) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaResolveImUrl(): invalid parameter");
  const Uak_st_toolkitData* d = uak_toolkitData();
  std::string text;
  if (!d || !d->imResolverHook || !d->imResolverHook(&text, im))
    return fail(err, kLevelInternal, kErrCallback, "uak_fn_uaResolveImUrl(): Failed to resolve the im URI");
  // scheme ":" host ":" port; the port may be left out.
  std::size_t first = text.find(':');
  std::string scheme = text.substr(0, first);
  std::string rest = first == std::string::npos ? std::string() : text.substr(first + 1);
  // The port is split off at the last colon, so a bracketed IPv6 host keeps its own:
  // "sip:[::1]:5060" gives the scheme "sip", the host "[::1]" and the port 5060.
  std::size_t second = rest.rfind(':');
  std::string host = rest.substr(0, second);
  unsigned long port = 0;
  if (second != std::string::npos) {
    std::string digits = rest.substr(second + 1);
    char* end = nullptr;
    port = std::strtoul(digits.c_str(), &end, 10);
    // 70000 lies outside the port range and marks a bad port, so the check below rejects it
    // together with the other faults. An empty port after the colon, as in "sip:host:", ends there
    // too.
    if (digits.empty() || *end != '\0' || port > 65535) port = 70000;
  }
  // An answer that is again an im URI is refused, since it would need resolving in turn.
  if (scheme.empty() || host.empty() || port > 65535 || td::equalsNoCase(scheme, "im") ||
      !uak_ivk_uaMakeAddrSpecFromConstituents(out, host.c_str(), static_cast<std::uint16_t>(port), scheme.c_str(), err))
    return fail(err, kLevelInternal, kErrCallback, "uak_fn_uaResolveImUrl(): The resolver gave no usable address");
  return ok(err);
}

// Resolves im URIs in the Route and Record-Route headers of a message. Unlike for the Request-URI,
// failure to resolve one stops the request. Routes replaced before the failure stay replaced.
int uak_fn_uaCorrectImUrlInRoute(SipMessage* m, Uak_st_error* err) {
  if (!m) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCorrectImUrlInRoute(): invalid parameter");
  Error e = kErrNone;
  for (std::uint32_t type : {SipHdrTypeRoute, SipHdrTypeRecordRoute}) {
    SipHeaderSlot& slot = m->slots[type];
    for (std::size_t i = 0; i < slot.size(); ++i) {
      if (!slot[i] || !slot[i]->addrSpec || !sip_isImUrl(slot[i]->addrSpec.get(), &e)) continue;
      Ref<SipAddrSpec> resolved;
      if (!uak_fn_uaResolveImUrl(&resolved, slot[i]->addrSpec.get(), nullptr))
        return fail(err, kLevelInternal, kErrImRoute, "uak_fn_uaCorrectImUrlInRoute(): Failed to resolve an im URI in a route");
      // The body may be shared with the route set of the call, so the address is changed in a copy
      // and the message's slot is pointed at that.
      Ref<SipCommonHeader> b = copyBody(slot[i].get());
      if (!b) return fail(err, kLevelInternal, kErrImRoute, "uak_fn_uaCorrectImUrlInRoute(): Failed to copy a route");
      b->addrSpec = std::move(resolved);
      slot[i] = std::move(b);
    }
  }
  return ok(err);
}

// Forms a request and stores it as the last message of `rec`, or of the client transaction if
// `rec` is null. `err` is required, since its code is read when a step fails. The client
// transaction and the call key must exist before the call. The order of the steps matters, because
// later ones read headers and state that earlier ones have set.
int uak_ivk_uaFormRequest(const char* method, Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRequest(): error parameter is invalid");
  if (!co || !method || !co->commonInfo || !co->callInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRequest(): Invalid parameter passed to the function");
  if (!co->uacTransaction)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRequest(): UAC Transaction is not initialized in the call object");
  std::uint32_t methodNo = 0;
  if (!uak_fn_uaGetMethodFromString(method, &methodNo, err)) return 0;
  Uak_st_commonInfo& ci = *co->commonInfo;
  // A call still in state 1 with no direction becomes one started by this side; From, To and the
  // choice of the remote party depend on that.
  if (co->callInfo->callState == 1 && ci.key->callDirection == 0) ci.key->callDirection = 1;
  // An ACK is formed differently for success and failure, so the status that it answers is read
  // here, before the last message is replaced.
  std::uint32_t inviteFinal = methodNo == kMethodAckNo ? finalStatusOf(co->uacTransaction.get()) : 0;
  Ref<SipMessage> m;
  Error e = kErrNone;
  if (!sip_initSipMessage(&m, SipMessageRequest, &e))
    return fail(err, kLevelInvocation, kErrNoMessageMemory, "uak_ivk_uaFormRequest(): Failed to init Sip Message");
  // The code from the failed step is passed on, so the caller still sees the specific cause.
  if (!formRequestLine(co, method, m.get(), methodNo, inviteFinal, err) ||
      !formVia(co, rec, methodNo, m.get(), inviteFinal, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaFormRequest(): Failed to Form Request Line");
  // A CANCEL, and an ACK for a failure, must follow the same path as the INVITE, so they use the
  // routes saved with it instead of the present route set.
  bool inviteRoutes = methodNo == kMethodCancelNo || (methodNo == kMethodAckNo && inviteFinal > 299);
  if (inviteRoutes)
    for (std::uint32_t i = 0; i < ci.routeSet.size(); ++i)
      if (!sip_insertHeaderAtIndex(m.get(), &ci.routeSet[i], i, &e))
        return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest( ): Failed to Copy the Invite Route to Processed headers");
  if (!formProcessedHeaders(co, rec, false, methodNo, m.get(), false, inviteFinal, err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest( ): Failed to form Processed headers");
  if (methodNo == kMethodAckNo && inviteFinal < 300)
    if (const Uak_st_headerList* req = persistentList(co, kRequireCorrelation)) {
      std::uint32_t index = 0;
      if (!insertList(m.get(), *req, &index, &e))
        fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest(): Failed to form Require header");
    }
  if (!uak_fn_uaFormToAndFromHeaders(co, m.get(), err))
    return fail(err, kLevelInvocation, kErrRequestForming, "uak_ivk_uaFormRequest(): Failed to form To and From headers.");
  // An ACK for a failure must carry the To tag of the response that it answers, which can differ
  // from the tag stored in the call, for example when several peers answered.
  if (methodNo == kMethodAckNo && inviteFinal > 299) {
    const SipCommonHeader* rto = firstBody(co->uacTransaction->lastMessage.get(), SipHdrTypeTo);
    if (!rto) return fail(err, kLevelInvocation, kErrRequestForming, "uak_ivk_uaFormRequest(): Failed to Get the To header From Received Response");
    std::string_view tag = paramValue(rto->params, "tag", false);
    const SipCommonHeader* fto = firstBody(m.get(), SipHdrTypeTo);
    if (!tag.empty() && fto && paramValue(fto->params, "tag", false) != tag) {
      // The To in the message is shared with the call object, so the tag is exchanged in a copy
      // and the call keeps its own.
      Ref<SipCommonHeader> to = copyBody(fto);
      std::erase_if(to->params, [](const Ref<SipParam>& p) { return p && td::equalsNoCase(p->name, "tag"); });
      Ref<SipParam> p = make<SipParam>();
      p->name = "tag";
      p->values.emplace_back(std::string(tag));
      to->params.push_back(std::move(p));
      if (!setSingle(m.get(), SipHdrTypeTo, std::move(to), &e))
        return fail(err, kLevelInvocation, kErrRequestForming, "uak_ivk_uaFormRequest(): Failed to Get the To header From formed Message");
    }
  }
  if (!uak_fn_uaFormCallIdHeader(co, m.get(), err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest( ): Failed to form Call-Id header");
  Ref<SipCommonHeader> cseq = make<SipCommonHeader>();
  std::uint32_t cls = uak_fn_uaGetTransactionClass(nullptr, SipMessageRequest, methodNo, 0);
  if (rec && (methodNo == kMethodPrackNo || methodNo == kMethodCometNo || cls == kTxnClassOtherUac)) {
    // Overlapping and non-call requests are numbered in their own record, so several can be open
    // beside the INVITE.
    cseq->number = rec->localCseq;
  } else if (methodNo == kMethodAckNo) {
    // An ACK repeats the CSeq number of the response that it acknowledges: after an INVITE
    // numbered 5 it carries 5 with the method ACK, even if the call's counter has moved on.
    const SipCommonHeader* rc = firstBody(co->uacTransaction->lastMessage.get(), SipHdrTypeCseq);
    cseq->number = rc ? rc->number : ci.localCseq;
  } else {
    cseq->number = ci.localCseq;
  }
  cseq->text = method;
  if (!setSingle(m.get(), SipHdrTypeCseq, std::move(cseq), &e))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest( ): Failed to form Cseq header");
  if (!uak_fn_uaAddSessionTimerSpecificHeader(co, m.get(), methodNo, err))
    return fail(err, kLevelInvocation, kErrRequestForming,
                "uak_ivk_uaFormRequest(): Failed to add Session-Timer Specific headers in SIP Message");
  if (methodNo == kMethodPrackNo) {
    Ref<SipCommonHeader> rack = make<SipCommonHeader>();
    // RAck names the response being confirmed and the request it belongs to: RSeq 1 for an INVITE
    // numbered 5 gives 1, 5 and INVITE.
    rack->number = rec ? rec->rseq : 0;
    rack->number2 = ci.localCseq;
    rack->text = ci.lastRequestMethod;
    if (!setSingle(m.get(), SipHdrTypeRAck, std::move(rack), &e))
      return fail(err, kLevelInvocation, kErrRequestForming, "uak_ivk_uaFormRequest( ): Failed to Form RACK header");
  } else if (methodNo != kMethodCometNo && methodNo != kMethodAckNo) {
    // PRACK, COMET and ACK are not recorded, so that a further PRACK for the same INVITE still
    // finds INVITE here for its RAck.
    ci.lastRequestMethod = method;
  }
  // These four methods are sent without a Contact. For the others, uak_fn_uaIsContactNeeded
  // decides whether a missing one is an error.
  if (methodNo != kMethodCancelNo && methodNo != kMethodByeNo && methodNo != kMethodRegisterNo &&
      methodNo != kMethodMessageNo) {
    static const std::vector<SipHeader> kNone;
    const std::vector<SipHeader>& contacts = co->initData ? co->initData->contacts : kNone;
    if (!uak_fn_uaFormContactHeaders(&contacts, m.get(), 0, uak_fn_uaIsContactNeeded(SipMessageRequest, methodNo, 0), err))
      return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest(): Failed to form Contact header");
  }
  // Headers from an earlier exchange are dropped here, before the record or transaction gets its
  // new message.
  if (rec) rec->unprocessedHeaders.clear();
  else co->uacTransaction->unprocessedHeaders.clear();
  // Saved INVITE routes have been through this correction already; a second pass would remove a
  // route that is still needed.
  if (!inviteRoutes && !correctRouteHeader(m.get(), err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRequest(): Failed to CorrectRoute Header");
  if (!uak_fn_uaCorrectImUrlInRoute(m.get(), err))
    return fail(err, kLevelInvocation, kErrImRoute, "uak_ivk_uaFormRequest(): The scheme in Route or Record Header is not allowed");
  if (methodNo == kMethodInviteNo) {
    // Saved only after both corrections, so that a CANCEL or ACK can use the routes without
    // change. They are copied, which keeps the saved routes independent of the message.
    ci.routeSet.clear();
    const SipHeaderSlot& s = m->slots[SipHdrTypeRoute];
    for (std::size_t i = 0; i < s.size(); ++i) ci.routeSet.push_back(SipHeader{SipHdrTypeRoute, copyBody(s[i].get())});
  }
  (rec ? rec->lastMessage : co->uacTransaction->lastMessage) = std::move(m);
  // The message is stored only here, at the very end, so a failure in an earlier step leaves the
  // previous last message in place.
  return ok(err);
}

int uak_fn_uaAddSupportedHdrToSipMsg(const Uak_st_initData* profile, SipMessage* msg, Uak_st_error* err) {
  if (!msg) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_fn_uaAddSupportedHdrToSipMsg(): invalid parameter");
  return addSupported(profile, msg, err) && ok(err);
}

// Adds the headers that a certain status calls for; other codes succeed without a change. A code
// of 0 is refused. The response must already have its CSeq and stored headers, because some cases
// read them.
int uak_ivk_uaAddStatusCodeSpecificHeaders(Uak_st_callObject* co, const Uak_st_initData* p, SipMessage* r,
                                           std::uint32_t code, Uak_st_error* err) {
  if (!r || code == 0) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddStatusCodeSpecificHeaders(): invalid parameter");
  Error e = kErrNone;
  switch (code) {
    case 200: {
      if (!addAllow(co, p, r, err)) return 0;
      std::string_view method;
      // A response has no method in its start line, so it is asked of the message. If it cannot be
      // found, the response goes out with Allow but without Supported.
      if (uak_ivk_uaGetMethodFromSipMessage(r, &method, nullptr) &&
          (td::equalsNoCase(method, "INVITE") || td::equalsNoCase(method, "OPTIONS")))
        return addSupported(p, r, err) && ok(err);
      return ok(err);
    }
    case 405:
      return addAllow(co, p, r, err) && ok(err);
    case 400: case 404: case 413: case 480: case 486: case 500: case 503: case 600: case 603: {
      if (co && co->uasTransaction)
        for (const Ref<Uak_st_headerList>& l : co->uasTransaction->processedHeaders)
          if (l && familyType(l->type) == SipHdrTypeRetryAfter) return ok(err);
      std::uint32_t delay = 0;
      uak_fn_uaGetRetryAfterDelay(code, &delay);
      // A delay of 0 would ask the peer to retry at once: the header goes only with a delay.
      if (delay == 0) return ok(err);
      Ref<SipCommonHeader> b = make<SipCommonHeader>();
      // The header keeps the marker for its delta form in `number`; the delay itself goes into
      // `extra`.
      b->number = kFormDelta;
      b->extra = delay;
      if (!insertHeader(r, SipHdrTypeRetryAfterDelta, std::move(b), 0, &e))
        return fail(err, kLevelInternal, e, "uak_ivk_uaAddStatusCodeSpecificHeaders(): Could Not Set the  Retry After Header");
      return ok(err);
    }
    case 415:
      // For an unsupported body, the profile's Accept entries tell the peer what would be
      // understood. Entries that the profile lacks are just left out.
      for (const char* n : {"ACCEPT", "ACCEPT-ENCODING", "ACCEPT-LANGUAGE"})
        if (!insertAccept(p, r, n, err)) return 0;
      return ok(err);
    case 420: {
      // Works from the Require headers in the response itself, so without any of them nothing is
      // added.
      const SipHeaderSlot& req = r->slots[SipHdrTypeRequire];
      if (!req.empty() && p)
        for (const Uak_st_configExtraHeaders& x : p->extraHeaders)
          if (x.param && (td::equalsNoCase(x.param->name, "SUPPORTED") || td::equalsNoCase(x.param->name, "K"))) return ok(err);
      // Each required option is named again in an Unsupported header at the same position.
      for (std::size_t i = 0; i < req.size(); ++i) {
        Ref<SipCommonHeader> b = make<SipCommonHeader>();
        b->text = req[i] ? req[i]->text : std::string();
        if (!insertHeader(r, SipHdrTypeUnsupported, std::move(b), static_cast<std::uint32_t>(i), &e))
          return fail(err, kLevelInternal, e, "uak_ivk_uaAddStatusCodeSpecificHeaders(): Could Not Set Option in Unsupported Header");
      }
      return ok(err);
    }
    case 421:
      // Here an entry need not be flagged "yes", but one flagged "no" switches the header off.
      if (!insertProfileValues(r, p, "REQUIRE", SipHdrTypeRequire, false, true, &e))
        return fail(err, kLevelInternal, e, "uak_ivk_uaAddStatusCodeSpecificHeaders(): Failed to Add Require Header");
      return ok(err);
    default:
      return ok(err);
  }
}

// Forms a response to the request held in the server transaction. It is stored as the last message
// of `rec`, or of that transaction if `rec` is null; with `reliable` set to 1 and no `rec`, a
// record is created for it. `err` must not be null.
int uak_ivk_uaFormResponse(std::uint32_t code, const char* method, Uak_st_callObject* co, Uak_st_overlapTransInfo* rec,
                           std::uint32_t reliable, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormResponse( ): error parameter is invalid");
  if (!co || !method || !co->commonInfo || !co->callInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormResponse( ): Invalid parameter passed to function");
  if (!co->uasTransaction) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormResponse( ): UAS transaction is not initialized.");
  // Reliable sending exists only for provisional responses; 100 is excluded because it goes just
  // one hop and is never confirmed by a PRACK.
  if (reliable == 1 && (code < 101 || code > 199))
    return fail(err, kLevelInvocation, kErrResponseForming,
                "uak_ivk_uaFormResponse( ): Invalid parameter passed to function. RPR is only for response codes between 101 and 199");
  std::uint32_t methodNo = 0;
  if (!uak_fn_uaGetMethodFromString(method, &methodNo, err)) return 0;
  Ref<SipMessage> m;
  Error e = kErrNone;
  if (!sip_initSipMessage(&m, SipMessageResponse, &e))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to init Sip Message");
  // The start line fields are used differently than in a request: `text` holds the version, and
  // the status and phrase take the place of URI and version.
  m->startLine->text = "SIP/2.0";
  m->startLine->number = code;
  m->startLine->text2 = uak_fn_uaGetReasonPhrase(code);
  if (!formProcessedHeaders(co, rec, true, methodNo, m.get(), reliable == 1, 0, err))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse(): Failed to form Processed headers");
  if (!uak_fn_uaFormToAndFromHeaders(co, m.get(), err) || !uak_fn_uaFormCallIdHeader(co, m.get(), err))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to form From, To or Call-ID");
  Uak_st_commonInfo& ci = *co->commonInfo;
  Ref<SipCommonHeader> cseq = make<SipCommonHeader>();
  // The CSeq number must be that of the request being answered. INVITE, CANCEL, ACK and BYE are
  // counted in the common info, other methods in their record if there is one.
  cseq->number = methodNo <= kMethodByeNo || !rec ? ci.remoteCseq : rec->remoteCseq;
  cseq->text = method;
  if (!setSingle(m.get(), SipHdrTypeCseq, std::move(cseq), &e))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to set CSeq");
  if (!uak_fn_uaAddSessionTimerSpecificHeader(co, m.get(), methodNo, err))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to add Session-Timer Specific headers");
  if (reliable == 1) {
    if (!addAllow(co, co->initData.get(), m.get(), err))
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to add Allow");
    Ref<SipCommonHeader> req = make<SipCommonHeader>();
    req->text = "100rel";
    if (!insertHeader(m.get(), SipHdrTypeRequire, std::move(req), 0, &e))
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to add Require");
    // The caller's record is used if there is one, so the PRACK for this response can later be
    // matched with it by its RSeq.
    Ref<Uak_st_overlapTransInfo> record = Ref<Uak_st_overlapTransInfo>::share(rec);
    if (!record && !uak_ivk_uaInitOverlapTransInfo(&record, err)) return 0;
    // The counter is raised before use, so each reliable response of the call gets a number one
    // higher than the last: from 0 the first is 1.
    record->rseq = ++ci.localRseq;
    Ref<SipCommonHeader> rseq = make<SipCommonHeader>();
    rseq->number = record->rseq;
    if (!setSingle(m.get(), SipHdrTypeRSeq, std::move(rseq), &e))
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to add RSeq");
    co->overlapTransInfo.push_back(record);
    // From here on the message belongs to this record and not to the server transaction. The raw
    // pointer stays valid because the list of the call object now holds a reference.
    rec = record.get();
  }
  if (methodNo != kMethodMessageNo) {
    // Via came from the stored headers of the request; without it the response could not find its
    // way back, so the call fails here instead of sending it.
    const SipCommonHeader* via = firstBody(m.get(), SipHdrTypeVia);
    if (!via || via->text.empty())
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse(): Failed to get Via header at index 0 from the message");
    static const std::vector<SipHeader> kNone;
    const std::vector<SipHeader>& contacts = co->initData ? co->initData->contacts : kNone;
    if (!uak_fn_uaFormContactHeaders(&contacts, m.get(), co->callInfo->contactAllKinds,
                                     uak_fn_uaIsContactNeeded(SipMessageResponse, methodNo, code), err))
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to form Contact header");
  }
  // This has to follow the CSeq and the stored headers, since the 200 and 420 cases read them from
  // the message.
  if (!uak_ivk_uaAddStatusCodeSpecificHeaders(co, co->initData.get(), m.get(), code, err))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponse( ): Failed to add status code specific headers");
  if (rec) rec->unprocessedHeaders.clear();
  else co->uasTransaction->unprocessedHeaders.clear();
  (rec ? rec->lastMessage : co->uasTransaction->lastMessage) = std::move(m);
  return ok(err);
}

// Forms an ordinary response first and then replaces the contacts from the profile with the
// targets given by the caller.
int uak_ivk_uaFormRedirectResponse(std::uint32_t code, const char* method, const std::vector<SipHeader>* contacts,
                                   Uak_st_callObject* co, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRedirectResponse( ): error parameter is invalid");
  if (!co || !method || !co->callInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRedirectResponse( ): Invalid parameter passed to the function");
  if (!contacts) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRedirectResponse( ): Invalid contact list passed to the function");
  if (!co->uasTransaction)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRedirectResponse( ): UAS transaction is not initialized.");
  std::uint32_t methodNo = 0;
  // Passing no record and no reliability makes sure that the response ends up in the server
  // transaction, where it is picked up below.
  if (!uak_fn_uaGetMethodFromString(method, &methodNo, err) || !uak_ivk_uaFormResponse(code, method, co, nullptr, 0, err))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormRedirectResponse( ): Unable to form 3xx response.");
  SipMessage* m = co->uasTransaction->lastMessage.get();
  Error e = kErrNone;
  // Deleting is attempted only if there is something to delete, so that an empty slot is not
  // reported as an error.
  if (!m->slots[SipHdrTypeContact].empty() && !sip_deleteAllHeaderType(m, SipHdrTypeContact, &e))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormRedirectResponse( ): Unable to set the contact headers in response.");
  // The stored message is edited in place, so if this fails, the transaction already holds the
  // response without its contacts.
  if (!uak_fn_uaFormContactHeaders(contacts, m, co->callInfo->contactAllKinds,
                                   uak_fn_uaIsContactNeeded(SipMessageResponse, methodNo, code), err))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormRedirectResponse( ): Unable to set the contact headers in response.");
  return ok(err);
}

// Answers a request directly from its own headers, without a call object, so it also works when no
// call exists. The profile may be null and matters only for the prefix of the tag.
int uak_ivk_uaFormResponseMessage(const Uak_st_initData* p, const SipMessage* request, Ref<SipMessage>* out,
                                  std::uint32_t code, Uak_st_error* err) {
  if (!request || !out || request->kind != SipMessageRequest)
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage(): invalid parameter");
  Ref<SipMessage> m;
  Error e = kErrNone;
  if (!sip_initSipMessage(&m, SipMessageResponse, &e))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage(): Failed to init Sip Message");
  m->startLine->text = "SIP/2.0";
  m->startLine->number = code;
  m->startLine->text2 = uak_fn_uaGetReasonPhrase(code);
  // All Via and Record-Route headers are taken over in their order, because the response travels
  // back along them.
  for (std::uint32_t type : {SipHdrTypeRecordRoute, SipHdrTypeVia}) {
    const SipHeaderSlot& s = request->slots[type];
    for (std::size_t i = 0; i < s.size(); ++i)
      if (!insertHeader(m.get(), type, s[i], static_cast<std::uint32_t>(i), &e))
        return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage( ): Failed to get Via header from input message");
  }
  if (request->slots[SipHdrTypeVia].empty())
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage( ): Failed to get Via header from input message");
  const SipCommonHeader* to = firstBody(request, SipHdrTypeTo);
  if (!to) return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage( ): Failed to set To header in Outgoing Message");
  // To is the one copied header that may change, by getting a tag, so it must be a clone;
  // otherwise the tag would show up in the request.
  Ref<SipCommonHeader> toCopy = copyBody(to);
  if (!toCopy || (!hasTag(toCopy.get()) && !addTag(toCopy.get(), p, err, "uak_ivk_uaFormResponseMessage(): Failed to generate the tag")))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage( ): Failed to set To header in Outgoing Message");
  if (!setSingle(m.get(), SipHdrTypeTo, std::move(toCopy), &e))
    return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage( ): Failed to set To header in Outgoing Message");
  for (std::uint32_t type : {SipHdrTypeFrom, SipHdrTypeCallId, SipHdrTypeCseq, SipHdrTypeTimestamp}) {
    const SipHeaderSlot& s = request->slots[type];
    if (s.empty()) {
      // Timestamp is optional in a request, while From, Call-ID and CSeq are not.
      if (type == SipHdrTypeTimestamp) continue;
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage(): Failed to copy a header of the request");
    }
    if (!setSingle(m.get(), type, s[0], &e))
      return fail(err, kLevelInvocation, kErrResponseForming, "uak_ivk_uaFormResponseMessage(): Failed to copy a header of the request");
  }
  *out = std::move(m);
  return ok(err);
}

// `kind` tells which member is in use, as set by uak_ivk_uaGetDestinationDetails: 1 for an
// address, otherwise a transport. Only that one is released, and a null element is accepted.
int uak_fn_uaFreeContactTransportElem(Uak_st_destDetails* elem) {
  if (!elem) return 1;
  if (elem->kind == 1) elem->addrSpec.reset();
  else elem->transport.reset();
  return 1;
}

// Works out where to send a formed message. A response goes back to the address in its top Via and
// gives a transport (kind 0); a request goes to its first loose route or its Request-URI and gives
// an address (kind 1). The scheme in the transaction's destInfo is updated as well, and for a
// request the Via may be rewritten.
int uak_ivk_uaGetDestinationDetails(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, SipMessage* msg,
                                    Uak_st_destDetails* out, Uak_st_error* err) {
  if (!co || !msg || !out || !co->commonInfo)
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetDestinationDetails(): Failed to get type of SIP Message");
  bool response = msg->kind == SipMessageResponse;
  // A given record takes precedence; otherwise responses belong to the server transaction and
  // requests to the client one.
  Uak_st_txnRecordBase* t = rec ? static_cast<Uak_st_txnRecordBase*>(rec)
                                : response ? static_cast<Uak_st_txnRecordBase*>(co->uasTransaction.get())
                                           : static_cast<Uak_st_txnRecordBase*>(co->uacTransaction.get());
  if (!t || !t->destInfo) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaGetDestinationDetails(): no transaction");
  if (response) {
    const SipCommonHeader* via = firstBody(msg, SipHdrTypeVia);
    if (!via) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ) : Error Accessing Via Header From Sip Message");
    if (via->text.empty()) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ): Failed to get sent protocol from Via header of the request");
    std::string_view sentBy = via->text2;
    if (sentBy.empty()) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ) : Error Accessing  SentBy from Via Header in Sip Message");
    std::string_view host, port;
    // An IPv6 host stands in brackets because it contains colons: "[::1]:5070" gives the host
    // "::1" and the port "5070". Anything else after the bracket is ignored, and the default port
    // applies.
    if (sentBy.front() == '[') {
      std::size_t close = sentBy.find(']');
      if (close == std::string_view::npos)
        return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ) : Error Accessing  SentBy from Via Header in Sip Message");
      host = sentBy.substr(1, close - 1);
      if (sentBy.substr(close).starts_with("]:")) port = sentBy.substr(close + 2);
    } else {
      std::size_t colon = sentBy.find(':');
      host = sentBy.substr(0, colon);
      if (colon != std::string_view::npos) port = sentBy.substr(colon + 1);
    }
    std::string_view maddr = paramValue(via->params, "maddr", false);
    std::string_view received = paramValue(via->params, "received", false);
    // An explicit maddr comes first, then the address from which the request was really received,
    // and last what the sender wrote into its Via.
    std::string_view address = !maddr.empty() ? maddr : !received.empty() ? received : host;
    // maddr and received may carry brackets of their own, which are removed so that the address
    // has the same form in all cases.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    if (address.empty() || address.size() > kMaxHostText)
      return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ) : Via address missing or too long");
    std::uint32_t portNo = 5060;
    if (!port.empty()) {
      portNo = 0;
      for (char c : port) {
        // Testing the running value before each multiplication keeps it below 655360, so even a
        // very long number cannot overflow. "70000" gets past this test with its last digit and is
        // caught by the check after the loop.
        if (c < '0' || c > '9' || portNo > 65535) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ) : Invalid port in Via");
        portNo = portNo * 10 + static_cast<std::uint32_t>(c - '0');
      }
      if (portNo > 65535) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaUpdateDestinationInfo( ) : Invalid port in Via");
    }
    bool tcp = via->text.find("TCP") != std::string::npos || via->text.find("tcp") != std::string::npos;
    t->destInfo->port = static_cast<std::uint16_t>(portNo);
    // Scheme 2 is TCP and 1 is the rest, so a Via that names neither is treated as UDP.
    t->destInfo->scheme = tcp ? 2 : 1;
    out->kind = 0;
    out->transport = make<Uak_st_transportInfo>();
    out->transport->address = address;
    out->transport->port = static_cast<std::uint16_t>(portNo);
    out->transport->scheme = t->destInfo->scheme;
    out->addrSpec.reset();
    return ok(err);
  }
  if (!msg->startLine || !msg->startLine->addrSpec)
    return fail(err, kLevelInvocation, kErrNoDestination, " uak_ivk_uaGetDestinationDetails( ): Failed to get AddrSpec from the Request Line");
  // The Request-URI is the starting point and stays the destination unless a route with "lr"
  // replaces it below. With strict routing it already is the next hop.
  const SipAddrSpec* dest = msg->startLine->addrSpec.get();
  if (!msg->slots[SipHdrTypeRoute].empty()) {
    Ref<SipAddrSpec> top;
    if (uak_fn_uaRetrieveAddrSpecFromTopmostRoute(co, nullptr, &top, nullptr) && top && hasLr(top.get()))
      dest = top.get();
    // The route set's first entry is what the request's first Route says.
    const SipCommonHeader* first = firstBody(msg, SipHdrTypeRoute);
    // The message's own first Route has the last word, as it may differ from the route set of the
    // call.
    if (first && first->addrSpec && hasLr(first->addrSpec.get())) dest = first->addrSpec.get();
  }
  std::string method = msg->startLine->text;
  std::uint32_t state = co->callInfo ? co->callInfo->callState : 0;
  // A CANCEL, and an ACK outside call state 8, go the way of the INVITE, so its first saved route
  // overrides the choice made so far.
  if ((method == "CANCEL" || (method == "ACK" && state != 8)) && !co->commonInfo->routeSet.empty()) {
    const SipHeader& r = co->commonInfo->routeSet[0];
    if (r.body && r.body->addrSpec && hasLr(r.body->addrSpec.get())) dest = r.body->addrSpec.get();
  }
  // The host and parameters are changed below, so this has to be a copy; the original still
  // belongs to the message or to the call.
  Ref<SipAddrSpec> copy = copyAddr(dest);
  if (!copy) return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaGetDestinationDetails( ): Failed to get Url From Addr Spec");
  if (copy->kind != SipAddrOther && copy->url) {
    SipUrl& u = *copy->url;
    std::string_view transport = paramValue(u.params, "transport", false);
    if (!transport.empty()) {
      bool tcp = td::equalsNoCase(transport, "TCP");
      // The transport named in the destination decides how the message is sent, so the top Via is
      // adjusted to agree with it. A value other than TCP counts as UDP.
      if (const SipHeaderSlot& v = msg->slots[SipHdrTypeVia]; !v.empty() && v[0]) v[0]->text = tcp ? "SIP/2.0/TCP" : "SIP/2.0/UDP";
      t->destInfo->scheme = tcp ? 2 : 1;
    }
    std::string_view maddr = paramValue(u.params, "maddr", false);
    if (maddr.size() > kMaxHostText)
      return fail(err, kLevelInvocation, kErrNoDestination, "uak_ivk_uaGetDestinationDetails( ): Failed to set host in Url.");
    // maddr names the host to contact in place of the one in the URL.
    if (!maddr.empty()) u.host = std::string(maddr);
    // A method parameter has a meaning only inside a URI that is used to form a request, not in a
    // destination.
    std::erase_if(u.params, [](const Ref<SipParam>& p) { return p && td::equalsNoCase(p->name, "method"); });
  }
  out->kind = 1;
  out->addrSpec = std::move(copy);
  out->transport.reset();
  return ok(err);
}

// Replaces reserved and unsafe characters by "%" and two lower-case hex digits: "a b" becomes
// "a%20b". Since "%" is escaped itself, uak_fn_uaUnescapeInPlace restores the original, but
// escaping a text twice changes it again.
std::string uak_fn_uaEscapeForUrl(std::string_view text) {
  static constexpr std::string_view kEscaped = "/?:@&=+$,<>#%\"{}|\\^[]` ;~";
  std::string out;
  // In the worst case each character grows to three, so this avoids further allocations.
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (kEscaped.find(c) != std::string_view::npos) {
      // Room for the percent sign, two digits and the terminator.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes uak_fn_uaEscapeForUrl. A null pointer is ignored.
void uak_fn_uaUnescapeInPlace(std::string* text) {
  if (!text) return;
  // The decoder clears its output before it reads, so decoding straight into the source string
  // would lose the text. Passing the full length as the limit makes it read all of it.
  std::string decoded;
  uak_fn_uaPercentDecode(*text, &decoded, text->size());
  *text = std::move(decoded);
}

}  // namespace sip
