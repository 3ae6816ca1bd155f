// The media task scheduler and the main media thread.
//
// Everything the media framework does runs as cooperative tasks of one scheduler on one thread,
// the main media thread. A task has a message handler, called with the message bits posted to
// it (bits posted before it runs coalesce into one call), and an event handler, called with the
// events it waited for once one of them is signalled. Handlers run to completion and must not
// block.
//
// Threading contract: tasks, message bits and events belong to the main media thread; only code
// running there (handlers, and set-up before the loop starts) posts bits or signals events. Any
// other thread reaches the framework only through MFW_PostDeferred (or a channel post built on
// it): the call runs later on the main media thread.
//
// Allocation: none after MFW_SchedulerCreate: 32 fixed tasks, a fixed 256-entry ring.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/types.h"

struct MFW_Scheduler;
struct MFW_Channel;

using MFW_EventHandler = void (*)(void* context, uint8_t events);
using MFW_MessageHandler = void (*)(void* context, uint8_t bits);
// A deferred call's target: callback(context, payload of eight words, channel).
using MFW_ChannelCallback = void (*)(void* context, uintptr_t* payload, MFW_Channel* channel);

// The head of every record a deferred call can target: the message agent's IO handles (`owner`
// is the agent) and the channel records of MFW_ChannelCreate (`owner` is null).
struct MFW_Channel {
  void* owner;
  MFW_ChannelCallback callback;
  void* context;
};

// The handle of one of a task's eight events: the address of the task's event slot k, which
// holds k in its high byte and the status of its last signal in its low byte.
using MFW_EventHandle = uint16_t*;

inline constexpr int kMfwTaskCount = 32;
inline constexpr int kMfwDeferredCount = 256;
inline constexpr int kMfwPriorityCount = 5;
inline constexpr uint8_t kMfwLowestPriority = 4;

struct MFW_Task {
  uint8_t id;                // 1..32
  uint16_t event_slots[8];  // slot k holds k << 8 | last status
  uint8_t next;              // free list or event queue
  uint8_t next_message;      // message list
  uint8_t priority;          // 0 is served first
  uint8_t pending_bits;
  uint8_t wait_mask;
  uint8_t signalled;
  bool in_message_list;
  bool in_event_queue;
  MFW_Scheduler* scheduler;
  MFW_EventHandler event_handler;
  MFW_MessageHandler message_handler;
  void* context;
};

struct MFW_Deferred {
  MFW_Channel* channel;
  uintptr_t payload[8];
};

struct MFW_DeferredSlot {
  std::atomic<uint32_t> in_use;  // written under the ring mutex, read by the loop without it
  MFW_Deferred call;
};

struct MFW_Scheduler {
  uint8_t message_head, message_tail;
  uint8_t deferred_read, deferred_write;  // wrap at 256
  uint8_t event_heads[kMfwPriorityCount];
  uint8_t event_tails[kMfwPriorityCount];
  std::atomic<uint8_t> running;
  MFW_DeferredSlot* ring;
  HANDLE ring_mutex;
  HANDLE loop_mutex;
  HANDLE wake_event;  // auto-reset
  std::atomic<uint8_t> awake;
  uint8_t free_head;
  MFW_Task tasks[kMfwTaskCount];  // ids 1..32; id 0 is "none" in every chain
};

// The scheduler MFW_SchedulerCreate made last (task creation uses it), or null.
MFW_Scheduler* MFW_CurrentScheduler();

// 0; -9 null out; -2 no memory; -1 a mutex or the event could not be made.
int MFW_SchedulerCreate(MFW_Scheduler** out);
int MFW_SchedulerDestroy(MFW_Scheduler* scheduler);  // -9 null
// The loop. 2 when stopped; -1 when the loop mutex cannot be taken; -9 null.
int MFW_SchedulerRun(MFW_Scheduler* scheduler);
// Runs loop steps on the calling thread until none finds work; returns the number run. For a
// caller that is the main media thread without the loop (set-up, tests).
int MFW_SchedulerRunPending(MFW_Scheduler* scheduler);
// Returns once the loop has left (it waits for the loop mutex). 0, or -1 on a mutex failure.
int MFW_SchedulerStop(MFW_Scheduler* scheduler);
// Thread procedure of the main media thread: `scheduler_address` points at the scheduler
// pointer (the framework context's first word). Returns 0.
DWORD MFW_MainThread(void* scheduler_address);

// Takes the first free task (a deleted task's id comes back first). -9 without a scheduler or
// out pointer, -1 when all 32 are in use. Priority 0..4 (above 4 is taken as 4).
int MFW_TaskCreate(MFW_Task** out, uint8_t priority, MFW_EventHandler event_handler,
                   MFW_MessageHandler message_handler, void* context);
int MFW_TaskCreateOn(MFW_Scheduler* scheduler, MFW_Task** out, uint8_t priority,
                     MFW_EventHandler event_handler, MFW_MessageHandler message_handler,
                     void* context);
int MFW_TaskDelete(MFW_Task* task);  // -9 null
int MFW_TaskAttach(MFW_Scheduler* scheduler, MFW_Task* task);  // -1 for an id outside 1..32
int MFW_TaskDetach(MFW_Scheduler* scheduler, MFW_Task* task);
// 0 queued the task; 1 the bits joined bits already pending; -1 for 0 bits; -9 null.
int MFW_TaskPostMessage(MFW_Task* task, uint8_t bits);
int MFW_TaskWaitEvents(MFW_Task* task, uint8_t mask);
// `mask` must have exactly one bit set (-1 otherwise).
int MFW_TaskGetEvent(MFW_Task* task, uint8_t mask, MFW_EventHandle* out);
// Takes the task off the scheduler's queues and forgets its waits, signals and pending bits.
int MFW_TaskCancel(MFW_Task* task);
// 0; -7 when the task does not wait for that event; -9 null.
int MFW_EventSignal(MFW_EventHandle handle);
// The same, recording `status` in the slot's low byte for the woken task to read.
int MFW_EventSignalStatus(MFW_EventHandle handle, uint8_t status);
uint8_t MFW_EventStatus(MFW_EventHandle handle);

// Any thread. Copies the call into the ring. 0; -9 null or the ring full (256 undelivered
// calls); -1 on a mutex failure.
int MFW_PostDeferred(MFW_Scheduler* scheduler, const MFW_Deferred* call);
// Any thread. Pending calls to `channel` are skipped, not run. 0; -9 null; -1 mutex failure.
int MFW_PurgeDeferred(MFW_Scheduler* scheduler, const MFW_Channel* channel);

// The payload that makes a deferred-destruction callback free its object.
inline constexpr uintptr_t kMfwDestroyMark = 0xFFDEADFF;
inline bool MFW_IsDestroyPayload(const uintptr_t* payload) {
  return payload[0] == kMfwDestroyMark && payload[1] == kMfwDestroyMark &&
         payload[2] == kMfwDestroyMark && payload[3] == kMfwDestroyMark;
}
