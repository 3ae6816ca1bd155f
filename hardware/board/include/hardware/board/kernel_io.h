// The board's kernel I/O controls: the table that \Windows\BoardOal.dll answers KernelIoControl
// from (see platform/kernel/kernel_io.h). A later code of the board is one more row here.
#pragma once

#include <cstddef>

#include "platform/kernel/kernel_io.h"

namespace board {

// Cold-boot query: 552-byte input (not read), a u32 output, nonzero when the device cold-booted
// (its cold-boot tag is set).
inline constexpr DWORD IOCTL_BOARD_QUERY_COLD_BOOT = 0x01010118;
inline constexpr DWORD kColdBootQueryInputSize = 552;

// The board's table.
const platform::KernelIoEntry* KernelIoTable(size_t* rows);

// The cold-boot tag, kept in the device folder (board/cold-boot) so that it outlives processes:
// set when a device boots for the first time, cleared by the flash volume's clear request.
bool ColdBootTag();
void SetColdBootTag(bool set);

}  // namespace board
