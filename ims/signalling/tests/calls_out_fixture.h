// The adapter with a configured line (user alice@ims.example, proxy 10.0.0.1), an application
// that takes calls and a call of call control: its requests go through the adapter's entry and
// what leaves is decoded from the network double's record.
#pragma once

#include <string>
#include <vector>

#include "ims/signalling/servers.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/sip_toolkit/profile.h"

// A registration context of the user with its Service-Route (calls_out_registration.cc, apart
// from calls.h whose names clash with the registration manager's).
bool CallsOutRegister(ovx_glb_pdb_st* glb, const ovx_address_st& user, std::vector<std::string> service_route);

inline ovx_stream_sdp_info_st OutVideoStream() {
  ovx_stream_sdp_info_st e;
  e.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
  e.stream_id = 1;
  e.stream_type = OVX_STREAM_TYPE_VIDEO;
  ovx_internal_sdp_st isdp;
  isdp.media_mode = OVX_MEDIA_MODE_SENDONLY;
  isdp.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  isdp.sdp.rtp.ipv4 = {10, 0, 0, 2};
  isdp.sdp.rtp.port = 6000;
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = 96;
  c.name.text = "H263-2000";
  c.video.bit_mask = OVX_VIDEO_CODEC_CLOCK;
  c.video.value_01 = 90000;
  isdp.sdp.codecs.codecs.push_back(c);
  e.local_sdp = isdp;
  return e;
}

class CallsOut : public SignallingHarness {
 public:
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    g_fixture = this;
    ovx_ssa_set_call_source(&CallsOut::Source);
    ovx_cfg_module_data_st* cfg = Cfg();
    cfg->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    cfg->self_addr[0] = 10;
    cfg->self_addr[1] = 0;
    cfg->self_addr[2] = 0;
    cfg->self_addr[3] = 2;
    cfg->self_port = 5062;
    cfg->self_transport_mode = 0;
    cfg->ims_mode = 0;
    cfg->not_ready = 0;  // the engine's network is up
    ovx_ssa_glb_data_st* g = Ssa();
    g->user_agent = "PhoneUA/2.1";
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_ivk_uaSetDefaultTransport(g->profile.get(), "10.0.0.2", 5062, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaAddDefaultHeader(g->profile.get(), "User-Agent", "PhoneUA/2.1", 0, &err), 1);
    // User-Agent as the servers' start adds it (not sent by the toolkit: the handlers add it);
    // Supported as a header every request carries.
    ASSERT_EQ(sip::uak_ivk_uaAddDefaultHeader(g->profile.get(), "Supported", "100rel", 1, &err), 1);
    AddApp(1, true, {"INVITE", "ACK", "BYE", "CANCEL", "INFO", "UPDATE", "PRACK"});
    ovx_u8 created = 0;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 0, &line_, &created, &ecode), OVX_SUCCESS);
    ovx_line_user_st u;
    u.user.address.text = "alice@ims.example";
    u.user.address_type = 3;
    line_->users.push_back(u);
    g->line_calls.resize(1);
    g->line_calls[0].proxy_configured = true;
    g->line_calls[0].proxy_host = "10.0.0.1";
    g->line_calls[0].proxy_port = 5060;
    g->line_auth.resize(1);
    NewCall();
    record_.app_id = 1;
    record_.line_id = 0;
    record_.remote.address.text = "bob@10.0.0.9:5070";
    record_.remote.address_type = 3;
    record_.stream_type_mask = 0x02;
    record_.streams.push_back(OutVideoStream());
  }
  void TearDown() override {
    ovx_ssa_set_call_source(nullptr);
    g_fixture = nullptr;
    SignallingHarness::TearDown();
  }
  static ovx_cc_call_st* Source(ovx_glb_pdb_st*, ovx_u16 call_id) {
    return g_fixture != nullptr && call_id == g_fixture->record_.call_id ? &g_fixture->record_ : nullptr;
  }

  // A new call of call control on line 0, the current one.
  void NewCall() {
    call_id_ = OVX_INVALID_CALL_ID;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &call_id_, &call_, &ecode), OVX_SUCCESS);
    call_->line_id = 0;
    glb_.current_call_ctx = call_;
    record_.call_id = call_id_;
  }
  // A registration of the line's user (as the registration manager keeps it after its 2xx),
  // with the Service-Route the registrar gave.
  bool Registered(std::vector<std::string> service_route = {}) {
    return CallsOutRegister(&glb_, line_->users.front().user, std::move(service_route));
  }
  // One request of call control to the adapter; `ecode_` keeps the error it gave.
  ovx_return_t Send(ovx_u16 id, std::vector<ovx_u8> bytes = {}, ovx_cc_app_lists_st lists = {}) {
    ovx_cc_ssa_req_st req;
    req.call_id = call_id_;
    req.bytes = std::move(bytes);
    req.app_lists = std::move(lists);
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = &req;
    const ovx_return_t r = ovx_ssa_process_mesg(&m);
    ecode_ = m.ecode;
    status_ = m.status;
    glb_.current_call_ctx = call_;
    return r;
  }
  // The last message on the wire, decoded.
  sip::Ref<sip::SipMessage> Last() { return sent_.empty() ? sip::Ref<sip::SipMessage>() : Decode(sent_.back().text); }
  std::string LastText() const { return sent_.empty() ? std::string() : sent_.back().text; }
  // The value of a header line (first one) of a text; empty when there is none.
  static std::string Header(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t from = at + name.size() + 4;
    return text.substr(from, text.find("\r\n", from) - from);
  }
  static int Count(const std::string& text, const std::string& name) {
    int n = 0;
    for (std::size_t at = text.find("\r\n" + name + ": "); at != std::string::npos;
         at = text.find("\r\n" + name + ": ", at + 1)) {
      ++n;
    }
    return n;
  }
  // A response of the peer to a request the adapter sent (Via, From, Call-ID, CSeq copied; To
  // with the peer's tag).
  static std::string ResponseTo(const std::string& request, int code, const std::string& reason,
                                const std::string& extra = "", const std::string& body = "",
                                const std::string& tag = "bob-1") {
    std::string t = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const char* h : {"Via", "From"}) t += std::string(h) + ": " + Header(request, h) + "\r\n";
    t += "To: " + Header(request, "To") + (tag.empty() ? "" : ";tag=" + tag) + "\r\n";
    for (const char* h : {"Call-ID", "CSeq"}) t += std::string(h) + ": " + Header(request, h) + "\r\n";
    if (code >= 200 && code < 300) t += "Contact: <sip:bob@10.0.0.9:5070>\r\n";
    t += extra;
    if (!body.empty()) t += "Content-Type: application/sdp\r\n";
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return t;
  }
  // The SSA context of the call (none once its call object went).
  ovx_ssa_ctx_st* CallCtx() {
    for (ovx_ssa_ctx_st* c : Ssa()->map) {
      if (c != nullptr && c->call_ctx == call_) return c;
    }
    return nullptr;
  }

  static inline CallsOut* g_fixture = nullptr;
  ovx_line_data_st* line_ = nullptr;
  ovx_call_ctx_st* call_ = nullptr;
  ovx_u16 call_id_ = OVX_INVALID_CALL_ID;
  ovx_cc_call_st record_;
  ovx_u16 ecode_ = 0;
  ovx_u32 status_ = 0;
};

inline const char* kPeerAnswer =
    "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
    "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=recvonly\r\n";
