// efax, a fax host of a class 2.0 modem, on the simulated modem's fax machine over a pty
// (modemsim --link): it sends a page (the settings, the call with the far end's id and
// capabilities, the negotiated session, the page with its DLE shielding and post-page message,
// paced at the session's bit rate, the page status and the release) and answers a ringing fax
// call (the far end's id and session, its page with the post-page message, the host's verdict,
// the release).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modemsim_process.h"
#include "platform/testing/testing.h"

namespace {

class EfaxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(modem_.MakeFolder("/tmp/efax-modem-XXXXXX"));
    folder_ = modem_.folder();
    link_ = modem_.link();
    const std::filesystem::path scenario = folder_ / "modem.scn";
    std::ofstream(scenario) << Scenario();
    ASSERT_TRUE(modem_.Start(MODEMSIM, {"--scenario", scenario.string()}));
  }
  void TearDown() override { modem_.Stop(); }
  // The modem's scenario: nothing by default.
  virtual std::string Scenario() const { return "# no steps\n"; }
  std::string Run(const std::string& command) { return platform::testing::RunCommand(command + " 2>&1"); }

  modem_testing::ModemSimProcess modem_;
  std::filesystem::path folder_;
  std::filesystem::path link_;
};

TEST_F(EfaxTest, SendsAPageThroughTheClassTwoZeroSession) {
  const std::filesystem::path text = folder_ / "page.txt", page = folder_ / "page.001";
  std::ofstream(text) << "A page for the simulated modem\n";
  Run("efix -i text -o tiffg3 " + text.string() + " > " + page.string());
  ASSERT_GT(std::filesystem::file_size(page), 0u);
  // -o0: class 2.0; the radio on first, since the modem starts with it off.
  std::string log = Run("timeout 90 efax -d " + link_.string() + " -o0 -iZ -i+CFUN=1 -l '+49 30 5550199' -v ewinchamr -t 5550100 " +
                        page.string());
  EXPECT_NE(log.find("command  \"+FCLASS=2.0\""), std::string::npos) << log;
  // efax pads the identifier to the 20 characters of the field.
  EXPECT_NE(log.find("command  \"+FLI=\"      +49 30 5550199\"\""), std::string::npos) << log;
  EXPECT_NE(log.find("[<CR><LF>+FCO<CR><LF>]"), std::string::npos) << log;
  EXPECT_NE(log.find("remote ID -> \"+49 30 5550100\""), std::string::npos) << log;
  // The session both ends can run: the far end's 9600 bit/s against the modem's 14400.
  EXPECT_NE(log.find("[<CR><LF>+FCS:1,3,0,2,0,0,0,0,0<CR><LF>]"), std::string::npos) << log;
  EXPECT_NE(log.find("[<CR><LF>+FPS:1,1143,0,0,0<CR><LF>]"), std::string::npos) << log;
  EXPECT_NE(log.find("[<CR><LF>+FHS:00<CR><LF>]"), std::string::npos) << log;
  EXPECT_NE(log.find("sent -> " + page.string()), std::string::npos) << log;
  EXPECT_NE(log.find("returning 0 (success)"), std::string::npos) << log;
}

class EfaxReceiveTest : public EfaxTest {
 protected:
  // A fax call rings from the start, for the receiving host to answer.
  std::string Scenario() const override { return "ring 5550100\n"; }
};

TEST_F(EfaxReceiveTest, AnswersTheRingingCallAndReceivesThePage) {
  std::string log = Run("cd " + folder_.string() + " && timeout 90 efax -d " + link_.string() +
                        " -o0 -iZ -i+CFUN=1 -v ewinchamr -r received");
  EXPECT_NE(log.find("command  \"+FCR=1\""), std::string::npos) << log;
  EXPECT_NE(log.find("fax call answered"), std::string::npos) << log;
  EXPECT_NE(log.find("remote ID -> \"+49 30 5550100\""), std::string::npos) << log;
  EXPECT_NE(log.find("[<CR><LF>+FET:2<CR><LF>]"), std::string::npos) << log;
  // The host's verdict on the page is taken, and the second +FDR releases the call.
  EXPECT_NE(log.find("command  \"+FPS="), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong response after command:  +FPS"), std::string::npos) << log;
  EXPECT_NE(log.find("[<CR><LF>+FHS:00<CR><LF>]"), std::string::npos) << log;
  EXPECT_NE(log.find("returning 0 (success)"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "received.001"));
}

}  // namespace
