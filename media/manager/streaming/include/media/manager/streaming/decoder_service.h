// The video-decoder service 0xA13 behind the decoder sink (component 45): decodes received H.263
// and MPEG-4 through the codec library (pal.h -> `VT_` entries of Frameforge) onto a far display,
// reassembles frames that arrive as several RTP packets, measures the displayed frame rate, and
// records the received frames into a 3GP file from the first key frame on (the MP4 file writer).
//
// Requests (the decoder sink's codes): 1 ready (with the sink's MFW_DecoderStart), 2 decode a
// chain of media buffers, 5 report the format, 6 configure (MFW_DecoderParameters), 7 stopping,
// 8 ready, 9 end of stream / flush, 12 start recording ({settings block, length}; the block
// begins with the file name), 13 stop recording, 14 frame rate ({two result pointers}), 17
// display area, 18 mirror, 19 mute, 20-22 show and hide, 23 the MPEG-4 configuration again.
// Every buffer handed in is given back to the sink (message 2), every one of a chain.
//
// Threading: the sink calls from its pacing thread (2, 9, 17, 23) and from the main media thread
// (the others); one mutex per instance orders them. Messages to the sink go out from the
// calling thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/manager/framework/decoder_sink.h"
#include "media/manager/framework/framework.h"
#include "media/manager/mp4/writer.h"

inline constexpr uint32_t kKr5mModuleId = 0xA13;
inline constexpr uint32_t kKr5mStatisticsWindowMs = 5000;
inline constexpr size_t kKr5mNameMax = 255;
inline constexpr size_t kKr5mMinReassembly = 16384;

// Owner messages.
inline constexpr uint32_t kKr5mReady = 1, kKr5mBufferDone = 2, kKr5mFlushed = 8,
                          kKr5mConfigured = 32, kKr5mStopped = 64;

struct Kr5mDecoder {
  MFW_ServiceSlot* owner = nullptr;
  uint32_t module_id = kKr5mModuleId;
  uint32_t state[2] = {1, 1};
  bool stopped = false;
  uint32_t stopping = 0;
  uint32_t kind = 0;  // 1 MPEG-4, 2 H.263
  int (*decode_path)(Kr5mDecoder* d) = nullptr;
  void* display = nullptr;
  void* decoder = nullptr;
  MFW_MediaBuffer* input = nullptr;  // the held chain
  std::vector<uint8_t> reassembly;
  uint32_t fill = 0;
  uint32_t sequence = 0;  // of the last fragment appended
  uint16_t width = 176, height = 144, left = 0, top = 0;
  uint32_t option = 0;
  uint32_t fragmented = 0;
  uint32_t frame_time = 0;
  bool discarding = false;  // the rest of a frame that did not fit
  uint32_t discard_time = 0;
  uint32_t codec = 0;
  std::vector<uint8_t> config;
  const MFW_StreamInfo* info = nullptr;  // from the start request
  void* window = nullptr;
  // Recording.
  std::string file_name;
  uint16_t record_width = 176, record_height = 144, record_rate = 10;
  bool waiting_for_key = false;
  bool recording = false;
  Mp4Movie* movie = nullptr;
  Mp4Track* track = nullptr;
  uint32_t samples = 0;
  // Statistics.
  uint32_t frames = 0, window_start = 0, frame_rate = 0;
  bool window_started = false;
  uint32_t decoded = 0;    // frames handed to the decoder
  uint32_t dropped = 0;    // frames dropped (reassembly overflow, gaps, decode failures)
  std::mutex lock;
};

// The module's three functions.
Kr5mDecoder* kr5m_dec_create(MFW_ServiceSlot* owner);
int kr5m_dec_destroy(Kr5mDecoder* d);
int kr5m_dec_command(Kr5mDecoder* d, uint32_t command, uintptr_t data);

// The service operations for the framework's service registry (key 16, id 0xA13).
extern const MFW_ServiceOps kKr5mDecoderService;

// Whether a coded frame is a key frame: an H.263 picture of coding type INTRA (PTYPE or
// PLUSPTYPE), an MPEG-4 VOP of coding type I. False when no picture header is found.
bool kr5m_IsKeyFrame(uint32_t kind, const uint8_t* data, uint32_t length);
