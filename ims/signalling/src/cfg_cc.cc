// What call control learns from the configuration module: each line's registered byte, display
// name, option byte, codecs and media DSCP, and the engine-wide line mode, INFO answer time,
// alert-during-modify byte and self address text, given through call control's setters whenever
// they change; and the engine's readiness, the not-ready flag of the configuration record.
#include <algorithm>

#include "ims/call/call.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/shared_values.h"

namespace {

constexpr ovx_u8 kStreamAudio = 1, kStreamVideo = 2;

ovx_string_st counted(const std::string& text) {
  ovx_string_st s;
  s.text = text.substr(0, OVX_MAX_STR_LEN);
  return s;
}

}  // namespace

void ovx_cfg_give_line_to_cc(ovx_glb_pdb_st* glb, const ovx_line_data_st& line) {
  if (!line.self_name.empty()) ovx_cc_set_line_display_name(glb, line.line_id, counted(line.self_name));
  ovx_cc_set_line_options(glb, line.line_id, line.option_byte);
  if (!line.audio_codecs.codecs.empty()) ovx_cc_set_line_codecs(glb, line.line_id, kStreamAudio, line.audio_codecs.codecs);
  if (!line.video_codecs.codecs.empty()) ovx_cc_set_line_codecs(glb, line.line_id, kStreamVideo, line.video_codecs.codecs);
  ovx_cc_set_line_rtp_dscp(glb, line.line_id, line.media_qos_mark);
}

void ovx_cfg_give_engine_values_to_cc(ovx_glb_pdb_st* glb) {
  const ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  if (c == nullptr) return;
  ovx_cc_set_line_mode(glb, c->per_line_transport);
  ovx_cc_set_info_answer_time(glb, c->next_timer);
  // The call-parameter option: 1 lets our modification be given up without a CANCEL.
  ovx_cc_set_alert_during_modify(glb, c->call_param_option);
  if ((c->self_addr_type == 1 || c->self_addr_type == 3) && !c->self_addr_text.empty()) {
    ovx_cc_set_self_address_text(glb, counted(c->self_addr_text));
  }
}

void ovx_cfg_update_line_registered(ovx_glb_pdb_st* glb) {
  const ovx_rgm_glb_data_st* rgm = ovx_rgm_data(glb);
  if (rgm == nullptr) return;
  for (ovx_u8 id = 0; id < OVX_CFG_MAX_LINES; ++id) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(glb, id, &line, &ecode) != OVX_SUCCESS || line == nullptr) continue;
    bool covered = false, registered = false;
    for (const ovx_rgm_reg_st& r : rgm->regs) {
      if (r.base == nullptr || std::find(r.lines.begin(), r.lines.end(), id) == r.lines.end()) continue;
      covered = true;
      registered = registered || r.state == OVX_RGM_03_REGISTERED;
    }
    const ovx_u8 byte = registered ? 1 : 0;
    // A line no registration ever covered stays unknown to call control, which then does not
    // refuse its calls; once one did, every change is given.
    if (byte != line->registered || covered) {
      line->registered = byte;
      ovx_cc_set_line_registered(glb, id, byte);
    }
  }
}

void ovx_cfg_engine_ready(ovx_glb_pdb_st* glb) {
  ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  if (c != nullptr) c->not_ready = 0;
}
