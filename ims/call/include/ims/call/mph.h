// The HTTP message handler MPH (module 25): an HTTP/1.1 client over TCP for the engine's
// applications. Per application up to three connections, each with a queue of PUT, DELETE, GET
// and POST requests sent one at a time under a no-response timer; a 401 challenge is answered
// with Digest credentials (RFC 2617) that the SIP adapter's digest routine computes.
//
// Application API (payloads as the API codec's records of these ids):
//   11 create connection   ovx_cfg_address_st   value1 request id, value2 kind (1 or 2), address
//   12 create answer       ovx_cfg_values_st    value1 request id, value2 result, value3 handle
//                                               (success) or cause (failure)
//   13 close connection    ovx_cfg_pair_st      value1 request id, value2 handle
//   14 close answer        ovx_cfg_values_st    value1 request id, value2 result, value3 cause,
//                                               value4 handle
//   15 connection status   ovx_cfg_triple_st    value1 kind, value2 closed handle, value3 handle
//   16 PUT                 ovx_cfg_long16_st    head {value1 flags, value2 request id, value3
//                                               handle, text URI, address (Host)}, text content
//                                               type, value no-response ms, byte lists Accept,
//                                               If-Match, If-None-Match, Accept-Encoding,
//                                               Content-Encoding, data body
//   17 DELETE              ovx_cfg_long17_st    head, value no-response ms, byte lists Accept,
//                                               If-Match, If-None-Match
//   18 GET                 ovx_cfg_long18_st    head, value no-response ms, byte lists If-Match,
//                                               If-None-Match
//   19 POST                ovx_cfg_strings_st   value1 flags, value2 request id, value3 handle,
//                                               strings Content-Type, Cache-Control,
//                                               Transfer-Encoding, User-Agent, Accept,
//                                               Accept-Charset, value4 no-response ms, headers,
//                                               data body
//   20 failure answer      ovx_cfg_quad_st      value1 request id, value2 handle, value3 request
//                                               kind, value4 cause
//   21 response            ovx_cfg_masked_st    bit_mask, value1 request kind, value2 request id,
//                                               value3 handle, byte list entity tag, text
//                                               content type, value_04 connection flags,
//                                               headers, value4 status, data body
//   34 set credentials     ovx_cfg_server_st    value2 clear flag, value3 kind, address, text1
//                                               user name, text2 password; no answer (result
//                                               and cause in the internal message's status and
//                                               ecode)
// The head's value4 of 16 to 18 and value1/value4 of 34 are not read.
#pragma once

#include <cstddef>
#include <string>

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_HTTP_CREATE_CONN_REQ = 11;
inline constexpr ovx_u16 OVX_HTTP_CREATE_CONN_RESP = 12;
inline constexpr ovx_u16 OVX_HTTP_CLOSE_CONN_REQ = 13;
inline constexpr ovx_u16 OVX_HTTP_CLOSE_CONN_RESP = 14;
inline constexpr ovx_u16 OVX_HTTP_CONN_STATUS_IND = 15;
inline constexpr ovx_u16 OVX_HTTP_PUT_REQ = 16;
inline constexpr ovx_u16 OVX_HTTP_DELETE_REQ = 17;
inline constexpr ovx_u16 OVX_HTTP_GET_REQ = 18;
inline constexpr ovx_u16 OVX_HTTP_POST_REQ = 19;
inline constexpr ovx_u16 OVX_HTTP_FAILURE_RESP = 20;
inline constexpr ovx_u16 OVX_HTTP_RESP = 21;
inline constexpr ovx_u16 OVX_HTTP_SET_AUTH_INFO_REQ = 34;

// Internal messages from the configuration module.
inline constexpr ovx_u16 OVX_MPH_APP_REMOVED = 2507;
inline constexpr ovx_u16 OVX_MPH_ALL_APPS_REMOVED = 2508;
inline constexpr ovx_u16 OVX_MPH_INIT_COMPLETE = 2509;

// Request flags.
inline constexpr ovx_u8 OVX_MPH_FLAG_OWN_TIME = 0x01;
inline constexpr ovx_u8 OVX_MPH_FLAG_ACCEPT = 0x02;
inline constexpr ovx_u8 OVX_MPH_FLAG_IF_MATCH = 0x04;
inline constexpr ovx_u8 OVX_MPH_FLAG_IF_NONE_MATCH = 0x08;
inline constexpr ovx_u8 OVX_MPH_FLAG_ACCEPT_ENCODING = 0x10;
inline constexpr ovx_u8 OVX_MPH_FLAG_CONTENT_ENCODING = 0x20;
inline constexpr ovx_u8 OVX_MPH_FLAG_SEND_NEXT = 0x40;

// Connection kinds: 1 carries PUT, DELETE and GET; 2 carries POST.
inline constexpr ovx_u8 OVX_MPH_CONN_KIND_RESOURCE = 1;
inline constexpr ovx_u8 OVX_MPH_CONN_KIND_POST = 2;

// Connection states.
inline constexpr ovx_u32 OVX_MPH_CONN_IDLE = 0;
inline constexpr ovx_u32 OVX_MPH_CONN_CONNECTED = 1;
inline constexpr ovx_u32 OVX_MPH_CONN_AWT_RESP = 2;
inline constexpr ovx_u32 OVX_MPH_CONN_AWT_AUTH_RESP = 4;
inline constexpr ovx_u32 OVX_MPH_CONN_AWT_CONNECT = 8;
inline constexpr ovx_u32 OVX_MPH_CONN_AWT_RECONNECT = 16;

// Kinds of OVX_HTTP_CONN_STATUS_IND.
inline constexpr ovx_u8 OVX_MPH_CONN_CLOSED = 1;
inline constexpr ovx_u8 OVX_MPH_CONN_RECONNECTING = 3;
inline constexpr ovx_u8 OVX_MPH_CONN_RECONNECTED = 4;
inline constexpr ovx_u8 OVX_MPH_CONN_RECONNECT_FAILED = 5;
inline constexpr ovx_u8 OVX_MPH_CONN_NOT_READY = 8;

// Timer kinds and durations.
inline constexpr ovx_u8 OVX_MPH_NO_RESP_TIMER = 4;
inline constexpr ovx_u8 OVX_MPH_CONNECT_TIMER = 5;
inline constexpr ovx_u32 OVX_MPH_CONNECT_TIMER_MS = 3000;
inline constexpr ovx_u32 OVX_MPH_NO_RESP_TIMER_MS = 10000;

// At most this many 401 challenges of one request are answered; the next 401 goes to the
// application as the request's response.
inline constexpr ovx_u32 OVX_MPH_MAX_AUTH_ANSWERS = 4;

// Error causes.
enum : ovx_u16 {
  OVX_MPH_ERR_VERSION = 67,
  OVX_MPH_ERR_DESTINATION = 70,
  OVX_MPH_ERR_APP_UNKNOWN = 88,
  OVX_MPH_ERR_CLOSE_FAILED = 173,
  OVX_MPH_ERR_NO_RESPONSE = 174,
  OVX_MPH_ERR_NO_APP_RECORD = 175,
  OVX_MPH_ERR_NO_CONN_RECORD = 176,
  OVX_MPH_ERR_REQUESTS_WAIT = 177,
  OVX_MPH_ERR_NO_CONN_TO_CLEAR = 178,
  OVX_MPH_ERR_CREDENTIALS_CLEARED = 179,
  OVX_MPH_ERR_CONNECT = 180,
  OVX_MPH_ERR_CONN_EXISTS = 181,
  OVX_MPH_ERR_SEND = 184,
  OVX_MPH_ERR_FORM = 185,
  OVX_MPH_ERR_POST_FIELDS = 186,
  OVX_MPH_ERR_NO_CONN = 187,
  OVX_MPH_ERR_REQ_FIELDS = 188,
  OVX_MPH_ERR_RECONNECT = 189,
  OVX_MPH_ERR_NO_CHALLENGE = 190,
  OVX_MPH_ERR_STALE_FALSE = 191,
  OVX_MPH_ERR_NO_CREDENTIALS = 192,
  OVX_MPH_ERR_SCHEME = 193,
  OVX_MPH_ERR_NO_REALM = 194,
  OVX_MPH_ERR_NO_NONCE = 195,
  OVX_MPH_ERR_APP_REMOVED = 196,  // + the removal reason (0, 1, 2)
  OVX_MPH_ERR_APP_CLOSED = 199,
  OVX_MPH_ERR_AUTHORIZATION = 200,
  OVX_MPH_ERR_KIND = 201,
  OVX_MPH_ERR_PASS_ON = 202,
  OVX_MPH_ERR_UNKNOWN_API = 210,
  OVX_MPH_ERR_NOT_READY = 272,
};

// The digest routine's records (the SIP adapter's ovx_ssa_compute_digest_response).
struct ovx_http_digest_challenge_st {
  std::string realm, nonce, algorithm, qop;
};
struct ovx_http_digest_creds_st {
  std::string user, password, cnonce, nonce_count, method, uri;
  char response[33] = {};
};
using ovx_mph_digest_fn = ovx_return_t (*)(void* unused, const ovx_http_digest_challenge_st* challenge,
                                           ovx_http_digest_creds_st* creds, std::size_t body_length,
                                           const void* body);

// Installs MPH in the runtime's module table with the digest routine (none: challenges fail
// with cause 200).
void ovx_mph_install_module(ovx_mph_digest_fn digest);

ovx_return_t ovx_mph_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_mph_deinit(ovx_glb_pdb_st* glb, void* data);
ovx_return_t ovx_mph_process_mesg(ovx_internal_msg_st* msg);

// Whether an application is configured; until set every application is refused (cause 88).
using ovx_mph_app_known_fn = bool (*)(ovx_glb_pdb_st* glb, ovx_u32 app_id);
void ovx_mph_set_app_check(ovx_glb_pdb_st* glb, ovx_mph_app_known_fn known);
// Application delivery of the answers; ovx_adm_process_mesg unless set otherwise.
void ovx_mph_set_app_sender(ovx_glb_pdb_st* glb, ovx_return_t (*sender)(ovx_internal_msg_st* msg));

// A parsed WWW-Authenticate value.
inline constexpr ovx_u8 OVX_MPH_CH_NONCE = 0x01;
inline constexpr ovx_u8 OVX_MPH_CH_OPAQUE = 0x02;
inline constexpr ovx_u8 OVX_MPH_CH_STALE = 0x04;
inline constexpr ovx_u8 OVX_MPH_CH_ALGORITHM = 0x08;
inline constexpr ovx_u8 OVX_MPH_CH_QOP = 0x10;
struct ovx_mph_challenge_st {
  ovx_u8 flags = 0;
  std::string scheme;  // "Digest" or "Basic"
  std::string realm, nonce, opaque;
  ovx_u8 stale = 0;        // 1 for "true"
  std::string algorithm;   // "md5-sess" or "md5"
  std::string qop;         // "auth-int", "auth" or empty
};
// 1 with the challenge, else 0 with the cause (193 scheme, 194 realm, 195 nonce).
ovx_return_t ovx_mph_parse_challenge(const char* value, ovx_mph_challenge_st* out, ovx_u16* cause);

// The Authorization value of a Digest challenge for one request.
struct ovx_mph_auth_input_st {
  std::string user, password, method, uri, cnonce;
  ovx_u32 nonce_count = 0;  // already raised for this answer
  const char* body = nullptr;
  std::size_t body_length = 0;
};
ovx_return_t ovx_mph_make_digest_auth(ovx_mph_digest_fn digest, const ovx_mph_challenge_st& challenge,
                                      const ovx_mph_auth_input_st& in, std::string* out);
