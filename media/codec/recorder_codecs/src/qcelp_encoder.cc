// \Windows\drqcelpenc.dll: a QCELP-13K encoder that makes valid full-rate packets and follows the
// input's level only: each frame becomes one of two fixed packets, a quiet one for input below
// about -30 dBFS and a louder one above it. A decoder (ffmpeg's among them) plays them as a soft
// or a louder hum; the speech itself is not coded.
#include <cmath>
#include <cstring>
#include <new>

#include "media/codec/recorder_codecs/recorder_codecs.h"

namespace {

constexpr int kFullRate = 4;
constexpr int kPacketBytes = 35;  // the rate octet and 34 bytes
constexpr int kFrameSamples = 160;
constexpr double kLoudRms = 1000;

constexpr uint8_t kQuietPacket[kPacketBytes] = {
    0x04, 0xAD, 0xD0, 0x34, 0x00, 0x0D, 0x20, 0x10, 0x82, 0x00, 0x87, 0xA0, 0x14, 0x03, 0x11, 0x00, 0x02, 0x92,
    0x01, 0xC1, 0x72, 0x08, 0x48, 0x03, 0x22, 0x51, 0x40, 0x60, 0x88, 0x08, 0x00, 0x0A, 0x40, 0x28, 0x10};
constexpr uint8_t kLoudPacket[kPacketBytes] = {
    0x04, 0x13, 0x43, 0xCC, 0xE6, 0x1E, 0xC6, 0x08, 0xE6, 0xF4, 0x91, 0x6B, 0xCA, 0xC2, 0xB0, 0x41, 0xE9, 0x90,
    0x68, 0x20, 0x11, 0x4D, 0x7F, 0xBA, 0x0B, 0x42, 0xE5, 0xA1, 0x87, 0xFA, 0x86, 0x04, 0xBE, 0x00, 0x15};

struct Encoder {
  int frames = 0;
};

}  // namespace

extern "C" {

int QCELPENC_CreateEncoder(void** encoder, int highest_rate, int lowest_rate, int first_rate) {
  if (encoder == nullptr) return -1;
  *encoder = nullptr;
  // Full rate is the only rate this encoder makes.
  if (highest_rate != kFullRate || lowest_rate != kFullRate || first_rate != kFullRate) return -1;
  *encoder = new (std::nothrow) Encoder;
  return *encoder == nullptr ? -1 : 0;
}

int QCELPENC_EncodeFrame(void* encoder, const int16_t* pcm, int* word, uint8_t* packet, int* length) {
  auto* e = static_cast<Encoder*>(encoder);
  if (e == nullptr || pcm == nullptr || packet == nullptr || length == nullptr) return -1;
  double energy = 0;
  for (int i = 0; i < kFrameSamples; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
  const bool loud = std::sqrt(energy / kFrameSamples) >= kLoudRms;
  std::memcpy(packet, loud ? kLoudPacket : kQuietPacket, kPacketBytes);
  *length = kPacketBytes;
  if (word != nullptr) *word = kFullRate;
  ++e->frames;
  return 0;
}

int QCELPENC_DeleteEncoder(void* encoder) {
  delete static_cast<Encoder*>(encoder);
  return 0;
}

}  // extern "C"
