// The simulated MDDI link: the host's register blocks, its link-list engine over the simulated
// RAM, the reverse-data ring, the S3CA460 bridge (a register file written by register-access
// packets) and the panel behind it (a 240 x 320 image written by video stream packets).
//
// Writing the list start register hands the list to the link's thread: it walks the entries
// (each a 14-byte entry head followed by the packet header, the data in RAM at the entry's data
// address), applies every packet and raises "list done" (0x8000). Interrupt bits are raised in
// the status register and, when enabled, reach the driver as logical interrupt 53 through the
// board's interrupts (the trampoline's channel 31). DMA2 transfers to the MDDI client paste
// their lines into the panel as well (the Frames() capture keeps them too).
//
// The panel models check the power sequences and their delays on the host clock: every bridge
// write is logged with its time, and the panel counts as on once its sequence has run with the
// waits it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/display/chip.h"

namespace hwdisplay {

inline constexpr uint32_t kMddiBase = 0xAA600000;
inline constexpr uint32_t kMddiBase2 = 0xAA700000;
inline constexpr uint32_t kMddiSize = 0x1000;
// The trampoline's channel of the MDDI host and its logical interrupt on the board.
inline constexpr uint32_t kMddiIrq = 31;
inline constexpr uint32_t kMddiSysIntr = 53;

namespace mddi {
// Host registers (offsets in the block at kMddiBase).
inline constexpr uint32_t kCmd = 0x000;         // write: a command below
inline constexpr uint32_t kIntStatus = 0x004;   // raised bits
inline constexpr uint32_t kIntEnable = 0x008;
inline constexpr uint32_t kIntClear = 0x00C;    // write: bits to clear
inline constexpr uint32_t kListStart = 0x010;   // write: physical address of the first entry
inline constexpr uint32_t kRevBuffer = 0x014;   // physical address of the reverse buffer
inline constexpr uint32_t kRevSize = 0x018;     // bytes of the reverse buffer
inline constexpr uint32_t kRevRate = 0x01C;     // reverse-rate divisor
inline constexpr uint32_t kRevWrite = 0x020;    // the link's write offset in the reverse ring
inline constexpr uint32_t kConfig = 0x040;      // nine configuration words
inline constexpr uint32_t kTiming = 0x070;      // host timing (50 for clients without the capability)
inline constexpr uint32_t kDrive = 0x074;
inline constexpr uint32_t kPad = 0x078;

// Commands.
inline constexpr uint32_t kCmdPowerDown = 1024;     // reset: link off, list dropped
inline constexpr uint32_t kCmdHostEnable = 2560;    // host powered
inline constexpr uint32_t kCmdLinkStart = 768;      // link start-up (769: with the secondary)
inline constexpr uint32_t kCmdWake = 2304;          // wake the link: "link active" follows
inline constexpr uint32_t kCmdReverse = 1281;       // ask the client for a reverse packet

// Interrupt bits.
inline constexpr uint32_t kIntRevData = 0x4;
inline constexpr uint32_t kIntRevOverwrite = 0x40;
inline constexpr uint32_t kIntClientRequest = 0x100;
inline constexpr uint32_t kIntLinkActive = 0x2000;
inline constexpr uint32_t kIntHibernating = 0x4000;
inline constexpr uint32_t kIntListDone = 0x8000;
inline constexpr uint32_t kIntNoCommands = 0x20000;

// The ring of reverse packets inside the reverse buffer.
inline constexpr uint32_t kRevRing = 96;
// Word 31 of the client's capability packet as this client sends it.
inline constexpr int16_t kCapabilityWord31 = -11677;
}  // namespace mddi

// One register write the bridge received, with the host-clock millisecond it arrived.
struct BridgeWrite {
  uint32_t reg;
  uint32_t value;
  uint64_t ms;
  bool operator==(const BridgeWrite&) const = default;
};

struct PanelStatus {
  bool on = false;
  std::string error;  // the first fault of the last power sequence, empty when none
};

// Test controls. ResetChip() also resets the link, the bridge and the panel (type 2).
void SetPanelType(uint32_t type);
std::vector<BridgeWrite> BridgeLog();
void ClearBridgeLog();
uint32_t BridgeRegister(uint32_t reg);
PanelStatus Panel();
// The panel's image as 8-8-8 RGB, 240 x 320.
Frame PanelImage();
bool WritePanelPng(const std::string& path);
// The client enters hibernation (the host raises 0x4000); a list then waits for a wake.
void HibernateLink();
uint32_t LinkState();  // 0 off, 1 powered, 2 hibernating, 4 active
bool LinkIdle();       // no list queued or running
uint32_t ListsRun();
uint32_t VideoPackets();
// The packets the link carried since the last reset or clear (at most 4096): each one's header
// bytes followed by its data bytes.
std::vector<std::vector<uint8_t>> Packets();
void ClearPackets();
// The next capability packet sends `word31` in its word 31.
void SetCapabilityWord31(int16_t word31);
// Puts raw bytes into the reverse ring at the link's write offset and raises 0x4 (tests, fuzz).
void InjectReverse(const std::vector<uint8_t>& bytes);

}  // namespace hwdisplay
