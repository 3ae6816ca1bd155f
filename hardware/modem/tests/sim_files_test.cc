// The simulated SIM's security, barring, forwarding and file system, one command line at a
// time: the exact answer of each step of a session.
#include <gtest/gtest.h>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// One exchange: a whole command line with its closing carriage return, and the complete text that
// Feed must return for it, line ends included.
struct Row {
  const char* in;
  const char* out;
};

// Feeds the rows in order to one interpreter, so a row sees the state that earlier rows left and
// moving one can change the answers after it. A mismatch doesn't stop the loop, so later failures
// may just follow from the first.
void Steps(Interpreter& m, std::initializer_list<Row> rows) {
  for (const Row& r : rows) {
    // Names the command in a failure, which would otherwise point at the shared loop for each row.
    SCOPED_TRACE(r.in);
    EXPECT_EQ(m.Feed(r.in), r.out);
  }
}

class SimFilesTest : public ::testing::Test {
 protected:
  // With V0 a success ends in "0\r" instead of OK and information lines lose their leading line
  // break. CMEE=1 makes errors numeric, which the rows compare.
  void SetUp() override { m.Feed("ATE0V0+CMEE=1\r"); }
  Interpreter m;
};

// A wrong PIN takes the first counter from 3 to 2. Three wrong PIN2 entries block it, so even the
// right 5678 then gives error 18, until the PUK2 sets 2222, which the FD lock accepts next.
TEST_F(SimFilesTest, PinsLocksAndCounters) {
  Steps(m, {
             {"AT+CPINC\r", "+CPINC: 3,3,10,10\r\n0\r"},
             {"AT+CLCK=\"SC\",1,\"0000\"\r", "+CME ERROR: 16\r\n"},
             {"AT+CPINC\r", "+CPINC: 2,3,10,10\r\n0\r"},
             {"AT+CLCK=\"SC\",1,\"1234\"\r", "0\r"},
             {"AT+CLCK=\"SC\",2\r", "+CLCK: 1\r\n0\r"},
             {"AT+CPWD=\"SC\",\"1234\",\"4321\"\r", "0\r"},
             {"AT+CPWD=\"SC\",\"1234\",\"1111\"\r", "+CME ERROR: 16\r\n"},
             {"AT+CPIN2=\"0000\"\r", "+CME ERROR: 16\r\n"},
             {"AT+CPIN2=\"0000\"\r", "+CME ERROR: 16\r\n"},
             {"AT+CPIN2=\"0000\"\r", "+CME ERROR: 16\r\n"},
             {"AT+CPIN2=\"5678\"\r", "+CME ERROR: 18\r\n"},
             {"AT+CPIN=\"87654321\",\"2222\",1\r", "0\r"},
             {"AT+CLCK=\"FD\",1,\"2222\"\r", "0\r"},
             {"AT+CPWD=\"P2\",\"2222\",\"12\"\r", "+CME ERROR: 4\r\n"},
             // A facility without a password of its own is a plain switch.
             {"AT+CLCK=\"PN\",1\r", "0\r"},
             {"AT+CLCK=\"PN\",2\r", "+CLCK: 1\r\n0\r"},
             {"AT+CLCK=\"PN\",3\r", "+CME ERROR: 4\r\n"},
         });
  // The later change that offered the old 1234 was refused and left the PIN alone.
  EXPECT_EQ(m.sim().pin, "4321");
  EXPECT_EQ(m.sim().facility_locks["FD"], 1);
}

// Classes are a bit mask: AO is barred for class 1 alone, so a query for 7 answers "1,1". AG can
// be cleared but not set, and clearing it also lifts the AO barring that the wrong password had
// left in place.
TEST_F(SimFilesTest, BarringPerClass) {
  Steps(m, {
             {"AT+CLCK=\"AO\",1,\"1234\",1\r", "0\r"},
             {"AT+CLCK=\"AO\",2,,7\r", "+CLCK: 1,1\r\n0\r"},
             {"AT+CLCK=\"AI\",2\r", "+CLCK: 0,7\r\n0\r"},
             {"AT+CLCK=\"AG\",1,\"1234\"\r", "+CME ERROR: 3\r\n"},
             {"AT+CLCK=\"AO\",0,\"9999\"\r", "+CME ERROR: 16\r\n"},
             {"AT+CLCK=\"AG\",0,\"1234\"\r", "0\r"},
             {"AT+CLCK=\"AO\",2,\r", "+CLCK: 0,7\r\n0\r"},
             {"AT+CPWD=\"AB\",\"1234\",\"0000\"\r", "0\r"},
         });
  EXPECT_EQ(m.sim().barring_password, "0000");
}

// Mode 3 registers, 2 queries, 0 switches off, 1 switches on again and 4 erases. Switching off
// keeps the number, so reason 0 comes back without one, while reason 1 never had a number and
// gives error 3. Erasing reason 5 also clears reason 2. Class 89 is the mask 64+16+8+1 and comes
// back as one value.
TEST_F(SimFilesTest, ForwardingPerReasonAndClass) {
  Steps(m, {
             {"AT+CCFC=0,2\r", "+CCFC: 0,7\r\n0\r"},
             {"AT+CCFC=0,3,\"+49301234\",145,1\r", "0\r"},
             {"AT+CCFC=2,3,\"0301234\",129,1,,,30\r", "0\r"},
             {"AT+CCFC=0,2\r", "+CCFC: 1,1,\"+49301234\",145\r\n0\r"},
             {"AT+CCFC=2,2,,,1\r", "+CCFC: 1,1,\"0301234\",129,,,30\r\n0\r"},
             {"AT+CCFC=0,0,,,1\r", "0\r"},
             {"AT+CCFC=0,2\r", "+CCFC: 0,7\r\n0\r"},
             {"AT+CCFC=0,1,,,1\r", "0\r"},
             {"AT+CCFC=1,1,,,1\r", "+CME ERROR: 3\r\n"},
             {"AT+CCFC=5,4\r", "0\r"},
             {"AT+CCFC=2,2,,,1\r", "+CCFC: 0,1\r\n0\r"},
             {"AT+CCFC=0,3,\"12;+CFUN=0\",129\r", "+CME ERROR: 25\r\n"},
             {"AT+CCFC=0,3,\"+4930\",145,89\r", "0\r"},
             {"AT+CCFC=0,2,,,89\r", "+CCFC: 1,89,\"+4930\",145\r\n0\r"},
         });
}

TEST_F(SimFilesTest, FileSystem) {
  // The pair is the record length and the contents: eight bytes in records of 4 make two records,
  // and a length of 0 makes a file without records. The commands give file ids in decimal, so
  // 0x6F3A is 28474.
  m.sim().files[0x6F3A] = {4, std::string(8, '\xFF')};
  m.sim().files[0x6F39] = {2, std::string("\x01\x01\x02\x02", 4)};
  // A cyclic file has to be listed here, since its record length alone would make it report
  // structure 01, as 0x6F3A does, and not 03. Its update puts 0303 in as record 1, moves 0101 to
  // record 2 and drops 0202.
  m.sim().cyclic_files = {0x6F39};
  m.sim().files[0x6F13] = {0, std::string("\x55", 1)};
  Steps(m, {
             {"AT+CRSM=192,28474\r", "+CRSM: 144,0,000000086F3A040000000000000104\r\n0\r"},
             {"AT+CRSM=192,28473\r", "+CRSM: 144,0,000000046F39040000000000000302\r\n0\r"},
             {"AT+CRSM=192,32528\r", "+CRSM: 144,0,000000007F10020000000000" "0A0000000000838A838A\r\n0\r"},
             {"AT+CRSM=242\r", "+CRSM: 144,0,000000003F00010000000000" "0A0000000000838A838A\r\n0\r"},
             {"AT+CRSM=220,28474,2,4,4,01020304\r", "+CRSM: 144,0\r\n0\r"},
             {"AT+CRSM=178,28474,2,4,4\r", "+CRSM: 144,0,01020304\r\n0\r"},
             {"AT+CRSM=178,28474,3,4,4\r", "+CRSM: 148,2\r\n0\r"},
             {"AT+CRSM=220,28474,1,4,3,010203\r", "+CRSM: 103,0\r\n0\r"},
             {"AT+CRSM=176,28474,0,0,4\r", "+CRSM: 105,129\r\n0\r"},
             {"AT+CRSM=220,28473,0,3,2,0303\r", "+CRSM: 144,0\r\n0\r"},
             {"AT+CRSM=178,28473,1,4,2\r", "+CRSM: 144,0,0303\r\n0\r"},
             {"AT+CRSM=178,28473,2,4,2\r", "+CRSM: 144,0,0101\r\n0\r"},
             {"AT+CRSM=214,28435,0,0,1,5A\r", "+CRSM: 144,0\r\n0\r"},
             {"AT+CRSM=176,28435,0,0,1\r", "+CRSM: 144,0,5A\r\n0\r"},
             {"AT+CRSM=176,28435,0,0,2\r", "+CRSM: 103,0\r\n0\r"},
             {"AT+CRSM=214,28435,0,0,1,5\r", "+CME ERROR: 4\r\n"},
             {"AT+ODEN=112\r", "0\r"},
             {"AT+ODEN=\"1;2\"\r", "+CME ERROR: 4\r\n"},
         });
  // The number refused for its semicolon must not have been added.
  EXPECT_EQ(m.sim().added_emergency_numbers, (std::vector<std::string>{"112"}));
  // A locked SIM keeps its files, unless its emergency codes are always readable.
  m.sim().lock = SimCard::Lock::kPin;
  Steps(m, {{"AT+CRSM=176,28599,0,0,6\r", "+CME ERROR: 11\r\n"}});
  m.sim().ecc_readable_locked = true;
  // The exception covers the one file: 28474 stays refused under the same lock.
  Steps(m, {{"AT+CRSM=176,28599,0,0,6\r", "+CRSM: 144,0,11F2FF19F1FF\r\n0\r"},
          {"AT+CRSM=176,28474,0,0,6\r", "+CME ERROR: 11\r\n"}});
}

// A read that runs past the end is cut to what is left: from offset 3 of five bytes, a request for
// 10 gives 2. Starting right at the end, at offset 5, is an error and not an empty answer.
TEST_F(SimFilesTest, ImageInstanceReads) {
  m.sim().files[0x4F01] = {0, std::string("\x01\x02\x03\x04\x05", 5)};
  Steps(m, {
             {"AT+GIMG=20225,0,0,3\r", "+GIMG: 3,\"010203\"\r\n0\r"},
             {"AT+GIMG=20225,0,3,10\r", "+GIMG: 2,\"0405\"\r\n0\r"},
             {"AT+GIMG=20225,0,5,1\r", "+CME ERROR: 100\r\n"},
             {"AT+GIMG=20225,256,0,1\r", "+CME ERROR: 100\r\n"},
             {"AT+GIMG=20225,0,0,0\r", "+CME ERROR: 100\r\n"},
             {"AT+GIMG=20225,0,0\r", "+CME ERROR: 100\r\n"},
             {"AT+GIMG=20227,0,0,1\r", "+CME ERROR: 100\r\n"},
         });
  m.sim().lock = SimCard::Lock::kPin;
  Steps(m, {{"AT+GIMG=20225,0,0,3\r", "+CME ERROR: 11\r\n"}});
}

// No file is set up here, so the rows check the contents the interpreter starts with. The records
// lead to the instance files: the first holds 4F01, which is the 20225 read further down, and its
// size 0808 matches the first two bytes there.
TEST_F(SimFilesTest, ImageFileRecordsAndTheirInstances) {
  Steps(m, {
             // EF IMG by record (P2 4): the basic and the colour image; a record past the file.
             {"AT+GIMG=20256,1,4,10\r", "+GIMG: 10,\"010808114F010000000A\"\r\n0\r"},
             {"AT+GIMG=20256,2,4,10\r", "+GIMG: 10,\"010503214F0200000016\"\r\n0\r"},
             {"AT+GIMG=20256,3,4,10\r", "+CME ERROR: 100\r\n"},
             {"AT+GIMG=20256,1,0,10\r", "+CME ERROR: 100\r\n"},
             {"AT+GIMG=20225,0,0,2\r", "+GIMG: 2,\"0808\"\r\n0\r"},
             {"AT+GIMG=20226,0,0,6\r", "+GIMG: 6,\"05030204000A\"\r\n0\r"},
         });
}

}  // namespace
}  // namespace modem
