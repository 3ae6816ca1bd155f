// Drives one call with a random sequence of application requests, SIP-adapter events,
// media-manager responses (answers to the last request, mutated) and timer expiries, then clears
// it forcefully. Every sequence must leave no call, no call context and no timer block behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ims/call/call.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"

namespace {

// Turns the input bytes into a script for the call manager and the media-manager interface, run on
// an engine set up anew for each input. One byte chooses the setup, then up to 64 steps follow,
// each picked by a byte modulo 4 and filled from the bytes after it. Messages the engine sends out
// are copied into the list behind g_mm, and mm_answer shapes the next media-manager answer from
// the newest. After the forced clear, the counts of calls, contexts and timer blocks are compared.
constexpr ovx_u16 kCallId = 9;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  // Past the end it yields 0 instead of failing, so a step begun on the last byte still completes,
  // with zero for its remaining choices.
  uint8_t next() { return pos < size ? data[pos++] : 0; }
  bool done() const { return pos >= size; }
};

// The fuzz harness's own record of what went out; a libFuzzer entry point has no context
// argument to carry it.
std::vector<ovx_api_msg_st>* g_mm = nullptr;

// The cast needs hdr to be the start of a whole ovx_api_msg_st. The message is stored as a copy,
// so mm_answer can read it after the send has returned.
ovx_return_t record_mm(ovx_port_context_st*, ovx_api_header_st* hdr) {
  g_mm->push_back(*reinterpret_cast<ovx_api_msg_st*>(hdr));
  return OVX_SUCCESS;
}
ovx_return_t ssa_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  *data = nullptr;
  return OVX_SUCCESS;
}
ovx_return_t ssa_entry(ovx_internal_msg_st*) { return OVX_SUCCESS; }
ovx_return_t app_sink(ovx_internal_msg_st*) { return OVX_SUCCESS; }

// The application record the configuration module would give: set per input.
ovx_cc_app_conf_st g_app_conf;
// Knows app 1 alone, the id that run() puts into the context of an incoming INVITE; any other id
// is refused and leaves out untouched.
bool fetch_app_conf(ovx_glb_pdb_st*, ovx_u32 app_id, ovx_cc_app_conf_st* out) {
  if (app_id != 1) return false;
  *out = g_app_conf;
  return true;
}

ovx_codec_attrib_st codec(Input& in) {
  static const char* kNames[] = {"H263-2000", "MP4V-ES", "AMR", "telephone-event", "amrnb", ""};
  ovx_codec_attrib_st c;
  c.bit_mask = 0x01;
  c.codec_number = static_cast<ovx_u8>(90 + in.next() % 12);
  c.name.text = kNames[in.next() % 6];
  return c;
}

ovx_sdp_stream_st sdp(Input& in) {
  ovx_sdp_stream_st s;
  s.codecs.codecs.push_back(codec(in));
  s.rtp.type = static_cast<uint8_t>(in.next() % 3);
  s.rtp.ipv4 = {10, 0, 0, in.next()};
  // A byte divisible by 3 gives port 0 and takes no second byte; otherwise the port is 40000 to
  // 40255. Bytes 7 and 20 give 40020.
  s.rtp.port = static_cast<uint16_t>(in.next() % 3 == 0 ? 0 : 40000 + in.next());
  s.stream_value = in.next() % 3;
  return s;
}

// An answer to the last media-manager request, stream ids taken from it and then mutated.
ovx_api_msg_st mm_answer(Input& in, const ovx_api_msg_st* last) {
  static const uint16_t kIds[] = {OVX_GET_CODEC_LIST_RESP, OVX_OPEN_MEDIA_CHANNEL_RESP,
                                  OVX_CREATE_MEDIA_SESSION_RESP, OVX_CODEC_COMMIT_RESP,
                                  OVX_MODIFY_MEDIA_SESSION_RESP, OVX_DELETE_MEDIA_SESSION_RESP,
                                  OVX_DELETE_MEDIA_SESSION_IND, OVX_MEDIA_CAPABILITIES_RESP};
  uint16_t id = kIds[in.next() % 8];
  // Three byte values in four replace the pick with the last request's id plus one, taken as its
  // response; the rest keep an answer that may not belong to it.
  if (last != nullptr && in.next() % 4 != 0) id = static_cast<uint16_t>(last->header.api_id + 1);
  std::vector<ovx_stream_id_st> streams;
  if (last != nullptr) {
    std::visit([&](const auto& p) {
      using T = std::decay_t<decltype(p)>;
      if constexpr (std::is_same_v<T, ovx_get_codec_list_req_st> || std::is_same_v<T, ovx_codec_commit_req_st>) {
        for (const auto& s : p.streams.streams) streams.push_back({s.stream_id, s.stream_type});
      } else if constexpr (std::is_same_v<T, ovx_channel_req_st>) {
        // A channel keeps the type in value1 and the id in value2, so they are swapped here and
        // swapped back when the channel answer is filled.
        for (const auto& c : p.channels) streams.push_back({c.value2, c.value1});
      } else if constexpr (std::is_same_v<T, ovx_create_media_session_req_st> ||
                           std::is_same_v<T, ovx_modify_media_session_req_st>) {
        for (const auto& s : p.streams) streams.push_back({s.stream_id, s.stream_type});
      }
    }, last->payload);
  }
  // A byte divisible by 5 adds a stream of type 2, whose id may repeat one already listed; a
  // second such byte drops the last entry. Once the input has run out both happen: {0, 2} is added
  // and removed again, leaving the list as it was.
  if (in.next() % 5 == 0) streams.push_back({static_cast<uint8_t>(in.next() % 4), 2});
  if (!streams.empty() && in.next() % 5 == 0) streams.pop_back();
  ovx_api_msg_st m = ovx_clib_make_api_msg(id, OVX_MODULE_MM, OVX_MODULE_OVX, kCallId, 1);
  const uint8_t result = in.next() % 4 == 0 ? 0 : 1;
  std::visit([&](auto& p) {
    using T = std::decay_t<decltype(p)>;
    if constexpr (std::is_same_v<T, ovx_get_codec_list_resp_st>) {
      p.result = result;
      for (const auto& s : streams) {
        ovx_stream_capab_st c;
        c.bit_mask = 0x01;
        c.stream_id = s.stream_id;
        c.stream_type = s.stream_type;
        c.codecs.codecs.push_back(codec(in));
        p.streams.streams.push_back(c);
      }
    } else if constexpr (std::is_same_v<T, ovx_open_media_channel_resp_st>) {
      p.result = result;
      for (const auto& s : streams) p.channels.push_back({s.stream_type, s.stream_id, sdp(in).rtp});
    } else if constexpr (std::is_same_v<T, ovx_create_media_session_resp_st> ||
                         std::is_same_v<T, ovx_modify_media_session_resp_st>) {
      p.result = result;
      for (const auto& s : streams) p.streams.push_back({s.stream_id, s.stream_type, sdp(in)});
      if (in.next() % 4 == 0) {
        p.bit_mask = 0x01;
        p.stream_ids.bytes.push_back(in.next() % 4);
      }
    } else if constexpr (std::is_same_v<T, ovx_codec_commit_resp_st>) {
      p.result = result;
      for (const auto& s : streams) {
        ovx_committed_stream_st c;
        c.value = s.stream_id;
        c.codecs.push_back({0x01, {codec(in).name.text}, 0});
        p.streams.push_back(c);
      }
    } else if constexpr (std::is_same_v<T, ovx_media_session_cfm_st>) {
      p.result = result;
    }
  }, m.payload);
  return m;
}

void run(Input& in) {
  std::vector<ovx_api_msg_st> mm;
  g_mm = &mm;
  ovx_port_init_pool_tables();
  ovx_port_init_timer_tables();
  ovx_mrm_clear_module_hooks();
  ovx_glb_pdb_st glb;
  ovx_mrm_init_glb_pdb(&glb);
  glb.scale_factor = 1;
  glb.timer_count = 24;
  glb.log_mode = OVX_LOG_MODE_OFF;
  ovx_call_install_modules();
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SSA, {ssa_init, nullptr, ssa_entry});
  ovx_u16 ecode = 0;
  if (ovx_mrm_init_modules(&glb, &ecode) != OVX_SUCCESS) std::abort();
  ovx_dbm_sizing_st sizing;
  sizing.num_lines = 1;
  sizing.max_calls = 2;
  sizing.max_registrations = 1;
  sizing.service_count = 1;
  sizing.max_apps = 1;
  if (ovx_dbm_init(&glb, &sizing, &ecode) != OVX_SUCCESS) std::abort();
  ovx_cmn_set_sender(record_mm);
  ovx_cc_set_app_sender(&glb, app_sink);
  ovx_cc_set_app_conf_source(&glb, fetch_app_conf);
  // The record is a global that outlives the input. Without this reset, profile entries would pile
  // up and a result would depend on the inputs run before.
  g_app_conf = ovx_cc_app_conf_st{};
  const uint8_t setup = in.next();
  // The engine's UDP server is open; setup bit 0x08 makes the transport TCP only (cause 46).
  void* cfg = nullptr;
  if (ovx_dbm_get_module_glb_data(&glb, OVX_INT_MODULE_CFG, &cfg, &ecode) != OVX_SUCCESS) std::abort();
  static_cast<ovx_cfg_data_st*>(cfg)->per_mode_transport[0] = 0;
  static_cast<ovx_cfg_data_st*>(cfg)->self_transport_mode = (setup & 0x08) != 0 ? 1 : 2;
  g_app_conf.line0 = setup & 0x01;
  if (setup & 0x02) {
    g_app_conf.has_profile = true;
    ovx_stream_capab_st e;
    e.stream_type = static_cast<uint8_t>(1 + (setup >> 4) % 3);
    e.bit_mask = 0x01;
    e.codecs.codecs.push_back(codec(in));
    g_app_conf.profile.push_back(e);
  }
  const char* kSelf = "sip:self@example.org";
  if (setup & 0x04) {
    ovx_line_data_st* line = nullptr;
    ovx_u8 created = 0;
    ovx_address_st self;
    self.address.text = kSelf;
    self.address_type = 3;
    if (ovx_dbm_alloc_line_data(&glb, 0, &line, &created, &ecode) != OVX_SUCCESS ||
        ovx_dbm_add_user_to_line(&glb, 0, &self, &ecode) != OVX_SUCCESS) {
      std::abort();
    }
  }

  // Counts the free blocks by taking them until the pool gives no more, then hands them all back.
  // The limit of 4096 ends the loop in any case, so the count is exact only up to there.
  auto free_timer_blocks = [&] {
    std::vector<ovx_timer_data_st*> taken;
    ovx_u16 e = 0;
    ovx_timer_data_st* b = nullptr;
    while (taken.size() < 4096 && ovx_dbm_get_timer_block(&glb, &b, &e) == OVX_SUCCESS && b != nullptr) {
      taken.push_back(b);
    }
    for (ovx_timer_data_st* t : taken) ovx_dbm_free_timer_block(&glb, t, &e);
    return taken.size();
  };
  // Taken once the modules and the database are up, so blocks they already hold are missing from
  // this count and do not show as a leak at the end.
  const std::size_t timers_before = free_timer_blocks();
  // Looks the context up by call id, giving null when there is none. Call it right before a
  // message that uses the context, as handling the previous one may have released it.
  auto current = [&] {
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 e = 0;
    glb.current_call_ctx = ovx_dbm_fetch_call_ctx(&glb, kCallId, &ctx, &e) == OVX_SUCCESS ? ctx : nullptr;
  };
  static const uint16_t kApp[] = {OVX_CREATE_CALL_REQ, OVX_TERMINATE_CALL_REQ,
                                  OVX_LOCAL_USER_TERMINATE_CALL_RESP, OVX_CALL_MODIFY_REQ,
                                  OVX_INFO_REQ, OVX_LOCAL_USER_ALERTED_REQ, OVX_CONNECT_REQ,
                                  OVX_INFO_CFM, OVX_CALL_HOLD_REQ};
  // The pick below uses the literal 27, this table's length, just as kApp is used with 9. A
  // changed table needs its number changed too, or entries are missed or read past the end.
  static const uint16_t kSsa[] = {2246, 2247, 2248, 2249, 2250, 2251, 2252, 2253, 2254, 2255, 2256,
                                  2257, 2258, 2259, 2260, 2261, 2262, 2268, 2269, 2270, 2273, 2311,
                                  2296, 2297, 2304, 2313, 9999};
  int steps = 0;
  while (!in.done() && steps++ < 64) {
    // Both pointers are dropped first: the previous step's message was a local of its case and is
    // gone, and the context may be gone as well.
    glb.current_api_msg = nullptr;
    glb.current_call_ctx = nullptr;
    ovx_internal_msg_st m;
    m.glb_pdb = &glb;
    switch (in.next() % 4) {
      case 0: {
        ovx_api_msg_st a = ovx_clib_make_api_msg(kApp[in.next() % 9], OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, 1);
        if (auto* r = std::get_if<ovx_local_user_alerted_req_st>(&a.payload)) {
          r->bit_mask = in.next() & 0x03;
          r->value1 = in.next() % 3;
          r->value2 = in.next() % 3;
          r->value_02 = in.next() * 100u;
          if (r->bit_mask & 0x01) r->stream_ids.streams.push_back({static_cast<uint8_t>(in.next() % 4), 2});
        } else if (auto* r = std::get_if<ovx_connect_req_st>(&a.payload)) {
          r->bit_mask = in.next() & 0x01;
          if (r->bit_mask) r->stream_ids.streams.push_back({static_cast<uint8_t>(in.next() % 4), 2});
        } else if (auto* r = std::get_if<ovx_info_req_st>(&a.payload)) {
          if (in.next() & 1) r->bodies.bodies.resize(1);
        } else if (auto* r = std::get_if<ovx_info_cfm_st>(&a.payload)) {
          r->value = in.next() % 3;
          r->bit_mask = in.next() & 0x03;
          r->value_02 = in.next();
        } else if (auto* r = std::get_if<ovx_call_modify_cfm_st>(&a.payload)) {
          r->result = in.next() % 3;
          r->error_cause = in.next();
        } else if (auto* r = std::get_if<ovx_call_modify_req_st>(&a.payload)) {
          r->bit_mask = in.next() & 0x03;
          ovx_stream_capab_st e;
          e.stream_id = static_cast<uint8_t>(in.next() % 4);
          e.stream_type = static_cast<uint8_t>(1 + in.next() % 4);
          // Bit 0x01 is left to the input here, although the other builders of such an entry set
          // it whenever they add a codec, so a codec can come without its bit.
          e.bit_mask = in.next() & 0x09;
          e.setting = in.next() % 6;
          e.codecs.codecs.push_back(codec(in));
          r->streams.streams.push_back(e);
          if (r->bit_mask & 0x02) r->stream_ids.streams.push_back({static_cast<uint8_t>(in.next() % 4), 2});
        }
        if (auto* c = std::get_if<ovx_create_call_req_st>(&a.payload)) {
          c->called_party.address.text = "sip:peer@example.org";
          const uint8_t n = in.next() % 4;
          // Bit 0x40 is set only when streams follow. Their ids run from 1 to n, at most 3, within
          // the 0 to 3 from which later requests draw theirs.
          if (n > 0) c->bit_mask |= 0x40;
          for (uint8_t i = 1; i <= n; ++i) {
            ovx_stream_capab_st s;
            s.bit_mask = 0x01 | (in.next() & 0x08);
            s.setting = in.next() % 6;
            s.stream_id = i;
            s.stream_type = static_cast<uint8_t>(1 + in.next() % 4);
            s.codecs.codecs.push_back(codec(in));
            c->streams.streams.push_back(s);
          }
        }
        glb.current_api_msg = &a.header;
        current();
        m.msg_id = OVX_INT_MSG_API;
        (void)ovx_cm_process_mesg(&m);
        break;
      }
      case 1: {
        ovx_ssa_cc_event_st ev;
        ev.flags = in.next();
        ev.cause = in.next();
        ev.new_branch = in.next() & 1;
        ev.prack_asked = in.next() & 1;
        ev.diversion_usable = in.next() & 1;
        ev.auth_answered = in.next() & 1;
        const uint8_t n = in.next() % 4;
        for (uint8_t i = 1; i <= n; ++i) {
          ovx_ssa_sdp_node_st node;
          node.present = in.next() & 1;
          node.stream_id = static_cast<uint8_t>(in.next() % 2 ? i : in.next());
          node.stream_type = static_cast<uint8_t>(1 + in.next() % 4);
          node.sdp.media_mode = in.next() % 6;
          node.sdp.sdp = sdp(in);
          ev.sdp.push_back(node);
        }
        ev.flags2 = in.next();
        ev.sdp_not_allowed = in.next() & 1;
        ev.info_success = in.next() & 1;
        ev.called_party.address.text = in.next() & 1 ? kSelf : "sip:other@example.org";
        ev.called_party.address_type = 3;
        m.msg_id = kSsa[in.next() % 27];
        current();
        // Only these two events get a context made for them, and only if the call has none. If the
        // allocation fails, the event is still delivered, with a null context.
        if (glb.current_call_ctx == nullptr &&
            (m.msg_id == OVX_SSA_EV_INCOMING_INVITE || m.msg_id == OVX_SSA_EV_RETARGETED_INVITE)) {
          // The SIP adapter makes the context of a new INVITE before it reports it.
          ovx_u16 id = kCallId;
          ovx_call_ctx_st* ctx = nullptr;
          if (ovx_dbm_alloc_call_ctx(&glb, &id, &ctx, &ecode) == OVX_SUCCESS) {
            ctx->app_id = 1;
            glb.current_call_ctx = ctx;
          }
        }
        // One byte value in eight sends the event without a payload; so does an input that has run
        // out, since next() then gives 0.
        m.payload = in.next() % 8 == 0 ? nullptr : &ev;
        (void)ovx_cm_process_mesg(&m);
        break;
      }
      case 2: {
        // The answer is finished before it is processed, because handling it may send new
        // requests, and growth of mm would invalidate the pointer to its last element.
        ovx_api_msg_st r = mm_answer(in, mm.empty() ? nullptr : &mm.back());
        glb.current_api_msg = &r.header;
        m.msg_id = OVX_INT_MSG_API;
        (void)ovx_mmi_process_mesg(&m);
        break;
      }
      default: {
        ovx_cc_call_st* call = ovx_cc_find_call(&glb, kCallId);
        if (call == nullptr) break;
        // The four call timers and the two INFO timers.
        const uint8_t slot = in.next() % (OVX_CC_NUM_CALL_TIMERS + 2);
        // With four call timers, a byte of 10 gives slot 4, which is INFO timer 0. An empty slot
        // ends the step, so an expiry is delivered only for a block the call holds.
        ovx_timer_data_st* t = slot < OVX_CC_NUM_CALL_TIMERS ? call->timer_data[slot]
                                                             : call->info_timer_data[slot - OVX_CC_NUM_CALL_TIMERS];
        if (t == nullptr) break;
        ovx_timer_msg_st tm;
        tm.hdr.api_id = OVX_TIMER_MSG;
        tm.timer_data = t;
        glb.current_api_msg = &tm.hdr;
        m.msg_id = OVX_INT_MSG_API;
        (void)ovx_cm_process_mesg(&m);
        break;
      }
    }
  }
  glb.current_api_msg = nullptr;
  current();
  if (glb.current_call_ctx != nullptr) {
    ovx_internal_msg_st clear;
    clear.glb_pdb = &glb;
    clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
    (void)ovx_mmi_process_mesg(&clear);
    // The first handler had the message by pointer and may have released the context, so the id is
    // set and the context fetched again for the second.
    clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
    current();
    (void)ovx_cm_process_mesg(&clear);
  }
  if (ovx_cc_call_count(&glb) != 0) std::abort();
  const ovx_dbm_pool_desc_st* p = ovx_dbm_get_pool_desc(&glb, OVX_DBM_CALL_POOL);
  std::size_t free_contexts = 0;
  // The free list is a chain of indexes that ends at a value of count or more. With count 2, head
  // 1, free_list[1] = 0 and free_list[0] = 2, the walk visits 1 and 0 and counts 2, so the check
  // passes; a context still held would make it shorter.
  for (ovx_u16 i = p->free_head; i < p->count; i = p->free_list[i]) ++free_contexts;
  if (free_contexts != p->count) std::abort();
  if (free_timer_blocks() != timers_before) std::abort();
  // record_mm writes through g_mm, which points to a local of this function, so the sender is
  // removed before the modules shut down and g_mm is cleared before returning.
  ovx_cmn_set_sender(nullptr);
  ovx_mrm_deinit_modules(&glb, &ecode);
  ovx_mrm_clear_module_hooks();
  ovx_port_init_timer_tables();
  ovx_port_init_pool_tables();
  g_mm = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  run(in);
  return 0;
}
