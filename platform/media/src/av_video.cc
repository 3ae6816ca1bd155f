/*
 * Adapts libavcodec's MPEG-4 and H.263 encoders and decoders to the callback tables
 * VideoEncoderObject and VideoDecoderObject, and reads the picture size from raw stream headers.
 * The two Create functions return the address of the table at the start of a larger object;
 * callbacks cast it back with Self, and the release callback deletes it. Encoding turns one planar
 * 4:2:0 picture into one packet per call. Decoding collects pieces until the next picture starts,
 * so a picture is reported one start late and then copied out by GetFrame. The objects hold no
 * lock, so calls on one object must not overlap.
 */
#include "platform/media/src/av_video.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace platform::media {
namespace {

// The most bytes one coded picture may take.
constexpr size_t kMaxPicture = 512 * 1024;

// Reads bits from the most significant end of each byte. Read does no bounds check, so a matching
// Has must come first. With the byte 0xA0, Read(3) gives 5.
class BitReader {
 public:
  BitReader(const uint8_t* bytes, int length) : bytes_(bytes), bits_(int64_t{length} * 8) {}
  bool Has(int n) const { return position_ + n <= bits_; }
  uint32_t Read(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      // The upper part of the position picks the byte and its low three bits pick the bit:
      // position 10 is bit 5 of byte 1.
      value = (value << 1) | ((bytes_[position_ >> 3] >> (7 - (position_ & 7))) & 1u);
      ++position_;
    }
    return value;
  }

 private:
  const uint8_t* bytes_;
  int64_t bits_;
  int64_t position_ = 0;
};

// Parses a video object layer header; `bytes` points just after its 32-bit start code.
bool ParseVol(const uint8_t* bytes, int length, int* width, int* height) {
  BitReader r(bytes, length);
  // Everything up to the size is at most about 140 bits; check once per group.
  if (!r.Has(1 + 8 + 1)) return false;
  r.Read(1);  // random accessible
  r.Read(8);  // object type
  // Stays 1 when the header carries no version, which also rules out the extra shape field below.
  uint32_t verid = 1;
  if (r.Read(1) != 0) {
    if (!r.Has(7)) return false;
    verid = r.Read(4);
    r.Read(3);
  }
  if (!r.Has(4)) return false;
  // Aspect ratio code 15 means an explicit ratio follows, 8 bits for each side.
  if (r.Read(4) == 15) {
    if (!r.Has(16)) return false;
    r.Read(16);
  }
  if (!r.Has(1)) return false;
  if (r.Read(1) != 0) {
    if (!r.Has(4)) return false;
    r.Read(3);  // chroma format, low delay
    if (r.Read(1) != 0) {
      if (!r.Has(79)) return false;
      // Only the position matters here: a read of more than 32 bits shifts the earlier ones out of
      // the result.
      r.Read(79);  // vbv parameters with their markers
    }
  }
  if (!r.Has(2)) return false;
  const uint32_t shape = r.Read(2);
  if (shape == 3 && verid != 1) {
    if (!r.Has(4)) return false;
    r.Read(4);
  }
  if (!r.Has(1 + 16 + 1 + 1)) return false;
  // Single bits that must be 1 are the markers of the syntax; a 0 means the bytes are not a valid
  // header, or the parse has lost its place.
  if (r.Read(1) != 1) return false;
  const uint32_t resolution = r.Read(16);
  if (r.Read(1) != 1 || resolution == 0) return false;
  if (r.Read(1) != 0) {
    // The fixed time increment takes the fewest bits, at least one, that can hold values below the
    // resolution: 30 needs 5 bits, because 16 < 30 <= 32.
    int bits = 1;
    while ((1u << bits) < resolution) ++bits;
    if (!r.Has(bits)) return false;
    r.Read(bits);
  }
  // Only a rectangular layer (shape 0) has its width and height at this point.
  if (shape != 0) return false;
  if (!r.Has(1 + 13 + 1 + 13 + 1)) return false;
  if (r.Read(1) != 1) return false;
  const int w = static_cast<int>(r.Read(13));
  if (r.Read(1) != 1) return false;
  const int h = static_cast<int>(r.Read(13));
  if (r.Read(1) != 1 || w == 0 || h == 0) return false;
  *width = w;
  *height = h;
  return true;
}

// Parses an H.263 picture header; `bytes` points at its picture start code.
bool ParseH263Picture(const uint8_t* bytes, int length, int* width, int* height) {
  static constexpr int kSizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576},
                                       {1408, 1152}};
  BitReader r(bytes, length);
  // 44 bits cover the longer path: 22 + 8 + 1 + 1 + 3 + 3, then 3 + 3 more for the extended type.
  // Checking once here lets all the reads below go unchecked.
  if (!r.Has(44)) return false;
  r.Read(22 + 8);
  if (r.Read(1) != 1 || r.Read(1) != 0) return false;
  r.Read(3);
  uint32_t format = r.Read(3);
  // Format 7 announces the extended picture type, where the real source format comes after the
  // 3-bit UFEP field.
  if (format == 7) {
    if (r.Read(3) != 1) return false;  // the size is only given with UFEP 1
    format = r.Read(3);
  }
  // Keeps the index inside kSizes and refuses formats without a fixed size. Format 2, for example,
  // gives 176x144.
  if (format < 1 || format > 5) return false;
  *width = kSizes[format][0];
  *height = kSizes[format][1];
  return true;
}

// Opens an encoder context, or returns null with nothing left allocated. Rates and GOP size are
// raised to a usable minimum, so a zero fps can't produce a zero denominator in the time base.
AVCodecContext* OpenContext(const AVCodec* codec, int width, int height, int fps, int bit_rate,
                            int gop, bool global_header) {
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return nullptr;
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one picture, which lets Encode use the frame number directly as the timestamp.
  context->time_base = AVRational{1, std::max(fps, 1)};
  context->framerate = AVRational{std::max(fps, 1), 1};
  context->bit_rate = std::max(bit_rate, 8000);
  context->bit_rate_tolerance = static_cast<int>(context->bit_rate);
  context->gop_size = std::max(gop, 1);
  // Without B-frames there is no reordering, and Encode depends on getting a packet back right
  // after each picture it sends.
  context->max_b_frames = 0;
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  // Puts the stream headers into extradata, where GetEncoderParameter reads them, instead of into
  // the packets.
  if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

// ---- encoder --------------------------------------------------------------------------------

struct AvEncoder {
  VideoEncoderObject ops;  // first: the instance pointer is the object's address
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int width = 0;
  int height = 0;
  int fps = 0;
  int bit_rate = 0;
  int gop = 0;
  // Set when a rate changes and cleared by Open; the running context keeps its old settings until
  // then.
  bool reopen = false;
  int last_packets = 0;
  int last_length = 0;

  // The libav free functions accept null members, so this also cleans up an object whose creation
  // stopped halfway.
  ~AvEncoder() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  // Replaces the context with one built from the current fields. After a failure the context is
  // null, which makes the next Encode try again.
  bool Open() {
    avcodec_free_context(&context);
    context = OpenContext(codec, width, height, fps, bit_rate, gop, false);
    reopen = false;
    return context != nullptr;
  }
};

// Valid only because ops is the first member; moving it would break every callback.
AvEncoder* Self(VideoEncoderObject* object) { return reinterpret_cast<AvEncoder*>(object); }

// Encodes one planar 4:2:0 picture. `*out_length` is the capacity of `out` on entry and the packet
// size on success; the result is 0 on success and 1 on failure.
int Encode(VideoEncoderObject* object, const uint8_t* picture, int picture_length,
           int frame_number, int force_intra, uint8_t* out, int* out_length, int* vop_code) {
  AvEncoder* e = Self(object);
  const int luma = e->width * e->height;
  if (picture == nullptr || out == nullptr || out_length == nullptr || vop_code == nullptr ||
      picture_length < luma * 3 / 2) {
    return 1;
  }
  // A rate change reopens the encoder; its next picture is then intra-coded.
  if ((e->reopen || e->context == nullptr) && !e->Open()) return 1;
  // The encoder may still hold a reference to the previous picture's buffers, so they must be made
  // writable before being overwritten.
  if (av_frame_make_writable(e->frame) < 0) return 1;
  // The planes lie back to back: at 176x144, luma takes 25344 bytes, U starts at 25344 and V at
  // 31680, for 38016 bytes in all.
  const uint8_t* planes[3] = {picture, picture + luma, picture + luma + luma / 4};
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? e->width : e->width / 2;
    const int h = p == 0 ? e->height : e->height / 2;
    // Copied by rows because the frame's line size may be wider than the picture.
    for (int row = 0; row < h; ++row) {
      std::memcpy(e->frame->data[p] + row * e->frame->linesize[p], planes[p] + row * w, w);
    }
  }
  e->frame->pts = frame_number;
  // The frame is reused, so the type is set on each call; otherwise one forced intra picture would
  // force all later ones.
  e->frame->pict_type = force_intra != 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(e->context, e->frame) < 0) return 1;
  if (avcodec_receive_packet(e->context, e->packet) < 0) return 1;
  const int size = e->packet->size;
  const bool key = (e->packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (size > *out_length) {
    av_packet_unref(e->packet);
    return 1;
  }
  std::memcpy(out, e->packet->data, size);
  av_packet_unref(e->packet);
  *out_length = size;
  *vop_code = key ? 0 : 1;
  // The whole picture counts as a single packet; GetEncoderParameter reports these two values.
  e->last_packets = 1;
  e->last_length = size;
  return 0;
}

// Only stores the value. Encode applies it by reopening the encoder, so several changes between
// two pictures cost one reopen.
int SetEncoderParameter(VideoEncoderObject* object, int id, int value) {
  AvEncoder* e = Self(object);
  switch (id) {
    case kVencBitRate:
      if (value <= 0) return 1;
      e->bit_rate = value;
      e->reopen = true;
      return 0;
    case kVencFrameRate:
      if (value <= 0) return 1;
      e->fps = value;
      e->reopen = true;
      return 0;
    default:
      return 0;  // the codec's own switches (ids 5 and 57) need nothing here
  }
}

int GetEncoderParameter(VideoEncoderObject* object, int id, void* out, int size) {
  AvEncoder* e = Self(object);
  if (out == nullptr) return 1;
  // Writes one int to the caller's buffer, or fails when `size` is too small for it.
  auto put_int = [&](int value) {
    if (size < static_cast<int>(sizeof value)) return 1;
    std::memcpy(out, &value, sizeof value);
    return 0;
  };
  switch (id) {
    case kVencBitRate:
      return put_int(e->bit_rate);
    case kVencFrameRate:
      return put_int(e->fps);
    case kVencPacketCount:
      return put_int(e->last_packets);
    case kVencPacketTable: {
      const int table[2] = {0, e->last_length};
      if (size < static_cast<int>(sizeof table)) return 1;
      std::memcpy(out, table, sizeof table);
      return 0;
    }
    case kVencConfigLength:
    // Opens a second, short-lived context with the same settings to obtain the headers, leaving
    // the running encoder undisturbed. The config exists for MPEG-4 only. Both ids share this path
    // so that the length and the bytes come from the same settings.
    case kVencConfigBytes: {
      if (e->codec->id != AV_CODEC_ID_MPEG4) return 1;
      AVCodecContext* c =
          OpenContext(e->codec, e->width, e->height, e->fps, e->bit_rate, e->gop, true);
      if (c == nullptr) return 1;
      const int length = c->extradata_size;
      int result = 0;
      if (id == kVencConfigLength) {
        result = put_int(length);
      } else if (size < length) {
        result = 1;
      } else {
        std::memcpy(out, c->extradata, length);
      }
      avcodec_free_context(&c);
      return result;
    }
    default:
      return 1;
  }
}

int ReleaseEncoder(VideoEncoderObject* object) {
  delete Self(object);
  return 0;
}

// ---- decoder --------------------------------------------------------------------------------

struct AvDecoder {
  VideoDecoderObject ops;  // first
  VideoFormat format = VideoFormat::kMpeg4;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The size given at creation; Decode compares stream headers with it and never updates it.
  int width = 0;
  int height = 0;
  bool have_picture = false;
  std::vector<uint8_t> pending;  // the picture being collected

  ~AvDecoder() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

AvDecoder* Self(VideoDecoderObject* object) { return reinterpret_cast<AvDecoder*>(object); }

// Looks for the start code 00 00 01 B6 that opens an MPEG-4 picture.
bool HasVop(const uint8_t* bytes, int length) {
  for (int i = 0; i + 3 < length; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6) return true;
  }
  return false;
}

// Whether a piece begins a new picture (or the headers before one).
bool StartsPicture(VideoFormat format, const uint8_t* bytes, int length) {
  if (length < 4 || bytes[0] != 0 || bytes[1] != 0) return false;
  if (format == VideoFormat::kMpeg4) {
    const uint8_t code = bytes[3];
    // Accepts object and layer starts (up to 0x2F), sequence, picture group, visual object and
    // picture codes. Anything else, such as a later video packet, continues the current picture.
    return bytes[2] == 1 && (code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5 ||
                             code == 0xB6);
  }
  // The 22-bit picture start code leaves 0x80 under the mask. A GOB header has a nonzero group
  // number in those bits, for instance 0x84 for group 1, so it doesn't match.
  return (bytes[2] & 0xFC) == 0x80 || (bytes[2] == 1 && (bytes[3] == 0xB0 || bytes[3] == 0xB1));
}

// Decodes the picture collected so far.
int DecodePending(AvDecoder* d) {
  if (d->pending.empty()) return kVdecConsumed;
  if (av_new_packet(d->packet, static_cast<int>(d->pending.size())) < 0) return kVdecOutOfMemory;
  std::memcpy(d->packet->data, d->pending.data(), d->pending.size());
  // Must be worked out before pending is cleared on the way to the decoder.
  const bool picture = d->format != VideoFormat::kMpeg4 ||
                       HasVop(d->pending.data(), static_cast<int>(d->pending.size()));
  d->pending.clear();
  const int sent = avcodec_send_packet(d->context, d->packet);
  av_packet_unref(d->packet);
  // Stream headers without a picture only configure the decoder.
  if (!picture) return kVdecConsumed;
  if (sent < 0) return kVdecError;
  const int received = avcodec_receive_frame(d->context, d->frame);
  // The decoder took the data but has no picture to give yet, which isn't an error.
  if (received == AVERROR(EAGAIN)) return kVdecConsumed;
  if (received < 0) return kVdecError;
  d->have_picture = true;
  return kVdecPictureReady;
}

// Pieces may hold a whole picture or a part of one (video packets, GOBs): a picture is
// collected until the next one starts, then decoded.
int Decode(VideoDecoderObject* object, const uint8_t* bytes, int* length) {
  AvDecoder* d = Self(object);
  if (bytes == nullptr || length == nullptr || *length < 0) return kVdecError;
  if (*length == 0) return kVdecConsumed;
  int w = 0;
  int h = 0;
  // Returns before the piece is stored or the collected picture is touched, so this piece has not
  // been consumed.
  if (FindStreamSize(d->format, bytes, *length, &w, &h) && (w != d->width || h != d->height)) {
    return kVdecNewConfiguration;
  }
  int result = kVdecConsumed;
  // The result describes the previous picture, not this piece. For a start A, a part B and a start
  // C, A and B return kVdecConsumed; C decodes A+B and stays collected itself.
  if (StartsPicture(d->format, bytes, *length)) result = DecodePending(d);
  if (d->pending.size() + static_cast<size_t>(*length) > kMaxPicture) {
    d->pending.clear();
    return kVdecError;
  }
  d->pending.insert(d->pending.end(), bytes, bytes + *length);
  return result;
}

// Copies the last decoded picture into the caller's planes and returns 0, or 1 when there is none.
// Where the descriptor is larger than the picture, the remaining pixels are left as they were.
int GetFrame(VideoDecoderObject* object, int kind, const VideoPictureDescriptor* picture) {
  AvDecoder* d = Self(object);
  if (kind != 2 || picture == nullptr || !d->have_picture ||
      d->frame->format != AV_PIX_FMT_YUV420P) {
    return 1;
  }
  // Never more than the descriptor's size: the caller's planes are made for it.
  const int w = std::min<int>(picture->width, d->frame->width);
  const int h = std::min<int>(picture->height, d->frame->height);
  uint8_t* planes[3] = {picture->y, picture->u, picture->v};
  for (int p = 0; p < 3; ++p) {
    const int dst_stride = p == 0 ? picture->width : picture->width / 2;
    const int cols = p == 0 ? w : w / 2;
    const int rows = p == 0 ? h : h / 2;
    for (int row = 0; row < rows; ++row) {
      std::memcpy(planes[p] + row * dst_stride, d->frame->data[p] + row * d->frame->linesize[p],
                  cols);
    }
  }
  return 0;
}

int ReleaseDecoder(VideoDecoderObject* object) {
  delete Self(object);
  return 0;
}

}  // namespace

// The first matching header decides: if it can't be parsed, the search ends with false rather than
// going on to a later one.
bool FindStreamSize(VideoFormat format, const uint8_t* bytes, int length, int* width,
                    int* height) {
  if (bytes == nullptr || length < 4) return false;
  for (int i = 0; i + 3 < length; ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0) continue;
    if (format == VideoFormat::kMpeg4) {
      if (bytes[i + 2] == 1 && (bytes[i + 3] & 0xF0) == 0x20) {
        // The layer parser starts after the 4-byte start code, while the H.263 parser reads its
        // start code itself and so gets the position of the code.
        return ParseVol(bytes + i + 4, length - i - 4, width, height);
      }
    } else if ((bytes[i + 2] & 0xFC) == 0x80) {
      return ParseH263Picture(bytes + i, length - i, width, height);
    }
  }
  return false;
}

VideoEncoderObject* CreateAvEncoder(VideoFormat format, const uint32_t* parameters) {
  if (parameters == nullptr) return nullptr;
  av_log_set_level(AV_LOG_ERROR);
  auto* e = new (std::nothrow) AvEncoder{};
  if (e == nullptr) return nullptr;
  e->ops = VideoEncoderObject{Encode, SetEncoderParameter, GetEncoderParameter, nullptr,
                              ReleaseEncoder};
  e->codec = avcodec_find_encoder(format == VideoFormat::kMpeg4 ? AV_CODEC_ID_MPEG4
                                                                 : AV_CODEC_ID_H263);
  // `parameters` must hold five values in this order: height, width, frame rate, bit rate, GOP
  // size. Height comes first.
  e->height = static_cast<int>(parameters[0]);
  e->width = static_cast<int>(parameters[1]);
  e->fps = static_cast<int>(parameters[2]);
  e->bit_rate = static_cast<int>(parameters[3]);
  e->gop = static_cast<int>(parameters[4]);
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  // Odd sizes are refused because the chroma planes are exactly half the luma size in both
  // directions.
  if (e->codec == nullptr || e->frame == nullptr || e->packet == nullptr || e->width <= 0 ||
      e->height <= 0 || e->width % 2 != 0 || e->height % 2 != 0) {
    delete e;
    return nullptr;
  }
  // av_frame_get_buffer sizes its allocation from these three fields, so they must be set first.
  e->frame->format = AV_PIX_FMT_YUV420P;
  e->frame->width = e->width;
  e->frame->height = e->height;
  if (av_frame_get_buffer(e->frame, 0) < 0 || !e->Open()) {
    delete e;
    return nullptr;
  }
  return &e->ops;
}

VideoDecoderObject* CreateAvDecoder(VideoFormat format, int width, int height,
                                    const uint8_t* config, int config_length) {
  // The log level is global to the process, so the object created last decides it for encoders and
  // decoders alike.
  av_log_set_level(AV_LOG_FATAL);
  auto* d = new (std::nothrow) AvDecoder{};
  if (d == nullptr) return nullptr;
  d->ops = VideoDecoderObject{nullptr, Decode, nullptr, GetFrame, nullptr, ReleaseDecoder};
  d->format = format;
  d->width = width;
  d->height = height;
  const AVCodec* codec =
      avcodec_find_decoder(format == VideoFormat::kMpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H263);
  d->frame = av_frame_alloc();
  d->packet = av_packet_alloc();
  if (codec != nullptr) d->context = avcodec_alloc_context3(codec);
  if (d->context == nullptr || d->frame == nullptr || d->packet == nullptr) {
    delete d;
    return nullptr;
  }
  d->context->width = width;
  d->context->height = height;
  // Asks for pictures without output delay, in keeping with DecodePending, which reads one frame
  // per packet.
  d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (config != nullptr && config_length > 0) {
    // The context owns extradata and frees it, so it must come from the av allocator, with zeroed
    // padding after the data. It has to be in place before avcodec_open2, which reads it.
    d->context->extradata =
        static_cast<uint8_t*>(av_mallocz(config_length + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d->context->extradata == nullptr) {
      delete d;
      return nullptr;
    }
    std::memcpy(d->context->extradata, config, config_length);
    d->context->extradata_size = config_length;
  }
  if (avcodec_open2(d->context, codec, nullptr) < 0) {
    delete d;
    return nullptr;
  }
  return &d->ops;
}

}  // namespace platform::media
