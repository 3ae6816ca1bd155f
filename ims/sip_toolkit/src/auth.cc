// Reading 401/407 challenges and forming requests with credentials.
#include "ims/sip_toolkit/auth.h"

#include <string>

#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/digest.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/replaces.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using namespace toolkit_detail;

// The new record replaces whatever the caller's reference held before. Like the other calls here
// it answers non-zero for success and 0 for failure, so results can be chained in conditions.
int uak_ivk_uaInitAuthenticationParams(Ref<Uak_st_authenticationParams>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitAuthenticationParams(): invalid parameter");
  *out = make<Uak_st_authenticationParams>();
  return ok(err);
}
// Gives up the caller's reference and leaves it empty. A null pointer is accepted, and a second
// call on the same reference does nothing.
void uak_ivk_uaFreeAuthenticationParams(Ref<Uak_st_authenticationParams>* p) {
  if (p) p->reset();
}
int uak_ivk_uaInitUacAuthInfo(Ref<Uak_st_uacAuthInfo>* out, Uak_st_error* err) {
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitUacAuthInfo(): invalid parameter");
  *out = make<Uak_st_uacAuthInfo>();
  return ok(err);
}

// Any quote in the text makes the first and last characters go, so "abc" in quotes gives abc, and
// a bare md5 comes back unchanged. A text that is just one quote gives an empty string, because
// there is no pair to strip.
std::string sip_unquoteString(std::string_view text) {
  if (text.find('"') != std::string_view::npos && text.size() >= 2) return std::string(text.substr(1, text.size() - 2));
  if (text.find('"') != std::string_view::npos) return {};
  return std::string(text);
}

// Turns the challenges stored in a transaction's processedHeaders into one entry per header,
// appended to out in the order found. Entries already in the list stay, and so do those added
// before a failure, so a caller should not use the list after a 0 result.
int uak_ivk_uaGetAuthParams(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                            List<Uak_st_authenticationParams>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetAuthParams():  Invalid error parameter");
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetAuthParams(): Call Object param passed is invalid");
  // An overlap record takes precedence over the call's own UAC transaction. The call object must
  // be given even when a record is passed.
  Uak_st_txnRecordBase* rec = record ? static_cast<Uak_st_txnRecordBase*>(record) : co->uacTransaction.get();
  if (!rec) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetAuthParams(): Call Object param passed is invalid");
  for (const Ref<Uak_st_headerList>& l : rec->processedHeaders) {
    if (!l || (l->type != SipHdrTypeWwwAuthenticate && l->type != SipHdrTypeProxyAuthenticate)) continue;
    for (const SipHeader& h : l->headers) {
      Ref<Uak_st_authenticationParams> p = make<Uak_st_authenticationParams>();
      Ref<SipAuthScheme> challenge;
      Error e = kErrNone;
      // A challenge that can't be read ends the whole call instead of being skipped, and the error
      // text tells the two header types apart.
      if (!sip_getChallengeFromAuthenticateHdr(&h, &challenge, &e) || !challenge)
        return fail(err, kLevelInvocation, kErrListInit,
                    l->type == SipHdrTypeWwwAuthenticate ? "uak_ivk_uaGetAuthParams(): Error Getting challenge from Www-Authenticate Hdr"
                                                         : "uak_ivk_uaGetAuthParams(): Error getting challenge from Proxy-Authenticate Header");
      // The header type is kept because uak_ivk_uaFormRequestWithAuthorization later picks
      // Authorization or Proxy-Authorization from it.
      p->headerType = l->type;
      if (challenge->scheme.empty())
        return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetAuthParams(): Error getting Scheme from Authenticate Challenge");
      // Basic is refused with an error code of its own, so a caller can tell it from a malformed
      // challenge. The Basic branch in uak_fn_uaFormAuthorizationCredential therefore serves only
      // parameter records filled in some other way.
      if (toolkit_detail::equalsNoCase(challenge->scheme, "Basic"))
        return fail(err, kLevelInvocation, kErrBasicChallenge,
                    "uak_ivk_uaGetAuthParams(): Failed to get Authorizationticate because scheme was Basic");
      p->scheme = challenge->scheme;
      // Values other than qop are stored as the challenge wrote them, quotes included. The
      // credential later sends realm, nonce and opaque back without adding quotes, so stripping
      // them here would change what goes on the wire. Parameters with other names are ignored, but
      // they still need a value.
      for (const Ref<SipParam>& param : challenge->params) {
        if (!param) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetAuthParams(): Error Getting the param from Authenticate Challenge");
        if (param->values.empty()) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaGetAuthParams(): Authenticate param has no value");
        const std::string& n = param->name;
        const std::string& v = param->values[0];
        if (toolkit_detail::equalsNoCase(n, "realm")) p->realm = v;
        else if (toolkit_detail::equalsNoCase(n, "domain")) p->domain = v;
        else if (toolkit_detail::equalsNoCase(n, "nonce")) p->nonce = v;
        else if (toolkit_detail::equalsNoCase(n, "opaque")) p->opaque = v;
        else if (toolkit_detail::equalsNoCase(n, "stale")) p->stale = v;
        else if (toolkit_detail::equalsNoCase(n, "algorithm")) p->algorithm = v;
        else if (toolkit_detail::equalsNoCase(n, "qop")) {
          // The value is taken into a 200-byte text; a longer one is cut there.
          std::string q = sip_unquoteString(v).substr(0, 199);
          // A list of offers is reduced to one, with auth-int preferred. For "auth, auth-int" the
          // rest after the comma, with its spaces dropped, is auth-int and is taken. For
          // "auth-int,auth" the rest is auth, so the part before the comma, again auth-int, is
          // taken. With three offers the rest never equals auth-int, and the first offer wins.
          std::size_t comma = q.find(',');
          if (comma == std::string::npos) {
            p->qop = q;
          } else {
            std::string rest = q.substr(comma + 1);
            while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
            p->qop = toolkit_detail::equalsNoCase(rest, "auth-int") ? rest : q.substr(0, comma);
          }
        }
      }
      // Digest treats a missing algorithm as MD5. Because the default is stored, the credential
      // will name an algorithm even when the challenge did not.
      if (p->algorithm.empty()) p->algorithm = "md5";
      out->push_back(std::move(p));
    }
  }
  return ok(err);
}

// Appends one name and value to the parameter list, so the order of calls becomes the order in the
// header. Quotes are added only when quote is 1; any other number leaves the value as given.
int uak_fn_uaInsertAuthenticationParamInChallenge(SipAuthScheme* challenge, const char* name, const std::string& value,
                                                  std::uint32_t quote, Uak_st_error* err) {
  if (!challenge || !name) return fail(err, kLevelInternal, kErrNoMemory, "uak_fn_uaInsertAuthenticationParamInChallenge() : Error initializing SipParam");
  // The value is formatted into a 200-byte text, as the challenge's other values are.
  std::string v = value.substr(0, quote == 1 ? 197 : 199);
  Ref<SipParam> p = make<SipParam>();
  p->name = name;
  p->values.emplace_back(quote == 1 ? "\"" + v + "\"" : v);
  challenge->params.push_back(std::move(p));
  return ok(err);
}

// Builds the credential that answers one challenge. The request must already have its Request-URI
// and bodies, since both go into the digest. A scheme that is neither Digest nor Basic is no
// error: the call succeeds and out stays empty, which the caller has to test for.
int uak_fn_uaFormAuthorizationCredential(const SipMessage* request, const char* method, Ref<SipCredential>* out,
                                         const Uak_st_authenticationParams* params, const Uak_st_uacAuthInfo* info,
                                         Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInternal, kErrInvalidParam, "uak_fn_uaFormAuthorizationCredential():  Invalid error parameter");
  if (!request || !out || !params || !info || !method)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaFormAuthorizationCredential(): invalid parameter");
  out->reset();
  const bool digest = toolkit_detail::equalsNoCase(params->scheme, "Digest");
  const bool basic = toolkit_detail::equalsNoCase(params->scheme, "Basic");
  std::string uri;
  if (digest) {
    const SipAddrSpec* a = request->startLine ? request->startLine->addrSpec.get() : nullptr;
    if (!a) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaFormAuthorizationCredential(): no Request-URI");
    if (a->kind == SipAddrOther) {
      uri = a->uri;
    } else if (a->url) {
      const SipUrl& u = *a->url;
      uri = "sip:";
      if (!u.user.empty()) uri += u.user + "@";
      uri += u.host;
      if (u.port && *u.port != 0) uri += ":" + std::to_string(*u.port);
    }
  }
  // Basic carries user:password in base64. If either one is empty, an empty text is encoded
  // instead.
  if (basic) {
    std::string plain = !info->username.empty() && !info->password.empty() ? info->username + ":" + info->password : "";
    // Base64 makes 4 characters from each started group of 3 bytes. For 10 bytes the buffer has 13
    // + 8 = 21 places and 16 are needed, so the extra 8 covers the rounding and the padding. The
    // string is then cut to the length the encoder reports.
    std::string b64(plain.size() * 4 / 3 + 8, '\0');
    std::size_t n = sip_base64Encode(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(), b64.data(), b64.size());
    b64.resize(n);
    Ref<SipCredential> c = make<SipCredential>();
    c->kind = SipCredentialBasic;
    c->cookie = b64;
    *out = std::move(c);
    return ok(err);
  }
  if (!digest) return ok(err);
  DigestHex hEntity{};
  // A request without bodies uses the hash of an empty entity. The value is replaced below when
  // there are bodies.
  sip_md5Hex("", 0, hEntity);
  if (!request->bodies.empty()) {
    // The bodies are encoded under the request's own Content-Type, so a request with bodies but no
    // such header can't be signed.
    const SipCommonHeader* ct = firstBody(request, SipHdrTypeContentType);
    if (!ct) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaFormAuthorizationCredential(): no Content-Type");
    std::string buf(4000, '\0');
    TextWriter w(buf.data(), buf.size());
    std::size_t len = 0;
    Error e = kErrNone;
    // An encoding that does not fit the 4000-byte buffer counts as a failure, because a hash over
    // a cut text would not match the message.
    if (!sip_encodeBodies(w, request->bodies, ct, &len, &e) || w.overflowed())
      return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaFormAuthorizationCredential(): Failed to encode the bodies");
    std::string_view text = w.view();
    // The first two characters of the encoding are kept out of the entity hash.
    if (text.size() >= 2) text.remove_prefix(2);
    sip_md5Hex(text.data(), text.size(), hEntity);
  }
  // Digest hashes the bare values, while the header carries them quoted. The unquoted copies are
  // therefore used for the calculation only, and the parameters added below come from the original
  // fields.
  std::string realm = sip_unquoteString(params->realm);
  std::string nonce = sip_unquoteString(params->nonce);
  std::string cnonce = sip_unquoteString(info->cnonce);
  std::string qop = sip_unquoteString(info->qop);
  DigestHex ha1{}, response{};
  // The password is passed by pointer and length, whereas the other texts go as C strings and end
  // at their first zero byte.
  sip_digestCalcHA1(params->algorithm.c_str(), info->username.c_str(), realm.c_str(), info->password.data(),
                    info->password.size(), nonce.c_str(), cnonce.c_str(), ha1);
  sip_digestCalcResponse(ha1, nonce.c_str(), info->nonceCount.c_str(), cnonce.c_str(), qop.c_str(), method, uri.c_str(),
                         hEntity, response);
  Ref<SipAuthScheme> s = make<SipAuthScheme>();
  s->scheme = "Digest";
  // An empty value counts as success and adds nothing, so optional parameters such as opaque or
  // qop drop out of the header by themselves. The last argument is 1 for values held bare and 0
  // for those sent on as they stand.
  auto add = [&](const char* name, const std::string& v, std::uint32_t quote) {
    return v.empty() || uak_fn_uaInsertAuthenticationParamInChallenge(s.get(), name, v, quote, err);
  };
  // The chain stops at the first failure, whose error is already recorded by the insert method.
  // The credential reaches out only after the last parameter is in, so a failure leaves out empty.
  if (!add("username", info->username, 1) || !add("realm", params->realm, 0) || !add("nonce", params->nonce, 0) ||
      !add("uri", uri, 1) || !add("response", response, 1) || !add("algorithm", params->algorithm, 0) ||
      !add("cnonce", info->cnonce, 1) || !add("opaque", params->opaque, 0) || !add("qop", info->qop, 0) ||
      !add("nc", info->nonceCount, 0))
    return 0;
  Ref<SipCredential> c = make<SipCredential>();
  c->kind = SipCredentialScheme;
  c->authScheme = std::move(s);
  *out = std::move(c);
  return ok(err);
}

// Repeats a request with answers to the challenges read by uak_ivk_uaGetAuthParams. Entry i of
// infos answers entry i of params, hence the check for equal lengths. Media state, sequence
// counters and stored headers change before the request is formed, and a later failure does not
// undo them.
int uak_ivk_uaFormRequestWithAuthorization(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const char* method,
                                           std::uint32_t withBody, const List<Uak_st_authenticationParams>* params,
                                           const List<Uak_st_uacAuthInfo>* infos, Uak_st_error* err) {
  if (!co || !method || !params || !infos || !co->commonInfo || !co->callInfo || !co->uacTransaction)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRequestWithAuthorization(): invalid parameter");
  if (params->size() != infos->size())
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRequestWithAuthorization(): lists of different lengths");
  if (co->mediaInfo) {
    if (co->callInfo->callState == 1) co->mediaInfo->mediaState = 0;
    else if (co->callInfo->callState == 12) co->mediaInfo->mediaState = 3;
  }
  std::uint32_t methodNo = 0;
  if (!uak_fn_uaGetMethodFromString(method, &methodNo, err)) return 0;
  Uak_st_commonInfo& ci = *co->commonInfo;
  Uak_st_txnRecordBase* held = record ? static_cast<Uak_st_txnRecordBase*>(record) : co->uacTransaction.get();
  // This is a plain pointer, so it is good only as long as lastRequestSent keeps that message. It
  // is read again further down, after the new request has been formed.
  const SipMessage* earlier = held->lastRequestSent.get();
  // Starting from the larger counter keeps the new number above both series. With localCseq 5 and
  // overlapCseq 7, a BYE sets localCseq to 8, and an INFO would set overlapCseq to 8 instead.
  std::uint32_t larger = ci.localCseq > ci.overlapCseq ? ci.localCseq : ci.overlapCseq;
  // A CANCEL must carry the sequence number of the request it cancels, so the number is taken from
  // the earlier request and not counted up. The transport follows that request's Via in the same
  // way: scheme 1 if it mentions UDP, otherwise 2.
  if (methodNo == kMethodCancelNo) {
    const SipCommonHeader* c = firstBody(earlier, SipHdrTypeCseq);
    if (c) ci.localCseq = c->number;
    const SipCommonHeader* via = firstBody(earlier, SipHdrTypeVia);
    Uak_st_txnRecordBase* d = held;
    if (!d->destInfo) d->destInfo = make<Uak_st_transportInfo>();
    d->destInfo->scheme = via && via->text.find("UDP") != std::string::npos ? 1 : 2;
  } else if (methodNo == kMethodInviteNo || methodNo == kMethodAckNo || methodNo == kMethodByeNo) {
    ci.localCseq = larger + 1;
  } else {
    ci.overlapCseq = larger + 1;
    if (record) record->localCseq = ci.overlapCseq;
  }
  // Credentials that an earlier run stored under these two correlation names are taken out first,
  // so that they do not pile up beside the new ones. A separate error record is used because
  // finding nothing to delete is normal and must not show in err.
  Uak_st_error e;
  (void)uak_ivk_uaDeleteHeaderListByCorrelation(&co->persistentHeaders, kAuthCorrelation, &e);
  (void)uak_ivk_uaDeleteHeaderListByCorrelation(&co->persistentHeaders, kProxyAuthCorrelation, &e);
  // In this state the repeated request must not carry the To tag of the answer that refused it. A
  // new header body is built without the tag, because the old one may still be shared with other
  // holders.
  if (co->callInfo->callState == 1 && !record && ci.to.body) {
    Ref<SipCommonHeader> to = make<SipCommonHeader>();
    to->text = ci.to.body->text;
    to->addrSpec = ci.to.body->addrSpec;
    to->text2 = ci.to.body->text2;
    for (const Ref<SipParam>& p : ci.to.body->params)
      if (p && !toolkit_detail::equalsNoCase(p->name, "tag")) to->params.push_back(p);
    ci.to.body = std::move(to);
    // The key keeps its own To header, on the local or the remote side depending on the call's
    // direction. It has to follow the change, or the key would still hold the old tag.
    if (ci.key && ci.key->localHeader.type == SipHdrTypeTo) ci.key->localHeader = ci.to;
    if (ci.key && ci.key->remoteHeader.type == SipHdrTypeTo) ci.key->remoteHeader = ci.to;
  }
  if (!uak_ivk_uaFormRequest(method, co, record, err)) return 0;
  SipMessage* req = record ? record->lastMessage.get() : co->uacTransaction->lastMessage.get();
  if (!req) return fail(err, kLevelInvocation, kErrRequestForming, "uak_ivk_uaFormRequestWithAuthorization(): no request formed");
  Error ce = kErrNone;
  // A repeated REGISTER must ask for the same thing as the first one, so its Expires and Contact
  // headers replace the ones just formed.
  if (methodNo == kMethodRegisterNo && earlier) {
    if (const SipCommonHeader* exp = firstBody(earlier, SipHdrTypeExpires)) {
      (void)sip_deleteAllHeaderType(req, SipHdrTypeExpires, &ce);
      // The number field tells which of the two Expires forms the earlier header had. Its body is
      // shared with the earlier request, not copied, so it must not be edited through the new one.
      SipHeader h{exp->number == kFormDelta ? SipHdrTypeExpiresDelta : SipHdrTypeExpiresDate,
                  Ref<SipCommonHeader>::share(const_cast<SipCommonHeader*>(exp))};
      (void)sip_insertHeaderAtIndex(req, &h, 0, &ce);
    }
    (void)sip_deleteAllHeaderType(req, SipHdrTypeContact, &ce);
    const SipHeaderSlot& contacts = earlier->slots[SipHdrTypeContact];
    // Without an earlier contact the wildcard is sent, which in SIP refers to all bindings of the
    // address. Otherwise the contacts are inserted at rising positions, which keeps their order.
    if (contacts.empty()) {
      (void)sip_insertHeaderFromString(req, SipHdrTypeContact, "Contact: *", 0, &ce);
    } else {
      for (std::size_t i = 0; i < contacts.size(); ++i) {
        SipHeader h{SipHdrTypeContact, contacts[i]};
        (void)sip_insertHeaderAtIndex(req, &h, static_cast<std::uint32_t>(i), &ce);
      }
    }
  }
  // The bodies have to be in place before the credentials are made, since the digest covers the
  // entity.
  if (withBody && !uak_ivk_uaSetAllMsgBody(co->uacTransaction.get(), record, err)) return 0;
  Ref<Uak_st_headerList> authList, proxyList;
  if (!uak_ivk_uaInitHeaderList(&authList, SipHdrTypeAuthorization, kAuthCorrelation, err) ||
      !uak_ivk_uaInitHeaderList(&proxyList, SipHdrTypeProxyAuthorization, kProxyAuthCorrelation, err))
    return 0;
  for (std::size_t i = 0; i < params->size(); ++i) {
    const Uak_st_authenticationParams* p = (*params)[i].get();
    const Uak_st_uacAuthInfo* info = (*infos)[i].get();
    if (!p || !info) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRequestWithAuthorization(): empty list element");
    // The call remembers the last password that was not empty; an entry without one leaves the
    // earlier text alone.
    if (!info->password.empty()) ci.authText = info->password;
    Ref<SipCredential> cred;
    if (!uak_fn_uaFormAuthorizationCredential(req, method, &cred, p, info, err)) return 0;
    // An empty credential with a successful result means an unsupported scheme, and that challenge
    // is passed over.
    if (!cred) continue;
    bool www = p->headerType == SipHdrTypeWwwAuthenticate;
    SipHeader h{www ? SipHdrTypeAuthorization : SipHdrTypeProxyAuthorization, make<SipCommonHeader>()};
    // Each header goes in at position 0, so two challenges of the same type end up in reverse
    // order in the message, while the lists keep the order of the challenges.
    if (!sip_setCredentialInAuthorizationHdr(&h, cred.get(), &ce) || !sip_insertHeaderAtIndex(req, &h, 0, &ce))
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaFormRequestWithAuthorization(): Failed to insert the credentials");
    (www ? authList : proxyList)->headers.push_back(h);
  }
  Uak_st_txnRecordBase* processed = record ? static_cast<Uak_st_txnRecordBase*>(record) : co->uacTransaction.get();
  // The same two list objects go into the transaction and into the call's persistent headers, so a
  // change through one place shows in the other. They are added even when empty, and the
  // correlation names let the next run find and delete them.
  processed->processedHeaders.push_back(authList);
  processed->processedHeaders.push_back(proxyList);
  co->persistentHeaders.push_back(authList);
  co->persistentHeaders.push_back(proxyList);
  return ok(err);
}

}  // namespace sip
