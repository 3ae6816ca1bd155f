// The file source (component 1): the graph source that plays a 3GP/MP4 clip. It opens the
// clip, picks its first video track and hands its frames, one pool block per frame, to the
// component connected to its single output port (a decoder sink when a clip is played, the RTP
// streamer when it is shared). Video only: the clip's audio is never offered.
//
// The pump reads one frame each time the video event is signalled, i.e. each time the pool hands
// it a block, so it runs ahead of the consumer by at most the pool's block count. After the last
// frame (or a read error) one end-of-stream buffer (flags 0x2001, length 0) is queued and nothing
// more is read until a stop and a new pause step. At speed 2 or more only sync frames are sent;
// at a negative speed the pump steps backwards from sync frame to sync frame.
//
// Threading: everything on the main media thread (notifications and the pump are task handlers;
// the consumer pulls through the port on the same thread; blocks come back through the pool).
#pragma once

#include <cstdint>

#include "media/manager/framework/component.h"
#include "media/manager/framework/queue.h"
#include "media/manager/framework/stream_info.h"
#include "media/manager/mp4/box.h"

inline constexpr uint32_t kMfwFileSourceId = 1;
inline constexpr uint32_t kMfwFileSourceClass = 0x301;

// Custom commands.
inline constexpr uint16_t kMfwFileSourceGetProperties = 9;  // word 1: MFW_ClipProperties*
inline constexpr uint16_t kMfwFileSourceGetFlags = 13;      // word 1: uint32_t*, set to 255
inline constexpr uint16_t kMfwFileSourceOpen = 14;          // word 1: MFW_FileOpenRecord*, word 2: mode

struct MFW_ClipProperties {
  uint32_t duration;  // whole seconds
  uint32_t has_audio;  // always 0
  uint32_t has_video;
};

struct MFW_FileOpenRecord {
  uintptr_t reserved;
  const char* file_name;  // device path; read during the command only
};

enum MFW_TrickMode : uint32_t { kMfwTrickNone = 0, kMfwTrickForward = 1, kMfwTrickRewind = 2 };

struct MFW_FileClip {
  MP4File* file;
  MP4Box* track;             // the opened video track
  uint32_t media_time_scale;
  uint32_t sample_count;
  uint32_t current_sample;   // 1-based number of the next sample to read
};

struct MFW_FileSource;

struct MFW_FileSourcePort {
  MFW_Port port;  // owner: the file source
  MFW_FileSource* source;
  MFW_Pool* pool;
  bool own_pool;
  uint32_t capacity;  // data bytes a block of the pool holds
  MFW_Queue* queue;
};

struct MFW_FileSource {
  MFW_Object object;
  MFW_StreamInfo info;
  uint8_t* configuration;  // owned copy behind info.configuration (32-byte aligned)
  uint16_t has_video;
  uint16_t has_audio;
  uint32_t duration;  // whole seconds
  uintptr_t open_mode;
  MFW_FileSourcePort* port;
  void* current;      // the block the next frame is read into (the pool stores it here)
  MFW_EventHandle video_event;
  MFW_FileClip* clip;
  int32_t speed;
  uint32_t trick_mode;
  uint32_t start_position;  // ms
  bool end_of_stream;
  uint32_t buffer_count;
  uint32_t buffer_size;
};

// The component registry's constructor: -9 without a scheduler, -1 when no task is free.
int MFW_FileSourceCreate(MFW_Object** out, MFW_Component* owner);
