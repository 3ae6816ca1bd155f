// The sample voicemails a new device's message store gets at boot: AMR-NB audio of a tone,
// encoded by the platform's AMR encoder, in a multipart body file as a voicemail carries it (one
// "audio/amr" part named voice.amr, base64), and the reading of `msgstore list` that tells
// whether the store already has a voicemail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

inline constexpr char kVoicemailClass[] = "IPM.VoiceMail";

struct SampleVoicemail {
  const char* subject;
  const char* sender;
  int transport;    // the transport time, seconds since 1970
  int frames;       // 20 ms frames of audio
  double tone_hz;
};

// The two samples, newest last.
const std::vector<SampleVoicemail>& SampleVoicemails();

// An AMR-NB storage file ("#!AMR\n" and 12.2 kbit/s frames) of `frames` 20 ms frames of a tone;
// empty when the encoder cannot be made.
std::vector<uint8_t> ToneAmr(int frames, double hz);

// The body file of a voicemail whose one part is the AMR file `amr`.
std::string VoicemailBody(const std::vector<uint8_t>& amr);

// True when a line of `msgstore list FOLDER`'s output is a message of the voicemail class.
bool ListsVoicemail(std::string_view list_output);

}  // namespace phone
