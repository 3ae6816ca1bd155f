/*
 * Drives the display link host: powers it up and down, sends register writes and image pixels as
 * chains of 64-byte slots, and collects what the client sends back. A sender takes free slots,
 * fills and links them and passes the chain to SendBatch, which starts it or adds it to the one
 * waiting chain. Interrupt later frees the finished chain, signals its waiters and starts the
 * waiting chain. lock_ serialises the senders and the power changes, while IntLock guards the
 * chains, the free mask and the link state shared with the interrupt handler. Sending fails until
 * PowerUp has allocated the pool.
 */
#include "bsp/display/device/mddi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/display/mdp/tables.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "hardware/display/mddi.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel_io.h"

namespace display {
namespace {

namespace regs = hwdisplay::mddi;

// Byte 63 of a slot holds the index of the next slot. ReleaseChainLocked walks the chain by that
// byte, while the hardware gets physical addresses in next_phys; both links must be kept in step.
constexpr uint32_t kSlotBytes = 64;
constexpr uint32_t kDataOffset = 48;  // a register packet's data word inside its slot
constexpr uint32_t kPool = 8;
constexpr uint32_t kAllSlots = 0x7FFFFFFE;  // slots 1..30
constexpr uint32_t kOalPowerDisplay = 0x01013ED8;
constexpr uint32_t kCapabilityWaitMs = 1000;
constexpr rex_sigs_type kReverseSignal = 0x800000;
constexpr rex_sigs_type kReverseTimeout = 0x400000;
constexpr uint32_t kErrorBits = 0x10 | 0x20 | 0x40 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x40000;

std::atomic<MddiHost*> g_host{nullptr};

void Fatal(const char* text) { platform::DebugPrintf("ERR_FATAL: %s \r\n", text); }

void PowerDisplayBlock(uint32_t on) {
  const uint32_t in[2] = {1, on};
  KernelIoControl(kOalPowerDisplay, const_cast<uint32_t*>(in), sizeof in, nullptr, 0, nullptr);
}

}  // namespace

MddiHost::MddiHost(MddiHooks hooks) : hooks_(std::move(hooks)) {
  rex_init_crit_sect(&lock_);
  g_host = this;
}

// PowerDown comes first, so interrupts are masked and the chains released before their memory is
// freed. The compare-exchange clears g_host only if it still points here, so a host constructed
// later stays registered.
MddiHost::~MddiHost() {
  PowerDown();
  trampoline_.reset();
  MddiHost* self = this;
  g_host.compare_exchange_strong(self, nullptr);
  if (pool_) pmem_free(pool_);
  if (reverse_) pmem_free(reverse_);
  if (bounce_) pmem_free(bounce_);
}

void MddiHost::W(uint32_t offset, uint32_t value) { hwdisplay::Write32(regs_ + offset, value); }
uint32_t MddiHost::R(uint32_t offset) { return hwdisplay::Read32(regs_ + offset); }
void MddiHost::Command(uint32_t cmd) { W(regs::kCmd, cmd); }

// Slot and SlotPhys apply the same offset to the virtual and the physical base: slot 3 begins 192
// bytes into the pool in both.
uint8_t* MddiHost::Slot(uint32_t index) { return static_cast<uint8_t*>(pool_) + index * kSlotBytes; }
uint32_t MddiHost::SlotPhys(uint32_t index) const { return pool_phys_ + index * kSlotBytes; }

// The exchange returns the previous setting, so the hook runs only on a real change and callers
// may ask for the same setting repeatedly.
void MddiHost::SwitchClock(bool on) {
  if (clock_on_.exchange(on) == on) return;
  if (hooks_.clock) hooks_.clock(kClockMddi, on);
}

// Brings the link up, or returns true at once if it isn't off. Memory is mapped and allocated on
// the first call and kept across PowerDown, so later calls only program the hardware again.
// Success doesn't mean that the link is active: that is reported by interrupt, and batches sent
// before then wait.
bool MddiHost::PowerUp() {
  rex::TaskScope task;
  rex::CritSect guard(&lock_);
  if (state_ != LinkState::kOff) return true;
  const bool first = regs_ == nullptr;
  if (first) {
    regs_ = static_cast<uint8_t*>(RexGetVirtualAddress(hwdisplay::kMddiBase, hwdisplay::kMddiSize));
    RexGetVirtualAddress(hwdisplay::kMddiBase2, hwdisplay::kMddiSize);
    pool_ = pmem_malloc(kLinkSlots * kSlotBytes, kPool);
    reverse_ = static_cast<uint8_t*>(pmem_malloc(kRevBufferBytes, kPool));
    bounce_ = pmem_malloc(2048, kPool);
    if (regs_ == nullptr || pool_ == nullptr || reverse_ == nullptr || bounce_ == nullptr) {
      Fatal("unable to alloc non-cached memory");
      return false;
    }
    pool_phys_ = pmem_get_phys_addr(pool_);
    reverse_phys_ = pmem_get_phys_addr(reverse_);
    bounce_phys_ = pmem_get_phys_addr(bounce_);
    rex::IntLock irq;
    free_mask_ = kAllSlots;
  }
  PowerDisplayBlock(1);
  if (hooks_.bridge_up) hooks_.bridge_up();
  SwitchClock(true);
  Command(regs::kCmdPowerDown);
  static constexpr uint32_t kConfig[9] = {1, 15360, 3, 5, 12, 150, 80, 60, 2};
  for (uint32_t i = 0; i < 9; ++i) W(regs::kConfig + 4 * i, kConfig[i]);
  W(regs::kIntEnable, 96);
  W(regs::kRevBuffer, reverse_phys_);
  W(regs::kRevSize, kRevBufferBytes);
  Command(regs::kCmdHostEnable);
  W(regs::kDrive, 689423);
  W(regs::kPad, 0x60006);
  {
    rex::IntLock irq;
    // Reading begins where the hardware is about to write, so bytes left in the ring from earlier
    // are not taken for a reply.
    rev_read_ = R(regs::kRevWrite);
  }
  // The state is set before the handler is installed; set later, it could overwrite the kActive
  // that Interrupt stores.
  state_ = LinkState::kPoweredUp;
  if (!trampoline_) trampoline_ = std::make_unique<bsp::irqhop::Trampoline>();
  trampoline_->SetIsr(hwdisplay::kMddiIrq, &MddiHost::Isr);
  Command(regs::kCmdLinkStart);
  W(regs::kIntEnable, R(regs::kIntEnable) | regs::kIntLinkActive | regs::kIntHibernating |
                          regs::kIntRevData | kErrorBits);
  Command(regs::kCmdWake);
  if (first && !capability_read_) {
    const uint32_t rate = R(regs::kRevRate);
    W(regs::kRevRate, 96);
    {
      // The waiter is known before the request goes out: the answer may come at once.
      rex::IntLock irq;
      reverse_waiter_ = rex_self();
      rex_clr_sigs(reverse_waiter_, kReverseSignal | kReverseTimeout);
    }
    Command(regs::kCmdReverse);
    // A missing answer costs up to 1000 ms but doesn't fail the power-up. The changed reverse rate
    // is put back in both cases.
    if (WaitReverse(kCapabilityWaitMs)) {
      capability_read_ = true;
      // Word 31 is bytes 62 and 63 of the reply, counted from its length word. Interrupt zeroes
      // the array before copying, so a shorter reply gives 0 here.
      if (static_cast<int16_t>(capability_[31]) != regs::kCapabilityWord31) W(regs::kTiming, 50);
    }
    W(regs::kRevRate, rate);
  }
  ArmTimer();
  return true;
}

void MddiHost::PowerDown() {
  rex::CritSect guard(&lock_);
  if (state_ == LinkState::kOff) return;
  // The sources of new work are stopped first: the timer, then the interrupts, then the handler.
  // After that, nothing in the handler competes with the release of the chains below.
  timer_.Cancel();
  W(regs::kIntEnable, 0);
  trampoline_->SetIsr(hwdisplay::kMddiIrq, nullptr);
  Command(regs::kCmdPowerDown);
  SwitchClock(false);
  if (hooks_.bridge_down) hooks_.bridge_down();
  PowerDisplayBlock(0);
  {
    rex::IntLock irq;
    // A batch cut off by the power-down completes for its callers.
    FinishRunningLocked();
    ReleaseChainLocked(waiting_first_, waiting_last_);
    waiting_first_ = waiting_last_ = kNoEntry;
  }
  state_ = LinkState::kOff;
  bsp::TcxoVote(kTcxoLinkActive, FALSE);
  bsp::TcxoVote(kTcxoListTransfer, FALSE);
}

void MddiHost::ArmTimer() { timer_.Arm(kReverseTimerMs, 2); }

// Wakes a hibernating link, which then counts as activating until the link-active interrupt. On an
// active link it enables the no-commands interrupt, which Interrupt acknowledges and disables
// again when it comes. In other states the tick is just counted.
void MddiHost::ReverseTimer() {
  rex::IntLock irq;
  ++counters_.timer_fires;
  if (state_ == LinkState::kHibernating) {
    SwitchClock(true);
    Command(regs::kCmdWake);
    state_ = LinkState::kActivating;
  } else if (state_ == LinkState::kActive) {
    W(regs::kIntEnable, R(regs::kIntEnable) | regs::kIntNoCommands);
  }
}

// Takes the lowest free slot, blocking while there is none: a mask of 0x7FFFFFFE gives slot 1 and
// leaves 0x7FFFFFFC. One entry_waiter_ is enough because both callers hold lock_.
uint32_t MddiHost::TakeEntry() {
  for (;;) {
    {
      rex::IntLock irq;
      if (free_mask_ != 0) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(free_mask_));
        free_mask_ &= ~(1u << i);
        return i;
      }
      // The waiter is recorded and its signal cleared under the same lock as the test of the mask.
      // Otherwise a batch finishing in between would go unnoticed and the task could sleep on.
      entry_waiter_ = rex_self();
      rex_clr_sigs(entry_waiter_, kDefaultSignal);
    }
    rex_wait(kDefaultSignal);
    rex_clr_sigs(rex_self(), kDefaultSignal);
  }
}

uint32_t MddiHost::FreeEntries() {
  rex::IntLock irq;
  return static_cast<uint32_t>(__builtin_popcount(free_mask_));
}

// Needs IntLock held and running_last_ already set, because the completion releases the range from
// running_first_ to running_last_. The done interrupt is enabled before the list address is
// written, so a quick completion is not missed.
void MddiHost::StartBatchLocked(uint32_t first) {
  running_first_ = first;
  bsp::TcxoVote(kTcxoListTransfer, TRUE);
  W(regs::kIntEnable, R(regs::kIntEnable) | regs::kIntListDone);
  W(regs::kListStart, SlotPhys(first));
  batches_.fetch_add(1);
}

// Starts the chain at once if the link is active and idle; otherwise it becomes the waiting chain
// or is appended to it. With wait set, the caller blocks until the chain is released, which a
// power-down also does.
void MddiHost::SendBatch(uint32_t first, uint32_t last, bool wait, uint32_t signal) {
  rex_tcb_type* self = rex_self();
  {
    rex::IntLock irq;
    // The waiter is filed under the last slot, the one ReleaseChainLocked reaches last. Its signal
    // is cleared before the hardware can start, so an early completion still ends the wait below.
    Waiter& w = waiters_[last];
    w = {self, signal, wait && self != nullptr};
    if (w.wait) rex_clr_sigs(self, signal);
    if (running_first_ == kNoEntry && state_ == LinkState::kActive) {
      running_last_ = last;
      StartBatchLocked(first);
    } else if (waiting_first_ == kNoEntry) {
      waiting_first_ = first;
      waiting_last_ = last;
    } else {
      // The waiting chain is not yet with the hardware, so its tail can still be changed. If it
      // ends in slot 2 and the new batch begins at slot 5, slot 2 loses its end flag, points to
      // pool offset 320 and stores 5 in its last byte. Both batches then run as one list with one
      // completion, so the earlier waiter also waits for the later batch.
      auto* prev = reinterpret_cast<LinkEntryHead*>(Slot(waiting_last_));
      prev->flags = 0;
      prev->next_phys = SlotPhys(first);
      Slot(waiting_last_)[kSlotBytes - 1] = static_cast<uint8_t>(first);
      waiting_last_ = last;
    }
    // A hibernating link is woken for the batch that waits.
    if (state_ == LinkState::kHibernating && waiting_first_ != kNoEntry) {
      SwitchClock(true);
      Command(regs::kCmdWake);
      state_ = LinkState::kActivating;
    }
  }
  if (wait && self != nullptr) {
    rex_wait(signal);
    rex_clr_sigs(self, signal);
  }
}

// Sends one register write as a chain of a single slot that carries its own data word; for slot 2
// that word lies at pool offset 176. Without wait, true means that the write was queued, not that
// it has arrived.
bool MddiHost::RegisterWrite(uint32_t reg, uint32_t value, bool wait, uint32_t signal) {
  rex::TaskScope task;
  rex::CritSect guard(&lock_);
  if (pool_ == nullptr) return false;
  const uint32_t i = TakeEntry();
  uint8_t* slot = Slot(i);
  std::memset(slot, 0, kSlotBytes);
  LinkEntryHead head{1, sizeof(RegisterPacket), 4, SlotPhys(i) + kDataOffset, 0};
  RegisterPacket packet{18, kRegisterType, 0, 0x0001, reg, 0};
  std::memcpy(slot, &head, sizeof head);
  std::memcpy(slot + sizeof head, &packet, sizeof packet);
  std::memcpy(slot + kDataOffset, &value, 4);
  slot[kSlotBytes - 1] = kNoEntry;
  SendBatch(i, i, wait, signal);
  return true;
}

// Cuts the rectangle into rows and each row into packets, copies the pixels to the bounce buffer
// and sends them in batches, returning after the last batch is released. The source may therefore
// be reused on return. With fill set, source is ignored and the input pixels are all ones.
bool MddiHost::QueueImage(const void* source, uint32_t source_bits, uint32_t selector, bool fill,
                          uint32_t line_length, uint32_t source_y, uint32_t source_x, uint32_t height,
                          uint32_t width, uint32_t screen_y, uint32_t screen_x) {
  // The function sleeps in TakeEntry and SendBatch, which an interrupt handler can't do.
  if (rex_is_in_irq_mode()) {
    Fatal("Called from ISR context");
    return false;
  }
  const uint32_t out_bits = hooks_.output_bits;
  const bool served = (source_bits == 16 && (out_bits == 16 || out_bits == 18)) ||
                      (source_bits == 24 && out_bits == 24);
  if (!served) {
    Fatal("Input Output image format combination not supported                   by API mddi_queue_image");
    return false;
  }
  if (width == 0 || height == 0 || (source == nullptr && !fill)) return false;
  rex::TaskScope task;
  rex::CritSect guard(&lock_);
  if (pool_ == nullptr) return false;
  const uint32_t per_packet = PixelsPerPacket(out_bits);
  const uint32_t source_bytes = source_bits / 8;
  const uint16_t format = out_bits == 16 ? kFormat565 : out_bits == 18 ? kFormat666 : kFormat888;
  auto* bounce = static_cast<uint8_t*>(bounce_);
  const auto* src = static_cast<const uint8_t*>(source);
  uint32_t first = kNoEntry, last = kNoEntry, count = 0;
  // Ends the chain at its last slot and waits for it. The wait is needed because the next batch
  // writes over the same bounce chunks.
  auto flush = [&] {
    if (count == 0) return;
    auto* head = reinterpret_cast<LinkEntryHead*>(Slot(last));
    head->flags = 1;
    head->next_phys = 0;
    SendBatch(first, last, true, kDefaultSignal);
    first = last = kNoEntry;
    count = 0;
  };
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t sent = 0; sent < width; sent += per_packet) {
      const uint32_t pixels = std::min(per_packet, width - sent);
      const uint32_t i = TakeEntry();
      uint8_t* slot = Slot(i);
      std::memset(slot, 0, kSlotBytes);
      uint8_t* data = bounce + count * kSlotBytes;
      uint16_t words[18] = {};
      // line_length counts pixels, not bytes. With line_length 240, source_y 2, row 1, source_x
      // 10, sent 16 and 16-bit pixels, the offset is (3 * 240 + 26) * 2 = 1492 bytes.
      const uint8_t* line = fill ? nullptr : src + (size_t{source_y + row} * line_length + source_x + sent) * source_bytes;
      if (source_bits == 16) {
        for (uint32_t k = 0; k < pixels; ++k) {
          uint16_t v = 0xFFFF;
          if (!fill) std::memcpy(&v, line + 2 * k, 2);
          words[k] = v;
        }
      }
      const uint32_t bytes = PacketBytes(pixels, out_bits);
      if (out_bits == 18) {
        uint16_t packed[18] = {};
        // The pixel count is rounded up to a multiple of eight, for example 5 to 8. The extra
        // pixels are the zeros that words starts with, and the copy below takes only the bytes
        // that the packet needs.
        mdp::Repack18(words, (pixels + 7) / 8 * 8, false, packed);
        std::memcpy(data, packed, bytes);
      } else if (out_bits == 16) {
        std::memcpy(data, words, bytes);
      } else if (fill) {
        std::memset(data, 0xFF, bytes);
      } else {
        std::memcpy(data, line, bytes);
      }
      LinkEntryHead head{0, sizeof(VideoPacket), static_cast<uint16_t>(bytes), bounce_phys_ + count * kSlotBytes, 0};
      VideoPacket packet{};
      // The length leaves out two bytes, those of the length field itself; ReadReverseRing adds
      // the same two when it parses.
      packet.length = static_cast<uint16_t>(sizeof(VideoPacket) - 2 + bytes);
      packet.type = kVideoType;
      packet.format = format;
      packet.attributes = static_cast<uint16_t>(kPixelAttributes | selector);
      packet.left = static_cast<uint16_t>(screen_x);
      // The right and bottom edges are inclusive: screen_x 10 and width 40 give a right edge of
      // 49.
      packet.right = static_cast<uint16_t>(screen_x + width - 1);
      packet.top = static_cast<uint16_t>(screen_y);
      packet.bottom = static_cast<uint16_t>(screen_y + height - 1);
      packet.x_start = static_cast<uint16_t>(screen_x + sent);
      packet.y_start = static_cast<uint16_t>(screen_y + row);
      packet.pixel_count = static_cast<uint16_t>(pixels);
      std::memcpy(slot, &head, sizeof head);
      std::memcpy(slot + sizeof head, &packet, sizeof packet);
      slot[kSlotBytes - 1] = kNoEntry;
      if (first == kNoEntry) {
        first = i;
      } else {
        reinterpret_cast<LinkEntryHead*>(Slot(last))->next_phys = SlotPhys(i);
        Slot(last)[kSlotBytes - 1] = static_cast<uint8_t>(i);
      }
      last = i;
      // kBatchEntries must not exceed the 30 slots of the pool, or TakeEntry would wait for slots
      // held by this unsent chain. The bounce buffer sets a second limit of 2048 / 64 = 32 chunks.
      if (++count == kBatchEntries) flush();
    }
  }
  flush();
  return true;
}

// Signals the waiters and frees the slots from first to last. The next index is read before the
// slot is given back, and kNoEntry as first makes the call do nothing. The caller holds IntLock.
void MddiHost::ReleaseChainLocked(uint32_t first, uint32_t last) {
  for (uint32_t i = first; i != kNoEntry;) {
    const uint32_t next = i == last ? kNoEntry : Slot(i)[kSlotBytes - 1];
    if (waiters_[i].wait && waiters_[i].task) rex_set_sigs(waiters_[i].task, waiters_[i].signal);
    waiters_[i] = {};
    free_mask_ |= 1u << i;
    i = next;
  }
}

void MddiHost::FinishRunningLocked() {
  if (running_first_ == kNoEntry) return;
  ReleaseChainLocked(running_first_, running_last_);
  running_first_ = running_last_ = kNoEntry;
  // A task in TakeEntry is woken once per finished batch; it looks at the mask again and registers
  // anew if needed.
  if (entry_waiter_) {
    rex_set_sigs(entry_waiter_, kDefaultSignal);
    entry_waiter_ = nullptr;
  }
}

void MddiHost::Isr() {
  if (MddiHost* host = g_host.load()) host->Interrupt();
}

// Handles the causes that are both raised and enabled. The bits to clear and to disable are
// gathered on the way and written together near the end, before another batch is started.
void MddiHost::Interrupt() {
  rex::IntLock irq;
  if (regs_ == nullptr) return;
  const uint32_t enabled = R(regs::kIntEnable);
  const uint32_t status = R(regs::kIntStatus) & enabled;
  ++counters_.interrupts;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if (status & (1u << bit)) ++counters_.by_bit[bit];
  }
  uint32_t clear = 0;
  uint32_t disable = 0;
  if (status & regs::kIntClientRequest) disable |= regs::kIntClientRequest;
  if (status & regs::kIntLinkActive) {
    state_ = LinkState::kActive;
    bsp::TcxoVote(kTcxoLinkActive, TRUE);
    clear |= regs::kIntLinkActive;
  }
  if (status & regs::kIntHibernating) {
    state_ = LinkState::kHibernating;
    clear |= regs::kIntHibernating;
    // If a batch came in while the link was going to sleep, the link is woken again at once, and
    // the clock vote is kept.
    if (waiting_first_ != kNoEntry) {
      Command(regs::kCmdWake);
      state_ = LinkState::kActivating;
    }
    if (state_ == LinkState::kHibernating) bsp::TcxoVote(kTcxoLinkActive, FALSE);
  }
  if (status & regs::kIntListDone) {
    FinishRunningLocked();
    disable |= regs::kIntListDone;
    clear |= regs::kIntListDone;
    bsp::TcxoVote(kTcxoListTransfer, FALSE);
  }
  if (status & regs::kIntRevData) {
    clear |= regs::kIntRevData;
    uint8_t reply[kRevRingBytes];
    const uint32_t got = ReadReverseRing(reverse_, &rev_read_, R(regs::kRevWrite) % kRevRingBytes, reply,
                                         sizeof reply, &counters_.bad_reverse);
    if (got >= 2) {
      ++counters_.reverse_packets;
      capability_.fill(0);
      std::memcpy(capability_.data(), reply, std::min<size_t>(got, sizeof capability_));
      if (reverse_waiter_) rex_set_sigs(reverse_waiter_, kReverseSignal);
    }
  }
  if (status & kErrorBits) {
    // After an overwrite the unread bytes can't be relied on, so reading resumes at the hardware's
    // write position.
    if (status & regs::kIntRevOverwrite) rev_read_ = R(regs::kRevWrite) % kRevRingBytes;
    clear |= status & kErrorBits;
  }
  if (status & regs::kIntNoCommands) {
    disable |= regs::kIntNoCommands;
    clear |= regs::kIntNoCommands;
  }
  if (disable) W(regs::kIntEnable, enabled & ~disable);
  if (clear) W(regs::kIntClear, clear);
  // This must follow the write to kIntEnable above. StartBatchLocked enables the done interrupt,
  // and writing the older mask afterwards would switch it off again.
  if (state_ == LinkState::kActive && running_first_ == kNoEntry && waiting_first_ != kNoEntry) {
    running_last_ = waiting_last_;
    const uint32_t first = waiting_first_;
    waiting_first_ = waiting_last_ = kNoEntry;
    StartBatchLocked(first);
  }
  // The clock stops only once the link sleeps and no chain runs or waits. SendBatch and
  // ReverseTimer switch it on again before they wake the link.
  if (running_first_ == kNoEntry && waiting_first_ == kNoEntry && state_ == LinkState::kHibernating &&
      clock_on_) {
    SwitchClock(false);
  }
}

// Copies whole packets, including their two-byte little-endian length, and moves *read past them.
// A packet starting with 4, 0 takes 6 bytes. Equal positions mean an empty ring. In a ring of 128
// bytes, read 120 and write 10 would leave (10 + 128 - 120) % 128 = 18 bytes to read.
uint32_t MddiHost::ReadReverseRing(const uint8_t* ring, uint32_t* read, uint32_t write, uint8_t* out,
                                   uint32_t capacity, uint32_t* bad) {
  uint32_t copied = 0;
  uint32_t at = *read % kRevRingBytes;
  write %= kRevRingBytes;
  auto available = [&] { return (write + kRevRingBytes - at) % kRevRingBytes; };
  while (available() >= 2) {
    const uint32_t length = ring[at] | ring[(at + 1) % kRevRingBytes] << 8;
    if (length + 2 > available() || copied + length + 2 > capacity) {
      // A packet that is incomplete or doesn't fit drops the unread rest; otherwise the next call
      // would stop at the same length again. Packets copied before it are still returned.
      if (bad) ++*bad;
      at = write;
      break;
    }
    for (uint32_t k = 0; k < length + 2; ++k) out[copied++] = ring[(at + k) % kRevRingBytes];
    at = (at + length + 2) % kRevRingBytes;
  }
  *read = at;
  return copied;
}

// The caller must have set reverse_waiter_ and cleared both signals before it sent the request. If
// the reply and the timeout are both set, the reply counts. Clearing both signals at the end keeps
// a late one from ending a later wait.
bool MddiHost::WaitReverse(uint32_t timeout_ms) {
  rex_tcb_type* self = rex_self();
  rex_timer_type timer;
  rex_def_timer(&timer, self, kReverseTimeout);
  rex_set_timer(&timer, timeout_ms);
  const rex_sigs_type got = rex_wait(kReverseSignal | kReverseTimeout);
  rex_clr_timer(&timer);
  rex::IntLock irq;
  reverse_waiter_ = nullptr;
  rex_clr_sigs(self, kReverseSignal | kReverseTimeout);
  return (got & kReverseSignal) != 0;
}

MddiCounters MddiHost::Counters() {
  rex::IntLock irq;
  return counters_;
}

std::array<uint16_t, 48> MddiHost::Capability() {
  rex::IntLock irq;
  return capability_;
}

}  // namespace display
