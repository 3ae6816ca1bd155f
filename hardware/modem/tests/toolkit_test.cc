// The simulated SIM's toolkit application: the script's commands go out one by one, each after
// the previous one's terminal response; responses and envelopes are checked against the
// script's hex and recorded; envelope steps answer and let the next command go.
#include <gtest/gtest.h>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

using Kind = Toolkit::Step::Kind;

class ModemToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Feed("ATE0V1\r");
    m.toolkit().script = {
        {Kind::kCommand, "D00E8103012500820281820500", "810301250002028281030100", ""},
        {Kind::kEnvelope, "D30782020181900101", "", "9000"},
        {Kind::kCommand, "D0118103012180820281028D0604486921", "", ""},
    };
  }
  Interpreter m;
};

TEST_F(ModemToolkitTest, ScriptPlaysInOrder) {
  // Radio on starts the script: the first command after OK.
  EXPECT_EQ(m.Feed("AT+CFUN=1\r"), "\r\nOK\r\n\r\n+GTKI: D00E8103012500820281820500\r\n");
  // Its response lets nothing go: the next step waits for the menu selection.
  EXPECT_EQ(m.Feed("AT+GTKR=810301250002028281030100\r"), "\r\nOK\r\n");
  EXPECT_EQ(m.Feed("AT+GTKE=d30782020181900101\r"),
            "\r\n+GTKE: 9000\r\n\r\nOK\r\n\r\n+GTKI: D0118103012180820281028D0604486921\r\n");
  // Any response is taken where the script expects none.
  EXPECT_EQ(m.Feed("AT+GTKR=810301218002028281030100\r"), "\r\nOK\r\n");
  EXPECT_TRUE(m.toolkit().mismatches.empty());
  EXPECT_EQ(m.toolkit().responses.size(), 2u);
  EXPECT_EQ(m.toolkit().envelopes, std::vector<std::string>{"D30782020181900101"});
  EXPECT_EQ(m.StartToolkit(), "");
}

TEST_F(ModemToolkitTest, WrongAnswersAreRecorded) {
  m.Feed("AT+CFUN=1\r");
  m.Feed("AT+GTKR=810301250002028281030112\r");
  EXPECT_EQ(m.toolkit().mismatches,
            std::vector<std::string>{"expected 810301250002028281030100 got 810301250002028281030112"});
  // A response with no command out, an envelope the script does not wait for.
  m.Feed("AT+GTKR=810301250002028281030100\r");
  EXPECT_EQ(m.toolkit().mismatches.size(), 2u);
  EXPECT_EQ(m.Feed("AT+GTKE=D30782020181900102\r"), "\r\n+GTKE: 9000\r\n\r\nOK\r\n\r\n+GTKI: D0118103012180820281028D0604486921\r\n");
  EXPECT_EQ(m.toolkit().mismatches.back(), "expected D30782020181900101 got D30782020181900102");
  // Not hexadecimal: an error, nothing recorded.
  EXPECT_EQ(m.Feed("AT+GTKR=XYZ\r"), "\r\nERROR\r\n");
  EXPECT_EQ(m.Feed("AT%SATE=D60702028281190105\r"), "\r\nOK\r\n");
  EXPECT_EQ(m.toolkit().event_downloads, std::vector<std::string>{"D60702028281190105"});
  m.Feed("AT+GTKT=1\r");
  m.Feed("AT+GTKD=0\r");
  EXPECT_EQ(m.toolkit().terminations, std::vector<std::string>{"1"});
  EXPECT_EQ(m.toolkit().call_setups, std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace modem

namespace modem {
namespace {

TEST(ModemToolkitNotices, NoticesGoAsGtknAndWaitOnlyWhenAnswered) {
  Interpreter m;
  m.Feed("ATE0V1\r");
  m.toolkit().script = {
      {Toolkit::Step::Kind::kNotification, "D00C810301050082028182990104", "810301050002028281030100", ""},
      {Toolkit::Step::Kind::kNotification, "D00B8103021100820281838500", "", ""},
      {Toolkit::Step::Kind::kCommand, "D0118103032180820281028D0604486921", "", ""},
  };
  // The first notice waits for its response; the second is not answered, so the command follows it.
  EXPECT_EQ(m.Feed("AT+CFUN=1\r"), "\r\nOK\r\n\r\n+GTKN: D00C810301050082028182990104\r\n");
  EXPECT_EQ(m.Feed("AT+GTKR=810301050002028281030100\r"),
            "\r\nOK\r\n\r\n+GTKN: D00B8103021100820281838500\r\n\r\n+GTKI: D0118103032180820281028D0604486921\r\n");
  EXPECT_TRUE(m.toolkit().mismatches.empty());
  EXPECT_TRUE(m.toolkit().waiting_response);
}

}  // namespace
}  // namespace modem
