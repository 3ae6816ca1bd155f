/*
 * Runs a camera as a media source in two halves: an IO agent that owns the camera, encoder,
 * preview display and a thread, and a captor object that plugs into the media framework. Empty
 * buffers go from the captor's pool through OnSlot into the agent's ring; CaptureThread encodes a
 * frame into the oldest one and posts it back, and OnCompletion has it stamped and put into the
 * output port's queue. Both sides use the ring under the agent's ring lock, while run state,
 * interval, encoder and key request reach the thread through atomic fields. Prepare has to come
 * before a run, because Start refuses to work without the display that Prepare requests.
 */
#include "media/manager/streaming/capture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "media/manager/framework/pal.h"
#include "platform/kernel/kernel.h"

namespace {

// ---- agent ---------------------------------------------------------------------------------------

VidCapIOAgent* AgentOf(MFW_IOAgent* a) { return reinterpret_cast<VidCapIOAgent*>(a); }
VidCapIOSession* SessionOf(MFW_IOHandle* h) { return reinterpret_cast<VidCapIOSession*>(h); }

// Word 0 is 1, the value OnCompletion insists on; word 1 is the command, and word 2 its outcome
// or, for kCapFrame, the buffer.
int Post(VidCapIOSession* s, uint32_t command, uintptr_t value) {
  const uintptr_t words[6] = {1, command, value, 0, 0, 0};
  return MFW_MessageChannelPost(&s->handle, words);
}

// The agent thread: one frame into the oldest queued buffer per frame interval.
DWORD CaptureThread(void* argument) {
  auto* s = static_cast<VidCapIOSession*>(argument);
  VidCapIOAgent* agent = s->agent;
  uint32_t spent = 0;
  bool first = true;
  for (;;) {
    // Read anew in every round, so a changed frame rate sets the pace from the next frame on.
    const uint32_t interval = s->interval.load();
    // The time spent on the last frame is taken off the wait to keep the beat: with an interval of
    // 66 ms, a frame that took 20 ms leaves 46 ms, and one that took 70 ms leaves none. A wait of
    // 0 still looks at the stop event, so a slow encoder cannot hold off a stop.
    const uint32_t wait = first || spent >= interval ? 0 : interval - spent;
    first = false;
    uint32_t result = 0;
    OSAL_Wait(s->stop_event, wait, &result);
    if (result == WAIT_OBJECT_0) return 0;
    const uint32_t start = OSAL_Milliseconds();
    if (s->run_state.load() != kCapPaused) {
      // The buffer leaves the ring before its completion is posted: the main media thread may
      // have it back from the pool and queue it again before this thread runs on, and a ring
      // still holding it would be full.
      MFW_MediaBuffer* buffer = nullptr;
      {
        std::lock_guard<std::mutex> lock(agent->ring_lock);
        if (!agent->ring.empty()) {
          buffer = agent->ring.front().second;
          agent->ring.pop_front();
        }
      }
      if (buffer != nullptr) {
        s->current = buffer;
        void* encoder = s->encoder.load();
        if (encoder == nullptr) {
          if (!s->stopped.load()) {
            std::lock_guard<std::mutex> lock(agent->ring_lock);
            agent->ring.emplace_front(s, buffer);  // still the captor's for the next start
            return 0;
          }
          // A buffer caught by a stop goes back as an empty frame, so that the captor can return
          // it to the pool. A failed encode takes the same way with length 0, and Process does not
          // queue empty frames.
          buffer->length = 0;
          buffer->data = nullptr;
        } else if (PAL_EncodeFrame(encoder, buffer, s->key_request.exchange(0)) != 0) {
          buffer->length = 0;
        } else {
          s->frames.fetch_add(1);
        }
        // Posting hands the buffer to the captor, which may release or requeue it at once, so the
        // thread must not touch its contents after this.
        if (Post(s, kCapFrame, reinterpret_cast<uintptr_t>(buffer)) != 0) return 0;
        s->current = nullptr;
        if (encoder == nullptr) return 0;
      }
    }
    spent = OSAL_Milliseconds() - start;
  }
}

// Ends the agent thread (waiting for it, so that its event stays valid until it has gone).
void EndThread(VidCapIOSession* s) {
  // Without a thread there is nothing to end, which lets Stop run again on a session already
  // stopped.
  if (s->thread == nullptr) return;
  OSAL_SetEvent(s->stop_event);
  OSAL_WaitForever(s->thread);
  OSAL_CloseHandle(s->thread);
  OSAL_CloseHandle(s->stop_event);
  s->thread = s->stop_event = nullptr;
}

// Stop: the encoder slot is emptied first, the thread ends, then the encoder and camera go.
void Stop(VidCapIOSession* s) {
  s->run_state = kCapStopped;
  // Must be set before the encoder slot is emptied: a thread that finds the slot empty but this
  // flag clear would put its buffer back into the ring and leave without a completion.
  s->stopped = true;
  void* encoder = s->encoder.exchange(nullptr);
  // The thread may have loaded the encoder pointer just before the exchange and still be encoding
  // with it, so the encoder is closed after this wait and not before.
  EndThread(s);
  if (encoder) {
    PAL_StopVideoEncoder(encoder);
    PAL_CloseVideoEncoder(encoder);
  }
  if (s->camera_running) PAL_EndCamera();
  s->camera_running = 0;
}

// Needs settings with a frame rate above 0, MPEG-4 or H.263 as codec, a display made by an earlier
// kCapDisplay and no thread from an earlier start; otherwise it returns -1 before the camera is
// touched.
int Start(VidCapIOSession* s, const CaptureStartRecord* r) {
  const CaptureCodecSettings* c = r->settings;
  if (c == nullptr || c->frame_rate == 0) return -1;
  MFW_TRACE("bitrate set at the start = %d and framerate = %d\n", static_cast<int>(c->bit_rate),
            static_cast<int>(c->frame_rate));
  const int mode = c->codec == kMfwCodecMpeg4 ? 1 : c->codec == kMfwCodecH263 ? 2 : -1;
  if (mode < 0 || s->display == nullptr || s->thread != nullptr) return -1;
  if (PAL_SetSourceSize(s->area[0], s->area[1]) != 0 || PAL_BeginCamera(s->display) != 0) return -1;
  // Recorded as soon as the camera runs, so that after a failure further down a later Stop or
  // close still ends it.
  s->camera_running = r->start;
  const int rate = static_cast<int>(c->frame_rate), bits = static_cast<int>(c->bit_rate);
  const int setting = static_cast<int>(c->setting);
  // Cleared for both codecs, so that an H.263 start does not leave the configuration of an earlier
  // MPEG-4 start to be handed out by kCapConfig.
  s->config_length = 0;
  if (mode == 1) PAL_GetMPEG4Config(rate, bits, mode, setting, s->display, s->config, &s->config_length);
  void* encoder = nullptr;
  if (PAL_OpenVideoEncoder(&encoder, rate, bits, mode, setting, s->display) != 0) return -1;
  if (PAL_StartVideoEncoder(encoder) != 0) {
    PAL_CloseVideoEncoder(encoder);
    return -1;
  }
  // Whole milliseconds, rounded down: 15 frames per second give 66 ms, 30 give 33 ms. The
  // interval, flags and encoder are all in place before the thread is created, because a thread
  // that finds no encoder ends itself.
  s->interval = 1000 / c->frame_rate;
  s->stopped = false;
  s->run_state = kCapRunning;
  s->encoder = encoder;
  PAL_ShowHideDisplay(s->display, 1);
  if (OSAL_CreateEvent(&s->stop_event) != 0) return -1;
  OSAL_CreateThread(&s->thread, CaptureThread, nullptr, 0, s);
  if (s->thread == nullptr) return -1;
  OSAL_SetThreadPriority(s->thread, 1);
  return 0;
}

// Width and height come first here but after x and y in the display call. The area is also kept in
// the session, since Start takes the camera's source size from its first two entries.
int SetPreviewArea(VidCapIOSession* s, uint16_t width, uint16_t height, uint16_t x, uint16_t y,
                   uint16_t orientation) {
  s->area[0] = width, s->area[1] = height, s->area[2] = x, s->area[3] = y, s->area[4] = orientation;
  return PAL_SetDisplayArea(s->display, x, y, width, height, orientation, 1);
}

// Selector 1 changes the frame rate, 2 the bit rate and 3 both. A frame rate of 0 is refused
// before anything changes, as it would divide by zero. Without an encoder the call succeeds, but a
// bit rate then goes nowhere and a new interval lasts until the next Start sets its own. With
// selector 3 the bit rate is still tried when the encoder refuses the frame rate.
int Rates(VidCapIOSession* s, const CaptureRatesRecord* r) {
  if (r == nullptr) return -1;
  if ((r->selector == 1 || r->selector == 3) && r->frame_rate == 0) return -1;
  void* encoder = s->encoder.load();
  int result = 0;
  if (r->selector == 1 || r->selector == 3) {
    s->interval = 1000 / r->frame_rate;
    int value = static_cast<int>(r->frame_rate);
    if (encoder && SetVideoEncodeParams(encoder, 0, &value) != 0) result = -1;
  }
  if (r->selector == 2 || r->selector == 3) {
    int value = static_cast<int>(r->bit_rate);
    if (encoder && SetVideoEncodeParams(encoder, 1, &value) != 0) result = -1;
  }
  return result;
}

// Runs on the caller's thread. For most commands the argument points to a record whose type
// depends on the command; it is read during the call and not kept, so callers may build it on
// their stack. An unknown command counts as a success.
int Command(VidCapIOSession* s, uint32_t command, uintptr_t argument) {
  switch (command) {
    case kCapConfig: {
      auto* r = reinterpret_cast<CaptureConfigRequest*>(argument);
      if (r == nullptr || r->length == nullptr) return -1;
      // The length field is written but not read as a capacity, so the destination must have room
      // for the whole configuration. A null destination gets length 0, not the size needed.
      if (r->destination && s->config_length) std::memcpy(r->destination, s->config, s->config_length);
      *r->length = r->destination ? s->config_length : 0;
      return 0;
    }
    case kCapFormat: {
      const auto* words = reinterpret_cast<const uint32_t*>(argument);
      if (words == nullptr || words[2] == 0) return -1;  // a frame rate of 0 has no interval
      s->interval = 1000 / words[2];
      return 0;
    }
    case kCapDisplay: {
      const auto* r = reinterpret_cast<const CaptureDisplayRecord*>(argument);
      if (r == nullptr) return -1;
      s->window = r->window;
      // The display is created by the first request and reused by later ones, which just move its
      // area.
      if (s->display == nullptr && PAL_CreateVideoDisplay(&s->display, 2, 0, r->window) != 0) {
        s->display = nullptr;
        return -1;
      }
      // A display without a valid area is not kept; Start then refuses until another display
      // request succeeds.
      if (SetPreviewArea(s, r->width, r->height, r->x, r->y, r->orientation) != 0) {
        PAL_DestroyVideoDisplay(s->display);
        s->display = nullptr;
        return -1;
      }
      return 0;
    }
    case kCapStartStop: {
      const auto* r = reinterpret_cast<const CaptureStartRecord*>(argument);
      if (r == nullptr) return -1;
      if (r->start) return Start(s, r);
      Stop(s);
      return 0;
    }
    // Encoder and thread stay alive during a pause: the thread keeps its beat but leaves the
    // buffers in the ring until the resume.
    case kCapPause: s->run_state = kCapPaused; return 0;
    case kCapResume: s->run_state = kCapRunning; return 0;
    case kCapBrightness: {
      const auto* level = reinterpret_cast<const int*>(argument);
      if (level == nullptr || *level < 1 || *level > 5) return -1;
      return PAL_SetCameraProperty(*level, *level);  // the library reads the first word as the level
    }
    case kCapPreviewArea: {
      const auto* f = reinterpret_cast<const MFW_StreamInfo*>(argument);
      if (f == nullptr) return -1;
      return SetPreviewArea(s, f->width, f->height, f->display_left, f->display_top,
                            static_cast<uint16_t>(f->display_option));
    }
    // The thread takes and clears this with one exchange when it encodes, so several requests
    // before a frame merge into one, and a request made during a pause waits for the first frame
    // after it.
    case kCapKeyFrame: s->key_request = 1; return 0;
    case kCapRates: return Rates(s, reinterpret_cast<const CaptureRatesRecord*>(argument));
    case kCapZoom: {
      const auto* level = reinterpret_cast<const int*>(argument);
      return level ? PAL_SetZoom(*level) : -1;
    }
    case kCapSwitchCamera: {
      const auto* f = reinterpret_cast<const uint32_t*>(argument);  // the camera number
      if (f == nullptr) return -1;
      return PAL_RestartCamera(s->display, 352, 288, static_cast<int>(*f));
    }
    case kCapShow: return PAL_ShowHideDisplay(s->display, 1);
    case kCapHide: return PAL_ShowHideDisplay(s->display, 0);
    case kCapShowIcon:
      // An icon already shown counts as success, which keeps a second request from overwriting the
      // handles needed to remove the first.
      if (s->icon) return 0;
      return PAL_SetShareIcon(s->display, &s->icon, &s->mask);
    case kCapRemoveIcon: {
      const int r = s->icon ? PAL_ClearShareIcon(s->display, s->icon, s->mask) : 0;
      // The handles are dropped even when the removal failed, so a later request can set the icon
      // afresh.
      s->icon = s->mask = nullptr;
      return r;
    }
    default: return 0;
  }
}

int AgentOpen(MFW_IOAgent* a, MFW_IOHandle** out, const MFW_IOBinding* binding) {
  VidCapIOAgent* agent = AgentOf(a);
  // An agent serves one session at a time; a second open fails until the first is closed.
  if (out == nullptr || agent->session != nullptr) return mfw::kFail;
  auto* s = new (std::nothrow) VidCapIOSession{};
  if (s == nullptr) return mfw::kFail;
  s->handle.head.owner = a;
  if (binding) {
    s->handle.head.callback = binding->callback;
    s->handle.head.context = binding->context;
  }
  s->agent = agent;
  agent->session = s;
  *out = &s->handle;
  return 0;
}

int AgentSet(MFW_IOHandle* h, MFW_ChannelCallback callback, void* context) {
  if (h == nullptr) return mfw::kBadArg;
  h->head.callback = callback;
  h->head.context = context;
  return 0;
}

// A kCapFrame request just queues the buffer for the thread. Other commands run at once, and their
// failure does not show in the return value, kCapRates excepted: the caller gets 0, and the
// outcome travels as a completion when mode is 1. A zoom that fails in mode 2, for example, goes
// unreported.
int AgentRequest(MFW_IOHandle* h, uint32_t command, uintptr_t mode, uintptr_t argument) {
  if (h == nullptr) return mfw::kBadArg;
  VidCapIOSession* s = SessionOf(h);
  if (command == kCapFrame) {
    std::lock_guard<std::mutex> lock(s->agent->ring_lock);
    // On -1 the buffer still belongs to the caller, and OnSlot gives it back to the pool.
    if (s->agent->ring.size() >= kCaptureRingSize || argument == 0) return -1;
    s->agent->ring.emplace_back(s, reinterpret_cast<MFW_MediaBuffer*>(argument));
    return 0;
  }
  const int result = Command(s, command, argument);
  if (command == kCapRates && result != 0) return -1;
  if (mode == 1) Post(s, command, static_cast<uintptr_t>(result == 0 ? 0 : -1));
  return 0;
}

// Close also stops a capture still running, so that the thread never outlives the session.
int AgentClose(MFW_IOHandle* h) {
  if (h == nullptr) return mfw::kFail;
  VidCapIOSession* s = SessionOf(h);
  VidCapIOAgent* agent = s->agent;
  if (agent == nullptr || agent->session != s) return mfw::kFail;
  // Has to run before the ring lock is taken: Stop waits for the thread, and the thread takes that
  // lock, so holding it here could block both for good.
  Stop(s);
  {
    std::lock_guard<std::mutex> lock(agent->ring_lock);
    // Removes the session's entries from the ring; the buffers behind them are not released here.
    agent->ring.erase(std::remove_if(agent->ring.begin(), agent->ring.end(),
                                     [s](const auto& r) { return r.first == s; }),
                      agent->ring.end());
  }
  // Comes after the thread has ended, so no new completion can be posted for a handle that is
  // about to be deleted.
  MFW_PurgeDeferred(agent->base.scheduler, &s->handle.head);
  // The icon goes first because its removal needs the display.
  if (s->icon) PAL_ClearShareIcon(s->display, s->icon, s->mask);
  if (s->display) PAL_DestroyVideoDisplay(s->display);
  agent->session = nullptr;
  delete s;
  return 0;
}

int AgentDestroy(MFW_IOAgent* a) {
  VidCapIOAgent* agent = AgentOf(a);
  // The open session points back to the agent, so it is closed before the agent is freed.
  if (agent->session) AgentClose(&agent->session->handle);
  delete agent;
  return 0;
}

// ---- captor --------------------------------------------------------------------------------------

VideoCaptor* CaptorOf(MFW_Object* o) { return reinterpret_cast<VideoCaptor*>(o); }

// Argument comes before mode here, the reverse of MFW_IORequest. The default mode 2 asks for no
// completion; pass 1 to have the outcome land in last_result.
int Io(VideoCaptor* c, uint32_t command, uintptr_t argument, uintptr_t mode = 2) {
  return c->session ? MFW_IORequest(c->session, command, mode, argument) : -1;
}

// The queue holds buffer pointers, so an element is the address of such a pointer and needs one
// more dereference.
void ReleaseElement(const void* element) { MFW_PoolRelease(*static_cast<void* const*>(element)); }

// Asks the pool for an empty buffer; it arrives in `held` when the first slot fires.
void AskPool(VideoCaptor* c) {
  if (c->pool == nullptr) return;
  MFW_TaskWaitEvents(c->object.task, 1);
  const int r = MFW_PoolAlloc(c->pool, &c->held, c->slot);
  // A pending answer is as normal as 0: the buffer comes later through the slot.
  if (r != 0 && r != mfw::kPending) MFW_TRACE("the pool refused a buffer: %d\n", r);
}

void OnSlot(void* context, uint8_t events) {
  VideoCaptor* c = CaptorOf(static_cast<MFW_Object*>(context));
  if ((events & 1) == 0) return;
  // Moves buffers from the pool to the agent until the pool has none left, then AskPool waits for
  // the next one. The held pointer is cleared before the hand-over, so that a stop does not
  // release a buffer the agent already owns.
  while (c->held != nullptr) {
    auto* b = static_cast<MFW_MediaBuffer*>(c->held);
    c->held = nullptr;
    // Set on every round, because the thread clears this pointer when a stop catches a buffer.
    b->data = reinterpret_cast<uint8_t*>(b) + sizeof(MFW_MediaBuffer);  // just past the header
    if (Io(c, kCapFrame, reinterpret_cast<uintptr_t>(b)) != 0) {
      MFW_PoolRelease(b);
      return;
    }
    if (c->object.state == kMfwStopped) return;
    // Asked without a slot, so an empty pool ends the loop instead of leaving a request pending.
    if (MFW_PoolAlloc(c->pool, &c->held, nullptr) != 0) c->held = nullptr;
  }
  AskPool(c);
}

// Takes over the completion's reference to the buffer. Stamps count milliseconds from the first
// frame sent, less the time paused. If the first frame is sent at 400 and the next comes at 466,
// they get 0 and 66; a third that also comes at 466 would repeat 66, so it gets 67.
void Process(VideoCaptor* c, MFW_MediaBuffer* b) {
  const uint32_t now = OSAL_Milliseconds();
  uint32_t stamp = 0;
  if (!c->first_seen) {
    c->first_seen = true;
    c->base = now;
  } else {
    stamp = now - c->base;  // modulo 2^32, so a wrap of the timer loses nothing
  }
  // Assigned rather than added, so an end-of-stream mark from the buffer's earlier use does not
  // survive.
  b->flags = kMfwBufferBase;
  if (c->sending && b->length > 0) {
    const bool first = c->sent++ == 0;
    if (first) c->first_sent = stamp - c->pause_total;
    auto adjusted = static_cast<int32_t>(stamp - c->pause_total - c->first_sent);
    // Frames of a backlog taken in one millisecond are still distinct pictures to a receiver,
    // which tells them apart by their stamps.
    if (!first && adjusted >= 0 && static_cast<uint32_t>(adjusted) <= c->last_stamp) {
      adjusted = static_cast<int32_t>(c->last_stamp + 1);
    }
    b->timestamp = static_cast<uint32_t>(adjusted);
    // Frames above max_frame are left out of the queue, as are all frames until a consumer has
    // caused the queue to be created. last_stamp moves on for frames that pass this test.
    if (adjusted >= 0 && b->length <= c->max_frame && c->port && c->port->queue) {
      c->last_stamp = static_cast<uint32_t>(adjusted);
      // The queue gets a reference of its own, which is taken back if the put fails; the captor's
      // own is dropped at the end in every case.
      MFW_PoolAddRef(b);
      if (MFW_QueuePut(c->port->queue, &b, nullptr) != 0) {
        MFW_PoolRelease(b);
        MFW_ComponentChildEvent(c->object.owner, kMfwEventError, static_cast<uintptr_t>(-1), 0);
      }
    }
  }
  MFW_PoolRelease(b);
}

void OnCompletion(void* context, uintptr_t* w, MFW_Channel*) {
  VideoCaptor* c = static_cast<VideoCaptor*>(context);
  if (w[0] != 1) return;
  if (w[1] != kCapFrame) {
    c->last_result = static_cast<uint32_t>(w[2]);
    return;
  }
  auto* b = reinterpret_cast<MFW_MediaBuffer*>(w[2]);
  if (b == nullptr) return;
  // Frames posted before a stop or flush can still arrive after it; their buffers go straight back
  // to the pool.
  if (c->object.state != kMfwRunning && c->object.state != kMfwPaused) {
    MFW_PoolRelease(b);
    return;
  }
  // The end mark needs a buffer to travel in, so the next completed frame gives up its picture for
  // it. It is queued behind the frames already sent, and the capture is stopped after that. On
  // success the queue keeps the buffer's reference.
  if (c->end_requested) {
    MFW_TRACE("Sending EOS message\n");
    c->end_requested = false;
    b->flags = kMfwBufferEndOfStream;
    b->length = 0;
    const int r = c->port && c->port->queue ? MFW_QueuePut(c->port->queue, &b, nullptr) : -1;
    if (r != 0) {
      MFW_PoolRelease(b);
      MFW_ComponentChildEvent(c->object.owner, kMfwEventError, static_cast<uintptr_t>(r), 0);
    }
    const CaptureStartRecord stop{0, nullptr};
    Io(c, kCapStartStop, reinterpret_cast<uintptr_t>(&stop), 1);
    return;
  }
  Process(c, b);
}

void OnCommand(void* context, uint8_t) {
  VideoCaptor* c = CaptorOf(static_cast<MFW_Object*>(context));
  MFW_Record* n = MFW_ObjectTakeMessage(&c->object);
  if (n == nullptr) return;
  int result = 0;
  switch (n->code) {
    case kMfwNotifyStop: {
      const CaptureStartRecord stop{0, nullptr};
      // Returns once the capture thread has ended, so no new frame is posted while the state below
      // is reset.
      Io(c, kCapStartStop, reinterpret_cast<uintptr_t>(&stop), 1);
      MFW_TaskCancel(c->object.task);
      // With these cleared, the next run takes a new time base and its stamps start at 0 again.
      c->first_seen = c->end_requested = false;
      c->sent = 0;
      c->last_stamp = 0;
      c->object.state = kMfwStopped;
      if (c->held) MFW_PoolRelease(c->held);
      c->held = nullptr;
      break;
    }
    case kMfwNotifyRun:
    case kMfwNotifyPause:
      // Run and pause both start the camera from the stopped state. Between running and paused
      // just the state changes: the agent goes on capturing, and OnCompletion handles frames in
      // both. Holding frames back is the work of the custom commands.
      if (c->object.state == kMfwStopped) {
        MFW_TRACE("camera is starting\n");
        // Six times the average frame size: 384000 bit/s at 15 frames per second give 48000 x 6 /
        // 15 = 19200 bytes. A frame rate of 0 gives 0, which lets no frame through.
        c->max_frame = c->frame_rate ? c->bit_rate / 8 * 6 / c->frame_rate : 0;
        c->pause_total = 0;
        const CaptureCodecSettings settings{c->frame_rate, c->bit_rate, c->codec, c->setting};
        const CaptureStartRecord start{1, &settings};
        // Tells whether the request was accepted, not whether the camera started: AgentRequest
        // returns 0 for a failed Start and posts the outcome, which OnCompletion stores in
        // last_result.
        if (MFW_IORequest(c->session, kCapStartStop, 1, reinterpret_cast<uintptr_t>(&start)) != 0) result = -1;
        c->object.state = n->code == kMfwNotifyRun ? kMfwRunning : kMfwPaused;
        AskPool(c);
      } else {
        c->object.state = n->code == kMfwNotifyRun ? kMfwRunning : kMfwPaused;
      }
      break;
    case kMfwNotifyFlush:
      c->object.state = kMfwStopped;
      if (c->port && c->port->queue) MFW_QueueFlush(c->port->queue);
      break;
    default: break;
  }
  MFW_PoolRelease(n);
  // Every message taken is acknowledged exactly once, with the result of its own case.
  MFW_ComponentAck(c->object.owner, result);
}

int Custom(MFW_Object* self, MFW_Record* r) {
  VideoCaptor* c = CaptorOf(self);
  int result = 0;
  const uintptr_t p1 = r->word[1], p2 = r->word[2];
  const uint32_t now = OSAL_Milliseconds();
  switch (r->code) {
    case kCaptorZoom: {
      c->zoom = static_cast<uint32_t>(p2);
      const int level = static_cast<int>(p2);
      result = Io(c, kCapZoom, reinterpret_cast<uintptr_t>(&level));
      break;
    }
    case kCaptorSettings: {
      const auto* s = reinterpret_cast<const VideoCaptorSettings*>(p1);
      if (s == nullptr) {
        result = -1;
        break;
      }
      // Stored for now; size, position and window reach the display with the next Prepare.
      c->format.width = s->width;
      c->format.height = s->height;
      c->format.frame_rate = s->frame_rate;
      c->format.average_bit_rate = s->bit_rate;
      c->x = s->x, c->y = s->y, c->orientation = s->orientation;
      c->window = s->window;
      break;
    }
    case 21:
    case 25: break;
    case kCaptorSecondOutput:
      // Agrees with GetPort, which has no port to give for index 1.
      if (p1) *reinterpret_cast<uint32_t*>(p1) = 0;
      break;
    case kCaptorSendOn:
      c->sending = true;
      // pause_total holds the time of the switch-off while sending is off and the sum of all
      // pauses while it is on. Off at 5000 stores 5000, on at 8000 turns it into 3000; off at
      // 10000 stores 7000, on at 12000 gives 5000, that is 3000 + 2000. This relies on off and on
      // alternating once frames have been sent.
      if (c->sent) c->pause_total = (now - c->base) - c->pause_total;
      break;
    case kCaptorSendOff:
      c->sending = false;
      // With p1 equal to 1 the stream ends instead of pausing, so no pause is counted.
      if (p1 == 1) c->end_requested = true;
      else c->pause_total = (now - c->base) - c->pause_total;
      break;
    case kCaptorConfig: {
      auto* out = reinterpret_cast<uintptr_t*>(p1);
      if (c->codec != kMfwCodecMpeg4 || out == nullptr) {
        result = -1;
        break;
      }
      // The agent's configuration may hold up to 128 bytes: it is fetched whole and only what
      // fits the 50-byte block is handed out.
      uint8_t whole[kCaptureConfigMax];
      // Starts at 0 so that nothing is copied from the unfilled array when the request does not
      // reach a session.
      uint16_t length = 0;
      CaptureConfigRequest request{{0, 0}, whole, &length};
      Io(c, kCapConfig, reinterpret_cast<uintptr_t>(&request), 1);
      // The captor keeps ownership of the block it hands out; the pointer is good until the next
      // such command or Destroy.
      delete[] c->config;
      c->config = new (std::nothrow) uint8_t[kCaptorConfigBlock]();
      if (c->config == nullptr || length > kCaptorConfigBlock) {
        result = -1;
        c->config_length = 0;
        break;
      }
      std::memcpy(c->config, whole, length);
      c->config_length = length;
      out[0] = reinterpret_cast<uintptr_t>(c->config);
      out[1] = length;
      break;
    }
    case kCaptorPauseFrames: result = Io(c, kCapPause, 0, 1); break;
    case kCaptorResumeFrames:
      // Asked before the resume, so that the first frame encoded after the pause already takes the
      // request; in the other order the thread could encode one without it.
      Io(c, kCapKeyFrame, 0);
      result = Io(c, kCapResume, 0, 1);
      break;
    case kCaptorPreview:
      c->format.height = static_cast<uint16_t>(p2);
      c->format.width = static_cast<uint16_t>(r->word[3]);
      c->format.display_left = static_cast<uint16_t>(r->word[4]);
      c->format.display_top = static_cast<uint16_t>(r->word[5]);
      c->format.display_option = static_cast<uint32_t>(r->word[6]);
      result = Io(c, kCapPreviewArea, reinterpret_cast<uintptr_t>(&c->format));
      break;
    case 110:
      c->value110 = static_cast<uint32_t>(p2);
      break;
    case kCaptorBrightness: {
      c->brightness = static_cast<uint32_t>(p2);
      const int level = static_cast<int>(p2);
      result = Io(c, kCapBrightness, reinterpret_cast<uintptr_t>(&level));
      break;
    }
    case kCaptorOrientation: c->orientation = static_cast<uint16_t>(p2); break;
    case 113: break;
    case kCaptorCodec: {
      const auto* w = reinterpret_cast<const uint32_t*>(p1);
      if (w == nullptr) {
        result = -1;
        break;
      }
      // Words 0, 2, 6 and 10 of the record are used. They take effect with the next start, except
      // that the port announces the new codec at once.
      c->codec = w[0];
      c->bit_rate = w[2];
      c->frame_rate = w[6];
      c->setting = w[10];
      c->format.codec = c->codec;
      if (c->port) c->port->port.format = c->codec;
      break;
    }
    case kCaptorKeyFrame: result = Io(c, kCapKeyFrame, 0); break;
    case kCaptorRates: {
      const CaptureRatesRecord rates{static_cast<uint32_t>(p2), static_cast<uint32_t>(r->word[3]), 0, 0,
                                     static_cast<uint32_t>(p1)};
      result = Io(c, kCapRates, reinterpret_cast<uintptr_t>(&rates));
      // A failed kCapRates does come back as -1, so the captor's own rates and frame limit change
      // only after the agent has accepted the new ones.
      if (result == 0) {
        if (p1 == 1 || p1 == 3) c->frame_rate = static_cast<uint32_t>(p2);
        if (p1 == 2 || p1 == 3) c->bit_rate = static_cast<uint32_t>(r->word[3]);
        c->max_frame = c->frame_rate ? c->bit_rate / 8 * 6 / c->frame_rate : 0;
      }
      break;
    }
    case kCaptorCamera: {
      c->camera = static_cast<uint16_t>(p2);
      const uint32_t camera = c->camera;
      result = Io(c, kCapSwitchCamera, reinterpret_cast<uintptr_t>(&camera));
      break;
    }
    case 119: result = Io(c, kCapShow, 0); break;
    case 120: result = Io(c, kCapHide, 0); break;
    case 121: result = Io(c, kCapShowIcon, 0); break;
    case 122: result = Io(c, kCapRemoveIcon, 0); break;
    default: result = -1; break;
  }
  // On success the record is released here; on failure it stays with the caller, who must not lose
  // it.
  if (result == 0) MFW_PoolRelease(r);
  return result;
}

int Prepare(MFW_Object* self) {
  VideoCaptor* c = CaptorOf(self);
  const CaptureDisplayRecord display{0, c->format.height, c->format.width, c->x, c->y, c->orientation, c->window};
  if (c->session == nullptr || MFW_IORequest(c->session, kCapDisplay, 1, reinterpret_cast<uintptr_t>(&display)) != 0) {
    return -1;
  }
  // The display's result arrives as a completion; the request ran synchronously.
  const uint32_t format[8] = {c->format.width, c->format.height, c->frame_rate, 0, 0, 0, 0, 8};
  MFW_IORequest(c->session, kCapFormat, 1, reinterpret_cast<uintptr_t>(format));
  if (c->pool == nullptr) {
    // (width x height + 42) x 2, and at least what the encode wrapper writes behind the header.
    const uint32_t size = (uint32_t{c->format.width} * c->format.height + 42) * 2;
    const auto least = static_cast<uint32_t>(sizeof(MFW_MediaBuffer) + 63 + kPalFrameBufferSize);
    if (MFW_PoolCreate(&c->pool, kCaptorPoolSize, std::max(size, least), nullptr, nullptr, nullptr) != 0 ||
        MFW_PoolFormat(c->pool) != 0) {
      return -1;
    }
  }
  return 0;
}

int PortConnect(MFW_Port* port, MFW_Pool*, const MFW_Requirement*) {
  auto* p = reinterpret_cast<VideoCaptorPort*>(port);
  // The queue is made once, by the connection or by the first PortGetBuffer, whichever comes
  // first.
  if (p->queue) return 0;
  return MFW_QueueCreate(&p->queue, 16, sizeof(void*), ReleaseElement) == 0 ? 0 : -1;
}
int PortGetBuffer(MFW_Port* port, void** out, MFW_EventHandle slot) {
  auto* p = reinterpret_cast<VideoCaptorPort*>(port);
  if (p->queue == nullptr && PortConnect(port, nullptr, nullptr) != 0) return -1;
  return MFW_QueueGet(p->queue, out, slot);
}
int PortStreamInfo(MFW_Port* port, void* info, uint32_t) {
  auto* p = reinterpret_cast<VideoCaptorPort*>(port);
  if (info == nullptr) return mfw::kBadArg;
  MFW_StreamInfo copy = p->captor->format;
  copy.codec = p->captor->codec;
  copy.frame_rate = static_cast<uint16_t>(p->captor->frame_rate);
  copy.average_bit_rate = p->captor->bit_rate;
  // Filled in by the kCaptorConfig command, so a consumer that needs the configuration here
  // depends on that command having run. The block remains the captor's.
  copy.configuration = p->captor->config;
  copy.configuration_size = p->captor->config_length;
  *static_cast<MFW_StreamInfo*>(info) = copy;
  return 0;
}
// The port is part of the captor and goes with it in Destroy, so a separate destruction is
// refused.
int PortDestroy(MFW_Port*) { return mfw::kFail; }

// Also cleans up after a failed sVideoCaptor_Create, hence the test of each member before it is
// freed.
int Destroy(MFW_Object* self) {
  VideoCaptor* c = CaptorOf(self);
  // Closed first, since this ends the thread that writes into the pool's buffers.
  if (c->session) MFW_IOClose(c->session);
  if (c->port) {
    // Queued frames are buffers of the pool, so the queue has to go before the pool does.
    if (c->port->queue) MFW_QueueDestroy(c->port->queue);
    delete c->port;
  }
  if (c->held) MFW_PoolRelease(c->held);
  if (c->pool) MFW_PoolDestroy(c->pool);
  delete[] c->config;
  if (MFW_Record* n = MFW_ObjectTakeMessage(&c->object)) MFW_PoolRelease(n);
  if (c->object.task) MFW_TaskDelete(c->object.task);
  delete c;
  return 0;
}

int GetPort(MFW_Object* self, uint32_t index, MFW_Port** port) {
  if (port == nullptr) return mfw::kBadArg;
  VideoCaptor* c = CaptorOf(self);
  // Index 1 succeeds with a null port, so callers must check the pointer as well as the result.
  if (index == 1) {
    *port = nullptr;
    return 0;
  }
  if (index != 0 || c->port == nullptr) return mfw::kFail;
  *port = &c->port->port;
  return 0;
}

int Connect(MFW_Object*, MFW_Port*, uint32_t) { return 0; }

}  // namespace

int gZYLVCFile_IOAgent_Create(MFW_IOAgent** out, MFW_Scheduler* scheduler) {
  if (out == nullptr) return mfw::kFail;
  auto* a = new (std::nothrow) VidCapIOAgent{};
  if (a == nullptr) return mfw::kFail;
  a->base.open = AgentOpen;
  a->base.set = AgentSet;
  a->base.request = AgentRequest;
  a->base.close = AgentClose;
  a->base.destroy = AgentDestroy;
  a->base.id = kCaptureAgentId;
  a->base.scheduler = scheduler;
  *out = &a->base;
  return 0;
}

int sVideoCaptor_Create(MFW_Object** out, MFW_Component* owner) {
  if (out == nullptr || owner == nullptr || owner->scheduler == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* c = new (std::nothrow) VideoCaptor{};
  if (c == nullptr) return mfw::kNoMemory;
  MFW_Task* task = nullptr;
  // The task callbacks get the object as context, while the IO binding below passes the captor
  // itself; each callback casts accordingly.
  if (MFW_TaskCreateOn(owner->scheduler, &task, 2, OnSlot, OnCommand, &c->object) != 0) {
    delete c;
    return mfw::kFail;
  }
  MFW_ObjectInit(&c->object, owner, kMfwSource);
  c->object.task = task;
  c->object.port_count = 1;
  // Event 1 is the one AskPool waits for and OnSlot tests in its mask.
  MFW_TaskGetEvent(task, 1, &c->slot);
  c->format.codec = c->codec;
  c->port = new (std::nothrow) VideoCaptorPort{};
  const MFW_IOBinding binding{OnCompletion, c};
  if (c->port == nullptr || owner->io_manager == nullptr ||
      MFW_GetIOAgent(owner->io_manager, kCaptureAgentId, &c->agent) != 0 ||
      MFW_IOOpen(c->agent, &c->session, &binding) != 0) {
    // Keeps Destroy from closing a session that was not opened.
    c->session = nullptr;
    Destroy(&c->object);
    return mfw::kFail;
  }
  MFW_PortInit(&c->port->port, &c->object, c->codec);
  c->port->captor = c;
  c->port->port.ops.destroy = PortDestroy;
  c->port->port.ops.set_allocator = PortConnect;
  c->port->port.ops.get_buffer = PortGetBuffer;
  c->port->port.ops.get_stream_info = PortStreamInfo;
  c->object.ops.destroy = Destroy;
  c->object.ops.prepare = Prepare;
  c->object.ops.custom_command = Custom;
  c->object.ops.connect = Connect;
  c->object.ops.get_port = GetPort;
  *out = &c->object;
  return 0;
}
