// A stand-in for the playback engine `Engine.dll` with the exports the viewer binds: 8 kHz 16-bit
// mono WAV files and AMR-NB files ("#!AMR\n", decoded through GSMAMRDLL.dll), played through wave
// out on a thread of the engine, with the progress message after every buffer and (-1, 0) at the
// end of the stream or on a stop. Loaded by the tests as Engine.dll from a \Windows folder of
// their own.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/engine_api.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/audio_codecs.h"
#include "platform/media/wav_file.h"
#include "platform/media/wave.h"

namespace {

using namespace messaging::voicemail;

// Decodes a whole file into 8 kHz samples when it is loaded, then lets a play thread hand them to
// wave out one buffer at a time. The exported calls run on the caller's thread and share one
// AudioEngine with that play thread: the mutex covers state and position, while two atomic flags
// and the control event steer the thread. A file has to be loaded before it can be played. A
// natural end is reported by the thread itself, a stop by Audio_Stop once the thread has gone.
// Video objects play nothing; they keep what they were given and answer durations.
constexpr uint32_t kRate = 8000;
// A 4800-sample file goes out as three buffers, so its progress positions are 200, 400 and 600 ms.
constexpr size_t kBufferSamples = 1600;  // 200 ms

// These count over all engines in the process, so a reader has to compare two readings rather than
// expect absolute values.
std::atomic<int> audio_made{0}, audio_freed{0}, video_made{0}, video_freed{0};

// A null path, a path the device cannot map and a file that does not open all give an empty
// vector.
std::vector<uint8_t> ReadFile(const char16_t* path) {
  if (path == nullptr) return {};
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return {};
  std::ifstream in(*host, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Appends frame by frame and succeeds if at least one sample came out, so a damaged tail costs the
// rest of the file but not the frames before it.
bool DecodeAmr(const std::vector<uint8_t>& bytes, std::vector<int16_t>* pcm) {
  HMODULE codec = LoadLibrary(u"GSMAMRDLL.dll");
  if (codec == nullptr) return false;
  auto create = reinterpret_cast<int (*)(AudioDecoderObject**)>(GetProcAddress(codec, "gCreateGsmAmrDecoder"));
  AudioDecoderObject* decoder = nullptr;
  bool ok = create != nullptr && create(&decoder) == 0 && decoder != nullptr;
  if (ok) {
    decoder->set_parameter(decoder, kAmrDecoderFormatParameter, kAmrFormatStorage);
    for (size_t at = 6; at < bytes.size();) {
      // In and out: the bytes left go in, the bytes consumed come back and move `at` forward.
      int length = static_cast<int>(bytes.size() - at);
      int16_t samples[160];
      int pcm_length = sizeof(samples);
      // A length of zero or less would leave `at` where it is and loop forever, so it ends the
      // decoding like an error does.
      if (decoder->decode(decoder, bytes.data() + at, &length, reinterpret_cast<uint8_t*>(samples), &pcm_length) != 0 ||
          length <= 0) {
        break;
      }
      pcm->insert(pcm->end(), samples, samples + pcm_length / 2);
      at += static_cast<size_t>(length);
    }
    // The decoder's code lives in the codec module, so it has to be released before FreeLibrary.
    decoder->release(decoder);
    ok = !pcm->empty();
  }
  FreeLibrary(codec);
  return ok;
}

// The file's samples at 8 kHz mono; false when it is neither such a WAV file nor AMR-NB.
bool LoadSamples(const char16_t* path, std::vector<int16_t>* pcm) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  if (bytes.size() > 6 && std::memcmp(bytes.data(), "#!AMR\n", 6) == 0) return DecodeAmr(bytes, pcm);
  std::string error;
  auto wav = platform::media::ParseWav(bytes, &error);
  // Nothing is resampled or mixed down: another rate, a second channel or an empty data part is a
  // failure.
  if (!wav || wav->rate != kRate || wav->channels != 1 || wav->samples.empty()) return false;
  *pcm = std::move(wav->samples);
  return true;
}

// Rounds down: 4000 samples give 500 ms, 1601 samples give 200 ms.
int DurationMs(size_t samples) { return static_cast<int>(samples * 1000 / kRate); }

struct AudioEngine {
  std::mutex mutex;
  int state = kAudioNoFile;
  std::vector<int16_t> pcm;
  HWND notify = nullptr;
  HINSTANCE instance = nullptr;
  int render = 0;
  // Stays -1 until Audio_SetSpeaker stores a value, which keeps "not told" apart from an explicit
  // 0.
  int speaker = -1;
  // A sample index into pcm, not milliseconds; it moves on after a buffer has been played.
  size_t position = 0;
  size_t end = 0;
  // A thread that ended by itself keeps its handle here until JoinThread closes it.
  HANDLE thread = nullptr;
  HANDLE control = nullptr;  // wakes the thread for a pause's end or a stop
  std::atomic<bool> paused{false};
  std::atomic<bool> stopping{false};
};

// Posting does not wait for the window, so this may be called with the mutex held; a sent message
// whose handler asked for the state would deadlock.
void Notify(HWND window, WPARAM position, LPARAM duration) {
  if (window != nullptr) PostMessage(window, kEngineProgressMessage, position, duration);
}

DWORD PlayThread(LPVOID parameter) {
  auto* e = static_cast<AudioEngine*>(parameter);
  // Wave out keeps process-wide state in this module for the life of the process: once it has
  // played, the module stays loaded (a reference of its own, never given back).
  [[maybe_unused]] static const HMODULE pinned = LoadLibrary(kEngineModule);
  HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  WAVEFORMATEX format{1, 1, kRate, kRate * 2, 2, 16, 0};
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(done), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    CloseHandle(done);
    return 1;
  }
  const int duration = DurationMs(e->pcm.size());
  bool stopped = false;
  while (true) {
    // Tested before the pause flag, so that a stop during a pause ends the thread instead of
    // sending it back to the wait.
    if (e->stopping) {
      stopped = true;
      break;
    }
    if (e->paused) {
      WaitForSingleObject(e->control, INFINITE);
      continue;
    }
    size_t at = 0, count = 0;
    {
      // Held just to pick the next slice, not while it sounds, so other calls do not wait out a
      // 200 ms buffer.
      std::lock_guard lock(e->mutex);
      at = e->position;
      // An empty range, such as a start at 600 ms in a 600 ms file, leaves here at once and still
      // posts the end message.
      if (at >= e->end) break;
      count = std::min(kBufferSamples, e->end - at);
    }
    WAVEHDR header{};
    // Wave out reads straight from pcm, so the samples must stay in place until the header is
    // done.
    header.lpData = reinterpret_cast<char*>(e->pcm.data() + at);
    header.dwBufferLength = static_cast<DWORD>(count * 2);
    waveOutPrepareHeader(out, &header, sizeof(header));
    waveOutWrite(out, &header, sizeof(header));
    while (!WaveHeaderDone(&header)) {
      const HANDLE waits[2] = {done, e->control};
      // Either event may wake this without the buffer being finished, which is why the loop tests
      // the header again.
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      // The reset gives the buffer back at once, so a stop need not wait for it to play out. A
      // pause does not cut it short.
      if (e->stopping && !WaveHeaderDone(&header)) waveOutReset(out);
    }
    waveOutUnprepareHeader(out, &header, sizeof(header));
    // Leaves before the position moves or progress is posted, so the end message from Audio_Stop
    // comes last.
    if (e->stopping) {
      stopped = true;
      break;
    }
    std::lock_guard lock(e->mutex);
    e->position = at + count;
    Notify(e->notify, static_cast<WPARAM>(DurationMs(e->position)), duration);
  }
  // The device may still list the last buffer for a moment after marking it done.
  if (waveOutClose(out) == WAVERR_STILLPLAYING) {
    waveOutReset(out);
    waveOutClose(out);
  }
  CloseHandle(done);
  // After a stop Audio_Stop resets the state and posts the end message; doing it here too would
  // post it twice.
  if (!stopped) {
    std::lock_guard lock(e->mutex);
    // Set before the message is posted, so a window that asks for the state on (-1, 0) sees the
    // file loaded and no longer playing.
    e->state = kAudioLoaded;
    e->position = 0;
    Notify(e->notify, static_cast<WPARAM>(-1), 0);
  }
  return 0;
}

int StateOf(AudioEngine* e) {
  std::lock_guard lock(e->mutex);
  return e->state;
}

// Must be called without the mutex, because the thread takes it between buffers and could then
// never finish. Both flags are cleared at the end, otherwise the next thread would start out
// stopped or paused.
void JoinThread(AudioEngine* e) {
  if (e->thread == nullptr) return;
  // Set before the event, so the woken thread finds the flag.
  e->stopping = true;
  SetEvent(e->control);
  WaitForSingleObject(e->thread, INFINITE);
  CloseHandle(e->thread);
  e->thread = nullptr;
  e->stopping = false;
  e->paused = false;
}

struct VideoEngine {
  HINSTANCE instance = nullptr;
  uintptr_t hooks[6] = {};
};

}  // namespace

extern "C" {

void* GetAudioEngine() {
  auto* e = new (std::nothrow) AudioEngine();
  if (e == nullptr) return nullptr;
  e->control = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ++audio_made;
  return e;
}

int Audio_Init(void* engine, const char16_t*, HINSTANCE instance, const uintptr_t*) {
  if (engine == nullptr) return -1;
  static_cast<AudioEngine*>(engine)->instance = instance;
  return 1;
}

// With a file loaded the path is ignored and the loaded file's length is returned. Otherwise the
// file is decoded just to be measured, and -1 means it could not be.
int Audio_GetAudioFileDuration(void* engine, const char16_t* path, int) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  {
    std::lock_guard lock(e->mutex);
    if (e->state != kAudioNoFile) return DurationMs(e->pcm.size());
  }
  std::vector<int16_t> pcm;
  return LoadSamples(path, &pcm) ? DurationMs(pcm.size()) : -1;
}

int Audio_LoadFile(void* engine, const char16_t* path, HWND notify, int) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  std::vector<int16_t> pcm;
  // Decoding into a local vector first means a failure leaves the earlier file and its state
  // untouched.
  if (!LoadSamples(path, &pcm)) return -1;
  std::lock_guard lock(e->mutex);
  e->pcm = std::move(pcm);
  e->notify = notify;
  e->state = kAudioLoaded;
  e->position = 0;
  e->end = e->pcm.size();
  return DurationMs(e->pcm.size());
}

// When paused this resumes and ignores the given range. Otherwise it starts anew, even over a
// running playback, whose thread is joined without an end message.
int Audio_Play(void* engine, int start_ms, int stop_ms, int, int) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  const int state = StateOf(e);
  if (state == kAudioPaused) {
    std::lock_guard lock(e->mutex);
    e->state = kAudioPlaying;
    e->paused = false;
    SetEvent(e->control);
    return 1;
  }
  if (state == kAudioNoFile || start_ms < 0) return 0;
  JoinThread(e);
  {
    std::lock_guard lock(e->mutex);
    // Milliseconds to samples, kept within the file: 250 ms becomes sample 2000.
    e->position = std::min(e->pcm.size(), static_cast<size_t>(start_ms) * kRate / 1000);
    e->end = stop_ms < 0 ? e->pcm.size() : std::min(e->pcm.size(), static_cast<size_t>(stop_ms) * kRate / 1000);
    // Set before the thread exists; set afterwards, it could overwrite the loaded state of a very
    // short playback that had already ended.
    e->state = kAudioPlaying;
  }
  e->thread = CreateThread(nullptr, 0, PlayThread, e, 0, nullptr);
  if (e->thread == nullptr) {
    std::lock_guard lock(e->mutex);
    e->state = kAudioLoaded;
    return 0;
  }
  return 1;
}

// Raises a flag that the thread reads between buffers, so up to 200 ms more may sound. The answer
// is 0 whether or not anything was playing.
int Audio_Pause(void* engine) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  std::lock_guard lock(e->mutex);
  if (e->state == kAudioPlaying) {
    e->paused = true;
    e->state = kAudioPaused;
  }
  return 0;
}

int Audio_Stop(void* engine) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  const int state = StateOf(e);
  if (state != kAudioPlaying && state != kAudioPaused) return 0;
  JoinThread(e);
  std::lock_guard lock(e->mutex);
  e->state = kAudioLoaded;
  e->position = 0;
  Notify(e->notify, static_cast<WPARAM>(-1), 0);
  return 0;
}

int Audio_UnloadFile(void* engine) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  const int state = StateOf(e);
  if (state == kAudioNoFile) return 1;
  // Stops before pcm is cleared, as the thread reads from it, and before the lock below, as
  // Audio_Stop takes the same non-recursive mutex.
  if (state == kAudioPlaying || state == kAudioPaused) Audio_Stop(engine);
  std::lock_guard lock(e->mutex);
  e->pcm.clear();
  e->notify = nullptr;
  e->state = kAudioNoFile;
  return 1;
}

int Audio_GetState(void* engine) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<AudioEngine*>(engine);
  std::lock_guard lock(e->mutex);
  return e->state;
}

int Audio_SetSpeaker(void* engine, int on) {
  if (engine == nullptr) return 0;
  static_cast<AudioEngine*>(engine)->speaker = on;
  return 1;
}

int Audio_SetRender(void* engine, int value) {
  if (engine == nullptr) return 0;
  static_cast<AudioEngine*>(engine)->render = value;
  return 1;
}

// Takes the address of the caller's handle and nulls it, so a second call does nothing.
void DestroyAudioEngine(void** word) {
  if (word == nullptr || *word == nullptr) return;
  auto* e = static_cast<AudioEngine*>(*word);
  Audio_UnloadFile(e);
  // Still needed after the unload: a playback that ended by itself leaves a thread handle that
  // Audio_Stop never reached.
  JoinThread(e);
  CloseHandle(e->control);
  delete e;
  *word = nullptr;
  ++audio_freed;
}

void* GetVideoEngine() {
  auto* e = new (std::nothrow) VideoEngine();
  if (e != nullptr) ++video_made;
  return e;
}

int Video_Init(void* engine, const char16_t*, HINSTANCE instance, const uintptr_t* hooks) {
  if (engine == nullptr) return -1;
  auto* e = static_cast<VideoEngine*>(engine);
  e->instance = instance;
  // Reads six words, so a shorter table must not be passed; without a table the slots stay zero.
  if (hooks != nullptr) std::memcpy(e->hooks, hooks, sizeof(e->hooks));
  return 1;
}

// Only the duration is ever filled in. The other three pointers merely count towards the check
// that something was asked for.
int Video_GetVideoInfo(void* engine, const char16_t* path, int* first, int* second, int* duration, int* fourth) {
  if (engine == nullptr) return -1;
  if (first == nullptr && second == nullptr && duration == nullptr && fourth == nullptr) return 0;
  std::vector<int16_t> pcm;
  if (!LoadSamples(path, &pcm)) return 0;
  if (duration != nullptr) *duration = DurationMs(pcm.size());
  return 1;
}

void DestroyVideoEngine(void** word) {
  if (word == nullptr || *word == nullptr) return;
  delete static_cast<VideoEngine*>(*word);
  *word = nullptr;
  ++video_freed;
}

// For the tests: what the engine was told and how many objects it made and freed.
void TestEngine_Counts(int* counts) {
  counts[0] = audio_made;
  counts[1] = audio_freed;
  counts[2] = video_made;
  counts[3] = video_freed;
}
int TestEngine_AudioSettings(void* engine, int* render, int* speaker) {
  if (engine == nullptr) return 0;
  *render = static_cast<AudioEngine*>(engine)->render;
  *speaker = static_cast<AudioEngine*>(engine)->speaker;
  return 1;
}
int TestEngine_VideoHooks(void* engine, uintptr_t* hooks) {
  if (engine == nullptr) return 0;
  std::memcpy(hooks, static_cast<VideoEngine*>(engine)->hooks, sizeof(VideoEngine::hooks));
  return 1;
}

}  // extern "C"
