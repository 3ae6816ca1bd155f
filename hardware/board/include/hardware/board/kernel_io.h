// The board's kernel I/O controls: the table that \Windows\BoardOal.dll answers KernelIoControl
// from (see platform/kernel/kernel_io.h). A later code of the board is one more row here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel_io.h"

namespace board {

// Cold-boot query: 552-byte input (not read), a u32 output, nonzero when the device cold-booted
// (its cold-boot tag is set).
inline constexpr DWORD IOCTL_BOARD_QUERY_COLD_BOOT = 0x01010118;
inline constexpr DWORD kColdBootQueryInputSize = 552;

// The time bases of the modem's clock shim: a 16-byte record {u32 0, u32 base tick, u64 base
// timestamp} sets a new base, an 8-byte record {u32 1, u32 tick offset} the tick offset; no
// output. Another first word: ERROR_INVALID_PARAMETER. The kernel keeps the last of each for the
// device (board/time-bases in the device folder), as KernelTimeBases reads them.
inline constexpr DWORD IOCTL_BOARD_SET_TIME_BASES = 0x01012EF0;
struct KernelTimeBases {
  bool base_set = false;
  uint32_t base_tick = 0;
  uint64_t base_timestamp = 0;
  bool offset_set = false;
  uint32_t tick_offset = 0;
  uint32_t changes = 0;  // records taken since the device was made
};
KernelTimeBases TimeBases();

// The HAL version block: a 2-byte input 0x1000 (another value: ERROR_INVALID_PARAMETER), a
// 260-byte output whose UTF-16 version text (at most 15 characters, zero-padded) starts at byte 44.
inline constexpr DWORD IOCTL_BOARD_VERSION_BLOCK = 0x01012000;
inline constexpr DWORD kVersionBlockSize = 260;
inline constexpr DWORD kVersionTextOffset = 44;
inline constexpr char16_t kBoardVersionText[] = u"1.20.00.0417";

// The data counters: no input, a 40-byte output of ten u32, the bytes sent on the five data
// channels, then the bytes received. The device keeps them (board/data-counters in the device
// folder), so every process reads the same; traffic is counted into them with AddDataCounts.
inline constexpr DWORD IOCTL_BOARD_DATA_COUNTERS = 0x01012A04;
struct DataCounters {
  uint32_t sent[5] = {};
  uint32_t received[5] = {};
};
DataCounters ReadDataCounters();
// Adds to channel `channel` (0 to 4; another is ignored).
void AddDataCounts(uint32_t channel, uint32_t sent, uint32_t received);

// The board's table.
const platform::KernelIoEntry* KernelIoTable(size_t* rows);

// The cold-boot tag, kept in the device folder (board/cold-boot) so that it outlives processes:
// set when a device boots for the first time, cleared by the flash volume's clear request.
bool ColdBootTag();
void SetColdBootTag(bool set);

}  // namespace board
