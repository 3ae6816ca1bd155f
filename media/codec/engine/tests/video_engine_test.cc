// The video player of Engine.dll on 3GP clips made by ffmpeg (H.263 and AMR): the fitting of the
// video window, the notifications on the manual clock, the backlight requirement held while it
// plays, the frames drawn on the device screen against ffmpeg's decode, clip information and the
// first-frame bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/tests/fixture.h"
#include "media/codec/engine/engine.h"
#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/devices/device_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/media/dshow.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/ui/screen/screen.h"

namespace media::engine {
namespace {

// Exercises the player through its linked functions, in the order a caller uses them: set the
// parent and region, load, play, pause or stop, unload. The fixture provides what playback depends
// on: registered filters, a running backlight driver, a visible parent window and two bitmap
// callbacks. The parent's procedure collects the player's notes in a shared list, which grows as
// the tests pump messages. Pictures are compared pixel by pixel with ffmpeg's, within a tolerance.
// After each test the fixture also checks that the backlight has been let go.
constexpr char16_t kVideoClipsource[] = u"{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}";

struct Note {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// Tests clear it before a step whose notes they want to tell from earlier ones, and SetUp clears
// it because it outlives a test.
std::vector<Note> g_notes;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The mouse message is collected too, because the player passes taps on its video window to the
  // parent. The rest gets the default handling.
  if (message == kProgressMessage || message == kVideoEndMessage || message == WM_LBUTTONDOWN) {
    g_notes.push_back({message, wparam, lparam});
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The viewer's bitmaps: a 40-byte header (no colour table) and rows padded to 4 bytes.
void* AllocateBitmap(int width, int height, int bits) {
  // Rounds the bits of a row up to whole 32-bit words. 100 pixels of 24 bits give 2431 / 32 = 75
  // words, 300 bytes; 101 pixels give 76 words, 304 bytes.
  const size_t row = (size_t(width) * bits + 31) / 32 * 4;
  // One block holds the header and the rows, so a single free releases both. calloc leaves the
  // pixels zero until the engine fills them.
  auto* block = static_cast<uint8_t*>(std::calloc(1, 40 + row * height));
  VideoBitmapHeader header{40, width, height, 1, static_cast<uint16_t>(bits), 0, 0, 0, 0, 0, 0};
  std::memcpy(block, &header, sizeof(header));
  return block;
}
// Must match calloc above. The test also calls it directly for a bitmap the engine has handed
// over.
void ReleaseBitmap(void* block) { std::free(block); }

// Looks through the power requirements now in force. The device name is compared whole, colon
// included.
bool HoldsBacklight() {
  for (const auto& r : platform::power::Requirements()) {
    if (r.device == u"BKL1:") return true;
  }
  return false;
}

// Mean absolute difference per channel of two 0x00RRGGBB pictures of the same size.
double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // 255 is the largest difference possible, so pictures of unequal size, or none at all, fail
  // whatever limit the caller sets.
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Takes blue, green and red in turn. Each is cast to int before subtracting, since an unsigned
    // difference below zero would wrap around.
    for (int shift : {0, 8, 16}) sum += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
  }
  return sum / (a.size() * 3.0);
}

class VideoEngineTest : public ::testing::Test {
 protected:
  // The order matters: COM is up before the modules register, and the driver's registry entries
  // are imported before the device manager loads from them.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (const char16_t* module : {u"\\Windows\\Clipsource.dll", u"\\Windows\\Tonedecode.dll", u"\\Windows\\ClipInfo.dll"}) {
      ASSERT_EQ(platform::com::RegisterServerModule(module), S_OK);
    }
    // The backlight driver, BKL1:, in an in-process device manager.
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(GLOWDRV_REG, &error), ERROR_SUCCESS) << error.message;
    drivers_ = std::make_unique<platform::devices::DeviceManager>();
    drivers_->InstallInProcess();
    // Exactly one driver must load, the backlight, or the requirement checks would have no BKL1:
    // to refer to.
    ASSERT_EQ(drivers_->LoadAll(), 1u);
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\.3gp",
                                         u"Source Filter", kVideoClipsource),
              0);
    WNDCLASS wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"VideoEngineTestParent";
    RegisterClass(&wc);
    // At (0, 0) and 240 wide like the screen, so the rectangles given to the engine are screen
    // coordinates as well.
    parent_ = CreateWindowEx(0, u"VideoEngineTestParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(parent_, nullptr);
    g_notes.clear();
    engine_ = GetVideoEngine();
    ASSERT_NE(engine_, nullptr);
    // The callbacks travel as integers in a table indexed by the kHook constants. The slots not
    // set here stay 0.
    hooks_[kHookAllocateBitmap] = reinterpret_cast<uintptr_t>(&AllocateBitmap);
    hooks_[kHookReleaseBitmap] = reinterpret_cast<uintptr_t>(&ReleaseBitmap);
    ASSERT_EQ(Video_Init(engine_, nullptr, reinterpret_cast<HINSTANCE>(0x5A0), hooks_), 1);
  }
  void TearDown() override {
    // The engine goes first, while its parent window, the drivers and COM still exist. The
    // backlight check follows at once, so a requirement left behind fails whichever test caused
    // it.
    DestroyVideoEngine(&engine_);
    EXPECT_EQ(engine_, nullptr);
    EXPECT_FALSE(HoldsBacklight());
    DestroyWindow(parent_);
    UnregisterClass(u"VideoEngineTestParent", nullptr);
    drivers_.reset();
    CoUninitialize();
    platform::reg::CloseStore();
  }

  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  static size_t Count(UINT message) {
    size_t n = 0;
    for (const Note& note : g_notes) n += note.message == message;
    return n;
  }
  // The latest note of `message`: the player's ticks may come after it.
  static Note Last(UINT message) {
    // Searches from the newest note backwards. If there is none, it returns a zeroed note, whose
    // message is 0.
    for (auto it = g_notes.rbegin(); it != g_notes.rend(); ++it) {
      if (it->message == message) return *it;
    }
    return {};
  }
  // The video window: the parent's child.
  RECT VideoRect() const {
    // GW_CHILD gives the first child, and the player's window is the one child these tests expect.
    // Without a child the rectangle stays all zero.
    RECT r{};
    HWND child = GetWindow(parent_, GW_CHILD);
    if (child != nullptr) GetWindowRect(child, &r);
    return r;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> drivers_;
  // A member, so the table lives as long as the engine does, whether or not the engine keeps a
  // pointer to it.
  uintptr_t hooks_[8] = {};
  void* engine_ = nullptr;
  HWND parent_ = nullptr;
};

TEST_F(VideoEngineTest, NullEnginesAndFixedAnswers) {
  struct Case {
    const char* what;
    intptr_t got;
    intptr_t want;
  };
  int w = 0;
  // The calls run in list order while the table is built, so the later rows see an engine that has
  // not loaded a file. Window and engine pointers are cast to integers to share one table. A null
  // engine mostly gives -1, the functions returning pointers give null, and an engine without a
  // file mostly gives 0.
  const Case cases[] = {
      {"Video_Init", Video_Init(nullptr, nullptr, nullptr, nullptr), -1},
      {"Video_SetEngine", reinterpret_cast<intptr_t>(Video_SetEngine(nullptr, parent_, 0, 0, 1, 1)), 0},
      {"Video_LoadFile", Video_LoadFile(nullptr, u"\\a.3gp", 0), -1},
      {"Video_UnloadFile", Video_UnloadFile(nullptr), -1},
      {"Video_Play", Video_Play(nullptr, 1), -1},
      {"Video_Pause", Video_Pause(nullptr), -1},
      {"Video_Stop", Video_Stop(nullptr), -1},
      {"Video_GetState", Video_GetState(nullptr), -1},
      {"Video_GetParentWnd", reinterpret_cast<intptr_t>(Video_GetParentWnd(nullptr)), 0},
      {"Video_GetDuration", Video_GetDuration(nullptr), -1},
      {"Video_ResetRegion", reinterpret_cast<intptr_t>(Video_ResetRegion(nullptr, parent_, 0, 0, 1, 1)), 0},
      {"Video_CaptureCurrentFrame", Video_CaptureCurrentFrame(nullptr), 0},
      {"Video_GetFlag", Video_GetFlag(nullptr), -1},
      {"Video_GetEngineType", Video_GetEngineType(), 7},
      {"Video_GetVideoInfo", Video_GetVideoInfo(nullptr, u"\\a.3gp", &w, nullptr, nullptr, nullptr), -1},
      {"info without outputs", Video_GetVideoInfo(engine_, u"\\a.3gp", nullptr, nullptr, nullptr, nullptr), 0},
      {"info of an empty path", Video_GetVideoInfo(engine_, u"", &w, nullptr, nullptr, nullptr), 0},
      {"info of a missing file", Video_GetVideoInfo(engine_, u"\\missing.3gp", &w, nullptr, nullptr, nullptr), 0},
      // A fresh engine: no file.
      {"state", Video_GetState(engine_), 1},
      {"duration", Video_GetDuration(engine_), 0},
      {"play unloaded", Video_Play(engine_, 1), 0},
      {"pause unloaded", Video_Pause(engine_), 0},
      {"stop unloaded", Video_Stop(engine_), 0},
      {"unload unloaded", Video_UnloadFile(engine_), 1},
      {"capture", Video_CaptureCurrentFrame(engine_), 0},
      {"flag", Video_GetFlag(engine_), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Success returns the engine itself, where the null engine above got null.
  EXPECT_EQ(Video_SetEngine(engine_, parent_, 0, 40, 240, 220), engine_);
  EXPECT_EQ(Video_GetParentWnd(engine_), parent_);
  DestroyVideoEngine(nullptr);
}

TEST_F(VideoEngineTest, TheVideoWindowIsFittedAndCentredInTheRectangle) {
  struct Case {
    const char* size;
    RECT want;  // screen coordinates: the parent is at (0, 0)
  };
  // The region runs from (0, 40) to (240, 220), so it is 240 x 180. The small clip leaves margins
  // of (240 - 176) / 2 = 32 and (180 - 144) / 2 = 18, which puts its top at 58. The large one is
  // scaled by 625 / 1000 to 220 x 180 and keeps a margin of 10 at each side.
  const Case cases[] = {
      {"176x144", {32, 58, 32 + 176, 58 + 144}},   // fits: no scaling
      {"352x288", {10, 40, 10 + 220, 40 + 180}},   // k = min(681, 625) = 625
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::u16string clip = clipsource::testing::Make3gp(device_, std::string("clip") + c.size + ".3gp", 1, 5, c.size);
    ASSERT_FALSE(clip.empty());
    // The last two arguments are the right and bottom edges, not a width and a height.
    Video_SetEngine(engine_, parent_, 0, 40, 240, 220);
    ASSERT_GE(Video_LoadFile(engine_, clip.c_str(), 0), 0);
    ASSERT_EQ(Video_GetState(engine_), 0);
    ASSERT_EQ(Video_Play(engine_, 1), 1);
    const RECT r = VideoRect();
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
    // A tap on the video goes through the player's window to the caller.
    g_notes.clear();
    // The lparam packs x = 32 in the low word and y = 16 in the high word. It must arrive
    // unchanged, so the point is not converted to the parent's coordinates.
    PostMessage(GetWindow(parent_, GW_CHILD), WM_LBUTTONDOWN, 1, 0x00100020);
    ASSERT_TRUE(platform::testing::Eventually([&] {
      Pump();
      return Count(WM_LBUTTONDOWN) > 0;
    }));
    EXPECT_EQ(Last(WM_LBUTTONDOWN).lparam, 0x00100020);
    // A new region refits the window.
    EXPECT_EQ(Video_ResetRegion(engine_, parent_, 0, 0, 176, 144), nullptr);
    // Both clips end at this size: the small one fits exactly, and the large one is scaled by 500
    // / 1000.
    const RECT moved = VideoRect();
    EXPECT_EQ(moved.right - moved.left, 176);
    EXPECT_EQ(moved.bottom - moved.top, 144);
    ASSERT_EQ(Video_UnloadFile(engine_), 1);
    EXPECT_EQ(GetWindow(parent_, GW_CHILD), nullptr) << "the video window goes with the clip";
  }
}

TEST_F(VideoEngineTest, PlaysToTheEndOnTheClockDrawingEveryFrameWhileHoldingTheBacklight) {
  const std::u16string clip = clipsource::testing::Make3gp(device_, "clip.3gp", 2, 5);
  ASSERT_FALSE(clip.empty());
  const auto host = device_.device().FileRoot() / "clip.3gp";
  // Created before the clip is loaded, so playback is under its control from the start. Time
  // stands still between calls to Advance.
  platform::ManualClock clock;
  Video_SetEngine(engine_, parent_, 0, 40, 240, 220);
  ASSERT_GE(Video_LoadFile(engine_, clip.c_str(), 0), 0);
  ASSERT_EQ(Video_GetState(engine_), 0);
  // The exact value is kept, because the progress and end notes below must carry the same number.
  const int duration = Video_GetDuration(engine_);
  EXPECT_NEAR(duration, 2000, 40);
  EXPECT_NE(FindWindow(u"DShow_Video_WCLS", nullptr), nullptr);
  EXPECT_FALSE(HoldsBacklight());
  ASSERT_EQ(Video_Play(engine_, 1), 1);
  // The states seen in these tests are 0 loaded, 1 no file, 2 stopped, 3 playing and 4 paused.
  EXPECT_EQ(Video_GetState(engine_), 3);
  EXPECT_EQ(Video_Play(engine_, 1), 0) << "playing already";
  EXPECT_TRUE(HoldsBacklight());
  // Ticks carry the position on the clock and the duration.
  for (int step = 1; step <= 3; ++step) {
    clock.Advance(100);
    // Drops the notes collected for the previous position, so the wait needs a fresh one.
    g_notes.clear();
    ASSERT_TRUE(platform::testing::Eventually([&] {
      Pump();
      return Count(kProgressMessage) > 0;
    }));
    EXPECT_EQ(Last(kProgressMessage).wparam, static_cast<WPARAM>(100 * step));
    EXPECT_EQ(Last(kProgressMessage).lparam, duration);
  }
  // Paused, the backlight goes; playing again, it is asked for again.
  ASSERT_EQ(Video_Pause(engine_), 1);
  EXPECT_EQ(Video_GetState(engine_), 4);
  EXPECT_FALSE(HoldsBacklight());
  ASSERT_EQ(Video_Play(engine_, 1), 1);
  EXPECT_TRUE(HoldsBacklight());
  g_notes.clear();
  ASSERT_TRUE(platform::testing::Eventually([&] {
    // The clock moves inside the polled condition, because the clip cannot reach its end while
    // time stands still. From 300 ms to about 2000 it takes some 34 steps of 50 ms.
    clock.Advance(50);
    Pump();
    return Count(kVideoEndMessage) > 0;
  }));
  EXPECT_EQ(Last(kVideoEndMessage).wparam, 0u);
  EXPECT_EQ(Last(kVideoEndMessage).lparam, duration);
  EXPECT_EQ(Video_GetState(engine_), 3) << "the end leaves the state";

  // The last frame on the screen, in the video window (32, 58, 176 x 144), against ffmpeg's.
  int width = 0;
  int height = 0;
  const std::vector<uint32_t> screen = platform::ui::ScreenImage(&width, &height);
  // The copy below steps through the image by this width, with rows stored from the top down.
  ASSERT_EQ(width, 240);
  std::vector<uint32_t> shown;
  for (int y = 58; y < 58 + 144; ++y) {
    for (int x = 32; x < 32 + 176; ++x) shown.push_back(screen[size_t(y) * width + x]);
  }
  // Frames count from 0, so 19 is the twentieth and last. The comma is escaped because ffmpeg
  // would otherwise take it as the start of the next filter.
  const std::string rgb = platform::testing::RunCommand("ffmpeg -v error -i '" + host.string() +
                                                        "' -vf 'select=eq(n\\,19)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // An ASSERT, as the loop below indexes the bytes without further checks: 176 x 144 x 3 = 76032.
  ASSERT_EQ(rgb.size(), 176u * 144 * 3);
  std::vector<uint32_t> reference(176 * 144);
  for (size_t i = 0; i < reference.size(); ++i) {
    // char may be signed, so each byte passes through uint8_t first. Otherwise 0xFF would widen to
    // 0xFFFFFFFF and spill into the other channels.
    reference[i] = uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 | uint8_t(rgb[3 * i + 2]);
  }
  EXPECT_LT(MeanDifference(shown, reference), 8.0);
  // Row 50 lies above the video and row 300 below it, since the video covers rows 58 to 201. Equal
  // colours there show that nothing was drawn outside the fitted window.
  EXPECT_EQ(screen[size_t(50) * width + 120], screen[size_t(300) * width + 120]) << "above the video: the window";

  g_notes.clear();
  ASSERT_EQ(Video_Stop(engine_), 1);
  EXPECT_EQ(Video_GetState(engine_), 2);
  // Stopping sends an end note of its own, even after the clip has played out. The list was
  // cleared just before, so this one is not the earlier note.
  ASSERT_EQ(Count(kVideoEndMessage), 1u);
  EXPECT_EQ(Last(kVideoEndMessage).lparam, duration);
  EXPECT_FALSE(HoldsBacklight());
  EXPECT_EQ(Video_Stop(engine_), 1) << "stopped already";
  ASSERT_EQ(Video_UnloadFile(engine_), 1);
  EXPECT_EQ(Video_GetState(engine_), 1);
  // This window was there after loading. Unloading must take it away, not merely hide it.
  EXPECT_EQ(FindWindow(u"DShow_Video_WCLS", nullptr), nullptr);
}

TEST_F(VideoEngineTest, ClipInformationAndTheFirstFrameBitmap) {
  const std::u16string clip = clipsource::testing::Make3gp(device_, "clip.3gp", 1, 5);
  ASSERT_FALSE(clip.empty());
  int width = 0;
  int height = 0;
  int duration = 0;
  int kind = -1;
  ASSERT_EQ(Video_GetVideoInfo(engine_, clip.c_str(), &width, &height, &duration, &kind), 1);
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 144);
  EXPECT_NEAR(duration, 1000, 40);
  EXPECT_EQ(kind, 0) << "audio and video";
  // Outputs the caller does not want may be null, as long as one is given; with none the call
  // returns 0.
  ASSERT_EQ(Video_GetVideoInfo(engine_, clip.c_str(), nullptr, &height, nullptr, nullptr), 1);

  // k = min(100 x 1000 / 176, 100 x 1000 / 144) = 568: 100 x 82.
  int box[2] = {100, 100};
  // `box` goes in as the largest size allowed and comes back as the size used. 176 x 0.568 = 99.97
  // and 144 x 0.568 = 81.8, so the sizes are rounded to the nearest; cutting off the fraction
  // would give 99 x 81.
  void* bitmap = Video_LoadFirstFrame(engine_, clip.c_str(), box);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(box[0], 100);
  EXPECT_EQ(box[1], 82);
  VideoBitmapHeader header{};
  std::memcpy(&header, bitmap, sizeof(header));
  EXPECT_EQ(header.biWidth, 100);
  EXPECT_EQ(header.biHeight, 82);
  EXPECT_EQ(header.biBitCount, 24);
  // Bottom-up BGR rows against ffmpeg's first frame at that size.
  const auto* pixels = static_cast<const uint8_t*>(bitmap) + 40;
  // 300 bytes are already a multiple of 4, so these rows carry no padding.
  const size_t row = (100 * 3 + 3) / 4 * 4;
  const std::string rgb = platform::testing::RunCommand(
      "ffmpeg -v error -i '" + (device_.device().FileRoot() / "clip.3gp").string() +
      "' -frames:v 1 -vf scale=100:82 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(rgb.size(), 100u * 82 * 3);
  std::vector<uint32_t> got;
  std::vector<uint32_t> want;
  for (int y = 0; y < 82; ++y) {
    // The bitmap's first row is the bottom of the picture, so picture row 0 is read from stored
    // row 81.
    const uint8_t* in = pixels + row * (81 - y);
    for (int x = 0; x < 100; ++x) {
      got.push_back(uint32_t(in[3 * x + 2]) << 16 | uint32_t(in[3 * x + 1]) << 8 | in[3 * x]);
      const size_t i = (size_t(y) * 100 + x) * 3;
      want.push_back(uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]));
    }
  }
  // Wider than the limit for the screen, because here the two pictures have also been scaled by
  // different code.
  EXPECT_LT(MeanDifference(got, want), 12.0);
  // The bitmap belongs to the caller, who releases it with the counterpart of the allocation hook.
  ReleaseBitmap(bitmap);

  // Without video: kind 1 and no picture (-1); without the hooks: nothing.
  const auto audio_only = device_.device().FileRoot() / "voice.3gp";
  // Copies the sound track unchanged and leaves the video out, which gives a valid clip without a
  // picture.
  platform::testing::RunCommand("ffmpeg -v error -y -i '" + (device_.device().FileRoot() / "clip.3gp").string() +
                                "' -vn -c:a copy -f 3gp '" + audio_only.string() + "'");
  ASSERT_EQ(Video_GetVideoInfo(engine_, u"\\voice.3gp", &width, &height, &duration, &kind), 1);
  EXPECT_EQ(kind, 1);
  // A clip without video gives -1 and not null, so a caller has to test for both before using the
  // pointer.
  EXPECT_EQ(Video_LoadFirstFrame(engine_, u"\\voice.3gp", box), reinterpret_cast<void*>(intptr_t{-1}));
  uintptr_t none[8] = {};
  // A second Init replaces the callbacks and succeeds even with an empty table. It comes last
  // because the engine cannot allocate bitmaps afterwards.
  ASSERT_EQ(Video_Init(engine_, nullptr, nullptr, none), 1);
  EXPECT_EQ(Video_LoadFirstFrame(engine_, clip.c_str(), box), nullptr);
}

}  // namespace
}  // namespace media::engine
