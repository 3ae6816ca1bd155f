// The graph task, its command packets and image buffers, the reply ring and the image lists.
#include <cstring>

#include "bsp/display/mdp/mdp.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"

namespace mdp {

using rex::TaskScope;

// The list takes no lock of its own: once tasks run, the free and pending lists change under
// graph_lock_ and the finished list with interrupts locked. An entry has a single pair of links,
// so it can be on one list at a time.
void Mdp::List::PushBack(Entry* e) {
  e->next = nullptr;
  e->prev = tail;
  if (tail) tail->next = e; else head = e;
  tail = e;
  ++count;
}

// The entry must be on this list, because a missing neighbour is taken to mean that it is the head
// or the tail.
void Mdp::List::Remove(Entry* e) {
  if (e->prev) e->prev->next = e->next; else head = e->next;
  if (e->next) e->next->prev = e->prev; else tail = e->prev;
  e->next = e->prev = nullptr;
  --count;
}

Mdp::Entry* Mdp::List::PopFront() {
  Entry* e = head;
  if (e) Remove(e);
  return e;
}

// Fills the free lists. The kind set here, 1 for a command packet and 0 for an image buffer, is
// what ProcessQueue later uses to pick the right downcast, so it must stay as it is for the life
// of the entry.
Mdp::Mdp(DeviceHooks hooks) : hooks_(std::move(hooks)) {
  for (auto& p : packets_) {
    p.kind = 1;
    free_packets_.PushBack(&p);
  }
  for (auto& b : buffers_) {
    b.kind = 0;
    free_buffers_.PushBack(&b);
  }
  // Built from the last object down, so that objects_[0] ends up at the head and the first
  // registration gets handle 1.
  for (size_t i = kImageObjects; i-- > 0;) {
    objects_[i].next = free_objects_;
    free_objects_ = &objects_[i];
  }
  for (auto& r : replies_) r.owner = this;
  rex_def_timer(&idle_timer_, &graph_tcb_, kSigIdle);
}

Mdp::~Mdp() {
  // Both tasks must have ended before the buffers they work with are freed. The memory exists only
  // if EngineInit succeeded, since it frees its own allocations on failure.
  Stop();
  if (initialised_) {
    for (auto& b : ppp_buffers_) pmem_free(b.virt);
    pmem_free(white_);
    pmem_free(black_);
  }
}

void Mdp::StartGraphTask() {
  if (graph_running_) return;
  graph_running_ = true;
  rex_def_task(&graph_tcb_, 4096, 152, false, [this] { GraphMain(); });
}

void Mdp::StartInterruptTask() {
  if (ist_running_) return;
  ist_running_ = true;
  rex_def_task(&ist_tcb_, 2048, 90, true, [this] { InterruptMain(); });
  // Installed after the task is defined, because the handler signals its task block.
  hwdisplay::SetInterruptHandler([this] { rex_set_sigs(&ist_tcb_, 0x1); });
}

void Mdp::Stop() {
  // The graph task first: it may be waiting for a pass that the interrupt task completes.
  if (graph_running_) {
    rex_set_sigs(&graph_tcb_, kSigStop);
    rex_join_task(&graph_tcb_);
    graph_running_ = false;
  }
  if (ist_running_) {
    // Taken out before the task is stopped, so that new interrupts no longer signal a task that is
    // ending.
    hwdisplay::SetInterruptHandler(nullptr);
    rex_set_sigs(&ist_tcb_, kSigStop);
    rex_join_task(&ist_tcb_);
    ist_running_ = false;
  }
}

void Mdp::GraphMain() {
  platform::DebugPrintf("display_GraphTask...\r\n");
  for (;;) {
    const rex_sigs_type sigs = rex_wait(kGraphWaitMask);
    // Stop wins over other signals that arrive with it: nothing more is taken from the queue.
    if (sigs & kSigStop) return;
    if (sigs & kSigFinished) {
      // Cleared before the work, not after it: a buffer that finishes meanwhile sets the signal
      // again and causes another round. The queue signal below follows the same rule.
      rex_clr_sigs(&graph_tcb_, kSigFinished);
      RunFinished();
    }
    if (sigs & kSigQueue) {
      rex_clr_sigs(&graph_tcb_, kSigQueue);
      ProcessQueue();
    }
    // Handled after the queue on purpose. If an update in this same round has armed the timer
    // again, the old idle signal finds it running and does not release the engine.
    if (sigs & kSigIdle) {
      rex_clr_sigs(&graph_tcb_, kSigIdle);
      if (clock_deferred_.exchange(false)) SwitchClock();
      // The timer has fired (or was never armed): the engine goes idle. A deferred clock
      // switch-off while the timer runs leaves the hold vote alone.
      if (engine_busy_ && !rex_timer_armed(&idle_timer_)) {
        rex_clr_timer(&idle_timer_);
        if (hooks_.hold_vote) hooks_.hold_vote(false);
        Vote(0, false);
        engine_busy_ = false;
      }
    }
    rex_clr_sigs(&graph_tcb_, sigs & 0x6001);
  }
}

// Called with interrupts locked, also from interrupt context: the buffer's callback runs later on
// the graph task (signal 0x8).
void Mdp::FinishLocked(ImageBuffer* b) {
  finished_.PushBack(b);
  if (graph_running_) rex_set_sigs(&graph_tcb_, kSigFinished);
}

// Completes every finished buffer (result 1, unless its callback has run) and returns it to its
// free list.
void Mdp::RunFinished() {
  for (;;) {
    ImageBuffer* b;
    {
      // Interrupt context also appends to this list, so a task lock would not be enough. The
      // callback below runs with no lock held, and the free list, used by tasks, has graph_lock_.
      rex::IntLock lock;
      b = static_cast<ImageBuffer*>(finished_.PopFront());
    }
    if (b == nullptr) return;
    if (!b->callback_done && b->callback) b->callback(b->arg, 1);
    b->callback_done = true;
    b->deferred = false;
    rex::CritSect lock(&graph_lock_);
    free_buffers_.PushBack(b);
  }
}

// Takes entries one at a time in the order they were queued, so an update sees the effect of
// commands sent before it. graph_lock_ is dropped while an entry is worked on, which lets other
// tasks go on appending.
void Mdp::ProcessQueue() {
  for (;;) {
    Entry* e;
    {
      rex::CritSect lock(&graph_lock_);
      e = pending_.PopFront();
    }
    if (e == nullptr) break;
    if (e->kind == 1) {
      RunCommand(static_cast<Packet*>(e));
      continue;
    }
    auto* b = static_cast<ImageBuffer*>(e);
    // Stopped before the pass so that the idle time counts from the last update. The votes are
    // cast only on the change from idle to busy, and GraphMain withdraws them once on the way
    // back.
    rex_clr_timer(&idle_timer_);
    if (!engine_busy_) {
      if (hooks_.hold_vote) hooks_.hold_vote(true);
      Vote(0, true);
      engine_busy_ = true;
    }
    // Recycles buffers whose transfers have ended before starting another pass, so that callers
    // waiting in TakeImageBuffer are not held up by it.
    RunFinished();
    uintptr_t result;
    {
      rex::CritSect lock(&mdp_lock_);
      // Reset before the pass, since the test after it must reflect this pass and not an earlier
      // use of the buffer.
      b->deferred = false;
      current_buffer_ = b;
      result = DisplayUpdate(b->image);
      current_buffer_ = nullptr;
    }
    if (!b->callback_done && b->callback) b->callback(b->arg, result);
    b->callback_done = true;
    // A direct update's transfer still reads the request's memory: its buffer comes back through
    // the finished-buffer list when the transfer ends.
    if (result != 0 && b->deferred) continue;
    rex::CritSect lock(&graph_lock_);
    free_buffers_.PushBack(b);
  }
  // The queue is empty: start the countdown after which GraphMain lets the engine go idle.
  // Commands alone do not start it while the engine is idle.
  if (engine_busy_ && !rex_timer_armed(&idle_timer_)) rex_set_timer(&idle_timer_, kIdleMs);
}

void Mdp::RunCommand(Packet* p) {
  uintptr_t result;
  {
    rex::CritSect lock(&mdp_lock_);
    result = Execute(p->type, p->args, &p->image);
  }
  // Copied out first: once the packet is on the free list another task may take it and overwrite
  // these fields. The callback then runs without either lock.
  const Callback callback = p->callback;
  void* arg = p->arg;
  {
    rex::CritSect lock(&graph_lock_);
    free_packets_.PushBack(p);
  }
  if (callback) callback(arg, result);
}

// Runs with mdp_lock_ held. Register and replace return a handle or 0, enable returns 1 for a live
// handle, and the other commands and unknown types return 0.
uintptr_t Mdp::Execute(uint32_t type, const uint32_t* a, const MdpImage* image) {
  switch (static_cast<Command>(type)) {
    case Command::kRegister: return DoRegister(*image, false);
    case Command::kReplace: return DoReplace(*image, a[0]);
    case Command::kRemove: DoRemove(a[0]); return 0;
    case Command::kRemoveDest: DoRemoveWhere(a[0], -1); return 0;
    case Command::kRemoveLayer:
      // Without this test a layer of 0xFFFFFFFF would become -1 in the cast, which DoRemoveWhere
      // takes to mean every layer.
      if (a[1] < kLayers) DoRemoveWhere(a[0], static_cast<int>(a[1]));
      return 0;
    case Command::kEnable: {
      ImageObject* o = Live(a[0]);
      if (o == nullptr) return 0;
      // A locked object, such as a destination's background, keeps its value, yet the command
      // still returns 1.
      if (!o->locked) o->enable = a[1];
      return 1;
    }
    case Command::kSetupDest: DoSetupDest(a[0], a[1], a[2], a[3]); return 0;
    case Command::kReleaseBuffers: return 0;
  }
  return 0;
}

// Runs a command and waits for its result. With the graph task running, the command travels in a
// packet and the result comes back through a reply slot; otherwise it is executed right here.
// Arguments not given are passed as 0.
uintptr_t Mdp::Call(uint32_t type, std::initializer_list<uint32_t> args, const MdpImage* image) {
  if (!initialised_ || args.size() > 4) return 0;
  // The graph task would wait for a reply that only it can produce.
  if (rex_self() == &graph_tcb_) return 0;
  uint32_t a[4] = {};
  std::copy(args.begin(), args.end(), a);
  MdpImage copy{};
  if (image) copy = *image;
  if (!graph_running_) {
    rex::CritSect lock(&mdp_lock_);
    return Execute(type, a, &copy);
  }
  TaskScope scope;
  rex_tcb_type* self = rex_self();
  Packet* p = TakePacket();
  const uint32_t slot = TakeReplySlot(self);
  // A signal left from earlier is dropped before the packet is queued. Clearing it any later could
  // lose the real reply.
  rex_clr_sigs(self, kSigReply);
  p->type = type;
  std::copy(a, a + 4, p->args);
  p->image = copy;
  p->callback = ReplyCallback;
  p->arg = &replies_[slot];
  Append(p);
  rex_set_sigs(&graph_tcb_, kSigQueue);
  for (;;) {
    rex_wait(kSigReply);
    rex_clr_sigs(self, kSigReply);
    // The signal alone proves nothing, as it may belong to something else; only the slot's done
    // flag ends the wait.
    rex::CritSect lock(&reply_lock_);
    if (replies_[slot].done) return replies_[slot].result;
  }
}

uintptr_t Mdp::SendCommand(Command type, std::initializer_list<uint32_t> args) {
  return Call(static_cast<uint32_t>(type), args, nullptr);
}
ImageHandle Mdp::RegisterImage(const MdpImage& image) {
  return Call(static_cast<uint32_t>(Command::kRegister), {0}, &image);
}
ImageHandle Mdp::ReplaceImage(const MdpImage& image, ImageHandle handle) {
  return Call(static_cast<uint32_t>(Command::kReplace), {static_cast<uint32_t>(handle)}, &image);
}
void Mdp::RemoveImage(ImageHandle handle) {
  Call(static_cast<uint32_t>(Command::kRemove), {static_cast<uint32_t>(handle)}, nullptr);
}
void Mdp::RemoveDestination(uint32_t dest) {
  Call(static_cast<uint32_t>(Command::kRemoveDest), {dest}, nullptr);
}
void Mdp::RemoveLayer(uint32_t dest, uint32_t layer) {
  Call(static_cast<uint32_t>(Command::kRemoveLayer), {dest, layer}, nullptr);
}
bool Mdp::EnableImage(ImageHandle handle, uint32_t value) {
  return Call(static_cast<uint32_t>(Command::kEnable), {static_cast<uint32_t>(handle), value}, nullptr) != 0;
}
void Mdp::SetupDestination(uint32_t dest, uint32_t type, uint32_t width, uint32_t height) {
  Call(static_cast<uint32_t>(Command::kSetupDest), {dest, type, width, height}, nullptr);
}

// Blocks until a packet is free. The lock is released before each sleep, because the graph task
// needs it to put packets back.
Mdp::Packet* Mdp::TakePacket() {
  for (;;) {
    {
      rex::CritSect lock(&graph_lock_);
      if (Entry* e = free_packets_.PopFront()) return static_cast<Packet*>(e);
    }
    platform::SleepMs(kPollMs);
  }
}

Mdp::ImageBuffer* Mdp::TakeImageBuffer() {
  for (;;) {
    {
      rex::CritSect lock(&graph_lock_);
      if (Entry* e = free_buffers_.PopFront()) return static_cast<ImageBuffer*>(e);
    }
    platform::SleepMs(kPollMs);
  }
}

uint32_t Mdp::TakeReplySlot(rex_tcb_type* task) {
  rex::CritSect lock(&reply_lock_);
  // Slots are handed out in turn and wrap round, without a check that the slot's previous user has
  // finished.
  const uint32_t slot = reply_counter_++ % kReplySlots;
  replies_[slot].task = task;
  replies_[slot].result = 0;
  replies_[slot].done = false;
  ++replies_[slot].ticket;
  return slot;
}

void Mdp::ReplyCallback(void* arg, uintptr_t result) {
  auto* slot = static_cast<ReplySlot*>(arg);
  // Signalled under the lock: the caller sees `done` under it too, and may end its thread (and
  // its task block) as soon as it has.
  rex::CritSect lock(&slot->owner->reply_lock_);
  slot->result = result;
  slot->done = true;
  rex_set_sigs(slot->task, kSigReply);
}

void Mdp::Append(Entry* e) {
  rex::CritSect lock(&graph_lock_);
  // Pruning and appending share one hold of the lock, and pruning comes first so that the new
  // buffer is not compared with itself.
  if (e->kind == 0 && pending_.count > 0) PruneStale(*static_cast<ImageBuffer*>(e));
  pending_.PushBack(e);
}

// Drops queued updates that the incoming one would paint over. The old rectangle must lie wholly
// inside the new one, and the old update must be droppable or on another layer; an update on the
// same layer without the flag stays queued. The dropped one's callback gets result 1 and runs with
// graph_lock_ held, so it must not wait for the graph task.
void Mdp::PruneStale(const ImageBuffer& incoming) {
  for (Entry* e = pending_.head; e != nullptr;) {
    // Read now, because removing the entry clears its links.
    Entry* next = e->next;
    if (e->kind == 0) {
      auto* b = static_cast<ImageBuffer*>(e);
      if (incoming.rect.Contains(b->rect) &&
          ((b->image.flags & kFlagDroppable) || b->image.layer != incoming.image.layer)) {
        pending_.Remove(b);
        if (b->callback) b->callback(b->arg, 1);
        b->callback_done = true;
        free_buffers_.PushBack(b);
      }
    }
    e = next;
  }
}

// Returns true once the request is accepted; its result goes to the callback. On false the
// callback is not called. Validation comes first because image.dest is then used as an index.
bool Mdp::QueueUpdate(const MdpImage& image, Callback callback, void* arg) {
  if (!initialised_ || !ValidateImage(image)) return false;
  if (!dest_enabled_[image.dest]) return false;
  if (!graph_running_) {
    uintptr_t result;
    {
      rex::CritSect lock(&mdp_lock_);
      result = DisplayUpdate(image);
    }
    if (callback) callback(arg, result);
    return true;
  }
  ImageBuffer* b = TakeImageBuffer();
  b->image = image;
  b->rect = ComputeGeometry(image).screen;
  b->callback = callback;
  b->arg = arg;
  // Must be reset, since a recycled buffer still has it set and its new callback would be skipped.
  b->callback_done = false;
  // From here the buffer belongs to the graph task, which may already have recycled it, so it must
  // not be touched again.
  Append(b);
  rex_set_sigs(&graph_tcb_, kSigQueue);
  return true;
}

bool Mdp::Update(const MdpImage& image, Callback callback, void* arg) {
  if (rex_self() == &graph_tcb_) return false;
  return QueueUpdate(image, callback, arg);
}

// Queues an update and waits for its result, one caller at a time under sync_lock_. A return of 0
// can mean a refused request, a failed pass or a timeout.
uintptr_t Mdp::UpdateSync(const MdpImage& image) {
  if (rex_self() == &graph_tcb_ || !initialised_) return 0;
  TaskScope scope;
  rex_tcb_type* self = rex_self();
  rex::CritSect sync(&sync_lock_);
  const uint32_t slot = TakeReplySlot(self);
  rex_clr_sigs(self, kSigReply);
  rex_timer_type timer;
  // The timer raises the same signal as the reply, so a single wait covers both. The loop then
  // tells them apart, looking at the done flag first so that a reply arriving together with the
  // timeout still counts.
  rex_def_timer(&timer, self, kSigReply);
  rex_set_timer(&timer, kSyncTimeoutMs);
  if (!QueueUpdate(image, ReplyCallback, &replies_[slot])) return 0;
  for (;;) {
    rex_wait(kSigReply);
    rex_clr_sigs(self, kSigReply);
    {
      rex::CritSect lock(&reply_lock_);
      if (replies_[slot].done) return replies_[slot].result;
    }
    if (!rex_timer_armed(&timer)) return 0;
  }
}

// ---- image lists --------------------------------------------------------------------------

Mdp::ImageObject* Mdp::Live(ImageHandle handle) {
  // Handles are the object's index plus one, which leaves 0 free to mean failure. The magic is
  // cleared on removal, so the handle of a removed object is refused.
  if (handle == 0 || handle > kImageObjects) return nullptr;
  ImageObject* o = &objects_[handle - 1];
  return o->magic == kImageMagic ? o : nullptr;
}

ImageHandle Mdp::DoRegister(const MdpImage& image, bool locked) {
  if (!ValidateImage(image) || free_objects_ == nullptr) return 0;
  ImageObject* o = free_objects_;
  free_objects_ = o->next;
  o->magic = kImageMagic;
  o->registered = o->adjusted = image;
  o->geometry = ComputeGeometry(image);
  o->enable = 1;
  o->locked = locked;
  // New objects go to the front, so each layer's list runs from newest to oldest.
  o->next = lists_[image.dest][image.layer];
  lists_[image.dest][image.layer] = o;
  ++list_counts_[image.dest][image.layer];
  return static_cast<ImageHandle>(o - objects_.data()) + 1;
}

// Finds the list through the adjusted image, so it must be called before that image's destination
// or layer is overwritten.
void Mdp::Unlink(ImageObject* o) {
  const uint32_t d = o->adjusted.dest, l = o->adjusted.layer;
  for (ImageObject** p = &lists_[d][l]; *p != nullptr; p = &(*p)->next) {
    if (*p == o) {
      *p = o->next;
      --list_counts_[d][l];
      break;
    }
  }
  o->next = nullptr;
}

ImageHandle Mdp::DoReplace(const MdpImage& image, ImageHandle handle) {
  ImageObject* o = Live(handle);
  if (o == nullptr || !ValidateImage(image)) return 0;
  // An object that stays on its layer keeps its place in the list; one that moves goes to the
  // front of the new list. Its handle, enable value and lock are unchanged.
  if (image.dest != o->adjusted.dest || image.layer != o->adjusted.layer) {
    Unlink(o);
    o->next = lists_[image.dest][image.layer];
    lists_[image.dest][image.layer] = o;
    ++list_counts_[image.dest][image.layer];
  }
  o->registered = o->adjusted = image;
  o->geometry = ComputeGeometry(image);
  return handle;
}

void Mdp::DoRemove(ImageHandle handle) {
  ImageObject* o = Live(handle);
  if (o == nullptr) return;
  Unlink(o);
  o->magic = 0;
  o->next = free_objects_;
  free_objects_ = o;
}

// A negative layer means all layers. Locked objects are left in place.
void Mdp::DoRemoveWhere(uint32_t dest, int layer) {
  if (dest >= kDestinations) return;
  for (uint32_t l = 0; l < kLayers; ++l) {
    if (layer >= 0 && static_cast<uint32_t>(layer) != l) continue;
    for (ImageObject* o = lists_[dest][l]; o != nullptr;) {
      // Saved first, because DoRemove reuses the link for the free list.
      ImageObject* next = o->next;
      if (!o->locked) DoRemove(static_cast<ImageHandle>(o - objects_.data()) + 1);
      o = next;
    }
  }
}

void Mdp::DoSetupDest(uint32_t dest, uint32_t type, uint32_t width, uint32_t height) {
  if (dest >= kDestinations || type > kDestTv || width == 0 || height == 0 || width > 1024 ||
      height > 1024) {
    return;
  }
  Destination& d = dests_[dest];
  d.type = type;
  d.width_1 = width - 1;
  d.height_1 = height - 1;
  // A later call changes only the type and size; the background is registered once, on the first
  // call.
  if (d.setup) return;
  d.setup = true;
  MdpImage bg{};
  bg.dest = dest;
  bg.type = kTypeRgb565;
  bg.plane0 = pmem_get_phys_addr(black_);
  bg.line_length = 256;
  // black_ holds 256 lines of 256 two-byte pixels, so a larger destination is covered by scaling.
  // For 240 by 320 the crop is 240 by 256 and the height is stretched to 320. The limit of 1024 is
  // four times 256, the largest enlargement ValidateImage accepts.
  bg.crop_right = std::min<uint32_t>(width, 256) - 1;
  bg.crop_bottom = std::min<uint32_t>(height, 256) - 1;
  bg.layer = 9;
  if (width > 256 || height > 256) {
    bg.flags = kFlagScaleFree;
    bg.scaled_w = width;
    bg.scaled_h = height;
  }
  d.background = DoRegister(bg, true);
}

// ---- observation --------------------------------------------------------------------------

uint32_t Mdp::FreePackets() {
  rex::CritSect lock(&graph_lock_);
  return free_packets_.count;
}
uint32_t Mdp::FreeImageBuffers() {
  rex::CritSect lock(&graph_lock_);
  return free_buffers_.count;
}
ClockVotes Mdp::Votes() {
  rex::IntLock lock;
  return votes_;
}
bool Mdp::DmaIdle() {
  rex::IntLock lock;
  return !dma_busy_;
}
bool Mdp::EngineBusy() { return engine_busy_; }
bool Mdp::IdleTimerArmed() { return rex_timer_armed(&idle_timer_); }
uint32_t Mdp::ImageCount(uint32_t dest, uint32_t layer) {
  rex::CritSect lock(&mdp_lock_);
  return dest < kDestinations && layer < kLayers ? list_counts_[dest][layer] : 0;
}
uint32_t Mdp::DestinationType(uint32_t dest) {
  rex::CritSect lock(&mdp_lock_);
  return dest < kDestinations ? dests_[dest].type : kDestUnused;
}
bool Mdp::DestinationEnabled(uint32_t dest) { return dest < kDestinations && dest_enabled_[dest]; }
void Mdp::SetDestinationEnabled(uint32_t dest, bool enabled) {
  if (dest < kDestinations) dest_enabled_[dest] = enabled;
}

}  // namespace mdp
