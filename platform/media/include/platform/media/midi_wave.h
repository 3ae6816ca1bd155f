// The platform's MIDI wave format (format tag 0x3000): an output opened with it takes buffers
// of {delta ticks, message} entries instead of samples; the device's small synthesizer turns
// them into 8 kHz PCM (sine tones summed) for its record of played sound. Messages:
// 0x20VV0000 + f switches the frequency f Hz on (velocity VV), 0x30VV0000 + f off, 0 nothing.
// A header with WHDR_BEGINLOOP and WHDR_ENDLOOP repeats until waveOutReset; the sound it made
// is recorded when the reset (or the end of a single pass) comes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/media/wave.h"

inline constexpr WORD WAVE_FORMAT_MIDI = 0x3000;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD MIDI_MESSAGE_FREQGENON = 0x20000000;
inline constexpr DWORD MIDI_MESSAGE_FREQGENOFF = 0x30000000;

struct WAVEFORMAT_MIDI {
  WAVEFORMATEX wfx;
  DWORD USecPerQuarterNote;
  DWORD TicksPerQuarterNote;  // 0: the default of 96
};

struct WAVEFORMAT_MIDI_MESSAGE {
  DWORD DeltaTicks;
  DWORD MidiMsg;
};

namespace platform::media {

// Microseconds of one tick of the format (at least 1).
uint32_t MidiTickUs(const WAVEFORMAT_MIDI& format);
// `samples` samples of the sequence from its start, repeated when `loop` (a single pass ends in
// silence); a sequence whose ticks add up to 0 holds its last state.
std::vector<int16_t> SynthesizeMidi(std::span<const WAVEFORMAT_MIDI_MESSAGE> sequence, uint32_t tick_us, size_t samples,
                                    bool loop);
// Samples of one pass of the sequence.
size_t MidiPassSamples(std::span<const WAVEFORMAT_MIDI_MESSAGE> sequence, uint32_t tick_us);

}  // namespace platform::media
