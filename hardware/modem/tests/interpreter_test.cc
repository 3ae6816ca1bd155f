// The simulated modem's interpreter: result modes, chained commands, SIM lock states, SIM files,
// scenario rules; the scenario player over a line.
#include "interpreter.h"

#include <gtest/gtest.h>

#include "link.h"
#include "modem.h"

namespace modem {
namespace {

TEST(Interpreter, ResultModesAndEcho) {
  Interpreter m;
  EXPECT_EQ(m.Feed("AT\r"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(m.Feed("ATZE0S0=0Q0V0X3&C1&D1\r"), "ATZE0S0=0Q0V0X3&C1&D1\r0\r");
  EXPECT_EQ(m.Feed("AT+NOSUCH\r"), "4\r");
  EXPECT_EQ(m.Feed("AT+CMEE=1;+CSQ\r"), "+CSQ: 20,99\r\n0\r");
  EXPECT_EQ(m.Feed("aT\r"), "0\r");
  EXPECT_EQ(m.Feed("\x01\x02garbage\r"), "");
  EXPECT_EQ(m.Transcript().back(), "aT");
}

TEST(Interpreter, SimLockStates) {
  Interpreter m;
  m.Feed("ATE0V0+CMEE=1\r");
  m.sim().lock = SimCard::Lock::kPin;
  struct Row { const char* in; const char* out; };
  const Row rows[] = {
      {"AT+CPIN?\r", "+CPIN: SIM PIN\r\n0\r"},
      {"AT+CIMI\r", "+CME ERROR: 11\r\n"},
      {"AT+CPIN=\"0000\"\r", "+CME ERROR: 16\r\n"},
      {"AT+CPIN=\"1234\"\r", "0\r"},
      {"AT+CPIN?\r", "+CPIN: READY\r\n0\r"},
      {"AT+CIMI\r", "001010123456789\r\n0\r"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(m.Feed(r.in), r.out);
  }
  m.sim().lock = SimCard::Lock::kPin;
  for (int i = 0; i < 3; ++i) m.Feed("AT+CPIN=\"9999\"\r");
  EXPECT_EQ(m.Feed("AT+CPIN?\r"), "+CPIN: SIM PUK\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CPIN=\"12345678\",\"4321\"\r"), "0\r");
  EXPECT_EQ(m.sim().pin, "4321");
}

TEST(Interpreter, SimFiles) {
  Interpreter m;
  m.Feed("ATE0V0\r");
  EXPECT_EQ(m.Feed("AT+CRSM=192,28599\r"), "+CRSM: 144,0,00000006" "6FB7040000000000000000\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CRSM=176,28599,0,0,6\r"), "+CRSM: 144,0,11F2FF19F1FF\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CRSM=176,12345\r"), "+CRSM: 148,4\r\n0\r");
}

TEST(Interpreter, RulesOverrideAnswers) {
  Interpreter m;
  m.Feed("ATE0V0\r");
  m.AddRule({"AT+CSQ", Interpreter::Rule::Kind::kCme, "", 30, true});
  m.AddRule({"AT+COPS", Interpreter::Rule::Kind::kSilence, "", 0, false});
  EXPECT_EQ(m.Feed("AT+CSQ\r"), "+CME ERROR: 30\r\n");
  EXPECT_EQ(m.Feed("AT+CSQ\r"), "+CSQ: 20,99\r\n0\r");
  EXPECT_EQ(m.Feed("AT+COPS?\r"), "");
}

TEST(Modem, ScenarioOverALine) {
  Link link;
  Line line{[&](std::string_view b) { return link.Write(Link::End::kModem, b); },
            [&](std::string& out, uint32_t t) { return link.Read(Link::End::kModem, out, t); },
            [&] { link.Drop(); }};
  Modem sim(line);
  int bad = 0;
  ASSERT_FALSE(sim.LoadScenario("on AT\nbogus\n", bad));
  EXPECT_EQ(bad, 1);
  ASSERT_TRUE(sim.LoadScenario("# greet\non AT+CSQ reply +CSQ: 1,2\\r\\nOK\\r\\n\nwait AT+CSQ\ninject +CREG: 1\ndrop\n", bad));
  sim.Start();
  link.Write(Link::End::kDte, "AT+CSQ\r");
  ASSERT_TRUE(sim.WaitScenarioDone(5000));
  std::string got;
  link.Read(Link::End::kDte, got, 0);
  EXPECT_TRUE(link.Dropped());
  sim.Stop();
  EXPECT_EQ(sim.Transcript(), std::vector<std::string>{"AT+CSQ"});
}

}  // namespace
}  // namespace modem
