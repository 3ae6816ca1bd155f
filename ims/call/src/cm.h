// The call manager's routing tree and routing context.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_CM_FIELD_STATUS = 32;
inline constexpr ovx_u16 OVX_CM_FIELD_LINKED_CALL = 40;
inline constexpr ovx_u16 OVX_CM_FIELD_CALL_PRESENT = 41;

struct ovx_cm_route_ctx_st;
struct ovx_cm_action_st;
using ovx_cm_callback_fn = ovx_return_t (*)(ovx_cm_route_ctx_st* rc);

struct ovx_cm_value_node_st {
  ovx_u8 flags = 0;  // 1 compare
  ovx_u32 value = 0;
  ovx_u8 compare = 0;  // 1 equal, 2 not equal, 3 any bit, 4 no bit
  std::unique_ptr<ovx_cm_action_st> action;
};

struct ovx_cm_field_node_st {
  ovx_u8 flags = 0;  // 1 evaluate the field, 2 call the decision callback
  ovx_u16 field_type = 0;
  std::vector<ovx_cm_value_node_st> values;
  ovx_cm_callback_fn decide = nullptr;
};

struct ovx_cm_action_st {
  ovx_u8 flags = 0;  // 1 deliver, 2 descend, 4 callback after delivering
  ovx_u32 msg_id = 0;
  ovx_u8 module = 0;
  std::vector<ovx_cm_field_node_st> sub;
  ovx_cm_callback_fn callback = nullptr;
};

// CM's module data: three root slots, only slot 2 filled.
struct ovx_cm_tree_st {
  std::vector<ovx_cm_field_node_st> slots[3];
};

struct ovx_cm_route_ctx_st {
  ovx_u8 destination = 0;
  ovx_u8 delivered = 0;
  ovx_internal_msg_st copy;
  ovx_internal_msg_st* incoming = nullptr;
  ovx_internal_msg_st saved;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_u8 flags = 0;
  ovx_u8 pass = 0;
  ovx_u16 field_type = 0;
  ovx_u32 field_value = 0;
  ovx_u8 compare = 0;
};

ovx_return_t ovx_cm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_cm_deinit(ovx_glb_pdb_st* glb, void* data);
// The CC message of an application API id; false for an id the call manager does not map.
bool ovx_cm_map_api_to_cc_msg(ovx_u16 api_id, ovx_u16* msg_id);
// One routing pass over root slot 2 with the routing context as it stands (tests).
ovx_return_t ovx_cm_route_msg(ovx_cm_route_ctx_st* rc);
