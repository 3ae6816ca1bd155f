// Validation of received SDP: every m= block is checked against the stream types the adapter
// takes and, when acceptable, read into an internal stream SDP for call control. Refusals are
// kept as rejection reasons of the SSA context (0x0040: 415, 0x1000: 488).
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "ims/runtime/log.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/text.h"

namespace {

using sip::SdpAttr;
using sip::SdpMedia;
using sip::SdpMessage;

// Accepts only text that is a number from end to end and fits T: "300" fails for an 8-bit target,
// "12a" fails for all. `*out` may already be changed when the result is false, as with "12a", so
// use it only on success.
template <class T>
bool number(std::string_view s, T* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The decimal value of the leading digits (0 without any), as the mode list is read.
ovx_u8 leadingNumber(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Stops as soon as the value passes 255, so a long run of digits cannot overflow: "300" gives
    // 255.
    if (v > 255) return 255;
  }
  return static_cast<ovx_u8>(v);
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Ties a kind of m= line to the adapter's stream type. `mask` is the kind's bit in both the
// context's stream_mask and the rcvd_stream_mask of the current message.
struct StreamKind {
  const char* media;
  const char* transport;
  ovx_u8 type;
  ovx_u8 mask;
};
constexpr StreamKind kKinds[] = {
    {"audio", "RTP/AVP", OVX_STREAM_TYPE_AUDIO, 0x01},
    {"video", "RTP/AVP", OVX_STREAM_TYPE_VIDEO, 0x02},
    {"application", "udp", OVX_STREAM_TYPE_TBCP, 0x04},
    {"image", "udptl", OVX_STREAM_TYPE_FAX, 0x08},
};

// Media and transport must both match, ignoring case. Audio over any transport but RTP/AVP is
// therefore unknown and gets a null result.
const StreamKind* kindOf(const SdpMedia& m) {
  for (const StreamKind& k : kKinds)
    if (sip::equalsNoCase(m.mediaType, k.media) && sip::equalsNoCase(m.transport, k.transport)) return &k;
  return nullptr;
}

// One validation run: the processing and SSA contexts and what the message has shown so far.
struct Run {
  ovx_ssa_pdb_st* pdb;
  ovx_ssa_ctx_st* ctx;
  const SdpMessage* sdp;
  ovx_u8 mode;
  ovx_ssa_stream_list_st* list;

  // Adds to the reasons already collected, while rejectOnly below discards them so that just the
  // given one remains.
  void reject(ovx_u16 bits) { ctx->rejection |= bits; }
  void rejectOnly(ovx_u16 bits) { ctx->rejection = bits; }
  bool hasCallCtx() const { return pdb->glb != nullptr && pdb->glb->current_call_ctx != nullptr; }
  bool sessionDisposition() const { return (pdb->flags & OVX_SSA_PDB_SESSION_DISPOSITION) != 0; }
};

// A counted string from text; a text too long for it refuses the message (488) rather than
// being cut.
template <std::size_t N>
bool putText(Run& r, ovx_counted_string<N>* s, std::string text) {
  // Text of exactly N characters still fits. The check comes before the assignment, so the target
  // is unchanged on refusal.
  if (text.size() > N) {
    trace("\n[SSA]:SDP text longer than its record: Rejected");
    r.reject(OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
    return false;
  }
  s->text = std::move(text);
  return true;
}

bool addRefused(Run& r, ovx_u8 stream_id, ovx_u8 type) {
  // Checked before the write below, since the pairs are in a fixed-size array and refused_count is
  // the next free index.
  if (r.list->refused_count >= OVX_SSA_MAX_REFUSED_PAIRS) {
    trace("\n[SSA]:Too many refused streams: Rejected");
    r.reject(OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
    return false;
  }
  r.list->refused[r.list->refused_count++] = {stream_id, type};
  return true;
}

// Keeps a duplicate's transport for the answer under its own stream id, so that every refused
// stream is answered with the transport it was offered with.
bool keepDuplicate(Run& r, ovx_u8 stream_id, const std::string& transport) {
  ovx_ssa_refused_stream_st* slot = nullptr;
  // Prefers the slot that already has this id, otherwise takes the first free one. Id 0 marks a
  // free slot, which works because stream ids start at 1. With slots 3, 0, 0, id 3 reuses the
  // first and id 5 takes the second.
  for (auto& e : r.ctx->refused_streams) {
    if (e.stream_id == stream_id) {
      slot = &e;
      break;
    }
    if (slot == nullptr && e.stream_id == 0) slot = &e;
  }
  // The transport is repeated in the answer by refusedTransport, so one that is too long refuses
  // the message instead of being cut.
  if (slot == nullptr || transport.size() > ovx_ssa_refused_stream_st::kTransportMax) {
    trace("\n[SSA]:No room for a refused stream: Rejected");
    r.reject(OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
    return false;
  }
  slot->stream_id = stream_id;
  slot->transport = transport;
  return true;
}

// A false result refuses the whole message. True can also mean that this one stream was refused
// and has no entry in the list, so callers must look the entry up by its id.
bool validateMediaStream(Run& r, std::size_t index, const SdpMedia& m) {
  const StreamKind* k = kindOf(m);
  if (k == nullptr) {
    r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
    trace("\nInvalid Stream Protocol Received");
    return false;
  }
  // Ids are the position plus one in 8 bits: index 254 gives 255, and the next would wrap to 0,
  // the mark of a free slot in keepDuplicate.
  if (index >= 255) {
    r.reject(OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
    return false;
  }
  const ovx_u8 id = static_cast<ovx_u8>(index + 1);
  bool duplicate = false;
  bool entry = true;
  // In a new offer the first block of a kind with a port claims that kind; later ones are
  // duplicates. A block with port 0 claims nothing, so audio on port 0 followed by audio on port
  // 4000 accepts the second.
  if (r.mode == OVX_SSA_SDP_NEW_OFFER) {
    if (r.pdb->rcvd_stream_mask & k->mask) {
      trace("\nDuplicate stream received in Invite");
      duplicate = true;
    } else if (m.port != 0) {
      // The first mask covers this message and is reset for each validation; the second stays in
      // the context and later tells which kinds are connected.
      r.pdb->rcvd_stream_mask |= k->mask;
      r.ctx->stream_mask |= k->mask;
    }
  } else if (r.ctx->stream_mask != 0) {
    const bool connected = (r.ctx->stream_mask & k->mask) != 0;
    const bool seen = (r.pdb->rcvd_stream_mask & k->mask) != 0;
    // The first block of a connected kind counts as seen even with port 0, which is how the peer
    // closes that stream; its entry is then marked as not accepted.
    if (connected && !seen) {
      trace("\nValid Stream Received");
      r.pdb->rcvd_stream_mask |= k->mask;
    } else if (connected && m.port != 0) {
      trace("\nDuplicate stream received.");
      if (!addRefused(r, id, k->type)) return false;
      duplicate = true;
      // A duplicate in an existing call is noted as a refused pair and gets no entry, unlike in a
      // new offer, where it is listed as not accepted.
      entry = false;
    } else if (!connected && k->type != OVX_STREAM_TYPE_FAX) {
      trace("\nStream received other than connected streams: Rejected");
      if (!addRefused(r, id, k->type)) return false;
      entry = false;
    }
  }
  // Done for duplicates of both modes, before the early return below, so that a duplicate without
  // an entry has its transport kept as well.
  if (duplicate && !keepDuplicate(r, id, m.transport)) return false;
  if (!entry) return true;
  ovx_ssa_rcvd_stream_st e;
  e.accepted = m.port != 0 && !duplicate ? 1 : 0;
  e.stream_id = id;
  e.stream_type = k->type;
  r.list->streams.push_back(std::move(e));
  return true;
}

// Finds the next codec with this payload number from `*from` on and moves the cursor past it, so a
// loop reaches repeated numbers too. For formats "97 0 97" the calls return the first entry, the
// third, then null. The pointer holds only while the codec list is unchanged.
ovx_codec_attrib_st* codecByNumber(ovx_sdp_stream_st& s, std::string_view token, std::size_t* from) {
  unsigned n = 0;
  if (!number(token, &n)) return nullptr;
  for (std::size_t i = *from; i < s.codecs.codecs.size(); ++i) {
    ovx_codec_attrib_st& c = s.codecs.codecs[i];
    if ((c.bit_mask & OVX_CODEC_NUMBER) && c.codec_number == n) {
      *from = i + 1;
      return &c;
    }
  }
  return nullptr;
}

// Creates one entry per format in the order of the m= line. Later attribute lines only fill in
// these entries and add none.
bool parseCodecs(Run& r, const SdpMedia& m, ovx_sdp_stream_st& s) {
  std::string_view rest = m.formats;
  while (!rest.empty()) {
    std::size_t sp = rest.find(' ');
    std::string_view tok = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    if (tok.empty()) continue;
    ovx_codec_attrib_st c;
    if (tok == "TBCP") {
      // No number bit is set, so codecByNumber never matches this entry.
      c.name.text = "TBCP";
    } else if (tok == "t38") {
      c.name.text = "t38";
      // 128 lies just above the payload numbers accepted below, so it cannot collide with one of
      // them.
      c.codec_number = 128;
      c.bit_mask = OVX_CODEC_NUMBER;
    } else {
      unsigned n = 0;
      // RTP payload numbers have seven bits, so "128" as a number refuses the message.
      if (!number(tok, &n) || n > 127) {
        trace("\n[SSA]:Invalid payload number in m= line");
        r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
        return false;
      }
      c.codec_number = static_cast<ovx_u8>(n);
      c.bit_mask = OVX_CODEC_NUMBER;
    }
    s.codecs.codecs.push_back(std::move(c));
  }
  return true;
}

// Demands four parts of one to three digits, each at most 255. The last part takes all remaining
// text, so a fifth part makes it fail. Leading parts may already be written to `out` when the
// result is false.
bool dottedIpv4(std::string_view text, std::array<ovx_u8, 4>* out) {
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    unsigned v = 0;
    if (dot == 0 || dot > 3 || !number(text.substr(0, dot), &v) || v > 255) return false;
    (*out)[i] = static_cast<ovx_u8>(v);
    text = i < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

// Text that is not dotted IPv4 is kept as a host name. `type` says which of the two fields counts.
bool setAddress(Run& r, std::string_view text, ovx_transport_addr_st* a) {
  if (dottedIpv4(text, &a->ipv4)) {
    a->type = OVX_TRANSPORT_ADDR_IPV4;
    return true;
  }
  a->type = OVX_TRANSPORT_ADDR_HOST_NAME;
  return putText(r, &a->host_name, std::string(text));
}

bool getMediaConnAddr(Run& r, const SdpMedia& m, ovx_sdp_stream_st& s) {
  // The block's first c= line wins over the session's.
  const sip::SdpConnection* c = !m.connections.empty() ? m.connections.front().get() : r.sdp->connection.get();
  // Here and below no reason is set; ovx_ssa_validate_sdp then fills in 0x0040.
  if (c == nullptr) {
    trace("\nFailed to get SdpConnection from SdpMessage");
    return false;
  }
  if (c->address.empty()) {
    trace("\nFailed to get Address from connection details");
    return false;
  }
  std::array<ovx_u8, 4> probe{};
  // An address declared as IP4 must be dotted, otherwise the message is refused with 488. Under
  // other address types it is kept as host text by setAddress.
  if (sip::equalsNoCase(c->addrType, "IP4") && !dottedIpv4(c->address, &probe)) {
    r.reject(OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
    return false;
  }
  if (!setAddress(r, c->address, &s.rtp)) return false;
  // Tested before the cast below, which would otherwise cut 65536 down to port 0.
  if (m.port > 0xFFFF) {
    r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
    return false;
  }
  s.rtp.port = static_cast<ovx_u16>(m.port);
  return true;
}

// "AS:<kb/s>"; false refuses with exactly 0x0040.
bool readBandwidth(Run& r, const std::string& line, bool* has, ovx_u16* value) {
  std::size_t colon = line.find(':');
  // Any modifier other than AS refuses the message, so a line such as "CT:64" is not merely
  // skipped.
  if (!sip::equalsNoCase(std::string_view(line).substr(0, colon), "AS")) {
    r.rejectOnly(OVX_SSA_REJ_SDP_UNSUPPORTED);
    return false;
  }
  *has = false;
  // "AS" or "AS:" without a number is accepted but leaves `*has` false, and the caller goes on as
  // if there were no line.
  if (colon == std::string::npos || colon + 1 >= line.size()) return true;
  if (!number(std::string_view(line).substr(colon + 1), value)) {
    r.rejectOnly(OVX_SSA_REJ_SDP_UNSUPPORTED);
    return false;
  }
  *has = true;
  return true;
}

// Audio and video keep the bandwidth in different fields, matching what formCallMedia reads when
// it writes the b= line.
void setBandwidth(ovx_u8 type, ovx_sdp_stream_st& s, ovx_u16 value) {
  if (type == OVX_STREAM_TYPE_AUDIO) {
    s.audio.value_01 = value;
    s.audio.bit_mask |= OVX_AUDIO_BW;
  } else if (type == OVX_STREAM_TYPE_VIDEO) {
    s.video.value_04 = value;
    s.video.bit_mask |= OVX_VIDEO_BW;
  }
  s.bit_mask |= OVX_SDP_MEDIA_PARAMS;
}

bool getMediaBandwidth(Run& r, const SdpMedia& m, ovx_u8 type, ovx_sdp_stream_st& s) {
  // Without a line the bandwidth bit stays clear, which later makes ovx_ssa_validate_sdp take the
  // session's value. Only the first b= line of a block is read.
  if (m.bandwidths.empty()) return true;
  bool has = false;
  ovx_u16 v = 0;
  if (!readBandwidth(r, m.bandwidths.front(), &has, &v)) return false;
  if (has) setBandwidth(type, s, v);
  return true;
}

// The attribute bit is what makes the forming code look at the stored lines, so it is set together
// with the first one.
bool storeLine(Run& r, ovx_sdp_stream_st& s, std::string text) {
  ovx_string_st line;
  if (!putText(r, &line, std::move(text))) return false;
  s.attribs.lines.push_back(std::move(line));
  s.bit_mask |= OVX_SDP_ATTRIBS;
  return true;
}

// A direction sets the stream's mode and is not stored as a line; with several, the last one
// counts. Everything else is kept as text, "name: value" or just the name.
bool storeOtherMediaAttr(Run& r, const SdpAttr& a, ovx_internal_sdp_st& isdp) {
  struct Mode {
    const char* name;
    ovx_u8 mode;
  };
  static constexpr Mode kModes[] = {{"sendonly", OVX_MEDIA_MODE_SENDONLY},
                                    {"recvonly", OVX_MEDIA_MODE_RECVONLY},
                                    {"inactive", OVX_MEDIA_MODE_INACTIVE},
                                    {"sendrecv", OVX_MEDIA_MODE_SENDRECV},
                                    {"invalid", OVX_MEDIA_MODE_NONE}};
  for (const Mode& m : kModes) {
    if (a.name == m.name) {
      isdp.media_mode = m.mode;
      return true;
    }
  }
  std::string text = a.name;
  if (a.value) text += ": " + *a.value;
  return storeLine(r, isdp.sdp, std::move(text));
}

// Splits at semicolons and drops empty parts. The parts are not trimmed: "a=1; b=2" is kept as
// "a=1" and " b=2". joinParams puts the semicolons back when the codec is sent.
bool parseGenericFmtp(Run& r, std::string_view params, ovx_codec_attrib_st& c) {
  bool any = false;
  while (!params.empty()) {
    std::size_t semi = params.find(';');
    std::string_view part = params.substr(0, semi);
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (part.empty()) continue;
    ovx_string_st s;
    if (!putText(r, &s, std::string(part))) return false;
    c.attribs.lines.push_back(std::move(s));
    any = true;
  }
  if (any) c.bit_mask |= OVX_CODEC_ATTRIBS;
  return true;
}

// "<pt> <name>/<rate>[/<channels>]".
bool parseRtpmap(Run& r, std::string_view v, ovx_u8 type, ovx_sdp_stream_st& s) {
  std::size_t sp = v.find(' ');
  // A line without a blank names no codec and is ignored, not refused.
  if (sp == std::string_view::npos) return true;
  std::string_view pt = v.substr(0, sp), rest = trimLeft(v.substr(sp + 1));
  // For "97 AMR/8000/1" the name is AMR, the rate 8000 and the channels 1. Without a slash, rate
  // and channels stay empty.
  std::size_t slash = rest.find('/');
  std::string_view name = rest.substr(0, slash);
  std::string_view rate, channels;
  if (slash != std::string_view::npos) {
    rate = rest.substr(slash + 1);
    std::size_t s2 = rate.find('/');
    if (s2 != std::string_view::npos) {
      channels = rate.substr(s2 + 1);
      rate = rate.substr(0, s2);
    }
  }
  std::size_t from = 0;
  // Applies the line to every entry with this number. A number missing from the m= line matches
  // nothing and is ignored.
  while (ovx_codec_attrib_st* c = codecByNumber(s, pt, &from)) {
    const bool dynamic = c->codec_number >= 96 && c->codec_number <= 127;
    // A static number already implies its rate, so the line is skipped. A dynamic one cannot be
    // used without a rate, and the message is refused with 0x0040 alone.
    if (rate.empty()) {
      if (!dynamic) continue;
      r.rejectOnly(OVX_SSA_REJ_SDP_UNSUPPORTED);
      trace("Clock-Rate/Sampling Rate for dynamic codecs missing in rtpmap.");
      return false;
    }
    if (!putText(r, &c->name, std::string(name))) return false;
    if (type == OVX_STREAM_TYPE_AUDIO) {
      // The audio rate has 16 bits, so a value above 65535 refuses the message. Video uses 32 bits
      // below, since its usual clock of 90000 would not fit.
      ovx_u16 rv = 0;
      if (!number(rate, &rv)) {
        r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
        return false;
      }
      c->audio.value_04 = rv;
      // The rate bit makes audioCodecAttrs write an rtpmap, and the rtpmap bit lets audioFormats
      // list a dynamic number.
      c->audio.bit_mask |= OVX_AUDIO_CODEC_RATE | OVX_AUDIO_CODEC_RTPMAP;
      c->bit_mask |= OVX_CODEC_PARAMS;
      if (!channels.empty()) {
        ovx_u8 ch = 0;
        if (!number(channels, &ch)) {
          r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
          return false;
        }
        c->audio.value_01 = ch;
        c->audio.bit_mask |= OVX_AUDIO_CODEC_CHANNELS;
      }
    } else if (type == OVX_STREAM_TYPE_VIDEO) {
      ovx_u32 rv = 0;
      if (!number(rate, &rv)) {
        r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
        return false;
      }
      c->video.value_01 = rv;
      c->video.bit_mask |= OVX_VIDEO_CODEC_CLOCK;
      c->bit_mask |= OVX_CODEC_PARAMS;
    }
  }
  return true;
}

// "<pt> <width>-<height>".
bool parseFramesize(Run& r, std::string_view v, ovx_sdp_stream_st& s) {
  std::size_t sp = v.find(' ');
  if (sp == std::string_view::npos) return true;
  std::string_view pt = v.substr(0, sp), size = trimLeft(v.substr(sp + 1));
  std::size_t dash = size.find('-');
  ovx_u16 w = 0, h = 0;
  // The size is checked before the codec is looked up, so a malformed one refuses the message even
  // for an unknown payload number. "96 176-144" sets 176 by 144.
  if (dash == std::string_view::npos || !number(size.substr(0, dash), &w) || !number(size.substr(dash + 1), &h)) {
    r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
    return false;
  }
  std::size_t from = 0;
  while (ovx_codec_attrib_st* c = codecByNumber(s, pt, &from)) {
    c->video.picture.width = w;
    c->video.picture.height = h;
    c->video.bit_mask |= OVX_VIDEO_CODEC_FRAMESIZE;
    c->bit_mask |= OVX_CODEC_PARAMS;
  }
  return true;
}

// Reads "<port> [IN IP4 <address>]". The value must be present, which parseMediaAttrs ensures, and
// the RTP address must already be set, because a bare port borrows it.
bool parseRtcp(Run& r, const SdpAttr& a, ovx_sdp_stream_st& s) {
  std::string_view v = *a.value;
  std::size_t sp = v.find(' ');
  ovx_u16 port = 0;
  if (!number(v.substr(0, sp), &port)) {
    r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
    return false;
  }
  s.rtcp.port = port;
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : trimLeft(v.substr(sp + 1));
  if (rest.empty()) {
    // Copying the RTP address also copies its port, so the RTCP port is saved first and put back.
    ovx_u16 keep = s.rtcp.port;
    s.rtcp = s.rtp;
    s.rtcp.port = keep;
  } else if (rest.substr(0, 3) == "IN ") {
    rest = trimLeft(rest.substr(3));
    if (rest.substr(0, 4) == "IP4 " || rest == "IP4") {
      std::string_view addr = rest.size() > 4 ? trimLeft(rest.substr(4)) : std::string_view();
      if (addr.empty()) {
        trace("\n Invalid RTCP address");
        return false;
      }
      if (!setAddress(r, addr, &s.rtcp)) return false;
    } else if (rest.substr(0, 3) != "IP6") {
      return false;
    }
  }
  s.bit_mask |= OVX_SDP_RTCP_ADDR;
  // The line is kept as text too, besides the parsed address.
  return storeLine(r, s, "rtcp: " + *a.value);
}

bool parseMediaAttrs(Run& r, const SdpMedia& m, ovx_u8 type, ovx_internal_sdp_st& isdp) {
  ovx_sdp_stream_st& s = isdp.sdp;
  if (m.attrs.empty()) {
    trace("\nAttribute not present");
    return true;
  }
  // For TBCP only the first attribute is read, and it must be an fmtp.
  if (type == OVX_STREAM_TYPE_TBCP) {
    const SdpAttr& a = *m.attrs.front();
    if (!sip::equalsNoCase(a.name, "fmtp")) return false;
    return storeLine(r, s, "fmtp: " + a.value.value_or(""));
  }
  for (const auto& ref : m.attrs) {
    if (!ref) continue;
    const SdpAttr& a = *ref;
    const std::string_view n = a.name;
    // Once this check is passed, the branches for fmtp, rtpmap, framesize and rtcp may use the
    // value without testing it. One of these without a value ends the reading of the block with
    // success.
    const bool empty = !a.value || a.value->empty();
    if (sip::equalsNoCase(n, "fmtp") || sip::equalsNoCase(n, "rtpmap") || sip::equalsNoCase(n, "framesize") ||
        sip::equalsNoCase(n, "rtcp")) {
      if (empty) return true;
    }
    // curr, des and conf are the precondition attributes of SIP. With the session disposition flag
    // set they refuse audio and video with 488; otherwise they are stored like any other line.
    if ((r.sessionDisposition() &&
         (sip::equalsNoCase(n, "curr") || sip::equalsNoCase(n, "des") || sip::equalsNoCase(n, "conf"))) &&
        (type == OVX_STREAM_TYPE_AUDIO || type == OVX_STREAM_TYPE_VIDEO)) {
      r.reject(OVX_SSA_REJ_SDP_NOT_ACCEPTABLE);
      return false;
    }
    bool ok = true;
    if (sip::equalsNoCase(n, "fmtp")) {
      std::string_view v = *a.value;
      std::size_t sp = v.find(' ');
      std::string_view pt = v.substr(0, sp);
      std::string_view params = sp == std::string_view::npos ? std::string_view() : trimLeft(v.substr(sp + 1));
      std::size_t from = 0;
      // Runs until codecByNumber finds no further entry, or until one entry fails to parse.
      while (ok) {
        ovx_codec_attrib_st* c = codecByNumber(s, pt, &from);
        if (c == nullptr) break;
        const bool dynamic = c->codec_number >= 96 && c->codec_number <= 127;
        if (!dynamic || type != OVX_STREAM_TYPE_AUDIO) {
          ok = parseGenericFmtp(r, params, *c);
        } else if (sip::equalsNoCase(c->name.text, "AMR-WB") || sip::equalsNoCase(c->name.text, "AMR")) {
          trace("\n AMR attributes line received.");
          ok = ovx_ssa_parse_amr_fmtp(r.pdb, std::string(params), c) != 0;
        }
      }
    } else if (sip::equalsNoCase(n, "rtpmap")) {
      ok = parseRtpmap(r, *a.value, type, s);
    } else if (sip::equalsNoCase(n, "framesize")) {
      if (type == OVX_STREAM_TYPE_VIDEO) ok = parseFramesize(r, *a.value, s);
    } else if (sip::equalsNoCase(n, "ptime") && type == OVX_STREAM_TYPE_AUDIO) {
      // A ptime that is missing its value or is not a number refuses the message, since `number`
      // fails on empty text.
      ok = number(a.value.value_or(""), &s.audio.value_02);
      s.audio.bit_mask |= OVX_AUDIO_PTIME;
      s.bit_mask |= OVX_SDP_MEDIA_PARAMS;
    } else if (sip::equalsNoCase(n, "silenceSupp") && type == OVX_STREAM_TYPE_AUDIO) {
      // Only the start of the value counts: "on - - - -" gives 1, anything else 0.
      s.audio.value_04 = a.value && a.value->rfind("on", 0) == 0 ? 1 : 0;
      s.audio.bit_mask |= OVX_AUDIO_SILENCE;
      s.bit_mask |= OVX_SDP_MEDIA_PARAMS;
    } else if (sip::equalsNoCase(n, "framerate") || sip::equalsNoCase(n, "quality")) {
      if (type == OVX_STREAM_TYPE_VIDEO) {
        // Both attributes share one branch: framerate goes to value_02, quality to value_01. In
        // blocks other than video they are dropped.
        const bool rate = sip::equalsNoCase(n, "framerate");
        ok = number(a.value.value_or(""), rate ? &s.video.value_02 : &s.video.value_01);
        s.video.bit_mask |= rate ? OVX_VIDEO_FRAMERATE : OVX_VIDEO_QUALITY;
        s.bit_mask |= OVX_SDP_MEDIA_PARAMS;
      }
    } else if (sip::equalsNoCase(n, "rtcp")) {
      ok = parseRtcp(r, a, s);
    } else {
      ok = storeOtherMediaAttr(r, a, isdp);
    }
    if (!ok) return false;
  }
  return true;
}

// Names of the static payload numbers this side knows.
const char* staticName(ovx_u8 pt) {
  switch (pt) {
    case 0: return "PCMU";
    case 3: return "GSM";
    case 4: return "G723";
    case 8: return "PCMA";
    case 9: return "G722";
    case 15: return "G728";
    case 26: return "JPEG";
    case 31: return "H261";
    case 32: return "MPV";
    case 33: return "MP2T";
    case 34: return "H263";
    // An empty name tells that the number is not in the list; the codec then stays nameless but is
    // not refused.
    default: return "";
  }
}

// Has to run after the attributes, so that a name from an rtpmap wins and the table only fills
// gaps.
bool fillStaticCodecNames(Run& r, ovx_sdp_stream_st& s) {
  for (ovx_codec_attrib_st& c : s.codecs.codecs) {
    if (!c.name.text.empty()) continue;
    ovx_port_print_log("\n Encoding name for %d codec not received.", c.codec_number);
    // A dynamic number has no fixed meaning, so without a name the message is refused with 0x0040
    // alone.
    if (c.codec_number >= 96 && c.codec_number <= 127) {
      r.rejectOnly(OVX_SSA_REJ_SDP_UNSUPPORTED);
      trace("Encoding Name for dynamic codecs missing.");
      return false;
    }
    c.name.text = staticName(c.codec_number);
  }
  return true;
}

// Called only when the block had no usable bandwidth of its own. Without a session value it sets
// 85, so accepted audio and video always end up with a bandwidth.
bool applySessionBandwidth(Run& r, ovx_u8 type, ovx_sdp_stream_st& s) {
  bool has = false;
  ovx_u16 v = 0;
  if (!r.sdp->bandwidths.empty() && !readBandwidth(r, r.sdp->bandwidths.front(), &has, &v)) return false;
  setBandwidth(type, s, has ? v : 85);
  return true;
}

void applySessionFramerate(Run& r, ovx_sdp_stream_st& s) {
  // A framerate of the block itself wins over the session's.
  if (s.video.bit_mask & OVX_VIDEO_FRAMERATE) return;
  ovx_u8 rate = 10;
  for (const auto& a : r.sdp->attrs) {
    if (a && a->name == "framerate") {
      ovx_u8 v = 0;
      if (a->value && number(*a->value, &v)) rate = v;
      // Only the first framerate attribute counts. If it is unreadable, the default of 10 stays
      // and later ones are not tried.
      break;
    }
  }
  s.video.value_02 = rate;
  s.video.bit_mask |= OVX_VIDEO_FRAMERATE;
  s.bit_mask |= OVX_SDP_MEDIA_PARAMS;
}

bool parseMediaStream(Run& r, const SdpMedia& m, ovx_ssa_rcvd_stream_st& e) {
  // The result is built in a local and moved in at the end, so a failure leaves the entry without
  // an SDP instead of a half-filled one.
  e.sdp.reset();
  ovx_internal_sdp_st isdp;
  // Sendrecv holds unless a direction attribute replaces it, as SDP prescribes.
  isdp.media_mode = OVX_MEDIA_MODE_SENDRECV;
  isdp.sdp.stream_value = (e.stream_type == OVX_STREAM_TYPE_AUDIO || e.stream_type == OVX_STREAM_TYPE_VIDEO)
                              ? OVX_TRANSPORT_RTP_AVP
                              : OVX_SDP_TRANSPORT_UDP;
  // The order matters: rtpmap and fmtp look up the codecs read first, and an rtcp line with only a
  // port copies the address read second.
  if (!parseCodecs(r, m, isdp.sdp) || !getMediaConnAddr(r, m, isdp.sdp) ||
      !getMediaBandwidth(r, m, e.stream_type, isdp.sdp) || !parseMediaAttrs(r, m, e.stream_type, isdp))
    return false;
  // TBCP and fax entries are named by parseCodecs or carry no RTP payload number, so the static
  // table does not apply to them.
  if (e.stream_type != OVX_STREAM_TYPE_TBCP && e.stream_type != OVX_STREAM_TYPE_FAX &&
      !fillStaticCodecNames(r, isdp.sdp))
    return false;
  e.sdp = std::move(isdp);
  return true;
}

}  // namespace

// The first parameter's name decides what is read. "octet-align=1; crc=1" sets value2 and value3
// to 1. Only a context lets the failure below record its reason; the failure itself is returned
// either way.
ovx_return_t ovx_ssa_parse_amr_fmtp(ovx_ssa_pdb_st* pdb, const std::string& value, ovx_codec_attrib_st* codec) {
  ovx_audio_mode_param_st& amr = codec->audio.mode;
  amr.value2 = 2;  // bandwidth-efficient
  std::string_view v = value;
  std::size_t eq = v.find('=');
  std::string_view name = v.substr(0, eq);
  std::string_view rest = eq == std::string_view::npos ? std::string_view() : v.substr(eq + 1);
  if (name == "octet-align") {
    std::size_t semi = rest.find(';');
    if (rest.substr(0, semi) == "1") amr.value2 = 1;
    // Only the parameter directly after octet-align is looked at, and only for crc=1.
    if (semi != std::string_view::npos) {
      std::string_view next = trimLeft(rest.substr(semi + 1));
      std::size_t end = next.find_first_of(" =");
      if (next.substr(0, end) == "crc" && end != std::string_view::npos && next[end] == '=' &&
          next.substr(end + 1, 1) == "1") {
        // "octet-align=0; crc=1" contradicts itself, as AMR allows the CRC only in octet-aligned
        // mode, so it is refused.
        if (amr.value2 == 2) {
          trace("\n CRC Set with Bandwidth efficient mode: Send 415 Media Unsupported");
          if (pdb->ctx != nullptr) pdb->ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
          return OVX_FAILURE;
        }
        amr.value3 = 1;
      }
    }
  } else if (name == "crc") {
    // crc=1 implies octet alignment, so both values are set even though octet-align was not named
    // first.
    if (rest.substr(0, rest.find(';')) == "1") {
      amr.value3 = 1;
      amr.value2 = 1;
    }
  } else if (name == "mode-set") {
    trace("\n Mode-Set Attribute for AMR Codec Received");
    amr.modes.clear();
    // The record holds four modes: further ones are left out, which only narrows what is sent.
    while (!rest.empty()) {
      std::size_t sep = rest.find_first_of(",;");
      std::string_view tok = rest.substr(0, sep);
      rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
      if (amr.modes.size() < OVX_MAX_AUDIO_MODES) amr.modes.push_back(leadingNumber(tok));
    }
    if (!amr.modes.empty()) {
      amr.bit_mask |= OVX_AMR_MODE_LIST;
      // The first mode becomes value1, which amrFmtpAttrs writes first. "mode-set=0,2,7" gives
      // modes 0, 2, 7 and value1 0.
      amr.value1 = amr.modes.front();
    }
  }
  // Set whichever parameter was read; this bit makes the codec count as AMR when its fmtp is
  // formed.
  codec->audio.bit_mask |= OVX_AUDIO_CODEC_AMR;
  codec->bit_mask |= OVX_CODEC_PARAMS;
  return OVX_SUCCESS;
}

// `index` is the position of the m= line from 0, while ids start at 1. Null means the block got no
// entry, for example as a duplicate in an existing call. The pointer is valid only as long as the
// list is unchanged.
const ovx_ssa_rcvd_stream_st* ovx_ssa_find_rcvd_stream(const ovx_ssa_stream_list_st& list, ovx_u8 index) {
  for (const auto& e : list.streams)
    if (e.stream_id == index + 1) return &e;
  return nullptr;
}

// Checks the blocks in order and reads each acceptable one at once, stopping at the first failure.
// The reasons go to the context's rejection, not to the return value.
ovx_return_t ovx_ssa_validate_sdp(ovx_ssa_pdb_st* pdb, const sip::SdpMessage* sdp, ovx_u8 mode,
                                  ovx_ssa_stream_list_st* out) {
  *out = ovx_ssa_stream_list_st{};
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  if (ctx == nullptr || sdp == nullptr) return OVX_FAILURE;
  Run r{pdb, ctx, sdp, mode, out};
  // Starts afresh for each message; the context's stream_mask is kept, as it describes the call.
  pdb->rcvd_stream_mask = 0;
  // Without a call, a service's SDP has every block read.
  const bool parseAll = !r.hasCallCtx() && ctx->sic_ctx != nullptr;
  // An SDP without any m= line is refused.
  bool ok = !sdp->media.empty();
  for (std::size_t i = 0; ok && i < sdp->media.size(); ++i) {
    if (!sdp->media[i]) continue;
    const SdpMedia& m = *sdp->media[i];
    if (!validateMediaStream(r, i, m)) {
      trace("\nFailure in SDP Stream Validation");
      ok = false;
      break;
    }
    // With a call, at least one kind must be connected by now. In a new offer only a block with a
    // nonzero port adds one, so an offer whose first block has port 0 is refused here.
    if (r.hasCallCtx() && ctx->stream_mask == 0) {
      r.reject(OVX_SSA_REJ_SDP_UNSUPPORTED);
      ok = false;
      break;
    }
    ovx_ssa_rcvd_stream_st* e = nullptr;
    // Looked up by id because validateMediaStream may have added no entry, in which case the last
    // one in the list belongs to another block.
    for (auto& s : out->streams)
      if (s.stream_id == i + 1) e = &s;
    // Blocks that are not accepted stay in the list without an SDP, except when a service wants
    // every block read.
    if (e == nullptr || (!e->accepted && !parseAll)) continue;
    if (!parseMediaStream(r, m, *e)) {
      ok = false;
      break;
    }
    ovx_sdp_stream_st& s = e->sdp->sdp;
    if (e->stream_type == OVX_STREAM_TYPE_VIDEO) {
      // The session's values are only a fallback, so they are applied after the block's own
      // attributes have been read.
      if (!(s.video.bit_mask & OVX_VIDEO_BW) && !applySessionBandwidth(r, OVX_STREAM_TYPE_VIDEO, s)) ok = false;
      if (ok) applySessionFramerate(r, s);
    } else if (e->stream_type == OVX_STREAM_TYPE_AUDIO) {
      if (!(s.audio.bit_mask & OVX_AUDIO_BW) && !applySessionBandwidth(r, OVX_STREAM_TYPE_AUDIO, s)) ok = false;
    }
  }
  if (!ok) {
    // Several checks fail without naming a reason; 0x0040 then serves as the default, while a
    // reason already set is kept.
    if ((ctx->rejection & (OVX_SSA_REJ_SDP_UNSUPPORTED | OVX_SSA_REJ_SDP_NOT_ACCEPTABLE)) == 0)
      ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
    *out = ovx_ssa_stream_list_st{};
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

namespace {

// The SDP bodies of a body list, multipart parts included.
void collectSdp(const sip::List<sip::SipMsgBody>& bodies, std::vector<const sip::SdpMessage*>* out) {
  // Goes into nested multiparts and keeps the order of the bodies. The pointers belong to the
  // message and must not outlive it.
  for (const auto& b : bodies) {
    if (!b) continue;
    if (b->kind == sip::SipBodySdp && b->sdp) out->push_back(b->sdp.get());
    if (b->kind == sip::SipBodyMultipart && b->multipart) collectSdp(b->multipart->parts, out);
  }
}

}  // namespace

ovx_return_t ovx_ssa_get_streams_from_sdp(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u8 mode,
                                          ovx_ssa_stream_list_st* out, ovx_u16* ecode) {
  *out = ovx_ssa_stream_list_st{};
  if (pdb == nullptr || pdb->ctx == nullptr || msg == nullptr) {
    // `ecode` is optional and is set only here. Later failures show in the context's rejection
    // instead.
    if (ecode) *ecode = OVX_SSA_ERR_DEFAULT;
    return OVX_FAILURE;
  }
  std::vector<const sip::SdpMessage*> sdps;
  collectSdp(msg->bodies, &sdps);
  // Exactly one SDP is accepted, wherever it stands in the body tree; with two it would be unclear
  // which one describes the call.
  if (sdps.size() != 1) {
    // None to read, or a second SDP body.
    pdb->ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
    return OVX_FAILURE;
  }
  return ovx_ssa_validate_sdp(pdb, sdps.front(), mode, out);
}

// Turns validated entries into the call's stream records. The SDPs are moved out, so the list is
// emptied at the end and cannot be used again.
ovx_return_t ovx_ssa_add_rcvd_streams_to_call(ovx_ssa_stream_list_st* list, std::vector<ovx_stream_sdp_info_st>* call) {
  for (auto& e : list->streams) {
    ovx_stream_sdp_info_st s;
    s.stream_id = e.stream_id;
    s.stream_type = e.stream_type;
    // Every entry counts as offered, so formCallMedia gives each an m= line; those not accepted
    // lack the active bit and are answered with port 0.
    s.stream_status = OVX_STREAM_OFFERED | (e.accepted ? OVX_STREAM_ACTIVE : 0);
    s.remote_sdp = std::move(e.sdp);
    auto it = call->begin();
    while (it != call->end() && it->stream_id != e.stream_id) ++it;
    // A record with the same id is replaced as a whole, so its former local SDP and flags are
    // gone. An active stream needs a local SDP again before formCallMedia can write it.
    if (it != call->end())
      *it = std::move(s);
    else
      call->push_back(std::move(s));
  }
  *list = ovx_ssa_stream_list_st{};
  return OVX_SUCCESS;
}
