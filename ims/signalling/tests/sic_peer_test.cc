// Module 23's requests against sipp on 127.0.0.1: the adapter's datagrams go to sipp's port,
// sipp's answers come back through the incoming road (decoding, the dialog's transaction, the
// completion callback) to the module and the application. Timers run on the manual clock; only
// the peer is waited for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "ims/signalling/tests/sic_fixture.h"
#include "ims/signalling/tests/pcmu_stream.h"
#include "ims/signalling/tests/wire_answer.h"

extern char** environ;

namespace {

constexpr ovx_u16 kCall = 0x0301;

class SicPeer : public SicTest {
 protected:
  static SicPeer* g;

  void SetUp() override {
    SicTest::SetUp();
    g = this;
    ovx_sic_env_st env = ovx_sic_env();
    env.ssa = ovx_ssa_process_mesg;
    ovx_sic_set_env(&env);
    sock_ = BoundLoopbackSocket(SOCK_DGRAM, &own_port_);
    ASSERT_GE(sock_, 0);
    Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    const ovx_u8 own[4] = {127, 0, 0, 1};
    std::copy(own, own + 4, Cfg()->self_addr);
    Cfg()->self_port = own_port_;
    const int probe = BoundLoopbackSocket(SOCK_DGRAM, &sipp_port_);
    close(probe);
    send_hook_ = [](const RecordedSend& s) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(s.port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const ssize_t n = sendto(g->sock_, s.text.data(), s.text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      return n == static_cast<ssize_t>(s.text.size()) ? OVX_SUCCESS : OVX_FAILURE;
    };
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (sock_ >= 0) close(sock_);
    SicTest::TearDown();
    g = nullptr;
  }

  // sipp as the peer with the scenario's steps, for `calls` calls; with `remote` it is the
  // client and its scenario sends to that address first.
  void StartSipp(const std::string& name, const std::string& steps, int calls = 1, const std::string& remote = "") {
    const auto path = device_.Folder() / (name + ".xml");
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" << name << "\">\n"
                        << steps << "</scenario>\n";
    out_ = device_.Folder() / (name + ".out");
    const std::string file = path.string(), port = std::to_string(sipp_port_), count = std::to_string(calls),
                      out = out_.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<const char*> argv = {"sipp", "-sf", file.c_str(), "-i", "127.0.0.1", "-p", port.c_str(), "-m",
                                     count.c_str(), "-timeout", "20s", "-timeout_error", "-nostdin"};
    if (!remote.empty()) argv.push_back(remote.c_str());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "sipp", &actions, nullptr, const_cast<char**>(argv.data()), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // sipp's exit status once it ended (it ends after its calls).
  int SippStatus() {
    int status = -1;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string SippOutput() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The peer's next datagram within the wait, and the port it came from.
  std::string Receive(int ms, ovx_u16* from = nullptr) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    char buf[65536];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (from != nullptr) *from = ntohs(peer.sin_port);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // Hands the peer's requests to the adapter as they come (the answers go back to the port
  // each came from) until one of the method arrived, or the wait ends; its text.
  std::string AwaitRequest(const std::string& method) {
    for (int round = 0; round < 80; ++round) {
      ovx_u16 from = 0;
      const std::string text = Receive(250, &from);
      if (text.empty()) continue;
      EXPECT_EQ(Deliver(text, false, 0, "127.0.0.1", from), OVX_SUCCESS) << text;
      if (text.starts_with(method + " ")) return text;
    }
    ADD_FAILURE() << "no " << method << " from the peer\n" << SippOutput();
    return {};
  }

  // The media manager's capabilities for the OPTIONS module 23 asked about (one audio stream
  // with PCMU) when it asked, then the application's confirmation: the answer goes out.
  void AnswerCapabilities() {
    if (mmi_reqs_.empty()) {
      const ovx_api_msg_st* ind = LastApp(66);
      ASSERT_NE(ind, nullptr) << Log();
      ovx_sic_req_st cfm;
      cfm.call_id = ind->header.call_id;
      cfm.result = 1;
      ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_CFM, &cfm), OVX_SUCCESS);
      return;
    }
    ovx_sic_media_caps_resp_st caps;
    caps.call_id = mmi_reqs_.back().call_id;
    caps.result = 1;
    caps.streams.push_back(PcmuAudioStream({127, 0, 0, 1}, 40000));
    ASSERT_EQ(Send(OVX_MSG_MMI_MEDIA_CAPS_RESP, &caps), OVX_SUCCESS);
    ASSERT_NE(LastApp(66), nullptr) << Log();
    ovx_sic_req_st cfm;
    cfm.call_id = caps.call_id;
    cfm.result = 1;
    ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_CFM, &cfm), OVX_SUCCESS);
  }

  // The engine's own address as a peer's request target.
  std::string Target() const { return "sip:alice@127.0.0.1:" + std::to_string(own_port_); }

  // Hands the peer's datagrams to the adapter until a final response came. sipp may not listen
  // yet when the request first goes: the transaction's retransmissions (on the manual clock)
  // reach it then.
  std::string AwaitFinal() {
    for (int round = 0; round < 40; ++round) {
      const std::string text = Receive(250);
      if (text.empty()) {
        Advance(500);
        continue;
      }
      // Answers to other requests (the readiness probes) are not this request's.
      if (sent_.empty() || HeaderValue(text, "Call-ID") != HeaderValue(sent_.back().text, "Call-ID")) continue;
      EXPECT_EQ(Deliver(text, false, 0, "127.0.0.1", sipp_port_), OVX_SUCCESS) << text;
      if (text.starts_with("SIP/2.0 ") && !text.starts_with("SIP/2.0 1")) return text;
    }
    std::string sends;
    for (const RecordedSend& s : sent_) sends += s.host + ":" + std::to_string(s.port) + "\n" + s.text;
    ADD_FAILURE() << "no final response from sipp\n" << SippOutput() << sends;
    return {};
  }

  ovx_sic_req_st Req() {
    ovx_sic_req_st req;
    req.call_id = kCall;
    req.app_id = 5;
    req.destination.address.text = "bob@127.0.0.1:" + std::to_string(sipp_port_);
    req.destination.address_type = 3;
    return req;
  }

  static std::string Answer(const std::string& code, const std::string& extra = "") {
    return "  <send><![CDATA[\nSIP/2.0 " + code + "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]sipp\n"
           "[last_Call-ID:]\n[last_CSeq:]\n" + extra + "Content-Length: 0\n\n]]></send>\n";
  }
  // A received request of the method whose text must match the expression.
  static std::string Expect(const std::string& method, const std::string& regexp, const std::string& where = "msg") {
    static int n = 0;
    const std::string var = "v" + std::to_string(++n);
    return "  <recv request=\"" + method + "\">\n    <action><ereg regexp=\"" + regexp + "\" search_in=\"" + where +
           "\" check_it=\"true\" assign_to=\"" + var + "\"/></action>\n  </recv>\n  <Reference variables=\"" + var +
           "\"/>\n";
  }

  int sock_ = -1;
  ovx_u16 own_port_ = 0, sipp_port_ = 0;
  pid_t pid_ = -1;
  std::filesystem::path out_;
};

SicPeer* SicPeer::g = nullptr;

TEST_F(SicPeer, MessageIsAnsweredBySipp) {
  StartSipp("message", Expect("MESSAGE", "Content-Type: text/plain") + Answer("200 OK"));
  ovx_sic_req_st req = Req();
  ovx_msg_body_st body;
  body.content_type.text = "text/plain";
  body.value = "hello";
  req.bodies.bodies.push_back(body);
  req.bodies.content_type.text = "text/plain";
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ASSERT_FALSE(sent_.empty()) << Log();
  EXPECT_TRUE(AwaitFinal().starts_with("SIP/2.0 200"));
  EXPECT_EQ(SippStatus(), 0) << SippOutput();
  const auto& resp = LastPayload<ovx_message_resp_st>(63);
  EXPECT_EQ(resp.result, 1);
  EXPECT_EQ(resp.response_code, 200u);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicPeer, OptionsCarriesTheCapabilitySdpAndTakesTheAnswersStreams) {
  const std::string sdp = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                          "m=video 40000 RTP/AVP 96\na=rtpmap:96 H263-2000/90000\n";
  StartSipp("options", Expect("OPTIONS", "a=type:videolive", "body") +
                           "  <send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]sipp\n"
                           "[last_Call-ID:]\n[last_CSeq:]\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
                           sdp + "]]></send>\n");
  ovx_sic_req_st req = Req();
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS);
  EXPECT_TRUE(AwaitFinal().starts_with("SIP/2.0 200"));
  EXPECT_EQ(SippStatus(), 0) << SippOutput();
  const auto& resp = LastPayload<ovx_options_resp_st>(64);
  EXPECT_EQ(resp.value_01, 200u);
  EXPECT_EQ(resp.streams.streams.size(), 1u);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicPeer, PublishItsRefreshWithTheEntityTagAndA423) {
  StartSipp("publish", Expect("PUBLISH", "Event: presence") + Answer("200 OK", "SIP-ETag: e1-sipp\nExpires: 60\n"));
  ovx_sic_req_st req = Req();
  req.event_package.text = "presence";
  req.duration = 60;
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  EXPECT_TRUE(AwaitFinal().starts_with("SIP/2.0 200"));
  EXPECT_EQ(SippStatus(), 0) << SippOutput();
  const auto& first = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(first.entity_tag.text, "e1-sipp");
  EXPECT_EQ(first.duration, 60u);
  // The application's refresh names the publication.
  ovx_header_st h;
  h.name.text = "SIP-If-Match";
  h.value.text = first.entity_tag.text;
  req.headers.headers.push_back(h);
  StartSipp("refresh", Expect("PUBLISH", "SIP-If-Match: e1-sipp") +
                           Answer("423 Interval Too Brief", "Min-Expires: 1800\n"));
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  EXPECT_TRUE(AwaitFinal().starts_with("SIP/2.0 423"));
  EXPECT_EQ(SippStatus(), 0) << SippOutput();
  const auto& brief = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(brief.response_code, 423u);
  EXPECT_EQ(brief.duration, 1800u);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

TEST_F(SicPeer, SubscribeAcceptedAndRefusedWithRetryAfter) {
  StartSipp("subscribe", Expect("SUBSCRIBE", "Event: presence") + Answer("200 OK", "Expires: 600\n"));
  ovx_sic_req_st req = Req();
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  EXPECT_TRUE(AwaitFinal().starts_with("SIP/2.0 200"));
  EXPECT_EQ(SippStatus(), 0) << SippOutput();
  ASSERT_NE(Ctx(kCall), nullptr);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_02_SUBSCRIBED);
  EXPECT_EQ(Ctx(kCall)->timer_kind, OVX_TIMER_TYPE_SUBS_REFRESH);

  // Another subscription the peer cannot take now: its retry waits for the Retry-After.
  StartSipp("busy", Expect("SUBSCRIBE", "Expires: 3600") + Answer("503 Service Unavailable", "Retry-After: 30\n"));
  req.call_id = kCall + 1;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS);
  EXPECT_TRUE(AwaitFinal().starts_with("SIP/2.0 503"));
  EXPECT_EQ(SippStatus(), 0) << SippOutput();
  ASSERT_NE(Ctx(kCall + 1), nullptr);
  EXPECT_EQ(Ctx(kCall + 1)->state, OVX_SIC_04_AWT_RETRY);
  EXPECT_EQ(Ctx(kCall + 1)->timer_kind, OVX_TIMER_TYPE_SUBS_RETRY);
}

// A request sipp sends to the engine, with its body.
std::string Outgoing(const std::string& method, const std::string& extra, const std::string& body) {
  return "  <send retrans=\"500\"><![CDATA[\n" + method + " sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\nFrom: <sip:bob@[local_ip]:[local_port]>;tag=[pid]s\n"
         "To: <sip:alice@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 " + method + "\nMax-Forwards: 70\n" +
         extra + "Content-Length: [len]\n\n" + body + "]]></send>\n";
}

// MESSAGE and OPTIONS from sipp to the engine: the MESSAGE is answered 200 before the
// application hears of it; the OPTIONS is answered with the capability SDP once the media
// A subscription over a stream line to a peer on a real loopback TCP listener: the SUBSCRIBE and
// its refresh go on the one connection the adapter opened; once the peer closed it, the next
// refresh connects again and goes on the new connection.
class SicTcpPeer : public SicPeer {
 protected:
  static SicTcpPeer* t;
  void SetUp() override {
    SicPeer::SetUp();
    t = this;
    listener_ = BoundLoopbackSocket(SOCK_STREAM, &listen_port_);
    ASSERT_GE(listener_, 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    connect_hook_ = [](const char* host, ovx_u16 port, ovx_u16* fd) -> ovx_return_t {
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      if (c < 0 || inet_pton(AF_INET, host, &to.sin_addr) != 1 ||
          connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (c >= 0) close(c);
        return OVX_FAILURE;
      }
      *fd = static_cast<ovx_u16>(c);
      t->clients_.push_back(c);
      return OVX_SUCCESS;
    };
    send_hook_ = [](const RecordedSend& s) -> ovx_return_t {
      if (s.transport != 2) return OVX_FAILURE;
      return write(static_cast<int>(s.fd), s.text.data(), s.text.size()) == static_cast<ssize_t>(s.text.size())
                 ? OVX_SUCCESS
                 : OVX_FAILURE;
    };
    close_hook_ = [](ovx_u16 fd) {
      auto& c = t->clients_;
      if (std::erase(c, static_cast<int>(fd)) > 0) close(fd);
    };
  }
  void TearDown() override {
    for (int c : clients_) close(c);
    for (int p : peers_) close(p);
    if (listener_ >= 0) close(listener_);
    SicPeer::TearDown();
  }
  // The peer accepts the adapter's next connection.
  int Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    const int c = accept(listener_, nullptr, nullptr);
    if (c >= 0) peers_.push_back(c);
    return c;
  }
  // One whole message (no body) read from the socket.
  static std::string ReadMessage(int fd) {
    std::string text;
    while (text.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }
  // The peer answers `request` 200 on its side `peer`; the adapter reads it from `fd`.
  void Answer(int peer, const std::string& request, ovx_u16 fd) {
    const std::string answer =
        AnswerTo(request, 200, "Expires: 600\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(listen_port_) +
                                   ";transport=tcp>\r\n");
    ASSERT_EQ(write(peer, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    const std::string got = ReadMessage(fd);
    ASSERT_EQ(got, answer);
    ASSERT_EQ(Deliver(got, true, fd, "127.0.0.1", listen_port_), OVX_SUCCESS) << Log();
  }

  int listener_ = -1;
  ovx_u16 listen_port_ = 0;
  std::vector<int> clients_, peers_;
};
SicTcpPeer* SicTcpPeer::t = nullptr;

TEST_F(SicTcpPeer, SubscriptionRefreshesGoOnItsConnectionAndConnectAgainOnceClosed) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->transport_mode = 1;
  Cfg()->proxy_port = 0;  // no proxy: the destination's own port
  ovx_sic_req_st req = Req();
  req.destination.address.text = "bob@127.0.0.1:" + std::to_string(listen_port_);
  req.bit_mask = 0x2;
  req.event_package.text = "presence";
  req.duration = 3600;
  ASSERT_EQ(Send(OVX_MSG_PA_SUBSCRIBE_REQ, &req), OVX_SUCCESS) << Log();
  ASSERT_EQ(clients_.size(), 1u) << Log();
  const ovx_u16 first = static_cast<ovx_u16>(clients_[0]);
  const int peer = Accept();
  ASSERT_GE(peer, 0);
  const std::string subscribe = ReadMessage(peer);
  ASSERT_TRUE(subscribe.starts_with("SUBSCRIBE ")) << subscribe;
  EXPECT_TRUE(HeaderValue(subscribe, "Via").starts_with("SIP/2.0/TCP ")) << subscribe;
  Answer(peer, subscribe, first);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_02_SUBSCRIBED) << Log();

  Advance(300000);  // half the granted 600 s
  const std::string refresh = ReadMessage(peer);
  ASSERT_TRUE(refresh.starts_with("SUBSCRIBE ")) << refresh << Log();
  EXPECT_EQ(HeaderValue(refresh, "CSeq"), "2 SUBSCRIBE");
  EXPECT_EQ(HeaderValue(refresh, "Call-ID"), HeaderValue(subscribe, "Call-ID"));
  EXPECT_EQ(opened_.size(), 1u) << "no second connection while the first is open";
  Answer(peer, refresh, first);

  // The peer closes; the adapter sees the close on its side.
  close(peer);
  std::erase(peers_, peer);
  EXPECT_EQ(ReadMessage(first), "");
  ASSERT_EQ(ConnEvent(OVX_NW_API_CLOSE_CONN_IND, first, "127.0.0.1", listen_port_), OVX_SUCCESS);
  Advance(300000);
  ASSERT_EQ(opened_.size(), 2u) << Log();
  const int again = Accept();
  ASSERT_GE(again, 0);
  const std::string third = ReadMessage(again);
  ASSERT_TRUE(third.starts_with("SUBSCRIBE ")) << third << Log();
  EXPECT_EQ(HeaderValue(third, "CSeq"), "3 SUBSCRIBE");
  EXPECT_EQ(HeaderValue(third, "Call-ID"), HeaderValue(subscribe, "Call-ID"));
  Answer(again, third, opened_[1]);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_02_SUBSCRIBED);
}

// manager gave the capabilities and the application confirmed.
TEST_F(SicPeer, MessageAndOptionsFromSippAreAnswered) {
  AddApp(5, true, {"INVITE", "MESSAGE", "OPTIONS"});
  const std::string remote = "127.0.0.1:" + std::to_string(own_port_);
  StartSipp("in-message",
            Outgoing("MESSAGE", "Content-Type: text/plain\n", "hello from sipp") +
                "  <recv response=\"200\"/>\n",
            1, remote);
  ASSERT_FALSE(AwaitRequest("MESSAGE").empty());
  EXPECT_EQ(SippStatus(), 0) << SippOutput() << Log();
  const auto& ind = LastPayload<ovx_message_ind_st>(65);
  EXPECT_EQ(ind.sender.address.text, "bob@127.0.0.1");
  ASSERT_EQ(ind.bodies.bodies.size(), 1u);
  EXPECT_EQ(ind.bodies.bodies[0].value, "hello from sipp");

  StartSipp("in-options",
            Outgoing("OPTIONS", "Accept: application/sdp\n", "") +
                "  <recv response=\"200\">\n    <action><ereg regexp=\"m=audio 0 RTP/AVP 0\" search_in=\"body\" "
                "check_it=\"true\" assign_to=\"m\"/></action>\n  </recv>\n  <Reference variables=\"m\"/>\n",
            1, remote);
  ASSERT_FALSE(AwaitRequest("OPTIONS").empty());
  AnswerCapabilities();
  EXPECT_EQ(SippStatus(), 0) << SippOutput() << Log();
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

// A reginfo document for alice's registration with these contacts, checked by xmllint.
std::string Reginfo(const std::filesystem::path& dir, int version, const char* state, const std::string& contacts) {
  const std::string doc = "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"" +
                          std::to_string(version) + "\" state=\"full\"><registration aor=\"sip:alice@127.0.0.1\" "
                          "id=\"a1\" state=\"" + state + "\">" + contacts + "</registration></reginfo>\n";
  const auto file = dir / ("reginfo" + std::to_string(version) + ".xml");
  std::ofstream(file) << doc;
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << doc;
  return doc;
}

// The registration's reg-event subscription against sipp: sipp accepts the SUBSCRIBE and sends
// two NOTIFYs with crafted reginfo (the registration in state init, then its contacts: one of
// this host expired, one on probation with a retry-after, one of another host); their contact
// events reach the registration manager.
TEST_F(SicPeer, RegEventNotifiesFromSippReachTheRegistrationManager) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  ASSERT_FALSE(line->users.empty());
  // The subscription goes to the associated URI, which names sipp's port.
  const std::string aor = "alice@127.0.0.1:" + std::to_string(sipp_port_);
  line->users[0].assoc[0].assign(1, line->users[0].user);
  line->users[0].assoc[0][0].address.text = aor;
  const std::string own = "127.0.0.1:" + std::to_string(own_port_);
  const std::string first = Reginfo(device_.Folder(), 0, "init", "");
  const std::string second = Reginfo(
      device_.Folder(), 1, "active",
      "<contact id=\"c1\" state=\"terminated\" event=\"expired\"><uri>sip:alice_12@" + own + "</uri></contact>"
      "<contact id=\"c2\" state=\"terminated\" event=\"probation\" retry-after=\"30\"><uri>sip:alice_9@" + own +
      "</uri></contact><contact id=\"c3\" state=\"terminated\" event=\"expired\"><uri>sip:alice_7@10.9.9.9</uri>"
      "</contact>");
  // From and To of the NOTIFYs are the SUBSCRIBE's To (with sipp's tag) and From.
  auto notify = [](int cseq, const std::string& doc) {
    return "  <send><![CDATA[\nNOTIFY [$contact] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
           "From: [$from];tag=[pid]sipp\nTo: [$to]\n[last_Call-ID:]\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\nMax-Forwards: 70\nEvent: reg\nSubscription-State: active;expires=600\n"
           "Contact: <sip:reg@[local_ip]:[local_port]>\nContent-Type: application/reginfo+xml\n"
           "Content-Length: [len]\n\n" + doc + "]]></send>\n";
  };
  StartSipp("reg-event",
            "  <recv request=\"SUBSCRIBE\">\n    <action>\n"
            "      <ereg regexp=\"Event: reg\" search_in=\"msg\" check_it=\"true\" assign_to=\"e\"/>\n"
            "      <ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" "
            "assign_to=\"c0,contact\"/>\n"
            "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" assign_to=\"to\"/>\n"
            "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" assign_to=\"from\"/>\n"
            "    </action>\n  </recv>\n  <Reference variables=\"e,c0\"/>\n" +
                Answer("200 OK", "Expires: 600\nContact: <sip:reg@[local_ip]:[local_port]>\n") + notify(1, first) +
                "  <recv response=\"200\"/>\n" + notify(2, second) + "  <recv response=\"200\"/>\n");
  ASSERT_EQ(ovx_sic_reg_event_subscribe(&glb_), OVX_SUCCESS);
  ASSERT_FALSE(sent_.empty()) << Log();
  EXPECT_TRUE(sent_[0].text.starts_with("SUBSCRIBE sip:" + aor)) << sent_[0].text;
  for (int round = 0; round < 80 && regm_.size() < 2; ++round) {
    ovx_u16 from = 0;
    const std::string text = Receive(250, &from);
    if (text.empty()) {
      Advance(500);
      continue;
    }
    EXPECT_EQ(Deliver(text, false, 0, "127.0.0.1", from), OVX_SUCCESS) << text;
  }
  // sipp's own retransmissions, if any, are answered too until it has its two answers.
  for (int round = 0; round < 8; ++round) {
    ovx_u16 from = 0;
    const std::string text = Receive(100, &from);
    if (!text.empty()) (void)Deliver(text, false, 0, "127.0.0.1", from);
  }
  EXPECT_EQ(SippStatus(), 0) << SippOutput() << Log();
  EXPECT_EQ(regm_asked_, (std::vector<std::string>{"alice@127.0.0.1"}));
  ASSERT_EQ(regm_.size(), 2u) << Log();
  EXPECT_EQ(regm_[0].second.kind, OVX_SIC_REGINFO_TERMINATED);
  EXPECT_EQ(regm_[0].second.app_id, 12u);
  EXPECT_EQ(regm_[0].second.event, 5);
  EXPECT_EQ(regm_[1].second.app_id, 9u);
  EXPECT_EQ(regm_[1].second.event, 7);
  EXPECT_EQ(regm_[1].second.wait_ms, 30000u);
  ovx_sic_ctx_st* reg = Ctx(OVX_SIC_REG_CALL_ID);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->state, OVX_SIC_02_SUBSCRIBED);
  EXPECT_EQ(Data()->reg.last_version, 1);
}

// sipsak's probes: an OPTIONS and a MESSAGE.
TEST_F(SicPeer, SipsakProbesAreAnswered) {
  AddApp(5, true, {"INVITE", "MESSAGE", "OPTIONS"});
  auto sipsak = [&](const std::string& name, std::vector<std::string> args) {
    out_ = device_.Folder() / (name + ".out");
    const std::string out = out_.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all = {"sipsak", "-s", Target(), "-H", "127.0.0.1", "-l", std::to_string(sipp_port_), "-vv"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "sipsak", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  };
  // sipsak's OPTIONS accepts only text/plain: no capabilities are asked for, the answer is a
  // plain 200.
  sipsak("sipsak-options", {});
  ASSERT_FALSE(AwaitRequest("OPTIONS").empty());
  EXPECT_TRUE(mmi_reqs_.empty());
  AnswerCapabilities();
  EXPECT_EQ(SippStatus(), 0) << SippOutput() << Log();
  EXPECT_NE(SippOutput().find("200 OK"), std::string::npos) << SippOutput();

  // The MESSAGE from a file (sipsak adds its Via).
  const auto file = device_.Folder() / "message.sip";
  std::ofstream(file) << "MESSAGE " << Target() << " SIP/2.0\r\nFrom: <sip:carol@127.0.0.1>;tag=c1\r\nTo: <" << Target()
                      << ">\r\nCall-ID: sipsak-message@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
                         "Content-Type: text/plain\r\nContent-Length: 17\r\n\r\nprobe from sipsak";
  sipsak("sipsak-message", {"-f", file.string()});
  ASSERT_FALSE(AwaitRequest("MESSAGE").empty());
  EXPECT_EQ(SippStatus(), 0) << SippOutput() << Log();
  const auto& ind = LastPayload<ovx_message_ind_st>(65);
  EXPECT_EQ(ind.sender.address.text, "carol@127.0.0.1");
  ASSERT_EQ(ind.bodies.bodies.size(), 1u);
  EXPECT_EQ(ind.bodies.bodies[0].value, "probe from sipsak");
  EXPECT_EQ(CtxInUse(), 0u);
}

// kamailio's presence server (presence with presence_xml) as the peer of PUBLISH: the entity
// tag it gives, the refresh naming it, and 423 below its minimum expiry.
class SicKamailio : public SicPeer {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << std::ifstream(device_.Folder() / "kamailio" / "kamailio.log").rdbuf();
    SicPeer::TearDown();
  }

  void StartPresence(int min_expires) {
    namespace fs = std::filesystem;
    const fs::path dir = device_.Folder() / "kamailio";
    fs::create_directories(dir);
    // The table files Debian's kamailio ships for db_text.
    fs::copy("/usr/share/kamailio/dbtext/kamailio", dir / "db", fs::copy_options::recursive);
    std::ifstream in(fs::path(KAMAILIO_DIR) / "presence.cfg");
    std::stringstream s;
    s << in.rdbuf();
    std::string cfg = s.str();
    auto put = [&](const std::string& key, const std::string& value) {
      for (std::size_t at; (at = cfg.find(key)) != std::string::npos;) cfg.replace(at, key.size(), value);
    };
    put("@PORT@", std::to_string(sipp_port_));
    put("@DBDIR@", (dir / "db").string());
    put("@MINEXP@", std::to_string(min_expires));
    std::ofstream(dir / "kamailio.cfg") << cfg;
    const std::string file = (dir / "kamailio.cfg").string(), run = dir.string(), log = (dir / "kamailio.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"kamailio", "-DD", "-E", "-f", file.c_str(), "-Y", run.c_str(), "-m", "32", "-M", "8", nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "kamailio", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it answers an OPTIONS (405).
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sipp_port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100; ++i) {
      const std::string probe = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(own_port_) +
                                ";branch=z9hG4bKprobe" + std::to_string(i) +
                                "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: probe" +
                                std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
      (void)sendto(sock_, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (!Receive(100).empty()) return;
    }
    FAIL() << "kamailio did not answer";
  }

  ovx_sic_req_st Publish(ovx_u32 duration, bool body) {
    ovx_sic_req_st req = Req();
    req.destination.address.text = "alice@127.0.0.1:" + std::to_string(sipp_port_);
    req.event_package.text = "presence";
    req.duration = duration;
    if (body) {
      ovx_msg_body_st b;
      b.content_type.text = "application/pidf+xml";
      b.value = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                "entity=\"sip:alice@127.0.0.1\"><tuple id=\"t1\"><status><basic>open</basic></status></tuple>"
                "</presence>\n";
      req.bodies.bodies.push_back(b);
      req.bodies.content_type.text = "application/pidf+xml";
    }
    return req;
  }
};

TEST_F(SicKamailio, PublishItsRefreshAndTheMinimumExpiry) {
  StartPresence(1800);
  ovx_sic_req_st req = Publish(3600, true);
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  ASSERT_TRUE(AwaitFinal().starts_with("SIP/2.0 200"));
  const auto first = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.duration, 3600u);
  ASSERT_FALSE(first.entity_tag.text.empty());

  // The refresh names the publication by its tag and gets a new one.
  ovx_sic_req_st refresh = Publish(3600, false);
  ovx_header_st h;
  h.name.text = "SIP-If-Match";
  h.value.text = first.entity_tag.text;
  refresh.headers.headers.push_back(h);
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &refresh), OVX_SUCCESS);
  ASSERT_TRUE(AwaitFinal().starts_with("SIP/2.0 200"));
  const auto second = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(second.result, 1);
  EXPECT_FALSE(second.entity_tag.text.empty());
  EXPECT_NE(second.entity_tag.text, first.entity_tag.text);

  // A tag the server does not know is refused (this server answers with an error of its own
  // rather than 412); the refusal reaches the application as it came.
  refresh.headers.headers[0].value.text = "no-such-tag";
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &refresh), OVX_SUCCESS);
  const std::string unknown = AwaitFinal();
  ASSERT_GE(unknown.size(), 11u);
  const ovx_u32 code = static_cast<ovx_u32>(std::stoul(unknown.substr(8, 3)));
  EXPECT_GE(code, 400u) << unknown;
  EXPECT_EQ(LastPayload<ovx_publish_resp_st>(62).response_code, code);
  EXPECT_EQ(LastPayload<ovx_publish_resp_st>(62).result, 0);

  // Below the server's minimum: 423 with its Min-Expires.
  ovx_sic_req_st brief = Publish(60, true);
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &brief), OVX_SUCCESS);
  const std::string short_answer = AwaitFinal();
  ASSERT_TRUE(short_answer.starts_with("SIP/2.0 423")) << short_answer;
  const auto& refused = LastPayload<ovx_publish_resp_st>(62);
  EXPECT_EQ(refused.response_code, 423u);
  EXPECT_EQ(refused.duration, 1800u);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
}

}  // namespace
