// The "Writer" in a graph, fed through upstream ports over inter-component queues: a video-only
// recording ending by itself, skipped empty buffers, sync flags and the stss box, a stop before
// any buffer, a long file name, refused codecs, the MPEG-4 configuration, audio beside video,
// state commands, the volume running out of room (in a small file system of its own), and a clip
// carried from the file source into the Writer and read back by ffprobe.
#include "media/manager/mp4/writer_component.h"

#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>

#include <cstring>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/queue.h"
#include "media/manager/mp4/file_source.h"
#include "media/manager/mp4/query.h"
#include "media/manager/mp4/tests/graph_fixture.h"
#include "media/manager/mp4/track.h"

namespace {

using namespace mp4test;

// Stands in for a component feeding the writer. port has to stay the first member, since the
// callbacks receive a pointer to it and cast that back to Upstream.
struct Upstream {
  MFW_Port port;
  MFW_Queue* queue = nullptr;
  MFW_StreamInfo info{};
};

// Hands the caller's event handle on to the queue and returns the queue's own code, so an empty
// queue looks to the writer just as it would between real components.
int UpGetBuffer(MFW_Port* self, void** out, MFW_EventHandle wait) {
  return MFW_QueueGet(reinterpret_cast<Upstream*>(self)->queue, out, wait);
}

// Ignores the size argument and copies the whole structure, so info must point at an
// MFW_StreamInfo. Tests that need another format change the stored info before adding the writer.
int UpStreamInfo(MFW_Port* self, void* info, uint32_t) {
  *static_cast<MFW_StreamInfo*>(info) = reinterpret_cast<Upstream*>(self)->info;
  return 0;
}

// What is compared for each sample read back. The defaulted comparison lets whole vectors be
// checked with one EXPECT_EQ.
struct Sample {
  uint32_t ts;
  uint32_t size;
  bool sync;
  bool operator==(const Sample&) const = default;
};

class WriterComponentTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // Each block has 4096 bytes beyond the buffer header. Put uses 2 of them as a lead-in, so a
    // payload may be at most 4094 bytes.
    ASSERT_EQ(MFW_PoolCreate(&pool_, 64, sizeof(MFW_MediaBuffer) + 4096, nullptr, nullptr, nullptr), 0);
    for (Upstream* u : {&video_, &audio_}) {
      ASSERT_EQ(MFW_QueueCreate(&u->queue, 64, sizeof(void*), nullptr), 0);
      u->port.ops.get_buffer = UpGetBuffer;
      u->port.ops.get_stream_info = UpStreamInfo;
    }
    // The callbacks are assigned again after MFW_PortInit, so they are in place whatever the
    // initialisation writes into the port.
    MFW_PortInit(&video_.port, nullptr, kMfwCodecH263);
    video_.port.ops.get_buffer = UpGetBuffer;
    video_.port.ops.get_stream_info = UpStreamInfo;
    video_.info.codec = kMfwCodecH263;
    video_.info.width = 176;
    video_.info.height = 144;
    video_.info.average_bit_rate = 64000;
    MFW_PortInit(&audio_.port, nullptr, 0x101);
    audio_.port.ops.get_buffer = UpGetBuffer;
    audio_.port.ops.get_stream_info = UpStreamInfo;
    audio_.info.codec = 0x101;
    audio_.info.frame_rate = 20;  // frame duration of an audio format
  }
  // Checks for leaks in every test: all 64 blocks must be back in the pool before it is destroyed.
  // Some tests also call this between rows, followed by SetUp, to give each row a new graph.
  void TearDown() override {
    // The graph goes first (the writer gives back what it holds), then the upstream queues,
    // whose flush still names the writer's task, then the scheduler.
    if (graph_) MFW_ComponentDestroy(graph_);
    // Cleared so that the graph is not destroyed a second time later in the teardown.
    graph_ = nullptr;
    for (Upstream* u : {&video_, &audio_}) {
      // Buffers the writer never pulled still belong to the test, and are released here so that
      // the count below comes out right.
      void* left = nullptr;
      while (MFW_QueueGet(u->queue, &left, nullptr) == 0) MFW_PoolRelease(left);
      MFW_QueueDelete(u->queue);
    }
    GraphTest::TearDown();
    EXPECT_EQ(MFW_PoolFreeCount(pool_), 64) << "every buffer came back";
    MFW_PoolDestroy(pool_);
  }
  // Adds a writer and connects the chosen inputs, video first. The ports must already carry the
  // codec the test wants.
  MFW_Writer* AddWriter(bool video = true, bool audio = false) {
    auto* w = reinterpret_cast<MFW_Writer*>(Add(kMfwWriterId));
    if (video) {
      EXPECT_EQ(MFW_ComponentConnect(&w->object, &video_.port), 0);
    }
    if (audio) {
      EXPECT_EQ(MFW_ComponentConnect(&w->object, &audio_.port), 0);
    }
    return w;
  }
  // Sends the start command with a heap copy of the name. The copy is handed over with the
  // command: nothing in the test frees it or uses it again.
  void Start(MFW_Writer* w, const std::string& name) {
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    EXPECT_EQ(Custom(&w->object, kMfwWriterStart, reinterpret_cast<uintptr_t>(copy), 1), 0);
  }
  // Queues one buffer. The block passes to the queue and from there to whoever takes it out, or to
  // TearDown if nobody does.
  void Put(Upstream& u, uint16_t flags, uint32_t ts = 0, uint32_t length = 0, bool sync = false) {
    void* block = nullptr;
    ASSERT_EQ(MFW_PoolAlloc(pool_, &block, nullptr), 0);
    auto* b = static_cast<MFW_MediaBuffer*>(block);
    MFW_MediaBufferInit(b);
    b->flags = flags;
    b->timestamp = ts;
    b->length = length;
    // The payload starts 2 bytes into the data, behind two zeros, and is filled with the low byte
    // of the timestamp. A writer that ignored the offset would store a zero first, where a frame
    // at 133 must begin with 0x85.
    b->offset = 2;
    b->second = sync ? kMfwKeyFrame : 0;
    std::memset(b->data, 0, 2);
    std::memset(b->data + 2, static_cast<int>(ts & 0xFF), length);
    // The queue's items are pointers, so the address of the pointer is passed rather than the
    // block.
    ASSERT_EQ(MFW_QueuePut(u.queue, &block, nullptr), 0);
  }
  // Only queues a video frame; the writer sees it when the scheduler runs.
  void Frame(uint32_t ts, uint32_t length, bool sync) { Put(video_, kMfwBufferBase, ts, length, sync); }
  void End(Upstream& u) { Put(u, kMfwBufferEndOfStream); }
  void Run() { MFW_SchedulerRunPending(s_); }

  // The samples of the file's track of that kind, through the reader.
  std::vector<Sample> Samples(const std::string& name, uint32_t kind = kMP4TrackVideo, bool* has_stss = nullptr) {
    MP4File* f = nullptr;
    EXPECT_EQ(gMP4Parser_Open(&f, ("\\" + name).c_str()), 0);
    // An open failure has already been recorded by the EXPECT above; the early return keeps the
    // reader from using a null file.
    if (f == nullptr) return {};
    uint32_t ids[4] = {}, count = 0;
    EXPECT_EQ(gMP4Reader_ListTracks(f, kind, ids, &count), 0);
    std::vector<Sample> out;
    MP4Box* track = nullptr;
    MP4TrackInfo info;
    // Unless there is exactly one track of the kind and it opens, the result is empty and has_stss
    // keeps the caller's value. Callers therefore set it beforehand to the opposite of what they
    // expect, so that a failed read cannot pass.
    if (count == 1 && gMP4Reader_GetTrackInfo(f, ids[0], &info) == 0 &&
        gMP4Reader_OpenTrack(f, &track, ids[0], 4096) == 0) {
      if (has_stss) {
        auto* t = MP4Body<MP4TrakRecord>(track);
        // Walks down the nested boxes, trak, mdia, minf and stbl, to see whether a sync sample
        // table was read.
        auto* minf = MP4Body<MP4MinfRecord>(MP4Body<MP4MdiaRecord>(t->mdia.get())->minf.get());
        *has_stss = MP4Body<MP4StblRecord>(minf->stbl.get())->stss != nullptr;
      }
      // Sample numbers in the file format start at 1, so the last one is sample_count itself.
      for (uint32_t n = 1; n <= info.sample_count; ++n) {
        // Twice the pool's payload size, so any sample these tests write fits.
        std::vector<uint8_t> bytes(8192);
        MP4Sample s;
        s.sample_number = n;
        s.data = bytes.data();
        s.data_capacity = static_cast<uint32_t>(bytes.size());
        EXPECT_EQ(gMP4Reader_ReadSample(track, &s), 0);
        uint32_t sync = 0;
        gMP4Reader_IsSyncSample(track, n, &sync);
        if (s.size > 0) {
          // Holds only while the track's decoding times equal the timestamps that were queued,
          // which is why the recordings here start at 0.
          EXPECT_EQ(bytes[0], s.decoding_time & 0xFF) << "sample " << n << " bytes";
        }
        out.push_back({s.decoding_time, s.size, sync != 0});
      }
      // The track was opened from the file, so it is closed before the file is.
      gMP4Reader_CloseTrack(track);
    }
    gMP4Parser_Close(f);
    return out;
  }

  MFW_Pool* pool_ = nullptr;
  Upstream video_, audio_;
};

TEST_F(WriterComponentTest, VideoOnlyRecordingEndsByItself) {
  MFW_Writer* w = AddWriter();
  Start(w, "\\rec.3gp");
  // The start command takes effect at once, before the scheduler has run.
  EXPECT_TRUE(w->recording_open);
  Frame(0, 100, true);
  // Has the same timestamp as the next frame; if the empty buffer were stored, the file would hold
  // five samples instead of four.
  Frame(66, 0, false);  // skipped
  Frame(66, 120, false);
  Frame(133, 90, true);
  Frame(200, 80, false);
  End(video_);
  Run();
  EXPECT_EQ(EventCodes(), std::vector<int>{0}) << "end of stream once";
  // The end of the only input closes the file, with no stop command sent.
  EXPECT_FALSE(w->recording_open);
  bool stss = false;
  EXPECT_EQ(Samples("rec.3gp", kMP4TrackVideo, &stss),
            (std::vector<Sample>{{0, 100, true}, {66, 120, false}, {133, 90, true}, {200, 80, false}}));
  EXPECT_TRUE(stss);
  // Left in the queue on purpose: a finished writer must neither pull them nor report the end
  // again. TearDown gives them back to the pool.
  End(video_);
  Frame(300, 10, true);
  Run();
  EXPECT_EQ(EventCodes(), std::vector<int>{0}) << "the ended input asks for nothing more";
  // A second opinion from ffprobe, so an error shared by this project's writer and reader would
  // still show.
  const auto probe = ProbePackets(Host("rec.3gp"));
  ASSERT_EQ(probe.size(), 4u);
  EXPECT_EQ(probe[2], (Packet{133, 90, true}));
}

TEST_F(WriterComponentTest, AllSyncSamplesLeaveNoStss) {
  MFW_Writer* w = AddWriter();
  Start(w, "\\sync.3gp");
  for (uint32_t i = 0; i < 5; ++i) Frame(i * 100, 50 + i, true);
  End(video_);
  Run();
  // Starts as true, so that only a track actually read without the table can make the check below
  // pass.
  bool stss = true;
  const auto samples = Samples("sync.3gp", kMP4TrackVideo, &stss);
  EXPECT_EQ(samples.size(), 5u);
  EXPECT_FALSE(stss);
  // Without a sync sample table the format counts every sample as a sync sample, and the reader
  // has to agree.
  for (const Sample& s : samples) EXPECT_TRUE(s.sync);
  EXPECT_FALSE(w->recording_open);
}

TEST_F(WriterComponentTest, StopBeforeAnyBufferGivesEmptyTracks) {
  MFW_Writer* w = AddWriter(true, true);
  Start(w, "\\empty.3gp");
  // Lets the writer run with both inputs empty, so it is already waiting for buffers when the stop
  // arrives.
  Run();
  EXPECT_EQ(Custom(&w->object, kMfwWriterStop), 0);
  EXPECT_FALSE(w->recording_open);
  EXPECT_TRUE(Samples("empty.3gp", kMP4TrackVideo).empty());
  EXPECT_TRUE(Samples("empty.3gp", kMP4TrackAudio).empty());
  MP4File* f = nullptr;
  ASSERT_EQ(gMP4Parser_Open(&f, "\\empty.3gp"), 0);
  // Samples also returns an empty list for a missing track, so the counts are what prove that both
  // tracks exist.
  MP4TrackCounts counts{};
  EXPECT_EQ(gMP4Reader_CountTracks(f, &counts), 0);
  EXPECT_EQ(counts.video, 1u);
  EXPECT_EQ(counts.audio, 1u);
  gMP4Parser_Close(f);
  const auto size = fs::file_size(Host("empty.3gp"));
  // Queued after the stop to show that neither a frame nor an end of stream wakes the writer: the
  // file size stays the same and no event appears.
  Frame(0, 10, true);
  End(video_);
  Run();
  EXPECT_EQ(fs::file_size(Host("empty.3gp")), size) << "a stopped writer writes nothing more";
  EXPECT_TRUE(events_.empty());
}

TEST_F(WriterComponentTest, LongFileNameIsCutTo255) {
  MFW_Writer* w = AddWriter();
  // 300 characters with the backslash. The cut to 255 counts the backslash, which leaves 254
  // letters for the name on the host.
  const std::string name = "\\" + std::string(299, 'n');
  Start(w, name);
  EXPECT_EQ(std::strlen(w->file_name), 255u);
  EXPECT_EQ(std::string(w->file_name), name.substr(0, 255));
  End(video_);
  Run();
  EXPECT_TRUE(fs::exists(Host(std::string(254, 'n'))));
}

TEST_F(WriterComponentTest, RefusedCodecsWriteNothingAndTellTheOwner) {
  struct Row {
    const char* name;
    uint32_t video, audio;
    bool with_audio;
  };
  // The first two rows are refused for their video: H.264, and MPEG-4 for which no configuration
  // was sent. The third has acceptable video and is refused for its audio codec alone.
  for (const Row& row : {Row{"h264.3gp", kMfwCodecH264, 0x101, false}, Row{"mp4v.3gp", kMfwCodecMpeg4, 0x101, false},
                         Row{"aud.3gp", kMfwCodecH263, 0x103, true}}) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    video_.info.codec = video_.port.format = row.video;
    audio_.info.codec = row.audio;
    MFW_Writer* w = AddWriter(true, row.with_audio);
    // Queued before the start, so that the queue check at the end of the loop proves the writer
    // left its input alone.
    Frame(0, 10, true);
    Start(w, std::string("\\") + row.name);
    Run();
    EXPECT_FALSE(w->recording_open);
    EXPECT_EQ(EventCodes(), std::vector<int>{kMfwWriterEventFailed});
    EXPECT_FALSE(fs::exists(Host(row.name))) << "nothing written";
    EXPECT_EQ(MFW_QueueIsEmpty(video_.queue), 0) << "inputs are not pulled";
  }
}

TEST_F(WriterComponentTest, Mpeg4ConfigurationGoesIntoTheEsds) {
  video_.info.codec = video_.port.format = kMfwCodecMpeg4;
  MFW_Writer* w = AddWriter();
  // The same kind of headers a parser would receive. They have to reach the writer before the
  // start command, because an MPEG-4 recording without them is refused, as the test above shows.
  const std::vector<uint8_t> vol = {0, 0, 1, 0xB0, 8, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0, 0, 0, 1, 0x20, 0x00, 0x84};
  EXPECT_EQ(Custom(&w->object, kMfwWriterConfig, reinterpret_cast<uintptr_t>(vol.data()), vol.size()), 0);
  Start(w, "\\m4v.3gp");
  Frame(0, 40, true);
  End(video_);
  Run();
  MP4File* f = nullptr;
  ASSERT_EQ(gMP4Parser_Open(&f, "\\m4v.3gp"), 0);
  MP4DecoderConfig config;
  EXPECT_EQ(gMP4Reader_GetDecoderConfig(f, 1, &config, 1), 0);
  EXPECT_EQ(config.object_type, 0x20);
  // The configuration must come back byte for byte. Both bit rates come from the single average
  // rate set in SetUp.
  EXPECT_EQ(config.es.decoder_specific, vol);
  EXPECT_EQ(config.es.avg_bit_rate, 64000u);
  EXPECT_EQ(config.es.max_bit_rate, 64000u);
  gMP4Parser_Close(f);
}

TEST_F(WriterComponentTest, H263EntryTakesProfileAndBitRateFromTheFormat) {
  struct Row {
    uint16_t width, height;
    uint8_t profile;
  };
  // The profile does not simply grow with the picture: 320 by 240 is smaller than 352 by 288, yet
  // it gets 3 where the larger one gets 0. Level and decoder version are the same in all rows.
  for (const Row& row : {Row{176, 144, 0}, Row{320, 240, 3}, Row{704, 576, 3}, Row{352, 288, 0}}) {
    SCOPED_TRACE(row.width);
    TearDown();
    SetUp();
    video_.info.width = row.width;
    video_.info.height = row.height;
    MFW_Writer* w = AddWriter();
    Start(w, "\\p.3gp");
    // No frame is queued; the sample entry comes from the stream format alone.
    End(video_);
    Run();
    MP4File* f = nullptr;
    ASSERT_EQ(gMP4Parser_Open(&f, "\\p.3gp"), 0);
    MP4DecoderConfig config;
    EXPECT_EQ(gMP4Reader_GetDecoderConfig(f, 1, &config, 1), 0);
    EXPECT_EQ(config.h263.width, row.width);
    EXPECT_EQ(config.h263.profile, row.profile);
    EXPECT_EQ(config.h263.level, 70);
    EXPECT_EQ(config.h263.decoder_version, 1);
    EXPECT_EQ(config.h263.avg_bit_rate, 64000u);
    gMP4Parser_Close(f);
  }
}

TEST_F(WriterComponentTest, AudioBesideVideoIsWrittenAndEnds) {
  MFW_Writer* w = AddWriter(true, true);
  Start(w, "\\av.3gp");
  // Counts the inputs that have not ended. The event and the closing of the file wait for the last
  // of them.
  EXPECT_EQ(w->inputs_left, 2u);
  for (uint32_t i = 0; i < 3; ++i) {
    Frame(i * 66, 200, i == 0);
    // Steps of 20 match the frame duration set for the audio format, so the times read back are
    // exactly those queued.
    Put(audio_, kMfwBufferBase, i * 20, 13);
  }
  End(video_);
  Run();
  EXPECT_TRUE(events_.empty()) << "audio still open";
  End(audio_);
  Run();
  EXPECT_EQ(EventCodes(), std::vector<int>{0});
  EXPECT_EQ(Samples("av.3gp", kMP4TrackAudio),
            (std::vector<Sample>{{0, 13, true}, {20, 13, true}, {40, 13, true}}));
  EXPECT_EQ(Samples("av.3gp", kMP4TrackVideo).size(), 3u);
}

TEST_F(WriterComponentTest, StateCommandsKeepTheRecordingOpen) {
  MFW_Writer* w = AddWriter();
  Start(w, "\\state.3gp");
  Command(kMfwRun);
  EXPECT_EQ(w->object.state, 1u);
  Command(kMfwPause);
  EXPECT_EQ(w->object.state, 2u);
  // Seeking is acknowledged like the other commands but leaves the state at paused.
  Command(kMfwSeek, 1, 0);
  EXPECT_EQ(w->object.state, 2u);
  // This stops the component, not the recording. The file stays open, and the frame queued
  // afterwards is still written; the end of the input is what closes it.
  Command(kMfwStop);
  EXPECT_EQ(w->object.state, 0u);
  EXPECT_TRUE(w->recording_open);
  // Each of the four commands is answered by one event with code 2.
  EXPECT_EQ(EventCodes(), (std::vector<int>{2, 2, 2, 2}));
  Frame(0, 10, true);
  End(video_);
  Run();
  EXPECT_EQ(Samples("state.3gp").size(), 1u);
}

// The test starts itself again in a user and mount namespace of its own (MP4_NO_ROOM_CHILD set),
// where a small file system lies over the device's files; there it writes until the volume is
// full.
TEST_F(WriterComponentTest, FullVolumeEndsTheRecordingWithEvent17) {
  // In the parent the variable is unset, so it starts the child, judges its result and returns.
  // The child finds the variable set and goes on to the real test, which keeps it from starting
  // itself without end.
  if (std::getenv("MP4_NO_ROOM_CHILD") == nullptr) {
    // Some systems do not allow such namespaces, so a harmless command is tried first and the test
    // is skipped if it fails.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and mount namespaces here";
    const fs::path log = device_.Folder() / "child.log";
    // Resolves the link to this very program and runs it with a filter that selects just this
    // test.
    const std::string cmd = "MP4_NO_ROOM_CHILD=1 unshare -rm " + fs::read_symlink("/proc/self/exe").string() +
                            " --gtest_filter=WriterComponentTest.FullVolumeEndsTheRecordingWithEvent17 >" +
                            log.string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string output = Output("cat " + log.string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The exit code is not enough: a child that skipped the test, or matched none, would also exit
    // with 0.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  // Mounted in the child's own namespace, so the rest of the system does not see it and it goes
  // away with the child.
  ASSERT_EQ(::mount("tmpfs", Host("").c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  MFW_Writer* w = AddWriter();
  Start(w, "\\full.3gp");
  uint32_t written = 0;
  // 256 KiB holds at most 65 payloads of 4000 bytes, so the volume fills long before the limit of
  // 200, which only keeps a failing test from looping on.
  for (uint32_t i = 0; i < 200 && events_.empty(); ++i) {
    Frame(i * 66, 4000, i % 30 == 0);
    Run();
    // Counts a frame only if running the scheduler raised no event, so the frame that met the full
    // volume is left out, as it must be in the file.
    if (events_.empty()) written = i + 1;
  }
  ASSERT_EQ(EventCodes(), std::vector<int>{kMfwWriterEventNoRoom});
  EXPECT_EQ(events_[0].second, mfw::kNoSpace);
  EXPECT_FALSE(w->recording_open);
  EXPECT_GT(written, 5u);
  EXPECT_EQ(Samples("full.3gp").size(), written) << "a closed file with what was written";
}

// ---- end to end --------------------------------------------------------------------------------

class ClipThroughWriterTest : public GraphTest {
 protected:
  // Encodes both clips once for the whole suite: 4 seconds at 15 frames per second gives 60 frames
  // each. -bf 0 turns off B-frames, so the frames are stored in the order they are shown.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("mp4_e2e_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string() + "/";
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 4 -map 0:v -c:v h263 -g 30 " + d +
        "in_h263.3gp -t 4 -map 0:v -c:v mpeg4 -bf 0 -g 30 " + d + "in_mpeg4.3gp";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path* dir_;
};

fs::path* ClipThroughWriterTest::dir_ = nullptr;

TEST_F(ClipThroughWriterTest, FfprobeReadsTheSameFramesTimesAndDuration) {
  for (const char* name : {"in_h263.3gp", "in_mpeg4.3gp"}) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    events_.clear();
    // The file source opens names on the emulated device, so the clip has to lie in its folder.
    // The original stays outside for the comparison.
    fs::copy_file(*dir_ / name, Host(name), fs::copy_options::overwrite_existing);
    MFW_Object* source = Add(kMfwFileSourceId);
    MFW_Object* writer = Add(kMfwWriterId);
    const std::string path = std::string("\\") + name;
    MFW_FileOpenRecord request{0, path.c_str()};
    ASSERT_EQ(Custom(source, kMfwFileSourceOpen, reinterpret_cast<uintptr_t>(&request)), 0);
    MFW_Port* port = nullptr;
    // The port is fetched after the open has succeeded and joined to the writer before the graph
    // is prepared.
    ASSERT_EQ(MFW_ObjectGetPort(source, 0, &port), 0);
    ASSERT_EQ(MFW_ComponentConnect(writer, port), 0);
    ASSERT_EQ(MFW_ComponentPrepare(graph_), 0);
    // A heap copy for the same reason as in the fixture above: it goes to the writer with the
    // command.
    char* out = strdup("\\out.3gp");
    ASSERT_EQ(Custom(writer, kMfwWriterStart, reinterpret_cast<uintptr_t>(out)), 0);
    Command(kMfwRun);
    // The run command raises an event too, so the loop waits until the latest one has code 0, the
    // end of the stream.
    ASSERT_TRUE(Pump([&] { return !events_.empty() && events_.back().first == 0; }));
    const auto in = ProbePackets(*dir_ / name);
    // Confirms that the input was read in full; otherwise two empty lists would compare equal.
    ASSERT_EQ(in.size(), 60u);
    EXPECT_EQ(ProbePackets(Host("out.3gp")), in);
    const std::string duration = "ffprobe -v error -select_streams v -show_entries stream=duration,nb_frames,codec_name "
                                 "-of csv=p=0 ";
    const std::string a = Output(duration + (*dir_ / name).string());
    const std::string b = Output(duration + Host("out.3gp").string());
    EXPECT_EQ(a, b) << "codec, duration and frame count";
    // With -v error ffmpeg prints nothing but errors, and 2>&1 brings them into the output, so an
    // empty string means that every frame was decoded without complaint.
    EXPECT_EQ(Output("ffmpeg -v error -i " + Host("out.3gp").string() + " -f null - 2>&1"), "")
        << "decodes cleanly";
  }
}

}  // namespace
