// Header field parsers: one header value, start line, URI or date into the model's records.
// They read character ranges of the receive buffer and copy only the pieces they keep.
#include <algorithm>
#include <array>

#include "ims/sip/codec.h"
#include "ims/sip/src/internal/scan.h"
#include "ims/sip/src/internal/outcome.h"

namespace sip {

namespace {

// End of the parameter that starts `s`: its first `sep` outside quotes, or npos; `*eq` is set to
// the first "=" outside quotes before it, or npos. One pass for both, sixteen bytes at a time
// until the first quote where the processor has the vector compares.
std::size_t paramEnd(std::string_view s, char sep, std::size_t* eq) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t first = npos;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i want = _mm_set1_epi8(sep);
  const __m128i equals = _mm_set1_epi8('=');
  bool plain = true;  // no quote or separator before `i`
  // A block is loaded just when sixteen bytes remain, so the load never reads beyond the view. A
  // shorter tail is left to the byte loop below.
  while (plain && i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, want)), _mm_cmpeq_epi8(v, equals))));
    // Each turn clears the lowest set bit, so hits come in text order. A block that begins
    // `a=1;b=2` has bits 1, 3 and 5 set: bit 1 makes first 1, bit 3 is the separator and stops the
    // scan with i at 3, and bit 5 is never looked at. The quote or separator itself is not
    // consumed; the byte loop meets it again and decides.
    for (; mask; mask &= mask - 1) {
      std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (d[k] != '=') {
        i = k;
        plain = false;
        break;
      }
      if (first == npos) first = k;
    }
    if (plain) i += 16;
  }
#endif
  bool quoted = false;
  for (; i < n; ++i) {
    char c = d[i];
    if (quoted) {
      // Steps over both characters of a quoted pair, so that an escaped quote does not end the
      // string.
      if (quotedPairAt(s, i)) ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == sep) {
      *eq = first;
      return i;
    } else if (c == '=' && first == npos) {
      first = i;
    }
  }
  *eq = first;
  // Text with an unclosed quote ends here as well, since separators behind that quote do not
  // count.
  return npos;
}

// One parameter: name, or name "=" value (values keep their quotes); `eq` is the position of
// its first "=" outside quotes, or npos.
bool parseParam(std::string_view s, std::size_t eq, bool valueRequired, Ref<SipParam>* out, Error* err) {
  auto p = make<SipParam>();
  // The split is at the first "=", so later ones stay in the value: `a=b=c` gives the name a and
  // the value `b=c`. Both sides must be non-empty, which refuses `a=` and `=b`.
  if (eq != npos) {
    std::string_view name = trim(s.substr(0, eq));
    std::string_view value = trim(s.substr(eq + 1));
    if (name.empty() || value.empty()) return fail(err);
    setText(p->name, name);
    p->values.emplace_back(value);
  } else {
    // Leading blanks are already gone, because tokenizeIntoList trims the left side before each
    // parameter.
    s = trimRight(s);
    if (valueRequired || s.empty()) return fail(err);
    setText(p->name, s);
  }
  *out = std::move(p);
  return true;
}

// A separated parameter list replacing `list`; on failure `list` stays as it was.
bool tokenizeIntoList(std::string_view s, bool valueRequired, char sep, List<SipParam>* list, Error* err) {
  // A filled list is parsed into a fresh one and replaced after success. The call goes one level
  // deep, because fresh starts empty, and it lets the loop below clear its list on failure without
  // losing older entries.
  if (!list->empty()) {
    List<SipParam> fresh;
    if (!tokenizeIntoList(s, valueRequired, sep, &fresh, err)) return false;
    *list = std::move(fresh);
    return true;
  }
  std::string_view rest = trimRight(s);
  // Refuses a trailing separator, as in `a;b;`, before anything is allocated.
  if (!rest.empty() && rest.back() == sep) return fail(err);
  list->reserve(4);  // one allocation for the parameters of nearly every header
  while (true) {
    rest = trimLeft(rest);
    Ref<SipParam> p;
    std::size_t eq = npos;
    std::size_t end = paramEnd(rest, sep, &eq);
    // Empty text is an error, not an empty list. A doubled separator fails too: in `a;;b` the
    // second round finds end at 0 and passes an empty parameter to parseParam.
    if (rest.empty() || !parseParam(rest.substr(0, end), eq, valueRequired, &p, err)) {
      list->clear();
      return fail(err);
    }
    list->push_back(std::move(p));
    if (end == npos) return true;
    rest = rest.substr(end + 1);
  }
}

// Parameters after the first separator outside quotes, if any; `head` is what stands before it.
bool splitParams(std::string_view v, char sep, bool valueRequired, std::string_view* head, List<SipParam>* params,
                 Error* err) {
  std::size_t p = findOutsideQuotes(v, sep);
  *head = trim(v.substr(0, p));
  // Without a separator params is left untouched, so an old list would survive. With one, at least
  // one parameter must follow, or tokenizeIntoList fails.
  if (p == npos) return true;
  return tokenizeIntoList(v.substr(p + 1), valueRequired, sep, params, err);
}

// Tests the character set alone, not the grouping: "::1" passes, and so would any other run of hex
// digits, colons and dots.
bool checkIpv6Reference(std::string_view inner) {
  if (inner.empty()) return false;
  for (char c : inner)
    if (!isHex(c) && c != ':' && c != '.') return false;
  return true;
}

bool parseHostPort(std::string_view s, SipUrl* url, Error* err) {
  s = trim(s);
  std::string_view host;
  std::string_view rest;
  // Brackets need their own branch because the colons inside them are not port separators.
  // `[::1]:5060` has close at 4, so the host is `[::1]`, brackets kept, and rest is `:5060`.
  if (!s.empty() && s[0] == '[') {
    std::size_t close = s.find(']');
    if (close == npos || !checkIpv6Reference(s.substr(1, close - 1))) return fail(err);
    host = s.substr(0, close + 1);
    rest = s.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return fail(err);
  } else {
    std::size_t colon = s.find(':');
    host = trim(s.substr(0, colon));
    rest = colon == npos ? std::string_view() : s.substr(colon);
  }
  if (host.empty()) return fail(err);
  setText(url->host, host);
  if (!rest.empty()) {
    std::uint32_t port = 0;
    // The upper limit is tested before the cast to sixteen bits, where 65536 would otherwise
    // become 0. Without a colon the URL's port field is not written.
    if (!parseU32(trim(rest.substr(1)), &port) || port > 65535) return fail(err);
    url->port = static_cast<std::uint16_t>(port);
  }
  return true;
}

bool parseUserInfoHostPort(std::string_view s, SipUrl* url, Error* err) {
  s = trim(s);
  if (!s.empty() && s[0] == '@') return fail(err);
  // User information is whatever stands before the first "@" outside quotes. Its first colon
  // splits off the password, so `u:p:q@h` gives the user u and the password `p:q`. An "@" with no
  // user in front is refused, with or without a password.
  std::size_t at = findOutsideQuotes(s, '@');
  if (at != npos) {
    std::string_view user = s.substr(0, at);
    std::size_t colon = user.find(':');
    if (colon != npos) {
      setText(url->password, trim(user.substr(colon + 1)));
      user = user.substr(0, colon);
    }
    setText(url->user, trim(user));
    if (url->user.empty()) return fail(err);
    s = s.substr(at + 1);
  }
  return parseHostPort(s, url, err);
}

bool parseSipUrl(std::string_view s, Ref<SipUrl>* out, Error* err) {
  s = trim(s);
  if (s.empty()) return fail(err);
  auto url = make<SipUrl>();
  // The "?" part is cut off first, so semicolons inside it are not taken for URL parameters.
  // `u@h;x=1?k=v` leaves `k=v` in headers, then x=1 in params, then `u@h` for the host parser. The
  // URL is built locally, so out changes just on success.
  std::size_t q = findOutsideQuotes(s, '?');
  if (q != npos) {
    setText(url->headers, trim(s.substr(q + 1)));
    s = s.substr(0, q);
  }
  std::string_view head;
  if (!splitParams(s, ';', false, &head, &url->params, err)) return fail(err);
  if (!parseUserInfoHostPort(head, url.get(), err)) return false;
  *out = std::move(url);
  return true;
}

// Handles `display <uri>;params` and the bare `uri;params`. In the bare form the first semicolon
// ends the address, so the tag of `sip:u@h;tag=1` becomes a header parameter. In
// `<sip:u@h;lr>;tag=1`, lr stays with the URL and tag goes to the header.
bool parseNameAddr(std::string_view v, SipCommonHeader* b, Error* err) {
  std::size_t lt = findOutsideQuotes(v, '<');
  std::string_view addr;
  std::string_view after;
  if (lt != npos) {
    std::string_view display = trim(v.substr(0, lt));
    std::string_view rest = v.substr(lt + 1);
    std::size_t gt = findOutsideQuotes(rest, '>');
    if (gt == npos) return fail(err);
    addr = rest.substr(0, gt);
    after = trimLeft(rest.substr(gt + 1));
    if (!after.empty() && after[0] != ';') return fail(err);
    setText(b->text, display);
  } else {
    // A quoted display name needs angle brackets after it, and a ">" without its "<" is malformed.
    if (!v.empty() && v[0] == '"') return fail(err);
    if (v.find('>') != npos) return fail(err);
    std::size_t semi = findOutsideQuotes(v, ';');
    addr = v.substr(0, semi);
    after = semi == npos ? std::string_view() : v.substr(semi);
  }
  // The display name was stored before the address was known to be good, so it is taken back on
  // failure.
  if (!sip_parseAddrSpec(addr, &b->addrSpec, err)) {
    b->text.clear();
    return false;
  }
  // In both branches a non-empty after begins with its semicolon, which is dropped here.
  if (!after.empty()) return tokenizeIntoList(after.substr(1), false, ';', &b->params, err);
  return true;
}

bool allDigitsOrDot(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c) && c != '.') return false;
  return true;
}

// Reads at and at + 1 without a bounds test; sip_parseDate guarantees the length first.
bool twoDigits(std::string_view s, std::size_t at, std::uint8_t* out) {
  if (!isDigit(s[at]) || !isDigit(s[at + 1])) return false;
  *out = static_cast<std::uint8_t>((s[at] - '0') * 10 + (s[at + 1] - '0'));
  return true;
}

// Min-Expires is a plain number kept in number. The other types use number to tell the form:
// kFormDelta with the count in extra, or kFormDate with date filled.
bool parseExpires(std::string_view v, SipHeader* h, Error* err) {
  SipCommonHeader* b = h->body.get();
  if (v.empty()) return fail(err);
  if (h->type == SipHdrTypeMinExpires) return parseU32(v, &b->number) || fail(err);
  std::uint32_t n = 0;
  // A number is tried first unless the type demands a date; text that is no number is then read as
  // a date, even for the delta type.
  if (h->type != SipHdrTypeExpiresDate && parseU32(v, &n)) {
    b->number = kFormDelta;
    b->extra = n;
    return true;
  }
  if (!sip_parseDate(v, &b->date, err)) return false;
  b->number = kFormDate;
  return true;
}

// Splits the value into a date or number, an optional comment in parentheses and optional
// parameters. For `120 (busy (again));duration=60`, extra becomes 120, text becomes `(busy
// (again))` and the parameter text is `duration=60`.
bool parseRetryAfter(std::string_view v, SipHeader* h, Error* err) {
  SipCommonHeader* b = h->body.get();
  std::string_view value;
  std::string_view paramText;
  bool hasParams = false;
  std::size_t open = findOutsideQuotes(v, '(');
  if (open != npos) {
    int depth = 0;
    std::size_t close = npos;
    // Depth counting finds the parenthesis that closes the outermost comment, so nested ones stay
    // inside it. If the depth never returns to 0, the header is refused.
    for (std::size_t i = open; i < v.size(); ++i) {
      if (v[i] == '(') ++depth;
      if (v[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == npos) return fail(err);
    setText(b->text, v.substr(open, close - open + 1));
    value = trim(v.substr(0, open));
    std::string_view tail = v.substr(close + 1);
    std::size_t semi = findOutsideQuotes(tail, ';');
    if (semi != npos) {
      hasParams = true;
      paramText = tail.substr(semi + 1);
    } else if (!trim(tail).empty()) {
      // Behind the comment there may be nothing but blanks or a parameter list.
      return fail(err);
    }
  } else {
    std::size_t semi = findOutsideQuotes(v, ';');
    value = trim(v.substr(0, semi));
    if (semi != npos) {
      hasParams = true;
      paramText = v.substr(semi + 1);
    }
  }
  if (h->type == SipHdrTypeRetryAfterDate) {
    if (!sip_parseDate(value, &b->date, err)) return false;
    b->number = kFormDate;
  } else {
    if (!parseU32(value, &b->extra)) return fail(err);
    b->number = kFormDelta;
  }
  // hasParams separates no semicolon at all, which is fine, from a semicolon with nothing after
  // it, which tokenizeIntoList refuses.
  return !hasParams || tokenizeIntoList(paramText, false, ';', &b->params, err);
}

// Lookup table filled at compile time, with one entry for each byte value, so a token test is a
// single array read.
constexpr auto kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned char>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
  for (unsigned char c : std::string_view("-.!%*_+`'~")) t[c] = true;
  return t;
}();

// The cast keeps bytes above 0x7f from becoming negative indexes where char is signed.
bool isTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// sent-protocol LWS sent-by *( SEMI via-params ), where sent-protocol is three tokens joined by
// SLASH (SWS "/" SWS). The protocol keeps its received text, blanks and all, for re-encoding.
bool parseVia(std::string_view v, SipCommonHeader* b, Error* err) {
  std::size_t i = 0;
  // This lambda and the next share i: each moves it forward and tells whether it moved, so callers
  // can demand at least one character.
  auto blanks = [&] {
    std::size_t from = i;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    return i > from;
  };
  auto token = [&] {
    std::size_t from = i;
    while (i < v.size() && isTokenChar(v[i])) ++i;
    return i > from;
  };
  blanks();
  std::size_t start = i;
  // Reads three tokens with a slash before the second and third, blanks allowed around each slash.
  // `SIP / 2.0 / UDP h:5060;branch=x` leaves `SIP / 2.0 / UDP` in text and `h:5060` in text2.
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      blanks();
      if (i >= v.size() || v[i] != '/') return fail(err);
      ++i;
      blanks();
    }
    if (!token()) return fail(err);
  }
  std::string_view proto = v.substr(start, i - start);
  // At least one blank must part the protocol from the sent-by text. This call also moves i to
  // where splitParams starts.
  if (!blanks()) return fail(err);
  setText(b->text, proto);
  std::string_view sentBy;
  if (!splitParams(v.substr(i), ';', false, &sentBy, &b->params, err)) return false;
  if (sentBy.empty()) return fail(err);
  setText(b->text2, sentBy);
  return true;
}

bool parseAuth(std::string_view v, SipCommonHeader* b, Error* err) {
  // The credentials are stored whole as the name of a parameter without a value. They may end in
  // "=", which parseParam would take for a name and value separator.
  if (v.size() > 6 && v.substr(0, 6) == "Basic ") {
    b->text = "Basic";
    std::string_view cookie = trim(v.substr(6));
    if (cookie.empty()) return fail(err);
    auto p = make<SipParam>();
    setText(p->name, cookie);
    b->params.push_back(std::move(p));
    return true;
  }
  std::size_t comma = findOutsideQuotes(v, ',');
  // The first "=" is looked for before the first comma, and the blank after the scheme must
  // precede it. In `Digest realm="a,b",nonce="c"` the blank is at 6 and the "=" at 12, so the
  // scheme is Digest; the comma within quotes is not a separator.
  std::size_t eq = findOutsideQuotes(v.substr(0, comma), '=');
  std::size_t sp = findWhitespaceOutsideQuotes(v);
  if (eq == npos || sp == npos || sp > eq) return fail(err);
  setText(b->text, trim(v.substr(0, sp)));
  if (b->text.empty()) return fail(err);
  // Here parameters are separated by commas and each needs a value.
  return tokenizeIntoList(v.substr(sp + 1), true, ',', &b->params, err);
}

bool parseMediaType(std::string_view v, std::uint32_t type, SipCommonHeader* b, Error* err) {
  std::string_view media;
  if (type == SipHdrTypeContentType) {
    if (!splitParams(v, ';', true, &media, &b->params, err)) return false;
  } else {
    // The other branch's type, Accept, is cut just at ";q=", and further parameters stay in the
    // media text: `text/plain;level=1;q=0.5` gives `text/plain;level=1` in text and `;q=0.5` in
    // text2.
    std::size_t q = v.find(";q=");
    media = v.substr(0, q);
    if (q != npos) {
      std::string_view qpart = v.substr(q);
      // Three characters or fewer means nothing follows ";q="; a second ";q=" is refused as well.
      if (qpart.size() <= 3 || qpart.find(";q=", 1) != npos) return fail(err);
      setText(b->text2, trim(qpart));
    }
    media = trim(media);
  }
  std::size_t slash = findOutsideQuotes(media, '/');
  if (slash == npos || trim(media.substr(0, slash)).empty() || trim(media.substr(slash + 1)).empty())
    return fail(err);
  setText(b->text, media);
  return true;
}

// Chooses the grammar by h->type, so the type must be set and the body present before the call.
// Parsers write into the body as they go and may leave it half filled on failure;
// sip_parseHeaderByType then frees the header.
bool parseTyped(std::string_view v, SipHeader* h, Error* err) {
  SipCommonHeader* b = h->body.get();
  switch (h->type) {
    // These two may be empty; the group after them needs a value.
    case SipHdrTypeAllow:
    case SipHdrTypeSupported:
      setText(b->text, v);
      return true;
    case SipHdrTypeAllowEvents:
    case SipHdrTypeCallId:
    case SipHdrTypeContentEncoding:
    case SipHdrTypeRequire:
    case SipHdrTypeUnsupported:
      if (v.empty()) return fail(err);
      setText(b->text, v);
      return true;
    case SipHdrTypeAuthorization:
    case SipHdrTypeProxyAuthenticate:
    case SipHdrTypeProxyAuthorization:
    case SipHdrTypeWwwAuthenticate:
      return parseAuth(v, b, err);
    case SipHdrTypeContactAddress:
    case SipHdrTypeContactStar:
    case SipHdrTypeContact:
      // Contact is the case that rewrites the header's type: "*" becomes SipHdrTypeContactStar
      // with number 0, and an address becomes SipHdrTypeContactAddress with number 1. Later code
      // can tell the forms by type.
      if (v == "*") {
        b->number = 0;
        h->type = SipHdrTypeContactStar;
        return true;
      }
      if (!parseNameAddr(v, b, err)) return false;
      b->number = 1;
      h->type = SipHdrTypeContactAddress;
      return true;
    case SipHdrTypeContentDisposition:
    case SipHdrTypeEvent:
    case SipHdrTypeReplaces:
    case SipHdrTypeSubscriptionState: {
      std::string_view head;
      if (!splitParams(v, ';', false, &head, &b->params, err)) return false;
      if (head.empty()) return fail(err);
      setText(b->text, head);
      return true;
    }
    case SipHdrTypeContentLength:
    case SipHdrTypeMaxForwards:
    case SipHdrTypeRSeq:
      return parseU32(v, &b->number) || fail(err);
    case SipHdrTypeMinSE:
    case SipHdrTypeSessionExpires: {
      std::string_view head;
      if (!splitParams(v, ';', false, &head, &b->params, err)) return false;
      return parseU32(head, &b->number) || fail(err);
    }
    case SipHdrTypeContentType:
    case SipHdrTypeAccept:
      return parseMediaType(v, h->type, b, err);
    case SipHdrTypeCseq: {
      std::size_t sp = findWhitespaceOutsideQuotes(v);
      // For `7 INVITE` the number is 7 and text is INVITE; either part missing is an error.
      if (sp == npos || !parseU32(v.substr(0, sp), &b->number)) return fail(err);
      std::string_view method = trim(v.substr(sp + 1));
      if (method.empty()) return fail(err);
      setText(b->text, method);
      return true;
    }
    case SipHdrTypeExpiresDate:
    case SipHdrTypeExpiresDelta:
    case SipHdrTypeExpires:
    case SipHdrTypeMinExpires:
      return parseExpires(v, h, err);
    case SipHdrTypeFrom:
    case SipHdrTypeRecordRoute:
    case SipHdrTypeReferredBy:
    case SipHdrTypeReferTo:
    case SipHdrTypeRoute:
    case SipHdrTypeTo:
      return parseNameAddr(v, b, err);
    case SipHdrTypeMimeVersion: {
      std::size_t dot = v.find('.');
      // Requires digits on both sides of a single dot. A second dot fails in the loop, because
      // just the first position is exempt from the digit test.
      if (dot == npos || dot == 0 || dot + 1 == v.size()) return fail(err);
      for (std::size_t i = 0; i < v.size(); ++i)
        if (i != dot && !isDigit(v[i])) return fail(err);
      setText(b->text, v);
      return true;
    }
    case SipHdrTypeRAck: {
      // response-num LWS CSeq-num LWS Method: blanks of any length between the three.
      std::string_view rest = trim(v);
      std::size_t s1 = findWhitespaceOutsideQuotes(rest);
      if (s1 == npos || !parseU32(rest.substr(0, s1), &b->number)) return fail(err);
      rest = trimLeft(rest.substr(s1));
      std::size_t s2 = findWhitespaceOutsideQuotes(rest);
      if (s2 == npos || !parseU32(rest.substr(0, s2), &b->number2)) return fail(err);
      std::string_view method = trim(rest.substr(s2));
      if (method.empty()) return fail(err);
      setText(b->text, method);
      return true;
    }
    case SipHdrTypeTimestamp: {
      std::size_t sp = findOutsideQuotes(v, ' ');
      std::string_view t = v.substr(0, sp);
      std::string_view delay = sp == npos ? std::string_view() : trim(v.substr(sp + 1));
      // The delay is optional, but a blank after the time commits to one. `54.2 0.5` puts 54.2 in
      // text and 0.5 in text2.
      if (!allDigitsOrDot(t) || (sp != npos && !allDigitsOrDot(delay))) return fail(err);
      setText(b->text, t);
      setText(b->text2, delay);
      return true;
    }
    case SipHdrTypeVia:
      return parseVia(v, b, err);
    // The value goes to text2 because text holds the extension header's name.
    case SipHdrTypeExtension:
      setText(b->text2, v);
      return true;
    case SipHdrTypeRetryAfterDate:
    case SipHdrTypeRetryAfterDelta:
    case SipHdrTypeRetryAfter:
      return parseRetryAfter(v, h, err);
    default:
      return fail(err, kErrInvalidType);
  }
}

// Accepts any text after "SIP/" that does not end in a slash, so it is looser than the request
// line's exact version test. The string is written after the tests pass.
bool parseSipVersion(std::string_view s, std::string* out, Error* err) {
  s = trim(s);
  if (s.size() <= 4 || s.substr(0, 4) != "SIP/" || s.back() == '/') return fail(err);
  out->assign(s);
  return true;
}

}  // namespace

int sip_parseHeaderByType(std::string_view value, std::uint32_t type, SipHeader* h, Error* err) {
  if (!h || !err) return 0;
  // An extension header arrives with its name already in the body's `text`.
  std::string extensionName;
  // The name is copied out before sip_initSipHeader runs and put back afterwards, so it survives
  // whatever that call does to the body.
  if (type == SipHdrTypeExtension && h->body) extensionName = h->body->text;
  // SipHdrTypeNone serves as the upper bound of valid types, and the range test runs before the
  // header is touched.
  if (type >= SipHdrTypeNone || !sip_initSipHeader(h, type, err)) {
    *err = kErrInvalidType;
    return 0;
  }
  if (type == SipHdrTypeExtension) h->body->text = std::move(extensionName);
  if (!parseTyped(trim(value), h, err)) {
    // Drops what the type's parser had already stored, so a failed call does not hand back a
    // half-filled header.
    sip_freeSipHeader(h);
    return 0;
  }
  *err = kErrNone;
  return 1;
}

// Sorts by scheme, ignoring case: "sip:" and "sips:" are parsed into a url, while anything else
// non-empty is kept whole in uri, its scheme included. out is replaced on success alone. err must
// not be null, and on success it is not written.
int sip_parseAddrSpec(std::string_view text, Ref<SipAddrSpec>* out, Error* err) {
  text = trim(text);
  auto a = make<SipAddrSpec>();
  std::size_t skip = 0;
  if (text.size() >= 4 && equalsNoCase(text.substr(0, 4), "sip:")) {
    a->kind = SipAddrSip;
    skip = 4;
  } else if (text.size() >= 5 && equalsNoCase(text.substr(0, 5), "sips:")) {
    a->kind = SipAddrSips;
    skip = 5;
  } else {
    if (text.empty()) return fail(err);
    a->kind = SipAddrOther;
    setText(a->uri, text);
    *out = std::move(a);
    return 1;
  }
  if (!parseSipUrl(text.substr(skip), &a->url, err)) return fail(err);
  *out = std::move(a);
  return 1;
}

// The layout is fixed, so fields are read by position: day at 5, month at 8, year at 12, and the
// time at 17, 20 and 23. The text from 26 on must equal GMT, which together with the minimum of 29
// makes the length exactly 29 and keeps each indexed read in range.
int sip_parseDate(std::string_view s, Ref<SipDate>* out, Error* err) {
  s = trim(s);
  // "Thu, 01 Dec 1994 16:00:00 GMT"
  if (s.size() < 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s[25] != ' ' || s.substr(26) != "GMT")
    return fail(err);
  auto d = make<SipDate>();
  d->dayPart = make<SipDayPart>();
  d->timePart = make<SipTimePart>();
  // 7 lies one past the last weekday index and marks a name not found. Month index 0 is a valid
  // result, so months use a separate flag.
  d->weekday = 7;
  for (std::uint32_t i = 0; i < 7; ++i)
    if (s.substr(0, 3) == kWeekdays[i]) d->weekday = i;
  bool monthFound = false;
  for (std::uint32_t i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) {
      d->dayPart->month = i;
      monthFound = true;
    }
  std::uint32_t year = 0;
  if (d->weekday == 7 || !monthFound || !twoDigits(s, 5, &d->dayPart->day) || !parseU32(s.substr(12, 4), &year) ||
      !twoDigits(s, 17, &d->timePart->hour) || !twoDigits(s, 20, &d->timePart->minute) ||
      !twoDigits(s, 23, &d->timePart->second))
    return fail(err);
  d->dayPart->year = static_cast<std::uint16_t>(year);
  *out = std::move(d);
  return 1;
}

// Leaves the method in text, the target in addrSpec and the version in text2. Fields are written
// as they are parsed, so out may be partly filled when the call fails.
int sip_parseRequestLine(std::string_view line, SipStartLine* out, Error* err) {
  std::size_t sp1 = findOutsideQuotes(line, ' ');
  if (sp1 == npos) return fail(err);
  std::string_view method = trim(line.substr(0, sp1));
  std::string_view rest = trimLeft(line.substr(sp1 + 1));
  std::size_t sp2 = findOutsideQuotes(rest, ' ');
  if (method.empty() || sp2 == npos) return fail(err);
  // Refuses control characters, blanks and bytes above ASCII. Where char is signed those last are
  // negative and fail the first test, otherwise the second.
  for (char c : method)
    if (c <= ' ' || c >= 0x7f) return fail(err);
  setText(out->text, method);
  if (!sip_parseAddrSpec(rest.substr(0, sp2), &out->addrSpec, err)) return 0;
  // The version closes the line: exactly the protocol's, so that a line that runs into the next
  // header ("SIP/2.0Via: ...") is refused.
  std::string_view version = trim(rest.substr(sp2 + 1));
  // The length must be tested first, because this form of std::equal has no end for its second
  // range. Lower case is folded for the comparison, so `sip/2.0` passes and is stored as received.
  if (version.size() != 7 || !std::equal(version.begin(), version.end(), "SIP/2.0", [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
      }))
    return fail(err);
  out->text2.assign(version);
  return 1;
}

// Uses the fields differently from a request line: text takes the version, number the code and
// text2 the reason.
int sip_parseStatusLine(std::string_view line, SipStartLine* out, Error* err) {
  std::size_t sp1 = findOutsideQuotes(line, ' ');
  if (sp1 == npos || !parseSipVersion(line.substr(0, sp1), &out->text, err)) return fail(err);
  std::string_view rest = line.substr(sp1 + 1);
  std::size_t sp2 = findOutsideQuotes(rest, ' ');
  std::uint32_t code = 0;
  // A blank must follow the code even if the reason is empty. The code must lie between 100 and
  // 999.
  if (sp2 == npos || !parseU32(rest.substr(0, sp2), &code) || code < 100 || code > 999) return fail(err);
  out->number = code;
  setText(out->text2, trim(rest.substr(sp2 + 1)));
  return 1;
}

}  // namespace sip

namespace sip {

namespace {

// "tel", optional blanks or tabs, ":"; the position after the ":" or npos.
std::size_t telSchemeEnd(std::string_view s) {
  // For `tel :5` the blank is skipped, the colon is at 4 and the result is 5. In `telephone:` the
  // letter after "tel" is no colon, so the scheme does not match.
  if (s.size() < 3 || !equalsNoCase(s.substr(0, 3), "tel")) return npos;
  std::size_t i = 3;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == ':' ? i + 1 : npos;
}

}  // namespace

// Letters A to F pass along with digits and the visual separators. Empty text passes too, so
// sip_parseTelNumber tests for that itself.
bool sip_checkPhoneDigits(std::string_view digits) {
  for (char c : digits)
    if (!isHex(c) && c != '(' && c != ')' && c != '-' && c != '.') return false;
  return true;
}

// True for two shapes: a SIP or SIPS URL with the parameter user=phone, and other text with the
// tel scheme. sip_getTelUrlFromAddrSpec takes just the second, so a true result here does not
// promise that it succeeds.
bool sip_isTelUrl(const SipAddrSpec* a, Error* err) {
  if (!err) return false;
  if (a && (a->kind == SipAddrSip || a->kind == SipAddrSips) && a->url) {
    for (const auto& p : a->url->params)
      if (p && equalsNoCase(p->name, "user") && p->values.size() == 1 && equalsNoCase(p->values[0], "phone")) {
        *err = kErrNone;
        return true;
      }
  } else if (a && a->kind == SipAddrOther && telSchemeEnd(a->uri) != npos) {
    *err = kErrNone;
    return true;
  }
  *err = kErrInvalidParam;
  return false;
}

int sip_parseTelNumber(std::string_view text, SipTelUrl* url, Error* err) {
  if (!err) return 0;
  if (!url) return fail(err, kErrInvalidParam);
  std::string_view s = trim(text);
  // The leading "+" is stripped from the stored number and decides whether the result goes into
  // the URL's global or local field.
  bool global = !s.empty() && s[0] == '+';
  if (global) s = trimLeft(s.substr(1));
  std::size_t semi = findOutsideQuotes(s, ';');
  std::string_view digits = trim(s.substr(0, semi));
  if (digits.empty() || !sip_checkPhoneDigits(digits)) return fail(err);
  auto num = make<SipTelNumber>();
  setText(num->number, digits);
  if (semi != npos) {
    std::string_view rest = s.substr(semi + 1);
    std::size_t end = findOutsideQuotes(rest, ';');
    std::string_view first = trim(rest.substr(0, end));
    std::size_t eq = findOutsideQuotes(first, '=');
    // The sub-address gets its own field just when it comes first. For `5;isub=9;x=1`, isub
    // becomes 9 and x=1 goes to params; in any other position it stays an ordinary parameter.
    if (eq != npos && first.starts_with("isub")) {
      setText(num->isub, trim(first.substr(eq + 1)));
      rest = end == npos ? std::string_view() : rest.substr(end + 1);
      if (end != npos && !tokenizeIntoList(rest, false, ';', &num->params, err)) return 0;
    } else if (!tokenizeIntoList(rest, false, ';', &num->params, err)) {
      // num is still local here, so a bad parameter list leaves the caller's URL unchanged.
      return 0;
    }
  }
  (global ? url->global : url->local) = std::move(num);
  *err = kErrNone;
  return 1;
}

int sip_getTelUrlFromAddrSpec(const SipAddrSpec* a, Ref<SipTelUrl>* out, Error* err) {
  if (!err) return 0;
  if (!a || !out || a->kind != SipAddrOther) return fail(err, kErrInvalidParam);
  if (a->uri.empty()) return fail(err, kErrDoesNotExist);
  std::size_t start = telSchemeEnd(a->uri);
  if (start == npos) return fail(err, kErrInvalidParam);
  // The scheme matched but nothing follows its colon.
  if (start == a->uri.size()) return fail(err);
  auto url = make<SipTelUrl>();
  if (!sip_parseTelNumber(std::string_view(a->uri).substr(start), url.get(), err)) return 0;
  *out = std::move(url);
  return 1;
}

}  // namespace sip

namespace sip {

namespace {

// "im", optional blanks or tabs, ":"; the position after the ":" or npos.
std::size_t imSchemeEnd(std::string_view s) {
  // Same scan as telSchemeEnd with a two-letter scheme: `im:u@h` gives 3.
  if (s.size() < 2 || !equalsNoCase(s.substr(0, 2), "im")) return npos;
  std::size_t i = 2;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == ':' ? i + 1 : npos;
}

// Either case of a "%3C" / "%3E" escape.
std::size_t findEscape(std::string_view s, char upper, std::size_t from = 0) {
  // The bound keeps all three characters of the escape inside the text. Adding 'a' - 'A' to upper
  // gives its lower-case form, so `%3C` and `%3c` both match.
  for (std::size_t i = from; i + 3 <= s.size(); ++i)
    if (s[i] == '%' && s[i + 1] == '3' && (s[i + 2] == upper || s[i + 2] == upper + ('a' - 'A'))) return i;
  return npos;
}

// The "@" and a host are required, while the user may be empty. Both parts are checked before
// either is stored.
bool parseImUserHost(std::string_view s, SipImUrl* url, Error* err) {
  std::size_t at = findOutsideQuotes(s, '@');
  if (at == npos) return fail(err);
  std::string_view user = trim(s.substr(0, at));
  std::string_view host = trim(s.substr(at + 1));
  if (host.empty()) return fail(err);
  setText(url->user, user);
  setText(url->host, host);
  return true;
}

}  // namespace

bool sip_isImUrl(const SipAddrSpec* a, Error* err) {
  if (!err) return false;
  if (a && a->kind == SipAddrOther && imSchemeEnd(a->uri) != npos) {
    *err = kErrNone;
    return true;
  }
  *err = kErrInvalidParam;
  return false;
}

// Expects the text after the scheme and writes straight into url, so a failed call can leave it
// partly filled. sip_getImUrlFromAddrSpec passes a local record for that reason.
int sip_parseImUrl(std::string_view text, SipImUrl* url, Error* err) {
  if (!err) return 0;
  if (!url) return fail(err, kErrInvalidParam);
  std::string_view s = trim(text);
  std::size_t q = findOutsideQuotes(s, '?');
  if (q != npos) {
    // Parameters are joined by "&" and each needs a value. They are cut off first, so the address
    // search below does not see them.
    if (!tokenizeIntoList(s.substr(q + 1), true, '&', &url->params, err)) return fail(err);
    s = trimRight(s.substr(0, q));
  }
  std::size_t open = findEscape(s, 'C');
  if (open == npos) {
    if (!parseImUserHost(s, url, err)) return 0;
  } else {
    std::size_t close = findEscape(s, 'E', open + 3);
    if (close == npos) return fail(err);
    // The escapes stand for angle brackets and are three characters long. In `N %3Cu@h%3E` open is
    // 2 and close is 8, so the display name is N and the inner text starts at 5 with length 8 - 2
    // - 3 = 3, which is `u@h`.
    setText(url->displayName, trim(s.substr(0, open)));
    std::string_view inner = s.substr(open + 3, close - open - 3);
    std::size_t colon = inner.find(':');
    if (colon != npos) {
      // Text before the first colon is a comma-separated route list, and an "@" with anything in
      // front of it is dropped from each entry. `@a,@b:u@h` adds the routes a and b and leaves
      // `u@h` for parseImUserHost.
      std::string_view routes = inner.substr(0, colon);
      while (true) {
        std::size_t comma = routes.find(',');
        std::string_view route = routes.substr(0, comma);
        std::size_t at = route.find('@');
        url->routes.emplace_back(trim(at == npos ? route : route.substr(at + 1)));
        if (comma == npos) break;
        routes = routes.substr(comma + 1);
      }
      inner = inner.substr(colon + 1);
    }
    if (!parseImUserHost(inner, url, err)) return 0;
  }
  *err = kErrNone;
  return 1;
}

int sip_getImUrlFromAddrSpec(const SipAddrSpec* a, Ref<SipImUrl>* out, Error* err) {
  if (!err) return 0;
  if (!a || !out) return fail(err, kErrInvalidParam);
  // An address of another kind counts as having no such scheme, so both cases report
  // kErrDoesNotExist.
  std::size_t start = a->kind == SipAddrOther ? imSchemeEnd(a->uri) : npos;
  if (start == npos) return fail(err, kErrDoesNotExist);
  auto url = make<SipImUrl>();
  if (!sip_parseImUrl(std::string_view(a->uri).substr(start), url.get(), err)) return 0;
  *out = std::move(url);
  return 1;
}

}  // namespace sip
