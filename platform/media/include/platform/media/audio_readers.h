// The outside audio-file reader libraries, bound by name: \Windows\amr_reader.dll reads AMR and
// AMR-WB storage files (RFC 4867 section 5: the magic "#!AMR\n" or "#!AMR-WB\n", then frames of
// one header octet and the speech bits). Files are reached only through the caller's table.
//
// Samples are 1-based; a sample is one frame as stored (header octet included). All calls
// return 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/media/file_source.h"

extern "C" {

// The file operations a caller hands the library; `fwrite` is never called by the readers.
struct DrFileTable {
  void* (*fopen)(const WCHAR* name, const WCHAR* mode);
  int (*fseek)(void* handle, long offset, int origin);
  size_t (*fread)(void* buffer, size_t size, size_t count, void* handle);
  size_t (*fwrite)(const void* buffer, size_t size, size_t count, void* handle);
  int (*fclose)(void* handle);
  long (*ftell)(void* handle);
};

// word 0 duration in ms, word 1 frame count, word 2 codec identifier (64 AMR-NB, 80 AMR-WB).
struct DrMediaDetails {
  uint32_t duration_ms;
  uint32_t frame_count;
  uint32_t codec_id;
};

inline constexpr uint32_t kDrCodecAmrNb = 64;
inline constexpr uint32_t kDrCodecAmrWb = 80;

// Sample index (1-based), buffer size in and bytes read out, buffer.
struct DrReadRequest {
  uint32_t index;
  uint32_t length;
  uint8_t* buffer;
};

struct DrAmrFile;

int gDrAmrOpenFile(DrAmrFile** out, const WCHAR* name, const DrFileTable* table);
// The largest frame in bytes (0 for a null handle).
int gDrAmrGetMaxSampleSize(DrAmrFile* file);
int gDrAmrReadSample(DrAmrFile* file, DrReadRequest* request);
int gDrAmrCloseFile(DrAmrFile* file);
int gDrAmrGetMediaDetails(DrAmrFile* file, DrMediaDetails* details);
int gDrAmrGetTimeForSampleNum(DrAmrFile* file, uint32_t index, uint32_t* time_ms);
int gDrAmrGetSampleNumForTime(DrAmrFile* file, uint32_t time_ms, uint32_t* index);

}  // extern "C"

namespace platform::media {

// One frame of an AMR storage stream.
struct AmrFrame {
  uint64_t offset;  // of the header octet, from the start of the stream
  uint32_t size;    // header octet included
};

// Indexes the frames of an AMR storage stream (magic included) held in `data`. A frame that the
// data ends inside ends the index. `wide` tells which magic was found; nullopt when neither is
// at the start.
struct AmrIndex {
  bool wide = false;
  std::vector<AmrFrame> frames;
};
std::optional<AmrIndex> IndexAmr(const uint8_t* data, size_t length);

// Bytes of a storage frame (header octet included) by frame type: a reserved or no-data type is
// the header octet alone.
uint32_t AmrStorageFrameSize(bool wide, unsigned frame_type);

}  // namespace platform::media

// \Windows\aac_reader.dll: ADTS AAC files, with or without an ID3v2 tag in front. A sample is one
// ADTS frame with its header; 1024 samples a frame.
extern "C" {

struct DrAacFile;

// The open parameter record: the file table, then the library's option word.
struct DrAacOpenParams {
  const DrFileTable* table;
  uint32_t options;
};

// {buffer size, buffer} of the header call, which writes the stream's AudioSpecificConfig.
struct DrAacHeaderRecord {
  uint32_t size;
  uint8_t* buffer;
};

// Texts of the ID3v2 tag by word: 0 title (TIT2), 1 artist (TPE1), 2 band (TPE2), 3 album
// (TALB), 4 comment (COMM, or TXXX "comment"), 5 year, 6 genre, 7 track, 8 composer, 9 copyright,
// 10 URL (WXXX); word 11 the release function, called with the record when the caller is done.
struct DrId3Record {
  const WCHAR* text[11];
  void (*release)(DrId3Record* record);
};

int gDrAacRdrOpenFile(DrAacFile** out, const WCHAR* name, const DrAacOpenParams* params);
int gDrAacRdrGetMaxSampleSize(DrAacFile* file);
int gDrAacRdrReadSample(DrAacFile* file, DrReadRequest* request);
int gDrAacRdrCloseFile(DrAacFile* file);
// word 0 duration in ms, word 1 frame count (word 2 unused).
int gDrAacRdrGetMediaDetails(DrAacFile* file, DrMediaDetails* details);
int gDrAacRdrGetTimeForSampleNum(DrAacFile* file, uint32_t index, uint32_t* time_ms);
int gDrAacRdrGetSampleNumForTime(DrAacFile* file, uint32_t time_ms, uint32_t* index);
int gDrAacRdrGetHeader(DrAacFile* file, uint8_t* buffer, DrAacHeaderRecord* record);
int PopulateId3Info(DrAacFile* file, DrId3Record* record);

}  // extern "C"

namespace platform::media {

struct AdtsFrame {
  uint64_t offset;
  uint32_t size;
};
struct AdtsIndex {
  uint32_t object_type = 0;  // MPEG-4 audio object type (profile + 1)
  uint32_t sample_rate_index = 0;
  uint32_t channel_config = 0;
  std::vector<AdtsFrame> frames;
};
// The ADTS frames from `start` on: each must begin with the sync word and fit; the first frame's
// header gives the stream's parameters. nullopt when no frame is found at `start`.
std::optional<AdtsIndex> IndexAdts(const uint8_t* data, size_t length, size_t start);
// The syncsafe size of an ID3v2 tag at the start of `data` plus its 10-byte header (0 when none).
size_t Id3TagBytes(const uint8_t* data, size_t length);
uint32_t AdtsSampleRate(uint32_t index);

}  // namespace platform::media

// \Windows\qcp_reader.dll: QCELP and EVRC speech in RIFF "QLCM" files (RFC 3625). A sample is one
// packet with its rate octet; 20 ms a packet. Media details word 2: 32 QCELP, 48 EVRC.
extern "C" {

struct DrQcpFile;

inline constexpr uint32_t kDrCodecQcelp = 32;
inline constexpr uint32_t kDrCodecEvrc = 48;

int DrQcpOpenFile(DrQcpFile** out, const WCHAR* name, const ZYLFileOps* table);
int DrQcpGetMaxSampleSize(DrQcpFile* file);
int DrQcpReadSample(DrQcpFile* file, DrReadRequest* request);
int DrQcpCloseFile(DrQcpFile* file);
int DrQcpGetMediaDetails(DrQcpFile* file, DrMediaDetails* details);
int DrQcpGetTimeForSampleNum(DrQcpFile* file, uint32_t index, uint32_t* time_ms);
int DrQcpGetSampleNumForTime(DrQcpFile* file, uint32_t time_ms, uint32_t* index);

}  // extern "C"

namespace platform::media {

struct QcpIndex {
  uint32_t codec_id = 0;  // 0 for a codec other than QCELP and EVRC
  std::vector<AmrFrame> packets;
};
// The packets of a QCP file held in `data`: the "fmt " chunk's codec and rate map, then the
// "data" chunk's packets, each a rate octet and the bytes the map gives it. A packet whose rate
// is not in the map, or that the chunk ends inside, ends the index. nullopt without "RIFF",
// "QLCM", a "fmt " chunk before a "data" chunk, or with chunk sizes past the end.
std::optional<QcpIndex> IndexQcp(const uint8_t* data, size_t length);

// Voice messages and clips are small: a reader library reads a file whole at open, and refuses
// one larger than this.
inline constexpr long kMaxReadBytes = 64L << 20;
// Reads the whole file of `handle` through a caller's operations into `out`.
bool ReadWholeFile(void* handle, int (*seek)(void*, long, int), size_t (*read)(void*, size_t, size_t, void*),
                   long (*tell)(void*), std::vector<uint8_t>* out);

}  // namespace platform::media
