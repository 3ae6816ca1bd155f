// SIP message encoder: start line, header lines in the order of the header-order list, the empty
// line and the bodies. Every write goes through a bounded writer; a message that does not fit
// fails with 2033 and nothing is written past the buffer.
#include <cstdio>

#include "ims/sip/codec.h"
#include "ims/sip/src/internal/encode.h"
#include "ims/sip/src/internal/scan.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

void params(TextWriter& w, const SipCommonHeader& b) { sip_encodeParamList(w, b.params, ';', true); }

// Writes the display text as stored, then the address in angle brackets, then the parameters. With
// no addrSpec the brackets are left out too. Contact passes dropLeadingBlank because headerName
// already ends in a blank; only one blank is removed.
void nameAddr(TextWriter& w, const SipCommonHeader& b, bool dropLeadingBlank) {
  std::string_view display = b.text;
  if (dropLeadingBlank && !display.empty() && display[0] == ' ') display.remove_prefix(1);
  w.put(display);
  if (b.addrSpec) {
    w.put('<');
    sip_encodeAddrSpec(w, b.addrSpec.get());
    w.put('>');
  }
  params(w, b);
}

// The number field is the form tag here, not the value: kFormDate selects the date, and any other
// value prints the seconds held in extra.
void dateOrSeconds(TextWriter& w, const SipCommonHeader& b) {
  if (b.number == kFormDate) sip_encodeDate(w, b.date.get());
  else w.putUnsigned(b.extra);
}

void headerName(TextWriter& w, std::uint32_t type, const SipCommonHeader& b, bool compact) {
  // An extension header carries its own name in text, and its value comes from text2 later. Other
  // types take the name from the header table, and a type without a compact name falls back to the
  // full one.
  if (type == SipHdrTypeExtension) {
    w.put(b.text);
  } else {
    const HeaderInfo& info = headerInfo(type);
    w.put(compact && info.compactName ? info.compactName : info.fullName);
  }
  w.put(": ");
}

bool encodeInto(TextWriter& w, SipMessage* msg, std::uint32_t options, int depth, Error* err);

// Rewrites the header-order list for the option bits 0x01, 0x02, 0x04, 0x08 and 0x10.
void applyOrderOptions(SipMessage& msg, std::uint32_t options) {
  auto& order = msg.headerOrder;
  // Null and zero-count entries go first, since the loops below dereference entries without
  // checking them.
  std::erase_if(order, [](const Ref<SipHeaderOrderEntry>& e) { return !e || e->count == 0; });
  for (auto& e : order) {
    if (options & kEncodeFullNames) e->compact = 0;
    if (options & kEncodeCompactNames) e->compact = 1;
  }
  // An entry with count 3 becomes three entries of count 1. Each then gets its own header name and
  // line end when encodeInto walks the list.
  if (options & kEncodeOnePerLine) {
    List<SipHeaderOrderEntry> split;
    for (auto& e : order) {
      for (std::uint32_t i = 0; i < e->count; ++i) {
        auto one = make<SipHeaderOrderEntry>();
        one->type = e->type;
        one->compact = e->compact;
        one->count = 1;
        split.push_back(std::move(one));
      }
    }
    order = std::move(split);
  }
  // The merge and the move stop at the first Authorization line: a digest over the lines after it
  // must see them as they were.
  std::size_t stop = order.size();
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i]->type == SipHdrTypeAuthorization) {
      stop = i;
      break;
    }
  if (options & kEncodeMerge) {
    for (std::size_t i = 0; i < stop; ++i) {
      for (std::size_t j = i + 1; j < stop;) {
        // Later entries of the same type fold into the earliest one: Via(1), To(1), Via(2) becomes
        // Via(3), To(1). Extensions stay apart because each has its own name, so equal types need
        // not be the same header.
        if (order[j]->type == order[i]->type && order[i]->type != SipHdrTypeExtension) {
          order[i]->count += order[j]->count;
          order.erase(order.begin() + static_cast<std::ptrdiff_t>(j));
          // The erase moves the Authorization entry one place down, so the limit must follow it or
          // the merge would reach past it.
          --stop;
        } else {
          ++j;
        }
      }
    }
  }
  // A stable move to the front: Via, Route, To, Record-Route becomes Route, Record-Route, Via, To.
  // Each step only reorders entries up to i, so stop stays valid and no entry is skipped.
  if (options & kEncodeRoutesFirst) {
    std::size_t front = 0;
    for (std::size_t i = 0; i < stop; ++i) {
      std::uint32_t t = order[i]->type;
      if (t == SipHdrTypeProxyAuthenticate || t == SipHdrTypeProxyAuthorization || t == SipHdrTypeRecordRoute ||
          t == SipHdrTypeRoute) {
        // The copy of the reference keeps the entry alive between the erase and the insert.
        auto e = order[i];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(front), e);
        ++front;
      }
    }
  }
}

std::string unquote(std::string_view s) {
  // Strips one outer pair of quotes; escapes inside stay as they are. The size test keeps a lone
  // quote from counting as both ends, which would make size - 2 wrap around.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// Returns the first boundary parameter that has a value, without quotes, because the delimiter
// lines carry the bare text. An empty result means there is no usable boundary.
std::string boundaryOf(const SipCommonHeader* ct) {
  if (!ct) return {};
  for (const auto& p : ct->params)
    if (p && p->name == "boundary" && !p->values.empty()) return unquote(p->values[0]);
  return {};
}

bool encodeBodyList(TextWriter& w, const List<SipMsgBody>& bodies, const SipCommonHeader* ct, int depth,
                    Error* err);

// Writes one body by its kind. A body whose content pointer is null writes nothing and still
// succeeds; only the nested multipart and fragment cases can fail.
bool encodeContent(TextWriter& w, const SipMsgBody& b, int depth, Error* err) {
  switch (b.kind) {
    case SipBodySdp:
      if (b.sdp) sdp_encodeMessage(w, *b.sdp);
      return true;
    case SipBodyIsup:
    case SipBodyUnknown:
      if (b.raw)
        w.put(std::string_view(reinterpret_cast<const char*>(b.raw->buffer.data()), b.raw->buffer.size()));
      return true;
    case SipBodyMultipart:
      return !b.multipart ||
             encodeBodyList(w, b.multipart->parts, b.mimeHeader ? b.mimeHeader->contentType.get() : nullptr,
                            depth + 1, err);
    case SipBodySipFrag:
      // The fragment goes through the full message encoder into the same writer. Its own
      // header-order list is rewritten as well, and Content-Length is not computed for it because
      // that option is not passed.
      return !b.fragment || encodeInto(w, b.fragment.get(), kEncodeFullNames | kEncodeOnePerLine, depth + 1, err);
    default:
      return true;
  }
}

void mimeHeaders(TextWriter& w, const SipMimeHeader& m) {
  if (m.contentType) {
    w.put("Content-Type: ");
    sip_encodeHeaderValue(w, SipHdrTypeContentType, *m.contentType);
    w.put("\r\n");
  }
  // Empty text fields give no line at all, rather than a name without a value.
  auto text = [&w](std::string_view name, const std::string& v) {
    if (v.empty()) return;
    w.put(name);
    w.put(v);
    w.put("\r\n");
  };
  text("Content-ID: ", m.contentId);
  text("Content-Description: ", m.contentDescription);
  if (m.contentDisposition) {
    w.put("Content-Disposition: ");
    sip_encodeHeaderValue(w, SipHdrTypeContentDisposition, *m.contentDisposition);
    w.put("\r\n");
  }
  text("Content-Transfer-Encoding: ", m.contentTransferEncoding);
  for (const auto& h : m.extraHeaders) {
    w.put(h);
    w.put("\r\n");
  }
}

// The bodies of one level, without the empty line before them.
bool encodeBodyList(TextWriter& w, const List<SipMsgBody>& bodies, const SipCommonHeader* ct, int depth,
                    Error* err) {
  // A nested multipart arrives with depth one higher than its parent; 0 to 8 are accepted and 9
  // fails.
  if (depth > 8) return setErr(err, kErrInvalidParam);
  std::string delimiter;
  // The delimiter stays empty unless the type is multipart and has a boundary. An empty delimiter
  // means the bodies are written one after another with no separator lines. Boundary abc gives
  // "--abc".
  if (ct && isMultipartType(ct->text)) {
    std::string boundary = boundaryOf(ct);
    if (!boundary.empty()) delimiter = "--" + boundary;
  }
  if (!delimiter.empty() && bodies.size() == 1 && bodies[0] && bodies[0]->kind == SipBodyUnknown && bodies[0]->raw) {
    const auto& buf = bodies[0]->raw->buffer;
    // The size test must come first, since std::equal reads as many bytes from the buffer as the
    // delimiter has. On a match the text already holds its delimiters, and adding them again would
    // wrap it twice.
    if (buf.size() >= delimiter.size() && std::equal(delimiter.begin(), delimiter.end(), buf.begin()))
      delimiter.clear();  // a ready multipart text
  }
  bool firstPart = true;
  for (const auto& b : bodies) {
    if (!b) continue;
    if (!delimiter.empty()) {
      // The line end before a delimiter belongs to the delimiter, not to the part before it. The
      // first part needs none because the writer already stands at the start of a line.
      if (!firstPart) w.put("\r\n");
      w.put(delimiter);
      w.put("\r\n");
    }
    firstPart = false;
    if (b->mimeHeader) {
      mimeHeaders(w, *b->mimeHeader);
      w.put("\r\n");
    } else if (!delimiter.empty()) {
      // A part without MIME headers still needs the empty line that separates headers from
      // content.
      w.put("\r\n");
    }
    if (!encodeContent(w, *b, depth, err)) return false;
  }
  if (!delimiter.empty()) {
    w.put("\r\n");
    w.put(delimiter);
    w.put("--\r\n");
  }
  return true;
}

bool encodeInto(TextWriter& w, SipMessage* msg, std::uint32_t options, int depth, Error* err) {
  // The two lowest option bits exclude each other, and so do the next two; a message without a
  // start line is refused as well.
  if (!msg || !msg->startLine || ((options & 0x03) == 0x03) || ((options & 0x0C) == 0x0C))
    return setErr(err, kErrInvalidParam);
  if (depth > 8) return setErr(err, kErrInvalidParam);
  // This changes the caller's message: the rewritten order list remains after the call, even if
  // encoding fails later, and a second call starts from it.
  applyOrderOptions(*msg, options);
  const SipStartLine& sl = *msg->startLine;
  if (msg->kind == SipMessageRequest) {
    w.put(sl.text);
    w.put(' ');
    sip_encodeAddrSpec(w, sl.addrSpec.get());
    w.put(' ');
    w.put(sl.text2);
  } else {
    // Always gives three digits: 180 becomes '1', '8', '0', and 5 becomes "005". The array has no
    // terminator, so its length is passed explicitly.
    unsigned n = sl.number % 1000;
    const char code[3] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                          static_cast<char>('0' + n % 10)};
    w.put(sl.text);
    w.put(' ');
    w.put(std::string_view(code, 3));
    w.put(' ');
    w.put(sl.text2);
  }
  w.put("\r\n");

  const bool setLength = options & kEncodeContentLength;
  std::size_t lengthAt = npos;
  bool lengthCompact = options & kEncodeCompactNames;
  // Counts the values already taken per type, so separate entries continue where the last one
  // stopped: Via entries with counts 1 and 2 take index 0, then 1 and 2.
  std::array<std::uint32_t, kHeaderTypeCount> next{};
  for (const auto& e : msg->headerOrder) {
    std::uint32_t type = e->type;
    // Must come before type is used as an index into next.
    if (type >= SipHdrTypeNone) return setErr(err, kErrInvalidType);
    // The body length is not known yet, so only the position and name form of the first
    // Content-Length entry are kept. Stored values are skipped, and further entries add no line.
    if (setLength && type == SipHdrTypeContentLength) {
      if (lengthAt == npos) {
        lengthAt = w.size();
        lengthCompact = e->compact == 1;
      }
      next[type] += e->count;
      continue;
    }
    for (std::uint32_t i = 0; i < e->count; ++i) {
      // Values of one entry share a line, joined by commas, with the name before the first only.
      // Extensions get a name and a line end each time.
      bool first = i == 0 || type == SipHdrTypeExtension;
      if (!encodeHeaderAt(w, *msg, type, next[type]++, first, e->compact == 1, err)) return false;
      if (type == SipHdrTypeExtension || i + 1 == e->count) w.put("\r\n");
    }
  }
  std::size_t headerEnd = w.size();
  std::size_t before = w.size();
  const auto& ctSlot = msg->slots[SipHdrTypeContentType];
  const SipCommonHeader* ct = ctSlot.empty() ? nullptr : ctSlot[0].get();
  std::size_t bodyLen = 0;
  if (!sip_encodeBodies(w, msg->bodies, ct, &bodyLen, err)) return false;
  // If no body was written, sip_encodeBodies did not write the empty line either, so it is added
  // here to end the headers.
  if (w.size() == before) w.put("\r\n");
  if (setLength) {
    char line[48];
    std::snprintf(line, sizeof line, "%s: %zu\r\n", lengthCompact ? "l" : "Content-Length", bodyLen);
    // Without a Content-Length entry the line goes after the last header, in front of the empty
    // line. The recorded offset still holds because nothing before it has changed since.
    w.insert(lengthAt == npos ? headerEnd : lengthAt, line);
  }
  // The writes above are not checked one by one. The test has to follow the insert, which also
  // needs room.
  if (w.overflowed()) return setErr(err, kErrBufferOverflow);
  return setErr(err, kErrNone);
}

}  // namespace

// With sepFirst the list continues a value, as in ";a=1;b"; without it the list starts one, as in
// "a=1,b=2". Several values of one parameter are joined by commas, and a parameter without values
// is just its name. Null entries leave no stray separator.
void sip_encodeParamList(TextWriter& w, const List<SipParam>& list, char sep, bool sepFirst) {
  bool first = true;
  for (const auto& p : list) {
    if (!p) continue;
    if (!first || sepFirst) w.put(sep);
    first = false;
    w.put(p->name);
    for (std::size_t i = 0; i < p->values.size(); ++i) {
      w.put(i == 0 ? '=' : ',');
      w.put(p->values[i]);
    }
  }
}

void sip_encodeAddrSpec(TextWriter& w, const SipAddrSpec* a) {
  if (!a) return;
  // An address of another scheme is kept as whole text and copied unchanged.
  if (a->kind == SipAddrOther) {
    w.put(a->uri);
    return;
  }
  w.put(a->kind == SipAddrSips ? "sips:" : "sip:");
  const SipUrl* u = a->url.get();
  if (!u) return;
  // A password is written only along with a user. The full form is
  // "sip:user:password@host:port;params?headers", where absent pieces take their punctuation with
  // them.
  if (!u->user.empty()) {
    w.put(u->user);
    if (!u->password.empty()) {
      w.put(':');
      w.put(u->password);
    }
    w.put('@');
  }
  w.put(u->host);
  if (u->port) {
    w.put(':');
    w.putUnsigned(*u->port);
  }
  sip_encodeParamList(w, u->params, ';', true);
  if (!u->headers.empty()) {
    w.put('?');
    w.put(u->headers);
  }
}

void sip_encodeDate(TextWriter& w, const SipDate* d) {
  // A date lacking either part writes nothing.
  if (!d || !d->dayPart || !d->timePart) return;
  char buf[40];
  // A weekday of 7 or more leaves out the day name. The month is a zero-based index, and the
  // remainder keeps it below 12.
  if (d->weekday < 7) {
    w.put(kWeekdays[d->weekday]);
    w.put(", ");
  }
  std::snprintf(buf, sizeof buf, "%02u %s %04u %02u:%02u:%02u GMT", d->dayPart->day,
                kMonths[d->dayPart->month % 12], d->dayPart->year, d->timePart->hour, d->timePart->minute,
                d->timePart->second);
  w.put(buf);
}

// Writes the value alone, with no name or line end, so mimeHeaders can use it too. Which fields of
// the common header are read depends on the type.
void sip_encodeHeaderValue(TextWriter& w, std::uint32_t type, const SipCommonHeader& b) {
  switch (type) {
    case SipHdrTypeFrom:
    case SipHdrTypeRecordRoute:
    case SipHdrTypeReferredBy:
    case SipHdrTypeReferTo:
    case SipHdrTypeRoute:
    case SipHdrTypeTo:
      nameAddr(w, b, false);
      break;
    case SipHdrTypeContactAddress:
    case SipHdrTypeContactStar:
    case SipHdrTypeContact:
      // A number of 0 marks the star form, which has neither address nor parameters.
      if (b.number == 0) w.put('*');
      else nameAddr(w, b, true);
      break;
    case SipHdrTypeAuthorization:
    case SipHdrTypeProxyAuthenticate:
    case SipHdrTypeProxyAuthorization:
    case SipHdrTypeWwwAuthenticate:
      w.put(b.text);
      if (!b.text.empty()) w.put(' ');
      // Here the parameters are the value itself, separated by commas after the scheme, so no
      // separator comes first.
      sip_encodeParamList(w, b.params, ',', false);
      break;
    case SipHdrTypeVia:
      w.put(b.text);
      w.put(' ');
      w.put(b.text2);
      params(w, b);
      break;
    case SipHdrTypeCseq:
      w.putUnsigned(b.number);
      w.put(' ');
      w.put(b.text);
      break;
    case SipHdrTypeRAck:
      w.putUnsigned(b.number);
      w.put(' ');
      w.putUnsigned(b.number2);
      w.put(' ');
      w.put(b.text);
      break;
    case SipHdrTypeContentLength:
    case SipHdrTypeMaxForwards:
    case SipHdrTypeMinExpires:
    case SipHdrTypeRSeq:
      w.putUnsigned(b.number);
      break;
    case SipHdrTypeMinSE:
    case SipHdrTypeSessionExpires:
      w.putUnsigned(b.number);
      params(w, b);
      break;
    case SipHdrTypeAccept:
      w.put(b.text);
      w.put(b.text2);
      break;
    case SipHdrTypeContentType:
    case SipHdrTypeContentDisposition:
    case SipHdrTypeEvent:
    case SipHdrTypeReplaces:
    case SipHdrTypeSubscriptionState:
      w.put(b.text);
      params(w, b);
      break;
    case SipHdrTypeTimestamp:
      w.put(b.text);
      if (!b.text2.empty()) {
        w.put(' ');
        w.put(b.text2);
      }
      break;
    case SipHdrTypeExpiresDate:
    case SipHdrTypeExpiresDelta:
    case SipHdrTypeExpires:
      dateOrSeconds(w, b);
      break;
    case SipHdrTypeRetryAfterDate:
    case SipHdrTypeRetryAfterDelta:
    case SipHdrTypeRetryAfter:
      dateOrSeconds(w, b);
      if (!b.text.empty()) {
        w.put(' ');
        w.put(b.text);
      }
      params(w, b);
      break;
    case SipHdrTypeExtension:
      w.put(b.text2);
      break;
    default:  // token headers
      w.put(b.text);
      break;
  }
}

int encodeHeaderAt(TextWriter& w, const SipMessage& msg, std::uint32_t type, std::uint32_t index, bool first,
                   bool compact, Error* err) {
  // Variant types such as the date and delta forms share the slot of their family, so the lookup,
  // the name and the value all use the family type.
  std::uint32_t fam = familyType(type);
  const auto& slot = msg.slots[fam];
  // A header that may occur once fails on a second index even if the slot holds more values; an
  // index with no stored header fails too.
  if (headerInfo(fam).single && index > 0) return setErr(err, kErrInvalidIndex);
  if (index >= slot.size() || !slot[index]) return setErr(err, kErrInvalidParam);
  const SipCommonHeader& b = *slot[index];
  if (first) headerName(w, fam, b, compact);
  else w.put(',');
  sip_encodeHeaderValue(w, fam, b);
  return 1;
}

int sip_encodeBodies(TextWriter& w, const List<SipMsgBody>& bodies, const SipCommonHeader* ct, std::size_t* bodyLen,
                     Error* err) {
  *bodyLen = 0;
  // Bodies are sent only when there is a Content-Type. Otherwise nothing is written, the length
  // stays 0, and the caller adds the empty line.
  if (!ct || bodies.empty()) return setErr(err, kErrNone);
  w.put("\r\n");
  // Measured after the empty line, so the length covers the body bytes only, including multipart
  // delimiters and part headers.
  std::size_t start = w.size();
  if (!encodeBodyList(w, bodies, ct, 0, err)) return 0;
  *bodyLen = w.size() - start;
  return setErr(err, kErrNone);
}

int sip_encodeMessage(SipMessage* msg, std::uint32_t options, char* buf, std::size_t cap, std::size_t* len,
                      Error* err) {
  if (!err) return 0;
  // A capacity of 0 is refused here because the failure path below stores a terminator in buf[0].
  // These early returns leave *len untouched.
  if (!buf || !len || cap == 0) return setErr(err, kErrInvalidParam);
  TextWriter w(buf, cap);
  if (!encodeInto(w, msg, options, 0, err)) {
    // A failed encode may have left part of a message in the buffer, so the caller gets an empty
    // string and length 0.
    buf[0] = '\0';
    *len = 0;
    return 0;
  }
  *len = w.size();
  return 1;
}

}  // namespace sip
