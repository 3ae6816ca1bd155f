// X.500 names as text and back, attribute values as text, and the display names of a
// certificate.
#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "platform/crypto/src/names.h"
#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::crypto {
namespace {

struct X500Key {
  const char* oid;
  const char16_t* key;
};
// The keys of the X.500 form, looked up both ways. Order matters only for keys that share an
// identifier: the first is the one written.
constexpr X500Key kKeys[] = {
    {"2.5.4.3", u"CN"},
    {"2.5.4.7", u"L"},
    {"2.5.4.10", u"O"},
    {"2.5.4.11", u"OU"},
    {"1.2.840.113549.1.9.1", u"E"},
    {"1.2.840.113549.1.9.1", u"Email"},
    {"2.5.4.6", u"C"},
    {"2.5.4.8", u"S"},
    {"2.5.4.8", u"ST"},
    {"2.5.4.9", u"STREET"},
    {"2.5.4.12", u"T"},
    {"2.5.4.12", u"Title"},
    {"2.5.4.42", u"G"},
    {"2.5.4.42", u"GivenName"},
    {"2.5.4.43", u"I"},
    {"2.5.4.43", u"Initials"},
    {"2.5.4.4", u"SN"},
    {"0.9.2342.19200300.100.1.25", u"DC"},
    {"2.5.4.5", u"SERIALNUMBER"},
    {"2.5.4.13", u"Description"},
    {"2.5.4.17", u"PostalCode"},
    {"2.5.4.18", u"POBox"},
    {"2.5.4.20", u"Phone"},
    {"2.5.4.46", u"dnQualifier"},
    {"0.9.2342.19200300.100.1.1", u"UID"},
};

const char16_t* KeyOf(const std::string& oid) {
  for (const auto& k : kKeys) {
    if (oid == k.oid) return k.key;
  }
  return nullptr;
}

// Ignores case and accepts the alternative spellings, so "st" and "S" both give 2.5.4.8. On null,
// ParseName goes on to try the key as a dotted identifier.
const char* OidOfKey(std::u16string_view key) {
  for (const auto& k : kKeys) {
    if (platform::EqualsIgnoreCase(key, k.key)) return k.oid;
  }
  return nullptr;
}

// Tells which values would not survive being read back by ParseName without quotes: it trims outer
// spaces and splits at separators. An empty value is quoted too, so that it shows as "".
bool NeedsQuotes(const std::u16string& v) {
  if (v.empty()) return true;
  if (v.front() == u' ' || v.back() == u' ') return true;
  for (char16_t c : v) {
    if (c == u',' || c == u'+' || c == u'=' || c == u'"' || c == u'\r' || c == u'\n' ||
        c == u'<' || c == u'>' || c == u'#' || c == u';') {
      return true;
    }
  }
  return false;
}

std::u16string Hex(const BYTE* data, size_t n) {
  static const char16_t* kDigits = u"0123456789ABCDEF";
  std::u16string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Counts are in characters and include the terminator. Without a buffer the needed count is
// returned; otherwise the text is cut to fit and stays terminated. "Alice" with length 4 writes
// "Ali" and a zero and returns 4, while a size query returns 6.
DWORD WriteText(const std::u16string& text, LPWSTR out, DWORD length) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (out == nullptr || length == 0) return needed;
  const DWORD n = std::min<DWORD>(length - 1, static_cast<DWORD>(text.size()));
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
  return n + 1;
}

struct NameDeleter {
  void operator()(OsslName* n) const { X509_NAME_free(n); }
};
using NamePtr = std::unique_ptr<OsslName, NameDeleter>;

// Gives null for missing or empty input as well as for bytes that do not decode, so callers need
// one check only.
NamePtr DecodeName(const BYTE* der, size_t length) {
  if (der == nullptr || length == 0) return nullptr;
  const unsigned char* p = der;
  return NamePtr(d2i_X509_NAME(nullptr, &p, static_cast<long>(length)));
}

// OpenSSL keeps a name as a flat list in which entries of one RDN share a set number. A change of
// that number starts a new RDN: sets 0, 0, 1 become one RDN of two attributes and one of a single
// attribute.
std::vector<Rdn> RdnsOf(OsslName* name) {
  std::vector<Rdn> rdns;
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (rdns.empty() || set != last_set) rdns.emplace_back();
    last_set = set;
    // A decoded attribute carries its ASN.1 type and raw content, and its text stays empty.
    // Attributes from ParseName carry text instead. AttributeText and RdnValue need the first
    // kind, EncodeName the second.
    Attribute a;
    a.oid = OidText(X509_NAME_ENTRY_get_object(entry));
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    a.asn1_type = ASN1_STRING_type(value);
    a.bytes.assign(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    rdns.back().push_back(std::move(a));
  }
  return rdns;
}

}  // namespace

// Takes content bytes without tag and length. An empty optional means the type is not a string,
// which callers use as a test; an empty string of a valid type still yields empty text.
std::optional<std::u16string> StringText(int asn1_type, const Bytes& bytes) {
  std::u16string out;
  switch (asn1_type) {
    case V_ASN1_UTF8STRING:
      return platform::ToUtf16(std::string(bytes.begin(), bytes.end()));
    case V_ASN1_BMPSTRING:
      // BMPString units are big-endian, so 00 41 becomes "A". A last odd byte is dropped.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
      }
      return out;
    case V_ASN1_UNIVERSALSTRING: {
      std::string utf8;
      for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const uint32_t c = static_cast<uint32_t>(bytes[i]) << 24 | bytes[i + 1] << 16 |
                           bytes[i + 2] << 8 | bytes[i + 3];
        // Code points above 0xFFFF are split into a surrogate pair. For 0x1F600 the rest after
        // subtracting 0x10000 is 0xF600: its upper part 0x3D gives 0xD83D and its low ten bits
        // 0x200 give 0xDE00. Values beyond 0x10FFFF become the replacement character.
        if (c < 0x10000) {
          out.push_back(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
          out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
          out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
          out.push_back(u'\uFFFD');
        }
      }
      return out;
    }
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
      // Each byte becomes the character of the same number, which is Latin-1, whatever the 8-bit
      // type formally allows.
      for (BYTE b : bytes) out.push_back(static_cast<char16_t>(b));
      return out;
    default:
      return std::nullopt;
  }
}

// Writes one DER element with a single-byte tag and the shortest length form. Up to 127 bytes the
// length is one byte; above that, a count byte comes first. 200 bytes give 81 C8, and 300 bytes
// give 82 01 2C, a 4-byte header with the tag.
Bytes Tlv(int tag, const Bytes& content) {
  const size_t n = content.size();
  size_t length_bytes = 0;
  for (size_t v = n; v != 0; v >>= 8) ++length_bytes;
  const size_t header = n < 0x80 ? 2 : 2 + length_bytes;
  Bytes out(header + n);
  out[0] = static_cast<BYTE>(tag);
  if (n < 0x80) {
    out[1] = static_cast<BYTE>(n);
  } else {
    out[1] = static_cast<BYTE>(0x80 | length_bytes);
    for (size_t i = 0; i < length_bytes; ++i) {
      // The most significant length byte goes first: for 300, i = 0 shifts by 8 and stores 01, and
      // i = 1 stores 2C.
      out[2 + i] = static_cast<BYTE>(n >> (8 * (length_bytes - 1 - i)));
    }
  }
  if (n != 0) std::memcpy(out.data() + header, content.data(), n);
  return out;
}

// UTF8String has no case of its own and falls to the encoded blob, which makes RdnValue keep the
// whole element for it.
DWORD RdnType(int asn1_type) {
  switch (asn1_type) {
    case V_ASN1_PRINTABLESTRING: return CERT_RDN_PRINTABLE_STRING;
    case V_ASN1_NUMERICSTRING: return CERT_RDN_NUMERIC_STRING;
    case V_ASN1_T61STRING: return CERT_RDN_TELETEX_STRING;
    case V_ASN1_VIDEOTEXSTRING: return CERT_RDN_VIDEOTEX_STRING;
    case V_ASN1_IA5STRING: return CERT_RDN_IA5_STRING;
    case V_ASN1_GRAPHICSTRING: return CERT_RDN_GRAPHIC_STRING;
    case V_ASN1_VISIBLESTRING: return CERT_RDN_VISIBLE_STRING;
    case V_ASN1_GENERALSTRING: return CERT_RDN_GENERAL_STRING;
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING: return CERT_RDN_UNICODE_STRING;
    case V_ASN1_OCTET_STRING: return CERT_RDN_OCTET_STRING;
    default: return CERT_RDN_ENCODED_BLOB;
  }
}

// Low byte first, regardless of the host's byte order: U+20AC becomes AC 20. ValueText reads wide
// values back in the same order.
Bytes WideBytes(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// A decoded value as the name record holds it: 8-bit strings as their bytes, BMP and universal
// strings as wide text, everything else (UTF8String included) as the whole DER element.
void RdnValue(const Attribute& a, DWORD* type, Bytes* value) {
  *type = RdnType(a.asn1_type);
  // The encoded case rebuilds the header that decoding removed, so a UTF8String "A" becomes 0C 01
  // 41. For a SEQUENCE or SET, OpenSSL keeps the header in the stored bytes, and wrapping them
  // again would nest the element in itself.
  if (*type == CERT_RDN_UNICODE_STRING) {
    *value = WideBytes(StringText(a.asn1_type, a.bytes).value_or(u""));
  } else if (*type == CERT_RDN_ENCODED_BLOB) {
    *value = (a.asn1_type == V_ASN1_SEQUENCE || a.asn1_type == V_ASN1_SET) ? a.bytes : Tlv(a.asn1_type, a.bytes);
  } else {
    *value = a.bytes;
  }
}

// An empty optional means the bytes could not be decoded. A valid name without any RDN gives an
// empty vector instead, and callers can tell the two apart.
std::optional<std::vector<Rdn>> DecodeRdns(const BYTE* der, size_t length) {
  NamePtr name = DecodeName(der, length);
  if (!name) return std::nullopt;
  return RdnsOf(name.get());
}

// Reads values in the form RdnValue writes them, with the type deciding how the bytes are
// understood. Wide values are little-endian here, unlike the BMPString content that StringText
// takes.
std::u16string ValueText(DWORD type, const BYTE* data, size_t length) {
  std::u16string out;
  switch (type) {
    case CERT_RDN_UNICODE_STRING:
      for (size_t i = 0; i + 1 < length; i += 2) {
        out.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
      }
      return out;
    case CERT_RDN_ANY_TYPE:
    case CERT_RDN_ENCODED_BLOB: {
      const unsigned char* p = data;
      ASN1_TYPE* any = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(length));
      std::optional<std::u16string> text;
      // Booleans, nulls and object identifiers hold no string in the union, so they are excluded
      // before asn1_string is read.
      if (any != nullptr && any->type != V_ASN1_BOOLEAN && any->type != V_ASN1_NULL &&
          any->type != V_ASN1_OBJECT && any->value.asn1_string != nullptr) {
        const ASN1_STRING* s = any->value.asn1_string;
        text = StringText(any->type, Bytes(ASN1_STRING_get0_data(s),
                                           ASN1_STRING_get0_data(s) + ASN1_STRING_length(s)));
      }
      ASN1_TYPE_free(any);
      // The text is already a copy, so freeing the ASN1_TYPE first does no harm. Whatever is not a
      // readable string is shown as the hex of the input: 05 00 gives "#0500".
      return text.value_or(u"#" + Hex(data, length));
    }
    case CERT_RDN_OCTET_STRING:
      return u"#" + Hex(data, length);
    default:
      for (size_t i = 0; i < length; ++i) out.push_back(static_cast<char16_t>(data[i]));
      return out;
  }
}

// A value that is not a string is shown as the hex of its complete element, header included: an
// octet string holding 01 02 gives "#04020102".
std::u16string AttributeText(const Attribute& a) {
  const auto text = StringText(a.asn1_type, a.bytes);
  if (text) return *text;
  const Bytes der = (a.asn1_type == V_ASN1_SEQUENCE || a.asn1_type == V_ASN1_SET) ? a.bytes : Tlv(a.asn1_type, a.bytes);
  return u"#" + Hex(der.data(), der.size());
}

// The low 16 bits of str_type choose the form and the bits above are flags. The X.500 form writes
// short keys, the OID form dotted identifiers, and any other form the values alone.
std::u16string NameText(const std::vector<Rdn>& rdns, DWORD str_type) {
  const DWORD form = str_type & 0xFFFF;
  std::u16string separator = u", ";
  if (str_type & CERT_NAME_STR_SEMICOLON_FLAG) separator = u"; ";
  // Checked last, so line breaks win if the semicolon flag is set as well.
  if (str_type & CERT_NAME_STR_CRLF_FLAG) separator = u"\r\n";
  // Without plus signs, attributes of one RDN are joined like separate RDNs, and the grouping can
  // no longer be seen in the text.
  const std::u16string plus = (str_type & CERT_NAME_STR_NO_PLUS_FLAG) ? separator : u" + ";
  const bool quote = (str_type & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;
  std::vector<const Rdn*> order;
  for (const auto& rdn : rdns) order.push_back(&rdn);
  // Only the RDNs are reversed; attributes inside one keep their order. Pointers are used so that
  // the caller's vector stays as it is.
  if (str_type & CERT_NAME_STR_REVERSE_FLAG) std::reverse(order.begin(), order.end());
  std::u16string out;
  bool first_rdn = true;
  for (const Rdn* rdn : order) {
    if (!first_rdn) out += separator;
    first_rdn = false;
    bool first_attr = true;
    for (const Attribute& a : *rdn) {
      if (!first_attr) out += plus;
      first_attr = false;
      if (form == CERT_X500_NAME_STR || form == CERT_OID_NAME_STR) {
        const char16_t* key = form == CERT_X500_NAME_STR ? KeyOf(a.oid) : nullptr;
        out += key != nullptr ? std::u16string(key) : platform::ToUtf16(a.oid);
        out += u"=";
      }
      std::u16string value = AttributeText(a);
      if (quote && NeedsQuotes(value)) {
        std::u16string quoted = u"\"";
        for (char16_t c : value) {
          // A quote inside a quoted value is doubled, the form ParseName undoes: a"b is written as
          // "a""b".
          if (c == u'"') quoted += u'"';
          quoted += c;
        }
        value = quoted + u"\"";
      }
      out += value;
    }
  }
  return out;
}

// Searches in encoded order, so with several matching attributes the one nearest the start of the
// name wins.
std::optional<std::u16string> FirstAttribute(const std::vector<Rdn>& rdns, const char* oid) {
  for (const auto& rdn : rdns) {
    for (const auto& a : rdn) {
      if (a.oid == oid) return AttributeText(a);
    }
  }
  return std::nullopt;
}

}  // namespace platform::crypto

using platform::crypto::Bytes;
using platform::crypto::Rdn;

DWORD CertNameToStrW(DWORD /*encoding*/, const CERT_NAME_BLOB* name, DWORD str_type, LPWSTR text,
                     DWORD length) {
  std::u16string out;
  // A missing or undecodable name still produces a result: the empty text, for which WriteText
  // returns 1. Only the last error tells a decoding failure apart from an empty name.
  if (name != nullptr) {
    const auto rdns = platform::crypto::DecodeRdns(name->pbData, name->cbData);
    if (rdns) out = platform::crypto::NameText(*rdns, str_type);
    else SetLastError(platform::crypto::Asn1Error(name->pbData, name->cbData, 0x30));
  }
  return platform::crypto::WriteText(out, text, length);
}

DWORD CertRDNValueToStrW(DWORD value_type, const CERT_RDN_VALUE_BLOB* value, LPWSTR text,
                         DWORD length) {
  std::u16string out;
  // A null data pointer is accepted only with a length of zero, because ValueText reads the bytes
  // directly.
  if (value != nullptr && (value->pbData != nullptr || value->cbData == 0)) {
    out = platform::crypto::ValueText(value_type, value->pbData, value->cbData);
  }
  return platform::crypto::WriteText(out, text, length);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* type_para,
                         LPWSTR text, DWORD length) {
  std::u16string out;
  std::optional<std::u16string> friendly;
  std::vector<std::u16string> emails;
  std::vector<std::u16string> dns_names;
  std::optional<std::vector<Rdn>> rdns;
  {
    auto& objects = platform::crypto::Objects::Get();
    // The certificate may be used only while this lock is held. Names, friendly name and
    // alternative names are therefore copied into locals inside the block, and the choice between
    // them is made after it.
    std::lock_guard lock(objects.Lock());
    platform::crypto::CertObject* cert = objects.FindCert(context);
    if (cert == nullptr) return platform::crypto::WriteText(out, text, length);
    // The issuer flag switches both sources together: the name taken from the certificate and the
    // alternative-name extension read below.
    const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
    const auto& blob = issuer ? cert->issuer : cert->subject;
    rdns = platform::crypto::DecodeRdns(blob.data(), blob.size());
    auto it = cert->props.find(CERT_FRIENDLY_NAME_PROP_ID);
    if (it != cert->props.end()) {
      std::u16string f;
      // The property holds little-endian UTF-16 bytes. Reading stops at the first zero character
      // or when fewer than two bytes are left.
      for (size_t i = 0; i + 1 < it->second.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(it->second[i] | it->second[i + 1] << 8);
        if (c == 0) break;
        f.push_back(c);
      }
      friendly = f;
    }
    // Null if the certificate has no such extension. OpenSSL then reports a count of -1, so the
    // loop does not run, and the free below accepts null.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(
        cert->x509.get(), issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      if (g->type == GEN_EMAIL || g->type == GEN_DNS) {
        const ASN1_IA5STRING* s = g->d.ia5;
        std::u16string v = platform::ToUtf16(std::string(
            reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)));
        (g->type == GEN_EMAIL ? emails : dns_names).push_back(v);
      }
    }
    GENERAL_NAMES_free(names);
  }
  // An undecodable name is treated like one without attributes, so the lookups below can still
  // fall back to the alternative names.
  if (!rdns) rdns.emplace();
  // Picks a display name by falling back in order: common name, organizational unit, organization,
  // the first mail address among the alternative names, then the mail attribute of the name
  // itself.
  auto simple = [&]() -> std::u16string {
    for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10"}) {
      if (auto v = platform::crypto::FirstAttribute(*rdns, oid)) return *v;
    }
    if (!emails.empty()) return emails.front();
    if (auto v = platform::crypto::FirstAttribute(*rdns, "1.2.840.113549.1.9.1")) return *v;
    return {};
  };
  switch (type) {
    case CERT_NAME_EMAIL_TYPE:
      if (!emails.empty()) out = emails.front();
      else out = platform::crypto::FirstAttribute(*rdns, "1.2.840.113549.1.9.1").value_or(u"");
      break;
    case CERT_NAME_RDN_TYPE:
      // What type_para points to depends on the type: a DWORD with string flags here, a dotted
      // identifier string for the attribute type below.
      out = platform::crypto::NameText(
          *rdns, type_para != nullptr ? *static_cast<const DWORD*>(type_para) : CERT_X500_NAME_STR);
      break;
    case CERT_NAME_ATTR_TYPE:
      if (type_para != nullptr) {
        out = platform::crypto::FirstAttribute(*rdns, static_cast<const char*>(type_para)).value_or(u"");
      }
      break;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      out = simple();
      break;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
      out = friendly ? *friendly : simple();
      break;
    case CERT_NAME_DNS_TYPE:
      // Alternative DNS names take precedence, and the common name is used only when there are
      // none.
      if (!dns_names.empty()) out = dns_names.front();
      else out = platform::crypto::FirstAttribute(*rdns, "2.5.4.3").value_or(u"");
      break;
    default:
      break;
  }
  return platform::crypto::WriteText(out, text, length);
}

BOOL CertStrToNameW(DWORD /*encoding*/, LPCWSTR text, DWORD str_type, void* /*reserved*/,
                    BYTE* encoded, DWORD* length, LPCWSTR* error) {
  // Cleared first, so it is non-null afterwards only when ParseName found a syntax error. It then
  // points into the caller's own text and is valid only as long as that is. A name that parses but
  // does not encode leaves it null.
  if (error != nullptr) *error = nullptr;
  if (text == nullptr || length == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  auto parsed = platform::crypto::ParseName(platform::WideView(text), str_type);
  if (!parsed.rdns) {
    if (error != nullptr) *error = text + parsed.error_at;
    SetLastError(CRYPT_E_INVALID_X500_STRING);
    return FALSE;
  }
  // The reverse flag is applied here, not in ParseName, whose result keeps the order of the text.
  const Bytes der = platform::crypto::EncodeName(*parsed.rdns, (str_type & CERT_NAME_STR_REVERSE_FLAG) != 0);
  if (der.empty()) {
    SetLastError(CRYPT_E_INVALID_X500_STRING);
    return FALSE;
  }
  return platform::crypto::CopyOut(der.data(), der.size(), encoded, length);
}

namespace platform::crypto {

// Reads key, equals sign, value and separator until the text ends. "CN=A+OU=B, O=C" gives two
// RDNs, the first holding CN and OU, the second O. The list is built in a local and moved into the
// result only at the end, so a failure leaves rdns unset and error_at at the offending position.
ParsedName ParseName(std::u16string_view text, DWORD str_type) {
  ParsedName result;
  std::vector<Rdn> rdns;
  size_t i = 0;
  const bool semicolon_only = (str_type & CERT_NAME_STR_SEMICOLON_FLAG) != 0;
  const bool comma_only = (str_type & CERT_NAME_STR_COMMA_FLAG) != 0;
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  };
  // Line breaks separate in every mode. Of the two flags, the semicolon one wins if both are set;
  // without either, commas and semicolons both count.
  auto is_rdn_separator = [&](char16_t c) {
    if (c == u'\r' || c == u'\n') return true;
    if (semicolon_only) return c == u';';
    if (comma_only) return c == u',';
    return c == u',' || c == u';';
  };
  auto fail = [&](size_t at) {
    result.error_at = std::min(at, text.size());
    return result;
  };
  bool new_rdn = true;
  skip_space();
  while (i < text.size()) {
    const size_t key_start = i;
    while (i < text.size() && text[i] != u'=' && !is_rdn_separator(text[i]) && text[i] != u'+') ++i;
    // A key that meets a separator, a plus sign or the end before its equals sign is reported at
    // the key's first character.
    if (i >= text.size() || text[i] != u'=') return fail(key_start);
    std::u16string_view key = text.substr(key_start, i - key_start);
    while (!key.empty() && (key.back() == u' ' || key.back() == u'\t')) key.remove_suffix(1);
    ++i;  // '='
    std::string oid;
    if (const char* known = OidOfKey(key)) {
      oid = known;
    } else {
      std::u16string_view dotted = key;
      // The prefix is removed only when something follows it, so "OID.2.5.4.3" is looked up as
      // 2.5.4.3.
      if (dotted.size() > 4 && platform::EqualsIgnoreCase(dotted.substr(0, 4), u"OID.")) {
        dotted.remove_prefix(4);
      }
      const std::string candidate = platform::ToUtf8(dotted);
      // The object only proves that the identifier is well formed and is freed at once; the dotted
      // text is what gets stored.
      ASN1_OBJECT* obj = candidate.empty() ? nullptr : OBJ_txt2obj(candidate.c_str(), 1);
      if (obj == nullptr) return fail(key_start);
      ASN1_OBJECT_free(obj);
      oid = candidate;
    }
    skip_space();
    std::u16string value;
    if (i < text.size() && text[i] == u'"') {
      ++i;
      for (;;) {
        // A missing closing quote is reported at the end of the text, not where the quote was
        // opened.
        if (i >= text.size()) return fail(i);
        if (text[i] == u'"') {
          // Two quotes in a row stand for one quote inside the value, so the next character must
          // be looked at before the value is closed.
          if (i + 1 < text.size() && text[i + 1] == u'"') {
            value += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      skip_space();
      // After the closing quote only spaces may come before a separator or plus sign: "A"B fails
      // at the B.
      if (i < text.size() && !is_rdn_separator(text[i]) && text[i] != u'+') return fail(i);
    } else {
      const size_t start = i;
      while (i < text.size() && !is_rdn_separator(text[i]) && text[i] != u'+') {
        // A quote is allowed only as the first character of a value, so A"B is refused at the
        // quote.
        if (text[i] == u'"') return fail(i);
        ++i;
      }
      value = std::u16string(text.substr(start, i - start));
      while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.pop_back();
    }
    Attribute a;
    a.oid = oid;
    a.text = value;
    // new_rdn is false only right after a plus sign, when the attribute joins the RDN before it.
    if (new_rdn || rdns.empty()) rdns.emplace_back();
    rdns.back().push_back(std::move(a));
    new_rdn = true;
    if (i < text.size()) {
      // With the no-plus flag a plus sign still ends the value, but the next attribute starts an
      // RDN of its own.
      if (text[i] == u'+' && (str_type & CERT_NAME_STR_NO_PLUS_FLAG) == 0) new_rdn = false;
      ++i;
      while (i < text.size() && (text[i] == u'\r' || text[i] == u'\n')) ++i;
      skip_space();
      // "CN=A," is refused with position 5, the end of the text.
      if (i >= text.size()) return fail(i);  // a separator with nothing after it
    }
  }
  // Reached with no attributes only if the text is empty or blank, which counts as an error at
  // position 0.
  if (rdns.empty()) return fail(0);
  result.rdns = std::move(rdns);
  return result;
}

namespace {

// Tests for the PrintableString character set, which lacks "@", "*" and "_" among others. Empty
// text passes.
bool Printable(const std::u16string& v) {
  for (char16_t c : v) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || std::u16string_view(u" '()+,-./:=?").find(c) !=
                                                    std::u16string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool Ia5(const std::u16string& v) {
  for (char16_t c : v) {
    if (c > 0x7F) return false;
  }
  return true;
}

}  // namespace

// Builds the name entry by entry and returns its DER. Empty bytes signal a bad identifier or a
// refused entry, and the half-built name is then released by its pointer. A list without RDNs is
// not a failure: it encodes as 30 00.
Bytes EncodeName(const std::vector<Rdn>& rdns, bool reverse) {
  NamePtr name(X509_NAME_new());
  std::vector<const Rdn*> order;
  for (const auto& rdn : rdns) order.push_back(&rdn);
  if (reverse) std::reverse(order.begin(), order.end());
  for (const Rdn* rdn : order) {
    bool first = true;
    for (const Attribute& a : *rdn) {
      ASN1_OBJECT* obj = OBJ_txt2obj(a.oid.c_str(), 1);
      if (obj == nullptr) return {};
      // Mail and domain component attributes are defined as IA5String, so that type is tried first
      // for them. Other values become PrintableString if they can, and UTF8String otherwise:
      // "Example" is printable, "a_b" is not.
      const bool ia5_key = a.oid == "1.2.840.113549.1.9.1" || a.oid == "0.9.2342.19200300.100.1.25";
      int type = V_ASN1_UTF8STRING;
      std::string bytes = platform::ToUtf8(a.text);
      if (ia5_key && Ia5(a.text)) type = V_ASN1_IA5STRING;
      else if (Printable(a.text)) type = V_ASN1_PRINTABLESTRING;
      // The -1 position appends. The last argument does the grouping: 0 starts a new set for the
      // first attribute of an RDN, and -1 puts the following ones into the set of the entry
      // before.
      const int ok = X509_NAME_add_entry_by_OBJ(name.get(), obj, type,
                                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                                static_cast<int>(bytes.size()), -1, first ? 0 : -1);
      // Freed before the result is tested, so that both paths release it; the entry holds its own
      // copy.
      ASN1_OBJECT_free(obj);
      if (ok != 1) return {};
      first = false;
    }
  }
  unsigned char* der = nullptr;
  const int n = i2d_X509_NAME(name.get(), &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

}  // namespace platform::crypto
