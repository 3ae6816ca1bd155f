// The file source over clips made by ffmpeg: what an open finds (codec, picture size, buffers,
// properties), refused files, every frame against ffprobe's packets, pause positions, the trick
// speeds, the end-of-stream buffer, a replay after a stop, and the decoder sink (with the
// stand-in decoder service) fed at speeds 1, 2 and -1 on the manual clock.
#include "media/manager/mp4/file_source.h"

#include <fstream>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/decoder_sink.h"
#include "media/manager/framework/osal.h"
#include "media/manager/framework/stand_ins.h"
#include "media/manager/framework/vt_recorder.h"
#include "media/manager/mp4/tests/graph_fixture.h"
#include "media/manager/mp4/tests/mp4_builder.h"
#include "platform/kernel/clock.h"

namespace {

using namespace mp4test;

// The common form for a delivered buffer and an ffprobe packet: Play fills it from the port,
// Expected from the probe, so one comparison of two vectors checks timestamps in ms, byte lengths
// and key flags together.
struct Frame {
  uint32_t ts;
  uint32_t length;
  bool key;
  bool operator==(const Frame&) const = default;
};

// The clips are encoded once for the suite and copied through Host() before each test, so a test
// can cut or forge files there while Expected still probes the untouched originals in dir_.
class FileSourceTest : public GraphTest {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // clips.
    dir_ = new fs::path(fs::temp_directory_path() / ("mp4_source_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string() + "/";
    // At 15 frames a second, h263.3gp gets 45 frames in 3 s with a key frame at samples 1, 16 and
    // 31 (-g 15), and intra.3gp gets 15 frames, each a key frame (-g 1). The MPEG-4 clip has no
    // B-frames (-bf 0), so its packets are stored in presentation order. The first three outputs
    // map the video alone, the last one the audio alone.
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -f lavfi -i sine=r=8000 -t 3 "
        "-map 0:v -c:v h263 -g 15 " + d + "h263.3gp -map 0:v -c:v h263 -g 1 -t 1 " + d + "intra.3gp "
        "-map 0:v -c:v mpeg4 -bf 0 -g 15 -t 2 " + d + "mpeg4.3gp -map 1:a -c:a aac -t 1 " + d + "audio.3gp";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    GraphTest::SetUp();
    for (const char* name : {"h263.3gp", "intra.3gp", "mpeg4.3gp", "audio.3gp"}) {
      // Tests that loop over rows call TearDown and SetUp again within one test, so the copies may
      // already be there and have to be replaced.
      fs::copy_file(*dir_ / name, Host(name), fs::copy_options::overwrite_existing);
    }
  }

  // Adds a source to the graph and opens the clip through a custom command carrying the address of
  // the request record. The result is checked without stopping the test, and the source is
  // returned after a refusal too, so a caller can look at what a failed open left behind.
  MFW_FileSource* Open(const std::string& name, int expect = 0) {
    auto* s = reinterpret_cast<MFW_FileSource*>(Add(kMfwFileSourceId));
    const std::string path = "\\" + name;
    MFW_FileOpenRecord request{0, path.c_str()};
    // The record and the path string are locals of this method, so the source has to be done with
    // both addresses by the time the command returns.
    EXPECT_EQ(Custom(&s->object, kMfwFileSourceOpen, reinterpret_cast<uintptr_t>(&request), 0), expect) << name;
    return s;
  }
  // The pointer starts as null because the source may answer 0 and leave the output alone, as it
  // does for index 0 of an audio-only clip; the caller then gets null instead of an uninitialised
  // pointer.
  MFW_Port* Port(MFW_FileSource* s) {
    MFW_Port* port = nullptr;
    EXPECT_EQ(MFW_ObjectGetPort(&s->object, 0, &port), 0);
    return port;
  }
  // Runs the graph from `position` at `speed` and takes every buffer from the port until the
  // end-of-stream buffer (not included).
  std::vector<Frame> Play(MFW_FileSource* s, int32_t speed, uint32_t position) {
    MFW_Port* port = Port(s);
    EXPECT_NE(port, nullptr);
    if (port == nullptr) return {};
    // Null arguments make the port create its own pool. This is skipped when a queue exists, so a
    // replay after a stop keeps the first pool, and a test that lent a small pool does not have it
    // replaced here.
    if (port->ops.get_buffer != nullptr && s->port->queue == nullptr) {
      EXPECT_EQ(port->ops.set_allocator(port, nullptr, nullptr), 0);
    }
    // The speed is widened with its sign before it becomes unsigned: -1 has to fill the whole
    // word, which a detour through uint32_t would not do on a 64-bit build.
    Command(kMfwRun, static_cast<uintptr_t>(static_cast<intptr_t>(speed)), position);
    std::vector<Frame> frames;
    bool ended = false;
    // The lambda takes whatever is ready on each call and reports whether the end was seen. The
    // `ended` test comes before get_buffer, so nothing is pulled after the end-of-stream buffer.
    EXPECT_TRUE(Pump([&] {
      void* b = nullptr;
      while (!ended && port->ops.get_buffer(port, &b, nullptr) == 0) {
        auto* m = static_cast<MFW_MediaBuffer*>(b);
        if (m->flags == kMfwBufferEndOfStream) {
          EXPECT_EQ(m->length, 0u);
          ended = true;
        } else {
          EXPECT_EQ(m->flags, kMfwBufferBase);
          // The payload starts right behind the header in the same block, so a block's capacity is
          // its size less sizeof(MFW_MediaBuffer).
          EXPECT_EQ(m->data, reinterpret_cast<uint8_t*>(m + 1));
          frames.push_back({m->timestamp, m->length, m->second == kMfwKeyFrame});
        }
        // End-of-stream buffers are released like frames. The source's own pool has eight blocks,
        // so a 45-frame clip could not play through if blocks were kept.
        MFW_PoolRelease(b);
      }
      return ended;
    }));
    return frames;
  }
  static std::vector<Frame> Expected(const std::string& name) {
    std::vector<Frame> frames;
    for (const Packet& p : ProbePackets(*dir_ / name)) {
      frames.push_back({static_cast<uint32_t>(p.pts_ms), static_cast<uint32_t>(p.size), p.key});
    }
    return frames;
  }
  // Takes sample numbers counted from 1, as MP4 sync tables do, hence the n - 1. A number past the
  // end throws from at() instead of reading beyond the vector.
  static std::vector<Frame> Pick(const std::vector<Frame>& all, std::initializer_list<size_t> samples) {
    std::vector<Frame> out;
    for (size_t n : samples) out.push_back(all.at(n - 1));
    return out;
  }

  // Allocated in SetUpTestSuite and deleted in TearDownTestSuite; the tests in between only read
  // it.
  static fs::path* dir_;
};

fs::path* FileSourceTest::dir_ = nullptr;

TEST_F(FileSourceTest, QcifH263OpensWithItsPictureSizeAndBuffers) {
  MFW_FileSource* s = Open("h263.3gp");
  EXPECT_EQ(s->info.codec, kMfwCodecH263);
  EXPECT_EQ(s->info.width, 176);
  EXPECT_EQ(s->info.height, 144);
  EXPECT_EQ(s->info.pull_latch, 1u);
  EXPECT_EQ(s->info.frame_rate, 15);
  EXPECT_EQ(s->buffer_count, 8u);
  // Half a byte per pixel plus 20: 176 * 144 / 2 + 20 = 12692 bytes. This holds while no sample of
  // the clip is larger, since the largest sample raises the size.
  EXPECT_EQ(s->buffer_size, 176u * 144 / 2 + 20);
  // The fields start at 9, a value none of the checks expects, so a field the command failed to
  // write shows up.
  MFW_ClipProperties props{9, 9, 9};
  EXPECT_EQ(Custom(&s->object, kMfwFileSourceGetProperties, reinterpret_cast<uintptr_t>(&props)), 0);
  EXPECT_EQ(props.duration, 3u);
  EXPECT_EQ(props.has_audio, 0u);
  EXPECT_EQ(props.has_video, 1u);
  uint32_t flags = 0;
  EXPECT_EQ(Custom(&s->object, kMfwFileSourceGetFlags, reinterpret_cast<uintptr_t>(&flags)), 0);
  EXPECT_EQ(flags, 255u);
  EXPECT_EQ(Custom(&s->object, 96), -1) << "the player's command 96";
  MFW_Port* port = Port(s);
  ASSERT_NE(port, nullptr);
  uint32_t format = 0;
  EXPECT_EQ(port->ops.get_format(port, &format), 0);
  EXPECT_EQ(format, kMfwCodecH263);
  MFW_StreamInfo info{};
  EXPECT_EQ(port->ops.get_stream_info(port, &info, format), 0);
  EXPECT_EQ(info.width, 176);
  // Preset to the known port so that the two answers can be told apart: index 1 returns 0 and
  // writes nothing, index 2 returns 0 and writes null.
  MFW_Port* other = port;
  EXPECT_EQ(MFW_ObjectGetPort(&s->object, 1, &other), 0);
  EXPECT_EQ(other, port) << "index 1 leaves the output";
  EXPECT_EQ(MFW_ObjectGetPort(&s->object, 2, &other), 0);
  EXPECT_EQ(other, nullptr);
}

TEST_F(FileSourceTest, Mpeg4CarriesItsConfigurationAndBitRate) {
  MFW_FileSource* s = Open("mpeg4.3gp");
  EXPECT_EQ(s->info.codec, kMfwCodecMpeg4);
  EXPECT_EQ(s->info.width, 0) << "no picture size for MPEG-4 in the stream information";
  ASSERT_GT(s->info.configuration_size, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->info.configuration) % 32, 0u);
  EXPECT_EQ(s->info.configuration[3], 0xB0) << "a visual object sequence start code first";
  // At least, not exactly: a coded frame above 12692 bytes would raise the block size. The width
  // in the stream information is 0 here, so the room cannot have come from that field.
  EXPECT_GE(s->buffer_size, 176u * 144 / 2 + 20) << "from the VOL's picture size";
}

TEST_F(FileSourceTest, AudioOnlyClipHasNoPort) {
  MFW_FileSource* s = Open("audio.3gp");
  EXPECT_EQ(s->has_video, 0);
  // A made-up non-null address that is compared but not dereferenced. With null as the start
  // value, an untouched output would look the same as one set to null.
  auto* sentinel = reinterpret_cast<MFW_Port*>(uintptr_t{0x1234});
  MFW_Port* port = sentinel;
  EXPECT_EQ(MFW_ObjectGetPort(&s->object, 0, &port), 0);
  EXPECT_EQ(port, sentinel);
}

TEST_F(FileSourceTest, UnreadableFilesAreRefused) {
  {
    std::ofstream garbage(Host("garbage.3gp"), std::ios::binary);
    // Read as a box header, the letters give a size of 0x78787878, far beyond the 300 bytes of the
    // file.
    garbage << std::string(300, 'x');
  }
  fs::copy_file(Host("h263.3gp"), Host("cut.3gp"));
  // Forty bytes keep the start of a real clip but have no room for its movie box and tables.
  fs::resize_file(Host("cut.3gp"), 40);
  for (const char* name : {"missing.3gp", "garbage.3gp", "cut.3gp"}) {
    // The refused sources stay in the graph, so the good open below also shows that earlier
    // failures do not disturb a new source.
    MFW_FileSource* s = Open(name, -1);
    EXPECT_EQ(s->clip, nullptr) << name;
    EXPECT_EQ(s->port, nullptr) << name;
  }
  MFW_FileSource* s = Open("h263.3gp");
  EXPECT_EQ(Custom(&s->object, kMfwFileSourceOpen, 0), -1) << "no request record";
}

TEST_F(FileSourceTest, EveryFrameAgreesWithFfprobe) {
  for (const char* name : {"h263.3gp", "mpeg4.3gp", "intra.3gp"}) {
    SCOPED_TRACE(name);
    // Each clip gets a fresh graph; otherwise the source of the previous clip would still be part
    // of it and receive the run command too.
    TearDown();
    SetUp();
    MFW_FileSource* s = Open(name);
    const std::vector<Frame> expected = Expected(name);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Play(s, 1, 0), expected);
    EXPECT_TRUE(s->end_of_stream);
  }
}

TEST_F(FileSourceTest, PausePositionsAtTheNextSyncSample) {
  const std::vector<Frame> all = Expected("h263.3gp");
  ASSERT_EQ(all.size(), 45u);
  ASSERT_TRUE(all[0].key && all[15].key && all[30].key);
  struct Row {
    uint32_t position;  // ms
    size_t first;       // sample
  };
  // The search goes forward and does not take the nearest key frame. Sample 20 is at 1266 ms, so
  // the second row asks for 1276 ms: sample 16 at 1000 ms is closer, yet play starts at sample 31
  // at 2000 ms and gives 45 - 31 + 1 = 15 frames. The third row lands exactly on sample 16 and
  // keeps it.
  for (const Row& row : {Row{0, 1}, Row{all[19].ts + 10, 31}, Row{all[15].ts, 16}}) {
    SCOPED_TRACE(row.position);
    TearDown();
    SetUp();
    MFW_FileSource* s = Open("h263.3gp");
    const std::vector<Frame> frames = Play(s, 1, row.position);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), all[row.first - 1]);
    EXPECT_EQ(frames.size(), all.size() - row.first + 1);
    EXPECT_EQ(graph_->position, all[row.first - 1].ts) << "the position reached, reported with event 10";
  }
}

TEST_F(FileSourceTest, TrickSpeeds) {
  const std::vector<Frame> h263 = Expected("h263.3gp");
  const std::vector<Frame> intra = Expected("intra.3gp");
  ASSERT_EQ(intra.size(), 15u);
  struct Row {
    const char* name;
    int32_t speed;
    uint32_t position;
    std::vector<Frame> expected;
  };
  // At trick speeds the H.263 clip yields just its key frames. Speed 3 from 200 ms (sample 4) goes
  // on to samples 16 and 31, so it skips no more key frames than speed 2 does. Rewind starts on
  // the key frame at the given position and walks back to sample 1.
  const Row rows[] = {
      {"h263.3gp", 2, 0, Pick(h263, {1, 16, 31})},
      {"h263.3gp", 3, h263[3].ts, Pick(h263, {16, 31})},
      // Without a sync-sample table the forward search moves one further: every second frame.
      {"intra.3gp", 2, 0, Pick(intra, {1, 3, 5, 7, 9, 11, 13, 15})},
      {"h263.3gp", -1, h263[30].ts, Pick(h263, {31, 16, 1})},
      {"h263.3gp", -1, h263[15].ts, Pick(h263, {16, 1})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(row.speed));
    TearDown();
    SetUp();
    MFW_FileSource* s = Open(row.name);
    EXPECT_EQ(Play(s, row.speed, row.position), row.expected);
    EXPECT_EQ(s->trick_mode, row.speed < 0 ? kMfwTrickRewind : kMfwTrickForward);
  }
}

TEST_F(FileSourceTest, StopAfterTheEndPlaysAgain) {
  MFW_FileSource* s = Open("h263.3gp");
  const std::vector<Frame> first = Play(s, 1, 0);
  ASSERT_EQ(first.size(), 45u);
  Command(kMfwStop);
  EXPECT_EQ(s->object.state, 0u);
  // The stop has to clear this flag, which the first play left set, for the second play to deliver
  // the same 45 frames.
  EXPECT_FALSE(s->end_of_stream);
  EXPECT_EQ(Play(s, 1, 0), first);
  Command(kMfwStop);
  // The source may keep one block in `current`, which is not free but not lost either, so it is
  // counted with the free ones to make up the eight.
  EXPECT_EQ(MFW_PoolFreeCount(s->port->pool) + (s->current ? 1 : 0), 8) << "every block home";
}

TEST_F(FileSourceTest, UnpositionableClipFailsThePauseStep) {
  MFW_FileSource* s = Open("h263.3gp");
  MFW_Port* port = Port(s);
  ASSERT_EQ(port->ops.set_allocator(port, nullptr, nullptr), 0);
  // The words follow the order Play passes to Command: speed in word 1, position in word 2.
  // Sending the command is accepted with 0; the failure shows later, once the graph has cleared
  // its current command, as event 3 and a stopped graph.
  MFW_Record r{};
  r.code = kMfwRun;
  r.word[1] = 1;
  r.word[2] = 100000;  // beyond the clip
  ASSERT_EQ(MFW_StateCommandToComponent(graph_, &r), 0);
  ASSERT_TRUE(Pump([&] { return graph_->current == nullptr; })) << "the command completes";
  EXPECT_EQ(EventCodes(), std::vector<int>{3}) << "as a failed command";
  EXPECT_EQ(graph_->state, kMfwStopped);
}

TEST_F(FileSourceTest, FrameLargerThanTheConsumersBlockEndsTheStream) {
  MFW_FileSource* s = Open("h263.3gp");
  MFW_Port* port = Port(s);
  MFW_Pool* small = nullptr;
  // Four blocks with 64 bytes behind each header, far below the size of the first H.263 frame. The
  // pool belongs to the test, which destroys it after the source has gone.
  ASSERT_EQ(MFW_PoolCreate(&small, 4, sizeof(MFW_MediaBuffer) + 64, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(port->ops.set_allocator(port, small, nullptr), 0);
  EXPECT_EQ(s->port->capacity, 64u);
  EXPECT_TRUE(Play(s, 1, 0).empty()) << "no frame fits: only the end-of-stream buffer";
  Command(kMfwStop);
  TearDown();  // the source goes before the pool it was lent
  graph_ = nullptr;
  // All four blocks have to be back before the pool is destroyed; a smaller count would mean the
  // source went away with a block of the test's pool.
  EXPECT_EQ(MFW_PoolFreeCount(small), 4);
  MFW_PoolDestroy(small);
  // Builds a new graph so that the fixture's own TearDown, which runs after the body, has one to
  // take down.
  SetUp();
}

TEST_F(FileSourceTest, BlocksHeldDownstreamOutliveTheSource) {
  MFW_FileSource* s = Open("h263.3gp");
  MFW_Port* port = Port(s);
  ASSERT_EQ(port->ops.set_allocator(port, nullptr, nullptr), 0);
  Command(kMfwRun);
  void* held = nullptr;
  ASSERT_TRUE(Pump([&] { return port->ops.get_buffer(port, &held, nullptr) == 0; }));
  // The first key frame as ffmpeg's H.263 encoder makes it from the test picture, 7965 bytes,
  // which fits the 12692-byte blocks.
  EXPECT_EQ(static_cast<MFW_MediaBuffer*>(held)->length, 0x1F1Du);
  // Fetched now because `s` goes with the graph below, while the pool has to live on for the held
  // block.
  MFW_Pool* pool = s->port->pool;
  ASSERT_EQ(MFW_ComponentDestroy(graph_), 0);
  // The graph is destroyed already; clearing the pointer keeps the fixture's TearDown from using
  // it again.
  graph_ = nullptr;
  EXPECT_EQ(MFW_PoolFreeCount(pool), 7) << "the pool stays while a block is out";
  // The last release takes the pool with it, so neither `pool` nor `held` may be touched after
  // this line.
  EXPECT_EQ(MFW_PoolRelease(held), 0) << "and goes with the last one";
}

TEST_F(FileSourceTest, SeekFlushesWhatWasQueued) {
  MFW_FileSource* s = Open("h263.3gp");
  MFW_Port* port = Port(s);
  ASSERT_EQ(port->ops.set_allocator(port, nullptr, nullptr), 0);
  Command(kMfwRun);
  void* b = nullptr;
  // Samples 1 to 3 at 15 frames a second, in whole ms rounded down: 0, 66.67 and 133.33.
  for (uint32_t ts : {0u, 66u, 133u}) {
    ASSERT_TRUE(Pump([&] { return port->ops.get_buffer(port, &b, nullptr) == 0; }));
    EXPECT_EQ(static_cast<MFW_MediaBuffer*>(b)->timestamp, ts);
    MFW_PoolRelease(b);
  }
  // 1000 ms is exactly sample 16, a key frame. Without the flush the next buffer would be sample 4
  // at 200 ms.
  Command(kMfwSeek, 1, 1000);  // from running: flush, pause at the new position, run
  EXPECT_EQ(s->object.state, 1u);
  ASSERT_TRUE(Pump([&] { return port->ops.get_buffer(port, &b, nullptr) == 0; }));
  EXPECT_EQ(static_cast<MFW_MediaBuffer*>(b)->timestamp, 1000u) << "nothing queued before the flush is left";
  EXPECT_EQ(static_cast<MFW_MediaBuffer*>(b)->second, kMfwKeyFrame);
  MFW_PoolRelease(b);
  Command(kMfwStop);
  while (port->ops.get_buffer(port, &b, nullptr) == 0) MFW_PoolRelease(b);
  EXPECT_EQ(MFW_PoolFreeCount(s->port->pool) + (s->current ? 1 : 0), 8) << "every block accounted for";
}

// Hand-made clips: blocks are sized from the largest sample whatever the picture size says, and a
// sample size no pool can hold is refused when the port makes its pool.
TEST_F(FileSourceTest, BlocksHoldTheLargestSample) {
  struct Row {
    const char* legend;
    uint16_t width, height;
    std::vector<uint32_t> sizes;
    uint32_t buffer_size;
  };
  // The block size is the larger of the picture's room and the largest sample. A 0 x 0 picture
  // gives room for 20, so the 40-byte sample decides; 20000 beats 12692; in the last row 200 does
  // not.
  const Row rows[] = {
      {"picture 0 x 0", 0, 0, {10, 20, 30, 40}, 40},
      {"a frame above the picture size's room", 176, 144, {100, 20000, 30, 40}, 20000},
      {"the picture size's room", 176, 144, {100, 200, 30, 40}, 12692},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    TearDown();
    SetUp();
    mp4test::Clip c;
    // Four sizes in each row, to match the clip's default time table of four samples.
    c.sizes = row.sizes;
    c.sample_entries = mp4test::S263Entry(row.width, row.height);
    mp4test::WriteFile(Host("made.3gp"), mp4test::MakeClip(c));
    MFW_FileSource* s = Open("made.3gp");
    EXPECT_EQ(s->buffer_size, row.buffer_size);
    MFW_Port* port = Port(s);
    ASSERT_EQ(port->ops.set_allocator(port, nullptr, nullptr), 0);
    Command(kMfwRun);
    std::vector<uint32_t> got;
    bool ended = false;
    ASSERT_TRUE(Pump([&] {
      void* b = nullptr;
      while (!ended && port->ops.get_buffer(port, &b, nullptr) == 0) {
        auto* m = static_cast<MFW_MediaBuffer*>(b);
        ended = m->flags == kMfwBufferEndOfStream;
        if (!ended) {
          got.push_back(m->length);
          // The push comes first, so got.size() is the sample's number counted from 1, as
          // SampleByte expects. Looking at the last byte shows that the sample was read to its
          // full length and from the right offset.
          EXPECT_EQ(m->data[m->length - 1], mp4test::SampleByte(static_cast<uint32_t>(got.size())));
        }
        MFW_PoolRelease(b);
      }
      return ended;
    }));
    EXPECT_EQ(got, row.sizes);
  }
}

TEST_F(FileSourceTest, ForgedSampleSizeRefusesThePool) {
  mp4test::Clip c;
  mp4test::Bytes bytes = mp4test::MakeClip(c);
  const std::string text(bytes.begin(), bytes.end());
  // From the type, skip its 4 letters, then 12 bytes of version and flags, default size and sample
  // count, then the first sample's 4-byte entry. The search cannot stop early in mdat, whose
  // sample bytes are 8, 15, 22 and 29.
  const size_t at = text.find("stsz") + 4 + 12 + 4;  // the second sample's entry
  // Writes 7F FF FF FF, the largest positive 32-bit signed number in big-endian order. The entry
  // is overwritten in place, so the box sizes and chunk offsets stay right.
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = i == 0 ? 0x7F : 0xFF;
  mp4test::WriteFile(Host("forged.3gp"), bytes);
  MFW_FileSource* s = Open("forged.3gp");
  // The open accepts the size as it stands; the refusal comes from set_allocator, which has to
  // leave the port without a pool.
  EXPECT_EQ(s->buffer_size, 0x7FFFFFFFu);
  MFW_Port* port = Port(s);
  EXPECT_EQ(port->ops.set_allocator(port, nullptr, nullptr), -1);
  EXPECT_EQ(s->port->pool, nullptr);
}

class FileSourceSinkTest : public FileSourceTest {
 protected:
  void SetUp() override {
    // Both logs are emptied before the graph is built, because the counts below run over the whole
    // request log and the test repeats SetUp for each row.
    mfw::vt::Reset();
    mfw::standin::ResetDecoderService();
    FileSourceTest::SetUp();
  }
  static int Count(const char* prefix) {
    int n = 0;
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    for (const auto& r : mfw::standin::DecoderRequests()) n += r.rfind(prefix, 0) == 0;
    return n;
  }
  // Frames and end-of-stream buffers handed to the decoder service so far.
  static int Fed() { return Count("2:") + Count("9:"); }
  // True while the sink holds a buffer for its pacing thread's next frame interval.
  static bool Queued(MFW_DecoderSink* sink) {
    // The ring is shared with the sink's pacing thread, so the slot at the read index is looked at
    // under the lock.
    OSAL_MutexLock(sink->pacing_mutex);
    const bool queued = sink->ring->valid[sink->ring->read] != 0;
    OSAL_MutexUnlock(sink->pacing_mutex);
    return queued;
  }
  // As a fixture member it is built before SetUp makes the graph and destroyed after TearDown, so
  // it outlives the sink's pacing thread.
  platform::ManualClock clock_;
};

TEST_F(FileSourceSinkTest, FeedsTheDecoderSinkAtEachSpeed) {
  struct Row {
    int32_t speed;
    uint32_t position;
    int frames;
  };
  // Speed 1 feeds all 45 frames. Speed 2 feeds the key frames 1, 16 and 31; speed -1 from 2000 ms
  // feeds the same three backwards.
  for (const Row& row : {Row{1, 0, 45}, Row{2, 0, 3}, Row{-1, 2000, 3}}) {
    SCOPED_TRACE(row.speed);
    TearDown();
    SetUp();
    MFW_FileSource* s = Open("h263.3gp");
    auto* sink = reinterpret_cast<MFW_DecoderSink*>(Add(kMfwDecoderSinkId));
    ASSERT_EQ(MFW_ComponentConnect(&sink->object, Port(s)), 0);
    ASSERT_EQ(MFW_ComponentPrepare(graph_), 0);
    Command(kMfwRun, static_cast<uintptr_t>(static_cast<intptr_t>(row.speed)), row.position);
    // Drops the events of the run command, so that the last check sees the end of stream alone.
    events_.clear();
    // One frame interval at a time, each once the sink holds the buffer for it and its pacing
    // thread sleeps; the interval is over when that buffer has gone to the decoder service. A
    // pacing thread that was still held up on a lock when the clock moved sets its deadline
    // from the new time and feeds nothing: the next advance feeds the buffer instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Count("9:") == 0) {
      // Measured on the real clock, since the manual one moves only by the advance below and could
      // not end a stalled loop.
      ASSERT_LT(std::chrono::steady_clock::now(), until) << Fed() << " buffers fed, no end of stream";
      ASSERT_TRUE(Pump([&] { return Queued(sink); })) << "the source hands the sink its next buffer";
      ASSERT_TRUE(platform::testing::WaitUntilBlocked(sink->thread_id));
      const int fed = Fed();
      // One frame lasts 66.67 ms at 15 frames a second; 67 rounds up so that the advance reaches
      // the deadline.
      clock_.Advance(67);
      (void)Pump([&] { return Fed() > fed; }, std::chrono::seconds(1));
    }
    EXPECT_EQ(Count("2:"), row.frames);
    EXPECT_EQ(Count("9:"), 1) << "one end of stream";
    ASSERT_TRUE(Pump([&] { return !events_.empty(); }));
    EXPECT_EQ(EventCodes(), std::vector<int>{0}) << "the end of stream reached the container";
  }
}

}  // namespace
