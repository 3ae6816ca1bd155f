/*
 * Runs a video decoder service for MPEG-4 and H.263: chained input buffers are joined into whole
 * frames, decoded and, while a recording is open, written to a 3GP movie. Configuring picks the
 * decode path, and input sent before that is refused. Buffers go back to the owner through its
 * callback. Commands and destruction run under the decoder's lock, and so do those callbacks, so a
 * callback must not issue a command to the same decoder on its own thread.
 */
#include "media/manager/streaming/decoder_service.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "media/manager/framework/pal.h"

namespace {

constexpr uint32_t kRecordCacheBudget = 131072;
constexpr uint32_t kRecordCachePage = 512;

void Send(Kr5mDecoder* d, uint32_t message, void* buffer = nullptr) {
  if (d->owner == nullptr || d->owner->callback == nullptr) return;
  // The event lives on this stack frame, so the callback may use it only until it returns.
  const MFW_ServiceEvent event{d->owner->callback_context, message, buffer};
  d->owner->callback(&event);
}

// Both bits must be set: flags of 0x1000 or 0x0001 alone mean the link is not followed.
bool Chained(const MFW_MediaBuffer* b) { return (b->flags & 0x1001) == 0x1001; }
bool HasSequence(const MFW_MediaBuffer* b) { return (b->flags & 0x1004) == 0x1004; }

// Gives the held buffer back and makes the chained one the held input. The link is read first:
// the sink frees the buffer on another thread.
void ReleaseInput(Kr5mDecoder* d) {
  MFW_MediaBuffer* b = d->input;
  if (b == nullptr) return;
  MFW_MediaBuffer* next = Chained(b) ? b->link : nullptr;
  // The number is kept before the buffer goes back, because DecodeH263Fragments compares the next
  // fragment with it.
  if (HasSequence(b)) d->sequence = b->order;
  d->input = next;
  Send(d, kKr5mBufferDone, b);
}

void StopRecording(Kr5mDecoder* d, int* result) {
  d->recording = false;
  d->waiting_for_key = false;
  if (d->movie == nullptr) return;
  // The track is closed before the movie that holds it. Both closes run even if the first fails,
  // and either failure is reported to the caller as -1.
  int r = Mp4Writer_CloseTrack(d->track);
  const int closed = Mp4Writer_CloseMovie(d->movie);
  if (r == 0) r = closed;
  d->movie = nullptr;
  d->track = nullptr;
  if (result && r != 0) *result = -1;
}

// One whole frame: statistics, decode, recording; the reassembly buffer is empty afterwards.
int Decode(Kr5mDecoder* d, uint8_t* data, uint32_t length, uint32_t time) {
  // Only the count is cleared. When data points into the reassembly buffer its bytes stay intact
  // for the decoding and recording below.
  d->fill = 0;
  const uint32_t now = OSAL_Milliseconds();
  if (!d->window_started) {
    d->window_started = true;
    d->window_start = now;
  }
  ++d->frames;
  // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps: from
  // 0xFFFFFFF0 to 0x10 is 32 ms. The rate is refreshed only when a frame arrives after the window
  // has passed.
  if (now - d->window_start > kKr5mStatisticsWindowMs) {
    d->frame_rate = d->frames * 1000 / kKr5mStatisticsWindowMs;
    MFW_TRACE("<framerate_trace> %u\n", d->frame_rate);
    d->window_start = now;
    d->frames = 0;
  }
  int type = 0, done = 0;
  if (PAL_DecodeVideoPacket(d->decoder, data, static_cast<int>(length), &type, &done) != 0) {
    // A frame the decoder rejects is counted as dropped and is not recorded either.
    ++d->dropped;
    return -1;
  }
  ++d->decoded;
  if (d->movie == nullptr) return 0;
  const bool key = kr5m_IsKeyFrame(d->kind, data, length);
  // Recording starts at a key frame so that the movie's first sample can be decoded on its own;
  // frames before it are shown but not written.
  if (d->waiting_for_key && key) {
    d->waiting_for_key = false;
    d->recording = true;
  }
  if (!d->recording) return 0;
  Mp4WriterSample sample;
  sample.data = data;
  sample.length = length;
  sample.time_stamp = sample.time_stamp_copy = time;
  sample.sync = key;
  const int r = Mp4Writer_WriteSample(d->track, &sample);
  if (r != 0) {
    MFW_TRACE("recording a frame of %u bytes failed: %d\n", length, r);
    return 0;  // the picture was shown; the recording keeps what it has
  }
  ++d->samples;
  return 0;
}

int DecodeHeld(Kr5mDecoder* d) {
  // Decode clears the fill even when it fails, so a second call finds nothing held and succeeds
  // without work.
  if (d->fill == 0) return 0;
  return Decode(d, d->reassembly.data(), d->fill, d->frame_time);
}

// Appends a fragment. A frame that does not fit is dropped whole: the held part, this fragment
// and (MPEG-4) the fragments of the same time stamp after it.
bool Append(Kr5mDecoder* d, const uint8_t* data, uint32_t length, uint32_t time) {
  // Comparing with the space left avoids overflow in a sum. With 16384 bytes of room and 16000
  // held, a fragment of 384 still fits and one of 385 drops the frame.
  if (length > d->reassembly.size() - d->fill) {
    MFW_TRACE("frame of more than %u bytes dropped\n", static_cast<unsigned>(d->reassembly.size()));
    d->fill = 0;
    ++d->dropped;
    d->discarding = true;
    d->discard_time = time;
    return false;
  }
  std::memcpy(d->reassembly.data() + d->fill, data, length);
  d->fill += length;
  return true;
}

uint8_t* DataOf(MFW_MediaBuffer* b) { return b->data + b->offset; }

// Whole frames, one per buffer.
int DecodeWhole(Kr5mDecoder* d) {
  int result = 0;
  while (MFW_MediaBuffer* b = d->input) {
    // An empty buffer is given back without decoding. A failed frame does not stop the chain; it
    // only turns the final result into -1.
    if (b->length > 0 && Decode(d, DataOf(b), b->length, b->timestamp) != 0) result = -1;
    ReleaseInput(d);
  }
  return result;
}

// H.263 over RTP: fragments flagged as a picture's first (bit 1) and last (bit 0, the marker);
// a missing sequence number ends the held part early.
int DecodeH263Fragments(Kr5mDecoder* d) {
  int result = 0;
  while (MFW_MediaBuffer* b = d->input) {
    const bool first = (b->second & 2) != 0, marker = (b->second & 1) != 0;
    const uint32_t sequence = b->order & 0xFFFF;
    if (first) {
      // A new first fragment proves the previous picture is over, so what is held is decoded even
      // though its marker never came.
      if (DecodeHeld(d) != 0) result = -1;
      d->frame_time = b->timestamp;
      // A picture that fits in one buffer is decoded in place, with no copy and no limit from the
      // reassembly size.
      if (marker) {
        if (Decode(d, DataOf(b), b->length, b->timestamp) != 0) result = -1;
        ReleaseInput(d);
        continue;
      }
    } else if (d->fill == 0) {
      ReleaseInput(d);  // the rest of a picture whose start was lost
      continue;
    } else if (sequence != ((d->sequence + 1) & 0xFFFF)) {
      // After a gap the held part is decoded as it is and this fragment is skipped. The fill is
      // then zero, so later fragments are skipped too until the next first one. The comparison is
      // modulo 65536: 0 correctly follows 65535.
      ++d->dropped;
      if (DecodeHeld(d) != 0) result = -1;
      ReleaseInput(d);
      continue;
    }
    // The fragment is copied before its buffer is released, since the owner may reuse the memory
    // from then on.
    if (Append(d, DataOf(b), b->length, b->timestamp) && marker && DecodeHeld(d) != 0) result = -1;
    ReleaseInput(d);
  }
  return result;
}

// MPEG-4: fragments of one frame share a time stamp; the marker ends the frame and a new time
// stamp forces the held part out first.
int DecodeMpeg4(Kr5mDecoder* d) {
  if (!d->fragmented) return DecodeWhole(d);
  int result = 0;
  while (MFW_MediaBuffer* b = d->input) {
    const bool marker = (b->second & 1) != 0;
    MFW_TRACE("lInTimeStamp %u lInDataLength %u lInFlag %d\n", b->timestamp, b->length, b->second);
    if (d->discarding && b->timestamp == d->discard_time) {
      // The marker is the last fragment of the dropped frame, so normal handling resumes with the
      // next buffer.
      if (marker) d->discarding = false;
      ReleaseInput(d);
      continue;
    }
    d->discarding = false;
    // For time stamps 100, 100 with marker, 200 with marker: the first is held, the second is
    // appended and the frame decoded, and the third is decoded straight from its buffer. Had the
    // marker of 100 been lost, this line would decode the held part when 200 arrives.
    if (d->fill > 0 && b->timestamp != d->frame_time && DecodeHeld(d) != 0) result = -1;
    if (marker && d->fill == 0) {
      if (Decode(d, DataOf(b), b->length, b->timestamp) != 0) result = -1;
    } else {
      if (d->fill == 0) d->frame_time = b->timestamp;
      if (Append(d, DataOf(b), b->length, b->timestamp) && marker && DecodeHeld(d) != 0) result = -1;
    }
    ReleaseInput(d);
  }
  return result;
}

int Configure(Kr5mDecoder* d, const MFW_DecoderParameters* p) {
  if (p == nullptr) return -1;
  const uint32_t codec = p->words[0];
  if (codec == kMfwCodecMpeg4) {
    d->kind = 1;
    d->decode_path = DecodeMpeg4;
  } else if (codec == kMfwCodecH263) {
    d->kind = 2;
  } else {
    return -1;
  }
  const MFW_StreamInfo* info = d->info;
  // The stream info is the one supplied by command 1, so that command has to come before
  // configuring for its values to count.
  d->fragmented = info ? info->fragmented : 0;
  if (d->kind == 2) d->decode_path = d->fragmented == 1 ? DecodeH263Fragments : DecodeWhole;
  // A zero size falls back to 176 x 144, which is QCIF.
  d->width = p->values[1] ? p->values[1] : 176;
  d->height = p->values[2] ? p->values[2] : 144;
  d->left = info ? info->display_left : 0;
  d->top = info ? info->display_top : 0;
  d->option = info ? info->display_option : 0;
  d->window = info ? info->window : nullptr;
  d->config.clear();
  // The configuration bytes are copied because recording and commands 5 and 23 use them later. A
  // block above the limit is ignored, leaving the configuration empty.
  if (d->kind == 1 && info && info->configuration && info->configuration_size <= kPalMpeg4ConfigMax) {
    d->config.assign(info->configuration, info->configuration + info->configuration_size);
  }
  if (d->display == nullptr && PAL_CreateVideoDisplay(&d->display, 3, 0, d->window) != 0) return -1;
  // On reconfiguration the old decoder is stopped and closed before a new one opens, while the
  // display is kept and reused.
  if (d->decoder != nullptr) {
    PAL_StopVideoDecoder(d->decoder);
    PAL_CloseVideoDecoder(d->decoder);
    d->decoder = nullptr;
  }
  if (PAL_OpenVideoDecoder(&d->decoder, static_cast<int>(d->kind), d->width, d->height, d->display) != 0 ||
      PAL_SetDisplayArea(d->display, d->left, d->top, d->width, d->height, d->option, 1) != 0 ||
      PAL_ShowHideDisplay(d->display, 1) != 0 || PAL_StartVideoDecoder(d->decoder) != 0) {
    return -1;
  }
  if (d->kind == 1 && !d->config.empty() &&
      PAL_SetMPEG4ConfigInfo(d->decoder, d->config.data(), static_cast<int>(d->config.size())) != 0) {
    return -1;
  }
  // Width x height / 3, but never below the decoder's own 16 KB: a QCIF key frame is often
  // larger than 8448 bytes.
  d->reassembly.assign(std::max<size_t>(static_cast<size_t>(d->width) * d->height / 3, kKr5mMinReassembly), 0);
  // The reassembly buffer has just been replaced, so a partly received frame or a discard in
  // progress must not carry over.
  d->discarding = false;
  d->fill = 0;
  d->codec = codec;
  d->record_width = 176;
  d->record_height = 144;
  d->record_rate = p->values[0] ? p->values[0] : 10;
  Send(d, kKr5mConfigured);
  return 0;
}

int StartRecording(Kr5mDecoder* d, const uintptr_t* pair) {
  if (pair == nullptr || pair[0] == 0 || d->kind == 0) return -1;
  int ignored = 0;
  // Any running recording is closed first, before the new name is checked, so a call that then
  // fails on an empty name has still ended the old one.
  StopRecording(d, &ignored);
  const auto* block = reinterpret_cast<const char*>(pair[0]);
  // The second word bounds the name's length, capped at the maximum; zero means the maximum
  // itself. The name also ends at the first NUL within that bound.
  const size_t limit = pair[1] ? std::min<size_t>(pair[1], kKr5mNameMax) : kKr5mNameMax;
  d->file_name.assign(block, strnlen(block, limit));
  if (d->file_name.empty()) return -1;
  Mp4MovieSettings settings;
  settings.file_name = d->file_name;
  settings.cache_file_name = d->file_name + ".tables";
  settings.cache_budget = kRecordCacheBudget;
  settings.page_size = kRecordCachePage;
  if (Mp4Writer_CreateMovie(&d->movie, kMp4BrandSet3gp, settings) != 0) {
    d->movie = nullptr;
    return -1;
  }
  Mp4TrackParams track;
  track.width = d->record_width;
  track.height = d->record_height;
  track.data_file_name = d->file_name;
  if (d->kind == 1) {
    track.codec = kMp4CodecMpeg4Visual;
    // The decoder configuration goes into the track description, so a player can set up its
    // decoder from the file.
    track.esds.decoder_specific = d->config;
  } else {
    track.codec = kMp4CodecH263;
    track.h263.level = 10;
    track.h263.profile = 0;
  }
  if (Mp4Writer_AddTrack(d->movie, &d->track, track) != 0) {
    // Without its track the movie is closed again, so a null movie pointer keeps meaning that no
    // recording is open.
    Mp4Writer_CloseMovie(d->movie);
    d->movie = nullptr;
    d->track = nullptr;
    return -1;
  }
  d->samples = 0;
  d->waiting_for_key = true;
  return 0;
}

int Command(Kr5mDecoder* d, uint32_t command, uintptr_t data) {
  switch (command) {
    case 1: {
      const auto* start = reinterpret_cast<const MFW_DecoderStart*>(data);
      // Only the pointer is stored, so the info must stay valid until configuring has read it.
      if (start) d->info = start->info;
      Send(d, kKr5mReady);
      return 0;
    }
    case 8: Send(d, kKr5mReady); return 0;
    case 2: {
      if (d->stopped || d->decode_path == nullptr) {
        // Refused input still goes back to the sink.
        for (auto* b = reinterpret_cast<MFW_MediaBuffer*>(data); b != nullptr;) {
          MFW_MediaBuffer* next = Chained(b) ? b->link : nullptr;
          Send(d, kKr5mBufferDone, b);
          b = next;
        }
        return -1;
      }
      // The new chain is not taken in this case and none of its buffers is given back here; the
      // result 3 tells the caller so.
      if (d->input != nullptr) return 3;
      d->input = reinterpret_cast<MFW_MediaBuffer*>(data);
      // Decoding is synchronous: the path loops until the chain is used up, so the buffers have
      // been handed back by the time this returns.
      return d->decode_path(d) < 0 ? -1 : 0;
    }
    case 5: {
      auto* info = reinterpret_cast<MFW_StreamInfo*>(data);
      if (info == nullptr) return -1;
      info->average_bit_rate = 0;
      info->frame_rate = 0;
      info->width = d->width;
      info->height = d->height;
      info->display_left = d->left;
      info->display_top = d->top;
      info->fragmented = d->fragmented;
      // The caller gets a pointer into the decoder's own storage, which the next configuring
      // overwrites.
      info->configuration = d->config.empty() ? nullptr : d->config.data();
      info->configuration_size = static_cast<uint32_t>(d->config.size());
      info->codec = d->kind;
      return 0;
    }
    case 6: return Configure(d, reinterpret_cast<const MFW_DecoderParameters*>(data));
    case 7:
      d->stopping = 6;
      while (d->input) ReleaseInput(d);
      Send(d, kKr5mStopped);
      d->stopping = 2;
      return 0;
    case 9:
      // A partly assembled frame is thrown away, not decoded. Once the stopped flag is set,
      // command 2 hands its input straight back and fails.
      d->fill = 0;
      Send(d, kKr5mFlushed, reinterpret_cast<void*>(data));
      d->stopped = true;
      return 0;
    case 12: return StartRecording(d, reinterpret_cast<const uintptr_t*>(data));
    case 13: {
      int result = 0;
      StopRecording(d, &result);
      return result;
    }
    case 14: {
      auto* out = reinterpret_cast<uintptr_t*>(data);
      if (out == nullptr) return -1;
      // Each word is the address of a 32-bit result, and a zero word skips that value.
      if (out[0]) *reinterpret_cast<uint32_t*>(out[0]) = d->frame_rate;
      if (out[1]) *reinterpret_cast<uint32_t*>(out[1]) = d->decoded;
      return 0;
    }
    case 17: {
      const auto* area = reinterpret_cast<const uint16_t*>(data);  // width, height, left, top, option
      if (area == nullptr) return -1;
      // The array order differs from the call's: {176, 144, 10, 20, 0} places a 176 x 144 picture
      // at left 10, top 20.
      if (PAL_SetDisplayArea(d->display, area[2], area[3], area[0], area[1], area[4], 1) != 0) return -1;
      return PAL_ShowHideDisplay(d->display, 1) == 0 ? 0 : -1;
    }
    case 18: return PAL_SetMirrorDisplay(d->display, data == 1 ? 1 : 0) == 0 ? 0 : -1;
    case 19: {
      const auto* words = reinterpret_cast<const uintptr_t*>(data);
      if (words == nullptr) return -1;
      return PAL_SetMuteVideo(d->display, static_cast<int>(words[0]), reinterpret_cast<const char16_t*>(words[1])) == 0 ? 0 : -1;
    }
    case 20: return PAL_ShowHideDisplay(d->display, 1) == 0 ? 0 : -1;
    case 21: return PAL_ShowHideDisplay(d->display, 0) == 0 ? 0 : -1;
    case 22: return PAL_ShowHideDisplay(d->display, static_cast<int>(data)) == 0 ? 0 : -1;
    case 23:
      // Having nothing to send counts as success.
      if (d->kind != 1 || d->config.empty()) return 0;
      return PAL_SetMPEG4ConfigInfo(d->decoder, d->config.data(), static_cast<int>(d->config.size())) == 0 ? 0 : -1;
    default: return 0;
  }
}

void* ServiceOpen(MFW_ServiceSlot* slot) { return kr5m_dec_create(slot); }
int ServiceClose(void* handle, uintptr_t, uintptr_t) { return kr5m_dec_destroy(static_cast<Kr5mDecoder*>(handle)); }
int ServiceRequest(void* handle, uint32_t code, uintptr_t argument) {
  return kr5m_dec_command(static_cast<Kr5mDecoder*>(handle), code, argument);
}

// Bits of a byte string, most significant first.
struct Bits {
  const uint8_t* data;
  uint32_t length;
  uint32_t at;
  // Read does not check bounds, so this must be asked first for the bits about to be read.
  bool Has(uint32_t n) const { return at + n <= length * 8; }
  uint32_t Read(uint32_t n) {
    uint32_t v = 0;
    // Bit 22 is in byte 2, shifted right by 7 - 6 = 1, which picks its second lowest bit.
    for (uint32_t i = 0; i < n; ++i, ++at) v = v << 1 | ((data[at / 8] >> (7 - at % 8)) & 1);
    return v;
  }
};

bool H263Key(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i + 3 <= length; ++i) {
    // The picture start code is 22 bits long: sixteen zeros, then 100000. The mask leaves out the
    // two low bits of the third byte, which already belong to the next field.
    if (data[i] != 0 || data[i + 1] != 0 || (data[i + 2] & 0xFC) != 0x80) continue;
    Bits bits{data, length, i * 8 + 22};
    // The 17 bits cover everything up to the picture type bit of a plain header. For 00 00 80 02
    // 08 the marker reads 2, the format 2 and the type bit 0, so it is a key frame; with 0A as
    // last byte the type bit is 1 and it is not.
    if (!bits.Has(8 + 9)) return false;
    bits.Read(8);                                // TR
    if (bits.Read(2) != 2) return false;         // the PTYPE marker bits 1, 0
    bits.Read(3);                                // split screen, document camera, freeze
    const uint32_t format = bits.Read(3);
    // Format 7 announces the extended header; otherwise the next bit is the picture type, with 0
    // for intra.
    if (format != 7) return bits.Has(1) && bits.Read(1) == 0;
    if (!bits.Has(3)) return false;
    const uint32_t ufep = bits.Read(3);
    if (ufep == 1) {
      if (!bits.Has(18)) return false;
      bits.Read(18);  // OPPTYPE
    }
    return bits.Has(3) && bits.Read(3) == 0;  // MPPTYPE picture type I
  }
  return false;
}

bool Mpeg4Key(const uint8_t* data, uint32_t length) {
  // The bound keeps the byte after the start code readable. The first picture found decides: a
  // following byte of 0x10 has top bits 00, an intra picture, while 0x50 has 01, a predicted one.
  for (uint32_t i = 0; i + 5 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
      return (data[i + 4] >> 6) == 0;
    }
  }
  return false;
}

}  // namespace

bool kr5m_IsKeyFrame(uint32_t kind, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return false;
  // Kinds other than 1 are parsed as H.263.
  return kind == 1 ? Mpeg4Key(data, length) : H263Key(data, length);
}

Kr5mDecoder* kr5m_dec_create(MFW_ServiceSlot* owner) {
  // Running out of memory gives null instead of an exception. The platform decoder and display are
  // opened only when the decoder is configured.
  auto* d = new (std::nothrow) Kr5mDecoder{};
  if (d == nullptr) return nullptr;
  d->owner = owner;
  return d;
}

int kr5m_dec_destroy(Kr5mDecoder* d) {
  if (d == nullptr) return -1;
  {
    // The inner scope releases the lock before the delete, because the mutex is a member of the
    // object being destroyed. Held buffers go back first, while the owner can still be called.
    std::lock_guard<std::mutex> lock(d->lock);
    while (d->input) ReleaseInput(d);
    if (d->decoder) {
      PAL_StopVideoDecoder(d->decoder);
      PAL_CloseVideoDecoder(d->decoder);
    }
    // The display goes after the decoder that was opened on it.
    if (d->display) PAL_DestroyVideoDisplay(d->display);
    int ignored = 0;
    StopRecording(d, &ignored);
  }
  delete d;
  return 0;
}

int kr5m_dec_command(Kr5mDecoder* d, uint32_t command, uintptr_t data) {
  if (d == nullptr) return -1;
  std::lock_guard<std::mutex> lock(d->lock);
  return Command(d, command, data);
}

const MFW_ServiceOps kKr5mDecoderService = {ServiceOpen, ServiceClose, ServiceRequest};
