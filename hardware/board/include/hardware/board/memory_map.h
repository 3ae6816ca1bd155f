// The board's fixed kernel virtual addresses: shared areas and register blocks. The simulated
// board serves each of them; drivers reach them only through hardware/board/areas.h (shared
// memory) and hardware/board/bus.h (registers), never through raw pointers.
#pragma once

#include <cstdint>

namespace board {

// Shared memory areas.
inline constexpr uint32_t kDriverGlobalsAddress = 0xAC041000;
inline constexpr uint32_t kDriverGlobalsBytes = 0x1000;
inline constexpr uint32_t kModemPageAddress = 0xB51FC000;
inline constexpr uint32_t kModemPageBytes = 0x1000;
inline constexpr uint32_t kDexSlotTableAddress = 0xAC090000;
inline constexpr uint32_t kDexSlotTableBytes = 0x1000;
inline constexpr uint32_t kFaultStackAddress = 0xAC0C0000;
inline constexpr uint32_t kFaultStackBytes = 0x12000;
inline constexpr uint32_t kFaultThreadAddress = 0xAC0D2000;
inline constexpr uint32_t kFaultThreadBytes = 0x1000;
inline constexpr uint32_t kLogRingAddress = 0xAE100000;
inline constexpr uint32_t kLogRingBytes = 0x100000;

// Words of the modem page.
inline constexpr uint32_t kModemCablePresent = 0x00C;
inline constexpr uint32_t kModemClockSpinLock = 0x0B4;
inline constexpr uint32_t kModemTcxoNeed = 0x0B8;
inline constexpr uint32_t kModemExchangeBlock = 0x100;

// Register blocks.
inline constexpr uint32_t kCpldBase = 0xBD000000;
inline constexpr uint32_t kCpldBytes = 0x20;
inline constexpr uint32_t kGpioBlockA = 0xB2A00000;  // bank 16-42
inline constexpr uint32_t kGpioBlockABytes = 0xC74;
inline constexpr uint32_t kGpioBlockB = 0xB2B00000;  // banks 0-15, 43-106
inline constexpr uint32_t kGpioBlockBBytes = 0x8B0;
inline constexpr uint32_t kGpioBlockC = 0xB2C00000;  // select/config of bank 16-42
inline constexpr uint32_t kGpioBlockCBytes = 0x508;
inline constexpr uint32_t kGpioBlockD = 0xB2D00000;  // select/config of the other banks
inline constexpr uint32_t kGpioBlockDBytes = 0x26C;
inline constexpr uint32_t kClockBase = 0xB2E00000;
inline constexpr uint32_t kClockBytes = 0x330;
inline constexpr uint32_t kTimerBase = 0xB4F00000;
inline constexpr uint32_t kTimerBytes = 0x520;
inline constexpr uint32_t kPowerSwitchBase = 0xB3710000;
inline constexpr uint32_t kPowerSwitchBytes = 0x88;
inline constexpr uint32_t kPwmBase = 0xB1400000;  // the backlight's pulse-width modulator (window 49)
inline constexpr uint32_t kPwmBytes = 0x60;
inline constexpr uint32_t kPwmRegisterA = kPwmBase + 0x54;
inline constexpr uint32_t kPwmRegisterB = kPwmBase + 0x58;
inline constexpr uint32_t kI2cBase = 0xB1F00100;
inline constexpr uint32_t kI2cBytes = 0x10;

// Registers with a behaviour of their own.
inline constexpr uint32_t kCounter19M2 = kTimerBase + 0x14;   // free-running 19.2 MHz counter
inline constexpr uint32_t kIpiRegister = kTimerBase + 0x418;  // write 1: interrupt the modem
inline constexpr uint32_t kPowerSwitchControl = kPowerSwitchBase + 0x80;
inline constexpr uint32_t kPowerSwitchStatus = kPowerSwitchBase + 0x84;
inline constexpr uint32_t kI2cWriteData = kI2cBase + 0x0;
inline constexpr uint32_t kI2cClockControl = kI2cBase + 0x4;
inline constexpr uint32_t kI2cStatus = kI2cBase + 0x8;
inline constexpr uint32_t kI2cReadData = kI2cBase + 0xC;
inline constexpr uint32_t kI2cClockGate = kClockBase + 0x64;  // bits 0xA00 clock the controller

// Logical interrupts.
inline constexpr uint32_t kSysIntrDataExchanger = 28;
inline constexpr uint32_t kMaxSysIntr = 128;

}  // namespace board
