/*
 * Runs the engine's message loop and hands messages to the module responsible for them.
 * ovx_mrm_process_msg fills a pending list from expired timers and the event queue, and
 * ovx_mrm_dispatch_pending works it off message by message: the header check picks a module, then
 * route looks up the call and calls that module's entry. Timer messages take a second hop, from
 * the MRM handler to the module chosen by the timer's owner. Messages for applications leave
 * through ovx_adm_process_mesg. In the global block, current_api_msg and current_call_ctx describe
 * the message in hand and are cleared after it.
 */
#include "ims/engine/mrm.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "ims/engine/es.h"
#include "ims/engine/net.h"
#include "ims/engine/sic.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/printers.h"
#include "ims/runtime/report.h"

namespace {

ovx_mrm_cfg_hooks_st g_cfg_hooks;
// Atomic so that a stop can be requested from a thread other than the one in the message loop.
std::atomic<bool> g_stop{false};

// Used twice in ovx_mrm_check_header: to route to the MMI module and to rewrite the source and
// destination ids. No id is in both this table and kMmResponses, so the two rewrites do not
// compete.
constexpr ovx_u16 kMmRequests[] = {1001, 1003, 1005, 1007, 1009, 1011, 1013, 1015, 1019, 1021,
                                   1023, 1027, 1029, 1031, 1033, 1035, 1037, 1040, 1042, 1044,
                                   1051, 1053, 1057, 1059, 1061, 1063, 1066, 1068, 1070, 1072,
                                   1075, 1077, 1080, 1081, 1083};
constexpr ovx_u16 kMmResponses[] = {1002, 1004, 1006, 1008, 1010, 1012, 1014, 1016, 1020, 1022,
                                    1024, 1028, 1030, 1032, 1034, 1036, 1038, 1039, 1041, 1043,
                                    1045, 1049, 1052, 1054, 1058, 1060, 1062, 1064, 1065, 1067,
                                    1069, 1071, 1073, 1074, 1076, 1078, 1079, 1082, 1084, 1107};
constexpr ovx_u16 kNmIds[] = {2141, 2143, 2145, 2146, 2148, 2150, 2153, 2155, 2157, 2158, 2159,
                              2162, 2163, 2166, 2168, 2170, 2172, 2174, 2176, 2178, 2179, 2181};

void raise(ovx_glb_pdb_st* glb, ovx_u16 error_id) {
  ovx_u16 ecode = 0;
  ovx_cmn_raise_error(glb, &ecode, error_id, nullptr);
}

template <std::size_t N>
bool in(const ovx_u16 (&table)[N], ovx_u16 id) {
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

bool fetch_app_conf(ovx_glb_pdb_st* glb, ovx_u32 app_id, ovx_app_conf_view_st* conf) {
  return g_cfg_hooks.fetch_app_conf != nullptr && g_cfg_hooks.fetch_app_conf(glb, app_id, conf);
}

// Checks that the sender may speak for the application id. Id 0 is reserved for the default
// application, and other ids need a configuration whose module id equals the source. The pair
// 0xFFFE and 1001 passes without a lookup; its answer, 1002, is recognised in
// ovx_adm_process_mesg.
bool app_check(ovx_glb_pdb_st* glb, const ovx_api_header_st* msg) {
  if (msg->app_id == 0xFFFE && msg->api_id == 1001) return true;
  if (msg->app_id == 0) return msg->source_id == OVX_MODULE_DEFAULT_APP;
  ovx_app_conf_view_st conf;
  return fetch_app_conf(glb, msg->app_id, &conf) && conf.module_id == msg->source_id;
}

const char* module_entry_name(ovx_u8 id) {
  switch (id) {
    case OVX_INT_MODULE_MRM: return "ovx_mrm_ovx_process_msg";
    case OVX_INT_MODULE_CM: return "ovx_cm_process_mesg";
    case OVX_INT_MODULE_SM: return "ovx_sm_process_mesg";
    case OVX_INT_MODULE_CFG: return "ovx_cfg_process_mesg";
    case OVX_INT_MODULE_SSA: return "ovx_ssa_process_mesg";
    case OVX_INT_MODULE_MMI: return "ovx_mmi_process_mesg";
    case OVX_INT_MODULE_SIC: return "ovx_sic_process_mesg";
    case OVX_INT_MODULE_NM: return "ovx_nm_process_mesg";
    case OVX_INT_MODULE_MPH: return "ovx_mph_process_mesg";
    default: return nullptr;
  }
}

// module_entry_name doubles as the list of modules that can be called: an id without a name gets
// no entry, even if hooks exist for it. The MRM id leads to the handler in this file and not to a
// hook.
ovx_module_entry_fn entry_of(ovx_u8 id) {
  if (id == OVX_INT_MODULE_MRM) return ovx_mrm_ovx_process_msg;
  if (module_entry_name(id) == nullptr) return nullptr;
  return ovx_mrm_module_hooks(id).entry;
}

ovx_return_t call_module(ovx_u8 id, ovx_internal_msg_st* msg) {
  ovx_module_entry_fn fn = entry_of(id);
  return fn != nullptr ? fn(msg) : OVX_FAILURE;
}

// While the configuration's init complete is pending, an application request that has a
// failure response gets it at once and goes no further. Pool records (network, timer and
// platform messages) are never application requests.
bool answered_while_init_pending(ovx_glb_pdb_st* glb, const ovx_api_header_st* msg) {
  ovx_u8 pending = 0;
  if (ovx_cmn_check_init_complete_pending(glb, &pending) != OVX_SUCCESS || pending != 1) return false;
  // This has to come before the cast below: a pool record starts with the same header but is not a
  // full ovx_api_msg_st.
  if (ovx_port_block_size_of(msg) != 0) return false;
  const auto* api = reinterpret_cast<const ovx_api_msg_st*>(msg);
  if (ovx_cmn_api_needs_failure_resp(glb, api) != OVX_SUCCESS) return false;
  ovx_u16 ecode = 0;
  (void)ovx_cmn_send_failure_resp(glb, api, &ecode);
  return true;
}

void route(ovx_glb_pdb_st* glb, ovx_api_header_st* msg) {
  ovx_u8 destination = 0;
  if (ovx_mrm_check_header(glb, msg, &destination) != OVX_SUCCESS) {
    ovx_port_print_log("\n[OVX_ALARM]");
    ovx_port_print_log("Header Validation failed. Message will be ignored.\n");
    raise(glb, OVX_ERR_INVALID_HEADER);
    return;
  }
  if (answered_while_init_pending(glb, msg)) return;
  glb->current_call_ctx = nullptr;
  if (msg->api_id > 36 && msg->call_id != 0xFFFF && destination != OVX_INT_MODULE_CFG) {
    ovx_call_ctx_st* call = nullptr;
    ovx_u16 ecode = 0;
    // A call id that is not found leaves the context null, and the message still goes on to its
    // module.
    if (ovx_dbm_fetch_call_ctx(glb, msg->call_id, &call, &ecode) == OVX_SUCCESS) glb->current_call_ctx = call;
  }
  if (glb->current_call_ctx != nullptr) {
    const auto* call = static_cast<const ovx_call_ctx_st*>(glb->current_call_ctx);
    if (msg->api_id == 39) return;  // a create-call request for a call that exists
    // Keeps an application from acting on another application's call; messages for the MMI module
    // are exempt.
    if (destination != OVX_INT_MODULE_MMI && call->app_id != msg->app_id) {
      ovx_port_print_log("\n[OVX_ALARM]");
      ovx_port_print_log("Invalid Call-id for the application. Message will be ignored.\n");
      return;
    }
  }
  ovx_internal_msg_st internal;
  internal.msg_id = OVX_INT_MSG_API;
  internal.glb_pdb = glb;
  internal.payload = msg;
  glb->current_api_msg = msg;
  const char* name = module_entry_name(destination);
  ovx_return_t result = OVX_FAILURE;
  if (destination == OVX_INT_MODULE_SIC) {
    result = ovx_mrm_send_to_sic(&internal);
  } else {
    ovx_port_print_log("[MRM]: Calling %s\n", name);
    result = call_module(destination, &internal);
  }
  // A failure of a message the engine sent itself is logged as success and triggers no call
  // clearing. Timer messages fall under this, and ovx_mrm_ovx_process_msg has already dealt with
  // their failures.
  if (result != OVX_FAILURE || msg->source_id == OVX_MODULE_OVX) {
    ovx_port_print_log("[MRM]: %s returned SUCCESS\n", name);
  } else {
    ovx_port_print_log("[MRM]: %s returned FAILURE\n", name);
    if (destination != OVX_INT_MODULE_NM) ovx_mrm_error_to_modules(&internal, destination);
  }
}

}  // namespace

void ovx_mrm_set_cfg_hooks(const ovx_mrm_cfg_hooks_st& hooks) { g_cfg_hooks = hooks; }

// Works from current_api_msg, not from the payload passed in. An id without a SIC counterpart goes
// through unchanged; for the others a request is built on the stack and sent under the SIC id.
ovx_return_t ovx_mrm_send_to_sic(ovx_internal_msg_st* msg) {
  ovx_module_entry_fn sic = ovx_mrm_module_hooks(OVX_INT_MODULE_SIC).entry;
  if (msg == nullptr || msg->glb_pdb == nullptr || sic == nullptr) return OVX_FAILURE;
  ovx_api_header_st* hdr = msg->glb_pdb->current_api_msg;
  if (hdr == nullptr) return OVX_FAILURE;
  const ovx_u16 id = ovx_mrm_sic_request_id(hdr->api_id);
  if (id == 0) {
    msg->msg_id = OVX_INT_MSG_API;
    msg->payload = hdr;
    return sic(msg);
  }
  // Only a decoded message carries the payload to convert; a pool record of such an id (a
  // platform event) has none.
  if (ovx_port_block_size_of(hdr) != 0) return OVX_FAILURE;
  ovx_sic_req_st req;
  if (ovx_mrm_build_sic_req(*reinterpret_cast<const ovx_api_msg_st*>(hdr), &req) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  msg->msg_id = id;
  msg->spare = 0;
  msg->payload = &req;
  const ovx_return_t result = sic(msg);
  // req ends with this function while the caller keeps msg, so the payload must point back at the
  // header.
  msg->payload = hdr;
  return result;
}

// Delivers a message to the application named by app_id, or to the default application when it is
// 0. Once routing is found, the header is rewritten to come from OVX and the message goes to
// ovx_es_send_to_pa. A message without routing is logged, and the result is still OVX_SUCCESS.
ovx_return_t ovx_adm_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_ADM);
  void* dbm = nullptr;
  ovx_u16 ecode = 0;
  // The data is not used further; the call just makes sure that the DBM module has some.
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_DBM, &dbm, &ecode) != OVX_SUCCESS || dbm == nullptr) {
    return OVX_FAILURE;
  }
  auto* api = static_cast<ovx_api_msg_st*>(msg->payload);
  if (api == nullptr) return OVX_FAILURE;
  ovx_api_header_st& hdr = api->header;
  const ovx_routing_info_st* routing = nullptr;
  if (hdr.app_id != 0) {
    ovx_app_conf_view_st conf;
    if (fetch_app_conf(glb, hdr.app_id, &conf) && conf.routing != nullptr) {
      hdr.destination_id = conf.module_id;
      // The pointer is used after conf has gone out of scope, so the hook must supply routing data
      // that outlives the view.
      routing = conf.routing;
    }
  } else if (g_cfg_hooks.default_app_routing != nullptr) {
    routing = g_cfg_hooks.default_app_routing(glb);
    if (routing != nullptr) hdr.destination_id = OVX_MODULE_DEFAULT_APP;
  }
  if (routing != nullptr) {
    hdr.source_id = OVX_MODULE_OVX;
    hdr.version = 1;
    ovx_port_print_api_header(&hdr);
    ovx_es_send_to_pa(glb, api, routing, &msg->ecode);
  } else if (hdr.app_id == 0xFFFE && hdr.api_id == 1002) {
    ovx_port_print_log("[ADM]: Codec Configure response \t\t\t\t\t\treceived for AMR codec configure\n");
  } else {
    ovx_port_print_log("\n[OVX_ALARM]");
    ovx_port_print_log(" Not able to fetch Routing info For APP_ID %d", static_cast<int>(hdr.app_id));
  }
  return OVX_SUCCESS;
}

// The first matching branch wins, so narrow ranges must stay above the wide ones that contain
// them. Id 15 goes to MPH although 2 to 36 belongs to CFG, and id 62 goes to SIC while id 50 falls
// through to CM. A message from OVX_MODULE_HTTP_NW goes to MPH whatever its id. An id without a
// branch is refused.
ovx_return_t ovx_mrm_check_header(ovx_glb_pdb_st* glb, ovx_api_header_st* msg, ovx_u8* destination) {
  if (msg == nullptr || destination == nullptr) return OVX_FAILURE;
  const ovx_u16 id = msg->api_id;
  ovx_u8 dest = 0;
  bool check = false;
  if ((id >= 11 && id <= 21) || msg->source_id == OVX_MODULE_HTTP_NW) {
    dest = OVX_INT_MODULE_MPH;
  } else if (id == 1) {
    dest = OVX_INT_MODULE_CFG;
  } else if (id >= 2 && id <= 36) {
    dest = OVX_INT_MODULE_CFG;
    check = true;
  } else if ((id >= 44 && id <= 48) || (id >= 60 && id <= 67) || id == 95 || id == 96) {
    dest = OVX_INT_MODULE_SIC;
    check = true;
  } else if (id >= 37 && id <= 99) {
    dest = OVX_INT_MODULE_CM;
    check = true;
  } else if (id >= 101 && id <= 111) {
    dest = OVX_INT_MODULE_SM;
    check = true;
  } else if (id == OVX_TIMER_MSG) {
    dest = OVX_INT_MODULE_MRM;
  } else if (in(kMmRequests, id)) {
    dest = OVX_INT_MODULE_MMI;
    check = true;
  } else if ((id >= 1085 && id <= 1105) || in(kMmResponses, id)) {
    dest = OVX_INT_MODULE_MMI;
  } else if (id >= 114 && id <= 118) {
    dest = OVX_INT_MODULE_SSA;
  } else if (in(kNmIds, id)) {
    dest = OVX_INT_MODULE_NM;
  } else {
    return OVX_FAILURE;
  }
  // The sender is checked before the rewrite below, which replaces the source_id that app_check
  // compares.
  if (check && !app_check(glb, msg)) return OVX_FAILURE;
  if (entry_of(dest) == nullptr) return OVX_FAILURE;
  if (in(kMmRequests, id)) {
    msg->source_id = OVX_MODULE_PA;
    msg->destination_id = OVX_MODULE_MM;
  } else if (in(kMmResponses, id)) {
    msg->source_id = OVX_MODULE_MM;
    msg->destination_id = OVX_MODULE_PA;
  }
  *destination = dest;
  return OVX_SUCCESS;
}

// Makes one pass: expired timers first, since their callback can fill head directly, then the
// event queue, then a wait of up to timeout_ms. Success does not promise a message; an empty head
// lets the loop look at the stop flag again. Just a missing port context is a failure.
ovx_return_t ovx_mrm_get_next_msg(ovx_glb_pdb_st* glb, ovx_msg_node_st* head, ovx_u32 timeout_ms,
                                  ovx_u16* ecode) {
  ovx_port_context_st* ctx = nullptr;
  if (ovx_dbm_get_port_data(glb, &ctx) != OVX_SUCCESS || ctx == nullptr) return OVX_FAILURE;
  while (head->msg == nullptr) {
    ovx_port_process_expired_timers(ctx, ecode);
    if (head->msg != nullptr) break;
    if (ovx_es_dequeue_msg(head) == OVX_SUCCESS) break;
    ovx_es_wait_for_events(ctx, timeout_ms, head, ecode);
    break;
  }
  return OVX_SUCCESS;
}

// The head node stays in place, as it may be a local of ovx_mrm_process_msg. The second node's
// content is moved into it and that node is freed: from A, B, C the head holds B with C next once
// A is done. Messages are released after routing, so a module must not keep the pointer.
void ovx_mrm_dispatch_pending(ovx_glb_pdb_st* glb) {
  ovx_msg_node_st* head = glb->pending_list;
  while (head != nullptr && head->msg != nullptr) {
    ovx_api_header_st* msg = head->msg;
    route(glb, msg);
    ovx_es_release_msg(msg);
    head->msg = nullptr;
    if (ovx_msg_node_st* second = head->next) {
      head->msg = second->msg;
      head->next = second->next;
      ovx_u16 ecode = 0;
      (void)ovx_port_memfree(nullptr, second, OVX_POOL_TYPE_GENERAL, &ecode);
    }
    glb->current_call_ctx = nullptr;
    glb->current_api_msg = nullptr;
  }
}

ovx_return_t ovx_mrm_process_msg(ovx_glb_pdb_st* glb) {
  if (glb == nullptr) return OVX_FAILURE;
  ovx_module_scope scope(glb, OVX_INT_MODULE_MRM);
  ovx_port_print_log("[MRM]: Entering function <ovx_mrm_process_msg>\n");
  ovx_msg_node_st frame_head;
  // A list that is already installed is shared. Otherwise the head is a local of this call and
  // must be taken out of the global block before returning.
  const bool own_head = glb->pending_list == nullptr;
  if (own_head) glb->pending_list = &frame_head;
  ovx_u16 ecode = 0;
  while (!g_stop && ovx_mrm_get_next_msg(glb, glb->pending_list, OVX_MRM_WAIT_MS, &ecode) == OVX_SUCCESS) {
    ovx_mrm_dispatch_pending(glb);
  }
  if (own_head) glb->pending_list = nullptr;
  // Cleared on the way out so that the loop can be started again.
  g_stop = false;
  ovx_port_print_log("[MRM]: Exitting function <ovx_mrm_process_msg>\n");
  return OVX_SUCCESS;
}

// The flag is set before the wake-up; in the other order the loop could wake, see no stop and wait
// again.
void ovx_mrm_request_stop() {
  g_stop = true;
  ovx_es_wake_engine();
}

// Passes an expired timer to the module behind its owner id. Several owners share CM or SSA, some
// are called under their own id, and an unknown owner raises an error. The result is OVX_SUCCESS
// even when the module fails, because the forced clearing is started right here.
ovx_return_t ovx_mrm_ovx_process_msg(ovx_internal_msg_st* msg) {
  ovx_port_print_log("[MRM]: Entering function <ovx_mrm_ovx_process_msg>\n");
  if (msg == nullptr || msg->glb_pdb == nullptr || msg->glb_pdb->current_api_msg == nullptr) return OVX_SUCCESS;
  // The cast relies on ovx_mrm_check_header, which sends nothing but OVX_TIMER_MSG to this module.
  const auto* timer = reinterpret_cast<const ovx_timer_msg_st*>(msg->glb_pdb->current_api_msg);
  if (timer->timer_data == nullptr) return OVX_SUCCESS;
  const ovx_u8 owner = timer->timer_data->owner_module;
  ovx_u8 target = owner;
  switch (owner) {
    case 2: case 3: case 12: case 13: case 15: case 16: case 17: case 18: case 19: case 20:
      target = OVX_INT_MODULE_CM;
      break;
    case 8: case 9: case 10:
      target = OVX_INT_MODULE_SSA;
      break;
    case 5: case 7: case 11: case 23: case 25:
      break;
    default:
      raise(msg->glb_pdb, OVX_ERR_INVALID_HEADER);
      return OVX_SUCCESS;
  }
  ovx_module_entry_fn fn = target == OVX_INT_MODULE_SIC ? ovx_mrm_module_hooks(target).entry : entry_of(target);
  if (fn != nullptr && fn(msg) == OVX_FAILURE &&
      (target == OVX_INT_MODULE_CM || target == OVX_INT_MODULE_SSA || target == OVX_INT_MODULE_MMI)) {
    ovx_mrm_error_to_modules(msg, target);
  }
  return OVX_SUCCESS;
}

// Tells MMI, CM and SSA, in this order, to clear the call, including the module that failed. It
// does nothing when another module failed. msg is rewritten in place, so its former msg_id is
// lost, and the three results are ignored.
void ovx_mrm_error_to_modules(ovx_internal_msg_st* msg, ovx_u8 failed_module) {
  if (failed_module != OVX_INT_MODULE_CM && failed_module != OVX_INT_MODULE_SSA &&
      failed_module != OVX_INT_MODULE_MMI) {
    return;
  }
  msg->msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
  msg->spare = 0;
  for (ovx_u8 id : {OVX_INT_MODULE_MMI, OVX_INT_MODULE_CM, OVX_INT_MODULE_SSA}) call_module(id, msg);
}

// Turns an expired timer into a message, so the owner is called from the dispatch loop and not
// from inside the callback. The message stores the pointer to the timer data, which must stay
// valid until the message has been handled.
void ovx_mrm_timer_expiry_cbk(void* timer_data) {
  ovx_glb_pdb_st* glb = ovx_port_global_context();
  auto* data = static_cast<ovx_timer_data_st*>(timer_data);
  if (glb == nullptr || data == nullptr) return;
  void* block = ovx_port_memget(nullptr, sizeof(ovx_timer_msg_st), OVX_POOL_TYPE_GENERAL, nullptr);
  if (block == nullptr) {
    raise(glb, OVX_ERR_MEM_ALLOC);
    return;
  }
  auto* msg = new (block) ovx_timer_msg_st{};
  msg->hdr.api_id = OVX_TIMER_MSG;
  msg->hdr.version = 0;
  msg->hdr.source_id = OVX_MODULE_OVX;
  msg->hdr.destination_id = data->owner_module;
  msg->hdr.call_id = 0xFFFF;
  msg->hdr.api_length = 4;
  msg->timer_data = data;
  ovx_msg_node_st* last = glb->pending_list;
  // No list is installed while the loop is not running; the event queue keeps the message until
  // then.
  if (last == nullptr) {
    ovx_es_queue_msg(&msg->hdr);
    return;
  }
  while (last->next != nullptr) last = last->next;
  // Nodes are appended with a message already in them, so an empty last node is the idle head, and
  // it can take the message without a new node.
  if (last->msg == nullptr) {
    last->msg = &msg->hdr;
    return;
  }
  void* node_block = ovx_port_memget(nullptr, sizeof(ovx_msg_node_st), OVX_POOL_TYPE_GENERAL, nullptr);
  if (node_block == nullptr) {
    raise(glb, OVX_ERR_MEM_ALLOC);
    ovx_es_release_msg(&msg->hdr);
    return;
  }
  last->next = new (node_block) ovx_msg_node_st{&msg->hdr, nullptr};
}
