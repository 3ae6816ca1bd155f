// The response splitter: final results, numeric codes, extended errors, chunking, noise.
// Each row feeds its chunks in order and lists the responses expected.
#include "radio/ril/core/response.h"

#include <gtest/gtest.h>

#include <cstring>

#include "radio/ril/core/notifications.h"

namespace ril {
namespace {

// Feeds modem text to a ResponseSplitter in chunks, collects the responses from every Feed call
// and compares their codes, flags and errors. The splitter holds unfinished text between calls,
// and ParserState carries what outlives a response, such as the last extended error. Both are
// therefore created anew for each case and kept for all chunks of that case. The later tests look
// at what is left behind: the pending size, the error fields of the state, and whether the cutting
// of the stream matters.
struct Expected {
  uint32_t code;
  uint32_t flags;
  uint32_t error;
};

// Each chunk is one Feed call, so its boundaries are part of the case. An empty expected list
// means that the text must produce no response at all.
struct Row {
  const char* legend;
  std::vector<std::string> chunks;
  bool command_pending;
  std::vector<Expected> expected;
};

TEST(ResponseSplitter, Table) {
  // A numeric result ends at a bare CR, so 0 followed by CR LF yields nothing. A CME code without
  // an entry, such as 999, falls back to kEFail.
  const Row rows[] = {
      {"numeric OK split over two reads", {"0", "\r"}, true, {{kResultOk, 0, 0}}},
      {"answer text then OK", {"\r\n+CSQ: 20,99\r\n0\r"}, true, {{kResultOk, 0, 0}}},
      {"registration then OK in one read", {"\r\n+CREG: 1\r\n0\r"}, true,
       {{kNotifyRegStatusChanged, kResponseUnsolicited, 0}, {kResultOk, 0, 0}}},
      {"numeric ERROR", {"4\r"}, true, {{kResultError, 0, kEFail}}},
      {"verbose OK", {"\r\nOK\r\n"}, true, {{kResultOk, 0, 0}}},
      {"CME 11", {"\r\n+CME ERROR: 11\r\n"}, true, {{kResultError, 0, 0x8100010a}}},
      {"CME packet table", {"\r\n+CME ERROR: 148\r\n"}, true, {{kResultError, 0, 0x81000e6c}}},
      {"CME unknown", {"\r\n+CME ERROR: 999\r\n"}, true, {{kResultError, 0, kEFail}}},
      {"CMS 208 still answers", {"\r\n+CMS ERROR: 208\r\n"}, true, {{kResultError, 0, 0x81000938}}},
      {"EXT -1", {"\r\n+EXT ERROR: -1\r\n"}, true, {{kResultError, 0, 0x81000704}}},
      {"no carrier", {"3\r"}, true, {{kResultNoCarrier, 0, 0}}},
      {"ring", {"2\r"}, false, {{kNotifyRing, kResponseUnsolicited, 0}}},
      {"prompt", {"\r\n> "}, true, {{kResultOk, 0, 0}}},
      {"0 CR LF is not a final result", {"0\r\n"}, true, {}},
      {"noise line without a command is dropped", {"\x01\x02zz\r\n", "0\r"}, false,
       {{0, kResponseLogOnly, 0}, {kResultOk, 0, 0}}},
      {"noise before a final result travels with it", {"\x01\x02zz\r\n0\r"}, true, {{kResultOk, 0, 0}}},
      {"CONNECT 9600", {"CONNECT 9600\r\n"}, false, {{kNotifyConnect, kResponseUnsolicited, 0}}},
      {"an answer and the restart banner in one read", {"\r\n+CMS ERROR: 208\r\nAT-Command Interpreter ready\r\n"},
       true, {{kResultError, 0, 0x81000938}, {0, 0, 0}}},
      {"noise before the restart banner travels with it", {"\x01\x02zz\r\nAT-Command Interpreter ready\r\n"}, true,
       {{0, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    ResponseSplitter splitter;
    ParserState state;
    // This flag decides what becomes of noise. Without a pending command the noise line comes out
    // as a log-only response of its own; with one it stays in the text and leaves with the next
    // result.
    state.command_pending = row.command_pending;
    std::vector<Response> got;
    for (const std::string& chunk : row.chunks) {
      auto part = splitter.Feed(chunk, state);
      for (auto& r : part) got.push_back(std::move(r));
    }
    // The count is checked first because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), row.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].code, row.expected[i].code);
      EXPECT_EQ(got[i].flags, row.expected[i].flags);
      EXPECT_EQ(got[i].Error(), row.expected[i].error);
    }
  }
}

// The 22 in the header counts the octets of the message without the service centre, which adds 8
// more (16 hex digits) to the line. The splitter must hold the header back until the line end of
// the PDU arrives, and then give one response for the pair.
TEST(ResponseSplitter, MessageHeaderWaitsForItsPduLine) {
  // Service centre, then an SMS-DELIVER of 22 octets.
  const std::string pdu = "07911326040000F0" "040B911326040000F0" "0000" "99309251619580" "03C8F71D";
  const std::string header = "\r\n+CMT: ,22\r\n";
  // The PDU line arrives in later reads, the first of them without its line end.
  const std::vector<std::vector<std::string>> splits = {
      {header, pdu + "\r\n"},
      {header, pdu.substr(0, 10), pdu.substr(10) + "\r\n"},
      {header + pdu.substr(0, 1), pdu.substr(1), "\r\n"},
  };
  for (const auto& chunks : splits) {
    SCOPED_TRACE(chunks.size());
    ResponseSplitter splitter;
    ParserState state;
    std::vector<Response> got;
    for (const std::string& chunk : chunks) {
      for (Response& r : splitter.Feed(chunk, state)) got.push_back(std::move(r));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, kNotifyMessage);
    EXPECT_EQ(got[0].flags, kResponseUnsolicited);
    EXPECT_EQ(splitter.PendingSize(), 0u);
  }
  // Noise is still dropped, and a header that another line follows is not held back.
  ResponseSplitter splitter;
  ParserState state;
  // The line after this header is another result, so both must come out in the same call instead
  // of waiting for a PDU.
  auto got = splitter.Feed("\x01zz\r\n+CMT: ,3\r\n+CREG: 1\r\n", state);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front().flags, kResponseLogOnly);
  EXPECT_EQ(got.back().code, kNotifyRegStatusChanged);
}

TEST(ResponseSplitter, LastExtendedErrorAndLockState) {
  ResponseSplitter splitter;
  ParserState state;
  state.command_pending = true;
  splitter.Feed("\r\n+CME ERROR: 11\r\n", state);
  // The upper part, 0x20000, stands for the CME family and the lower part is the code: 11 is 0xB.
  EXPECT_EQ(state.last_extended_error, 0x2000Bu);
  splitter.Feed("\r\n+CME ERROR: 12\r\n", state);
  // CME error 12, SIM PUK required, also updates the cached lock state.
  EXPECT_EQ(state.cached_lock_state, 3u);
}

TEST(ResponseSplitter, MakerCode154ReadsAs15AndIsMarked) {
  struct Case {
    const char* line;
    uint32_t error;
    uint32_t last;
    uint32_t mark;
  };
  // In last, 154 is stored as 15 (0xF) beneath the family's number: 1 for EXT, 2 for CME, 3 for
  // CMS. The mark has one bit per family and is the only trace that the code was 154, since a
  // plain CME 15 gives the same error and last value with mark 0.
  const Case cases[] = {
      {"\r\n+CME ERROR: 154\r\n", 0x8100020e, 0x2000F, 0x1},
      {"\r\n+CMS ERROR: 154\r\n", kEFail, 0x3000F, 0x2},
      {"\r\n+EXT ERROR: 154\r\n", kEFail, 0x1000F, 0x4},
      {"\r\n+CME ERROR: 15\r\n", 0x8100020e, 0x2000F, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResponseSplitter splitter;
    ParserState state;
    state.command_pending = true;
    auto got = splitter.Feed(c.line, state);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Error(), c.error);
    EXPECT_EQ(state.last_extended_error, c.last);
    EXPECT_EQ(state.maker_error_154, c.mark);
  }
}

TEST(ResponseSplitter, OverlongNoiseIsBounded) {
  ResponseSplitter splitter;
  ParserState state;
  state.command_pending = true;
  // No line end ever comes, so only the bound can stop the buffer from growing. The final result
  // after it must still be found; back() is used because the leftover noise may come out ahead of
  // it.
  std::string noise(ResponseSplitter::kMaxPending + 10, 'x');
  EXPECT_TRUE(splitter.Feed(noise, state).empty());
  EXPECT_LE(splitter.PendingSize(), ResponseSplitter::kMaxPending);
  auto got = splitter.Feed("\r\n0\r", state);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().code, kResultOk);
}

TEST(ResponseSplitter, ByteByByteGivesSameResponses) {
  const std::string stream = "\r\n+CREG: 5\r\n\r\n+CSQ: 1,2\r\n0\r\r\n+CLIP: \"123\",129\r\n4\r";
  // Each way of feeding has its own splitter and state, so neither run can help the other. The
  // texts are compared as well as the codes, which shows that the cuts fall in the same places.
  ResponseSplitter whole, bytes;
  ParserState s1, s2;
  s1.command_pending = s2.command_pending = true;
  auto a = whole.Feed(stream, s1);
  std::vector<Response> b;
  for (char ch : stream) {
    for (auto& r : bytes.Feed(std::string(1, ch), s2)) b.push_back(std::move(r));
  }
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].code, b[i].code);
    EXPECT_EQ(a[i].text, b[i].text);
  }
}

}  // namespace
}  // namespace ril
