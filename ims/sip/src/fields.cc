/*
 * Reads and writes single fields of header bodies, address specs, URLs and start lines, and
 * reports through the caller's `err`. A null `err` makes a call return 0 before it does anything
 * else; otherwise the result is 1 exactly when the stored code is kErrNone. Calls on a SipHeader
 * go through bodyOf first, so handle errors win over a null `out`. Texts are handed out as views
 * into the stored strings, valid only while the string lives unchanged. Parameter lookups by name
 * ignore case and skip null entries.
 */
#include "ims/sip/fields.h"

#include "ims/sip/text.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// The body of a usable handle, or null with the error set.
SipCommonHeader* bodyOf(const SipHeader* h, Error* err) {
  if (!h) return setErr(err, kErrInvalidParam), nullptr;
  // SipHdrTypeNone itself gets past this test, but sip_initSipHeader and sip_freeSipHeader leave
  // such a handle without a body, so it ends in kErrInvalidHeader below.
  if (h->type > SipHdrTypeNone) return setErr(err, kErrInvalidType), nullptr;
  if (!h->body) return setErr(err, kErrInvalidHeader), nullptr;
  return h->body.get();
}

// An empty string stands for a field that is not set, so a field set to "" and one never set both
// give kErrDoesNotExist.
int text(const std::string& s, std::string_view* out, Error* err) {
  if (!out) return setErr(err, kErrInvalidParam);
  if (s.empty()) return setErr(err, kErrDoesNotExist);
  *out = s;
  return setErr(err, kErrNone);
}

// Where a name occurs twice, the one earlier in the list wins, so the value getter and setter work
// on the same parameter.
SipParam* firstNamed(const SipCommonHeader& b, std::string_view name) {
  for (const auto& p : b.params)
    if (p && equalsNoCase(p->name, name)) return p.get();
  return nullptr;
}

}  // namespace

int sip_getNumFromCommonHdr(const SipHeader* h, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  *out = b->number;
  return setErr(err, kErrNone);
}

// For Contact, Expires and Retry-After the number is also the form: sip_getHeaderAtIndex gives a
// Contact with number 1 the type SipHdrTypeContactAddress. This call leaves h->type alone.
int sip_setNumInCommonHdr(SipHeader* h, std::uint32_t v, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  b->number = v;
  return setErr(err, kErrNone);
}

int sip_getNum2FromCommonHdr(const SipHeader* h, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  *out = b->number2;
  return setErr(err, kErrNone);
}

int sip_setNum2InCommonHdr(SipHeader* h, std::uint32_t v, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  b->number2 = v;
  return setErr(err, kErrNone);
}

int sip_getStrFromCommonHdr(const SipHeader* h, std::string_view* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  return text(b->text, out, err);
}

int sip_setMediaTypeInContentTypeHdr(SipHeader* h, std::string_view v, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  b->text.assign(v);
  return setErr(err, kErrNone);
}

int sip_getStr2FromCommonHdr(const SipHeader* h, std::string_view* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  return text(b->text2, out, err);
}

int sip_setStr2InCommonHdr(SipHeader* h, std::string_view v, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  b->text2.assign(v);
  return setErr(err, kErrNone);
}

int sip_getAddrSpecFromCommonHdr(const SipHeader* h, Ref<SipAddrSpec>* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  if (!b->addrSpec) return setErr(err, kErrDoesNotExist);
  *out = b->addrSpec;
  return setErr(err, kErrNone);
}

int sip_setAddrSpecInCommonHdr(SipHeader* h, Ref<SipAddrSpec> a, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  b->addrSpec = std::move(a);
  return setErr(err, kErrNone);
}

int sip_getParamCountFromCommonHdr(const SipHeader* h, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  *out = static_cast<std::uint32_t>(b->params.size());
  return setErr(err, kErrNone);
}

int sip_getParamAtIndexFromCommonHdr(const SipHeader* h, Ref<SipParam>* out, std::uint32_t index, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  // The codes tell the cases apart: no parameters at all is kErrDoesNotExist, while index 2 of two
  // parameters is kErrInvalidIndex.
  if (b->params.empty()) return setErr(err, kErrDoesNotExist);
  if (index >= b->params.size()) return setErr(err, kErrInvalidIndex);
  if (!b->params[index]) return setErr(err, kErrDoesNotExist);
  *out = b->params[index];
  return setErr(err, kErrNone);
}

int sip_deleteParamAtIndexInCommonHdr(SipHeader* h, std::uint32_t index, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  // An empty list ends here too, as index 0 is not below size 0. After the erase, the parameters
  // behind the removed one move down by one index.
  if (index >= b->params.size()) return setErr(err, kErrInvalidIndex);
  b->params.erase(b->params.begin() + index);
  return setErr(err, kErrNone);
}

// No match is a success with count 0. Duplicates each count, although the value calls reach only
// the first.
int sip_getParamCountByName(const SipHeader* h, std::string_view name, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  std::uint32_t n = 0;
  for (const auto& p : b->params)
    if (p && equalsNoCase(p->name, name)) ++n;
  *out = n;
  return setErr(err, kErrNone);
}

int sip_getParamValueByName(const SipHeader* h, std::string_view name, std::string_view* out, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  const SipParam* p = firstNamed(*b, name);
  // An absent name is a success that leaves *out as it was; a parameter that is present without a
  // value is kErrDoesNotExist.
  if (!p) return setErr(err, kErrNone);
  if (p->values.empty()) return setErr(err, kErrDoesNotExist);
  *out = p->values[0];
  return setErr(err, kErrNone);
}

int sip_setParamValueByName(SipHeader* h, std::string_view name, std::string_view value, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  // An existing parameter gets only its first value replaced; further values and later parameters
  // of the same name stay. One without a value is refused with kErrInvalidIndex rather than given
  // one.
  if (SipParam* p = firstNamed(*b, name)) {
    if (p->values.empty()) return setErr(err, kErrInvalidIndex);
    p->values[0].assign(value);
    return setErr(err, kErrNone);
  }
  auto p = make<SipParam>();
  p->name.assign(name);
  p->values.emplace_back(value);
  b->params.push_back(std::move(p));
  return setErr(err, kErrNone);
}

int sip_deleteParamByName(SipHeader* h, std::string_view name, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  for (auto it = b->params.begin(); it != b->params.end(); ++it)
    if (*it && equalsNoCase((*it)->name, name)) {
      // Returning right after the erase means that `it` is not used again; a second parameter of
      // the same name needs another call.
      b->params.erase(it);
      return setErr(err, kErrNone);
    }
  return setErr(err, kErrDoesNotExist);
}

// Takes the body itself, not a handle, so no type check is made. A tag parameter without a value
// counts as no tag.
int sip_getTagFromCommonHdr(const SipCommonHeader* b, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!b || !out) return setErr(err, kErrInvalidParam);
  const SipParam* p = firstNamed(*b, "tag");
  if (!p || p->values.empty()) return setErr(err, kErrDoesNotExist);
  *out = p->values[0];
  return setErr(err, kErrNone);
}

int sip_getUrlFromAddrSpec(const SipAddrSpec* a, Ref<SipUrl>* out, Error* err) {
  if (!err) return 0;
  if (!a || !out) return setErr(err, kErrInvalidParam);
  if (a->kind == SipAddrOther) return setErr(err, kErrInvalidType);
  if (!a->url) return setErr(err, kErrDoesNotExist);
  *out = a->url;
  return setErr(err, kErrNone);
}

int sip_getHostFromUrl(const SipUrl* u, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!u) return setErr(err, kErrInvalidParam);
  return text(u->host, out, err);
}

int sip_getPortFromUrl(const SipUrl* u, std::uint16_t* out, Error* err) {
  if (!err) return 0;
  if (!u || !out) return setErr(err, kErrInvalidParam);
  // No default port is filled in: an unset port is an error, while a port set to 0 is returned as
  // 0.
  if (!u->port) return setErr(err, kErrDoesNotExist);
  *out = *u->port;
  return setErr(err, kErrNone);
}

int sip_setPortInUrl(SipUrl* u, std::uint16_t port, Error* err) {
  if (!err) return 0;
  if (!u) return setErr(err, kErrInvalidParam);
  u->port = port;
  return setErr(err, kErrNone);
}

namespace {
// Shared by the request and status line getters, which differ only in the `kind` they demand;
// asking a response for its request line gives kErrInvalidType.
int startLine(const SipMessage* m, std::uint32_t kind, Ref<SipStartLine>* out, Error* err) {
  if (!err) return 0;
  if (!m || !out) return setErr(err, kErrInvalidParam);
  if (m->kind != kind) return setErr(err, kErrInvalidType);
  if (!m->startLine) return setErr(err, kErrDoesNotExist);
  *out = m->startLine;
  return setErr(err, kErrNone);
}
}  // namespace

int sip_getReqLineFromSipReqMsg(const SipMessage* m, Ref<SipStartLine>* out, Error* err) {
  return startLine(m, SipMessageRequest, out, err);
}

int sip_getStatusLineFromSipRespMsg(const SipMessage* m, Ref<SipStartLine>* out, Error* err) {
  return startLine(m, SipMessageResponse, out, err);
}

int sip_getCodeNumFromStatusLine(const SipStartLine* l, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!l || !out) return setErr(err, kErrInvalidParam);
  *out = l->number;
  return setErr(err, kErrNone);
}

}  // namespace sip
