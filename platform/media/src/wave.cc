#include "platform/media/wave.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/registry/registry.h"
#include "platform/media/midi_wave.h"

namespace {

constexpr uint64_t kUsPerSample = 125;  // 8 kHz

// An output buffer written to the device: it is played when the device's clock reaches its end.
struct Queued {
  WAVEHDR* header;
  uint64_t back_us;  // from the end of this buffer to the end of the device's last one
  bool held;         // written while the output was held: never played
};

// A MIDI-format buffer sounding since `start_us` (until its reset, or its one pass).
struct MidiPlay {
  WAVEHDR* header;
  std::vector<WAVEFORMAT_MIDI_MESSAGE> sequence;
  bool loop;
  uint64_t start_us;
};

// An input buffer added to the device, and when (paced capture fills it from then at the earliest).
struct InQueued {
  WAVEHDR* header;
  platform::WaitDeadline since;
};

// A call of a wave-in device's function, made without the lock.
struct InCall {
  HWAVEIN handle;
  WaveInProc proc;
  uintptr_t instance;
  WAVEHDR* header;
};

struct Device {
  bool input = false;
  // Input opened with a function: captured on the host clock, each buffer reported to `proc`.
  WaveInProc proc = nullptr;
  uintptr_t instance = 0;
  // Where the next captured buffer begins at the earliest: the end of the last one, or the start.
  platform::WaitDeadline capture_from{0};
  // Threads inside this device's function now (waveInClose waits for them).
  std::vector<std::thread::id> callers;
  bool midi = false;
  uint32_t tick_us = 0;
  std::optional<MidiPlay> midi_play;
  DWORD volume = 0xFFFFFFFF;
  HANDLE event = nullptr;
  bool running = false;
  std::deque<InQueued> queue;  // input buffers
  std::deque<Queued> playing;  // output buffers, in the order they play
  // The end of the last scheduled output buffer on the host clock; it keeps the time it had
  // left when a test installs or removes a ManualClock.
  platform::WaitDeadline tail{0};
};

struct Audio {
  std::mutex mutex;
  std::condition_variable wake;
  std::set<Device*> devices;
  bool hold = false;
  int busy = 0;
  std::vector<int16_t> capture;
  size_t capture_at = 0;
  std::vector<int16_t> played;
  uint32_t file_bytes = 0;  // samples in the played file, in bytes
  int filled = 0;
  // The player: a thread while an output device is open, and the clock subscription that plays
  // what a ManualClock's advance has made due before Advance returns.
  std::mutex lifecycle;  // taken before `mutex`, never inside it
  std::thread player;
  std::unique_ptr<platform::ClockSubscription> subscription;
  bool stop = false;
  bool changed = false;
  DWORD device0_volume = 0xFFFFFFFF;
  std::condition_variable calls_done;  // a device's function has returned
};

// Never destroyed by the process's statics: a process may end with a device still open and its
// player running. A module's copy frees it as the module unloads (ReleaseWaveCopy).
Audio*& Slot() {
  static Audio* audio = new Audio;
  return audio;
}
Audio& State() { return *Slot(); }

// Starts the played file anew (with the lock held).
void BeginPlayedFile(Audio& a) {
  const auto file = platform::media::PlayedWavFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto header = platform::media::WavHeader(8000, 1, 0);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(header.data()), header.size());
  a.file_bytes = 0;
}

// Plays samples: kept for the tests and appended to the played file (with the lock held).
void Play(Audio& a, const int16_t* samples, size_t count) {
  a.played.insert(a.played.end(), samples, samples + count);
  std::fstream file(platform::media::PlayedWavFile(), std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return;
  a.file_bytes += static_cast<uint32_t>(count * 2);
  const auto header = platform::media::WavHeader(8000, 1, a.file_bytes);
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(header.data()), header.size());
  file.seekp(0, std::ios::end);
  file.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(count * 2));
}

// The capture file named in the registry, if any (with the lock held).
void CaptureFromRegistry(Audio& a) {
  const std::u16string name =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"CaptureFile", u"", MAX_PATH);
  if (name.empty()) return;
  const auto path = platform::Device::Current().MapPath(name);
  std::string error;
  auto contents = path ? platform::media::ReadWavFile(*path, &error) : std::nullopt;
  if (contents && contents->rate == 8000 && contents->channels == 1) {
    a.capture = std::move(contents->samples);
    a.capture_at = 0;
  }
}

std::vector<int16_t> Tone() {
  std::vector<int16_t> tone(8);
  for (int i = 0; i < 8; ++i) {
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * i / 8));
  }
  return tone;
}

bool FormatOk(const WAVEFORMATEX* f) {
  return f != nullptr && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 1 &&
         f->nSamplesPerSec == 8000 && f->wBitsPerSample == 16 && f->nBlockAlign == 2;
}

// The MIDI wave format: one channel and the record's two extra words.
bool MidiFormatOk(const WAVEFORMATEX* f) {
  return f != nullptr && f->wFormatTag == WAVE_FORMAT_MIDI && f->nChannels == 1 && f->cbSize >= 8;
}

// What the device was told besides samples (private messages, volumes): a line each in
// <device>/audio/wave-out-controls.txt, for the tests of every process of the device.
void NoteControl(const std::string& line) {
  const auto file = platform::media::PlayedWavFile().parent_path() / "wave-out-controls.txt";
  std::ofstream out(file, std::ios::app);
  out << line << "\n";
}

template <typename H>
Device* Find(Audio& a, H handle) {
  auto* d = reinterpret_cast<Device*>(handle);
  return a.devices.count(d) != 0 ? d : nullptr;
}

void Signal(Device* d) {
  if (d->event != nullptr) SetEvent(d->event);
}

// The player thread marks buffers done while their writer may look at the flags: one atomic
// word, as the writer reads it (WaveHeaderDone).
void MarkDone(WAVEHDR* h) {
  std::atomic_ref<DWORD> flags(h->dwFlags);
  flags.store((flags.load() & ~WHDR_INQUEUE) | WHDR_DONE);
}

// Sounds what a MIDI buffer made until now and returns it as done (with the lock held).
void EndMidi(Audio& a, Device* d) {
  if (!d->midi_play) return;
  MidiPlay& m = *d->midi_play;
  const uint64_t now = d->tail.Now();
  size_t samples = static_cast<size_t>((now > m.start_us ? now - m.start_us : 0) / kUsPerSample);
  if (!m.loop) samples = std::min(samples, platform::media::MidiPassSamples(m.sequence, d->tick_us));
  const std::vector<int16_t> pcm = platform::media::SynthesizeMidi(m.sequence, d->tick_us, samples, m.loop);
  Play(a, pcm.data(), pcm.size());
  MarkDone(m.header);
  d->midi_play.reset();
  Signal(d);
}

// Schedules an output buffer after the device's last one (with the lock held).
void Schedule(Audio& a, Device* d, WAVEHDR* h) {
  if (a.hold) {
    d->playing.push_back({h, 0, true});
    return;
  }
  const uint64_t now = d->tail.Now();
  const uint64_t start = std::max(now, d->tail.us());
  const uint64_t duration = uint64_t{h->dwBufferLength / 2} * kUsPerSample;
  for (auto& q : d->playing) q.back_us += duration;
  d->tail = platform::WaitDeadline(start + duration);
  d->playing.push_back({h, 0, false});
  a.changed = true;
  a.wake.notify_all();
}

// Plays every output buffer whose end the host clock has reached; returns the end of the next
// one, or kNoDeadline (with the lock held).
uint64_t PlayDue(Audio& a) {
  uint64_t next = platform::kNoDeadline;
  for (Device* d : a.devices) {
    if (d->input) continue;
    const uint64_t now = d->tail.Now();
    while (!d->playing.empty() && !d->playing.front().held) {
      const Queued q = d->playing.front();
      const uint64_t end = d->tail.us() - q.back_us;
      if (end > now) {
        next = std::min(next, end);
        break;
      }
      d->playing.pop_front();
      Play(a, reinterpret_cast<const int16_t*>(q.header->lpData), q.header->dwBufferLength / 2);
      MarkDone(q.header);
      Signal(d);
    }
  }
  return next;
}

// Fills one input buffer from the capture source and marks it done (with the lock held).
void Fill(Audio& a, Device* d, WAVEHDR* h) {
  const size_t samples = h->dwBufferLength / 2;
  for (size_t i = 0; i < samples; ++i) {
    const int16_t s = a.capture.empty() ? 0 : a.capture[a.capture_at++ % a.capture.size()];
    std::memcpy(h->lpData + i * 2, &s, 2);
  }
  h->dwBytesRecorded = static_cast<DWORD>(samples * 2);
  MarkDone(h);
  ++a.filled;
  Signal(d);
}

// Fills the queued input buffers of an unpaced device while capture runs; a paced device's are
// the player thread's. Called with the lock held.
void FillInput(Audio& a, Device* d) {
  if (!d->running) return;
  if (d->proc != nullptr) {
    a.changed = true;
    a.wake.notify_all();
    return;
  }
  while (!d->queue.empty()) {
    WAVEHDR* h = d->queue.front().header;
    d->queue.pop_front();
    Fill(a, d, h);
  }
}

// Fills the buffers of paced input devices whose time the host clock has reached, noting the
// calls to make; returns when the next one is due, or kNoDeadline (with the lock held).
uint64_t CaptureDue(Audio& a, std::vector<InCall>* calls) {
  uint64_t next = platform::kNoDeadline;
  for (Device* d : a.devices) {
    if (!d->input || d->proc == nullptr || !d->running) continue;
    const uint64_t now = d->capture_from.Now();
    while (!d->queue.empty()) {
      InQueued& q = d->queue.front();
      q.since.Now();  // carried over to a clock installed or removed meanwhile
      const uint64_t start = std::max(d->capture_from.us(), q.since.us());
      const uint64_t end = start + uint64_t{q.header->dwBufferLength / 2} * kUsPerSample;
      if (end > now) {
        next = std::min(next, end);
        break;
      }
      WAVEHDR* h = q.header;
      d->queue.pop_front();
      d->capture_from = platform::WaitDeadline(end);
      Fill(a, d, h);
      calls->push_back({reinterpret_cast<HWAVEIN>(d), d->proc, d->instance, h});
      d->callers.push_back(std::this_thread::get_id());
    }
  }
  return next;
}

// Makes the noted calls without the lock (which `lock` holds on entry and on return).
void RunCalls(Audio& a, std::unique_lock<std::mutex>& lock, const std::vector<InCall>& calls) {
  if (calls.empty()) return;
  lock.unlock();
  for (const InCall& c : calls) c.proc(c.handle, WIM_DATA, c.instance, reinterpret_cast<uintptr_t>(c.header), 0);
  lock.lock();
  for (const InCall& c : calls) {
    auto& callers = reinterpret_cast<Device*>(c.handle)->callers;
    callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
  }
  a.calls_done.notify_all();
}

void PlayerLoop(Audio* a) {
  std::unique_lock lock(a->mutex);
  while (!a->stop) {
    std::vector<InCall> calls;
    const uint64_t next = std::min(PlayDue(*a), CaptureDue(*a, &calls));
    if (!calls.empty()) {
      RunCalls(*a, lock, calls);
      continue;
    }
    a->changed = false;
    platform::WaitUntil(lock, a->wake, next, [a] { return a->stop || a->changed; });
  }
}

// Output devices and paced input devices run on the player thread.
bool Clocked(const Device* d) { return !d->input || d->proc != nullptr; }

bool AnyClocked(const Audio& a) {
  for (const Device* d : a.devices) {
    if (Clocked(d)) return true;
  }
  return false;
}

// With a.lifecycle held.
void StartPlayer(Audio& a) {
  if (a.player.joinable()) return;
  a.stop = false;
  a.player = std::thread(PlayerLoop, &a);
  a.subscription = std::make_unique<platform::ClockSubscription>([&a] {
    std::lock_guard lock(a.mutex);
    PlayDue(a);
    a.changed = true;
    a.wake.notify_all();
  });
}

// With a.lifecycle held and a.mutex not.
void StopPlayer(Audio& a) {
  a.subscription.reset();
  {
    std::lock_guard lock(a.mutex);
    a.stop = true;
    a.wake.notify_all();
  }
  if (a.player.joinable()) a.player.join();
}


template <typename H>
MMRESULT Open(H* out, const WAVEFORMATEX* format, uintptr_t callback, uintptr_t instance, DWORD flags, bool input) {
  if (out == nullptr) return MMSYSERR_INVALPARAM;
  const bool midi = !input && MidiFormatOk(format);
  if (!midi && !FormatOk(format)) return WAVERR_BADFORMAT;
  if ((flags & 0x00070000) != CALLBACK_EVENT && (flags & 0x00070000) != CALLBACK_NULL &&
      (flags & 0x00070000) != CALLBACK_FUNCTION) {
    return MMSYSERR_INVALPARAM;
  }
  auto device = std::make_unique<Device>();
  device->input = input;
  device->midi = midi;
  if (midi) device->tick_us = platform::media::MidiTickUs(*reinterpret_cast<const WAVEFORMAT_MIDI*>(format));
  if ((flags & 0x00070000) == CALLBACK_EVENT) device->event = reinterpret_cast<HANDLE>(callback);
  if (input && (flags & 0x00070000) == CALLBACK_FUNCTION) {
    if (callback == 0) return MMSYSERR_INVALPARAM;
    device->proc = reinterpret_cast<WaveInProc>(callback);
    device->instance = instance;
  }
  Audio& a = State();
  std::lock_guard life(a.lifecycle);
  if (Clocked(device.get())) StartPlayer(a);
  Device* d = device.get();
  {
    std::lock_guard lock(a.mutex);
    if (input) {
      CaptureFromRegistry(a);
    } else {
      BeginPlayedFile(a);
    }
    *out = reinterpret_cast<H>(d);
    a.devices.insert(device.release());
  }
  if (d->proc != nullptr) d->proc(reinterpret_cast<HWAVEIN>(d), WIM_OPEN, d->instance, 0, 0);
  return MMSYSERR_NOERROR;
}

template <typename H>
MMRESULT Prepare(H handle, WAVEHDR* header, UINT size) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  if (Find(a, handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR) || header->lpData == nullptr) {
    return MMSYSERR_INVALPARAM;
  }
  if (a.busy > 0) {
    --a.busy;
    return MMSYSERR_HANDLEBUSY;
  }
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

template <typename H>
MMRESULT Unprepare(H handle, WAVEHDR* header, UINT size) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  if (Find(a, handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// Returns every queued buffer as done, output not yet played unplayed (reset).
void Flush(Device* d) {
  for (const InQueued& q : d->queue) MarkDone(q.header);
  d->queue.clear();
  for (const Queued& q : d->playing) MarkDone(q.header);
  d->playing.clear();
  d->tail = platform::WaitDeadline(0);
  Signal(d);
}

template <typename H>
MMRESULT Close(H handle) {
  Audio& a = State();
  std::lock_guard life(a.lifecycle);
  bool last_clocked = false;
  WaveInProc proc = nullptr;
  uintptr_t instance = 0;
  {
    std::unique_lock lock(a.mutex);
    Device* d = Find(a, handle);
    if (d == nullptr) return MMSYSERR_INVALHANDLE;
    const auto self = std::this_thread::get_id();
    if (std::find(d->callers.begin(), d->callers.end(), self) != d->callers.end()) return MMSYSERR_HANDLEBUSY;
    a.calls_done.wait(lock, [d] { return d->callers.empty(); });
    if (!d->queue.empty() || !d->playing.empty() || d->midi_play) return WAVERR_STILLPLAYING;
    a.devices.erase(d);
    last_clocked = Clocked(d) && !AnyClocked(a);
    proc = d->proc;
    instance = d->instance;
    delete d;
  }
  if (last_clocked) StopPlayer(a);
  if (proc != nullptr) proc(reinterpret_cast<HWAVEIN>(handle), WIM_CLOSE, instance, 0, 0);
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* out, UINT /*device*/, const WAVEFORMATEX* format,
                     uintptr_t callback, uintptr_t instance, DWORD flags) {
  return Open(out, format, callback, instance, flags, false);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT d, WAVEHDR* h, UINT size) { return Prepare(d, h, size); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT d, WAVEHDR* h, UINT size) { return Unprepare(d, h, size); }

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  Device* d = Find(a, handle);
  if (d == nullptr || d->input) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if (d->midi) {
    if (d->midi_play) return MMSYSERR_HANDLEBUSY;  // one sequence at a time
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    const auto* entries = reinterpret_cast<const WAVEFORMAT_MIDI_MESSAGE*>(header->lpData);
    d->midi_play = MidiPlay{header,
                            {entries, entries + header->dwBufferLength / sizeof(WAVEFORMAT_MIDI_MESSAGE)},
                            (header->dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP),
                            d->tail.Now()};
    return MMSYSERR_NOERROR;
  }
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  Schedule(a, d, header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  Device* d = Find(a, handle);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  EndMidi(a, d);
  Flush(d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT d) { return Close(d); }

// A null handle is device 0 (the platform takes a device id in place of a handle).
MMRESULT waveOutGetVolume(HWAVEOUT handle, DWORD* volume) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  if (handle == nullptr) {
    *volume = a.device0_volume;
    return MMSYSERR_NOERROR;
  }
  Device* d = Find(a, handle);
  if (d == nullptr || d->input) return MMSYSERR_INVALHANDLE;
  *volume = d->volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  if (handle == nullptr) {
    a.device0_volume = volume;
  } else {
    Device* d = Find(a, handle);
    if (d == nullptr || d->input) return MMSYSERR_INVALHANDLE;
    d->volume = volume;
  }
  char line[64];
  std::snprintf(line, sizeof line, "volume %s %#lx", handle == nullptr ? "device0" : "open",
                static_cast<unsigned long>(volume));
  NoteControl(line);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutMessage(HWAVEOUT handle, UINT message, uintptr_t param1, uintptr_t param2) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  if (handle != nullptr && Find(a, handle) == nullptr) return MMSYSERR_INVALHANDLE;
  char line[96];
  std::snprintf(line, sizeof line, "message %s %#x %#llx %#llx", handle == nullptr ? "device0" : "open", message,
                static_cast<unsigned long long>(param1), static_cast<unsigned long long>(param2));
  NoteControl(line);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* out, UINT /*device*/, const WAVEFORMATEX* format, uintptr_t callback,
                    uintptr_t instance, DWORD flags) {
  return Open(out, format, callback, instance, flags, true);
}
MMRESULT waveInPrepareHeader(HWAVEIN d, WAVEHDR* h, UINT size) { return Prepare(d, h, size); }
MMRESULT waveInUnprepareHeader(HWAVEIN d, WAVEHDR* h, UINT size) { return Unprepare(d, h, size); }

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  Device* d = Find(a, handle);
  if (d == nullptr || !d->input) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  d->queue.push_back({header, platform::WaitDeadline(platform::MonotonicUs())});
  FillInput(a, d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN handle) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  Device* d = Find(a, handle);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (!d->running) d->capture_from = platform::WaitDeadline(platform::MonotonicUs());
  d->running = true;
  FillInput(a, d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN handle) {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  Device* d = Find(a, handle);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  d->running = false;
  return MMSYSERR_NOERROR;
}

// The buffers not yet filled come back done with what they hold; a paced device's function hears
// of each.
MMRESULT waveInReset(HWAVEIN handle) {
  Audio& a = State();
  std::unique_lock lock(a.mutex);
  Device* d = Find(a, handle);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  d->running = false;
  std::vector<InCall> calls;
  if (d->proc != nullptr) {
    for (const InQueued& q : d->queue) {
      calls.push_back({handle, d->proc, d->instance, q.header});
      d->callers.push_back(std::this_thread::get_id());
    }
  }
  Flush(d);
  RunCalls(a, lock, calls);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN d) { return Close(d); }

namespace platform::media {

bool SetCaptureFile(const std::filesystem::path& file, std::string* error) {
  auto contents = ReadWavFile(file, error);
  if (!contents) return false;
  if (contents->rate != 8000 || contents->channels != 1) {
    if (error) *error = "not 8 kHz mono";
    return false;
  }
  std::lock_guard lock(State().mutex);
  State().capture = std::move(contents->samples);
  State().capture_at = 0;
  return true;
}

}  // namespace platform::media

namespace platform::media {

void ReleaseWaveCopy() {
  Audio*& audio = Slot();
  if (audio == nullptr) return;
  {
    std::lock_guard life(audio->lifecycle);
    if (!audio->devices.empty()) return;
  }
  delete audio;
  audio = nullptr;
}

}  // namespace platform::media

namespace platform::media::wave_testing {

void Reset() {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  a.hold = false;
  a.busy = 0;
  a.capture = Tone();
  a.capture_at = 0;
  a.played.clear();
  a.filled = 0;
}

void HoldOutput(bool hold) {
  std::lock_guard lock(State().mutex);
  State().hold = hold;
}

void AnswerBusy(int prepares) {
  std::lock_guard lock(State().mutex);
  State().busy = prepares;
}

void SetCaptureSamples(std::vector<int16_t> samples) {
  std::lock_guard lock(State().mutex);
  State().capture = std::move(samples);
  State().capture_at = 0;
}

std::vector<int16_t> Played() {
  std::lock_guard lock(State().mutex);
  return State().played;
}

int MidiPlaying() {
  Audio& a = State();
  std::lock_guard lock(a.mutex);
  int n = 0;
  for (const auto* d : a.devices) n += d->midi_play ? 1 : 0;
  return n;
}

int FilledCaptureBuffers() {
  std::lock_guard lock(State().mutex);
  return State().filled;
}

}  // namespace platform::media::wave_testing
