/*
 * Turns trace and error records into readable log text. The two entry points choose a printer by
 * module; that printer handles a few ids itself, and most trace printers look the others up in
 * tables, where a row names a run of items and each item pairs a format with a value from the
 * record. Lookups by value also back the public name functions. Nothing is kept between calls, so
 * what is printed depends only on the arguments, the tables and the log functions.
 */
#include "ims/runtime/printers.h"

#include <algorithm>

#include "ims/runtime/log.h"

namespace {

// An index past the four integers reads as 0, and str_at gives an empty string past its three, so
// a table item with a large index cannot read outside the record.
ovx_u32 int_at(const ovx_trace_data_st& d, ovx_u8 i) { return i < 4 ? d.int_values[i] : 0; }
const char* str_at(const ovx_trace_data_st& d, ovx_u8 i) {
  return i < 3 ? d.str_values[i].text.c_str() : "";
}

// Scans in table order, so the first of two entries with the same value wins. An unknown value
// gets the table's fallback text.
const char* name_of(const ovx_name_table_st& table, ovx_u32 value) {
  const ovx_name_entry_st* end = table.entries + table.count;
  const ovx_name_entry_st* it = std::find_if(
      table.entries, end, [value](const ovx_name_entry_st& e) { return e.value == value; });
  return it == end ? table.fallback : it->name;
}

// The kind decides the argument type and has to agree with the conversion in fmt: 's' and the name
// kinds S, E, M and T pass a string for %s, while 'i' passes an int. A mismatch in a table row
// would make the log call read the wrong type.
void print_item(const ovx_print_item_st& item, const ovx_trace_data_st& d, bool timestamp) {
  if (timestamp) ovx_port_print_timestamp();
  const ovx_u32 value = int_at(d, item.index);
  switch (item.kind) {
    case 's': ovx_port_print_log(item.fmt, str_at(d, item.index)); return;
    case 'S': ovx_port_print_log(item.fmt, name_of(ovx_cc_state_names, value)); return;
    case 'E': ovx_port_print_log(item.fmt, name_of(ovx_cc_event_names, value)); return;
    case 'M': ovx_port_print_log(item.fmt, name_of(ovx_int_module_names, value)); return;
    case 'T': ovx_port_print_log(item.fmt, name_of(ovx_timer_type_names, value)); return;
    case 'i': ovx_port_print_log(item.fmt, static_cast<int>(value)); return;
    // Other kinds suit fixed text, where the extra 0 goes unused.
    default: ovx_port_print_log(item.fmt, 0); return;
  }
}

// Prints the generated row of `id`; false when the table has none.
bool print_row(const ovx_print_row_st* rows, int count, const ovx_print_item_st* items,
               ovx_u16 id, const ovx_trace_data_st& d, bool timestamp) {
  const ovx_print_row_st* end = rows + count;
  const ovx_print_row_st* row =
      std::find_if(rows, end, [id](const ovx_print_row_st& r) { return r.id == id; });
  if (row == end) return false;
  // A row's items lie next to each other in the item table: first_item 10 with item_count 3 prints
  // items 10, 11 and 12. The timestamp, if wanted, is repeated for each item.
  for (ovx_u8 i = 0; i < row->item_count; ++i) print_item(items[row->first_item + i], d, timestamp);
  return true;
}

// The text itself is the format string, so a literal percent sign in it would have to be doubled.
void line(const char* fmt, bool timestamp = true) {
  if (timestamp) ovx_port_print_timestamp();
  ovx_port_print_log(fmt);
}

void tag(const char* text) {
  ovx_port_print_timestamp();
  ovx_port_print_log(text);
}

void print_cm_trace(ovx_u16 id, const ovx_trace_data_st& d) {
  if (id == 81) {
    ovx_port_print_timestamp();
    ovx_port_print_log(">> call_id = %d", static_cast<int>(d.int_values[0]));
    ovx_port_print_timestamp();
    ovx_port_print_log("\t>> msg_id = %d", static_cast<int>(d.int_values[1]));
    ovx_port_print_timestamp();
    ovx_port_print_log("\t>> status = %d\n", static_cast<int>(d.int_values[2]));
    // The fourth integer is optional, and int_count is what tells whether the record carries it.
    if (d.int_count == 4) {
      ovx_port_print_timestamp();
      ovx_port_print_log("\t>> api_id = %d", static_cast<int>(d.int_values[3]));
    }
    return;
  }
  // An id without a row still gets a newline, which ends the line begun by the module tag.
  if (!print_row(ovx_cm_trace_rows, ovx_cm_trace_row_count, ovx_cm_trace_items, id, d, true)) {
    line("\n");
  }
}

void print_mmi_trace(ovx_u16 id, const ovx_trace_data_st& d) {
  switch (id) {
    case 218:
      // The two counts are tested separately, so a record can print the codec number, the name,
      // both or neither.
      if (d.int_count == 1) {
        ovx_port_print_timestamp();
        ovx_port_print_log(" codec_num = %d\n", static_cast<int>(d.int_values[0]));
      }
      if (d.str_count == 1) {
        ovx_port_print_timestamp();
        ovx_port_print_log(" codec_name = %s\n", str_at(d, 0));
      }
      return;
    case 232:
      ovx_port_print_timestamp();
      // The string wins if both forms are present. A record with neither one string nor four
      // integers prints the timestamp alone.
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

// An address as four integers (the last octet printed with `last`), or as the first string;
// with `text_needs_string` the string only when the record holds exactly one.
void print_dotted_or_text(const ovx_trace_data_st& d, const char* dotted, const char* last,
                          const char* text, bool text_needs_string) {
  if (d.int_count == 4) {
    ovx_port_print_log(dotted, static_cast<int>(d.int_values[0]));
    ovx_port_print_log(".%d", static_cast<int>(d.int_values[1]));
    ovx_port_print_log(".%d", static_cast<int>(d.int_values[2]));
    ovx_port_print_log(last, static_cast<int>(d.int_values[3]));
  } else if (!text_needs_string || d.str_count == 1) {
    ovx_port_print_log(text, str_at(d, 0));
  }
}

// These lines carry no timestamps of their own, only the one written with the module tag.
void print_cfg_trace(ovx_u16 id, const ovx_trace_data_st& d) {
  switch (id) {
    case 81:
      ovx_port_print_log(">> msg_id = %d\n", static_cast<int>(d.int_values[0]));
      if (d.int_count == 2) ovx_port_print_log(">> api_id = %d\n", static_cast<int>(d.int_values[1]));
      return;
    // Ids 290 and 291 pass false and so print the text line even without a string, with an empty
    // address; the later address ids print nothing in that case.
    case 290:
      print_dotted_or_text(d, ">>   Proxy address = %d", " .%d\n", ">>   Proxy Address = %s\n",
                           false);
      return;
    case 291:
      print_dotted_or_text(d, ">>   Self_transport address = %d", " .%d\n",
                           ">>   Self Transport Address = %s\n", false);
      return;
    case 305:
      print_dotted_or_text(d, ">>   Registrar address = %d", ".%d\n",
                           ">> Registrar Address = %s\n", true);
      return;
    case 322:
      print_dotted_or_text(d, ">> Proxy address = %d", ".%d\n", ">> Proxy Address = %s\n", true);
      return;
    case 335:
      print_dotted_or_text(d, ">> Registrar address = %d", ".%d\n",
                           ">> Registrar Address = %s\n", true);
      return;
    default:
      // The result is not used: an id without a row adds no output, unlike in the CM, MMI and SM
      // printers.
      print_row(ovx_cfg_trace_rows, ovx_cfg_trace_row_count, ovx_cfg_trace_items, id, d, false);
  }
}

// The call history traces: the top element of the list, or that the list is empty.
void print_sm_history(const ovx_trace_data_st& d, const char* empty, const char* head,
                      const char* address) {
  if (d.int_count == 0) {
    line(empty);
    return;
  }
  static constexpr const char* kFields[] = {">>date = %d", ">>hour = %d", ">>minutes = %d"};
  ovx_port_print_timestamp();
  ovx_port_print_log(head, static_cast<int>(d.int_values[0]));
  // The call id sits in integer 0, so field i is read from i + 1: date from 1, hour from 2,
  // minutes from 3.
  for (ovx_u8 i = 0; i < 3; ++i) {
    ovx_port_print_timestamp();
    ovx_port_print_log(kFields[i], static_cast<int>(d.int_values[i + 1]));
  }
  ovx_port_print_timestamp();
  ovx_port_print_log(address, str_at(d, 0));
}

void print_sm_trace(ovx_u16 id, const ovx_trace_data_st* d) {
  // The dispatcher passes the raw pointer for this module, so a missing record can be told apart
  // from an empty one and is reported as such.
  if (d == nullptr) {
    line(">> No values in trace_data. \n");
    return;
  }
  switch (id) {
    case 373:
      print_sm_history(*d, ">>Dialed Call List Empty.\n",
                       ">>Set_dialed_call_req:                             Top element of "
                       "dialed call history: call_id = %d",
                       ">>remote_party_addr = %s");
      return;
    case 375:
      print_sm_history(*d, ">>Missed Call List Empty.\n",
                       ">>Set_missed_call_req:                             Top element of "
                       "missed call history : call_id = %d",
                       ">>remote_party_addr = %s\n");
      return;
    case 377:
      print_sm_history(*d, ">>Received Call List Empty.\n",
                       ">>Set_recd_call_req:                             Top element of "
                       "recd_call_history: call_id = %d",
                       ">>remote_party_addr = %s\n");
      return;
    default:
      if (!print_row(ovx_sm_trace_rows, ovx_sm_trace_row_count, ovx_sm_trace_items, id, *d,
                     true)) {
        line("\n");
      }
  }
}

void print_cc_trace(ovx_u16 id, const ovx_trace_data_st* data) {
  // Ids outside 6 to 72 are dropped before the table is searched, so a row added beyond that range
  // would not print until the limits are moved.
  if (data == nullptr || id < 6 || id > 72) return;
  const ovx_trace_data_st& d = *data;
  // The generic parameter lets one helper take both integers and strings; each format must still
  // fit the type passed with it.
  const auto print = [](const char* fmt, auto value) {
    ovx_port_print_timestamp();
    ovx_port_print_log(fmt, value);
  };
  switch (id) {
    case 56:
      print(">> Call_id = %d\n", static_cast<int>(d.int_values[0]));
      print(">> ---someFieldHere--- = %d\n", static_cast<int>(d.int_values[1]));
      print(">> Call_Waiting_Call = %d\n", static_cast<int>(d.int_values[2]));
      print(">> Remote_Asserted_Address = %d\n", static_cast<int>(d.int_values[3]));
      print(">> Remote Party Address = %s\n", str_at(d, 0));
      if (d.str_count == 2) print(">> Remote Party Name  = %s\n", str_at(d, 1));
      return;
    case 72:
      // Call control passes the remote media mode, the media mode and the mode to be applied
      // as the second to fourth integers.
      print(">> Call_id = %d\n", static_cast<int>(d.int_values[0]));
      print(">> Remote media mode = %s\n", ovx_port_media_mode_name(d.int_values[1]));
      // The record brings no MMS type, so the name for value 0 is printed each time.
      print(">> MMS Type = %s\n", ovx_port_mms_type_name(0));
      print(">> Media Mode = %s\n", ovx_port_media_mode_name(d.int_values[2]));
      print(">> Mode to be applied = %s\n", ovx_port_media_mode_name(d.int_values[3]));
      return;
    default:
      print_row(ovx_cc_trace_rows, ovx_cc_trace_row_count, ovx_cc_trace_items, id, d, true);
  }
}

// The registration printers: the line ids, then the user and registrar addresses.
void print_regm_data(const ovx_trace_data_st& d, ovx_u8 max_strings) {
  line("REGM DATA:\n");
  // The limit of 4 matches the integer array, so a larger int_count does not lead to reads past
  // its end.
  for (ovx_u8 i = 0; i < d.int_count && i < 4; ++i) {
    ovx_port_print_timestamp();
    ovx_port_print_log(">>Line ID = %lu\n", static_cast<long>(d.int_values[i]));
  }
  line(" (User Address, Registrar Address)\n");
  for (ovx_u8 i = 0; i < d.str_count && i < max_strings; ++i) {
    ovx_port_print_timestamp();
    ovx_port_print_log(">>%s\n", str_at(d, i));
  }
}

void print_regm_trace(ovx_u16 id, const ovx_trace_data_st* d) {
  // Covers 175 to 179, 355 and 357 to 361; 356 is left out. For other ids, or without a record,
  // only the tag written by the dispatcher appears.
  const bool printed = (id >= 175 && id <= 179) || id == 355 || (id >= 357 && id <= 361);
  if (d != nullptr && printed) print_regm_data(*d, 2);
}

// Shares the layout of the traces but allows a third string, and prints nothing at all for ids
// other than these two.
void print_regm_error(ovx_u16 id, const ovx_trace_data_st& d) {
  if (id != 238 && id != 239) return;
  print_regm_data(d, 3);
  line("\n");
}

// Works from the id alone, so the caller has no record to pass.
void print_cfg_error(ovx_u16 id) {
  switch (id) {
    case 222: ovx_port_print_log(">> Failure in Network Interface\n"); return;
    case 223: ovx_port_print_log(">> Failure in RGM init Complete\n"); return;
    case 224: ovx_port_print_log(">> Failure in fetching DBM port data\n"); return;
    case 225: ovx_port_print_log(">> Failure in ES init Complete\n"); return;
    case 226: ovx_port_print_log(">> All Mandatory Parameters have not been recd\n"); return;
    default: ovx_port_print_log("\n"); return;
  }
}

void print_sm_error(ovx_u16 id, const ovx_trace_data_st& d) {
  // Written before the switch so that each case starts with a timestamp; cases with a second line
  // add their own for it.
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
    // An unlisted id still ends the line that the timestamp above began.
    default:
      ovx_port_print_log("\n");
  }
}

}  // namespace

// Prints a record whose fields have no known meaning here. The counts come from the record, so
// both loops are also held to the array sizes of 4 and 3.
void ovx_port_print_generic_data(const ovx_trace_data_st& d) {
  ovx_port_print_timestamp();
  ovx_port_print_log("\tDATA:integer(s):\n");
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

// The tag is written before the printer runs, so an id the printer does not know still shows which
// module sent it. SM gets no tag, and an unlisted module prints nothing.
void ovx_print_trace_data(ovx_u8 module_id, ovx_u16 trace_id, const ovx_trace_data_st* data) {
  static const ovx_trace_data_st kEmpty;
  // Printers that take a reference get the shared empty record in place of null. CC, SM and REGM
  // receive the raw pointer instead, because they treat a missing record in their own way.
  const ovx_trace_data_st& d = data != nullptr ? *data : kEmpty;
  switch (module_id) {
    case OVX_INT_MODULE_CM:
      tag("[CM]: ");
      print_cm_trace(trace_id, d);
      return;
    case OVX_INT_MODULE_CC:
      tag("[CC]: ");
      print_cc_trace(trace_id, data);
      return;
    case OVX_INT_MODULE_SM:
      print_sm_trace(trace_id, data);
      return;
    case OVX_INT_MODULE_REGM:
      tag("[REGM]: ");
      print_regm_trace(trace_id, data);
      return;
    case OVX_INT_MODULE_CFG:
      tag("[CFG]: ");
      print_cfg_trace(trace_id, d);
      return;
    case OVX_INT_MODULE_MMI:
      tag("[MMI]: ");
      print_mmi_trace(trace_id, d);
      return;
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

// Takes a reference, so unlike the trace entry point it needs a record from the caller. Fewer
// modules are handled: CC, MMI, RNW and TWC have trace output but fall to the silent default here.
void ovx_print_error_data(ovx_u8 module_id, ovx_u16 error_id, const ovx_trace_data_st& data) {
  switch (module_id) {
    case OVX_INT_MODULE_CM:
      print_cm_error(error_id, data);
      return;
    case OVX_INT_MODULE_SM:
      print_sm_error(error_id, data);
      return;
    case OVX_INT_MODULE_REGM:
      print_regm_error(error_id, data);
      return;
    case OVX_INT_MODULE_CFG:
      print_cfg_error(error_id);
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

// This and the name functions below return the table's fallback for an unknown value, so the
// result can go to a %s as long as the table has one.
const char* ovx_port_cc_state_name(ovx_u32 state) { return name_of(ovx_cc_state_names, state); }
const char* ovx_port_cc_event_name(ovx_u32 event) { return name_of(ovx_cc_event_names, event); }
const char* ovx_port_media_mode_name(ovx_u32 mode) { return name_of(ovx_media_mode_names, mode); }
const char* ovx_port_int_module_name(ovx_u32 module_id) {
  return name_of(ovx_int_module_names, module_id);
}
const char* ovx_port_timer_type_name(ovx_u32 timer_type) {
  return name_of(ovx_timer_type_names, timer_type);
}
const char* ovx_port_mms_type_name(ovx_u32 mms_type) {
  return name_of(ovx_mms_type_names, mms_type);
}

// Unlike the other lookups there is no fallback: an unknown id gives null, which must be checked
// before printing, as ovx_port_print_api_name does.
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

// Prints header fields only, so it works for a message of any type. A null message prints nothing.
void ovx_port_print_api_header(const ovx_api_header_st* msg) {
  if (msg == nullptr) return;
  ovx_port_print_timestamp();
  ovx_port_print_log("\n\n***********OVX_PRINT_HDR_DATA_START**************\n");
  ovx_port_print_log("API_ID = %d  :", msg->api_id);
  ovx_port_print_api_name(msg->api_id);
  // Known module ids are shown by name and others as a number, so an unexpected endpoint can still
  // be identified in the log.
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
