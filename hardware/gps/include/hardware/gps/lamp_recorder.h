// LED1: for tests (Lamprec.dll): records every lamp request it gets. Read them back with
// IOCTL_LAMPREC_READ (out: u32 pairs {IOCTL code, led_code}, oldest first) and forget them with
// IOCTL_LAMPREC_CLEAR.
#pragma once

#include <cstdint>

namespace hardware::gps {

inline constexpr uint32_t IOCTL_LAMPREC_READ = 0x8002FF00;
inline constexpr uint32_t IOCTL_LAMPREC_CLEAR = 0x8002FF04;

}  // namespace hardware::gps
