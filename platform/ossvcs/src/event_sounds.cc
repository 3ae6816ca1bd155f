// The OS-services library's event sounds (platform/ossvcs/ossvcs.h): a registered sound played
// on the audio device by a thread of the library, one sound at a time.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/media/wave.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/registry/registry.h"

namespace {

namespace os = platform::ossvcs;

constexpr size_t kSamplesPerSecond = 8000;

constexpr size_t kMostSamples = 5 * 60 * kSamplesPerSecond;  // a script plays 5 minutes at most

// The samples of a sound's script: `p` plays the file, `w<n>` is n seconds of silence (60 at
// most). Other characters are skipped; an empty script plays the file once. The sound ends at
// kMostSamples.
std::vector<int16_t> Render(const std::vector<int16_t>& sound, std::u16string_view script) {
  std::vector<int16_t> out;
  auto append = [&out](auto begin, size_t count) {
    count = std::min(count, kMostSamples - out.size());
    if constexpr (std::is_same_v<decltype(begin), int16_t>) {
      out.insert(out.end(), count, begin);
    } else {
      out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
    }
  };
  if (script.empty()) append(sound.begin(), sound.size());
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == u'p') {
      append(sound.begin(), sound.size());
    } else if (script[i] == u'w') {
      size_t seconds = 0;
      while (i + 1 < script.size() && script[i + 1] >= u'0' && script[i + 1] <= u'9' && seconds < 60) {
        seconds = seconds * 10 + (script[++i] - u'0');
      }
      append(int16_t{0}, std::min<size_t>(seconds, 60) * kSamplesPerSecond);
    }
  }
  return out;
}

class EventSounds {
 public:
  ~EventSounds() {
    Stop(nullptr);
    platform::media::ReleaseWaveCopy();
  }

  HRESULT Play(LPCWSTR event) {
    if (event == nullptr || event[0] == 0) return E_INVALIDARG;
    const std::u16string key = std::u16string(os::kSoundsKey) + u"\\" + event;
    const std::u16string file = platform::reg::ReadString(HKEY_CURRENT_USER, key, u"Sound", u"", MAX_PATH);
    if (file.empty()) return os::kSoundNotFound;
    const auto path = platform::Device::Current().MapPath(file);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return os::kSoundNotFound;
    std::string error;
    auto contents = platform::media::ReadWavFile(*path, &error);
    if (!contents || contents->rate != kSamplesPerSecond || contents->channels != 1) return os::kSoundBadFile;
    std::vector<int16_t> samples =
        Render(contents->samples, platform::reg::ReadString(HKEY_CURRENT_USER, key, u"Script", u"", MAX_PATH));
    const std::u16string category = platform::reg::ReadString(HKEY_CURRENT_USER, key, u"Category", u"", MAX_PATH);

    std::lock_guard lock(mutex_);
    StopLocked();
    if (samples.empty()) return S_OK;
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) return E_FAIL;
    current_.emplace(Playing{category, platform::UniqueHandle(stop), {}});
    current_->thread = std::thread(PlayOut, std::move(samples), stop);
    return S_OK;
  }

  // Stops the sound that plays when its category is `category` (null or empty: any), and waits
  // until the device has let it go.
  HRESULT Stop(LPCWSTR category) {
    std::lock_guard lock(mutex_);
    if (current_ && (category == nullptr || category[0] == 0 || current_->category == category)) StopLocked();
    return S_OK;
  }

 private:
  struct Playing {
    std::u16string category;
    platform::UniqueHandle stop;
    std::thread thread;
  };

  void StopLocked() {
    if (!current_) return;
    SetEvent(current_->stop.get());
    current_->thread.join();
    current_.reset();
  }

  // Writes the samples as one buffer and waits until it has played or the sound is stopped.
  static void PlayOut(std::vector<int16_t> samples, HANDLE stop) {
    platform::UniqueHandle done(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kSamplesPerSecond, kSamplesPerSecond * 2, 2, 16, 0};
    HWAVEOUT out = nullptr;
    if (!done || waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(done.get()), 0,
                             CALLBACK_EVENT) != MMSYSERR_NOERROR) {
      return;
    }
    WAVEHDR header{};
    header.lpData = reinterpret_cast<char*>(samples.data());
    header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(int16_t));
    if (waveOutPrepareHeader(out, &header, sizeof header) == MMSYSERR_NOERROR) {
      if (waveOutWrite(out, &header, sizeof header) == MMSYSERR_NOERROR) {
        HANDLE waits[] = {stop, done.get()};
        while (!WaveHeaderDone(&header)) {
          if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            waveOutReset(out);
            break;
          }
        }
      }
      waveOutUnprepareHeader(out, &header, sizeof header);
    }
    waveOutClose(out);
  }

  std::mutex mutex_;
  std::optional<Playing> current_;
};

EventSounds g_sounds;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT PlayEventSound(LPCWSTR event, DWORD) { return g_sounds.Play(event); }

__attribute__((visibility("default"))) HRESULT StopEventSounds(LPCWSTR category) { return g_sounds.Stop(category); }

}  // extern "C"
