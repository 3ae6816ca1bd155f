// Encoded objects: DER into the platform's records and back, and the object-identifier table.
//
// A decoded record and everything it points to are laid out in one block: each decoder is run
// twice over the same layout, first without memory to learn the size, then into the caller's
// buffer (or a LocalAlloc block).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <functional>

#include "platform/crypto/src/names.h"
#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::crypto {
namespace {

// Bump layout over an optional base: without a base it only counts.
class Layout {
 public:
  // Alignment is worked out on offsets from the base, so the base itself must suit the strictest
  // type that will be taken from it. A null base selects the counting pass.
  explicit Layout(BYTE* base) : base_(base) {}
  template <typename T>
  T* Take(size_t count = 1) {
    // Padding is added before the pointer is formed, so both passes pad alike. While counting, p
    // is null but the offset still moves on. In the writing pass the records start zeroed, so an
    // emitter may leave fields unset.
    Align(alignof(T));
    T* p = base_ != nullptr ? reinterpret_cast<T*>(base_ + offset_) : nullptr;
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
    offset_ += sizeof(T) * count;
    return p;
  }
  // Bytes need no alignment and get no terminator. Empty input yields the current position without
  // moving it, so the returned pointer means something only together with a length of its own.
  BYTE* Copy(const Bytes& bytes) {
    BYTE* p = base_ != nullptr ? base_ + offset_ : nullptr;
    if (p != nullptr && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    offset_ += bytes.size();
    return p;
  }
  char* Text(const std::string& text) {
    char* p = base_ != nullptr ? reinterpret_cast<char*>(base_ + offset_) : nullptr;
    if (p != nullptr) std::memcpy(p, text.c_str(), text.size() + 1);
    offset_ += text.size() + 1;
    return p;
  }
  // Aligned to two bytes and terminated: the two-character text "ab" asked for at offset 5 starts
  // at 6, takes 6 bytes with its zero and leaves the offset at 12.
  char16_t* Wide(const std::u16string& text) {
    Align(alignof(char16_t));
    char16_t* p = base_ != nullptr ? reinterpret_cast<char16_t*>(base_ + offset_) : nullptr;
    if (p != nullptr) std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    offset_ += (text.size() + 1) * sizeof(char16_t);
    return p;
  }
  size_t size() const { return offset_; }

 private:
  // Rounds the offset up to a multiple of a: with a = 8, offset 5 becomes (5 + 7) / 8 * 8 = 8,
  // while 8 stays 8.
  void Align(size_t a) { offset_ = (offset_ + a - 1) / a * a; }
  BYTE* base_;
  size_t offset_ = 0;
};

using Emitter = std::function<void(Layout&)>;

// Runs the emitter once to count and, if there is somewhere to write, once more to fill. The
// emitter must make the same Take, Copy, Text and Wide calls in both passes, or the size would not
// fit what is written. Records hold absolute pointers into the block, so a caller cannot move the
// finished result with a plain copy. Success sets the last error to ERROR_SUCCESS.
BOOL Emit(const Emitter& emit, DWORD flags, void* out, DWORD* out_length) {
  Layout count(nullptr);
  emit(count);
  const size_t size = count.size();
  // With this flag, out is the address of a pointer that receives the new block, not a buffer. The
  // given length is not read, and out_length may be null.
  if (flags & CRYPT_DECODE_ALLOC_FLAG) {
    if (out == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return FALSE;
    }
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    Layout write(block);
    emit(write);
    *static_cast<void**>(out) = block;
    if (out_length != nullptr) *out_length = static_cast<DWORD>(size);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (out_length == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // The caller's capacity is read before the same variable is overwritten with the needed size.
  // From here on every outcome, the failure below included, reports that size.
  const DWORD given = *out_length;
  *out_length = static_cast<DWORD>(size);
  if (out == nullptr) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // Nothing is written when the buffer is short. With 10 bytes given and 24 needed, the caller
  // gets ERROR_MORE_DATA and a length of 24 to retry with.
  if (given < size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  Layout write(static_cast<BYTE*>(out));
  emit(write);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The length is passed explicitly because an ASN.1 string is counted, not ended by a zero.
std::u16string Ia5Text(const ASN1_STRING* s) {
  return platform::ToUtf16(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                       static_cast<size_t>(ASN1_STRING_length(s))));
}

// Works with any OpenSSL i2d function: handed a null pointer, it allocates the buffer, which is
// freed here after copying. Failure gives empty bytes.
template <typename T, typename F>
Bytes Der(T* value, F encoder) {
  unsigned char* der = nullptr;
  const int n = encoder(value, &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// ---- one decoder per structure type ----------------------------------------------------------

bool DecodeName(const BYTE* der, DWORD length, Emitter* emit) {
  // The parsed names move into the emitter, which therefore owns all it needs and no longer
  // depends on the input buffer when Emit runs it.
  auto rdns = DecodeRdns(der, length);
  if (!rdns) return false;
  *emit = [rdns = std::move(*rdns)](Layout& o) {
    auto* info = o.Take<CERT_NAME_INFO>();
    auto* list = o.Take<CERT_RDN>(rdns.size());
    // Each RDN's attribute array is taken before the strings it points to, and the null checks
    // guard only the stores. Skipping a whole step while counting would make the first pass too
    // small.
    for (size_t i = 0; i < rdns.size(); ++i) {
      auto* attrs = o.Take<CERT_RDN_ATTR>(rdns[i].size());
      for (size_t j = 0; j < rdns[i].size(); ++j) {
        DWORD type = 0;
        Bytes value;
        RdnValue(rdns[i][j], &type, &value);
        char* oid = o.Text(rdns[i][j].oid);
        BYTE* data = o.Copy(value);
        if (attrs != nullptr) attrs[j] = {oid, type, {static_cast<DWORD>(value.size()), data}};
      }
      if (list != nullptr) list[i] = {static_cast<DWORD>(rdns[i].size()), attrs};
    }
    if (info != nullptr) *info = {static_cast<DWORD>(rdns.size()), list};
  };
  return true;
}

// An owned copy of one alternative name, so that the OpenSSL list can be freed before anything is
// emitted. The choice decides which fields carry data: oid and bytes for an other name, text for
// mail, DNS and URL, bytes for a directory name or IP address, oid for a registered ID.
struct AltEntry {
  DWORD choice;
  std::string oid;
  Bytes bytes;
  std::u16string text;
};

bool DecodeAltName(const BYTE* der, DWORD length, Emitter* emit) {
  const unsigned char* p = der;
  GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(length));
  if (names == nullptr) return false;
  std::vector<AltEntry> entries;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    AltEntry e{};
    switch (g->type) {
      case GEN_OTHERNAME:
        e.choice = CERT_ALT_NAME_OTHER_NAME;
        e.oid = OidText(g->d.otherName->type_id);
        // The value is re-encoded as a complete DER element, tag and length included, because its
        // type is open and the reader needs the tag to interpret it.
        e.bytes = Der(g->d.otherName->value, i2d_ASN1_TYPE);
        break;
      case GEN_EMAIL:
        e.choice = CERT_ALT_NAME_RFC822_NAME;
        e.text = Ia5Text(g->d.rfc822Name);
        break;
      case GEN_DNS:
        e.choice = CERT_ALT_NAME_DNS_NAME;
        e.text = Ia5Text(g->d.dNSName);
        break;
      // This kind, like the EDI party below, keeps its place in the list with only the choice set;
      // the emitter adds no data for it.
      case GEN_X400:
        e.choice = CERT_ALT_NAME_X400_ADDRESS;
        break;
      case GEN_DIRNAME:
        e.choice = CERT_ALT_NAME_DIRECTORY_NAME;
        e.bytes = Der(g->d.directoryName, i2d_X509_NAME);
        break;
      case GEN_EDIPARTY:
        e.choice = CERT_ALT_NAME_EDI_PARTY_NAME;
        break;
      case GEN_URI:
        e.choice = CERT_ALT_NAME_URL;
        e.text = Ia5Text(g->d.uniformResourceIdentifier);
        break;
      case GEN_IPADD:
        e.choice = CERT_ALT_NAME_IP_ADDRESS;
        e.bytes.assign(ASN1_STRING_get0_data(g->d.iPAddress),
                       ASN1_STRING_get0_data(g->d.iPAddress) + ASN1_STRING_length(g->d.iPAddress));
        break;
      case GEN_RID:
        e.choice = CERT_ALT_NAME_REGISTERED_ID;
        e.oid = OidText(g->d.registeredID);
        break;
      default:
        // This continues the for loop, so a name of an unlisted type gets no entry and is not
        // counted in the result.
        continue;
    }
    entries.push_back(std::move(e));
  }
  GENERAL_NAMES_free(names);
  *emit = [entries = std::move(entries)](Layout& o) {
    auto* info = o.Take<CERT_ALT_NAME_INFO>();
    auto* list = o.Take<CERT_ALT_NAME_ENTRY>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const AltEntry& e = entries[i];
      // The entry is built in a local so that the layout calls below run in the counting pass too,
      // when list is null. Only the final store depends on list.
      CERT_ALT_NAME_ENTRY entry{};
      entry.dwAltNameChoice = e.choice;
      switch (e.choice) {
        case CERT_ALT_NAME_OTHER_NAME: {
          auto* other = o.Take<CERT_OTHER_NAME>();
          char* oid = o.Text(e.oid);
          BYTE* value = o.Copy(e.bytes);
          if (other != nullptr) *other = {oid, {static_cast<DWORD>(e.bytes.size()), value}};
          entry.pOtherName = other;
          break;
        }
        case CERT_ALT_NAME_RFC822_NAME:
        case CERT_ALT_NAME_DNS_NAME:
        case CERT_ALT_NAME_URL:
          // The three text choices share one member of the entry's union, so a single assignment
          // serves them all. The same holds for the two blob choices below.
          entry.pwszDNSName = o.Wide(e.text);
          break;
        case CERT_ALT_NAME_DIRECTORY_NAME:
        case CERT_ALT_NAME_IP_ADDRESS:
          entry.IPAddress = {static_cast<DWORD>(e.bytes.size()), o.Copy(e.bytes)};
          break;
        case CERT_ALT_NAME_REGISTERED_ID:
          entry.pszRegisteredID = o.Text(e.oid);
          break;
        default:
          break;
      }
      if (list != nullptr) list[i] = entry;
    }
    if (info != nullptr) *info = {static_cast<DWORD>(entries.size()), list};
  };
  return true;
}

bool DecodeBits(const BYTE* der, DWORD length, Emitter* emit) {
  const unsigned char* p = der;
  ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(length));
  if (bits == nullptr) return false;
  Bytes data(bits->data, bits->data + bits->length);
  // OpenSSL keeps the count of unused bits in the low three flag bits, valid only when the
  // BITS_LEFT flag is set. For the DER 03 02 05 A0 the data is the one byte A0 and unused is 5.
  const DWORD unused = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? (bits->flags & 7) : 0;
  ASN1_BIT_STRING_free(bits);
  *emit = [data = std::move(data), unused](Layout& o) {
    auto* blob = o.Take<CRYPT_BIT_STRING_BLOB>();
    BYTE* copy = o.Copy(data);
    if (blob != nullptr) *blob = {static_cast<DWORD>(data.size()), copy, unused};
  };
  return true;
}

bool DecodeBasicConstraints(const BYTE* der, DWORD length, Emitter* emit) {
  const unsigned char* p = der;
  BASIC_CONSTRAINTS* bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, static_cast<long>(length));
  if (bc == nullptr) return false;
  CERT_BASIC_CONSTRAINTS2_INFO info{};
  info.fCA = bc->ca ? TRUE : FALSE;
  // An absent path length leaves fPathLenConstraint FALSE, which differs from a present length of
  // 0. A negative result from OpenSSL is stored as 0, the tightest limit, rather than wrapping to
  // a huge DWORD.
  if (bc->pathlen != nullptr) {
    const long n = ASN1_INTEGER_get(bc->pathlen);
    info.fPathLenConstraint = TRUE;
    info.dwPathLenConstraint = n < 0 ? 0 : static_cast<DWORD>(n);
  }
  BASIC_CONSTRAINTS_free(bc);
  *emit = [info](Layout& o) {
    if (auto* out = o.Take<CERT_BASIC_CONSTRAINTS2_INFO>()) *out = info;
  };
  return true;
}

bool DecodeAnyString(const BYTE* der, DWORD length, Emitter* emit) {
  const unsigned char* p = der;
  ASN1_TYPE* any = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(length));
  if (any == nullptr) return false;
  const int type = any->type;
  // The listed types either keep no string in the ASN1_TYPE union or are containers, so they are
  // ruled out before asn1_string is read.
  const bool is_string = type != V_ASN1_BOOLEAN && type != V_ASN1_NULL && type != V_ASN1_OBJECT &&
                         type != V_ASN1_SEQUENCE && type != V_ASN1_SET;
  std::optional<std::u16string> text;
  Bytes raw;
  if (is_string && any->value.asn1_string != nullptr) {
    const ASN1_STRING* s = any->value.asn1_string;
    raw.assign(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
    // StringText also decides whether the type is a string at all: for an octet string, say, it
    // returns nothing and the call ends in the bad-tag error below.
    text = StringText(type, raw);
  }
  ASN1_TYPE_free(any);
  // This error is set here because the DER itself is well formed. CryptDecodeObjectEx keeps a
  // non-zero last error instead of working one out from the bytes.
  if (!text) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return false;
  }
  // Wide strings (UTF8, BMP, universal) come out as UTF-16; 8-bit strings as their bytes.
  const bool wide = type == V_ASN1_UTF8STRING || type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING;
  // RdnType would class a UTF8String as an encoded blob, so wide types bypass it. The content is
  // converted as well: a BMPString "A" arrives as 00 41 and leaves as 41 00.
  const DWORD rdn_type = wide ? CERT_RDN_UNICODE_STRING : RdnType(type);
  Bytes value = wide ? WideBytes(*text) : raw;
  *emit = [rdn_type, value = std::move(value)](Layout& o) {
    auto* out = o.Take<CERT_NAME_VALUE>();
    // Wide values keep a terminator after them, as callers read them as text.
    BYTE* data = o.Copy(value);
    // A wide value has even length and follows an aligned record, so this zero unit lands directly
    // behind it. It adds to the block size but not to the value's own byte count.
    o.Take<char16_t>();
    if (out != nullptr) *out = {rdn_type, {static_cast<DWORD>(value.size()), data}};
  };
  return true;
}

// Turns a PKCS #1 public key into a PUBLICKEYBLOB: header, RSAPUBKEY, then the modulus in
// little-endian order. The result has no inner pointers, so it is built once and the emitter only
// copies it.
bool DecodeRsaPublicKey(const BYTE* der, DWORD length, Emitter* emit) {
  const unsigned char* p = der;
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length));
  if (key == nullptr) return false;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // The blob stores the exponent in a DWORD, so a key whose exponent needs more than 32 bits is
  // refused. If the first call fails the second does not run and e stays null, which BN_free
  // accepts.
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_num_bits(e) <= 32;
  Bytes blob;
  if (ok) {
    const int bits = BN_num_bits(n);
    // Rounds up to whole bytes: a 2048-bit modulus takes 256 bytes, which with the 8-byte header
    // and the 12-byte RSAPUBKEY makes a 276-byte blob.
    const int modulus_bytes = (bits + 7) / 8;
    PUBLICKEYSTRUC header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
    RSAPUBKEY rsa{RSA1_MAGIC, static_cast<DWORD>(bits), static_cast<DWORD>(BN_get_word(e))};
    blob.resize(sizeof header + sizeof rsa + static_cast<size_t>(modulus_bytes));
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, &rsa, sizeof rsa);
    BN_bn2lebinpad(n, blob.data() + sizeof header + sizeof rsa, modulus_bytes);
  }
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(key);
  if (!ok) return false;
  *emit = [blob = std::move(blob)](Layout& o) { o.Copy(blob); };
  return true;
}

}  // namespace
}  // namespace platform::crypto

BOOL CryptDecodeObjectEx(DWORD /*encoding*/, LPCSTR type, const BYTE* encoded, DWORD length,
                         DWORD flags, void* /*decode_para*/, void* out, DWORD* out_length) {
  using namespace platform::crypto;
  if (encoded == nullptr || length == 0) {
    SetLastError(CRYPT_E_ASN1_EOD);
    return FALSE;
  }
  // The type is compared as a number and is not dereferenced. A caller that passes an identifier
  // string therefore has its address compared, and ends up in the default case.
  const auto id = reinterpret_cast<uintptr_t>(type);
  bool (*decoder)(const BYTE*, DWORD, Emitter*) = nullptr;
  // The outer tag handed to Asn1Error if decoding fails: 0x30 for a SEQUENCE, 0x03 for a BIT
  // STRING, and 0 for the any-string type, which has no single tag.
  BYTE tag = 0x30;
  switch (id) {
    case 6: decoder = DecodeAnyString; tag = 0; break;
    case 7: decoder = DecodeName; break;
    case 12: decoder = DecodeAltName; break;
    case 15: decoder = DecodeBasicConstraints; break;
    case 19: decoder = DecodeRsaPublicKey; break;
    case 26: decoder = DecodeBits; tag = 0x03; break;
    default:
      SetLastError(ERROR_FILE_NOT_FOUND);  // no decoder for this structure type
      return FALSE;
  }
  // Cleared so that after a failure a non-zero value can only come from this call. Without it, a
  // stale error would hide the one derived from the input.
  SetLastError(0);
  Emitter emit;
  if (!decoder(encoded, length, &emit)) {
    if (GetLastError() == 0) SetLastError(Asn1Error(encoded, length, tag));
    return FALSE;
  }
  return Emit(emit, flags, out, out_length);
}

BOOL CryptDecodeObject(DWORD encoding, LPCSTR type, const BYTE* encoded, DWORD length, DWORD flags,
                       void* out, DWORD* out_length) {
  // The allocation flag is masked out because out is a plain buffer here; left in, Emit would
  // store a block pointer into it.
  return CryptDecodeObjectEx(encoding, type, encoded, length, flags & ~CRYPT_DECODE_ALLOC_FLAG,
                             nullptr, out, out_length);
}

namespace platform::crypto {
namespace {

// Encodes an unsigned big-endian number as a minimal DER INTEGER. Leading zeros go as long as the
// next byte has its top bit clear, and a zero is put in front if the first byte would read as
// negative. So 00 00 05 gives 02 01 05, 80 gives 02 02 00 80, and empty input gives 02 01 00.
Bytes Integer(Bytes big_endian) {
  size_t i = 0;
  while (i + 1 < big_endian.size() && big_endian[i] == 0 && !(big_endian[i + 1] & 0x80)) ++i;
  const bool pad = i >= big_endian.size() || (big_endian[i] & 0x80);
  Bytes content(big_endian.size() - i + (pad ? 1 : 0), 0);
  if (big_endian.size() > i) {
    std::memcpy(content.data() + (pad ? 1 : 0), big_endian.data() + i, big_endian.size() - i);
  }
  return Tlv(0x02, content);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  size_t size = 0;
  for (const auto& p : parts) size += p.size();
  Bytes out(size);
  size_t at = 0;
  for (const auto& p : parts) {
    if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
    at += p.size();
  }
  return out;
}

Bytes OidDer(const char* oid) {
  if (oid == nullptr) return {};
  // The 1 accepts only dotted numbers, so names such as "CN" are refused. The result is the full
  // element, starting with tag 06.
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  if (obj == nullptr) return {};
  Bytes out = Der(obj, i2d_ASN1_OBJECT);
  ASN1_OBJECT_free(obj);
  return out;
}

}  // namespace

// The DER of an AlgorithmIdentifier: parameters as given (empty: none).
Bytes AlgorithmDer(const CRYPT_ALGORITHM_IDENTIFIER& alg) {
  // Empty bytes mean failure, passed upward: a bad identifier here empties PublicKeyInfoDer, then
  // RequestInfoDer, and CryptEncodeObjectEx finally reports CRYPT_E_BAD_ENCODE.
  const Bytes oid = OidDer(alg.pszObjId);
  if (oid.empty()) return {};
  return Tlv(0x30, Concat({oid, Bytes(alg.Parameters.pbData, alg.Parameters.pbData + alg.Parameters.cbData)}));
}

Bytes PublicKeyInfoDer(const CERT_PUBLIC_KEY_INFO& info) {
  const Bytes alg = AlgorithmDer(info.Algorithm);
  if (alg.empty()) return {};
  // The first content byte of a BIT STRING is the number of unused bits in its last byte; the key
  // bytes follow it.
  Bytes bits{static_cast<BYTE>(info.PublicKey.cUnusedBits)};
  bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
  return Tlv(0x30, Concat({alg, Tlv(0x03, bits)}));
}

Bytes RequestInfoDer(const CERT_REQUEST_INFO& info) {
  const Bytes key = PublicKeyInfoDer(info.SubjectPublicKeyInfo);
  if (key.empty() || info.Subject.pbData == nullptr) return {};
  Bytes attributes;
  for (DWORD i = 0; i < info.cAttribute; ++i) {
    const CRYPT_ATTRIBUTE& a = info.rgAttribute[i];
    Bytes values;
    for (DWORD j = 0; j < a.cValue; ++j) {
      // Attribute values are expected to be DER elements already, so they are joined as they are
      // and wrapped in one SET.
      values.insert(values.end(), a.rgValue[j].pbData, a.rgValue[j].pbData + a.rgValue[j].cbData);
    }
    attributes = Concat({attributes, Tlv(0x30, Concat({OidDer(a.pszObjId), Tlv(0x31, values)}))});
  }
  Bytes version_bytes{static_cast<BYTE>(info.dwVersion)};
  // The field order is fixed by the request format: version, subject, key, attributes. The subject
  // is already DER and is copied in unchanged. The attributes element is written even when there
  // are none, as A0 00.
  return Tlv(0x30, Concat({Integer(version_bytes),
                           Bytes(info.Subject.pbData, info.Subject.pbData + info.Subject.cbData), key,
                           Tlv(0xA0, attributes)}));
}

}  // namespace platform::crypto

BOOL CryptEncodeObjectEx(DWORD /*encoding*/, LPCSTR type, const void* info, DWORD flags,
                         void* /*encode_para*/, void* out, DWORD* out_length) {
  using namespace platform::crypto;
  if (info == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  Bytes der;
  switch (reinterpret_cast<uintptr_t>(type)) {
    case 40: {  // r then s, 20 bytes each, little-endian
      const auto* sig = static_cast<const BYTE*>(info);
      Bytes r(sig, sig + CERT_DSS_R_LEN);
      Bytes s(sig + CERT_DSS_R_LEN, sig + CERT_DSS_SIGNATURE_LEN);
      // Integer wants big-endian input, so both halves are reversed first. An r stored as 05
      // followed by nineteen zeros becomes nineteen zeros and 05, and is encoded as 02 01 05.
      std::reverse(r.begin(), r.end());
      std::reverse(s.begin(), s.end());
      der = Tlv(0x30, Concat({Integer(r), Integer(s)}));
      break;
    }
    case 7: {
      const auto* name = static_cast<const CERT_NAME_INFO*>(info);
      std::vector<Rdn> rdns;
      for (DWORD i = 0; i < name->cRDN; ++i) {
        rdns.emplace_back();
        for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
          const CERT_RDN_ATTR& a = name->rgRDN[i].rgRDNAttr[j];
          Attribute attr;
          attr.oid = a.pszObjId != nullptr ? a.pszObjId : "";
          // The value type only decides how the bytes are read as text; EncodeName then chooses
          // the string type to write from the text and the identifier.
          attr.text = ValueText(a.dwValueType, a.Value.pbData, a.Value.cbData);
          rdns.back().push_back(std::move(attr));
        }
      }
      der = EncodeName(rdns, false);
      break;
    }
    case 4:
      der = RequestInfoDer(*static_cast<const CERT_REQUEST_INFO*>(info));
      break;
    default:
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
  }
  if (der.empty()) {
    SetLastError(CRYPT_E_BAD_ENCODE);
    return FALSE;
  }
  // Capturing der by reference is enough, as Emit runs the emitter before it returns.
  return Emit([&der](Layout& o) { o.Copy(der); }, flags, out, out_length);
}

BOOL CryptEncodeObject(DWORD encoding, LPCSTR type, const void* info, BYTE* out, DWORD* out_length) {
  return CryptEncodeObjectEx(encoding, type, info, 0, nullptr, out, out_length);
}

namespace {

// Fills in the record's own size and an empty extra blob, so that each row states only what
// differs.
#define OID_ROW(oid, name, group, alg) {sizeof(CRYPT_OID_INFO), oid, name, group, alg, {0, nullptr}}
const CRYPT_OID_INFO kOids[] = {
    OID_ROW("1.2.840.113549.1.1.1", u"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_KEYX),
    OID_ROW("1.2.840.10040.4.1", u"DSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0x2200),
    OID_ROW("1.2.840.10046.2.1", u"DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0xAA02),
    OID_ROW("1.2.840.10045.2.1", u"ECC", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0),
    OID_ROW("1.2.840.113549.1.1.5", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1),
    OID_ROW("1.2.840.113549.1.1.4", u"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD5),
    OID_ROW("1.2.840.113549.1.1.2", u"md2RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, 0x8001),
    OID_ROW("1.2.840.113549.1.1.11", u"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, 0x800C),
    OID_ROW("1.2.840.113549.1.1.12", u"sha384RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, 0x800D),
    OID_ROW("1.2.840.113549.1.1.13", u"sha512RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, 0x800E),
    OID_ROW("1.3.14.3.2.29", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1),
    OID_ROW("1.2.840.10040.4.3", u"sha1DSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1),
    OID_ROW("1.2.840.10045.4.1", u"sha1ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1),
    OID_ROW("1.2.840.10045.4.3.2", u"sha256ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, 0x800C),
    OID_ROW("1.2.840.10045.4.3.3", u"sha384ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, 0x800D),
    OID_ROW("2.5.29.14", u"Subject Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.15", u"Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.17", u"Subject Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.18", u"Issuer Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.19", u"Basic Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.31", u"CRL Distribution Points", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.32", u"Certificate Policies", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.35", u"Authority Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("2.5.29.37", u"Enhanced Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("1.3.6.1.5.5.7.1.1", u"Authority Information Access", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("1.3.6.1.4.1.311.20.2.3", u"Principal Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
    OID_ROW("1.2.840.113549.1.9.1", u"Email", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0),
};
#undef OID_ROW

}  // namespace

// Returns a pointer into the static table, which the caller must not free. The type of key follows
// key_type: a narrow dotted string for an identifier, wide text for a name. The first match wins,
// so the name sha1RSA, listed twice, gives 1.2.840.113549.1.1.5. Other key types find nothing.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD key_type, const void* key, DWORD group) {
  if (key == nullptr) return nullptr;
  for (const auto& row : kOids) {
    // Group 0 searches all groups.
    if (group != 0 && row.dwGroupId != group) continue;
    if (key_type == CRYPT_OID_INFO_OID_KEY && std::strcmp(row.pszOID, static_cast<LPCSTR>(key)) == 0) {
      return &row;
    }
    if (key_type == CRYPT_OID_INFO_NAME_KEY &&
        platform::EqualsIgnoreCase(row.pwszName, platform::WideView(static_cast<LPCWSTR>(key)))) {
      return &row;
    }
  }
  return nullptr;
}
