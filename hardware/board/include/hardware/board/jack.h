// The headset jack of the simulated board and the accessory plugged into it.
//
// The accessory model watches the CPLD writes of the jack's two-wire bus (clock out group 1 bit
// 4, data out group 1 bit 3, data direction group 2 bit 6, bus mode group 2 bit 7, bus power
// group 7 bit 7) and answers through the read-back register kJackReadBack (clock in bit 5, data
// in bit 4; the register's other bits read as stored, as other functions share it). It decodes each transaction (start, lead pulse, 13-bit address, direction,
// acknowledgements, data) and serves the accessory's registers. Outside a transaction the
// read-back gives the accessory's line pattern for the state of GPIO 83 and 49 (the detection
// samples). Every line change is stamped with the 19.2 MHz counter's tick (the host clock, so a
// test's manual clock gives virtual time), and the shortest gap between clock edges of each
// transaction is kept so that tests check the bit time.
//
// The detect input GPIO 83 reads 0 while something is plugged in (the jack starts empty);
// plugging and unplugging raise interrupt 40;
// a button edge, a remote-control key and a medical frame raise interrupt 41.
//
// State lives in the board's shared mapping: any process of the device may plug or read it.
#pragma once

#include <cstdint>
#include <vector>

namespace board {

inline constexpr uint32_t kJackReadBackOffset = 0x08;  // CPLD read-back register of the bus lines
inline constexpr uint16_t kJackClockIn = 0x20;
inline constexpr uint16_t kJackDataIn = 0x10;
inline constexpr uint32_t kJackDetectGpio = 83;
inline constexpr uint32_t kJackSenseGpio = 49;
inline constexpr uint32_t kJackDetectIrq = 40;
inline constexpr uint32_t kJackDataIrq = 41;

enum class JackAccessory : uint32_t {
  kNone = 0,
  kButtonEarphone = 1,  // the maker's earphone with a call button
  kEarphone = 2,        // plain earphone
  kCradle = 3,
  kDebugBoard = 4,
  kRemote = 5,          // two-wire remote control (2 function groups)
  kPellan = 6,          // two-wire medical-data accessory (6 function groups)
  kSilent = 7,          // two-wire line pattern, never acknowledges
};

// Plugs `accessory` in (kNone pulls it out): registers reset to the accessory's own, GPIO 83,
// interrupt 40 raised. The same accessory again changes nothing.
void PlugJack(JackAccessory accessory);
JackAccessory PluggedJack();

// The accessory's registers (13-bit address: function group in the high five bits).
void SetJackRegister(uint16_t address, uint8_t value);
uint8_t JackRegister(uint16_t address);

// The earphone's button: the data line reads 0 while pressed; each change raises interrupt 41.
void PressJackButton(bool pressed);
// A remote-control key code (bit 7 release, low bits the key) into register 0x0103, then
// interrupt 41.
void PressRemoteKey(uint8_t code);
// A medical frame is ready: interrupt 41.
void PellanFrameReady();
// The next sample the medical accessory sends; each block sends the next value, modulo the
// block size.
void SetPellanNextSample(uint16_t sample);
// The next `count` end bits of medical blocks read 1 (the phone resends the block).
void SetPellanEndBitErrors(uint32_t count);
// The accessory stops answering (reads 0) after `pulses` more clock pulses (0: at once), until
// the bus power changes; negative: never.
void StopJackAfterPulses(int32_t pulses);
// The accessory acknowledges on the n-th pulse (1..6; above 6: never) of every acknowledge.
void SetJackAckPulse(uint32_t pulse);

struct JackTransaction {
  uint16_t address;
  uint8_t read;      // 1 read, 0 write
  uint8_t complete;  // the data phase ended with its acknowledgement
  uint8_t value;     // byte read or written (medical reads: 0)
  uint8_t acked;     // the address was acknowledged
  uint16_t blocks;   // medical blocks sent (resends included)
  uint64_t start_tick;      // 19.2 MHz ticks at the start condition
  uint64_t end_tick;        // at the last clock edge
  uint64_t min_gap_ticks;   // shortest time between two clock edges
};
inline constexpr uint32_t kJackTransactionCapacity = 256;

struct JackStatus {
  JackAccessory accessory;
  bool powered;
  uint32_t power_ons;
  uint8_t ascr0;     // last value written to register 0x0002
  uint8_t led0;      // register 0x0201
  uint8_t med_control;
  uint64_t transactions;  // begun (start conditions)
  uint64_t frames;        // medical frames completed
};
JackStatus JackState();
// The last kJackTransactionCapacity transactions, oldest first.
std::vector<JackTransaction> JackTransactions();
void ClearJackTransactions();

}  // namespace board
