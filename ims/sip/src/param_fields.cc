// Accessors of header numbers and parameters, parameter records, addresses and URLs.
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Shared gate of the header setters below: the reason for a refusal goes into err and the result
// is null, so those setters just return 0. The comma expression runs setErr first and then yields
// nullptr. The pointer is borrowed; the header keeps ownership of its body.
SipCommonHeader* bodyOf(const SipHeader* h, Error* err) {
  if (!h) return setErr(err, kErrInvalidParam), nullptr;
  if (h->type > SipHdrTypeNone) return setErr(err, kErrInvalidType), nullptr;
  if (!h->body) return setErr(err, kErrInvalidHeader), nullptr;
  return h->body.get();
}

}  // namespace

// Writes the field whatever the header's type, unlike the Expires setter that follows.
int sip_setExtraInCommonHdr(SipHeader* h, std::uint32_t v, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  b->extra = v;
  return setErr(err, kErrNone);
}

int sip_setValueInExpiresHdr(SipHeader* h, std::uint32_t v, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  // Just these two types pass; a header still typed SipHdrTypeExpires gets kErrInvalidType and
  // keeps its value. extra is the field in which parseExpires stores the number of the delta form.
  if (h->type != SipHdrTypeExpiresDate && h->type != SipHdrTypeExpiresDelta) return setErr(err, kErrInvalidType);
  b->extra = v;
  return setErr(err, kErrNone);
}

int sip_impp_setParamAtIndexInSubscriptionStateHdr(SipHeader* h, Ref<SipParam> p, std::uint32_t index, Error* err) {
  if (!err) return 0;
  SipCommonHeader* b = bodyOf(h, err);
  if (!b) return 0;
  if (!p) return setErr(err, kErrInvalidParam);
  // index may equal the size, which appends: with two parameters, 2 is accepted and 3 refused. A
  // null p was turned away above, so no empty entry gets into the list here.
  if (index > b->params.size()) return setErr(err, kErrInvalidIndex);
  b->params.insert(b->params.begin() + index, std::move(p));
  return setErr(err, kErrNone);
}

int sip_getNameFromSipParam(const SipParam* p, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!p) return setErr(err, kErrInvalidParam);
  // out is handed on to getText without a test here. The caller receives a string_view, which owns
  // no characters, so the text behind it must outlive its use.
  return getText(p->name, out, err);
}

int sip_setNameInSipParam(SipParam* p, std::string_view name, Error* err) {
  if (!err) return 0;
  if (!p) return setErr(err, kErrInvalidParam);
  p->name.assign(name);
  return setErr(err, kErrNone);
}

int sip_getValueCountFromSipParam(const SipParam* p, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!p || !out) return setErr(err, kErrInvalidParam);
  *out = static_cast<std::uint32_t>(p->values.size());
  return setErr(err, kErrNone);
}

int sip_getValueAtIndexFromSipParam(const SipParam* p, std::uint32_t index, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!p) return setErr(err, kErrInvalidParam);
  if (index >= p->values.size()) return setErr(err, kErrInvalidIndex);
  return getText(p->values[index], out, err);
}

int sip_insertValueAtIndexInSipParam(SipParam* p, std::string value, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!p) return setErr(err, kErrInvalidParam);
  if (index > p->values.size()) return setErr(err, kErrInvalidIndex);
  // Rebuilds the list instead of inserting in place. The loop runs one step past the last old
  // value, which is what lets index equal the size and append. With {a, c}, index 1 and value b:
  // step 0 moves a, step 1 adds b and then c, step 2 adds nothing, giving {a, b, c}. Old values
  // are moved out, so the checks must stay above this point.
  SipValueList values;
  for (std::size_t i = 0; i <= p->values.size(); ++i) {
    if (i == index) values.emplace_back(std::move(value));
    if (i < p->values.size()) values.emplace_back(std::move(p->values[i]));
  }
  p->values = std::move(values);
  return setErr(err, kErrNone);
}

int sip_getAddrTypeFromAddrSpec(const SipAddrSpec* a, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!a || !out) return setErr(err, kErrInvalidParam);
  *out = a->kind;
  return setErr(err, kErrNone);
}

int sip_setUrlInAddrSpec(SipAddrSpec* a, Ref<SipUrl> u, Error* err) {
  if (!err) return 0;
  if (!a) return setErr(err, kErrInvalidParam);
  // The kind must be exactly SipAddrSip; SipAddrSips is refused too. A null u is not refused and
  // replaces the current URL.
  if (a->kind != SipAddrSip) return setErr(err, kErrInvalidType);
  a->url = std::move(u);
  return setErr(err, kErrNone);
}

int sip_getUriFromAddrSpec(const SipAddrSpec* a, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!a) return setErr(err, kErrInvalidParam);
  // sip_parseAddrSpec fills uri just for the kind SipAddrOther; the SIP kinds carry a url record
  // instead.
  if (a->kind != SipAddrOther) return setErr(err, kErrInvalidType);
  return getText(a->uri, out, err);
}

int sip_setUriInAddrSpec(SipAddrSpec* a, std::string_view uri, Error* err) {
  if (!err) return 0;
  if (!a) return setErr(err, kErrInvalidParam);
  if (a->kind != SipAddrOther) return setErr(err, kErrInvalidType);
  a->uri.assign(uri);
  return setErr(err, kErrNone);
}

int sip_setHostInUrl(SipUrl* u, std::string_view host, Error* err) {
  if (!err) return 0;
  if (!u) return setErr(err, kErrInvalidParam);
  u->host.assign(host);
  return setErr(err, kErrNone);
}

int sip_getHeaderFromUrl(const SipUrl* u, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!u) return setErr(err, kErrInvalidParam);
  // headers is one unsplit string: parseSipUrl stores everything after the "?" in it.
  return getText(u->headers, out, err);
}

int sip_setHeaderInUrl(SipUrl* u, std::string_view headers, Error* err) {
  if (!err) return 0;
  if (!u) return setErr(err, kErrInvalidParam);
  u->headers.assign(headers);
  return setErr(err, kErrNone);
}

int sip_getUrlParamCountFromUrl(const SipUrl* u, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!u || !out) return setErr(err, kErrInvalidParam);
  *out = static_cast<std::uint32_t>(u->params.size());
  return setErr(err, kErrNone);
}

// The entry is copied out rather than moved, so the URL's list keeps its own.
int sip_getUrlParamAtIndexFromUrl(const SipUrl* u, Ref<SipParam>* out, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!u || !out) return setErr(err, kErrInvalidParam);
  if (index >= u->params.size()) return setErr(err, kErrInvalidIndex);
  *out = u->params[index];
  return setErr(err, kErrNone);
}

int sip_deleteUrlParamAtIndexInUrl(SipUrl* u, std::uint32_t index, Error* err) {
  if (!err) return 0;
  if (!u) return setErr(err, kErrInvalidParam);
  if (index >= u->params.size()) return setErr(err, kErrInvalidIndex);
  // Later parameters move down by one, so a caller deleting several should work from the highest
  // index to the lowest.
  u->params.erase(u->params.begin() + index);
  return setErr(err, kErrNone);
}

int sip_getAddrSpecFromString(std::string_view text, Ref<SipAddrSpec>* out, Error* err) {
  if (!err) return 0;
  if (!out) return setErr(err, kErrInvalidParam);
  // sip_parseAddrSpec tests neither out nor err for null and leaves err alone on success, which is
  // why this wrapper checks both and sets kErrNone itself.
  if (!sip_parseAddrSpec(text, out, err)) return 0;
  return setErr(err, kErrNone);
}

}  // namespace sip
