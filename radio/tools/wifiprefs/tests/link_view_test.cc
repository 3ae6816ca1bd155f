// The status and IP pages' views of BSS blocks.
#include "radio/tools/wifiprefs/link_view.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hardware/wlan/adapter/adapter.h"

namespace wifiprefs {
namespace {

BssBlock BlockOf(const wlan_sim::Association& a) {
  wlan_sim::AdapterState s;
  s.association = a;
  return wlan_sim::BssBlock(s);
}

TEST(SignalBars, Thresholds) {
  struct Row {
    int32_t signal;
    int bars;
  };
  const Row rows[] = {
      // dBm
      {-201, 0}, {-200, 0}, {-80, 0}, {-79, 1}, {-70, 1}, {-69, 2}, {-60, 2}, {-59, 3}, {-50, 3},
      {-49, 4}, {-40, 4}, {-39, 5}, {-1, 5},
      // quality
      {0, 0}, {60, 0}, {61, 1}, {70, 1}, {71, 2}, {105, 2}, {106, 3}, {130, 3}, {131, 4}, {185, 4}, {186, 5},
      {INT32_MAX, 5}, {INT32_MIN, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(SignalBars(r.signal), r.bars) << r.signal;
}

TEST(RateStrings, EveryCodeAndTheRest) {
  const std::pair<uint32_t, unsigned> rows[] = {
      {2, 65007},  {4, 65008},  {11, 65009}, {12, 65051}, {18, 65052}, {22, 65010}, {24, 65053},
      {36, 65054}, {44, 65011}, {48, 65055}, {72, 65056}, {96, 65057}, {108, 65058}, {0, 65006},
      {1, 65006},  {109, 65006}, {0xFFFFFFFF, 65006}};
  for (const auto& [rate, id] : rows) EXPECT_EQ(RateStringId(rate), id) << rate;
}

TEST(ConnectionState, StringsBySignalAndState) {
  EXPECT_EQ(ConnectionStateStringId(1000, -50), 65012u);
  EXPECT_EQ(ConnectionStateStringId(1, -50), 65013u);
  EXPECT_EQ(ConnectionStateStringId(2, -50), 65014u);
  EXPECT_EQ(ConnectionStateStringId(3, -50), 65015u);
  EXPECT_EQ(ConnectionStateStringId(3, -200), 65016u);
  EXPECT_EQ(ConnectionStateStringId(3, 0), 65016u);
  EXPECT_EQ(ConnectionStateStringId(4, -50), 65017u);
  EXPECT_EQ(ConnectionStateStringId(5, -50), 65016u);
  EXPECT_EQ(ModeStringId(0), 65003u);
  EXPECT_EQ(ModeStringId(1), 65004u);
  EXPECT_EQ(ModeStringId(3), 65005u);
  EXPECT_EQ(ModeStringId(2), 0u);
}

TEST(StatusView, AnAssociatedAdapterShowsEveryField) {
  auto a = wlan_sim::Associated("CoffeeShop", -45, 11, 108);
  a.bssid = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
  int asked = 0;
  const StatusView v = MakeStatusView(true, BlockOf(a), [&](uint32_t* rate) {
    ++asked;
    *rate = 22;
    return true;
  });
  EXPECT_EQ(v.network_name, u"CoffeeShop");
  EXPECT_EQ(v.mode_id, 65004u);
  EXPECT_EQ(v.access_point, u"00-1A-2B-3C-4D-FE");
  EXPECT_EQ(v.rate_id, 65058u);
  EXPECT_EQ(v.tx_rate_id, 65010u);
  EXPECT_EQ(v.channel, u"11");
  EXPECT_EQ(v.bars, 4);
  EXPECT_EQ(asked, 1);
}

TEST(StatusView, NoSignalShowsNoRatesAndAFailedTransmitRateNone) {
  auto a = wlan_sim::Associated("Quiet", -200, 0, 108);
  int asked = 0;
  const auto tx = [&](uint32_t*) {
    ++asked;
    return false;
  };
  StatusView v = MakeStatusView(true, BlockOf(a), tx);
  EXPECT_EQ(v.rate_id, 0u);
  EXPECT_EQ(v.tx_rate_id, 0u);
  EXPECT_EQ(v.channel, u"");
  EXPECT_EQ(v.access_point, u"00-1A-2B-3C-4D-5E");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(MakeIpView(true, BlockOf(a)).state_id, 65016u);

  a.signal = -60;
  v = MakeStatusView(true, BlockOf(a), tx);
  EXPECT_EQ(v.rate_id, 65058u);
  EXPECT_EQ(v.tx_rate_id, 0u);
  EXPECT_EQ(asked, 1);

  // State 1: no access point, no rates.
  a.state = 1;
  v = MakeStatusView(true, BlockOf(a), tx);
  EXPECT_EQ(v.access_point, u"");
  EXPECT_EQ(v.rate_id, 0u);
}

TEST(StatusView, SsidLengthBoundsTheName) {
  auto a = wlan_sim::Associated("Hidden", -50);
  a.ssid_length = 0;
  EXPECT_EQ(MakeStatusView(true, BlockOf(a), [](uint32_t*) { return false; }).network_name, u"");

  // Any content: a length past the field shows the 32 bytes, nothing beyond.
  wlan_sim::AdapterState s;
  s.use_raw_bss = 1;
  s.raw_bss.fill(0x41);
  const BssFields f = ReadBssFields(wlan_sim::BssBlock(s));
  EXPECT_EQ(f.ssid, std::string(32, 'A'));
  const StatusView v = MakeStatusView(true, wlan_sim::BssBlock(s), [](uint32_t*) { return false; });
  EXPECT_EQ(v.network_name.size(), 32u);
  EXPECT_EQ(v.mode_id, 0u);
}

TEST(StatusView, NotConnectedShowsNothing) {
  const StatusView v = MakeStatusView(false, BlockOf(wlan_sim::Associated("X", -50)), [](uint32_t*) { return true; });
  EXPECT_FALSE(v.connected);
  EXPECT_EQ(v.network_name, u"");
  EXPECT_EQ(v.bars, 0);
  const IpView ip = MakeIpView(false, BlockOf(wlan_sim::Associated("X", -50)));
  EXPECT_EQ(ip.mac, u"");
  EXPECT_EQ(ip.state_id, 0u);
}

TEST(IpView, StationMacAndState) {
  const IpView v = MakeIpView(true, BlockOf(wlan_sim::Associated("X", -50)));
  EXPECT_EQ(v.mac, u"00-0E-07-A1-B2-C3");
  EXPECT_EQ(v.state_id, 65015u);
}

}  // namespace
}  // namespace wifiprefs
