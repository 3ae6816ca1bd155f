// Engine.dll loaded by name and driven as the voicemail viewer drives it: files through
// Clipsource.dll and Tonedecode.dll into wave out, the notifications read by a test window on
// the manual clock, and the played sound measured by sox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "media/codec/clipsource/tests/fixture.h"
#include "media/codec/engine/engine.h"
#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/registry/registry.h"

namespace media::engine {
namespace {

constexpr char16_t kClipsource[] = u"{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}";

// One notification as it arrived. A position of -1, seen as an all-ones WPARAM, marks the end of
// playback.
struct Progress {
  WPARAM position;
  LPARAM duration;
};
// Global because the window procedure gets no fixture pointer. It grows while messages are pumped
// and also inside calls such as stop, which notify directly.
std::vector<Progress> g_progress;

LRESULT NotifyProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kProgressMessage) {
    g_progress.push_back({wparam, lparam});
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The exports, bound by name as the viewer binds them.
struct Exports {
  // The slots take their types from the declarations in the engine's header, so a changed
  // signature there shows up where the tests call it.
  HMODULE module = nullptr;
  decltype(&GetAudioEngine) get = nullptr;
  decltype(&DestroyAudioEngine) destroy = nullptr;
  decltype(&Audio_Init) init = nullptr;
  decltype(&Audio_SetRender) set_render = nullptr;
  decltype(&Audio_SetSpeaker) set_speaker = nullptr;
  decltype(&Audio_LoadFile) load = nullptr;
  decltype(&Audio_UnloadFile) unload = nullptr;
  decltype(&Audio_Play) play = nullptr;
  decltype(&Audio_Pause) pause = nullptr;
  decltype(&Audio_Stop) stop = nullptr;
  decltype(&Audio_GetState) state = nullptr;
  decltype(&Audio_GetEngineType) engine_type = nullptr;
  decltype(&Audio_GetAudioFileDuration) duration = nullptr;
  decltype(&Audio_IsUseVideoPlayer) use_video = nullptr;
  decltype(&Video_SetConfig) video_config = nullptr;
};

template <typename T>
void Bind(HMODULE module, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(GetProcAddress(module, name));
  // A fatal assertion returns from this function alone, so SetUp carries on and every missing
  // export is reported by name.
  ASSERT_NE(*slot, nullptr) << name;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM must be up on this thread before the server modules are registered and before the engine
    // is used.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Clipsource.dll"), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
    // Maps the extensions to a source filter in the engine's own registry branch, where the load
    // looks for them.
    for (const char16_t* ext : {u".amr", u".awb"}) {
      ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\") + ext,
                                           u"Source Filter", kClipsource),
                0);
    }
    x_.module = LoadLibrary(u"\\Windows\\Engine.dll");
    ASSERT_NE(x_.module, nullptr);
    Bind(x_.module, "GetAudioEngine", &x_.get);
    Bind(x_.module, "DestroyAudioEngine", &x_.destroy);
    Bind(x_.module, "Audio_Init", &x_.init);
    Bind(x_.module, "Audio_SetRender", &x_.set_render);
    Bind(x_.module, "Audio_SetSpeaker", &x_.set_speaker);
    Bind(x_.module, "Audio_LoadFile", &x_.load);
    Bind(x_.module, "Audio_UnloadFile", &x_.unload);
    Bind(x_.module, "Audio_Play", &x_.play);
    Bind(x_.module, "Audio_Pause", &x_.pause);
    Bind(x_.module, "Audio_Stop", &x_.stop);
    Bind(x_.module, "Audio_GetState", &x_.state);
    Bind(x_.module, "Audio_GetEngineType", &x_.engine_type);
    Bind(x_.module, "Audio_GetAudioFileDuration", &x_.duration);
    Bind(x_.module, "Audio_IsUseVideoPlayer", &x_.use_video);
    Bind(x_.module, "Video_SetConfig", &x_.video_config);

    WNDCLASS wc{};
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = u"EngineTestNotify";
    RegisterClass(&wc);
    notify_ = CreateWindowEx(0, u"EngineTestNotify", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(notify_, nullptr);
    // The list outlives each test, so leftovers from the previous one have to go.
    g_progress.clear();
    engine_ = x_.get();
    ASSERT_NE(engine_, nullptr);
    // The made-up instance value reappears in hex in the engine's window class name,
    // DShow_Audio_WCLS_5A0, which a test below looks up.
    ASSERT_EQ(x_.init(engine_, u"\\Windows", reinterpret_cast<HINSTANCE>(0x5A0), nullptr), 1);
  }
  void TearDown() override {
    // The engine goes first, while its library is still loaded, COM is still up and the
    // notification window still exists.
    x_.destroy(&engine_);
    EXPECT_EQ(engine_, nullptr);
    DestroyWindow(notify_);
    UnregisterClass(u"EngineTestNotify", nullptr);
    if (x_.module != nullptr) FreeLibrary(x_.module);
    CoUninitialize();
    platform::reg::CloseStore();
  }

  // Dispatches what the thread's queue holds (timer ticks, graph events).
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // Pumps until a notification has come (or the bound passes).
  static bool PumpUntil(size_t count) {
    return platform::testing::Eventually([&] {
      Pump();
      return g_progress.size() >= count;
    });
  }
  // Looks at the newest entry only, so the list must be cleared before a second play; otherwise
  // the old end notification would count.
  static bool Ended() { return !g_progress.empty() && g_progress.back().position == static_cast<WPARAM>(-1); }
  // Steps the clock by 20 ms at each look until the end notification comes: buffers that reach
  // wave out after the clock has passed their time play from then on.
  static bool PlayToEnd(platform::ManualClock& clock) {
    return platform::testing::Eventually([&] {
      clock.Advance(20);
      Pump();
      return Ended();
    });
  }
  // An AMR frame lasts 20 ms, so 50 frames make the 1000 ms that the tests expect from a load.
  std::u16string AmrFile(const std::string& name, int frames) {
    return clipsource::testing::WriteDeviceFile(device_, name, clipsource::testing::EncodeAmrNb(frames));
  }
  static std::string Sox(const std::string& arguments) {
    // The stat effect writes its report to standard error, so that is merged into the captured
    // output.
    return platform::testing::RunCommand("sox " + arguments + " 2>&1");
  }
  static double PlayedSeconds() {
    // soxi -D prints the length in seconds as a plain number.
    return std::atof(platform::testing::RunCommand("soxi -D '" + platform::media::PlayedWavFile().string() + "'").c_str());
  }
  static std::string MaximumAmplitude() {
    const std::string stat = Sox("'" + platform::media::PlayedWavFile().string() + "' -n stat");
    const size_t at = stat.find("Maximum amplitude:");
    // 18 is the length of the label searched for. The rest of the line keeps its leading spaces,
    // which atof skips.
    return at == std::string::npos ? "" : stat.substr(at + 18, stat.find('\n', at) - at - 18);
  }

  platform::testing::TestDevice device_;
  Exports x_;
  void* engine_ = nullptr;
  HWND notify_ = nullptr;
};

TEST_F(EngineTest, NullEnginesAndFixedAnswers) {
  struct Case {
    const char* what;
    int got;
    int want;
  };
  // The calls run while the array is initialized, top to bottom, so the fresh-engine rows see the
  // state left by those above them. The loop afterwards only compares.
  const Case cases[] = {
      {"Audio_Init", x_.init(nullptr, nullptr, nullptr, nullptr), -1},
      {"Audio_SetRender", x_.set_render(nullptr, 1), 0},
      {"Audio_SetSpeaker", x_.set_speaker(nullptr, 1), 0},
      {"Audio_LoadFile", x_.load(nullptr, u"\\a.amr", nullptr, 0), -1},
      {"Audio_UnloadFile", x_.unload(nullptr), -1},
      {"Audio_Play", x_.play(nullptr, 0, -1, 0, 1), -1},
      {"Audio_Pause", x_.pause(nullptr), -1},
      {"Audio_Stop", x_.stop(nullptr), -1},
      {"Audio_GetState", x_.state(nullptr), -1},
      {"Audio_GetAudioFileDuration", x_.duration(nullptr, u"\\a.amr", 0), -1},
      {"Audio_GetEngineType", x_.engine_type(), 2},
      {"Audio_IsUseVideoPlayer", x_.use_video(), 0},
      {"Video_SetConfig", x_.video_config(), 0},
      // A fresh engine: nothing loaded, so nothing plays, pauses or stops.
      {"state", x_.state(engine_), kNoFile},
      {"play unloaded", x_.play(engine_, 0, -1, 0, 1), 0},
      {"pause unloaded", x_.pause(engine_), 0},
      {"stop unloaded", x_.stop(engine_), 0},
      {"unload unloaded", x_.unload(engine_), 1},
      {"speaker without the maker's renderer", x_.set_speaker(engine_, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Both forms of nothing are accepted: no handle slot at all, and a slot that holds null.
  x_.destroy(nullptr);
  void* none = nullptr;
  x_.destroy(&none);
  EXPECT_EQ(none, nullptr);
  // None of the refused calls may have sent a notification, not even the stop.
  EXPECT_TRUE(g_progress.empty());
}

TEST_F(EngineTest, ProgressOnEveryTickThenTheEndAndAfterStop) {
  const std::u16string file = AmrFile("voice.amr", 50);
  // Time moves only when the test advances it, which is what makes exact positions possible below.
  platform::ManualClock clock;
  ASSERT_EQ(x_.load(engine_, file.c_str(), notify_, 0), 1000);
  EXPECT_EQ(x_.state(engine_), kLoaded);
  EXPECT_NE(FindWindow(u"DShow_Audio_WCLS_5A0", nullptr), nullptr);
  ASSERT_EQ(x_.play(engine_, 0, -1, 0, 100), 1);
  EXPECT_EQ(x_.state(engine_), kPlaying);
  // Nine steps of 100 ms stop at 900, short of the 1000 ms clip, so the end cannot mix with the
  // ticks being counted.
  for (int tick = 1; tick <= 9; ++tick) {
    clock.Advance(100);
    ASSERT_TRUE(PumpUntil(static_cast<size_t>(tick))) << tick;
    EXPECT_EQ(g_progress.back().position, static_cast<WPARAM>(100 * tick));
    EXPECT_EQ(g_progress.back().duration, 1000);
  }
  // Exactly one notification for each step: more would mean that ticks come without the clock
  // moving.
  ASSERT_EQ(g_progress.size(), 9u);
  // The stream ends with the last buffer played: the end notification, the state unchanged.
  ASSERT_TRUE(PlayToEnd(clock));
  // Leaves out the last entry, the end notification, whose all-ones position would break the upper
  // bound.
  for (size_t i = 9; i + 1 < g_progress.size(); ++i) {
    EXPECT_GE(g_progress[i].position, g_progress[i - 1].position);
    EXPECT_LE(g_progress[i].position, 1000u);  // held at the clip's end
  }
  // The end notification carries 0 where the ticks carry the clip's duration.
  EXPECT_EQ(g_progress.back().duration, 0);
  EXPECT_EQ(x_.state(engine_), kPlaying);
  const size_t before = g_progress.size();
  clock.Advance(100);
  Pump();
  EXPECT_EQ(g_progress.size(), before);  // no ticks after the end
  EXPECT_EQ(x_.stop(engine_), 0);
  // No pump in between: stop delivers its end notification before it returns, even though the clip
  // had already ended.
  ASSERT_EQ(g_progress.size(), before + 1);
  EXPECT_EQ(g_progress.back().position, static_cast<WPARAM>(-1));
  EXPECT_EQ(x_.state(engine_), kLoaded);
  // 50 frames of 20 ms reach wave out in full, neither cut short nor padded.
  EXPECT_NEAR(PlayedSeconds(), 1.0, 1e-6);
  EXPECT_GT(std::atof(MaximumAmplitude().c_str()), 0.05) << MaximumAmplitude();
  EXPECT_EQ(x_.unload(engine_), 1);
  EXPECT_EQ(x_.state(engine_), kNoFile);
  // Unloading destroys the engine's helper window, so the class lookup finds nothing.
  EXPECT_EQ(FindWindow(u"DShow_Audio_WCLS_5A0", nullptr), nullptr);
}

TEST_F(EngineTest, PlayRangePauseAndResume) {
  const std::u16string file = AmrFile("long.amr", 300);
  platform::ManualClock clock;
  ASSERT_EQ(x_.load(engine_, file.c_str(), notify_, 0), 6000);
  // Plays from 2000 to 5000 ms of a 6000 ms clip.
  ASSERT_EQ(x_.play(engine_, 2000, 5000, 0, 1), 1);
  clock.Advance(500);
  ASSERT_TRUE(PumpUntil(1));
  // Positions count from the start of the clip, not of the range: 2000 + 500.
  EXPECT_EQ(g_progress.back().position, 2500u);
  EXPECT_EQ(x_.pause(engine_), 0);
  EXPECT_EQ(x_.state(engine_), kPaused);
  const size_t paused_at = g_progress.size();
  clock.Advance(700);
  Pump();
  // No ticks come while paused, although 700 ms pass on the clock.
  EXPECT_EQ(g_progress.size(), paused_at);
  ASSERT_EQ(x_.play(engine_, 0, -1, 0, 1), 1);  // resumes where it paused
  EXPECT_EQ(x_.state(engine_), kPlaying);
  clock.Advance(500);
  ASSERT_TRUE(PumpUntil(paused_at + 1));
  // The paused time does not count and the start argument of 0 is ignored on a resume: 2500 + 500,
  // not 3700 or 500.
  EXPECT_EQ(g_progress.back().position, 3000u);
  ASSERT_TRUE(PlayToEnd(clock));
  x_.stop(engine_);
  // The range is 5000 - 2000 ms long. The pause adds no sound, and the tolerance allows for range
  // edges that do not fall exactly on the limits.
  EXPECT_NEAR(PlayedSeconds(), 3.0, 0.2);

  // After the range, a play without a stop goes to the end.
  g_progress.clear();
  ASSERT_EQ(x_.play(engine_, 4000, -1, 0, 1), 1);
  ASSERT_TRUE(PlayToEnd(clock));
  // 6000 - 4000 ms. Had the earlier stop at 5000 been kept, about 1 second would have played.
  EXPECT_NEAR(PlayedSeconds(), 2.0, 0.2);
}

TEST_F(EngineTest, SilentPlayDoesNotSilenceTheNextOne) {
  const std::u16string file = AmrFile("voice.amr", 25);
  platform::ManualClock clock;
  ASSERT_EQ(x_.load(engine_, file.c_str(), notify_, 0), 500);
  // The order matters: the silent play comes first, so the second pass shows that its volume
  // setting did not stick.
  for (int audible : {0, 1}) {
    SCOPED_TRACE(audible);
    g_progress.clear();
    ASSERT_EQ(x_.play(engine_, 0, -1, 0, audible), 1);
    ASSERT_TRUE(PlayToEnd(clock));
    x_.stop(engine_);
    // A silent play still runs for the whole clip; only the samples are zero.
    EXPECT_NEAR(PlayedSeconds(), 0.5, 1e-6);
    if (audible == 0) {
      EXPECT_EQ(std::atof(MaximumAmplitude().c_str()), 0.0) << MaximumAmplitude();
    } else {
      EXPECT_GT(std::atof(MaximumAmplitude().c_str()), 0.05) << MaximumAmplitude();
    }
  }
}

TEST_F(EngineTest, SourcesByExtension) {
  const std::vector<uint8_t> amr = clipsource::testing::EncodeAmrNb(50);
  // The same AMR bytes go under every name, so differences in the results come from the extension
  // and not from the content.
  for (const char* name : {"voice.amr", "voice.wma", "voice.mp3", "voice.wav", "voice.xyz", "VOICE.AMR"}) {
    clipsource::testing::WriteDeviceFile(device_, name, amr);
  }
  // Both files have a mapped extension but no usable sound: one lacks the AMR header, the other
  // has the AMR-WB header and a single byte after it.
  clipsource::testing::WriteDeviceFile(device_, "junk.amr", std::vector<uint8_t>(300, 0x33));
  clipsource::testing::WriteDeviceFile(device_, "cut.awb", {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n', 0x44});
  // This mapping is in the platform's branch, not the engine's, so .wma shows the second place
  // that is searched.
  ASSERT_EQ(platform::reg::WriteString(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.wma", u"Source Filter", kClipsource), 0);
  struct Case {
    const char16_t* file;
    int duration;
  };
  const Case cases[] = {
      {u"\\voice.amr", 1000},  // the engine's registry map
      {u"\\VOICE.AMR", 1000},  // extensions compare without case
      {u"\\voice.wma", 1000},  // the default source: the platform's map of the extension
      {u"\\voice.xyz", -1},    // no source for the extension
      {u"\\voice.mp3", -1},    // no MP3 source on this device
      {u"\\voice.wav", -1},    // no WAV source on this device
      {u"\\junk.amr", -1},
      {u"\\cut.awb", -1},
      {u"\\missing.amr", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file, c.file + std::char_traits<char16_t>::length(c.file)));
    EXPECT_EQ(x_.load(engine_, c.file, notify_, 0), c.duration);
    EXPECT_EQ(x_.state(engine_), c.duration < 0 ? kNoFile : kLoaded);
    // Unloading answers 1 after a failed load too, so each case starts from an empty engine.
    EXPECT_EQ(x_.unload(engine_), 1);
  }
  // The engine's map wins over the platform's; an empty value fails the build.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\.amr", u"Source Filter", u""), 0);
  ASSERT_EQ(platform::reg::WriteString(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.amr", u"Source Filter", kClipsource), 0);
  EXPECT_EQ(x_.load(engine_, u"\\voice.amr", notify_, 0), 1000);
  x_.unload(engine_);
}

TEST_F(EngineTest, DurationWithAndWithoutAFileLoaded) {
  const std::u16string one = AmrFile("one.amr", 50);
  const std::u16string two = AmrFile("two.amr", 100);
  // With nothing loaded the duration is read from the named file, and the engine stays empty
  // afterwards.
  EXPECT_EQ(x_.duration(engine_, two.c_str(), 0), 2000);
  EXPECT_EQ(x_.state(engine_), kNoFile);
  EXPECT_EQ(x_.duration(engine_, u"\\missing.amr", 0), -1);
  ASSERT_EQ(x_.load(engine_, one.c_str(), notify_, 0), 1000);
  EXPECT_EQ(x_.duration(engine_, two.c_str(), 0), 1000);  // the loaded file's
  EXPECT_EQ(x_.state(engine_), kLoaded);
}

TEST_F(EngineTest, RendererFlagFallsBackToTheGraphsRendererAndIsClearedByStop) {
  const std::u16string file = AmrFile("voice.amr", 25);
  platform::ManualClock clock;
  // The flag is set before the load, while no graph exists yet.
  EXPECT_EQ(x_.set_render(engine_, 1), 1);
  ASSERT_EQ(x_.load(engine_, file.c_str(), notify_, 0), 500);
  EXPECT_EQ(x_.set_speaker(engine_, 1), 0);  // the maker's renderer is not on this device
  ASSERT_EQ(x_.play(engine_, 0, -1, 0, 1), 1);
  clock.Advance(100);
  ASSERT_TRUE(PumpUntil(1));
  EXPECT_EQ(x_.stop(engine_), 0);
  EXPECT_EQ(x_.unload(engine_), 1);
  // A second load in a row: the first unloaded cleanly.
  ASSERT_EQ(x_.load(engine_, file.c_str(), notify_, 0), 500);
  // No unload in between: loading over a loaded clip has to replace it and leave the engine ready.
  ASSERT_EQ(x_.load(engine_, file.c_str(), notify_, 0), 500);
  EXPECT_EQ(x_.state(engine_), kLoaded);
}

}  // namespace
}  // namespace media::engine
