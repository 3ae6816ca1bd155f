// Module printers of trace and error data: each module's reports print their data record in the
// module's own words.
#pragma once

#include "ovx/report.h"

void ovx_print_trace_data(ovx_u8 module_id, ovx_u16 trace_id, const ovx_trace_data_st* data);
void ovx_print_error_data(ovx_u8 module_id, ovx_u16 error_id, const ovx_trace_data_st& data);
