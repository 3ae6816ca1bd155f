/*
 * Records the encoded video and audio that upstream ports deliver into an MP4 file. The owner
 * connects inputs, then sends a start command, which opens the recording and asks each connected
 * input for a buffer. An arriving buffer wakes the task, is written as samples and released, and
 * the next one is requested. The recording_open flag gates writing and closing, so a recording cut
 * short by a failed write still lets buffers flow, unwritten. The recording closes when the last
 * input ends, on a failed write, on stop, on a new start or on destruction.
 */
#include "media/manager/mp4/writer_component.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "media/manager/framework/stream_info.h"

namespace {

constexpr uint8_t kVideoMask = 2, kAudioMask = 4;
constexpr uint32_t kAudioAmr = 0x100, kAudioAmrAlt = 0x101;
constexpr uint16_t kDefaultFrameMs = 20;

// The cast works only while the object sits at offset zero of MFW_Writer.
MFW_Writer* WriterOf(MFW_Object* object) { return reinterpret_cast<MFW_Writer*>(object); }

void Notify(MFW_Writer* w, int event, int code) {
  // Going through intptr_t sign-extends the code, so -1 arrives as all ones and converts back to
  // -1.
  MFW_ComponentChildEvent(w->object.owner, event, static_cast<uintptr_t>(static_cast<intptr_t>(code)), 0);
}

void CloseRecording(MFW_Writer* w) {
  if (!w->recording_open) return;
  const int rc = Mp4Writer_CloseRecording(&w->recording);
  if (rc != 0) MFW_TRACE("closing \"%s\" gave %d\n", w->file_name, rc);
  // Cleared even when closing failed, so the same recording is not closed twice.
  w->recording_open = false;
}

// Asks the upstream port for the input's next buffer.
void Request(MFW_Writer* w, MFW_WriterInput& in, uint8_t mask) {
  if (!in.active || in.upstream == nullptr || in.upstream->ops.get_buffer == nullptr) return;
  // The wait is registered before the call, so a buffer delivered during get_buffer finds the mask
  // already set.
  MFW_TaskWaitEvents(w->object.task, mask);
  const int rc = in.upstream->ops.get_buffer(in.upstream, &in.held, in.slot);
  // A kSecondWaiter result leaves the input active; other negative results end its pulling.
  if (rc < 0 && rc != mfw::kSecondWaiter) in.active = false;
}

void InputEnded(MFW_Writer* w, MFW_WriterInput& in) {
  in.active = false;
  // With video and audio connected, the first end takes the count from 2 to 1 and the file stays
  // open; the second takes it to 0, closes the file and only then tells the owner. An end arriving
  // at count 0 reports nothing.
  if (w->inputs_left > 0 && --w->inputs_left == 0) {
    CloseRecording(w);
    Notify(w, kMfwEventEndOfStream, 0);
  }
}

// A write's result: no room (17) or a failed write (19) ends the recording with what it holds.
void Written(MFW_Writer* w, int rc) {
  // The file is closed before the owner hears of it. The inputs stay active, so later buffers are
  // still taken and released, but the write functions drop them. Results not tested here leave the
  // recording open.
  if (rc == mp4w::kNoSpace) {
    CloseRecording(w);
    Notify(w, kMfwWriterEventNoRoom, rc);
  } else if (rc == mp4w::kWriteFailed || rc == -1) {
    CloseRecording(w);
    Notify(w, kMfwWriterEventFailed, rc);
  }
}

void WriteVideo(MFW_Writer* w, const MFW_MediaBuffer* b) {
  if (!w->recording_open || w->recording.video == nullptr) return;
  Mp4WriterSample sample;
  sample.data = b->data + b->offset;
  sample.length = b->length;
  sample.time_stamp = sample.time_stamp_copy = b->timestamp;
  sample.sync = (b->second & kMfwKeyFrame) != 0;
  Written(w, Mp4Writer_WriteSample(w->recording.video, &sample));
}

// Each frame of the buffer is one sample, stamped in steps of the frame duration; the media data
// is then padded to a multiple of 4 bytes.
void WriteAudio(MFW_Writer* w, const MFW_MediaBuffer* b) {
  if (!w->recording_open || w->recording.audio == nullptr) return;
  const uint32_t count = w->audio.frames_per_buffer == 0 ? 1 : w->audio.frames_per_buffer;
  // Integer division drops a remainder: 27 bytes in 2 frames give two samples of 13 bytes, and the
  // last byte is not written. A buffer shorter than its frame count gives 0 and is skipped whole.
  const uint32_t frame = b->length / count;
  if (frame == 0) return;
  // Written may close the recording inside the loop, so the flag is tested again before each
  // frame.
  for (uint32_t i = 0; i < count && w->recording_open; ++i) {
    Mp4WriterSample sample;
    sample.data = b->data + b->offset + i * frame;
    sample.length = frame;
    sample.time_stamp = sample.time_stamp_copy = b->timestamp + i * w->audio.frame_duration;
    sample.sync = true;
    Written(w, Mp4Writer_WriteSample(w->recording.audio, &sample));
  }
  // The 26 bytes written above leave 26 % 4 = 2, so 2 bytes of padding follow. The outer % 4 turns
  // the 4 of an already aligned length into 0.
  const uint32_t pad = (4 - count * frame % 4) % 4;
  if (w->recording_open && pad != 0) Written(w, Mp4Writer_WritePadding(w->recording.audio, pad));
}

void OnInput(MFW_Writer* w, MFW_WriterInput& in, uint8_t mask, bool video) {
  auto* b = static_cast<MFW_MediaBuffer*>(in.held);
  // Emptied before anything else, because Request hands the address of this field upstream to be
  // filled again.
  in.held = nullptr;
  if (b == nullptr) {  // a flush woke the request with nothing
    Request(w, in, mask);
    return;
  }
  // A buffer that arrives after a stop still has to go back to its pool, and no further one is
  // requested.
  if (!in.active) {
    MFW_PoolRelease(b);
    return;
  }
  if (b->flags != kMfwBufferBase && b->flags != kMfwBufferPacket && b->flags != kMfwBufferEndOfStream) {
    in.active = false;  // an unknown kind ends the input (and is not ours to release)
    return;
  }
  if (b->flags == kMfwBufferEndOfStream) {
    MFW_PoolRelease(b);
    InputEnded(w, in);
    return;
  }
  if (b->length != 0) {
    if (video) {
      WriteVideo(w, b);
    } else {
      WriteAudio(w, b);
    }
  }
  MFW_PoolRelease(b);
  Request(w, in, mask);
}

void OnSlots(void* context, uint8_t events) {
  MFW_Writer* w = WriterOf(static_cast<MFW_Object*>(context));
  // One wake can carry both bits, so the two inputs are tested independently.
  if (events & kVideoMask) OnInput(w, w->video, kVideoMask, true);
  if (events & kAudioMask) OnInput(w, w->audio, kAudioMask, false);
}

void OnCommand(void* context, uint8_t) {
  MFW_Writer* w = WriterOf(static_cast<MFW_Object*>(context));
  MFW_Record* n = MFW_ObjectTakeMessage(&w->object);
  if (n == nullptr) return;
  switch (n->code) {
    case kMfwNotifyStop: w->object.state = 0; break;
    case kMfwNotifyRun: w->object.state = 1; break;
    case kMfwNotifyPause: w->object.state = 2; break;
    case kMfwNotifyFlush: w->object.state = 3; break;
    default: break;
  }
  MFW_PoolRelease(n);
  // A message with an unlisted code leaves the state alone but is acknowledged too.
  MFW_ComponentAck(w->object.owner, 0);
}

void ReleaseHeld(MFW_WriterInput& in) {
  if (in.held) MFW_PoolRelease(in.held);
  in.held = nullptr;
}

// Takes ownership of the name and frees it, so it must come from malloc. Longer names are cut to
// kMfwWriterNameMax characters; null gives an empty name.
void StartRecording(MFW_Writer* w, char* name) {
  const size_t length = name ? strnlen(name, kMfwWriterNameMax) : 0;
  if (length) std::memcpy(w->file_name, name, length);
  w->file_name[length] = '\0';
  std::free(name);
  CloseRecording(w);
  const bool video = w->video.upstream != nullptr, audio = w->audio.upstream != nullptr;
  const int rc = Mp4Writer_OpenRecording(&w->recording, w->file_name, kMfwWriterCacheFile,
                                         video ? &w->video.format : nullptr, audio ? &w->audio.format : nullptr);
  if (rc != 0) {
    // Nothing would be written: the owner is told and the inputs are not pulled.
    MFW_TRACE("recording \"%s\" could not be opened: %d\n", w->file_name, rc);
    Notify(w, kMfwWriterEventFailed, rc);
    return;
  }
  w->recording_open = true;
  w->inputs_left = 0;
  for (auto [in, mask] : {std::pair{&w->video, kVideoMask}, std::pair{&w->audio, kAudioMask}}) {
    if (in->upstream == nullptr) continue;
    in->active = true;
    ++w->inputs_left;
    Request(w, *in, mask);
  }
}

void StopRecording(MFW_Writer* w) {
  CloseRecording(w);
  ReleaseHeld(w->video);
  ReleaseHeld(w->audio);
  // An inactive input makes OnInput release a late buffer without writing it or asking for more.
  w->video.active = w->audio.active = false;
  w->inputs_left = 0;
  MFW_TaskCancel(w->object.task);
}

int WriterCustom(MFW_Object* self, MFW_Record* record) {
  MFW_Writer* w = WriterOf(self);
  switch (record->code) {
    case kMfwWriterStart:
      StartRecording(w, reinterpret_cast<char*>(record->word[1]));
      break;
    case kMfwWriterStop:
      StopRecording(w);
      break;
    case kMfwWriterConfig: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(record->word[1]);
      const size_t length = bytes ? record->word[2] : 0;
      // Null bytes give an empty range and clear the configuration. Send it after connecting,
      // since WriterConnect replaces the whole format, and before the start that passes the format
      // to the recording.
      w->video.format.decoder_config.assign(bytes, bytes + length);
      break;
    }
    default:
      break;
  }
  MFW_PoolRelease(record);
  return 0;
}

int WriterConnect(MFW_Object* self, MFW_Port* upstream, uint32_t type) {
  MFW_Writer* w = WriterOf(self);
  MFW_WriterInput* in = nullptr;
  if (type == kAudioAmr || type == kAudioAmrAlt) {
    in = &w->audio;
  } else if (type >= kMfwCodecMpeg4 && type <= kMfwCodecH264) {
    in = &w->video;
  } else {
    // An unsupported type is reported as success but leaves both inputs as they were.
    return 0;
  }
  MFW_StreamInfo info{};
  info.codec = type;
  if (upstream && upstream->ops.get_stream_info) upstream->ops.get_stream_info(upstream, &info, type);
  // A null upstream detaches the input, and StartRecording then opens no track for it.
  in->upstream = upstream;
  const bool audio = in == &w->audio;
  in->format = Mp4RecordingFormat{};
  // Both AMR codes are stored as kAudioAmrAlt, so the recording sees a single value.
  in->format.codec = info.codec == kAudioAmr ? kAudioAmrAlt : info.codec;
  if (info.configuration && info.configuration_size) {
    in->format.decoder_config.assign(info.configuration, info.configuration + info.configuration_size);
  }
  in->format.bit_rate = info.average_bit_rate;
  in->format.width = audio ? 0 : info.width;
  in->format.height = audio ? 0 : info.height;
  // Audio formats carry the frame duration in the frame-rate word.
  in->frame_duration = audio ? (info.frame_rate ? info.frame_rate : kDefaultFrameMs) : 0;
  // With one frame per buffer, WriteAudio stores a whole audio buffer as one sample.
  in->frames_per_buffer = 1;
  return 0;
}

int WriterPrepare(MFW_Object*) { return 0; }
int WriterGetPort(MFW_Object*, uint32_t, MFW_Port**) { return mfw::kFail; }
int WriterStreamInfo(MFW_Object*, void*, uint32_t) { return 0; }

int WriterDestroy(MFW_Object* self) {
  MFW_Writer* w = WriterOf(self);
  // The file, held buffers and pending message are reached through w, so they are dealt with
  // before it is deleted.
  CloseRecording(w);
  ReleaseHeld(w->video);
  ReleaseHeld(w->audio);
  if (MFW_Record* n = MFW_ObjectTakeMessage(&w->object)) MFW_PoolRelease(n);
  if (w->object.task) MFW_TaskDelete(w->object.task);
  delete w;
  return 0;
}

}  // namespace

int MFW_WriterCreate(MFW_Object** out, MFW_Component* owner) {
  if (out == nullptr || owner == nullptr || owner->scheduler == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* w = new (std::nothrow) MFW_Writer{};
  if (w == nullptr) return mfw::kNoMemory;
  MFW_Task* task = nullptr;
  // The task gets the embedded object as its context, which OnSlots and OnCommand turn back into
  // the writer.
  if (MFW_TaskCreateOn(owner->scheduler, &task, 2, OnSlots, OnCommand, &w->object) != 0) {
    delete w;
    return mfw::kFail;
  }
  MFW_ObjectInit(&w->object, owner, kMfwSink);
  w->object.task = task;
  MFW_TaskGetEvent(task, kVideoMask, &w->video.slot);
  MFW_TaskGetEvent(task, kAudioMask, &w->audio.slot);
  w->object.ops.destroy = WriterDestroy;
  w->object.ops.prepare = WriterPrepare;
  w->object.ops.custom_command = WriterCustom;
  w->object.ops.connect = WriterConnect;
  w->object.ops.get_stream_info = WriterStreamInfo;
  w->object.ops.get_port = WriterGetPort;
  *out = &w->object;
  return 0;
}
