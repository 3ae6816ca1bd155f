/*
 * Models an SD controller with two card slots backed by image files. Writing the command register
 * with its enable bit set makes RunCommand step the selected card's state machine and leave
 * response and status bits, so the argument and data length must be written before it. A block
 * read loads the whole transfer into the buffer at once and a block write collects it there, while
 * FIFO accesses move it a word at a time until FinishTransfer ends it. The public functions insert
 * and remove cards and inject faults in the same shared state.
 */
#include "hardware/board/sd_card.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hardware/board/interrupts.h"
#include "platform/kernel/kernel.h"
#include "hardware/board/src/state.h"

namespace board {
namespace internal {
namespace {

constexpr uint32_t kRuraZizRcaDefault = 0x0001;
constexpr uint32_t kMicroSdRca = 0x1234;
constexpr uint32_t kOcrReady = 0xC0FF8000;  // powered up, high capacity, 2.7-3.6 V
constexpr uint32_t kOutOfRange = 0x80000000;
constexpr uint32_t kReadyForData = 0x100;
constexpr uint32_t kAppCommandBit = 0x20;
constexpr uint32_t kCid[2][4] = {{0x1B534D53, 0x44333247, 0x10A1B2C3, 0xD400E6FF},
                                 {0x52555A5A, 0x49533132, 0x20112233, 0x44005501}};
// The order counts: command 7 compares with kStandby, and CardStatus puts the value into the
// status word.
enum : uint8_t { kIdle, kReady, kIdent, kStandby, kTransfer, kData, kReceive };

uint32_t Reg(const State& s, uint32_t address) {
  uint32_t v;
  std::memcpy(&v, s.sdc.registers + (address - kSdcBase), 4);
  return v;
}

void SetReg(State& s, uint32_t address, uint32_t v) {
  std::memcpy(s.sdc.registers + (address - kSdcBase), &v, 4);
}

uint32_t SelectedSlot(State& s) {
  uint32_t mux;
  std::memcpy(&mux, s.gpio_d + (kSdcSlotMux - kGpioBlockD), 4);
  return mux == 1 ? 1 : 0;
}

// Opens the image anew for each access, so no descriptor has to live in the state that processes
// share. A short read or write counts as a failure.
bool ImageIo(const SdCardState& card, bool write, uint8_t* data, uint32_t length, uint64_t offset) {
  const int fd = ::open(card.image, write ? O_WRONLY | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t done = write ? ::pwrite(fd, data, length, static_cast<off_t>(offset))
                       : ::pread(fd, data, length, static_cast<off_t>(offset));
  ::close(fd);
  return done == static_cast<ssize_t>(length);
}

// The state starts at bit 9: kTransfer gives 4 << 9 = 0x800, and 0x900 with the ready bit.
uint32_t CardStatus(const SdCardState& card) {
  return (uint32_t{card.state} << 9) | kReadyForData | (card.app_command ? kAppCommandBit : 0);
}

// Runs one command; the response words (word 0 first) or a fault in *status.
void RunCommand(State& s, uint32_t index, uint32_t argument, uint32_t (&response)[4],
                uint32_t* status) {
  SdcState& c = s.sdc;
  const uint32_t slot = SelectedSlot(s);
  SdCardState& card = c.cards[slot];
  if (!card.present) {
    *status |= kSdcCmdTimeout;
    return;
  }
  // Counts commands that reach a present card, even those that then time out.
  ++card.commands;
  SdFault fault = SdFault::kNone;
  // Data faults are stored under the command number plus 100, which a six-bit index cannot equal,
  // so they stay for the transfer commands below.
  if (card.fault_count > 0 && card.fault_command == index) {
    fault = static_cast<SdFault>(card.fault);
    --card.fault_count;
  }
  // Returns before app_command is cleared, so a retry of the command still counts as an
  // application command.
  if (fault == SdFault::kTimeout) {
    *status |= kSdcCmdTimeout;
    return;
  }
  // The prefix set by command 55 holds for one command only, so it is taken and cleared before the
  // switch.
  const bool app = card.app_command != 0;
  card.app_command = 0;
  const bool sd = card.kind == static_cast<uint8_t>(SdCardKind::kMicroSd);
  bool answered = true;
  switch (index) {
    case 0:
      card.state = kIdle;
      answered = false;
      break;
    case 1:
      if (sd) return void(*status |= kSdcCmdTimeout);
      card.state = kReady;
      response[0] = kOcrReady;
      break;
    case 2:
      if (card.state != kReady) return void(*status |= kSdcCmdTimeout);
      card.state = kIdent;
      std::copy(std::begin(kCid[slot]), std::end(kCid[slot]), response);
      break;
    case 3:
      if (card.state != kIdent) return void(*status |= kSdcCmdTimeout);
      card.state = kStandby;
      if (sd) {
        card.rca = kMicroSdRca;
        // The card names its own address here, with the low status bits beneath it: in stand-by
        // that gives 0x12340000 | 0x700 = 0x12340700.
        response[0] = (card.rca << 16) | (CardStatus(card) & 0x1FFF);
      } else {
        // This kind takes its address from the upper half of the argument, or the default when
        // that half is zero.
        card.rca = (argument >> 16) ? (argument >> 16) : kRuraZizRcaDefault;
        response[0] = CardStatus(card);
      }
      break;
    case 5:
    case 52:
    case 53:
      return void(*status |= kSdcCmdTimeout);
    case 7:
      card.state = (argument >> 16) == card.rca && card.state >= kStandby ? kTransfer : kStandby;
      response[0] = CardStatus(card);
      break;
    case 8:
      if (!sd) return void(*status |= kSdcCmdTimeout);
      response[0] = argument & 0xFFF;
      break;
    case 12:
      // Ends a read at once and leaves its unread bytes. A write keeps its direction, because the
      // image is written only when the last byte has arrived.
      if (c.direction == 1) c.direction = 0;
      card.state = kTransfer;
      response[0] = CardStatus(card);
      break;
    case 13:
      if ((argument >> 16) != card.rca) return void(*status |= kSdcCmdTimeout);
      response[0] = CardStatus(card);
      break;
    case 16:
      response[0] = CardStatus(card);
      break;
    case 41:
      if (!sd || !app) return void(*status |= kSdcCmdTimeout);
      card.state = kReady;
      response[0] = kOcrReady;
      break;
    case 55:
      if (!sd) return void(*status |= kSdcCmdTimeout);
      card.app_command = 1;
      response[0] = CardStatus(card);
      break;
    case 17:
    case 18:
    case 24:
    case 25: {
      if (card.state != kTransfer) return void(*status |= kSdcCmdTimeout);
      const bool read = index == 17 || index == 18;
      // The length register alone sets the amount, for single and multiple block commands alike,
      // capped at the size of the data buffer.
      const uint32_t length = std::min(Reg(s, kSdcDataLength), kSdcMaxTransfer);
      // The argument counts blocks; widening it first keeps high block numbers from wrapping.
      const uint64_t address = uint64_t{argument} * kSdBlockBytes;
      // Taken before the state changes, so the response still reports the transfer state.
      response[0] = CardStatus(card);
      // The card answers such a command, but no data phase starts and it stays in the transfer
      // state.
      if (address + length > card.blocks * kSdBlockBytes || length == 0) {
        response[0] |= kOutOfRange;
        c.data_fault = static_cast<uint8_t>(SdFault::kDataTimeout);
        c.direction = 0;
        *status |= kSdcDataTimeout;
        break;
      }
      c.slot = static_cast<uint8_t>(slot);
      c.length = length;
      c.position = 0;
      c.address = address;
      // Uses up one injected data fault. A data timeout keeps the transfer from starting, while a
      // CRC fault lets the bytes move and shows in FinishTransfer.
      c.data_fault = card.fault_count > 0 && card.fault_command == index + 100
                         ? (--card.fault_count, card.fault)
                         : static_cast<uint8_t>(SdFault::kNone);
      // A transfer that does not start leaves the card in the transfer state.
      if (c.data_fault == static_cast<uint8_t>(SdFault::kDataTimeout) ||
          (read && !ImageIo(card, false, c.data, length, address))) {
        c.direction = 0;
        *status |= kSdcDataTimeout;
      } else {
        card.state = read ? kData : kReceive;
        c.direction = read ? 1 : 2;
      }
      break;
    }
    default:
      return void(*status |= kSdcCmdTimeout);
  }
  // A command with a CRC fault has still taken effect on the card; the fault is only reported
  // beside its response.
  if (fault == SdFault::kCrc) *status |= kSdcCmdCrcFail;
  if (answered) *status |= kSdcCmdRespEnd;
}

// A transfer that has moved its last byte.
void FinishTransfer(State& s) {
  SdcState& c = s.sdc;
  SdCardState& card = c.cards[c.slot];
  // Written data reaches the image only here, in one piece, and not at all after a CRC fault. A
  // failed image write is reported as a data timeout.
  if (c.direction == 2 && c.data_fault != static_cast<uint8_t>(SdFault::kDataCrc) &&
      !ImageIo(card, true, c.data, c.length, c.address)) {
    c.data_fault = static_cast<uint8_t>(SdFault::kDataTimeout);
  }
  c.direction = 0;
  if (card.state == kData || card.state == kReceive) card.state = kTransfer;
  if (c.data_fault == static_cast<uint8_t>(SdFault::kDataCrc)) {
    c.status |= kSdcDataCrcFail;
  } else if (c.data_fault == static_cast<uint8_t>(SdFault::kDataTimeout)) {
    c.status |= kSdcDataTimeout;
  } else {
    c.status |= kSdcDataEnd;
  }
}

}  // namespace

bool SdcOwns(uint32_t address) { return address >= kSdcBase && address + 4 <= kSdcBase + kSdcBytes; }

uint32_t SdcRead(State& s, uint32_t address) {
  SdcState& c = s.sdc;
  if (address == kSdcStatus) {
    uint32_t status = c.status;
    // The FIFO bits follow from the bytes left and are not stored, so the clear register cannot
    // remove them. With 40 bytes left, available and half full are set, but not full.
    if (c.direction == 1) {
      const uint32_t left = c.length - c.position;
      if (left > 0) status |= kSdcRxAvailable;
      if (left >= 32) status |= kSdcRxHalfFull;
      if (left >= 64) status |= kSdcRxFull;
    } else if (c.direction == 2) {
      status |= kSdcTxEmpty;
    }
    return status;
  }
  if (address >= kSdcFifo) {
    if (c.direction != 1 || c.position >= c.length) return 0;
    uint32_t word = 0;
    // The last word may be short: a length of 6 gives 4 bytes, then 2 bytes with the rest of the
    // word zero.
    const uint32_t take = std::min<uint32_t>(4, c.length - c.position);
    std::memcpy(&word, c.data + c.position, take);
    c.position += take;
    if (c.position >= c.length) FinishTransfer(s);
    return word;
  }
  return Reg(s, address);
}

void SdcWrite(State& s, uint32_t address, uint32_t value) {
  SdcState& c = s.sdc;
  if (address == kSdcClear) {
    c.status &= ~value;
    return;
  }
  if (address >= kSdcFifo) {
    if (c.direction != 2 || c.position >= c.length) return;
    const uint32_t take = std::min<uint32_t>(4, c.length - c.position);
    std::memcpy(c.data + c.position, &value, take);
    c.position += take;
    if (c.position >= c.length) FinishTransfer(s);
    return;
  }
  SetReg(s, address, value);
  if (address != kSdcCommand || !(value & kSdcCmdEnable)) return;
  uint32_t response[4] = {};
  uint32_t status = 0;
  RunCommand(s, value & 0x3F, Reg(s, kSdcArgument), response, &status);
  // All four words are written, so nothing of an earlier response remains.
  for (uint32_t i = 0; i < 4; ++i) SetReg(s, kSdcResponse0 + 4 * i, response[i]);
  // Without an expected response the command reports as sent instead of answered; a timeout bit
  // stays set.
  if (!(value & kSdcCmdResponse)) status = (status & ~kSdcCmdRespEnd) | kSdcCmdSent;
  // The model has no busy time, so its end is reported together with the command.
  if ((value & kSdcCmdBusy) && !(status & kSdcCmdTimeout)) status |= kSdcBusyEnd;
  c.status |= status;
}

}  // namespace internal

bool InsertSdCard(uint32_t slot, const std::string& image, SdCardKind kind) {
  // The path must fit with its terminator: 511 bytes pass for the 512-byte field, 512 do not.
  if (slot > 1 || image.size() >= sizeof internal::SdCardState{}.image) return false;
  const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  if (size < 0) return false;
  {
    platform::InterruptGuard guard;
    internal::SdCardState& card = internal::Board().sdc.cards[slot];
    // Starting from an empty record drops the previous card's address, command count and pending
    // faults.
    card = internal::SdCardState{};
    card.present = 1;
    card.kind = static_cast<uint8_t>(kind);
    card.blocks = static_cast<uint64_t>(size) / kSdBlockBytes;
    std::memcpy(card.image, image.c_str(), image.size() + 1);
  }
  if (slot == 0) SetInterruptEvent(kSdCardDetectSysIntr);
  return true;
}

void RemoveSdCard(uint32_t slot) {
  if (slot > 1) return;
  {
    platform::InterruptGuard guard;
    internal::SdcState& c = internal::Board().sdc;
    c.cards[slot].present = 0;
    // A transfer running on this slot ends as a data timeout; one on the other slot goes on.
    if (c.direction != 0 && c.slot == slot) {
      c.direction = 0;
      c.status |= kSdcDataTimeout;
    }
  }
  if (slot == 0) SetInterruptEvent(kSdCardDetectSysIntr);
}

void SetSdFault(uint32_t slot, uint32_t command, SdFault fault, uint32_t count) {
  if (slot > 1) return;
  platform::InterruptGuard guard;
  internal::SdCardState& card = internal::Board().sdc.cards[slot];
  const bool data = fault == SdFault::kDataTimeout || fault == SdFault::kDataCrc;
  // A data fault for command 17 is stored as 117. Each card holds one fault, so a new call
  // replaces the last, and a count of 0 turns it off.
  card.fault_command = data ? command + 100 : command;
  card.fault = static_cast<uint8_t>(fault);
  card.fault_count = count;
}

uint64_t SdCommandCount(uint32_t slot) {
  if (slot > 1) return 0;
  platform::InterruptGuard guard;
  return internal::Board().sdc.cards[slot].commands;
}

}  // namespace board
