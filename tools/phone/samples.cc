/*
 * Makes the content of the sample voicemails. A sample's frame count and tone go through ToneAmr,
 * which encodes them as an AMR file, and VoicemailBody wraps that file as base64 in a multipart
 * text. ListsVoicemail works apart from these, on the text of a store listing.
 */
#include "tools/phone/samples.h"

#include <cmath>
#include <numbers>

#include "platform/media/audio_codecs.h"

namespace phone {

const std::vector<SampleVoicemail>& SampleVoicemails() {
  static const std::vector<SampleVoicemail> samples = {
      {"Welcome to your voicemail", "+15550100", 1767225600, 150, 440.0},  // 3 s
      {"Call me back", "+15550123", 1767312000, 100, 660.0},               // 2 s
  };
  return samples;
}

std::vector<uint8_t> ToneAmr(int frames, double hz) {
  AudioEncoderObject* encoder = platform::media::CreateAmrEncoder(AmrEncoderRecord{7, 0});
  if (encoder == nullptr) return {};
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '\n'};
  encoder->set_parameter(encoder, kAmrEncoderFormatParameter, kAmrFormatStorage);
  // The count runs on across frames to keep the sine continuous: at 440 Hz a frame of 160 samples
  // holds 8.8 cycles, so restarting in each frame would make the wave jump.
  int sample = 0;
  for (int f = 0; f < frames; ++f) {
    int16_t pcm[160];
    for (int16_t& s : pcm) {
      s = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * (sample++) / 8000.0));
    }
    uint8_t out[64];
    int length = sizeof(out);
    if (encoder->encode(encoder, reinterpret_cast<const uint8_t*>(pcm), sizeof(pcm), out, &length) != 0) {
      // One failed frame empties the whole file, header included, so the caller never gets a
      // truncated recording; the break still reaches the release below.
      file.clear();
      break;
    }
    file.insert(file.end(), out, out + length);
  }
  encoder->release(encoder);
  return file;
}

namespace {

std::string Base64Lines(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // A last group of one or two bytes is filled with zero bits and "=": the single byte 0x4D
    // gives digits 19 and 16, "TQ==".
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t word = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) word |= bytes[i + 2];
    line += kDigits[(word >> 18) & 63];
    line += kDigits[(word >> 12) & 63];
    line += n > 1 ? kDigits[(word >> 6) & 63] : '=';
    line += n > 2 ? kDigits[word & 63] : '=';
    // Lines grow by four characters, so they reach 76 exactly, after 19 groups or 57 bytes.
    if (line.size() == 76) {
      text += line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) text += line + "\n";
  return text;
}

}  // namespace

std::string VoicemailBody(const std::vector<uint8_t>& amr) {
  const std::string boundary = "=_voicemail_sample_part";
  return "Content-Type: multipart/related; boundary=\"" + boundary + "\"\n"
         "MIME-Version: 1.0\n"
         "\n"
         "--" + boundary + "\n"
         "Content-Type: audio/amr; name=\"voice.amr\"\n"
         "MIME-Version: 1.0\n"
         "Content-Transfer-Encoding: base64\n"
         "Content-Location: voice.amr\n"
         "\n" +
         Base64Lines(amr) +
         "\n"
         "--" + boundary + "--\n";
}

bool ListsVoicemail(std::string_view list_output) {
  // The closing space keeps a longer class that merely begins with this one from matching.
  const std::string key = std::string(" class=") + kVoicemailClass + " ";
  return list_output.find(key) != std::string_view::npos;
}

}  // namespace phone
