/*
 * Turns the module id, record id and values of a report into log text. The trace and error entry
 * points choose a printer by module id; the CM, MMI, CFG and SM trace printers look most ids up in
 * generated rows, while the error printers spell their ids out in code. Modules without wording of
 * their own get a generic dump, just their tag, or nothing. A line is built up over several log
 * calls and breaks just where a format holds a newline, so the order of calls is the layout. The
 * last functions print API message headers, with names from a separate table.
 */
#include "ovx/printers.h"

#include <algorithm>

#include "ovx/log.h"

namespace {

// An index beyond the four integer slots reads as 0 instead of running past the array. int_count
// is not consulted, so a slot that was never counted still prints what it holds.
ovx_u32 int_at(const ovx_trace_data_st& d, ovx_u8 i) { return i < 4 ? d.int_values[i] : 0; }
const char* str_at(const ovx_trace_data_st& d, ovx_u8 i) {
  // The pointer leads into the record's own string, so it is good only while the record lives
  // unchanged. An index of 3 or more gives empty text that "%s" can print.
  return i < 3 ? d.str_values[i].text.c_str() : "";
}

// The item's kind must agree with its format: 's' passes a string, 'i' an integer. Any other kind
// passes 0, which suits a fixed text because a format without a conversion ignores the argument.
void print_item(const ovx_print_item_st& item, const ovx_trace_data_st& d, bool timestamp) {
  if (timestamp) ovx_port_print_timestamp();
  if (item.kind == 's') {
    ovx_port_print_log(item.fmt, str_at(d, item.index));
  } else {
    ovx_port_print_log(item.fmt, static_cast<int>(item.kind == 'i' ? int_at(d, item.index) : 0));
  }
}

// Prints the generated row of `id`; false when the table has none.
bool print_row(const ovx_print_row_st* rows, int count, const ovx_print_item_st* items,
               ovx_u16 id, const ovx_trace_data_st& d, bool timestamp) {
  const ovx_print_row_st* end = rows + count;
  // The search is linear, so the rows need no order; if an id occurred twice, the first row would
  // win.
  const ovx_print_row_st* row =
      std::find_if(rows, end, [id](const ovx_print_row_st& r) { return r.id == id; });
  if (row == end) return false;
  // All rows share one item array, and a row owns a consecutive run of it: first_item 10 with
  // item_count 3 prints items 10, 11 and 12. The timestamp, when wanted, precedes each item, not
  // just the row.
  for (ovx_u8 i = 0; i < row->item_count; ++i) print_item(items[row->first_item + i], d, timestamp);
  return true;
}

// The text serves as the format itself, so it must be a fixed string without stray per cent signs.
void line(const char* fmt, bool timestamp = true) {
  if (timestamp) ovx_port_print_timestamp();
  ovx_port_print_log(fmt);
}

// Adds no newline: what the module's printer writes next continues the same line, as in "[CM]: >>
// call_id = 1".
void tag(const char* text) {
  ovx_port_print_timestamp();
  ovx_port_print_log(text);
}

void print_cm_trace(ovx_u16 id, const ovx_trace_data_st& d) {
  // Kept out of the table because its last value is optional: the api_id appears when int_count is
  // exactly 4, on a new line since the status format ends with a newline.
  if (id == 81) {
    ovx_port_print_timestamp();
    ovx_port_print_log(">> call_id = %d", static_cast<int>(d.int_values[0]));
    ovx_port_print_timestamp();
    ovx_port_print_log("\t>> msg_id = %d", static_cast<int>(d.int_values[1]));
    ovx_port_print_timestamp();
    ovx_port_print_log("\t>> status = %d\n", static_cast<int>(d.int_values[2]));
    if (d.int_count == 4) {
      ovx_port_print_timestamp();
      ovx_port_print_log("\t>> api_id = %d", static_cast<int>(d.int_values[3]));
    }
    return;
  }
  if (!print_row(ovx_cm_trace_rows, ovx_cm_trace_row_count, ovx_cm_trace_items, id, d, true)) {
    // Closes the line that the tag opened when the id has no row.
    line("\n");
  }
}

void print_mmi_trace(ovx_u16 id, const ovx_trace_data_st& d) {
  switch (id) {
    // Number and name are tested separately, so a record may print both, one or neither.
    case 218:
      if (d.int_count == 1) {
        ovx_port_print_timestamp();
        ovx_port_print_log(" codec_num = %d\n", static_cast<int>(d.int_values[0]));
      }
      if (d.str_count == 1) {
        ovx_port_print_timestamp();
        ovx_port_print_log(" codec_name = %s\n", str_at(d, 0));
      }
      return;
    // These ids return ahead of the table lookup, so they print neither values nor the newline
    // that the default branch writes for an id without a row.
    case 219:
    case 220:
    case 222:
    case 227:
    case 231:
      return;
    case 232:
      ovx_port_print_timestamp();
      // A string takes precedence over the four integers: integers 1 to 4 together with "host"
      // print " address = host". If neither count fits, just the timestamp is left.
      if (d.str_count == 1) {
        ovx_port_print_log(" address = %s\n", str_at(d, 0));
      } else if (d.int_count == 4) {
        ovx_port_print_log(" IP = %d.%d.%d.%d\n", static_cast<int>(d.int_values[0]),
                           static_cast<int>(d.int_values[1]), static_cast<int>(d.int_values[2]),
                           static_cast<int>(d.int_values[3]));
      }
      return;
    default:
      if (!print_row(ovx_mmi_trace_rows, ovx_mmi_trace_row_count, ovx_mmi_trace_items, id, d,
                     true)) {
        line("\n");
      }
  }
}

// Exactly four integers select the numeric form, where `dotted` carries the label and the first
// number. Any other count prints string 0, so three integers with "pcscf" print "pcscf".
void print_dotted_or_text(const ovx_trace_data_st& d, const char* dotted, const char* text) {
  if (d.int_count == 4) {
    ovx_port_print_log(dotted, static_cast<int>(d.int_values[0]));
    ovx_port_print_log(".%d", static_cast<int>(d.int_values[1]));
    ovx_port_print_log(".%d", static_cast<int>(d.int_values[2]));
    ovx_port_print_log(" .%d\n", static_cast<int>(d.int_values[3]));
  } else {
    ovx_port_print_log(text, str_at(d, 0));
  }
}

void print_cfg_trace(ovx_u16 id, const ovx_trace_data_st& d) {
  switch (id) {
    case 81:
      ovx_port_print_log(">> msg_id = %d\n", static_cast<int>(d.int_values[0]));
      if (d.int_count == 2) ovx_port_print_log(">> api_id = %d\n", static_cast<int>(d.int_values[1]));
      return;
    case 290:
      print_dotted_or_text(d, ">>   Proxy address = %d", ">>   Proxy Address = %s\n");
      return;
    case 291:
      print_dotted_or_text(d, ">>   Self_transport address = %d",
                           ">>   Self Transport Address = %s\n");
      return;
    default:
      // The result is dropped on purpose of layout: an id without a row leaves the bare tag and no
      // newline. The false argument keeps timestamps out, so a CFG record has just the one before
      // its tag.
      print_row(ovx_cfg_trace_rows, ovx_cfg_trace_row_count, ovx_cfg_trace_items, id, d, false);
  }
}

// Takes a pointer where the other printers take a reference, so that a missing record gets its own
// message and is not mistaken for one full of zeros.
void print_sm_trace(ovx_u16 id, const ovx_trace_data_st* d) {
  if (d == nullptr) {
    line(">> No values in trace_data. \n");
    return;
  }
  if (!print_row(ovx_sm_trace_rows, ovx_sm_trace_row_count, ovx_sm_trace_items, id, *d, true)) {
    line("\n");
  }
}

void print_sm_error(ovx_u16 id, const ovx_trace_data_st& d) {
  // This stamp serves the first piece of whichever case follows; a case that prints a second piece
  // must stamp that one itself.
  ovx_port_print_timestamp();
  switch (id) {
    case 5:
      ovx_port_print_log(">>msg_id = %d", static_cast<int>(d.int_values[0]));
      ovx_port_print_timestamp();
      ovx_port_print_log(">>api_id = %d\n", static_cast<int>(d.int_values[1]));
      return;
    case 249:
      ovx_port_print_log(">>Invalid Parameters for api_id = %d\n", static_cast<int>(d.int_values[0]));
      return;
    case 264:
      ovx_port_print_log(">>Calls Logging Disabled. \n");
      return;
    default:
      ovx_port_print_log("\n");
  }
}

// Follows the stamping scheme of print_sm_error. An unlisted id still ends its stamped line with a
// newline.
void print_cm_error(ovx_u16 id, const ovx_trace_data_st& d) {
  ovx_port_print_timestamp();
  switch (id) {
    case 39:
      ovx_port_print_log(">> field_type = %d\n", static_cast<int>(d.int_values[0]));
      return;
    case 40:
      ovx_port_print_log(">> operation = %d\n", static_cast<int>(d.int_values[0]));
      return;
    case 228:
      ovx_port_print_log(">> msg_id = %d", static_cast<int>(d.int_values[0]));
      ovx_port_print_timestamp();
      ovx_port_print_log("\t>> api_id = %d\n", static_cast<int>(d.int_values[1]));
      return;
    default:
      ovx_port_print_log("\n");
  }
}

}  // namespace

void ovx_port_print_generic_data(const ovx_trace_data_st& d) {
  ovx_port_print_timestamp();
  ovx_port_print_log("\tDATA:integer(s):\n");
  // Both limits are needed: the count stops at the values present, and 4 is the size of the array.
  // A count of 6 would print four values.
  for (ovx_u8 i = 0; i < d.int_count && i < 4; ++i) {
    ovx_port_print_timestamp();
    ovx_port_print_log(" %lu", static_cast<long>(d.int_values[i]));
  }
  ovx_port_print_timestamp();
  ovx_port_print_log("DATA:string(s):\n");
  for (ovx_u8 i = 0; i < d.str_count && i < 3; ++i) {
    ovx_port_print_timestamp();
    ovx_port_print_log("\t %s", str_at(d, i));
  }
  ovx_port_print_timestamp();
  ovx_port_print_log("\n");
}

void ovx_print_trace_data(ovx_u8 module_id, ovx_u16 trace_id, const ovx_trace_data_st* data) {
  // One shared empty record stands in for null, so the printers behind it can read values without
  // a check. SM is handed the original pointer instead.
  static const ovx_trace_data_st kEmpty;
  const ovx_trace_data_st& d = data != nullptr ? *data : kEmpty;
  switch (module_id) {
    case OVX_INT_MODULE_CM:
      tag("[CM]: ");
      print_cm_trace(trace_id, d);
      return;
    case OVX_INT_MODULE_CC:
      // The call-control printer names states, events and timers of call control, which
      // prints only its tag until call control's tables exist.
      tag("[CC]: ");
      return;
    case OVX_INT_MODULE_SM:
      print_sm_trace(trace_id, data);
      return;
    case OVX_INT_MODULE_REGM:
      tag("[REGM]: ");
      return;
    case OVX_INT_MODULE_CFG:
      tag("[CFG]: ");
      print_cfg_trace(trace_id, d);
      return;
    case OVX_INT_MODULE_MMI:
      tag("[MMI]: ");
      print_mmi_trace(trace_id, d);
      return;
    // This group goes straight to the dump and prints no module tag.
    case OVX_INT_MODULE_SCM:
    case OVX_INT_MODULE_CHR:
    case OVX_INT_MODULE_RNW:
    case OVX_INT_MODULE_TWC:
    case OVX_INT_MODULE_CTA:
    case OVX_INT_MODULE_CTU:
      ovx_port_print_generic_data(d);
      return;
    default:
      return;
  }
}

// Error data gets no module tag. The generic group is smaller than the one for traces: RNW and TWC
// dump their trace data but print nothing for an error.
void ovx_print_error_data(ovx_u8 module_id, ovx_u16 error_id, const ovx_trace_data_st& data) {
  switch (module_id) {
    case OVX_INT_MODULE_CM:
      print_cm_error(error_id, data);
      return;
    case OVX_INT_MODULE_SM:
      print_sm_error(error_id, data);
      return;
    case OVX_INT_MODULE_SCM:
    case OVX_INT_MODULE_CHR:
    case OVX_INT_MODULE_CTA:
    case OVX_INT_MODULE_CTU:
      ovx_port_print_generic_data(data);
      return;
    default:
      return;
  }
}

// Returns the table's own string, or null for an id without an entry, so a caller must test the
// result before printing it.
const char* ovx_api_name(ovx_u16 api_id) {
  const ovx_api_name_st* end = ovx_api_names + ovx_num_api_names;
  const ovx_api_name_st* it = std::find_if(
      ovx_api_names, end, [api_id](const ovx_api_name_st& n) { return n.api_id == api_id; });
  return it == end ? nullptr : it->name;
}

void ovx_port_print_api_name(ovx_u16 api_id) {
  if (const char* name = ovx_api_name(api_id)) {
    ovx_port_print_log("%s\n", name);
  } else {
    ovx_port_print_log("*****UNKNOWN_API_ID****\n");
  }
}

void ovx_port_print_api_header(const ovx_api_header_st* msg) {
  if (msg == nullptr) return;
  ovx_port_print_timestamp();
  ovx_port_print_log("\n\n***********OVX_PRINT_HDR_DATA_START**************\n");
  ovx_port_print_log("API_ID = %d  :", msg->api_id);
  ovx_port_print_api_name(msg->api_id);
  // Spells out three module ids and prints others as numbers: 6 gives "OVX_MODULE_OVX", 2 gives
  // "2". Both ends of the message share it, with `what` as the label.
  const auto endpoint = [](const char* what, ovx_u8 id) {
    switch (id) {
      case OVX_MODULE_MM: ovx_port_print_log("%s :OVX_MODULE_MM/RM \n", what); break;
      case OVX_MODULE_OVX: ovx_port_print_log("%s :OVX_MODULE_OVX \n", what); break;
      case OVX_MODULE_SIP_NW: ovx_port_print_log("%s :OVX_MODULE_SIP_NW \n", what); break;
      default: ovx_port_print_log("%s :%d \n", what, id);
    }
  };
  endpoint("SOURCE_ID", msg->source_id);
  endpoint("DESTINATION_ID", msg->destination_id);
  ovx_port_print_log("APP_ID =%d  :", static_cast<int>(msg->app_id));
  ovx_port_print_log("CALL_ID= %d \n", msg->call_id);
  ovx_port_print_log("API_LENGTH= %d ", msg->api_length);
  ovx_port_print_log("\n***********OVX_PRINT_HDR_DATA_END***********\n\n");
}
