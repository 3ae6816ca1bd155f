// The CC state handlers that other sources call by name.
#pragma once

#include "ims/call/src/cc.h"

ovx_return_t ovx_cc_unexpected_event(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_07_dms_resp(ovx_cc_pdb_st* pdb);
