// Payload routines of the call and service ids (36 to 103).
#pragma once

#include "ims/api/payloads_call.h"
#include "ims/api/src/wire_io.h"

namespace ovx_codec_detail {

// The field order in each rec body is the wire order, and the same body runs for packing and
// unpacking. The mask comes first because the later tests need it already filled when reading.
// With mask 0x05 the fields are mask, line, address and expiry, then whatever the opt_ helpers
// add. Moving a line changes the message for both directions, so a round trip would still succeed
// while an existing peer would misread it.
template <class IO>
void rec(IO& io, Ref<IO, ovx_register_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  if (r.bit_mask & 0x01) addr(io, r.address);
  if (r.bit_mask & 0x04) io.u32(r.expiry);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
}

// Common body of the register confirmation and the status indication. WithBodies is settled at
// compile time, so the variant without bodies never instantiates the opt_bodies call and its
// record need not support it.
template <class IO, bool WithBodies>
void register_result(IO& io, Ref<IO, ovx_register_result_st<WithBodies>> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  io.u8(r.result);
  if (r.bit_mask & 0x01) io.u16(r.error_cause);
  if (r.bit_mask & 0x02) user_list(io, r.users);
  // This byte has no mask bit and keeps its place between the user list and the address. Mask 0x05
  // gives mask, line, result, error cause, value and address.
  io.u8(r.value);
  if (r.bit_mask & 0x04) addr(io, r.address);
  opt_headers(io, r);
  if constexpr (WithBodies) {
    opt_bodies(io, r);
  }
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_register_cfm_st> r) {
  register_result<IO, true>(io, r);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_register_status_ind_st> r) {
  register_result<IO, false>(io, r);
}

// The called party is mandatory, while its name and the calling party depend on the mask. Mask
// 0x21 gives mask, line, called party, called name and calling name, plus what the opt_ helpers
// add. The fields of 0x40 and above come after headers, tags and bodies, so a new optional field
// cannot simply be slotted in by its bit value.
template <class IO>
void rec(IO& io, Ref<IO, ovx_create_call_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  addr(io, r.called_party);
  if (r.bit_mask & 0x01) str(io, r.called_name);
  if (r.bit_mask & 0x02) io.u8(r.setting_02);
  if (r.bit_mask & 0x04) io.u8(r.setting_04);
  opt_extra_address(io, r);
  if (r.bit_mask & 0x10) addr(io, r.calling_party);
  if (r.bit_mask & 0x20) str(io, r.calling_name);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x40) capab_list(io, r.streams);
  if (r.bit_mask & 0x80) io.u8(r.setting_80);
  if (r.bit_mask & 0x100) io.u8(r.setting_100);
  if (r.bit_mask & 0x200) file_name(io, r.media_file);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_local_user_alerted_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.value1);
  io.u8(r.value2);
  // The highest bit is tested ahead of 0x02. This is wire order, so the tests must not be sorted
  // by bit value.
  if (r.bit_mask & 0x01000000) io.u8(r.value_01000000);
  if (r.bit_mask & 0x02) io.u32(r.value_02);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
  // The stream list has its own named bit here and 0x01 selects the stream ids. In the call modify
  // request 0x01 selects the stream list instead, so the meaning of a bit has to be looked up per
  // record.
  if (r.bit_mask & OVX_MASK_STREAM_LIST) capab_list(io, r.streams);
  if (r.bit_mask & 0x01) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_terminate_call_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.reason);
  if (r.bit_mask & 0x01) io.u8(r.value_01);
}

// Same tail as the local alerting request: optional byte, headers, tags, bodies, streams and
// stream ids, but without the two leading bytes and the 0x02 value.
template <class IO>
void rec(IO& io, Ref<IO, ovx_connect_req_st> r) {
  io.u32(r.bit_mask);
  if (r.bit_mask & 0x01000000) io.u8(r.value_01000000);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & OVX_MASK_STREAM_LIST) capab_list(io, r.streams);
  if (r.bit_mask & 0x01) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_subscribe_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  if (r.bit_mask & 0x01) addr(io, r.destination);
  if (r.bit_mask & 0x02) str(io, r.text);
  io.u32(r.value);
  opt_extra_address(io, r);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
}

// Destination and text are sent unconditionally here, whereas the subscribe request ties them to
// 0x01 and 0x02. Apart from that the two records have the same order.
template <class IO>
void rec(IO& io, Ref<IO, ovx_publish_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  addr(io, r.destination);
  str(io, r.text);
  io.u32(r.value);
  opt_extra_address(io, r);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_message_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  addr(io, r.destination);
  opt_extra_address(io, r);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_refer_req_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.line);
  if (r.bit_mask & 0x01) addr(io, r.address_01);
  // The refer target has no mask bit and stands between the fields of 0x01 and 0x02.
  addr(io, r.refer_to);
  if (r.bit_mask & 0x02) io.u8(r.value_02);
  opt_extra_address(io, r);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_incoming_call_ind_st> r) {
  io.u32(r.bit_mask);
  // One bit covers both bytes, so line and call attribute travel together or not at all.
  if (r.bit_mask & 0x01) {
    io.u8(r.line);
    io.u8(r.call_attribute);
  }
  if (r.bit_mask & 0x02) io.u8(r.flag_02);
  if (r.bit_mask & 0x04) io.u8(r.flag_04);
  if (r.bit_mask & 0x08) addr(io, r.calling_party);
  if (r.bit_mask & 0x10) str(io, r.calling_name);
  if (r.bit_mask & 0x20) addr(io, r.further_party);
  if (r.bit_mask & 0x40) addr(io, r.called_party);
  if (r.bit_mask & 0x80) str(io, r.called_name);
  opt_headers(io, r);
  opt_bodies(io, r);
  // The stream list is handled whatever the mask says; the stream ids after it still need 0x100.
  capab_list(io, r.streams);
  if (r.bit_mask & 0x100) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_remote_user_alerted_ind_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.value);
  opt_headers(io, r);
  opt_bodies(io, r);
  capab_list(io, r.streams);
  if (r.bit_mask & 0x01) stream_id_list(io, r.stream_ids);
}

// Bit 0x01 selects a string here but a single byte in the terminate request, so the two records
// cannot share a routine.
template <class IO>
void rec(IO& io, Ref<IO, ovx_terminate_call_ind_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.reason);
  if (r.bit_mask & 0x01) str(io, r.text);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_media_connected_ind_st> r) {
  // The mask is one byte here, as in ovx_info_cfm_st, while the other records of this header use
  // four. Reading it as u32 would swallow the first three bytes of the stream list.
  io.u8(r.bit_mask);
  capab_list(io, r.streams);
  if (r.bit_mask & 0x01) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_connect_ind_st> r) {
  io.u32(r.bit_mask);
  if (r.bit_mask & 0x01) addr(io, r.address);
  opt_headers(io, r);
  opt_bodies(io, r);
  capab_list(io, r.streams);
  if (r.bit_mask & 0x02) stream_id_list(io, r.stream_ids);
  // The byte closes the record, after lists of variable length, so its position is known only once
  // everything before it has been read.
  io.u8(r.value);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_incoming_call_modify_ind_st> r) {
  io.u32(r.bit_mask);
  opt_headers(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x01) capab_list(io, r.streams);
  if (r.bit_mask & 0x02) stream_id_list(io, r.stream_ids);
}

// The error cause is sent for any result, so a receiver reads it on success too.
template <class IO>
void rec(IO& io, Ref<IO, ovx_call_modify_cfm_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  io.u16(r.error_cause);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
}

// Differs from the incoming modify indication by the tags between headers and bodies.
template <class IO>
void rec(IO& io, Ref<IO, ovx_call_modify_req_st> r) {
  io.u32(r.bit_mask);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x01) capab_list(io, r.streams);
  if (r.bit_mask & 0x02) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_call_modify_resp_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  io.u16(r.error_cause);
  // Because 0x01 is taken by this value, streams and stream ids move up to 0x02 and 0x04, one bit
  // higher than in the modify request.
  if (r.bit_mask & 0x01) io.u32(r.value_01);
  opt_headers(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x02) capab_list(io, r.streams);
  if (r.bit_mask & 0x04) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_subscription_status_ind_st> r) {
  io.u32(r.bit_mask);
  // The cause takes four bytes here and precedes the status, unlike the two-byte causes that
  // follow a result elsewhere.
  io.u32(r.error_cause);
  io.u8(r.status);
  io.u32(r.duration);
  if (r.bit_mask & 0x01) io.u32(r.response_code);
  opt_headers(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_notify_ind_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.value1);
  str(io, r.text);
  io.u8(r.value2);
  io.u8(r.value3);
  // The optional fields of this record start at 0x1000. Text and the three single bytes do not
  // depend on the mask.
  if (r.bit_mask & 0x1000) io.u32(r.value_1000);
  if (r.bit_mask & 0x2000) addr(io, r.address_2000);
  if (r.bit_mask & 0x8000) addr(io, r.address_8000);
  opt_headers(io, r);
  opt_bodies(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_publish_resp_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  // Bit 0x02 comes before 0x01 here, while ovx_refer_resp_st has them the other way round. Both
  // fields are u32, so with mask 0x03 a swapped order would still decode without an error but
  // exchange error cause and response code.
  if (r.bit_mask & 0x02) io.u32(r.error_cause);
  io.u32(r.duration);
  if (r.bit_mask & 0x01) io.u32(r.response_code);
  str(io, r.entity_tag);
  opt_headers(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_message_resp_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  if (r.bit_mask & 0x02) io.u32(r.error_cause);
  if (r.bit_mask & 0x01) io.u32(r.response_code);
  opt_headers(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_options_resp_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.value);
  // With mask 0x03 the two-byte value comes first and the four-byte one second, 6 bytes in all.
  if (r.bit_mask & 0x02) io.u16(r.value_02);
  if (r.bit_mask & 0x01) io.u32(r.value_01);
  opt_headers(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x04) capab_list(io, r.streams);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_message_ind_st> r) {
  io.u32(r.bit_mask);
  addr(io, r.sender);
  opt_headers(io, r);
  opt_bodies(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_inc_options_ind_st> r) {
  io.u32(r.bit_mask);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x01) capab_list(io, r.streams);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_refer_resp_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  if (r.bit_mask & 0x01) io.u32(r.response_code);
  if (r.bit_mask & 0x02) io.u32(r.error_cause);
  opt_headers(io, r);
}

// The fixed part is 4 + 1 + 2 + 4 = 11 bytes and is sent whatever the result and the mask are.
template <class IO>
void rec(IO& io, Ref<IO, ovx_info_resp_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  io.u16(r.error_cause);
  io.u32(r.response_value);
  opt_headers(io, r);
  opt_bodies(io, r);
}

// Common body of the info request, which has tags, and the info indication, which has none. The
// choice is made at compile time and uses no mask bit.
template <class IO, bool WithTags>
void info_msg(IO& io, Ref<IO, ovx_info_msg_st<WithTags>> r) {
  io.u32(r.bit_mask);
  opt_headers(io, r);
  if constexpr (WithTags) {
    opt_tags(io, r);
  }
  opt_bodies(io, r);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_info_req_st> r) {
  info_msg<IO, true>(io, r);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_info_ind_st> r) {
  info_msg<IO, false>(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_connect_resp_st> r) {
  io.u32(r.bit_mask);
  capab_list(io, r.streams);
  if (r.bit_mask & 0x01) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_call_address_ind_st> r) {
  io.u32(r.bit_mask);
  if (r.bit_mask & 0x01) addr(io, r.address);
  if (r.bit_mask & 0x02) str(io, r.text);
  opt_headers(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_call_streams_msg_st> r) {
  io.u32(r.bit_mask);
  opt_headers(io, r);
  opt_bodies(io, r);
  // The ids go through byte_list with an explicit limit, not through stream_id_list as in the call
  // setup records.
  if (r.bit_mask & OVX_MASK_STREAM_LIST) byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_party_replaced_ind_st> r) {
  io.u32(r.bit_mask);
  io.u16(r.value);
  if (r.bit_mask & 0x01) addr(io, r.address);
  if (r.bit_mask & 0x02) str(io, r.text);
  opt_headers(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & OVX_MASK_STREAM_LIST) byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_notify_cfm_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  // Both bits lie above the low 16, so the mask must stay a u32. The record takes 5 bytes with
  // neither bit set and 4 + 1 + 2 + 4 = 11 with both.
  if (r.bit_mask & 0x10000) io.u16(r.error_cause);
  if (r.bit_mask & 0x20000) io.u32(r.value);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_options_cfm_st> r) {
  io.u32(r.bit_mask);
  io.u8(r.result);
  opt_headers(io, r);
  opt_tags(io, r);
  opt_bodies(io, r);
  if (r.bit_mask & 0x01) capab_list(io, r.streams);
  if (r.bit_mask & 0x02) stream_id_list(io, r.stream_ids);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_call_party_info_st> r) {
  // The address precedes the mask, so a reader has to get through an address of variable content
  // before it knows whether text follows.
  addr(io, r.address);
  io.u32(r.bit_mask);
  if (r.bit_mask & 0x01) str(io, r.text);
  io.u8(r.value);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_info_cfm_st> r) {
  // Here the value comes first and the mask second, each one byte. Mask 0x03 gives 1 + 1 + 2 + 4 =
  // 8 bytes. Headers, tags and bodies use the low bits 0x04 to 0x10, so the list helpers are
  // called directly instead of the opt_ ones.
  io.u8(r.value);
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x01) io.u16(r.value_01);
  if (r.bit_mask & 0x02) io.u32(r.value_02);
  if (r.bit_mask & 0x04) header_list(io, r.headers);
  if (r.bit_mask & 0x08) tag_list(io, r.tags);
  if (r.bit_mask & 0x10) body_list(io, r.bodies);
}

}  // namespace ovx_codec_detail
