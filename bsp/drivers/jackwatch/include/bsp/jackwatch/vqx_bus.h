// The maker's two-wire accessory bus over the headset jack: a clock line and a bidirectional
// data line, both moved by software through the CPLD. VqxBus frames the transactions (start,
// lead pulse, 13-bit address, direction, acknowledgements), reads and writes registers with
// retries, identifies the accessory and reads the medical accessory's sample blocks.
//
// The lines are reached through VqxLines, so the framing runs over the simulated board
// (BoardVqxLines) or over any sequence of read-back bits (the fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace bsp::jackwatch {

// Register addresses: the high five bits select a function group, the low eight a register.
inline constexpr uint16_t kVqxSystem = 0x0000;
inline constexpr uint16_t kVqxMaxGpAdd = 0x0001;
inline constexpr uint16_t kVqxAscr0 = 0x0002;
inline constexpr uint16_t kVqxKeyMax = 0x0100;
inline constexpr uint16_t kVqxFnKey = 0x0103;
inline constexpr uint16_t kVqxLedMax = 0x0200;
inline constexpr uint16_t kVqxLed0 = 0x0201;
inline constexpr uint16_t kVqxCradleMaxAdd = 0x0300;
inline constexpr uint16_t kVqxCarkitMaxAdd = 0x0400;
inline constexpr uint16_t kVqxUsbHostMaxAdd = 0x0500;
inline constexpr uint16_t kVqxMedMaxAdd = 0x0600;
inline constexpr uint16_t kVqxMedControl = 0x0601;
inline constexpr uint16_t kVqxMedInData = 0x0602;
inline constexpr uint16_t kVqxMedDatFormat = 0x0603;

// Bit times in microseconds.
inline constexpr uint32_t kVqxDefaultBitTime = 10;
inline constexpr uint32_t kVqxRemoteBitTime = 2;
// Attempts of a register transaction, and the busy pause after a missing acknowledge.
inline constexpr int kVqxAttempts = 3;
inline constexpr uint32_t kVqxRetryPauseUs = 3 * 1000;
inline constexpr int kVqxAckPulses = 6;
// Medical reads: the whole frame is given up after this long or this many attempts.
inline constexpr uint32_t kMedicalRetryWindowMs = 20;
inline constexpr int kMedicalAttempts = 15;
inline constexpr int kMedicalEdbErrorLimit = 10;
inline constexpr uint32_t kMedicalRetrySleepMs = 3;

// What the identification read of the accessory.
struct VqxAccessoryInfo {
  uint8_t clk = 0, slp = 0, hw = 0, aud = 0, acc = 0;
  uint8_t maxgp = 0;
  uint8_t keymax = 0, ascup = 0, ascdn = 0, fkupdn = 0, kdst = 0;
  uint8_t ledmax = 0, led0 = 0;
  uint8_t medmax = 0, data_en = 0, ap_en = 0, ap_id = 0;
  uint32_t block_bits = 0, cycle_blocks = 0;
  uint8_t edb = 0;
};

// The medical data format register (VQX_MED_DAT_FORMAT) decoded.
struct MedicalFormat {
  uint32_t edb;
  uint32_t block_bits;    // 8, 10 or 0
  uint32_t cycle_blocks;  // 4, 8, 16, 24 or 0
};
MedicalFormat DecodeMedicalFormat(uint8_t value);
// Bytes of one frame: ceil(block_bits / 8) per block.
uint32_t MedicalFrameBytes(uint32_t block_bits, uint32_t cycle_blocks);

// The bus lines and what a transaction needs of the board.
class VqxLines {
 public:
  virtual ~VqxLines() = default;
  virtual void SetClock(bool high) = 0;
  virtual void SetData(bool high) = 0;
  virtual void DriveData(bool drive) = 0;  // false releases the data line
  virtual void SetBusMode(bool on) = 0;
  virtual bool DataIn() = 0;
  virtual bool ClockIn() = 0;
  // Masks (true) or unmasks the jack's detect and data interrupts around a transaction.
  virtual void MaskInterrupts(bool masked) = 0;
  virtual void WaitUs(uint32_t us) = 0;  // busy
  virtual void SleepMs(uint32_t ms) = 0;
  virtual uint32_t TickMs() = 0;
};

class VqxBus {
 public:
  explicit VqxBus(VqxLines& lines) : lines_(lines) {}
  VqxBus(const VqxBus&) = delete;
  VqxBus& operator=(const VqxBus&) = delete;

  uint32_t bit_time() const { return bit_time_; }
  void set_bit_time(uint32_t us) { bit_time_ = us == 0 ? 1 : us; }

  // Open takes the bus lock unless `unlocked` (the medical data path runs without it), masks
  // the jack's interrupts, sets bus mode and drives the clock low; Close undoes it.
  void Open(bool unlocked = false);
  void Close();

  // 0..255, or -1 after three attempts without acknowledgement. Between Open and Close.
  int ReadByte(uint16_t address);
  bool WriteByte(uint16_t address, uint8_t value);
  // Reads the identification registers (bit time 10 during it) and leaves the bit time that
  // the accessory takes: 2 for two function groups, `pellan_speed` for six, else 10. Opens and
  // closes the bus itself.
  bool Identify(VqxAccessoryInfo& info, uint32_t pellan_speed);
  // Reads `blocks` samples of `block_bits` bits (at most 16) into `buffer`, each little-endian
  // in ceil(block_bits / 8) bytes. False when the frame was given up, or the frame does not fit.
  bool ReadMedicalData(uint16_t address, std::span<uint8_t> buffer, uint32_t block_bits, uint32_t blocks);

  // Attempts the last medical read made.
  int last_medical_attempts() const { return last_medical_attempts_; }

 private:
  void T(uint32_t times = 1) { lines_.WaitUs(bit_time_ * times); }
  void Start();
  void LeadPulse();
  void SendBit(bool bit);
  void Header(uint16_t address, bool read);
  bool WaitAck();
  bool AckPulse();
  bool ReadBit();
  bool ReadOnce(uint16_t address, uint8_t& value);
  bool WriteOnce(uint16_t address, uint8_t value);
  void FailedAttempt();
  bool ReadIdentity(VqxAccessoryInfo& info, uint32_t pellan_speed);

  VqxLines& lines_;
  uint32_t bit_time_ = kVqxDefaultBitTime;
  std::mutex lock_;
  bool locked_ = false;
  int last_medical_attempts_ = 0;
};

}  // namespace bsp::jackwatch
