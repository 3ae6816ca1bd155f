// Chime: the boot and test sound player. Plays one block of 16-bit PCM through the audio DSP
// driver DSP1: before the audio stack is up: samples scaled by the volume table, 9600-byte
// writes driven by the DSP's named events, the amplifier on GPIO 84, the audio path written into
// the modem page and selected through Modemcall on a mode-control thread. One playback run per
// InitLibrary; the run ends when the DSP reports the channel closed.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

extern "C" {
BOOL InitLibrary(WORD volume);
HANDLE StartDMAThread(int priority);
BOOL EnQueue(const void* pcm, DWORD bytes, WORD third, WORD fourth, DWORD timeout_ms);
}

namespace bsp::chime {

inline constexpr uint32_t kBufferBytes = 9600;
inline constexpr uint32_t kAmplifierGpio = 84;
inline constexpr uint32_t kPathBlockA = 0xB51FC300;
inline constexpr uint32_t kPathBlockB = 0xB51FC600;
inline constexpr uint32_t kPathBlockWords = 67;

// The Q16 gain of a volume: g[100 - v] of the 0.5 dB table for 1..100 (above 100 as 100); 0 for
// volume 0 (silence: the table has no entry for it).
int32_t Gain(uint32_t volume);
// The words of audio-path block A.
const uint16_t* PathBlockA();

}  // namespace bsp::chime
