// A host controller's side of the simulated SD controller for tests: commands through the
// registers, identification of a high-capacity card, and block reads and writes through the FIFO.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/board/bus.h"
#include "hardware/board/sd_card.h"

namespace board::sdhost {

struct SdAnswer {
  uint32_t status;
  uint32_t response[4];
};

inline SdAnswer SdCommand(uint32_t index, uint32_t argument, uint32_t flags = kSdcCmdResponse) {
  Write32(kSdcClear, kSdcCommandDone);
  Write32(kSdcArgument, argument);
  Write32(kSdcCommand, index | kSdcCmdEnable | flags);
  SdAnswer a{Read32(kSdcStatus), {}};
  for (uint32_t i = 0; i < 4; ++i) a.response[i] = Read32(kSdcResponse0 + 4 * i);
  return a;
}

// CMD0, 8, 55 + 41, 2, 3, 7: the card of the selected slot in transfer state. Its relative
// address, 0 when a step failed.
inline uint32_t SdIdentify() {
  SdCommand(0, 0, 0);
  if (SdCommand(8, 0x1AA).response[0] != 0x1AA) return 0;
  SdCommand(55, 0);
  if (!(SdCommand(41, 0x40FF8000).response[0] & 0x80000000)) return 0;
  SdCommand(2, 0, kSdcCmdResponse | kSdcCmdLong);
  const uint32_t rca = SdCommand(3, 0).response[0] >> 16;
  if (((SdCommand(7, rca << 16, kSdcCmdResponse | kSdcCmdBusy).response[0] >> 9) & 0xF) != 4) return 0;
  return rca;
}

// Reads `count` blocks from `block` (18 and 12 for more than one); the final status in *status.
inline std::vector<uint8_t> SdReadBlocks(uint32_t block, uint32_t count, uint32_t* status) {
  Write32(kSdcDataLength, count * kSdBlockBytes);
  Write32(kSdcDataControl, (kSdBlockBytes << 4) | kSdcDataEnable | kSdcDataFromCard);
  SdCommand(count > 1 ? 18 : 17, block, kSdcCmdResponse | kSdcCmdData);
  std::vector<uint8_t> out;
  for (uint32_t guard = 0; guard < kSdcMaxTransfer && (Read32(kSdcStatus) & kSdcRxAvailable); ++guard) {
    const uint32_t word = Read32(kSdcFifo);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
    out.insert(out.end(), bytes, bytes + 4);
  }
  *status = Read32(kSdcStatus);
  if (count > 1) SdCommand(12, 0, kSdcCmdResponse | kSdcCmdBusy);
  return out;
}

// Writes whole blocks from `block` (25 and 12 for more than one); the final status.
inline uint32_t SdWriteBlocks(uint32_t block, const uint8_t* data, uint32_t count) {
  Write32(kSdcDataLength, count * kSdBlockBytes);
  Write32(kSdcDataControl, kSdBlockBytes << 4);
  SdCommand(count > 1 ? 25 : 24, block, kSdcCmdResponse | kSdcCmdData);
  Write32(kSdcDataControl, (kSdBlockBytes << 4) | kSdcDataEnable);
  for (uint32_t i = 0; i < count * kSdBlockBytes / 4 && (Read32(kSdcStatus) & kSdcTxEmpty); ++i) {
    uint32_t word;
    __builtin_memcpy(&word, data + 4 * i, 4);
    Write32(kSdcFifo, word);
  }
  const uint32_t status = Read32(kSdcStatus);
  if (count > 1) SdCommand(12, 0, kSdcCmdResponse | kSdcCmdBusy);
  return status;
}

}  // namespace board::sdhost
