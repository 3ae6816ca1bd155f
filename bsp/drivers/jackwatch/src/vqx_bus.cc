/*
 * Drives a serial accessory bus in software by stepping the clock and data lines, and builds on
 * that register access with retries, identification of the attached accessory and the reading of
 * medical samples. Each transfer starts with Header, after which the data line is released
 * whenever the accessory has to answer. Transfers belong between Open and Close, which switch the
 * lines to bus mode and mask interrupts; Identify calls both itself, while ReadByte, WriteByte and
 * ReadMedicalData leave that to their caller. A successful identification also sets the bit time
 * that later transfers use.
 */
#include "bsp/jackwatch/vqx_bus.h"

#include "bsp/drivers/jackwatch/src/trace.h"

namespace bsp::jackwatch {

// Bits 0-1 are edb, bits 2-4 the sample size code and bits 5-7 the cycle code. For example 0x25
// gives edb 1, 10 bits and 8 blocks. An unknown code becomes 0, which ReadMedicalData refuses as a
// size or count.
MedicalFormat DecodeMedicalFormat(uint8_t value) {
  static constexpr uint32_t kCycles[] = {4, 8, 16, 24};
  const uint32_t bits_code = (value >> 2) & 7;
  const uint32_t cycle_code = (value >> 5) & 7;
  return MedicalFormat{value & 3u, bits_code == 0 ? 8u : (bits_code == 1 ? 10u : 0u),
                       cycle_code < 4 ? kCycles[cycle_code] : 0u};
}

uint32_t MedicalFrameBytes(uint32_t block_bits, uint32_t cycle_blocks) {
  // Each block is rounded up to whole bytes: 8 blocks of 10 bits take 2 * 8 = 16 bytes.
  return (block_bits + 7) / 8 * cycle_blocks;
}

void VqxBus::Open(bool unlocked) {
  // With unlocked set, the mutex is not taken and locked_ is not set, so Close does not release a
  // lock that this call never took.
  if (!unlocked) {
    lock_.lock();
    locked_ = true;
  }
  lines_.MaskInterrupts(true);
  lines_.SetBusMode(true);
  lines_.SetClock(false);
}

void VqxBus::Close() {
  lines_.SetBusMode(false);
  lines_.DriveData(false);
  lines_.MaskInterrupts(false);
  if (locked_) {
    // Cleared while the mutex is still held; after the unlock another thread may already be in
    // Open setting it.
    locked_ = false;
    lock_.unlock();
  }
}

void VqxBus::Start() {
  lines_.SetData(false);
  lines_.DriveData(true);
  T();
  lines_.SetClock(true);
  T(4);
  // Data rises and falls while the clock is high. SendBit changes data only while the clock is
  // low, so this pattern cannot be confused with a bit.
  lines_.SetData(true);
  T();
  lines_.SetData(false);
  T();
  lines_.SetClock(false);
  T();
}

void VqxBus::LeadPulse() {
  T();
  lines_.SetClock(true);
  T(2);
  lines_.SetClock(false);
  T();
}

// Expects the clock low on entry and leaves it low, with data settled before the rising edge.
void VqxBus::SendBit(bool bit) {
  lines_.SetData(bit);
  T();
  lines_.SetClock(true);
  T();
  lines_.SetClock(false);
}

void VqxBus::Header(uint16_t address, bool read) {
  Start();
  LeadPulse();
  // Thirteen address bits, highest first; anything above bit 12 is dropped. The direction bit
  // follows, 1 for a read, and then the data line is released for the acknowledgement.
  for (int bit = 12; bit >= 0; --bit) SendBit((address >> bit) & 1);
  SendBit(read);
  lines_.DriveData(false);
  T();
}

bool VqxBus::AckPulse() {
  T();
  lines_.SetClock(true);
  T(2);
  // Sampled before the clock falls; a high level is the acknowledgement.
  const bool ack = lines_.DataIn();
  lines_.SetClock(false);
  T();
  return ack;
}

bool VqxBus::WaitAck() {
  for (int pulse = 0; pulse < kVqxAckPulses; ++pulse) {
    // Stops at the first acknowledgement, since a further pulse would already clock the next part
    // of the transfer.
    if (AckPulse()) return true;
  }
  return false;
}

// Leaves the clock high, so callers must lower it after the last bit before they look for an
// acknowledgement.
bool VqxBus::ReadBit() {
  lines_.SetClock(false);
  T();
  lines_.SetClock(true);
  T();
  return lines_.DataIn();
}

bool VqxBus::ReadOnce(uint16_t address, uint8_t& value) {
  Header(address, true);
  if (!WaitAck()) {
    VQX_TRACE("VQX_ReadByteCmd Addr NO ACK.");
    return false;
  }
  uint32_t byte = 0;
  for (int bit = 0; bit < 8; ++bit) byte = (byte << 1) | (ReadBit() ? 1 : 0);
  lines_.SetClock(false);
  T();
  if (!WaitAck()) {
    VQX_TRACE("VQX_ReadByteCmd Data NO ACK.");
    return false;
  }
  // Stored only after both acknowledgements, so a failed attempt leaves the caller's value
  // unchanged.
  value = static_cast<uint8_t>(byte);
  return true;
}

bool VqxBus::WriteOnce(uint16_t address, uint8_t value) {
  Header(address, false);
  if (!WaitAck()) return false;
  // The line is driven for the eight data bits only; it is released before and after them so the
  // accessory can acknowledge.
  lines_.DriveData(true);
  for (int bit = 7; bit >= 0; --bit) SendBit((value >> bit) & 1);
  lines_.DriveData(false);
  T();
  return WaitAck();
}

void VqxBus::FailedAttempt() {
  lines_.SetClock(false);
  lines_.WaitUs(kVqxRetryPauseUs);
}

// Returns 0 to 255, or -1 once all attempts have failed; the int keeps a failure distinct from a
// register holding 0xFF.
int VqxBus::ReadByte(uint16_t address) {
  for (int attempt = 0; attempt < kVqxAttempts; ++attempt) {
    uint8_t value = 0;
    if (ReadOnce(address, value)) return value;
    FailedAttempt();
  }
  VQX_TRACE("VQXRead NO ACK.");
  return -1;
}

bool VqxBus::WriteByte(uint16_t address, uint8_t value) {
  for (int attempt = 0; attempt < kVqxAttempts; ++attempt) {
    if (WriteOnce(address, value)) return true;
    FailedAttempt();
  }
  VQX_TRACE("VQXWrite NO ACK.");
  return false;
}

bool VqxBus::Identify(VqxAccessoryInfo& info, uint32_t pellan_speed) {
  info = VqxAccessoryInfo{};
  // An earlier identification may have left a different bit time, so each one starts again from
  // the default.
  set_bit_time(kVqxDefaultBitTime);
  Open();
  const bool ok = ReadIdentity(info, pellan_speed);
  Close();
  return ok;
}

bool VqxBus::ReadIdentity(VqxAccessoryInfo& info, uint32_t pellan_speed) {
  const int system = ReadByte(kVqxSystem);
  if (system < 0) {
    VQX_ALWAYS("VQX: Read VQX_SYSTEM(0x0000) failed");
    return false;
  }
  VQX_TRACE("VQX: Read VQX_SYSTEM(0x0000) = 0x%02x", system);
  // For example 0x45 gives acc 1, aud 1, hw 0, slp 0 and clk 1.
  info.acc = system & 3;
  info.aud = (system >> 2) & 1;
  info.hw = (system >> 3) & 3;
  info.slp = (system >> 5) & 1;
  info.clk = (system >> 6) & 3;
  VQX_TRACE("VQX: clk=%x,slp=%x,hw=%x,aud=%x,acc=%x,", info.clk, info.slp, info.hw, info.aud, info.acc);

  VQX_TRACE("VQX: Write 0x%02x to VQX_ASCR0(0x0002)", 0x01);
  if (!WriteByte(kVqxAscr0, 0x01)) {
    VQX_ALWAYS("VQX: Write VQX_ASCR0(0x0002) failed");
    return false;
  }
  lines_.WaitUs(10);

  const int max_gp = ReadByte(kVqxMaxGpAdd);
  if (max_gp < 0) {
    VQX_ALWAYS("VQX: Write VQX_MAX_GP_ADD(0x0001) failed");
    return false;
  }
  VQX_TRACE("VQX: Read VQX_MAX_GP_ADD(0x0001) = 0x%02x", max_gp);
  info.maxgp = max_gp & 0x1F;
  // Adds the upper two bits of clk to the lower two from the system register. With clk at 1, a
  // value of 0x26 gives maxgp 6 and clk 1 | 4 = 5.
  info.clk |= ((max_gp >> 5) & 3) << 2;
  VQX_TRACE("VQX: maxgp=%x", info.maxgp);

  // A register whose failure fails the identification.
  auto flag = [this](uint16_t address, uint8_t& out) {
    const int value = ReadByte(address);
    if (value < 0) return false;
    out = static_cast<uint8_t>(value);
    return true;
  };
  // A group size: a failed read reads as 0xFF.
  auto size = [this](uint16_t address) {
    const int value = ReadByte(address);
    return static_cast<uint8_t>(value < 0 ? 0xFF : value);
  };

  if (info.maxgp >= 1) {
    // If this read fails, 0xFF passes every test below, so all four key registers are tried and
    // their own failure decides the result.
    info.keymax = size(kVqxKeyMax);
    if (info.keymax != 0 && !flag(0x0101, info.ascup)) return false;
    if (info.keymax > 1 && !flag(0x0102, info.ascdn)) return false;
    if (info.keymax > 2 && !flag(0x0103, info.fkupdn)) return false;
    if (info.keymax > 3 && !flag(0x0104, info.kdst)) return false;
    VQX_TRACE("VQX: keymax=%x,ascup=%x,ascdn=%x,fkupdn=%x,kdst=%x", info.keymax, info.ascup, info.ascdn,
              info.fkupdn, info.kdst);
  }
  if (info.maxgp >= 2) {
    info.ledmax = size(kVqxLedMax);
    if (info.ledmax != 0 && !flag(kVqxLed0, info.led0)) return false;
    VQX_TRACE("VQX: ledmax=%x,led0=%x", info.ledmax, info.led0);
  }
  // The values for groups 3 to 5 go only to the trace; a failed read there does not end the
  // identification.
  if (info.maxgp >= 3) VQX_TRACE("VQX: VQX_CRDL_MAXADD=%x", ReadByte(kVqxCradleMaxAdd));
  if (info.maxgp >= 4) VQX_TRACE("VQX: VQX_CARKIT_MAXADD=%x", ReadByte(kVqxCarkitMaxAdd));
  if (info.maxgp >= 5) VQX_TRACE("VQX: VQX_USBHOST_MAXADD=%x", ReadByte(kVqxUsbHostMaxAdd));
  uint8_t control = 0, data = 0, format = 0;
  if (info.maxgp >= 6) {
    info.medmax = size(kVqxMedMaxAdd);
    VQX_TRACE("VQX: MED_MAXADD(0x0600)=%x", info.medmax);
    if (info.medmax >= 1 && !flag(kVqxMedControl, control)) return false;
    if (info.medmax >= 1) VQX_TRACE("VQX: VQX_MED_CONTROL=%x", control);
    if (info.medmax >= 2 && !flag(kVqxMedInData, data)) return false;
    if (info.medmax >= 2) VQX_TRACE("VQX: VQX_MED_IN_DATA=%x", data);
    if (info.medmax >= 3 && !flag(kVqxMedDatFormat, format)) return false;
  }

  const uint8_t ascr0 = info.aud ? 0x12 : 0x02;
  if (!WriteByte(kVqxAscr0, ascr0)) {
    VQX_ALWAYS("VQX: Write VQX_ASCR0(0x0002) failed");
    return false;
  }
  lines_.WaitUs(10);

  // Compared for equality, so any other highest group gets the default bit time. The change comes
  // last because the register accesses above rely on the default one.
  if (info.maxgp == 2) {
    set_bit_time(kVqxRemoteBitTime);
  } else if (info.maxgp == 6) {
    // Failures here still count as an identification.
    if (info.medmax >= 1) flag(kVqxMedControl, control);
    // On failure flag leaves its output alone, so the value read earlier stays in use.
    if (info.medmax >= 3) flag(kVqxMedDatFormat, format);
    info.ap_id = control & 1;
    info.data_en = (control >> 1) & 1;
    info.ap_en = (control >> 2) & 7;
    const MedicalFormat decoded = DecodeMedicalFormat(format);
    info.block_bits = decoded.block_bits;
    info.cycle_blocks = decoded.cycle_blocks;
    info.edb = static_cast<uint8_t>(decoded.edb);
    VQX_TRACE("VQX: VQX_MED_DAT_FORMAT=%x", format);
    VQX_TRACE("VQX: medmax=%x, data_en=%x, ap_en=%x, ap_id=%x, cycle_block=%x, block_bit=%x, edb=%x", info.medmax,
              info.data_en, info.ap_en, info.ap_id, info.cycle_blocks, info.block_bits, info.edb);
    set_bit_time(pellan_speed);
  } else {
    set_bit_time(kVqxDefaultBitTime);
  }
  return true;
}

// Reads one frame with two levels of retry: a block flagged by its end bit is read again in place,
// while a missing acknowledgement restarts the whole frame from its header. After a false result
// the buffer may hold part of a frame.
bool VqxBus::ReadMedicalData(uint16_t address, std::span<uint8_t> buffer, uint32_t block_bits, uint32_t blocks) {
  last_medical_attempts_ = 0;
  const uint32_t width = (block_bits + 7) / 8;
  // The product is formed in 64 bits so that a large block count cannot wrap and pass the size
  // check.
  if (block_bits == 0 || block_bits > 16 || blocks == 0 || uint64_t{width} * blocks > buffer.size()) return false;
  const uint32_t started = lines_.TickMs();
  // Declared outside the retry loop, so a run of end-bit errors keeps counting across frame
  // attempts; a block without one resets it.
  int edb_errors = 0;
  for (int attempt = 1;; ++attempt) {
    last_medical_attempts_ = attempt;
    Header(address, true);
    bool frame_failed = false;
    int pulse = 0;
    bool acked = false;
    for (; pulse < kVqxAckPulses && !acked; ++pulse) {
      acked = AckPulse();
      if (!acked) VQX_TRACE("VQX_ACK: NO ACK %d", pulse);
    }
    if (!acked) {
      VQX_TRACE("VQX_ReadMedicalData ADDR NO ACK");
      frame_failed = true;
    }
    for (uint32_t block = 0; block < blocks && !frame_failed;) {
      uint32_t sample = 0;
      for (uint32_t bit = 0; bit < block_bits; ++bit) sample = (sample << 1) | (ReadBit() ? 1 : 0);
      // Low byte first: a 10-bit sample 0x2A5 in block 3 puts 0xA5 in buffer[6] and 0x02 in
      // buffer[7].
      for (uint32_t byte = 0; byte < width; ++byte) buffer[block * width + byte] = static_cast<uint8_t>(sample >> (8 * byte));
      lines_.SetClock(false);
      T();
      const bool block_ack = AckPulse();
      if (!block_ack) {
        VQX_TRACE("VQX_ACK: NO ACK %d", 0);
        VQX_TRACE("VQX_ReadMedicalData DATA NO ACK %d", block);
      }
      // The second pulse is clocked even when the first brought no acknowledgement. A high level
      // here means the block must be repeated, and this takes precedence over the missing
      // acknowledgement.
      const bool end_bit = AckPulse();
      if (end_bit) {
        VQX_TRACE("VQX_ReadMedicalData DATA EDB error %d", block);
        if (++edb_errors > kMedicalEdbErrorLimit) {
          VQX_ALWAYS("VQX_ReadMedicalData: Skip data due to lots of error");
          return false;
        }
        VQX_TRACE("Resend packet");
        lines_.DriveData(true);
        SendBit(true);
        lines_.SetData(false);
        lines_.DriveData(false);
        // The block index has not advanced, so the next pass overwrites the same place in the
        // buffer.
        continue;
      }
      edb_errors = 0;
      if (!block_ack) {
        VQX_TRACE("VQX_ReadMedicalData DATA NO ACK");
        frame_failed = true;
        break;
      }
      ++block;
    }
    if (!frame_failed) return true;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (lines_.TickMs() - started > kMedicalRetryWindowMs) {
      VQX_ALWAYS("Retry too many times, skip this cycle ");
      VQX_ALWAYS("VQX_ReadMedicalData: Skip data due to lots of error");
      return false;
    }
    lines_.SetClock(false);
    lines_.SetData(false);
    lines_.DriveData(true);
    lines_.SleepMs(kMedicalRetrySleepMs);
    VQX_TRACE("Reset tick:%d", lines_.TickMs());
    // Tested again because the sleep itself uses up part of the window; the attempt limit applies
    // here as well.
    if (lines_.TickMs() - started > kMedicalRetryWindowMs || attempt >= kMedicalAttempts) {
      VQX_ALWAYS("VQX_ReadMedicalData: Skip data due to lots of error");
      return false;
    }
  }
}

}  // namespace bsp::jackwatch
