// Engine.dll's voice recorder loaded by name, recording from wave in fed by a WAV file that sox
// made: its notifications read by a test window, its QCP and AMR files read back by ffprobe and
// ffmpeg and played through Engine's own audio player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/codec/engine/engine.h"
#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace media::engine {
namespace {

using platform::testing::Eventually;
using platform::testing::RunCommand;

// Drives the recorder through function pointers taken from the loaded DLL and judges it by two
// things: the messages its window receives and the files it leaves. The window procedure appends
// each recorder message to one shared list, which fills as a test pumps its message queue, so a
// test pumps before it reads the list. The fixture prepares the sound, the window and the exports.
// The tests then start an engine, wait for notes, stop or destroy it, and hand the file to outside
// tools. The AMR tests that record run on a manual clock, which makes their buffer times exact.
struct RecordNote {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool operator==(const RecordNote&) const = default;
};
// Filled by the window procedure on the thread that owns the window, which is the test's own, so
// it needs no lock. It outlives a single test, so SetUp empties it.
std::vector<RecordNote> g_record_notes;

LRESULT RecordNotifyProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The three recorder messages are consecutive: 1244 time, 1245 size, 1246 end. The range test
  // relies on that order.
  if (message >= kRecordTimeMessage && message <= kRecordEndMessage) {
    g_record_notes.push_back({message, wparam, lparam});
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// Lets gtest print the values when two note lists differ. It must stay in the namespace of
// RecordNote to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const RecordNote& n) {
  return out << "(" << n.message << ", " << n.wparam << ", " << n.lparam << ")";
}

// decltype takes each signature from engine.h without calling or linking the function, so a
// changed declaration reaches these pointers by itself. They are valid while the module stays
// loaded.
struct RecordExports {
  HMODULE module = nullptr;
  decltype(&GetRecordEngine) get = nullptr;
  decltype(&Record_Start) start = nullptr;
  decltype(&Record_Stop) stop = nullptr;
  decltype(&DestroyRecordEngine) destroy = nullptr;
  decltype(&GetAudioEngine) get_audio = nullptr;
  decltype(&DestroyAudioEngine) destroy_audio = nullptr;
  decltype(&Audio_LoadFile) load = nullptr;
};

// A failed ASSERT here leaves this helper and not SetUp, which goes on to the next export. gtest
// still skips the test body after a fatal failure during SetUp.
template <typename T>
void BindExport(HMODULE module, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(GetProcAddress(module, name));
  ASSERT_NE(*slot, nullptr) << name;
}

class RecordEngineTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here still leads to TearDown, which is why TearDown checks the module
  // handle before freeing it.
  void SetUp() override {
    x_.module = LoadLibrary(u"\\Windows\\Engine.dll");
    ASSERT_NE(x_.module, nullptr);
    BindExport(x_.module, "GetRecordEngine", &x_.get);
    BindExport(x_.module, "Record_Start", &x_.start);
    BindExport(x_.module, "Record_Stop", &x_.stop);
    BindExport(x_.module, "DestroyRecordEngine", &x_.destroy);
    BindExport(x_.module, "GetAudioEngine", &x_.get_audio);
    BindExport(x_.module, "DestroyAudioEngine", &x_.destroy_audio);
    BindExport(x_.module, "Audio_LoadFile", &x_.load);
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordNotifyProc;
    wc.lpszClassName = u"RecordTestNotify";
    RegisterClass(&wc);
    // No size and no WS_VISIBLE: the window exists just to receive the notifications.
    notify_ = CreateWindowEx(0, u"RecordTestNotify", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(notify_, nullptr);
    g_record_notes.clear();
    Capture("tone.wav", "sine 440 vol 0.5");
  }
  // The tests destroy their engines in their own bodies, because the code behind the pointers goes
  // away with FreeLibrary. The registry store is closed last.
  void TearDown() override {
    DestroyWindow(notify_);
    UnregisterClass(u"RecordTestNotify", nullptr);
    if (x_.module != nullptr) FreeLibrary(x_.module);
    platform::reg::CloseStore();
  }

  // Wave in records `synth` (sox's words for 2 s of sound) from a WAV file, read at each open.
  void Capture(const std::string& name, const std::string& synth) {
    const std::string file = Host(name);
    int status = -1;
    // The format is 8000 Hz, mono, 16-bit signed, so 2 s are 16000 samples. sox writes its
    // complaints to stderr, which is joined to the captured output.
    RunCommand("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + file + "' synth 2 " + synth + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "sox";
    // The driver is given the device's name for the file: tone.wav becomes \tone.wav. The name is
    // widened character by character, so it has to be ASCII.
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"CaptureFile",
                                         u"\\" + std::u16string(name.begin(), name.end())),
              ERROR_SUCCESS);
  }
  // Maps a file in the device's root to the host: what the engine calls \rec.qcp is fs/rec.qcp
  // under the device folder.
  std::string Host(const std::string& name) const { return (device_.Folder() / "fs" / name).string(); }

  // Empties the queue without waiting. The null window handle takes the messages of every window
  // this thread owns.
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  static size_t Count(UINT message) {
    size_t n = 0;
    for (const RecordNote& note : g_record_notes) n += note.message == message;
    return n;
  }
  // Pumps inside the polled condition, since the count cannot grow otherwise. More than `count`
  // notes may have arrived when it returns true.
  static bool PumpUntil(UINT message, size_t count) {
    return Eventually([&] {
      Pump();
      return Count(message) >= count;
    });
  }
  // Keeps the order of arrival within one message, so sizes and times can be checked without
  // fixing how the two interleave.
  static std::vector<RecordNote> Only(UINT message) {
    std::vector<RecordNote> notes;
    for (const RecordNote& note : g_record_notes) {
      if (note.message == message) notes.push_back(note);
    }
    return notes;
  }

  // The file decoded by ffmpeg: its samples, and what ffmpeg said at -v error (nothing when clean).
  struct Decoded {
    std::vector<int16_t> samples;
    std::string errors;
  };
  Decoded Decode(const std::string& name) const {
    const std::string file = Host(name);
    Decoded d;
    const std::string errors = Host(name + ".errors");
    // The samples come through stdout, so the messages go to a file of their own. Joined to stdout
    // they would be read as sound.
    const std::string raw = RunCommand("ffmpeg -v error -i '" + file + "' -f s16le -acodec pcm_s16le - 2>'" + errors + "'");
    // Two bytes make a sample, and an odd last byte would be dropped. The copy takes the s16le
    // bytes as they are, which needs a little-endian host.
    d.samples.resize(raw.size() / 2);
    std::memcpy(d.samples.data(), raw.data(), d.samples.size() * 2);
    d.errors = RunCommand("cat '" + errors + "'");
    return d;
  }
  // Sums in double: one int16 square can reach 2^30, so two of them would already overflow an int.
  // No samples give 0 instead of a division by zero.
  static double Rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
  }
  std::string Probe(const std::string& name) const {
    return RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" +
                      Host(name) + "'");
  }
  // With an error_code, file_size returns the largest uintmax_t for a missing file instead of
  // throwing, so the comparison fails as an ordinary expectation.
  static uintmax_t Size(const std::string& file) {
    std::error_code ec;
    return std::filesystem::file_size(file, ec);
  }
  // The duration Engine's audio player gives the file.
  int PlayerDuration(const std::u16string& path) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Clipsource.dll"), S_OK);
    EXPECT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
    for (const char16_t* ext : {u".amr", u".qcp"}) {
      EXPECT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\") + ext,
                                           u"Source Filter", u"{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}"),
                0);
    }
    // The player comes after the registrations, so that the filters and the source filter for both
    // extensions are in place, and it is destroyed before COM is closed.
    void* player = x_.get_audio();
    const int ms = x_.load(player, path.c_str(), notify_, 0);
    x_.destroy_audio(&player);
    CoUninitialize();
    return ms;
  }

  // Constructed before SetUp and destroyed after TearDown, so the module, the registry and the
  // files have a device around them throughout.
  platform::testing::TestDevice device_;
  RecordExports x_;
  HWND notify_ = nullptr;
};

TEST_F(RecordEngineTest, NullEnginesAndRefusedStarts) {
  void* qcelp = x_.get(kRecordQcelp);
  void* other = x_.get(2);
  ASSERT_NE(qcelp, nullptr);
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* what;
    int got;
    int want;
  };
  // A braced list is evaluated from left to right, so the first stop of `qcelp` really comes
  // before any start on it. Refused starts give 0, while a stop on an existing engine gives 1 even
  // with nothing to stop.
  const Case cases[] = {
      {"start without an engine", x_.start(nullptr, u"\\a.qcp", notify_, 1000), 0},
      {"stop without an engine", x_.stop(nullptr), 0},
      {"stop before any start", x_.stop(qcelp), 1},
      {"type 2", x_.start(other, u"\\a.qcp", notify_, 1000), 0},
      {"stop of type 2", x_.stop(other), 1},
      {"QCELP without a path", x_.start(qcelp, u"", notify_, 1000), 0},
      {"QCELP with a null path", x_.start(qcelp, nullptr, notify_, 1000), 0},
      {"QCELP without a window", x_.start(qcelp, u"\\a.qcp", nullptr, 1000), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  x_.destroy(&qcelp);
  x_.destroy(&other);
  EXPECT_EQ(qcelp, nullptr);
  // Both a null argument and a pointer to a null engine must be accepted.
  x_.destroy(nullptr);
  void* none = nullptr;
  x_.destroy(&none);
  // Without this pump the list would be empty whatever the refused starts had posted.
  Pump();
  EXPECT_TRUE(g_record_notes.empty());
  EXPECT_FALSE(std::filesystem::exists(Host("a.qcp")));
}

// 894 bytes: 20 frames of 35 bytes after the 194-byte header, 400 ms.
TEST_F(RecordEngineTest, QcelpStopsAtTheLimitWithAQcpFileThatFfmpegDecodes) {
  void* engine = x_.get(kRecordQcelp);
  ASSERT_EQ(x_.start(engine, u"\\rec.qcp", notify_, 894), 1);
  ASSERT_TRUE(PumpUntil(kRecordEndMessage, 1));
  std::vector<RecordNote> sizes;
  std::vector<RecordNote> times;
  // The size notes carry the sound bytes so far and their limit without the header, 894 - 194 =
  // 700. The time notes carry 20 ms a frame out of 400. Frame 3 gives (105, 700) and (60, 400).
  for (uint32_t f = 1; f <= 20; ++f) {
    sizes.push_back({kRecordSizeMessage, 35 * f, 700});
    times.push_back({kRecordTimeMessage, 20 * f, 400});
  }
  EXPECT_EQ(Only(kRecordSizeMessage), sizes);
  EXPECT_EQ(Only(kRecordTimeMessage), times);
  EXPECT_EQ(g_record_notes.back(), (RecordNote{kRecordEndMessage, 0, 0}));
  EXPECT_EQ(Count(kRecordEndMessage), 1u);
  // The recording has already ended by itself, and stopping it still answers 1.
  EXPECT_EQ(x_.stop(engine), 1);
  x_.destroy(&engine);

  EXPECT_EQ(Size(Host("rec.qcp")), 894u);
  EXPECT_EQ(Probe("rec.qcp"), "codec_name=qcelp\nsample_rate=8000\nchannels=1\n");
  const Decoded tone = Decode("rec.qcp");
  EXPECT_EQ(tone.errors, "");
  // 20 frames of 160 samples each.
  EXPECT_EQ(tone.samples.size(), 3200u) << "400 ms";
  EXPECT_EQ(PlayerDuration(u"\\rec.qcp"), 400);

  // The encoder follows the level: silence records quieter than the tone.
  Capture("silence.wav", "sine 440 vol 0");
  engine = x_.get(kRecordQcelp);
  // Otherwise the end note of the first recording would satisfy the wait below at once.
  g_record_notes.clear();
  ASSERT_EQ(x_.start(engine, u"\\quiet.qcp", notify_, 894), 1);
  ASSERT_TRUE(PumpUntil(kRecordEndMessage, 1));
  x_.destroy(&engine);
  const Decoded quiet = Decode("quiet.qcp");
  EXPECT_EQ(quiet.errors, "");
  ASSERT_EQ(quiet.samples.size(), 3200u);
  EXPECT_GT(Rms(tone.samples), 3 * Rms(quiet.samples));
}

TEST_F(RecordEngineTest, QcelpRecordsUntilStoppedAndASecondStartReplacesTheFirst) {
  void* engine = x_.get(kRecordQcelp);
  // A limit of 1 MiB holds (1048576 - 194) / 35 = 29953 frames, about ten minutes, so it cannot be
  // what ends this recording.
  ASSERT_EQ(x_.start(engine, u"\\first.qcp", notify_, 1 << 20), 1);
  ASSERT_TRUE(PumpUntil(kRecordTimeMessage, 3));
  // The second start stops the first recording, which ends its file, and records anew.
  ASSERT_EQ(x_.start(engine, u"\\second.qcp", notify_, 894), 1);
  // One end note comes from the replaced recording and one from the second reaching its limit.
  ASSERT_TRUE(PumpUntil(kRecordEndMessage, 2));
  x_.destroy(&engine);
  Pump();
  const auto first_end = std::find(g_record_notes.begin(), g_record_notes.end(), RecordNote{kRecordEndMessage, 0, 0});
  ASSERT_NE(first_end, g_record_notes.end());
  // Counts the time notes before the first end note, which leaves out the frames of the second
  // recording. How many there are depends on timing, so the file is checked against this count.
  const auto first_frames = static_cast<size_t>(std::count_if(g_record_notes.begin(), first_end, [](const RecordNote& n) {
    return n.message == kRecordTimeMessage;
  }));
  const Decoded first = Decode("first.qcp");
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(first.samples.size(), first_frames * 160);
  // RIFF chunks are padded to an even length. Three frames give 194 + 105 + 1 = 300 bytes, and 20
  // frames need no pad, which keeps the second file at 894.
  EXPECT_EQ(Size(Host("first.qcp")), 194 + 35 * first_frames + (first_frames & 1)) << "a pad byte after odd data";
  EXPECT_EQ(Size(Host("second.qcp")), 894u);
  EXPECT_EQ(Decode("second.qcp").samples.size(), 3200u);
}

// A file that cannot be written: the QCELP recording ends at once (no 1246: it never began) and
// its stop does not wait; AMR refuses the start.
TEST_F(RecordEngineTest, AFileThatCannotBeWrittenEndsTheRecording) {
  // /dev/full can be opened, but each write to it fails with "no space left", so the failure comes
  // after the open.
  std::filesystem::create_symlink("/dev/full", Host("full.qcp"));
  std::filesystem::create_symlink("/dev/full", Host("full.amr"));
  void* qcelp = x_.get(kRecordQcelp);
  ASSERT_EQ(x_.start(qcelp, u"\\full.qcp", notify_, 894), 1);
  EXPECT_EQ(x_.stop(qcelp), 1);
  x_.destroy(&qcelp);
  void* amr = x_.get(kRecordAmr);
  EXPECT_EQ(x_.start(amr, u"\\full.amr", notify_, 1000), 0);
  // Here the open itself has to fail, unlike with the link above.
  EXPECT_EQ(x_.start(amr, u"\\no such folder\\x.amr", notify_, 1000), 0);
  x_.destroy(&amr);
  Pump();
  EXPECT_TRUE(g_record_notes.empty());
}

// Limit 1000: 625 ms raised to the minimum of 1000 ms. On the manual clock each 200 ms buffer
// brings (1245, bytes, 1000) and (1244, ms, 1000); 1246 comes once at 1000 ms. The device runs on
// until the stop, but the file ends at the limit.
TEST_F(RecordEngineTest, AmrEndsAtItsDurationLimitAndTheFileStopsGrowing) {
  platform::ManualClock clock;
  void* engine = x_.get(kRecordAmr);
  ASSERT_EQ(x_.start(engine, u"\\rec.amr", notify_, 1000), 1);
  std::vector<RecordNote> expected;
  for (uint32_t b = 1; b <= 5; ++b) {
    SCOPED_TRACE(b);
    // The step is split into 199 + 1 ms to show that a buffer is reported at 200 ms and not
    // earlier.
    clock.Advance(199);
    Pump();
    EXPECT_EQ(Count(kRecordTimeMessage), b - 1);
    clock.Advance(1);
    ASSERT_TRUE(PumpUntil(kRecordTimeMessage, b));
    // 200 ms are 10 frames of 32 bytes, hence 320 a buffer. The 6 bytes of the file's magic are
    // not counted.
    expected.push_back({kRecordSizeMessage, 320 * b, 1000});
    expected.push_back({kRecordTimeMessage, 200 * b, 1000});
  }
  expected.push_back({kRecordEndMessage, 0, 0});
  ASSERT_TRUE(PumpUntil(kRecordEndMessage, 1));
  EXPECT_EQ(g_record_notes, expected);
  // 6 + 1600 = 1606 bytes, above the 1000 asked for, because the raised duration decides where the
  // file ends.
  const auto at_limit = Size(Host("rec.amr"));
  EXPECT_EQ(at_limit, 6u + 50 * 32) << "the magic and 50 frames of 12.2 kbit/s";
  // Five more buffers of time pass with the device still running, which would show up in the file
  // size or the notes if they were recorded.
  for (int b = 0; b < 5; ++b) clock.Advance(200);
  EXPECT_EQ(x_.stop(engine), 1);
  EXPECT_EQ(x_.stop(engine), 1) << "a second stop does nothing";
  Pump();
  EXPECT_EQ(g_record_notes, expected) << "nothing after the end, and no 1246 from the stop";
  x_.destroy(&engine);
  EXPECT_EQ(Size(Host("rec.amr")), at_limit);

  EXPECT_EQ(Probe("rec.amr"), "codec_name=amr_nb\nsample_rate=8000\nchannels=1\n");
  const Decoded decoded = Decode("rec.amr");
  EXPECT_EQ(decoded.errors, "");
  EXPECT_EQ(decoded.samples.size(), 8000u) << "1000 ms";
  // The tone is there: 440 Hz by sox's rough measure, and loud.
  const std::string wav = Host("decoded.wav");
  RunCommand("ffmpeg -v error -i '" + Host("rec.amr") + "' '" + wav + "'");
  const std::string stat = RunCommand("sox '" + wav + "' -n stat 2>&1");
  const size_t at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  // 18 is the length of the label searched for, spaces included, and atof skips the blanks before
  // the number.
  EXPECT_NEAR(std::atof(stat.c_str() + at + 18), 440, 40) << stat;
  // A sine at half of full scale has an RMS near 11600, so 5000 leaves ample room for the codec's
  // losses.
  EXPECT_GT(Rms(decoded.samples), 5000);
  EXPECT_EQ(PlayerDuration(u"\\rec.amr"), 1000);
}

// Stopped before its limit: the file holds what was recorded until then.
TEST_F(RecordEngineTest, AmrStoppedEarlyKeepsWhatItRecorded) {
  platform::ManualClock clock;
  void* engine = x_.get(kRecordAmr);
  // 12.2 kbit/s frames take 32 bytes per 20 ms, or 1.6 bytes per ms, so 16000 bytes become the
  // 10000 ms expected below.
  ASSERT_EQ(x_.start(engine, u"\\early.amr", notify_, 16000), 1);
  for (uint32_t b = 1; b <= 3; ++b) {
    clock.Advance(200);
    ASSERT_TRUE(PumpUntil(kRecordTimeMessage, b));
  }
  EXPECT_EQ(Only(kRecordTimeMessage).back(), (RecordNote{kRecordTimeMessage, 600, 10000}));
  EXPECT_EQ(Only(kRecordSizeMessage).back(), (RecordNote{kRecordSizeMessage, 960, 16000}));
  EXPECT_EQ(x_.stop(engine), 1);
  x_.destroy(&engine);
  Pump();
  // An AMR stop sends no end note, whereas a QCELP recording replaced by a new start does send
  // one.
  EXPECT_EQ(Count(kRecordEndMessage), 0u);
  const Decoded decoded = Decode("early.amr");
  EXPECT_EQ(decoded.errors, "");
  // 600 ms are 30 frames of 160 samples.
  EXPECT_EQ(decoded.samples.size(), 4800u);
}

}  // namespace
}  // namespace media::engine
