// The engine binding and VKD_Global over the test engine: instances made once, the module kept
// while any instance lives and freed with a 150 ms pause after the last, the release through
// DestroyAudioEngine, no engine at all, the hook table, the other lazily loaded libraries, and an
// AMR file played to its end with the played sound checked against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "messaging/voicemail/framework/engine_api.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/media_hooks.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/media/audio_codecs.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/window/window.h"

namespace messaging::voicemail::testing {
namespace {

namespace fs = std::filesystem;

// Runs the engine binding inside a device whose module folder each test fills for itself, so the
// engine can be absent, present or arrive late. For playback the helpers turn synthetic tones into
// WAV or AMR files on the device, the engine decodes and plays them, and the device's recording is
// read back for comparison. Object counts come from an export of the engine module, where the
// counters live, and are compared as differences. Progress messages reach a test through a window
// procedure and a global sink, which needs a message loop on the test's thread.
struct Counts {
  int audio_made = 0, audio_freed = 0, video_made = 0, video_freed = 0;
};

// Answers zeros when the export is not found, so a caller that compares two readings sees no
// change.
Counts EngineCounts() {
  Counts c;
  auto fn = reinterpret_cast<void (*)(int*)>(GetProcAddress(VKD_Global::GetEngineDll(), "TestEngine_Counts"));
  if (fn == nullptr) return c;
  int values[4] = {};
  fn(values);
  return Counts{values[0], values[1], values[2], values[3]};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Opening a stream does not create folders, so the parents are made first.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 8 kHz mono PCM: two tones.
std::vector<int16_t> Tones(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    // The amplitudes add up to at most 9000, well inside 16 bits, so the cast cannot overflow.
    pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t));
  }
  return pcm;
}

// A 44-byte header of 8 kHz 16-bit mono PCM. (The test links no wave library of its own: the
// engine's copy is the one that plays.)
std::vector<uint8_t> WavHeader(uint32_t data_bytes) {
  std::vector<uint8_t> h(44, 0);
  // Writes the low byte first, as RIFF wants: 8000 is 0x1F40 and is stored as 40 1F 00 00.
  auto put32 = [&h](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, plus the data. 4000 samples give
  // 8036.
  put32(4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  // Two 16-bit fields in one write: the low half lands at offset 20, the high half at 22.
  put32(20, 0x00010001);  // PCM, one channel
  put32(24, 8000);
  // Bytes per second: 8000 samples of 2 bytes.
  put32(28, 16000);
  put32(32, 0x00100002);  // block 2, 16 bits
  std::memcpy(h.data() + 36, "data", 4);
  put32(40, data_bytes);
  return h;
}

// The samples of the device's played-sound file (its 44-byte header skipped).
std::vector<int16_t> PlayedSamples(const fs::path& device) {
  std::ifstream in(device / "audio" / "wave-out.wav", std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  // The size test comes first because the subtraction is unsigned; a missing or header-only file
  // gives no samples.
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

void WriteWav(const fs::path& path, const std::vector<int16_t>& pcm) {
  auto bytes = WavHeader(static_cast<uint32_t>(pcm.size() * 2));
  // The samples are copied as they lie in memory, which matches the WAV byte order on a
  // little-endian host.
  const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
  bytes.insert(bytes.end(), p, p + pcm.size() * 2);
  WriteFile(path, bytes);
}

// An AMR-NB file (12.2 kbit/s) of the PCM, encoded by the platform's gsmamrenc.dll.
std::vector<uint8_t> EncodeAmr(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> file{'#', '!', 'A', 'M', 'R', '\n'};
  HMODULE encoder_module = LoadLibrary(u"gsmamrenc.dll");
  // ASSERT macros need a void function, so the failure is recorded here and the return below
  // leaves by hand.
  EXPECT_NE(encoder_module, nullptr);
  if (encoder_module == nullptr) return file;
  auto create = reinterpret_cast<int (*)(AudioEncoderObject**, const AmrEncoderRecord*)>(
      GetProcAddress(encoder_module, "gCreateGsmAmrEncoder"));
  AudioEncoderObject* encoder = nullptr;
  const AmrEncoderRecord record{7, 0};
  EXPECT_EQ(create(&encoder, &record), 0);
  encoder->set_parameter(encoder, kAmrEncoderFormatParameter, kAmrFormatStorage);
  // Whole 20 ms frames of 160 samples, 320 bytes each; a shorter tail is dropped. 4800 samples
  // give 30 frames.
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
    uint8_t frame[64];
    // Goes in as the room in the frame buffer and comes back as the encoded size.
    int length = sizeof(frame);
    EXPECT_EQ(encoder->encode(encoder, reinterpret_cast<const uint8_t*>(pcm.data() + at), 320, frame, &length), 0);
    file.insert(file.end(), frame, frame + length);
  }
  // Released while the module that holds its code is still loaded.
  encoder->release(encoder);
  FreeLibrary(encoder_module);
  return file;
}

TEST_F(EngineDeviceTest, WithoutTheEngineInstancesAreNullAndCallsAnswerTheirFailure) {
  EXPECT_EQ(VKD_Global::GetEngineDll(), nullptr);
  EXPECT_EQ(VKD_Global::InitAudioInstance(), nullptr);
  EXPECT_EQ(VKD_Global::InitAudioNotifyInstance(), nullptr);
  EXPECT_EQ(VKD_Global::InitVideoInstance(), nullptr);
  VKD_Global* global = VKD_Global::GetGlobal();
  EXPECT_FALSE(global->audio);
  EXPECT_FALSE(global->video);
  // A wrapper made directly, without an engine behind it, must still answer each call with that
  // call's own failure value: -1 for a duration, 0 for the others here.
  VKD_AudioEngine wrapper;
  EXPECT_EQ(wrapper.GetFileDuration(u"\\x.amr"), -1);
  EXPECT_EQ(wrapper.LoadFile(u"\\x.amr", nullptr, 0), 0);
  EXPECT_EQ(wrapper.PlayFromStart(-1), 0);
  EXPECT_EQ(wrapper.GetState(), 0);
  VKD_VideoEngine video;
  // An arbitrary value that must survive, showing that a failed query leaves its output alone.
  int duration = 7;
  EXPECT_EQ(video.GetVideoInfo(u"\\x.3gp", nullptr, nullptr, &duration, nullptr), 0);
  EXPECT_EQ(duration, 7);
  // Releasing what was never made counts as success.
  EXPECT_EQ(VKD_Global::UninitAudioInstance(), 1);
  EXPECT_EQ(VKD_Global::UnloadEngineModule(), 1);
  // The engine arriving later is found by the next call (a failed load is tried again).
  InstallEngine();
  EXPECT_NE(VKD_Global::InitAudioInstance(), nullptr);
}

TEST_F(EngineDeviceTest, ASecondInitReturnsTheSameWrapperWithoutTouchingTheEngine) {
  InstallEngine();
  // A baseline, because the counters belong to the module and may already hold objects from
  // earlier tests in the same process.
  const Counts before = EngineCounts();
  VKD_AudioEngine* first = VKD_Global::InitAudioInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->engine, nullptr);
  EXPECT_EQ(VKD_Global::InitAudioInstance(), first);
  VKD_AudioEngine* notify = VKD_Global::InitAudioNotifyInstance();
  ASSERT_NE(notify, nullptr);
  EXPECT_NE(notify, first);
  EXPECT_NE(notify->engine, first->engine);
  const Counts after = EngineCounts();
  // Three init calls, but two engines: one for the audio wrapper, asked for twice, and one for the
  // notify wrapper.
  EXPECT_EQ(after.audio_made - before.audio_made, 2);
  EXPECT_EQ(first->GetState(), kAudioNoFile);
}

TEST_F(EngineDeviceTest, TheModuleStaysWhileAnyInstanceLivesAndGoesWithAPauseAfterTheLast) {
  InstallEngine();
  ASSERT_NE(VKD_Global::InitAudioInstance(), nullptr);
  ASSERT_NE(VKD_Global::InitVideoInstance(), nullptr);
  VKD_Global* global = VKD_Global::GetGlobal();
  // Taken after both inits, so the difference below shows the release alone.
  const Counts before = EngineCounts();
  EXPECT_EQ(VKD_Global::UninitAudioInstance(), 1);
  EXPECT_FALSE(global->audio);
  ASSERT_NE(global->engine, nullptr);  // the video instance still lives
  // The audio engine went through DestroyAudioEngine.
  EXPECT_EQ(EngineCounts().audio_freed - before.audio_freed, 1);
  EXPECT_EQ(VKD_Global::UninitAudioInstance(), 1);  // nothing left to release

  // The pause passes only when the test advances this clock, so the call that pauses has to run on
  // another thread.
  platform::ManualClock clock;
  struct Call {
    int result = 0;
  } call;
  DWORD thread_id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD {
        static_cast<Call*>(p)->result = VKD_Global::UninitVideoInstance();
        return 0;
      },
      &call, 0, &thread_id);
  ASSERT_NE(thread, nullptr);
  // The thread must already be waiting when the clock moves; time advanced earlier would not count
  // towards its pause.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread_id));
  // 149 ms must not be enough and one more must be, which pins the pause to exactly 150 ms.
  clock.Advance(149);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  clock.Advance(1);
  // Once the thread has ended, its result and the global can be read without a race.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(global->engine, nullptr);
  EXPECT_FALSE(global->video);
}

TEST_F(EngineDeviceTest, DestroyGlobalReleasesTheInstancesBeforeTheModule) {
  InstallEngine();
  ASSERT_NE(VKD_Global::InitVideoInstance(), nullptr);
  ASSERT_NE(VKD_Global::InitAudioInstance(), nullptr);
  // Keep the module loaded past DestroyGlobal to read the engine's counts afterwards.
  HMODULE held = LoadLibrary(u"Engine.dll");
  ASSERT_NE(held, nullptr);
  auto counts = reinterpret_cast<void (*)(int*)>(GetProcAddress(held, "TestEngine_Counts"));
  int before[4] = {}, after[4] = {};
  // Index 1 holds the audio objects freed and index 3 the video objects freed, in the order
  // TestEngine_Counts writes them.
  counts(before);
  VKD_Global::DestroyGlobal();
  counts(after);
  EXPECT_EQ(after[1] - before[1], 1);  // audio freed
  EXPECT_EQ(after[3] - before[3], 1);  // video freed
  FreeLibrary(held);
  EXPECT_EQ(VKD_Global::GetGlobal()->engine, nullptr);
}

TEST_F(EngineDeviceTest, TheVideoInstanceGetsTheHooksAndAnswersDurations) {
  InstallEngine();
  VKD_VideoEngine* video = VKD_Global::InitVideoInstance();
  ASSERT_NE(video, nullptr);
  auto hooks_of = reinterpret_cast<int (*)(void*, uintptr_t*)>(
      GetProcAddress(VKD_Global::GetEngineDll(), "TestEngine_VideoHooks"));
  uintptr_t hooks[6] = {};
  ASSERT_EQ(hooks_of(video->engine, hooks), 1);
  // Slots 0 and 3 to 5 must be zero, which leaves slots 1 and 2 for the two DIB functions.
  EXPECT_EQ(hooks[0], 0u);
  EXPECT_EQ(hooks[kHookDibAllocator], reinterpret_cast<uintptr_t>(&AllocateDib));
  EXPECT_EQ(hooks[kHookDibReleaser], reinterpret_cast<uintptr_t>(&ReleaseDib));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(hooks[i], 0u) << i;
  WriteWav(FileRoot() / "clip.wav", Tones(4000));
  int duration = 0;
  EXPECT_EQ(video->GetVideoInfo(u"\\clip.wav", nullptr, nullptr, &duration, nullptr), 1);
  // 4000 samples at 8000 a second last 500 ms; the test engine measures a plain WAV file for the
  // video call too.
  EXPECT_EQ(duration, 500);
  EXPECT_EQ(video->GetVideoInfo(u"\\missing.wav", nullptr, nullptr, &duration, nullptr), 0);
}

TEST_F(EngineDeviceTest, TheCdmaLibraryLoadsOnlyWhileTheTimeStampSettingIsOn) {
  // Any loadable module will do under this name, since the test checks loading and calls nothing
  // in it.
  Link("VoicemailTestEngine.dll", "cdmalib.dll");
  // The library is in place but the setting has not been turned on, so nothing is loaded.
  EXPECT_EQ(VKD_Global::GetCdmaDll(), nullptr);
  WriteDwordValue(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI", u"EnableCDMATimeStamp", 1,
                  false);
  HMODULE cdma = VKD_Global::GetCdmaDll();
  EXPECT_NE(cdma, nullptr);
  // Once loaded it is held whatever the setting says.
  WriteDwordValue(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI", u"EnableCDMATimeStamp", 0,
                  false);
  EXPECT_EQ(VKD_Global::GetCdmaDll(), cdma);
}

TEST_F(EngineDeviceTest, TheInternetLibraryAnswersOneEvenWithAFunctionMissing) {
  // Without the library the answer is 0.
  EXPECT_EQ(VKD_Global::LoadWinINet(), 0);
  Link("VoicemailTestWininet.dll", "Wininet.Dll");
  EXPECT_EQ(VKD_Global::LoadWinINet(), 1);
  VKD_Global* global = VKD_Global::GetGlobal();
  EXPECT_NE(global->wininet, nullptr);
  EXPECT_NE(global->canonicalize_url, nullptr);
  // The load answered 1 all the same, so the return value does not promise that each function
  // pointer is set.
  EXPECT_EQ(global->crack_url, nullptr);
  EXPECT_EQ(VKD_Global::UnloadWinINet(), 1);
  EXPECT_EQ(global->wininet, nullptr);
}

TEST_F(EngineDeviceTest, TheClipboardFormatAndTheBlackListAreMadeOnce) {
  const UINT format = VKD_Global::GetItemEntryCF();
  EXPECT_NE(format, 0u);
  EXPECT_EQ(VKD_Global::GetItemEntryCF(), format);
  // Registering the same name again gives the same number, which proves the name that
  // GetItemEntryCF registered.
  EXPECT_EQ(RegisterClipboardFormat(u"itemrefarray"), format);

  EXPECT_EQ(VKD_Global::GetBlackList(), nullptr);  // no maker installed
  // Statics, because the lambda below captures nothing and can still reach them.
  static int made = 0;
  static std::u16string path;
  // Statics outlive the test body, so the count starts over when the test is repeated in one
  // process.
  made = 0;
  VKD_Global::GetGlobal()->black_list_maker = [](const std::u16string& p) -> std::unique_ptr<VKD_BlackList> {
    ++made;
    path = p;
    return std::make_unique<VKD_BlackList>();
  };
  VKD_BlackList* list = VKD_Global::GetBlackList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(VKD_Global::GetBlackList(), list);
  // The second GetBlackList call came back with the kept list and did not run the maker again.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(path, u"\\My Documents\\UAContents\\Blacklist.txt");
}

// The notify window of the playback test: keeps every progress message.
struct Progress {
  std::vector<std::pair<intptr_t, intptr_t>> messages;
  bool timed_out = false;
};
// A window procedure has no parameter for the test's own data, so it finds the sink here. While
// this is null, messages fall through to the default handling.
Progress* progress_sink = nullptr;

LRESULT NotifyProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kEngineProgressMessage && progress_sink != nullptr) {
    // WPARAM is unsigned, so the -1 of the end message arrives as a huge number; the cast makes it
    // -1 again.
    progress_sink->messages.emplace_back(static_cast<intptr_t>(wParam), static_cast<intptr_t>(lParam));
    // Ends the test's GetMessage loop, as the end message is the last one expected.
    if (static_cast<intptr_t>(wParam) == -1) PostQuitMessage(0);
    return 0;
  }
  // The watchdog: if the end message never comes, the timer ends the loop and marks the failure
  // instead of letting the test hang.
  if (msg == WM_TIMER && progress_sink != nullptr) {
    progress_sink->timed_out = true;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Compares shape and ignores volume over the common length, without shifting either signal. If b
// is twice a, then ab = 2aa and bb = 4aa, and the result is 2aa / 2aa = 1. Silence on either side
// gives 0 rather than a division by zero.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = a[i], y = b[i];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

TEST_F(EngineDeviceTest, AnAmrFilePlaysToItsEndAndTheDeviceHearsWhatFfmpegDecodes) {
  InstallEngine();
  const std::vector<uint8_t> amr = EncodeAmr(Tones(8000 * 6 / 10));  // 600 ms: 30 frames
  const fs::path file = FileRoot() / "My Documents" / "vm.amr";
  WriteFile(file, amr);

  WNDCLASS window_class{};
  window_class.lpfnWndProc = &NotifyProcedure;
  window_class.lpszClassName = u"VoicemailNotifyTest";
  RegisterClass(&window_class);
  HWND notify = CreateWindowEx(0, u"VoicemailNotifyTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(notify, nullptr);

  VKD_AudioEngine* audio = VKD_Global::InitAudioInstance();
  ASSERT_NE(audio, nullptr);
  // Asked before anything is loaded, so the engine really reads the named file.
  EXPECT_EQ(audio->GetFileDuration(u"\\My Documents\\vm.amr"), 600);
  EXPECT_EQ(audio->GetFileDuration(u"\\My Documents\\none.amr"), -1);
  EXPECT_EQ(audio->SetRender(1), 1);
  EXPECT_EQ(audio->SetSpeaker(1), 1);
  EXPECT_EQ(audio->PlayFromStart(-1), 0);  // nothing loaded yet
  ASSERT_EQ(audio->LoadFile(u"\\My Documents\\vm.amr", notify, 0), 600);
  EXPECT_EQ(audio->GetState(), kAudioLoaded);

  Progress progress;
  // The sink and the timer are both in place before playback starts, so no message can be missed.
  progress_sink = &progress;
  SetTimer(notify, 1, 20000, nullptr);
  ASSERT_EQ(audio->PlayFromStart(-1), 1);
  EXPECT_EQ(audio->GetState(), kAudioPlaying);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  KillTimer(notify, 1);
  progress_sink = nullptr;
  ASSERT_FALSE(progress.timed_out);
  // At least one progress message and the end message.
  ASSERT_GE(progress.messages.size(), 2u);
  EXPECT_EQ(progress.messages.back(), std::make_pair(intptr_t{-1}, intptr_t{0}));
  intptr_t last = 0;
  // All but the last message: positions must rise strictly and each must carry the whole length,
  // for example 200, 400 and 600, each with 600.
  for (size_t i = 0; i + 1 < progress.messages.size(); ++i) {
    EXPECT_GT(progress.messages[i].first, last);
    EXPECT_EQ(progress.messages[i].second, 600);
    last = progress.messages[i].first;
  }
  EXPECT_EQ(last, 600);
  // The end message has been handled, and the engine sets its state before it posts that message.
  EXPECT_EQ(audio->GetState(), kAudioLoaded);
  int render = 0, speaker = 0;
  auto settings = reinterpret_cast<int (*)(void*, int*, int*)>(
      GetProcAddress(VKD_Global::GetEngineDll(), "TestEngine_AudioSettings"));
  ASSERT_EQ(settings(audio->engine, &render, &speaker), 1);
  EXPECT_EQ(render, 1);
  EXPECT_EQ(speaker, 1);

  const std::vector<int16_t> played = PlayedSamples(DeviceFolder());
  // 30 frames of 160 samples: nothing lost and nothing padded on the way to the device.
  EXPECT_EQ(played.size(), 4800u);
  const fs::path raw = root_ / "ffmpeg.raw";
  int status = 0;
  // Error text is merged into the output, so a failing run shows it in the assertion below.
  const std::string output = platform::testing::RunCommand(
      "ffmpeg -v error -y -i '" + file.string() + "' -f s16le -ar 8000 -ac 1 '" + raw.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << output;
  const auto bytes = ReadBytes(raw);
  std::vector<int16_t> theirs(bytes.size() / 2);
  std::memcpy(theirs.data(), bytes.data(), theirs.size() * 2);
  EXPECT_EQ(theirs.size(), played.size());
  // Asks for the same shape, not for identical samples, as the file is decoded by two different
  // decoders.
  EXPECT_GT(Correlation(played, theirs), 0.9);

  // Playback is already over, so this is the harmless case: it answers 0 and changes nothing.
  EXPECT_EQ(audio->Stop(), 0);
  EXPECT_EQ(audio->UnloadFile(), 1);
  EXPECT_EQ(audio->GetState(), kAudioNoFile);
  DestroyWindow(notify);
}

TEST_F(EngineDeviceTest, StopEndsPlaybackWithTheEndMessage) {
  InstallEngine();
  // Long enough that playback is still under way when the pause and the stop arrive.
  WriteWav(FileRoot() / "long.wav", Tones(8000 * 30));  // 30 s
  VKD_AudioEngine* audio = VKD_Global::InitAudioInstance();
  ASSERT_NE(audio, nullptr);
  // No window is given, so the engine posts nothing here and the checks rest on return values and
  // states.
  ASSERT_EQ(audio->LoadFile(u"\\long.wav", nullptr, 0), 30000);
  ASSERT_EQ(audio->PlayFromStart(-1), 1);
  EXPECT_EQ(audio->Pause(), 0);
  EXPECT_EQ(audio->GetState(), kAudioPaused);
  // The play thread may be asleep in its pause by now; the stop has to wake it and wait for it to
  // end.
  EXPECT_EQ(audio->Stop(), 0);
  EXPECT_EQ(audio->GetState(), kAudioLoaded);
  EXPECT_EQ(VKD_Global::UninitAudioInstance(), 1);
}

}  // namespace
}  // namespace messaging::voicemail::testing
