// The out-of-call request record: what the routing manager hands the SIP interface controller
// (module 23) for an application's SUBSCRIBE, PUBLISH, MESSAGE, OPTIONS or REFER request and for
// its NOTIFY and OPTIONS confirmations.
//
// The routing manager builds the record on its own stack from the decoded API message, calls
// the controller's entry with it as the internal message's payload and drops it when the entry
// returns: the controller copies what it keeps. Fields a request does not carry stay at the
// values below (an empty address has type 0; a line of 0 is line 0, not "absent").
#pragma once

#include "ims/api/codec.h"
#include "ims/runtime/types.h"

// Internal message ids of the converted requests.
inline constexpr ovx_u16 OVX_MSG_PA_OPTIONS_REQ = 2328;
inline constexpr ovx_u16 OVX_MSG_PA_SUBSCRIBE_REQ = 2330;
inline constexpr ovx_u16 OVX_MSG_PA_MESSAGE_REQ = 2333;
inline constexpr ovx_u16 OVX_MSG_PA_REFER_REQ = 2336;
inline constexpr ovx_u16 OVX_MSG_PA_PUBLISH_REQ = 2338;
inline constexpr ovx_u16 OVX_MSG_PA_NOTIFY_CFM = 2354;
inline constexpr ovx_u16 OVX_MSG_PA_OPTIONS_CFM = 2356;

// Presence bits of the requests that the record keeps.
inline constexpr ovx_u32 OVX_SIC_DESTINATION_PRESENT = 0x01;      // SUBSCRIBE, REFER
inline constexpr ovx_u32 OVX_SIC_EVENT_PACKAGE_PRESENT = 0x02;    // SUBSCRIBE
inline constexpr ovx_u32 OVX_SIC_SUBSCRIPTION_REQ_PRESENT = 0x02; // REFER
inline constexpr ovx_u32 OVX_SIC_STREAMS_PRESENT = 0x01;          // OPTIONS confirmation
inline constexpr ovx_u32 OVX_SIC_DELETED_STREAMS_PRESENT = 0x02;  // OPTIONS confirmation
inline constexpr ovx_u32 OVX_SIC_RESPONSE_CODE_PRESENT = 0x10000; // NOTIFY confirmation
inline constexpr ovx_u32 OVX_SIC_ERROR_CAUSE_PRESENT = 0x20000;   // NOTIFY confirmation
inline constexpr ovx_u32 OVX_SIC_PREFERRED_ID_PRESENT = 0x02000000;

struct ovx_sic_req_st {
  ovx_u16 call_id = 0xFFFF;
  ovx_u32 app_id = 0;
  // The request's own presence bits (SUBSCRIBE only; 0 for the others).
  ovx_u32 bit_mask = 0;
  ovx_address_st destination;
  // SUBSCRIBE and PUBLISH.
  ovx_string_st event_package;
  ovx_u32 duration = 0;
  ovx_u8 line = 0;
  ovx_address_st preferred_identity;
  // REFER.
  ovx_address_st refer_to;
  ovx_u8 subscription_required = 0;
  // NOTIFY confirmation.
  ovx_u16 response_code = 0;
  ovx_u32 error_cause = 0;
  // NOTIFY and OPTIONS confirmations: the application's result byte (for OPTIONS, 1 answers
  // the request with the application's streams).
  ovx_u8 result = 0;
  // OPTIONS confirmation.
  ovx_stream_capab_list_st streams;
  ovx_stream_id_list_st deleted_streams;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  // SUBSCRIBE: the requester's reference word, handed back in every status and NOTIFY record
  // (0 from applications).
  ovx_u32 reference = 0;
};

// The internal message id for a converted API id (44 to 48, 95, 96); 0 for any other id, which
// the controller receives as an ordinary API message (2300).
ovx_u16 ovx_mrm_sic_request_id(ovx_u16 api_id);
// Fills `req` from a decoded request of one of those ids; 0 when the payload is not that id's.
ovx_return_t ovx_mrm_build_sic_req(const ovx_api_msg_st& msg, ovx_sic_req_st* req);
