// Call control's private records: the working record of one message, the module data with the
// handler table and the call records, and the operations the handlers share.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "ims/call/call.h"
#include "ims/engine/sip_limits.h"

struct ovx_cc_pdb_st;
using ovx_cc_handler_fn = ovx_return_t (*)(ovx_cc_pdb_st* pdb);

// common_bits of the working record.
inline constexpr ovx_u16 OVX_CC_BIT_FAILURE = 0x0001;
inline constexpr ovx_u16 OVX_CC_BIT_NO_ACTIVE_STREAM = 0x0020;

struct ovx_cc_pdb_st {
  ovx_internal_msg_st* msg = nullptr;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_cc_call_st* call = nullptr;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_u16* ecode = nullptr;
  ovx_u8 event = OVX_CC_EVENT_NONE;
  ovx_u8 forceful = 0;
  ovx_u8 early_media = 0;
  ovx_u8 internal_setup = 0;
  ovx_u8 no_mmi_ctx = 0;
  ovx_u8 media_request_out = 0;
  ovx_u8 mms_outcome = 0;
  ovx_u8 timer_kind = 0xFF;  // the expired timer's type on a timer expiry
  ovx_u8 prack_answered = 0;  // the PRACK of this message was already answered (refused)
  ovx_u16 common_bits = 0;
};

// An MMI report that arrived while CC was running a handler; replayed once the handler ends.
struct ovx_cc_deferred_st {
  ovx_u16 msg_id = 0;
  ovx_u16 call_id = 0;
  std::variant<std::monostate, ovx_mmi_cms_resp_st, ovx_mmi_mms_resp_st, ovx_u8> payload;
};

using ovx_cc_app_sender_fn = ovx_return_t (*)(ovx_internal_msg_st* msg);

// The line values the configuration module gave (see ovx_cc_set_line_registered and the others).
struct ovx_cc_line_conf_st {
  std::optional<ovx_u8> registered;
  std::optional<ovx_string_st> display_name;
  std::optional<ovx_u8> options;
  std::map<ovx_u8, std::vector<ovx_codec_attrib_st>> codecs;  // by stream type
  std::optional<ovx_u8> rtp_dscp;
};

struct ovx_cc_glb_data_st {
  // Application delivery; the routing manager's ovx_adm_process_mesg unless a test sets another.
  ovx_cc_app_sender_fn app_sender = nullptr;
  ovx_cc_fetch_app_conf_fn fetch_app_conf = nullptr;
  std::array<ovx_cc_handler_fn, OVX_CC_NUM_STATES * OVX_CC_NUM_EVENTS> table{};
  std::map<ovx_u16, std::unique_ptr<ovx_cc_call_st>> calls;
  int depth = 0;
  std::deque<ovx_cc_deferred_st> deferred;
  std::map<ovx_u8, ovx_cc_line_conf_st> lines;
  std::optional<ovx_u8> line_mode;
  std::optional<ovx_u32> info_answer_ms;
  std::optional<ovx_string_st> self_address_text;
  std::optional<ovx_u8> alert_during_modify;
  // Calls one line holds at once ("SipMaxCallsPerLine"), read at start.
  std::size_t max_calls_per_line = ovx_sip_limits_st{}.max_calls_per_line;
  std::uint64_t line_cap_refusals = 0;  // new calls refused for it
};

// The values read back; nullopt (or null) when the configuration module never gave them.
std::optional<ovx_u8> ovx_cc_line_registered(ovx_glb_pdb_st* glb, ovx_u8 line);
const ovx_string_st* ovx_cc_line_display_name(ovx_glb_pdb_st* glb, ovx_u8 line);
std::optional<ovx_u8> ovx_cc_line_options(ovx_glb_pdb_st* glb, ovx_u8 line);
const std::vector<ovx_codec_attrib_st>* ovx_cc_line_codecs(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 stream_type);
std::optional<ovx_u8> ovx_cc_line_rtp_dscp(ovx_glb_pdb_st* glb, ovx_u8 line);
std::optional<ovx_u8> ovx_cc_line_mode(ovx_glb_pdb_st* glb);
std::optional<ovx_u32> ovx_cc_info_answer_time(ovx_glb_pdb_st* glb);
const ovx_string_st* ovx_cc_self_address_text(ovx_glb_pdb_st* glb);
std::optional<ovx_u8> ovx_cc_alert_during_modify(ovx_glb_pdb_st* glb);

ovx_cc_glb_data_st* ovx_cc_data(ovx_glb_pdb_st* glb);
void ovx_cc_fill_table(ovx_cc_glb_data_st* data);
