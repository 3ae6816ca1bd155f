// Id table of the media-manager ids 1001 to 1107. Ids without a layout of their own travel as
// raw copies of their record; the sizes below are the records' sizes shared with the media
// manager.
#include "ims/api/src/records_mm.h"
#include "ims/api/src/visitors.h"

namespace ovx_codec_detail {
namespace {

// Raw record size of an id of the range without a layout of its own.
constexpr std::size_t mm_raw_size(uint16_t id) {
  // These sizes fix the length of the raw copies that mm_table hands to the visitor, so changing
  // one changes the message both sides exchange. Several ids share a return where their records
  // have the same size.
  switch (id) {
    case OVX_CFG_RINGER_TONES_REQ: return 1042;
    case OVX_CFG_MEDIA_REQ: return 2602;
    case OVX_SEND_APP_DATA_REQ: return 420;
    case OVX_RCV_APP_DATA_IND: return 424;
    case OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_REQ:
    case OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ: return 280;
    case OVX_CFG_SET_VIDEO_ATTRIB_REQ: return 276;
    case OVX_PLAY_MEDIA_REQ: return 272;
    case OVX_STOP_MEDIA_PLAY_REQ:
    case OVX_STOP_MEDIA_PLAY_IND:
    case OVX_MEDIA_RECORD_REQ: return 268;
    case OVX_MM_SET_NW_STATUS: return 134;
    case OVX_CFG_SET_SELF_IP_REQ: return 132;
    case OVX_GET_STATS_RESP: return 92;
    case OVX_CFG_PORT_RANGE_REQ:
    case OVX_VIBRATION_REQ: return 16;
    case OVX_MUTE_MEDIA_REQ:
    case OVX_PAUSE_MEDIA_REQ: return 14;
    case OVX_START_RINGING_REQ:
    case OVX_ECHO_CANC_REQ:
    case OVX_CONNECT_MEDIA_DEVICE_REQ:
    case OVX_CONNECT_MEDIA_DEVICE_RESP:
    case OVX_STOP_MEDIA_RECORD_REQ: return 12;
    case OVX_CFG_JBM_MGMT_REQ:
    case OVX_VAD_SS_CNG_REQ:
    case OVX_SEND_STATS_REQ:
    case OVX_STOP_STATS_REQ:
    case OVX_RTP_START_IND: return 8;
    case OVX_STOP_RINGING_IND:
    case OVX_SEND_DGTS_REQ:
    case OVX_SET_EARP_VOLUME_REQ:
    case OVX_SET_SPEAKER_VOLUME_REQ: return 4;
    case OVX_GET_STATS_REQ:
    case OVX_SET_MEDIA_PLAYBACK_DEVICE_REQ: return 3;
    case OVX_CFG_MAX_EARP_VOL_REQ:
    case OVX_CFG_MAX_SPEAKER_VOL_REQ:
    case OVX_CFG_MAX_MIC_GAIN_REQ:
    case OVX_SET_MIC_GAIN_REQ:
    case OVX_MEDIA_RECORD_ERR_IND:
    case OVX_MM_ERROR_IND: return 2;
    case OVX_CFG_SET_DIGIT_TRANS_REQ: return 1;
    case OVX_STOP_RINGING_REQ:
    case OVX_STOP_VIBRATION_REQ:
    case OVX_ENABLE_VIDEO_DISPLAY_REQ:
    case OVX_DISABLE_VIDEO_DISPLAY_REQ: return 0;
    // An id without a case above silently gets 6 bytes, so a new raw id of any other size needs
    // its own case. OVX_MEDIA_SESSION_RESP also ends here when mm_table asks for its size.
    default: return 6;  // the responses, `OVX_DGTS_IND` and `OVX_MM_INIT_COMPLETE`
  }
}

// One switch serves packing, unpacking, sizing and making, so the four cannot disagree on which
// record belongs to an id. The visitor decides what is done with the type it is given. The return
// type is deduced, so within one instantiation all returns must have the same type; a new visitor
// member used here has to follow that.
template <class V>
auto mm_table(uint16_t id, V& v) {
  switch (id) {
    // The word template is required because the type of v depends on V; without it the < would be
    // parsed as a comparison.
    case OVX_CFG_CODEC_INFO_REQ: return v.template record<ovx_cfg_codec_info_req_st>();
    case OVX_CHECK_MEDIA_FILE_FORMAT_REQ:
      return v.template record<ovx_check_media_file_format_req_st>();
    case OVX_CHECK_MEDIA_FILE_FORMAT_RESP:
      return v.template record<ovx_check_media_file_format_resp_st>();
    case OVX_CREATE_MEDIA_SESSION_REQ: return v.template record<ovx_create_media_session_req_st>();
    case OVX_CREATE_MEDIA_SESSION_RESP:
      return v.template record<ovx_create_media_session_resp_st>();
    case OVX_MODIFY_MEDIA_SESSION_REQ: return v.template record<ovx_modify_media_session_req_st>();
    case OVX_MODIFY_MEDIA_SESSION_RESP:
      return v.template record<ovx_modify_media_session_resp_st>();
    case OVX_DELETE_MEDIA_SESSION_REQ: return v.template record<ovx_delete_media_session_req_st>();
    case OVX_DELETE_MEDIA_SESSION_RESP:
    case OVX_MERGE_MEDIA_SESSION_RESP: return v.template record<ovx_media_session_cfm_st>();
    case OVX_DELETE_MEDIA_SESSION_IND: return v.template record<ovx_delete_media_session_ind_st>();
    case OVX_MERGE_MEDIA_SESSION_REQ: return v.template record<ovx_merge_media_session_req_st>();
    case OVX_GET_CODEC_LIST_REQ: return v.template record<ovx_get_codec_list_req_st>();
    case OVX_GET_CODEC_LIST_RESP: return v.template record<ovx_get_codec_list_resp_st>();
    case OVX_CODEC_COMMIT_REQ: return v.template record<ovx_codec_commit_req_st>();
    case OVX_CODEC_COMMIT_RESP: return v.template record<ovx_codec_commit_resp_st>();
    case OVX_REL_RES_REQ: return v.template record<ovx_rel_res_req_st>();
    case OVX_MEDIA_CAPABILITIES_REQ: return v.template record<ovx_media_capabilities_req_st>();
    case OVX_MEDIA_CAPABILITIES_RESP: return v.template record<ovx_media_capabilities_resp_st>();
    case OVX_OPEN_CHANNEL_REQ:
    case OVX_CLOSE_MEDIA_CHANNEL_REQ: return v.template record<ovx_channel_req_st>();
    case OVX_OPEN_MEDIA_CHANNEL_RESP: return v.template record<ovx_open_media_channel_resp_st>();
    case OVX_SEND_UDP_DATA_REQ:
    case OVX_RECV_UDP_DATA_IND: return v.template record<ovx_udp_data_st>();
    // These are sent with the record's in-memory length rather than the table size.
    case OVX_MEDIA_SESSION_REQ:
    case OVX_MM_1048_RAW: return v.encode_only();
    // These ids must stay ahead of the default branch, which would otherwise send them to
    // raw_fixed. The size passed along is 8 for OVX_RTP_START_IND, 6 for OVX_MEDIA_SESSION_RESP
    // and 0 for the two display ids.
    case OVX_MEDIA_SESSION_RESP:
    case OVX_RTP_START_IND:
    case OVX_ENABLE_VIDEO_DISPLAY_REQ:
    case OVX_DISABLE_VIDEO_DISPLAY_REQ: return v.raw_by_length(mm_raw_size(id));
    default:
      // Both ends of the range are included. A number inside it that has no case here or in
      // mm_raw_size is still handled, as a raw record of 6 bytes; a number outside it goes to
      // unknown.
      if (id >= OVX_MM_API_FIRST && id <= OVX_MM_API_LAST) {
        return v.raw_fixed(mm_raw_size(id));
      }
      return v.unknown();
  }
}

}  // namespace

// The overload is picked by the visitor type, which also sets the result type. mm_table is in the
// unnamed namespace, so other source files reach the table through these four functions, and a
// further visitor needs an overload of its own here.
Outcome dispatch_mm(uint16_t id, PackVisitor& v) { return mm_table(id, v); }
Outcome dispatch_mm(uint16_t id, UnpackVisitor& v) { return mm_table(id, v); }
uint32_t dispatch_mm(uint16_t id, SizeVisitor& v) { return mm_table(id, v); }
bool dispatch_mm(uint16_t id, MakeVisitor& v) { return mm_table(id, v); }

}  // namespace ovx_codec_detail
