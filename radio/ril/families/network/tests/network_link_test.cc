// The network family end to end: a client through the RIL proxy, the driver with its families and
// the simulated modem, network and SIM on an in-process line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/kernel/kernel.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/network/operators.h"
#include "radio/ril/families/network/parse.h"

namespace ril {
namespace {

using harness::kLongWait;
using namespace network;

template <typename T>
std::vector<T> RecordsOf(const std::string& blob) {
  std::vector<T> out(blob.size() / sizeof(T));
  std::memcpy(static_cast<void*>(out.data()), blob.data(), out.size() * sizeof(T));
  return out;
}

class NetworkLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "NITZEnable", 1);
    settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "NIEnable", 1);
    Options options;
    options.modem = [](modem::Interpreter& m) {
      // EF SST: SPN (octet 4), PNN and OPL (octet 12), SPDI (octet 13).
      std::string sst(14, '\0');
      sst[4] = '\x03';
      sst[12] = '\xD0';
      sst[13] = '\xC0';
      m.sim().files[0x6F38] = {0, sst};
      // EF SPN: display condition 1 (network name wanted at home), "Provider".
      std::string spn = std::string("\x01", 1) + "Provider";
      spn.resize(17, '\xFF');
      m.sim().files[0x6F46] = {0, spn};
      // EF SPDI: 262 02 counts as the provider's own network.
      m.sim().files[0x6FCD] = {0, HexToBytes("A305800362F220")};
      // EF PNN: "Test Net" / "TNet"; EF OPL: 001 01 everywhere, name record 1.
      std::string pnn = HexToBytes("430880D4F29C0E7296E9450584" "5467990E");
      pnn.resize(20, '\xFF');
      m.sim().files[0x6FC5] = {20, pnn};
      m.sim().files[0x6FC6] = {8, HexToBytes("00F1100000FFFE01")};
      m.network().status = 1;
    };
    options.at_logging = true;
    Start(options);
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, kLongWait));
    ASSERT_TRUE(AwaitNotification(0x00400011, 0));
    // Registered at home (the family learns it from the status answer).
    ASSERT_EQ(Await(platform::RIL_GetRegistrationStatus(ril_)).second, DwordBlob(2));
  }

  OperatorNames Current() {
    auto [code, data] = Await(platform::RIL_GetCurrentOperator(ril_, 3));
    EXPECT_EQ(code, kResultOk);
    EXPECT_EQ(data.size(), 80u);
    return FromBlob<OperatorNames>(data);
  }
};

TEST_F(NetworkLinkTest, CurrentOperatorNamesFromTheSim) {
  // Home on the test network: the SIM's network name, then the SPN (display condition 1).
  OperatorNames names = Current();
  EXPECT_TRUE(Sent("AT+COPS=3,2;+COPS?"));
  EXPECT_STREQ(names.num_name, "00101");
  EXPECT_STREQ(names.long_name, "Test Net Provider");
  EXPECT_EQ(names.params & (kNameLong | kNameNumeric | kActUtran), kNameLong | kNameNumeric | kActUtran);
  // The registry cache holds the SPN and its condition.
  const std::string cache = "Comm\\Cellular\\Ril\\EONS.cache";
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, cache + "\\spn", "ServiceProviderName").value_or(""), "Provider");
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, cache + "\\spn", "SPNDisplayCondition"), 1u);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, cache, "SIMSupportFlag").value_or(0) & 0xF, 0xFu);
  // The status icon, the network type and the system type.
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "System\\OEM_State\\RSSI", "CSAF"), 0x10u);
  auto system = AwaitNotification(kNotifySystemChanged, 0);
  ASSERT_TRUE(system);
  EXPECT_EQ(*system, DwordBlob(0x100));
  // The maker's PLMN IOCTL answers the registered network.
  uint32_t plmn = 0;
  auto handle = driver_->Open();
  ASSERT_TRUE(driver_->IoControl(handle, 0x03000334, nullptr, 0, reinterpret_cast<uint8_t*>(&plmn), 4).ok);
  EXPECT_EQ(plmn, 101u);
  // Another network of the table with the override set by the network's name report.
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.network().numeric = "26201";
    m.network().act = 0;
  });
  names = Current();
  EXPECT_EQ(std::string(names.long_name), std::string(LookupOperatorRow("26201")->name) + " Provider");
  EXPECT_STREQ(names.country_code, "DE");
  size_t from = NotificationCount();
  modem_->SendUnsolicited("+CREG: 1");
  ASSERT_TRUE(AwaitNotification(kNotifyRegStatusChanged, from));
  from = NotificationCount();
  modem_->SendUnsolicited("+ZYLCNIV: \"Network Says\",\"NS\",\"26201\"");
  ASSERT_TRUE(AwaitNotification(kNotifyRegStatusChanged, from));
  EXPECT_EQ(settings_->GetString(Root::kLocalMachine, "Software\\Microsoft\\RIL\\OperatorNames", "26201").value_or(""),
            "Network Says");
  names = Current();
  EXPECT_STREQ(names.long_name, "Network Says Provider");
}

TEST_F(NetworkLinkTest, OperatorListsAndRegistration) {
  auto [code, data] = Await(platform::RIL_GetOperatorList(ril_));
  ASSERT_EQ(code, kResultOk);
  auto list = RecordsOf<OperatorInfo>(data);
  // One entry per network, whatever the technologies.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_STREQ(list[0].names.num_name, "00101");
  EXPECT_EQ(list[0].status, 2u);
  EXPECT_STREQ(list[1].names.long_name, LookupOperatorRow("26201")->name);
  EXPECT_STREQ(list[2].names.num_name, "310150");
  EXPECT_EQ(list[3].status, 3u);  // forbidden

  std::tie(code, data) = Await(platform::RIL_GetAllOperatorsList(ril_));
  ASSERT_EQ(code, kResultOk);
  EXPECT_EQ(data.size(), 61280u);
  auto all = RecordsOf<OperatorNames>(data);
  EXPECT_STREQ(all.back().num_name, "00101");

  std::tie(code, data) = Await(platform::RIL_GetPreferredOperatorList(ril_, 3));
  ASSERT_EQ(code, kResultOk);
  auto preferred = RecordsOf<OperatorInfo>(data);
  ASSERT_EQ(preferred.size(), 2u);
  EXPECT_EQ(preferred[1].names.params & kActUtran, kActUtran);
  OperatorNames add;
  add.params = kNameNumeric;
  SetField(add.num_name, "26202");
  EXPECT_EQ(Await(platform::RIL_AddPreferredOperator(ril_, 0xFFFFFFFF, &add)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CPOL=,2,\"26202\",1,0,0"));

  std::tie(code, data) = Await(platform::RIL_GetSubscriberNumbers(ril_));
  ASSERT_EQ(code, kResultOk);
  ASSERT_EQ(data.size(), 1064u);

  // Registration with the serving cell, then the cell tower.
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.network().creg_mode = 2;
    m.network().status = 1;
  });
  std::tie(code, data) = Await(platform::RIL_GetRegistrationStatus(ril_));
  ASSERT_EQ(code, kResultOk);
  EXPECT_EQ(data, DwordBlob(2));
  Current();
  std::tie(code, data) = Await(platform::RIL_GetCellTowerInfo(ril_));
  ASSERT_EQ(code, kResultOk);
  CellTowerInfo tower = FromBlob<CellTowerInfo>(data);
  EXPECT_EQ(tower.mcc, 1u);
  EXPECT_EQ(tower.mnc, 1u);
  EXPECT_EQ(tower.lac, 0x1A2Bu);
  EXPECT_EQ(tower.cell, 0xC0FFEEu);

  // The registration reports' switches.
  uint32_t answer = 0xFFFFFFFF;
  auto handle = driver_->Open();
  size_t lines = modem_->Transcript().size();
  ASSERT_TRUE(driver_->IoControl(handle, 0x03002800, nullptr, 0, reinterpret_cast<uint8_t*>(&answer), 4).ok);
  EXPECT_EQ(answer, 0u);
  ASSERT_TRUE(modem_->WaitTranscript(lines + 3, kLongWait));
  EXPECT_TRUE(Sent("AT%CSQ=0", lines));
  EXPECT_TRUE(Sent("AT+CREG=0", lines));
  EXPECT_TRUE(Sent("AT+CGREG=0", lines));
}

TEST_F(NetworkLinkTest, SignalChargeUssdAndNetworkTime) {
  modem_->WithInterpreter([](modem::Interpreter& m) { m.network().rssi = 31; });
  auto [code, data] = Await(platform::RIL_GetSignalQuality(ril_));
  ASSERT_EQ(code, kResultOk);
  RilSignalQuality q = FromBlob<RilSignalQuality>(data);
  EXPECT_EQ(q.signal_strength, -51);
  std::tie(code, data) = Await(platform::RIL_GetCostInfo(ril_));
  ASSERT_EQ(code, kResultOk);
  CostInfo cost = FromBlob<CostInfo>(data);
  EXPECT_EQ(cost.max_acm, 500u);
  EXPECT_EQ(cost.cost_per_unit, 0x14000u);
  CostInfo set;
  set.params = 0x4;
  set.max_acm = 800;
  EXPECT_EQ(Await(platform::RIL_SetCostInfo(ril_, &set, "5678")).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CAMM=800,\"5678\""));
  EXPECT_EQ(Await(platform::RIL_SendNetworkServiceUssd2(ril_, -1)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CUSD=1,\"23333723\",15"));
  // The AT log shows the command cut before its arguments, never the PIN2. Its lines come as
  // notifications, which may follow the command's result.
  std::vector<std::string> logged;
  bool camm_logged = false;
  {
    std::unique_lock lock(seen_.mutex);
    seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] {
      logged.clear();
      for (const auto& [c, d] : seen_.notifications) {
        if (c == kNotifyAtLog && d.size() >= 8) logged.emplace_back(d.c_str() + 8);
      }
      camm_logged = std::any_of(logged.begin(), logged.end(),
                                [](const std::string& line) { return line.find("+CAMM") != std::string::npos; });
      return camm_logged;
    });
  }
  for (const std::string& line : logged) EXPECT_EQ(line.find("\"5678\""), std::string::npos) << line;
  EXPECT_TRUE(camm_logged);

  // The network's time sets the device's clock; the zone is the offset reported.
  size_t from = NotificationCount();
  modem_->SendUnsolicited("+ZYLCTZV: \"24/07/15,10:20:30+8,1\"");
  modem_->SendUnsolicited("+CREG: 1");
  ASSERT_TRUE(AwaitNotification(kNotifyRegStatusChanged, from));
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wYear, 2024);
  EXPECT_EQ(utc.wMonth, 7);
  EXPECT_EQ(utc.wDay, 15);
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  EXPECT_EQ(zone.Bias, -120);
  EXPECT_EQ(zone.DaylightDate.wMonth, 0);
}

}  // namespace
}  // namespace ril
