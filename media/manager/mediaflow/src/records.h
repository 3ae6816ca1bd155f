// Memory images of the raw-copied media-manager records this module reads and writes (native
// order, each field aligned to its width; the sizes are the codec's for their ids).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace mediaflow {

// 1019 and 1021: the display. Option bits of 1021: 1 and 2 the counted texts, 4 the display
// window word.
struct DisplayRequest {
  uint32_t window;
  uint16_t left;
  uint16_t top;
  uint16_t height;
  uint16_t width;
  uint8_t mode;  // 0, 1 or 2
  uint8_t options;
  uint16_t reserved;
  uint32_t display_window;
  uint16_t text1_length;
  char text1[128];
  uint16_t text2_length;
  char text2[128];
};
static_assert(sizeof(DisplayRequest) == 280);

// 1077: attribute bits 1, 2, 4, 8 and the value.
struct VideoAttribRequest {
  uint32_t bits;
  uint32_t value;
  uint8_t reserved[268];
};
static_assert(sizeof(VideoAttribRequest) == 276);

// 1051: devices 4 display, 8 camera, 16 inner or 32 outer camera source.
struct ConnectDeviceRequest {
  uint32_t devices;
  uint32_t one;
  uint32_t reserved;
};
static_assert(sizeof(ConnectDeviceRequest) == 12);
struct ConnectDeviceResponse {
  uint8_t result;
  uint8_t reserved;
  uint16_t cause;
  uint32_t presence;
  uint32_t window;
};
static_assert(sizeof(ConnectDeviceResponse) == 12);

// 1013: u16 lowest, u16 highest, three more words (kept, not used).
struct PortRangeRequest {
  uint16_t low;
  uint16_t high;
  uint32_t more[3];
};
static_assert(sizeof(PortRangeRequest) == 16);

// A counted device path (u16 length, 256 characters).
struct MediaPath {
  uint16_t length;
  char text[256];
};

// 1053: the stream type, the format, the recording's path.
struct MediaRecordRequest {
  uint8_t stream_type;
  uint8_t format;
  MediaPath path;
  uint32_t one;
  uint8_t flag;
  uint8_t reserved[3];
};
static_assert(sizeof(MediaRecordRequest) == 268);

// 1039: the clip whose playback ended.
struct StopMediaPlayIndication {
  uint32_t presence;
  MediaPath file;
  uint8_t reserved[6];
};
static_assert(sizeof(StopMediaPlayIndication) == 268);

// 1075: flag byte 1 pause, 0 resume.
struct PauseRequest {
  uint8_t presence;
  uint8_t stream_type;
  uint8_t pause;
  uint8_t reserved[11];
};
static_assert(sizeof(PauseRequest) == 14);

// 1033 and its answer 1034 (the second request byte selects the side: 1 receive, 0 send).
struct StatsRequest {
  uint8_t first;
  uint8_t side;
  uint8_t third;
};
static_assert(sizeof(StatsRequest) == 3);
struct StatsResponse {
  uint8_t result;
  uint8_t side;
  uint16_t cause;
  uint32_t send_mask;
  uint32_t send[9];
  uint32_t receive_mask;
  uint32_t receive[10];
  uint32_t reserved;
};
static_assert(sizeof(StatsResponse) == 92);

// 1066: the block goes to the send player (player 0) or the receive player (1).
struct SendStatsRequest {
  uint8_t first;
  uint8_t second;
  uint8_t player;
  uint8_t reserved;
  uint32_t word;
};
static_assert(sizeof(SendStatsRequest) == 8);

// A record of type T from raw bytes, when they hold one whole; false otherwise.
template <class T>
bool ReadRecord(const std::vector<uint8_t>& bytes, T* out) {
  if (bytes.size() < sizeof(T)) return false;
  std::memcpy(out, bytes.data(), sizeof(T));
  return true;
}

template <class T>
std::vector<uint8_t> RecordBytes(const T& record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

}  // namespace mediaflow
