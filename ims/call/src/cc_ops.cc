// Operations the CC handlers share: state changes, timers, streams, messages to the MMI, the SSA
// and the application, and call clearing.
#include "ims/call/src/cc_ops.h"

#include <algorithm>
#include <cctype>

#include "ims/call/src/common.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/modules.h"

namespace {

// Fallback durations in milliseconds, used when neither the call, the line nor the configuration
// gives a nonzero time; 180000 is three minutes.
constexpr ovx_u32 kDefaultSetup = 180000;
constexpr ovx_u32 kDefaultAlert = 140000;
constexpr ovx_u32 kDefaultRelease = 150000;
constexpr ovx_u32 kDefaultMedia = 10000;
// The INFO answer time unless the configuration module gives another.
constexpr ovx_u32 kDefaultInfo = 60000;

// Gives null when the configuration module's data cannot be fetched. ovx_cc_timer_duration treats
// that like a setting of 0 and falls back to its default.
ovx_cfg_data_st* cfg_of(ovx_glb_pdb_st* glb) {
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_CFG, &data, &ecode) != OVX_SUCCESS) {
    return nullptr;
  }
  return static_cast<ovx_cfg_data_st*>(data);
}

// Maps stream types 1 to 4 to one bit each for stream_type_mask, so type 3 gives 1 << 2 = 0x04.
// Any other type gives 0, which the stream builders read as an unknown type.
ovx_u8 type_bit(ovx_u8 type) { return type >= 1 && type <= 4 ? static_cast<ovx_u8>(1u << (type - 1)) : 0; }

}  // namespace

// A sender set in the module's global data takes the place of ovx_adm_process_mesg. The lookup
// also works before that data exists, since a null result selects the default.
ovx_cc_app_sender_fn ovx_cc_app_sender(ovx_glb_pdb_st* glb) {
  ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  return d != nullptr && d->app_sender != nullptr ? d->app_sender : ovx_adm_process_mesg;
}

// Keeps one step of history: present_state has to move into previous_state before it is
// overwritten. The traces log both values before and after the change.
void ovx_cc_set_state(ovx_cc_pdb_st* pdb, ovx_u8 state) {
  ovx_cc_call_st* c = pdb->call;
  ovx_call_trace(pdb->glb, 22, c->previous_state);
  ovx_call_trace(pdb->glb, 23, c->present_state);
  c->previous_state = c->present_state;
  ovx_call_trace(pdb->glb, 24, c->present_state);
  c->present_state = state;
  ovx_call_trace(pdb->glb, 25, state);
}

// Only records the state to enter later; present_state changes through ovx_cc_set_state.
void ovx_cc_set_next_state(ovx_cc_pdb_st* pdb, ovx_u8 state) {
  ovx_call_trace(pdb->glb, 26, pdb->call->next_state);
  pdb->call->next_state = state;
  ovx_call_trace(pdb->glb, 27, state);
}

// The first nonzero cause wins, so a later step of the clearing cannot hide why the call ended. A
// cause of 0 leaves the field open for the next caller.
void ovx_cc_set_release_cause(ovx_cc_pdb_st* pdb, ovx_u8 cause) {
  if (pdb->call->release_cause != 0) return;
  pdb->call->release_cause = cause;
  ovx_call_trace(pdb->glb, 31, cause);
}

// Never returns 0. For setup the order is the call's own duration, then the configuration, then
// the default: with setup_duration 0 and setup_timer 90000 the result is 90000, and with both 0 it
// is 180000. The alert timer asks the line instead of the configuration.
ovx_u32 ovx_cc_timer_duration(ovx_cc_pdb_st* pdb, ovx_u8 type) {
  const ovx_cfg_data_st* cfg = cfg_of(pdb->glb);
  ovx_u32 ms = 0;
  switch (type) {
    case OVX_CC_SETUP_TIMER:
      if (pdb->call->setup_duration != 0) return pdb->call->setup_duration;
      ms = cfg != nullptr ? cfg->setup_timer : 0;
      return ms != 0 ? ms : kDefaultSetup;
    case OVX_CC_ALERT_TIMER: {
      if (pdb->call->alert_duration != 0) return pdb->call->alert_duration;
      ovx_u16 ecode = 0;
      // A failed lookup counts as 0 whatever it left in ms, so the default applies.
      if (ovx_dbm_get_line_expiry(pdb->glb, &ms, &ecode) != OVX_SUCCESS) ms = 0;
      return ms != 0 ? ms : kDefaultAlert;
    }
    case OVX_CC_MEDIA_TIMER: ms = cfg != nullptr ? cfg->modify_media_timer : 0; return ms != 0 ? ms : kDefaultMedia;
    case OVX_CC_INFO_TIMER:
    case OVX_CC_INFO_TIMER2: {
      const std::optional<ovx_u32> info = ovx_cc_info_answer_time(pdb->glb);
      return info && *info != 0 ? *info : kDefaultInfo;
    }
    // Besides the release timer, any type without a case of its own ends here.
    default: ms = cfg != nullptr ? cfg->release_timer : 0; return ms != 0 ? ms : kDefaultRelease;
  }
}

namespace {

// The id and data slots of a timer type: the four call timers, then the two INFO timers.
struct TimerSlot {
  // Both pointers stay null for a type that has no slot; callers test one of them before use.
  ovx_u32* id = nullptr;
  ovx_timer_data_st** data = nullptr;
};

// The call timer types double as indexes into timer_ids and timer_data, so their values must run
// from 0 to OVX_CC_NUM_CALL_TIMERS - 1. The INFO timers have separate arrays.
TimerSlot timer_slot(ovx_cc_call_st* c, ovx_u8 type) {
  if (type < OVX_CC_NUM_CALL_TIMERS) return {&c->timer_ids[type], &c->timer_data[type]};
  if (type == OVX_CC_INFO_TIMER) return {&c->info_timer_ids[0], &c->info_timer_data[0]};
  if (type == OVX_CC_INFO_TIMER2) return {&c->info_timer_ids[1], &c->info_timer_data[1]};
  return {};
}

}  // namespace

// Starting a timer that already runs restarts it. The slot is filled only after the engine has
// accepted the timer, so a failure leaves it empty and a later stop does nothing.
ovx_return_t ovx_cc_start_timer(ovx_cc_pdb_st* pdb, ovx_u8 type) {
  ovx_cc_call_st* c = pdb->call;
  const TimerSlot slot = timer_slot(c, type);
  if (slot.id == nullptr) return OVX_FAILURE;
  // The old timer must go first: its id and block are reachable only through the slot, which is
  // overwritten below.
  ovx_cc_stop_timer(pdb, type);
  ovx_timer_data_st* block = nullptr;
  if (ovx_dbm_get_timer_block(pdb->glb, &block, pdb->ecode) != OVX_SUCCESS || block == nullptr) {
    return OVX_FAILURE;
  }
  block->timer_kind = type;
  block->owner_module = OVX_INT_MODULE_CC;
  block->timer_ctx = c->ctx;
  block->glb_pdb = pdb->glb;
  ovx_u32 id = 0;
  if (ovx_cmn_start_timer(pdb->glb, block, ovx_cc_timer_duration(pdb, type), &id, pdb->ecode) !=
      OVX_SUCCESS) {
    // The block is not in the slot yet, so ovx_cc_stop_timer could not find it; it has to be given
    // back here.
    ovx_dbm_free_timer_block(pdb->glb, block, pdb->ecode);
    return OVX_FAILURE;
  }
  block->timer_id = id;
  *slot.id = id;
  *slot.data = block;
  ovx_call_trace(pdb->glb, 53, type, id);
  return OVX_SUCCESS;
}

// Does nothing for an unknown type or an empty slot, so callers need not know whether the timer
// runs. Errors go into a local code and leave pdb->ecode as it was.
void ovx_cc_stop_timer(ovx_cc_pdb_st* pdb, ovx_u8 type) {
  const TimerSlot slot = timer_slot(pdb->call, type);
  if (slot.data == nullptr || *slot.data == nullptr) return;
  ovx_u16 ecode = 0;
  ovx_call_trace(pdb->glb, 54, type, *slot.id);
  // The engine was given this block when the timer started, so the timer is stopped before the
  // block is freed.
  ovx_cmn_stop_timer(pdb->glb, *slot.id, &ecode);
  ovx_dbm_free_timer_block(pdb->glb, *slot.data, &ecode);
  *slot.data = nullptr;
  *slot.id = 0;
}

// Covers the call timers only. INFO timers keep running, which is why clearing and freeing a call
// also call ovx_cc_stop_info_timers.
void ovx_cc_stop_all_timers(ovx_cc_pdb_st* pdb) {
  for (ovx_u8 t = 0; t < OVX_CC_NUM_CALL_TIMERS; ++t) ovx_cc_stop_timer(pdb, t);
}

void ovx_cc_stop_info_timers(ovx_cc_pdb_st* pdb) {
  ovx_cc_stop_timer(pdb, OVX_CC_INFO_TIMER);
  ovx_cc_stop_timer(pdb, OVX_CC_INFO_TIMER2);
}

// Frees the block of a timer that has run out, without stopping the timer. The slot is found by
// the block's address and not by its kind, so a newer timer of the same kind is left alone. After
// a match the caller must not use data again.
void ovx_cc_clear_expired_timer(ovx_cc_pdb_st* pdb, const ovx_timer_data_st* data) {
  ovx_cc_call_st* c = pdb->call;
  ovx_call_trace(pdb->glb, 44, data->timer_kind);
  for (ovx_u8 type : {ovx_u8{OVX_CC_SETUP_TIMER}, ovx_u8{OVX_CC_ALERT_TIMER}, ovx_u8{OVX_CC_MEDIA_TIMER},
                      ovx_u8{OVX_CC_RELEASE_TIMER}, ovx_u8{OVX_CC_INFO_TIMER}, ovx_u8{OVX_CC_INFO_TIMER2}}) {
    const TimerSlot slot = timer_slot(c, type);
    if (*slot.data == data) {
      ovx_u16 ecode = 0;
      ovx_dbm_free_timer_block(pdb->glb, *slot.data, &ecode);
      *slot.data = nullptr;
      *slot.id = 0;
    }
  }
}

// ---- streams ----

ovx_stream_sdp_info_st* ovx_cc_find_stream(ovx_cc_call_st* call, ovx_u8 stream_id) {
  // The result points into call->streams, so it must not be kept once that list is cleared. With
  // duplicate ids the first stream would win.
  for (ovx_stream_sdp_info_st& s : call->streams) {
    if (s.stream_id == stream_id) return &s;
  }
  return nullptr;
}

namespace {

// Builds our SDP from the application's stream entry. The two masks number their bits differently:
// entry bit 0x04 (attributes) becomes 0x02, and 0x02 (audio and video settings) becomes 0x04. An
// entry with a mode also changes the stream itself: the mode is applied and OVX_STREAM_APP_MODE
// protects it from later defaults.
ovx_internal_sdp_st local_sdp_from_entry(const ovx_stream_capab_st& e, ovx_stream_sdp_info_st* s) {
  ovx_internal_sdp_st sdp;
  if (e.bit_mask & 0x01) sdp.sdp.codecs = e.codecs;
  if (e.bit_mask & 0x04) {
    sdp.sdp.attribs = e.attribs;
    sdp.sdp.bit_mask |= 0x02;
  }
  if (e.bit_mask & 0x08) {
    sdp.bit_mask |= 0x01;
    sdp.media_mode = e.setting;
    s->stream_status |= OVX_STREAM_APP_MODE;
    s->applied_mode = e.setting;
  }
  if (e.bit_mask & 0x02) {
    sdp.sdp.audio = e.audio;
    sdp.sdp.video = e.video;
    sdp.sdp.bit_mask |= 0x04;
  }
  sdp.sdp.stream_value = e.stream_type == OVX_STREAM_TYPE_TBCP ? OVX_SDP_TRANSPORT_UDP : OVX_TRANSPORT_RTP_AVP;
  return sdp;
}

}  // namespace

// Turns the application's stream list into call streams, or makes one audio stream when there is
// no list. Failure shows only as OVX_CC_BIT_FAILURE in common_bits, and streams added before the
// bad entry stay on the call.
void ovx_cc_make_outgoing_streams(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (!c->app_streams.empty()) {
    for (const ovx_stream_capab_st& e : c->app_streams) {
      const ovx_u8 bit = type_bit(e.stream_type);
      // A call holds one stream of each type. A second audio entry finds bit 0x01 already taken
      // and fails the request, as does a type outside 1 to 4.
      if (bit == 0 || (c->stream_type_mask & bit)) {
        pdb->common_bits |= OVX_CC_BIT_FAILURE;
        return;
      }
      ovx_stream_sdp_info_st s;
      s.stream_id = e.stream_id;
      s.stream_type = e.stream_type;
      // A fax stream keeps its place in the list but gets no local SDP, no type bit and no active
      // or offered mark here.
      if (e.stream_type != OVX_STREAM_TYPE_FAX) {
        c->stream_type_mask |= bit;
        // The status must be assigned before the local SDP is built, because local_sdp_from_entry
        // adds OVX_STREAM_APP_MODE to it.
        s.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
        s.local_sdp = local_sdp_from_entry(e, &s);
      }
      c->streams.push_back(std::move(s));
    }
    return;
  }
  // The default audio stream with the line's audio codecs (none known: the media manager's codec
  // list answer fills the list); its transport stays 0.
  ovx_stream_sdp_info_st s;
  s.stream_id = 1;
  s.stream_type = OVX_STREAM_TYPE_AUDIO;
  s.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
  s.local_sdp = ovx_internal_sdp_st{};
  if (const auto* codecs = ovx_cc_line_codecs(pdb->glb, c->line_id, OVX_STREAM_TYPE_AUDIO)) {
    s.local_sdp->sdp.codecs.codecs = *codecs;
  }
  c->streams.push_back(std::move(s));
  c->stream_type_mask |= 0x01;
}

bool ovx_cc_any_active_stream(const ovx_cc_call_st* call) {
  return std::any_of(call->streams.begin(), call->streams.end(),
                     [](const ovx_stream_sdp_info_st& s) { return (s.stream_status & OVX_STREAM_ACTIVE) != 0; });
}

// Gives each stream its starting modes. Where the application chose a mode, that choice becomes
// app_mode too; the others run in the given mode, with 4 as the wish that later peer modes are
// combined with.
void ovx_cc_init_media_modes(ovx_cc_pdb_st* pdb, ovx_u8 mode) {
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if (s.stream_status & OVX_STREAM_APP_MODE) {
      s.app_mode = s.applied_mode;
    } else {
      s.applied_mode = mode;
      s.app_mode = 4;
    }
  }
}

void ovx_cc_set_local_media_mode(ovx_cc_pdb_st* pdb, ovx_u8 mode) {
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    // Bit 0x01 says a mode is already present; such a mode came from the application and is not
    // overwritten.
    if (s.local_sdp && (s.local_sdp->bit_mask & 0x01) == 0) {
      s.local_sdp->bit_mask |= 0x01;
      s.local_sdp->media_mode = mode;
    }
  }
}

// Combines our mode a with the peer's mode r, seen from our side. Mode 1 on either side gives 1,
// and 4 adds no limit. Modes 2 and 3 are opposite directions: a = 2 with r = 3 gives 2, a = 2 with
// r = 2 gives 1, and a = 4 with r = 2 gives 3. Values outside 1 to 4 give 0.
ovx_u8 ovx_cc_derive_media_mode(ovx_u8 a, ovx_u8 r) {
  static constexpr ovx_u8 kTable[4][4] = {
      {1, 1, 1, 1},
      {1, 1, 2, 2},
      {1, 3, 1, 3},
      {1, 3, 2, 4},
  };
  if (a < 1 || a > 4 || r < 1 || r > 4) return 0;
  return kTable[a - 1][r - 1];
}

// Applies the media manager's answer to the create request. A total refusal is still OVX_SUCCESS
// and shows as OVX_CC_BIT_NO_ACTIVE_STREAM, as does an answer that accepts no stream. OVX_FAILURE
// means the answer names a stream the call does not have.
ovx_return_t ovx_cc_process_cms_resp(ovx_cc_pdb_st* pdb, const ovx_mmi_cms_resp_st& resp) {
  ovx_cc_call_st* c = pdb->call;
  if (resp.result == 0) {
    ovx_call_trace(pdb->glb, 74);
    pdb->common_bits |= OVX_CC_BIT_NO_ACTIVE_STREAM;
    return OVX_SUCCESS;
  }
  bool any = false;
  for (const ovx_mmi_stream_status_st& p : resp.streams) {
    ovx_call_trace(pdb->glb, 74, p.stream_id, p.status);
    ovx_stream_sdp_info_st* s = ovx_cc_find_stream(c, p.stream_id);
    if (s == nullptr) return OVX_FAILURE;
    if (p.status == 0) {
      s->stream_status &= static_cast<ovx_u8>(~OVX_STREAM_ACTIVE);
      c->stream_type_mask &= static_cast<ovx_u8>(~type_bit(s->stream_type));
      s->local_sdp.reset();
      s->remote_sdp.reset();
      // On an outgoing call the refused stream also stops counting as offered, so
      // ovx_cc_match_remote_streams will expect no node for it. On an incoming call the peer's
      // offer already holds the line, and it keeps its place.
      if ((c->call_status & OVX_CALL_INCOMING) == 0) {
        s->stream_status &= static_cast<ovx_u8>(~OVX_STREAM_OFFERED);
      }
    } else {
      any = true;
      // applied_sdp is later preferred over remote_sdp as the source of the peer's mode, so it has
      // to carry the mode the peer sent.
      if ((c->call_status & OVX_CALL_INCOMING) && s->remote_sdp && s->applied_sdp) {
        s->applied_sdp->media_mode = s->remote_sdp->media_mode;
      }
    }
  }
  if (!any) pdb->common_bits |= OVX_CC_BIT_NO_ACTIVE_STREAM;
  return OVX_SUCCESS;
}

namespace {

// Compares position by position, so order counts: the same two codecs in swapped order are a
// change.
bool same_codecs(const ovx_codec_list_st& a, const ovx_codec_list_st& b) {
  if (a.codecs.size() != b.codecs.size()) return false;
  for (std::size_t i = 0; i < a.codecs.size(); ++i) {
    if (!ovx_mmi_codecs_match(a.codecs[i].codec_number, a.codecs[i].name.text,
                              b.codecs[i].codec_number, b.codecs[i].name.text)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Pairs the peer's nodes with our offered streams by position, not by our stream ids. With streams
// 1, 2 and 3 where 2 was not offered, the node numbered 2 belongs to stream 3. The list is emptied
// on success and on failure alike, since its SDPs may have been moved out.
ovx_return_t ovx_cc_match_remote_streams(ovx_cc_pdb_st* pdb, std::vector<ovx_ssa_sdp_node_st>* list) {
  ovx_u8 n = 0;
  std::size_t node = 0;
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if ((s.stream_status & OVX_STREAM_OFFERED) == 0) continue;
    ++n;
    if (node >= list->size()) {
      // The peer's list ended early: an active stream without a node is marked 0x0800, which
      // ovx_cc_make_mms_payload turns into a deletion.
      if (s.stream_status & OVX_STREAM_ACTIVE) s.media_modify |= 0x0800;
      continue;
    }
    ovx_ssa_sdp_node_st& peer = (*list)[node++];
    if (peer.stream_id != n || peer.stream_type != s.stream_type) {
      ovx_call_trace(pdb->glb, 75, s.stream_id);
      pdb->common_bits |= OVX_CC_BIT_FAILURE;
      list->clear();
      return OVX_FAILURE;
    }
    if (s.stream_status & OVX_STREAM_ACTIVE) {
      // A node that is not present refuses the line, and the stream is marked for deletion just
      // like a missing node.
      if (peer.present) {
        s.remote_sdp = std::move(peer.sdp);
      } else {
        s.media_modify |= 0x0800;
      }
    }
  }
  list->clear();
  return OVX_SUCCESS;
}

// Prepares the media request that follows a peer's offer. Streams marked for deletion keep no
// other bit and lose their local SDP. The remaining active ones all get 0x0020, so they enter the
// changed list even when their mode stays the same.
void ovx_cc_process_remote_offer_streams(ovx_cc_pdb_st* pdb) {
  bool left = false;
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0) continue;
    if (s.media_modify & 0x0800) {
      s.media_modify = 0x0800;
      s.local_sdp.reset();
      continue;
    }
    left = true;
    s.media_modify |= 0x0020;
    if (s.stream_type != OVX_STREAM_TYPE_TBCP && s.remote_sdp) {
      const ovx_u8 m = ovx_cc_derive_media_mode(s.app_mode, s.remote_sdp->media_mode);
      if (m != s.applied_mode) {
        s.applied_mode = m;
        s.media_modify |= 0x0001;
      }
    }
  }
  // With every active stream going away there is nothing to continue with, and the caller learns
  // it from common_bits.
  if (!left) {
    ovx_call_trace(pdb->glb, 78);
    pdb->common_bits |= OVX_CC_BIT_NO_ACTIVE_STREAM;
  }
}

// The bits describe the work of one media request. They are mostly added with OR, so leftovers
// would slip into the next request.
void ovx_cc_reset_stream_modify_bits(ovx_cc_call_st* call) {
  for (ovx_stream_sdp_info_st& s : call->streams) s.media_modify = 0;
}

// Saves the applied SDP of the streams that stay and marks those whose codec list the peer has
// changed. Streams being added (0x0400) or deleted (0x0800) are passed over.
void ovx_cc_commit_applied_sdp(ovx_cc_pdb_st* pdb) {
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if ((s.stream_status & (OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED)) !=
            (OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED) ||
        (s.media_modify & 0x0C00) != 0) {
      continue;
    }
    if (s.applied_sdp) s.committed_sdp = s.applied_sdp;
    if (s.remote_sdp && s.applied_sdp && s.stream_type != OVX_STREAM_TYPE_FAX &&
        !same_codecs(s.remote_sdp->sdp.codecs, s.applied_sdp->sdp.codecs)) {
      s.media_modify |= 0x0008;
    }
  }
}

// Sorts active streams with modify bits into the request, each into one list: add comes before
// delete, and delete before changed. Deleted streams become inactive here, ahead of the answer;
// ovx_cc_mms_outcome gives the status back if the request is refused. Returns false when there is
// nothing to send.
bool ovx_cc_make_mms_payload(ovx_cc_call_st* call, ovx_mmi_mms_req_st* out, bool* none_left) {
  *out = ovx_mmi_mms_req_st{};
  *none_left = false;
  bool sent = false;
  std::size_t active = 0;
  for (ovx_stream_sdp_info_st& s : call->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0) continue;
    ++active;
    if (s.media_modify == 0) continue;
    sent = true;
    if (s.media_modify & 0x0400) {
      out->add_list.push_back(s.stream_id);
    } else if (s.media_modify & 0x0800) {
      out->delete_list.push_back(s.stream_id);
      s.stream_status &= static_cast<ovx_u8>(~OVX_STREAM_ACTIVE);
      call->stream_type_mask &= static_cast<ovx_u8>(~type_bit(s.stream_type));
    } else {
      out->changed.push_back({s.media_modify, s.stream_id, s.stream_type});
    }
  }
  // Deleting the last streams is reported instead of sent. With two active streams both marked
  // 0x0800, the list size 2 equals active 2. Each stream is in one list at most, so the other two
  // lists are empty then.
  if (!out->delete_list.empty() && out->delete_list.size() == active) {
    sent = false;
    *none_left = true;
    out->delete_list.clear();
  }
  // These bits mark which lists are filled: delete, changed, add. The response numbers its own
  // lists differently, with 0x01 for changed and 0x02 for added.
  if (!out->delete_list.empty()) out->list_bits |= 0x01;
  if (!out->changed.empty()) out->list_bits |= 0x02;
  if (!out->add_list.empty()) out->list_bits |= 0x04;
  return sent;
}

// Reduces the answer to one number: 0 accepted, 1 refused, 2 accepted except for some added
// streams, 3 changes not all accepted.
ovx_u8 ovx_cc_mms_outcome(ovx_cc_call_st* call, const ovx_mmi_mms_resp_st& resp) {
  if (resp.result == 0) {
    // The refused deletions did not happen, so the streams are made active again and the delete
    // bit is dropped.
    for (ovx_stream_sdp_info_st& s : call->streams) {
      if (s.media_modify & 0x0800) {
        s.media_modify &= static_cast<ovx_u16>(~0x0800);
        s.stream_status |= OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
      }
    }
    return 1;
  }
  const bool deleting = std::any_of(call->streams.begin(), call->streams.end(),
                                    [](const ovx_stream_sdp_info_st& s) { return (s.media_modify & 0x0800) != 0; });
  std::size_t accepted = 0, rejected = 0, refused_adds = 0;
  const std::size_t n = (resp.list_bits & 0x01) ? resp.changed.size() : 0;
  if (resp.list_bits & 0x01) {
    for (const ovx_mmi_stream_status_st& p : resp.changed) {
      if (p.status == 0) {
        ++rejected;
        ovx_stream_sdp_info_st* s = ovx_cc_find_stream(call, p.stream_id);
        // A refused change must not stay in our SDP, so the mode goes back to the saved one.
        if (s != nullptr && s->local_sdp) s->local_sdp->media_mode = s->saved_mode;
      } else {
        ++accepted;
      }
    }
  }
  if (resp.list_bits & 0x02) {
    for (const ovx_mmi_stream_status_st& p : resp.added) refused_adds += p.status == 0 ? 1 : 0;
  }
  ovx_u8 outcome;
  // A deletion that went through cannot be undone by refused changes. One deletion plus one
  // refused change gives accepted 0 against n = 1 and so 3, while the same refusal without a
  // deletion gives 1.
  if (deleting) {
    outcome = accepted == n ? 0 : 3;
  } else if (rejected == n) {
    outcome = 1;
  } else {
    outcome = accepted == n ? 0 : 3;
  }
  // Refused additions count only when the changes themselves went through; outcomes 1 and 3 keep
  // their value.
  if (outcome == 0 && refused_adds > 0) outcome = 2;
  return outcome;
}

// ---- messages ----

ovx_return_t ovx_cc_send_cms_req(ovx_cc_pdb_st* pdb) {
  ovx_internal_msg_st m;
  m.msg_id = OVX_MMI_CMS_REQ;
  m.glb_pdb = pdb->glb;
  if (ovx_mmi_process_mesg(&m) != OVX_SUCCESS) {
    *pdb->ecode = m.ecode;
    return OVX_FAILURE;
  }
  // From now on the media side has something to clear, so its cleared bit goes. Without this
  // ovx_cc_check_all_cleared could clear the call while media is still in place.
  pdb->call->media_ongoing = OVX_INT_MODULE_CC;
  pdb->call->cleared &= static_cast<ovx_u8>(~OVX_CC_MM_CLEARED);
  return OVX_SUCCESS;
}

// OVX_SUCCESS does not mean that an answer will come. The caller has to look at media_request_out:
// it is 1 only when a request went out, and 0 when no stream needed work, when none would be left,
// or on failure.
ovx_return_t ovx_cc_send_mms_req(ovx_cc_pdb_st* pdb) {
  ovx_mmi_mms_req_st req;
  bool none_left = false;
  pdb->media_request_out = 0;
  if (!ovx_cc_make_mms_payload(pdb->call, &req, &none_left)) {
    if (none_left) pdb->common_bits |= OVX_CC_BIT_NO_ACTIVE_STREAM;
    return OVX_SUCCESS;
  }
  ovx_internal_msg_st m;
  m.msg_id = OVX_MMI_MMS_REQ;
  m.glb_pdb = pdb->glb;
  m.payload = &req;
  if (ovx_mmi_process_mesg(&m) != OVX_SUCCESS) {
    *pdb->ecode = m.ecode;
    return OVX_FAILURE;
  }
  pdb->media_request_out = 1;
  pdb->call->media_ongoing = OVX_INT_MODULE_CC;
  // Remembers which event caused the request, because pdb->event belongs to the message being
  // handled now.
  pdb->call->ongoing_event = pdb->event;
  ovx_call_trace(pdb->glb, 37, pdb->event);
  return OVX_SUCCESS;
}

// Asks the media manager to delete the call's media. The forceful flag holds for one request and
// is consumed here even if sending fails.
ovx_return_t ovx_cc_send_dms_req(ovx_cc_pdb_st* pdb) {
  ovx_u8 flag = pdb->forceful;
  pdb->forceful = 0;
  ovx_internal_msg_st m;
  m.msg_id = OVX_MMI_DMS_REQ;
  m.glb_pdb = pdb->glb;
  m.payload = &flag;
  if (ovx_mmi_process_mesg(&m) != OVX_SUCCESS) {
    // Having no media context is not an error when deleting. no_mmi_ctx tells the caller so, and
    // media_ongoing is left alone because no request was taken.
    if (m.ecode == OVX_ERR_NO_MMI_CONTEXT) {
      pdb->no_mmi_ctx = 1;
      return OVX_SUCCESS;
    }
    *pdb->ecode = m.ecode;
    return OVX_FAILURE;
  }
  pdb->call->media_ongoing = OVX_INT_MODULE_CC;
  return OVX_SUCCESS;
}

// Sends one message to the SSA with its bytes and, where they belong to this message, the
// application's header and body lists. A missing SSA entry and a failed call both leave a nonzero
// error code.
ovx_return_t ovx_cc_send_ssa(ovx_cc_pdb_st* pdb, ovx_u16 id, std::vector<ovx_u8> bytes) {
  ovx_module_entry_fn ssa = ovx_mrm_module_hooks(OVX_INT_MODULE_SSA).entry;
  if (ssa == nullptr) {
    *pdb->ecode = OVX_ERR_SSA_FAILURE;
    return OVX_FAILURE;
  }
  ovx_cc_ssa_req_st req;
  req.call_id = pdb->call->call_id;
  req.bytes = std::move(bytes);
  ovx_cc_call_st* c = pdb->call;
  // Ringing and progress with SDP count as plain ringing here, so lists stored for
  // OVX_SSA_SEND_RINGING go out with any of the three.
  const ovx_u16 kind = id == OVX_SSA_SEND_RINGING_SDP || id == OVX_SSA_SEND_PROGRESS_SDP ? ovx_u16{OVX_SSA_SEND_RINGING} : id;
  if (c->app_lists_for != 0 && kind == c->app_lists_for) {
    // An INVITE gets a copy and the call keeps the lists for another INVITE. Other messages take
    // them for good, even if the send then fails.
    if (id == OVX_SSA_SEND_INVITE) {
      req.app_lists = c->app_lists;
    } else {
      req.app_lists = std::move(c->app_lists);
      c->app_lists = ovx_cc_app_lists_st{};
      c->app_lists_for = 0;
    }
  }
  ovx_internal_msg_st m;
  m.msg_id = id;
  m.glb_pdb = pdb->glb;
  m.payload = &req;
  if (ssa(&m) != OVX_SUCCESS) {
    *pdb->ecode = m.ecode != 0 ? m.ecode : OVX_ERR_SSA_FAILURE;
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// The INVITE's byte: 0x02 when the call holds diversion data (a redirection's), which the
// adapter writes into the INVITE's Diversion headers; the data is for this INVITE only.
ovx_return_t ovx_cc_send_ssa_setup_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_u8 flags = c->ssa_diversion ? 0x02 : 0x00;
  // The request carries only the flag, so the diversion data has to stay on the call until the SSA
  // returns. It is dropped afterwards whether or not the send worked.
  const ovx_return_t r = ovx_cc_send_ssa(pdb, OVX_SSA_SEND_INVITE, {flags});
  c->ssa_diversion.reset();
  if (r != OVX_SUCCESS) return OVX_FAILURE;
  // The network side is open again; with the bit still set ovx_cc_send_ssa_call_clear would return
  // without sending.
  c->cleared &= static_cast<ovx_u8>(~OVX_CC_NW_CLEARED);
  return OVX_SUCCESS;
}

// The call counts as answered, and its signalling as finished, only after the ACK was handed over;
// a failure changes neither.
ovx_return_t ovx_cc_send_ssa_connect_ack(ovx_cc_pdb_st* pdb) {
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_ACK, {0}) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->msg->status |= 0x10;
  pdb->call->signalling_ongoing = 0;
  pdb->call->call_status |= OVX_CALL_ANSWERED;
  return OVX_SUCCESS;
}

void ovx_cc_send_ssa_call_clear(ovx_cc_pdb_st* pdb) {
  if (pdb->call->cleared & OVX_CC_NW_CLEARED) return;
  // Set before sending, so a repeated clear sends nothing. The bit stays set if the send fails,
  // and the result is not reported. Completing the clearing is left to the caller.
  pdb->call->cleared |= OVX_CC_NW_CLEARED;
  (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_CALL_CLEAR, {});
}

ovx_return_t ovx_cc_send_app(ovx_glb_pdb_st* glb, ovx_api_msg_st* api) {
  ovx_internal_msg_st m;
  m.msg_id = api->header.api_id;
  m.glb_pdb = glb;
  m.payload = api;
  return ovx_cc_app_sender(glb)(&m);
}

namespace {

ovx_api_msg_st app_msg(ovx_cc_pdb_st* pdb, ovx_u16 api_id) {
  return ovx_clib_make_api_msg(api_id, OVX_MODULE_OVX, OVX_MODULE_PA, pdb->call->call_id,
                               pdb->call->app_id);
}

// Splits the streams for the application: inactive ones go into the rejected list, active ones
// into out with their details. The mask bits match those local_sdp_from_entry reads: 0x01 codecs,
// 0x04 attributes, 0x08 mode.
void app_stream_list(ovx_cc_call_st* c, ovx_stream_capab_list_st* out, ovx_stream_id_list_st* rejected) {
  for (const ovx_stream_sdp_info_st& s : c->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0) {
      rejected->streams.push_back({s.stream_id, s.stream_type});
      continue;
    }
    ovx_stream_capab_st e;
    e.stream_id = s.stream_id;
    e.stream_type = s.stream_type;
    // The applied SDP describes what is in use, so it is preferred; the local SDP serves until
    // there is one.
    const std::optional<ovx_internal_sdp_st>& src = s.applied_sdp ? s.applied_sdp : s.local_sdp;
    if (src && !src->sdp.codecs.codecs.empty()) {
      e.codecs = src->sdp.codecs;
      e.bit_mask |= 0x01;
    }
    if (src && (src->sdp.bit_mask & 0x02)) {
      e.attribs = src->sdp.attribs;
      e.bit_mask |= 0x04;
    }
    // The mode reported is the peer's, not our applied one.
    if (s.remote_sdp) {
      e.setting = s.remote_sdp->media_mode;
      e.bit_mask |= 0x08;
    }
    out->streams.push_back(std::move(e));
  }
}

}  // namespace

namespace {

// A call that replaces another stays out of the application's sight until it connects: the
// application keeps seeing the replaced call.
bool replacing(const ovx_cc_call_st* c) { return c != nullptr && c->replaced_call_id != 0xFFFF; }

// The peer's header and body lists go into the indication and leave the call.
template <typename Ind>
void move_peer_lists(ovx_cc_call_st* c, Ind* ind) {
  if (c->peer_headers) {
    ind->headers = std::move(*c->peer_headers);
    ind->bit_mask |= OVX_MASK_HEADER_LIST;
  }
  if (c->peer_bodies) {
    ind->bodies = std::move(*c->peer_bodies);
    ind->bit_mask |= OVX_MASK_BODY_LIST;
  }
  // A moved-from optional still counts as filled, so without the resets the next indication would
  // carry empty lists with their mask bits set.
  c->peer_headers.reset();
  c->peer_bodies.reset();
}

}  // namespace

// For a replacing call this reports success without sending, and the peer's lists stay on the call
// for a later message.
ovx_return_t ovx_cc_send_pa_alert_ind(ovx_cc_pdb_st* pdb) {
  if (replacing(pdb->call)) return OVX_SUCCESS;
  ovx_api_msg_st m = app_msg(pdb, OVX_REMOTE_USER_ALERTED_IND);
  auto& ind = std::get<ovx_remote_user_alerted_ind_st>(m.payload);
  move_peer_lists(pdb->call, &ind);
  app_stream_list(pdb->call, &ind.streams, &ind.stream_ids);
  if (!ind.stream_ids.streams.empty()) ind.bit_mask |= 0x01;
  return ovx_cc_send_app(pdb->glb, &m);
}

ovx_return_t ovx_cc_send_pa_connect_ind(ovx_cc_pdb_st* pdb) {
  if (replacing(pdb->call)) return OVX_SUCCESS;
  ovx_cc_call_st* c = pdb->call;
  ovx_api_msg_st m = app_msg(pdb, OVX_CONNECT_IND);
  auto& ind = std::get<ovx_connect_ind_st>(m.payload);
  // The asserted identity is reported once and then leaves the call.
  if (c->asserted_identity) {
    ind.address = *c->asserted_identity;
    ind.bit_mask |= 0x01;
    c->asserted_identity.reset();
  }
  move_peer_lists(c, &ind);
  app_stream_list(c, &ind.streams, &ind.stream_ids);
  if (!ind.stream_ids.streams.empty()) ind.bit_mask |= 0x02;
  // The last byte: the peer offered telephone events.
  for (const ovx_stream_sdp_info_st& s : c->streams) {
    const auto& sdp = s.applied_sdp ? s.applied_sdp : s.remote_sdp;
    if (!sdp) continue;
    for (const auto& codec : sdp->sdp.codecs.codecs) {
      // The length is tested first because std::equal reads as many characters from the literal as
      // the name has; "telephone-event" has 15. Only the codec name is lowered, so upper and lower
      // case both match.
      if (codec.name.text.size() == 15 &&
          std::equal(codec.name.text.begin(), codec.name.text.end(), "telephone-event",
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
        ind.value = 1;
      }
    }
  }
  return ovx_cc_send_app(pdb->glb, &m);
}

ovx_return_t ovx_cc_send_pa_media_connected_ind(ovx_cc_pdb_st* pdb) {
  if (replacing(pdb->call)) return OVX_SUCCESS;
  ovx_api_msg_st m = app_msg(pdb, OVX_MEDIA_CONNECTED_IND);
  auto& ind = std::get<ovx_media_connected_ind_st>(m.payload);
  pdb->call->peer_bodies.reset();  // the indication carries no body list
  app_stream_list(pdb->call, &ind.streams, &ind.stream_ids);
  if (!ind.stream_ids.streams.empty()) ind.bit_mask |= 0x01;
  return ovx_cc_send_app(pdb->glb, &m);
}

// True only when the check itself worked and said not ready. A failed check counts as ready, so
// the original termination cause is kept.
bool ovx_cc_engine_not_ready(ovx_glb_pdb_st* glb) {
  ovx_u8 ready = 0;
  ovx_u16 ecode = 0;
  return ovx_cmn_check_engine_ready(glb, &ready, &ecode) == OVX_SUCCESS && ready == 0;
}

// Takes ids instead of a pdb so that it also works without a call. With no_call set, the call
// lookup and the engine check are both skipped and cause goes out unchanged. Otherwise an engine
// that is not ready replaces the cause with 38.
ovx_return_t ovx_cc_send_pa_terminate_ind(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u32 app_id,
                                          ovx_u8 cause, bool no_call) {
  if (!no_call && replacing(ovx_cc_find_call(glb, call_id))) return OVX_SUCCESS;
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_TERMINATE_CALL_IND, OVX_MODULE_OVX, OVX_MODULE_PA,
                                           call_id, app_id);
  constexpr ovx_u8 kEngineNotReady = 38;
  std::get<ovx_terminate_call_ind_st>(m.payload).reason =
      !no_call && ovx_cc_engine_not_ready(glb) ? kEngineNotReady : cause;
  return ovx_cc_send_app(glb, &m);
}

ovx_return_t ovx_cc_send_pa_terminate_resp(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u32 app_id) {
  // A call that is no longer found does not count as replacing, so the application still gets its
  // response.
  if (replacing(ovx_cc_find_call(glb, call_id))) return OVX_SUCCESS;
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_REMOTE_USER_TERMINATE_CALL_RESP, OVX_MODULE_OVX,
                                           OVX_MODULE_PA, call_id, app_id);
  return ovx_cc_send_app(glb, &m);
}

// ---- clearing ----

void ovx_cc_clear_call(ovx_cc_pdb_st* pdb) {
  // Returns the call to idle and drops its streams and held data, but keeps the call object;
  // ovx_cc_free_call removes that.
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_stop_all_timers(pdb);
  ovx_cc_stop_info_timers(pdb);
  c->referred_by.reset();
  c->referred_by_name.reset();
  c->p_called_party.reset();
  c->asserted_identity.reset();
  c->streams.clear();
  c->app_streams.clear();
  c->pending = 0;
  for (auto& held : c->pending_sdp) held.clear();
  c->ongoing_event = OVX_CC_EVENT_NONE;
  c->media_committed = 0;
  c->answer_sent = 0;
  // All type bits are set, so until the mask is rewritten ovx_cc_make_outgoing_streams fails for
  // any stream the application asks for.
  c->stream_type_mask = 255;
  c->ssa_privacy_pending = 0;
  c->ssa_diversion.reset();
  // Written directly, not through ovx_cc_set_state, so previous_state still shows the last state
  // before the clearing.
  c->present_state = OVX_CC_00_IDLE;
  if (c->replaced_call_id == 0xFFFF) pdb->msg->status |= 0x40;
}

// The application, the network and the media side report in any order, and whichever comes last
// triggers the clearing. With only the network and media bits set nothing happens yet.
void ovx_cc_check_all_cleared(ovx_cc_pdb_st* pdb) {
  constexpr ovx_u8 kAll = OVX_CC_PA_CLEARED | OVX_CC_NW_CLEARED | OVX_CC_MM_CLEARED;
  if ((pdb->call->cleared & kAll) == kAll) ovx_cc_clear_call(pdb);
}

void ovx_cc_nw_interface_cleared(ovx_cc_pdb_st* pdb) {
  pdb->call->cleared |= OVX_CC_NW_CLEARED;
  ovx_cc_check_all_cleared(pdb);
}

void ovx_cc_pa_interface_cleared(ovx_cc_pdb_st* pdb) {
  pdb->call->cleared |= OVX_CC_PA_CLEARED;
  ovx_cc_check_all_cleared(pdb);
}

// Removes the call from its line, its context pool and the module's table. Timers go first because
// their ids and blocks are held by the call, and the id is copied because it is needed until the
// end. Afterwards pdb->call and pdb->ctx are null, so callers must not touch the call again.
void ovx_cc_free_call(ovx_cc_pdb_st* pdb) {
  ovx_u16 ecode = 0;
  ovx_cc_stop_all_timers(pdb);
  ovx_cc_stop_info_timers(pdb);
  const ovx_u16 id = pdb->call->call_id;
  if (pdb->ctx != nullptr) {
    // Only a call the line lists counts among its calls.
    if (pdb->ctx->line_id != OVX_INVALID_LINE &&
        ovx_dbm_remove_call_from_line(pdb->glb, pdb->ctx->line_id, pdb->ctx, &ecode) == OVX_SUCCESS) {
      ovx_dbm_dec_line_call_count(pdb->glb, pdb->ctx->line_id, &ecode);
    }
    ovx_dbm_dealloc_call_ctx(pdb->glb, id, &ecode);
  }
  // The global pointer must not go on naming the context that was just given back.
  if (pdb->glb->current_call_ctx == pdb->ctx) pdb->glb->current_call_ctx = nullptr;
  ovx_cc_glb_data_st* d = ovx_cc_data(pdb->glb);
  if (d != nullptr) d->calls.erase(id);
  pdb->call = nullptr;
  pdb->ctx = nullptr;
}

// ---- incoming calls ----

bool ovx_cc_fetch_app_conf(ovx_cc_pdb_st* pdb, ovx_cc_app_conf_st* out) {
  // False means that no hook is set or that the hook declined. The output is reset first, so
  // without a hook it holds the defaults.
  ovx_cc_glb_data_st* d = ovx_cc_data(pdb->glb);
  *out = ovx_cc_app_conf_st{};
  return d != nullptr && d->fetch_app_conf != nullptr &&
         d->fetch_app_conf(pdb->glb, pdb->call->app_id, out);
}

// Builds an incoming call's streams in three steps: one stream for each offered line, then a
// filter by the application's profile, then a default if the offer had no lines. The offer is
// emptied, and its SDPs move into the streams.
void ovx_cc_make_call_streams(ovx_cc_pdb_st* pdb, std::vector<ovx_ssa_sdp_node_st>* offer,
                              const ovx_cc_app_conf_st& conf) {
  ovx_cc_call_st* c = pdb->call;
  for (ovx_ssa_sdp_node_st& n : *offer) {
    const ovx_u8 bit = type_bit(n.stream_type);
    // Too many lines or a repeated stream id stops the build with the failure bit; the streams
    // made so far stay.
    if (c->streams.size() >= OVX_MAX_CALL_STREAMS || ovx_cc_find_stream(c, n.stream_id) != nullptr) {
      pdb->common_bits |= OVX_CC_BIT_FAILURE;
      break;
    }
    ovx_stream_sdp_info_st s;
    s.stream_id = n.stream_id;
    s.stream_type = n.stream_type;
    // Refused lines are marked offered as well, because ovx_cc_match_remote_streams counts offered
    // streams by position.
    s.stream_status = OVX_STREAM_OFFERED;
    // A refused media line, an unknown type, fax, or a second line of one type stays inactive.
    if (n.present && bit != 0 && n.stream_type != OVX_STREAM_TYPE_FAX && (c->stream_type_mask & bit) == 0) {
      s.stream_status |= OVX_STREAM_ACTIVE;
      c->stream_type_mask |= bit;
      s.remote_sdp = std::move(n.sdp);
      ovx_internal_sdp_st local;
      local.sdp.stream_value = n.stream_type == OVX_STREAM_TYPE_TBCP ? OVX_SDP_TRANSPORT_UDP : OVX_TRANSPORT_RTP_AVP;
      s.local_sdp = std::move(local);
    }
    c->streams.push_back(std::move(s));
  }
  offer->clear();
  if (conf.has_profile) {
    for (ovx_stream_sdp_info_st& s : c->streams) {
      if ((s.stream_status & OVX_STREAM_ACTIVE) == 0) continue;
      const auto it = std::find_if(conf.profile.begin(), conf.profile.end(),
                                   [&](const ovx_stream_capab_st& e) { return e.stream_type == s.stream_type; });
      // A type missing from the profile turns the stream inactive and frees its type bit, but the
      // stream stays in the list with its place.
      if (it == conf.profile.end()) {
        s.stream_status &= static_cast<ovx_u8>(~OVX_STREAM_ACTIVE);
        c->stream_type_mask &= static_cast<ovx_u8>(~type_bit(s.stream_type));
        s.local_sdp.reset();
        continue;
      }
      ovx_stream_capab_st entry = *it;
      entry.bit_mask &= static_cast<ovx_u8>(~0x08);  // the answer's mode follows the offer
      // Replaces the plain local SDP made above with one that holds the profile's codecs and
      // settings.
      s.local_sdp = local_sdp_from_entry(entry, &s);
    }
  }
  // Inactive streams count too, so an offer whose lines were all refused does not get this
  // default.
  if (c->streams.empty()) {
    // An INVITE without SDP: we offer the default audio stream in the 200.
    ovx_stream_sdp_info_st s;
    s.stream_id = 1;
    s.stream_type = OVX_STREAM_TYPE_AUDIO;
    s.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
    s.local_sdp = ovx_internal_sdp_st{};
    s.local_sdp->sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
    c->streams.push_back(std::move(s));
    c->stream_type_mask |= 0x01;
  }
}

// Starts an incoming call with app_mode 2. With fast start the peer's mode is taken into account:
// peer 4 or 3 gives 2, peer 2 gives 1. Without it the applied mode is 1.
void ovx_cc_init_incoming_media_modes(ovx_cc_pdb_st* pdb) {
  const bool fast = (pdb->call->call_status & OVX_CALL_FAST_START) != 0;
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    s.app_mode = 2;
    s.applied_mode = fast && s.remote_sdp ? ovx_cc_derive_media_mode(2, s.remote_sdp->media_mode) : 1;
  }
}

// Answers with the mirror of the peer's mode: 2 becomes 3, 3 becomes 2, and 1 stays 1. A stream
// without remote SDP gets 4. Unlike ovx_cc_set_local_media_mode this overwrites a mode already
// present.
void ovx_cc_set_local_mode_from_remote(ovx_cc_pdb_st* pdb) {
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0 || !s.local_sdp) continue;
    ovx_u8 mode = 4;
    if (s.remote_sdp) {
      switch (s.remote_sdp->media_mode) {
        case 2: mode = 3; break;
        case 3: mode = 2; break;
        case 1: mode = 1; break;
        default: mode = 4; break;
      }
    }
    s.local_sdp->bit_mask |= 0x01;
    s.local_sdp->media_mode = mode;
  }
}

// Lifts the wish to mode 4 and asks for the modes the peer allows. A stream at 1 whose peer sends
// 4 gets 4 and bit 0x0001. If no mode differs, ovx_cc_send_mms_req sends nothing and still
// succeeds, so media_request_out decides whether to wait.
ovx_return_t ovx_cc_send_mms_for_remote_mode(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_reset_stream_modify_bits(c);
  for (ovx_stream_sdp_info_st& s : c->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0 || s.stream_type == OVX_STREAM_TYPE_TBCP) continue;
    s.app_mode = 4;
    const std::optional<ovx_internal_sdp_st>& peer = s.applied_sdp ? s.applied_sdp : s.remote_sdp;
    const ovx_u8 m = ovx_cc_derive_media_mode(4, peer ? peer->media_mode : ovx_u8{4});
    if (m == 0) ovx_call_trace(pdb->glb, 65);
    if (m != s.applied_mode) {
      s.applied_mode = m;
      s.media_modify |= 0x0001;
    }
  }
  return ovx_cc_send_mms_req(pdb);
}

ovx_return_t ovx_cc_add_call_to_line(ovx_cc_pdb_st* pdb) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, pdb->ctx->line_id, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    return OVX_FAILURE;
  }
  // Adding a call twice changes nothing, which keeps active_calls in step with the list that
  // ovx_cc_free_call later shortens.
  if (std::find(line->calls.begin(), line->calls.end(), pdb->ctx) == line->calls.end()) {
    line->calls.push_back(pdb->ctx);
    line->call_list_count = static_cast<ovx_u8>(line->calls.size());
    ++line->active_calls;
  }
  return OVX_SUCCESS;
}

// Rejects the INVITE with the cause as two bytes, high byte first. It reports success even when
// the reject cannot be sent, because a call clear is sent instead. After a reject that did go out,
// the network's cleared bit is left to the caller.
ovx_return_t ovx_cc_send_ssa_reject(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (c->cleared & OVX_CC_NW_CLEARED) return OVX_SUCCESS;
  const ovx_u16 cause = c->release_cause;
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_INVITE_REJECT,
                      {static_cast<ovx_u8>(cause >> 8), static_cast<ovx_u8>(cause)}) != OVX_SUCCESS) {
    ovx_call_trace(pdb->glb, 55);
    *pdb->ecode = 0;
    ovx_cc_send_ssa_call_clear(pdb);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cc_send_ssa_provisional(ovx_cc_pdb_st* pdb, ovx_u16 id) {
  ovx_cc_call_st* c = pdb->call;
  if (ovx_cc_send_ssa(pdb, id, {c->reliable_provisional}) != OVX_SUCCESS) return OVX_FAILURE;
  // SDP that went out in a reliable provisional response must not be repeated in the 200;
  // ovx_cc_send_ssa_connect reads this flag. Plain ringing carries no SDP and so does not set it.
  if (id != OVX_SSA_SEND_RINGING && c->reliable_provisional && c->media_committed) {
    c->call_status |= OVX_CALL_NO_SDP_IN_200;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cc_send_ssa_connect(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The byte is 1 when our SDP has already reached the peer, either as a sent answer or in a
  // reliable provisional response.
  const ovx_u8 no_sdp = (c->answer_sent || (c->call_status & OVX_CALL_NO_SDP_IN_200)) ? 1 : 0;
  ovx_call_trace(pdb->glb, 49, no_sdp);
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_INVITE_OK, {no_sdp}) != OVX_SUCCESS) return OVX_FAILURE;
  // Dropped only after a successful send, so after a failure another attempt would still leave the
  // SDP out.
  c->call_status &= ~OVX_CALL_NO_SDP_IN_200;
  return OVX_SUCCESS;
}

ovx_return_t ovx_cc_send_pa_incoming_call_ind(ovx_cc_pdb_st* pdb, const ovx_address_st& calling) {
  ovx_cc_call_st* c = pdb->call;
  if (replacing(c)) return OVX_SUCCESS;
  ovx_api_msg_st m = app_msg(pdb, OVX_INCOMING_CALL_IND);
  auto& ind = std::get<ovx_incoming_call_ind_st>(m.payload);
  ind.bit_mask = 0x09;
  ind.line = c->line_id;
  // The type bits of the active streams tell the application what kind of call this is.
  ind.call_attribute = c->stream_type_mask;
  if (c->remote_asserted == 1) {
    ind.flag_04 = 1;
    ind.bit_mask |= 0x04;
  }
  if (c->privacy) {
    // The caller asked for privacy: whatever its From header said, the application sees none.
    ind.calling_party.address.text = "anonymous";
    ind.calling_party.address_type = 2;
    ind.calling_name.text = "anonymous";
    ind.bit_mask |= 0x10;
  } else {
    ind.calling_party = calling;
    if (c->remote_name) {
      ind.calling_name = *c->remote_name;
      ind.bit_mask |= 0x10;
    }
  }
  // The P-Called-Party-ID goes to the application once; the call keeps no copy.
  if (c->p_called_party) {
    ind.further_party = *c->p_called_party;
    ind.bit_mask |= 0x20;
    c->p_called_party.reset();
  }
  // Unlike the called party above, the referring party is copied and stays on the call until
  // ovx_cc_clear_call.
  if (c->referred_by) {
    ind.called_party = *c->referred_by;
    ind.bit_mask |= 0x40;
  }
  if (c->referred_by_name) {
    ind.called_name = *c->referred_by_name;
    ind.bit_mask |= 0x80;
  }
  move_peer_lists(c, &ind);
  app_stream_list(pdb->call, &ind.streams, &ind.stream_ids);
  if (!ind.stream_ids.streams.empty()) ind.bit_mask |= 0x100;
  ovx_call_trace(pdb->glb, 56);
  return ovx_cc_send_app(pdb->glb, &m);
}

// Addressed with the replaced call's ids, since that is the call the application knows; the new
// call's id travels in value. The peer's lists come from the new call.
ovx_return_t ovx_cc_send_pa_party_replaced_ind(ovx_cc_pdb_st* pdb, const ovx_cc_call_st& replaced) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_PARTY_REPLACED_IND, OVX_MODULE_OVX, OVX_MODULE_PA,
                                           replaced.call_id, replaced.app_id);
  auto& ind = std::get<ovx_party_replaced_ind_st>(m.payload);
  ind.value = pdb->call->call_id;
  ind.address = pdb->call->remote;
  ind.bit_mask = 0x01;
  move_peer_lists(pdb->call, &ind);
  ovx_call_trace(pdb->glb, 58);
  return ovx_cc_send_app(pdb->glb, &m);
}

ovx_return_t ovx_cc_send_pa_connect_resp(ovx_cc_pdb_st* pdb) {
  ovx_api_msg_st m = app_msg(pdb, OVX_CONNECT_RESP);
  auto& r = std::get<ovx_connect_resp_st>(m.payload);
  app_stream_list(pdb->call, &r.streams, &r.stream_ids);
  if (!r.stream_ids.streams.empty()) r.bit_mask |= 0x01;
  ovx_call_trace(pdb->glb, 58);
  return ovx_cc_send_app(pdb->glb, &m);
}

ovx_return_t ovx_cc_send_pa_info_ind(ovx_cc_pdb_st* pdb) {
  ovx_api_msg_st m = app_msg(pdb, OVX_INFO_IND);
  move_peer_lists(pdb->call, &std::get<ovx_info_ind_st>(m.payload));
  ovx_call_trace(pdb->glb, 97);
  return ovx_cc_send_app(pdb->glb, &m);
}

ovx_return_t ovx_cc_send_ssa_info_resp(ovx_cc_pdb_st* pdb, ovx_u32 code) {
  // The code goes as four bytes, high byte first: 200 becomes 0, 0, 0, 200.
  return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_INFO_RESP,
                         {static_cast<ovx_u8>(code >> 24), static_cast<ovx_u8>(code >> 16),
                          static_cast<ovx_u8>(code >> 8), static_cast<ovx_u8>(code)});
}

// A cause of 0 means success. Only then do the peer's header and body lists go along; on an error
// they stay on the call.
ovx_return_t ovx_cc_send_pa_info_resp(ovx_cc_pdb_st* pdb, ovx_u16 app_error_cause) {
  ovx_api_msg_st m = app_msg(pdb, OVX_INFO_RESP);
  auto& r = std::get<ovx_info_resp_st>(m.payload);
  r.result = app_error_cause == 0 ? 1 : 0;
  r.error_cause = app_error_cause;
  if (app_error_cause == 0) move_peer_lists(pdb->call, &r);
  return ovx_cc_send_app(pdb->glb, &m);
}

// ---- modification ----

namespace {

bool same_address(const ovx_transport_addr_st& a, const ovx_transport_addr_st& b) {
  return a.type == b.type && a.ipv4 == b.ipv4 && a.port == b.port && a.host_name.text == b.host_name.text;
}

bool transport_unchanged(const ovx_internal_sdp_st& peer, const ovx_internal_sdp_st& applied) {
  if (!same_address(peer.sdp.rtp, applied.sdp.rtp)) return false;
  // RTCP is compared only when the peer gave a port for it; with port 0 the RTP address alone
  // decides.
  if (peer.sdp.rtcp.port != 0 && !same_address(peer.sdp.rtcp, applied.sdp.rtcp)) return false;
  return true;
}

// Works from app_mode, the application's wish, and not from the current mode, so a stream the peer
// once narrowed can widen again. With app_mode 4 and applied mode 1, a peer now sending 4 gives 4
// and sets 0x0001.
void mode_from_remote(ovx_stream_sdp_info_st& s) {
  if (!s.remote_sdp || s.stream_type == OVX_STREAM_TYPE_TBCP) return;
  const ovx_u8 m = ovx_cc_derive_media_mode(s.app_mode, s.remote_sdp->media_mode);
  if (m != s.applied_mode) {
    s.applied_mode = m;
    s.media_modify |= 0x0001;
  }
}

}  // namespace

// Compares the peer's new SDP with the applied one and marks what the media manager must change. A
// codec change (0x0008) goes before a transport change (0x0002), and a mode change is added to
// either: new codecs and a new mode give 0x0009. The applied SDP is saved first.
void ovx_cc_check_stream_changes(ovx_cc_pdb_st* pdb) {
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0 || (s.media_modify & 0x0C00) != 0 ||
        s.stream_type == OVX_STREAM_TYPE_FAX || !s.remote_sdp) {
      continue;
    }
    if (s.applied_sdp) s.committed_sdp = s.applied_sdp;
    if (s.applied_sdp && !same_codecs(s.remote_sdp->sdp.codecs, s.applied_sdp->sdp.codecs)) {
      s.media_modify |= 0x0008;
    } else if (!s.applied_sdp || !transport_unchanged(*s.remote_sdp, *s.applied_sdp)) {
      s.media_modify |= 0x0002;
    }
    mode_from_remote(s);
  }
}

// Turns the bits of our own modify request, together with the peer's answer, into the work for the
// next media request. It runs on streams whose remote SDP or 0x0800 mark already reflects the
// answer.
void ovx_cc_process_remote_answer_streams(ovx_cc_pdb_st* pdb) {
  for (ovx_stream_sdp_info_st& s : pdb->call->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0) continue;
    if (s.media_modify & 0x0400) {
      // An added stream that the peer refused holds 0x0C00 and becomes a deletion; an accepted one
      // goes on with 0x0020.
      s.media_modify = (s.media_modify & 0x0800) ? 0x0800 : 0x0020;
      continue;
    }
    if (s.media_modify & 0x0800) {
      // A deletion on a stream whose codecs we had changed also notes that: 0x0810 becomes 0x0840.
      if (s.media_modify & 0x0010) s.media_modify = static_cast<ovx_u16>((s.media_modify & ~0x0010) | 0x0040);
      continue;
    }
    if (s.media_modify & 0x0010) {
      s.media_modify = static_cast<ovx_u16>((s.media_modify & ~0x0010) | 0x0020);
    } else {
      // The request's old bits are dropped and worked out again from the answer. Other codecs give
      // 0x0020, otherwise a new address gives 0x0002. A mode difference is added below.
      s.media_modify = 0;
      if (s.remote_sdp && s.applied_sdp && s.stream_type != OVX_STREAM_TYPE_TBCP &&
          !same_codecs(s.remote_sdp->sdp.codecs, s.applied_sdp->sdp.codecs)) {
        s.media_modify = 0x0020;
      } else if (s.remote_sdp && (!s.applied_sdp || !transport_unchanged(*s.remote_sdp, *s.applied_sdp))) {
        s.media_modify = 0x0002;
      }
    }
    mode_from_remote(s);
  }
}

// Carries the application's modify request into the streams and returns 0, or an error cause for
// the response. Entries are applied as they are read, so those ahead of a bad one have already
// taken effect when 90 is returned.
ovx_u16 ovx_cc_apply_app_modify(ovx_cc_pdb_st* pdb, const ovx_call_modify_req_st& req) {
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_reset_stream_modify_bits(c);
  for (const ovx_stream_capab_st& e : req.streams.streams) {
    ovx_stream_sdp_info_st* s = ovx_cc_find_stream(c, e.stream_id);
    if (s == nullptr || (s->stream_status & OVX_STREAM_ACTIVE) == 0 || s->stream_type != e.stream_type) {
      return 90;  // the request names a stream the call does not have
    }
    if (s->stream_type == OVX_STREAM_TYPE_FAX) continue;
    // The applied codecs are what is in use, so they are the measure for a change; our own list
    // serves only before anything was applied.
    if (s->stream_type != OVX_STREAM_TYPE_TBCP && (e.bit_mask & 0x01) && s->local_sdp &&
        !same_codecs(e.codecs, s->applied_sdp ? s->applied_sdp->sdp.codecs : s->local_sdp->sdp.codecs)) {
      s->local_sdp->sdp.codecs = e.codecs;
      s->media_modify |= 0x0010;
    }
    if ((e.bit_mask & 0x08) && s->stream_type != OVX_STREAM_TYPE_TBCP) {
      const ovx_u8 a = e.setting;
      const ovx_u8 peer = s->applied_sdp ? s->applied_sdp->media_mode : s->remote_sdp ? s->remote_sdp->media_mode : 4;
      const ovx_u8 m = ovx_cc_derive_media_mode(a, peer);
      if (m != s->applied_mode) {
        s->applied_mode = m;
        s->media_modify |= 0x0001;
      }
      // Our SDP states what the application wants, while applied_mode is what both sides allow.
      // With a = 4 and a peer at 2, the SDP says 4 and the stream runs at 3.
      if (s->local_sdp) {
        s->local_sdp->bit_mask |= 0x01;
        s->local_sdp->media_mode = a;
      }
      s->app_mode = a;
    }
  }
  if (req.bit_mask & 0x02) {
    for (const ovx_stream_id_st& d : req.stream_ids.streams) {
      ovx_stream_sdp_info_st* s = ovx_cc_find_stream(c, d.stream_id);
      // Deletion replaces any change the same request made to the stream. Unknown or inactive ids
      // are skipped here, while in the list above they fail the request.
      if (s != nullptr && (s->stream_status & OVX_STREAM_ACTIVE)) s->media_modify = 0x0800;
    }
  }
  return 0;
}

// Makes the peer's latest SDP the applied one, so that later comparisons of codecs, address and
// mode start from it.
void ovx_cc_keep_applied_remote(ovx_cc_call_st* call) {
  for (ovx_stream_sdp_info_st& s : call->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) && s.remote_sdp) s.applied_sdp = s.remote_sdp;
  }
}

ovx_return_t ovx_cc_send_pa_call_modify_ind(ovx_cc_pdb_st* pdb) {
  ovx_api_msg_st m = app_msg(pdb, OVX_INCOMING_CALL_MODIFY_IND);
  auto& ind = std::get<ovx_incoming_call_modify_ind_st>(m.payload);
  move_peer_lists(pdb->call, &ind);
  app_stream_list(pdb->call, &ind.streams, &ind.stream_ids);
  ind.bit_mask |= 0x01;
  if (!ind.stream_ids.streams.empty()) ind.bit_mask |= 0x02;
  return ovx_cc_send_app(pdb->glb, &m);
}

ovx_return_t ovx_cc_send_pa_call_modify_resp(ovx_cc_pdb_st* pdb, ovx_u16 app_error_cause) {
  ovx_api_msg_st m = app_msg(pdb, OVX_CALL_MODIFY_RESP);
  auto& r = std::get<ovx_call_modify_resp_st>(m.payload);
  // The response counts as given from here on, for success and error alike, even if sending fails.
  pdb->call->call_status &= ~OVX_CALL_MODIFY_RESP_OWED;
  if (app_error_cause != 0) {
    r.result = 0;
    r.error_cause = app_error_cause;
  } else {
    r.result = 1;
    move_peer_lists(pdb->call, &r);
    app_stream_list(pdb->call, &r.streams, &r.stream_ids);
    r.bit_mask |= 0x02;
    if (!r.stream_ids.streams.empty()) r.bit_mask |= 0x04;
  }
  ovx_call_trace(pdb->glb, 59);
  return ovx_cc_send_app(pdb->glb, &m);
}

// The first byte tells whether the offer is accepted, and the last two hold the cause, high byte
// first. A refusal with 488 (0x01E8) sends 0, 1, 1, 232. Since 0 means acceptance, a refusal needs
// a nonzero cause.
ovx_return_t ovx_cc_send_ssa_offer_change_answer(ovx_cc_pdb_st* pdb, ovx_u16 refuse_cause) {
  const std::vector<ovx_u8> bytes =
      refuse_cause == 0 ? std::vector<ovx_u8>{1, 2, 0, 0}
                        : std::vector<ovx_u8>{0, 1, static_cast<ovx_u8>(refuse_cause >> 8), static_cast<ovx_u8>(refuse_cause)};
  return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_OFFER_CHANGE_RESP, bytes);
}
