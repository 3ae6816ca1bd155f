// The packet-data family end to end: a client through the RIL proxy, the driver with its families
// and the simulated modem on an in-process line: contexts and QoS, attach, registration, class,
// the message bearer, the data call with bytes both ways, its address, and a network-requested
// context answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "radio/ril/driver/data_port.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/data/csd.h"
#include "radio/ril/families/data/parse.h"

namespace ril {
namespace {

using harness::kLongWait;
using platform::RilGprsContext;
using platform::RilGprsQosProfile;

const std::string kKeyRil = "Software\\Microsoft\\RIL";

uint32_t Dword(const std::string& blob) {
  uint32_t v = 0xFFFFFFFF;
  if (blob.size() == 4) std::memcpy(&v, blob.data(), 4);
  return v;
}

std::u16string Text(const std::string& blob) {
  std::u16string out(blob.size() / 2, u'\0');
  std::memcpy(out.data(), blob.data(), out.size() * 2);
  if (!out.empty() && out.back() == u'\0') out.pop_back();
  return out;
}

template <typename T>
std::vector<T> Fixed(const std::string& blob) {
  std::vector<T> out(blob.size() / sizeof(T));
  if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), blob.data(), out.size() * sizeof(T));
  return out;
}

// The context records of a list: id and access point name, in order.
std::vector<std::pair<uint32_t, std::u16string>> Contexts(const std::string& blob) {
  std::vector<std::pair<uint32_t, std::u16string>> out;
  size_t at = 0;
  while (at + sizeof(RilGprsContext) <= blob.size()) {
    RilGprsContext rec;
    std::memcpy(&rec, blob.data() + at, sizeof rec);
    out.emplace_back(rec.context_id, std::u16string(rec.access_point));
    if (rec.size < sizeof rec) break;
    at += rec.size;
  }
  return out;
}

bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DataLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    // Commands during the data call interrupt it soon; the modem's escape guard is 100 ms, and the
    // driver escapes only after quiet longer than that (else the escape would be user data).
    settings_->SetDword(Root::kLocalMachine, kKeyRil, "DataModeCmdDelay", 250);
    Options options;
    options.modem = [](modem::Interpreter& m) {
      m.Feed("ATS12=5\r");
      m.network().status = 1;
    };
    options.at_logging = true;
    Start(options);
  }

  uint32_t Ok(platform::RilHresult id) {
    auto [code, data] = Await(id);
    return code;
  }

  std::string Data(platform::RilHresult id) {
    auto [code, data] = Await(id);
    EXPECT_EQ(code, kResultOk);
    return data;
  }

  std::vector<RilGprsQosProfile> RequestedQos() {
    return Fixed<RilGprsQosProfile>(Data(platform::RIL_GetRequestedQualityOfServiceList(ril_)));
  }
};

TEST_F(DataLinkTest, ContextsAndQosDefinedReadDeleted) {
  RilGprsContext context{};
  context.size = sizeof context;
  context.params = 0x7;
  context.context_id = 2;
  context.protocol = 0x2;
  std::memcpy(context.access_point, u"apn_two.example", 30);
  ASSERT_EQ(Ok(platform::RIL_SetGPRSContext(ril_, &context)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGDCONT=2,\"IP\",\"apntwo.example\",,,"));
  auto list = Contexts(Data(platform::RIL_GetGPRSContextList(ril_)));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (std::pair<uint32_t, std::u16string>{2, u"apntwo.example"}));

  const RilGprsQosProfile requested{32, 0x3F, 2, 0x2, 0x4, 0x8, 0x100, 0x80000000};
  ASSERT_EQ(Ok(platform::RIL_SetRequestedQualityOfService(ril_, &requested)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGQREQ=2,1,2,3,8,31"));
  auto profiles = RequestedQos();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(std::memcmp(&profiles[0], &requested, sizeof requested), 0);
  const RilGprsQosProfile minimum{32, 0x3, 1, 0x8, 0, 0, 0, 0};
  ASSERT_EQ(Ok(platform::RIL_SetMinimumQualityOfService(ril_, &minimum)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGQMIN=1,3,,,,"));
  auto minimums = Fixed<RilGprsQosProfile>(Data(platform::RIL_GetMinimumQualityOfServiceList(ril_)));
  ASSERT_EQ(minimums.size(), 1u);
  EXPECT_EQ(minimums[0].context_id, 1u);
  EXPECT_EQ(minimums[0].precedence, 0x8u);

  ASSERT_EQ(Ok(platform::RIL_DeleteRequestedQualityOfService(ril_, 2)), kResultOk);
  EXPECT_TRUE(RequestedQos().empty());
  ASSERT_EQ(Ok(platform::RIL_DeleteMinimumQualityOfService(ril_, 1)), kResultOk);
  EXPECT_TRUE(Data(platform::RIL_GetMinimumQualityOfServiceList(ril_)).empty());
  ASSERT_EQ(Ok(platform::RIL_DeleteGPRSContext(ril_, 2)), kResultOk);
  list = Contexts(Data(platform::RIL_GetGPRSContextList(ril_)));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, 1u);

  // Values outside their tables are refused before anything is queued.
  const RilGprsQosProfile bad{32, 0x4, 1, 0, 0x40, 0, 0, 0};
  EXPECT_EQ(platform::RIL_SetRequestedQualityOfService(ril_, &bad), platform::kRilEInvalidArg);
  EXPECT_EQ(platform::RIL_SetGPRSClass(ril_, 0x3), platform::kRilEInvalidArg);
}

TEST_F(DataLinkTest, AttachRegistrationClassAndBearer) {
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSAttached(ril_))), 1u);
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSRegistrationStatus(ril_))), 2u);  // home
  ASSERT_EQ(Ok(platform::RIL_SetGPRSAttached(ril_, false)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGATT=0"));
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSAttached(ril_))), 0u);
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSRegistrationStatus(ril_))), 1u);  // not registered
  ASSERT_EQ(Ok(platform::RIL_SetGPRSAttached(ril_, true)), kResultOk);
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSAttached(ril_))), 1u);

  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSClass(ril_))), 0x2u);  // B
  ASSERT_EQ(Ok(platform::RIL_SetGPRSClass(ril_, 0x8)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGCLASS=\"CG\""));
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSClass(ril_))), 0x8u);

  EXPECT_EQ(Dword(Data(platform::RIL_GetMOSMSService(ril_))), 0x1u);  // circuit
  ASSERT_EQ(Ok(platform::RIL_SetMOSMSService(ril_, 0x4)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGSMS=3"));
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, kKeyRil, "Textroute"), 3u);
  EXPECT_EQ(Dword(Data(platform::RIL_GetMOSMSService(ril_))), 0x4u);
  // The modem refuses what it does not support: the client hears the error.
  EXPECT_NE(Ok(platform::RIL_SetGPRSClass(ril_, 0x4)), kResultOk);
}

TEST_F(DataLinkTest, DataCallBytesAddressAndCarrierDrop) {
  EXPECT_EQ(Text(Data(platform::RIL_GetGPRSAddress(ril_, 1))), u"");  // not active
  ASSERT_EQ(Ok(platform::RIL_EnterGPRSDataMode(ril_, 1)), kResultOk);
  EXPECT_TRUE(Sent("ATD*99***1#"));
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, kKeyRil, "DataPort"), "SMD1:");
  std::shared_ptr<DataPort> port = driver_->GetDataPort();
  ASSERT_TRUE(WaitUntil([&] { return port->Online(); }));

  // Bytes both ways: the network's towards the phone, the phone's looped back by the modem.
  auto read_until = [&](const std::string& want) {
    std::string got;
    WaitUntil([&] {
      char buf[256];
      if (!port->UserEnter()) return true;
      const int32_t n = port->Read(buf, sizeof buf);
      port->UserLeave();
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return got.find(want) != std::string::npos;
    });
    return got;
  };
  ASSERT_TRUE(modem_->SendData("from the network"));
  EXPECT_EQ(read_until("network"), "from the network");
  ASSERT_TRUE(port->UserEnter());
  EXPECT_EQ(port->Write("ping", 4), 4);
  port->UserLeave();
  EXPECT_EQ(read_until("ping"), "ping");

  // The address and the activation list while the call is up (the command interrupts it).
  EXPECT_EQ(Text(Data(platform::RIL_GetGPRSAddress(ril_, 1))), u"\"10.2.3.4\"");
  auto active = Fixed<data::GprsActivated>(Data(platform::RIL_GetGPRSContextActivatedList(ril_)));
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].activated, 1u);
  ASSERT_TRUE(WaitUntil([&] { return port->Online(); }));

  // The network drops the carrier: data mode ends, the context is idle again.
  const size_t from = NotificationCount();
  modem_->HangUpData();
  ASSERT_TRUE(AwaitNotification(kNotifyCallStateChanged, from));
  ASSERT_TRUE(WaitUntil([&] { return !port->InDataMode(); }));
  EXPECT_EQ(Text(Data(platform::RIL_GetGPRSAddress(ril_, 1))), u"");
}

TEST_F(DataLinkTest, NetworkRequestedContextAnswered) {
  const uint32_t answer[5] = {20, 1, 0x2, 1, 1};
  ASSERT_EQ(Ok(platform::RIL_GPRSAnswer(ril_, answer, sizeof answer)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGANS=1,\"PPP\",1"));
  modem_->WithInterpreter([](modem::Interpreter& m) { EXPECT_EQ(m.packet_data().last_answer, "1,PPP,1"); });
  auto active = Fixed<data::GprsActivated>(Data(platform::RIL_GetGPRSContextActivatedList(ril_)));
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].activated, 1u);
  // A count past the request's end: only the ids it holds go out.
  const uint32_t short_answer[4] = {16, 0, 0x1, 5};
  ASSERT_EQ(Ok(platform::RIL_GPRSAnswer(ril_, short_answer, sizeof short_answer)), kResultOk);
  EXPECT_TRUE(Sent("AT+CGANS=0,\"NULL\""));
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

using namespace csd;

template <typename T>
std::string Bytes(const T& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

TEST_F(DataLinkTest, CircuitDataSettingsSetAndRead) {
  struct Case {
    const char* name;
    std::function<platform::RilHresult()> set;
    const char* sent;
    std::function<platform::RilHresult()> get;
    std::string expected;
  };
  const HscsdInfo hscsd{36, 0x7F, 1, 0x7, 2, 0x6, 0xFFFFFFFF, 3, 1};
  const BearerInfo bearer{20, 0x7, 15, 1, 2};
  const RlpInfo rlp{32, 0x3F, 50, 40, 60, 7, 2, 9};
  const CompressionInfo ds{24, 0xF, 0x8, 0x2, 1024, 20};
  const ErrorCorrectionInfo es{20, 0x7, 0x10, 0x40, 0x200};
  const Case cases[] = {
      {"hscsd", [&] { return platform::RIL_SetHSCSDOptions(ril_, &hscsd); }, "AT+CHST=1,0;+CHSN=0,2,3,12;+CHSU=1",
       [&] { return platform::RIL_GetHSCSDOptions(ril_); }, Bytes(HscsdInfo{36, 0x7F, 1, 0x7, 2, 0x6, 0, 3, 1})},
      {"bearer", [&] { return platform::RIL_SetBearerServiceOptions(ril_, &bearer); }, "AT+CBST=7,0,1",
       [&] { return platform::RIL_GetBearerServiceOptions(ril_); }, Bytes(bearer)},
      {"rlp", [&] { return platform::RIL_SetRLPOptions(ril_, &rlp); }, "AT+CRLP=50,40,60,7,2,9",
       [&] { return platform::RIL_GetRLPOptions(ril_); }, Bytes(rlp)},
      {"compression", [&] { return platform::RIL_SetDataCompression(ril_, &ds); }, "AT+DS=3,1,1024,20",
       [&] { return platform::RIL_GetDataCompression(ril_); }, Bytes(ds)},
      {"error correction", [&] { return platform::RIL_SetErrorCorrection(ril_, &es); }, "AT+ES=4,1,6",
       [&] { return platform::RIL_GetErrorCorrection(ril_); }, Bytes(es)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Ok(c.set()), kResultOk);
    EXPECT_TRUE(Sent(c.sent));
    EXPECT_EQ(Data(c.get()), c.expected);
  }
  EXPECT_EQ(Data(platform::RIL_GetHSCSDCallSettings(ril_)), Bytes(CallHscsdInfo{24, 0xF, 0, 0, 0, 0}));
  const BearerInfo unknown{20, 0x1, 0, 0, 0};
  EXPECT_EQ(platform::RIL_SetBearerServiceOptions(ril_, &unknown), platform::kRilEInvalidArg);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST_F(DataLinkTest, DeactivationWaitsForTheContextsEnd) {
  // The network reports context 1 active; the core's table follows.
  size_t from = NotificationCount();
  modem_->SendUnsolicited("+PCD: 1,1");
  ASSERT_TRUE(AwaitNotification(0x80000031, from));
  ASSERT_TRUE(WaitUntil([&] { return driver_->DataContextState(1) == 3; }));
  // The deactivation goes out: the context is marked, the modem's early OK is held back...
  const size_t lines = modem_->Transcript().size();
  const platform::RilHresult id = platform::RIL_SetGPRSContextActivated(ril_, 1, false);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return Sent("AT+CGACT=0,1", lines); }));
  ASSERT_TRUE(WaitUntil([&] { return driver_->DataContextState(1) == 4; }));
  // ... until the context's end answers it (the modem's OK came first).
  from = NotificationCount();
  modem_->SendUnsolicited("+PCD: 1,0");
  EXPECT_EQ(Ok(id), kResultOk);
  EXPECT_EQ(driver_->DataContextState(1), 0u);
  auto disconnect = AwaitNotification(kNotifyDisconnect, from);
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(Dword(*disconnect), 2u);
}

// The modem's OK and the context's end in one read: the parse of the read ends the context before
// the OK is handled, and the OK must still wait for the end behind it.
TEST_F(DataLinkTest, DeactivationAnsweredInTheReadOfTheContextsEnd) {
  size_t from = NotificationCount();
  modem_->SendUnsolicited("+PCD: 1,1");
  ASSERT_TRUE(AwaitNotification(0x80000031, from));
  ASSERT_TRUE(WaitUntil([&] { return driver_->DataContextState(1) == 3; }));
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT+CGACT=0,1", modem::Interpreter::Rule::Kind::kReply, "\r\nOK\r\n\r\n+PCD: 1,0\r\n", 0, true});
  });
  from = NotificationCount();
  EXPECT_EQ(Ok(platform::RIL_SetGPRSContextActivated(ril_, 1, false)), kResultOk);
  EXPECT_EQ(driver_->DataContextState(1), 0u);
  auto disconnect = AwaitNotification(kNotifyDisconnect, from);
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(Dword(*disconnect), 2u);
}

TEST_F(DataLinkTest, DataCallMarksItsContextActive) {
  ASSERT_EQ(Ok(platform::RIL_EnterGPRSDataMode(ril_, 1)), kResultOk);
  std::shared_ptr<DataPort> port = driver_->GetDataPort();
  ASSERT_TRUE(WaitUntil([&] { return port->Online(); }));
  EXPECT_EQ(driver_->DataContextState(1), 3u);
  // The carrier's end leaves the context idle.
  modem_->HangUpData();
  ASSERT_TRUE(WaitUntil([&] { return !port->InDataMode(); }));
  // The context goes just after data mode, on the same thread.
  EXPECT_TRUE(WaitUntil([&] { return driver_->DataContextState(1) == 0; }));
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

TEST_F(DataLinkTest, CapabilitiesFromTheModemAndFixed) {
  struct Case {
    uint32_t type;
    const char* sent;  // nullptr: a fixed answer (the unit tests pin that nothing is sent)
    std::string result;
  };
  const Case cases[] = {
      {24, "AT+CGCLASS=?", Words({0x1B})},
      {28, "AT+CGSMS=?", Words({0xF})},
      {29, "AT+DS=?", Words({32, 0xF, 0xF, 0x3, 512, 4096, 6, 250})},
      {30, "AT+ES=?", Words({20, 0x7, 0x1F, 0x3E0, 0x3E3})},
      {21, nullptr, Words({7})},
      {31, nullptr, Words({1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const size_t lines = modem_->Transcript().size();
    EXPECT_EQ(Data(platform::RIL_GetDevCaps(ril_, c.type)), c.result);
    if (c.sent) {
      EXPECT_TRUE(Sent(c.sent, lines));
    }
  }
  // Contexts: one record per protocol line, the first with its parameter ranges.
  const std::string contexts = Data(platform::RIL_GetDevCaps(ril_, 25));
  ASSERT_EQ(contexts.size(), 36u + 32u);
  data::ContextCaps first;
  std::memcpy(&first, contexts.data(), sizeof first);
  EXPECT_EQ(first.params, 0xB3u);
  EXPECT_EQ(first.max_context_id, 16u);
  EXPECT_EQ(contexts.substr(32, 4), std::string("0-2\0", 4));
  const auto qos = Fixed<data::QosCaps>(Data(platform::RIL_GetDevCaps(ril_, 26)));
  ASSERT_EQ(qos.size(), 2u);
  EXPECT_EQ(qos[0].mean, 0x8007FFFFu);
  EXPECT_EQ(qos[1].protocol, 0x8u);
  EXPECT_EQ(platform::RIL_GetDevCaps(ril_, 35), platform::kRilEInvalidArg);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST_F(DataLinkTest, PacketRoamingMakesAnEdgeCell) {
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.network().gprs_status = 5;
    m.network().act = 3;
  });
  EXPECT_EQ(Dword(Data(platform::RIL_GetGPRSRegistrationStatus(ril_))), 5u);  // roaming
  // A current-operator answer with AcT 3 now counts as EDGE (0x20), not GSM.
  const size_t from = NotificationCount();
  ASSERT_EQ(Ok(platform::RIL_GetCurrentOperator(ril_, 3)), kResultOk);
  auto system = AwaitNotification(kNotifySystemChanged, from);
  ASSERT_TRUE(system);
  EXPECT_EQ(Dword(*system), 0x20u);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST_F(DataLinkTest, EmergencyHeldHandleRefused) {
  // Another client takes the emergency handle: this client's packet-data requests are refused
  // with E_INVALIDARG, its circuit-data and capability requests with E_FAIL.
  std::shared_ptr<ClientHandle> emergency = driver_->Open();
  ASSERT_TRUE(emergency);
  ASSERT_TRUE(driver_->IoControl(emergency, 0x03000008, nullptr, 0, nullptr, 0).ok);
  const size_t lines = modem_->Transcript().size();
  EXPECT_EQ(platform::RIL_GetGPRSAttached(ril_), platform::kRilEInvalidArg);
  EXPECT_EQ(platform::RIL_GetGPRSContextList(ril_), platform::kRilEInvalidArg);
  EXPECT_EQ(platform::RIL_GetHSCSDOptions(ril_), platform::kRilEFail);
  EXPECT_EQ(platform::RIL_GetDevCaps(ril_, 24), platform::kRilEFail);
  EXPECT_FALSE(Sent("AT+CGATT?", lines));
  driver_->Close(emergency);
}

}  // namespace
}  // namespace ril
