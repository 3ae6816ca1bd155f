/*
 * Models an MDDI link, the display bridge behind it and the panel it drives, all in memory. Driver
 * writes come in through link::Written and mostly become jobs, which one worker thread takes in
 * order: it walks packet lists in physical memory, applies register writes and pixels, and raises
 * status bits and the interrupt. DMA2 frames skip the queue and are painted on the caller's
 * thread. One mutex covers the shared state, and the worker drops it whenever it raises a status.
 * Lists run only after the link has been enabled and woken.
 */
#include "hardware/display/mddi.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "hardware/board/interrupts.h"
#include "hardware/display/src/link.h"
#include "platform/kernel/clock.h"

namespace hwdisplay {
namespace {

constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 320;
constexpr uint32_t kEntryHead = 14;
constexpr uint32_t kMaxHeader = 26;
constexpr uint32_t kMaxEntries = 64;  // a longer chain is a loop: the walk stops
constexpr size_t kMddiLogLimit = 65536;
constexpr size_t kPacketLimit = 4096;

// Both read little-endian values byte by byte, so p needs no alignment: list entries keep 32-bit
// fields at offsets 6 and 10.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | uint32_t{U16(p + 2)} << 16; }

class Link {
 public:
  Link() : image_(size_t{kWidth} * kHeight * 3, 0), worker_([this] { Run(); }) {}
  // The worker tests quit_ before it takes another job, so the job in hand finishes and the queued
  // ones are dropped.
  ~Link() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  void Written(uint32_t offset, uint32_t value) {
    std::lock_guard lock(mu_);
    switch (offset) {
      case mddi::kCmd:
        Command(value);
        break;
      case mddi::kListStart:
        jobs_.push_back({Job::kList, value});
        break;
      case mddi::kIntEnable:
        if (value & mddi::kIntNoCommands) jobs_.push_back({Job::kNoCommands, 0});
        break;
      default:
        return;
    }
    cv_.notify_all();
  }

  // Empties the queue, then waits out the job in hand so that it cannot write into the cleared
  // state afterwards. Calling this from the worker would hang, since it would wait for its own
  // job.
  void Reset() {
    std::unique_lock lock(mu_);
    jobs_.clear();
    idle_cv_.wait(lock, [&] { return !running_; });
    state_ = 0;
    waiting_list_ = 0;
    bridge_.clear();
    log_.clear();
    packets_.clear();
    std::fill(image_.begin(), image_.end(), 0);
    panel_type_ = 2;
    panel_ = {};
    marks_ = {};
    word31_ = mddi::kCapabilityWord31;
    lists_ = video_ = 0;
    rev_write_ = 0;
  }

  void Dma2(const Frame& f) {
    if ((f.config & 0x4000) == 0 || (f.config & 0x40000) != 0 || f.rgb.empty()) return;
    std::lock_guard lock(mu_);
    const uint32_t x0 = f.window & 0xFFFF, y0 = f.window >> 16;
    // An 18-bit client keeps six bits a colour.
    const bool six = (f.param >> 16) == 0x5666;
    // The frame is clipped at the right and bottom panel edges; rgb is taken to hold width *
    // height * 3 bytes.
    for (uint32_t y = 0; y < f.height && y0 + y < kHeight; ++y) {
      for (uint32_t x = 0; x < f.width && x0 + x < kWidth; ++x) {
        uint8_t* o = &image_[(size_t{y0 + y} * kWidth + x0 + x) * 3];
        const uint8_t* in = &f.rgb[(size_t{y} * f.width + x) * 3];
        // The top two bits refill the low two, so full scale survives: 0xFF stays 0xFF, while 0x83
        // becomes 0x80 | 2 = 0x82.
        for (int c = 0; c < 3; ++c) o[c] = six ? static_cast<uint8_t>((in[c] & 0xFC) | in[c] >> 6) : in[c];
      }
    }
  }

  // Only selects the power sequence that later bridge writes are checked against; the panel status
  // and marks carry over.
  void SetPanelType(uint32_t type) {
    std::lock_guard lock(mu_);
    panel_type_ = type;
  }
  std::vector<BridgeWrite> Log() {
    std::lock_guard lock(mu_);
    return {log_.begin(), log_.end()};
  }
  void ClearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
  }
  uint32_t Register(uint32_t reg) {
    std::lock_guard lock(mu_);
    auto it = bridge_.find(reg);
    return it == bridge_.end() ? 0 : it->second;
  }
  PanelStatus Panel() {
    std::lock_guard lock(mu_);
    return panel_;
  }
  Frame Image() {
    std::lock_guard lock(mu_);
    Frame f;
    f.width = kWidth;
    f.height = kHeight;
    f.rgb = image_;
    return f;
  }
  void Hibernate() {
    std::lock_guard lock(mu_);
    jobs_.push_back({Job::kHibernate, 0});
    cv_.notify_all();
  }
  uint32_t State() {
    std::lock_guard lock(mu_);
    return state_;
  }
  // A list parked until the next wake counts as pending work, even with an empty queue.
  bool Idle() {
    std::lock_guard lock(mu_);
    return jobs_.empty() && !running_ && waiting_list_ == 0;
  }
  uint32_t Lists() {
    std::lock_guard lock(mu_);
    return lists_;
  }
  uint32_t Video() {
    std::lock_guard lock(mu_);
    return video_;
  }
  std::vector<std::vector<uint8_t>> CarriedPackets() {
    std::lock_guard lock(mu_);
    return {packets_.begin(), packets_.end()};
  }
  void ClearCarried() {
    std::lock_guard lock(mu_);
    packets_.clear();
  }
  void SetWord31(int16_t w) {
    std::lock_guard lock(mu_);
    word31_ = w;
  }
  void Inject(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mu_);
    Job job{Job::kInject, 0};
    job.bytes = bytes;
    jobs_.push_back(std::move(job));
    cv_.notify_all();
  }

 private:
  struct Job {
    enum Kind { kList, kWake, kReverse, kNoCommands, kHibernate, kInject } kind;
    uint32_t phys;
    std::vector<uint8_t> bytes{};
  };
  // Times of the steps of the panel's power sequence that its delays count from.
  struct Marks {
    uint64_t enabled = 0, command = 0, control = 0, off_started = 0, ready = 0;
    // The flags tell a step that never happened from one at time 0; without them a missing step
    // would look like a very long, acceptable delay.
    bool have_enabled = false, have_control = false, have_off = false;
  };

  void Command(uint32_t cmd) {
    switch (cmd) {
      // Takes effect at once on the writer's thread, ahead of queued jobs, but a list already
      // being walked still runs to its end.
      case mddi::kCmdPowerDown:
        state_ = 0;
        waiting_list_ = 0;
        jobs_.clear();
        break;
      case mddi::kCmdHostEnable:
        // Leaves state 0 only, so a repeated enable does not pull an active link back to 1.
        if (state_ == 0) state_ = 1;
        break;
      case mddi::kCmdWake:
        if (state_ != 0) jobs_.push_back({Job::kWake, 0});
        break;
      case mddi::kCmdReverse:
        if (state_ != 0) jobs_.push_back({Job::kReverse, 0});
        break;
      default:
        break;
    }
  }

  // Enters and returns with the lock held but opens it around the calls out, so code reached from
  // them can call back into the link. Other threads may change members meanwhile, so values read
  // before the call can be stale. The interrupt is set only if one of these bits is enabled.
  void Raise(std::unique_lock<std::mutex>& lock, uint32_t bits) {
    lock.unlock();
    if (link::RaiseStatus(bits) & bits) SetInterruptEvent(kMddiSysIntr);
    lock.lock();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      // Stays true while Raise has the lock open, so Idle and Reset do not mistake a half-done job
      // for a finished one.
      running_ = true;
      switch (job.kind) {
        case Job::kList:
          if (state_ == 4) {
            RunList(lock, job.phys);
          } else {
            // There is one slot: a second list started before the wake replaces the first.
            waiting_list_ = job.phys;
          }
          break;
        case Job::kWake:
          if (state_ != 0 && state_ != 4) {
            state_ = 4;
            Raise(lock, mddi::kIntLinkActive);
            // Checked after the interrupt, because a power-down during Raise clears the parked
            // list.
            if (waiting_list_ != 0) {
              const uint32_t phys = waiting_list_;
              waiting_list_ = 0;
              RunList(lock, phys);
            }
          }
          break;
        case Job::kReverse: {
          std::vector<uint8_t> packet(64, 0);
          // The length leaves out its own two bytes: 62 + 2 = 64.
          packet[0] = 62;
          packet[2] = 66;  // client capability packet
          // Going through the unsigned type keeps the bit pattern of a negative value: -2 is
          // 0xFFFE, stored as 0xFE, 0xFF.
          const auto w31 = static_cast<uint16_t>(word31_);
          packet[62] = static_cast<uint8_t>(w31);
          packet[63] = static_cast<uint8_t>(w31 >> 8);
          WriteRing(lock, packet);
          break;
        }
        case Job::kInject:
          WriteRing(lock, job.bytes);
          break;
        case Job::kNoCommands:
          if (state_ == 4 && waiting_list_ == 0) {
            Raise(lock, mddi::kIntNoCommands);
            // Set before the second status is raised, so code woken by that one already reads 2
            // from LinkState.
            state_ = 2;
            Raise(lock, mddi::kIntHibernating);
          }
          break;
        case Job::kHibernate:
          // Unlike the no-commands job this also accepts state 1 and ignores a parked list, which
          // then waits for the next wake.
          if (state_ == 4 || state_ == 1) {
            state_ = 2;
            Raise(lock, mddi::kIntHibernating);
          }
          break;
      }
      running_ = false;
      idle_cv_.notify_all();
    }
  }

  void WriteRing(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes) {
    auto* ring = static_cast<uint8_t*>(MapPhysical(link::HostRegister(mddi::kRevBuffer), mddi::kRevRing));
    if (ring == nullptr) return;
    for (uint8_t b : bytes) {
      // The position carries over between calls, so a packet may straddle the end of the ring.
      ring[rev_write_] = b;
      rev_write_ = (rev_write_ + 1) % mddi::kRevRing;
    }
    // Published after the bytes and before the status, so a driver answering the interrupt finds
    // both in place.
    link::SetHostRegister(mddi::kRevWrite, rev_write_);
    Raise(lock, mddi::kIntRevData);
  }

  // An entry is a 14-byte head (flags, header length, data length, data address, next address)
  // followed by the packet header. The walk ends at a zero address, at flag bit 0, at an entry
  // that does not map or after 64 entries; list-done is raised in each case.
  void RunList(std::unique_lock<std::mutex>& lock, uint32_t phys) {
    ++lists_;
    for (uint32_t n = 0; phys != 0 && n < kMaxEntries; ++n) {
      // Maps 40 bytes whatever length the entry claims, which keeps the fixed-offset header reads
      // below inside the mapping.
      const auto* e = static_cast<const uint8_t*>(MapPhysical(phys, kEntryHead + kMaxHeader));
      if (e == nullptr) break;
      const uint16_t flags = U16(e);
      const uint16_t header_bytes = U16(e + 2);
      const uint16_t data_bytes = U16(e + 4);
      const uint32_t data = U32(e + 6);
      const uint32_t next = U32(e + 10);
      const uint8_t* header = e + kEntryHead;
      const auto* bytes = data_bytes ? static_cast<const uint8_t*>(MapPhysical(data, data_bytes)) : nullptr;
      const uint16_t type = U16(header + 2);
      // The oldest packet makes room. Packets are recorded before their type is looked at, so
      // types that are not acted on show up too.
      if (packets_.size() == kPacketLimit) packets_.pop_front();
      std::vector<uint8_t> packet(header, header + std::min<uint32_t>(header_bytes, kMaxHeader));
      if (bytes != nullptr) packet.insert(packet.end(), bytes, bytes + data_bytes);
      packets_.push_back(std::move(packet));
      // Register access: the address is at header offset 8 and the value is the first four data
      // bytes; further data is recorded but not applied.
      if (type == 146 && header_bytes >= 14 && bytes != nullptr && data_bytes >= 4) {
        BridgeWritten(U32(header + 8), U32(bytes));
      } else if (type == 16 && header_bytes >= 26 && bytes != nullptr) {
        VideoPacket(header, bytes, data_bytes);
      }
      phys = next;
      if (flags & 1) break;
    }
    Raise(lock, mddi::kIntListDone);
  }

  void VideoPacket(const uint8_t* h, const uint8_t* data, uint32_t size) {
    ++video_;
    const uint32_t format = U16(h + 6);
    const uint32_t left = U16(h + 10), top = U16(h + 12), right = U16(h + 14), bottom = U16(h + 16);
    uint32_t x = U16(h + 18), y = U16(h + 20);
    const uint32_t count = U16(h + 22);
    const uint64_t now = platform::MonotonicMs();
    // Runs before the format check, so even an undrawable picture counts as too early. With ready
    // at 1171, a packet at 1100 reports 71 ms.
    if (panel_.on && now < marks_.ready && panel_.error.empty()) {
      panel_.error = "picture " + std::to_string(marks_.ready - now) + " ms before the panel is ready";
    }
    const uint32_t bits = format == 0x4565 ? 16 : format == 0x5666 ? 18 : format == 0x5888 ? 24 : 0;
    if (bits == 0 || right < left || bottom < top) return;
    for (uint32_t i = 0; i < count; ++i) {
      // Pixels are packed without padding, lowest bit first. At 18 bits, pixel 1 starts at bit 2
      // of byte 2 and needs (18 + 18 + 7) / 8 = 5 bytes. When the data runs short, the pixels
      // already drawn stay.
      const uint64_t bit = uint64_t{i} * bits;
      if ((bit + bits + 7) / 8 > size) return;
      uint32_t word = 0;
      for (uint32_t b = 0; b < bits; ++b) {
        const uint64_t at = bit + b;
        word |= ((data[at / 8] >> (at % 8)) & 1u) << b;
      }
      uint8_t r, g, b;
      if (bits == 16) {
        // Each colour's top bits refill its low ones: a five-bit red of 0x10 gives 0x80 | 4 =
        // 0x84, and 0x1F gives 0xFF.
        r = static_cast<uint8_t>((word >> 11 & 0x1F) << 3 | (word >> 13 & 0x7));
        g = static_cast<uint8_t>((word >> 5 & 0x3F) << 2 | (word >> 9 & 0x3));
        b = static_cast<uint8_t>((word & 0x1F) << 3 | (word >> 2 & 0x7));
      } else if (bits == 18) {
        r = static_cast<uint8_t>((word >> 12 & 0x3F) << 2 | (word >> 16 & 0x3));
        g = static_cast<uint8_t>((word >> 6 & 0x3F) << 2 | (word >> 10 & 0x3));
        b = static_cast<uint8_t>((word & 0x3F) << 2 | (word >> 4 & 0x3));
      } else {
        r = static_cast<uint8_t>(word >> 16);
        g = static_cast<uint8_t>(word >> 8);
        b = static_cast<uint8_t>(word);
      }
      // Pixels off the panel are skipped but still advance the position, so those after them land
      // in the right place.
      if (x < kWidth && y < kHeight) {
        uint8_t* o = &image_[(size_t{y} * kWidth + x) * 3];
        o[0] = r;
        o[1] = g;
        o[2] = b;
      }
      // The window edges are inclusive, and running past the bottom starts again at the top.
      if (++x > right) {
        x = left;
        if (++y > bottom) y = top;
      }
    }
  }

  // Keeps the first fault, as later ones often follow from it; a new power-up or Reset clears it.
  void Fault(const std::string& text) {
    if (panel_.error.empty()) panel_.error = text;
  }

  // Logs and stores each write, then checks it against the panel's power sequence. A timing fault
  // is noted without holding the panel back: for type 2, an enable at 1000 and a command at 1001
  // record 1 ms, yet with the serial port set up the panel turns on and is ready at 1171.
  void BridgeWritten(uint32_t reg, uint32_t value) {
    const uint64_t now = platform::MonotonicMs();
    if (log_.size() == kMddiLogLimit) log_.pop_front();
    log_.push_back({reg, value, now});
    bridge_[reg] = value;
    auto since = [&](uint64_t mark) { return now - mark; };
    if (panel_type_ == 2) {
      if (reg == 0x1E0018 && (value & 0x10) && !panel_.on) {
        marks_.enabled = now;
        marks_.have_enabled = true;
        panel_.error.clear();
      } else if (reg == 0x1C0010 && value == 4 && !panel_.on) {
        if (!marks_.have_enabled) {
          Fault("panel command before the output enable");
        } else if (since(marks_.enabled) < 2) {
          Fault("panel command " + std::to_string(since(marks_.enabled)) + " ms after the output enable (2 needed)");
        }
        // Unlike a short delay, a missing serial port setup does keep the panel off.
        if (Holds(0x1C0000, 24) && Holds(0x1C000C, 1)) {
          panel_.on = true;
          marks_.ready = now + 170;
        } else {
          Fault("panel command without the serial port set up");
        }
      } else if (reg == 0x1D0004 && value == 64 && panel_.on) {
        marks_.off_started = now;
        marks_.have_off = true;
      } else if (reg == 0x1E0018 && value == 0 && panel_.on) {
        if (!marks_.have_off) {
          Fault("output disabled before the panel control line");
        } else if (since(marks_.off_started) < 75) {
          Fault("output disabled " + std::to_string(since(marks_.off_started)) + " ms after the panel control line (75 needed)");
        }
        panel_.on = false;
        // The next power-up has to go through its steps afresh; the error stays readable through
        // Panel.
        marks_ = {};
      }
    } else if (panel_type_ == 3) {
      // Type 3 runs the other way round: display control first, then the output enable. An enable
      // without the control step is ignored, with no fault.
      if (reg == 0x180000 && (value & 3) == 3 && !panel_.on) {
        marks_.control = now;
        marks_.have_control = true;
        panel_.error.clear();
      } else if (reg == 0x1E0018 && (value & 0x10) && !panel_.on && marks_.have_control) {
        if (since(marks_.control) < 35) {
          Fault("output enabled " + std::to_string(since(marks_.control)) + " ms after the display control (35 needed)");
        }
        panel_.on = true;
        marks_.ready = now + 70;
      } else if (reg == 0x1E0018 && value == 0 && panel_.on) {
        panel_.on = false;
        marks_ = {};
      }
    }
  }

  // A register that was never written matches nothing, not even 0, although Register reports it as
  // 0.
  bool Holds(uint32_t reg, uint32_t value) const {
    auto it = bridge_.find(reg);
    return it != bridge_.end() && it->second == value;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Job> jobs_;
  bool running_ = false;
  bool quit_ = false;
  // 0 is powered down, 1 host enabled, 2 hibernating, 4 active.
  uint32_t state_ = 0;
  uint32_t waiting_list_ = 0;
  std::map<uint32_t, uint32_t> bridge_;
  std::deque<BridgeWrite> log_;
  std::deque<std::vector<uint8_t>> packets_;
  std::vector<uint8_t> image_;
  uint32_t panel_type_ = 2;
  PanelStatus panel_;
  Marks marks_;
  int16_t word31_ = mddi::kCapabilityWord31;
  uint32_t lists_ = 0, video_ = 0;
  uint32_t rev_write_ = 0;
  // Must stay the last member: members are initialised in declaration order, and Run uses the
  // others as soon as the thread starts.
  std::thread worker_;
};

Link& TheLink() {
  static Link link;
  return link;
}

}  // namespace

namespace link {
void Touch() { TheLink(); }
void Written(uint32_t offset, uint32_t value) { TheLink().Written(offset, value); }
void Reset() { TheLink().Reset(); }
void Dma2(const Frame& frame) { TheLink().Dma2(frame); }
}  // namespace link

void SetPanelType(uint32_t type) { TheLink().SetPanelType(type); }
std::vector<BridgeWrite> BridgeLog() { return TheLink().Log(); }
void ClearBridgeLog() { TheLink().ClearLog(); }
uint32_t BridgeRegister(uint32_t reg) { return TheLink().Register(reg); }
PanelStatus Panel() { return TheLink().Panel(); }
Frame PanelImage() { return TheLink().Image(); }
// Image copies the pixels under the lock, so the slow file writing does not hold up the worker.
bool WritePanelPng(const std::string& path) { return WritePng(TheLink().Image(), path); }
void HibernateLink() { TheLink().Hibernate(); }
uint32_t LinkState() { return TheLink().State(); }
bool LinkIdle() { return TheLink().Idle(); }
uint32_t ListsRun() { return TheLink().Lists(); }
uint32_t VideoPackets() { return TheLink().Video(); }
std::vector<std::vector<uint8_t>> Packets() { return TheLink().CarriedPackets(); }
void ClearPackets() { TheLink().ClearCarried(); }
void SetCapabilityWord31(int16_t word31) { TheLink().SetWord31(word31); }
void InjectReverse(const std::vector<uint8_t>& bytes) { TheLink().Inject(bytes); }

}  // namespace hwdisplay
