// The simulated modem's interpreter: result modes, chained commands, SIM lock states, SIM files,
// scenario rules; the data side (packet-data dial, user data, the "+++" escape with its guard
// times, ATO, NO CARRIER); the scenario player over a line, with a data call looped back.
#include "hardware/modem/interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hardware/modem/link.h"
#include "hardware/modem/modem.h"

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

// A numeric-mode modem, registered with the radio on.
Interpreter OnlineReady() {
  Interpreter m;
  m.Feed("ATE0V0+CFUN=1\r");
  return m;
}

TEST(InterpreterData, DialAnswersConnectAndPassesBytesAfterIt) {
  struct Row { const char* dial; const char* answer; bool online; };
  const Row rows[] = {
      {"ATD*99***1#\r", "1\r", true},
      {"ATDT*99#\r", "1\r", true},
      {"ATD*99\r", "0\r", false},  // no '#': not a packet-data call
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dial);
    Interpreter m = OnlineReady();
    EXPECT_EQ(m.Feed(r.dial, 1000), r.answer);
    EXPECT_EQ(m.online(), r.online);
    EXPECT_EQ(m.connected(), r.online);
  }
  Interpreter m = OnlineReady();
  // Bytes in the same chunk after the dial are already user data, AT text included.
  EXPECT_EQ(m.Feed("ATD*99#\r\x7e\xff\x03" "AT\r", 1000), "1\r");
  EXPECT_EQ(m.TakePeerData(), "\x7e\xff\x03" "AT\r");
  EXPECT_EQ(m.TakePeerData(), "");
  EXPECT_EQ(m.Transcript().back(), "ATD*99#");
}

TEST(InterpreterData, DialFailsWithoutRadioOrNetwork) {
  Interpreter off;
  off.Feed("ATE0V0\r");
  EXPECT_EQ(off.Feed("ATD*99#\r"), "3\r");
  Interpreter unregistered = OnlineReady();
  unregistered.network().status = 2;
  EXPECT_EQ(unregistered.Feed("ATD*99#\r"), "3\r");
  EXPECT_FALSE(unregistered.connected());
}

TEST(InterpreterData, EscapeNeedsTheGuardTimeOnBothSides) {
  struct Row {
    const char* legend;
    std::vector<std::pair<uint64_t, std::string>> feeds;  // (time, bytes)
    uint64_t tick;
    bool escaped;
    const char* data;  // what reached the peer
  };
  const Row rows[] = {
      {"silence before and after", {{1000, "abc"}, {2000, "+++"}}, 3000, true, "abc"},
      {"too soon after data", {{1000, "abc"}, {1500, "+++"}}, 3000, false, "abc+++"},
      {"data right after", {{1000, "abc"}, {2000, "+++"}, {2500, "x"}}, 4000, false, "abc+++x"},
      {"trailing guard not over yet", {{1000, "abc"}, {2000, "+++"}}, 2900, false, "abc"},
      {"four pluses", {{1000, "abc"}, {2000, "++++"}}, 4000, false, "abc++++"},
      {"split over reads", {{1000, "a"}, {2000, "+"}, {2100, "++"}}, 3100, true, "a"},
      {"two pluses and silence", {{1000, "a"}, {2000, "++"}}, 3000, false, "a++"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    Interpreter m = OnlineReady();
    ASSERT_EQ(m.Feed("ATD*99#\r", 0), "1\r");
    std::string back;
    for (const auto& [t, bytes] : r.feeds) back += m.Feed(bytes, t);
    back += m.Tick(r.tick);
    EXPECT_EQ(back, r.escaped ? "0\r" : "");
    EXPECT_EQ(m.online(), !r.escaped);
    EXPECT_TRUE(m.connected());
    EXPECT_EQ(m.TakePeerData(), r.data);
  }
}

TEST(InterpreterData, CommandsAfterEscapeThenOnlineAgainOrHangUp) {
  Interpreter m = OnlineReady();
  m.Feed("ATS12=5\r");  // 100 ms guard
  EXPECT_EQ(m.escape_guard_ms(), 100u);
  m.Feed("ATD*99#\r", 0);
  m.Feed("+++", 200);
  EXPECT_EQ(m.Tick(300), "0\r");
  EXPECT_EQ(m.Feed("AT+CSQ\r", 400), "+CSQ: 20,99\r\n0\r");
  EXPECT_EQ(m.Feed("ATO\r", 500), "1\r");
  EXPECT_TRUE(m.online());
  m.Feed("data", 600);
  EXPECT_EQ(m.TakePeerData(), "data");
  EXPECT_EQ(m.HangUpData(), "3\r");
  EXPECT_FALSE(m.connected());
  EXPECT_FALSE(m.online());
  EXPECT_EQ(m.Feed("ATO\r", 700), "3\r");
  EXPECT_EQ(m.HangUpData(), "");
  // ATH in command mode ends a kept connection.
  m.Feed("ATD*99#\r", 1000);
  m.Feed("+++", 1200);
  m.Tick(1400);
  EXPECT_EQ(m.Feed("ATH\r", 1500), "0\r");
  EXPECT_FALSE(m.connected());
}

TEST(Modem, DataCallLoopedBackWithCarrierAndHangUp) {
  Link link;
  Line line{[&](std::string_view b) { return link.Write(Link::End::kModem, b); },
            [&](std::string& out, uint32_t t) { return link.Read(Link::End::kModem, out, t); },
            [&] { link.Drop(); }, [&](bool on) { link.SetCarrier(on); }};
  Modem sim(line);
  int bad = 0;
  ASSERT_TRUE(sim.LoadScenario("data hello\nwait AT+CSQ\nhangup\n", bad));
  sim.WithInterpreter([](Interpreter& i) { i.Feed("ATE0V0S12=2+CFUN=1\r"); });
  sim.Start();
  auto read_until = [&](const std::string& want) {
    std::string got;
    for (int i = 0; i < 500 && got.find(want) == std::string::npos; ++i) link.Read(Link::End::kDte, got, 20);
    return got;
  };
  link.Write(Link::End::kDte, "ATD*99#\r");
  EXPECT_EQ(read_until("hello"), "1\rhello");
  EXPECT_TRUE(link.Carrier());
  link.Write(Link::End::kDte, "ping");
  EXPECT_EQ(read_until("ping"), "ping");
  // The escape: silence, "+++", silence; then a command in command mode ends the scenario.
  ASSERT_TRUE(sim.WaitOnline(true, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  link.Write(Link::End::kDte, "+++");
  EXPECT_EQ(read_until("0\r"), "0\r");
  link.Write(Link::End::kDte, "AT+CSQ\r");
  // The hang-up may overtake the answer: both arrive, NO CARRIER with the carrier already off.
  std::string rest = read_until("+CSQ: 20,99\r\n0\r");
  ASSERT_TRUE(sim.WaitScenarioDone(5000));
  if (rest.find("3\r") == std::string::npos) rest += read_until("3\r");
  EXPECT_NE(rest.find("3\r"), std::string::npos) << rest;
  EXPECT_FALSE(link.Carrier());
  sim.Stop();
}

// The answer that puts a call online is on the line before the call's first data: a line whose
// write of CONNECT is slow still carries it first, although the scenario's data step was waiting
// for the call to come online.
TEST(Modem, ConnectIsOnTheLineBeforeTheCallsFirstData) {
  Link link;
  Line line{[&](std::string_view b) {
              if (b.substr(0, 2) == "1\r") std::this_thread::sleep_for(std::chrono::milliseconds(100));
              return link.Write(Link::End::kModem, b);
            },
            [&](std::string& out, uint32_t t) { return link.Read(Link::End::kModem, out, t); },
            [&] { link.Drop(); }};
  Modem sim(line);
  int bad = 0;
  ASSERT_TRUE(sim.LoadScenario("data early\n", bad));
  sim.WithInterpreter([](Interpreter& i) { i.Feed("ATE0V0+CFUN=1\r"); });
  sim.Start();
  link.Write(Link::End::kDte, "ATD*99#\r");
  std::string got;
  for (int i = 0; i < 500 && got.find("early") == std::string::npos; ++i) link.Read(Link::End::kDte, got, 20);
  EXPECT_EQ(got, "1\rearly");
  sim.Stop();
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

namespace modem {
namespace {

// Messages stored by the network (+CNMI mt 1) are listed by status; a listed unread message is
// read afterwards. The test forms a generic client asks first have their ranges.
TEST(InterpreterSms, ListsStoredMessagesAndAnswersTestForms) {
  Interpreter m;
  m.Feed("ATE0V0\r");
  EXPECT_EQ(m.Feed("AT+CPMS=?\r"), "+CPMS: (\"SM\",\"BM\",\"SR\"),(\"SM\"),(\"SM\")\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CMGF=?\r"), "+CMGF: (0)\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CMGL=?\r"), "+CMGL: (0-4)\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CNMI=1,1\r"), "0\r");
  const std::string first = "0403912143000011101171955100024834";
  const std::string second = "0403912143000011101171955100024835";
  EXPECT_EQ(m.DeliverSms(first), "+CMTI: \"SM\",1");
  EXPECT_EQ(m.DeliverSms(second), "+CMTI: \"SM\",2");
  const std::string centre = "0791947101670000";
  EXPECT_EQ(m.Feed("AT+CMGR=2\r"), "+CMGR: 0,,17\r\n" + centre + second + "\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CMGL=0\r"), "+CMGL: 1,0,,17\r\n" + centre + first + "\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CMGL=0\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+CMGL=4\r"),
            "+CMGL: 1,1,,17\r\n" + centre + first + "\r\n+CMGL: 2,1,,17\r\n" + centre + second + "\r\n0\r");
  EXPECT_EQ(m.Feed("AT+CMGL=5\r"), "+CMS ERROR: 302\r\n");
}

}  // namespace
}  // namespace modem
