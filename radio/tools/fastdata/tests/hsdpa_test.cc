// The HSDPA setting against the RIL driver and the simulated modem in this process.
#include <gtest/gtest.h>

#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/tools/fastdata/hsdpa.h"

namespace {

class HsdpaTest : public ril::harness::ProxyLinkTest {};

TEST_F(HsdpaTest, QueryAndSetReachTheModem) {
  Start();
  fastdata::CHsdpaRil hsdpa;
  EXPECT_EQ(hsdpa.Query(), 1);  // the modem's HSDPA starts on
  EXPECT_TRUE(Sent("AT+HSDPA?"));
  EXPECT_EQ(fastdata::Done(hsdpa, true, false), fastdata::DoneOutcome::kResetNeeded);
  EXPECT_TRUE(Sent("AT+HSDPA=0"));
  EXPECT_EQ(hsdpa.Query(), 0);
  const size_t before = modem_->Transcript().size();
  EXPECT_EQ(fastdata::Done(hsdpa, false, false), fastdata::DoneOutcome::kUnchanged);
  EXPECT_FALSE(Sent("AT+HSDPA=0", before));
  EXPECT_FALSE(Sent("AT+HSDPA=1", before));
}

TEST_F(HsdpaTest, AnErrorIsAFailure) {
  Options options;
  options.modem = [](modem::Interpreter& i) {
    modem::Interpreter::Rule rule;
    rule.prefix = "AT+HSDPA";
    rule.kind = modem::Interpreter::Rule::Kind::kError;
    i.AddRule(rule);
  };
  Start(options);
  fastdata::CHsdpaRil hsdpa;
  EXPECT_EQ(hsdpa.Query(), -1);
  EXPECT_EQ(fastdata::Done(hsdpa, false, true), fastdata::DoneOutcome::kFailed);
}

// The driver fails a query whose answer has no "+HSDPA: " line, so an OK without data is the
// proxy's only.
TEST(Hsdpa, AnOkWithoutDataShowsOff) {
  EXPECT_EQ(fastdata::HsdpaState(1, {}), 0);
  EXPECT_EQ(fastdata::HsdpaState(1, {1, 0}), 0);
  EXPECT_EQ(fastdata::HsdpaState(1, {2, 0, 0, 0}), 1);
  EXPECT_EQ(fastdata::HsdpaState(1, {0, 0, 0, 0, 9}), 0);
  EXPECT_EQ(fastdata::HsdpaState(3, {1, 0, 0, 0}), -1);
  EXPECT_EQ(fastdata::HsdpaState(0, {}), -1);
}

TEST(Hsdpa, WithoutARadioTheQueryFails) {
  fastdata::CHsdpaRil hsdpa;
  EXPECT_EQ(hsdpa.Query(), -1);
  EXPECT_FALSE(hsdpa.Set(true));
}

}  // namespace
