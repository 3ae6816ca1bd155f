// The internet library's reader of an HTTP answer's head: where the head ends, the status line and
// the fields, and heads of every kind of wrong; the decoder of chunked bodies.
#include "platform/net/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::net::ChunkedDecoder;
using platform::net::HttpHeadLength;
using platform::net::ParseHttpHead;

// Zero means that the head has not ended yet, so a caller can read more and ask again; otherwise
// the length includes the blank line and leaves out the body.
TEST(HttpHead, LengthEndsAtTheBlankLine) {
  EXPECT_EQ(HttpHeadLength(""), 0u);
  EXPECT_EQ(HttpHeadLength("HTTP/1.1 200 OK\r\nA: b\r\n"), 0u);
  // 17 bytes of status line, 6 of the field and 2 of the blank line make 25.
  EXPECT_EQ(HttpHeadLength("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(HttpHeadLength("HTTP/1.0 200 OK\n\nbody"), 17u);
  // A lone CR after the last line is not yet a blank line: its LF may still be on the way.
  EXPECT_EQ(HttpHeadLength("HTTP/1.1 200 OK\r\n\r"), 0u);
}

TEST(HttpHead, StatusAndFieldsAreRead) {
  // Mixes the case of the names and puts spaces around 42, so the checks below hold only if names
  // are matched without case and values are trimmed.
  const auto head = ParseHttpHead(
      "HTTP/1.1 201 Created\r\nContent-Type: text/html\r\ncontent-length:  42 \r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->content_length, 42u);
  ASSERT_NE(head->Field("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*head->Field("content-type"), "text/html");
  // A field without a value gives a pointer to an empty string; only an absent field gives null.
  ASSERT_NE(head->Field("X-Empty"), nullptr);
  EXPECT_EQ(*head->Field("X-Empty"), "");
  EXPECT_EQ(head->Field("Location"), nullptr);
  // Lines may end in a bare LF, and the reason phrase may be missing along with the space before
  // it.
  const auto bare = ParseHttpHead("HTTP/1.0 404\n\n");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->status, 404);
  // No length is told apart from a length of zero, hence the optional.
  EXPECT_FALSE(bare->content_length.has_value());
  // The same length twice is one length.
  EXPECT_EQ(ParseHttpHead("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n")->content_length, 7u);
  EXPECT_EQ(head->minor_version, 1);
  EXPECT_EQ(bare->minor_version, 0);
  EXPECT_FALSE(head->chunked);
  EXPECT_FALSE(head->close);
}

TEST(HttpHead, ChunkedAndConnectionCloseAreRead) {
  const auto chunked = ParseHttpHead("HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\n");
  ASSERT_TRUE(chunked.has_value());
  EXPECT_TRUE(chunked->chunked);
  EXPECT_FALSE(chunked->content_length.has_value());
  struct Case {
    const char* connection;
    bool close;
  };
  // The value is a comma-separated list whose items are compared whole, trimmed and without case.
  // So "closed" does not count as close, while the last item of "upgrade,close " does.
  const Case cases[] = {{"close", true}, {"Keep-Alive, CLOSE", true}, {"keep-alive", false}, {"closed", false},
                        {"upgrade,close ", true}};
  for (const Case& c : cases) {
    const auto head = ParseHttpHead(std::string("HTTP/1.1 200 OK\r\nConnection: ") + c.connection + "\r\n\r\n");
    ASSERT_TRUE(head.has_value()) << c.connection;
    EXPECT_EQ(head->close, c.close) << c.connection;
  }
}

TEST(HttpHead, WrongHeadsAreRefused) {
  // Each entry is otherwise a complete head with its blank line, save the empty one, so a refusal
  // comes from the fault itself and not from a missing end. The length of 19 nines would fit in 64
  // unsigned bits and is refused all the same. The entry with a NUL gives its size of 25, since a
  // string built from the bare literal would stop at the NUL.
  const std::string wrong[] = {
      "",
      "\r\n\r\n",
      "HTTP/2 200 OK\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 099 OK\r\n\r\n",
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/1.x 200 OK\r\n\r\n",
      "ICY 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nno colon\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: no name\r\n\r\n",
      "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 9999999999999999999\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n",
      std::string("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n", 25),
      // No coding but chunked is decoded; chunks and a length disagree on the end.
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
  };
  for (const std::string& head : wrong) {
    EXPECT_FALSE(ParseHttpHead(head).has_value()) << head;
  }
}

// The data of `body` fed at once and a byte at a time; *taken: the bytes taken at once.
std::string Decode(const std::string& body, bool* done, bool* failed, size_t* taken) {
  // The same body goes through two decoders, so every case also checks that the result does not
  // depend on where the input is split.
  ChunkedDecoder whole;
  std::string data;
  *taken = whole.Feed(body, &data);
  ChunkedDecoder bytewise;
  std::string again;
  size_t taken_bytewise = 0;
  for (char c : body) {
    // Feeding stops at the end of the body, as a caller would do, so the bytes of a following
    // answer are not offered to the bytewise decoder.
    if (bytewise.done() || bytewise.failed()) break;
    taken_bytewise += bytewise.Feed(std::string_view(&c, 1), &again);
  }
  EXPECT_EQ(again, data) << body;
  EXPECT_EQ(bytewise.done(), whole.done()) << body;
  EXPECT_EQ(bytewise.failed(), whole.failed()) << body;
  // The counts are compared only for a finished body; how many bytes are taken before a failure is
  // left open.
  if (whole.done()) EXPECT_EQ(taken_bytewise, *taken) << body;
  *done = whole.done();
  *failed = whole.failed();
  return data;
}

TEST(ChunkedBody, ChunksAreJoinedUpToTheLastChunkAndItsTrailer) {
  struct Case {
    std::string body;
    std::string data;
    std::string rest;  // the next answer's
  };
  // Sizes are hexadecimal, in either case and with leading zeros: "A" is 10 bytes, "1f" is 31, and
  // "000" ends the body just as "0" does. Extensions after the semicolon and trailer fields are
  // consumed but do not reach the data.
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {"5\r\nhello\r\n7;name=value\r\n, world\r\n0\r\n\r\nHTTP/1.1", "hello, world", "HTTP/1.1"},
      {"A\r\n0123456789\r\n0\r\nExpires: never\r\nX: y\r\n\r\n5\r\n", "0123456789", "5\r\n"},
      {"1f \t; ext\n" + std::string(31, 'x') + "\n0\n\n", std::string(31, 'x'), ""},
      {"00003\r\nabc\r\n000\r\n\r\n\r\n", "abc", "\r\n"},
      {"0\r\n\r\n", "", ""},
  };
  for (const Case& c : cases) {
    bool done = false, failed = false;
    size_t taken = 0;
    EXPECT_EQ(Decode(c.body, &done, &failed, &taken), c.data) << c.body;
    EXPECT_TRUE(done) << c.body;
    EXPECT_FALSE(failed) << c.body;
    // What follows the body must stay with the caller, as it belongs to the next answer. In the
    // case with "00003" the body has 21 bytes, the last CRLF is left over and 19 are taken.
    EXPECT_EQ(taken, c.body.size() - c.rest.size()) << c.body;
  }
  // Not yet at its end: neither done nor failed, the data so far given.
  bool done = true, failed = true;
  // The second chunk announces 3 bytes and only 2 have come; they are handed out at once, not held
  // back until the chunk is whole. Both flags start as true, so the checks below prove that Decode
  // set them.
  size_t taken = 0;
  EXPECT_EQ(Decode("5\r\nhello\r\n3\r\nab", &done, &failed, &taken), "helloab");
  EXPECT_FALSE(done);
  EXPECT_FALSE(failed);
}

TEST(ChunkedBody, WrongChunksAndOverlongLinesFail) {
  // A failure must show without further input, since done and failed both stay false for a body
  // that is merely cut short. The overlong lines pass kMaxChunkLine by 2 bytes in a size line,
  // counting its "1;", and by 1 in a trailer line.
  const std::string wrong[] = {
      "\r\n",
      "x\r\n",
      "-1\r\nabc",
      "5 5\r\nhello\r\n",
      "5\r\nhelloX\r\n",
      "5\r\nhello0\r\n\r\n",
      "1000000000000000\r\n",  // 16 digits
      std::string("3\r\na\0c\r\n0\r\n\0\r\n", 15),
      "1;" + std::string(platform::net::kMaxChunkLine, 'e') + "\r\n",
      "0\r\n" + std::string(platform::net::kMaxChunkLine + 1, 't') + "\r\n",
      "0\r\n" + [] {
        // Adds fields of 109 bytes each until their sum passes kMaxChunkTrailer. No blank line
        // follows, so the decoder has to fail on the size alone.
        std::string trailer;
        while (trailer.size() <= platform::net::kMaxChunkTrailer) trailer += "Field: " + std::string(100, 'v') + "\r\n";
        return trailer;
      }(),
  };
  for (const std::string& body : wrong) {
    bool done = false, failed = false;
    size_t taken = 0;
    Decode(body, &done, &failed, &taken);
    // Shows only the first 40 bytes, as some of these bodies are as long as the limits they break.
    EXPECT_TRUE(failed) << body.substr(0, 40);
    EXPECT_FALSE(done) << body.substr(0, 40);
  }
  // After a failure nothing more is taken.
  ChunkedDecoder decoder;
  std::string data;
  decoder.Feed("zz\r\n", &data);
  ASSERT_TRUE(decoder.failed());
  // This body would be valid for a fresh decoder, so taking 0 bytes and leaving data empty shows
  // that the failure lasts.
  EXPECT_EQ(decoder.Feed("5\r\nhello\r\n", &data), 0u);
  EXPECT_EQ(data, "");
}

}  // namespace
