/*
 * Opens one track of a generated clip and checks what the reader derives from its sample tables:
 * positions, times, sync samples, edit delay, track counts and decoder configuration. The fixture
 * writes the clip, parses it and opens the track, in that order, and closes track and file in
 * reverse. The reader keeps cursors, table windows and a memo of the last sample between calls, so
 * many tests ask in mixed order to show that the answers hold when moving backwards. The last test
 * drives a table window directly, on a file borrowed from the open track.
 */
#include "media/manager/mp4/track.h"

#include <gtest/gtest.h>

#include "media/manager/mp4/query.h"
#include "media/manager/mp4/tests/mp4_builder.h"
#include "platform/testing/testing.h"

namespace {

using namespace mp4test;

// Holds one file and one of its tracks. track_ points into the tree that file_ owns, so it is
// valid only as long as that file is open.
class TrackTest : public ::testing::Test {
 protected:
  // Writes and parses the clip and opens its track.
  int Open(const Clip& c, uint32_t budget = kMP4TrackCacheBudget) {
    Close();
    WriteFile(device_.device().FileRoot() / "clip.3gp", MakeClip(c));
    // A parse error returns before a track is opened, so a test sees the first code that failed,
    // and Close then has just what exists to release.
    if (int rc = gMP4Parser_Open(&file_, "\\clip.3gp"); rc != 0) return rc;
    return gMP4Reader_OpenTrack(file_, &track_, c.track_id, budget);
  }
  void Close() {
    // The track has to go first: closing the file frees the box that track_ points to.
    if (track_ != nullptr) gMP4Reader_CloseTrack(track_);
    track_ = nullptr;
    if (file_ != nullptr) gMP4Parser_Close(file_);
    file_ = nullptr;
  }
  ~TrackTest() override { Close(); }

  MP4StblRecord* Stbl() {
    auto* t = MP4Body<MP4TrakRecord>(track_);
    auto* mdia = MP4Body<MP4MdiaRecord>(t->mdia.get());
    return MP4Body<MP4StblRecord>(MP4Body<MP4MinfRecord>(mdia->minf.get())->stbl.get());
  }

  // Without data the sample is just located, and no bytes are copied. The reader's code goes to
  // last_code_, because the sample itself is returned.
  MP4Sample Read(uint32_t n, Bytes* data = nullptr) {
    MP4Sample s;
    s.sample_number = n;
    if (data != nullptr) {
      // Zero filling lets a test see writes past the sample, and 64 bytes is the capacity the
      // reader must respect.
      data->assign(64, 0);
      s.data = data->data();
      s.data_capacity = static_cast<uint32_t>(data->size());
    }
    last_code_ = gMP4Reader_ReadSample(track_, &s);
    return s;
  }

  platform::testing::TestDevice device_;
  MP4File* file_ = nullptr;
  MP4Box* track_ = nullptr;
  int last_code_ = 0;
};

TEST_F(TrackTest, ReadsEverySampleWithItsBytes) {
  Clip c;
  c.stsc = {{1, 3, 1}, {2, 1, 2}};  // chunk 1 holds samples 1-3, chunk 2 sample 4
  c.sizes = {10, 20, 30, 40};
  ASSERT_EQ(Open(c), 0);
  uint32_t previous_end = 0;
  for (uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    Bytes data;
    const MP4Sample s = Read(n, &data);
    ASSERT_EQ(last_code_, 0);
    EXPECT_EQ(s.size, c.sizes[n - 1]);
    EXPECT_EQ(s.decoding_time, (n - 1) * 100);
    EXPECT_EQ(s.composition_time, s.decoding_time);
    EXPECT_EQ(s.description_index, n < 4 ? 1u : 2u);
    EXPECT_EQ(data[0], SampleByte(n));
    EXPECT_EQ(data[s.size - 1], SampleByte(n));
    EXPECT_EQ(data[s.size], 0) << "nothing past the sample";
    if (n > 1) {
      // With sizes 10, 20, 30 and 40 the samples start 0, 10, 30 and 60 bytes after the first,
      // across the chunk border too.
      EXPECT_EQ(s.file_offset, previous_end) << "samples follow each other in mdat";
    }
    previous_end = s.file_offset + s.size;
  }
  // Samples count from 1, so 5 is one past the end of four, while 0 is no sample number and gets a
  // different code.
  Read(5);
  EXPECT_EQ(last_code_, mp4::kOutOfRange);
  Read(0);
  EXPECT_EQ(last_code_, mp4::kBadArg);
}

TEST_F(TrackTest, SampleLargerThanItsDestinationIsRefused) {
  Clip c;
  c.sizes = {10, 70};
  c.stts = {{2, 100}};
  ASSERT_EQ(Open(c), 0);
  Bytes data;
  Read(2, &data);  // 64 bytes of room
  EXPECT_EQ(last_code_, mp4::kSampleTooLarge);
  // The refusal comes before any byte is copied.
  EXPECT_EQ(data, Bytes(64, 0));
  // Locating only still works.
  const MP4Sample s = Read(2);
  EXPECT_EQ(last_code_, 0);
  EXPECT_EQ(s.size, 70u);
}

TEST_F(TrackTest, SequentialMemo) {
  Clip c;
  c.sizes = {10, 20, 30, 40};
  // One chunk holds all four samples, so a position is the chunk's offset plus the sizes of the
  // samples before it.
  c.stsc = {{1, 4, 1}};
  ASSERT_EQ(Open(c), 0);
  const uint32_t base = Read(1).file_offset;
  ASSERT_TRUE(Stbl()->memo.valid);
  // The memo keeps where the last sample ended, which is where the next one starts if it lies in
  // the same chunk.
  EXPECT_EQ(Stbl()->memo.end_offset, base + 10);
  EXPECT_EQ(Read(2).file_offset, base + 10);
  EXPECT_EQ(Read(3).file_offset, base + 30);
  EXPECT_EQ(Stbl()->memo.last_sample, 3u);
  // Backwards the sizes are summed again; the answer is the same.
  EXPECT_EQ(Read(2).file_offset, base + 10);
  // Sample 3 was skipped, so the sizes are summed: 10 + 20 + 30 = 60.
  EXPECT_EQ(Read(4).file_offset, base + 60);
  // A memo that does not name the previous sample is not used.
  Stbl()->memo.end_offset = 1;
  // Sample 3 would need a memo of sample 2. This one names 1 and holds a false offset, so using it
  // would show in the result.
  Stbl()->memo.last_sample = 1;
  EXPECT_EQ(Read(3).file_offset, base + 30);
}

TEST_F(TrackTest, FirstChunkBase) {
  Clip c;
  c.stsc = {{0, 2, 1}};
  ASSERT_EQ(Open(c), 0) << "chunk numbers from 0 are read from stco entry 0";
  EXPECT_EQ(Stbl()->first_chunk_base, 0);
  Bytes data;
  // With two samples a chunk, sample 3 opens the second chunk, which is stco entry 1 when
  // numbering starts at 0.
  const MP4Sample s = Read(3, &data);
  ASSERT_EQ(last_code_, 0);
  EXPECT_EQ(data[0], SampleByte(3));
  EXPECT_EQ(s.size, 30u);
  // A table that starts at chunk 2 describes no run for chunk 1, and opening the track fails.
  c.stsc = {{2, 2, 1}};
  EXPECT_EQ(Open(c), mp4::kNoTable);
  EXPECT_EQ(track_, nullptr);
}

TEST_F(TrackTest, SmallBudgetBehavesAsTheMinimum) {
  Clip c;
  c.stts.clear();
  c.sizes.clear();
  for (uint32_t i = 0; i < 200; ++i) {
    // The deltas cycle through 100, 101 and 102, so the table has 200 separate entries, or 1600
    // bytes, far more than the smallest window.
    c.stts.push_back({1, 100 + i % 3});
    c.sizes.push_back(1 + i % 5);
  }
  c.stsc = {{1, 1, 1}};
  ASSERT_EQ(Open(c, 100), 0);
  const size_t window_100 = MP4Body<MP4SttsRecord>(Stbl()->stts.get())->table.buffer.size();
  std::vector<std::pair<uint32_t, uint32_t>> small;
  for (uint32_t n = 1; n <= 200; ++n) {
    const MP4Sample s = Read(n);
    ASSERT_EQ(last_code_, 0);
    small.push_back({s.file_offset, s.decoding_time});
  }
  ASSERT_EQ(Open(c, 1024), 0);
  EXPECT_EQ(MP4Body<MP4SttsRecord>(Stbl()->stts.get())->table.buffer.size(), window_100);
  // A sixth of 1024 is 170, cut to whole 8-byte entries: 168 bytes or 21 entries. A budget of 100
  // gets the same, so it was raised to 1024.
  EXPECT_EQ(window_100, 1024u / 6 / 8 * 8);
  // The windows slide: walking back and forth gives the same answers as the large budget.
  ASSERT_EQ(Open(c, 1 << 20), 0);
  // The jumps back and forth force a window to move both ways; the expected values come from the
  // forward walk with the small budget.
  for (uint32_t n : {200u, 1u, 150u, 149u, 3u, 100u}) {
    const MP4Sample s = Read(n);
    ASSERT_EQ(last_code_, 0);
    EXPECT_EQ(s.file_offset, small[n - 1].first) << n;
    EXPECT_EQ(s.decoding_time, small[n - 1].second) << n;
  }
}

TEST_F(TrackTest, TimeToSample) {
  Clip c;
  // Equal deltas in two entries make the cursor cross an entry border at time 1000 without a
  // change in the sample length.
  c.stts = {{10, 100}, {10, 100}};
  c.sizes.assign(20, 5);
  c.stsc = {{1, 20, 1}};
  ASSERT_EQ(Open(c), 0);
  // The steps share one open track and depend on their order: 600 gives sample 6 going forward and
  // sample 7 coming back from 1500. At 5000 the time is set to 2000, the end of twenty samples of
  // 100, and not to 1900, where sample 20 starts.
  struct Step {
    uint32_t time, sample, start;
  } steps[] = {
      {0, 1, 0},
      {600, 6, 500},     // forward: the last sample that has ended by 600
      {1500, 15, 1400},  // the cursor moves to the second entry
      {600, 7, 600},     // backward from there: the sample whose span holds 600
      {5000, 20, 2000},  // past the end
      {0, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.time);
    // The time goes in as the target and comes back changed, so a copy is passed.
    uint32_t t = s.time, sample = 0;
    ASSERT_EQ(gMP4Reader_TimeToSample(track_, &t, &sample), 0);
    EXPECT_EQ(sample, s.sample);
    EXPECT_EQ(t, s.start);
  }
}

TEST_F(TrackTest, ZeroDeltaAndZeroSamplesPerChunkDoNotDivide) {
  Clip c;
  c.stts = {{2, 0}, {2, 100}};
  // Both runs start at chunk 1, so the first covers no chunks and has no samples per chunk to
  // divide by.
  c.stsc = {{1, 0, 1}, {1, 2, 1}};  // an empty run first
  ASSERT_EQ(Open(c), 0);
  for (uint32_t t : {0u, 50u, 150u, 1000u}) {
    uint32_t time = t, sample = 0;
    EXPECT_EQ(gMP4Reader_TimeToSample(track_, &time, &sample), 0);
    EXPECT_GE(sample, 1u);
    // These times just have to give a valid sample number; the exact choice among zero-length
    // samples is left open.
    EXPECT_LE(sample, 4u);
  }
  Bytes data;
  const MP4Sample s = Read(3, &data);
  ASSERT_EQ(last_code_, 0);
  EXPECT_EQ(data[0], SampleByte(3));
  // Two samples of length 0 put sample 3 at 0 as well, and its own 100 puts sample 4 at 100.
  EXPECT_EQ(s.decoding_time, 0u);
  EXPECT_EQ(Read(4).decoding_time, 100u);
}

TEST_F(TrackTest, CompositionOffsets) {
  Clip c;
  c.ctts = {{1, 200}, {2, 0}, {1, 100}};
  ASSERT_EQ(Open(c), 0);
  // Decoding times 0, 100, 200 and 300 plus offsets 200, 0, 0 and 100.
  const uint32_t expected[] = {200, 100, 200, 400};
  // Going back from 4 to 2 and 1 means the offset lookup cannot just move forward from where it
  // stood.
  for (uint32_t n : {1u, 2u, 3u, 4u, 2u, 1u}) {
    uint32_t dts = 0, cts = 0;
    ASSERT_EQ(gMP4Reader_GetSampleTime(track_, n, &dts, &cts), 0);
    EXPECT_EQ(dts, (n - 1) * 100);
    EXPECT_EQ(cts, expected[n - 1]) << n;
  }
}

TEST_F(TrackTest, SyncSamples) {
  Clip c;
  c.stts = {{70, 100}};
  c.sizes.assign(70, 3);
  c.stsc = {{1, 10, 1}};
  ASSERT_EQ(Open(c), 0);
  // Direction 1 searches forward and 0 backward. Without a table the search steps to the
  // neighbour, so 5 gives 6 or 4, and going back from 1 stays at 1. With a table, a sample that is
  // itself a sync sample is its own answer: 31 gives 31.
  struct Case {
    uint32_t from;
    int direction;
    int code;
    uint32_t to;
  };
  // Without a sync-sample table every sample is one.
  for (const Case& k : {Case{5, 1, 0, 6}, Case{5, 0, 0, 4}, Case{2, 0, 0, 1}, Case{1, 0, 0, 1}, Case{70, 1, mp4::kOutOfRange, 0}}) {
    uint32_t s = k.from;
    ASSERT_EQ(gMP4Reader_FindSyncSample(track_, &s, k.direction), k.code) << k.from;
    if (k.code == 0) {
      EXPECT_EQ(s, k.to) << k.from;
    }
  }
  uint32_t flag = 0;
  EXPECT_EQ(gMP4Reader_IsSyncSample(track_, 7, &flag), 0);
  EXPECT_EQ(flag, 1u);
  c.stss = true;
  c.sync = {1, 31, 61};
  ASSERT_EQ(Open(c), 0);
  // Nothing follows 61 in the table, so 62 forward gives kNoSync, while 0 and 71 lie outside the
  // 70 samples and give kOutOfRange.
  for (const Case& k : {Case{32, 1, 0, 61}, Case{60, 0, 0, 31}, Case{62, 1, mp4::kNoSync, 0},
                        Case{1, 1, 0, 1}, Case{31, 0, 0, 31}, Case{2, 1, 0, 31}, Case{70, 0, 0, 61},
                        Case{0, 1, mp4::kOutOfRange, 0}, Case{71, 0, mp4::kOutOfRange, 0}}) {
    uint32_t s = k.from;
    ASSERT_EQ(gMP4Reader_FindSyncSample(track_, &s, k.direction), k.code) << k.from;
    if (k.code == 0) {
      EXPECT_EQ(s, k.to) << k.from;
    }
  }
  for (uint32_t n : {1u, 2u, 31u, 30u, 61u, 62u, 1u, 70u, 71u}) {
    // Unlike the search, this query accepts 71 and reports it as not a sync sample.
    ASSERT_EQ(gMP4Reader_IsSyncSample(track_, n, &flag), 0);
    EXPECT_EQ(flag, n == 1 || n == 31 || n == 61 ? 1u : 0u) << n;
  }
}

// Each handler counts in its own kind; an unknown one counts nowhere.
TEST_F(TrackTest, TrackCountsByHandler) {
  struct Case {
    const char* handler;
    MP4TrackCounts counts;  // all, video, audio, hint, object, scene
  };
  const Case cases[] = {
      {"vide", {1, 1, 0, 0, 0, 0}}, {"soun", {1, 0, 1, 0, 0, 0}}, {"hint", {1, 0, 0, 1, 0, 0}},
      {"odsm", {1, 0, 0, 0, 1, 0}}, {"sdsm", {1, 0, 0, 0, 0, 1}}, {"text", {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    Clip c;
    c.handler = k.handler;
    // Opening goes by track id, so even the unknown handler opens, and just its counts stay 0.
    ASSERT_EQ(Open(c), 0) << k.handler;
    MP4TrackCounts counts{};
    ASSERT_EQ(gMP4Reader_CountTracks(file_, &counts), 0);
    EXPECT_EQ(counts.all, k.counts.all) << k.handler;
    EXPECT_EQ(counts.video, k.counts.video) << k.handler;
    EXPECT_EQ(counts.audio, k.counts.audio) << k.handler;
    EXPECT_EQ(counts.hint, k.counts.hint) << k.handler;
    EXPECT_EQ(counts.object, k.counts.object) << k.handler;
    EXPECT_EQ(counts.scene, k.counts.scene) << k.handler;
  }
}

// An "mp4v" entry whose ES descriptor carries the optional fields its flags announce: a
// dependency id (0x80), a URL of its own length (0x40) and an OCR id (0x20).
Bytes Mp4vEntry(uint8_t flags) {
  Bytes es;
  Put16(es, 7);  // ES id
  Put8(es, flags);
  // The optional fields must come in this order: dependency id, URL, then OCR id. Together they
  // add 2 + 6 + 2 bytes.
  if (flags & 0x80) Put16(es, 0x1111);
  if (flags & 0x40) {
    Put8(es, 5);
    PutType(es, "rtsp");
    Put8(es, ':');
  }
  if (flags & 0x20) Put16(es, 0x2222);
  Bytes config{4};  // decoder config descriptor
  Bytes body;
  Put8(body, 0x20);  // MPEG-4 visual
  // The stream type fills the upper six bits and the lowest bit is reserved as 1, so the byte is
  // 0x11 and the reader gets back 4.
  Put8(body, 4 << 2 | 1);
  Append(body, Zeros(3));
  Put32(body, 64000);
  Put32(body, 48000);
  Append(body, Bytes{5, 3, 0xA1, 0xB2, 0xC3});  // decoder-specific info
  // The length is known once the body is complete: 1 + 1 + 3 + 4 + 4 + 5 = 18. A single length
  // byte is enough below 128.
  Put8(config, static_cast<uint32_t>(body.size()));
  Append(config, body);
  Append(es, config);
  Append(es, Bytes{6, 1, 2});  // SL config
  // Without optional fields the length is 3 + 20 + 3 = 26, and with all three it is 36.
  Bytes esds{3, static_cast<uint8_t>(es.size())};
  Append(esds, es);
  // Together with the index, width and height these are the 78 fixed bytes of a visual entry, so
  // "esds" begins where child boxes are expected.
  Bytes e = Zeros(6);
  Put16(e, 1);
  Append(e, Zeros(16));
  Put16(e, 176);
  Put16(e, 144);
  Append(e, Zeros(50));
  Append(e, Full("esds", 0, 0, esds));
  return Box("mp4v", e);
}

TEST_F(TrackTest, EsDescriptorSkipsTheFieldsItsFlagsAnnounce) {
  // 0xE0 sets all three flags at once. A field that is not skipped would shift the search for the
  // decoder config and spoil the values below.
  for (uint8_t flags : {0x00, 0x80, 0x40, 0x20, 0xE0}) {
    Clip c;
    c.sample_entries = Mp4vEntry(flags);
    ASSERT_EQ(Open(c), 0) << int{flags};
    MP4DecoderConfig config;
    ASSERT_EQ(gMP4Reader_GetDecoderConfig(file_, 1, &config, 1), 0) << int{flags};
    EXPECT_EQ(config.family, 1u);
    EXPECT_EQ(config.object_type, 0x20u) << int{flags};
    EXPECT_EQ(config.es.es_id, 7u);
    EXPECT_EQ(config.es.stream_type, 4u) << int{flags};
    EXPECT_EQ(config.es.max_bit_rate, 64000u) << int{flags};
    EXPECT_EQ(config.es.avg_bit_rate, 48000u) << int{flags};
    EXPECT_EQ(config.es.decoder_specific, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3})) << int{flags};
    // Just the payload is kept, without the tag 6 and the length 1.
    EXPECT_EQ(config.es.sl_config, (std::vector<uint8_t>{2})) << int{flags};
    EXPECT_EQ(config.es.width, 176u);
  }
}

// One size for every sample: the bit rate and the largest size come from it, not from a walk
// of the count (which a file can set to 2^32 - 1 without a table).
TEST_F(TrackTest, DefaultSampleSizeAnswersWithoutAWalk) {
  Clip c;
  c.stts = {{3, 500}};
  // The listed sizes are 0, so an answer of 4 can come only from default_size.
  c.sizes.assign(3, 0);
  c.default_size = 4;
  ASSERT_EQ(Open(c), 0);
  uint32_t largest = 0;
  EXPECT_EQ(gMP4Reader_GetLargestSampleSize(track_, &largest), 0);
  EXPECT_EQ(largest, 4u);
  float rate = 0;
  ASSERT_EQ(gMP4Reader_GetBitRate(track_, &rate), 0);
  EXPECT_FLOAT_EQ(rate, 12 * 8 / 1.0f);  // 12 bytes up to the last sample's start at 1 s
}

TEST_F(TrackTest, EditDelay) {
  Clip c;
  c.edits = {{400, 0}};
  ASSERT_EQ(Open(c), 0);
  EXPECT_EQ(Read(2).decoding_time, 100u) << "one edit adds nothing";
  c.edits = {{500, -1}, {400, 0}};
  ASSERT_EQ(Open(c), 0);
  uint64_t delay = 0;
  ASSERT_EQ(gMP4Reader_GetEditDelay(MP4Body<MP4TrakRecord>(track_)->edts.get(), &delay), 0);
  EXPECT_EQ(delay, 500u);
  for (uint32_t n = 1; n <= 4; ++n) {
    // The empty edit of 500 delays the whole track, so sample 4 decodes at 500 + 300 = 800.
    EXPECT_EQ(Read(n).decoding_time, 500 + (n - 1) * 100);
    uint32_t dts = 0, cts = 0;
    ASSERT_EQ(gMP4Reader_GetSampleTime(track_, n, &dts, &cts), 0);
    EXPECT_EQ(dts, 500 + (n - 1) * 100);
    EXPECT_EQ(cts, dts);
  }
  // The delay is in the movie's time scale and reaches the track in its own.
  c.media_time_scale = 3000;
  ASSERT_EQ(Open(c), 0);
  // 500 units at 1000 per second are half a second, or 1500 units at 3000 per second.
  EXPECT_EQ(Read(1).decoding_time, 1500u);
  c.edits = {{500, 0}, {400, 0}};
  ASSERT_EQ(Open(c), 0);
  // A first edit with media time 0 plays media and is not empty, so there is no delay to report
  // and the track starts at 0.
  EXPECT_EQ(gMP4Reader_GetEditDelay(MP4Body<MP4TrakRecord>(track_)->edts.get(), &delay), mp4::kNoEmptyEdit);
  EXPECT_EQ(Read(1).decoding_time, 0u);
}

TEST_F(TrackTest, TrackLookup) {
  Clip c;
  c.track_id = 7;
  ASSERT_EQ(Open(c), 0);
  MP4Box* other = nullptr;
  EXPECT_EQ(gMP4Reader_OpenTrack(file_, &other, 8, 1024), mp4::kTrackNotFound);
  EXPECT_EQ(gMP4Reader_FindTrack(nullptr, 7, &other), mp4::kBadArg);
  MP4Box* found = nullptr;
  EXPECT_EQ(gMP4Reader_FindTrack(file_, 7, &found), 0);
  // The lookup returns the box in the file's own tree, the same one that OpenTrack gave.
  EXPECT_EQ(found, track_);
}

TEST_F(TrackTest, TableWindowSlides) {
  Clip c;
  c.sizes.assign(100, 1);
  c.stts = {{100, 10}};
  c.stsc = {{1, 1, 1}};
  ASSERT_EQ(Open(c), 0);
  MP4TableWindow w;
  auto* stsz = MP4Body<MP4StszRecord>(Stbl()->stsz.get());
  ASSERT_EQ(gMP4Table_Create(&w, stsz->table.first_entry_offset, 100, 4), 0);
  EXPECT_EQ(gMP4Table_Create(&w, 0, 100, 4), mp4::kBadArg);
  // Set up again, so that the rest does not depend on what the refused call left in w.
  ASSERT_EQ(gMP4Table_Create(&w, stsz->table.first_entry_offset, 100, 4), 0);
  OSAL_File* f = MP4Body<MP4TrakRecord>(track_)->table_file.get();
  uint32_t capacity = 3;
  // Three bytes cannot hold one 4-byte entry.
  EXPECT_EQ(gMP4Table_Open(&w, &capacity, f), mp4::kBadArg);
  capacity = 41;
  ASSERT_EQ(gMP4Table_Open(&w, &capacity, f), 0);
  // Capacity is written back as whole entries: 41 becomes 40, which is ten entries, numbered 0 to
  // 9.
  EXPECT_EQ(capacity, 40u);
  EXPECT_EQ(w.last, 9u);
  uint8_t e[4];
  ASSERT_EQ(gMP4Table_GetEntry(&w, 50, e), 0);
  // Moving forward, the window starts at the wanted entry and covers 50 to 59.
  EXPECT_EQ(w.first, 50u);
  ASSERT_EQ(gMP4Table_GetEntry(&w, 45, e), 0);
  // Entry 45 lies before that window. The new one covers 41 to 50, with four entries before the
  // wanted one, so further steps back need no new read at once.
  EXPECT_EQ(w.first, 41u) << "half a window of look-behind";
  // Entries are kept big-endian as in the file, so a size of 1 is in the last byte.
  EXPECT_EQ(e[3], 1);
  EXPECT_EQ(gMP4Table_GetEntry(&w, 100, e), mp4::kBadArg);
  capacity = 1 << 20;
  ASSERT_EQ(gMP4Table_Open(&w, &capacity, f), 0);
  EXPECT_EQ(capacity, 400u) << "cut to the table";
  // w is local to the test and not one of the track's windows, so closing the track would not
  // release it.
  gMP4Table_Release(&w);
}

}  // namespace
