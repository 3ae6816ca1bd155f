// Fixtether between the simulated GPS engine (behind the scripted modem-API server) and the
// connection manager over the RIL driver and the simulated modem on an in-process line: the
// engine's OPEN and CLOSE events and their answers, the GPC1: codes, the choice of destination
// and the links that give no address.
#include "gps/fixtether/fixtether.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "gps/fixmux/engine_records.h"
#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace gps::fixtether {
namespace {

using namespace platform::connmgr;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWait = 30000;

// An event: the link id, then 136 bytes counting up from `seed`.
Bytes EventPayload(uint32_t link, uint8_t seed) {
  Bytes out(4 + kEventBytes);
  std::memcpy(out.data(), &link, 4);
  for (size_t i = 0; i < kEventBytes; ++i) out[4 + i] = static_cast<uint8_t>(seed + i);
  return out;
}

TransportAnswer AnswerOf(const Bytes& bytes) {
  TransportAnswer answer{};
  EXPECT_EQ(bytes.size(), sizeof answer);
  std::memcpy(&answer, bytes.data(), std::min(bytes.size(), sizeof answer));
  return answer;
}

uint32_t WordAt(const TransportAnswer& answer, size_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&answer) + offset, 4);
  return v;
}

class FixtetherTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Comm\\GPRSEntries\\Internet", u"AccessPointName",
                                         u"internet"),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Comm\\GPRSEntries\\Supl", u"AccessPointName",
                                         u"supl.apn"),
              ERROR_SUCCESS);
    settings_->SetDword(ril::Root::kLocalMachine, ril::kKeyRil, "DataModeCmdDelay", 20);
    Options options;
    options.modem = [](modem::Interpreter& i) { i.set_escape_guard_ms(0); };
    Start(options);
    engine_ = std::make_unique<modem::GpsEngine>(server_);
    manager_ = std::make_unique<ConnectionManager>();
    tether_ = std::make_unique<CFixtether>(*manager_);
    ASSERT_EQ(tether_->Start(), 1u);
  }
  void TearDown() override {
    // A release without caching waits for the context's end report, which the simulated modem
    // does not send: the network ends the call first.
    EndCallFromNetwork();
    tether_.reset();
    manager_.reset();
    engine_.reset();
    Stop();
  }

  // Sends the event and waits until the engine holds `answers` answers in all.
  std::vector<TransportAnswer> Event(uint32_t event_class, const Bytes& payload, size_t answers) {
    EXPECT_TRUE(engine_->SendTransportEvent(event_class, payload));
    EXPECT_TRUE(engine_->WaitTransportAnswers(answers, kWait));
    std::vector<TransportAnswer> out;
    for (const Bytes& bytes : engine_->TransportAnswers()) out.push_back(AnswerOf(bytes));
    return out;
  }
  void EndCallFromNetwork() {
    if (!modem_ || !manager_ || manager_->Status() != CONNMGR_STATUS_CONNECTED) return;
    modem_->HangUpData();
    for (int i = 0; i < 3000 && manager_->Status() == CONNMGR_STATUS_CONNECTED; ++i) Sleep(10);
    EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);
  }
  size_t Dials() {
    size_t n = 0;
    for (const std::string& line : modem_->Transcript()) n += line == "ATD*99***1#";
    return n;
  }
  static std::string Dotted(uint32_t network_order) {
    in_addr a{network_order};
    return inet_ntoa(a);
  }

  platform::testing::TestDevice device_;
  board::VmoServer server_;
  std::unique_ptr<modem::GpsEngine> engine_;
  std::unique_ptr<ConnectionManager> manager_;
  std::unique_ptr<CFixtether> tether_;
};

TEST_F(FixtetherTest, OpenAnswersReceivedThenOpenedWithTheLocalAddress) {
  const Bytes payload = EventPayload(7, 0x40);
  const auto answers = Event(engine::kEvTransportOpen, payload, 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].two, 2u);
  EXPECT_EQ(answers[0].link, 7u);
  EXPECT_EQ(answers[0].status, kOpenReceived);
  EXPECT_EQ(Bytes(answers[0].bytes, answers[0].bytes + kEventBytes), Bytes(payload.begin() + 4, payload.end()));

  const TransportAnswer& opened = answers[1];
  EXPECT_EQ(opened.link, 7u);
  EXPECT_EQ(opened.status, kOpened);
  EXPECT_EQ(WordAt(opened, kOpenedFlagAt), 1u);
  EXPECT_EQ(Dotted(WordAt(opened, kLocalAddressAt)), "10.2.3.4");
  EXPECT_EQ(WordAt(opened, kOpenedZeroAt), 0u);
  // Everything else of the event's bytes comes back as it was.
  for (size_t at = 12; at < sizeof opened; ++at) {
    if ((at >= 20 && at < 28) || (at >= 40 && at < 44)) continue;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&opened)[at], payload[at - 8]) << at;
  }
  // The Internet destination ("My ISP" by default) is the first entry.
  EXPECT_TRUE(Sent("AT+CGDCONT=1,\"IP\",\"internet\",,,"));
  EXPECT_NE(tether_->connection(), 0u);
  EXPECT_EQ(Dotted(tether_->local_address()), "10.2.3.4");
}

TEST_F(FixtetherTest, AHeldConnectionAnswersAtOnceWithoutAnotherConnect) {
  Event(engine::kEvTransportOpen, EventPayload(1, 0), 2);
  const uint64_t held = tether_->connection();
  ASSERT_NE(held, 0u);
  EXPECT_EQ(Dials(), 1u);

  const auto answers = Event(engine::kEvTransportOpen, EventPayload(2, 9), 4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[2].status, kOpenReceived);
  EXPECT_EQ(answers[3].status, kOpened);
  EXPECT_EQ(answers[3].link, 2u);
  EXPECT_EQ(WordAt(answers[3], kLocalAddressAt), WordAt(answers[1], kLocalAddressAt));
  // ENABLE from the worker reuses it too.
  EXPECT_TRUE(tether_->IoControl(IOCTL_GPC_ENABLE_CONNECTION));
  EXPECT_EQ(tether_->connection(), held);
  EXPECT_EQ(Dials(), 1u);
}

TEST_F(FixtetherTest, CloseAnswersReceivedThenClosedOrCloseFailed) {
  Event(engine::kEvTransportOpen, EventPayload(3, 0), 2);
  auto answers = Event(engine::kEvTransportClose, EventPayload(3, 0x80), 4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[2].status, kCloseReceived);
  EXPECT_EQ(answers[2].link, 3u);
  EXPECT_EQ(answers[3].status, kClosed);
  EXPECT_EQ(Bytes(answers[3].bytes, answers[3].bytes + kEventBytes), Bytes(kEventBytes, 0));
  EXPECT_TRUE(Sent("AT+CGACT=0,1"));
  EXPECT_EQ(tether_->connection(), 0u);
  EXPECT_EQ(tether_->local_address(), 0u);
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);

  // Nothing held: the release fails.
  answers = Event(engine::kEvTransportClose, EventPayload(4, 0), 6);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[4].status, kCloseReceived);
  EXPECT_EQ(answers[5].status, kCloseFailed);
  EXPECT_FALSE(tether_->IoControl(IOCTL_GPC_DISABLE_CONNECTION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FixtetherTest, TheNetworkSettingChoosesTheDestination) {
  const struct {
    const char16_t* network;  // null: no value
    const char* access_point;
  } cases[] = {
      {nullptr, "internet"},   // "My ISP", the Internet destination
      {u"my isp", "internet"}, // letter case aside
      {u"", "internet"},       // destination 0
      {u"Nowhere", "internet"},  // no match: the Internet destination
      {u"SUPL", "supl.apn"},   // an entry by its name
  };
  for (const auto& c : cases) {
    if (c.network == nullptr) {
      HKEY key = nullptr;
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSuplKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValue(key, u"Network");
        RegCloseKey(key);
      }
    } else {
      ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSuplKey, u"Network", c.network), ERROR_SUCCESS);
    }
    const size_t from = modem_->Transcript().size();
    EXPECT_TRUE(tether_->IoControl(IOCTL_GPC_ENABLE_CONNECTION)) << c.access_point;
    EXPECT_TRUE(Sent(std::string("AT+CGDCONT=1,\"IP\",\"") + c.access_point + "\",,,", from)) << c.access_point;
    EndCallFromNetwork();
    EXPECT_TRUE(tether_->IoControl(IOCTL_GPC_DISABLE_CONNECTION));
  }
}

TEST_F(FixtetherTest, ALinkWithoutAnAddressIsReleasedAndRefused) {
  modem_->WithInterpreter([](modem::Interpreter& i) { i.packet_data().network_address.clear(); });
  EXPECT_FALSE(tether_->IoControl(IOCTL_GPC_ENABLE_CONNECTION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONNECTION_UNAVAIL));
  EXPECT_TRUE(Sent("ATD*99***1#"));
  EXPECT_TRUE(Sent("AT+CGACT=0,1"));  // released
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);
  EXPECT_EQ(tether_->connection(), 0u);

  const auto answers = Event(engine::kEvTransportOpen, EventPayload(5, 0), 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, kOpenFailed);
  EXPECT_EQ(WordAt(answers[1], kLocalAddressAt), WordAt(answers[0], kLocalAddressAt));  // not written
}

TEST_F(FixtetherTest, ARefusedLinkResolvesToUnavailable) {
  modem_->WithInterpreter([](modem::Interpreter& i) {
    i.AddRule({"ATD*99", modem::Interpreter::Rule::Kind::kReply, "\r\nERROR\r\n", 0, true});
  });
  EXPECT_FALSE(tether_->IoControl(IOCTL_GPC_ENABLE_CONNECTION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONNECTION_UNAVAIL));
  EXPECT_EQ(tether_->connection(), 0u);
}

TEST_F(FixtetherTest, AnAnswerTheEngineFailsWakesTheSenderAndLaterEventsFollow) {
  // No time limit of its own: only the engine's response can end the wait.
  tether_->set_answer_timeout_ms(INFINITE);
  engine_->SetBehaviour(engine::kReqControl, modem::GpsBehaviour::kStatusBad);
  Event(engine::kEvTransportOpen, EventPayload(6, 0), 2);
  EndCallFromNetwork();
  const auto answers = Event(engine::kEvTransportClose, EventPayload(6, 0), 4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1].status, kOpened);
  EXPECT_EQ(answers[3].status, kClosed);
}

TEST_F(FixtetherTest, StartOnceAndOnlyTheGpcCodes) {
  EXPECT_EQ(tether_->Start(), 2u);
  EXPECT_TRUE(tether_->IoControl(IOCTL_SERVICE_START) == FALSE);
  EXPECT_FALSE(tether_->IoControl(0x1070088));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(tether_->EventReceived(engine::kEvPosition, EventPayload(1, 0)), 3u);
  // Short or empty payloads read as zero-filled.
  EXPECT_EQ(tether_->EventReceived(engine::kEvTransportClose, {}), 1u);
  EXPECT_EQ(tether_->EventReceived(engine::kEvTransportOpen, Bytes{1, 0}), 1u);
  ASSERT_TRUE(engine_->WaitTransportAnswers(4, kWait));
  EXPECT_EQ(AnswerOf(engine_->TransportAnswers()[2]).link, 0u);  // two bytes of a link id are not one
}

}  // namespace
}  // namespace gps::fixtether
