// The board's SD controller (the second of the chip, at kSdcBase, laid out like a PL180
// multimedia card interface with extra status bits) and the cards in its two slots, each backed
// by an image file: slot 0 the removable microSD slot (card detect GPIO 94 low, interrupt 30 on
// every change), slot 1 the built-in RuraZIZ. The slot the controller talks to is the one the
// multiplexer word (GPIO block 0xB2D00000 + 0x218) selects: 1 slot 1, else slot 0.
//
// Commands run when the command word is written with its enable bit (0x400): 0, 1, 2, 3, 5, 7, 8,
// 12, 13, 16, 17, 18, 24, 25, 41, 52, 53, 55 as a high-capacity memory card answers them (block
// addresses; 5, 52 and 53 time out, as for every memory card; the RuraZIZ answers 1 and not 41).
// A read command fills the receive FIFO with the data length register's bytes of the image; a
// write takes the data length's bytes through the FIFO and writes them to the image. Status bits
// follow the FIFO (data available, half full, full, transmit empty) and end the transfer with
// data end. Faults are injected per slot and command.
//
// State lives in the board's shared mapping; the image is read and written by whichever process
// drives the controller. Threading: any thread; each register access is atomic.
#pragma once

#include <cstdint>
#include <string>

#include "hardware/board/memory_map.h"

namespace board {

inline constexpr uint32_t kSdcBase = 0xB1300000;
inline constexpr uint32_t kSdcBytes = 0x100;
inline constexpr uint32_t kSdcPower = kSdcBase + 0x00;
inline constexpr uint32_t kSdcClock = kSdcBase + 0x04;
inline constexpr uint32_t kSdcArgument = kSdcBase + 0x08;
inline constexpr uint32_t kSdcCommand = kSdcBase + 0x0C;
inline constexpr uint32_t kSdcResponse0 = kSdcBase + 0x14;  // words 0..3 at 0x14..0x20
inline constexpr uint32_t kSdcDataTimer = kSdcBase + 0x24;
inline constexpr uint32_t kSdcDataLength = kSdcBase + 0x28;
inline constexpr uint32_t kSdcDataControl = kSdcBase + 0x2C;
inline constexpr uint32_t kSdcStatus = kSdcBase + 0x34;
inline constexpr uint32_t kSdcClear = kSdcBase + 0x38;
inline constexpr uint32_t kSdcMask0 = kSdcBase + 0x3C;
inline constexpr uint32_t kSdcMask1 = kSdcBase + 0x40;
inline constexpr uint32_t kSdcFifo = kSdcBase + 0x80;  // 16 words, any of them the FIFO
inline constexpr uint32_t kSdcSlotMux = kGpioBlockD + 0x218;

// Command word bits.
inline constexpr uint32_t kSdcCmdResponse = 0x40;
inline constexpr uint32_t kSdcCmdLong = 0x80;
inline constexpr uint32_t kSdcCmdEnable = 0x400;
inline constexpr uint32_t kSdcCmdBusy = 0x800;
inline constexpr uint32_t kSdcCmdData = 0x1000;
// Data control bits.
inline constexpr uint32_t kSdcDataFromCard = 0x1;
inline constexpr uint32_t kSdcDataEnable = 0x2;
// Status bits.
inline constexpr uint32_t kSdcCmdCrcFail = 0x1;
inline constexpr uint32_t kSdcDataCrcFail = 0x2;
inline constexpr uint32_t kSdcCmdTimeout = 0x4;
inline constexpr uint32_t kSdcDataTimeout = 0x8;
inline constexpr uint32_t kSdcCmdRespEnd = 0x40;
inline constexpr uint32_t kSdcCmdSent = 0x80;
inline constexpr uint32_t kSdcDataEnd = 0x100;
inline constexpr uint32_t kSdcRxHalfFull = 0x8000;
inline constexpr uint32_t kSdcRxFull = 0x20000;
inline constexpr uint32_t kSdcTxEmpty = 0x40000;
inline constexpr uint32_t kSdcRxAvailable = 0x200000;
inline constexpr uint32_t kSdcSdioInterrupt = 0x400000;
inline constexpr uint32_t kSdcBusyEnd = 0x800000;
inline constexpr uint32_t kSdcCommandDone = 0x18007FF;

inline constexpr uint32_t kSdCardDetectGpio = 94;
inline constexpr uint32_t kSdCardDetectSysIntr = 30;
inline constexpr uint32_t kSdBlockBytes = 512;
// The most one transfer moves (block count × block length).
inline constexpr uint32_t kSdcMaxTransfer = 256 * 1024;

enum class SdCardKind : uint8_t { kMicroSd = 1, kRuraZiz = 2 };
enum class SdFault : uint8_t { kNone, kTimeout, kCrc, kDataTimeout, kDataCrc };

// Puts a card backed by `image` (its size a multiple of 512 bytes) into `slot`; for slot 0 the
// card-detect line goes low and interrupt 30 is raised. False when the image cannot be opened or
// the slot does not exist.
bool InsertSdCard(uint32_t slot, const std::string& image, SdCardKind kind);
// Takes the card out (slot 0: line high, interrupt 30); a transfer under way ends with a data
// time-out.
void RemoveSdCard(uint32_t slot);
// The next `count` runs of `command` on `slot` fail as `fault`.
void SetSdFault(uint32_t slot, uint32_t command, SdFault fault, uint32_t count);
// Commands the card of `slot` has answered or refused since it was inserted.
uint64_t SdCommandCount(uint32_t slot);

}  // namespace board
