// Call manager: maps application requests to CC's internal messages, runs CC, and re-routes the
// message by the status bits CC left in it through the routing tree built at start-up.
#include "ims/call/src/cm.h"
#include "ims/call/src/common.h"

#include <new>

#include "ims/call/call.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/report.h"

namespace {

// An application request id paired with the internal message id that CC handles it under.
struct ApiMap {
  ovx_u16 api_id;
  ovx_u16 msg_id;
};
constexpr ApiMap kApiMap[] = {
    {39, OVX_CC_MSG_PA_SETUP_REQ},     {40, OVX_CC_MSG_PA_ALERT_REQ},
    {41, OVX_CC_MSG_PA_TERMINATE_REQ}, {42, OVX_CC_MSG_PA_TERMINATE_RESP},
    {43, OVX_CC_MSG_PA_CONNECT_REQ},   {56, OVX_CC_MSG_PA_MODIFY_CFM},
    {58, OVX_CC_MSG_PA_MODIFY_REQ},    {76, OVX_CC_MSG_PA_INFO_REQ},
    {92, OVX_CC_MSG_PA_START_FAX_REQ}, {99, OVX_CC_MSG_PA_INFO_CFM},
    {113, OVX_CC_MSG_TIMER},
};

// Reads the value a routing node tests, from the route context or the current call. The call
// record is looked up through the current call context, and call fields read as 0 when there is
// none. The call-present field tests the context itself, so it can be 1 while the record lookup
// gives null. An unlisted type is reported as error 39 and also reads as 0.
ovx_u32 field_value(ovx_cm_route_ctx_st* rc, ovx_u16 type) {
  ovx_glb_pdb_st* glb = rc->glb;
  const auto* ctx = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  const ovx_cc_call_st* call = ctx != nullptr ? ovx_cc_find_call(glb, ctx->call_id) : nullptr;
  switch (type) {
    case 1: return rc->incoming->msg_id;
    case 3: return glb->current_api_msg != nullptr ? glb->current_api_msg->api_id : 0;
    case 6: return call != nullptr ? call->media_ongoing : 0;
    case 8: return call != nullptr ? call->replaced_call_id : 0;
    case 10:
    case OVX_CM_FIELD_LINKED_CALL: return 0;  // no call of this system has a linked call
    case 11:
    case OVX_CM_FIELD_CALL_PRESENT: return ctx != nullptr ? 1 : 0;
    case 12: return call != nullptr ? call->signalling_ongoing : 0;
    case OVX_CM_FIELD_STATUS: return rc->copy.status;
    case 35: return call != nullptr ? call->present_state : 0;
    case 36: return rc->saved.msg_id;
    case 38:
    case 42: return rc->flags;
    case 43: return 0;
    default: break;
  }
  rc->field_type = type;
  ovx_call_error(glb, &rc->copy.ecode, 39, type, 0);
  return 0;
}

bool match_value(ovx_cm_route_ctx_st* rc, const ovx_cm_value_node_st& v) {
  // With bit 0 clear the node is unconditional, so its compare code isn't looked at.
  if ((v.flags & 1) == 0) return true;
  switch (v.compare) {
    case 1: return rc->field_value == v.value;
    case 2: return rc->field_value != v.value;
    case 3: return (rc->field_value & v.value) != 0;
    case 4: return (rc->field_value & v.value) == 0;
    default: break;
  }
  rc->compare = v.compare;
  ovx_call_error(rc->glb, &rc->copy.ecode, 40, v.compare, 0);
  return false;
}

// Declared ahead because do_action and walk call each other to descend through nested lists.
ovx_return_t walk(ovx_cm_route_ctx_st* rc, const std::vector<ovx_cm_field_node_st>& list);

ovx_return_t do_action(ovx_cm_route_ctx_st* rc, const ovx_cm_action_st* a) {
  if (a == nullptr) return OVX_FAILURE;
  if (a->flags & 1) {
    rc->destination = a->module;
    // On pass 0 the copy is refreshed from the incoming message. Status routing uses pass 2, so
    // what CC left in the copy survives and only the message id is replaced below.
    if (rc->pass == 0) {
      rc->copy = *rc->incoming;
    }
    rc->copy.msg_id = a->msg_id;
    ovx_return_t r = OVX_SUCCESS;
    if ((a->flags & 4) && a->callback != nullptr) r = a->callback(rc);
    rc->delivered = 1;
    return r;
  }
  if (a->flags & 2) return walk(rc, a->sub);
  return OVX_FAILURE;
}

ovx_return_t eval(ovx_cm_route_ctx_st* rc, const ovx_cm_field_node_st& n) {
  if (n.flags & 2) return n.decide != nullptr ? n.decide(rc) : OVX_FAILURE;
  rc->field_value = field_value(rc, n.field_type);
  ovx_return_t r = OVX_SUCCESS;
  for (const ovx_cm_value_node_st& v : n.values) {
    r = match_value(rc, v) ? do_action(rc, v.action.get()) : OVX_SUCCESS;
    // The first value that delivers ends the search. A match whose sub-list delivers nothing lets
    // the later values be tried.
    if (rc->destination != 0 || rc->delivered) break;
  }
  return r;
}

// An empty list, or one where nothing matches, returns success with destination still 0. Callers
// read that as nothing more to route.
ovx_return_t walk(ovx_cm_route_ctx_st* rc, const std::vector<ovx_cm_field_node_st>& list) {
  ovx_return_t r = OVX_SUCCESS;
  for (const ovx_cm_field_node_st& n : list) {
    if (r != OVX_SUCCESS || rc->destination != 0 || rc->delivered) break;
    r = eval(rc, n);
  }
  return r;
}

ovx_return_t adm_route_cbk(ovx_cm_route_ctx_st* rc) {
  // Fields 38 and 42 read these flags, so later routing tests can see the 0x10 mark.
  rc->flags |= 0x10;
  rc->copy.status = 0;
  return OVX_SUCCESS;
}

std::unique_ptr<ovx_cm_action_st> deliver(ovx_u8 module, bool with_callback) {
  auto a = std::make_unique<ovx_cm_action_st>();
  // 5 is the deliver bit 1 plus the callback bit 4; do_action runs the callback only when bit 4 is
  // set.
  a->flags = with_callback ? 5 : 1;
  a->msg_id = OVX_CC_MSG_GENERIC_ERROR;
  a->module = module;
  if (with_callback) a->callback = adm_route_cbk;
  return a;
}

// The linked-call test: a linked call goes to the ADM, otherwise a present call to CC.
std::unique_ptr<ovx_cm_action_st> linked_call_branch(bool adm_callback) {
  // Without a current call context this node doesn't match, so the branch ends undelivered.
  ovx_cm_field_node_st present;
  present.flags = 1;
  present.field_type = OVX_CM_FIELD_CALL_PRESENT;
  present.values.push_back({1, 0, 2, deliver(OVX_INT_MODULE_CC, false)});
  auto to_cc = std::make_unique<ovx_cm_action_st>();
  to_cc->flags = 2;
  to_cc->sub.push_back(std::move(present));

  ovx_cm_field_node_st linked;
  linked.flags = 1;
  linked.field_type = OVX_CM_FIELD_LINKED_CALL;
  linked.values.push_back({1, 0, 2, deliver(OVX_INT_MODULE_ADM, adm_callback)});
  linked.values.push_back({1, 0, 1, std::move(to_cc)});
  auto a = std::make_unique<ovx_cm_action_st>();
  a->flags = 2;
  a->sub.push_back(std::move(linked));
  return a;
}

ovx_return_t route_by_status(ovx_cm_route_ctx_st* rc) {
  rc->pass = 2;
  // A mark left by an earlier round would make walk stop before its first node.
  rc->delivered = 0;
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(rc->glb, OVX_INT_MODULE_CM, &data, &ecode) != OVX_SUCCESS ||
      data == nullptr) {
    return OVX_FAILURE;
  }
  return walk(rc, static_cast<ovx_cm_tree_st*>(data)->slots[2]);
}

}  // namespace

ovx_return_t ovx_cm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_CM);
  auto* tree = new (std::nothrow) ovx_cm_tree_st;
  if (tree == nullptr) {
    if (ecode != nullptr) *ecode = 1;
    return OVX_FAILURE;
  }
  ovx_cm_field_node_st status;
  status.flags = 1;
  status.field_type = OVX_CM_FIELD_STATUS;
  // The first value needs the status to equal 0x02000000 exactly, while the second only needs bit
  // 0x40. A status of 0x02000040 therefore fails the first and takes the second.
  status.values.push_back({1, 0x02000000, 1, linked_call_branch(true)});
  status.values.push_back({1, 0x40, 3, linked_call_branch(false)});
  tree->slots[2].push_back(std::move(status));
  *data = tree;
  return OVX_SUCCESS;
}

// Frees the tree ovx_cm_init allocated; the nodes own their actions, so the nested branches go
// with it.
void ovx_cm_deinit(ovx_glb_pdb_st* glb, void* data) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_CM);
  delete static_cast<ovx_cm_tree_st*>(data);
}

// Returns false for an unlisted id and leaves *msg_id untouched.
bool ovx_cm_map_api_to_cc_msg(ovx_u16 api_id, ovx_u16* msg_id) {
  for (const ApiMap& m : kApiMap) {
    if (m.api_id == api_id) {
      *msg_id = m.msg_id;
      return true;
    }
  }
  return false;
}

// The caller must set rc->destination to 0 first: only the delivered mark is reset here, and a
// non-zero destination makes walk return success without testing a node.
ovx_return_t ovx_cm_route_msg(ovx_cm_route_ctx_st* rc) { return route_by_status(rc); }

// Runs CC on a copy of the message, then repeats while routing names CC again. For example, status
// 0x40 with a current call context sends the copy back to CC as OVX_CC_MSG_GENERIC_ERROR; if CC
// then leaves status 0, no node matches, destination stays 0 and the loop ends with success.
ovx_return_t ovx_cm_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_CM);

  ovx_cm_route_ctx_st rc;
  rc.glb = glb;
  rc.incoming = msg;
  rc.copy = *msg;
  // Preset so that the loop below is entered after the first CC run.
  rc.destination = OVX_INT_MODULE_CC;
  if (msg->msg_id == OVX_INT_MSG_API && glb->current_api_msg != nullptr) {
    const ovx_u16 api = glb->current_api_msg->api_id;
    // An unmapped id is reported, but the copy keeps its message id and still goes to CC.
    if (!ovx_cm_map_api_to_cc_msg(api, &rc.copy.msg_id)) ovx_call_error(glb, &rc.copy.ecode, OVX_ERR_INVALID_API_ID, msg->msg_id, api);
  }
  // Keeps the message as CC receives it, since CC works on the copy itself; field 36 reads the
  // saved id.
  rc.saved = rc.copy;
  ovx_return_t r = ovx_cc_process_mesg(&rc.copy);
  // Copied back before the result is checked, so the caller gets the error code on failure too.
  msg->ecode = rc.copy.ecode;
  if (r != OVX_SUCCESS) return OVX_FAILURE;
  while (rc.destination == OVX_INT_MODULE_CC) {
    rc.destination = 0;
    r = route_by_status(&rc);
    // The status has served its routing. A 0x40 bit carried into the next round could send the
    // message to CC again.
    rc.copy.status = 0;
    if (r != OVX_SUCCESS) return OVX_FAILURE;
    if (rc.destination != OVX_INT_MODULE_CC) break;
    rc.saved = rc.copy;
    r = ovx_cc_process_mesg(&rc.copy);
    msg->ecode = rc.copy.ecode;
    if (r != OVX_SUCCESS) return OVX_FAILURE;
  }
  return r;
}
