#include "ovx/printers.h"

#include "ovx/log.h"

namespace {

// Prints the integers and strings that the record says it holds.
void print_record(const ovx_trace_data_st& data) {
  for (ovx_u8 i = 0; i < data.int_count && i < 4; ++i) {
    ovx_port_print_log(">> value = %d\n", static_cast<int>(data.int_values[i]));
  }
  for (ovx_u8 i = 0; i < data.str_count && i < 3; ++i) {
    ovx_port_print_log(">> text = %s\n", data.str_values[i].text.c_str());
  }
}

}  // namespace

void ovx_print_trace_data(ovx_u8, ovx_u16, const ovx_trace_data_st* data) {
  if (data != nullptr) print_record(*data);
}

void ovx_print_error_data(ovx_u8, ovx_u16, const ovx_trace_data_st& data) { print_record(data); }
