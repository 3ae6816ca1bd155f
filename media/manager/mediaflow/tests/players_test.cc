// The players by themselves, on a scheduler the test runs: URL classes, payload types, what the
// open request lets through, a clip player's events for its properties and controls, and a
// share session closed while it streams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "media/manager/framework/framework.h"
#include "media/manager/framework/nal.h"
#include "media/manager/mediaflow/players.h"
#include "media/manager/streaming/components.h"
#include "media/manager/streaming/tests/parent_window.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;

TEST(PlayerNames, UrlClassesAndPayloadTypes) {
  const std::pair<const char*, int> urls[] = {
      {"rtsp://host/clip.3gp", kMfwUrlRtsp}, {"http://host/clip.3gp", kMfwUrlHttp},
      {"testdvb://1", kMfwUrlDvb},           {"v=0\r\no=- 0 0 IN IP4 1.2.3.4", kMfwUrlSdp},
      {"\\clip.3gp", kMfwUrlFile},           {"", kMfwUrlFile},
  };
  for (const auto& [url, kind] : urls) EXPECT_EQ(MFW_UrlClass(url), kind) << url;
  const std::pair<uint32_t, uint32_t> types[] = {{0x201, 98}, {0x202, 96}, {0x2FF, 96}, {0x300, 97},
                                                 {0x101, 3},  {0x102, 14}, {0x203, 96}};
  for (const auto& [codec, type] : types) EXPECT_EQ(MFW_SharePayloadType(codec), type) << std::hex << codec;
}

class Players : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(device_.device().FileRoot());
    window_ = streamtest::MakeParentWindow(u"MediaflowPlayersParent");
    ASSERT_EQ(MFW_InitWithConfig(&engine_, MFW_StreamingConfig()), 0);
  }
  void TearDown() override {
    MFW_SchedulerRunPending(engine_->scheduler);
    MFW_Stop(engine_);
    MFW_Deinit(engine_);
    DestroyWindow(window_);
  }
  static void OnEvent(void* context, int event, uintptr_t code, uintptr_t) {
    static_cast<Players*>(context)->events_.emplace_back(event, code);
  }
  // Runs the scheduler on this thread until `event` (with `code`) was reported.
  bool Until(int event, uintptr_t code) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      MFW_SchedulerRunPending(engine_->scheduler);
      for (const auto& e : events_) {
        if (e.first == event && e.second == code) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool Saw(int event, uintptr_t code) const {
    for (const auto& e : events_) {
      if (e.first == event && e.second == code) return true;
    }
    return false;
  }

  platform::testing::TestDevice device_;
  HWND window_ = nullptr;
  MFW_Context* engine_ = nullptr;
  std::vector<std::pair<int, uintptr_t>> events_;
};

TEST_F(Players, OpenRequestLetsOnly3gpFilesThrough) {
  const std::string refused[] = {"\\clip.mp4", "\\clip.MP3", "\\clip", "rtsp://host/clip.3gp", "v=0\r\n",
                                 "http://host/clip.3gp", "\\clip." + std::string(40, 'g')};
  for (const std::string& url : refused) {
    MFW_Player* p = nullptr;
    EXPECT_EQ(MFW_RequestOpenUrl(engine_, &p, url.c_str(), OnEvent, this), -1) << url;
    EXPECT_EQ(p, nullptr);
  }
  MFW_Player* p = nullptr;
  EXPECT_EQ(MFW_RequestOpenUrl(engine_, &p, "\\missing.3gp", OnEvent, this), 0);
  ASSERT_TRUE(Until(6, static_cast<uintptr_t>(-1))) << "a clip that does not open is closed";
  EXPECT_TRUE(Saw(3, static_cast<uintptr_t>(-1)));
}

TEST_F(Players, ClipPlayerReportsItsPropertiesAndControls) {
  const fs::path clip = device_.device().FileRoot() / "clip.3gp";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 1 -c:v h263 " + clip.string()).c_str()), 0);
  MFW_Player* p = nullptr;
  ASSERT_EQ(MFW_RequestOpenUrl(engine_, &p, "\\clip.3gp", OnEvent, this), 0);
  ASSERT_TRUE(Until(1, 0)) << "opened: file source, decoder sink, connection";
  const MFW_PlayerView view = MFW_PlayerInspect(p);
  EXPECT_NE(view.source, nullptr);
  EXPECT_NE(view.video_sink, nullptr);
  // Rotation: a multiple of 90 is taken (450 as 90); 100 is refused.
  const uint32_t rotation_ok = 450, rotation_bad = 100;
  ASSERT_EQ(MFW_PlayerCommand(p, 13, &rotation_ok, 4), 0);
  ASSERT_TRUE(Until(8, 13));
  EXPECT_FALSE(Saw(3, kMfwPlayerProperty | 13));
  ASSERT_EQ(MFW_PlayerCommand(p, 13, &rotation_bad, 4), 0);
  ASSERT_TRUE(Until(3, kMfwPlayerProperty | 13));
  // An unknown property and a record control with argument 4 fail.
  ASSERT_EQ(MFW_PlayerCommand(p, 77, nullptr, 0), 0);
  ASSERT_TRUE(Until(3, kMfwPlayerProperty | 77));
  ASSERT_EQ(MFW_PlayerControl(p, kMfwPlayerRecord, 4), 0);
  ASSERT_TRUE(Until(3, 0));
  // Play runs the graph (a control completion of 1), stop reports 4.
  ASSERT_EQ(MFW_PlayerControl(p, kMfwPlayerPlay, 1), 0);
  ASSERT_TRUE(Until(2, 1));
  EXPECT_EQ(MFW_PlayerInspect(p).state, 1u);
  ASSERT_EQ(MFW_PlayerControl(p, kMfwPlayerStop), 0);
  ASSERT_TRUE(Until(2, 4));
  ASSERT_EQ(MFW_PlayerRelease(p), 0);
  ASSERT_TRUE(Until(6, 0));
}

// A share session closed while it streams closes only once its stop has completed.
TEST_F(Players, ShareClosedWhileStreamingClosesAfterItsStop) {
  const fs::path clip = device_.device().FileRoot() / "long.3gp";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 4 -c:v h263 " + clip.string()).c_str()), 0);
  // The peer: a socket on a port of its own that nobody reads.
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const uint16_t peer_port = ntohs(a.sin_port);
  MFW_ShareConfig config;
  config.clip_path = "\\long.3gp";
  MFW_Player* p = nullptr;
  ASSERT_EQ(MFW_CreateSendPlayer(engine_, &p, config, OnEvent, this), 0);
  ASSERT_TRUE(Until(1, 0));
  EXPECT_NE(MFW_PlayerInspect(p).streamer, nullptr);
  // The local pair reserved as the media manager reserves it: a local port 0 would put the RTCP
  // socket on port 1, which a parallel test process may hold.
  NAL_Context* nal = nullptr;
  ASSERT_EQ(NAL_GetContext(&nal), 0);
  uint16_t low = 0, high = 0;
  ASSERT_EQ(NAL_ReservePortPair(nal, &low, &high, INADDR_LOOPBACK), 0);
  MFW_StartParameters start;
  start.video = {true, 0x202, INADDR_LOOPBACK, peer_port, low, 90000, 128000};
  start.rtcp_period_ms = 0;
  ASSERT_EQ(MFW_PlayerControl(p, kMfwShareStart, reinterpret_cast<uintptr_t>(&start)), 0);
  ASSERT_TRUE(Until(2, 2)) << "streaming";
  ASSERT_EQ(MFW_PlayerRelease(p), 0);
  MFW_SchedulerRunPending(engine_->scheduler);
  ASSERT_TRUE(Until(6, 0));
  // The stop came first: no event after the close.
  EXPECT_EQ(events_.back(), (std::pair<int, uintptr_t>{6, 0}));
  ::close(peer);
}

}  // namespace
