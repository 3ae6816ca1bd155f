// The simulated modem's fax machine: the class 2.0 settings and their refusals, a calling and an
// answering session through their phases with the page bytes DLE-shielded on the line, the
// session without page bytes, and the class-1 data commands.
#include <gtest/gtest.h>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

class FaxMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Feed("ATE0V0\r");
    m.Feed("AT+CFUN=1\r");
    m.network().status = 1;
  }
  Interpreter m;
};

TEST_F(FaxMachineTest, SettingsAndTheirRefusals) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"AT+FCLASS=?\r", "0,1,2.0,8\r\n0\r"},
      {"AT+FCC=1\r", "4\r"},  // class 0: no class-2.0 settings
      {"AT+FCLASS=3\r", "4\r"},
      {"AT+FCLASS=2.0\r", "0\r"},
      {"AT+FCLASS?\r", "2.0\r\n0\r"},
      {"AT+FCC=0,,1\r", "0\r"},
      {"AT+FCC?\r", "+FCC:0,5,1,2,0,0,0,0,0\r\n0\r"},
      {"AT+FCC=,6\r", "4\r"},  // past the bit rates offered
      {"AT+FCC=1,2,3,4,5,6,7,8,9,10\r", "4\r"},
      {"AT+FCC?\r", "+FCC:0,5,1,2,0,0,0,0,0\r\n0\r"},
      {"AT+FCC=?\r", "+FCC:(0,1),(0-5),(0-2),(0-2),(0-3),(0,1),(0),(0-7),(0)\r\n0\r"},
      {"AT+FIS=1,3\r", "0\r"},
      {"AT+FIS?\r", "+FIS:1,3,0,2,0,0,0,0,0\r\n0\r"},
      {"AT+FNR=1,1,1,0\r", "0\r"},
      {"AT+FNR=1,2\r", "4\r"},
      {"AT+FNR?\r", "+FNR:1,1,1,0\r\n0\r"},
      {"AT+FCR=1\r", "0\r"},
      {"AT+FCR=2\r", "4\r"},
      {"AT+FBO=3\r", "0\r"},
      {"AT+FLI=\"+49 30 5550199\"\r", "0\r"},
      {"AT+FLI?\r", "+FLI:\"+49 30 5550199\"\r\n0\r"},
      {"AT+FLI=\"123456789012345678901\"\r", "4\r"},  // longer than 20
      {"AT+FLI=\"a\"b\"\r", "4\r"},
      {"AT+FTS=5\r", "0\r"},
      {"AT+FPS=2\r", "0\r"},
      {"AT+FPS=6\r", "4\r"},
      {"AT+FPS?\r", "+FPS:2\r\n0\r"},
      {"AT+FTH=3\r", "4\r"},  // a class-1 command in class 2.0
      {"AT+FDT\r", "4\r"},    // no call
      {"AT+FDR\r", "4\r"},
  };
  for (const Row& r : rows) EXPECT_EQ(m.Feed(r.in), r.out) << r.in;
  EXPECT_EQ(m.fax().local_id, "+49 30 5550199");
  EXPECT_EQ(m.fax().bit_order, 3u);
  // +FIP: the settings back to their defaults, the class kept.
  EXPECT_EQ(m.Feed("AT+FIP\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+FCC?;+FNR?;+FLI?\r"), "+FCC:1,5,0,2,0,0,0,0,0\r\n+FNR:0,0,0,0\r\n+FLI:\"\"\r\n0\r");
  EXPECT_EQ(m.fax().service_class, "2.0");
}

TEST_F(FaxMachineTest, CallingSessionTakesTheShieldedPagesUpToTheirPostPageMessages) {
  m.Feed("AT+FCLASS=2.0;+FNR=1,1,1,0;+FIS=1,5\r");
  EXPECT_EQ(m.Feed("ATD5550100\r"), "+FCO\r\n+FCI:\"+49 30 5550100\"\r\n+FIS:1,3,0,2,0,0,0,0,0\r\n0\r");
  EXPECT_EQ(m.calls().size(), 1u);
  // The session both can run, then the page.
  EXPECT_EQ(m.Feed("AT+FDT\r"), "+FCS:1,3,0,2,0,0,0,0,0\r\n1\r");
  EXPECT_EQ(m.Feed("AT+FDT\r"), "");  // page bytes, not a command
  EXPECT_EQ(m.Feed(std::string("ab\x10\x10", 4)), "");
  EXPECT_EQ(m.Feed("c\x10,"), "+FPS:1,1143,0,0,0\r\n0\r");
  // The second page: no second +FCS; EOP releases the call.
  EXPECT_EQ(m.Feed("AT+FDT\r"), "1\r");
  EXPECT_EQ(m.Feed("\x01\x10."), "+FPS:1,1143,0,0,0\r\n+FHS:00\r\n0\r");
  ASSERT_EQ(m.fax().sent.size(), 2u);
  EXPECT_EQ(m.fax().sent[0], std::string("AT+FDT\rab\x10" "c", 11));
  EXPECT_EQ(m.fax().sent[1], "\x01");
  EXPECT_TRUE(m.calls().empty());
  EXPECT_EQ(m.Feed("AT+FDT\r"), "4\r");
}

TEST_F(FaxMachineTest, AnsweringSessionSendsTheFarEndsPagesAndReleasesAfterEop) {
  m.Feed("AT+FCLASS=2.0;+FNR=1,1,1,0;+FCC=1,2\r");
  m.fax().remote.pages = {"one", std::string("t\x10o", 3)};
  EXPECT_EQ(m.Feed("ATA\r"), "3\r");  // nothing rings
  m.AddCall(1, 4, "5550100");
  EXPECT_EQ(m.Feed("ATA\r"), "0\r");  // +FCR is 0: answered as a voice call, no fax session
  EXPECT_EQ(m.Feed("AT+FDR\r"), "4\r");
  m.Feed("ATH;+FCR=1\r");
  m.AddCall(1, 4, "5550100");
  EXPECT_EQ(m.Feed("ATA\r"), "+FCO\r\n+FTI:\"+49 30 5550100\"\r\n+FCS:1,2,0,2,0,0,0,0,0\r\n0\r");
  EXPECT_EQ(m.Feed("AT+FDR\r"), "1\rone\x10\x03+FPS:1,1143,0,0,0\r\n+FET:0\r\n0\r");
  EXPECT_EQ(m.Feed("AT+FDR\r"), std::string("1\rt\x10\x10o\x10\x03+FPS:1,1143,0,0,0\r\n+FET:2\r\n0\r", 37));
  EXPECT_EQ(m.Feed("AT+FDR\r"), "+FHS:00\r\n0\r");
  EXPECT_TRUE(m.calls().empty());
  // A far end that polls names itself with +FPI.
  m.fax().remote.polls = true;
  m.AddCall(1, 4, "5550100");
  EXPECT_EQ(m.Feed("ATA\r"), "+FCO\r\n+FPI:\"+49 30 5550100\"\r\n+FCS:1,2,0,2,0,0,0,0,0\r\n0\r");
  EXPECT_EQ(m.Feed("ATH\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+FDR\r"), "4\r");
}

TEST_F(FaxMachineTest, WithoutPageBytesOnTheLineEachTransmitEndsAtOnce) {
  m.fax().page_data_on_line = false;
  m.fax().phone_pages = 2;
  m.Feed("AT+FCLASS=2.0\r");
  EXPECT_EQ(m.Feed("ATD5550100\r"), "+FCO\r\n0\r");  // +FNR 0: no ids, no parameters
  EXPECT_EQ(m.Feed("AT+FDT\r"), "+FCS:1,3,0,2,0,0,0,0,0\r\n1\r+FPS:1,1143,0,0,0\r\n0\r");
  EXPECT_EQ(m.Feed("AT+FDT\r"), "1\r+FPS:1,1143,0,0,0\r\n+FHS:00\r\n0\r");
  m.fax().remote.pages = {"x"};
  m.Feed("AT+FCR=1\r");
  m.AddCall(1, 4, "5550100");
  m.Feed("ATA\r");
  EXPECT_EQ(m.Feed("AT+FDR\r"), "1\r+FPS:1,1143,0,0,0\r\n+FET:2\r\n0\r");
}

TEST_F(FaxMachineTest, APacedPageTakesItsTimeAtTheSessionsBitRate) {
  m.fax().paced = true;
  m.Feed("AT+FCLASS=2.0\r", 0);
  m.Feed("ATD5550100\r", 0);
  // 9600 bit/s (the far end's rate 3): 1200 bytes take 1000 ms from CONNECT.
  EXPECT_EQ(m.Feed("AT+FDT\r", 100), "+FCS:1,3,0,2,0,0,0,0,0\r\n1\r");
  EXPECT_EQ(m.Feed(std::string(1200, 'p') + "\x10.", 300), "");
  EXPECT_EQ(m.Tick(1099), "");
  EXPECT_EQ(m.Tick(1100), "+FPS:1,1143,0,0,0\r\n+FHS:00\r\n0\r");
  EXPECT_EQ(m.Tick(2000), "");
  EXPECT_EQ(m.fax().sent.back().size(), 1200u);
}

TEST_F(FaxMachineTest, ClassOneDataCommands) {
  m.Feed("AT+FCLASS=1\r");
  EXPECT_EQ(m.Feed("AT+FTH=?\r"), "3\r\n0\r");
  EXPECT_EQ(m.Feed("AT+FTH=4\r"), "4\r");
  EXPECT_EQ(m.Feed("AT+FTM=97\r"), "1\r");
  EXPECT_EQ(m.Feed("fr\x10\x10"), "");
  EXPECT_EQ(m.Feed("\x10\x03"), "0\r");
  EXPECT_EQ(m.fax().sent.back(), "fr\x10");
  std::string dis = m.Feed("AT+FRH=3\r");
  EXPECT_EQ(dis.substr(0, 4), "1\r\xFF\x13");
  EXPECT_EQ(dis.substr(dis.size() - 4), "\x10\x03" "0\r");
  EXPECT_EQ(m.Feed("AT+FRM=5\r"), "4\r");
  EXPECT_EQ(m.Feed("AT+FRS=8\r"), "0\r");
  EXPECT_EQ(m.Feed("AT+FCC?\r"), "4\r");  // class 1 has no class-2.0 settings
}

}  // namespace
}  // namespace modem
