// Deep copies of the message model. The value-returning copies do the work; the checked forms
// replace a destination's content with a copy.
#include "ims/sip/clone.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Copies message records so that the copy shares no record with its source. The `assign` overloads
// copy field by field and call `cloneOf` for nested records, which in turn allocates a record and
// assigns into it, down to messages nested in bodies. The checked routines at the end test their
// arguments and fill a record the caller already has. Reference counts never travel with the
// content. A field added to a record that has an `assign` must be added there too, or copies lose
// it without an error.
Ref<SipUrl> cloneOf(const SipUrl* u);
Ref<SipDate> cloneOf(const SipDate* d);
Ref<SipHeaderOrderEntry> cloneOf(const SipHeaderOrderEntry* e);
Ref<SdpOrigin> cloneOf(const SdpOrigin* o);
Ref<SdpConnection> cloneOf(const SdpConnection* c);
Ref<SdpAttr> cloneOf(const SdpAttr* a);
Ref<SdpTime> cloneOf(const SdpTime* t);
Ref<SdpMedia> cloneOf(const SdpMedia* m);
Ref<SdpMessage> cloneOf(const SdpMessage* s);
Ref<SipMimeHeader> cloneOf(const SipMimeHeader* h);
Ref<SipRawBody> cloneOf(const SipRawBody* r);
Ref<SipMultipartBody> cloneOf(const SipMultipartBody* m);

// The private overloads must be declared before this template. Argument-dependent lookup finds the
// public ones in `sip` when the template is instantiated, but does not look into the unnamed
// namespace.
template <class T>
Ref<T> copyOf(const Ref<T>& r) {
  return cloneOf(r.get());
}

template <class T>
List<T> copyList(const List<T>& src) {
  List<T> out;
  out.reserve(src.size());
  // Null entries stay null, so positions in the copy match those in the source.
  for (const auto& e : src) out.push_back(copyOf(e));
  return out;
}

// Field-by-field copies into an existing record.
void assign(SipParam& d, const SipParam& s) {
  d.name = s.name;
  d.values = s.values;
}
void assign(SipUrl& d, const SipUrl& s) {
  d.user = s.user;
  d.password = s.password;
  d.host = s.host;
  d.port = s.port;
  d.params = copyList(s.params);
  d.headers = s.headers;
}
void assign(SipAddrSpec& d, const SipAddrSpec& s) {
  d.kind = s.kind;
  // Only the member that belongs to `kind` is copied and the other is reset, so a reused
  // destination does not keep the URL or URI of its earlier content.
  d.url = s.kind == SipAddrOther ? nullptr : copyOf(s.url);
  d.uri = s.kind == SipAddrOther ? s.uri : std::string();
}
void assign(SipDate& d, const SipDate& s) {
  d.weekday = s.weekday;
  // Cleared first, so that a part the source lacks does not survive in the destination.
  d.dayPart = nullptr;
  d.timePart = nullptr;
  // The count is set to 1 for the one new holder. A count taken over from a source with three
  // holders would never fall to zero.
  if (s.dayPart) d.dayPart = make<SipDayPart>(*s.dayPart), d.dayPart->refCount = 1;
  if (s.timePart) d.timePart = make<SipTimePart>(*s.timePart), d.timePart->refCount = 1;
}
void assign(SipCommonHeader& d, const SipCommonHeader& s) {
  d.text = s.text;
  d.addrSpec = copyOf(s.addrSpec);
  d.params = copyList(s.params);
  d.text2 = s.text2;
  d.number = s.number;
  d.number2 = s.number2;
  d.extra = s.extra;
  d.date = copyOf(s.date);
}
void assign(SdpMedia& d, const SdpMedia& s) {
  d.info = s.info;
  // Lists of records go through copyList, because plain assignment would copy the references and
  // leave both media sharing the same entries.
  d.connections = copyList(s.connections);
  d.bandwidths = s.bandwidths;
  d.key = s.key;
  d.formats = s.formats;
  d.port = s.port;
  d.portCount = s.portCount;
  d.transport = s.transport;
  d.attrs = copyList(s.attrs);
  d.mediaType = s.mediaType;
}
void assign(SdpMessage& d, const SdpMessage& s) {
  d.version = s.version;
  d.origin = copyOf(s.origin);
  d.sessionName = s.sessionName;
  d.info = s.info;
  d.uri = s.uri;
  d.emails = s.emails;
  d.phones = s.phones;
  d.connection = copyOf(s.connection);
  d.bandwidths = s.bandwidths;
  d.times = copyList(s.times);
  d.key = s.key;
  d.attrs = copyList(s.attrs);
  d.media = copyList(s.media);
}
void assign(SipMimeHeader& d, const SipMimeHeader& s) {
  d.contentType = copyOf(s.contentType);
  d.contentDisposition = copyOf(s.contentDisposition);
  d.contentId = s.contentId;
  d.contentDescription = s.contentDescription;
  d.contentTransferEncoding = s.contentTransferEncoding;
  d.extraHeaders = s.extraHeaders;
}
void assign(SipMsgBody& d, const SipMsgBody& s) {
  d.kind = s.kind;
  d.sdp = copyOf(s.sdp);
  d.raw = copyOf(s.raw);
  d.multipart = copyOf(s.multipart);
  // A fragment is a whole message with bodies of its own, so copying recurses as deep as the
  // nesting goes. A record that contained itself would never finish.
  d.fragment = copyOf(s.fragment);
  d.mimeHeader = copyOf(s.mimeHeader);
}
void assign(SipMessage& d, const SipMessage& s) {
  d.kind = s.kind;
  d.headerOrder = copyList(s.headerOrder);
  d.bodies = copyList(s.bodies);
  d.startLine = copyOf(s.startLine);
  for (std::size_t t = 0; t < s.slots.size(); ++t) {
    // The slot index is the header type, so headers are copied slot by slot, and those the
    // destination held before are dropped even where the source has none.
    d.slots[t].clear();
    for (std::size_t i = 0; i < s.slots[t].size(); ++i) d.slots[t].push_back(copyOf(s.slots[t][i]));
  }
}

// Plain records: a member-wise copy with a fresh count.
template <class T>
Ref<T> plainCopy(const T* p) {
  if (!p) return nullptr;
  Ref<T> r = make<T>(*p);
  // Same reason as for the parts of a date: the copy has one holder, however many the source has.
  r->refCount = 1;
  return r;
}

// The `assign` overloads in the unnamed namespace have to stand above this template to be found,
// for the same lookup reason as in copyOf.
template <class T>
Ref<T> deepCopy(const T* p) {
  if (!p) return nullptr;
  Ref<T> r = make<T>();
  assign(*r, *p);
  return r;
}

Ref<SipUrl> cloneOf(const SipUrl* u) { return deepCopy(u); }
Ref<SipDate> cloneOf(const SipDate* d) { return deepCopy(d); }
// plainCopy is enough for a record only while it holds no references. One that gains a Ref member
// needs an `assign` and deepCopy, or its copies would share that member.
Ref<SipHeaderOrderEntry> cloneOf(const SipHeaderOrderEntry* e) { return plainCopy(e); }
Ref<SdpOrigin> cloneOf(const SdpOrigin* o) { return plainCopy(o); }
Ref<SdpConnection> cloneOf(const SdpConnection* c) { return plainCopy(c); }
Ref<SdpAttr> cloneOf(const SdpAttr* a) { return plainCopy(a); }
Ref<SdpTime> cloneOf(const SdpTime* t) { return plainCopy(t); }
Ref<SdpMedia> cloneOf(const SdpMedia* m) { return deepCopy(m); }
Ref<SdpMessage> cloneOf(const SdpMessage* s) { return deepCopy(s); }
Ref<SipMimeHeader> cloneOf(const SipMimeHeader* h) { return deepCopy(h); }
Ref<SipRawBody> cloneOf(const SipRawBody* r) { return plainCopy(r); }
Ref<SipMultipartBody> cloneOf(const SipMultipartBody* m) {
  if (!m) return nullptr;
  auto r = make<SipMultipartBody>();
  r->parts = copyList(m->parts);
  return r;
}

// Replaces the content of `*dst` but not its count, so whoever already holds `dst` sees the new
// content. `src` must not be a record that only `dst` keeps alive, such as a fragment inside the
// destination message: it would be freed halfway through the copy.
template <class T>
int checkedAssign(T* dst, const T* src, Error* err) {
  if (!err) return 0;
  if (!dst || !src) return setErr(err, kErrInvalidParam);
  // Copying a record onto itself must be skipped, since some overloads clear the destination
  // before they read the source; a date would lose both its parts.
  if (dst != src) assign(*dst, *src);
  return setErr(err, kErrNone);
}

template <class T>
int checkedPlain(T* dst, const T* src, Error* err) {
  if (!err) return 0;
  if (!dst || !src) return setErr(err, kErrInvalidParam);
  // The assignment overwrites every member, the count included, so the destination's own count is
  // saved and put back. If `dst` has two holders and `src` one, a copied 1 would free the record
  // while a holder remains.
  std::uint16_t count = dst->refCount;
  *dst = *src;
  dst->refCount = count;
  return setErr(err, kErrNone);
}

template <class T>
int checkedList(List<T>* dst, const List<T>* src, Error* err) {
  if (!err) return 0;
  if (!dst || !src) return setErr(err, kErrInvalidParam);
  // The new list is complete before the old entries are released. Entries are copied without the
  // checks on `kind` that the single-record routines make.
  if (dst != src) *dst = copyList(*src);
  return setErr(err, kErrNone);
}

}  // namespace

// These overloads are visible outside this file; a null pointer gives a null reference.
Ref<SipParam> cloneOf(const SipParam* p) { return deepCopy(p); }
Ref<SipAddrSpec> cloneOf(const SipAddrSpec* a) { return deepCopy(a); }
Ref<SipCommonHeader> cloneOf(const SipCommonHeader* b) { return deepCopy(b); }
Ref<SipMsgBody> cloneOf(const SipMsgBody* b) { return deepCopy(b); }
Ref<SipMessage> cloneOf(const SipMessage* m) { return deepCopy(m); }

int sip_cloneSipParam(SipParam* dst, const SipParam* src, Error* err) { return checkedAssign(dst, src, err); }
int sip_cloneSipParamList(List<SipParam>* dst, const List<SipParam>* src, Error* err) {
  return checkedList(dst, src, err);
}
int sip_cloneSipUrl(SipUrl* dst, const SipUrl* src, Error* err) { return checkedAssign(dst, src, err); }

int sip_cloneSipAddrSpec(SipAddrSpec* dst, const SipAddrSpec* src, Error* err) {
  if (!err) return 0;
  // Refused before the destination is touched. A null source passes this test and gets
  // kErrInvalidParam from checkedAssign.
  if (src && src->kind > SipAddrOther) return setErr(err, kErrInvalidType);
  return checkedAssign(dst, src, err);
}

int sip_cloneSipDate(SipDate* dst, const SipDate* src, Error* err) { return checkedAssign(dst, src, err); }
int sip_cloneSipCommonHeader(SipCommonHeader* dst, const SipCommonHeader* src, Error* err) {
  return checkedAssign(dst, src, err);
}

int sip_cloneDateFormHeader(SipCommonHeader* dst, const SipCommonHeader* src, Error* err) {
  if (!err) return 0;
  // In these headers `number` says whether the time is a date or a number of seconds; any other
  // value is refused.
  if (src && src->number != kFormDate && src->number != kFormDelta) return setErr(err, kErrInvalidType);
  return checkedAssign(dst, src, err);
}

int sip_cloneSipHeader(SipHeader* dst, const SipHeader* src, Error* err) {
  if (!err) return 0;
  if (!dst || !src) return setErr(err, kErrInvalidParam);
  if (src->type > SipHdrTypeNone) return setErr(err, kErrInvalidType);
  if (!src->body) return setErr(err, kErrInvalidHeader);
  const bool dateForm = src->type == SipHdrTypeExpiresDate || src->type == SipHdrTypeExpiresDelta ||
                        src->type == SipHdrTypeRetryAfterDate || src->type == SipHdrTypeRetryAfterDelta;
  // The copy goes into a new body that is attached only once it is complete. A failure leaves
  // `*dst` unchanged, and other holders of its former body keep that body as it was.
  auto body = make<SipCommonHeader>();
  // Both routines have the same signature, so the condition picks the one to call; it also sets
  // `*err` for the success case.
  if (!(dateForm ? sip_cloneDateFormHeader : sip_cloneSipCommonHeader)(body.get(), src->body.get(), err)) return 0;
  dst->type = src->type;
  dst->body = std::move(body);
  return 1;
}

int sip_cloneSipCommonHeaderList(List<SipCommonHeader>* dst, const List<SipCommonHeader>* src, Error* err) {
  return checkedList(dst, src, err);
}

int sip_cloneStringList(std::vector<std::string>* dst, const std::vector<std::string>* src, Error* err) {
  if (!err) return 0;
  if (!dst || !src) return setErr(err, kErrInvalidParam);
  *dst = *src;
  return setErr(err, kErrNone);
}

int sip_cloneHeaderOrderList(List<SipHeaderOrderEntry>* dst, const List<SipHeaderOrderEntry>* src, Error* err) {
  return checkedList(dst, src, err);
}

int sip_cloneSdpOrigin(SdpOrigin* dst, const SdpOrigin* src, Error* err) { return checkedPlain(dst, src, err); }
int sip_cloneSdpConnection(SdpConnection* dst, const SdpConnection* src, Error* err) {
  return checkedPlain(dst, src, err);
}
int sip_cloneSdpAttr(SdpAttr* dst, const SdpAttr* src, Error* err) { return checkedPlain(dst, src, err); }
int sip_cloneSdpTime(SdpTime* dst, const SdpTime* src, Error* err) { return checkedPlain(dst, src, err); }
int sip_cloneSdpMedia(SdpMedia* dst, const SdpMedia* src, Error* err) { return checkedAssign(dst, src, err); }
int sip_cloneSdpMessage(SdpMessage* dst, const SdpMessage* src, Error* err) { return checkedAssign(dst, src, err); }
int sip_cloneSipMimeHeader(SipMimeHeader* dst, const SipMimeHeader* src, Error* err) {
  return checkedAssign(dst, src, err);
}
int sip_cloneIsupMessage(SipRawBody* dst, const SipRawBody* src, Error* err) { return checkedPlain(dst, src, err); }
int sip_cloneUnknownMessage(SipRawBody* dst, const SipRawBody* src, Error* err) {
  return checkedPlain(dst, src, err);
}

int sip_cloneSipMsgBody(SipMsgBody* dst, const SipMsgBody* src, Error* err) {
  if (!err) return 0;
  // An unknown body kind counts as a bad parameter here, while an unknown address kind gives
  // kErrInvalidType.
  if (src && src->kind > SipBodyNone) return setErr(err, kErrInvalidParam);
  return checkedAssign(dst, src, err);
}

int sip_cloneMsgBodyList(List<SipMsgBody>* dst, const List<SipMsgBody>* src, Error* err) {
  return checkedList(dst, src, err);
}

int sip_copySipMessage(SipMessage* dst, const SipMessage* src, Error* err) {
  if (!err) return 0;
  // Only the kind of the outer message is checked; messages nested in its bodies are copied as
  // they are.
  if (src && src->kind != SipMessageRequest && src->kind != SipMessageResponse) return setErr(err, kErrInvalidParam);
  return checkedAssign(dst, src, err);
}

int sip_cloneSipMessage(SipMessage* dst, const SipMessage* src, Error* err) { return sip_copySipMessage(dst, src, err); }

}  // namespace sip
