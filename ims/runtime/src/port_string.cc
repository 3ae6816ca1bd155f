/*
 * Supplies the runtime's string, time, address and host lookup helpers. Those that need memory
 * take it from the general pools through the port context found in the global context, so they
 * fail until that context is in place. Blocks handed to callers go back through
 * ovx_port_free_global. Platform services are reached through hooks kept behind a mutex: a request
 * and a response message are allocated, the hook fills in the response, and both messages are
 * released before returning.
 */
#include "ims/runtime/port_string.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ims/runtime/clock.h"
#include "ims/runtime/log.h"
#include "ims/runtime/port_context.h"

namespace {

ovx_port_context_st* global_port_ctx() {
  const ovx_glb_pdb_st* glb = ovx_port_global_context();
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  return glb->glb_data->port_ctx;
}

void* global_memget(std::size_t size) {
  ovx_u16 ecode = 0;
  ovx_port_context_st* ctx = global_port_ctx();
  return ctx == nullptr ? nullptr : ovx_port_memget(ctx, size, OVX_POOL_TYPE_GENERAL, &ecode);
}

// The context may be null here, because releasing a general block does not use it.
ovx_return_t global_memfree(void* block) {
  ovx_u16 ecode = 0;
  return ovx_port_memfree(global_port_ctx(), block, OVX_POOL_TYPE_GENERAL, &ecode);
}

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

char* upper_copy(const char* text) {
  const std::size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(global_memget(n + 1));
  if (copy == nullptr) return nullptr;
  for (std::size_t i = 0; i < n; ++i) copy[i] = static_cast<char>(upper(text[i]));
  copy[n] = '\0';
  return copy;
}

struct PltfmState {
  std::mutex lock;
  ovx_pltfm_hooks_st hooks;
};

PltfmState& pltfm() {
  static PltfmState s;
  return s;
}

// Returns a copy so that a hook runs after the lock is released; a hook that called
// ovx_port_set_pltfm_hooks under the lock would block on itself.
ovx_pltfm_hooks_st hooks() {
  std::lock_guard g(pltfm().lock);
  return pltfm().hooks;
}

}  // namespace

void ovx_port_memset(void* buffer, int value, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<unsigned char>(value);
}

void ovx_port_sys_memset(void* buffer, int value, std::size_t count) {
  std::memset(buffer, value, count);
}

void ovx_port_memcpy(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < count; ++i) d[i] = s[i];
}

int ovx_port_strcmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != '\0' && *x == *y) ++x, ++y;
  return *x - *y;
}

int ovx_port_strncmp(const char* a, const char* b, std::size_t n) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i] || x[i] == '\0') return x[i] - y[i];
  }
  return 0;
}

// Gives 0 when a is a prefix of b, so "ab" matches "abc" but not the reverse. If b ends first, its
// terminator differs from a's character and stops the loop in time.
int ovx_port_strprefixcmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (; *x != '\0'; ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

int ovx_port_strcasecmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const unsigned char cx = upper(*x);
    const unsigned char cy = upper(*y);
    // The cast removes the sign: "a" against "b" is 65 - 66 = -1, returned as 255. The result
    // tells equal from different but gives no order.
    if (cx != cy || cx == '\0') return static_cast<unsigned char>(cx - cy);
  }
}

// Searches upper-case copies of both strings, then carries the offset of the hit over to the
// original text, so the result points into text and not into a freed copy. Null can mean no match
// or no memory for the copies.
const char* ovx_port_strcasestr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  char* t = upper_copy(text);
  char* p = upper_copy(pattern);
  const char* found = nullptr;
  if (t != nullptr && p != nullptr) {
    if (const char* hit = std::strstr(t, p)) found = text + (hit - t);
  }
  global_memfree(t);
  global_memfree(p);
  return found;
}

// Returns the position after the copied terminator, not the start as the C function does: copying
// "abc" yields destination + 4. ovx_port_strcat passes the same kind of pointer on.
char* ovx_port_strcpy(char* destination, const char* source) {
  while ((*destination++ = *source++) != '\0') {
  }
  return destination;
}

char* ovx_port_strcat(char* destination, const char* source) {
  return ovx_port_strcpy(destination + std::strlen(destination), source);
}

std::size_t ovx_port_strlen(const char* text) { return std::strlen(text); }

// Looking for '\0' yields null, unlike strchr, because the loop ends at the terminator without
// comparing it.
const char* ovx_port_strchr(const char* text, int character) {
  for (; *text != '\0'; ++text) {
    if (*text == static_cast<char>(character)) return text;
  }
  return nullptr;
}

char* ovx_port_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(global_memget(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// The caller's buffer needs up to 12 bytes: "-2147483648" has 11 characters plus the terminator.
// Digits come out lowest first and are then copied in reverse.
char* ovx_port_itoa(ovx_s32 value, char* text) {
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned so that the most negative value converts too.
  ovx_u32 magnitude = value < 0 ? 0u - static_cast<ovx_u32>(value) : static_cast<ovx_u32>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = text;
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return text;
}

void ovx_port_free_global(void* block) { global_memfree(block); }

std::FILE* ovx_port_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }

namespace {

// The calendar time `ms` milliseconds after the epoch of the local clock.
void local_time_at(std::int64_t ms, ovx_local_time_st* time) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  // The input already counts local time, so it is split as if it were UTC; localtime_r would apply
  // the zone offset a second time.
  gmtime_r(&secs, &t);
  time->milliseconds = static_cast<ovx_u32>(ms % 1000);
  time->seconds = static_cast<ovx_u8>(t.tm_sec);
  time->minutes = static_cast<ovx_u8>(t.tm_min);
  time->hours = static_cast<ovx_u8>(t.tm_hour);
  time->day = static_cast<ovx_u8>(t.tm_mday);
  time->month = static_cast<ovx_u8>(t.tm_mon + 1);
  time->year = static_cast<ovx_u32>(t.tm_year + 1900);
}

}  // namespace

ovx_return_t ovx_port_get_current_time(ovx_local_time_st* time) {
  local_time_at(ovx_port_clock_local_ms(), time);
  return OVX_SUCCESS;
}

// Derives the number from the current time, with high excluded. For low 10, high 20 and a sum of
// 2103, 2103 % 10 = 3 gives 13. Calls within the same second repeat their result for the same
// bounds.
ovx_u16 ovx_port_random(ovx_u16 low, ovx_u16 high) {
  if (high <= low) return low;
  ovx_local_time_st t;
  if (ovx_port_get_current_time(&t) == OVX_FAILURE) return 0;
  const ovx_u32 sum = t.month + t.day + t.hours + t.minutes + t.seconds + t.year;
  return static_cast<ovx_u16>(low + sum % static_cast<ovx_u32>(high - low));
}

// Converts nothing: it succeeds exactly when inet_pton accepts the text as a dotted IPv4 address.
ovx_return_t ovx_port_atoi(const char* text) {
  if (text == nullptr) return OVX_FAILURE;
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1 ? OVX_SUCCESS : OVX_FAILURE;
}

// Text that is not four decimal parts of 0 to 255 is stored as a host name, cut at
// OVX_MAX_STR_LEN, so success does not mean an IPv4 address was found; callers must look at the
// type. The port is left as it was.
ovx_return_t ovx_port_str_to_ipv4(const char* text, ovx_transport_addr_st* address) {
  if (address == nullptr) return OVX_SUCCESS;
  const char* src = text == nullptr ? "" : text;
  ovx_u8 octets[4] = {};
  int parts = 0;
  bool valid = true;
  for (const char* p = src;;) {
    int digits = 0;
    unsigned value = 0;
    // Takes in up to four digits so that a part such as "1234" is seen as too long by the next
    // test.
    while (*p >= '0' && *p <= '9' && digits <= 3) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++digits;
      ++p;
    }
    // No digits means an empty part, as in "1..2" or after a trailing dot; parts == 4 means a
    // fifth part has begun.
    if (digits == 0 || digits > 3 || value > 255 || parts == 4) {
      valid = false;
      break;
    }
    octets[parts++] = static_cast<ovx_u8>(value);
    if (*p == '\0') break;
    if (*p != '.') {
      valid = false;
      break;
    }
    ++p;
  }
  // "10.1" leaves the loop still valid but with two parts, and so ends up as a host name.
  if (valid && parts == 4) {
    address->type = OVX_TRANSPORT_ADDR_IPV4;
    std::memcpy(address->ipv4.data(), octets, 4);
    return OVX_SUCCESS;
  }
  address->type = OVX_TRANSPORT_ADDR_HOST_NAME;
  address->host_name.text.assign(src, std::min<std::size_t>(std::strlen(src), OVX_MAX_STR_LEN));
  return OVX_SUCCESS;
}

ovx_return_t ovx_port_compare_transport_addr(const ovx_transport_addr_st* a,
                                             const ovx_transport_addr_st* b) {
  if (a == nullptr || b == nullptr || a->port != b->port || a->type != b->type) {
    return OVX_FAILURE;
  }
  switch (a->type) {
    case OVX_TRANSPORT_ADDR_HOST_NAME:
    case OVX_TRANSPORT_ADDR_TEXT:
      return a->host_name.text == b->host_name.text ? OVX_SUCCESS : OVX_FAILURE;
    case OVX_TRANSPORT_ADDR_IPV4:
      return a->ipv4 == b->ipv4 ? OVX_SUCCESS : OVX_FAILURE;
    default:
      return OVX_FAILURE;
  }
}

ovx_return_t ovx_port_compare_ipv4_addr(const ovx_transport_addr_st* a,
                                        const ovx_transport_addr_st* b) {
  if (a == nullptr || b == nullptr || a->type != b->type) return OVX_FAILURE;
  // Equal types other than IPv4 count as a match without a look at their contents;
  // ovx_port_compare_transport_addr is the one that compares names and ports.
  if (a->type != OVX_TRANSPORT_ADDR_IPV4) return OVX_SUCCESS;
  return a->ipv4 == b->ipv4 ? OVX_SUCCESS : OVX_FAILURE;
}

void ovx_port_set_pltfm_hooks(const ovx_pltfm_hooks_st& h) {
  std::lock_guard g(pltfm().lock);
  pltfm().hooks = h;
}

// On success the caller owns *address, a pool copy to be released with ovx_port_free_global. On
// failure it is null, except when address itself is null and nothing can be written.
ovx_return_t ovx_port_get_host_by_name(const char* name, char** address) {
  if (address == nullptr) return OVX_FAILURE;
  *address = nullptr;
  const ovx_pltfm_get_host_ip_fn get_host_ip = hooks().get_host_ip;
  if (name == nullptr || get_host_ip == nullptr) return OVX_FAILURE;
  auto* request = static_cast<ovx_host_name_msg_st*>(global_memget(sizeof(ovx_host_name_msg_st)));
  auto* answer = static_cast<ovx_host_name_msg_st*>(global_memget(sizeof(ovx_host_name_msg_st)));
  ovx_return_t result = OVX_FAILURE;
  if (request != nullptr && answer != nullptr) {
    request->hdr = {OVX_PLTFM_GET_HOST_IP_REQ, 1, 0, 0, 0, 0, OVX_HOST_NAME_MSG_LEN};
    std::size_t n = std::strlen(name);
    // An overlong name is cut to leave one byte free; the block came zeroed, so that byte ends the
    // string.
    if (n >= sizeof request->name) n = sizeof request->name - 1;
    std::memcpy(request->name, name, n);
    request->name_len = static_cast<ovx_u16>(n);
    ovx_u8 status = 0;
    get_host_ip(request, &status, answer);
    if (status != 0) {
      // The answer comes from the platform: never trust its length past the text area.
      answer->name[sizeof answer->name - 1] = '\0';
      *address = ovx_port_strdup(answer->name);
      result = *address != nullptr ? OVX_SUCCESS : OVX_FAILURE;
    }
  }
  global_memfree(request);
  global_memfree(answer);
  return result;
}

ovx_return_t ovx_port_set_wakeup_time(ovx_glb_pdb_st*, ovx_u32 delay_ms, ovx_u32 duration) {
  auto* request = static_cast<ovx_wakeup_msg_st*>(global_memget(sizeof(ovx_wakeup_msg_st)));
  if (request == nullptr) return OVX_FAILURE;
  request->hdr = {OVX_PLTFM_SET_WAKEUP_REQ, 1, OVX_MODULE_OVX, OVX_MODULE_PLTFM, 0xFFFF, 0xFFFF,
                  OVX_WAKEUP_MSG_LEN};
  // The start is a calendar time of its own: a delay of minutes or days carries into the
  // minutes, hours and date (the seconds field alone holds no more than 255).
  ovx_local_time_st start;
  local_time_at(ovx_port_clock_local_ms() + delay_ms, &start);
  request->start = start;
  request->duration = duration;
  ovx_port_print_log("\n\nWakeup Start Time\n");
  ovx_port_print_log("MilliSeconds: %d\n", static_cast<int>(start.milliseconds));
  ovx_port_print_log("Seconds: %d\n", start.seconds);
  ovx_port_print_log("Minutes: %d\n", start.minutes);
  ovx_port_print_log("Hour: %d\n", start.hours);
  ovx_port_print_log("Date: %d\n", start.day);
  ovx_port_print_log("Month: %d\n", start.month);
  ovx_port_print_log("Year: %d\n\n", static_cast<int>(start.year));
  ovx_port_print_log("Wakeup start duration: %d\n", static_cast<int>(delay_ms));
  ovx_port_print_log("Wakeup duration: %d\n", static_cast<int>(duration));
  auto* response = static_cast<ovx_wakeup_msg_st*>(global_memget(sizeof(ovx_wakeup_msg_st)));
  if (response == nullptr) {
    global_memfree(request);
    return OVX_FAILURE;
  }
  ovx_u8 status = 0;
  // Without a hook the request is just logged and released, which does not count as a failure.
  if (const ovx_pltfm_set_wakeup_fn set_wakeup = hooks().set_wakeup_time) {
    set_wakeup(request, &status, response);
  }
  global_memfree(response);
  return global_memfree(request);
}
