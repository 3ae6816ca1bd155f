// gammu, a phone suite speaking plain 27.007/27.005, as the AT client of the simulated modem on
// a pty (modemsim --link): identification, SIM security, network information, USSD with its UCS2
// texts, a voice dial, the service centre, forwarding set and read back, messages stored, listed
// and sent in PDU mode, the PIN and PUK entered, and the SIM phonebook read. Each test has a modem of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "modemsim_process.h"
#include "platform/testing/testing.h"

namespace {

// Runs the gammu command line against a simulated modem process and checks both what the tool
// prints and what its log records of the exchange. SetUp makes the folder, writes a gammurc that
// points gammu at the modem's link and at a log file in that folder, then starts the modem. Each
// Gammu call is a new gammu process with that configuration, while the modem runs on until
// TearDown, so what one call stores, sets or unlocks is there for the next and the order of calls
// within a test matters. The derived fixtures change only the SIM state the modem starts with.
class GammuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the rest of SetUp and the test body, but TearDown still runs, so
    // Stop is also called on a modem that was not started.
    ASSERT_TRUE(modem_.MakeFolder("/tmp/gammu-modem-XXXXXX"));
    folder_ = modem_.folder();
    link_ = modem_.link();
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before gammu reads it.
    std::ofstream(folder_ / "gammurc") << "[gammu]\ndevice = " << link_.string()
                                       << "\nconnection = at\nlogformat = textall\nlogfile = "
                                       << (folder_ / "gammu.log").string() << "\n";
    // The virtual call reaches the derived override because SetUp runs after construction; from
    // the fixture's constructor it would give the base's empty string.
    const std::string sim = SimState();
    ASSERT_TRUE(sim.empty() ? modem_.Start(MODEMSIM) : modem_.Start(MODEMSIM, {"--sim", sim}));
  }
  void TearDown() override { modem_.Stop(); }
  std::string Gammu(const std::string& arguments) {
    // The timeout ends a gammu that hangs on the line, and the redirection puts its error messages
    // into the returned text. The arguments are pasted into the command unquoted, so a test must
    // quote spaces and shell characters itself.
    return platform::testing::RunCommand("timeout 60 gammu -c " + (folder_ / "gammurc").string() + " " + arguments +
                                         " 2>&1");
  }
  // What gammu sent and got, from its log.
  std::string Log() const {
    // The file is read afresh on each call, so take the log after the command of interest. If it
    // cannot be opened the result is empty and a search for expected text fails.
    std::ifstream in(folder_ / "gammu.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The SIM's state at start (modemsim --sim), the default when empty.
  virtual std::string SimState() const { return {}; }

  modem_testing::ModemSimProcess modem_;
  std::filesystem::path folder_;
  std::filesystem::path link_;
};

class GammuPinTest : public GammuTest {
 protected:
  std::string SimState() const override { return "pin"; }
};

class GammuPukTest : public GammuTest {
 protected:
  std::string SimState() const override { return "puk"; }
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
  // The code travels as UCS2, four hex digits a character: 002A is '*', 0031 is '1', 0030 twice is
  // "00" and 0023 is '#'.
  EXPECT_NE(Log().find("AT+CUSD=1,\"002A0031003000300023\",15"), std::string::npos);
}

// Registration with the serving cell, the packet attach and the operator's name, as gammu's
// network information shows them; the maker's fixed network-service request as a USSD.
TEST_F(GammuTest, NetworkInformationAndTheFixedServiceRequest) {
  std::string out = Gammu("networkinfo");
  EXPECT_NE(out.find("Network state        : home network"), std::string::npos) << out;
  EXPECT_NE(out.find("Network              : 001 01"), std::string::npos) << out;
  EXPECT_NE(out.find("LAC 1A2B, CID 00C0FFEE"), std::string::npos) << out;
  EXPECT_NE(out.find("Name in phone        : \"Simnet\""), std::string::npos) << out;
  EXPECT_NE(out.find("Packet network state : home network"), std::string::npos) << out;
  EXPECT_NE(out.find("GPRS                 : attached"), std::string::npos) << out;
  EXPECT_NE(Log().find("1 \"AT+CGATT?\""), std::string::npos);
  // Without the quotes the shell would take the leading '#' as the start of a comment and drop the
  // code.
  out = Gammu("getussd '#37#'");
  EXPECT_NE(out.find("Service reply        : \"Network service 37 done\""), std::string::npos) << out;
}

TEST_F(GammuTest, DialsAVoiceCall) {
  Gammu("dialvoice 0123456789");
  std::string log = Log();
  // The trailing semicolon makes this a voice call instead of a data call. In the log, "1"
  // precedes what gammu sent and "2" what it received.
  size_t dial = log.find("1 \"ATDT0123456789;\"");
  ASSERT_NE(dial, std::string::npos) << log;
  // Both searches start at the dial, so equal offsets mean the first answer after it is the OK; an
  // OK behind some other answer would lie further on.
  EXPECT_EQ(log.find("2 \"OK\"", dial), log.find("2 \"", dial)) << log;
}

TEST_F(GammuTest, ForwardingSetAndReadBack) {
  std::string out = Gammu("divert get all all");
  // A fresh modem forwards nothing, so no number line may appear before the set below.
  EXPECT_EQ(out.find("Number"), std::string::npos) << out;
  Gammu("divert set all voice 0123456 20");
  // Reason 0 is unconditional forwarding, mode 3 registers it, and 129 is the type of a number
  // without a leading '+'. The match ends there, so the 20 seconds are not checked.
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
  // The newlines on both sides require the text to stand alone on its line.
  EXPECT_NE(out.find("\nStored by gammu\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1 SMS parts in 1 SMS sequences"), std::string::npos) << out;
  EXPECT_NE(Log().find("AT+CMGL=4"), std::string::npos);
  out = Gammu("sendsms TEXT 0123456 -text 'Sent by gammu'");
  // References count sent messages from 0; the message saved above used none, so the two sends
  // give 0 and 1.
  EXPECT_NE(out.find("OK, message reference=0"), std::string::npos) << out;
  out = Gammu("sendsms TEXT 0123456 -text 'Sent again'");
  EXPECT_NE(out.find("OK, message reference=1"), std::string::npos) << out;
  EXPECT_NE(Log().find("1 \"AT+CMGS="), std::string::npos);
}

TEST_F(GammuPinTest, WrongPinThenTheRightOne) {
  std::string out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Waiting for PIN."), std::string::npos) << out;
  out = Gammu("entersecuritycode PIN 0000");
  EXPECT_NE(out.find("Security error"), std::string::npos) << out;
  EXPECT_NE(Log().find("1 \"AT+CPIN=\"0000\"\""), std::string::npos);
  // Error 16 is the standard's "incorrect password", which gammu reports as a security error.
  EXPECT_NE(Log().find("+CME ERROR: 16"), std::string::npos);
  out = Gammu("entersecuritycode PIN 1234");
  // The search is case-sensitive and would match the "Security error" that the wrong PIN produced.
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
  out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Nothing to enter."), std::string::npos) << out;
  // The phonebook was out of reach before and is there now.
  out = Gammu("getmemory SM 1");
  EXPECT_NE(out.find("Name                 : \"Alice\""), std::string::npos) << out;
}

TEST_F(GammuPukTest, PukWithANewPin) {
  std::string out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Waiting for PUK."), std::string::npos) << out;
  Gammu("entersecuritycode PUK 12345678 4321");
  // The PUK and the new PIN must go out together as two quoted parameters of one command.
  EXPECT_NE(Log().find("AT+CPIN=\"12345678\",\"4321\""), std::string::npos) << Log();
  out = Gammu("getsecuritystatus");
  EXPECT_NE(out.find("Nothing to enter."), std::string::npos) << out;
}

TEST_F(GammuTest, ReadsTheSimPhonebook) {
  std::string out = Gammu("getallmemory SM");
  // Each string spans location, number and name, so a name listed under another entry's number
  // fails.
  for (const char* entry : {"Location 1\nGeneral number       : \"+491711234567\"\nName                 : \"Alice\"",
                            "Location 2\nGeneral number       : \"0301234567\"\nName                 : \"Bob\"",
                            "Location 3\nGeneral number       : \"+491713300\"\nName                 : \"Mailbox\"",
                            "Location 7\nGeneral number       : \"5550100\"\nName                 : \"Carol\"",
                            "Location 12\nGeneral number       : \"*100#\"\nName                 : \"Balance\""}) {
    EXPECT_NE(out.find(entry), std::string::npos) << entry << "\n" << out;
  }
  // The full listing leaves out empty locations. The newline keeps "Location 4" from matching a
  // longer number such as 40.
  EXPECT_EQ(out.find("Location 4\n"), std::string::npos) << out;
  // The modem offers indices 1 to 250, numbers of up to 40 characters and names of up to 18.
  EXPECT_NE(Log().find("+CPBR: (1-250),40,18"), std::string::npos);
  out = Gammu("getmemory SM 3 4");
  EXPECT_NE(out.find("Name                 : \"Mailbox\""), std::string::npos) << out;
  // Unlike the full listing, a read by range reports empty locations: of 3 and 4, one is filled
  // and one empty.
  EXPECT_NE(out.find("Location 4\nEmpty entry"), std::string::npos) << out;
  EXPECT_NE(out.find("1 entries empty, 1 entries filled"), std::string::npos) << out;
}

}  // namespace
