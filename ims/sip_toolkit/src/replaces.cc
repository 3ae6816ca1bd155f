/*
 * Builds and takes apart the headers that a call transfer needs, and keeps the
 * correlation-labelled header and body lists of a call object. On the sending side
 * uak_ivk_uaMakeRefer makes the REFER transaction, clones the Refer-To, folds an escaped Replaces
 * into its URI and can add a Referred-By. On the receiving side
 * uak_ivk_uaGetReplacesHeaderFromReferTo undoes that folding. List entries and bodies are handed
 * on as shared references, so a change made through one list shows in the other. A zero result
 * means failure.
 */
#include "ims/sip_toolkit/replaces.h"

#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;
using toolkit_detail::paramValue;
namespace td = toolkit_detail;

namespace {

// An empty value still becomes one list entry, so the parameter is later written as "from-tag="
// and not as a bare name.
Ref<SipParam> param(std::string name, std::string_view value) {
  Ref<SipParam> p = make<SipParam>();
  p->name = std::move(name);
  p->values.emplace_back(std::string(value));
  return p;
}

// Header types other than From and To give an empty view, as does a missing body. The result is
// only a view, so it must be used while the header lives; param() copies it.
std::string_view tagOf(const SipHeader& h) {
  if ((h.type != SipHdrTypeFrom && h.type != SipHdrTypeTo) || !h.body) return {};
  return paramValue(h.body->params, "tag", false);
}

}  // namespace

// source and out must be different lists, because out is emptied before the scan begins. Matches
// keep their order, null entries are skipped, and finding nothing is a success with an empty out.
int uak_ivk_uaGetHeaderListByType(const List<Uak_st_headerList>* source, std::uint32_t type,
                                  List<Uak_st_headerList>* out, Uak_st_error* err) {
  if (!source || !out) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetHeaderListByType(): invalid parameter");
  out->clear();
  for (const Ref<Uak_st_headerList>& l : *source)
    if (l && l->type == type) out->push_back(l);
  return ok(err);
}

// Works like the lookup by type, with the label as the key: out is emptied first, so it can't be
// the source list as well.
int uak_ivk_uaGetHeaderListByCorrelation(const List<Uak_st_headerList>* source, const char* correlation,
                                         List<Uak_st_headerList>* out, Uak_st_error* err) {
  if (!correlation) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetHeaderListByCorrelation(): no correlation");
  if (!source || !out) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetHeaderListByCorrelation(): invalid parameter");
  out->clear();
  for (const Ref<Uak_st_headerList>& l : *source)
    if (l && l->correlation == correlation) out->push_back(l);
  return ok(err);
}

// Removes each matching entry, not just the first. Deleting nothing also succeeds, so a caller can
// clear a label before storing under it for the first time. Null entries stay in the list.
int uak_ivk_uaDeleteHeaderListByCorrelation(List<Uak_st_headerList>* list, const char* correlation, Uak_st_error* err) {
  if (!correlation) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaDeleteHeaderListByCorrelation(): no correlation");
  if (!list) return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaDeleteHeaderListByCorrelation(): no list");
  std::erase_if(*list, [&](const Ref<Uak_st_headerList>& l) { return l && l->correlation == correlation; });
  return ok(err);
}

// Appends to dest without clearing it, so repeated calls add up. Each body gets a holder that
// carries the label by which uak_ivk_uaCopyMsgBodyFromPersistent finds it again.
int uak_ivk_uaCopyMsgBodyToPersistent(const List<SipMsgBody>* bodies, List<Uak_st_msgBody>* dest,
                                      const char* correlation, Uak_st_error* err) {
  if (!correlation) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCopyMsgBodyToPersistent(): no correlation");
  if (!bodies || !dest) return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaCopyMsgBodyToPersistent(): invalid parameter");
  for (const Ref<SipMsgBody>& b : *bodies) {
    Ref<Uak_st_msgBody> holder;
    // A failure here stops the loop, but holders appended for earlier bodies stay in dest.
    if (!uak_ivk_uaInitMsgBody(&holder, correlation, err)) return 0;
    holder->body = b;
    dest->push_back(std::move(holder));
  }
  return ok(err);
}

// Strips the holders off again and appends the bare bodies to what dest already has. Holders with
// another label or without a body are passed over.
int uak_ivk_uaCopyMsgBodyFromPersistent(const List<Uak_st_msgBody>* bodies, List<SipMsgBody>* dest,
                                        const char* correlation, Uak_st_error* err) {
  if (!bodies || !dest || !correlation)
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaCopyMsgBodyFromPersistent(): invalid parameter");
  for (const Ref<Uak_st_msgBody>& h : *bodies)
    if (h && h->correlation == correlation && h->body) dest->push_back(h->body);
  return ok(err);
}

// Names the dialog to be replaced, taken either from a call object or from three strings. The
// header is put together in a local and moved to out at the end, so a failure leaves out as it
// was.
int uak_ivk_uaFormAndInsertReplaces(const Uak_st_callObject* co, const char* callId, const char* toTag,
                                    const char* fromTag, SipHeader* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormAndInsertReplaces(): invalid parameter");
  Error e = kErrNone;
  SipHeader h;
  if (!sip_initSipHeader(&h, SipHdrTypeReplaces, &e) || !h.body)
    return fail(err, kLevelInvocation, e, "uak_ivk_uaFormAndInsertReplaces(): Failed to init Replaces header");
  // A call object with a key wins over the strings, which count only when there is no key, and
  // then all three must be given.
  if (co && co->commonInfo && co->commonInfo->key) {
    const Uak_st_callObjectKey& k = *co->commonInfo->key;
    h.body->text = k.callId;
    // The receiver of a Replaces compares to-tag with its own local tag. That is the remote tag
    // seen from here, so local goes to from-tag and remote to to-tag.
    h.body->params.push_back(param("from-tag", tagOf(k.localHeader)));
    h.body->params.push_back(param("to-tag", tagOf(k.remoteHeader)));
  } else if (callId && toTag && fromTag) {
    h.body->text = callId;
    h.body->params.push_back(param("from-tag", fromTag));
    h.body->params.push_back(param("to-tag", toTag));
  } else {
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormAndInsertReplaces(): No dialog to replace");
  }
  *out = std::move(h);
  return ok(err);
}

// Writes the header value as one string and escapes it so that it can ride inside a URI. A call id
// "a@b" with tags 1 and 2 reads " a@b;from-tag=1;to-tag=2" before escaping.
int uak_ivk_uaFormURLStringFromReplacesHeader(const SipHeader* replaces, std::string* out, Uak_st_error* err) {
  if (!replaces || !replaces->body || !out)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormURLStringFromReplacesHeader(): invalid parameter");
  std::string t = " " + replaces->body->text;
  for (const Ref<SipParam>& p : replaces->body->params) {
    if (!p) continue;
    t += ";" + p->name;
    // Only the first value is written; a parameter without values stays a bare name.
    if (!p->values.empty()) t += "=" + p->values[0];
  }
  *out = uak_fn_uaEscapeForUrl(t);
  return ok(err);
}

// Success doesn't mean that a Replaces was found: with no URL, or none in its headers, the call
// succeeds and out is null, so callers must test out too.
int uak_ivk_uaGetReplacesHeaderFromReferTo(SipCommonHeader* referTo, Ref<SipCommonHeader>* out, Uak_st_error* err) {
  if (!referTo || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetReplacesHeaderFromReferTo(): invalid parameter");
  out->reset();
  if (!referTo->addrSpec) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetReplacesHeaderFromReferTo(): Refer-To without address");
  SipUrl* url = referTo->addrSpec->url.get();
  if (!url || url->headers.empty()) return ok(err);
  std::string_view headers = url->headers;
  // For "Replaces=a%40b&X=1" the steps below drop nine characters, cut at the ampersand and leave
  // "a%40b". Without an ampersand the whole rest is kept.
  std::size_t at = headers.find("Replaces");
  if (at == std::string_view::npos) return ok(err);
  std::string_view value = headers.substr(at);
  value = value.size() > 9 ? value.substr(9) : std::string_view();  // "Replaces="
  value = value.substr(0, value.find('&'));                        // other URI headers follow
  std::string decoded;
  // Decoding has to follow the cut: an escaped ampersand inside the value would otherwise turn
  // into a separator and shorten it.
  uak_fn_uaPercentDecode(value, &decoded, value.size());
  // An escaped line end or other control byte would smuggle a header in: refused.
  for (char c : decoded)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetReplacesHeaderFromReferTo(): Control character in the Replaces");
  SipHeader h;
  Error e = kErrNone;
  if (!sip_parseHeaderFromString("Replaces: " + decoded, SipHdrTypeReplaces, &h, &e))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetReplacesHeaderFromReferTo(): Failed to parse the Replaces");
  // The caller's Refer-To is changed: its URI loses the whole header part, including headers other
  // than Replaces. This happens only after a successful parse, so a failed call leaves the URI
  // intact.
  url->headers.clear();
  *out = h.body;
  return ok(err);
}

// A ready header is used as given, and co may then be null. Without one, the header is built from
// the From in the call object's init data.
int uak_ivk_uaInsertReferredByHeader(const Uak_st_callObject* co, SipMessage* msg, const SipHeader* referredBy,
                                     Uak_st_error* err) {
  if ((!co && !referredBy) || !msg)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInsertReferredByHeader(): invalid parameter");
  Error e = kErrNone;
  if (referredBy) {
    if (!sip_setHeader(msg, referredBy, 0, &e))
      return fail(err, kLevelInvocation, e, "uak_ivk_uaInsertReferredByHeader(): Failed to insert Referred-By");
    return ok(err);
  }
  if (!co->initData || !co->initData->from.body || !co->initData->from.body->addrSpec)
    return fail(err, kLevelInvocation, kErrDoesNotExist, "uak_ivk_uaInsertReferredByHeader(): No From in the profile");
  // Only the address is taken from the From; its parameters, such as the tag, stay behind. Cloning
  // keeps the message's address separate from the profile's.
  SipHeader h{SipHdrTypeReferredBy, make<SipCommonHeader>()};
  h.body->addrSpec = make<SipAddrSpec>();
  if (!sip_cloneSipAddrSpec(h.body->addrSpec.get(), co->initData->from.body->addrSpec.get(), &e) ||
      !sip_setHeader(msg, &h, 0, &e))
    return fail(err, kLevelInvocation, e, "uak_ivk_uaInsertReferredByHeader(): Failed to insert Referred-By");
  return ok(err);
}

// Unlike the list functions above, this one treats a null err as a failure.
// uak_ivk_uaGetToInfoFromCommonInfo passes its err on to here, so it needs one as well.
int uak_ivk_uaInitNameInfo(Ref<Uak_st_nameInfo>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitNameInfo(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitNameInfo(): invalid parameter");
  *out = make<Uak_st_nameInfo>();
  return ok(err);
}

void uak_ivk_uaFreeNameInfo(Ref<Uak_st_nameInfo>* nameInfo) {
  if (nameInfo) nameInfo->reset();
}

// Splits the To header into plain fields. The result is gathered in a local, so out changes only
// on success.
int uak_ivk_uaGetToInfoFromCommonInfo(const Uak_st_commonInfo* ci, Ref<Uak_st_nameInfo>* out, Uak_st_error* err) {
  if (!ci || !out || !ci->to.body) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetToInfoFromCommonInfo(): invalid parameter");
  const SipAddrSpec* a = ci->to.body->addrSpec.get();
  if (!a) return fail(err, kLevelInvocation, kErrCallObjectStore, "uak_ivk_uaGetToInfoFromCommonInfo(): No address in To");
  Ref<Uak_st_nameInfo> n;
  if (!uak_ivk_uaInitNameInfo(&n, err)) return 0;
  Error e = kErrNone;
  if (a->kind == SipAddrSip && a->url) {
    const SipUrl& u = *a->url;
    n->address = u.user.empty() ? u.host : u.user + "@" + u.host;
    n->port = u.port ? *u.port : 5060;
    n->urlParams = u.params;
    n->scheme = "sip";
  } else if (a->kind == SipAddrOther && (sip_isTelUrl(a, &e) || sip_isImUrl(a, &e))) {
    // "tel:123" splits into scheme "tel" and address "123". With no colon the whole text becomes
    // the scheme and the address is empty.
    std::size_t colon = a->uri.find(':');
    n->scheme = a->uri.substr(0, colon);
    n->address = colon == std::string::npos ? std::string() : a->uri.substr(colon + 1);
  } else {
    return fail(err, kLevelInvocation, kErrInvalidScheme, "From Header Contains Unsupported URI Scheme");
  }
  n->tag = std::string(paramValue(ci->to.body->params, "tag", false));
  n->displayName = ci->to.body->text;
  // Every parameter is passed on, so a tag appears here as well as in the tag field.
  for (const Ref<SipParam>& p : ci->to.body->params) n->headerParams.push_back(p);
  *out = std::move(n);
  return ok(err);
}

// The transaction must come first, since the headers are then set on rec->lastMessage. Nothing is
// rolled back when a later step fails, so rec can be left holding a partly built REFER.
int uak_ivk_uaMakeRefer(Uak_st_callObject* co, Uak_st_overlapTransInfo* rec, const SipHeader* referTo,
                        const SipHeader* replaces, std::uint32_t withReferredBy, const SipHeader* referredBy,
                        Uak_st_error* err) {
  if (!co || !referTo || !referTo->body || !rec)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeRefer( ):  Invalid CallObject/ReferToHdr passed to the function");
  if (!uak_ivk_uaMakeTransaction("REFER", co, rec, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaMakeRefer( ):  Failed to make REFER transaction");
  // Works on a clone because the Replaces is written into the URI below, and the caller's Refer-To
  // must not change.
  SipHeader to{SipHdrTypeReferTo, make<SipCommonHeader>()};
  Error e = kErrNone;
  if (!sip_cloneSipCommonHeader(to.body.get(), referTo->body.get(), &e))
    return fail(err, kLevelInvocation, e, "uak_ivk_uaMakeRefer:Failed to get SipAddrSpec in Refer-To Header");
  if (replaces) {
    std::string text;
    // Embedding needs a Refer-To with a parsed URL; an address that has none makes the call fail.
    if (!uak_ivk_uaFormURLStringFromReplacesHeader(replaces, &text, err) || !to.body->addrSpec || !to.body->addrSpec->url)
      return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaMakeRefer:Failed to get SipAddrSpec in Refer-To Header");
    // This assignment replaces any headers the URI already carried.
    to.body->addrSpec->url->headers = "Replaces=" + text;
  }
  if (!sip_setHeader(rec->lastMessage.get(), &to, 0, &e))
    return fail(err, kLevelInvocation, e, "uak_ivk_uaMakeRefer:Failed to insert 'Refer-To' header into SipMsg");
  // Only the value 1 asks for the header. With a null referredBy the address comes from the call
  // object's From.
  if (withReferredBy == 1 && !uak_ivk_uaInsertReferredByHeader(co, rec->lastMessage.get(), referredBy, err))
    return fail(err, kLevelInvocation, err ? err->code : kErrInvalidParam, "uak_ivk_uaMakeRefer:Failed to insert 'Referred-By' header into SipMsg");
  return ok(err);
}

}  // namespace sip
