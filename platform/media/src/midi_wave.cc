/*
 * Renders timed tone messages as 16-bit samples at 8000 a second, a sine wave for each frequency
 * sounding. A tick length from MidiTickUs turns message deltas into sample positions.
 */
#include "platform/media/midi_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::media {

uint32_t MidiTickUs(const WAVEFORMAT_MIDI& format) {
  const uint32_t ticks = format.TicksPerQuarterNote == 0 ? 96 : format.TicksPerQuarterNote;
  const uint32_t us = format.USecPerQuarterNote / ticks;
  // A tick of 0 would put all messages at the same moment.
  return us == 0 ? 1 : us;
}

size_t MidiPassSamples(std::span<const WAVEFORMAT_MIDI_MESSAGE> sequence, uint32_t tick_us) {
  uint64_t ticks = 0;
  for (const auto& m : sequence) ticks += m.DeltaTicks;
  // A sample lasts 125 microseconds: 96 ticks of 5208 make 499968, which gives 3999 samples.
  return static_cast<size_t>(ticks * tick_us / 125);
}

std::vector<int16_t> SynthesizeMidi(std::span<const WAVEFORMAT_MIDI_MESSAGE> sequence, uint32_t tick_us, size_t samples,
                                    bool loop) {
  std::vector<int16_t> out;
  out.reserve(samples);
  std::vector<uint32_t> on;  // frequencies sounding
  uint64_t pass_start = 0;   // sample where the current pass began
  uint64_t tick_base = 0;    // ticks of the messages taken in this pass
  // A looped pass shorter than one sample would add nothing to the output and repeat forever.
  const bool advances = MidiPassSamples(sequence, tick_us) > 0;
  const auto emit_until = [&](uint64_t end) {
    while (out.size() < end && out.size() < samples) {
      double v = 0;
      const double t = static_cast<double>(out.size()) / 8000.0;
      for (uint32_t f : on) v += std::sin(2 * std::numbers::pi * f * t);
      // The tones share the amplitude, so their sum stays within 12000 either way.
      const double amplitude = on.empty() ? 0 : 12000.0 / static_cast<double>(on.size());
      out.push_back(static_cast<int16_t>(std::lround(v * amplitude)));
    }
  };
  while (out.size() < samples) {
    for (const auto& m : sequence) {
      tick_base += m.DeltaTicks;
      // The position comes from the ticks of the whole pass, so rounding does not add up from
      // message to message.
      emit_until(pass_start + tick_base * tick_us / 125);
      if (out.size() >= samples) break;
      const uint32_t kind = m.MidiMsg & 0xF0000000, f = m.MidiMsg & 0xFFFF;
      if (kind == MIDI_MESSAGE_FREQGENON) {
        on.push_back(f);
      } else if (kind == MIDI_MESSAGE_FREQGENOFF) {
        if (auto it = std::find(on.begin(), on.end(), f); it != on.end()) on.erase(it);
      }
    }
    if (!loop || !advances) break;
    pass_start = out.size();
    tick_base = 0;
  }
  // Without looping, tones never switched off end with the last message and the rest is silence.
  if (!loop) on.clear();
  emit_until(samples);
  return out;
}

}  // namespace platform::media
