// The HTTP message handler: module entry, connection table, application requests, the sending of
// queued requests, the two timers, responses and the answer to a 401 challenge.
#include "ims/call/mph.h"
#include "ims/call/src/common.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "ims/api/codec.h"
#include "ims/engine/http.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/report.h"
#include "ims/signalling/cfg_network.h"

namespace {

// Marks a missing socket. Idle records hold this value in handle, so a lookup by handle has to
// refuse it first; otherwise a request naming 0xFFFF would match an idle record.
constexpr ovx_u32 kNoHandle = 0xFFFF;
// Counts both connection kinds together. With three records in use, a fourth pair of kind and
// server is refused with OVX_MPH_ERR_NO_CONN_RECORD, even when the three are idle and hold just
// credentials.
constexpr std::size_t kConnsPerApp = 3;
constexpr std::size_t kMaxCredential = 128;
constexpr std::size_t kMaxUri = 512;

// One digest function for the whole process, not one per global data block. While it is null,
// ovx_mph_make_digest_auth fails and a Digest challenge ends the request with
// OVX_MPH_ERR_AUTHORIZATION.
ovx_mph_digest_fn g_digest = nullptr;

// A request stays at the head of its connection's queue from sending until its final answer or
// failure, so that everything needed to send it again, after a 401 or on a new connection, is
// still here.
struct Request {
  ovx_u8 flags = 0;
  ovx_u16 kind = 0;
  ovx_u16 id = 0;
  std::string uri;
  // Used as the no-response time when flags has OVX_MPH_FLAG_OWN_TIME; otherwise send_queued_req
  // takes OVX_MPH_NO_RESP_TIMER_MS.
  ovx_u32 time_ms = 0;
  // Raised before each Digest answer, so the first answer to a request carries 1, written as
  // nc=00000001 when the challenge offers a qop.
  ovx_u32 nonce_count = 0;
  // Counts the 401 challenges answered for this request. It lives in the request, so the next one
  // in the queue starts at 0 again.
  ovx_u32 auth_answers = 0;
  ovx_header_list_st headers;
  std::string body;
};

// The record outlives its socket: after a close it falls back to OVX_MPH_CONN_IDLE but keeps
// server, kind and credentials, so a later create request finds it again. While the state is one
// of the two that wait for a response, queue.front() is the request in flight.
struct Conn {
  ovx_u8 in_use = 0;
  // Bit 0x0001 says that user and password have been set, so an empty user name still counts as
  // credentials.
  ovx_u16 credentials = 0;
  ovx_u8 kind = 0;
  ovx_transport_addr_st server;
  std::string user, password;
  // Kept while the connect is pending, because the create response goes out later, from
  // connect_success, connect_failure or timer_expiry.
  ovx_u16 create_req_id = 0;
  ovx_u32 prev_handle = kNoHandle;
  ovx_u32 handle = kNoHandle;
  // The handle that was lost. Status indications carry it beside the current one, so the
  // application can replace the old handle by the new.
  ovx_u32 reported = kNoHandle;
  ovx_u32 state = OVX_MPH_CONN_IDLE;
  std::deque<Request> queue;
  ovx_u32 no_resp_id = 0;
  // Null means that no timer runs. stop_timer and timer_expiry go by this pointer and not by the
  // id.
  ovx_timer_data_st* no_resp_data = nullptr;
  ovx_u32 connect_id = 0;
  ovx_timer_data_st* connect_data = nullptr;
  // Timer blocks point at this array, so a record must not move while a timer runs, and whoever
  // resets a record has to keep the two numbers.
  std::array<ovx_u8, 2> index{};  // {application record, connection}: the timers' data
  // The head request's Authorization value when its retry waits for a new connection (the
  // server's 401 said Connection: close).
  std::string pending_auth;
};

struct App {
  ovx_u8 in_use = 0;
  ovx_u32 app_id = 0;
  std::array<Conn, kConnsPerApp> conns;
};

}  // namespace

// table stays null until OVX_MPH_INIT_COMPLETE; before that, API, timer and network messages are
// refused. While app_known is null, validate lets no application request through.
struct ovx_mph_glb_data_st {
  std::unique_ptr<std::vector<App>> table;
  ovx_mph_app_known_fn app_known = nullptr;
  ovx_return_t (*app_sender)(ovx_internal_msg_st*) = ovx_adm_process_mesg;
};

namespace {

// The working record of one message.
struct MphPdb {
  ovx_glb_pdb_st* glb = nullptr;
  ovx_internal_msg_st* msg = nullptr;
  ovx_mph_glb_data_st* data = nullptr;
  ovx_port_context_st* port = nullptr;
  ovx_u16 cause = 0;
};


constexpr const char* kEntryFile = "ovx_mph_entry_point";
constexpr const char* kApiFile = "ovx_mph_api_processor";
constexpr const char* kUtilsFile = "ovx_mph_utils";
constexpr const char* kInitFile = "ovx_mph_init";
constexpr const char* kEventFile = "ovx_mph_ext_evt_hdlr";

ovx_mph_glb_data_st* mph_module_data(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  return static_cast<ovx_mph_glb_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_MPH]);
}

bool iequals(std::string_view a, std::string_view b) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F can
  // be negative, hence the casts. The size test keeps std::equal within b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A plain substring search, not a token match: "close" is found in "keep-alive, Close". An empty
// needle is found in any text.
bool icontains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (iequals(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

const char* method_of(ovx_u16 kind) {
  switch (kind) {
    case OVX_HTTP_PUT_REQ: return "PUT";
    case OVX_HTTP_DELETE_REQ: return "DELETE";
    case OVX_HTTP_GET_REQ: return "GET";
    case OVX_HTTP_POST_REQ: return "POST";
    default: return nullptr;
  }
}

bool engine_ready(ovx_glb_pdb_st* glb) {
  ovx_u8 ready = 1;
  ovx_u16 ecode = 0;
  // When the check itself fails, the engine counts as ready, so the application sees the real
  // cause and not OVX_MPH_ERR_NOT_READY.
  if (ovx_cmn_check_engine_ready(glb, &ready, &ecode) != OVX_SUCCESS) return true;
  return ready != 0;
}

// An engine that is not ready hides the specific cause from the application: OVX_MPH_ERR_CONNECT,
// for one, arrives as OVX_MPH_ERR_NOT_READY. The log line in send_failure still shows the specific
// one.
ovx_u16 visible_cause(MphPdb* pdb, ovx_u16 cause) {
  return engine_ready(pdb->glb) ? cause : static_cast<ovx_u16>(OVX_MPH_ERR_NOT_READY);
}

ovx_return_t send_app(MphPdb* pdb, ovx_api_msg_st* api) {
  // The internal message lives in this stack frame and points at the caller's record, so the
  // sender has to finish with both, or copy them, before it returns.
  ovx_internal_msg_st m;
  m.msg_id = api->header.api_id;
  m.glb_pdb = pdb->glb;
  m.payload = api;
  return pdb->data->app_sender != nullptr ? pdb->data->app_sender(&m) : OVX_FAILURE;
}

// Record must be the payload type that ovx_clib_make_api_msg sets up for api_id; std::get throws
// on any other.
template <typename Record>
ovx_api_msg_st answer(ovx_u16 api_id, ovx_u32 app_id, Record** out) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(api_id, OVX_MODULE_OVX, OVX_MODULE_PA, OVX_NO_CALL_ID, app_id);
  *out = &std::get<Record>(m.payload);
  return m;
}

ovx_return_t send_failure(MphPdb* pdb, ovx_u32 app_id, ovx_u16 req_id, ovx_u32 handle, ovx_u16 kind, ovx_u16 cause) {
  ovx_cfg_quad_st* r = nullptr;
  ovx_api_msg_st m = answer(OVX_HTTP_FAILURE_RESP, app_id, &r);
  r->value1 = req_id;
  r->value2 = handle;
  r->value3 = kind;
  r->value4 = visible_cause(pdb, cause);
  ovx_port_print_log("\n[MPH]:Failure response for request %d kind %d, cause %d\n", static_cast<int>(req_id),
                     static_cast<int>(kind), static_cast<int>(cause));
  return send_app(pdb, &m);
}

ovx_return_t send_create_resp(MphPdb* pdb, ovx_u32 app_id, ovx_u16 req_id, ovx_u8 result, ovx_u32 handle_or_cause) {
  ovx_cfg_values_st* r = nullptr;
  ovx_api_msg_st m = answer(OVX_HTTP_CREATE_CONN_RESP, app_id, &r);
  r->value1 = req_id;
  r->value2 = result;
  // value3 has two meanings: the handle after OVX_SUCCESS, a 16-bit cause otherwise. Just the
  // cause passes through visible_cause.
  r->value3 = result == OVX_SUCCESS ? handle_or_cause : visible_cause(pdb, static_cast<ovx_u16>(handle_or_cause));
  return send_app(pdb, &m);
}

ovx_return_t send_status_ind(MphPdb* pdb, const App& app, const Conn& c, ovx_u8 kind) {
  ovx_cfg_triple_st* r = nullptr;
  ovx_api_msg_st m = answer(OVX_HTTP_CONN_STATUS_IND, app.app_id, &r);
  // An engine that is not ready replaces the kind of event, while the handles go out unchanged.
  r->value1 = engine_ready(pdb->glb) ? kind : OVX_MPH_CONN_NOT_READY;
  r->value2 = c.reported;
  r->value3 = c.handle;
  return send_app(pdb, &m);
}

// ---- timers ----

void stop_timer(MphPdb* pdb, ovx_u32* id, ovx_timer_data_st** data, bool print) {
  if (*data == nullptr) return;
  ovx_u16 ecode = 0;
  const ovx_return_t r = ovx_cmn_stop_timer(pdb->glb, *id, &ecode);
  if (print) {
    ovx_port_print_log("\n[MPH]:Stopping no_response timer with timer ID %d with ret_val %d\n", static_cast<int>(*id),
                       static_cast<int>(r));
  }
  // The block goes back even when stopping failed, as r is just logged. Clearing the pointer
  // afterwards keeps a second call from freeing the block again.
  ovx_dbm_free_timer_block(pdb->glb, *data, &ecode);
  *data = nullptr;
  *id = 0;
}

void stop_no_resp_timer(MphPdb* pdb, Conn& c) { stop_timer(pdb, &c.no_resp_id, &c.no_resp_data, true); }
void stop_connect_timer(MphPdb* pdb, Conn& c) { stop_timer(pdb, &c.connect_id, &c.connect_data, false); }

bool start_timer(MphPdb* pdb, Conn& c, ovx_u8 kind, ovx_u32 ms, ovx_u32* id, ovx_timer_data_st** data) {
  // Each slot holds one timer. One that still runs is stopped and its block freed before the new
  // block takes its place; otherwise the old block would be lost.
  stop_timer(pdb, id, data, false);
  ovx_timer_data_st* block = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_timer_block(pdb->glb, &block, &ecode) != OVX_SUCCESS || block == nullptr) return false;
  block->timer_kind = kind;
  block->owner_module = OVX_INT_MODULE_MPH;
  // The expiry message brings this block back, and timer_expiry finds the connection through the
  // two bytes that timer_ctx points to. They lie inside the connection record itself.
  block->timer_ctx = c.index.data();
  block->glb_pdb = pdb->glb;
  ovx_u32 started = 0;
  if (ovx_cmn_start_timer(pdb->glb, block, ms, &started, &ecode) != OVX_SUCCESS) {
    // A block whose timer did not start has no expiry to release it, so it is freed here, and the
    // slot keeps its null pointer.
    ovx_dbm_free_timer_block(pdb->glb, block, &ecode);
    return false;
  }
  block->timer_id = started;
  *id = started;
  *data = block;
  return true;
}

// ---- queue ----

// Removes the head request; a request in flight takes its no-response timer with it.
void pop_req(MphPdb* pdb, Conn& c) {
  if (c.queue.empty()) return;
  c.queue.pop_front();
  stop_no_resp_timer(pdb, c);
  // The other states stay as they are: removing requests during a reconnect must not make the
  // connection look open.
  if (c.state == OVX_MPH_CONN_AWT_RESP || c.state == OVX_MPH_CONN_AWT_AUTH_RESP) c.state = OVX_MPH_CONN_CONNECTED;
}

void fail_head(MphPdb* pdb, const App& app, Conn& c, ovx_u16 cause) {
  // The failure is reported first and the request popped second, because r refers to the queue
  // element that pop_req destroys.
  const Request& r = c.queue.front();
  (void)send_failure(pdb, app.app_id, r.id, c.handle, r.kind, cause);
  pop_req(pdb, c);
}

// This ends because fail_head removes one request each time, even when its failure response cannot
// be sent. The application hears of the requests in queue order.
void fail_all(MphPdb* pdb, const App& app, Conn& c, ovx_u16 cause) {
  while (!c.queue.empty()) fail_head(pdb, app, c, cause);
}

// Sends the head request (with `authorization` for the retry after a 401); a request that cannot
// be formed or sent fails and the next one is tried.
void send_queued_req(MphPdb* pdb, const App& app, Conn& c, const std::string* authorization) {
  ovx_call_function_trace trace(pdb->glb, kUtilsFile, __LINE__);
  // Runs until one request is out or the queue is empty. With A, B and C queued, and A and B
  // failing to form, the application gets two failures and C is sent.
  while (!c.queue.empty()) {
    const Request& r = c.queue.front();
    char* text = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_port_form_http_request(pdb->port, method_of(r.kind), r.uri.c_str(), nullptr,
                                   authorization != nullptr ? authorization->c_str() : nullptr, &r.headers,
                                   static_cast<ovx_u32>(r.body.size()), r.body.data(), &text,
                                   &ecode) != OVX_SUCCESS) {
      // The value was computed for the old head's method, URI and nonce, so the next request must
      // go without it.
      authorization = nullptr;
      fail_head(pdb, app, c, OVX_MPH_ERR_FORM);
      continue;
    }
    const ovx_return_t sent = ovx_port_send_http(pdb->port, c.handle, text, std::strlen(text), &ecode);
    (void)ovx_port_memfree(pdb->port, text, OVX_POOL_TYPE_GENERAL, &ecode);
    authorization = nullptr;
    if (sent != OVX_SUCCESS) {
      fail_head(pdb, app, c, OVX_MPH_ERR_SEND);
      continue;
    }
    const bool own = (r.flags & OVX_MPH_FLAG_OWN_TIME) != 0;
    const ovx_u32 ms = own ? r.time_ms : OVX_MPH_NO_RESP_TIMER_MS;
    if (start_timer(pdb, c, OVX_MPH_NO_RESP_TIMER, ms, &c.no_resp_id, &c.no_resp_data)) {
      ovx_port_print_log(own ? "\n[MPH]:Started no_response timer with duration %d & timer ID %d\n"
                             : "\n[MPH]:Started no_response timer with default duration %d & timer ID %d\n",
                         static_cast<int>(ms), static_cast<int>(c.no_resp_id));
    }
    // A first send starts from OVX_MPH_CONN_CONNECTED and leads to OVX_MPH_CONN_AWT_RESP. The
    // answer to a 401 on the same connection starts from a waiting state and leads to
    // OVX_MPH_CONN_AWT_AUTH_RESP. Either state keeps http_req from sending a second request before
    // the response.
    c.state = c.state == OVX_MPH_CONN_CONNECTED ? OVX_MPH_CONN_AWT_RESP : OVX_MPH_CONN_AWT_AUTH_RESP;
    trace.done(OVX_SUCCESS);
    return;
  }
}

// Sends the head request on a connection opened again, with the Authorization value that
// waited for it.
void send_after_reconnect(MphPdb* pdb, const App& app, Conn& c) {
  // Taken out of the record before sending, so that the value is used once. The explicit clear is
  // needed because a moved-from string has no defined content.
  const std::string auth = std::move(c.pending_auth);
  c.pending_auth.clear();
  send_queued_req(pdb, app, c, auth.empty() ? nullptr : &auth);
}

// ---- connections ----

enum class Opened { kConnected, kPending, kFailed };

Opened open_conn(MphPdb* pdb, Conn& c) {
  // Host names are not resolved here: a server given by name fails at once, as does port 0,
  // without a call to the porting layer.
  if (c.server.type != OVX_TRANSPORT_ADDR_IPV4 || c.server.port == 0) return Opened::kFailed;
  char addr[OVX_ADDR_TEXT_LEN] = {};
  std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", c.server.ipv4[0], c.server.ipv4[1], c.server.ipv4[2],
                c.server.ipv4[3]);
  ovx_u32 fd = 0;
  ovx_u16 ecode = 0;
  // c.state is left to the caller, since create_conn_req and reconnect wait in different states.
  // OVX_ERR_CONNECT_IN_PROGRESS is no failure: fd is kept as the handle by which the later network
  // event finds this record.
  if (ovx_port_create_secure_conn(pdb->port, &fd, addr, c.server.port, &ecode) == OVX_SUCCESS) {
    c.handle = fd;
    return Opened::kConnected;
  }
  if (ecode != OVX_ERR_CONNECT_IN_PROGRESS) return Opened::kFailed;
  ovx_port_print_log("\n[MPH]:Moving to state Await connect resp");
  c.handle = fd;
  (void)start_timer(pdb, c, OVX_MPH_CONNECT_TIMER, OVX_MPH_CONNECT_TIMER_MS, &c.connect_id, &c.connect_data);
  return Opened::kPending;
}

// Closes the socket(s) of a connection and fails its queued requests with `cause`; the record
// stays with its address and credentials in state 0.
ovx_return_t close_conn(MphPdb* pdb, const App& app, Conn& c, ovx_u16 cause) {
  ovx_return_t result = OVX_SUCCESS;
  for (ovx_u32* h : {&c.handle, &c.prev_handle}) {
    // A failed close is remembered but does not stop the cleanup, so the record ends up idle in
    // either case.
    if (*h != kNoHandle && ovx_port_close_secure_conn(pdb->port, *h) != OVX_SUCCESS) result = OVX_FAILURE;
  }
  // Comes before the handles are cleared, so that the failure responses still name the
  // connection's handle.
  fail_all(pdb, app, c, cause);
  stop_no_resp_timer(pdb, c);
  stop_connect_timer(pdb, c);
  c.handle = c.prev_handle = kNoHandle;
  c.state = OVX_MPH_CONN_IDLE;
  c.pending_auth.clear();
  return result;
}

// Type and port must agree before the address counts, so one host on ports 80 and 443 is two
// servers. Host names compare without regard to case.
bool same_server(const ovx_transport_addr_st& a, const ovx_transport_addr_st& b) {
  if (a.type != b.type || a.port != b.port) return false;
  if (a.type == OVX_TRANSPORT_ADDR_IPV4) return a.ipv4 == b.ipv4;
  return iequals(a.host_name.text, b.host_name.text);
}

App* find_app(MphPdb* pdb, ovx_u32 app_id) {
  for (App& a : *pdb->data->table) {
    if (a.in_use != 0 && a.app_id == app_id) return &a;
  }
  return nullptr;
}

// Returns the application's own record or claims the first unused one; null when all records are
// taken. Searching first keeps an application from getting a second record.
App* take_app(MphPdb* pdb, ovx_u32 app_id) {
  if (App* a = find_app(pdb, app_id)) return a;
  for (App& a : *pdb->data->table) {
    if (a.in_use != 0) continue;
    a.in_use = 1;
    a.app_id = app_id;
    for (Conn& c : a.conns) {
      // Everything is reset except the record's place in the table, without which an expired timer
      // could not find its connection.
      const auto index = c.index;
      c = Conn{};
      c.index = index;
    }
    return &a;
  }
  return nullptr;
}

// The kind is part of the key: an application may hold a resource connection and a POST connection
// to the same server side by side.
Conn* find_conn(App& a, ovx_u8 kind, const ovx_transport_addr_st& server) {
  for (Conn& c : a.conns) {
    if (c.in_use != 0 && c.kind == kind && same_server(c.server, server)) return &c;
  }
  return nullptr;
}

// Does not look for duplicates, so the caller has to try find_conn first. The new record starts
// idle, without credentials or a handle.
Conn* take_conn(App& a, ovx_u8 kind, const ovx_transport_addr_st& server) {
  for (Conn& c : a.conns) {
    if (c.in_use != 0) continue;
    const auto index = c.index;
    c = Conn{};
    c.index = index;
    c.in_use = 1;
    c.kind = kind;
    c.server = server;
    return &c;
  }
  return nullptr;
}

// Drops the queue, handles and timer pointers without reporting, closing or stopping anything. A
// connection with a socket or a timer has to go through close_conn first.
void free_conn(Conn& c) {
  const auto index = c.index;
  c = Conn{};
  c.index = index;
}

// Both pointers are set or both are null, so callers need to test just conn.
struct Found {
  App* app = nullptr;
  Conn* conn = nullptr;
};

// A connection by the porting layer's handle (the current one, or the one a reconnect replaces).
Found find_by_handle(MphPdb* pdb, ovx_u32 handle) {
  if (handle == kNoHandle) return {};
  for (App& a : *pdb->data->table) {
    if (a.in_use == 0) continue;
    for (Conn& c : a.conns) {
      if (c.in_use != 0 && c.handle == handle) return {&a, &c};
    }
  }
  return {};
}

// An application's own open connection by handle.
Conn* own_conn(MphPdb* pdb, ovx_u32 app_id, ovx_u32 handle) {
  App* a = find_app(pdb, app_id);
  // Searches the records of one application, so a handle that belongs to another application is
  // treated as unknown.
  if (a == nullptr || handle == kNoHandle) return nullptr;
  for (Conn& c : a->conns) {
    if (c.in_use != 0 && c.handle == handle) return &c;
  }
  return nullptr;
}

std::string host_text(const ovx_transport_addr_st& a) {
  std::string host;
  if (a.type == OVX_TRANSPORT_ADDR_IPV4) {
    char text[OVX_ADDR_TEXT_LEN] = {};
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a.ipv4[0], a.ipv4[1], a.ipv4[2], a.ipv4[3]);
    host = text;
  } else {
    host = a.host_name.text;
  }
  // Port 0 counts as not given: host h with port 8080 gives h:8080, with port 0 just h.
  if (a.port != 0) host += ":" + std::to_string(a.port);
  return host;
}

bool has_server(const ovx_transport_addr_st& a) {
  return a.type == OVX_TRANSPORT_ADDR_IPV4 || ((a.type == 1 || a.type == 3) && !a.host_name.text.empty());
}

void add_header(Request* r, const char* name, const std::string& value) {
  ovx_header_st h;
  h.name.text = name;
  h.value.text = value;
  r->headers.headers.push_back(std::move(h));
}

std::string bytes_text(const ovx_byte_list_st& b) { return std::string(b.bytes.begin(), b.bytes.end()); }

// ---- application requests ----

// 1 when the request may be served, else 0 with its cause.
ovx_return_t validate(MphPdb* pdb, const ovx_api_header_st& h) {
  // The first check that fails sets the cause: a message with a wrong version from an unknown
  // application reports OVX_MPH_ERR_VERSION.
  if (h.version != 1) {
    pdb->cause = OVX_MPH_ERR_VERSION;
  } else if (h.destination_id != OVX_MODULE_OVX) {
    pdb->cause = OVX_MPH_ERR_DESTINATION;
  } else if (pdb->data->app_known == nullptr || !pdb->data->app_known(pdb->glb, h.app_id)) {
    pdb->cause = OVX_MPH_ERR_APP_UNKNOWN;
  } else {
    return OVX_SUCCESS;
  }
  return OVX_FAILURE;
}

ovx_return_t create_conn_req(MphPdb* pdb, const ovx_api_msg_st& api) {
  ovx_call_function_trace trace(pdb->glb, kApiFile, __LINE__);
  const auto* req = std::get_if<ovx_cfg_address_st>(&api.payload);
  const ovx_u32 app_id = api.header.app_id;
  const ovx_u16 req_id = req != nullptr ? req->value1 : 0xFFFF;
  auto refuse = [&](ovx_u16 cause) {
    (void)send_create_resp(pdb, app_id, req_id, OVX_FAILURE, cause);
    return trace.done(OVX_FAILURE);
  };
  if (req == nullptr) return refuse(OVX_MPH_ERR_REQ_FIELDS);
  if (validate(pdb, api.header) != OVX_SUCCESS) return refuse(pdb->cause);
  if (req->value2 != OVX_MPH_CONN_KIND_RESOURCE && req->value2 != OVX_MPH_CONN_KIND_POST) {
    return refuse(OVX_MPH_ERR_KIND);
  }
  App* a = take_app(pdb, app_id);
  if (a == nullptr) return refuse(OVX_MPH_ERR_NO_APP_RECORD);
  Conn* c = find_conn(*a, req->value2, req->address);
  // An idle record is reused along with its credentials, which is how a user name and password set
  // before the connection exists get to it. In any other state the application already has this
  // connection.
  if (c != nullptr && c->state != OVX_MPH_CONN_IDLE) return refuse(OVX_MPH_ERR_CONN_EXISTS);
  if (c == nullptr && (c = take_conn(*a, req->value2, req->address)) == nullptr) {
    return refuse(OVX_MPH_ERR_NO_CONN_RECORD);
  }
  switch (open_conn(pdb, *c)) {
    case Opened::kConnected:
      c->state = OVX_MPH_CONN_CONNECTED;
      (void)send_create_resp(pdb, app_id, req_id, OVX_SUCCESS, c->handle);
      return trace.done(OVX_SUCCESS);
    case Opened::kPending:
      c->state = OVX_MPH_CONN_AWT_CONNECT;
      c->create_req_id = req_id;
      return trace.done(OVX_SUCCESS);
    case Opened::kFailed:
      // The record stays in use and idle, with its server and credentials, so a later create
      // request for the same server can try again.
      c->handle = kNoHandle;
      break;
  }
  return refuse(OVX_MPH_ERR_CONNECT);
}

ovx_return_t close_conn_req(MphPdb* pdb, const ovx_api_msg_st& api) {
  ovx_call_function_trace trace(pdb->glb, kApiFile, __LINE__);
  const auto* req = std::get_if<ovx_cfg_pair_st>(&api.payload);
  const ovx_u32 app_id = api.header.app_id;
  ovx_cfg_values_st* r = nullptr;
  ovx_api_msg_st m = answer(OVX_HTTP_CLOSE_CONN_RESP, app_id, &r);
  r->value1 = req != nullptr ? req->value1 : 0xFFFF;
  r->value4 = req != nullptr ? req->value2 : kNoHandle;
  ovx_u16 cause = 0;
  Conn* c = nullptr;
  // The tests form one chain, so close_conn runs when all before it have passed. A connection
  // whose connect is pending counts as absent, because its new handle has not yet been given to
  // the application.
  if (req == nullptr) {
    cause = OVX_MPH_ERR_NO_CONN;
  } else if (validate(pdb, api.header) != OVX_SUCCESS) {
    cause = pdb->cause;
  } else if ((c = own_conn(pdb, app_id, req->value2)) == nullptr || c->state == OVX_MPH_CONN_AWT_CONNECT ||
             c->state == OVX_MPH_CONN_AWT_RECONNECT) {
    cause = OVX_MPH_ERR_NO_CONN;
  } else if (close_conn(pdb, *find_app(pdb, app_id), *c, OVX_MPH_ERR_APP_CLOSED) != OVX_SUCCESS) {
    cause = OVX_MPH_ERR_CLOSE_FAILED;
  }
  // By now close_conn has reported the waiting requests with OVX_MPH_ERR_APP_CLOSED, so the
  // application gets those failures before this response.
  r->value2 = cause == 0 ? OVX_SUCCESS : OVX_FAILURE;
  r->value3 = cause == 0 ? 0 : visible_cause(pdb, cause);
  (void)send_app(pdb, &m);
  return trace.done(cause == 0 ? OVX_SUCCESS : OVX_FAILURE);
}

// PUT, DELETE, GET and POST: the queued request with its headers.
struct RequestFields {
  ovx_u8 flags = 0;
  // Kept apart from req, like handle, so that http_req can name the request in a refusal even when
  // other fields are missing. The defaults remain when no payload could be read.
  ovx_u16 id = 0xFFFF;
  ovx_u32 handle = kNoHandle;
  ovx_u16 cause = 0;  // a mandatory field missing
  Request req;
};

RequestFields resource_fields(ovx_u16 kind, const ovx_cfg_long_head_st& head, const std::string* content_type,
                              ovx_u32 time_ms, const ovx_byte_list_st* lists, std::size_t list_count,
                              const std::vector<uint8_t>* body) {
  RequestFields f;
  f.flags = head.value1;
  f.id = head.value2;
  f.handle = head.value3;
  Request& r = f.req;
  r.kind = kind;
  r.id = head.value2;
  r.flags = head.value1;
  r.uri = head.text.text.substr(0, kMaxUri);
  r.time_ms = time_ms;
  // A null content_type means that the kind has none, as with DELETE and GET; an empty one means
  // that a PUT lacks it.
  if (r.uri.empty() || !has_server(head.address) || (content_type != nullptr && content_type->empty())) {
    f.cause = OVX_MPH_ERR_REQ_FIELDS;
    return f;
  }
  if (content_type != nullptr) add_header(&r, "Content-Type", *content_type);
  add_header(&r, "Host", host_text(head.address));
  // The optional headers in their order, each with its flag; GET has no Accept.
  struct Optional {
    ovx_u8 flag;
    const char* name;
  };
  static constexpr Optional kAll[] = {{OVX_MPH_FLAG_ACCEPT, "Accept"},
                                      {OVX_MPH_FLAG_IF_MATCH, "If-Match"},
                                      {OVX_MPH_FLAG_IF_NONE_MATCH, "If-None-Match"},
                                      {OVX_MPH_FLAG_ACCEPT_ENCODING, "Accept-Encoding"},
                                      {OVX_MPH_FLAG_CONTENT_ENCODING, "Content-Encoding"}};
  // For GET, lists[0] belongs to kAll[1], If-Match; for the other kinds it belongs to kAll[0],
  // Accept. first + list_count must stay within the five entries of kAll.
  const std::size_t first = kind == OVX_HTTP_GET_REQ ? 1 : 0;
  for (std::size_t i = 0; i < list_count; ++i) {
    const Optional& o = kAll[first + i];
    if ((f.flags & o.flag) != 0) add_header(&r, o.name, bytes_text(lists[i]));
  }
  if (body != nullptr) r.body.assign(body->begin(), body->end());
  return f;
}

RequestFields post_fields(const ovx_cfg_strings_st& p) {
  RequestFields f;
  f.flags = p.value1;
  f.id = p.value2;
  f.handle = p.value3;
  Request& r = f.req;
  r.kind = OVX_HTTP_POST_REQ;
  r.id = p.value2;
  r.flags = p.value1;
  r.time_ms = p.value4;
  static constexpr const char* kNames[] = {"Content-Type", "Cache-Control", "Transfer-Encoding",
                                           "User-Agent",   "Accept",        "Accept-Charset"};
  // Each string is mandatory, and the test comes before any header is added. kNames follows the
  // order of p.strings, so a new string needs its name at the same position.
  for (std::size_t i = 0; i < p.strings.size(); ++i) {
    if (p.strings[i].text.empty()) {
      f.cause = OVX_MPH_ERR_POST_FIELDS;
      return f;
    }
  }
  for (std::size_t i = 0; i < p.strings.size(); ++i) {
    // "identity" is no transfer coding (HTTP/1.1 dropped it, servers refuse it with 501); the
    // body goes by its Content-Length.
    if (i == 2 && iequals(p.strings[i].text, "identity")) continue;
    add_header(&r, kNames[i], p.strings[i].text);
  }
  for (const ovx_header_st& h : p.headers.headers) r.headers.headers.push_back(h);
  r.body.assign(p.data.begin(), p.data.end());
  return f;
}

ovx_return_t http_req(MphPdb* pdb, const ovx_api_msg_st& api) {
  ovx_call_function_trace trace(pdb->glb, kApiFile, __LINE__);
  const ovx_u16 kind = api.header.api_id;
  RequestFields f;
  // Payload type and api_id must agree. If they do not, id and handle keep their defaults and
  // f.cause holds the reason for the refusal.
  if (const auto* p = std::get_if<ovx_cfg_long16_st>(&api.payload); p != nullptr && kind == OVX_HTTP_PUT_REQ) {
    f = resource_fields(kind, p->head, &p->text.text, p->value, p->byte_lists.data(), p->byte_lists.size(), &p->data);
  } else if (const auto* d = std::get_if<ovx_cfg_long17_st>(&api.payload); d != nullptr && kind == OVX_HTTP_DELETE_REQ) {
    f = resource_fields(kind, d->head, nullptr, d->value, d->byte_lists.data(), d->byte_lists.size(), nullptr);
  } else if (const auto* g = std::get_if<ovx_cfg_long18_st>(&api.payload); g != nullptr && kind == OVX_HTTP_GET_REQ) {
    f = resource_fields(kind, g->head, nullptr, g->value, g->byte_lists.data(), g->byte_lists.size(), nullptr);
  } else if (const auto* s = std::get_if<ovx_cfg_strings_st>(&api.payload); s != nullptr && kind == OVX_HTTP_POST_REQ) {
    f = post_fields(*s);
  } else {
    f.cause = kind == OVX_HTTP_POST_REQ ? OVX_MPH_ERR_POST_FIELDS : OVX_MPH_ERR_REQ_FIELDS;
  }
  const ovx_u32 app_id = api.header.app_id;
  auto refuse = [&](ovx_u16 cause) {
    (void)send_failure(pdb, app_id, f.id, f.handle, kind, cause);
    return trace.done(OVX_FAILURE);
  };
  // The message header is judged before the fields: when both are wrong, the cause from validate
  // is the one reported.
  if (validate(pdb, api.header) != OVX_SUCCESS) return refuse(pdb->cause);
  if (f.cause != 0) return refuse(f.cause);
  Conn* c = own_conn(pdb, app_id, f.handle);
  if (c == nullptr || c->state == OVX_MPH_CONN_IDLE || c->state == OVX_MPH_CONN_AWT_CONNECT ||
      c->state == OVX_MPH_CONN_AWT_RECONNECT) {
    return refuse(OVX_MPH_ERR_NO_CONN);
  }
  // Requests follow the kind chosen when the connection was created: a POST on a resource
  // connection is refused, and so is a GET on a POST connection.
  const ovx_u8 wanted = kind == OVX_HTTP_POST_REQ ? OVX_MPH_CONN_KIND_POST : OVX_MPH_CONN_KIND_RESOURCE;
  if (c->kind != wanted) return refuse(OVX_MPH_ERR_KIND);
  if (kind == OVX_HTTP_POST_REQ) {
    // A POST goes to the server's root with the Host header that HTTP/1.1 requires.
    f.req.uri = "/";
    add_header(&f.req, "Host", host_text(c->server));
  }
  if ((f.flags & OVX_MPH_FLAG_SEND_NEXT) != 0 && !c->queue.empty()) {
    // Position 1 and not 0, because the head may already be on its way and its response is matched
    // to queue.front(). With A and B queued, C gives A, C, B; a further D with the flag gives A,
    // D, C, B.
    c->queue.insert(c->queue.begin() + 1, std::move(f.req));
  } else {
    c->queue.push_back(std::move(f.req));
  }
  // In the waiting states response_ind sends the next request once the head is done. A failure to
  // send reaches the application as a failure response, so the result here is OVX_SUCCESS all the
  // same.
  if (c->state == OVX_MPH_CONN_CONNECTED) send_queued_req(pdb, *find_app(pdb, app_id), *c, nullptr);
  return trace.done(OVX_SUCCESS);
}

ovx_return_t auth_info_req(MphPdb* pdb, const ovx_api_msg_st& api) {
  ovx_call_function_trace trace(pdb->glb, kApiFile, __LINE__);
  const auto* req = std::get_if<ovx_cfg_server_st>(&api.payload);
  // No response message goes out for this request. The result is written into the internal
  // message, where the caller of ovx_mph_process_mesg can read it.
  auto result = [&](ovx_u16 cause) {
    pdb->msg->status = cause == 0 ? OVX_SUCCESS : OVX_FAILURE;
    pdb->msg->ecode = cause;
    return trace.done(cause == 0 ? OVX_SUCCESS : OVX_FAILURE);
  };
  if (req == nullptr) return result(OVX_MPH_ERR_REQ_FIELDS);
  if (validate(pdb, api.header) != OVX_SUCCESS) return result(pdb->cause);
  const ovx_u8 kind = req->value3;
  if (kind != OVX_MPH_CONN_KIND_RESOURCE && kind != OVX_MPH_CONN_KIND_POST) return result(OVX_MPH_ERR_KIND);
  App* a = find_app(pdb, api.header.app_id);
  Conn* c = a != nullptr ? find_conn(*a, kind, req->address) : nullptr;
  // A non-zero value2 asks for removal. An open connection is closed first, which fails its
  // waiting requests, and then the whole record goes, not just the credentials.
  if (req->value2 != 0) {
    if (c == nullptr) return result(OVX_MPH_ERR_NO_CONN_TO_CLEAR);
    if (c->state != OVX_MPH_CONN_IDLE) (void)close_conn(pdb, *a, *c, OVX_MPH_ERR_CREDENTIALS_CLEARED);
    free_conn(*c);
    return result(0);
  }
  // Waiting requests may still need the stored credentials for a 401, so replacing them is
  // refused. First credentials are accepted even while requests wait, and serve those requests
  // too.
  if (c != nullptr && c->credentials != 0 && !c->queue.empty()) return result(OVX_MPH_ERR_REQUESTS_WAIT);
  // No socket is opened here; the new idle record waits for a create request with the same kind
  // and server.
  if (c == nullptr) {
    if ((a = take_app(pdb, api.header.app_id)) == nullptr) return result(OVX_MPH_ERR_NO_APP_RECORD);
    if ((c = take_conn(*a, kind, req->address)) == nullptr) return result(OVX_MPH_ERR_NO_CONN_RECORD);
  }
  c->credentials |= 0x0001;
  c->user = req->text1.text.substr(0, kMaxCredential);
  c->password = req->text2.text.substr(0, kMaxCredential);
  return result(0);
}

ovx_return_t remove_app(MphPdb* pdb, App& a, ovx_u16 cause) {
  ovx_call_function_trace trace(pdb->glb, kApiFile, __LINE__);
  for (Conn& c : a.conns) {
    // An idle record without a handle has nothing to close. close_conn needs a.app_id for its
    // failure responses, so the application record is cleared after the loop.
    if (c.in_use != 0 && (c.state != OVX_MPH_CONN_IDLE || c.handle != kNoHandle)) (void)close_conn(pdb, a, c, cause);
    free_conn(c);
  }
  a.in_use = 0;
  a.app_id = 0;
  return trace.done(OVX_SUCCESS);
}

ovx_return_t process_api(MphPdb* pdb, const ovx_api_msg_st& api) {
  ovx_call_function_trace trace(pdb->glb, kApiFile, __LINE__);
  switch (api.header.api_id) {
    case OVX_HTTP_CREATE_CONN_REQ: return trace.done(create_conn_req(pdb, api));
    case OVX_HTTP_CLOSE_CONN_REQ: return trace.done(close_conn_req(pdb, api));
    case OVX_HTTP_PUT_REQ:
    case OVX_HTTP_DELETE_REQ:
    case OVX_HTTP_GET_REQ:
    case OVX_HTTP_POST_REQ: return trace.done(http_req(pdb, api));
    case OVX_HTTP_SET_AUTH_INFO_REQ: return trace.done(auth_info_req(pdb, api));
    default:
      (void)send_failure(pdb, api.header.app_id, 0xFFFF, kNoHandle, api.header.api_id, OVX_MPH_ERR_UNKNOWN_API);
      return trace.done(OVX_FAILURE);
  }
}

// ---- network events ----

ovx_return_t connect_success(MphPdb* pdb, ovx_u32 handle) {
  ovx_call_function_trace trace(pdb->glb, kEventFile, __LINE__);
  Found f = find_by_handle(pdb, handle);
  // A result for a connect that was given up, or a repeated one, finds no pending record and
  // changes nothing.
  if (f.conn == nullptr ||
      (f.conn->state != OVX_MPH_CONN_AWT_CONNECT && f.conn->state != OVX_MPH_CONN_AWT_RECONNECT)) {
    ovx_port_print_log("\n[MPH]:ConnectSuccessReceivedInWrongState, Ignoring..");
    return trace.done(OVX_FAILURE);
  }
  Conn& c = *f.conn;
  stop_connect_timer(pdb, c);
  // The state tells who is waiting: a create request gets its response with the handle, while a
  // reconnect gives an indication and sends the waiting head request.
  if (c.state == OVX_MPH_CONN_AWT_CONNECT) {
    c.state = OVX_MPH_CONN_CONNECTED;
    if (send_create_resp(pdb, f.app->app_id, c.create_req_id, OVX_SUCCESS, c.handle) != OVX_SUCCESS) {
      ovx_port_print_log("\n[MPH]:FailureInSending Success in Conn creation to App");
    }
    c.create_req_id = 0;
    return trace.done(OVX_SUCCESS);
  }
  ovx_port_print_log("\n[MPH]: ConnectSuccess received in waiting for conn creation reattempt");
  // Has to come before send_after_reconnect, so that send_queued_req treats the head as a first
  // send and not as a retry on the same connection.
  c.state = OVX_MPH_CONN_CONNECTED;
  (void)send_status_ind(pdb, *f.app, c, OVX_MPH_CONN_RECONNECTED);
  c.prev_handle = kNoHandle;
  send_after_reconnect(pdb, *f.app, c);
  return trace.done(OVX_SUCCESS);
}

ovx_return_t connect_failure(MphPdb* pdb, ovx_u32 handle) {
  ovx_call_function_trace trace(pdb->glb, kEventFile, __LINE__);
  Found f = find_by_handle(pdb, handle);
  if (f.conn == nullptr ||
      (f.conn->state != OVX_MPH_CONN_AWT_CONNECT && f.conn->state != OVX_MPH_CONN_AWT_RECONNECT)) {
    ovx_port_print_log("\n[MPH]:ConnectFailureReceivedInWrongState, Ignoring..");
    return trace.done(OVX_FAILURE);
  }
  Conn& c = *f.conn;
  stop_connect_timer(pdb, c);
  if (c.state == OVX_MPH_CONN_AWT_CONNECT) {
    (void)send_create_resp(pdb, f.app->app_id, c.create_req_id, OVX_FAILURE, OVX_MPH_ERR_CONNECT);
  } else {
    ovx_port_print_log("\n[MPH]: ConnectFailure received in waiting for conn creation reattempt");
    // There is one attempt to reconnect: when it fails, all waiting requests fail with it and the
    // record goes idle.
    fail_all(pdb, *f.app, c, OVX_MPH_ERR_RECONNECT);
    c.pending_auth.clear();
  }
  c.state = OVX_MPH_CONN_IDLE;
  c.handle = c.prev_handle = kNoHandle;
  return trace.done(OVX_SUCCESS);
}

// The connection is gone (`c.reported` names the old handle) while requests wait: a new
// connection to the same server, on which the head request goes again.
void reconnect(MphPdb* pdb, const App& app, Conn& c) {
  (void)send_status_ind(pdb, app, c, OVX_MPH_CONN_RECONNECTING);
  // An immediate connect goes straight on to sending, which needs this state; the pending and
  // failed cases overwrite it.
  c.state = OVX_MPH_CONN_CONNECTED;
  switch (open_conn(pdb, c)) {
    case Opened::kConnected:
      (void)send_status_ind(pdb, app, c, OVX_MPH_CONN_RECONNECTED);
      send_after_reconnect(pdb, app, c);
      break;
    case Opened::kPending:
      c.prev_handle = c.reported;
      c.state = OVX_MPH_CONN_AWT_RECONNECT;
      break;
    case Opened::kFailed:
      // open_conn leaves the old handle in place when it fails. Clearing it before fail_all means
      // that these failures carry kNoHandle.
      c.handle = kNoHandle;
      c.pending_auth.clear();
      (void)send_status_ind(pdb, app, c, OVX_MPH_CONN_RECONNECT_FAILED);
      fail_all(pdb, app, c, OVX_MPH_ERR_RECONNECT);
      c.state = OVX_MPH_CONN_IDLE;
      break;
  }
}

// The server ends the connection after this response (Connection: close) while a request is
// still to go: the handler closes it at once and goes on on a new one, instead of sending into a
// connection the server no longer reads.
void reopen(MphPdb* pdb, const App& app, Conn& c) {
  stop_no_resp_timer(pdb, c);
  // Saved before the handle is cleared, so that the reconnecting indication goes out with the old
  // handle in value2 and kNoHandle in value3.
  c.reported = c.handle;
  (void)ovx_port_close_secure_conn(pdb->port, c.handle);
  c.handle = kNoHandle;
  reconnect(pdb, app, c);
}

ovx_return_t close_ind(MphPdb* pdb, ovx_u32 handle) {
  ovx_call_function_trace trace(pdb->glb, kEventFile, __LINE__);
  Found f = find_by_handle(pdb, handle);
  if (f.conn == nullptr || f.conn->state == OVX_MPH_CONN_AWT_CONNECT || f.conn->state == OVX_MPH_CONN_AWT_RECONNECT) {
    ovx_port_print_log("\n[MPH]:CloseIndReceivedInWrongState, Ignoring..");
    return trace.done(OVX_FAILURE);
  }
  Conn& c = *f.conn;
  stop_no_resp_timer(pdb, c);
  c.reported = handle;
  // With nothing to send, the connection just ends. A request in flight is still the head of the
  // queue, so it counts as waiting and is sent again on the new connection.
  if (c.queue.empty()) {
    c.handle = kNoHandle;
    c.state = OVX_MPH_CONN_IDLE;
    (void)send_status_ind(pdb, *f.app, c, OVX_MPH_CONN_CLOSED);
    return trace.done(OVX_SUCCESS);
  }
  reconnect(pdb, *f.app, c);
  return trace.done(OVX_SUCCESS);
}

// A header value of the response, empty when absent.
bool header_value(MphPdb* pdb, const char* text, const char* name, std::string* out) {
  // The porting layer hands out a pool block. It is copied and freed here, so that callers deal
  // with plain strings.
  char* value = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_port_get_http_hdr_value(pdb->port, text, name, &value, &ecode) != OVX_SUCCESS || value == nullptr) {
    out->clear();
    return false;
  }
  *out = value;
  (void)ovx_port_memfree(pdb->port, value, OVX_POOL_TYPE_GENERAL, &ecode);
  return true;
}

std::string trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return std::string(v);
}

// OVX_HTTP_RESP for the head request.
ovx_return_t send_http_resp(MphPdb* pdb, const App& app, const Conn& c, char* text, int status) {
  // Reads the head's kind and id, so response_ind must call this before it pops the request.
  // bit_mask tells the application which optional fields are filled: 0x01 the entity tag, 0x02 the
  // content type, 0x04 the Connection result.
  const Request& head = c.queue.front();
  ovx_cfg_masked_st* r = nullptr;
  ovx_api_msg_st m = answer(OVX_HTTP_RESP, app.app_id, &r);
  r->value1 = head.kind;
  r->value2 = head.id;
  r->value3 = c.handle;
  std::string value;
  if (header_value(pdb, text, "ETag", &value) || header_value(pdb, text, "Entity-Tag", &value)) {
    value = trim(value);
    // A tag over 255 bytes is left out and not cut, since a shortened tag would no longer match in
    // a later If-Match. Bit 0x01 then stays clear, as if the server had sent none.
    if (value.size() <= 0xFF) {
      r->bit_mask |= 0x01;
      r->byte_list.bytes.assign(value.begin(), value.end());
    }
  }
  if (header_value(pdb, text, "Content-Type", &value) && trim(value).size() <= ovx_string_st::kCapacity) {
    r->bit_mask |= 0x02;
    r->text.text = trim(value);
  }
  if (header_value(pdb, text, "Connection", &value)) {
    r->bit_mask |= 0x04;
    r->value_04 = icontains(value, "close") ? 0x01 : 0x00;
  }
  if (c.kind == OVX_MPH_CONN_KIND_POST) {
    // Both entries are added even when the server sent neither, then with an empty value, so the
    // application can rely on their number and order.
    for (const char* name : {"Cache-Control", "Transfer-Encoding"}) {
      ovx_header_st h;
      h.name.text = name;
      if (header_value(pdb, text, name, &value)) h.value.text = trim(value).substr(0, ovx_string_st::kCapacity);
      r->headers.headers.push_back(std::move(h));
    }
  }
  r->value4 = static_cast<ovx_u32>(status);
  // Any other status goes to the application without its body: a 404 arrives with 404 in value4
  // and no data.
  if (status == 200 || status == 201 || status == 409) {
    ovx_u32 length = 0;
    char* body = nullptr;
    int owned = 0;
    ovx_u16 ecode = 0;
    if (ovx_port_get_http_body(pdb->port, text, &length, &body, &owned, &ecode) == OVX_SUCCESS && body != nullptr) {
      // A body over the limit is not passed on in part: OVX_FAILURE makes response_ind fail the
      // request with OVX_MPH_ERR_PASS_ON. owned says whether the body is a block of its own; if it
      // is not, it must not be freed here.
      if (length > OVX_MAX_OCTETS) {
        if (owned != 0) (void)ovx_port_memfree(pdb->port, body, OVX_POOL_TYPE_GENERAL, &ecode);
        return OVX_FAILURE;
      }
      r->data.assign(body, body + length);
      if (owned != 0) (void)ovx_port_memfree(pdb->port, body, OVX_POOL_TYPE_GENERAL, &ecode);
    }
  }
  return send_app(pdb, &m);
}

std::string fresh_cnonce() {
  std::array<unsigned char, 8> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on where the last call
  // stopped. The eight bytes become 16 hexadecimal digits.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

ovx_return_t response_ind(MphPdb* pdb, ovx_u32 handle, char* text) {
  ovx_call_function_trace trace(pdb->glb, kEventFile, __LINE__);
  Found f = find_by_handle(pdb, handle);
  if (f.conn == nullptr || text == nullptr || f.conn->state == OVX_MPH_CONN_AWT_CONNECT ||
      f.conn->state == OVX_MPH_CONN_AWT_RECONNECT) {
    ovx_port_print_log("\n[MPH]:ResponseReceivedInWrongState, Ignoring..");
    return trace.done(OVX_FAILURE);
  }
  App& a = *f.app;
  Conn& c = *f.conn;
  std::string value;
  bool server_closes = false;
  if (header_value(pdb, text, "Connection", &value)) {
    stop_no_resp_timer(pdb, c);
    server_closes = icontains(value, "close");
  }
  int status = 0;
  ovx_u16 ecode = 0;
  // A response is matched to the head of the queue, not by an id. After the no-response timer has
  // failed all requests, a late response finds the queue empty and has nothing to answer.
  if (c.queue.empty()) return trace.done(OVX_FAILURE);
  if (ovx_port_get_http_status_code(pdb->port, &status, text, &ecode) != OVX_SUCCESS || status < 100) {
    // A response without a status line cannot be matched with anything: the request ends.
    fail_head(pdb, a, c, OVX_MPH_ERR_PASS_ON);
    if (c.state == OVX_MPH_CONN_CONNECTED) send_queued_req(pdb, a, c, nullptr);
    return trace.done(OVX_FAILURE);
  }
  // Decides who ends the head request: if set, the block further down hands the response to the
  // application and pops it; otherwise the 401 branch has already failed it or sent it again.
  bool pass_on = status != 401;
  if (status == 401) {
    Request& head = c.queue.front();
    ovx_mph_challenge_st ch;
    ovx_u16 cause = 0;
    if (!header_value(pdb, text, "WWW-Authenticate", &value)) {
      fail_head(pdb, a, c, OVX_MPH_ERR_NO_CHALLENGE);
    } else if (ovx_mph_parse_challenge(value.c_str(), &ch, &cause) != OVX_SUCCESS) {
      fail_head(pdb, a, c, cause);
    } else if (ch.scheme != "Digest" || head.auth_answers >= OVX_MPH_MAX_AUTH_ANSWERS) {
      // Basic credentials would go in the clear, and a server that refuses every answer gets
      // no more: the 401 is the request's response.
      pass_on = true;
    } else if ((ch.flags & OVX_MPH_CH_STALE) != 0 && ch.stale == 0) {
      // stale=false says that the nonce was not the problem, so the same credentials would be
      // refused again. A challenge without the parameter does not set OVX_MPH_CH_STALE and goes on
      // to be answered.
      fail_head(pdb, a, c, OVX_MPH_ERR_STALE_FALSE);
    } else if ((c.credentials & 0x0001) == 0) {
      fail_head(pdb, a, c, OVX_MPH_ERR_NO_CREDENTIALS);
    } else {
      stop_no_resp_timer(pdb, c);
      ++head.auth_answers;
      ovx_mph_auth_input_st in;
      in.user = c.user;
      in.password = c.password;
      in.method = method_of(head.kind);
      in.uri = head.uri;
      in.cnonce = fresh_cnonce();
      in.nonce_count = ++head.nonce_count;
      // With qop auth-int the digest covers the body as well. in points into the request, which
      // therefore has to stay in the queue until the value is made.
      in.body = head.body.data();
      in.body_length = head.body.size();
      std::string authorization;
      if (ovx_mph_make_digest_auth(g_digest, ch, in, &authorization) != OVX_SUCCESS) {
        fail_head(pdb, a, c, OVX_MPH_ERR_AUTHORIZATION);
      } else if (server_closes) {
        // The answer cannot go out on a connection the server is closing, so it waits here for the
        // new one. The return matters: server_closes describes the old connection, and the code
        // below must not apply it to the new one.
        c.pending_auth = std::move(authorization);
        reopen(pdb, a, c);
        return trace.done(OVX_SUCCESS);
      } else {
        send_queued_req(pdb, a, c, &authorization);
      }
    }
  }
  if (pass_on) {
    // The application gets an answer either way: the response itself, or a failure when the
    // response cannot be passed on.
    if (send_http_resp(pdb, a, c, text, status) != OVX_SUCCESS) {
      fail_head(pdb, a, c, OVX_MPH_ERR_PASS_ON);
    } else {
      pop_req(pdb, c);
    }
  }
  // A retry that went out has left the connection waiting, so this sends just when the head is
  // finished and another request is queued. If the server closes and nothing waits, the socket
  // stays until the close indication comes.
  if (!c.queue.empty() && c.state == OVX_MPH_CONN_CONNECTED) {
    if (server_closes) {
      reopen(pdb, a, c);
    } else {
      send_queued_req(pdb, a, c, nullptr);
    }
  }
  return trace.done(OVX_SUCCESS);
}

ovx_return_t timer_expiry(MphPdb* pdb, ovx_timer_data_st* data) {
  ovx_call_function_trace trace(pdb->glb, kEventFile, __LINE__);
  if (data == nullptr || data->timer_ctx == nullptr) return trace.done(OVX_FAILURE);
  const auto* index = static_cast<const ovx_u8*>(data->timer_ctx);
  std::vector<App>& table = *pdb->data->table;
  // The bytes are the numbers init_complete gave out: 2 and 1 mean the second connection of the
  // third application record. Numbers out of range give no connection.
  Conn* c = index[0] < table.size() && index[1] < kConnsPerApp ? &table[index[0]].conns[index[1]] : nullptr;
  App* a = c != nullptr ? &table[index[0]] : nullptr;
  // The block's address tells the two timers apart, and a block that the connection has since
  // replaced matches neither.
  if (c != nullptr && data == c->no_resp_data) {
    ovx_port_print_log("\n[MPH]:timer with timer ID %d expired", static_cast<int>(c->no_resp_id));
    ovx_u16 ecode = 0;
    // The timer has run out, so its block is freed without ovx_cmn_stop_timer. The pointer must be
    // null before fail_all, whose pop_req would otherwise stop the timer and free the same block
    // again.
    ovx_dbm_free_timer_block(pdb->glb, data, &ecode);
    c->no_resp_data = nullptr;
    c->no_resp_id = 0;
    // All waiting requests fail, not just the one that got no response.
    fail_all(pdb, *a, *c, OVX_MPH_ERR_NO_RESPONSE);
    return trace.done(OVX_SUCCESS);
  }
  if (c != nullptr && data == c->connect_data) {
    ovx_u16 ecode = 0;
    ovx_dbm_free_timer_block(pdb->glb, data, &ecode);
    c->connect_data = nullptr;
    c->connect_id = 0;
    if (c->state == OVX_MPH_CONN_AWT_CONNECT) {
      // The pending connect is given up, so that a late result finds no connection.
      (void)ovx_port_close_secure_conn(pdb->port, c->handle);
      c->handle = kNoHandle;
      c->state = OVX_MPH_CONN_IDLE;
      (void)send_create_resp(pdb, a->app_id, c->create_req_id, OVX_FAILURE, OVX_MPH_ERR_CONNECT);
    } else if (c->state == OVX_MPH_CONN_AWT_RECONNECT) {
      fail_all(pdb, *a, *c, OVX_MPH_ERR_NO_RESPONSE);
    }
    return trace.done(OVX_SUCCESS);
  }
  // A block the handler no longer holds.
  return trace.done(OVX_FAILURE);
}

ovx_return_t init_complete(MphPdb* pdb) {
  ovx_call_function_trace trace(pdb->glb, kInitFile, __LINE__);
  void* cfg = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(pdb->glb, OVX_INT_MODULE_CFG, &cfg, &ecode) != OVX_SUCCESS || cfg == nullptr) {
    return trace.done(OVX_FAILURE);
  }
  // A repeated message keeps the table with its connections. max_apps is thus read once, and a
  // later change to it does not alter the table.
  if (pdb->data->table != nullptr) return trace.done(OVX_SUCCESS);
  const std::size_t n = static_cast<const ovx_cfg_data_st*>(cfg)->max_apps;
  auto table = std::unique_ptr<std::vector<App>>(new (std::nothrow) std::vector<App>());
  if (table == nullptr) return trace.done(OVX_FAILURE);
  // The table gets its final size before any timer exists. Resizing it later could move the
  // records, and with them the index bytes that running timers point to.
  table->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < kConnsPerApp; ++j) {
      (*table)[i].conns[j].index = {static_cast<ovx_u8>(i), static_cast<ovx_u8>(j)};
    }
  }
  pdb->data->table = std::move(table);
  return trace.done(OVX_SUCCESS);
}

void free_table(ovx_glb_pdb_st* glb, ovx_mph_glb_data_st* d) {
  if (d->table == nullptr) return;
  MphPdb pdb;
  pdb.glb = glb;
  pdb.data = d;
  for (App& a : *d->table) {
    for (Conn& c : a.conns) {
      // Timer blocks do not belong to the records, so they have to be given back before the table
      // goes and takes the pointers with it.
      stop_no_resp_timer(&pdb, c);
      stop_connect_timer(&pdb, c);
    }
  }
  d->table.reset();
}

}  // namespace

// ---- challenge and Authorization value ----

ovx_return_t ovx_mph_parse_challenge(const char* value, ovx_mph_challenge_st* out, ovx_u16* cause) {
  *out = ovx_mph_challenge_st{};
  std::string_view v = value != nullptr ? value : "";
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  auto scheme_is = [&](std::string_view s) {
    // The scheme must be a whole word: "Digest realm=" fits, "Digestive" does not.
    return v.size() >= s.size() && iequals(v.substr(0, s.size()), s) &&
           (v.size() == s.size() || v[s.size()] == ' ' || v[s.size()] == '\t');
  };
  if (scheme_is("Digest")) {
    out->scheme = "Digest";
  } else if (scheme_is("Basic")) {
    out->scheme = "Basic";
  } else {
    *cause = OVX_MPH_ERR_SCHEME;
    return OVX_FAILURE;
  }
  v.remove_prefix(out->scheme.size());
  // realm has no flag bit, so this variable tells a missing realm from an empty one.
  bool realm = false;
  // auth-param list: name "=" (token | quoted-string), separated by commas.
  while (!v.empty()) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == ',')) v.remove_prefix(1);
    std::size_t eq = 0;
    while (eq < v.size() && v[eq] != '=' && v[eq] != ',' && v[eq] != ' ') ++eq;
    const std::string_view name = v.substr(0, eq);
    v.remove_prefix(eq);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (v.empty() || v.front() != '=') {
      // A word without an equals sign is skipped. An empty name at this point means that the text
      // is used up, so the loop can end.
      if (!name.empty()) continue;
      break;
    }
    v.remove_prefix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    std::string param;
    if (!v.empty() && v.front() == '"') {
      v.remove_prefix(1);
      // A comma inside quotes belongs to the value, so qop="auth,auth-int" stays one parameter. A
      // backslash takes the next character as it is, and without an end quote the value runs to
      // the end of the text.
      while (!v.empty() && v.front() != '"') {
        if (v.front() == '\\' && v.size() > 1) v.remove_prefix(1);
        param.push_back(v.front());
        v.remove_prefix(1);
      }
      if (!v.empty()) v.remove_prefix(1);
    } else {
      while (!v.empty() && v.front() != ',' && v.front() != ' ' && v.front() != '\t') {
        param.push_back(v.front());
        v.remove_prefix(1);
      }
    }
    // Names match in any case, unknown ones are ignored, and when a name is repeated the last
    // value counts.
    if (iequals(name, "realm")) {
      out->realm = param;
      realm = true;
    } else if (iequals(name, "nonce")) {
      out->nonce = param;
      out->flags |= OVX_MPH_CH_NONCE;
    } else if (iequals(name, "opaque")) {
      out->opaque = param;
      // The flag records that the parameter was there, so that even an empty opaque is sent back.
      out->flags |= OVX_MPH_CH_OPAQUE;
    } else if (iequals(name, "stale")) {
      out->stale = iequals(param, "true") ? 1 : 0;
      out->flags |= OVX_MPH_CH_STALE;
    } else if (iequals(name, "algorithm")) {
      out->algorithm = icontains(param, "md5-sess") ? "md5-sess" : "md5";
      out->flags |= OVX_MPH_CH_ALGORITHM;
    } else if (iequals(name, "qop")) {
      // auth-int is tested first because it contains auth: a server that offers both gets
      // auth-int. An offer with neither leaves qop empty, and the answer then takes the form
      // without qop.
      out->qop = icontains(param, "auth-int") ? "auth-int" : icontains(param, "auth") ? "auth" : "";
      out->flags |= OVX_MPH_CH_QOP;
    }
  }
  if (!realm) {
    *cause = OVX_MPH_ERR_NO_REALM;
    return OVX_FAILURE;
  }
  if (out->scheme == "Digest" && (out->flags & OVX_MPH_CH_NONCE) == 0) {
    *cause = OVX_MPH_ERR_NO_NONCE;
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_mph_make_digest_auth(ovx_mph_digest_fn digest, const ovx_mph_challenge_st& ch,
                                      const ovx_mph_auth_input_st& in, std::string* out) {
  // Cleared first and filled last, so after any failure the caller finds an empty string and not
  // part of a header.
  out->clear();
  if (digest == nullptr || ch.scheme != "Digest") return OVX_FAILURE;
  // Eight hexadecimal digits and the terminating zero: 1 gives 00000001, 26 gives 0000001a.
  char nc[9] = {};
  std::snprintf(nc, sizeof nc, "%08x", in.nonce_count);
  const bool qop = (ch.flags & OVX_MPH_CH_QOP) != 0 && !ch.qop.empty();
  // MD5 is the default when the challenge names no algorithm; the parameter is then left out of
  // the answer as well.
  ovx_http_digest_challenge_st dc{ch.realm, ch.nonce, ch.algorithm.empty() ? "md5" : ch.algorithm, qop ? ch.qop : ""};
  ovx_http_digest_creds_st cr;
  cr.user = in.user;
  cr.password = in.password;
  cr.cnonce = in.cnonce;
  cr.nonce_count = nc;
  cr.method = in.method;
  cr.uri = in.uri;
  if (digest(nullptr, &dc, &cr, in.body_length, in.body) != OVX_SUCCESS) return OVX_FAILURE;
  // The digest is 32 hexadecimal digits. Setting the end first bounds strlen, and the length test
  // rejects a shorter text from a digest function that reported success.
  cr.response[32] = '\0';
  if (std::strlen(cr.response) != 32) return OVX_FAILURE;
  auto quoted = [](const std::string& s) {
    std::string q = "\"";
    for (char ch2 : s) {
      // An unescaped quote in a user name or realm would end the value early, and a lone backslash
      // would swallow the character after it.
      if (ch2 == '"' || ch2 == '\\') q.push_back('\\');
      q.push_back(ch2);
    }
    return q + "\"";
  };
  std::string v;
  v.reserve(1024);
  v += "Digest username=" + quoted(in.user);
  v += ", realm=" + quoted(ch.realm);
  v += ", nonce=" + quoted(ch.nonce);
  v += ", uri=" + quoted(in.uri);
  if ((ch.flags & OVX_MPH_CH_OPAQUE) != 0) v += ", opaque=" + quoted(ch.opaque);
  if ((ch.flags & OVX_MPH_CH_ALGORITHM) != 0) v += ", algorithm=" + ch.algorithm;
  // Without qop the digest is defined without a count and a client nonce, so neither is sent. qop
  // and nc go without quotes, as the Digest scheme asks.
  if (qop) {
    v += ", qop=" + ch.qop;
    v += std::string(", nc=") + nc;
    v += ", cnonce=" + quoted(in.cnonce);
  }
  v += ", response=" + quoted(cr.response);
  *out = std::move(v);
  return OVX_SUCCESS;
}

// ---- module ----

ovx_return_t ovx_mph_init(ovx_glb_pdb_st*, void** data, ovx_u16* ecode) {
  // The table is not made here, because its size comes from the configuration, which init_complete
  // reads later.
  auto* d = new (std::nothrow) ovx_mph_glb_data_st();
  if (d == nullptr) {
    if (ecode != nullptr) *ecode = OVX_ERR_NO_MODULE_DATA;
    return OVX_FAILURE;
  }
  *data = d;
  return OVX_SUCCESS;
}

void ovx_mph_deinit(ovx_glb_pdb_st* glb, void* data) {
  auto* d = static_cast<ovx_mph_glb_data_st*>(data);
  if (d == nullptr) return;
  free_table(glb, d);
  delete d;
}

void ovx_mph_set_app_check(ovx_glb_pdb_st* glb, ovx_mph_app_known_fn known) {
  // Without module data the call has no effect, so the check has to be set after the module's data
  // is in place.
  if (ovx_mph_glb_data_st* d = mph_module_data(glb)) d->app_known = known;
}

// Replaces ovx_adm_process_mesg as the receiver of responses and indications. With a null sender
// send_app returns OVX_FAILURE.
void ovx_mph_set_app_sender(ovx_glb_pdb_st* glb, ovx_return_t (*sender)(ovx_internal_msg_st*)) {
  if (ovx_mph_glb_data_st* d = mph_module_data(glb)) d->app_sender = sender;
}

ovx_return_t ovx_mph_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_MPH);
  ovx_call_function_trace trace(glb, kEntryFile, __LINE__);
  // Lives for one message. What has to outlast it, such as a pending connect or an unanswered
  // request, is kept in the connection record until a later network or timer message takes it up.
  MphPdb pdb;
  pdb.glb = glb;
  pdb.msg = msg;
  pdb.data = mph_module_data(glb);
  void* cfg = nullptr;
  ovx_u16 ecode = 0;
  // cfg is fetched just to make sure that the configuration exists; its content is not read here.
  if (pdb.data == nullptr || ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_CFG, &cfg, &ecode) != OVX_SUCCESS ||
      cfg == nullptr || ovx_dbm_get_port_data(glb, &pdb.port) != OVX_SUCCESS) {
    return trace.done(OVX_FAILURE);
  }
  switch (msg->msg_id) {
    case OVX_MPH_INIT_COMPLETE: return trace.done(init_complete(&pdb));
    case OVX_MPH_APP_REMOVED:
    case OVX_MPH_ALL_APPS_REMOVED: {
      if (pdb.data->table == nullptr) return trace.done(OVX_SUCCESS);
      ovx_return_t r = OVX_SUCCESS;
      if (msg->msg_id == OVX_MPH_APP_REMOVED) {
        const auto* change = static_cast<const ovx_cfg_http_app_change_st*>(msg->payload);
        // kind picks one of three consecutive causes, from OVX_MPH_ERR_APP_REMOVED for 0 to that
        // value plus 2; a larger kind is ignored. An application without a record has nothing to
        // close, which counts as success.
        App* a = change != nullptr && change->kind <= 2 ? find_app(&pdb, change->app_id) : nullptr;
        if (a != nullptr) r = remove_app(&pdb, *a, static_cast<ovx_u16>(OVX_MPH_ERR_APP_REMOVED + change->kind));
      } else {
        for (App& a : *pdb.data->table) {
          if (a.in_use != 0 && remove_app(&pdb, a, OVX_MPH_ERR_APP_REMOVED + 1) != OVX_SUCCESS) r = OVX_FAILURE;
        }
      }
      if (r != OVX_SUCCESS) ovx_port_print_log("\n[MPH]:Failure in AppRemovalProcessing");
      return trace.done(r);
    }
    case OVX_INT_MSG_API: break;
    default: return trace.done(OVX_SUCCESS);
  }
  auto* hdr = static_cast<ovx_api_header_st*>(msg->payload != nullptr ? msg->payload : glb->current_api_msg);
  if (hdr == nullptr || pdb.data->table == nullptr) return trace.done(OVX_FAILURE);
  if (hdr->api_id == OVX_TIMER_MSG) {
    return trace.done(timer_expiry(&pdb, reinterpret_cast<ovx_timer_msg_st*>(hdr)->timer_data));
  }
  if (hdr->source_id == OVX_MODULE_HTTP_NW) {
    // A network message must have a block size, and an application message further down must have
    // none. This keeps either from being cast to the other's type.
    if (ovx_port_block_size_of(hdr) == 0) return trace.done(OVX_FAILURE);
    auto* nw = reinterpret_cast<ovx_http_nw_msg_st*>(hdr);
    ovx_return_t r = OVX_FAILURE;
    switch (hdr->api_id) {
      case OVX_NW_API_MSG_FROM_PEER_ID:
        r = response_ind(&pdb, nw->info.fd, nw->info.data);
        break;
      case OVX_NW_API_CONNECT_SUCCESS:
        if ((r = connect_success(&pdb, nw->info.fd)) != OVX_SUCCESS) {
          ovx_port_print_log("\n[MPH]:FailureInProcessingConnectSuccess");
        }
        break;
      case OVX_NW_API_CONNECT_FAILURE:
        if ((r = connect_failure(&pdb, nw->info.fd)) != OVX_SUCCESS) {
          ovx_port_print_log("\n[MPH]:FailureInProcessingConnectFailure");
        }
        break;
      case OVX_NW_API_CLOSE_CONN_IND:
        r = close_ind(&pdb, nw->info.fd);
        break;
      default:
        break;
    }
    // Freed here for each event, whatever the handler returned, so handlers must copy what they
    // keep and must not free the text. The pointer is cleared so that the message no longer refers
    // to the freed block.
    if (nw->info.data != nullptr) {
      (void)ovx_port_memfree(pdb.port, nw->info.data, OVX_POOL_TYPE_GENERAL, &ecode);
      nw->info.data = nullptr;
    }
    return trace.done(r);
  }
  // Only a decoded application message carries a request.
  if (ovx_port_block_size_of(hdr) != 0) return trace.done(OVX_FAILURE);
  const ovx_return_t r = process_api(&pdb, *reinterpret_cast<const ovx_api_msg_st*>(hdr));
  if (r != OVX_SUCCESS) ovx_port_print_log("\n[MPH]:Failure returned from Internal Msg Handler");
  return trace.done(r);
}

void ovx_mph_install_module(ovx_mph_digest_fn digest) {
  // Set before the hooks, so that no message arrives through them while the digest function is
  // still missing.
  g_digest = digest;
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_MPH, {ovx_mph_init, ovx_mph_deinit, ovx_mph_process_mesg});
}
