/*
 * Decodes AMR-WB, QCELP and EVRC speech to 16-bit mono PCM with libavcodec. An instance holds one
 * codec context and a packet and frame that each decode call reuses, so calls on one instance must
 * not overlap. Each call sends one packet and takes at most one frame back.
 */
#include "platform/media/src/av_speech.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

// `padded` keeps its memory between calls, so copying a frame in seldom allocates.
struct AudioDecoderInstance {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<uint8_t> padded;
};

namespace platform::media {

namespace {

// As ffmpeg converts float samples to 16 bits.
int16_t ToPcm(float sample) {
  // Rounds, then clamps: 1.0 becomes 32768, which doesn't fit and is cut to 32767.
  long value = std::lrintf(sample * 32768.0f);
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

}  // namespace

// Returns null when the library has no such decoder or can't open it.
AudioDecoderInstance* CreateSpeechDecoder(Speech codec) {
  const AVCodecID id = codec == Speech::kAmrWb ? AV_CODEC_ID_AMR_WB
                       : codec == Speech::kQcelp ? AV_CODEC_ID_QCELP
                                                 : AV_CODEC_ID_EVRC;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (decoder == nullptr) return nullptr;
  auto* d = new AudioDecoderInstance;
  d->context = avcodec_alloc_context3(decoder);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (d->context != nullptr && d->packet != nullptr && d->frame != nullptr) {
    d->context->sample_rate = codec == Speech::kAmrWb ? 16000 : 8000;
    av_channel_layout_default(&d->context->ch_layout, 1);
    if (avcodec_open2(d->context, decoder, nullptr) == 0) return d;
  }
  // Also right for a half-made instance, as the libav free functions accept null members.
  DeleteSpeechDecoder(d);
  return nullptr;
}

// Drops the state kept from earlier frames, for use when the input jumps.
void ResetSpeechDecoder(AudioDecoderInstance* d) { avcodec_flush_buffers(d->context); }

void DeleteSpeechDecoder(AudioDecoderInstance* d) {
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  avcodec_free_context(&d->context);
  delete d;
}

// `out_length` is the capacity in bytes on entry and the bytes written on return. Results other
// than 0 tell the step: 3 sending, 4 receiving, 5 a frame too large or not in float.
int DecodeSpeechFrame(AudioDecoderInstance* d, const uint8_t* in, uint32_t size, uint8_t* out, uint32_t* out_length) {
  // libavcodec may read beyond the packet's end, so the input is copied in front of zeroed
  // padding.
  d->padded.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(d->padded.data(), in, size);
  d->packet->data = d->padded.data();
  d->packet->size = static_cast<int>(size);
  if (avcodec_send_packet(d->context, d->packet) < 0) return 3;
  if (avcodec_receive_frame(d->context, d->frame) < 0) return 4;
  const int samples = d->frame->nb_samples;
  int result = 0;
  // One channel: planar and packed floats are the same samples.
  if (samples < 0 || static_cast<uint32_t>(samples) * 2 > *out_length ||
      (d->frame->format != AV_SAMPLE_FMT_FLT && d->frame->format != AV_SAMPLE_FMT_FLTP)) {
    result = 5;
  } else {
    const auto* pcm = reinterpret_cast<const float*>(d->frame->data[0]);
    for (int i = 0; i < samples; ++i) {
      const int16_t value = ToPcm(pcm[i]);
      std::memcpy(out + 2 * i, &value, 2);
    }
    *out_length = static_cast<uint32_t>(samples) * 2;
  }
  // Reached on failure 5 too, so that the frame's buffers are given back before the next call.
  av_frame_unref(d->frame);
  return result;
}

}  // namespace platform::media
