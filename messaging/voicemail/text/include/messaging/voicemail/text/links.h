// Link detection in message text: web and media addresses, e-mail addresses and telephone
// numbers, each recorded with its character range, the address to open, the text shown and a
// link type. Schemes are recognised through the internet library (VKD_Global::LoadWinINet).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace messaging::voicemail {

enum LinkType : int32_t {
  kLinkNone = 0,
  kLinkFtp = 1,
  kLinkRtsp = 2,
  kLinkGopher = 3,
  kLinkHttp = 4,  // also every www-prefixed token
  kLinkHttps = 5,
  kLinkFile = 6,
  kLinkNews = 7,
  kLinkWsp = 8,
  kLinkSocks = 9,
  kLinkEmail = 10,
  kLinkPhone = 11,
};

struct LinkRecord {
  int32_t start = 0;  // first character in the text
  int32_t end = 0;    // last character (inclusive)
  int32_t reserved = 0;
  std::u16string address;  // what activation opens
  std::u16string display;  // the link's text in the message
  int32_t type = kLinkNone;
};
// In text order (increasing start).
using LinkList = std::list<LinkRecord>;

// Clears `links`; when the text is not empty, `enabled` is set and the internet library loads,
// appends the links found. The library is unloaded at the end.
void DetectLinks(LinkList& links, std::u16string_view text, bool enabled);

// End of the token that starts at text[0] (count characters available).
size_t FindLinkTokenEnd(const char16_t* text, size_t count);
bool IsLinkDelimiter(char16_t c);
// The scheme prefixes ("http://", "ftp://", "rtsp://", "wsp://", "file://", "mailto:",
// "telnet:", "https://", "gopher://") and web prefixes ("www.", "wwww.") in their order, without
// regard to case; the first prefix not shorter than `remaining` stops the search with false.
bool StartsWithScheme(const char16_t* text, size_t remaining, size_t* length);
bool StartsWithWww(const char16_t* text, size_t remaining, size_t* length);
// The number of at signs of an e-mail address (0 when it is none); `check` bounds the length by
// MinEmailChars and MaxEmailChars.
int IsEmailAddress(std::u16string_view text, bool check);
// `check` bounds the stripped length by MinPhoneChars and MaxPhoneChars.
bool IsPhoneNumber(std::u16string_view text, bool check);
// The link type of a candidate address, 0 when it is none.
int32_t ClassifyUrl(std::u16string_view candidate);

}  // namespace messaging::voicemail
