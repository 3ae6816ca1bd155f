// Address and dialog comparison: users and hosts after percent-decoding, tel and im URIs, sip
// URLs with their ports and parameters, From and To headers with their tags, call-object keys,
// and whether a message belongs to a transaction. Also the small helpers these build on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrKeyMismatch = 2059;

// Texts are compared on their first 200 decoded characters.
inline constexpr std::size_t kCompareTextMax = 200;

// Decodes at most `max` characters of `text` into `out` (an escape counts as three); a "%" with
// fewer than two characters after it is copied as it stands. Never reads past the text.
int uak_fn_uaPercentDecode(std::string_view text, std::string* out, std::size_t max);
// 1 when the text holds only the digits 0 to 9 (an empty text counts).
int uak_fn_uaIsAllDigits(std::string_view text);

// Address results.
inline constexpr int kAddrEqual = 0;
inline constexpr int kAddrDifferent = 1;
inline constexpr int kAddrUserContained = 2;

int uak_fn_uaCompareUserAndHost(const SipUrl* a, const SipUrl* b, Uak_st_error* err);
// 0 same, 1 different (also on errors); -1 without an error record.
// Accessors of a tel number's area specifiers (an element is not counted) and parameters (an
// element is handed out counted): 1 with 2016, or 0 with 2015 for a missing argument or 2012
// past the end.
[[nodiscard]] int uak_fn_uaTelGetListCount(const SipTelNumber* number, std::uint32_t* out, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaTelGetListItem(const SipTelNumber* number, std::uint32_t index, const std::string** out,
                                          Uak_st_error* err);
[[nodiscard]] int uak_fn_uaTelGetParamCount(const SipTelNumber* number, std::uint32_t* out, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaTelGetParamItem(const SipTelNumber* number, std::uint32_t index, Ref<SipParam>* out,
                                           Uak_st_error* err);
// The two texts of a tel number beside its digits and isub: the post-dial sequence (";postd=",
// text 5) and the service provider (";tsp=", text 6), read from the number's parameters (the
// first of that name, without regard to case, and its first value). 1 with 2016; 0 with 2015
// for a missing argument or 2012 when the number has no such parameter or it has no value.
[[nodiscard]] int uak_fn_uaTelGetText5(const SipTelNumber* number, const std::string** out, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaTelGetText6(const SipTelNumber* number, const std::string** out, Uak_st_error* err);
int uak_fn_uaCompareTelUri(const SipTelUrl* a, const SipTelUrl* b, Uak_st_error* err);
// 0 same, 1 different, -1 read error.
int uak_fn_uaCompareImUrl(const SipImUrl* a, const SipImUrl* b, Uak_st_error* err);
int uak_fn_uaCompareSipAddrSpec(const SipAddrSpec* a, const SipAddrSpec* b, std::uint32_t compareUrlParams,
                                std::uint32_t portLenient, Uak_st_error* err);
// A sip URL with user=phone against another address as a tel URI of the URL's user part.
int uak_fn_uaCompareSipTelAddrSpec(const SipAddrSpec* sipAddr, const SipAddrSpec* other, Uak_st_error* err);

// Header results.
inline constexpr std::uint32_t kHdrNoMatch = 0;
inline constexpr std::uint32_t kHdrMatch = 1;
inline constexpr std::uint32_t kHdrUriOnly = 2;
inline constexpr std::uint32_t kHdrUserContained = 3;

[[nodiscard]] int uak_fn_uaCompareFullURI(const SipHeader* a, const SipHeader* b, std::uint32_t tagsMatch,
                                          std::uint32_t* result, Uak_st_error* err);
// Tags, and with the toolkit's compare mode other than 0 the full URIs.
[[nodiscard]] int uak_fn_uaCompareSipHeaderFromTo(const SipHeader* a, const SipHeader* b, std::uint32_t* result,
                                                  std::uint32_t toTagLenient, Uak_st_error* err);
// Always 1; the error code is 2059 when the local headers match and the remote ones do not.
int uak_fn_uaCompareCallObjectKeyHeaders(const Uak_st_callObjectKey* a, const Uak_st_callObjectKey* b,
                                         std::uint32_t* result, std::uint32_t toTagLenient, Uak_st_error* err);
// Fills the common info's key from an outgoing request: From, To, Call-ID and top Via branch.
[[nodiscard]] int uak_fn_uaGenerateCallLegKey(const SipMessage* msg, Uak_st_commonInfo* commonInfo, Uak_st_error* err);
// 1 when the message belongs to the transaction of that branch (or, without a branch, of that
// CSeq method and number and no branch of its own).
int uak_fn_uaIsMessageOfTransaction(const SipMessage* msg, const char* viaBranch, const char* method,
                                    std::uint32_t cseqNumber, Uak_st_error* err);

// Adds a parameter with the values to the header at the index (or at the end) for the header
// types that carry parameters; for others it does nothing and succeeds.
[[nodiscard]] int uak_ivk_uaInsertHeaderParam(SipHeader* h, const char* name, const std::vector<std::string>* values,
                                              std::uint32_t index, Uak_st_error* err);
// sip and sips: a URL of user "@" host (or host) and the port (0 none); another scheme or none:
// an other-URI "<scheme>:<address>" (or the address).
[[nodiscard]] int uak_ivk_uaMakeAddrSpecFromConstituents(Ref<SipAddrSpec>* out, const char* address,
                                                         std::uint16_t port, const char* scheme, Uak_st_error* err);

// Fixed session-timer facts: the least session interval accepted (s) and that the timer is on.
inline std::uint32_t uak_fn_uaGetLocalMinSe() { return 10; }
inline std::uint32_t uak_fn_uaIsSessionTimerOn() { return 1; }

}  // namespace sip
