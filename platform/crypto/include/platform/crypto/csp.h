// The platform's cryptographic provider on the host: RSA key containers, hashes, signatures and
// decryption over OpenSSL 3, and the private key behind a stored certificate.
//
// Containers. A named container holds up to two RSA keys (AT_SIGNATURE, AT_KEYEXCHANGE) and a
// certificate per key. It lives in the device folder (crypto/keys/<user|machine>/), sealed with
// the device's protection key (CryptProtectData), so no key is ever on disk in clear; a file
// altered or sealed on another device opens as NTE_BAD_KEYSET. Containers are shared by the
// device's processes; a key generated in one process is seen by a context acquired afterwards.
//
// Byte order. Signatures come out and ciphertexts go in little-endian, as the platform's
// provider has them (the reverse of PKCS #1's big-endian octet strings).
//
// Lifetimes. A key or hash keeps the container state it came from, so releasing the context
// first leaves them usable until destroyed. Unknown handles fail with NTE_BAD_UID/NTE_BAD_KEY/
// NTE_BAD_HASH, never dereferenced.
#pragma once

#include "platform/crypto/types.h"

#define NTE_BAD_PUBLIC_KEY static_cast<DWORD>(0x80090015u)

// `provider`: null or the name of the default provider (any name of type PROV_RSA_FULL or
// PROV_RSA_AES is taken as it). Flags: CRYPT_NEWKEYSET (NTE_EXISTS when present), CRYPT_DELETEKEYSET,
// CRYPT_VERIFYCONTEXT (no container, keys in memory only), CRYPT_MACHINE_KEYSET (the local
// machine's containers). Without CRYPT_NEWKEYSET a missing container gives NTE_BAD_KEYSET.
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD type,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// AT_SIGNATURE or AT_KEYEXCHANGE (CALG_RSA_SIGN, CALG_RSA_KEYX); the key length in bits is the
// upper 16 bits of `flags` (0: 1024). Replaces the container's key of that kind.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD key_spec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// KP_CERTIFICATE: the DER certificate kept with the key in its container.
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags);
// A PLAINTEXTKEYBLOB (BLOBHEADER, u32 key size, key bytes) of CALG_AES_128 into a context of
// PROV_RSA_AES (NTE_BAD_ALGID for another provider or algorithm); flags: CRYPT_EXPORTABLE. The key
// lives in memory only; it decrypts in CBC mode from a zero initialisation vector.
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD length, HCRYPTKEY public_key, DWORD flags,
                    HCRYPTKEY* key);
// RSA keys: PKCS #1 v1.5 decryption in place; `data` holds the ciphertext little-endian.
// AES keys: CBC in place, `*length` a multiple of 16 (else NTE_BAD_DATA); with `final` FALSE the
// chaining carries over to the next call and nothing is stripped, with TRUE the PKCS #7 padding is
// checked (NTE_BAD_DATA) and removed.
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length);

// The public half as a CERT_PUBLIC_KEY_INFO (RSA identifier, RSAPublicKey DER), two-call.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV prov, DWORD key_spec, DWORD encoding,
                              CERT_PUBLIC_KEY_INFO* info, DWORD* length);

// CALG_SHA1, CALG_MD5, and CALG_SSL3_SHAMD5 (36 bytes: MD5 then SHA-1; its value can only be
// set with HP_HASHVAL, not hashed).
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
// PKCS #1 v1.5 signature of the hash value with the container's key `key_spec`, little-endian.
// CRYPT_NOHASHOID signs the bare value (no DigestInfo); CALG_SSL3_SHAMD5 is always bare.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD key_spec, LPCWSTR description, DWORD flags,
                    BYTE* signature, DWORD* length);

// Opens the container named by the certificate's CERT_KEY_PROV_INFO_PROP_ID. With
// CRYPT_ACQUIRE_COMPARE_KEY_FLAG the key must match the certificate's public key
// (NTE_BAD_PUBLIC_KEY). No property: CRYPT_E_NO_KEY_PROPERTY. The caller always frees the
// context (`caller_free` TRUE).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* reserved,
                                       HCRYPTPROV* prov, DWORD* key_spec, BOOL* caller_free);

// Signs a to-be-signed structure and encodes the signed whole. `type`:
// X509_CERT_REQUEST_TO_BE_SIGNED (`info`: CERT_REQUEST_INFO*) gives a PKCS #10 request.
// Algorithms: "1.3.14.3.2.29" and "1.2.840.113549.1.1.5" (SHA-1 with RSA), "...1.1.11"
// (SHA-256), "...1.1.4" (MD5); the identifier is written with the parameters given.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD key_spec, DWORD encoding, LPCSTR type,
                                   const void* info, const CRYPT_ALGORITHM_IDENTIFIER* algorithm,
                                   const void* extra, BYTE* encoded, DWORD* length);
