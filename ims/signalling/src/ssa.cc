// The adapter's records, the Call-ID map, the tables, the transport rules and the sends.
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/ssa.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/port_string.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/transaction.h"

namespace {

// `fd` is both input and result: OVX_SSA_NO_FD asks for a new socket, another value is passed on
// as the socket to use, and whatever the call leaves in req.fd is written back even when it fails.
// Only kind 10 sets the secure flag. A host longer than remote_addr is cut by snprintf.
ovx_return_t env_open(ovx_glb_pdb_st* glb, ovx_u8 kind, const char* host, ovx_u16 port, ovx_u16* fd,
                      ovx_u16* ecode) {
  ovx_tcp_conn_req_st req;
  req.flags = kind == 10 ? OVX_TCP_REQ_SECURE : 0;
  req.remote_port = port;
  std::snprintf(req.remote_addr, sizeof(req.remote_addr), "%s", host);
  req.fd = *fd == OVX_SSA_NO_FD ? OVX_NEW_SOCKET : *fd;
  const ovx_return_t r = ovx_es_open_tcp_conn(glb->glb_data->port_ctx, &req, ecode);
  *fd = static_cast<ovx_u16>(req.fd);
  return r;
}

// The close is best effort: the return value and the error code are dropped, so a caller cannot
// learn whether it succeeded. The TCP flag is given whatever kind the connection was opened with.
void env_close(ovx_glb_pdb_st* glb, ovx_u16 fd) {
  ovx_tcp_conn_req_st req;
  req.flags = OVX_TRANSPORT_TCP;
  req.fd = fd;
  ovx_u16 ecode = 0;
  (void)ovx_es_close_tcp_conn(glb->glb_data->port_ctx, &req, &ecode);
}

ovx_return_t env_send(ovx_glb_pdb_st* glb, ovx_api_header_st* request) {
  ovx_u16 ecode = 0;
  return ovx_cmn_send_to_external(glb, request, &ecode);
}

// The bytes are read into a scratch string only to take them off the connection; the caller gets
// the result code and none of the data. The string is one byte longer than the read, so a count of
// zero still has a buffer.
ovx_return_t env_consume(ovx_u16 fd, std::size_t count) {
  std::string sink(count + 1, '\0');
  return ovx_port_read_from_tcp_conn(fd, sink.data(), count);
}

ovx_return_t env_resolve(const char* host, std::string* address) {
  ovx_transport_addr_st a;
  // The text reader takes anything; only a dotted IPv4 literal is an address already.
  if (ovx_port_str_to_ipv4(host, &a) == OVX_SUCCESS && a.type == OVX_TRANSPORT_ADDR_IPV4) {
    *address = host;
    return OVX_SUCCESS;
  }
  // A successful lookup hands over text that has to be freed here, so it is copied into `address`
  // first. On failure `address` keeps its former value, and success without a text counts as
  // failure.
  char* text = nullptr;
  if (ovx_port_get_host_by_name(host, &text) != OVX_SUCCESS || text == nullptr) return OVX_FAILURE;
  *address = text;
  ovx_port_free_global(text);
  return OVX_SUCCESS;
}

void env_release(ovx_glb_pdb_st* glb, char* text) {
  ovx_u16 ecode = 0;
  (void)ovx_port_memfree(glb->glb_data->port_ctx, text, OVX_POOL_TYPE_GENERAL, &ecode);
}

ovx_return_t env_open_socket(ovx_u8 tcp, ovx_u16* fd) {
  ovx_u16 ecode = 0;
  return ovx_port_open_socket(tcp, fd, &ecode);
}

ovx_return_t env_host_name(std::string* name) {
  // The zeroed buffer and a length one short of its size keep the last byte a terminator, even
  // when a long name fills the other 99. An empty name is refused, so success means at least one
  // character.
  char buf[100] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0 || buf[0] == '\0') return OVX_FAILURE;
  *name = buf;
  return OVX_SUCCESS;
}

// The initialisers are positional: their order must follow the members of ovx_ssa_env_st. The
// timer entries point straight at the runtime's functions, the others at the wrappers above.
const ovx_ssa_env_st kDefaultEnv{env_open,    env_close,           env_send,           env_consume,
                                 env_resolve, ovx_cmn_start_timer, ovx_cmn_stop_timer, env_release,
                                 env_open_socket, env_host_name};
ovx_ssa_env_st g_env = kDefaultEnv;

bool contains_word(const std::string& list, const std::string& method) {
  return list.find(method) != std::string::npos;
}

void append_method(std::string* list, const std::string& method) {
  if (method.empty() || contains_word(*list, method)) return;
  // The comma counts only when something stands before it: "INVITE" plus "INFO" needs 6 + 1 + 4 =
  // 11 characters. The limit of 129 leaves the last of the 130 bytes for the terminator.
  const std::size_t need = list->size() + (list->empty() ? 0 : 1) + method.size();
  if (need > 129) return;  // the 130-byte text of the header: a method that does not fit is left out
  if (!list->empty()) list->push_back(',');
  list->append(method);
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call, and null puts the
// defaults back. g_env is one table for the whole process, not one per `glb`, so a replacement
// affects every engine instance in it.
void ovx_ssa_set_env(const ovx_ssa_env_st* env) { g_env = env != nullptr ? *env : kDefaultEnv; }
const ovx_ssa_env_st& ovx_ssa_env() { return g_env; }

ovx_ssa_glb_data_st* ovx_ssa_data(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  return static_cast<ovx_ssa_glb_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_SSA]);
}

// The whole pdb is reset first, so anything a caller wants in it must be set after this call.
// `ecode` points into the message, which means an error written through the pdb lands in
// msg->ecode; without a message it is null. On failure the fields are filled all the same, with
// glb_data or cfg left null.
ovx_return_t ovx_ssa_init_process_ctx(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg, ovx_ssa_pdb_st* pdb) {
  *pdb = ovx_ssa_pdb_st{};
  pdb->glb = glb;
  pdb->msg = msg;
  pdb->ecode = msg != nullptr ? &msg->ecode : nullptr;
  pdb->glb_data = ovx_ssa_data(glb);
  pdb->cfg = ovx_cfg_data(glb);
  return pdb->glb_data != nullptr && pdb->cfg != nullptr ? OVX_SUCCESS : OVX_FAILURE;
}

// The multiplier picks a base from fixed steps and the two call limits are added on top.
// Multiplier 4 with 24 and 24 gives 1000 + 48 = 1048. A value between the steps, such as 5, is not
// rounded to a neighbour but keeps the base of 100.
ovx_u32 ovx_ssa_map_size_for(int multiplier, ovx_u32 max_video_calls, ovx_u32 max_service_calls) {
  ovx_u32 size = 100;
  switch (multiplier) {
    case 3: size = 500; break;
    case 4: size = 1000; break;
    case 6: size = 1500; break;
    case 8: size = 2000; break;
    case 10: size = 2500; break;
    default: break;
  }
  return size + max_video_calls + max_service_calls;
}

// `data` is written only on success, and `ecode` only when the configuration is absent. The
// transaction store is tried only once the toolkit is up, because the condition stops at the first
// failure.
ovx_return_t ovx_ssa_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  sip::Uak_st_error err;
  sip::Ref<sip::Uak_st_initData> profile;
  if (sip::uak_ivk_uaInitInitData(&profile, &err) == 0) return OVX_FAILURE;
  sip::Uak_st_toolkitInit init;
  sip::Error store_err = 0;
  if (sip::uak_ivk_uaInitToolkit(&init, &err) == 0 || sip::uak_fn_uaTxnStoreInit(&store_err) == 0) {
    trace("\n[SSA]:Failure InSipToolkitInit");
    return OVX_FAILURE;
  }
  const ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb);
  // By now the store and the toolkit are running, so both are taken down again in the reverse
  // order before the failure is returned.
  if (cfg == nullptr) {
    trace("\n[SSA]:Failure ovx_dbm_get_module_glb_data");
    sip::uak_fn_uaTxnStoreFree();
    (void)sip::uak_ivk_uaDeInitToolkit();
    if (ecode != nullptr) *ecode = OVX_SSA_ERR_DEFAULT;
    return OVX_FAILURE;
  }
  const int multiplier = ovx_cmn_get_scale_multiplier(glb);
  auto* g = new ovx_ssa_glb_data_st{};
  ovx_port_print_log("\n[SSA]:configured for scale factor %d", multiplier);
  // With auto scaling the configured call limits are ignored and 24 is used for each: multiplier 3
  // then gives 500 + 24 + 24 = 548 entries.
  const bool auto_scale = cfg->auto_scale == 1;
  g->map_size = ovx_ssa_map_size_for(multiplier, auto_scale ? 24 : cfg->max_video_calls,
                                     auto_scale ? 24 : cfg->max_service_calls);
  // `map` and `pairs` get the same size, so one bound serves both. An index equal to map_size
  // stands for "no entry", which is why the checks below compare with `<` or `>=`.
  g->map.assign(g->map_size, nullptr);
  g->pairs.assign(g->map_size, {0, nullptr});
  g->flags = 1;
  g->profile = std::move(profile);
  g->limits = ovx_sip_read_limits();
  ovx_ssa_init_conn_fsm(g);
  *data = g;
  return OVX_SUCCESS;
}

void ovx_ssa_deinit(ovx_glb_pdb_st* glb, void* data) {
  auto* g = static_cast<ovx_ssa_glb_data_st*>(data);
  if (g == nullptr) return;
  // The purge timer is stopped before its block is freed, so that it cannot run on a freed block.
  if (g->purge_block != nullptr) {
    ovx_u16 ecode = 0;
    (void)g_env.stop_timer(glb, g->purge_timer_id, &ecode);
    (void)ovx_dbm_free_timer_block(glb, g->purge_block, &ecode);
  }
  for (ovx_u32 i = 0; i < OVX_SSA_NUM_CONN; ++i) {
    if (g->nodes[i].state != OVX_CONN_FREE && g->nodes[i].fd != OVX_SSA_NO_FD) g_env.close_conn(glb, g->nodes[i].fd);
  }
  // Every call still mapped is aborted first: its transactions and timers (the no-answer
  // timer, a reliable provisional response's overlap record) hold references on its call object.
  // Each is held while it is aborted (the aborted transactions may have held the last
  // reference); letting go of them afterwards frees those no one else keeps.
  {
    std::vector<sip::Ref<sip::Uak_st_callObject>> held;
    for (ovx_ssa_ctx_st* c : g->map) {
      if (c == nullptr || c->call_object == nullptr) continue;
      held.push_back(sip::Ref<sip::Uak_st_callObject>::share(c->call_object));
    }
    for (const auto& co : held) {
      sip::Uak_st_error err;
      (void)sip::uak_ivk_uaAbortCall(co.get(), co->appData ? co->appData->data : nullptr, &err);
    }
  }
  // The transactions let go of their call objects first (their contexts leave the map with
  // them); kept contexts go with the map's reference; what is left is released here.
  sip::uak_fn_uaTxnStoreFree();
  std::vector<ovx_ssa_ctx_st*> left;
  for (ovx_ssa_ctx_st* c : g->map) {
    if (c != nullptr) left.push_back(c);
  }
  for (ovx_ssa_ctx_st* c : left) {
    if (g->map[c->map_index] != c) continue;  // released with an earlier one
    ovx_ssa_remove_from_map(g, c);
    // OVX_SSA_CTX_IN_MAP says that the map owns a reference on the call object. The flag is
    // cleared before that reference is adopted, so it is given up once only. The context is not
    // deleted on this path: it goes with the call object.
    if ((c->flags & OVX_SSA_CTX_IN_MAP) != 0 && c->call_object != nullptr) {
      c->flags &= ~OVX_SSA_CTX_IN_MAP;
      auto ref = sip::Ref<sip::Uak_st_callObject>::adopt(c->call_object);
      sip::uak_ivk_uaFreeCallObject(&ref);
      continue;
    }
    // A call object may outlive the context deleted below, so its pointer back to the context is
    // cleared and its timers are detached first.
    if (c->call_object != nullptr && c->call_object->appData) {
      c->call_object->appData->data = nullptr;
    }
    ovx_ssa_detach_timers(c);
    delete c;
  }
  // The profile is a toolkit object, so its reference is dropped while the toolkit is still
  // initialised.
  g->profile.reset();
  (void)sip::uak_ivk_uaDeInitToolkit();
  delete g;
}

// The context is wiped, then linked with the pdb in both directions. Both indexes start at
// map_size, meaning no entry. Use it on a context that is not yet in the map: the wipe would lose
// the slot number that ovx_ssa_remove_from_map needs.
void ovx_ssa_init_ctx(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  *ctx = ovx_ssa_ctx_st{};
  ctx->map_index = pdb->glb_data->map_size;
  ctx->pair_index = pdb->glb_data->map_size;
  ctx->glb_data = pdb->glb_data;
  ctx->glb = pdb->glb;
  ctx->pdb = pdb;
  pdb->ctx = ctx;
}

// Takes the first free slot by a linear scan and notes its number in the context, so that removal
// needs no search. It does not look whether the context has a slot already, so call it once per
// context. When the map is full, an alarm is traced and the context stays unchanged.
ovx_return_t ovx_ssa_add_callid_callobj_map(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  for (ovx_u32 i = 0; i < g->map_size; ++i) {
    if (g->map[i] == nullptr) {
      g->map[i] = ctx;
      ctx->map_index = i;
      return OVX_SUCCESS;
    }
  }
  trace("\n[OVX_ALARM]");
  trace("SIP SIGNALLING ADAPTER MAX CALL OBJECT EXCEDDED in ovx_ssa_add_callid_callobj_map\n");
  return OVX_FAILURE;
}

// May be called again without effect, since the index becomes map_size after the first time. The
// slot is emptied only if it still holds this context. Neither the context nor a call object
// reference is released here; that remains with the caller.
void ovx_ssa_remove_from_map(ovx_ssa_glb_data_st* g, ovx_ssa_ctx_st* ctx) {
  if (ctx->map_index >= g->map_size) return;
  if (g->map[ctx->map_index] == ctx) g->map[ctx->map_index] = nullptr;
  ctx->map_index = g->map_size;
}

// `index` gives the slot to start from and receives the slot found, so a caller can look for a
// further context with the same Call-ID by passing the result plus one. It must be set before the
// call. On failure `out` and `index` are untouched.
ovx_return_t ovx_ssa_find_ctx_by_callid(ovx_ssa_pdb_st* pdb, const std::string& call_id, ovx_ssa_ctx_st** out,
                                        ovx_u32* index) {
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  for (ovx_u32 i = *index; i < g->map_size; ++i) {
    ovx_ssa_ctx_st* c = g->map[i];
    if (c == nullptr || c->call_object == nullptr || !c->call_object->commonInfo) continue;
    if (c->call_object->commonInfo->callId == call_id) {
      *out = c;
      *index = i;
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// The scan for an empty slot only refuses early, before a call object is created; it reserves
// nothing, so the caller still has to add the context to the map. The context gets a plain pointer
// while `out` holds the reference, so the object lives only as long as some reference is kept.
ovx_return_t ovx_ssa_get_new_call_obj(ovx_ssa_pdb_st* pdb, sip::Ref<sip::Uak_st_callObject>* out) {
  const auto& map = pdb->glb_data->map;
  if (std::find(map.begin(), map.end(), nullptr) == map.end()) {
    trace("\n[OVX_ALARM]");
    trace("SIP SIGNALLING ADAPTER MAX CALL OBJECT EXCEDDED in ovx_ssa_get_new_call_obj \n");
    return OVX_FAILURE;
  }
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaInitCall(out, &err) == 0) return OVX_FAILURE;
  if (pdb->ctx != nullptr) pdb->ctx->call_object = out->get();
  return OVX_SUCCESS;
}

// Gives back the slot in `pairs`, not the one in `map`. The bound check covers a context that
// never had a pair, whose index is map_size.
void ovx_ssa_clear_callid_entry(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  if (ctx->pair_index < g->map_size) g->pairs[ctx->pair_index] = {0, nullptr};
  ctx->pair_index = g->map_size;
  ctx->flags &= ~(OVX_SSA_CTX_OPTIONS_PENDING | OVX_SSA_CTX_OPTIONS_OUT);
}

// A code without a case gives cause 1, for instance 404. The ranges in the default branch give 11,
// so 484 and 503 both become 11, while 480 and 485 just outside the first range have their own
// case and give 7. The function has no failure result.
ovx_return_t ovx_ssa_map_resp_code_to_cause(ovx_u16 code, ovx_u16* cause) {
  ovx_u16 c = 1;
  switch (code) {
    case 300: case 301: case 410: case 480: case 485: case 604: c = 7; break;
    case 305: c = 8; break;
    case 380: case 400: case 413: case 414: case 416: case 493: case 513: c = 11; break;
    case 401: case 407: c = 32; break;
    case 402: c = 9; break;
    case 403: case 420: case 421: c = 14; break;
    case 405: case 406: case 415: case 603: case 606: c = 4; break;
    case 408: c = 10; break;
    case 486: case 600: c = 12; break;
    case 487: c = 0; break;
    case 488: c = 13; break;
    case 491: c = 50; break;
    case 508: c = 42; break;
    default:
      if ((code >= 481 && code <= 484) || (code >= 500 && code <= 505)) c = 11;
      break;
  }
  *cause = c;
  return OVX_SUCCESS;
}

// This is not the inverse of the table above. 508 gives cause 42 and 42 gives 508 again, but 486
// gives cause 12, which has no case here and turns into 500.
ovx_return_t ovx_ssa_map_cause_to_resp_code(ovx_u16 cause, ovx_u16* code) {
  ovx_u16 c = 500;
  switch (cause) {
    case 3: case 50: c = 491; break;
    case 5: case 15: case 20: case 37: case 51: c = 486; break;
    case 7: c = 404; break;
    case 11: c = 400; break;
    case 13: c = 415; break;
    case 40: c = 480; break;
    case 41: case 53: c = 487; break;
    case 42: c = 508; break;
    case 52: case 56: case 57: case 155: c = 488; break;
    default: break;
  }
  *code = c;
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_map_sdp_error_to_resp_code(ovx_u16 kind, ovx_u16* code) {
  *code = kind == 1 ? 488 : kind == 3 ? 491 : kind == 5 ? 415 : 500;
  return OVX_SUCCESS;
}

// The table's order is the priority when several reason bits are set: NO_APP together with LOOP
// gives 503, not 482. The toolkit error counts only when no listed bit is set; then 2096 gives 400
// and 2097 gives 500.
ovx_u16 ovx_ssa_rejection_code(ovx_u16 reasons, ovx_u32 toolkit_error) {
  static constexpr std::pair<ovx_u16, ovx_u16> kOrder[] = {
      {OVX_SSA_REJ_NO_APP, 503},   {OVX_SSA_REJ_REPLACES, 481}, {OVX_SSA_REJ_DISPOSITION, 488},
      {OVX_SSA_REJ_CONTENT_TYPE, 415}, {OVX_SSA_REJ_LOOP, 482}, {OVX_SSA_REJ_SIPS, 416},
      {OVX_SSA_REJ_BAD_URI, 400},  {OVX_SSA_REJ_VERSION, 505}, {OVX_SSA_REJ_NOT_FOUND, 404},
      {OVX_SSA_REJ_NO_CALLS, 405}, {OVX_SSA_REJ_TERMINATED, 487}, {OVX_SSA_REJ_FORBIDDEN, 403},
  };
  for (const auto& [bit, code] : kOrder) {
    if ((reasons & bit) != 0) return code;
  }
  return toolkit_error == 2089 || toolkit_error == 2096 || toolkit_error == 2098 ? 400 : 500;
}

ovx_return_t ovx_ssa_convert_from_IP_addr(const ovx_transport_addr_st& addr, std::string* text) {
  if (addr.type != OVX_TRANSPORT_ADDR_IPV4) return OVX_SUCCESS;
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", addr.ipv4[0], addr.ipv4[1], addr.ipv4[2], addr.ipv4[3]);
  *text = buf;
  return OVX_SUCCESS;
}

// The text is copied by length, so `pdu` need not be terminated. It is printed on every call; the
// application gets its own indication only when nw_trace is 1. The result is then that of the send
// to the application.
ovx_return_t ovx_ssa_trace_pdu(ovx_glb_pdb_st* glb, const char* pdu, const char* host, ovx_u16 port,
                               std::size_t length) {
  std::string copy(pdu, length);
  ovx_port_print_sip_pdu(copy.c_str(), host, port, static_cast<ovx_u32>(length));
  const ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb);
  if (cfg == nullptr || cfg->nw_trace != 1) return OVX_SUCCESS;
  // The application's copy: the peer (an IPv4 address and the port), the length and the text.
  ovx_api_msg_st ind = ovx_clib_make_api_msg(OVX_TRACE_NW_BUFF_IND, OVX_INT_MODULE_SSA, OVX_MODULE_PA, 0xFFFF, 0);
  auto* p = std::get_if<ovx_trace_nw_buff_ind_st>(&ind.payload);
  if (p == nullptr) return OVX_FAILURE;
  if (host != nullptr) (void)ovx_port_str_to_ipv4(host, &p->peer);
  // Type and port are set after the host was parsed, so the peer is reported as IPv4 whatever the
  // text reader made of the host.
  p->peer.type = OVX_TRANSPORT_ADDR_IPV4;
  p->peer.port = port;
  p->text = std::move(copy);
  ind.header.api_length = static_cast<ovx_u16>(std::min<std::size_t>(length + 160, 0xFFFF));
  ovx_internal_msg_st m;
  m.msg_id = OVX_TRACE_NW_BUFF_IND;
  m.glb_pdb = glb;
  // The payload points into `ind`, a local object, so it is valid only until this function
  // returns.
  m.payload = &ind.header;
  return ovx_cfg_send_to_app(&m);
}

// Checks the configured mode against the URI's transport parameter and stores the outcome in the
// context. "tcp" leads to 1 and "tls" to 3, compared in lower case exactly. With 2 configured, no
// parameter gives mode 2 with revert allowed, "tcp" gives 1, "udp" gives 0 and "tls" is refused. A
// refused combination leaves the context's mode and revert flag alone.
ovx_return_t ovx_ssa_derive_transport_mode(ovx_ssa_pdb_st* pdb, ovx_u8 configured, const char* param,
                                           ovx_u8 strict) {
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  bool ok = true;
  ovx_u8 mode = ctx->transport;
  ovx_u8 revert = ctx->revert_allowed;
  const bool none = param == nullptr;
  const bool tcp = !none && std::strcmp(param, "tcp") == 0;
  const bool tls = !none && std::strcmp(param, "tls") == 0;
  if (none) pdb->transport_param_needed = 0;
  switch (configured) {
    case 0:
      if (tcp || tls) ok = false;
      else { mode = 0; revert = 0; }
      break;
    case 1:
      if (none || tcp) { mode = 1; revert = 0; }
      else ok = false;
      break;
    case 2:
      if (none) { mode = 2; revert = 1; }
      else if (tcp) { mode = 1; revert = 0; }
      else if (tls) ok = false;
      else { mode = 0; revert = 0; }
      break;
    case 3:
      if (none || tls) { mode = 3; revert = 0; }
      else if (strict == 0) { mode = tcp ? 1 : 0; revert = 0; }
      else if (strict == 1) ok = false;
      break;
    default:
      if (none) { mode = 2; revert = 1; }
      break;
  }
  if (ok) {
    // Mode 2 is never stored as such: the device's own configured mode takes its place, while
    // revert_allowed keeps the 1 set with it.
    if (mode == 2) mode = pdb->cfg->self_transport_mode;
    ctx->transport = mode;
    ctx->revert_allowed = revert;
  }
  // The test comes after the context was updated, so on this failure ctx->transport may already be
  // 3. For a refused combination the configured mode is looked at instead, which only decides
  // whether the line is traced.
  if ((ok ? mode : configured) == 3 && !pdb->cfg->tls_configured) {
    trace("\n[SSA]:Error : TLS data is not configured and derived transport mode is TLS ");
    return OVX_FAILURE;
  }
  return ok ? OVX_SUCCESS : OVX_FAILURE;
}

// The bit is added to those already set, so one context can hold several methods at once. Names
// are compared exactly; null or an unknown name changes nothing and fails.
ovx_return_t ovx_ssa_set_pending_method_flag(ovx_ssa_pdb_st*, const char* method, ovx_ssa_ctx_st* ctx) {
  static constexpr std::pair<const char*, ovx_u32> kBits[] = {
      {"INVITE", OVX_SSA_CTX_HELD_INVITE},       {"REGISTER", OVX_SSA_CTX_HELD_REGISTER},
      {"SUBSCRIBE", OVX_SSA_CTX_HELD_SUBSCRIBE}, {"PUBLISH", OVX_SSA_CTX_HELD_PUBLISH},
      {"MESSAGE", OVX_SSA_CTX_HELD_MESSAGE},     {"REFER", OVX_SSA_CTX_HELD_REFER},
      {"OPTIONS", OVX_SSA_CTX_HELD_OPTIONS},
  };
  for (const auto& [name, bit] : kBits) {
    if (method != nullptr && std::strcmp(method, name) == 0) {
      ctx->flags |= bit;
      return OVX_SUCCESS;
    }
  }
  trace("\n[SSA]:UnKnownMethodType!!");
  return OVX_FAILURE;
}

// Names one held method at a time, REGISTER first and MESSAGE last. The flags come by value, so
// the caller must clear the bit before asking for the next one. INVITE is not in this table: flags
// with only its bit give a failure.
ovx_return_t ovx_ssa_get_pending_method_name(ovx_u32 flags, const char** name) {
  static constexpr std::pair<ovx_u32, const char*> kOrder[] = {
      {OVX_SSA_CTX_HELD_REGISTER, "REGISTER"}, {OVX_SSA_CTX_HELD_SUBSCRIBE, "SUBSCRIBE"},
      {OVX_SSA_CTX_HELD_REFER, "REFER"},       {OVX_SSA_CTX_HELD_PUBLISH, "PUBLISH"},
      {OVX_SSA_CTX_HELD_OPTIONS, "OPTIONS"},   {OVX_SSA_CTX_HELD_MESSAGE, "MESSAGE"},
  };
  for (const auto& [bit, text] : kOrder) {
    if ((flags & bit) != 0) {
      *name = text;
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// The application's own methods follow the call methods without repeats: takes_calls 1 with INFO
// and BYE gives "INVITE,ACK,CANCEL,BYE,OPTIONS,INFO". An application that takes no calls and lists
// nothing gives an empty text and still success.
ovx_return_t ovx_ssa_form_allow_from_app(const ovx_app_slot_st* app, std::string* out) {
  out->clear();
  if (app == nullptr) return OVX_FAILURE;
  if (app->takes_calls == 1) *out = "INVITE,ACK,CANCEL,BYE,OPTIONS";
  for (const std::string& m : app->allow) append_method(out, m);
  return OVX_SUCCESS;
}

// Builds the union over the applications in their given order. If the first lists only MESSAGE and
// the second takes calls, the result starts with MESSAGE and the call methods follow. A null entry
// fails and leaves the text built so far in `out`.
ovx_return_t ovx_ssa_form_allow_for_apps(const std::vector<const ovx_app_slot_st*>& apps, std::string* out) {
  out->clear();
  bool calls_added = false;
  for (const ovx_app_slot_st* app : apps) {
    if (app == nullptr) return OVX_FAILURE;
    if (app->takes_calls == 1 && !calls_added) {
      for (const char* m : {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS"}) append_method(out, m);
      calls_added = true;
    }
    for (const std::string& m : app->allow) append_method(out, m);
  }
  return OVX_SUCCESS;
}

// Touches only a message that already has an Allow header. The first matching case decides: the
// NOTIFY-only case with no application, then a REGISTER whose context has an rgm_ctx, which
// advertises the methods of all applications in use, then the pdb's own application.
ovx_return_t ovx_ssa_rewrite_allow(ovx_ssa_pdb_st* pdb, sip::SipMessage* msg, const char* method) {
  sip::Error err = 0;
  std::uint32_t count = 0;
  if (sip::sip_getHeaderCount(msg, sip::SipHdrTypeAllow, &count, &err) == 0) return OVX_FAILURE;
  if (count == 0) return OVX_SUCCESS;
  std::string allow;
  bool replace = false;
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  const bool sic_internal = ctx != nullptr && ctx->sic_ctx != nullptr && ctx->sic_ctx->srvc_id == 0xFFFE;
  if (pdb->app == nullptr && ((pdb->flags & OVX_SSA_PDB_SIC) != 0 || sic_internal)) {
    allow = "NOTIFY";
    replace = true;
  } else if (method != nullptr && std::strcmp(method, "REGISTER") == 0 && ctx != nullptr && ctx->rgm_ctx != nullptr) {
    std::vector<const ovx_app_slot_st*> apps;
    for (std::size_t i = 0; i < pdb->cfg->apps.size() && i < pdb->cfg->max_apps; ++i) {
      if (pdb->cfg->apps[i].in_use == 1) apps.push_back(&pdb->cfg->apps[i]);
    }
    if (ovx_ssa_form_allow_for_apps(apps, &allow) != OVX_SUCCESS) return OVX_FAILURE;
    replace = true;
  } else if (pdb->app != nullptr) {
    if (ovx_ssa_form_allow_from_app(pdb->app, &allow) != OVX_SUCCESS) return OVX_FAILURE;
    replace = true;
  }
  // The old headers go even when none of the cases above applied or the new list is empty; the
  // message then leaves without an Allow header.
  if (sip::sip_deleteAllHeaderType(msg, sip::SipHdrTypeAllow, &err) == 0) return OVX_FAILURE;
  if (!replace || allow.empty()) return OVX_SUCCESS;
  const std::string line = "Allow: " + allow;
  return sip::sip_insertHeaderFromString(msg, sip::SipHdrTypeAllow, line, 0, &err) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}

// Kind 1 is sent as UDP to host and port, any other kind over TCP on `fd`, where host and port
// serve only the trace. A suspended network is checked before tracing, so a refused message does
// not show up as sent. A failing trace does not stop the send.
ovx_return_t ovx_ssa_dispatch_pdu_to_es(ovx_glb_pdb_st* glb, ovx_ssa_ctx_st* ctx, const char* host, ovx_u16 port,
                                        ovx_u16 fd, ovx_u8 kind, const char* text, std::size_t length) {
  const ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb);
  if (cfg == nullptr || text == nullptr) return OVX_FAILURE;
  if (cfg->network_suspended == 1) {
    // The message cannot leave while the network is down: the sender learns of it.
    trace("\n[SSA]:Network suspended, SIP message not sent");
    return OVX_FAILURE;
  }
  (void)ovx_ssa_trace_pdu(glb, text, host, port, length);
  std::string copy(text, length);
  ovx_nw_msg_st req;
  req.hdr.source_id = OVX_INT_MODULE_REGM;
  req.hdr.destination_id = OVX_MODULE_SIP_NW;
  req.hdr.call_id = 0xFFFF;
  req.hdr.app_id = 0xFFFF;
  req.hdr.api_length = static_cast<ovx_u16>(std::min<std::size_t>(length + 72, 0xFFFF));
  req.info.data_length = static_cast<ovx_u16>(length);
  // The request points into the local copy, so the data is valid only while the send function
  // runs.
  req.info.data = copy.data();
  if (kind == 1) {
    req.info.transport = OVX_TRANSPORT_UDP;
    req.info.remote_port = port;
    std::snprintf(req.info.remote_addr, sizeof(req.info.remote_addr), "%s", host != nullptr ? host : "");
    req.info.server_slot = cfg->per_mode_transport[0];
  } else {
    req.info.transport = OVX_TRANSPORT_TCP;
    req.info.fd = fd;
  }
  if (ctx != nullptr && ctx->line_id != OVX_INVALID_LINE) req.info.spare = ctx->line_id;
  return g_env.send(glb, &req.hdr);
}
