// Media-manager interface: the per-call state machine that turns CC's create, modify and delete
// requests into media-manager API requests and reports one outcome back to CC.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <new>
#include <string_view>

#include "ims/call/src/cc.h"
#include "ims/call/src/common.h"
#include "ims/call/src/mmi.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/cfg.h"

namespace {

// Drives the media-manager side of each call as a state machine held in call->mmi, and adds a few
// relays that need no call. ovx_mmi_process_mesg finds the call, turns the message into an event
// and lets lookup pick a handler for the current state; MmiPdb carries the pointers of that one
// message through the handlers. A create asks for codecs, commits them if the peer has offered,
// opens channels and creates the session; a modify takes deletions, then changes, then additions,
// each started by the previous response. Once a request has left, send() records its stream ids
// and the awaited state, and most response handlers check the answer against those ids. A
// procedure that runs to its end goes through report(), which drops the stored request before
// handing the result to CC.
struct MmiPdb {
  ovx_internal_msg_st* msg = nullptr;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_cc_call_st* call = nullptr;
  ovx_mmi_call_data_st* mmi = nullptr;
  ovx_glb_pdb_st* glb = nullptr;
  const ovx_api_msg_st* api = nullptr;  // the media manager's response, when one came
  // Picks which entries send_rel_res and send_close_channel name: true takes those with status 1,
  // false those with status 0, that is the refused ones.
  bool accepted_selector = false;
  // Makes send_close_channel ignore entry status and close the delete list or, outside a stream
  // deletion, the call's active streams.
  bool all_streams_selector = false;
};

using Handler = ovx_return_t (*)(MmiPdb& p);

// Indexed by state, 0 to 6; set_state passes the entry to trace 188. A new state needs an entry
// here, or the lookup would read past the end.
constexpr ovx_u16 kAwaitedApi[] = {0, 1094, 1085, 1096, 1087, 1089, 1101};

// Going to idle is not traced here. Code that writes p.mmi->state directly gets no trace either,
// which is why h_forceful and the failed delete in h_dms_resp raise trace 188 with 0 themselves.
void set_state(MmiPdb& p, ovx_u8 state) {
  p.mmi->state = state;
  if (state != OVX_MMI_00_IDLE) ovx_call_trace(p.glb, 188, kAwaitedApi[state]);
}

void generic_failure() {
  ovx_port_print_log("\n[OVX_ALARM]");
  ovx_port_print_log("[MMI]: GENERIC failure");
}

// ---- SDP access ----

const ovx_internal_sdp_st* remote_sdp(MmiPdb& p, const ovx_stream_sdp_info_st& s) {
  // A snapshot, when there is one, answers for the whole call: a stream missing from it has no
  // remote SDP, even if the live stream has one by now. Falling back to the live SDP would mix two
  // offers within one procedure.
  if (p.mmi->snapshot) {
    for (const ovx_mmi_snapshot_st& n : *p.mmi->snapshot) {
      if (n.stream_id == s.stream_id) return &n.sdp;
    }
    return nullptr;
  }
  return s.remote_sdp ? &*s.remote_sdp : nullptr;
}

// Returns nullptr for an unknown id. Ids also come from the media manager's answers and from CC's
// lists, so callers must test the result.
ovx_stream_sdp_info_st* stream(MmiPdb& p, ovx_u8 id) {
  for (ovx_stream_sdp_info_st& s : p.call->streams) {
    if (s.stream_id == id) return &s;
  }
  return nullptr;
}

// The objects behind the pointer are not const themselves, so the cast may be written through.
// With a snapshot the change lands in the copy and the call's live remote SDP keeps its values.
ovx_internal_sdp_st* remote_sdp_to_change(MmiPdb& p, ovx_stream_sdp_info_st& s) {
  return const_cast<ovx_internal_sdp_st*>(remote_sdp(p, s));
}

// ---- AMR mode set ----

// One remote AMR codec against one configured codec; the remote's chosen mode and first
// parameter byte may be settled here.
bool amr_pair_ok(ovx_codec_attrib_st& remote, const ovx_codec_attrib_st& conf) {
  // Bit 0x02 marks the mode parameters as present; if either side lacks it there is nothing to
  // compare and the pair passes.
  if ((remote.audio.bit_mask & 0x02) == 0 || (conf.audio.bit_mask & 0x02) == 0) return true;
  ovx_audio_mode_param_st& r = remote.audio.mode;
  const ovx_audio_mode_param_st& c = conf.audio.mode;
  if (!c.modes.empty()) {
    if (r.modes.empty()) {
      // The remote named no modes, so it takes the configured choice.
      r.value1 = c.value1;
    } else {
      // The search walks the configured list, so its order decides and not the remote's:
      // configured {7, 4, 2} against remote {2, 4} settles on 4.
      const auto common = std::find_if(c.modes.begin(), c.modes.end(), [&](ovx_u8 v) {
        return std::find(r.modes.begin(), r.modes.end(), v) != r.modes.end();
      });
      if (common == c.modes.end()) return false;
      r.value1 = *common;
      ovx_port_print_log("\n Common mode-set value found : %d", static_cast<int>(*common));
    }
  }
  if (r.value2 == 0 && (c.value2 == 0 || c.value2 == 2)) {
    r.value2 = 2;
  } else if (r.value2 != c.value2 || r.value2 == 0) {
    return false;
  }
  // By now value1 and value2 of the remote may already be changed, so a false result does not mean
  // the remote codec is as it was.
  return r.value3 == c.value3;
}

// Audio streams of the procedure whose peer's AMR parameters fit none of the application's
// configured codecs are taken out of it (status 0).
void check_amr_mode_set(MmiPdb& p, std::vector<ovx_mmi_req_entry_st>& entries) {
  ovx_cc_glb_data_st* d = ovx_cc_data(p.glb);
  ovx_cc_app_conf_st conf;
  // Without the application's configuration there is nothing to compare with, so the entries keep
  // their status and the procedure goes on.
  if (d == nullptr || d->fetch_app_conf == nullptr || !d->fetch_app_conf(p.glb, p.call->app_id, &conf)) {
    ovx_port_print_log("\n Failed to get the application configuration for %d app_id", static_cast<int>(p.call->app_id));
    return;
  }
  for (ovx_mmi_req_entry_st& e : entries) {
    if (e.status != 1 || e.stream_type != OVX_STREAM_TYPE_AUDIO) continue;
    ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
    ovx_internal_sdp_st* rs = s != nullptr ? remote_sdp_to_change(p, *s) : nullptr;
    if (rs == nullptr) continue;
    const auto entry = std::find_if(conf.profile.begin(), conf.profile.end(),
                                    [&](const ovx_stream_capab_st& c) { return c.stream_id == e.stream_id; });
    // A stream the application has not configured is left in the procedure unchecked.
    if (entry == conf.profile.end()) continue;
    bool pass = true;
    for (ovx_codec_attrib_st& rc : rs->sdp.codecs.codecs) {
      // Payload types below 96 are static and carry no negotiated AMR parameters, so only dynamic
      // ones are compared.
      if (rc.codec_number < 96) continue;
      bool matched = false;
      bool compatible = false;
      for (const ovx_codec_attrib_st& cc : entry->codecs.codecs) {
        if (!ovx_mmi_codecs_match(rc.codec_number, rc.name.text, cc.codec_number, cc.name.text)) continue;
        matched = true;
        if (amr_pair_ok(rc, cc)) {
          compatible = true;
          // Stop at the first fit: amr_pair_ok writes into rc, and trying another configured codec
          // could overwrite the values just settled.
          break;
        }
      }
      if (matched) pass = compatible;
    }
    if (!pass) e.status = 0;
  }
}

// Covers the change list as well, unlike open_entries. p.mmi->proc and p.mmi->req must be set
// before the call, as the list is chosen by the one and taken from the other.
std::vector<ovx_mmi_req_entry_st>& procedure_entries(MmiPdb& p) {
  if (p.mmi->proc == OVX_MMI_PROC_CHANGE_STREAMS) return p.mmi->req->changed;
  return p.mmi->proc == OVX_MMI_PROC_ADD_STREAMS ? p.mmi->req->added : p.mmi->req->created;
}

// Builds one stream entry, setting a bit for each part the SDP really has; a null SDP gives an
// entry with just id and type. The bits cross over: SDP bit 0x02 (attributes) becomes entry bit
// 0x04, and SDP bit 0x04 (audio and video) becomes entry bit 0x02. An SDP with codecs and mask
// 0x02 thus gives 0x05. h_gcl_resp applies the reverse mapping.
ovx_stream_capab_st capab_from(ovx_u8 id, ovx_u8 type, const ovx_internal_sdp_st* sdp) {
  ovx_stream_capab_st e;
  e.stream_id = id;
  e.stream_type = type;
  if (sdp == nullptr) return e;
  if (!sdp->sdp.codecs.codecs.empty()) {
    e.codecs = sdp->sdp.codecs;
    e.bit_mask |= 0x01;
  }
  if (sdp->sdp.bit_mask & 0x02) {
    e.attribs = sdp->sdp.attribs;
    e.bit_mask |= 0x04;
  }
  if (sdp->sdp.bit_mask & 0x04) {
    e.audio = sdp->sdp.audio;
    e.video = sdp->sdp.video;
    e.bit_mask |= 0x02;
  }
  return e;
}

// Keeps only the codecs that match one of the stream's committed codecs.
void cut_to_committed(MmiPdb& p, ovx_u8 id, ovx_codec_list_st* codecs) {
  const ovx_mmi_committed_codecs_st* rec = nullptr;
  // There is no break, so if a stream had two records the later one would count.
  for (const ovx_mmi_committed_codecs_st& r : p.mmi->committed) {
    if (r.stream_id == id) rec = &r;
  }
  std::erase_if(codecs->codecs, [&](const ovx_codec_attrib_st& c) {
    // Without a commit record for the stream, its list is emptied.
    if (rec == nullptr) return true;
    return std::none_of(rec->codecs.begin(), rec->codecs.end(), [&](const ovx_mmi_committed_codec_st& k) {
      // The commit answer names its codecs; a static payload type also matches by its name.
      return ovx_mmi_codecs_match(96, c.name.text, 96, k.name);
    });
  });
}

// Port 0 counts as no address, so the open channel, create and modify answers all have such a
// stream refused.
bool is_ipv4_with_port(const ovx_transport_addr_st& a) { return a.type == 2 && a.port != 0; }

// ---- sending ----

ovx_return_t send(MmiPdb& p, ovx_api_msg_st& m, ovx_u8 next_state, std::vector<ovx_u8> streams) {
  ovx_call_trace(p.glb, 215, m.header.api_id, m.header.call_id);
  ovx_u16 ecode = 0;
  // On failure neither the awaited state nor the list of sent streams has changed, so the caller
  // can report or fall back with nothing to undo here.
  if (ovx_cmn_send_to_external(p.glb, &m.header, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
  // An empty list keeps the previous ids, so release and close requests do not disturb what a
  // pending response is checked against.
  if (!streams.empty()) p.mmi->sent_streams = std::move(streams);
  // OVX_MMI_00_IDLE as next state means that no answer is awaited and the state stays as it is; it
  // does not move the machine to idle.
  if (next_state != OVX_MMI_00_IDLE) set_state(p, next_state);
  return OVX_SUCCESS;
}

// The senders call std::get on the payload, so the message must already hold the struct that
// belongs to api_id; a mismatch would throw.
ovx_api_msg_st request(MmiPdb& p, ovx_u16 api_id) {
  return ovx_clib_make_api_msg(api_id, OVX_MODULE_OVX, OVX_MODULE_MM, p.call->call_id, p.call->app_id);
}

// For create and add procedures only: any value of proc other than add yields the created list, so
// change procedures must use the changed list or procedure_entries.
std::vector<ovx_mmi_req_entry_st>& open_entries(MmiPdb& p) {
  return p.mmi->proc == OVX_MMI_PROC_ADD_STREAMS ? p.mmi->req->added : p.mmi->req->created;
}

// Requests codecs for the streams still in the procedure, each with the SDP the answer should fit,
// and waits in state 1. If no stream qualifies nothing is sent and the failure is left to the
// caller.
ovx_return_t send_gcl(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_GET_CODEC_LIST_REQ);
  auto& r = std::get<ovx_get_codec_list_req_st>(m.payload);
  r.value = p.call->line_id;
  std::vector<ovx_u8> ids;
  ovx_mmi_req_streams_st& t = *p.mmi->req;
  // Has to come before the loops: it may set an entry's status to 0, and the loops choose entries
  // by status.
  check_amr_mode_set(p, procedure_entries(p));
  if (p.mmi->proc == OVX_MMI_PROC_CHANGE_STREAMS) {
    const bool reverting = (p.mmi->flags & OVX_MMI_REVERT_TO_COMMITTED) != 0;
    for (const ovx_mmi_req_entry_st& e : t.changed) {
      const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
      if (e.stream_type == OVX_STREAM_TYPE_TBCP || s == nullptr) continue;
      const ovx_internal_sdp_st* sdp = nullptr;
      if (reverting) {
        // A revert turns the selection round: it takes the refused entries (status 0) whose codecs
        // were to change and asks again with their last committed SDP.
        if (e.status != 0 || (e.media_modify & 0x08) == 0) continue;
        sdp = s->committed_sdp ? &*s->committed_sdp : nullptr;
      } else {
        if (e.status != 1) continue;
        // The order decides when several bits are set: 0x18 uses the peer's SDP because 0x08 is
        // tested first. An entry with none of these bits still goes out, with id and type but no
        // codecs.
        if (e.media_modify & 0x08) sdp = remote_sdp(p, *s);
        else if (e.media_modify & 0x10) sdp = s->local_sdp ? &*s->local_sdp : nullptr;
        else if (e.media_modify & 0x200) sdp = s->committed_sdp ? &*s->committed_sdp : nullptr;
      }
      r.streams.streams.push_back(capab_from(e.stream_id, e.stream_type, sdp));
      ids.push_back(e.stream_id);
    }
  } else {
    for (const ovx_mmi_req_entry_st& e : open_entries(p)) {
      const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
      if (e.status != 1 || e.stream_type == OVX_STREAM_TYPE_TBCP || s == nullptr) continue;
      const ovx_internal_sdp_st* sdp = remote_sdp(p, *s);
      // The peer's SDP is used only if it comes from the snapshot; otherwise the stream's own
      // local SDP goes out, if it has one.
      if (sdp == nullptr || !p.mmi->snapshot) sdp = s->local_sdp ? &*s->local_sdp : nullptr;
      r.streams.streams.push_back(capab_from(e.stream_id, e.stream_type, sdp));
      ids.push_back(e.stream_id);
    }
  }
  if (ids.empty()) {
    generic_failure();
    return OVX_FAILURE;
  }
  ovx_call_trace(p.glb, 216, p.call->line_id);
  return send(p, m, OVX_MMI_01_AWT_GCL_RESP, std::move(ids));
}

// Unlike the codec requests this one does not skip TBCP streams, since they need a channel too.
// The answer is awaited in state 6.
ovx_return_t send_open_channel(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_OPEN_CHANNEL_REQ);
  auto& r = std::get<ovx_channel_req_st>(m.payload);
  std::vector<ovx_u8> ids;
  for (const ovx_mmi_req_entry_st& e : open_entries(p)) {
    if (e.status != 1) continue;
    r.channels.push_back({e.stream_type, e.stream_id});
    ids.push_back(e.stream_id);
  }
  if (ids.empty()) {
    generic_failure();
    return OVX_FAILURE;
  }
  ovx_call_trace(p.glb, 238);
  return send(p, m, OVX_MMI_06_AWT_OPEN_CHANNEL_RESP, std::move(ids));
}

// Asks for the session with the streams that still have status 1, giving each its local and remote
// SDP, mode and DSCP, and waits in state 2. Bits in x.bit_mask tell the receiver which parts are
// filled.
ovx_return_t send_cms(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_CREATE_MEDIA_SESSION_REQ);
  auto& r = std::get<ovx_create_media_session_req_st>(m.payload);
  r.bit_mask = 0x01;
  r.line = p.call->line_id;
  std::vector<ovx_u8> ids;
  for (const ovx_mmi_req_entry_st& e : open_entries(p)) {
    if (e.status != 1) continue;
    const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
    ovx_mm_stream_entry_st x;
    x.stream_id = e.stream_id;
    x.stream_type = e.stream_type;
    if (s != nullptr && s->local_sdp) {
      x.local_sdp = s->local_sdp->sdp;
      x.bit_mask |= 0x0001;
    }
    const ovx_internal_sdp_st* rs = s != nullptr ? remote_sdp(p, *s) : nullptr;
    if (rs != nullptr) {
      x.remote_sdp = rs->sdp;
      x.bit_mask |= 0x0002;
      // With a peer SDP both sides are narrowed to the committed codecs, so the session starts
      // with one agreed set. Without a peer SDP the local list goes out whole.
      cut_to_committed(p, e.stream_id, &x.local_sdp.codecs);
      cut_to_committed(p, e.stream_id, &x.remote_sdp.codecs);
    }
    // Set only for audio that carries at least one SDP; an audio entry with neither side goes
    // without it.
    if (e.stream_type == OVX_STREAM_TYPE_AUDIO && (x.bit_mask & 0x0003)) {
      x.bit_mask |= 0x0020;
      x.value_20 = 1;
    }
    x.mode = s != nullptr ? s->applied_mode : 0;
    x.bit_mask |= 0x0004;
    ovx_port_print_log("\n[MMI]:OVX mode in CMS Request: %d\n", x.mode);
    // The call's QoS mark, else the DSCP configured for its line.
    x.rtp_dscp = p.call->qos_mark;
    if (x.rtp_dscp == 0) x.rtp_dscp = ovx_cc_line_rtp_dscp(p.glb, p.call->line_id).value_or(0);
    // The bit is set even if neither the call nor its line gives a DSCP, so the value sent is then
    // 0.
    x.bit_mask |= 0x0008;
    r.streams.push_back(std::move(x));
    ids.push_back(e.stream_id);
  }
  if (ids.empty()) {
    generic_failure();
    return OVX_FAILURE;
  }
  ovx_call_trace(p.glb, 224, p.call->line_id);
  return send(p, m, OVX_MMI_02_AWT_CMS_RESP, std::move(ids));
}

// Sends the codecs to be fixed for each stream and waits in state 3. Like send_gcl it runs the AMR
// check before choosing entries, and it fails without sending if no stream is left.
ovx_return_t send_commit(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_CODEC_COMMIT_REQ);
  auto& r = std::get<ovx_codec_commit_req_st>(m.payload);
  std::vector<ovx_u8> ids;
  check_amr_mode_set(p, procedure_entries(p));
  if (p.mmi->proc == OVX_MMI_PROC_CHANGE_STREAMS) {
    const bool reverting = (p.mmi->flags & OVX_MMI_REVERT_TO_COMMITTED) != 0;
    for (const ovx_mmi_req_entry_st& e : p.mmi->req->changed) {
      const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
      if (e.stream_type == OVX_STREAM_TYPE_TBCP || s == nullptr) continue;
      const ovx_internal_sdp_st* sdp = nullptr;
      if (reverting) {
        // Any refused entry is recommitted here, while send_gcl also asks for bit 0x08 during a
        // revert.
        if (e.status != 0) continue;
        sdp = s->committed_sdp ? &*s->committed_sdp : nullptr;
      } else {
        if (e.status != 1) continue;
        // 0x20 commits the peer's SDP, 0x08 the local one that h_gcl_resp has just filled, and
        // 0x200 or 0x40 the last committed one. 0x28 therefore takes the peer's and 0x208 the
        // local. Entries with none of these bits need no commit and are left out.
        if (e.media_modify & 0x20) sdp = remote_sdp(p, *s);
        else if (e.media_modify & 0x08) sdp = s->local_sdp ? &*s->local_sdp : nullptr;
        else if (e.media_modify & 0x240) sdp = s->committed_sdp ? &*s->committed_sdp : nullptr;
        else continue;
      }
      r.streams.streams.push_back(capab_from(e.stream_id, e.stream_type, sdp));
      ids.push_back(e.stream_id);
    }
  } else {
    for (const ovx_mmi_req_entry_st& e : open_entries(p)) {
      const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
      // A new stream can be committed only once h_gcl_resp has stored its codecs in local_sdp.
      if (e.status != 1 || e.stream_type == OVX_STREAM_TYPE_TBCP || s == nullptr || !s->local_sdp) continue;
      r.streams.streams.push_back(capab_from(e.stream_id, e.stream_type, &*s->local_sdp));
      ids.push_back(e.stream_id);
    }
  }
  if (ids.empty()) {
    generic_failure();
    return OVX_FAILURE;
  }
  ovx_call_trace(p.glb, 222);
  return send(p, m, OVX_MMI_03_AWT_CODEC_COMMIT_RESP, std::move(ids));
}

// Sends the stream changes and waits in state 4. For example, media_modify 0x09 on an audio stream
// sets bit 0x04 with the mode, bit 0x02 with the peer's SDP cut to the committed codecs, and bit
// 0x08 as for all audio, so 0x0E in total.
ovx_return_t send_mms(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_MODIFY_MEDIA_SESSION_REQ);
  auto& r = std::get<ovx_modify_media_session_req_st>(m.payload);
  std::vector<ovx_u8> ids;
  for (const ovx_mmi_req_entry_st& e : p.mmi->req->changed) {
    // Chosen by modify_pending and not by status, so a refused entry can still be sent during a
    // revert, while entries already settled are kept out.
    if (e.modify_pending != 1) continue;
    const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
    ovx_modify_stream_entry_st x;
    x.stream_id = e.stream_id;
    x.stream_type = e.stream_type;
    const ovx_u16 b = e.media_modify;
    if ((b & 0x01) && s != nullptr) {
      x.bit_mask |= 0x04;
      x.value_04 = s->applied_mode;
    }
    const ovx_internal_sdp_st* sdp = nullptr;
    // The three groups exclude each other and are tested in this order: if bits of both 0x2A and
    // 0x14 are set, the peer's SDP goes out and the local one does not.
    if (s != nullptr && (b & 0x2A)) {
      sdp = remote_sdp(p, *s);
      x.bit_mask |= 0x02;
    } else if (s != nullptr && (b & 0x14)) {
      sdp = s->local_sdp ? &*s->local_sdp : nullptr;
      x.bit_mask |= 0x01;
    } else if (s != nullptr && (b & 0x3C0)) {
      // Last committed SDP, but without an SDP bit: the entry carries no SDP on the wire.
      sdp = s->committed_sdp ? &*s->committed_sdp : nullptr;
    }
    if (sdp != nullptr) x.sdp = sdp->sdp;
    // Bits 0x200, 0x40, 0x20 and 0x08 are the ones that can involve a commit, so their codecs must
    // not go beyond what was committed.
    if (b & 0x268) cut_to_committed(p, e.stream_id, &x.sdp.codecs);
    if (e.stream_type == OVX_STREAM_TYPE_AUDIO) {
      x.bit_mask |= 0x08;
      x.value_08 = 1;
    }
    r.streams.push_back(std::move(x));
    ids.push_back(e.stream_id);
  }
  if (ids.empty()) {
    generic_failure();
    return OVX_FAILURE;
  }
  ovx_call_trace(p.glb, 219);
  return send(p, m, OVX_MMI_04_AWT_MMS_RESP, std::move(ids));
}

// With release_flag 0 the answer is awaited in state 5; with 1 the request goes out and the state
// stays, so the caller has to set it.
ovx_return_t send_dms(MmiPdb& p, ovx_u8 release_flag) {
  ovx_port_print_log("\n[MMI]: Delete Flag is set as : %d\n", release_flag);
  ovx_api_msg_st m = request(p, OVX_DELETE_MEDIA_SESSION_REQ);
  auto& r = std::get<ovx_delete_media_session_req_st>(m.payload);
  r.value = release_flag;
  // A stream deletion names its streams and keeps the session. Any other procedure ends the whole
  // session with an empty list, and the session mark is cleared before the result of sending is
  // known.
  if (p.mmi->proc == OVX_MMI_PROC_DELETE_STREAMS && p.mmi->modify) {
    r.stream_ids.bytes = p.mmi->modify->delete_list;
  } else {
    p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_SESSION_CREATED);
  }
  ovx_call_trace(p.glb, 241);
  return send(p, m, release_flag ? OVX_MMI_00_IDLE : OVX_MMI_05_AWT_DMS_RESP, {});
}

// Gives codec reservations back and expects no answer. The procedure decides what is named: create
// and add list their entries by status, a stream deletion its delete list, other procedures
// nothing. The request goes out even with an empty list, and a send failure is ignored.
void send_rel_res(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_REL_RES_REQ);
  auto& ids = std::get<ovx_rel_res_req_st>(m.payload).stream_ids.bytes;
  auto list_status = [&](const std::vector<ovx_mmi_req_entry_st>& v) {
    // By default the refused streams are listed; callers that give up the accepted ones set
    // accepted_selector first.
    const ovx_u8 want = p.accepted_selector ? 1 : 0;
    for (const ovx_mmi_req_entry_st& e : v) {
      if (e.status == want && e.stream_type != OVX_STREAM_TYPE_TBCP) ids.push_back(e.stream_id);
    }
  };
  switch (p.mmi->proc) {
    case OVX_MMI_PROC_CREATE:
      p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_CODECS_RESERVED);
      if (p.mmi->req) list_status(p.mmi->req->created);
      break;
    case OVX_MMI_PROC_DELETE_STREAMS:
      if (p.mmi->modify) ids = p.mmi->modify->delete_list;
      break;
    case OVX_MMI_PROC_ADD_STREAMS:
      if (p.mmi->req) list_status(p.mmi->req->added);
      break;
    case OVX_MMI_PROC_DELETE_SESSION:
      p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_CODECS_RESERVED);
      break;
    default: break;
  }
  ovx_call_trace(p.glb, 240);
  (void)send(p, m, OVX_MMI_00_IDLE, {});
}

void send_close_channel(MmiPdb& p) {
  ovx_api_msg_st m = request(p, OVX_CLOSE_MEDIA_CHANNEL_REQ);
  auto& ch = std::get<ovx_channel_req_st>(m.payload).channels;
  // Here the delete list or the active streams are used directly, so it works even if no request
  // data is stored.
  if (p.all_streams_selector) {
    p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_CHANNELS_OPEN);
    if (p.mmi->proc == OVX_MMI_PROC_DELETE_STREAMS && p.mmi->modify) {
      for (ovx_u8 id : p.mmi->modify->delete_list) {
        const ovx_stream_sdp_info_st* s = stream(p, id);
        // A stream the call no longer knows is still closed by its id, with type 0.
        ch.push_back({s != nullptr ? s->stream_type : ovx_u8{0}, id});
      }
    } else {
      for (const ovx_stream_sdp_info_st& s : p.call->streams) {
        if (s.stream_status & OVX_STREAM_ACTIVE) ch.push_back({s.stream_type, s.stream_id});
      }
    }
  } else if (p.mmi->req) {
    const ovx_u8 want = p.accepted_selector ? 1 : 0;
    // Closing the accepted streams of a create leaves no channel in use, so the mark goes too.
    // Closing just the refused ones leaves it set.
    if (p.accepted_selector && p.mmi->proc == OVX_MMI_PROC_CREATE) {
      p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_CHANNELS_OPEN);
    }
    for (const ovx_mmi_req_entry_st& e : open_entries(p)) {
      if (e.status == want) ch.push_back({e.stream_type, e.stream_id});
    }
  }
  // Unlike the codec release, a close without channels is logged and not sent.
  if (ch.empty()) {
    generic_failure();
    return;
  }
  ovx_call_trace(p.glb, 239);
  (void)send(p, m, OVX_MMI_00_IDLE, {});
}

void release_all(MmiPdb& p) {
  p.all_streams_selector = true;
  send_rel_res(p);
  send_close_channel(p);
  // Reset so that a later close for the same message chooses by entry status again.
  p.all_streams_selector = false;
}

// ---- reports to CC ----

void end_procedure(MmiPdb& p) {
  // Drops the revert mark and the data of this procedure. Snapshot, committed codecs and the marks
  // for session, channels and reservations stay, because a later modify or delete needs them.
  p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_REVERT_TO_COMMITTED);
  p.mmi->modify.reset();
  p.mmi->req.reset();
  p.mmi->state = OVX_MMI_00_IDLE;
}

ovx_return_t report(MmiPdb& p, ovx_u16 id, void* payload) {
  // Comes before the call into CC, so CC handles the result with the machine already idle. It also
  // destroys p.mmi->req, so whatever the payload needs from it must have been copied before.
  end_procedure(p);
  if (id == OVX_MMI_DMS_RESP || id == OVX_MMI_MM_ERR_IND) p.glb->current_api_msg = nullptr;
  // Remembers that the media is gone: h_delete_idle answers a further delete with an error until a
  // create succeeds in sending.
  if (id == OVX_MMI_DMS_RESP) p.mmi->flags |= OVX_MMI_MEDIA_CLEARED;
  p.msg->msg_id = id;
  // The incoming message is reused for the report. The payload often points at a local variable of
  // the calling report function, so it is valid only during the call below.
  p.msg->payload = payload;
  if (ovx_cm_process_mesg(p.msg) != OVX_SUCCESS) {
    ovx_call_trace(p.glb, 206, id);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t report_cms(MmiPdb& p) {
  ovx_mmi_cms_resp_st r;
  r.result = p.mmi->req ? p.mmi->req->result : 0;
  // Per-stream results are given only for a create that succeeded as a whole; on failure CC gets
  // just the result.
  if (r.result == 1) {
    for (const ovx_mmi_req_entry_st& e : p.mmi->req->created) r.streams.push_back({e.stream_id, e.status});
  }
  return report(p, OVX_MMI_CMS_RESP, &r);
}

ovx_return_t report_mms(MmiPdb& p) {
  ovx_mmi_mms_resp_st r;
  // The results are copied before report() drops the request. Without a stored request the
  // response keeps its default values.
  if (p.mmi->req) {
    r.result = p.mmi->req->result;
    r.list_bits = p.mmi->req->list_bits;
    for (const ovx_mmi_req_entry_st& e : p.mmi->req->changed) r.changed.push_back({e.stream_id, e.status});
    for (const ovx_mmi_req_entry_st& e : p.mmi->req->added) r.added.push_back({e.stream_id, e.status});
  }
  return report(p, OVX_MMI_MMS_RESP, &r);
}

ovx_return_t report_dms(MmiPdb& p) { return report(p, OVX_MMI_DMS_RESP, nullptr); }

ovx_return_t report_err(MmiPdb& p, ovx_u8 cause) {
  ovx_u8 c = cause;
  return report(p, OVX_MMI_MM_ERR_IND, &c);
}

// ---- delete paths ----

ovx_return_t send_awaited_dms(MmiPdb& p) {
  // Set before any sending, because send_dms, send_rel_res and send_close_channel all choose their
  // content by procedure; left at its old value, send_dms could name single streams and not end
  // the session.
  p.mmi->proc = OVX_MMI_PROC_DELETE_SESSION;
  if (p.mmi->flags & OVX_MMI_SESSION_CREATED) {
    p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_SESSION_CREATED);
    ovx_port_print_log("\n[MMI]: ovx_mmi_send_awaited_dms_req \n");
    // If the delete cannot be sent no answer will come, so codecs and channels are released and
    // the deletion is reported at once.
    if (send_dms(p, 0) == OVX_SUCCESS) return OVX_SUCCESS;
    release_all(p);
    return report_dms(p);
  }
  // Without a session there is nothing to wait for. Open channels imply reserved codecs, so
  // release_all covers both; with reservations alone the codec release is enough.
  if (p.mmi->flags & OVX_MMI_CHANNELS_OPEN) {
    release_all(p);
  } else if (p.mmi->flags & OVX_MMI_CODECS_RESERVED) {
    send_rel_res(p);
  }
  return report_dms(p);
}

// Ends the media without waiting for an answer and reports the deletion in the same step. It
// differs from send_awaited_dms in sending the delete with release flag 1.
ovx_return_t release_media_now(MmiPdb& p) {
  p.mmi->proc = OVX_MMI_PROC_DELETE_SESSION;
  if (p.mmi->flags & OVX_MMI_SESSION_CREATED) {
    (void)send_dms(p, 1);
    // send() leaves the state alone for requests without an awaited answer, so it is set here.
    p.mmi->state = OVX_MMI_00_IDLE;
    release_all(p);
    p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_SESSION_CREATED);
  } else if (p.mmi->flags & OVX_MMI_CHANNELS_OPEN) {
    release_all(p);
  } else if (p.mmi->flags & OVX_MMI_CODECS_RESERVED) {
    send_rel_res(p);
  }
  return report_dms(p);
}

// h_delete_waiting answers a plain delete without sending anything; the next response handler sees
// this state in CC and winds the procedure up.
bool cc_deleting(MmiPdb& p) { return p.call->present_state == OVX_CC_07_AWT_DMS_RESP; }

// A response while CC waits for the deletion: the procedure is abandoned.
ovx_return_t abandon(MmiPdb& p, ovx_u8 event, bool success) {
  ovx_call_trace(p.glb, 196, event);
  // Outside a create the call may already have a session, so the full delete path is taken. A
  // create is undone according to how far it got.
  if (p.mmi->proc != OVX_MMI_PROC_CREATE) return send_awaited_dms(p);
  switch (event) {
    case OVX_MMI_EV_GCL_RESP:
      if (success) send_rel_res(p);
      break;
    case OVX_MMI_EV_OPEN_CHANNEL_RESP:
      // The codecs were reserved in an earlier step and are released whatever the answer; channels
      // are closed only if the answer says they were opened.
      send_rel_res(p);
      if (success) {
        p.all_streams_selector = true;
        send_close_channel(p);
        p.all_streams_selector = false;
      }
      break;
    case OVX_MMI_EV_CMS_RESP:
      // The session now exists, so it has to be deleted and that answer awaited. This relies on
      // h_cms_resp having set the session mark before calling.
      if (success) return send_awaited_dms(p);
      // The session was refused, so the streams still at status 1 are those whose channels and
      // codecs are left over.
      p.accepted_selector = true;
      send_close_channel(p);
      send_rel_res(p);
      break;
    default: break;
  }
  return report_dms(p);
}

// The response names exactly the streams the request carried.
bool resp_streams_ok(MmiPdb& p, std::vector<ovx_u8> named) {
  // Both lists are sorted copies, so order does not matter but number does: sent {1, 2} accepts
  // {2, 1} and refuses {1} or {1, 1, 2}. Callers add the refused ids to the granted ones first, as
  // each requested stream must appear once.
  std::vector<ovx_u8> sent = p.mmi->sent_streams;
  std::sort(named.begin(), named.end());
  std::sort(sent.begin(), sent.end());
  if (named == sent) return true;
  ovx_port_print_log("[MMI]: MEDIA MANAGER failure");
  return false;
}

template <class T>
const T* response(MmiPdb& p) {
  // Gives nullptr if no API message came or its payload is of another type; most handlers report
  // that as a media-manager failure.
  return p.api != nullptr ? std::get_if<T>(&p.api->payload) : nullptr;
}

ovx_mmi_req_entry_st* entry_of(std::vector<ovx_mmi_req_entry_st>& v, ovx_u8 id) {
  for (ovx_mmi_req_entry_st& e : v) {
    if (e.stream_id == id) return &e;
  }
  return nullptr;
}

// ---- cell handlers ----

ovx_return_t h_default(MmiPdb& p) {
  // An event that does not fit the state is traced and dropped. Success is returned, so the sender
  // does not take it for an error.
  ovx_call_trace(p.glb, 209, p.mmi->state, p.mmi->event);
  return OVX_SUCCESS;
}

ovx_return_t h_create(MmiPdb& p) {
  ovx_mmi_req_streams_st t;
  for (const ovx_stream_sdp_info_st& s : p.call->streams) {
    // Each active stream starts with status 1 and its modify pending; later steps only take
    // streams out by setting the status to 0.
    if (s.stream_status & OVX_STREAM_ACTIVE) t.created.push_back({s.stream_id, s.stream_type, 0, 1, 1});
  }
  p.mmi->req = std::move(t);
  p.mmi->proc = OVX_MMI_PROC_CREATE;
  // On failure nothing is reported to CC through a message; it learns of it from the return value.
  if (send_gcl(p) != OVX_SUCCESS) {
    p.mmi->req.reset();
    return OVX_FAILURE;
  }
  p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_MEDIA_CLEARED);
  return OVX_SUCCESS;
}

ovx_return_t h_modify(MmiPdb& p) {
  const auto* req = static_cast<const ovx_mmi_mms_req_st*>(p.msg->payload);
  if (req == nullptr) return OVX_FAILURE;
  // Copied because later responses read the lists after this message has gone: h_dms_resp and
  // h_mms_resp start the next part of the modify from them.
  p.mmi->modify = *req;
  ovx_mmi_req_streams_st t;
  for (const ovx_mmi_changed_stream_st& c : req->changed) {
    t.changed.push_back({c.stream_id, c.stream_type, c.media_modify, 1, 1});
  }
  for (ovx_u8 id : req->add_list) {
    const ovx_stream_sdp_info_st* s = stream(p, id);
    t.added.push_back({id, s != nullptr ? s->stream_type : ovx_u8{0}, 0, 1, 1});
  }
  if (!req->changed.empty()) t.list_bits |= 0x01;
  if (!req->add_list.empty()) t.list_bits |= 0x02;
  p.mmi->req = std::move(t);
  ovx_return_t r = OVX_FAILURE;
  // Only the first part that has work is started here. With stream 2 to delete, 1 to change and 3
  // to add, the delete goes out now, its answer leads to the change of 1, and that answer to the
  // codec request for 3.
  if (!req->delete_list.empty()) {
    p.mmi->proc = OVX_MMI_PROC_DELETE_STREAMS;
    ovx_port_print_log("\n[MMI]: ovx_mmi_process_mms_delete_action \n");
    r = send_dms(p, 0);
    if (r != OVX_SUCCESS) release_all(p);
  } else if (!req->changed.empty()) {
    p.mmi->proc = OVX_MMI_PROC_CHANGE_STREAMS;
    bool commit_first = false, gcl_first = false;
    for (const ovx_mmi_req_entry_st& e : p.mmi->req->changed) {
      if (e.stream_type == OVX_STREAM_TYPE_TBCP) continue;
      // One stream with 0x40 or 0x20 sends the whole procedure to a commit first, even if another
      // needs a codec list. Failing that, 0x200, 0x10 or 0x08 asks for codecs, and anything else
      // goes straight to the modify request.
      if (e.media_modify & 0x60) {
        commit_first = true;
        break;
      }
      if (e.media_modify & 0x218) gcl_first = true;
    }
    r = commit_first ? send_commit(p) : gcl_first ? send_gcl(p) : send_mms(p);
  } else if (!req->add_list.empty()) {
    p.mmi->proc = OVX_MMI_PROC_ADD_STREAMS;
    r = send_gcl(p);
  }
  // Also reached if all three lists are empty: r is still a failure then, and the stored data must
  // not outlive the request.
  if (r != OVX_SUCCESS) end_procedure(p);
  return r;
}

ovx_return_t h_delete_idle(MmiPdb& p) {
  const auto* flag = static_cast<const ovx_u8*>(p.msg->payload);
  // The media was already reported as gone, so a second delete is refused and not reported as done
  // again.
  if (p.mmi->flags & OVX_MMI_MEDIA_CLEARED) {
    ovx_call_error(p.glb, &p.msg->ecode, OVX_ERR_NO_MMI_CONTEXT);
    return OVX_FAILURE;
  }
  // A missing payload counts as flag 0, so the delete then waits for the media manager's answer.
  if (flag != nullptr && *flag) {
    ovx_call_trace(p.glb, 193);
    return release_media_now(p);
  }
  ovx_call_trace(p.glb, 192);
  return send_awaited_dms(p);
}

// Handles a delete while a response is awaited. A plain delete leaves the work to that response; a
// set flag ends things now, and the state decides what has to be released.
ovx_return_t h_delete_waiting(MmiPdb& p) {
  const auto* flag = static_cast<const ovx_u8*>(p.msg->payload);
  if (flag == nullptr || *flag == 0) {
    ovx_call_trace(p.glb, 192);
    return OVX_SUCCESS;
  }
  ovx_call_trace(p.glb, 193);
  switch (p.mmi->state) {
    case OVX_MMI_02_AWT_CMS_RESP:
    case OVX_MMI_04_AWT_MMS_RESP: return release_media_now(p);
    case OVX_MMI_01_AWT_GCL_RESP:
    case OVX_MMI_06_AWT_OPEN_CHANNEL_RESP:
      // Streams are being added to a call that already has media, so the session itself has to go
      // as well.
      if (p.mmi->proc == OVX_MMI_PROC_ADD_STREAMS) return release_media_now(p);
      p.mmi->proc = OVX_MMI_PROC_DELETE_SESSION;
      send_rel_res(p);
      p.mmi->state = OVX_MMI_00_IDLE;
      // These early stages of a create or change release their codecs and go idle without a report
      // to CC.
      return OVX_SUCCESS;
    case OVX_MMI_03_AWT_CODEC_COMMIT_RESP:
      if (p.mmi->proc != OVX_MMI_PROC_CREATE) return release_media_now(p);
      send_rel_res(p);
      p.mmi->state = OVX_MMI_00_IDLE;
      return OVX_SUCCESS;
    default:
      p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_SESSION_CREATED);
      // The session delete is already on its way, so just codecs and channels are left to release,
      // and again no report is sent.
      if (p.mmi->proc == OVX_MMI_PROC_DELETE_SESSION) {
        release_all(p);
        p.mmi->state = OVX_MMI_00_IDLE;
        return OVX_SUCCESS;
      }
      return release_media_now(p);
  }
}

ovx_return_t h_mm_deleted(MmiPdb& p) {
  // Clearing the session mark keeps a later cleanup from sending a delete for a session the media
  // manager has already dropped.
  p.mmi->flags &= static_cast<ovx_u8>(~(OVX_MMI_REVERT_TO_COMMITTED | OVX_MMI_SESSION_CREATED));
  p.mmi->flags |= OVX_MMI_MEDIA_CLEARED;
  return report_err(p, OVX_MMI_ERR_MM_DELETED);
}

ovx_return_t h_forceful(MmiPdb& p) {
  // A local SDP on any stream is taken as the sign that media was set up; without one there is
  // nothing to release.
  const bool any_local = std::any_of(p.call->streams.begin(), p.call->streams.end(),
                                     [](const ovx_stream_sdp_info_st& s) { return s.local_sdp.has_value(); });
  if (any_local) {
    p.mmi->proc = OVX_MMI_PROC_DELETE_SESSION;
    (void)send_dms(p, 1);
    p.mmi->state = OVX_MMI_00_IDLE;
    release_all(p);
  }
  end_procedure(p);
  p.mmi->flags |= OVX_MMI_MEDIA_CLEARED;
  // Traced by hand, since end_procedure goes to idle without set_state. CC gets no report on this
  // path.
  ovx_call_trace(p.glb, 188, 0);
  return OVX_SUCCESS;
}

ovx_return_t h_gcl_resp(MmiPdb& p) {
  // The awaited answer is here, so the state goes to idle first; if a follow-up request is sent,
  // send() moves it on to the next awaited state.
  p.mmi->state = OVX_MMI_00_IDLE;
  const auto* r = response<ovx_get_codec_list_resp_st>(p);
  if (r == nullptr) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  // The request is present here: ovx_mmi_process_mesg replaces the handler with h_default if none
  // is stored.
  ovx_mmi_req_streams_st& t = *p.mmi->req;
  if (cc_deleting(p)) return abandon(p, OVX_MMI_EV_GCL_RESP, r->result != 0);
  if (r->result == 0) {
    ovx_call_trace(p.glb, 194);
    // A release cause that was set earlier is kept.
    if (r->error_cause == 100 && p.call->release_cause == 0) p.call->release_cause = 6;
    if (p.mmi->proc == OVX_MMI_PROC_CREATE) {
      t.result = 0;
      return report_cms(p);
    }
    if (p.mmi->proc == OVX_MMI_PROC_ADD_STREAMS) {
      if (!t.added.empty()) t.added.front().status = 0;
      return report_mms(p);
    }
    // No fallback remains if this was already the revert or if an entry needs bit 0x200, so it
    // becomes an error and not a refused change.
    const bool hard = (p.mmi->flags & OVX_MMI_REVERT_TO_COMMITTED) ||
                      std::any_of(t.changed.begin(), t.changed.end(),
                                  [](const ovx_mmi_req_entry_st& e) { return (e.media_modify & 0x200) != 0; });
    if (hard) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
    // Codec changes are refused, yet other changes of the same request may still go through. With
    // stream 1 at 0x08 and stream 2 at 0x01, stream 1 gets status 0 and nothing pending, and the
    // modify request carries just stream 2.
    bool other = false;
    for (ovx_mmi_req_entry_st& e : t.changed) {
      if (e.media_modify & 0x18) {
        e.status = 0;
        e.modify_pending = 0;
      } else {
        other = true;
      }
    }
    if (other && send_mms(p) == OVX_SUCCESS) return OVX_SUCCESS;
    t.result = 0;
    return report_mms(p);
  }
  std::vector<ovx_u8> named;
  for (const ovx_stream_capab_st& s : r->streams.streams) named.push_back(s.stream_id);
  // Bit 0x01 says that a list of refused ids is present; together with the granted streams it must
  // cover the request.
  if (r->bit_mask & 0x01) named.insert(named.end(), r->stream_ids.bytes.begin(), r->stream_ids.bytes.end());
  if (!resp_streams_ok(p, named)) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  ovx_call_trace(p.glb, 195);
  if (p.mmi->proc == OVX_MMI_PROC_CHANGE_STREAMS) {
    for (ovx_u8 id : (r->bit_mask & 0x01) ? r->stream_ids.bytes : std::vector<ovx_u8>{}) {
      if (ovx_mmi_req_entry_st* e = entry_of(t.changed, id); e != nullptr && (e->media_modify & 0x18)) {
        // Both fields are needed: status keeps the entry out of the commit, modify_pending out of
        // the modify request.
        e->status = 0;
        e->modify_pending = 0;
      }
    }
    bool commit = false;
    for (const ovx_stream_capab_st& a : r->streams.streams) {
      ovx_mmi_req_entry_st* e = entry_of(t.changed, a.stream_id);
      ovx_stream_sdp_info_st* s = stream(p, a.stream_id);
      if (e == nullptr || s == nullptr || e->stream_type == OVX_STREAM_TYPE_TBCP) continue;
      if (e->media_modify & 0x218) {
        // New codecs for bit 0x200 go into applied_sdp, for 0x10 and 0x08 into local_sdp, where
        // send_commit reads them for 0x08.
        std::optional<ovx_internal_sdp_st>& target = (e->media_modify & 0x200) ? s->applied_sdp : s->local_sdp;
        if (!target) target = ovx_internal_sdp_st{};
        target->sdp.codecs = a.codecs;
        // 0x10 alone needs no commit and leads directly to the modify request.
        if (e->media_modify & 0x208) commit = true;
      }
    }
    return commit ? send_commit(p) : send_mms(p);
  }
  // create and add
  std::vector<ovx_mmi_req_entry_st>& v = open_entries(p);
  if (p.mmi->proc == OVX_MMI_PROC_CREATE) {
    for (const ovx_stream_capab_st& a : r->streams.streams) {
      // telephone-event carries only key tones and no speech, so audio with nothing else is
      // unusable and the create fails with its codecs released.
      if (a.stream_type == OVX_STREAM_TYPE_AUDIO && a.codecs.codecs.size() == 1 &&
          a.codecs.codecs.front().name.text == "telephone-event") {
        ovx_port_print_log("\n[MMI]: Only telephone-event codec received in GCL response");
        send_rel_res(p);
        t.result = 0;
        return report_cms(p);
      }
    }
  }
  if (r->bit_mask & 0x01) {
    for (ovx_u8 id : r->stream_ids.bytes) {
      if (ovx_mmi_req_entry_st* e = entry_of(v, id)) e->status = 0;
    }
  }
  for (const ovx_stream_capab_st& a : r->streams.streams) {
    ovx_mmi_req_entry_st* e = entry_of(v, a.stream_id);
    ovx_stream_sdp_info_st* s = stream(p, a.stream_id);
    if (e == nullptr || s == nullptr || e->status != 1 || e->stream_type == OVX_STREAM_TYPE_TBCP) continue;
    // Set as soon as one stream has usable codecs, so a later delete knows there is something to
    // give back.
    p.mmi->flags |= OVX_MMI_CODECS_RESERVED;
    if (!s->local_sdp) s->local_sdp = ovx_internal_sdp_st{};
    s->local_sdp->sdp.codecs = a.codecs;
    // The reverse of the mapping in capab_from: answer bit 0x02 becomes SDP bit 0x04, and 0x04
    // becomes 0x02.
    if (a.bit_mask & 0x02) {
      s->local_sdp->sdp.audio = a.audio;
      s->local_sdp->sdp.video = a.video;
      s->local_sdp->sdp.bit_mask |= 0x04;
    }
    if (a.bit_mask & 0x04) {
      s->local_sdp->sdp.attribs = a.attribs;
      s->local_sdp->sdp.bit_mask |= 0x02;
    }
  }
  ovx_return_t sent;
  // If the peer's SDP is known the codecs can be fixed now, so a commit comes first; otherwise
  // channels are opened straight away. For a create that means an incoming call with a snapshot,
  // for an add at least one accepted stream with a remote SDP.
  const bool peer_offered = p.mmi->proc == OVX_MMI_PROC_CREATE
                                ? ((p.call->call_status & OVX_CALL_INCOMING) && p.mmi->snapshot)
                                : std::any_of(v.begin(), v.end(), [&](const ovx_mmi_req_entry_st& e) {
                                    const ovx_stream_sdp_info_st* s = stream(p, e.stream_id);
                                    return e.status == 1 && s != nullptr && remote_sdp(p, *s) != nullptr;
                                  });
  sent = peer_offered ? send_commit(p) : send_open_channel(p);
  if (sent == OVX_SUCCESS) return OVX_SUCCESS;
  // Nothing was sent, so no answer will come; the streams are marked refused and the result is
  // reported now.
  for (ovx_mmi_req_entry_st& e : v) e.status = 0;
  return p.mmi->proc == OVX_MMI_PROC_CREATE ? report_cms(p) : report_mms(p);
}

ovx_return_t h_open_channel_resp(MmiPdb& p) {
  p.mmi->state = OVX_MMI_00_IDLE;
  const auto* r = response<ovx_open_media_channel_resp_st>(p);
  if (r == nullptr) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  if (cc_deleting(p)) return abandon(p, OVX_MMI_EV_OPEN_CHANNEL_RESP, r->result != 0);
  ovx_mmi_req_streams_st& t = *p.mmi->req;
  std::vector<ovx_mmi_req_entry_st>& v = open_entries(p);
  if (r->result == 0) {
    ovx_call_trace(p.glb, 194);
    if (p.mmi->proc == OVX_MMI_PROC_CREATE) {
      t.result = 0;
      return report_cms(p);
    }
    // The statuses must change before the release, because send_rel_res lists the entries with
    // status 0.
    for (ovx_mmi_req_entry_st& e : v) e.status = 0;
    send_rel_res(p);
    return report_mms(p);
  }
  std::vector<ovx_u8> named;
  // In this answer value2 holds the stream id.
  for (const ovx_open_channel_st& c : r->channels) named.push_back(c.value2);
  if (!resp_streams_ok(p, named)) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  ovx_call_trace(p.glb, 236, r->result);
  bool good = false;
  for (const ovx_open_channel_st& c : r->channels) {
    ovx_stream_sdp_info_st* s = stream(p, c.value2);
    ovx_mmi_req_entry_st* e = entry_of(v, c.value2);
    if (s == nullptr || e == nullptr) continue;
    if (!is_ipv4_with_port(c.local)) {
      e->status = 0;
      continue;
    }
    if (!s->local_sdp) s->local_sdp = ovx_internal_sdp_st{};
    s->local_sdp->sdp.rtp = c.local;
    good = true;
  }
  // One stream with a usable address is enough to go on; the refused ones are left out by
  // send_cms, which takes status 1 only.
  if (!good) {
    ovx_port_print_log("\n[OVX_ALARM]");
    ovx_port_print_log("[MMI]: INVALID response for OPEN_CHANNEL_REQ");
    for (ovx_mmi_req_entry_st& e : v) e.status = 0;
    return p.mmi->proc == OVX_MMI_PROC_CREATE ? report_cms(p) : report_mms(p);
  }
  // Marked for a create so that a delete before the session exists knows it has channels to close.
  if (p.mmi->proc == OVX_MMI_PROC_CREATE) p.mmi->flags |= OVX_MMI_CHANNELS_OPEN;
  return send_cms(p);
}

ovx_return_t h_cms_resp(MmiPdb& p) {
  p.mmi->state = OVX_MMI_00_IDLE;
  const auto* r = response<ovx_create_media_session_resp_st>(p);
  if (r == nullptr) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  // Must come before the check for a deletion: abandon sends the delete only if the session is
  // marked as created.
  if (r->result != 0) p.mmi->flags |= OVX_MMI_SESSION_CREATED;
  if (cc_deleting(p)) return abandon(p, OVX_MMI_EV_CMS_RESP, r->result != 0);
  ovx_mmi_req_streams_st& t = *p.mmi->req;
  std::vector<ovx_mmi_req_entry_st>& v = open_entries(p);
  if (r->result == 0) {
    ovx_call_trace(p.glb, 194);
    // The streams still at status 1 are the ones holding codecs and channels for the refused
    // session, so those are selected. In the add case their status is set to 0 only after the
    // release, or nothing would match.
    p.accepted_selector = true;
    send_rel_res(p);
    send_close_channel(p);
    p.accepted_selector = false;
    t.result = 0;
    if (p.mmi->proc == OVX_MMI_PROC_CREATE) return report_cms(p);
    for (ovx_mmi_req_entry_st& e : v) e.status = 0;
    return report_mms(p);
  }
  std::vector<ovx_u8> named;
  // In these entries bit_mask holds the stream id.
  for (const ovx_accepted_stream_st& a : r->streams) named.push_back(a.bit_mask);
  if (r->bit_mask & 0x01) named.insert(named.end(), r->stream_ids.bytes.begin(), r->stream_ids.bytes.end());
  if (!resp_streams_ok(p, named)) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  ovx_call_trace(p.glb, 230, r->result, r->bit_mask);
  if (r->bit_mask & 0x01) {
    for (ovx_u8 id : r->stream_ids.bytes) {
      if (ovx_mmi_req_entry_st* e = entry_of(v, id)) e->status = 0;
    }
    // With the default selector this releases the entries at status 0, which the loop above has
    // just marked.
    send_rel_res(p);
    send_close_channel(p);
  }
  bool all_applied = true;
  for (const ovx_accepted_stream_st& a : r->streams) {
    ovx_mmi_req_entry_st* e = entry_of(v, a.bit_mask);
    ovx_stream_sdp_info_st* s = stream(p, a.bit_mask);
    if (e == nullptr || s == nullptr || e->status != 1 || e->stream_type == OVX_STREAM_TYPE_TBCP) continue;
    const bool av = e->stream_type == OVX_STREAM_TYPE_AUDIO || e->stream_type == OVX_STREAM_TYPE_VIDEO;
    // Audio and video must use plain RTP/AVP; other stream types need just an IPv4 address with a
    // port.
    if ((av && a.sdp.stream_value != OVX_TRANSPORT_RTP_AVP) || !is_ipv4_with_port(a.sdp.rtp)) {
      ovx_port_print_log("\n[OVX_ALARM]");
      ovx_port_print_log("[MMI]: Corrupt Address in CMS resp");
      e->status = 0;
      // One stream with a bad address turns the whole answer into an error report, even if the
      // others are fine.
      all_applied = false;
      continue;
    }
    if (!s->local_sdp) s->local_sdp = ovx_internal_sdp_st{};
    s->local_sdp->sdp.codecs = a.sdp.codecs;
    s->local_sdp->sdp.audio = a.sdp.audio;
    s->local_sdp->sdp.video = a.sdp.video;
    s->local_sdp->sdp.rtp = a.sdp.rtp;
    s->local_sdp->sdp.stream_value = a.sdp.stream_value;
  }
  if (p.mmi->proc == OVX_MMI_PROC_CREATE) {
    return all_applied ? report_cms(p) : report_err(p, OVX_MMI_ERR_MM_FAILURE);
  }
  return all_applied ? report_mms(p) : report_err(p, OVX_MMI_ERR_MM_FAILURE);
}

ovx_return_t h_commit_resp(MmiPdb& p) {
  p.mmi->state = OVX_MMI_00_IDLE;
  const auto* r = response<ovx_codec_commit_resp_st>(p);
  if (r == nullptr) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  if (cc_deleting(p)) {
    ovx_call_trace(p.glb, (p.mmi->flags & OVX_MMI_SESSION_CREATED) ? 197 : 198);
    // A session means this commit belonged to a change of a running call, so the session is
    // deleted and that answer awaited. Otherwise the codecs are released and the deletion reported
    // at once.
    if (p.mmi->flags & OVX_MMI_SESSION_CREATED) return send_awaited_dms(p);
    send_rel_res(p);
    return report_dms(p);
  }
  ovx_mmi_req_streams_st& t = *p.mmi->req;
  const bool reverting = (p.mmi->flags & OVX_MMI_REVERT_TO_COMMITTED) != 0;
  if (r->result == 0) {
    ovx_call_trace(p.glb, 194);
    if (p.mmi->proc == OVX_MMI_PROC_CHANGE_STREAMS) {
      // The failure is final if this commit was already the revert, which limits the fallback to a
      // single try, or if an entry carries 0x200, 0x40 or 0x20.
      const bool hard = reverting || std::any_of(t.changed.begin(), t.changed.end(), [](const ovx_mmi_req_entry_st& e) {
                          return (e.media_modify & 0x260) != 0;
                        });
      if (hard) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
      for (ovx_mmi_req_entry_st& e : t.changed) {
        // Marked as refused so that the commit below, now in revert mode, picks these entries and
        // sends their last committed SDP.
        if ((e.media_modify & 0x08) && e.status == 1) e.status = 0;
      }
      p.mmi->flags |= OVX_MMI_REVERT_TO_COMMITTED | OVX_MMI_COMMIT_AFTER_CODEC_CHANGE;
      return send_commit(p);
    }
    if (p.mmi->proc == OVX_MMI_PROC_CREATE) {
      t.result = 0;
      return report_cms(p);
    }
    send_rel_res(p);
    for (ovx_mmi_req_entry_st& e : t.added) e.status = 0;
    return report_mms(p);
  }
  std::vector<ovx_u8> named;
  for (const ovx_committed_stream_st& s : r->streams) named.push_back(s.value);
  if (r->bit_mask & 0x01) named.insert(named.end(), r->stream_ids.bytes.begin(), r->stream_ids.bytes.end());
  if (!resp_streams_ok(p, named)) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  ovx_call_trace(p.glb, 195);
  // Each commit answer replaces the whole record, so cut_to_committed works with the streams of
  // the latest commit alone.
  p.mmi->committed.clear();
  for (const ovx_committed_stream_st& s : r->streams) {
    ovx_mmi_committed_codecs_st rec;
    rec.stream_id = s.value;
    for (const ovx_committed_codec_st& c : s.codecs) {
      ovx_mmi_committed_codec_st k;
      k.param_present = (c.bit_mask & 0x02) ? 1 : 0;
      k.param = c.value_02;
      k.name = c.name.text;
      rec.codecs.push_back(std::move(k));
    }
    p.mmi->committed.push_back(std::move(rec));
  }
  if (p.mmi->proc == OVX_MMI_PROC_CHANGE_STREAMS) {
    if (r->bit_mask & 0x01) {
      for (ovx_u8 id : r->stream_ids.bytes) {
        ovx_mmi_req_entry_st* e = entry_of(t.changed, id);
        if (e == nullptr) continue;
        // A stream refused during a revert has no older state to go back to, and one with 0x200,
        // 0x40 or 0x20 has no fallback either.
        if (reverting || (e->media_modify & 0x260)) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
        e->status = 0;
      }
    }
    bool recommit = false, modify = false;
    for (const ovx_mmi_req_entry_st& e : t.changed) {
      // A refused codec change outside a revert asks for another commit, which comes before any
      // modify request. During the revert the same entry counts as a modify, so the loop ends
      // there: if stream 1 at 0x08 is refused, its old codecs are committed and then the modify
      // request goes out.
      if ((e.media_modify & 0x08) && e.status == 0 && !reverting) recommit = true;
      else if (((e.media_modify & 0x08) || reverting) && e.stream_type != OVX_STREAM_TYPE_TBCP) modify = true;
      else if (e.media_modify & 0x260) modify = true;
    }
    if (recommit) {
      p.mmi->flags |= OVX_MMI_REVERT_TO_COMMITTED | OVX_MMI_COMMIT_AFTER_CODEC_CHANGE;
      return send_commit(p);
    }
    if (modify) return send_mms(p);
    for (ovx_mmi_req_entry_st& e : t.added) e.status = 0;
    return report_mms(p);
  }
  std::vector<ovx_mmi_req_entry_st>& v = open_entries(p);
  if (r->bit_mask & 0x01) {
    for (ovx_u8 id : r->stream_ids.bytes) {
      if (ovx_mmi_req_entry_st* e = entry_of(v, id)) e->status = 0;
    }
    // The refused streams have status 0 by now, so they are the ones released; the rest go on to
    // their channels.
    send_rel_res(p);
  }
  return send_open_channel(p);
}

ovx_return_t h_mms_resp(MmiPdb& p) {
  p.mmi->state = OVX_MMI_00_IDLE;
  const auto* r = response<ovx_modify_media_session_resp_st>(p);
  if (r == nullptr) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  if (cc_deleting(p)) return abandon(p, OVX_MMI_EV_MMS_RESP, r->result != 0);
  ovx_mmi_req_streams_st& t = *p.mmi->req;
  if (r->result == 0) {
    ovx_call_trace(p.glb, 194);
    t.result = 0;
    // Without a session there is no earlier media to return to, so the failure is reported as it
    // stands.
    if ((p.mmi->flags & OVX_MMI_SESSION_CREATED) == 0) return report_mms(p);
    bool codec_revert = false, commit_revert = false;
    for (ovx_mmi_req_entry_st& e : t.changed) {
      // These changes cannot be taken back, and a codec change that fails during its own revert
      // has used up its fallback.
      if ((e.media_modify & 0x3E0) || ((e.media_modify & 0x08) && (p.mmi->flags & OVX_MMI_REVERT_TO_COMMITTED))) {
        return report_err(p, OVX_MMI_ERR_MM_FAILURE);
      }
      if (e.media_modify & 0x08) codec_revert = true;
      else if (e.media_modify & 0x10) commit_revert = true;
      if (e.media_modify & 0x1F) e.status = 0;
    }
    // Additions are given up with the failed change. If the list stayed, the answer to the revert
    // would start them further below.
    if (p.mmi->modify) p.mmi->modify->add_list.clear();
    for (ovx_mmi_req_entry_st& e : t.added) e.status = 0;
    if (codec_revert || commit_revert) {
      p.mmi->flags |= OVX_MMI_REVERT_TO_COMMITTED;
      // Going back on a codec change (0x08) needs a new codec list with the committed SDP, while
      // for 0x10 alone a commit is enough.
      const ovx_return_t sent = codec_revert ? send_gcl(p) : send_commit(p);
      if (sent == OVX_SUCCESS) return OVX_SUCCESS;
      p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_REVERT_TO_COMMITTED);
    }
    return report_mms(p);
  }
  std::vector<ovx_u8> named;
  for (const ovx_accepted_stream_st& a : r->streams) named.push_back(a.bit_mask);
  if (r->bit_mask & 0x01) named.insert(named.end(), r->stream_ids.bytes.begin(), r->stream_ids.bytes.end());
  if (!resp_streams_ok(p, named)) return report_err(p, OVX_MMI_ERR_MM_FAILURE);
  ovx_call_trace(p.glb, 195);
  bool codec_revert = false, commit_revert = false;
  if (r->bit_mask & 0x01) {
    for (ovx_u8 id : r->stream_ids.bytes) {
      ovx_mmi_req_entry_st* e = entry_of(t.changed, id);
      if (e == nullptr) continue;
      const bool session = (p.mmi->flags & OVX_MMI_SESSION_CREATED) != 0;
      // Status 0 here means the stream had been refused before and this was the attempt to restore
      // it, so nothing is left to try.
      if ((e->media_modify & 0x3C0) || ((e->media_modify & 0x20) && session) || e->status == 0) {
        return report_err(p, OVX_MMI_ERR_MM_FAILURE);
      }
      if (e->media_modify & 0x20) {
        t.result = 0;
        return report_mms(p);
      }
      e->status = 0;
      if (e->media_modify & 0x08) codec_revert = true;
      if (e->media_modify & 0x10) commit_revert = true;
    }
  }
  for (const ovx_accepted_stream_st& a : r->streams) {
    ovx_mmi_req_entry_st* e = entry_of(t.changed, a.bit_mask);
    ovx_stream_sdp_info_st* s = stream(p, a.bit_mask);
    if (e == nullptr || s == nullptr) continue;
    // A bad address refuses just this stream; the others of the answer are still applied.
    if (!is_ipv4_with_port(a.sdp.rtp)) {
      ovx_port_print_log("\n[OVX_ALARM]");
      ovx_port_print_log("[MMI]: Corrupt Address in MMS resp");
      e->status = 0;
      continue;
    }
    // 0x80, 0x40, 0x10 and 0x04 change the local side, so the answer goes into local_sdp, with
    // codecs only for 0x40 and 0x10. Other changes are recorded in applied_sdp.
    if (e->media_modify & 0xD4) {
      if (!s->local_sdp) s->local_sdp = ovx_internal_sdp_st{};
      s->local_sdp->sdp.audio = a.sdp.audio;
      s->local_sdp->sdp.video = a.sdp.video;
      if (e->media_modify & 0x50) s->local_sdp->sdp.codecs = a.sdp.codecs;
    } else {
      if (!s->applied_sdp) s->applied_sdp = ovx_internal_sdp_st{};
      if (e->media_modify & 0x328) s->applied_sdp->sdp.codecs = a.sdp.codecs;
      const ovx_internal_sdp_st* rs = remote_sdp(p, *s);
      // The peer's address and parameters come from the SDP that was sent, not from the answer,
      // which describes the local side.
      if ((e->media_modify & 0x2A) && rs != nullptr) {
        s->applied_sdp->sdp.rtp = rs->sdp.rtp;
        s->applied_sdp->sdp.rtcp = rs->sdp.rtcp;
        s->applied_sdp->sdp.audio = rs->sdp.audio;
        s->applied_sdp->sdp.video = rs->sdp.video;
        s->applied_sdp->media_mode = rs->media_mode;
      }
      if (!s->local_sdp) s->local_sdp = ovx_internal_sdp_st{};
      if (e->media_modify & 0x328) s->local_sdp->sdp.codecs = a.sdp.codecs;
      if (e->media_modify & 0x20) p.mmi->flags |= OVX_MMI_SESSION_CREATED;
    }
  }
  ovx_return_t sent = OVX_SUCCESS;
  if (codec_revert || commit_revert) {
    p.mmi->flags |= OVX_MMI_REVERT_TO_COMMITTED;
    for (ovx_mmi_req_entry_st& e : t.changed) {
      // Accepted entries have nothing more to send, so the modify request that ends the revert
      // carries just the refused ones.
      if (e.status == 1) e.modify_pending = 0;
    }
    sent = codec_revert ? send_gcl(p) : send_commit(p);
  } else if (p.mmi->modify && !p.mmi->modify->add_list.empty()) {
    p.mmi->proc = OVX_MMI_PROC_ADD_STREAMS;
    sent = send_gcl(p);
  } else {
    return report_mms(p);
  }
  if (sent != OVX_SUCCESS) end_procedure(p);
  return sent;
}

ovx_return_t h_dms_resp(MmiPdb& p) {
  p.mmi->state = OVX_MMI_00_IDLE;
  const auto* r = response<ovx_media_session_cfm_st>(p);
  // A missing or wrongly typed answer counts as a failed delete and not as an error of its own.
  const bool ok = r != nullptr && r->result != 0;
  if (p.mmi->proc == OVX_MMI_PROC_DELETE_STREAMS) {
    if (cc_deleting(p)) return abandon(p, OVX_MMI_EV_DMS_RESP, ok);
    if (!ok) {
      ovx_call_trace(p.glb, 194);
      if (p.mmi->req) p.mmi->req->result = 0;
      return report_mms(p);
    }
    // The codecs of the deleted streams go back before further parts start; proc must still be the
    // stream deletion here, as send_rel_res takes the delete list by it.
    send_rel_res(p);
    if (p.mmi->modify && !p.mmi->modify->changed.empty()) {
      p.mmi->proc = OVX_MMI_PROC_CHANGE_STREAMS;
      return send_mms(p);
    }
    if (p.mmi->modify && !p.mmi->modify->add_list.empty()) {
      p.mmi->proc = OVX_MMI_PROC_ADD_STREAMS;
      return send_gcl(p);
    }
    return report_mms(p);
  }
  // Even a failed delete ends the session as far as the call is concerned: codecs and channels are
  // released and the deletion is reported as done.
  p.mmi->flags &= static_cast<ovx_u8>(~OVX_MMI_SESSION_CREATED);
  if (ok) {
    send_rel_res(p);
  } else {
    ovx_call_trace(p.glb, 194);
    release_all(p);
    ovx_call_trace(p.glb, 188, 0);
  }
  return report_dms(p);
}

// One cell of the state table; name is what ovx_mmi_handler_name returns for it.
struct MmiCell {
  ovx_u8 state;
  ovx_u8 event;
  const char* name;
  Handler fn;
};

// Pairs missing here fall to h_default, so a late answer in the wrong state, such as a codec list
// in state 2, is dropped. A delete request has a cell in each state.
constexpr MmiCell kMmiCells[] = {
    {0, OVX_MMI_EV_CREATE_REQ, "start create procedure", h_create},
    {0, OVX_MMI_EV_MODIFY_REQ, "start modify procedure", h_modify},
    {0, OVX_MMI_EV_DELETE_REQ, "delete in IDLE", h_delete_idle},
    {1, OVX_MMI_EV_DELETE_REQ, "delete while waiting for codecs", h_delete_waiting},
    {1, OVX_MMI_EV_GCL_RESP, "process GCL response", h_gcl_resp},
    {2, OVX_MMI_EV_DELETE_REQ, "delete while waiting", h_delete_waiting},
    {2, OVX_MMI_EV_CMS_RESP, "process CMS response", h_cms_resp},
    {3, OVX_MMI_EV_DELETE_REQ, "delete while waiting for commit", h_delete_waiting},
    {3, OVX_MMI_EV_COMMIT_RESP, "process commit response", h_commit_resp},
    {4, OVX_MMI_EV_DELETE_REQ, "delete while waiting", h_delete_waiting},
    {4, OVX_MMI_EV_MMS_RESP, "process MMS response", h_mms_resp},
    {5, OVX_MMI_EV_DELETE_REQ, "delete while deleting", h_delete_waiting},
    {5, OVX_MMI_EV_DMS_RESP, "process DMS response", h_dms_resp},
    {6, OVX_MMI_EV_DELETE_REQ, "delete while waiting for codecs", h_delete_waiting},
    {6, OVX_MMI_EV_OPEN_CHANNEL_RESP, "process open channel response", h_open_channel_resp},
};

Handler lookup(ovx_u8 state, ovx_u8 event) {
  // These two events act the same in each state and so bypass the table. ovx_mmi_handler_name
  // repeats the order of these tests and has to change with them.
  if (event == OVX_MMI_EV_DMS_IND) return h_mm_deleted;
  if (event == OVX_MMI_EV_FORCEFUL_CLEAR) return h_forceful;
  for (const MmiCell& c : kMmiCells) {
    if (c.state == state && c.event == event) return c.fn;
  }
  return h_default;
}

// Copies the remote SDP of the streams that have one, so that an offer arriving during the
// procedure does not change what its later steps send. With nothing to copy the snapshot stays
// unset and not empty, which the tests on it rely on.
void take_snapshot(MmiPdb& p) {
  p.mmi->snapshot.reset();
  std::vector<ovx_mmi_snapshot_st> snap;
  for (const ovx_stream_sdp_info_st& s : p.call->streams) {
    if (s.remote_sdp) {
      snap.push_back({static_cast<ovx_u8>(s.stream_status & OVX_STREAM_ACTIVE), s.stream_id, s.stream_type,
                      *s.remote_sdp});
    }
  }
  if (!snap.empty()) p.mmi->snapshot = std::move(snap);
}

}  // namespace

bool ovx_mmi_codecs_match(ovx_u8 na, const std::string& a, ovx_u8 nb, const std::string& b) {
  // Static types (below 96) are equal by number alone, and a static one does not match a dynamic
  // one. Dynamic numbers are chosen by each side, so there the names decide: 97 "amrnb" matches
  // 104 "AMR", while 0 against 96 fails whatever the names.
  if (na < 96 && nb < 96) return na == nb;
  if (na < 96 || nb < 96) return false;
  auto norm = [](std::string s) {
    // toupper is undefined for negative values, so a char above 127 has to pass through unsigned
    // char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s == "AMRNB" ? std::string("AMR") : s;
  };
  return norm(a) == norm(b);
}

const char* ovx_mmi_handler_name(ovx_u8 state, ovx_u8 event) {
  // An empty text marks a state or event out of range; a valid pair without a cell gives
  // "default".
  if (state >= OVX_MMI_NUM_STATES || event >= OVX_MMI_NUM_EVENTS) return "";
  if (event == OVX_MMI_EV_DMS_IND) return "MM deleted session";
  if (event == OVX_MMI_EV_FORCEFUL_CLEAR) return "forceful clear";
  for (const MmiCell& c : kMmiCells) {
    if (c.state == state && c.event == event) return c.name;
  }
  return "default";
}

ovx_return_t ovx_mmi_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_MMI);
  // The nothrow form returns nullptr when memory runs out, so the failure reaches the caller as a
  // return code; *data is written only on success.
  auto* d = new (std::nothrow) ovx_mmi_glb_data_st;
  if (d == nullptr) {
    if (ecode != nullptr) *ecode = 1;
    return OVX_FAILURE;
  }
  d->ready = 1;
  *data = d;
  return OVX_SUCCESS;
}

void ovx_mmi_deinit(ovx_glb_pdb_st* glb, void* data) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_MMI);
  delete static_cast<ovx_mmi_glb_data_st*>(data);
}

namespace {

// ---- out-of-call relays ----

ovx_return_t send_media_capab_req(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg) {
  const auto* req = static_cast<const ovx_mmi_media_capab_req_st*>(msg->payload);
  if (req == nullptr) return OVX_SUCCESS;
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_MEDIA_CAPABILITIES_REQ, OVX_MODULE_OVX, OVX_MODULE_MM,
                                           req->call_id, 0);
  auto& r = std::get<ovx_media_capabilities_req_st>(m.payload);
  // Bit 0x01 tells whether a stream list follows; without one the request goes out with the id
  // alone.
  if (req->streams) {
    r.bit_mask = 0x01;
    r.streams = *req->streams;
  }
  ovx_u16 ecode = 0;
  if (ovx_cmn_send_to_external(glb, &m.header, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_call_trace(glb, 215, OVX_MEDIA_CAPABILITIES_REQ, req->call_id);
  ovx_call_trace(glb, 234);
  return OVX_SUCCESS;
}

ovx_return_t send_media_capab_resp(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg, const ovx_api_msg_st& api) {
  const auto* a = std::get_if<ovx_media_capabilities_resp_st>(&api.payload);
  // A success without streams is as useless as a wrong payload: it is logged and dropped, and SIC
  // gets no response.
  if (a == nullptr || (a->result != 0 && a->streams.empty())) {
    generic_failure();
    return OVX_SUCCESS;
  }
  ovx_mmi_media_capab_resp_st r;
  r.call_id = api.header.call_id;
  r.result = a->result;
  if (a->result == 0) {
    r.error_cause = a->error_cause;
  } else {
    // The answer's streams carry no id: they are numbered in their order.
    ovx_u8 id = 1;
    for (const ovx_accepted_stream_st& s : a->streams) {
      ovx_mmi_capab_stream_st n;
      n.stream_id = id++;
      n.stream_type = s.stream_type;
      n.sdp.sdp = s.sdp;
      r.streams.push_back(std::move(n));
    }
  }
  // Goes straight to SIC and not through CM, since no call is involved.
  ovx_module_entry_fn sic = ovx_mrm_module_hooks(OVX_INT_MODULE_SIC).entry;
  ovx_internal_msg_st m;
  m.msg_id = OVX_MMI_MEDIA_CAPAB_RESP;
  m.glb_pdb = glb;
  m.payload = &r;
  ovx_api_header_st* saved = glb->current_api_msg;
  // Hidden while SIC handles the internal message, so that it does not find the media manager's
  // API message as the current one; restored whether or not the call succeeds.
  glb->current_api_msg = nullptr;
  const bool sent = sic != nullptr && sic(&m) == OVX_SUCCESS;
  glb->current_api_msg = saved;
  if (!sent) {
    ovx_call_trace(glb, 55, OVX_MMI_MEDIA_CAPAB_RESP);
    msg->ecode = m.ecode;
    return OVX_SUCCESS;
  }
  ovx_call_trace(glb, 235);
  return OVX_SUCCESS;
}

ovx_return_t send_self_ip_req(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg) {
  ovx_port_print_log("[MMI]:Entered ovx_send_self_ip_req_to_mm\n");
  void* data = nullptr;
  ovx_u16 ecode = 0;
  const ovx_cfg_data_st* cfg =
      ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_CFG, &data, &ecode) == OVX_SUCCESS
          ? static_cast<const ovx_cfg_data_st*>(data)
          : nullptr;
  // Sent with type 0 if the configuration cannot be read; also sent for types 1 and 3 if neither
  // the message nor CC has a text.
  std::string text = "0.0.0.0";
  ovx_u8 type = 0;
  if (cfg != nullptr) {
    type = cfg->self_addr_type;
    if (type == OVX_TRANSPORT_ADDR_IPV4) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", cfg->self_addr[0], cfg->self_addr[1], cfg->self_addr[2],
                    cfg->self_addr[3]);
      // The text in the message comes first; the one stored in CC is used only if the message has
      // none.
      text = buf;
    } else if ((type == 1 || type == 3) && msg->payload != nullptr) {
      text = static_cast<const ovx_string_st*>(msg->payload)->text;
    } else if (const ovx_string_st* given = (type == 1 || type == 3) ? ovx_cc_self_address_text(glb) : nullptr) {
      text = given->text;
    }
  }
  // Keeps the copy below inside the 128-byte text field.
  if (text.size() > 128) text.resize(128);
  // u16 length, 128 bytes of text, u8 address type, one byte of padding.
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CFG_SET_SELF_IP_REQ, OVX_MODULE_OVX, OVX_MODULE_MM, 0xFFFF, 0xFFFE);
  std::vector<ovx_u8> bytes(132, 0);
  bytes[0] = static_cast<ovx_u8>(text.size() >> 8);
  bytes[1] = static_cast<ovx_u8>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 2);
  // Offset 130 is the 2 length bytes plus the 128 text bytes, so the type has a fixed place
  // whatever the text length.
  bytes[130] = type;
  m.payload = ovx_raw_payload_st{std::move(bytes)};
  ovx_port_print_log("[MMI] sending self IP:%s\n", text.c_str());
  const ovx_return_t r = ovx_cmn_send_to_external(glb, &m.header, &ecode);
  ovx_port_print_log("[MMI]: ovx_send_self_ip_req_to_mm\n");
  return r;
}

}  // namespace

ovx_return_t ovx_mmi_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_MMI);
  MmiPdb p;
  p.msg = msg;
  p.glb = glb;
  // The current API message counts only if this message announces one; for an internal request it
  // may still be set from earlier handling.
  ovx_api_header_st* hdr = msg->msg_id == OVX_INT_MSG_API ? glb->current_api_msg : nullptr;
  if (hdr != nullptr) {
    // Messages from the application to the media manager pass through before any call is looked
    // up, so they need no call here.
    if (hdr->source_id == OVX_MODULE_PA && hdr->destination_id == OVX_MODULE_MM) {
      if (hdr->api_id == OVX_MEDIA_SESSION_REQ) {
        ovx_port_print_log("\nApp to MM request buffered in OVX\n");
        return OVX_SUCCESS;
      }
      ovx_u16 ecode = 0;
      return ovx_cmn_send_to_external(glb, hdr, &ecode);
    }
  }
  // The out-of-call messages are handled before the context lookup, which would otherwise drop
  // them for want of a call.
  if (msg->msg_id == OVX_MMI_MEDIA_CAPAB_REQ) return send_media_capab_req(glb, msg);
  if (msg->msg_id == OVX_MMI_SELF_IP_UPDATE) return send_self_ip_req(glb, msg);
  if (hdr != nullptr && hdr->api_id == OVX_MEDIA_CAPABILITIES_RESP) {
    return send_media_capab_resp(glb, msg, *reinterpret_cast<const ovx_api_msg_st*>(hdr));
  }
  auto* ctx = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  // An answer may arrive with no current call, so the call is found by the id in its header; an
  // unknown id is traced and dropped.
  if (ctx == nullptr && hdr != nullptr && hdr->call_id != OVX_NO_CALL_ID) {
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_call_ctx(glb, hdr->call_id, &ctx, &ecode) != OVX_SUCCESS) {
      ovx_call_trace(glb, 208, hdr->call_id);
      return OVX_SUCCESS;
    }
    if (ctx->call_id != hdr->call_id) return OVX_SUCCESS;
    // Stored globally so that the modules called from here work on the same call.
    glb->current_call_ctx = ctx;
  }
  if (ctx == nullptr) return OVX_SUCCESS;
  p.ctx = ctx;
  p.call = ovx_cc_find_call(glb, ctx->call_id);
  if (p.call == nullptr) {
    ovx_call_trace(glb, 208, ctx->call_id);
    return OVX_SUCCESS;
  }
  // Points into the call record. A create below assigns a fresh value in place, so the pointer
  // stays valid.
  p.mmi = &p.call->mmi;
  ovx_call_trace(glb, 210, p.mmi->state);
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_MMI, &data, &ecode) != OVX_SUCCESS || data == nullptr) {
    ovx_call_trace(glb, 208);
    return OVX_FAILURE;
  }
  ovx_u8 event;
  switch (msg->msg_id) {
    case OVX_MMI_CMS_REQ: event = OVX_MMI_EV_CREATE_REQ; break;
    case OVX_MMI_MMS_REQ: event = OVX_MMI_EV_MODIFY_REQ; break;
    case OVX_MMI_DMS_REQ: event = OVX_MMI_EV_DELETE_REQ; break;
    case OVX_INT_MSG_FORCED_CALL_CLEAR: event = OVX_MMI_EV_FORCEFUL_CLEAR; break;
    case OVX_INT_MSG_API:
      if (hdr == nullptr) return OVX_SUCCESS;
      switch (hdr->api_id) {
        case OVX_CREATE_MEDIA_SESSION_RESP: event = OVX_MMI_EV_CMS_RESP; break;
        case OVX_MODIFY_MEDIA_SESSION_RESP: event = OVX_MMI_EV_MMS_RESP; break;
        case OVX_DELETE_MEDIA_SESSION_RESP: event = OVX_MMI_EV_DMS_RESP; break;
        case OVX_DELETE_MEDIA_SESSION_IND: event = OVX_MMI_EV_DMS_IND; break;
        case OVX_GET_CODEC_LIST_RESP: event = OVX_MMI_EV_GCL_RESP; break;
        case OVX_CODEC_COMMIT_RESP: event = OVX_MMI_EV_COMMIT_RESP; break;
        case OVX_OPEN_MEDIA_CHANNEL_RESP: event = OVX_MMI_EV_OPEN_CHANNEL_RESP; break;
        default:
          // An unknown API id is flagged in ecode while the function still returns success; the
          // same holds for unknown internal messages.
          ovx_call_error(glb, &msg->ecode, OVX_ERR_INVALID_API_ID, msg->msg_id, hdr->api_id);
          return OVX_SUCCESS;
      }
      p.api = reinterpret_cast<const ovx_api_msg_st*>(hdr);
      break;
    default:
      ovx_call_error(glb, &msg->ecode, OVX_ERR_INVALID_INT_MSG_ID, msg->msg_id);
      return OVX_SUCCESS;
  }
  // A create starts from default data and discards whatever an earlier procedure left, including
  // snapshot and flags. The snapshot has to be taken after it, or it would be lost.
  if (event == OVX_MMI_EV_CREATE_REQ) p.call->mmi = ovx_mmi_call_data_st{};
  if ((event == OVX_MMI_EV_CREATE_REQ || event == OVX_MMI_EV_MODIFY_REQ) &&
      std::any_of(p.call->streams.begin(), p.call->streams.end(),
                  [](const ovx_stream_sdp_info_st& s) { return s.remote_sdp.has_value(); })) {
    take_snapshot(p);
  }
  p.mmi->event = event;
  ovx_call_trace(glb, 187, event);
  // A response event only reaches its handler in the state that awaits it; a stored procedure
  // always exists there.
  Handler h = lookup(p.mmi->state, event);
  // Without this a late answer would make the handlers read an empty request. The delete response
  // is let through, because deleting a session stores no request and h_dms_resp checks for one
  // itself.
  if (event >= OVX_MMI_EV_GCL_RESP && event <= OVX_MMI_EV_DMS_RESP && h != h_default && !p.mmi->req &&
      !(event == OVX_MMI_EV_DMS_RESP)) {
    h = h_default;
  }
  return h(p);
}
