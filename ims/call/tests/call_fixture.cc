/*
 * Plays call control's neighbours by hand: the application, the SIP adapter and the media manager.
 * Application requests and adapter events go into ovx_cm_process_mesg, media answers into
 * ovx_mmi_process_mesg, and what the client sends out is recorded in mm_, app_ and ssa_. The
 * helpers that answer codec-list, channel, session and commit requests build their response from
 * the newest entry of mm_, so they must run before another media request is recorded. SetUp has to
 * come first, because the recording functions reach the fixture through one global pointer.
 */
#include "ims/call/tests/call_fixture.h"

#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/tests/module_fixture.h"
#include "ims/runtime/timer.h"

namespace {

// The recording functions below get no fixture argument and reach it through this pointer. It is
// set only between SetUp and TearDown; a hook that dereferences it outside that span would follow
// a null pointer.
CallFixture* g_fixture = nullptr;

// The fake adapter keeps no state, so its module data stays null and the deinit has nothing to
// release.
ovx_return_t fake_ssa_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  *data = nullptr;
  return OVX_SUCCESS;
}
void fake_ssa_deinit(ovx_glb_pdb_st*, void*) {}

ovx_return_t fake_ssa_entry(ovx_internal_msg_st* msg) { return g_fixture->RecordSsa(msg); }

// The cast relies on `hdr` being the header at the start of a whole ovx_api_msg_st. The message is
// copied, so tests can still read it after the sender's own object is gone.
ovx_return_t record_mm(ovx_port_context_st*, ovx_api_header_st* hdr) {
  g_fixture->mm_.push_back(*reinterpret_cast<ovx_api_msg_st*>(hdr));
  return OVX_SUCCESS;
}

ovx_return_t record_app(ovx_internal_msg_st* msg) {
  g_fixture->app_.push_back(*static_cast<ovx_api_msg_st*>(msg->payload));
  return OVX_SUCCESS;
}

// Clearing app_known_ makes even kAppId unknown, which lets a test play a missing application. On
// false, `out` is left untouched.
bool fetch_app_conf(ovx_glb_pdb_st*, ovx_u32 app_id, ovx_cc_app_conf_st* out) {
  if (!g_fixture->app_known_ || app_id != CallFixture::kAppId) return false;
  *out = g_fixture->app_conf_;
  return true;
}

// Only notes the expired timer. The message reaches the call manager later, when Advance hands
// this list to RunExpiredTimers, not from inside the callback.
void record_expiry(void* data) { g_fixture->expired_.push_back(static_cast<ovx_timer_data_st*>(data)); }

ovx_codec_attrib_st codec(const char* name, ovx_u8 pt) {
  ovx_codec_attrib_st c;
  c.bit_mask = 0x01;
  c.codec_number = pt;
  c.name.text = name;
  return c;
}

}  // namespace

// Takes a snapshot of the request and of the call's record at that moment, because both may change
// once the handler goes on. A request without a payload is still recorded, with its message id
// alone.
ovx_return_t CallFixture::RecordSsa(ovx_internal_msg_st* msg) {
  RecordedSsa r;
  r.msg_id = msg->msg_id;
  if (const auto* req = static_cast<const ovx_cc_ssa_req_st*>(msg->payload)) {
    r.call_id = req->call_id;
    r.bytes = req->bytes;
    r.lists = req->app_lists;
    if (ovx_cc_call_st* c = ovx_cc_find_call(&glb_, req->call_id)) {
      // Must be read before the flag is cleared below; otherwise the recorded value would be 0 for
      // an INVITE, a 180 or a 200.
      r.privacy_pending = c->ssa_privacy_pending;
      r.diversion = c->ssa_diversion;
      // As the adapter does: the INVITE, a 180 and the 200 meet the privacy request, a 183
      // leaves it for the next answer.
      if (r.msg_id == OVX_SSA_SEND_INVITE || r.msg_id == OVX_SSA_SEND_RINGING ||
          r.msg_id == OVX_SSA_SEND_RINGING_SDP || r.msg_id == OVX_SSA_SEND_INVITE_OK) {
        c->ssa_privacy_pending = 0;
      }
    }
  }
  ssa_.push_back(r);
  // The simulated failure comes after the recording and the privacy update, so a test with
  // ssa_fails_ set still finds the refused request in ssa_.
  return ssa_fails_ ? OVX_FAILURE : OVX_SUCCESS;
}

// The order matters: the runtime is reset first, the real modules are installed, the fake
// adapter's hooks then take the place of module 8's, and only after that are the modules
// initialised and the database sized. The steps that look up line or module data need the
// database.
void CallFixture::SetUp() {
  g_fixture = this;
  // SetUp may run again inside one test, which then starts over with a fresh client.
  mm_.clear();
  app_.clear();
  ssa_.clear();
  expired_.clear();
  ssa_fails_ = false;
  app_known_ = true;
  call_id_ = kCallId;
  invite_extras_ = {};
  app_conf_ = ovx_cc_app_conf_st{};
  ovx_test::ResetRuntime(&glb_);
  ovx_call_install_modules();
  ovx_mrm_set_timer_expiry_cbk(record_expiry);
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SSA, {fake_ssa_init, fake_ssa_deinit, fake_ssa_entry});
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
  ovx_dbm_sizing_st sizing;
  sizing.num_lines = 2;
  sizing.max_calls = 4;
  sizing.max_registrations = 1;
  sizing.service_count = 1;
  sizing.max_apps = 1;
  ASSERT_EQ(ovx_dbm_init(&glb_, &sizing, &ecode), OVX_SUCCESS);
  // Both lines are configured (have line data), as the configuration module leaves them.
  for (ovx_u8 line = 0; line < sizing.num_lines; ++line) {
    ovx_line_data_st* data = nullptr;
    ovx_u8 created = 0;
    ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, line, &data, &created, &ecode), OVX_SUCCESS);
  }
  // The engine's UDP server is open (slot 0), as the configuration module records it once the
  // adapter opened its servers.
  void* cfg = nullptr;
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &cfg, &ecode), OVX_SUCCESS);
  static_cast<ovx_cfg_data_st*>(cfg)->per_mode_transport[0] = 0;
  ovx_cmn_set_sender(record_mm);
  ovx_cc_set_app_sender(&glb_, record_app);
  ovx_cc_set_app_conf_source(&glb_, fetch_app_conf);
  // Taken last, so that what the set-up itself allocated is not counted. A test can compare these
  // with FreeCallContexts() and FreeTimerBlocks() after a call has ended to see whether a context
  // or a timer block was kept.
  free_contexts_ = FreeCallContexts();
  free_timers_ = FreeTimerBlocks();
}

// The sender is process-wide and would outlive this fixture, so it is unhooked. g_fixture is
// cleared last, so a hook that runs during the release still finds the fixture.
void CallFixture::TearDown() {
  ovx_cmn_set_sender(nullptr);
  ovx_test::ReleaseRuntime(&glb_);
  g_fixture = nullptr;
}

void CallFixture::Advance(std::uint64_t ms) {
  // The ASSERT inside the lambda returns from the lambda only: an expiry owned by another module
  // fails the test and is not delivered, but Advance itself is not left by it.
  ovx_test::RunExpiredTimers(clock_, &glb_, expired_, ms, [](ovx_internal_msg_st* m, ovx_u8 owner) {
    ASSERT_EQ(owner, OVX_INT_MODULE_CC);
    EXPECT_EQ(ovx_cm_process_mesg(m), OVX_SUCCESS);
  });
}

// Takes the message by value, since current_api_msg points into it for the length of the call.
// Both current pointers are reset before returning; otherwise they would be left pointing at a
// dead parameter and at a context that may have been released.
ovx_return_t CallFixture::SendApp(ovx_api_msg_st msg) {
  glb_.current_api_msg = &msg.header;
  glb_.current_call_ctx = nullptr;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  // A call id without a context leaves current_call_ctx null, which is the normal case for the
  // request that creates the call.
  if (msg.header.call_id != OVX_NO_CALL_ID &&
      ovx_dbm_fetch_call_ctx(&glb_, msg.header.call_id, &ctx, &ecode) == OVX_SUCCESS) {
    glb_.current_call_ctx = ctx;
  }
  // The internal message carries no payload here; the handler finds the API message through
  // glb_.current_api_msg.
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  const ovx_return_t r = ovx_cm_process_mesg(&m);
  glb_.current_api_msg = nullptr;
  glb_.current_call_ctx = nullptr;
  return r;
}

ovx_return_t CallFixture::CreateCall(std::vector<ovx_stream_capab_st> streams, ovx_u8 line) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId);
  auto& req = std::get<ovx_create_call_req_st>(m.payload);
  req.line = line;
  req.called_party.address.text = "sip:bob@example.org";
  req.called_party.address_type = 3;
  // Bit 0x40 goes with the stream list. Without streams both are left out, so the request differs
  // from one that carries an empty list.
  if (!streams.empty()) {
    req.bit_mask |= 0x40;
    req.streams.streams = std::move(streams);
  }
  return SendApp(std::move(m));
}

ovx_return_t CallFixture::Terminate() {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId);
  return SendApp(std::move(m));
}

ovx_return_t CallFixture::AnswerTerminateInd() {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_LOCAL_USER_TERMINATE_CALL_RESP, OVX_MODULE_PA,
                                           OVX_MODULE_OVX, call_id_, kAppId);
  return SendApp(std::move(m));
}

// The reverse of SendApp: the event travels as the payload and there is no current API message.
// `ev` is this function's own copy, so the payload pointer is valid only until it returns. If the
// call is already gone, the event is delivered with a null context.
ovx_return_t CallFixture::SsaEvent(ovx_u16 id, ovx_ssa_cc_event_st ev) {
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  glb_.current_call_ctx =
      ovx_dbm_fetch_call_ctx(&glb_, call_id_, &ctx, &ecode) == OVX_SUCCESS ? ctx : nullptr;
  glb_.current_api_msg = nullptr;
  ovx_internal_msg_st m;
  m.msg_id = id;
  m.glb_pdb = &glb_;
  m.payload = &ev;
  const ovx_return_t r = ovx_cm_process_mesg(&m);
  glb_.current_call_ctx = nullptr;
  return r;
}

// Fills in the whole address part of the header, so the Answer helpers need not set the call or
// application id. The context is left null on purpose of the path tested: the response names its
// call by the header's call id alone.
ovx_return_t CallFixture::MmAnswer(ovx_api_msg_st resp) {
  resp.header.source_id = OVX_MODULE_MM;
  resp.header.destination_id = OVX_MODULE_OVX;
  resp.header.call_id = call_id_;
  resp.header.app_id = kAppId;
  glb_.current_api_msg = &resp.header;
  glb_.current_call_ctx = nullptr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  const ovx_return_t r = ovx_mmi_process_mesg(&m);
  glb_.current_api_msg = nullptr;
  glb_.current_call_ctx = nullptr;
  return r;
}

ovx_return_t CallFixture::AnswerGcl() {
  // `req` refers into mm_, so it must not be used once MmAnswer has run, as handling the answer
  // may record a new request and move the vector's contents. std::get throws if the newest request
  // is of another kind, which stops a test that answers out of turn.
  const auto& req = std::get<ovx_get_codec_list_req_st>(LastMm().payload);
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_GET_CODEC_LIST_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& r = std::get<ovx_get_codec_list_resp_st>(m.payload);
  r.result = 1;
  for (const ovx_stream_capab_st& s : req.streams.streams) {
    ovx_stream_capab_st a;
    a.bit_mask = 0x01;
    a.stream_id = s.stream_id;
    a.stream_type = s.stream_type;
    a.codecs = s.codecs;
    // A stream that came without codecs asks what is supported, so it gets one: H263-2000 with
    // payload type 96 for video, AMR with 97 for other types. Codecs that were named are accepted
    // as they are.
    if (a.codecs.codecs.empty()) {
      a.codecs.codecs.push_back(s.stream_type == OVX_STREAM_TYPE_VIDEO ? codec("H263-2000", 96) : codec("AMR", 97));
    }
    r.streams.streams.push_back(std::move(a));
  }
  return MmAnswer(std::move(m));
}

ovx_return_t CallFixture::AnswerOpenChannel(ovx_u16 port) {
  const auto& req = std::get<ovx_channel_req_st>(LastMm().payload);
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_OPEN_MEDIA_CHANNEL_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& r = std::get<ovx_open_media_channel_resp_st>(m.payload);
  r.result = 1;
  for (const ovx_channel_st& c : req.channels) {
    ovx_open_channel_st o;
    o.value1 = c.value1;
    o.value2 = c.value2;
    o.local.type = 2;
    o.local.ipv4 = {10, 0, 0, 1};
    o.local.port = port;
    // Steps by two, leaving the odd port between for RTCP as is usual with RTP: two channels from
    // 40000 get 40000 and 40002. A port of 0 stays 0 for the whole answer.
    if (port != 0) port = static_cast<ovx_u16>(port + 2);
    r.channels.push_back(o);
  }
  return MmAnswer(std::move(m));
}

ovx_return_t CallFixture::AnswerCms() {
  const auto& req = std::get<ovx_create_media_session_req_st>(LastMm().payload);
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& r = std::get<ovx_create_media_session_resp_st>(m.payload);
  r.result = 1;
  for (const ovx_mm_stream_entry_st& e : req.streams) {
    ovx_accepted_stream_st a;
    // In this response the stream id travels in bit_mask, despite the field's name; AnswerMms does
    // the same.
    a.bit_mask = e.stream_id;
    a.stream_type = e.stream_type;
    a.sdp = e.local_sdp;
    a.sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
    r.streams.push_back(std::move(a));
  }
  return MmAnswer(std::move(m));
}

ovx_return_t CallFixture::AnswerCommit() {
  const auto& req = std::get<ovx_codec_commit_req_st>(LastMm().payload);
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CODEC_COMMIT_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& r = std::get<ovx_codec_commit_resp_st>(m.payload);
  r.result = 1;
  // Commits what was asked for, in the same order, but returns codecs by name only; the payload
  // type is not echoed.
  for (const ovx_stream_capab_st& s : req.streams.streams) {
    ovx_committed_stream_st c;
    c.value = s.stream_id;
    for (const ovx_codec_attrib_st& k : s.codecs.codecs) {
      ovx_committed_codec_st x;
      x.bit_mask = 0x01;
      x.name.text = k.name.text;
      c.codecs.push_back(x);
    }
    r.streams.push_back(std::move(c));
  }
  return MmAnswer(std::move(m));
}

ovx_return_t CallFixture::AnswerMms() {
  const auto& req = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_MODIFY_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& r = std::get<ovx_modify_media_session_resp_st>(m.payload);
  r.result = 1;
  for (const ovx_modify_stream_entry_st& e : req.streams) {
    ovx_accepted_stream_st a;
    a.bit_mask = e.stream_id;
    a.stream_type = e.stream_type;
    a.sdp = e.sdp;
    // The local address replaces whatever the request held. The port is the same 40000 for each
    // stream, unlike in AnswerOpenChannel, so tests should not tell streams apart by it.
    a.sdp.rtp.type = 2;
    a.sdp.rtp.ipv4 = {10, 0, 0, 1};
    a.sdp.rtp.port = 40000;
    r.streams.push_back(std::move(a));
  }
  return MmAnswer(std::move(m));
}

// Does not look at the last request, so it can also be sent when no delete request is waiting, for
// instance as a late answer. `result` lets a test report something other than the 1 that the other
// helpers send.
ovx_return_t CallFixture::AnswerDms(ovx_u8 result) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_DELETE_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  std::get<ovx_media_session_cfm_st>(m.payload).result = result;
  return MmAnswer(std::move(m));
}

void CallFixture::AddLineUser(ovx_u8 line, const char* user) {
  ovx_line_data_st* data = nullptr;
  ovx_u8 created = 0;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, line, &data, &created, &ecode), OVX_SUCCESS);
  ovx_address_st a;
  a.address.text = user;
  a.address_type = 3;
  ASSERT_EQ(ovx_dbm_add_user_to_line(&glb_, line, &a, &ecode), OVX_SUCCESS);
}

ovx_return_t CallFixture::IncomingInvite(std::vector<ovx_ssa_sdp_node_st> offer, const char* called) {
  ovx_u16 id = call_id_;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  // The context must exist before the event, since SsaEvent looks it up by call_id_. `id` is a
  // copy, so the allocation cannot change the fixture's call id. With the pool exhausted, the call
  // manager never hears of the INVITE.
  if (ovx_dbm_alloc_call_ctx(&glb_, &id, &ctx, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
  ctx->app_id = kAppId;
  // The extras are copied first, so the offer and the two parties set below win over the same
  // fields in them.
  ovx_ssa_cc_event_st ev = invite_extras_;
  if (!offer.empty()) ev.flags = OVX_SSA_EV_SDP;
  ev.sdp = std::move(offer);
  ev.called_party.address.text = called;
  ev.called_party.address_type = 3;
  ev.calling_party.address.text = "sip:bob@example.org";
  ev.calling_party.address_type = 3;
  return SsaEvent(OVX_SSA_EV_INCOMING_INVITE, std::move(ev));
}

ovx_return_t CallFixture::Alert(ovx_u8 early_media, ovx_u8 reliable) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId);
  auto& r = std::get<ovx_local_user_alerted_req_st>(m.payload);
  r.value1 = early_media;
  r.value2 = reliable;
  return SendApp(std::move(m));
}

ovx_return_t CallFixture::AnswerCall() {
  return SendApp(ovx_clib_make_api_msg(OVX_CONNECT_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId));
}

// The codec commit follows the codec list directly, because the peer's offer is already known; in
// ConnectCall it has to wait for the 200. A failed ASSERT leaves only this helper, so a caller
// that must not go on should check the state itself.
void CallFixture::ConnectIncoming() {
  AddLineUser();
  ASSERT_EQ(IncomingInvite({Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  // Answering the call may or may not lead to a media modification. Only state 04 has such a
  // request waiting; AnswerMms in another state would read a request of the wrong kind.
  if (State() == OVX_CC_04_AWT_MMS_RESP) {
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  }
  ASSERT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_06_CONNECTED);
}

ovx_return_t CallFixture::PeerOffer(ovx_ssa_sdp_node_st node) {
  ovx_ssa_cc_event_st ev;
  ev.flags = OVX_SSA_EV_SDP;
  ev.sdp.push_back(std::move(node));
  return SsaEvent(OVX_SSA_EV_OFFER_CHANGE, std::move(ev));
}

// Starts from the usual answer and replaces its port. In SDP, port 0 means that the stream is
// refused or dropped.
ovx_ssa_sdp_node_st CallFixture::PeerVideo(ovx_u16 port, const char* codec, ovx_u8 mode) {
  ovx_ssa_sdp_node_st n = Answer(1, OVX_STREAM_TYPE_VIDEO, codec, 96, mode);
  n.sdp.sdp.rtp.port = port;
  return n;
}

ovx_return_t CallFixture::Modify(ovx_u8 mode, std::vector<ovx_u8> deleted) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_MODIFY_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId);
  auto& r = std::get<ovx_call_modify_req_st>(m.payload);
  // Bit 0x01 announces the changed stream and 0x02 the deletions, and one request may carry both:
  // Modify(2, {3}) changes stream 1 to mode 2 and deletes stream 3. The direction always applies
  // to stream 1.
  if (mode != 0) {
    ovx_stream_capab_st e;
    e.stream_id = 1;
    e.stream_type = OVX_STREAM_TYPE_VIDEO;
    e.bit_mask = 0x08;
    e.setting = mode;
    r.streams.streams.push_back(e);
    r.bit_mask |= 0x01;
  }
  for (ovx_u8 id : deleted) r.stream_ids.streams.push_back({id, OVX_STREAM_TYPE_VIDEO});
  if (!deleted.empty()) r.bit_mask |= 0x02;
  return SendApp(std::move(m));
}

void CallFixture::ConnectCall(std::vector<ovx_stream_capab_st> streams) {
  // Built before `streams` is moved into the request. The peer answers with the first codec of
  // each stream, so a stream without codecs must not be passed: front() on an empty list is
  // undefined.
  std::vector<ovx_ssa_sdp_node_st> answer;
  for (const ovx_stream_capab_st& s : streams) {
    answer.push_back(Answer(s.stream_id, s.stream_type, s.codecs.codecs.front().name.text.c_str(),
                            s.codecs.codecs.front().codec_number));
  }
  ASSERT_EQ(CreateCall(std::move(streams)), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_02_AWT_SSA_SETUP_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  ovx_ssa_cc_event_st ok;
  ok.flags = OVX_SSA_EV_SDP;
  ok.sdp = std::move(answer);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, std::move(ok)), OVX_SUCCESS);
  // Only the 200 brings the peer's answer, so the codec commit and the session modification come
  // after it and before the connected state.
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_06_CONNECTED);
}

// The three id lists keep the order of sending, so tests can compare whole sequences or use Count
// for single ids.
std::vector<ovx_u16> CallFixture::MmIds() const {
  std::vector<ovx_u16> ids;
  for (const ovx_api_msg_st& m : mm_) ids.push_back(m.header.api_id);
  return ids;
}
std::vector<ovx_u16> CallFixture::SsaIds() const {
  std::vector<ovx_u16> ids;
  for (const RecordedSsa& r : ssa_) ids.push_back(r.msg_id);
  return ids;
}
std::vector<ovx_u16> CallFixture::AppIds() const {
  std::vector<ovx_u16> ids;
  for (const ovx_api_msg_st& m : app_) ids.push_back(m.header.api_id);
  return ids;
}

std::size_t CallFixture::FreeCallContexts() {
  const ovx_dbm_pool_desc_st* p = ovx_dbm_get_pool_desc(&glb_, OVX_DBM_CALL_POOL);
  std::size_t n = 0;
  if (p != nullptr) {
    // The free list is linked by index: free_list[i] is the next free slot, and an index of
    // `count` or more ends it. With count 4, free_head 2, free_list[2] = 0 and free_list[0] = 4,
    // the walk visits 2 and 0 and gives 2.
    for (ovx_u16 i = p->free_head; i < p->count; i = p->free_list[i]) ++n;
  }
  return n;
}

std::size_t CallFixture::FreeTimerBlocks() { return ovx_test::FreeTimerBlocks(&glb_); }

ovx_stream_capab_st CallFixture::Video(ovx_u8 id, const char* name, ovx_u8 pt) {
  ovx_stream_capab_st s;
  s.bit_mask = 0x01;
  s.stream_id = id;
  s.stream_type = OVX_STREAM_TYPE_VIDEO;
  s.codecs.codecs.push_back(codec(name, pt));
  return s;
}

ovx_stream_capab_st CallFixture::Audio(ovx_u8 id, const char* name, ovx_u8 pt) {
  ovx_stream_capab_st s = Video(id, name, pt);
  s.stream_type = OVX_STREAM_TYPE_AUDIO;
  return s;
}

// The peer's address and port 50000 differ from the local ones in the media answers, so a test can
// see whose address ended up in a request.
ovx_ssa_sdp_node_st CallFixture::Answer(ovx_u8 id, ovx_u8 type, const char* name, ovx_u8 pt, ovx_u8 mode) {
  ovx_ssa_sdp_node_st n;
  n.stream_id = id;
  n.stream_type = type;
  n.sdp.bit_mask = 0x01;
  n.sdp.media_mode = mode;
  n.sdp.sdp.codecs.codecs.push_back(codec(name, pt));
  n.sdp.sdp.rtp.type = 2;
  n.sdp.sdp.rtp.ipv4 = {192, 0, 2, 9};
  n.sdp.sdp.rtp.port = 50000;
  n.sdp.sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
  return n;
}
