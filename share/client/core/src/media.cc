// The media streams that the core offers.
#include "share/client/core/src/core_state.h"

namespace {

ovx_codec_attrib_st Codec(uint8_t payload_type, const char* name, bool video) {
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = payload_type;
  c.name.text = name;
  if (video) {
    c.video.bit_mask = 0x03;
    c.video.value_01 = 90000;
    c.video.picture = {144, 176};
  } else {
    c.audio.bit_mask = 0x01;
    c.audio.value_01 = 1;
  }
  return c;
}

// Fills the parts that both offered streams share. stream_type must be set before the call, since
// it decides whether quality, rate and bandwidth go into the video or the audio record.
void Common(const vs_config_data_st& config, ovx_stream_capab_st* stream) {
  stream->bit_mask |= OVX_CAPAB_CODECS | OVX_CAPAB_MEDIA_PARAMS | OVX_CAPAB_ATTRIBS;
  const uint8_t rate = vs_media_frame_rate(config.frames_per_second);
  const uint16_t bandwidth = vs_media_bit_rate(config.bit_rate);
  // Quality, frame rate and bandwidth (attribute presence 7).
  if (stream->stream_type == OVX_STREAM_TYPE_VIDEO) {
    stream->video = {0x07, 12, rate, bandwidth};
  } else {
    stream->audio = {0x07, bandwidth, 12, rate};
  }
  auto add = [&](const char* text) {
    // Each line goes to the head, so the list ends up in reverse order of the calls: sendonly,
    // when strict_direction is 1, then type:videolive, then application:com.gsma.rts.
    stream->attribs.lines.insert(stream->attribs.lines.begin(), ovx_string_st{text});
  };
  add("application:com.gsma.rts");
  add("type:videolive");
  if (config.strict_direction == 1) add("sendonly");
}

void AddCodec(ovx_stream_capab_st* stream, ovx_codec_attrib_st codec) {
  stream->codecs.codecs.insert(stream->codecs.codecs.begin(), std::move(codec));
}

}  // namespace

// vs_msg_codec_info_req maps its profile rates through this function and the next one too, so a
// change here alters both the offered streams and the codec settings sent to the engine.
uint8_t vs_media_frame_rate(uint8_t frames_per_second) {
  return frames_per_second == 5 ? 8 : frames_per_second;
}

uint16_t vs_media_bit_rate(uint16_t bit_rate) {
  return bit_rate == 32 ? 40 : bit_rate == 128 ? 120 : bit_rate;
}

bool vs_media_video_stream(const vs_config_data_st& config, ovx_stream_capab_st* stream) {
  *stream = {};
  stream->stream_id = 1;
  stream->stream_type = OVX_STREAM_TYPE_VIDEO;
  const ovx_codec_attrib_st h263 = Codec(96, "H263-2000", true);
  const ovx_codec_attrib_st mp4 = Codec(98, "MP4V-ES", true);
  // AddCodec inserts at the head, so the codec added first ends up last: codec_choosed 3 with
  // default_codec 1 gives the list MP4V-ES, H263-2000.
  if (config.codec_choosed == 1) {
    AddCodec(stream, h263);
  } else if (config.codec_choosed == 2) {
    AddCodec(stream, mp4);
  } else if (config.codec_choosed == 3 && config.default_codec == 1) {
    AddCodec(stream, h263);
    AddCodec(stream, mp4);
  } else if (config.codec_choosed == 3 && config.default_codec == 2) {
    AddCodec(stream, mp4);
    AddCodec(stream, h263);
  }
  Common(config, stream);
  return true;
}

bool vs_media_audio_stream(const vs_config_data_st& config, ovx_stream_capab_st* stream) {
  *stream = {};
  stream->stream_id = 2;
  stream->stream_type = OVX_STREAM_TYPE_AUDIO;
  AddCodec(stream, Codec(97, "AMR-NB", false));
  Common(config, stream);
  return true;
}

bool vs_media_answer_stream(ovx_stream_capab_st* stream) {
  *stream = {};
  stream->stream_id = 1;
  stream->stream_type = OVX_STREAM_TYPE_VIDEO;
  // Common is not called here, so the mask announces neither codecs nor media parameters. Head
  // insertion in the loop leaves type:videolive as the first line.
  stream->bit_mask = OVX_CAPAB_ATTRIBS;
  for (const char* text : {"application:com.gsma.rts", "type:videolive"}) {
    stream->attribs.lines.insert(stream->attribs.lines.begin(), ovx_string_st{text});
  }
  return true;
}
