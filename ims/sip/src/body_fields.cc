// Start-line setters, Session-Expires and Replaces shortcuts, message bodies and MIME headers.
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/text.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Reads and replaces fields of start lines, message bodies, MIME part headers and SDP media. A few
// private helpers do the shared checks, and the public routines built on them supply the expected
// message kind, the parameter name, the error code or the header type. Records handed in are kept
// by reference, so a later change by the caller shows in the message, while texts and raw bytes
// are copied. SDP lines are parsed before they are inserted, so a line that fails leaves the list
// as it was.
int setLine(SipMessage* m, std::uint32_t kind, Ref<SipStartLine> l, Error* err) {
  if (!err) return 0;
  if (!m) return setErr(err, kErrInvalidParam);
  if (m->kind != kind) return setErr(err, kErrInvalidType);
  m->startLine = std::move(l);
  return setErr(err, kErrNone);
}

// Finds the parameter without regard to case and copies its first value, so the result outlives
// the header. The caller chooses in `absent` which code a missing value gives; `*out` is written
// only on success.
int copyParam(const SipHeader* h, std::string_view name, Error absent, std::string* out, Error* err) {
  if (!err) return 0;
  if (!h || !out) return setErr(err, kErrInvalidParam);
  if (h->type > SipHdrTypeNone) return setErr(err, kErrInvalidType);
  if (!h->body) return setErr(err, kErrInvalidHeader);
  for (const auto& p : h->body->params)
    if (p && equalsNoCase(p->name, name)) {
      // The first parameter of that name decides: if it has no value the search ends, even if a
      // later one of the same name has one.
      if (p->values.empty()) break;
      *out = p->values[0];
      return setErr(err, kErrNone);
    }
  return setErr(err, absent);
}

// Builds a header around the body the MIME record holds, without copying it, so a change made
// through `*out` also changes the MIME record. On failure `*out` stays untouched.
int mimeHeaderOut(const Ref<SipCommonHeader>& body, std::uint32_t type, SipHeader* out, Error* err) {
  if (!out) return setErr(err, kErrInvalidParam);
  if (!body) return setErr(err, kErrDoesNotExist);
  out->type = type;
  out->body = body;
  return setErr(err, kErrNone);
}

int setRaw(SipRawBody* r, const std::uint8_t* data, std::size_t len, Error* err) {
  if (!err) return 0;
  // Null data is accepted only with length 0, which empties the buffer.
  if (!r || (!data && len)) return setErr(err, kErrInvalidParam);
  r->buffer.assign(data, data + len);
  return setErr(err, kErrNone);
}

// The value after a two-character prefix such as "a=".
bool lineValue(std::string_view line, char kind, std::string_view* value) {
  // The size test keeps both index reads inside the text. With kind 'a', `a=sendrecv` gives
  // `sendrecv`, `a=` gives an empty value, and `c=` is refused.
  if (line.size() < 2 || line[0] != kind || line[1] != '=') return false;
  *value = line.substr(2);
  return true;
}

}  // namespace

// A response is refused with kErrInvalidType. A null line is accepted and leaves the request
// without a start line.
int sip_setReqLineInSipReqMsg(SipMessage* m, Ref<SipStartLine> l, Error* err) {
  return setLine(m, SipMessageRequest, std::move(l), err);
}
int sip_setStatusLineInSipRespMsg(SipMessage* m, Ref<SipStartLine> l, Error* err) {
  return setLine(m, SipMessageResponse, std::move(l), err);
}

int sip_getAddrSpecFromReqLine(const SipStartLine* l, Ref<SipAddrSpec>* out, Error* err) {
  if (!err) return 0;
  if (!l || !out) return setErr(err, kErrInvalidParam);
  // Nothing here tells a request line from a status line, as both use the same record; only a
  // missing address is reported.
  if (!l->addrSpec) return setErr(err, kErrDoesNotExist);
  *out = l->addrSpec;
  return setErr(err, kErrNone);
}

int sip_setAddrSpecInReqLine(SipStartLine* l, Ref<SipAddrSpec> a, Error* err) {
  if (!err) return 0;
  if (!l) return setErr(err, kErrInvalidParam);
  l->addrSpec = std::move(a);
  return setErr(err, kErrNone);
}

int sip_getStr1FromStartLine(const SipStartLine* l, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!l) return setErr(err, kErrInvalidParam);
  return getText(l->text, out, err);
}
// Texts 1 and 2 are the fields `text` and `text2`. An empty view is accepted and clears the field.
int sip_setStr1InStartLine(SipStartLine* l, std::string_view v, Error* err) {
  if (!err) return 0;
  if (!l) return setErr(err, kErrInvalidParam);
  l->text.assign(v);
  return setErr(err, kErrNone);
}
int sip_getStr2FromStartLine(const SipStartLine* l, std::string_view* out, Error* err) {
  if (!err) return 0;
  if (!l) return setErr(err, kErrInvalidParam);
  return getText(l->text2, out, err);
}
int sip_setStr2InStartLine(SipStartLine* l, std::string_view v, Error* err) {
  if (!err) return 0;
  if (!l) return setErr(err, kErrInvalidParam);
  l->text2.assign(v);
  return setErr(err, kErrNone);
}
int sip_setCodeNumInStatusLine(SipStartLine* l, std::uint32_t code, Error* err) {
  if (!err) return 0;
  if (!l) return setErr(err, kErrInvalidParam);
  // Stored as given; keeping the code within the range of SIP status codes is up to the caller.
  l->number = code;
  return setErr(err, kErrNone);
}

int sip_getRefresherFromSessionExpiresHdr(const SipHeader* h, std::string* out, Error* err) {
  return copyParam(h, "refresher", kErrDoesNotExist, out, err);
}
int sip_getFromTagFromReplacesHdr(const SipHeader* h, std::string* out, Error* err) {
  return copyParam(h, "from-tag", kErrNoMemory, out, err);
}
int sip_getToTagFromReplacesHdr(const SipHeader* h, std::string* out, Error* err) {
  return copyParam(h, "to-tag", kErrNoMemory, out, err);
}

// The decoder stores the parts of a multipart message directly in `bodies`, so one with an SDP and
// an ISUP part counts 2, not 1. Decoded with kDecodeRawBody, the same message has a single unknown
// body.
int sip_getMsgBodyCount(const SipMessage* m, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!m || !out) return setErr(err, kErrInvalidParam);
  *out = static_cast<std::uint32_t>(m->bodies.size());
  return setErr(err, kErrNone);
}

int sip_getMsgBodyTypeAtIndex(const SipMessage* m, std::uint32_t index, std::uint32_t* out, Error* err) {
  if (!err) return 0;
  if (!m || !out) return setErr(err, kErrInvalidParam);
  if (index >= m->bodies.size()) return setErr(err, kErrInvalidIndex);
  // An empty entry is included in the count, so it gets its own code, distinct from an index past
  // the end.
  if (!m->bodies[index]) return setErr(err, kErrDoesNotExist);
  *out = m->bodies[index]->kind;
  return setErr(err, kErrNone);
}

int sip_getMimeHeaderFromMsgBody(const SipMsgBody* b, Ref<SipMimeHeader>* out, Error* err) {
  if (!err) return 0;
  if (!b || !out) return setErr(err, kErrInvalidParam);
  // The decoder creates this record only for a multipart part that has header lines; the body of a
  // message that is not multipart has none.
  if (!b->mimeHeader) return setErr(err, kErrDoesNotExist);
  *out = b->mimeHeader;
  return setErr(err, kErrNone);
}

int sip_setMimeHeaderInMsgBody(SipMsgBody* b, Ref<SipMimeHeader> h, Error* err) {
  if (!err) return 0;
  if (!b) return setErr(err, kErrInvalidParam);
  b->mimeHeader = std::move(h);
  return setErr(err, kErrNone);
}

int sip_getContentTypeFromMimeHdr(const SipMimeHeader* m, SipHeader* out, Error* err) {
  if (!err) return 0;
  if (!m) return setErr(err, kErrInvalidParam);
  return mimeHeaderOut(m->contentType, SipHdrTypeContentType, out, err);
}

int sip_getContentDispositionFromMimeHdr(const SipMimeHeader* m, SipHeader* out, Error* err) {
  if (!err) return 0;
  if (!m) return setErr(err, kErrInvalidParam);
  return mimeHeaderOut(m->contentDisposition, SipHdrTypeContentDisposition, out, err);
}

int sip_setContentTypeInMimeHdr(SipMimeHeader* m, const SipHeader* h, Error* err) {
  if (!err) return 0;
  if (!m) return setErr(err, kErrInvalidParam);
  // The type is checked only when a header is given, since a null header is the way to remove the
  // Content-Type.
  if (h && h->type != SipHdrTypeContentType) return setErr(err, kErrInvalidHeader);
  m->contentType = h ? h->body : nullptr;
  return setErr(err, kErrNone);
}

int sip_setContentDispositionInMimeHdr(SipMimeHeader* m, const SipHeader* h, Error* err) {
  if (!err) return 0;
  // Unlike the Content-Type setter, this one refuses a null header. A header of the right type but
  // without a body still clears the field.
  if (!m || !h) return setErr(err, kErrInvalidParam);
  if (h->type != SipHdrTypeContentDisposition) return setErr(err, kErrInvalidHeader);
  m->contentDisposition = h->body;
  return setErr(err, kErrNone);
}

int sip_setIsupInMsgBody(SipMsgBody* b, Ref<SipRawBody> raw, Error* err) {
  if (!err) return 0;
  if (!b) return setErr(err, kErrInvalidParam);
  // The body must already be of the ISUP kind; attaching the bytes does not change `kind`.
  if (b->kind != SipBodyIsup) return setErr(err, kErrInvalidType);
  b->raw = std::move(raw);
  return setErr(err, kErrNone);
}

int sip_setIsupBodyValue(SipRawBody* r, const std::uint8_t* data, std::size_t len, Error* err) {
  return setRaw(r, data, len, err);
}
// Works exactly like the ISUP setter: the raw record does not know which kind of body it belongs
// to.
int sip_setUnknownBodyValue(SipRawBody* r, const std::uint8_t* data, std::size_t len, Error* err) {
  return setRaw(r, data, len, err);
}

int sdp_setPortCountInMedia(SdpMedia* m, std::uint32_t count, Error* err) {
  if (!err) return 0;
  if (!m) return setErr(err, kErrInvalidParam);
  m->portCount = count;
  return setErr(err, kErrNone);
}

int sip_insertSdpAttrFromString(SdpMedia* m, std::string_view line, std::uint32_t index, Error* err) {
  if (!err) return 0;
  std::string_view value;
  if (!m || !lineValue(line, 'a', &value)) return setErr(err, kErrInvalidParam);
  // An index equal to the size appends. It is checked before the line is parsed, so a bad index is
  // reported even when the line is malformed too.
  if (index > m->attrs.size()) return setErr(err, kErrInvalidIndex);
  Ref<SdpAttr> a;
  // The parser gets the text after `a=` with any line end still on it, and the code it sets is
  // passed on unchanged.
  if (!sdp_parseAttrLine(value, &a, err)) return 0;
  m->attrs.insert(m->attrs.begin() + index, std::move(a));
  return setErr(err, kErrNone);
}

// Works like sip_insertSdpAttrFromString, but for `c=` lines and the media's own connections.
int sip_insertSdpConnectionFromString(SdpMedia* m, std::string_view line, std::uint32_t index, Error* err) {
  if (!err) return 0;
  std::string_view value;
  if (!m || !lineValue(line, 'c', &value)) return setErr(err, kErrInvalidParam);
  if (index > m->connections.size()) return setErr(err, kErrInvalidIndex);
  Ref<SdpConnection> c;
  if (!sdp_parseConnectionLine(value, &c, err)) return 0;
  m->connections.insert(m->connections.begin() + index, std::move(c));
  return setErr(err, kErrNone);
}

}  // namespace sip
