// The certificate object and the certificate reference: hash, usage checks, DER export,
// private-key operations and names over one certificate context.
#include <cstring>

#include "platform/kernel/kernel.h"
#include "wlan/supplicant/cert/src/classes.h"
#include "wlan/supplicant/kgl/string.h"

namespace {

constexpr char kImpl[] = "ybCertImpl";

// Frees its string on every way out, exceptions included. SysFreeString accepts null, so a holder
// that was never filled needs no check.
class BstrHolder {
 public:
  ~BstrHolder() { SysFreeString(text); }
  BSTR text = nullptr;
};

// Wipes the outputs of a failed call so that no partial result reaches the caller. Either pointer
// may be null; get_FieldBinary uses that to leave the count alone.
void Clear(BYTE* buffer, DWORD length, DWORD* returned) {
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, length);
  if (returned != nullptr) *returned = 0;
}

// The private key of `cert` in `provider`, which releases it when the platform says it must;
// `spec` is the key's kind.
bool AcquirePrivateKey(PCCERT_CONTEXT cert, ybCapiProvider& provider, DWORD* spec) {
  BOOL must_free = TRUE;
  // The compare flag makes the platform check that the provider's public key matches the
  // certificate's, so a key container that belongs to another certificate fails here and not later
  // with a wrong signature.
  const BOOL ok = CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                    &provider.handle, spec, &must_free);
  if (ok == FALSE) return false;
  // The platform clears `must_free` when it keeps the handle for itself, for example in a cache.
  // Releasing such a handle would take it from its other users.
  provider.release = must_free ? 1 : 0;
  return true;
}

}  // namespace

bool ybCertImpl::DoGetHash(BYTE* buffer, DWORD length, DWORD* returned) {
  *returned = 0;
  // 20 is the size of a SHA-1 hash; the check comes before the platform is asked to write
  // anything.
  if (handle == nullptr || length < 20) return false;
  DWORD size = length;
  if (!CertGetCertificateContextProperty(handle, CERT_SHA1_HASH_PROP_ID, buffer, &size)) return false;
  *returned = size;
  return true;
}

// Puts the first byte of the key-usage extension in `*value`, or all ones when the certificate has
// no such extension. False means that the usage could not be read, and `*value` is then 0.
bool ybCertImpl::DoGetKeyUsage(DWORD* value) {
  if (value == nullptr) {
    kglRaise(kglTargetDoesNotExistException("cannot fetch into NULL pointer in ybCertImpl::DoGetKeyUsage"),
             __LINE__, kImpl);
  }
  *value = 0;
  if (handle == nullptr) return false;
  // One byte is enough for the usages tested here: digital signature is 0x80 and key encipherment
  // 0x20, both in the extension's first byte.
  BYTE usage = 0;
  if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, handle->pCertInfo, &usage, 1)) {
    *value = usage;
    return true;
  }
  // The platform returns FALSE both for a missing extension and for an error; only the last error
  // tells them apart, being zero when the extension is missing. No other call may come between the
  // two.
  if (GetLastError() == 0) {
    *value = 0xFFFFFFFFu;  // no key-usage extension: every use
    return true;
  }
  return false;
}

// Two separate tests must both pass: the key-usage bits and the extended usages. Either one that
// cannot be read counts as failed.
bool ybCertImpl::DoCheckUsage(DWORD usage) {
  if (usage == kybUsageAny) return true;
  if (usage > kybUsageAny) return false;
  DWORD key_usage = 0;
  // The result can be ignored: on failure `key_usage` is 0, which fails the mask below, and a
  // missing extension gives all ones, which passes it.
  DoGetKeyUsage(&key_usage);
  // Any one of the needed bits is enough. A usage of 0x20 passes for a server (0x20 & 0xA0 is
  // 0x20) but fails for a client (0x20 & 0x80 is 0).
  const DWORD needed = usage == kybUsageServer ? (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE)
                                               : CERT_DIGITAL_SIGNATURE_KEY_USAGE;
  const bool key_ok = (key_usage & needed) != 0;

  // Server authentication and the two older server-gated-crypto usages; any one of them makes a
  // server certificate.
  static constexpr const char16_t* kServer[] = {u"1.3.6.1.5.5.7.3.1", u"1.3.6.1.4.1.311.10.3.3",
                                                u"2.16.840.1.113730.4.1"};
  static constexpr const char16_t* kClient[] = {u"1.3.6.1.5.5.7.3.2"};
  BstrHolder eku;
  // Field 16 is used as the list of extended usages, as text. If it cannot be read and the text
  // stays null, `eku_ok` stays false.
  DoGetField(16, &eku.text);
  bool eku_ok = false;
  if (eku.text != nullptr && kglStringUtility::Compare(eku.text, kybEkuUsageAll) == 0) {
    eku_ok = true;
  } else if (eku.text != nullptr) {
    static constexpr char16_t kDelimiters[] = {u',', u' '};
    kglStringTokenizer tokens(eku.text, kDelimiters, 2);
    BstrHolder token;
    // Whole tokens are compared, so an OID that merely begins with a wanted one does not match.
    // For a server, "1.3.6.1.5.5.7.3.2, 1.3.6.1.5.5.7.3.1" fails on its first token, matches on
    // the second and ends the loop.
    while (!eku_ok && tokens.NextToken(&token.text)) {
      if (usage == kybUsageServer) {
        for (const char16_t* oid : kServer) eku_ok = eku_ok || kglStringUtility::Compare(token.text, oid) == 0;
      } else {
        for (const char16_t* oid : kClient) eku_ok = eku_ok || kglStringUtility::Compare(token.text, oid) == 0;
      }
    }
  }
  return key_ok && eku_ok;
}

// Acquires the key and lets `provider` give it up again on return. A key that does not match the
// certificate counts as no key.
bool ybCertImpl::DoHasPrivateKey() {
  if (handle == nullptr) return false;
  ybCapiProvider provider;
  DWORD spec = 0;
  return AcquirePrivateKey(handle, provider, &spec);
}

// Copies the encoded certificate out of the context. False for an empty reference or an encoding
// other than X.509.
bool ybCertImpl::DoGetDer(kglByteBuffer& der) {
  if (handle == nullptr || handle->dwCertEncodingType != X509_ASN_ENCODING) return false;
  der.Assign(handle->pbCertEncoded, handle->cbCertEncoded);
  return true;
}

bool ybCertImpl::DoExportCert(DWORD format, DWORD, const OLECHAR* password, BYTE* buffer, DWORD length,
                              DWORD* returned) {
  // The format is tested before the password, so an unsupported format with a password gives plain
  // false and raises nothing.
  if (format != kybExportDer) {
    *returned = 0;
    return false;
  }
  if (password != nullptr) {
    kglRaise(kglRangeException(
                 "exporting of private keys is not supported for DER export, password should not be provided"),
             __LINE__, kImpl);
  }
  kglByteBuffer der;
  if (!DoGetDer(der)) {
    *returned = 0;
    return false;
  }
  *returned = der.size;
  // A buffer that is too small is left untouched and the call still succeeds; `*returned`, already
  // set, tells the caller the size to bring.
  if (der.size != 0 && der.size <= length) std::memcpy(buffer, der.data.get(), der.size);
  return true;
}

bool ybCertImpl::DoExportCertChain(DWORD format, DWORD* returned) {
  if (format != kybExportPkcs12) {
    kglRaise(kglRangeException("only pkcs12 format is presently supported for cert chain export"), __LINE__, kImpl);
  }
  *returned = 0;
  return false;
}

bool ybCertImpl::DoApplyTransform(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                                  DWORD output_length, DWORD* returned) {
  // Rejects missing input before any key is touched. The three operations below set `*returned` to
  // 0 first and then rely on a non-empty input.
  if (returned == nullptr || input == nullptr || input_length == 0) return false;
  switch (transform) {
    case YB_CERT_TRANSFORM_RSA_SIGN:
      return RsaSign(input, input_length, output, output_length, returned);
    case YB_CERT_TRANSFORM_SIGN_DSA:
      return DsaSign(input, input_length, output, output_length, returned);
    case YB_CERT_TRANSFORM_RSA_DECRYPT:
      return RsaDecrypt(input, input_length, output, output_length, returned);
    default:
      // Raising leaves the function, so no return is needed after the switch; the method's guard
      // turns the exception into S_FALSE.
      kglRaise(kglUnsupportedPlatformException(
                   "Error: Only YB_CERT_TRANSFORM_RSA_SIGN and YB_CERT_TRANSFORM_SIGN_DSA are supported\n"),
               __LINE__, kImpl);
  }
}

namespace {

// The hash of `algorithm` set to the input, which must be the hash's size.
bool SetHash(HCRYPTPROV provider, ALG_ID algorithm, const BYTE* input, DWORD input_length, ybCapiHashHandle& hash) {
  // CryptoAPI signs only hash objects, so a hash the caller has already computed is loaded into
  // one as its value, without hashing it again.
  if (!CryptCreateHash(provider, algorithm, 0, 0, &hash.handle)) return false;
  DWORD size = 0;
  DWORD size_length = sizeof size;
  if (!CryptGetHashParam(hash.handle, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &size_length, 0)) return false;
  // CryptSetHashParam takes no length and reads as many bytes as the algorithm's hash has: 36 for
  // CALG_SSL3_SHAMD5 (16 + 20) and 20 for CALG_SHA1. A shorter input would be read past its end.
  if (size != input_length) return false;
  return CryptSetHashParam(hash.handle, HP_HASHVAL, input, 0) != FALSE;
}

// Signs in two calls: the first, without a buffer, asks for the size; the second writes the
// signature and sets `size` to the length really written.
bool Sign(HCRYPTHASH hash, DWORD spec, DWORD flags, kglByteBuffer& signature) {
  DWORD size = 0;
  if (!CryptSignHashW(hash, spec, nullptr, flags, nullptr, &size)) return false;
  signature.Reserve(size);
  if (!CryptSignHashW(hash, spec, nullptr, flags, signature.data.get(), &size)) return false;
  signature.size = size;
  return true;
}

}  // namespace

bool ybCertImpl::RsaSign(const BYTE* input, DWORD input_length, BYTE* output, DWORD output_length,
                         DWORD* returned) {
  *returned = 0;
  ybCapiProvider provider;
  DWORD spec = 0;
  if (!AcquirePrivateKey(handle, provider, &spec)) return false;
  // Declared after `provider` so that it is destroyed before it; a hash object must go while its
  // provider is still held.
  ybCapiHashHandle hash;
  if (!SetHash(provider.handle, CALG_SSL3_SHAMD5, input, input_length, hash)) return false;
  kglByteBuffer signature;
  // CRYPT_NOHASHOID leaves the hash algorithm's identifier out of the padded block, as TLS before
  // 1.2 requires for the joined MD5 and SHA-1 hash.
  if (!Sign(hash.handle, spec, CRYPT_NOHASHOID, signature)) return false;
  *returned = signature.size;
  if (signature.size > output_length) return false;
  // CryptoAPI delivers the signature with its least significant byte first, while the protocol
  // wants the reverse. With 256 bytes, output[0] is byte 255 and output[255] is byte 0.
  for (DWORD i = 0; i < signature.size; ++i) output[i] = signature.data[signature.size - 1 - i];
  return true;
}

bool ybCertImpl::DsaSign(const BYTE* input, DWORD input_length, BYTE* output, DWORD output_length,
                         DWORD* returned) {
  *returned = 0;
  ybCapiProvider provider;
  DWORD spec = 0;
  if (!AcquirePrivateKey(handle, provider, &spec)) return false;
  ybCapiHashHandle hash;
  if (!SetHash(provider.handle, CALG_SHA1, input, input_length, hash)) return false;
  kglByteBuffer signature;
  if (!Sign(hash.handle, spec, 0, signature)) return false;
  // The encoder below takes only a pointer and reads exactly this many bytes, so the length has to
  // be checked here.
  if (signature.size != CERT_DSS_SIGNATURE_LEN) return false;  // an r|s pair of 20 bytes each
  DWORD size = 0;
  // Asks for the encoded size only. The encoder takes r and s in CryptoAPI's own byte order, so
  // nothing is reversed here, unlike in RsaSign.
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_DSS_SIGNATURE, signature.data.get(), 0, nullptr, nullptr, &size)) {
    return false;
  }
  kglByteBuffer encoded;
  encoded.Reserve(size);
  // The size depends on the values: an integer whose top bit is set gets a leading zero byte. Two
  // such 20-byte values take 23 bytes each with their headers, 48 in all with the outer one.
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_DSS_SIGNATURE, signature.data.get(), 0, nullptr,
                           encoded.data.get(), &size)) {
    return false;
  }
  *returned = size;
  if (size > output_length) return false;
  std::memcpy(output, encoded.data.get(), size);
  return true;
}

bool ybCertImpl::RsaDecrypt(const BYTE* input, DWORD input_length, BYTE* output, DWORD output_length,
                            DWORD* returned) {
  *returned = 0;
  ybCapiProvider provider;
  DWORD spec = 0;
  if (!AcquirePrivateKey(handle, provider, &spec)) return false;
  // Like the hash objects above, the key must be destroyed before the provider is released, hence
  // the order of the declarations.
  ybCapiKeyHandle key;
  // `spec` says which of the container's key pairs, exchange or signature, belongs to the
  // certificate.
  if (!CryptGetUserKey(provider.handle, spec, &key.handle)) return false;
  kglByteBuffer data;
  data.Reserve(input_length);
  // Reverses the ciphertext into CryptoAPI's byte order. The copy is needed anyway, since
  // CryptDecrypt works in place and the caller's input is const.
  for (DWORD i = 0; i < input_length; ++i) data.data[i] = input[input_length - 1 - i];
  DWORD size = input_length;
  // On return `size` is the length without the padding: 256 bytes of ciphertext that hold a
  // 48-byte secret give 48. The plaintext comes out in its normal order and is not reversed.
  if (!CryptDecrypt(key.handle, 0, TRUE, 0, data.data.get(), &size)) return false;
  *returned = size;
  if (size > output_length) return false;
  std::memcpy(output, data.data.get(), size);
  return true;
}

// Copies the subject as it stands encoded in the certificate. When the buffer is too small,
// `*returned` still holds the needed size; whether the caller sees it depends on the interface
// method.
bool ybCertImpl::DoGetSubjectName(BYTE* buffer, DWORD length, DWORD* returned) {
  if (handle == nullptr) {
    *returned = 0;
    return false;
  }
  const CERT_NAME_BLOB& subject = handle->pCertInfo->Subject;
  *returned = subject.cbData;
  if (length < subject.cbData) return false;
  if (subject.cbData != 0) std::memcpy(buffer, subject.pbData, subject.cbData);
  return true;
}

bool ybCertImpl::DoGetFriendlyName(BSTR* name) {
  if (name == nullptr) {
    kglRaise(kglTargetDoesNotExistException("cannot fetch into NULL pointer in ybCertImpl::DoGetFriendlyName"),
             __LINE__, kImpl);
  }
  *name = nullptr;
  if (handle == nullptr) return false;
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(handle, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) return false;
  kglByteBuffer bytes;
  // Two spare bytes beyond the reported size leave room for one more wide character.
  bytes.Reserve(size + 2);
  if (!CertGetCertificateContextProperty(handle, CERT_FRIENDLY_NAME_PROP_ID, bytes.data.get(), &size)) return false;
  // The property is wide text with its terminator; it is read only as far as its size.
  UINT units = size / 2;
  // Trailing zero units are dropped, since SysAllocStringLen adds its own terminator. "Lab" comes
  // as 8 bytes, so 4 units, and is cut to 3.
  const auto* text = reinterpret_cast<const char16_t*>(bytes.data.get());
  while (units > 0 && text[units - 1] == 0) --units;
  *name = SysAllocStringLen(text, units);
  if (*name == nullptr) kglRaise(kglOutOfMemoryException("cannot allocate the friendly name"), __LINE__, kImpl);
  return true;
}

// ---- the interface methods ----------------------------------------------------------------------

HRESULT ybCertMethods::get_Hash(BYTE* buffer, DWORD length, DWORD* returned) {
  // The pattern of most methods here: the guard rejects null outputs, the Do method does the work,
  // and the outputs are wiped when it answers false.
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        if (DoGetHash(buffer, length, returned)) return true;
        Clear(buffer, length, returned);
        return false;
      },
      buffer, returned);
}

HRESULT ybCertMethods::CheckUsage(DWORD usage, VARIANT_BOOL* ok) {
  // The body returns S_OK itself rather than a bool, so that "no" is not reported as S_FALSE.
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        *ok = DoCheckUsage(usage) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      },
      ok);
}

HRESULT ybCertMethods::ExportCert(DWORD format, DWORD flags, const OLECHAR* password, BYTE* buffer, DWORD length,
                                  DWORD* returned) {
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        if (DoExportCert(format, flags, password, buffer, length, returned)) return true;
        Clear(buffer, length, returned);
        return false;
      },
      buffer, returned);
}

HRESULT ybCertMethods::ExportCertChain(DWORD format, DWORD, DWORD, BYTE* buffer, DWORD length, DWORD* returned) {
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        if (DoExportCertChain(format, returned)) return true;
        Clear(buffer, length, returned);
        return false;
      },
      buffer, returned);
}

HRESULT ybCertMethods::ApplyTransform(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                                      DWORD output_length, DWORD* returned, VARIANT_BOOL* done) {
  // Checked by hand, ahead of the guard, because `*done` has to be false even when the guard then
  // refuses a null `output` or `returned`.
  if (done == nullptr) return E_POINTER;
  *done = VARIANT_FALSE;
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        if (DoApplyTransform(transform, input, input_length, output, output_length, returned)) {
          *done = VARIANT_TRUE;
          return true;
        }
        Clear(output, output_length, returned);
        return false;
      },
      output, returned);
}

HRESULT ybCertMethods::ApplyTransformEx(DWORD transform, const BYTE* input, DWORD input_length, BYTE* output,
                                        DWORD output_length, DWORD, DWORD* returned, VARIANT_BOOL* done) {
  return ApplyTransform(transform, input, input_length, output, output_length, returned, done);
}

HRESULT ybCertMethods::get_HasPrivateKey(VARIANT_BOOL* has) {
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        *has = DoHasPrivateKey() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      },
      has);
}

HRESULT ybCertMethods::get_Field(DWORD field, BSTR* text) {
  return ybGuardedMethod(
      File(), __LINE__, [&] { return DoGetField(field, text); }, text);
}

HRESULT ybCertMethods::get_FieldAsLong(DWORD field, LONG* value) {
  // For a borrowed certificate this comes before the pointer check, so even a null `value` gives
  // E_NOTIMPL.
  if (borrowed_) return E_NOTIMPL;
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        *value = 0;
        BstrHolder text;
        if (!DoGetField(field, &text.text)) return false;
        kglStringTokenizer tokens(text.text);
        BstrHolder token;
        // The token only proves that the text is not empty; the number is read from the start of
        // the text itself.
        if (!tokens.NextToken(&token.text)) return false;
        // Read as wcstol does: white space, an optional sign, base-10 digits.
        const char16_t* p = text.text;
        while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
        bool negative = false;
        // Steps over either sign but remembers only a minus.
        if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
        if (*p < u'0' || *p > u'9') return false;
        int64_t number = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p) {
          number = number * 10 + (*p - u'0');
          // Held at 2^31 after every digit, so a long run of digits cannot overflow. That is one
          // more than the largest LONG, so "-3000000000" becomes exactly -2147483648, while the
          // positive case is cut to 2147483647 below.
          if (number > int64_t{0x80000000}) number = int64_t{0x80000000};
        }
        if (negative) number = -number;
        if (number > 0x7FFFFFFF) number = 0x7FFFFFFF;
        *value = static_cast<LONG>(number);
        return true;
      },
      value);
}

HRESULT ybCertMethods::get_FieldBinary(DWORD field, BYTE* buffer, DWORD length, DWORD* returned) {
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        // Returned as it is, without Clear, so a caller with a buffer that is too small still gets
        // the needed size along with S_FALSE.
        if (field == 7) return DoGetSubjectName(buffer, length, returned);
        if (borrowed_) Clear(buffer, length, nullptr);
        *returned = 0;
        return false;
      },
      buffer, returned);
}

HRESULT ybCertMethods::get_FriendlyName(BSTR* name) {
  return ybGuardedMethod(
      File(), __LINE__, [&] { return DoGetFriendlyName(name); }, name);
}

HRESULT ybCertMethods::get_SubjectName(BYTE* buffer, DWORD length, DWORD* returned) {
  return ybGuardedMethod(
      File(), __LINE__,
      [&] {
        if (DoGetSubjectName(buffer, length, returned)) return true;
        // Also sets the count to 0, so here, unlike in get_FieldBinary, the needed size is not
        // passed on.
        Clear(buffer, length, returned);
        return false;
      },
      buffer, returned);
}
