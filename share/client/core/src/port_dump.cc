// The core's trace lines with trace ids and the message dump.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ims/api/codec.h"
#include "share/client/core/gui_msg.h"
#include "share/client/core/port_util.h"

namespace {

constexpr const char* kRule = "*************************************************************";

// Each id listed here has a _RESP name in the kApiNames table of port_util.cc, but the reverse
// doesn't hold: OVX_OPTIONS_RESP (64) and OVX_CONNECT_RESP (77), for instance, are dumped without
// a result line. An id belongs here only if ResultByte can read its payload.
bool IsDumpedResponse(uint16_t id) {
  switch (id) {
    case 1002: case 1004: case 1014: case 1020: case 1022: case 1024: case 1043: case 1045:
    case 1052: case 1054: case 1062: case 1076: case 1084:
      return true;
    default:
      return false;
  }
}

// The first payload byte of a decoded response: its result.
int ResultByte(const ovx_api_payload& payload) {
  // The payload is a variant. In the raw form the result is the first byte, and an empty byte list
  // counts as 0.
  if (const auto* raw = std::get_if<ovx_raw_payload_st>(&payload)) {
    return raw->bytes.empty() ? 0 : raw->bytes[0];
  }
  if (const auto* r = std::get_if<ovx_check_media_file_format_resp_st>(&payload)) {
    return r->result;
  }
  // A payload of another type also gives 0, so a dumped 0 can mean either a result of zero or a
  // payload without a readable result.
  return 0;
}

// Reads four bytes in host byte order. It goes through memcpy because the offset into a message
// buffer need not be aligned for a uint32_t.
uint32_t ReadU32(const uint8_t* bytes, uint32_t length, std::size_t offset) {
  // The whole value must lie inside the message: with length 10, offset 6 is read and offset 8
  // gives 0.
  if (offset + 4 > length) return 0;
  uint32_t v = 0;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

}  // namespace

// Returns a string literal that the caller must not free, or nullptr for an unlisted id, which the
// dump prints as UNDEFINED API ID.
const char* vs_port_gui_msg_name(uint16_t api_id) {
  switch (api_id) {
    case VS_GUI_VS_INT_REQ: return "VS_GUI_VS_INT_REQ";
    case VS_GUI_VS_EXIT_REQ: return "VS_GUI_VS_EXIT_REQ";
    case VS_GUI_VS_CONF_PROFILE_REQ: return "VS_GUI_VS_CONF_PROFILE_REQ";
    case VS_GUI_VS_EVENT_REQ: return "VS_GUI_VS_EVENT_REQ";
    case VS_VS_GUI_CONF_PROFILE_RESP: return "VS_VS_GUI_CONF_PROFILE_RESP";
    case VS_VS_GUI_SET_DEFAULT_PROFILE_IND: return "VS_VS_GUI_SET_DEFAULT_PROFILE_IND";
    case VS_VS_GUI_PROVIDE_CONF_PROFILE_IND: return "VS_VS_GUI_PROVIDE_CONF_PROFILE_IND";
    case VS_VS_GUI_EVENT_IND: return "VS_VS_GUI_EVENT_IND";
    case VS_VS_GUI_ERROR_IND: return "VS_VS_GUI_ERROR_IND";
    case VS_GSMINTF_VS_CS_CALL_STATUS_REQ: return "VS_GSMINTF_VS_CS_CALL_STATUS_REQ";
    default: return nullptr;
  }
}

// Unlike vs_port_print, this hands the format to vfprintf, so full printf syntax works, and it
// falls back to stdout when the core has no log file. The line starts with a newline and ends
// without one.
void vs_port_trace(const vs_core_handle_st* core, uint32_t trace_id, const char* format, ...) {
  if (vs_core_get(core, nullptr, VS_CORE_GET_SHOW_TRACE) != 1) return;
  void* stream = nullptr;
  vs_core_get(core, &stream, VS_CORE_GET_LOG_FILE);
  std::FILE* out = stream != nullptr ? static_cast<std::FILE*>(stream) : stdout;
  vs_port_local_time_st t;
  vs_port_get_local_time(&t);
  std::fprintf(out, "\n%d-%d-%d::%d:%d:%d %s", t.day, t.month, t.year, t.hour, t.minute,
               t.second, vs_port_trace_string(trace_id).c_str());
  // A null format is allowed and leaves just the time and the fixed text of the trace id.
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
  }
  std::fflush(out);
}

// The form decides how msg is read. VS_DUMP_GUI_MSG means a flat buffer of length bytes; any other
// form means a live ovx_api_msg_st object, for which length is not consulted.
void vs_port_print_api_msg(const vs_core_handle_st* core, const void* msg, uint32_t length,
                           int form) {
  if (msg == nullptr || vs_core_get(core, nullptr, VS_CORE_GET_SHOW_TRACE) != 1) return;
  vs_port_print(core, "\n");
  vs_port_print_time(core);
  vs_port_print(core, "\n%s", kRule);
  if (form == VS_DUMP_GUI_MSG) {
    const auto* bytes = static_cast<const uint8_t*>(msg);
    vs_gui_msg_hdr_st h;
    if (length >= sizeof(h)) std::memcpy(&h, bytes, sizeof(h));
    const char* name = length >= sizeof(h) ? vs_port_gui_msg_name(h.api_id) : nullptr;
    if (name != nullptr) {
      vs_port_print(core, "\n** API ID : %s", name);
    } else {
      vs_port_print(core, "\n** API ID : UNDEFINED API ID");
    }
    // The flag is separate from the value because ReadU32 gives 0 for a message too short to hold
    // the event. Such a message still gets its EVENT line, with 0 and no name after it.
    uint32_t event = 0;
    bool has_event = false;
    // The event sits at a different offset in the request than in the indication, so each id needs
    // its own read.
    if (h.api_id == VS_GUI_VS_EVENT_REQ) {
      event = ReadU32(bytes, length, VS_EVENT_REQ_EVENT_OFFSET);
      has_event = true;
    } else if (h.api_id == VS_VS_GUI_EVENT_IND) {
      event = ReadU32(bytes, length, offsetof(vs_event_ind_st, event));
      has_event = true;
    }
    if (has_event) {
      vs_port_print(core, "\n** EVENT  : %d", static_cast<int>(event));
      vs_port_print_event_name(core, event);
    }
    vs_port_print(core, "\n** API LENGTH : %d", h.length);
    vs_port_print(core, "\n** SOURCE ID : %d", h.source_id);
    vs_port_print(core, "\n** DESTINATION ID : %d", h.destination_id);
    vs_port_print(core, "\n** VERSION : %d", h.version);
  } else {
    // The payload is inspected as a variant further down, so msg must point to a constructed
    // message and not to its serialized bytes.
    const auto* m = static_cast<const ovx_api_msg_st*>(msg);
    const char* name = vs_port_api_name(m->header.api_id);
    if (name != nullptr) {
      vs_port_print(core, "\n** API ID : %s", name);
    } else {
      vs_port_print(core, "\n** API ID : UNDEFINED API ID");
    }
    if (IsDumpedResponse(m->header.api_id)) {
      vs_port_print(core, "\n** RESPONSE RESULT : %d", ResultByte(m->payload));
    }
    vs_port_print(core, "\n** API LENGTH : %d", m->header.api_length);
    vs_port_print(core, "\n** SOURCE ID : %d", m->header.source_id);
    vs_port_print(core, "\n** DESTINATION ID : %d", m->header.destination_id);
    vs_port_print(core, "\n** CALL ID : %d", m->header.call_id);
    vs_port_print(core, "\n** VERSION : %d", m->header.version);
  }
  vs_port_print(core, "\n%s\n\n", kRule);
}
