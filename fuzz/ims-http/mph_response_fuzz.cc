// Feeds arbitrary bytes to the HTTP message handler: as a WWW-Authenticate value to the challenge
// parser and the Authorization builder, and as a server's response to a GET waiting on a real
// loopback connection (status, challenge, retry, answer to the application). Every request must
// end in an answer or stay queued; nothing may leak or crash.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ims/api/codec.h"
#include "ims/call/mph.h"
#include "ims/engine/net.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"
#include "ims/signalling/modules.h"

namespace {

struct Harness {
  ovx_glb_pdb_st glb;
  ovx_port_context_st* port = nullptr;
  int listener = -1;
  int peer = -1;
  ovx_u32 handle = 0;
  int answers = 0;
  int sent = 0;
};

Harness* g_h = nullptr;

ovx_return_t count_answer(ovx_internal_msg_st* msg) {
  const auto* api = static_cast<const ovx_api_msg_st*>(msg->payload);
  if (api->header.api_id == OVX_HTTP_RESP || api->header.api_id == OVX_HTTP_FAILURE_RESP) ++g_h->answers;
  return OVX_SUCCESS;
}
bool known(ovx_glb_pdb_st*, ovx_u32) { return true; }

ovx_return_t entry(ovx_api_header_st* hdr) {
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &g_h->glb;
  m.payload = hdr;
  g_h->glb.current_api_msg = hdr;
  const ovx_return_t r = ovx_mph_process_mesg(&m);
  g_h->glb.current_api_msg = nullptr;
  return r;
}

ovx_api_msg_st request(ovx_u16 api_id) {
  return ovx_clib_make_api_msg(api_id, OVX_MODULE_PA, OVX_MODULE_OVX, OVX_NO_CALL_ID, 1);
}

// The engine with MPH, one application with credentials and a connection to a local listener.
Harness* harness() {
  static Harness* h = [] {
    auto* n = new Harness();
    g_h = n;
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
    ovx_mrm_init_glb_pdb(&n->glb);
    n->glb.scale_factor = 1;
    n->glb.timer_count = 24;
    n->glb.log_mode = OVX_LOG_MODE_OFF;
    ovx_mph_install_module(ovx_ssa_compute_digest_response);
    ovx_u16 ecode = 0;
    if (ovx_mrm_init_modules(&n->glb, &ecode) != OVX_SUCCESS) std::abort();
    ovx_dbm_sizing_st sizing;
    sizing.num_lines = 1;
    sizing.max_calls = 1;
    sizing.max_registrations = 1;
    sizing.service_count = 1;
    sizing.max_apps = 1;
    if (ovx_dbm_init(&n->glb, &sizing, &ecode) != OVX_SUCCESS) std::abort();
    void* cfg = nullptr;
    if (ovx_dbm_get_module_glb_data(&n->glb, OVX_INT_MODULE_CFG, &cfg, &ecode) != OVX_SUCCESS) std::abort();
    static_cast<ovx_cfg_data_st*>(cfg)->max_apps = 1;
    if (ovx_dbm_get_port_data(&n->glb, &n->port) != OVX_SUCCESS) std::abort();
    ovx_mph_set_app_sender(&n->glb, count_answer);
    ovx_mph_set_app_check(&n->glb, known);
    ovx_internal_msg_st init;
    init.msg_id = OVX_MPH_INIT_COMPLETE;
    init.glb_pdb = &n->glb;
    if (ovx_mph_process_mesg(&init) != OVX_SUCCESS) std::abort();

    n->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(n->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(n->listener, 4) != 0 ||
        getsockname(n->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    ovx_transport_addr_st server;
    server.type = OVX_TRANSPORT_ADDR_IPV4;
    server.ipv4 = {127, 0, 0, 1};
    server.port = ntohs(a.sin_port);
    ovx_api_msg_st auth = request(OVX_HTTP_SET_AUTH_INFO_REQ);
    auto& c = std::get<ovx_cfg_server_st>(auth.payload);
    c.value3 = OVX_MPH_CONN_KIND_RESOURCE;
    c.address = server;
    c.text1.text = "alice";
    c.text2.text = "secret";
    (void)entry(&auth.header);
    ovx_api_msg_st create = request(OVX_HTTP_CREATE_CONN_REQ);
    auto& r = std::get<ovx_cfg_address_st>(create.payload);
    r.value2 = OVX_MPH_CONN_KIND_RESOURCE;
    r.address = server;
    (void)entry(&create.header);
    // The connect finishes on loopback; its event names the handle.
    for (int i = 0; i < 100 && n->handle == 0; ++i) {
      ovx_msg_node_st head;
      (void)ovx_es_wait_for_events(n->port, 10, &head, &ecode);
      if (head.msg == nullptr) continue;
      if (head.msg->api_id == OVX_NW_API_CONNECT_SUCCESS) {
        n->handle = reinterpret_cast<ovx_http_nw_msg_st*>(head.msg)->info.fd;
      }
      (void)entry(head.msg);
      ovx_es_release_msg(head.msg);
    }
    n->peer = accept(n->listener, nullptr, nullptr);
    if (n->handle == 0 || n->peer < 0) std::abort();
    return n;
  }();
  return h;
}

void drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness* h = harness();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();

  ovx_mph_challenge_st ch;
  ovx_u16 cause = 0;
  if (ovx_mph_parse_challenge(text.c_str(), &ch, &cause) == OVX_SUCCESS && ch.scheme == "Digest") {
    ovx_mph_auth_input_st in;
    in.user = "alice";
    in.password = "secret";
    in.method = "GET";
    in.uri = "/";
    in.cnonce = "0123456789abcdef";
    in.nonce_count = 1;
    std::string value;
    if (ovx_mph_make_digest_auth(ovx_ssa_compute_digest_response, ch, in, &value) != OVX_SUCCESS) std::abort();
  } else if (cause < OVX_MPH_ERR_SCHEME || cause > OVX_MPH_ERR_NO_NONCE) {
    if (ch.scheme != "Basic") std::abort();
  }

  // A GET waits (one at a time: a request the input leaves queued, a retry after a 401, takes the
  // next input as its response); the input is the server's response.
  if (h->answers == h->sent) {
    ovx_api_msg_st get = request(OVX_HTTP_GET_REQ);
    auto& g = std::get<ovx_cfg_long18_st>(get.payload);
    g.head.value2 = 1;
    g.head.value3 = h->handle;
    g.head.text.text = "/doc";
    g.head.address.type = OVX_TRANSPORT_ADDR_IPV4;
    (void)entry(&get.header);
    ++h->sent;
  }
  ovx_u16 ecode = 0;
  auto* msg = static_cast<ovx_http_nw_msg_st*>(ovx_port_memget(h->port, sizeof(ovx_http_nw_msg_st), 0, &ecode));
  if (msg == nullptr) std::abort();
  new (msg) ovx_http_nw_msg_st();
  msg->hdr.api_id = OVX_NW_API_MSG_FROM_PEER_ID;
  msg->hdr.source_id = OVX_MODULE_HTTP_NW;
  msg->info.fd = h->handle;
  msg->info.data = static_cast<char*>(ovx_port_memget(h->port, text.size() + 1, 0, &ecode));
  if (msg->info.data == nullptr) std::abort();
  std::memcpy(msg->info.data, text.c_str(), text.size() + 1);
  (void)entry(&msg->hdr);
  if (msg->info.data != nullptr) std::abort();  // the handler frees the received text
  ovx_es_release_msg(&msg->hdr);
  if (h->answers > h->sent) std::abort();  // one answer per request
  drain(h->peer);
  return 0;
}
