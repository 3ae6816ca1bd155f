/*
 * Puts recording doubles in place of what the SIP interface controller calls and keeps what
 * reaches them. The doubles are free functions that get no pointer to the fixture, so they find
 * the running test through SicTest::current, which must be set while they are installed. A test
 * drives the controller with helpers that build a record on the stack and pass it to Send; the
 * doubles append to the fixture's lists during that call, and the query methods read the lists
 * afterwards. The adapter and application doubles share order_, which shows which was called
 * first.
 */
#include "ims/signalling/tests/sic_fixture.h"

#include "ims/api/codec.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/timer.h"
#include "ims/signalling/cfg.h"

SicTest* SicTest::current = nullptr;

namespace {

// The payload's type depends on the message id: the listed requests carry the service context
// itself, while the OPTIONS answer carries a record that holds the context. An id outside the list
// leaves srvc null.
ovx_return_t ssa_double(ovx_internal_msg_st* msg) {
  SicTest* t = SicTest::current;
  SicSsaCall call;
  call.msg_id = msg->msg_id;
  ovx_srvc_ctx_st* srvc = nullptr;
  switch (msg->msg_id) {
    case OVX_MSG_SSA_SEND_SUBSCRIBE:
    case OVX_MSG_SSA_SEND_MESSAGE:
    case OVX_MSG_SSA_SEND_OPTIONS:
    case OVX_MSG_SSA_SEND_PUBLISH:
    case OVX_MSG_SSA_SEND_REFER: srvc = static_cast<ovx_srvc_ctx_st*>(msg->payload); break;
    case OVX_MSG_SSA_SEND_OPTIONS_RESP:
      call.answer = *static_cast<ovx_sic_options_answer_st*>(msg->payload);
      srvc = call.answer.ctx;
      break;
    default: break;
  }
  if (ovx_sic_ctx_st* c = ovx_sic_ctx_of(t->Data(), srvc)) {
    // Copied now, so the record keeps the values as of this call even if the controller changes
    // the context later.
    call.call_id = c->call_id;
    call.duration = c->duration;
    call.headers = c->headers;
  }
  // Recording comes before the refusal check, so a refused message also shows in ssa_ and order_.
  t->ssa_.push_back(call);
  t->order_.push_back("ssa:" + std::to_string(msg->msg_id));
  // With ssa_refuse_[id] = 41 the message comes back with ecode 41 and OVX_FAILURE. The entry
  // stays in the map, so later messages of that id are refused too.
  if (auto it = t->ssa_refuse_.find(msg->msg_id); it != t->ssa_refuse_.end()) {
    msg->ecode = it->second;
    return OVX_FAILURE;
  }
  // A sent request has a call object in the adapter from now on.
  if (t->give_call_object_ && msg->msg_id != OVX_MSG_SSA_SEND_OPTIONS_RESP) {
    // The context's own address serves as a non-null link, as there is no real call object here. A
    // refused request has already returned and gets none.
    if (ovx_sic_ctx_st* c = ovx_sic_ctx_of(t->Data(), srvc)) c->adapter_link = c;
  }
  return OVX_SUCCESS;
}

ovx_return_t app_double(ovx_internal_msg_st* msg) {
  const auto* api = static_cast<ovx_api_msg_st*>(msg->payload);
  // The client's encoder refuses a message whose length is not its payload's.
  EXPECT_EQ(api->header.api_length, ovx_clib_get_api_payload_size(api->header.api_id)) << api->header.api_id;
  SicTest::current->app_.push_back(*api);
  SicTest::current->order_.push_back("app:" + std::to_string(api->header.api_id));
  return OVX_SUCCESS;
}

// Copying the message copies only its payload pointer, which still refers to the sender's record.
// The request is therefore copied separately into mmi_reqs_.
ovx_return_t mmi_double(ovx_internal_msg_st* msg) {
  SicTest::current->mmi_.push_back(*msg);
  SicTest::current->mmi_reqs_.push_back(*static_cast<ovx_sic_media_caps_req_st*>(msg->payload));
  return OVX_SUCCESS;
}

ovx_return_t cfg_double(ovx_internal_msg_st* msg) {
  if (msg->msg_id == OVX_MSG_SUBS_STATUS) {
    SicTest::current->cfg_status_.push_back(*static_cast<ovx_sic_subs_status_st*>(msg->payload));
  }
  return OVX_SUCCESS;
}

// Notes the address before answering, so regm_asked_ also lists questions that regm_answer_ turns
// down.
ovx_return_t regm_registered(ovx_glb_pdb_st*, const ovx_address_st& aor) {
  SicTest::current->regm_asked_.push_back(aor.address.text);
  return SicTest::current->regm_answer_;
}
ovx_return_t regm_event(ovx_glb_pdb_st*, const ovx_address_st& aor, const ovx_sic_contact_event_st& ev) {
  SicTest::current->regm_.emplace_back(aor.address.text, ev);
  return OVX_SUCCESS;
}

ovx_return_t regm_applied(ovx_glb_pdb_st*, const ovx_address_st& aor) {
  SicTest::current->regm_applied_.push_back(aor.address.text);
  return OVX_SUCCESS;
}
ovx_return_t regm_done(ovx_glb_pdb_st*) {
  ++SicTest::current->regm_done_;
  return OVX_SUCCESS;
}

ovx_return_t server_double(ovx_glb_pdb_st*, ovx_u8) { return SicTest::current->server_open_ ? OVX_SUCCESS : OVX_FAILURE; }
ovx_return_t network_double(ovx_glb_pdb_st*) { return SicTest::current->network_active_ ? OVX_SUCCESS : OVX_FAILURE; }
// Appends one video stream, or fails and leaves the caller's list untouched when app_configured_
// is false.
ovx_return_t streams_double(ovx_glb_pdb_st*, ovx_u32, std::vector<ovx_sic_stream_rec_st>* out) {
  if (!SicTest::current->app_configured_) return OVX_FAILURE;
  ovx_sic_stream_rec_st video;
  video.stream_id = 1;
  video.stream_type = 2;
  out->push_back(video);
  return OVX_SUCCESS;
}

}  // namespace

void SicTest::SetUp() {
  current = this;
  real_sic_ = true;
  SignallingHarness::SetUp();
  ASSERT_EQ(InitCfg(), OVX_SUCCESS);
  Cfg()->ims_mode = 1;
  Cfg()->self_addr_type = 2;
  const ovx_u8 self[4] = {10, 0, 0, 5};
  std::copy(self, self + 4, Cfg()->self_addr);
  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode) != OVX_SUCCESS) {
    ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 0, &line, &created, &ecode), OVX_SUCCESS);
  }
  ovx_line_user_st user;
  user.user.address.text = "alice@ims.example";
  user.user.address_type = 3;
  ovx_address_st assoc;
  assoc.address.text = "alice@ims.example";
  assoc.address_type = 3;
  user.assoc[0].push_back(assoc);
  line->users.push_back(user);
  ovx_sic_env_st env;
  env.ssa = ssa_double;
  env.app = app_double;
  env.mmi = mmi_double;
  env.cfg = cfg_double;
  env.regm_registered = regm_registered;
  env.regm_contact_event = regm_event;
  env.regm_reginfo_applied = regm_applied;
  env.regm_reginfo_done = regm_done;
  env.server_open = server_double;
  env.network_active = network_double;
  env.app_streams = streams_double;
  // Installed last, when current already points to this fixture; the doubles dereference it
  // without a check.
  ovx_sic_set_env(&env);
}

// The doubles come out before the harness goes down, and current is cleared last, because a double
// called after that would dereference null.
void SicTest::TearDown() {
  ovx_sic_set_env(nullptr);
  SignallingHarness::TearDown();
  current = nullptr;
}

// Counts twice, in the controller's table and in the pool, whose entries are numbered from 1. If a
// pool entry stays behind without a context, n is 0 and pool is 1, and the expectation fails
// although the caller gets 0.
ovx_u32 SicTest::CtxInUse() {
  ovx_u32 n = 0;
  for (const ovx_sic_ctx_st& c : Data()->ctx) n += c.srvc != nullptr ? 1 : 0;
  ovx_u32 pool = 0;
  for (ovx_u16 i = 1; i <= OVX_DBM_NUM_SRVC_CTX; ++i) {
    ovx_srvc_ctx_st* s = nullptr;
    if (ovx_dbm_get_nth_app_conf(&glb_, i, &s) == OVX_SUCCESS && s != nullptr) ++pool;
  }
  EXPECT_EQ(n, pool) << "the module's contexts and the pool disagree";
  return n;
}

// The payload remains the caller's, and a cause left in the message's ecode is dropped with it;
// only the return value comes back.
ovx_return_t SicTest::Send(ovx_u16 msg_id, void* payload) {
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = &glb_;
  m.payload = payload;
  return ovx_sic_process_mesg(&m);
}

ovx_return_t SicTest::Subscribe(ovx_u16 call_id, const std::string& package, ovx_u32 duration, ovx_u32 bit_mask) {
  ovx_sic_req_st req;
  req.call_id = call_id;
  req.app_id = 5;
  // Bit 0x2 is set whatever the caller passes: 0 becomes 0x2 and 0x4 becomes 0x6.
  req.bit_mask = bit_mask | 0x2;
  req.event_package.text = package;
  req.duration = duration;
  req.destination.address.text = "bob@ims.example";
  req.destination.address_type = 3;
  ovx_header_st h;
  h.name.text = "X-First";
  h.value.text = "1";
  req.headers.headers.push_back(h);
  return Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req);
}

ovx_return_t SicTest::Result(ovx_u16 call_id, ovx_u8 result, ovx_u32 code, ovx_u8 value_present, ovx_u32 value) {
  ovx_sic_ctx_st* c = Ctx(call_id);
  ovx_sic_subs_result_st r;
  r.result = result;
  r.response_code = code;
  r.value_present = value_present;
  r.value = value;
  // The result names its subscription by service context, not by call id. An unknown call id sends
  // a null context, which lets a test deliver a result that belongs to no subscription.
  r.ctx = c != nullptr ? c->srvc : nullptr;
  return Send(OVX_MSG_SUBSCRIBE_RESULT, &r);
}

ovx_return_t SicTest::Notify(ovx_u16 call_id, ovx_u8 active, ovx_u8 term_class, ovx_u8 value_present, ovx_u32 value) {
  ovx_sic_ctx_st* c = Ctx(call_id);
  ovx_sic_notify_result_st n;
  n.active = active;
  n.term_class = term_class;
  n.value_present = value_present;
  n.value = value;
  n.ctx = c != nullptr ? c->srvc : nullptr;
  return Send(OVX_MSG_NOTIFY_RECEIVED, &n);
}

// The adapter's own timers (the toolkit's transaction timers) go to the adapter.
void SicTest::DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) {
  // The expectation does not return, so another owner is reported and its message still goes to
  // the adapter.
  EXPECT_TRUE(owner == OVX_INT_MODULE_SIC || owner == OVX_INT_MODULE_SSA) << int(owner);
  if (owner == OVX_INT_MODULE_SIC) {
    ovx_sic_process_mesg(m);
  } else {
    ovx_ssa_process_mesg(m);
  }
}

std::vector<ovx_u16> SicTest::SsaIds() const {
  std::vector<ovx_u16> out;
  for (const SicSsaCall& c : ssa_) out.push_back(c.msg_id);
  return out;
}

std::vector<int> SicTest::Statuses() const {
  std::vector<int> out;
  for (const ovx_api_msg_st& m : app_) {
    // get_if gives null for a payload of another type, so other API messages are skipped.
    if (const auto* s = std::get_if<ovx_subscription_status_ind_st>(&m.payload)) out.push_back(s->status);
  }
  return out;
}

// Searches from the newest message back. The pointer leads into app_ and may dangle once another
// message is recorded.
const ovx_api_msg_st* SicTest::LastApp(ovx_u16 api_id) const {
  for (auto it = app_.rbegin(); it != app_.rend(); ++it) {
    if (it->header.api_id == api_id) return &*it;
  }
  return nullptr;
}
