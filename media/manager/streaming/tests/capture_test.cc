// Camera capture through Frameforge and the simulated camera: the capture agent's commands, and
// the video captor's frames in camera order with stamps that skip the time sending was off, the
// rate's size limit and the end-of-stream buffer; ffprobe and ffmpeg read the frames back.
#include "media/manager/streaming/capture.h"

#include <fstream>

#include "hardware/camera/pattern.h"
#include "media/manager/framework/pal.h"
#include "media/manager/streaming/tests/streaming_fixture.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "media/manager/streaming/tests/parent_window.h"

namespace streamtest {
namespace {

class CaptureTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    window_ = MakeParentWindow(u"CaptureTestParent");
    ASSERT_NE(window_, nullptr);
    // The camera picture upright and uncropped, so that its frame number can be read back.
    for (const char16_t* name : {u"IsMainCamHorizontal", u"MainRotPortrait", u"InnerRotPortrait", u"IsInnerCamHorizontal"}) {
      platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Frameforge", name, 0);
    }
    ASSERT_EQ(PAL_LoadCameraLib(), 0);
    ASSERT_EQ(PAL_InitCodecAndCamera(&codec_), 0);
  }
  void TearDown() override {
    StreamingTest::TearDown();
    PAL_DeinitCameraAndCodec(codec_);
    PAL_ReleaseCameraLib();
    DestroyWindow(window_);
  }
  // Completions of the agent's mode-1 commands, on the main media thread.
  static void OnCompletion(void* context, uintptr_t* w, MFW_Channel*) {
    static_cast<CaptureTest*>(context)->completions_.push_back({w[1], w[2]});
  }

  // A session of the capture agent whose mode-1 completions land in completions_.
  MFW_IOHandle* OpenSession(MFW_IOAgent** agent) {
    MFW_IOHandle* session = nullptr;
    const MFW_IOBinding binding{OnCompletion, this};
    if (MFW_GetIOAgent(agents_, kCaptureAgentId, agent) != 0 || MFW_IOOpen(*agent, &session, &binding) != 0) {
      return nullptr;
    }
    return session;
  }

  HWND window_ = nullptr;
  void* codec_ = nullptr;
  std::vector<std::pair<uintptr_t, uintptr_t>> completions_;
};

TEST_F(CaptureTest, AgentCommandsAndTheirCompletions) {
  MFW_IOAgent* agent = nullptr;
  MFW_IOHandle* session = OpenSession(&agent);
  ASSERT_NE(session, nullptr);
  MFW_IOHandle* second = nullptr;
  EXPECT_EQ(MFW_IOOpen(agent, &second, nullptr), -1) << "one session at a time";
  auto* s = reinterpret_cast<VidCapIOSession*>(session);
  const uint32_t format15[8] = {176, 144, 15, 0, 0, 0, 0, 8}, format7[8] = {176, 144, 7, 0, 0, 0, 0, 8},
                 format0[8] = {176, 144, 0, 0, 0, 0, 0, 8};
  EXPECT_EQ(MFW_IORequest(session, kCapFormat, 1, reinterpret_cast<uintptr_t>(format15)), 0);
  EXPECT_EQ(s->interval.load(), 66u);
  EXPECT_EQ(MFW_IORequest(session, kCapFormat, 1, reinterpret_cast<uintptr_t>(format7)), 0);
  EXPECT_EQ(s->interval.load(), 142u);
  EXPECT_EQ(MFW_IORequest(session, kCapFormat, 1, reinterpret_cast<uintptr_t>(format0)), 0);
  EXPECT_EQ(s->interval.load(), 142u) << "a frame rate of 0 is refused";
  const CaptureRatesRecord zero{0, 64000, 0, 0, 1};
  EXPECT_EQ(MFW_IORequest(session, kCapRates, 1, reinterpret_cast<uintptr_t>(&zero)), -1);
  uint8_t config[kCaptureConfigMax];
  uint16_t length = 99;
  CaptureConfigRequest request{{0, 0}, config, &length};
  EXPECT_EQ(MFW_IORequest(session, kCapConfig, 1, reinterpret_cast<uintptr_t>(&request)), 0);
  EXPECT_EQ(length, 0) << "no MPEG-4 start yet";
  const CaptureDisplayRecord display{0, 144, 176, 32, 170, 0, window_};
  EXPECT_EQ(MFW_IORequest(session, kCapDisplay, 1, reinterpret_cast<uintptr_t>(&display)), 0);
  EXPECT_NE(s->display, nullptr);
  const int bad_zoom = 3;
  EXPECT_EQ(MFW_IORequest(session, kCapZoom, 2, reinterpret_cast<uintptr_t>(&bad_zoom)), 0);
  MFW_MediaBuffer b{};
  EXPECT_EQ(MFW_IORequest(session, kCapFrame, 1, reinterpret_cast<uintptr_t>(&b)), 0);
  MFW_SchedulerRunPending(s_);
  // Mode 1 posts each result (the zoom of mode 2 and the frame request post nothing).
  EXPECT_EQ(completions_, (std::vector<std::pair<uintptr_t, uintptr_t>>{
                              {kCapFormat, 0}, {kCapFormat, 0}, {kCapFormat, uintptr_t(-1)}, {kCapConfig, 0},
                              {kCapDisplay, 0}}));
  // An MPEG-4 start stores the encoder's configuration; close stops the capture still running.
  const CaptureCodecSettings mpeg4{15, 64000, kMfwCodecMpeg4, 0};
  const CaptureStartRecord start{1, &mpeg4};
  EXPECT_EQ(MFW_IORequest(session, kCapStartStop, 1, reinterpret_cast<uintptr_t>(&start)), 0);
  EXPECT_NE(s->thread, nullptr);
  EXPECT_EQ(MFW_IORequest(session, kCapConfig, 1, reinterpret_cast<uintptr_t>(&request)), 0);
  EXPECT_GT(length, 4);
  EXPECT_EQ(config[3], 0xB0) << "the VOS start code";
  // The queued frame request is filled by the agent thread.
  auto frame = [&] {
    return std::find_if(completions_.begin(), completions_.end(), [](const auto& c) { return c.first == kCapFrame; });
  };
  ASSERT_TRUE(Pump([&] { return frame() != completions_.end(); }));
  EXPECT_EQ(frame()->second, reinterpret_cast<uintptr_t>(&b));
  EXPECT_EQ(MFW_IOClose(session), 0);
  EXPECT_EQ(reinterpret_cast<VidCapIOAgent*>(agent)->session, nullptr);
  ASSERT_EQ(MFW_IOOpen(agent, &second, nullptr), 0) << "a new session once the first is closed";
  EXPECT_EQ(MFW_IOClose(second), 0);
}

struct Frame {
  uint32_t timestamp;
  std::vector<uint8_t> bytes;
  bool key;
};

TEST_F(CaptureTest, CaptorStampsAcrossSendingOffAndOnThenEndOfStream) {
  auto* c = reinterpret_cast<VideoCaptor*>(Add(kVideoCaptorId));
  ASSERT_NE(c, nullptr);
  const VideoCaptorSettings settings{176, 144, 15, 384000, 32, 170, 0, window_};
  ASSERT_EQ(Custom(&c->object, kCaptorSettings, reinterpret_cast<uintptr_t>(&settings)), 0);
  VideoCaptorCodec codec{};
  codec.word[0] = kMfwCodecH263;
  codec.word[2] = 384000;
  codec.word[6] = 15;
  ASSERT_EQ(Custom(&c->object, kCaptorCodec, reinterpret_cast<uintptr_t>(&codec)), 0);
  EXPECT_EQ(Custom(&c->object, 999), -1);
  MFW_Port* port = nullptr;
  ASSERT_EQ(MFW_ObjectGetPort(&c->object, 0, &port), 0);
  MFW_Port* none = reinterpret_cast<MFW_Port*>(1);
  EXPECT_EQ(MFW_ObjectGetPort(&c->object, 1, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(MFW_ObjectGetPort(&c->object, 2, &none), -1);
  ASSERT_EQ(port->ops.set_allocator(port, nullptr, nullptr), 0);  // what a connect does
  ASSERT_EQ(MFW_ComponentPrepare(graph_), 0);
  Command(kMfwRun);
  EXPECT_EQ(c->max_frame, 19200u) << "384000 / 8 x 6 / 15";
  std::vector<Frame> frames;
  bool ended = false;
  auto take = [&] {
    void* out = nullptr;
    while (MFW_QueueGet(c->port->queue, &out, nullptr) == 0) {
      auto* b = static_cast<MFW_MediaBuffer*>(out);
      if (b->flags == kMfwBufferEndOfStream) {
        EXPECT_EQ(b->length, 0u);
        ended = true;
      } else {
        frames.push_back({b->timestamp, std::vector<uint8_t>(b->data + b->offset, b->data + b->offset + b->length),
                          (b->second & kMfwKeyFrame) != 0});
      }
      MFW_PoolRelease(b);
    }
  };
  // Frames before sending is on are not forwarded.
  ASSERT_TRUE(Pump([&] { return c->first_seen; }));
  take();
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(c->sent, 0u);
  ASSERT_EQ(Custom(&c->object, kCaptorSendOn), 0);
  ASSERT_EQ(Custom(&c->object, kCaptorKeyFrame), 0);
  ASSERT_TRUE(Pump([&] { take(); return frames.size() >= 8; }));
  ASSERT_EQ(Custom(&c->object, kCaptorSendOff, 0), 0);
  const size_t before_off = frames.size();
  const uint32_t off_at = GetTickCount();
  ASSERT_TRUE(Pump([&] { take(); return GetTickCount() - off_at >= 600; }));
  EXPECT_LE(frames.size(), before_off + 1) << "nothing forwarded while sending is off";
  const size_t resumed = frames.size();
  ASSERT_EQ(Custom(&c->object, kCaptorSendOn), 0);
  ASSERT_TRUE(Pump([&] { take(); return frames.size() >= resumed + 6; }));
  ASSERT_EQ(Custom(&c->object, kCaptorSendOff, 1), 0);
  ASSERT_TRUE(Pump([&] { take(); return ended; }));
  Command(kMfwStop);
  EXPECT_EQ(frames[0].timestamp, 0u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
    EXPECT_LE(frames[i].bytes.size(), 19200u);
  }
  // The key frame asked for right after sending went on is among the first two.
  const auto key = std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.key; });
  ASSERT_NE(key, frames.end());
  ASSERT_LE(key - frames.begin(), 1);
  // Across the 600 ms off: the stamps go on by about one frame interval, not by the pause.
  EXPECT_LT(frames[resumed].timestamp - frames[resumed - 1].timestamp, 300u)
      << frames[resumed - 1].timestamp << " then " << frames[resumed].timestamp;
  // ffprobe counts the frames of the stream; ffmpeg decodes them to the camera's frame numbers,
  // in order.
  const fs::path raw = Host("captured.h263");
  const auto skipped = key - frames.begin();
  frames.erase(frames.begin(), key);  // a decoder starts at a key frame
  {
    std::ofstream out(raw, std::ios::binary);
    for (const Frame& f : frames) out.write(reinterpret_cast<const char*>(f.bytes.data()), long(f.bytes.size()));
  }
  const std::string count = Output("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                   raw.string());
  EXPECT_EQ(std::stoul(count), frames.size());
  const fs::path gray = Host("captured.gray");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + raw.string() + " -fps_mode passthrough -f rawvideo -pix_fmt gray " + gray.string()).c_str()), 0);
  std::ifstream in(gray, std::ios::binary);
  const std::vector<uint8_t> luma{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(luma.size(), frames.size() * 176 * 144);
  // Up to the pause every picture is a camera picture and the frame numbers move on. After it the
  // P frames refer to pictures the stream does not hold, as a receiver sees them until the next
  // key frame. (Neighbouring pictures are not always in camera order: see
  // docs/media-streaming.md.)
  const size_t contiguous = resumed - static_cast<size_t>(skipped);
  std::vector<int> numbers;
  for (size_t i = 0; i < contiguous; ++i) {
    numbers.push_back(hardware::camera::ReadFrameNumber(luma.data() + i * 176 * 144, 176, 144, 176));
    ASSERT_GE(numbers.back(), 0) << i;
  }
  ASSERT_GE(numbers.size(), 6u);
  const int span = (numbers.back() - numbers.front() + 256) % 256;
  EXPECT_GE(span, static_cast<int>(numbers.size()) / 2) << "the camera's frames, first to last";
  EXPECT_LT(span, 128);
}

// A buffer the agent thread works on is out of the agent's ring: its completion may reach the
// main media thread, and the buffer the pool again and the captor's next request, before the
// thread runs on. Were it still in the ring, eight buffers of the captor's pool of eight would
// find the ring full and the captor would stop asking the pool (a live share ran dry after 1.5
// to 2 s).
TEST_F(CaptureTest, ABufferTheAgentThreadTakesLeavesTheRing) {
  MFW_IOAgent* agent = nullptr;
  MFW_IOHandle* session = OpenSession(&agent);
  ASSERT_NE(session, nullptr);
  auto* s = reinterpret_cast<VidCapIOSession*>(session);
  auto* a = reinterpret_cast<VidCapIOAgent*>(agent);
  const CaptureDisplayRecord display{0, 144, 176, 32, 170, 0, window_};
  ASSERT_EQ(MFW_IORequest(session, kCapDisplay, 1, reinterpret_cast<uintptr_t>(&display)), 0);
  std::vector<std::vector<uint8_t>> memory(kCaptureRingSize, std::vector<uint8_t>(kPalFrameBufferSize + 128));
  std::vector<MFW_MediaBuffer> buffers(kCaptureRingSize);
  for (size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].data = memory[i].data();
    ASSERT_EQ(MFW_IORequest(session, kCapFrame, 1, reinterpret_cast<uintptr_t>(&buffers[i])), 0);
  }
  MFW_MediaBuffer extra{};
  EXPECT_EQ(MFW_IORequest(session, kCapFrame, 1, reinterpret_cast<uintptr_t>(&extra)), -1) << "the ring is full";
  const CaptureCodecSettings h263{15, 128000, kMfwCodecH263, 0};
  const CaptureStartRecord start{1, &h263};
  ASSERT_EQ(MFW_IORequest(session, kCapStartStop, 1, reinterpret_cast<uintptr_t>(&start)), 0);
  MFW_MediaBuffer* taken = nullptr;
  // The thread holds a buffer only while it encodes: watched without pause.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((taken = s->current.load()) == nullptr && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_NE(taken, nullptr);
  {
    std::lock_guard<std::mutex> lock(a->ring_lock);
    EXPECT_TRUE(std::none_of(a->ring.begin(), a->ring.end(), [&](const auto& r) { return r.second == taken; }));
  }
  ASSERT_TRUE(Pump([&] {
    return std::any_of(completions_.begin(), completions_.end(), [&](const auto& c) {
      return c.first == kCapFrame && c.second == reinterpret_cast<uintptr_t>(taken);
    });
  }));
  // Queued again at once, as the captor does with a buffer back from the pool: the ring takes it.
  EXPECT_EQ(MFW_IORequest(session, kCapFrame, 1, reinterpret_cast<uintptr_t>(taken)), 0);
  EXPECT_EQ(MFW_IOClose(session), 0);
}

}  // namespace
}  // namespace streamtest
