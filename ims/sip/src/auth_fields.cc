// Credentials and challenges of the authentication headers, and typed Contact parameters.
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/text.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Moves credentials, challenges and Contact parameters between generic header bodies and typed
// records. In the body of an authentication header `text` holds the scheme name and `params` its
// parameters; this helper lets a header through only if it has a body and one of the two types its
// caller names. The routines that take a header build fresh records or store copies, so a changed
// credential reaches the header only through sip_setCredentialInAuthorizationHdr. The routines on
// a credential or a scheme share the stored records by reference instead.
SipCommonHeader* bodyOfType(const SipHeader* h, std::uint32_t a, std::uint32_t b, Error* err) {
  if (!h) return setErr(err, kErrInvalidParam), nullptr;
  if (h->type > SipHdrTypeNone) return setErr(err, kErrInvalidType), nullptr;
  if (!h->body) return setErr(err, kErrInvalidHeader), nullptr;
  if (h->type != a && h->type != b) return setErr(err, kErrInvalidType), nullptr;
  return h->body.get();
}

// A null entry is copied as null, so each parameter keeps its index.
List<SipParam> copyParams(const List<SipParam>& src) {
  List<SipParam> out;
  out.reserve(src.size());
  for (const auto& p : src) out.push_back(cloneOf(p.get()));
  return out;
}

// Copies the parameters too, so edits to the returned scheme do not reach the header.
Ref<SipAuthScheme> schemeOf(const SipCommonHeader& b) {
  auto s = make<SipAuthScheme>();
  s->scheme = b.text;
  s->params = copyParams(b.params);
  return s;
}

}  // namespace

int sip_getCredentialFromAuthorizationHdr(const SipHeader* h, Ref<SipCredential>* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOfType(h, SipHdrTypeAuthorization, SipHdrTypeProxyAuthorization, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  if (b->text.empty()) return setErr(err, kErrDoesNotExist);
  auto c = make<SipCredential>();
  if (equalsNoCase(b->text, "Basic")) {
    c->kind = SipCredentialBasic;
    // Without a first parameter the call still succeeds and hands out an empty cookie.
    if (!b->params.empty() && b->params[0]) {
      const SipParam& p = *b->params[0];
      c->cookie = p.name;
      // A cookie that was split at its first "=" is joined again: name `dXNlcg` with first value
      // `=` gives `dXNlcg==`.
      if (!p.values.empty()) c->cookie.append("=").append(p.values[0]);
    }
  } else {
    c->kind = SipCredentialScheme;
    c->authScheme = schemeOf(*b);
  }
  *out = std::move(c);
  return setErr(err, kErrNone);
}

int sip_setCredentialInAuthorizationHdr(SipHeader* h, const SipCredential* c, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOfType(h, SipHdrTypeAuthorization, SipHdrTypeProxyAuthorization, err);
  if (!b) return 0;
  // A null credential empties the header but keeps its body; the getter then answers
  // kErrDoesNotExist because `text` is empty.
  if (!c) {
    b->text.clear();
    b->params.clear();
    return setErr(err, kErrNone);
  }
  if (c->kind == SipCredentialBasic) {
    // Checked before the body is touched, so a refused cookie leaves the header as it was.
    if (c->cookie.empty()) return setErr(err, kErrInvalidParam);
    auto p = make<SipParam>();
    // The whole cookie, any "=" included, becomes the name of a parameter without values. The
    // getter then returns it unchanged.
    p->name = c->cookie;
    b->text = "Basic";
    b->params.clear();
    b->params.push_back(std::move(p));
    return setErr(err, kErrNone);
  }
  if (c->kind == SipCredentialScheme && c->authScheme) {
    // A scheme record without a name replaces only the parameters: a header that says `Digest`
    // keeps that word.
    if (!c->authScheme->scheme.empty()) b->text = c->authScheme->scheme;
    b->params = copyParams(c->authScheme->params);
    return setErr(err, kErrNone);
  }
  // Reached by a scheme credential that has no scheme record, and by any other kind.
  return setErr(err, kErrInvalidParam);
}

int sip_getChallengeFromAuthenticateHdr(const SipHeader* h, Ref<SipAuthScheme>* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOfType(h, SipHdrTypeWwwAuthenticate, SipHdrTypeProxyAuthenticate, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  if (b->text.empty()) return setErr(err, kErrDoesNotExist);
  *out = schemeOf(*b);
  return setErr(err, kErrNone);
}

int sip_getCredentialKind(const SipCredential* c, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!c || !out) return setErr(err, kErrInvalidParam);
  *out = c->kind;
  return setErr(err, kErrNone);
}

int sip_setBasicInCredential(SipCredential* c, std::string_view cookie, Error* err) {
  if (!err) return 0;
  if (!c) return setErr(err, kErrInvalidParam);
  if (c->kind != SipCredentialBasic) return setErr(err, kErrInvalidType);
  // An empty cookie is accepted here, but sip_setCredentialInAuthorizationHdr refuses it later.
  c->cookie.assign(cookie);
  return setErr(err, kErrNone);
}

int sip_getAuthSchemeFromCredential(const SipCredential* c, Ref<SipAuthScheme>* out, Error* err) {
  if (!err) return 0;
  if (!c || !out) return setErr(err, kErrInvalidParam);
  if (c->kind != SipCredentialScheme) return setErr(err, kErrInvalidType);
  if (!c->authScheme) return setErr(err, kErrDoesNotExist);
  *out = c->authScheme;
  return setErr(err, kErrNone);
}

int sip_setAuthSchemeInCredential(SipCredential* c, Ref<SipAuthScheme> s, Error* err) {
  if (!err) return 0;
  if (!c) return setErr(err, kErrInvalidParam);
  if (c->kind != SipCredentialScheme) return setErr(err, kErrInvalidType);
  // A null scheme is accepted and removes the stored one; until another is set, the getter gives
  // kErrDoesNotExist and the header setter kErrInvalidParam.
  c->authScheme = std::move(s);
  return setErr(err, kErrNone);
}

int sip_getSchemeFromAuthScheme(const SipAuthScheme* s, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!s || !out) return setErr(err, kErrInvalidParam);
  if (s->scheme.empty()) return setErr(err, kErrDoesNotExist);
  *out = s->scheme;
  return setErr(err, kErrNone);
}

int sip_getParamAtIndexFromAuthScheme(const SipAuthScheme* s, Ref<SipParam>* out, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!s || !out) return setErr(err, kErrInvalidParam);
  if (index >= s->params.size()) return setErr(err, kErrInvalidIndex);
  *out = s->params[index];
  return setErr(err, kErrNone);
}

int sip_insertParamAtIndexInAuthScheme(SipAuthScheme* s, Ref<SipParam> p, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!s || !p) return setErr(err, kErrInvalidParam);
  // An index equal to the size appends: with two parameters, 2 is allowed and 3 is refused.
  if (index > s->params.size()) return setErr(err, kErrInvalidIndex);
  s->params.insert(s->params.begin() + index, std::move(p));
  return setErr(err, kErrNone);
}

// The name is looked at first, then whether there is a value: `expires` and `q` need one, another
// name with a value is an extension, and one without is a flag. Only the first value is used.
int sip_getContactParamAtIndexFromContactHdr(const SipHeader* h, Ref<SipContactParam>* out, std::uint32_t index,
                                             Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOfType(h, SipHdrTypeContactAddress, SipHdrTypeContactStar, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  if (index >= b->params.size()) return setErr(err, kErrInvalidIndex);
  if (!b->params[index]) return setErr(err, kErrDoesNotExist);
  const SipParam& p = *b->params[index];
  const bool hasValue = !p.values.empty();
  auto c = make<SipContactParam>();
  if (equalsNoCase(p.name, "expires")) {
    if (!hasValue) return setErr(err, kErrDoesNotExist);
    const std::string& v = p.values[0];
    c->kind = SipContactParamExpires;
    c->expires = make<SipCommonHeader>();
    // `expires=3600` ends here with 3600 in `extra`; `number` tells the reader which of `extra`
    // and `date` is filled.
    if (parseU32(v, &c->expires->extra)) {
      c->expires->number = kFormDelta;
    } else {
      // The first and last characters are dropped as the quotes around a date. The size test must
      // come first: substr(1) throws on an empty string, and size() - 2 would wrap around.
      // Whatever code sip_parseDate sets, the caller sees kErrParser.
      if (v.size() < 2 || !sip_parseDate(std::string_view(v).substr(1, v.size() - 2), &c->expires->date, err))
        return setErr(err, kErrParser);
      c->expires->number = kFormDate;
    }
  } else if (equalsNoCase(p.name, "q")) {
    if (!hasValue) return setErr(err, kErrDoesNotExist);
    c->kind = SipContactParamQ;
    // Kept as text; neither its form nor its range is checked.
    c->text = p.values[0];
  } else if (hasValue) {
    c->kind = SipContactParamExtension;
    c->text = p.name + "=" + p.values[0];
  } else {
    c->kind = SipContactParamFlag;
    c->text = p.name;
  }
  *out = std::move(c);
  return setErr(err, kErrNone);
}

}  // namespace sip
