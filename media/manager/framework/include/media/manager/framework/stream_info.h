// The stream information a source's output port copies out through GetStreamInfo and its
// consumers read when they connect.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMfwCodecMpeg4 = 0x201;
inline constexpr uint32_t kMfwCodecH263 = 0x202;
inline constexpr uint32_t kMfwCodecH264 = 0x203;

struct MFW_StreamInfo {
  uint32_t codec;
  const uint8_t* configuration;
  uint32_t configuration_size;
  uint32_t pull_latch;  // a run does not start pulling
  uint32_t reserved[2];
  uint32_t average_bit_rate;
  uint16_t frame_rate;
  uint16_t width;
  uint16_t height;
  uint16_t reserved16;
  uint32_t direct_feed;  // the decoder is fed on the main media thread, without pacing
  // Where a decoder shows the pictures and how the packets of a frame arrive.
  void* window;              // the far display's parent window
  uint16_t display_left, display_top;
  uint32_t display_option;
  uint32_t fragmented;       // 1: a frame may come in several buffers (RTP packets)
};

// What the decoder sink hands the decoder service with its configure request.
struct MFW_DecoderParameters {
  uint16_t values[4];  // frame rate, width, height, 0
  uint32_t words[4];   // codec, configuration size, average bit rate, 0
};
