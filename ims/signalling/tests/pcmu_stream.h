// The media manager's capability record of one audio stream with PCMU, as the tests' and the
// benches' stand-ins answer a capability request.
#pragma once

#include <array>

#include "ims/signalling/src/sic.h"

inline ovx_sic_stream_rec_st PcmuAudioStream(std::array<ovx_u8, 4> rtp_ip, ovx_u16 rtp_port) {
  ovx_sic_stream_rec_st audio;
  audio.stream_id = 1;
  audio.stream_type = OVX_STREAM_TYPE_AUDIO;
  audio.bit_mask = OVX_SIC_STREAM_CODECS | OVX_SIC_STREAM_RTP_ADDR;
  audio.rtp_ip = rtp_ip;
  audio.rtp_port = rtp_port;
  ovx_codec_attrib_st pcmu;
  pcmu.bit_mask = OVX_CODEC_NUMBER;
  pcmu.codec_number = 0;
  pcmu.name.text = "PCMU";
  audio.codecs.codecs.push_back(pcmu);
  return audio;
}
