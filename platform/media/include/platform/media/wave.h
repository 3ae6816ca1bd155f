// Waveform audio out and in of the phone platform, on a simulated audio device.
//
// Output plays in real time on the host clock: a written buffer starts when the device's previous
// one ends (or at once when the device is idle) and lasts its samples at 8 kHz; when the clock
// reaches its end its samples are appended to the device's record of played sound (and the WAV
// file, wav_file.h), the header is marked done and the callback event is set. Under a test's
// ManualClock the buffers that an Advance makes due are played before Advance returns. A reset
// returns the buffers not yet played as done, unplayed. Input buffers are filled from the capture
// source (a tone, samples given by a test or a WAV file): for a device opened with CALLBACK_EVENT
// or CALLBACK_NULL as soon as capture runs and they are queued; for one opened with
// CALLBACK_FUNCTION in real time on the host clock like output (a buffer is filled when the clock
// has run its samples' duration from the end of the previous one, or from when it was queued or
// capture started, whichever is later), and the function is called. Tests hold the output (buffers written meanwhile are never played, so writers time out)
// and make header preparation answer busy (MMSYSERR_HANDLEBUSY) a number of times.
//
// CALLBACK_EVENT, CALLBACK_NULL and CALLBACK_FUNCTION are taken; wave out never calls a function.
// Wave in calls it with WIM_OPEN from waveInOpen, WIM_CLOSE from waveInClose and WIM_DATA (the
// header as the first parameter) for each buffer done: from the device's own thread when filled,
// from the caller's thread for those that waveInReset returns. The function may call the wave-in
// functions of its device, except waveInClose (MMSYSERR_HANDLEBUSY); waveInClose waits for the
// device's callbacks running on other threads. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/kernel/types.h"

struct HWAVEOUT__;
struct HWAVEIN__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using MMRESULT = UINT;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_EVENT = 0x00050000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr UINT WIM_OPEN = 0x3BE;
inline constexpr UINT WIM_CLOSE = 0x3BF;
inline constexpr UINT WIM_DATA = 0x3C0;
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  uintptr_t dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

// Whether the device is done with a buffer (WHDR_DONE), read as the device's player writes it:
// from another thread, while the writer of the buffer may look.
inline bool WaveHeaderDone(WAVEHDR* header) {
  return (std::atomic_ref<DWORD>(header->dwFlags).load() & WHDR_DONE) != 0;
}

// The function of a wave-in device opened with CALLBACK_FUNCTION: (device, WIM_*, the open's
// instance, parameter 1, parameter 2).
using WaveInProc = void (*)(HWAVEIN device, UINT message, uintptr_t instance, uintptr_t param1, uintptr_t param2);

// `callback` is the event HANDLE with CALLBACK_EVENT, a WaveInProc with CALLBACK_FUNCTION (wave
// in). The device plays and records 8 kHz, 16-bit mono PCM, and plays the MIDI wave format
// (midi_wave.h); WAVERR_BADFORMAT otherwise.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutClose(HWAVEOUT device);
// Volumes (low word left, high word right) and the audio driver's private messages; a null
// handle is device 0. Each set and message is noted in <device>/audio/wave-out-controls.txt
// ("volume device0|open V", "message device0|open M P1 P2").
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutMessage(HWAVEOUT device, UINT message, uintptr_t param1, uintptr_t param2);

MMRESULT waveInOpen(HWAVEIN* out, UINT device, const WAVEFORMATEX* format, uintptr_t callback,
                    uintptr_t instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInReset(HWAVEIN device);
MMRESULT waveInClose(HWAVEIN device);

namespace platform::media {
// For a module that carries its own copy of wave out (and may be unloaded): frees the copy's
// state when no device of it is open. Its last call into the copy, made as the module unloads.
void ReleaseWaveCopy();
}  // namespace platform::media

namespace platform::media::wave_testing {
void Reset();  // no hold, no busy answers, a 1 kHz tone to capture, nothing played
void HoldOutput(bool hold);
void AnswerBusy(int prepares);
void SetCaptureSamples(std::vector<int16_t> samples);  // played in a loop
std::vector<int16_t> Played();  // what has been played so far
int FilledCaptureBuffers();
int MidiPlaying();  // MIDI-format buffers sounding now
}  // namespace platform::media::wave_testing
