// Steps shared by the application and network handlers of the configuration module.
#pragma once

#include "ims/signalling/cfg_network.h"

void ovx_cfg_trace(ovx_cfg_pdb_st* pdb, ovx_u16 id, std::initializer_list<ovx_u32> values = {});
// Calls another module's installed entry; a module that is not installed gives `missing`.
ovx_return_t ovx_cfg_call_module(ovx_glb_pdb_st* glb, ovx_u8 module, ovx_u16 msg_id, void* payload,
                                 ovx_return_t missing);
// The common answer of api 2, 7 and 9 (result and cause from the pdb) to the application; with
// `direct` it goes straight to that routing with application id 0xFFFF.
ovx_return_t ovx_cfg_send_nw_cfm(ovx_cfg_pdb_st* pdb, ovx_u16 api_id, ovx_u32 app_id, ovx_u16 call_id,
                                 const ovx_routing_info_st* direct = nullptr, ovx_u8 direct_dest = OVX_MODULE_PA);
// The application leaves its network (remove and deactivate): with `keep_auto` an entry the
// engine activated stays up.
void ovx_cfg_leave_network(ovx_cfg_pdb_st* pdb, ovx_u32 app_id, bool keep_auto);
// 2507 to the HTTP message handler, IMS mode only.
void ovx_cfg_http_app_change(ovx_cfg_pdb_st* pdb, ovx_u32 app_id, ovx_u8 kind);
