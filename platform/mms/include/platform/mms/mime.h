// MIME text helpers shared by the container library and its callers: type parameters, RFC 2047
// encoded words, base64 and quoted-printable. Pure.
#pragma once

#include <string>
#include <string_view>

namespace platform::mms {

// A parameter of a MIME type text ("audio/amr; name=voice"): the value of `name` (ignoring case,
// quotes removed), empty when absent; with an empty `name` the bare type (blanks removed).
std::string MimeParameter(std::string_view type, std::string_view name);

std::string Base64Encode(std::string_view bytes);
// Characters outside the alphabet are skipped; decoding stops at "=".
std::string Base64Decode(std::string_view text);
std::string QuotedPrintableDecode(std::string_view text);

// A header text with its RFC 2047 encoded words decoded: the bytes and the charset name of the
// first encoded word ("" for plain text). Words of an unknown encoding stay as they are.
struct HeaderText {
  std::string bytes;
  std::string charset;
};
HeaderText DecodeHeaderWords(std::string_view text);
// `utf8` as one "=?utf-8?B?...?=" word when it holds anything outside printable ASCII.
std::string EncodeHeaderWord(std::string_view utf8);

}  // namespace platform::mms
