// Trace and error helpers shared by CM, CC, the MMI, NM and MPH.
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

// Traces 3 and 4 of a module function: "MODULE FUNCTION ENTERED" with the source name and line,
// and on exit "MODULE FUNCTION EXITED" with the result given to done() (failure when none).
class ovx_call_function_trace {
 public:
  ovx_call_function_trace(ovx_glb_pdb_st* glb, const char* file, int line) : glb_(glb), file_(file), line_(line) {
    raise(3, "MODULE FUNCTION ENTERED", nullptr);
  }
  ~ovx_call_function_trace() { raise(4, "MODULE FUNCTION EXITED", &result_); }
  ovx_call_function_trace(const ovx_call_function_trace&) = delete;
  ovx_call_function_trace& operator=(const ovx_call_function_trace&) = delete;
  ovx_return_t done(ovx_return_t r) {
    result_ = r;
    return r;
  }

 private:
  void raise(ovx_u16 id, const char* text, const ovx_return_t* result) {
    if (glb_ == nullptr) return;
    ovx_trace_data_st d;
    d.str_count = 2;
    d.str_values[0].text = text;
    d.str_values[1].text = file_;
    d.int_count = result != nullptr ? 2 : 1;
    d.int_values[0] = static_cast<ovx_u32>(line_);
    if (result != nullptr) d.int_values[1] = static_cast<ovx_u32>(*result);
    ovx_cmn_raise_trace(glb_, id, &d);
  }
  ovx_glb_pdb_st* glb_;
  const char* file_;
  int line_;
  ovx_return_t result_ = OVX_FAILURE;
};
