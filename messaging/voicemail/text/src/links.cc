/*
 * Finds e-mail addresses, phone numbers and web or media addresses in a text and records where
 * each lies, what it opens and what type it has. DetectLinks cuts the text into tokens with
 * FindLinkTokenEnd. Each token is tried whole as an e-mail address, then as a phone number, and
 * only then searched for an address prefix by SearchToken, where CrackUrl tells the scheme. The
 * limits are read from the settings once and handed down, and WinINet stays loaded from before the
 * first token until after the last.
 */
#include "messaging/voicemail/text/links.h"

#include <algorithm>
#include <array>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/url.h"
#include "platform/kernel/text.h"
#include "platform/net/wininet.h"

namespace messaging::voicemail {
namespace {

constexpr int kMaxPhoneCharsId = 140;
constexpr int kMinPhoneCharsId = 141;
constexpr int kMaxEmailCharsId = 143;
constexpr int kMinEmailCharsId = 144;
constexpr int kAlphaTagDispTxtId = 18;
constexpr int kAlphaTagId = 19;
constexpr DWORD kBrowserMode = 0x2000000;

constexpr std::array<std::u16string_view, 9> kSchemePrefixes = {
    u"http://", u"ftp://", u"rtsp://", u"wsp://", u"file://", u"mailto:", u"telnet:", u"https://", u"gopher://"};
constexpr std::array<std::u16string_view, 2> kWebPrefixes = {u"www.", u"wwww."};

bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }
bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsWordChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || IsDigitChar(c) || c == u'_';
}

template <size_t N>
bool StartsWithOneOf(const std::array<std::u16string_view, N>& prefixes, const char16_t* text, size_t remaining,
                     size_t* length) {
  for (std::u16string_view prefix : prefixes) {
    if (prefix.size() >= remaining) return false;
    if (platform::EqualsIgnoreCase(std::u16string_view(text, prefix.size()), prefix)) {
      if (length != nullptr) *length = prefix.size();
      return true;
    }
  }
  return false;
}

// The group of characters after a "(" (range of them available): where it ends, and whether it
// closed.
size_t ParenthesisGroup(const char16_t* p, size_t range, bool* closed) {
  *closed = false;
  // A group of digits and dashes may run on into the number behind it: "12)34" is taken whole (5),
  // while "12)abc" ends after the parenthesis (3).
  bool all_digits = true;
  size_t j = 0;
  while (j < range) {
    const char16_t c = p[j];
    // Before the ")" this leaves the group unclosed, and the caller then ends the token in front
    // of the "("; after it, the token simply ends here.
    if (c == u'(' || (c != u')' && IsLinkDelimiter(c))) return j;
    if (c != u')') {
      all_digits = all_digits && (IsDigitChar(c) || c == u'-');
      ++j;
      continue;
    }
    if (*closed) return j;
    // The range always reaches the end of the text, so its last character is the text's.
    if (j + 1 == range) {
      *closed = true;
      return j + 1;
    }
    const char16_t next = p[j + 1];
    if (!all_digits || (!IsDigitChar(next) && next != u'-')) {
      *closed = true;
      return j + 1;
    }
    if (next == u'-') {
      // A dash after the ")" needs a digit behind it, or the group does not count as closed.
      if (j + 2 >= range || !IsDigitChar(p[j + 2])) return j;
      *closed = true;
      j += 3;
    } else {
      *closed = true;
      j += 2;
    }
  }
  return range;
}

// The length bounds and exempt texts of the e-mail and phone tests, read once per detection.
struct LinkLimits {
  int64_t email_min = 5;
  int64_t email_max = 100;
  int64_t phone_min = 3;
  int64_t phone_max = 100;
  std::u16string alpha_tag_display;
  std::u16string alpha_tag;

  // The settings can only narrow the built-in limits: an e-mail minimum of 3 becomes 5 and a
  // maximum of 200 becomes 100.
  static LinkLimits Read() {
    LinkLimits limits;
    limits.email_min = std::max<int64_t>(NumberSetting(kMinEmailCharsId), 5);
    limits.email_max = std::min<int64_t>(NumberSetting(kMaxEmailCharsId), 100);
    limits.phone_min = std::max<int64_t>(NumberSetting(kMinPhoneCharsId), 3);
    limits.phone_max = std::min<int64_t>(NumberSetting(kMaxPhoneCharsId), 100);
    limits.alpha_tag_display = StringSetting(kAlphaTagDispTxtId);
    limits.alpha_tag = StringSetting(kAlphaTagId);
    return limits;
  }
};

// Compared as signed numbers, so a maximum of 0 or less refuses every length instead of turning
// into a huge one.
bool Within(size_t length, int64_t low, int64_t high) {
  return static_cast<int64_t>(length) >= low && static_cast<int64_t>(length) <= high;
}

bool EqualsTag(std::u16string_view text, const std::u16string& value) {
  return !value.empty() && platform::EqualsIgnoreCase(text, value);
}

int EmailAtSigns(std::u16string_view s, const LinkLimits* limits) {
  if (limits != nullptr && !Within(s.size(), limits->email_min, limits->email_max)) return 0;
  int at_signs = 0;
  // For an empty text this wraps round, but the loop that reads it does not run.
  const size_t last = s.size() - 1;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    switch (c) {
      case u';': case u',': case u'\'': case u'"': case u'(': case u')': case u'{': case u'}':
        return 0;
      case u'@':
        if (at_signs == 1 || i == 0 || i == last) return 0;
        ++at_signs;
        break;
      case u'.':
        if (i == 0 || s[i - 1] == u'@' || s[i - 1] == u'.' || i == last) return 0;
        break;
      default:
        if (IsWhiteSpace(c) || c < 0x20) return 0;
    }
  }
  return at_signs;
}

// The stripped copy serves only to count: "(012)345-67" counts as 8 characters, while the form is
// tested on the text as written. The exempt texts are counted unstripped.
bool PhoneNumber(std::u16string_view s, const LinkLimits& limits, bool check) {
  std::u16string stripped(s);
  const bool exempt = s.find(u'@') != std::u16string_view::npos || EqualsTag(s, limits.alpha_tag_display) ||
                      EqualsTag(s, limits.alpha_tag);
  if (!exempt) {
    std::erase_if(stripped, [](char16_t c) { return c == u'(' || c == u')' || c == u'-' || c == u' '; });
  }
  if (check && !Within(stripped.size(), limits.phone_min, limits.phone_max)) return false;
  size_t start = 0;
  bool group_open = false;
  if (!s.empty() && s[0] == u'+') {
    // The plus sign counts here, so "+1234" is the shortest number that passes.
    if (stripped.size() < 5 || s.size() < 2) return false;
    if (s[1] == u'(') {
      group_open = true;
    } else if (!IsDigitChar(s[1])) {
      return false;
    }
    start = 2;
  }
  for (size_t i = start; i < s.size(); ++i) {
    const char16_t c = s[i];
    const char16_t previous = i > 0 ? s[i - 1] : u'\0';
    if (IsDigitChar(c)) continue;
    // Groups do not nest, but a new one may open after the last has closed.
    if (c == u'(') {
      if (group_open) return false;
      group_open = true;
    } else if (c == u')') {
      if (!group_open || previous == u'(' || previous == u'-') return false;
      group_open = false;
    } else if (c == u'-') {
      if (i == 0 || i + 1 == s.size() || previous == u'(' || previous == u'-') return false;
    } else {
      return false;
    }
  }
  return true;
}

// The order decides the type: e-mail and phone forms come first, and what is left goes to
// CrackUrl. The rtsp and wsp prefixes are matched by text, and alone, with nothing after them,
// they are no link.
int32_t Classify(std::u16string_view candidate, const LinkLimits& limits) {
  if (candidate.empty()) return kLinkNone;
  if (EmailAtSigns(candidate, &limits) != 0) return kLinkEmail;
  if (PhoneNumber(candidate, limits, true)) return kLinkPhone;
  const std::u16string lower = platform::ToLower(candidate);
  if (lower.find(u"rtsp://") != std::u16string::npos && lower != u"rtsp://") return kLinkRtsp;
  // The view need not end in a null, which the c_str() call needs.
  const std::u16string url(candidate);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  int scheme = -1;
  WORD port = 0;
  if (CrackUrl(url.c_str(), &parts, &scheme, &port, kBrowserMode) == 0) return kLinkNone;
  switch (scheme) {
    case INTERNET_SCHEME_FTP: return kLinkFtp;
    case INTERNET_SCHEME_GOPHER: return kLinkGopher;
    case INTERNET_SCHEME_HTTP: return kLinkHttp;
    case INTERNET_SCHEME_HTTPS: return kLinkHttps;
    case INTERNET_SCHEME_FILE: return kLinkFile;
    case INTERNET_SCHEME_NEWS: return kLinkNews;
    case INTERNET_SCHEME_MAILTO: return kLinkEmail;
    case INTERNET_SCHEME_SOCKS: return kLinkSocks;
    default:
      break;
  }
  if (candidate.size() > 6 && platform::EqualsIgnoreCase(candidate.substr(0, 6), u"wsp://")) return kLinkWsp;
  return kLinkNone;
}

// Both ends are inclusive: a token of 5 characters at 10 is recorded as 10 to 14.
void Append(LinkList& links, size_t start, size_t end, std::u16string address, std::u16string display, int32_t type) {
  LinkRecord record;
  record.start = static_cast<int32_t>(start);
  record.end = static_cast<int32_t>(end);
  record.address = std::move(address);
  record.display = std::move(display);
  record.type = type;
  links.push_back(std::move(record));
}

// Searches one token (starting at k of the text) for a web or media address. A candidate stays
// until a later prefix replaces it; it is classified once, since classifying it again at the
// next positions gives the same type (and made long tokens quadratic).
void SearchToken(LinkList& links, std::u16string_view token, size_t k, const LinkLimits& limits) {
  const size_t m = token.size();
  std::u16string candidate;
  bool have_candidate = false;
  bool web = false;
  bool classified = false;
  int32_t type = kLinkNone;
  for (size_t i = 0; i < m; ++i) {
    const size_t r = m - i;
    size_t length = 0;
    if (StartsWithWww(token.data() + i, r, &length)) {
      candidate = u"http://";
      candidate.append(token.substr(i));
      have_candidate = true;
      web = true;
      classified = false;
    } else if (StartsWithScheme(token.data() + i, r, &length)) {
      candidate.assign(token.substr(i));
      have_candidate = true;
      web = false;
      classified = false;
    }
    if (!have_candidate || classified) continue;
    type = Classify(candidate, limits);
    classified = true;
    // This range test relies on the numeric order of the link types. The link starts at the
    // prefix, not at the token: "seewww.a.b" at 0 gives 3 to 9.
    if (type >= kLinkFtp && type <= kLinkSocks) {
      Append(links, k + i, k + m - 1, candidate, web ? std::u16string(token.substr(i)) : candidate, type);
      return;
    }
  }
}

}  // namespace

// "(" is absent because FindLinkTokenEnd treats groups itself. Characters above 0xFF end a link
// too.
bool IsLinkDelimiter(char16_t c) {
  if (IsWhiteSpace(c) || c < 0x20 || c > 0xFF) return true;
  switch (c) {
    case u';': case u',': case u'\'': case u'"': case u')': case u'{': case u'}':
    case u'[': case u']': case u'<': case u'>': case u':':
      return true;
    default:
      return false;
  }
}

bool StartsWithScheme(const char16_t* text, size_t remaining, size_t* length) {
  return StartsWithOneOf(kSchemePrefixes, text, remaining, length);
}

bool StartsWithWww(const char16_t* text, size_t remaining, size_t* length) {
  return StartsWithOneOf(kWebPrefixes, text, remaining, length);
}

size_t FindLinkTokenEnd(const char16_t* p, size_t count) {
  size_t i = 0;
  while (i < count) {
    const char16_t c = p[i];
    if (IsLinkDelimiter(c)) return i;
    if (c == u'(') {
      bool closed = false;
      const size_t group = ParenthesisGroup(p + i + 1, count - i - 1, &closed);
      return closed ? i + 1 + group : i;
    }
    size_t length = 0;
    if (StartsWithScheme(p + i, count - i, &length)) {
      if (i > 0) return i;
      i = length;  // the prefix's own ":" and "/" are not tested
      continue;
    }
    if (StartsWithWww(p + i, count - i, &length)) {
      i += length;
      continue;
    }
    // Leaves out a sentence's full stop: "a.com." ends before the last dot.
    if (c == u'.' && (i + 1 == count || !IsWordChar(p[i + 1]))) return i;
    ++i;
  }
  return count;
}

int IsEmailAddress(std::u16string_view s, bool check) {
  if (!check) return EmailAtSigns(s, nullptr);
  const LinkLimits limits = LinkLimits::Read();
  return EmailAtSigns(s, &limits);
}

bool IsPhoneNumber(std::u16string_view s, bool check) { return PhoneNumber(s, LinkLimits::Read(), check); }

int32_t ClassifyUrl(std::u16string_view candidate) { return Classify(candidate, LinkLimits::Read()); }

// A token adds at most one record and tokens go forward, so the list is in text order without
// overlaps; the text view relies on that when it cuts lines into runs. If WinINet cannot be
// loaded, no links of any type are found.
void DetectLinks(LinkList& links, std::u16string_view text, bool enabled) {
  links.clear();
  if (text.empty() || !enabled || VKD_Global::LoadWinINet() == 0) return;
  const LinkLimits limits = LinkLimits::Read();
  const size_t n = text.size();
  size_t k = 0;
  while (k < n) {
    const size_t e = FindLinkTokenEnd(text.data() + k, n - k);
    // Steps over a character that starts no token; without this the loop would stand still.
    if (e == 0) {
      ++k;
      continue;
    }
    const std::u16string_view token = text.substr(k, e);
    if (EmailAtSigns(token, &limits) != 0) {
      Append(links, k, k + e - 1, std::u16string(token), std::u16string(token), kLinkEmail);
    } else if (PhoneNumber(token, limits, true)) {
      Append(links, k, k + e - 1, std::u16string(token), std::u16string(token), kLinkPhone);
    } else {
      SearchToken(links, token, k, limits);
    }
    k += e;
  }
  VKD_Global::UnloadWinINet();
}

}  // namespace messaging::voicemail
