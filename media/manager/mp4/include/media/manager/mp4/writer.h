// The MP4 file writer: 3GP files from timed samples. The movie box is kept as a tree in memory
// while samples stream into mdat boxes on disk; the sample tables live in a page cache of fixed
// size that spills whole pages to a cache file; the tree is appended after the media data when
// the movie is closed. One thread uses a movie.
//
// Calling order: CreateMovie, AddTrack (one or more), WriteSample (tracks interleaved),
// CloseTrack for every track, CloseMovie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4w {
inline constexpr int kOk = 0;
inline constexpr int kNoMemory = -2;
inline constexpr int kCannotOpen = -4;
inline constexpr int kBadArg = -9;
inline constexpr int kNoSpace = -14;
inline constexpr int kCannotCreateData = -2001;
inline constexpr int kCacheReadFailed = -2002;
inline constexpr int kWriteFailed = -2003;
inline constexpr int kCacheSeekFailed = -2004;
inline constexpr int kTrackOpen = -2010;
}  // namespace mp4w

inline constexpr uint32_t kMp4BrandSet3gp = 2;

struct Mp4MovieSettings {
  uint32_t creation_time = 0;
  uint32_t modification_time = 0;
  uint32_t movie_time_scale = 1000;
  std::string file_name;        // device path of the movie
  std::string cache_file_name;  // device path of the page cache's spill file
  uint32_t spare = 0;
  uint32_t cache_budget = 0;    // bytes; 0: 32768 with 2048-byte pages
  uint32_t page_size = 0;
};

enum Mp4Codec : uint32_t {
  kMp4CodecMpeg4Visual = 1,  // mp4v
  kMp4CodecH263 = 2,         // s263
  kMp4CodecAvc = 3,          // avc1
  kMp4CodecAmr = 4,          // samr
  kMp4CodecMpeg4Audio = 8,   // mp4a
  kMp4CodecAmrWb = 9,        // sawb
  kMp4CodecAmrWbPlus = 10,   // sawp
};

struct Mp4TrackParams {
  uint32_t creation_time = 0, modification_time = 0;
  uint32_t time_scale = 1000;
  uint32_t handler_kind = 0;  // 0 video, 1 audio
  uint32_t track_id = 1;
  uint32_t codec = kMp4CodecH263;
  // Tracks that name the same file share its mdat; the movie's own name puts the samples in
  // the movie file.
  std::string data_file_name;
  uint16_t height = 0, width = 0;
  struct {
    uint8_t decoder_version = 0, level = 10, profile = 0;
    uint32_t avg_bit_rate = 0, max_bit_rate = 0;
  } h263;
  struct {
    uint16_t es_id = 0;
    uint8_t object_type = 0x20, stream_type = 4;
    std::vector<uint8_t> decoder_specific;
    uint32_t buffer_size = 0, max_bit_rate = 0, avg_bit_rate = 0;
    std::vector<uint8_t> sl_config{2};
  } esds;
  uint8_t amr_frames_per_sample = 10;
};

struct Mp4WriterSample {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t time_stamp = 0;  // track time scale
  uint32_t time_stamp_copy = 0;
  bool sync = false;
  uint64_t file_offset = 0;  // filled by the writer
};

struct Mp4Movie;
struct Mp4Track;

int Mp4Writer_CreateMovie(Mp4Movie** out, uint32_t brand_set, const Mp4MovieSettings& settings);
int Mp4Writer_AddTrack(Mp4Movie* movie, Mp4Track** out, const Mp4TrackParams& params);
// -14 when the volume has no room for the sample: nothing is written and the tables stay as
// they were.
int Mp4Writer_WriteSample(Mp4Track* track, Mp4WriterSample* sample);
int Mp4Writer_WritePadding(Mp4Track* track, uint32_t n);
int Mp4Writer_CloseTrack(Mp4Track* track);
// Writes the rest of the file and frees the movie and its tracks, also on failure.
int Mp4Writer_CloseMovie(Mp4Movie* movie);
// The "Writer" component's bundle: a 3GP movie (time scale 1000, 32 KiB of 2 KiB table pages
// spilling to `cache_file_name`) with a video track (id 1) and an audio track (id 2, or 1 without
// video), each only when its format is given. Codecs: video 0x201 MPEG-4 visual (mp4v with the
// decoder configuration in its esds) and 0x202 H.263 (s263); audio 0x101 AMR (samr) and 0x102
// MPEG-4 audio (mp4a). Any other codec fails with -1 before the file is touched.
struct Mp4RecordingFormat {
  uint32_t codec = 0;
  std::vector<uint8_t> decoder_config;
  uint32_t buffer_size = 0;
  uint32_t bit_rate = 0;
  uint16_t width = 0, height = 0;
};

struct Mp4Recording {
  Mp4Movie* movie = nullptr;
  Mp4Track* video = nullptr;
  Mp4Track* audio = nullptr;
};

// Results through Mp4Writer_MapError; on failure nothing stays open.
int Mp4Writer_OpenRecording(Mp4Recording* out, const std::string& file_name,
                            const std::string& cache_file_name, const Mp4RecordingFormat* video,
                            const Mp4RecordingFormat* audio);
// Closes the video track, the audio track and the movie; the movie is closed (and freed) even
// when a track fails, and the first failure is returned. The recording is left empty.
int Mp4Writer_CloseRecording(Mp4Recording* recording);

// The code set callers see: internal codes outside it become -1.
int Mp4Writer_MapError(int code);
