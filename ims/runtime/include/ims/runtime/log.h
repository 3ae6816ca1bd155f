// The client framework's plain-text log file.
//
// One printf-like writer serves every diagnostic line. It keeps the file below
// OVX_LOG_MAX_SIZE by wrapping to its top: the newest text is always followed by one end marker,
// which the next print overwrites. The writer prints nothing until the global context is
// published (ovx_port_set_global_context), while its log mode is OVX_LOG_MODE_OFF, or while no
// log file is open.
//
// Conversions understood: %d, %x, %X (int / unsigned), %c, %02x, %l<any> (a long argument,
// printed as an unsigned 32-bit number, so "%ld" of -1 prints 4294967295), %f and %g (double)
// and %s (a null string prints nothing). Any other character after "%" is written as it stands
// and takes no argument ("%%" writes "%", "%5d" writes "5d").
//
// Threading: the file and its saved position are guarded by one lock, so lines from the engine
// thread and the engine window thread never interleave inside a print.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ims/runtime/types.h"

inline constexpr long OVX_LOG_MAX_SIZE = 1024000;
inline constexpr const char* OVX_LOG_END_MARKER =
    "\n********************OVX LOG FILE END**********************\n";

// Opens (truncating, mode "w+") the log file; 1 or 0.
[[nodiscard]] ovx_return_t ovx_port_log_open(const char* path);
void ovx_port_log_close();
// The log size limit of the environment layer.
long ovx_port_get_log_size_limit();

void ovx_port_print_log(const char* format, ...);
// "[day-month-year::hour:minute:second::ticks] " of the local time and the tick count.
void ovx_port_print_timestamp();
// Dumps a SIP message exchanged with host:port.
void ovx_port_print_sip_pdu(const char* buffer, const char* host, ovx_u16 port, ovx_u32 length);
// The wrap step: end marker of the wrap, blanks to the end of the file, continue at offset 0.
void ovx_port_log_wrap(std::FILE* file);
