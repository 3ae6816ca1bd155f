// SIP and SDP text codec: header field parsers, the message decoder and encoder, the SDP reader
// and writer.
//
// The decoder is the only reader of received SIP text. It works in place: folded line ends are
// overwritten with blanks, so the caller hands it a buffer it may lose, and the byte just past
// the given length must be a writable NUL (the receive paths provide it). It never reads past
// that byte. Any text, however broken, is either decoded or refused with an error code.
//
// The encoder is the only writer of whole SIP messages. It writes into a caller's buffer of
// fixed capacity and fails with 2033 rather than writing past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ims/sip/model.h"
#include "ims/sip/text.h"

namespace sip {

// --- field parsers (value text without the header name) ---

// Parses one header value of the type into the handle's body (created as `sip_initSipHeader`
// would). Contact handles come back as type 4 or 5. On failure the handle is left type 44.
[[nodiscard]] int sip_parseHeaderByType(std::string_view value, std::uint32_t type, SipHeader* h, Error* err);
[[nodiscard]] int sip_parseAddrSpec(std::string_view text, Ref<SipAddrSpec>* out, Error* err);
// Whether an address names a telephone number: a sip or sips URL with user=phone, or a "tel:"
// URI. False sets 2015.
[[nodiscard]] bool sip_isTelUrl(const SipAddrSpec* a, Error* err);
// The tel URI of an other-URI address (kind 2) as a tel-URL record.
[[nodiscard]] int sip_getTelUrlFromAddrSpec(const SipAddrSpec* a, Ref<SipTelUrl>* out, Error* err);
// The text after "tel:" into the global or local number of `url`.
[[nodiscard]] int sip_parseTelNumber(std::string_view text, SipTelUrl* url, Error* err);
// Whether every character is a hex digit, "(", ")", "-" or ".".
bool sip_checkPhoneDigits(std::string_view digits);
// Whether an other-URI address (kind 2) is an "im:" URI; false sets 2015.
[[nodiscard]] bool sip_isImUrl(const SipAddrSpec* a, Error* err);
// The IM URL of an address: not one 2012, unreadable 2017.
[[nodiscard]] int sip_getImUrlFromAddrSpec(const SipAddrSpec* a, Ref<SipImUrl>* out, Error* err);
// The text after "im:" into `url`.
[[nodiscard]] int sip_parseImUrl(std::string_view text, SipImUrl* url, Error* err);
[[nodiscard]] int sip_parseDate(std::string_view text, Ref<SipDate>* out, Error* err);
[[nodiscard]] int sip_parseRequestLine(std::string_view line, SipStartLine* out, Error* err);
[[nodiscard]] int sip_parseStatusLine(std::string_view line, SipStartLine* out, Error* err);

// --- writers ---

void sip_encodeAddrSpec(TextWriter& w, const SipAddrSpec* a);
void sip_encodeParamList(TextWriter& w, const List<SipParam>& params, char sep, bool sepFirst);
void sip_encodeDate(TextWriter& w, const SipDate* d);
// Writes one header value (no name) of the type.
void sip_encodeHeaderValue(TextWriter& w, std::uint32_t type, const SipCommonHeader& body);

// --- SDP ---

[[nodiscard]] int sdp_parseMessage(std::string_view text, Ref<SdpMessage>* out, Error* err);
void sdp_encodeMessage(TextWriter& w, const SdpMessage& sdp);
// One attribute line ("a=" already stripped) up to its line end, as the attribute setter uses.
[[nodiscard]] int sdp_parseAttrLine(std::string_view value, Ref<SdpAttr>* out, Error* err);
[[nodiscard]] int sdp_parseConnectionLine(std::string_view value, Ref<SdpConnection>* out, Error* err);

// --- SIP message decoder ---

// `SipDecodeOptions` bits.
inline constexpr std::uint32_t kDecodeRawBody = 0x04;        // keep the body as raw bytes
inline constexpr std::uint32_t kDecodeStartLineOnly = 0x08;  // accept a start line alone
inline constexpr std::uint32_t kDecodeLenientLength = 0x40;  // Content-Length past the end: take the end
// A request whose Content-Length runs past the data (a UDP datagram, which cannot grow) is still
// returned, without its body, and the decoder sets kDecodeBodyCutShort in `*options`, so that
// the caller can answer it with 400 (RFC 3261, 18.3). A response stays a failure (2022).
inline constexpr std::uint32_t kDecodeShortBodyRequest = 0x80;
inline constexpr std::uint32_t kDecodeBodyCutShort = 0x100;  // out: the request above was returned

// Decodes one message from `buf[0, len)`; `buf[len]` must be a writable NUL. `leftover` receives
// the bytes after the message unless they are only white space and NULs. On failure `*out` is
// empty and `*err` holds 2015, 2017, 2021 or 2022.
[[nodiscard]] int sip_decodeMessage(char* buf, Ref<SipMessage>* out, std::uint32_t* options, std::size_t len,
                                    std::string* leftover, Error* err);

// --- SIP message encoder ---

// `SipEncodeOptions` bits.
inline constexpr std::uint32_t kEncodeFullNames = 0x01;
inline constexpr std::uint32_t kEncodeCompactNames = 0x02;
inline constexpr std::uint32_t kEncodeMerge = 0x04;
inline constexpr std::uint32_t kEncodeOnePerLine = 0x08;
inline constexpr std::uint32_t kEncodeRoutesFirst = 0x10;
inline constexpr std::uint32_t kEncodeContentLength = 0x40;

// Capacity of the send path's buffer for one message, terminator included.
inline constexpr std::size_t kMaxMessageText = 6000;

// Writes the message into `buf` (capacity `cap`, NUL-terminated) and its length into `*len`.
// Options other than 0x40 rewrite the message's header-order list. Fails with 2015 for a missing
// message or start line or conflicting options, 2001 for a second value of an at-most-once
// header, 2033 when the text does not fit.
[[nodiscard]] int sip_encodeMessage(SipMessage* msg, std::uint32_t options, char* buf, std::size_t cap,
                                    std::size_t* len, Error* err);
// Writes the empty line and the bodies; `*bodyLen` counts the bytes after the empty line.
[[nodiscard]] int sip_encodeBodies(TextWriter& w, const List<SipMsgBody>& bodies, const SipCommonHeader* contentType,
                                   std::size_t* bodyLen, Error* err);

}  // namespace sip
