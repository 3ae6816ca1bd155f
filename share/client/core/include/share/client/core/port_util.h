// Port services of the video-share core: the core's trace writer and its texts, memory blocks,
// the transport-address parser and small 8-bit string utilities.
//
// Threading: everything runs on the port thread except the static block routines, which only
// call the heap and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ims/api/elements.h"
#include "share/client/core/core_handle.h"

// Error codes the port writes into the caller's 16-bit error variable.
inline constexpr uint16_t VS_PORT_ERR_NO_CTX = 2;
inline constexpr uint16_t VS_PORT_ERR_NO_MEMORY = 4;
inline constexpr uint16_t VS_PORT_ERR_NULL_BLOCK = 5;

// Trace: nothing is written unless the core's trace switch is 1.
void vs_port_print(const vs_core_handle_st* core, const char* format, ...);
void vs_port_print_time(const vs_core_handle_st* core);
void vs_port_print_event_name(const vs_core_handle_st* core, uint32_t event_id);
// The text of a trace id: empty for ids 1..71 without one, "No string for trace id" otherwise.
std::string vs_port_trace_string(uint32_t trace_id);
// Name of a VS event 1..48; empty for other ids.
const char* vs_port_event_name(uint32_t event_id);
// Name of an API id the dump knows; null for others.
const char* vs_port_api_name(uint16_t api_id);

// Writes "\n", the timestamp, the trace id's text, then the format in the standard library's
// formatting; to standard output when the core has no stream.
void vs_port_trace(const vs_core_handle_st* core, uint32_t trace_id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The message dump: form 0 an API message in its decoded form (`ovx_api_msg_st`), form 1 a
// bridge message of `length` bytes.
inline constexpr int VS_DUMP_API_MSG = 0;
inline constexpr int VS_DUMP_GUI_MSG = 1;
void vs_port_print_api_msg(const vs_core_handle_st* core, const void* msg, uint32_t length,
                           int form);
// Name of a bridge message id; null for others.
const char* vs_port_gui_msg_name(uint16_t api_id);

struct vs_port_version_st {
  uint32_t major = 1;
  uint32_t minor = 0;
  uint32_t build = 19;
  uint32_t reserved = 1;
  std::string text;
};
void vs_port_get_version(vs_port_version_st* version);

// Zero-filled heap blocks.
void* vs_port_static_memget(std::size_t size, uint16_t* error);
int vs_port_static_memfree(void* block, uint16_t* error);
void* vs_port_memget(const vs_core_handle_st* core, uint32_t pool_id, std::size_t size);
void vs_port_memfree(const vs_core_handle_st* core, uint32_t pool_id, void* block);
// Plain heap blocks (not zero-filled) for the codec's buffers.
void* vs_port_alloc(std::size_t size);
void vs_port_free(void* block);

// Reads a dotted IPv4 address from its last character backwards: exactly four groups of one to
// three digits, each at most 255. Anything else (also a short form such as "1.2.3", which socket
// libraries read differently) becomes a type-1 host name holding the text. Result 0 for a null or empty text,
// or a text longer than a host name holds (128 bytes); the record is then untouched.
int vs_port_str_to_transport_addr(const char* text, ovx_transport_addr_st* addr);

// 8-bit string utilities.
int vs_port_strcmp(const char* a, const char* b);
// Copies at most n characters and always terminates: writes at most n bytes (n - 1 characters
// and the terminator); n 0 writes nothing.
char* vs_port_strncpy(char* destination, const char* source, std::size_t n);
std::size_t vs_port_strlen(const char* text);
const char* vs_port_strchr(const char* text, int c);
// Value of a text of decimal digits only; 0 for an empty text or any other character.
int vs_port_atoi(const char* text);
int vs_port_isspace(int c);
char* vs_port_strcat(char* destination, const char* source);
const char* vs_port_strstr(const char* text, const char* part);
int vs_port_strncmp(const char* a, const char* b, std::size_t n);
int vs_port_strnicmp(const char* a, const char* b, std::size_t n);
char* vs_port_strcpy(char* destination, const char* source);
// Byte by byte, front to back.
void vs_port_memset(void* buffer, int value, std::size_t count);
int vs_port_memcpy(void* destination, const void* source, std::size_t count);

struct vs_port_local_time_st {
  uint8_t second = 0;
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint32_t year = 0;
};
// Both read the host clock.
int vs_port_get_local_time(vs_port_local_time_st* time);
int vs_port_get_time(int64_t* seconds_since_1970);
