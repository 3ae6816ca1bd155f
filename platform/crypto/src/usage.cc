// Validity times, extensions, key usage and extended key usage of a certificate.
#include <openssl/x509v3.h>

#include <cstring>

#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"

using platform::crypto::Bytes;
using platform::crypto::CertObject;
using platform::crypto::Objects;

namespace {

// The identifiers of an extended-key-usage extension value; nullopt when it does not decode.
std::optional<std::vector<std::string>> DecodeEku(const CRYPTOAPI_BLOB& value) {
  // d2i advances its pointer, so it gets a copy. A value that decodes to an empty sequence gives
  // an empty list, which callers treat differently from nullopt.
  const unsigned char* p = value.pbData;
  EXTENDED_KEY_USAGE* eku = d2i_EXTENDED_KEY_USAGE(nullptr, &p, static_cast<long>(value.cbData));
  if (eku == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    out.push_back(platform::crypto::OidText(sk_ASN1_OBJECT_value(eku, i)));
  }
  EXTENDED_KEY_USAGE_free(eku);
  return out;
}

// Writes the identifiers as a CERT_ENHKEY_USAGE with its strings after it (two-call pattern).
BOOL WriteUsage(const std::vector<std::string>& oids, CERT_ENHKEY_USAGE* out, DWORD* length) {
  // The result is one block: the structure, the pointer array, then the strings with their
  // terminators. Two 17-character identifiers on a 64-bit build need 16 + 2 * 8 + 2 * 18 = 68
  // bytes.
  size_t size = sizeof(CERT_ENHKEY_USAGE) + oids.size() * sizeof(LPSTR);
  for (const auto& oid : oids) size += oid.size() + 1;
  // The caller's capacity has to be read before *length is overwritten with the required size,
  // which is reported even when the buffer is too small.
  const DWORD given = *length;
  *length = static_cast<DWORD>(size);
  if (out == nullptr) return TRUE;
  if (given < size) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  auto* list = reinterpret_cast<LPSTR*>(out + 1);
  char* text = reinterpret_cast<char*>(list + oids.size());
  out->cUsageIdentifier = static_cast<DWORD>(oids.size());
  // The pointers refer to places inside the caller's own buffer, so the block is released as one
  // piece, but a plain byte copy of it would still point into the original.
  out->rgpszUsageIdentifier = oids.empty() ? nullptr : list;
  for (size_t i = 0; i < oids.size(); ++i) {
    list[i] = text;
    std::memcpy(text, oids[i].c_str(), oids[i].size() + 1);
    text += oids[i].size() + 1;
  }
  return TRUE;
}

}  // namespace

namespace platform::crypto {

// The certificate's extended key usage: nullopt when unrestricted.
std::optional<std::vector<std::string>> EnhancedUsage(const CERT_INFO& info) {
  // There are three outcomes: nullopt without the extension, an empty list when it permits
  // nothing, and otherwise the permitted identifiers.
  const CERT_EXTENSION* ext =
      CertFindExtension(szOID_ENHANCED_KEY_USAGE, info.cExtension, info.rgExtension);
  if (ext == nullptr) return std::nullopt;
  auto oids = DecodeEku(ext->Value);
  if (!oids) return std::vector<std::string>{};  // undecodable: good for nothing
  return oids;
}

}  // namespace platform::crypto

LONG CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) {
  if (info == nullptr) return 0;
  const uint64_t at = platform::crypto::FileTimeValue(time != nullptr ? *time
                                                                      : platform::crypto::NowFileTime());
  // Both ends are inclusive: a time equal to NotBefore or NotAfter falls through to 0.
  if (at < platform::crypto::FileTimeValue(info->NotBefore)) return -1;
  if (at > platform::crypto::FileTimeValue(info->NotAfter)) return 1;
  return 0;
}

// Returns a pointer into the caller's array, not a copy, so it lasts only as long as that array.
// The first match wins.
PCERT_EXTENSION CertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions) {
  if (oid == nullptr || extensions == nullptr) return nullptr;
  for (DWORD i = 0; i < count; ++i) {
    if (extensions[i].pszObjId != nullptr && std::strcmp(extensions[i].pszObjId, oid) == 0) {
      return &extensions[i];
    }
  }
  SetLastError(CRYPT_E_NOT_FOUND);
  return nullptr;
}

BOOL CertGetIntendedKeyUsage(DWORD /*encoding*/, const CERT_INFO* info, BYTE* usage, DWORD length) {
  if (info == nullptr || usage == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  // Cleared first because the extension may hold fewer bytes than the caller asked for.
  std::memset(usage, 0, length);
  const CERT_EXTENSION* ext = CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension);
  if (ext == nullptr) {
    // Replaces the CRYPT_E_NOT_FOUND left by CertFindExtension. With FALSE, a last error of 0
    // means that the extension is absent, while a decoding failure sets an error code.
    SetLastError(0);
    return FALSE;
  }
  const unsigned char* p = ext->Value.pbData;
  ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(ext->Value.cbData));
  if (bits == nullptr) {
    SetLastError(platform::crypto::Asn1Error(ext->Value.pbData, ext->Value.cbData, 0x03));
    return FALSE;
  }
  // Copies what both sides have room for: with length 2 and a one-byte bit string, n is 1 and the
  // second byte stays 0.
  const DWORD n = std::min<DWORD>(length, static_cast<DWORD>(bits->length));
  if (n != 0) std::memcpy(usage, bits->data, n);
  ASN1_BIT_STRING_free(bits);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, CERT_ENHKEY_USAGE* usage,
                             DWORD* length) {
  if (length == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  std::optional<std::vector<std::string>> oids;
  {
    // The lock covers only reading the certificate; the identifiers are copied into `oids`, so
    // WriteUsage can run without it.
    auto& objects = Objects::Get();
    std::lock_guard lock(objects.Lock());
    CertObject* cert = objects.FindCert(context);
    if (cert == nullptr) {
      SetLastError(static_cast<DWORD>(E_INVALIDARG));
      return FALSE;
    }
    if ((flags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) == 0) {
      oids = platform::crypto::EnhancedUsage(cert->info);
    }
    auto prop = cert->props.find(CERT_ENHKEY_USAGE_PROP_ID);
    // The property is consulted only when the extension gave no value. An undecodable extension
    // yields an empty list, which is a value, so the property cannot widen it.
    if (!oids && (flags & CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) == 0 && prop != cert->props.end()) {
      CRYPTOAPI_BLOB blob{static_cast<DWORD>(prop->second.size()), prop->second.data()};
      oids = DecodeEku(blob);
      // An undecodable property likewise becomes an empty list instead of passing for "no
      // restriction".
      if (!oids) oids.emplace();
    }
  }
  if (!WriteUsage(oids.value_or(std::vector<std::string>{}), usage, length)) return FALSE;
  // A missing usage and an empty one both write zero identifiers and return TRUE, so the last
  // error tells them apart: CRYPT_E_NOT_FOUND means unrestricted, ERROR_SUCCESS with no
  // identifiers means no permitted use.
  SetLastError(oids ? ERROR_SUCCESS : CRYPT_E_NOT_FOUND);
  return TRUE;
}
