// Clip sizes and counts come from the file: the pool blocks are sized to hold the largest sample
// of the track (and every read is bounded by the block it goes into), times are converted with
// 64-bit integers, and no division uses a file value without a check.
#include "media/manager/mp4/file_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "media/manager/mp4/query.h"
#include "media/manager/mp4/track.h"
#include "media/manager/mp4/video_header.h"

namespace {

constexpr uint8_t kVideoEventMask = 1;
constexpr uint32_t kMaxBlock = 1u << 24;

// The cast holds because `object` is the first member of MFW_FileSource; `port` must likewise stay
// first in MFW_FileSourcePort for PortOf.
MFW_FileSource* Source(MFW_Object* object) { return reinterpret_cast<MFW_FileSource*>(object); }
MFW_FileSourcePort* PortOf(MFW_Port* port) { return reinterpret_cast<MFW_FileSourcePort*>(port); }

// ---- clip ---------------------------------------------------------------------------------------

void CloseClip(MFW_FileSource* s) {
  if (s->clip == nullptr) return;
  if (s->clip->track) gMP4Reader_CloseTrack(s->clip->track);
  if (s->clip->file) gMP4Parser_Close(s->clip->file);
  delete s->clip;
  s->clip = nullptr;
  std::free(s->configuration);
  s->configuration = nullptr;
  s->info.configuration = nullptr;
  s->info.configuration_size = 0;
}

// Joins a and b into one owned buffer, because the AVC parameter sets point into the box tree and
// the stream info needs one contiguous block. The old buffer is not freed here, so CloseClip must
// have run before.
bool CopyConfiguration(MFW_FileSource* s, const uint8_t* a, size_t a_size, const uint8_t* b,
                       size_t b_size) {
  const size_t size = a_size + b_size;
  if (size == 0) return true;
  // aligned_alloc wants a size that is a multiple of the alignment: 45 bytes allocate 64, while
  // configuration_size still reports 45.
  const size_t rounded = (size + 31) & ~size_t{31};
  s->configuration = static_cast<uint8_t*>(std::aligned_alloc(32, rounded));
  if (s->configuration == nullptr) return false;
  if (a_size) std::memcpy(s->configuration, a, a_size);
  if (b_size) std::memcpy(s->configuration + a_size, b, b_size);
  s->info.configuration = s->configuration;
  s->info.configuration_size = static_cast<uint32_t>(size);
  return true;
}

// Steps 2 to 5 of opening: movie, first video track, its configuration, the opened track.
int Probe(MFW_FileSource* s) {
  MFW_FileClip* clip = s->clip;
  MP4MovieInfo movie;
  if (gMP4Reader_GetMovieInfo(clip->file, &movie) != 0) return mfw::kFail;
  s->duration = movie.time_scale == 0 ? 0 : movie.duration / movie.time_scale;
  MP4TrackCounts counts{};
  if (gMP4Reader_CountTracks(clip->file, &counts) != 0) return mfw::kFail;
  // A clip without video is a successful open: no track is opened, has_video stays 0 and OpenClip
  // makes no port.
  if (counts.video == 0) {
    s->has_video = 0;
    return 0;
  }
  // Sized for all tracks and not just the video ones, as gMP4Reader_ListTracks requires.
  std::vector<uint32_t> ids(counts.all);
  uint32_t listed = 0;
  if (gMP4Reader_ListTracks(clip->file, kMP4TrackVideo, ids.data(), &listed) != 0 || listed == 0) {
    return mfw::kFail;
  }
  const uint32_t id = ids[0];
  MP4DecoderConfig config;
  if (gMP4Reader_GetDecoderConfig(clip->file, id, &config, 1) != 0) return mfw::kFail;
  if (config.family < 1 || config.family > 4) return mfw::kFail;
  switch (config.object_type) {
    case 0x20:
      s->info.codec = kMfwCodecMpeg4;
      if (!CopyConfiguration(s, config.es.decoder_specific.data(), config.es.decoder_specific.size(),
                             nullptr, 0)) {
        return mfw::kNoMemory;
      }
      s->info.average_bit_rate = config.es.avg_bit_rate;
      break;
    case 0xC2:
      s->info.codec = kMfwCodecH263;
      s->info.width = config.h263.width;
      s->info.height = config.h263.height;
      break;
    case 0x7F:
      s->info.codec = kMfwCodecH264;
      s->info.width = config.avc.width;
      s->info.height = config.avc.height;
      if (!CopyConfiguration(s, config.avc.sps, config.avc.sps ? config.avc.sps_total : 0, config.avc.pps,
                             config.avc.pps ? config.avc.pps_total : 0)) {
        return mfw::kNoMemory;
      }
      break;
    default:
      s->info.codec = 0;
      break;
  }
  MP4TrackInfo track;
  if (gMP4Reader_GetTrackInfo(clip->file, id, &track) != 0) return mfw::kFail;
  clip->media_time_scale = track.media_time_scale;
  clip->sample_count = track.sample_count;
  // Both in whole seconds: the track header's duration is in the movie time scale.
  const uint32_t track_seconds = movie.time_scale == 0 ? 0 : track.track_duration / movie.time_scale;
  s->duration = std::max(s->duration, track_seconds);
  // Average rate over the whole movie, fraction dropped: 300 samples at time scale 1000 and
  // duration 20000 give 15.
  s->info.frame_rate =
      movie.duration == 0
          ? 0
          : static_cast<uint16_t>(static_cast<double>(track.sample_count) * movie.time_scale / movie.duration);
  if (gMP4Reader_OpenTrack(clip->file, &clip->track, id, kMP4TrackCacheBudget) != 0) {
    // Cleared so that the CloseClip after this failure does not close a track that never opened.
    clip->track = nullptr;
    return mfw::kFail;
  }
  s->has_video = 1;
  return 0;
}

// Block count and size: from the picture size (the configuration's when it parses, else the
// sample entry's), and never below the track's largest sample.
void SizeBuffers(MFW_FileSource* s) {
  uint32_t width = s->info.width, height = s->info.height;
  // H.264 is left out because its configuration is a list of length-prefixed parameter sets, which
  // ParseVideoConfig does not read; its size comes from the sample entry.
  if (s->info.configuration_size != 0 && s->info.codec != kMfwCodecH264) {
    VideoHeaderInfo header{};
    if (ParseVideoConfig(s->info.configuration, s->info.configuration_size, &header) == 0) {
      width = header.width;
      height = header.height;
    }
  }
  uint32_t largest = 0;
  gMP4Reader_GetLargestSampleSize(s->clip->track, &largest);
  // Half a byte per pixel plus 20: a 176x144 picture gives 12692 bytes, unless the largest sample
  // needs more. If the size scan fails, `largest` adds only what it held by then.
  s->buffer_size = std::max(width * height / 2 + 20, largest);
  s->buffer_count = s->info.width > 352 && s->info.height > 288 ? 16 : 8;
}

// Drops the source's own wait on the pool (a lent pool may have another waiter).
void CancelWait(MFW_FileSource* s) {
  MFW_Pool* pool = s->port ? s->port->pool : nullptr;
  if (pool != nullptr && pool->waiter_slot == &s->current) MFW_PoolCancelWait(pool);
}

// Refuses destruction through this slot; the port is torn down by PortClose, which CreatePort puts
// in the `unused` slot.
int PortDestroy(MFW_Port*) { return mfw::kFail; }

// The queue stores block pointers, so `element` is the address of a pointer and the block behind
// it goes back to its pool.
void ReleaseQueued(const void* element) { MFW_PoolRelease(*static_cast<void* const*>(element)); }

int AcceptBlock(void*, void*) { return 0; }

// The last block of an orphaned pool came back: the pool goes.
int FreeOrphanPool(void* context, void*) {
  auto* pool = static_cast<MFW_Pool*>(context);
  if (MFW_PoolFreeCount(pool) == MFW_PoolTotalCount(pool)) MFW_PoolDestroy(pool);
  return 0;
}

// A pool the port made is freed at once when all its blocks are home, else when the last one
// the consumer still holds comes back.
void DropOwnPool(MFW_FileSourcePort* p) {
  if (p->pool == nullptr || !p->own_pool) {
    p->pool = nullptr;
    return;
  }
  MFW_PoolCancelWait(p->pool);
  if (MFW_PoolFreeCount(p->pool) == MFW_PoolTotalCount(p->pool)) {
    MFW_PoolDestroy(p->pool);
  } else {
    // The hook's context is the pool itself, since the port and the source may be gone by the time
    // the consumer returns its last block.
    p->pool->release_hook = FreeOrphanPool;
    p->pool->hook_context = p->pool;
  }
  p->pool = nullptr;
}

// Slot 4: the queue is flushed and freed, the pool the port made is freed, then the port.
int PortClose(MFW_Port* port) {
  MFW_FileSourcePort* p = PortOf(port);
  MFW_FileSource* s = p->source;
  // The wait is cancelled before any block is released: blocks coming back from the flush could
  // otherwise satisfy it and land in s->current during the teardown.
  CancelWait(s);
  if (s->current) {
    MFW_PoolRelease(s->current);
    s->current = nullptr;
  }
  if (p->queue) {
    MFW_QueueFlush(p->queue);
    MFW_QueueDestroy(p->queue);
  }
  // Comes after the flush, so that queued blocks are home again and only those the consumer holds
  // can delay freeing the pool.
  DropOwnPool(p);
  s->port = nullptr;
  delete p;
  return 0;
}

// Gives the port its pool and queue, which it lacks after CreatePort. A null `pool` makes the port
// create its own; otherwise the lent one is used and never destroyed here. A repeated call first
// drops everything the previous one set up, so frames still queued are lost.
int PortSetAllocator(MFW_Port* port, MFW_Pool* pool, const MFW_Requirement*) {
  MFW_FileSourcePort* p = PortOf(port);
  MFW_FileSource* s = p->source;
  CancelWait(s);
  if (s->current) {
    MFW_PoolRelease(s->current);
    s->current = nullptr;
  }
  if (p->queue) {
    MFW_QueueFlush(p->queue);
    MFW_QueueDestroy(p->queue);
    p->queue = nullptr;
  }
  DropOwnPool(p);
  if (pool == nullptr) {
    // Sizes from a forged clip that no pool can hold are refused here (a pool is below 16 MiB).
    if (s->buffer_size >= kMaxBlock) return mfw::kFail;
    if (MFW_PoolCreate(&p->pool, s->buffer_count, s->buffer_size + sizeof(MFW_MediaBuffer), AcceptBlock,
                       nullptr, s) != 0) {
      return mfw::kFail;
    }
    p->own_pool = true;
  } else {
    // A lent block must have room for more than the buffer header, otherwise the capacity below
    // would be zero or wrap around.
    if (pool->block_size <= sizeof(MFW_MediaBuffer)) return mfw::kFail;
    p->pool = pool;
    p->own_pool = false;
  }
  // Taken from the pool's real block size, because a lent pool may be smaller than buffer_size;
  // OnPump passes it on as the limit for each read.
  p->capacity = p->pool->block_size - static_cast<uint32_t>(sizeof(MFW_MediaBuffer));
  return MFW_QueueCreate(&p->queue, static_cast<uint16_t>(s->buffer_count), sizeof(void*), ReleaseQueued);
}

int PortGetBuffer(MFW_Port* port, void** out, MFW_EventHandle wait) {
  MFW_FileSourcePort* p = PortOf(port);
  // No queue exists until PortSetAllocator has succeeded, so pulling from an unconfigured port
  // fails.
  if (p->queue == nullptr) return mfw::kFail;
  return MFW_QueueGet(p->queue, out, wait);
}

// The copy's configuration pointer still refers to the source's own buffer, so it is valid only
// until the clip is closed or another is opened.
int PortStreamInfo(MFW_Port* port, void* info, uint32_t) {
  if (info == nullptr) return mfw::kBadArg;
  *static_cast<MFW_StreamInfo*>(info) = PortOf(port)->source->info;
  return 0;
}

int CreatePort(MFW_FileSource* s) {
  auto* p = new (std::nothrow) MFW_FileSourcePort{};
  if (p == nullptr) return mfw::kNoMemory;
  MFW_PortInit(&p->port, &s->object, s->info.codec);
  p->source = s;
  p->port.ops.destroy = PortDestroy;
  p->port.ops.set_allocator = PortSetAllocator;
  p->port.ops.get_buffer = PortGetBuffer;
  p->port.ops.unused = PortClose;
  p->port.ops.get_stream_info = PortStreamInfo;
  s->port = p;
  return 0;
}

// A request without a file name fails before anything changes. After that check the old clip is
// closed first, so a failed open leaves the source with no clip at all.
int OpenClip(MFW_FileSource* s, const MFW_FileOpenRecord* request, uintptr_t mode) {
  if (request == nullptr || request->file_name == nullptr) return mfw::kFail;
  if (s->clip != nullptr) {
    if (s->port) PortClose(&s->port->port);
    CloseClip(s);
  }
  s->info = MFW_StreamInfo{};
  s->has_video = s->has_audio = 0;
  s->duration = 0;
  s->open_mode = mode;
  s->clip = new (std::nothrow) MFW_FileClip{};
  if (s->clip == nullptr) return mfw::kFail;
  if (gMP4Parser_Open(&s->clip->file, request->file_name) != 0 || s->clip->file == nullptr) {
    s->clip->file = nullptr;
    CloseClip(s);
    return mfw::kFail;
  }
  s->info.pull_latch = 1;
  if (Probe(s) != 0) {
    CloseClip(s);
    return mfw::kFail;
  }
  s->has_audio = 0;
  if (!s->has_video) return 0;
  SizeBuffers(s);
  if (CreatePort(s) != 0) {
    CloseClip(s);
    return mfw::kFail;
  }
  return 0;
}

// Positions the clip at `ms`: the first sync sample whose span holds or follows that time.
int Position(MFW_FileSource* s, uint32_t ms) {
  MFW_FileClip* clip = s->clip;
  if (clip == nullptr || clip->track == nullptr) return mfw::kFail;
  // The product needs 64 bits: 60000 ms at a time scale of 90000 is 5400000000 before the division
  // brings it back to 5400000.
  uint32_t time = static_cast<uint32_t>(static_cast<uint64_t>(ms) * clip->media_time_scale / 1000);
  uint32_t sample = 0;
  if (gMP4Reader_TimeToSample(clip->track, &time, &sample) != 0) return mfw::kFail;
  uint32_t is_sync = 0;
  if (gMP4Reader_IsSyncSample(clip->track, sample, &is_sync) != 0) return mfw::kFail;
  if (!is_sync && gMP4Reader_FindSyncSample(clip->track, &sample, 1) != 0) return mfw::kFail;
  uint32_t dts = 0, cts = 0;
  if (gMP4Reader_GetSampleTime(clip->track, sample, &dts, &cts) != 0) return mfw::kFail;
  s->start_position =
      clip->media_time_scale == 0 ? 0 : static_cast<uint32_t>(uint64_t{cts} * 1000 / clip->media_time_scale);
  clip->current_sample = sample;
  return 0;
}

// The pool stores the block in s->current and signals the video event, which runs OnPump. Without
// a configured port nothing is requested and the pump stays idle.
void AskBlock(MFW_FileSource* s) {
  if (s->port == nullptr || s->port->pool == nullptr) return;
  MFW_PoolAlloc(s->port->pool, &s->current, s->video_event);
}

// Takes one notification, changes the state (0 stopped, 1 running, 2 paused) and acknowledges it
// to the owner.
void OnNotification(void* context, uint8_t) {
  MFW_FileSource* s = Source(static_cast<MFW_Object*>(context));
  MFW_Record* n = MFW_ObjectTakeMessage(&s->object);
  if (n == nullptr) return;
  int error = 0;
  switch (n->code) {
    case kMfwNotifyStop:
      // Sample numbers start at 1, so 0 marks the position as invalid until the next pause step
      // calls Position. The current block and the queue are left alone; only a flush empties them.
      if (s->clip) s->clip->current_sample = 0;
      s->trick_mode = kMfwTrickNone;
      s->speed = 1;
      s->start_position = 0;
      s->end_of_stream = false;
      s->object.state = 0;
      break;
    case kMfwNotifyRun:
      s->object.state = 1;
      break;
    case kMfwNotifyPause:
      // Only a pause from the stopped state starts playback and reads speed and position; pausing
      // while running just changes the state.
      if (s->object.state == 0) {
        s->speed = static_cast<int32_t>(n->word[1]);
        s->start_position = static_cast<uint32_t>(n->word[2]);
        if (s->speed == 1) {
          s->trick_mode = kMfwTrickNone;
        } else if (s->speed >= 2) {
          s->trick_mode = kMfwTrickForward;
        } else if (s->speed < 0) {
          s->trick_mode = kMfwTrickRewind;
        }
        if (s->has_video) {
          MFW_TaskWaitEvents(s->object.task, kVideoEventMask);
          // The block may be requested before the clip is positioned because the pump is a handler
          // on this same thread: it runs after this one returns, when position and state are set.
          if (s->current == nullptr) {
            AskBlock(s);
          } else {
            MFW_EventSignal(s->video_event);  // the block kept while stopped
          }
          // A clip that cannot be positioned fails the step (the container turns it into a stop).
          if (Position(s, s->start_position) != 0 ||
              MFW_ComponentChildEvent(s->object.owner, kMfwEventTime, 0, s->start_position) != 0) {
            error = mfw::kFail;
          }
        }
      }
      s->object.state = 2;
      break;
    case kMfwNotifyFlush:
      // Cancelled first for the same reason as in PortClose. With s->current empty and the state
      // 0, the next pause step asks for a new block and positions the clip again.
      CancelWait(s);
      if (s->current) {
        MFW_PoolRelease(s->current);
        s->current = nullptr;
      }
      if (s->port && s->port->queue) MFW_QueueFlush(s->port->queue);
      MFW_TaskCancel(s->object.task);
      s->end_of_stream = false;
      s->object.state = 0;
      break;
    default:
      break;
  }
  MFW_PoolRelease(n);
  // Codes without a case are acknowledged too, with no error, so the owner gets an answer to each
  // notification taken here.
  MFW_ComponentAck(s->object.owner, error);
}

// After a sent frame, the next sample of a trick mode; false ends the stream.
bool TrickStep(MFW_FileSource* s) {
  MFW_FileClip* clip = s->clip;
  if (s->trick_mode == kMfwTrickForward) {
    // current_sample has already moved past the frame just sent, so a search at or after it cannot
    // find the same frame again.
    return gMP4Reader_FindSyncSample(clip->track, &clip->current_sample, 1) == 0;
  }
  if (s->trick_mode == kMfwTrickRewind) {
    // current_sample is one past the frame sent. After frame 31 it is 32, so stepping back 2
    // searches from 30 downwards. After frame 1 it is 2, nothing lies before it and the stream
    // ends.
    if (clip->current_sample < 3) return false;
    clip->current_sample -= 2;
    return gMP4Reader_FindSyncSample(clip->track, &clip->current_sample, 0) == 0;
  }
  return true;
}

// Turns one pool block into one queued frame, or into the end-of-stream buffer. Each queued frame
// requests the next block, whose arrival runs this handler again, so the pump stalls by itself
// while the consumer holds or has queued all blocks.
void OnPump(void* context, uint8_t events) {
  MFW_FileSource* s = Source(static_cast<MFW_Object*>(context));
  if ((events & kVideoEventMask) == 0) return;
  // Armed again before the early returns below, so the pump can still be woken after a run that
  // did nothing.
  MFW_TaskWaitEvents(s->object.task, kVideoEventMask);
  // Stopped: the block is kept for the next pause step (the position is no longer valid).
  if (s->object.state == 0) return;
  if (s->current == nullptr || s->port == nullptr || s->clip == nullptr) return;
  auto* b = static_cast<MFW_MediaBuffer*>(s->current);
  if (!s->end_of_stream) {
    MFW_MediaBufferInit(b);
    MFW_FileClip* clip = s->clip;
    MP4Sample sample;
    sample.sample_number = clip->current_sample;
    sample.data = b->data;
    sample.data_capacity = s->port->capacity;
    // Reading past the last sample fails like any other error, as does a sample larger than the
    // block; all of them end the stream, and this same block then carries the end mark.
    if (gMP4Reader_ReadSample(clip->track, &sample) == 0 && clip->media_time_scale != 0) {
      b->length = sample.size;
      // From the media time scale to milliseconds: composition time 45000 at a scale of 90000
      // becomes 500.
      b->timestamp = static_cast<uint32_t>(uint64_t{sample.composition_time} * 1000 / clip->media_time_scale);
      // Preset to 0, so a failed lookup sends the frame without the key mark instead of stopping
      // the stream.
      uint32_t is_sync = 0;
      gMP4Reader_IsSyncSample(clip->track, clip->current_sample, &is_sync);
      b->second = is_sync ? kMfwKeyFrame : 0;
      ++clip->current_sample;
      b->flags = kMfwBufferBase;
      void* element = b;
      if (MFW_QueuePut(s->port->queue, &element, nullptr) == 0) {
        // Cleared before AskBlock, which may store a new block here at once; clearing it
        // afterwards would lose that block.
        s->current = nullptr;
        AskBlock(s);
        // The block just requested is not wasted when the trick mode runs out: on its arrival the
        // pump skips reading and sends it as the end-of-stream buffer.
        if (!TrickStep(s)) s->end_of_stream = true;
      } else {
        s->end_of_stream = true;
      }
      return;
    }
    s->end_of_stream = true;
  }
  if (s->current == nullptr) return;
  b->flags = kMfwBufferEndOfStream;
  b->length = 0;
  void* element = b;
  // No further block is requested after the end mark, so the pump rests until a later pause step
  // asks for one.
  if (MFW_QueuePut(s->port->queue, &element, nullptr) == 0) s->current = nullptr;
}

// ---- operations ---------------------------------------------------------------------------------

int SourceDestroy(MFW_Object* self) {
  MFW_FileSource* s = Source(self);
  if (s->port) PortClose(&s->port->port);
  CloseClip(s);
  if (MFW_Record* n = MFW_ObjectTakeMessage(&s->object)) MFW_PoolRelease(n);
  if (s->object.task) MFW_TaskDelete(s->object.task);
  delete s;
  return 0;
}

int SourcePrepare(MFW_Object*) { return 0; }
int SourceConnect(MFW_Object*, MFW_Port*, uint32_t) { return 0; }
int SourceStreamInfo(MFW_Object*, void*, uint32_t) { return 0; }

// Index 0 without a video port and index 1 both return 0 and leave `*port` as the caller set it,
// so it should be initialised before the call. Higher indexes set it to null.
int SourceGetPort(MFW_Object* self, uint32_t index, MFW_Port** port) {
  MFW_FileSource* s = Source(self);
  if (port == nullptr) return mfw::kBadArg;
  if (index == 0) {
    if (s->has_video && s->port) *port = &s->port->port;
  } else if (index != 1) {
    *port = nullptr;
  }
  return 0;
}

// The record goes back to its pool only when the command succeeds; the failure returns leave it
// unreleased.
int SourceCustom(MFW_Object* self, MFW_Record* record) {
  MFW_FileSource* s = Source(self);
  switch (record->code) {
    case kMfwFileSourceGetProperties:
      if (auto* p = reinterpret_cast<MFW_ClipProperties*>(record->word[1])) {
        *p = {s->duration, 0, s->has_video};
      }
      break;
    case kMfwFileSourceGetFlags:
      if (auto* word = reinterpret_cast<uint32_t*>(record->word[1])) *word = 255;
      break;
    case kMfwFileSourceOpen:
      if (OpenClip(s, reinterpret_cast<const MFW_FileOpenRecord*>(record->word[1]), record->word[2]) != 0) {
        return mfw::kFail;
      }
      break;
    default:
      return mfw::kFail;
  }
  MFW_PoolRelease(record);
  return 0;
}

}  // namespace

int MFW_FileSourceCreate(MFW_Object** out, MFW_Component* owner) {
  if (out == nullptr || owner == nullptr || owner->scheduler == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* s = new (std::nothrow) MFW_FileSource{};
  if (s == nullptr) return mfw::kNoMemory;
  MFW_Task* task = nullptr;
  if (MFW_TaskCreateOn(owner->scheduler, &task, 4, OnPump, OnNotification, &s->object) != 0) {
    // Only the bare structure exists at this point, so deleting it is enough; SourceDestroy takes
    // over once the object is complete.
    delete s;
    return mfw::kFail;
  }
  MFW_ObjectInit(&s->object, owner, kMfwSource);
  s->object.task = task;
  s->object.port_count = 1;
  // Ties video_event to the mask bit OnPump tests, so a signal from the pool or from the pause
  // step reaches the pump.
  MFW_TaskGetEvent(task, kVideoEventMask, &s->video_event);
  s->speed = 1;
  s->object.ops.destroy = SourceDestroy;
  s->object.ops.prepare = SourcePrepare;
  s->object.ops.custom_command = SourceCustom;
  s->object.ops.connect = SourceConnect;
  s->object.ops.get_stream_info = SourceStreamInfo;
  s->object.ops.get_port = SourceGetPort;
  *out = &s->object;
  return 0;
}
