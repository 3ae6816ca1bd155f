/*
 * Simulates the display processor: register blocks in process memory, contiguous RAM shared by the
 * processes of a device, and one worker thread that runs the jobs. A register write is logged and
 * applied under the chip's mutex; a start write copies the registers into a job and queues it. The
 * worker runs the job unlocked, raises the status bit and then calls the interrupt handler, also
 * unlocked. Writes to the MDDI block and finished DMA2 frames go on to the link. The RAM's
 * allocation table is kept apart from this, under the device-wide interrupt lock, because other
 * processes change it too.
 */
#include "hardware/display/chip.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hardware/display/mddi.h"
#include "hardware/display/mdp_regs.h"
#include "hardware/display/src/link.h"
#include "hardware/display/src/ppp.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace hwdisplay {
namespace {

constexpr size_t kLogLimit = 65536;
constexpr uint32_t kPage = 4096;

// One register block. `words` is never resized after construction, so the addresses that Map hands
// out stay valid for the chip's lifetime.
struct Block {
  uint32_t base;
  uint32_t size;
  std::vector<uint32_t> words;
};

// The contiguous RAM and its allocation table: one named mapping per device, so that a picture
// one process allocates has the same physical address and bytes in every process. The table is
// changed under the device's interrupt lock.
// True when process `pid` has ended (gone, or a zombie not yet reaped).
bool ProcessGone(int32_t pid) {
  if (pid <= 0) return true;
  // Signal 0 only tests for existence. An error other than ESRCH, such as missing permission,
  // means the process is there.
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain spaces or brackets, so the last
  // ") " is sought. In "12 (a b) Z 1" the state letter follows it.
  const auto close = line.rfind(") ");
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Layout of the named mapping, which all processes of the device must agree on. `blocks` is sorted
// by address without overlaps, and the allocator's gap search depends on that. The table takes 4 +
// 1024 * 12 = 12292 bytes, so the alignment puts `bytes` at offset 16384, on a page of its own as
// the alias views need.
struct SharedRam {
  static constexpr uint32_t kMaxBlocks = 1024;
  struct Block {
    uint32_t phys, size;
    int32_t owner;  // the process that allocated it
  };
  uint32_t count;
  Block blocks[kMaxBlocks];  // by address
  alignas(4096) uint8_t bytes[kRamSize];
};

// The mapping of the current device's display memory. The chip's constructor asks for it, so
// that it is made before the chip and outlives the chip's worker thread at exit.
struct RamState {
  std::mutex mutex;
  std::string folder;
  SharedRam* ram = nullptr;
  HANDLE mapping = nullptr;
};

RamState& TheRamState() {
  static RamState state;
  return state;
}

SharedRam& Ram() {
  RamState& state = TheRamState();
  std::lock_guard lock(state.mutex);
  std::string& folder = state.folder;
  SharedRam*& ram = state.ram;
  const std::string& current = platform::Device::Current().Folder().native();
  // Mapped on first use and again when the current device changes. The earlier view is not
  // unmapped, so addresses already handed out from it still point at memory.
  if (ram == nullptr || folder != current) {
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(SharedRam), u"DisplaySim.Ram");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedRam)) : nullptr;
    if (view == nullptr) {
      // Without its memory the display processor cannot run at all.
      platform::DebugPrintf("displaysim: cannot map the display memory (%u)", GetLastError());
      std::abort();
    }
    // The mapping handle stays open for the life of the process, so that the memory outlives
    // every process that closes its views.
    ram = static_cast<SharedRam*>(view);
    state.mapping = mapping;
    folder = current;
  }
  return *ram;
}

// A snapshot of the registers at the moment of the start write, so that the driver may program the
// next PPP pass while this one is queued or running.
struct Job {
  enum Kind { kPpp, kDma2 } kind;
  PppRegisters ppp;
  // The eight words from kDma2Config on: configuration, address, stride, size, MDDI client, window
  // and parameter, then one that RunDma2 does not read.
  uint32_t dma[8];
  uint32_t lcd_window_size = 0;
};

class Chip {
 public:
  // Members are initialised in the order of their declaration, not of this list. `worker_` is
  // declared last, so the thread starts once everything it uses exists. Mdp(), Bus() and Mddi()
  // index the blocks by position, so their order here must not change.
  Chip()
      : ram_state_(TheRamState()),
        link_(LinkFirst()),
        blocks_{Block{kMdpBase, kMdpSize, std::vector<uint32_t>(kMdpSize / 4)},
                Block{kClockBase, kClockSize, std::vector<uint32_t>(kClockSize / 4)},
                Block{kBusBase, kBusSize, std::vector<uint32_t>(kBusSize / 4)},
                Block{kMddiBase, kMddiSize, std::vector<uint32_t>(kMddiSize / 4)},
                Block{kMddiBase2, kMddiSize, std::vector<uint32_t>(kMddiSize / 4)}},
        worker_([this] { Run(); }) {}

  // The worker finishes the job in hand and leaves the queued ones. It is joined before the
  // members it uses are destroyed.
  ~Chip() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    idle_cv_.notify_all();
    worker_.join();
  }

  void* Map(uint32_t phys, uint32_t size) {
    if (size == 0) return nullptr;
    if (IsRam(phys, size)) return Ram().bytes + (phys - kRamBase);
    for (auto& b : blocks_) {
      // The sum is made in 64 bits so that a range near the top of the address space cannot wrap
      // round and seem to fit.
      if (phys >= b.base && uint64_t{phys} + size <= uint64_t{b.base} + b.size) {
        return reinterpret_cast<uint8_t*>(b.words.data()) + (phys - b.base);
      }
    }
    return nullptr;
  }

  uint32_t PhysOf(const void* virt) const {
    auto p = static_cast<const uint8_t*>(virt);
    const uint8_t* ram = Ram().bytes;
    // Only the main view is recognised; an address inside a view from MapRamAlias lies outside it
    // and gives 0.
    if (p < ram || p >= ram + kRamSize) return 0;
    return kRamBase + static_cast<uint32_t>(p - ram);
  }

  // The end is exclusive: from 0x10FFF000 a size of 0x1000 still fits, and 0x1001 does not.
  static bool IsRam(uint32_t phys, uint64_t size) {
    return phys >= kRamBase && uint64_t{phys} + size <= uint64_t{kRamBase} + kRamSize;
  }

  uint32_t Read(const void* reg) {
    std::lock_guard lock(mu_);
    uint32_t* word = WordOf(reg);
    return word ? *word : 0;
  }

  void Write(void* reg, uint32_t value) {
    bool start = false;
    int64_t link_offset = -1;
    {
      std::unique_lock lock(mu_);
      uint32_t* word = WordOf(reg);
      if (word == nullptr) return;
      const uint32_t phys = PhysOfReg(word);
      if (log_.size() == kLogLimit) log_.pop_front();
      log_.push_back({phys, value});
      if (phys >= kMddiBase && phys < kMddiBase + kMddiSize) {
        link_offset = phys - kMddiBase;
        if (link_offset == mddi::kIntClear) {
          // Writing ones clears those bits, as in the MDP block. A direct write to the status
          // register is logged but changes nothing.
          Mddi(mddi::kIntStatus) &= ~value;
        } else if (link_offset != mddi::kIntStatus) {
          *word = value;
        }
      } else if (phys < kMdpBase || phys >= kMdpBase + kMdpSize) {
        *word = value;
        return;
      } else {
        const uint32_t offset = phys - kMdpBase;
        // The DMA engine's registers stall the bus while a transfer started before is still to
        // end: a driver that reprograms or clears them (a reset) finds the frame memory no
        // longer read once the write is through.
        if (offset >= mdp::kDma2Config && offset <= mdp::kDma2MddiParam) {
          // Waiting releases `mu_`, so the worker can finish the transfer. A stalled engine would
          // never finish it, so a stall ends the wait too. The start register lies outside the
          // range, so further transfers can be queued without waiting.
          idle_cv_.wait(lock, [&] { return dma2_pending_ == 0 || stalled_ || quit_; });
        }
        start = WriteMdp(word, offset, value);
      }
    }
    if (start) cv_.notify_all();
    // Called after the lock is released, because the link reaches the host registers through
    // functions that take `mu_` themselves.
    if (link_offset >= 0) link::Written(static_cast<uint32_t>(link_offset), value);
  }

  // A write to the MDP block; true when it started a job.
  bool WriteMdp(uint32_t* word, uint32_t offset, uint32_t value) {
    bool start = false;
    switch (offset) {
      case mdp::kIntrClear:
        // With status 0x5, writing 0x4 leaves 0x1.
        Mdp(mdp::kIntrStatus) &= ~value;
        break;
      case mdp::kIntrStatus:
        break;
      case mdp::kPppStart:
        if (value & 1) {
          // The whole register set is captured here, under the lock that Write holds. The start
          // register itself keeps no value.
          jobs_.push_back(PppJob());
          start = true;
        }
        break;
      case mdp::kDma2Start:
        if (value & 1) {
          Job job{Job::kDma2, {}, {}};
          for (uint32_t i = 0; i < 8; ++i) job.dma[i] = Mdp(mdp::kDma2Config + 4 * i);
          // A parallel-panel transfer fills the LCD controller's window of its port.
          if ((job.dma[0] & 0x4000) == 0) {
            // Bit 0x4000 clear selects the parallel panel and bit 0x8000 its secondary port. The
            // controller's origin then replaces the MDDI window in word 5.
            const uint32_t port = (job.dma[0] & 0x8000) ? bus::kLcdSecondaryOffset : 0;
            job.dma[5] = Bus(bus::kLcdWindowOrigin + port);
            job.lcd_window_size = Bus(bus::kLcdWindowSize + port);
          }
          jobs_.push_back(job);
          ++dma2_pending_;
          start = true;
        }
        break;
      default:
        *word = value;
        // A coefficient entry's first word is the latch's at the time its slot is written.
        for (int bank = 0; bank < 2; ++bank) {
          const uint32_t base = bank == 0 ? mdp::kScaleBankX : mdp::kScaleBankY;
          if (offset >= base && offset < base + 4 * mdp::kScaleEntries) {
            // The latch is a single register that each entry overwrites, so its value has to be
            // saved per entry. A write at 0x4208 stores it for entry 2 of the X bank.
            latch_[bank][(offset - base) / 4] = Mdp(mdp::kScaleLatch);
          }
        }
        break;
    }
    return start;
  }

  // Returns the enable mask read under the same lock, so the caller can tell whether the raised
  // bits are to interrupt.
  uint32_t RaiseMddi(uint32_t bits) {
    std::lock_guard lock(mu_);
    Mddi(mddi::kIntStatus) |= bits;
    return Mddi(mddi::kIntEnable);
  }
  uint32_t MddiRegister(uint32_t offset) {
    std::lock_guard lock(mu_);
    return Mddi(offset);
  }
  void SetMddiRegister(uint32_t offset, uint32_t value) {
    std::lock_guard lock(mu_);
    Mddi(offset) = value;
  }

  uint32_t Allocate(uint32_t size) {
    if (size == 0) return 0;
    SharedRam& ram = Ram();
    // Held to the end, since other processes search and change the same table.
    platform::InterruptGuard guard;
    // Blocks of processes that ended without freeing them go back first.
    uint32_t kept = 0;
    const uint32_t count = std::min(ram.count, SharedRam::kMaxBlocks);
    for (uint32_t i = 0; i < count; ++i) {
      // Survivors move down in order, which keeps the table sorted.
      if (!ProcessGone(ram.blocks[i].owner)) ram.blocks[kept++] = ram.blocks[i];
    }
    ram.count = kept;
    if (ram.count >= SharedRam::kMaxBlocks) return 0;
    // Rounded up to whole pages: 1 byte takes 4096 and 4097 bytes take 8192.
    const uint64_t want = (uint64_t{size} + kPage - 1) / kPage * kPage;
    uint64_t at = kRamBase;
    uint32_t i = 0;
    for (; i < ram.count; ++i) {
      // First fit: `at` is the end of the previous block, and the difference is the gap before
      // this one. It cannot go negative while the table is sorted and free of overlaps. If no gap
      // is large enough, `at` ends up behind the last block.
      if (ram.blocks[i].phys - at >= want) break;
      at = uint64_t{ram.blocks[i].phys} + ram.blocks[i].size;
    }
    if (at + want > uint64_t{kRamBase} + kRamSize) return 0;
    // Opens slot `i` by shifting the later entries up by one; the count check above guarantees
    // room for it.
    std::move_backward(ram.blocks + i, ram.blocks + ram.count, ram.blocks + ram.count + 1);
    ram.blocks[i] = {static_cast<uint32_t>(at), static_cast<uint32_t>(want), static_cast<int32_t>(::getpid())};
    ++ram.count;
    return static_cast<uint32_t>(at);
  }

  bool Reserve(uint32_t phys, uint32_t size) {
    if (size == 0 || phys % kPage != 0 || !IsRam(phys, size)) return false;
    SharedRam& ram = Ram();
    platform::InterruptGuard guard;
    const uint32_t count = std::min(ram.count, SharedRam::kMaxBlocks);
    if (count >= SharedRam::kMaxBlocks) return false;
    // Rounding up cannot leave RAM, because RAM itself ends on a page boundary.
    const uint64_t end = uint64_t{phys} + (uint64_t{size} + kPage - 1) / kPage * kPage;
    uint32_t i = 0;
    for (; i < count; ++i) {
      const auto& b = ram.blocks[i];
      // Blocks from here on lie wholly behind the range, so this is also the slot that keeps the
      // table sorted.
      if (b.phys >= end) break;
      if (uint64_t{b.phys} + b.size > phys) return false;
    }
    std::move_backward(ram.blocks + i, ram.blocks + count, ram.blocks + count + 1);
    ram.blocks[i] = {phys, static_cast<uint32_t>(end - phys), static_cast<int32_t>(::getpid())};
    ram.count = count + 1;
    return true;
  }

  // Matches the start address of a block only; any other address is ignored. The owner is not
  // compared, so one process can free a block that another allocated.
  void Free(uint32_t phys) {
    SharedRam& ram = Ram();
    platform::InterruptGuard guard;
    const uint32_t count = std::min(ram.count, SharedRam::kMaxBlocks);
    for (uint32_t i = 0; i < count; ++i) {
      if (ram.blocks[i].phys == phys) {
        std::move(ram.blocks + i + 1, ram.blocks + count, ram.blocks + i);
        ram.count = count - 1;
        return;
      }
    }
  }

  void Reset() {
    std::unique_lock lock(mu_);
    // Emptied before the wait, so the worker has no further job to pick up. The job in hand still
    // runs to its end, including the handler; a reset from inside the handler would therefore wait
    // for itself.
    jobs_.clear();
    idle_cv_.wait(lock, [&] { return !running_; });
    // Cleared only after the wait, since a running transfer still counts itself down and would
    // wrap a zero.
    dma2_pending_ = 0;
    for (auto& b : blocks_) std::fill(b.words.begin(), b.words.end(), 0);
    std::memset(latch_, 0, sizeof latch_);
    log_.clear();
    frames_.clear();
    drop_ = 0;
    stalled_ = false;
    passes_ = 0;
    // Released before the link is reset, as the link's register functions lock `mu_`.
    lock.unlock();
    link::Reset();
    // Only the blocks handed out are cleared: pages never touched stay unallocated.
    SharedRam& ram = Ram();
    platform::InterruptGuard guard;
    const uint32_t count = std::min(ram.count, SharedRam::kMaxBlocks);
    for (uint32_t i = 0; i < count; ++i) {
      const auto& b = ram.blocks[i];
      if (IsRam(b.phys, b.size)) std::memset(ram.bytes + (b.phys - kRamBase), 0, b.size);
    }
    ram.count = 0;
  }

  void SetHandler(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  void Drop(uint32_t n) {
    std::lock_guard lock(mu_);
    drop_ = n;
  }
  // Lifting the stall wakes the worker for the queued jobs; setting it wakes those waiting for
  // idle, for whom a stalled queue counts as idle. A job already running is not held up.
  void Stall(bool on) {
    {
      std::lock_guard lock(mu_);
      stalled_ = on;
    }
    cv_.notify_all();
    idle_cv_.notify_all();
  }
  std::vector<RegWrite> Log() {
    std::lock_guard lock(mu_);
    return {log_.begin(), log_.end()};
  }
  void ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
  }
  std::vector<Frame> TakeFrames() {
    std::lock_guard lock(mu_);
    // Returns a copy; the frames stay captured until they are cleared or the chip is reset.
    return frames_;
  }
  void ClearFrameList() {
    std::lock_guard lock(mu_);
    frames_.clear();
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    // An empty queue is not enough, because the worker takes a job off the queue before running
    // it.
    idle_cv_.wait(lock, [&] { return !running_ && (jobs_.empty() || stalled_); });
  }
  uint32_t Passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }

 private:
  // These three take a byte offset within their block and expect the caller to hold `mu_`.
  uint32_t& Mdp(uint32_t offset) { return blocks_[0].words[offset / 4]; }
  uint32_t& Bus(uint32_t offset) { return blocks_[2].words[offset / 4]; }
  uint32_t& Mddi(uint32_t offset) { return blocks_[3].words[(offset % kMddiSize) / 4]; }
  static bool LinkFirst() {
    link::Touch();
    return true;
  }

  uint32_t* WordOf(const void* reg) {
    auto p = reinterpret_cast<uintptr_t>(reg);
    for (auto& b : blocks_) {
      auto begin = reinterpret_cast<uintptr_t>(b.words.data());
      // An address that is not on a word boundary is refused, so Read gives 0 for it and Write
      // drops the value.
      if (p >= begin && p < begin + b.size && (p - begin) % 4 == 0) {
        return &b.words[(p - begin) / 4];
      }
    }
    return nullptr;
  }

  uint32_t PhysOfReg(const uint32_t* word) const {
    for (const auto& b : blocks_) {
      if (word >= b.words.data() && word < b.words.data() + b.words.size()) {
        return b.base + static_cast<uint32_t>(word - b.words.data()) * 4;
      }
    }
    return 0;
  }

  Job PppJob() {
    Job job{Job::kPpp, {}, {}};
    PppRegisters& r = job.ppp;
    r.src0 = Mdp(mdp::kPppSrc0);
    r.src1 = Mdp(mdp::kPppSrc1);
    r.src_type = Mdp(mdp::kPppSrcType);
    r.src_stride0 = Mdp(mdp::kPppSrcStride);
    r.src_stride1 = Mdp(mdp::kPppSrcStride1);
    // Sizes are packed as width | height << 16: 0x00F000A0 is 160 wide and 240 high.
    r.src_w = Mdp(mdp::kPppSrcSize) & 0xFFFF;
    r.src_h = Mdp(mdp::kPppSrcSize) >> 16;
    r.scaled_w = Mdp(mdp::kPppScaled) & 0xFFFF;
    r.scaled_h = Mdp(mdp::kPppScaled) >> 16;
    r.out = Mdp(mdp::kPppOutAddr);
    r.out_type = Mdp(mdp::kPppOutType);
    r.out_stride = Mdp(mdp::kPppOutStride);
    r.op = Mdp(mdp::kPppOp);
    r.alpha = Mdp(mdp::kPppAlpha);
    r.key = Mdp(mdp::kPppKey);
    r.step_x = Mdp(mdp::kPppStepX);
    r.step_y = Mdp(mdp::kPppStepY);
    // Phases are signed, so a value with the top bit set is a negative start position.
    r.phase_x = static_cast<int32_t>(Mdp(mdp::kPppPhaseX));
    r.phase_y = static_cast<int32_t>(Mdp(mdp::kPppPhaseY));
    for (int i = 0; i < 9; ++i) r.yuv_to_rgb[i] = static_cast<int32_t>(Mdp(mdp::kYuvToRgb + 4 * i));
    for (int i = 0; i < 3; ++i) r.bias[i] = static_cast<int32_t>(Mdp(mdp::kBias + 4 * i));
    for (int i = 0; i < 4; ++i) r.limits[i] = static_cast<int32_t>(Mdp(mdp::kLimits + 4 * i));
    uint32_t slots[2][mdp::kScaleEntries];
    for (int bank = 0; bank < 2; ++bank) {
      const uint32_t base = bank == 0 ? mdp::kScaleBankX : mdp::kScaleBankY;
      for (uint32_t i = 0; i < mdp::kScaleEntries; ++i) slots[bank][i] = Mdp(base + 4 * i);
    }
    // Each filter entry is put together from its saved latch word and the word now in its slot.
    r.filtered_x = BankWeights(latch_[0], slots[0], r.weight_x);
    r.filtered_y = BankWeights(latch_[1], slots[1], r.weight_y);
    return job;
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || (!jobs_.empty() && !stalled_); });
      if (quit_) return;
      Job job = jobs_.front();
      jobs_.pop_front();
      running_ = true;
      // Jobs run unlocked, so registers can be read and new jobs queued meanwhile.
      lock.unlock();
      uint32_t bit = 0;
      if (job.kind == Job::kPpp) {
        uint8_t* ram = Ram().bytes;
        RunPpp(job.ppp, [ram](uint32_t phys, uint64_t size) -> uint8_t* {
          // The PPP code gets no address for a range that is not wholly inside RAM.
          return IsRam(phys, size) ? ram + (phys - kRamBase) : nullptr;
        });
        bit = kIrqPppDone;
      } else {
        RunDma2(job);
        bit = kIrqDma2Done;
      }
      lock.lock();
      if (job.kind == Job::kPpp) ++passes_;
      if (job.kind == Job::kDma2) {
        // Counted down before the handler runs: a handler that reprograms DMA2 from this thread
        // would otherwise wait for the very transfer it is being told about.
        --dma2_pending_;
        idle_cv_.notify_all();
      }
      bool raise = false;
      // A dropped interrupt leaves the status bit clear as well, though the job's output has been
      // written.
      if (drop_ > 0) {
        --drop_;
      } else {
        Mdp(mdp::kIntrStatus) |= bit;
        raise = (Mdp(mdp::kIntrEnable) & bit) != 0;
      }
      // Copied so that SetInterruptHandler can replace it during the call. It runs unlocked
      // because a handler needs the registers, and each access takes `mu_`.
      auto handler = handler_;
      lock.unlock();
      if (raise && handler) handler();
      lock.lock();
      // Cleared only after the handler returns, so that WaitIdle also covers the handler's work.
      running_ = false;
      idle_cv_.notify_all();
    }
  }

  void RunDma2(const Job& job) {
    Frame f;
    f.config = job.dma[0];
    const uint32_t addr = job.dma[1];
    const uint32_t stride = job.dma[2];
    f.width = job.dma[3] & 0xFFFF;
    f.height = job.dma[3] >> 16;
    f.mddi_client = job.dma[4];
    f.window = job.dma[5];
    f.param = job.dma[6];
    f.lcd_window_size = job.lcd_window_size;
    // Both 0x300000 bits set mean 2 bytes per pixel; otherwise 0x10000 chooses 4 and its absence
    // 3.
    const uint32_t bpp = (f.config & 0x300000) == 0x300000 ? 2 : (f.config & 0x10000) ? 4 : 3;
    // The last line counts only its pixels, not the full stride: 240 x 320 at 2 bytes with stride
    // 512 spans 319 * 512 + 480 = 163808 bytes.
    const uint64_t span = f.height == 0 ? 0 : uint64_t{f.height - 1} * stride + uint64_t{f.width} * bpp;
    if (f.width == 0 || f.height == 0 || !IsRam(addr, span)) {
      // A transfer outside RAM is still recorded, as an empty 0 x 0 frame, and still completes
      // with its interrupt.
      f.width = f.height = 0;
    } else {
      const uint8_t* base = Ram().bytes + (addr - kRamBase);
      f.rgb.resize(size_t{f.width} * f.height * 3);
      for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
          const uint32_t type = bpp == 2 ? 0 : bpp == 3 ? 4 : 1;
          const Rgb c = ReadRgb(base + size_t{y} * stride + size_t{x} * bpp, type);
          uint8_t* o = &f.rgb[(size_t{y} * f.width + x) * 3];
          o[0] = c.r;
          o[1] = c.g;
          o[2] = c.b;
        }
      }
    }
    // The link sees the frame before it is moved into the list, and without `mu_` held.
    link::Dma2(f);
    std::lock_guard lock(mu_);
    frames_.push_back(std::move(f));
  }

  // Guards the registers, log, frames, jobs and flags below, but not the shared RAM or its table.
  std::mutex mu_;
  std::condition_variable cv_;
  // Signals a finished DMA2 transfer, the end of a job and a change of the stall.
  std::condition_variable idle_cv_;
  RamState& ram_state_;  // held only to order the two statics' lifetimes
  bool link_;            // the same for the link, which the worker hands DMA2 frames
  std::array<Block, 5> blocks_;
  std::deque<RegWrite> log_;
  std::vector<Frame> frames_;
  std::deque<Job> jobs_;
  // The first words of the X and Y coefficient banks' entries.
  uint32_t latch_[2][mdp::kScaleEntries] = {};
  std::function<void()> handler_;
  uint32_t drop_ = 0;
  uint32_t passes_ = 0;
  bool stalled_ = false;
  bool running_ = false;
  uint32_t dma2_pending_ = 0;  // DMA2 transfers queued or running
  bool quit_ = false;
  std::thread worker_;
};

Chip& TheChip() {
  static Chip chip;
  return chip;
}

}  // namespace

void* MapPhysical(uint32_t phys, uint32_t size) { return TheChip().Map(phys, size); }

void* MapRamAlias(uint32_t phys, uint32_t size) {
  if (size == 0 || phys % kPage != 0 || !Chip::IsRam(phys, size)) return nullptr;
  // Makes sure the mapping exists. It has to come before the lock below, because Ram() takes the
  // same non-recursive mutex.
  Ram();
  RamState& state = TheRamState();
  std::lock_guard lock(state.mutex);
  // The position in the mapping, behind the table: physical 0x10002000 is at 16384 + 8192 = 24576.
  const uint64_t offset = offsetof(SharedRam, bytes) + (phys - kRamBase);
  return MapViewOfFile(state.mapping, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(offset >> 32),
                       static_cast<DWORD>(offset), size);
}
void* MapRamAliasLow(uint32_t phys, uint32_t size) {
  if (size == 0 || phys % kPage != 0 || !Chip::IsRam(phys, size)) return nullptr;
  Ram();
  RamState& state = TheRamState();
  std::lock_guard lock(state.mutex);
  const uint64_t offset = offsetof(SharedRam, bytes) + (phys - kRamBase);
  // A free range in the first 2 GiB, given back and taken by the view; another thread may take
  // it in between, hence a few tries.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // MAP_32BIT makes the kernel choose the address; PROT_NONE suffices, since only the place is
    // wanted.
    void* hole = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (hole == MAP_FAILED) return nullptr;
    ::munmap(hole, size);
    // If the view cannot be placed there, the next round looks for a new range.
    if (void* view = MapViewOfFileEx(state.mapping, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(offset >> 32),
                                     static_cast<DWORD>(offset), size, hole))
      return view;
  }
  return nullptr;
}
uint32_t PhysicalOf(const void* virt) { return TheChip().PhysOf(virt); }
bool IsRamRange(uint32_t phys, uint64_t size) { return Chip::IsRam(phys, size); }
uint32_t Read32(const void* reg) { return TheChip().Read(reg); }
void Write32(void* reg, uint32_t value) { TheChip().Write(reg, value); }
uint32_t AllocateRam(uint32_t size) { return TheChip().Allocate(size); }
void FreeRam(uint32_t phys) { TheChip().Free(phys); }
bool ReserveRam(uint32_t phys, uint32_t size) { return TheChip().Reserve(phys, size); }
void ResetChip() { TheChip().Reset(); }
void SetInterruptHandler(std::function<void()> handler) { TheChip().SetHandler(std::move(handler)); }
void DropInterrupts(uint32_t count) { TheChip().Drop(count); }
void SetStalled(bool stalled) { TheChip().Stall(stalled); }
std::vector<RegWrite> WriteLog() { return TheChip().Log(); }
void ClearWriteLog() { TheChip().ClearLog(); }
std::vector<Frame> Frames() { return TheChip().TakeFrames(); }
void ClearFrames() { TheChip().ClearFrameList(); }
void WaitIdle() { TheChip().WaitIdle(); }
uint32_t PppPasses() { return TheChip().Passes(); }

namespace link {
// Each of these locks for one access only, so a read followed by a write is not one atomic step.
uint32_t RaiseStatus(uint32_t bits) { return TheChip().RaiseMddi(bits); }
uint32_t HostRegister(uint32_t offset) { return TheChip().MddiRegister(offset); }
void SetHostRegister(uint32_t offset, uint32_t value) { TheChip().SetMddiRegister(offset, value); }
}  // namespace link

}  // namespace hwdisplay
