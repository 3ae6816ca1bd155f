// Id table of the application management, configuration, call and service ids.
#include "ims/api/src/records_call.h"
#include "ims/api/src/records_config.h"
#include "ims/api/src/visitors.h"

namespace ovx_codec_detail {
namespace {

// One switch serves packing, unpacking, sizing and making, so an id cannot be tied to different
// records in different operations. The return type is deduced from the visitor: Outcome for pack
// and unpack, uint32_t for size, bool for make. Within one visitor, record, raw_by_length, none
// and unknown must therefore return the same type, or the function does not compile.
template <class V>
auto app_table(uint16_t id, V& v) {
  switch (id) {
    // The word template is required because v has a dependent type; without it the < would parse
    // as a comparison. The case supplies the record type and the visitor decides what to do with
    // it.
    case OVX_APP_ADD_REQ: return v.template record<ovx_app_add_req_st>();
    // Three confirmations share one layout, so after decoding the header's api_id is what tells
    // them apart. A field added to the record changes the wire form of all three.
    case OVX_APP_ADD_CFM:
    case OVX_NETWORK_ACTIVATE_CFM:
    case OVX_NETWORK_DEACTIVATE_CFM: return v.template record<ovx_network_cfm_st>();
    case OVX_APP_REMOVE_REQ: return v.template record<ovx_app_remove_req_st>();
    case OVX_APP_REMOVE_CFM: return v.template record<ovx_app_remove_cfm_st>();
    case OVX_CONFIGURE_EXT_CFM: return v.template record<ovx_configure_ext_cfm_st>();
    case OVX_NETWORK_ACTIVATE_REQ: return v.template record<ovx_network_activate_req_st>();
    case OVX_NETWORK_DEACTIVATE_REQ: return v.template record<ovx_network_deactivate_req_st>();
    // ovx_get_system_settings_req_st is an alias of ovx_event_indication_st, so both ids hold the
    // same C++ type and code cannot distinguish them by type.
    case OVX_EVENT_INDICATION:
    case OVX_GET_SYSTEM_SETTINGS_REQ: return v.template record<ovx_event_indication_st>();
    case OVX_GET_LINE_SETTINGS_REQ: return v.template record<ovx_get_line_settings_req_st>();
    case OVX_CFG_11_ADDRESS_REQ: return v.template record<ovx_cfg_address_st>();
    case OVX_CFG_12_VALUES_REQ:
    case OVX_CFG_14_VALUES_REQ: return v.template record<ovx_cfg_values_st>();
    case OVX_CFG_13_PAIR_REQ: return v.template record<ovx_cfg_pair_st>();
    case OVX_CFG_15_TRIPLE_REQ: return v.template record<ovx_cfg_triple_st>();
    // Ids 16, 17 and 18 begin with the same head but cannot share a case: their tails hold five,
    // three and two byte lists, and 16 also has a string and a data block.
    case OVX_CFG_16_LONG_REQ: return v.template record<ovx_cfg_long16_st>();
    case OVX_CFG_17_LONG_REQ: return v.template record<ovx_cfg_long17_st>();
    case OVX_CFG_18_LONG_REQ: return v.template record<ovx_cfg_long18_st>();
    case OVX_CFG_19_STRINGS_REQ: return v.template record<ovx_cfg_strings_st>();
    case OVX_CFG_20_QUAD_REQ: return v.template record<ovx_cfg_quad_st>();
    case OVX_CFG_21_MASKED_REQ: return v.template record<ovx_cfg_masked_st>();
    case OVX_SET_TRANSPORT_REQ: return v.template record<ovx_set_transport_req_st>();
    case OVX_SET_CALL_PARAM_REQ: return v.template record<ovx_set_call_param_req_st>();
    case OVX_SET_SELF_ID_REQ: return v.template record<ovx_set_self_id_req_st>();
    case OVX_SET_REGISTRATION_REQ: return v.template record<ovx_set_registration_req_st>();
    case OVX_CONFIGURE_CFM: return v.template record<ovx_configure_cfm_st>();
    case OVX_GET_SYSTEM_SETTINGS_RESP: return v.template record<ovx_get_system_settings_resp_st>();
    case OVX_GET_LINE_SETTINGS_RESP: return v.template record<ovx_get_line_settings_resp_st>();
    // No record type exists for this id. The number passed to raw_by_length reaches all four
    // visitors, so changing it affects encoding, decoding, sizing and making together.
    case OVX_CFG_33_RAW_REQ: return v.raw_by_length(464);
    case OVX_CFG_34_SERVER_REQ: return v.template record<ovx_cfg_server_st>();
    case OVX_SET_LINE_PARAM_REQ: return v.template record<ovx_set_line_param_req_st>();
    case OVX_CFG_104_RAW: return v.raw_by_length(8);
    // Id 2184 belongs to this table although it lies above the media-manager ids 1001 to 1107. A
    // numeric range therefore cannot select the table, and callers try one table and then the
    // other.
    case OVX_TRACE_NW_BUFF_IND: return v.template record<ovx_trace_nw_buff_ind_st>();

    case OVX_REGISTER_REQ: return v.template record<ovx_register_req_st>();
    case OVX_REGISTER_CFM: return v.template record<ovx_register_cfm_st>();
    case OVX_REGISTER_STATUS_IND: return v.template record<ovx_register_status_ind_st>();
    case OVX_CREATE_CALL_REQ: return v.template record<ovx_create_call_req_st>();
    case OVX_LOCAL_USER_ALERTED_REQ: return v.template record<ovx_local_user_alerted_req_st>();
    case OVX_TERMINATE_CALL_REQ: return v.template record<ovx_terminate_call_req_st>();
    // These four ids are known but have no record. Calling none() instead of unknown() lets a
    // visitor tell them from an id that is missing here, which would send the caller on to the
    // media-manager table.
    case OVX_LOCAL_USER_TERMINATE_CALL_RESP:
    case OVX_REMOTE_USER_TERMINATE_CALL_RESP:
    case OVX_INCOMING_CALL_MODIFY_CANCEL_IND:
    case OVX_CALL_103_EMPTY: return v.none();
    case OVX_CONNECT_REQ: return v.template record<ovx_connect_req_st>();
    case OVX_SUBSCRIBE_REQ: return v.template record<ovx_subscribe_req_st>();
    case OVX_PUBLISH_REQ: return v.template record<ovx_publish_req_st>();
    // The two requests share a record, but their responses further down do not:
    // ovx_message_resp_st and ovx_options_resp_st are separate types.
    case OVX_MESSAGE_REQ:
    case OVX_OPTIONS_REQ: return v.template record<ovx_message_req_st>();
    case OVX_REFER_REQ: return v.template record<ovx_refer_req_st>();
    case OVX_INCOMING_CALL_IND: return v.template record<ovx_incoming_call_ind_st>();
    case OVX_REMOTE_USER_ALERTED_IND: return v.template record<ovx_remote_user_alerted_ind_st>();
    case OVX_TERMINATE_CALL_IND: return v.template record<ovx_terminate_call_ind_st>();
    case OVX_MEDIA_CONNECTED_IND: return v.template record<ovx_media_connected_ind_st>();
    case OVX_CONNECT_IND: return v.template record<ovx_connect_ind_st>();
    case OVX_INCOMING_CALL_MODIFY_IND: return v.template record<ovx_incoming_call_modify_ind_st>();
    case OVX_CALL_MODIFY_CFM: return v.template record<ovx_call_modify_cfm_st>();
    case OVX_CALL_MODIFY_REQ: return v.template record<ovx_call_modify_req_st>();
    case OVX_CALL_MODIFY_RESP: return v.template record<ovx_call_modify_resp_st>();
    case OVX_SUBSCRIPTION_STATUS_IND: return v.template record<ovx_subscription_status_ind_st>();
    case OVX_NOTIFY_IND: return v.template record<ovx_notify_ind_st>();
    case OVX_PUBLISH_RESP: return v.template record<ovx_publish_resp_st>();
    case OVX_MESSAGE_RESP: return v.template record<ovx_message_resp_st>();
    case OVX_OPTIONS_RESP: return v.template record<ovx_options_resp_st>();
    case OVX_MESSAGE_IND: return v.template record<ovx_message_ind_st>();
    case OVX_INC_OPTIONS_IND: return v.template record<ovx_inc_options_ind_st>();
    case OVX_REFER_RESP: return v.template record<ovx_refer_resp_st>();
    // Hold and resume responses take the raw route with 168, while the matching requests below
    // pass 172, so the two pairs must stay in separate cases.
    case OVX_CALL_HOLD_RESP:
    case OVX_CALL_RESUME_RESP: return v.raw_by_length(168);
    // The raw ids from here to OVX_CALL_74_RAW pass differing numbers; only the first two agree
    // and can share a line.
    case OVX_CALL_70_RAW:
    case OVX_CALL_71_RAW: return v.raw_by_length(16);
    case OVX_CALL_72_RAW: return v.raw_by_length(420);
    case OVX_CALL_73_RAW: return v.raw_by_length(2);
    case OVX_CALL_74_RAW: return v.raw_by_length(6);
    case OVX_INFO_RESP: return v.template record<ovx_info_resp_st>();
    case OVX_INFO_REQ: return v.template record<ovx_info_req_st>();
    case OVX_CONNECT_RESP: return v.template record<ovx_connect_resp_st>();
    case OVX_CALL_HOLD_REQ:
    case OVX_CALL_RESUME_REQ: return v.raw_by_length(172);
    case OVX_CALL_83_RAW: return v.raw_by_length(164);
    case OVX_CALL_85_RAW: return v.raw_by_length(24);
    case OVX_CALL_86_RAW: return v.raw_by_length(296);
    case OVX_CALL_87_ADDRESS_IND: return v.template record<ovx_call_address_ind_st>();
    // Both stream messages use one record, so a change made for one id also alters the other.
    case OVX_CALL_88_STREAMS:
    case OVX_CALL_89_STREAMS: return v.template record<ovx_call_streams_msg_st>();
    case OVX_PARTY_REPLACED_IND: return v.template record<ovx_party_replaced_ind_st>();
    case OVX_NOTIFY_CFM: return v.template record<ovx_notify_cfm_st>();
    case OVX_OPTIONS_CFM: return v.template record<ovx_options_cfm_st>();
    case OVX_INFO_IND: return v.template record<ovx_info_ind_st>();
    case OVX_CALL_98_PARTY_INFO: return v.template record<ovx_call_party_info_st>();
    case OVX_INFO_CFM: return v.template record<ovx_info_cfm_st>();
    // Callers depend on this result to go on to the media-manager table: they test for kNotMine
    // when packing or unpacking, 0 when sizing and false when making. A new id left out of the
    // switch ends up here without a compile error.
    default: return v.unknown();
  }
}

}  // namespace

// These overloads instantiate the table for each visitor, so callers need just their declarations
// and not the record headers included above. A further visitor type needs its own overload here.
Outcome dispatch_app(uint16_t id, PackVisitor& v) { return app_table(id, v); }
// The media-manager decoder also comes through here, with raw_only set on the visitor. The switch
// is the same for both decoders; the flag is what changes the outcome.
Outcome dispatch_app(uint16_t id, UnpackVisitor& v) { return app_table(id, v); }
// A size of 0 is reserved for "not in this table", since the payload size lookup treats it as a
// miss and asks the other table.
uint32_t dispatch_app(uint16_t id, SizeVisitor& v) { return app_table(id, v); }
bool dispatch_app(uint16_t id, MakeVisitor& v) { return app_table(id, v); }

}  // namespace ovx_codec_detail
