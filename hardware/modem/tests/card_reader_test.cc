// The simulated modem as a card reader: the mode's gates, the APDUs against the SIM's files and
// the "+CRREADY" report after the SIM came back.
#include <gtest/gtest.h>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

TEST(CardReader, GatesApdusAndReady) {
  Interpreter m;
  m.Feed("ATE0\r");
  m.sim().files[0x6FAD] = {0, std::string("\x00\x00\x00\x02", 4)};
  m.sim().files[0x6F40] = {4, std::string("ABCDWXYZ")};
  struct Step {
    const char* line;
    const char* answer;
  };
  const Step steps[] = {
      {"AT@APDU=A0F2000016\r", "\r\nERROR\r\n"},  // not lent yet
      {"AT+CFUN=1\r", "\r\nOK\r\n"},
      {"AT@CR\r", "\r\nERROR\r\n"},  // the radio must be off first
      {"AT+CFUN=0\r", "\r\nOK\r\n"},
      {"AT@CR\r", "\r\nOK\r\n"},
      {"AT@APDU=A0B0000004\r", "\r\n@APDU: 9400\r\n\r\nOK\r\n"},  // nothing selected
      {"AT@APDU=A0A40000026F40\r", "\r\n@APDU: 9F0F\r\n\r\nOK\r\n"},
      {"AT@APDU=A0B2020404\r", "\r\n@APDU: 5758595A9000\r\n\r\nOK\r\n"},
      {"AT@APDU=A0B2030404\r", "\r\n@APDU: 9402\r\n\r\nOK\r\n"},
      {"AT@APDU=A0DC010404494A4B4C\r", "\r\n@APDU: 9000\r\n\r\nOK\r\n"},
      {"AT@APDU=A0A40000026FAD\r", "\r\n@APDU: 9F0F\r\n\r\nOK\r\n"},
      {"AT@APDU=A0B0000104\r", "\r\n@APDU: 6700\r\n\r\nOK\r\n"},  // past the end
      {"AT@APDU=A0B0\r", "\r\n@APDU: 6700\r\n\r\nOK\r\n"},
      {"AT@APDU=A0B0G\r", "\r\nERROR\r\n"},
      {"AT@SIMOFF\r", "\r\nOK\r\n"},
      {"AT@CRS\r", "\r\n@CRS: 50\r\n\r\nOK\r\n"},
      {"AT@APDU=A0B0000004\r", "\r\nERROR\r\n"},  // the card is off
      {"AT@RSIM\r", "\r\nERROR\r\n"},
      {"AT@SIMON\r", "\r\nOK\r\n"},
      {"AT@RSIM\r", "\r\nOK\r\n"},
      {"AT@CRS\r", "\r\n@CRS: D0\r\n\r\nOK\r\n"},
      {"AT@CR=0\r", "\r\nOK\r\n\r\n+CRREADY\r\n"},
      {"AT@CR=0\r", "\r\nERROR\r\n"},
      {"AT@CRS\r", "\r\nERROR\r\n"},
  };
  for (const Step& s : steps) EXPECT_EQ(m.Feed(s.line), s.answer) << s.line;
  EXPECT_EQ(m.sim().files[0x6F40].second, "IJKLWXYZ");
  EXPECT_EQ(m.card_reader().resets, 1);
  EXPECT_EQ(m.card_reader().apdus.front(), "A0B0000004");
}

}  // namespace
}  // namespace modem
