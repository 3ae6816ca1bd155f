// The phone's outside AMR speech codec libraries, bound by name: GSMAMRDLL.dll (decoder) and
// gsmamrenc.dll (encoder), over opencore-amr.
//
// Frames are in one of two formats, chosen by a parameter: storage format (a header octet with
// the frame type in bits 3..6, then the speech bits from the most significant bit on; RFC 4867
// section 5) or interface format 2 (3GPP TS 26.101: the frame type in the 4 low bits of the
// first octet, then the speech bits from the least significant bit on). PCM is 160 samples of
// 16 bits at 8 kHz per frame (320 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : int {
  kAmrFormatStorage = 1,
  kAmrFormatIf2 = 2,
  kAmrDecoderFormatParameter = 2,
  kAmrEncoderFormatParameter = 3,
};

struct AudioDecoderObject;
// Decodes one frame (*in_length offered, left at the frame's size) into `pcm` (*pcm_length:
// capacity in, bytes out).
using AmrDecodeFn = int (*)(AudioDecoderObject* self, const uint8_t* in, int* in_length,
                            uint8_t* pcm, int* pcm_length);
using AmrSetParameterFn = int (*)(void* self, int id, int value);
using AmrReleaseFn = int (*)(void* self);

struct AudioDecoderObject {
  AmrDecodeFn decode;
  AmrSetParameterFn set_parameter;
  void* reserved2;
  AmrReleaseFn release;
};

struct AudioEncoderObject;
// Encodes 320 bytes of PCM into one frame (*out_length: capacity in, bytes out).
using AmrEncodeFn = int (*)(AudioEncoderObject* self, const uint8_t* pcm, int pcm_length,
                            uint8_t* out, int* out_length);

struct AudioEncoderObject {
  AmrEncodeFn encode;
  AmrSetParameterFn set_parameter;
  void* reserved2;
  void* reserved3;
  AmrReleaseFn release;
};

// Creation record of the encoder: u16 mode (0 = 4.75 .. 7 = 12.2 kbit/s; others 12.2), u16
// discontinuous transmission (0 or 1).
#pragma pack(push, 1)
struct AmrEncoderRecord {
  uint16_t mode;
  uint16_t dtx;
};
#pragma pack(pop)
static_assert(sizeof(AmrEncoderRecord) == 4);

int gCreateGsmAmrDecoder(AudioDecoderObject** out);
int gCreateGsmAmrEncoder(AudioEncoderObject** out, const AmrEncoderRecord* record);

}  // extern "C"

namespace platform::media {
// Octets of an interface-format-2 frame by frame type (including the first octet).
int If2FrameSize(int frame_type);
// Converts between the two formats; returns the bytes written, 0 on a bad frame.
int StorageToIf2(const uint8_t* in, int length, uint8_t* out, int capacity);
int If2ToStorage(const uint8_t* in, int length, uint8_t* out, int capacity);
// The codec objects behind the creators; null when they cannot be made.
AudioDecoderObject* CreateAmrDecoder();
AudioEncoderObject* CreateAmrEncoder(const AmrEncoderRecord& record);
}  // namespace platform::media
