// Trace and error helpers shared by CM, CC and the MMI.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/report.h"
#include "ims/runtime/types.h"

inline void ovx_call_trace(ovx_glb_pdb_st* glb, ovx_u16 id, ovx_u32 a = 0, ovx_u32 b = 0) {
  ovx_trace_data_st data;
  data.int_count = 2;
  data.int_values[0] = a;
  data.int_values[1] = b;
  ovx_cmn_raise_trace(glb, id, &data);
}

inline void ovx_call_error(ovx_glb_pdb_st* glb, ovx_u16* ecode, ovx_u16 id, ovx_u32 a = 0,
                           ovx_u32 b = 0) {
  ovx_trace_data_st data;
  data.int_count = 2;
  data.int_values[0] = a;
  data.int_values[1] = b;
  ovx_cmn_raise_error(glb, ecode, id, &data);
}
