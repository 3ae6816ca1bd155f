// SDP reader and writer. The reader is strict about the order of the lines (RFC 4566) and the
// form of the o=, c=, t= and m= lines; at the first line out of order it stops with success and
// keeps what it has read.
#include "ims/sip/codec.h"
#include "ims/sip/src/internal/scan.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// Position of the first CR or LF, or npos.
std::size_t lineEnd(std::string_view s) {
  // findLineEnd's result counts as a hit only below s.size(). Mapping a miss to npos lets callers
  // hand the result straight to substr(0, ...), which then keeps the whole text.
  std::size_t i = findLineEnd(s.data(), 0, s.size());
  return i < s.size() ? i : npos;
}

// Cursor over the whole description, passed by reference through the session, attribute and media
// readers, so each goes on where the last one stopped. `pos` moves only when take() succeeds.
struct Lines {
  std::string_view text;
  std::size_t pos = 0;

  // Peeks without moving. Both the letter and the '=' must be there, which also guarantees that
  // the substr(pos + 2) in take() starts within the text; call take() only after this returned
  // true.
  bool at(char letter) const {
    return pos + 1 < text.size() && text[pos] == letter && text[pos + 1] == '=';
  }
  bool done() const { return pos >= text.size(); }

  // Reads the value of the line at `pos` (which starts with "x=") and steps past its line end.
  bool take(std::string_view* value, bool blankAllowed, Error* err) {
    std::string_view rest = text.substr(pos + 2);
    std::size_t end = lineEnd(rest);
    // A line without a line end fails, even the last one, and so does an empty value. blankAllowed
    // only lifts the ban on a leading space or tab: "s= " passes for the session name, "s="
    // directly followed by CR does not.
    if (end == npos || end == 0 || (!blankAllowed && (rest[0] == ' ' || rest[0] == '\t'))) {
      *err = kErrParser;
      return false;
    }
    *value = rest.substr(0, end);
    // Steps over "x=", the value and one line end character, then over the LF of a CRLF pair. For
    // "v=0\r\no=" at pos 0, end is 1, next becomes 4 and then 5, the index of 'o'. A lone CR or LF
    // also ends a line.
    std::size_t next = pos + 2 + end + 1;
    if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ++next;
    pos = next;
    return true;
  }
};

bool allDigits(std::string_view s) {
  // Without this an empty field would pass as a number.
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// Splits off the text before the first space; false when there is none or it is empty.
bool field(std::string_view* rest, std::string_view* out) {
  // "1 1 IN" gives "1" and leaves "1 IN". Two spaces in a row make the next field empty, so the
  // call after that fails.
  std::size_t sp = rest->find(' ');
  if (sp == npos || sp == 0) return false;
  *out = rest->substr(0, sp);
  *rest = rest->substr(sp + 1);
  return true;
}

// Reads the "IN IP4 " or "IN IP6 " shared by o= and c= lines and leaves the address in `rest`. The
// address must not be empty, but its form is not checked here. The two strings are written only
// after every check has passed; `rest` may have moved even on failure, so callers give up then.
bool netAndAddrType(std::string_view* rest, std::string* net, std::string* addrType) {
  std::string_view n, a;
  if (!field(rest, &n) || n != "IN" || !field(rest, &a) || (a != "IP4" && a != "IP6") || rest->empty())
    return false;
  net->assign(n);
  addrType->assign(a);
  return true;
}

// Takes user, session id, version, network type and address type from the front of `v`; what
// remains is the address. Id and version stay text, so their length is not bound to an integer
// type. `out` is set only on success.
bool parseOrigin(std::string_view v, Ref<SdpOrigin>* out) {
  auto o = make<SdpOrigin>();
  std::string_view user, id, ver;
  if (!field(&v, &user) || !field(&v, &id) || !allDigits(id) || !field(&v, &ver) || !allDigits(ver) ||
      !netAndAddrType(&v, &o->netType, &o->addrType))
    return false;
  setText(o->user, user);
  setText(o->sessionId, id);
  setText(o->sessionVersion, ver);
  setText(o->address, v);
  *out = std::move(o);
  return true;
}

// A time field: "0", or an NTP time (a number above 99999999 without leading zero).
bool timeField(std::string_view s) {
  // allDigits() runs first, so s[0] exists. Nine digits without a leading zero mean at least
  // 100000000; "99999999" has eight and is refused.
  return s == "0" || (allDigits(s) && s[0] != '0' && s.size() >= 9);
}

// Splits at the first space and checks all the rest as the stop time, so a third field or a
// trailing space fails the line.
bool parseTime(std::string_view v, Ref<SdpTime>* out) {
  std::size_t sp = v.find(' ');
  if (sp == npos || !timeField(v.substr(0, sp)) || !timeField(v.substr(sp + 1))) return false;
  auto t = make<SdpTime>();
  setText(t->start, v.substr(0, sp));
  setText(t->stop, v.substr(sp + 1));
  *out = std::move(t);
  return true;
}

// A key starting with "uri:" must hold an address that sip_parseAddrSpec accepts. The parsed
// address is dropped; the key is kept as text, prefix included, ready for the writer to put back
// after "k=".
bool parseKey(std::string_view v, std::string* out, Error* err) {
  if (v.substr(0, 4) == "uri:") {
    Ref<SipAddrSpec> a;
    if (!sip_parseAddrSpec(v.substr(4), &a, err)) return false;
  }
  out->assign(v);
  return true;
}

// Reads a run of a= lines, for the session and for each media block alike. No such line at all is
// a success; one bad line fails the message.
bool attrLines(Lines& in, List<SdpAttr>* attrs, Error* err) {
  std::string_view v;
  while (in.at('a')) {
    if (!in.take(&v, false, err)) return false;
    Ref<SdpAttr> a;
    if (!sdp_parseAttrLine(v, &a, err)) return false;
    attrs->push_back(std::move(a));
  }
  return true;
}

// Reads one m= line and the lines that belong to it, up to the first one that does not fit the
// order, normally the next m=. The caller must have seen at('m'). `sessionConnection` tells
// whether the session part had a c= line.
bool parseMediaBlock(Lines& in, bool sessionConnection, Ref<SdpMedia>* out, Error* err) {
  std::string_view v;
  if (!in.take(&v, false, err)) return false;
  auto m = make<SdpMedia>();
  std::string_view name, port, proto;
  if (!field(&v, &name) || !field(&v, &port) || !field(&v, &proto)) return fail(err);
  std::string_view formats = trim(v);
  if (formats.empty()) return fail(err);
  std::size_t slash = port.find('/');
  // "49170/2" gives port 49170 and count 2. Without a slash substr takes the whole field and
  // portCount stays unset, so the writer leaves the slash out too.
  if (!parseU32(port.substr(0, slash), &m->port)) return fail(err);
  if (slash != npos) {
    std::uint32_t count = 0;
    if (!parseU32(port.substr(slash + 1), &count)) return fail(err);
    m->portCount = count;
  }
  setText(m->mediaType, name);
  setText(m->transport, proto);
  setText(m->formats, formats);
  if (in.at('i')) {
    if (!in.take(&v, false, err)) return false;
    setText(m->info, v);
  }
  while (in.at('c')) {
    Ref<SdpConnection> c;
    if (!in.take(&v, false, err) || !sdp_parseConnectionLine(v, &c, err)) return fail(err);
    m->connections.push_back(std::move(c));
  }
  // An address has to come from somewhere: a block without its own c= line is accepted only if the
  // session has one.
  if (m->connections.empty() && !sessionConnection) return fail(err);
  while (in.at('b')) {
    if (!in.take(&v, false, err)) return false;
    m->bandwidths.emplace_back(v);
  }
  if (in.at('k') && (!in.take(&v, false, err) || !parseKey(v, &m->key, err))) return fail(err);
  if (!attrLines(in, &m->attrs, err)) return false;
  *out = std::move(m);
  return true;
}

// Fills `s` in place, so a failure can leave it half filled; sdp_parseMessage then drops it. v=
// and o= must be present, the others may be missing, and each `if` or `while` below stands at the
// one place where its line may appear.
bool parseSession(Lines& in, SdpMessage* s, Error* err) {
  std::string_view v;
  if (!in.at('v') || !in.take(&v, false, err) || !allDigits(v)) return fail(err);
  setText(s->version, v);
  if (!in.at('o') || !in.take(&v, false, err) || !parseOrigin(v, &s->origin)) return fail(err);
  if (in.at('s')) {
    if (!in.take(&v, true, err)) return false;
    s->sessionName.emplace(v);
  }
  if (in.at('i')) {
    if (!in.take(&v, false, err)) return false;
    setText(s->info, v);
  }
  if (in.at('u')) {
    if (!in.take(&v, false, err)) return false;
    setText(s->uri, v);
  }
  while (in.at('e')) {
    if (!in.take(&v, false, err)) return false;
    s->emails.emplace_back(v);
  }
  while (in.at('p')) {
    if (!in.take(&v, false, err)) return false;
    s->phones.emplace_back(v);
  }
  if (in.at('c') && (!in.take(&v, false, err) || !sdp_parseConnectionLine(v, &s->connection, err))) return fail(err);
  while (in.at('b')) {
    if (!in.take(&v, false, err)) return false;
    s->bandwidths.emplace_back(v);
  }
  // Each r= line belongs to the t= line before it, so repeats are gathered before the time is
  // added to the list.
  while (in.at('t')) {
    Ref<SdpTime> t;
    if (!in.take(&v, false, err) || !parseTime(v, &t)) return fail(err);
    while (in.at('r')) {
      if (!in.take(&v, false, err)) return false;
      t->repeats.emplace_back(v);
    }
    s->times.push_back(std::move(t));
  }
  if (in.at('k') && (!in.take(&v, false, err) || !parseKey(v, &s->key, err))) return fail(err);
  if (!attrLines(in, &s->attrs, err)) return false;
  while (in.at('m')) {
    Ref<SdpMedia> m;
    // The session's c= line has been read by now, so the flag holds for all media blocks.
    if (!parseMediaBlock(in, static_cast<bool>(s->connection), &m, err)) return false;
    s->media.push_back(std::move(m));
  }
  return true;
}

// Drops the line when there is no value, which is how unset text fields stay out of the output.
void line(TextWriter& w, std::string_view prefix, std::string_view value) {
  if (value.empty()) return;
  w.put(prefix);
  w.put(value);
  w.put("\r\n");
}

void connection(TextWriter& w, const SdpConnection* c) {
  if (!c) return;
  w.put("c=");
  w.put(c->netType);
  w.put(' ');
  w.put(c->addrType);
  w.put(' ');
  w.put(c->address);
  w.put("\r\n");
}

void attrs(TextWriter& w, const List<SdpAttr>& list) {
  for (const auto& a : list) {
    if (!a) continue;
    w.put("a=");
    w.put(a->name);
    // A flag such as "a=recvonly" has no value and gets no colon, while a value that is present
    // but empty keeps it, as in "a=x:".
    if (a->value) {
      w.put(':');
      w.put(*a->value);
    }
    w.put("\r\n");
  }
}

}  // namespace

// Takes the text after "a=", with or without a line end; anything from the first CR or LF on is
// ignored. On failure `out` keeps its old content.
int sdp_parseAttrLine(std::string_view value, Ref<SdpAttr>* out, Error* err) {
  if (!out || !err) return 0;
  std::size_t end = lineEnd(value);
  value = value.substr(0, end);
  if (value.empty() || value[0] == ' ' || value[0] == '\t') return fail(err);
  auto a = make<SdpAttr>();
  // Splits at the first colon only: "a:b:c" gives name "a" and value "b:c".
  std::size_t colon = value.find(':');
  setText(a->name, value.substr(0, colon));
  if (colon != npos) a->value.emplace(value.substr(colon + 1));
  *out = std::move(a);
  *err = kErrNone;
  return 1;
}

int sdp_parseConnectionLine(std::string_view value, Ref<SdpConnection>* out, Error* err) {
  if (!out || !err) return 0;
  value = value.substr(0, lineEnd(value));
  auto c = make<SdpConnection>();
  if (!netAndAddrType(&value, &c->netType, &c->addrType)) return fail(err);
  setText(c->address, value);
  *out = std::move(c);
  *err = kErrNone;
  return 1;
}

// Builds the message aside and hands it over only when complete. Unlike the two line readers it
// clears `out` on failure, so no earlier message is left there.
int sdp_parseMessage(std::string_view text, Ref<SdpMessage>* out, Error* err) {
  if (!out || !err) return 0;
  auto s = make<SdpMessage>();
  Lines in{text};
  if (!parseSession(in, s.get(), err)) {
    out->reset();
    return 0;
  }
  *out = std::move(s);
  *err = kErrNone;
  return 1;
}

// Does not check the record: absent parts and null list entries are skipped, and text goes out as
// stored.
void sdp_encodeMessage(TextWriter& w, const SdpMessage& s) {
  line(w, "v=", s.version);
  if (const SdpOrigin* o = s.origin.get()) {
    w.put("o=");
    for (const std::string* f : {&o->user, &o->sessionId, &o->sessionVersion, &o->netType, &o->addrType}) {
      w.put(*f);
      w.put(' ');
    }
    w.put(o->address);
    w.put("\r\n");
  }
  // Tests for presence, not for text, so an empty session name still gives an "s=" line.
  if (s.sessionName) {
    w.put("s=");
    w.put(*s.sessionName);
    w.put("\r\n");
  }
  line(w, "i=", s.info);
  line(w, "u=", s.uri);
  for (const auto& e : s.emails) line(w, "e=", e);
  for (const auto& p : s.phones) line(w, "p=", p);
  connection(w, s.connection.get());
  for (const auto& b : s.bandwidths) line(w, "b=", b);
  for (const auto& t : s.times) {
    if (!t) continue;
    w.put("t=");
    w.put(t->start);
    w.put(' ');
    w.put(t->stop);
    // The t= line is still open here, so each r= or z= line first ends the one before it; the line
    // end after the block closes whichever came last.
    for (const auto& r : t->repeats) {
      w.put("\r\nr=");
      w.put(r);
    }
    if (!t->zone.empty()) {
      w.put("\r\nz=");
      w.put(t->zone);
    }
    w.put("\r\n");
  }
  line(w, "k=", s.key);
  attrs(w, s.attrs);
  for (const auto& m : s.media) {
    if (!m) continue;
    w.put("m=");
    w.put(m->mediaType);
    w.put(' ');
    w.putUnsigned(m->port);
    if (m->portCount) {
      w.put('/');
      w.putUnsigned(*m->portCount);
    }
    w.put(' ');
    w.put(m->transport);
    w.put(' ');
    w.put(m->formats);
    w.put("\r\n");
    line(w, "i=", m->info);
    for (const auto& c : m->connections) connection(w, c.get());
    for (const auto& b : m->bandwidths) line(w, "b=", b);
    line(w, "k=", m->key);
    attrs(w, m->attrs);
  }
}

}  // namespace sip
