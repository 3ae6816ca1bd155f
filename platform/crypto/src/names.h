// Decoded X.500 names, shared by the name functions and the decoders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/src/objects.h"

namespace platform::crypto {

struct Attribute {
  std::string oid;
  int asn1_type = 0;      // OpenSSL's V_ASN1_* of a decoded value
  Bytes bytes;            // the decoded value's content octets
  std::u16string text;    // a value parsed from text
};
using Rdn = std::vector<Attribute>;

std::optional<std::vector<Rdn>> DecodeRdns(const BYTE* der, size_t length);
// Text of a string value; nullopt for a type that is no string.
std::optional<std::u16string> StringText(int asn1_type, const Bytes& bytes);
std::u16string AttributeText(const Attribute& a);
std::u16string NameText(const std::vector<Rdn>& rdns, DWORD str_type);
std::optional<std::u16string> FirstAttribute(const std::vector<Rdn>& rdns, const char* oid);
// Text of a record's value by its CERT_RDN_* type.
std::u16string ValueText(DWORD type, const BYTE* data, size_t length);
Bytes Tlv(int tag, const Bytes& content);
DWORD RdnType(int asn1_type);
Bytes WideBytes(const std::u16string& text);
void RdnValue(const Attribute& a, DWORD* type, Bytes* value);

struct ParsedName {
  std::optional<std::vector<Rdn>> rdns;
  size_t error_at = 0;  // index of the fault in the text
};
ParsedName ParseName(std::u16string_view text, DWORD str_type);
// DER of parsed attributes (text values): PrintableString when the text allows, IA5String for
// e-mail and domain components, else UTF8String. Empty on failure.
Bytes EncodeName(const std::vector<Rdn>& rdns, bool reverse);

}  // namespace platform::crypto
