/*
 * Holds the helpers that the rest of the port layer leans on: trace output, name tables for
 * events, traces and API messages, memory, address parsing, strings and time. Output passes
 * through vs_port_print, which asks the core on each call whether tracing is on and which log file
 * to use, so no state is kept here. The lookup functions read constant tables and hand unknown ids
 * back as an empty string, a fixed text or nullptr, depending on the function. The string and
 * memory helpers resemble their C library namesakes but differ in places, so check the details
 * before swapping one for the other.
 */
#include "share/client/core/port_util.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace {

// Position is event id minus one, so id 1 is the first entry. A name inserted in the middle would
// shift the names of all ids after it.
constexpr const char* kEventNames[] = {
    "VS_EVENT_PEER_VIDEO_SHARE_CAPABILITY", "VS_EVENT_REFRESH_PEER_VIDEO_SHARE_CAPABILITY",
    "VS_EVENT_START_VIDEO_SHARE", "VS_EVENT_START_VIDEO_SHARE_WITH_RECORDING",
    "VS_EVENT_CANCEL_VIDEO_SHARE", "VS_EVENT_STOP_VIDEO_SHARE", "VS_EVENT_NEW_INC_CALL",
    "VS_EVENT_INC_VIDEO_SHARE_ACCEPTED", "VS_EVENT_INC_VIDEO_SHARE_REJECTED",
    "VS_EVENT_CALL_TERMINATED_BY_REMOTE", "VS_EVENT_CS_CALL_TERMINATED", "VS_EVENT_REMOTE_ALERTED",
    "VS_EVENT_CALL_CONNECTED", "VS_EVENT_CALL_TERMINATED", "VS_EVENT_PAUSE_VIDEO",
    "VS_EVENT_RESUME_VIDEO", "VS_EVENT_LIVE_VIDEO", "VS_EVENT_VIDEO_CLIP", "VS_EVENT_NETWORK_STATUS",
    "VS_EVENT_SELF_REGISTRATION_STATUS", "VS_EVENT_SPEAKERPHONE_ON", "VS_EVENT_SPEAKERPHONE_OFF",
    "VS_EVENT_CHANGE_DISPLAY_TO_FULLSCREEN", "VS_EVENT_CHANGE_DISPLAY_TO_NORMAL",
    "VS_EVENT_RECORD_VIDEO", "VS_EVENT_STOP_VIDEO_RECORDING", "VS_EVENT_REGISTER",
    "VS_EVENT_REFRESH_NW_CONNECTION", "VS_EVENT_RECORDING_MEMORY_FULL",
    "VS_EVENT_START_VIDEO_SHARE_PRERECORDED_VIDEO", "VS_EVENT_GET_STATISTICS",
    "VS_EVENT_VIDEO_STATISTICS", "VS_EVENT_CHANGE_VIDEO_ORIENTATION", "VS_EVENT_STOP_MEDIA_PLAY",
    "VS_EVENT_ENABLE_VIDEO", "VS_EVENT_DISABLE_VIDEO", "VS_EVENT_DEREGISTER",
    "VS_EVENT_CAMERA_SOURCE", "VS_EVENT_SET_CAMERA_ZOOM", "VS_EVENT_SET_CAMERA_BRIGHTNESS",
    "VS_EVENT_GET_CAMERA_ZOOM", "VS_EVENT_GET_CAMERA_BRIGHTNESS", "VS_EVENT_CHECK_VIDEO_FORMAT",
    "VS_EVENT_CAMERA_ZOOM", "VS_EVENT_CAMERA_BRIGHTNESS", "VS_EVENT_IS_VIDEO_FORMAT_SUPPORTED",
    "VS_EVENT_DISPLAY_WINDOW_DATA", "VS_EVENT_STORAGECARD_REMOVED"};
// Ties the table to the literal 48 used as the upper bound in the two event name functions; a new
// event means changing all three places.
static_assert(std::size(kEventNames) == 48);

// Index = trace id; ids 26 and 41..50 have no text.
constexpr const char* kTraceTexts[72] = {
    nullptr,
    "[CORE] : CORE init start",
    "[CORE] : CORE init end >> ",
    "[CORE] : CORE de-init",
    "[CORE] : Module Exit >> ",
    "[CORE] : Event Received >> ",
    "[CORE] : Call id >> ",
    "[CORE] : FSM Done >> ",
    "[CORE] : Msg id Received >> ",
    "[CORE] : CS Call Started ",
    "[CORE] : Peer Uri Search in Cache ",
    "[CORE] : Peer Capability Indication sent to GUI ",
    "[CORE] : Peer Capability Request sent to OVX ",
    "[CORE] : Option Timer Expired ",
    "[CORE] : Incoming Video Share Call Request ",
    "[CORE] : Incoming Call Request sent to GUI ",
    "[CORE] : Incoming Call Response sent to OVX ",
    "[CORE] : Local User alerted Indication sent to OVX ",
    "[CORE] : Video Share Call Start Request ",
    "[CORE] : Video Share Call Setup Request to OVX ",
    "[CORE] : Peer Capability Response ",
    "[CORE] : Peer Uri Addition in Cache ",
    "[CORE] : Option Timer Started ",
    "[CORE] : Remote User alerted Indication sent to GUI ",
    "[CORE] : Video Share Call Accepted Indication sent to GUI ",
    "[CORE] : Call Terminate Request sent to OVX ",
    nullptr,
    "[CORE] : Call Terminate Response sent to OVX ",
    "[CORE] : Video Type Indication sent to OVX ",
    "[CORE] : Call State: ",
    "[CORE] : Unexpected Message ",
    "[CORE] : Pause Video Request sent to OVX ",
    "[CORE] : Resume Video Request sent to OVX ",
    "[CORE] : Change display Request sent to OVX ",
    "[CORE] : Speaker On Request sent to OVX ",
    "[CORE] : Speaker Off Request sent to OVX ",
    "[CORE] : Media record Request sent to OVX ",
    "[CORE] : Stop recording Request sent to OVX ",
    "[CORE] : Play media Request sent to OVX ",
    "[CORE] : Send video statistics Request sent to OVX ",
    "[CORE] : Stop play media Request sent to OVX ",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "[CFG] : CFG Init Start ",
    "[CFG] : CFG Init End ",
    "[CFG] : CFG DeInit Start ",
    "[CFG] : CFG Module Exited ",
    "[CFG] : Current State is --->>>",
    "[CFG] : APP ADD Request Sent",
    "[CFG] :  APP ADD CFM --->>>",
    "[CFG] : Network Activate Request Sent",
    "[CFG] : Network Activate CFM --->>> ",
    "[CFG] : Register Request ",
    "[CFG] : Register CFM --->>> ",
    "[CFG] : Function Failed --->>> ",
    "[CFG] : Buffer dispatched to GUI --->>>",
    "[CFG] : Buffer Dispatched to OVX ",
    "[CFG] : CFG Module Entered ",
    "[CFG] : Timer Started --->>> ",
    "[CFG] : Timer Stopped ",
    "[CFG] : Init FSM ",
    "[CFG] : Timer Expired",
    "[CFG] : DeRegister Request ",
    "[CFG] : Network DeActivate Request",
};

// The ids are sparse, running from 1 to 1084 with wide gaps, so the table pairs each with its name
// instead of using the id as index.
struct ApiName {
  uint16_t id;
  const char* name;
};
constexpr ApiName kApiNames[] = {
    {1, "OVX_APP_ADD_REQ"}, {2, "OVX_APP_ADD_CFM"}, {3, "OVX_APP_REMOVE_REQ"},
    {4, "OVX_APP_REMOVE_CFM"}, {6, "OVX_NETWORK_ACTIVATE_REQ"}, {7, "OVX_NETWORK_ACTIVATE_CFM"},
    {10, "OVX_EVENT_INDICATION"}, {22, "OVX_SET_TRANSPORT_REQ"}, {24, "OVX_SET_SELF_ID_REQ"},
    {25, "OVX_SET_REGISTRATION_REQ"}, {26, "OVX_CONFIGURE_CFM"}, {35, "OVX_SET_LINE_PARAM_REQ"},
    {36, "OVX_REGISTER_REQ"}, {37, "OVX_REGISTER_CFM"}, {38, "OVX_REGISTER_STATUS_IND"},
    {39, "OVX_CREATE_CALL_REQ"}, {40, "OVX_LOCAL_USER_ALERTED_REQ"},
    {41, "OVX_TERMINATE_CALL_REQ"}, {42, "OVX_LOCAL_USER_TERMINATE_CALL_RESP"},
    {43, "OVX_CONNECT_REQ"}, {47, "OVX_OPTIONS_REQ"}, {49, "OVX_INCOMING_CALL_IND"},
    {50, "OVX_REMOTE_USER_ALERTED_IND"}, {51, "OVX_TERMINATE_CALL_IND"},
    {52, "OVX_REMOTE_USER_TERMINATE_CALL_RESP"}, {54, "OVX_CONNECT_IND"},
    {55, "OVX_INCOMING_CALL_MODIFY_IND"}, {56, "OVX_CALL_MODIFY_CFM"}, {64, "OVX_OPTIONS_RESP"},
    {66, "OVX_INC_OPTIONS_IND"}, {77, "OVX_CONNECT_RESP"}, {96, "OVX_OPTIONS_CFM"},
    {1001, "OVX_CFG_CODEC_INFO_REQ"}, {1002, "OVX_CFG_CODEC_INFO_RESP"},
    {1003, "OVX_CFG_RINGER_TONES_REQ"}, {1004, "OVX_CFG_RINGER_TONES_RESP"},
    {1013, "OVX_CFG_SET_PORT_RANGE_REQ"}, {1014, "OVX_CFG_SET_PORT_RANGE_RESP"},
    {1019, "OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_REQ"}, {1020, "OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_RESP"},
    {1021, "OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ"},
    {1022, "OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_RESP"}, {1023, "OVX_START_RINGING_REQ"},
    {1024, "OVX_START_RINGING_RESP"}, {1033, "OVX_GET_STATS_REQ"}, {1035, "OVX_PLAY_MEDIA_REQ"},
    {1039, "OVX_STOP_MEDIA_PLAY_IND"}, {1042, "OVX_SET_MEDIA_PLAYBACK_DEVICE_REQ"},
    {1043, "OVX_SET_MEDIA_PLAYBACK_DEVICE_RESP"}, {1044, "OVX_STOP_RINGING_REQ"},
    {1045, "OVX_STOP_RINGING_RESP"}, {1051, "OVX_CONNECT_MEDIA_DEVICE_REQ"},
    {1052, "OVX_CONNECT_MEDIA_DEVICE_RESP"}, {1053, "OVX_MEDIA_RECORD_REQ"},
    {1054, "OVX_MEDIA_RECORD_RESP"}, {1061, "OVX_STOP_MEDIA_RECORD_REQ"},
    {1062, "OVX_STOP_MEDIA_RECORD_RESP"}, {1066, "OVX_SEND_STATS_REQ"},
    {1068, "OVX_STOP_STATS_REQ"}, {1075, "OVX_PAUSE_MEDIA_REQ"}, {1076, "OVX_PAUSE_MEDIA_RESP"},
    {1077, "OVX_CFG_SET_VIDEO_ATTRIB_REQ"}, {1079, "OVX_MEDIA_RECORD_ERR_IND"},
    {1080, "OVX_ENABLE_VIDEO_DISPLAY_REQ"}, {1081, "OVX_DISABLE_VIDEO_DISPLAY_REQ"},
    {1082, "OVX_MM_ERROR_IND"}, {1083, "OVX_CHECK_MEDIA_FILE_FORMAT_REQ"},
    {1084, "OVX_CHECK_MEDIA_FILE_FORMAT_RESP"}};

// Gives nullptr when the core can't supply a log file; vs_port_print then complains on stderr
// instead of writing.
std::FILE* TraceStream(const vs_core_handle_st* core) {
  void* out = nullptr;
  if (vs_core_get(core, &out, VS_CORE_GET_LOG_FILE) != 1) return nullptr;
  return static_cast<std::FILE*>(out);
}

bool TraceOn(const vs_core_handle_st* core) {
  return vs_core_get(core, nullptr, VS_CORE_GET_SHOW_TRACE) == 1;
}

}  // namespace

// Interprets the format itself and knows only %d, %x, %X, %c, %s, %f, %g, %0 and %l. General
// widths, precisions and flags are not parsed, so a format such as %5d would not work as in
// printf. The arguments must match the conversions in type and order.
void vs_port_print(const vs_core_handle_st* core, const char* format, ...) {
  if (!TraceOn(core) || format == nullptr) return;
  std::FILE* out = TraceStream(core);
  if (out == nullptr) {
    std::fputs("\nFATAL: NULL File pointer\n", stderr);
    return;
  }
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      std::fputc(*p, out);
      continue;
    }
    // Steps onto the conversion character. A lone percent sign at the end of the format must leave
    // the loop here, or the loop's own increment would run past the terminator.
    const char c = *++p;
    if (c == '\0') break;
    switch (c) {
      case 'd': std::fprintf(out, "%d", va_arg(args, int)); break;
      case 'x': std::fprintf(out, "%x", va_arg(args, unsigned)); break;
      case 'X': std::fprintf(out, "%X", va_arg(args, unsigned)); break;
      case 'c': std::fputc(va_arg(args, int), out); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        // A null string prints as nothing, so callers can pass an optional text without a check.
        if (s != nullptr) std::fputs(s, out);
        break;
      }
      case 'f': std::fprintf(out, "%f", va_arg(args, double)); break;
      case 'g': std::fprintf(out, "%g", va_arg(args, double)); break;
      // Any conversion starting with %0 prints as hex of at least two digits. For %02x, p stands
      // on the 0 and the loop skips the 2 and the x; the p[1] test stops it at the end of a
      // shorter format.
      case '0':
        std::fprintf(out, "%02x", va_arg(args, unsigned));
        for (int skip = 0; skip < 2 && p[1] != '\0'; ++skip) ++p;
        break;
      // Reads an unsigned long and skips one character after the l, as in %lu, so that the u is
      // not printed as text.
      case 'l':
        std::fprintf(out, "%lu", va_arg(args, unsigned long));
        if (p[1] != '\0') ++p;
        break;
      // An unknown conversion prints its own character and takes no argument, which is also how %%
      // comes out as a single percent sign.
      default: std::fputc(c, out); break;
    }
  }
  va_end(args);
  // Flushing on each call keeps the log up to date if the process ends abruptly, at the price of a
  // write per call.
  std::fflush(out);
}

// Prints day, month, year and time without zero padding, so seven minutes and two seconds past
// nine ends in 9:7:2. The early check avoids reading the clock when tracing is off.
void vs_port_print_time(const vs_core_handle_st* core) {
  if (!TraceOn(core)) return;
  vs_port_local_time_st t;
  vs_port_get_local_time(&t);
  vs_port_print(core, "%d-%d-%d::%d:%d:%d", t.day, t.month, static_cast<int>(t.year), t.hour,
                t.minute, t.second);
}

// Gives an empty string outside 1 to 48, never nullptr, so the result can be printed directly.
const char* vs_port_event_name(uint32_t event_id) {
  return event_id >= 1 && event_id <= 48 ? kEventNames[event_id - 1] : "";
}

// The leading space lets the name follow the event number on the same line, as the message dump
// does. Ids out of range print nothing.
void vs_port_print_event_name(const vs_core_handle_st* core, uint32_t event_id) {
  if (event_id >= 1 && event_id <= 48) vs_port_print(core, " %s", kEventNames[event_id - 1]);
}

// Tells two cases apart: an id outside 1 to 71 gives the fixed text, while a gap inside the table,
// such as 26, gives an empty string.
std::string vs_port_trace_string(uint32_t trace_id) {
  if (trace_id < 1 || trace_id > 71) return "No string for trace id";
  const char* text = kTraceTexts[trace_id];
  // The null check is required because building a std::string from a null pointer is undefined
  // behaviour.
  return text != nullptr ? text : "";
}

const char* vs_port_api_name(uint16_t api_id) {
  // A linear search, so the table needs no particular order; if an id were listed twice, the first
  // entry would win.
  for (const auto& n : kApiNames) {
    if (n.id == api_id) return n.name;
  }
  return nullptr;
}

void vs_port_get_version(vs_port_version_st* version) {
  if (version == nullptr) return;
  *version = vs_port_version_st{};
  // The numbers come from the default member values of vs_port_version_st, restored just before,
  // so whatever the caller had in the struct doesn't reach the text.
  char text[64];
  std::snprintf(text, sizeof text, "vs_port.lib %u.%u.%u for WM5", version->major, version->minor,
                version->build);
  version->text = text;
}

// The block comes back zeroed. A size of 0 is raised to 1 because calloc may return null for zero
// bytes, and here null has to mean failure. The error is written only on failure, so a caller
// should not read it after success.
void* vs_port_static_memget(std::size_t size, uint16_t* error) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr && error != nullptr) *error = VS_PORT_ERR_NO_MEMORY;
  return block;
}

// Treats a null block as an error and returns 0, unlike vs_port_memfree, which accepts null
// without complaint.
int vs_port_static_memfree(void* block, uint16_t* error) {
  if (block == nullptr) {
    if (error != nullptr) *error = VS_PORT_ERR_NULL_BLOCK;
    return 0;
  }
  std::free(block);
  return 1;
}

// Works like vs_port_static_memget, zeroed block included, but reports failure in the trace
// instead of through an error code. The second argument has no effect.
void* vs_port_memget(const vs_core_handle_st* core, uint32_t, std::size_t size) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) {
    vs_port_print(core, "\n");
    vs_port_print_time(core);
    vs_port_print(core, "[PORT]: Memget FAILED\n");
  }
  return block;
}

void vs_port_memfree(const vs_core_handle_st*, uint32_t, void* block) { std::free(block); }

int vs_port_str_to_transport_addr(const char* text, ovx_transport_addr_st* addr) {
  if (text == nullptr || text[0] == '\0' || addr == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  if (length > ovx_string_st::kCapacity) return 0;
  std::array<uint8_t, 4> octets{};
  int group_value = 0;
  int group_digits = 0;
  int place = 1;
  int dots = 0;
  bool dotted = true;
  // Scans from right to left, so the last group is finished first and the octets fill from index 3
  // downwards.
  for (std::size_t i = length; i-- > 0 && dotted;) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // Limiting a group to three digits also keeps group_value at 999 or less, so the sum can't
      // overflow.
      if (++group_digits > 3) {
        dotted = false;
        break;
      }
      // Digits arrive lowest first, so place grows by ten each time: 192 adds up as 2, then 90,
      // then 100.
      group_value += (c - '0') * place;
      place *= 10;
    } else if (c == '.') {
      // A dot closes the group on its right. An empty group, a value above 255 or a fourth dot
      // makes the text a host name. With at most three dots the index below stays between 3 and 1,
      // leaving octet 0 for the leading group.
      if (group_digits == 0 || group_value > 255 || ++dots > 3) {
        dotted = false;
        break;
      }
      octets[4 - dots] = static_cast<uint8_t>(group_value);
      group_value = 0;
      group_digits = 0;
      place = 1;
    } else {
      dotted = false;
    }
  }
  // The leftmost group has no dot before it to close it, so it gets the same checks here, along
  // with the demand for exactly three dots.
  if (dotted && (group_digits == 0 || group_value > 255 || dots != 3)) dotted = false;
  if (dotted) {
    octets[0] = static_cast<uint8_t>(group_value);
    addr->type = OVX_TRANSPORT_ADDR_IPV4;
    addr->ipv4 = octets;
    // Clears any name left from earlier use of the struct. The host name branch leaves ipv4 as it
    // was, so readers must go by type.
    addr->host_name.text.clear();
  } else {
    addr->type = OVX_TRANSPORT_ADDR_HOST_NAME;
    addr->host_name.text.assign(text, length);
  }
  return 1;
}

// Compares bytes as signed, unlike the standard strcmp: byte 0xE9 counts as -23 and sorts before
// the letter a (97), giving -120. Neither pointer may be null.
int vs_port_strcmp(const char* a, const char* b) {
  const auto* sa = reinterpret_cast<const signed char*>(a);
  const auto* sb = reinterpret_cast<const signed char*>(b);
  while (*sa != 0 && *sa == *sb) {
    ++sa;
    ++sb;
  }
  return *sa - *sb;
}

// Here n is the full size of the destination, terminator included: with n 4, abcdef becomes abc.
// Unlike the standard strncpy it terminates the result whenever it copies and doesn't pad the rest
// with zeros. A null source leaves the destination as it was.
char* vs_port_strncpy(char* destination, const char* source, std::size_t n) {
  if (destination == nullptr || source == nullptr || n == 0) return destination;
  std::size_t i = 0;
  for (; i + 1 < n && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}

std::size_t vs_port_strlen(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

const char* vs_port_strchr(const char* text, int c) {
  // Searching for the terminator gives nullptr here, where strchr would return a pointer to the
  // end of the text.
  if (text == nullptr || c == '\0') return nullptr;
  return std::strchr(text, c);
}

// Accepts digits only and rejects the whole text otherwise: 12a, -5 and a leading space all give
// 0. A caller can't tell such a rejection from a real 0.
int vs_port_atoi(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    // Tests before multiplying, since signed overflow is undefined. With value 214748364, a next
    // digit of 7 passes and gives 2147483647, while 8 lowers the limit to 214748363 and returns 0.
    if (value > (INT32_MAX - (*p - '0')) / 10) return 0;
    value = value * 10 + (*p - '0');
  }
  return value;
}

int vs_port_isspace(int c) {
  // The cast is needed because isspace is undefined for negative values other than EOF, which a
  // plain char above 127 may produce.
  return std::isspace(static_cast<unsigned char>(c)) != 0 ? 1 : 0;
}

// The destination must already be terminated and have room for both texts; no size is checked
// here, nor in vs_port_strcpy.
char* vs_port_strcat(char* destination, const char* source) {
  return std::strcat(destination, source);
}

const char* vs_port_strstr(const char* text, const char* part) { return std::strstr(text, part); }

int vs_port_strncmp(const char* a, const char* b, std::size_t n) { return std::strncmp(a, b, n); }

// Ignores letter case according to the current locale and looks at no more than n characters.
int vs_port_strnicmp(const char* a, const char* b, std::size_t n) {
  return strncasecmp(a, b, n);
}

char* vs_port_strcpy(char* destination, const char* source) {
  return std::strcpy(destination, source);
}

void vs_port_memset(void* buffer, int value, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<unsigned char>(value);
}

// Copies forward byte by byte, so overlapping ranges come out right only if the destination starts
// at or below the source. The result is 0 in every case and not the destination pointer that
// memcpy returns.
int vs_port_memcpy(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < count; ++i) d[i] = s[i];
  return 0;
}

// The fields other than the year fit in eight bits, the largest being 59. Weekday and milliseconds
// are dropped.
int vs_port_get_local_time(vs_port_local_time_st* time) {
  if (time == nullptr) return 0;
  SYSTEMTIME st{};
  GetLocalTime(&st);
  time->second = static_cast<uint8_t>(st.wSecond);
  time->minute = static_cast<uint8_t>(st.wMinute);
  time->hour = static_cast<uint8_t>(st.wHour);
  time->day = static_cast<uint8_t>(st.wDay);
  time->month = static_cast<uint8_t>(st.wMonth);
  time->year = st.wYear;
  return 1;
}

int vs_port_get_time(int64_t* seconds_since_1970) {
  if (seconds_since_1970 == nullptr) return 0;
  // This is the distance from 1601 to 1970 in units of 100 ns. Ten million units make a second, so
  // a clock reading of 116444736010000000 gives 1; fractions are cut off.
  constexpr int64_t k1601To1970 = 116444736000000000;
  *seconds_since_1970 = (platform::UtcNow100ns() - k1601To1970) / 10000000;
  return 1;
}

// Unlike vs_port_memget, the block is not zeroed, so the caller must fill it before reading. A
// size of 0 still asks for one byte, which keeps null as the sign of failure.
void* vs_port_alloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void vs_port_free(void* block) { std::free(block); }
