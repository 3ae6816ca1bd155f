// What a parsed clip holds: movie header values, tracks by kind, track header values, each
// track's decoder configuration, its frame rate and its average bit rate. Records returned here
// belong to the caller, who frees them with their Release.
#pragma once

#include <cstdint>
#include <vector>

#include "media/manager/mp4/box.h"

enum MP4TrackKind : uint32_t {
  kMP4TrackVideo = 0,  // "vide"
  kMP4TrackAudio = 1,  // "soun"
  kMP4TrackHint = 2,   // "hint"
  kMP4TrackScene = 3,  // "sdsm"
  kMP4TrackObject = 4, // "odsm"
};

struct MP4MovieInfo {
  uint32_t creation_time = 0, modification_time = 0, time_scale = 0, duration = 0;
  std::vector<uint8_t> iods;  // the "iods" body after version and flags; empty without one
  void Release();
};

struct MP4TrackInfo {
  uint32_t track_duration = 0;  // "tkhd", movie time scale
  uint32_t media_duration = 0;  // "mdhd"
  uint32_t media_time_scale = 0;
  uint32_t creation_time = 0, modification_time = 0;  // "tkhd"
  uint32_t sample_count = 0;
  uint32_t kind = 0;
  void Release();
};

struct MP4TrackCounts {
  uint32_t all, video, audio, hint, object, scene;
};

struct MP4DecoderConfig {
  uint8_t family = 0;       // 1: MPEG-4 ES descriptor ("mp4v", "mp4s"), 2: "s263", "avc1"
  uint8_t object_type = 0;  // ES object type indication; 0xC2 for "s263", 0x7F for "avc1"
  struct {
    uint16_t es_id = 0;
    uint8_t stream_type = 0;
    uint16_t width = 0, height = 0;  // "mp4v" only
    uint32_t max_bit_rate = 0, avg_bit_rate = 0;
    std::vector<uint8_t> decoder_specific;
    std::vector<uint8_t> sl_config;
  } es;
  struct {
    uint32_t vendor = 0;
    uint8_t decoder_version = 0, level = 0, profile = 0;
    uint16_t width = 0, height = 0;
    uint32_t avg_bit_rate = 0, max_bit_rate = 0;
  } h263;
  // Points into the box tree: valid while the clip is open.
  struct {
    uint8_t profile = 0, compatibility = 0, level = 0;
    uint16_t nal_length_minus_one = 0;
    uint16_t width = 0, height = 0;
    uint16_t sps_count = 0;
    const uint8_t* sps = nullptr;  // the first 2-byte length
    uint16_t sps_total = 0;        // lengths included
    uint16_t pps_count = 0;
    const uint8_t* pps = nullptr;
    uint16_t pps_total = 0;
  } avc;
  void Release();
};

// The first sample description of an audio track. The tree keeps no audio entries, so this one
// is read from the clip's file when asked for.
struct MP4AudioEntry {
  char type[5] = {};         // "samr", "sawb", "sevc", "sqcp", "mp4a", ...
  uint8_t object_type = 0;   // 0xC0 samr, 0xC1 sawb, 0xE0 sevc, 0xE1 sqcp, the ES's for mp4a, else 0
  uint16_t channels = 0;
  uint32_t sample_rate = 0;  // Hz: the integer part of the entry's 16.16 rate
  std::vector<uint8_t> decoder_specific;  // "mp4a": the ES's decoder-specific information
};

int gMP4Reader_GetMovieInfo(const MP4File* file, MP4MovieInfo* info);
int gMP4Reader_CountTracks(const MP4File* file, MP4TrackCounts* counts);
// `ids` must have room for every track of the movie.
int gMP4Reader_ListTracks(const MP4File* file, uint32_t kind, uint32_t* ids, uint32_t* count);
int gMP4Reader_GetTrackInfo(const MP4File* file, uint32_t track_id, MP4TrackInfo* info);
// `index` counts sample descriptions from 1. On failure `config` is left as it was.
int gMP4Reader_GetDecoderConfig(const MP4File* file, uint32_t track_id, MP4DecoderConfig* config,
                                uint32_t index);
// kNoEntryRecord for a first entry that is not an audio entry or does not fit its box.
int gMP4Reader_GetAudioEntry(const MP4File* file, uint32_t track_id, MP4AudioEntry* entry);
int gMP4Reader_GetFrameRate(MP4Box* track, float* rate);
// Reads every sample size and the last decoding time of an opened track.
int gMP4Reader_GetBitRate(MP4Box* track, float* rate);
// The size of the track's largest sample (reads every sample size of an opened track).
int gMP4Reader_GetLargestSampleSize(MP4Box* track, uint32_t* size);
