// Forming of the SDP the phone sends: the offer or answer of a call from call control's stream
// entries, the capability SDP of an OPTIONS answer and the fixed SDP of an outgoing OPTIONS.
//
// Line order on the wire follows from how the attributes go in: most are put in front of those
// already there, stored lines at a running position from the top, so a block reads: stored
// lines, media attributes, the codecs from the last to the first, the direction last.
#include <cstdio>
#include <string_view>

#include "ims/runtime/log.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/codec.h"
#include "ims/sip/text.h"

namespace {

using sip::Ref;
using sip::SdpAttr;
using sip::SdpConnection;
using sip::SdpMedia;
using sip::SdpMessage;

std::string dotted(const ovx_transport_addr_st& a) {
  std::string text;
  // The same text serves for the wire and for blockConnection's comparison with the session
  // address, so both sides of that comparison have to come from this function.
  ovx_ssa_convert_from_IP_addr(a, &text);
  return text;
}

// Stands in as the session address when no entry supplies one, for example when all streams of the
// call are held.
ovx_transport_addr_st zeroAddress() {
  ovx_transport_addr_st a;
  a.type = OVX_TRANSPORT_ADDR_IPV4;
  return a;
}

// An attribute from "name[:value]" at `index` of the block.
bool insertAttr(SdpMedia* m, std::string_view text, std::size_t index, sip::Error* err) {
  Ref<SdpAttr> a;
  // The parser's own error code is replaced by kErrInvalidParam, so callers see one code for empty
  // and malformed text. The block is unchanged on failure.
  if (text.empty() || !sip::sdp_parseAttrLine(text, &a, err)) {
    *err = sip::kErrInvalidParam;
    return false;
  }
  // An index past the end is cut to the end, so a running position that is too large appends
  // instead of forming an invalid iterator.
  if (index > m->attrs.size()) index = m->attrs.size();
  m->attrs.insert(m->attrs.begin() + static_cast<std::ptrdiff_t>(index), std::move(a));
  return true;
}
// Each call lands above the earlier ones, so lines read in the reverse order of the calls: ptime
// put in first and silenceSupp second gives silenceSupp above ptime.
bool front(SdpMedia* m, const std::string& text, sip::Error* err) { return insertAttr(m, text, 0, err); }

Ref<SdpConnection> connectionLine(const ovx_transport_addr_st& a) {
  auto c = sip::make<SdpConnection>();
  c->netType = "IN";
  c->addrType = a.type == 3 ? "" : "IP4";
  c->address = dotted(a);
  return c;
}

// The whole line must be the keyword, in any case; a line with a value or a trailing blank does
// not count as a direction.
bool isDirection(std::string_view s) {
  return sip::equalsNoCase(s, "sendonly") || sip::equalsNoCase(s, "recvonly") || sip::equalsNoCase(s, "inactive") ||
         sip::equalsNoCase(s, "sendrecv");
}

// Stored lines at a running position; a direction line is left out while an offer of the peer
// is being answered (the answer's direction is call control's).
bool appendEncodedAttrs(ovx_ssa_pdb_st* pdb, SdpMedia* m, const ovx_encoded_attrib_list_st& lines, std::size_t* pos,
                        sip::Error* err) {
  // A line that cannot be inserted does not stop the loop: the remaining ones still go in, and the
  // false result then makes the caller give up the block.
  bool ok = true;
  const sip::Uak_st_callObject* co = pdb->ctx ? pdb->ctx->call_object : nullptr;
  // Only media states 2 and 5 count as answering. Without a context, call object or media info,
  // direction lines go in like any other.
  const bool answering = co && co->mediaInfo && (co->mediaInfo->mediaState == 2 || co->mediaInfo->mediaState == 5);
  for (const ovx_string_st& l : lines.lines) {
    std::string_view t = l.text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (t.empty()) continue;
    if (answering && isDirection(t)) continue;
    // The position moves only after a successful insert, which keeps the stored lines in their own
    // order: two lines starting at 0 land at 0 and 1 and leave 2 for whatever the caller inserts
    // next.
    if (insertAttr(m, t, *pos, err))
      ++*pos;
    else
      ok = false;
  }
  return ok;
}

// A null result has two meanings that only `ok` separates: sendrecv needs no line because SDP
// assumes it when no direction is given, while an unknown mode is an error.
const char* modeAttr(ovx_u8 media_mode, bool* ok) {
  *ok = true;
  switch (media_mode) {
    case OVX_MEDIA_MODE_INACTIVE: return "inactive";
    case OVX_MEDIA_MODE_SENDONLY: return "sendonly";
    case OVX_MEDIA_MODE_RECVONLY: return "recvonly";
    case OVX_MEDIA_MODE_SENDRECV: return nullptr;
    default: *ok = false; return nullptr;
  }
}

const char* transportName(ovx_u32 mode) {
  switch (mode) {
    case OVX_SDP_TRANSPORT_UDP: return "udp";
    case 1: return "tcp";
    case OVX_TRANSPORT_RTP_AVP: return "RTP/AVP";
    default: return "RTP/AVP";
  }
}

// The transports come from keepDuplicate, which stores them while the peer's SDP is validated. The
// match is by stream id, and RTP/AVP is used when nothing was stored for that id.
std::string refusedTransport(const ovx_ssa_ctx_st* ctx, ovx_u8 stream_id) {
  if (ctx != nullptr)
    for (const auto& e : ctx->refused_streams)
      if (e.stream_id == stream_id && !e.transport.empty()) return e.transport;
  return "RTP/AVP";
}

// 96 to 127 is the range RTP leaves for dynamic assignment; such a number means nothing to the
// peer without an rtpmap.
bool dynamicPt(const ovx_codec_attrib_st& c) { return c.codec_number >= 96 && c.codec_number <= 127; }

// Builds the payload list of the m= line in list order, which SDP reads as order of preference.
// The result is empty when no codec qualifies; formCallMedia treats that as an error.
std::string audioFormats(const ovx_sdp_stream_st& s) {
  std::string f;
  for (const ovx_codec_attrib_st& c : s.codecs.codecs) {
    if (!(c.bit_mask & OVX_CODEC_NUMBER)) continue;
    // A dynamic codec is dropped only when it has neither parameters nor a received rtpmap. With
    // PCMU as 0 and a bare entry 97 the list becomes "0".
    if (dynamicPt(c) && !(c.bit_mask & OVX_CODEC_PARAMS) && !(c.audio.bit_mask & OVX_AUDIO_CODEC_RTPMAP)) continue;
    if (!f.empty()) f += ' ';
    f += std::to_string(c.codec_number);
  }
  return f;
}

std::string videoFormats(const ovx_sdp_stream_st& s) {
  std::string f;
  for (const ovx_codec_attrib_st& c : s.codecs.codecs) {
    // Entries without the number bit, such as the TBCP one parseCodecs creates, have no payload
    // number to write.
    if (!(c.bit_mask & OVX_CODEC_NUMBER)) continue;
    if (dynamicPt(c) && (c.bit_mask & OVX_CODEC_PARAMS) && !(c.video.bit_mask & OVX_VIDEO_CODEC_CLOCK)) continue;
    if (!f.empty()) f += ' ';
    f += std::to_string(c.codec_number);
  }
  return f;
}

// The first separator depends on what already stands in the fmtp text. Lines "a=1" and "b=2" give
// " a=1;b=2" after a bare payload number and ";a=1;b=2" after a mode-set. An empty list gives
// empty text.
std::string joinParams(const ovx_encoded_attrib_list_st& l, bool afterModeSet) {
  std::string t;
  bool first = true;
  for (const ovx_string_st& p : l.lines) {
    t += (afterModeSet || !first) ? ";" : " ";
    t += p.text;
    first = false;
  }
  return t;
}

// Writes the fmtp of a codec that is marked AMR or has stored parameter lines. An octet-aligned
// codec gets a second fmtp line, which ends up above the first because both are put in front.
bool amrFmtpAttrs(SdpMedia* m, const ovx_codec_attrib_st& c, sip::Error* err) {
  const std::string pt = std::to_string(c.codec_number);
  std::string t = "fmtp:" + pt;
  const bool amr = (c.audio.bit_mask & OVX_AUDIO_CODEC_AMR) != 0;
  const ovx_audio_mode_param_st& p = c.audio.mode;
  if (amr) {
    // value1 leads the mode-set and is skipped in the list, so it is not written twice: value1 0
    // with modes 0, 2 and 7 gives "mode-set=0,2,7". Without the list bit, value1 stands alone.
    t += " mode-set=" + std::to_string(p.value1);
    if (p.bit_mask & OVX_AMR_MODE_LIST)
      for (ovx_u8 mode : p.modes)
        if (mode != p.value1) t += "," + std::to_string(mode);
  }
  if (!c.attribs.lines.empty()) t += joinParams(c.attribs, amr);
  if (!front(m, t, err)) return false;
  // value2 of 2 means bandwidth-efficient, the format a peer assumes when octet-align is absent,
  // so no further line is needed. A CRC flag has no effect here and is only logged.
  if (p.value2 == 2) {
    trace(p.value3 == 1 ? "\nCRC has no significance with bandwidth                     efficient mode."
                        : "\nAMR codec mode is bandwidth                     efficient.");
    return true;
  }
  // CRC exists only in octet-aligned AMR, so value3 alone is enough to write octet-align=1: value3
  // of 1 on payload 97 gives "fmtp:97 octet-align=1; crc=1".
  if (p.value2 == 1 || p.value3 == 1) {
    std::string o = "fmtp:" + pt + " octet-align=1";
    if (p.value3 == 1) o += "; crc=1";
    return front(m, o, err);
  }
  return true;
}

// Because every line goes in front, the codecs end up last to first, and within one codec the fmtp
// stands above its rtpmap.
bool audioCodecAttrs(SdpMedia* m, const ovx_sdp_stream_st& s, sip::Error* err) {
  for (const ovx_codec_attrib_st& c : s.codecs.codecs) {
    if (!(c.bit_mask & OVX_CODEC_NUMBER)) continue;
    // One numbered codec without a name fails the whole block. For received codecs, names come
    // from the rtpmap or from fillStaticCodecNames.
    if (c.name.text.empty()) {
      *err = sip::kErrInvalidParam;
      return false;
    }
    if (c.bit_mask & OVX_CODEC_PARAMS) {
      // A missing sampling rate only leaves the rtpmap out. With rate 8000 and one channel,
      // payload 97 named AMR gives "rtpmap:97 AMR/8000/1".
      if (c.audio.bit_mask & OVX_AUDIO_CODEC_RATE) {
        std::string t = "rtpmap:" + std::to_string(c.codec_number) + " " + c.name.text + "/" +
                        std::to_string(c.audio.value_04);
        if (c.audio.bit_mask & OVX_AUDIO_CODEC_CHANNELS) t += "/" + std::to_string(c.audio.value_01);
        if (!front(m, t, err)) return false;
      } else {
        trace("\nAudio Codec Sampling Rate not present");
      }
    }
    if (((c.audio.bit_mask & OVX_AUDIO_CODEC_AMR) || !c.attribs.lines.empty()) && !amrFmtpAttrs(m, c, err))
      return false;
  }
  return true;
}

// Called after audioCodecAttrs, so these lines stand above all codec lines. A ptime of 0 counts as
// not set even when its bit is on.
bool audioMediaAttrs(SdpMedia* m, const ovx_sdp_stream_st& s, sip::Error* err) {
  if ((s.audio.bit_mask & OVX_AUDIO_PTIME) && s.audio.value_02 != 0 &&
      !front(m, "ptime:" + std::to_string(s.audio.value_02), err))
    return false;
  if (s.audio.bit_mask & OVX_AUDIO_SILENCE) {
    // The four dashes leave the remaining fields of silenceSupp unspecified; the attribute's
    // syntax wants them present.
    std::string t = std::string("silenceSupp:") + (s.audio.value_04 == 1 ? "on" : "off") + " - - - -";
    if (!front(m, t, err)) return false;
  }
  return true;
}

// The codec lines of a video block: rtpmap, framesize and fmtp of each codec in front.
bool videoCodecAttrs(SdpMedia* m, const ovx_sdp_stream_st& s, sip::Error* err) {
  for (const ovx_codec_attrib_st& c : s.codecs.codecs) {
    // From the top down one codec reads fmtp, framesize, rtpmap. Each line depends on its own
    // data, so a codec with only a size gets just, for example, "framesize:96 176-144".
    const std::string pt = std::to_string(c.codec_number);
    if (!c.name.text.empty() && (c.bit_mask & OVX_CODEC_PARAMS) && (c.video.bit_mask & OVX_VIDEO_CODEC_CLOCK) &&
        !front(m, "rtpmap:" + pt + " " + c.name.text + "/" + std::to_string(c.video.value_01), err))
      return false;
    if ((c.video.bit_mask & OVX_VIDEO_CODEC_FRAMESIZE) &&
        !front(m,
               "framesize:" + pt + " " + std::to_string(c.video.picture.width) + "-" +
                   std::to_string(c.video.picture.height),
               err))
      return false;
    if (!c.attribs.lines.empty() && !front(m, "fmtp:" + pt + joinParams(c.attribs, false), err)) return false;
  }
  return true;
}

// `formats` is the rest of the m= line after the transport. Port 0 marks a stream that is refused,
// removed or, in an OPTIONS answer, only described.
Ref<SdpMedia> newBlock(const char* media, ovx_u32 port, std::string transport, std::string formats) {
  auto m = sip::make<SdpMedia>();
  m->mediaType = media;
  m->port = port;
  m->transport = std::move(transport);
  m->formats = std::move(formats);
  return m;
}

// The media-level c= of an active stream, when its address differs from the session's.
void blockConnection(SdpMedia* m, ovx_transport_addr_st addr, bool zero, const std::string& session) {
  // An all-zero address is the older SIP way to put a stream on hold. `addr` is a copy, so the
  // stored stream keeps its real address for when the hold ends; a host name is left as it is.
  if (zero && addr.type == OVX_TRANSPORT_ADDR_IPV4) addr.ipv4 = {0, 0, 0, 0};
  if (!sip::equalsNoCase(dotted(addr), session)) m->connections.push_back(connectionLine(addr));
}

// One block of a call's stream; `*out` stays empty when the stream does not stand in the SDP.
bool formCallMedia(ovx_ssa_pdb_st* pdb, ovx_stream_sdp_info_st& e, const std::string& session, ovx_u8 mode,
                   Ref<SdpMedia>* out, sip::Error* err) {
  *out = nullptr;
  // Success with an empty `*out`: the caller adds no block for a stream that was not offered.
  if (!(e.stream_status & OVX_STREAM_OFFERED)) return true;
  // The refuse-once flag overrides the active bit for a single SDP, so the stream goes out with
  // port 0 this time without its active state being changed.
  const bool removing = (e.stream_status & OVX_STREAM_REFUSE_ONCE) != 0;
  const bool active = (e.stream_status & OVX_STREAM_ACTIVE) && !removing;
  const bool held = (e.stream_status & OVX_STREAM_HELD) != 0;
  // Only an active stream needs local data. A refused or removed one is written from its type and
  // id alone.
  if (active && !e.local_sdp) {
    *err = sip::kErrInvalidParam;
    return false;
  }
  Ref<SdpMedia> m;
  if (e.stream_type == OVX_STREAM_TYPE_TBCP) {
    const ovx_u32 port = active ? e.local_sdp->sdp.rtp.port : 0;
    m = newBlock("application", port, "udp", "TBCP");
    if (active) {
      blockConnection(m.get(), e.local_sdp->sdp.rtp, held, session);
      std::size_t pos = 0;
      if ((e.local_sdp->sdp.bit_mask & OVX_SDP_ATTRIBS) &&
          !appendEncodedAttrs(pdb, m.get(), e.local_sdp->sdp.attribs, &pos, err))
        return false;
    }
  } else {
    const bool audio = e.stream_type == OVX_STREAM_TYPE_AUDIO;
    // An inactive block answers with port 0. A stream being removed was running and uses RTP/AVP;
    // one that was refused repeats the transport it was offered with.
    if (!active) {
      const std::string transport =
          (e.stream_status & OVX_STREAM_ACTIVE) ? std::string("RTP/AVP") : refusedTransport(pdb->ctx, e.stream_id);
      // The "0" only fills the format field, which an m= line may not leave empty; with port 0
      // nobody uses it.
      m = newBlock(audio ? "audio" : "video", 0, transport, "0");
    } else {
      const ovx_internal_sdp_st& isdp = *e.local_sdp;
      const ovx_sdp_stream_st& s = isdp.sdp;
      std::string formats = audio ? audioFormats(s) : videoFormats(s);
      if (formats.empty()) {
        *err = sip::kErrInvalidParam;
        return false;
      }
      m = newBlock(audio ? "audio" : "video", s.rtp.port, "RTP/AVP", std::move(formats));
      bool ok = true;
      const char* dir = modeAttr(isdp.media_mode, &ok);
      // The direction goes into the still empty block. Everything later is inserted above it,
      // which is why it ends up as the last line.
      if (ok && dir != nullptr) ok = insertAttr(m.get(), dir, 0, err);
      if (!ok) {
        *err = sip::kErrInvalidParam;
        return false;
      }
      if (audio) {
        if ((s.bit_mask & OVX_SDP_MEDIA_PARAMS) && (s.audio.bit_mask & OVX_AUDIO_BW))
          m->bandwidths.push_back("AS:" + std::to_string(s.audio.value_01));
        // Bit 0x02 of `mode` zeroes the audio address just as a hold does. Video and TBCP blocks
        // take only their own held flag into account.
        blockConnection(m.get(), s.rtp, held || (mode & 0x02), session);
        if (!audioCodecAttrs(m.get(), s, err)) return false;
        if ((s.bit_mask & OVX_SDP_MEDIA_PARAMS) && !audioMediaAttrs(m.get(), s, err)) return false;
      } else {
        const bool bw = (s.bit_mask & OVX_SDP_MEDIA_PARAMS) && (s.video.bit_mask & OVX_VIDEO_BW);
        // Video always states a bandwidth, 85 when none is known, the same default
        // applySessionBandwidth uses for received SDP. Audio states one only when it is set.
        m->bandwidths.push_back("AS:" + std::to_string(bw ? s.video.value_04 : 85));
        blockConnection(m.get(), s.rtp, held, session);
        if (!videoCodecAttrs(m.get(), s, err)) return false;
        if ((s.video.bit_mask & OVX_VIDEO_QUALITY) && !front(m.get(), "quality:" + std::to_string(s.video.value_01), err))
          return false;
        if ((s.video.bit_mask & OVX_VIDEO_FRAMERATE) &&
            !front(m.get(), "framerate:" + std::to_string(s.video.value_02), err))
          return false;
      }
      // Starting again at 0 puts the stored lines above the codec and media lines already in the
      // block.
      std::size_t pos = 0;
      if ((s.bit_mask & OVX_SDP_ATTRIBS) && !appendEncodedAttrs(pdb, m.get(), s.attribs, &pos, err)) return false;
    }
  }
  // Cleared only once the block has been formed, so a stream whose block fails keeps its pending
  // refusal.
  e.stream_status &= static_cast<ovx_u8>(~OVX_STREAM_REFUSE_ONCE);
  *out = std::move(m);
  return true;
}

Ref<sip::SdpOrigin> originLine(ovx_ssa_pdb_st* pdb, const ovx_transport_addr_st& a) {
  auto o = sip::make<sip::SdpOrigin>();
  ovx_u32 version = 0;
  // Each SDP uses up a version number, even if forming fails afterwards. The session id is
  // constant, so the rising version is what tells the peer that the description is new. Without a
  // context the version is 0.
  if (pdb->ctx != nullptr) version = ++pdb->ctx->sdp_version;
  o->user = pdb->ctx != nullptr && !pdb->ctx->local_user.empty() ? pdb->ctx->local_user : "OVX";
  o->sessionId = "12345";
  o->sessionVersion = std::to_string(version);
  o->netType = "IN";
  o->addrType = a.type == OVX_TRANSPORT_ADDR_IPV4 ? "IP4" : "";
  o->address = dotted(a);
  return o;
}

// Not free of side effects: originLine raises the context's version, so call this once for each
// SDP to be sent.
Ref<SdpMessage> sessionPart(ovx_ssa_pdb_st* pdb, const ovx_transport_addr_st& a, const char* name) {
  auto sdp = sip::make<SdpMessage>();
  sdp->version = "0";
  sdp->origin = originLine(pdb, a);
  sdp->sessionName = name;
  auto t = sip::make<sip::SdpTime>();
  // Start and stop of 0 describe a session without time limits, as is usual for calls.
  t->start = "0";
  t->stop = "0";
  sdp->times.push_back(std::move(t));
  sdp->connection = connectionLine(a);
  return sdp;
}

// The block carries port 0 because an OPTIONS answer describes abilities and opens no stream.
// `r.sdp` must be set; the caller skips records without it.
bool capAudioMedia(ovx_ssa_pdb_st* pdb, const ovx_ssa_cap_stream_st& r, Ref<SdpMedia>* out, sip::Error* err) {
  const ovx_sdp_stream_st& s = r.sdp->sdp;
  Ref<SdpMedia> m = newBlock("audio", 0, transportName(s.stream_value), audioFormats(s));
  if ((s.bit_mask & OVX_SDP_MEDIA_PARAMS) && (s.audio.bit_mask & OVX_AUDIO_BW))
    m->bandwidths.push_back("AS:" + std::to_string(s.audio.value_01));
  if (!audioCodecAttrs(m.get(), s, err)) return false;
  if ((s.bit_mask & OVX_SDP_MEDIA_PARAMS) && !audioMediaAttrs(m.get(), s, err)) return false;
  std::size_t pos = 0;
  if ((s.bit_mask & OVX_SDP_ATTRIBS) && !appendEncodedAttrs(pdb, m.get(), s.attribs, &pos, err)) return false;
  *out = std::move(m);
  return true;
}

// Mixes inserts at the running position with inserts at the very top. For one codec with rtpmap,
// framesize and a stored line, the block reads: stored line, quality, framerate, application,
// type, framesize, rtpmap.
bool capVideoMedia(ovx_ssa_pdb_st* pdb, const ovx_ssa_cap_stream_st& r, Ref<SdpMedia>* out, sip::Error* err) {
  const ovx_sdp_stream_st& s = r.sdp->sdp;
  Ref<SdpMedia> m = newBlock("video", 0, transportName(s.stream_value), videoFormats(s));
  m->bandwidths.push_back("AS:85");
  std::size_t pos = 0;
  for (const ovx_codec_attrib_st& c : s.codecs.codecs) {
    const std::string pt = std::to_string(c.codec_number);
    // The position is not raised after the rtpmap, so later inserts at the same index push it
    // down.
    if (!c.name.text.empty() && (c.bit_mask & OVX_CODEC_PARAMS) && (c.video.bit_mask & OVX_VIDEO_CODEC_CLOCK) &&
        !insertAttr(m.get(), "rtpmap:" + pt + " " + c.name.text + "/" + std::to_string(c.video.value_01), pos, err))
      return false;
    if ((c.video.bit_mask & OVX_VIDEO_CODEC_FRAMESIZE) &&
        !front(m.get(),
               "framesize:" + pt + " " + std::to_string(c.video.picture.width) + "-" +
                   std::to_string(c.video.picture.height),
               err))
      return false;
    if (!c.attribs.lines.empty() && !appendEncodedAttrs(pdb, m.get(), c.attribs, &pos, err)) return false;
  }
  // Quality is optional here: if it cannot be inserted, the position stays and the block goes on.
  // The framerate below must succeed.
  if ((s.video.bit_mask & OVX_VIDEO_QUALITY) &&
      insertAttr(m.get(), "quality:" + std::to_string(s.video.value_01), pos, err))
    ++pos;
  if (!insertAttr(m.get(), "framerate:12", pos++, err)) return false;
  if ((s.bit_mask & OVX_SDP_ATTRIBS) && !appendEncodedAttrs(pdb, m.get(), s.attribs, &pos, err)) return false;
  if (insertAttr(m.get(), "application:com.gsma.rts", pos++, err) && !insertAttr(m.get(), "type:videolive", pos, err))
    return false;
  *out = std::move(m);
  return true;
}

}  // namespace

ovx_return_t ovx_ssa_form_sdp_from_streams(ovx_ssa_pdb_st* pdb, std::vector<ovx_stream_sdp_info_st>* streams,
                                           ovx_u8 mode, Ref<SdpMessage>* out, sip::Error* err) {
  *out = nullptr;
  if (streams == nullptr || streams->empty()) {
    *err = sip::kErrInvalidParam;
    return OVX_FAILURE;
  }
  ovx_transport_addr_st session = zeroAddress();
  // The first stream that is not held and has local data supplies the session address. With held
  // audio before running video, the video address is used and the audio block gets its own c=
  // line.
  for (const auto& e : *streams) {
    if (!(e.stream_status & OVX_STREAM_HELD) && e.local_sdp) {
      session = e.local_sdp->sdp.rtp;
      break;
    }
  }
  const std::string sessionText = dotted(session);
  Ref<SdpMessage> sdp = sessionPart(pdb, session, "Session");
  for (auto& e : *streams) {
    Ref<SdpMedia> m;
    // Types outside the range from audio to TBCP get no block and do not fail the SDP.
    if (e.stream_type < OVX_STREAM_TYPE_AUDIO || e.stream_type > OVX_STREAM_TYPE_TBCP) continue;
    // On failure the partly built message is dropped and `*out` stays empty.
    if (!formCallMedia(pdb, e, sessionText, mode, &m, err)) return OVX_FAILURE;
    if (m) sdp->media.push_back(std::move(m));
  }
  *err = sip::kErrNone;
  *out = std::move(sdp);
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_form_sdp_for_options_resp(ovx_ssa_pdb_st* pdb, const std::vector<ovx_ssa_cap_stream_st>& list,
                                               Ref<SdpMessage>* out, sip::Error* err) {
  *out = nullptr;
  ovx_transport_addr_st session = zeroAddress();
  // Only the first record with an SDP supplies the address; the blocks get no c= of their own. An
  // empty list still gives a valid SDP without media.
  for (const auto& r : list) {
    if (r.sdp) {
      session = r.sdp->sdp.rtp;
      break;
    }
  }
  Ref<SdpMessage> sdp = sessionPart(pdb, session, "Session");
  for (const auto& r : list) {
    if (!r.sdp) continue;
    Ref<SdpMedia> m;
    // Streams of other types leave `m` empty and are omitted from the answer.
    if (r.stream_type == OVX_STREAM_TYPE_AUDIO) {
      if (!capAudioMedia(pdb, r, &m, err)) return OVX_FAILURE;
    } else if (r.stream_type == OVX_STREAM_TYPE_VIDEO) {
      if (!capVideoMedia(pdb, r, &m, err)) return OVX_FAILURE;
    }
    if (m) sdp->media.push_back(std::move(m));
  }
  *err = sip::kErrNone;
  *out = std::move(sdp);
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_form_sdp_for_options_req(ovx_ssa_pdb_st* pdb, const std::string& identity,
                                              Ref<SdpMessage>* out, sip::Error* err) {
  trace("\n Entering ovx_ssa_form_sdp_for_options_req \n");
  *out = nullptr;
  // The context may be missing here, since originLine copes with that, but the configuration
  // supplies the phone's own address.
  if (identity.empty() || pdb->cfg == nullptr) {
    *err = sip::kErrInvalidParam;
    return OVX_FAILURE;
  }
  ovx_transport_addr_st self;
  self.type = pdb->cfg->self_addr_type;
  if (self.type == OVX_TRANSPORT_ADDR_IPV4)
    for (int i = 0; i < 4; ++i) self.ipv4[i] = pdb->cfg->self_addr[i];
  else
    self.host_name.text = pdb->cfg->self_addr_text;
  Ref<SdpMessage> sdp = sessionPart(pdb, self, "-");
  sdp->uri = "sip:" + identity;
  // These stand at session level, with the whole text in the name and no separate value.
  for (const char* text : {"application:com.gsma.rts", "type:videolive"}) {
    auto a = sip::make<SdpAttr>();
    a->name = text;
    sdp->attrs.push_back(std::move(a));
  }
  trace("\n Exiting ovx_ssa_form_sdp_for_options_req \n");
  *err = sip::kErrNone;
  *out = std::move(sdp);
  return OVX_SUCCESS;
}

// The text is written into an 8192-byte buffer, and the result is a copy of the part written, so
// it outlives the buffer.
std::string ovx_ssa_sdp_text(const SdpMessage& sdp) {
  std::string buf(8192, '\0');
  sip::TextWriter w(buf.data(), buf.size());
  sip::sdp_encodeMessage(w, sdp);
  return std::string(w.view());
}
