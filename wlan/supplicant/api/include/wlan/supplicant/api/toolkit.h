// The exported toolkit interface of the supplicant library Portguard, as the WLAN host sees it:
// the functions, the records that cross the boundary and the callback record's common part.
//
// Every record here is laid out for the 64-bit host: pointer slots are 8 bytes and the fields
// after them move (docs/wlan.md gives each record's offsets beside the 32-bit ones). Integers are
// little-endian, 32-bit unless a field says otherwise. No exception leaves an exported function.
//
// Threading: the library has no thread of its own. Callbacks and trace callbacks run on the
// thread that is inside the library; a callback may call back into the library for the same
// object. The trace settings are plain words: set them before objects are in use.
#pragma once

#include <cstddef>
#include <cstdint>

class kglRefCount;
class ybrelonSuppContext;
class ybrelonSuppIdentity;
class ybrelonSuppCert;
class ybrelonSuppCertListBase;
class ybSuppLink;
class ybSuppEapMethod;

// A byte block handed to the host; the data comes from malloc and goes back with YBSTK_Free.
struct YBSTK_BLOB {
  uint8_t* data;
  uint32_t length;
};
static_assert(sizeof(YBSTK_BLOB) == 16 && offsetof(YBSTK_BLOB, length) == 8);

// The host's network description (YBSTK_LINK_SetNetworkInfoA/W). `length` must not be 0; at
// most sizeof(YBSTK_NETWORK_INFO) bytes are read and fields beyond `length` read as 0.
struct YBSTK_NETWORK_INFO {
  uint32_t length;
  uint32_t network_type;       // 1 ad hoc
  uint32_t association_mode;   // 3 WPA, 4 RSN
  uint32_t ieee8021x_enabled;  // 1
  uint32_t key_management;     // 0 none, 1 pre-shared key, 2 802.1X
  uint32_t encryption;         // 1 WEP, 2 TKIP, 3 CCMP
  uint8_t own_address[6];
  uint8_t bssid[6];
  const void* passphrase;  // 8-bit text for the A form, UTF-16 for the W form, or null
  const uint8_t* ssid;
  uint32_t ssid_length;  // only the first 32 bytes are kept
  const uint8_t* own_ie;
  uint32_t own_ie_length;
  const uint8_t* ap_ie;
  uint32_t ap_ie_length;
  const uint8_t* association_ies;
  uint32_t association_ies_length;
  uint32_t reserved;  // not read
};
static_assert(offsetof(YBSTK_NETWORK_INFO, own_address) == 24);
static_assert(offsetof(YBSTK_NETWORK_INFO, bssid) == 30);
static_assert(offsetof(YBSTK_NETWORK_INFO, passphrase) == 40);
static_assert(offsetof(YBSTK_NETWORK_INFO, ssid) == 48);
static_assert(offsetof(YBSTK_NETWORK_INFO, ssid_length) == 56);
static_assert(offsetof(YBSTK_NETWORK_INFO, own_ie) == 64);
static_assert(offsetof(YBSTK_NETWORK_INFO, own_ie_length) == 72);
static_assert(offsetof(YBSTK_NETWORK_INFO, ap_ie) == 80);
static_assert(offsetof(YBSTK_NETWORK_INFO, ap_ie_length) == 88);
static_assert(offsetof(YBSTK_NETWORK_INFO, association_ies) == 96);
static_assert(offsetof(YBSTK_NETWORK_INFO, association_ies_length) == 104);
static_assert(offsetof(YBSTK_NETWORK_INFO, reserved) == 108 && sizeof(YBSTK_NETWORK_INFO) == 112);

// The common part of every callback record; the payload follows at offset 24.
struct YbSuppCallbackRecord {
  uint32_t length;  // of the whole record
  uint32_t type;
  void* object;                      // the link or single-method object raising it
  const uint8_t* preauth_address;    // 6-byte MAC of a pre-authentication target, else null
};
static_assert(sizeof(YbSuppCallbackRecord) == 24 && offsetof(YbSuppCallbackRecord, object) == 8 &&
              offsetof(YbSuppCallbackRecord, preauth_address) == 16);

// Payloads of the link records raised here (the second number: the same record for a
// pre-authentication, with its target address in the header). A string slot is a pointer to text
// in the object's width (UTF-8 narrow, UTF-16 wide); null when the text is empty. Answer slots are
// written by the host with blocks from YBSTK_AllocString*/YBSTK_Alloc*, freed by the library.
struct YbRecordStatus {  // type 2 / 24
  YbSuppCallbackRecord header;
  uint32_t authorized;
  uint32_t state;             // 802.1X supplicant state 1-7
  uint32_t no_authenticator;  // 0/1
  uint32_t status_code;
  int32_t cipher_suite;  // -1: none
  uint32_t reserved;
  const void* method_description;
  const void* identity_request;
  const void* notification;
};
static_assert(offsetof(YbRecordStatus, authorized) == 24 && offsetof(YbRecordStatus, cipher_suite) == 40 &&
              offsetof(YbRecordStatus, method_description) == 48 &&
              offsetof(YbRecordStatus, notification) == 64 && sizeof(YbRecordStatus) == 72);

// The key part's records (wlan/supplicant/keys). The NDIS layouts start on an 8-byte boundary.
struct YbRecordKey {  // type 6, or 4096 for the all-ones key index: a key to install
  static constexpr size_t kMaxKey = 32;
  YbSuppCallbackRecord header;
  uint32_t suite;  // OUI and suite type in one word
  uint32_t reserved;
  uint32_t ndis_length;  // NDIS_802_11_KEY: 32 + key length
  uint32_t key_index;
  uint32_t key_length;
  uint8_t bssid[6];
  uint8_t zero[6];
  uint64_t rsc;  // low word first
  uint8_t key[kMaxKey];
};
static_assert(offsetof(YbRecordKey, suite) == 24 && offsetof(YbRecordKey, ndis_length) == 32 &&
              offsetof(YbRecordKey, bssid) == 44 && offsetof(YbRecordKey, rsc) == 56 && offsetof(YbRecordKey, key) == 64);

struct YbRecordWepKey {  // type 5: a WEP key, NDIS_802_11_WEP
  static constexpr size_t kMaxKey = 32;
  YbSuppCallbackRecord header;
  uint32_t ndis_length;  // 12 + key length
  uint32_t key_index;
  uint32_t key_length;
  uint8_t key[kMaxKey];
};
static_assert(offsetof(YbRecordWepKey, key) == 36);

struct YbRecordCckmRequest {  // type 18: the CCKM element for the next reassociation request
  YbSuppCallbackRecord header;
  uint32_t present;  // 0 first-time association, 1 fast handoff
  uint32_t length;   // 26 for a fast handoff
  uint8_t element[26];
};
static_assert(offsetof(YbRecordCckmRequest, element) == 32);

struct YbRecordCckmResult {  // type 19: 0 fast handoff succeeded, 1 failed
  YbSuppCallbackRecord header;
  uint32_t result;
  uint32_t reserved;
};
static_assert(sizeof(YbRecordCckmResult) == 32);

struct YbRecordPmkidList {  // type 20: NDIS_802_11_PMKID, entries of BSSID (6) and PMKID (16)
  YbSuppCallbackRecord header;
  uint32_t ndis_length;  // 8 + 22 x count
  uint32_t count;
  uint8_t items[22];
};
static_assert(offsetof(YbRecordPmkidList, items) == 32);

struct YbRecordTransmit {  // type 8 / 25: an EAPOL frame to send
  YbSuppCallbackRecord header;
  const uint8_t* frame;
  uint32_t length;
  uint32_t reserved;
};
static_assert(offsetof(YbRecordTransmit, length) == 32 && sizeof(YbRecordTransmit) == 40);

struct YbRecordString {  // type 11 / 27: asks for a string (the password)
  YbSuppCallbackRecord header;
  void* answer;
};
static_assert(offsetof(YbRecordString, answer) == 24 && sizeof(YbRecordString) == 32);

struct YbRecordCredentials {  // type 12 / 28: asks for a user name and a password, both required
  YbSuppCallbackRecord header;
  const void* prompt;
  void* user_name;
  void* password;
};
static_assert(offsetof(YbRecordCredentials, user_name) == 32 && offsetof(YbRecordCredentials, password) == 40 &&
              sizeof(YbRecordCredentials) == 48);

struct YbRecordResponseData {  // type 13 / 29: asks for the answer to a challenge text
  YbSuppCallbackRecord header;
  const void* prompt;
  uint8_t* data;
  uint32_t length;
  uint32_t reserved;
};
static_assert(offsetof(YbRecordResponseData, data) == 32 && offsetof(YbRecordResponseData, length) == 40 &&
              sizeof(YbRecordResponseData) == 48);

struct YbRecordServerChain {  // type 14 / 30: asks for the verdict on the server's chain
  YbSuppCallbackRecord header;
  kglRefCount* certificates;
  uint32_t trust;  // 0 accepts; preset to 8 (other failure) so that no answer never accepts
  uint32_t reserved;
};
static_assert(offsetof(YbRecordServerChain, trust) == 32 && sizeof(YbRecordServerChain) == 40);

struct YbRecordReason {  // type 16: the link failed: 1 no key in time, 5 EAPOL-Starts unanswered,
  YbSuppCallbackRecord header;  // 2, 3, 4, 6 from the key handshakes
  uint32_t reason;
  uint32_t reserved;
};
static_assert(offsetof(YbRecordReason, reason) == 24 && sizeof(YbRecordReason) == 32);

// Type 15 / 26 (authentication started) is the header alone; so are 3 (interface connected),
// 4 (interface disconnected) and 23 (roaming started: the roam timeout runs).

struct YbRecordInterfaceState {  // type 1: the link's new state, 1 to 8
  YbSuppCallbackRecord header;
  uint32_t state;
  uint32_t reserved;
};
static_assert(offsetof(YbRecordInterfaceState, state) == 24 && sizeof(YbRecordInterfaceState) == 32);

struct YbRecordAuthenticationResult {  // type 9: an 802.1X authentication that did not succeed
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint16_t result;  // 2 no answer in time, 3 failure, 4 failure of class 0x9000
  uint8_t bssid[6];
  char nas_identifier[16];  // zero-padded, not terminated when 16 long
  uint32_t reserved;
};
static_assert(offsetof(YbRecordAuthenticationResult, result) == 28 &&
              offsetof(YbRecordAuthenticationResult, bssid) == 30 &&
              offsetof(YbRecordAuthenticationResult, nas_identifier) == 36 &&
              sizeof(YbRecordAuthenticationResult) == 56);

struct YbRecordAuthenticatedBssid {  // type 10: the access point the port opened with
  YbSuppCallbackRecord header;
  uint32_t eap_type;  // 0 without a method
  uint8_t bssid[6];
  uint8_t reserved[6];
};
static_assert(offsetof(YbRecordAuthenticatedBssid, bssid) == 28 && sizeof(YbRecordAuthenticatedBssid) == 40);

struct YbRecordAuthenticatedNetwork {  // type 17: the network the port opened on
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint32_t ssid_length;  // at most 32
  uint8_t ssid[32];
  uint8_t bssid[6];
  uint8_t reserved[2];
};
static_assert(offsetof(YbRecordAuthenticatedNetwork, ssid) == 32 && offsetof(YbRecordAuthenticatedNetwork, bssid) == 64 &&
              sizeof(YbRecordAuthenticatedNetwork) == 72);

// EAP-SIM (type 18) and EAP-AKA (type 23): the card and the stored identities are the host's.
struct YbRecordSimIdentity {  // type 32 / 40: a stored identity
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint32_t kind;        // 1 permanent, 2 pseudonym, 3 fast re-authentication identity
  const void* identity;  // answer: a YBSTK_AllocString string, none = not available
  uint32_t status;       // answer
  uint32_t reserved;
};
static_assert(offsetof(YbRecordSimIdentity, identity) == 32 && offsetof(YbRecordSimIdentity, status) == 40 &&
              sizeof(YbRecordSimIdentity) == 48);

struct YbRecordSimAlgorithm {  // type 33 / 41: run the GSM or UMTS algorithm of the card
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint32_t reserved;
  const uint8_t* request;  // SIM: one to three RANDs; AKA: RAND then AUTN
  uint32_t request_length;
  uint32_t reserved2;
  uint8_t* result;  // answer (a YBSTK_Alloc block): per RAND SRES (4) and Kc (8); AKA: RES, CK, IK, 8 more; or AUTS
  uint32_t result_length;
  uint32_t status;  // answer; AKA: 0x14001 synchronisation failure, 0x14002 authentication reject
};
static_assert(offsetof(YbRecordSimAlgorithm, request) == 32 && offsetof(YbRecordSimAlgorithm, result) == 48 &&
              offsetof(YbRecordSimAlgorithm, status) == 60 && sizeof(YbRecordSimAlgorithm) == 64);

struct YbRecordSimReauthGet {  // type 34 / 42: the stored fast re-authentication record
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint32_t reserved;
  uint8_t* record;  // answer (a YBSTK_Alloc block): counter (2, big-endian), MK (20), K_encr (16), K_aut (16)
  uint32_t record_length;
  uint32_t status;  // answer
};
static_assert(offsetof(YbRecordSimReauthGet, record) == 32 && offsetof(YbRecordSimReauthGet, status) == 44 &&
              sizeof(YbRecordSimReauthGet) == 48);

struct YbRecordSimStoreIdentity {  // type 35 / 43: keep (or, when null, forget) an identity
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint32_t kind;  // 2 pseudonym, 3 fast re-authentication identity
  const void* identity;
};
static_assert(offsetof(YbRecordSimStoreIdentity, identity) == 32 && sizeof(YbRecordSimStoreIdentity) == 40);

struct YbRecordSimStoreReauth {  // type 36 / 44: keep the fast re-authentication record
  YbSuppCallbackRecord header;
  uint32_t eap_type;
  uint32_t reserved;
  const uint8_t* record;
  uint32_t record_length;
  uint32_t reserved2;
};
static_assert(offsetof(YbRecordSimStoreReauth, record) == 32 && sizeof(YbRecordSimStoreReauth) == 48);

// EAP-FAST PACs, which the host files (a PAC is a whole PAC TLV, type 11 with its header).
struct YbRecordPacStore {  // type 37 / 45: store a newly provisioned PAC
  YbSuppCallbackRecord header;
  const void* user_name;  // null unless the PAC's information names an initiator identity
  const void* a_id_info;
  const uint8_t* a_id;
  uint32_t a_id_length;
  uint32_t reserved;
  const uint8_t* pac;  // as received
  uint32_t pac_length;
  uint32_t lifetime;  // PAC-Lifetime, 0 when absent
};
static_assert(offsetof(YbRecordPacStore, a_id) == 40 && offsetof(YbRecordPacStore, pac) == 56 &&
              offsetof(YbRecordPacStore, lifetime) == 68 && sizeof(YbRecordPacStore) == 72);

struct YbRecordPacLookUp {  // type 38 / 46: look up the PAC for the server's A-ID
  YbSuppCallbackRecord header;
  const void* user_name;
  const void* a_id_info;  // of the server's Start
  const uint8_t* a_id;
  uint32_t a_id_length;
  uint32_t reserved;
  uint8_t* pac;  // answer: the PAC as stored (a YBSTK_Alloc block), none = empty
  uint32_t pac_length;
  uint32_t answered;  // answer: non-zero when the host looked
};
static_assert(offsetof(YbRecordPacLookUp, pac) == 56 && offsetof(YbRecordPacLookUp, answered) == 68 &&
              sizeof(YbRecordPacLookUp) == 72);

struct YbRecordPacResult {  // type 39 / 47: whether the PAC in use worked
  YbSuppCallbackRecord header;
  uint32_t status;  // 0 accepted, a TLS alert status, or 0x0F016000 (no PAC-Key or PAC-Opaque)
  uint32_t reserved;
  const void* user_name;
  const void* a_id_info;
  const uint8_t* a_id;
  uint32_t a_id_length;
  uint32_t reserved2;
  const uint8_t* pac;
  uint32_t pac_length;
  uint32_t reserved3;
};
static_assert(offsetof(YbRecordPacResult, user_name) == 32 && offsetof(YbRecordPacResult, pac) == 64 &&
              sizeof(YbRecordPacResult) == 80);

// Records of a single-method object: type 1 the method's status; types 2 (string), 3
// (credentials), 4 (challenge answer) and 5 (server chain) have the layouts of the link's types
// 11, 12, 13 and 14.
struct YbRecordMethodStatus {  // type 1
  YbSuppCallbackRecord header;
  uint32_t status_code;
  uint32_t reserved;
};
static_assert(offsetof(YbRecordMethodStatus, status_code) == 24 && sizeof(YbRecordMethodStatus) == 32);

// The 802.1X timing constants a link exchanges with the host (seven 32-bit words, no pointer).
struct YBSTK_AUTH_SM_CONSTANTS {
  uint32_t length;  // 28
  uint32_t auth_period;
  uint32_t held_period;
  uint32_t start_period;
  uint32_t first_start_delay;
  uint32_t max_start;
  uint32_t open_after_max_start;  // non-zero: true
};
static_assert(sizeof(YBSTK_AUTH_SM_CONSTANTS) == 28);

// NDIS_802_11_AUTHENTICATION_REQUEST and NDIS_802_11_PMKID_CANDIDATE_LIST (no pointers).
struct YBSTK_AUTHENTICATION_EVENT {
  uint32_t length;
  uint8_t bssid[6];
  uint8_t padding[2];
  uint32_t flags;
};
static_assert(offsetof(YBSTK_AUTHENTICATION_EVENT, flags) == 12);

struct YBSTK_PMKID_CANDIDATE {
  uint8_t bssid[6];
  uint8_t padding[2];
  uint32_t flags;  // bit 0: pre-authentication enabled
};
struct YBSTK_PMKID_CANDIDATE_LIST {
  uint32_t version;  // ignored
  uint32_t count;
  YBSTK_PMKID_CANDIDATE candidates[1];
};
static_assert(sizeof(YBSTK_PMKID_CANDIDATE) == 12 && offsetof(YBSTK_PMKID_CANDIDATE_LIST, candidates) == 8);

using YBSTK_CALLBACK = void (*)(uintptr_t context, YbSuppCallbackRecord* record);
using YBSTK_TRACE_CALLBACK_A = void (*)(uint32_t level, uint32_t category, const char* text,
                                        const void* data, uint32_t length);
using YBSTK_TRACE_CALLBACK_W = void (*)(uint32_t level, uint32_t category, const char16_t* text,
                                        const void* data, uint32_t length);

// Export results.
inline constexpr uint32_t kYbstkOk = 0;
inline constexpr uint32_t kYbstkNotAllowed = 0xFFFFFFFFu;  // the argument selects nothing
inline constexpr uint32_t kYbstkFailed = 0x80004005u;

extern "C" {

// Library. YBSTK_Initialize nests with YBSTK_Terminate; it returns 1 when the crypto layer
// started and was seeded, 0 when the random draw or the TLS start failed.
uint32_t YBSTK_Initialize();
uint32_t YBSTK_Terminate();
uint32_t YBSTK_SetTraceCallbackA(YBSTK_TRACE_CALLBACK_A callback);
uint32_t YBSTK_SetTraceCallbackW(YBSTK_TRACE_CALLBACK_W callback);
uint32_t YBSTK_SetTraceLevel(int32_t level);
uint32_t YBSTK_Alloc(uint32_t size, void** out);
uint32_t YBSTK_Free(void* block);
uint32_t YBSTK_AllocBlob(YBSTK_BLOB* blob, const void* data, uint32_t size);
uint32_t YBSTK_AllocStringA(const char* text, char** out);
uint32_t YBSTK_AllocStringW(const char16_t* text, char16_t** out);
uint32_t YBSTK_AddRef(kglRefCount* object);
uint32_t YBSTK_Release(kglRefCount* object);
uint32_t YBSTK_ProcessCallbackA(YbSuppCallbackRecord* record);
uint32_t YBSTK_ProcessCallbackW(YbSuppCallbackRecord* record);

// Context.
uint32_t YBSTK_CreateContext(ybrelonSuppContext** out);
uint32_t YBSTK_CONTEXT_SetTlsCipherSuites(ybrelonSuppContext* context, const uint32_t* suites,
                                          uint32_t count);
uint32_t YBSTK_CONTEXT_SetDhExponentBits(ybrelonSuppContext* context, uint32_t bits);
uint32_t YBSTK_CONTEXT_Initialize(ybrelonSuppContext* context);
uint32_t YBSTK_CONTEXT_CreateIdentity(ybrelonSuppContext* context, ybrelonSuppIdentity** out);
uint32_t YBSTK_CONTEXT_CreateCertList(ybrelonSuppContext* context, ybrelonSuppCertListBase** out);
uint32_t YBSTK_CONTEXT_CreateLinkSynchronousA(ybrelonSuppContext* context, ybSuppLink** out);
uint32_t YBSTK_CONTEXT_CreateLinkSynchronousW(ybrelonSuppContext* context, ybSuppLink** out);
uint32_t YBSTK_CONTEXT_CreateLinkAsynchronousA(ybrelonSuppContext* context, ybSuppLink** out);
uint32_t YBSTK_CONTEXT_CreateLinkAsynchronousW(ybrelonSuppContext* context, ybSuppLink** out);
uint32_t YBSTK_CONTEXT_CreateEapMethodA(ybrelonSuppContext* context, uint32_t eap_type, ybSuppEapMethod** out);
uint32_t YBSTK_CONTEXT_CreateEapMethodW(ybrelonSuppContext* context, uint32_t eap_type, ybSuppEapMethod** out);

// Identity.
uint32_t YBSTK_IDENTITY_Initialize(ybrelonSuppIdentity* identity);
uint32_t YBSTK_IDENTITY_SetUserNameA(ybrelonSuppIdentity* identity, const char* text);
uint32_t YBSTK_IDENTITY_SetUserNameW(ybrelonSuppIdentity* identity, const char16_t* text);
uint32_t YBSTK_IDENTITY_SetWindowsNameA(ybrelonSuppIdentity* identity, const char* text);
uint32_t YBSTK_IDENTITY_SetWindowsNameW(ybrelonSuppIdentity* identity, const char16_t* text);
uint32_t YBSTK_IDENTITY_SetPasswordA(ybrelonSuppIdentity* identity, const char* text);
uint32_t YBSTK_IDENTITY_SetPasswordW(ybrelonSuppIdentity* identity, const char16_t* text);
uint32_t YBSTK_IDENTITY_SetAnonymousIdentityA(ybrelonSuppIdentity* identity, const char* text);
uint32_t YBSTK_IDENTITY_SetAnonymousIdentityW(ybrelonSuppIdentity* identity, const char16_t* text);
uint32_t YBSTK_IDENTITY_SetTtlsIdentityA(ybrelonSuppIdentity* identity, const char* text);
uint32_t YBSTK_IDENTITY_SetTtlsIdentityW(ybrelonSuppIdentity* identity, const char16_t* text);
uint32_t YBSTK_IDENTITY_SetUserCertificate(ybrelonSuppIdentity* identity, const uint8_t* sha1_hash);
uint32_t YBSTK_IDENTITY_SetUserCertificateChain(ybrelonSuppIdentity* identity, kglRefCount* list);
uint32_t YBSTK_IDENTITY_SetEapTypes(ybrelonSuppIdentity* identity, const uint32_t* types, uint32_t count);
uint32_t YBSTK_IDENTITY_SetTtlsInnerEapTypes(ybrelonSuppIdentity* identity, const uint32_t* types,
                                             uint32_t count);
uint32_t YBSTK_IDENTITY_SetPeapInnerEapTypes(ybrelonSuppIdentity* identity, const uint32_t* types,
                                             uint32_t count);
uint32_t YBSTK_IDENTITY_SetEapTypeList(ybrelonSuppIdentity* identity, uint32_t selector,
                                       const uint32_t* types, uint32_t count);
uint32_t YBSTK_IDENTITY_SetNoPasswordInGTC(ybrelonSuppIdentity* identity, uint32_t selector, uint32_t flag);
uint32_t YBSTK_IDENTITY_SetPeapNoPasswordInGTC(ybrelonSuppIdentity* identity, uint32_t flag);
uint32_t YBSTK_IDENTITY_SetTtlsInnerAuthProtocol(ybrelonSuppIdentity* identity, uint32_t value);

// Certificates. The trust result is a verdict code 0-8 (0 trusted), or -1 for a list without
// a context.
uint32_t YBSTK_CERT_LIST_AddCert(ybrelonSuppCertListBase* list, const uint8_t* der, uint32_t length);
uint32_t YBSTK_CERT_LIST_GetNumCerts(ybrelonSuppCertListBase* list, uint32_t* count);
uint32_t YBSTK_CERT_LIST_GetCert(ybrelonSuppCertListBase* list, uint32_t index, ybrelonSuppCert** out);
uint32_t YBSTK_CERT_LIST_BuildCertChain(ybrelonSuppCertListBase* list, ybrelonSuppCertListBase** chain,
                                        uint32_t* result);
uint32_t YBSTK_CERT_GetDer(ybrelonSuppCert* cert, YBSTK_BLOB* out);
uint32_t YBSTK_CERT_GetSha1Hash(ybrelonSuppCert* cert, uint8_t out[20]);

// Links. Every one returns 0 whatever the link did (refusals show in the trace and the records),
// except YBSTK_LINK_SetNetworkInfoA/W (0x80004005 for a record of length 0).
uint32_t YBSTK_LINK_SetCallbackA(ybSuppLink* link, YBSTK_CALLBACK callback, uintptr_t context);
uint32_t YBSTK_LINK_SetCallbackW(ybSuppLink* link, YBSTK_CALLBACK callback, uintptr_t context);
uint32_t YBSTK_LINK_Initialize(ybSuppLink* link);
uint32_t YBSTK_LINK_Terminate(ybSuppLink* link);
uint32_t YBSTK_LINK_SetAuthStateMachineConstants(ybSuppLink* link, const YBSTK_AUTH_SM_CONSTANTS* constants);
// The copy comes from YBSTK_Alloc; the host frees it with YBSTK_Free.
uint32_t YBSTK_LINK_GetAuthStateMachineConstants(ybSuppLink* link, YBSTK_AUTH_SM_CONSTANTS** out);
uint32_t YBSTK_LINK_SetRoamTimeoutMs(ybSuppLink* link, uint32_t ms);
uint32_t YBSTK_LINK_SetNetworkInfoA(ybSuppLink* link, const YBSTK_NETWORK_INFO* info);
uint32_t YBSTK_LINK_SetNetworkInfoW(ybSuppLink* link, const YBSTK_NETWORK_INFO* info);
uint32_t YBSTK_LINK_SetIdentity(ybSuppLink* link, ybrelonSuppIdentity* identity);
uint32_t YBSTK_LINK_SetSessionResumptionTimeout(ybSuppLink* link, uint32_t timeout);
uint32_t YBSTK_LINK_PrecomputeWpaPskA(ybSuppLink* link, const char* passphrase, const uint8_t* ssid,
                                      uint32_t ssid_length);
uint32_t YBSTK_LINK_PrecomputeWpaPskW(ybSuppLink* link, const char16_t* passphrase, const uint8_t* ssid,
                                      uint32_t ssid_length);
uint32_t YBSTK_LINK_PortUp(ybSuppLink* link);
uint32_t YBSTK_LINK_PortDown(ybSuppLink* link);
uint32_t YBSTK_LINK_Reauthenticate(ybSuppLink* link);
// An EAPOL frame: version, packet type, body length (big-endian), body.
uint32_t YBSTK_LINK_ReceiveEapol(ybSuppLink* link, const uint8_t* frame, uint32_t length);
uint32_t YBSTK_LINK_ReceivePreauthEapol(ybSuppLink* link, const uint8_t* source, const uint8_t* frame,
                                        uint32_t length);
uint32_t YBSTK_LINK_ReceiveAuthenticationEvent(ybSuppLink* link, const YBSTK_AUTHENTICATION_EVENT* event);
uint32_t YBSTK_LINK_ReceivePMKIDCandidateListEvent(ybSuppLink* link, const YBSTK_PMKID_CANDIDATE_LIST* list);
// 8 bytes of request data, then a 6-byte address.
uint32_t YBSTK_LINK_CCKM_StartReassociation(ybSuppLink* link, const uint8_t* record);
uint32_t YBSTK_LINK_FlushCachedSecurityAssociations(ybSuppLink* link);
// Synchronous links: runs the timers and writes the milliseconds until the next call (<= 60000).
uint32_t YBSTK_LINK_Process(ybSuppLink* link, uint32_t* timeout_ms);
// Asynchronous links: the link's loop, on a thread of the host's; returns after Terminate.
uint32_t YBSTK_LINK_Thread(ybSuppLink* link);

// Single EAP-method objects.
uint32_t YBSTK_EAP_METHOD_SetCallbackA(ybSuppEapMethod* method, YBSTK_CALLBACK callback, uintptr_t context);
uint32_t YBSTK_EAP_METHOD_SetCallbackW(ybSuppEapMethod* method, YBSTK_CALLBACK callback, uintptr_t context);
uint32_t YBSTK_EAP_METHOD_Initialize(ybSuppEapMethod* method);
uint32_t YBSTK_EAP_METHOD_Terminate(ybSuppEapMethod* method, uint32_t first, uint32_t second);
uint32_t YBSTK_EAP_METHOD_SetIdentity(ybSuppEapMethod* method, ybrelonSuppIdentity* identity);
uint32_t YBSTK_EAP_METHOD_SetSessionResumptionTimeout(ybSuppEapMethod* method, uint32_t timeout);
uint32_t YBSTK_EAP_METHOD_ReceiveEapRequest(ybSuppEapMethod* method, const uint8_t* packet, uint32_t length);
uint32_t YBSTK_EAP_METHOD_GetEapResponse(ybSuppEapMethod* method, uint8_t* buffer, uint32_t capacity,
                                         uint32_t* length);
uint32_t YBSTK_EAP_METHOD_VerifyCompletion(ybSuppEapMethod* method);
uint32_t YBSTK_EAP_METHOD_GetKeys(ybSuppEapMethod* method, YBSTK_BLOB* keys, uint32_t argument);
uint32_t YBSTK_EAP_METHOD_AuthenticationSuccess(ybSuppEapMethod* method, uint32_t unused, uint32_t value);
uint32_t YBSTK_EAP_METHOD_AuthenticationFailure(ybSuppEapMethod* method, uint32_t unused, uint32_t value);

}  // extern "C"
