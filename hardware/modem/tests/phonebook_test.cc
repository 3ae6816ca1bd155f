// The simulated modem's SIM phonebook reads: the storage and its test form, one index, a range
// over empty places, the +CPBF lengths, names in the TE character set, the phonebook-changed report, and the errors a
// real modem gives.
#include <gtest/gtest.h>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

TEST(InterpreterPhonebook, ReadsAsARealModemAnswers) {
  Interpreter m;
  m.Feed("ATE0+CMEE=1\r");
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"AT+CPBS=?\r", "\r\n+CPBS: (\"SM\",\"FD\")\r\n\r\nOK\r\n"},
      {"AT+CPBS=\"SM\"\r", "\r\nOK\r\n"},
      {"AT+CPBS?\r", "\r\n+CPBS: \"SM\",5,250\r\n\r\nOK\r\n"},
      {"AT+CPBS=\"ME\"\r", "\r\n+CME ERROR: 3\r\n"},
      {"AT+CPBR=?\r", "\r\n+CPBR: (1-250),40,18\r\n\r\nOK\r\n"},
      {"AT+CPBR=2\r", "\r\n+CPBR: 2,\"0301234567\",129,\"Bob\"\r\n\r\nOK\r\n"},
      // Empty places of a range give no line; an empty index answers OK alone.
      {"AT+CPBR=3,12\r",
       "\r\n+CPBR: 3,\"+491713300\",145,\"Mailbox\"\r\n\r\n+CPBR: 7,\"5550100\",129,\"Carol\"\r\n"
       "\r\n+CPBR: 12,\"*100#\",129,\"Balance\"\r\n\r\nOK\r\n"},
      {"AT+CPBR=4\r", "\r\nOK\r\n"},
      {"AT+CSCS=\"UCS2\";+CPBR=1\r", "\r\n+CPBR: 1,\"+491711234567\",145,\"0041006C006900630065\"\r\n\r\nOK\r\n"},
      {"AT+CPBR=0\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBR=251\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBR=5,3\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBR=x\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBR\r", "\r\n+CME ERROR: 4\r\n"},
      // +CPBF: the test form alone, the longest number and name of an entry.
      {"AT+CPBF=?\r", "\r\n+CPBF: 20,18\r\n\r\nOK\r\n"},
      {"AT+CPBF=\"Bob\"\r", "\r\n+CME ERROR: 4\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(m.Feed(row.in), row.out) << row.in;
}

// The fixed-dialling numbers: read with the PIN alone, written and deleted only once PIN2 was
// given (and no longer after a wrong one); the SIM phonebook is left alone.
TEST(InterpreterPhonebook, FixedDialingNumbersAreWrittenUnderPin2) {
  Interpreter m;
  m.Feed("ATE0+CMEE=1\r");
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"AT+CPBS=\"FD\"\r", "\r\nOK\r\n"},
      {"AT+CPBS?\r", "\r\n+CPBS: \"FD\",2,10\r\n\r\nOK\r\n"},
      {"AT+CPBR=1,10\r",
       "\r\n+CPBR: 1,\"+4930123\",145,\"Office\"\r\n\r\n+CPBR: 2,\"112\",129,\"Emergency\"\r\n\r\nOK\r\n"},
      {"AT+CPBR=11\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBW=,\"5550123\",129,\"Home\"\r", "\r\n+CME ERROR: 17\r\n"},
      {"AT+CPBW=1\r", "\r\n+CME ERROR: 17\r\n"},
      {"AT+CPIN2=\"5678\"\r", "\r\nOK\r\n"},
      {"AT+CPBW=,\"5550123\",129,\"Home\"\r", "\r\nOK\r\n"},
      {"AT+CPBW=1\r", "\r\nOK\r\n"},
      {"AT+CPBW=,\"+491234567890123456789\",145,\"Long\"\r", "\r\n+CME ERROR: 26\r\n"},
      {"AT+CPBS?\r", "\r\n+CPBS: \"FD\",2,10\r\n\r\nOK\r\n"},
      {"AT+CPBR=1,3\r",
       "\r\n+CPBR: 2,\"112\",129,\"Emergency\"\r\n\r\n+CPBR: 3,\"5550123\",129,\"Home\"\r\n\r\nOK\r\n"},
      {"AT+CPIN2=\"0000\"\r", "\r\n+CME ERROR: 16\r\n"},
      {"AT+CPBW=2\r", "\r\n+CME ERROR: 17\r\n"},
      {"AT+CPWD=\"P2\",\"5678\",\"5678\"\r", "\r\nOK\r\n"},
      {"AT+CPBW=2\r", "\r\nOK\r\n"},
      {"AT+CPBS=\"SM\"\r", "\r\nOK\r\n"},
      {"AT+CPBS?\r", "\r\n+CPBS: \"SM\",5,250\r\n\r\nOK\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(m.Feed(row.in), row.out) << row.in;
  EXPECT_EQ(m.sim().fixed_dialing.size(), 1u);
  EXPECT_EQ(m.sim().phonebook.size(), 5u);
  // A right PIN2 to +CPWD gives the attempts back, as +CPIN2 does.
  EXPECT_EQ(m.sim().pin2_attempts, 3);
}

TEST(InterpreterPhonebook, ReportsAChangeAwayFromThePhoneOnce) {
  Interpreter m;
  m.Feed("ATE0+CMEE=1\r");
  EXPECT_EQ(m.Feed("AT+CPBC\r"), "\r\n+CPBC: 0\r\n\r\nOK\r\n");
  m.sim().phonebook_changed = true;
  EXPECT_EQ(m.Feed("AT+CPBC\r"), "\r\n+CPBC: 1\r\n\r\nOK\r\n");
  EXPECT_EQ(m.Feed("AT+CPBC\r"), "\r\n+CPBC: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(m.Feed("AT+CPBC?\r"), "\r\n+CME ERROR: 4\r\n");
  EXPECT_EQ(m.Feed("AT+CPBC=1\r"), "\r\n+CME ERROR: 4\r\n");
  m.sim().lock = SimCard::Lock::kPin;
  EXPECT_EQ(m.Feed("AT+CPBC\r"), "\r\n+CME ERROR: 11\r\n");
}

TEST(InterpreterPhonebook, UsimPhonebookFilesByCode) {
  Interpreter m;
  m.Feed("ATE0+CMEE=1\r");
  m.sim().phonebook_files[2] = {4, std::string(8, '\xFF')};
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"AT+PHSM=192,2,0,0,0\r", "\r\n+PHSM: 144,0,000000084F02040000000001020104\r\n\r\nOK\r\n"},
      {"AT+PHSM=220,2,2,4,4,41424344\r", "\r\n+PHSM: 144,0\r\n\r\nOK\r\n"},
      {"AT+PHSM=178,2,2,4,0\r", "\r\n+PHSM: 144,0,41424344\r\n\r\nOK\r\n"},
      {"AT+PHSM=178,2,3,4,0\r", "\r\n+PHSM: 148,2\r\n\r\nOK\r\n"},
      {"AT+PHSM=178,2,0,4,0\r", "\r\n+PHSM: 148,2\r\n\r\nOK\r\n"},
      {"AT+PHSM=220,2,1,4,5,4142434445\r", "\r\n+PHSM: 103,0\r\n\r\nOK\r\n"},
      {"AT+PHSM=220,2,1,4,2,41\r", "\r\n+PHSM: 103,0\r\n\r\nOK\r\n"},
      {"AT+PHSM=178,6,1,4,0\r", "\r\n+PHSM: 106,130\r\n\r\nOK\r\n"},
      {"AT+PHSM=242,2\r", "\r\n+PHSM: 109,0\r\n\r\nOK\r\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(m.Feed(row.in), row.out) << row.in;
  EXPECT_EQ(m.sim().phonebook_files[2].second, std::string("\xFF\xFF\xFF\xFF" "ABCD", 8));
}

TEST(InterpreterPhonebook, NeedsTheSimUnlocked) {
  Interpreter m;
  m.Feed("ATE0+CMEE=1\r");
  m.sim().lock = SimCard::Lock::kPin;
  EXPECT_EQ(m.Feed("AT+CPBR=1\r"), "\r\n+CME ERROR: 11\r\n");
  EXPECT_EQ(m.Feed("AT+CPBF=?\r"), "\r\n+CME ERROR: 11\r\n");
  EXPECT_EQ(m.Feed("AT+CPIN=\"1234\"\r"), "\r\nOK\r\n");
  EXPECT_EQ(m.Feed("AT+CPBR=1\r"), "\r\n+CPBR: 1,\"+491711234567\",145,\"Alice\"\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace modem
