// AMR speech to the loudspeaker and from the microphone, each through its own wave device, and
// the earphone check.
#include <algorithm>
#include <cstring>

#include "media/codec/frameforge/src/internal.h"
#include "platform/kernel/debug.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/media/audio_codecs.h"
#include "platform/media/wave.h"

namespace frameforge {
namespace {

// These sizes tie together: 8000 samples/s x 0.02 s x 2 bytes is 320 bytes, one AMR speech frame,
// and a 4800-byte capture buffer holds exactly 15 of them. Buffer sizes, the clamp in Play and the
// steps of VT_EncodeAudio all rest on this, so a change of sample format has to change them with
// SpeechFormat.
constexpr uint32_t kFrameBytes = 320;     // 20 ms at 8 kHz, 16 bits
constexpr uint32_t kCaptureBytes = 4800;  // 300 ms
constexpr int kHeaders = 4;
constexpr int kBusyRetries = 99;
constexpr DWORD kBusyRetryMs = 30;
constexpr DWORD kPlayWaitMs = 200;
constexpr DWORD kCaptureWaitMs = 40;
constexpr DWORD kWaveMessage = 0x1D000C;

// The rate fields must agree with each other: 2 bytes per block (one channel of 16 bits) times
// 8000 samples/s gives the 16000 bytes/s.
WAVEFORMATEX SpeechFormat() {
  return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
}

// The device side both directions share: the format, four headers with their buffers and the
// event the device sets when a buffer is done.
struct Wave {
  WAVEFORMATEX format = SpeechFormat();
  WAVEHDR headers[kHeaders] = {};
  std::vector<uint8_t> buffers[kHeaders];
  HANDLE event = nullptr;
  // Index of the header to use next. It moves round the ring 0, 1, 2, 3, 0, and only after the
  // device has accepted a buffer, so the headers are used in the order they were queued.
  int next = 0;
};

// The device keeps pointers to the headers and their data while they are queued, so the object
// stays at one heap address. The destructor first resets, which hands back pending buffers,
// because a queued header can't be unprepared; then it unprepares and closes. The buffers belong
// to the base and are freed after this body has run. A half-opened object may be destroyed too:
// unpreparing a header that was never prepared has no effect.
struct MidWaveOut : Wave {
  HWAVEOUT device = nullptr;
  ~MidWaveOut() {
    if (device != nullptr) {
      waveOutReset(device);
      for (auto& h : headers) waveOutUnprepareHeader(device, &h, sizeof h);
      waveOutClose(device);
    }
    if (event != nullptr) CloseHandle(event);
  }
};

// Teardown follows the same order as for playback: reset returns the queued buffers, then come
// unprepare and close, while the buffers in the base still exist.
struct MidWaveIn : Wave {
  HWAVEIN device = nullptr;
  ~MidWaveIn() {
    if (device != nullptr) {
      waveInReset(device);
      for (auto& h : headers) waveInUnprepareHeader(device, &h, sizeof h);
      waveInClose(device);
    }
    if (event != nullptr) CloseHandle(event);
  }
};

// Only a busy handle is retried; another error ends the loop at once. The first try plus 99
// retries, 30 ms apart, can block the caller for about 3 s (99 x 30 = 2970 ms) for each header.
template <typename Prepare>
bool PrepareWithRetry(Prepare prepare) {
  MMRESULT result = prepare();
  for (int tries = 0; result == MMSYSERR_HANDLEBUSY && tries < kBusyRetries; ++tries) {
    Sleep(kBusyRetryMs);
    result = prepare();
  }
  return result == MMSYSERR_NOERROR;
}

// Returns null on failure, and the destructor then undoes whatever was already done. The event is
// manual-reset, so it stays signalled until Play resets it.
std::unique_ptr<MidWaveOut> MID_OpenWaveOutDev() {
  auto w = std::make_unique<MidWaveOut>();
  w->event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (w->event == nullptr) {
    Trace("WAVOUT: Create Data Event Fail");
    return nullptr;
  }
  for (int i = 0; i < kHeaders; ++i) {
    w->buffers[i].assign(kFrameBytes, 0);
    w->headers[i].lpData = reinterpret_cast<char*>(w->buffers[i].data());
    w->headers[i].dwBufferLength = kFrameBytes;
  }
  if (waveOutOpen(&w->device, WAVE_MAPPER, &w->format, reinterpret_cast<uintptr_t>(w->event), 0,
                  CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    Trace("WAVOUT: waveOutOpen Fail");
    // Nulling the device keeps the destructor from resetting or closing a handle that was never
    // opened.
    w->device = nullptr;
    return nullptr;
  }
  for (int i = 0; i < kHeaders; ++i) {
    WAVEHDR* h = &w->headers[i];
    if (!PrepareWithRetry([&] { return waveOutPrepareHeader(w->device, h, sizeof *h); })) {
      Trace("WAVOUT: OutPrepareHeader Fail Buf=%d", i);
      return nullptr;
    }
    // Preparing doesn't mark a header as done, and Play waits for a header that isn't. Without
    // this mark the first four calls would wait for buffers that were never written.
    h->dwFlags |= WHDR_DONE;  // free
  }
  return w;
}

// Queues the four buffers but doesn't start recording; VT_StartAudioEncoder does that. Together
// they take 4 x 300 ms = 1.2 s of speech before the device needs one back from Capture.
std::unique_ptr<MidWaveIn> MID_OpenWaveInDev() {
  auto w = std::make_unique<MidWaveIn>();
  w->event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (w->event == nullptr) {
    Trace("WAVOUT: Create Data Event Fail");
    return nullptr;
  }
  for (int i = 0; i < kHeaders; ++i) {
    w->buffers[i].assign(kCaptureBytes, 0);
    w->headers[i].lpData = reinterpret_cast<char*>(w->buffers[i].data());
    w->headers[i].dwBufferLength = kCaptureBytes;
  }
  if (waveInOpen(&w->device, WAVE_MAPPER, &w->format, reinterpret_cast<uintptr_t>(w->event), 0,
                 CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    Trace("WAVIN: waveInOpen Fail");
    w->device = nullptr;
    return nullptr;
  }
  for (int i = 0; i < kHeaders; ++i) {
    WAVEHDR* h = &w->headers[i];
    if (!PrepareWithRetry([&] { return waveInPrepareHeader(w->device, h, sizeof *h); })) {
      Trace("WAVIN: waveInPrepareHeader [%d] Fail", i);
      return nullptr;
    }
    if (waveInAddBuffer(w->device, h, sizeof *h) != MMSYSERR_NOERROR) {
      Trace("WAVIN: waveInAddBuffer [%d] Fail", i);
      return nullptr;
    }
  }
  return w;
}

// Queues at most one 20 ms frame and returns without waiting for it to be heard. It blocks only
// when the ring is full, for up to 200 ms, which paces a caller that delivers faster than the
// device plays. Input beyond 320 bytes is dropped.
int Play(MidWaveOut* w, const uint8_t* pcm, uint32_t length) {
  if (w == nullptr) {
    Trace("WAVOUT: MID Wave Out Handle NULL");
    return VT_INVALID_PARAM;
  }
  if (w->device == nullptr) {
    Trace("WAVOUT: Wave Out Device Handle NULL");
    return VT_INVALID_PARAM;
  }
  WAVEHDR* h = &w->headers[w->next];
  if (!WaveHeaderDone(h)) {
    ResetEvent(w->event);
    const DWORD waited = WaitForSingleObject(w->event, kPlayWaitMs);
    // The flag decides, not the result of the wait: the one event serves all headers, so a signal
    // may concern another one. Looking again after a timeout also catches a buffer that finished
    // between the first look and the reset.
    if (!WaveHeaderDone(h)) {
      if (waited == WAIT_TIMEOUT) Trace("WAVOUT:PlayWave Wait Timeout");
      return VT_FAILED;
    }
  }
  const uint32_t n = std::min(length, kFrameBytes);
  std::memcpy(h->lpData, pcm, n);
  // A short frame plays only its own bytes. The length is set on each call because the header may
  // still carry the shorter length of an earlier one.
  h->dwBufferLength = n;
  if (waveOutWrite(w->device, h, sizeof *h) != MMSYSERR_NOERROR) {
    Trace("WAVOUT:WaveOutWriteFail");
    return VT_FAILED;
  }
  w->next = (w->next + 1) % kHeaders;
  return VT_SUCCESS;
}

// Copies out one finished buffer and queues it again. The destination needs room for
// kCaptureBytes. The count is set before the buffer is queued again, so it tells the caller of
// copied data even when the function then returns VT_FAILED.
int Capture(MidWaveIn* w, uint8_t* destination, uint32_t* count) {
  *count = 0;
  if (w == nullptr || w->device == nullptr) return VT_FAILED;
  WAVEHDR* h = &w->headers[w->next];
  if (!WaveHeaderDone(h)) {
    ResetEvent(w->event);
    const DWORD waited = WaitForSingleObject(w->event, kCaptureWaitMs);
    if (!WaveHeaderDone(h)) {
      // A timeout is normal and not logged: a buffer takes 300 ms to fill and the wait is 40 ms,
      // so several calls in a row may find nothing.
      if (waited != WAIT_TIMEOUT) Trace("WAVIN:GrapWave PCM Buffer Still Using");
      return VT_FAILED;
    }
  }
  const uint32_t n = std::min(h->dwBufferLength, h->dwBytesRecorded);
  std::memcpy(destination, h->lpData, n);
  *count = n;
  h->dwBytesRecorded = 0;
  const MMRESULT added = waveInAddBuffer(w->device, h, sizeof *h);
  if (added != MMSYSERR_NOERROR) {
    Trace("WAVIN: Grap waveInAddBuffer Fail Ret=%d", static_cast<int>(added));
    return VT_FAILED;
  }
  w->next = (w->next + 1) % kHeaders;
  return VT_SUCCESS;
}

#pragma pack(push, 1)
// The driver gets this record as raw bytes, so the order of the fields and the size of 20 bytes
// (five DWORDs) are fixed.
struct WaveMessage {
  DWORD device;
  DWORD message;
  DWORD user;
  DWORD parameter1;
  DWORD parameter2;
};
#pragma pack(pop)
static_assert(sizeof(WaveMessage) == 20);

// The last state found: 0 off, 1 on. The starting value -1 equals neither, so the first check is
// logged whatever it finds.
std::atomic<int> g_earphone{-1};

bool AskDriver(HANDLE driver, DWORD message, DWORD parameter1, DWORD* status) {
  WaveMessage record{0, message, 0, parameter1, 0};
  DWORD returned = 0;
  return DeviceIoControl(driver, kWaveMessage, &record, sizeof record, status, sizeof *status,
                         &returned, nullptr) != FALSE;
}

// Asks the wave driver two questions and counts the earphone as on if either answer is 1; the
// second is asked only when the first didn't say so. A driver that can't be opened counts as off.
// The result goes to g_earphone, and the log gets a line only when it changes.
void fnCheckEarPhone() {
  bool on = false;
  HANDLE driver = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  if (driver == INVALID_HANDLE_VALUE || driver == nullptr) {
    platform::DebugWrite(std::string_view("Driver open error"));
  } else {
    DWORD status = 0;
    if (!AskDriver(driver, 123, 0, &status)) {
      platform::DebugPrintf("VTAEC, %u, fnCheckEarPhone(), Failed for WPDM_EAR_PHONE_STATUS",
                            GetTickCount());
    }
    on = status == 1;
    if (!on) {
      // Cleared so that the first answer can't be taken for the second if this request fails
      // without writing one.
      status = 0;
      if (!AskDriver(driver, 140, 15, &status)) {
        platform::DebugPrintf(
            "VTAEC, %u, fnCheckEarPhone(), Failed for WPDM_SET_BT_VOICE_TAG_CONNECTION_STATUS",
            GetTickCount());
      }
      on = status == 1;
    }
    CloseHandle(driver);
  }
  const int now = on ? 1 : 0;
  if (g_earphone.exchange(now) != now) Trace(on ? "DEV:Ear phone ON " : "DEV:Ear phone OFF ");
}

struct AudioDecoderHandle {
  AudioDecoderObject* instance = nullptr;
  std::unique_ptr<MidWaveOut> out;
  std::vector<uint8_t> pcm;
  int format = 0;
  ~AudioDecoderHandle() {
    if (instance != nullptr) instance->release(instance);
  }
};

struct AudioEncoderHandle {
  AudioEncoderObject* instance = nullptr;
  std::unique_ptr<MidWaveIn> in;
  // The store holds a carried part-frame in front of one capture.
  std::vector<uint8_t> store;
  // Bytes from read up to fill are captured but not yet encoded; read never passes fill, so fill -
  // read can't wrap.
  uint32_t fill = 0;
  uint32_t read = 0;
  uint8_t carry[kFrameBytes] = {};
  uint32_t carry_length = 0;
  std::vector<uint8_t> capture;
  int format = 0;
  int value = 0;
  ~AudioEncoderHandle() {
    if (instance != nullptr) instance->release(instance);
  }
};

// Decoders and encoders have separate sets, so a handle of one kind passed to an export of the
// other isn't found, rather than being cast to the wrong type.
LiveSet& AudioDecoders() {
  static LiveSet set;
  return set;
}
LiveSet& AudioEncoders() {
  static LiveSet set;
  return set;
}

template <typename T>
T* LiveIn(LiveSet& set, void* handle) {
  return set.Has(handle) ? static_cast<T*>(handle) : nullptr;
}

}  // namespace
}  // namespace frameforge

using namespace frameforge;

// The loudspeaker is optional here: if it can't be opened, the decoder is still created, and Play
// then refuses each frame while decoding goes on. A codec that can't be created fails the call,
// and the unique_ptr closes the device again.
tagErrorID VT_OpenAudioDecoder(void** out, tagAudioDecOption* option) {
  if (out == nullptr || option == nullptr || option->format == nullptr) return VT_INVALID_PARAM;
  auto d = std::make_unique<AudioDecoderHandle>();
  d->pcm.assign(420, 0);
  d->format = *option->format;
  d->out = MID_OpenWaveOutDev();
  if (gCreateGsmAmrDecoder(&d->instance) != 0 || d->instance == nullptr) {
    d->instance = nullptr;
    Trace("AV:AMRDEC Create Fail");
    return VT_CREATE_FAILED;
  }
  Trace("AV:AMRDEC Create OK");
  d->instance->set_parameter(d->instance, kAmrDecoderFormatParameter,
                             d->format == 3 ? kAmrFormatStorage : kAmrFormatIf2);
  // From here the handle is live, and the caller owns it until VT_CloseAudioDecoder.
  AudioDecoders().Add(d.get());
  *out = d.release();
  return VT_SUCCESS;
}

tagErrorID VT_DecodeAudio(void* handle, unsigned char* bytes, int* length) {
  auto* d = LiveIn<AudioDecoderHandle>(AudioDecoders(), handle);
  if (d == nullptr) {
    Trace("Audio Decoder Hanlde is NULL");
    return VT_FAILED;
  }
  if (d->instance == nullptr) {
    Trace("AV:AMRDec Decoder Point NULL");
    return VT_SUCCESS;
  }
  if (bytes == nullptr || length == nullptr) {
    Trace("AV:AMRDec Input BitStream Buffer NULL");
    return VT_SUCCESS;
  }
  static const uint8_t kSilence[kFrameBytes] = {};
  int processed = 0;
  // A length of zero or less decodes nothing and still succeeds. In interface format 2 the low
  // four bits of a frame's first byte give its type, and so its size: 62 bytes of 12.2 kbit/s
  // speech are two frames of 31 bytes, decoded and played in two passes.
  while (processed < *length) {
    const int left = *length - processed;
    int size = d->format == 3 ? left : platform::media::If2FrameSize(bytes[processed] & 0x0F);
    // The smallest AMR speech frame, 4.75 kbit/s, takes 13 bytes in both formats, so anything
    // shorter holds no speech. A comfort noise frame in interface format 2, for instance, has 6.
    if (size < 13) {
      // Comfort noise or no data: silence, and the rest of this call's input is not played.
      Play(d->out.get(), kSilence, kFrameBytes);
      break;
    }
    if (size > left) break;  // a frame cut short
    int pcm_length = kFrameBytes;
    if (d->instance->decode(d->instance, bytes + processed, &size, d->pcm.data(), &pcm_length) ==
        0) {
      Play(d->out.get(), d->pcm.data(), static_cast<uint32_t>(pcm_length));
    }
    // The decoder may change size, and the loop advances by it. Without this check a zero would
    // repeat the same frame forever. A frame that fails to decode is skipped without being played.
    if (size <= 0) break;
    processed += size;
  }
  return VT_SUCCESS;
}

tagErrorID VT_CloseAudioDecoder(void* handle) {
  auto* d = LiveIn<AudioDecoderHandle>(AudioDecoders(), handle);
  if (d == nullptr) return VT_SUCCESS;
  // Removed from the set before it is freed, so the set never holds the address of a freed record.
  AudioDecoders().Remove(d);
  delete d;
  return VT_SUCCESS;
}

tagErrorID VT_OpenAudioEncoder(void** out, tagAudioEncOption* option) {
  if (out == nullptr || option == nullptr || option->settings == nullptr) return VT_INVALID_PARAM;
  fnCheckEarPhone();
  auto e = std::make_unique<AudioEncoderHandle>();
  // Room for the worst case: a carried part-frame is under 320 bytes and a capture is at most
  // 4800.
  e->store.assign(kCaptureBytes + kFrameBytes, 0);
  e->capture.assign(kCaptureBytes, 0);
  e->format = option->settings[0];
  e->value = option->settings[2];
  const AmrEncoderRecord record{static_cast<uint16_t>(option->settings[2]),
                                static_cast<uint16_t>(option->settings[1] != 0 ? 1 : 0)};
  if (gCreateGsmAmrEncoder(&e->instance, &record) != 0 || e->instance == nullptr) {
    e->instance = nullptr;
    return VT_CREATE_FAILED;
  }
  e->instance->set_parameter(e->instance, kAmrEncoderFormatParameter,
                             e->format == 3 ? kAmrFormatStorage : kAmrFormatIf2);
  // Unlike the loudspeaker for the decoder, the microphone is required. The other encoder exports
  // use e->in without a check because a live encoder has one.
  e->in = MID_OpenWaveInDev();
  if (e->in == nullptr) return VT_CREATE_FAILED;
  AudioEncoders().Add(e.get());
  *out = e.release();
  return VT_SUCCESS;
}

tagErrorID VT_StartAudioEncoder(void* handle) {
  auto* e = LiveIn<AudioEncoderHandle>(AudioEncoders(), handle);
  if (e == nullptr) return VT_INVALID_PARAM;
  if (waveInStart(e->in->device) != MMSYSERR_NOERROR) Trace("WAVIN: waveInStart Fail");
  return VT_SUCCESS;
}

// Most captures serve several calls: the store is refilled only when less than one frame is left
// in it. After a full 4800-byte capture, 15 calls encode from memory without touching the device.
// The incoming *length isn't read as a capacity, so the caller's buffer must have room for a whole
// encoded frame.
tagErrorID VT_EncodeAudio(void* handle, unsigned char* out, int* length) {
  auto* e = LiveIn<AudioEncoderHandle>(AudioEncoders(), handle);
  if (e == nullptr || out == nullptr || length == nullptr) return VT_INVALID_PARAM;
  if (e->fill - e->read < kFrameBytes) {
    e->carry_length = e->fill - e->read;
    // The rest is moved aside because the next capture is written from the start of the store. If
    // 1000 bytes were captured, three frames use 960 and 40 remain; when this call then captures
    // 4800, they go in front and fill becomes 4840.
    if (e->carry_length > 0) std::memcpy(e->carry, e->store.data() + e->read, e->carry_length);
    e->fill = 0;
    e->read = 0;
  }
  if (e->fill == 0) {
    uint32_t captured = 0;
    Capture(e->in.get(), e->capture.data(), &captured);
    if (captured == 0) {
      *length = 0;
      return VT_SUCCESS;
    }
    std::memcpy(e->store.data(), e->carry, e->carry_length);
    std::memcpy(e->store.data() + e->carry_length, e->capture.data(), captured);
    e->fill = e->carry_length + captured;
    e->carry_length = 0;
    if (e->fill < kFrameBytes) {
      e->carry_length = e->fill;
      std::memcpy(e->carry, e->store.data(), e->fill);
      e->fill = 0;
      *length = 0;
      return VT_SUCCESS;
    }
  }
  uint8_t frame[128];
  int produced = sizeof frame;
  if (e->instance->encode(e->instance, e->store.data() + e->read, kFrameBytes, frame, &produced) ==
      0) {
    std::memcpy(out, frame, static_cast<size_t>(produced));
    *length = produced;
  } else {
    *length = 0;
  }
  // Advances even when encoding failed, so one bad frame costs 20 ms of speech and isn't tried
  // again.
  e->read += kFrameBytes;
  return VT_SUCCESS;
}

tagErrorID VT_StopAudioEncoder(void* handle) {
  auto* e = LiveIn<AudioEncoderHandle>(AudioEncoders(), handle);
  if (e == nullptr) return VT_INVALID_PARAM;
  // Reset hands the queued buffers back as done. After a restart, Capture has to pass each of them
  // and queue it again before the device can fill it, so the first calls may report no data.
  if (waveInReset(e->in->device) != MMSYSERR_NOERROR) Trace("WAVIN: waveInReset Fail");
  if (waveInStop(e->in->device) != MMSYSERR_NOERROR) Trace("WAVIN: waveInStop Fail");
  return VT_SUCCESS;
}

tagErrorID VT_CloseAudioEncoder(void* handle) {
  TraceScope scope("MIDAENC:AMREnc Terminate");
  auto* e = LiveIn<AudioEncoderHandle>(AudioEncoders(), handle);
  if (e == nullptr) return VT_INVALID_PARAM;
  AudioEncoders().Remove(e);
  delete e;
  return VT_SUCCESS;
}
