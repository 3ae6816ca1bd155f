// The box tree of a 3GP/MP4 clip as the media manager keeps it: the movie with its tracks, media
// headers, handler types, the sample descriptions of the video codecs it knows, edit lists and
// 3GPP user-data strings. Sample tables stay in the file: their records hold where each table
// starts and how many entries it has, and a window of entries once the track is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/manager/framework/osal.h"

// Result codes of the reader (16-bit, negative). Callers test the low 16 bits.
namespace mp4 {
inline constexpr int kOk = 0;
inline constexpr int kNoMemory = -2;
inline constexpr int kNoSync = -3;              // no sync sample in the requested direction
inline constexpr int kOutOfRange = -8;          // sample number out of range
inline constexpr int kBadArg = -9;
inline constexpr int kCannotOpen = -2001;
inline constexpr int kReadFailed = -2002;
inline constexpr int kSeekFailed = -2004;
inline constexpr int kBadSize = -2007;          // a box too small for its fields or past its parent
inline constexpr int kTrackNotFound = -2008;
inline constexpr int kUnknownHandler = -2009;
inline constexpr int kNoEntryRecord = -2010;
inline constexpr int kBadCodecBox = -2011;
inline constexpr int kNoMovie = -2023;
inline constexpr int kNoMovieRecord = -2024;
inline constexpr int kNoMvhd = -2025;
inline constexpr int kNoMvhdRecord = -2026;
inline constexpr int kNoTrackRecord = -2028;
inline constexpr int kNoTkhd = -2028;
inline constexpr int kNoTkhdRecord = -2029;
inline constexpr int kNoMdia = -2030;
inline constexpr int kNoMdiaRecord = -2031;
inline constexpr int kNoHandler = -2032;
inline constexpr int kNoMinf = -2033;
inline constexpr int kNoMinfRecord = -2034;
inline constexpr int kNoStbl = -2035;
inline constexpr int kNoStblRecord = -2036;
inline constexpr int kNoTable = -2037;          // a needed table is missing, or a bad first chunk
inline constexpr int kBadCodecConfig = -2040;
inline constexpr int kNoIodsRecord = -2045;
inline constexpr int kNoEmptyEdit = -2046;
inline constexpr int kSampleTooLarge = -2047;   // the sample does not fit its destination
}  // namespace mp4

struct MP4Record {
  virtual ~MP4Record() = default;
};

struct MP4Box {
  uint32_t size = 0;
  char type[5] = {};
  uint32_t version_flags = 0;
  uint32_t offset = 0;  // absolute file position of the box's first byte
  MP4Box* parent = nullptr;
  std::unique_ptr<MP4Record> body;

  bool Is(const char* four) const;
};

// The box's record when it is of type R, else null (also for a null box).
template <class R>
R* MP4Body(const MP4Box* box) {
  return box == nullptr ? nullptr : dynamic_cast<R*>(box->body.get());
}

using MP4BoxPtr = std::unique_ptr<MP4Box>;

struct MP4FileCloser {
  void operator()(OSAL_File* file) const { OSAL_FileClose(file); }
};
using MP4FileHandle = std::unique_ptr<OSAL_File, MP4FileCloser>;

struct MP4MoovRecord : MP4Record {
  MP4BoxPtr mvhd, iods, udta;
  std::vector<MP4BoxPtr> traks;
};

struct MP4MvhdRecord : MP4Record {
  uint64_t creation_time = 0, modification_time = 0;
  uint32_t time_scale = 0;
  uint64_t duration = 0;
  uint32_t rate = 0;     // 16.16
  uint16_t volume = 0;   // 8.8
};

// "iods", "tref", "esds": the body bytes as they stand (after version and flags where the box
// has them).
struct MP4RawRecord : MP4Record {
  std::vector<uint8_t> bytes;
};

struct MP4TrakRecord : MP4Record {
  MP4BoxPtr tkhd, tref, edts, mdia;
  MP4FileHandle table_file;  // opened track: the handle the table windows read through
  MP4FileHandle data_file;   // opened track: sample data
};

struct MP4TkhdRecord : MP4Record {
  uint64_t creation_time = 0, modification_time = 0;
  uint32_t track_id = 0;
  uint64_t duration = 0;
  uint16_t layer = 0, alternate_group = 0, volume = 0;
  uint32_t width = 0, height = 0;  // 16.16
};

struct MP4EdtsRecord : MP4Record {
  MP4BoxPtr elst;
};

struct MP4EditEntry {
  uint64_t segment_duration;
  int64_t media_time;  // -1: an empty edit
  int16_t media_rate_integer;
  int16_t media_rate_fraction;
};

struct MP4ElstRecord : MP4Record {
  uint32_t entry_count = 0;  // as declared
  std::vector<MP4EditEntry> entries;  // as read
};

struct MP4MdiaRecord : MP4Record {
  MP4BoxPtr mdhd, hdlr, minf;
};

struct MP4MdhdRecord : MP4Record {
  uint64_t creation_time = 0, modification_time = 0;
  uint32_t time_scale = 0;
  uint64_t duration = 0;
  uint16_t language = 0;
};

struct MP4HdlrRecord : MP4Record {
  char handler_type[5] = {};
};

struct MP4MinfRecord : MP4Record {
  MP4BoxPtr hmhd, dinf, stbl;
};

struct MP4HmhdRecord : MP4Record {
  uint16_t max_pdu_size = 0, avg_pdu_size = 0;
  uint32_t max_bit_rate = 0, avg_bit_rate = 0;
};

struct MP4DinfRecord : MP4Record {
  MP4BoxPtr dref;
};

struct MP4DrefRecord : MP4Record {
  uint32_t entry_count = 0;
  std::vector<MP4BoxPtr> entries;  // "url " and "urn " in file order
};

struct MP4UrlRecord : MP4Record {
  uint8_t self_contained = 0;
  std::vector<uint8_t> location;
};

struct MP4UrnRecord : MP4Record {
  uint8_t self_contained = 0;
  std::vector<uint8_t> data;  // name, a zero byte, location
  std::string Name() const;
  std::string Location() const;
};

// One sample table in the file, read through a window of entries once the track is opened.
struct MP4TableWindow {
  uint32_t first_entry_offset = 0;
  uint32_t entry_count = 0;
  uint32_t entry_size = 0;
  std::vector<uint8_t> buffer;  // capacity = buffer.size()
  uint32_t first = 0, last = 0;  // entries held, when `filled`
  bool filled = false;
  OSAL_File* file = nullptr;  // the opened track's table handle
};

struct MP4SttsRecord : MP4Record {
  MP4TableWindow table;
  uint32_t cursor_samples = 0;  // samples before the cursor entry
  uint32_t cursor_entry = 0;
  uint64_t cursor_time = 0;     // decoding time at the cursor entry
};

struct MP4CttsRecord : MP4Record {
  MP4TableWindow table;
  uint32_t cursor_samples = 0;
  uint32_t cursor_entry = 0;
};

struct MP4StssRecord : MP4Record {
  MP4TableWindow table;
  uint32_t cursor_entry = 0;
};

struct MP4StszRecord : MP4Record {
  uint32_t default_size = 0;
  uint32_t sample_count = 0;
  bool has_table = false;  // only when the default size is 0
  MP4TableWindow table;
};

struct MP4StscRecord : MP4Record {
  MP4TableWindow table;
  uint32_t cursor_samples = 0;
  uint32_t cursor_entry = 0;
};

// "stco" and "stsh".
struct MP4PlainTableRecord : MP4Record {
  MP4TableWindow table;
};

struct MP4SequentialMemo {
  uint32_t last_sample = 0;
  uint32_t chunk_offset = 0;
  bool valid = false;
  uint32_t end_offset = 0;  // just past the last sample located
};

struct MP4StblRecord : MP4Record {
  MP4BoxPtr stts, ctts, stss, stsd, stsz, stsc, stco, stsh, stdp;
  uint8_t first_chunk_base = 1;
  MP4SequentialMemo memo;
};

struct MP4StsdRecord : MP4Record {
  std::vector<MP4BoxPtr> slots;  // one per declared entry (bounded by the box); null = not kept
  uint32_t used = 0;             // position of the last kept entry + 1
};

// "mp4v", "s263", "avc1" (width and height) and "mp4s" (no picture size).
struct MP4SampleEntryRecord : MP4Record {
  uint16_t width = 0, height = 0;
  MP4BoxPtr codec;  // "esds", "d263" or "avcC"; may be null for "avc1"
};

struct MP4D263Record : MP4Record {
  uint32_t vendor = 0;
  uint8_t decoder_version = 0, level = 0, profile = 0;
  uint32_t avg_bit_rate = 0, max_bit_rate = 0;  // 0 without "bitr"
};

struct MP4AvcCRecord : MP4Record {
  uint8_t profile = 0, compatibility = 0, level = 0;
  uint16_t nal_length_minus_one = 0;
  std::vector<uint8_t> parameter_sets;  // from the sequence-parameter-set count byte on
};

struct MP4UdtaRecord : MP4Record {
  MP4BoxPtr titl, dscp, cprt, perf, auth, rtng;
};

struct MP4TextRecord : MP4Record {
  uint16_t language = 0;
  std::vector<uint8_t> text;
};

struct MP4RtngRecord : MP4Record {
  uint32_t entity = 0, criteria = 0;
  uint16_t language = 0;
  std::vector<uint8_t> text;
};

// The handle callers hold for a parsed clip.
struct MP4File {
  MP4BoxPtr ftyp, moov, moof;  // "ftyp" and "moof": header only
  std::string path;            // tracks open the clip again from it
};

// Parses the clip at the device path `path`: 0 with `*out` set, or a code with `*out` null.
// The file is closed again before the call returns.
int gMP4Parser_Open(MP4File** out, const char* path);
// Frees the clip and its whole tree; tracks must be closed first. -9 for no handle.
int gMP4Parser_Close(MP4File* file);
