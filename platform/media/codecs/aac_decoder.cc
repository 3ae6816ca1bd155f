// \Windows\DrMp4SbrDec.dll: the AAC (with SBR) decoder over libavcodec, with PCM of at most two
// channels (more are mixed down by libswresample as ffmpeg mixes them).
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/media/audio_decoders.h"
#include "platform/media/audio_readers.h"

// Owns its libav objects until Free. AACDEC_ResetDecoder must run after creation, because decoding
// is refused while output_channels is 0.
struct AudioDecoderInstance {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* mixer = nullptr;
  // The input layout the mixer was built for, compared with that of each decoded frame.
  AVChannelLayout mixed_from{};
  uint32_t output_channels = 0;
  uint32_t output_rate = 0;
  // A copy of the input with the zeroed bytes libavcodec requires behind a packet, since it may
  // read past the end.
  std::vector<uint8_t> padded;
};

namespace {

constexpr uint32_t kObjectSbr = 5;
constexpr uint32_t kObjectPs = 29;

// The stream's parameters from an AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1).
bool ParseConfig(const uint8_t* config, uint32_t size, int detect_sbr, AacFrameInfo* info) {
  if (config == nullptr || size < 2) return false;
  // Packs up to four bytes from the top bit down, absent ones as zero, so the fields come off by
  // shifts: 5 bits of object type, 4 of rate index, 4 of channels. For 12 10 hex that gives object
  // 2, index 4, channels 2.
  uint32_t bits = uint32_t{config[0]} << 24 | uint32_t{config[1]} << 16 | (size > 2 ? uint32_t{config[2]} << 8 : 0) |
                  (size > 3 ? config[3] : 0);
  uint32_t object = bits >> 27;
  uint32_t rate_index = (bits >> 23) & 0x0F;
  uint32_t channels = (bits >> 19) & 0x0F;
  uint32_t rate = platform::media::AdtsSampleRate(rate_index);
  // Object 31 announces a longer type field and channel value 0 a layout described elsewhere;
  // neither is parsed here. Value 7 means eight channels, hence the mapping below.
  if (object == 0 || object == 31 || rate == 0 || channels == 0 || channels > 7) return false;
  *info = AacFrameInfo{rate, rate, channels == 7 ? 8 : channels, 0, 0};
  if (detect_sbr != 0 && (object == kObjectSbr || object == kObjectPs)) {
    // The extension index follows the first 13 bits. Its last bit is in the third byte, so a
    // two-byte config reads that bit as 0.
    uint32_t extension_index = (bits >> 15) & 0x0F;
    uint32_t extension_rate = platform::media::AdtsSampleRate(extension_index);
    if (extension_rate == 0) return false;
    info->sbr = 1;
    info->sample_rate = extension_rate;
  }
  // SBR doubles the 1024 samples of an AAC frame. Stereo with SBR gives 2 * 2 * 2048 = 8192 bytes
  // of 16-bit PCM; six channels without it count as two, giving 4096.
  const uint32_t samples = info->sbr != 0 ? 2048 : 1024;
  info->frame_bytes = std::min<uint32_t>(info->channels, 2) * 2 * samples;
  return true;
}

// The libav free functions accept null members, so this also serves an instance that was only
// partly built. The context takes its extradata with it.
void Free(AudioDecoderInstance* d) {
  swr_free(&d->mixer);
  av_channel_layout_uninit(&d->mixed_from);
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  avcodec_free_context(&d->context);
  delete d;
}

// A mixer from the decoder's output to 16-bit PCM of the instance's channels and rate, made for
// the layout of the first frame (and again when it changes).
bool Mixer(AudioDecoderInstance* d, const AVFrame& frame) {
  if (d->mixer != nullptr && av_channel_layout_compare(&d->mixed_from, &frame.ch_layout) == 0) return true;
  swr_free(&d->mixer);
  av_channel_layout_uninit(&d->mixed_from);
  // A real copy, because the frame is unreferenced after each decode while this layout must last
  // until the next comparison.
  if (av_channel_layout_copy(&d->mixed_from, &frame.ch_layout) != 0) return false;
  AVChannelLayout out{};
  av_channel_layout_default(&out, static_cast<int>(d->output_channels));
  // One converter does the mixdown, the rate change and the conversion to interleaved 16-bit
  // samples.
  int made = swr_alloc_set_opts2(&d->mixer, &out, AV_SAMPLE_FMT_S16, static_cast<int>(d->output_rate), &d->mixed_from,
                                 static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&out);
  if (made < 0 || swr_init(d->mixer) < 0) {
    // Clears both, so the next frame builds a new mixer instead of using one that failed to
    // initialise.
    swr_free(&d->mixer);
    av_channel_layout_uninit(&d->mixed_from);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int AACDEC_GetSBRFrameInfo(const uint8_t* config, uint32_t size, int detect_sbr, AacFrameInfo* info) {
  if (info == nullptr) return 1;
  return ParseConfig(config, size, detect_sbr, info) ? 0 : 2;
}

extern "C" int AACDEC_CreateSBRDecoder(AudioDecoderInstance** out, const uint8_t* config, uint32_t size) {
  if (out == nullptr || config == nullptr || size < 2) return 1;
  *out = nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return 2;
  auto* d = new AudioDecoderInstance;
  d->context = avcodec_alloc_context3(codec);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (d->context == nullptr || d->packet == nullptr || d->frame == nullptr) {
    Free(d);
    return 3;
  }
  // Must come from the av_malloc family because the context frees it; the zeroed tail is the
  // padding libavcodec asks for.
  d->context->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (d->context->extradata == nullptr) {
    Free(d);
    return 3;
  }
  std::memcpy(d->context->extradata, config, size);
  d->context->extradata_size = static_cast<int>(size);
  if (avcodec_open2(d->context, codec, nullptr) < 0) {
    Free(d);
    return 4;
  }
  *out = d;
  return 0;
}

extern "C" int AACDEC_ResetDecoder(AudioDecoderInstance* d, const AacFrameInfo* info, uint32_t rate) {
  if (d == nullptr || info == nullptr) return 1;
  // Drops the decoder's state from earlier frames, so audio after a jump does not blend with what
  // came before.
  avcodec_flush_buffers(d->context);
  d->output_channels = std::min<uint32_t>(info->channels, 2);
  // A rate of 1 is a selector for the alternative rate, not a value in Hz.
  d->output_rate = rate == 1 ? info->alt_sample_rate : rate;
  // Mixer compares only the input layout, so a mixer kept here would go on producing the previous
  // channels and rate.
  swr_free(&d->mixer);
  return d->output_channels == 0 || d->output_rate == 0 ? 2 : 0;
}

extern "C" int AACDEC_DeleteDecoder(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  Free(d);
  return 0;
}

extern "C" int AACDEC_DecodeFrame(AudioDecoderInstance* d, const uint8_t* in, uint32_t* in_length, uint8_t* out,
                                  uint32_t* out_length) {
  if (d == nullptr || in == nullptr || in_length == nullptr || *in_length < 1 || out == nullptr ||
      out_length == nullptr || d->output_channels == 0) {
    return 1;
  }
  uint32_t size = *in_length;
  // An ADTS frame says its own length; a raw frame is the whole input.
  if (size >= 7 && in[0] == 0xFF && (in[1] & 0xF6) == 0xF0) {
    // The 13-bit length spans three bytes and includes the header. Low bits 0 of byte 3, then 2E
    // and 60 hex, give 368 + 3 = 371. Below 7 it could not even hold the header.
    uint32_t frame = (uint32_t{in[3] & 0x03u} << 11) | (uint32_t{in[4]} << 3) | (in[5] >> 5);
    if (frame < 7 || frame > size) return 2;
    size = frame;
  }
  d->padded.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(d->padded.data(), in, size);
  d->packet->data = d->padded.data();
  d->packet->size = static_cast<int>(size);
  if (avcodec_send_packet(d->context, d->packet) < 0) return 3;
  if (avcodec_receive_frame(d->context, d->frame) < 0) return 4;
  int result = 0;
  // Bytes of one sample across the output channels, 4 for stereo, not of a whole AAC frame.
  const uint32_t frame_bytes = 2 * d->output_channels;
  if (!Mixer(d, *d->frame)) {
    result = 5;
  } else {
    // Capacity in samples per channel: 8192 bytes of stereo hold 2048. Both lengths are rewritten
    // only on success, to the bytes produced and the bytes consumed.
    int room = static_cast<int>(*out_length / frame_bytes);
    uint8_t* planes[1] = {out};
    int converted = swr_convert(d->mixer, planes, room, const_cast<const uint8_t**>(d->frame->extended_data),
                                d->frame->nb_samples);
    if (converted < 0) {
      result = 6;
    } else {
      *out_length = static_cast<uint32_t>(converted) * frame_bytes;
      *in_length = size;
    }
  }
  av_frame_unref(d->frame);
  return result;
}
