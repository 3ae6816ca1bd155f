// Failure responses to application requests that arrive while the configuration module's
// init complete is pending: built here, handed to the application dispatcher, released here.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/report.h"

namespace {

// Stays null until ovx_cmn_set_app_dispatcher is called. Until then ovx_cmn_send_failure_resp
// fails before building anything.
std::atomic<ovx_app_dispatch_fn>& dispatcher() {
  static std::atomic<ovx_app_dispatch_fn> d{nullptr};
  return d;
}

constexpr ovx_u8 kTerminateReasonInitPending = 38;
constexpr ovx_u8 kSubscriptionTerminated = 3;
constexpr ovx_u32 kErrorCausePresent = 0x02;
// Length that the generic filler writes; ovx_cmn_send_failure_resp later replaces it with the
// row's own api_length.
constexpr ovx_u16 kFailureRespLength = 22;

// Links a request to its answer. api_length ends up in the response header and, for raw responses,
// also determines how many payload bytes are allocated.
struct failure_row {
  ovx_u16 response_id;
  ovx_u16 api_length;  // in-memory size that the application side expects
};

// The response of each request that gets one; {0, 0} for the others.
failure_row failure_row_of(ovx_u16 request_id) {
  switch (request_id) {
    case OVX_CFG_11_ADDRESS_REQ: return {OVX_CFG_12_VALUES_REQ, 28};
    case OVX_CFG_17_LONG_REQ:
    case OVX_CFG_18_LONG_REQ:
    case OVX_CFG_19_STRINGS_REQ: return {OVX_CFG_20_QUAD_REQ, 28};
    case OVX_REGISTER_REQ: return {OVX_REGISTER_CFM, 312};
    case OVX_CREATE_CALL_REQ: return {OVX_TERMINATE_CALL_IND, 152};
    case OVX_SUBSCRIBE_REQ: return {OVX_SUBSCRIPTION_STATUS_IND, 44};
    case OVX_PUBLISH_REQ: return {OVX_PUBLISH_RESP, 176};
    case OVX_MESSAGE_REQ: return {OVX_MESSAGE_RESP, 40};
    case OVX_REFER_REQ: return {OVX_REFER_RESP, 40};
    case OVX_INFO_REQ: return {OVX_INFO_RESP, 22};
    case OVX_CALL_HOLD_REQ: return {OVX_CALL_HOLD_RESP, 184};
    case OVX_CALL_83_RAW: return {OVX_CALL_70_RAW, 32};
    case OVX_CALL_RESUME_REQ: return {OVX_CALL_RESUME_RESP, 184};
    case OVX_CALL_85_RAW: return {OVX_CALL_74_RAW, 22};
    case OVX_CALL_86_RAW: return {OVX_CALL_71_RAW, 32};
    default: return {0, 0};
  }
}

// Null when the payload holds another record type. The header's api_id is not consulted, so
// callers must allow for an id and a payload that disagree.
template <typename Record>
const Record* record_of(const ovx_api_msg_st* msg) {
  return std::get_if<Record>(&msg->payload);
}

// The request's second u16 (the first one behind its leading byte) for 17 to 19.
ovx_u16 second_u16_of(const ovx_api_msg_st* request) {
  // The record actually held decides, not the api_id; with none of the three the result is 0.
  if (const auto* r = record_of<ovx_cfg_long17_st>(request)) return r->head.value2;
  if (const auto* r = record_of<ovx_cfg_long18_st>(request)) return r->head.value2;
  if (const auto* r = record_of<ovx_cfg_strings_st>(request)) return r->value2;
  return 0;
}

// Destroys the payload held so far and starts a fresh one, so references taken into the old
// payload become invalid.
template <typename Record>
Record& payload_as(ovx_api_msg_st& msg) {
  return msg.payload.emplace<Record>();
}

// The mask bit is set only after a successful clone, and ovx_cmn_free_api_lists relies on it to
// find lists to release. Cloning an empty list succeeds too, so the bit can be set with no headers
// present.
template <typename Response>
void clone_headers(ovx_glb_pdb_st* glb, const ovx_header_list_st& from, Response* to,
                   ovx_u16* ecode) {
  if (ovx_cmn_clone_header_list(glb, &from, &to->headers, ecode) == OVX_SUCCESS) {
    to->bit_mask |= OVX_MASK_HEADER_LIST;
  }
}

// Fills `response` with a `Response` by `fill` from the request's `Request` (an empty one when the
// request carries another record).
template <typename Request, typename Response, typename Fill>
ovx_return_t fill_from(ovx_glb_pdb_st* glb, const ovx_api_msg_st* request, ovx_api_msg_st& response,
                       Fill fill, ovx_u16* ecode) {
  // The fillers refuse a null request. This default record lets a request with an unexpected
  // payload still be answered, with default values in the echoed fields.
  const Request empty;
  const auto* r = record_of<Request>(request);
  return fill(glb, r != nullptr ? r : &empty, &payload_as<Response>(response), ecode);
}

// The refusal of a response record while start-up is pending: no result, the pending cause.
template <typename Response>
void refuse_pending(Response* resp) {
  // Serves the records that have result, error_cause and the 0x02 presence bit; the register
  // confirm uses another bit and is filled separately.
  resp->result = 0;
  resp->error_cause = OVX_ERROR_CAUSE_INIT_COMPLETE_PENDING;
  resp->bit_mask |= kErrorCausePresent;
}

// Fills the payload of `response` (of the row's id) from `request`; 0 when it has no place.
ovx_return_t fill_payload(ovx_glb_pdb_st* glb, const ovx_api_msg_st* request,
                          ovx_api_msg_st& response, const failure_row& row, ovx_u16* ecode) {
  const ovx_u16 cause = OVX_ERROR_CAUSE_INIT_COMPLETE_PENDING;
  switch (row.response_id) {
    case OVX_CFG_12_VALUES_REQ: {
      auto& p = payload_as<ovx_cfg_values_st>(response);
      // If the request carries another record, value1 keeps its default and the response still
      // goes out.
      if (const auto* r = record_of<ovx_cfg_address_st>(request)) p.value1 = r->value1;
      p.value2 = 0;
      p.value3 = cause;
      return OVX_SUCCESS;
    }
    case OVX_CFG_20_QUAD_REQ: {
      auto& p = payload_as<ovx_cfg_quad_st>(response);
      p.value1 = second_u16_of(request);
      // Requests 17, 18 and 19 share this response, so the echoed id shows which of them was
      // refused.
      p.value2 = request->header.api_id;
      p.value3 = cause;
      return OVX_SUCCESS;
    }
    case OVX_REGISTER_CFM:
      return fill_from<ovx_register_req_st, ovx_register_cfm_st>(glb, request, response,
                                                                 ovx_cmn_fill_register_cfm, ecode);
    // Nothing is taken from the request's payload. The call is identified by the header's call_id,
    // which ovx_cmn_send_failure_resp copies from the request.
    case OVX_TERMINATE_CALL_IND: {
      auto& p = payload_as<ovx_terminate_call_ind_st>(response);
      p.bit_mask = 0;
      p.reason = kTerminateReasonInitPending;
      return OVX_SUCCESS;
    }
    case OVX_SUBSCRIPTION_STATUS_IND:
      return fill_from<ovx_subscribe_req_st, ovx_subscription_status_ind_st>(glb, request, response,
                                                                             ovx_cmn_fill_subs_status_ind, ecode);
    case OVX_PUBLISH_RESP:
      return fill_from<ovx_publish_req_st, ovx_publish_resp_st>(glb, request, response,
                                                                ovx_cmn_fill_publish_resp, ecode);
    case OVX_MESSAGE_RESP:
      return fill_from<ovx_message_req_st, ovx_message_resp_st>(glb, request, response,
                                                                ovx_cmn_fill_message_resp, ecode);
    case OVX_REFER_RESP:
      return fill_from<ovx_refer_req_st, ovx_refer_resp_st>(glb, request, response,
                                                            ovx_cmn_fill_refer_resp, ecode);
    default:
      // The image has to be sized before the generic filler runs, because that only grows it to
      // the 4 or 8 bytes it writes. A hold response thus keeps its full 184 bytes including the
      // header, with zeros around the result and the cause.
      if (row.api_length > OVX_API_HEADER_SIZE) {
        // Raw images are as long as the application side's record.
        payload_as<ovx_raw_payload_st>(response).bytes.assign(
            row.api_length - OVX_API_HEADER_SIZE, 0);
      }
      return ovx_cmn_fill_failure_resp(glb, &response, OVX_MODULE_PA, row.response_id, 0,
                                       cause);
  }
}

}  // namespace

void ovx_cmn_set_app_dispatcher(ovx_app_dispatch_fn d) { dispatcher().store(d); }

// Builds the confirm from the request's line, address, headers and bodies. A list that cannot be
// cloned does not fail the call; its mask bit just stays clear.
ovx_return_t ovx_cmn_fill_register_cfm(ovx_glb_pdb_st* glb, const ovx_register_req_st* req,
                                       ovx_register_cfm_st* cfm, ovx_u16* ecode) {
  if (req == nullptr || cfm == nullptr) return OVX_FAILURE;
  cfm->result = 0;
  cfm->error_cause = OVX_ERROR_CAUSE_INIT_COMPLETE_PENDING;
  // This record marks its cause with 0x01, where refuse_pending would set 0x02, so the two are not
  // interchangeable.
  cfm->bit_mask |= 0x01;
  cfm->line = req->line;
  // The two records number their bits differently: address is 0x01 in the request and 0x04 in the
  // confirm.
  if ((req->bit_mask & 0x01) != 0) {
    cfm->address = req->address;
    cfm->bit_mask |= 0x04;
  }
  clone_headers(glb, req->headers, cfm, ecode);
  if (ovx_cmn_clone_msg_body_list(glb, &req->bodies, &cfm->bodies, ecode) == OVX_SUCCESS) {
    cfm->bit_mask |= OVX_MASK_BODY_LIST;
  }
  return OVX_SUCCESS;
}

// Reports the refusal as a terminated status instead of a result, and echoes the requested value
// as the duration.
ovx_return_t ovx_cmn_fill_subs_status_ind(ovx_glb_pdb_st* glb, const ovx_subscribe_req_st* req,
                                          ovx_subscription_status_ind_st* ind, ovx_u16* ecode) {
  if (req == nullptr || ind == nullptr) return OVX_FAILURE;
  ind->status = kSubscriptionTerminated;
  ind->duration = req->value;
  ind->error_cause = OVX_ERROR_CAUSE_INIT_COMPLETE_PENDING;
  ind->bit_mask |= kErrorCausePresent;
  clone_headers(glb, req->headers, ind, ecode);
  return OVX_SUCCESS;
}

// Apart from the headers, only the requested value is echoed, as duration.
ovx_return_t ovx_cmn_fill_publish_resp(ovx_glb_pdb_st* glb, const ovx_publish_req_st* req,
                                       ovx_publish_resp_st* resp, ovx_u16* ecode) {
  if (req == nullptr || resp == nullptr) return OVX_FAILURE;
  refuse_pending(resp);
  resp->duration = req->value;
  clone_headers(glb, req->headers, resp, ecode);
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_fill_message_resp(ovx_glb_pdb_st* glb, const ovx_message_req_st* req,
                                       ovx_message_resp_st* resp, ovx_u16* ecode) {
  if (req == nullptr || resp == nullptr) return OVX_FAILURE;
  refuse_pending(resp);
  clone_headers(glb, req->headers, resp, ecode);
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_fill_refer_resp(ovx_glb_pdb_st* glb, const ovx_refer_req_st* req,
                                     ovx_refer_resp_st* resp, ovx_u16* ecode) {
  if (req == nullptr || resp == nullptr) return OVX_FAILURE;
  refuse_pending(resp);
  clone_headers(glb, req->headers, resp, ecode);
  return OVX_SUCCESS;
}

// Writes the header and then result and cause, either into an info record or at fixed offsets of a
// raw image. Other payload types, and raw ids outside the range checked below, return OVX_FAILURE
// with the header already overwritten.
ovx_return_t ovx_cmn_fill_failure_resp(ovx_glb_pdb_st* glb, ovx_api_msg_st* response,
                                       ovx_u8 destination, ovx_u16 api_id, ovx_u8 result,
                                       ovx_u16 error_cause) {
  if (response == nullptr) return OVX_FAILURE;
  ovx_api_header_st& h = response->header;
  h.api_id = api_id;
  h.source_id = OVX_MODULE_OVX;
  h.destination_id = destination;
  h.api_length = kFailureRespLength;
  // Without a glb or a current call the ids fall back to OVX_NO_CALL_ID and 0xFFFF.
  const auto* call = glb == nullptr ? nullptr
                                    : static_cast<const ovx_call_ctx_st*>(glb->current_call_ctx);
  h.call_id = call != nullptr ? call->call_id : OVX_NO_CALL_ID;
  h.app_id = call != nullptr ? call->app_id : 0xFFFF;

  // A throwaway message shows which payload type belongs to api_id. The existing payload is
  // replaced only if its type differs, so a raw image already sized by fill_payload survives.
  ovx_api_payload fresh = ovx_clib_make_api_msg(api_id, 0, 0).payload;
  if (fresh.index() != response->payload.index()) response->payload = std::move(fresh);
  if (auto* info = std::get_if<ovx_info_resp_st>(&response->payload)) {
    info->result = result;
    info->error_cause = error_cause;
    return OVX_SUCCESS;
  }
  auto* raw = std::get_if<ovx_raw_payload_st>(&response->payload);
  if (raw == nullptr || api_id < OVX_CALL_HOLD_RESP || api_id > OVX_CALL_74_RAW) {
    return OVX_FAILURE;
  }
  // Ids up to OVX_CALL_71_RAW carry the result at byte 4 and the cause at bytes 6 and 7; later ids
  // use byte 0 and bytes 2 and 3. Growing to at + 4 makes room for both fields.
  const std::size_t at = api_id <= OVX_CALL_71_RAW ? 4 : 0;
  if (raw->bytes.size() < at + 4) raw->bytes.resize(at + 4, 0);
  raw->bytes[at] = result;
  std::memcpy(raw->bytes.data() + at + 2, &error_cause, sizeof error_cause);
  return OVX_SUCCESS;
}

// Releases just the lists whose mask bits were set during filling. A null response counts as
// nothing to do and succeeds.
ovx_return_t ovx_cmn_free_api_lists(ovx_glb_pdb_st* glb, ovx_api_msg_st* response,
                                    ovx_u16* ecode) {
  if (response == nullptr) return OVX_SUCCESS;
  // Accepts a null pointer, so the calls below can try each record type in turn, and at most one
  // of them finds its record.
  auto free_headers = [&](auto* p) {
    if (p != nullptr && (p->bit_mask & OVX_MASK_HEADER_LIST) != 0) {
      (void)ovx_cmn_free_header_list(glb, &p->headers, ecode);
    }
  };
  if (auto* cfm = std::get_if<ovx_register_cfm_st>(&response->payload)) {
    free_headers(cfm);
    if ((cfm->bit_mask & OVX_MASK_BODY_LIST) != 0) {
      (void)ovx_cmn_free_msg_body_list(glb, &cfm->bodies, ecode);
    }
  }
  free_headers(std::get_if<ovx_subscription_status_ind_st>(&response->payload));
  free_headers(std::get_if<ovx_publish_resp_st>(&response->payload));
  free_headers(std::get_if<ovx_message_resp_st>(&response->payload));
  free_headers(std::get_if<ovx_refer_resp_st>(&response->payload));
  return OVX_SUCCESS;
}

// Looks up the row, builds the response, corrects its header, dispatches it and releases its
// lists. It fails without dispatching when the request has no row, no dispatcher is set, or
// filling fails; otherwise the dispatcher's result is returned.
ovx_return_t ovx_cmn_send_failure_resp(ovx_glb_pdb_st* glb, const ovx_api_msg_st* request,
                                       ovx_u16* ecode) {
  if (request == nullptr) return OVX_FAILURE;
  const failure_row row = failure_row_of(request->header.api_id);
  const ovx_app_dispatch_fn dispatch = dispatcher().load();
  if (row.response_id == 0 || dispatch == nullptr) return OVX_FAILURE;

  std::unique_ptr<ovx_api_msg_st> response;
  // Building the message, growing raw images and copying lists can all throw. The catch turns
  // running out of memory into a coded error, so the exception does not reach the caller.
  try {
    response = std::make_unique<ovx_api_msg_st>(
        ovx_clib_make_api_msg(row.response_id, 0, OVX_MODULE_PA));
    if (fill_payload(glb, request, *response, row, ecode) != OVX_SUCCESS) return OVX_FAILURE;
  } catch (const std::bad_alloc&) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_ALLOC, nullptr);
    return OVX_FAILURE;
  }
  // The generic filler addresses the response from the current call context, which the
  // routing manager has not looked up yet; the answer belongs to the requesting application.
  ovx_api_header_st& h = response->header;
  h.source_id = 0;
  h.destination_id = OVX_MODULE_PA;
  h.version = 1;
  h.call_id = request->header.call_id;
  h.app_id = request->header.app_id;
  // Replaces the generic length: a hold response leaves with 184, not 22.
  h.api_length = row.api_length;

  ovx_internal_msg_st internal;
  internal.msg_id = OVX_INT_MSG_API;
  internal.glb_pdb = glb;
  // The dispatcher gets a pointer into response, which is destroyed when this function returns. It
  // must therefore finish with the message, or copy what it needs, before returning.
  internal.payload = &response->header;
  const ovx_return_t result = dispatch(&internal);
  (void)ovx_cmn_free_api_lists(glb, response.get(), ecode);
  return result;
}
