// Cardslot, the SD host controller driver (stream prefix SDH) under the SD bus driver: the
// board's second SD controller at 0xB1300000 shared by two slots, slot 0 the removable microSD
// slot (card detect GPIO 94, interrupt 30) and slot 1 the built-in RuraZIZ. It owns the slots' pin
// multiplexing and supplies (DEX1:), the controller clock and its TCXO vote (client 11), counts
// consecutive failed requests per slot and re-initialises a card after five, and debounces card
// detection.
//
// Threading: the bus driver's handlers, the card-detect thread and the TCXO thread share the
// controller's critical section; a request runs to completion inside it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bsp/bsplib/bsplib.h"
#include "platform/devices/sd_bus.h"
#include "platform/kernel/handle.h"

namespace bsp::cardslot {

using platform::sdbus::Request;
using platform::sdbus::ResponseType;
using platform::sdbus::Status;

inline constexpr char16_t kShellReadyEvent[] = u"SYSTEM/ShellAPIReady";
inline constexpr uint32_t kIdentifyClockHz = 100000;
inline constexpr uint32_t kErrorLimit = 5;
inline constexpr uint32_t kCardDetectSysIntr = 30;
inline constexpr uint32_t kAppClockId = 5;
inline constexpr uint32_t kDefaultBaseClock = 20000000;

// The M/N:D and N words of a clock rate.
struct ClockPair {
  uint32_t md;
  uint32_t n;
};
ClockPair ClockPairFor(uint32_t rate_hz);

// The response words (word 0 first) as the bus driver reads them: R2 as 16 bytes, word 3 first,
// each little-endian; any other response word 0 in bytes 1-4. Nothing for kNone.
void PackResponse(ResponseType type, const uint32_t (&words)[4], uint8_t (&bytes)[17]);

class Controller {
 public:
  Controller(platform::sdbus::Bus& bus, uint32_t base_clock_hz = kDefaultBaseClock);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Board set-up and registration with the bus (which runs the initialise handler).
  Status Start();

  // The handlers the bus driver calls.
  Status Initialize();
  void Deinitialize();
  Status BusRequest(Request& request);
  void CancelRequest(Request& request);
  Status SlotOption(uint32_t slot, uint32_t option, void* data, uint32_t size);

  // System power: D4 powers the controller and the removable card down, D0 re-inserts it.
  void PowerDown();
  void PowerUp();
  // The power IOCTLs of SDH_IOControl; FALSE with the last error set when refused.
  BOOL PowerIoctl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                  DWORD* actual_out);

  platform::sdbus::Host& host() { return host_; }
  uint32_t ClockRate() const;
  bool Enabled() const;
  uint32_t ErrorCount(uint32_t slot) const;
  // Card-detect line changes handled after their debounce.
  uint32_t DetectHandled(uint32_t slot) const;
  DWORD PowerState() const { return power_state_.load(); }

 private:
  struct Slot {
    uint32_t index = 0;
    uint32_t card_type = 1;
    bool four_bit = false;
    uint32_t clock_hz = kIdentifyClockHz;
    bool reinsert_at_resume = false;
    bool present = false;
    bool ready = false;
    bool sdio = false;
    bool sdio_interrupts = false;
    bool first_command = true;
    uint32_t card_address = 0;
    uint32_t errors = 0;
    uint32_t check_reinits = 0;  // insertion-check re-initialisations since the card was last ready
    bool inserting = false;
    bool powered = false;
    bool in_use_written = false;
    uint32_t detect_handled = 0;
    platform::UniqueHandle detect_event;
    std::thread detect_thread;
  };

  void Enable();
  void Disable();
  void Reset();
  // Under the critical section: the TCXO vote taken and the controller enabled.
  void WakeController();
  void SetClockRate(uint32_t rate_hz);
  void SelectSlot(uint32_t slot);
  void SetPins(const Slot& slot);
  void PowerSlot(Slot& slot, bool on);
  void Vreg(bool on, uint32_t mask);
  bool CardPresent(const Slot& slot) const;
  void InsertSlot(Slot& slot, bool from_detect_thread);
  void RemoveSlot(Slot& slot);
  void ReinsertSlot(Slot& slot);
  void ReinitCard(Slot& slot);

  Status Execute(Slot& slot, Request& request);
  Status SendCommand(Slot& slot, const Request& request);
  Status WaitResponse(const Slot& slot, uint32_t command);
  Status WaitBusyBit(const Slot& slot, uint32_t command);
  Status WaitTransferState(Slot& slot, uint32_t command);
  Status WaitD0High(const Slot& slot);
  Status ReceiveData(const Slot& slot, uint8_t* buffer, uint32_t length);
  Status SendData(const Slot& slot, const uint8_t* buffer, uint32_t length);

  void CardDetectLoop(Slot& slot);
  void TcxoLoop();
  void MarkEnabled(bool enabled);

  platform::sdbus::Bus& bus_;
  platform::sdbus::Host host_;
  uint32_t base_clock_hz_;
  bool registered_ = false;
  bool initialized_ = false;

  MappedWindow regs_{};
  MappedWindow clocks_{};
  MappedWindow gpio_{};
  platform::UniqueHandle dex_;

  mutable std::recursive_mutex lock_;  // the controller's critical section
  std::array<Slot, 2> slots_{};
  uint32_t current_slot_ = 0;
  uint32_t clock_rate_ = 0;
  uint32_t last_slot_ = 0;
  uint32_t last_command_ = 0;

  // Enabled and idle, and the TCXO thread's hand-over.
  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool enabled_ = false;
  bool idle_ = true;
  bool tcxo_voted_ = false;  // under lock_
  platform::UniqueHandle tcxo_event_;
  std::thread tcxo_thread_;
  std::atomic<bool> shutdown_{false};
  std::atomic<DWORD> power_state_{0};
  uint32_t slot_power_state_ = 0;
};

}  // namespace bsp::cardslot
