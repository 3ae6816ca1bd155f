// What the parser asks of the board and the shell for a result: the LED request codes, the
// message program's argument for the display states, the fatal debug line for its box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radio/ril/core/records.h"
#include "radio/ril/core/response.h"

namespace ril {
namespace {

std::vector<BoardAction> ActionsOf(const std::string& text, ParserState& state) {
  Response r;
  r.text = text;
  size_t consumed = 0;
  EXPECT_TRUE(ParseUnsolicited(r, state, consumed)) << text;
  return r.board;
}

TEST(BoardActions, EachResultAsksForItsOwn) {
  using Kind = BoardAction::Kind;
  struct Case {
    const char* text;
    std::vector<BoardAction> want;
  };
  const Case cases[] = {
      {"\r\n+CREG: 1\r\n", {{Kind::kLed, kLedRegistered, {}}}},
      // The packet result takes the circuit side's last status, registered by the line above.
      {"\r\n+CGREG: 0\r\n", {{Kind::kLed, kLedRegistered, {}}}},
      {"\r\n+CREG: 2\r\n", {{Kind::kLed, kLedOff, {}}}},
      {"\r\n+CGREG: 1\r\n", {{Kind::kLed, kLedOff, {}}}},
      {"\r\n+dload_entry\r\n", {{Kind::kLed, kLedOff, {}}}},
      {"\r\n@ZYLDIS: F0\r\n", {{Kind::kMessageProgram, 0, "3"}}},
      {"\r\n@ZYLDIS: F1\r\n", {{Kind::kMessageProgram, 0, "2"}}},
      {"\r\n@ZYLDIS: F2\r\n", {{Kind::kMessageProgram, 0, "7"}}},
      {"\r\n@ZYLDIS: F3\r\n", {{Kind::kMessageProgram, 0, "8"}}},
      {"\r\n@ZYLDIS: F4\r\n", {}},
      {"\r\n@ZYLDIS: EF\r\n", {}},
      {"\r\n[WCDMA] FATAL: l1 42\r\n", {{Kind::kFatalBox, 0, "FATAL: l1 42"}}},
      {"\r[WCDMA] trace only\r\n", {}},
  };
  ParserState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<BoardAction> got = ActionsOf(c.text, state);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind);
      EXPECT_EQ(got[i].code, c.want[i].code);
      EXPECT_EQ(got[i].text, c.want[i].text);
    }
  }
}

TEST(BoardActions, AFatalLineKeepsAtMost260Characters) {
  ParserState state;
  std::vector<BoardAction> got = ActionsOf("\r\n[WCDMA] FATAL: " + std::string(400, 'x') + "\r\n", state);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "FATAL: " + std::string(253, 'x'));
}

TEST(BoardActions, ARegistrationSkippedDuringARestartStillSetsTheLed) {
  ParserState state;
  state.restart_skip_switch = true;
  state.restart_in_progress = true;
  std::vector<BoardAction> got = ActionsOf("\r\n+CREG: 0\r\n", state);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kLedOff);
}

TEST(BoardActions, AnUnrecognisedResultAsksForNothing) {
  ParserState state;
  Response r;
  r.text = "\r\n+CREG: 1";  // not complete yet
  size_t consumed = 0;
  EXPECT_FALSE(ParseUnsolicited(r, state, consumed));
  EXPECT_TRUE(r.board.empty());
}

}  // namespace
}  // namespace ril
