// Records, handles and codes of the platform's certificate and cryptographic services, as our
// host layer defines them. Records are in-process (native layout, 64-bit pointers); the one
// record with a byte layout that leaves the process (the RSA public-key blob) is packed.
// The structure-type names (X509_NAME and the others) are macros, as on the platform: a source
// that also uses OpenSSL includes OpenSSL's headers first.
#pragma once

#include "platform/kernel/types.h"

// ---- handles ------------------------------------------------------------------------------------
using HCERTSTORE = void*;
using HCERTCHAINENGINE = void*;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = unsigned int;

// The two predefined chain engines.
#define HCCE_CURRENT_USER (reinterpret_cast<HCERTCHAINENGINE>(0))
// Both engines are small integers cast to a pointer, so they are compared and never dereferenced.
// The current user's engine is the null handle: a null engine argument is a valid choice, not a
// missing one.
#define HCCE_LOCAL_MACHINE (reinterpret_cast<HCERTCHAINENGINE>(1))

// ---- blobs --------------------------------------------------------------------------------------
struct CRYPTOAPI_BLOB {
  // Counts bytes, whatever the blob holds: wide text of 3 code units has cbData 6. Copying the
  // struct copies only the pointer, so both copies share the same bytes.
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CERT_RDN_VALUE_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;
using PCERT_RDN_VALUE_BLOB = CERT_RDN_VALUE_BLOB*;

struct CRYPT_BIT_STRING_BLOB {
  DWORD cbData;
  BYTE* pbData;
  // How many low-order bits of the last byte are padding, 0 to 7. A string of 3 bits takes one
  // byte with cUnusedBits 5, and the bits that count are the top 3.
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  // Still encoded DER, not a decoded value. For RSA keys it is normally the two bytes 05 00, an
  // ASN.1 NULL.
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  // The contents of the key's BIT STRING. For an RSA key that is itself DER, a sequence of modulus
  // and exponent, and needs a second decoding step.
  CRYPT_BIT_STRING_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

struct CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;  // the extension's value (contents of its OCTET STRING)
};
using PCERT_EXTENSION = CERT_EXTENSION*;

// The decoded to-be-signed part of a certificate. Serial number: little-endian.
struct CERT_INFO {
  // Zero-based, as in X.509: a version 3 certificate has 2 here.
  DWORD dwVersion;
  // DER holds integers big-endian, so the byte order is reversed here: serial 0x0102 is stored as
  // 02 01. Reverse it again before printing or encoding.
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  // Issuer and Subject are encoded DER names. Turn them into text with CertNameToStrW or into
  // attributes by decoding as X509_NAME.
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_STRING_BLOB IssuerUniqueId;
  CRYPT_BIT_STRING_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

// Pairs a certificate's encoded bytes with their decoded form and the store it belongs to. Callers
// get contexts from the certificate functions and hold them as PCCERT_CONTEXT; one filled in by
// hand is refused, because contexts are looked up among those handed out.
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// ---- encodings, store providers and flags --------------------------------------------------------
#define X509_ASN_ENCODING 0x00000001u
// Sits in the high word while X509_ASN_ENCODING sits in the low word, so callers can pass both in
// one argument: 0x00010001.
#define PKCS_7_ASN_ENCODING 0x00010000u

// The providers are small integers in an LPCSTR. Compare them as pointer values; a string
// comparison would read from address 1, 2 and so on.
#define CERT_STORE_PROV_MSG (reinterpret_cast<LPCSTR>(1))
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(2))
#define CERT_STORE_PROV_PKCS7 (reinterpret_cast<LPCSTR>(5))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(10))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W
#define CERT_STORE_PROV_LDAP_W (reinterpret_cast<LPCSTR>(16))
#define CERT_STORE_PROV_LDAP CERT_STORE_PROV_LDAP_W

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001u
#define CERT_STORE_DELETE_FLAG 0x00000010u
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000u
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
// Cuts the location out of the open flags, which also carry option bits. With flags 0x00028000 the
// mask gives 0x00020000, the local machine, and leaves out the read-only bit 0x8000.
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002u

#define CERT_STORE_CTRL_RESYNC 1u
#define CERT_STORE_CTRL_AUTO_RESYNC 4u

// The dispositions are alternatives, not bits: CERT_STORE_ADD_REPLACE_EXISTING is 3, which equals
// ADD_NEW | USE_EXISTING. Compare with ==, not with &.
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5u
#define CERT_STORE_ADD_NEWER 6u
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES 7u

// ---- properties ----------------------------------------------------------------------------------
#define CERT_KEY_PROV_HANDLE_PROP_ID 1u
#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_SHA1_HASH_PROP_ID 3u
#define CERT_MD5_HASH_PROP_ID 4u
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_SPEC_PROP_ID 6u
#define CERT_ENHKEY_USAGE_PROP_ID 9u
#define CERT_FRIENDLY_NAME_PROP_ID 11u

#define CERT_SET_PROPERTY_INHERIT_PERSIST_FLAG 0x80000000u

// The pointer comes before the length here, the reverse of CRYPTOAPI_BLOB, so the two cannot be
// cast to each other.
struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};

// CERT_KEY_PROV_INFO_PROP_ID: which container of which provider holds the certificate's key.
struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  CRYPT_KEY_PROV_PARAM* rgProvParam;
  // AT_KEYEXCHANGE or AT_SIGNATURE. A container can hold one key of each kind, so the container
  // name alone does not identify the key.
  DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

// ---- finding -------------------------------------------------------------------------------------
#define CERT_COMPARE_SHIFT 16
#define CERT_FIND_ANY 0u
// The kind of comparison is in the high word, shifted by CERT_COMPARE_SHIFT: 1 << 16 is 0x00010000
// for the hash, 6 << 16 is 0x00060000 for the public key, 13 << 16 is 0x000D0000 for an existing
// certificate.
#define CERT_FIND_SHA1_HASH 0x00010000u
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_PUBLIC_KEY 0x00060000u
#define CERT_FIND_EXISTING 0x000D0000u

// ---- chains --------------------------------------------------------------------------------------
#define USAGE_MATCH_TYPE_AND 0u
// OR accepts a certificate good for at least one listed usage, AND needs them all. AND is 0, so a
// zeroed CERT_USAGE_MATCH means AND over an empty list.
#define USAGE_MATCH_TYPE_OR 1u

// A list of dotted identifier strings. A count of 0 is ambiguous after CertGetEnhancedKeyUsage:
// last error CRYPT_E_NOT_FOUND means good for any use, 0 means good for none, so the last error
// must be read before any other call changes it.
struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
};
using CTL_USAGE = CERT_ENHKEY_USAGE;
using PCERT_ENHKEY_USAGE = CERT_ENHKEY_USAGE*;

struct CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
};

// cbSize is the platform's 16 (its 32-bit layout), kept as a named number: the chain call
// accepts 16 and this host's own size.
#define CERT_CHAIN_PARA_SIZE 16u
// With 4-byte pointers the size is 4 + 4 + 4 + 4 = 16. With 8-byte pointers and their alignment it
// grows to 32, so sizeof and CERT_CHAIN_PARA_SIZE differ on this host.
struct CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

#define CERT_CHAIN_CACHE_END_CERT 0x00000001u
#define CERT_CHAIN_THREAD_STORE_SYNC 0x00000002u
#define CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL 0x00000004u
#define CERT_CHAIN_USE_LOCAL_MACHINE_STORE 0x00000008u
#define CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE 0x00000100u
#define CERT_CHAIN_DISABLE_PASS1_QUALITY_FILTERING 0x00000040u
#define CERT_CHAIN_TIMESTAMP_TIME 0x00000200u
// The three revocation bits set how much of the chain is checked: the end certificate only, every
// certificate, or every certificate but the root.
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u

// Error status bits of a chain and of its elements.
#define CERT_TRUST_NO_ERROR 0x00000000u
// Error bits add up, so test each with &; only CERT_TRUST_NO_ERROR needs ==. An expired
// certificate under an untrusted root gives 0x01 | 0x20 = 0x21.
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
// Revocation could not be decided, for example because no CRL was found. This is separate from
// CERT_TRUST_IS_REVOKED, so a caller can treat the two differently.
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x00001000u
#define CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT 0x00002000u
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x00004000u
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT 0x00008000u
// The chain stops before a root because an issuer was not found.
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_CTL_IS_NOT_TIME_VALID 0x00020000u
#define CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID 0x00040000u
#define CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE 0x00080000u

// Information status bits.
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001u
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER 0x00000002u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u
#define CERT_TRUST_IS_COMPLEX_CHAIN 0x00010000u

// The two members use overlapping values, so a bit means something only in its own member: 0x8 is
// a bad signature in dwErrorStatus but self-signed in dwInfoStatus, and 0x00010000 is a partial
// chain in the first and a complex chain in the second.
struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
};

struct CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo;
  void* pIssuanceUsage;
  void* pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  // An array of pointers to elements, not of elements. As on the platform, index 0 is the end
  // certificate and each later element is the issuer of the one before.
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  // Says whether dwRevocationFreshnessTime holds a value; when FALSE, that number must not be read
  // as zero seconds.
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

// Declared ahead because the struct holds pointers to its own type through the alias on the next
// line.
struct CERT_CHAIN_CONTEXT;
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;
struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};

// ---- key usage bits (first byte of the key-usage extension) -------------------------------------
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80u
// ASN.1 numbers these bits from the top of the byte, so bit n is 0x80 >> n: certificate signing is
// bit 5, 0x80 >> 5 = 0x04. A CA with usage byte 0x06 may sign certificates and CRLs.
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40u
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20u
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10u
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08u
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04u
#define CERT_CRL_SIGN_KEY_USAGE 0x02u
#define CERT_ENCIPHER_ONLY_KEY_USAGE 0x01u

#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2u
#define CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG 0x4u

// ---- names ---------------------------------------------------------------------------------------
#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
// The format is a number in the low bits, with option flags ORed in at the top: 0x02000003 is
// X.500 text in reverse order. X.500 is 3, which is also 1 | 2, so mask the flags off and compare
// the whole number.
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

#define CERT_NAME_EMAIL_TYPE 1u
#define CERT_NAME_RDN_TYPE 2u
#define CERT_NAME_ATTR_TYPE 3u
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5u
#define CERT_NAME_DNS_TYPE 6u
// Goes into the flags argument of CertGetNameStringW and picks the issuer instead of the subject.
// It has the same value as CERT_NAME_EMAIL_TYPE, so swapping the two arguments compiles without
// complaint.
#define CERT_NAME_ISSUER_FLAG 0x1u

// Value types of a name attribute.
#define CERT_RDN_ANY_TYPE 0u
#define CERT_RDN_ENCODED_BLOB 1u
#define CERT_RDN_OCTET_STRING 2u
#define CERT_RDN_NUMERIC_STRING 3u
#define CERT_RDN_PRINTABLE_STRING 4u
#define CERT_RDN_TELETEX_STRING 5u
#define CERT_RDN_T61_STRING 5u
#define CERT_RDN_VIDEOTEX_STRING 6u
#define CERT_RDN_IA5_STRING 7u
#define CERT_RDN_GRAPHIC_STRING 8u
#define CERT_RDN_VISIBLE_STRING 9u
#define CERT_RDN_GENERAL_STRING 10u
#define CERT_RDN_UNIVERSAL_STRING 11u
// Wide text: the value holds UTF-16 code units (length in bytes). The name decoder hands
// UTF8String values out as CERT_RDN_ENCODED_BLOB (the whole DER element); a caller that turns
// them into text marks them with this type.
#define CERT_RDN_BMP_STRING 12u
#define CERT_RDN_UNICODE_STRING 12u
// All three names are 12, so a switch can have a case for only one of them, and the value type
// alone cannot tell which name the caller used.
#define CERT_RDN_UTF8_STRING 12u

struct CERT_RDN_ATTR {
  LPSTR pszObjId;
  // Decides how Value is read: for wide text, cbData is still in bytes, so divide by 2 for the
  // characters.
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;
};
using PCERT_RDN_ATTR = CERT_RDN_ATTR*;

// One name component, which may carry several attributes. "CN=a, O=b" is two CERT_RDN with one
// attribute each, while "CN=a + O=b" is one CERT_RDN with two, so code that reads only
// rgRDNAttr[0] misses the second.
struct CERT_RDN {
  DWORD cRDNAttr;
  PCERT_RDN_ATTR rgRDNAttr;
};
using PCERT_RDN = CERT_RDN*;

struct CERT_NAME_INFO {
  DWORD cRDN;
  PCERT_RDN rgRDN;
};
using PCERT_NAME_INFO = CERT_NAME_INFO*;

struct CERT_NAME_VALUE {
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;
};
using PCERT_NAME_VALUE = CERT_NAME_VALUE*;

struct CERT_OTHER_NAME {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Value;  // DER of the [0] EXPLICIT value's contents
};

// Each choice is the GeneralName tag of X.509 plus 1: dNSName has tag [2] and choice 3, iPAddress
// has tag [7] and choice 8.
#define CERT_ALT_NAME_OTHER_NAME 1u
#define CERT_ALT_NAME_RFC822_NAME 2u
#define CERT_ALT_NAME_DNS_NAME 3u
#define CERT_ALT_NAME_X400_ADDRESS 4u
#define CERT_ALT_NAME_DIRECTORY_NAME 5u
#define CERT_ALT_NAME_EDI_PARTY_NAME 6u
#define CERT_ALT_NAME_URL 7u
#define CERT_ALT_NAME_IP_ADDRESS 8u
#define CERT_ALT_NAME_REGISTERED_ID 9u

struct CERT_ALT_NAME_ENTRY {
  DWORD dwAltNameChoice;
  // Only the member that matches dwAltNameChoice is valid; check the choice before reading. X.400
  // addresses and EDI party names have no member here, so their entries carry nothing to read.
  union {
    CERT_OTHER_NAME* pOtherName;
    LPWSTR pwszRfc822Name;
    LPWSTR pwszDNSName;
    CERT_NAME_BLOB DirectoryName;
    LPWSTR pwszURL;
    // Raw address bytes in network order, not text: 4 for IPv4, 16 for IPv6.
    CRYPT_DATA_BLOB IPAddress;
    LPSTR pszRegisteredID;
  };
};
using PCERT_ALT_NAME_ENTRY = CERT_ALT_NAME_ENTRY*;

struct CERT_ALT_NAME_INFO {
  DWORD cAltEntry;
  PCERT_ALT_NAME_ENTRY rgAltEntry;
};

struct CERT_BASIC_CONSTRAINTS2_INFO {
  BOOL fCA;
  // Tells a limit of zero from no limit. TRUE with dwPathLenConstraint 0 allows no further
  // intermediate CA below this one; FALSE means the number is to be ignored.
  BOOL fPathLenConstraint;
  DWORD dwPathLenConstraint;
};

// X509_DSS_SIGNATURE input: r then s, 20 bytes each, little-endian.
#define CERT_DSS_R_LEN 20
#define CERT_DSS_S_LEN 20
#define CERT_DSS_SIGNATURE_LEN (CERT_DSS_R_LEN + CERT_DSS_S_LEN)

// ---- encode / decode -----------------------------------------------------------------------------
// Structure types: small integers passed as the LPCSTR argument.
#define X509_CERT (reinterpret_cast<LPCSTR>(1))
#define X509_CERT_TO_BE_SIGNED (reinterpret_cast<LPCSTR>(2))
#define X509_CERT_REQUEST_TO_BE_SIGNED (reinterpret_cast<LPCSTR>(4))
#define X509_NAME_VALUE (reinterpret_cast<LPCSTR>(6))
// The same value as X509_NAME_VALUE, so a dispatch on the type cannot tell the two apart and needs
// only one branch.
#define X509_ANY_STRING X509_NAME_VALUE
// OpenSSL has a type of this name. Once the macro is defined, X509_NAME in a source means this
// constant, and OpenSSL headers included later would have their declarations rewritten by it.
#define X509_NAME (reinterpret_cast<LPCSTR>(7))
#define X509_PUBLIC_KEY_INFO (reinterpret_cast<LPCSTR>(8))
#define X509_ALTERNATE_NAME (reinterpret_cast<LPCSTR>(12))
#define X509_BASIC_CONSTRAINTS2 (reinterpret_cast<LPCSTR>(15))
#define RSA_CSP_PUBLICKEYBLOB (reinterpret_cast<LPCSTR>(19))
#define X509_BITS (reinterpret_cast<LPCSTR>(26))
#define X509_DSS_SIGNATURE (reinterpret_cast<LPCSTR>(40))

// On the platform this lets decoded pointers refer into the encoded input, so the input has to
// outlive the result.
#define CRYPT_DECODE_NOCOPY_FLAG 0x1u
#define CRYPT_DECODE_ALLOC_FLAG 0x8000u
#define CRYPT_ENCODE_ALLOC_FLAG 0x8000u

// A request's to-be-signed part.
struct CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  // An attribute holds a set of values, so this is an array of cValue blobs, each the DER of one
  // value.
  CRYPT_DATA_BLOB* rgValue;
};
struct CERT_REQUEST_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  DWORD cAttribute;
  CRYPT_ATTRIBUTE* rgAttribute;
};
#define CERT_REQUEST_V1 0u

// ---- object identifiers --------------------------------------------------------------------------
#define CRYPT_OID_INFO_OID_KEY 1u
#define CRYPT_OID_INFO_NAME_KEY 2u
#define CRYPT_OID_INFO_ALGID_KEY 3u

// Group numbers start at 1, which leaves 0 free to mean any group in CryptFindOIDInfo.
#define CRYPT_HASH_ALG_OID_GROUP_ID 1u
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID 2u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3u
#define CRYPT_SIGN_ALG_OID_GROUP_ID 4u
#define CRYPT_RDN_ATTR_OID_GROUP_ID 5u
#define CRYPT_EXT_OR_ATTR_OID_GROUP_ID 6u
#define CRYPT_ENHKEY_USAGE_OID_GROUP_ID 7u

struct CRYPT_OID_INFO {
  DWORD cbSize;
  LPCSTR pszOID;
  LPCWSTR pwszName;
  DWORD dwGroupId;
  ALG_ID Algid;
  CRYPT_DATA_BLOB ExtraInfo;
};
using PCCRYPT_OID_INFO = const CRYPT_OID_INFO*;

#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
// A second identifier for SHA-1 with RSA. Code that recognises the algorithm must accept both this
// and szOID_RSA_SHA1RSA.
#define szOID_OIWSEC_sha1RSASign "1.3.14.3.2.29"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"
#define szOID_ISSUER_ALT_NAME2 "2.5.29.18"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"

// ---- providers, keys and hashes ------------------------------------------------------------------
#define PROV_RSA_FULL 1u
#define PROV_RSA_AES 24u
// Four bits taken as one value: compare (flags & CRYPT_VERIFYCONTEXT) with the whole constant,
// since a plain non-zero test would accept any one of them.
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u

#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

// Algorithm numbers are put together from a class in bits 13 to 15, a type in bits 9 to 12 and an
// identifier below. CALG_SHA1 is class 4 (0x8000) with identifier 4; CALG_AES_128 is 0x6000 +
// 0x0600 + 14 = 0x660e.
#define CALG_MD5 0x00008003u
#define CALG_SHA1 0x00008004u
#define CALG_SHA CALG_SHA1
#define CALG_SSL3_SHAMD5 0x00008008u
#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000a400u
#define CALG_AES_128 0x0000660eu

#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u

#define KP_CERTIFICATE 26u

#define CRYPT_NOHASHOID 0x00000001u
// Shares the value 1 with CRYPT_NOHASHOID. The meaning depends on the call: exportable for
// CryptImportKey, a bare hash for CryptSignHashW.
#define CRYPT_EXPORTABLE 0x00000001u

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u

#define PUBLICKEYBLOB 0x6u
// For an AES-128 key the blob is the 8-byte header, a 4-byte key size and 16 key bytes, 28 in all.
#define PLAINTEXTKEYBLOB 0x8u
#define CUR_BLOB_VERSION 2u

#pragma pack(push, 1)
// Header of RSA_CSP_PUBLICKEYBLOB: BLOBHEADER then RSAPUBKEY, then the modulus, little-endian.
struct PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};
// The modulus follows directly, bitlen / 8 bytes long. A 2048-bit key makes a blob of 8 + 12 + 256
// = 276 bytes, so check the length against bitlen before reading it.
struct RSAPUBKEY {
  DWORD magic;  // "RSA1"
  DWORD bitlen;
  DWORD pubexp;
};
#pragma pack(pop)
using BLOBHEADER = PUBLICKEYSTRUC;
// These sizes are offsets for code that walks a blob: RSAPUBKEY starts at byte 8 and the modulus
// at byte 20. A changed field type would stop the build here.
static_assert(sizeof(PUBLICKEYSTRUC) == 8);
static_assert(sizeof(RSAPUBKEY) == 12);
// Reads as "RSA1" in memory on a little-endian machine: the bytes are 52 53 41 31.
#define RSA1_MAGIC 0x31415352u

// ---- error codes ---------------------------------------------------------------------------------
#define CRYPT_E_MSG_ERROR static_cast<DWORD>(0x80091001u)
// The codes are cast to DWORD to match what GetLastError returns. Their top bit is set, so held in
// a signed 32-bit integer they turn negative.
#define CRYPT_E_INVALID_MSG_TYPE static_cast<DWORD>(0x80091004u)
#define CRYPT_E_BAD_ENCODE static_cast<DWORD>(0x80092002u)
#define CRYPT_E_FILE_ERROR static_cast<DWORD>(0x80092003u)
#define CRYPT_E_NOT_FOUND static_cast<DWORD>(0x80092004u)
#define CRYPT_E_EXISTS static_cast<DWORD>(0x80092005u)
#define CRYPT_E_NO_PROVIDER static_cast<DWORD>(0x80092006u)
#define CRYPT_E_SELF_SIGNED static_cast<DWORD>(0x80092007u)
#define CRYPT_E_NO_MATCH static_cast<DWORD>(0x80092009u)
#define CRYPT_E_NO_KEY_PROPERTY static_cast<DWORD>(0x8009200Bu)
#define CRYPT_E_REVOKED static_cast<DWORD>(0x80092010u)
#define CRYPT_E_INVALID_X500_STRING static_cast<DWORD>(0x80092023u)
#define CRYPT_E_ASN1_ERROR static_cast<DWORD>(0x80093100u)
#define CRYPT_E_ASN1_EOD static_cast<DWORD>(0x80093102u)
#define CRYPT_E_ASN1_CORRUPT static_cast<DWORD>(0x80093103u)
#define CRYPT_E_ASN1_LARGE static_cast<DWORD>(0x80093104u)
#define CRYPT_E_ASN1_BADTAG static_cast<DWORD>(0x8009310Bu)
#define CRYPT_E_ASN1_UTF8 static_cast<DWORD>(0x8009310Eu)
#define NTE_BAD_UID static_cast<DWORD>(0x80090001u)
#define NTE_BAD_HASH static_cast<DWORD>(0x80090002u)
#define NTE_BAD_KEY static_cast<DWORD>(0x80090003u)
#define NTE_BAD_LEN static_cast<DWORD>(0x80090004u)
#define NTE_BAD_DATA static_cast<DWORD>(0x80090005u)
#define NTE_BAD_SIGNATURE static_cast<DWORD>(0x80090006u)
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008u)
#define NTE_BAD_FLAGS static_cast<DWORD>(0x80090009u)
#define NTE_BAD_VER static_cast<DWORD>(0x80090007u)
#define NTE_BAD_TYPE static_cast<DWORD>(0x8009000Au)
#define NTE_BAD_HASH_STATE static_cast<DWORD>(0x8009000Cu)
#define NTE_NO_KEY static_cast<DWORD>(0x8009000Du)
#define NTE_EXISTS static_cast<DWORD>(0x8009000Fu)
#define NTE_BAD_KEYSET static_cast<DWORD>(0x80090016u)
#define NTE_PROV_TYPE_NOT_DEF static_cast<DWORD>(0x80090017u)
#define NTE_KEYSET_NOT_DEF static_cast<DWORD>(0x80090019u)
#define NTE_FAIL static_cast<DWORD>(0x80090020u)
#define ERROR_FILE_CORRUPT 1392L
