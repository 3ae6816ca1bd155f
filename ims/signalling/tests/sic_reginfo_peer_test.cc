// The registration and its reg-event subscription end to end against kamailio on 127.0.0.1
// (tests/interop/kamailio/reginfo.cfg): the registration manager, the SIP interface controller
// and the adapter are the real modules; the REGISTER, the SUBSCRIBE and every answer and NOTIFY
// go over a real UDP socket. kamailio is the registrar (digest, P-Associated-URI, a Service-Route
// naming itself) and, with pua_reginfo and presence_reginfo, the reg-event server whose
// documents are its own view of the registration. Timers run on the manual clock; only the peer
// is waited for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "ims/signalling/src/sic.h"
#include "ims/signalling/tests/kamailio_registrar.h"
#include "ims/signalling/tests/regm_fixture.h"
#include "ims/signalling/tests/wire_answer.h"

namespace {

namespace fs = std::filesystem;

const char* const kModules[] = {"presence.so", "presence_reginfo.so", "pua.so", "pua_reginfo.so", "htable.so",
                                "registrar.so", "usrloc.so", "auth_db.so", "db_text.so"};

class RegEventKamailio : public RegmTest {
 protected:
  static RegEventKamailio* g;

  void SetUp() override {
    if (std::system("command -v kamailio > /dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    for (const char* m : kModules) {
      if (!fs::exists(fs::path("/usr/lib/x86_64-linux-gnu/kamailio/modules") / m)) {
        GTEST_SKIP() << "kamailio module " << m << " is missing (kamailio-presence-modules)";
      }
    }
    real_sic_ = true;
    started_ = true;
    RegmTest::SetUp();
    g = this;
    // Every module is the real one: REGM's requests go to the adapter and module 23.
    ovx_rgm_set_module_sender(nullptr);
    ovx_sic_set_env(nullptr);
    sock_ = BoundLoopbackSocket(SOCK_DGRAM, &own_port_);
    ASSERT_GE(sock_, 0);
    Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    const ovx_u8 own[4] = {127, 0, 0, 1};
    std::copy(own, own + 4, Cfg()->self_addr);
    Cfg()->self_port = own_port_;
    Cfg()->non_ims_auth = 1;  // kamailio's digest with the line's password
    Cfg()->proxy_port = 0;    // requests go where their routes say
    ovx_line_data_st* line = nullptr;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
    line->auth_key = "alice";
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
    if (HasFailure()) std::cerr << kamailio_.Log() << Log();
    kamailio_.Stop();
    if (sock_ >= 0) close(sock_);
    if (started_) RegmTest::TearDown();
    g = nullptr;
  }

  void DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) override {
    if (owner == OVX_INT_MODULE_SIC) {
      (void)ovx_sic_process_mesg(m);
    } else {
      RegmTest::DeliverTimer(m, owner);
    }
  }

  // kamailio with the reginfo set-up on a free port of its own folder; ready once it answers.
  void StartKamailio(int max_expires) {
    const std::string error =
        kamailio_.Start(KAMAILIO_DIR, device_.Folder(), 1, "reginfo.cfg", {max_expires, true});
    ASSERT_EQ(error, "") << kamailio_.Log();
    port_ = kamailio_.port();
    ovx_line_data_st* line = nullptr;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
    line->registrar = ovx_transport_addr_st{};
    line->registrar.type = OVX_TRANSPORT_ADDR_IPV4;
    line->registrar.ipv4 = {127, 0, 0, 1};
    line->registrar.port = port_;
  }

  std::string Receive(int ms) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    char buf[65536];
    const ssize_t n = recv(sock_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // Hands everything kamailio sends to the adapter until `done` holds or the wait (in rounds of
  // 250 ms) ends; the NOTIFY requests seen are kept in order.
  void Serve(const std::function<bool()>& done, int rounds = 40) {
    for (int round = 0; round < rounds && !done(); ++round) {
      const std::string text = Receive(250);
      if (text.empty()) continue;
      if (text.starts_with("NOTIFY ")) notifies_.push_back(text);
      EXPECT_EQ(Deliver(text, false, 0, "127.0.0.1", port_), OVX_SUCCESS) << text;
    }
  }

  std::string Sent(const std::string& method) const {
    for (const RecordedSend& s : sent_) {
      if (s.text.starts_with(method + " ")) return s.text;
    }
    return {};
  }

  bool started_ = false;  // the harness was set up (not skipped before it)
  int sock_ = -1;
  ovx_u16 own_port_ = 0, port_ = 0;
  KamailioRegistrar kamailio_;
  std::vector<std::string> notifies_;
};
RegEventKamailio* RegEventKamailio::g = nullptr;

// The body of a NOTIFY.
std::string Body(const std::string& message) {
  const std::size_t at = message.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : message.substr(at + 4);
}

// Registered with kamailio, the engine subscribes to its reg event; the first NOTIFY's reginfo
// shows the registration with the engine's contact, which the registration manager owns, so the
// subscription takes the documents that follow. kamailio then lets the short registration
// expire without a refresh (the manual clock does not reach it): its document shows the
// registration terminated, the registration manager reports the loss to the application and
// lets the registration go, and with it the reg subscription.
TEST_F(RegEventKamailio, RegisteredSubscribedAndTheExpirySeenThroughReginfo) {
  StartKamailio(5);
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_NE(ctx, nullptr);
  Serve([&] { return ctx->state == OVX_RGM_03_REGISTERED; });
  ASSERT_EQ(ctx->state, OVX_RGM_03_REGISTERED) << Log();
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Result(cfm[0]), 1);

  // The reg subscription went out after the success: to the associated URI kamailio gave, by
  // the Service-Route (kamailio itself).
  ovx_sic_ctx_st* reg = ovx_sic_find_ctx(ovx_sic_data(&glb_), OVX_SIC_REG_CALL_ID);
  ASSERT_NE(reg, nullptr) << Log();
  const std::string subscribe = Sent("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty()) << Log();
  EXPECT_TRUE(subscribe.starts_with("SUBSCRIBE sip:alice@ims.example SIP/2.0\r\n")) << subscribe;
  EXPECT_EQ(HeaderValue(subscribe, "Event"), "reg");
  EXPECT_EQ(HeaderValue(subscribe, "Expires"), "10800");
  EXPECT_EQ(HeaderValue(subscribe, "Route"), "<sip:127.0.0.1:" + std::to_string(port_) + ";lr>");

  // The first NOTIFY: kamailio's document of the registration, the engine's contact active.
  Serve([&] { return !notifies_.empty() && reg->state == OVX_SIC_02_SUBSCRIBED; });
  ASSERT_FALSE(notifies_.empty()) << Log();
  const std::string first = Body(notifies_[0]);
  EXPECT_NE(first.find("version=\"0\""), std::string::npos) << first;
  EXPECT_NE(first.find("aor=\"sip:alice@ims.example\""), std::string::npos) << first;
  EXPECT_NE(first.find("<uri>sip:alice@127.0.0.1:" + std::to_string(own_port_) + "</uri>"), std::string::npos) << first;
  ovx_sic_data_st* sic = ovx_sic_data(&glb_);
  EXPECT_EQ(reg->state, OVX_SIC_02_SUBSCRIBED);
  EXPECT_EQ(sic->reg.last_version, 0);
  EXPECT_NE(sic->reg.flags & OVX_SIC_REG_SEEN_INIT, 0) << "the registration manager did not own the document's registration";
  EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED);

  // kamailio's expiry of the 5 s registration, seen through its next document.
  app_.clear();
  Serve([&] { return CtxCount() == 0; }, 60);
  ASSERT_GE(notifies_.size(), 2u) << Log();
  const std::string expired = Body(notifies_.back());
  EXPECT_NE(expired.find("version=\"1\""), std::string::npos) << expired;
  EXPECT_NE(expired.find("state=\"terminated\""), std::string::npos) << expired;
  EXPECT_EQ(CtxCount(), 0u) << Log();
  const auto lost = Answers(OVX_REGISTER_STATUS_IND);
  ASSERT_EQ(lost.size(), 1u) << Log();
  EXPECT_EQ(lost[0]->header.app_id, 1u);
  EXPECT_EQ(Result(lost[0]), 0);
  EXPECT_EQ(Cause(lost[0]), 83);
  // The last registration gone, the reg subscription went with it; its NOTIFY was answered.
  EXPECT_EQ(ovx_sic_find_ctx(sic, OVX_SIC_REG_CALL_ID), nullptr);
  EXPECT_FALSE(sic->reg.present);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  std::size_t answered = 0;
  for (const RecordedSend& s : sent_) answered += s.text.starts_with("SIP/2.0 200") && s.text.find(" NOTIFY\r\n") != std::string::npos;
  EXPECT_EQ(answered, notifies_.size());
}

// The engine's own de-registration (Expires 0): the registration goes with kamailio's answer and
// the reg subscription with it; kamailio's NOTIFY of the terminated registration that follows
// finds no dialog and is refused 481, and nothing stays taken.
TEST_F(RegEventKamailio, OwnDeregistrationEndsTheSubscriptionAndItsLastNotifyIsRefused) {
  StartKamailio(600);
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_NE(ctx, nullptr);
  ovx_sic_data_st* sic = ovx_sic_data(&glb_);
  Serve([&] {
    const ovx_sic_ctx_st* reg = ovx_sic_find_ctx(sic, OVX_SIC_REG_CALL_ID);
    return !notifies_.empty() && reg != nullptr && reg->state == OVX_SIC_02_SUBSCRIBED;
  });
  ASSERT_EQ(ctx->state, OVX_RGM_03_REGISTERED) << Log();
  ASSERT_EQ(notifies_.size(), 1u) << Log();
  EXPECT_NE(sic->reg.flags & OVX_SIC_REG_SEEN_INIT, 0);

  ASSERT_EQ(Register(1, "sip:alice@ims.example", 0), OVX_SUCCESS);
  Serve([&] { return CtxCount() == 0 && notifies_.size() >= 2; });
  EXPECT_EQ(CtxCount(), 0u) << Log();
  ASSERT_EQ(notifies_.size(), 2u) << Log();
  EXPECT_NE(Body(notifies_[1]).find("state=\"terminated\""), std::string::npos) << notifies_[1];
  EXPECT_EQ(ovx_sic_find_ctx(sic, OVX_SIC_REG_CALL_ID), nullptr);
  EXPECT_FALSE(sic->reg.present);
  EXPECT_TRUE(Ssa()->sic_call_objects.empty());
  // The answer to the late NOTIFY.
  const std::string cseq = HeaderValue(notifies_[1], "CSeq");
  std::string answer;
  for (const RecordedSend& s : sent_) {
    if (s.text.starts_with("SIP/2.0 ") && HeaderValue(s.text, "CSeq") == cseq) answer = s.text;
  }
  EXPECT_TRUE(answer.starts_with("SIP/2.0 481")) << answer;
  // The application heard of its de-registration once, as asked, and of no loss.
  EXPECT_TRUE(Answers(OVX_REGISTER_STATUS_IND).empty());
}

}  // namespace
