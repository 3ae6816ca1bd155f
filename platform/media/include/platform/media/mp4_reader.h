// The outside MP4/3GP parser library \Windows\mp4_reader.dll, bound by name: movies, their
// tracks, sample data, times in milliseconds, sync points, decoder configurations and the 3GPP
// asset strings of a clip. It parses with the media manager's box parser (media/manager/mp4);
// the caller's file-access table opens the clip and is asked again before every sample read, so
// a clip on a powered-down or removed card reads nothing.
//
// Records the library hands out carry their own release function; samples are 1-based. Every
// call returns 0 on success.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

extern "C" {

// open, seek, read, close: the file-access table of the source filter's readers.
struct Mp4FileTable {
  void* (*fopen)(const WCHAR* name, const WCHAR* mode);
  int (*fseek)(void* handle, long offset, int origin);
  size_t (*fread)(void* buffer, size_t size, size_t count, void* handle);
  int (*fclose)(void* handle);
};

struct Mp4Movie;
struct Mp4Session;

struct Mp4MovieRecord {
  uint32_t duration_ms;
  uint32_t time_scale;
  uint32_t track_count;
  void (*release)(Mp4MovieRecord* record);
};

// An audio track: value_a channels, value_b sample rate (Hz; 0 when above 65535); a video
// track: width and height.
struct Mp4TrackRecord {
  void (*release)(Mp4TrackRecord* record);
  uint32_t kind;  // 1 audio, 0 video
  uint16_t value_a;
  uint16_t value_b;
};

// Object type 0x40 (AAC) and 0x20 (MPEG-4 visual): `specific` of `specific_size` bytes.
// Object type 0x7F (H.264): `first` the sequence parameter sets, `second` the picture
// parameter sets (each set behind its 2-byte length), `nal_length` the NAL length size.
struct Mp4DecoderRecord {
  uint8_t reserved;
  uint8_t object_type;  // 0x40, 0xC0 AMR, 0xC1 AMR-WB, 0xE0 EVRC, 0xE1 QCELP; 0x20, 0xC2 H.263, 0x7F
  uint16_t nal_length;
  uint32_t specific_size;
  const uint8_t* specific;
  const uint8_t* first;
  uint16_t first_length;
  const uint8_t* second;
  uint16_t second_length;
  void (*release)(Mp4DecoderRecord* record, int, int, int);
};

struct Mp4SampleRequest {
  uint32_t index;
  uint32_t length;   // in: the buffer's size; out: bytes read
  uint32_t time_ms;  // out: composition time
  uint32_t reserved;
  uint8_t* buffer;
};

// Sixteen words, each null or a zero-terminated byte string (UTF-8, or UTF-16 behind its byte
// order mark) valid until the movie is closed: word 1 title, word 3 description, word 9 author,
// word 11 copyright.
struct Mp4AssetRecord {
  const uint8_t* words[16];
};

int gOpenMP4File(Mp4Movie** movie, const WCHAR* name, const Mp4FileTable* table);
int gCloseMP4File(Mp4Movie* movie);
int gGetMovieInfo(Mp4Movie* movie, Mp4MovieRecord** record);
int gGetNumTraks(Mp4Movie* movie, uint32_t* count);
int gGetMediaTrackInfo(Mp4Movie* movie, uint32_t track_id, Mp4TrackRecord** record);
// kind 1 audio, 0 video; `ids` holds 16.
int gGetTrakIds(Mp4Movie* movie, uint32_t kind, uint32_t* ids, uint32_t* count);
int gOpenTrakSession(Mp4Movie* movie, Mp4Session** session, uint32_t track_id);
int gCloseTrakSession(Mp4Session* session);
int gGetMaxSampleSize(Mp4Session* session, uint32_t* bytes);
int gGetTotalSamplesInTrak(Mp4Session* session, uint32_t* count);
int gReadSample(Mp4Session* session, Mp4SampleRequest* request);
int gGetTimeOfSampleNum(Mp4Session* session, uint32_t index, uint32_t* time_ms);
// `*time_ms` in: a time; out: the start of the sample found.
int gGetSampleNumForTime(Mp4Session* session, uint32_t* time_ms, uint32_t* index);
int gIsSyncPoint(Mp4Session* session, uint32_t index, int* sync);
// direction 1: the first sync sample at or after `*index`; -1: the last at or before it.
int gGetNextSyncPoint(Mp4Session* session, uint32_t* index, int direction);
int gGetRemainingSyncSampleCnt(Mp4Session* session, uint32_t index, uint32_t* count);
int gReadChunk(Mp4Session* session, Mp4SampleRequest* request);
int gGetDecoderCfg(Mp4Movie* movie, uint32_t track_id, Mp4DecoderRecord** record);
int gGetMovieAseetInfo(Mp4Movie* movie, Mp4AssetRecord* record);

}  // extern "C"
