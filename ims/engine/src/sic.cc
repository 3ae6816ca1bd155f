/*
 * Turns an application's API message into one flat request structure shared by seven message
 * kinds. The API id in the header picks the payload type, convert checks that the message really
 * holds that type, and then the header fields and the matching fill overload write the request. A
 * second function maps the same ids to internal request ids, so the two switches have to be
 * extended together. Nothing here clears the request: a field that is not filled keeps what the
 * caller had in it.
 */
#include "ims/engine/sic.h"

#include <variant>

namespace {

// The fields every converted request carries in the header.
void from_header(const ovx_api_header_st& hdr, ovx_sic_req_st* req) {
  req->call_id = hdr.call_id;
  req->app_id = hdr.app_id;
}

template <typename Payload>
void copy_lists(const Payload& p, ovx_sic_req_st* req) {
  req->headers = p.headers;
  req->tags = p.tags;
  req->bodies = p.bodies;
}

template <typename Payload>
void copy_preferred_identity(const Payload& p, ovx_sic_req_st* req) {
  if ((p.bit_mask & OVX_SIC_PREFERRED_ID_PRESENT) != 0) req->preferred_identity = p.extra_address;
}

// The one overload that also passes the mask on, so a reader of the request can still see which of
// its optional fields were present.
void fill(const ovx_subscribe_req_st& p, ovx_sic_req_st* req) {
  req->bit_mask = p.bit_mask;
  if ((p.bit_mask & OVX_SIC_DESTINATION_PRESENT) != 0) req->destination = p.destination;
  req->duration = p.value;
  if ((p.bit_mask & OVX_SIC_EVENT_PACKAGE_PRESENT) != 0) req->event_package = p.text;
  req->line = p.line;
  copy_preferred_identity(p, req);
  copy_lists(p, req);
}

// Destination, duration and event package are taken without a look at the mask; only the preferred
// identity is optional here.
void fill(const ovx_publish_req_st& p, ovx_sic_req_st* req) {
  req->destination = p.destination;
  req->duration = p.value;
  req->event_package = p.text;
  req->line = p.line;
  copy_preferred_identity(p, req);
  copy_lists(p, req);
}

// Serves ids 46 and 47 alike, so the filled request does not tell which of the two it came from.
void fill(const ovx_message_req_st& p, ovx_sic_req_st* req) {
  req->destination = p.destination;
  req->line = p.line;
  copy_preferred_identity(p, req);
  copy_lists(p, req);
}

void fill(const ovx_refer_req_st& p, ovx_sic_req_st* req) {
  if ((p.bit_mask & OVX_SIC_DESTINATION_PRESENT) != 0) req->destination = p.address_01;
  req->line = p.line;
  req->refer_to = p.refer_to;
  copy_preferred_identity(p, req);
  if ((p.bit_mask & OVX_SIC_SUBSCRIPTION_REQ_PRESENT) != 0) req->subscription_required = p.value_02;
  copy_lists(p, req);
}

// The confirmation's u16 under 0x10000 is the response code the application gives the NOTIFY,
// the u32 under 0x20000 its error cause.
void fill(const ovx_notify_cfm_st& p, ovx_sic_req_st* req) {
  req->result = p.result;
  if ((p.bit_mask & OVX_SIC_RESPONSE_CODE_PRESENT) != 0) req->response_code = p.error_cause;
  if ((p.bit_mask & OVX_SIC_ERROR_CAUSE_PRESENT) != 0) req->error_cause = p.value;
}

void fill(const ovx_options_cfm_st& p, ovx_sic_req_st* req) {
  req->result = p.result;
  copy_lists(p, req);
  if ((p.bit_mask & OVX_SIC_STREAMS_PRESENT) != 0) req->streams = p.streams;
  if ((p.bit_mask & OVX_SIC_DELETED_STREAMS_PRESENT) != 0) req->deleted_streams = p.stream_ids;
}

template <typename Payload>
ovx_return_t convert(const ovx_api_msg_st& msg, ovx_sic_req_st* req) {
  const auto* p = std::get_if<Payload>(&msg.payload);
  // Checked before the first write, so a payload that does not fit the id leaves the request
  // untouched.
  if (p == nullptr) return OVX_FAILURE;
  from_header(msg.header, req);
  fill(*p, req);
  return OVX_SUCCESS;
}

}  // namespace

ovx_u16 ovx_mrm_sic_request_id(ovx_u16 api_id) {
  switch (api_id) {
    case 44: return OVX_MSG_PA_SUBSCRIBE_REQ;
    case 45: return OVX_MSG_PA_PUBLISH_REQ;
    case 46: return OVX_MSG_PA_MESSAGE_REQ;
    case 47: return OVX_MSG_PA_OPTIONS_REQ;
    case 48: return OVX_MSG_PA_REFER_REQ;
    case 95: return OVX_MSG_PA_NOTIFY_CFM;
    case 96: return OVX_MSG_PA_OPTIONS_CFM;
    // 0 marks an id without a request; ovx_mrm_build_sic_req refuses the same ids.
    default: return 0;
  }
}

ovx_return_t ovx_mrm_build_sic_req(const ovx_api_msg_st& msg, ovx_sic_req_st* req) {
  if (req == nullptr) return OVX_FAILURE;
  switch (msg.header.api_id) {
    case 44: return convert<ovx_subscribe_req_st>(msg, req);
    case 45: return convert<ovx_publish_req_st>(msg, req);
    case 46:
    case 47: return convert<ovx_message_req_st>(msg, req);
    case 48: return convert<ovx_refer_req_st>(msg, req);
    case 95: return convert<ovx_notify_cfm_st>(msg, req);
    case 96: return convert<ovx_options_cfm_st>(msg, req);
    default: return OVX_FAILURE;
  }
}
