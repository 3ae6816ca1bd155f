// Descriptor and parameter-set lengths come from the file: every one is checked against the
// bytes that hold it before anything is copied or pointed at.
#include "media/manager/mp4/query.h"

#include <algorithm>
#include <cstring>

#include "media/manager/mp4/src/bytes.h"
#include "media/manager/mp4/track.h"

namespace {

// The position in this array is the kind number: CountTracks switches on it, ListTracks compares
// it with the caller's kind and GetTrackInfo stores it. The order therefore has to agree with the
// kMP4Track constants, and a new entry also needs the loop bound in KindOf raised.
constexpr const char* kHandlers[] = {"vide", "soun", "hint", "sdsm", "odsm"};

// Compares exactly four characters, so the handler type needs no terminating zero. An unknown type
// gives -1, which no array position can equal.
int KindOf(const char* handler) {
  for (int k = 0; k < 5; ++k) {
    if (std::strncmp(handler, kHandlers[k], 4) == 0) return k;
  }
  return -1;
}

// The handler kind of a track, or -1.
int TrackKind(const MP4Box* trak) {
  // A record missing at one step becomes a null that the following steps hand down, so a track
  // without a usable handler ends as -1, the same as one with an unknown handler. CountTracks
  // passes over both instead of failing.
  auto* t = MP4Body<MP4TrakRecord>(trak);
  auto* mdia = t == nullptr ? nullptr : MP4Body<MP4MdiaRecord>(t->mdia.get());
  auto* hdlr = mdia == nullptr ? nullptr : MP4Body<MP4HdlrRecord>(mdia->hdlr.get());
  return hdlr == nullptr ? -1 : KindOf(hdlr->handler_type);
}

// Tells a file without a "moov" box from one whose box has no parsed record, so the caller gets a
// different code for the two cases. The record stays owned by the file.
int Movie(const MP4File* file, MP4MoovRecord** moov) {
  if (file == nullptr) return mp4::kBadArg;
  if (!file->moov) return mp4::kNoMovie;
  *moov = MP4Body<MP4MoovRecord>(file->moov.get());
  return *moov == nullptr ? mp4::kNoMovieRecord : mp4::kOk;
}

// Borrowed pointers into the box tree of an MP4File, filled by FindChain. They own nothing, so
// they must not outlive the file, and they can be relied on only after FindChain has returned kOk:
// a failure leaves the later fields as they were.
struct TrackChain {
  MP4Box* trak;
  MP4TkhdRecord* tkhd;
  MP4MdiaRecord* mdia;
  MP4MdhdRecord* mdhd;
  MP4HdlrRecord* hdlr;
  MP4StblRecord* stbl;
  MP4StsdRecord* stsd;
  MP4StszRecord* stsz;
};

// Walks from the track header down to the sample tables and stops at the first gap, so the code
// returned names the highest level that is missing. After kOk the fields of the chain are non-null
// and the callers use them without testing again.
int FindChain(const MP4File* file, uint32_t track_id, TrackChain* c) {
  if (int rc = gMP4Reader_FindTrack(file, track_id, &c->trak); rc != 0) return rc;
  auto* t = MP4Body<MP4TrakRecord>(c->trak);
  if (t == nullptr) return mp4::kNoTrackRecord;
  if (!t->tkhd) return mp4::kNoTkhd;
  if ((c->tkhd = MP4Body<MP4TkhdRecord>(t->tkhd.get())) == nullptr) return mp4::kNoTkhdRecord;
  if (!t->mdia) return mp4::kNoMdia;
  if ((c->mdia = MP4Body<MP4MdiaRecord>(t->mdia.get())) == nullptr) return mp4::kNoMdiaRecord;
  if (!c->mdia->minf) return mp4::kNoMinf;
  auto* minf = MP4Body<MP4MinfRecord>(c->mdia->minf.get());
  if (minf == nullptr) return mp4::kNoMinfRecord;
  if (!minf->stbl) return mp4::kNoStbl;
  if ((c->stbl = MP4Body<MP4StblRecord>(minf->stbl.get())) == nullptr) return mp4::kNoStblRecord;
  // The two tables share one error code, and so do the handler and media header below. These tests
  // are what allows GetAudioEntry to use the "stsd" box directly.
  c->stsd = MP4Body<MP4StsdRecord>(c->stbl->stsd.get());
  c->stsz = MP4Body<MP4StszRecord>(c->stbl->stsz.get());
  if (c->stsd == nullptr || c->stsz == nullptr) return mp4::kNoTable;
  c->hdlr = MP4Body<MP4HdlrRecord>(c->mdia->hdlr.get());
  c->mdhd = MP4Body<MP4MdhdRecord>(c->mdia->mdhd.get());
  if (c->hdlr == nullptr || c->mdhd == nullptr) return mp4::kNoHandler;
  return mp4::kOk;
}

// A reader over the "esds" copy that refuses to move past its end.
class EsdsReader {
 public:
  // Borrows the vector's storage: the vector must outlive the reader and must not be resized while
  // it is in use. The rule kept from here on is p_ <= end_, which keeps the subtraction in Left
  // from wrapping.
  explicit EsdsReader(const std::vector<uint8_t>& b) : p_(b.data()), end_(b.data() + b.size()) {}
  // Take moves p_ first, so the value lies behind it and is read with a negative index. When Take
  // fails, && stops before the read and *v keeps its old value.
  bool U8(uint8_t* v) { return Take(1) && (*v = p_[-1], true); }
  bool U16(uint16_t* v) { return Take(2) && (*v = static_cast<uint16_t>(p_[-2] << 8 | p_[-1]), true); }
  // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
  // by 24 does not fit a signed int.
  bool U32(uint32_t* v) {
    if (!Take(4)) return false;
    *v = static_cast<uint32_t>(p_[-4]) << 24 | p_[-3] << 16 | p_[-2] << 8 | p_[-1];
    return true;
  }
  bool Skip(size_t n) { return Take(n); }
  // A descriptor's tag must be `tag`; its size (1-4 bytes of 7 bits) must fit what is left.
  bool Descriptor(uint8_t tag, uint32_t* size) {
    uint8_t t = 0;
    if (!U8(&t) || t != tag) return false;
    uint32_t word = 0;
    // Gathers up to four size bytes, first byte highest, and puts zeros where the buffer has
    // ended. With the single byte 0x05 left, the word is 0x05000000. The zeros only keep the
    // gathering inside the buffer.
    for (size_t i = 0; i < 4; ++i) word = word << 8 | (p_ + i < end_ ? p_[i] : 0);
    uint32_t used = 0;
    // Take(used) then rejects a size field that ran into the padding, as it would use more bytes
    // than are left. On success the reader stands on the first byte of the descriptor's body.
    if (OSAL_DecodeSize(word, size, &used) != 0 || !Take(used)) return false;
    return *size <= Left();
  }
  // The length is tested before the vector is touched, so a failed copy leaves both *out and the
  // read position unchanged.
  bool Copy(uint32_t n, std::vector<uint8_t>* out) {
    if (n > Left()) return false;
    out->assign(p_, p_ + n);
    p_ += n;
    return true;
  }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

 private:
  // The one place, besides Copy, where the position moves. Comparing n with what is left, rather
  // than adding n to the pointer first, avoids forming a pointer beyond the buffer.
  bool Take(size_t n) {
    if (n > Left()) return false;
    p_ += n;
    return true;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

// Reads nested descriptors in a fixed order: tag 3, then 4, 5 and 6, each of which must be
// present. Fields are stored as they are read, so a failure leaves *out half filled; both callers
// pass a local object and drop it on error.
int ParseEsDescriptor(const MP4RawRecord& esds, MP4DecoderConfig* out) {
  EsdsReader b(esds.bytes);
  uint32_t size = 0;
  uint8_t flags = 0;
  if (!b.Descriptor(3, &size) || !b.U16(&out->es.es_id) || !b.U8(&flags)) return mp4::kBadCodecConfig;
  // The optional fields follow in the order of these flag tests and have no tags of their own.
  // Skipping one too few or too many would put the next Descriptor call on the wrong byte.
  if ((flags & 0x80) != 0 && !b.Skip(2)) return mp4::kBadCodecConfig;
  if ((flags & 0x40) != 0) {
    uint8_t url_length = 0;
    if (!b.U8(&url_length) || !b.Skip(url_length)) return mp4::kBadCodecConfig;
  }
  if ((flags & 0x20) != 0 && !b.Skip(2)) return mp4::kBadCodecConfig;
  uint8_t stream = 0;
  // 13 is the size of the fixed fields read here: object type 1, stream byte 1, skipped 3, and two
  // bit rates of 4 each.
  if (!b.Descriptor(4, &size) || size < 13 || !b.U8(&out->object_type) || !b.U8(&stream) ||
      !b.Skip(3) || !b.U32(&out->es.max_bit_rate) || !b.U32(&out->es.avg_bit_rate)) {
    return mp4::kBadCodecConfig;
  }
  // The stream type is in the upper six bits of the byte: 0x15 gives 5.
  out->es.stream_type = stream >> 2;
  // A size of zero is accepted and gives an empty vector; a missing descriptor is an error.
  if (!b.Descriptor(5, &size) || !b.Copy(size, &out->es.decoder_specific)) return mp4::kBadCodecConfig;
  if (!b.Descriptor(6, &size) || !b.Copy(size, &out->es.sl_config)) return mp4::kBadCodecConfig;
  return mp4::kOk;
}

// One list of parameter sets: a count, then u16 lengths each followed by their bytes.
bool ParameterSets(const std::vector<uint8_t>& bytes, size_t* at, uint32_t count_mask,
                   uint16_t* count, const uint8_t** first, uint16_t* total) {
  // On success *at ends just behind the list, so a second call can go on with the next one. The
  // bytes E1 00 04 followed by four data bytes, with mask 0x1F, give a count of 1, *first at the
  // 00, a total of 6 and *at advanced by 7. The total thus includes the length fields.
  if (*at >= bytes.size()) return false;
  *count = bytes[*at] & count_mask;
  ++*at;
  *first = bytes.data() + *at;
  uint32_t sum = 0;
  for (uint16_t i = 0; i < *count; ++i) {
    // *at never exceeds the size here, so the subtraction cannot wrap. The two length bytes must
    // be present before they are read, and the next test measures the set against what remains
    // after them.
    if (bytes.size() - *at < 2) return false;
    const uint32_t length = bytes[*at] << 8 | bytes[*at + 1];
    if (bytes.size() - *at - 2 < length) return false;
    *at += 2 + length;
    sum += length + 2;
  }
  // The total is handed out in 16 bits, so a longer list is refused instead of being cut. The sum
  // itself cannot overflow: at most 255 sets of 65537 bytes.
  if (sum > 0xFFFF) return false;
  *total = static_cast<uint16_t>(sum);
  return true;
}

}  // namespace

// Assigning a newly built object returns the fields to their defaults, so a released object can be
// filled again.
void MP4MovieInfo::Release() { *this = MP4MovieInfo{}; }
void MP4TrackInfo::Release() { *this = MP4TrackInfo{}; }
void MP4DecoderConfig::Release() { *this = MP4DecoderConfig{}; }

// The result is built in a local and moved out at the end, so *info is untouched on failure.
int gMP4Reader_GetMovieInfo(const MP4File* file, MP4MovieInfo* info) {
  if (info == nullptr) return mp4::kBadArg;
  MP4MoovRecord* moov = nullptr;
  if (int rc = Movie(file, &moov); rc != 0) return rc;
  if (!moov->mvhd) return mp4::kNoMvhd;
  auto* mvhd = MP4Body<MP4MvhdRecord>(moov->mvhd.get());
  if (mvhd == nullptr) return mp4::kNoMvhdRecord;
  MP4MovieInfo result;
  // "iods" is optional and its absence leaves the bytes empty, but a box that is there without a
  // record is an error.
  if (moov->iods) {
    auto* iods = MP4Body<MP4RawRecord>(moov->iods.get());
    if (iods == nullptr) return mp4::kNoIodsRecord;
    result.iods = iods->bytes;
  }
  // Times and duration are reported in 32 bits; higher bits are dropped.
  result.creation_time = static_cast<uint32_t>(mvhd->creation_time);
  result.modification_time = static_cast<uint32_t>(mvhd->modification_time);
  result.time_scale = mvhd->time_scale;
  result.duration = static_cast<uint32_t>(mvhd->duration);
  *info = std::move(result);
  return mp4::kOk;
}

// The counts are cleared before the file is looked at, so an early failure leaves zeros. A null
// track later in the list ends the call with the counts gathered so far.
int gMP4Reader_CountTracks(const MP4File* file, MP4TrackCounts* counts) {
  if (counts == nullptr) return mp4::kBadArg;
  *counts = MP4TrackCounts{};
  MP4MoovRecord* moov = nullptr;
  if (int rc = Movie(file, &moov); rc != 0) return rc;
  for (const auto& trak : moov->traks) {
    if (!trak) return mp4::kTrackNotFound;
    switch (TrackKind(trak.get())) {
      case kMP4TrackVideo: ++counts->video; break;
      case kMP4TrackAudio: ++counts->audio; break;
      case kMP4TrackHint: ++counts->hint; break;
      case kMP4TrackScene: ++counts->scene; break;
      case kMP4TrackObject: ++counts->object; break;
      // This continues the for loop and so skips the increment of `all`, which keeps `all` equal
      // to the sum of the five kinds.
      default: continue;
    }
    ++counts->all;
  }
  return mp4::kOk;
}

// There is no capacity argument: ids must have room for the matching tracks. The count CountTracks
// gives for the kind is enough, since this function additionally leaves out tracks without a
// header record.
int gMP4Reader_ListTracks(const MP4File* file, uint32_t kind, uint32_t* ids, uint32_t* count) {
  if (ids == nullptr || count == nullptr) return mp4::kBadArg;
  MP4MoovRecord* moov = nullptr;
  if (int rc = Movie(file, &moov); rc != 0) return rc;
  *count = 0;
  for (const auto& trak : moov->traks) {
    if (!trak) return mp4::kTrackNotFound;
    auto* t = MP4Body<MP4TrakRecord>(trak.get());
    auto* tkhd = t == nullptr ? nullptr : MP4Body<MP4TkhdRecord>(t->tkhd.get());
    if (tkhd == nullptr || TrackKind(trak.get()) != static_cast<int>(kind)) continue;
    ids[(*count)++] = tkhd->track_id;
  }
  return mp4::kOk;
}

int gMP4Reader_GetTrackInfo(const MP4File* file, uint32_t track_id, MP4TrackInfo* info) {
  if (info == nullptr) return mp4::kBadArg;
  TrackChain c{};
  if (int rc = FindChain(file, track_id, &c); rc != 0) return rc;
  const int kind = KindOf(c.hdlr->handler_type);
  if (kind < 0) return mp4::kUnknownHandler;
  // The two durations use different units: the track's is in the movie's time scale, the media's
  // in media_time_scale. Nothing is written to *info before the handler is known, so a failure
  // leaves it unchanged.
  info->track_duration = static_cast<uint32_t>(c.tkhd->duration);
  info->media_duration = static_cast<uint32_t>(c.mdhd->duration);
  info->media_time_scale = c.mdhd->time_scale;
  info->creation_time = static_cast<uint32_t>(c.tkhd->creation_time);
  info->modification_time = static_cast<uint32_t>(c.tkhd->modification_time);
  info->sample_count = c.stsz->sample_count;
  info->kind = static_cast<uint32_t>(kind);
  return mp4::kOk;
}

int gMP4Reader_GetDecoderConfig(const MP4File* file, uint32_t track_id, MP4DecoderConfig* config,
                                uint32_t index) {
  if (config == nullptr) return mp4::kBadArg;
  TrackChain c{};
  if (int rc = FindChain(file, track_id, &c); rc != 0) return rc;
  // The index counts from 1, as sample description indexes do, so 0 is refused before 1 is
  // subtracted. A slot can also be empty.
  if (index == 0 || index > c.stsd->slots.size() || !c.stsd->slots[index - 1]) return mp4::kNoTable;
  const MP4Box& entry = *c.stsd->slots[index - 1];
  auto* rec = MP4Body<MP4SampleEntryRecord>(&entry);
  if (rec == nullptr) return mp4::kNoEntryRecord;
  // Filled locally and moved to the caller at the end, so *config keeps its content on failure.
  MP4DecoderConfig out;
  if (entry.Is("mp4v") || entry.Is("mp4s")) {
    auto* esds = MP4Body<MP4RawRecord>(rec->codec.get());
    if (esds == nullptr) return mp4::kBadCodecConfig;
    out.family = 1;
    // For "mp4s" the width and height stay at their defaults.
    if (entry.Is("mp4v")) {
      out.es.width = rec->width;
      out.es.height = rec->height;
    }
    if (int rc = ParseEsDescriptor(*esds, &out); rc != 0) return rc;
  } else if (entry.Is("s263")) {
    auto* d263 = MP4Body<MP4D263Record>(rec->codec.get());
    if (d263 == nullptr) return mp4::kBadCodecConfig;
    out.family = 2;
    out.object_type = 0xC2;
    out.h263 = {d263->vendor, d263->decoder_version, d263->level, d263->profile,
                rec->width, rec->height, d263->avg_bit_rate, d263->max_bit_rate};
  } else if (entry.Is("avc1")) {
    auto* avcc = MP4Body<MP4AvcCRecord>(rec->codec.get());
    if (avcc == nullptr) return mp4::kBadCodecConfig;
    out.family = 2;
    out.object_type = 0x7F;
    auto& a = out.avc;
    a.profile = avcc->profile;
    a.compatibility = avcc->compatibility;
    a.level = avcc->level;
    a.nal_length_minus_one = avcc->nal_length_minus_one;
    a.width = rec->width;
    a.height = rec->height;
    size_t at = 0;
    // The order matters: the first call leaves `at` on the count of the second list. The sps and
    // pps pointers lead into the record's own bytes, not into the result, so they survive the move
    // below but are valid only as long as the file's box tree.
    if (!ParameterSets(avcc->parameter_sets, &at, 0x1F, &a.sps_count, &a.sps, &a.sps_total) ||
        !ParameterSets(avcc->parameter_sets, &at, 0xFF, &a.pps_count, &a.pps, &a.pps_total)) {
      return mp4::kBadCodecConfig;
    }
  } else {
    // Other entry types end here, "mp4a" among them; GetAudioEntry handles audio.
    return mp4::kNoEntryRecord;
  }
  *config = std::move(out);
  return mp4::kOk;
}

namespace {

// Box header of `bytes` at `at`: its size and type, when the box lies inside `end`.
bool BoxAt(const std::vector<uint8_t>& bytes, size_t at, size_t end, uint32_t* size, const uint8_t** type) {
  if (end > bytes.size() || at + 8 > end) return false;
  *size = mp4::detail::BE32(bytes.data() + at);
  *type = bytes.data() + at + 4;
  // A size below 8 is refused, including the special values 0 and 1. This also guarantees that a
  // caller stepping by the size moves forward.
  return *size >= 8 && *size <= end - at;
}

}  // namespace

// Reads the first sample entry straight from the file through a handle of its own, so the track
// need not be opened. The caller's entry is written only after everything has succeeded.
int gMP4Reader_GetAudioEntry(const MP4File* file, uint32_t track_id, MP4AudioEntry* entry) {
  if (entry == nullptr) return mp4::kBadArg;
  TrackChain c{};
  if (int rc = FindChain(file, track_id, &c); rc != 0) return rc;
  const MP4Box* stsd = c.stbl->stsd.get();
  constexpr uint32_t kMostRead = 65536;  // sample descriptions are small; a larger box is cut
  // If the box is cut, an entry that reaches past the cut fails in BoxAt and is not parsed in
  // part.
  std::vector<uint8_t> bytes(std::min(stsd->size, kMostRead));
  MP4FileHandle stream(OSAL_FileOpen(file->path.c_str(), "rb"));
  if (!stream) return mp4::kCannotOpen;
  if (OSAL_FileSeek(stream.get(), static_cast<long>(stsd->offset), 0) != 0) return mp4::kSeekFailed;
  if (OSAL_FileRead(stream.get(), bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    return mp4::kReadFailed;
  }
  // Box header, version and flags, entry count; then the entry: its header, 6 reserved bytes,
  // the reference index, a version and 6 bytes, channels, sample size, 4 bytes, the 16.16 rate.
  constexpr size_t kFirst = 16;
  // Counted from the start of the entry: 8 + 6 + 2 puts the version at 16, 2 + 6 more puts the
  // channels at 24, and 2 + 2 + 4 more puts the rate at 32, whose 4 bytes end at 36.
  constexpr size_t kFixed = 36;
  uint32_t size = 0;
  const uint8_t* type = nullptr;
  if (!BoxAt(bytes, kFirst, bytes.size(), &size, &type) || size < kFixed) return mp4::kNoEntryRecord;
  const uint8_t* e = bytes.data() + kFirst;
  MP4AudioEntry out;
  std::memcpy(out.type, type, 4);
  out.channels = mp4::detail::BE16(e + 24);
  // Takes the whole part of the 16.16 rate: the bytes AC 44 00 00 give 44100.
  out.sample_rate = mp4::detail::BE16(e + 32);
  // These types get their object type from this table and "mp4a" gets it from its "esds"; for
  // other types it stays as MP4AudioEntry starts it.
  static constexpr struct { const char* type; uint8_t object_type; } kFixedTypes[] = {
      {"samr", 0xC0}, {"sawb", 0xC1}, {"sevc", 0xE0}, {"sqcp", 0xE1}};
  for (const auto& t : kFixedTypes) {
    if (std::memcmp(type, t.type, 4) == 0) out.object_type = t.object_type;
  }
  if (std::memcmp(type, "mp4a", 4) == 0) {
    // Version 1 entries (QuickTime) carry 16 more bytes before their children.
    const size_t children = kFirst + kFixed + (mp4::detail::BE16(e + 16) == 1 ? 16 : 0);
    const size_t end = kFirst + size;
    // Starts at byte 52, or 68 for version 1. Fewer than 8 bytes left at the end cannot hold a box
    // header and are ignored.
    for (size_t at = children; at + 8 <= end;) {
      uint32_t child = 0;
      const uint8_t* child_type = nullptr;
      if (!BoxAt(bytes, at, end, &child, &child_type)) return mp4::kBadSize;
      if (std::memcmp(child_type, "esds", 4) == 0) {
        // 12 bytes are the box header plus version and flags; the descriptors start behind them.
        if (child < 12) return mp4::kBadSize;
        MP4RawRecord esds;
        esds.bytes.assign(bytes.begin() + static_cast<long>(at + 12), bytes.begin() + static_cast<long>(at + child));
        MP4DecoderConfig config;
        if (int rc = ParseEsDescriptor(esds, &config); rc != 0) return rc;
        out.object_type = config.object_type;
        out.decoder_specific = std::move(config.es.decoder_specific);
        break;
      }
      at += child;
    }
  }
  *entry = std::move(out);
  return mp4::kOk;
}

namespace {

// Keeps the boxes as well as the records, because GetSampleSize and LocateSample take boxes. The
// pointers are borrowed from the track.
struct MediaParts {
  MP4Box* mdia = nullptr;
  MP4MdhdRecord* mdhd = nullptr;
  MP4Box* stsz_box = nullptr;
  MP4StszRecord* stsz = nullptr;
};

// Follows nulls down as TrackKind does and reports a gap as -1 without saying where it is. Only
// the media header and the size record are required for success.
int FindMediaParts(MP4Box* track, MediaParts* m) {
  auto* t = MP4Body<MP4TrakRecord>(track);
  m->mdia = t == nullptr ? nullptr : t->mdia.get();
  auto* mdia = MP4Body<MP4MdiaRecord>(m->mdia);
  auto* minf = mdia == nullptr ? nullptr : MP4Body<MP4MinfRecord>(mdia->minf.get());
  auto* stbl = minf == nullptr ? nullptr : MP4Body<MP4StblRecord>(minf->stbl.get());
  m->mdhd = mdia == nullptr ? nullptr : MP4Body<MP4MdhdRecord>(mdia->mdhd.get());
  m->stsz_box = stbl == nullptr ? nullptr : stbl->stsz.get();
  m->stsz = MP4Body<MP4StszRecord>(m->stsz_box);
  return m->mdhd != nullptr && m->stsz != nullptr ? 0 : -1;
}

}  // namespace

// Average over the whole media: 300 samples with a duration of 900000 at a time scale of 90000
// last 10 seconds and give 30.
int gMP4Reader_GetFrameRate(MP4Box* track, float* rate) {
  MediaParts m;
  if (rate == nullptr || FindMediaParts(track, &m) != 0) return -1;
  *rate = 0;
  if (m.mdhd->duration == 0 || m.mdhd->time_scale == 0) return -1;
  const float seconds =
      static_cast<float>(m.mdhd->duration) / static_cast<float>(m.mdhd->time_scale);
  if (seconds == 0) return -1;
  *rate = static_cast<float>(m.stsz->sample_count) / seconds;
  return 0;
}

// The track must have been opened, since locating the last sample reads table windows. The call
// also moves the cursors and the memo those lookups share.
int gMP4Reader_GetBitRate(MP4Box* track, float* rate) {
  MediaParts m;
  if (rate == nullptr || FindMediaParts(track, &m) != 0) return -1;
  if (m.mdhd->duration == 0 || m.mdhd->time_scale == 0 || m.stsz->sample_count == 0) return -1;
  // Whole-number division: media shorter than one second, such as 900 units at a scale of 1000,
  // gives a rate of 0 and a failure.
  if (m.mdhd->duration / m.mdhd->time_scale == 0) {
    *rate = 0;
    return -1;
  }
  // One size for every sample: the table is absent and the count alone can be 2^32 - 1.
  uint64_t total = uint64_t{m.stsz->default_size} * m.stsz->sample_count;
  // With a common sample size the loop does not run. Otherwise the sizes are summed one by one, in
  // 64 bits.
  for (uint32_t s = 1; m.stsz->default_size == 0 && s <= m.stsz->sample_count; ++s) {
    uint32_t size = 0;
    if (gMP4Reader_GetSampleSize(m.stsz_box, s, &size) != 0) return -1;
    total += size;
  }
  MP4Sample last;  // located through the media box: no edit delay
  last.sample_number = m.stsz->sample_count;
  if (gMP4Reader_LocateSample(m.mdia, &last) != 0) return -1;
  // The span is the start time of the last sample, not the media duration. 1000000 bytes with the
  // last sample at 8 seconds give 1000000 bits per second. A single sample starts at 0 and fails
  // the next test.
  const float seconds =
      static_cast<float>(last.decoding_time) / static_cast<float>(m.mdhd->time_scale);
  if (seconds == 0) return -1;
  *rate = static_cast<float>(total) / seconds * 8;
  return 0;
}

int gMP4Reader_GetLargestSampleSize(MP4Box* track, uint32_t* size) {
  MediaParts m;
  if (size == nullptr || FindMediaParts(track, &m) != 0) return -1;
  // A common size is the answer by itself, unless there are no samples, which gives 0. With a size
  // table the track must be open, and a failed read is passed on with *size unchanged.
  uint32_t largest = m.stsz->sample_count == 0 ? 0 : m.stsz->default_size;
  for (uint32_t s = 1; m.stsz->default_size == 0 && s <= m.stsz->sample_count; ++s) {
    uint32_t one = 0;
    if (int rc = gMP4Reader_GetSampleSize(m.stsz_box, s, &one); rc != 0) return rc;
    largest = one > largest ? one : largest;
  }
  *size = largest;
  return 0;
}
