// Configuration data record of the configuration module (module 7) with its defaults. The
// configuration module's message handling installs its entry through the module table; the
// record is created here during module initialisation.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

struct ovx_cfg_data_st {
  ovx_u8 ims_mode = 0;
  ovx_u8 Max_lines = 0;
  ovx_u8 max_users_per_line = 0;
  ovx_u8 max_audio_calls = 0;
  ovx_u8 max_video_calls = 0;
  ovx_u8 max_service_calls = 0;
  ovx_u8 num_of_calls_to_log = 0;
  ovx_u8 max_apps = 0;
  ovx_u8 num_lines = 0;
  ovx_u8 reg_line_count = 0;
  ovx_u8 self_addr_type = 0;
  ovx_u8 self_addr[4] = {};
  ovx_u16 self_port = 0;
  ovx_u8 self_transport_mode = 0;
  ovx_u8 transport_settings[2] = {};
  ovx_u32 setup_timer = 0;
  ovx_u32 alerting_timer = 0;
  ovx_u32 release_timer = 0;
  ovx_u32 modify_media_timer = 0;
  ovx_u32 registration_resp_timer = 0;
  ovx_u32 registration_retry_timer = 0;
  ovx_u32 default_reg_duration = 0;
  ovx_u32 settings_timers[2] = {};
  ovx_u32 next_timer = 0;
  ovx_u32 options_timer = 0;
  ovx_u32 further_timers[6] = {};
  // Alerting times besides `alerting_timer`: of a waiting call, of a call on a line with name
  // display (service flag 0x100), and of a waiting call on such a line.
  ovx_u32 cw_alert_timer = 0;
  ovx_u32 cnd_alert_timer = 0;
  ovx_u32 cw_n_cnd_alert_timer = 0;
  ovx_u16 per_mode_transport[3] = {};
  ovx_u16 small_settings[11] = {};  // [1]: calls per line before call waiting is refused
  ovx_u8 operating_mode = 0;
  ovx_u8 nw_trace = 0;
  ovx_u8 init_complete_pending = 0;
  ovx_u8 per_line_transport = 0;
  ovx_u8 contact_expires_switch = 0;  // 1: the registration's Contact always carries expires
  ovx_u32 security_flags = 0;
  void* attached_buffer = nullptr;
  // The configuration's not-ready flag: 1 while the engine may not place calls or send to the
  // network (until the network comes up or initialisation completes; never set again after).
  // Read through ovx_cmn_check_engine_ready.
  ovx_u8 not_ready = 0;
};

[[nodiscard]] ovx_return_t ovx_cfg_init(ovx_glb_pdb_st* glb_pdb, void** data, ovx_u16* ecode);
void ovx_cfg_deinit(ovx_glb_pdb_st* glb_pdb, void* data, ovx_u16* ecode);
