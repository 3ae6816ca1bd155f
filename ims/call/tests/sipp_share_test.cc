// An outgoing share end to end: the application's create-call request through the real call
// manager, call control and media-manager interface, and the real SIP adapter, to sipp
// (sip-tester) as the called side over loopback UDP. The media manager answers from a script;
// the test is the application.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>

#include "ims/call/call.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/cfg_network.h"
#include "ims/signalling/tests/calls_out_fixture.h"
#include "ims/signalling/tests/peer_link.h"
#include "platform/testing/testing.h"

namespace {

constexpr ovx_u16 kShareId = 21;

class SippShare : public CallsOut {
 public:
  static inline SippShare* self = nullptr;

  void SetUp() override {
    CallsOut::SetUp();
    self = this;
    // Call control's own records serve the adapter, and its modules take the adapter's events.
    ovx_ssa_set_call_source(nullptr);
    ovx_call_install_modules();
    for (ovx_u8 id : {OVX_INT_MODULE_CM, OVX_INT_MODULE_CC, OVX_INT_MODULE_MMI}) {
      const ovx_module_hooks_st hooks = ovx_mrm_module_hooks(id);
      void* data = nullptr;
      ovx_u16 ecode = 0;
      if (hooks.init != nullptr) {
        ASSERT_EQ(hooks.init(&glb_, &data, &ecode), OVX_SUCCESS);
        glb_.glb_data->module_data[id] = data;
      }
    }
    ovx_cc_set_app_conf_source(&glb_, [](ovx_glb_pdb_st*, ovx_u32 app_id, ovx_cc_app_conf_st*) { return app_id == 1; });
    ovx_cc_set_app_sender(&glb_, [](ovx_internal_msg_st* m) {
      self->app_msgs_.push_back(*static_cast<ovx_api_msg_st*>(m->payload));
      return OVX_SUCCESS;
    });
    ovx_cmn_set_sender([](ovx_port_context_st*, ovx_api_header_st* hdr) {
      self->mm_queue_.push_back(*reinterpret_cast<ovx_api_msg_st*>(hdr));
      return OVX_SUCCESS;
    });

    port_ = link_.OpenUdp();
    ASSERT_NE(port_, 0);
    ovx_cfg_module_data_st* cfg = Cfg();
    cfg->self_addr[0] = 127;
    cfg->self_addr[1] = 0;
    cfg->self_addr[2] = 0;
    cfg->self_addr[3] = 1;
    cfg->self_port = port_;
    cfg->self_transport_mode = 0;
    cfg->per_mode_transport[0] = 0;  // the test's socket stands for the engine's UDP server
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_ivk_uaSetDefaultTransport(Ssa()->profile.get(), "127.0.0.1", port_, &err), 1);
    send_hook_ = [](const RecordedSend& s) { return self->link_.Send(s); };
    sipp_port_ = FreeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(sipp_port_, 0);
    Ssa()->line_calls[0].proxy_host = "127.0.0.1";
    Ssa()->line_calls[0].proxy_port = sipp_port_;
  }
  void TearDown() override {
    ovx_cmn_set_sender(nullptr);
    link_.CloseAll();
    if (engine_socket_) ovx_es_close_all_sockets(glb_.glb_data->port_ctx);
    CallsOut::TearDown();
    self = nullptr;
  }

  // The application's request to the call manager, as the routing manager hands it on.
  ovx_return_t App(ovx_api_msg_st msg) {
    glb_.current_api_msg = &msg.header;
    glb_.current_call_ctx = nullptr;
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_call_ctx(&glb_, msg.header.call_id, &ctx, &ecode) == OVX_SUCCESS) glb_.current_call_ctx = ctx;
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = &glb_;
    const ovx_return_t r = ovx_cm_process_mesg(&m);
    glb_.current_api_msg = nullptr;
    return r;
  }

  // The scripted media manager answers every request that came, in order.
  void AnswerMedia() {
    while (!mm_queue_.empty()) {
      const ovx_api_msg_st req = mm_queue_.front();
      mm_queue_.pop_front();
      mm_ids_.push_back(req.header.api_id);
      ovx_api_msg_st resp;
      switch (req.header.api_id) {
        case OVX_GET_CODEC_LIST_REQ: {
          resp = ovx_clib_make_api_msg(OVX_GET_CODEC_LIST_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
          auto& r = std::get<ovx_get_codec_list_resp_st>(resp.payload);
          r.result = 1;
          for (const ovx_stream_capab_st& s : std::get<ovx_get_codec_list_req_st>(req.payload).streams.streams) {
            ovx_stream_capab_st a = s;
            a.bit_mask = 0x01;
            for (ovx_codec_attrib_st& k : a.codecs.codecs) {  // the media manager's clock rate
              k.bit_mask |= OVX_CODEC_PARAMS;
              k.video.bit_mask = OVX_VIDEO_CODEC_CLOCK;
              k.video.value_01 = 90000;
            }
            r.streams.streams.push_back(a);
          }
          break;
        }
        case OVX_OPEN_CHANNEL_REQ: {
          resp = ovx_clib_make_api_msg(OVX_OPEN_MEDIA_CHANNEL_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
          auto& r = std::get<ovx_open_media_channel_resp_st>(resp.payload);
          r.result = 1;
          for (const ovx_channel_st& c : std::get<ovx_channel_req_st>(req.payload).channels) {
            ovx_open_channel_st o;
            o.value1 = c.value1;
            o.value2 = c.value2;
            o.local.type = 2;
            o.local.ipv4 = {127, 0, 0, 1};
            o.local.port = 6000;
            r.channels.push_back(o);
          }
          break;
        }
        case OVX_CREATE_MEDIA_SESSION_REQ: {
          resp = ovx_clib_make_api_msg(OVX_CREATE_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
          auto& r = std::get<ovx_create_media_session_resp_st>(resp.payload);
          r.result = 1;
          for (const ovx_mm_stream_entry_st& e : std::get<ovx_create_media_session_req_st>(req.payload).streams) {
            ovx_accepted_stream_st a;
            a.bit_mask = e.stream_id;
            a.stream_type = e.stream_type;
            a.sdp = e.local_sdp;
            a.sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
            r.streams.push_back(a);
          }
          break;
        }
        case OVX_CODEC_COMMIT_REQ: {
          resp = ovx_clib_make_api_msg(OVX_CODEC_COMMIT_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
          auto& r = std::get<ovx_codec_commit_resp_st>(resp.payload);
          r.result = 1;
          for (const ovx_stream_capab_st& s : std::get<ovx_codec_commit_req_st>(req.payload).streams.streams) {
            ovx_committed_stream_st c;
            c.value = s.stream_id;
            for (const ovx_codec_attrib_st& k : s.codecs.codecs) {
              ovx_committed_codec_st x;
              x.bit_mask = 0x01;
              x.name.text = k.name.text;
              c.codecs.push_back(x);
            }
            r.streams.push_back(c);
          }
          break;
        }
        case OVX_MODIFY_MEDIA_SESSION_REQ: {
          resp = ovx_clib_make_api_msg(OVX_MODIFY_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
          auto& r = std::get<ovx_modify_media_session_resp_st>(resp.payload);
          r.result = 1;
          for (const ovx_modify_stream_entry_st& e : std::get<ovx_modify_media_session_req_st>(req.payload).streams) {
            if (e.bit_mask & 0x02) modify_port_ = e.sdp.rtp.port;
            ovx_accepted_stream_st a;
            a.bit_mask = e.stream_id;
            a.stream_type = e.stream_type;
            a.sdp = e.sdp;
            a.sdp.rtp.type = 2;  // the answer names this side's channel
            a.sdp.rtp.ipv4 = {127, 0, 0, 1};
            a.sdp.rtp.port = 6000;
            r.streams.push_back(a);
          }
          break;
        }
        default:  // delete session, release: the simple answer
          resp = ovx_clib_make_api_msg(static_cast<ovx_u16>(req.header.api_id + 1), OVX_MODULE_MM, OVX_MODULE_OVX);
          if (auto* r = std::get_if<ovx_media_session_cfm_st>(&resp.payload)) r->result = 1;
          break;
      }
      resp.header.call_id = req.header.call_id;
      resp.header.app_id = req.header.app_id;
      glb_.current_api_msg = &resp.header;
      glb_.current_call_ctx = nullptr;
      ovx_internal_msg_st m;
      m.msg_id = OVX_INT_MSG_API;
      m.glb_pdb = &glb_;
      (void)ovx_mmi_process_mesg(&m);
      glb_.current_api_msg = nullptr;
    }
  }

  // The application's create-call request for an H.263 share to sipp.
  void CreateShare() {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kShareId, 1);
    auto& req = std::get<ovx_create_call_req_st>(m.payload);
    req.called_party.address.text = "sip:sipp@127.0.0.1:" + std::to_string(sipp_port_) + called_params_;
    req.called_party.address_type = 3;
    req.bit_mask = 0x40;
    ovx_stream_capab_st video;
    video.bit_mask = 0x01;
    video.stream_id = 1;
    video.stream_type = OVX_STREAM_TYPE_VIDEO;
    ovx_codec_attrib_st h263;
    h263.bit_mask = 0x01;
    h263.codec_number = 96;
    h263.name.text = "H263-2000";
    video.codecs.codecs.push_back(h263);
    req.streams.streams.push_back(video);
    EXPECT_EQ(App(std::move(m)), OVX_SUCCESS) << Log();
  }
  // The line serves the called identity as the adapter reports it.
  void ServeCalledIdentity() {
    ovx_line_user_st called;
    called.user.address.text = "sip:alice@ims.example";
    called.user.address_type = 3;
    line_->users.push_back(called);
  }
  // The application of an incoming share: it alerts and answers the call, and confirms its end.
  void AnswerIncomingShare() {
    const std::vector<ovx_u16> ids = AppIds();
    if (ids.empty()) return;
    const ovx_u16 call = app_msgs_.back().header.call_id;
    if (ids.back() == OVX_INCOMING_CALL_IND) {
      ovx_api_msg_st alert = ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call, 1);
      if (alert_privacy_) {
        auto& a = std::get<ovx_local_user_alerted_req_st>(alert.payload);
        a.bit_mask |= 0x01000000;
        a.value_01000000 = 1;
      }
      EXPECT_EQ(App(std::move(alert)), OVX_SUCCESS);
      AnswerMedia();
      ovx_api_msg_st answer = ovx_clib_make_api_msg(OVX_CONNECT_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call, 1);
      if (answer_privacy_) {
        auto& r = std::get<ovx_connect_req_st>(answer.payload);
        r.bit_mask |= 0x01000000;
        r.value_01000000 = 1;
      }
      EXPECT_EQ(App(std::move(answer)), OVX_SUCCESS);
    } else if (ids.back() == OVX_TERMINATE_CALL_IND) {
      EXPECT_EQ(App(ovx_clib_make_api_msg(OVX_LOCAL_USER_TERMINATE_CALL_RESP, OVX_MODULE_PA, OVX_MODULE_OVX, call, 1)),
                OVX_SUCCESS);
    }
  }
  // The privacy value (1) the application's alert and answer give.
  bool alert_privacy_ = false;
  bool answer_privacy_ = false;
  // Once connected, the application ends the share.
  void TerminateOnceConnected() {
    if (terminated_ || AppIds().empty() || AppIds().back() != OVX_CONNECT_IND) return;
    terminated_ = true;
    EXPECT_EQ(App(ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kShareId, 1)),
              OVX_SUCCESS);
  }
  std::vector<std::string> SentMethods() const {
    std::vector<std::string> methods;
    for (const RecordedSend& r : sent_) methods.push_back(r.text.substr(0, r.text.find(' ')));
    return methods;
  }

  std::vector<ovx_u16> AppIds() const {
    std::vector<ovx_u16> ids;
    for (const ovx_api_msg_st& m : app_msgs_) ids.push_back(m.header.api_id);
    return ids;
  }

  // Runs sipp with the scenario while serving the adapter's sockets and the media manager;
  // `start` runs once sipp's port is up and `step` after each packet.
  // With `calls` above 1 sipp, the called side, takes that many dialogs as calls of the
  // scenario.
  SippOutcome Run(const std::string& steps, const std::function<void()>& start, const std::function<void()>& step,
                  int calls = 1) {
    bool started = false;
    const auto serve = [&] {
      if (!started) {
        for (int i = 0; i < 100 && !calling_ && !LoopbackPortBound(sipp_port_, tcp_); ++i) usleep(20000);
        start();
        AnswerMedia();
        started = true;
      }
      ServeOnce(50, step);
    };
    // Called side: sipp waits on its port; calling side: sipp sends to the adapter's.
    SippOutcome run;
    if (calls == 1) {
      run = RunSippScenario(device_.Folder(), "uas", steps, calling_ ? port_ : 0, sipp_port_, tcp_, "", serve);
    } else {
      const auto scenario = device_.Folder() / "calls.xml";
      std::ofstream(scenario) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"calls\">\n"
                              << steps << "</scenario>\n";
      int status = -1;
      run.output = RunServing("sipp -sf " + scenario.string() + " -i 127.0.0.1 -p " + std::to_string(sipp_port_) +
                                  " -m " + std::to_string(calls) + (tcp_ ? " -t t1" : " -t u1") +
                                  " -timeout 20s -timeout_error -nostdin 2>&1",
                              serve, &status);
      run.ok = status == 0;
    }
    // The last packets sipp sent before it ended.
    while (ServeOnce(200, step)) {
    }
    return run;
  }

  // Hands the adapter what arrives within `wait_ms` on its UDP socket or its stream connections,
  // serving the media manager and running `step` after each; false when nothing came.
  bool ServeOnce(int wait_ms, const std::function<void()>& step) {
    return link_.ServeOnce(wait_ms, [&] {
      AnswerMedia();
      step();
      AnswerMedia();
    });
  }

  // The share goes to sipp over TCP: the engine takes both transports, the called address asks
  // for TCP, and the adapter's connections are real (a blocking connect on loopback is up at
  // once; the test reads them).
  void OverTcp() {
    tcp_ = true;
    sipp_port_ = FreeLoopbackPort(SOCK_STREAM);
    ASSERT_NE(sipp_port_, 0);
    Ssa()->line_calls[0].proxy_port = sipp_port_;
    Cfg()->self_transport_mode = 2;
    called_params_ = ";transport=tcp";
    connect_hook_ = [](const char* host, ovx_u16 port, ovx_u16* fd) -> ovx_return_t {
      return self->link_.Connect(host, port, fd);
    };
    close_hook_ = [](ovx_u16 fd) { self->link_.Drop(fd); };
    consume_hook_ = [](ovx_u16 fd, std::size_t count) { return self->link_.Consume(fd, count); };
  }

  PeerLink link_{this};  // the adapter's UDP socket and stream connections
  bool tcp_ = false;
  std::string called_params_;  // URI parameters of the called address
  ovx_u16 port_ = 0;
  ovx_u16 sipp_port_ = 0;
  std::deque<ovx_api_msg_st> mm_queue_;
  std::vector<ovx_u16> mm_ids_;
  std::vector<ovx_api_msg_st> app_msgs_;
  ovx_u16 modify_port_ = 0;  // the peer's RTP port in the last modify request
  bool terminated_ = false;
  bool calling_ = false;  // sipp places the call
  bool engine_socket_ = false;  // the link serves the engine's UDP server, which the engine closes
};

const char* kAnswerSdp =
    "v=0\n"
    "o=sipp 1 1 IN IP4 127.0.0.1\n"
    "s=-\n"
    "c=IN IP4 127.0.0.1\n"
    "t=0 0\n"
    "m=video 7000 RTP/AVP 96\n"
    "a=rtpmap:96 H263-2000/90000\n"
    "a=recvonly\n";

// sipp's response to the last request it took, with extra header lines; `cseq` replaces the
// request's CSeq line.
std::string Reply(const std::string& status, bool sdp = false, const std::string& extra = "",
                  const std::string& cseq = "[last_CSeq:]") {
  std::string t = "  <send><![CDATA[\n" + status +
                  "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n" + cseq +
                  "\nContact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n" + extra;
  t += sdp ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + std::string(kAnswerSdp) : "Content-Length: 0\n\n";
  return t + "]]></send>\n";
}

// The application's share is rung, answered and acknowledged, connected, and then ended by the
// application: BYE, the media session deleted, the terminate response.
TEST_F(SippShare, OutgoingShareUpToConnectedAndEndedByTheApplication) {
  const std::string steps = "  <recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 180 Ringing") +
                            Reply("SIP/2.0 200 OK", true) +
                            "  <recv request=\"ACK\"/>\n"
                            "  <recv request=\"BYE\"/>\n" +
                            Reply("SIP/2.0 200 OK");
  const SippOutcome run = Run(steps, [&] { CreateShare(); }, [&] { TerminateOnceConnected(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(mm_ids_, (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ, OVX_CREATE_MEDIA_SESSION_REQ,
                                           OVX_CODEC_COMMIT_REQ, OVX_MODIFY_MEDIA_SESSION_REQ,
                                           OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ}));
  // On the wire: the INVITE offers the media manager's channel, then the ACK and the BYE.
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "BYE"})) << Log();
  ASSERT_FALSE(sent_.empty());
  EXPECT_NE(sent_[0].text.find("m=video 6000 RTP/AVP 96"), std::string::npos) << sent_[0].text;
  EXPECT_NE(sent_[0].text.find("a=rtpmap:96 H263-2000/90000"), std::string::npos) << sent_[0].text;
  // The 200's answer reached the media manager: the modify carries the peer's port.
  EXPECT_EQ(modify_port_, 7000);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// sipp challenges the INVITE with 401: the adapter answers the challenge, call control
// acknowledges and sends the INVITE again, which carries the credentials, and the share goes on
// to connected and is ended.
TEST_F(SippShare, ChallengedShareIsSentAgainWithCredentials) {
  auto& l = Ssa()->line_auth[0];
  l.flags = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
  l.user = "alice";
  l.password = "secret";
  const std::string steps =
      "  <recv request=\"INVITE\"/>\n"
      "  <send><![CDATA[\nSIP/2.0 401 Unauthorized\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
      "[last_Call-ID:]\n[last_CSeq:]\nWWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"4f2a\", qop=\"auth\"\n"
      "Content-Length: 0\n\n]]></send>\n"
      "  <recv request=\"ACK\"/>\n"
      "  <recv request=\"INVITE\">\n"
      "    <action><ereg regexp=\"Digest username=.alice.*nc=00000001\" search_in=\"hdr\" header=\"Authorization:\" "
      "check_it=\"true\" assign_to=\"auth\"/></action>\n"
      "  </recv>\n"
      "  <Reference variables=\"auth\"/>\n" +
      Reply("SIP/2.0 200 OK", true) +
      "  <recv request=\"ACK\"/>\n"
      "  <recv request=\"BYE\"/>\n" +
      Reply("SIP/2.0 200 OK");
  const SippOutcome run = Run(steps, [&] { CreateShare(); }, [&] { TerminateOnceConnected(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_CONNECT_IND, OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "BYE"})) << Log();
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

const std::string kAckByeAnswered = "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK");

// The same share over TCP: the called address asks for it, the adapter connects to sipp and
// every message goes on that connection.
TEST_F(SippShare, OutgoingShareOverTcp) {
  OverTcp();
  const std::string steps = "  <recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 180 Ringing") +
                            Reply("SIP/2.0 200 OK", true) + kAckByeAnswered;
  const SippOutcome run = Run(steps, [&] { CreateShare(); }, [&] { TerminateOnceConnected(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "BYE"})) << Log();
  for (const RecordedSend& r : sent_) EXPECT_EQ(r.transport, 2) << r.text;
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(CallsOut::Header(sent_[0].text, "Via").rfind("SIP/2.0/TCP 127.0.0.1:", 0), 0u) << sent_[0].text;
  EXPECT_EQ(modify_port_, 7000);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// sipp moves the share with 302 to another identity it serves, after `early` (steps of the first
// dialog before the 302). sipp takes the two dialogs as two calls of one scenario; the one to
// the new target ("moved") goes on to the answer, which the application ends.
std::string RedirectScenario(const std::string& early) {
  return "  <recv request=\"INVITE\">\n"
         "    <action><ereg regexp=\"^INVITE sip:moved@\" search_in=\"msg\" assign_to=\"moved\"/></action>\n"
         "  </recv>\n"
         "  <nop next=\"answer\" test=\"moved\"/>\n" +
         early +
         "  <send><![CDATA[\nSIP/2.0 302 Moved Temporarily\n[last_Via:]\n[last_From:]\n"
         "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Contact: <sip:moved@[local_ip]:[local_port]>\nDiversion: <sip:dave@10.0.0.5>;counter=3\n"
         "Content-Length: 0\n\n]]></send>\n"
         "  <recv request=\"ACK\" next=\"done\"/>\n"
         "  <label id=\"answer\"/>\n" +
         Reply("SIP/2.0 180 Ringing") + Reply("SIP/2.0 200 OK", true) + kAckByeAnswered + "  <label id=\"done\"/>\n";
}

// Before any answer: the adapter acknowledges the 302 and call control sends the INVITE to the
// new target (a new dialog, through the same proxy) on the same media session, with the 302's
// Diversion entry.
TEST_F(SippShare, RedirectedShareGoesToTheNewTarget) {
  const SippOutcome run = Run(RedirectScenario(""), [&] { CreateShare(); }, [&] { TerminateOnceConnected(); }, 2);
  EXPECT_TRUE(run.ok) << run.output << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "BYE"})) << Log();
  ASSERT_GE(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].text.rfind("INVITE sip:moved@127.0.0.1:" + std::to_string(sipp_port_), 0), 0u) << sent_[2].text;
  EXPECT_EQ(CallsOut::Header(sent_[0].text, "Diversion"), "") << sent_[0].text;
  EXPECT_NE(CallsOut::Header(sent_[2].text, "Diversion").find("sip:dave@10.0.0.5"), std::string::npos) << sent_[2].text;
  EXPECT_EQ(mm_ids_, (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ, OVX_CREATE_MEDIA_SESSION_REQ,
                                           OVX_CODEC_COMMIT_REQ, OVX_MODIFY_MEDIA_SESSION_REQ,
                                           OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ}));
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// After early media (a 183 with sipp's answer, committed): the 302 deletes the media session,
// and the share starts over with a new one and the INVITE to the new target.
TEST_F(SippShare, RedirectAfterEarlyMediaStartsOverWithANewSession) {
  const std::string early = Reply("SIP/2.0 183 Session Progress", true) + "  <pause milliseconds=\"200\"/>\n";
  const SippOutcome run =
      Run(RedirectScenario(early), [&] { CreateShare(); }, [&] { TerminateOnceConnected(); }, 2);
  EXPECT_TRUE(run.ok) << run.output << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_MEDIA_CONNECTED_IND, OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "BYE"})) << Log();
  const std::vector<ovx_u16> session = {OVX_GET_CODEC_LIST_REQ,       OVX_OPEN_CHANNEL_REQ,
                                        OVX_CREATE_MEDIA_SESSION_REQ, OVX_CODEC_COMMIT_REQ,
                                        OVX_MODIFY_MEDIA_SESSION_REQ, OVX_DELETE_MEDIA_SESSION_REQ,
                                        OVX_REL_RES_REQ};
  std::vector<ovx_u16> twice = session;
  twice.insert(twice.end(), session.begin(), session.end());
  EXPECT_EQ(mm_ids_, twice);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// sipp's 183 carries its answer: call control commits the codec and has the media manager take
// the peer's media before the share is answered (the media connected indication), then the 200
// connects it.
TEST_F(SippShare, EarlyMediaIsConnectedBeforeTheAnswer) {
  const std::string steps = "  <recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 183 Session Progress", true) +
                            "  <pause milliseconds=\"200\"/>\n" + Reply("SIP/2.0 200 OK", true) + kAckByeAnswered;
  const SippOutcome run = Run(steps, [&] { CreateShare(); }, [&] { TerminateOnceConnected(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_MEDIA_CONNECTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "BYE"})) << Log();
  EXPECT_EQ(mm_ids_, (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ, OVX_CREATE_MEDIA_SESSION_REQ,
                                           OVX_CODEC_COMMIT_REQ, OVX_MODIFY_MEDIA_SESSION_REQ,
                                           OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ}));
  EXPECT_EQ(modify_port_, 7000);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// sipp's 180 is reliable (Require: 100rel, RSeq): the share acknowledges it with a PRACK that
// names it, sipp answers the PRACK and then the INVITE.
TEST_F(SippShare, ReliableAlertIsAcknowledgedWithPrack) {
  const std::string steps =
      "  <recv request=\"INVITE\">\n"
      "    <action>\n"
      "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"via\"/>\n"
      "      <ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/>\n"
      "    </action>\n"
      "  </recv>\n" +
      Reply("SIP/2.0 180 Ringing", false, "Require: 100rel\nRSeq: 1\n") +
      "  <recv request=\"PRACK\">\n"
      "    <action><ereg regexp=\"1 [0-9]+ INVITE\" search_in=\"hdr\" header=\"RAck:\" check_it=\"true\" "
      "assign_to=\"rack\"/></action>\n"
      "  </recv>\n  <Reference variables=\"rack\"/>\n" +
      Reply("SIP/2.0 200 OK") +
      "  <send><![CDATA[\nSIP/2.0 200 OK\nVia:[$via]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
      "[last_Call-ID:]\nCSeq: [$cseq] INVITE\nContact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
      "Content-Type: application/sdp\nContent-Length: [len]\n\n" + kAnswerSdp + "]]></send>\n" + kAckByeAnswered;
  const SippOutcome run = Run(steps, [&] { CreateShare(); }, [&] { TerminateOnceConnected(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "PRACK", "ACK", "BYE"})) << Log();
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// An engine whose transport is TCP only places no share, even with its TCP server open: cause
// 46 before anything is sent or asked of the media manager.
TEST_F(SippShare, TcpOnlyEngineRefusesTheShareWithCause46) {
  Cfg()->self_transport_mode = 1;
  Cfg()->per_mode_transport[1] = 1;
  CreateShare();
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_msgs_[0].payload).reason, 46);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(mm_queue_.empty());
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// The engine's own network activation: the configuration module takes the context's address and
// has the adapter open the engine's UDP server. Until then a share is refused (cause 46, no
// server open); then it goes out through that server to sipp and connects.
TEST_F(SippShare, ShareGoesOutThroughTheUdpServerTheConfigurationOpened) {
  Cfg()->per_mode_transport[0] = OVX_SSA_NO_SERVER;
  CreateShare();
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_msgs_[0].payload).reason, 46);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(mm_queue_.empty());
  app_msgs_.clear();

  // The engine's server takes the test socket's port: the socket goes, the server serves.
  link_.UseUdp(-1);
  nm_entry_ = [](ovx_internal_msg_st* msg) -> ovx_return_t {
    if (msg->msg_id == OVX_MSG_NM_PDP_INFO) {
      ovx_nm_pdp_info_st* out = static_cast<ovx_nm_pdp_info_req_st*>(msg->payload)->out;
      out->context_id = 7;
      out->address.type = OVX_TRANSPORT_ADDR_IPV4;
      out->address.ipv4 = {127, 0, 0, 1};
    }
    return OVX_SUCCESS;
  };
  ovx_api_msg_st activate =
      ovx_clib_make_api_msg(OVX_NETWORK_ACTIVATE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, OVX_ENGINE_APP_ID);
  activate.header.source_id = 254;
  auto& req = std::get<ovx_network_activate_req_st>(activate.payload);
  req.value = 1;
  req.name.text = "internet";
  ASSERT_EQ(SendCfgMsg(activate, OVX_INT_MSG_NETWORK_ACTIVATE), OVX_SUCCESS) << Log();
  const ovx_u16 slot = Cfg()->per_mode_transport[0];
  ASSERT_LT(slot, OVX_SSA_NO_SERVER) << Log();
  link_.UseUdp(glb_.glb_data->port_ctx->server_slots[slot].fd);
  engine_socket_ = true;
  mm_queue_.clear();  // the new own address told to the media manager

  const std::string steps = "  <recv request=\"INVITE\"/>\n" + Reply("SIP/2.0 180 Ringing") +
                            Reply("SIP/2.0 200 OK", true) +
                            "  <recv request=\"ACK\"/>\n"
                            "  <recv request=\"BYE\"/>\n" +
                            Reply("SIP/2.0 200 OK");
  const SippOutcome run = Run(steps, [&] { CreateShare(); }, [&] { TerminateOnceConnected(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                            OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
  EXPECT_EQ(SentMethods(), (std::vector<std::string>{"INVITE", "ACK", "BYE"})) << Log();
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// sipp's INVITE with its video offer.
const std::string kIncomingInvite =
    "  <send retrans=\"500\"><![CDATA[\nINVITE sip:alice@ims.example SIP/2.0\n"
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:bob@127.0.0.1>;tag=[pid]bob\nTo: <sip:alice@ims.example>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
    "Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\nMax-Forwards: 70\n"
    "Content-Type: application/sdp\nContent-Length: [len]\n\n"
    "v=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
    "m=video 7000 RTP/AVP 96\na=rtpmap:96 H263-2000/90000\na=sendonly\n]]></send>\n";

// A request of sipp inside its call, with extra header lines and a body.
std::string InCall(const std::string& method, int cseq, const std::string& extra = "", const std::string& body = "") {
  return "  <send><![CDATA[\n" + method + " sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:bob@127.0.0.1>;tag=[pid]bob\nTo: <sip:alice@ims.example>[peer_tag_param]\nCall-ID: [call_id]\n"
         "CSeq: " + std::to_string(cseq) + " " + method + "\nMax-Forwards: 70\n" + extra +
         (body.empty() ? "Content-Length: 0\n\n" : "Content-Length: [len]\n\n" + body) + "]]></send>\n";
}

// sipp calls: the adapter reports the INVITE, call control has the media manager create the
// session and tells the application, which alerts and answers; sipp's ACK connects the share and
// its BYE ends it.
TEST_F(SippShare, IncomingShareAlertedAnsweredAndEndedByThePeer) {
  calling_ = true;
  ServeCalledIdentity();
  const std::string steps = kIncomingInvite + "  <recv response=\"100\" optional=\"true\"/>\n"
                            "  <recv response=\"180\"/>\n  <recv response=\"200\"/>\n" +
                            InCall("ACK", 1) + "  <pause milliseconds=\"100\"/>\n" + InCall("BYE", 2) +
                            "  <recv response=\"200\"/>\n";
  const SippOutcome run = Run(steps, [] {}, [&] { AnswerIncomingShare(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_INCOMING_CALL_IND, OVX_CONNECT_RESP, OVX_TERMINATE_CALL_IND}));
  ASSERT_EQ(AppIds().size(), 3u);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_msgs_[2].payload).reason, 3);  // the peer ended it
  // On the wire: 100, 180, the 200 with our answer on the media manager's channel, the BYE's 200.
  std::vector<std::string> statuses;
  for (const RecordedSend& r : sent_) statuses.push_back(r.text.substr(0, r.text.find('\r')));
  EXPECT_EQ(statuses, (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK",
                                                "SIP/2.0 200 OK"}))
      << Log();
  ASSERT_GE(sent_.size(), 3u);
  EXPECT_NE(sent_[2].text.find("m=video 6000 RTP/AVP 96"), std::string::npos) << sent_[2].text;
  EXPECT_EQ(mm_ids_, (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_CODEC_COMMIT_REQ, OVX_OPEN_CHANNEL_REQ,
                                           OVX_CREATE_MEDIA_SESSION_REQ, OVX_MODIFY_MEDIA_SESSION_REQ,
                                           OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ}));
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// sipp's INFO in the connected share: its body and the application's wanted header reach the
// application in the INFO indication (the adapter's event through real call control).
TEST_F(SippShare, PeersInfoBodyAndWantedHeaderReachTheApplication) {
  calling_ = true;
  ovx_cfg_fetch_app_conf(&glb_, 1)->wanted_headers = {"X-Share"};
  ServeCalledIdentity();
  const std::string steps =
      kIncomingInvite + "  <recv response=\"100\" optional=\"true\"/>\n"
      "  <recv response=\"180\"/>\n  <recv response=\"200\"/>\n" +
      InCall("ACK", 1) + "  <pause milliseconds=\"100\"/>\n" +
      InCall("INFO", 2, "X-Share: frame-1\nContent-Type: text/plain\n", "ping") + "  <pause milliseconds=\"100\"/>\n" +
      InCall("BYE", 3) + "  <recv response=\"200\"/>\n";
  const SippOutcome run = Run(steps, [] {}, [&] { AnswerIncomingShare(); });
  EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  const std::vector<ovx_u16> ids = AppIds();
  const auto info = std::find(ids.begin(), ids.end(), static_cast<ovx_u16>(OVX_INFO_IND));
  ASSERT_NE(info, ids.end()) << Log();
  const auto& ind = std::get<ovx_info_ind_st>(app_msgs_[static_cast<std::size_t>(info - ids.begin())].payload);
  EXPECT_NE(ind.bit_mask & OVX_MASK_BODY_LIST, 0u);
  ASSERT_EQ(ind.bodies.bodies.size(), 1u);
  EXPECT_EQ(ind.bodies.content_type.text, "text/plain");
  EXPECT_EQ(ind.bodies.bodies[0].value, "ping");
  EXPECT_NE(ind.bit_mask & OVX_MASK_HEADER_LIST, 0u);
  ASSERT_EQ(ind.headers.headers.size(), 1u);
  EXPECT_EQ(ind.headers.headers[0].name.text, "X-Share");
  EXPECT_EQ(ind.headers.headers[0].value.text, "frame-1");
  // The lists left call control with the indication; the peer's BYE ended the share.
  EXPECT_EQ(ids.back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// The application asks for privacy in its alert, then in its answer: the 180 carries "Privacy:
// id" (which meets the alert's request), and the 200 carries it again for the answer's.
TEST_F(SippShare, PrivacyOfTheAlertAndTheAnswerGoesOnTheirResponses) {
  calling_ = true;
  ServeCalledIdentity();
  const std::string steps = kIncomingInvite + "  <recv response=\"100\" optional=\"true\"/>\n"
                            "  <recv response=\"180\"/>\n  <recv response=\"200\"/>\n" +
                            InCall("ACK", 1) + "  <pause milliseconds=\"100\"/>\n" + InCall("BYE", 2) +
                            "  <recv response=\"200\"/>\n";
  const struct {
    bool alert, answer;
    bool on_180, on_200;
  } cases[] = {{true, false, true, false}, {false, true, false, true}, {true, true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alert ? "alert" : "") + (c.answer ? " answer" : ""));
    sent_.clear();
    alert_privacy_ = c.alert;
    answer_privacy_ = c.answer;
    const SippOutcome run = Run(steps, [] {}, [&] { AnswerIncomingShare(); });
    EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
    const RecordedSend* ringing = nullptr;
    const RecordedSend* ok = nullptr;
    for (const RecordedSend& r : sent_) {
      if (r.text.rfind("SIP/2.0 180", 0) == 0) ringing = &r;
      if (ok == nullptr && r.text.rfind("SIP/2.0 200", 0) == 0) ok = &r;
    }
    ASSERT_NE(ringing, nullptr) << Log();
    ASSERT_NE(ok, nullptr) << Log();
    EXPECT_EQ(ringing->text.find("Privacy: id\r\n") != std::string::npos, c.on_180) << ringing->text;
    EXPECT_EQ(ok->text.find("Privacy: id\r\n") != std::string::npos, c.on_200) << ok->text;
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  }
}

}  // namespace
