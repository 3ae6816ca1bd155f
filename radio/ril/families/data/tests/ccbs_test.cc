// The call-completion request's lines and the USSD hook's parser.
#include "radio/ril/families/data/ccbs.h"

#include <gtest/gtest.h>

#include "radio/ril/families/data/parse.h"

namespace ril {
namespace {

TEST(CcbsText, RequestLines) {
  struct Case {
    uint32_t index;
    uint32_t hr;
    const char* text;
  };
  // The index goes into the line as the hex code of its one digit, 4 as 34 and 9 as 39, so 10 is
  // refused. Only 0xFFFFFFFF selects the form without an index; its neighbour 0xFFFFFFFE is
  // refused.
  const Case cases[] = {
      {0xFFFFFFFF, data::kOk, "AT+CUSD=1,\"2A23333723\",15\r"},
      {4, data::kOk, "AT+CUSD=1,\"2A2333372A3423\",15\r"},
      {0, data::kOk, "AT+CUSD=1,\"2A2333372A3023\",15\r"},
      {9, data::kOk, "AT+CUSD=1,\"2A2333372A3923\",15\r"},
      {10, data::kEInvalidArg, nullptr},
      {0xFFFFFFFE, data::kEInvalidArg, nullptr},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(ccbs::RequestText(c.index, text), c.hr) << c.index;
    if (c.text) EXPECT_EQ(text, c.text) << c.index;
  }
}

TEST(CcbsParse, HookedAnswers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t status;
    std::string data;
  };
  // The status is the +CUSD code plus one, and the data ends in a zero byte even when there is no
  // text. With coding 15, text that is not hex stays as it is, while 4F4B is decoded by pairs to
  // OK. Codings 72 and 17 take four digits a character, so seven digits are refused.
  const Case cases[] = {
      {"\r\n+CUSD: 1\r\n", true, 2, std::string(1, '\0')},
      {"+CUSD: 0,\"No entries\",15\r\n", true, 1, std::string("No entries\0", 11)},
      {"+CUSD: 2,\"4F4B\"\r\n", true, 3, std::string("OK\0", 3)},  // coding 0 by default
      {"+CUSD: 0,\"1B2F\",15\r\n", true, 1, std::string("\\\0", 2)},  // an escape pair
      {"+CUSD: 0,\"00410042\",72\r\n", true, 1, std::string("AB\0", 3)},
      {"+CUSD: 0,\"00410042\",17\r\n", true, 1, std::string("AB\0", 3)},  // bits 4 and 0
      {"+CUSD: 0,\"0041004\",72\r\n", false, 0, ""},
      {"+CUSD: 0,\"4F4B\",16\r\n", false, 0, ""},
      {"+CUSD: 6\r\n", false, 0, ""},
      {"+CUSD: 0,\"unterminated\r\n", false, 0, ""},
      {"+CUSD: ,\"x\"\r\n", false, 0, ""},
      {"OK\r\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    std::optional<ccbs::HookedAnswer> answer = ccbs::ParseHookedAnswer(c.text);
    // A wrong outcome ends the test here, so past the next line the answer holds a value to read.
    ASSERT_EQ(answer.has_value(), c.ok) << c.text;
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.status) << c.text;
    EXPECT_EQ(answer->text, c.data) << c.text;
  }
}

}  // namespace
}  // namespace ril
