// The platform's certificate services on the host, over OpenSSL 3: certificate contexts, stores,
// chains, names, encoded objects, and the cryptographic provider that holds the keys.
//
// Errors. A call that fails returns FALSE (or null) and sets the thread's last error to the
// platform's code (CRYPT_E_*, NTE_*, ERROR_*); bad encoded input gives CRYPT_E_ASN1_* and never
// a crash. Handles and contexts that this layer did not hand out are refused with
// E_INVALIDARG (they are looked up, never dereferenced).
//
// Lifetimes. A context belongs to the store it came from and keeps that store alive: closing a
// store's last handle frees it only once every context taken from it has been freed. With
// CERT_CLOSE_STORE_FORCE_FLAG the store lets go of its contents at once; a context the caller
// still holds stays valid (detached from the store) until its own last free.
//
// System stores. "MY", "ROOT", "CA" (and any other name) of the current user
// (CERT_SYSTEM_STORE_CURRENT_USER) and of the local machine (CERT_SYSTEM_STORE_LOCAL_MACHINE)
// live in the device folder (crypto/<location>/<name>.db, SQLite) and are shared by every
// process of the device. Changes are written through at once; an open store sees changes made
// through other handles after CertControlStore(CERT_STORE_CTRL_RESYNC), or by itself before
// every find and enumeration once CERT_STORE_CTRL_AUTO_RESYNC is set. A store file that cannot
// be read fails that store's open with CRYPT_E_FILE_ERROR; the other stores are not affected.
//
// Threading: every function may be called from any thread.
#pragma once

#include "platform/crypto/types.h"

// ---- contexts ------------------------------------------------------------------------------------
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD length);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// Properties: CERT_SHA1_HASH_PROP_ID (computed), CERT_FRIENDLY_NAME_PROP_ID (wide text with its
// terminator), CERT_KEY_PROV_INFO_PROP_ID (a CRYPT_KEY_PROV_INFO, flattened into the buffer)
// and any other id as bytes. Two-call pattern: a null buffer gives the size; a short buffer
// gives ERROR_MORE_DATA with the size. A missing property: CRYPT_E_NOT_FOUND.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD prop_id, void* data,
                                       DWORD* length);
// `data`: a CRYPT_DATA_BLOB* for byte properties and the friendly name, a CRYPT_KEY_PROV_INFO*
// for CERT_KEY_PROV_INFO_PROP_ID; null removes the property. Stored with the store's copy.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD prop_id, DWORD flags,
                                       const void* data);

// ---- stores --------------------------------------------------------------------------------------
// Providers: CERT_STORE_PROV_MEMORY; CERT_STORE_PROV_SYSTEM_W (`para`: the wide store name;
// location in `flags`); CERT_STORE_PROV_PKCS7 (`para`: a CRYPT_DATA_BLOB* of DER, or of the
// Base64 text "-----BEGIN PKCS7-----"); CERT_STORE_PROV_LDAP_W (`para`: a wide
// "ldap://host[:port]/dn?attribute" address; read-only). CERT_STORE_READONLY_FLAG refuses
// every change (ERROR_ACCESS_DENIED).
HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV prov, DWORD flags,
                         const void* para);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV prov, LPCWSTR name);
HCERTSTORE CertDuplicateStore(HCERTSTORE store);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
BOOL CertControlStore(HCERTSTORE store, DWORD flags, DWORD control, const void* para);

// Adds a copy of `context` (with its properties). CERT_STORE_ADD_ALWAYS adds even a certificate
// already present; CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS when it is present;
// CERT_STORE_ADD_USE_EXISTING keeps the present one; REPLACE_EXISTING replaces it;
// ADD_NEWER(_INHERIT_PROPERTIES) replaces it only when the new one's NotBefore is later
// (else CRYPT_E_EXISTS), the INHERIT forms keeping the old properties the new one lacks.
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* store_context);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                      DWORD length, DWORD disposition,
                                      PCCERT_CONTEXT* store_context);
// Frees `previous` and returns the next context (a new reference), or null with
// CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// CERT_FIND_ANY, CERT_FIND_SHA1_HASH (`para`: CRYPT_HASH_BLOB*), CERT_FIND_PUBLIC_KEY (`para`:
// CERT_PUBLIC_KEY_INFO*), CERT_FIND_EXISTING (`para`: PCCERT_CONTEXT). Frees `previous`.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD find_flags,
                                          DWORD find_type, const void* para,
                                          PCCERT_CONTEXT previous);
// Removes the context's certificate from its store and frees `context`.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);

// Keeps a CRL (DER) with the store's certificates for revocation checks; a CRL already there is
// not added twice. `crl_context` is not handed out (null is written when given).
BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD length,
                              DWORD disposition, const void** crl_context);

// ---- chains --------------------------------------------------------------------------------------
// Builds the chain of `context` with a predefined engine (HCCE_CURRENT_USER or
// HCCE_LOCAL_MACHINE): trust anchors are the engine's "ROOT" stores (the current user's engine
// also trusts the local machine's), issuers come from its "CA" and "MY" stores, from
// `additional` and from the context's own store. `time` null: now. Flags: the
// CERT_CHAIN_REVOCATION_CHECK_* bits check CRLs found in the same stores (no CRL for an issued
// certificate: CERT_TRUST_REVOCATION_STATUS_UNKNOWN); the cache and time-stamp bits are
// accepted. A chain that is built but not trusted is no failure: its error bits tell.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additional, const CERT_CHAIN_PARA* para, DWORD flags,
                             void* reserved, PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT chain);
// -1 before NotBefore, 1 after NotAfter, 0 inside. `time` null: now.
LONG CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info);

// Key usage: the first `length` bytes of the key-usage extension's bits. No extension: FALSE
// with last error 0.
BOOL CertGetIntendedKeyUsage(DWORD encoding, const CERT_INFO* info, BYTE* usage, DWORD length);
// Extended key usage of the extension and/or of the property (flags). No extension and no
// property: TRUE, an empty list, last error CRYPT_E_NOT_FOUND (good for any use). An extension
// with no identifiers: TRUE, an empty list, last error 0 (good for no use).
BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, CERT_ENHKEY_USAGE* usage,
                             DWORD* length);
PCERT_EXTENSION CertFindExtension(LPCSTR oid, DWORD count, CERT_EXTENSION* extensions);
BOOL CertComparePublicKeyInfo(DWORD encoding, const CERT_PUBLIC_KEY_INFO* a,
                              const CERT_PUBLIC_KEY_INFO* b);

// ---- names ---------------------------------------------------------------------------------------
// Return the characters written or needed, terminator included (at least 1: an empty text).
DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD str_type, LPWSTR text,
                     DWORD length);
DWORD CertRDNValueToStrW(DWORD value_type, const CERT_RDN_VALUE_BLOB* value, LPWSTR text,
                         DWORD length);
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* type_para,
                         LPWSTR text, DWORD length);
// Parses "CN=a, O=b" (X.500 keys or dotted OIDs, quoted values, ',' ';' or '+' separators)
// into a DER name. A bad string: CRYPT_E_INVALID_X500_STRING with `error` at the fault.
BOOL CertStrToNameW(DWORD encoding, LPCWSTR text, DWORD str_type, void* reserved, BYTE* encoded,
                    DWORD* length, LPCWSTR* error);

// ---- encoded objects -----------------------------------------------------------------------------
// Types: X509_NAME, X509_ALTERNATE_NAME, X509_BITS, X509_BASIC_CONSTRAINTS2, X509_ANY_STRING,
// RSA_CSP_PUBLICKEYBLOB, X509_PUBLIC_KEY_INFO, X509_CERT_REQUEST_TO_BE_SIGNED. With
// CRYPT_DECODE_ALLOC_FLAG `out` is a void** that receives one LocalAlloc block (free it with
// LocalFree); otherwise the two-call pattern into `out`.
BOOL CryptDecodeObjectEx(DWORD encoding, LPCSTR type, const BYTE* encoded, DWORD length,
                         DWORD flags, void* decode_para, void* out, DWORD* out_length);
BOOL CryptDecodeObject(DWORD encoding, LPCSTR type, const BYTE* encoded, DWORD length, DWORD flags,
                       void* out, DWORD* out_length);
// Types: X509_DSS_SIGNATURE (40 bytes r|s little-endian -> DER SEQUENCE of two INTEGERs),
// X509_NAME (a CERT_NAME_INFO), X509_CERT_REQUEST_TO_BE_SIGNED (a CERT_REQUEST_INFO).
BOOL CryptEncodeObjectEx(DWORD encoding, LPCSTR type, const void* info, DWORD flags,
                         void* encode_para, void* out, DWORD* out_length);
BOOL CryptEncodeObject(DWORD encoding, LPCSTR type, const void* info, BYTE* out,
                       DWORD* out_length);
// Groups CRYPT_PUBKEY_ALG_OID_GROUP_ID, CRYPT_SIGN_ALG_OID_GROUP_ID,
// CRYPT_EXT_OR_ATTR_OID_GROUP_ID (0: any group). Key CRYPT_OID_INFO_OID_KEY (`key`: LPCSTR) or
// CRYPT_OID_INFO_NAME_KEY (`key`: LPCWSTR). The record is static; null when unknown.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD key_type, const void* key, DWORD group);
