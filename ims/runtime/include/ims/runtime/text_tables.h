// Trace and error text tables: every trace and error id's text, level and type mask. The rows
// are generated (tools/gen_text_tables/gen_text_tables.py) into src/text_tables.cc.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/report.h"

struct ovx_text_row_st {
  ovx_u16 id;
  ovx_u8 level;
  ovx_u32 type_mask;
  const char* text;
};

extern const ovx_text_row_st ovx_error_rows[];
extern const int ovx_num_error_rows;
extern const ovx_text_row_st ovx_trace_rows[];
extern const int ovx_num_trace_rows;

// Point the global data block's tables at the rows indexed by id (ids without a row: null text,
// level 0, type 0). The tables are constant and shared by every client of the process.
ovx_return_t ovx_sm_init_trace_strings(ovx_glb_pdb_st* glb_pdb);
ovx_return_t ovx_sm_init_error_strings(ovx_glb_pdb_st* glb_pdb);
