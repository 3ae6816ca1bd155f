// Sample access on an opened track of a parsed clip: which sample plays at a time, where a
// sample lies, its size, decoding and composition times, whether it is a sync sample, and its
// bytes. The tables stay in the file; each is read through a window that slides as the reader
// moves, and the time-ordered tables keep cursors so that sample-after-sample access costs one
// table step each. One thread at a time uses a track.
#pragma once

#include <cstdint>

#include "media/manager/mp4/box.h"

struct MP4Sample {
  uint32_t sample_number = 0;        // in: 1-based
  uint32_t size = 0;                 // out: bytes
  uint32_t decoding_time = 0;        // out: media time scale; through the track with the edit delay
  uint32_t composition_time = 0;     // out: decoding time plus the composition offset
  uint8_t* data = nullptr;           // in: where the bytes go; null to locate only
  uint32_t data_capacity = 0;        // in: bytes `data` holds
  uint32_t file_offset = 0;          // out
  uint32_t description_index = 0;    // out: from the sample-to-chunk table
};

// The budget the file source and the clip checks open their video track with.
inline constexpr uint32_t kMP4TrackCacheBudget = 819200;

int gMP4Reader_FindTrack(const MP4File* file, uint32_t track_id, MP4Box** trak);
// Opens the track for reading with table windows sharing `cache_budget` bytes (at least 1024).
int gMP4Reader_OpenTrack(MP4File* file, MP4Box** track, uint32_t track_id, uint32_t cache_budget);
int gMP4Reader_CloseTrack(MP4Box* track);

// `*time` in: a time in the media time scale; out: the start of the sample found.
int gMP4Reader_TimeToSample(MP4Box* track, uint32_t* time, uint32_t* sample);
int gMP4Reader_GetSampleTime(MP4Box* track, uint32_t sample, uint32_t* decoding_time,
                             uint32_t* composition_time);
int gMP4Reader_GetSampleSize(MP4Box* stsz, uint32_t sample, uint32_t* size);
// Locates `sample->sample_number` (no edit delay, nothing read).
int gMP4Reader_LocateSample(MP4Box* mdia, MP4Sample* sample);
// Locates and, with `data` given, reads the sample; a sample larger than `data_capacity` is
// refused with kSampleTooLarge before anything is written.
int gMP4Reader_ReadSample(MP4Box* track, MP4Sample* sample);
int gMP4Reader_IsSyncSample(MP4Box* track, uint32_t sample, uint32_t* is_sync);
// direction 1: the first sync sample at or after `*sample`; any other value: the last at or
// before it.
int gMP4Reader_FindSyncSample(MP4Box* track, uint32_t* sample, int direction);
// The segment duration of the first empty edit (movie time scale); 0 with fewer than two edits.
int gMP4Reader_GetEditDelay(MP4Box* edts, uint64_t* delay);

// Table windows.
int gMP4Table_Create(MP4TableWindow* window, uint32_t first_entry_offset, uint32_t entry_count,
                     uint32_t entry_size);
int gMP4Table_Open(MP4TableWindow* window, uint32_t* capacity, OSAL_File* file);
int gMP4Table_Fill(MP4TableWindow* window, uint32_t first_index, OSAL_File* file);
// Copies entry `index` (entry_size bytes) to `out`.
int gMP4Table_GetEntry(MP4TableWindow* window, uint32_t index, uint8_t* out);
void gMP4Table_Release(MP4TableWindow* window);
