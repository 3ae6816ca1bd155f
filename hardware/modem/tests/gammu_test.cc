// gammu, a phone suite speaking plain 27.007/27.005, as the AT client of the simulated modem on
// a pty (modemsim --link): identification, SIM security, USSD with its UCS2 texts, a voice dial,
// the service centre, forwarding set and read back, and messages stored, listed and sent in PDU
// mode. Each test has a modem of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/testing.h"

namespace {

class GammuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/gammu-modem-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    link_ = folder_ / "modem";
    std::ofstream(folder_ / "gammurc") << "[gammu]\ndevice = " << link_.string()
                                       << "\nconnection = at\nlogformat = textall\nlogfile = "
                                       << (folder_ / "gammu.log").string() << "\n";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (sim_.empty()) {
        execl(MODEMSIM, MODEMSIM, "--link", link_.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(MODEMSIM, MODEMSIM, "--link", link_.c_str(), "--sim", sim_.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(link_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(link_));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Gammu(const std::string& arguments) {
    return platform::testing::RunCommand("timeout 60 gammu -c " + (folder_ / "gammurc").string() + " " + arguments +
                                         " 2>&1");
  }
  // What gammu sent and got, from its log.
  std::string Log() const {
    std::ifstream in(folder_ / "gammu.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path folder_;
  std::filesystem::path link_;
  pid_t pid_ = -1;
  std::string sim_;  // the SIM's lock state at the modem's start (--sim); ready when empty
};

class GammuLockedSimTest : public GammuTest {
 protected:
  GammuLockedSimTest() { sim_ = "pin"; }
};

class GammuBlockedSimTest : public GammuTest {
 protected:
  GammuBlockedSimTest() { sim_ = "puk"; }
};

TEST_F(GammuTest, IdentifiesTheModemAndItsSim) {
  std::string out = Gammu("identify");
  EXPECT_NE(out.find("Manufacturer         : Simulated"), std::string::npos) << out;
  EXPECT_NE(out.find("Firmware             : Simulated 1.0"), std::string::npos) << out;
  EXPECT_NE(out.find("IMEI                 : 490154203237518"), std::string::npos) << out;
  EXPECT_NE(out.find("SIM IMSI             : 001010123456789"), std::string::npos) << out;
}

TEST_F(GammuTest, SecurityStatusAndServiceCentre) {
  std::string out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Nothing to enter."), std::string::npos) << out;
  out = Gammu("getsmsc");
  EXPECT_NE(out.find("Number               : \"+491710760000\""), std::string::npos) << out;
}

TEST_F(GammuTest, UssdMenuInUcs2) {
  std::string out = Gammu("getussd '*100#'");
  EXPECT_NE(out.find("Status               : Action needed"), std::string::npos) << out;
  EXPECT_NE(out.find("Service reply        : \"Balance menu: 1 Credit\""), std::string::npos) << out;
  EXPECT_NE(Log().find("AT+CUSD=1,\"002A0031003000300023\",15"), std::string::npos);
}

TEST_F(GammuTest, DialsAVoiceCall) {
  Gammu("dialvoice 0123456789");
  std::string log = Log();
  size_t dial = log.find("1 \"ATDT0123456789;\"");
  ASSERT_NE(dial, std::string::npos) << log;
  EXPECT_EQ(log.find("2 \"OK\"", dial), log.find("2 \"", dial)) << log;
}

TEST_F(GammuTest, ForwardingSetAndReadBack) {
  std::string out = Gammu("divert get all all");
  EXPECT_EQ(out.find("Number"), std::string::npos) << out;
  Gammu("divert set all voice 0123456 20");
  EXPECT_NE(Log().find("AT+CCFC=0,3,\"0123456\",129"), std::string::npos);
  out = Gammu("divert get all voice");
  EXPECT_NE(out.find("Number               : 0123456"), std::string::npos) << out;
}

TEST_F(GammuTest, MessagesStoredListedAndSent) {
  std::string out = Gammu("getallsms");
  EXPECT_NE(out.find("0 SMS parts in 0 SMS sequences"), std::string::npos) << out;
  EXPECT_NE(Log().find("+CPMS: (\"SM\",\"BM\",\"SR\"),(\"SM\"),(\"SM\")"), std::string::npos);
  out = Gammu("savesms TEXT -text 'Stored by gammu'");
  EXPECT_NE(out.find("location 1, SIM"), std::string::npos) << out;
  out = Gammu("getallsms");
  EXPECT_NE(out.find("Location 1, folder \"Inbox\", SIM memory"), std::string::npos) << out;
  EXPECT_NE(out.find("SMSC number          : \"+491710760000\""), std::string::npos) << out;
  EXPECT_NE(out.find("\nStored by gammu\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1 SMS parts in 1 SMS sequences"), std::string::npos) << out;
  EXPECT_NE(Log().find("AT+CMGL=4"), std::string::npos);
  out = Gammu("sendsms TEXT 0123456 -text 'Sent by gammu'");
  EXPECT_NE(out.find("OK, message reference=0"), std::string::npos) << out;
  out = Gammu("sendsms TEXT 0123456 -text 'Sent again'");
  EXPECT_NE(out.find("OK, message reference=1"), std::string::npos) << out;
  EXPECT_NE(Log().find("1 \"AT+CMGS="), std::string::npos);
}

TEST_F(GammuLockedSimTest, WrongPinRefusedThenPinEntered) {
  std::string out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Waiting for PIN."), std::string::npos) << out;
  out = Gammu("entersecuritycode PIN 9999");
  EXPECT_NE(out.find("Security error"), std::string::npos) << out;
  out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Waiting for PIN."), std::string::npos) << out;
  Gammu("entersecuritycode PIN 1234");
  EXPECT_NE(Log().find("AT+CPIN=\"1234\""), std::string::npos) << Log();
  out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Nothing to enter."), std::string::npos) << out;
}

TEST_F(GammuBlockedSimTest, PukUnblocksWithANewPin) {
  std::string out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Waiting for PUK."), std::string::npos) << out;
  Gammu("entersecuritycode PUK 12345678 4321");
  EXPECT_NE(Log().find("AT+CPIN=\"12345678\",\"4321\""), std::string::npos) << Log();
  out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Nothing to enter."), std::string::npos) << out;
}

}  // namespace
