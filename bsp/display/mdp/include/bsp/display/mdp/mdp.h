// The display processor layer: the graph task that owns the image lists and runs every update,
// the command dispatcher its callers go through, and the engine (start-up and tables,
// composition by PPP passes, DMA2, the interrupt service, the wait with dump and the reset).
//
// Threads: the graph task (priority 152) runs every list operation and update; the interrupt
// task (priority 90) serves the chip's interrupt. Callers of the public operations block on
// their own executive signal 0x2000000; a caller that is no executive task is made one for the
// call. The graph task itself may not call them (it would wait for itself): it gets NULL.
//
// Before StartGraphTask the operations run on the caller's thread (start-up).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "bsp/display/mdp/image.h"
#include "bsp/display/mdp/tables.h"
#include "bsp/rex/rex.h"

namespace mdp {

// Signals of the graph task.
inline constexpr rex_sigs_type kSigQueue = 0x2;
inline constexpr rex_sigs_type kSigFinished = 0x8;
inline constexpr rex_sigs_type kSigIdle = 0x10;
inline constexpr rex_sigs_type kSigStop = 0x40000000;  // ends the task (tests, unload)
inline constexpr rex_sigs_type kGraphWaitMask = 0x601B | kSigStop;
// The signal a waiting caller (and the graph task waiting for the chip) sleeps on.
inline constexpr rex_sigs_type kSigReply = 0x2000000;

inline constexpr uint32_t kPackets = 16;
inline constexpr uint32_t kImageBuffers = 16;
inline constexpr uint32_t kReplySlots = 128;
inline constexpr uint32_t kImageObjects = 512;
inline constexpr uint32_t kImageMagic = 0xABCD0722;
inline constexpr uint32_t kIdleMs = 300000;
inline constexpr uint32_t kSyncTimeoutMs = 1000;
inline constexpr uint32_t kPollMs = 100;

// Command types.
enum class Command : uint32_t {
  kRegister = 0, kReplace = 1, kRemove = 2, kRemoveDest = 3, kRemoveLayer = 4, kEnable = 5,
  kSetupDest = 15, kReleaseBuffers = 17,
};

// Destination types.
inline constexpr uint32_t kDestUnused = 0xFFFF;
inline constexpr uint32_t kDestLcdMain = 0, kDestLcdSecondary = 1, kDestMddiMain = 2,
                          kDestMddiSecondary = 3, kDestExternal = 4, kDestTv = 5;

using Callback = void (*)(void* arg, uintptr_t result);
using ImageHandle = uintptr_t;

// What the device layer tells the engine and does for it.
struct DeviceHooks {
  uint32_t lcd_width = 240;
  uint32_t lcd_height = 320;
  uint32_t lcd_kind = 2;  // 2: MDDI panel
  // The display processor device's hold vote (control code 1).
  std::function<void(bool)> hold_vote;
  // The time a wait of the engine on the chip may take.
  uint32_t wait_ms = 500;
  // Sets the parallel LCD controller's window to the rectangle a transfer to destination type 0
  // (main) or 1 (secondary) is about to write; called just before that DMA starts.
  std::function<void(uint32_t dest_type, uint32_t x, uint32_t y, uint32_t width, uint32_t height)> lcd_window;
};

struct ClockVotes {
  std::array<uint32_t, 5> count{};
  bool clock_on = false;
};

class Mdp {
 public:
  explicit Mdp(DeviceHooks hooks);
  ~Mdp();
  Mdp(const Mdp&) = delete;
  Mdp& operator=(const Mdp&) = delete;

  // MDP start-up: maps the register blocks, clears the clock votes and initialises the engine
  // under clock vote 1 (once; again answers 1). 0 on failure: the layer stays uninitialised.
  uint32_t Startup();
  bool Initialised() const { return initialised_; }
  void StartGraphTask();
  void StartInterruptTask();
  // Ends both tasks (they answer nothing afterwards).
  void Stop();

  // Commands; each answers as the command table says, NULL/0 when refused.
  uintptr_t SendCommand(Command type, std::initializer_list<uint32_t> args);
  ImageHandle RegisterImage(const MdpImage& image);
  ImageHandle ReplaceImage(const MdpImage& image, ImageHandle handle);
  void RemoveImage(ImageHandle handle);
  void RemoveDestination(uint32_t dest);
  void RemoveLayer(uint32_t dest, uint32_t layer);
  bool EnableImage(ImageHandle handle, uint32_t value);
  void SetupDestination(uint32_t dest, uint32_t type, uint32_t width, uint32_t height);

  // The asynchronous update: TRUE once queued; `callback` (or none) runs with the result.
  bool Update(const MdpImage& image, Callback callback, void* arg);
  // The synchronous update: the result, NULL when 1000 ms pass first.
  uintptr_t UpdateSync(const MdpImage& image);

  // The engine reset.
  void Reset();

  // Observation for tests and diagnostics.
  uint32_t FreePackets();
  uint32_t FreeImageBuffers();
  ClockVotes Votes();
  bool EngineBusy();
  bool IdleTimerArmed();
  uint32_t ImageCount(uint32_t dest, uint32_t layer);
  rex_tcb_type* GraphTask() { return &graph_tcb_; }
  uint32_t DestinationType(uint32_t dest);
  bool DestinationEnabled(uint32_t dest);
  void SetDestinationEnabled(uint32_t dest, bool enabled);
  bool DmaIdle();
  uint32_t Dma2Transfers() const { return dma2_transfers_; }
  uint32_t DirectUpdates() const { return direct_updates_; }

 private:
  struct Entry {
    Entry* next = nullptr;
    Entry* prev = nullptr;
    uint32_t kind = 0;  // 0 update, 1 command
    Callback callback = nullptr;
    void* arg = nullptr;
  };
  struct Packet : Entry {
    uint32_t type = 0;
    uint32_t args[4] = {};
    MdpImage image{};  // the request of commands 0 and 1
  };
  struct ImageBuffer : Entry {
    MdpImage image{};
    Rect rect{};
    bool callback_done = false;
    // Its update reads the request's own memory by DMA: the buffer is finished when that ends.
    bool deferred = false;
  };
  struct List {
    Entry* head = nullptr;
    Entry* tail = nullptr;
    uint32_t count = 0;
    void PushBack(Entry* e);
    void Remove(Entry* e);
    Entry* PopFront();
  };
  struct ReplySlot {
    Mdp* owner = nullptr;
    rex_tcb_type* task = nullptr;
    uintptr_t result = 0;
    uint32_t ticket = 0;
    bool done = false;
  };
  struct ImageObject {
    uint32_t magic = 0;
    MdpImage registered{};
    MdpImage adjusted{};
    Geometry geometry{};
    uint32_t enable = 0;
    bool locked = false;
    ImageObject* next = nullptr;  // in its list or the free pool
  };
  struct Destination {
    uint32_t type = kDestUnused;
    uint32_t width_1 = 0, height_1 = 0;
    bool setup = false;
    ImageHandle background = 0;
  };
  struct OutBuffer {
    uint32_t phys = 0;
    uint8_t* virt = nullptr;
    uint32_t line_length = 0, height = 0, bpp = 0, type = 0;
    bool busy = false;
  };
  struct DmaJob {
    uint32_t addr, stride, width, height, x, y, bpp;
    uint32_t dest_type;
    int ppp_buffer;  // -1: direct from the request's memory
    bool split;
    ImageBuffer* owner;  // the update whose memory the transfer reads, finished when it ends
  };

  // Graph task and dispatcher (graph.cc).
  void GraphMain();
  void ProcessQueue();
  void RunFinished();
  void FinishLocked(ImageBuffer* b);
  void RunCommand(Packet* p);
  uintptr_t Execute(uint32_t type, const uint32_t* args, const MdpImage* image);
  uintptr_t Call(uint32_t type, std::initializer_list<uint32_t> args, const MdpImage* image);
  Packet* TakePacket();
  ImageBuffer* TakeImageBuffer();
  void Append(Entry* e);
  void PruneStale(const ImageBuffer& incoming);
  uint32_t TakeReplySlot(rex_tcb_type* task);
  static void ReplyCallback(void* arg, uintptr_t result);
  bool QueueUpdate(const MdpImage& image, Callback callback, void* arg);

  // Image lists (graph.cc).
  ImageObject* Live(ImageHandle handle);
  ImageHandle DoRegister(const MdpImage& image, bool locked);
  ImageHandle DoReplace(const MdpImage& image, ImageHandle handle);
  void DoRemove(ImageHandle handle);
  void DoRemoveWhere(uint32_t dest, int layer);
  void DoSetupDest(uint32_t dest, uint32_t type, uint32_t width, uint32_t height);
  void Unlink(ImageObject* o);

  // Engine (engine.cc, startup.cc).
  uint32_t EngineInit();
  void BaseRegisters();
  void LoadMatrix(const MatrixSet& set, const int32_t* rgb_to_yuv, const int32_t* limits);
  bool LoadRequestMatrix(const MdpImage& image);
  void LoadScaleSet(uint32_t direction, uint32_t source, uint32_t dest);
  void ClearWorkRegisters();
  uintptr_t DisplayUpdate(const MdpImage& image);
  bool Compose(const MdpImage& image, const Geometry& g, OutBuffer& out);
  bool DrawPiece(const MdpImage& image, const Geometry& g, const Rect& piece, OutBuffer& out);
  bool PppPass(const MdpImage& image, const Geometry& g, const Rect& piece, OutBuffer& out);
  int TakeOutBuffer();
  void QueueDma(const DmaJob& job);
  void StartDma(const DmaJob& job, bool last_line_only);
  void InterruptMain();
  void ServeInterrupt();
  bool WaitFor(rex_sigs_type sig, const std::function<bool()>& done);
  void Dump(rex_sigs_type sig);
  void Vote(uint32_t counter, bool up);
  void SwitchClock();
  void ResetLocked();
  void W(uint32_t offset, uint32_t value);
  uint32_t R(uint32_t offset);

  DeviceHooks hooks_;
  bool initialised_ = false;
  std::atomic<bool> graph_running_{false};
  rex_tcb_type graph_tcb_;
  rex_tcb_type ist_tcb_;
  bool ist_running_ = false;
  rex_timer_type idle_timer_;

  rex_crit_sect_type graph_lock_;
  rex_crit_sect_type mdp_lock_;
  rex_crit_sect_type sync_lock_;
  rex_crit_sect_type reply_lock_;

  std::array<Packet, kPackets> packets_;
  std::array<ImageBuffer, kImageBuffers> buffers_;
  List free_packets_, free_buffers_, pending_, finished_;
  std::array<ReplySlot, kReplySlots> replies_;
  uint32_t reply_counter_ = 0;
  std::atomic<bool> engine_busy_{false};

  std::array<ImageObject, kImageObjects> objects_;
  ImageObject* free_objects_ = nullptr;
  std::array<std::array<ImageObject*, kLayers>, kDestinations> lists_{};
  std::array<std::array<uint32_t, kLayers>, kDestinations> list_counts_{};
  std::array<Destination, kDestinations> dests_;
  // Read by callers without the MDP lock, which the graph task holds through a whole update.
  std::array<std::atomic<bool>, kDestinations> dest_enabled_{true, true, true, true};

  // Engine state.
  uint8_t* mdp_regs_ = nullptr;
  uint8_t* clock_regs_ = nullptr;
  uint8_t* bus_regs_ = nullptr;
  ClockVotes votes_;
  MatrixSet loaded_matrix_{};
  bool matrix_loaded_ = false;
  uint32_t scale_set_[2] = {kNoScaleSet, kNoScaleSet};
  void* white_ = nullptr;
  void* black_ = nullptr;
  std::array<OutBuffer, 3> ppp_buffers_;
  std::array<DmaJob, 3> dma_queue_{};
  uint32_t dma_queued_ = 0;
  bool dma_busy_ = false;
  DmaJob dma_current_{};
  bool dma_split_pending_ = false;
  bool ppp_busy_ = false;
  uint32_t ppp_direct_in_use_ = 0;
  uint32_t intr_mask_ = 0;
  bool in_isr_ = false;
  // The image buffer whose update the graph task runs now.
  ImageBuffer* current_buffer_ = nullptr;
  std::atomic<bool> clock_deferred_{false};
  rex_tcb_type* ppp_waiter_ = nullptr;
  std::atomic<uint32_t> dma2_transfers_{0};
  std::atomic<uint32_t> direct_updates_{0};
};

}  // namespace mdp
