// The call tests' fixture on real sockets of 127.0.0.1 in place of the environment layer: the
// adapter's UDP socket or TCP listener served by the test, and a call-control double that
// records every event with its payload and answers as call control's answer requests would have
// the adapter do (those answers are formed here with the toolkit, after the event's packet has
// been handled). Peers: sipp scenarios, baresip, kamailio between them.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/refer.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/peer_link.h"
#include "ims/sip/codec.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/profile.h"
#include "platform/testing/testing.h"

inline const char* kAnswer =
    "v=0\r\no=alice 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=video 6000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=recvonly\r\n";

// Our answer to baresip's audio offers.
inline const char* kPcmuAnswer =
    "v=0\r\no=alice 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

struct Seen {
  ovx_u16 id = 0;
  ovx_u8 flags = 0;
  std::size_t streams = 0;
  ovx_u8 sipfrag_ok = 0;
  ovx_u8 notify_class = 0;   // 2342: the class of the ended subscription
  ovx_u8 first_mode = 0;     // the first stream's media mode
  std::string refer_target;  // 2263: the Refer-To user and host
  std::string called;        // 2246: the called user and host
  const void* call = nullptr;  // the call context the event is about
};

class CallPeer : public SignallingHarness {
 public:
  inline static CallPeer* self = nullptr;
  void SetUp() override {
    SignallingHarness::SetUp();
    self = this;
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    AddApp(1, true, {"INVITE", "ACK", "BYE", "CANCEL", "UPDATE", "INFO", "PRACK", "REFER", "NOTIFY"});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, [](ovx_internal_msg_st* m) -> ovx_return_t {
                               Seen s;
                               s.id = m->msg_id;
                               s.call = m->glb_pdb->current_call_ctx;
                               if (m->payload != nullptr) {
                                 const auto* ev = static_cast<const ovx_ssa_cc_event_st*>(m->payload);
                                 s.flags = ev->flags;
                                 s.streams = ev->sdp.size();
                                 s.sipfrag_ok = ev->refer_sipfrag_ok;
                                 s.notify_class = ev->refer_notify_class;
                                 if (!ev->sdp.empty()) s.first_mode = ev->sdp.front().sdp.media_mode;
                                 if (ev->refer_target) s.refer_target = ovx_ssa_address_text(*ev->refer_target);
                                 if (m->msg_id == OVX_MSG_SSA_SETUP_REQ) s.called = ovx_ssa_address_text(ev->called_party);
                               }
                               self->seen_.push_back(s);
                               self->due_.push_back(s);
                               return OVX_SUCCESS;
                             }});
    send_hook_ = [](const RecordedSend& s) { return self->link_.Send(s); };
    close_hook_ = [](ovx_u16 fd) { shutdown(fd, SHUT_RDWR); };
    // A connection of ours (a request along a route over TCP): served like an accepted one.
    connect_hook_ = [](const char* host, ovx_u16 port, ovx_u16* fd) -> ovx_return_t {
      return self->link_.Connect(host, port, fd);
    };
    consume_hook_ = [](ovx_u16 fd, std::size_t count) { return self->link_.Consume(fd, count); };
  }
  void TearDown() override {
    ovx_ssa_set_call_source(nullptr);
    link_.CloseAll();
    SignallingHarness::TearDown();
  }

  ovx_ssa_ctx_st* Dialog() {
    ovx_ssa_pdb_st pdb;
    if (ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb) != OVX_SUCCESS) return nullptr;
    ovx_ssa_ctx_st* found = nullptr;
    ovx_u32 index = 0;
    if (call_id_.empty()) {
      // A peer that picks its own Call-ID: the call of the event being answered, else the
      // first call in the map.
      for (ovx_ssa_ctx_st* c : Ssa()->map) {
        if (c != nullptr && c->call_ctx != nullptr && c->call_object != nullptr &&
            (answering_ == nullptr || c->call_ctx == answering_)) {
          return c;
        }
      }
      return nullptr;
    }
    return ovx_ssa_find_ctx_by_callid(&pdb, call_id_, &found, &index) == OVX_SUCCESS ? found : nullptr;
  }
  // Our response `code` to the peer's request `method` of the call (with the SDP answer when
  // asked), sent through the adapter.
  void Respond(ovx_u16 code, const char* method, bool sdp) {
    ovx_ssa_ctx_st* ctx = Dialog();
    ASSERT_NE(ctx, nullptr);
    sip::Uak_st_callObject* co = ctx->call_object;
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    pdb.ctx = ctx;
    ctx->pdb = &pdb;
    if (co->initData && co->initData->contacts.empty()) {
      sip::SipHeader contact{sip::SipHdrTypeContact, sip::make<sip::SipCommonHeader>()};
      sip::Error e = 0;
      // A peer that follows the Contact (baresip) needs the port and transport we listen on.
      const std::string uri = own_port_ != 0 ? "<sip:alice@127.0.0.1:" + std::to_string(own_port_) +
                                                   (own_tcp_ ? ";transport=tcp>" : ">")
                                             : std::string("<sip:alice@127.0.0.1>");
      ASSERT_EQ(sip::sip_parseHeaderByType(uri, sip::SipHdrTypeContact, &contact, &e), 1);
      co->initData->contacts.push_back(contact);
    }
    sip::Uak_st_overlapTransInfo* record = nullptr;
    if (std::string(method) == "INFO") {
      for (const auto& o : co->overlapTransInfo) {
        if (o && o->method == sip::kMethodInfoNo && o->lastMessage && o->lastMessage->kind == sip::SipMessageRequest)
          record = o.get();
      }
      ASSERT_NE(record, nullptr);
    }
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_ivk_uaFormResponse(code, method, co, record, 0, &err), 1) << code << " " << err.code;
    sip::SipMessage* resp = record != nullptr ? record->lastMessage.get() : co->uasTransaction->lastMessage.get();
    if (sdp) {
      sip::Error e = 0;
      ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"application/sdp", {}, answer_sdp_, true}}, resp, "application/sdp", &e),
                OVX_SUCCESS);
    }
    EXPECT_EQ(SSASendToPeer(&pdb, co, resp), OVX_SUCCESS);
    ctx->pdb = nullptr;
  }
  // What the double answers to each event.
  void AnswerDue() {
    while (!due_.empty()) {
      const Seen event = due_.front();
      due_.pop_front();
      answering_ = event.call;
      switch (event.id) {
        case OVX_MSG_SSA_SETUP_REQ:
          Respond(100, "INVITE", false);
          if (!busy_user_.empty() && event.called.rfind(busy_user_ + "@", 0) == 0) {
            Respond(486, "INVITE", false);
          } else if (!cancel_) {
            Respond(180, "INVITE", false);
            Respond(200, "INVITE", true);
          }
          break;
        case OVX_MSG_SSA_OFFER_CHANGE: {
          // A hold (a send-only offer) is answered receive-only when our answer names no mode.
          const std::string kept = answer_sdp_;
          if (event.first_mode == OVX_MEDIA_MODE_SENDONLY && answer_sdp_.find("only") == std::string::npos) {
            answer_sdp_ += "a=recvonly\r\n";
          }
          Respond(200, "INVITE", true);
          answer_sdp_ = kept;
          break;
        }
        case OVX_MSG_SSA_INFO_RECEIVED: Respond(200, "INFO", false); break;
        case OVX_MSG_SSA_TERMINATE_REQ: Respond(200, "BYE", false); break;
        case OVX_MSG_SSA_CANCEL_REQ: Respond(487, "INVITE", false); break;
        case OVX_MSG_SSA_CONNECT_ACK:
          // Call control's transfer of the connected call to carol.
          if (refer_out_) ToAdapter(OVX_SSA_SEND_REFER, {OVX_SSA_REFER_ADD_REFERRED_BY, 0, 0, 3, 15, 'c', 'a', 'r', 'o',
                                                         'l', '@', '1', '2', '7', '.', '0', '.', '0', '.', '1'});
          break;
        case OVX_MSG_SSA_REFER_RECEIVED:
          // Call control takes the peer's transfer and reports it done.
          ToAdapter(OVX_SSA_SEND_REFER_RESP, {0, 0, 0, 0});
          ToAdapter(OVX_SSA_SEND_REFER_NOTIFY, {1});
          break;
        default: break;
      }
      if (steer_) steer_(event);
    }
    answering_ = nullptr;
  }

  // A request of call control for the dialog's call.
  void ToAdapter(ovx_u16 id, std::vector<ovx_u8> bytes) {
    ovx_ssa_ctx_st* ctx = Dialog();
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->call_ctx, nullptr);
    ovx_cc_ssa_req_st req;
    req.call_id = ctx->call_ctx->call_id;
    req.bytes = std::move(bytes);
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = &req;
    glb_.current_call_ctx = ctx->call_ctx;
    EXPECT_EQ(ovx_ssa_process_mesg(&m), OVX_SUCCESS) << id << Log();
    glb_.current_call_ctx = nullptr;
  }

  // One round of serving the adapter's sockets: what arrives within 50 ms is handed over and
  // the call-control double answers its events.
  void ServeOnce() { link_.ServeOnce(50, [this] { AnswerDue(); }); }

  static std::string Request(const std::string& method, int cseq, bool to_tag, const std::string& extra = "",
                             bool sdp = false) {
    std::string t = "  <send" + std::string(method == "INVITE" && cseq == 1 ? " retrans=\"500\"" : "") +
                    "><![CDATA[\n" + method + " sip:alice@[remote_ip]:[remote_port] SIP/2.0\n" +
                    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=" +
                    (method == "CANCEL" ? "z9hG4bK-inv1" : "[branch]") + "\n" +
                    "From: <sip:bob@127.0.0.1>;tag=[pid]bob\n" + "To: <sip:alice@127.0.0.1>" +
                    (to_tag ? "[peer_tag_param]" : "") + "\n" + "Call-ID: [call_id]\n" + "CSeq: " +
                    std::to_string(cseq) + " " + method + "\n" +
                    "Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\n" + "Max-Forwards: 70\n" + extra;
    if (sdp) {
      t += "Content-Type: application/sdp\nContent-Length: [len]\n\n"
           "v=0\no=bob 1 " + std::to_string(cseq) + " IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
           "m=video 7000 RTP/AVP 96\na=rtpmap:96 H263-2000/90000\na=sendonly\n";
    } else {
      t += "Content-Length: 0\n\n";
    }
    return t + "]]></send>\n";
  }
  static std::string Expect(int code, bool optional = false) {
    return "  <recv response=\"" + std::to_string(code) + "\"" + (optional ? " optional=\"true\"" : "") + "/>\n";
  }

  void RunSipp(bool tcp, const std::string& steps) {
    const ovx_u16 port = tcp ? link_.OpenListener() : link_.OpenUdp();
    ASSERT_NE(port, 0);
    // sipp binds its own socket of the run's transport to this port.
    const ovx_u16 local = FreeLoopbackPort(tcp ? SOCK_STREAM : SOCK_DGRAM);
    ASSERT_NE(local, 0);
    const SippOutcome run =
        RunSippScenario(device_.Folder(), "call", steps, port, local, tcp, call_id_, [this] { ServeOnce(); });
    EXPECT_TRUE(run.ok) << run.output << run.errors << Log();
  }

  std::vector<ovx_u16> Ids() const {
    std::vector<ovx_u16> ids;
    for (const Seen& s : seen_) ids.push_back(s.id);
    return ids;
  }

  // A whole call: INVITE with a send-only video offer, re-INVITE, UPDATE without offer, INFO,
  // BYE.
  void WholeCall(bool tcp) {
    const std::string steps = Request("INVITE", 1, false, "", true) + Expect(100, true) + Expect(180, true) +
                              Expect(200) + Request("ACK", 1, true) + "  <pause milliseconds=\"100\"/>\n" +
                              Request("INVITE", 2, true, "", true) + Expect(100, true) + Expect(200) +
                              Request("ACK", 2, true) + Request("UPDATE", 3, true) + Expect(200) +
                              Request("INFO", 4, true) + Expect(200) + Request("BYE", 5, true) + Expect(200);
    RunSipp(tcp, steps);
    EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_OFFER_CHANGE,
                                           OVX_MSG_SSA_REINVITE_ACK, OVX_MSG_SSA_INFO_RECEIVED,
                                           OVX_MSG_SSA_TERMINATE_REQ}))
        << Log();
    ASSERT_GE(seen_.size(), 3u);
    EXPECT_EQ(seen_[0].flags & OVX_SSA_EV_SDP, OVX_SSA_EV_SDP);
    EXPECT_EQ(seen_[0].streams, 1u);
    EXPECT_EQ(seen_[2].flags, OVX_SSA_EV_REINVITE | OVX_SSA_EV_SDP);
    EXPECT_EQ(seen_[2].streams, 1u);
  }

  // INVITE, CANCEL while it is pending; our 487, the peer's ACK.
  void CancelledCall(bool tcp) {
    cancel_ = true;
    std::string invite = Request("INVITE", 1, false, "", true);
    invite.replace(invite.find("[branch]"), 8, "z9hG4bK-inv1");
      // The ACK of the 487 keeps the INVITE's branch.
    std::string ack = Request("ACK", 1, true);
    ack.replace(ack.find("[branch]"), 8, "z9hG4bK-inv1");
    const std::string steps = invite + Expect(100) + Request("CANCEL", 1, false) + Expect(200) + Expect(487) + ack;
    RunSipp(tcp, steps);
    EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CANCEL_REQ, OVX_MSG_SSA_FAILED_CALL_ACK}))
        << Log();
  }

  // sipp's answer to a request it received, in that request's dialog and transaction.
  static std::string Answer(int code, const std::string& reason) {
    return "  <send><![CDATA[\nSIP/2.0 " + std::to_string(code) + " " + reason +
           "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
           "Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\nContent-Length: 0\n\n]]></send>\n";
  }
  // A "refer" NOTIFY of sipp about our REFER, with its sipfrag.
  static std::string ReferNotify(int cseq, const std::string& state, const std::string& frag) {
    std::string t = Request("NOTIFY", cseq, true, "Event: refer\nSubscription-State: " + state + "\n");
    t.replace(t.find("Content-Length: 0\n\n"), 19, "Content-Type: message/sipfrag\nContent-Length: [len]\n\n" + frag + "\n");
    return t;
  }

  // A connected call transferred both ways: the peer's REFER (our 202 and the NOTIFY of its
  // outcome, which sipp answers), then our REFER (sipp's 202 and its two sipfrag NOTIFYs).
  // The own transport in the adapter's profile, as the servers' start gives it: the requests we
  // send in the peer's call carry it in their Via.
  void OwnTransport() {
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_ivk_uaSetDefaultTransport(Ssa()->profile.get(), "127.0.0.1", own_port_ != 0 ? own_port_ : 5060, &err),
              1);
  }
  void TransferredCall(bool tcp) {
    OwnTransport();
    refer_out_ = false;
    const std::string in = Request("INVITE", 1, false, "", true) + Expect(100, true) + Expect(180, true) +
                           Expect(200) + Request("ACK", 1, true) +
                           Request("REFER", 2, true, "Refer-To: <sip:carol@127.0.0.1>\n") + Expect(202) +
                           "  <recv request=\"NOTIFY\"/>\n" + Answer(200, "OK") + Request("BYE", 3, true) +
                           Expect(200);
    RunSipp(tcp, in);
    EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, OVX_MSG_SSA_REFER_RECEIVED,
                                           2266, OVX_MSG_SSA_TERMINATE_REQ}))
        << Log();
  }
  void TransferringCall(bool tcp) {
    OwnTransport();
    refer_out_ = true;
    const std::string out = Request("INVITE", 1, false, "", true) + Expect(100, true) + Expect(180, true) +
                            Expect(200) + Request("ACK", 1, true) + "  <recv request=\"REFER\"/>\n" +
                            Answer(202, "Accepted") +
                            ReferNotify(2, "active;expires=60", "SIP/2.0 100 Trying") + Expect(200) +
                            ReferNotify(3, "terminated;reason=noresource", "SIP/2.0 200 OK") + Expect(200) +
                            Request("BYE", 4, true) + Expect(200);
    RunSipp(tcp, out);
    EXPECT_EQ(Ids(), (std::vector<ovx_u16>{OVX_MSG_SSA_SETUP_REQ, OVX_MSG_SSA_CONNECT_ACK, 2264,
                                           OVX_MSG_SSA_REFER_NOTIFY, OVX_MSG_SSA_TERMINATE_REQ}))
        << Log();
    const auto refer = std::find_if(seen_.begin(), seen_.end(), [](const Seen& x) { return x.id == OVX_MSG_SSA_REFER_NOTIFY; });
    ASSERT_NE(refer, seen_.end());
    EXPECT_EQ(refer->sipfrag_ok, 1);
  }

  // Call control's record of the call for our own offers: one stream in `mode`, PCMU audio or
  // H263-2000 video.
  void OwnStream(ovx_u8 mode, bool video = false) {
    ovx_stream_sdp_info_st e;
    e.stream_status = OVX_STREAM_ACTIVE | OVX_STREAM_OFFERED;
    e.stream_id = 1;
    e.stream_type = video ? OVX_STREAM_TYPE_VIDEO : OVX_STREAM_TYPE_AUDIO;
    ovx_internal_sdp_st isdp;
    isdp.media_mode = mode;
    isdp.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
    isdp.sdp.rtp.ipv4 = {127, 0, 0, 1};
    isdp.sdp.rtp.port = 6000;
    ovx_codec_attrib_st c;
    c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
    if (video) {
      c.codec_number = 96;
      c.name.text = "H263-2000";
      c.video.bit_mask = OVX_VIDEO_CODEC_CLOCK;
      c.video.value_01 = 90000;
    } else {
      c.codec_number = 0;
      c.name.text = "PCMU";
      c.audio.bit_mask = OVX_AUDIO_CODEC_RATE;
      c.audio.value_04 = 8000;
    }
    isdp.sdp.codecs.codecs.push_back(c);
    e.local_sdp = isdp;
    record_.streams = {e};
    record_.app_id = 1;
    ovx_ssa_set_call_source([](ovx_glb_pdb_st*, ovx_u16) { return &self->record_; });
  }
  ovx_cc_call_st record_;
  // Call control marks the call of the event connected (its media change is then a re-INVITE).
  static void MarkConnected(const Seen& e) {
    static_cast<ovx_call_ctx_st*>(const_cast<void*>(e.call))->flags |= OVX_CALL_CTX_CONNECTED;
  }

  // The adapter's TCP listener on a free port, which our Contact names.
  ovx_u16 AdapterTcp() {
    own_port_ = link_.OpenListener();
    own_tcp_ = true;
    EXPECT_NE(own_port_, 0);
    return own_port_;
  }
  // The adapter's UDP socket on a free port, which our Contact names (baresip follows it).
  ovx_u16 AdapterUdp() {
    own_port_ = link_.OpenUdp();
    EXPECT_NE(own_port_, 0);
    return own_port_;
  }
  // baresip (Debian baresip-core) over UDP with `account` and its start-up commands, until it
  // quits (steered by `steer_` as the events come in) or after `seconds`.
  void RunBaresip(const std::string& account, const std::vector<std::string>& commands, int seconds) {
    const int status = baresip_.Run(account, commands, seconds, [this] { ServeOnce(); });
    baresip_log_ = baresip_.Log();
    EXPECT_EQ(status, 0) << baresip_log_;
  }
  // baresip calling the adapter directly.
  void BaresipDials(int seconds) {
    const ovx_u16 port = AdapterUdp();
    ASSERT_NE(port, 0);
    OwnTransport();
    RunBaresip("<sip:bob@127.0.0.1>;regint=0", {"/dial sip:alice@127.0.0.1:" + std::to_string(port)}, seconds);
  }
  // The adapter's sent messages whose first line starts with `start` and whose CSeq names
  // `method`.
  std::vector<std::string> SentTexts(const std::string& start, const std::string& method) const {
    std::vector<std::string> out;
    for (const RecordedSend& r : sent_) {
      const std::size_t cseq = r.text.find("\r\nCSeq: ");
      if (r.text.rfind(start, 0) != 0 || cseq == std::string::npos) continue;
      const std::size_t end = r.text.find("\r\n", cseq + 2);
      const std::string value = r.text.substr(cseq + 2, end - cseq - 2);
      if (value.size() > method.size() && value.compare(value.size() - method.size() - 1, std::string::npos, " " + method) == 0) {
        out.push_back(r.text);
      }
    }
    return out;
  }

  std::string answer_sdp_ = kAnswer;
  ovx_u16 own_port_ = 0;
  bool own_tcp_ = false;  // our Contact names TCP
  std::string baresip_log_;
  using Received = PeerLink::Received;
  // The adapter's sockets, and what came in on them.
  PeerLink link_{this};
  BaresipPeer baresip_{device_.Folder()};
  // Steers the peer (baresip's commands) once the double has answered an event.
  std::function<void(const Seen&)> steer_;
  bool refer_out_ = false;
  std::vector<Seen> seen_;
  std::deque<Seen> due_;
  const void* answering_ = nullptr;  // the call context of the event the double answers
  bool cancel_ = false;
  std::string busy_user_;  // calls to this user are refused 486
  std::string call_id_ = "call@sipp";
};
