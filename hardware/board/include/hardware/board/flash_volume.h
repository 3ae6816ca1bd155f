// The flash volume device "\Vol:" of the board: the one request the board drivers send it,
// IOCTL_VOL_CLEAR_COLD_BOOT_TAG (0x71FBC, no buffers), clears the cold-boot tag
// (hardware/board/kernel_io.h) that the kernel's cold-boot query reports. Other codes fail with
// ERROR_NOT_SUPPORTED; reads and writes transfer nothing.
//
// The device is a provider of device files in the calling process: a process that serves
// "\Vol:" registers it once, for its whole life (the provider cannot be taken back, so a module
// that may be unloaded must not register it).
#pragma once

#include "platform/kernel/types.h"

namespace board {

inline constexpr DWORD IOCTL_VOL_CLEAR_COLD_BOOT_TAG = 0x71FBC;

// Registers "\Vol:" in this process; later calls do nothing.
void RegisterFlashVolume();

}  // namespace board
