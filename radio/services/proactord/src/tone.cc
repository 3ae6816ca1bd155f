/*
 * Turns a tone number into a MIDI sequence and plays it in a loop while the calling thread waits.
 * PlayTone checks the number and hands the sequence to the player, which opens the output, loops
 * the buffer until the time is up or the stop event is set, and closes the output again. StopTone
 * only sets that event; it stays set until Arm clears it, so without Arm the next tone would end
 * at once.
 */
#include "radio/services/proactord/tone.h"

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace proactord {
namespace {

constexpr DWORD On(uint32_t f) { return 0x207F0000 + f; }
constexpr DWORD Off(uint32_t f) { return 0x307F0000 + f; }
constexpr DWORD kPause = 0;
constexpr UINT kRouteMessage = 0x401, kRoutePath = 0x400;

using Seq = std::vector<WAVEFORMAT_MIDI_MESSAGE>;

// The first number of an entry is the ticks to wait before it, so on_ticks stands at the first Off
// and off_ticks at the closing pause. At 100 ms a tick, Beeps(410, 440, 5, 5) is 500 ms on and 500
// ms off.
Seq Beeps(uint32_t a, uint32_t b, DWORD on_ticks, DWORD off_ticks) {
  return {{0, On(a)}, {0, On(b)}, {on_ticks, Off(a)}, {0, Off(b)}, {off_ticks, kPause}};
}

}  // namespace

// Has to name the same tones as the switch below, because PlaySequence replaces an empty sequence
// with builtin_.
bool ToneInTable(uint8_t tone) { return (tone >= 0x01 && tone <= 0x08) || (tone >= 0x10 && tone <= 0x12); }

std::vector<WAVEFORMAT_MIDI_MESSAGE> ToneSequence(uint8_t tone) {
  switch (tone) {
    case 0x01: return {{0, On(410)}, {0, On(440)}, {5, kPause}};
    case 0x02: return Beeps(410, 440, 5, 5);
    case 0x03:
    case 0x05: return Beeps(410, 440, 2, 2);
    case 0x04: return {{0, On(410)}, {0, On(440)}, {2, kPause}};
    case 0x06: return Beeps(900, 1000, 3, 10);
    case 0x07: {
      Seq s = Beeps(410, 440, 2, 6);
      const Seq second = Beeps(410, 440, 2, 30), third = Beeps(410, 440, 2, 6);
      s.insert(s.end(), second.begin(), second.end());
      s.insert(s.end(), third.begin(), third.end());
      s.insert(s.end(), {{0, On(410)}, {0, On(440)}, {2, kPause}});
      return s;
    }
    case 0x08: return Beeps(410, 440, 10, 40);
    case 0x10: return Beeps(425, 425, 2, 3);
    case 0x11: return {{0, On(440)}, {0, On(480)}, {2, kPause}};
    case 0x12: return Beeps(440, 480, 2, 2);
    default: return {};
  }
}

CStkTonePlayer::CStkTonePlayer() : builtin_(ToneSequence(0x08)), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

CStkTonePlayer::~CStkTonePlayer() {
  CloseOutput();
  if (stop_ != nullptr) CloseHandle(stop_);
}

void CStkTonePlayer::Arm() {
  if (stop_ != nullptr) ResetEvent(stop_);
}

bool CStkTonePlayer::OpenOutput() {
  if (out_ != nullptr) CloseOutput();
  WAVEFORMAT_MIDI format{};
  format.wfx.wFormatTag = WAVE_FORMAT_MIDI;
  format.wfx.nChannels = 1;
  format.wfx.nSamplesPerSec = 32;
  format.wfx.nAvgBytesPerSec = 32;
  format.wfx.nBlockAlign = 8;
  format.wfx.wBitsPerSample = 16;
  format.wfx.cbSize = 10;
  format.USecPerQuarterNote = 9600000;
  format.TicksPerQuarterNote = 0;
  if (waveOutOpen(&out_, WAVE_MAPPER, &format.wfx, 0, reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION) !=
      MMSYSERR_NOERROR) {
    out_ = nullptr;
  }
  return out_ != nullptr;
}

void CStkTonePlayer::CloseOutput() {
  if (out_ != nullptr) waveOutClose(out_);
  out_ = nullptr;
}

void CStkTonePlayer::RouteOn() {
  // A second call must not save the 0 set below as the volume to give back.
  if (!routing_) {
    waveOutGetVolume(nullptr, &saved_volume_);
    routing_ = true;
  }
  waveOutSetVolume(nullptr, 0);
  waveOutMessage(nullptr, kRouteMessage, 0, 0);
  waveOutMessage(out_, kRouteMessage, 0, 0xFFFF);
  waveOutSetVolume(out_, 0xFFFFFFFF);
  waveOutMessage(out_, kRoutePath, 2, 0);
}

void CStkTonePlayer::RouteOff() {
  if (!routing_) return;
  waveOutMessage(out_, kRouteMessage, 0, 0);
  waveOutSetVolume(nullptr, saved_volume_);
  routing_ = false;
}

void CStkTonePlayer::PlaySequence(std::span<const WAVEFORMAT_MIDI_MESSAGE> sequence, DWORD ms, bool route) {
  if (ms == 0) return;
  if (!OpenOutput()) return;
  // The header points into this buffer, so it has to live until the header is unprepared.
  std::vector<WAVEFORMAT_MIDI_MESSAGE> copy(sequence.begin(), sequence.end());
  if (copy.empty()) copy = builtin_;
  header_ = {};
  header_.lpData = reinterpret_cast<char*>(copy.data());
  header_.dwBufferLength = static_cast<DWORD>(copy.size() * sizeof(WAVEFORMAT_MIDI_MESSAGE));
  header_.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  header_.dwLoops = 0xFFFFFFFF;
  if (route) RouteOn();
  waveOutPrepareHeader(out_, &header_, sizeof header_);
  waveOutWrite(out_, &header_, sizeof header_);
  WaitForSingleObject(stop_, ms);
  // The loop count never runs out in practice; the reset ends it and frees the header, which
  // cannot be unprepared while queued.
  waveOutReset(out_);
  waveOutUnprepareHeader(out_, &header_, sizeof header_);
  // Goes before CloseOutput because it still sends a message to out_.
  if (route) RouteOff();
  CloseOutput();
}

void CStkTonePlayer::StopTone() {
  if (stop_ != nullptr) SetEvent(stop_);
  Sleep(1);
}

void PlayTone(CStkTonePlayer& player, uint8_t tone, uint32_t tenths, bool in_call) {
  if (!ToneInTable(tone)) return;
  if (tone == 0x11) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\STKCustomized", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      if (HMODULE library = LoadLibrary(u"ossvcs.dll")) {
        using PlayEventSound = HRESULT (*)(LPCWSTR, DWORD);
        if (auto play = reinterpret_cast<PlayEventSound>(GetProcAddress(library, "PlayEventSound"))) {
          play(u"STKCustomized", 0);
        }
        // Keeps the library loaded while the sound plays. The requested duration and the stop
        // event have no effect on this path.
        Sleep(3000);
        FreeLibrary(library);
      } else {
        Sleep(3000);
      }
      return;
    }
  }
  const auto sequence = ToneSequence(tone);
  player.PlaySequence(sequence, tenths * 100, in_call);
}

}  // namespace proactord
