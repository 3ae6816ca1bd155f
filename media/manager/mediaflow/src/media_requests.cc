// The players of a session, their events (deferred answers, indications, rate adaptation) and
// the media requests that act on a running share: play, record, stop record, pause, statistics
// and the file-format check.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/manager/framework/osal.h"
#include "media/manager/mediaflow/mediaflow.h"
#include "media/manager/mediaflow/src/records.h"
#include "media/manager/mp4/query.h"
#include "platform/registry/registry.h"

namespace mediaflow {
namespace {

// mm_play_media assigns this flag rather than adding it, which also clears kFlagClipEnded, so the
// stop of a newly played clip is indicated afresh.
constexpr uint16_t kFlagPlayRequested = 128;
// Marks a clip whose end has been handled. The next stop report then releases the send player
// instead of sending a second indication.
constexpr uint16_t kFlagClipEnded = 64;
constexpr uint16_t kCauseRecordRoom = 520;
constexpr uint16_t kCausePlayerError = 521;
constexpr uint16_t kSettingDisplay = 9, kSettingRates = 18, kSettingRecordFile = 20, kSettingRecordPrepare = 22,
                   kSettingMpeg4Config = 28, kSettingRecordStart = 37, kSettingRecordStop1 = 24,
                   kSettingRecordStop2 = 27, kSettingRecordStop3 = 38, kSettingSendStats = 31;
constexpr const char16_t* kMediaManagerKey = u"Software\\ZYL\\IMS\\MediaManager";

// The result points into the message and lives no longer than it does. It is null when the payload
// holds another alternative, so callers test it before ReadRecord.
const std::vector<uint8_t>* RequestBytes(const ovx_api_msg_st& message) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&message.payload);
  return raw != nullptr ? &raw->bytes : nullptr;
}

bool SessionUsable(const MediaSession* session) {
  return session != nullptr && session->active && (session->state & kStateClosing) == 0;
}

// Messages made while the session lock is held go out after it is let go.
void Flush(MediaManagerContext* c, std::unique_lock<std::mutex>* lock) {
  // std::mutex is not recursive, so a respond callback that came back into an event handler on
  // this thread would deadlock if the lock were still held. The caller no longer owns the lock on
  // return and must not touch session state after it. With no respond callback the messages are
  // dropped.
  std::vector<std::unique_ptr<ovx_api_msg_st>> out = std::move(c->outbox);
  c->outbox.clear();
  lock->unlock();
  for (auto& m : out) {
    if (c->respond != nullptr) c->respond(c->respond_argument, std::move(m));
  }
}

// The cause is copied in the machine's own byte order; 520 (0x0208) gives 08 02 on a little-endian
// processor.
std::vector<uint8_t> CauseBytes(uint16_t cause) {
  std::vector<uint8_t> bytes(2);
  std::memcpy(bytes.data(), &cause, 2);
  return bytes;
}

// When the release is accepted, the held answer stays held until event 6 reaches PlayerClosed.
// With no player, or a refused release, it is completed here so that the requester is not left
// waiting.
void ReleaseSendPlayer(MediaManagerContext* c, MediaSession* s) {
  if (s->send_handle == nullptr || MFW_PlayerRelease(s->send_handle) != 0) mm_complete_pending(c, s);
}

// Event 0 of the send player, and its stop report.
void SendEnded(MediaManagerContext* c, MediaSession* s, bool stop_report) {
  // A live share is released at once. A clip takes two steps: event 0 sets the flag and sends the
  // indication, then the stop report (code 4) finds the flag set and releases the player. A stop
  // report that comes first, with the flag clear, sends the indication itself.
  if (s->clip_path.empty() || (stop_report && (s->clip_flags & kFlagClipEnded) != 0)) {
    ReleaseSendPlayer(c, s);
    return;
  }
  s->clip_flags |= kFlagClipEnded;
  StopMediaPlayIndication ind{};
  ind.presence = 1;
  // One byte is kept back so that the zeroed record still ends the text with a zero. A longer path
  // is cut, and length gives the cut size.
  const std::size_t n = std::min<std::size_t>(s->clip_path.size(), sizeof ind.file.text - 1);
  ind.file.length = static_cast<uint16_t>(n);
  std::memcpy(ind.file.text, s->clip_path.data(), n);
  mm_indicate(c, *s, OVX_STOP_MEDIA_PLAY_IND, RecordBytes(ind));
}

// Event 3: a failed request of the player's (a message code) fails only the answer held for it;
// the player's own end (3 without a message code) ends the session's media.
void PlayerEnded(MediaManagerContext* c, MediaSession* s, uintptr_t code) {
  // Codes from 0x10000 up are taken as message codes. The two open requests are excepted: when one
  // of them fails there is nothing to play, so they fall through and end the session like a plain
  // code 3.
  if (code >= 0x10000 && code != kMfwPlayerOpenUrl && code != kMfwPlayerOpenStreams) {
    // A setting that a component refuses changes nothing that an answer waits for.
    if ((code & 0xFFFF0000u) == kMfwPlayerProperty) return;
    if (s->pending != nullptr) {
      s->pending_error = true;
      mm_complete_pending(c, s);
    }
    return;
  }
  s->clip_flags |= kFlagClipEnded;
  // The state is overwritten, not merged, so the sending, receiving and paused bits go too, and
  // SessionUsable refuses later pause and statistics requests.
  s->state = kStateClosing;
  if (s->pending != nullptr) {
    s->pending_error = true;
    mm_complete_pending(c, s);
  } else {
    // The other side learns of the end once: through the held answer if there is one, otherwise
    // through this indication.
    mm_indicate(c, *s, OVX_DELETE_MEDIA_SESSION_IND, {});
  }
}

// Event 6 of either player: the state loses the bit of the player (after paused and before
// closing); at 0 the held answer goes and a flagged session is released.
void PlayerClosed(MediaManagerContext* c, MediaSession* s, uint8_t bit) {
  // The state is counted down only for a request that waits for the players to close; without a
  // held answer it stays as it is.
  if (s->pending == nullptr) return;
  // Each call clears one bit at most. With sending and receiving both set, the send player's event
  // leaves receiving and returns; the receive player's event then brings the state to 0 and lets
  // the answer go.
  if ((s->state & kStatePaused) != 0) {
    s->state &= static_cast<uint8_t>(~kStatePaused);
  } else if ((s->state & bit) != 0) {
    s->state &= static_cast<uint8_t>(~bit);
  } else {
    s->state &= static_cast<uint8_t>(~kStateClosing);
  }
  if (s->state != 0 && s->state != kStateCreated) return;
  mm_complete_pending(c, s);
  // This comes last because the session may be gone afterwards. The event handlers read the
  // context out of the session beforehand and use only that from here on.
  if (s->release_after_stop) mm_release_session(c, s);
}

void StatsReady(MediaManagerContext* c, MediaSession* s, bool send) {
  // The counters are used only while a statistics answer is held and its buffer still exists; a
  // report that comes at another time is ignored.
  if (s->pending == nullptr || s->pending->header.api_id != OVX_GET_STATS_RESP || s->stats == nullptr) return;
  auto* raw = std::get_if<ovx_raw_payload_st>(&s->pending->payload);
  StatsResponse r{};
  // Reads back the record that mm_get_stats put in the answer, so that its side field survives
  // when the whole record is written again below.
  if (raw != nullptr) ReadRecord(raw->bytes, &r);
  const std::array<uint32_t, 12>& b = *s->stats;
  if (send) {
    // The position in the table is the slot in the answer and the value is the player's counter,
    // so send[0] takes b[5]. Slot 4 has no counter (-1) and is sent as 0. The mask has one bit for
    // each of the nine slots.
    static constexpr int kFrom[9] = {5, 6, 2, 4, -1, 1, 3, 7, 8};
    r.send_mask = 0x1FF;
    for (int k = 0; k < 9; ++k) r.send[k] = kFrom[k] < 0 ? 0 : b[static_cast<std::size_t>(kFrom[k])];
  } else {
    // Same scheme with ten slots, hence ten mask bits: receive[0] takes b[8] and receive[7] takes
    // b[0].
    static constexpr int kFrom[10] = {8, 5, 7, 9, 4, 3, 6, 0, 10, 11};
    r.receive_mask = 0x3FF;
    for (int k = 0; k < 10; ++k) r.receive[k] = b[static_cast<std::size_t>(kFrom[k])];
  }
  r.result = 1;
  r.cause = 0;
  s->pending->payload = ovx_raw_payload_st{RecordBytes(r)};
  // b refers into this buffer, so it is freed only after the copying. Freeing it also lets
  // mm_get_stats accept the next request, which it refuses while a buffer exists.
  s->stats.reset();
  // The answer goes straight to the outbox. mm_complete_pending would run mm_set_simple on it,
  // which is meant for answers that carry just a result and a cause.
  auto answer = std::move(s->pending);
  s->pending_error = false;
  c->outbox.push_back(std::move(answer));
}

// Recording commands to the send player, with a copy of their records.
int SendCommand(MediaSession* s, uint16_t command, const void* data = nullptr, uint32_t size = 0, uintptr_t value = 0) {
  // A missing player and a refused command look the same to callers: both give kFail.
  if (s->send_handle == nullptr) return kFail;
  return MFW_PlayerCommand(s->send_handle, command, data, size, value) == 0 ? kOk : kFail;
}

}  // namespace

// ---- players ------------------------------------------------------------------------------------

int mm_create_send_player(MediaManagerContext* context, MediaSession* session) {
  if (context->engine == nullptr) return kFail;
  SendSettings& s = session->send;
  s.display_left = context->preview_display.left;
  s.display_top = context->preview_display.top;
  s.display_height = context->preview_display.height;
  s.display_width = context->preview_display.width;
  MFW_ShareConfig config;
  // A clip needs the video path even when the session's own video setting is off.
  config.video = s.video || !session->clip_path.empty();
  config.audio = false;  // no audio component: the share carries video
  config.codec = s.video_codec != 0 ? s.video_codec : 0x202;
  config.bit_rate = s.target_bit_rate;
  config.frame_rate = s.frame_rate;
  config.width = s.width;
  config.height = s.height;
  config.encoder_setting = s.encoder_setting;
  config.display_left = s.display_left;
  config.display_top = s.display_top;
  config.display_width = s.display_width;
  config.display_height = s.display_height;
  config.window = context->preview_window;
  // The configuration borrows the session's string, so clip_path must stay unchanged while the
  // player is being created. Null means there is no clip to play.
  config.clip_path = session->clip_path.empty() ? nullptr : session->clip_path.c_str();
  session->start.video.bandwidth = s.target_bit_rate;
  // Set before the call because event 1 starts the share only when this is true; a failed creation
  // takes it back.
  session->send_created = true;
  const int r = MFW_CreateSendPlayer(context->engine, &session->send_handle, config, mm_send_player_event, session);
  if (r != 0) {
    session->send_created = false;
    session->send_handle = nullptr;
    return r;
  }
  session->send_player = true;
  return kOk;
}

int mm_create_recv_player(MediaManagerContext* context, MediaSession* session) {
  if (context->engine == nullptr) return kFail;
  std::vector<MFW_ReceiveStream> streams;
  for (const StreamDescription& d : session->descriptions) {
    // Streams that are not video, or use another codec, are skipped rather than refused. The call
    // fails only if no stream is left.
    if (d.stream_type != OVX_STREAM_TYPE_VIDEO || (d.codec_id != 0x201 && d.codec_id != 0x202)) continue;
    MFW_ReceiveStream r;
    r.media_type = 2;
    r.codec = d.codec_id;
    r.payload_type = d.payload_type;
    // 90000 Hz is the usual RTP clock for video, used when the description gives none.
    r.clock_rate = d.clock_rate != 0 ? d.clock_rate : 90000;
    r.local_address = ntohl(d.local_address);
    r.local_rtp_port = d.local_rtp_port;
    r.remote_address = d.remote_address;
    r.remote_rtp_port = d.remote_rtp_port;
    r.frame_rate = d.frame_rate != 0 ? d.frame_rate : 15;
    r.width = d.width;
    r.height = d.height;
    r.config = d.config;
    r.window = context->far_window;
    r.display_left = context->remote_display.left;
    r.display_top = context->remote_display.top;
    streams.push_back(std::move(r));
  }
  if (streams.empty()) return kFail;
  const int r = MFW_CreateReceivePlayer(context->engine, &session->recv_handle, streams, mm_recv_player_event, session);
  if (r != 0) {
    session->recv_handle = nullptr;
    return r;
  }
  session->recv_player = true;
  return kOk;
}

// Tears both players down at once instead of waiting for event 6. The session state and a held
// answer are not touched here, so the caller has to deal with them.
void mm_destroy_players(MediaSession* session) {
  MFW_PlayerDestroyNow(session->send_handle);
  MFW_PlayerDestroyNow(session->recv_handle);
  session->send_handle = session->recv_handle = nullptr;
  session->send_player = session->recv_player = false;
  session->send_running = session->recv_running = false;
}

void mm_complete_pending(MediaManagerContext* context, MediaSession* session) {
  if (session->pending == nullptr) return;
  // The answer is taken out of the session first, so it can go only once, and further calls for
  // the same request do nothing. The error mark is copied and cleared so that it can't fail the
  // next request.
  std::unique_ptr<ovx_api_msg_st> answer = std::move(session->pending);
  const bool failed = session->pending_error;
  session->pending_error = false;
  // An answer that ends without counters must still give up the statistics buffer, or mm_get_stats
  // would refuse later requests.
  session->stats.reset();
  switch (answer->header.api_id) {
    case OVX_MODIFY_MEDIA_SESSION_RESP:
      if (auto* p = std::get_if<ovx_modify_media_session_resp_st>(&answer->payload)) {
        p->result = failed ? 0 : 1;
        p->error_cause = failed ? kCauseFailure : 0;
      }
      break;
    case OVX_DELETE_MEDIA_SESSION_RESP:
      if (auto* p = std::get_if<ovx_media_session_cfm_st>(&answer->payload)) {
        p->result = 1;  // the media are gone either way
        p->error_cause = 0;
      }
      break;
    default: mm_set_simple(answer.get(), failed ? 0 : 1, failed ? kCauseFailure : 0); break;
  }
  // Only queued here, so the session lock must be held; Flush sends it once the lock is let go.
  context->outbox.push_back(std::move(answer));
}

void mm_indicate(MediaManagerContext* context, const MediaSession& session, uint16_t id, std::vector<uint8_t> bytes) {
  auto m = std::make_unique<ovx_api_msg_st>(
      ovx_clib_make_api_msg(id, session.source, session.destination, session.call_id, session.app_id));
  if (std::holds_alternative<ovx_raw_payload_st>(m->payload)) {
    auto& raw = std::get<ovx_raw_payload_st>(m->payload).bytes;
    // The body never gets shorter than the one the new message came with: two cause bytes in an
    // 8-byte body become those two followed by six zeros. A message whose payload is not raw goes
    // out without the given bytes.
    const std::size_t size = std::max(raw.size(), bytes.size());
    bytes.resize(size, 0);
    raw = std::move(bytes);
  }
  context->outbox.push_back(std::move(m));
}

void mm_send_player_event(void* argument, int event, uintptr_t code, uintptr_t data) {
  auto* s = static_cast<MediaSession*>(argument);
  MediaManagerContext* c = s->owner;
  // Held for the whole event, so state, handle and held answer change together. Requests for the
  // same session have to be kept out by the same lock.
  std::unique_lock<std::mutex> lock(c->session_lock);
  switch (event) {
    case 0: SendEnded(c, s, false); break;
    case 1:
      s->send_running = true;
      // If an earlier step has already failed, the share is not started and the held answer below
      // goes out as a failure. Rate settings are loaded only once the start was accepted.
      if (!s->pending_error && s->send_created) {
        if (MFW_PlayerControl(s->send_handle, kMfwShareStart, reinterpret_cast<uintptr_t>(&s->start)) != 0) {
          s->pending_error = true;
        } else {
          c->rate.Load(ra_load_settings());
        }
      }
      mm_complete_pending(c, s);
      break;
    case 2:
      switch (code) {
        case 2:
          // Sending is added to what already runs: created becomes sending, receiving becomes
          // both. In other states, such as paused or closing, a late report changes nothing.
          if (s->state == kStateCreated) s->state = kStateSending;
          else if (s->state == kStateReceiving) s->state = kStateSending | kStateReceiving;
          break;
        case 4: SendEnded(c, s, true); break;
        case 5:
        case 6: mm_complete_pending(c, s); break;
        default: break;
      }
      break;
    case 3: PlayerEnded(c, s, code); break;
    case 4:
      s->pending_error = true;
      mm_complete_pending(c, s);
      break;
    case 6:
      // The player frees itself after this event: the session lets go of it first.
      s->send_running = false;
      s->send_handle = nullptr;
      s->send_player = false;
      s->send_created = false;
      c->rate.Reset();
      PlayerClosed(c, s, kStateSending);
      break;
    case 7:
      if (code == 3) StatsReady(c, s, true);
      break;
    case 15:
      // The report's address may come in either argument; data wins, and code is used only when
      // data is 0. If both are 0 the event is ignored.
      if (data == 0 && code != 0) data = code;
      if (data != 0) {
        const auto* report = reinterpret_cast<const RateAdaptationReport*>(data);
        // The session's own bit rate and frame rate are handed over by address, so the adaptation
        // works on the values that a later send player is created with. The encoder is told only
        // when an update comes back.
        const std::optional<EncoderUpdate> update = c->rate.OnReport(*report, &s->send.target_bit_rate, &s->send.frame_rate);
        if (update.has_value() && s->send_handle != nullptr) {
          MFW_PlayerCommand(s->send_handle, kSettingRates, &*update, sizeof *update);
        }
      }
      break;
    case 16: mm_indicate(c, *s, OVX_MM_ERROR_IND, CauseBytes(kCausePlayerError)); break;
    case 17:
    case 19:
      // The results are ignored on purpose of order: the recording is being given up, and the
      // indication goes out whether or not the stop commands are accepted.
      SendCommand(s, kSettingRecordStop3);
      SendCommand(s, kSettingRecordStop1);
      s->clip_flags |= kFlagPlayRequested;
      mm_indicate(c, *s, OVX_MEDIA_RECORD_ERR_IND, CauseBytes(event == 17 ? kCauseRecordRoom : kCauseFailure));
      break;
    default: break;
  }
  Flush(c, &lock);
}

void mm_recv_player_event(void* argument, int event, uintptr_t code, uintptr_t) {
  auto* s = static_cast<MediaSession*>(argument);
  MediaManagerContext* c = s->owner;
  std::unique_lock<std::mutex> lock(c->session_lock);
  switch (event) {
    case 1:
      // A non-zero code leaves the held answer waiting for a later event.
      if (code != 0) break;
      s->recv_running = true;
      if (c->remote_display.valid != 0) {
        MFW_PlayerCommand(s->recv_handle, kSettingDisplay, &c->remote_display, sizeof c->remote_display);
      }
      // A refused play is only noted. The answer goes out with a later event, such as report 1
      // below, and then carries the failure.
      if (MFW_PlayerControl(s->recv_handle, kMfwPlayerPlay, 1) != 0) s->pending_error = true;
      break;
    case 2:
      if (code == 4) {
        // Same rule as for the send player: wait for event 6 if the release was accepted,
        // otherwise answer now.
        if (s->recv_handle == nullptr || MFW_PlayerRelease(s->recv_handle) != 0) mm_complete_pending(c, s);
      } else if (code == 1) {
        if (s->state == kStateCreated) s->state = kStateReceiving;
        else if (s->state == kStateSending) s->state = kStateSending | kStateReceiving;
        mm_complete_pending(c, s);
      }
      break;
    case 3: PlayerEnded(c, s, code); break;
    case 6:
      s->recv_running = false;
      s->recv_handle = nullptr;
      s->recv_player = false;
      s->send_created = false;
      PlayerClosed(c, s, kStateReceiving);
      break;
    case 7:
      if (code == 3) StatsReady(c, s, false);
      break;
    case 16: mm_indicate(c, *s, OVX_MM_ERROR_IND, CauseBytes(kCausePlayerError)); break;
    default: break;
  }
  Flush(c, &lock);
}

// ---- media requests -----------------------------------------------------------------------------

int mm_play_media(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st&,
                  ovx_api_msg_st* response, bool* pending) {
  if (session == nullptr) return kMissing;
  session->clip_flags = kFlagPlayRequested;
  // The tests run in this order, so a player is created only when there is a clip and no send
  // player yet. On success the answer is held, and event 1 of the new player completes it.
  if (session->clip_path.empty() || session->send_handle != nullptr || mm_create_send_player(context, session) != kOk) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  *pending = true;
  return kOk;
}

int mm_media_record(MediaManagerContext*, MediaSession* session, const ovx_api_msg_st& request,
                    ovx_api_msg_st* response, bool*) {
  if (session == nullptr) return kMissing;
  const char16_t* codec = session->send.video_codec == 0x201 ? u"MP4V-ES" : u"H263";
  // The codec test stands first so that the registry is written only for the two known codecs; the
  // H263 default chosen above never gets there for an unknown one.
  if ((session->send.video_codec != 0x201 && session->send.video_codec != 0x202) ||
      platform::reg::WriteString(HKEY_LOCAL_MACHINE, kMediaManagerKey, u"CODEC_TYPE", codec) != 0) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  MediaRecordRequest r{};
  const auto* raw = RequestBytes(request);
  if (raw == nullptr || !ReadRecord(*raw, &r)) return kFail;
  // The length comes from the request and is capped at the array size; the name then ends at its
  // first zero byte, if it has one.
  std::string name(r.path.text, std::min<std::size_t>(r.path.length, sizeof r.path.text));
  name = name.substr(0, name.find('\0'));
  if (name.empty()) name = "hello.3gp";
  if (OSAL_FreeSpace(20480, name.c_str()) != 0) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  // Only a session that is sending and nothing else gets recording commands. In other states the
  // request is answered with success here, and the player is left alone.
  if (session->state != kStateSending) {
    mm_set_simple(response, 1, 0);
    return kOk;
  }
  // MPEG-4 video needs its decoder configuration, which the stream description carries as hex
  // text; it must reach the player before recording is prepared. H.263 skips this.
  if (session->send.video_codec == 0x201) {
    std::vector<uint8_t> config;
    for (const ovx_accepted_stream_st& st : session->local_streams) {
      for (const ovx_codec_attrib_st& codec_entry : st.sdp.codecs.codecs) {
        if (codec_entry.name.text != "MP4V-ES") continue;
        for (const ovx_string_st& line : codec_entry.attribs.lines) {
          // The 7 is the length of "config=", so "config=0000" passes on "0000". If several lines
          // match, the last one counts.
          if (line.text.rfind("config=", 0) == 0) config = mm_hex_to_bytes(line.text.substr(7), 100);
        }
      }
      break;  // the first accepted stream
    }
    if (config.empty() ||
        SendCommand(session, kSettingMpeg4Config, config.data(), static_cast<uint32_t>(config.size()), config.size()) != kOk) {
      mm_set_simple(response, 0, kCauseFailure);
      return kFail;
    }
  }
  // The commands go out in a fixed order and stop at the first refusal. The file name is sent with
  // its ending zero: "hello.3gp" is 9 characters and goes as 10 bytes.
  const bool ok = SendCommand(session, kSettingRecordPrepare) == kOk && SendCommand(session, kSettingRecordStart) == kOk &&
                  SendCommand(session, kSettingRecordFile, name.c_str(), static_cast<uint32_t>(name.size() + 1)) == kOk;
  mm_set_simple(response, ok ? 1 : 0, ok ? 0 : kCauseFailure);
  return ok ? kOk : kFail;
}

int mm_stop_media_record(MediaManagerContext*, MediaSession* session, const ovx_api_msg_st&, ovx_api_msg_st* response,
                         bool*) {
  if (session == nullptr) return kMissing;
  // A refusal of this first command, or a missing send player, gives result 0 with cause 0 and
  // still returns kOk. A refusal of the later two gives kCauseFailure.
  if (SendCommand(session, kSettingRecordStop2) != kOk) {
    mm_set_simple(response, 0, 0);
    return kOk;
  }
  const bool ok = SendCommand(session, kSettingRecordStop3) == kOk && SendCommand(session, kSettingRecordStop1) == kOk;
  mm_set_simple(response, ok ? 1 : 0, ok ? 0 : kCauseFailure);
  return ok ? kOk : kFail;
}

int mm_pause_media(MediaManagerContext*, MediaSession* session, const ovx_api_msg_st& request,
                   ovx_api_msg_st* response, bool* pending) {
  if (session == nullptr) return kMissing;
  if (!SessionUsable(session)) return kInactive;
  PauseRequest r{};
  const auto* raw = RequestBytes(request);
  if (raw == nullptr || !ReadRecord(*raw, &r)) return kFail;
  bool ok = false;
  // Resume is taken only from exactly paused, and pause only from sending or receiving alone; a
  // share in both directions matches neither branch and is refused.
  if (r.pause == 0 && session->state == kStatePaused) {
    ok = true;
    if (session->recv_running) {
      ok = MFW_PlayerControl(session->recv_handle, kMfwPlayerPlay, 1) == 0;
      if (ok) session->state = kStateReceiving;
    }
    if (ok && session->send_running) {
      ok = MFW_PlayerControl(session->send_handle, kMfwShareResume) == 0;
      if (ok) session->state = kStateSending;
    }
    // Without a running player nothing was resumed, so the request fails although no call was
    // refused.
    ok = ok && (session->recv_running || session->send_running);
  } else if (r.pause == 1 && (session->state == kStateSending || session->state == kStateReceiving)) {
    ok = session->recv_running || session->send_running;
    if (ok && session->recv_running) ok = MFW_PlayerControl(session->recv_handle, kMfwPlayerPause) == 0;
    if (ok && session->send_running) ok = MFW_PlayerControl(session->send_handle, kMfwSharePause) == 0;
    // The state changes only after the running players have accepted the pause.
    if (ok) session->state = kStatePaused;
  }
  if (!ok) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  if (session->send_running) {
    *pending = true;  // the send player's reports 5 and 6 complete it
  } else {
    mm_set_simple(response, 1, 0);  // a receive-only share: nothing reports back
  }
  return kOk;
}

int mm_get_stats(MediaManagerContext*, MediaSession* session, const ovx_api_msg_st& request, ovx_api_msg_st* response,
                 bool* pending) {
  if (session == nullptr) return kMissing;
  if (!SessionUsable(session)) return kInactive;
  StatsRequest r{};
  const auto* raw = RequestBytes(request);
  // A second request is refused while a buffer exists, because the session holds just one buffer
  // and one answer.
  if (raw == nullptr || !ReadRecord(*raw, &r) || session->stats != nullptr) return kFail;
  MFW_Player* player = r.side == 1 ? session->recv_handle : r.side == 0 ? session->send_handle : nullptr;
  if (player == nullptr) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  session->stats = std::make_unique<std::array<uint32_t, 12>>();
  // The player gets the address of the session's buffer and its counters are read at event 7, so
  // the buffer has to outlive this call. A refusal frees it at once, or later requests would be
  // blocked.
  if (MFW_PlayerSetParam(player, 3, session->stats->data()) != 0) {
    session->stats.reset();
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  // The side is stored now because StatsReady reads it back from the held answer; the counters are
  // filled in there.
  StatsResponse answer{};
  answer.side = r.side;
  response->payload = ovx_raw_payload_st{RecordBytes(answer)};
  *pending = true;
  return kOk;
}

int mm_send_stats(MediaManagerContext*, MediaSession* session, const ovx_api_msg_st& request, ovx_api_msg_st*, bool*) {
  // A null session also ends here, with kInactive. The response is not filled in on any path.
  if (!SessionUsable(session)) return kInactive;
  SendStatsRequest r{};
  const auto* raw = RequestBytes(request);
  if (raw == nullptr || !ReadRecord(*raw, &r)) return kFail;
  MFW_Player* player = r.player == 0 ? session->send_handle : r.player == 1 ? session->recv_handle : nullptr;
  if (player == nullptr) return kFail;
  const uint32_t block[3] = {r.first, r.word, r.second};
  return MFW_PlayerCommand(player, kSettingSendStats, block, sizeof block) == 0 ? kOk : kFail;
}

int mm_check_media_file_format(MediaManagerContext*, MediaSession*, const ovx_api_msg_st& request,
                               ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_check_media_file_format_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_check_media_file_format_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr || req->file.text.empty()) return kFail;
  *resp = ovx_check_media_file_format_resp_st{};
  const std::string& path = req->file.text;
  // The extension is the text after the file name's last dot (a dot in a folder name or a
  // second dot in the name does not make it).
  const std::size_t name = path.find_last_of("\\/");
  // In "C:\a.b\clip" the last dot is before the last separator, so there is no extension;
  // "clip.v2.mp4" gives ".mp4". The comparison below knows all-lower and all-upper case only, so
  // ".Mp4" is not accepted.
  const std::size_t dot = path.rfind('.');
  const bool has_dot = dot != std::string::npos && (name == std::string::npos || dot > name);
  const std::string ext = has_dot ? path.substr(dot) : std::string();
  uint8_t format = 0;
  if (ext == ".3gp" || ext == ".3GP" || ext == ".3g2" || ext == ".3G2") format = 8;
  if (ext == ".mp4" || ext == ".MP4") format = 32;
  if (format == 0 || path.find("://") != std::string::npos) return kOk;  // result 0, nothing set
  // Each field set from here on has its own bit in bit_mask, and readers can tell by it which
  // values were found. A file that can't be opened or read resets the whole record.
  resp->value_01 = format;
  resp->bit_mask = 0x01;
  MP4File* file = nullptr;
  if (gMP4Parser_Open(&file, path.c_str()) != 0 || file == nullptr) {
    *resp = ovx_check_media_file_format_resp_st{};
    return kOk;
  }
  // Closes the file on every return below. It is declared before the records read from the file,
  // so it runs after they are released.
  const std::unique_ptr<MP4File, int (*)(MP4File*)> closer(file, gMP4Parser_Close);
  MP4MovieInfo movie;
  MP4TrackCounts counts{};
  MP4TrackInfo track;
  MP4DecoderConfig config;
  uint32_t id = 0, count = 0;
  // The chain stops at the first call that fails, and it needs at least one video track. Only the
  // track whose number lands in id is examined.
  const bool read = gMP4Reader_GetMovieInfo(file, &movie) == 0 && gMP4Reader_CountTracks(file, &counts) == 0 &&
                    counts.video > 0 && gMP4Reader_ListTracks(file, kMP4TrackVideo, &id, &count) == 0 && count > 0 &&
                    gMP4Reader_GetTrackInfo(file, id, &track) == 0 &&
                    gMP4Reader_GetDecoderConfig(file, id, &config, 1) == 0;
  if (!read || config.family < 1 || config.family > 4) {
    *resp = ovx_check_media_file_format_resp_st{};
    config.Release();
    track.Release();
    movie.Release();
    return kOk;
  }
  // A codec that is neither of the two leaves width and height at 0 and reports 4 in value_20.
  const bool mpeg4 = config.object_type == 0x20;
  const bool h263 = config.object_type == 0xC2;
  const uint16_t width = mpeg4 ? config.es.width : h263 ? config.h263.width : 0;
  const uint16_t height = mpeg4 ? config.es.height : h263 ? config.h263.height : 0;
  resp->value_20 = mpeg4 ? 2 : h263 ? 1 : 4;
  resp->bit_mask |= 0x20;
  // A time scale of 0 would divide by zero; it counts as no duration, which leaves out the frame
  // rate and the duration.
  const double seconds = movie.time_scale != 0 ? double(movie.duration) / movie.time_scale : 0;
  // Rounded to the nearest integer, halves down.
  auto round = [](double v) { return static_cast<uint32_t>(std::ceil(v - 0.5)); };
  if (mpeg4 && config.es.avg_bit_rate != 0) {
    // The shift divides by 1024, so 64000 gives 62. The cap comes before the cast, which would
    // otherwise wrap a large value to a small one.
    resp->value_08 = static_cast<uint16_t>(std::min<uint32_t>(round(config.es.avg_bit_rate) >> 10, 0xFFFF));
    resp->bit_mask |= 0x08;
  }
  if (seconds > 0 && track.sample_count != 0) {
    // 149 samples in 10 seconds are 14.9 and become 15. One sample in 4 seconds rounds to 0, and
    // then the bit stays clear.
    resp->value_02 = static_cast<uint8_t>(std::min<uint32_t>(round(track.sample_count / seconds), 255));
    if (resp->value_02 != 0) resp->bit_mask |= 0x02;
  }
  // Whole seconds, cut and not rounded: 9.9 gives 9, and a clip shorter than one second reports no
  // duration.
  const auto duration = static_cast<uint32_t>(seconds);
  if (duration != 0) {
    resp->value_10 = static_cast<uint16_t>(std::min<uint32_t>(duration, 0xFFFF));
    resp->bit_mask |= 0x10;
  }
  if (width != 0 && height != 0) {
    resp->picture = {height, width};
    resp->bit_mask |= 0x04;
  }
  // Result 1 needs one of the two codecs at exactly 176 by 144. Other readable files get 0 but
  // keep the values and bits set above.
  resp->result = (mpeg4 || h263) && width == 176 && height == 144 ? 1 : 0;
  config.Release();
  track.Release();
  movie.Release();
  return kOk;
}

}  // namespace mediaflow
