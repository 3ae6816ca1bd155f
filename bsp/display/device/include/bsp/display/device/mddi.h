// The MDDI host: the link list of packets to the display bridge, video stream and register
// access packets, mddi_queue_image, power-up and power-down, hibernation, reverse data and the
// host's interrupt.
//
// Threads: callers (executive tasks or plain threads, which are made tasks for the call) queue
// batches under the host lock and wait on their own executive signal; the interrupt runs on the
// trampoline's task of channel 31; the reverse-encapsulation timer on the multimedia timer
// thread. One host at a time per process (the trampoline's handler takes no context).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "bsp/display/device/one_shot.h"
#include "bsp/irqhop/irqhop.h"
#include "bsp/rex/rex.h"

namespace display {

// The link-list entry head, followed in its slot by the packet header.
struct [[gnu::packed]] LinkEntryHead {
  uint16_t flags;         // 1: last entry of a batch
  uint16_t header_bytes;  // 14 register access, 26 video
  uint16_t data_bytes;
  uint32_t data_phys;
  uint32_t next_phys;     // 0 for the last
};
static_assert(sizeof(LinkEntryHead) == 14);

// Video stream packet (type 16).
struct [[gnu::packed]] VideoPacket {
  uint16_t length;  // header + data, without this field
  uint16_t type;
  uint16_t client_id;
  uint16_t format;  // kFormat565, kFormat666, kFormat888
  uint16_t attributes;
  uint16_t left, top, right, bottom;
  uint16_t x_start, y_start;
  uint16_t pixel_count;
  uint16_t crc;
};
static_assert(sizeof(VideoPacket) == 26);

// Register access packet (type 146); the data word lies where the entry's data address points.
struct [[gnu::packed]] RegisterPacket {
  uint16_t length;  // 18
  uint16_t type;
  uint16_t client_id;
  uint16_t rw_info;  // 0x0001: write one register
  uint32_t reg;
  uint16_t crc;
};
static_assert(sizeof(RegisterPacket) == 14);

inline constexpr uint16_t kVideoType = 16;
inline constexpr uint16_t kRegisterType = 146;
inline constexpr uint16_t kFormat565 = 0x4565, kFormat666 = 0x5666, kFormat888 = 0x5888;
inline constexpr uint16_t kPixelAttributes = 0xC0;

// Pixels of one video packet (36 bytes of data) at an output depth of 16, 18 or 24 bits.
constexpr uint32_t PixelsPerPacket(uint32_t bits) { return bits == 18 ? 16 : bits == 24 ? 12 : 18; }
// Bytes of `pixels` packed at `bits` per pixel.
constexpr uint32_t PacketBytes(uint32_t pixels, uint32_t bits) { return (pixels * bits + 7) / 8; }

inline constexpr uint32_t kLinkSlots = 32;      // slots of 64 bytes in the 2048-byte pool
inline constexpr uint32_t kNoEntry = 31;
inline constexpr uint32_t kBatchEntries = 10;
inline constexpr uint32_t kRevBufferBytes = 1024;
inline constexpr uint32_t kRevRingBytes = 96;
inline constexpr uint32_t kReverseTimerMs = 30000;
inline constexpr uint32_t kDefaultSignal = 0x1000000;
inline constexpr uint32_t kClockMddi = 46;
inline constexpr uint32_t kTcxoListTransfer = 17;
inline constexpr uint32_t kTcxoLinkActive = 18;

enum class LinkState : uint32_t { kOff = 0, kPoweredUp = 1, kHibernating = 2, kActivating = 3, kActive = 4 };

// What the host needs of the bridge and the board; the device layer fills it.
struct MddiHooks {
  std::function<void()> bridge_up;    // S3CA460_PowerUp_Bridge
  std::function<void()> bridge_down;  // S3CA460_PowerDown_Bridge
  std::function<void(uint32_t clock, bool on)> clock;  // clock control
  uint32_t output_bits = 18;          // this board's panel: RGB 6-6-6 packed
};

struct MddiCounters {
  std::array<uint32_t, 32> by_bit{};  // interrupts counted by status bit
  uint32_t interrupts = 0;
  uint32_t reverse_packets = 0;
  uint32_t bad_reverse = 0;
  uint32_t timer_fires = 0;
};

class MddiHost {
 public:
  explicit MddiHost(MddiHooks hooks);
  ~MddiHost();
  MddiHost(const MddiHost&) = delete;
  MddiHost& operator=(const MddiHost&) = delete;

  // Power-up (nothing when the link is not off); false when the pools cannot be had.
  bool PowerUp();
  void PowerDown();

  // One register write to the bridge; with `wait` the caller waits on `signal` for its batch.
  bool RegisterWrite(uint32_t reg, uint32_t value, bool wait = true, uint32_t signal = kDefaultSignal);

  // mddi_queue_image: `source` is a 16-bit (or 24-bit, 3 bytes a pixel) picture of `line_length`
  // pixels a line; the window (screen x, y, width, height) is sent from (source x, y). With
  // `fill` every pixel sent is 0xFFFF. `source_bits` 16 or 24. False when refused.
  bool QueueImage(const void* source, uint32_t source_bits, uint32_t selector, bool fill,
                  uint32_t line_length, uint32_t source_y, uint32_t source_x, uint32_t height,
                  uint32_t width, uint32_t screen_y, uint32_t screen_x);

  LinkState State() const { return state_.load(); }
  bool ClockOn() const { return clock_on_.load(); }
  MddiCounters Counters();
  // The client's capability packet as the first power-up read it (its 16-bit words).
  std::array<uint16_t, 48> Capability();
  uint32_t Batches() const { return batches_.load(); }
  uint32_t FreeEntries();
  // Runs the reverse-encapsulation timer's work at once (the timer does it every 30 s).
  void ReverseTimer();

  // Reads the packets of the 96-byte ring from `read` up to `write` (offsets in the ring) into
  // `out` (at most `capacity` bytes, the packets one after another); answers the bytes copied
  // and moves `read`. A length word that runs past the written data or the reply slot stops the
  // read with the rest dropped. Never reads outside the ring.
  static uint32_t ReadReverseRing(const uint8_t* ring, uint32_t* read, uint32_t write, uint8_t* out,
                                  uint32_t capacity, uint32_t* bad);

 private:
  struct Waiter {
    rex_tcb_type* task = nullptr;
    uint32_t signal = 0;
    bool wait = false;
  };
  static void Isr();
  void Interrupt();
  void Command(uint32_t cmd);
  void W(uint32_t offset, uint32_t value);
  uint32_t R(uint32_t offset);
  uint8_t* Slot(uint32_t index);
  uint32_t SlotPhys(uint32_t index) const;
  uint32_t TakeEntry();
  void StartBatchLocked(uint32_t first);
  // Queues the chain first..last (already linked) and, with `wait`, waits for its completion.
  void SendBatch(uint32_t first, uint32_t last, bool wait, uint32_t signal);
  void FinishRunningLocked();
  // Wakes the waiting callers of the chain first..last and frees its entries.
  void ReleaseChainLocked(uint32_t first, uint32_t last);
  void SwitchClock(bool on);
  // Waits for the reverse packet the caller (already the reverse waiter) asked for.
  bool WaitReverse(uint32_t timeout_ms);
  void ArmTimer();

  MddiHooks hooks_;
  rex_crit_sect_type lock_;
  // The trampoline of the link's interrupt: the host's own, so that the interrupt is untied when
  // the host goes.
  std::unique_ptr<bsp::irqhop::Trampoline> trampoline_;
  uint8_t* regs_ = nullptr;
  void* pool_ = nullptr;
  uint32_t pool_phys_ = 0;
  uint8_t* reverse_ = nullptr;
  uint32_t reverse_phys_ = 0;
  void* bounce_ = nullptr;
  uint32_t bounce_phys_ = 0;
  bool capability_read_ = false;
  std::array<uint16_t, 48> capability_{};

  // Under the interrupt lock.
  uint32_t free_mask_ = 0;  // bit i: slot i free (1..30)
  uint32_t running_first_ = kNoEntry, running_last_ = kNoEntry;
  uint32_t waiting_first_ = kNoEntry, waiting_last_ = kNoEntry;
  std::array<Waiter, kLinkSlots> waiters_{};
  rex_tcb_type* entry_waiter_ = nullptr;
  uint32_t rev_read_ = 0;
  rex_tcb_type* reverse_waiter_ = nullptr;
  MddiCounters counters_;
  std::atomic<LinkState> state_{LinkState::kOff};
  std::atomic<bool> clock_on_{false};
  std::atomic<uint32_t> batches_{0};
  OneShot timer_{[this] {
    ReverseTimer();
    ArmTimer();
  }};
};

}  // namespace display
