/*
 * Builds the table of reference cases for the message codec: each entry pairs a description with a
 * captureless builder that makes one message, and with the exact bytes that message stands for on
 * the wire. A caller of vectors() can run the builder, encode the result and compare it, or decode
 * the bytes and compare the record. Most builders go through make, which hands the typed payload
 * record to a lambda to fill in; the others call ovx_clib_make_api_msg directly. The expected side
 * is spelled with hex when the header is written out, and with msg when just the payload is.
 * Because the layouts differ in field order, widths and optional parts, the bytes are written by
 * hand and must not be regenerated from the encoder's output.
 */
#include "ims/api/tests/golden_vectors.h"

namespace ovx_golden {

// Returns a new list by value on each call. The builders capture nothing, so they stay valid after
// this function has returned and can be run more than once. The header cases come first because
// later entries leave the header to msg and spell out the payload alone.
std::vector<Vector> vectors() {
  std::vector<Vector> v;

  // ---- Header and codec rules ----
  v.push_back({"header only: local user terminate call resp is 16 bytes, api_length 13",
               [] { return ovx_clib_make_api_msg(OVX_LOCAL_USER_TERMINATE_CALL_RESP, 10, 6, 0xFFFF, 5); },
               hex("00 2A 01 0A 06 FF FF 00 00 00 05 00 0D 00 00 00")});
  // An untouched record still encodes to 8 bytes: a u32 mask, the line byte and 3 bytes for the
  // empty called party. The length field follows from that: it counts 13 more than the payload, so
  // 13 + 8 = 21, written 00 15. Numbers are big-endian throughout.
  v.push_back({"header bytes of create call: id 39, v1, 10 -> 6, call 0xFFFF, app 5",
               [] { return make<ovx_create_call_req_st>(OVX_CREATE_CALL_REQ, [](auto&) {}); },
               hex("00 27 01 0A 06 FF FF 00 00 00 05 00 15 00 00 00"
                   "00 00 00 00 00 00 00 00")});
  v.push_back({"numbers at their top: app id and u32 0xFFFFFFFF, call id 0",
               [] {
                 // Called directly instead of through make because the app id in the header has to
                 // differ from the usual 5. The length is 13 + 4 = 17, written 00 11.
                 ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_APP_REMOVE_REQ, 2, 6, 0, 0xFFFFFFFF);
                 // std::get throws if the payload variant holds another type, so this also relies
                 // on ovx_clib_make_api_msg having picked the record that belongs to the id.
                 std::get<ovx_app_remove_req_st>(m.payload).app = 0xFFFFFFFF;
                 return m;
               },
               hex("00 03 01 02 06 00 00 FF FF FF FF 00 11 00 00 00 FF FF FF FF")});

  // ---- Application management and configuration ----
  v.push_back({"app add cfm, mask 0: mask and result",
               [] { return make<ovx_network_cfm_st>(OVX_APP_ADD_CFM, [](auto& r) { r.result = 1; }); },
               msg(OVX_APP_ADD_CFM, "00 01")});
  // Two mask bits are set, yet a single count byte follows the result. The error cause is missing
  // as well: it appears in the next entry, where bit 0x01 is added to the same mask.
  v.push_back({"app add cfm, mask 0x06 and no records: count byte 00",
               [] {
                 return make<ovx_network_cfm_st>(OVX_APP_ADD_CFM, [](auto& r) {
                   r.bit_mask = 0x06;
                   r.result = 1;
                 });
               },
               msg(OVX_APP_ADD_CFM, "06 01 00")});
  v.push_back({"network activate cfm with one full network record",
               [] {
                 return make<ovx_network_cfm_st>(OVX_NETWORK_ACTIVATE_CFM, [](auto& r) {
                   // 0x07 adds the error cause, 123 as the u16 00 7B, between the result and the
                   // record count.
                   r.bit_mask = 0x07;
                   r.result = 1;
                   r.error_cause = 123;
                   ovx_network_record_st n;
                   n.bit_mask = 0x3F;
                   n.context_id = 42;
                   // Port 0 leaves no trace here: the address is 02 0A 00 00 01, and the next
                   // byte, 09, is already the value field. Other messages do write the port after
                   // the same kind of address, so the presence of the port depends on the place in
                   // the layout.
                   n.own_address = ipv4(10, 0, 0, 1, 0);
                   n.value = 9;
                   n.text.text = "ims";
                   // Lists nest here. After the outer count 01 come the first address and its type
                   // byte 01, then an inner count 01 and the second address with type 02. An inner
                   // list left empty would still need its own count byte.
                   n.users.users.push_back({address("sip:u@x", 1), {{address("tel:+1", 2)}}});
                   n.addresses.addresses.push_back(ipv4(10, 0, 0, 2, 0));
                   r.records.push_back(n);
                 });
               },
               msg(OVX_NETWORK_ACTIVATE_CFM, "07 01 00 7B 01 3F 00 00 00 2A 02 0A 00 00 01 09 " +
                                                 str_hex("ims") + "01 " + str_hex("sip:u@x") + "01 01 " +
                                                 str_hex("tel:+1") + "02 01 02 0A 00 00 02")});
  v.push_back({"set call param, mask 0x3000: the 0x2000 value before the 0x1000 string",
               [] {
                 return make<ovx_set_call_param_req_st>(OVX_SET_CALL_PARAM_REQ, [](auto& r) {
                   // Optional fields do not follow the bit order, so walking the mask from low to
                   // high would swap these two. The mask itself is a u16 here, 30 00, while other
                   // messages use one or four bytes.
                   r.bit_mask = 0x3000;
                   r.value_2000 = 7;
                   r.text_1000.text = "abc";
                   // Both bits of the mask are spent on the two fields above, so this byte is
                   // written without a bit of its own, after the optional part.
                   r.config_flag = 1;
                 });
               },
               msg(OVX_SET_CALL_PARAM_REQ, "30 00 00 00 00 07 " + str_hex("abc") + "01")});
  v.push_back({"set registration, mask 0x0F: fields in the order 0x08, 0x01, 0x02, 0x04",
               [] {
                 return make<ovx_set_registration_req_st>(OVX_SET_REGISTRATION_REQ, [](auto& r) {
                   // The line and the registrar come before the mask byte 0F on the wire, so a
                   // decoder must read them before it knows which optional fields follow. The
                   // registrar's host name is followed by its port, 5060 = 13 C4.
                   r.line_id = 255;
                   r.registrar.type = OVX_TRANSPORT_ADDR_HOST_NAME;
                   r.registrar.host_name.text = "reg.example";
                   r.registrar.port = 5060;
                   r.bit_mask = 0x0F;
                   r.value_08 = 8;
                   r.registration_mode = 1;
                   // A u32, unlike the one-byte mode before it: 3600 becomes 00 00 0E 10.
                   r.registration_duration = 3600;
                   r.address_04 = ipv4(192, 168, 0, 1, 5060);
                 });
               },
               msg(OVX_SET_REGISTRATION_REQ, "FF 00 01 " + str_hex("reg.example") +
                                                 "13 C4 0F 00 00 00 08 01 00 00 0E 10 02 C0 A8 00 01 13 C4")});
  v.push_back({"network deactivate, mask in the second u32, 5-byte block",
               [] {
                 return make<ovx_network_deactivate_req_st>(OVX_NETWORK_DEACTIVATE_REQ, [](auto& r) {
                   // The context id is written first and the mask second, both as u32: 00 00 00
                   // 11, then 00 00 00 01. Different values are used so that swapping them would
                   // show. The block then carries a u32 length of 5 ahead of its bytes.
                   r.context_id = 17;
                   r.bit_mask = 1;
                   r.data.data = {1, 2, 3, 4, 5};
                 });
               },
               msg(OVX_NETWORK_DEACTIVATE_REQ, "00 00 00 11 00 00 00 01 00 00 00 05 01 02 03 04 05")});
  v.push_back({"id 16 with an empty data block: the u32 length alone",
               [] {
                 return make<ovx_cfg_long16_st>(OVX_CFG_16_LONG_REQ, [](auto& r) {
                   // Five fields of the head are set, but the zeros around value4 show that fields
                   // left at their defaults still take up room. The last four zero bytes are the
                   // length of the data block, with nothing after it.
                   r.head.value1 = 1;
                   r.head.value2 = 2;
                   r.head.value3 = 3;
                   r.head.text.text = "x";
                   r.head.value4 = 4;
                 });
               },
               msg(OVX_CFG_16_LONG_REQ, "01 00 02 00 00 00 03 " + str_hex("x") +
                                            "00 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
  v.push_back({"app add request as the video-share client sends it (routing kind 1)",
               [] {
                 return make<ovx_app_add_req_st>(OVX_APP_ADD_REQ, [](auto& r) {
                   r.app_name.text = "VS";
                   // A value carried as it is, not a count of the bytes that follow: 140 goes out
                   // as 00 00 00 8C, but the routing part takes just 13 bytes before the header
                   // name count begins.
                   r.routing_info_size = 140;
                   ovx_routing_info_st route;
                   route.kind = 1;
                   // Here the port is part of the address: 02, the four address bytes, then 8080
                   // as 1F 90.
                   route.address = ipv4(127, 0, 0, 1, 8080);
                   r.routing = route;
                   r.header_names.strings = {{"Contact"}};
                   // The string lists go by position, each led by a u32 count. The list at index 1
                   // is left empty on purpose and still yields 00 00 00 00; without those bytes
                   // the entries of index 2 would be read as belonging to index 1.
                   r.lists[0].strings = {{"INVITE"}, {"BYE"}};
                   r.lists[2].strings = {{"application/sdp"}};
                 });
               },
               msg(OVX_APP_ADD_REQ, "00 " + str_hex("VS") + "00 00 00 8C 01 02 7F 00 00 01 1F 90 00 00 00 00 00 " +
                                        "00 00 00 01 " + str_hex("Contact") + "00 00 00 02 " + str_hex("INVITE") +
                                        str_hex("BYE") + "00 00 00 00 00 00 00 01 " + str_hex("application/sdp") +
                                        "00 00 00 00 00 00 00 00 00 00 00")});
  v.push_back({"network trace indication: peer, u32 length, text and terminator",
               [] {
                 return make<ovx_trace_nw_buff_ind_st>(OVX_TRACE_NW_BUFF_IND, [](auto& r) {
                   r.peer = ipv4(10, 0, 0, 1, 5060);
                   // The length 00 00 00 03 covers the three letters and not the zero byte after
                   // them, so a reader has to consume one byte more than the length says.
                   r.text = "INV";
                 });
               },
               msg(OVX_TRACE_NW_BUFF_IND, "02 0A 00 00 01 13 C4 00 00 00 03 49 4E 56 00")});
  v.push_back({"configuration values at the top of their ranges (id 12)",
               [] {
                 return make<ovx_cfg_values_st>(OVX_CFG_12_VALUES_REQ, [](auto& r) {
                   // The values fill a u16, a u8 and two u32 in turn, 11 bytes in all. Setting the
                   // top bits reveals a field that is truncated or passed through a signed type:
                   // 0x80000000 must come out as 80 00 00 00.
                   r.value1 = 0xFFFF;
                   r.value2 = 0xFF;
                   r.value3 = 0xFFFFFFFF;
                   r.value4 = 0x80000000;
                 });
               },
               msg(OVX_CFG_12_VALUES_REQ, "FF FF FF FF FF FF FF 80 00 00 00")});
  v.push_back({"raw-copied id 104: the 8 bytes of its record",
               [] {
                 // A raw payload is written byte for byte, with no count or length in front. Its
                 // size can be learned from the header alone: 8 payload bytes give a length field
                 // of 21.
                 ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CFG_104_RAW, 10, 6, 0xFFFF, 5);
                 std::get<ovx_raw_payload_st>(m.payload).bytes = {1, 2, 3, 4, 5, 6, 7, 0xFF};
                 return m;
               },
               msg(OVX_CFG_104_RAW, "01 02 03 04 05 06 07 FF")});

  // ---- Calls and services ----
  v.push_back({"create call: the extra address precedes the calling party; lists; video stream",
               [] {
                 return make<ovx_create_call_req_st>(OVX_CREATE_CALL_REQ, [](auto& r) {
                   // The named flags sit in the top byte: extra address 0x02000000, header list
                   // 0x04000000 and tag list 0x08000000 add up to 0E. Together with 0x50 the mask
                   // reads 0E 00 00 50.
                   r.bit_mask = OVX_MASK_EXTRA_ADDRESS | OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST | 0x50;
                   r.line = 1;
                   r.called_party = address("sip:bob@x", 3);
                   // The three parties are set in wire order. Each has its own text and a
                   // different type byte (03, 00, 01), so exchanging any two of them changes the
                   // bytes.
                   r.extra_address = address("sip:me2@x", 0);
                   r.calling_party = address("sip:me@x", 1);
                   // Header and tag lists are counted with a u32, 00 00 00 01, whereas the stream
                   // list further on is counted with a single byte, 01.
                   r.headers.headers.push_back({{"User-Agent"}, {"VS/1.0"}});
                   r.tags.tags.push_back({1, {"Contact"}, {"+g.3gpp.cs-voice"}});
                   r.streams.streams.push_back(video_capab());
                 });
               },
               msg(OVX_CREATE_CALL_REQ, "0E 00 00 50 01 " + str_hex("sip:bob@x") + "03 " + str_hex("sip:me2@x") +
                                            "00 " + str_hex("sip:me@x") + "01 00 00 00 01 " + str_hex("User-Agent") +
                                            str_hex("VS/1.0") + "00 00 00 01 01 " + str_hex("Contact") +
                                            str_hex("+g.3gpp.cs-voice") + "01 " + kVideoCapabHex)});
  v.push_back({"create call with the media file name (0x200)",
               [] {
                 return make<ovx_create_call_req_st>(OVX_CREATE_CALL_REQ, [](auto& r) {
                   // With this bit alone, the file name directly follows the called party. Neither
                   // a calling party nor a stream count of 00 is written, so an optional part that
                   // is switched off leaves no placeholder behind.
                   r.bit_mask = 0x200;
                   r.called_party = address("tel:+1", 4);
                   r.media_file.text = "\\My Documents\\clip.3gp";
                 });
               },
               msg(OVX_CREATE_CALL_REQ, "00 00 02 00 00 " + str_hex("tel:+1") + "04 " +
                                            str_hex("\\My Documents\\clip.3gp"))});
  v.push_back({"incoming call, mask 0x09 and no streams: line, attribute, caller, count 00",
               [] {
                 return make<ovx_incoming_call_ind_st>(OVX_INCOMING_CALL_IND, [](auto& r) {
                   r.bit_mask = 0x09;
                   r.line = 1;
                   r.call_attribute = 2;
                   // The pair 6, 10 after the lambda is the sender and receiver for the header,
                   // reversed from the default 10 to 6. The same pair must be passed to msg below,
                   // or the two headers differ although the payloads agree.
                   r.calling_party = address("anonymous", 2);
                 }, 6, 10);
               },
               msg(OVX_INCOMING_CALL_IND, "00 00 00 09 01 02 " + str_hex("anonymous") + "02 00", 6, 10)});
  v.push_back({"register request with header and tag lists",
               [] {
                 return make<ovx_register_req_st>(OVX_REGISTER_REQ, [](auto& r) {
                   // Header and tag bits give the top byte 0C, and 0x05 the low byte. The expiry
                   // after the address is a u32, 00 00 0E 10, and both lists come after it.
                   r.bit_mask = OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST | 0x05;
                   r.address = address("sip:me@x", 1);
                   r.expiry = 3600;
                   r.headers.headers.push_back({{"User-Agent"}, {"VS"}});
                   r.tags.tags.push_back({0, {"Contact"}, {"+g.3gpp.cs-voice"}});
                 });
               },
               msg(OVX_REGISTER_REQ, "0C 00 00 05 00 " + str_hex("sip:me@x") + "01 00 00 0E 10 00 00 00 01 " +
                                         str_hex("User-Agent") + str_hex("VS") + "00 00 00 01 00 " +
                                         str_hex("Contact") + str_hex("+g.3gpp.cs-voice"))});
  v.push_back({"message request with a body list",
               [] {
                 return make<ovx_message_req_st>(OVX_MESSAGE_REQ, [](auto& r) {
                   r.bit_mask = OVX_MASK_BODY_LIST;
                   r.destination = address("sip:b@x", 1);
                   // The number of bodies is written ahead of this overall content type: 00 00 00
                   // 01, then multipart/mixed, then the first body's own type.
                   r.bodies.content_type.text = "multipart/mixed";
                   // The empty middle member takes four zero bytes. The text then has a u32 length
                   // of 2, and the closing 00 after 68 69 is not counted in it.
                   r.bodies.bodies.push_back({{"text/plain"}, {}, "hi"});
                 });
               },
               msg(OVX_MESSAGE_REQ, "10 00 00 00 00 " + str_hex("sip:b@x") + "01 00 00 00 01 " +
                                        str_hex("multipart/mixed") + str_hex("text/plain") +
                                        "00 00 00 00 00 00 00 02 68 69 00")});
  v.push_back({"info cfm, mask 0x03: the u16 before the u32",
               [] {
                 return make<ovx_info_cfm_st>(OVX_INFO_CFM, [](auto& r) {
                   // This byte precedes the mask, so the payload begins 07 03 and not 03 07.
                   r.value = 7;
                   r.bit_mask = 0x03;
                   // Two different bytes make the byte order visible: 01 02 is right, 02 01 would
                   // mean little-endian output.
                   r.value_01 = 0x0102;
                   r.value_02 = 3;
                 });
               },
               msg(OVX_INFO_CFM, "07 03 01 02 00 00 00 03")});
  v.push_back({"connect indication ends with its byte after the stream-id list",
               [] {
                 return make<ovx_connect_ind_st>(OVX_CONNECT_IND, [](auto& r) {
                   r.bit_mask = 0x02;
                   // The list is a count byte followed by pairs: 01, then 01 02. The 00 between
                   // the mask and this count is a field left at zero, and it is written all the
                   // same.
                   r.stream_ids.streams.push_back({1, 2});
                   r.value = 0x2A;
                 }, 6, 10);
               },
               msg(OVX_CONNECT_IND, "00 00 00 02 00 01 01 02 2A", 6, 10)});
  v.push_back({"terminate call request as the client sends a busy user",
               [] {
                 return make<ovx_terminate_call_req_st>(OVX_TERMINATE_CALL_REQ, [](auto& r) {
                   r.bit_mask = 1;
                   // Reason 20 is the byte 14 in hex. The 00 after it belongs to the part of the
                   // record that is not set here, which is still sent.
                   r.reason = 20;
                 });
               },
               msg(OVX_TERMINATE_CALL_REQ, "00 00 00 01 14 00")});
  v.push_back({"media connected indication with a video stream and its id",
               [] {
                 return make<ovx_media_connected_ind_st>(OVX_MEDIA_CONNECTED_IND, [](auto& r) {
                   // The mask is a single byte in this message, while the connect indication above
                   // uses four. Both lists follow with one-byte counts, the streams before their
                   // ids.
                   r.bit_mask = 1;
                   r.streams.streams.push_back(video_capab());
                   r.stream_ids.streams.push_back({1, 2});
                 }, 6, 10);
               },
               msg(OVX_MEDIA_CONNECTED_IND, "01 01 " + kVideoCapabHex + "01 01 02", 6, 10)});

  // ---- Media manager ----
  v.push_back({"create media session resp, result 0 and mask 0: 00 00 and the error cause",
               [] {
                 return make<ovx_create_media_session_resp_st>(OVX_CREATE_MEDIA_SESSION_RESP,
                                                               [](auto& r) { r.error_cause = 137; }, 1, 6);
               },
               msg(OVX_CREATE_MEDIA_SESSION_RESP, "00 00 00 89", 1, 6)});
  v.push_back({"create media session resp, result 1 and no streams: 01 00 00",
               [] {
                 return make<ovx_create_media_session_resp_st>(OVX_CREATE_MEDIA_SESSION_RESP,
                                                               [](auto& r) { r.result = 1; }, 1, 6);
               },
               msg(OVX_CREATE_MEDIA_SESSION_RESP, "01 00 00", 1, 6)});
  v.push_back({"modify media session resp, mask 1 and result 1: mask first",
               [] {
                 return make<ovx_modify_media_session_resp_st>(OVX_MODIFY_MEDIA_SESSION_RESP, [](auto& r) {
                   // The create response starts with its result, this one with its mask, so the
                   // two cannot share one layout even though their contents are alike. The ids at
                   // the end have a count byte: 01 01.
                   r.bit_mask = 1;
                   r.result = 1;
                   ovx_accepted_stream_st a;
                   a.stream_type = OVX_STREAM_TYPE_VIDEO;
                   a.sdp.rtp = ipv4(192, 168, 0, 2, 5000);
                   r.streams.push_back(a);
                   r.stream_ids.bytes = {1};
                 }, 1, 6);
               },
               msg(OVX_MODIFY_MEDIA_SESSION_RESP, "01 01 01 00 02 00 00 02 C0 A8 00 02 13 88 00 00 00 00 01 01", 1, 6)});
  v.push_back({"open media channel resp, result 0: one-byte error cause",
               [] {
                 // One byte, 05, where the create response above uses a u16 for its cause.
                 // Treating the two alike would shift or cut the payload.
                 return make<ovx_open_media_channel_resp_st>(OVX_OPEN_MEDIA_CHANNEL_RESP,
                                                             [](auto& r) { r.error_cause = 5; }, 1, 6);
               },
               msg(OVX_OPEN_MEDIA_CHANNEL_RESP, "00 05", 1, 6)});
  v.push_back({"delete media session resp, mask 0x01 and value 7",
               [] {
                 return make<ovx_media_session_cfm_st>(OVX_DELETE_MEDIA_SESSION_RESP, [](auto& r) {
                   r.bit_mask = 1;
                   r.result = 1;
                   r.value_01 = 7;
                 }, 1, 6);
               },
               msg(OVX_DELETE_MEDIA_SESSION_RESP, "01 01 00 00 07", 1, 6)});
  v.push_back({"raw-copied response 1002: 16 + 6 bytes",
               [] {
                 ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CFG_CODEC_INFO_RESP, 1, 6, 0xFFFF, 5);
                 // The first byte is zero on purpose: it must be kept, as raw bytes are neither
                 // trimmed nor treated as a number. The header's length field becomes 13 + 6 = 19.
                 std::get<ovx_raw_payload_st>(m.payload).bytes = {0, 1, 2, 3, 4, 5};
                 return m;
               },
               msg(OVX_CFG_CODEC_INFO_RESP, "00 01 02 03 04 05", 1, 6)});
  v.push_back({"stop ringing request: header only",
               [] { return ovx_clib_make_api_msg(OVX_STOP_RINGING_REQ, 6, 1, 0xFFFF, 5); },
               msg(OVX_STOP_RINGING_REQ, "", 6, 1)});
  v.push_back({"create media session request: one video stream with local SDP, mode and DSCP",
               [] {
                 return make<ovx_create_media_session_req_st>(OVX_CREATE_MEDIA_SESSION_REQ, [](auto& r) {
                   r.bit_mask = 1;
                   ovx_mm_stream_entry_st e;
                   // 0x0D is 0x01 + 0x04 + 0x08, with 0x02 clear. In the bytes the SDP block comes
                   // first, then the mode 02 and the DSCP 2E, and nothing stands in for the
                   // missing bit.
                   e.bit_mask = 0x0D;
                   e.stream_id = 1;
                   e.stream_type = OVX_STREAM_TYPE_VIDEO;
                   e.local_sdp.bit_mask = OVX_SDP_MEDIA_PARAMS;
                   e.local_sdp.codecs.codecs.push_back(h263_video());
                   // Inside the SDP the codecs come first, then this address with its port 13 88,
                   // then the stream value as a u32. The video parameters close the block: their
                   // mask 04 and 500 as 01 F4.
                   e.local_sdp.rtp = ipv4(192, 168, 0, 1, 5000);
                   e.local_sdp.stream_value = 1;
                   e.local_sdp.video.bit_mask = 0x04;
                   e.local_sdp.video.value_04 = 500;
                   e.mode = 2;
                   e.rtp_dscp = 0x2E;
                   r.streams.push_back(e);
                 }, 6, 1);
               },
               msg(OVX_CREATE_MEDIA_SESSION_REQ, "01 00 01 00 0D 01 02 04 01 03 60 " + str_hex("H263-2000") +
                                                     "02 00 90 00 B0 02 C0 A8 00 01 13 88 00 00 00 01 04 01 F4 02 2E",
                   6, 1)});
  v.push_back({"send UDP data: u16, peer, u16 length and the bytes",
               [] {
                 return make<ovx_udp_data_st>(OVX_SEND_UDP_DATA_REQ, [](auto& r) {
                   r.value = 1;
                   r.peer = ipv4(127, 0, 0, 1, 8000);
                   // The u16 length 00 03 is exact and no zero byte follows, in contrast to the
                   // trace indication, which has a u32 length and a terminator.
                   r.data = {0xAA, 0xBB, 0xCC};
                 }, 6, 1);
               },
               msg(OVX_SEND_UDP_DATA_REQ, "00 01 02 7F 00 00 01 1F 40 00 03 AA BB CC", 6, 1)});
  v.push_back({"codec commit request: an audio codec with mask 0 still carries its name",
               [] {
                 return make<ovx_codec_commit_req_st>(OVX_CODEC_COMMIT_REQ, [](auto& r) {
                   ovx_stream_capab_st s;
                   s.bit_mask = OVX_CAPAB_CODECS;
                   s.stream_id = 2;
                   s.stream_type = OVX_STREAM_TYPE_AUDIO;
                   ovx_codec_attrib_st c;
                   // The codec's mask is 0, so its bytes are 00 and then the name. The name is
                   // spelled out here without str_hex, which pins the string form itself: length
                   // 00 03, the three letters, and a zero byte outside the length.
                   c.name.text = "AMR";
                   s.codecs.codecs.push_back(c);
                   r.streams.streams.push_back(s);
                 }, 6, 1);
               },
               msg(OVX_CODEC_COMMIT_REQ, "01 01 02 01 01 00 00 03 41 4D 52 00", 6, 1)});
  v.push_back({"codec commit resp with one committed codec",
               [] {
                 return make<ovx_codec_commit_resp_st>(OVX_CODEC_COMMIT_RESP, [](auto& r) {
                   r.result = 1;
                   // Reads as stream 1 with one codec, whose mask is 0x03, name AMR and value 8.
                   // On the wire that is 01 01 for stream and codec count, 03, the name, then 08.
                   r.streams.push_back({1, {{0x03, {"AMR"}, 8}}});
                 }, 1, 6);
               },
               msg(OVX_CODEC_COMMIT_RESP, "00 01 01 01 01 03 00 03 41 4D 52 00 08", 1, 6)});
  v.push_back({"get codec list request with a stream capability of mask 0: three bytes",
               [] {
                 return make<ovx_get_codec_list_req_st>(OVX_GET_CODEC_LIST_REQ, [](auto& r) {
                   // The mask stays 0, so the capability is just mask, id and type: 00 03 02. No
                   // codec count is written, unlike in an SDP block, where a count of 00 appears
                   // even when there are no codecs.
                   ovx_stream_capab_st c;
                   c.stream_id = 3;
                   c.stream_type = OVX_STREAM_TYPE_VIDEO;
                   r.streams.streams.push_back(c);
                 }, 6, 1);
               },
               msg(OVX_GET_CODEC_LIST_REQ, "00 00 01 00 03 02", 6, 1)});
  v.push_back({"codec info request: video codec with two values and a picture size",
               [] {
                 return make<ovx_cfg_codec_info_req_st>(OVX_CFG_CODEC_INFO_REQ, [](auto& r) {
                   ovx_codec_info_st c;
                   c.bit_mask = 1;
                   c.codec_type = 2;
                   c.name.text = "MP4V-ES";
                   c.attribs.lines = {{"a=fmtp:96 profile-level-id=8"}};
                   // 0x06 selects the value list and the picture size. The list has a one-byte
                   // count and u32 entries, 02 then 1 and 2; the size is two u16, 144 = 00 90 and
                   // 176 = 00 B0. The clear bit 0x01 leaves nothing behind.
                   c.video.bit_mask = 0x06;
                   c.video.values_02 = {1, 2};
                   c.video.picture = {144, 176};
                   r.entries.push_back(c);
                 }, 6, 1);
               },
               msg(OVX_CFG_CODEC_INFO_REQ, "01 01 02 00 " + str_hex("MP4V-ES") + "01 " +
                                               str_hex("a=fmtp:96 profile-level-id=8") +
                                               "06 02 00 00 00 01 00 00 00 02 00 90 00 B0", 6, 1)});

  // ---- More layouts of every family ----
  v.push_back({"set transport, mask 0x1F: proxy, own address without port, mode, port, second",
               [] {
                 return make<ovx_set_transport_req_st>(OVX_SET_TRANSPORT_REQ, [](auto& r) {
                   r.bit_mask = 0x1F;
                   r.proxy.line_id = 1;
                   r.proxy.address.type = OVX_TRANSPORT_ADDR_HOST_NAME;
                   r.proxy.address.host_name.text = "pcscf";
                   r.proxy.address.port = 5060;
                   // The port given as 0 is not written, since this message carries the port on
                   // its own: the mode byte 00 follows the address, and only then comes 13 C4 from
                   // own_sip_port.
                   r.own_address = ipv4(10, 0, 0, 5, 0);
                   r.own_sip_port = 5060;
                   // The two small values take a byte each and the third a u32: 01 02 00 00 00 03.
                   r.second.value1 = 1;
                   r.second.value2 = 2;
                   r.second.value3 = 3;
                 });
               },
               msg(OVX_SET_TRANSPORT_REQ, "1F 01 00 01 " + str_hex("pcscf") +
                                              "13 C4 00 00 02 0A 00 00 05 00 13 C4 01 02 00 00 00 03")});
  v.push_back({"set self id, every bit",
               [] {
                 return make<ovx_set_self_id_req_st>(OVX_SET_SELF_ID_REQ, [](auto& r) {
                   // The mask and the line id are both FF, one byte each, so the payload opens
                   // with FF FF. The three short texts at the end differ from one another so that
                   // their order is checked too.
                   r.bit_mask = 0xFF;
                   r.line_id = 255;
                   r.public_address = address("sip:me@x", 1);
                   r.priority = 5;
                   r.display_name.text = "Me";
                   r.default_settings = 1;
                   r.text_20.text = "a";
                   r.text_40.text = "b";
                   r.text_80.text = "c";
                 });
               },
               msg(OVX_SET_SELF_ID_REQ, "FF FF 00 " + str_hex("sip:me@x") + "01 05 " + str_hex("Me") + "01 " +
                                            str_hex("a") + str_hex("b") + str_hex("c"))});
  v.push_back({"set line param: audio codec parameters in the wire order 0x01, 0x04, 0x02",
               [] {
                 return make<ovx_set_line_param_req_st>(OVX_SET_LINE_PARAM_REQ, [](auto& r) {
                   r.value = 1;
                   // The mask is a u16, 0C 21. The first value goes out as a u32, 00 00 00 0A, and
                   // value_0020 as the single byte 07, ahead of the codec list.
                   r.bit_mask = 0x0C21;
                   r.values[0] = 10;
                   r.value_0020 = 7;
                   ovx_codec_attrib_st c;
                   c.bit_mask = OVX_CODEC_PARAMS;
                   c.name.text = "AMR";
                   c.audio.bit_mask = 0x07;
                   c.audio.value_01 = 1;
                   c.audio.value_04 = 2;
                   // Written last among the codec's parameters, after value_04 as 00 02. The inner
                   // list gets a count byte that is not visible in the initializer: 01 00, then 02
                   // 03 04 for the two entries, then 05 06.
                   c.audio.mode = {0x01, 0, {3, 4}, 5, 6};
                   r.audio_codecs.codecs.push_back(c);
                 });
               },
               msg(OVX_SET_LINE_PARAM_REQ, "01 0C 21 00 00 00 0A 07 01 02 " + str_hex("AMR") +
                                               "07 01 00 02 01 00 02 03 04 05 06 00")});
  v.push_back({"configure ext cfm (id 5): configure cfm and one more byte",
               [] {
                 return make<ovx_configure_ext_cfm_st>(OVX_CONFIGURE_EXT_CFM, [](auto& r) {
                   // This is payload data naming another message, and not the id of the message
                   // being built. It is sent as a u16, 00 17.
                   r.api_id = OVX_SET_CALL_PARAM_REQ;
                   r.result = 1;
                   r.value = 9;
                 }, 6, 10);
               },
               msg(OVX_CONFIGURE_EXT_CFM, "00 17 01 00 00 09", 6, 10)});
  v.push_back({"id 21, every bit: byte list, string, byte, header list, u32, data block",
               [] {
                 return make<ovx_cfg_masked_st>(OVX_CFG_21_MASKED_REQ, [](auto& r) {
                   r.bit_mask = 0x07;
                   r.value1 = 1;
                   r.value2 = 2;
                   r.value3 = 3;
                   // This list has a one-byte count, 02 0A 0B, whereas the data block at the end
                   // has a u32 length, 00 00 00 02 CA FE. The header list between them is left
                   // empty and shows up as a u32 count of 0 before value4.
                   r.byte_list.bytes = {0x0A, 0x0B};
                   r.text.text = "t";
                   r.value_04 = 4;
                   r.value4 = 5;
                   r.data = {0xCA, 0xFE};
                 });
               },
               msg(OVX_CFG_21_MASKED_REQ, "07 00 01 00 02 00 00 00 03 02 0A 0B " + str_hex("t") +
                                              "04 00 00 00 00 00 00 00 05 00 00 00 02 CA FE")});
  v.push_back({"get line settings resp: addresses with port, empty strings",
               [] {
                 return make<ovx_get_line_settings_resp_st>(OVX_GET_LINE_SETTINGS_RESP, [](auto& r) {
                   r.value1 = 1;
                   r.value2 = 2;
                   r.value3 = 3;
                   r.value4 = 4;
                   r.value5 = 5;
                   // The port is written here, 80 as 00 50, so the address takes 7 bytes: the type
                   // 02, four address bytes and the port.
                   r.address3 = ipv4(1, 2, 3, 4, 80);
                 }, 6, 10);
               },
               msg(OVX_GET_LINE_SETTINGS_RESP, "00 00 00 01 00 00 00 00 00 00 02 00 00 00 00 00 03 00 00 00 00 04 "
                                               "00 00 00 05 02 01 02 03 04 00 50", 6, 10)});
  v.push_back({"register status ind carries no body list even with its bit set",
               [] {
                 return make<ovx_register_status_ind_st>(OVX_REGISTER_STATUS_IND, [](auto& r) {
                   r.bit_mask = OVX_MASK_BODY_LIST;
                   r.result = 1;
                   // The record holds a body, yet none of it reaches the wire while the mask still
                   // goes out as 10 00 00 00. A decoder must not go looking for a list just
                   // because the bit is set, or it would read past the end of the payload.
                   r.bodies.bodies.resize(1);
                 }, 6, 10);
               },
               msg(OVX_REGISTER_STATUS_IND, "10 00 00 00 00 01 00", 6, 10)});
  v.push_back({"register cfm with error cause, users and address",
               [] {
                 return make<ovx_register_cfm_st>(OVX_REGISTER_CFM, [](auto& r) {
                   r.bit_mask = 0x07;
                   r.line = 1;
                   r.error_cause = 0x0190;
                   // The user has no inner addresses, so a count of 00 follows its type byte. The
                   // 02 after that is the value field and not another count.
                   r.users.users.push_back({address("sip:me@x", 1), {}});
                   r.value = 2;
                   r.address = address("sip:pcscf", 1);
                 }, 6, 10);
               },
               msg(OVX_REGISTER_CFM, "00 00 00 07 01 00 01 90 01 " + str_hex("sip:me@x") + "01 00 02 " +
                                         str_hex("sip:pcscf") + "01", 6, 10)});
  v.push_back({"info indication carries no tag list even with its bit set",
               [] {
                 return make<ovx_info_ind_st>(OVX_INFO_IND, [](auto& r) {
                   r.bit_mask = OVX_MASK_TAG_LIST;
                   // As with the body list of the register status, the entry added here is
                   // dropped. The payload is the four mask bytes alone.
                   r.tags.tags.resize(1);
                 }, 6, 10);
               },
               msg(OVX_INFO_IND, "08 00 00 00", 6, 10)});
  v.push_back({"notify indication, masks 0x1000, 0x2000, 0x8000",
               [] {
                 return make<ovx_notify_ind_st>(OVX_NOTIFY_IND, [](auto& r) {
                   // 0xB000 is 0x8000 + 0x2000 + 0x1000; 0x4000 stays clear. The two addresses
                   // differ by one letter so that mixing up their bits is noticed.
                   r.bit_mask = 0xB000;
                   r.value1 = 1;
                   r.text.text = "presence";
                   r.value2 = 2;
                   r.value3 = 3;
                   r.value_1000 = 4;
                   r.address_2000 = address("sip:a@x", 1);
                   r.address_8000 = address("sip:b@x", 1);
                 }, 6, 10);
               },
               msg(OVX_NOTIFY_IND, "00 00 B0 00 01 " + str_hex("presence") + "02 03 00 00 00 04 " +
                                       str_hex("sip:a@x") + "01 " + str_hex("sip:b@x") + "01", 6, 10)});
  v.push_back({"notify cfm, masks 0x10000 and 0x20000",
               [] {
                 return make<ovx_notify_cfm_st>(OVX_NOTIFY_CFM, [](auto& r) {
                   r.bit_mask = 0x30000;
                   r.result = 1;
                   // The cause is written although the result is 1: here the mask governs it, not
                   // the result as in the media session responses. It is a u16, 00 0C, while the
                   // value after it is a u32, 00 00 00 0D.
                   r.error_cause = 12;
                   r.value = 13;
                 });
               },
               msg(OVX_NOTIFY_CFM, "00 03 00 00 01 00 0C 00 00 00 0D")});
  v.push_back({"call modify resp, mask 0x07",
               [] {
                 return make<ovx_call_modify_resp_st>(OVX_CALL_MODIFY_RESP, [](auto& r) {
                   r.bit_mask = 0x07;
                   r.result = 1;
                   r.value_01 = 5;
                   // The id list closes the payload in the usual form, a count byte and one pair:
                   // 01 01 02.
                   r.stream_ids.streams.push_back({1, 2});
                 }, 6, 10);
               },
               msg(OVX_CALL_MODIFY_RESP, "00 00 00 07 01 00 00 00 00 00 05 00 01 01 02", 6, 10)});
  v.push_back({"codec info request with type-4 parameters (codec type 3), every bit",
               [] {
                 return make<ovx_cfg_codec_info_req_st>(OVX_CFG_CODEC_INFO_REQ, [](auto& r) {
                   ovx_codec_info_st c;
                   c.bit_mask = 1;
                   // The codec type decides which parameter block ends the entry: type 2 in the
                   // earlier codec info request is followed by the video block, type 3 by this
                   // one. Decoding with the wrong block would misread the rest.
                   c.codec_type = 3;
                   c.setting = 9;
                   c.name.text = "T";
                   // The first number is the block's own mask, and six values follow with mixed
                   // widths: 1, 3 and 6 take one byte, 2, 4 and 5 take four. The 00 just before 3F
                   // is the count of the empty attribute list.
                   c.type4 = {0x3F, 1, 2, 3, 4, 5, 6};
                   r.entries.push_back(c);
                 }, 6, 1);
               },
               msg(OVX_CFG_CODEC_INFO_REQ, "01 01 03 09 " + str_hex("T") +
                                               "00 3F 01 00 00 00 02 03 00 00 00 04 00 00 00 05 06", 6, 1)});
  v.push_back({"codec commit resp, result 0: the error cause",
               [] {
                 return make<ovx_codec_commit_resp_st>(OVX_CODEC_COMMIT_RESP, [](auto& r) { r.error_cause = 42; }, 1, 6);
               },
               msg(OVX_CODEC_COMMIT_RESP, "00 00 00 2A", 1, 6)});
  v.push_back({"open media channel resp, result 1: channels with local address and port",
               [] {
                 return make<ovx_open_media_channel_resp_st>(OVX_OPEN_MEDIA_CHANNEL_RESP, [](auto& r) {
                   r.result = 1;
                   // In the bytes 01 02 02 7F the first two are the channel's own numbers; the
                   // second 02 is the type byte of the IPv4 address. The port 5000 follows the
                   // address as 13 88.
                   r.channels.push_back({1, 2, ipv4(127, 0, 0, 1, 5000)});
                 }, 1, 6);
               },
               msg(OVX_OPEN_MEDIA_CHANNEL_RESP, "01 01 01 02 02 7F 00 00 01 13 88", 1, 6)});
  v.push_back({"merge media session request with two pairs",
               [] {
                 return make<ovx_merge_media_session_req_st>(OVX_MERGE_MEDIA_SESSION_REQ, [](auto& r) {
                   r.value = 7;
                   // The pairs are counted by one byte, 02, but their members are u16, as is the
                   // value before them. The count is of pairs and not of numbers.
                   r.pairs = {{1, 2}, {3, 4}};
                 }, 6, 1);
               },
               msg(OVX_MERGE_MEDIA_SESSION_REQ, "00 07 02 00 01 00 02 00 03 00 04", 6, 1)});
  v.push_back({"delete media session indication: stream ids, mask, u16",
               [] {
                 return make<ovx_delete_media_session_ind_st>(OVX_DELETE_MEDIA_SESSION_IND, [](auto& r) {
                   // The ids come before the mask and do not depend on it: the count 02 and both
                   // ids are read first, then mask 01 and the u16 00 09.
                   r.stream_ids.bytes = {1, 2};
                   r.bit_mask = 1;
                   r.value_01 = 9;
                 }, 1, 6);
               },
               msg(OVX_DELETE_MEDIA_SESSION_IND, "02 01 02 01 00 09", 1, 6)});
  v.push_back({"check media file format resp, every bit",
               [] {
                 return make<ovx_check_media_file_format_resp_st>(OVX_CHECK_MEDIA_FILE_FORMAT_RESP, [](auto& r) {
                   r.result = 1;
                   // The result goes ahead of the mask in this response. The first two values are
                   // single bytes, while the picture size and the three values after it are u16,
                   // for example 8 as 00 08.
                   r.bit_mask = 0x3F;
                   r.value_01 = 1;
                   r.value_02 = 2;
                   r.picture = {144, 176};
                   r.value_08 = 8;
                   r.value_10 = 0x10;
                   r.value_20 = 0x20;
                 }, 1, 6);
               },
               msg(OVX_CHECK_MEDIA_FILE_FORMAT_RESP, "01 3F 01 02 00 90 00 B0 00 08 00 10 00 20", 1, 6)});
  v.push_back({"media capabilities request: audio stream with parameters, attribute, setting",
               [] {
                 return make<ovx_media_capabilities_req_st>(OVX_MEDIA_CAPABILITIES_REQ, [](auto& r) {
                   r.bit_mask = 1;
                   ovx_stream_capab_st c;
                   // The three flags add up to 0x0E. The codec bit 0x01 is clear, so the audio
                   // parameters follow the stream type directly, with no codec count between them.
                   c.bit_mask = OVX_CAPAB_MEDIA_PARAMS | OVX_CAPAB_ATTRIBS | OVX_CAPAB_SETTING;
                   c.stream_id = 2;
                   c.stream_type = OVX_STREAM_TYPE_AUDIO;
                   // Mask 07, then a u16 and two bytes: 00 10 01 02.
                   c.audio = {0x07, 0x10, 1, 2};
                   c.attribs.lines = {{"a=ptime:20"}};
                   c.setting = 4;
                   r.streams.streams.push_back(c);
                 }, 6, 1);
               },
               msg(OVX_MEDIA_CAPABILITIES_REQ, "01 01 0E 02 01 07 00 10 01 02 01 " + str_hex("a=ptime:20") + "04",
                   6, 1)});
  v.push_back({"modify media session request: SDP with parameters, RTCP address and attribute",
               [] {
                 return make<ovx_modify_media_session_req_st>(OVX_MODIFY_MEDIA_SESSION_REQ, [](auto& r) {
                   ovx_modify_stream_entry_st e;
                   e.bit_mask = 0x0D;
                   e.stream_id = 1;
                   e.stream_type = OVX_STREAM_TYPE_AUDIO;
                   // The three flags make 07, but the blocks are not written in bit order: the
                   // media parameters, 0x04, come first, then the RTCP address, then the
                   // attributes. The codec count 00 is sent although no codec was added.
                   e.sdp.bit_mask = OVX_SDP_RTCP_ADDR | OVX_SDP_ATTRIBS | OVX_SDP_MEDIA_PARAMS;
                   e.sdp.rtp = ipv4(10, 0, 0, 1, 5000);
                   e.sdp.stream_value = 2;
                   e.sdp.audio.bit_mask = 0x01;
                   // A u16: 20 becomes 00 14 after the audio mask 01.
                   e.sdp.audio.value_01 = 20;
                   // The ports differ by one, 13 88 for RTP and 13 89 for RTCP, since the host is
                   // the same and exchanged addresses would otherwise go unnoticed.
                   e.sdp.rtcp = ipv4(10, 0, 0, 1, 5001);
                   e.sdp.attribs.lines = {{"a=sendonly"}};
                   e.value_04 = 5;
                   e.value_08 = 6;
                   r.streams.push_back(e);
                 }, 6, 1);
               },
               msg(OVX_MODIFY_MEDIA_SESSION_REQ, "01 0D 01 01 07 00 02 0A 00 00 01 13 88 00 00 00 02 01 00 14 "
                                                 "02 0A 00 00 01 13 89 01 " + str_hex("a=sendonly") + "05 06", 6, 1)});
  return v;
}

}  // namespace ovx_golden
