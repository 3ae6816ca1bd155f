// The modem's phonebook and the SIM's EF ADN are one store: what +CPBW writes a file read sees,
// what a file update writes +CPBR sees; the record format both ways; +CPBW's errors.
#include <gtest/gtest.h>

#include <string>

#include "hardware/modem/adn.h"
#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

std::string Ff(int n) { return std::string(static_cast<size_t>(2 * n), 'F'); }

// The record of Alice (+491711234567, 145) as 51.011 lays it out.
const std::string kAliceRecord = "416C696365" + Ff(13) + "0791" "947111325476" + Ff(4) + "FFFF";

std::string Ok(const std::string& line) { return "\r\n" + line + "\r\n\r\nOK\r\n"; }

class AdnTest : public ::testing::Test {
 protected:
  void SetUp() override { m.Feed("ATE0+CMEE=1\r"); }
  Interpreter m;
};

TEST_F(AdnTest, PhonebookAndFileShowTheSameEntries) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      // The file is the phonebook: 250 records of 32 bytes, record 1 is Alice.
      {"AT+CRSM=192,28474\r", Ok("+CRSM: 144,0,00001F406F3A040000000000000120")},
      {"AT+CRSM=178,28474,1,4,32\r", Ok("+CRSM: 144,0," + kAliceRecord)},
      {"AT+CRSM=178,28474,4,4,32\r", Ok("+CRSM: 144,0," + Ff(32))},
      // Written by +CPBW, read from the file.
      {"AT+CPBW=4,\"*21#\",129,\"Dave\"\r", "\r\nOK\r\n"},
      {"AT+CRSM=178,28474,4,4,32\r", Ok("+CRSM: 144,0,44617665" + Ff(14) + "0381" "2AB1" + Ff(8) + "FFFF")},
      {"AT+CPBS?\r", Ok("+CPBS: \"SM\",6,250")},
      // Written to the file, read by +CPBR.
      {"AT+CRSM=220,28474,2,4,32,457665" + Ff(15) + "0681" "1032547698" + Ff(5) + "FFFF\r", Ok("+CRSM: 144,0")},
      {"AT+CPBR=2\r", Ok("+CPBR: 2,\"0123456789\",129,\"Eve\"")},
      // A record emptied in the file is gone from the phonebook.
      {"AT+CRSM=220,28474,7,4,32," + Ff(32) + "\r", Ok("+CRSM: 144,0")},
      {"AT+CPBR=7\r", "\r\nOK\r\n"},
      {"AT+CPBS?\r", Ok("+CPBS: \"SM\",5,250")},
      // Deleted by +CPBW, gone from the file.
      {"AT+CPBW=4\r", "\r\nOK\r\n"},
      {"AT+CRSM=178,28474,4,4,32\r", Ok("+CRSM: 144,0," + Ff(32))},
      // A name outside the GSM alphabet, at the first free place: UCS2 in the record.
      {"AT+CSCS=\"UCS2\";+CPBW=,\"+4930\",145,\"00C4006E006E0061\"\r", "\r\nOK\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(m.Feed(row.in), row.out) << row.in;
  EXPECT_EQ(m.Feed("AT+CRSM=178,28474,4,4,32\r"),
            Ok("+CRSM: 144,0,8000C4006E006E0061" + Ff(9) + "0391" "9403" + Ff(8) + "FFFF"));
  EXPECT_EQ(m.Feed("AT+CPBR=4\r"), Ok("+CPBR: 4,\"+4930\",145,\"00C4006E006E0061\""));
}

TEST_F(AdnTest, WriteErrorsAndAFullBook) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"AT+CPBW=?\r", "\r\n+CPBW: (1-250),20,(129,145),18\r\n\r\nOK\r\n"},
      {"AT+CPBW=251,\"123\"\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBW=0,\"123\"\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBW=x,\"123\"\r", "\r\n+CME ERROR: 21\r\n"},
      {"AT+CPBW=5,\"12a3\"\r", "\r\n+CME ERROR: 25\r\n"},
      {"AT+CPBW=5,\"1+23\"\r", "\r\n+CME ERROR: 25\r\n"},
      {"AT+CPBW=5,\"\"\r", "\r\n+CME ERROR: 25\r\n"},
      {"AT+CPBW=5,\"123456789012345678901\"\r", "\r\n+CME ERROR: 26\r\n"},
      {"AT+CPBW=5,\"123\",129,\"A name of 19 chars.\"\r", "\r\n+CME ERROR: 24\r\n"},
      {"AT+CPBW=5,\"123\",300\r", "\r\n+CME ERROR: 4\r\n"},
      {"AT+CPBW\r", "\r\n+CME ERROR: 4\r\n"},
      {"AT+CPBW=\r", "\r\n+CME ERROR: 4\r\n"},
      {"AT+CPBW=5,\"123\",129,\"A name of 18 chars\"\r", "\r\nOK\r\n"},
      {"AT+CPBR=5\r", "\r\n+CPBR: 5,\"123\",129,\"A name of 18 chars\"\r\n\r\nOK\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(m.Feed(row.in), row.out) << row.in;
  m.sim().phonebook_total = 2;
  m.sim().phonebook.erase(7);
  m.sim().phonebook.erase(12);
  EXPECT_EQ(m.Feed("AT+CPBW=,\"123\"\r"), "\r\n+CME ERROR: 20\r\n");
}

TEST(AdnRecord, EncodeDecodeAndMalformedRecords) {
  const PhonebookEntry entries[] = {
      {"+491711234567", 145, "Alice"}, {"*100#", 129, "Balance"}, {"5", 129, ""}, {"", 129, "Name only"},
      {"12345678901234567890", 129, "Twenty digits"}, {"0301234567", 129, "\xC4nna"},
  };
  for (const auto& e : entries) {
    const auto back = DecodeAdn(EncodeAdn(e));
    ASSERT_TRUE(back.has_value()) << e.name;
    EXPECT_EQ(back->number, e.number);
    EXPECT_EQ(back->name, e.name);
    if (!e.number.empty()) {
      EXPECT_EQ(back->type, e.type);
    }
  }
  EXPECT_FALSE(DecodeAdn(std::string(32, '\xFF')).has_value());
  std::string record = EncodeAdn({"123", 129, "x"});
  record[18] = 12;  // a BCD length past the ten digit bytes
  EXPECT_FALSE(DecodeAdn(record).has_value());
  record = EncodeAdn({"123", 129, "x"});
  record[20] = '\xDC';  // digit D is not BCD
  EXPECT_FALSE(DecodeAdn(record).has_value());
  EXPECT_FALSE(DecodeAdn(record.substr(0, 31)).has_value());
}

}  // namespace
}  // namespace modem
