// SMD7:, the shared-memory NMEA port of the simulated modem (Smdport.dll, loaded by the device
// manager). The modem side opens it for writing and writes NMEA text; one reader at a time opens
// it for reading and reads what is there (possibly nothing) without waiting. It answers the six
// serial status requests (wait mask, comm status, modem status, properties, time-outs, DCB).
#pragma once

#include <cstddef>
#include <cstdint>

namespace modem {

inline constexpr char16_t kSmdPortName[] = u"SMD7:";
// Bytes kept unread at most; older bytes are dropped first.
inline constexpr size_t kSmdPortCapacity = 64 * 1024;
// Test control (any handle): in u32 1 makes every read fail until it is sent with 0.
inline constexpr uint32_t IOCTL_SMD_FAIL_READS = 0x80FF0704;
// Out u32: the number of reads so far.
inline constexpr uint32_t IOCTL_SMD_READ_COUNT = 0x80FF0708;
inline constexpr size_t kSmdPropertiesBytes = 64;

}  // namespace modem
