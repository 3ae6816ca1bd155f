// Byte-level writer and reader of the API wire form, and the element routines built on them.
//
// Each element has one routine template that serves both directions: with a Packer it writes
// the element, with an Unpacker it fills it. So the wire order is written down once per element
// and the two directions cannot drift apart. The reader refuses to go past the received bytes;
// after the first failure every further read yields zero and the message is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ims/api/elements.h"
#include "ims/api/payloads_call.h"  // the masks of the optional call members

namespace ovx_codec_detail {

class Packer {
 public:
  static constexpr bool kDecoding = false;

  explicit Packer(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void bytes(const uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  void text(const std::string& s) {
    bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // A count of `width` bytes (1 or 4), then each entry through `f`. More than `capacity` entries
  // cannot be sent: the receiver would refuse them, or a one-byte count would wrap.
  template <class V, class F>
  void list(unsigned width, std::size_t capacity, const V& v, F&& f) {
    if (!count(width, capacity, v.size())) {
      return;
    }
    for (const auto& e : v) {
      f(e);
    }
  }
  bool count(unsigned width, std::size_t capacity, std::size_t n) {
    if (n > capacity || (width == 1 && n > 0xFF)) {
      fail();
      return false;
    }
    if (width == 1) {
      u8(static_cast<uint8_t>(n));
    } else {
      u32(static_cast<uint32_t>(n));
    }
    return true;
  }

  void fail() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  std::vector<uint8_t>& out_;
  bool ok_ = true;
};

class Unpacker {
 public:
  static constexpr bool kDecoding = true;

  Unpacker(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void u8(uint8_t& v) {
    const uint8_t* p = take(1);
    v = p ? p[0] : 0;
  }
  void u16(uint16_t& v) {
    const uint8_t* p = take(2);
    v = p ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
  }
  void u32(uint32_t& v) {
    const uint8_t* p = take(4);
    v = p ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]) : 0;
  }
  // The next n bytes, or null (and the reader failed) when fewer remain.
  const uint8_t* take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  void bytes(std::vector<uint8_t>& out, std::size_t n) {
    if (const uint8_t* p = take(n)) {
      out.assign(p, p + n);
    }
  }
  void text(std::string& out, std::size_t n) {
    if (const uint8_t* p = take(n)) {
      out.assign(reinterpret_cast<const char*>(p), n);
    }
  }
  // Reads a count of `width` bytes and fills one new entry per count through `f`. Entries are
  // added as they are read, so a large count in a short message costs no memory: the reader
  // fails when the bytes run out.
  template <class V, class F>
  void list(unsigned width, std::size_t capacity, V& v, F&& f) {
    std::size_t n = 0;
    if (!count(width, capacity, n)) {
      return;
    }
    for (std::size_t i = 0; i < n && ok_; ++i) {
      f(v.emplace_back());
    }
  }
  bool count(unsigned width, std::size_t capacity, std::size_t& n) {
    if (width == 1) {
      uint8_t c = 0;
      u8(c);
      n = c;
    } else {
      uint32_t c = 0;
      u32(c);
      n = c;
    }
    if (n > capacity) {
      fail();
    }
    return ok_;
  }

  void fail() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// `T&` when decoding, `const T&` when encoding. The IO type is deduced from the first argument.
template <class IO, class T>
using Ref = std::conditional_t<IO::kDecoding, T&, const T&>;

inline constexpr std::size_t kNoCapacity = ~std::size_t{0};

// ---- Elements of the header and codec rules ----

// Counted string. Length 0 is the length alone. The encoder refuses text longer than the
// element's capacity. On reading, a length above the capacity stands alone, as the sending
// side's packer writes it: the two length bytes are consumed, the text stays empty and the
// next element follows.
template <std::size_t C>
void str(Packer& io, const ovx_counted_string<C>& s) {
  if (s.text.size() > C) {
    io.fail();
    return;
  }
  io.u16(static_cast<uint16_t>(s.text.size()));
  if (!s.text.empty()) {
    io.text(s.text);
    io.u8(0);
  }
}
template <std::size_t C>
void str_text(Unpacker& io, ovx_counted_string<C>& s, uint16_t n) {
  io.text(s.text, n);
  io.take(1);  // terminator
}
template <std::size_t C>
void str(Unpacker& io, ovx_counted_string<C>& s) {
  uint16_t n = 0;
  io.u16(n);
  if (n == 0 || n > C) {
    return;
  }
  str_text(io, s, n);
}

// Media file name (counted byte string): written as a counted string; on reading, a length
// above 256 refuses the message.
inline void file_name(Packer& io, const ovx_file_name_st& s) { str(io, s); }
inline void file_name(Unpacker& io, ovx_file_name_st& s) {
  uint16_t n = 0;
  io.u16(n);
  if (n == 0) {
    return;
  }
  if (n > ovx_file_name_st::kCapacity) {
    io.fail();
    return;
  }
  str_text(io, s, n);
}

template <class IO>
void addr(IO& io, Ref<IO, ovx_address_st> a) {
  str(io, a.address);
  io.u8(a.address_type);
}

template <class IO>
void taddr(IO& io, Ref<IO, ovx_transport_addr_st> a, bool with_port) {
  io.u8(a.type);
  if (a.type == OVX_TRANSPORT_ADDR_HOST_NAME) {
    str(io, a.host_name);
  } else if (a.type == OVX_TRANSPORT_ADDR_IPV4) {
    for (auto& octet : a.ipv4) {
      io.u8(octet);
    }
  }
  if (with_port) {
    io.u16(a.port);
  }
}

// u32 length and bytes; at most `limit` bytes either way (the data blocks of ids 16 and 19).
inline void block32(Packer& io, const std::vector<uint8_t>& data, std::size_t limit) {
  if (data.size() > limit) {
    io.fail();
    return;
  }
  io.u32(static_cast<uint32_t>(data.size()));
  io.bytes(data.data(), data.size());
}
inline void block32(Unpacker& io, std::vector<uint8_t>& data, std::size_t limit) {
  uint32_t n = 0;
  io.u32(n);
  if (n > limit) {
    io.fail();
    return;
  }
  io.bytes(data, n);
}

// u32 length and bytes of a trailing block (octet blocks, the data block of id 21). The decoder
// leaves the block empty when its length is 15000 or more: it consumes the length alone and
// reads nothing else of the block. So the encoder writes at most 14999 bytes, all of which
// arrive.
inline void skippable_block32(Packer& io, const std::vector<uint8_t>& data) {
  block32(io, data, OVX_MAX_OCTETS);
}
inline void skippable_block32(Unpacker& io, std::vector<uint8_t>& data) {
  uint32_t n = 0;
  io.u32(n);
  if (n > OVX_MAX_OCTETS) {
    return;
  }
  io.bytes(data, n);
}

template <class IO>
void octets(IO& io, Ref<IO, ovx_octets_st> o) {
  skippable_block32(io, o.data);
}

template <class IO>
void byte_list(IO& io, Ref<IO, ovx_byte_list_st> l, std::size_t capacity = 0xFF) {
  io.list(1, capacity, l.bytes, [&](auto& b) { io.u8(b); });
}

template <class IO>
void addr_list(IO& io, Ref<IO, ovx_address_list_st> l) {
  io.list(1, 0xFF, l.addresses, [&](auto& a) { addr(io, a); });
}

template <class IO>
void user_list(IO& io, Ref<IO, ovx_user_list_st> l) {
  io.list(1, 0xFF, l.users, [&](auto& u) {
    addr(io, u.user);
    addr_list(io, u.associated);
  });
}

template <class IO>
void taddr_list(IO& io, Ref<IO, ovx_transport_addr_list_st> l) {
  io.list(1, OVX_MAX_TRANSPORT_ADDRS, l.addresses, [&](auto& a) { taddr(io, a, false); });
}

template <class IO>
void string_list(IO& io, Ref<IO, ovx_string_list_st> l) {
  io.list(4, kNoCapacity, l.strings, [&](auto& s) { str(io, s); });
}

template <class IO>
void header_list(IO& io, Ref<IO, ovx_header_list_st> l) {
  io.list(4, OVX_MAX_LIST_ENTRIES, l.headers, [&](auto& h) {
    str(io, h.name);
    str(io, h.value);
  });
}

template <class IO>
void tag_list(IO& io, Ref<IO, ovx_tag_list_st> l) {
  io.list(4, OVX_MAX_LIST_ENTRIES, l.tags, [&](auto& t) {
    io.u8(t.type);
    str(io, t.header_name);
    str(io, t.value);
  });
}

// Body value: u32 length L (at most 5119), L bytes and a terminating byte.
inline void body_value(Packer& io, const std::string& v) {
  if (v.size() > OVX_MAX_BODY_VALUE) {
    io.fail();
    return;
  }
  io.u32(static_cast<uint32_t>(v.size()));
  io.text(v);
  io.u8(0);
}
inline void body_value(Unpacker& io, std::string& v) {
  uint32_t n = 0;
  io.u32(n);
  if (n > OVX_MAX_BODY_VALUE) {
    io.fail();
    return;
  }
  io.text(v, n);
  io.take(1);
}

// The count comes before the content type of the whole body, the bodies after it.
template <class IO>
void body_list(IO& io, Ref<IO, ovx_msg_body_list_st> l) {
  std::size_t n = l.bodies.size();
  if (!io.count(4, OVX_MAX_LIST_ENTRIES, n)) {
    return;
  }
  str(io, l.content_type);
  auto one = [&](auto& b) {
    str(io, b.content_type);
    header_list(io, b.headers);
    body_value(io, b.value);
  };
  if constexpr (IO::kDecoding) {
    for (std::size_t i = 0; i < n && io.ok(); ++i) {
      one(l.bodies.emplace_back());
    }
  } else {
    for (const auto& b : l.bodies) {
      one(b);
    }
  }
}

template <class IO>
void stream_id_list(IO& io, Ref<IO, ovx_stream_id_list_st> l) {
  io.list(1, OVX_MAX_STREAM_IDS, l.streams, [&](auto& s) {
    io.u8(s.stream_id);
    io.u8(s.stream_type);
  });
}

// ---- Media description elements ----

template <class IO>
void attrib_list(IO& io, Ref<IO, ovx_encoded_attrib_list_st> l) {
  io.list(1, 0xFF, l.lines, [&](auto& s) { str(io, s); });
}

template <class IO>
void picture(IO& io, Ref<IO, ovx_picture_size_st> p) {
  io.u16(p.height);
  io.u16(p.width);
}

template <class IO>
void audio_mode(IO& io, Ref<IO, ovx_audio_mode_param_st> m) {
  io.u8(m.bit_mask);
  io.u8(m.value1);
  if (m.bit_mask & 0x01) {
    io.list(1, OVX_MAX_AUDIO_MODES, m.modes, [&](auto& b) { io.u8(b); });
  }
  io.u8(m.value2);
  io.u8(m.value3);
}

template <class IO>
void audio_codec_param(IO& io, Ref<IO, ovx_audio_codec_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u8(p.value_01);
  if (p.bit_mask & 0x04) io.u16(p.value_04);
  if (p.bit_mask & 0x02) audio_mode(io, p.mode);
}

template <class IO>
void video_codec_param(IO& io, Ref<IO, ovx_video_codec_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u32(p.value_01);
  if (p.bit_mask & 0x02) picture(io, p.picture);
}

template <class IO>
void type4_codec_param(IO& io, Ref<IO, ovx_type4_codec_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u8(p.value_01);
  if (p.bit_mask & 0x02) io.u32(p.value_02);
  if (p.bit_mask & 0x04) io.u8(p.value_04);
  if (p.bit_mask & 0x08) io.u32(p.value_08);
  if (p.bit_mask & 0x10) io.u32(p.value_10);
  if (p.bit_mask & 0x20) io.u8(p.value_20);
}

template <class IO>
void codec(IO& io, Ref<IO, ovx_codec_attrib_st> c, uint8_t stream_type) {
  io.u8(c.bit_mask);
  if (c.bit_mask & OVX_CODEC_NUMBER) io.u8(c.codec_number);
  str(io, c.name);
  if (c.bit_mask & OVX_CODEC_PARAMS) {
    if (stream_type == OVX_STREAM_TYPE_AUDIO) {
      audio_codec_param(io, c.audio);
    } else if (stream_type == OVX_STREAM_TYPE_VIDEO) {
      video_codec_param(io, c.video);
    } else if (stream_type == OVX_STREAM_TYPE_4) {
      type4_codec_param(io, c.type4);
    }
  }
  if (c.bit_mask & OVX_CODEC_ATTRIBS) attrib_list(io, c.attribs);
}

template <class IO>
void codec_list(IO& io, Ref<IO, ovx_codec_list_st> l, uint8_t stream_type) {
  io.list(1, 0xFF, l.codecs, [&](auto& c) { codec(io, c, stream_type); });
}

template <class IO>
void audio_stream_param(IO& io, Ref<IO, ovx_audio_stream_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u16(p.value_01);
  if (p.bit_mask & 0x02) io.u8(p.value_02);
  if (p.bit_mask & 0x04) io.u8(p.value_04);
}

template <class IO>
void video_stream_param(IO& io, Ref<IO, ovx_video_stream_param_st> p) {
  io.u8(p.bit_mask);
  if (p.bit_mask & 0x01) io.u8(p.value_01);
  if (p.bit_mask & 0x02) io.u8(p.value_02);
  if (p.bit_mask & 0x04) io.u16(p.value_04);
}

// Media parameters by stream type; other types carry none.
template <class IO, class R>
void stream_params(IO& io, R& holder, uint8_t stream_type) {
  if (stream_type == OVX_STREAM_TYPE_AUDIO) {
    audio_stream_param(io, holder.audio);
  } else if (stream_type == OVX_STREAM_TYPE_VIDEO) {
    video_stream_param(io, holder.video);
  }
}

template <class IO>
void stream_capab(IO& io, Ref<IO, ovx_stream_capab_st> s) {
  io.u8(s.bit_mask);
  io.u8(s.stream_id);
  io.u8(s.stream_type);
  if (s.bit_mask & OVX_CAPAB_CODECS) codec_list(io, s.codecs, s.stream_type);
  if (s.bit_mask & OVX_CAPAB_MEDIA_PARAMS) stream_params(io, s, s.stream_type);
  if (s.bit_mask & OVX_CAPAB_ATTRIBS) attrib_list(io, s.attribs);
  if (s.bit_mask & OVX_CAPAB_SETTING) io.u8(s.setting);
}

template <class IO>
void capab_list(IO& io, Ref<IO, ovx_stream_capab_list_st> l) {
  io.list(1, 0xFF, l.streams, [&](auto& s) { stream_capab(io, s); });
}

template <class IO>
void sdp_stream(IO& io, Ref<IO, ovx_sdp_stream_st> s, uint8_t stream_type) {
  io.u8(s.bit_mask);
  codec_list(io, s.codecs, stream_type);
  taddr(io, s.rtp, true);
  io.u32(s.stream_value);
  if (s.bit_mask & OVX_SDP_MEDIA_PARAMS) stream_params(io, s, stream_type);
  if (s.bit_mask & OVX_SDP_RTCP_ADDR) taddr(io, s.rtcp, true);
  if (s.bit_mask & OVX_SDP_ATTRIBS) attrib_list(io, s.attribs);
}

template <class IO>
void mm_stream_entry(IO& io, Ref<IO, ovx_mm_stream_entry_st> e) {
  io.u16(e.bit_mask);
  io.u8(e.stream_id);
  io.u8(e.stream_type);
  if (e.bit_mask & 0x01) sdp_stream(io, e.local_sdp, e.stream_type);
  if (e.bit_mask & 0x02) sdp_stream(io, e.remote_sdp, e.stream_type);
  if (e.bit_mask & 0x04) io.u8(e.mode);
  if (e.bit_mask & 0x08) io.u8(e.rtp_dscp);
  if (e.bit_mask & 0x10) io.u8(e.value_10);
  if (e.bit_mask & 0x20) io.u8(e.value_20);
}

template <class IO>
void accepted_stream(IO& io, Ref<IO, ovx_accepted_stream_st> a) {
  io.u8(a.bit_mask);
  io.u8(a.stream_type);
  sdp_stream(io, a.sdp, a.stream_type);
}

template <class IO>
void modify_stream_entry(IO& io, Ref<IO, ovx_modify_stream_entry_st> e) {
  io.u8(e.bit_mask);
  io.u8(e.stream_id);
  io.u8(e.stream_type);
  if (e.bit_mask & 0x03) sdp_stream(io, e.sdp, e.stream_type);
  if (e.bit_mask & 0x04) io.u8(e.value_04);
  if (e.bit_mask & 0x08) io.u8(e.value_08);
}

// ---- The optional members of the call and service payloads, under the shared high bits ----

template <class IO, class R>
void opt_extra_address(IO& io, R& r) {
  if (r.bit_mask & OVX_MASK_EXTRA_ADDRESS) addr(io, r.extra_address);
}
template <class IO, class R>
void opt_headers(IO& io, R& r) {
  if (r.bit_mask & OVX_MASK_HEADER_LIST) header_list(io, r.headers);
}
template <class IO, class R>
void opt_tags(IO& io, R& r) {
  if (r.bit_mask & OVX_MASK_TAG_LIST) tag_list(io, r.tags);
}
template <class IO, class R>
void opt_bodies(IO& io, R& r) {
  if (r.bit_mask & OVX_MASK_BODY_LIST) body_list(io, r.bodies);
}

// ---- Dispatch by API id ----
//
// A family's table is one switch over the ids, written once as a template over a visitor:
//   record<T>()      the id's payload is record T with its own routine
//   none()           the id carries no payload
//   raw_by_length(s) raw copy: the encoder copies in-memory api_length - 16 bytes, the decoder s
//   raw_fixed(s)     raw copy of s bytes both ways
//   encode_only()    the encoder copies api_length - 16 bytes; the decoder refuses the id
//   unknown()        not this family's id
// The visitors are the encoder, the decoder, the size table and the record factory.

// Outcome of a visitor that encodes or decodes.
enum class Outcome { kOk, kFailed, kNotMine, kNotDecodable };

// Each family's dispatch, instantiated for the codec's visitors in the family's source.
struct PackVisitor;
struct UnpackVisitor;
struct SizeVisitor;
struct MakeVisitor;

Outcome dispatch_app(uint16_t id, PackVisitor& v);
Outcome dispatch_app(uint16_t id, UnpackVisitor& v);
uint32_t dispatch_app(uint16_t id, SizeVisitor& v);
bool dispatch_app(uint16_t id, MakeVisitor& v);
Outcome dispatch_mm(uint16_t id, PackVisitor& v);
Outcome dispatch_mm(uint16_t id, UnpackVisitor& v);
uint32_t dispatch_mm(uint16_t id, SizeVisitor& v);
bool dispatch_mm(uint16_t id, MakeVisitor& v);

}  // namespace ovx_codec_detail
