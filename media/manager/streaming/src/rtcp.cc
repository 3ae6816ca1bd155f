/*
 * Builds and parses RTCP compounds for an RTP session and keeps the NTP clock used for sender
 * reports and round-trip times. For sending, gRtcp_Send has gRtcp_BuildCompound fill a block from
 * the session's pool, lends it to the event callback as kRtcpReady, then frees it. For receiving,
 * gRtcp_Parse checks the framing of the whole compound before the Parse functions update the
 * source table and raise events through the same callback. The two directions share the session:
 * reception counters feed outgoing report blocks, and gRtcp_Send stays silent until the peer has
 * been heard.
 */
#include "media/manager/streaming/rtcp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "media/manager/framework/osal.h"
#include "media/manager/streaming/src/bytes.h"
#include "platform/kernel/kernel.h"

namespace {

// 100 ns units between the FILETIME epoch (1601) and the NTP epoch (1900): 109207 days * 86400 s *
// 10^7.
constexpr uint64_t k1601To1900 = 94354848000000000ull;

using rtpbytes::Get16;
using rtpbytes::Get32;
using rtpbytes::Put16;
using rtpbytes::Put32;

// One clock for the whole process, shared by its sessions. The mutex guards the other fields,
// which belong together: base_time is the wall time at base_tick.
struct NtpState {
  std::mutex mutex;
  bool initialised = false;
  uint32_t base_tick = 0;
  uint64_t base_time = 0;  // 100 ns since 1900
};
NtpState& Ntp() {
  static NtpState state;
  return state;
}

// The NTP time (100 ns units since 1900) at a tick; false when the base cannot be set up.
bool NtpAt(uint32_t tick, bool use_tick, uint64_t* out) {
  NtpState& ntp = Ntp();
  std::lock_guard<std::mutex> lock(ntp.mutex);
  // The wall clock is read once and later times are derived from the tick count, so setting the
  // system clock does not make NTP times jump between reports.
  if (!ntp.initialised) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    FILETIME file{};
    // A failure leaves *out untouched, so callers start it at 0, and leaves the base unset, so the
    // next call tries again.
    if (!SystemTimeToFileTime(&now, &file)) return false;
    const uint64_t t = static_cast<uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime;
    if (t < k1601To1900) return false;
    ntp.base_time = t - k1601To1900;
    ntp.base_tick = OSAL_Milliseconds();
    ntp.initialised = true;
  }
  const uint32_t at = use_tick ? tick : OSAL_Milliseconds();
  // Unsigned subtraction survives a wrap of the 32-bit tick: base 0xFFFFFFF0 and tick 0x10 give 32
  // ms, which is 320000 units of 100 ns.
  const uint32_t elapsed = at - ntp.base_tick;
  *out = ntp.base_time + static_cast<uint64_t>(elapsed) * 10000u;
  return true;
}

// The fraction is in units of 2^-32 s, hence the factor 2^32 / 10^7. A remainder of 5000000 (half
// a second) becomes 0x80000000, and the largest remainder, 9999999, still fits in 32 bits.
void Split(uint64_t t, uint32_t* seconds, uint32_t* fraction) {
  *seconds = static_cast<uint32_t>(t / 10000000u);
  *fraction = static_cast<uint32_t>(static_cast<double>(t % 10000000u) * 429.4967296);
}

// Middle 32 NTP bits to milliseconds.
int64_t MiddleToMs(uint32_t v) {
  // The upper half is whole seconds and the lower half 1/65536 s: 0x00018000 gives 1000 + 500 =
  // 1500 ms.
  return static_cast<int64_t>(v >> 16) * 1000 + static_cast<int64_t>(v & 0xFFFF) * 1000 / 65536;
}

// Writes the compound's packets; `room` bounds every write.
struct Writer {
  uint8_t* start;
  uint32_t used;
  uint32_t room;
  // Failure is sticky: after one refused Take the later ones fail too, so the packet writers may
  // simply return and gRtcp_BuildCompound checks once at the end.
  bool ok = true;
  uint8_t* Take(uint32_t n) {
    // used never exceeds room, so the subtraction cannot wrap, whereas used + n could.
    if (!ok || n > room - used) {
      ok = false;
      return nullptr;
    }
    uint8_t* p = start + used;
    used += n;
    return p;
  }
};

// Appends one 24-byte block per active source and then fills the first header byte, since the
// count is not known earlier. Sources that are merely announced by an SR are left out.
void WriteReportBlocks(RtpSession* s, Writer* w, uint8_t* header) {
  uint32_t count = 0;
  const uint32_t now = OSAL_Milliseconds();
  // The count field has five bits, so a report holds at most 31 blocks.
  for (uint32_t i = 0; i < s->TableSize() && count < 31; ++i) {
    RtpSource& source = s->sources[i];
    RtpReceptionStats* stats = source.stats.get();
    if (source.state != kRtpSourceActive || stats == nullptr) continue;
    uint8_t* b = w->Take(24);
    if (b == nullptr) return;
    // gRtcp_LossWord starts a new loss interval with each call, so it must run once per block, and
    // after the room for that block has been obtained.
    const uint32_t loss = gRtcp_LossWord(stats);
    s->last_loss_word = loss;
    Put32(b, source.ssrc);
    Put32(b + 4, loss);
    // Extended highest sequence number: cycles grows by 65536 per wrap, so one wrap and a highest
    // of 5 give 65541.
    Put32(b + 8, stats->cycles + stats->highest);
    // Jitter is kept in milliseconds but sent in clock units: 10 ms at 8 units per ms is sent as
    // 80. ParseReportBlocks divides again.
    Put32(b + 12, static_cast<uint32_t>(stats->jitter * s->clock_per_ms));
    Put32(b + 16, stats->last_sr);
    uint32_t dlsr = 0;
    // Zero in both fields tells the peer that no SR has arrived from it. Otherwise the delay goes
    // out in 1/65536 s: 1500 ms becomes 98304.
    if (stats->last_sr != 0) {
      dlsr = static_cast<uint32_t>(((now - stats->last_sr_arrival) % 65536u) * 65536ull / 1000u);
    }
    Put32(b + 20, dlsr);
    ++count;
  }
  header[0] = static_cast<uint8_t>(0x80 | count);
}

// An SR when `sender`, else an RR; both carry the same report blocks.
void WriteReport(RtpSession* s, Writer* w, bool sender) {
  // Header and SSRC take 8 bytes and the sender information another 20. With sender set, s->sender
  // must not be null.
  uint8_t* p = w->Take(sender ? 28 : 8);
  if (p == nullptr) return;
  const uint32_t start = w->used - (sender ? 28 : 8);
  p[1] = sender ? 200 : 201;
  Put32(p + 4, s->ssrc);
  if (sender) {
    uint32_t seconds = 0, fraction = 0;
    gRtp_NtpNow(&seconds, &fraction);
    Put32(p + 8, seconds);
    Put32(p + 12, fraction);
    // Rebuilt from the media time of the last packet sent, with the same offset Packetise adds, so
    // the report lies on the timeline of the RTP stream.
    Put32(p + 16, s->sender->timestamp_offset +
                      static_cast<uint32_t>(s->sender->last_media_time * s->clock_per_ms));
    Put32(p + 20, s->sender->packets);
    Put32(p + 24, s->sender->octets);
  }
  WriteReportBlocks(s, w, p);
  // RTCP lengths are in 32-bit words minus one. An SR with one block has 28 + 24 = 52 bytes, so
  // the field is 12.
  if (w->ok) Put16(p + 2, (w->used - start) / 4 - 1);
}

void WriteSdes(RtpSession* s, Writer* w) {
  const uint32_t text = static_cast<uint32_t>(std::strlen(s->cname));
  // Ten bytes precede the text and at least one zero must end the item list, rounded up to a whole
  // word. A text of 15 gives 28 bytes with three zeros; a text of 14 gives 28 with four.
  const uint32_t total = (text + 14) / 4 * 4;
  uint8_t* p = w->Take(total);
  if (p == nullptr) return;
  // Supplies both the terminating zero and the padding after the text.
  std::memset(p, 0, total);
  p[0] = 0x81;
  p[1] = 202;
  Put16(p + 2, total / 4 - 1);
  Put32(p + 4, s->ssrc);
  p[8] = 1;
  p[9] = static_cast<uint8_t>(text);
  std::memcpy(p + 10, s->cname, text);
}

void WriteApp(RtpSession* s, Writer* w, const RtcpAppData* app) {
  const uint32_t data_length = app != nullptr && app->data != nullptr ? app->data_length : 0;
  const uint32_t words = (data_length + 3) / 4;
  // The length field has 16 bits; testing before the multiplication below also keeps 4 * words
  // from overflowing.
  if (words > 0xFFFF) {
    w->ok = false;
    return;
  }
  uint8_t* p = w->Take(12 + 4 * words);
  if (p == nullptr) return;
  std::memset(p, 0, 12 + 4 * words);
  p[0] = static_cast<uint8_t>(0x80 | (app ? app->subtype & 0x1F : 0));
  p[1] = 204;
  // Three fixed words less one, plus the data: 5 bytes of data occupy 2 words, so the field is 4
  // and the last 3 bytes stay zero.
  Put16(p + 2, words + 2);
  Put32(p + 4, s->ssrc);
  // Copies exactly four bytes, so a name given by the caller must have at least that many,
  // terminator or not.
  if (app != nullptr && app->name != nullptr) std::memcpy(p + 8, app->name, 4);
  if (data_length) std::memcpy(p + 12, app->data, data_length);
}

void WriteBye(RtpSession* s, Writer* w) {
  uint8_t* p = w->Take(8);
  if (p == nullptr) return;
  p[0] = 0x81;
  p[1] = 203;
  Put16(p + 2, 1);
  Put32(p + 4, s->ssrc);
}

// One event object is reused for a whole compound, so its type and SSRC change with each call.
// They are set even without a callback, because gRtcp_ReceiveCompound reads the last values for
// its summary.
void Raise(RtpSession* s, RtcpEvent* event, int32_t type, uint32_t ssrc) {
  event->type = type;
  event->ssrc = ssrc;
  if (s->event_callback) s->event_callback(s->event_context, event);
}

void FreeApp(RtcpAppData* app) {
  if (app == nullptr) return;
  delete[] app->name;
  delete[] app->data;
  delete app;
}

// Report blocks of an SR or RR from `source` about this session.
void ParseReportBlocks(RtpSession* s, RtpSource* source, const uint8_t* blocks, uint32_t count,
                       uint32_t arrival) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* b = blocks + 24 * i;
    // Blocks about other senders are skipped; the figures kept are what this source reports about
    // our own stream.
    if (Get32(b) != s->ssrc || source == nullptr || !source->report) continue;
    RtpReportInfo* info = source->report.get();
    info->fraction_lost = b[4];
    info->cumulative_lost = Get32(b + 4) & 0xFFFFFF;
    info->jitter = static_cast<uint32_t>(Get32(b + 12) / s->clock_per_ms);
    const uint32_t lsr = Get32(b + 16);
    // The peer has had no SR from us yet, so there is nothing to time and the previous round trip
    // stays.
    if (lsr == 0) continue;
    const uint32_t dlsr = Get32(b + 20);
    const int64_t a = MiddleToMs(gRtp_NtpMiddleAt(arrival));
    // Arrival minus the peer's holding time minus the send time of our SR, all in ms: 10500 - 1000
    // - 9250 = 250. Both ends of the sum come from our own NTP clock, so the peer's clock does not
    // matter. A negative result is stored as 0.
    const int64_t rtt = a - static_cast<int64_t>(dlsr * 1000ull / 65536u) - MiddleToMs(lsr);
    info->round_trip = rtt < 0 ? 0 : static_cast<uint32_t>(rtt);
  }
}

// A packet of the compound: its header and body within the datagram.
struct Packet {
  const uint8_t* p;
  uint32_t length;  // bytes, header included
  uint32_t count() const { return p[0] & 0x1F; }
};

int ParseSr(RtpSession* s, const Packet& k, uint32_t arrival, RtcpEvent* event) {
  if (k.length < 28) return -1;
  const uint32_t ssrc = Get32(k.p + 4);
  // Raised before the table lookup, so the callback learns of the SR even when no slot is free.
  Raise(s, event, kRtcpSr, ssrc);
  RtpSource* source = gRtp_FindSource(s, ssrc);
  if (source == nullptr) {
    if (ssrc == s->ssrc) Raise(s, event, kRtcpOwnSsrc, ssrc);
    source = gRtp_FreeSource(s);
    if (source == nullptr) return 0;
    // Announced means known from RTCP alone; gRtpSession_Receive makes the source active with its
    // first RTP packet and seeds the counters from that packet's sequence number.
    source->state = kRtpSourceAnnounced;
    source->ssrc = ssrc;
    source->cname[0] = '\0';
    Raise(s, event, kRtcpNewSourceSr, ssrc);
    if (RtpReceptionStats* st = source->stats.get()) {
      st->highest = 0;
      st->base = 0xFFFF;
      st->bad_sequence = 0x10001;
      st->received = 0;
      st->expected_prior = 0;
      st->received_prior = 0;
      st->cycles = 0;
    }
  }
  if (RtpReceptionStats* st = source->stats.get()) {
    // Bytes 10 to 13 are the middle 32 bits of the NTP time at 8 to 15. They go back unchanged in
    // our next report block.
    st->last_sr = Get32(k.p + 10);
    st->last_sr_arrival = arrival;
  }
  // The count claimed by the header is limited to the blocks that fit: a 52-byte SR claiming 3
  // yields 1.
  const uint32_t count = std::min<uint32_t>(k.count(), (k.length - 28) / 24);
  if (s->sender && count > 0) ParseReportBlocks(s, source, k.p + 28, count, arrival);
  return 0;
}

int ParseRr(RtpSession* s, const Packet& k, uint32_t arrival, RtcpEvent* event) {
  if (k.length < 8) return -1;
  const uint32_t ssrc = Get32(k.p + 4);
  const uint32_t count = std::min<uint32_t>(k.count(), (k.length - 8) / 24);
  RtpSource* source = gRtp_FindSource(s, ssrc);
  // An RR without blocks does not take up a slot for an unknown sender.
  if (source == nullptr && count > 0) {
    source = gRtp_FreeSource(s);
    if (source == nullptr) return 0;
    source->state = kRtpSourceActive;
    source->ssrc = ssrc;
    source->cname[0] = '\0';
    Raise(s, event, kRtcpNewSourceRr, ssrc);
  }
  if (s->sender && count > 0 && source != nullptr) {
    ParseReportBlocks(s, source, k.p + 8, count, arrival);
    if (source->report) {
      event->fraction_lost = source->report->fraction_lost;
      event->cumulative_lost = source->report->cumulative_lost;
      event->jitter = source->report->jitter;
      event->round_trip = source->report->round_trip;
    }
    Raise(s, event, kRtcpRr, ssrc);
  }
  return 0;
}

int ParseSdes(RtpSession* s, const Packet& k, RtcpEvent* event) {
  uint32_t pos = 4;
  uint32_t last_ssrc = 0;
  for (uint32_t chunk = 0; chunk < k.count() && pos + 4 <= k.length; ++chunk) {
    const uint32_t ssrc = Get32(k.p + pos);
    last_ssrc = ssrc;
    pos += 4;
    RtpSource* source = gRtp_FindSource(s, ssrc);
    while (pos < k.length && k.p[pos] != 0) {
      if (pos + 2 > k.length) break;
      const uint32_t type = k.p[pos];
      const uint32_t n = k.p[pos + 1];
      // An item that runs past the packet ends the item loop before its text is read.
      if (pos + 2 + n > k.length) break;
      if (type == 1 && source != nullptr) {
        // Longer names are cut to leave room for the terminator; pos still moves by the full item
        // length.
        const uint32_t kept = std::min<uint32_t>(n, kRtpCnameCapacity - 1);
        std::memcpy(source->cname, k.p + pos + 2, kept);
        source->cname[kept] = '\0';
      }
      pos += 2 + n;
    }
    // pos stands on the zero here: both 24 and 25 lead to 28.
    pos = (pos + 4) & ~3u;  // past the terminating zero to the next 32-bit boundary
  }
  Raise(s, event, kRtcpSdes, last_ssrc);
  return 0;
}

int ParseBye(RtpSession* s, const Packet& k, RtcpEvent* event) {
  const uint32_t count = std::min<uint32_t>(k.count(), (k.length - 4) / 4);
  uint32_t first = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t ssrc = Get32(k.p + 4 + 4 * i);
    if (i == 0) first = ssrc;
    if (RtpSource* source = gRtp_FindSource(s, ssrc)) {
      // The slot becomes available to gRtp_FreeSource; its report and stats objects stay allocated
      // for the next source.
      source->state = kRtpSourceFree;
      source->ssrc = 0xFFFFFFFF;
      Raise(s, event, kRtcpSourceLeft, ssrc);
    }
  }
  Raise(s, event, kRtcpBye, first);
  return 0;
}

int ParseApp(RtpSession* s, const Packet& k, RtcpEvent* event) {
  if (k.length < 8) return -1;
  // The pointer owns just the struct, not the name and data arrays, so an early return added after
  // their allocation would leak them. FreeApp releases all three.
  std::unique_ptr<RtcpAppData> app(new (std::nothrow) RtcpAppData{});
  if (!app) return -1;
  app->subtype = static_cast<uint8_t>(k.count());
  if (k.length >= 12) {
    app->name = new (std::nothrow) char[5]{};
    if (app->name) std::memcpy(app->name, k.p + 8, 4);
  }
  if (k.length > 12) {
    app->data_length = k.length - 12;
    // One extra zero byte ends the data, and the length does not count it.
    app->data = new (std::nothrow) uint8_t[app->data_length + 1]{};
    if (app->data) {
      std::memcpy(app->data, k.p + 12, app->data_length);
    } else {
      app->data_length = 0;
    }
  }
  // With several APP packets in a compound, the last one stays in the event.
  FreeApp(event->app);
  event->app = app.release();
  Raise(s, event, kRtcpApp, Get32(k.p + 4));
  return 0;
}

}  // namespace

bool gRtp_NtpNow(uint32_t* seconds, uint32_t* fraction) {
  uint64_t t = 0;
  const bool ok = NtpAt(0, false, &t);
  Split(t, seconds, fraction);
  return ok;
}

// For seconds 0x12345678 and fraction 0x80000000 the result is 0x56788000. The tick must come from
// the OSAL_Milliseconds count. If the clock cannot be set up, the result is 0.
uint32_t gRtp_NtpMiddleAt(uint32_t tick) {
  uint64_t t = 0;
  NtpAt(tick, true, &t);
  uint32_t seconds = 0, fraction = 0;
  Split(t, &seconds, &fraction);
  return (seconds % 65536u) * 65536u + (fraction >> 16);
}

void gRtp_NtpReset() {
  NtpState& ntp = Ntp();
  std::lock_guard<std::mutex> lock(ntp.mutex);
  // The next use reads the wall clock again. Round trips against an SR sent before the reset then
  // include any shift between the two bases.
  ntp.initialised = false;
}

// Returns the fraction lost since the previous call in the top byte and the total lost in the
// lower 24 bits. With base 100, highest 109 and 8 received on a first call, 10 were expected, so
// the fraction is 2 * 256 / 10 = 51 and the word 0x33000002.
uint32_t gRtcp_LossWord(RtpReceptionStats* st) {
  const uint32_t expected = st->cycles + st->highest - st->base + 1;
  const uint32_t lost = (expected - st->received) & 0xFFFFFF;
  const uint32_t expected_interval = expected - st->expected_prior;
  const uint32_t received_interval = st->received - st->received_prior;
  st->expected_prior = expected;
  st->received_prior = st->received;
  const auto lost_interval =
      static_cast<int64_t>(expected_interval) - static_cast<int64_t>(received_interval);
  uint32_t fraction = 0;
  // Duplicates can make more packets arrive than were expected; the fraction is then 0.
  if (expected_interval != 0 && lost_interval > 0) {
    // Losing the whole interval would give 256, which does not fit in the byte.
    fraction = static_cast<uint32_t>(std::min<int64_t>(lost_interval * 256 / expected_interval, 255));
  }
  return fraction << 24 | lost;
}

// For use inside a kRtcpReady callback: the pointer leads into the pool block, which gRtcp_Send
// takes back as soon as the callback returns.
const uint8_t* gRtcp_CompoundBytes(const RtcpEvent* ready, uint32_t* length) {
  if (ready == nullptr || ready->context == nullptr || length == nullptr) return nullptr;
  auto* block = static_cast<RtcpBlock*>(ready->context);
  *length = Get16(block->bytes);
  return block->bytes + kRtcpCompoundOffset;
}

int gRtcp_BuildCompound(RtpSession* s, RtcpBlock** out, const RtcpEvent* request) {
  if (s == nullptr || out == nullptr || request == nullptr) return -1;
  *out = nullptr;
  const int32_t type = request->type;
  // Relies on the enumerators from kRtcpSrSdes to kRtcpApp being the request types, in one
  // unbroken range.
  if (type < kRtcpSrSdes || type > kRtcpApp) return -1;
  RtcpBlock* block = gRtcpPool_Alloc(&s->rtcp_pool);
  if (block == nullptr) return -1;
  Writer w{block->bytes + kRtcpCompoundOffset, 0, kRtcpCompoundRoom};
  switch (type) {
    case kRtcpSrSdes:
      // A session without sender counters has no figures for an SR, so it sends an RR instead.
      WriteReport(s, &w, s->sender != nullptr);
      WriteSdes(s, &w);
      break;
    case kRtcpSr:
      WriteReport(s, &w, s->sender != nullptr);
      WriteApp(s, &w, request->app);
      WriteSdes(s, &w);
      break;
    case kRtcpRr:
      WriteReport(s, &w, false);
      WriteSdes(s, &w);
      break;
    case kRtcpSdes: WriteSdes(s, &w); break;
    case kRtcpBye: WriteBye(s, &w); break;
    default:  // APP alone is built and refused
      WriteApp(s, &w, request->app);
      w.ok = false;
      break;
  }
  if (!w.ok) {
    gRtcpPool_Free(&s->rtcp_pool, block);
    return -1;
  }
  // The block starts with the compound's length and its offset; gRtcp_CompoundBytes reads the
  // length back. On success the caller owns the block and must return it to the pool.
  Put16(block->bytes, w.used);
  Put16(block->bytes + 2, kRtcpCompoundOffset);
  s->last_compound_length = w.used;
  *out = block;
  return 0;
}

int gRtcp_Send(RtpSession* s, RtcpEvent* request) {
  if (s == nullptr || request == nullptr) return -1;
  // Having no callback or no peer yet is not an error: nothing is built and the request stays as
  // it was.
  if (s->event_callback == nullptr || !s->peer_heard) return 0;
  RtcpBlock* block = nullptr;
  const int result = gRtcp_BuildCompound(s, &block, request);
  if (result != 0) return result;
  // The request doubles as the event, so its type is overwritten and must be set again before it
  // is reused.
  request->type = kRtcpReady;
  request->context = block;
  s->event_callback(s->event_context, request);
  request->context = nullptr;
  gRtcpPool_Free(&s->rtcp_pool, block);
  return 0;
}

int gRtcp_SendIfHeard(RtpSession* s, RtcpEvent* request) {
  if (s == nullptr || !s->peer_heard) return 0;
  return gRtcp_Send(s, request);
}

// Leaves context alone, since a block there belongs to the session's pool.
void gRtcp_FreeEvent(RtcpEvent* event) {
  if (event == nullptr) return;
  FreeApp(event->app);
  delete event;
}

// The event in *out belongs to the caller even when -1 is returned, and must go to
// gRtcp_FreeEvent.
int gRtcp_Parse(RtpSession* s, RtpPacketRecord* packet, RtcpEvent** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) RtcpEvent{};
  RtcpEvent* event = *out;
  if (event == nullptr || s == nullptr || packet == nullptr) return -1;
  const uint8_t* bytes = RtpPacketBytes(packet);
  const uint32_t length = packet->length;
  if (length < 4 || (bytes[0] >> 6) != (s->flags & kRtpFlagVersionMask)) return -1;
  uint32_t pos = 0;
  while (pos + 4 <= length) pos += (Get16(bytes + pos + 2) + 1) * 4;
  // The packet lengths must add up exactly to the datagram. This pass comes before any state
  // changes, and it lets the second loop rely on the lengths without checking again.
  if (pos != length) return -1;
  s->peer_heard = 1;
  s->rtcp_heard = 1;
  for (pos = 0; pos < length;) {
    const Packet k{bytes + pos, (Get16(bytes + pos + 2) + 1) * 4};
    int result = -1;
    switch (k.p[1]) {
      case 200: result = ParseSr(s, k, packet->arrival, event); break;
      case 201: result = ParseRr(s, k, packet->arrival, event); break;
      case 202: result = ParseSdes(s, k, event); break;
      case 203: result = ParseBye(s, k, event); break;
      case 204: result = ParseApp(s, k, event); break;
      default: break;
    }
    // An unknown type or a short packet ends the parse, but changes and events from earlier
    // packets in the compound remain.
    if (result != 0) return -1;
    pos += k.length;
  }
  return 0;
}

int gRtcp_ReceiveCompound(RtpStreamBinding* binding, RtpPacketRecord* packet, uint32_t length,
                          uint32_t offset, RtcpSummary* summary) {
  // The record holds the length in 16 bits. The caller must have set packet->arrival, which the
  // round-trip calculation uses.
  if (binding == nullptr || packet == nullptr || offset > length || length - offset > 0xFFFF) {
    return -1;
  }
  packet->length = static_cast<uint16_t>(length - offset);
  packet->offset = static_cast<uint16_t>(offset);
  RtcpEvent* event = nullptr;
  const int result = gRtcp_Parse(binding->session, packet, &event);
  if (result == 0 && event != nullptr && summary != nullptr) {
    summary->type = event->type;
    summary->ssrc = event->ssrc;
    // The APP fields are filled when APP was the last event raised; otherwise they keep the
    // caller's values.
    if (event->type == kRtcpApp && event->app != nullptr) {
      summary->app_subtype = event->app->subtype;
      summary->app_length = event->app->data_length;
    }
  }
  gRtcp_FreeEvent(event);
  return result == 0 ? 0 : -1;
}

int gRtpSession_GetSenderStats(RtpSession* s, uint32_t* fraction, uint32_t* jitter,
                               uint32_t* cumulative, uint32_t* round_trip, uint32_t* packets,
                               uint32_t* last_media_time, uint32_t* octets) {
  if (s == nullptr) return -1;
  // Looks at the first source slot alone, so the figures are those of a single peer.
  const RtpReportInfo* info = s->TableSize() ? s->sources[0].report.get() : nullptr;
  // Callers may pass null for values they do not want. The fraction is turned from 256ths into
  // percent: 51 gives 19.
  auto set = [](uint32_t* p, uint32_t v) {
    if (p) *p = v;
  };
  set(fraction, info ? info->fraction_lost * 100u / 256u : 0);
  set(jitter, info ? info->jitter : 0);
  set(cumulative, info ? info->cumulative_lost : 0);
  set(round_trip, info ? info->round_trip : 0);
  set(packets, s->sender ? s->sender->packets : 0);
  set(last_media_time, s->sender ? s->sender->last_media_time : 0);
  set(octets, s->sender ? s->sender->octets : 0);
  return 0;
}

// The loss we last reported to a peer, as opposed to the peer's view in
// gRtpSession_GetSenderStats. It changes when a report block is written, not with each packet.
int gRtpSession_GetLoss(RtpSession* s, uint32_t* cumulative, uint32_t* fraction) {
  if (s == nullptr) return -1;
  if (cumulative) *cumulative = s->last_loss_word & 0xFFFFFF;
  if (fraction) *fraction = (s->last_loss_word >> 24) * 100u / 256u;
  return 0;
}
