/*
 * Pulls media buffers from an upstream port and feeds them to a decoder service, either directly
 * or through a ring that a pacing thread empties at the frame rate. The task handles arriving
 * buffers and the graph's notifications, while the service reports from its own thread through
 * OnServiceEvent. The pacing mutex guards the ring, the interval and the command while the pacing
 * thread runs. Finished buffers come back through the buffer-done channel, which releases them,
 * wakes a blocked arrival and reports the end of the stream. Connecting comes before running, as
 * it starts the service and, for paced streams, the thread.
 */
#include "media/manager/framework/decoder_sink.h"

#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "platform/kernel/kernel.h"

// The buffer-done channel's context: it outlives the sink until the calls posted before the
// sink's destruction have run, so that a late finished buffer is still given back.
struct DoneLink {
  // Null once the sink is destroyed, so handlers must test it.
  MFW_DecoderSink* sink;
  MFW_ChannelRecord* channel;
  MFW_Channel free_channel;
};

namespace {

// Posted in place of a buffer address; an aligned MFW_MediaBuffer pointer cannot be 1.
constexpr uintptr_t kStoppedReport = 1;

// Valid only while object is the first member of MFW_DecoderSink.
MFW_DecoderSink* Sink(MFW_Object* object) { return reinterpret_cast<MFW_DecoderSink*>(object); }

void ReleaseElement(void* element) { MFW_PoolRelease(*static_cast<MFW_MediaBuffer**>(element)); }

bool IsEndOfStream(const MFW_MediaBuffer* b) { return b->flags == kMfwBufferEndOfStream; }

void ReportFailure(MFW_DecoderSink* s) {
  MFW_ComponentChildEvent(s->object.owner, kMfwEventError, static_cast<uintptr_t>(-1), 0);
}

// Pulls the next buffer unless one is on its way or the stream has ended.
void Pull(MFW_DecoderSink* s) {
  if (s->pulling || s->ended || s->upstream == nullptr || s->upstream->ops.get_buffer == nullptr) return;
  // The wait and the pulling flag are set before the call, so a buffer delivered during get_buffer
  // is already expected. The upstream fills held; OnBufferArrival empties it and clears pulling.
  MFW_TaskWaitEvents(s->object.task, 1);
  s->pulling = true;
  const int r = s->upstream->ops.get_buffer(s->upstream, &s->held, s->wait_event);
  if (r == mfw::kSecondWaiter || r >= 0) return;
  s->pulling = false;
  ReportFailure(s);
}

// Under the pacing mutex, on the pacing thread.
void Feed(MFW_DecoderSink* s, MFW_MediaBuffer* b) {
  if (b->flags == kMfwBufferEndOfStream) {
    s->service_state = 4;
    MFW_ServiceRequest(s->service, 9, reinterpret_cast<uintptr_t>(b));
    return;
  }
  if (b->flags == kMfwBufferControl) {
    int r = 0;
    if (s->codec == kMfwCodecMpeg4) r = MFW_ServiceRequest(s->service, 23, reinterpret_cast<uintptr_t>(b->data));
    if (r == 0) MFW_ServiceRequest(s->service, 17, reinterpret_cast<uintptr_t>(b->data));
    // The service got only the data of a control buffer, not the buffer itself, so it is sent to
    // the buffer-done channel from here.
    MFW_ChannelPost(s->buffer_done, reinterpret_cast<uintptr_t>(b));
    return;
  }
  if (b->second & kMfwPresentationTime) {
    MFW_ComponentClockSetTime(s->object.owner, static_cast<int32_t>(b->timestamp));
    b->second &= ~kMfwPresentationTime;
  }
  MFW_ServiceRequest(s->service, 2, reinterpret_cast<uintptr_t>(b));
}

// Sleeps until the event or the timeout. An event means new settings: command 0 ends the thread,
// another value restarts the wait with the new interval. A timeout means a frame is due, and at
// most one buffer is fed.
DWORD PacingThread(void* argument) {
  auto* s = static_cast<MFW_DecoderSink*>(argument);
  DWORD timeout = INFINITE;
  for (;;) {
    const DWORD r = WaitForSingleObject(s->pacing_event, timeout);
    if (r == WAIT_OBJECT_0) {
      OSAL_MutexLock(s->pacing_mutex);
      const uint32_t command = s->command;
      timeout = s->interval;
      OSAL_MutexUnlock(s->pacing_mutex);
      if (command == 0) return 0;
      continue;
    }
    if (r != WAIT_TIMEOUT) return 0;
    OSAL_MutexLock(s->pacing_mutex);
    timeout = s->interval;
    if (s->interval != kMfwPacingPaused) {
      const uint32_t start = OSAL_Milliseconds();
      MFW_MediaBuffer* b = nullptr;
      if (MFW_ElemRingGet(s->ring, &b) == 0) Feed(s, b);
      const uint32_t spent = OSAL_Milliseconds() - start;
      // Time spent feeding counts towards the frame: at 40 ms, 15 ms of work leaves a wait of 25,
      // and 45 ms leaves none.
      timeout = spent >= s->interval ? 0 : s->interval - spent;
    }
    OSAL_MutexUnlock(s->pacing_mutex);
  }
}

// Without wake the thread sees the change at its next timeout, where a paused interval feeds
// nothing.
void SetPacing(MFW_DecoderSink* s, uint32_t interval, uint32_t command, bool wake) {
  OSAL_MutexLock(s->pacing_mutex);
  s->interval = interval;
  s->command = command;
  OSAL_MutexUnlock(s->pacing_mutex);
  if (wake) SetEvent(s->pacing_event);
}

// Whole milliseconds, rounded down: 30 frames a second give 33. A rate of 0 gives 50.
uint32_t FrameInterval(const MFW_DecoderSink* s) {
  const uint16_t rate = s->parameters.values[0];
  return rate == 0 ? 50 : 1000u / rate;
}

void OnBufferArrival(void* context, uint8_t events) {
  auto* s = static_cast<MFW_DecoderSink*>(context);
  if ((events & 1) == 0) return;
  MFW_TaskWaitEvents(s->object.task, 1);
  MFW_MediaBuffer* b = nullptr;
  // A buffer the ring refused earlier goes first, which keeps the stream in order.
  if (s->waiting != nullptr) {
    b = s->waiting;
    s->waiting = nullptr;
  } else if (s->held != nullptr) {
    b = static_cast<MFW_MediaBuffer*>(s->held);
    s->held = nullptr;
    s->pulling = false;
  } else {
    return;
  }
  if (s->object.state == kMfwSinkStopped || s->object.state == kMfwSinkClosing) {
    MFW_PoolRelease(b);  // a pull that a flush or stop left behind
    return;
  }
  const bool end = IsEndOfStream(b);
  if (s->direct_feed) {
    if (MFW_ServiceRequest(s->service, end ? 9 : 2, reinterpret_cast<uintptr_t>(b)) != 0) ReportFailure(s);
  } else {
    OSAL_MutexLock(s->pacing_mutex);
    const int r = MFW_ElemRingPut(s->ring, &b);
    OSAL_MutexUnlock(s->pacing_mutex);
    if (r != 0) {
      // The buffer is parked without a new pull; OnBufferDone signals wait_event later, and this
      // handler tries again.
      s->ring_full = true;
      s->waiting = b;
      return;
    }
  }
  if (end) {
    // Blocks further pulls until a stop or flush clears it.
    s->ended = true;
    return;
  }
  Pull(s);
}

void OnNotification(void* context, uint8_t) {
  auto* s = static_cast<MFW_DecoderSink*>(context);
  MFW_Record* n = MFW_ObjectTakeMessage(&s->object);
  if (n == nullptr) return;
  const bool threaded = s->thread != nullptr;
  // Kept because the switch overwrites the state, and a run needs to know whether it follows a
  // pause.
  const uint32_t previous = s->object.state;
  switch (n->code) {
    case kMfwNotifyStop:
      s->object.state = kMfwSinkStopped;
      if (threaded) {
        // The pacing thread takes from the same ring, so the drain needs the mutex.
        OSAL_MutexLock(s->pacing_mutex);
        MFW_ElemRingDrain(s->ring);
        s->interval = kMfwPacingPaused;
        OSAL_MutexUnlock(s->pacing_mutex);
      }
      s->ended = false;
      break;
    case kMfwNotifyRun:
      s->object.state = kMfwSinkRunning;
      if (!s->pull_latch) Pull(s);
      if (previous == kMfwSinkPaused) {
        MFW_TaskWaitEvents(s->object.task, 1);
        MFW_EventSignal(s->wait_event);
      }
      if (threaded) SetPacing(s, FrameInterval(s), 1, true);
      break;
    case kMfwNotifyPause:
      s->object.state = kMfwSinkPaused;
      if (threaded) SetPacing(s, kMfwPacingPaused, s->command, false);
      s->run_parameter = n->word[1];
      // The graph goes from stopped to running by way of paused, so the first buffer is already
      // requested here.
      Pull(s);
      break;
    case kMfwNotifyFlush:
      s->object.state = kMfwSinkStopped;
      MFW_TaskCancel(s->object.task);
      if (s->held) {
        MFW_PoolRelease(s->held);
        s->held = nullptr;
        s->pulling = false;
      }
      if (s->pulling) MFW_TaskWaitEvents(s->object.task, 1);  // to give the late buffer back
      if (s->waiting) {
        MFW_PoolRelease(s->waiting);
        s->waiting = nullptr;
        s->ring_full = false;
      }
      s->ended = false;
      break;
    default:
      break;
  }
  // The record is read and released before the acknowledgement: after the last one the graph
  // overwrites its shared notification for the next step.
  MFW_PoolRelease(n);
  MFW_ComponentAck(s->object.owner, 0);
}

// Runs for a buffer the service has finished with, or for the stop report. Once the sink is
// destroyed link->sink is null; the buffer is still released, but nothing else is touched.
void OnBufferDone(void* context, uintptr_t* payload, MFW_Channel*) {
  auto* link = static_cast<DoneLink*>(context);
  MFW_DecoderSink* s = link->sink;
  if (payload[0] == kStoppedReport) {
    if (s == nullptr) return;
    s->object.state = kMfwSinkClosing;
    // A notification still pending is answered here, so the graph's count of acknowledgements can
    // reach zero.
    if (MFW_Record* n = MFW_ObjectTakeMessage(&s->object)) {
      MFW_ComponentAck(s->object.owner, MFW_PoolRelease(n) == 0 ? 0 : -1);
    }
    return;
  }
  auto* b = reinterpret_cast<MFW_MediaBuffer*>(payload[0]);
  if (s != nullptr) {
    if (s->ring_full) {
      s->ring_full = false;
      MFW_TaskWaitEvents(s->object.task, 1);
      MFW_EventSignal(s->wait_event);
    }
    // The end is reported when the last buffer comes back, not when it was queued.
    if (IsEndOfStream(b)) MFW_ComponentChildEvent(s->object.owner, kMfwEventEndOfStream, 0, 0);
  }
  MFW_PoolRelease(b);
}

void FreeLink(void* context, uintptr_t* payload, MFW_Channel*) {
  if (MFW_IsDestroyPayload(payload)) delete static_cast<DoneLink*>(context);
}

// On the service's thread: only the ready flag and posts to the main media thread.
void OnServiceEvent(const MFW_ServiceEvent* event) {
  auto* s = static_cast<MFW_DecoderSink*>(event->context);
  if (event->events & (1 | 32)) {
    s->ready = 1;
    SetEvent(s->ready_event);
  }
  if ((event->events & (2 | 8)) && event->buffer) {
    MFW_ChannelPost(s->buffer_done, reinterpret_cast<uintptr_t>(event->buffer));
  }
  if (event->events & 64) MFW_ChannelPost(s->buffer_done, kStoppedReport);
}

// The flag decides and the event only wakes: a signal left over from an earlier answer leads to
// another wait. Each wake starts the full timeout again, and a timeout makes one last check of the
// flag.
bool WaitReady(MFW_DecoderSink* s) {
  while (!s->ready.load()) {
    if (WaitForSingleObject(s->ready_event, kMfwDecoderReadyTimeoutMs) != WAIT_OBJECT_0) return s->ready.load();
  }
  return true;
}

bool EnsureRing(MFW_DecoderSink* s) {
  return s->ring != nullptr || MFW_ElemRingCreate(&s->ring, kMfwDecoderRingSize, sizeof(MFW_MediaBuffer*), 3,
                                                  ReleaseElement) == 0;
}

int SinkGetRequirement(MFW_Object* self, MFW_Pool** pool, MFW_Requirement* requirement) {
  if (pool) *pool = nullptr;
  if (requirement) *requirement = {1, 0, 1};
  return EnsureRing(Sink(self)) ? 0 : mfw::kNoMemory;
}

// Makes two exchanges with the service, each ended by WaitReady: the start with the stream
// information, then request 6 with the parameters derived from it. ready is cleared before each,
// or the former answer would end the new wait at once.
int SinkConnect(MFW_Object* self, MFW_Port* upstream, uint32_t codec) {
  MFW_DecoderSink* s = Sink(self);
  if (codec != kMfwCodecMpeg4 && codec != kMfwCodecH263) return mfw::kFail;
  if (upstream == nullptr || !EnsureRing(s)) return mfw::kFail;
  s->upstream = upstream;
  s->info = MFW_StreamInfo{};
  if (upstream->ops.get_stream_info) upstream->ops.get_stream_info(upstream, &s->info, codec);
  s->pull_latch = s->info.pull_latch ? 1 : 0;
  s->ready = 0;
  // Kept in the sink and not on the stack, so the addresses given to the service outlast this
  // call.
  s->start_record = {s->object.owner->io_manager, &s->info};
  if (MFW_ServiceStart(s->service, reinterpret_cast<uintptr_t>(&s->start_record)) != 0 || !WaitReady(s)) {
    return mfw::kFail;
  }
  s->parameters = {{s->info.frame_rate, s->info.width, s->info.height, 0},
                   {codec, s->info.configuration_size, s->info.average_bit_rate, 0}};
  s->direct_feed = s->info.direct_feed;
  s->codec = codec;
  s->ready = 0;
  if (MFW_ServiceRequest(s->service, 6, reinterpret_cast<uintptr_t>(&s->parameters)) != 0 || !WaitReady(s)) {
    return mfw::kFail;
  }
  if (!s->direct_feed && s->thread == nullptr) {
    // Set before the thread exists, so no lock is needed; the thread first sleeps without limit
    // until SetPacing wakes it.
    s->interval = kMfwPacingPaused;
    s->command = 1;
    s->thread = CreateThread(nullptr, 0, PacingThread, s, 0, &s->thread_id);
    if (s->thread == nullptr) return mfw::kFail;
    OSAL_SetThreadPriority(s->thread, 2);
  }
  return 0;
}

int SinkPrepare(MFW_Object* self) {
  self->state = kMfwSinkStopped;
  return 0;
}

int SinkStreamInfo(MFW_Object*, void*, uint32_t) { return 0; }

int SinkGetPort(MFW_Object*, uint32_t, MFW_Port**) { return mfw::kFail; }

// Translates record codes into service requests. On success the record is released here; on
// failure it stays with the caller, and MFW_CustomCommandToComponent releases it. Codes not listed
// count as success.
int SinkCustom(MFW_Object* self, MFW_Record* record) {
  MFW_DecoderSink* s = Sink(self);
  int r = 0;
  uintptr_t pair[2] = {};
  switch (record->code) {
    // Passes the address of word[1] inside the record, not its value.
    case 11: r = MFW_ServiceRequest(s->service, 14, reinterpret_cast<uintptr_t>(&record->word[1])); break;
    case 87: r = MFW_ServiceRequest(s->service, 17, record->word[1]); break;
    case 102: r = MFW_ServiceRequest(s->service, 16, record->word[1]); break;
    case 104: r = MFW_ServiceRequest(s->service, 18, record->word[1]); break;
    case 105: r = MFW_ServiceRequest(s->service, 19, record->word[1]); break;
    case 106: r = MFW_ServiceRequest(s->service, 22, record->word[1]); break;
    case 107:
      pair[0] = record->word[1];
      // word[2] is the address of a 32-bit value, or 0 for none.
      pair[1] = record->word[2] ? *reinterpret_cast<const uint32_t*>(record->word[2]) : 0;
      r = MFW_ServiceRequest(s->service, 12, reinterpret_cast<uintptr_t>(pair));
      break;
    case 108: r = MFW_ServiceRequest(s->service, 13, record->word[1]); break;
    case 109: s->session_word = record->word[1]; break;
    case 119: r = MFW_ServiceRequest(s->service, 20, record->word[1]); break;
    case 120: r = MFW_ServiceRequest(s->service, 21, record->word[1]); break;
    default: break;
  }
  if (r != 0) return r;
  MFW_PoolRelease(record);
  return 0;
}

// Also called by MFW_DecoderSinkCreate for a half-built sink, hence the null tests. The pacing
// thread goes first because it uses the ring, the service and the mutex; then the service, so that
// it posts nothing more to buffer_done; only then the channel and the rest.
int SinkDestroy(MFW_Object* self) {
  MFW_DecoderSink* s = Sink(self);
  if (s->thread) {
    SetPacing(s, s->interval, 0, true);
    WaitForSingleObject(s->thread, INFINITE);
    CloseHandle(s->thread);
  }
  if (s->service) MFW_ServiceClose(s->service, 0, 0);  // its thread has ended afterwards
  if (s->done_link) {
    s->done_link->sink = nullptr;
    MFW_ChannelDestroyLater(s->buffer_done);
    // Posted after the channel's destruction, so the link is deleted behind the calls that still
    // use it.
    MFW_Deferred free_link{&s->done_link->free_channel,
                           {kMfwDestroyMark, kMfwDestroyMark, kMfwDestroyMark, kMfwDestroyMark}};
    MFW_PostDeferred(s->object.owner->scheduler, &free_link);
  }
  if (s->ring) {
    MFW_ElemRingDrain(s->ring);
    MFW_ElemRingDestroy(s->ring);
  }
  if (s->waiting) MFW_PoolRelease(s->waiting);
  if (s->held) MFW_PoolRelease(s->held);
  if (MFW_Record* n = MFW_ObjectTakeMessage(&s->object)) MFW_PoolRelease(n);
  if (s->object.task) MFW_TaskDelete(s->object.task);
  if (s->ready_event) CloseHandle(s->ready_event);
  if (s->pacing_event) CloseHandle(s->pacing_event);
  if (s->pacing_mutex) OSAL_MutexClose(s->pacing_mutex);
  if (s->third_mutex) OSAL_MutexClose(s->third_mutex);
  delete s;
  return 0;
}

}  // namespace

int MFW_DecoderSinkCreate(MFW_Object** out, MFW_Component* owner) {
  if (out == nullptr || owner == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* s = new (std::nothrow) MFW_DecoderSink{};
  if (s == nullptr) return mfw::kNoMemory;
  MFW_Task* task = nullptr;
  if (MFW_TaskCreateOn(owner->scheduler, &task, 4, OnBufferArrival, OnNotification, s) != 0) {
    delete s;
    return mfw::kFail;
  }
  MFW_ObjectInit(&s->object, owner, kMfwSink);
  s->object.task = task;
  MFW_TaskGetEvent(task, 1, &s->wait_event);
  s->object.ops.destroy = SinkDestroy;
  bool ok = true;
  s->service = MFW_ServiceOpenDecoder(owner->service_table, OnServiceEvent, s);
  ok = s->service != nullptr;
  if (ok) {
    s->ready_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    s->pacing_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ok = s->ready_event && s->pacing_event && OSAL_MutexCreate(&s->pacing_mutex) == 0 &&
         OSAL_MutexCreate(&s->third_mutex) == 0;
  }
  if (ok) {
    s->done_link = new (std::nothrow) DoneLink{s, nullptr, {nullptr, FreeLink, nullptr}};
    ok = s->done_link != nullptr;
  }
  if (ok) {
    // The handler needs the link's own address, known only after the allocation.
    s->done_link->free_channel.context = s->done_link;
    ok = MFW_ChannelCreate(&s->buffer_done, OnBufferDone, s->done_link, owner->scheduler) == 0;
    if (!ok) {
      delete s->done_link;
      // SinkDestroy takes a non-null link to mean that the channel exists.
      s->done_link = nullptr;
    }
  }
  if (!ok) {
    SinkDestroy(&s->object);
    return mfw::kFail;
  }
  s->done_link->channel = s->buffer_done;
  s->object.ops.prepare = SinkPrepare;
  s->object.ops.get_requirement = SinkGetRequirement;
  s->object.ops.custom_command = SinkCustom;
  s->object.ops.connect = SinkConnect;
  s->object.ops.get_stream_info = SinkStreamInfo;
  s->object.ops.get_port = SinkGetPort;
  s->interval = kMfwPacingPaused;
  *out = &s->object;
  return 0;
}

// Sends request 7 to the service; only an argument of 1 is accepted.
int MFW_DecoderSinkClose(MFW_DecoderSink* s, uintptr_t argument) {
  if (s == nullptr || argument != 1) return mfw::kFail;
  s->service_state = 4;
  return MFW_ServiceRequest(s->service, 7, argument);
}
