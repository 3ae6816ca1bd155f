// The core's initialisation, termination and entries.
#include <cstring>
#include <memory>

#include "share/client/core/port_socket.h"
#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"
#include "share/client/core/src/core_state.h"

namespace {

using S = vs_cfg_state;
using E = vs_cfg_event;

// Ids listed here go to CfgDispatchApi. A new case in that switch is reached only if its id is
// added here as well.
bool IsCfgApi(uint16_t id) {
  switch (id) {
    case 2: case 4: case 7: case 9: case 26: case 37: case 38:
      return true;
    default:
      return false;
  }
}

// Ids listed here go to the call machine. The list has to stay apart from the one in IsCfgApi,
// which is tested first and would win. An id in neither list is decoded and traced, then dropped,
// and the entry still returns 1.
bool IsCallApi(uint16_t id) {
  switch (id) {
    case 10: case 49: case 50: case 51: case 52: case 54: case 55: case 64: case 66: case 77:
    case 1034: case 1036: case 1038: case 1039: case 1052: case 1054: case 1067: case 1079:
    case 1082: case 1084:
      return true;
    default:
      return false;
  }
}

// Minimum length of each bridge request the core reads.
std::size_t RecordSize(uint16_t api_id) {
  switch (api_id) {
    case VS_GUI_VS_INT_REQ: return sizeof(vs_int_req_st);
    case VS_GUI_VS_EXIT_REQ: return sizeof(vs_gui_msg_hdr_st);
    // The profile follows the header directly, so the two sizes are added, and readers find the
    // profile at the offset of the header's size.
    case VS_GUI_VS_CONF_PROFILE_REQ: return sizeof(vs_gui_msg_hdr_st) + sizeof(vs_conf_profile_st);
    case VS_GUI_VS_EVENT_REQ: return sizeof(vs_event_req_st);
    case VS_GSMINTF_VS_CS_CALL_STATUS_REQ: return sizeof(vs_cs_call_status_st);
    // Zero marks an id the core doesn't read; vs_core_process_gui_msg refuses such a message.
    default: return 0;
  }
}

// Turns a bridge request into an event of the configuration machine. It checks no lengths itself:
// the caller must already have matched the message against RecordSize. The event context points
// into the message, so it holds only during the call.
void CfgDispatchGui(vs_core_handle_st* core, const uint8_t* msg, uint32_t length,
                    uint16_t* error) {
  vs_core_state_st& s = *vs_core_state(core);
  vs_cfg_machine& m = s.cfg;
  vs_cfg_event_ctx_st ev;
  ev.core = core;
  ev.gui = msg;
  ev.gui_length = length;
  ev.error = error;
  vs_gui_msg_hdr_st h;
  // Records are copied out of the byte buffer with memcpy, since the buffer need not be aligned
  // for the struct.
  std::memcpy(&h, msg, sizeof(h));
  vs_port_trace(core, 65, "\n");
  switch (h.api_id) {
    case VS_GUI_VS_INT_REQ: {
      vs_int_req_st req;
      std::memcpy(&req, msg, sizeof(req));
      // The display is taken only when the request's lowest mask bit says it is present, and
      // VS_CFG_DISPLAY then records that one was given.
      if (req.bit_mask & 1) {
        s.config.display = req.display;
        s.config.flags |= VS_CFG_DISPLAY;
      }
      // The saved profile is loaded before the event, so the machine sees its values while
      // handling kIntReq. The event is sent even when no profile could be loaded.
      vs_cfg_load_profile(core);
      m.Dispatch(E::kIntReq, ev);
      break;
    }
    case VS_GUI_VS_EXIT_REQ:
      m.Dispatch(E::kExitReq, ev);
      break;
    case VS_GUI_VS_CONF_PROFILE_REQ: {
      vs_conf_profile_st profile;
      std::memcpy(&profile, msg + sizeof(vs_gui_msg_hdr_st), sizeof(profile));
      // In this state the profile is stored here, ahead of the event. In any other state it isn't
      // applied at this point, and the machine gets the message through ev.gui.
      if (m.state() == S::APP_ADD_COMPLETE) {
        vs_cfg_apply_profile(core, profile);
        if (s.config.operation_mode & 2) {
          // The requests stop at the first failure. The break then skips both the event and the
          // save, so a refused profile is answered negatively and never written to disk.
          if (vs_msg_set_self_id_req(core, 0) != 1 || vs_msg_set_transport_req(core, 0) != 1 ||
              vs_msg_set_registration_req(core, 0) != 1) {
            vs_msg_conf_profile_resp(core, false, error != nullptr ? *error : 0);
            break;
          }
        }
      }
      m.Dispatch(E::kConfProfileReq, ev);
      // The positive answer goes out before the save. A failed save is reported separately as
      // error 68 and doesn't take the answer back.
      if (ev.result == 1) {
        vs_msg_conf_profile_resp(core, true, 0);
        vs_port_print(core, "[VSB] vs_save_config_profile()");
        if (vs_save_config_profile(&profile, s.config.profile_path, error) != 1) {
          vs_msg_error_ind(core, 68, 0);
        }
      }
      break;
    }
    case VS_GUI_VS_EVENT_REQ: {
      vs_event_req_st req;
      std::memcpy(&req, msg, sizeof(req));
      if (req.event_triggered == 27) {
        m.Dispatch(E::kRegister, ev);
      } else if (req.event_triggered == 28) {
        m.Dispatch(E::kRefreshNw, ev);
      } else if (req.event_triggered == 37) {
        // The flag has to be set before the event, because the test needs the state as it was when
        // the user asked and Dispatch may change it.
        if (m.state() == S::REGISTERED) s.config.deregistered_by_user = 1;
        m.Dispatch(E::kDeregister, ev);
      }
      break;
    }
    default:
      break;
  }
  vs_port_trace(core, 54, "\n");
}

// Turns a decoded engine message into a configuration event. Most confirmations go through
// Dispatch and are judged by the machine; the deactivate and configure confirmations are judged
// here.
void CfgDispatchApi(vs_core_handle_st* core, const ovx_api_msg_st& msg, uint16_t* error) {
  vs_core_state_st& s = *vs_core_state(core);
  vs_cfg_machine& m = s.cfg;
  vs_cfg_event_ctx_st ev;
  ev.core = core;
  ev.api = &msg;
  ev.error = error;
  vs_port_trace(core, 65, "\n");
  switch (msg.header.api_id) {
    case OVX_APP_ADD_CFM: m.Dispatch(E::kAppAddCfm, ev); break;
    case OVX_NETWORK_ACTIVATE_CFM: m.Dispatch(E::kNwActivateCfm, ev); break;
    case OVX_NETWORK_DEACTIVATE_CFM: {
      const auto* cfm = std::get_if<ovx_network_cfm_st>(&msg.payload);
      // get_if gives null when the payload holds another type, so a mismatched message is treated
      // like a failed confirmation. Only result 1 leads on to NetworkRefresh.
      if (cfm == nullptr || cfm->result != 1) {
        vs_msg_error_ind(core, 74, 34);
      } else {
        m.NetworkRefresh(ev);
      }
      break;
    }
    case OVX_CONFIGURE_CFM: {
      const auto* cfm = std::get_if<ovx_configure_cfm_st>(&msg.payload);
      // Only 0 counts as failure here, whereas the deactivate confirmation above insists on 1: a
      // result of 2 passes here but would be an error there.
      if (cfm == nullptr || cfm->result == 0) vs_msg_error_ind(core, 62, 0);
      break;
    }
    case OVX_REGISTER_CFM: m.Dispatch(E::kRegisterCfm, ev); break;
    case OVX_REGISTER_STATUS_IND: m.Dispatch(E::kRegisterStatusInd, ev); break;
    default: break;
  }
  vs_port_trace(core, 54, "\n");
}

// Takes over the caller's parameters and then sets fixed starting values. The codec values stay
// until a profile with VS_PROFILE_CODECS replaces them; 10 frames and bit rate 64 already lie
// within the limits that vs_core_process_gui_msg applies.
void CopyInit(vs_config_data_st& c, const vs_init_params_st& init) {
  c.operation_mode = init.operation_mode;
  c.time_interval = init.time_interval;
  c.num_retry = init.num_retry;
  c.cache_required = init.cache_required;
  c.precondition_support = init.precondition_support;
  c.vs_cs_tight_coupling = init.vs_cs_tight_coupling;
  c.reserved_flag = init.reserved_flag;
  c.send_video_statistics = init.send_video_statistics;
  c.audio_with_video = init.audio_with_video;
  c.parallel_options = init.parallel_options;
  c.strict_direction = init.strict_direction;
  c.user_agent = init.application_name;
  c.clip_bit_rate_upper = init.clip_bit_rate_upper;
  c.clip_bit_rate_lower = init.clip_bit_rate_lower;
  c.clip_frame_rate_upper = init.clip_frame_rate_upper;
  c.clip_frame_rate_lower = init.clip_frame_rate_lower;
  c.network_up = 0;
  c.codec_choosed = 1;
  c.frames_per_second = 10;
  c.bit_rate = 64;
  c.default_codec = 1;
  c.brightness = 3;
  c.zoom = 1;
  c.camera_source = 0;
  c.source_module = VS_MODULE_CORE;
  // Without a path the field keeps the value it had.
  if (init.profile_path != nullptr) c.profile_path = init.profile_path;
}

}  // namespace

// Runs when the context's state pointer is reset or the context itself is destroyed.
void vs_core_state_free::operator()(vs_core_state_st* state) const { delete state; }

// Returns a borrowed pointer, or null if the handle, its context or the state is absent. The
// entries below rely on this one test instead of checking each link.
vs_core_state_st* vs_core_state(const vs_core_handle_st* core) {
  return core != nullptr && core->ctx != nullptr ? core->ctx->state.get() : nullptr;
}

// Builds the handle, context and state, then starts the port and opens its channels. Both objects
// stay in unique_ptrs until the end, so an early return frees them, and the caller's pointer
// remains null unless everything succeeded.
int vs_core_init(const vs_init_params_st* init, vs_core_handle_st** core, uint16_t* error) {
  if (init == nullptr || core == nullptr) return 0;
  *core = nullptr;
  auto handle = std::make_unique<vs_core_handle_st>();
  auto ctx = std::make_unique<vs_core_ctx_st>();
  // The link is set before the port starts, so that vs_core_state already works for the callbacks
  // handed to vs_port_init.
  handle->ctx = ctx.get();
  ctx->es_instance = init->p_es_instance;
  handle->show_trace = init->show_trace;
  handle->log_file = init->p_log_file_ptr;
  vs_core_handle_st* h = handle.get();
  ctx->state.reset(new vs_core_state_st(h));
  vs_core_state_st& s = *ctx->state;
  s.deliver = init->deliver;
  vs_port_trace(h, 1, "\n");
  char version[64];
  std::snprintf(version, sizeof(version), VS_CORE_VERSION_FORMAT, 1, 0, 19);
  vs_port_print(h, "VS CORE VERSION INFO: %s\n", version);
  vs_port_version_st port_version;
  vs_port_get_version(&port_version);
  vs_port_print(h, "VS PORT VERSION INFO: %s\n", port_version.text.c_str());
  vs_port_print(h, "VS GSMINTF VERSION INFO: %s\n", version);
  if (vs_port_init(h, vs_core_timer_expiry, vs_core_process_api_msg, vs_core_process_gui_msg,
                   &ctx->port_ctx, error) != 1) {
    return 0;
  }
  s.config.source_module = VS_MODULE_CORE;
  s.cfg.SetState(S::INIT_COMPLETE);
  vs_port_trace(h, 68, "INIT_COMPLETE\n");
  if (vs_port_open_channels(h, ctx->port_ctx, init, error) != 1) {
    // The unique_ptrs free the memory but don't shut down the port, so a failure after
    // vs_port_init has to do that explicitly.
    vs_port_deinit(ctx->port_ctx, error);
    ctx->port_ctx = nullptr;
    return 0;
  }
  s.call_id_counter = 0;
  CopyInit(s.config, *init);
  vs_port_trace(h, 2, "%d\n", 1);
  // From here the context is owned through the raw pointer in the handle, and vs_core_deinit takes
  // both back.
  ctx.release();
  *core = handle.release();
  return 1;
}

// Undoes vs_core_init and frees the handle, so the caller must not use it afterwards. A null
// handle counts as already closed and returns 1.
int vs_core_deinit(vs_core_handle_st* core, uint16_t* error) {
  if (core == nullptr) return 1;
  vs_port_trace(core, 3, "\n");
  std::unique_ptr<vs_core_handle_st> handle(core);
  std::unique_ptr<vs_core_ctx_st> ctx(core->ctx);
  if (ctx != nullptr) {
    // The order matters: the timer is stopped while the state that owns the machine still exists,
    // the channels are closed before the state goes, and the port context is shut down last.
    if (ctx->state != nullptr && ctx->state->cfg_timer_running == 1) ctx->state->cfg.StopTimer();
    vs_port_close_channels(core, ctx->port_ctx);
    ctx->state.reset();
    vs_port_deinit(ctx->port_ctx, error);
    ctx->port_ctx = nullptr;
  }
  // The handle is still alive here, since its unique_ptr frees it only on return.
  core->ctx = nullptr;
  return 1;
}

// Entry for bridge messages, also given to the port as a callback. A result of 1 means the message
// was accepted and passed on, not that the request succeeded; refused messages return 0.
int vs_core_process_gui_msg(vs_core_handle_st* core, const void* message, uint16_t* error) {
  if (vs_core_state(core) == nullptr || message == nullptr) return 0;
  vs_gui_msg_hdr_st h;
  // The header is read before any length is known, so the caller must supply at least a whole
  // header.
  std::memcpy(&h, message, sizeof(h));
  const std::size_t need = RecordSize(h.api_id);
  // A longer message is accepted, a shorter one is not: its record would be read past the end.
  if (need == 0 || h.length < need) return 0;
  core->current_gui_msg = message;
  vs_port_print_api_msg(core, message, h.length, VS_DUMP_GUI_MSG);
  vs_core_state_st& s = *vs_core_state(core);
  auto* bytes = static_cast<const uint8_t*>(message);
  switch (h.api_id) {
    case VS_GUI_VS_INT_REQ:
    case VS_GUI_VS_EXIT_REQ:
      CfgDispatchGui(core, bytes, h.length, error);
      break;
    case VS_GUI_VS_CONF_PROFILE_REQ: {
      // The codec values are brought into range in the message itself: the saved profile holds
      // them as the core uses them.
      std::vector<uint8_t> copy(bytes, bytes + need);
      vs_conf_profile_st p;
      std::memcpy(&p, copy.data() + sizeof(vs_gui_msg_hdr_st), sizeof(p));
      if (p.bit_mask & VS_PROFILE_CODECS) {
        // Frames have only a lower limit, the bit rate has both: 3 frames become 5, and bit rates
        // of 20 and 200 become 32 and 128. Without the codec bit the values are left as they came.
        if (p.frames_per_second < 5) p.frames_per_second = 5;
        if (p.bit_rate < 32) p.bit_rate = 32;
        if (p.bit_rate > 128) p.bit_rate = 128;
      }
      const bool connected =
          s.call != nullptr && s.call_machine.state() == vs_call_state::VS_CALL_CONNECTED;
      // During a connected call the codec request is sent for every profile; otherwise only if the
      // default codec changes. The comparison must come before the new default is stored below.
      if (connected || p.default_codec != s.config.default_codec) {
        // The old choice is saved now because handling the profile further down may overwrite it.
        const uint8_t old_codecs = s.config.codec_choosed;
        uint16_t call_id = OVX_NO_CALL_ID;
        if (connected) {
          // The engine's id is preferred once it is a real one, that is, below OVX_NO_CALL_ID;
          // until then the local id stands in. Without a connected call, OVX_NO_CALL_ID itself is
          // sent.
          call_id = s.call->engine_call_id < OVX_NO_CALL_ID ? s.call->engine_call_id
                                                            : s.call->local_call_id;
        }
        s.config.default_codec = p.default_codec;
        vs_msg_codec_info_req(core, &p, old_codecs, connected, call_id);
      }
      s.config.default_codec = p.default_codec;
      // The adjusted profile is written back into the copy, so the caller's message stays as it
      // was while CfgDispatchGui applies and saves the adjusted values.
      std::memcpy(copy.data() + sizeof(vs_gui_msg_hdr_st), &p, sizeof(p));
      // The length passed is need, not h.length, because the copy holds only that many bytes.
      CfgDispatchGui(core, copy.data(), static_cast<uint32_t>(need), error);
      break;
    }
    case VS_GUI_VS_EVENT_REQ: {
      vs_event_req_st req;
      std::memcpy(&req, message, sizeof(req));
      // These codes must match the ones CfgDispatchGui handles: one listed only here would be
      // dropped there, and one listed only there would go to the call machine.
      if (req.event_triggered == 27 || req.event_triggered == 28 || req.event_triggered == 37) {
        CfgDispatchGui(core, bytes, h.length, error);
      } else {
        vs_call_event_ctx_st ev;
        ev.core = core;
        ev.gui_event = &req;
        s.call_machine.Process(ev);
      }
      break;
    }
    case VS_GSMINTF_VS_CS_CALL_STATUS_REQ: {
      vs_cs_call_status_st status;
      std::memcpy(&status, message, sizeof(status));
      vs_call_event_ctx_st ev;
      ev.core = core;
      ev.status = &status;
      s.call_machine.Process(ev);
      break;
    }
    default:
      break;
  }
  // The pointer is valid only while the message is being handled, so it is cleared before
  // returning to the caller.
  core->current_gui_msg = nullptr;
  return 1;
}

// Entry for encoded engine messages: decodes one, then routes it by id to the configuration or the
// call machine. If decoding fails, the decoder's code goes to error when the caller passed one,
// and the result is 0.
int vs_core_process_api_msg(vs_core_handle_st* core, const uint8_t* encoded, uint32_t length,
                            uint16_t* error) {
  if (vs_core_state(core) == nullptr || encoded == nullptr) return 0;
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t code = 0;
  if (ovx_clib_decode_api_msg(msg, encoded, length, code) != 1) {
    if (error != nullptr) *error = code;
    return 0;
  }
  vs_port_print_api_msg(core, msg.get(), length, VS_DUMP_API_MSG);
  core->current_api_msg = msg.get();
  vs_port_trace(core, 8, "%d\n", msg->header.api_id);
  if (IsCfgApi(msg->header.api_id)) {
    CfgDispatchApi(core, *msg, error);
  } else if (IsCallApi(msg->header.api_id)) {
    vs_call_event_ctx_st ev;
    ev.core = core;
    ev.api = msg.get();
    vs_core_state(core)->call_machine.Process(ev);
  }
  // Cleared before the message is freed, so that the handle never points at a released message.
  core->current_api_msg = nullptr;
  ovx_clib_free_api_msg(msg);
  return 1;
}

// Routes an expired timer to the machine that started it. A timer with no live state behind it, or
// with an unknown machine, is ignored.
void vs_core_timer_expiry(vs_timer_rec_st* timer) {
  if (timer == nullptr || vs_core_state(timer->core) == nullptr) return;
  vs_core_state_st& s = *vs_core_state(timer->core);
  if (timer->machine == VS_TIMER_CALL_MACHINE) {
    vs_call_event_ctx_st ev;
    ev.core = timer->core;
    s.call_machine.Process(ev);
    return;
  }
  if (timer->machine != VS_TIMER_CFG_MACHINE) return;
  // The running mark and the timer pointer are cleared before the event. If the machine starts a
  // new timer while handling it, clearing them afterwards would wipe out the new one's record.
  s.cfg_timer_running = 0;
  timer->core->ctx->cfg_timer = nullptr;
  vs_cfg_event_ctx_st ev;
  ev.core = timer->core;
  vs_port_trace(timer->core, 69, "\n");
  s.cfg.Dispatch(E::kTimerExpired, ev);
}

vs_cfg_state vs_core_cfg_state(const vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  return s != nullptr ? s->cfg.state() : vs_cfg_state::kNone;
}

// The pointer leads into the core's own state, so it shows later changes and ends with
// vs_core_deinit.
const vs_config_data_st* vs_core_config(const vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  return s != nullptr ? &s->config : nullptr;
}

// Operation 1 adds an entry and operation 2 looks one up; any other returns 0.
int vs_core_cache_op(vs_core_handle_st* core, uint8_t operation, const std::string& address,
                     uint8_t type) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  if (operation == 1) {
    // A full cache drops its oldest entry first. Entries aren't checked for duplicates, so the
    // same address added twice takes two places.
    if (s->cache.size() >= VS_CACHE_SIZE) s->cache.pop_front();
    s->cache.push_back({address, type});
    return 1;
  }
  if (operation == 2) {
    for (const auto& e : s->cache) {
      // Address and type must both match. A hit doesn't move the entry, so lookups don't delay its
      // removal.
      if (e.type == type && e.address == address) return 1;
    }
  }
  return 0;
}
