// The "Writer" (component 17): the graph sink that records what arrives on its inputs into a 3GP
// file through the MP4 file writer. One video input (MPEG-4 visual or H.263) and one audio input
// (AMR or MPEG-4 audio); it pulls one buffer at a time from each upstream port, writes each video
// buffer as one sample (each audio buffer as its frames), and finishes the file when every input
// has delivered its end-of-stream buffer or when command 30 stops it.
//
// Events to the owner: 0 once every input has ended (the file is closed), 17 when the volume has
// no room for the next sample, 19 when a write fails or the recording cannot be opened (the file
// is closed with what was written).
//
// Threading: the main media thread only (slot handlers and commands); the file writer holds no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "media/manager/framework/component.h"
#include "media/manager/mp4/writer.h"

inline constexpr uint32_t kMfwWriterId = 17;
inline constexpr uint32_t kMfwWriterClass = 0x301;
inline constexpr char kMfwWriterCacheFile[] = "\\temp.asd";

// Custom commands.
inline constexpr uint16_t kMfwWriterStart = 28;      // word 1: file name (malloc'd, taken over), word 2: flag
inline constexpr uint16_t kMfwWriterStop = 30;
inline constexpr uint16_t kMfwWriterConfig = 31;     // word 1: configuration bytes, word 2: length
inline constexpr int kMfwWriterEventNoRoom = 17;
inline constexpr int kMfwWriterEventFailed = 19;
inline constexpr size_t kMfwWriterNameMax = 255;

struct MFW_WriterInput {
  MFW_Port* upstream;
  Mp4RecordingFormat format;
  uint16_t frame_duration;     // audio: ms per frame
  uint16_t frames_per_buffer;  // audio
  MFW_EventHandle slot;
  void* held;  // stored by the upstream's GetBuffer
  bool active;  // takes part in the recording and has not ended
};

struct MFW_Writer {
  MFW_Object object;
  MFW_WriterInput video;
  MFW_WriterInput audio;
  char file_name[kMfwWriterNameMax + 1];
  Mp4Recording recording;
  bool recording_open;
  uint32_t inputs_left;  // inputs still to deliver end of stream
};

// The component registry's constructor: -9 without a scheduler, -1 when no task is free.
int MFW_WriterCreate(MFW_Object** out, MFW_Component* owner);
