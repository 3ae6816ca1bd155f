// \Windows\mp4_reader.dll: MP4/3GP clips through the media manager's box parser and track access
// (media/manager/mp4). Times leave in milliseconds of the track's composition time.
#include "platform/media/mp4_reader.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "media/manager/mp4/box.h"
#include "media/manager/mp4/query.h"
#include "media/manager/mp4/track.h"
#include "platform/kernel/text.h"
#include "platform/media/audio_readers.h"

// Opens MP4 and 3GP clips and gives out their records, sample data, times and sync points through
// C functions that return 0 on success. gOpenMP4File makes a movie, and gOpenTrakSession makes a
// session on one of its tracks, through which samples are read. A session keeps a plain pointer to
// its movie, so it must be closed first. The clip is open twice: the parser has it by name, and
// the caller's file table holds a second handle that is tried before each sample read. Movie,
// track and decoder records are freed through the release function they carry, while asset texts
// belong to the movie.
struct Mp4Movie {
  MP4File* file = nullptr;
  Mp4FileTable table{};
  void* gate = nullptr;  // the clip opened through the caller's table, asked before each read
  std::vector<std::string> assets;  // the texts the asset record points at
  // Also runs when gOpenMP4File gives up half way, so either handle may still be null.
  ~Mp4Movie() {
    if (file != nullptr) gMP4Parser_Close(file);
    if (gate != nullptr) table.fclose(gate);
  }
  // False while the caller's file access refuses the clip (power off, card removed).
  bool Readable() const {
    uint8_t byte = 0;
    // Going back to the start keeps repeated checks from running into the end of the file, which
    // would look like a refusal.
    table.fseek(gate, 0, 0);
    return table.fread(&byte, 1, 1, gate) == 1;
  }
};

// The time scale and sample count are copied from the track when the session opens, so range
// checks and time conversions need no further lookup.
struct Mp4Session {
  Mp4Movie* movie = nullptr;
  MP4Box* track = nullptr;
  uint32_t time_scale = 0;
  uint32_t count = 0;
  ~Mp4Session() {
    if (track != nullptr) gMP4Reader_CloseTrack(track);
  }
  // Rounds down, and gives 0 for a track without a time scale. The product needs 64 bits: at 90000
  // ticks a second, 32 bits would overflow after about 47 seconds.
  uint32_t ToMs(uint32_t ticks) const {
    return time_scale == 0 ? 0 : static_cast<uint32_t>(uint64_t{ticks} * 1000 / time_scale);
  }
  // Rounding down both ways loses ticks. At a scale of 30000, tick 1001 becomes 33 ms, and 33 ms
  // becomes tick 990, which lies before the sample that started at 1001. gGetSampleNumForTime
  // makes up for this.
  uint32_t ToTicks(uint32_t ms) const { return static_cast<uint32_t>(uint64_t{ms} * time_scale / 1000); }
  // A failed lookup becomes 1 and leaves the result untouched, so callers must test the return
  // value before using the time.
  int SampleMs(uint32_t index, uint32_t* ms) const {
    uint32_t decoding = 0;
    uint32_t composition = 0;
    if (gMP4Reader_GetSampleTime(track, index, &decoding, &composition) != 0) return 1;
    *ms = ToMs(composition);
    return 0;
  }
};

namespace {

// The most ids gGetTrakIds writes, and so the size the caller's array must have.
constexpr uint32_t kMaxTracks = 16;
// The source filter opens an audio and a video session on one movie: each gets half the budget
// the media manager gives its one video track.
constexpr uint32_t kSessionBudget = kMP4TrackCacheBudget / 2;

void ReleaseMovieRecord(Mp4MovieRecord* record) { delete record; }
void ReleaseTrackRecord(Mp4TrackRecord* record) { delete record; }

// The caller sees only the base record. The members added here own the bytes its pointers lead to,
// so those pointers last until the record is released.
struct DecoderRecord : Mp4DecoderRecord {
  MP4DecoderConfig video;
  std::vector<uint8_t> audio_specific;
};
// The cast back to the full type matters: it is what destroys the vectors along with the record.
void ReleaseDecoderRecord(Mp4DecoderRecord* record, int, int, int) { delete static_cast<DecoderRecord*>(record); }

// The channels and rate an AudioSpecificConfig gives (object type, then the frequency index or
// an explicit 24-bit rate, then the channel configuration): an MP4 file's "mp4a" entry says 2
// channels whatever the stream holds.
void ChannelsAndRateOf(const std::vector<uint8_t>& config, MP4AudioEntry* entry) {
  size_t bit = 0;
  // Takes bits from the top of each byte down. Past the end it returns all ones and leaves the
  // position there, so the reads that follow fail too.
  auto read = [&](unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++bit) {
      if (bit / 8 >= config.size()) return uint32_t{0xFFFFFFFF};
      value = value << 1 | ((config[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
  };
  // Type 31 is an escape with six more bits behind it. The bytes 0x12 0x10 read as type 2,
  // frequency index 4 (44100 Hz) and channel configuration 2.
  if (read(5) == 31) read(6);
  const uint32_t index = read(4);
  const uint32_t rate = index == 15 ? read(24) : platform::media::AdtsSampleRate(index);
  const uint32_t channels = read(4);
  // The channels are read last, so testing them also catches a configuration that ended earlier.
  // The entry then keeps the values it came with.
  if (channels == 0xFFFFFFFF || rate == 0 || rate == 0xFFFFFFFF) return;
  entry->sample_rate = rate;
  // A channel configuration of 0 names no count, so the entry's own stays while the rate is still
  // replaced.
  if (channels > 0) entry->channels = static_cast<uint16_t>(channels);
}

// A track that cannot be looked up counts as not audio. Callers then take their video branch,
// where their own lookup reports the error.
bool IsAudio(const MP4File* file, uint32_t track_id) {
  MP4TrackInfo info;
  return gMP4Reader_GetTrackInfo(file, track_id, &info) == 0 && info.kind == kMP4TrackAudio;
}

}  // namespace

extern "C" int gOpenMP4File(Mp4Movie** movie, const WCHAR* name, const Mp4FileTable* table) {
  if (movie == nullptr || name == nullptr || table == nullptr || table->fopen == nullptr || table->fseek == nullptr ||
      table->fread == nullptr || table->fclose == nullptr) {
    return 1;
  }
  *movie = nullptr;
  auto m = std::unique_ptr<Mp4Movie>(new (std::nothrow) Mp4Movie);
  if (m == nullptr) return 2;
  m->table = *table;
  // The caller's file access is asked before the parser, so a clip it refuses ends with 3 and is
  // never parsed.
  m->gate = table->fopen(name, u"rb");
  if (m->gate == nullptr) return 3;
  // On failure the unique pointer destroys the movie, which closes the gate handle as well.
  if (int rc = gMP4Parser_Open(&m->file, platform::ToUtf8(name).c_str()); rc != 0) return rc;
  *movie = m.release();
  return 0;
}

// The local owner deletes the movie on return. A null movie is reported as 1 and nothing is freed.
extern "C" int gCloseMP4File(Mp4Movie* movie) {
  std::unique_ptr<Mp4Movie> owned(movie);
  return movie == nullptr ? 1 : 0;
}

extern "C" int gGetMovieInfo(Mp4Movie* movie, Mp4MovieRecord** record) {
  if (movie == nullptr || record == nullptr) return 1;
  MP4MovieInfo info;
  if (int rc = gMP4Reader_GetMovieInfo(movie->file, &info); rc != 0) return rc;
  MP4TrackCounts counts{};
  gMP4Reader_CountTracks(movie->file, &counts);
  *record = new (std::nothrow) Mp4MovieRecord{
      // Converts the duration from the movie's own time scale: 90000 units at a scale of 600 give
      // 150000 ms. A scale of zero gives 0 instead of a division by zero.
      info.time_scale == 0 ? 0 : static_cast<uint32_t>(uint64_t{info.duration} * 1000 / info.time_scale),
      info.time_scale, counts.all, ReleaseMovieRecord};
  return *record == nullptr ? 2 : 0;
}

extern "C" int gGetNumTraks(Mp4Movie* movie, uint32_t* count) {
  if (movie == nullptr || count == nullptr) return 1;
  MP4TrackCounts counts{};
  if (int rc = gMP4Reader_CountTracks(movie->file, &counts); rc != 0) return rc;
  *count = counts.all;
  return 0;
}

// The meaning of the two values depends on the kind: channels and sample rate for audio (kind 1),
// width and height for the rest (kind 0). The caller's pointer stays null unless the whole record
// was filled.
extern "C" int gGetMediaTrackInfo(Mp4Movie* movie, uint32_t track_id, Mp4TrackRecord** record) {
  if (movie == nullptr || record == nullptr) return 1;
  *record = nullptr;
  auto out = std::unique_ptr<Mp4TrackRecord>(new (std::nothrow) Mp4TrackRecord{ReleaseTrackRecord, 0, 0, 0});
  if (out == nullptr) return 2;
  if (IsAudio(movie->file, track_id)) {
    MP4AudioEntry entry;
    if (int rc = gMP4Reader_GetAudioEntry(movie->file, track_id, &entry); rc != 0) return rc;
    if (entry.object_type == 0x40) ChannelsAndRateOf(entry.decoder_specific, &entry);
    out->kind = 1;
    out->value_a = entry.channels;
    // The field has 16 bits. A rate such as 96000 is given as 0, meaning not stated, because
    // cutting it down would yield a plausible but false 30464.
    out->value_b = entry.sample_rate > 0xFFFF ? 0 : static_cast<uint16_t>(entry.sample_rate);
  } else {
    MP4Box* trak = nullptr;
    if (int rc = gMP4Reader_FindTrack(movie->file, track_id, &trak); rc != 0) return rc;
    auto* t = MP4Body<MP4TrakRecord>(trak);
    auto* tkhd = t == nullptr ? nullptr : MP4Body<MP4TkhdRecord>(t->tkhd.get());
    if (tkhd == nullptr) return 3;
    // Track header sizes are 16.16 fixed point, so the whole pixels are in the upper half:
    // 0x00B00000 gives 176.
    out->value_a = static_cast<uint16_t>(tkhd->width >> 16);
    out->value_b = static_cast<uint16_t>(tkhd->height >> 16);
  }
  *record = out.release();
  return 0;
}

extern "C" int gGetTrakIds(Mp4Movie* movie, uint32_t kind, uint32_t* ids, uint32_t* count) {
  if (movie == nullptr || ids == nullptr || count == nullptr) return 1;
  MP4TrackCounts counts{};
  if (int rc = gMP4Reader_CountTracks(movie->file, &counts); rc != 0) return rc;
  // Sized by the count of all tracks, which one kind cannot exceed, and never empty, so data() has
  // a place to point to.
  std::vector<uint32_t> all(std::max<uint32_t>(counts.all, 1));
  uint32_t n = 0;
  if (int rc = gMP4Reader_ListTracks(movie->file, kind == 1 ? kMP4TrackAudio : kMP4TrackVideo, all.data(), &n);
      rc != 0) {
    return rc;
  }
  *count = std::min(n, kMaxTracks);
  // Ids beyond the sixteenth are dropped without an error, and the count given back is the number
  // copied.
  std::copy_n(all.begin(), *count, ids);
  return 0;
}

extern "C" int gOpenTrakSession(Mp4Movie* movie, Mp4Session** session, uint32_t track_id) {
  if (movie == nullptr || session == nullptr) return 1;
  *session = nullptr;
  MP4TrackInfo info;
  if (int rc = gMP4Reader_GetTrackInfo(movie->file, track_id, &info); rc != 0) return rc;
  auto s = std::unique_ptr<Mp4Session>(new (std::nothrow) Mp4Session);
  if (s == nullptr) return 2;
  if (int rc = gMP4Reader_OpenTrack(movie->file, &s->track, track_id, kSessionBudget); rc != 0) {
    // Cleared so that the session's destructor does not close a track that failed to open.
    s->track = nullptr;
    return rc;
  }
  s->movie = movie;
  s->time_scale = info.media_time_scale;
  s->count = info.sample_count;
  *session = s.release();
  return 0;
}

extern "C" int gCloseTrakSession(Mp4Session* session) {
  std::unique_ptr<Mp4Session> owned(session);
  return session == nullptr ? 1 : 0;
}

extern "C" int gGetMaxSampleSize(Mp4Session* session, uint32_t* bytes) {
  if (session == nullptr || bytes == nullptr) return 1;
  return gMP4Reader_GetLargestSampleSize(session->track, bytes);
}

extern "C" int gGetTotalSamplesInTrak(Mp4Session* session, uint32_t* count) {
  if (session == nullptr || count == nullptr) return 1;
  *count = session->count;
  return 0;
}

// Samples count from 1. The request's length is the buffer's capacity on entry and the sample's
// size on return; when the read fails, the request is left unchanged.
extern "C" int gReadSample(Mp4Session* session, Mp4SampleRequest* request) {
  if (session == nullptr || request == nullptr || request->buffer == nullptr) return 1;
  if (request->index == 0 || request->index > session->count) return 2;
  // The parser has its own access to the clip, so the caller's refusal has to be asked for here,
  // before each read.
  if (!session->movie->Readable()) return 3;
  MP4Sample sample;
  sample.sample_number = request->index;
  sample.data = request->buffer;
  sample.data_capacity = request->length;
  if (int rc = gMP4Reader_ReadSample(session->track, &sample); rc != 0) return rc;
  request->length = sample.size;
  request->time_ms = session->ToMs(sample.composition_time);
  return 0;
}

extern "C" int gGetTimeOfSampleNum(Mp4Session* session, uint32_t index, uint32_t* time_ms) {
  if (session == nullptr || time_ms == nullptr) return 1;
  return session->SampleMs(index, time_ms);
}

// The sample that plays at the time: the search gives the one before it when the time falls on
// a sample's start.
extern "C" int gGetSampleNumForTime(Mp4Session* session, uint32_t* time_ms, uint32_t* index) {
  if (session == nullptr || time_ms == nullptr || index == nullptr) return 1;
  uint32_t ticks = session->ToTicks(*time_ms);
  uint32_t sample = 0;
  if (int rc = gMP4Reader_TimeToSample(session->track, &ticks, &sample); rc != 0) return rc;
  // Keeps the number within 1 to count. An empty track yields 1, and the time lookup below then
  // decides whether that is an error.
  sample = std::clamp<uint32_t>(sample, 1, std::max<uint32_t>(session->count, 1));
  uint32_t next_ms = 0;
  // Steps on when the next sample has already begun at the asked time. With the scale of 30000 and
  // samples of 1001 ticks, 33 ms searches tick 990 and finds sample 1, but sample 2 also starts at
  // 33 ms and is the one wanted.
  if (sample < session->count && session->SampleMs(sample + 1, &next_ms) == 0 && next_ms <= *time_ms) ++sample;
  uint32_t start_ms = 0;
  // Both results are written only after this succeeds. The time handed back is the sample's start,
  // not the time asked for.
  if (session->SampleMs(sample, &start_ms) != 0) return 2;
  *index = sample;
  *time_ms = start_ms;
  return 0;
}

extern "C" int gIsSyncPoint(Mp4Session* session, uint32_t index, int* sync) {
  if (session == nullptr || sync == nullptr) return 1;
  uint32_t is_sync = 0;
  if (int rc = gMP4Reader_IsSyncSample(session->track, index, &is_sync); rc != 0) return rc;
  *sync = is_sync != 0 ? 1 : 0;
  return 0;
}

// The index is both the starting point and the result. Only a direction of 1 searches forward;
// other values search backward.
extern "C" int gGetNextSyncPoint(Mp4Session* session, uint32_t* index, int direction) {
  if (session == nullptr || index == nullptr) return 1;
  return gMP4Reader_FindSyncSample(session->track, index, direction == 1 ? 1 : -1);
}

// Counts from the given sample to the end, itself included. Index 0 is taken as 1, and an index
// past the end gives 0. Each sample costs one lookup, and after an error the count holds only what
// was found so far.
extern "C" int gGetRemainingSyncSampleCnt(Mp4Session* session, uint32_t index, uint32_t* count) {
  if (session == nullptr || count == nullptr) return 1;
  *count = 0;
  for (uint32_t s = std::max<uint32_t>(index, 1); s <= session->count; ++s) {
    int sync = 0;
    if (gIsSyncPoint(session, s, &sync) != 0) return 2;
    *count += static_cast<uint32_t>(sync);
  }
  return 0;
}

// A chunk is read as its one sample: the callers never ask for more.
extern "C" int gReadChunk(Mp4Session* session, Mp4SampleRequest* request) { return gReadSample(session, request); }

extern "C" int gGetDecoderCfg(Mp4Movie* movie, uint32_t track_id, Mp4DecoderRecord** record) {
  if (movie == nullptr || record == nullptr) return 1;
  *record = nullptr;
  auto out = std::unique_ptr<DecoderRecord>(new (std::nothrow) DecoderRecord{});
  if (out == nullptr) return 2;
  out->release = ReleaseDecoderRecord;
  if (IsAudio(movie->file, track_id)) {
    MP4AudioEntry entry;
    if (int rc = gMP4Reader_GetAudioEntry(movie->file, track_id, &entry); rc != 0) return rc;
    out->object_type = entry.object_type;
    // Moved into the record because entry ends with this block, while the specific pointer has to
    // outlive it.
    out->audio_specific = std::move(entry.decoder_specific);
    out->specific_size = static_cast<uint32_t>(out->audio_specific.size());
    out->specific = out->audio_specific.data();
  } else {
    if (int rc = gMP4Reader_GetDecoderConfig(movie->file, track_id, &out->video, 1); rc != 0) return rc;
    const MP4DecoderConfig& v = out->video;
    out->object_type = v.object_type;
    out->specific_size = static_cast<uint32_t>(v.es.decoder_specific.size());
    out->specific = v.es.decoder_specific.data();
    // The stored value is one less than the length: 3 means four-byte NAL lengths.
    out->nal_length = static_cast<uint16_t>(v.avc.nal_length_minus_one + 1);
    out->first = v.avc.sps;
    out->first_length = v.avc.sps_total;
    out->second = v.avc.pps;
    out->second_length = v.avc.pps_total;
  }
  *record = out.release();
  return 0;
}

extern "C" int gGetMovieAseetInfo(Mp4Movie* movie, Mp4AssetRecord* record) {
  if (movie == nullptr || record == nullptr || !movie->file->moov) return 1;
  *record = Mp4AssetRecord{};
  auto* moov = MP4Body<MP4MoovRecord>(movie->file->moov.get());
  auto* udta = moov == nullptr ? nullptr : MP4Body<MP4UdtaRecord>(moov->udta.get());
  if (udta == nullptr) return 2;
  // Frees the texts of an earlier call, so an asset record filled before this one must no longer
  // be read.
  movie->assets.clear();
  // Room for all four texts up front keeps the vector from moving its strings, which would break
  // the pointers already stored in the record.
  movie->assets.reserve(4);
  // Pairs each text box with the word of the record that receives its pointer. Words of absent
  // texts stay zero.
  const struct {
    const MP4BoxPtr* box;
    int word;
  } kTexts[] = {{&udta->titl, 1}, {&udta->dscp, 3}, {&udta->auth, 9}, {&udta->cprt, 11}};
  for (const auto& t : kTexts) {
    auto* text = MP4Body<MP4TextRecord>(t.box->get());
    if (text == nullptr) continue;
    movie->assets.emplace_back(text->text.begin(), text->text.end());
    movie->assets.back().append(2, '\0');  // a UTF-16 text ends at a zero unit
    record->words[t.word] = reinterpret_cast<const uint8_t*>(movie->assets.back().c_str());
  }
  return movie->assets.empty() ? 3 : 0;
}
