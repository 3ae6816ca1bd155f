// The receive player and the share session (the send player): graphs in a container, driven by
// messages on their own channel, reporting to the owner's callback.
#include "media/manager/mediaflow/players.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/decoder_sink.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/pool.h"
#include "media/manager/mp4/file_source.h"
#include "media/manager/mp4/writer_component.h"
#include "media/manager/streaming/capture.h"
#include "media/manager/streaming/network_source.h"
#include "media/manager/streaming/streamer.h"

namespace {

// Share session states.
constexpr uint32_t kShareStreaming = 0, kShareReady = 1, kShareRunAgain = 2, kSharePaused = 3,
                   kShareTransition = 4;

// OpenSocket raises a smaller request to kMinRing, so the 4096 asked for a control socket becomes
// 12000, while the data ring's 0x78000 (491520) passes unchanged.
constexpr uint32_t kDataRing = 0x78000, kControlRing = 4096, kMinRing = 12000;
constexpr uint16_t kMaxDatagram = 2048;

// A command block handed over with a message; freed when the message is done.
struct Block {
  // A copy of the caller's bytes, made in MFW_PlayerCommand. The dispatcher deletes the block as
  // soon as the setting has been handled, so a pointer into it must not be kept beyond that call.
  std::vector<uint8_t> bytes;
  uintptr_t value = 0;
};

}  // namespace

// One record serves both kinds of player, and send decides which dispatcher, and so which group of
// fields, is in use. The graph is not built at creation: the open message builds it, so the object
// pointers stay null until that message has run. Free releases it once that message has been
// posted.
struct MFW_Player {
  MFW_Channel head;  // first: deferred calls target it
  MFW_Context* engine = nullptr;
  bool send = false;
  MFW_PlayerCallback callback = nullptr;
  void* context = nullptr;
  MFW_Component* container = nullptr;
  // Read this together with send. A receive player uses 0 for prepared or stopped, 1 for running
  // and 2 for paused; a share uses the kShare values, where 0 means streaming.
  uint32_t state = 0;

  // Receive player.
  std::string url;
  MFW_Object* source = nullptr;
  MFW_Object* video_sink = nullptr;
  MFW_Object* audio = nullptr;
  uint32_t level = 100;
  uint16_t display[5] = {};
  // The stream descriptions point into the config bytes held here, so this vector must stay
  // unchanged for as long as the source exists.
  std::vector<MFW_ReceiveStream> streams;
  std::vector<NsStreamDescription> descriptions;
  MFW_IOAgent* sockets = nullptr;
  MFW_IOHandle* data[kNsStreams] = {};
  MFW_IOHandle* control[kNsStreams] = {};
  uint32_t stream_word = 0;
  // The source hands packets on only when ticked: datagrams tick it, and so does this thread
  // between them (the jitter buffer's playout delay passes without a datagram).
  std::thread ticker;
  // Held by the ticker thread during a tick as well as around the flag, so StopTicker cannot clear
  // ticking in the middle of a tick.
  std::mutex ticker_lock;
  std::condition_variable ticker_stop;
  bool ticking = false;

  // Share session.
  MFW_ShareConfig config;
  std::string clip;
  MFW_StartParameters start;
  MFW_Object* camera = nullptr;
  MFW_Object* clip_source = nullptr;
  MFW_Object* streamer = nullptr;
  MFW_Object* preview = nullptr;
  MFW_Object* second = nullptr;
  MFW_Object* extra = nullptr;
  // What the graph command under way was for: 2 is a start and 4 a stop. OnShareGraph reads it
  // when the graph answers, to choose the next state, and hands it to the owner as the code of the
  // report.
  uint32_t pending = 0;
  bool run_after_stop = false;
  // Set when the run asked for by a start completes and cleared when the stop completes, so it
  // stays true through a pause. Pause, resume, stop and close test it along with state.
  bool started = false;
  // A close that came while the share was started or changing state. It is carried out when the
  // stop completes in OnShareGraph.
  bool close_pending = false;
  uint32_t frame_rate_value = 0, value = 0, quality = 0;
  uint16_t frame_rate16 = 0;
  uint32_t* stats = nullptr;  // the caller's statistics block while a request runs
};

namespace {

// The callback is null once MFW_PlayerDestroyNow has begun, which keeps the teardown silent.
void Report(MFW_Player* p, int event, uintptr_t code = 0, uintptr_t data = 0) {
  if (p->callback != nullptr) p->callback(p->context, event, code, data);
}

// Queues a request for Dispatch, which gets these words as its payload. On a nonzero result the
// message was not queued, so whatever w1 points at still belongs to the caller.
int Post(MFW_Player* p, uintptr_t w0, uintptr_t w1 = 0, uintptr_t w2 = 0) {
  if (p == nullptr) return mfw::kBadArg;
  MFW_Deferred call{&p->head, {w0, w1, w2, 0, 0, 0, 0, 0}};
  return MFW_PostDeferred(p->engine->scheduler, &call);
}

// Arguments start at word 1 of the record and word 0 stays zero. A null object answers kFail,
// which lets callers address parts that this graph may not have without testing for them first.
int Custom(MFW_Object* object, uint16_t code, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
           uintptr_t e = 0) {
  if (object == nullptr) return mfw::kFail;
  MFW_Record r{};
  r.code = code;
  r.word[1] = a;
  r.word[2] = b;
  r.word[3] = c;
  r.word[4] = d;
  r.word[5] = e;
  return MFW_CustomCommandToComponent(object, &r);
}

// Asks the container for a state change. The result covers the request alone: the change itself is
// announced to OnReceiveGraph or OnShareGraph, and most of the state bookkeeping is done there.
int State(MFW_Player* p, uint16_t code, uintptr_t run = 1, uintptr_t position = 0) {
  MFW_Record r{};
  r.code = code;
  r.word[1] = run;
  r.word[2] = position;
  return MFW_StateCommandToComponent(p->container, &r);
}

// Creates a component and hands it to the container. Free destroys just the container, so an
// object that could not be added has no owner and must be destroyed here.
MFW_Object* AddById(MFW_Player* p, uint32_t id) {
  MFW_Object* object = nullptr;
  if (MFW_ComponentCreateById(&object, id, p->container) != 0 || object == nullptr) return nullptr;
  if (MFW_ComponentAddChild(p->container, object) != 0) {
    if (object->ops.destroy) object->ops.destroy(object);
    return nullptr;
  }
  return object;
}

int MakeContainer(MFW_Player* p) {
  MFW_Context* e = p->engine;
  return MFW_ComponentCreate(&p->container, e->io_manager, e->scheduler, e->service_table, e->config);
}

// Handles a partly opened set, since OpenStreams may fail between two sockets. The slots are
// cleared so that a second call closes nothing twice.
void CloseSockets(MFW_Player* p) {
  for (uint32_t i = 0; i < kNsStreams; ++i) {
    if (p->data[i] != nullptr) MFW_IOClose(p->data[i]);
    if (p->control[i] != nullptr) MFW_IOClose(p->control[i]);
    p->data[i] = p->control[i] = nullptr;
  }
}

// At this period an idle stream is still ticked up to 50 times a second.
constexpr auto kTickPeriod = std::chrono::milliseconds(20);

// The source must exist already, as the thread uses it without a null test. OpenStreams calls this
// last, after the container has accepted the prepare.
void StartTicker(MFW_Player* p) {
  // Written before the thread exists. Otherwise its first check could find false and end the loop
  // at once.
  p->ticking = true;
  p->ticker = std::thread([p] {
    std::unique_lock<std::mutex> lock(p->ticker_lock);
    // wait_for returns the predicate's value: false after 20 ms without a stop, which leads to a
    // tick, and true once ticking is cleared, which ends the loop. The lock is held again whenever
    // it returns, so the tick runs under it.
    while (!p->ticker_stop.wait_for(lock, kTickPeriod, [p] { return !p->ticking; })) {
      sNetworkSource_Tick(reinterpret_cast<NetworkSource*>(p->source));
    }
  });
}

void StopTicker(MFW_Player* p) {
  // Clip players, shares and players whose open failed have no ticker thread, and joining a thread
  // that was not started would throw.
  if (!p->ticker.joinable()) return;
  {
    // Taking the lock waits out a tick in progress and keeps the flag from changing between the
    // thread's check and its wait, where the notification would be missed.
    std::lock_guard<std::mutex> lock(p->ticker_lock);
    p->ticking = false;
  }
  p->ticker_stop.notify_all();
  // After the join no tick from this thread can reach the source, so Free may go on to destroy it.
  p->ticker.join();
}

// Tears the player down in dependency order: the thread that uses the source, the queued messages,
// the sockets, then the container with its components. The player is gone on return, so callers
// must leave without touching it.
void Free(MFW_Player* p) {
  StopTicker(p);
  // A message still queued for head would otherwise be dispatched to a deleted player.
  MFW_PurgeDeferred(p->engine->scheduler, &p->head);
  CloseSockets(p);  // before the source that reads them goes
  // Null when the open message has not run or could not make the container.
  if (p->container != nullptr) MFW_ComponentDestroy(p->container);
  delete p;
}

// ---- receive player ---------------------------------------------------------------------------

// The socket agent's datagram notification (worker thread): the source drains its rings.
void OnDatagram(void* context, uintptr_t*, MFW_Channel*) {
  auto* p = static_cast<MFW_Player*>(context);
  if (p->source != nullptr) sNetworkSource_Tick(reinterpret_cast<NetworkSource*>(p->source));
}

// Opens one socket of an RTP/RTCP pair and starts it. A socket that opens but cannot be configured
// is closed here, so the caller gets either a working handle or null.
MFW_IOHandle* OpenSocket(MFW_Player* p, uint32_t buffer, uint16_t port, uint32_t local, uint32_t peer,
                         bool notify) {
  MFW_IOHandle* h = nullptr;
  if (MFW_IOOpen(p->sockets, &h, nullptr) != 0 || h == nullptr) return nullptr;
  // The ring size has a floor: max(requested, 12000) bytes.
  const SocketSetParameter set{buffer < kMinRing ? kMinRing : buffer, kMaxDatagram, kRtpRecordRoom,
                               kSocketReceive | kSocketSendOnly, port, local, peer};
  bool ok = sSocket_IOAgent_Set(SocketSession(h), notify ? OnDatagram : nullptr, p, &set) == 0;
  // RTP announces every datagram; RTCP is polled by the source's RTCP thread.
  if (ok) ok = notify ? MFW_IORequest(h, kSocketNotify, 1, 0) == 0 : MFW_IORequest(h, kSocketMessages, 0, 0) == 0;
  if (!ok) {
    MFW_IOClose(h);
    return nullptr;
  }
  return h;
}

// A decoder sink on every video output of the source.
int BuildDecoderSinks(MFW_Player* p) {
  // Walks the source's outputs and connects a sink to each MPEG-4 or H.263 one. Ports that cannot
  // be fetched or carry another format are skipped, while a sink that cannot be made or connected
  // fails the whole open.
  uint16_t count = 0;
  if (MFW_ObjectGetPortCount(p->source, &count) != 0) return mfw::kFail;
  for (uint16_t i = 0; i < count; ++i) {
    MFW_Port* port = nullptr;
    if (MFW_ObjectGetPort(p->source, i, &port) != 0 || port == nullptr) continue;
    uint32_t format = 0;
    // A port without get_format leaves format at 0, which the next test then skips.
    if (port->ops.get_format != nullptr && port->ops.get_format(port, &format) != 0) continue;
    if (format != kMfwCodecMpeg4 && format != kMfwCodecH263) continue;
    MFW_Object* sink = AddById(p, kMfwDecoderSinkId);
    if (sink == nullptr) return mfw::kFail;
    Custom(sink, 109, p->stream_word);
    if (MFW_ComponentConnect(sink, port) != 0) return mfw::kFail;
    // With several video outputs the last sink stays here, and it is the one that later properties
    // and statistics requests reach.
    p->video_sink = sink;
  }
  // A source without a usable video output counts as a failure, so a clip holding nothing but
  // audio does not open.
  return p->video_sink != nullptr ? 0 : mfw::kFail;
}

// Turns the graph's events into the player's state and the owner's reports. Completed commands
// (event 2) are renumbered for the owner: run 1, pause 2, seek 3, stop 4. Events 0 and 3 both put
// the state back to 0 before they are passed on.
void OnReceiveGraph(void* context, int event, uintptr_t a, uintptr_t b) {
  auto* p = static_cast<MFW_Player*>(context);
  switch (event) {
    case 1: p->state = 0; Report(p, 1, 0); return;
    case 2:
      switch (a) {
        case kMfwRun: p->state = 1; Report(p, 2, 1); return;
        case kMfwStop: p->state = 0; Report(p, 2, 4); return;
        case kMfwPause: p->state = 2; Report(p, 2, 2); return;
        // A completed seek counts as running, even if the player was paused before it.
        case kMfwSeek: p->state = 1; Report(p, 2, 3); return;
        default: Report(p, 2, a); return;
      }
    case 0:
    case 3: p->state = 0; Report(p, event, a, b); return;
    default: Report(p, event, a, b); return;
  }
}

// Builds the network graph: container, source, one socket pair per video stream, decoder sinks,
// then the prepare. An early return leaves the finished parts in the player, and ReceiveDispatch
// releases them through Free.
int OpenStreams(MFW_Player* p) {
  if (MakeContainer(p) != 0) return mfw::kFail;
  if (MFW_GetIOAgent(p->engine->io_manager, kSocketAgentId, &p->sockets) != 0) return mfw::kFail;
  p->source = AddById(p, kNetworkSourceId);
  if (p->source == nullptr) return mfw::kFail;
  uint32_t index = 0;
  for (const MFW_ReceiveStream& s : p->streams) {
    // The limit keeps index inside the socket arrays and keeps descriptions within its reserved
    // capacity. Growth beyond that would move entries the source points to.
    if (index >= kNsStreams) break;
    if (s.media_type != 2) continue;  // audio has no decoder here
    NsStreamDescription d{};
    d.codec = s.codec;
    d.transport = 2;
    d.kind = s.media_type;
    d.peer_rtp_address = d.peer_rtcp_address = s.remote_address;
    d.peer_rtp_port = s.remote_rtp_port;
    // RTCP uses the port after RTP, on the remote side here and on the local side below: an RTP
    // port of 5004 gives 5005.
    d.peer_rtcp_port = static_cast<uint16_t>(s.remote_rtp_port + 1);
    d.clock_rate = s.clock_rate;
    d.payload_type = s.payload_type;
    d.format.codec = s.codec;
    d.format.frame_rate = s.frame_rate;
    d.format.width = s.width;
    d.format.height = s.height;
    d.format.window = s.window;
    d.format.display_left = s.display_left;
    d.format.display_top = s.display_top;
    d.format.fragmented = 1;
    // Points into the player's own copy of the stream, not into the caller's memory. An empty
    // configuration is passed as null with size 0.
    d.format.configuration = s.config.empty() ? nullptr : s.config.data();
    d.format.configuration_size = static_cast<uint32_t>(s.config.size());
    // Both sockets must be open before the commands below, because kNsSetNetwork hands their
    // sessions to the source.
    p->data[index] = OpenSocket(p, kDataRing, s.local_rtp_port, s.local_address, s.remote_address, true);
    p->control[index] = OpenSocket(p, kControlRing, static_cast<uint16_t>(s.local_rtp_port + 1), s.local_address,
                                   s.remote_address, false);
    // Tested after both handles are stored, so that when one of the two failed, Free still finds
    // and closes the other.
    if (p->data[index] == nullptr || p->control[index] == nullptr) return mfw::kFail;
    p->descriptions.push_back(d);
    if (Custom(p->source, kNsCreateStream, index, reinterpret_cast<uintptr_t>(&p->descriptions.back())) != 0 ||
        Custom(p->source, kNsSetNetwork, index, s.remote_rtp_port, s.remote_address,
               reinterpret_cast<uintptr_t>(SocketSession(p->data[index])),
               reinterpret_cast<uintptr_t>(SocketSession(p->control[index]))) != 0) {
      return mfw::kFail;
    }
    // Advances for accepted streams alone, so skipped audio leaves no gap and the same number
    // names the socket slots, the description and the source's stream.
    ++index;
  }
  if (index == 0 || BuildDecoderSinks(p) != 0) return mfw::kFail;
  // Set before the prepare so that the prepare's own event already has a receiver.
  MFW_ComponentSetCallback(p->container, OnReceiveGraph, p);
  const int r = MFW_ComponentPrepare(p->container);
  if (r == 0) StartTicker(p);
  return r;
}

// Takes the text after the last dot, without the dot: "clip.3gp" gives "3gp" and "clip." gives an
// empty string, which callers then reject by comparison. A name without a dot, or an extension
// over 32 characters, fails.
int Extension(const std::string& url, std::string* out) {
  const std::size_t dot = url.rfind('.');
  if (dot == std::string::npos) return mfw::kFail;
  *out = url.substr(dot + 1);
  return out->size() > 32 ? mfw::kFail : 0;
}

// Opens a local clip: the extension picks the source component, the source opens the file, and the
// sinks are connected before the prepare. The comparison is by exact spelling, so "3gp" and "3GP"
// match but "3Gp" does not.
int OpenClip(MFW_Player* p) {
  std::string ext;
  if (Extension(p->url, &ext) != 0) return mfw::kFail;
  static const char* const kKnown[] = {"3GP", "3gp", "MP3", "mp3", "rm", "RM", "mp4", "MP4",
                                       "WMV", "wmv", "WMA", "wma", "asf", "ASF"};
  bool known = false;
  for (const char* k : kKnown) known = known || ext == k;
  if (!known) return mfw::kFail;
  if (MakeContainer(p) != 0) return mfw::kFail;
  uint32_t id = 0;
  if (ext == "3gp" || ext == "3GP") id = kMfwFileSourceId;
  else if (ext == "mp3" || ext == "MP3") id = 30;
  else if (ext == "rm" || ext == "RM") id = 38;
  else if (ext == "asf" || ext == "ASF" || ext == "WMV" || ext == "wmv" || ext == "WMA" || ext == "wma") id = 42;
  else return -6;
  p->source = AddById(p, id);
  if (p->source == nullptr) return mfw::kFail;
  // The record is a local, but the path it carries is the player's own string, which lives as long
  // as the player.
  MFW_FileOpenRecord open{0, p->url.c_str()};
  if (Custom(p->source, kMfwFileSourceOpen, reinterpret_cast<uintptr_t>(&open)) != 0) return mfw::kFail;
  if (id != 42) {
    // The file source has no command 96 (it answers -1); a clip opens without it.
    Custom(p->source, 96, 1);
    Custom(p->source, 96, 2);
  }
  if (BuildDecoderSinks(p) != 0) return mfw::kFail;
  MFW_ComponentSetCallback(p->container, OnReceiveGraph, p);
  // A clip gets neither sockets nor a ticker; both belong to the network source.
  return MFW_ComponentPrepare(p->container);
}

// Maps an owner's setting to a command for the sink, the audio part or the source. The block's
// bytes are valid just until this returns, because the dispatcher deletes the block next.
int ReceiveProperty(MFW_Player* p, uint32_t code, const Block* block) {
  const uint8_t* bytes = block != nullptr ? block->bytes.data() : nullptr;
  const std::size_t size = block != nullptr ? block->bytes.size() : 0;
  const uintptr_t value = block != nullptr ? block->value : 0;
  // Reads the i-th 32-bit word, or 0 when the block is too short: with 6 bytes word(0) is read and
  // word(1), which needs 8, is 0. The copy also avoids assuming that the bytes are aligned.
  auto word = [&](std::size_t i) -> uint32_t {
    uint32_t w = 0;
    if ((i + 1) * 4 <= size) std::memcpy(&w, bytes + i * 4, 4);
    return w;
  };
  switch (code) {
    case 4:
      if (size > 0 && bytes[0] != 0) {
        if (Custom(p->audio, 5, reinterpret_cast<uintptr_t>(&p->level)) != 0) return mfw::kFail;
        return Custom(p->audio, 4, 0);
      }
      return Custom(p->audio, 4, p->level);
    case 9: {
      // The media manager's 24-byte display block, or left, top, width, height, flags.
      if (size < 10) return mfw::kFail;
      std::memcpy(p->display, bytes, 10);
      return Custom(p->video_sink, 87, reinterpret_cast<uintptr_t>(bytes));
    }
    case 11: return Custom(p->video_sink, 8, word(0));
    case 12: return Custom(p->video_sink, 15, size > 0 ? bytes[0] : 0);
    case 13: {
      const uint32_t rotation = word(0);
      // Quarter turns are accepted and reduced to a single turn: 450 becomes 90 and 360 becomes 0,
      // while 45 is refused. A missing word reads as 0, meaning no rotation.
      if (rotation % 90 != 0) return mfw::kFail;
      return Custom(p->video_sink, 16, rotation % 360);
    }
    case 25: {
      // Record what arrives: the file name (text) and its length.
      static_assert(sizeof(uint32_t) == 4);
      // The size travels with the name because the copied bytes hold a terminator only if the
      // sender counted one in.
      auto length = static_cast<uint32_t>(size);
      return Custom(p->video_sink, 107, reinterpret_cast<uintptr_t>(bytes), reinterpret_cast<uintptr_t>(&length));
    }
    case 26: return Custom(p->video_sink, 108);
    case 29: return Custom(p->video_sink, 106, value);
    case 31: return Custom(p->source, kNsStartRtcp, word(0), word(1), word(2));
    case 34: return Custom(p->source, kNsPierceNat);
    case 35: return Custom(p->video_sink, 119, value);
    case 36: return Custom(p->video_sink, 120, value);
    default: return mfw::kFail;
  }
}

// Writes its answer straight into the caller's block, so that memory must hold the full answer: 12
// words for code 3 and at least two for code 6.
int ReceiveInfo(MFW_Player* p, uint32_t code, uintptr_t block) {
  auto* out = reinterpret_cast<uint32_t*>(block);
  switch (code) {
    case 1: return Custom(p->video_sink, 10, block);
    case 2: return p->audio != nullptr ? Custom(p->audio, 10, block) : mfw::kFail;
    case 3: {
      if (out == nullptr) return mfw::kFail;
      // Words 0 and 3..11: the sink's frame statistics, the source's jitter, counters, rate and
      // loss (word 9 = a + b / 2 + c of the loss answer's last three).
      uint32_t sink[4] = {};
      Custom(p->video_sink, 11, reinterpret_cast<uintptr_t>(sink));
      // Everything starts at zero because the results of the queries below are not checked: a part
      // that does not answer simply shows as 0.
      uint32_t jitter = 0, media = 0, late = 0, old = 0, rate = 0, bytes = 0, packets = 0, loss[4] = {};
      Custom(p->source, kNsJitter, reinterpret_cast<uintptr_t>(&jitter), reinterpret_cast<uintptr_t>(&media));
      Custom(p->source, kNsJitterCounters, reinterpret_cast<uintptr_t>(&old), reinterpret_cast<uintptr_t>(&late));
      Custom(p->source, kNsReceiveRate, reinterpret_cast<uintptr_t>(&rate), reinterpret_cast<uintptr_t>(&bytes),
             reinterpret_cast<uintptr_t>(&packets));
      Custom(p->source, kNsLoss, reinterpret_cast<uintptr_t>(&loss[0]), reinterpret_cast<uintptr_t>(&loss[1]),
             reinterpret_cast<uintptr_t>(&loss[2]), reinterpret_cast<uintptr_t>(&loss[3]));
      // Words 1 and 2 are not filled in below and stay 0.
      std::memset(out, 0, 12 * sizeof(uint32_t));
      out[0] = sink[0];
      out[3] = jitter;
      out[4] = late;
      out[5] = old;
      out[6] = rate;
      out[7] = packets;
      out[8] = bytes;
      // The halving is integer division: loss values 4, 5 and 1 give 4 + 2 + 1 = 7.
      out[9] = loss[1] + loss[2] / 2 + loss[3];
      out[10] = loss[0];
      out[11] = sink[1];
      return 0;
    }
    case 6:
      if (out == nullptr) return mfw::kFail;
      out[0] = out[1] = 0;
      // Without a running or paused graph the two zeros are the answer, and the request still
      // succeeds.
      if (p->state == 1 || p->state == 2) {
        Custom(p->source, kMfwFileSourceGetProperties, block);
        Custom(p->video_sink, 3, block + sizeof(uint32_t));
      }
      return 0;
    default: return mfw::kFail;
  }
}

// Play, pause, seek and stop just start a graph change, whose completion OnReceiveGraph reports.
// Recording has no graph change to wait for, so it is reported from here.
int ReceiveControl(MFW_Player* p, uint32_t code, uintptr_t argument) {
  switch (code) {
    case kMfwPlayerPlay: return State(p, kMfwRun, argument, 0);
    case kMfwPlayerPause: return State(p, kMfwPause);
    case kMfwPlayerSeek: return State(p, kMfwSeek, 1, argument);
    case kMfwPlayerStop: return State(p, kMfwStop);
    case kMfwPlayerRecord:
      if (argument >= 1 && argument <= 3) {
        // Arguments 1 to 3 become commands 17 to 19, so 2 is sent as command 18.
        Custom(p->second != nullptr ? p->second : p->video_sink, static_cast<uint16_t>(16 + argument), argument);
        Report(p, 2, 0);
        return 0;
      }
      // Returns 0 after reporting the error itself; a failure code would make the dispatcher
      // report it a second time.
      Report(p, 3, 0);
      return 0;
    default: return mfw::kFail;
  }
}

// The upper half of the code selects the family and the lower half the request within it. The
// meaning of w[1] follows the family: an owned Block for properties, the caller's own memory for
// information, a plain value for control.
void ReceiveDispatch(MFW_Player* p, uintptr_t* w) {
  const auto code = static_cast<uint32_t>(w[0]);
  auto* block = reinterpret_cast<Block*>(w[1]);
  int r = 0;
  switch (code & 0xFFFF0000u) {
    case kMfwPlayerOpenUrl: {
      r = (code == kMfwPlayerOpenStreams) ? OpenStreams(p) : OpenClip(p);
      if (r != 0) {
        // The owner hears of the failure and then of the player's end: it lets go of it.
        Report(p, 3, static_cast<uintptr_t>(r));
        Report(p, 6, static_cast<uintptr_t>(r));
        Free(p);
      }
      // The player may have been freed, so this returns instead of reaching the shared error
      // report below.
      return;
    }
    case kMfwPlayerClose: {
      // Reported before the free, as the owner's last event: after code 6 the player pointer must
      // no longer be used.
      Report(p, 6, 0);
      Free(p);
      return;
    }
    case kMfwPlayerInfo:
      r = ReceiveInfo(p, code & 0xFFFF, w[1]);
      if (r == 0) Report(p, 7, code & 0xFFFF);
      break;
    case kMfwPlayerProperty:
      r = ReceiveProperty(p, code & 0xFFFF, block);
      delete block;
      // Event 8 says that the setting was handled, not that it worked. A refused setting is
      // followed by event 3 from the end of this function.
      Report(p, 8, code & 0xFFFF);
      break;
    case 0x50000: r = ReceiveControl(p, code, w[1]); break;
    default: r = mfw::kFail; break;
  }
  // Here event 3 carries the request's code, so the owner can tell which request failed. A failed
  // open is different: its event 3 carries the result.
  if (mfw::Low16(r) != 0) Report(p, 3, code, 0);
}

// ---- share session ----------------------------------------------------------------------------

bool Live(const MFW_Player* p) { return p->camera != nullptr || p->audio != nullptr; }

// Commands to the camera source and the audio component; without them the container steps.
int CameraAndAudio(MFW_Player* p, uint16_t command, uintptr_t argument, uint16_t container_code) {
  // A clip share has no camera or audio part to command, so its container takes container_code
  // instead.
  if (!Live(p)) {
    if (p->clip_source == nullptr) return mfw::kFail;
    return State(p, container_code);
  }
  int r = 0;
  // A part whose flag is off in the configuration is passed over and counts as success. Audio is
  // not commanded once the camera has refused.
  if (p->camera != nullptr && p->config.video) r = Custom(p->camera, command, argument);
  if (r == 0 && p->audio != nullptr && p->config.audio) r = Custom(p->audio, command, argument);
  return r;
}

// Finishes what ShareControl began. A start, for example, sets pending to 2 and the state to
// kShareTransition; when the run completes here, started becomes true, the state becomes
// kShareStreaming and the owner gets event 2 with code 2.
void OnShareGraph(void* context, int event, uintptr_t a, uintptr_t b) {
  auto* p = static_cast<MFW_Player*>(context);
  switch (event) {
    case 0:
      p->state = kShareTransition;
      p->pending = 4;
      // For a live share the end of the stream leads on to the container's stop, whose completion
      // is reported with pending 4. The end of a clip is reported as event 0 and no stop is issued
      // from here.
      if (p->clip_source == nullptr) {
        State(p, kMfwStop);
      } else {
        Report(p, 0);
      }
      return;
    case 1:
      p->state = kShareReady;
      Report(p, 1, 0);
      return;
    case 2:
    case 3:
      // A command that was under way when the close came has finished: stop the graph now and
      // report nothing. The stop's completion then takes the branch below that ends the player.
      if (p->close_pending && a != kMfwStop) {
        State(p, kMfwStop);
        return;
      }
      if (a == kMfwRun) {
        if (p->pending == 1) {
          p->state = kShareRunAgain;
          p->run_after_stop = true;
          Custom(p->preview, 24);
          Custom(p->camera, 24);
        } else if (p->pending == 2) {
          p->started = true;
          p->state = kShareStreaming;
        }
        Report(p, event, p->pending);
        return;
      }
      if (a == kMfwStop) {
        if (p->close_pending) {
          Report(p, 6, 0);
          Free(p);
          // The player no longer exists at this point, so nothing after the free may read it.
          return;
        }
        if (p->pending == 4) {
          p->started = false;
          if (p->run_after_stop) {
            p->pending = 1;
            p->state = kShareTransition;
            State(p, kMfwRun);
            return;
          }
          p->state = kShareReady;
        } else if (p->pending == 3) {
          p->run_after_stop = false;
          p->state = kShareReady;
        } else {
          return;
        }
        Report(p, event, p->pending);
        return;
      }
      Report(p, event, a);
      return;
    default: Report(p, event, a, b); return;
  }
}

// Builds one of two graphs, file source to streamer when a clip path was given, otherwise camera
// to streamer. On failure the pieces stay in the player for ShareDispatch to free.
int CreateShare(MFW_Player* p) {
  if (MakeContainer(p) != 0) return mfw::kFail;
  const MFW_ShareConfig& c = p->config;
  if (!p->clip.empty()) {
    p->clip_source = AddById(p, kMfwFileSourceId);
    p->streamer = AddById(p, kRtpStreamerId);
    if (p->clip_source == nullptr || p->streamer == nullptr) return mfw::kFail;
    MFW_FileOpenRecord open{0, p->clip.c_str()};
    if (Custom(p->clip_source, kMfwFileSourceOpen, reinterpret_cast<uintptr_t>(&open)) != 0) return mfw::kFail;
    if (Custom(p->streamer, kStreamerOutputSwitch) != 0) return mfw::kFail;
    MFW_Port* port = nullptr;
    if (MFW_ObjectGetPort(p->clip_source, 0, &port) != 0 || MFW_ComponentConnect(p->streamer, port) != 0) {
      return mfw::kFail;
    }
    // The local view of the clip would hang off the streamer's copy output, which the streamer
    // does not offer: a clip share has no preview.
    Custom(p->streamer, kStreamerPacketiseMode, 1);
  } else {
    // The separate camera (18), preview sink (12) and encoders (20-22) of a live graph without
    // the camera-source flag do not exist.
    if (!c.video || !c.camera_source) return mfw::kFail;
    p->camera = AddById(p, kVideoCaptorId);
    if (p->camera == nullptr) return mfw::kFail;
    // Zeroed first; the words not set below are handed over as 0.
    VideoCaptorCodec codec{};
    codec.word[0] = c.codec;
    codec.word[2] = c.bit_rate;
    codec.word[6] = c.frame_rate;
    codec.word[10] = c.encoder_setting;
    if (Custom(p->camera, kCaptorCodec, reinterpret_cast<uintptr_t>(&codec)) != 0) return mfw::kFail;
    uint32_t preview_needed = 0;
    Custom(p->camera, kCaptorSecondOutput, reinterpret_cast<uintptr_t>(&preview_needed));
    VideoCaptorSettings settings{static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height),
                                 static_cast<uint16_t>(c.frame_rate), c.bit_rate, c.display_left, c.display_top,
                                 0, c.window};
    if (Custom(p->camera, kCaptorSettings, reinterpret_cast<uintptr_t>(&settings)) != 0) return mfw::kFail;
    p->streamer = AddById(p, kRtpStreamerId);
    if (p->streamer == nullptr || Custom(p->streamer, kStreamerOutputSwitch) != 0) return mfw::kFail;
    MFW_Port* port = nullptr;
    if (MFW_ObjectGetPort(p->camera, 0, &port) != 0 || MFW_ComponentConnect(p->streamer, port) != 0) {
      return mfw::kFail;
    }
    // Stream mode 1 selects packetise value 0 and other modes select 1, the value a clip share
    // uses.
    Custom(p->streamer, kStreamerPacketiseMode, c.stream_mode == 1 ? 0 : 1);
  }
  MFW_ComponentSetCallback(p->container, OnShareGraph, p);
  // The prepare completes as event 1, which sets kShareReady. Until then a start ends in kFail.
  return MFW_ComponentPrepare(p->container);
}

// Opens the streamer's sessions from the saved start parameters. Stream mode 1 opens audio, if
// configured, and then video; other modes open video alone.
int ConfigureStreams(MFW_Player* p) {
  auto open = [p](const MFW_StartStream& s) {
    // An absent stream counts as success, so a share may carry one kind of media.
    if (!s.present) return 0;
    RtpStreamerSessionParameter parameter{MFW_SharePayloadType(s.codec), s.bandwidth, s.clock_rate,
                                          s.remote_rtp_port, 0, s.local_rtp_port, s.remote_address, s.codec, 0};
    return Custom(p->streamer, kStreamerOpenSession, reinterpret_cast<uintptr_t>(&parameter));
  };
  int r = 0;
  if (p->config.stream_mode == 1) {
    if (p->config.audio) r = open(p->start.audio);
    if (r == 0) r = open(p->start.video);
  } else {
    r = open(p->start.video);
    if (r == 0 && p->clip_source != nullptr && p->camera == nullptr) Custom(p->streamer, kStreamerStartCopy, 0);
  }
  // A period of 0 leaves RTCP off.
  if (r == 0 && p->start.rtcp_period_ms != 0) {
    r = Custom(p->streamer, kStreamerStartRtcp, 1, p->start.rtcp_period_ms, p->start.rtcp_timeouts);
  }
  return r != 0 ? mfw::kFail : 0;
}

// The share's own table of settings. The numbers are not interchangeable with ReceiveProperty's:
// 11 is the camera's zoom here but command 8 to the sink there.
int ShareSetting(MFW_Player* p, uint32_t code, const Block* block) {
  const uint8_t* bytes = block != nullptr ? block->bytes.data() : nullptr;
  const std::size_t size = block != nullptr ? block->bytes.size() : 0;
  const uintptr_t value = block != nullptr ? block->value : 0;
  auto word = [&](std::size_t i) -> uint32_t {
    uint32_t w = 0;
    if ((i + 1) * 4 <= size) std::memcpy(&w, bytes + i * 4, 4);
    return w;
  };
  // Address of the copied payload, valid until the dispatcher deletes the block. A command sent
  // without data has no readable bytes behind it.
  const auto record = reinterpret_cast<uintptr_t>(bytes);
  switch (code) {
    case 9: {
      // The rectangle is four 16-bit numbers, 8 bytes in the order left, top, width, height.
      if (size < 8) return mfw::kFail;
      uint16_t rect[4];
      std::memcpy(rect, bytes, 8);
      p->config.display_left = rect[0];
      p->config.display_top = rect[1];
      p->config.display_width = rect[2];
      p->config.display_height = rect[3];
      p->config.display_value = static_cast<uint32_t>(value);
      if (p->clip_source != nullptr) {
        const uint32_t display[8] = {0, 320, rect[0], rect[1], rect[2], rect[3], static_cast<uint32_t>(value), 1};
        return Custom(p->second, 87, reinterpret_cast<uintptr_t>(display));
      }
      return Custom(p->camera, kCaptorPreview, rect[0], rect[1], rect[2], rect[3], value);
    }
    // Zoom and brightness (code 30) are remembered in the same field, so it holds whichever was
    // set last.
    case 11: p->value = word(0); return Custom(p->camera, kCaptorZoom, word(0));
    case 18: return Custom(p->camera, kCaptorRates, word(0), word(1), word(2));
    case 19: return Custom(p->extra, 20, record);
    case 20:
      if (Custom(p->second, 28, record, 0) != 0) return mfw::kFail;
      return Custom(p->streamer, kStreamerStartCopy, 0);
    case 21: return Custom(p->camera, kCaptorSettings, record);
    case 22: return Custom(p->camera, kCaptorKeyFrame);
    case 23: return Custom(p->streamer, kStreamerStartCopy);
    case 24: return Custom(p->streamer, kStreamerStopCopy);
    case 27: return Custom(p->second, 30);
    case 28: return Custom(p->second, 31, record, value);
    case 29: return p->clip_source != nullptr ? Custom(p->second, 106, value) : mfw::kFail;
    case 30: p->value = word(0); return Custom(p->camera, kCaptorBrightness, word(0));
    case 31: return Custom(p->streamer, kStreamerStartRtcp, word(0), word(1), word(2));
    case 32: {
      const uint32_t v = word(0);
      // Bit 0x20 wins when both are set: 0x30 gives 1, 0x10 gives 2, and a word with neither bit
      // is refused before quality changes.
      if ((v & 0x20) != 0) p->quality = 1;
      else if ((v & 0x10) != 0) p->quality = 2;
      else return mfw::kFail;
      return Custom(p->camera, kCaptorCamera, p->quality);
    }
    case 34: return Custom(p->streamer, kStreamerPierceNat);
    case 35:
    case 36: {
      const uint16_t command = code == 35 ? 119 : 120;
      return Custom(p->clip_source == nullptr ? p->camera : p->second, command, value);
    }
    case 37: return Custom(p->camera, 121, record);
    case 38: return Custom(p->camera, 122, record);
    default: return mfw::kFail;
  }
}

int ShareControl(MFW_Player* p, uint32_t code, uintptr_t argument) {
  // While a graph change is outstanding, control requests are refused, because a second one would
  // overwrite pending before the first had been reported. Close does not pass through here.
  if (p->state == kShareTransition) return mfw::kFail;
  // This is a numeric range test, so the setting codes must keep their values between these two
  // for the check to cover them.
  if (code >= kMfwShareFrameRate && code <= kMfwShareQuality && !p->config.settings) return mfw::kFail;
  switch (code) {
    case kMfwShareCamera:
      Custom(p->camera, 113, argument);
      Report(p, 2, 1);
      return 0;
    case kMfwShareStart: {
      // A repeated start is answered as if it had just completed, and the open sessions are left
      // alone.
      if (p->started) {
        Report(p, 2, 2);
        return 0;
      }
      // Without an argument the parameters of the previous start are used again.
      if (argument != 0) p->start = *reinterpret_cast<const MFW_StartParameters*>(argument);
      // The sessions are opened before the graph runs, so the streamer has its destinations when
      // the first media arrives.
      if (ConfigureStreams(p) != 0) return mfw::kFail;
      if (p->state == kShareReady) {
        if (Live(p) && CameraAndAudio(p, kCaptorSendOn, 0, kMfwRun) != 0) return mfw::kFail;
        // State and pending are set before the run is requested, because OnShareGraph needs both
        // when the completion comes.
        p->state = kShareTransition;
        p->pending = 2;
        return State(p, kMfwRun);
      }
      if (p->state == kShareRunAgain) {
        CameraAndAudio(p, kCaptorSendOn, 0, kMfwRun);
        p->state = kShareStreaming;
        p->started = true;
        p->pending = 0;
        Report(p, 2, 2);
        return 0;
      }
      return mfw::kFail;
    }
    case kMfwSharePause:
      // For a live share a pause holds the captor's frames and leaves the container running, so no
      // graph event follows and the new state is set and reported here.
      if (p->started && p->state == kShareStreaming) {
        if (CameraAndAudio(p, kCaptorPauseFrames, 0, kMfwPause) != 0) return mfw::kFail;
        p->state = kSharePaused;
        Report(p, 2, 5);
        return 0;
      }
      Report(p, 2, p->pending);
      return 0;
    case kMfwShareResume:
      if (p->started && p->state == kSharePaused) {
        if (CameraAndAudio(p, kCaptorResumeFrames, 0, kMfwRun) != 0) return mfw::kFail;
        p->state = kShareStreaming;
        Report(p, 2, 6);
        return 0;
      }
      Report(p, 2, p->pending);
      return 0;
    case kMfwShareStop:
      if (!p->started) return mfw::kFail;
      p->pending = 4;
      // A paused captor is resumed first, since a live stop depends on its last buffer travelling
      // through the graph.
      if (p->state == kSharePaused) {
        if (CameraAndAudio(p, kCaptorResumeFrames, 0, kMfwRun) != 0) return mfw::kFail;
        p->state = kShareStreaming;
      }
      if (p->state != kShareStreaming) return mfw::kFail;
      p->state = kShareTransition;
      if (!Live(p)) {
        // A clip has no captor to end the stream, so its container is stopped directly.
        if (p->clip_source == nullptr) return mfw::kFail;
        return State(p, kMfwStop);
      }
      // The captor's end-of-stream buffer reaches the streamer, whose end stops the graph.
      return CameraAndAudio(p, kCaptorSendOff, 1, kMfwStop);
    case kMfwShareRestart:
      if (!p->config.settings || !p->run_after_stop) return mfw::kFail;
      if (p->state == kShareRunAgain) {
        p->state = kShareTransition;
        p->pending = 3;
        return State(p, kMfwStop);
      }
      if (p->state == kShareStreaming || p->state == kSharePaused) {
        Custom(p->preview, 25);
        Custom(p->camera, 25);
        p->pending = 0;
        p->run_after_stop = false;
        Report(p, 2, 3);
        return 0;
      }
      return mfw::kFail;
    case kMfwShareFrameRate:
      p->frame_rate_value = static_cast<uint32_t>(argument);
      Custom(p->camera, 110, p->frame_rate_value);
      // Code 0 acknowledges the setting; the camera's own answer is not looked at. The other
      // camera settings below do the same.
      Report(p, 2, 0);
      return 0;
    case kMfwShareValue:
      p->value = static_cast<uint32_t>(argument);
      Custom(p->camera, kCaptorBrightness, p->value);
      Report(p, 2, 0);
      return 0;
    case kMfwShareFrameRate16:
      p->frame_rate16 = static_cast<uint16_t>(argument);
      Custom(p->camera, 110, p->frame_rate_value);
      Report(p, 2, 0);
      return 0;
    case kMfwShareZoom:
      p->value = static_cast<uint32_t>(argument);
      Custom(p->camera, kCaptorZoom, p->value);
      Report(p, 2, 0);
      return 0;
    case kMfwShareQuality:
      p->quality = static_cast<uint32_t>(argument);
      Custom(p->camera, kCaptorCamera, p->quality);
      Report(p, 2, 0);
      return 0;
    default: return mfw::kFail;
  }
}

// Code 3 fills nine words in the caller's block, so at least 36 bytes must be there. They are
// cleared even when there is no streamer to ask.
int ShareInfo(MFW_Player* p, uint32_t code, uintptr_t block) {
  auto* out = reinterpret_cast<uint32_t*>(block);
  if (code == 3) {
    if (out == nullptr) return mfw::kFail;
    std::memset(out, 0, 9 * sizeof(uint32_t));
    if (p->streamer == nullptr) return mfw::kFail;
    MFW_Record record{};
    record.code = kStreamerSenderStats;
    // Built by hand because Custom carries five arguments and this command takes seven addresses,
    // one per output word: i = 3 gives block + 12. The bit rate then goes to block + 28, which is
    // word 7.
    for (int i = 0; i < 7; ++i) record.word[1 + i] = block + 4u * static_cast<uintptr_t>(i);
    const int r = MFW_CustomCommandToComponent(p->streamer, &record);
    Custom(p->streamer, kStreamerBitRate, block + 28);
    return r;
  }
  if (code == 21) return Custom(p->camera, 23, block);
  return mfw::kFail;
}

// Uses the same code families and payload rules as ReceiveDispatch, but a close may have to wait
// for the graph.
void ShareDispatch(MFW_Player* p, uintptr_t* w) {
  const auto code = static_cast<uint32_t>(w[0]);
  auto* block = reinterpret_cast<Block*>(w[1]);
  int r = 0;
  switch (code & 0xFFFF0000u) {
    case kMfwPlayerOpenUrl:
      r = CreateShare(p);
      if (r != 0) {
        Report(p, 3, static_cast<uintptr_t>(r));
        Report(p, 6, static_cast<uintptr_t>(r));
        Free(p);
      }
      return;
    case kMfwPlayerClose:
      if (p->started || p->state == kShareTransition) {
        // The close completes with the stop; a command under way is followed by the stop.
        p->close_pending = true;
        // With no command under way the stop is issued now. Otherwise OnShareGraph sees
        // close_pending when the current command completes: it issues the stop then, or ends the
        // player if that command was itself the stop.
        if (p->container->current == nullptr) {
          p->state = kShareTransition;
          State(p, kMfwStop);
        }
        return;
      }
      // The share is neither started nor changing state, so there is no stop to wait for.
      Report(p, 6, 0);
      Free(p);
      return;
    case kMfwPlayerInfo:
      r = ShareInfo(p, code & 0xFFFF, w[1]);
      if (r == 0) Report(p, 7, code & 0xFFFF);
      break;
    case kMfwPlayerProperty:
      r = ShareSetting(p, code & 0xFFFF, block);
      delete block;
      Report(p, 8, code & 0xFFFF);
      break;
    case 0x50000:
      r = ShareControl(p, code, w[1]);
      // A 1 in w[2] marks a parameter copy made by MFW_PlayerControl and owned by this message.
      // ShareControl has copied what it needs into the player, so it is deleted here whether or
      // not the start was accepted.
      if (code == kMfwShareStart && w[2] == 1) delete reinterpret_cast<MFW_StartParameters*>(w[1]);
      break;
    default: r = mfw::kFail; break;
  }
  if (mfw::Low16(r) != 0) Report(p, 3, code, 0);
}

// Entry point of the player's queued messages; head carries the player as the context.
void Dispatch(void* context, uintptr_t* payload, MFW_Channel*) {
  auto* p = static_cast<MFW_Player*>(context);
  if (p->send) {
    ShareDispatch(p, payload);
  } else {
    ReceiveDispatch(p, payload);
  }
}

MFW_Player* NewPlayer(MFW_Context* engine, bool send, MFW_PlayerCallback callback, void* context) {
  auto* p = new MFW_Player;
  // Binds the channel to this player, so a message posted to head comes back to Dispatch with p.
  p->head = MFW_Channel{nullptr, Dispatch, p};
  p->engine = engine;
  p->send = send;
  p->callback = callback;
  p->context = context;
  return p;
}

// Posts the open message; a post that fails frees the player at once.
int PostOpen(MFW_Player* p, uint32_t code, MFW_Player** out) {
  const int r = Post(p, code);
  if (r != 0) {
    // A plain delete is enough: no message is queued and no graph, socket or thread exists yet.
    delete p;
    return r;
  }
  *out = p;
  return 0;
}

}  // namespace

int MFW_UrlClass(const char* url) {
  if (url == nullptr) return kMfwUrlFile;
  const std::string u = url;
  if (u.rfind("rtsp://", 0) == 0) return kMfwUrlRtsp;
  if (u.rfind("http://", 0) == 0) return kMfwUrlHttp;
  if (u.rfind("testdvb://", 0) == 0) return kMfwUrlDvb;
  if (u.rfind("v=0", 0) == 0) return kMfwUrlSdp;
  return kMfwUrlFile;
}

// The exact test for 0x201 must come before the family test, which would also match it: 0x201
// gives 98 and 0x202 gives 96. 3 and 14 are fixed RTP audio types, while 96 to 98 lie in the
// dynamic range. Unlisted codecs get 97.
uint32_t MFW_SharePayloadType(uint32_t codec) {
  if (codec == 0x201) return 98;
  if ((codec & 0xFF00) == 0x200) return 96;
  if (codec == 0x101) return 3;
  if (codec == 0x102) return 14;
  return 97;
}

int MFW_CreateSendPlayer(MFW_Context* engine, MFW_Player** out, const MFW_ShareConfig& config,
                         MFW_PlayerCallback callback, void* context) {
  if (engine == nullptr || out == nullptr) return mfw::kBadArg;
  MFW_Player* p = NewPlayer(engine, true, callback, context);
  p->config = config;
  // The path is copied, and the pointer in the stored configuration is cleared so that nothing
  // later reads the caller's string. A null or empty path leads to the live camera graph.
  if (config.clip_path != nullptr) p->clip = config.clip_path;
  p->config.clip_path = nullptr;
  return PostOpen(p, kMfwPlayerOpenUrl, out);
}

// Copies the stream list and returns before anything is opened. Later failures arrive through the
// callback as event 3 followed by event 6.
int MFW_CreateReceivePlayer(MFW_Context* engine, MFW_Player** out, const std::vector<MFW_ReceiveStream>& streams,
                            MFW_PlayerCallback callback, void* context) {
  if (engine == nullptr || out == nullptr || streams.empty()) return mfw::kBadArg;
  MFW_Player* p = NewPlayer(engine, false, callback, context);
  p->streams = streams;
  p->descriptions.reserve(kNsStreams);  // the source keeps a pointer to each
  return PostOpen(p, kMfwPlayerOpenStreams, out);
}

int MFW_RequestOpenUrl(MFW_Context* engine, MFW_Player** out, const char* url, MFW_PlayerCallback callback,
                       void* context) {
  if (engine == nullptr || out == nullptr || url == nullptr) return mfw::kBadArg;
  const int kind = MFW_UrlClass(url);
  if (kind == kMfwUrlRtsp || kind == kMfwUrlSdp) return mfw::kFail;  // nothing could play them
  if (kind != kMfwUrlFile) return mfw::kFail;
  std::string ext;
  // Other extensions are refused here, before a player exists: "clip.mp4" gives kFail at once and
  // no callback.
  if (Extension(url, &ext) != 0 || (ext != "3GP" && ext != "3gp")) return mfw::kFail;
  MFW_Player* p = NewPlayer(engine, false, callback, context);
  p->url = url;
  return PostOpen(p, kMfwPlayerOpenUrl, out);
}

int MFW_PlayerControl(MFW_Player* player, uint32_t code, uintptr_t argument) {
  if (player == nullptr) return mfw::kBadArg;
  if (player->send && code == kMfwShareStart && argument != 0) {
    // The parameters are copied now: the caller's block may change before the message runs.
    auto* copy = new MFW_StartParameters(*reinterpret_cast<const MFW_StartParameters*>(argument));
    // The 1 in word 2 tells ShareDispatch that word 1 is this copy and must be deleted.
    MFW_Deferred call{&player->head, {code, reinterpret_cast<uintptr_t>(copy), 1, 0, 0, 0, 0, 0}};
    const int r = MFW_PostDeferred(player->engine->scheduler, &call);
    // A message that was not queued will not be dispatched, so the copy has to be released here.
    if (r != 0) delete copy;
    return r;
  }
  return Post(player, code, argument);
}

// Just asks for the close. The player stays alive until event 6 reaches the callback, which for a
// running share is after its graph has stopped.
int MFW_PlayerRelease(MFW_Player* player) { return Post(player, kMfwPlayerClose); }

// Copies the data, so the caller may reuse its buffer at once. After a successful post the block
// belongs to the dispatcher.
int MFW_PlayerCommand(MFW_Player* player, uint32_t command, const void* data, uint32_t size, uintptr_t value) {
  if (player == nullptr) return mfw::kBadArg;
  auto* block = new Block;
  if (data != nullptr && size != 0) {
    block->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  block->value = value;
  // The mask keeps the command out of the family bits: 0x10009 is sent as setting 9.
  const int r = Post(player, kMfwPlayerProperty | (command & 0xFFFF), reinterpret_cast<uintptr_t>(block));
  if (r != 0) delete block;
  return r;
}

// Unlike MFW_PlayerCommand this passes the caller's pointer on uncopied, and the answer is written
// there later. The block must stay valid until event 7, or event 3 on failure, arrives.
int MFW_PlayerSetParam(MFW_Player* player, uint32_t parameter, void* block) {
  return Post(player, kMfwPlayerInfo | (parameter & 0xFFFF), reinterpret_cast<uintptr_t>(block));
}

// Frees the player directly on the calling thread, without a close message or a last event. The
// callback is cleared first so that a graph event during the teardown does not reach the owner.
void MFW_PlayerDestroyNow(MFW_Player* player) {
  if (player == nullptr) return;
  player->callback = nullptr;
  Free(player);
}

MFW_PlayerView MFW_PlayerInspect(const MFW_Player* p) {
  MFW_PlayerView v;
  if (p == nullptr) return v;
  v.send = p->send;
  v.state = p->state;
  // For a share the source is the clip's file source if there is one, otherwise the camera. The
  // pointers in the view still belong to the player and end with it.
  v.source = p->send ? (p->clip_source != nullptr ? p->clip_source : p->camera) : p->source;
  v.video_sink = p->video_sink;
  v.streamer = p->streamer;
  return v;
}
