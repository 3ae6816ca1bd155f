/*
 * Runs a cooperative event loop over a fixed table of tasks. Each step serves one thing: a task
 * with posted message bits, else one deferred call, else one event-ready task of the lowest
 * priority number. Tasks are linked by 8-bit ids in which 0 means none, and one next field serves
 * both the free list and the event queues. Posting work wakes the loop only when it is not marked
 * awake. The deferred ring has a mutex of its own; the task lists are changed without one.
 */
#include "media/manager/framework/scheduler.h"

#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "platform/kernel/kernel.h"

namespace {

std::atomic<MFW_Scheduler*> g_current{nullptr};

MFW_Task* TaskById(MFW_Scheduler* s, uint8_t id) { return id == 0 ? nullptr : &s->tasks[id - 1]; }

bool ValidTask(const MFW_Scheduler* s, const MFW_Task* t) {
  return t >= s->tasks && t < s->tasks + kMfwTaskCount;
}

void Wake(MFW_Scheduler* s) {
  if (!s->awake.load()) SetEvent(s->wake_event);
}

// prev trails the walk so that removing the last task can move the tail back. For a sole entry
// both ends become 0.
void UnlinkMessage(MFW_Scheduler* s, MFW_Task* task) {
  if (!task->in_message_list) return;
  uint8_t prev = 0;
  for (uint8_t id = s->message_head; id != 0; id = TaskById(s, id)->next_message) {
    if (id == task->id) {
      if (prev == 0) s->message_head = task->next_message;
      else TaskById(s, prev)->next_message = task->next_message;
      if (s->message_tail == id) s->message_tail = prev;
      break;
    }
    prev = id;
  }
  task->next_message = 0;
  task->in_message_list = false;
}

void UnlinkEvent(MFW_Scheduler* s, MFW_Task* task) {
  if (!task->in_event_queue) return;
  // The queue is found by the task's current priority, which must therefore not change while the
  // task is queued.
  uint8_t& head = s->event_heads[task->priority];
  uint8_t& tail = s->event_tails[task->priority];
  uint8_t prev = 0;
  for (uint8_t id = head; id != 0; id = TaskById(s, id)->next) {
    if (id == task->id) {
      if (prev == 0) head = task->next;
      else TaskById(s, prev)->next = task->next;
      if (tail == id) tail = prev;
      break;
    }
    prev = id;
  }
  task->next = 0;
  task->in_event_queue = false;
}

// One step of the loop: messages first, then one deferred call, then one event-ready task by
// priority. False when nothing was found.
bool Step(MFW_Scheduler* s) {
  if (s->message_head != 0) {
    MFW_Task* task = TaskById(s, s->message_head);
    s->message_head = task->next_message;
    if (s->message_head == 0) s->message_tail = 0;
    task->next_message = 0;
    task->in_message_list = false;
    const uint8_t bits = task->pending_bits;
    // The bits are cleared and the task unlinked before the handler runs, so the handler can post
    // to its own task and have it queued anew.
    task->pending_bits = 0;
    if (task->message_handler) task->message_handler(task->context, bits);
    return true;
  }

  MFW_Deferred call{};
  bool have_call = false;
  // The first look, without the mutex, saves a lock when the ring is empty. The slot is tested
  // again under the mutex before it is used.
  if (s->ring[s->deferred_read].in_use.load() && OSAL_MutexLock(s->ring_mutex) == 0) {
    MFW_DeferredSlot& slot = s->ring[s->deferred_read];
    if (slot.in_use) {
      // Copied out so that the callback runs with the slot free and the mutex released, and can
      // itself post.
      call = slot.call;
      slot.in_use = 0;
      ++s->deferred_read;
      have_call = true;
    }
    OSAL_MutexUnlock(s->ring_mutex);
  }
  if (have_call) {
    if (call.channel && call.channel->callback) {
      call.channel->callback(call.channel->context, call.payload, call.channel);
    }
    return true;
  }

  for (int p = 0; p < kMfwPriorityCount; ++p) {
    if (s->event_heads[p] == 0) continue;
    MFW_Task* task = TaskById(s, s->event_heads[p]);
    s->event_heads[p] = task->next;
    if (s->event_heads[p] == 0) s->event_tails[p] = 0;
    task->next = 0;
    task->in_event_queue = false;
    const uint8_t delivered = task->signalled & task->wait_mask;
    // Delivery uses the wait up: the task must call MFW_TaskWaitEvents again before the same event
    // can be signalled to it.
    task->wait_mask &= ~delivered;
    task->signalled &= ~delivered;
    if (task->event_handler) task->event_handler(task->context, delivered);
    return true;
  }
  return false;
}

bool RingSlotInUse(MFW_Scheduler* s) { return s->ring[s->deferred_read].in_use.load() != 0; }

void InitTask(MFW_Task& task, uint8_t id, uint8_t next_free) {
  task = MFW_Task{};
  task.id = id;
  // The high byte keeps the slot's index, which TaskFromHandle depends on; the low byte is the
  // status.
  for (int k = 0; k < 8; ++k) task.event_slots[k] = static_cast<uint16_t>(k << 8);
  task.next = next_free;
  task.priority = kMfwLowestPriority;
}

// Steps back from slot k to slot 0 and from there to the start of the task that contains it. A
// handle to slot 3 holds 0x0300 to 0x03FF, so k is 3.
MFW_Task* TaskFromHandle(MFW_EventHandle handle) {
  const int k = *handle >> 8;
  if (k > 7) return nullptr;
  auto* base = reinterpret_cast<char*>(handle - k) - offsetof(MFW_Task, event_slots);
  return reinterpret_cast<MFW_Task*>(base);
}

}  // namespace

MFW_Scheduler* MFW_CurrentScheduler() { return g_current.load(); }

int MFW_SchedulerCreate(MFW_Scheduler** out) {
  if (out == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* s = new (std::nothrow) MFW_Scheduler{};
  if (s == nullptr) return mfw::kNoMemory;
  s->ring = new (std::nothrow) MFW_DeferredSlot[kMfwDeferredCount]();
  if (s->ring == nullptr || OSAL_MutexCreate(&s->ring_mutex) != 0 ||
      OSAL_MutexCreate(&s->loop_mutex) != 0 || OSAL_CreateEvent(&s->wake_event) != 0 ||
      s->wake_event == nullptr) {
    // Destroy tests each handle before closing it, so it can also clear away a half-built
    // scheduler.
    MFW_SchedulerDestroy(s);
    return mfw::kFail;
  }
  for (int i = 0; i < kMfwTaskCount; ++i) {
    InitTask(s->tasks[i], static_cast<uint8_t>(i + 1),
             static_cast<uint8_t>(i + 1 < kMfwTaskCount ? i + 2 : 0));
  }
  s->free_head = 1;
  g_current.store(s);
  *out = s;
  return 0;
}

int MFW_SchedulerDestroy(MFW_Scheduler* s) {
  if (s == nullptr) return mfw::kBadArg;
  MFW_Scheduler* expected = s;
  // Clears the current scheduler only if it is this one; one created later stays current.
  g_current.compare_exchange_strong(expected, nullptr);
  delete[] s->ring;
  if (s->ring_mutex) OSAL_MutexClose(s->ring_mutex);
  if (s->loop_mutex) OSAL_MutexClose(s->loop_mutex);
  if (s->wake_event) OSAL_CloseHandle(s->wake_event);
  delete s;
  return 0;
}

int MFW_SchedulerRun(MFW_Scheduler* s) {
  if (s == nullptr) return mfw::kBadArg;
  s->running = 1;
  s->awake = 1;
  // Held for the whole run, so that Stop can wait for the loop to end by locking the same mutex.
  if (OSAL_MutexLock(s->loop_mutex) != 0) return mfw::kFail;
  while (s->running.load()) {
    const bool found = Step(s);
    // awake drops before the deferred ring is looked at again. A post that came after Step's look
    // but still saw awake set sends no wake-up, and the second look finds it.
    s->awake = 0;
    if (!found && s->message_head == 0 && !RingSlotInUse(s) && s->running.load()) {
      WaitForSingleObject(s->wake_event, INFINITE);
    }
    s->awake = 1;
  }
  OSAL_MutexUnlock(s->loop_mutex);
  return 2;
}

// Serves work on the caller's thread until a step finds none, without ever sleeping, and returns
// the number of steps. Handlers that keep posting keep it going.
int MFW_SchedulerRunPending(MFW_Scheduler* s) {
  if (s == nullptr) return mfw::kBadArg;
  int steps = 0;
  while (Step(s)) ++steps;
  return steps;
}

int MFW_SchedulerStop(MFW_Scheduler* s) {
  if (s == nullptr) return mfw::kBadArg;
  s->running = 0;
  // Set whatever awake says, so that a loop about to sleep returns from its wait at once and sees
  // running at 0.
  SetEvent(s->wake_event);
  if (OSAL_MutexLock(s->loop_mutex) != 0) return mfw::kFail;
  return OSAL_MutexUnlock(s->loop_mutex);
}

// The argument is the address of a scheduler pointer, read on the new thread, so that variable
// must live until the thread has started.
DWORD MFW_MainThread(void* scheduler_address) {
  MFW_SchedulerRun(*static_cast<MFW_Scheduler**>(scheduler_address));
  return 0;
}

int MFW_TaskCreate(MFW_Task** out, uint8_t priority, MFW_EventHandler event_handler,
                   MFW_MessageHandler message_handler, void* context) {
  return MFW_TaskCreateOn(MFW_CurrentScheduler(), out, priority, event_handler, message_handler,
                          context);
}

int MFW_TaskCreateOn(MFW_Scheduler* s, MFW_Task** out, uint8_t priority,
                     MFW_EventHandler event_handler, MFW_MessageHandler message_handler,
                     void* context) {
  if (s == nullptr || out == nullptr) return mfw::kBadArg;
  if (s->free_head == 0) return mfw::kFail;
  MFW_Task* task = TaskById(s, s->free_head);
  s->free_head = task->next;
  task->next = 0;
  task->priority = priority > kMfwLowestPriority ? kMfwLowestPriority : priority;
  task->event_handler = event_handler;
  task->message_handler = message_handler;
  task->context = context;
  task->scheduler = s;
  *out = task;
  return 0;
}

int MFW_TaskCancel(MFW_Task* task) {
  if (task == nullptr) return mfw::kBadArg;
  if (MFW_Scheduler* s = task->scheduler) {
    UnlinkMessage(s, task);
    UnlinkEvent(s, task);
  }
  task->pending_bits = 0;
  task->wait_mask = 0;
  task->signalled = 0;
  return 0;
}

int MFW_TaskDelete(MFW_Task* task) {
  if (task == nullptr) return mfw::kBadArg;
  // Must come first: InitTask wipes the links and would cut a list that the task is still on.
  MFW_TaskCancel(task);
  // The free list lives in the scheduler that owns the record, attached or not.
  MFW_Scheduler* owner = reinterpret_cast<MFW_Scheduler*>(
      reinterpret_cast<char*>(task - (task->id - 1)) - offsetof(MFW_Scheduler, tasks));
  const uint8_t id = task->id;
  InitTask(*task, id, owner->free_head);
  // A task may be deleted once only. A second call in a row would link the head of the free list
  // to itself.
  owner->free_head = id;
  return 0;
}

int MFW_TaskAttach(MFW_Scheduler* s, MFW_Task* task) {
  if (s == nullptr || task == nullptr) return mfw::kBadArg;
  if (task->id < 1 || task->id > kMfwTaskCount || !ValidTask(s, task)) return mfw::kFail;
  task->scheduler = s;
  return 0;
}

int MFW_TaskDetach(MFW_Scheduler* s, MFW_Task* task) {
  if (s == nullptr || task == nullptr) return mfw::kBadArg;
  if (task->id < 1 || task->id > kMfwTaskCount || !ValidTask(s, task)) return mfw::kFail;
  // Comes before the pointer is cleared, because Cancel reaches the lists through it.
  MFW_TaskCancel(task);
  task->scheduler = nullptr;
  return 0;
}

int MFW_TaskPostMessage(MFW_Task* task, uint8_t bits) {
  if (task == nullptr || task->scheduler == nullptr) return mfw::kBadArg;
  // Nonzero pending_bits stand for being on the message list, and a post of 0 would break that
  // rule.
  if (bits == 0) return mfw::kFail;
  // Posts made before the handler runs are merged: 0x01 and then 0x04 lead to one call with 0x05,
  // and the second post returns 1.
  if (task->pending_bits != 0) {
    task->pending_bits |= bits;
    return 1;
  }
  MFW_Scheduler* s = task->scheduler;
  task->pending_bits = bits;
  task->next_message = 0;
  task->in_message_list = true;
  if (s->message_tail == 0) s->message_head = task->id;
  else TaskById(s, s->message_tail)->next_message = task->id;
  s->message_tail = task->id;
  Wake(s);
  return 0;
}

// Adds to the events already waited for. A signal that reached the task while it had no scheduler
// was only recorded; this call queues the task once one is attached.
int MFW_TaskWaitEvents(MFW_Task* task, uint8_t mask) {
  if (task == nullptr) return mfw::kBadArg;
  task->wait_mask |= mask;
  // Events signalled earlier and now waited for make the task ready at once.
  if ((task->signalled & task->wait_mask) && !task->in_event_queue && task->scheduler) {
    MFW_Scheduler* s = task->scheduler;
    uint8_t& tail = s->event_tails[task->priority];
    if (tail == 0) s->event_heads[task->priority] = task->id;
    else TaskById(s, tail)->next = task->id;
    tail = task->id;
    task->in_event_queue = true;
    Wake(s);
  }
  return 0;
}

int MFW_TaskGetEvent(MFW_Task* task, uint8_t mask, MFW_EventHandle* out) {
  if (task == nullptr || out == nullptr) return mfw::kBadArg;
  // Exactly one bit must be set: 0x08 gives slot 3, while 0x06 & 0x05 leaves 0x04 and fails.
  if (mask == 0 || (mask & (mask - 1)) != 0) return mfw::kFail;
  const int k = __builtin_ctz(mask);
  *out = &task->event_slots[k];
  return 0;
}

int MFW_EventSignalStatus(MFW_EventHandle handle, uint8_t status) {
  if (handle == nullptr) return mfw::kBadArg;
  MFW_Task* task = TaskFromHandle(handle);
  if (task == nullptr) return mfw::kBadArg;
  const int k = *handle >> 8;
  const uint8_t mask = static_cast<uint8_t>(1u << k);
  if ((task->wait_mask & mask) == 0) return mfw::kNotWaited;
  *handle = static_cast<uint16_t>(k << 8 | status);
  // A task is queued once however many events arrive; the later ones gather in signalled and reach
  // the handler in the same call.
  const bool already = (task->signalled & task->wait_mask) != 0;
  task->signalled |= mask;
  if (already || task->in_event_queue || task->scheduler == nullptr) return 0;
  MFW_Scheduler* s = task->scheduler;
  uint8_t& tail = s->event_tails[task->priority];
  if (tail == 0) s->event_heads[task->priority] = task->id;
  else TaskById(s, tail)->next = task->id;
  tail = task->id;
  task->in_event_queue = true;
  Wake(s);
  return 0;
}

int MFW_EventSignal(MFW_EventHandle handle) { return MFW_EventSignalStatus(handle, 0); }

uint8_t MFW_EventStatus(MFW_EventHandle handle) {
  return handle ? static_cast<uint8_t>(*handle & 0xFF) : 0;
}

int MFW_PostDeferred(MFW_Scheduler* s, const MFW_Deferred* call) {
  if (s == nullptr || call == nullptr) return mfw::kBadArg;
  if (OSAL_MutexLock(s->ring_mutex) != 0) return mfw::kFail;
  MFW_DeferredSlot& slot = s->ring[s->deferred_write];
  // The slot at the write index is still in use only when the ring is full; the call is then
  // refused and nothing is overwritten.
  if (slot.in_use) {
    OSAL_MutexUnlock(s->ring_mutex);
    return mfw::kBadArg;
  }
  slot.call = *call;
  slot.in_use.store(1);
  ++s->deferred_write;
  if (OSAL_MutexUnlock(s->ring_mutex) != 0) return mfw::kFail;
  Wake(s);
  return 0;
}

// Purged calls keep their slots and only lose their channel, so the ring stays unbroken and Step
// passes them by. A call that Step has already copied out is still delivered.
int MFW_PurgeDeferred(MFW_Scheduler* s, const MFW_Channel* channel) {
  if (s == nullptr || channel == nullptr) return mfw::kBadArg;
  if (OSAL_MutexLock(s->ring_mutex) != 0) return mfw::kFail;
  // i wraps from 255 to 0. The walk ends at the first free slot or, in a full ring, after one
  // round.
  for (uint8_t i = s->deferred_read; ; ++i) {
    MFW_DeferredSlot& slot = s->ring[i];
    if (!slot.in_use) break;
    if (slot.call.channel == channel) slot.call.channel = nullptr;
    if (static_cast<uint8_t>(i + 1) == s->deferred_read) break;
  }
  return OSAL_MutexUnlock(s->ring_mutex);
}
