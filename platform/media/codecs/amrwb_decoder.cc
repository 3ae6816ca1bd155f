// \Windows\DrAmrWbDecDll.dll: the AMR-WB speech decoder over libavcodec. Frames are storage
// frames (header octet first); PCM is 320 samples of 16 bits at 16 kHz per frame.
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/media/audio_decoders.h"
#include "platform/media/audio_readers.h"

struct AudioDecoderInstance {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<uint8_t> padded;
};

namespace {

constexpr uint32_t kFramePcmBytes = 640;

void Free(AudioDecoderInstance* d) {
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  avcodec_free_context(&d->context);
  delete d;
}

int16_t ToPcm(float sample) {
  long value = std::lrintf(sample * 32768.0f);
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

}  // namespace

extern "C" int AMRWBDEC_CreateDecoder(AudioDecoderInstance** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AMR_WB);
  if (codec == nullptr) return 2;
  auto* d = new AudioDecoderInstance;
  d->context = avcodec_alloc_context3(codec);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (d->context == nullptr || d->packet == nullptr || d->frame == nullptr) {
    Free(d);
    return 3;
  }
  d->context->sample_rate = 16000;
  av_channel_layout_default(&d->context->ch_layout, 1);
  if (avcodec_open2(d->context, codec, nullptr) < 0) {
    Free(d);
    return 4;
  }
  *out = d;
  return 0;
}

extern "C" int AMRWBDEC_ResetDecoder(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  avcodec_flush_buffers(d->context);
  return 0;
}

extern "C" int AMRWBDEC_DeleteDecoder(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  Free(d);
  return 0;
}

extern "C" int AMRWBDEC_DecodeFrame(AudioDecoderInstance* d, const uint8_t* in, uint32_t* in_length, uint8_t* out,
                                    uint32_t* out_length) {
  if (d == nullptr || in == nullptr || in_length == nullptr || *in_length < 1 || out == nullptr ||
      out_length == nullptr || *out_length < kFramePcmBytes) {
    return 1;
  }
  uint32_t size = platform::media::AmrStorageFrameSize(true, (in[0] >> 3) & 15);
  if (size > *in_length) return 2;
  d->padded.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(d->padded.data(), in, size);
  d->packet->data = d->padded.data();
  d->packet->size = static_cast<int>(size);
  if (avcodec_send_packet(d->context, d->packet) < 0) return 3;
  if (avcodec_receive_frame(d->context, d->frame) < 0) return 4;
  int samples = d->frame->nb_samples;
  if (samples < 0 || static_cast<uint32_t>(samples) * 2 > *out_length || (d->frame->format != AV_SAMPLE_FMT_FLT && d->frame->format != AV_SAMPLE_FMT_FLTP)) {
    av_frame_unref(d->frame);
    return 5;
  }
  // One channel: planar and packed are the same samples.
  const auto* pcm = reinterpret_cast<const float*>(d->frame->data[0]);
  for (int i = 0; i < samples; ++i) {
    int16_t value = ToPcm(pcm[i]);
    std::memcpy(out + 2 * i, &value, 2);
  }
  av_frame_unref(d->frame);
  *in_length = size;
  *out_length = static_cast<uint32_t>(samples) * 2;
  return 0;
}
