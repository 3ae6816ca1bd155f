// A certificate's fields as text, and decoded names whose UTF8String values are UTF-16.
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"
#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/kgl/string.h"
#include "wlan/supplicant/kgl/utf8.h"

namespace {

// Turns parts of one certificate into display text. ybCertImpl::DoGetField picks a helper by field
// number; most helpers read the certificate context or its CERT_INFO, build a u16string and report
// success, and StoreText then copies the result into a BSTR for the caller. Platform calls that
// fill a caller's buffer run twice, first for the size and then for the data, while decodes that
// allocate hand their block to a LocalBlock or a ybDecodedName, which frees it. ybDecodedName also
// replaces name values still in encoded UTF8String form with UTF-16 text held in its own buffers,
// so its decoded structure is usable only until the next Decode or Free.
constexpr DWORD kIssuerForm = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
// Same reversed order of relative names as the issuer form, but separated by semicolons.
constexpr DWORD kSubjectForm = kIssuerForm | CERT_NAME_STR_SEMICOLON_FLAG;

// The platform's LocalAlloc block of a decoded object.
struct LocalBlock {
  // Frees on every return path of the helpers. Pass the block by pointer: a copy would free the
  // same memory twice.
  ~LocalBlock() {
    if (data != nullptr) LocalFree(data);
  }
  void* data = nullptr;
};

// Ownership of the BSTR passes to the caller. The explicit length keeps embedded zeros, and empty
// text still yields a non-null BSTR, which DoGetField counts as success.
void StoreText(BSTR* out, const std::u16string& text) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (*out == nullptr) kglRaise(kglOutOfMemoryException("cannot allocate field text"), __LINE__, "ybCertImpl");
}

// A null pointer gives empty text. The cast to unsigned char stops sign extension where char is
// signed: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Widen(const char* text) {
  std::u16string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// Counted rather than terminated, so zero bytes are kept as characters.
std::u16string WidenBytes(const BYTE* bytes, DWORD length) {
  std::u16string out;
  for (DWORD i = 0; i < length; ++i) out.push_back(bytes[i]);
  return out;
}

template <class... Args>
std::u16string Format(const char* format, Args... args) {
  // Longer output is cut to 127 characters, so long values such as a modulus are appended in small
  // pieces.
  char text[128];
  const int n = std::snprintf(text, sizeof text, format, args...);
  return Widen(n > 0 ? text : "");
}

// Falls back to the dotted identifier when the platform has no name for it. The info block belongs
// to the platform and is not freed here.
std::u16string OidName(const char* oid, DWORD group) {
  PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, group);
  if (info != nullptr && info->pwszName != nullptr) return info->pwszName;
  return Widen(oid);
}

bool NameText(const CERT_NAME_BLOB* name, DWORD size_form, DWORD text_form, std::u16string* text) {
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, name, size_form, nullptr, 0);
  if (n == 0) return false;
  kglWideBuffer buffer;
  buffer.Reserve(n);
  const DWORD written = CertNameToStrW(X509_ASN_ENCODING, name, text_form, buffer.data.get(), n);
  if (written == 0) return false;
  // The returned count includes the terminator, which is left out of the text.
  text->assign(buffer.data.get(), written - 1);
  return true;
}

// The text depends on the time zone of the machine, since the UTC time is converted to local time
// first. For example, 13:05:09 prints as "1:05:09 PM".
bool DateText(const FILETIME& utc, std::u16string* text) {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                          "Saturday"};
  static constexpr const char* kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                                            "August", "September", "October", "November", "December"};
  FILETIME local{};
  SYSTEMTIME time{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return false;
  // Both values index the name tables; months count from 1, days of the week from 0 for Sunday.
  if (time.wDayOfWeek > 6 || time.wMonth < 1 || time.wMonth > 12) return false;
  // Hours up to 12 print as they are with "AM" (noon is "12 ... AM").
  const bool pm = time.wHour > 12;
  *text = Format("%s, %s %d, %d, %d:%2.2d:%2.2d %s", kDays[time.wDayOfWeek], kMonths[time.wMonth - 1],
                 time.wDay, time.wYear, pm ? time.wHour - 12 : time.wHour, time.wMinute, time.wSecond,
                 pm ? "PM" : "AM");
  return true;
}

// Leaves the text untouched on failure and replaces it whole on success, so the caller may pass in
// a string that already holds the algorithm name.
bool RsaKeyText(const CERT_PUBLIC_KEY_INFO& key, std::u16string* text) {
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncodings, RSA_CSP_PUBLICKEYBLOB, key.PublicKey.pbData, key.PublicKey.cbData,
                           CRYPT_DECODE_NOCOPY_FLAG, nullptr, nullptr, &size)) {
    return false;
  }
  kglByteBuffer blob;
  blob.Reserve(size);
  if (!CryptDecodeObjectEx(kEncodings, RSA_CSP_PUBLICKEYBLOB, key.PublicKey.pbData, key.PublicKey.cbData,
                           CRYPT_DECODE_NOCOPY_FLAG, nullptr, blob.data.get(), &size)) {
    return false;
  }
  // Header (8 bytes), magic, bit length, exponent, then the modulus least significant first.
  if (size < 20) return false;
  auto word = [&](DWORD at) {
    const BYTE* p = blob.data.get() + at;
    // Assembles a little-endian word: 01 00 01 00 gives 0x10001. The top byte is widened to DWORD
    // first so that its shift cannot reach a sign bit.
    return static_cast<DWORD>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24);
  };
  const DWORD bits = word(12);
  const DWORD exponent = word(16);
  const DWORD modulus_bytes = bits / 8;
  // The bit length comes from the blob itself, so it is checked against the bytes present: 2048
  // bits need 256 bytes after the first 20.
  if (modulus_bytes > size - 20) return false;
  std::u16string out = Format("RSA (%d), Modulus: ", static_cast<int>(bits));
  // Walks backwards so that the most significant byte prints first.
  for (DWORD i = modulus_bytes; i > 0; --i) out += Format("%02X", blob.data[20 + i - 1]);
  out += Format(", Public Exponent: %x", exponent);
  *text = out;
  return true;
}

// The extension's value decoded as `type` into one LocalAlloc block.
bool DecodeExtension(PCCERT_CONTEXT context, const char* oid, LPCSTR type, DWORD encoding, LocalBlock* block) {
  const CERT_INFO* info = context->pCertInfo;
  PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  DWORD size = 0;
  // With the allocate flag the platform writes a new block's address into block->data. With the
  // no-copy flag the decoded structure may point into the extension's own bytes, so the
  // certificate context must outlive the block.
  return CryptDecodeObjectEx(encoding, type, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG | (encoding == kEncodings ? CRYPT_DECODE_NOCOPY_FLAG : 0),
                             nullptr, &block->data, &size) != FALSE;
}

// The text of an other-name value: its bytes as a name value; UTF-16 types give their units,
// 8-bit types a character per byte. Only the value's own bytes are read.
bool OtherNameValue(const CERT_OTHER_NAME& other, std::u16string* text) {
  LocalBlock block;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncodings, X509_ANY_STRING, other.Value.pbData, other.Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG | CRYPT_DECODE_NOCOPY_FLAG, nullptr, &block.data, &size)) {
    return false;
  }
  const auto* value = static_cast<const CERT_NAME_VALUE*>(block.data);
  if (value->dwValueType == CERT_RDN_UNICODE_STRING) {
    const auto* units = reinterpret_cast<const char16_t*>(value->Value.pbData);
    // cbData counts bytes while assign wants UTF-16 units: 10 bytes give 5 characters.
    text->assign(units, value->Value.cbData / 2);
  } else {
    *text = WidenBytes(value->Value.pbData, value->Value.cbData);
  }
  return true;
}

// Joins the entries with ", ". The separator is added before the entry is examined, so an entry
// that gives no text still leaves its place between separators.
bool AltNameText(PCCERT_CONTEXT context, std::u16string* text) {
  LocalBlock block;
  if (!DecodeExtension(context, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, kEncodings, &block)) return false;
  const auto* names = static_cast<const CERT_ALT_NAME_INFO*>(block.data);
  std::u16string out;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (i > 0) out += u", ";
    switch (entry.dwAltNameChoice) {
      case CERT_ALT_NAME_OTHER_NAME: {
        std::u16string value;
        // One other name that cannot be decoded fails the whole field; the text built so far is
        // dropped.
        if (!OtherNameValue(*entry.pOtherName, &value)) return false;
        out += OidName(entry.pOtherName->pszObjId, CRYPT_EXT_OR_ATTR_OID_GROUP_ID) + u"=" + value;
        break;
      }
      // These three kinds share one string pointer in the entry's union, so pwszDNSName reads any
      // of them.
      case CERT_ALT_NAME_RFC822_NAME:
      case CERT_ALT_NAME_DNS_NAME:
      case CERT_ALT_NAME_URL:
        if (entry.pwszDNSName != nullptr) out += entry.pwszDNSName;
        break;
      // Both kinds are held as a length and bytes at the same place in the union, so IPAddress
      // serves for either.
      case CERT_ALT_NAME_DIRECTORY_NAME:
      case CERT_ALT_NAME_IP_ADDRESS:
        out += WidenBytes(entry.IPAddress.pbData, entry.IPAddress.cbData);
        break;
      case CERT_ALT_NAME_REGISTERED_ID:
        out += Widen(entry.pszRegisteredID);
        break;
      default:
        break;
    }
  }
  *text = out;
  return true;
}

// The first entry of the wanted kind decides the result, even if its value then fails to decode.
// Apart from other names, the kind must be one stored as a wide string, because pwszDNSName is
// read from the union.
bool FirstAltName(PCCERT_CONTEXT context, DWORD kind, DWORD encoding, std::u16string* text) {
  LocalBlock block;
  if (!DecodeExtension(context, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, encoding, &block)) return false;
  const auto* names = static_cast<const CERT_ALT_NAME_INFO*>(block.data);
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice != kind) continue;
    if (kind == CERT_ALT_NAME_OTHER_NAME) return OtherNameValue(*entry.pOtherName, text);
    *text = entry.pwszDNSName != nullptr ? entry.pwszDNSName : u"";
    return true;
  }
  return false;
}

// The most specific common name: relative names and their attributes from the last to the first.
bool CommonName(PCCERT_CONTEXT context, std::u16string* text) {
  // Decoded through ybDecodedName so that UTF8String values left encoded by the platform are
  // readable below. It must stay alive while info is used.
  ybDecodedName name;
  if (!name.Decode(context->pCertInfo->Subject.pbData, context->pCertInfo->Subject.cbData)) return false;
  const CERT_NAME_INFO* info = name.Info();
  // The counter is unsigned, so it runs from the count down to 1 and indexes with r - 1.
  for (DWORD r = info->cRDN; r > 0; --r) {
    const CERT_RDN& rdn = info->rgRDN[r - 1];
    for (DWORD a = rdn.cRDNAttr; a > 0; --a) {
      CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a - 1];
      // The null test must come first, because std::string cannot be built from a null pointer.
      if (attr.pszObjId == nullptr || std::string(attr.pszObjId) != szOID_COMMON_NAME) continue;
      const DWORD n = CertRDNValueToStrW(attr.dwValueType, &attr.Value, nullptr, 0);
      // Leaves only the inner loop: the search goes on with the preceding relative name.
      if (n == 0) break;
      kglWideBuffer buffer;
      buffer.Reserve(n);
      const DWORD written = CertRDNValueToStrW(attr.dwValueType, &attr.Value, buffer.data.get(), n);
      text->assign(buffer.data.get(), written > 0 ? written - 1 : 0);
      return true;
    }
  }
  return false;
}

bool EnhancedKeyUsage(PCCERT_CONTEXT context, std::u16string* text) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(context, 0, nullptr, &size)) return false;
  kglByteBuffer buffer;
  buffer.Reserve(size);
  // The structure and the identifier strings it points to both live in buffer, so the text must be
  // built before buffer goes out of scope.
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data.get());
  if (!CertGetEnhancedKeyUsage(context, 0, usage, &size)) return false;
  if (usage->cUsageIdentifier == 0) {
    // An empty list has two meanings that only the last error tells apart, so it must be read
    // before another platform call can change it.
    const DWORD error = GetLastError();
    if (error != CRYPT_E_NOT_FOUND) return false;  // 0: good for no use
    *text = kybEkuUsageAll;
    return true;
  }
  std::u16string out;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (i > 0) out += u", ";
    out += Widen(usage->rgpszUsageIdentifier[i]);
  }
  *text = out;
  return true;
}

// When the certificate has no such name, the platform reports a count of 1 for the terminator
// alone, so this succeeds with empty text.
bool SimpleDisplayName(PCCERT_CONTEXT context, std::u16string* text) {
  const DWORD n = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (n == 0) return false;
  kglWideBuffer buffer;
  buffer.Reserve(n);
  const DWORD written = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer.data.get(), n);
  text->assign(buffer.data.get(), written > 0 ? written - 1 : 0);
  return true;
}

// The platform hands the unique id out as its bits already; the text only says that it is there.
bool UniqueId(const CRYPT_BIT_STRING_BLOB& id, std::u16string* text) {
  if (id.cbData == 0 || id.pbData == nullptr) return false;
  *text = u"Needs Conversion";
  return true;
}

}  // namespace

// Accepts one DER UTF8String (tag 0x0C) and converts its content to UTF-16. Bytes after the
// content are ignored. On failure out may already have been resized, so its contents must not be
// used.
bool ybDecodeUtf8String(const BYTE* bytes, DWORD length, kglWideBuffer& out) {
  if (bytes == nullptr || length < 2 || bytes[0] != 0x0C) return false;
  DWORD position = 2;
  DWORD content = bytes[1];
  // Long form: the low seven bits count the length bytes that follow. For 0C 81 90, n is 1,
  // content becomes 0x90 (144) and position 3.
  if (content >= 0x80) {
    const DWORD n = content & 0x7F;
    // The size test precedes the read of bytes[2]. A count of 0, the indefinite form, is refused,
    // as is a leading zero byte, which DER forbids.
    if (n < 1 || n > 4 || length - 2 < n || bytes[2] == 0) return false;
    content = 0;
    for (DWORD i = 0; i < n; ++i) content = content << 8 | bytes[2 + i];
    // DER requires the short form for lengths below 0x80.
    if (content < 0x80) return false;
    position += n;
  }
  // position never exceeds length here, so the subtraction cannot wrap. The upper limit keeps
  // content + 1 and the cast to int32_t in range.
  if (content > length - position || content > 0x7FFFFFFEu) return false;
  // UTF-8 never needs more UTF-16 units than it has bytes, so this is enough for the content with
  // one unit to spare.
  out.Reserve(content + 1);
  uint32_t written = 0;
  uint32_t consumed = 0;
  const uint32_t flags = kglUtf8ToWide(out.data.get(), content + 1, &written, bytes + position,
                                       static_cast<int32_t>(content), &consumed);
  if (flags != 0) return false;
  out.size = written;
  return true;
}

bool ybDecodedName::Decode(const BYTE* bytes, DWORD length) {
  // Releases an earlier result, so one object can decode several names in turn.
  Free();
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, bytes, length, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info_,
                           &size)) {
    // Keeps Free from releasing a pointer that a failed call may have left behind.
    info_ = nullptr;
    return false;
  }
  for (DWORD r = 0; r < info_->cRDN; ++r) {
    CERT_RDN& rdn = info_->rgRDN[r];
    for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
      CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
      // Only values the platform left in encoded form are converted; the others keep their type
      // and data.
      if (attr.dwValueType != CERT_RDN_ENCODED_BLOB) continue;
      auto text = std::make_unique<kglWideBuffer>();
      // A value that is not a well-formed UTF8String stays an encoded blob, and the name as a
      // whole still decodes.
      if (!ybDecodeUtf8String(attr.Value.pbData, attr.Value.cbData, *text)) continue;
      // For this type the platform's name functions expect UTF-16 data, which the new buffer
      // holds.
      attr.dwValueType = CERT_RDN_UTF8_STRING;
      attr.Value.pbData = reinterpret_cast<BYTE*>(text->data.get());
      // size counts UTF-16 units and cbData bytes: 5 units give 10.
      attr.Value.cbData = text->size * 2;
      // The attribute now points into this buffer, so it is kept until Free. Moving the unique_ptr
      // does not move the text.
      buffers_.push_back(std::move(text));
    }
  }
  return true;
}

// Converted attributes point into buffers_, so the structure and the buffers are released
// together, and pointers obtained from Info() end here.
void ybDecodedName::Free() {
  if (info_ != nullptr) LocalFree(info_);
  info_ = nullptr;
  buffers_.clear();
}

// On success the caller owns the BSTR. An unsupported field, an absent value or a failed decode
// gives false and a null *text; a failed allocation raises from StoreText instead.
bool ybCertImpl::DoGetField(DWORD field, BSTR* text) {
  if (text == nullptr) return false;
  *text = nullptr;
  if (field >= kybFieldCount || handle == nullptr) return false;
  const CERT_INFO* info = handle->pCertInfo;
  std::u16string out;
  bool made = false;
  switch (field) {
    case 1:
      out = u"Version ";
      // The stored version counts from zero: 2 prints as "Version 3", and anything above 2 as
      // "Version Unknown".
      out += info->dwVersion <= 2 ? Format("%d", static_cast<int>(info->dwVersion) + 1) : u"Unknown";
      made = true;
      break;
    case 2: {
      const DWORD n = info->SerialNumber.cbData;
      // The serial number is stored least significant byte first, so it is read from the end, with
      // a space after each two bytes. Stored bytes 01 02 03 give "0302 01"; the at != 0 test
      // prevents a trailing space.
      for (DWORD i = n; i > 0; --i) {
        const DWORD at = i - 1;
        out += Format("%02X", info->SerialNumber.pbData[at]);
        if ((n - at) % 2 == 0 && at != 0) out += u" ";
      }
      made = true;
      break;
    }
    case 3:
      out = OidName(info->SignatureAlgorithm.pszObjId, CRYPT_SIGN_ALG_OID_GROUP_ID);
      made = true;
      break;
    case 4:
      made = NameText(&info->Issuer, kIssuerForm, kIssuerForm, &out);
      break;
    case 5:
      made = DateText(info->NotBefore, &out);
      break;
    case 6:
      made = DateText(info->NotAfter, &out);
      break;
    case 7:
      made = NameText(&info->Subject, kIssuerForm, kSubjectForm, &out);
      break;
    case 8:
      out = OidName(info->SubjectPublicKeyInfo.Algorithm.pszObjId, CRYPT_PUBKEY_ALG_OID_GROUP_ID);
      // The key is decoded only if the looked-up name is exactly "RSA"; other algorithms give just
      // their name or dotted identifier.
      made = out == u"RSA" ? RsaKeyText(info->SubjectPublicKeyInfo, &out) : true;
      break;
    case 9:
      made = UniqueId(info->IssuerUniqueId, &out);
      break;
    case 10:
      made = UniqueId(info->SubjectUniqueId, &out);
      break;
    case 12:
      made = AltNameText(handle, &out);
      break;
    case 14:
      made = CommonName(handle, &out);
      break;
    case 15:
      made = FirstAltName(handle, CERT_ALT_NAME_DNS_NAME, X509_ASN_ENCODING, &out);
      break;
    case 16:
      made = EnhancedKeyUsage(handle, &out);
      break;
    case 17:
      // Passes the caller's pointer straight on, bypassing out and StoreText.
      return DoGetFriendlyName(text);
    case 18:
      made = SimpleDisplayName(handle, &out);
      break;
    case 19:
      made = FirstAltName(handle, CERT_ALT_NAME_OTHER_NAME, kEncodings, &out);
      break;
    default:  // 0 and the issuer alternative name and basic constraints (11, 13) give no text
      break;
  }
  // Helpers write only to the local string, so partial text from a failed one never reaches the
  // caller.
  if (made) StoreText(text, out);
  return *text != nullptr;
}
