// Payload routines of the media-manager ids with a layout of their own (1001 to 1105).
#pragma once

#include "ims/api/payloads_mm.h"
#include "ims/api/src/wire_io.h"

namespace ovx_codec_detail {

// The tests follow wire order, not bit order: 0x01, 0x04, 0x02, 0x10, 0x08, 0x20. Mask 0x06 with
// two list bytes gives the mask, a count byte, the two bytes and the u32, 1 + 1 + 2 + 4 = 8 bytes.
template <class IO>
void audio_codec_info_param(IO& io, Ref<IO, ovx_audio_codec_info_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u8(p.value_01);
  if (p.bit_mask & 0x04) {
    // The lambda takes auto& so that one body serves both directions, with const elements when
    // packing and writable ones when unpacking.
    io.list(1, OVX_MAX_CODEC_INFO_VALUES, p.bytes_04, [&](auto& b) { io.u8(b); });
  }
  if (p.bit_mask & 0x02) io.u32(p.value_02);
  if (p.bit_mask & 0x10) {
    io.list(1, OVX_MAX_CODEC_INFO_VALUES, p.values_10, [&](auto& v) { io.u16(v); });
  }
  if (p.bit_mask & 0x08) io.u8(p.value_08);
  if (p.bit_mask & 0x20) audio_mode(io, p.mode);
}

// As in the audio variant the order is not that of the bits: 0x08 and 0x10 come before 0x02 and
// 0x04.
template <class IO>
void video_codec_info_param(IO& io, Ref<IO, ovx_video_codec_info_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u8(p.value_01);
  if (p.bit_mask & 0x08) io.u8(p.value_08);
  if (p.bit_mask & 0x10) io.u16(p.value_10);
  if (p.bit_mask & 0x02) {
    io.list(1, OVX_MAX_CODEC_INFO_VALUES, p.values_02, [&](auto& v) { io.u32(v); });
  }
  if (p.bit_mask & 0x04) picture(io, p.picture);
}

template <class IO>
void codec_info(IO& io, Ref<IO, ovx_codec_info_st> c) {
  io.u8(c.bit_mask);
  io.u8(c.codec_type);
  io.u8(c.setting);
  str(io, c.name);
  attrib_list(io, c.attribs);
  // The bit says that a parameter part exists and codec_type selects its layout, so the type must
  // be handled before this point. With a type other than 1, 2 or 3 nothing is added in either
  // direction and no failure is raised.
  if (c.bit_mask & 0x01) {
    if (c.codec_type == 1) {
      audio_codec_info_param(io, c.audio);
    } else if (c.codec_type == 2) {
      video_codec_info_param(io, c.video);
    } else if (c.codec_type == 3) {
      type4_codec_param(io, c.type4);
    }
  }
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_codec_info_req_st> r) {
  io.list(1, OVX_MAX_CODEC_INFOS, r.entries, [&](auto& e) { codec_info(io, e); });
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_check_media_file_format_req_st> r) {
  file_name(io, r.file);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_check_media_file_format_resp_st> r) {
  io.u8(r.result);
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x01) io.u8(r.value_01);
  if (r.bit_mask & 0x02) io.u8(r.value_02);
  if (r.bit_mask & 0x04) picture(io, r.picture);
  if (r.bit_mask & 0x08) io.u16(r.value_08);
  if (r.bit_mask & 0x10) io.u16(r.value_10);
  if (r.bit_mask & 0x20) io.u16(r.value_20);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_create_media_session_req_st> r) {
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x01) io.u8(r.line);
  // The limit 0xFF is the largest number the one-byte count can hold.
  io.list(1, 0xFF, r.streams, [&](auto& e) { mm_stream_entry(io, e); });
  if (r.bit_mask & 0x02) file_name(io, r.file);
}

template <class IO>
void accepted_list(IO& io, Ref<IO, std::vector<ovx_accepted_stream_st>> l) {
  io.list(1, 0xFF, l, [&](auto& a) { accepted_stream(io, a); });
}

// Result 0 carries the error cause, any other result the success part.
template <class IO, bool ResultFirst>
void media_session_resp(IO& io, Ref<IO, ovx_media_session_resp_st<ResultFirst>> r) {
  // Create and modify responses differ just in the order of these two bytes: result 1 with mask 0
  // is 01 00 for create and 00 01 for modify. Both have to be handled before the branches below,
  // which test them.
  if constexpr (ResultFirst) {
    io.u8(r.result);
    io.u8(r.bit_mask);
  } else {
    io.u8(r.bit_mask);
    io.u8(r.result);
  }
  if (r.result == 0) {
    io.u16(r.error_cause);
  } else {
    accepted_list(io, r.streams);
  }
  // The stream ids depend on the mask alone, so they can follow the error cause as well as the
  // success part.
  if (r.bit_mask & 0x01) byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_create_media_session_resp_st> r) {
  media_session_resp<IO, true>(io, r);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_modify_media_session_resp_st> r) {
  media_session_resp<IO, false>(io, r);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_modify_media_session_req_st> r) {
  io.list(1, 0xFF, r.streams, [&](auto& e) { modify_stream_entry(io, e); });
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_delete_media_session_req_st> r) {
  io.u8(r.value);
  byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_media_session_cfm_st> r) {
  io.u8(r.bit_mask);
  io.u8(r.result);
  // The cause is sent for any result here, unlike in media_session_resp. The record takes 4 bytes,
  // or 5 with bit 0x01.
  io.u16(r.error_cause);
  if (r.bit_mask & 0x01) io.u8(r.value_01);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_delete_media_session_ind_st> r) {
  byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
  // The mask follows the id list, so its offset depends on how many ids are sent.
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x01) io.u16(r.value_01);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_merge_media_session_req_st> r) {
  io.u16(r.value);
  // Each pair travels in the layout that picture defines, so a change to that helper would also
  // change this message.
  io.list(1, OVX_MAX_STREAM_IDS, r.pairs, [&](auto& p) { picture(io, p); });
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_get_codec_list_req_st> r) {
  io.u8(r.bit_mask);
  io.u8(r.value);
  capab_list(io, r.streams);
  if (r.bit_mask & 0x01) capab_list(io, r.streams_01);
  if (r.bit_mask & 0x02) file_name(io, r.file);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_get_codec_list_resp_st> r) {
  io.u8(r.result);
  io.u8(r.bit_mask);
  // Same branching as media_session_resp, but the success part is a capability list instead of
  // accepted streams.
  if (r.result == 0) {
    io.u16(r.error_cause);
  } else {
    capab_list(io, r.streams);
  }
  if (r.bit_mask & 0x01) byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_codec_commit_req_st> r) {
  capab_list(io, r.streams);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_codec_commit_resp_st> r) {
  io.u8(r.bit_mask);
  io.u8(r.result);
  if (r.result == 0) {
    io.u16(r.error_cause);
  } else {
    // Two nested lists, each with its own one-byte count, and a mask per codec. One stream with
    // one codec of mask 0x02 takes count, value, count, mask and value, 5 bytes.
    io.list(1, 0xFF, r.streams, [&](auto& s) {
      io.u8(s.value);
      io.list(1, OVX_MAX_STREAM_IDS, s.codecs, [&](auto& c) {
        io.u8(c.bit_mask);
        if (c.bit_mask & 0x01) str(io, c.name);
        if (c.bit_mask & 0x02) io.u8(c.value_02);
      });
    });
  }
  if (r.bit_mask & 0x01) byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_rel_res_req_st> r) {
  byte_list(io, r.stream_ids, OVX_MAX_STREAM_IDS);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_media_capabilities_req_st> r) {
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x01) capab_list(io, r.streams);
}

// There is no mask, so the message ends with the cause or the accepted streams.
template <class IO>
void rec(IO& io, Ref<IO, ovx_media_capabilities_resp_st> r) {
  io.u8(r.result);
  if (r.result == 0) {
    io.u16(r.error_cause);
  } else {
    accepted_list(io, r.streams);
  }
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_channel_req_st> r) {
  // Two bytes per channel after the count, so two channels take 1 + 4 = 5 bytes.
  io.list(1, 0xFF, r.channels, [&](auto& c) {
    io.u8(c.value1);
    io.u8(c.value2);
  });
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_open_media_channel_resp_st> r) {
  io.u8(r.result);
  if (r.result == 0) {
    // The cause is a single byte here, while the other responses of this header use a u16. Nothing
    // follows it on failure.
    io.u8(r.error_cause);
    return;
  }
  io.list(1, 0xFF, r.channels, [&](auto& c) {
    io.u8(c.value1);
    io.u8(c.value2);
    taddr(io, c.local, true);
  });
}

// u16 length n and n bytes. The receiver takes 1 to 14999 bytes; empty data is packed as the
// length alone (the receiver refuses it), more than 14999 bytes is not packed.
inline void udp_data(Packer& io, const std::vector<uint8_t>& d) {
  // The size is tested before it is narrowed to 16 bits; otherwise 65537 bytes would be announced
  // as length 1.
  if (d.size() > OVX_MAX_UDP_DATA) {
    io.fail();
    return;
  }
  io.u16(static_cast<uint16_t>(d.size()));
  io.bytes(d.data(), d.size());
}
inline void udp_data(Unpacker& io, std::vector<uint8_t>& d) {
  uint16_t n = 0;
  io.u16(n);
  // The length is tested before any data is copied. n starts at 0, so a length that could not be
  // read is refused here as well.
  if (n == 0 || n > OVX_MAX_UDP_DATA) {
    io.fail();
    return;
  }
  io.bytes(d, n);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_udp_data_st> r) {
  io.u16(r.value);
  taddr(io, r.peer, true);
  udp_data(io, r.data);
}

}  // namespace ovx_codec_detail
