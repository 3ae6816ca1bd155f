// The simulated modem keeps time on the host clock: a manual clock drives its scenario pauses and
// the escape's guard times.
#include <gtest/gtest.h>

#include <string>

#include "hardware/modem/link.h"
#include "hardware/modem/modem.h"
#include "platform/kernel/clock.h"

namespace {

using modem::Link;

class ModemClockTest : public ::testing::Test {
 protected:
  ModemClockTest()
      : modem_({[this](std::string_view b) { return link_.Write(Link::End::kModem, b); },
                [this](std::string& out, uint32_t ms) { return link_.Read(Link::End::kModem, out, ms); },
                [this] { link_.Drop(); }}) {}
  ~ModemClockTest() override { modem_.Stop(); }

  // What the phone's end has received until `text` is in it (bounded, real time).
  bool Received(const std::string& text) {
    for (int i = 0; i < 1500 && seen_.find(text) == std::string::npos; ++i) link_.Read(Link::End::kDte, seen_, 20);
    return seen_.find(text) != std::string::npos;
  }
  // Reads what arrives for a while; the manual clock stands still meanwhile.
  std::string Quietly() {
    for (int i = 0; i < 5; ++i) link_.Read(Link::End::kDte, seen_, 20);
    return seen_;
  }

  platform::ManualClock clock_;
  Link link_;
  modem::Modem modem_;
  std::string seen_;
};

TEST_F(ModemClockTest, ScenarioDelayEndsWhenTheHostClockPassesIt) {
  int bad = 0;
  ASSERT_TRUE(modem_.LoadScenario("delay 600000\ninject +READY\n", bad));
  modem_.Start();
  EXPECT_EQ(Quietly().find("+READY"), std::string::npos) << "the clock has not moved";
  clock_.Advance(600000);
  EXPECT_TRUE(Received("+READY"));
}

// "nitz now" sends the host clock's time of day as the network's (UTC, zone 0).
TEST_F(ModemClockTest, NetworkTimeNowIsTheHostClocks) {
  clock_.Advance(((10 * 60 + 20) * 60 + 30) * 1000);
  int bad = 0;
  ASSERT_TRUE(modem_.LoadScenario("nitz now\n", bad));
  modem_.Start();
  EXPECT_TRUE(Received("+ZYLCTZV: \"26/01/01,10:20:30+0,0\"\r\n")) << seen_;
}

TEST_F(ModemClockTest, EscapeGuardTimesOnTheHostClock) {
  int bad = 0;
  ASSERT_TRUE(modem_.LoadScenario("register 1\n", bad));
  modem_.Start();
  ASSERT_TRUE(modem_.WaitScenarioDone(30000));
  link_.Write(Link::End::kDte, "AT+CFUN=1\r");
  ASSERT_TRUE(Received("OK"));
  link_.Write(Link::End::kDte, "ATD*99#\r");
  ASSERT_TRUE(Received("CONNECT"));
  ASSERT_TRUE(modem_.WaitOnline(true, 30000));
  clock_.Advance(1000);  // the guard time before the escape (S12 = 50: one second)
  seen_.clear();
  link_.Write(Link::End::kDte, "+++");
  EXPECT_EQ(Quietly().find("OK"), std::string::npos) << "the guard time after it has not passed";
  EXPECT_TRUE(modem_.Online());
  clock_.Advance(1000);
  EXPECT_TRUE(Received("OK"));
  EXPECT_FALSE(modem_.Online());
}

}  // namespace
