// The adapter's incoming road with any bytes: datagrams, stream data cut at the points the input
// chooses, and connection events; the Diversion, Privacy and P-Asserted-Identity readers and the
// received-body reader on whatever decodes. No node, context or call object may be left behind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ims/engine/init.h"
#include "ims/engine/net.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/ssa.h"
#include "ims/sip/codec.h"
#include "ims/sip_toolkit/receive.h"

namespace {

// Each input takes one of three paths, picked by its first byte: a UDP datagram, a TCP connection,
// or the header and body readers called directly. All of them use the single context that Client
// builds once and keeps across inputs, with stubs in place of the network, the resolver and the
// timers. g_stream holds stream bytes not yet consumed: the entry point appends to it and consume
// erases from its front. Every path ends in the same cleanup and table checks, so state left by
// one input is caught before the next.
std::string g_stream;

// Fails every time but still writes both outputs, so the caller's failure path runs with defined
// values.
ovx_return_t open_conn(ovx_glb_pdb_st*, ovx_u8, const char*, ovx_u16, ovx_u16* fd, ovx_u16* ecode) {
  *fd = 77;
  *ecode = 221;
  return OVX_FAILURE;
}
void close_conn(ovx_glb_pdb_st*, ovx_u16) {}
ovx_return_t send(ovx_glb_pdb_st*, ovx_api_header_st*) { return OVX_SUCCESS; }
// The adapter is handed only a copy of the stream's front, so this is how bytes leave g_stream;
// whatever is not consumed is offered again in the next window.
ovx_return_t consume(ovx_u16, std::size_t count) {
  if (count > g_stream.size()) std::abort();  // more than the connection holds
  g_stream.erase(0, count);
  return OVX_SUCCESS;
}
ovx_return_t resolve(const char*, std::string*) { return OVX_FAILURE; }
// Every timer gets id 1 and nothing is scheduled, so no timeout ever comes from here.
ovx_return_t start_timer(ovx_glb_pdb_st*, ovx_timer_data_st*, ovx_u32, ovx_u32* id, ovx_u16*) {
  *id = 1;
  return OVX_SUCCESS;
}
ovx_return_t stop_timer(ovx_glb_pdb_st*, ovx_u32, ovx_u16*) { return OVX_SUCCESS; }
ovx_return_t no_app(ovx_internal_msg_st*) { return OVX_SUCCESS; }

ovx_glb_pdb_st* Client() {
  static ovx_glb_pdb_st glb;
  static bool ready = false;
  if (ready) return &glb;
  ovx_port_init_pool_tables();
  ovx_port_init_timer_tables();
  ovx_mrm_init_glb_pdb(&glb);
  glb.scale_factor = 1;
  glb.timer_count = 24;
  glb.log_mode = OVX_LOG_MODE_OFF;
  ovx_signalling_install_modules();
  static ovx_u32 nm_state = 0;
  // The first hook hands out a static word as the module's data, which is why the second has
  // nothing to release.
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_NM, {[](ovx_glb_pdb_st*, void** d, ovx_u16*) {
                                                 *d = &nm_state;
                                                 return OVX_SUCCESS;
                                               },
                                               [](ovx_glb_pdb_st*, void*) {}, no_app});
  const ovx_ssa_env_st env{open_conn, close_conn, send, consume, resolve, start_timer, stop_timer};
  ovx_ssa_set_env(&env);
  ovx_cfg_set_app_sender(no_app);
  ovx_u16 ecode = 0;
  if (ovx_mrm_init_modules(&glb, &ecode) != OVX_SUCCESS) std::abort();
  // p must outlive the configuration call below, because the message's payload points into it.
  auto p = ovx_es_default_init_params(false);
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_CFG_INIT;
  m.glb_pdb = &glb;
  m.payload = &p->params;
  if (ovx_cfg_process_mesg(&m) != OVX_SUCCESS) std::abort();
  ovx_cfg_module_data_st* cfg = ovx_cfg_data(&glb);
  cfg->network_suspended = 0;
  // The two applications share no method and only the first takes calls, so application selection
  // has a real choice to make.
  cfg->apps[0].in_use = 1;
  cfg->apps[0].app_id = 1;
  cfg->apps[0].takes_calls = 1;
  cfg->apps[0].allow = {"INVITE", "MESSAGE"};
  cfg->apps[1].in_use = 1;
  cfg->apps[1].app_id = 2;
  cfg->apps[1].allow = {"OPTIONS", "SUBSCRIBE"};
  ready = true;
  return &glb;
}

// Runs the adapter synchronously on a message built on the stack. A null data gives an empty
// buffer with length 0, as the connection events need.
ovx_return_t Api(ovx_glb_pdb_st* glb, ovx_u16 api, ovx_u8 transport, const std::string* data, ovx_u16 fd) {
  std::string buffer = data != nullptr ? *data : std::string();
  ovx_nw_msg_st msg;
  msg.hdr.api_id = api;
  msg.info.transport = transport;
  msg.info.data_length = static_cast<ovx_u16>(buffer.size());
  msg.info.remote_port = 5070;
  std::snprintf(msg.info.remote_addr, sizeof(msg.info.remote_addr), "%s", "10.0.0.9");
  msg.info.fd = fd;
  msg.info.data = buffer.data();
  glb->current_api_msg = &msg.hdr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = glb;
  const ovx_return_t r = ovx_ssa_process_mesg(&m);
  // The header lives in this stack frame, so the shared context must not keep pointing at it after
  // the return.
  glb->current_api_msg = nullptr;
  return r;
}

void Readers(ovx_glb_pdb_st* glb, const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The terminator lies outside the size given to the decoder, which therefore sees only the
  // input's own bytes.
  text.push_back('\0');
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 0;
  std::string leftover;
  sip::Error err = 0;
  // Unlike the ovx calls, 0 means failure here; input that does not decode has nothing for the
  // readers.
  if (sip::sip_decodeMessage(text.data(), &msg, &options, size, &leftover, &err) == 0 || !msg) return;
  ovx_ssa_pdb_st pdb;
  if (ovx_ssa_init_process_ctx(glb, nullptr, &pdb) != OVX_SUCCESS) std::abort();
  ovx_ssa_ctx_st ctx;
  ovx_ssa_init_ctx(&pdb, &ctx);
  ovx_diversion_data_st div;
  bool present = false;
  (void)ovx_ssa_parse_diversion_hdrs(&pdb, msg.get(), &div, &present);
  for (const auto& e : div.entries) {
    if (e.address.size() > 128) std::abort();
  }
  (void)ovx_ssa_has_privacy_id(msg.get());
  sip::Ref<sip::SipAddrSpec> addr;
  std::string display;
  (void)ovx_ssa_parse_named_addr_hdr(msg.get(), "P-Asserted-Identity", &addr, &display);
  ovx_ssa_rx_bodies_st bodies;
  (void)ovx_ssa_get_api_bodies(&pdb, msg.get(), &bodies);
  ovx_u8 flag = 0;
  (void)ovx_ssa_check_sipfrag_200(msg.get(), &flag);
  std::vector<std::pair<std::string, std::string>> hdrs;
  (void)ovx_ssa_copy_app_hdrs(msg.get(), &ovx_cfg_data(glb)->apps[0], &hdrs);
  ovx_u32 app = 0;
  (void)ovx_ssa_select_app(&pdb, msg.get(), &app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ovx_glb_pdb_st* glb = Client();
  const std::uint8_t mode = data[0] % 3;
  ++data;
  --size;
  // The cap also keeps a datagram's size within the 16-bit data_length that Api fills in.
  if (size > 12000) size = 12000;
  if (mode == 0) {
    const std::string d(reinterpret_cast<const char*>(data), size);
    (void)Api(glb, OVX_NW_API_MSG_FROM_PEER_ID, OVX_TRANSPORT_UDP, &d, 0);
  } else if (mode == 1) {
    // A peer connects, sends the input in pieces (each piece's length taken from its first
    // byte) and goes away; the environment hands over at most its peek buffer at a time.
    g_stream.clear();
    (void)Api(glb, OVX_NW_API_OPEN_CONN_IND, 0, nullptr, 60);
    std::size_t pos = 0;
    while (pos < size) {
      // The length byte is only peeked at and stays in the piece as data. A byte of 73 gives 1 +
      // 292 = 293 bytes, and the added 1 keeps the loop advancing when the byte is 0.
      const std::size_t piece = 1 + data[pos] * 4u;
      const std::size_t n = std::min(piece, size - pos);
      g_stream.append(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
      const std::string window = g_stream.substr(0, OVX_SSA_PEEK_LIMIT - 1);
      // A refused window ends the sending, but the close event below still goes out, since the
      // node check at the end expects the connection to be gone.
      if (Api(glb, OVX_NW_API_MSG_FROM_PEER_ID, OVX_TRANSPORT_TCP, &window, 60) != OVX_SUCCESS) break;
    }
    (void)Api(glb, OVX_NW_API_CLOSE_CONN_IND, 0, nullptr, 60);
  } else {
    Readers(glb, data, size);
  }
  ovx_ssa_glb_data_st* g = ovx_ssa_data(glb);
  // A call the adapter took waits for call control, whose clearing ends it: ended here.
  std::vector<ovx_ssa_ctx_st*> kept;
  // Contexts are gathered before any is ended, because ending one is expected to empty its slot in
  // the map being walked here.
  for (ovx_ssa_ctx_st* c : g->map) {
    if (c != nullptr && (c->flags & OVX_SSA_CTX_IN_MAP) != 0 && c->call_object != nullptr) kept.push_back(c);
  }
  for (ovx_ssa_ctx_st* c : kept) {
    if (c->call_ctx != nullptr) {
      ovx_u16 ecode = 0;
      (void)ovx_dbm_dealloc_call_ctx(glb, c->call_ctx->call_id, &ecode);
      // Cleared before the abort below, so that nothing reached from there can follow a pointer to
      // the released call context.
      c->call_ctx = nullptr;
    }
    sip::Uak_st_error err;
    (void)sip::uak_ivk_uaAbortCall(c->call_object, nullptr, &err);
    c->flags &= ~OVX_SSA_CTX_IN_MAP;
    auto ref = sip::Ref<sip::Uak_st_callObject>::adopt(c->call_object);
    sip::uak_ivk_uaFreeCallObject(&ref);
  }
  for (const ovx_ssa_conn_node_st& n : g->nodes) {
    if (n.state != OVX_CONN_FREE) std::abort();  // a node left behind
  }
  for (const ovx_ssa_ctx_st* c : g->map) {
    if (c != nullptr) std::abort();  // a context left behind
  }
  return 0;
}
