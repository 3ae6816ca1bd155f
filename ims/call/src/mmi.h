// The media-manager interface's module data and lifetime.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

struct ovx_mmi_glb_data_st {
  ovx_u8 ready = 0;
};

ovx_return_t ovx_mmi_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_mmi_deinit(ovx_glb_pdb_st* glb, void* data);
