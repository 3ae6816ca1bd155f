// String, memory, time and address routines of the porting layer.
//
// The functions that allocate (ovx_port_strcasestr, ovx_port_strdup, ovx_port_get_host_by_name)
// take their blocks from the client pools through the published global context, so they work
// only after module initialisation; ovx_port_free_global returns such a block.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

void ovx_port_memset(void* buffer, int value, std::size_t count);
void ovx_port_sys_memset(void* buffer, int value, std::size_t count);
void ovx_port_memcpy(void* destination, const void* source, std::size_t count);
int ovx_port_strcmp(const char* a, const char* b);
int ovx_port_strncmp(const char* a, const char* b, std::size_t n);
// 0 when a equals b or is a prefix of it.
int ovx_port_strprefixcmp(const char* a, const char* b);
// ASCII letters compared as upper case; the byte difference modulo 256.
int ovx_port_strcasecmp(const char* a, const char* b);
// Case-insensitive search; the position in `text`, or null.
const char* ovx_port_strcasestr(const char* text, const char* pattern);
// Both return the position behind the terminating zero written.
char* ovx_port_strcpy(char* destination, const char* source);
char* ovx_port_strcat(char* destination, const char* source);
std::size_t ovx_port_strlen(const char* text);
const char* ovx_port_strchr(const char* text, int character);
// A pool copy (pool type 0), null for null text or no memory.
char* ovx_port_strdup(const char* text);
// Decimal text with a leading "-"; `text` must hold 12 bytes. Returns `text`.
char* ovx_port_itoa(ovx_s32 value, char* text);
void ovx_port_free_global(void* block);
std::FILE* ovx_port_fopen(const char* name, const char* mode);

// Local time record.
struct ovx_local_time_st {
  ovx_u32 milliseconds = 0;
  ovx_u8 seconds = 0;
  ovx_u8 minutes = 0;
  ovx_u8 hours = 0;
  ovx_u8 day = 0;
  ovx_u8 month = 0;
  ovx_u32 year = 0;
};

ovx_return_t ovx_port_get_current_time(ovx_local_time_st* time);
// low + (month + day + hours + minutes + seconds + year) modulo (high - low). Not for
// identifiers that must be unguessable: it is a function of the clock.
ovx_u16 ovx_port_random(ovx_u16 low, ovx_u16 high);

// 1 when the text is a dotted IPv4 address.
ovx_return_t ovx_port_atoi(const char* text);
// Type 2 with four octets for a dotted IPv4 address, else type 1 with the text (cut to the
// string capacity). Always 1.
ovx_return_t ovx_port_str_to_ipv4(const char* text, ovx_transport_addr_st* address);
ovx_return_t ovx_port_compare_transport_addr(const ovx_transport_addr_st* a,
                                             const ovx_transport_addr_st* b);
ovx_return_t ovx_port_compare_ipv4_addr(const ovx_transport_addr_st* a,
                                        const ovx_transport_addr_st* b);

// Text form of a transport address, beside the codec's host-name and IPv4 types.
inline constexpr ovx_u8 OVX_TRANSPORT_ADDR_TEXT = 3;

// Platform requests handed to the service shell's platform wrapper by a direct call.
inline constexpr ovx_u16 OVX_PLTFM_GET_HOST_IP_REQ = 2180;
inline constexpr ovx_u16 OVX_PLTFM_SET_WAKEUP_REQ = 2182;
inline constexpr ovx_u16 OVX_HOST_NAME_MSG_LEN = 146;
inline constexpr ovx_u16 OVX_WAKEUP_MSG_LEN = 36;

// Host-name request and answer (answer: the platform writes the address text and length).
struct ovx_host_name_msg_st {
  ovx_api_header_st hdr;
  ovx_u16 name_len = 0;
  char name[OVX_HOST_NAME_MSG_LEN] = {};
};

struct ovx_wakeup_msg_st {
  ovx_api_header_st hdr;
  ovx_local_time_st start;
  ovx_u32 duration = 0;
};

// The platform wrapper's entries; the service shell installs them (tests install fakes).
using ovx_pltfm_get_host_ip_fn = void (*)(ovx_host_name_msg_st* request, ovx_u8* status,
                                          ovx_host_name_msg_st* answer);
using ovx_pltfm_set_wakeup_fn = void (*)(ovx_wakeup_msg_st* request, ovx_u8* status,
                                         ovx_wakeup_msg_st* response);
struct ovx_pltfm_hooks_st {
  ovx_pltfm_get_host_ip_fn get_host_ip = nullptr;
  ovx_pltfm_set_wakeup_fn set_wakeup_time = nullptr;
};
void ovx_port_set_pltfm_hooks(const ovx_pltfm_hooks_st& hooks);

// Resolves through the platform; *address is a pool copy of the answer's text (1), else null
// and 0.
ovx_return_t ovx_port_get_host_by_name(const char* name, char** address);
// Asks the platform to wake the device `delay_ms` from now for `duration`.
ovx_return_t ovx_port_set_wakeup_time(ovx_glb_pdb_st* glb_pdb, ovx_u32 delay_ms,
                                      ovx_u32 duration);
