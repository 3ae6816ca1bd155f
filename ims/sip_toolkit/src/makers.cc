/*
 * Builds outgoing SIP requests for a call object and keeps the state that later requests depend
 * on. Most makers go through uak_ivk_uaMakeTransaction, which picks the CSeq, collects extra
 * headers, has the request formed and, for a first request, sets up Call-ID, From and the call-leg
 * key; BYE and CANCEL go straight to uak_ivk_uaFormRequest. The REGISTER and NOTIFY makers then
 * edit the formed message in place, in the overlap record if one is passed, otherwise in the UAC
 * transaction. co->inUse separates a first request from later ones.
 */
#include "ims/sip_toolkit/makers.h"

#include <string>

#include "ims/sip/clone.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;
namespace td = toolkit_detail;

namespace {

constexpr std::uint32_t kCseqLimit = 2147483648u;

// The returned pointer is borrowed from the record that holds the message. A given overlap record
// wins even if its message is null; there is no fallback to the UAC transaction.
SipMessage* targetMessage(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec) {
  if (rec) return rec->lastMessage.get();
  return co->uacTransaction ? co->uacTransaction->lastMessage.get() : nullptr;
}

// Requests on the main transaction and overlapping ones draw from one number sequence, so the
// higher counter decides. With localCseq 5 and overlapCseq 7 the result is 8; taking localCseq
// alone would give 6, below a number already used.
std::uint32_t next(const Uak_st_commonInfo& ci) {
  return (ci.overlapCseq > ci.localCseq ? ci.overlapCseq : ci.localCseq) + 1;
}

}  // namespace

// Queues header lists on the transaction record for uak_ivk_uaFormRequest to use, so it has to run
// before the request is formed. The Allow list goes in first, then one list per configured header
// that passes the filters.
int uak_ivk_uaAddExtraHeaders(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, const char* method,
                              Uak_st_error* err) {
  if (!co || !method) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddExtraHeaders(): invalid parameter");
  std::string_view m = method;
  if (m == "ACK") {
    // An ACK is logged through a local error object and still reported as success, so the caller's
    // err does not show a failure and the ACK goes ahead without extra headers.
    Uak_st_error log;
    fail(&log, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAddExtraHeaders():  Extra headers should not be added to ACK request");
    return ok(err);
  }
  Uak_st_txnRecordBase* target = rec ? static_cast<Uak_st_txnRecordBase*>(rec) : co->uacTransaction.get();
  if (!target || !co->initData)
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaAddExtraHeaders( ):  Error accessing the initData from the call object");
  std::vector<SipHeader> allow;
  if (!uak_fn_uaGetAllowHeaderList(co, co->initData.get(), &allow, err))
    return fail(err, kLevelInvocation, kErrListAppend, "uak_ivk_uaAddExtraHeaders( ):  Error accessing the initData from the call object");
  Ref<Uak_st_headerList> allowList;
  if (!uak_ivk_uaInitHeaderList(&allowList, SipHdrTypeAllow, nullptr, err)) return 0;
  allowList->headers = std::move(allow);
  target->processedHeaders.push_back(std::move(allowList));
  Error e = kErrNone;
  for (const Uak_st_configExtraHeaders& x : co->initData->extraHeaders) {
    if (!x.param) continue;
    std::uint32_t type = SipHdrTypeNone;
    if (!sip_getHeaderTypeFromString(x.param->name + ":", &type, &e))
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaAddExtraHeaders( ):  Failed to get header type from string ");
    switch (type) {
      // Configured entries of these types are dropped. Allow, for one, has already been queued
      // above from uak_fn_uaGetAllowHeaderList, so a configured one would be a second source.
      case SipHdrTypeAllow: case SipHdrTypeMinExpires: case SipHdrTypeProxyAuthenticate: case SipHdrTypeRSeq:
      case SipHdrTypeUnsupported: case SipHdrTypeWwwAuthenticate:
        continue;
      // Only these two keep their own type, because their values are filtered by method below.
      case SipHdrTypeRequire: case SipHdrTypeSupported:
        break;
      default:
        // Other names, recognised or not, are sent as extension headers, which carry the header
        // name along with the value.
        type = SipHdrTypeExtension;
    }
    // An entry without a flag is switched off; it reaches neither list.
    if (x.flag.empty()) continue;
    Ref<Uak_st_headerList> l;
    if (!uak_ivk_uaInitHeaderList(&l, type, nullptr, err)) return 0;
    for (std::size_t i = 0; i < x.param->values.size(); ++i) {
      const std::string& v = x.param->values[i];
      // The 100rel tag is dropped per value, so other values of the same header survive. Require
      // keeps it on INVITE only, while Supported also keeps it on OPTIONS; a REGISTER configured
      // with "100rel" and "timer" ends up with "timer" alone.
      if (type == SipHdrTypeRequire && v == "100rel" && m != "INVITE") continue;
      if (type == SipHdrTypeSupported && v == "100rel" && m != "INVITE" && m != "OPTIONS") continue;
      Ref<SipCommonHeader> b = make<SipCommonHeader>();
      if (type == SipHdrTypeExtension) {
        // An extension header holds its name in text and its value in text2, whereas Require and
        // Supported need only the value, in text.
        b->text = x.param->name;
        b->text2 = v;
      } else {
        b->text = v;
      }
      l->headers.push_back(SipHeader{type, std::move(b)});
    }
    (td::equalsNoCase(x.flag, "yes") ? target->processedHeaders : target->unprocessedHeaders).push_back(std::move(l));
  }
  return ok(err);
}

// Runs in a fixed order: choose the CSeq, queue extra headers, form the request, clear the
// processed headers, then, on a first request, derive the call-leg key. err must not be null,
// because its code is read again when a nested step fails.
int uak_ivk_uaMakeTransaction(const char* method, Uak_st_callObject* co, Uak_st_overlapTransInfo* rec,
                              Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeTransaction( ): error parameter is invalid");
  if (!co || !method)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeTransaction( ):  Invalid call object parameter passed to the function");
  std::uint32_t methodNo = 0;
  if (!uak_fn_uaGetMethodFromString(method, &methodNo, err)) return 0;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(nullptr, SipMessageRequest, methodNo, 0);
  if (!co->commonInfo)
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaMakeTransaction( ):  Error getting CommonInfo from call object.");
  Uak_st_commonInfo& ci = *co->commonInfo;
  // Each INVITE, including one on a call already in use, starts again from 0, so an RSeq
  // remembered from an earlier INVITE does not carry over.
  if (methodNo == kMethodInviteNo) ci.lastRemoteRseq = 0;
  // These requests can run beside the main transaction, so they are numbered through overlapCseq
  // and leave localCseq alone.
  bool overlap = methodNo == kMethodPrackNo || methodNo == kMethodCometNo || cls == kTxnClassOtherUac;
  if (co->inUse == 1) {
    if (ci.localCseq >= kCseqLimit)
      return fail(err, kLevelInvocation, kErrCseqLimit, "uak_ivk_uaMakeTransaction( ):  Cseq Error - Cseq value exceeded (2**31-1).");
    if (overlap) {
      if (!rec) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeTransaction( ):  No transaction record for the request");
      // The number is stored twice: in the common info so that the next request counts on from it,
      // and in the record so that this transaction keeps its own. From local 5 and overlap 0, a
      // PRACK gets 6 and a following re-INVITE gets 7.
      ci.overlapCseq = next(ci);
      rec->localCseq = ci.overlapCseq;
    } else if (methodNo != kMethodAckNo) {
      // An ACK does not get here and leaves both counters as they are, since in SIP it repeats the
      // CSeq number of its INVITE.
      ci.localCseq = next(ci);
    }
  } else {
    // A first request uses the starting localCseq without an increment; the record receives a copy
    // of it.
    if (cls == kTxnClassOtherUac && rec) rec->localCseq = ci.localCseq;
    if (!co->appData)
      return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaMakeTransaction( ):  Error accessing application data from the call object");
    if (!co->initData)
      return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaMakeTransaction( ):  Error accessing user profile from the call object");
    ci.callId = uak_fn_uaFormCallIdValue(co->initData.get(), co->appData.get());
    if (ci.callId.empty())
      return fail(err, kLevelInvocation, kErrCallIdGeneration, "uak_ivk_uaMakeTransaction( ):  Error in Generating the Call ID");
    // The clone is built in a local header and moved in only on success, so a failed clone leaves
    // the previous ci.from in place.
    SipHeader from{SipHdrTypeFrom, make<SipCommonHeader>()};
    Error e = kErrNone;
    if (!sip_cloneSipHeader(&from, &co->initData->from, &e))
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaMakeTransaction( ):  Error in cloning the From information from user profile");
    ci.from = std::move(from);
  }
  if (!uak_ivk_uaAddExtraHeaders(co, rec, method, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaMakeTransaction( ):  Adding extra headers failed\n");
  if (!uak_ivk_uaFormRequest(method, co, rec, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaMakeTransaction( ):  Forming request failed");
  // The processed headers are in the formed request now; a later request on the same
  // transaction (the ACK of an INVITE) must not carry them again.
  (rec ? static_cast<Uak_st_txnRecordBase*>(rec) : co->uacTransaction.get())->processedHeaders.clear();
  // The key is generated from the formed message, so this cannot move above uak_ivk_uaFormRequest.
  // inUse is set last: if an earlier step fails, the next attempt still counts as a first request
  // and gets a Call-ID and From again.
  if (co->inUse != 1) {
    const SipMessage* formed = cls == kTxnClassOtherUac && rec ? rec->lastMessage.get() : co->uacTransaction->lastMessage.get();
    if (!uak_fn_uaGenerateCallLegKey(formed, &ci, err))
      return fail(err, kLevelInvocation, err->code, "uak_ivk_uaMakeTransaction( ):  Generation of the call-leg key failed");
    ci.key->callDirection = 1;
    co->inUse = 1;
  }
  return ok(err);
}

int uak_ivk_uaMakeCall(Uak_st_callObject* co, Uak_st_error* err) { return uak_ivk_uaMakeTransaction("INVITE", co, nullptr, err); }

int uak_ivk_uaMakeInfo(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, Uak_st_error* err) {
  return uak_ivk_uaMakeTransaction("INFO", co, rec, err);
}

// Refuses call states 0, 1, 15 and 17 before anything is changed, so a refused UPDATE uses up no
// CSeq number.
int uak_ivk_uaMakeUpdate(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, Uak_st_error* err) {
  if (!co || !co->callInfo) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeUpdate(): invalid parameter");
  switch (co->callInfo->callState) {
    case 0: case 1: case 15: case 17:
      return fail(err, kLevelInvocation, kErrNoOverlap, "uak_ivk_uaMakeUpdate(): Cannot Make an UPDATE request in this state.\n");
    default:
      break;
  }
  if (!uak_ivk_uaMakeTransaction("UPDATE", co, rec, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaMakeUpdate(): Could not Make an UPDATE transaction.\n");
  return ok(err);
}

// A record is mandatory here, since the Event header is put into that record's message. With a
// null event the NOTIFY is left as formed.
int uak_ivk_uaMakeNotify(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, const char* event, Uak_st_error* err) {
  if (!co || !rec)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeNotify( ):  Invalid CallObject/OverlaTxnInfo passed to the function");
  if (!uak_ivk_uaMakeTransaction("NOTIFY", co, rec, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaMakeNotify( ):  Failed to make NOTIFY transaction");
  if (event) {
    Ref<SipCommonHeader> b = make<SipCommonHeader>();
    b->text = event;
    SipHeader h{SipHdrTypeEvent, std::move(b)};
    Error e = kErrNone;
    // Index 0 puts this Event header ahead of any other of its type in the message.
    if (!sip_insertHeaderAtIndex(rec->lastMessage.get(), &h, 0, &e))
      return fail(err, kLevelInvocation, e, "uak_ivk_uaMakeNotify:Failed to insert event header into Sip Message");
  }
  return ok(err);
}

// Reports the progress of another request: the response supplies both the subscription state and
// the sipfrag body. The response needs a start line, because its status code is read from there.
int uak_ivk_uaFormNotify(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, const char* event,
                         const SipMessage* response, Uak_st_error* err) {
  if (!co || !rec || !event || !response || !response->startLine)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormNotify( ): Invalid Param passed to function");
  if (!uak_ivk_uaMakeNotify(co, rec, event, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaFormNotify( ): uak_ivk_uaMakeTransaction failed");
  std::uint32_t code = response->startLine->number;
  // Integer division picks out the status class: 180 / 100 is 1, so the subscription stays active
  // for 60 seconds, while 200 or 486 gives 2 or 4 and ends it.
  std::string state = code / 100 == 1 ? "active;expires=60" : "terminated;reason=noresource";
  SipHeader h;
  Error e = kErrNone;
  SipMessage* m = rec->lastMessage.get();
  if (!sip_parseHeaderFromString("Subscription-State: " + state, SipHdrTypeSubscriptionState, &h, &e) ||
      !sip_setHeader(m, &h, 0, &e))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaFormNotify( ): sip_setHeader in SipMsg failed");
  if (!uak_ivk_uaFormAndAddSipfragBodyToSipMessage(response, m, err))
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaFormNotify( ): uak_ivk_uaFormAndAddSipfragBodyToSipMessage failed");
  return ok(err);
}

// Arguments are checked before the transaction is made, so a bad Expires or contact list consumes
// no CSeq number. Expires and contacts are then applied to the message already formed.
int uak_ivk_uaMakeRegister(Uak_st_callObject* co, const char* expires, const std::vector<SipHeader>* contacts,
                           Uak_st_overlapTransInfo* rec, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeRegister( ): error parameter is invalid");
  if (!co || !co->initData || !co->initData->registrar || co->initData->registrar->address.empty())
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeRegister( ):  Failed to get Registrar Information");
  // Null and empty both mean that no Expires header is set here.
  std::string_view exp = expires ? expires : "";
  if (exp.find('-') != std::string_view::npos)
    return fail(err, kLevelInvocation, kErrInvalidParam, " uak_ivk_uaMakeRegister(): Negative value in Expires value passed.");
  if (contacts)
    for (const SipHeader& c : *contacts)
      if (c.type == SipHdrTypeContactStar && exp != "0")
        return fail(err, kLevelInvocation, kErrInvalidParam,
                    "uak_ivk_uaMakeRegister( ):  Wild-card '*' present in contact list but expires header is not specified as 0");
  if (!uak_ivk_uaMakeTransaction("REGISTER", co, rec, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaMakeRegister( ):  Failed to make REGISTER transaction");
  SipMessage* m = targetMessage(co, rec);
  if (!m) return fail(err, kLevelInvocation, kErrCallObjectMember, " uak_ivk_uaMakeRegister(): Failed to get UAC transaction from call object");
  Error e = kErrNone;
  if (!exp.empty()) {
    SipHeader h;
    if (exp.size() > 90 || !sip_parseHeaderFromString("Expires:" + std::string(exp), SipHdrTypeExpires, &h, &e) ||
        !sip_setHeader(m, &h, 0, &e))
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaMakeRegister( ):  Forming Expires Header failed");
  }
  // A caller's list replaces the contacts already in the message, hence the deletion first; a null
  // or empty list keeps them. Inserting each at its own index preserves the caller's order.
  if (contacts && !contacts->empty()) {
    if (!m->slots[SipHdrTypeContact].empty() && !sip_deleteAllHeaderType(m, SipHdrTypeContact, &e))
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaMakeRegister( ):  Failed to delete existing contact headers");
    for (std::uint32_t i = 0; i < contacts->size(); ++i)
      if (!sip_insertHeaderAtIndex(m, &(*contacts)[i], i, &e))
        return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaMakeRegister( ):  Failed to insert a contact header in the SipMessage");
  }
  return ok(err);
}

// Unregisters by sending a REGISTER with Expires 0. A null list removes every binding through the
// wildcard, a filled list removes just those contacts, and an empty list is refused so that it is
// not mistaken for either.
int uak_ivk_uaDeleteRegistration(Uak_st_callObject* co, const std::vector<SipHeader>* contacts,
                                 Uak_st_overlapTransInfo* rec, Uak_st_error* err) {
  if (contacts && contacts->empty())
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaDeleteRegistration( ):  Size of list of Contact headers passed is zero.");
  // Contacts are withheld from this call and inserted below, after the ones in the formed message
  // have been deleted.
  if (!uak_ivk_uaMakeRegister(co, "0", nullptr, rec, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaDeleteRegistration( ):  Failed to Make Register");
  // No null test is needed: uak_ivk_uaMakeRegister looked up the same message and would have
  // failed without it.
  SipMessage* m = targetMessage(co, rec);
  Error e = kErrNone;
  if (!m->slots[SipHdrTypeContact].empty() && !sip_deleteAllHeaderType(m, SipHdrTypeContact, &e))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaDeleteRegistration( ): Failed to delete contacts");
  if (contacts) {
    for (std::uint32_t i = 0; i < contacts->size(); ++i)
      if (!sip_insertHeaderAtIndex(m, &(*contacts)[i], i, &e))
        return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaDeleteRegistration( ): Failed to insert a contact");
    return ok(err);
  }
  SipHeader star;
  if (!sip_parseHeaderFromString("Contact: *", SipHdrTypeContactStar, &star, &e) || !sip_insertHeaderAtIndex(m, &star, 0, &e))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaDeleteRegistration( ): Failed to insert the wildcard contact");
  return ok(err);
}

int uak_ivk_uaTerminateCall(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co || !co->commonInfo)
    return fail(err, kLevelInvocation, kErrCallObjectStore, "uak_ivk_uaTerminateCall( ):  \t\tErrorgetting the common info from the call object");
  // BYE bypasses uak_ivk_uaMakeTransaction, so the number is advanced here, past any overlapping
  // request too. It stays advanced if forming the BYE fails.
  co->commonInfo->localCseq = next(*co->commonInfo);
  if (!uak_ivk_uaFormRequest("BYE", co, nullptr, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaTerminateCall( ):  Forming BYE failed.");
  return ok(err);
}

// No counter is touched, because in SIP a CANCEL carries the CSeq number of the request it
// cancels.
int uak_ivk_uaCancelCall(Uak_st_callObject* co, Uak_st_error* err) {
  if (!uak_ivk_uaFormRequest("CANCEL", co, nullptr, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaCancelCall( ):  Forming the CANCEL request failed");
  return ok(err);
}

}  // namespace sip
