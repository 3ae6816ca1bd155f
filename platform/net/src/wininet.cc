/*
 * Rewrites URLs into a canonical form and splits them into their parts, working on UTF-16 text
 * without touching the network. Both exported calls first measure the scheme and refuse a text
 * without one. Canonicalizing builds its result in a string of its own and copies it out at the
 * end. Cracking cuts views out of the caller's URL and hands each to one helper, which points into
 * the URL or copies. Failures set the last error and return FALSE, and a short buffer gets back
 * the length it needs, terminator included.
 */
#include "platform/net/wininet.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SchemeChar(char16_t c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  return first ? letter : letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Length of "scheme" before its ":"; 0 when the URL does not start with one.
size_t SchemeLength(std::u16string_view url) {
  // The colon is tested before the character rule, so a leading ":" gives length 0, the same
  // answer as no scheme. A text that runs out before a colon, such as "http", gives 0 as well.
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == u':') return i;
    if (!SchemeChar(url[i], i == 0)) return 0;
  }
  return 0;
}

struct Scheme {
  std::u16string_view name;
  INTERNET_SCHEME number;
  INTERNET_PORT port;
};
// The names must stay in lower case: FindScheme lowers only the caller's side of the comparison.
// Port 0 marks a scheme without a default port.
constexpr Scheme kSchemes[] = {
    {u"ftp", INTERNET_SCHEME_FTP, 21},       {u"gopher", INTERNET_SCHEME_GOPHER, 70},
    {u"http", INTERNET_SCHEME_HTTP, 80},     {u"https", INTERNET_SCHEME_HTTPS, 443},
    {u"file", INTERNET_SCHEME_FILE, 0},      {u"news", INTERNET_SCHEME_NEWS, 0},
    {u"mailto", INTERNET_SCHEME_MAILTO, 0},  {u"socks", INTERNET_SCHEME_SOCKS, 1080},
};

const Scheme* FindScheme(std::u16string_view name) {
  for (const Scheme& s : kSchemes) {
    if (s.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), s.name.begin(), [](char16_t a, char16_t b) { return Lower(a) == b; })) {
      return &s;
    }
  }
  return nullptr;
}

// The percent sign is not listed, so escapes already present in a URL are not encoded a second
// time.
bool Unsafe(char16_t c) {
  return c <= 0x20 || c >= 0x7F || c == u'"' || c == u'<' || c == u'>' || c == u'\\' || c == u'^' || c == u'`' ||
         c == u'{' || c == u'|' || c == u'}';
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Removes "." and ".." segments of a path that starts with "/".
std::u16string RemoveDots(std::u16string_view path) {
  std::u16string out;
  size_t i = 0;
  while (i < path.size()) {
    // The search starts after the segment's own slash, so each segment carries its leading "/".
    // "/a/./b/../c" goes through "/a", "/a", "/a/b" and "/a" to "/a/c".
    size_t next = path.find(u'/', i + 1);
    if (next == std::u16string_view::npos) next = path.size();
    const std::u16string_view segment = path.substr(i, next - i);  // "/name"
    if (segment == u"/.") {
      if (next == path.size()) out += u'/';
    } else if (segment == u"/..") {
      const size_t cut = out.rfind(u'/');
      // With nothing left to remove, ".." erases nothing and the path stays at its root: "/../a"
      // gives "/a".
      out.erase(cut == std::u16string::npos ? 0 : cut);
      // A path that ends in a dot segment names a directory, so the slash is put back: "/a/b/.."
      // becomes "/a/".
      if (next == path.size()) out += u'/';
    } else {
      out += segment;
    }
    i = next;
  }
  return out.empty() && !path.empty() ? std::u16string(u"/") : out;
}

std::u16string Canonicalize(std::u16string_view url, size_t scheme_length, DWORD flags) {
  std::u16string out;
  for (size_t i = 0; i < scheme_length; ++i) out += Lower(url[i]);
  std::u16string_view rest = url.substr(scheme_length);  // from ":"
  // The path's dots go before any encoding: "//host" stays, the path after it is cleaned.
  std::u16string cleaned(rest);
  if (!(flags & ICU_NO_META) && rest.substr(0, 3) == u"://") {
    // Position 3 is just past "://", so the slash found is the one that ends the host, and without
    // one there is no path to clean.
    const size_t path = rest.find(u'/', 3);
    if (path != std::u16string_view::npos) {
      size_t end = rest.find_first_of(u"?#", path);
      if (end == std::u16string_view::npos) end = rest.size();
      cleaned = std::u16string(rest.substr(0, path)) + RemoveDots(rest.substr(path, end - path)) +
                std::u16string(rest.substr(end));
    }
  }
  bool after_query = false;
  for (size_t i = 0; i < cleaned.size(); ++i) {
    char16_t c = cleaned[i];
    if (c == u'?' || c == u'#') after_query = true;
    // An escape needs two hex digits after the sign; "%4" at the end or "%zz" is kept as plain
    // text. "%41" becomes 4 * 16 + 1 = 65, "A".
    if ((flags & ICU_DECODE) && c == u'%' && i + 2 < cleaned.size() &&
        HexValue(cleaned[i + 1]) >= 0 && HexValue(cleaned[i + 2]) >= 0) {
      out += static_cast<char16_t>(HexValue(cleaned[i + 1]) * 16 + HexValue(cleaned[i + 2]));
      i += 2;
      // The decoded character skips the encoding step below, which could otherwise turn it
      // straight back into an escape.
      continue;
    }
    const bool encode = !(flags & ICU_NO_ENCODE) && !(after_query && (flags & ICU_BROWSER_MODE)) &&
                        ((flags & ICU_ENCODE_SPACES_ONLY) ? c == u' ' : Unsafe(c));
    // One escape holds one byte, so characters from 0x100 up are copied as they are. A space,
    // 0x20, becomes "%20".
    if (encode && c < 0x100) {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      out += u'%';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Hands one component out: a pointer into the URL, a copy, or nothing.
bool Give(std::u16string_view part, const char16_t* base, LPWSTR* pointer, DWORD* length) {
  // Length 0 with a null pointer means the caller does not want this component; neither field is
  // changed.
  if (*length == 0 && *pointer == nullptr) return true;
  // A null pointer with a nonzero length asks for a position inside the URL. That text has no
  // terminator of its own, so the length is what ends it, and it lives as long as the caller's
  // URL.
  if (*pointer == nullptr) {
    *pointer = const_cast<LPWSTR>(part.empty() ? base + 0 : part.data());
    *length = static_cast<DWORD>(part.size());
    return true;
  }
  if (*length < part.size() + 1) {
    *length = static_cast<DWORD>(part.size() + 1);
    return false;
  }
  std::copy(part.begin(), part.end(), *pointer);
  (*pointer)[part.size()] = 0;
  *length = static_cast<DWORD>(part.size());
  return true;
}

}  // namespace

extern "C" BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags) {
  if (url == nullptr || length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view text(url);
  const size_t scheme = SchemeLength(text);
  if (scheme == 0) return Fail(ERROR_INTERNET_INVALID_URL);
  const std::u16string canonical = Canonicalize(text, scheme, flags);
  // The failing length counts the terminator and the successful one does not: a result of 10
  // characters asks for 11 and then reports 10. As the result is already complete in its own
  // string, the buffer may be the URL's own memory.
  if (buffer == nullptr || *length < canonical.size() + 1) {
    *length = static_cast<DWORD>(canonical.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(canonical.begin(), canonical.end(), buffer);
  buffer[canonical.size()] = 0;
  *length = static_cast<DWORD>(canonical.size());
  return TRUE;
}

extern "C" BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD, URL_COMPONENTSW* c) {
  if (url == nullptr || c == nullptr || c->dwStructSize < sizeof(URL_COMPONENTSW)) return Fail(ERROR_INVALID_PARAMETER);
  // Length 0 means the URL runs to its terminator.
  const std::u16string_view text = length == 0 ? std::u16string_view(url) : std::u16string_view(url, length);
  const size_t scheme_length = SchemeLength(text);
  if (scheme_length == 0) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  const std::u16string_view scheme = text.substr(0, scheme_length);
  const Scheme* known = FindScheme(scheme);
  c->nScheme = known == nullptr ? INTERNET_SCHEME_UNKNOWN : known->number;
  std::u16string_view rest = text.substr(scheme_length + 1);
  std::u16string_view user, password, host, path, extra;
  INTERNET_PORT port = known == nullptr ? 0 : known->port;
  // Without "//" there is no authority: in "mailto:x" everything after the colon goes on to the
  // path.
  if (rest.substr(0, 2) == u"//") {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of(u"/?#");
    if (end == std::u16string_view::npos) end = rest.size();
    std::u16string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" ends the login, so a password may contain one: "u:p@q@h" gives user "u",
    // password "p@q" and host "h".
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) {
      const std::u16string_view login = authority.substr(0, at);
      const size_t colon = login.find(u':');
      // Without a colon the count is npos and the whole login is the user name.
      user = login.substr(0, colon);
      if (colon != std::u16string_view::npos) password = login.substr(colon + 1);
      authority.remove_prefix(at + 1);
    }
    const size_t colon = authority.rfind(u':');
    // A "]" after the last colon means that colon belongs to an IPv6 literal: "[::1]" has no port,
    // "[::1]:8080" does.
    if (colon != std::u16string_view::npos && authority.find(u']', colon) == std::u16string_view::npos) {
      const std::u16string_view digits = authority.substr(colon + 1);
      uint32_t value = 0;
      for (char16_t d : digits) {
        // The limit is tested at each digit, so value is at most 65535 before the next one and
        // 655359 after it, far from overflowing 32 bits.
        if (d < u'0' || d > u'9' || (value = value * 10 + static_cast<uint32_t>(d - u'0')) > 65535) {
          return Fail(ERROR_INTERNET_INVALID_URL);
        }
      }
      if (!digits.empty()) port = static_cast<INTERNET_PORT>(value);
      authority = authority.substr(0, colon);
    }
    host = authority;
    if (host.empty() && c->nScheme != INTERNET_SCHEME_FILE) return Fail(ERROR_INTERNET_INVALID_URL);
  }
  const size_t extra_at = rest.find_first_of(u"?#");
  path = rest.substr(0, extra_at);
  if (extra_at != std::u16string_view::npos) extra = rest.substr(extra_at);
  c->nPort = port;
  bool fits = Give(scheme, url, &c->lpszScheme, &c->dwSchemeLength);
  // Give stands before "&& fits" so that it still runs after an earlier component failed; one call
  // then reports the needed length of each component that was too short.
  fits = Give(host, url, &c->lpszHostName, &c->dwHostNameLength) && fits;
  fits = Give(user, url, &c->lpszUserName, &c->dwUserNameLength) && fits;
  fits = Give(password, url, &c->lpszPassword, &c->dwPasswordLength) && fits;
  fits = Give(path, url, &c->lpszUrlPath, &c->dwUrlPathLength) && fits;
  fits = Give(extra, url, &c->lpszExtraInfo, &c->dwExtraInfoLength) && fits;
  return fits ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
}
