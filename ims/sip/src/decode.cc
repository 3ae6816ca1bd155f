// SIP message decoder.
//
// The text comes from the network: any length, any bytes, cut anywhere. The decoder works on
// the caller's buffer in place (folded line ends become blanks), reads only inside [0, len), and
// either builds a whole message or fails with a code and frees everything it built. Nested
// bodies (multipart parts, message/sipfrag) are limited to a small depth.
#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip/src/internal/scan.h"
#include "ims/sip/trace.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

constexpr int kMaxDepth = 4;

struct Range {
  std::size_t first, last;  // [first, last)
};
// The values of one header line; kept in the message's arena like its records.
using RangeList = std::vector<Range, RecordAllocator<Range>>;

// Bytes the value scan has to look at; every other byte is part of the value as it is.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\0', '\r', '\n', '"', '(', ')', '<', '>', ',', '\\'}) t[c] = true;
  return t;
}();

// First byte at or after `p` (below `n`) that the value scan has to look at, or `n`. Sixteen
// bytes at a time where the processor has the vector compares every x86-64 has.
std::size_t skipPlain(const char* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  for (; p + 16 <= n; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('\0'), eq('\r')), _mm_or_si128(eq('\n'), eq('"'))),
                               _mm_or_si128(_mm_or_si128(eq('('), eq(')')), _mm_or_si128(eq('<'), eq('>'))));
    hit = _mm_or_si128(hit, _mm_or_si128(eq(','), eq('\\')));
    if (int mask = _mm_movemask_epi8(hit)) return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (p < n && !kSpecial[static_cast<unsigned char>(b[p])]) ++p;
  return p;
}

// First colon, CR, LF or NUL at or after `p` (below `n`), or `n`: the end of a header name.
std::size_t skipName(const char* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  for (; p + 16 <= n; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i hit = _mm_or_si128(_mm_or_si128(eq(':'), eq('\0')), _mm_or_si128(eq('\r'), eq('\n')));
    if (int mask = _mm_movemask_epi8(hit)) return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; p < n; ++p)
    if (b[p] == ':' || b[p] == '\0' || b[p] == '\r' || b[p] == '\n') break;
  return p;
}

// First CR, LF or NUL at or after `p` (below `n`), or `n`: the end of a start line.
std::size_t skipLine(const char* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  for (; p + 16 <= n; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i hit = _mm_or_si128(eq('\0'), _mm_or_si128(eq('\r'), eq('\n')));
    if (int mask = _mm_movemask_epi8(hit)) return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (p < n && b[p] != '\0' && b[p] != '\r' && b[p] != '\n') ++p;
  return p;
}

class Scanner {
 public:
  Scanner(char* buf, std::size_t len) : b_(buf), n_(len) {}

  char at(std::size_t i) const { return i < n_ ? b_[i] : '\0'; }
  const char* data() const { return b_; }
  std::size_t size() const { return n_; }
  std::string_view view(Range r) const { return {b_ + r.first, r.last - r.first}; }

  // A line end at `i` followed by a blank is folding: blanks it and returns true.
  bool unfold(std::size_t i) {
    std::size_t j = i;
    if (at(j) == '\r' && at(j + 1) == '\n') j += 2;
    else if (at(j) == '\r' || at(j) == '\n') j += 1;
    else return false;
    if (at(j) != ' ' && at(j) != '\t') return false;
    for (std::size_t k = i; k < j; ++k) b_[k] = ' ';
    return true;
  }

  // Steps over one line end at `i` (CR LF counts as one).
  std::size_t pastLineEnd(std::size_t i) const {
    if (at(i) == '\r' && at(i + 1) == '\n') return i + 2;
    return i + 1;
  }

  // Scans a header value from `p` to its line end. Fills `values` with the value ranges the
  // line holds and returns the position after the line end; npos when the buffer ends first.
  std::size_t scanValues(std::size_t p, std::uint32_t* type, bool isDate, bool split, RangeList* values) {
    bool quoted = false, angle = false, sawComma = false;
    int depth = 0;
    std::size_t start = p;
    const char* const b = b_;
    const std::size_t n = n_;
    for (; p < n; ++p) {
      p = skipPlain(b, p, n);
      if (p >= n) break;
      char c = b[p];
      if (c == '\0') return npos;
      if (c == '\r' || c == '\n') {
        if (unfold(p)) continue;
        values->push_back({start, p});
        return pastLineEnd(p);
      }
      if (c == '\\') {
        // A quoted pair inside a quoted string or a comment: the escaped byte is plain text.
        if ((quoted || depth > 0) && quotedPairAt(std::string_view(b, n), p)) ++p;
        continue;
      }
      if (c == '"' && depth == 0) quoted = !quoted;
      else if (quoted) continue;
      else if (c == '(') ++depth;
      else if (c == ')' && depth > 0) --depth;
      else if (depth > 0) continue;
      else if (c == '<') angle = true;
      else if (c == '>') angle = false;
      else if (c == ',' && !angle && split) {
        bool firstComma = !sawComma;
        sawComma = true;
        if (firstComma && *type == SipHdrTypeExpires) {
          *type = SipHdrTypeExpiresDate;
          continue;
        }
        if (firstComma && *type == SipHdrTypeRetryAfter) {
          *type = SipHdrTypeRetryAfterDate;
          continue;
        }
        if (firstComma && isDate) continue;
        values->push_back({start, p});
        start = p + 1;
      }
    }
    return npos;
  }

 private:
  char* b_;
  std::size_t n_;
};

bool noSplitType(std::uint32_t t) {
  return t == SipHdrTypeAuthorization || t == SipHdrTypeProxyAuthenticate || t == SipHdrTypeProxyAuthorization ||
         t == SipHdrTypeWwwAuthenticate;
}

struct Decoder;

bool parseBody(std::string_view body, const SipCommonHeader* ct, std::uint32_t options, int depth,
               Ref<SipMsgBody>* out, Error* err);

// Reads header lines from `p` to the empty line. With `mime`, lines go into the MIME record
// (multipart part headers); otherwise into the message. Returns the position after the empty
// line, or npos with `*err` set.
std::size_t parseHeaders(Scanner& s, std::size_t p, SipMessage* msg, SipMimeHeader* mime, Error* err) {
  RangeList values;
  values.reserve(8);
  while (true) {
    // Name up to the colon.
    std::size_t nameStart = p;
    std::size_t colon = npos;
    const std::size_t n = s.size();
    for (; p < n; ++p) {
      p = skipName(s.data(), p, n);
      char c = s.at(p);
      if (c == ':') {
        colon = p;
        break;
      }
      if (c == '\0' || !s.unfold(p)) break;
    }
    if (colon == npos) {
      fail(err, kErrParser);
      return npos;
    }
    std::string_view name = trim(s.view({nameStart, colon}));
    std::uint32_t compact = 0;
    std::uint32_t type = name.empty() ? SipHdrTypeExtension : sip_getHeaderTypeFromName(name, &compact);
    if (name.empty()) {
      fail(err, kErrParser);
      return npos;
    }
    bool allowed = mime || typeAllowedIn(type, msg->kind);
    bool split = !mime && allowed && !noSplitType(type);
    values.clear();
    std::uint32_t valueType = type;
    p = s.scanValues(colon + 1, &valueType, name == "Date", split, &values);
    if (p == npos) {
      fail(err, kErrParser);
      return npos;
    }
    if (mime) {
      std::string_view v = trim(s.view({values.front().first, values.back().last}));
      if (type == SipHdrTypeContentType || type == SipHdrTypeContentDisposition) {
        SipHeader h;
        if (type == SipHdrTypeContentType && mime->contentType) {
          fail(err, kErrParser);
          return npos;
        }
        if (!sip_parseHeaderByType(v, type, &h, err)) return npos;
        (type == SipHdrTypeContentType ? mime->contentType : mime->contentDisposition) = h.body;
      } else if (equalsNoCase(name, "Content-Transfer-Encoding")) {
        setText(mime->contentTransferEncoding, v);
      } else if (equalsNoCase(name, "Content-ID")) {
        setText(mime->contentId, v);
      } else if (equalsNoCase(name, "Content-Description")) {
        setText(mime->contentDescription, v);
      }
    } else if (allowed) {
      // Blank values between commas are separators, not headers, unless the line holds nothing else.
      if (values.size() > 1)
        std::erase_if(values, [&](Range r) { return values.size() > 1 && trim(s.view(r)).empty(); });
      auto entry = make<SipHeaderOrderEntry>();
      entry->type = familyType(valueType);
      entry->compact = compact;
      for (Range r : values) {
        SipHeader h;
        if (!sip_parseHeaderByType(s.view(r), valueType, &h, err)) return npos;
        if (valueType == SipHdrTypeExtension) setText(h.body->text, name);
        std::uint32_t fam = familyType(valueType);
        auto& slot = msg->slots[fam];
        if (headerInfo(fam).single && !slot.empty()) {
          fail(err, kErrParser);
          return npos;
        }
        slot.push_back(h.body);
        if (++entry->count == 1) msg->headerOrder.push_back(entry);
      }
    }
    char c = s.at(p);
    if (c == '\r' || c == '\n' || c == '\0' || p >= s.size()) return p >= s.size() ? p : s.pastLineEnd(p);
  }
}

// Content-Type media type without parameters.
std::string_view mediaType(const SipCommonHeader* ct) { return ct ? std::string_view(ct->text) : std::string_view(); }

Ref<SipRawBody> rawOf(std::string_view body) {
  auto raw = make<SipRawBody>();
  // Through byte pointers of the buffer's own type, so that the copy is one memmove.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  raw->buffer.assign(bytes, bytes + body.size());
  return raw;
}

bool decodeText(char* buf, std::size_t len, std::uint32_t options, int depth, Ref<SipMessage>* out,
                std::size_t* consumed, Error* err, bool* cutShort = nullptr);

bool parseFragment(std::string_view body, std::uint32_t options, int depth, Ref<SipMessage>* out, Error* err) {
  std::string copy(body);  // the decoder writes in place and needs the NUL that std::string keeps
  std::size_t consumed = 0;
  return decodeText(copy.data(), copy.size(), options | 0x02 | kDecodeStartLineOnly, depth + 1, out, &consumed, err);
}

bool parseMultipart(std::string_view body, const SipCommonHeader* ct, std::uint32_t options, int depth,
                    List<SipMsgBody>* parts, Error* err) {
  if (depth > kMaxDepth) return fail(err, kErrParser);
  std::string boundary;
  for (const auto& p : ct->params)
    if (p && p->name == "boundary" && !p->values.empty()) {
      std::string_view v = p->values[0];
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      setText(boundary, v);
      break;
    }
  if (boundary.empty()) return fail(err, kErrParser);
  const std::string delimiter = "--" + boundary;
  const std::string inner = "\r\n" + delimiter;
  std::size_t d = body.find(delimiter);
  if (d == npos) return fail(err, kErrParser);
  std::size_t p = d + delimiter.size();
  while (true) {
    std::size_t cr = body.find('\r', p);
    if (cr == npos || cr + 1 >= body.size() || body[cr + 1] != '\n') return fail(err, kErrParser);
    std::size_t partStart = cr + 2;
    // Searching from the delimiter's own line end also finds a part that is empty altogether.
    std::size_t partEnd = body.find(inner, cr);
    if (partEnd == npos) return fail(err, kErrParser);
    std::string part(partEnd > partStart ? body.substr(partStart, partEnd - partStart) : std::string_view());
    auto mb = make<SipMsgBody>();
    std::size_t contentAt = 0;
    if (part.empty()) {
      contentAt = 0;
    } else if (part.compare(0, 2, "\r\n") == 0) {
      contentAt = 2;
    } else {
      mb->mimeHeader = make<SipMimeHeader>();
      Scanner sc(part.data(), part.size());
      contentAt = parseHeaders(sc, 0, nullptr, mb->mimeHeader.get(), err);
      if (contentAt == npos) return false;
    }
    std::string_view content = std::string_view(part).substr(std::min(contentAt, part.size()));
    const SipCommonHeader* pct = mb->mimeHeader ? mb->mimeHeader->contentType.get() : nullptr;
    std::string_view t = mediaType(pct);
    if (t == "application/sdp") {
      mb->kind = SipBodySdp;
      if (!sdp_parseMessage(content, &mb->sdp, err)) return false;
    } else if (t == "message/sipfrag") {
      mb->kind = SipBodySipFrag;
      if (!parseFragment(content, options, depth, &mb->fragment, err)) return false;
    } else if (t == "application/isup") {
      mb->kind = SipBodyIsup;
      mb->raw = rawOf(content);
    } else if (t == "multipart/mixed" || t == "multipart/related") {
      mb->kind = SipBodyMultipart;
      mb->multipart = make<SipMultipartBody>();
      if (!parseMultipart(content, pct, options, depth + 1, &mb->multipart->parts, err)) return false;
    } else {
      mb->kind = SipBodyUnknown;
      mb->raw = rawOf(content);
    }
    parts->push_back(std::move(mb));
    p = partEnd + inner.size();
    if (body.compare(p, 2, "--") == 0) return true;
  }
}

bool parseBody(std::string_view body, const SipCommonHeader* ct, std::uint32_t options, int depth,
               Ref<SipMsgBody>* out, Error* err) {
  auto mb = make<SipMsgBody>();
  std::string_view t = mediaType(ct);
  if (options & kDecodeRawBody) {
    mb->kind = SipBodyUnknown;
    mb->raw = rawOf(body);
  } else if (!ct || body.empty() || body[0] == '\0') {
    return fail(err, kErrParser);
  } else if (equalsNoCase(t, "application/sdp")) {
    mb->kind = SipBodySdp;
    if (!sdp_parseMessage(body, &mb->sdp, err)) return false;
  } else if (isMultipartType(t)) {
    mb->kind = SipBodyMultipart;
    mb->multipart = make<SipMultipartBody>();
    if (!parseMultipart(body, ct, options, depth, &mb->multipart->parts, err)) return false;
  } else if (t == "message/sipfrag") {
    mb->kind = SipBodySipFrag;
    if (!parseFragment(body, options, depth, &mb->fragment, err)) return false;
  } else {
    mb->kind = t == "application/isup" ? SipBodyIsup : SipBodyUnknown;
    mb->raw = rawOf(body);
  }
  *out = std::move(mb);
  return true;
}

bool decodeText(char* buf, std::size_t len, std::uint32_t options, int depth, Ref<SipMessage>* out,
                std::size_t* consumed, Error* err, bool* cutShort) {
  if (depth > kMaxDepth) return fail(err, kErrParser);
  Scanner s(buf, len);
  std::size_t p = 0;
  while (p < len && (buf[p] == '\r' || buf[p] == '\n' || buf[p] == ' ' || buf[p] == '\t')) ++p;
  if (p >= len || buf[p] == '\0') return fail(err, kErrIncomplete);

  std::size_t lineStart = p;
  for (; p < len; ++p) {
    p = skipLine(buf, p, len);
    if (p >= len || buf[p] == '\0' || !s.unfold(p)) break;
  }
  std::string_view line = s.view({lineStart, p});
  while (p < len && (buf[p] == '\r' || buf[p] == '\n')) ++p;

  Ref<SipMessage> msg;
  bool response = line.size() >= 3 && equalsNoCase(line.substr(0, 3), "sip");
  if (!sip_initSipMessage(&msg, response ? SipMessageResponse : SipMessageRequest, err)) return false;
  msg->headerOrder.reserve(16);  // a typical message's lines: one allocation instead of five
  if (!(response ? sip_parseStatusLine(line, msg->startLine.get(), err)
                 : sip_parseRequestLine(line, msg->startLine.get(), err)))
    return fail(err, kErrParser);
  if (p >= len || buf[p] == '\0') {
    if (!(options & kDecodeStartLineOnly)) return fail(err, kErrIncomplete);
    *consumed = p;
    *out = std::move(msg);
    *err = kErrNone;
    return true;
  }
  p = parseHeaders(s, p, msg.get(), nullptr, err);
  if (p == npos) return false;

  const auto& clSlot = msg->slots[SipHdrTypeContentLength];
  const auto& ctSlot = msg->slots[SipHdrTypeContentType];
  const SipCommonHeader* ct = ctSlot.empty() ? nullptr : ctSlot[0].get();
  std::size_t bodyEnd = p;
  if (!clSlot.empty()) {
    std::uint64_t n = clSlot[0]->number;
    if (n > len - p && depth == 0 && !response && (options & kDecodeShortBodyRequest) && cutShort) {
      // The headers stand; the cut body is not read.
      sip_stackTrace(1, kTraceIncoming, "Content length runs past the datagram: request kept without its body");
      *cutShort = true;
      *consumed = len;
      *out = std::move(msg);
      *err = kErrNone;
      return true;
    }
    if (n > len - p) {
      if (!(options & kDecodeLenientLength)) return fail(err, kErrInfoIncomplete);
      sip_stackTrace(1, kTraceIncoming, "Content length is wrong and end of buffer is taken");
      n = len - p;
    }
    bodyEnd = p + static_cast<std::size_t>(n);
  } else {
    std::size_t q = p;
    while (q < len && (buf[q] == ' ' || buf[q] == '\t')) ++q;
    if (ct) {
      if (q >= len) return fail(err, kErrIncomplete);
      p = q;
      bodyEnd = len;
    }
  }
  if (bodyEnd > p && !(options & kDecodeRawBody) && ct && isMultipartType(mediaType(ct))) {
    // The parts of a multipart body are the message's bodies; the Content-Type frames them.
    if (!parseMultipart(std::string_view(buf + p, bodyEnd - p), ct, options, depth, &msg->bodies, err)) return false;
  } else if (bodyEnd > p) {
    Ref<SipMsgBody> body;
    if (!parseBody(std::string_view(buf + p, bodyEnd - p), ct, options, depth, &body, err)) return false;
    msg->bodies.push_back(std::move(body));
  }
  *consumed = bodyEnd;
  *out = std::move(msg);
  *err = kErrNone;
  return true;
}

}  // namespace

int sip_decodeMessage(char* buf, Ref<SipMessage>* out, std::uint32_t* options, std::size_t len,
                      std::string* leftover, Error* err) {
  if (!err) return 0;
  if (!buf || !out || !options) return fail(err, kErrInvalidParam);
  out->reset();
  if (leftover) leftover->clear();
  std::size_t consumed = 0;
  RecordArenaScope arena;
  bool cutShort = false;
  *options &= ~kDecodeBodyCutShort;
  if (!decodeText(buf, len, *options, 0, out, &consumed, err, &cutShort)) {
    out->reset();
    return 0;
  }
  if (cutShort) *options |= kDecodeBodyCutShort;
  std::string_view rest(buf + consumed, len - consumed);
  bool blank = std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0' || isWs(c); });
  if (leftover && !blank) leftover->assign(rest);
  return 1;
}

}  // namespace sip
