// The phone's outside video codec libraries, bound by name: H263VIDEOENC.dll and
// MPEG4SPVIDEOENC.dll (encoders), mp4spvd.dll and h263P3.dll (decoders).
//
// A codec instance is an object whose leading words are its operations; each is called with the
// instance as first argument. Results: 0 done, any other value failure, and for the decoders
// the stream results below. One instance is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- encoders -----------------------------------------------------------------------------
struct VideoEncoderObject;
// Encodes one I420 picture of the instance's size into `out` (capacity in *out_length on entry,
// bitstream length on return); *vop_code is 0 for an intra picture, 1 for a predicted one.
using VideoEncodeFn = int (*)(VideoEncoderObject* self, const uint8_t* picture, int picture_length,
                              int frame_number, int force_intra, uint8_t* out, int* out_length,
                              int* vop_code);
using VideoSetParameterFn = int (*)(VideoEncoderObject* self, int id, int value);
// Copies the parameter into `out` of `size` bytes.
using VideoGetParameterFn = int (*)(VideoEncoderObject* self, int id, void* out, int size);
using VideoEncoderReleaseFn = int (*)(VideoEncoderObject* self);

struct VideoEncoderObject {
  VideoEncodeFn encode;
  VideoSetParameterFn set_parameter;
  VideoGetParameterFn get_parameter;
  void* reserved;
  VideoEncoderReleaseFn release;
};

// Parameter ids.
enum : int {
  kVencBitRate = 0,
  kVencFrameRate = 2,
  kVencConfigLength = 14,  // get: int
  kVencConfigBytes = 15,   // get: the configuration (the MPEG-4 VOS, VO and VOL headers)
  kVencPacketCount = 18,   // get: int, packets of the last frame
  kVencPacketTable = 19,   // get: int array of packet count + 1 offsets, the last one the length
};

// Creation record: 20 u32 values. Index 0 height, 1 width, 2 frames/s, 3 bit/s, 4 intra period
// in frames; the others are kept for the codec's own use.
inline constexpr size_t kEncoderParameterCount = 20;
int gCreateH263VideoEncoder(VideoEncoderObject** out, const uint32_t* parameters);
int gCreateMPEG4VideoEncoder(VideoEncoderObject** out, const uint32_t* parameters);

// ---- decoders -----------------------------------------------------------------------------
struct VideoDecoderObject;
struct VideoPictureDescriptor {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint16_t width;
  uint16_t height;
};

enum : int {
  kVdecConsumed = 0,
  kVdecError = -1,
  kVdecOutOfMemory = -2,
  kVdecNewConfiguration = -17,  // a header announced another picture size; nothing consumed
  kVdecPictureReady = -18,
};

// Decodes the bytes (*length offered on entry, consumed on return).
using VideoDecodeFn = int (*)(VideoDecoderObject* self, const uint8_t* bytes, int* length);
// Writes the last decoded picture into the descriptor's planes at the descriptor's size
// (`kind` is 2: planar YUV 4:2:0). 0 when a picture was written.
using VideoGetFrameFn = int (*)(VideoDecoderObject* self, int kind,
                                const VideoPictureDescriptor* picture);
using VideoDecoderReleaseFn = int (*)(VideoDecoderObject* self);

struct VideoDecoderObject {
  void* reserved0;
  VideoDecodeFn decode;
  void* reserved2;
  VideoGetFrameFn get_frame;
  void* reserved4;
  VideoDecoderReleaseFn release;
};

// Size record of the MPEG-4 creator: width, height and three zero words.
int gCreateMP4SPDecoder(VideoDecoderObject** out, const uint8_t* config, int* config_length,
                        int flag, const uint32_t* size);
int gCreateH263P3VideoDecoder(VideoDecoderObject** out, int reserved1, int reserved2, int flag,
                              int width, int height);

// Stream information found in a run of MPEG-4 or H.263 bytes: the picture width as u16 at byte
// 4, the height as u16 at byte 6. 0 when a VOL or picture header with a size was found.
struct VideoStreamInfo {
  uint8_t bytes[16];
};
int gGetStreamInfo(const uint8_t* bytes, int length, VideoStreamInfo* info);

}  // extern "C"
