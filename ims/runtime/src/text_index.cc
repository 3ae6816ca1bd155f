/*
 * Turns the flat trace and error row lists into arrays indexed by id and points glb_data at them.
 * Each array is a function static, built on the first call and shared by every global block.
 */
#include <array>

#include "ims/runtime/text_tables.h"

namespace {

template <std::size_t N>
std::array<ovx_msg_level_st, N> index_rows(const ovx_text_row_st* rows, int count) {
  std::array<ovx_msg_level_st, N> t{};
  for (int i = 0; i < count; ++i) {
    // Rows with an id of N or more are skipped; for a duplicate id the later row wins.
    if (rows[i].id < N) t[rows[i].id] = {rows[i].text, rows[i].level, rows[i].type_mask};
  }
  return t;
}

}  // namespace

ovx_return_t ovx_sm_init_trace_strings(ovx_glb_pdb_st* glb) {
  static const auto table = index_rows<OVX_MAX_TRACE_ID + 1>(ovx_trace_rows, ovx_num_trace_rows);
  if (glb == nullptr || glb->glb_data == nullptr) return OVX_FAILURE;
  glb->glb_data->trace_table = table.data();
  return OVX_SUCCESS;
}

ovx_return_t ovx_sm_init_error_strings(ovx_glb_pdb_st* glb) {
  static const auto table =
      index_rows<OVX_FIRST_FREE_TEXT_ERROR_ID>(ovx_error_rows, ovx_num_error_rows);
  if (glb == nullptr || glb->glb_data == nullptr) return OVX_FAILURE;
  glb->glb_data->error_table = table.data();
  return OVX_SUCCESS;
}
