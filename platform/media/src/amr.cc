/*
 * Converts single AMR narrowband frames between the IF2 and storage layouts, and wraps the
 * opencore-amrnb decoder and encoder as codec objects of function pointers. The library works on
 * storage frames, so an IF2 frame is converted before decoding and after encoding. Both objects
 * start in IF2 and change layout through their format parameter. Each call handles one frame of
 * 160 samples, 320 bytes of PCM. An object lives until its release function is called, which also
 * frees the library's state.
 */
#include <cstring>
#include <new>

#include "platform/media/audio_codecs.h"

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

namespace platform::media {
namespace {

// Speech bits per frame type: eight modes, then comfort noise (SID) of the four kinds.
constexpr int kSpeechBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 43, 38, 37,
                                 0,  0,   0,   0};

// One header byte plus the speech bits rounded up to bytes: type 7 gives 1 + (244 + 7) / 8 = 32.
// The type must be 0 to 15, which the callers ensure by masking.
int StorageSize(int frame_type) { return 1 + (kSpeechBits[frame_type] + 7) / 8; }

}  // namespace

// IF2 has no header byte, just four type bits ahead of the speech bits: type 7 gives (4 + 244 + 7)
// / 8 = 31 bytes. Returns 0 for a type out of range.
int If2FrameSize(int frame_type) {
  if (frame_type < 0 || frame_type > 15) return 0;
  if (frame_type >= 12) return 1;
  if (frame_type >= 8) return 6;
  return (4 + kSpeechBits[frame_type] + 7) / 8;
}

// Storage keeps speech bits from the top of each byte, IF2 from the bottom, so they are moved one
// by one. Speech bit 0 goes from bit 7 of in[1] to bit 4 of out[0], and speech bit 4 from bit 3 of
// in[1] to bit 0 of out[1]. Returns the bytes written, or 0 with `out` untouched. The buffers must
// not overlap.
int StorageToIf2(const uint8_t* in, int length, uint8_t* out, int capacity) {
  if (in == nullptr || out == nullptr || length < 1) return 0;
  const int type = (in[0] >> 3) & 0x0F;
  const int bits = kSpeechBits[type];
  const int size = If2FrameSize(type);
  if (length < StorageSize(type) || capacity < size) return 0;
  // The bits are ORed in below, so the bytes must start at zero; this also zeroes the padding.
  std::memset(out, 0, size);
  out[0] = static_cast<uint8_t>(type);
  for (int i = 0; i < bits; ++i) {
    const int bit = (in[1 + i / 8] >> (7 - i % 8)) & 1;
    const int at = 4 + i;
    out[at / 8] |= static_cast<uint8_t>(bit << (at % 8));
  }
  return size;
}

// The reverse of StorageToIf2, with the same results on failure. IF2 carries no quality bit, so
// the header is made up: type 7 becomes 0x3C.
int If2ToStorage(const uint8_t* in, int length, uint8_t* out, int capacity) {
  if (in == nullptr || out == nullptr || length < 1) return 0;
  const int type = in[0] & 0x0F;
  const int bits = kSpeechBits[type];
  const int size = StorageSize(type);
  if (length < If2FrameSize(type) || capacity < size) return 0;
  std::memset(out, 0, size);
  out[0] = static_cast<uint8_t>(type << 3 | 0x04);  // quality bit set
  for (int i = 0; i < bits; ++i) {
    const int at = 4 + i;
    const int bit = (in[at / 8] >> (at % 8)) & 1;
    out[1 + i / 8] |= static_cast<uint8_t>(bit << (7 - i % 8));
  }
  return size;
}

namespace {

// `ops` must stay the first member: callers hold a pointer to it, and the callbacks cast that
// pointer back to the whole struct.
struct AmrDecoder {
  AudioDecoderObject ops;
  void* state = nullptr;
  int format = kAmrFormatIf2;
};

struct AmrEncoder {
  AudioEncoderObject ops;
  void* state = nullptr;
  int format = kAmrFormatIf2;
  Mode mode = MR122;
};

// `in_length` is the bytes available on entry and the bytes consumed on return, so a caller can
// step through a run of frames. `pcm_length` goes from capacity to 320. On failure, 1, both are
// left as they were.
int Decode(AudioDecoderObject* self, const uint8_t* in, int* in_length, uint8_t* pcm,
           int* pcm_length) {
  auto* d = reinterpret_cast<AmrDecoder*>(self);
  if (in == nullptr || in_length == nullptr || *in_length < 1 || pcm == nullptr ||
      pcm_length == nullptr || *pcm_length < 320) {
    return 1;
  }
  // Just fits the largest storage frame, type 7 with 32 bytes.
  uint8_t storage[32];
  const uint8_t* frame = in;
  int size = 0;
  if (d->format == kAmrFormatIf2) {
    const int type = in[0] & 0x0F;
    size = If2FrameSize(type);
    if (If2ToStorage(in, *in_length, storage, sizeof storage) == 0) return 1;
    frame = storage;
  } else {
    const int type = (in[0] >> 3) & 0x0F;
    size = StorageSize(type);
    if (*in_length < size) return 1;
  }
  int16_t samples[160];
  Decoder_Interface_Decode(d->state, frame, samples, 0);
  // Decoded into a local array and copied, as `pcm` is a byte pointer that need not be aligned for
  // samples.
  std::memcpy(pcm, samples, sizeof samples);
  *pcm_length = sizeof samples;
  *in_length = size;
  return 0;
}

int SetDecoderParameter(void* self, int id, int value) {
  auto* d = static_cast<AmrDecoder*>(self);
  if (id == kAmrDecoderFormatParameter) d->format = value;
  return 0;
}

int ReleaseDecoder(void* self) {
  auto* d = static_cast<AmrDecoder*>(self);
  Decoder_Interface_exit(d->state);
  delete d;
  return 0;
}

// Encodes the first 320 bytes of `pcm` and ignores the rest. `out_length` is the capacity on entry
// and the frame's size on return.
int Encode(AudioEncoderObject* self, const uint8_t* pcm, int pcm_length, uint8_t* out,
           int* out_length) {
  auto* e = reinterpret_cast<AmrEncoder*>(self);
  if (pcm == nullptr || pcm_length < 320 || out == nullptr || out_length == nullptr) return 1;
  int16_t samples[160];
  std::memcpy(samples, pcm, sizeof samples);
  uint8_t storage[64];
  const int n = Encoder_Interface_Encode(e->state, e->mode, samples, storage, 0);
  if (n <= 0) return 1;
  if (e->format == kAmrFormatIf2) {
    const int size = StorageToIf2(storage, n, out, *out_length);
    if (size == 0) return 1;
    *out_length = size;
    return 0;
  }
  if (n > *out_length) return 1;
  std::memcpy(out, storage, n);
  *out_length = n;
  return 0;
}

int SetEncoderParameter(void* self, int id, int value) {
  auto* e = static_cast<AmrEncoder*>(self);
  if (id == kAmrEncoderFormatParameter) e->format = value;
  return 0;
}

int ReleaseEncoder(void* self) {
  auto* e = static_cast<AmrEncoder*>(self);
  Encoder_Interface_exit(e->state);
  delete e;
  return 0;
}

}  // namespace

AudioDecoderObject* CreateAmrDecoder() {
  auto* d = new (std::nothrow) AmrDecoder{};
  if (d == nullptr) return nullptr;
  d->ops = AudioDecoderObject{Decode, SetDecoderParameter, nullptr, ReleaseDecoder};
  d->state = Decoder_Interface_init();
  if (d->state == nullptr) {
    delete d;
    return nullptr;
  }
  return &d->ops;
}

AudioEncoderObject* CreateAmrEncoder(const AmrEncoderRecord& record) {
  auto* e = new (std::nothrow) AmrEncoder{};
  if (e == nullptr) return nullptr;
  e->ops = AudioEncoderObject{Encode, SetEncoderParameter, nullptr, nullptr, ReleaseEncoder};
  // Modes above MR122, the highest, fall back to it.
  e->mode = record.mode <= MR122 ? static_cast<Mode>(record.mode) : MR122;
  e->state = Encoder_Interface_init(record.dtx != 0 ? 1 : 0);
  if (e->state == nullptr) {
    delete e;
    return nullptr;
  }
  return &e->ops;
}

}  // namespace platform::media
