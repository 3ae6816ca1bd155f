// The board-support library that every board driver (and the display driver) compiles in:
// tracing with debug zones and a date stamp, registry helpers, the seconds-to-calendar
// conversion, window mapping, interrupt masking, the TCXO vote, CPLD writes with shadows, GPIO by
// number, the microsecond delay, the spin lock shared with the modem processor and the
// application processor's clocks.
//
// Hardware is reached only through the simulated board (hardware/board/bus.h) and shared memory
// through mapped windows; no function takes a raw hardware pointer. Read-modify-writes of shared
// words run with interrupts masked (IrqMask), which on this host is the device's one shared
// recursive lock. All functions may be called from any thread of any process of the device.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/kernel/types.h"

namespace bsp {

// ---- tracing ---------------------------------------------------------------------------------

// Level bits.
inline constexpr uint32_t kLevelAlways = 0x10000000;    // prints whatever the level mask
inline constexpr uint32_t kLevelForced = 0x20000;       // always in the level mask
inline constexpr uint32_t kLevelForcedHigh = 0x80000000;
inline constexpr uint32_t kLevelNoDate = 0x2000000;     // no date stamp
inline constexpr uint32_t kLevelError = 0x4000000;
inline constexpr uint32_t kLevelWarning = 0x1000000;
inline constexpr uint32_t kLevelInfo = 0x10000;

// Decides whether a trace line of (zone, level) prints. When it does, the line's prefix (date
// stamp unless kLevelNoDate, then the zone tag) is held for this thread and DebugPrint writes
// it in front of the message.
BOOL DebugZoneCheck(uint32_t zone, uint32_t level);
// Writes one trace line: the held prefix (if any) and the formatted message, without its
// trailing "\r\n".
[[gnu::format(printf, 1, 2)]] void DebugPrint(const char* format, ...);
// Reads DebugZoneMask and DebugLevelMask (bit 31 forced into both, bit 17 into the level) and
// CurrentTimeSeconds.
void GetDebugMasks(uint32_t* zone_mask, uint32_t* level_mask, uint32_t* seconds);
// "%02d/%02d/%02d  %02d:%02d:%02d " (month, day, four-digit year, hour, minute, second).
std::string_view DateStamp(uint32_t seconds, char (&buffer)[32]);
// The tag of the lowest zone bit among bits 1..27; empty when none is set.
std::string_view ZoneTag(uint32_t zone);
// Seconds since 1980-01-01 00:00:00 to a calendar record (milliseconds 0).
void SecondsToSystemTime(SYSTEMTIME* time, uint32_t seconds);

// The trace line of a driver: DebugZoneCheck, then DebugPrint.
#define BSP_TRACE(zone, level, printf_args)               \
  do {                                                     \
    if (::bsp::DebugZoneCheck((zone), (level))) ::bsp::DebugPrint printf_args; \
  } while (0)

// ---- registry --------------------------------------------------------------------------------
// Keys are opened with the create-or-open call (RegSetStringExisting: open-existing only) and
// closed before return.
BOOL RegGetDword(HKEY key, LPCWSTR subkey, LPCWSTR name, DWORD* value);  // exactly 4 bytes
BOOL RegSetDword(HKEY key, LPCWSTR subkey, LPCWSTR name, DWORD value);
// Reads at most `count` characters; always stores a terminator at index count - 1.
BOOL RegGetString(HKEY key, LPCWSTR subkey, LPCWSTR name, LPWSTR buffer, DWORD count);
BOOL RegSetString(HKEY key, LPCWSTR subkey, LPCWSTR name, LPCWSTR text);
BOOL RegSetStringExisting(HKEY key, LPCWSTR subkey, LPCWSTR name, LPCWSTR text, DWORD bytes);

// ---- windows ---------------------------------------------------------------------------------

// A window onto a fixed kernel address range: shared memory (memory non-null) or registers of
// the board's bus. Read32/Write32 take an offset into the window.
struct MappedWindow {
  uint32_t address = 0;
  uint32_t size = 0;
  uint8_t* memory = nullptr;
  bool mapped = false;

  uint32_t Read32(uint32_t offset) const;
  void Write32(uint32_t offset, uint32_t value) const;
};

// An element of a table the mapping calls walk; a null target ends the table.
struct AddressWindow {
  MappedWindow* target;
  uint32_t address;
  uint32_t size;
};

// Sum of the page-rounded lengths of the table's windows.
uint32_t GetMappedWindowSize(const AddressWindow* table);
// Maps every window of the table and traces each one's page range; stops with FALSE at the
// first address the board does not serve ("VirtualCopy ERROR in AssignAddress, ...").
BOOL AssignAddress(const AddressWindow* table);
// Maps every window it can; FALSE when any failed (its target is left unmapped).
BOOL AssignSharedAddress(const AddressWindow* table);

// ---- processor and board ---------------------------------------------------------------------

// FALSE masks interrupts, TRUE unmasks; returns whether they were enabled before. Restore with
// the returned value.
BOOL SetInterruptsEnabled(BOOL enable);
class IrqMask {
 public:
  IrqMask() : previous_(SetInterruptsEnabled(FALSE)) {}
  ~IrqMask() { SetInterruptsEnabled(previous_); }
  IrqMask(const IrqMask&) = delete;
  IrqMask& operator=(const IrqMask&) = delete;

 private:
  BOOL previous_;
};

// TCXO vote clients.
inline constexpr uint32_t kTcxoDataExchange = 4;
inline constexpr uint32_t kTcxoSdHost = 11;
inline constexpr uint32_t kTcxoAccessory = 13;
inline constexpr uint32_t kTcxoI2c = 14;
inline constexpr uint32_t kTcxoGps = 19;
// Sets or clears the client's bit of TcxoVoteWord; returns the bit's previous state. A client
// above 31 changes nothing and returns FALSE.
BOOL TcxoVote(uint32_t client, BOOL needed);

// new = (value & mask) | (shadow & ~mask): into the group's shadow and (low 16 bits) its CPLD
// register. Groups 0-4, 7 and 8; any other prints "No this CPLD group [%x]" and changes nothing.
void CpldWriteGroup(uint32_t group, uint32_t mask, uint32_t value);
// Single bits, each returning the bit's previous value from the shadow.
BOOL CpldGroup2Bit7(BOOL on);
BOOL CpldGroup2Bit6(BOOL on);
// The SIM-door detection (group 2 bit 0x1).
BOOL CpldGroup2Bit0(BOOL on);
BOOL CpldGroup1Bit7(BOOL on);
BOOL CpldGroup1Bit6(BOOL on);
BOOL CpldGroup1Bit0(BOOL on);
// The display bridge's enable line (group 2 bit 0x10).
BOOL BridgeEnable(BOOL on);
// Sets group 1 bits 7:6 to `mode` (0..3; bit 6 first); returns the previous bits 7:6. Another
// mode changes nothing.
uint32_t CpldSetGroup1Mode(uint32_t mode);

// GPIO 0..106. Directions of GpioConfigure.
inline constexpr uint32_t kGpioInput = 1;
inline constexpr uint32_t kGpioOutput = 2;
inline constexpr uint32_t kMaxGpio = 106;
BOOL GpioConfigure(uint32_t gpio, uint32_t direction, uint32_t config, BOOL level);
BOOL GpioSetLevel(uint32_t gpio, BOOL high);
BOOL GpioGetLevel(uint32_t gpio, BOOL* high);
BOOL GpioIsHigh(uint32_t gpio);

// ---- backlight modulator (board window 49) ---------------------------------------------------

// The modulator's compare value of brightness level 1..10 (0 counts as 1, above 10 as 10).
constexpr uint16_t BacklightPwmValue(uint32_t level) {
  constexpr uint16_t kTable[10] = {0xFF4B, 0xFE97, 0xFD2F, 0xFBC7, 0xFA5F,
                                   0xF8F7, 0xF78F, 0xF627, 0xF4BF, 0xF357};
  return kTable[level == 0 ? 0 : (level > 10 ? 9 : level - 1)];
}
// GPIO 27 to the modulator, the level's compare value and the modulator running.
void BacklightPwmOn(uint32_t level);
// Compare 0, the modulator stopped and GPIO 27 back to a low output.
void BacklightPwmOff();

// Busy-waits on the 19.2 MHz counter until it has advanced by us * 96 / 5 ticks.
void DelayMicroseconds(uint32_t us);

// ---- shared spin lock and clocks -------------------------------------------------------------

// The spin-lock word lies in memory shared with the modem processor: byte 0 the flag, byte 3
// the owner.
BOOL SpinLockTry(uint32_t* lock, uint8_t owner);
void SpinLockAcquire(uint32_t* lock, uint8_t owner);
void SpinLockRelease(uint32_t* lock, uint8_t owner);
uint8_t SpinLockOwner(const uint32_t* lock);

inline constexpr uint8_t kClockLockOwner = 0x91;
inline constexpr uint32_t kMaxAppClock = 8;
// Switches application-processor clock `id` on or off; returns its previous on-state. An id
// above 8 changes nothing and returns FALSE.
BOOL SetAppClock(uint32_t id, BOOL on);
// Bit n set when clock n is on, read from the clock controller's status bits.
uint32_t GetAppClockState();

}  // namespace bsp
