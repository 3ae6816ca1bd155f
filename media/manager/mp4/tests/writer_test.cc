/*
 * Writes 3GP movies through the Mp4Writer calls and checks them from several sides: raw bytes of
 * the file, the module's own reader, and the command-line tools exiftool, ffprobe and ffmpeg. A
 * movie is created, tracks are added, samples go in one by one, and then the tracks are closed
 * before the movie. The fixture gives every test a device file root, where a device name such as
 * "\out.3gp" is the host file "out.3gp". It also keeps the reader handles opened through its
 * helpers and closes them at the end of the test.
 */
#include "media/manager/mp4/writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/manager/mp4/query.h"
#include "media/manager/mp4/src/bytes.h"
#include "media/manager/mp4/track.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using mp4::detail::BE32;

// Runs a shell command and returns what it prints on standard output. Error output is left out
// unless the command itself redirects it with 2>&1, and the exit status is not reported. A pipe
// that can't be opened gives an empty string.
std::string WriterOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A file that can't be opened gives an empty vector, so tests check the size before they index
// into the result.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One sample for WriteMovie, which makes up the content itself. The time stamp is in units of the
// track's time scale.
struct Written {
  uint32_t ts;
  uint32_t size;
  bool sync;
};

class WriterTest : public ::testing::Test {
 protected:
  fs::path Host(const std::string& name) { return device_.device().FileRoot() / name; }

  void SetUp() override { fs::create_directories(device_.device().FileRoot()); }

  // Both names are device paths, hence the leading backslash. The cache file takes the table pages
  // that don't fit the cache budget. The two times differ so that a mix-up would show.
  Mp4MovieSettings Settings(const std::string& name = "out.3gp") {
    Mp4MovieSettings s;
    s.creation_time = 11;
    s.modification_time = 12;
    s.file_name = "\\" + name;
    s.cache_file_name = "\\temp.asd";
    return s;
  }

  // A data file name equal to the movie's puts the samples into the movie file itself. Any other
  // name puts them in a file of their own, as SeparateDataFile does.
  static Mp4TrackParams Video(uint32_t id, const std::string& data_file = "\\out.3gp") {
    Mp4TrackParams p;
    p.track_id = id;
    p.codec = kMp4CodecH263;
    p.width = 176;
    p.height = 144;
    p.data_file_name = data_file;
    return p;
  }

  // Writes the samples into one H.263 track of "\out.3gp" and closes the movie.
  void WriteMovie(const std::vector<Written>& samples, Mp4MovieSettings settings) {
    Mp4Movie* movie = nullptr;
    // A failing ASSERT leaves only this helper, not the test that called it. Tests therefore still
    // check the parsed file for null before using it.
    ASSERT_EQ(Mp4Writer_CreateMovie(&movie, kMp4BrandSet3gp, settings), 0);
    Mp4Track* track = nullptr;
    ASSERT_EQ(Mp4Writer_AddTrack(movie, &track, Video(1, settings.file_name)), 0);
    uint32_t n = 0;
    for (const Written& w : samples) {
      // Fills each sample with its 1-based number, so a sample read back from the wrong place is
      // recognised by its first byte. The number wraps at 256.
      const Bytes data(w.size, static_cast<uint8_t>(++n));
      Mp4WriterSample s;
      s.data = data.data();
      s.length = w.size;
      s.time_stamp = w.ts;
      s.sync = w.sync;
      ASSERT_EQ(Mp4Writer_WriteSample(track, &s), 0);
    }
    // The order matters: closing a movie with an open track is refused with kTrackOpen.
    ASSERT_EQ(Mp4Writer_CloseTrack(track), 0);
    ASSERT_EQ(Mp4Writer_CloseMovie(movie), 0);
  }

  // Parses a written file with the reader.
  MP4File* Parse(const std::string& name = "out.3gp") {
    MP4File* f = nullptr;
    // EXPECT, because ASSERT can't be used in a function that returns a value. On failure the
    // caller may get null and has to test for it.
    EXPECT_EQ(gMP4Parser_Open(&f, ("\\" + name).c_str()), 0);
    if (f != nullptr) parsed_.push_back(f);
    return f;
  }
  // Tracks are closed before the files they were opened on. Both happen in the destructor body, so
  // the test device, a member, still exists at that point.
  ~WriterTest() override {
    for (MP4Box* t : tracks_) gMP4Reader_CloseTrack(t);
    for (MP4File* f : parsed_) gMP4Parser_Close(f);
  }
  MP4Box* OpenTrack(MP4File* f, uint32_t id) {
    MP4Box* t = nullptr;
    EXPECT_EQ(gMP4Reader_OpenTrack(f, &t, id, 1 << 20), 0);
    if (t != nullptr) tracks_.push_back(t);
    return t;
  }
  // Walks trak, mdia, minf, stbl without null checks, so it is only for tracks known to have all
  // of these boxes.
  static MP4StblRecord* Stbl(MP4Box* trak) {
    auto* mdia = MP4Body<MP4MdiaRecord>(MP4Body<MP4TrakRecord>(trak)->mdia.get());
    return MP4Body<MP4StblRecord>(MP4Body<MP4MinfRecord>(mdia->minf.get())->stbl.get());
  }
  // The entries of a table as 32-bit words, read from the file.
  std::vector<uint32_t> Words(const MP4TableWindow& w, const std::string& name = "out.3gp") {
    // The window holds only a file offset, an entry count and an entry size, so the words come
    // from the file on disk. Multi-field entries are flattened: two stts entries come out as {2,
    // 66, 2, 67}, count before delta. The entry size must be a multiple of 4.
    const Bytes file = ReadAll(Host(name));
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < w.entry_count * w.entry_size; i += 4) out.push_back(BE32(&file[w.first_entry_offset + i]));
    return out;
  }

  platform::testing::TestDevice device_;
  std::vector<MP4File*> parsed_;
  std::vector<MP4Box*> tracks_;
};

TEST_F(WriterTest, EmptyMovie) {
  WriteMovie({}, Settings());
  const Bytes file = ReadAll(Host("out.3gp"));
  // ftyp: 3gp6, minor 0, brands 3gp6 3gp5 isom.
  const Bytes ftyp = {0, 0, 0, 28, 'f', 't', 'y', 'p', '3', 'g', 'p', '6', 0, 0, 0, 0,
                      '3', 'g', 'p', '6', '3', 'g', 'p', '5', 'i', 's', 'o', 'm'};
  // 36 bytes are the 28 of ftyp (8 header, 4 major brand, 4 minor version, 3 x 4 brands) plus the
  // 8-byte header of an empty mdat.
  ASSERT_GE(file.size(), 36u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 28), ftyp);
  EXPECT_EQ(Bytes(file.begin() + 28, file.begin() + 36), (Bytes{0, 0, 0, 8, 'm', 'd', 'a', 't'}));
  MP4File* f = Parse();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->moov->offset, 36u);
  // The movie box ends exactly at the end of the file, so nothing follows it.
  EXPECT_EQ(f->moov->offset + f->moov->size, file.size());
  MP4MovieInfo movie;
  ASSERT_EQ(gMP4Reader_GetMovieInfo(f, &movie), 0);
  EXPECT_EQ(movie.duration, 0u);
  EXPECT_EQ(movie.creation_time, 11u);
  MP4TrackInfo info;
  ASSERT_EQ(gMP4Reader_GetTrackInfo(f, 1, &info), 0);
  EXPECT_EQ(info.media_duration, 0u);
  EXPECT_EQ(info.track_duration, 0u);
  EXPECT_EQ(info.sample_count, 0u);
  MP4Box* trak = nullptr;
  ASSERT_EQ(gMP4Reader_FindTrack(f, 1, &trak), 0);
  MP4StblRecord* s = Stbl(trak);
  // Without samples, stts and stsc still hold one entry each, stts with count and delta 0, stsc
  // with first chunk 0. The chunk offset table, by contrast, is empty.
  EXPECT_EQ(Words(MP4Body<MP4SttsRecord>(s->stts.get())->table), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(Words(MP4Body<MP4StscRecord>(s->stsc.get())->table), (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(MP4Body<MP4StszRecord>(s->stsz.get())->default_size, 1u);
  EXPECT_EQ(MP4Body<MP4PlainTableRecord>(s->stco.get())->table.entry_count, 0u);
  EXPECT_EQ(s->stss, nullptr);
}

TEST_F(WriterTest, TablesOfSmallMovies) {
  // Expected tables for one written movie. The stts words are pairs of count and delta. The sizes
  // are compared only when default_size is 0, which means that each sample has its own entry.
  struct Case {
    const char* legend;
    std::vector<Written> samples;
    std::vector<uint32_t> stts;
    uint32_t default_size;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> stss;  // empty: no box
    uint32_t duration;
  };
  // Sizes alternate between 10 and 11, which rules out a common default size. Indexes 0 and 30 are
  // key frames, which stss lists by their 1-based numbers 1 and 31.
  std::vector<Written> sixty;
  std::vector<uint32_t> sixty_sizes;
  for (uint32_t i = 0; i < 60; ++i) {
    sixty.push_back({i * 66, 10 + i % 2, i == 0 || i == 30});
    sixty_sizes.push_back(10 + i % 2);
  }
  // The last sample has no successor, so it repeats the delta before it. Stamps 0, 66, 132, 199
  // give deltas 66, 66, 67 and again 67, hence {2, 66, 2, 67} and a duration of 266. A lone sample
  // has no delta to repeat and lasts 0. When all samples are key frames, no stss box is written.
  const Case cases[] = {
      {"one sample", {{0, 50, true}}, {1, 0}, 50, {}, {}, 0},
      {"four at 0, 66, 132, 199", {{0, 5, true}, {66, 5, true}, {132, 5, true}, {199, 5, true}},
       {2, 66, 2, 67}, 5, {}, {}, 266},
      {"a later size makes entries of the earlier ones", {{0, 5, true}, {66, 5, true}, {132, 7, true}},
       {3, 66}, 0, {5, 5, 7}, {}, 198},
      {"key frames 1 and 31 of 60", sixty, {60, 66}, 0, sixty_sizes, {1, 31}, 3960},
      {"the first time stamp is the origin", {{1000, 5, true}, {1066, 5, false}}, {2, 66}, 5, {}, {1}, 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    WriteMovie(c.samples, Settings());
    MP4File* f = Parse();
    ASSERT_NE(f, nullptr);
    MP4Box* trak = nullptr;
    ASSERT_EQ(gMP4Reader_FindTrack(f, 1, &trak), 0);
    MP4StblRecord* s = Stbl(trak);
    EXPECT_EQ(Words(MP4Body<MP4SttsRecord>(s->stts.get())->table), c.stts);
    auto* stsz = MP4Body<MP4StszRecord>(s->stsz.get());
    EXPECT_EQ(stsz->default_size, c.default_size);
    EXPECT_EQ(stsz->sample_count, c.samples.size());
    if (c.default_size == 0) {
      EXPECT_EQ(Words(stsz->table), c.sizes);
    }
    if (c.stss.empty()) {
      EXPECT_EQ(s->stss, nullptr);
    } else {
      ASSERT_NE(s->stss, nullptr);
      EXPECT_EQ(Words(MP4Body<MP4StssRecord>(s->stss.get())->table), c.stss);
    }
    // No other track writes in between, so all samples fall into chunk 1: first chunk, samples per
    // chunk, description index.
    EXPECT_EQ(Words(MP4Body<MP4StscRecord>(s->stsc.get())->table),
              (std::vector<uint32_t>{1, static_cast<uint32_t>(c.samples.size()), 1}))
        << "one chunk";
    MP4TrackInfo info;
    ASSERT_EQ(gMP4Reader_GetTrackInfo(f, 1, &info), 0);
    EXPECT_EQ(info.media_duration, c.duration);
    EXPECT_EQ(info.track_duration, c.duration);
    // Every sample reads back with its bytes.
    MP4Box* track = OpenTrack(f, 1);
    ASSERT_NE(track, nullptr);
    for (uint32_t n = 1; n <= c.samples.size(); ++n) {
      // 64 bytes hold the largest sample of the cases, which has 50.
      Bytes data(64);
      MP4Sample m;
      m.sample_number = n;
      m.data = data.data();
      m.data_capacity = 64;
      ASSERT_EQ(gMP4Reader_ReadSample(track, &m), 0);
      EXPECT_EQ(m.size, c.samples[n - 1].size);
      EXPECT_EQ(data[0], static_cast<uint8_t>(n));
      // Reader times count from the first sample: stamps 1000 and 1066 read back as 0 and 66.
      EXPECT_EQ(m.decoding_time, c.samples[n - 1].ts - c.samples[0].ts);
    }
  }
}

// Interleaves two tracks in one file. A track's chunk ends when the other track writes, so the
// order of the writes decides the stsc and stco tables checked below.
TEST_F(WriterTest, TwoTracksShareTheMovieFile) {
  Mp4Movie* movie = nullptr;
  ASSERT_EQ(Mp4Writer_CreateMovie(&movie, kMp4BrandSet3gp, Settings()), 0);
  Mp4Track* video = nullptr;
  Mp4Track* audio = nullptr;
  ASSERT_EQ(Mp4Writer_AddTrack(movie, &video, Video(1)), 0);
  Mp4TrackParams a;
  a.track_id = 2;
  a.handler_kind = 1;
  a.codec = kMp4CodecAmr;
  a.time_scale = 8000;
  a.data_file_name = "\\out.3gp";
  ASSERT_EQ(Mp4Writer_AddTrack(movie, &audio, a), 0);
  // Runs: video 2, audio 1, video 2, audio 3, video 1.
  const std::pair<Mp4Track*, uint32_t> order[] = {{video, 10}, {video, 11}, {audio, 3}, {video, 12}, {video, 13},
                                                 {audio, 4}, {audio, 5}, {audio, 6}, {video, 14}};
  std::vector<uint64_t> offsets;
  uint32_t vt = 0, at = 0, total = 0;
  for (auto [t, size] : order) {
    // All nine sizes differ, so filling a sample with its own size lets a single byte at its
    // offset identify it.
    const Bytes data(size, static_cast<uint8_t>(size));
    Mp4WriterSample s;
    s.data = data.data();
    s.length = size;
    // Each track advances its own clock before use, so the first stamps are 66 and 160, not 0. The
    // durations are unaffected, since the first stamp is the origin.
    s.time_stamp = t == video ? (vt += 66) : (at += 160);
    s.sync = true;
    ASSERT_EQ(Mp4Writer_WriteSample(t, &s), 0);
    // WriteSample reports in file_offset where the sample went, counted from the start of the
    // file.
    offsets.push_back(s.file_offset);
    total += size;
  }
  EXPECT_EQ(offsets[0], 28u + 8u);
  ASSERT_EQ(Mp4Writer_CloseTrack(video), 0);
  ASSERT_EQ(Mp4Writer_CloseTrack(audio), 0);
  ASSERT_EQ(Mp4Writer_CloseMovie(movie), 0);
  const Bytes file = ReadAll(Host("out.3gp"));
  // The mdat header follows the 28 bytes of ftyp. Its size field counts its own 8 bytes too: the
  // samples add up to 78, so it reads 86.
  EXPECT_EQ(BE32(&file[28]), 8 + total) << "mdat size";
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(file[offsets[i]], order[i].second);
  MP4File* f = Parse();
  ASSERT_NE(f, nullptr);
  auto* mvhd = MP4Body<MP4MvhdRecord>(MP4Body<MP4MoovRecord>(f->moov.get())->mvhd.get());
  // Skips the 8-byte moov header and takes the whole 108-byte mvhd box. Its last word, at 104, is
  // the next track id, one above the highest in use.
  const Bytes mvhd_bytes(file.begin() + f->moov->offset + 8, file.begin() + f->moov->offset + 8 + 108);
  EXPECT_EQ(BE32(&mvhd_bytes[104]), 3u) << "next track id";
  MP4Box* vtrak = nullptr;
  MP4Box* atrak = nullptr;
  ASSERT_EQ(gMP4Reader_FindTrack(f, 1, &vtrak), 0);
  ASSERT_EQ(gMP4Reader_FindTrack(f, 2, &atrak), 0);
  // An stsc entry is written only where the samples per chunk change. Video chunks hold 2, 2 and 1
  // samples, so chunk 2 is covered by the entry of chunk 1. Audio chunks hold 1 and 3, which needs
  // two entries.
  EXPECT_EQ(Words(MP4Body<MP4StscRecord>(Stbl(vtrak)->stsc.get())->table), (std::vector<uint32_t>{1, 2, 1, 3, 1, 1}));
  EXPECT_EQ(Words(MP4Body<MP4StscRecord>(Stbl(atrak)->stsc.get())->table), (std::vector<uint32_t>{1, 1, 1, 2, 3, 1}));
  // Writes 0, 3 and 8 are the ones that begin a video run, so their offsets are the chunk offsets.
  EXPECT_EQ(Words(MP4Body<MP4PlainTableRecord>(Stbl(vtrak)->stco.get())->table),
            (std::vector<uint32_t>{static_cast<uint32_t>(offsets[0]), static_cast<uint32_t>(offsets[3]),
                                   static_cast<uint32_t>(offsets[8])}));
  // The frame size in the track header, not a fixed one.
  auto* tkhd = MP4Body<MP4TkhdRecord>(MP4Body<MP4TrakRecord>(vtrak)->tkhd.get());
  // Track header sizes are 16.16 fixed point. The audio volume below is 8.8, so 0x100 is full
  // volume.
  EXPECT_EQ(tkhd->width, 176u << 16);
  EXPECT_EQ(tkhd->height, 144u << 16);
  EXPECT_EQ(MP4Body<MP4TkhdRecord>(MP4Body<MP4TrakRecord>(atrak)->tkhd.get())->volume, 0x100);
  // Movie duration: the longest track. Video: 5 samples of 66 ms, the last one taking the last
  // delta; audio: 4 x 160 at 8000 Hz, 80 ms.
  EXPECT_EQ(mvhd->duration, 330u);
  MP4Box* vt_open = OpenTrack(f, 1);
  MP4Sample m;
  // The third video sample opens the second video chunk, so finding it takes both the samples per
  // chunk and the chunk offsets.
  m.sample_number = 3;
  ASSERT_EQ(gMP4Reader_ReadSample(vt_open, &m), 0);
  EXPECT_EQ(m.file_offset, offsets[3]);
}

TEST_F(WriterTest, LongTrackDurations) {
  std::vector<Written> samples;
  // The last stamp is 699 x 66 = 46134; with the repeated delta of 66 the track lasts 46200.
  for (uint32_t i = 0; i < 700; ++i) samples.push_back({i * 66, 3, i % 15 == 0});
  WriteMovie(samples, Settings());
  MP4File* f = Parse();
  ASSERT_NE(f, nullptr);
  MP4TrackInfo info;
  ASSERT_EQ(gMP4Reader_GetTrackInfo(f, 1, &info), 0);
  EXPECT_EQ(info.media_duration, 46200u);
  EXPECT_EQ(info.track_duration, 46200u);
  MP4MovieInfo movie;
  ASSERT_EQ(gMP4Reader_GetMovieInfo(f, &movie), 0);
  EXPECT_EQ(movie.duration, 46200u);
}

// Tables spilled through the cache file give the same file as tables held in memory.
TEST_F(WriterTest, SpilledTablesGiveTheSameBytes) {
  std::vector<Written> samples;
  // Irregular on purpose, to make the tables long. The stamps run 0, 67, 134, 198, so the deltas
  // 67, 67, 64 keep starting new stts entries, and sizes from 1 to 7 need a size entry per sample.
  for (uint32_t i = 0; i < 3000; ++i) samples.push_back({i * 66 + i % 3, 1 + i % 7, i % 30 == 0});
  Mp4MovieSettings large = Settings("large.3gp");
  large.cache_budget = 1 << 20;
  large.page_size = 1 << 16;
  WriteMovie(samples, large);
  // The cache file exists but stays empty while the tables fit in memory. This has to be checked
  // before the second movie, which uses the same cache file name.
  EXPECT_EQ(fs::file_size(Host("temp.asd")), 0u);
  Mp4MovieSettings small = Settings("small.3gp");
  // A small budget with small pages forces table pages out to the cache file and back in when the
  // movie is closed.
  small.cache_budget = 1024;
  small.page_size = 64;
  WriteMovie(samples, small);
  EXPECT_GT(fs::file_size(Host("temp.asd")), 100u * 64) << "pages went to the cache file";
  const Bytes a = ReadAll(Host("large.3gp"));
  const Bytes b = ReadAll(Host("small.3gp"));
  // Both movies use the same creation and modification times from Settings; different times would
  // make the headers differ.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  MP4File* f = Parse("small.3gp");
  ASSERT_NE(f, nullptr);
  MP4Box* track = OpenTrack(f, 1);
  // First, middle and last sample. Only the first of them is a key frame, so both answers of
  // IsSyncSample are covered.
  for (uint32_t n : {1u, 1500u, 3000u}) {
    MP4Sample m;
    m.sample_number = n;
    ASSERT_EQ(gMP4Reader_ReadSample(track, &m), 0);
    EXPECT_EQ(m.size, samples[n - 1].size);
    EXPECT_EQ(m.decoding_time, samples[n - 1].ts);
    uint32_t sync = 0;
    ASSERT_EQ(gMP4Reader_IsSyncSample(track, n, &sync), 0);
    EXPECT_EQ(sync != 0, samples[n - 1].sync);
  }
}

TEST_F(WriterTest, SeparateDataFile) {
  Mp4Movie* movie = nullptr;
  ASSERT_EQ(Mp4Writer_CreateMovie(&movie, kMp4BrandSet3gp, Settings()), 0);
  Mp4Track* track = nullptr;
  ASSERT_EQ(Mp4Writer_AddTrack(movie, &track, Video(1, "\\media.dat")), 0);
  const Bytes data(9, 7);
  Mp4WriterSample s;
  s.data = data.data();
  s.length = 9;
  s.sync = true;
  ASSERT_EQ(Mp4Writer_WriteSample(track, &s), 0);
  // A separate data file has no ftyp box, so the first sample comes right after the 8-byte mdat
  // header.
  EXPECT_EQ(s.file_offset, 8u);
  ASSERT_EQ(Mp4Writer_WritePadding(track, 3), 0);
  ASSERT_EQ(Mp4Writer_CloseTrack(track), 0);
  ASSERT_EQ(Mp4Writer_CloseMovie(movie), 0);
  const Bytes media = ReadAll(Host("media.dat"));
  ASSERT_EQ(media.size(), 8u + 9 + 3);
  // Padding counts towards the mdat size: 8 header + 9 sample + 3 padding = 20.
  EXPECT_EQ(BE32(media.data()), 20u);
}

TEST_F(WriterTest, RefusedArguments) {
  Mp4Movie* movie = nullptr;
  // An unknown brand yields plain -1 and leaves the movie pointer null, while the refusals of
  // AddTrack and WriteSample below carry codes from mp4w.
  EXPECT_EQ(Mp4Writer_CreateMovie(&movie, 1, Settings()), -1);
  EXPECT_EQ(movie, nullptr);
  ASSERT_EQ(Mp4Writer_CreateMovie(&movie, kMp4BrandSet3gp, Settings()), 0);
  Mp4Track* track = nullptr;
  Mp4TrackParams hint = Video(1);
  hint.handler_kind = 2;
  // A refused track leaves the movie usable: the valid AddTrack further down succeeds on the same
  // movie and with the same track id.
  EXPECT_EQ(Mp4Writer_AddTrack(movie, &track, hint), mp4w::kBadArg);
  Mp4TrackParams mpeg4 = Video(1);
  mpeg4.codec = kMp4CodecMpeg4Visual;
  EXPECT_EQ(Mp4Writer_AddTrack(movie, &track, mpeg4), mp4w::kBadArg) << "no decoder-specific bytes";
  Mp4TrackParams audio_codec_on_video = Video(1);
  audio_codec_on_video.codec = kMp4CodecAmr;
  EXPECT_EQ(Mp4Writer_AddTrack(movie, &track, audio_codec_on_video), mp4w::kBadArg);
  ASSERT_EQ(Mp4Writer_AddTrack(movie, &track, Video(1)), 0);
  Mp4WriterSample empty;
  EXPECT_EQ(Mp4Writer_WriteSample(track, &empty), mp4w::kBadArg);
  EXPECT_EQ(Mp4Writer_CloseMovie(movie), mp4w::kTrackOpen) << "a track still open";
  // MapError folds some internal codes into -1 and passes others, such as kWriteFailed, through
  // unchanged.
  EXPECT_EQ(Mp4Writer_MapError(mp4w::kTrackOpen), -1);
  EXPECT_EQ(Mp4Writer_MapError(mp4w::kNoSpace), -1);
  EXPECT_EQ(Mp4Writer_MapError(mp4w::kWriteFailed), mp4w::kWriteFailed);
}

// A clip made by ffmpeg, read with the reader and written again: ffprobe sees the same frames,
// times and key frames, and ffmpeg decodes the result cleanly.
// exiftool reads the written movie's boxes on its own: brand, media data, durations, the track's
// handler, sample entry and frame size, without a warning about the structure.
TEST_F(WriterTest, ExiftoolReadsTheWrittenBoxes) {
  Mp4MovieSettings settings = Settings();
  settings.creation_time = 3849000000u;  // 2025 in seconds since 1904 (a time near 0 is warned of)
  settings.modification_time = 3849000060u;
  // The sizes add up to the 310 expected as MediaDataSize, which leaves out the 8-byte box header.
  WriteMovie({{0, 100, true}, {66, 40, false}, {133, 50, false}, {200, 120, true}}, settings);
  const Bytes file = ReadAll(Host("out.3gp"));
  ASSERT_GT(file.size(), 16u);
  // The first word of the file is the size of ftyp. The mdat box follows it, so the media data
  // starts 8 bytes further on.
  const uint32_t ftyp = BE32(&file[0]);
  const std::string out = WriterOutput("exiftool -j -n -G1 -a " + Host("out.3gp").string());
  // exiftool -j writes one "Group:Tag": value pair per line.
  auto value = [&](const std::string& tag) {
    // Takes the text after the key up to the line end, then strips the trailing comma and the
    // quotes, so a value printed as "vide", becomes vide. A tag that is absent gives (none), which
    // is what the Warning and Error rows expect. If exiftool printed nothing, the other rows would
    // fail.
    const std::string key = "\"" + tag + "\": ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return std::string("(none)");
    std::string v = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    if (!v.empty() && v.back() == ',') v.pop_back();
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
  };
  const struct {
    const char* tag;
    std::string want;
  } rows[] = {
      {"QuickTime:MajorBrand", "3gp6"},
      {"QuickTime:CreateDate", "2025:12:19 14:40:00"},
      {"QuickTime:ModifyDate", "2025:12:19 14:41:00"},
      {"QuickTime:MediaDataOffset", std::to_string(ftyp + 8)},
      {"QuickTime:MediaDataSize", "310"},
      {"QuickTime:TimeScale", "1000"},
      {"QuickTime:NextTrackID", "2"},
      {"Track1:TrackID", "1"},
      {"Track1:HandlerType", "vide"},
      {"Track1:CompressorID", "s263"},
      {"Track1:ImageWidth", "176"},
      {"Track1:ImageHeight", "144"},
      {"ExifTool:Warning", "(none)"},
      {"ExifTool:Error", "(none)"},
  };
  for (const auto& r : rows) EXPECT_EQ(value(r.tag), r.want) << r.tag << "\n" << out;
}

TEST_F(WriterTest, RewrittenClipsAgreeWithFfprobe) {
  const struct {
    const char* codec;
    uint32_t writer_codec;
  } cases[] = {{"h263", kMp4CodecH263}, {"mpeg4", kMp4CodecMpeg4Visual}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    const fs::path source = Host("source.3gp");
    // Two seconds at 15 frames per second make 30 frames, with a key frame at least every 10.
    // B-frames are off because a writer sample carries a single time stamp, so decoding order and
    // display order have to agree.
    const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 2 -bf 0 -g 10 -c:v ") +
                            c.codec + " " + source.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    MP4File* in = Parse("source.3gp");
    ASSERT_NE(in, nullptr);
    MP4DecoderConfig config;
    ASSERT_EQ(gMP4Reader_GetDecoderConfig(in, 1, &config, 1), 0);
    MP4TrackInfo info;
    ASSERT_EQ(gMP4Reader_GetTrackInfo(in, 1, &info), 0);
    MP4Box* track = OpenTrack(in, 1);
    Mp4Movie* movie = nullptr;
    ASSERT_EQ(Mp4Writer_CreateMovie(&movie, kMp4BrandSet3gp, Settings()), 0);
    Mp4TrackParams p = Video(1);
    p.codec = c.writer_codec;
    // The MPEG-4 track needs the source's decoder-specific bytes; AddTrack refuses that codec
    // without them.
    p.esds.decoder_specific = config.es.decoder_specific;
    Mp4Track* out = nullptr;
    ASSERT_EQ(Mp4Writer_AddTrack(movie, &out, p), 0);
    Bytes data(1 << 16);
    for (uint32_t n = 1; n <= info.sample_count; ++n) {
      MP4Sample m;
      m.sample_number = n;
      m.data = data.data();
      m.data_capacity = static_cast<uint32_t>(data.size());
      ASSERT_EQ(gMP4Reader_ReadSample(track, &m), 0);
      uint32_t sync = 0;
      ASSERT_EQ(gMP4Reader_IsSyncSample(track, n, &sync), 0);
      Mp4WriterSample s;
      s.data = data.data();
      s.length = m.size;
      // Converts from the source's time scale to milliseconds, rounding down. The product is
      // formed in 64 bits, since a 32-bit one would overflow for decoding times above 4294967.
      s.time_stamp = static_cast<uint32_t>(static_cast<uint64_t>(m.decoding_time) * 1000 / info.media_time_scale);
      s.sync = sync != 0;
      ASSERT_EQ(Mp4Writer_WriteSample(out, &s), 0);
    }
    ASSERT_EQ(Mp4Writer_CloseTrack(out), 0);
    ASSERT_EQ(Mp4Writer_CloseMovie(movie), 0);
    const std::string written = Host("out.3gp").string();
    const std::string probe_in =
        WriterOutput("ffprobe -v error -select_streams v -show_entries packet=size,flags -of csv=p=0 " + source.string());
    const std::string probe_out =
        WriterOutput("ffprobe -v error -select_streams v -show_entries packet=size,flags -of csv=p=0 " + written);
    EXPECT_EQ(probe_out, probe_in) << "sizes and key frames";
    const std::string times =
        WriterOutput("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 " + written);
    std::istringstream lines(times);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
      // The same rounding down as in the conversion above: 0, 66, 133, 200 and so on.
      EXPECT_EQ(std::stoi(line), n * 1000 / 15) << n;
      ++n;
    }
    EXPECT_EQ(n, 30);
    const std::string stream = WriterOutput("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,nb_frames,duration -of csv=p=0 " + written);
    // The duration comes out as exactly 2 seconds because the last frame, at 1933, repeats the
    // delta from 1866, which is 67.
    EXPECT_EQ(stream, std::string(c.codec) + ",176,144,2.000000,30\n");
    // Decodes everything and discards the pictures. Only errors are printed, and 2>&1 brings them
    // into the captured text, so an empty string means that none were reported.
    EXPECT_EQ(WriterOutput("ffmpeg -v error -i " + written + " -f null - 2>&1"), "") << "decodes cleanly";
  }
}

}  // namespace
