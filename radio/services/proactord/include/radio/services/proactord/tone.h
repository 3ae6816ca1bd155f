// PLAY TONE's player: the supervisory tones as sequences of the platform's MIDI wave format
// (frequency on and off messages, one tick 100 ms), played in a loop on the wave mapper for the
// play time or until StopTone; a tone during a call is routed with the audio driver's private
// messages around the play. The positive acknowledgement may be the user's event sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/media/midi_wave.h"

namespace proactord {

// The table's sequence of `tone` (TS 102 223 codes 0x01-0x08, 0x10-0x12); empty for others.
std::vector<WAVEFORMAT_MIDI_MESSAGE> ToneSequence(uint8_t tone);
bool ToneInTable(uint8_t tone);

class CStkTonePlayer {
 public:
  CStkTonePlayer();
  virtual ~CStkTonePlayer();
  CStkTonePlayer(const CStkTonePlayer&) = delete;
  CStkTonePlayer& operator=(const CStkTonePlayer&) = delete;

  virtual bool OpenOutput();
  virtual void CloseOutput();
  virtual void RouteOn();
  virtual void RouteOff();
  // Plays `sequence` (empty: the built-in ringing cadence) in a loop for `ms`; returns when the
  // time is over or StopTone was called. A play time of 0 plays nothing.
  virtual void PlaySequence(std::span<const WAVEFORMAT_MIDI_MESSAGE> sequence, DWORD ms, bool route);
  virtual void StopTone();
  // Before a tone's thread starts: a StopTone from then on ends it, even one that comes before
  // the tone has begun.
  void Arm();

 private:
  HWAVEOUT out_ = nullptr;
  WAVEHDR header_{};
  std::vector<WAVEFORMAT_MIDI_MESSAGE> builtin_;
  HANDLE stop_ = nullptr;
  DWORD saved_volume_ = 0xFFFFFFFF;
  bool routing_ = false;
};

// The tone of PLAY TONE for `tenths` of a second: the table's sequence, or for the positive
// acknowledgement with HKCU "ControlPanel\Sounds\STKCustomized" present the event sound
// "STKCustomized" through the OS-services library (then 3000 ms of sleep). Nothing for a tone
// outside the table.
void PlayTone(CStkTonePlayer& player, uint8_t tone, uint32_t tenths, bool in_call);

}  // namespace proactord
